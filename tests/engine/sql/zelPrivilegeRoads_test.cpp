// The rights of a secured database on every road to the data: SQL statements
// and the table component, for groups that may do nothing, only open the
// table, read it all or read some of its fields, and for the security tables
// themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
#include "platform/db/Fields.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

// The master key set both when SetUp creates the file and on every Connect, so each connection in
// this file opens the database made in SetUp with the same key.
constexpr const char* Key = "guarded";
// SetUp gives the administrator this password right after the first login, and the administrators'
// runs of the roads connect with it.
constexpr const char* AdminPassword = "changed-at-once";
// A refusal of the dataset framework (a dataset that cannot be modified),
// which raises no engine error.
constexpr int32_t FrameworkRefusal = -1;
// The engine's error code for a refused right, as Outcome returns it from
// EZelDatabaseError::ErrorCode; the expectations and the refused helper compare codes against it.
constexpr int32_t Refused = 0x2980;

using TRoad = std::function<void(TZelDataBase&)>;

// Opens File exclusively as User; the login details reach the engine only through the BeforeLogin
// handler, and any failure to log in escapes from SetConnected to the caller.
std::unique_ptr<TZelDataBase> Connect(const std::string& File, const std::string& User,
                                      const std::string& Password) {
  auto db = std::make_unique<TZelDataBase>();
  db->SetDataBaseName(File);
  db->SetExclusive(true);
  db->SetMasterKey(Key);
  // User and Password are captured by value: the handler stays on the returned database after
  // Connect's reference parameters are gone. The third string is left as the engine passes it.
  db->BeforeLogin = [User, Password](plat::TObject*, std::string& U, std::string& P, std::string&) {
    U = User;
    P = Password;
  };
  // Connecting runs the login, so the handler must already be set; with SetExclusive, callers end
  // one connection before they open the next.
  db->SetConnected(true);
  return db;
}

// 0 when Road succeeds, else the engine's code (FrameworkRefusal for the
// framework's own refusal); Message gets the error's text.
int32_t Outcome(TZelDataBase& Db, const TRoad& Road, std::string& Message) {
  // The engine's error is caught first. The second handler is reached only by a
  // plat::EDatabaseError that is not an EZelDatabaseError, and it maps that to FrameworkRefusal.
  // Any other exception leaves Outcome and fails the test, and on success Message is left as it
  // was.
  try {
    Road(Db);
    return 0;
  } catch (const EZelDatabaseError& e) {
    Message = e.Message();
    return e.ErrorCode();
  } catch (const plat::EDatabaseError& e) {
    Message = e.Message();
    return FrameworkRefusal;
  }
}

// Runs the text with ExecSQL. SetUp passes several statements joined by ';' in one text. Errors
// propagate, so Outcome can sort them by code.
void RunSQL(TZelDataBase& Db, const std::string& Text) {
  TZelQuery q;
  q.SetDataBase(&Db);
  q.SQL().SetText(Text);
  q.ExecSQL();
}

// Opens the statement and reads every value of every row.
void ReadSQL(TZelDataBase& Db, const std::string& Text) {
  TZelQuery q;
  q.SetDataBase(&Db);
  q.SQL().SetText(Text);
  q.Open();
  // Every field of every row is read as a string, so a refusal that comes only when a value is
  // fetched, not at Open, is still met.
  for (q.First(); !q.Eof(); q.Next())
    for (int32_t i = 0; i < q.Fields().Count(); ++i) (void)q.Fields().Fields(i)->AsString();
  q.Close();
}

// The table Name of Db, made ready by Prepare and opened.
void WithTable(TZelDataBase& Db, const std::string& Name,
               const std::function<void(TZelTable&)>& Use,
               const std::function<void(TZelTable&)>& Prepare = nullptr) {
  // Prepare runs before Open, so settings such as a filter apply to the open. If Use throws, Close
  // is skipped and the table's destructor ends it.
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  if (Prepare) Prepare(t);
  t.Open();
  Use(t);
  t.Close();
}

// The roads of the table component go through this: "secret" is opened with no preparation.
void OnSecret(TZelDataBase& Db, const std::function<void(TZelTable&)>& Use) {
  WithTable(Db, "secret", Use);
}

