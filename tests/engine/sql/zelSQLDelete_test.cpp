// A DELETE of many rows takes their keys out of every index at once. The
// rows left, read through each index, are those a model keeps; the file
// stays whole; and row-by-row changes afterwards work on the trees the
// statement left. A DELETE of every row of a large table empties its stores
// at once: the table goes on as after a delete of each row, a rollback
// brings the rows back, and a failed write leaves the file whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "engine/sql/zelQueryTestFixture.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelDiskJournal.h"
#include "platform/os/Files.h"
#include "support/FaultingFileSystem.h"

namespace zel {
namespace {

struct Row {
  std::string Code;
  std::string Name;
  int32_t V = 0;
};

class BulkDelete : public querytest::Query {
 protected:
  void SetUp() override {
    Query::SetUp();
    Exec(
        "CREATE TABLE t (id INTEGER, code VARCHAR(12), name VARCHAR(20), v INTEGER, "
        "PRIMARY KEY (id));"
        "CREATE UNIQUE INDEX icode ON t (code);"
        "CREATE DESCENDING INDEX iv ON t (v);"
        "CREATE INDEX iname ON t (name)");
  }

  void Insert(int32_t Count) {
    TZelQuery q;
    q.SetDataBase(&Db);
    q.SQL().SetText("INSERT INTO t VALUES (:id, :code, :name, :v)");
    Db.StartTransaction();
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t id = NextId_++;
      Row r{"c" + std::to_string(id * 7919 % 100003), "n" + std::to_string(Rng_() % 40),
            static_cast<int32_t>(Rng_() % 1000)};
      q.ParamByName("id")->SetAsInteger(id);
      q.ParamByName("code")->SetAsString(r.Code);
      q.ParamByName("name")->SetAsString(r.Name);
      q.ParamByName("v")->SetAsInteger(r.V);
      q.ExecSQL();
      Model_[id] = r;
    }
    Db.Commit();
  }

  // The ids read through index Index (the primary one when empty), as the
  // model orders them by Less.
  void ExpectRows(const std::string& Index,
                  const std::function<bool(int32_t, const Row&, int32_t, const Row&)>& Less) {
    SCOPED_TRACE("index " + Index);
    auto t = Table("t");
    if (!Index.empty()) t->SetIndexName(Index);
    t->Open();
    std::vector<int32_t> ids;
    for (t->First(); !t->Eof(); t->Next()) ids.push_back(t->FieldByName("id")->AsInteger());
    t->Close();
    std::vector<int32_t> want;
    for (const auto& [id, row] : Model_) want.push_back(id);
    std::stable_sort(want.begin(), want.end(),
                     [&](int32_t A, int32_t B) { return Less(A, Model_.at(A), B, Model_.at(B)); });
    EXPECT_EQ(ids, want);
  }

  void ExpectModel() {
    // Equal values of a non-unique index come in the order of their rows'
    // insertion, which is the order of their ids here.
    ExpectRows("", [](int32_t A, const Row&, int32_t B, const Row&) { return A < B; });
    ExpectRows("icode",
               [](int32_t, const Row& A, int32_t, const Row& B) { return A.Code < B.Code; });
    ExpectRows("iv", [](int32_t A, const Row& RA, int32_t B, const Row& RB) {
      return RA.V != RB.V ? RA.V > RB.V : A < B;
    });
    ExpectRows("iname", [](int32_t A, const Row& RA, int32_t B, const Row& RB) {
      return RA.Name != RB.Name ? RA.Name < RB.Name : A < B;
    });
    Db.SetConnected(false);
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
    Db.SetConnected(true);
  }

