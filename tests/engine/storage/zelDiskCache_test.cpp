#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/StorageTestSupport.h"
#include "engine/storage/zelDisk.h"

namespace zel {
namespace {

using storagetest::ExpectError;

// A disk in memory behind the cache's callbacks: it records every transfer
// and can be told to fail.
struct FakeDisk {
  struct Call {
    char Kind;  // 'R' or 'W'
    uint32_t Owner, Upper, Lower, Flags;
  };
  int32_t PageSize;
  std::map<uint32_t, std::vector<uint8_t>> Pages;
  std::vector<Call> Calls;
  bool FailReads = false;
  bool FailWrites = false;

  explicit FakeDisk(int32_t Size) : PageSize(Size) {}

  std::vector<uint8_t>& Page(uint32_t Lower) {
    auto& page = Pages[Lower];
    if (page.empty()) page.assign(static_cast<size_t>(PageSize), 0);
    return page;
  }
  int Count(char Kind) const {
    int n = 0;
    for (const Call& c : Calls) n += c.Kind == Kind;
    return n;
  }
  // Run reads: where each began and how many bytes it asked for; ShortRuns
  // makes every run give only its first page, FailRuns none.
  std::vector<std::pair<uint32_t, int32_t>> Runs;
  bool ShortRuns = false;
  bool FailRuns = false;
  void AttachRuns(TCacheMgr& Cache) {
    Cache.SetReadRunIO([this](uint8_t* Buf, uint32_t Lower, int32_t Count) -> int64_t {
      Runs.push_back({Lower, Count});
      if (FailRuns) return -1;
      const int32_t given = ShortRuns ? PageSize : Count;
      for (int32_t at = 0; at < given; at += PageSize)
        std::memcpy(Buf + at, Page(Lower + static_cast<uint32_t>(at)).data(),
                    static_cast<size_t>(PageSize));
      return given;
    });
  }
  void Attach(TCacheMgr& Cache) {
    Cache.SetReadIO(
        [this](uint8_t* Buf, uint32_t Owner, uint32_t Upper, uint32_t Lower, uint32_t Flags) {
          Calls.push_back({'R', Owner, Upper, Lower, Flags});
          if (FailReads) throw std::runtime_error("read failed");
          std::memcpy(Buf, Page(Lower).data(), static_cast<size_t>(PageSize));
        });
    Cache.SetWriteIO(
        [this](uint8_t* Buf, uint32_t Owner, uint32_t Upper, uint32_t Lower, uint32_t Flags) {
          Calls.push_back({'W', Owner, Upper, Lower, Flags});
          if (FailWrites) throw std::runtime_error("write failed");
          std::memcpy(Page(Lower).data(), Buf, static_cast<size_t>(PageSize));
        });
  }
};

constexpr int32_t kPage = 64;

class CacheTest : public ::testing::Test {
 protected:
  void OpenCache(int32_t Count) {
    disk.Attach(cache);
    cache.Open(Count, kPage);
  }
  void Read(uint32_t Page, uint32_t Owner = 1, uint32_t Flags = 1) {
    uint8_t buf[kPage];
    cache.ReadCache(buf, Owner, 0, Page * kPage, kPage, Flags);
  }
  void Write(uint32_t Page, uint8_t Fill, uint32_t Owner = 1, uint32_t Flags = 1) {
    std::vector<uint8_t> buf(kPage, Fill);
    cache.WriteCache(buf.data(), Owner, 0, Page * kPage, kPage, Flags);
  }
  bool Cached(uint32_t Page) const { return cache.FindPage(Page * kPage, 0) >= 0; }
  // Reads in runs; pages 0 to 11 on disk hold p + 1, page 3 is cached, and
  // inside a transaction page 6 is changed to 0xEE.
  void NumberedPagesThreeCachedSixChanged() {
    disk.AttachRuns(cache);
    OpenCache(16);
    for (uint32_t p = 0; p < 12; ++p)
      disk.Page(p * kPage).assign(kPage, static_cast<uint8_t>(p + 1));
    Read(3);
    cache.StartTransaction();
    Write(6, 0xEE);
  }

