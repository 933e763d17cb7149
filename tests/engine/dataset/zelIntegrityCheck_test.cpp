// The integrity checker on database files: whole files of every kind the
// tests write pass, and files damaged on purpose have each fault named with
// its table, index and page.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/zelDatabase.h"
#include "platform/db/Fields.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using plat::Variant;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPage = 4096;
constexpr uint32_t kUserMap = 12288;

// Reads four bytes at At as a little-endian value; the top byte is cast first so that shifting it
// by 24 is done on an unsigned value rather than on a promoted int.
uint32_t Get32(const Bytes& B, uint32_t At) {
  return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}
// Reads two bytes at At as a little-endian value.
uint16_t Get16(const Bytes& B, uint32_t At) {
  return static_cast<uint16_t>(B[At] | (B[At + 1] << 8));
}
// Writes V as four little-endian bytes from At, the inverse of Get32.
void Put32(Bytes& B, uint32_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + static_cast<uint32_t>(i)] = static_cast<uint8_t>(V >> (8 * i));
}

class IntegrityCheckFiles : public ::testing::Test {
 protected:
  // Every test in the fixture works on this one file in the temporary directory, so each case
  // overwrites or removes what the previous one left.
  std::string File() const { return Dir.File("check.zel"); }

  // Opens the database file in exclusive mode, creating it first when Create is set; encryption is
  // switched on only for a non-empty Key.
  std::unique_ptr<TZelDataBase> Connect(bool Create, const std::string& Key = {}) {
    auto db = std::make_unique<TZelDataBase>();
    db->SetDataBaseName(File());
    db->SetExclusive(true);
    if (!Key.empty()) {
      db->SetUseEncryption(true);
      db->SetMasterKey(Key);
    }
    if (Create) db->CreateDatabase();
    db->SetConnected(true);
    return db;
  }

  // People (ID, Name, Born, Note as memo): a primary index on ID, ByName on
  // (Name, ID) ignoring case, ByBorn descending. Every DeleteEvery-th row
  // is deleted again (0: none).
  void MakePeople(TZelDataBase& Db, int Rows, int DeleteEvery = 0) {
    TZelTable t;
    t.SetDataBase(&Db);
    t.SetTableName("People");
    t.FieldDefs().Add("ID", plat::ftInteger);
    t.FieldDefs().Add("Name", plat::ftString, 20);
    t.FieldDefs().Add("Born", plat::ftDateTime);
    t.FieldDefs().Add("Note", plat::ftMemo);
    t.IndexDefs().Add("", "ID", plat::TIndexOptions{plat::ixPrimary, plat::ixUnique});
    t.IndexDefs().Add("ByName", "Name;ID", plat::TIndexOptions{plat::ixCaseInsensitive});
    t.IndexDefs().Add("ByBorn", "Born", plat::TIndexOptions{plat::ixDescending});
    t.CreateTable();
    t.Open();
    for (int i = 0; i < Rows; ++i) {
      // Odd rows spell the name with a capital and even rows without, and i % 37 repeats names, so
      // ByName sees case-only differences and duplicates that ID has to order.
      const std::string name = (i % 2 != 0 ? "Name " : "name ") + std::to_string(i % 37);
      // Born is null on every fifth row, and Note is 0, 300 or 600 characters long as i % 3 is 0,
      // 1 or 2.
      t.AppendRecord({Variant(i), Variant(name),
                      i % 5 == 0 ? Variant() : Variant(40000.0 + (i * 7) % 101),
                      Variant(std::string(static_cast<size_t>(i % 3) * 300, 'm'))});
    }
    if (DeleteEvery > 0) {
      // Deletes IDs 0, DeleteEvery, 2*DeleteEvery and so on; with 60 rows and DeleteEvery 5 that
      // is 12 rows, 0 through 55.
      for (int i = 0; i < Rows; i += DeleteEvery) {
        ASSERT_TRUE(t.FindKey({Variant(i)}));
        t.Delete();
      }
    }
    t.Close();
  }

