// Databases and tables through the dataset protocol: one suite run on the
// memory database and on a database file, then what only a file has.
#include "engine/dataset/zelDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "DatabaseSuite.h"
#include "engine/dataset/zelPwDlg.h"
#include "engine/storage/zelCrypt.h"
#include "engine/storage/zelDataUnit.h"
#include "platform/db/Fields.h"
#include "platform/rtl/ComponentText.h"
#include "platform/rtl/DateTime.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using storagetest::ExpectError;

// One row of sample data for Fill: the Name and Qty written into the Items table.
struct TRow {
  std::string Name;
  int32_t Qty;
};

// The five rows give a different order under each index. By ID they are pear, Apple, fig, banana,
// apple2. Case-insensitively by name they are Apple, apple2, banana, fig, pear. By Qty descending
// they are 9, 7, 5, 3, 1. Tests below rely on these exact orders and on fig being the third
// record.
const std::vector<TRow> kRows = {
    {"pear", 5}, {"Apple", 9}, {"fig", 1}, {"banana", 7}, {"apple2", 3}};

// Each TEST_P below runs twice, once for each parameter of the instantiation at the end of the
// suite. Disk() selects the steps that only a database file takes, such as renaming and
// disconnecting.
class DatabaseSuite : public datasettest::MemoryOrDiskDatabase {
 protected:
  // A table with a field of every kind and four kinds of index.
  TZelTable& MakeItems() {
    // The table comes from NewTable of the base class and is returned by reference, so callers use
    // it without owning it. Only the CreateTable call at the end makes the table from the
    // definitions set up before it.
    TZelTable& t = NewTable("Items");
    plat::TFieldDefs& f = t.FieldDefs();
    f.Add("ID", plat::ftAutoInc);
    f.Add("Name", plat::ftString, 20);
    f.Add("WName", plat::ftWideString, 10);
    f.Add("Qty", plat::ftInteger);
    f.Add("Price", plat::ftFloat);
    f.Add("Cost", plat::ftCurrency);
    f.Add("Day", plat::ftDate);
    f.Add("At", plat::ftTime);
    f.Add("Stamp", plat::ftDateTime);
    f.Add("Flag", plat::ftBoolean);
    f.Add("Notes", plat::ftMemo);
    f.Add("Data", plat::ftBlob);
    // pkID is defined first, and the first test expects it to be the index an opened table uses
    // when none is named.
    t.IndexDefs().Add("pkID", "ID", {plat::ixPrimary, plat::ixUnique});
    t.IndexDefs().Add("ixName", "Name", {plat::ixUnique, plat::ixCaseInsensitive});
    t.IndexDefs().Add("ixQty", "Qty", {plat::ixDescending});
    t.IndexDefs().Add("ixWName", "WName", {});
    t.CreateTable();
    return t;
  }

  // Fills every field except ID (auto-increment), the dates, Cost and Data, which stay null. Price
  // is 1.5 times the row's position and Flag is true for even positions, so fig at position 2 has
  // Flag true.
  void Fill(TZelTable& T) {
    for (size_t i = 0; i < kRows.size(); ++i) {
      T.Append();
      T.FieldByName("Name")->SetAsString(kRows[i].Name);
      T.FieldByName("WName")->SetAsString("w" + kRows[i].Name);
      T.FieldByName("Qty")->SetAsInteger(kRows[i].Qty);
      T.FieldByName("Price")->SetAsFloat(1.5 * static_cast<double>(i));
      T.FieldByName("Flag")->SetAsBoolean(i % 2 == 0);
      T.FieldByName("Notes")->SetAsString("note of " + kRows[i].Name);
      T.Post();
    }
  }

  // Walks from First to Eof, so it leaves the cursor at Eof; a caller that needs a current record
  // must move again. Values are read as strings, so numbers compare as their text.
  std::vector<std::string> Column(TZelTable& T, const char* Field) {
    std::vector<std::string> values;
    for (T.First(); !T.Eof(); T.Next()) values.push_back(T.FieldByName(Field)->AsString());
    return values;
  }
};

TEST_P(DatabaseSuite, RecordsGoInBrowseInEveryOrderAndComeOut) {
  TZelTable& t = MakeItems();
  t.Open();
  Fill(t);
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(t.IndexName(), "pkID");
  // The auto-increment field numbers the records in append order, 1 to 5.
  EXPECT_EQ(Column(t, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  t.SetIndexName("ixName");
  // ixName is case-insensitive, so "Apple" and "apple2" sort together ahead of "banana".
  EXPECT_EQ(Column(t, "Name"),
            (std::vector<std::string>{"Apple", "apple2", "banana", "fig", "pear"}));
  t.SetIndexName("ixQty");
  EXPECT_EQ(Column(t, "Qty"), (std::vector<std::string>{"9", "7", "5", "3", "1"}));
  // Naming fields instead of an index picks the index defined on those fields.
  t.SetIndexFieldNames("WName");
  EXPECT_EQ(t.IndexName(), "ixWName");
  EXPECT_EQ(Column(t, "WName").front(), "wApple");

  // Record numbers follow the index; a record number moves there.
  t.SetIndexName("pkID");
  // Under pkID, record number 3 is ID 3, the third row appended: fig.
  t.SetRecNo(3);
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "fig");
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "note of fig");
  // Fill never writes Data, so it is still null.
  EXPECT_TRUE(t.FieldByName("Data")->IsNull());
  EXPECT_TRUE(t.FieldByName("Flag")->AsBoolean());

  // Values of every type come back as written.
  t.Edit();
  const plat::TDateTime day = plat::EncodeDate(2024, 2, 29);
  const plat::TDateTime at = plat::EncodeTime(13, 45, 7, 250);
  // Day gets a date plus a time, yet only the date is expected back, so the date field drops the
  // time part.
  t.FieldByName("Day")->SetAsDateTime(day + at);
  t.FieldByName("At")->SetAsDateTime(at);
  t.FieldByName("Stamp")->SetAsDateTime(day + at);
  t.FieldByName("Cost")->SetAsFloat(12.34);
  t.FieldByName("WName")->SetAsString("wÄpfel");
  // The blob holds zero bytes. The explicit length 8 keeps them in the string, which would
  // otherwise end at the first one.
  t.FieldByName("Data")->SetAsString(std::string("\0\1\2bytes", 8));
  t.Post();
  // The bookmark taken here is checked again after the delete below, where it must no longer be
  // valid.
  const plat::TBookmark fig = t.GetBookmark();
  t.First();
  t.GotoBookmark(fig);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "fig");
  EXPECT_DOUBLE_EQ(t.FieldByName("Day")->AsDateTime(), day);
  // Times are fractions of a day stored as floating values, so they are compared within 1e-9
  // rather than exactly.
  EXPECT_NEAR(t.FieldByName("At")->AsDateTime(), at, 1e-9);
  EXPECT_NEAR(t.FieldByName("Stamp")->AsDateTime(), day + at, 1e-9);
  EXPECT_DOUBLE_EQ(t.FieldByName("Cost")->AsFloat(), 12.34);
  EXPECT_EQ(t.FieldByName("WName")->AsString(), "wÄpfel");
  EXPECT_EQ(t.FieldByName("Data")->AsString(), std::string("\0\1\2bytes", 8));

  // A changed key moves the record in its index.
  t.Edit();
  // "aaa" sorts before "Apple", so the record must move to the front of ixName.
  t.FieldByName("Name")->SetAsString("aaa");
  t.Post();
  t.SetIndexName("ixName");
  t.First();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "aaa");

  // Deleting takes the record out of every index; its bookmark goes stale.
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_FALSE(t.BookmarkValid(fig));
  t.SetIndexName("ixQty");
  EXPECT_EQ(Column(t, "Qty"), (std::vector<std::string>{"9", "7", "5", "3"}));
  t.Last();
  // Last under ixQty is apple2 with Qty 3. After it is deleted, the cursor stands on the record
  // before it, pear with Qty 5.
  t.Delete();
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 5);

  // Emptying starts the logical record numbers again; the counter of the
  // auto-increment field goes on.
  t.EmptyTable();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.IsEmpty());
  t.Append();
  t.FieldByName("Name")->SetAsString("again");
  t.Post();
  // IDs 1 to 5 were handed out before the empty, so the counter goes on at 6 although the table
  // now holds one record.
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 6);
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
}

