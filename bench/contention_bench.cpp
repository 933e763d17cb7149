// One writer beside readers, each in a process of its own, on one database
// file. The writer commits small transactions (an INSERT of a new row and an
// UPDATE of an existing one, by parameters); each reader runs, again and
// again, a SELECT that sums a range of 50 rows by the primary key, until the
// writer is done. SQLite does the same on its own file with a rollback
// journal deleted at each commit (journal_mode=DELETE), no syncs on either
// side, and a busy_timeout equal to the engine's longest lock wait
// (LockRetryMaximum x LockRetryInterval, at their defaults 10 x 200 ms).
//
//   contention_bench [--rounds=N] [--rows=R] [--repetitions=K]
//                    [--only=engine|sqlite]   (defaults 1000, 1000, 5)
//
// For 0, 1 and 4 readers it prints the writer's wall time, its slowdown
// against the run without readers of the same repetition, the reads each
// reader made per second of the writer's run, and the lock errors (0x2809 on
// the engine, SQLITE_BUSY on SQLite) any process met; then per side the
// median slowdown with the lowest and highest, and the median reads per
// second.
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/dataset/zelDatabase.h"
#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"

namespace {

constexpr int kMaxReaders = 4;
constexpr int kRange = 50;

// What the processes of one run share (an anonymous shared mapping made
// before the fork).
struct TShared {
  std::atomic<int> Ready;
  std::atomic<int> Stop;
  std::atomic<int64_t> Reads[kMaxReaders];
  std::atomic<int64_t> Errors[kMaxReaders + 1];  // the writer's last
};

struct TResult {
  double WriterSeconds = 0;
  int64_t Reads = 0;
  int64_t Errors = 0;
};

// The side under test: a writer's round and a reader's read, each opened on
// the file by the process that uses it.
class TSide {
 public:
  virtual ~TSide() = default;
  virtual const char* Name() const = 0;
  virtual void Create(const std::string& File, int32_t Rows) = 0;
  // Runs Body with a writer (Round(i) commits round i; false on a lock
  // error) or a reader (Read(a) sums rows a .. a + 49; false on a lock
  // error).
  virtual void Writer(const std::string& File,
                      const std::function<void(const std::function<bool(int32_t)>&)>& Body) = 0;
  virtual void Reader(const std::string& File,
                      const std::function<void(const std::function<bool(int32_t)>&)>& Body) = 0;
};

class TEngine : public TSide {
 public:
  const char* Name() const override { return "engine"; }

  void Create(const std::string& File, int32_t Rows) override {
    zel::TZelDataBase db;
    db.SetDataBaseName(File);
    db.CreateDatabase();
    db.SetConnected(true);
    zel::TZelQuery q;
    q.SetDataBase(&db);
    q.SQL().SetText("CREATE TABLE t (id INTEGER, v INTEGER, name VARCHAR(24), PRIMARY KEY (id))");
    q.ExecSQL();
    q.SQL().SetText("INSERT INTO t VALUES (:id, :v, :name)");
    db.StartTransaction();
    for (int32_t i = 1; i <= Rows; ++i) {
      q.ParamByName("id")->SetAsInteger(i);
      q.ParamByName("v")->SetAsInteger(i % 97);
      q.ParamByName("name")->SetAsString("row " + std::to_string(i));
      q.ExecSQL();
    }
    db.Commit();
    db.SetConnected(false);
  }

  void Writer(const std::string& File,
              const std::function<void(const std::function<bool(int32_t)>&)>& Body) override {
    zel::TZelDataBase db;
    db.SetDataBaseName(File);
    db.SetConnected(true);
    zel::TZelQuery insert, update;
    insert.SetDataBase(&db);
    update.SetDataBase(&db);
    insert.SQL().SetText("INSERT INTO t VALUES (:id, :v, :name)");
    update.SQL().SetText("UPDATE t SET v = v + 1 WHERE id = :id");
    insert.Prepare();
    update.Prepare();
    const int32_t rows = Rows(db);
    Body([&](int32_t Round) {
      try {
        db.StartTransaction();
        insert.ParamByName("id")->SetAsInteger(rows + Round + 1);
        insert.ParamByName("v")->SetAsInteger(Round);
        insert.ParamByName("name")->SetAsString("new " + std::to_string(Round));
        insert.ExecSQL();
        update.ParamByName("id")->SetAsInteger(Round * 37 % rows + 1);
        update.ExecSQL();
        db.Commit();
        return true;
      } catch (const zel::EZelDatabaseError& e) {
        if (db.InTransaction()) db.Rollback();
        if (e.ErrorCode() != zel::ZelErrLockTimeout) throw;
        return false;
      }
    });
    db.SetConnected(false);
  }

