// Random SELECTs run through the query component and through SQLite on the
// same small tables, which hold NULLs and duplicates; the two must give the
// same rows. The statements stay inside the engine's dialect and lean on
// where name binding and typing can go wrong: the same table under several
// names, correlated subqueries over the same table, grouping by aliases and
// qualified names, aggregates inside expressions, DISTINCT.
//
// Where the engine differs by design, the SQLite text says what the engine
// means: "/" is real division (SQLite gets CAST(... AS REAL) or k.0); the
// engine raises an error on division by zero where SQLite gives NULL, which
// passes when SQLite's rows hold a NULL; rows are compared as multisets, so where NULLs sort does
// not matter; a UNION has two parts and no ALL, where one UNION de-duplicating every part gives
// what SQLite gives.
//
// A difference fails with the seed, the statement number and both texts;
// ZEL_ORACLE_SEED (shard k runs the seed plus k) and ZEL_ORACLE_STATEMENTS
// (all shards together) run other seeds or more statements.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/zelSQL.h"
#include "platform/rtl/Exceptions.h"
#include "tests/engine/sql/zelSqlCaseRunner.h"

namespace zel {
namespace {

// One statement in the engine's words and in SQLite's.
struct Statement {
  std::string Engine;
  std::string Sqlite;
  // It divides by an aggregate, which can be 0: the engine refuses what
  // SQLite answers with NULL.
  bool DividesByAggregate = false;
};

// A fragment in both dialects; most are the same text.
struct Text {
  std::string E, S;
  Text() = default;
  Text(std::string Both) : E(Both), S(std::move(Both)) {}  // NOLINT: implicit on purpose
  Text(std::string Engine, std::string Sqlite) : E(std::move(Engine)), S(std::move(Sqlite)) {}
};

Text operator+(const Text& A, const Text& B) {
  return {A.E + B.E, A.S + B.S};
}
Text operator+(const Text& A, const char* B) {
  return {A.E + B, A.S + B};
}
Text operator+(const char* A, const Text& B) {
  return {A + B.E, A + B.S};
}

//   t(a INTEGER, b INTEGER), u(a INTEGER, c INTEGER)
const char* const kSchema[] = {"CREATE TABLE t (a INTEGER, b INTEGER)",
                               "CREATE TABLE u (a INTEGER, c INTEGER)"};
const char* const kRows[] = {
    "INSERT INTO t VALUES (1, 10)",    "INSERT INTO t VALUES (2, 20)",
    "INSERT INTO t VALUES (3, 20)",    "INSERT INTO t VALUES (2, 20)",
    "INSERT INTO t VALUES (NULL, 10)", "INSERT INTO t VALUES (4, NULL)",
    "INSERT INTO t VALUES (-1, 30)",   "INSERT INTO u VALUES (1, 5)",
    "INSERT INTO u VALUES (2, NULL)",  "INSERT INTO u VALUES (2, 7)",
    "INSERT INTO u VALUES (NULL, 5)",  "INSERT INTO u VALUES (5, 10)",
};

class Generator {
 public:
  explicit Generator(uint32_t Seed) : Rng_(Seed) {}

  Statement Next() {
    DividesByAggregate_ = false;
    Text t;
    switch (Pick(7)) {
      case 0:
        t = SelfJoin();
        break;
      case 1:
        t = Correlated();
        break;
      case 2:
        t = Grouped();
        break;
      case 3:
        t = Aggregates();
        break;
      case 4:
        t = Distinct();
        break;
      case 5:
        t = Union();
        break;
      default:
        t = Joined();
        break;
    }
    return {t.E, t.S, DividesByAggregate_};
  }

 private:
  int Pick(int N) { return static_cast<int>(Rng_() % static_cast<uint32_t>(N)); }
  template <class T, size_t N>
  const T& OneOf(const T (&Items)[N]) {
    return Items[Pick(static_cast<int>(N))];
  }
  std::string Small() { return std::to_string(Pick(6) - 1); }
  std::string Op() { return OneOf({"=", "<>", "<", "<=", ">", ">="}); }

  // A condition on one row's column "q.col".
  std::string Cond(const std::string& Col) {
    switch (Pick(5)) {
      case 0:
        return Col + " IS NULL";
      case 1:
        return Col + " IS NOT NULL";
      case 2:
        return Col + " BETWEEN " + Small() + " AND " + std::to_string(Pick(30));
      default:
        return Col + " " + Op() + " " +
               (Col.back() == 'a' ? Small() : std::to_string(Pick(4) * 10));
    }
  }
  std::string Where(const std::string& Col) {
    if (Pick(3) == 0) return "";
    std::string w = " WHERE " + Cond(Col);
    if (Pick(3) == 0) w += std::string(Pick(2) ? " AND " : " OR ") + Cond(Col);
    return w;
  }

