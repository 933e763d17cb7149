// Users, groups and privileges of a database with enforced security: the
// secured logon, the security manager and the rights applied to tables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelPwDlg.h"
#include "platform/db/Fields.h"
#include "platform/forms/Forms.h"
#include "platform/forms/FormsDriver.h"
#include "platform/os/Files.h"
#include "platform/rtl/DateTime.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using storagetest::ExpectError;

// Tests for a database file opened with enforced security: logons, password digests and expiry,
// user and group management, and table rights that shape what a cursor may read or change. The
// fixture creates a fresh secured file before each test and checks it is still intact afterwards.
// Make and Connect open it as a chosen user through the BeforeLogin event. Prepare performs the
// administrator's first logon and builds the tables and group that most tests build on. Each test
// does its setup in one scope and drops that connection before a second user connects, because
// every component opens the file exclusively.
constexpr const char* Key = "guarded";

// Each test gets its own temporary directory and so a new secured database.
class SecuredDatabase : public ::testing::Test {
 protected:
  std::string File() const { return Dir.File("secured.zel"); }

  // The creating component is destroyed at the end of SetUp, so no test starts with an open
  // connection to the file.
  void SetUp() override {
    auto db = std::make_unique<TZelDataBase>();
    db->SetDataBaseName(File());
    db->SetEnforceSecurity(true);
    db->SetMasterKey(Key);
    db->CreateDatabase();
  }

  // The dialog hook is cleared so a hook installed by one test cannot answer another test's logon
  // dialog.
  void TearDown() override {
    SetZelLoginDialogHook(nullptr);
    EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
  }

  // A component that answers the login with User and Password; not yet
  // connected.
  std::unique_ptr<TZelDataBase> Make(const std::string& User, const std::string& Password) {
    // Exclusive mode is why a test must release one connection before it opens the next.
    auto db = std::make_unique<TZelDataBase>();
    db->SetDataBaseName(File());
    db->SetExclusive(true);
    db->SetMasterKey(Key);
    // The event fills only the user name and password and leaves the third string untouched.
    db->BeforeLogin = [User, Password](plat::TObject*, std::string& U, std::string& P,
                                       std::string&) {
      U = User;
      P = Password;
    };
    return db;
  }

  std::unique_ptr<TZelDataBase> Connect(const std::string& User, const std::string& Password) {
    auto db = Make(User, Password);
    db->SetConnected(true);
    return db;
  }

  // The administrator's first logon, a table "Items" (ID, Name, Secret, Notes) with
  // one row, a table "Hidden", and the group "staff".
  std::unique_ptr<TZelDataBase> Prepare() {
    // On the fresh file this first logon creates the administrator; later logons must use the
    // password the tests give as "quindo".
    auto db = Connect("administrator", "x");
    for (const char* name : {"Items", "Hidden"}) {
      TZelTable t;
      t.SetDataBase(db.get());
      t.SetTableName(name);
      t.FieldDefs().Add("ID", plat::ftInteger);
      t.FieldDefs().Add("Name", plat::ftString, 20);
      t.FieldDefs().Add("Secret", plat::ftString, 20);
      t.FieldDefs().Add("Notes", plat::ftMemo);
      // The primary index on ID gives each table a key for the edits and inserts the tests
      // attempt.
      t.IndexDefs().Add("ixID", "ID", {plat::ixPrimary, plat::ixUnique});
      t.CreateTable();
      t.Open();
      // Only three values are given, so Notes stays empty in the single row.
      t.AppendRecord({plat::Variant(1), plat::Variant("one"), plat::Variant("s1")});
      t.Close();
    }
    // "staff" starts with no rights; each test grants it what it needs.
    db->SecurityManager().AddGroup("staff");
    return db;
  }

  // Gives Group the object privileges (type, table, fields) and system
  // privileges.
  static void Grant(
      TZelDataBase& Db, const std::string& Group,
      const std::vector<std::tuple<TObjectPrivilegeType, std::string, std::string>>& Objects,
      const std::vector<TSystemPrivilegeType>& Systems = {}) {
    TPrivileges p;
    p.SetGroupName(Group);
    // Each tuple becomes one table privilege; the third element is the field list, such as "ALL"
    // or "ID,Name".
    for (const auto& [type, table, fields] : Objects) {
      TObjectPrivilege* item = p.ObjectPrivileges().Add();
      item->SetObjectType(doTable);
      item->SetObjectName(table);
      item->SetPrivilegeType(type);
      item->SetFields(fields);
    }
    for (const TSystemPrivilegeType type : Systems)
      p.SystemPrivileges().Add()->SetPrivilegeType(type);
    // This replaces the group's privileges with the set built here; the tests use true here and
    // false when a non-administrator tries the same call.
    Db.SecurityManager().SetPrivileges(p, true);
  }