// A row appended through the cursor's own calls, with GroupID 9999 (no group).
void AppendRow(TZelDataBase& Db, const std::string& Table) {
  // Works below the dataset state: the internal flag and DataSetOpen, then a record buffer filled
  // and added directly. This is the way the roads reach the security tables other than through
  // Open.
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetInternalTableFlag(true);
  t.SetTableName(Table);
  t.DataSetOpen();
  t.InitializeNewRecord(t.RecordBuffer(), false);
  // The generator table is keyed by a name, so its row gets "G9999" in GeneratorName. Each other
  // table gets 9999 in GroupID. Fields the call does not set keep what InitializeNewRecord gave
  // them.
  const int32_t first = t.GetFieldNo(Table == "$SYSTBL_INTGENERATOR" ? "GeneratorName" : "GroupID");
  t.DataSetSetFieldDataAsVariant(
      first, Table == "$SYSTBL_INTGENERATOR" ? plat::Variant("G9999") : plat::Variant(9999));
  t.AddRecord(false);
  t.DataSetClose();
}

// Reads Pwd0 of the users table's current row after Open, with the internal flag on or off. The
// two roads built on it expect the same codes for every group.
void ReadDigest(TZelDataBase& Db, bool InternalFlag) {
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetInternalTableFlag(InternalFlag);
  t.SetTableName("$SYSTBL_SECUSERS");
  t.Open();
  (void)t.FieldByName("Pwd0")->AsInteger();
  t.Close();
}

// Road labels the case in the trace, and the main test looks for "data" in it. Expected must have
// one entry per entry of Groups, since it is indexed by the group's position.
struct TRoadCase {
  const char* Road;
  TRoad Run;
  // Outcome per group, in the order of Groups below.
  std::vector<int32_t> Expected;
};

// nobody: no right on "secret"; opener: "Open object" only; reader: open
// and read; partial: open, read "id" and "name", update "name"; viewer: the
// view-users and view-groups rights only; the administrators last, since
// their writes change the tables. Every group may do anything with "mine".
const std::vector<std::string> Groups = {"nobody",  "opener", "reader",
                                         "partial", "viewer", "administrators"};

// Short names that keep the expectation columns of Roads aligned.
constexpr int32_t R = Refused;
constexpr int32_t F = FrameworkRefusal;