// IsNull answers from the record the state selects: browsed, edited, new,
// key and calculated records, an emptied table, and the value OnValidate is
// offered (not the record's).
TEST_P(DatabaseSuite, IsNullFollowsTheRecordOfEachState) {
  // Fields are made here explicitly rather than by Open, so that the calculated field Twice can be
  // added beside them before the table opens.
  TZelTable& t = MakeItems();
  t.InitFieldDefs();
  for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) t.FieldDefs().Items(i)->CreateField(&t);
  auto* twice = new plat::TIntegerField(&t);
  twice->SetFieldName("Twice");
  twice->SetCalculated(true);
  twice->SetDataSet(&t);
  // Twice is twice Qty and stays null while Qty is null; the letter patterns below depend on this.
  t.OnCalcFields = [](plat::TDataSet* D) {
    plat::TField* qty = D->FieldByName("Qty");
    if (!qty->IsNull()) D->FieldByName("Twice")->SetAsInteger(2 * qty->AsInteger());
  };
  t.Open();
  t.Append();
  t.FieldByName("Name")->SetAsString("full");
  t.FieldByName("Qty")->SetAsInteger(9);
  // Price 0 and Flag false are written on purpose: zero and false are values, not nulls.
  t.FieldByName("Price")->SetAsFloat(0);
  t.FieldByName("Cost")->SetAsFloat(1.25);
  t.FieldByName("Day")->SetAsDateTime(plat::EncodeDate(2024, 1, 2));
  t.FieldByName("Flag")->SetAsBoolean(false);
  t.Post();
  t.Append();
  // The second record gets only an empty Name; every other field of it stays null.
  t.FieldByName("Name")->SetAsString("");
  t.Post();

  // One letter a field: N for Null, v for a value; each agrees with a read
  // of the value.
  const std::vector<const char*> names = {"Name", "Qty", "Price", "Cost", "Day", "Flag", "Twice"};
  // The check inside is an EXPECT, not an ASSERT, so a mismatch is reported with the field's name
  // and the pattern is still built.
  const auto nulls = [&] {
    std::string s;
    for (const char* name : names) {
      plat::TField* field = t.FieldByName(name);
      EXPECT_EQ(field->IsNull(), field->AsVariant().IsNull()) << name;
      s += field->IsNull() ? 'N' : 'v';
    }
    return s;
  };
  t.First();
  EXPECT_EQ(nulls(), "vvvvvvv");
  t.Next();
  // Qty is null on this record, so OnCalcFields leaves Twice null too.
  EXPECT_EQ(nulls(), "vNNNNNN") << "an empty string is a value";
  t.Edit();
  t.FieldByName("Name")->Clear();
  t.FieldByName("Qty")->SetAsInteger(4);
  // In Edit the fields show the edit buffer: Name cleared, Qty now 4, and Twice recalculated from
  // it to 8.
  EXPECT_EQ(nulls(), "NvNNNNv") << "the edited record";
  t.Cancel();
  // Cancel returns to the stored record and its earlier pattern.
  EXPECT_EQ(nulls(), "vNNNNNN");
  t.Append();
  EXPECT_EQ(nulls(), "NNNNNNN") << "a new record";
  t.Cancel();

  t.SetIndexName("ixQty");
  // SetKey switches the fields to the key buffer, so Qty reads null until a key value is written.
  t.SetKey();
  EXPECT_TRUE(t.FieldByName("Qty")->IsNull()) << "an empty key";
  t.FieldByName("Qty")->SetAsInteger(9);
  EXPECT_FALSE(t.FieldByName("Qty")->IsNull());
  EXPECT_TRUE(t.FieldByName("Twice")->IsNull()) << "a key has no calculated fields";
  // Key 9 finds the record "full", which has every field set, including Twice at 18.
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(nulls(), "vvvvvvv");

  // OnValidate sees the value being written: Null over a value, a value
  // over Null.
  std::vector<bool> offered;
  // The handler records what the field itself reports while it validates.
  t.FieldByName("Price")->OnValidate = [&](plat::TField* F) { offered.push_back(F->IsNull()); };
  t.Edit();
  t.FieldByName("Price")->Clear();
  t.FieldByName("Price")->SetAsFloat(2.5);
  t.Post();
  // Clear offers null and SetAsFloat offers a value, each before it is written.
  EXPECT_EQ(offered, (std::vector<bool>{true, false}));
  EXPECT_FALSE(t.FieldByName("Price")->IsNull());

  t.EmptyTable();
  // After EmptyTable no record is current, so every field, the calculated one too, reads null.
  EXPECT_EQ(nulls(), "NNNNNNN") << "no record";
  t.Close();
  EXPECT_TRUE(t.FieldByName("Qty")->IsNull()) << "a closed table";
}

// After a post the cursor stands on the record posted, with its number in
// the current index, and steps to its neighbours there: for a new record, a
// key moved by an edit, and an edit that keeps the key.
TEST_P(DatabaseSuite, APostedRecordIsCurrentWithItsNumberAndNeighbours) {
  TZelTable& t = MakeItems();
  t.Open();
  Fill(t);
  t.SetIndexName("ixName");
  // The cases are posted in order on the same table under ixName. Each case starts where the
  // previous one left the cursor.
  struct TCase {
    bool Insert;
    const char* Name;  // written to Name; null: Qty changes instead
    const char* Expect;
    int32_t RecNo;
    const char* Prior;  // "" for none
    const char* Next;
  };
  // Traced under ixName: cherry lands between banana and fig as record 4. With the cursor still on
  // it, the edit to "aaa" moves it to the front as record 1. The Qty change keeps "aaa" first.
  // "zz" moves it past pear to record 6. "b" is inserted between apple2 and banana as record 3.
  const TCase cases[] = {
      {true, "cherry", "cherry", 4, "banana", "fig"}, {false, "aaa", "aaa", 1, "", "Apple"},
      {false, nullptr, "aaa", 1, "", "Apple"},        {false, "zz", "zz", 6, "pear", ""},
      {true, "b", "b", 3, "apple2", "banana"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expect);
    if (c.Insert) {
      t.Append();
    } else {
      t.Edit();
    }
    if (c.Name != nullptr) {
      t.FieldByName("Name")->SetAsString(c.Name);
    } else {
      t.FieldByName("Qty")->SetAsInteger(t.FieldByName("Qty")->AsInteger() + 1);
    }
    t.Post();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), c.Expect);
    EXPECT_EQ(t.RecNo(), c.RecNo);
    // Steps to the next neighbour and back. If Next hit Eof, the cursor never left the posted
    // record, so a single Prior already reaches the record before it.
    t.Next();
    EXPECT_EQ(t.Eof() ? "" : t.FieldByName("Name")->AsString(), c.Next);
    if (!t.Eof()) t.Prior();
    t.Prior();
    // The same on the other side: at Bof the cursor is still on the posted record and needs no
    // Next.
    EXPECT_EQ(t.Bof() ? "" : t.FieldByName("Name")->AsString(), c.Prior);
    if (!t.Bof()) t.Next();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), c.Expect);
  }
  // "cherry" became "aaa" and then "zz", so it no longer appears; "b" and "zz" are the two new
  // names.
  EXPECT_EQ(Column(t, "Name"),
            (std::vector<std::string>{"Apple", "apple2", "b", "banana", "fig", "pear", "zz"}));
  t.Close();
}

TEST_P(DatabaseSuite, ADuplicateKeyIsRefusedAndNothingIsWritten) {
  TZelTable& t = MakeItems();
  t.Open();
  Fill(t);
  t.Append();
  // "PEAR" equals "pear" case-insensitively, so the unique ixName refuses it and the expected
  // error names that index.
  t.FieldByName("Name")->SetAsString("PEAR");
  ExpectError(0x2601, "ixName", [&] { t.Post(); });
  // After the refused post the record is still being inserted; Cancel drops it.
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 5);
  // An edit that would collide leaves the record as it was.
  t.SetIndexName("ixName");
  t.First();
  t.Edit();
  // The first record under ixName is "Apple"; renaming it "Fig" collides with "fig".
  t.FieldByName("Name")->SetAsString("Fig");
  ExpectError(0x2601, "ixName", [&] { t.Post(); });
  t.Cancel();
  EXPECT_EQ(Column(t, "Name"),
            (std::vector<std::string>{"Apple", "apple2", "banana", "fig", "pear"}));
  // Every index still holds each record once.
  for (const char* index : {"pkID", "ixQty", "ixWName"}) {
    t.SetIndexName(index);
    EXPECT_EQ(t.RecordCount(), 5) << index;
    EXPECT_EQ(Column(t, "Name").size(), 5u) << index;
  }
}

TEST_P(DatabaseSuite, ATableWithoutIndexesReadsInInsertionOrder) {
  TZelTable& t = NewTable("Log");
  t.FieldDefs().Add("Line", plat::ftString, 30);
  t.CreateTable();
  // An index name set on a closed table with no indexes is dropped on Open instead of raising. An
  // unknown name on an open table raises, as TablesAreListedRenamedAndDeleted shows.
  t.SetIndexName("whatever");
  t.Open();
  EXPECT_EQ(t.IndexName(), "");
  // AppendRecord takes values in field order; the only field here is Line.
  for (const char* line : {"zeta", "alpha", "mu"}) t.AppendRecord({plat::Variant(line)});
  EXPECT_EQ(Column(t, "Line"), (std::vector<std::string>{"zeta", "alpha", "mu"}));
  plat::TStringList names;
  t.GetIndexNames(names);
  EXPECT_EQ(names.Count(), 0);
}

TEST_P(DatabaseSuite, DefinitionsAreCheckedBeforeAnythingIsMade) {
  struct TCase {
    const char* What;
    std::string Table;
    plat::TFieldType Type;
    int32_t Size;
    const char* IndexFields;
    int32_t Code;
  };
  // Each case builds one bad definition, and Code is what CreateTable must raise for it. The
  // 0x2739 case is also the only one whose field is named "all".
  const std::vector<TCase> cases = {
      {"41-character name", std::string(41, 'T'), plat::ftInteger, 0, nullptr, 0x2737},
      {"reserved field name", "T1", plat::ftInteger, 0, nullptr, 0x2739},
      {"string of 256", "T2", plat::ftString, 256, nullptr, 0x2586},
      {"index on a memo", "T3", plat::ftMemo, 0, "F", 0x2785},
      {"index on a missing field", "T4", plat::ftInteger, 0, "Nope", 0x2784},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TZelTable& t = NewTable(c.Table);
    // Every other case names its field "F", which is the name the index on a memo refers to.
    t.FieldDefs().Add(c.Code == 0x2739 ? "all" : "F", c.Type, c.Size);
    if (c.IndexFields != nullptr) t.IndexDefs().Add("ix", c.IndexFields, {});
    ExpectError(c.Code, "", [&] { t.CreateTable(); });
    // A refused definition must leave no table behind.
    EXPECT_FALSE(t.Exists());
  }
  // These are the bounds just inside the refused ones: a 40-character name and a 255-character
  // string.
  TZelTable& ok = NewTable(std::string(40, 'T'));
  ok.FieldDefs().Add("F", plat::ftString, 255);
  ok.CreateTable();
  EXPECT_TRUE(ok.Exists());
}

TEST_P(DatabaseSuite, TablesAreListedRenamedAndDeleted) {
  TZelTable& items = MakeItems();
  plat::TStringList indexNames;
  items.GetIndexNames(indexNames);
  // Index names come back in the order the indexes were defined.
  EXPECT_EQ(indexNames.CommaText(), "pkID,ixName,ixQty,ixWName");
  items.SetIndexFieldNames("Qty");
  items.Open();
  EXPECT_EQ(items.IndexName(), "ixQty");
  EXPECT_EQ(items.IndexFieldNames(), "Qty");
  // The table is open here, so an unknown index name raises at once.
  ExpectError(0x270D, "", [&] { items.SetIndexName("nope"); });
  items.Close();
  TZelTable& other = NewTable("Orders");
  other.FieldDefs().Add("N", plat::ftInteger);
  other.CreateTable();
  plat::TStringList names;
  // The second argument is !Disk(), true only for the memory database; the other calls below that
  // take it get the same value.
  Db->GetTableNames(names, !Disk());
  EXPECT_EQ(names.Count(), 2);
  TZelTable& clash = NewTable("ORDERS");
  clash.FieldDefs().Add("N", plat::ftInteger);
  // Table names compare case-insensitively, so "ORDERS" clashes with "Orders".
  ExpectError(0x3304, "", [&] { clash.CreateTable(); });

  // A table in use is neither deleted nor renamed; nothing changes.
  other.Open();
  ExpectError(0x2745, "", [&] { Db->DeleteTable("Orders", !Disk()); });
  // Renaming is only tried on a file. On the memory database, "Orders" is deleted below under its
  // original name.
  if (Disk()) ExpectError(0x2787, "", [&] { Db->RenameTable("Orders", "Sales"); });
  // The open table counts as one local user. Closing it brings the count to zero, after which the
  // delete at the end is allowed.
  EXPECT_EQ(Db->GetLocalConnectedUserCount("Orders", !Disk()), 1);
  other.Close();
  EXPECT_EQ(Db->GetLocalConnectedUserCount("Orders", !Disk()), 0);

  if (Disk()) {
    Db->RenameTable("Orders", "Sales");
    // "items" clashes with "Items" case-insensitively, so a rename is checked against existing
    // names just as a creation is.
    ExpectError(0x3304, "", [&] { Db->RenameTable("Sales", "items"); });
    other.SetTableName("Sales");
    other.Open();
    // The renamed table opens and takes a record before it is deleted.
    other.AppendRecord({plat::Variant(7)});
    other.Close();
  }
  Db->DeleteTable(Disk() ? "Sales" : "Orders", !Disk());
  names.Clear();
  Db->GetTableNames(names, !Disk());
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "Items");
}

