/*
 * Tests for the zel index manager. It creates one B-tree per index definition, keeps each tree's
 * root and depth in that index's slot of the table header, and finds, adds, drops and empties
 * indexes by name. A Table helper builds the field layout, the index definitions and raw record
 * buffers. Managed runs a manager over a memory store, while FileIndexes puts one over a real
 * database file so the integrity checker can walk the trees after the file is closed. Later tests
 * cover TIndexBuild, which loads indexes from sorted keys, and the in-memory temporary sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/StorageTestSupport.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataUnit.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelIndexUnit.h"
#include "platform/rtl/Lists.h"
#include "support/IntegrityCheckIndex.h"
#include "support/TestDir.h"

namespace zel {
namespace {

constexpr uint32_t kPage = 4096;
// Table ID given to the disk store; the checker below receives it shifted left four bits with
// iuIndexPages in the low bits.
constexpr uint16_t kTable = 9;

using storagetest::ExpectError;

// A table of three fields (A integer, B string, C integer) with record
// helpers, its index definitions and key fields.
struct Table {
  // A size of zero leaves a field at its type's default, so only B gets an explicit size of 21.
  // Each field's index is its position, read as Count() - 1 right after Add().
  Table() {
    const struct {
      const char* Name;
      plat::TFieldType Type;
      int32_t Size;
    } columns[] = {{"A", plat::ftInteger, 0}, {"B", plat::ftString, 21}, {"C", plat::ftInteger, 0}};
    for (const auto& desc : columns) {
      TInternalFieldItem* f = fields.Add();
      f->SetFieldName(desc.Name);
      f->SetDataType(desc.Type);
      if (desc.Size > 0) f->SetFieldSize(desc.Size);
      f->SetFieldIndex(fields.Count() - 1);
    }
    // Offsets are laid out once all three fields exist, so Record() can read null flag, size
    // marker and data offsets from them.
    fields.SetDefaultOffsets();
    header = static_cast<TTableHeader*>(headers.Add());
    header->SetHeaderSize(256);
    // Six slots leave room beyond the three indexes most tests create; the tests below use slots
    // up to 5.
    header->SetIndexCount(6);
  }

  // An index over the named fields in slot Slot.
  TInternalIndexDef* AddDef(const std::string& Name, std::vector<std::string> Fields, int32_t Slot,
                            bool CaseInsensitive = false, bool Descending = false,
                            bool HiddenRecNo = false) {
    TInternalIndexDef* def = defs.Add();
    def->SetIndexName(Name);
    def->SetIndexSequence(Slot);
    // Each key field goes both into the table-wide list handed to the manager and into own, which
    // holds only this index's fields so CalculateIndexDefSizes sizes this definition alone.
    TKeyFields own;
    for (const std::string& field : Fields) {
      const TInternalFieldItem* f = fields.FindField(field);
      for (TKeyFields* target : {&keys, &own}) {
        TKeyFieldItem* k = storagetest::AddKeyField(*target, *f);
        k->SetIndexName(Name);
        // The case-insensitive flag is set only on string fields; integer fields in such an index
        // keep it cleared.
        k->SetCaseInsensitive(CaseInsensitive && f->DataType() == plat::ftString);
        k->SetDescending(Descending);
      }
    }
    // A non-unique index: the record number tells equal values apart.
    if (HiddenRecNo) {
      // The hidden record number comes after the named fields, in both lists like them.
      for (TKeyFields* target : {&keys, &own})
        storagetest::AddHiddenRecNo(*target)->SetIndexName(Name);
    }
    CalculateIndexDefSizes(*def, own);
    return def;
  }

  // Builds a zeroed record of the layout's size. Byte rpInUse marks it in use, and a null flag of
  // 1 marks a field as holding a value. Integers are copied as four raw bytes; B's bytes follow a
  // two-byte length written to its size marker, and the rest of B's space stays zero.
  std::vector<uint8_t> Record(int32_t A, const std::string& B, int32_t C) const {
    std::vector<uint8_t> rec(static_cast<size_t>(fields.RecordSize()), 0);
    rec[rpInUse] = 1;
    const auto* fa = fields.GetIndex(0);
    const auto* fb = fields.GetIndex(1);
    const auto* fc = fields.GetIndex(2);
    rec[static_cast<size_t>(fa->NullFlagOffset())] = 1;
    std::memcpy(rec.data() + fa->DataOffset(), &A, 4);
    rec[static_cast<size_t>(fb->NullFlagOffset())] = 1;
    const uint16_t len = static_cast<uint16_t>(B.size());
    std::memcpy(rec.data() + fb->SizeMarkerOffset(), &len, 2);
    std::memcpy(rec.data() + fb->DataOffset(), B.data(), B.size());
    rec[static_cast<size_t>(fc->NullFlagOffset())] = 1;
    std::memcpy(rec.data() + fc->DataOffset(), &C, 4);
    return rec;
  }

  TInternalFields fields;
  TInternalIndexDefs defs;
  TKeyFields keys;
  TTableHeaderMgr headers;
  // Points into headers, which owns it.
  TTableHeader* header;
};

// A manager over a memory store, with the table's indexes created.
struct Managed : ::testing::Test {
  // The store's block size and usage are set before Open(). All three definitions exist before
  // Assign(), so CreateIndexes() makes a root in each of slots 0 to 2. ByB is case-insensitive and
  // keyed on B, then A.
  Managed() {
    store.SetBlockSize(kPage);
    store.SetUsage(iuIndexPages);
    store.Open();
    table.AddDef("ByA", {"A"}, 0);
    table.AddDef("ByB", {"B", "A"}, 1, true);
    table.AddDef("ByC", {"C"}, 2);
    mgr.SetIOInterface(&store);
    mgr.SetTableHeader(table.header);
    mgr.SetDBStringCompareFunction(DBANSICompareStrings);
    mgr.Assign(&table.defs);
    mgr.AssignKeyFields(table.keys);
    mgr.CreateIndexes();
  }

  // Inserts one record's key into every index under the same address. A failing ASSERT returns
  // only from this helper, not from the test.
  void Insert(int32_t A, const std::string& B, int32_t C, uint32_t Addr) {
    const std::vector<uint8_t> rec = table.Record(A, B, C);
    for (int32_t i = 0; i < mgr.Count(); ++i) {
      TIndexItem* item = mgr.Items(i);
      item->CreateKeyBuffer(rec.data());
      ASSERT_EQ(item->InsertKey(Addr), 0);
    }
  }

  TMemoryIOInterface store;
  Table table;
  TIndexManager mgr;
};

TEST_F(Managed, CreatesOneRootPerIndexInItsSlot) {
  // One block per index, since each tree starts as a single root page of depth 1.
  EXPECT_EQ(store.BlockCount(), 3);
  for (int32_t slot = 0; slot < 3; ++slot) {
    EXPECT_NE(table.header->GetIndexRoot(slot), 0u) << slot;
    EXPECT_EQ(table.header->GetIndexDepth(slot), 1) << slot;
  }
  mgr.Open();
  EXPECT_EQ(mgr.VisibleIndexCount(), 3);
  // Name lookup ignores case, so "byb" finds ByB.
  EXPECT_EQ(mgr.FindIndex("byb")->KeyFields().Count(), 2);
  // B's 21 data bytes, its 2-byte size marker and A's 4 bytes come on top of the 10 + 1 that keys
  // in these tests carry. The single-integer indexes in the file test come to 15 = 10 + 1 + 4 the
  // same way.
  EXPECT_EQ(mgr.FindIndex("ByB")->MaximumKeySize(), 10 + 1 + 2 + 21 + 4);
}

TEST_F(Managed, KeysAreSearchedThroughTheItems) {
  mgr.Open();
  // Record i has A = i, B = a letter cycling from a to z followed by x, C = 1000 - i and address i
  // + 1. 500 keys split ByA's root, giving depth 2.
  for (int32_t i = 0; i < 500; ++i)
    Insert(i, std::string(1, static_cast<char>('a' + i % 26)) + "x", 1000 - i,
           static_cast<uint32_t>(i + 1));
  // The header slots follow the trees as they grow.
  for (int32_t slot = 0; slot < 3; ++slot)
    EXPECT_EQ(table.header->GetIndexDepth(slot), mgr.Items(slot)->Depth()) << slot;
  EXPECT_EQ(mgr.FindIndex("ByA")->Depth(), 2u);

  mgr.SetCurrentIndexName("ByC");
  TIndexItem* byC = mgr.CurrentIndex();
  EXPECT_EQ(byC->GetRecordCount(), 500);
  // Only C goes into ByC's key. C = 990 comes from i = 10, so its address is 11. With C running
  // from 501 to 1000 in ascending order, it is record number 990 - 500 = 490.
  byC->CreateKeyBuffer(table.Record(0, "", 990).data());
  ASSERT_EQ(byC->FullIndexSearch(stEQ), 0);
  EXPECT_EQ(byC->GetRecordAddress(), 11u);
  EXPECT_EQ(byC->GetRecordNo(), 490);
  EXPECT_TRUE(byC->MoveBy(-3));
  EXPECT_EQ(byC->GetRecordNo(), 487);
  // Moving 100 on from 487 would pass record 500, so MoveBy fails.
  EXPECT_FALSE(byC->MoveBy(100));
  // Record number 1 holds the smallest C, 501, from i = 499, whose address is 500.
  EXPECT_EQ(byC->SetRecordNo(1), 500u);

  // A case-insensitive partial search on the string alone.
  TIndexItem* byB = mgr.FindIndex("ByB");
  byB->CreateKeyBuffer(table.Record(0, "CX", 0).data());
  // The search uses one key field, B. "CX" matches "cx" whatever the case, and ByB orders ties by
  // A, so the first match is i = 2 ('a' + 2 = 'c'), address 3.
  ASSERT_EQ(byB->PartialIndexSearch(stGE, TSearchModifier{1, true}), 0);
  EXPECT_EQ(byB->GetRecordAddress(), 3u);  // A = 2 is the first "cx"
  byB->CreateTempKeyBuffer(table.Record(2, "cX", 0).data());
  // A temporary key for "cX" with A = 2 compares equal to the entry the search left current, so
  // this compare ignores case too.
  EXPECT_EQ(byB->CompareKeyToCurrentKey(0, byB->GetTempKeyBuffer()), 0);

  // Deleting through an item.
  TIndexItem* byA = mgr.FindIndex("ByA");
  byA->CreateKeyBuffer(table.Record(7, "", 0).data());
  // DeleteKey removes the entry the search made current, so the search must succeed first.
  ASSERT_EQ(byA->FullIndexSearch(stEQ), 0);
  ASSERT_EQ(byA->DeleteKey(), 0);
  EXPECT_EQ(byA->GetRecordCount(), 499);
  EXPECT_NE(byA->FullIndexSearch(stEQ), 0);
}

TEST_F(Managed, AddingAnIndex) {
  mgr.Open();
  Insert(1, "x", 2, 77);
  // Refused definitions stay in table.defs and table.keys, but the manager adds none of them, as
  // Count() staying 3 shows.
  TInternalIndexDef* dup = table.AddDef("bya", {"C"}, 3);
  // "bya" clashes with ByA because names compare regardless of case.
  ExpectError(0x272B, "bya", [&] { mgr.AddIndex(*dup, table.keys); });
  TInternalIndexDef* taken = table.AddDef("Taken", {"C"}, 1);
  ExpectError(0x2185, "Index slot 1", [&] { mgr.AddIndex(*taken, table.keys); });
  EXPECT_EQ(mgr.Count(), 3);
  TInternalIndexDef* big = table.AddDef("Big", {"C"}, 4);
  // A maximum key size of 501 is refused, and the error names the index.
  big->SetMaximumKeySize(501);
  ExpectError(0x2582, "Big", [&] { mgr.AddIndex(*big, table.keys); });

  TInternalIndexDef* fresh = table.AddDef("ByCA", {"C", "A"}, 5);
  // AddIndex creates the new definition's tree in its own slot and leaves it open for use.
  mgr.AddIndex(*fresh, table.keys);
  TIndexItem* item = mgr.FindIndex("ByCA");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->KeyFields().Count(), 2);
  EXPECT_EQ(item->Depth(), 1u);
  EXPECT_EQ(table.header->GetIndexRoot(5), item->Root());
  EXPECT_EQ(mgr.VisibleIndexCount(), 4);
  // The new index is open and empty; the table's records are the caller's
  // to add.
  EXPECT_EQ(item->GetRecordCount(), 0);
  item->CreateKeyBuffer(table.Record(1, "x", 2).data());
  // 77 is the address this record already has in the other three indexes.
  EXPECT_EQ(item->InsertKey(77), 0);
  EXPECT_EQ(item->GetRecordCount(), 1);
}

TEST_F(Managed, DroppingAMiddleIndexClearsOnlyItsSlot) {
  mgr.Open();
  // 300 keys of "k" plus a number give ByB two levels, so dropping it frees more than one page.
  for (int32_t i = 0; i < 300; ++i)
    Insert(i, "k" + std::to_string(i), i, static_cast<uint32_t>(i + 1));
  const uint32_t rootA = table.header->GetIndexRoot(0);
  const uint32_t rootC = table.header->GetIndexRoot(2);
  const int32_t blocks = store.BlockCount();
  ASSERT_EQ(mgr.FindIndex("ByB")->Depth(), 2u);
  ExpectError(0x270D, "Nope", [&] { mgr.DropIndex("Nope"); });
  // The name matches regardless of case.
  mgr.DropIndex("byb");
  EXPECT_EQ(mgr.Count(), 2);
  EXPECT_EQ(mgr.VisibleIndexCount(), 2);
  EXPECT_EQ(mgr.FindIndex("ByB"), nullptr);
  // No stale root in the dropped slot; the others keep theirs.
  EXPECT_EQ(table.header->GetIndexRoot(1), 0u);
  EXPECT_EQ(table.header->GetIndexDepth(1), 0);
  EXPECT_EQ(table.header->GetIndexRoot(0), rootA);
  EXPECT_EQ(table.header->GetIndexRoot(2), rootC);
  // The dropped tree's pages leave the store, so it holds fewer blocks.
  EXPECT_LT(store.BlockCount(), blocks);
  // The remaining indexes still work.
  TIndexItem* byC = mgr.FindIndex("ByC");
  EXPECT_EQ(byC->GetRecordCount(), 300);
  byC->CreateKeyBuffer(table.Record(0, "", 299).data());
  EXPECT_EQ(byC->FullIndexSearch(stEQ), 0);
}

TEST_F(Managed, EmptyingAnIndexLeavesAnEmptyRoot) {
  mgr.Open();
  // All 300 records share B = "v". Only ByA is emptied.
  for (int32_t i = 0; i < 300; ++i) Insert(i, "v", i, static_cast<uint32_t>(i + 1));
  // Emptying an unknown name raises the same 0x270D code as dropping one.
  ExpectError(0x270D, "", [&] { mgr.EmptyIndex("Nope"); });
  mgr.EmptyIndex("ByA");
  TIndexItem* byA = mgr.FindIndex("ByA");
  // Emptying keeps a fresh root of depth 1 rather than no tree, and writes that root back to slot
  // 0.
  EXPECT_EQ(byA->Depth(), 1u);
  EXPECT_NE(byA->Root(), 0u);
  EXPECT_EQ(table.header->GetIndexRoot(0), byA->Root());
  EXPECT_EQ(byA->GetRecordCount(), 0);
  EXPECT_EQ(mgr.FindIndex("ByC")->GetRecordCount(), 300);
}

TEST_F(Managed, FindingAnIndexForFields) {
  // ByAC is defined after the fixture created its indexes. The manager is closed and given the
  // definitions and key fields again so it knows all four; it is not opened here.
  table.AddDef("ByAC", {"A", "C"}, 3);
  mgr.Close();
  mgr.SetIOInterface(&store);
  mgr.Assign(&table.defs);
  mgr.AssignKeyFields(table.keys);
  struct Case {
    std::vector<std::string> Fields;
    bool CaseSensitiveOnly;
    const char* Expected;
  };
  // Field names match regardless of case but in key order, and a list may name just the leading
  // fields of an index: B alone finds ByB on B then A, and A alone yields ByA, not ByAC. Asking
  // for case-sensitive indexes only rules out ByB. A list longer than any index, or fields no
  // index has in that order, finds nothing.
  const std::vector<Case> cases = {
      {{"A"}, false, "ByA"},        {{"a", "c"}, false, "ByAC"}, {{"C", "A"}, false, nullptr},
      {{"B"}, false, "ByB"},        {{"B"}, true, nullptr},      {{"B", "A", "C"}, false, nullptr},
      {{"A", "B"}, false, nullptr},
  };
  for (const Case& c : cases) {
    plat::TStringList names;
    for (const std::string& f : c.Fields) names.Add(f);
    TIndexItem* found = mgr.FindIndexForFields(names, c.CaseSensitiveOnly);
    if (c.Expected == nullptr) {
      EXPECT_EQ(found, nullptr) << names.Count();
    } else {
      ASSERT_NE(found, nullptr) << c.Expected;
      EXPECT_EQ(found->IndexName(), c.Expected);
    }
  }
  // The name is checked only when CurrentIndex() resolves it, which raises 0x270D.
  mgr.SetCurrentIndexName("Gone");
  ExpectError(0x270D, "Gone", [&] { mgr.CurrentIndex(); });
}

TEST(IndexManager, RefusesBadSettings) {
  Table table;
  table.AddDef("ByA", {"A"}, 0);
  TMemoryIOInterface store;
  store.SetBlockSize(kPage);
  TIndexManager mgr;
  // Only the header and definitions are set; each step below supplies one more setting.
  mgr.SetTableHeader(table.header);
  mgr.Assign(&table.defs);

  // Key fields for an index that is not there, or a string without size
  // marker, or an index left without key fields.
  TKeyFields stray;
  stray.Add()->SetIndexName("Other");
  // A key field naming an index absent from the definitions is refused with 0x270D, naming it.
  ExpectError(0x270D, "Other", [&] { mgr.AssignKeyFields(stray); });
  TKeyFields noMarker;
  TKeyFieldItem* k = noMarker.Add();
  k->SetIndexName("ByA");
  k->SetDataType(plat::ftString);
  // A string key field without a size marker and an empty key field list get the same error.
  ExpectError(0x2185, "KeyBuffers invalid", [&] { mgr.AssignKeyFields(noMarker); });
  TKeyFields none;
  ExpectError(0x2185, "KeyBuffers invalid", [&] { mgr.AssignKeyFields(none); });
  // After these refusals, the table's own key fields are still accepted.
  mgr.AssignKeyFields(table.keys);

  // Open checks the compare function, then the IO interface, then the header slots, so each error
  // shows only once the setting before it is supplied.
  ExpectError(0x2185, "No sort order function assigned", [&] { mgr.Open(); });
  mgr.SetDBStringCompareFunction(DBASCIICompareStrings);
  ExpectError(0x2185, "IO Interface is unassigned", [&] { mgr.Open(); });
  mgr.SetIOInterface(&store);
  // Slot 0 holds no root yet: the header, as if read from a file, is
  // damaged.
  ExpectError(0x2103, "holds no tree for index ByA", [&] { mgr.Open(); });
}

// A new database file with an index store and a manager of the table's
// indexes on it, created and open; closed in turn.
struct FileIndexes {
  // The creator lives in its own scope, so its TDiskMgr is gone before disk opens the same file.
  FileIndexes(const std::string& File, Table& T) {
    {
      TDiskMgr creator;
      creator.SetFileName(File);
      creator.SetPageSize(kPage);
      creator.CreateNewFile();
    }
    disk.SetFileName(File);
    disk.SetPageSize(kPage);
    disk.Open();
    // The index-page store of table kTable on the disk is configured fully before Open().
    store.SetDiskMgr(&disk);
    store.SetTableID(kTable);
    store.SetUsage(iuIndexPages);
    store.SetBlockSize(kPage);
    store.SetAccessFlags(1);
    store.SetGlobalFirstEmptyOffset(ghIndexesFirstEmpty);
    store.Open();
    mgr.SetIOInterface(&store);
    mgr.SetTableHeader(T.header);
    mgr.SetDBStringCompareFunction(DBANSICompareStrings);
    mgr.Assign(&T.defs);
    mgr.AssignKeyFields(T.keys);
    // Indexes are created on the new file and opened before any insert.
    mgr.CreateIndexes();
    mgr.Open();
  }
  // Closes in reverse order of opening: manager, store, then disk.
  ~FileIndexes() {
    mgr.Close();
    store.Close();
    disk.Close();
  }

  TDiskMgr disk;
  TDiskIOInterface store;
  TIndexManager mgr;
};

TEST(IndexManager, IndexesInADatabaseFile) {
  testsupport::TempDir dir;
  const std::string file = dir.File("mgr.zel");
  Table table;
  table.AddDef("ByA", {"A"}, 0);
  table.AddDef("ByB", {"B", "A"}, 1);
  table.AddDef("ByC", {"C"}, 2);
  std::vector<std::pair<uint32_t, uint32_t>> slots;
  {
    FileIndexes f(file, table);
    TIndexManager& mgr = f.mgr;
    for (int32_t i = 0; i < 2000; ++i) {
      // 7 and 2000 share no factor, so i * 7 % 2000 takes each value from 0 to 1999 once and A
      // stays unique; C = -i.
      const std::vector<uint8_t> rec = table.Record(i * 7 % 2000, "s" + std::to_string(i), -i);
      for (int32_t k = 0; k < mgr.Count(); ++k) {
        mgr.Items(k)->CreateKeyBuffer(rec.data());
        ASSERT_EQ(mgr.Items(k)->InsertKey(static_cast<uint32_t>(i + 1)), 0);
      }
    }
    // ByB is dropped with its 2000 keys still in it. Roots and depths are copied out so the
    // checker can find the trees after the file is closed.
    mgr.DropIndex("ByB");
    for (int32_t slot = 0; slot < 3; ++slot)
      slots.emplace_back(table.header->GetIndexRoot(slot), table.header->GetIndexDepth(slot));
  }
  // The dropped slot holds neither a root nor a depth.
  EXPECT_EQ(slots[1], std::make_pair(0u, 0u));
  EXPECT_TRUE(testsupport::IndexesAreIntact(file, [&](testsupport::IndexCheck& check) {
    for (int32_t slot : {0, 2}) {
      testsupport::IndexTreeDesc desc;
      desc.Name = "slot " + std::to_string(slot);
      desc.Root = slots[static_cast<size_t>(slot)].first;
      desc.Depth = slots[static_cast<size_t>(slot)].second;
      // ByA and ByC keys are a single integer: 10 + 1 + 4 = 15 bytes each.
      desc.FixedKeySize = 15;
      EXPECT_EQ(check.CheckTree(desc, (kTable << 4) | iuIndexPages).Records, 2000u);
    }
    // The dropped index's pages went back to the page map.
    check.CheckNoStrayPages((kTable << 4) | iuIndexPages);
  }));
}

// Indexes built from the leaves up (all of them, or only the later ones
// beside trees kept as they are) hold what inserts one by one put in
// them, the checker passes them, and single inserts and deletes keep
// working on them; with two records sharing a unique key nothing is loaded.
TEST(IndexManager, ABuildFromSortedKeysHoldsWhatInsertsWould) {
  Table table;
  table.AddDef("ByA", {"A"}, 0);
  // ByBDown is B, case-insensitive and descending; ByCB is C then a case-insensitive B; ByCDown is
  // C descending. All three carry the hidden record number, so only ByA is unique.
  table.AddDef("ByBDown", {"B"}, 1, true, true, true);
  table.AddDef("ByCB", {"C", "B"}, 2, true, false, true);
  table.AddDef("ByCDown", {"C"}, 3, false, true, true);
  // Two integer fields lead the sort: ties of C go to A (negative ones too),
  // and where C is Null, A comes first in the key.
  table.AddDef("ByCADown", {"C", "A"}, 4, false, true, true);
  // A fixed seed gives the same records, and so the same expected trees, on every run.
  std::mt19937 rng(48);
  const auto text = [&rng] {
    std::string s;
    // Strings are 0 to 19 characters drawn from a, B, c and D, within B's size of 21, so
    // case-insensitive keys meet many ties.
    for (uint32_t n = rng() % 20; n > 0; --n) s += "aBcD"[rng() % 4];
    return s;
  };
  // Unique A in random order; B and C repeat, C is Null in about a tenth.
  std::vector<int32_t> as(6000);
  // A runs over the multiples of 3 from -9000 to 8997.
  for (size_t i = 0; i < as.size(); ++i) as[i] = static_cast<int32_t>(i) * 3 - 9000;
  std::shuffle(as.begin(), as.end(), rng);
  std::vector<std::vector<uint8_t>> recs;
  for (size_t i = 0; i < as.size(); ++i) {
    recs.push_back(table.Record(as[i], text(), static_cast<int32_t>(rng() % 50) - 25));
    // A null flag of 0 makes C Null.
    if (rng() % 10 == 0) recs.back()[table.fields.GetIndex(2)->NullFlagOffset()] = 0;
    const int32_t recNo = static_cast<int32_t>(i) + 1;
    // Each record carries its logical record number, i + 1, at rpLogicalRecordNo.
    std::memcpy(recs.back().data() + rpLogicalRecordNo, &recNo, 4);
  }
  // Record I's address is I * 8 + 64 (64, 72, 80, ...), distinct for every I.
  const auto address = [](size_t I) { return static_cast<uint32_t>(I) * 8 + 64; };

  testsupport::TempDir dir;
  const std::string file = dir.File("build.zel");
  // Per index and way of filling it: its entries in order.
  std::vector<std::vector<std::vector<uint8_t>>> entries[2];
  std::vector<std::pair<uint32_t, uint32_t>> slots;
  {
    FileIndexes f(file, table);
    TDiskMgr& disk = f.disk;
    TIndexManager& mgr = f.mgr;
    // Copies every index's keys in tree order; each key's total length is read from its first two
    // bytes.
    const auto walk = [&](std::vector<std::vector<std::vector<uint8_t>>>& Out) {
      Out.clear();
      for (int32_t k = 0; k < mgr.Count(); ++k) {
        TBTree& tree = mgr.Items(k)->BTree();
        Out.emplace_back();
        for (bool more = tree.SetCursorToEnd(true); more; more = tree.NextRecord()) {
          const uint8_t* key = tree.GetCurrentKeyBuf();
          Out.back().emplace_back(key, key + ix::LoadU16(key));
        }
      }
    };
    // Inserts, builds, deletes and new inserts all run in one transaction, committed before the
    // counts are checked.
    disk.DiskStartTransaction(false);
    for (size_t i = 0; i < recs.size(); ++i) {
      for (int32_t k = 0; k < mgr.Count(); ++k) {
        mgr.Items(k)->CreateKeyBuffer(recs[i].data());
        ASSERT_EQ(mgr.Items(k)->InsertKey(address(i)), 0);
      }
    }
    walk(entries[0]);
    // The indexes from the third on built again, the first two kept.
    {
      // Indexes 2 to 4 are emptied, and TIndexBuild given 2 rebuilds only them from every record.
      // ByA and ByBDown stay as inserted, and the walk must match the inserts key for key.
      for (int32_t k = 2; k < mgr.Count(); ++k) mgr.Items(k)->EmptyIndex();
      TIndexBuild added(mgr, 2);
      for (size_t i = 0; i < recs.size(); ++i) added.Add(recs[i].data(), address(i));
      ASSERT_TRUE(added.Load());
      walk(entries[1]);
      EXPECT_EQ(entries[1], entries[0]);
    }
    for (int32_t k = 0; k < mgr.Count(); ++k) mgr.Items(k)->EmptyIndex();

    // A repeated A: nothing is loaded.
    {
      // recs[0] is added twice under different addresses, giving unique ByA a duplicate. Load()
      // fails and leaves all five indexes empty, not only ByA.
      TIndexBuild clash(mgr);
      clash.Add(recs[0].data(), address(0));
      clash.Add(recs[1].data(), address(1));
      clash.Add(recs[0].data(), address(2));
      EXPECT_FALSE(clash.Load());
      for (int32_t k = 0; k < mgr.Count(); ++k) EXPECT_EQ(mgr.Items(k)->GetRecordCount(), 0) << k;
    }
    TIndexBuild build(mgr);
    for (size_t i = 0; i < recs.size(); ++i) build.Add(recs[i].data(), address(i));
    ASSERT_TRUE(build.Load());
    walk(entries[1]);
    EXPECT_EQ(entries[1], entries[0]);

    // Single changes on the built trees: every other record out, a few new.
    for (size_t i = 0; i < recs.size(); i += 2) {
      for (int32_t k = 0; k < mgr.Count(); ++k) {
        TIndexItem* item = mgr.Items(k);
        item->CreateKeyBuffer(recs[i].data());
        item->BTree().SetKeyBufAddr(address(i));
        ASSERT_EQ(item->FullIndexSearch(stEQ), 0) << k << " " << i;
        ASSERT_EQ(item->DeleteKey(), 0);
      }
    }
    for (int32_t n = 0; n < 500; ++n) {
      // New A values are one above a multiple of 3, so none equals an existing A. Record numbers
      // and addresses start at 7000, past the 6000 loaded. That leaves 6000 - 3000 + 500 = 3500
      // entries per index.
      std::vector<uint8_t> rec = table.Record(n * 3 - 8999, text(), n % 7);
      const int32_t recNo = 7000 + n;
      std::memcpy(rec.data() + rpLogicalRecordNo, &recNo, 4);
      for (int32_t k = 0; k < mgr.Count(); ++k) {
        mgr.Items(k)->CreateKeyBuffer(rec.data());
        ASSERT_EQ(mgr.Items(k)->InsertKey(address(7000 + static_cast<size_t>(n))), 0);
      }
    }
    disk.DiskCommit();
    for (int32_t k = 0; k < mgr.Count(); ++k) EXPECT_EQ(mgr.Items(k)->GetRecordCount(), 3500) << k;
    for (int32_t slot = 0; slot < mgr.Count(); ++slot)
      slots.emplace_back(table.header->GetIndexRoot(slot), table.header->GetIndexDepth(slot));
  }
  EXPECT_TRUE(testsupport::IndexesAreIntact(file, [&](testsupport::IndexCheck& check) {
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      testsupport::IndexTreeDesc desc;
      desc.Name = "slot " + std::to_string(slot);
      desc.Root = slots[slot].first;
      desc.Depth = slots[slot].second;
      // After the file is reopened, each of the five trees must still hold 3500 entries.
      EXPECT_EQ(check.CheckTree(desc, (kTable << 4) | iuIndexPages).Records, 3500u);
    }
    check.CheckNoStrayPages((kTable << 4) | iuIndexPages);
  }));
}

TEST(TemporarySort, SortsAndFindsKeys) {
  Table table;
  TTemporarySortManager sorts;
  TTemporarySort* sort = sorts.Add();
  // Opening before a string compare function is set raises 0x2185.
  ExpectError(0x2185, "Sort function not assinged", [&] { sort->Open(4); });
  sort->SetDBStringCompare(DBANSICompareStrings);
  // Descending C, then ascending B.
  const TInternalFieldItem* fc = table.fields.FindField("C");
  const TInternalFieldItem* fb = table.fields.FindField("B");
  for (const TInternalFieldItem* f : {fc, fb}) {
    TKeyFieldItem* k = storagetest::AddKeyField(sort->KeyFields(), *f);
    k->SetDescending(f == fc);
  }
  sort->Open(2);
  // 10 + 1 as for index keys, 4 for C, then B's 2-byte size marker and 21 bytes.
  EXPECT_EQ(sort->KeySize(), 10 + 1 + 4 + 2 + 21);
  struct Row {
    int32_t C;
    const char* B;
    uint32_t Addr;
  };
  const std::vector<Row> rows = {
      {1, "b", 10}, {3, "a", 20}, {1, "a", 30}, {2, "z", 40}, {3, "c", 50}};
  // A is 0 in every record and plays no part in this key.
  for (const Row& r : rows) sort->AppendKey(r.Addr, table.Record(0, r.B, r.C).data());
  EXPECT_EQ(sort->Count(), 5);
  EXPECT_GE(sort->Capacity(), 5);
  EXPECT_FALSE(sort->Sorted());
  sort->Sort();
  std::vector<uint32_t> order;
  for (int32_t i = 0; i < sort->Count(); ++i) order.push_back(sort->KeyAddress(i));
  // C descending puts both 3s first, with B ascending ordering a (20) before c (50). Then comes 2
  // z (40), then 1 a (30) before 1 b (10).
  EXPECT_EQ(order, (std::vector<uint32_t>{20, 50, 40, 30, 10}));

  sort->ConstructKeyBufFromRecBuf(0, table.Record(0, "z", 2).data());
  // FindKey returns the address of an exact match, 40 for (2, z), and 0 when there is none.
  EXPECT_EQ(sort->FindKey(), 40u);
  sort->ConstructKeyBufFromRecBuf(0, table.Record(0, "b", 3).data());
  EXPECT_EQ(sort->FindKey(), 0u);
  // (3, b) is missing, so FindNearest gives the next key after it, (3, c) at address 50.
  EXPECT_EQ(sort->FindNearest(), 50u);
  sort->ConstructKeyBufFromRecBuf(0, table.Record(0, "c", 1).data());
  // (1, c) would sort after the last key, (1, b), so no key follows it and 0 comes back.
  EXPECT_EQ(sort->FindNearest(), 0u);
  sorts.Close();
  // Closing the manager empties each sort, leaving both count and capacity at zero.
  EXPECT_EQ(sort->Count(), 0);
  EXPECT_EQ(sort->Capacity(), 0);
}

}  // namespace
}  // namespace zel
