// The read locks a statement keeps while it is planned and run: another
// process can write the tables again once the statement is done with them,
// whether it succeeded or failed half-way. A join's run locks its tables
// together before it reads any of them, and looks for a dead writer's
// journal once: it still sees a commit of another process whole or not at
// all, and never half of one a killed writer left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelDiskJournal.h"
#include "platform/os/Files.h"
#include "support/DatabaseCheck.h"
#include "support/FaultingFileSystem.h"
#include "support/TestDir.h"

namespace zel {
namespace {

class StatementLocks : public ::testing::Test {
 protected:
  std::string File() const { return Dir.File("locks.zel"); }

  // Table T: key K, value V, rows K = 1 .. 6 with V = 10 K.
  void SetUp() override {
    Db.SetDataBaseName(File());
    Db.CreateDatabase();
    Db.SetLockRetryMaximum(3);
    Db.SetLockRetryInterval(2);
    Db.SetConnected(true);
    TZelTable t;
    t.SetDataBase(&Db);
    t.SetTableName("T");
    t.FieldDefs().Add("K", plat::ftInteger);
    t.FieldDefs().Add("V", plat::ftInteger);
    t.IndexDefs().Add("ixK", "K", {plat::ixPrimary, plat::ixUnique});
    t.CreateTable();
    t.Open();
    for (int32_t k = 1; k <= 6; ++k) t.AppendRecord({plat::Variant(k), plat::Variant(10 * k)});
    t.Close();
    Q.SetDataBase(&Db);
  }

  void TearDown() override {
    Q.Close();
    Db.SetConnected(false);
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
  }

  // Another process opens T and runs Step on it, waiting a few milliseconds
  // at most for a lock: 0 when Step went through, 1 on a lock timeout, 2 on
  // another engine error, 3 when Step found nothing to do.
  int InChild(const std::function<bool(TZelTable&)>& Step) {
    return testsupport::RunInChild([this, &Step] {
      TZelDataBase other;
      other.SetDataBaseName(File());
      other.SetLockRetryMaximum(3);
      other.SetLockRetryInterval(2);
      try {
        other.SetConnected(true);
        TZelTable t;
        t.SetDataBase(&other);
        t.SetTableName("T");
        t.Open();
        if (!Step(t)) return 3;
        t.Close();
        other.SetConnected(false);
      } catch (const EZelDatabaseError& e) {
        return e.ErrorCode() == 0x2809 ? 1 : 2;
      }
      return 0;
    });
  }

  int AppendInChild(int32_t K) {
    return InChild([K](TZelTable& t) {
      t.AppendRecord({plat::Variant(K), plat::Variant(10 * K)});
      return true;
    });
  }

  // Sets V of row K.
  int EditInChild(int32_t K) {
    return InChild([K](TZelTable& t) {
      if (!t.FindKey({plat::Variant(K)})) return false;
      t.Edit();
      t.FieldByName("V")->SetAsInteger(-1);
      t.Post();
      return true;
    });
  }