  void Reader(const std::string& File,
              const std::function<void(const std::function<bool(int32_t)>&)>& Body) override {
    zel::TZelDataBase db;
    db.SetDataBaseName(File);
    db.SetConnected(true);
    zel::TZelQuery q;
    q.SetDataBase(&db);
    q.SQL().SetText("SELECT COUNT(*), SUM(v) FROM t WHERE id BETWEEN :a AND :b");
    q.Prepare();
    Body([&](int32_t A) {
      try {
        q.ParamByName("a")->SetAsInteger(A);
        q.ParamByName("b")->SetAsInteger(A + kRange - 1);
        q.Open();
        const int64_t n = q.Fields().Fields(0)->AsInteger();
        q.Close();
        if (n != kRange) throw std::runtime_error("the engine's reader saw a short range");
        return true;
      } catch (const zel::EZelDatabaseError& e) {
        q.Close();
        if (e.ErrorCode() != zel::ZelErrLockTimeout) throw;
        return false;
      }
    });
    db.SetConnected(false);
  }

 private:
  static int32_t Rows(zel::TZelDataBase& Db) {
    zel::TZelQuery q;
    q.SetDataBase(&Db);
    q.SQL().SetText("SELECT COUNT(*) FROM t");
    q.Open();
    const int32_t n = q.Fields().Fields(0)->AsInteger();
    q.Close();
    return n;
  }
};

class TSqlite : public TSide {
 public:
  const char* Name() const override { return "SQLite"; }

  void Create(const std::string& File, int32_t Rows) override {
    sqlite3* db = Open(File);
    bench::SqliteExec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
    bench::SqliteExec(db, "BEGIN");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
    for (int32_t i = 1; i <= Rows; ++i) {
      const std::string name = "row " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i % 97);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::SqliteExec(db, "COMMIT");
    sqlite3_close(db);
  }

  void Writer(const std::string& File,
              const std::function<void(const std::function<bool(int32_t)>&)>& Body) override {
    sqlite3* db = Open(File);
    sqlite3_stmt* begin = Prepare(db, "BEGIN");
    sqlite3_stmt* commit = Prepare(db, "COMMIT");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
    sqlite3_stmt* update = Prepare(db, "UPDATE t SET v = v + 1 WHERE id = ?");
    sqlite3_stmt* count = Prepare(db, "SELECT COUNT(*) FROM t");
    sqlite3_step(count);
    const int32_t rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    Body([&](int32_t Round) {
      const std::string name = "new " + std::to_string(Round);
      sqlite3_bind_int(insert, 1, rows + Round + 1);
      sqlite3_bind_int(insert, 2, Round);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 1, Round * 37 % rows + 1);
      const bool ok = Step(begin) && Step(insert) && Step(update) && Step(commit);
      if (!ok && !sqlite3_get_autocommit(db)) bench::SqliteExec(db, "ROLLBACK");
      return ok;
    });
    for (sqlite3_stmt* s : {begin, commit, insert, update}) sqlite3_finalize(s);
    sqlite3_close(db);
  }

  void Reader(const std::string& File,
              const std::function<void(const std::function<bool(int32_t)>&)>& Body) override {
    sqlite3* db = Open(File);
    sqlite3_stmt* q = Prepare(db, "SELECT COUNT(*), SUM(v) FROM t WHERE id BETWEEN ? AND ?");
    Body([&](int32_t A) {
      sqlite3_bind_int(q, 1, A);
      sqlite3_bind_int(q, 2, A + kRange - 1);
      const int rc = sqlite3_step(q);
      const int n = rc == SQLITE_ROW ? sqlite3_column_int(q, 0) : -1;
      sqlite3_reset(q);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
      if (n != kRange) throw std::runtime_error("SQLite's reader saw a short range");
      return true;
    });
    sqlite3_finalize(q);
    sqlite3_close(db);
  }

 private:
  static sqlite3* Open(const std::string& File) {
    sqlite3* db = nullptr;
    if (sqlite3_open(File.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    bench::SqliteExec(db, "PRAGMA journal_mode=DELETE");
    bench::SqliteExec(db, "PRAGMA synchronous=OFF");
    // The engine's longest wait at its default settings.
    sqlite3_busy_timeout(db, 10 * 200);
    return db;
  }
  static sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(Db));
    return s;
  }
  // One statement to its end; false when it met a lock (busy) error.
  static bool Step(sqlite3_stmt* S) {
    int rc;
    while ((rc = sqlite3_step(S)) == SQLITE_ROW) {
    }
    sqlite3_reset(S);
    if (rc == SQLITE_DONE) return true;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
    throw std::runtime_error(sqlite3_errstr(rc));
  }
};