TEST_P(DatabaseSuite, APostReleasesOnlyTheLockItTook) {
  TZelTable& t = MakeItems();
  t.Open();
  // The first value is null so that ID takes its auto-increment value; the second value goes to
  // Name.
  t.AppendRecord({plat::Variant(), plat::Variant("one")});
  EXPECT_FALSE(t.Locked());
  // The caller takes the table lock here, so the append and delete that follow must leave it in
  // place.
  t.SetLocked(true);
  t.AppendRecord({plat::Variant(), plat::Variant("two")});
  t.First();
  t.Delete();
  EXPECT_TRUE(t.Locked());
  t.SetLocked(false);
  EXPECT_FALSE(t.Locked());
  // Two records appended, one deleted.
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_P(DatabaseSuite, OpeningATableConnectsItsDatabase) {
  MakeItems();
  // Memory tables live as long as the connection; a file keeps its tables.
  if (Disk()) Db->SetConnected(false);
  TZelTable& t = NewTable("Items");
  t.Open();
  EXPECT_TRUE(Db->Connected());
  // These are the twelve fields MakeItems defines, read back from the stored definition.
  EXPECT_EQ(t.FieldCount(), 12);
  t.Close();
  ExpectError(0x2728, "", [&] {
    TZelTable& missing = NewTable("Missing");
    missing.Open();
  });
}

TEST_P(DatabaseSuite, NewRecordsTakeTheFieldsDefaults) {
  TZelTable& t = MakeItems();
  t.Open();
  // Defaults set on the open table's fields are applied by Append, before any post, so Qty is
  // already 42 right after Append.
  t.FieldByName("Qty")->SetDefaultExpression("42");
  t.FieldByName("Name")->SetDefaultExpression("unnamed");
  t.Append();
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 42);
  t.Post();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "unnamed");
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
  t.Close();
  // After Close the internal field definitions can still be queried: the same twelve fields, with
  // a positive record size.
  TInternalFields fields;
  t.QueryInternalFieldDefs(fields);
  EXPECT_EQ(fields.Count(), 12);
  EXPECT_GT(fields.RecordSize(), 0);
}

