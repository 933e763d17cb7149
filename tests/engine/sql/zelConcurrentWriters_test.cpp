// Several processes writing one database file at once: a table component
// writer in one forked process, an SQL writer (single statements, or
// statements inside host transactions) in another, each with keys of its
// own, on two tables and on one. Nobody is killed. At the end every write
// that returned is there, found by a key search and by a walk of every
// index, nothing else is, the file is whole, and later writes work.
// ZEL_WRITER_ROWS sets the rows each writer adds (300 by default),
// ZEL_WRITER_RUNS the runs of each case (1 by default).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/dataset/zelDatabase.h"
#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

int32_t EnvCount(const char* Name, int32_t Default) {
  const char* text = std::getenv(Name);
  const int32_t value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : Default;
}

enum class TWriter { Table, Sql, SqlTransactions };

const char* WriterName(TWriter Kind) {
  switch (Kind) {
    case TWriter::Table:
      return "table component";
    case TWriter::Sql:
      return "SQL";
    case TWriter::SqlTransactions:
      return "SQL in transactions";
  }
  return "";
}

// Two tables, each with a primary key, a secondary index and a text.
void Create(const std::string& File) {
  TZelDataBase db;
  db.SetDataBaseName(File);
  db.CreateDatabase();
  db.SetConnected(true);
  for (const char* name : {"A", "B"}) {
    TZelTable t;
    t.SetDataBase(&db);
    t.SetTableName(name);
    t.FieldDefs().Add("K", plat::ftInteger);
    t.FieldDefs().Add("V", plat::ftInteger);
    t.FieldDefs().Add("S", plat::ftString, 24);
    t.IndexDefs().Add("pkK", "K", {plat::ixPrimary, plat::ixUnique});
    t.IndexDefs().Add("ixV", "V", {});
    t.CreateTable();
  }
  db.SetConnected(false);
}

// V and S of key K: V descends as K rises, so that the second index orders
// the rows otherwise than the first.
int32_t ValueOf(int32_t K) {
  return 1000000 - K;
}
std::string TextOf(int32_t K) {
  return "row " + std::to_string(K);
}

bool Retryable(int32_t Code) {
  return Code == ZelErrLockTimeout;
}