  std::map<int32_t, Row> Model_;
  std::mt19937 Rng_{4711};
  int32_t NextId_ = 1;
};

TEST_F(BulkDelete, ManyRowsLeaveEveryIndexWholeForTheChangesAfter) {
  SCOPED_TRACE("seed 4711");
  Insert(3000);
  struct Case {
    const char* Where;
    std::function<bool(int32_t, const Row&)> Goes;
  };
  const Case cases[] = {
      {"v BETWEEN 100 AND 199", [](int32_t, const Row& R) { return R.V >= 100 && R.V <= 199; }},
      {"name = 'n3'", [](int32_t, const Row& R) { return R.Name == "n3"; }},
      {"id > 2500", [](int32_t Id, const Row&) { return Id > 2500; }},
      {"code >= 'c5'", [](int32_t, const Row& R) { return R.Code >= "c5"; }},
      {"id = 17", [](int32_t Id, const Row&) { return Id == 17; }},
      {"v < 700", [](int32_t, const Row& R) { return R.V < 700; }},
      {"id > 0", [](int32_t, const Row&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DELETE ... WHERE ") + c.Where);
    Exec(std::string("DELETE FROM t WHERE ") + c.Where);
    int32_t gone = 0;
    for (auto it = Model_.begin(); it != Model_.end();)
      if (c.Goes(it->first, it->second)) {
        it = Model_.erase(it);
        ++gone;
      } else {
        ++it;
      }
    EXPECT_EQ(Q.RowsAffected(), gone);
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
    // Rows added and deleted one at a time on what the statement left.
    Insert(150);
    for (int32_t i = 0; i < 8 && !Model_.empty(); ++i) {
      auto it = Model_.begin();
      std::advance(it, static_cast<long>(Rng_() % Model_.size()));
      Exec("DELETE FROM t WHERE id = " + std::to_string(it->first));
      EXPECT_EQ(Q.RowsAffected(), 1);
      Model_.erase(it);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectModel());
  }
}

// A table with an autoincrement column, a blob column (every fifth note
// spans several blob blocks) and a non-unique index, beside a table the
// DELETE must not touch.
class EmptyingDelete : public querytest::Query {
 protected:
  void SetUp() override {
    Query::SetUp();
    auto t = Table("t");
    t->FieldDefs().Add("id", plat::ftAutoInc);
    t->FieldDefs().Add("k", plat::ftInteger);
    t->FieldDefs().Add("name", plat::ftString, 20);
    t->FieldDefs().Add("notes", plat::ftMemo);
    t->IndexDefs().Add("ik", "k", {plat::ixPrimary, plat::ixUnique});
    t->IndexDefs().Add("iname", "name", {});
    t->CreateTable();
    Exec("CREATE TABLE other (k INTEGER, v VARCHAR(10), PRIMARY KEY (k))");
    Exec("INSERT INTO other VALUES (1, 'kept')");
  }

  // Rows with k from First on, in one transaction.
  void Fill(int32_t First, int32_t Count) {
    TZelQuery q;
    q.SetDataBase(&Db);
    q.SQL().SetText("INSERT INTO t (k, name, notes) VALUES (:k, :name, :notes)");
    Db.StartTransaction();
    for (int32_t k = First; k < First + Count; ++k) {
      q.ParamByName("k")->SetAsInteger(k);
      q.ParamByName("name")->SetAsString("n" + std::to_string(k % 7));
      q.ParamByName("notes")->SetAsString(k % 5 == 0
                                              ? std::string(3000, static_cast<char>('a' + k % 26))
                                              : "note " + std::to_string(k));
      q.ExecSQL();
    }
    Db.Commit();
  }

  // "id,k" of every row of t read through Index, and the notes' total length.
  std::string Read(const std::string& Index) {
    auto t = Table("t");
    t->SetIndexName(Index);
    t->Open();
    std::string out;
    size_t notes = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      out += t->FieldByName("id")->AsString() + "," + t->FieldByName("k")->AsString() + ";";
      notes += t->FieldByName("notes")->AsString().size();
    }
    t->Close();
    return out + std::to_string(notes);
  }

  uintmax_t FileSize() { return std::filesystem::file_size(File()); }
};

TEST_F(EmptyingDelete, TheTableGoesOnAsAfterADeleteOfEachRow) {
  Fill(1, 10);
  {
    // Ten rows in a fresh file: deleted one by one.
    auto t = Table("t");
    t->Open();
    EXPECT_EQ(t->DeleteAllRecords(), -1);
    t->Close();
  }
  Exec("DELETE FROM t");
  EXPECT_EQ(Q.RowsAffected(), 10);
  Fill(11, 400);
  const uintmax_t filled = FileSize();
  // A statement kept prepared on the table, with its target open.
  TZelQuery kept;
  kept.SetDataBase(&Db);
  kept.SQL().SetText("DELETE FROM t WHERE k = :k");
  const auto keptDelete = [&](int32_t K) {
    kept.ParamByName("k")->SetAsInteger(K);
    kept.ExecSQL();
    return kept.RowsAffected();
  };
  EXPECT_EQ(keptDelete(11), 1);
  // A cursor standing on a row while the rows go.
  auto open = Table("t");
  open->Open();
  open->First();
  open->Next();
  {
    auto t = Table("t");
    t->Open();
    EXPECT_EQ(t->DeleteAllRecords(), 399);
    t->Close();
  }
  open->Refresh();
  EXPECT_TRUE(open->Eof());
  Fill(1000, 400);
  Exec("DELETE FROM t");
  EXPECT_EQ(Q.RowsAffected(), 400);
  EXPECT_EQ(Read("ik"), "0");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE name = 'n3'"), "0");
  // The autoincrement values go on; equal names keep the order of their
  // rows' arrival; the pages the rows held are taken again.
  Fill(2000, 400);
  EXPECT_LE(FileSize(), filled);
  std::string byKey;
  std::string byName;
  size_t notes = 0;
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t k = 2000 + i;
    byKey += std::to_string(811 + i) + "," + std::to_string(k) + ";";
    notes += k % 5 == 0 ? 3000 : ("note " + std::to_string(k)).size();
  }
  for (int32_t n = 0; n < 7; ++n)
    for (int32_t i = 0; i < 400; ++i)
      if ((2000 + i) % 7 == n)
        byName += std::to_string(811 + i) + "," + std::to_string(2000 + i) + ";";
  EXPECT_EQ(Read("ik"), byKey + std::to_string(notes));
  EXPECT_EQ(Read("iname"), byName + std::to_string(notes));
  open->Refresh();
  open->First();
  EXPECT_EQ(open->FieldByName("k")->AsInteger(), 2000);
  open->Close();
  EXPECT_EQ(keptDelete(12), 0);
  EXPECT_EQ(keptDelete(2399), 1);
  kept.Close();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), "399");
  EXPECT_EQ(Rows("other"), "1,kept");
}

