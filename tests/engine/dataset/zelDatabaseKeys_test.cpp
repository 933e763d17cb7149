// Key search, ranges and master/detail on tables, on the memory database
// and on a database file; a range that another process changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "DatabaseSuite.h"
#include "engine/dataset/zelDatabase.h"
#include "engine/storage/zelIndexUnit.h"
#include "platform/db/DataSource.h"
#include "platform/db/Fields.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using plat::Variant;
using storagetest::ExpectError;
using Values = std::vector<Variant>;

// Action raises the library's database error with a message holding Text.
template <typename F>
void ExpectDatabaseError(const std::string& Text, F&& Action) {
  // Only plat::EDatabaseError is caught; any other exception propagates and fails the test.
  try {
    Action();
    ADD_FAILURE() << "no error raised, expected " << Text;
  } catch (const plat::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(Text), std::string::npos) << e.what();
  }
}

class KeySuite : public datasettest::MemoryOrDiskDatabase {
 protected:
  // A new table of integer fields, with one index on IndexFields.
  TZelTable& MakeTable(const std::string& Name, const std::vector<std::string>& FieldNames,
                       const std::string& IndexFields, bool Unique) {
    // Every field is an integer; the index is named "ix" + Name, so ixTens or ixPairs, and the
    // table is returned open.
    TZelTable& t = NewTable(Name);
    for (const std::string& f : FieldNames) t.FieldDefs().Add(f, plat::ftInteger);
    plat::TIndexOptions options;
    if (Unique) options.Include(plat::ixUnique);
    t.IndexDefs().Add("ix" + Name, IndexFields, options);
    t.CreateTable();
    t.Open();
    return t;
  }

  // Keys 10, 20, 30 in K, each with V = K + 1.
  TZelTable& MakeTens() {
    TZelTable& t = MakeTable("Tens", {"K", "V"}, "K", true);
    // Added out of key order, so the index order differs from the order of entry.
    for (int32_t k : {30, 10, 20}) t.AppendRecord({Variant(k), Variant(k + 1)});
    return t;
  }

  // Every pair (A, B) with A and B from 1 to 3, on the index (A, B).
  TZelTable& MakePairs() {
    // Index fields are separated by ';'. Rows go in with A descending, so the 1.1..3.3 order comes
    // from the index.
    TZelTable& t = MakeTable("Pairs", {"A", "B"}, "A;B", true);
    for (int32_t a = 3; a >= 1; --a)
      for (int32_t b = 1; b <= 3; ++b) t.AppendRecord({Variant(a), Variant(b)});
    return t;
  }

  // The rows as "A.B" texts, forwards; backwards must give the same.
  static std::string Rows(TZelTable& T, const std::vector<std::string>& Fields) {
    auto row = [&] {
      std::string text;
      for (const std::string& f : Fields)
        text += (text.empty() ? "" : ".") + T.FieldByName(f)->AsString();
      return text;
    };
    std::string forwards, backwards;
    for (T.First(); !T.Eof(); T.Next()) forwards += (forwards.empty() ? "" : " ") + row();
    // Prepending rebuilds the backward walk in forward order; equal strings show that Prior
    // mirrors Next.
    for (T.Last(); !T.Bof(); T.Prior())
      backwards = row() + (backwards.empty() ? "" : " ") + backwards;
    EXPECT_EQ(forwards, backwards) << "backwards";
    return forwards;
  }
};

TEST_P(KeySuite, FindKeyAndFindNearestLandOnTheRightRecord) {
  TZelTable& t = MakeTens();
  struct Case {
    bool Nearest;
    int32_t Key;
    bool Found;
    int32_t Lands;  // K of the record after the search
  };
  // FindNearest goes to the first key at or above the value, and past every key stays on the last:
  // 25 gives 30, 5 gives 10, 99 gives 30.
  const std::vector<Case> cases = {
      {true, 25, true, 30},  {true, 99, true, 30},  {true, 5, true, 10},   {true, 20, true, 20},
      {false, 20, true, 20}, {false, 25, false, 0}, {false, 99, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.Nearest ? "FindNearest " : "FindKey ") + std::to_string(c.Key));
    // Each search starts on 20, the second record, so a failed one visibly leaves the cursor
    // there.
    t.First();
    t.Next();
    bool found = true;
    if (c.Nearest)
      t.FindNearest({Variant(c.Key)});
    else
      found = t.FindKey({Variant(c.Key)});
    EXPECT_EQ(found, c.Found);
    // A failed search leaves the position, and moving on starts from there.
    const int32_t expected = c.Found ? c.Lands : 20;
    EXPECT_EQ(t.FieldByName("K")->AsInteger(), expected);
    EXPECT_EQ(t.FieldByName("V")->AsInteger(), expected + 1);
    // Keys are 10, 20 and 30, so the record number is K / 10.
    EXPECT_EQ(t.RecNo(), expected / 10);
    t.Next();
    EXPECT_EQ(t.Eof(), expected == 30);
  }
}

