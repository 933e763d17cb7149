// A host takes a query's parameters once and sets them for every run: the
// TParam objects live as long as the SQL text that named them. Running,
// preparing, opening and closing keep them; a new text keeps those it still
// names, with their values, and drops only the others. Under AddressSanitizer
// a freed parameter written through a kept pointer fails the test.
#include "engine/sql/zelSQL.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sql/zelQueryTestFixture.h"

namespace zel {
namespace {

class QueryParams : public querytest::Query {
 protected:
  void SetUp() override {
    Query::SetUp();
    Exec("CREATE TABLE t (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
  }
};

TEST_F(QueryParams, PointersTakenBeforeTheFirstRunServeEveryRun) {
  Q.SQL().SetText("INSERT INTO t (id, name) VALUES (:id, :name)");
  plat::TParam* id = Q.ParamByName("id");
  plat::TParam* name = Q.ParamByName("name");
  Db.StartTransaction();
  for (int32_t i = 1; i <= 50; ++i) {
    id->SetAsInteger(i);
    name->SetAsString("n" + std::to_string(i));
    Q.ExecSQL();
    ASSERT_EQ(Q.ParamByName("id"), id) << "run " << i;
    ASSERT_EQ(Q.ParamByName("name"), name) << "run " << i;
  }
  Db.Commit();
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(name), MAX(id) FROM t"), "50,n1,50");

  Q.SQL().SetText("SELECT name FROM t WHERE id = :id");
  id = Q.ParamByName("id");
  Q.Prepare();
  for (int32_t i = 1; i <= 50; i += 7) {
    id->SetAsInteger(i);
    Q.Open();
    EXPECT_EQ(querytest::Browse(Q), "n" + std::to_string(i));
    Q.Close();
    ASSERT_EQ(Q.ParamByName("id"), id);
  }
  Q.UnPrepare();
  id->SetAsInteger(2);
  Q.Open();
  EXPECT_EQ(querytest::Browse(Q), "n2");
  Q.Close();
}

TEST_F(QueryParams, ANewTextKeepsTheParametersItStillNames) {
  Q.SQL().SetText("SELECT id FROM t WHERE id = :a OR name = :b");
  plat::TParam* a = Q.ParamByName("a");
  a->SetAsInteger(3);
  Q.SQL().SetText("SELECT id FROM t WHERE name = :c OR id = :A");
  // Still named (names ignore case): the same object with its value, in the
  // order of the new text.
  EXPECT_EQ(Q.ParamByName("a"), a);
  EXPECT_EQ(a->AsInteger(), 3);
  ASSERT_EQ(Q.ParamCount(), 2);
  EXPECT_EQ(Q.Params().Items(0)->Name(), "c");
  EXPECT_EQ(Q.Params().Items(1), a);
  // No longer named: gone.
  EXPECT_EQ(Q.Params().FindParam("b"), nullptr);
}

}  // namespace
}  // namespace zel