TEST_P(DatabaseSuite, TheCursorWritesFieldsAndCountsAutoIncrements) {
  TZelTable& t = NewTable("Codes");
  t.FieldDefs().Add("ID", plat::ftAutoInc);
  t.FieldDefs().Add("Code", plat::ftString, 10);
  t.FieldDefs().Add("On", plat::ftBoolean);
  t.IndexDefs().Add("pk", "ID", {plat::ixPrimary, plat::ixUnique});
  t.CreateTable();
  t.Open();
  // Field numbers are zero-based and names match case-insensitively, so "code" finds Code, the
  // second field.
  const int32_t code = t.GetFieldNo("code");
  ASSERT_EQ(code, 1);
  // The calls below work on this raw record buffer directly, without Append and Post.
  uint8_t* rec = t.RecordBuffer();

  // Text: ten characters fit; eleven are refused raw and cut as a variant.
  t.InitializeNewRecord(rec, false);
  // The size passed is the byte count of the text. Code holds 10 characters, so 10 fit and 11 are
  // refused as out of range.
  t.DataSetSetFieldData(code, 10, false, "0123456789");
  ExpectError(0x2185, "out of range",
              [&] { t.DataSetSetFieldData(code, 11, false, "0123456789A"); });
  // Written as a variant, the 12 characters are cut to the field's 10 instead of raising.
  t.DataSetSetFieldDataAsVariant(code, plat::Variant("abcdefghijkl"));
  EXPECT_EQ(t.DataSetGetFieldDataAsVariant(code).AsString(), "abcdefghij");
  // Field 2 is On, the boolean field; an integer 2 reads back as true.
  t.DataSetSetFieldDataAsVariant(2, plat::Variant(2));
  EXPECT_TRUE(t.DataSetGetFieldDataAsVariant(2).AsBoolean());
  // A null field leaves the caller's bytes alone.
  t.DataSetSetFieldDataAsVariant(code, plat::Variant::MakeNull());
  char data[16] = "untouched";
  bool isNull = false;
  // For a null field the call returns false, sets isNull and writes nothing into data, so the
  // buffer keeps its earlier text.
  EXPECT_FALSE(t.DataSetGetFieldData(code, isNull, data));
  EXPECT_TRUE(isNull);
  EXPECT_STREQ(data, "untouched");

  // An explicit auto-increment value above the counter moves it; one
  // below leaves it.
  struct TCase {
    int32_t Given;
    int32_t Expected;
  };
  // Traced: 10 is above the counter and moves it to 10. 5 is below and is stored as given, without
  // lowering the counter. 0 means no value, so AddRecord is told to assign one and the counter
  // gives 11.
  for (const TCase& c : {TCase{10, 10}, TCase{5, 5}, TCase{0, 11}}) {
    t.InitializeNewRecord(rec, false);
    if (c.Given != 0) t.DataSetSetFieldDataAsVariant(0, plat::Variant(c.Given));
    t.AddRecord(c.Given == 0);
    EXPECT_EQ(t.DataSetGetFieldDataAsVariant(0).AsInteger(), c.Expected);
  }
  // The three records went in through the raw buffer, so the count is read after a Refresh.
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST_P(DatabaseSuite, RestructureDescriptorsBuildTheSameDefinitions) {
  TZelTable& t = NewTable("FromDescriptors");
  // Descriptors marked dcDeleted are left out of the built definition, so only Kept and Count
  // remain.
  TRestructureFieldDefs fields;
  // The fifth argument, true, makes Kept required.
  fields.AddAndSetFieldDef("Kept", plat::ftString, 12, 0, true, "");
  fields.AddAndSetFieldDef("Gone", plat::ftInteger, 0, 0, false, "")->SetChangeStatus(dcDeleted);
  fields.AddAndSetFieldDef("Count", plat::ftInteger, 0, 0, false, "");
  TRestructureIndexDefs indexes;
  // The fourth argument names Kept, and the resulting index is descending: b, c, a read back as c,
  // b, a.
  indexes.AddAndSetIndexDef("ixKept", "Kept", "", "Kept", {plat::ixUnique}, nullptr);
  indexes.AddAndSetIndexDef("ixGone", "Gone", "", "", {}, nullptr)->SetChangeStatus(dcDeleted);
  t.SetTableDefFromRSDefs(false, fields, indexes);
  // InternalCreateTable makes the table straight from the definition SetTableDefFromRSDefs built.
  t.InternalCreateTable();
  t.Open();
  EXPECT_EQ(t.FieldCount(), 2);
  EXPECT_TRUE(t.FieldByName("Kept")->Required());
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_TRUE(t.IndexDefs().Items(0)->Options().Contains(plat::ixDescending));
  for (const char* k : {"b", "c", "a"}) t.AppendRecord({plat::Variant(k)});
  EXPECT_EQ(Column(t, "Kept"), (std::vector<std::string>{"c", "b", "a"}));
}

// Random inserts, edits and deletes against a model, from a fixed seed: every
// index keeps every record once, in order, and a refused change changes
// nothing.
TEST_P(DatabaseSuite, RandomChangesKeepEveryIndexInStepWithAModel) {
  // A fixed seed makes every run take the same 300 steps, and the trace prints the seed with any
  // failure.
  const uint32_t seed = 20261210;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TZelTable& t = NewTable("Model");
  t.FieldDefs().Add("ID", plat::ftAutoInc);
  t.FieldDefs().Add("K", plat::ftString, 8);
  t.FieldDefs().Add("V", plat::ftInteger);
  t.FieldDefs().Add("M", plat::ftMemo);
  t.IndexDefs().Add("pk", "ID", {plat::ixPrimary, plat::ixUnique});
  t.IndexDefs().Add("ixK", "K", {plat::ixUnique, plat::ixCaseInsensitive});
  t.IndexDefs().Add("ixV", "V", {});
  t.CreateTable();
  t.Open();
  struct TRec {
    std::string K;
    int32_t V;
    std::string M;
  };
  std::map<int32_t, TRec> model;
  int32_t nextID = 1;
  // Keys are compared in lower case, as the case-insensitive unique index ixK compares them.
  const auto lower = [](std::string S) {
    for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return S;
  };
  // Returns true when another record already holds K in any case. Except is the record being
  // edited, or 0 for an insert, since IDs start at 1.
  const auto taken = [&](const std::string& K, int32_t Except) {
    for (const auto& [id, r] : model)
      if (id != Except && lower(r.K) == lower(K)) return true;
    return false;
  };
  // Keys are one to three letters from a to d in either case, so collisions, and therefore refused
  // posts, happen often.
  const auto randomKey = [&] {
    std::string k;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
      k += static_cast<char>((rng() % 2 ? 'a' : 'A') + static_cast<int>(rng() % 4));
    return k;
  };
  // About one memo in three is empty; the others hold up to 699 characters, so blob sizes vary.
  const auto randomMemo = [&] { return std::string(rng() % 3 == 0 ? 0 : rng() % 700, 'm'); };
  // Compares the table with the model under each index. The ASSERTs inside return only from the
  // lambda, so the caller checks HasFatalFailure afterwards.
  const auto check = [&] {
    t.SetIndexName("pk");
    std::vector<std::string> ids;
    // std::map keeps the model ordered by ID, which is the order pk must give.
    for (const auto& entry : model) ids.push_back(std::to_string(entry.first));
    ASSERT_EQ(Column(t, "ID"), ids);
    for (t.First(); !t.Eof(); t.Next()) {
      // at() throws if the table holds an ID the model lacks.
      const TRec& r = model.at(t.FieldByName("ID")->AsInteger());
      ASSERT_EQ(t.FieldByName("K")->AsString(), r.K);
      ASSERT_EQ(t.FieldByName("M")->AsString(), r.M);
    }
    // Entries are sorted as (key, ID) pairs, so records with equal V values are expected in ID
    // order within ixV.
    std::vector<std::pair<std::string, int32_t>> byK;
    std::vector<std::pair<int32_t, int32_t>> byV;
    for (const auto& [id, r] : model) {
      byK.emplace_back(lower(r.K), id);
      byV.emplace_back(r.V, id);
    }
    std::sort(byK.begin(), byK.end());
    std::sort(byV.begin(), byV.end());
    std::vector<std::string> expectK, expectV;
    for (const auto& e : byK) expectK.push_back(std::to_string(e.second));
    for (const auto& e : byV) expectV.push_back(std::to_string(e.second));
    t.SetIndexName("ixK");
    ASSERT_EQ(Column(t, "ID"), expectK);
    t.SetIndexName("ixV");
    ASSERT_EQ(Column(t, "ID"), expectV);
    ASSERT_EQ(t.RecordCount(), static_cast<int32_t>(model.size()));
  };
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Out of ten outcomes, 0 to 4 insert (also whenever the model is empty, since there is nothing
    // to edit or delete), 5 to 7 edit, and 8 and 9 delete.
    const uint32_t op = rng() % 10;
    if (op < 5 || model.empty()) {
      const TRec r{randomKey(), static_cast<int32_t>(rng() % 5), randomMemo()};
      t.Append();
      t.FieldByName("K")->SetAsString(r.K);
      t.FieldByName("V")->SetAsInteger(r.V);
      t.FieldByName("M")->SetAsString(r.M);
      if (taken(r.K, 0)) {
        ExpectError(0x2601, "ixK", [&] { t.Post(); });
        t.Cancel();
      } else {
        t.Post();
        // nextID only moves on a successful insert, so a refused append is expected not to use up
        // an auto-increment value.
        model[nextID++] = r;
      }
    } else {
      auto it = model.begin();
      // A random model record is picked and then found in the table by walking pk from the start.
      std::advance(it, static_cast<long>(rng() % model.size()));
      t.SetIndexName("pk");
      t.First();
      while (!t.Eof() && t.FieldByName("ID")->AsInteger() != it->first) t.Next();
      ASSERT_FALSE(t.Eof());
      if (op < 8) {
        TRec r = it->second;
        if (rng() % 2) r.K = randomKey();
        if (rng() % 2) r.V = static_cast<int32_t>(rng() % 5);
        if (rng() % 2) r.M = randomMemo();
        t.Edit();
        t.FieldByName("K")->SetAsString(r.K);
        t.FieldByName("V")->SetAsInteger(r.V);
        t.FieldByName("M")->SetAsString(r.M);
        // The key is checked only against the other records, so an edit may keep its own key in
        // another case.
        if (taken(r.K, it->first)) {
          ExpectError(0x2601, "ixK", [&] { t.Post(); });
          t.Cancel();
        } else {
          t.Post();
          it->second = r;
        }
      } else {
        t.Delete();
        model.erase(it);
      }
    }
    // A full check runs every 25 steps (steps 24, 49, ...) and once more at the end.
    if (step % 25 == 24) {
      check();
      if (HasFatalFailure()) return;
    }
  }
  check();
}

// A change that fails part-way (here: the second blob of a record cannot be
// stored) takes back what it wrote: no record, no blob chain, the old values.
TEST_P(DatabaseSuite, AChangeThatFailsPartWayLeavesNothingBehind) {
  TZelTable& t = NewTable("Docs");
  t.FieldDefs().Add("ID", plat::ftAutoInc);
  t.FieldDefs().Add("A", plat::ftMemo);
  t.FieldDefs().Add("B", plat::ftMemo);
  t.IndexDefs().Add("pk", "ID", {plat::ixPrimary, plat::ixUnique});
  // With compression on, OnCompressBlob is called as blobs are stored. The handler below uses this
  // to make storing B fail on demand.
  t.SetBlobCompression(true);
  t.CreateTable();
  bool failB = false;
  t.OnCompressBlob = [&](const std::string& Field, plat::TStream&, plat::TStream&,
                         TDataCompressionMode&, int32_t&) {
    // Raising here fails the store of B after A's blob has already been handled in the same post.
    if (failB && Field == "B") ZelDatabaseError(0x2185, "test", "blob store refused");
  };
  t.Open();
  // Counts the blocks of the blob store when it is a memory store. Otherwise it returns -1, and
  // the comparisons of block counts hold trivially.
  const auto blocks = [&]() -> int32_t {
    auto* store = dynamic_cast<TMemoryIOInterface*>(t.TableDef().BlobInterface());
    return store != nullptr ? store->BlockCount() : -1;
  };
  t.AppendRecord({plat::Variant(), plat::Variant("first a"), plat::Variant("first b")});
  const int32_t before = blocks();

  // From here on, storing B raises, both for the insert and for the edit.
  failB = true;
  t.Append();
  // 3000 characters give A a blob large enough to need blocks of its own before B fails.
  t.FieldByName("A")->SetAsString(std::string(3000, 'a'));
  t.FieldByName("B")->SetAsString("b");
  ExpectError(0x2185, "refused", [&] { t.Post(); });
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(blocks(), before);

  t.First();
  t.Edit();
  t.FieldByName("A")->SetAsString(std::string(5000, 'x'));
  t.FieldByName("B")->SetAsString("changed");
  ExpectError(0x2185, "refused", [&] { t.Post(); });
  t.Cancel();
  EXPECT_EQ(blocks(), before);
  // Refresh reads the record back from the table, so the old values come from storage and not from
  // the cancelled edit.
  t.Refresh();
  EXPECT_EQ(t.FieldByName("A")->AsString(), "first a");
  EXPECT_EQ(t.FieldByName("B")->AsString(), "first b");

  failB = false;
  // With B no longer refused, an edit that changes only A goes through. B keeps its value and the
  // block count matches the count before the failures.
  t.Edit();
  t.FieldByName("A")->SetAsString("second a");
  t.Post();
  EXPECT_EQ(t.FieldByName("A")->AsString(), "second a");
  EXPECT_EQ(t.FieldByName("B")->AsString(), "first b");
  EXPECT_EQ(blocks(), before);
}

// Records read ahead for browsing never hide a change made through another
// cursor of the same process.
TEST_P(DatabaseSuite, ABrowsingCursorSeesAnotherCursorsChangesAtOnce) {
  // Both cursors open the same table, "Rows", through the suite's NewTable.
  TZelTable& a = NewTable("Rows");
  a.FieldDefs().Add("N", plat::ftInteger);
  a.FieldDefs().Add("Text", plat::ftString, 10);
  a.IndexDefs().Add("ixN", "N", {plat::ixUnique});
  a.CreateTable();
  a.Open();
  for (int32_t n = 1; n <= 40; ++n)
    a.AppendRecord({plat::Variant(n), plat::Variant("row " + std::to_string(n))});
  TZelTable& b = NewTable("Rows");
  b.Open();
  a.First();
  // Four steps from the first record put a on N = 5.
  for (int i = 0; i < 4; ++i) a.Next();
  EXPECT_EQ(a.FieldByName("N")->AsInteger(), 5);
  // While a stands on record 5, b changes record 6 and deletes record 7.
  b.SetRecNo(6);
  b.Edit();
  b.FieldByName("Text")->SetAsString("changed");
  b.Post();
  b.Next();
  EXPECT_EQ(b.FieldByName("N")->AsInteger(), 7);
  b.Delete();
  // a's next record is 6 with b's new text, and the one after is 8, since 7 is gone.
  a.Next();
  EXPECT_EQ(a.FieldByName("Text")->AsString(), "changed");
  a.Next();
  EXPECT_EQ(a.FieldByName("N")->AsInteger(), 8);
  int32_t forwards = 0, backwards = 0;
  for (a.First(); !a.Eof(); a.Next()) ++forwards;
  for (a.Last(); !a.Bof(); a.Prior()) ++backwards;
  // 40 rows minus the deleted one.
  EXPECT_EQ(forwards, 39);
  EXPECT_EQ(backwards, 39);
}

// A cursor that read the table's header keeps it only while nobody wrote the
// table since: another cursor's rows, which deepen the index and move the
// auto-increment counter, and its emptying of the table show at the next
// step.
TEST_P(DatabaseSuite, AnotherCursorsGrowthAndEmptyingShowAtTheNextStep) {
  TZelTable& a = NewTable("Rows");
  a.FieldDefs().Add("ID", plat::ftAutoInc);
  a.FieldDefs().Add("N", plat::ftInteger);
  a.IndexDefs().Add("ixN", "N", {});
  a.CreateTable();
  a.Open();
  for (int32_t n = 1; n <= 3; ++n) a.AppendRecord({plat::Variant(), plat::Variant(10 * n)});
  TZelTable& b = NewTable("Rows");
  b.Open();
  a.SetIndexName("ixN");
  a.First();
  EXPECT_EQ(a.FieldByName("N")->AsInteger(), 10);
  // b's rows have N = 15, 25, ..., 30005, so 15 falls between a's 10 and 20 and is the next step
  // from 10.
  for (int32_t n = 1; n <= 3000; ++n) b.AppendRecord({plat::Variant(), plat::Variant(10 * n + 5)});
  a.Next();
  EXPECT_EQ(a.FieldByName("N")->AsInteger(), 15);
  // The count includes b's 3000 rows at once: 3 + 3000.
  EXPECT_EQ(a.RecordCount(), 3003);
  int32_t forwards = 0;
  for (a.First(); !a.Eof(); a.Next()) ++forwards;
  EXPECT_EQ(forwards, 3003);
  a.AppendRecord({plat::Variant(), plat::Variant(1)});
  // a's own append gets ID 3004, because the counter moved on through b's rows.
  EXPECT_EQ(a.FieldByName("ID")->AsInteger(), 3004);
  // After b empties the table, a's First lands directly on Eof.
  b.EmptyTable();
  a.First();
  EXPECT_TRUE(a.Eof());
  EXPECT_EQ(a.RecordCount(), 0);
}

TEST_P(DatabaseSuite, StepsNumberRecordsOverManyPagesBothWaysAroundChangesAndFilters) {
  // Inside a transaction the file's table stays locked, so its steps go on
  // from where the last one stood, as a memory table's do.
  TZelTable& a = NewTable("Rows");
  a.FieldDefs().Add("N", plat::ftInteger);
  a.FieldDefs().Add("Text", plat::ftString, 40);
  a.IndexDefs().Add("ixN", "N", {plat::ixUnique});
  a.CreateTable();
  // The transaction is started only for the file; the Commit near the end closes it, again only on
  // the file.
  if (Disk()) Db->StartTransaction();
  a.Open();
  const int32_t count = 1500;
  // Rows are appended in descending N (3000 down to 2), but ixN reads them ascending, so record k
  // has N = 2k. The walks check that numbering in both directions across many pages.
  for (int32_t n = count; n >= 1; --n)
    a.AppendRecord({plat::Variant(2 * n), plat::Variant("row " + std::to_string(n))});
  // Every row's number follows from its key: N = 2 * RecNo (+ Shift rows
  // ahead of it).
  const auto expectNumbered = [&](int32_t Shift) {
    EXPECT_EQ(a.RecNo(), a.FieldByName("N")->AsInteger() / 2 + Shift)
        << a.FieldByName("N")->AsInteger();
  };
  int32_t seen = 0;
  for (a.First(); !a.Eof(); a.Next()) {
    ++seen;
    // The walk stops at the first row whose number or key is off, so seen shows where the
    // numbering broke.
    if (a.RecNo() != seen || a.FieldByName("N")->AsInteger() != 2 * seen) break;
  }
  EXPECT_EQ(seen, count);
  EXPECT_TRUE(a.Eof());
  for (a.Last(); !a.Bof(); a.Prior()) {
    if (a.RecNo() != seen || a.FieldByName("N")->AsInteger() != 2 * seen) break;
    --seen;
  }
  EXPECT_EQ(seen, 0);

  // Another cursor puts a row ahead of this one's: the next steps count it.
  TZelTable& b = NewTable("Rows");
  b.Open();
  // Record 700 plus ten steps is record 710, with N = 1420 and no shift.
  a.SetRecNo(700);
  for (int i = 0; i < 10; ++i) a.Next();
  expectNumbered(0);
  // N = 1 sorts ahead of every existing row, so later steps count one more: N = 1420 becomes
  // record 711.
  b.AppendRecord({plat::Variant(1), plat::Variant("first")});
  for (int i = 0; i < 10; ++i) {
    a.Next();
    expectNumbered(1);
  }
  for (int i = 0; i < 30; ++i) {
    a.Prior();
    expectNumbered(1);
  }
  // A row put right after this cursor's, on the page it stands on, is the
  // next one; the one after it is numbered past it.
  const int32_t here = a.FieldByName("N")->AsInteger();
  b.AppendRecord({plat::Variant(here + 1), plat::Variant("between")});
  a.Next();
  EXPECT_EQ(a.FieldByName("N")->AsInteger(), here + 1);
  // The new row 1381 follows 1380 (record 691), so it is record 692 = 1380 / 2 + 2.
  EXPECT_EQ(a.RecNo(), here / 2 + 2);
  a.Next();
  // Rows after it now have two inserted rows ahead of them, so 1382 is record 693.
  expectNumbered(2);
  a.Prior();
  a.Prior();
  // Two steps back land on 1380 again. It is ahead of row 1381, so its shift is back to 1.
  expectNumbered(1);
  // A filter numbers its own rows; without it the steps number the index's.
  a.SetFilter("N > 2000");
  a.SetFiltered(true);
  a.First();
  EXPECT_EQ(a.RecNo(), 1);
  for (int i = 0; i < 5; ++i) a.Next();
  EXPECT_EQ(a.RecNo(), 6);
  a.SetFiltered(false);
  // Rows above here (1380) have both inserted rows ahead of them; rows at or below it have only N
  // = 1 ahead.
  const auto expectNumberedAroundTheInserts = [&] {
    expectNumbered(a.FieldByName("N")->AsInteger() > here ? 2 : 1);
  };
  for (int i = 0; i < 5; ++i) {
    a.Next();
    expectNumberedAroundTheInserts();
  }
  a.Prior();
  expectNumberedAroundTheInserts();
  // Committing ends the file's transaction, and the step after it must still number the same way.
  if (Disk()) Db->Commit();
  a.Next();
  expectNumberedAroundTheInserts();
  b.Close();
  a.Close();
}

// A browsed string is read straight from the record, an edited one through
// the native buffer: both give the same text, at full length, empty or null.
TEST_P(DatabaseSuite, AStringReadsAlikeBrowsedAndEdited) {
  TZelTable& t = NewTable("Texts");
  // The fourth argument, true, marks Id as required, and every record gets one.
  t.FieldDefs().Add("Id", plat::ftInteger, 0, true);
  t.FieldDefs().Add("Name", plat::ftString, 5);
  t.CreateTable();
  t.Open();
  const struct {
    const char* text;
    bool null;
  } cases[] = {{"abcde", false}, {"", false}, {"a", false}, {nullptr, true}};
  int32_t id = 0;
  for (const auto& c : cases) {
    t.Append();
    t.FieldByName("Id")->SetAsInteger(++id);
    if (!c.null) t.FieldByName("Name")->SetAsString(c.text);
    t.Post();
  }
  id = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const auto& c = cases[id++];
    SCOPED_TRACE(id);
    plat::TField* name = t.FieldByName("Name");
    const std::string browsed = name->AsString();
    EXPECT_EQ(name->IsNull(), c.null);
    // A null string reads as empty text, just like the empty string; only IsNull tells them apart.
    EXPECT_EQ(browsed, c.null ? "" : c.text);
    t.Edit();
    // In Edit the same field object reads through the edit buffer and must give the text read
    // while browsing.
    EXPECT_EQ(name->AsString(), browsed);
    t.Cancel();
  }
  t.Close();
}