  // The table Name of Db, opened through the dataset.
  static std::unique_ptr<TZelTable> OpenTable(TZelDataBase& Db, const std::string& Name) {
    auto t = std::make_unique<TZelTable>();
    t->SetDataBase(&Db);
    t->SetTableName(Name);
    t->Open();
    return t;
  }

  // Runs Action on each row of the users table.
  static void EachUser(TZelDataBase& Db, const std::function<void(TZelDataSet&)>& Action) {
    TZelDataSet users;
    // The dataset is marked internal before it is pointed at the system users table, so the test
    // reaches the stored rows directly.
    users.SetInternalTableFlag(true);
    users.SetDataBase(&Db);
    users.SetTableName("$SYSTBL_SECUSERS");
    users.DataSetOpen();
    // DataSetFirst and DataSetNext report whether a row is current, so an empty table runs Action
    // zero times.
    for (bool more = users.DataSetFirst(); more; more = users.DataSetNext()) Action(users);
    users.DataSetClose();
  }

  // Puts the last password change of every user Days days back.
  static void AgePasswords(TZelDataBase& Db, int32_t Days) {
    EachUser(Db, [&](TZelDataSet& u) {
      // Field 10 of the users row is overwritten with a date Days before now, and the row is
      // written back at once.
      u.DataSetSetFieldDataAsVariant(10, plat::Variant::FromDateTime(plat::Now() - Days));
      u.UpdateRecord();
    });
  }

  testsupport::TempDir Dir;
};

TEST_F(SecuredDatabase, TheFirstLogonMakesTheAdministratorWhoseBootstrapPasswordThenCounts) {
  {
    // In its own scope, so the exclusive connection is closed before the logons below.
    auto db = Connect("administrator", "x");
    EXPECT_TRUE(db->Connected());
    EXPECT_TRUE(db->SecurityManager().LoggedOn());
    EXPECT_EQ(db->SecurityManager().CurrentGroupName(), "administrators");
    EXPECT_EQ(db->Privileges().GroupName(), "administrators");
    // The test pins the administrator's database privilege mask to this exact value.
    EXPECT_EQ(db->DatabasePrivileges(), 0x1Bu);
  }
  auto db = Make("administrator", "x");
  // The bootstrap password "x" is refused after the first logon, and the component stays
  // disconnected.
  ExpectError(0x2734, "", [&] { db->SetConnected(true); });
  EXPECT_FALSE(db->Connected());
  // A refused logon leaves the master key empty, so a retry on the same component must set it
  // again.
  EXPECT_TRUE(db->MasterKey().empty());
  EXPECT_TRUE(Connect("administrator", "quindo")->Connected());
  // The user name is matched with its case: "Administrator" is refused with the valid password.
  ExpectError(0x2734, "", [&] { Connect("Administrator", "quindo"); });
  ExpectError(0x2734, "", [&] { Connect("nobody", "quindo"); });
}

TEST_F(SecuredDatabase, APasswordIsStoredAsItsDigestAndOthersCanThenLogOn) {
  {
    auto db = Prepare();
    db->SecurityManager().AddUser("alice", "secret", "staff");
    std::vector<int32_t> digest;
    EachUser(*db, [&](TZelDataSet& u) {
      // Only alice's row is read. Its fields 2 to 6 must hold the five integers below, not the
      // plain password.
      if (u.DataSetGetFieldDataAsVariant(1).AsString() != "alice") return;
      for (int32_t i = 2; i <= 6; ++i)
        digest.push_back(u.DataSetGetFieldDataAsVariant(i).AsInteger());
    });
    EXPECT_EQ(digest,
              (std::vector<int32_t>{-437650917, -1558262502, -397445686, -1438167238, 1715406324}));
  }
  auto alice = Connect("alice", "secret");
  EXPECT_EQ(alice->SecurityManager().CurrentGroupName(), "staff");
  // A plain member of "staff" holds no database privileges.
  EXPECT_EQ(alice->DatabasePrivileges(), 0u);
  // Her own password she may always change.
  alice->SecurityManager().ChangePassword("alice", "better");
  alice.reset();
  ExpectError(0x2734, "", [&] { Connect("alice", "secret"); });
  EXPECT_TRUE(Connect("alice", "better")->Connected());
}