// The roads run in this order on one connection per group, so the writes of one road change what
// later ones see. For the administrators, "SQL INSERT" adds row 50 and "SQL DELETE" later removes
// it. "table empty" comes after every other road on "secret", and the administrators run last. The
// generator row is refused for every group, the administrators included.
std::vector<TRoadCase> Roads() {
  using D = TZelDataBase;
  // clang-format off
  return {
      // --- SQL, reading ---                                     nobody opener reader partial viewer admin
      {"SQL SELECT *", [](D& d) { ReadSQL(d, "SELECT * FROM secret"); },          {R, R, 0, 0, R, 0}},
      {"SQL SELECT name", [](D& d) { ReadSQL(d, "SELECT name FROM secret"); },    {R, R, 0, 0, R, 0}},
      {"SQL SELECT data", [](D& d) { ReadSQL(d, "SELECT data FROM secret"); },    {R, R, 0, R, R, 0}},
      {"SQL SELECT notes", [](D& d) { ReadSQL(d, "SELECT notes FROM secret"); },  {R, R, 0, R, R, 0}},
      {"SQL COUNT(*)", [](D& d) { ReadSQL(d, "SELECT COUNT(*) FROM secret"); },   {R, R, 0, 0, R, 0}},
      {"SQL constant from", [](D& d) { ReadSQL(d, "SELECT 1 FROM secret"); },     {R, R, 0, 0, R, 0}},
      {"SQL WHERE data",
       [](D& d) { ReadSQL(d, "SELECT id FROM secret WHERE data = 'd1'"); },      {R, R, 0, R, R, 0}},
      {"SQL WHERE name",
       [](D& d) { ReadSQL(d, "SELECT id FROM secret WHERE name = 'n1'"); },      {R, R, 0, 0, R, 0}},
      {"SQL expression of data",
       [](D& d) { ReadSQL(d, "SELECT UPPER(data) || 'x' FROM secret"); },        {R, R, 0, R, R, 0}},
      {"SQL join ON data",
       [](D& d) { ReadSQL(d, "SELECT m.id FROM mine m JOIN secret s ON s.data = m.data"); },
                                                                                  {R, R, 0, R, R, 0}},
      {"SQL join ON id",
       [](D& d) { ReadSQL(d, "SELECT m.id, s.name FROM mine m JOIN secret s ON s.id = m.id"); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"SQL cross join",
       [](D& d) { ReadSQL(d, "SELECT m.id FROM mine m, secret s"); },            {R, R, 0, 0, R, 0}},
      {"SQL NATURAL JOIN",
       [](D& d) { ReadSQL(d, "SELECT id FROM mine NATURAL JOIN secret"); },      {R, R, 0, R, R, 0}},
      {"SQL IN (SELECT data)",
       [](D& d) { ReadSQL(d, "SELECT id FROM mine WHERE data IN (SELECT data FROM secret)"); },
                                                                                  {R, R, 0, R, R, 0}},
      {"SQL IN (SELECT id)",
       [](D& d) { ReadSQL(d, "SELECT id FROM mine WHERE id IN (SELECT id FROM secret)"); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"SQL EXISTS",
       [](D& d) { ReadSQL(d, "SELECT id FROM mine WHERE EXISTS (SELECT * FROM secret)"); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"SQL outer reference to data",
       [](D& d) {
         // "secret" is referenced from inside the subquery only through s.data, so partial's
         // refusal must come through a correlated reference.
         ReadSQL(d, "SELECT s.id FROM secret s WHERE EXISTS "
                    "(SELECT m.id FROM mine m WHERE m.data = s.data)");
       },                                                                         {R, R, 0, R, R, 0}},
      {"SQL UNION name",
       [](D& d) { ReadSQL(d, "SELECT name FROM mine UNION SELECT name FROM secret"); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"SQL UNION data",
       [](D& d) { ReadSQL(d, "SELECT data FROM mine UNION SELECT data FROM secret"); },
                                                                                  {R, R, 0, R, R, 0}},
      {"SQL GROUP BY data",
       [](D& d) { ReadSQL(d, "SELECT data, COUNT(*) FROM secret GROUP BY data"); },
                                                                                  {R, R, 0, R, R, 0}},
      {"SQL HAVING data",
       [](D& d) { ReadSQL(d, "SELECT data FROM secret GROUP BY data HAVING data > 'a'"); },
                                                                                  {R, R, 0, R, R, 0}},
      {"SQL ORDER BY data",
       [](D& d) { ReadSQL(d, "SELECT data FROM secret ORDER BY data"); },        {R, R, 0, R, R, 0}},
      {"SQL INSERT ... SELECT *",
       [](D& d) { RunSQL(d, "INSERT INTO mine (id, name) SELECT * FROM secret WHERE id = 1"); },
                                                                                  {R, R, 0x25AD, 0, R, 0x25AD}},
      {"SQL INSERT ... SELECT name",
       [](D& d) { RunSQL(d, "INSERT INTO mine (id, name) SELECT id, name FROM secret"); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"SQL INSERT ... SELECT data",
       [](D& d) { RunSQL(d, "INSERT INTO mine (id, data) SELECT id, data FROM secret"); },
                                                                                  {R, R, 0, R, R, 0}},
      {"SQL UPDATE mine WHERE IN (SELECT ... data)",
       [](D& d) { RunSQL(d, "UPDATE mine SET data = 'x' WHERE id IN (SELECT id FROM secret "
                            "WHERE data = 'd2')"); },                            {R, R, 0, R, R, 0}},
      {"SQL live result edited",
       [](D& d) {
         TZelQuery q;
         q.SetDataBase(&d);
         // A live request must be set before Open for the result to be edited. The edit writes
         // "name" back to row 2 of "secret", which reader may read but not update.
         q.SetRequestLive(true);
         q.SQL().SetText("SELECT id, name FROM secret WHERE id = 2");
         q.Open();
         // The edit and post go through the query's result, so the update right on "name" is what
         // decides: partial may, and reader is refused.
         q.Edit();
         q.FieldByName("name")->SetAsString("n2");
         q.Post();
         q.Close();
       },                                                                         {R, R, R, 0, R, 0}},
      // --- SQL, writing ---
      {"SQL INSERT",
       [](D& d) { RunSQL(d, "INSERT INTO secret (id, name, data) VALUES (50, 'n', 'd')"); },
                                                                                  {R, R, R, R, R, 0}},
      {"SQL UPDATE name",
       [](D& d) { RunSQL(d, "UPDATE secret SET name = 'n1' WHERE id = 1"); },    {R, R, R, 0, R, 0}},
      {"SQL UPDATE SET name = data",
       [](D& d) { RunSQL(d, "UPDATE secret SET name = data WHERE id = 2"); },    {R, R, R, R, R, 0}},
      {"SQL UPDATE WHERE data",
       [](D& d) { RunSQL(d, "UPDATE secret SET name = 'n2' WHERE data = 'd2'"); },
                                                                                  {R, R, R, R, R, 0}},
      {"SQL DELETE",
       [](D& d) { RunSQL(d, "DELETE FROM secret WHERE id = 50"); },              {R, R, R, R, R, 0}},
      // --- The table component, reading ---
      {"table open", [](D& d) { OnSecret(d, [](TZelTable&) {}); },               {R, 0, 0, 0, R, 0}},
      {"table field name",
       [](D& d) { OnSecret(d, [](TZelTable& t) { (void)t.FieldByName("name")->AsString(); }); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"table field data",
       [](D& d) { OnSecret(d, [](TZelTable& t) { (void)t.FieldByName("data")->AsString(); }); },
                                                                                  {R, R, 0, R, R, 0}},
      {"table field data is null",
       [](D& d) { OnSecret(d, [](TZelTable& t) { (void)t.FieldByName("data")->IsNull(); }); },
                                                                                  {R, R, 0, R, R, 0}},
      {"table blob notes",
       [](D& d) { OnSecret(d, [](TZelTable& t) { (void)t.FieldByName("notes")->AsString(); }); },
                                                                                  {R, R, 0, R, R, 0}},
      {"table record count",
       [](D& d) { OnSecret(d, [](TZelTable& t) { (void)t.RecordCount(); }); },   {R, R, 0, 0, R, 0}},
      {"table Lookup of data",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.Lookup("id", plat::Variant(1), "data"); }); },
                                                                                  {R, R, 0, R, R, 0}},
      {"table Lookup by data",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.Lookup("data", plat::Variant("d1"), "id"); }); },
                                                                                  {R, R, 0, R, R, 0}},
      {"table Lookup of name",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.Lookup("id", plat::Variant(1), "name"); }); },
                                                                                  {R, R, 0, 0, R, 0}},
      {"table Locate by data",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.Locate("data", plat::Variant("d1"), {}); }); },
                                                                                  {R, R, 0, R, R, 0}},
      {"table filter on data",
       [](D& d) {
         // Use touches no field, so any refusal for partial can come only from the filter on
         // "data", which Prepare sets before the open.
         WithTable(d, "secret", [](TZelTable& t) { (void)t.Eof(); }, [](TZelTable& t) {
           t.SetFilterText("data = 'd1'");
           t.SetFiltered(true);
         });
       },                                                                         {R, R, 0, R, R, 0}},
      {"table filter on name",
       [](D& d) {
         WithTable(d, "secret", [](TZelTable& t) { (void)t.Eof(); }, [](TZelTable& t) {
           t.SetFilterText("name = 'n1'");
           t.SetFiltered(true);
         });
       },                                                                         {R, R, 0, 0, R, 0}},
      {"table range on data",
       [](D& d) {
         OnSecret(d, [](TZelTable& t) {
           // ixData is the index on "data" that MakeSecret makes. Setting a range through it is
           // expected to need the read right on "data".
           t.SetIndexName("ixData");
           t.SetRange({plat::Variant("d1")}, {plat::Variant("d2")});
         });
       },                                                                         {R, R, 0, R, R, 0}},
      {"table key search on data",
       [](D& d) {
         OnSecret(d, [](TZelTable& t) {
           t.SetIndexName("ixData");
           // A key search through ixData compares values of "data", unlike the search on the
           // default index on id that follows.
           t.FindKey({plat::Variant("d1")});
         });
       },                                                                         {R, R, 0, R, R, 0}},
      {"table key search on id",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.FindKey({plat::Variant(1)}); }); },
                                                                                  {R, R, 0, 0, R, 0}},
      // --- The table component, writing ---
      {"table edit name",
       [](D& d) {
         // For opener and reader the expectation is the framework's refusal (F), not the engine's
         // code. partial may update "name" and succeeds.
         OnSecret(d, [](TZelTable& t) {
           t.Edit();
           t.FieldByName("name")->SetAsString("n1");
           t.Post();
         });
       },                                                                         {R, F, F, 0, R, 0}},
      {"table insert",
       [](D& d) {
         OnSecret(d, [](TZelTable& t) {
           // The new record gets only field 0, the id column, set to 60. The cursor's own calls
           // add it without the dataset's Post.
           t.InitializeNewRecord(t.RecordBuffer(), false);
           t.DataSetSetFieldDataAsVariant(0, plat::Variant(60));
           t.AddRecord(false);
         });
       },                                                                         {R, R, R, R, R, 0}},
      {"table delete",
       [](D& d) {
         OnSecret(d, [](TZelTable& t) {
           // Clearing the index name selects the default order before Last. DeleteRecord then
           // removes the final row of that order.
           t.SetIndexName("");
           t.Last();
           t.DeleteRecord(nullptr);
         });
       },                                                                         {R, R, R, R, R, 0}},
      {"table re-index",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.ReIndex(false); }); },        {R, R, R, R, R, 0}},
      {"table restructure",
       [](D& d) {
         // The table is never opened: AddIndex works on the closed table and changes its
         // structure.
         TZelTable t;
         t.SetDataBase(&d);
         t.SetTableName("secret");
         t.AddIndex("ixName", "name", {});
       },                                                                         {R, R, R, R, R, 0}},
      {"table rebuild",
       [](D& d) {
         // RebuildTable is likewise called on a closed table. Only the administrators are expected
         // to succeed.
         TZelTable t;
         t.SetDataBase(&d);
         t.SetTableName("secret");
         t.RebuildTable();
       },                                                                         {R, R, R, R, R, 0}},
      {"table empty",
       [](D& d) { OnSecret(d, [](TZelTable& t) { t.EmptyTable(); }); },          {R, R, R, R, R, 0}},
      // --- The engine's own tables ---
      {"users table digest, internal cursor",
       [](D& d) { ReadDigest(d, true); },                                         {R, R, R, R, 0, 0}},
      {"users table digest, by name",
       [](D& d) { ReadDigest(d, false); },                                        {R, R, R, R, 0, 0}},
      {"users table digest, SQL",
       [](D& d) { ReadSQL(d, "SELECT Pwd0 FROM \"$SYSTBL_SECUSERS\""); },      {0x25AD, 0x25AD, 0x25AD, 0x25AD, 0x25AD, 0x25AD}},
      {"users table row appended",
       [](D& d) { AppendRow(d, "$SYSTBL_SECUSERS"); },                            {R, R, R, R, R, 0}},
      {"privilege row appended",
       [](D& d) { AppendRow(d, "$SYSTBL_SECOBJPRIV"); },                          {R, R, R, R, R, 0}},
      {"system privilege row appended",
       [](D& d) { AppendRow(d, "$SYSTBL_SECSYSPRIV"); },                          {R, R, R, R, R, 0}},
      {"generator row appended",
       [](D& d) { AppendRow(d, "$SYSTBL_INTGENERATOR"); },                        {R, R, R, R, R, R}},
  };
  // clang-format on
}