  testsupport::TempDir Dir;
  TZelDataBase Db;
  TZelQuery Q;
};

TEST_F(StatementLocks, AWriterGetsInAfterEveryWayAStatementEnds) {
  struct TCase {
    const char* Name;
    const char* Sql;
    std::function<void(TZelQuery&)> Run;
    bool Fails;
  };
  const auto open = [](TZelQuery& Q) { Q.Open(); };
  const auto prepare = [](TZelQuery& Q) { Q.Prepare(); };
  const TCase cases[] = {
      {"planned only", "SELECT a.K, b.V FROM T a JOIN T b ON b.K = a.K", prepare, false},
      {"a join run", "SELECT a.K, b.V FROM T a JOIN T b ON b.K = a.K ORDER BY b.V", open, false},
      {"a run that fails at its third row", "SELECT K, 100 / (K - 3) FROM T", open, true},
      {"a join that fails half-way",
       "SELECT a.K FROM T a LEFT JOIN T b ON b.K = a.K WHERE 100 / (b.K - 4) > 0", open, true},
      // The subquery's table is kept open for the whole outer run.
      {"a correlated EXISTS run",
       "SELECT a.K FROM T a WHERE EXISTS (SELECT K FROM T b WHERE b.K = a.K AND b.V > 20)", open,
       false},
      {"a correlated EXISTS that fails at the third outer row",
       "SELECT a.K FROM T a WHERE EXISTS (SELECT K FROM T b WHERE b.K = a.K AND 100 / (b.K - 3) > "
       "0)",
       open, true},
  };
  int32_t next = 10;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    Q.Close();
    Q.SQL().SetText(t.Sql);
    if (t.Fails) {
      EXPECT_THROW(t.Run(Q), EZelDatabaseError);
    } else {
      t.Run(Q);
    }
    EXPECT_EQ(AppendInChild(next++), 0);
  }
  Q.Close();
  Q.SQL().SetText("SELECT COUNT(*) FROM T");
  Q.Open();
  EXPECT_EQ(Q.Fields().Fields(0)->AsInteger(), 6 + 6);
}

// A SELECT writes nothing, so its run neither commits nor rolls back for the
// host: a row the host is editing keeps its lock and its pending values,
// whether the statement succeeded or failed.
TEST_F(StatementLocks, ASelectLeavesTheHostsEditAndItsLockAlone) {
  struct TCase {
    const char* Name;
    const char* Sql;
    bool Fails;
  };
  const TCase cases[] = {
      {"a lookup", "SELECT V FROM T WHERE K = 2", false},
      {"a join", "SELECT a.K, b.V FROM T a JOIN T b ON b.K = a.K ORDER BY b.V", false},
      {"a run that fails at its third row", "SELECT K, 100 / (K - 3) FROM T", true},
  };
  int32_t value = 100;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelTable host;
    host.SetDataBase(&Db);
    host.SetTableName("T");
    host.Open();
    ASSERT_TRUE(host.FindKey({plat::Variant(1)}));
    host.Edit();
    host.FieldByName("V")->SetAsInteger(++value);
    Q.Close();
    Q.SQL().SetText(c.Sql);
    if (c.Fails) {
      EXPECT_THROW(Q.Open(), EZelDatabaseError);
    } else {
      Q.Open();
    }
    EXPECT_EQ(host.State(), plat::dsEdit);
    EXPECT_NE(EditInChild(1), 0);
    host.Post();
    host.Close();
    EXPECT_EQ(EditInChild(2), 0);
  }
  Q.Close();
  Q.SQL().SetText("SELECT V FROM T WHERE K = 1");
  Q.Open();
  EXPECT_EQ(Q.Fields().Fields(0)->AsInteger(), value);
}

// Tables A (K, V) and B (K, W), rows K = 1 .. 8 with V = W = 0, and a
// kept join of them whose runs lock both together.
class RunLocks : public ::testing::Test {
 protected:
  static constexpr int32_t kRows = 8;

  std::string File() const { return Dir.File("run.zel"); }

  static void Configure(TZelDataBase& Db, const std::string& File) {
    Db.SetDataBaseName(File);
    Db.SetLockRetryMaximum(400);
    Db.SetLockRetryInterval(5);
  }

  void SetUp() override {
    Configure(Db, File());
    Db.CreateDatabase();
    Db.SetConnected(true);
    for (const char* name : {"A", "B"}) {
      TZelTable t;
      t.SetDataBase(&Db);
      t.SetTableName(name);
      t.FieldDefs().Add("K", plat::ftInteger);
      t.FieldDefs().Add(name == std::string("A") ? "V" : "W", plat::ftInteger);
      t.IndexDefs().Add("pk", "K", {plat::ixPrimary, plat::ixUnique});
      t.CreateTable();
      t.Open();
      for (int32_t k = 1; k <= kRows; ++k) t.AppendRecord({plat::Variant(k), plat::Variant(0)});
      t.Close();
    }
    Q.SetDataBase(&Db);
    Q.SQL().SetText("SELECT A.K, A.V, B.W FROM A, B WHERE A.K BETWEEN :lo AND :hi AND B.K = A.K");
    Q.Prepare();
  }

  void TearDown() override {
    Q.Close();
    Db.SetConnected(false);
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
  }