// false and true are the two parameters, and MemoryOrDiskName names each run.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DatabaseSuite, ::testing::Values(false, true),
                         datasettest::MemoryOrDiskName);

// ---------------------------------------------------------------- database files

class DatabaseFile : public ::testing::Test {
 protected:
  // Every test of this fixture uses one file in a fresh temporary directory.
  std::string File() const { return Dir.File("file.zel"); }
  // Makes an unconnected database on the file, exclusive by default. A non-empty Key turns
  // encryption on and becomes the master key. Tests that share the file with another process turn
  // Exclusive off again.
  std::unique_ptr<TZelDataBase> Make(const std::string& Key = "") {
    auto db = std::make_unique<TZelDataBase>();
    db->SetDataBaseName(File());
    db->SetExclusive(true);
    if (!Key.empty()) {
      db->SetUseEncryption(true);
      db->SetMasterKey(Key);
    }
    return db;
  }
  std::vector<uint8_t> Bytes() const { return storagetest::FileBytes(File()); }
  // Overwrites bytes in place. The stream is opened for both reading and writing, so the file is
  // neither cut nor grown.
  void Patch(size_t Offset, const std::vector<uint8_t>& Data) {
    std::fstream f(File(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(Offset));
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  }
  // Any file a test leaves behind must pass the integrity check. Tests that damage the file on
  // purpose either restore the bytes or remove the file before they end.
  void TearDown() override {
    if (plat::FileExists(File())) {
      EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
    }
  }

  testsupport::TempDir Dir;
};

TEST_F(DatabaseFile, TheDefinitionRecordOfANewFileIsExact) {
  auto db = Make();
  // The name is reset to a 35-character base name in the same directory, and Directory gives that
  // directory with a trailing slash.
  db->SetDataBaseName(Dir.Path() + "/" + std::string(35, 'n') + ".zel");
  EXPECT_EQ(db->Directory(), Dir.Path() + "/");
  db->CreateDatabase();
  const std::vector<uint8_t> b =
      storagetest::FileBytes(Dir.Path() + "/" + std::string(35, 'n') + ".zel");
  ASSERT_GE(b.size(), 256u);
  // The first two bytes are 1 and 0; the name follows from offset 2 in two-byte units.
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  // The name is cut to 29 characters, then a null unit.
  EXPECT_EQ(b[2 + 2 * 28], 'n');
  EXPECT_EQ(b[2 + 2 * 29], 0);
  const char* version = "1.50.03";
  // "1.50.03" is stored at 204 as seven two-byte units, each character in the low byte.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(b[204 + 2 * i], static_cast<uint8_t>(version[i]));
    EXPECT_EQ(b[205 + 2 * i], 0);
  }
  // Bytes 218 to 245 are zero, and the word at 246 is 0 for a file made without a key. Later tests
  // expect 1 there with a master key and 2 with enforced security.
  for (int i = 218; i < 246; ++i) EXPECT_EQ(b[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(storagetest::U32(b.data() + 246), 0u);
  // The CRC input is 510 bytes: the values 0 to 255 in order, then the record's first 254 bytes
  // with its CRC field (bytes 250 to 253) zeroed. The stored CRC is read from 250 as a
  // little-endian word.
  uint8_t crcInput[510];
  for (int i = 0; i < 256; ++i) crcInput[i] = static_cast<uint8_t>(i);
  std::memcpy(crcInput + 256, b.data(), 254);
  std::memset(crcInput + 256 + 250, 0, 4);
  EXPECT_EQ(CalcCRC(crcInput, 510), storagetest::U32(b.data() + 250));
  EXPECT_TRUE(testsupport::DatabaseIsIntact(Dir.Path() + "/" + std::string(35, 'n') + ".zel"));
}

TEST_F(DatabaseFile, ABadDefinitionRecordOrANewerFormatIsRefused) {
  Make()->CreateDatabase();
  const std::vector<uint8_t> good = Bytes();
  // Flipping one bit at 70, inside the stored name, makes the record no longer match its CRC, so
  // connecting must fail.
  Patch(70, {static_cast<uint8_t>(good[70] ^ 0x40)});
  auto db = Make();
  ExpectError(0x2301, "", [&] { db->SetConnected(true); });
  EXPECT_FALSE(db->Connected());
  // The good record is written back before the next case.
  Patch(0, std::vector<uint8_t>(good.begin(), good.begin() + 254));

  // Release 04 of the format, with a CRC that fits.
  std::vector<uint8_t> rec(good.begin(), good.begin() + 254);
  // The last version character, unit 6, becomes '4'. The CRC is then recomputed as the previous
  // test checks it and stored little-endian at 250, so only the version is wrong.
  rec[204 + 2 * 6] = '4';
  std::memset(rec.data() + 250, 0, 4);
  uint8_t crcInput[510];
  for (int i = 0; i < 256; ++i) crcInput[i] = static_cast<uint8_t>(i);
  std::memcpy(crcInput + 256, rec.data(), 254);
  const uint32_t crc = CalcCRC(crcInput, 510);
  for (int i = 0; i < 4; ++i)
    rec[250 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  Patch(0, rec);
  // The error names the version found in the file.
  ExpectError(0x2F09, "1.50.04", [&] { db->SetConnected(true); });
  EXPECT_FALSE(db->Connected());
  Patch(0, std::vector<uint8_t>(good.begin(), good.begin() + 254));
  // With the good record restored, the same database object connects, so the failures left it
  // reusable.
  db->SetConnected(true);
  EXPECT_EQ(db->DataFileVersion(), "1.50.03");
  db->SetConnected(false);
}

TEST_F(DatabaseFile, TheMasterKeyOpensAnEncryptedDatabase) {
  Make("opensesame")->CreateDatabase();
  // A file made with a key has 1 in the word at 246.
  EXPECT_EQ(storagetest::U32(Bytes().data() + 246), 1u);
  auto db = Make();
  // A three-character key is refused as soon as it is set, before any connection is tried.
  ExpectError(0x2582, "", [&] { db->SetMasterKey("abc"); });
  db->SetMasterKey("wrong key");
  // A wrong key fails the connection and MasterKey is cleared, so the next attempt has no key.
  ExpectError(0x2103, "", [&] { db->SetConnected(true); });
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->MasterKey(), "");
  // Without a key the login model asks; its default answer is Cancel.
  ExpectError(0x271F, "", [&] { db->SetConnected(true); });
  // The event's last parameter is the key; setting it lets the connection proceed without the
  // dialog.
  db->BeforeLogin = [](plat::TObject*, std::string&, std::string&, std::string& Key) {
    Key = "opensesame";
  };
  db->SetConnected(true);
  EXPECT_TRUE(db->UseEncryption());

  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Secret");
  // The table gets strong encryption inside the encrypted database, and the raw file is then
  // searched for its text and its name.
  t.SetEncryptionLevel(encStrong);
  t.FieldDefs().Add("Text", plat::ftString, 40);
  t.CreateTable();
  t.Open();
  t.AppendRecord({plat::Variant("nightshade")});
  t.Close();
  db->SetConnected(false);
  const std::vector<uint8_t> b = Bytes();
  const std::string text(b.begin(), b.end());
  // Neither the record's text nor the table's name appears anywhere in the file's bytes.
  EXPECT_EQ(text.find("nightshade"), std::string::npos);
  EXPECT_EQ(text.find("Secret"), std::string::npos);
  db->SetConnected(true);
  t.Open();
  EXPECT_EQ(t.FieldByName("Text")->AsString(), "nightshade");
  t.Close();
  // A renamed encrypted table still opens.
  db->RenameTable("Secret", "Hidden");
  t.SetTableName("Hidden");
  t.Open();
  EXPECT_EQ(t.FieldByName("Text")->AsString(), "nightshade");
  t.Close();
  db->SetConnected(false);
}

TEST_F(DatabaseFile, DefinitionsSurviveReconnectAndSystemTablesStayApart) {
  auto db = Make();
  db->CreateDatabase();
  db->SetConnected(true);
  {
    TZelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("People");
    t.FieldDefs().Add("ID", plat::ftAutoInc);
    t.FieldDefs().Add("Name", plat::ftString, 25);
    t.FieldDefs().Add("Born", plat::ftDate);
    // The only index, case-insensitive and descending, puts "bob" before "Ada".
    t.IndexDefs().Add("ixName", "Name", {plat::ixCaseInsensitive, plat::ixDescending});
    t.CreateTable();
    t.Open();
    t.AppendRecord({plat::Variant(), plat::Variant("Ada")});
    t.AppendRecord({plat::Variant(), plat::Variant("bob")});
  }
  db->SetConnected(false);
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("People");
  t.Open();
  // After reconnecting, the table opens on ixName although no index was named.
  EXPECT_EQ(t.IndexName(), "ixName");
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_TRUE(t.IndexDefs().Items(0)->Options().Contains(plat::ixDescending));
  EXPECT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "bob");
  t.Close();

  plat::TStringList user, system;
  db->GetTableNames(user, false);
  db->GetSystemTableNames(system);
  EXPECT_EQ(user.Count(), 1);
  // System tables are listed by their own call and are left out of the user list.
  EXPECT_GE(system.IndexOf("$SYSTBL_OBJECTIDREF"), 0);
  EXPECT_GE(system.IndexOf("$SYSTBL_INTGENERATOR"), 0);
  EXPECT_LT(user.IndexOf("$SYSTBL_OBJECTIDREF"), 0);

  // No table is made inside a transaction; flushing does not end one.
  db->DiskMgr()->DiskStartTransaction(false);
  TZelTable late;
  late.SetDataBase(db.get());
  late.SetTableName("Late");
  late.FieldDefs().Add("N", plat::ftInteger);
  ExpectError(0x278A, "", [&] { late.CreateTable(); });
  // The transaction was started on the disk manager, so it is also rolled back there before
  // disconnecting.
  db->FlushBuffers();
  EXPECT_TRUE(db->InTransaction());
  db->DiskMgr()->DiskRollback();
  db->SetConnected(false);
}

TEST_F(DatabaseFile, ADamagedCatalogueTextGivesAnEngineError) {
  auto db = Make();
  db->CreateDatabase();
  db->SetConnected(true);
  TTableDef def;
  // The definition is filled from the file by QueryTableDef below.
  def.SetMemory(false);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Plain");
  t.FieldDefs().Add("Word", plat::ftString, 12);
  t.CreateTable();
  db->QueryTableDef("Plain", false, def);
  // The text form round-trips every published property.
  const std::string text = plat::WriteComponentText(def);
  TTableDef back;
  plat::ReadComponentText(text, back);
  EXPECT_EQ(plat::WriteComponentText(back), text);
  db->SetConnected(false);

  // A definition whose text is cut short: the file keeps its bytes, the
  // catalogue row its blob; opening the table raises, it does not crash.
  std::vector<uint8_t> b = Bytes();
  // The catalogue stores this text in the file as plain bytes, so it can be found and damaged in
  // place.
  const std::string needle = "TableName = 'Plain'";
  const auto at = std::search(b.begin(), b.end(), needle.begin(), needle.end());
  ASSERT_NE(at, b.end());
  // Overwriting with '#' keeps the length of both the file and the stored text; only the content
  // is broken.
  Patch(static_cast<size_t>(at - b.begin()), std::vector<uint8_t>(needle.size(), '#'));
  db->SetConnected(true);
  // The error names the table whose definition could not be read.
  ExpectError(0x2103, "Plain", [&] { t.Open(); });
  db->SetConnected(false);
}

// The first map page overwritten with zeros: using the map raises the
// corruption error and the failed change writes nothing.
TEST_F(DatabaseFile, AZeroedMapPageIsCorruptionAndNothingIsWritten) {
  auto db = Make();
  db->CreateDatabase();
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("T");
  t.FieldDefs().Add("K", plat::ftInteger);
  t.FieldDefs().Add("M", plat::ftMemo);
  t.CreateTable();
  t.Open();
  for (int32_t k = 0; k < 20; ++k)
    t.AppendRecord({plat::Variant(k), plat::Variant(std::string(100, 'm'))});
  t.Close();
  db->SetConnected(false);

  // Page 5, counted in DatabasePageSize units from the start of the file.
  const size_t mapPage = 5 * DatabasePageSize;
  const std::vector<uint8_t> original = Bytes();
  Patch(mapPage, std::vector<uint8_t>(DatabasePageSize, 0));
  const std::vector<uint8_t> damaged = Bytes();
  // The map is read where a change needs a page: open and browse see nothing.
  ASSERT_NO_THROW(db->SetConnected(true));
  ASSERT_NO_THROW(t.Open());
  // A memo this long needs new pages.
  ExpectError(0x2103, "Map page", [&] {
    t.AppendRecord({plat::Variant(99), plat::Variant(std::string(5 * DatabasePageSize, 'x'))});
  });
  // Giving back what the failed insert held meets the damage again.
  try {
    // Close may or may not raise; if it does, it must be the same corruption code.
    t.Close();
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2103) << e.Message();
  }
  db->SetConnected(false);
  // Neither the failed append nor the close wrote anything: the file matches the damaged one byte
  // for byte.
  EXPECT_TRUE(Bytes() == damaged);
  // The page put back, the file is whole again: nothing else was touched.
  Patch(mapPage, std::vector<uint8_t>(original.begin() + mapPage,
                                      original.begin() + mapPage + DatabasePageSize));
}

