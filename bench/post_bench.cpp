// Single-record posts outside a transaction: each one is atomic on its own
// (it commits through the journal). The engine appends N records of an
// integer key and a name to a table with a primary index through TZelTable,
// one AppendRecord each; SQLite runs the same INSERTs in autocommit mode
// with a rollback journal that is deleted at each commit and no syncs
// (journal_mode=DELETE, synchronous=OFF), as the engine does not sync
// either. Both count the rows at the end.
//
//   post_bench [--posts=N] [--repetitions=K]   (defaults 2000, 5)
//
// Prints CPU and wall time per post of each side and, per repetition and as
// the median, the ratio engine/SQLite.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseTable.h"

namespace {

struct TTimes {
  double Cpu = 0;
  double Wall = 0;
};

template <class TWork>
TTimes Measure(TWork Work) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = bench::CpuSeconds();
  Work();
  return {bench::CpuSeconds() - cpu,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count()};
}

std::string Name(int32_t I) {
  return "name " + std::to_string(I * 7919 % 100003);
}

TTimes Engine(const std::string& File, int32_t Posts) {
  zel::TZelDataBase db;
  db.SetDataBaseName(File);
  db.CreateDatabase();
  db.SetConnected(true);
  zel::TZelTable t;
  t.SetDataBase(&db);
  t.SetTableName("t");
  t.FieldDefs().Add("id", plat::ftInteger);
  t.FieldDefs().Add("name", plat::ftString, 24);
  t.IndexDefs().Add("pk", "id", {plat::ixPrimary, plat::ixUnique});
  t.CreateTable();
  t.Open();
  const TTimes times = Measure([&] {
    for (int32_t i = 1; i <= Posts; ++i) t.AppendRecord({plat::Variant(i), plat::Variant(Name(i))});
  });
  if (t.RecordCount() != Posts) throw std::runtime_error("the engine lost posts");
  t.Close();
  db.SetConnected(false);
  return times;
}

TTimes Sqlite(const std::string& File, int32_t Posts) {
  sqlite3* db = nullptr;
  if (sqlite3_open(File.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  bench::SqliteExec(db, "PRAGMA journal_mode=DELETE");
  bench::SqliteExec(db, "PRAGMA synchronous=OFF");
  bench::SqliteExec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  const TTimes times = Measure([&] {
    for (int32_t i = 1; i <= Posts; ++i) {
      const std::string name = Name(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(insert);
    }
  });
  sqlite3_finalize(insert);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  sqlite3_step(count);
  const int rows = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  if (rows != Posts) throw std::runtime_error("SQLite lost posts");
  return times;
}

}  // namespace

const char kUsage[] =
    "usage: post_bench [--posts=N] [--repetitions=K]\n"
    "Appends N single records outside a transaction through the engine's table and\n"
    "through SQLite in autocommit mode, and prints the CPU and wall time per post.\n"
    "  --posts=N        records posted per repetition (2000)\n"
    "  --repetitions=K  repetitions (5)\n";

int main(int argc, char** argv) {
  if (bench::HelpAsked(argc, argv, kUsage)) return 0;
  const int32_t posts = bench::Option(argc, argv, "posts", 2000);
  const int32_t repetitions = bench::Option(argc, argv, "repetitions", 5);
  std::vector<double> cpuRatios, wallRatios;
  for (int32_t r = 0; r < repetitions; ++r) {
    bench::TempFolder folder;
    const std::string rep = std::to_string(r);
    const TTimes engine = Engine(folder.File("posts" + rep + ".zel"), posts);
    const TTimes sqlite = Sqlite(folder.File("posts" + rep + ".db"), posts);
    cpuRatios.push_back(engine.Cpu / sqlite.Cpu);
    wallRatios.push_back(engine.Wall / sqlite.Wall);
    std::printf(
        "repetition %d: per post engine %.1f us CPU %.1f us wall, SQLite %.1f us CPU %.1f us wall; "
        "ratio CPU %.2f wall %.2f\n",
        r + 1, engine.Cpu / posts * 1e6, engine.Wall / posts * 1e6, sqlite.Cpu / posts * 1e6,
        sqlite.Wall / posts * 1e6, cpuRatios.back(), wallRatios.back());
  }
  std::printf("post outside a transaction, engine/SQLite autocommit: median CPU %.2f, wall %.2f\n",
              bench::Median(cpuRatios), bench::Median(wallRatios));
  return 0;
}