  // Runs the join over K = Lo .. Hi: the one value every row shows in both
  // tables, or -1 (with a failure) when the rows disagree or one is missing.
  int32_t RunJoin(int32_t Lo, int32_t Hi) {
    Q.Close();
    Q.ParamByName("lo")->SetAsInteger(Lo);
    Q.ParamByName("hi")->SetAsInteger(Hi);
    Q.Open();
    int32_t value = -2, rows = 0;
    for (Q.First(); !Q.Eof(); Q.Next(), ++rows) {
      const int32_t v = Q.Fields().Fields(1)->AsInteger();
      const int32_t w = Q.Fields().Fields(2)->AsInteger();
      if (value == -2) value = v;
      if (v != value || w != value) {
        ADD_FAILURE() << "row " << Q.Fields().Fields(0)->AsInteger() << " shows " << v << "/" << w
                      << ", another " << value;
        return -1;
      }
    }
    Q.Close();
    EXPECT_EQ(rows, Hi - Lo + 1);
    return rows == Hi - Lo + 1 ? value : -1;
  }

  // In another process: sets every V and W to Value in one transaction.
  // Before the commit's database write Kill (counted from the commit's
  // first, 0 for none) the process is killed, its journal left behind.
  static int CommitInChild(const std::string& File, int32_t Value, int64_t Kill) {
    return testsupport::RunInChild([&] {
      testsupport::FaultingFileSystem files;
      files.SetTarget(File);
      testsupport::InstalledFileSystem installed(files);
      TZelDataBase other;
      Configure(other, File);
      other.SetConnected(true);
      TZelQuery q;
      q.SetDataBase(&other);
      other.StartTransaction();
      for (const char* sql : {"UPDATE A SET V = :v", "UPDATE B SET W = :v"}) {
        q.SQL().SetText(sql);
        q.ParamByName("v")->SetAsInteger(Value);
        q.ExecSQL();
      }
      const int64_t before = files.Count(testsupport::FaultingFileSystem::opWrite);
      files.SetBeforeWrite([before, Kill](int64_t N) {
        if (Kill > 0 && N == before + Kill) std::raise(SIGKILL);
      });
      other.Commit();
      other.SetConnected(false);
      return 0;
    });
  }

  testsupport::TempDir Dir;
  TZelDataBase Db;
  TZelQuery Q;
};

// A writer killed before each write of its commit in turn, half of it on
// the disk and its journal beside: the kept join's next run plays the
// journal back and sees every row as it was, until a commit gets through
// whole and is seen whole.
TEST_F(RunLocks, AJoinRunAfterAWriterDiedMidCommitSeesTheOldRows) {
  ASSERT_EQ(RunJoin(1, kRows), 0);
  const std::string journal = JournalFileName(File());
  int32_t committed = 0;
  for (int64_t kill = 1; committed == 0; ++kill) {
    SCOPED_TRACE("killed before the commit's write " + std::to_string(kill));
    ASSERT_LT(kill, 200) << "the commit never got through";
    const int writer = CommitInChild(File(), 7, kill);
    if (writer == 0) {
      committed = 7;
      EXPECT_FALSE(plat::FileExists(journal));
    } else {
      ASSERT_EQ(writer, -SIGKILL);
      ASSERT_TRUE(plat::FileExists(journal));
    }
    // Each run takes other rows first, as the benchmark's do.
    EXPECT_EQ(RunJoin(1 + kill % 3, kRows - kill % 2), committed);
    EXPECT_FALSE(plat::FileExists(journal));
    EXPECT_EQ(RunJoin(1, kRows), committed);
  }
}

// Another process commits to both tables again and again while the join
// runs: each run sees one commit whole.
TEST_F(RunLocks, AJoinRunSeesAConcurrentCommitWholeOrNotAtAll) {
  constexpr int32_t kCommits = 20;
  ASSERT_EQ(RunJoin(1, kRows), 0);
  // The commit that failed, 0 when all got through.
  const int writer = testsupport::StartChild([this] {
    for (int32_t g = 1; g <= kCommits; ++g)
      if (CommitInChild(File(), g, 0) != 0) return static_cast<int>(g);
    return 0;
  });
  int32_t last = 0;
  int status = 0;
  bool ended = false;
  for (int32_t run = 0; last < kCommits && !ended; ++run) {
    ended = ::waitpid(writer, &status, WNOHANG) == writer;
    const int32_t lo = 1 + run % 4;
    const int32_t seen = RunJoin(lo, lo + 3 + run % 2);
    ASSERT_GE(seen, last) << "run " << run;  // never older than a run before
    last = seen;
    // Runs back to back, with a moment between for the writer's commits.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!ended) {
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  EXPECT_EQ(RunJoin(1, kRows), kCommits);
}

}  // namespace
}  // namespace zel