TEST_P(KeySuite, TheKeyStateFillsTheSearchKeyThroughTheFields) {
  TZelTable& t = MakeTens();
  // In the key state field writes fill the search key, not the record.
  t.SetKey();
  EXPECT_EQ(t.State(), plat::dsSetKey);
  t.FieldByName("K")->SetAsInteger(20);
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 20) << "the field reads the key";
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(t.State(), plat::dsBrowse);
  EXPECT_EQ(t.FieldByName("V")->AsInteger(), 21);

  t.EditKey();
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 20) << "EditKey keeps the key";
  t.FieldByName("K")->SetAsInteger(21);
  // From 20, EditKey keeps the key, so only K changes to 21, whose nearest record is 30.
  t.GotoNearest();
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 30);

  t.SetKey();
  EXPECT_TRUE(t.FieldByName("K")->IsNull()) << "SetKey starts empty";
  t.FieldByName("K")->SetAsInteger(10);
  // CancelKey returns to browsing without searching, so the cursor stays on 30.
  t.CancelKey();
  EXPECT_EQ(t.State(), plat::dsBrowse);
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 30) << "a cancelled key moves nothing";

  // The key field count is set in the key state only, within the index.
  ExpectDatabaseError("not in edit or insert mode", [&] { t.SetKeyFieldCount(1); });
  t.SetKey();
  // ixTens has one field, so a count of 2 is out of range.
  ExpectError(0x2701, "index field count is out of range", [&] { t.SetKeyFieldCount(2); });
  t.SetKeyFieldCount(1);
  t.CancelKey();
  // An unknown index is refused and the current index stays.
  ExpectError(0x270D, "Index ixNone", [&] { t.SetIndexName("ixNone"); });
  EXPECT_EQ(t.IndexName(), "ixTens");
}

TEST_P(KeySuite, PartialKeysSearchTheLeadingFields) {
  TZelTable& t = MakePairs();
  // One value matches the leading field A; the first row with A = 2 is 2.1.
  EXPECT_TRUE(t.FindKey({Variant(2)}));
  EXPECT_EQ(t.FieldByName("A")->AsString() + "." + t.FieldByName("B")->AsString(), "2.1");
  EXPECT_TRUE(t.FindKey({Variant(3), Variant(2)}));
  // In index order (A, B) is record (A - 1) * 3 + B, so (3, 2) is 8.
  EXPECT_EQ(t.RecNo(), 8);
  EXPECT_FALSE(t.FindKey({Variant(2), Variant(7)}));
  EXPECT_EQ(t.RecNo(), 8);
  // No row (2, 7) exists; the next row in index order is 3.1.
  t.FindNearest({Variant(2), Variant(7)});
  EXPECT_EQ(t.FieldByName("A")->AsString() + "." + t.FieldByName("B")->AsString(), "3.1");

  // A key field count limits GotoKey to the leading fields.
  t.SetKey();
  // B is left Null in the key.
  t.FieldByName("A")->SetAsInteger(1);
  EXPECT_FALSE(t.GotoKey()) << "all fields: (1, null) is no record";
  t.EditKey();
  // ixPairs has two fields, so 3 is out of range.
  ExpectError(0x2701, "", [&] { t.SetKeyFieldCount(3); });
  t.SetKeyFieldCount(1);
  // With a count of 1 only A = 1 is compared, landing on 1.1, record 1.
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(t.RecNo(), 1);
}