  // The same table twice, once or twice under a correlation name; the bare
  // name means the instance without one.
  Text SelfJoin() {
    const char* forms[][3] = {{"t AS x, t", "x", "t"},
                              {"t, t AS y", "t", "y"},
                              {"t AS x, t AS y", "x", "y"},
                              {"t x, t", "x", "t"}};
    const auto& f = OneOf(forms);
    const std::string l = f[1], r = f[2];
    const char* cols[] = {"a", "b"};
    std::string select = l + "." + OneOf(cols) + ", " + r + "." + OneOf(cols);
    if (Pick(4) == 0) select = "*";
    std::string where =
        " WHERE " + l + "." + OneOf(cols) + " " + Op() + " " + r + "." + OneOf(cols);
    if (Pick(3) == 0) where += " AND " + Cond(r + ".a");
    if (Pick(5) == 0) where = "";
    return "SELECT " + select + " FROM " + f[0] + where;
  }

  // A subquery over the same table, correlated through the outer name.
  Text Correlated() {
    const char* cols[] = {"a", "b"};
    const std::string c1 = OneOf(cols), c2 = OneOf(cols);
    const std::string inner = "t AS x WHERE x." + c1 + " " + Op() + " t." + c2;
    switch (Pick(6)) {
      case 5:
        return "SELECT x.a FROM t AS x WHERE EXISTS (SELECT 1 FROM t WHERE t." + c1 + " " + Op() +
               " x." + c2 + ")";
      case 0:
        return "SELECT a, b FROM t WHERE EXISTS (SELECT 1 FROM " + inner + ")";
      case 1:
        return "SELECT a, b FROM t WHERE NOT EXISTS (SELECT 1 FROM " + inner + ")";
      case 2:
        return "SELECT a FROM t WHERE a IN (SELECT x.a + " + Small() + " FROM t AS x WHERE x.b " +
               Op() + " t.b)";
      case 3:
        return "SELECT a, c FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a AND " +
               Cond("t.b") + ")";
      default:
        return "SELECT b FROM t WHERE EXISTS (SELECT 1 FROM t AS x WHERE x.b = t.b AND x.a " +
               Op() + " t.a)";
    }
  }

  // An aggregate, alone or inside an expression; "/" is real division.
  Text Aggregate(const std::string& Col) {
    const std::string k = std::to_string(Pick(4) + 1);
    const char* funcs[] = {"COUNT", "SUM", "MIN", "MAX", "AVG"};
    const std::string agg = Pick(4) == 0 ? "COUNT(*)" : std::string(OneOf(funcs)) + "(" + Col + ")";
    switch (Pick(6)) {
      case 0:
        return k + " * " + agg;
      case 1:
        return Text(agg + " / " + k, "CAST(" + agg + " AS REAL) / " + k);
      case 2:
        DividesByAggregate_ = true;
        return Text(k + " / " + agg, k + ".0 / " + agg);
      case 3:
        return agg + " + " + k;
      case 4:
        return "COUNT(*) + " + agg;
      default:
        return agg;
    }
  }

  // GROUP BY through a select alias, a bare name or a qualified name.
  Text Grouped() {
    const bool qualified = Pick(2) == 0;
    const std::string key = qualified ? "t.b" : "b";
    // An alias may be spelt like a column; then only t.b names the key.
    const int alias = Pick(4);
    const char* aliases[] = {"", " AS g", " AS a", " AS b"};
    const std::string column = key + aliases[alias];
    std::string by = Pick(2) == 0 ? "t.b" : "b";
    if (alias == 1 && Pick(2) == 0) by = "g";
    if (alias >= 2) by = "t.b";
    // HAVING reads result columns: its aggregate is one of them.
    Text having, counted;
    if (Pick(4) == 0) {
      having = Text(" HAVING COUNT(*) > 1");
      counted = Text(", COUNT(*)");
    }
    return "SELECT " + Text(column) + counted + ", " + Aggregate("a") + " FROM t" +
           Text(Where("t.a")) + " GROUP BY " + Text(by) + having;
  }

  Text Aggregates() {
    Text t = "SELECT " + Aggregate("a");
    if (Pick(2) == 0) t = t + ", " + Aggregate("b");
    return t + " FROM t" + Text(Where("a"));
  }

