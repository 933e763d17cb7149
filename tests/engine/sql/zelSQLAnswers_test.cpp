// Answers a reader can check by hand on two small tables: how names bind when
// one table appears under several names, the types of expressions over
// aggregates, DISTINCT over long column texts, and what INSERT and UPDATE
// refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
#include "tests/engine/sql/zelQueryTestFixture.h"

namespace zel {
namespace {

using querytest::Query;

//   t(a INTEGER, b INTEGER) = (1,10), (2,20), (3,20)
//   s(a INTEGER)            = 1, 2
class Answers : public Query {
 protected:
  void SetUp() override {
    Query::SetUp();
    Exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    Exec("INSERT INTO t VALUES (1, 10)");
    Exec("INSERT INTO t VALUES (2, 20)");
    Exec("INSERT INTO t VALUES (3, 20)");
    Exec("CREATE TABLE s (a INTEGER)");
    Exec("INSERT INTO s VALUES (1)");
    Exec("INSERT INTO s VALUES (2)");
  }

  // The rows of a SELECT in the order given, or "error: <message>".
  std::string Answer(const std::string& Text) {
    try {
      return Select(Text);
    } catch (const EZelDatabaseError& e) {
      return "error: " + e.Message();
    }
  }

  // Each statement with its rows; an expected "error: <text>" must be an
  // error whose message holds the text.
  struct Case {
    const char* sql;
    const char* rows;
  };
  void ExpectAnswers(std::initializer_list<Case> Cases) {
    for (const Case& c : Cases) {
      const std::string answer = Answer(c.sql);
      const std::string expected = c.rows;
      if (expected.rfind("error: ", 0) == 0)
        EXPECT_NE(answer.find(expected.substr(7)), std::string::npos) << c.sql << ": " << answer;
      else
        EXPECT_EQ(answer, expected) << c.sql;
    }
  }

  // "ok", or the error's code and message.
  std::string Outcome(const std::string& Text) {
    try {
      Exec(Text);
      return "ok";
    } catch (const EZelDatabaseError& e) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%04X ", static_cast<unsigned>(e.ErrorCode()));
      return code + e.Message();
    }
  }
};

TEST_F(Answers, ATableWithACorrelationNameAnswersOnlyToIt) {
  // Matching a leaf by table name or correlation name alike lets the bare
  // name find the aliased instance: (1,1);(2,2) for the first statement and
  // each pair twice for the second.
  ExpectAnswers({
      {"SELECT * FROM s AS c, s ORDER BY 1, 2", "1,1;1,2;2,1;2,2"},
      {"SELECT s.a, c.a FROM s, s AS c ORDER BY 1, 2", "1,1;1,2;2,1;2,2"},
      {"SELECT c.a, s.a FROM s AS c, s WHERE c.a < s.a", "1,2"},
      {"SELECT c.a, d.a FROM s AS c, s AS d WHERE c.a > d.a", "2,1"},
      {"SELECT s.a FROM s AS c, s WHERE c.a = 2 ORDER BY 1", "1;2"},
      {"SELECT c.a, s.a FROM s AS c JOIN s ON c.a = s.a ORDER BY 1", "1,1;2,2"},
      {"SELECT c.a, s.a FROM s AS c, s WHERE c.a <> s.a ORDER BY s.a", "2,1;1,2"},
  });
}

TEST_F(Answers, AQualifiedGroupingColumnIsTheTablesNotASelectAlias) {
  // Grouping needs its columns in the result, so t.b outside it is refused;
  // binding t.b to the alias b instead gave one row, 50.
  ExpectAnswers({
      {"SELECT 50 AS b FROM t GROUP BY t.b", "error: Group By column not found : b"},
      {"SELECT 50 AS b, COUNT(*) FROM t GROUP BY t.b", "error: Group By column not found : b"},
      {"SELECT t.b FROM t GROUP BY t.b ORDER BY 1", "10;20"},
      {"SELECT b AS x, COUNT(*) FROM t GROUP BY t.b ORDER BY 1", "10,1;20,2"},
      {"SELECT a AS b, b AS a FROM t GROUP BY t.a, t.b ORDER BY t.b DESC, t.a", "2,20;3,20;1,10"},
      {"SELECT 50 AS b FROM t GROUP BY b", "50"},
  });
}

TEST_F(Answers, ACorrelationNameHidesItsTableFromTheOuterQuery) {
  // Binding t.a to the inner "t AS x" compares x.a with itself: no rows for
  // the first statement, 2 and 3 for the second.
  ExpectAnswers({
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.a < t.a) ORDER BY 1", "2;3"},
      {"SELECT a FROM t WHERE a IN (SELECT x.a + 1 FROM t AS x WHERE x.b = t.b)", "3"},
      {"SELECT a FROM t WHERE a IN (SELECT s.a FROM s WHERE s.a = t.a) ORDER BY 1", "1;2"},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM t WHERE t.a > 2)", "1;2;3"},
  });
}