// The parameter chooses how "secret" is made. false makes it through SQL and true through the
// table component with strong encryption. Each test gets a new database built by SetUp in its own
// Dir.
class PrivilegeRoads : public ::testing::TestWithParam<bool> {
 protected:
  bool Encrypted() const { return GetParam(); }
  // The database file lives in the test's temporary directory, so tests never share a file.
  std::string File() const { return Dir.File("roads.zel"); }

  // The database is created in an inner block so that this handle is destroyed before Connect
  // opens the file exclusively.
  void SetUp() override {
    {
      TZelDataBase db;
      db.SetDataBaseName(File());
      db.SetEnforceSecurity(true);
      db.SetMasterKey(Key);
      db.CreateDatabase();
    }
    // The first login uses a password that was never set. The administrator's password is then
    // changed to AdminPassword, which the later administrator connections give.
    auto db = Connect(File(), "administrator", "bootstrap takes any");
    db->SecurityManager().ChangePassword("administrator", AdminPassword);
    MakeSecret(*db);
    RunSQL(*db,
           "CREATE TABLE mine (id INTEGER, name VARCHAR(20), data VARCHAR(20));"
           "INSERT INTO mine VALUES (1, 'n1', 'd1');"
           "INSERT INTO mine VALUES (2, 'm2', 'x2')");
    TSecurityManager& sm = db->SecurityManager();
    // The loop stops before the last group, so "administrators" is not added. Every other group
    // gets one user, "u_" plus its name, with the password "pw".
    for (size_t g = 0; g + 1 < Groups.size(); ++g) {
      sm.AddGroup(Groups[g]);
      sm.AddUser("u_" + Groups[g], "pw", Groups[g]);
    }
    // "nobody" gets only the rights on "mine" that Grant always adds.
    Grant(*db, "nobody", {});
    Grant(*db, "opener", {{opExecuteObj, "secret", "ALL"}});
    Grant(*db, "reader", {{opExecuteObj, "secret", "ALL"}, {opReadData, "secret", "ALL"}});
    Grant(*db, "partial",
          {{opExecuteObj, "secret", "ALL"},
           {opReadData, "secret", "id,name"},
           {opUpdateData, "secret", "name"}});
    // "viewer" has no right on "secret", only the two system rights.
    Grant(*db, "viewer", {}, {spViewUsers, spViewGroups});
  }