TEST_F(DatabaseFile, AFailedCreationLeavesNoFileAndAnExistingFileIsKept) {
  auto db = Make();
  // A read-only database cannot create its file, and the failed attempt leaves no file and no
  // connection.
  db->SetReadOnly(true);
  EXPECT_THROW(db->CreateDatabase(), EZelDatabaseError);
  EXPECT_FALSE(plat::FileExists(File()));
  EXPECT_FALSE(db->Connected());
  db->SetReadOnly(false);
  db->CreateDatabase();
  const std::vector<uint8_t> made = Bytes();
  // Creating over an existing file is refused and leaves its bytes unchanged.
  ExpectError(0x2184, "", [&] { db->CreateDatabase(); });
  EXPECT_EQ(Bytes(), made);
  db->SetConnected(true);
  // Creating on a connected database raises a different code.
  ExpectError(0x2788, "", [&] { db->CreateDatabase(); });
  db->SetConnected(false);
}

TEST_F(DatabaseFile, ALongMasterKeyCountsWhole) {
  const std::string key(80, 'k');
  Make(key)->CreateDatabase();
  auto db = Make();
  // The same first 56 characters are not the same key.
  db->SetMasterKey(std::string(56, 'k') + std::string(24, 'x'));
  // The connection fails with the code a wrong key gives, while the full 80-character key opens
  // the file.
  ExpectError(0x2103, "", [&] { db->SetConnected(true); });
  db->SetMasterKey(key);
  db->SetConnected(true);
  EXPECT_TRUE(db->Connected());
  db->SetConnected(false);
}