// One writer process: adds keys First .. First + Rows - 1 to Table and
// writes each key whose write returned to AckFile. Lock waits that run out
// are tried again; any other error ends the writer with 3, its text in
// AckFile + ".err".
int Write(const std::string& File, TWriter Kind, const std::string& Table, int32_t First,
          int32_t Rows, const std::string& AckFile) {
  std::ofstream acks(AckFile);
  TZelDataBase db;
  db.SetDataBaseName(File);
  db.SetLockRetryMaximum(4);
  db.SetLockRetryInterval(3);
  TZelTable t;
  TZelQuery q;
  const auto fail = [&AckFile](const std::string& Text) {
    std::ofstream(AckFile + ".err") << Text << "\n";
    return 3;
  };
  // Runs Step again while lock waits run out; the text of any other error.
  const auto retrying = [](const std::function<void()>& Step) -> std::string {
    for (int32_t tries = 0;; ++tries) {
      try {
        Step();
        return "";
      } catch (const EZelDatabaseError& e) {
        if (!Retryable(e.ErrorCode()) || tries == 2000) {
          std::ostringstream text;
          text << "0x" << std::hex << e.ErrorCode() << " " << e.what();
          return text.str();
        }
      }
    }
  };
  const std::string connected = retrying([&] {
    db.SetConnected(true);
    if (Kind == TWriter::Table) {
      t.SetDataBase(&db);
      t.SetTableName(Table);
      t.Open();
    } else {
      q.SetDataBase(&db);
      q.SQL().SetText("INSERT INTO " + Table + " (K, V, S) VALUES (:k, :v, :s)");
    }
  });
  if (!connected.empty()) return fail("connect: " + connected);
  // Host transactions add this many rows each.
  constexpr int32_t kBatch = 5;
  int32_t k = First;
  int32_t tries = 0;
  while (k < First + Rows) {
    const int32_t batch = Kind == TWriter::SqlTransactions ? std::min(kBatch, First + Rows - k) : 1;
    try {
      switch (Kind) {
        case TWriter::Table:
          t.AppendRecord({plat::Variant(k), plat::Variant(ValueOf(k)), plat::Variant(TextOf(k))});
          break;
        case TWriter::Sql:
        case TWriter::SqlTransactions:
          if (Kind == TWriter::SqlTransactions) db.StartTransaction();
          for (int32_t i = k; i < k + batch; ++i) {
            q.ParamByName("k")->SetAsInteger(i);
            q.ParamByName("v")->SetAsInteger(ValueOf(i));
            q.ParamByName("s")->SetAsString(TextOf(i));
            q.ExecSQL();
          }
          if (Kind == TWriter::SqlTransactions) db.Commit();
          break;
      }
    } catch (const EZelDatabaseError& e) {
      const std::string undone = retrying([&] {
        if (Kind == TWriter::Table && t.State() != plat::dsBrowse) t.Cancel();
        if (db.InTransaction()) db.Rollback();
      });
      if (!undone.empty()) return fail("after " + std::string(e.what()) + ": " + undone);
      if (Retryable(e.ErrorCode()) && ++tries < 2000) continue;
      std::ostringstream text;
      text << "key " << k << ": 0x" << std::hex << e.ErrorCode() << " " << e.what();
      return fail(text.str());
    }
    for (int32_t i = k; i < k + batch; ++i) acks << i << "\n";
    acks.flush();
    k += batch;
  }
  const std::string closed = retrying([&] {
    t.Close();
    q.Close();
    db.SetConnected(false);
  });
  return closed.empty() ? 0 : fail("disconnect: " + closed);
}

std::set<int32_t> ReadAcks(const std::string& AckFile) {
  std::set<int32_t> keys;
  std::ifstream in(AckFile);
  for (int32_t k = 0; in >> k;) keys.insert(k);
  return keys;
}

std::string ReadError(const std::string& AckFile) {
  std::ifstream in(AckFile + ".err");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every key of Expected is found by a key search; a walk of each index
// finds the same keys, each once, in that index's order: those of Expected
// and perhaps some of Maybe (writes cut short by a kill), nothing else; the
// table's counts agree.
void ExpectTableHolds(TZelDataBase& Db, const std::string& Table, const std::set<int32_t>& Expected,
                      const std::set<int32_t>& Maybe = {}) {
  SCOPED_TRACE("table " + Table);
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Table);
  t.Open();
  int32_t missing = 0;
  for (const int32_t k : Expected)
    if (!t.FindKey({plat::Variant(k)})) ++missing;
  EXPECT_EQ(missing, 0) << "acknowledged keys a key search does not find";
  std::set<int32_t> present;
  for (const char* index : {"pkK", "ixV"}) {
    SCOPED_TRACE(std::string("index ") + index);
    t.SetIndexName(index);
    std::vector<int32_t> walked;
    bool ordered = true;
    bool whole = true;
    for (t.First(); !t.Eof(); t.Next()) {
      const int32_t k = t.FieldByName("K")->AsInteger();
      if (!walked.empty()) {
        const int32_t prior = walked.back();
        ordered =
            ordered && (std::string(index) == "pkK" ? prior < k : ValueOf(prior) <= ValueOf(k));
      }
      whole = whole && t.FieldByName("V")->AsInteger() == ValueOf(k) &&
              t.FieldByName("S")->AsString() == TextOf(k);
      walked.push_back(k);
      // A walk that would not end.
      if (walked.size() > Expected.size() + Maybe.size() + 10) break;
    }
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(whole) << "a row's fields do not match its key";
    const std::set<int32_t> keys(walked.begin(), walked.end());
    EXPECT_EQ(keys.size(), walked.size()) << "a key walked twice";
    if (present.empty()) {
      present = keys;
      std::set<int32_t> unexpected;
      for (const int32_t k : keys)
        if (Expected.count(k) == 0 && Maybe.count(k) == 0) unexpected.insert(k);
      EXPECT_TRUE(unexpected.empty())
          << unexpected.size() << " keys never written, from " << *unexpected.begin();
      std::set<int32_t> lost;
      for (const int32_t k : Expected)
        if (keys.count(k) == 0) lost.insert(k);
      EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged keys lost, from " << *lost.begin();
    } else {
      EXPECT_EQ(keys, present) << "the indexes disagree";
    }
  }
  EXPECT_EQ(t.RecordCount(), static_cast<int32_t>(present.size()));
  t.Close();
  TZelQuery q;
  q.SetDataBase(&Db);
  q.SQL().SetText("SELECT COUNT(*) FROM " + Table);
  q.Open();
  EXPECT_EQ(q.Fields().Fields(0)->AsInteger(), static_cast<int32_t>(present.size()));
  q.Close();
}