  FakeDisk disk{kPage};
  TCacheMgr cache;
};

TEST(CacheMgrOpen, RefusesMissingCallbacksAndPageSize) {
  TCacheMgr noRead;
  noRead.SetWriteIO([](uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {});
  ExpectError(0x2751, "ReadIO", [&] { noRead.Open(4, 64); });
  TCacheMgr noWrite;
  noWrite.SetReadIO([](uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {});
  ExpectError(0x2751, "WriteIO", [&] { noWrite.Open(4, 64); });
  FakeDisk disk(64);
  TCacheMgr zero;
  disk.Attach(zero);
  ExpectError(0x2185, "Page size = 0", [&] { zero.Open(4, 0); });
}

TEST(CacheMgrOpen, AddressMaskRoundsPageSizeDown) {
  struct Case {
    int32_t PageSize;
    uint32_t Mask;
  };
  for (const Case& c : {Case{4096, 0xFFFFF000u}, Case{512, 0xFFFFFE00u}, Case{3000, 0xFFFFF800u},
                        Case{1, 0xFFFFFFFFu}}) {
    FakeDisk disk(c.PageSize);
    TCacheMgr cache;
    disk.Attach(cache);
    cache.Open(2, c.PageSize);
    EXPECT_EQ(cache.AddressMask(), c.Mask) << c.PageSize;
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_EQ(cache.TotalCacheSize(), 2 * c.PageSize);
  }
}

TEST_F(CacheTest, EvictsTheLeastRecentlyUsedCleanPage) {
  OpenCache(50);
  for (uint32_t p = 0; p < 50; ++p) Read(p);
  Read(0);  // page 0 is now the most recent; page 1 the oldest
  plat::TStringList log;
  cache.SetLog(&log);
  Read(50);
  EXPECT_EQ(cache.Count(), 50);
  EXPECT_TRUE(Cached(0));
  EXPECT_FALSE(Cached(1));
  EXPECT_TRUE(Cached(50));
  EXPECT_EQ(log.Strings(0), "GetNextEmptyPage. Replacing OldestPage: 1");
  Read(51);
  EXPECT_FALSE(Cached(2));
}

TEST_F(CacheTest, PagesReadInATransactionCountAsRecentlyUsedAfterIt) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    OpenCache(3);
    for (uint32_t p = 0; p < 3; ++p) Read(p);
    cache.StartTransaction();
    Read(1);
    Read(0);
    if (commit) {
      cache.Commit();
    } else {
      cache.Rollback();
    }
    Read(3);  // page 2 is the oldest now
    EXPECT_FALSE(Cached(2));
    EXPECT_TRUE(Cached(0));
    EXPECT_TRUE(Cached(1));
    Read(4);
    EXPECT_FALSE(Cached(1));
    EXPECT_TRUE(Cached(0));
    cache.Close();
  }
}

TEST_F(CacheTest, GrowsInsideATransactionAndShrinksBackAfterIt) {
  OpenCache(4);
  cache.StartTransaction();
  for (uint32_t p = 0; p < 4; ++p) Write(p, static_cast<uint8_t>(p + 1));
  plat::TStringList log;
  cache.SetLog(&log);
  Read(9);  // every page is dirty: the cache adds one instead of evicting
  EXPECT_EQ(cache.Count(), 5);
  EXPECT_EQ(log.Strings(0), "GetNextEmptyPage. Adding new page");
  EXPECT_EQ(log.Strings(1), "Add cache page");
  EXPECT_EQ(disk.Count('W'), 0);
  cache.Commit();
  EXPECT_EQ(disk.Count('W'), 4);
  EXPECT_EQ(cache.Count(), 4);
  EXPECT_EQ(disk.Page(3 * kPage)[0], 4);
  // Outside the transaction clean pages are evicted again.
  Read(20);
  EXPECT_EQ(cache.Count(), 4);
  // A transaction that grows the cache by many pages, ended either way,
  // leaves it at its size; what it wrote reads back, and the cache grows
  // again in the next one.
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    cache.StartTransaction();
    for (uint32_t p = 30; p < 100; ++p) Write(p, static_cast<uint8_t>(p + (commit ? 0 : 1)));
    EXPECT_GE(cache.Count(), 70);
    if (commit) {
      cache.Commit();
    } else {
      cache.Rollback();
    }
    EXPECT_EQ(cache.Count(), 4);
    uint8_t buf[kPage];
    for (uint32_t p = 30; p < 100; p += 7) {
      cache.ReadCache(buf, 1, 0, p * kPage, kPage, 1);
      EXPECT_EQ(buf[0], static_cast<uint8_t>(p)) << p;
    }
  }
  cache.StartTransaction();
  for (uint32_t p = 0; p < 40; ++p) Write(p, 9);
  EXPECT_GE(cache.Count(), 40);
  cache.Commit();
  EXPECT_EQ(cache.Count(), 4);
}

// A cache cut back inside a buffer block and grown again, then transactions
// that grow it past later blocks and end: every page a transaction holds
// keeps bytes of its own (a stale count of free slots once gave a new page
// the buffer of a live one).
TEST_F(CacheTest, PagesKeepTheirOwnBytesAcrossGrowingAndShrinking) {
  OpenCache(20);
  cache.ResetPageCount(17);
  cache.ResetPageCount(29);
  uint8_t round = 0;
  for (const uint32_t pages : {30u, 31u, 45u, 21u, 33u, 17u}) {
    SCOPED_TRACE(pages);
    ++round;
    cache.StartTransaction();
    for (uint32_t p = 0; p < pages; ++p) Write(p, static_cast<uint8_t>(p + round));
    uint8_t buf[kPage];
    for (uint32_t p = 0; p < pages; ++p) {
      cache.ReadCache(buf, 1, 0, p * kPage, kPage, 1);
      ASSERT_EQ(buf[0], static_cast<uint8_t>(p + round)) << p;
    }
    cache.Commit();
    for (uint32_t p = 0; p < pages; ++p)
      ASSERT_EQ(disk.Page(p * kPage)[0], static_cast<uint8_t>(p + round)) << p;
  }
}

TEST_F(CacheTest, WholePageWritesAreNotReadFirst) {
  OpenCache(4);
  Write(3, 0xAA);
  EXPECT_EQ(disk.Count('R'), 0);
  EXPECT_EQ(disk.Count('W'), 1);  // outside a transaction: written at once
  uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  cache.WriteCache(ten, 1, 0, 5 * kPage + 20, 10, 1);
  EXPECT_EQ(disk.Count('R'), 1);
  EXPECT_EQ(disk.Page(5 * kPage)[20], 1);
  EXPECT_EQ(disk.Page(5 * kPage)[19], 0);
  EXPECT_EQ(cache.Misses(), 1);
  EXPECT_EQ(cache.Hits(), 1);
}

TEST_F(CacheTest, AnotherOwnerRereadsWithItsOwnFlags) {
  OpenCache(4);
  Read(2, /*Owner=*/1, /*Flags=*/1);
  Read(2, /*Owner=*/7, /*Flags=*/5);
  ASSERT_EQ(disk.Count('R'), 2);
  EXPECT_EQ(disk.Calls[1].Owner, 7u);
  EXPECT_EQ(disk.Calls[1].Flags, 5u);
  const TCachePage* page = cache.Pages(cache.FindPage(2 * kPage, 0));
  EXPECT_EQ(page->PageOwner(), 7u);
  EXPECT_EQ(page->AccessFlags(), 5u);
  EXPECT_EQ(cache.Count(), 4);  // reused in place
}

TEST_F(CacheTest, ARangeAcrossABoundaryTouchesBothPages) {
  OpenCache(4);
  std::vector<uint8_t> data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  cache.WriteCache(data.data(), 1, 0, kPage - 10, 20, 1);
  EXPECT_EQ(disk.Count('W'), 2);
  EXPECT_EQ(disk.Page(0)[kPage - 1], 10);
  EXPECT_EQ(disk.Page(kPage)[0], 11);
  std::vector<uint8_t> back(20);
  cache.ReadCache(back.data(), 1, 0, kPage - 10, 20, 1);
  EXPECT_EQ(back, data);
}

TEST_F(CacheTest, CommitWritesDirtyPagesAndEmptiesRemoveAfterWrite) {
  OpenCache(4);
  cache.StartTransaction();
  Write(1, 0x11, /*Owner=*/3, /*Flags=*/3);
  Write(2, 0x22);
  cache.RemoveAfterWrite(2 * kPage, 0);
  EXPECT_EQ(disk.Count('W'), 0);
  cache.Commit();
  ASSERT_EQ(disk.Count('W'), 2);
  EXPECT_EQ(disk.Calls[0].Owner, 3u);
  EXPECT_EQ(disk.Calls[0].Flags, 3u);
  EXPECT_EQ(disk.Page(2 * kPage)[0], 0x22);
  EXPECT_TRUE(Cached(1));
  EXPECT_FALSE(Cached(2));
  EXPECT_FALSE(cache.InTransaction());
}

// With a range writer, commit writes the bytes a transaction wrote into a
// page, merged where they meet or overlap; a page written whole, or one
// that asks for encryption, goes whole.
TEST_F(CacheTest, CommitWritesOnlyTheRangesWrittenWithARangeWriter) {
  using TRanges = std::vector<std::pair<uint32_t, int32_t>>;
  struct TCase {
    const char* Name;
    TRanges Writes;  // offset in page 1, length
    uint32_t Flags;
    TRanges Expected;  // file position, length; empty: the whole page
  };
  const uint32_t base = kPage;
  const TCase cases[] = {
      {"one block", {{16, 8}}, 0, {{base + 16, 8}}},
      {"apart, out of order", {{40, 4}, {0, 4}}, 0, {{base, 4}, {base + 40, 4}}},
      {"touching and overlapping merge", {{8, 8}, {16, 8}, {4, 8}}, 0, {{base + 4, 20}}},
      {"one range swallows two", {{8, 2}, {20, 2}, {4, 30}}, 0, {{base + 4, 30}}},
      {"across the page's end", {{60, 8}}, 0, {{base + 60, 4}, {base + kPage, 4}}},
      {"the whole page in parts", {{0, 32}, {32, 32}}, 0, {}},
      {"encrypted", {{16, 8}}, 2, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeDisk fake(kPage);
    TCacheMgr ranged;
    fake.Attach(ranged);
    TRanges written;
    ranged.SetWriteRangeIO([&](const uint8_t* Buf, uint32_t Lower, int32_t Count) {
      written.push_back({Lower, Count});
      std::memcpy(fake.Page(Lower / kPage * kPage).data() + Lower % kPage, Buf,
                  static_cast<size_t>(Count));
    });
    ranged.Open(4, kPage);
    ranged.StartTransaction();
    for (const auto& [offset, length] : c.Writes) {
      const std::vector<uint8_t> bytes(static_cast<size_t>(length), 0x5A);
      ranged.WriteCacheToPageBoundary(bytes.data(), 0, base + offset, length, c.Flags);
    }
    ranged.Commit();
    EXPECT_EQ(written, c.Expected);
    EXPECT_EQ(fake.Count('W'), c.Expected.empty() ? 1 : 0);
    for (const auto& write : c.Writes) EXPECT_EQ(fake.Page(base)[write.first % kPage], 0x5A);
  }
}

TEST_F(CacheTest, RollbackDropsDirtyPages) {
  OpenCache(4);
  Write(1, 0x11);
  cache.StartTransaction();
  Write(1, 0x99);
  Write(2, 0x22);
  cache.Rollback();
  EXPECT_EQ(disk.Count('W'), 1);
  EXPECT_FALSE(Cached(1));
  EXPECT_FALSE(Cached(2));
  uint8_t buf[kPage];
  cache.ReadCache(buf, 1, 0, kPage, kPage, 1);
  EXPECT_EQ(buf[0], 0x11);
}

// A transaction that changes a few pages of a large cache: commit writes
// each of them once, in slot order, and rollback drops them, also after a
// page was dropped and changed again, and after a commit that failed.
TEST_F(CacheTest, AFewDirtyPagesOfALargeCache) {
  OpenCache(64);
  for (uint32_t p = 20; p < 40; ++p) Read(p);
  const auto writes = [&] {
    std::vector<uint32_t> pages;
    for (const FakeDisk::Call& c : disk.Calls)
      if (c.Kind == 'W') pages.push_back(c.Lower / kPage);
    disk.Calls.clear();
    return pages;
  };
  cache.StartTransaction();
  Write(25, 0x25);
  Write(3, 0x03);
  Write(25, 0x26);
  Write(4, 0x04);
  cache.RemovePage(4 * kPage, 0);
  Write(4, 0x44);
  cache.Commit();
  // Page 25 in its slot of the read, 3 and 4 in the slots after the reads.
  EXPECT_EQ(writes(), (std::vector<uint32_t>{25, 3, 4}));
  EXPECT_EQ(disk.Page(25 * kPage)[0], 0x26);
  EXPECT_EQ(disk.Page(4 * kPage)[0], 0x44);
  EXPECT_FALSE(cache.HasDirtyPages());

  cache.StartTransaction();
  Write(30, 0x30);
  Write(31, 0x31);
  disk.FailWrites = true;
  EXPECT_THROW(cache.Commit(), std::runtime_error);
  disk.FailWrites = false;
  EXPECT_EQ(writes(), (std::vector<uint32_t>{30}));
  cache.Rollback();
  EXPECT_FALSE(cache.HasDirtyPages());
  EXPECT_FALSE(Cached(30));
  EXPECT_FALSE(Cached(31));

  cache.StartTransaction();
  Write(31, 0x32);
  cache.Commit();
  EXPECT_EQ(writes(), (std::vector<uint32_t>{31}));
  EXPECT_EQ(disk.Page(30 * kPage)[0], 0);
  EXPECT_EQ(disk.Page(31 * kPage)[0], 0x32);
}

TEST_F(CacheTest, CommitAndRollbackNeedATransaction) {
  OpenCache(2);
  ExpectError(0x2811, "", [&] { cache.Commit(); });
  ExpectError(0x2811, "", [&] { cache.Rollback(); });
}

TEST_F(CacheTest, FailedTransfersLeaveNothingCached) {
  OpenCache(2);
  disk.FailReads = true;
  EXPECT_THROW(Read(1), std::runtime_error);
  EXPECT_FALSE(Cached(1));
  disk.FailReads = false;
  disk.FailWrites = true;
  EXPECT_THROW(Write(1, 0x55), std::runtime_error);
  EXPECT_FALSE(Cached(1));  // the cache must not serve bytes the disk never got
  disk.FailWrites = false;
  Read(1);
  EXPECT_EQ(disk.Page(kPage)[0], 0);
}

TEST_F(CacheTest, AChangedPageIsNeverRereadForAnotherOwner) {
  OpenCache(4);
  cache.StartTransaction();
  Write(1, 0x77, /*Owner=*/5, /*Flags=*/5);
  uint8_t buf[kPage];
  cache.ReadCache(buf, 0, 0, kPage, kPage, 1);
  EXPECT_EQ(buf[0], 0x77);
  EXPECT_EQ(disk.Count('R'), 0);
  // A part written by another owner joins the page, which keeps its flags.
  uint8_t part[4] = {1, 2, 3, 4};
  cache.WriteCache(part, 0, 0, kPage + 8, 4, 1);
  cache.Commit();
  ASSERT_EQ(disk.Count('W'), 1);
  EXPECT_EQ(disk.Calls.back().Owner, 5u);
  EXPECT_EQ(disk.Calls.back().Flags, 5u);
  EXPECT_EQ(disk.Page(kPage)[8], 1);
  EXPECT_EQ(disk.Page(kPage)[0], 0x77);
  // A writer that asks for encryption takes the page over instead.
  cache.StartTransaction();
  Write(2, 0x10, /*Owner=*/0, /*Flags=*/1);
  cache.WriteCache(part, 6, 0, 2 * kPage + 8, 4, 3);
  cache.Commit();
  EXPECT_EQ(disk.Calls.back().Owner, 6u);
  EXPECT_EQ(disk.Calls.back().Flags, 3u);
}

// A transfer that misses neighbouring pages reads each run of them in one
// go, up to the next page the cache holds (whose bytes it keeps); pages that
// need decryption, and pages a short or failed run did not give, are read
// one by one.
TEST_F(CacheTest, MissedNeighboursAreReadInOneRun) {
  NumberedPagesThreeCachedSixChanged();
  std::vector<uint8_t> buf(10 * kPage);
  cache.ReadCache(buf.data(), 1, 0, 0, 10 * kPage, 1);
  const std::vector<std::pair<uint32_t, int32_t>> runs = {
      {0, 3 * kPage}, {4 * kPage, 2 * kPage}, {7 * kPage, 3 * kPage}};
  EXPECT_EQ(disk.Runs, runs);
  EXPECT_EQ(disk.Count('R'), 1);  // page 3, before
  for (uint32_t p = 0; p < 10; ++p) EXPECT_EQ(buf[p * kPage + 5], p == 6 ? 0xEE : p + 1) << p;
  cache.Rollback();
  // Served from the cache now, and the rolled back page read again alone.
  disk.Runs.clear();
  cache.ReadCache(buf.data(), 1, 0, kPage / 2, 9 * kPage, 1);
  EXPECT_TRUE(disk.Runs.empty());
  EXPECT_EQ(disk.Count('R'), 2);
  EXPECT_EQ(buf[6 * kPage], 7);

  const auto fresh = [&](uint32_t Flags) {
    cache.ClearCache();
    disk.Runs.clear();
    disk.Calls.clear();
    cache.ReadCache(buf.data(), 1, 0, 0, 4 * kPage, Flags);
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(buf[p * kPage], p + 1) << p;
  };
  fresh(1 | 2);
  EXPECT_TRUE(disk.Runs.empty());
  EXPECT_EQ(disk.Count('R'), 4);
  // Each short run gives one page; the next run starts after it.
  disk.ShortRuns = true;
  fresh(1);
  EXPECT_EQ(disk.Runs.size(), 3u);
  EXPECT_EQ(disk.Count('R'), 1);
  disk.ShortRuns = false;
  disk.FailRuns = true;
  fresh(1);
  EXPECT_EQ(disk.Count('R'), 4);
}

// Spans of a scan: the pages they miss are read in one run that passes over
// the pages between them, cached or not; a cached page (here one changed in
// the transaction) is taken from the cache, never from the run.
TEST_F(CacheTest, SpansAreReadInOneRunAcrossPagesBetween) {
  NumberedPagesThreeCachedSixChanged();
  const std::vector<TByteSpan> spans = {
      {kPage + 8, 16}, {3 * kPage, kPage}, {6 * kPage + 60, kPage}, {9 * kPage, 10}};
  std::vector<uint8_t> buf(16 + kPage + kPage + 10);
  cache.ReadCacheSpans(buf.data(), 1, spans, 1);
  const std::vector<std::pair<uint32_t, int32_t>> runs = {{kPage, 9 * kPage}};
  EXPECT_EQ(disk.Runs, runs);
  EXPECT_EQ(disk.Count('R'), 1);  // page 3, before
  const std::vector<std::pair<size_t, uint8_t>> expected = {{0, 2},
                                                            {15, 2},
                                                            {16, 4},
                                                            {16 + kPage - 1, 4},
                                                            {16 + kPage, 0xEE},
                                                            {16 + kPage + 3, 0xEE},
                                                            {16 + kPage + 4, 8},
                                                            {16 + 2 * kPage - 1, 8},
                                                            {16 + 2 * kPage, 10},
                                                            {buf.size() - 1, 10}};
  for (const auto& [at, value] : expected) EXPECT_EQ(buf[at], value) << at;
  // The pages between the spans were read, not kept.
  for (uint32_t p : {2u, 4u, 5u, 8u}) EXPECT_FALSE(Cached(p)) << p;
  for (uint32_t p : {1u, 7u, 9u}) EXPECT_TRUE(Cached(p)) << p;
  cache.Rollback();

  // Pages that need decryption are read one by one.
  cache.ClearCache();
  disk.Runs.clear();
  disk.Calls.clear();
  cache.ReadCacheSpans(buf.data(), 1, {{0, 10}, {2 * kPage, 10}}, 1 | 2);
  EXPECT_TRUE(disk.Runs.empty());
  EXPECT_EQ(disk.Count('R'), 2);
  EXPECT_EQ(buf[10], 3);
}

TEST_F(CacheTest, ByRefAccessSharesThePageBuffer) {
  OpenCache(4);
  uint8_t* p = nullptr;
  cache.ReadCacheByRef(1, 0, kPage + 4, 8, 1, p);
  ASSERT_NE(p, nullptr);
  p[0] = 0x5A;
  cache.WriteCacheByRef(p, 1, 0, kPage, kPage, 1);
  EXPECT_EQ(disk.Page(kPage)[4], 0x5A);
  ExpectError(0x2185, "WriteCacheByRef - error in write size",
              [&] { cache.WriteCacheByRef(p, 1, 0, kPage, 8, 1); });
  ExpectError(0x2185, "WriteCacheByRef - page not found",
              [&] { cache.WriteCacheByRef(p, 2, 0, kPage, kPage, 1); });
  ExpectError(0x2185, "", [&] { cache.ReadCacheByRef(1, 0, kPage - 2, 8, 1, p); });
}

// A page changed through a pointer and marked written once in a
// transaction is marked written again through its notes, without a lookup:
// only while it is that owner's page at that place and still dirty. Taken
// anywhere else, the change would be lost (a clean page is written at once
// or dropped, not at commit) or land on another page. Taken, the change
// counts as one: the readers' change count moves and the notes are dropped.
TEST_F(CacheTest, APageDirtyInTheTransactionIsMarkedWrittenAgainThroughItsNotes) {
  OpenCache(4);
  uint8_t* p = nullptr;
  cache.ReadCacheByRef(1, 0, kPage, 8, 1, p);
  TPageNotes* notes = cache.PageNotes(1, 0, kPage);
  ASSERT_NE(notes, nullptr);
  // Outside a transaction the page is written at once: never the short way.
  p[0] = 0x11;
  EXPECT_FALSE(cache.RewriteDirtyByRef(*notes, 1, kPage, 1));
  cache.WriteCacheByRef(p, 1, 0, kPage, kPage, 1);
  EXPECT_EQ(disk.Page(kPage)[0], 0x11);
  cache.StartTransaction();
  // Clean in the transaction: the first write goes the long way.
  EXPECT_FALSE(cache.RewriteDirtyByRef(*notes, 1, kPage, 1));
  p[0] = 0x22;
  cache.WriteCacheByRef(p, 1, 0, kPage, kPage, 1);
  // Another owner, another place, another page's notes: refused.
  EXPECT_FALSE(cache.RewriteDirtyByRef(*notes, 2, kPage, 1));
  EXPECT_FALSE(cache.RewriteDirtyByRef(*notes, 1, 2 * kPage, 1));
  TPageNotes copy = *notes;
  EXPECT_FALSE(cache.RewriteDirtyByRef(copy, 1, kPage, 1));
  // Dirty: taken, counted and the notes dropped.
  notes->Valid = true;
  const uint64_t changes = *cache.Changes();
  const uint64_t stamp = notes->Stamp;
  p[0] = 0x33;
  EXPECT_TRUE(cache.RewriteDirtyByRef(*notes, 1, kPage, 1));
  EXPECT_EQ(*cache.Changes(), changes + 1);
  EXPECT_FALSE(notes->Valid);
  EXPECT_NE(notes->Stamp, stamp);
  EXPECT_EQ(disk.Count('W'), 1);
  cache.Commit();
  EXPECT_EQ(disk.Count('W'), 2);
  EXPECT_EQ(disk.Page(kPage)[0], 0x33);
  // Clean again after the commit: refused.
  EXPECT_FALSE(cache.RewriteDirtyByRef(*notes, 1, kPage, 1));
}

// A stamp tells a reader that a page still holds the bytes it saw, so no
// two writes anywhere in the process may show the same one: not two
// threads', and not one thread's before and after it runs out of the stamps
// it holds (each thread here takes more than one such block).
TEST(PageNotes, StampsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 150000;
  std::vector<std::vector<uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&one = taken[static_cast<size_t>(t)]] {
      one.reserve(kEach);
      for (int i = 0; i < kEach; ++i) one.push_back(TPageNotes::NewStamp());
    });
  for (std::thread& t : threads) t.join();
  std::vector<uint64_t> all;
  for (const auto& one : taken) all.insert(all.end(), one.begin(), one.end());
  std::sort(all.begin(), all.end());
  EXPECT_NE(all.front(), 0u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(CacheTest, PageBoundaryAccessesKeyEachPageByItsEnd) {
  OpenCache(4);
  std::vector<uint8_t> data(2 * kPage, 0x31);
  cache.WriteCacheToPageBoundary(data.data(), 0, kPage, 2 * kPage, 0);
  EXPECT_GE(cache.FindPage(kPage, 2 * kPage), 0);
  EXPECT_GE(cache.FindPage(2 * kPage, 3 * kPage), 0);
  EXPECT_FALSE(cache.IsBaseAddrInCache(kPage));
  // A smaller access to the same page finds the same entry.
  uint8_t byte = 0;
  cache.ReadCacheToPageBoundary(&byte, 0, 2 * kPage + 3, 1, 0);
  EXPECT_EQ(byte, 0x31);
  EXPECT_EQ(disk.Count('R'), 0);
}

TEST_F(CacheTest, ClearingAndResizing) {
  OpenCache(4);
  Read(0, 1);
  Read(1, 2);
  Read(2, 2);
  cache.ClearOwnedPages(2);
  EXPECT_TRUE(Cached(0));
  EXPECT_FALSE(Cached(1));
  EXPECT_FALSE(Cached(2));
  // A page changed in a transaction is not in the file yet: it stays.
  cache.StartTransaction();
  Write(1, 0x44, 2);
  cache.ClearOwnedPages(2);
  EXPECT_TRUE(Cached(1));
  cache.Commit();
  EXPECT_EQ(disk.Page(kPage)[0], 0x44);
  cache.ClearOwnedPages(2);
  EXPECT_FALSE(Cached(1));
  cache.RemovePage(0, 0);
  EXPECT_FALSE(Cached(0));
  Read(3);
  cache.ClearCache();
  EXPECT_FALSE(Cached(3));

  cache.ResetPageCount(6);
  EXPECT_EQ(cache.Count(), 6);
  cache.StartTransaction();
  for (uint32_t p = 0; p < 6; ++p) Write(p, 1);
  cache.ResetPageCount(2);  // dirty pages stay
  EXPECT_EQ(cache.Count(), 6);
  EXPECT_EQ(cache.PageCount(), 2);
  cache.Commit();
  cache.ResetPageCount(2);
  EXPECT_EQ(cache.Count(), 2);
  // The shrunken cache still finds what it holds.
  Read(7);
  EXPECT_TRUE(Cached(7));
}

TEST_F(CacheTest, DumpStateDescribesEveryPage) {
  OpenCache(2);
  Read(3, 9);
  plat::TStringList log;
  cache.SetLog(&log);
  cache.DumpState();
  ASSERT_EQ(log.Count(), 3);
  EXPECT_EQ(log.Strings(0), "Cache dump: Hits 0  Misses 1");
  EXPECT_EQ(log.Strings(1), "Page 0: Addr 192  Owner 9 State Clean LRUFlag 0");
  EXPECT_EQ(log.Strings(2), "Page 1: Addr 0  Owner 0 State Empty LRUFlag 0");
  EXPECT_EQ(cache.Pages(0)->DisplayName(), "0,192,0, ID " + std::to_string(cache.Pages(0)->ID()));
}

// The spill index against a map, over enough pages that its address table
// grows and its probes wrap: pages come and go at random, each with no
// dirty range, one, one past 16 bits, or several; a commit's walk without
// the address table visits every page once, and the table made anew finds
// them all again.
TEST(SpillIndex, AgreesWithAMapThroughGrowthAndRemoval) {
  const uint32_t seed = 20261212;
  std::mt19937 rng(seed);
  struct Page {
    uint32_t Slot;
    uint32_t Owner;
    TDirtyRanges Ranges;
  };
  const TDirtyRanges shapes[] = {{}, {{0, 4096}}, {{10, 20}}, {{100, 70000}}, {{0, 8}, {16, 4096}}};
  std::map<std::pair<uint32_t, uint32_t>, Page> model;
  TSpillIndex index;
  const auto check = [&](uint32_t Lower, uint32_t Upper) {
    const auto found = model.find({Lower, Upper});
    const TSpillIndex::TEntry* entry = index.Find(Lower, Upper);
    ASSERT_EQ(entry != nullptr, found != model.end()) << Lower << "," << Upper;
    if (entry == nullptr) return;
    EXPECT_EQ(entry->Slot, found->second.Slot);
    EXPECT_EQ(entry->Owner, found->second.Owner);
    EXPECT_EQ(index.Ranges(*entry), found->second.Ranges);
  };
  for (int step = 0; step < 60000; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    // Addresses from a range that fills the index to some thousands.
    const uint32_t lower = (rng() % 6000) * 4096;
    const uint32_t upper = rng() % 4 == 0 ? lower + 4096 : 0;
    const auto found = model.find({lower, upper});
    if (step < 30000 ? found == model.end() : rng() % 3 == 0 && found == model.end()) {
      Page page{static_cast<uint32_t>(step), static_cast<uint32_t>(rng() % 9),
                shapes[rng() % std::size(shapes)]};
      TSpillIndex::TEntry entry;
      entry.Lower = lower;
      entry.Upper = upper;
      entry.Owner = page.Owner;
      entry.Slot = page.Slot;
      index.Add(entry, page.Ranges);
      model[{lower, upper}] = page;
    } else if (found != model.end() && rng() % 2 == 0) {
      index.Remove(index.Find(lower, upper));
      model.erase(found);
    }
    check(lower, upper);
    ASSERT_EQ(index.Count(), model.size());
  }
  for (const auto& [key, page] : model) check(key.first, key.second);
  index.DropAddresses();
  EXPECT_EQ(index.Find(model.begin()->first.first, model.begin()->first.second), nullptr);
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> walked;
  index.ForEach([&](const TSpillIndex::TEntry& Entry) {
    EXPECT_EQ(index.Ranges(Entry), model.at({Entry.Lower, Entry.Upper}).Ranges);
    ++walked[{Entry.Lower, Entry.Upper}];
  });
  EXPECT_EQ(walked.size(), model.size());
  for (const auto& [key, times] : walked) EXPECT_EQ(times, 1u);
  index.Readdress();
  for (const auto& [key, page] : model) check(key.first, key.second);
  index.Clear();
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(index.Find(model.begin()->first.first, model.begin()->first.second), nullptr);
}

// A spill file in memory; with Faults, every Faults-th write or read of it
// fails.
struct FakeSpill {
  std::map<int64_t, std::vector<uint8_t>> Slots;
  std::vector<int64_t> Free;
  int64_t Next = 0;
  int32_t Faults = 0;
  int64_t Calls = 0;
  int64_t Failed = 0;
  int64_t Spilled = 0;
  void Fail() {
    if (Faults > 0 && ++Calls % Faults == 0) {
      ++Failed;
      throw std::runtime_error("spill file failed");
    }
  }
  void Attach(TCacheMgr& Cache, FakeDisk& Disk, int32_t PageSize) {
    TSpillIO io;
    io.Put = [this, PageSize](const uint8_t* Buffer, uint32_t, uint32_t, int64_t Slot) {
      Fail();
      if (Slot < 0) {
        ++Spilled;
        if (Free.empty()) {
          Slot = Next++;
        } else {
          Slot = Free.back();
          Free.pop_back();
        }
      }
      Slots[Slot].assign(Buffer, Buffer + PageSize);
      return Slot;
    };
    io.Get = [this, PageSize](uint8_t* Buffer, uint32_t, uint32_t, int64_t Slot) {
      Fail();
      std::memcpy(Buffer, Slots.at(Slot).data(), static_cast<size_t>(PageSize));
    };
    io.Free = [this](int64_t Slot) { Free.push_back(Slot); };
    io.Write = [this, &Disk](int64_t Slot, uint32_t Offset, uint32_t Lower, int32_t Count) {
      const uint32_t base = Lower - Offset;
      std::memcpy(Disk.Page(base).data() + Offset, Slots.at(Slot).data() + Offset,
                  static_cast<size_t>(Count));
    };
    Cache.SetSpillIO(std::move(io));
  }
};

// Two caches of four pages each that share their sizes, over one disk
// whose page p holds p + 1 in every byte until written; cache A may spill.
class SharedSizesTest : public ::testing::Test {
 protected:
  SharedSizesTest() {
    disk.Attach(a);
    disk.Attach(b);
    for (uint32_t p = 0; p < 64; ++p)
      disk.Page(p * kPage).assign(kPage, static_cast<uint8_t>(p + 1));
    a.Open(4, kPage);
    b.Open(4, kPage);
    TCacheMgr::ShareSizes(a, b);
  }
  // Reads page P through Cache and checks what it holds.
  static void Read(TCacheMgr& Cache, uint32_t P, uint8_t Expected) {
    uint8_t buf[kPage];
    Cache.ReadCache(buf, 1, 0, P * kPage, kPage, 1);
    ASSERT_EQ(buf[0], Expected) << P;
    ASSERT_EQ(buf[kPage - 1], Expected) << P;
  }
  static void Write(TCacheMgr& Cache, uint32_t P, uint8_t Fill) {
    const std::vector<uint8_t> buf(kPage, Fill);
    Cache.WriteCache(buf.data(), 1, 0, P * kPage, kPage, 1);
  }
  static bool Cached(const TCacheMgr& Cache, uint32_t P) {
    return Cache.FindPage(P * kPage, 0) >= 0;
  }
  int32_t Slots() const { return a.Count() + b.Count(); }

  FakeDisk disk{kPage};
  TCacheMgr a;
  TCacheMgr b;
};

// A cache reads into the slots the other leaves empty, evicts by least
// recent use once both hold their sizes together, and gives slots back to
// the other as it needs its own size: clean pages dropped from its end.
TEST_F(SharedSizesTest, ACacheUsesWhatTheOtherLeavesAndGivesItBack) {
  for (uint32_t p = 0; p < 8; ++p) Read(a, p, static_cast<uint8_t>(p + 1));
  EXPECT_EQ(a.Count(), 8);
  EXPECT_EQ(b.Count(), 0);
  Read(a, 0, 1);  // page 1 is the least recent now
  Read(a, 8, 9);
  EXPECT_EQ(a.Count(), 8);
  EXPECT_FALSE(Cached(a, 1));
  EXPECT_TRUE(Cached(a, 0));
  // Below its own size, B takes slots back: A's last two slots hold pages
  // 6 and 7.
  Read(b, 20, 21);
  Read(b, 21, 22);
  EXPECT_EQ(a.Count(), 6);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_FALSE(Cached(a, 6));
  EXPECT_FALSE(Cached(a, 7));
  EXPECT_TRUE(Cached(a, 5));
  // At its own size B evicts its own pages: A keeps the rest.
  for (uint32_t p = 22; p < 30; ++p) Read(b, p, static_cast<uint8_t>(p + 1));
  EXPECT_EQ(b.Count(), 4);
  EXPECT_EQ(a.Count(), 4);
  EXPECT_EQ(Slots(), 8);
  // A transaction's end trims neither below what the other leaves.
  a.StartTransaction();
  a.Commit();
  EXPECT_EQ(a.Count(), 4);
  // The pages read through either cache are still the disk's.
  for (uint32_t p = 0; p < 16; ++p) Read(a, p, static_cast<uint8_t>(p + 1));
  for (uint32_t p = 26; p < 30; ++p) Read(b, p, static_cast<uint8_t>(p + 1));
  EXPECT_EQ(Slots(), 8);
}

// Inside a transaction a changed page is never dropped to make room: a
// cache that gives back its slot spills the page there, and without a spill
// file keeps it, the other cache growing past the shared sizes instead.
// Either way every change reaches the disk at commit, or none at rollback.
TEST_F(SharedSizesTest, ChangedPagesSpillWhenGivenBackAndAreNeverDropped) {
  for (const bool spill : {true, false}) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(spill ? "spill " : "no spill ") + (commit ? "commit" : "rollback"));
      FakeSpill file;
      if (spill) {
        file.Attach(a, disk, kPage);
      } else {
        a.SetSpillIO({});
      }
      const uint8_t fill = commit ? 0xC0 : 0xD0;
      // Read before, the pages fill what B leaves; changed, they stay.
      for (uint32_t p = 0; p < 8; ++p) Read(a, p, static_cast<uint8_t>(p + 1));
      a.StartTransaction();
      b.StartTransaction();
      for (uint32_t p = 0; p < 8; ++p) Write(a, p, static_cast<uint8_t>(fill + p));
      EXPECT_EQ(a.Count(), 8);
      EXPECT_EQ(a.SpilledCount(), 0);
      Read(b, 40, 41);
      Read(b, 41, 42);
      if (spill) {
        EXPECT_EQ(a.Count(), 6);
        EXPECT_EQ(a.SpilledCount(), 2);
        EXPECT_EQ(Slots(), 8);
      } else {
        EXPECT_EQ(a.Count(), 8);
        EXPECT_EQ(b.Count(), 2);
      }
      EXPECT_EQ(a.DirtyPageCount(), 8u);
      // Read back, a spilled page comes in again, another going out.
      for (uint32_t p = 0; p < 8; ++p) Read(a, p, static_cast<uint8_t>(fill + p));
      EXPECT_EQ(disk.Count('W'), 0);
      if (commit) {
        a.Commit();
      } else {
        a.Rollback();
      }
      b.Commit();
      for (uint32_t p = 0; p < 8; ++p)
        EXPECT_EQ(disk.Page(p * kPage)[0], commit ? fill + p : p + 1) << p;
      // Without a spill file A holds what B leaves it after the end.
      EXPECT_LE(a.Count(), 8 - b.Count());
      b.ClearCache();
      a.ClearCache();
      // The disk's pages back as they were for the next round.
      for (uint32_t p = 0; p < 8; ++p)
        disk.Page(p * kPage).assign(kPage, static_cast<uint8_t>(p + 1));
      disk.Calls.clear();
    }
  }
}