TEST_P(KeySuite, RangesShowTheirRecordsWithCountsAndNumbers) {
  TZelTable& t = MakePairs();
  struct Case {
    Values Start, End;
    std::string Rows;
  };
  // An empty side leaves that end open, and a short key covers every B of its A. Start (1, 4) lies
  // after 1.3 and end (2, 0) before 2.1, so that range is empty, as is the reversed 30 to 10.
  const std::vector<Case> cases = {
      {{1}, {1}, "1.1 1.2 1.3"},
      {{1, 2}, {2, 1}, "1.2 1.3 2.1"},
      {{2}, {}, "2.1 2.2 2.3 3.1 3.2 3.3"},
      {{}, {1, 2}, "1.1 1.2"},
      {{}, {}, "1.1 1.2 1.3 2.1 2.2 2.3 3.1 3.2 3.3"},
      {{1, 4}, {2, 0}, ""},
      {{30}, {10}, ""},
      {{4}, {9}, ""},
  };
  for (const Case& c : cases) {
    t.SetRange(c.Start, c.End);
    const std::string rows = Rows(t, {"A", "B"});
    SCOPED_TRACE("range to " + rows);
    EXPECT_EQ(rows, c.Rows);
    const int32_t count =
        rows.empty() ? 0 : static_cast<int32_t>(std::count(rows.begin(), rows.end(), ' ') + 1);
    EXPECT_EQ(t.RecordCount(), count);
    EXPECT_EQ(t.IsEmpty(), count == 0);
    int32_t n = 0;
    for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.RecNo(), ++n);
    if (count == 0) continue;
    t.SetRecNo(count);
    EXPECT_EQ(t.RecNo(), count);
    t.SetRecNo(count + 1);
    EXPECT_EQ(t.RecNo(), count) << "a number past the range does not move";
    // Searches stay inside the range.
    t.First();
    EXPECT_EQ(t.FindKey({Variant(3), Variant(3)}), rows.find("3.3") != std::string::npos);
    t.FindNearest({Variant(9)});
    EXPECT_EQ(t.RecNo(), count) << "nearest past the range end lands on it";
    t.FindNearest({Variant(0)});
    EXPECT_EQ(t.RecNo(), 1) << "nearest before the range start lands on it";
  }
  // Without the range all nine rows show again.
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 9);
}

TEST_P(KeySuite, SeeksPastARangeEndLandOnItOrFail) {
  TZelTable& t = MakeTable("Nums", {"K"}, "K", true);
  for (int32_t k = 10; k <= 50; k += 10) t.AppendRecord({Variant(k)});
  // Keys 10..50 with the range 20..40.
  t.SetRange({Variant(20)}, {Variant(40)});
  struct Case {
    TIndexSearchType Type;
    int32_t Key;
    int32_t Lands;  // 0: the seek fails
  };
  // A seek whose answer lies outside the range fails: GE 45 would reach 50, and LE 15 would reach
  // 10; LE 45 and GE 15 land on the range ends 40 and 20.
  const std::vector<Case> cases = {
      {stGE, 45, 0},   {stGT, 45, 0},   {stEQ, 45, 0},   {stLE, 45, 40}, {stLT, 45, 40},
      {stLEG, 45, 40}, {stLE, 15, 0},   {stLT, 15, 0},   {stEQ, 15, 0},  {stGE, 15, 20},
      {stGT, 15, 20},  {stLEG, 15, 20}, {stGE, 25, 30},  {stLE, 25, 20}, {stLT, 30, 20},
      {stGT, 30, 40},  {stEQ, 30, 30},  {stLEG, 35, 40},
  };
  const int32_t k = t.GetFieldNo("K");
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.Type) + " key " + std::to_string(c.Key));
    // The record buffer is cleared and the key written into it; Find reads the key from there and
    // leaves the found record in it.
    std::memset(t.RecordBuffer(), 0, static_cast<size_t>(t.RecordBufferSize()));
    t.DataSetSetFieldDataAsVariant(k, Variant(c.Key));
    EXPECT_EQ(t.Find(c.Type, "ixNums", TSearchModifier{}), c.Lands != 0);
    if (c.Lands != 0) {
      EXPECT_EQ(t.DataSetGetFieldDataAsVariant(k).AsInteger(), c.Lands);
    }
  }
}