  Text Distinct() {
    switch (Pick(5)) {
      case 0:
        return "SELECT DISTINCT b FROM t" + Text(Where("a"));
      case 1:
        return Text("SELECT DISTINCT a, b FROM t");
      case 2:
        return "SELECT DISTINCT x.b FROM t AS x, t WHERE x.a " + Op() + " t.a";
      case 3:
        return Text("SELECT DISTINCT COUNT(DISTINCT b) FROM t") + Text(Where("a"));
      default:
        return "SELECT DISTINCT t.b FROM t, u WHERE t.a = u.a" +
               Text(Pick(2) ? "" : " AND u.c IS NOT NULL");
    }
  }

  Text Union() {
    return "SELECT a FROM t" + Text(Where("a")) + " UNION SELECT a FROM u" + Text(Where("c"));
  }

  Text Joined() {
    const char* kinds[] = {"JOIN", "LEFT JOIN", "INNER JOIN", "LEFT OUTER JOIN"};
    const bool alias = Pick(2) == 0;
    const std::string l = alias ? "x" : "t";
    return "SELECT " + l + ".a, " + l + ".b, u.c FROM t" + (alias ? " AS x " : " ") + OneOf(kinds) +
           " u ON " + l + ".a = u.a" + Where("u.c");
  }

  std::mt19937 Rng_;
  bool DividesByAggregate_ = false;
};

// A value as text, numbers in one form whatever their type.
std::string NumberText(double V) {
  if (std::fabs(V) < 1e-12) V = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", V);
  return buf;
}

std::vector<std::string> SqliteRows(sqlite3* Db, const std::string& Sql, std::string& Error) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    Error = sqlite3_errmsg(Db);
    return rows;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += "|";
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row += "NULL";
          break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          row += NumberText(sqlite3_column_double(stmt, i));
          break;
        default:
          row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      }
    }
    rows.push_back(row);
  }
  if (rc != SQLITE_DONE) Error = sqlite3_errmsg(Db);
  return rows;
}

std::vector<std::string> EngineRows(TZelQuery& Q, const std::string& Sql) {
  Q.SQL().SetText(Sql);
  Q.Open();
  std::vector<std::string> rows = zel::testing::VisibleRows(Q, [](plat::TField& f) {
    if (f.IsNull()) return std::string("NULL");
    return f.DataType() == plat::ftString ? f.AsString() : NumberText(f.AsFloat());
  });
  Q.Close();
  return rows;
}

uint32_t EnvNumber(const char* Name, uint32_t Default) {
  const char* v = std::getenv(Name);
  return v != nullptr && *v != '\0' ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : Default;
}

// The tables t and u with their rows in SQLite's memory and in the engine's
// memory database (nothing reaches a file; each result table is made and
// dropped in memory).
struct Both {
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> Lite{nullptr, sqlite3_close};
  TZelDataBase Db;
  TZelQuery Q;