// Changed pages keep to a cache's own size: beyond it they spill, though
// the other cache leaves its slots unused.
TEST_F(SharedSizesTest, ChangedPagesTakeNoMoreThanTheCachesOwnSize) {
  FakeSpill file;
  file.Attach(a, disk, kPage);
  a.StartTransaction();
  for (uint32_t p = 0; p < 10; ++p) Write(a, p, static_cast<uint8_t>(0xE0 + p));
  EXPECT_EQ(a.Count(), 4);
  EXPECT_EQ(a.SpilledCount(), 6);
  a.Commit();
  for (uint32_t p = 0; p < 10; ++p) EXPECT_EQ(disk.Page(p * kPage)[0], 0xE0 + p) << p;
  // Read afterwards, pages fill what B leaves again.
  for (uint32_t p = 20; p < 28; ++p) Read(a, p, static_cast<uint8_t>(p + 1));
  EXPECT_EQ(a.Count(), 8);
}

// The pair's link goes with either cache: the other works on alone at its
// own size.
TEST_F(SharedSizesTest, EitherCacheMayGoFirst) {
  {
    TCacheMgr c;
    disk.Attach(c);
    c.Open(2, kPage);
    TCacheMgr::ShareSizes(b, c);
    for (uint32_t p = 0; p < 6; ++p) Read(b, p, static_cast<uint8_t>(p + 1));
    EXPECT_EQ(b.Count(), 6);
  }
  for (uint32_t p = 6; p < 12; ++p) Read(b, p, static_cast<uint8_t>(p + 1));
  EXPECT_EQ(b.Count(), 6);
  b.ResetPageCount(4);
  EXPECT_EQ(b.Count(), 4);
  Read(b, 30, 31);
  EXPECT_EQ(b.Count(), 4);
}