  // Runs after each test, so a road that left the file damaged fails even when every outcome
  // matched.
  void TearDown() override { EXPECT_TRUE(testsupport::DatabaseIsIntact(File())); }

  // "secret" (id, name, data, notes) with three rows and an index on data:
  // made through SQL, whose tables are stored plain, or through the table
  // component with strong encryption.
  void MakeSecret(TZelDataBase& Db) {
    // Only this branch gives "secret" an encryption level. Its notes column is a memo, while the
    // SQL branch declares it as a BLOB. In both branches the key is id and ixData is on "data".
    if (Encrypted()) {
      TZelTable t;
      t.SetDataBase(&Db);
      t.SetTableName("secret");
      t.SetEncryptionLevel(encStrong);
      t.FieldDefs().Add("id", plat::ftInteger);
      t.FieldDefs().Add("name", plat::ftString, 20);
      t.FieldDefs().Add("data", plat::ftString, 20);
      t.FieldDefs().Add("notes", plat::ftMemo);
      t.IndexDefs().Add("", "id", {plat::ixPrimary, plat::ixUnique});
      t.IndexDefs().Add("ixData", "data", {});
      t.CreateTable();
    } else {
      RunSQL(Db,
             "CREATE TABLE secret (id INTEGER, name VARCHAR(20), data VARCHAR(20), notes BLOB,"
             " PRIMARY KEY (id));"
             "CREATE INDEX ixData ON secret (data)");
    }
    // The rows go in through SQL whichever way the table was made, so both parameters read the
    // same three rows.
    RunSQL(Db,
           "INSERT INTO secret VALUES (1, 'n1', 'd1', 'note 1');"
           "INSERT INTO secret VALUES (2, 'n2', 'd2', 'note 2');"
           "INSERT INTO secret VALUES (3, 'n3', 'd3', 'note 3')");
  }

