// The read locks a statement keeps while it is planned and run: another
// process can write the tables again once the statement is done with them,
// whether it succeeded or failed half-way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
#include "support/DatabaseCheck.h"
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

}  // namespace
}  // namespace zel