// Random reads and writes of random ranges, in and out of transactions,
// against a model of what the disk and a reader must see: with a cache of
// three pages that keeps changed pages, and with one that spills them to a
// spill file, which also fails now and then (the failed access raises, and
// nothing is lost).
class CacheMgrAgreement : public ::testing::TestWithParam<int32_t> {};

TEST_P(CacheMgrAgreement, RandomAccessesAgreeWithAModel) {
  constexpr int32_t kPages = 12;
  const uint32_t seed = 20240611;
  const int32_t spillFaults = GetParam();
  std::mt19937 rng(seed);
  FakeDisk disk(kPage);
  FakeSpill spill;
  spill.Faults = spillFaults;
  TCacheMgr cache;
  disk.Attach(cache);
  disk.AttachRuns(cache);
  if (spillFaults >= 0) spill.Attach(cache, disk, kPage);
  cache.Open(3, kPage);
  std::vector<uint8_t> committed(kPages * kPage, 0);
  std::vector<uint8_t> visible = committed;
  bool inTransaction = false;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    const int op = static_cast<int>(rng() % 10);
    if (op == 0) {
      if (!inTransaction) {
        cache.StartTransaction();
        inTransaction = true;
      } else if (rng() % 2 == 0) {
        cache.Commit();
        committed = visible;
        inTransaction = false;
      } else {
        cache.Rollback();
        visible = committed;
        inTransaction = false;
      }
      continue;
    }
    const uint32_t pos = rng() % (kPages * kPage - 1);
    const int32_t count =
        static_cast<int32_t>(1 + rng() % std::min<uint32_t>(3 * kPage, kPages * kPage - pos));
    std::vector<uint8_t> buf(static_cast<size_t>(count));
    if (op >= 6)
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    // A write that fails half-way has changed the pages before the failure:
    // it is made again until it goes through, as a caller that keeps its
    // transaction would.
    for (;;) {
      try {
        if (op < 6) {
          cache.ReadCache(buf.data(), 1, 0, pos, count, 1);
          ASSERT_EQ(0, std::memcmp(buf.data(), visible.data() + pos, buf.size()));
        } else {
          cache.WriteCache(buf.data(), 1, 0, pos, count, 1);
          std::memcpy(visible.data() + pos, buf.data(), buf.size());
          if (!inTransaction) committed = visible;
        }
        break;
      } catch (const std::runtime_error&) {
        ASSERT_GT(spillFaults, 0);
      }
    }
    // The disk holds exactly what was committed; the cache holds at most
    // its size when it spills.
    for (const auto& [lower, page] : disk.Pages)
      ASSERT_EQ(0, std::memcmp(page.data(), committed.data() + lower, kPage)) << lower;
    if (spillFaults >= 0) {
      ASSERT_EQ(cache.Count(), 3);
    }
  }
  if (spillFaults >= 0) {
    EXPECT_GT(spill.Spilled, 100);
  }
  if (spillFaults > 0) {
    EXPECT_GT(spill.Failed, 10);
  }
}

