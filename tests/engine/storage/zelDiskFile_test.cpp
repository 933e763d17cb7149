/*
 * Tests the paged database file class: opening and share modes, how access flags decide the bytes
 * stored on disk, transactions, appends, page release, copying and key checks. A fixture makes a
 * fresh file through the disk manager, and each test then reads and writes whole pages through one
 * open handle. The helpers rebuild a page's expected disk image independently, slicing it from the
 * raw file and scrambling or enciphering a plain pattern. Several tests run a child process on the
 * same file to show that the handle re-reads or merges what another process changed. Teardown
 * hands appended pages to a table and runs the integrity check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/StorageTestSupport.h"
#include "engine/storage/zelDisk.h"
#include "platform/os/Files.h"
#include "support/FaultingFileSystem.h"
#include "support/IntegrityCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using storagetest::ExpectError;

// Every page the tests touch has this size, matching the page size given to the disk manager and
// to each opened handle.
constexpr int32_t kPage = 4096;
// Owner id passed with most page accesses; it also feeds the scrambler, so the expected images use
// it too.
constexpr uint32_t kTable = 7;

using storagetest::FileBytes;

// Slices page Page out of the file as it is now on disk, bypassing every cache; for example page 2
// is bytes 8192 to 12287.
std::vector<uint8_t> RawPage(const std::string& Name, uint32_t Page) {
  const std::vector<uint8_t> bytes = FileBytes(Name);
  // A file too short for the page yields an empty vector, so a comparison against a full page
  // fails instead of reading past the end.
  if (bytes.size() < (Page + 1) * kPage) return {};
  return {bytes.begin() + Page * kPage, bytes.begin() + (Page + 1) * kPage};
}

// Builds a recognisable page from a seed; different seeds give different pages, so a test can tell
// which write landed where.
std::vector<uint8_t> Pattern(uint8_t Seed) {
  std::vector<uint8_t> page(kPage);
  for (int32_t i = 0; i < kPage; ++i)
    page[static_cast<size_t>(i)] = static_cast<uint8_t>(Seed + i * 31 + i / 7);
  return page;
}

// Expected disk image of a page written with the scrambling flag, keyed by the same key buffer the
// fixture hands to the file.
std::vector<uint8_t> Scrambled(const std::vector<uint8_t>& Plain, uint32_t Owner) {
  std::vector<uint8_t> out(Plain.size());
  // The owner is passed as the scrambler's step, so the same page stored for two tables gives two
  // different images.
  XORCryptBuf(Plain.data(), out.data(), XORPageKey.data(), static_cast<int32_t>(Owner),
              static_cast<int32_t>(XORPageKey.size()), static_cast<int32_t>(Plain.size()));
  return out;
}

// Expected disk image of a page written with the enciphering flag: Blowfish in CFB mode, started
// afresh for each page.
std::vector<uint8_t> Enciphered(const std::vector<uint8_t>& Plain, std::string_view Key) {
  TBlowfishData data{};
  // The key length is given in bits, hence bytes times 8; a fresh state per call is why equal
  // pages encipher equally.
  BlowfishInit(data, Key.data(), static_cast<int32_t>(Key.size() * 8), nullptr);
  std::vector<uint8_t> out(Plain.size());
  BlowfishEncryptCFB(data, Plain.data(), out.data(), static_cast<int32_t>(Plain.size()));
  return out;
}

// A new database file opened through a TZelFile. Tests write into the system
// area's pages 1 to 4 and append; at the end the appended pages are given to
// a table, as the disk manager does, and the file must pass the integrity
// check.
class FileTest : public ::testing::Test {
 protected:
  // Only creates the file and lets the disk manager go; every test opens its own handle
  // afterwards.
  void SetUp() override {
    name = dir.File("file.zel");
    TDiskMgr mgr;
    mgr.SetFileName(name);
    mgr.SetPageSize(kPage);
    mgr.CreateNewFile();
  }
  void TearDown() override {
    // Closing first flushes what the handle still holds, so the size and the check below see the
    // final file.
    file.CloseZelFile();
    const int64_t pages = plat::FileSizeByName(name) / kPage;
    // A new file has 6 pages, as the append tests show by expecting the first appended page at
    // page 6; any beyond are handed to kTable so the integrity check does not find them unowned.
    if (pages > 6) {
      TDiskMgr mgr;
      mgr.SetFileName(name);
      mgr.SetPageSize(kPage);
      mgr.Open();
      mgr.SetHeaderWriteLock();
      // The table id is shifted left by four bits and combined with the low flag bits; the range
      // starts at byte 6 * kPage and covers every appended page.
      mgr.MapPageMgr()->AdjustMapPageFlags((kTable << 4) | 9, 6 * kPage,
                                           static_cast<int32_t>(pages - 6));
      mgr.ReleaseHeaderLock();
      mgr.Close();
    }
    // Runs after each test, so every test must leave a file that passes.
    EXPECT_TRUE(testsupport::FileIsIntact(name));
  }
  void Open(TZelFile& File, bool Exclusive = false) {
    // The scramble key has to be set before opening, as RefusesWithoutPageSizeKeyOrFile and
    // KeysAreCheckedAndKept show, whereas the Blowfish key is set only after OpenZelFile.
    File.SetXORKeyBuf(XORPageKey.data(), static_cast<int32_t>(XORPageKey.size()));
    File.SetPageSize(kPage);
    File.SetOpenRead(true);
    File.SetOpenWrite(true);
    File.SetOpenReadExclusive(Exclusive);
    File.SetOpenWriteExclusive(Exclusive);
    File.OpenZelFile(name);
    File.SetCacheActive(true);
    File.SetBlowKeyBuf(DefaultBlowfishKey.data(), static_cast<int32_t>(DefaultBlowfishKey.size()));
  }
  void Open() { Open(file); }
  void WritePage(uint32_t Page, const std::vector<uint8_t>& Data, uint32_t Flags,
                 uint32_t Owner = kTable) {
    file.SeekAndWriteZelFile(Data.data(), Page * kPage, kPage, Owner, Flags);
  }
  std::vector<uint8_t> ReadPage(uint32_t Page, uint32_t Flags, uint32_t Owner = kTable) {
    std::vector<uint8_t> data(kPage);
    file.SeekAndReadZelFile(data.data(), Page * kPage, kPage, Owner, Flags);
    return data;
  }

  testsupport::TempDir dir;
  std::string name;
  TZelFile file;
};

// The cases show the rule each cache size follows: a quarter of the file's pages, at least 50 and
// at most 1000.
TEST(ZelFileOpen, CacheSizeFollowsTheFileSize) {
  testsupport::TempDir dir;
  struct Case {
    int64_t Pages;
    int32_t CachePages;
  };
  // Worked values: 100 pages give 25, raised to 50; 399 give 99; 8000 give 2000, capped at 1000.
  for (const Case& c : {Case{0, 50}, Case{100, 50}, Case{1000, 250}, Case{10000, 1000},
                        Case{8000, 1000}, Case{399, 99}}) {
    const std::string name = dir.File("sized" + std::to_string(c.Pages));
    {
      plat::TOSFile raw;
      ASSERT_TRUE(raw.Create(name));
      ASSERT_TRUE(raw.SetSize(c.Pages * kPage));
    }
    TZelFile file;
    file.SetXORKeyBuf("k", 1);
    file.SetOpenRead(true);
    file.OpenZelFile(name);
    EXPECT_EQ(file.PageCache().PageCount(), c.CachePages) << c.Pages;
    EXPECT_EQ(file.TransactionCache().PageCount(), c.CachePages) << c.Pages;
  }
}

// Each missing precondition is reported as an error: a zero page size, no scramble key, or a file
// that does not exist.
TEST(ZelFileOpen, RefusesWithoutPageSizeKeyOrFile) {
  testsupport::TempDir dir;
  TZelFile file;
  file.SetPageSize(0);
  file.SetXORKeyBuf("k", 1);
  ExpectError(0x2185, "Database page size not set on opening",
              [&] { file.OpenZelFile(dir.File("x")); });
  TZelFile noKey;
  ExpectError(0x2185, "Crypt key not set before opening",
              [&] { noKey.OpenZelFile(dir.File("x")); });
  TZelFile missing;
  missing.SetXORKeyBuf("k", 1);
  ExpectError(0x2101, "Unable to open file. Error type of: ", [&] {
    missing.OpenZelFile(dir.File("missing.zel"));
  });
  // A failed open leaves the handle closed.
  EXPECT_FALSE(missing.CheckOpen());
}

// Only when both handles ask for shared access does the second open succeed; exclusivity on either
// side refuses it.
TEST_F(FileTest, ShareModesDecideWhoElseMayOpen) {
  struct Case {
    bool FirstExclusive, SecondExclusive, SecondOpens;
  };
  for (const Case& c : {Case{false, false, true}, Case{true, false, false},
                        Case{false, true, false}, Case{true, true, false}}) {
    TZelFile first, second;
    Open(first, c.FirstExclusive);
    if (c.SecondOpens) {
      Open(second, c.SecondExclusive);
      EXPECT_TRUE(second.CheckOpen());
    } else {
      ExpectError(0x2101, "", [&] { Open(second, c.SecondExclusive); });
    }
  }
}

// Flags 1, 3 and 5 store a page plain, scrambled and enciphered; every case is read back from the
// cache, then from disk, and finally with flag 1 to see the raw bytes.
TEST_F(FileTest, PagesAreStoredByTheirAccessFlags) {
  Open();
  const std::vector<uint8_t> plain = Pattern(1);
  struct Case {
    uint32_t Flags;
    std::vector<uint8_t> OnDisk;
  };
  for (const Case& c : {Case{1, plain}, Case{3, Scrambled(plain, kTable)},
                        Case{5, Enciphered(plain, DefaultBlowfishKey)}}) {
    SCOPED_TRACE(c.Flags);
    WritePage(2, plain, c.Flags);
    EXPECT_EQ(RawPage(name, 2), c.OnDisk);
    EXPECT_EQ(ReadPage(2, c.Flags), plain);  // from the cache
    file.PageCache().ClearCache();
    EXPECT_EQ(ReadPage(2, c.Flags), plain);  // decrypted from the disk
    file.PageCache().ClearCache();
    // Flag 1 applies no cipher, so this read returns the stored image exactly as the disk holds
    // it.
    EXPECT_EQ(ReadPage(2, 1), c.OnDisk);  // read without the cipher
    file.PageCache().ClearCache();
  }
}

// No cipher state carries over from one write to the next: two equal pages of one owner give equal
// images even with a different page written between them.
TEST_F(FileTest, EqualPagesOfOneOwnerEncryptEqually) {
  Open();
  const std::vector<uint8_t> plain = Pattern(9);
  for (uint32_t flags : {3u, 5u}) {
    // Written between the two equal pages, so that any state left by one write would show up in
    // the next.
    WritePage(3, Pattern(200), flags);  // something else in between
    WritePage(2, plain, flags);
    WritePage(4, plain, flags);
    EXPECT_EQ(RawPage(name, 2), RawPage(name, 4)) << flags;
    EXPECT_NE(RawPage(name, 2), plain) << flags;
  }
  // The scrambler steps by the owner: another table's page differs.
  WritePage(4, plain, 3, kTable + 1);
  EXPECT_NE(RawPage(name, 2), RawPage(name, 4));
}

// Flag 2 scrambles like flag 3 but without caching; this shows that turning the cache off never
// skips encryption.
TEST_F(FileTest, EncryptedPagesNeverReachTheDiskInPlain) {
  Open();
  file.SetCacheActive(false);
  const std::vector<uint8_t> plain = Pattern(3);
  // Without the cache bit, or with the cache off, encryption still applies.
  for (uint32_t flags : {2u, 3u}) {
    WritePage(2, plain, flags);
    EXPECT_EQ(RawPage(name, 2), Scrambled(plain, kTable)) << flags;
    file.PageCache().ClearCache();
    EXPECT_EQ(ReadPage(2, flags), plain) << flags;
  }
  file.StartTransaction();
  WritePage(3, plain, 5);
  // Page 3 of a new file is all zeros; it stays so while the enciphered write waits in the
  // transaction.
  EXPECT_EQ(RawPage(name, 3), std::vector<uint8_t>(kPage, 0));
  file.Commit();
  EXPECT_EQ(RawPage(name, 3), Enciphered(plain, DefaultBlowfishKey));
  // Unencrypted uncached accesses go straight to the file.
  WritePage(4, plain, 0);
  EXPECT_EQ(RawPage(name, 4), plain);
}

// The same set of changes is applied twice, undone by a rollback and then made by a commit, so
// both paths start from identical file contents.
TEST_F(FileTest, ATransactionWritesNothingUntilCommit) {
  Open();
  WritePage(1, Pattern(1), 1);
  const std::vector<uint8_t> before = FileBytes(name);
  const int64_t size = file.SeekZelEof();

  auto changeEverything = [&] {
    file.StartTransaction();
    EXPECT_TRUE(file.GetTransactionActive());
    WritePage(1, Pattern(11), 1);
    WritePage(2, Pattern(12), 5);
    WritePage(3, Pattern(13), 0);  // uncached: into the transaction cache
    const uint8_t tag[4] = {'T', 'A', 'G', '!'};
    file.WriteThroughZelFile(tag, 4 * kPage + 100, 4);
    const std::vector<uint8_t> two = [] {
      std::vector<uint8_t> pages = Pattern(14);
      const std::vector<uint8_t> second = Pattern(15);
      pages.insert(pages.end(), second.begin(), second.end());
      return pages;
    }();
    // An append returns the offset it wrote at, here the old end of file, and the end of file
    // moves even though nothing has reached the disk.
    EXPECT_EQ(file.SeekAndAppendZelFile(two.data(), 2 * kPage, kTable, 1), size);
    EXPECT_EQ(file.SeekZelEof(), size + 2 * kPage);
    // Appends one page taken from the front of two, so page 8 holds Pattern(14) again after the
    // commit.
    EXPECT_EQ(file.SeekAndAppendZelFile(two.data(), kPage, 0, 0), size + 2 * kPage);
    EXPECT_EQ(file.SeekZelEof(), size + 3 * kPage);
    // Reads inside the transaction see its changes.
    EXPECT_EQ(ReadPage(1, 1), Pattern(11));
    EXPECT_EQ(ReadPage(3, 0), Pattern(13));
    uint8_t back[4];
    file.ReadThroughZelFile(back, 4 * kPage + 100, 4);
    EXPECT_EQ(0, std::memcmp(back, tag, 4));
    EXPECT_EQ(FileBytes(name), before);
  };

  changeEverything();
  // Rollback drops the transaction's pages and its appends: the end of file returns to size and a
  // cached read sees the old page.
  file.Rollback();
  EXPECT_FALSE(file.GetTransactionActive());
  EXPECT_EQ(FileBytes(name), before);
  EXPECT_EQ(file.SeekZelEof(), size);
  EXPECT_EQ(ReadPage(1, 1), Pattern(1));

  changeEverything();
  file.Commit();
  EXPECT_EQ(file.SeekZelEof(), size + 3 * kPage);
  EXPECT_EQ(RawPage(name, 1), Pattern(11));
  EXPECT_EQ(RawPage(name, 2), Enciphered(Pattern(12), DefaultBlowfishKey));
  EXPECT_EQ(RawPage(name, 3), Pattern(13));
  EXPECT_EQ(RawPage(name, 4)[100], 'T');
  EXPECT_EQ(RawPage(name, 6), Pattern(14));
  EXPECT_EQ(RawPage(name, 7), Pattern(15));
  // Appended pages are 6, 7 and 8; the first two came from one two-page append.
  EXPECT_EQ(RawPage(name, 8), Pattern(14));

  // Commit and rollback without an open transaction are errors, and so is a nested start.
  ExpectError(0x2811, "", [&] { file.Commit(); });
  ExpectError(0x2811, "", [&] { file.Rollback(); });
  file.StartTransaction();
  ExpectError(0x2810, "", [&] { file.StartTransaction(); });
  // Closes the transaction left open by the nested-start check, so teardown finds none open.
  file.Rollback();
}

// While this handle is inside a transaction, a child process appends one page; the append below
// has to land after it, not at the end of file seen earlier.
TEST_F(FileTest, AppendsGoAfterPagesAnotherProcessAppended) {
  Open();
  const int64_t size = file.SeekZelEof();
  file.StartTransaction();
  const int child = testsupport::RunInChild([this] {
    TZelFile other;
    Open(other);
    const std::vector<uint8_t> page(kPage, 0xC1);
    other.SeekAndAppendZelFile(page.data(), kPage, 0, 0);
    return 0;
  });
  ASSERT_EQ(child, 0);
  const std::vector<uint8_t> mine(kPage, 0xA1);
  // The returned offset skips the child's page, size + kPage, so the end of file is read afresh
  // when appending.
  EXPECT_EQ(file.SeekAndAppendZelFile(mine.data(), kPage, kTable, 1), size + kPage);
  file.Commit();
  EXPECT_EQ(RawPage(name, 6), std::vector<uint8_t>(kPage, 0xC1));
  EXPECT_EQ(RawPage(name, 7), mine);
}

// Table headers are 256-byte blocks, several to a page, each guarded by
// its own table's lock: a commit writes the blocks it changed, not the
// neighbours it read with them.
TEST_F(FileTest, ACommitWritesOnlyTheBytesItChangedOfASharedPage) {
  Open();
  const std::vector<uint8_t> original = Pattern(3);
  WritePage(3, original, 0);
  const std::vector<uint8_t> mine(256, 0xA1);
  const std::vector<uint8_t> theirs(256, 0xB2);
  file.StartTransaction();
  // The whole page comes into the transaction cache, the neighbour's block
  // as it is now.
  EXPECT_EQ(ReadPage(3, 0), original);
  // Only the first 256 bytes are written; the rest of the page in the transaction cache is the
  // copy read above.
  file.WriteThroughZelFile(mine.data(), 3 * kPage, 256);
  const int child = testsupport::RunInChild([&] {
    TZelFile other;
    Open(other);
    other.StartTransaction();
    other.WriteThroughZelFile(theirs.data(), 3 * kPage + 256, 256);
    other.Commit();
    return 0;
  });
  ASSERT_EQ(child, 0);
  // The child's block at offset 256 survives because the commit writes only the bytes this
  // transaction changed.
  file.Commit();
  std::vector<uint8_t> expected = original;
  std::copy(mine.begin(), mine.end(), expected.begin());
  std::copy(theirs.begin(), theirs.end(), expected.begin() + 256);
  EXPECT_EQ(RawPage(name, 3), expected);
}

// Bytes the transaction cache read before a lock was taken afresh are read
// again before they are served: the clean page's and the part of a changed
// page that the transaction did not write.
TEST_F(FileTest, ALockTakenAfreshRereadsWhatTheTransactionCacheReadBefore) {
  Open();
  WritePage(3, Pattern(3), 0);
  WritePage(4, Pattern(4), 0);
  file.StartTransaction();
  // Brings page 4 into the transaction cache before the child changes it.
  EXPECT_EQ(ReadPage(4, 0), Pattern(4));
  const std::vector<uint8_t> mine(256, 0xA1);
  file.WriteThroughZelFile(mine.data(), 3 * kPage, 256);
  const std::vector<uint8_t> theirs(256, 0xB2);
  ASSERT_EQ(testsupport::RunInChild([&] {
              TZelFile other;
              Open(other);
              other.WriteThroughZelFile(theirs.data(), 3 * kPage + 256, 256);
              other.WriteThroughZelFile(theirs.data(), 4 * kPage, 256);
              return 0;
            }),
            0);
  std::vector<uint8_t> block(256);
  file.ReadThroughZelFile(block.data(), 4 * kPage, 256);
  EXPECT_NE(block, theirs) << "served from the cache until a lock is taken";
  // Marks that a lock was taken again: after this, pages read earlier are re-read, keeping the
  // bytes the transaction wrote.
  file.LockTaken();
  file.ReadThroughZelFile(block.data(), 4 * kPage, 256);
  EXPECT_EQ(block, theirs);
  file.ReadThroughZelFile(block.data(), 3 * kPage + 256, 256);
  EXPECT_EQ(block, theirs);
  file.ReadThroughZelFile(block.data(), 3 * kPage, 256);
  // The transaction's own write to page 3 survives the re-read; only the part it did not write
  // came from disk.
  EXPECT_EQ(block, mine);
  file.Commit();
  std::vector<uint8_t> expected = Pattern(3);
  std::copy(mine.begin(), mine.end(), expected.begin());
  std::copy(theirs.begin(), theirs.end(), expected.begin() + 256);
  EXPECT_EQ(RawPage(name, 3), expected);
}

// The same for a page of the transaction cache that waits in the spill
// file: it is read again, but for the bytes the transaction wrote, before
// it is served.
TEST_F(FileTest, ALockTakenAfreshRereadsWhatASpilledPageDidNotWrite) {
  Open();
  WritePage(3, Pattern(3), 0);
  // Read in the transaction, they push page 3 out of the cache, which takes
  // the slots the page cache leaves unused first.
  const auto first = static_cast<uint32_t>(file.SeekZelEof() / kPage);
  // The two caches share slots, so filling both needs this many pages; two more make sure page 3
  // is pushed out.
  const int32_t both = file.TransactionCache().PageCount() + file.PageCache().PageCount();
  const auto others = static_cast<uint32_t>(both) + 2;
  for (uint32_t i = 0; i < others; ++i)
    file.SeekAndAppendZelFile(Pattern(static_cast<uint8_t>(i)).data(), kPage, kTable, 0);
  file.StartTransaction();
  const std::vector<uint8_t> mine(256, 0xA1);
  file.WriteThroughZelFile(mine.data(), 3 * kPage, 256);
  std::vector<uint8_t> block(256);
  for (uint32_t p = first; p < first + others; ++p)
    file.ReadThroughZelFile(block.data(), p * kPage, 256);
  // Every slot is taken, and the one changed page, page 3, has been moved to the spill file.
  EXPECT_EQ(file.TransactionCache().Count() + file.PageCache().Count(), both);
  EXPECT_EQ(file.TransactionCache().SpilledCount(), 1);
  const std::vector<uint8_t> theirs(256, 0xB2);
  ASSERT_EQ(testsupport::RunInChild([&] {
              TZelFile other;
              Open(other);
              other.WriteThroughZelFile(theirs.data(), 3 * kPage + 256, 256);
              return 0;
            }),
            0);
  file.LockTaken();
  file.ReadThroughZelFile(block.data(), 3 * kPage + 256, 256);
  EXPECT_EQ(block, theirs);
  file.ReadThroughZelFile(block.data(), 3 * kPage, 256);
  EXPECT_EQ(block, mine);
  file.Commit();
  std::vector<uint8_t> expected = Pattern(3);
  std::copy(mine.begin(), mine.end(), expected.begin());
  std::copy(theirs.begin(), theirs.end(), expected.begin() + 256);
  EXPECT_EQ(RawPage(name, 3), expected);
}

// The scramble key is fixed once the file is open; a later attempt fails and the earlier key stays
// in use.
TEST_F(FileTest, KeysAreCheckedAndKept) {
  Open();
  ExpectError(0x2185, "Cannot set Crypt key on an opened file", [&] { file.SetXORKeyBuf("x", 1); });
  const std::vector<uint8_t> plain = Pattern(4);
  WritePage(2, plain, 3);
  EXPECT_EQ(RawPage(name, 2), Scrambled(plain, kTable));  // the old key still serves

  ExpectError(0x2185, "Crypt key error (blowfish): Message was - ",
              [&] { file.SetBlowKeyBuf("", 0); });
  // A key longer than the cipher takes is used up to its limit.
  const std::string longKey(60, 'q');
  file.SetBlowKeyBuf(longKey.data(), static_cast<int32_t>(longKey.size()));
  WritePage(3, plain, 5);
  // The 60-byte key is cut to its first 56 bytes, the longest Blowfish key.
  EXPECT_EQ(RawPage(name, 3), Enciphered(plain, std::string_view(longKey).substr(0, 56)));

  TZelFile keyless;
  keyless.SetXORKeyBuf("k", 1);
  keyless.SetOpenRead(true);
  keyless.SetOpenWrite(true);
  // This handle never receives a Blowfish key, so an enciphered write through it has to fail.
  keyless.OpenZelFile(dir.File("file.zel"));
  keyless.SetCacheActive(true);
  ExpectError(0x2185, "Crypt key error (blowfish)",
              [&] { keyless.SeekAndWriteZelFile(plain.data(), 3 * kPage, kPage, 1, 5); });
}

// Releasing a page writes the given zeros over it and removes it from the cache; inside a
// transaction the zeros arrive only at commit.
TEST_F(FileTest, ReleasedPagesAreZeroedAndDropped) {
  Open();
  const std::vector<uint8_t> zeros(kPage, 0);
  WritePage(2, Pattern(5), 5);
  file.ReleasePage(2 * kPage, zeros.data());
  EXPECT_EQ(RawPage(name, 2), zeros);
  EXPECT_FALSE(file.PageCache().IsBaseAddrInCache(2 * kPage));

  WritePage(3, Pattern(6), 5);
  file.StartTransaction();
  file.ReleasePage(3 * kPage, zeros.data());
  // Before commit the disk still holds the enciphered page written earlier.
  EXPECT_EQ(RawPage(name, 3), Enciphered(Pattern(6), DefaultBlowfishKey));
  file.Commit();
  EXPECT_EQ(RawPage(name, 3), zeros);
  EXPECT_FALSE(file.PageCache().IsBaseAddrInCache(3 * kPage));
}

// Copying needs an open handle, reproduces the file byte for byte, and refuses the database's own
// name as the target.
TEST_F(FileTest, CopiesTheWholeFile) {
  TZelFile closed;
  ExpectError(0x2101, "", [&] { closed.CopyZelFile(dir.File("copy.zel")); });
  Open();
  WritePage(2, Pattern(8), 3);
  file.CopyZelFile(dir.File("copy.zel"));
  EXPECT_EQ(FileBytes(dir.File("copy.zel")), FileBytes(name));
  EXPECT_TRUE(testsupport::FileIsIntact(dir.File("copy.zel")));
  // Copying onto itself must not truncate the database.
  const std::vector<uint8_t> before = FileBytes(name);
  // The copy onto itself is reported as an error and the file is unchanged.
  ExpectError(0x2102, "The file could not be copied correctly", [&] { file.CopyZelFile(name); });
  EXPECT_EQ(FileBytes(name), before);
  file.FlushBuffers();
}

// By-reference access returns a pointer into the cache, so it fails with flag 0, which does not
// use the cache.
TEST_F(FileTest, ByRefAccessNeedsTheCache) {
  Open();
  uint8_t* page = nullptr;
  ExpectError(0x2185, "SeekAndReadZelFileByRef failed to access cache",
              [&] { file.SeekAndReadZelFileByRef(kPage, 16, kTable, 0, page); });
  ExpectError(0x2185, "SeekAndWriteZelFileByRef accessed in error",
              [&] { file.SeekAndWriteZelFileByRef(page, kPage, kPage, kTable, 0); });
  // The pointer is placed at the requested offset: memset covers bytes 16 to 31 of page 1, so byte
  // 20 reads back as 0x6B.
  file.SeekAndReadZelFileByRef(kPage + 16, 16, kTable, 3, page);
  std::memset(page, 0x6B, 16);
  file.SeekAndWriteZelFileByRef(page, kPage, kPage, kTable, 3);
  file.PageCache().ClearCache();
  EXPECT_EQ(ReadPage(1, 3)[20], 0x6B);
}

TEST_F(FileTest, RangesPastTheSizeLimitAreRefused) {
  Open();
  std::vector<uint8_t> buf(kPage);
  struct Case {
    uint32_t Position;
    int32_t Count;
  };
  // 0xFFFFFF00 + 512 wraps around 32 bits, 0x7FFFFF00 + 512 goes past the largest signed 32-bit
  // value, and a count of -1 is negative; each one is refused, with and without the cache.
  for (const Case& c : {Case{0xFFFFFF00u, 512}, Case{0x7FFFFF00u, 512}, Case{kPage, -1}}) {
    for (uint32_t flags : {0u, 1u}) {
      ExpectError(0x2185, "Invalid file position",
                  [&] { file.SeekAndReadZelFile(buf.data(), c.Position, c.Count, 1, flags); });
      ExpectError(0x2185, "Invalid file position",
                  [&] { file.SeekAndWriteZelFile(buf.data(), c.Position, c.Count, 1, flags); });
    }
  }
}

// An owner of 3000 does not stop the access: the page is written and read back, and only a log
// line records the bad id.
TEST_F(FileTest, ATableIdOutOfRangeIsOnlyLogged) {
  Open();
  const int32_t before = GDBLogger()->LogList()->Count();
  WritePage(2, Pattern(2), 1, 3000);
  EXPECT_EQ(ReadPage(2, 1, 3000), Pattern(2));
  const plat::TStringList& log = *GDBLogger()->LogList();
  ASSERT_GT(log.Count(), before);
  EXPECT_NE(log.Strings(log.Count() - 1).find("Invalid table id"), std::string::npos);
}

TEST_F(FileTest, BlockCacheWritesPlainBlocksAtCommit) {
  Open();
  file.StartTransaction();
  const std::vector<uint8_t> block(300, 0x3C);
  // A 300-byte block at offset 10 of page 1 waits until commit, then covers bytes 10 to 309 and
  // leaves byte 310 alone.
  file.BlockCache().WriteBlock(block.data(), kTable, 300, 0, kPage + 10, 1);
  EXPECT_EQ(RawPage(name, 1)[10], 0);
  file.Commit();
  EXPECT_EQ(RawPage(name, 1)[10], 0x3C);
  EXPECT_EQ(RawPage(name, 1)[309], 0x3C);
  EXPECT_EQ(RawPage(name, 1)[310], 0);
  // Blocks are never encrypted, so encrypted data may not take that path.
  for (uint32_t flags : {3u, 5u}) {
    ExpectError(0x2185, "Encrypted data cannot be written as a block", [&] {
      file.BlockCache().WriteBlock(block.data(), kTable, 300, 0, 2 * kPage, flags);
    });
  }
  // The refused encrypted block writes leave page 2 untouched.
  EXPECT_EQ(RawPage(name, 2)[0], 0);
}

// A commit writes its pages from the cache's own buffers: a transaction that
// grew the cache far past its size must keep every buffer until the writes
// are made, whether they go through or fail, and only then shrink back.
// A transaction four times the cache: the pages beyond the cache's size wait
// in the spill file beside the database, are read back from there page by
// page, and reach the file through the journal at commit, plain and
// enciphered; a failed commit and a rollback leave the file as it was, and
// either way the spill file goes.
TEST_F(FileTest, ATransactionLargerThanTheCacheSpillsAndCommitsOrRollsBack) {
  // File operations on the database go through a file system that can be made to fail on a chosen
  // call.
  testsupport::FaultingFileSystem faults;
  faults.SetTarget(name);
  testsupport::InstalledFileSystem installed(faults);
  Open();
  WritePage(1, Pattern(1), 1);
  const std::vector<uint8_t> before = FileBytes(name);
  const int64_t size = file.SeekZelEof();
  // The page cache takes the slots the transaction cache leaves unused.
  const int32_t cacheSize = file.PageCache().PageCount() + file.TransactionCache().PageCount();
  const auto slots = [&] { return file.PageCache().Count() + file.TransactionCache().Count(); };
  // Four times the combined cache, so at least appended - cacheSize pages must move to the spill
  // file.
  const uint32_t appended = static_cast<uint32_t>(cacheSize) * 4;
  // Plain and enciphered pages in turn, so that copies and shared buffers
  // alternate in the commit's writes.
  const auto flagsOf = [](uint32_t I) { return I % 3 == 2 ? 5u : 1u; };
  const auto change = [&] {
    file.StartTransaction();
    WritePage(1, Pattern(11), 1);
    for (uint32_t i = 0; i < appended; ++i) {
      const std::vector<uint8_t> page = Pattern(static_cast<uint8_t>(40 + i));
      file.SeekAndAppendZelFile(page.data(), kPage, kTable, flagsOf(i));
    }
    EXPECT_EQ(slots(), cacheSize);
    EXPECT_GE(file.PageCache().SpilledCount(), static_cast<int32_t>(appended) - cacheSize);
    EXPECT_TRUE(plat::FileExists(TSpillFile::NameFor(name, 1)));
    // Reads every appended page back, so spilled pages have to be fetched from the spill file and
    // deciphered.
    for (uint32_t i = 0; i < appended; ++i)
      ASSERT_EQ(ReadPage(static_cast<uint32_t>(size / kPage) + i, flagsOf(i)),
                Pattern(static_cast<uint8_t>(40 + i)))
          << i;
    EXPECT_EQ(ReadPage(1, 1), Pattern(11));
  };
  const auto spillGone = [&] { return !plat::FileExists(TSpillFile::NameFor(name, 1)); };

  change();
  faults.Reset();
  // The first write of the commit fails; the error comes out of Commit, and the spill file must be
  // gone afterwards anyway.
  faults.FailAt(testsupport::FaultingFileSystem::opWrite, 1);
  ExpectError(ZelErrDiskWrite, "", [&] { file.Commit(); });
  faults.Reset();
  EXPECT_TRUE(spillGone());
  // A failed commit still leaves the transaction open, so it is rolled back, and the file, cache
  // slots and end of file are as before.
  file.Rollback();
  EXPECT_EQ(FileBytes(name), before);
  EXPECT_EQ(slots(), cacheSize);
  EXPECT_EQ(file.SeekZelEof(), size);
  EXPECT_EQ(ReadPage(1, 1), Pattern(1));

  change();
  file.Rollback();
  EXPECT_TRUE(spillGone());
  EXPECT_EQ(FileBytes(name), before);

  change();
  file.Commit();
  EXPECT_TRUE(spillGone());
  EXPECT_EQ(slots(), cacheSize);
  const std::vector<uint8_t> after = FileBytes(name);
  // The committed file grew by exactly the appended pages, each written at its own offset.
  ASSERT_EQ(after.size(), static_cast<size_t>(size) + size_t{appended} * kPage);
  const auto raw = [&after](uint32_t Page) {
    return std::vector<uint8_t>(after.begin() + Page * kPage, after.begin() + (Page + 1) * kPage);
  };
  EXPECT_EQ(raw(1), Pattern(11));
  for (uint32_t i = 0; i < appended; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> plain = Pattern(static_cast<uint8_t>(40 + i));
    const uint32_t page = static_cast<uint32_t>(size / kPage) + i;
    // The disk holds flag-1 pages plain and flag-5 pages enciphered, and the handle reads both
    // back as the plain pattern.
    EXPECT_EQ(raw(page), flagsOf(i) == 1 ? plain : Enciphered(plain, DefaultBlowfishKey));
    // Locals are destroyed before TearDown, so the handle is closed here while the faulting file
    // system is still installed.
    EXPECT_EQ(ReadPage(page, flagsOf(i)), plain);
  }
  // Its handle is the faulting file system's.
  file.CloseZelFile();
}

}  // namespace
}  // namespace zel