// Later writes work, through both ways in: SQL into A, the table
// component into Table.
void ExpectLaterWritesWork(TZelDataBase& Db, const std::string& Table) {
  TZelQuery q;
  q.SetDataBase(&Db);
  EXPECT_NO_THROW({
    q.SQL().SetText("INSERT INTO A (K, V, S) VALUES (900001, 1, 'x')");
    q.ExecSQL();
    q.SQL().SetText("DELETE FROM A WHERE K = 900001");
    q.ExecSQL();
    TZelTable t;
    t.SetDataBase(&Db);
    t.SetTableName(Table);
    t.Open();
    t.AppendRecord({plat::Variant(900002), plat::Variant(2), plat::Variant("y")});
    t.Close();
  });
}

struct TCase {
  TWriter First;
  TWriter Second;
  bool OneTable;
};

std::string CaseName(const TCase& Case) {
  return std::string(WriterName(Case.First)) + " and " + WriterName(Case.Second) +
         (Case.OneTable ? " on one table" : " on two tables");
}

void PrintTo(const TCase& Case, std::ostream* Out) {
  *Out << CaseName(Case);
}

class ConcurrentWriters : public ::testing::TestWithParam<TCase> {};

TEST_P(ConcurrentWriters, EveryAcknowledgedRowIsThereAndTheFileIsWhole) {
  const TCase& c = GetParam();
  const int32_t rows = EnvCount("ZEL_WRITER_ROWS", 300);
  const int32_t runs = EnvCount("ZEL_WRITER_RUNS", 1);
  for (int32_t run = 0; run < runs; ++run) {
    SCOPED_TRACE(CaseName(c) + ", run " + std::to_string(run));
    testsupport::TempDir dir;
    const std::string file = dir.File("writers.zel");
    Create(file);
    const std::string tables[2] = {"A", c.OneTable ? "A" : "B"};
    const TWriter kinds[2] = {c.First, c.Second};
    // Own key ranges: the first writer's keys from 1, the second's from 100001.
    const int32_t firsts[2] = {1, 100001};
    int pids[2] = {};
    for (int w = 0; w < 2; ++w) {
      const std::string acks = dir.File("acks" + std::to_string(w));
      pids[w] = testsupport::StartChild(
          [&, w, acks] { return Write(file, kinds[w], tables[w], firsts[w], rows, acks); });
    }
    std::set<int32_t> expected[2];
    for (int w = 0; w < 2; ++w) {
      const std::string acks = dir.File("acks" + std::to_string(w));
      EXPECT_EQ(testsupport::WaitChild(pids[w]), 0)
          << WriterName(kinds[w]) << ": " << ReadError(acks);
      expected[w] = ReadAcks(acks);
      EXPECT_EQ(static_cast<int32_t>(expected[w].size()), rows) << WriterName(kinds[w]);
    }
    EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
    TZelDataBase db;
    db.SetDataBaseName(file);
    db.SetConnected(true);
    if (c.OneTable) {
      std::set<int32_t> both = expected[0];
      both.insert(expected[1].begin(), expected[1].end());
      ExpectTableHolds(db, "A", both);
    } else {
      ExpectTableHolds(db, "A", expected[0]);
      ExpectTableHolds(db, "B", expected[1]);
    }
    ExpectLaterWritesWork(db, tables[1]);
    db.SetConnected(false);
    EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(, ConcurrentWriters,
                         ::testing::Values(TCase{TWriter::Table, TWriter::Sql, false},
                                           TCase{TWriter::Table, TWriter::SqlTransactions, false},
                                           TCase{TWriter::Table, TWriter::Sql, true},
                                           TCase{TWriter::Table, TWriter::SqlTransactions, true}),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                           return std::string(Info.param.Second == TWriter::Sql
                                                  ? "TableAndSql"
                                                  : "TableAndSqlTransactions") +
                                  (Info.param.OneTable ? "OnOneTable" : "OnTwoTables");
                         });

// One writer is killed again and again while it commits into table A; the
// other adds its rows to table B meanwhile. The header blocks of both
// tables share a page: neither the killed commit's pages nor its journal,
// played back, may take anything of B's. Every acknowledged row of either
// is there, at most the write in flight at each kill besides.
// ZEL_WRITER_KILLS sets the number of kills (8 by default).
TEST(ConcurrentWritersKilled, AKilledCommitTakesNothingOfTheOtherWriter) {
  const int32_t rows = EnvCount("ZEL_WRITER_ROWS", 300);
  const int32_t kills = EnvCount("ZEL_WRITER_KILLS", 8);
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  testsupport::TempDir dir;
  const std::string file = dir.File("writers.zel");
  Create(file);
  const std::string survivorAcks = dir.File("survivor");
  const int survivor = testsupport::StartChild(
      [&] { return Write(file, TWriter::Sql, "B", 100001, rows, survivorAcks); });
  // Each round's victim writes keys of its own, from Round * 10000 + 1, and
  // never gets to its last.
  std::set<int32_t> victimAcked;
  std::set<int32_t> inFlight;
  for (int32_t round = 0; round < kills; ++round) {
    const std::string acks = dir.File("victim" + std::to_string(round));
    const int32_t first = round * 10000 + 1;
    const int victim = testsupport::StartChild(
        [&] { return Write(file, TWriter::Table, "A", first, 9999, acks); });
    // The first victim is given its first commit, however slow the machine:
    // otherwise every kill may come before any row of A is acknowledged,
    // and nothing of A is checked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (round == 0 && ReadAcks(acks).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 120));
    ::kill(victim, SIGKILL);
    const int status = testsupport::WaitChild(victim);
    EXPECT_TRUE(status == -SIGKILL || status == 0) << "victim: " << ReadError(acks);
    const std::set<int32_t> acked = ReadAcks(acks);
    victimAcked.insert(acked.begin(), acked.end());
    inFlight.insert(acked.empty() ? first : *acked.rbegin() + 1);
  }
  EXPECT_EQ(testsupport::WaitChild(survivor), 0) << ReadError(survivorAcks);
  const std::set<int32_t> survivorAcked = ReadAcks(survivorAcks);
  EXPECT_EQ(static_cast<int32_t>(survivorAcked.size()), rows);
  EXPECT_GT(victimAcked.size(), 0u);
  TZelDataBase db;
  db.SetDataBaseName(file);
  // The last victim may have died half-way through writing a commit's
  // pages: the file is whole only once its journal is played back, as
  // opening does. The checker reads the bytes alone.
  db.SetConnected(true);
  EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
  ExpectTableHolds(db, "A", victimAcked, inFlight);
  ExpectTableHolds(db, "B", survivorAcked);
  ExpectLaterWritesWork(db, "B");
  db.SetConnected(false);
  EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
}

}  // namespace
}  // namespace zel
