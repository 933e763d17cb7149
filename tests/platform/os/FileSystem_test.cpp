/*
 * Tests the file-system layer. FileSystem() returns the native file system unless another is
 * installed for a scope, TFileSystemStream reads and writes through whichever one is installed,
 * and CopyFileContent copies between two TFile objects. FaultingFileSystem fails a planned
 * operation at a chosen call number and counts the calls. The tests use it to check that renames,
 * removes, writes and copies report failure and leave the target as it was.
 */
#include "platform/os/FileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "support/FaultingFileSystem.h"
#include "support/TestDir.h"

namespace plat {
namespace {

using testsupport::FaultingFileSystem;
using testsupport::TempDir;

TEST(FileSystem, NativeUntilAnotherIsInstalled) {
  // The installed file system is restored to the native one when the scoped installer is
  // destroyed.
  EXPECT_EQ(&FileSystem(), &NativeFileSystem());
  FaultingFileSystem faulting;
  {
    testsupport::InstalledFileSystem installed(faulting);
    EXPECT_EQ(&FileSystem(), &faulting);
  }
  EXPECT_EQ(&FileSystem(), &NativeFileSystem());
}

// A rename replaces the target in one step; the faulting file system fails
// exactly the planned rename or remove of its target and lets the next go.
TEST(FileSystem, RenamesAndRemovesFailOnlyWherePlanned) {
  TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  const auto make = [](const std::string& Name, const char* Text) {
    TFileSystemStream out(Name, fmCreate);
    out.WriteBuffer(Text, 1);
  };
  const auto text = [](const std::string& Name) {
    TFileSystemStream in(Name, fmOpenRead | fmShareDenyNone);
    char c = 0;
    in.ReadBuffer(&c, 1);
    return c;
  };
  make(a, "1");
  make(b, "2");
  // Renaming onto an existing file replaces it, so b now holds a's byte.
  ASSERT_TRUE(NativeFileSystem().RenameFile(a, b));
  EXPECT_FALSE(NativeFileSystem().FileExists(a));
  EXPECT_EQ(text(b), '1');

  FaultingFileSystem faulting;
  faulting.SetTarget(b);
  testsupport::InstalledFileSystem installed(faulting);
  make(a, "3");
  // Fails the first rename of the target: b keeps '1', Struck records the hit, and the next rename
  // succeeds.
  faulting.FailAt(FaultingFileSystem::opRename, 1);
  EXPECT_FALSE(FileSystem().RenameFile(a, b));
  EXPECT_TRUE(faulting.Struck());
  EXPECT_EQ(text(b), '1');
  EXPECT_TRUE(FileSystem().RenameFile(a, b));
  EXPECT_EQ(text(b), '3');
  faulting.FailAt(FaultingFileSystem::opRemove, 1);
  EXPECT_FALSE(FileSystem().DeleteFile(b));
  EXPECT_TRUE(FileSystem().FileExists(b));
  EXPECT_TRUE(FileSystem().DeleteFile(b));
  EXPECT_FALSE(FileSystem().FileExists(b));
  // The counts include the failed calls: two renames (the first failed) and two removes (the first
  // failed); the native rename before installing is not counted.
  EXPECT_EQ(faulting.Count(FaultingFileSystem::opRename), 2);
  EXPECT_EQ(faulting.Count(FaultingFileSystem::opRemove), 2);
}

TEST(FileSystem, StreamOverTheInstalledFiles) {
  TempDir dir;
  const std::string name = dir.File("s.bin");
  {
    TFileSystemStream out(name, fmCreate);
    out.WriteBuffer("hello world", 11);
    out.SetPosition(6);
    // Writing at position 6 turns "hello world" into "hello there"; SetSize(8) then cuts it to
    // "hello th" and pulls the position back to 8.
    out.WriteBuffer("there", 5);
    EXPECT_EQ(out.Size(), 11);
    out.SetSize(8);
    EXPECT_EQ(out.Position(), 8);
  }
  TFileSystemStream in(name, fmOpenRead | fmShareDenyWrite);
  char text[16] = {};
  EXPECT_EQ(in.Read(text, sizeof text), 8);
  EXPECT_EQ(std::string(text), "hello th");
  // From the end of 8 bytes, -2 gives 6; a further -7 from 6 would be -1, before the start, so it
  // throws.
  EXPECT_EQ(in.Seek(-2, TSeekOrigin::soEnd), 6);
  EXPECT_THROW(in.Seek(-7, TSeekOrigin::soCurrent), EStreamError);
  EXPECT_THROW(TFileSystemStream(dir.File("missing"), fmOpenRead), EFOpenError);

  // A write the file system fails moves nothing, and WriteBuffer says so.
  FaultingFileSystem faulting;
  faulting.Reset();
  // Fails the second write, so "a" is written and "b" throws EWriteError.
  faulting.FailAt(FaultingFileSystem::opWrite, 2);
  testsupport::InstalledFileSystem installed(faulting);
  TFileSystemStream out(dir.File("f.bin"), fmCreate);
  out.WriteBuffer("a", 1);
  EXPECT_THROW(out.WriteBuffer("b", 1), EWriteError);
  EXPECT_TRUE(faulting.Struck());
}

// A copy holds every byte of the source, between native files (which the
// kernel copies) and through another file system alike; a write that fails,
// a target that cannot be written or one left longer than the source fail
// the copy.
TEST(FileSystem, CopyFileContentCopiesEveryByteOrFails) {
  TempDir dir;
  FaultingFileSystem faulting;
  const auto bytes = [](int64_t Size) {
    std::vector<char> data(static_cast<size_t>(Size));
    // Byte values change with the position and also every 4096 bytes, so a chunk copied to the
    // wrong place would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    return data;
  };
  const auto read = [](TFile& File) {
    std::vector<char> data(static_cast<size_t>(File.Size()));
    EXPECT_EQ(File.ReadAt(0, data.data(), File.Size()), File.Size());
    return data;
  };
  // The sizes are empty, one byte, 65536 and 3×65536+17, each run against both the native and the
  // faulting file system.
  for (const int64_t size : {int64_t{0}, int64_t{1}, int64_t{65536}, int64_t{3 * 65536 + 17}}) {
    for (TFileSystem* files : {&NativeFileSystem(), static_cast<TFileSystem*>(&faulting)}) {
      SCOPED_TRACE(std::to_string(size) + (files == &faulting ? " faulting" : " native"));
      const std::unique_ptr<TFile> source = files->NewFile();
      const std::unique_ptr<TFile> target = files->NewFile();
      ASSERT_TRUE(source->Create(dir.File("source"), false, TFileShare::fsDenyNone));
      const std::vector<char> data = bytes(size);
      ASSERT_EQ(source->WriteAt(0, data.data(), size), size);
      ASSERT_TRUE(target->Create(dir.File("target"), false, TFileShare::fsDenyNone));
      ASSERT_TRUE(CopyFileContent(*source, *target));
      EXPECT_EQ(read(*target), data);
      // The target's bytes beyond the source's end stay: the sizes differ.
      ASSERT_EQ(target->WriteAt(size, "x", 1), 1);
      // The copy fails because the target is now one byte longer than the source.
      EXPECT_FALSE(CopyFileContent(*source, *target));
    }
  }
  const std::unique_ptr<TFile> source = NativeFileSystem().NewFile();
  ASSERT_TRUE(source->Open(dir.File("source"), TFileAccess::faRead, TFileShare::fsDenyNone));
  const std::unique_ptr<TFile> readOnly = NativeFileSystem().NewFile();
  ASSERT_TRUE(readOnly->Create(dir.File("ro"), false, TFileShare::fsDenyNone));
  readOnly->Close();
  // The file is reopened read-only, so the copy cannot write to it and leaves a nonzero LastError.
  ASSERT_TRUE(readOnly->Open(dir.File("ro"), TFileAccess::faRead, TFileShare::fsDenyNone));
  EXPECT_FALSE(CopyFileContent(*source, *readOnly));
  EXPECT_NE(readOnly->LastError(), 0);

  faulting.Reset();
  // The source still holds 3×65536+17 bytes from the last loop run, and the second write fails
  // partway through the copy.
  faulting.FailAt(FaultingFileSystem::opWrite, 2);
  const std::unique_ptr<TFile> from = faulting.NewFile();
  const std::unique_ptr<TFile> to = faulting.NewFile();
  ASSERT_TRUE(from->Open(dir.File("source"), TFileAccess::faRead, TFileShare::fsDenyNone));
  ASSERT_TRUE(to->Create(dir.File("target"), false, TFileShare::fsDenyNone));
  EXPECT_FALSE(CopyFileContent(*from, *to));
  EXPECT_TRUE(faulting.Struck());
}

}  // namespace
}  // namespace plat
