// A schema statement needs the database file alone. While another process
// has it open the statement fails with a clear error and the connection is
// left as it was: connected, not exclusive, with its master key and login,
// its open tables still open. Once the other process is gone the statement
// runs, and afterwards other processes connect again.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "engine/dataset/zelPwDlg.h"
#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
#include "platform/os/Files.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"
#include "tests/engine/storage/zelLockTestSupport.h"

namespace zel {
namespace {

using locktest::TSignal;
using testsupport::StartChild;
using testsupport::WaitChild;

constexpr const char* Key = "schema key";

enum class TKind { Plain, Encrypted, Secured };
// Who holds the file meanwhile: a connection (seen in the lock file before
// anything is let go), or a process that merely has the file open (seen
// only when the exclusive open fails).
enum class TOther { Connection, OpenFile };

struct TCase {
  const char* Name;
  TKind Kind;
  TOther Other;
};

void PrintTo(const TCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class SchemaAlone : public ::testing::TestWithParam<TCase> {
 protected:
  std::string File() const { return Dir.File("alone.zel"); }

  // A component as the kind needs it. A secured database is logged on to
  // through the dialog (no BeforeLogin handler), like the master key of an
  // encrypted one is set by the host alone.
  void Configure(TZelDataBase& Db, bool WithHandler) const {
    Db.SetDataBaseName(File());
    Db.SetLockRetryMaximum(3);
    Db.SetLockRetryInterval(5);
    if (GetParam().Kind == TKind::Plain) return;
    Db.SetMasterKey(Key);
    if (GetParam().Kind == TKind::Secured && WithHandler)
      Db.BeforeLogin = [](plat::TObject*, std::string& U, std::string& P, std::string&) {
        U = "administrator";
        P = "quindo";
      };
  }

  void SetUp() override {
    SetZelLoginDialogHook([this](TZelPasswordDialog& D) {
      ++Dialogs;
      D.ebUsername.SetText("administrator");
      D.ebPassword.SetText("quindo");
      return mrOk;
    });
    {
      TZelDataBase create;
      create.SetDataBaseName(File());
      if (GetParam().Kind != TKind::Plain) {
        create.SetUseEncryption(true);
        create.SetMasterKey(Key);
      }
      if (GetParam().Kind == TKind::Secured) create.SetEnforceSecurity(true);
      create.CreateDatabase();
    }
    Configure(Db, false);
    Db.SetConnected(true);
    Q.SetDataBase(&Db);
    Exec("CREATE TABLE T (K INTEGER, V INTEGER, PRIMARY KEY (K))");
    Exec("INSERT INTO T VALUES (1, 10)");
  }

  void TearDown() override {
    Q.Close();
    Db.SetConnected(false);
    SetZelLoginDialogHook(nullptr);
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
  }

  void Exec(const std::string& Text) {
    Q.SQL().SetText(Text);
    Q.ExecSQL();
  }

  // The error code and message of a statement, "ok" when it ran.
  std::string Outcome(const std::string& Text) {
    try {
      Exec(Text);
      return "ok";
    } catch (const EZelDatabaseError& e) {
      return std::to_string(e.ErrorCode()) + " " + e.Message();
    }
  }

  int64_t Count() {
    Q.SQL().SetText("SELECT COUNT(*) FROM T");
    Q.Open();
    const int64_t n = Q.Fields().Fields(0)->AsInteger();
    Q.Close();
    return n;
  }

  // Another process that holds the file until Stop, as the case says.
  int StartHolder(TSignal& Ready, TSignal& Stop) {
    return StartChild([&] {
      if (GetParam().Other == TOther::OpenFile) {
        plat::TOSFile file;
        if (!file.Open(File(), plat::TFileAccess::faRead, plat::TFileShare::fsDenyNone)) return 1;
        Ready.Send();
        return Stop.Wait() ? 0 : 2;
      }
      TZelDataBase other;
      Configure(other, true);
      other.SetConnected(true);
      Ready.Send();
      if (!Stop.Wait()) return 2;
      other.SetConnected(false);
      return 0;
    });
  }

  // A third process connects and adds a row: 0 when it could.
  int Visit(int32_t K) {
    return WaitChild(StartChild([&] {
      TZelDataBase other;
      Configure(other, true);
      other.SetConnected(true);
      TZelQuery q;
      q.SetDataBase(&other);
      q.SQL().SetText("INSERT INTO T VALUES (" + std::to_string(K) + ", 0)");
      q.ExecSQL();
      other.SetConnected(false);
      return 0;
    }));
  }

  testsupport::TempDir Dir;
  TZelDataBase Db;
  TZelQuery Q;
  int Dialogs = 0;
};

TEST_P(SchemaAlone, FailsClearlyWhileTheFileIsSharedAndLeavesTheConnectionAsItWas) {
  TZelTable host;
  host.SetDataBase(&Db);
  host.SetTableName("T");
  host.Open();
  const int dialogs = Dialogs;

  TSignal ready, stop;
  const int holder = StartHolder(ready, stop);
  ASSERT_TRUE(ready.Wait());

  for (const char* sql :
       {"CREATE INDEX iv ON T (V)", "ALTER TABLE T ADD W INTEGER", "DROP TABLE T"}) {
    SCOPED_TRACE(sql);
    const std::string out = Outcome(sql);
    EXPECT_EQ(out.rfind(std::to_string(ZelErrCannotOpenFile) + " ", 0), 0u) << out;
    if (GetParam().Other == TOther::Connection) {
      EXPECT_NE(out.find("in use by another connection"), std::string::npos) << out;
    }
    EXPECT_TRUE(Db.Connected());
    EXPECT_FALSE(Db.Exclusive());
    EXPECT_EQ(Db.MasterKey(), GetParam().Kind == TKind::Plain ? "" : Key);
    // Seen in the lock file, the other connection keeps this one's tables
    // open; an exclusive open that failed has closed and reopened them.
    EXPECT_EQ(host.Active(), GetParam().Other == TOther::Connection);
  }
  EXPECT_EQ(Dialogs, dialogs) << "the login is kept, not asked again";
  // The connection works as before, and the table is as it was.
  Exec("INSERT INTO T VALUES (2, 20)");
  EXPECT_EQ(Count(), 2);
  if (!host.Active()) host.Open();
  host.Close();

  stop.Send();
  EXPECT_EQ(WaitChild(holder), 0);

  EXPECT_EQ(Outcome("CREATE INDEX iv ON T (V)"), "ok");
  EXPECT_TRUE(Db.Connected());
  EXPECT_FALSE(Db.Exclusive());
  EXPECT_EQ(Db.MasterKey(), GetParam().Kind == TKind::Plain ? "" : Key);
  EXPECT_EQ(Dialogs, dialogs);
  // Not held exclusively any more: a third process connects and writes.
  EXPECT_EQ(Visit(3), 0);
  EXPECT_EQ(Count(), 3);
  Q.SQL().SetText("SELECT K FROM T WHERE V = 20");
  Q.Open();
  EXPECT_EQ(Q.Fields().Fields(0)->AsInteger(), 2);
  Q.Close();
}

// The way back from an exclusive reconnect finds the database also when
// something disconnected it meanwhile: the login is kept for it, and nobody
// is asked again.
class SchemaAloneWayBack : public SchemaAlone {};

TEST_P(SchemaAloneWayBack, ReconnectsWithTheKeptLoginAfterADisconnect) {
  const int dialogs = Dialogs;
  Db.Reconnect(true);
  EXPECT_TRUE(Db.Exclusive());
  Db.SetConnected(false);
  EXPECT_EQ(Db.MasterKey(), "");
  Db.Reconnect(false);
  EXPECT_TRUE(Db.Connected());
  EXPECT_FALSE(Db.Exclusive());
  EXPECT_EQ(Db.MasterKey(), GetParam().Kind == TKind::Plain ? "" : Key);
  EXPECT_EQ(Dialogs, dialogs);
  EXPECT_EQ(Count(), 1);
  // Without a reconnect before, a disconnected database is refused.
  Db.SetConnected(false);
  EXPECT_THROW(Db.Reconnect(false), EZelDatabaseError);
}

const TCase Cases[] = {
    {"PlainBesideAConnection", TKind::Plain, TOther::Connection},
    {"EncryptedBesideAConnection", TKind::Encrypted, TOther::Connection},
    {"SecuredBesideAConnection", TKind::Secured, TOther::Connection},
    {"PlainBesideAnOpenFile", TKind::Plain, TOther::OpenFile},
    {"EncryptedBesideAnOpenFile", TKind::Encrypted, TOther::OpenFile},
    {"SecuredBesideAnOpenFile", TKind::Secured, TOther::OpenFile},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SchemaAlone, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
INSTANTIATE_TEST_SUITE_P(Kinds, SchemaAloneWayBack, ::testing::ValuesIn(Cases, Cases + 3),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace zel