TEST_F(DatabaseFile, TheLoginAsksOnlyWhatIsMissing) {
  Make("opensesame")->CreateDatabase();
  int32_t shown = 0;
  int32_t flags = 0;
  // The hook stands in for the dialog. It counts how often it is shown, records which boxes are
  // enabled (1 for the master key, 2 for the user name) and answers with the key.
  SetZelLoginDialogHook([&](TZelPasswordDialog& D) {
    ++shown;
    flags = (D.ebMasterKey.Enabled ? 1 : 0) | (D.ebUsername.Enabled ? 2 : 0);
    D.ebMasterKey.SetText("opensesame");
    return mrOk;
  });
  auto db = Make();
  db->SetConnected(true);
  EXPECT_EQ(shown, 1);
  // Only the master key box was enabled; the user name box was not.
  EXPECT_EQ(flags, 1);
  db->SetConnected(false);
  // With the key given nothing is asked.
  db->SetMasterKey("opensesame");
  db->SetConnected(true);
  // shown is still 1 from the first connection.
  EXPECT_EQ(shown, 1);
  db->SetConnected(false);
  // The event replaces the dialog.
  int32_t asked = 0;
  db->BeforeLogin = [&](plat::TObject*, std::string&, std::string&, std::string& Key) {
    ++asked;
    Key = "opensesame";
  };
  db->SetConnected(true);
  // asked counts the event's calls, and shown staying at 1 shows the dialog was not opened.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shown, 1);
  db->SetConnected(false);
  // The hook is process-wide, so it is cleared before the test ends.
  SetZelLoginDialogHook(nullptr);
}

TEST_F(DatabaseFile, EnforcedSecurityImpliesEncryption) {
  auto db = Make();
  db->SetEnforceSecurity(true);
  db->SetMasterKey("guarded");
  // Enforcing security turns encryption on once a master key is set, and encryption can then no
  // longer be turned off.
  EXPECT_TRUE(db->UseEncryption());
  ExpectError(0x2A0E, "", [&] { db->SetUseEncryption(false); });
  db->CreateDatabase();
  const std::vector<uint8_t> b = Bytes();
  // The word at 246 is 2 for this file, and the word at 0x300 is 40.
  EXPECT_EQ(storagetest::U32(b.data() + 246), 2u);
  EXPECT_EQ(storagetest::U32(b.data() + 0x300), 40u);
}

TEST_F(DatabaseFile, ARolledBackTransactionTakesItsRecordsAlongAfterAFlush) {
  auto db = Make();
  db->CreateDatabase();
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Kept");
  t.FieldDefs().Add("N", plat::ftInteger);
  t.IndexDefs().Add("ixN", "N", {plat::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({plat::Variant(1)});
  // Record 1 is written before the transaction; records 2 and 3 inside it.
  db->DiskMgr()->DiskStartTransaction(false);
  t.AppendRecord({plat::Variant(2)});
  t.AppendRecord({plat::Variant(3)});
  // Flush writes the buffered records out without ending the transaction, so the rollback must
  // still take them back.
  t.Flush();
  EXPECT_TRUE(db->InTransaction());
  db->DiskMgr()->DiskRollback();
  t.Close();
  t.Open();
  // Only record 1, written before the transaction, remains after reopening.
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  db->SetConnected(false);
}

TEST_F(DatabaseFile, EncryptedTablesNeedAnEncryptedDatabase) {
  auto db = Make();
  db->CreateDatabase();
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Secret");
  t.SetEncryptionLevel(encStrong);
  t.FieldDefs().Add("N", plat::ftInteger);
  // The database has no key, so a strongly encrypted table is refused.
  ExpectError(0x2A0E, "", [&] { t.CreateTable(); });
  t.SetEncryptionLevel(encNone);
  // Without encryption, and as a memory table, the same definition is accepted.
  t.SetMemory(true);
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  plat::TStringList users;
  db->GetCurrentUsers(users);
  EXPECT_GE(users.Count(), 1);
  db->SetConnected(false);
  TZelDataBase memory;
  memory.SetDataBaseName("Memory");
  // This database is connected without CreateDatabase; asking it for current users raises.
  memory.SetConnected(true);
  ExpectError(0x2905, "", [&] { memory.GetCurrentUsers(users); });
}

TEST_F(DatabaseFile, AnotherProcessSeesWhatWasWrittenAndWritesToo) {
  {
    auto db = Make();
    // Make sets Exclusive, which would keep another process out, so both connections here turn it
    // off.
    db->SetExclusive(false);
    db->CreateDatabase();
    db->SetConnected(true);
    TZelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("Shared");
    t.FieldDefs().Add("N", plat::ftInteger);
    t.IndexDefs().Add("ixN", "N", {plat::ixUnique});
    t.CreateTable();
  }
  auto db = Make();
  db->SetExclusive(false);
  // A short retry interval keeps waits on the other process's locks short.
  db->SetLockRetryInterval(5);
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Shared");
  t.Open();
  t.AppendRecord({plat::Variant(1)});
  // The lambda runs in a child process and its return value comes back as code. It is 0 when the
  // child saw the parent's one record and appended 2 to 20, and 1 when its count was wrong.
  const int code = testsupport::RunInChild([this] {
    TZelDataBase other;
    other.SetDataBaseName(File());
    other.SetLockRetryInterval(5);
    other.SetConnected(true);
    TZelTable mine;
    mine.SetDataBase(&other);
    mine.SetTableName("Shared");
    mine.Open();
    if (mine.RecordCount() != 1) return 1;
    for (int32_t n = 2; n <= 20; ++n) mine.AppendRecord({plat::Variant(n)});
    mine.Close();
    other.SetConnected(false);
    return 0;
  });
  EXPECT_EQ(code, 0);
  // The parent's cursor needs a Refresh to see the child's rows.
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 20);
  t.Last();
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 20);
  t.Close();
  db->SetConnected(false);
}

TEST_F(DatabaseFile, AReplacedLockFileStopsWritesWithTheLockFileError) {
  {
    auto db = Make();
    db->CreateDatabase();
    db->SetConnected(true);
    TZelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("Counts");
    t.FieldDefs().Add("N", plat::ftInteger);
    t.CreateTable();
  }
  auto db = Make();
  db->SetExclusive(false);
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Counts");
  t.Open();
  t.AppendRecord({plat::Variant(1)});
  // Another process would now make a lock file of its own and never meet
  // this connection's locks.
  const std::string lockFile = TDiskMgr::GetLockFileName(File());
  // The lock file is deleted while this connection is open and replaced by one holding a single
  // zero byte.
  ASSERT_TRUE(plat::DeleteFile(lockFile));
  std::ofstream(lockFile).put('\0');
  struct Case {
    const char* Name;
    std::function<void()> Write;
  };
  // Both a record write and starting a transaction must detect the replaced lock file.
  const Case cases[] = {
      {"append", [&] { t.AppendRecord({plat::Variant(2)}); }},
      {"transaction", [&] { db->StartTransaction(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Write();
      // This is reached only if Write returned without raising.
      ADD_FAILURE() << "no error";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2306) << e.Message();
    }
  }
  // The refused append may leave the table in insert mode. Cancel returns it to browsing, with
  // only the first record.
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  db->SetConnected(false);
}

// The lock file removed while a transaction is open: another process makes
// a new one and never meets this connection's locks. The commit finds out
// and writes nothing; the other process's change stands.
TEST_F(DatabaseFile, ACommitWhoseLockFileWasReplacedFailsAndWritesNothing) {
  {
    auto db = Make();
    db->CreateDatabase();
    db->SetConnected(true);
    TZelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("Counter");
    t.FieldDefs().Add("ID", plat::ftInteger);
    t.FieldDefs().Add("N", plat::ftInteger);
    t.IndexDefs().Add("pk", "ID", {plat::ixPrimary, plat::ixUnique});
    t.CreateTable();
    t.Open();
    t.AppendRecord({plat::Variant(1), plat::Variant(0)});
    t.Close();
  }
  // Reads N from the first record, adds one and posts it.
  const auto increment = [](TZelTable& T) {
    T.First();
    T.Edit();
    T.FieldByName("N")->SetAsInteger(T.FieldByName("N")->AsInteger() + 1);
    T.Post();
  };
  auto db = Make();
  db->SetExclusive(false);
  // Small retry values keep lock waits between the two processes short.
  db->SetLockRetryMaximum(3);
  db->SetLockRetryInterval(5);
  db->SetConnected(true);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName("Counter");
  t.Open();
  db->StartTransaction();
  // Inside the transaction this connection takes N from 0 to 1, not yet committed.
  increment(t);
  ASSERT_TRUE(plat::DeleteFile(TDiskMgr::GetLockFileName(File())));
  const int other = testsupport::RunInChild([&] {
    TZelDataBase b;
    b.SetDataBaseName(File());
    b.SetLockRetryMaximum(3);
    b.SetLockRetryInterval(5);
    b.SetConnected(true);
    TZelTable mine;
    mine.SetDataBase(&b);
    mine.SetTableName("Counter");
    mine.Open();
    b.StartTransaction();
    // The child commits its own increment, 0 to 1, while the parent's transaction is still open.
    increment(mine);
    b.Commit();
    mine.Close();
    b.SetConnected(false);
    return 0;
  });
  ASSERT_EQ(other, 0);
  // The file as the child left it; the failed commit must not change a single byte.
  const std::vector<uint8_t> before = storagetest::FileBytes(File());
  try {
    db->Commit();
    ADD_FAILURE() << "the commit went through";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2306) << e.Message();
  }
  EXPECT_EQ(storagetest::FileBytes(File()), before);
  // Rolls back only if the failed commit left the transaction open.
  if (db->InTransaction()) db->Rollback();
  t.Close();
  db->SetConnected(false);
  auto check = Make();
  check->SetConnected(true);
  TZelTable c;
  c.SetDataBase(check.get());
  c.SetTableName("Counter");
  c.Open();
  // One record with N = 1: the child's increment stands and the parent's is gone.
  EXPECT_EQ(c.RecordCount(), 1);
  EXPECT_EQ(c.FieldByName("N")->AsInteger(), 1);
  c.Close();
  check->SetConnected(false);
  EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
}