TEST_F(EmptyingDelete, ARollbackBringsTheRowsBack) {
  Fill(1, 500);
  const std::string before = Read("iname");
  Db.StartTransaction();
  Exec("DELETE FROM t");
  EXPECT_EQ(Q.RowsAffected(), 500);
  EXPECT_EQ(Read("ik"), "0");
  Exec("INSERT INTO t (k, name) VALUES (7, 'n0')");
  Db.Rollback();
  EXPECT_EQ(Read("iname"), before);
  Fill(600, 20);
  Exec("DELETE FROM t");
  EXPECT_EQ(Q.RowsAffected(), 520);
  EXPECT_EQ(Rows("other"), "1,kept");
  // Rows added after it in the same transaction take the freed pages.
  Fill(1, 500);
  Db.StartTransaction();
  Exec("DELETE FROM t");
  EXPECT_EQ(Q.RowsAffected(), 500);
  Q.SQL().SetText("INSERT INTO t (k, name, notes) VALUES (:k, 'n1', :notes)");
  for (int32_t k = 1; k <= 100; ++k) {
    Q.ParamByName("k")->SetAsInteger(k);
    Q.ParamByName("notes")->SetAsString(std::string(static_cast<size_t>(k) * 50, 'm'));
    Q.ExecSQL();
  }
  Db.Commit();
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(k), MAX(k), MAX(id) FROM t"), "100,1,100,1120");
}

// Each write of the statement, to the file and to its journal, fails in
// turn: the statement fails, and the file holds either every row or none,
// whole, for the changes after.
TEST_F(EmptyingDelete, AFailedWriteLeavesTheFileWhole) {
  using testsupport::FaultingFileSystem;
  Fill(1, 300);
  const std::string before = Read("ik");
  Db.SetConnected(false);
  const std::string start = Dir.File("start.zel");
  ASSERT_TRUE(plat::CopyFile(File(), start, false));
  const auto fromStart = [&] {
    plat::DeleteFile(File());
    plat::DeleteFile(TDiskMgr::GetLockFileName(File()));
    ASSERT_TRUE(plat::CopyFile(start, File(), false));
  };
  FaultingFileSystem files;
  for (const std::string& target : {File(), JournalFileName(File())}) {
    SCOPED_TRACE(target);
    files.SetTarget(target);
    fromStart();
    {
      testsupport::InstalledFileSystem installed(files);
      Db.SetConnected(true);
      files.Reset();
      Exec("DELETE FROM t");
      Db.SetConnected(false);
    }
    ASSERT_GT(files.Count(FaultingFileSystem::opWrite), 0);
    for (const auto& fault :
         files.CountedCalls({FaultingFileSystem::opWrite, FaultingFileSystem::opFlush})) {
      SCOPED_TRACE(FaultingFileSystem::Describe(fault));
      fromStart();
      {
        testsupport::InstalledFileSystem installed(files);
        Db.SetConnected(true);
        files.Reset();
        files.FailAt(fault.Op, fault.N);
        EXPECT_THROW(Exec("DELETE FROM t"), EZelDatabaseError);
        EXPECT_TRUE(files.Struck());
        files.Reset();
        Q.Close();
        Db.SetConnected(false);
      }
      // The connection plays back what the journal holds.
      Db.SetConnected(true);
      const std::string seen = Read("ik");
      EXPECT_TRUE(seen == before || seen == "0") << seen;
      Db.SetConnected(false);
      EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
      Db.SetConnected(true);
      Exec("DELETE FROM t");
      Fill(1, 20);
      EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), "20");
      EXPECT_EQ(Rows("other"), "1,kept");
      Db.SetConnected(false);
    }
  }
  Db.SetConnected(true);
}

}  // namespace
}  // namespace zel