  // One object right for Grant. Fields is "ALL" or a comma list of columns, such as "id,name".
  struct TRight {
    TObjectPrivilegeType Type;
    const char* Table;
    const char* Fields;
  };

  // Every right on "mine", and Rights and Systems besides.
  static void Grant(TZelDataBase& Db, const std::string& Group, std::vector<TRight> Rights,
                    const std::vector<TSystemPrivilegeType>& Systems = {}) {
    // Rights is taken by value, so appending the five rights on "mine" leaves the caller's list
    // untouched. Every group may do anything with "mine", so a refusal on a road that joins it
    // comes from "secret".
    for (const TObjectPrivilegeType type :
         {opExecuteObj, opReadData, opInsertData, opUpdateData, opDeleteData})
      Rights.push_back({type, "mine", "ALL"});
    // All the group's object and system rights are gathered in one TPrivileges and handed to the
    // security manager in a single SetPrivileges call.
    TPrivileges p;
    p.SetGroupName(Group);
    for (const TRight& right : Rights) {
      TObjectPrivilege& item = *p.ObjectPrivileges().Add();
      item.SetObjectType(doTable);
      item.SetObjectName(right.Table);
      item.SetPrivilegeType(right.Type);
      item.SetFields(right.Fields);
    }
    for (const TSystemPrivilegeType type : Systems)
      p.SystemPrivileges().Add()->SetPrivilegeType(type);
    Db.SecurityManager().SetPrivileges(p, true);
  }