TEST_F(SecuredDatabase, AnExpiredPasswordIsRefusedExceptTheAdministrators) {
  {
    auto db = Prepare();
    db->SecurityManager().AddUser("alice", "secret", "staff");
    // Ages every password, the administrator's included, by 31 days, one more than the 30-day
    // period set below.
    AgePasswords(*db, 31);
  }
  auto alice = Make("alice", "secret");
  // The expiry period is set on each connecting component before it connects.
  alice->SecurityManager().SetPasswordExpiryPeriod(30);
  ExpectError(0x2734, "The password has expired", [&] { alice->SetConnected(true); });
  EXPECT_FALSE(alice->Connected());
  auto admin = Make("administrator", "quindo");
  admin->SecurityManager().SetPasswordExpiryPeriod(30);
  // The administrator's password is also 31 days old but still connects, so administrators are
  // exempt from expiry.
  admin->SetConnected(true);
  // A fresh password is good again; without a period nothing expires.
  admin->SecurityManager().ChangePassword("alice", "fresh");
  admin.reset();
  alice = Make("alice", "fresh");
  alice->SecurityManager().SetPasswordExpiryPeriod(30);
  alice->SetConnected(true);
  EXPECT_TRUE(alice->Connected());
}

TEST_F(SecuredDatabase, RightsOnATableDecideWhatItsCursorMayDo) {
  {
    auto db = Prepare();
    auto& sm = db->SecurityManager();
    sm.AddGroup("readers");
    sm.AddGroup("editors");
    sm.AddUser("bob", "pw", "readers");
    sm.AddUser("eve", "pw", "editors");
    // Readers may open Items but read only ID and Name; they get no update or insert right.
    Grant(*db, "readers", {{opExecuteObj, "Items", "ALL"}, {opReadData, "Items", "ID,Name"}});
    Grant(*db, "editors",
          {{opExecuteObj, "Items", "ALL"},
           {opReadData, "Items", "ALL"},
           {opUpdateData, "Items", "Name"}});
    TPrivileges read;
    read.SetGroupName("readers");
    // The request returns the two privileges granted to "readers" on Items, and the read privilege
    // keeps its field list as given.
    sm.GetPrivileges(doTable, "Items", read);
    ASSERT_EQ(read.ObjectPrivileges().Count(), 2);
    const TObjectPrivilege* fields =
        read.ObjectPrivileges().FindPrivilege(doTable, "Items", opReadData);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->Fields(), "ID,Name");
  }
  {
    auto bob = Connect("bob", "pw");
    auto table = OpenTable(*bob, "Items");
    TZelTable& t = *table;
    EXPECT_TRUE(t.FieldByName("Name")->Visible());
    // A field outside the read list stays in the dataset but is hidden.
    EXPECT_FALSE(t.FieldByName("Secret")->Visible());
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "one");
    // Without any update or insert right the cursor reports that it cannot be modified.
    EXPECT_FALSE(t.CanModify());
    // The framework refuses to start an insert into a dataset that cannot
    // be modified.
    EXPECT_ANY_THROW(t.Insert());
    EXPECT_EQ(t.State(), plat::dsBrowse);
    // The engine's own insert and delete are refused as well.
    t.InitializeNewRecord(t.RecordBuffer(), false);
    ExpectError(0x2980, "Items", [&] { t.AddRecord(false); });
    ExpectError(0x2980, "Items", [&] { t.DeleteRecord(nullptr); });
    t.Close();
    TZelTable hidden;
    hidden.SetDataBase(bob.get());
    hidden.SetTableName("Hidden");
    // "Hidden" was never granted to readers, so opening it fails.
    ExpectError(0x2980, "Hidden", [&] { hidden.Open(); });
    // Catalogue changes need their rights too.
    TZelTable made;
    made.SetDataBase(bob.get());
    made.SetTableName("Made");
    made.FieldDefs().Add("N", plat::ftInteger);
    // Creating a table needs a create right, which readers lack; the refusal names no table.
    ExpectError(0x2980, "", [&] { made.CreateTable(); });
    ExpectError(0x2980, "Items", [&] { bob->RenameTable("Items", "Gone"); });
    ExpectError(0x2980, "Items", [&] { bob->DeleteTable("Items", false); });
  }
  {
    auto eve = Connect("eve", "pw");
    auto table = OpenTable(*eve, "Items");
    TZelTable& t = *table;
    EXPECT_TRUE(t.CanModify());
    // Eve may update only Name, so ID is read-only in her cursor.
    EXPECT_TRUE(t.FieldByName("ID")->ReadOnly());
    t.Edit();
    t.FieldByName("Name")->SetAsString("uno");
    t.Post();
    t.Insert();
    // Editors have no insert right, so the new record fails at Post; Cancel then drops it.
    ExpectError(0x2980, "Items", [&] { t.Post(); });
    t.Cancel();
    // Writing a blob needs the insert right on its field.
    plat::TMemoryStream notes;
    notes.Write("note", 4);
    // The field's number is lowered by one to give the field number the engine's stream call
    // takes.
    const int32_t notesNo = t.FieldByName("Notes")->FieldNo() - 1;
    ExpectError(0x2980, "Items", [&] { t.DataSetSetFieldStream(notesNo, false, notes); });
    // Neither the refused insert nor the refused blob write added a row.
    EXPECT_EQ(t.RecordCount(), 1);
    t.Close();
  }
  // What was refused changed nothing; the allowed edit stands.
  auto admin = Connect("administrator", "quindo");
  auto table = OpenTable(*admin, "Items");
  TZelTable& t = *table;
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "uno");
  // The administrator sees Secret, which was hidden from bob.
  EXPECT_TRUE(t.FieldByName("Secret")->Visible());
  t.Close();
  plat::TStringList names;
  admin->GetTableNames(names, false);
  // Only Items and Hidden: "Made" was never created, and Items was neither renamed nor deleted.
  EXPECT_EQ(names.Count(), 2);
}

