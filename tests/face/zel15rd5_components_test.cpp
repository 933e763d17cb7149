// The component classes as a host sees them: this file includes the public
// header alone, so what a host needs of the database, table, query and
// security classes and the login dialog must be reachable from it.
#include "zel15rd5.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace {

// A host runs SQL through the query component: a table made by a script, a
// row inserted with parameters, an engine error raised by a statement, and
// the rows browsed through an open SELECT.
TEST(Zel15rd5Face, QueryRunsStatements) {
  testsupport::TempDir dir;
  const std::string file = dir.File("query.zel");
  {
    zel::TZelDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    zel::TZelQuery q;
    q.SetDataBase(&db);
    q.SQL().SetText(
        "CREATE TABLE items (id INTEGER, label VARCHAR(20), PRIMARY KEY (id));"
        "INSERT INTO items VALUES (1, 'first; of all')");
    q.ExecSQL();
    q.SQL().SetText("INSERT INTO items (id, label) VALUES (:id, :label)");
    q.ParamByName("id")->SetAsInteger(2);
    q.ParamByName("label")->SetAsString("second");
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
    EXPECT_EQ(q.GetSQLStatementType(), zel::zsSQLInsert);
    q.SQL().SetText("DROP TABLE nosuch");
    try {
      q.ExecSQL();
      ADD_FAILURE() << "dropped a missing table";
    } catch (const zel::EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x25AD);
      EXPECT_NE(std::string(e.what()).find("Table not found: nosuch"), std::string::npos);
    }
    q.SQL().SetText("SELECT id, label FROM items ORDER BY id DESC");
    q.Open();
    std::string rows;
    for (q.First(); !q.Eof(); q.Next())
      rows += std::to_string(q.FieldByName("id")->AsInteger()) + ":" +
              q.FieldByName("label")->AsString() + ";";
    q.Close();
    EXPECT_EQ(rows, "2:second;1:first; of all;");
    db.SetConnected(false);
  }
  EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
}

// A host manages users, groups and privileges through the security manager
// and logs on through the login dialog's hook: a reader may read the table
// granted to him and is refused writing it and opening another.
TEST(Zel15rd5Face, SecurityIsManagedAndEnforced) {
  testsupport::TempDir dir;
  const std::string file = dir.File("secured.zel");
  const auto connect = [&](const std::string& User, const std::string& Password) {
    auto db = std::make_unique<zel::TZelDataBase>();
    db->SetDataBaseName(file);
    db->SetMasterKey("guarded");
    db->BeforeLogin = [User, Password](plat::TObject*, std::string& U, std::string& P,
                                       std::string&) {
      U = User;
      P = Password;
    };
    db->SetConnected(true);
    return db;
  };
  {
    zel::TZelDataBase db;
    db.SetDataBaseName(file);
    db.SetEnforceSecurity(true);
    db.SetMasterKey("guarded");
    db.CreateDatabase();
  }
  {
    auto admin = connect("administrator", "x");
    zel::TZelQuery q;
    q.SetDataBase(admin.get());
    q.SQL().SetText(
        "CREATE TABLE items (id INTEGER, PRIMARY KEY (id));"
        "CREATE TABLE hidden (id INTEGER, PRIMARY KEY (id));"
        "INSERT INTO items VALUES (1)");
    q.ExecSQL();
    zel::TSecurityManager& sm = admin->SecurityManager();
    sm.AddGroup("readers");
    sm.AddUser("bob", "pw", "readers");
    zel::TPrivileges grant;
    grant.SetGroupName("readers");
    for (const zel::TObjectPrivilegeType type : {zel::opExecuteObj, zel::opReadData}) {
      zel::TObjectPrivilege* item = grant.ObjectPrivileges().Add();
      item->SetObjectType(zel::doTable);
      item->SetObjectName("items");
      item->SetPrivilegeType(type);
      item->SetFields("ALL");
    }
    grant.SystemPrivileges().Add()->SetPrivilegeType(zel::spViewUsers);
    sm.SetPrivileges(grant, true);
    zel::TPrivileges read;
    read.SetGroupName("readers");
    sm.GetPrivileges(zel::doTable, "items", read);
    EXPECT_EQ(read.ObjectPrivileges().Count(), 2);
    plat::TStringList users;
    sm.ListUserNames("readers", users);
    EXPECT_EQ(users.CommaText(), "bob");
  }
  // Bob logs on through the dialog a host with a screen would show.
  int32_t asked = 0;
  zel::SetZelLoginDialogHook([&](zel::TZelPasswordDialog& D) {
    ++asked;
    D.ebUsername.SetText("bob");
    D.ebPassword.SetText("pw");
    return zel::mrOk;
  });
  // The hook reads this test's locals: it goes with them, also on a failure.
  struct THookReset {
    ~THookReset() { zel::SetZelLoginDialogHook(nullptr); }
  } hookReset;
  {
    zel::TZelDataBase bob;
    bob.SetDataBaseName(file);
    bob.SetMasterKey("guarded");
    bob.SetConnected(true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bob.SecurityManager().CurrentGroupName(), "readers");
    EXPECT_TRUE(bob.SecurityManager().CheckIfLogonHasSystemPrivilege(zel::spViewUsers));
    EXPECT_FALSE(bob.SecurityManager().CheckIfLogonHasSystemPrivilege(zel::spEditUsers));
    zel::TZelTable items;
    items.SetDataBase(&bob);
    items.SetTableName("items");
    items.Open();
    EXPECT_EQ(items.FieldByName("id")->AsInteger(), 1);
    EXPECT_FALSE(items.CanModify());
    items.Close();
    zel::TZelQuery q;
    q.SetDataBase(&bob);
    q.SQL().SetText("INSERT INTO items VALUES (2)");
    EXPECT_THROW(q.ExecSQL(), zel::EZelDatabaseError);
    zel::TZelTable hidden;
    hidden.SetDataBase(&bob);
    hidden.SetTableName("hidden");
    try {
      hidden.Open();
      ADD_FAILURE() << "opened a table without the right to";
    } catch (const zel::EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2980);
    }
    EXPECT_THROW(bob.SecurityManager().AddUser("mallory", "pw", "readers"), zel::EZelDatabaseError);
    bob.SetConnected(false);
  }
  EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
}

}  // namespace