  testsupport::TempDir Dir;
};

// Each group gets one connection, and every road runs on it in the order Roads gives. The
// administrators come last because their writes change "secret".
TEST_P(PrivilegeRoads, EachGroupReachesTheDataOnlyWhereItsRightsSay) {
  const std::vector<TRoadCase> roads = Roads();
  for (size_t g = 0; g < Groups.size(); ++g) {
    // The administrators' outcomes are those of the user "administrator", which was never added as
    // "u_administrators".
    const bool admin = Groups[g] == "administrators";
    auto db = admin ? Connect(File(), "administrator", AdminPassword)
                    : Connect(File(), "u_" + Groups[g], "pw");
    for (const TRoadCase& road : roads) {
      SCOPED_TRACE(std::string(Encrypted() ? "encrypted" : "plain") + " file, group " + Groups[g] +
                   ", road: " + road.Road);
      std::string message;
      const int32_t code = Outcome(*db, road.Run, message);
      const int32_t expected = road.Expected[g];
      char text[64];
      // The code is shown in hex in the failure message. For example, FrameworkRefusal (-1) cast
      // to unsigned prints as 0xFFFFFFFF, which fits in the 64-byte buffer.
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
      EXPECT_EQ(code, expected) << "got " << (code == 0 ? "allowed" : text) << " " << message;
      // A refused field names itself.
      if (code == Refused && Groups[g] == "partial" &&
          std::string(road.Road).find("data") != std::string::npos) {
        EXPECT_NE(message.find("data"), std::string::npos) << message;
      }
    }
  }
}

// A privilege row written past the security manager would grant what the
// administrators did not: a reader cannot open the table, a user who may
// view groups reads it but cannot add a row, and neither can then write.
TEST_P(PrivilegeRoads, ARightCannotBeGrantedByWritingItsRow) {
  // The helper fails when Action does not throw, and checks that an engine error carries the
  // Refused code. Any other exception escapes and fails the test.
  const auto refused = [](const std::function<void()>& Action) {
    try {
      Action();
      ADD_FAILURE() << "not refused";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), Refused) << e.Message();
    }
  };
  // reader has only table rights. viewer may view groups, and the comment above says it reads the
  // privilege table.
  for (const char* group : {"reader", "viewer"}) {
    SCOPED_TRACE(group);
    {
      auto db = Connect(File(), std::string("u_") + group, "pw");
      // The row that is tried carries the user's own group, so it would widen that group's rights.
      const int32_t groupID = db->SecurityManager().CurrentGroupID();
      TZelTable rows;
      rows.SetDataBase(db.get());
      rows.SetInternalTableFlag(true);
      rows.SetTableName("$SYSTBL_SECOBJPRIV");
      if (std::string(group) == "reader") {
        // reader is refused both through Open and through the cursor's DataSetOpen.
        refused([&] { rows.Open(); });
        refused([&] { rows.DataSetOpen(); });
        continue;
      }
      // Open for reading only: the framework refuses the append, the
      // cursor's own calls refuse the row.
      rows.Open();
      // viewer's open succeeds but is read-only, so Append fails in the framework before any
      // engine check.
      EXPECT_FALSE(rows.CanModify());
      EXPECT_ANY_THROW(rows.Append());
      rows.Close();
      rows.DataSetOpen();
      rows.InitializeNewRecord(rows.RecordBuffer(), false);
      // The same row is then built below the dataset state. AddRecord must refuse it with the
      // engine's code.
      rows.DataSetSetFieldDataAsVariant(rows.GetFieldNo("GroupID"), plat::Variant(groupID));
      refused([&] { rows.AddRecord(false); });
      rows.DataSetClose();
    }
    // This new connection shows that no row was added: viewer has no right on "secret", so the
    // UPDATE must still be refused.
    auto db = Connect(File(), std::string("u_") + group, "pw");
    refused([&] { RunSQL(*db, "UPDATE secret SET name = 'x'"); });
  }
}