TEST_P(KeySuite, ASearchOnlyProbesWithOpenEndsAndLeavesTheCursor) {
  TZelTable& t = MakePairs();
  // The cursor sits on (2, 2), record 5.
  t.FindKey({Variant(2), Variant(2)});
  const int32_t a = t.GetFieldNo("A");
  struct Case {
    int32_t A;
    TRangeMode OpenEnd;
    TIndexSearchType Type;
    bool Found;
  };
  // (A, open B) against the rows (1..3, 1..3).
  const std::vector<Case> cases = {
      {2, rmRangeStart, stGE, true}, {2, rmRangeStart, stLT, true}, {1, rmRangeStart, stLT, false},
      {3, rmRangeEnd, stGT, false},  {3, rmRangeEnd, stLE, true},   {9, rmRangeStart, stGE, false},
  };
  std::vector<uint8_t> buffer(static_cast<size_t>(t.RecordBufferSize()));
  for (const Case& c : cases) {
    SCOPED_TRACE("A " + std::to_string(c.A) + " type " + std::to_string(c.Type));
    std::fill(buffer.begin(), buffer.end(), 0);
    t.DataSetSetFieldDataToRecBufAsVariant(buffer.data(), a, Variant(c.A));
    // Turns the Null B into the open start or end chosen by OpenEnd. Example: A = 1 with an open
    // start has nothing below it, so LT fails; A = 3 with an open end has nothing above it, so GT
    // fails.
    t.SetNullIndexFieldsToRangeEnd(buffer.data(), "ixPairs", c.OpenEnd, {"a"});
    // A result of 0 means found.
    EXPECT_EQ(t.InternalSearchOnly(buffer.data(), c.Type, "ixPairs", TSearchModifier{}) == 0,
              c.Found);
  }
  t.Next();
  // Next from (2, 2) reaches 2.3, record 6, so the searches never moved the cursor.
  EXPECT_EQ(t.RecNo(), 6) << "the cursor stayed on (2, 2)";
  ExpectError(0x270D, "Index ixNone",
              [&] { t.InternalSearchOnly(buffer.data(), stEQ, "ixNone", TSearchModifier{}); });
}

TEST_P(KeySuite, ARangeOnAnIndexWithDuplicatesTakesThemAll) {
  TZelTable& t = MakeTable("Dups", {"A", "N"}, "A", false);
  // A = n % 3, so A = 1 for N 1, 4, 7, 10, A = 2 for 2, 5, 8, 11 and A = 0 for the rest.
  for (int32_t n = 1; n <= 12; ++n) t.AppendRecord({Variant(n % 3), Variant(n)});
  t.SetRange({Variant(1)}, {Variant(1)});
  EXPECT_EQ(Rows(t, {"N"}), "1 4 7 10");
  EXPECT_EQ(t.RecordCount(), 4);
  t.Last();
  t.SetRecNo(0);
  EXPECT_EQ(t.RecNo(), 4) << "record number 0 does not move";
  // Within the range FindKey lands on the first duplicate, N = 1.
  EXPECT_TRUE(t.FindKey({Variant(1)}));
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 1);
  // An open end from A = 2; A is never above 2, so only the 2s show.
  t.SetRange({Variant(2)}, {});
  EXPECT_EQ(Rows(t, {"N"}), "2 5 8 11");
}

// Keys that differ only in the hidden record number: a walk gives every
// record once, by value and then in the order added, numbered from 1 both
// ways; a record edited mid-walk moves to its new place, and the walk goes
// on from there.
TEST_P(KeySuite, AWalkOverEqualValuesGivesEveryRecordOnceInOrder) {
  TZelTable& t = MakeTable("Dups", {"A", "N"}, "A", false);
  std::vector<std::pair<int32_t, int32_t>> model;
  for (int32_t n = 1; n <= 40; ++n) {
    // n * 7 % 4 cycles 3, 2, 1, 0, so each value of A is taken ten times.
    t.AppendRecord({Variant(n * 7 % 4), Variant(n)});
    model.emplace_back(n * 7 % 4, n);
  }
  // Sorting by (A, N) gives the index order, where equal values of A follow the order added, which
  // is N.
  const auto expected = [&] {
    std::sort(model.begin(), model.end());
    std::string text;
    for (const auto& [a, n] : model)
      text += (text.empty() ? "" : " ") + std::to_string(a) + "." + std::to_string(n);
    return text;
  };
  EXPECT_EQ(Rows(t, {"A", "N"}), expected());
  int32_t no = 0;
  for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.RecNo(), ++no);
  EXPECT_EQ(no, 40);
  for (t.Last(); !t.Bof(); t.Prior()) EXPECT_EQ(t.RecNo(), no--);
  // The eleventh record (the first with A = 1) goes among the A = 2 values,
  // by its record number.
  t.First();
  // A = 0 fills records 1..10, so the eleventh is the first with A = 1, N = 3.
  EXPECT_EQ(t.MoveBy(10), 10);
  const int32_t moved = t.FieldByName("N")->AsInteger();
  t.Edit();
  t.FieldByName("A")->SetAsInteger(2);
  t.Post();
  for (auto& row : model)
    if (row.second == moved) row.first = 2;
  std::sort(model.begin(), model.end());
  // (2, 3) sits between (2, 2) and (2, 6), so the walk must go on to N = 6.
  const auto at = std::find(model.begin(), model.end(), std::make_pair(2, moved));
  ASSERT_NE(at, model.end());
  t.Next();
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), (at + 1)->second) << "the walk goes on from there";
  EXPECT_EQ(Rows(t, {"A", "N"}), expected());
}