  // A file of People that the checker passes.
  Bytes WholePeople(int Rows, int DeleteEvery = 0) {
    {
      auto db = Connect(true);
      MakePeople(*db, Rows, DeleteEvery);
      // The database is disconnected and destroyed at the end of the block, before the checker and
      // the stream below open the file.
      db->SetConnected(false);
    }
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
    std::ifstream in(File(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Write(const Bytes& B) {
    // Truncates, so a shorter buffer leaves no tail of the previous file behind.
    std::ofstream out(File(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
  }

  // The checker's report on B, which must find a fault.
  std::string Report(const Bytes& B) {
    Write(B);
    // The message is taken from the result itself, so a failing check hands its full report back
    // to the caller.
    const ::testing::AssertionResult result = testsupport::DatabaseIsIntact(File());
    EXPECT_FALSE(result);
    return result.message();
  }

  // People is the first user table.
  static uint32_t Header(const Bytes& B) { return Get32(B, kUserMap + 4); }
  static uint32_t Root(const Bytes& B, uint32_t Slot) {
    // Each index slot takes 6 bytes in the table header: a four-byte root page offset here,
    // followed by the two-byte depth that Depth reads.
    return Get32(B, Header(B) + 0x30 + 6 * Slot);
  }
  static uint16_t Depth(const Bytes& B, uint32_t Slot) {
    return Get16(B, Header(B) + 0x34 + 6 * Slot);
  }
  // The offsets of the entries of the index page at Page.
  static std::vector<uint32_t> Entries(const Bytes& B, uint32_t Page) {
    std::vector<uint32_t> out;
    // Page + 4 holds the number of bytes used by entries, which start at Page + 16; each entry
    // begins with its own 16-bit length, which steps pos to the next one.
    const uint32_t used = Get32(B, Page + 4);
    for (uint32_t pos = 0; pos < used; pos += Get16(B, Page + 16 + pos))
      out.push_back(Page + 16 + pos);
    return out;
  }
  // The record addresses in ID order, from the leaves of the primary index.
  static std::vector<uint32_t> Records(const Bytes& B) {
    uint32_t page = Root(B, 0);
    // Descends through the first entry's child pointer at offset 6 once per level below the root;
    // at depth 1 the loop does not run and the root is the leaf.
    for (int level = 1; level < Depth(B, 0); ++level) page = Get32(B, Entries(B, page)[0] + 6);
    std::vector<uint32_t> out;
    // Walks the leaves through the link at page + 8 until it reads 0, taking each entry's record
    // address at offset 6.
    for (; page != 0; page = Get32(B, page + 8))
      for (uint32_t e : Entries(B, page)) out.push_back(Get32(B, e + 6));
    return out;
  }

  static void ExpectNamed(const std::string& Report, const std::vector<std::string>& Parts) {
    for (const std::string& part : Parts)
      EXPECT_NE(Report.find(part), std::string::npos) << "no \"" << part << "\" in\n" << Report;
  }

  testsupport::TempDir Dir;
};

TEST_F(IntegrityCheckFiles, WholeFilesOfEveryKindPass) {
  struct Case {
    const char* Name;
    std::function<void(TZelDataBase&)> Fill;
    // Empty unless a case sets it, which leaves the database unencrypted.
    std::string Key = {};
  };
  const auto table = [](TZelDataBase& Db, const std::string& Name,
                        const std::function<void(TZelTable&)>& Define,
                        const std::function<void(TZelTable&)>& Rows) {
    TZelTable t;
    t.SetDataBase(&Db);
    t.SetTableName(Name);
    Define(t);
    t.CreateTable();
    t.Open();
    Rows(t);
    t.Close();
  };
  const std::vector<Case> cases = {
      {"several indexes, memo, deleted rows, a tree of two levels",
       [this](TZelDataBase& Db) { MakePeople(Db, 900, 7); }},
      {"blobs, compressed and not",
       [&](TZelDataBase& Db) {
         for (bool compressed : {false, true})
           table(
               Db, compressed ? "Packed" : "Plain",
               [&](TZelTable& T) {
                 T.FieldDefs().Add("K", plat::ftInteger);
                 T.FieldDefs().Add("Data", plat::ftBlob);
                 T.IndexDefs().Add("", "K", plat::TIndexOptions{plat::ixPrimary});
                 // The loop builds the same table twice, once with blob compression off and once
                 // on.
                 T.SetBlobCompression(compressed);
               },
               [](TZelTable& T) {
                 for (int i = 0; i < 40; ++i)
                   T.AppendRecord(
                       {Variant(i), Variant(std::string(static_cast<size_t>(i) * 97,
                                                        static_cast<char>('a' + i % 26)))});
                 // A blob grows, one shrinks, one goes.
                 ASSERT_TRUE(T.FindKey({Variant(3)}));
                 T.Edit();
                 T.FieldByName("Data")->SetAsString(std::string(5000, 'x'));
                 T.Post();
                 ASSERT_TRUE(T.FindKey({Variant(30)}));
                 T.Edit();
                 T.FieldByName("Data")->SetAsString("short");
                 T.Post();
                 ASSERT_TRUE(T.FindKey({Variant(20)}));
                 T.Delete();
               });
       }},
      {"ASCII order, wide strings, small and odd key types",
       [&](TZelDataBase& Db) {
         table(
             Db, "Mixed",
             [](TZelTable& T) {
               T.FieldDefs().Add("S", plat::ftString, 12);
               T.FieldDefs().Add("W", plat::ftWideString, 24);
               T.FieldDefs().Add("Small", plat::ftSmallint);
               T.FieldDefs().Add("Flag", plat::ftBoolean);
               T.FieldDefs().Add("Money", plat::ftCurrency);
               T.IndexDefs().Add("ByS", "S;Small", plat::TIndexOptions{plat::ixCaseInsensitive});
               T.IndexDefs().Add("ByW", "W", plat::TIndexOptions{plat::ixDescending});
               T.IndexDefs().Add("ByFlag", "Flag;Money", plat::TIndexOptions{});
               T.SetSortOrder(soASCII);
             },
             [](TZelTable& T) {
               const char* words[] = {"apple", "Apple", "_under", "[x]", "zeta", "", "Zeta"};
               for (int i = 0; i < 300; ++i)
                 T.AppendRecord({i % 11 == 0 ? Variant() : Variant(words[i % 7]),
                                 Variant(std::string(words[(i + 3) % 7]) + "\xc3\xa9"),
                                 Variant(i % 9 - 4), Variant(i % 2 == 0), Variant(i * 0.25 - 10)});
             });
       }},
      {"an encrypted database", [this](TZelDataBase& Db) { MakePeople(Db, 50, 4); }, "opensesame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      auto db = Connect(true, c.Key);
      c.Fill(*db);
      db->SetConnected(false);
    }
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
    // The file is removed so that the next case creates its database fresh.
    std::remove(File().c_str());
  }
}

TEST_F(IntegrityCheckFiles, IndexesThatDisagreeWithTheRecordsAreNamed) {
  const Bytes whole = WholePeople(60, 5);
  const uint32_t leaf = Root(whole, 1);
  // A depth of 1 means ByName's root page is also its only leaf.
  ASSERT_EQ(Depth(whole, 1), 1);
  const uint32_t last = Entries(whole, leaf).back();
  const uint16_t length = Get16(whole, last);
  const std::string index = "table People (1) index 'ByName' (slot 1)";
  // The free-block run the header points to; a record address there is not a record in use.
  const uint32_t freeBlock = Get32(whole, Header(whole) + 0x0C);
  // The fourth record in ID order, which the last case marks as not in use by zeroing its first
  // byte.
  const uint32_t record = Records(whole)[3];
  struct Case {
    const char* Name;
    std::function<void(Bytes&)> Damage;
    std::vector<std::string> Says;
  };
  const std::vector<Case> cases = {
      {"a key removed",
       [&](Bytes& B) {
         // The last entry is cleared and the used count cut by its length, so the leaf simply ends
         // one key earlier.
         std::memset(B.data() + last, 0, length);
         Put32(B, leaf + 4, Get32(B, leaf + 4) - length);
       },
       {index, "is missing from the index"}},
      {"a key doubled",
       [&](Bytes& B) {
         // Copies the last entry to just past itself and grows the used count, so the same key
         // appears twice in a row.
         std::memmove(B.data() + last + length, B.data() + last, length);
         Put32(B, leaf + 4, Get32(B, leaf + 4) + length);
       },
       {index, "is in the index twice", "leaf page " + std::to_string(leaf / kPage)}},
      {"an entry naming a free block",
       [&](Bytes& B) { Put32(B, last + 6, freeBlock); },
       {index, "which is no record in use of the table", "is missing from the index"}},
      {"a record no longer in use",
       [&](Bytes& B) { B[record] = 0; },
       {"table People (1) records: block",
        "(page " + std::to_string(record / kPage) + ") is neither a record in use nor free (lost)",
        "which is no record in use"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes b = whole;
    c.Damage(b);
    ExpectNamed(Report(b), c.Says);
  }
}

TEST_F(IntegrityCheckFiles, ABrokenFreeBlockRunIsNamed) {
  const Bytes whole = WholePeople(60, 5);
  // The first block of the free run; the cases below overwrite one four-byte field of it at a
  // time.
  const uint32_t run = Get32(whole, Header(whole) + 0x0C);
  ASSERT_NE(run, 0u);
  struct Case {
    const char* Name;
    uint32_t At;  // offset in the run's first block
    uint32_t Value;
    const char* Says;
  };
  const std::vector<Case> cases = {
      {"next outside the file", 0x08, 0x7FFFF000, "lies outside the file"},
      {"next back to itself", 0x08, run, "loops back"},
      {"count past the store", 0x0C, 100000, "not the store's"},
      {"a non-zero head", 0x00, 1, "non-zero head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes b = whole;
    Put32(b, run + c.At, c.Value);
    ExpectNamed(Report(b), {"table People (1) records", c.Says});
  }
}

TEST_F(IntegrityCheckFiles, APageGivenOutTwiceIsNamed) {
  const Bytes whole = WholePeople(60);
  {
    SCOPED_TRACE("two trees");
    Bytes b = whole;
    // Points slot 2 (ByBorn) at ByName's root, so two trees claim that page while ByBorn's own
    // root is left with no index.
    Put32(b, Header(b) + 0x30 + 6 * 2, Root(b, 1));
    ExpectNamed(Report(b),
                {"page " + std::to_string(Root(whole, 1) / kPage) + " is given out twice",
                 "index 'ByName'", "index 'ByBorn'", "belongs to no index (lost)"});
  }
  {
    SCOPED_TRACE("two blob chains");
    Bytes b = whole;
    // With no deletions, entries 1 and 2 in ID order are rows 1 and 2, whose memos hold 300 and
    // 600 characters.
    const std::vector<uint32_t> recs = Records(b);
    // Rows 1 and 2 have memos; the second now shares the first's chain.
    const uint32_t note = 14 + 4 + 4 + 2 + 21 + 8;
    // Row 2's chain is left unreferenced, and the shared chain is reached from two records.
    Put32(b, recs[2] + note, Get32(b, recs[1] + note));
    ExpectNamed(Report(b), {"table People (1) blobs", "belongs to another chain too",
                            "neither free nor in a chain (lost)"});
  }
}

TEST_F(IntegrityCheckFiles, RecordsThatNoKeySearchFindsAreNamed) {
  const Bytes whole = WholePeople(900);
  // 900 rows need at least two levels, so the root holds separator entries rather than record
  // addresses.
  ASSERT_GE(Depth(whole, 0), 2);
  {
    // The records below the old separator now sort at or above it: a
    // search for them goes to the leaf behind theirs.
    SCOPED_TRACE("a separator key lowered");
    Bytes b = whole;
    const uint32_t second = Entries(b, Root(b, 0))[1];
    // Lowers the four-byte value at offset 11 of the root's second entry by 40.
    Put32(b, second + 11, Get32(b, second + 11) - 40);
    ExpectNamed(Report(b), {"table People (1) index (primary) (slot 0)", "a key search for record",
                            "does not find it"});
  }
  {
    SCOPED_TRACE("two bytes of a record changed");
    Bytes b = whole;
    // The record with ID 100, found from the primary index's leaves.
    const uint32_t rec = Records(b)[100];
    // Alters the record's bytes in place, so the key stored in the index no longer matches the
    // record and a search by the record's new key misses it.
    b[rec + 18] ^= 0x55;
    b[rec + 19] ^= 0x01;
    ExpectNamed(Report(b),
                {"table People (1) index (primary) (slot 0)", "page " + std::to_string(rec / kPage),
                 "does not hold the record's key", "does not find it"});
  }
}

}  // namespace
}  // namespace zel