TEST_F(Answers, ExpressionsOverAggregatesTakeTheTypeTheirOperatorsGive) {
  // Giving the whole expression COUNT's integer type cuts 1.5 to 2 and
  // 17.667 to 18.
  ExpectAnswers({
      {"SELECT 3 * COUNT(*) FROM t", "9"},
      {"SELECT COUNT(*) * 3 FROM t", "9"},
      {"SELECT COUNT(a) / 2 FROM t", "1.5"},
      {"SELECT 53 / COUNT(a) FROM t", "17.6666666666667"},
      {"SELECT COUNT(*) + SUM(a) FROM t", "9"},
      {"SELECT b, 3 * COUNT(*) FROM t GROUP BY b ORDER BY b", "10,3;20,6"},
      {"SELECT COUNT(a) FROM t", "3"},
  });
}

TEST_F(Answers, DistinctFindsResultColumnsWithLongTexts) {
  ExpectAnswers({
      {"SELECT DISTINCT COUNT ( DISTINCT CAST ( NULL AS INTEGER ) ) FROM t", "0"},
      {"SELECT DISTINCT 'a;b', b FROM t ORDER BY 2", "a;b,10;a;b,20"},
      {"SELECT DISTINCT b + 1000000 + 2000000 + 3000000 + 4000000 + 50000 FROM t ORDER BY 1",
       "10050010;10050020"},
  });
}

TEST_F(Answers, InsertAndUpdateRefuseNullInARequiredFieldAndLeaveTheTable) {
  Exec("CREATE TABLE d (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO d VALUES (1, 5)");
  const std::string refused = "Field 'id' must have a value";
  for (const char* sql :
       {"INSERT INTO d VALUES (NULL, 1)", "INSERT INTO d (v) VALUES (7)",
        "INSERT INTO d SELECT CAST(NULL AS INTEGER), a FROM t", "INSERT INTO d (v) SELECT a FROM t",
        "UPDATE d SET id = NULL", "UPDATE d SET id = NULL WHERE v = 5"}) {
    const std::string outcome = Outcome(sql);
    EXPECT_NE(outcome.find(refused), std::string::npos) << sql << ": " << outcome;
    EXPECT_EQ(Rows("d"), "1,5") << sql;
  }
}

TEST_F(Answers, AValueTheFieldCannotHoldIsAnEngineError) {
  Exec("CREATE TABLE d (id INTEGER, n SMALLINT)");
  Exec("INSERT INTO d VALUES (1, 1)");
  struct Case {
    const char* sql;
    const char* code;
  } cases[] = {
      {"INSERT INTO d VALUES (3000000000, 1)", "0x2603 "},
      {"INSERT INTO d VALUES (-3000000000, 1)", "0x2602 "},
      {"INSERT INTO d VALUES (1, 40000)", "0x2603 "},
      {"INSERT INTO d VALUES ('abc', 1)", "0x2710 "},
      {"UPDATE d SET id = 3000000000", "0x2603 "},
  };
  for (const auto& c : cases) {
    const std::string outcome = Outcome(c.sql);
    EXPECT_EQ(outcome.substr(0, 7), c.code) << c.sql << ": " << outcome;
    EXPECT_EQ(Rows("d"), "1,1") << c.sql;
  }
  Exec("INSERT INTO d VALUES (2147483647, -32768)");
  EXPECT_EQ(Rows("d"), "1,1;2147483647,-32768");
}

TEST_F(Answers, UsingJoinErrorsReadAsTheEngineWritesThem) {
  ExpectAnswers({
      {"SELECT * FROM t JOIN s USING a", "error: Missing '(' from using join specification"},
      {"SELECT * FROM t JOIN s USING (a b)",
       "error: Invalid column list syntax in using specification"},
      {"SELECT * FROM t JOIN s USING (", "error: Missing ')' from using join specification"},
  });
}

}  // namespace
}  // namespace zel