// A refused statement's text can be set, with its parameters: it is refused
// when it runs.
TEST_P(PrivilegeRoads, AStatementIsRefusedWhenItRunsNotWhenItsTextIsSet) {
  // partial may read "id" and "name" of "secret" but not "data".
  auto db = Connect(File(), "u_partial", "pw");
  TZelQuery q;
  q.SetDataBase(db.get());
  q.SQL().SetText("SELECT id FROM secret WHERE data = :wanted");
  // Setting the text is enough to define the parameter. No refusal comes before the statement
  // runs.
  ASSERT_NE(q.ParamByName("wanted"), nullptr);
  q.ParamByName("wanted")->SetAsString("d1");
  try {
    // Opening runs the SELECT, and the refusal names the unreadable field "data".
    q.Open();
    ADD_FAILURE() << "a hidden field was read";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), Refused);
    EXPECT_NE(e.Message().find("data"), std::string::npos) << e.Message();
  }
  // The same query object gets new text, and with it the new parameter ":id". The INSERT is
  // refused because partial has no insert right on "secret".
  q.SQL().SetText("INSERT INTO secret (id) VALUES (:id)");
  q.ParamByName("id")->SetAsInteger(9);
  try {
    q.ExecSQL();
    ADD_FAILURE() << "a row was inserted without the right";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), Refused);
  }
}

// A field the user may write but not read: a new record gives it a value,
// also when it is required, and it stays unread.
TEST_P(PrivilegeRoads, AFieldCanBeWrittenWithoutBeingRead) {
  {
    // The administrator's connection lives only in this block, so the exclusive file is free
    // before u_sender connects.
    auto admin = Connect(File(), "administrator", AdminPassword);
    // Both columns are NOT NULL, so a post that could not give "data" a value would fail.
    RunSQL(*admin,
           "CREATE TABLE box (id INTEGER NOT NULL, data VARCHAR(20) NOT NULL,"
           " PRIMARY KEY (id))");
    admin->SecurityManager().AddGroup("senders");
    admin->SecurityManager().AddUser("u_sender", "pw", "senders");
    TPrivileges p;
    p.SetGroupName("senders");
    // senders may insert and update every field but read only "id".
    for (const auto& [type, fields] :
         std::vector<std::pair<TObjectPrivilegeType, const char*>>{{opExecuteObj, "ALL"},
                                                                   {opInsertData, "ALL"},
                                                                   {opReadData, "id"},
                                                                   {opUpdateData, "ALL"}}) {
      TObjectPrivilege& item = *p.ObjectPrivileges().Add();
      item.SetObjectType(doTable);
      item.SetObjectName("box");
      item.SetPrivilegeType(type);
      item.SetFields(fields);
    }
    admin->SecurityManager().SetPrivileges(p, true);
  }
  auto db = Connect(File(), "u_sender", "pw");
  WithTable(*db, "box", [](TZelTable& t) {
    // The new record takes a value for "data" without reading it. After Post, "id" reads back and
    // "data" is refused.
    t.Append();
    t.FieldByName("id")->SetAsInteger(1);
    t.FieldByName("data")->SetAsString("sent");
    t.Post();
    EXPECT_EQ(t.FieldByName("id")->AsInteger(), 1);
    try {
      (void)t.FieldByName("data")->AsString();
      ADD_FAILURE() << "a field was read without the right";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), Refused);
    }
  });
}

// Runs every test once with the SQL-made "secret" (Plain) and once with the encrypted one
// (Encrypted).
INSTANTIATE_TEST_SUITE_P(Files, PrivilegeRoads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
}  // namespace zel