TEST_P(KeySuite, RangeEndsAreEditedThroughTheFields) {
  TZelTable& t = MakePairs();
  // Field writes now fill the range start: A = 2 with B Null; the end becomes (2, 2), giving 2.1
  // and 2.2.
  t.SetRangeStart();
  t.FieldByName("A")->SetAsInteger(2);
  t.SetRangeEnd();
  t.FieldByName("A")->SetAsInteger(2);
  t.FieldByName("B")->SetAsInteger(2);
  t.ApplyRange();
  EXPECT_EQ(Rows(t, {"A", "B"}), "2.1 2.2");
  t.EditRangeEnd();
  EXPECT_EQ(t.FieldByName("B")->AsInteger(), 2) << "EditRangeEnd keeps the end";
  // The end becomes (3, 2), keeping B from EditRangeEnd.
  t.FieldByName("A")->SetAsInteger(3);
  t.ApplyRange();
  EXPECT_EQ(Rows(t, {"A", "B"}), "2.1 2.2 2.3 3.1 3.2");
  t.EditRangeStart();
  // The start becomes (2, 3), keeping A = 2.
  t.FieldByName("B")->SetAsInteger(3);
  t.ApplyRange();
  EXPECT_EQ(Rows(t, {"A", "B"}), "2.3 3.1 3.2");
  t.SetRangeStart();
  EXPECT_TRUE(t.FieldByName("A")->IsNull()) << "SetRangeStart opens the start";
  // CancelKey abandons the cleared start, so the range 2.3, 3.1, 3.2 stays.
  t.CancelKey();
  EXPECT_EQ(t.RecordCount(), 3) << "a cancelled edit leaves the range";

  // Changing the index drops the range.
  t.SetIndexName("");
  EXPECT_EQ(t.RecordCount(), 9);
}

TEST_P(KeySuite, ChangesInsideAndOutsideTheRangeShowAtOnce) {
  TZelTable& t = MakeTable("Nums", {"K"}, "K", true);
  for (int32_t k = 10; k <= 50; k += 10) t.AppendRecord({Variant(k)});
  t.SetRange({Variant(20)}, {Variant(40)});
  EXPECT_EQ(Rows(t, {"K"}), "20 30 40");
  // 35 lies in the range, so the cursor stays on it at record 3 of 20, 30, 35, 40.
  t.InsertRecord({Variant(35)});
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 35);
  EXPECT_EQ(t.RecNo(), 3);
  // A record posted outside the range leaves the cursor inside it.
  t.InsertRecord({Variant(60)});
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 40);
  t.First();
  t.Edit();
  // Moving 20 to 5 takes it out of the range; the cursor goes on to 30.
  t.FieldByName("K")->SetAsInteger(5);
  t.Post();
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 30);
  EXPECT_EQ(Rows(t, {"K"}), "30 35 40");

  // Another cursor on the same table changes it.
  TZelTable& other = NewTable("Nums");
  other.Open();
  other.FindKey({Variant(30)});
  other.Delete();
  other.AppendRecord({Variant(25)});
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(Rows(t, {"K"}), "25 35 40");
}