// A file cut by exactly its last page: the map still gives that page to
// its table. A write that needs pages, whether they come from the end of
// the file or from the map's free runs, is refused with the corruption
// error before anything is written.
TEST_F(DatabaseFile, AFileCutByItsLastPageTakesNoWrite) {
  for (const bool freeRuns : {false, true}) {
    // Two runs. Without free pages, new pages come from the end of the file. After Gone is
    // deleted, the map has free runs to give.
    SCOPED_TRACE(freeRuns ? "free pages in the map" : "pages appended at the end");
    // Each run starts from a new file.
    std::remove(File().c_str());
    {
      auto db = Make();
      db->CreateDatabase();
      db->SetConnected(true);
      for (const char* name : {"Gone", "T"}) {
        TZelTable t;
        t.SetDataBase(db.get());
        t.SetTableName(name);
        t.FieldDefs().Add("K", plat::ftInteger);
        t.FieldDefs().Add("M", plat::ftMemo);
        t.IndexDefs().Add("pk", "K", {plat::ixPrimary, plat::ixUnique});
        t.CreateTable();
        t.Open();
        // Twenty records with 3000-character memos give each table many pages.
        for (int32_t k = 1; k <= 20; ++k)
          t.AppendRecord({plat::Variant(k), plat::Variant(std::string(3000, 'm'))});
        t.Close();
      }
      if (freeRuns) db->DeleteTable("Gone", false);
      db->SetConnected(false);
    }
    std::vector<uint8_t> bytes = Bytes();
    // The cut assumes 4096-byte pages and a file longer than eight of them.
    ASSERT_GT(bytes.size(), 8u * 4096u);
    bytes.erase(bytes.end() - 4096, bytes.end());  // cut by exactly its last page
    // The cut bytes are written back with trunc, so the file ends one page early.
    std::ofstream(File(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto db = Make();
    db->SetConnected(true);
    TZelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("T");
    t.Open();
    try {
      // Forty more rows of 3000 characters must need new pages, and the first write that needs one
      // is expected to raise.
      for (int32_t k = 100; k < 140; ++k)
        t.AppendRecord({plat::Variant(k), plat::Variant(std::string(3000, 'n'))});
      ADD_FAILURE() << "every write went through";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2103) << e.Message();
    }
    // The refused append may leave insert mode, so Cancel runs only when it did.
    if (t.State() != plat::dsBrowse) t.Cancel();
    t.Close();
    db->SetConnected(false);
    // The file holds exactly the bytes of the cut file: nothing was written before the error.
    EXPECT_EQ(Bytes(), bytes);
  }
  // Damaged on purpose.
  std::remove(File().c_str());
}

// A damaged index whose entry of key 600 leads to the record of key 3, in
// another leaf: a walk would go 3, 4, ... 599, 3, 4, ... for ever. It stops
// with the corruption error once it has met more records than the table
// holds, and nothing is written. Within one leaf the same damage is
// reported as soon as the entries are read ahead.
TEST_F(DatabaseFile, AWalkThatWouldLoopStopsWithTheCorruptionError) {
  // In the first run key 600's record address is replaced by key 3's, which sits in another leaf.
  // In the second run key 10, in the same leaf as key 3, gets the same change.
  for (const int32_t damaged : {600, 10}) {
    SCOPED_TRACE("key " + std::to_string(damaged));
    // This kRows is the row count and hides the vector of sample rows for the scope of the loop.
    constexpr int32_t kRows = 800;
    std::remove(File().c_str());
    {
      auto db = Make();
      db->CreateDatabase();
      db->SetConnected(true);
      TZelTable t;
      t.SetDataBase(db.get());
      t.SetTableName("Loop");
      t.FieldDefs().Add("K", plat::ftInteger);
      t.IndexDefs().Add("pk", "K", {plat::ixPrimary, plat::ixUnique});
      t.CreateTable();
      t.Open();
      for (int32_t k = 1; k <= kRows; ++k) t.AppendRecord({plat::Variant(k)});
      t.Close();
      db->SetConnected(false);
    }
    // The table's leaves: pages flagged leaf whose entries are keys of
    // this index (entry: length u16 = 15, count u32, record address u32,
    // null bitmap byte, the key as i32), ascending within 1 .. kRows.
    std::vector<uint8_t> bytes = Bytes();
    // Reads a little-endian 32-bit word at a byte offset in the file image.
    const auto u32 = [&bytes](size_t At) {
      return static_cast<uint32_t>(bytes[At] | bytes[At + 1] << 8 | bytes[At + 2] << 16 |
                                   static_cast<uint32_t>(bytes[At + 3]) << 24);
    };
    std::map<uint32_t, size_t> entries;
    // Every 4096-byte page is tried. A page is taken as a leaf when the word at its start is 1 and
    // the word at 4, the bytes used, is a non-zero multiple of 15 that fits after the 16-byte
    // header.
    for (size_t page = 0; page + 4096 <= bytes.size(); page += 4096) {
      const uint32_t used = u32(page + 4);
      if (u32(page) != 1 || used == 0 || used % 15 != 0 || used > 4096 - 16) continue;
      std::map<uint32_t, size_t> leaf;
      uint32_t prior = 0;
      for (size_t at = page + 16; at < page + 16 + used; at += 15) {
        const uint32_t key = u32(at + 11);
        // An entry that breaks the pattern stops the scan of this page: a length other than 15, a
        // key not above the prior one, or a key above kRows.
        if ((bytes[at] | bytes[at + 1] << 8) != 15 || key <= prior || key > kRows) break;
        leaf[key] = at;
        prior = key;
      }
      // A page counts only if all its entries parsed, so a page that happens to start with 1 is
      // not taken for a leaf.
      if (leaf.size() == used / 15) entries.insert(leaf.begin(), leaf.end());
    }
    // Each key from 1 to 800 must be found exactly once, or the layout was not as described above.
    ASSERT_EQ(entries.size(), static_cast<size_t>(kRows)) << "the leaves were not found";
    // The record address sits at offset 6 of an entry, after the length and count. Key 3's address
    // is copied over the damaged key's.
    const size_t from = entries[3] + 6;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(from + 4),
              bytes.begin() + static_cast<std::ptrdiff_t>(entries[damaged] + 6));
    // The whole patched image is written back from offset 0.
    Patch(0, bytes);
    auto db = Make();
    db->SetExclusive(false);
    db->SetConnected(true);
    TZelTable t;
    t.SetDataBase(db.get());
    t.SetTableName("Loop");
    t.Open();
    int32_t met = 0;
    try {
      // met is capped at three times the row count, so a walk that does loop ends the test instead
      // of running for ever.
      for (t.First(); !t.Eof() && met <= 3 * kRows; t.Next()) ++met;
      ADD_FAILURE() << "the walk ended after " << met << " records";
    } catch (const EZelDatabaseError& e) {
      // The two kinds of damage give different codes: 0x2305 within one leaf and 0x2103 across
      // leaves.
      EXPECT_EQ(e.ErrorCode(), damaged == 10 ? 0x2305 : 0x2103) << e.Message();
    }
    // The error comes no later than after as many records as the table holds.
    EXPECT_LE(met, kRows);
    t.Close();
    db->SetConnected(false);
    // Browsing the damaged table writes nothing.
    EXPECT_EQ(Bytes(), bytes);
  }
  // Damaged on purpose.
  std::remove(File().c_str());
}

TEST_F(DatabaseFile, NamesHoldingANulByteAreRefused) {
  auto db = Make();
  db->CreateDatabase();
  db->SetConnected(true);
  // The explicit length 6 keeps the zero byte inside the name.
  const std::string nul("Ta\0ble", 6);
  TZelTable t;
  t.SetDataBase(db.get());
  t.SetTableName(nul);
  t.FieldDefs().Add("N", plat::ftInteger);
  try {
    t.CreateTable();
    ADD_FAILURE() << "a table name with a NUL byte was taken";
  } catch (const EZelDatabaseError& e) {
    // This is the same code a table name of 41 characters gets.
    EXPECT_EQ(e.ErrorCode(), 0x2737) << e.Message();
  }
  db->SetConnected(false);
  // The database name cut at the NUL would open this file.
  for (const bool create : {false, true}) {
    TZelDataBase other;
    // The test file's name is followed by a zero byte and more text. Cut at the zero byte, it
    // would name the file made above.
    other.SetDataBaseName(File() + std::string("\0x.zel", 6));
    try {
      if (create) {
        other.CreateDatabase();
      } else {
        other.SetConnected(true);
      }
      ADD_FAILURE() << "a database name with a NUL byte was taken";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2786) << e.Message();
    }
  }
}

TEST(LoginDialog, TheFlagsDecideWhatIsAskedAndOnlyOKChangesTheValues) {
  struct TCase {
    int32_t Flags;
    bool KeyEnabled, UserEnabled;
    const char* Focus;
  };
  // Flags 1 ask for the key only. Flags 2 ask for the user name and password only, with focus on
  // the password box. Flags 3 ask for all three, with focus on the key box.
  for (const TCase& c : {TCase{1, true, false, "ebMasterKey"}, TCase{2, false, true, "ebPassword"},
                         TCase{3, true, true, "ebMasterKey"}}) {
    TZelPasswordDialog seen;
    // The hook copies the dialog as shown, then fills every box and answers Cancel.
    SetZelLoginDialogHook([&](TZelPasswordDialog& D) {
      seen = D;
      D.ebMasterKey.SetText(std::string(50, 'k'));
      D.ebUsername.SetText("ann");
      D.ebPassword.SetText("pw");
      return mrCancel;
    });
    std::string key = "old", password = "p0", user = "u0";
    // Cancel makes the call return false and leaves the three strings unchanged.
    EXPECT_FALSE(ShowZelLoginDialog("/data/db.zel", c.Flags, key, password, user));
    EXPECT_EQ(key + password + user, "oldp0u0");
    EXPECT_EQ(seen.ebMasterKey.Enabled, c.KeyEnabled);
    EXPECT_EQ(seen.ebUsername.Enabled, c.UserEnabled);
    // A disabled key box is coloured clMenu, an enabled one clWindow.
    EXPECT_EQ(seen.ebMasterKey.Color, c.KeyEnabled ? clWindow : clMenu);
    EXPECT_EQ(seen.ActiveControl, c.Focus);
    // The caption shows only the file name from the path.
    EXPECT_EQ(seen.Caption, "Database Login - db.zel");
    EXPECT_EQ(seen.lblMasterKey.Caption, "Database Password:");

    // The same answers given with OK, so the values are copied out.
    SetZelLoginDialogHook([](TZelPasswordDialog& D) {
      D.ebMasterKey.SetText(std::string(50, 'k'));
      D.ebUsername.SetText("ann");
      D.ebPassword.SetText("pw");
      return mrOk;
    });
    EXPECT_TRUE(ShowZelLoginDialog("db.zel", c.Flags, key, password, user));
    // Fifty characters were typed, and the key comes back cut to 40.
    EXPECT_EQ(key, std::string(40, 'k'));
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(password, "pw");
  }
  SetZelLoginDialogHook(nullptr);
  std::string key, password, user;
  // With no hook installed the call returns false, as the Cancel default gives.
  EXPECT_FALSE(ShowZelLoginDialog("db.zel", 1, key, password, user));
}

}  // namespace
}  // namespace zel