// -1: no spill file; 0: one that never fails; 7: every seventh access fails.
INSTANTIATE_TEST_SUITE_P(CacheMgrModel, CacheMgrAgreement, ::testing::Values(-1, 0, 7),
                         [](const ::testing::TestParamInfo<int32_t>& Info) {
                           return Info.param < 0    ? std::string("NoSpill")
                                  : Info.param == 0 ? std::string("Spill")
                                                    : std::string("FailingSpill");
                         });

// Which slot a page goes to and which page is dropped, against a model that
// scans every slot: the lowest empty slot first, else the least recently
// used clean page (inside a transaction too), else a new slot. Pages
// of several owners, some of them dropped by owner.
TEST(CacheMgrModel, RandomAccessesChooseTheSlotsAModelChooses) {
  struct Slot {
    TCachePageState State = cpEmpty;
    uint32_t Lower = 0;
    uint32_t Used = 0;
    uint32_t Owner = 0;
  };
  constexpr uint32_t kPages = 40;
  const uint32_t seed = 20261210;
  std::mt19937 rng(seed);
  FakeDisk disk(kPage);
  TCacheMgr cache;
  disk.Attach(cache);
  cache.Open(8, kPage);
  std::vector<Slot> model(8);
  uint32_t clock = 0;
  bool inTransaction = false;
  const auto find = [&](uint32_t Lower) -> int32_t {
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].State != cpEmpty && model[i].Lower == Lower) return static_cast<int32_t>(i);
    return -1;
  };
  const auto victim = [&]() -> size_t {
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].State == cpEmpty) return i;
    int32_t oldest = -1;
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].State == cpClean &&
          (oldest < 0 || model[i].Used < model[static_cast<size_t>(oldest)].Used))
        oldest = static_cast<int32_t>(i);
    if (oldest >= 0) return static_cast<size_t>(oldest);
    model.emplace_back();
    return model.size() - 1;
  };
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    const int op = static_cast<int>(rng() % 20);
    const uint32_t lower = (rng() % kPages) * kPage;
    if (op == 0) {
      if (!inTransaction) {
        cache.StartTransaction();
      } else if (rng() % 2 == 0) {
        cache.Commit();
        for (Slot& s : model)
          if (s.State == cpDirty) s.State = cpClean;
      } else {
        cache.Rollback();
        for (Slot& s : model)
          if (s.State == cpDirty) s = Slot{};
      }
      // The end of a transaction takes the cache back to its size, from
      // the end.
      if (inTransaction && model.size() > 8) model.resize(8);
      inTransaction = !inTransaction;
      continue;
    }
    const uint32_t owner = 1 + rng() % 3;
    if (op == 1) {
      cache.RemovePage(lower, 0);
      if (const int32_t i = find(lower); i >= 0) model[static_cast<size_t>(i)] = Slot{};
    } else if (op == 2) {
      cache.ClearOwnedPages(owner);
      for (Slot& s : model)
        if (s.State == cpClean && s.Owner == owner) s = Slot{};
    } else {
      const bool write = op < 9;
      std::vector<uint8_t> buf(kPage, static_cast<uint8_t>(step));
      if (write)
        cache.WriteCache(buf.data(), owner, 0, lower, kPage, 1);
      else
        cache.ReadCache(buf.data(), owner, 0, lower, kPage, 1);
      int32_t i = find(lower);
      if (i < 0) {
        i = static_cast<int32_t>(victim());
        model[static_cast<size_t>(i)] = Slot{cpClean, lower, 0, owner};
      }
      Slot& s = model[static_cast<size_t>(i)];
      // A read of another owner's changed page leaves it to that owner; a
      // whole page written, or a clean page read, is the reader's.
      if (write || s.State == cpClean) s.Owner = owner;
      if (write) s.State = inTransaction ? cpDirty : cpClean;
      s.Used = clock++;
    }
    ASSERT_EQ(cache.Count(), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      const TCachePage* page = cache.Pages(static_cast<int32_t>(i));
      ASSERT_EQ(page->State(), model[i].State) << "slot " << i;
      if (model[i].State == cpEmpty) continue;
      ASSERT_EQ(page->LowerAddress(), model[i].Lower) << "slot " << i;
      ASSERT_EQ(page->LRUFlag(), model[i].Used) << "slot " << i;
      ASSERT_EQ(page->PageOwner(), model[i].Owner) << "slot " << i;
      ASSERT_EQ(cache.FindPage(model[i].Lower, 0), static_cast<int32_t>(i));
    }
  }
}