TEST_F(SecuredDatabase, ARestructureNeedsTheAlterRightOnItsTable) {
  {
    auto db = Prepare();
    auto& sm = db->SecurityManager();
    sm.AddGroup("editors");
    sm.AddUser("bob", "pw", "staff");
    sm.AddUser("eve", "pw", "editors");
    Grant(*db, "staff", {{opExecuteObj, "Items", "ALL"}, {opReadData, "Items", "ALL"}});
    Grant(*db, "editors",
          {{opExecuteObj, "Items", "ALL"},
           {opReadData, "Items", "ALL"},
           {opAlterObj, "Items", "ALL"}});
  }
  // The file a restructure writes next to the database; the test checks that a refused restructure
  // never creates it.
  const std::string backup = Dir.File("secured.zex");
  {
    auto bob = Connect("bob", "pw");
    TZelTable t;
    t.SetDataBase(bob.get());
    t.SetTableName("Items");
    // Refused before anything is written, the backup included.
    ExpectError(0x2980, "Items", [&] { t.AddIndex("ixName", "Name", {}); });
    EXPECT_FALSE(plat::FileExists(backup));
    t.Open();
    t.IndexDefs().Update();
    // After Update, IndexOf returns a negative value, so no "ixName" index was added.
    EXPECT_LT(t.IndexDefs().IndexOf("ixName"), 0);
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "one");
    t.Close();
  }
  {
    auto eve = Connect("eve", "pw");
    TZelTable t;
    t.SetDataBase(eve.get());
    t.SetTableName("Items");
    // Eve holds the alter right, so the same restructure succeeds and the row survives it.
    t.AddIndex("ixName", "Name", {});
    t.Open();
    t.IndexDefs().Update();
    EXPECT_GE(t.IndexDefs().IndexOf("ixName"), 0);
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "one");
    t.Close();
  }
}

TEST_F(SecuredDatabase, ABlobIsWrittenWithTheRightOfTheChangeItBelongsTo) {
  {
    auto db = Prepare();
    db->SecurityManager().AddUser("bob", "pw", "staff");
    Grant(*db, "staff",
          {{opExecuteObj, "Items", "ALL"},
           {opReadData, "Items", "ALL"},
           {opUpdateData, "Items", "ALL"}});
  }
  {
    auto bob = Connect("bob", "pw");
    auto table = OpenTable(*bob, "Items");
    TZelTable& t = *table;
    // Editing a stored record takes the update right, which bob has.
    t.Edit();
    // The blob change is part of editing a stored record, so the update right covers it.
    t.FieldByName("Notes")->SetAsString("edited");
    t.Post();
    // A new record's blob takes the insert right, which he has not: the
    // stream refuses before anything is written.
    t.Insert();
    ExpectError(0x2980, "Items",
                [&] { t.CreateBlobStream(t.FieldByName("Notes"), plat::bmWrite); });
    t.Cancel();
    t.Close();
  }
  auto admin = Connect("administrator", "quindo");
  auto table = OpenTable(*admin, "Items");
  EXPECT_EQ(table->RecordCount(), 1);
  // The edit made through the update right was kept.
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), "edited");
  table->Close();
}