// One run: Readers reader processes, then the writer's Rounds rounds.
TResult Run(TSide& Side, const std::string& File, int Readers, int32_t Rounds, int32_t Rows) {
  void* memory =
      mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("mmap");
  auto* shared = new (memory) TShared{};
  std::vector<pid_t> pids;
  for (int r = 0; r < Readers; ++r) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      int code = 0;
      try {
        Side.Reader(File, [&](const std::function<bool(int32_t)>& Read) {
          uint32_t next = 7919u * static_cast<uint32_t>(r + 1);
          ++shared->Ready;
          while (shared->Stop.load() == 0) {
            next = next * 1103515245u + 12345u;
            const int32_t a = static_cast<int32_t>(next % static_cast<uint32_t>(Rows - kRange)) + 1;
            if (Read(a)) {
              ++shared->Reads[r];
            } else {
              ++shared->Errors[r];
            }
          }
        });
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s reader: %s\n", Side.Name(), e.what());
        code = 1;
      }
      _exit(code);
    }
    pids.push_back(pid);
  }
  while (shared->Ready.load() < Readers) usleep(1000);
  TResult result;
  Side.Writer(File, [&](const std::function<bool(int32_t)>& Round) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < Rounds; ++i)
      if (!Round(i)) ++shared->Errors[kMaxReaders];
    result.WriterSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  shared->Stop = 1;
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a reader failed");
  }
  for (int r = 0; r < Readers; ++r) {
    result.Reads += shared->Reads[r];
    result.Errors += shared->Errors[r];
  }
  result.Errors += shared->Errors[kMaxReaders];
  munmap(memory, sizeof(TShared));
  return result;
}

struct TSummary {
  std::vector<double> Slowdown[2];  // 1 and 4 readers
  std::vector<double> ReadRate[2];  // per reader per second
  int64_t Errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t rounds = bench::Option(argc, argv, "rounds", 1000);
  const int32_t rows = bench::Option(argc, argv, "rows", 1000);
  const int32_t repetitions = bench::Option(argc, argv, "repetitions", 5);
  std::string only;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  TEngine engine;
  TSqlite sqlite;
  std::vector<TSide*> sides;
  if (only != "sqlite") sides.push_back(&engine);
  if (only != "engine") sides.push_back(&sqlite);
  std::vector<TSummary> summaries(sides.size());
  const int readerCounts[] = {0, 1, 4};
  for (int32_t rep = 0; rep < repetitions; ++rep) {
    for (size_t s = 0; s < sides.size(); ++s) {
      TSide& side = *sides[s];
      double alone = 0;
      for (size_t k = 0; k < 3; ++k) {
        const int readers = readerCounts[k];
        bench::TempFolder folder;
        const std::string file =
            folder.File(std::string("contention") + (&side == &engine ? ".zel" : ".db"));
        side.Create(file, rows);
        const TResult r = Run(side, file, readers, rounds, rows);
        if (readers == 0) alone = r.WriterSeconds;
        const double slowdown = r.WriterSeconds / alone;
        const double rate = readers == 0 ? 0 : r.Reads / r.WriterSeconds / readers;
        if (readers > 0) {
          summaries[s].Slowdown[k - 1].push_back(slowdown);
          summaries[s].ReadRate[k - 1].push_back(rate);
        }
        summaries[s].Errors += r.Errors;
        std::printf(
            "repetition %d, %s, %d reader(s): writer %.3f s for %d rounds (%.2f ms each), "
            "slowdown %.2f, reads per reader per second %.0f, lock errors %lld\n",
            rep + 1, side.Name(), readers, r.WriterSeconds, rounds, r.WriterSeconds / rounds * 1e3,
            slowdown, rate, static_cast<long long>(r.Errors));
        std::fflush(stdout);
      }
    }
  }
  for (size_t s = 0; s < sides.size(); ++s) {
    for (int k = 0; k < 2; ++k) {
      const std::vector<double>& v = summaries[s].Slowdown[k];
      if (v.empty()) continue;
      std::printf(
          "%s, %d reader(s): writer slowdown median %.2f (lowest %.2f, highest %.2f); reads per "
          "reader per second median %.0f\n",
          sides[s]->Name(), k == 0 ? 1 : 4, bench::Median(v), *std::min_element(v.begin(), v.end()),
          *std::max_element(v.begin(), v.end()), bench::Median(summaries[s].ReadRate[k]));
    }
    std::printf("%s: lock errors in all runs %lld\n", sides[s]->Name(),
                static_cast<long long>(summaries[s].Errors));
  }
  return 0;
}