// ---------------------------------------------------------------- block buffer

struct BlockDisk {
  std::map<uint32_t, std::vector<uint8_t>> Written;
  int Reads = 0;
  void Attach(TCacheBlockMgr& Blocks) {
    Blocks.SetReadIO([this](uint8_t* Buf, uint32_t, uint32_t Size, uint32_t, uint32_t, uint32_t) {
      ++Reads;
      std::memset(Buf, 0xEE, Size);
    });
    Blocks.SetWriteIO([this](uint8_t* Buf, uint32_t, uint32_t Size, uint32_t, uint32_t Low,
                             uint32_t) { Written[Low].assign(Buf, Buf + Size); });
  }
};

TEST(CacheBlockMgr, BuffersBlocksUntilCommit) {
  BlockDisk disk;
  TCacheBlockMgr blocks;
  ExpectError(0x2751, "ReadIO", [&] { blocks.Open(); });
  disk.Attach(blocks);
  blocks.Open();
  const std::vector<uint8_t> data(100, 0x42);
  blocks.WriteBlock(data.data(), 3, 100, 0, 1000, 1);  // outside a transaction: at once
  EXPECT_EQ(disk.Written.count(1000), 1u);
  disk.Written.clear();

  blocks.StartTransaction();
  blocks.WriteBlock(data.data(), 3, 100, 0, 2000, 1);
  EXPECT_TRUE(disk.Written.empty());
  std::vector<uint8_t> back(100);
  blocks.ReadBlock(back.data(), 3, 100, 0, 2000, 1);
  EXPECT_EQ(back, data);
  EXPECT_EQ(disk.Reads, 0);
  ExpectError(0x2185, "CacheBlock invalid",
              [&] { blocks.WriteBlock(data.data(), 3, 50, 0, 2000, 1); });
  ExpectError(0x2183, "", [&] { blocks.WriteBlock(data.data(), 3, 100, 0, 2050, 1); });
  ExpectError(0x2183, "", [&] { blocks.WriteBlock(data.data(), 3, 100, 0, 1950, 1); });
  blocks.Commit();
  EXPECT_EQ(disk.Written.at(2000), data);
  EXPECT_EQ(blocks.Count(), 0);

  blocks.StartTransaction();
  blocks.WriteBlock(data.data(), 3, 100, 0, 3000, 1);
  blocks.Rollback();
  EXPECT_EQ(disk.Written.count(3000), 0u);
  ExpectError(0x2811, "", [&] { blocks.Commit(); });
  ExpectError(0x2811, "", [&] { blocks.Rollback(); });
}

}  // namespace
}  // namespace zel