TEST_F(SecuredDatabase, RightsOnAllTablesServeATableWithoutItsOwn) {
  {
    auto db = Prepare();
    db->SecurityManager().AddUser("bob", "pw", "staff");
    // Rights on all tables are given both as "ALL" and as "*"; Items has only a create right of
    // its own, Hidden an execute right of its own.
    Grant(*db, "staff",
          {{opExecuteObj, "ALL", "ALL"},
           {opReadData, "*", "ALL"},
           {opCreateObj, "Items", "ALL"},
           {opExecuteObj, "Hidden", "ALL"}});
  }
  auto bob = Connect("bob", "pw");
  auto table = OpenTable(*bob, "Items");
  TZelTable& t = *table;
  // The create right on Items counts as a right on all tables, so Items has none of its own and
  // the read right on all tables reveals Secret.
  EXPECT_TRUE(t.FieldByName("Secret")->Visible());
  t.Close();
  // "Hidden" has a right of its own, so those on all tables do not apply to
  // it: it opens but none of its fields can be read.
  t.SetTableName("Hidden");
  t.Open();
  EXPECT_FALSE(t.FieldByName("ID")->Visible());
  t.Close();
  // The create right is always one on all tables.
  t.SetTableName("Made");
  t.FieldDefs().Clear();
  t.FieldDefs().Add("N", plat::ftInteger);
  t.IndexDefs().Clear();
  // Bob may create "Made" only through the create right named for Items.
  t.CreateTable();
  // The test expects the database to report this privilege on all tables after the create.
  EXPECT_TRUE(bob->QueryObjectPrivilegeExists(doTable, "ALL", 2));
}