  void Load() {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    Lite.reset(raw);
    Db.SetDataBaseName("MEMORY");
    Db.SetConnected(true);
    Q.SetDataBase(&Db);
    std::vector<const char*> setup(std::begin(kSchema), std::end(kSchema));
    setup.insert(setup.end(), std::begin(kRows), std::end(kRows));
    for (const char* sql : setup) {
      Q.SQL().SetText(sql);
      Q.ExecSQL();
      ASSERT_EQ(sqlite3_exec(Lite.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
  }
  ~Both() { Db.SetConnected(false); }
};

// The statements run in shards of their own seeds, so that the test run
// spreads them over its cores.
constexpr uint32_t kShards = 4;

class SQLOracle : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SQLOracle, RandomSelectsAgreeWithSqlite) {
  const uint32_t seed = EnvNumber("ZEL_ORACLE_SEED", 20261212) + GetParam();
  const uint32_t count = (EnvNumber("ZEL_ORACLE_STATEMENTS", 10000) + kShards - 1) / kShards;

  Both both;
  ASSERT_NO_FATAL_FAILURE(both.Load());
  sqlite3* const lite = both.Lite.get();
  TZelQuery& q = both.Q;

  Generator gen(seed);
  int failures = 0;
  for (uint32_t n = 0; n < count && failures < 5; ++n) {
    const Statement s = gen.Next();
    std::string liteError, engineError;
    std::vector<std::string> expected = SqliteRows(lite, s.Sqlite, liteError);
    std::vector<std::string> got;
    try {
      got = EngineRows(q, s.Engine);
    } catch (const plat::Exception& e) {
      engineError = e.Message();
      q.Close();
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    if (liteError.empty() && engineError.empty() && got == expected) continue;
    // The engine refuses to divide by zero where SQLite gives NULL.
    // HAVING may drop the group whose value divided by zero.
    if (liteError.empty() && s.DividesByAggregate &&
        engineError.find("Division by zero") != std::string::npos &&
        (s.Engine.find(" HAVING ") != std::string::npos ||
         std::any_of(expected.begin(), expected.end(),
                     [](const std::string& Row) { return Row.find("NULL") != std::string::npos; })))
      continue;
    ++failures;
    auto join = [](const std::vector<std::string>& Rows) {
      std::string out;
      for (const std::string& r : Rows) out += (out.empty() ? "" : "; ") + r;
      return out;
    };
    ADD_FAILURE() << "seed " << seed << ", statement " << n << "\n  engine: " << s.Engine
                  << "\n  sqlite: " << s.Sqlite << "\n  engine rows: "
                  << (engineError.empty() ? join(got) : "error " + engineError)
                  << "\n  sqlite rows: "
                  << (liteError.empty() ? join(expected) : "error " + liteError);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, SQLOracle, ::testing::Range(uint32_t{0}, kShards));

// Arithmetic in a join's ON condition: typed once the tables' fields are
// known, as in WHERE. An inner join gives what the WHERE form gives, and
// both joins what SQLite gives.
TEST(SQLOracleJoinOn, ArithmeticInOnAsInWhere) {
  Both both;
  ASSERT_NO_FATAL_FAILURE(both.Load());
  sqlite3* const lite = both.Lite.get();
  TZelQuery& q = both.Q;

  // Engine text, SQLite text ("/" is real division in the engine).
  const Text conditions[] = {
      {"t.a + 1 = u.a"},
      {"t.a = u.a - 1"},
      {"u.a * 2 = t.a + t.a"},
      {"t.a * 2 = u.a AND t.b > 10"},
      {"t.b / 2.0 = u.c"},
      {"t.b / 4 = u.c / 2", "CAST(t.b AS REAL) / 4 = CAST(u.c AS REAL) / 2"},
      {"(t.a + t.b) / 2.0 > u.c + 1"},
      {"t.a - u.a = 0 OR t.b = u.c * 2"},
      {"t.b - u.c * 3 < t.a"},
  };
  const auto rows = [&](const std::string& Engine, const std::string& Sqlite) {
    std::string error;
    std::vector<std::string> expected = SqliteRows(lite, Sqlite, error);
    EXPECT_EQ(error, "") << Sqlite;
    std::vector<std::string> got;
    try {
      got = EngineRows(q, Engine);
    } catch (const plat::Exception& e) {
      q.Close();
      ADD_FAILURE() << Engine << ": " << e.Message();
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << Engine;
    return got;
  };
  const std::string columns = "SELECT t.a, t.b, u.a, u.c FROM ";
  for (const Text& c : conditions) {
    const std::vector<std::string> inner =
        rows(columns + "t JOIN u ON " + c.E, columns + "t JOIN u ON " + c.S);
    EXPECT_EQ(rows(columns + "t, u WHERE " + c.E, columns + "t, u WHERE " + c.S), inner) << c.E;
    rows(columns + "t LEFT JOIN u ON " + c.E, columns + "t LEFT JOIN u ON " + c.S);
    rows(columns + "t LEFT OUTER JOIN u ON " + c.E + " AND u.c > 5",
         columns + "t LEFT OUTER JOIN u ON " + c.S + " AND u.c > 5");
  }

  // What ON refuses it refuses as before: a parameter, and arithmetic of
  // the wrong kinds (as WHERE does).
  const struct {
    const char* Sql;
    const char* Error;
  } refused[] = {
      {"SELECT t.a FROM t JOIN u ON t.a + :p = u.a", "Parameters are not supported"},
      {"SELECT t.a FROM t LEFT JOIN u ON t.a = u.a AND t.b > :p", "Parameters are not supported"},
      {"SELECT t.a FROM t JOIN u ON t.a + 'x' = u.a",
       "Expression data types do not match Line 1, Character 33. Token '+'"},
      {"SELECT t.a FROM t, u WHERE t.a + 'x' = u.a",
       "Expression data types do not match Line 1, Character 32. Token '+'"},
  };
  for (const auto& r : refused) {
    std::string error;
    try {
      EngineRows(q, r.Sql);
    } catch (const plat::Exception& e) {
      error = e.Message();
      q.Close();
    }
    EXPECT_NE(error.find(r.Error), std::string::npos) << r.Sql << ": " << error;
  }
}

}  // namespace
}  // namespace zel
