#include "platform/os/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/TestDir.h"

namespace plat {
namespace {

using testsupport::RunInChild;
using testsupport::TempDir;

TEST(Files, PositionedReadsAndWritesGrowTheFile) {
  TempDir dir;
  TOSFile file;
  ASSERT_TRUE(file.Create(dir.File("a.bin")));
  ASSERT_EQ(file.WriteAt(10, "hello", 5), 5);
  EXPECT_EQ(file.Size(), 15);
  char buffer[8] = {};
  EXPECT_EQ(file.ReadAt(10, buffer, 8), 5);  // short read at the end
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(file.ReadAt(0, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(file.Flush());
}

TEST(Files, ShareModesRefuseConflictingOpens) {
  TempDir dir;
  const std::string name = dir.File("db");
  TOSFile creator;
  ASSERT_TRUE(creator.Create(name));
  TOSFile other;
  EXPECT_FALSE(other.Open(name, TFileAccess::faRead, TFileShare::fsDenyNone));
  EXPECT_EQ(other.LastError(), kSharingViolation);
  creator.Close();

  TOSFile first, second, third;
  ASSERT_TRUE(first.Open(name, TFileAccess::faReadWrite, TFileShare::fsDenyNone));
  EXPECT_TRUE(second.Open(name, TFileAccess::faRead, TFileShare::fsDenyWrite));
  EXPECT_FALSE(third.Open(name, TFileAccess::faReadWrite, TFileShare::fsExclusive));
  EXPECT_EQ(third.LastError(), kSharingViolation);
  // Create must not truncate a file someone has open.
  ASSERT_EQ(first.WriteAt(0, "x", 1), 1);
  EXPECT_FALSE(third.Create(name));
  EXPECT_EQ(first.Size(), 1);
}

// Makes the file Name and opens it through A and B, sharing it.
void OpenTwice(const std::string& Name, TOSFile& A, TOSFile& B) {
  ASSERT_TRUE(A.Create(Name));
  A.Close();
  ASSERT_TRUE(A.Open(Name, TFileAccess::faReadWrite, TFileShare::fsDenyNone));
  ASSERT_TRUE(B.Open(Name, TFileAccess::faReadWrite, TFileShare::fsDenyNone));
}

TEST(Files, RangeLocksBehaveAsOnWindows) {
  TempDir dir;
  const std::string name = dir.File("lck");
  TOSFile a, b;
  ASSERT_NO_FATAL_FAILURE(OpenTwice(name, a, b));

  EXPECT_TRUE(a.LockRange(1000000, 10));  // far past the end of the file
  EXPECT_FALSE(a.LockRange(1000005, 1));  // the same handle, overlapping
  EXPECT_EQ(a.LastError(), kLockViolation);
  EXPECT_FALSE(b.LockRange(1000009, 4));    // another handle, overlapping
  EXPECT_TRUE(b.LockRange(1000010, 4));     // adjacent is free
  EXPECT_FALSE(a.UnlockRange(1000000, 5));  // not the range that was locked
  EXPECT_TRUE(a.UnlockRange(1000000, 10));
  EXPECT_FALSE(a.UnlockRange(1000000, 10));  // no longer held
  EXPECT_TRUE(b.LockRange(1000000, 10));

  // Closing another descriptor of the file keeps b's locks.
  a.Close();
  EXPECT_EQ(RunInChild([&] {
              TOSFile c;
              if (!c.Open(name, TFileAccess::faReadWrite, TFileShare::fsDenyNone)) return 1;
              return c.LockRange(1000000, 1) ? 2 : 0;
            }),
            0);
  b.Close();  // and closing releases them
  EXPECT_EQ(RunInChild([&] {
              TOSFile c;
              if (!c.Open(name, TFileAccess::faReadWrite, TFileShare::fsDenyNone)) return 1;
              return c.LockRange(1000000, 1) ? 0 : 2;
            }),
            0);
}

// Listed ranges go together; a range of the handle between two of them
// stays held, and so do another handle's locks in the gaps. A list with a
// range not held (or out of order) is refused and leaves every range held.
TEST(Files, ListedRangesAreReleasedTogether) {
  TempDir dir;
  const std::string name = dir.File("lck");
  TOSFile a, b;
  ASSERT_NO_FATAL_FAILURE(OpenTwice(name, a, b));
  // A read byte and the pieces around it, as an upgraded table lock holds
  // them, two table read bytes further on, and one range of a lock not
  // listed between them.
  for (const auto& [start, length] :
       {std::pair<uint64_t, uint64_t>{100, 7}, {107, 1}, {108, 92}, {300, 1}, {400, 10}, {500, 1}})
    ASSERT_TRUE(a.LockRange(start, length));
  ASSERT_TRUE(b.LockRange(250, 10));                                 // the other handle's, in a gap
  const std::vector<TByteRange> refused[] = {{{100, 7}, {107, 2}},   // not held as listed
                                             {{300, 1}, {200, 1}},   // out of order
                                             {{100, 50}},            // cuts through a held range
                                             {{100, 7}, {600, 1}}};  // one never held
  for (const auto& list : refused) {
    SCOPED_TRACE(list.front().Offset);
    EXPECT_FALSE(a.UnlockRanges(list));
    for (const uint64_t held : {100u, 107u, 199u, 300u, 405u, 500u})
      EXPECT_FALSE(b.LockRange(held, 1)) << held;
  }
  const std::vector<TByteRange> listed = {{100, 7}, {107, 1}, {108, 92}, {300, 1}, {500, 1}};
  EXPECT_TRUE(a.UnlockRanges(listed));
  for (const TByteRange& range : listed) {
    EXPECT_FALSE(a.UnlockRange(range.Offset, range.Length));  // no longer held
    EXPECT_TRUE(b.LockRange(range.Offset, range.Length)) << range.Offset;
  }
  EXPECT_FALSE(b.LockRange(405, 1));    // the range between stays
  EXPECT_TRUE(a.UnlockRange(400, 10));  // ... and is still a's own
  EXPECT_FALSE(a.LockRange(255, 1));    // b's lock in the gap stays b's
  EXPECT_TRUE(b.UnlockRanges(std::vector<TByteRange>{{250, 10}}));
  EXPECT_TRUE(a.UnlockRanges({}));  // nothing listed, nothing to do
}

TEST(Files, ReadOnlyHandleLocksThroughACompanionDescriptor) {
  TempDir dir;
  const std::string name = dir.File("ro");
  TOSFile writer;
  ASSERT_TRUE(writer.Create(name));
  writer.Close();
  TOSFile reader, other;
  ASSERT_TRUE(reader.Open(name, TFileAccess::faRead, TFileShare::fsDenyNone));
  ASSERT_TRUE(other.Open(name, TFileAccess::faReadWrite, TFileShare::fsDenyNone));
  EXPECT_TRUE(reader.LockRange(0, 4));
  EXPECT_FALSE(other.LockRange(2, 1));
  EXPECT_TRUE(reader.UnlockRange(0, 4));
  EXPECT_TRUE(other.LockRange(2, 1));
}

TEST(Files, NameOperations) {
  TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  TOSFile file;
  ASSERT_TRUE(file.Create(a));
  ASSERT_EQ(file.WriteAt(0, "abc", 3), 3);
  file.Close();
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_TRUE(DirectoryExists(dir.Path()));
  EXPECT_TRUE(CopyFile(a, b, true));
  EXPECT_EQ(FileSizeByName(b), 3);
  EXPECT_FALSE(CopyFile(a, b, true));
  EXPECT_FALSE(FileIsReadOnly(a));
  ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
  EXPECT_TRUE(FileIsReadOnly(a));
  EXPECT_TRUE(DeleteFile(b));
  EXPECT_FALSE(DeleteFile(b));
  EXPECT_TRUE(ForceDirectories(dir.File("x/y/z")));
  EXPECT_TRUE(DirectoryExists(dir.File("x/y/z")));
}

// A name holding a NUL byte names no file: the system would read it only up
// to the NUL, which names another file that must stay untouched.
TEST(Files, ANameHoldingANulByteNamesNoFile) {
  TempDir dir;
  const std::string a = dir.File("a");
  const std::string cut = a + std::string(1, '\0') + "x";
  TOSFile file;
  ASSERT_TRUE(file.Create(a));
  ASSERT_EQ(file.WriteAt(0, "abc", 3), 3);
  file.Close();
  EXPECT_FALSE(FileExists(cut));
  EXPECT_FALSE(DirectoryExists(dir.Path() + std::string(1, '\0')));
  EXPECT_EQ(FileSizeByName(cut), -1);
  EXPECT_FALSE(FileIsReadOnly(cut));
  uint64_t device = 0, inode = 0;
  EXPECT_FALSE(FileIdentity(cut, device, inode));
  EXPECT_FALSE(file.Open(cut, TFileAccess::faReadWrite, TFileShare::fsDenyNone));
  EXPECT_FALSE(file.Create(cut));
  EXPECT_FALSE(CopyFile(dir.File("none"), cut, false));
  EXPECT_FALSE(CopyFile(a, cut, false));
  EXPECT_FALSE(RenameFile(a, dir.File("b") + std::string(1, '\0')));
  EXPECT_FALSE(RenameFile(cut, dir.File("b")));
  EXPECT_FALSE(DeleteFile(cut));
  EXPECT_FALSE(ForceDirectories(dir.File("d") + std::string(1, '\0') + "e"));
  EXPECT_EQ(LastFileError(), EINVAL);
  EXPECT_EQ(FileSizeByName(a), 3);
  EXPECT_FALSE(DirectoryExists(dir.File("d")));
}

}  // namespace
}  // namespace plat
