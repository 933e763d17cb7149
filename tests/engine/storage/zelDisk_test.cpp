/*
 * Tests a disk manager that creates, opens, locks and grows a paged database file, checking
 * results by reading the file back. FileBytes gives the raw bytes, so a test can show that a
 * refused call or an open transaction left the file unchanged byte for byte. IntegrityCheck parses
 * the file afterwards, exposing header fields, map entries and page owners. The fixture uses
 * 256-byte pages so map growth comes quickly, reopens the file between phases, and checks the file
 * again in TearDown after closing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/StorageTestSupport.h"
#include "engine/storage/zelDisk.h"
#include "platform/os/Files.h"
#include "support/IntegrityCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using storagetest::ExpectError;

std::vector<uint8_t> FileBytes(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No Open comes before CreateNewFile; the name and page size are all it needs.
void CreateDatabase(const std::string& Name, int32_t PageSize) {
  TDiskMgr mgr;
  mgr.SetFileName(Name);
  mgr.SetPageSize(PageSize);
  mgr.CreateNewFile();
}

TEST(DiskMgrCreate, ANewFileHasTheSixPageLayout) {
  testsupport::TempDir dir;
  for (int32_t pageSize : {256, 512, 4096}) {
    SCOPED_TRACE(pageSize);
    const std::string name = dir.File("new" + std::to_string(pageSize) + ".zel");
    CreateDatabase(name, pageSize);
    testsupport::IntegrityCheck check(name, pageSize);
    ASSERT_TRUE(check.Run()) << check.Report();
    // A new file is six pages: entries of 1 for pages 0 to 4 and an entry of 2 for page 5, the map
    // page. With 4096-byte pages that is 24576 bytes, with the map at byte 20480.
    EXPECT_EQ(check.Bytes().size(), static_cast<size_t>(6 * pageSize));
    EXPECT_EQ(check.HeaderU32(0x14), 5u * pageSize);  // FirstMapPage
    EXPECT_EQ(check.HeaderU32(0x18), 1u);             // MapPageCount
    EXPECT_EQ(check.HeaderU32(0x10), 5u * pageSize);  // FirstMapPageEmpty as created
    for (uint32_t page = 0; page < 5; ++page) EXPECT_EQ(check.Entry(page), 1) << page;
    EXPECT_EQ(check.Entry(5), 2);
    const uint32_t map = 5 * pageSize;
    EXPECT_EQ(check.U16(map + 8), 0);  // no free entry
    EXPECT_EQ(check.U32(map + 4), 0u);
    // Map entries are read as 16-bit values from byte 32 of the map page to its end. For 256-byte
    // pages that is 112 slots, all zero in a new file.
    for (uint32_t offset = 0x14 + 12; offset < static_cast<uint32_t>(pageSize); offset += 2)
      ASSERT_EQ(check.U16(map + offset), 0) << offset;
    // Everything else of the system area is zero until the database writes it.
    for (size_t i = 0; i < static_cast<size_t>(5 * pageSize); ++i)
      if (i < 1024 || i >= 1024 + 128) {
        ASSERT_EQ(check.Bytes()[i], 0) << i;
      }
  }
}

TEST(DiskMgrCreate, RefusesBadPageSizesAndExistingFiles) {
  testsupport::TempDir dir;
  // Each of these sizes is refused with 0x2185, and no file is left behind, so the size is checked
  // before anything is written to disk.
  for (int32_t pageSize : {0, 128, 100, 3000, 65536}) {
    TDiskMgr mgr;
    mgr.SetFileName(dir.File("bad.zel"));
    mgr.SetPageSize(pageSize);
    ExpectError(0x2185, "Invalid database page size", [&] { mgr.CreateNewFile(); });
    EXPECT_FALSE(plat::FileExists(dir.File("bad.zel"))) << pageSize;
  }
  const std::string name = dir.File("taken.zel");
  {
    std::ofstream out(name);
    out << "keep me";
  }
  TDiskMgr mgr;
  mgr.SetFileName(name);
  mgr.SetPageSize(4096);
  // Creating over an existing file fails with 0x2B23, and the seven bytes already there are kept.
  ExpectError(0x2B23, "", [&] { mgr.CreateNewFile(); });
  EXPECT_EQ(FileBytes(name), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST(DiskMgrOpen, RefusesWithoutPageSizeOrFile) {
  testsupport::TempDir dir;
  TDiskMgr mgr;
  mgr.SetFileName(dir.File("none.zel"));
  // The page size is checked before the file's existence: with size 0 the error is the page-size
  // one, even though the file is missing.
  ExpectError(0x2185, "PageSize is 0", [&] { mgr.Open(); });
  mgr.SetPageSize(4096);
  ExpectError(0x2B02, dir.File("none.zel"), [&] { mgr.Open(); });
  EXPECT_FALSE(mgr.IsOpen());
}

TEST(DiskMgrOpen, OpensWithTheRequestedSharing) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.zel");
  CreateDatabase(name, 4096);
  TDiskMgr first;
  first.SetFileName(name);
  first.SetPageSize(4096);
  first.SetOpenFlags(ofReadWrite | ofExclusive);
  first.Open();
  EXPECT_TRUE(first.IsOpen());
  EXPECT_TRUE(first.Exclusive());
  EXPECT_FALSE(first.ReadOnly());
  EXPECT_TRUE(first.UseLocks());
  EXPECT_TRUE(first.GlobalHdr()->HeaderValid());
  EXPECT_EQ(first.GlobalHdr()->GetMapPageCount(), 1u);
  EXPECT_FALSE(first.HeaderReadLocked());
  TDiskMgr second;
  second.SetFileName(name);
  second.SetPageSize(4096);
  // While first holds the file exclusively, an open with default flags fails with 0x2101; once
  // first closes, a shared read-only open succeeds.
  ExpectError(0x2101, "", [&] { second.Open(); });
  first.Close();
  EXPECT_FALSE(first.IsOpen());
  EXPECT_FALSE(first.Exclusive());
  second.SetOpenFlags(ofReadOnly | ofShared);
  second.Open();
  EXPECT_TRUE(second.ReadOnly());
  second.Close();
  EXPECT_TRUE(testsupport::FileIsIntact(name));
}

TEST(DiskMgrHeader, ReadingNeedsAHeaderLock) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.zel");
  CreateDatabase(name, 4096);
  TDiskMgr mgr;
  mgr.SetFileName(name);
  mgr.SetPageSize(4096);
  mgr.Open();
  // ReadHeader raises 0x2808 unless a header read lock is held.
  ExpectError(0x2808, "", [&] { mgr.ReadHeader(); });
  mgr.SetHeaderReadLock();
  mgr.GlobalHdr()->SetGlobalDBGenerator(41);
  mgr.SetHeaderWriteLock();  // already locked: no re-read drops the change
  EXPECT_EQ(mgr.GlobalHdr()->GetGlobalDBGenerator(), 41u);
  mgr.ReleaseHeaderLock();  // writes the changed header
  EXPECT_FALSE(mgr.GlobalHdr()->Dirty());
  mgr.Close();
  testsupport::IntegrityCheck check(name);
  ASSERT_TRUE(check.Run()) << check.Report();
  // The generator set under the lock is on disk at header offset 0x28 after Close.
  EXPECT_EQ(check.HeaderU32(0x28), 41u);
}

// A database of small pages, so the map needs several map pages quickly.
class DiskMgrTest : public ::testing::Test {
 protected:
  // If each map entry takes two bytes from byte 32, as the creation test reads them, one 256-byte
  // map page covers 112 pages, so 150 new pages on top of the six existing ones need a second map
  // page.
  static constexpr int32_t kPage = 256;

  void SetUp() override {
    name = dir.File("db.zel");
    CreateDatabase(name, kPage);
    Reopen();
  }
  void TearDown() override {
    mgr.Close();
    EXPECT_TRUE(testsupport::FileIsIntact(name, kPage));
  }
  void Reopen() {
    mgr.Close();
    mgr.SetFileName(name);
    mgr.SetPageSize(kPage);
    mgr.Open();
  }
  // Each page is filled with the table number as its byte value. The returned value is the byte
  // offset of the run's first page. The owner code checked later is (Table << 4) | Usage, so table
  // 4 with usage 9 is 73.
  uint32_t Allocate(int32_t Count, uint32_t Table = 3, uint32_t Usage = 9) {
    const std::vector<uint8_t> data(static_cast<size_t>(Count * kPage),
                                    static_cast<uint8_t>(Table));
    return mgr.WriteNewPages(Table, 1, Count, data.data(), Usage);
  }

  testsupport::TempDir dir;
  std::string name;
  TDiskMgr mgr;
};

TEST_F(DiskMgrTest, TransactionsChangeTheMapOnlyAtCommit) {
  Allocate(3);
  const std::vector<uint8_t> before = FileBytes(name);
  mgr.DiskStartTransaction(false);
  EXPECT_TRUE(mgr.IsTransactionActive());
  // Enough pages to need a second map page.
  const uint32_t run = Allocate(150, 4);
  // Offset 6 * kPage is byte 1536: page 6, the first of the three pages Allocate(3) gave.
  mgr.ReleasePages(6 * kPage, 1);
  EXPECT_EQ(mgr.GlobalHdr()->GetMapPageCount(), 2u);
  EXPECT_EQ(FileBytes(name), before);
  // The file is 9 pages (2304 bytes) before the transaction. The reported size grows by 151 pages,
  // 150 of data plus the new map page, while the bytes on disk stay as they were.
  EXPECT_EQ(mgr.GetFileSize(), static_cast<int64_t>(before.size()) + 151 * kPage);
  mgr.DiskRollback();
  EXPECT_FALSE(mgr.IsTransactionActive());
  EXPECT_EQ(FileBytes(name), before);
  EXPECT_EQ(mgr.GlobalHdr()->GetMapPageCount(), 1u);
  EXPECT_EQ(mgr.GetFileSize(), static_cast<int64_t>(before.size()));

  mgr.DiskStartTransaction(false);
  // After the rollback, the same request returns the same offset, so the rolled-back space is
  // handed out again.
  EXPECT_EQ(Allocate(150, 4), run);
  mgr.ReleasePages(6 * kPage, 1);
  mgr.DiskCommit();
  Reopen();
  testsupport::IntegrityCheck check(name, kPage);
  ASSERT_TRUE(check.Run()) << check.Report();
  EXPECT_EQ(check.MapPages().size(), 2u);
  EXPECT_TRUE(check.IsFree(6));
  EXPECT_EQ(check.PagesOwnedBy((4 << 4) | 9).size(), 150u);
}

// A transaction settles the file's end once it holds the header write
// lock. Another process cannot grow the file while it is held, and pages it
// appended between two transactions are not given out again by the next.
TEST_F(DiskMgrTest, TheEndSeenInATransactionHoldsOnlyUntilItEnds) {
  // The child retries the lock only twice, 1 apart, and returns 2 when WriteNewPages throws, so a
  // held header lock shows up as a refusal instead of a long wait.
  const auto otherAllocates = [this](int32_t Count, uint32_t Table) {
    return testsupport::RunInChild([&] {
      TDiskMgr other;
      other.SetFileName(name);
      other.SetPageSize(kPage);
      other.SetLockRetryCount(2);
      other.SetLockRetryInterval(1);
      other.Open();
      const std::vector<uint8_t> data(static_cast<size_t>(Count * kPage), 0x5A);
      try {
        other.WriteNewPages(Table, 1, Count, data.data(), 9);
      } catch (const EZelDatabaseError&) {
        return 2;
      }
      other.Close();
      return 0;
    });
  };
  mgr.DiskStartTransaction(false);
  Allocate(4, 3);
  EXPECT_EQ(otherAllocates(3, 5), 2) << "grew the file under the header lock";
  Allocate(2, 3);
  mgr.DiskCommit();
  ASSERT_EQ(otherAllocates(3, 5), 0);
  // The size here includes the three pages the other process appended. The next transaction's
  // first allocation starts exactly there, so those pages are not given out twice.
  const int64_t grown = mgr.GetFileSize();
  mgr.DiskStartTransaction(false);
  EXPECT_EQ(Allocate(2, 4), static_cast<uint32_t>(grown));
  mgr.DiskCommit();
  Reopen();
  testsupport::IntegrityCheck check(name, kPage);
  ASSERT_TRUE(check.Run()) << check.Report();
  EXPECT_EQ(check.PagesOwnedBy((3 << 4) | 9).size(), 6u);
  EXPECT_EQ(check.PagesOwnedBy((5 << 4) | 9).size(), 3u);
  EXPECT_EQ(check.PagesOwnedBy((4 << 4) | 9).size(), 2u);
}

TEST_F(DiskMgrTest, WriteNewPagesRefusesOwnerCodesThatReadAsFree) {
  // Table 2048 with usage 9 and table 0 with usage 0 are refused as owners, and so is a run of
  // zero pages.
  ExpectError(0x2185, "Invalid page owner", [&] { Allocate(1, 2048, 9); });
  ExpectError(0x2185, "Invalid page owner", [&] { Allocate(1, 0, 0); });
  ExpectError(0x2185, "", [&] { Allocate(0); });
}

}  // namespace
}  // namespace zel
