// A DELETE of many rows takes their keys out of every index at once. The
// rows left, read through each index, are those a model keeps; the file
// stays whole; and row-by-row changes afterwards work on the trees the
// statement left.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

#include "engine/sql/zelQueryTestFixture.h"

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

}  // namespace
}  // namespace zel