TEST_F(SecuredDatabase, NamesAndTheBuiltInGroupAreGuarded) {
  auto db = Prepare();
  auto& sm = db->SecurityManager();
  struct TCase {
    const char* What;
    int32_t Code;
    std::function<void()> Action;
  };
  TPrivileges admins;
  admins.SetGroupName("administrators");
  // Each case is one call that must fail with the given code; the same codes recur for the same
  // kind of refusal.
  const std::vector<TCase> cases = {
      {"one-character group", 0x2585, [&] { sm.AddGroup("g"); }},
      {"31-character group", 0x2585, [&] { sm.AddGroup(std::string(31, 'g')); }},
      {"one-character user", 0x2585, [&] { sm.AddUser("u", "p", "staff"); }},
      {"existing group", 0x2184, [&] { sm.AddGroup("STAFF"); }},
      {"unknown group", 0x2183, [&] { sm.AddUser("carol", "p", "nobody"); }},
      {"rename to existing", 0x2184, [&] { sm.RenameGroup("staff", "administrators"); }},
      {"delete administrators", 0x278C, [&] { sm.DeleteGroup("administrators"); }},
      {"rename administrators", 0x278B, [&] { sm.RenameGroup("administrators", "bosses"); }},
      {"delete administrator", 0x278C, [&] { sm.DeleteUser("administrator"); }},
      {"privileges of administrators", 0x278B, [&] { sm.SetPrivileges(admins, true); }},
      {"revoke administrators", 0x278B, [&] { sm.RevokePrivileges("administrators"); }},
      {"unknown group id", 0x2183, [&] { sm.GetGroupNameFromID(999); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectError(c.Code, "", c.Action);
  }
  // Lowering the minimum to one lets "g" pass; the 30-character name fits the maximum.
  sm.SetMinimumGroupNameLength(1);
  sm.AddGroup("g");
  sm.AddGroup(std::string(30, 'g'));
  plat::TStringList groups;
  sm.ListGroupNames(groups);
  // The four groups are administrators, staff, g and the 30-character name.
  EXPECT_EQ(groups.Count(), 4);
}

TEST_F(SecuredDatabase, DeletingAGroupTakesItsUsersAndRightsAlong) {
  {
    auto db = Prepare();
    auto& sm = db->SecurityManager();
    sm.AddUser("bob", "pw", "staff");
    sm.AddUser("ann", "pw", "staff");
    Grant(*db, "staff", {{opExecuteObj, "Items", "ALL"}}, {spViewUsers});
    plat::TStringList users;
    sm.ListUserNames("staff", users);
    // The list is sorted: bob was added before ann but comes second.
    EXPECT_EQ(users.CommaText(), "ann,bob");
    EXPECT_EQ(sm.GetUserGroupName("bob"), "staff");
    sm.RenameGroup("staff", "crew");
    // Renaming a group carries its members along.
    EXPECT_EQ(sm.GetUserGroupName("bob"), "crew");
    db->StartTransaction();
    // Deleting a group is refused while a transaction is open; after the rollback the same call
    // works.
    ExpectError(0x278A, "", [&] { sm.DeleteGroup("crew"); });
    db->Rollback();
    sm.DeleteGroup("crew");
    // Once the group is deleted its name no longer resolves to an ID.
    ExpectError(0x2183, "", [&] { sm.GetGroupIDFromName("crew"); });
    users.Clear();
    sm.AddGroup("crew");
    // A new group with the old name starts with no users and no rights, so the delete removed the
    // members and privileges as well as the group.
    sm.ListUserNames("crew", users);
    EXPECT_EQ(users.Count(), 0);
    TPrivileges p;
    p.SetGroupName("crew");
    sm.GetPrivileges(doTable, "", p);
    EXPECT_EQ(p.ObjectPrivileges().Count() + p.SystemPrivileges().Count(), 0);
  }
  // Bob's user was deleted along with the group.
  ExpectError(0x2734, "", [&] { Connect("bob", "pw"); });
}

TEST_F(SecuredDatabase, AUserWhoEditsUsersAndGroupsCannotRaiseHimself) {
  {
    auto db = Prepare();
    auto& sm = db->SecurityManager();
    sm.AddGroup("managers");
    sm.AddUser("mallory", "pw", "managers");
    sm.AddUser("alice", "pw", "staff");
    // Managers get the four system rights for viewing and editing users and groups, but no
    // administrator membership.
    Grant(*db, "managers", {{opExecuteObj, "ALL", "ALL"}},
          {spViewUsers, spEditUsers, spViewGroups, spEditGroups});
  }
  auto db = Connect("mallory", "pw");
  auto& sm = db->SecurityManager();
  // With these system rights mallory's mask equals the administrator's, yet the cases below are
  // still refused.
  EXPECT_EQ(db->DatabasePrivileges(), 0x1Bu);
  TPrivileges mine, others;
  mine.SetGroupName("managers");
  others.SetGroupName("staff");
  // A privilege with no object name, used to attempt a grant to his own group.
  mine.ObjectPrivileges().Add()->SetPrivilegeType(opAlterObj);
  struct TCase {
    const char* What;
    int32_t Code;
    std::function<void()> Action;
  };
  const std::vector<TCase> cases = {
      {"add an administrator", 0x2980, [&] { sm.AddUser("evil", "pw", "administrators"); }},
      {"join the administrators", 0x2980, [&] { sm.ChangeGroup("mallory", "administrators"); }},
      {"move the administrator out", 0x2980, [&] { sm.ChangeGroup("administrator", "managers"); }},
      {"reset the administrator's password", 0x2980,
       [&] { sm.ChangePassword("administrator", "mine"); }},
      {"delete the administrator", 0x278C, [&] { sm.DeleteUser("administrator"); }},
      {"rename the administrators", 0x278B, [&] { sm.RenameGroup("administrators", "x1"); }},
      {"delete the administrators", 0x278C, [&] { sm.DeleteGroup("administrators"); }},
      {"grant himself rights", 0x2980, [&] { sm.SetPrivileges(mine, false); }},
      {"revoke others' rights", 0x2980, [&] { sm.RevokePrivileges("staff"); }},
      {"read others' rights", 0x2980, [&] { sm.GetPrivileges(doTable, "", others); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectError(c.Code, "", c.Action);
  }
  // What his rights are for still works.
  sm.AddUser("carol", "pw", "staff");
  sm.ChangePassword("alice", "reset");
  sm.ChangeGroup("alice", "managers");
  sm.GetPrivileges(doTable, "", mine);
  // Reading his own group's privileges returns the four system rights granted to managers.
  EXPECT_EQ(mine.SystemPrivileges().Count(), 4);
  db.reset();
  // A user without rights may not even look.
  auto carol = Connect("carol", "pw");
  plat::TStringList list;
  // Carol belongs to staff, which has no system rights, so even listing groups and users is
  // refused.
  ExpectError(0x2980, "", [&] { carol->SecurityManager().ListGroupNames(list); });
  ExpectError(0x2980, "", [&] { carol->SecurityManager().ListUserNames("staff", list); });
  ExpectError(0x2980, "", [&] { carol->SecurityManager().AddUser("dave", "pw", "staff"); });
  ExpectError(0x2980, "", [&] { carol->SecurityManager().ChangePassword("alice", "x"); });
}

TEST_F(SecuredDatabase, WithoutTheEventAPersonIsAskedAgainUntilALogonSucceedsOrIsCancelled) {
  Prepare()->SecurityManager().AddUser("alice", "secret", "staff");
  // The automatic driver records each message box in a transcript, whose size the test uses as a
  // count.
  plat::Application()->SetDriver(std::make_unique<plat::TAutomaticDriver>());
  const auto driver = [] { return plat::Application()->Driver().Transcript().size(); };
  std::vector<std::string> answers;
  std::vector<int32_t> flags;
  size_t next = 0;
  SetZelLoginDialogHook([&](TZelPasswordDialog& D) {
    // Bit 1 records whether the master key box is enabled, bit 2 whether the user name box is.
    flags.push_back((D.ebMasterKey.Enabled ? 1 : 0) | (D.ebUsername.Enabled ? 2 : 0));
    // Once the scripted answers run out the hook cancels the dialog.
    if (next >= answers.size()) return mrCancel;
    D.ebUsername.SetText("alice");
    D.ebPassword.SetText(answers[next++]);
    return mrOk;
  });
  // This component has no BeforeLogin event, so the logon goes through the password dialog and the
  // hook.
  auto db = std::make_unique<TZelDataBase>();
  db->SetDataBaseName(File());
  db->SetMasterKey(Key);

  // Right at once: asked once, and the logon is not tried again.
  answers = {"secret"};
  size_t boxes = driver();
  db->SetConnected(true);
  // Flag 2 means the dialog offered the user name but not the master key, which was already set.
  EXPECT_EQ(flags, (std::vector<int32_t>{2}));
  // A logon that succeeds on the first try shows no message box.
  EXPECT_EQ(driver(), boxes);
  db->SetConnected(false);

  // Wrong twice, then right: a message box after each refusal.
  answers = {"bad", "worse", "secret"};
  next = 0;
  flags.clear();
  boxes = driver();
  // The master key is set again before each connect.
  db->SetMasterKey(Key);
  db->SetConnected(true);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(flags, (std::vector<int32_t>{2, 2, 2}));
  // Each of the two refusals shows at least one message box before the dialog is shown again.
  EXPECT_GE(driver(), boxes + 2);
  db->SetConnected(false);

  // Cancel ends it.
  answers = {"bad"};
  next = 0;
  db->SetMasterKey(Key);
  // The first answer is wrong; at the second dialog the answers are used up, the hook cancels, and
  // the error code differs from a refused logon.
  ExpectError(0x271F, "", [&] { db->SetConnected(true); });
  EXPECT_FALSE(db->Connected());
}

TEST(SecurityManager, ItWorksOnlyWhileOpen) {
  // A manager created on its own has not been opened by any database.
  TSecurityManager sm;
  EXPECT_FALSE(sm.IsOpen());
  ExpectError(0x2185, "The security manager is not active", [&] { sm.AddGroup("staff"); });
  // A logon through a closed manager is refused with the same code.
  ExpectError(0x2185, "", [&] { sm.Logon("administrator", "x", "db"); });
  // A database without enforced security never opens it.
  TZelDataBase db;
  db.SetDataBaseName("memory");
  db.SetConnected(true);
  EXPECT_FALSE(db.SecurityManager().IsOpen());
  // Without enforced security the database still reports this table privilege as present on all
  // tables.
  EXPECT_TRUE(db.QueryObjectPrivilegeExists(doTable, "ALL", 4));
}

}  // namespace
}  // namespace zel