TEST_P(KeySuite, ADetailFollowsItsMaster) {
  TZelTable& orders = MakeTable("Orders", {"OrderNo"}, "OrderNo", true);
  for (int32_t n : {1, 2, 3}) orders.AppendRecord({Variant(n)});
  TZelTable& lines = MakeTable("Lines", {"OrderNo", "Item"}, "OrderNo;Item", true);
  for (auto [order, item] : std::vector<std::pair<int32_t, int32_t>>{
           {1, 11}, {2, 21}, {1, 12}, {3, 31}, {2, 22}, {2, 23}})
    lines.AppendRecord({Variant(order), Variant(item)});

  // Lines shows only the rows whose OrderNo equals the current order's.
  plat::TDataSource source(nullptr);
  source.SetDataSet(&orders);
  lines.SetMasterFields("OrderNo");
  lines.SetMasterSource(&source);
  orders.First();
  EXPECT_EQ(Rows(lines, {"Item"}), "11 12");
  orders.Next();
  EXPECT_EQ(lines.FieldByName("Item")->AsInteger(), 21) << "scrolling the master moves the detail";
  EXPECT_EQ(lines.RecordCount(), 3);
  EXPECT_EQ(Rows(lines, {"Item"}), "21 22 23");

  lines.Insert();
  // Insert copies the link field from the current master row.
  EXPECT_EQ(lines.FieldByName("OrderNo")->AsInteger(), 2) << "a new detail takes the link";
  lines.FieldByName("Item")->SetAsInteger(24);
  lines.Post();
  EXPECT_EQ(Rows(lines, {"Item"}), "21 22 23 24");
  orders.Last();
  EXPECT_EQ(Rows(lines, {"Item"}), "31");
  {
    plat::TDataSource back(nullptr);
    back.SetDataSet(&lines);
    // Making orders a detail of lines would close a loop, so it is refused.
    ExpectDatabaseError("Circular datalinks", [&] { orders.SetMasterSource(&back); });
  }

  // A detail opened after its master takes the range at once.
  lines.Close();
  lines.Open();
  EXPECT_EQ(Rows(lines, {"Item"}), "31");

  // More link fields than the detail's index has fields.
  lines.SetMasterFields("OrderNo;OrderNo;OrderNo");
  ExpectDatabaseError("Master-detail errorOrderNo is not a valid index field for this index",
                      [&] { lines.Insert(); });
  lines.Cancel();
  lines.SetMasterSource(nullptr);
  // The six lines plus item 24 make 7.
  EXPECT_EQ(lines.RecordCount(), 7) << "without a master every record shows";
}

// Each test runs once per parameter value; MemoryOrDiskName names each instance.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, KeySuite, ::testing::Values(false, true),
                         datasettest::MemoryOrDiskName);

TEST(KeysAcrossProcesses, ARangeSeesAnotherProcessesChangesAtTheNextLock) {
  testsupport::TempDir dir;
  const std::string file = dir.File("shared.zel");
  auto connect = [&](TZelDataBase& Db) {
    Db.SetDataBaseName(file);
    Db.SetLockRetryInterval(2);
    Db.SetConnected(true);
  };
  {
    // Only creates the file; this object is gone before the test connects.
    TZelDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
  }
  TZelDataBase db;
  connect(db);
  TZelTable t;
  t.SetDataBase(&db);
  t.SetTableName("Nums");
  t.FieldDefs().Add("K", plat::ftInteger);
  t.IndexDefs().Add("ixK", "K", {plat::ixUnique});
  t.CreateTable();
  t.Open();
  for (int32_t k = 10; k <= 50; k += 10) t.AppendRecord({Variant(k)});
  // 20, 30, 40 show, and the cursor is moved to 40, record 3.
  t.SetRange({Variant(20)}, {Variant(40)});
  EXPECT_EQ(t.RecordCount(), 3);
  t.Last();
  EXPECT_EQ(t.RecNo(), 3);

  // The child deletes 30 and adds 25 and 35 inside the range and 5 outside it.
  const int code = testsupport::RunInChild([&] {
    TZelDataBase other;
    connect(other);
    TZelTable mine;
    mine.SetDataBase(&other);
    mine.SetTableName("Nums");
    mine.Open();
    if (!mine.FindKey({Variant(30)})) return 1;
    mine.Delete();
    mine.AppendRecord({Variant(25)});
    mine.AppendRecord({Variant(35)});
    mine.AppendRecord({Variant(5)});
    mine.Close();
    other.SetConnected(false);
    return 0;
  });
  ASSERT_EQ(code, 0);
  // 20, 25, 35, 40 show with no refresh, so record 2 is 25.
  EXPECT_EQ(t.RecordCount(), 4);
  t.SetRecNo(2);
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 25);
  std::string rows;
  for (t.First(); !t.Eof(); t.Next()) rows += t.FieldByName("K")->AsString() + " ";
  EXPECT_EQ(rows, "20 25 35 40 ");
  t.Close();
  db.SetConnected(false);
  // Checked only after the connection is dropped.
  EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
}

}  // namespace
}  // namespace zel
