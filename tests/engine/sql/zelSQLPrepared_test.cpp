// A prepared query is parsed once and planned again for every open or run
// with the parameters' values of the moment. What may have changed between
// runs (values, rows, the tables' structure by this or another connection or
// process) must show in the next result; a statement that no longer fits its
// tables is prepared anew. A kept statement keeps its result table, so the
// result table's name tells whether the statement was parsed again.
#include "engine/sql/zelSQL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/zelQueryProvider.h"
#include "engine/storage/zelCommonError.h"
#include "platform/db/Fields.h"
#include "tests/engine/sql/zelQueryTestFixture.h"

namespace zel {
namespace {

class PreparedQuery : public querytest::Query {
 protected:
  void SetUp() override {
    Query::SetUp();
    Exec(
        "CREATE TABLE t (id INTEGER, name VARCHAR(10), v INTEGER, PRIMARY KEY (id));"
        "CREATE INDEX iname ON t (name);"
        "INSERT INTO t VALUES (1, 'a', 10); INSERT INTO t VALUES (2, 'b', 20);"
        "INSERT INTO t VALUES (3, 'c', 30)");
  }

  // Runs Text through a query of its own on Database.
  static void ExecOn(TZelDataBase& Database, const std::string& Text) {
    TZelQuery q;
    q.SetDataBase(&Database);
    q.SQL().SetText(Text);
    q.ExecSQL();
  }
  // Changes between runs go through a query of their own, not Q.
  void Exec(const std::string& Text) { ExecOn(Db, Text); }

  // Text run by another connection to the file, which holds it exclusively
  // when Exclusive (this one must be disconnected then).
  void ExecElsewhere(const std::string& Text, bool Exclusive) {
    TZelDataBase other;
    other.SetDataBaseName(File());
    other.SetExclusive(Exclusive);
    other.SetConnected(true);
    ExecOn(other, Text);
    other.SetConnected(false);
  }

  // Text run by a forked process holding the file exclusively; this
  // connection lets go of the file first.
  void ExecInChild(const std::string& Text) {
    Db.SetConnected(false);
    const int code = testsupport::RunInChild([&] {
      TZelDataBase other;
      other.SetDataBaseName(File());
      other.SetExclusive(true);
      other.SetConnected(true);
      ExecOn(other, Text);
      other.SetConnected(false);
      return 0;
    });
    ASSERT_EQ(code, 0);
  }

  // Text run by a process of its own that writes while this connection
  // stays up: 0 when it could.
  int OtherProcessRuns(const std::string& Text) {
    return testsupport::RunInChild([&] {
      TZelDataBase other;
      other.SetDataBaseName(File());
      other.SetLockRetryInterval(5);
      other.SetConnected(true);
      ExecOn(other, Text);
      other.SetConnected(false);
      return 0;
    });
  }

  // Opens Q, and answers its rows and whether it kept the statement (and
  // so its result table) of the open before.
  std::string Run(bool& Kept) {
    Q.Open();
    Kept = !LastResult_.empty() && Q.TableName() == LastResult_;
    LastResult_ = Q.TableName();
    // The fields, and the definitions they were made from, of this result.
    LastFields_.clear();
    std::string defs;
    for (int32_t i = 0; i < Q.FieldCount(); ++i)
      LastFields_ += (i ? "," : "") + Q.Fields().Fields(i)->FieldName();
    for (int32_t i = 0; i < Q.FieldDefs().Count(); ++i)
      defs += (i ? "," : "") + Q.FieldDefs().Items(i)->Name();
    EXPECT_EQ(defs, LastFields_);
    const std::string rows = querytest::Browse(Q);
    if (BeforeClose_) BeforeClose_();
    Q.Close();
    return rows;
  }

  // One open of a table of steps: what changes before it, the parameters'
  // values it takes, and the rows it shows.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<void()> bind;
    const char* rows;
  };
  // Makes S's change, binds and opens; answers whether the statement was
  // kept.
  bool RunStep(const Step& S) {
    S.change();
    S.bind();
    bool kept = false;
    EXPECT_EQ(Run(kept), S.rows);
    return kept;
  }

  // A change before an open, and the value of :v that open takes.
  struct ValueStep {
    const char* what;
    std::function<void()> change;
    int32_t v;
  };
  // Opens Q (its text Text, with ":v" once) with V as :v, and expects the
  // rows of a new statement with V written in.
  void ExpectRowsOfNewStatement(const std::string& Text, int32_t V) {
    Q.ParamByName("v")->SetAsInteger(V);
    bool kept = false;
    const std::string rows = Run(kept);
    std::string fresh = Text;
    fresh.replace(fresh.find(":v"), 2, std::to_string(V));
    EXPECT_EQ(rows, Select(fresh));
  }

  std::string LastResult_;
  std::string LastFields_;
  // What a test does to the open query before Run closes it.
  std::function<void()> BeforeClose_;
};

TEST_F(PreparedQuery, AKeptSelectShowsWhatChangedBetweenOpens) {
  Q.SQL().SetText("SELECT * FROM t WHERE id = :id");
  // The open before this one leaves its first field hidden: a field the
  // host changed is made anew at the next open, also on a kept cursor.
  BeforeClose_ = [&] {
    if (Q.FieldCount() > 0) Q.Fields().Fields(0)->SetVisible(false);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    int32_t id;
    const char* rows;
    bool kept;
    const char* fields;
  } steps[] = {
      {"first open", [] {}, 1, "1,a,10", false, "id,name,v"},
      {"another value", [] {}, 2, "2,b,20", true, "id,name,v"},
      {"a value with no row", [] {}, 9, "", true, "id,name,v"},
      {"field definitions changed while closed",
       [&] { Q.FieldDefs().Items(0)->SetName("changed"); }, 1, "1,a,10", true, "id,name,v"},
      {"field definitions cleared while closed", [&] { Q.FieldDefs().Clear(); }, 1, "1,a,10", true,
       "id,name,v"},
      {"row changed by another connection",
       [&] { ExecElsewhere("UPDATE t SET v = 21 WHERE id = 2", false); }, 2, "2,b,21", true,
       "id,name,v"},
      {"row added by another connection",
       [&] { ExecElsewhere("INSERT INTO t VALUES (4, 'd', 40)", false); }, 4, "4,d,40", true,
       "id,name,v"},
      {"row deleted by this connection", [&] { Exec("DELETE FROM t WHERE id = 4"); }, 4, "", true,
       "id,name,v"},
      {"column added by this connection (reconnecting exclusively)",
       [&] { Exec("ALTER TABLE t ADD w INTEGER"); }, 2, "2,b,21,null", false, "id,name,v,w"},
      {"unchanged again", [] {}, 3, "3,c,30,null", true, "id,name,v,w"},
      {"column dropped by a forked process", [&] { ExecInChild("ALTER TABLE t DROP w"); }, 2,
       "2,b,21", false, "id,name,v"},
      {"index dropped by another connection",
       [&] {
         Db.SetConnected(false);
         ExecElsewhere("DROP INDEX t iname", true);
       },
       1, "1,a,10", false, "id,name,v"},
      {"column renamed by this connection holding the file exclusively",
       [&] {
         Db.SetConnected(false);
         Db.SetExclusive(true);
         Db.SetConnected(true);
         LastResult_.clear();  // the reconnection alone prepares anew
         Q.Open();
         Q.Close();
         LastResult_ = Q.TableName();
         Exec("ALTER TABLE t ALTER name TO label");
       },
       3, "3,c,30", false, "id,label,v"},
      {"column added by a forked process while this one is disconnected",
       [&] {
         Db.SetConnected(false);
         Db.SetExclusive(false);
         ExecInChild("ALTER TABLE t ADD x VARCHAR(5)");
       },
       1, "1,a,10,null", false, "id,label,v,x"},
      {"the text changes, the parameter keeps its value",
       [&] { Q.SQL().SetText("SELECT label FROM t WHERE id = :id"); }, 0, "a", false, "label"},
      {"and changes back to more fields",
       [&] { Q.SQL().SetText("SELECT v, id FROM t WHERE id = :id"); }, 2, "21,2", false, "v,id"},
      {"kept with those", [] {}, 3, "30,3", true, "v,id"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    if (s.id != 0) Q.ParamByName("id")->SetAsInteger(s.id);
    bool kept = false;
    EXPECT_EQ(Run(kept), s.rows);
    EXPECT_EQ(kept, s.kept);
    EXPECT_EQ(LastFields_, s.fields);
  }
  Q.Close();
  Q.UnPrepare();
  Db.SetConnected(false);
  Db.SetExclusive(false);
  Db.SetConnected(true);
}

// A kept cursor's next open may keep the field objects of its last one, but
// only those still as the open made them, for the same layout: whatever the
// host changed of a field is gone at the next open, as it would be with
// fields made anew.
TEST_F(PreparedQuery, AKeptCursorKeepsOnlyFieldsNobodyChanged) {
  Q.SQL().SetText("SELECT id, name, v FROM t WHERE id = :id");
  const auto open = [&](int32_t Id) {
    Q.ParamByName("id")->SetAsInteger(Id);
    Q.Open();
  };
  struct Case {
    const char* what;
    std::function<void(plat::TField&)> change;
  } cases[] = {
      {"hidden", [](plat::TField& F) { F.SetVisible(false); }},
      {"read-only", [](plat::TField& F) { F.SetReadOnly(true); }},
      {"required", [](plat::TField& F) { F.SetRequired(true); }},
      {"labelled", [](plat::TField& F) { F.SetDisplayLabel("Label"); }},
      {"display width", [](plat::TField& F) { F.SetDisplayWidth(3); }},
      {"moved", [](plat::TField& F) { F.SetIndex(2); }},
      {"named as a component", [](plat::TField& F) { F.SetName("IdField"); }},
      {"given a text event",
       [](plat::TField& F) { F.OnGetText = [](plat::TField*, std::string& T, bool) { T = "x"; }; }},
      {"given a display format",
       [](plat::TField& F) { static_cast<plat::TNumericField&>(F).SetDisplayFormat("0.0"); }},
      {"given a maximum",
       [](plat::TField& F) { static_cast<plat::TIntegerField&>(F).SetMaxValue(9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(1);
    Q.Close();
    open(2);
    plat::TField* kept = Q.Fields().Fields(0);
    Q.Close();
    EXPECT_EQ(Q.FieldCount(), 0) << "a closed query shows no fields";
    open(3);
    // Untouched fields of the same layout serve again.
    ASSERT_EQ(Q.Fields().Fields(0), kept);
    EXPECT_EQ(querytest::Browse(Q), "3,c,30");
    c.change(*Q.FieldByName("id"));
    Q.Close();
    open(2);
    plat::TField* id = Q.FieldByName("id");
    EXPECT_EQ(Q.FieldCount(), 3);
    EXPECT_EQ(id->Index(), 0);
    EXPECT_TRUE(id->Visible());
    EXPECT_FALSE(id->ReadOnly());
    EXPECT_FALSE(id->Required());
    EXPECT_EQ(id->DisplayName(), "id");
    EXPECT_EQ(id->DisplayWidth(), 10);
    EXPECT_TRUE(id->Name().empty());
    EXPECT_FALSE(id->OnGetText);
    EXPECT_EQ(id->DisplayText(), "2");
    EXPECT_EQ(querytest::Browse(Q), "2,b,20");
    Q.Close();
  }
}

TEST_F(PreparedQuery, MemoryTablesChangedByThisConnection) {
  Exec("CREATE TABLE TEMPORARY m (a INTEGER, b VARCHAR(5)); INSERT INTO m VALUES (1, 'x')");
  Q.SQL().SetText("SELECT * FROM m WHERE a >= :a");
  Q.ParamByName("a")->SetAsInteger(0);
  bool kept = false;
  EXPECT_EQ(Run(kept), "1,x");
  EXPECT_EQ(Run(kept), "1,x");
  EXPECT_TRUE(kept);
  // The same name with other columns.
  Exec(
      "DROP TABLE TEMPORARY m; CREATE TABLE TEMPORARY m (a INTEGER, c FLOAT, d INTEGER);"
      "INSERT INTO m VALUES (2, 1.5, 7)");
  EXPECT_EQ(Run(kept), "2,1.5,7");
  EXPECT_FALSE(kept);
  // A disk table of the name comes first once there is one.
  TZelTable disk;
  disk.SetDataBase(&Db);
  disk.SetTableName("m");
  disk.FieldDefs().Add("a", plat::ftInteger, 0, false);
  disk.CreateTable();
  Exec("INSERT INTO m VALUES (5)");
  EXPECT_EQ(Run(kept), "5");
  EXPECT_FALSE(kept);
  // Gone altogether (the exclusive reconnection of the drop takes the
  // memory tables along): the statement is checked again and refused.
  Exec("DROP TABLE m");
  try {
    Q.Open();
    ADD_FAILURE() << "opened on a dropped table";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x25AD);
    EXPECT_NE(e.Message().find("Table not found - m"), std::string::npos) << e.Message();
  }
  Exec("CREATE TABLE TEMPORARY m (a INTEGER); INSERT INTO m VALUES (3)");
  EXPECT_EQ(Run(kept), "3");
}

// Setting the text parses it; the first run takes that parse only while
// what it was made against stands, as a kept statement does. (The memory
// table goes with the first exclusive reconnection.)
TEST_F(PreparedQuery, TheFirstRunTakesTheParseOfTheTextOnlyWhileItStands) {
  Exec("CREATE TABLE TEMPORARY m (a INTEGER, b VARCHAR(5)); INSERT INTO m VALUES (1, 'x')");
  struct Case {
    const char* what;
    const char* sql;
    std::function<void()> between;  // after the text is set, before the run
    const char* rows;
  } cases[] = {
      {"nothing", "SELECT * FROM t WHERE id = :id", [] {}, "2,b,20"},
      {"a memory table made again with other columns", "SELECT * FROM m WHERE a >= :id",
       [&] {
         Exec(
             "DROP TABLE TEMPORARY m; CREATE TABLE TEMPORARY m (a INTEGER, c FLOAT, d INTEGER);"
             "INSERT INTO m VALUES (2, 1.5, 7)");
       },
       "2,1.5,7"},
      {"a column added by a connection holding the file", "SELECT * FROM t WHERE id = :id",
       [&] {
         Db.SetConnected(false);
         ExecElsewhere("ALTER TABLE t ADD w INTEGER", true);
       },
       "2,b,20,null"},
      {"the parameters made anew by the host", "SELECT id FROM t WHERE id = :id",
       [&] {
         plat::TParams given;
         given.CreateParam(plat::ftInteger, "id", plat::ptInput)->SetAsInteger(3);
         Q.SetParams(given);
       },
       "3"},
      {"a reconnection", "SELECT name FROM t WHERE id = :id",
       [&] {
         Db.SetConnected(false);
         Db.SetConnected(true);
       },
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Q.SQL().SetText(c.sql);
    Q.ParamByName("id")->SetAsInteger(2);
    c.between();
    bool kept = false;
    EXPECT_EQ(Run(kept), c.rows);
    // And kept from then on.
    EXPECT_EQ(Run(kept), c.rows);
    EXPECT_TRUE(kept);
  }
}

TEST_F(PreparedQuery, WritesRunManyTimesCountTheirRows) {
  struct Case {
    const char* sql;
    const char* param;
    std::vector<int32_t> values;
    std::vector<int32_t> affected;
    const char* rows;  // of t afterwards
  } cases[] = {
      {"INSERT INTO t (id, name, v) VALUES (:id, 'n', :id * 10)",
       "id",
       {4, 5, 6},
       {1, 1, 1},
       "1,a,10;2,b,20;3,c,30;4,n,40;5,n,50;6,n,60"},
      {"UPDATE t SET v = v + 1 WHERE id >= :id",
       "id",
       {5, 2, 7},
       {2, 5, 0},
       "1,a,10;2,b,21;3,c,31;4,n,41;5,n,52;6,n,62"},
      {"DELETE FROM t WHERE v > :v", "v", {60, 40, 40}, {1, 2, 0}, "1,a,10;2,b,21;3,c,31"},
  };
  for (bool hostTransaction : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (hostTransaction ? " in the host's transaction" : ""));
      Q.SQL().SetText(c.sql);
      if (hostTransaction) Db.StartTransaction();
      for (std::size_t i = 0; i < c.values.size(); ++i) {
        Q.ParamByName(c.param)->SetAsInteger(c.values[i]);
        Q.ExecSQL();
        EXPECT_EQ(Q.RowsAffected(), c.affected[i]) << c.values[i];
      }
      if (hostTransaction) Db.Commit();
      EXPECT_EQ(Select("SELECT id, name, v FROM t ORDER BY id"), c.rows);
      EXPECT_FALSE(Db.InTransaction());
    }
    // The next round starts from the same rows.
    Exec("DELETE FROM t WHERE id > 3; UPDATE t SET v = id * 10");
  }
}

TEST_F(PreparedQuery, AWriteFollowsAColumnChangedBetweenRuns) {
  Q.SQL().SetText("INSERT INTO t (id, name, v) VALUES (:id, 'n', 1)");
  Q.ParamByName("id")->SetAsInteger(4);
  Q.ExecSQL();
  // The query's transaction is over, so the file can be taken exclusively.
  Db.SetConnected(false);
  ExecElsewhere("ALTER TABLE t DROP v", true);
  Q.ParamByName("id")->SetAsInteger(5);
  try {
    Q.ExecSQL();
    ADD_FAILURE() << "wrote into a dropped column";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x25AD);
  }
  Db.SetConnected(false);
  ExecElsewhere("ALTER TABLE t ADD v VARCHAR(5)", true);
  Q.ExecSQL();
  EXPECT_EQ(Q.RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT id, v FROM t WHERE id > 3 ORDER BY id"), "4,null;5,1");
}

TEST_F(PreparedQuery, AFailedRunLeavesTheQueryUsable) {
  // A key violation, then the next value goes in.
  Q.SQL().SetText("INSERT INTO t (id, name) VALUES (:id, 'k')");
  for (int32_t id : {1, 4}) {
    Q.ParamByName("id")->SetAsInteger(id);
    if (id == 1) {
      EXPECT_THROW(Q.ExecSQL(), EZelDatabaseError);
      continue;
    }
    Q.ExecSQL();
    EXPECT_EQ(Q.RowsAffected(), 1);
  }
  // Likewise where the target stays open in the host's transaction: the
  // values computed from the parameters are each run's own, before and after
  // the failure, also when a parameter's type changes.
  Q.SQL().SetText("INSERT INTO t (id, name, v) VALUES (:id, :name, :id * 2 + 1)");
  Db.StartTransaction();
  const struct {
    int32_t id;
    const char* name;  // given as an integer where it is a number
    bool fails;
  } runs[] = {{5, "e", false}, {1, "x", true}, {6, "f", false}, {7, "7", false}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.id);
    Q.ParamByName("id")->SetAsInteger(run.id);
    if (run.id == 7)
      Q.ParamByName("name")->SetAsInteger(7);
    else
      Q.ParamByName("name")->SetAsString(run.name);
    if (run.fails) {
      EXPECT_THROW(Q.ExecSQL(), EZelDatabaseError);
      continue;
    }
    Q.ExecSQL();
    EXPECT_EQ(Q.RowsAffected(), 1);
  }
  Db.Commit();
  EXPECT_EQ(Select("SELECT id, name, v FROM t WHERE id >= 4 ORDER BY id"),
            "4,k,null;5,e,11;6,f,13;7,7,15");
  // A parameter the host did not give, then given.
  Q.SetParamCheck(false);
  Q.SQL().SetText("SELECT name FROM t WHERE id = :id");
  Q.Params().Clear();
  try {
    Q.Open();
    ADD_FAILURE() << "opened without its parameter";
  } catch (const plat::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Parameter 'id' not found"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(Q.Active());
  Q.Params().CreateParam(plat::ftInteger, "id", plat::ptInput)->SetAsInteger(4);
  bool kept = false;
  EXPECT_EQ(Run(kept), "k");
  Q.SetParamCheck(true);
  // A live result asked for after a plain one has its own columns.
  Q.ParamByName("id")->SetAsInteger(2);
  EXPECT_EQ(Run(kept), "b");
  Q.SetRequestLive(true);
  Q.Open();
  EXPECT_TRUE(Q.CanModify());
  Q.Edit();
  Q.FieldByName("name")->SetAsString("bb");
  Q.Post();
  Q.Close();
  Q.SetRequestLive(false);
  EXPECT_EQ(Select("SELECT name FROM t WHERE id = 2"), "bb");
}

// A SELECT of one disk table keeps its plan, and so its table, open from
// open to open on a connection that does not hold the file exclusively; each
// open takes the parameters' values of the moment into it. What changes
// between opens shows, whoever changed it, and what needs the table closed
// finds it closed.
TEST_F(PreparedQuery, AKeptPlanTakesNewValuesAndSeesEveryChange) {
  // The source table's users, and those of the result table.
  const auto users = [&] { return Db.GetLocalConnectedUserCount("t", false); };
  const auto resultUsers = [&] { return Db.GetLocalConnectedUserCount(Q.TableName(), true); };
  const std::string text = "SELECT id, name FROM t WHERE id = :id OR name = :name ORDER BY id";
  Q.SQL().SetText(text);
  Q.ParamByName("name")->SetAsString("");
  const Step steps[] = {
      {"an integer", [] {}, [&] { Q.ParamByName("id")->SetAsInteger(1); }, "1,a"},
      {"another integer", [] {}, [&] { Q.ParamByName("id")->SetAsInteger(3); }, "3,c"},
      {"a string", [] {}, [&] { Q.ParamByName("id")->SetAsString("2"); }, "2,b"},
      {"a float", [] {}, [&] { Q.ParamByName("id")->SetAsFloat(3.0); }, "3,c"},
      {"a null", [] {}, [&] { Q.ParamByName("id")->Clear(); }, ""},
      {"the other parameter", [] {},
       [&] {
         Q.ParamByName("id")->SetAsInteger(1);
         Q.ParamByName("name")->SetAsString("c");
       },
       "1,a;3,c"},
      {"rows changed by another process",
       [&] {
         EXPECT_EQ(OtherProcessRuns("UPDATE t SET name = 'c' WHERE id = 2; "
                                    "DELETE FROM t WHERE id = 1; INSERT INTO t VALUES (1, 'z', 0)"),
                   0);
       },
       [] {}, "1,z;2,c;3,c"},
      {"rows changed inside the host's transaction, seen there",
       [&] {
         Db.StartTransaction();
         Exec("INSERT INTO t VALUES (7, 'c', 70)");
       },
       [] {}, "1,z;2,c;3,c;7,c"},
      {"and gone with its rollback", [&] { Db.Rollback(); }, [] {}, "1,z;2,c;3,c"},
      {"emptied through a table of this connection, one row put back",
       [&] {
         auto table = Table("t");
         table->Open();
         table->EmptyTable();
         table->Close();
         Exec("INSERT INTO t VALUES (3, 'c', 5)");
       },
       [] {}, "3,c"},
      {"the rows put back",
       [&] { Exec("INSERT INTO t VALUES (1, 'z', 0); INSERT INTO t VALUES (2, 'c', 0)"); }, [] {},
       "1,z;2,c;3,c"},
      {"a column added by this connection (reconnecting exclusively)",
       [&] { Exec("ALTER TABLE t ADD w INTEGER"); }, [] {}, "1,z;2,c;3,c"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    RunStep(s);
    EXPECT_EQ(users(), 1);
    // The plan's cursor on the result table, and the closed query's, both
    // kept for the next open.
    EXPECT_EQ(resultUsers(), 2);
    EXPECT_EQ(Q.RowsAffected(), 0) << "a SELECT affects no row";
  }
  // Terms the table's selection takes apart, and one it cannot take (no
  // column of the table) that is checked on each row.
  Q.SQL().SetText("SELECT id FROM t WHERE id > :lo AND name = 'c' AND :enabled = 1");
  struct Values {
    int32_t lo, on;
    const char* rows;
  } values[] = {{0, 1, "2;3"}, {2, 1, "3"}, {2, 0, ""}, {0, 1, "2;3"}};
  for (const Values& v : values) {
    SCOPED_TRACE(std::to_string(v.lo) + " " + std::to_string(v.on));
    Q.ParamByName("lo")->SetAsInteger(v.lo);
    Q.ParamByName("enabled")->SetAsInteger(v.on);
    bool kept = false;
    EXPECT_EQ(Run(kept), v.rows);
    EXPECT_EQ(users(), 1);
  }
  Q.SQL().SetText(text);
  Q.ParamByName("id")->SetAsInteger(1);
  Q.ParamByName("name")->SetAsString("c");
  // Dropped by this connection: refused, and the query is usable again
  // once the table is back.
  Exec("DROP TABLE t");
  EXPECT_THROW(Q.Open(), EZelDatabaseError);
  Exec(
      "CREATE TABLE t (id INTEGER, name VARCHAR(10), PRIMARY KEY (id));"
      "INSERT INTO t VALUES (4, 'c')");
  bool kept = false;
  EXPECT_EQ(Run(kept), "4,c");
  // Whatever ends the statement closes the table.
  for (const auto& end :
       std::vector<std::function<void()>>{[&] { Q.UnPrepare(); }, [&] { Q.SQL().SetText(text); },
                                          [&] {
                                            Db.SetConnected(false);
                                            Db.SetConnected(true);
                                          }}) {
    EXPECT_EQ(Run(kept), "4,c");
    EXPECT_EQ(users(), 1);
    end();
    EXPECT_EQ(users(), 0);
    EXPECT_EQ(resultUsers(), 0);
  }
  // A query that goes takes its result table along.
  std::string result;
  {
    TZelQuery gone;
    gone.SetDataBase(&Db);
    gone.SQL().SetText("SELECT name FROM t WHERE id = 4");
    gone.Open();
    result = gone.TableName();
    gone.Close();
    EXPECT_EQ(Db.GetLocalConnectedUserCount(result, true), 2);
  }
  plat::TStringList memory;
  Db.GetTableNames(memory, true);
  EXPECT_LT(memory.IndexOf(result), 0);
  // Nor is it kept where this connection holds the file exclusively.
  Db.SetConnected(false);
  Db.SetExclusive(true);
  EXPECT_EQ(Run(kept), "4,c");
  EXPECT_EQ(users(), 0);
}

// A kept plan copies each selected column's stored bytes from where the
// last run found them in the table's record. Whatever moves them (columns
// dropped or reordered, the text choosing others) shows in the next run as
// in a new statement, as do new values and rows changed elsewhere.
TEST_F(PreparedQuery, AKeptPlanCopiesEachColumnFromWhereItIsNow) {
  Exec(
      "CREATE TABLE u (id INTEGER, p1 VARCHAR(7), p2 INTEGER, name VARCHAR(10), v INTEGER, "
      "PRIMARY KEY (id));"
      "INSERT INTO u VALUES (1, 'x', 5, 'a', 10); INSERT INTO u VALUES (2, 'y', 6, 'b', 20)");
  const std::string text = "SELECT name, v FROM u WHERE id = :id";
  Q.SQL().SetText(text);
  const auto id = [&](int32_t Value) {
    return [&, Value] { Q.ParamByName("id")->SetAsInteger(Value); };
  };
  const Step steps[] = {
      {"the first run", [] {}, id(1), "a,10"},
      {"a new value", [] {}, id(2), "b,20"},
      {"a column in front of them dropped by this connection",
       [&] { Exec("ALTER TABLE u DROP p1"); }, id(1), "a,10"},
      {"another one dropped by another process", [&] { ExecInChild("ALTER TABLE u DROP p2"); },
       id(2), "b,20"},
      {"the table made again with the columns in another order",
       [&] {
         Exec(
             "DROP TABLE u; CREATE TABLE u (v INTEGER, id INTEGER, name VARCHAR(3), "
             "PRIMARY KEY (id)); INSERT INTO u VALUES (30, 1, 'c'); INSERT INTO u VALUES (40, 2, "
             "'d')");
       },
       id(1), "c,30"},
      {"rows changed by another connection",
       [&] { ExecElsewhere("UPDATE u SET name = 'e', v = 50 WHERE id = 2", false); }, id(2),
       "e,50"},
      {"the columns chosen in the other order",
       [&] { Q.SQL().SetText("SELECT v, name FROM u WHERE id = :id"); }, id(2), "50,e"},
      {"the table's own columns", [&] { Q.SQL().SetText("SELECT * FROM u WHERE id = :id"); }, id(1),
       "30,1,c"},
      {"a row changed in the host's transaction",
       [&] {
         Db.StartTransaction();
         Exec("UPDATE u SET v = 31 WHERE id = 1");
       },
       id(1), "31,1,c"},
      {"and back after its rollback", [&] { Db.Rollback(); }, id(1), "30,1,c"},
      // Planned anew at every run: its columns come from other tables each time.
      {"a join made of the condition",
       [&] { Q.SQL().SetText("SELECT u.name, t.v FROM u, t WHERE u.id = t.id AND u.id = :id"); },
       id(2), "e,20"},
      {"and run again", [] {}, id(1), "c,10"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    RunStep(s);
  }
}

// The values of an IN subquery are read off its rows once per run, not
// kept from run to run: each run shows what changed its table (by this
// connection, another one or another process, inside a transaction and
// after its rollback), the new value of its parameter, and the new text.
TEST_F(PreparedQuery, AnInSubqueryReadsItsValuesAtEveryRun) {
  Exec(
      "CREATE TABLE o (id INTEGER, tid INTEGER, amt INTEGER, PRIMARY KEY (id));"
      "INSERT INTO o VALUES (1, 1, 5); INSERT INTO o VALUES (2, 2, 9); INSERT INTO o VALUES (3, 9, "
      "9)");
  const char* in = "SELECT id, name FROM t WHERE id IN (SELECT tid FROM o WHERE amt > :a)";
  const char* notIn = "SELECT id, name FROM t WHERE id NOT IN (SELECT tid FROM o WHERE amt > :a)";
  Q.SQL().SetText(in);
  struct Step {
    const char* what;
    std::function<void()> change;
    int32_t a;
    const char* rows;
  } steps[] = {
      {"first run", [] {}, 0, "1,a;2,b"},
      {"another value", [] {}, 6, "2,b"},
      {"a row added by another statement", [&] { Exec("INSERT INTO o VALUES (4, 3, 7)"); }, 6,
       "2,b;3,c"},
      {"a row changed by another connection",
       [&] { ExecElsewhere("UPDATE o SET amt = 1 WHERE id = 2", false); }, 6, "3,c"},
      {"a row deleted by another process",
       [&] { EXPECT_EQ(OtherProcessRuns("DELETE FROM o WHERE id = 4"), 0); }, 4, "1,a"},
      {"a row added inside the host's transaction",
       [&] {
         Db.StartTransaction();
         Exec("INSERT INTO o VALUES (5, 2, 8)");
       },
       4, "1,a;2,b"},
      {"and gone with its rollback", [&] { Db.Rollback(); }, 4, "1,a"},
      {"a Null among the values", [&] { Exec("INSERT INTO o VALUES (6, NULL, 9)"); }, 4, "1,a"},
      {"the text changes to NOT IN: the Null leaves the others unknown",
       [&] { Q.SQL().SetText(notIn); }, 4, ""},
      {"and the Null gone", [&] { Exec("DELETE FROM o WHERE id = 6"); }, 4, "2,b;3,c"},
      {"another value", [] {}, 100, "1,a;2,b;3,c"},
      {"the text changes back", [&] { Q.SQL().SetText(in); }, 4, "1,a"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    Q.ParamByName("a")->SetAsInteger(s.a);
    bool kept = false;
    EXPECT_EQ(Run(kept), s.rows);
  }
}

// A join of two disk tables keeps its plan, and so both tables, open from
// open to open like a SELECT of one: each open takes the new values, the
// tables' selections are applied again and the join chooses how to match
// again (seeking through the index, hashing, or checking the condition
// after the join), so its rows are those a new plan gives, whatever changed.
TEST_F(PreparedQuery, AKeptJoinTakesNewValuesAndSeesEveryChange) {
  Exec(
      "CREATE TABLE u (id INTEGER, tid INTEGER, w INTEGER, PRIMARY KEY (id));"
      "CREATE INDEX u_tid ON u (tid)");
  Db.StartTransaction();
  Exec(
      "INSERT INTO u VALUES (1, 1, 5); INSERT INTO u VALUES (2, 1, 7);"
      "INSERT INTO u VALUES (3, 2, 9); INSERT INTO u VALUES (4, NULL, 1)");
  // Enough rows that few outer rows seek theirs rather than hash them all.
  for (int32_t id = 10; id < 300; ++id)
    Exec("INSERT INTO u VALUES (" + std::to_string(id) + ", " + std::to_string(1000 + id) + ", " +
         std::to_string(id % 40) + ")");
  Db.Commit();
  const auto users = [&](const char* Table) { return Db.GetLocalConnectedUserCount(Table, false); };
  const char* texts[] = {
      "SELECT t.id, u.id FROM t JOIN u ON u.tid = t.id WHERE t.v >= :v ORDER BY 1, 2",
      "SELECT t.id, u.id, u.w FROM t LEFT JOIN u ON u.tid = t.id WHERE t.v >= :v ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t JOIN u ON u.w = t.id WHERE u.id < :v + 100 ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t JOIN u ON u.tid = t.id WHERE u.w < 50 AND t.v >= :v ORDER BY 1, 2",
      "SELECT t.id, u.id FROM u RIGHT JOIN t ON u.tid = t.id AND u.w > 6 WHERE t.v >= :v "
      "ORDER BY 1, 2",
      // A term on the side an outer join extends is checked after the join.
      "SELECT t.id, u.id FROM t LEFT JOIN u ON u.tid = t.id WHERE u.w IS NULL OR u.w > :v "
      "ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t FULL JOIN u ON u.tid = t.id WHERE u.id < 10 OR t.v >= :v "
      "ORDER BY 1, 2",
  };
  const ValueStep steps[] = {
      {"a value", [] {}, 0},
      {"another value", [] {}, 20},
      {"a value no row passes", [] {}, 100},
      {"rows added to either table",
       [&] { Exec("INSERT INTO u VALUES (5, 3, 8); INSERT INTO t VALUES (4, 'd', 40)"); }, 0},
      {"rows changed and deleted",
       [&] {
         Exec(
             "UPDATE u SET tid = 3 WHERE id = 1; DELETE FROM u WHERE id = 3; "
             "UPDATE t SET v = 5 WHERE id = 2");
       },
       6},
      {"rows changed by another process",
       [&] {
         EXPECT_EQ(OtherProcessRuns("INSERT INTO u VALUES (6, 2, 30); DELETE FROM t WHERE id = 4"),
                   0);
       },
       0},
      {"rows changed inside the host's transaction, seen there",
       [&] {
         Db.StartTransaction();
         Exec("INSERT INTO u VALUES (7, 1, 50); UPDATE u SET tid = NULL WHERE id = 2");
       },
       0},
      {"and gone with its rollback", [&] { Db.Rollback(); }, 0},
      {"the inner table emptied", [&] { Exec("DELETE FROM u WHERE id < 10"); }, 0},
      {"and filled again",
       [&] { Exec("INSERT INTO u VALUES (1, 1, 5); INSERT INTO u VALUES (2, 3, 7)"); }, 0},
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Q.SQL().SetText(text);
    LastResult_.clear();
    for (const ValueStep& s : steps) {
      SCOPED_TRACE(s.what);
      s.change();
      ExpectRowsOfNewStatement(text, s.v);
      EXPECT_EQ(users("t"), 1);
      EXPECT_EQ(users("u"), 1);
    }
    // The steps leave the tables as they found them.
    Exec(
        "DELETE FROM u WHERE id < 10; INSERT INTO u VALUES (1, 1, 5); INSERT INTO u VALUES (2, 1, "
        "7);"
        "INSERT INTO u VALUES (3, 2, 9); INSERT INTO u VALUES (4, NULL, 1); DELETE FROM t WHERE id "
        "> 3;"
        "UPDATE t SET v = 20 WHERE id = 2");
  }
  EXPECT_EQ(Select("SELECT t.id, u.id FROM t JOIN u ON u.tid = t.id ORDER BY 1, 2"), "1,1;1,2;2,3");
  // Whatever ends the statement closes both tables.
  Q.SQL().SetText(texts[0]);
  for (const auto& end : std::vector<std::function<void()>>{[&] { Q.UnPrepare(); },
                                                            [&] { Q.SQL().SetText(texts[0]); },
                                                            [&] {
                                                              Db.SetConnected(false);
                                                              Db.SetConnected(true);
                                                            }}) {
    bool kept = false;
    Q.ParamByName("v")->SetAsInteger(0);
    EXPECT_EQ(Run(kept), "1,1;1,2;2,3");
    EXPECT_EQ(users("u"), 1);
    end();
    EXPECT_EQ(users("t"), 0);
    EXPECT_EQ(users("u"), 0);
  }
}

// An ON condition takes no parameter: the statement is refused at every
// run, prepared first or not, and the query is free for another text. The
// same conditions written in WHERE take their new values at every run, on
// either side of a join, whether the inner side is sought through an index
// or read whole.
TEST_F(PreparedQuery, AKeptJoinTakesNewValuesForItsJoinedTablesConditions) {
  Exec(
      "CREATE TABLE u (id INTEGER, tid INTEGER, w INTEGER, PRIMARY KEY (id));"
      "CREATE INDEX u_tid ON u (tid);"
      "INSERT INTO u VALUES (1, 1, 5); INSERT INTO u VALUES (2, 1, 7);"
      "INSERT INTO u VALUES (3, 2, 9); INSERT INTO u VALUES (4, NULL, 1);"
      "INSERT INTO u VALUES (5, 3, 2)");
  for (const char* text : {
           "SELECT t.id, u.id FROM t JOIN u ON u.tid = t.id AND u.w > :v",
           "SELECT t.id, u.id FROM t LEFT JOIN u ON u.tid = t.id AND u.w > :v",
           "SELECT t.id, u.id FROM t LEFT JOIN u ON u.w = t.id AND u.tid < :v",
       }) {
    SCOPED_TRACE(text);
    for (const bool prepare : {false, true}) {
      Q.SQL().SetText(text);
      try {
        if (prepare) Q.Prepare();
        Q.Open();
        ADD_FAILURE() << "opened";
      } catch (const EZelDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Parameters are not supported"), std::string::npos)
            << e.what();
      }
      EXPECT_FALSE(Q.Active());
    }
  }
  const char* texts[] = {
      "SELECT t.id, u.id FROM t, u WHERE u.tid = t.id AND u.w > :v ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t JOIN u ON u.tid = t.id WHERE :v < u.w ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t, u WHERE u.tid = t.id AND t.v > :v ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t LEFT JOIN u ON u.tid = t.id WHERE t.v > :v ORDER BY 1, 2",
      // No index on the inner side's column.
      "SELECT t.id, u.id FROM t, u WHERE u.w = t.id AND u.tid < :v ORDER BY 1, 2",
      "SELECT t.id, u.id FROM t JOIN u ON u.w = t.id WHERE u.tid < :v ORDER BY 1, 2",
  };
  const int32_t values[] = {0, 6, 100, 1, 2, 7, 0, 15};
  for (const bool prepare : {false, true}) {
    for (const bool many : {false, true}) {
      if (many) {
        // Enough rows that few outer rows seek theirs rather than hash them.
        Db.StartTransaction();
        for (int32_t id = 10; id < 300; ++id)
          Exec("INSERT INTO u VALUES (" + std::to_string(id) + ", " + std::to_string(1000 + id) +
               ", " + std::to_string(id % 40 + 100) + ")");
        Db.Commit();
      }
      for (const char* text : texts) {
        SCOPED_TRACE(std::string(text) + (prepare ? " prepared" : "") +
                     (many ? " many rows" : " few rows"));
        Q.SQL().SetText(text);
        if (prepare) Q.Prepare();
        for (const int32_t v : values) {
          SCOPED_TRACE(v);
          ExpectRowsOfNewStatement(text, v);
        }
      }
      if (many) Exec("DELETE FROM u WHERE id >= 10");
    }
  }
}

// Joins of three and four tables keep their plan and tables open like a
// join of two: each run equals a new statement with the values written in,
// whatever changed between runs (rows of any table, by this connection or
// another process, a column or an index added), and a column gone from a
// table prepares the statement anew.
TEST_F(PreparedQuery, AKeptJoinOfManyTablesEqualsANewStatementAtEveryRun) {
  Exec(
      "CREATE TABLE u (id INTEGER, tid INTEGER, pid INTEGER, PRIMARY KEY (id));"
      "CREATE INDEX u_tid ON u (tid);"
      "CREATE TABLE p (id INTEGER, name VARCHAR(10), price INTEGER, PRIMARY KEY (id));"
      "CREATE TABLE r (id INTEGER, pid INTEGER, PRIMARY KEY (id))");
  Db.StartTransaction();
  // Many rows of u and p: few outer rows seek theirs, many hash them.
  for (int32_t id = 1; id < 400; ++id)
    Exec("INSERT INTO u VALUES (" + std::to_string(id) + ", " + std::to_string(id % 5) + ", " +
         std::to_string(id % 50) + ")");
  const auto fillP = [&] {
    for (int32_t id = 0; id < 60; ++id)
      Exec("INSERT INTO p VALUES (" + std::to_string(id) + ", 'p" + std::to_string(id) + "', " +
           std::to_string(id * 3 % 17) + ")");
  };
  fillP();
  Exec("INSERT INTO r VALUES (1, 2); INSERT INTO r VALUES (2, 2); INSERT INTO r VALUES (3, 7)");
  Db.Commit();
  const auto users = [&](const char* Table) { return Db.GetLocalConnectedUserCount(Table, false); };
  const char* texts[] = {
      "SELECT t.id, u.id, p.name FROM t JOIN u ON u.tid = t.id JOIN p ON p.id = u.pid "
      "WHERE t.v = :v ORDER BY 1, 2",
      "SELECT t.id, u.id, p.name, r.id FROM t JOIN u ON u.tid = t.id JOIN p ON p.id = u.pid "
      "LEFT JOIN r ON r.pid = p.id WHERE t.v >= :v AND p.price < 9 ORDER BY 1, 2, 4",
      "SELECT t.id, u.id, p.name, r.id FROM t JOIN u ON u.tid = t.id JOIN p ON p.id = u.pid "
      "JOIN r ON r.pid = p.id WHERE u.id < :v + 50 ORDER BY 1, 2, 4",
  };
  const ValueStep steps[] = {
      {"a value", [] {}, 10},
      {"another value", [] {}, 20},
      {"a value no row passes", [] {}, 99},
      {"every row", [] {}, 0},
      {"rows of the last table added",
       [&] { Exec("INSERT INTO r VALUES (4, 1); INSERT INTO r VALUES (5, 2)"); }, 10},
      {"rows of a hashed table changed and deleted",
       [&] { Exec("UPDATE p SET name = 'new' WHERE id = 1; DELETE FROM p WHERE id = 2"); }, 10},
      {"rows changed by another process",
       [&] { EXPECT_EQ(OtherProcessRuns("UPDATE p SET price = 1, name = 'o' WHERE id < 20"), 0); },
       10},
      {"rows changed inside the host's transaction, seen there",
       [&] {
         Db.StartTransaction();
         Exec("UPDATE p SET name = 'tx' WHERE id = 1; INSERT INTO p VALUES (2, 'two', 0)");
       },
       10},
      {"and gone with its rollback", [&] { Db.Rollback(); }, 10},
      {"an index added to a table", [&] { Exec("CREATE INDEX p_price ON p (price)"); }, 10},
      {"a column added to a table", [&] { Exec("ALTER TABLE p ADD w INTEGER"); }, 20},
      {"and dropped", [&] { Exec("ALTER TABLE p DROP w"); }, 0},
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Q.SQL().SetText(text);
    for (const ValueStep& s : steps) {
      SCOPED_TRACE(s.what);
      s.change();
      ExpectRowsOfNewStatement(text, s.v);
      EXPECT_EQ(users("u"), 1);
      EXPECT_EQ(users("p"), 1);
    }
    // The steps leave the tables as they found them.
    Exec("DELETE FROM r WHERE id > 3; DROP INDEX p p_price; DELETE FROM p");
    fillP();
  }
  // Whatever ends the statement closes every table.
  for (const auto& end : std::vector<std::function<void()>>{[&] { Q.UnPrepare(); },
                                                            [&] { Q.SQL().SetText(texts[0]); },
                                                            [&] {
                                                              Db.SetConnected(false);
                                                              Db.SetConnected(true);
                                                            }}) {
    bool kept = false;
    Q.ParamByName("v")->SetAsInteger(10);
    Run(kept);
    EXPECT_EQ(users("p"), 1);
    end();
    EXPECT_EQ(users("t"), 0);
    EXPECT_EQ(users("u"), 0);
    EXPECT_EQ(users("p"), 0);
  }
}

// Inside the host's transaction an INSERT keeps its target open from run to
// run; whatever ends the transaction or the statement closes it, so the
// table is free for this connection and others afterwards.
TEST_F(PreparedQuery, AKeptResultTableHoldsOnlyTheLatestRunsRows) {
  // The kept result table is emptied and filled again without being closed:
  // no row, key or group of the run before may show in the next.
  Exec("INSERT INTO t VALUES (4, 'a', 10); INSERT INTO t VALUES (5, 'b', 50)");
  struct Case {
    const char* text;
    std::vector<std::pair<int32_t, const char*>> runs;  // :lo and the rows
  } cases[] = {
      {"SELECT DISTINCT name FROM t WHERE id >= :lo",
       {{1, "a;b;c"}, {3, "a;b;c"}, {5, "b"}, {9, ""}, {1, "a;b;c"}}},
      {"SELECT DISTINCT name, v / 10 FROM t WHERE id >= :lo ORDER BY name",
       {{1, "a,1;b,2;b,5;c,3"}, {4, "a,1;b,5"}, {1, "a,1;b,2;b,5;c,3"}}},
      {"SELECT name, COUNT(*), SUM(v) FROM t WHERE id >= :lo GROUP BY name",
       {{1, "a,2,20;b,2,70;c,1,30"},
        {3, "a,1,10;b,1,50;c,1,30"},
        {6, ""},
        {2, "a,1,10;b,2,70;c,1,30"}}},
      {"SELECT COUNT(*), MAX(v) FROM t WHERE id >= :lo", {{1, "5,50"}, {5, "1,50"}, {9, "0,null"}}},
      {"SELECT id, v FROM t WHERE id >= :lo ORDER BY v DESC, id",
       {{1, "5,50;3,30;2,20;1,10;4,10"}, {4, "5,50;4,10"}, {2, "5,50;3,30;2,20;4,10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Q.SQL().SetText(c.text);
    LastResult_.clear();
    for (size_t i = 0; i < c.runs.size(); ++i) {
      SCOPED_TRACE(c.runs[i].first);
      Q.ParamByName("lo")->SetAsInteger(c.runs[i].first);
      bool kept = false;
      EXPECT_EQ(Run(kept), c.runs[i].second);
      if (i > 0) {
        EXPECT_TRUE(kept);
      }
    }
  }
}

// Runs of many rows, whose result index takes several pages and whose keys
// are gathered in large buffers, between runs of a few rows or none: each
// run shows its own rows, in order, numbered from 1, and bookmarks that
// lead back to them.
TEST_F(PreparedQuery, AKeptResultOfManyRowsThenOfFewHoldsEachRunsRowsInOrder) {
  constexpr int32_t kRows = 3000;
  {
    TZelQuery insert;
    insert.SetDataBase(&Db);
    insert.SQL().SetText("INSERT INTO t VALUES (:id, :name, :v)");
    Db.StartTransaction();
    for (int32_t id = 4; id <= kRows; ++id) {
      insert.ParamByName("id")->SetAsInteger(id);
      insert.ParamByName("name")->SetAsString("n" + std::to_string(id % 97));
      insert.ParamByName("v")->SetAsInteger(id % 13);
      insert.ExecSQL();
    }
    Db.Commit();
  }
  Q.SQL().SetText("SELECT id, v FROM t WHERE id >= :lo ORDER BY v, id");
  for (const int32_t lo : {1, kRows - 1, kRows + 1, kRows / 2, kRows, 1, 7}) {
    SCOPED_TRACE(lo);
    Q.ParamByName("lo")->SetAsInteger(lo);
    Q.Open();
    std::vector<std::pair<int32_t, int32_t>> want;  // (v, id)
    for (int32_t id = std::max(lo, 1); id <= kRows; ++id)
      want.emplace_back(id <= 3 ? id * 10 : id % 13, id);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Q.RecordCount(), static_cast<int32_t>(want.size()));
    std::vector<std::pair<int32_t, int32_t>> got;
    int32_t recNo = 0;
    plat::TBookmark middle;
    for (Q.First(); !Q.Eof(); Q.Next()) {
      got.emplace_back(Q.FieldByName("v")->AsInteger(), Q.FieldByName("id")->AsInteger());
      ASSERT_EQ(Q.RecNo(), ++recNo);
      if (got.size() == want.size() / 2 + 1) middle = Q.GetBookmark();
    }
    EXPECT_TRUE(got == want);
    if (!want.empty()) {
      Q.GotoBookmark(middle);
      EXPECT_EQ(Q.FieldByName("id")->AsInteger(), want[want.size() / 2].second);
      EXPECT_EQ(Q.RecNo(), static_cast<int32_t>(want.size() / 2 + 1));
    }
    Q.Close();
  }
}

// A closed query whose plan is kept keeps its cursor on the result table
// open for the next open, which takes it as a fresh one would be: the new
// rows, no filter or range of before, and another database or statement
// let go of it.
TEST_F(PreparedQuery, AClosedQueryKeepsItsCursorOnlyForTheSameResult) {
  const auto resultUsers = [&] { return Db.GetLocalConnectedUserCount(Q.TableName(), true); };
  Q.SQL().SetText("SELECT id, name FROM t WHERE id >= :lo ORDER BY id");
  const auto from = [&](int32_t Lo) {
    return [this, Lo] { Q.ParamByName("lo")->SetAsInteger(Lo); };
  };
  TZelDataBase other;
  const Step steps[] = {
      {"first open", [] {}, from(1), "1,a;2,b;3,c"},
      {"fewer rows", [] {}, from(3), "3,c"},
      {"more rows", [] {}, from(1), "1,a;2,b;3,c"},
      {"filtered",
       [&] {
         Q.SetFilter("id <> 2");
         Q.SetFiltered(true);
       },
       from(1), "1,a;3,c"},
      {"the filter on other rows", [] {}, from(2), "3,c"},
      {"no longer filtered", [&] { Q.SetFiltered(false); }, from(2), "2,b;3,c"},
      {"a statement run in between", [&] { Exec("UPDATE t SET name = 'x' WHERE id = 3"); }, from(2),
       "2,b;3,x"},
      {"another database set, and this one again",
       [&] {
         const std::string kept = Q.TableName();
         Q.SetDataBase(&other);
         EXPECT_EQ(Db.GetLocalConnectedUserCount(kept, true), 1);
         Q.SetDataBase(&Db);
       },
       from(1), "1,a;2,b;3,x"},
      {"the same text through a second close", [&] { Q.Close(); }, from(3), "3,x"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    RunStep(s);
    EXPECT_EQ(resultUsers(), 2);
  }
  Q.UnPrepare();
  EXPECT_EQ(resultUsers(), 0);
}

// Two bounds on one indexed column, however written, are read as one range
// of the index; a kept statement takes new bounds on every open (its table
// and its filter stay), with rows changed between opens, duplicates, nulls,
// bounds of other types and ranges that hold nothing.
TEST_F(PreparedQuery, AKeptRangeTakesNewBoundsWrittenEitherWay) {
  Exec(
      "CREATE INDEX iv ON t (v); INSERT INTO t VALUES (4, 'd', 20); "
      "INSERT INTO t (id, name) VALUES (5, 'e'); INSERT INTO t VALUES (6, 'f', -5)");
  const char* const texts[] = {
      "SELECT id FROM t WHERE v BETWEEN :lo AND :hi ORDER BY id",
      "SELECT id FROM t WHERE v <= :hi AND v >= :lo ORDER BY id",
      "SELECT id FROM t WHERE :hi >= v AND :lo <= v ORDER BY id",
      "SELECT id FROM t WHERE v < :hi + 1 AND v > :lo - 1 ORDER BY id",
      // Three terms, all the one table's, one bound computed.
      "SELECT id FROM t WHERE id <> 0 AND v BETWEEN :lo AND :hi * 1 ORDER BY id",
  };
  const auto bounds = [&](int32_t Lo, int32_t Hi) {
    return [this, Lo, Hi] {
      Q.ParamByName("lo")->SetAsInteger(Lo);
      Q.ParamByName("hi")->SetAsInteger(Hi);
    };
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Q.SQL().SetText(text);
    LastResult_.clear();
    const Step steps[] = {
        {"all", [] {}, bounds(-100, 100), "1;2;3;4;6"},
        {"duplicates at the low end", [] {}, bounds(20, 30), "2;3;4"},
        {"one value", [] {}, bounds(20, 20), "2;4"},
        {"below every row", [] {}, bounds(-100, -6), ""},
        {"low above high", [] {}, bounds(30, 10), ""},
        {"text and float bounds", [] {},
         [&] {
           Q.ParamByName("lo")->SetAsString("-5");
           Q.ParamByName("hi")->SetAsFloat(10.0);
         },
         "1;6"},
        {"a null bound", [] {}, [&] { Q.ParamByName("lo")->Clear(); }, ""},
        {"a row changed between opens", [&] { Exec("UPDATE t SET v = 25 WHERE id = 5"); },
         bounds(21, 29), "5"},
        {"inside a transaction",
         [&] {
           Db.StartTransaction();
           Exec("INSERT INTO t VALUES (7, 'g', 22); DELETE FROM t WHERE id = 5");
         },
         bounds(21, 29), "7"},
        {"after its rollback", [&] { Db.Rollback(); }, bounds(21, 29), "5"},
        {"the change undone", [&] { Exec("UPDATE t SET v = NULL WHERE id = 5"); },
         bounds(-100, 100), "1;2;3;4;6"},
    };
    bool first = true;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      EXPECT_EQ(RunStep(s), !first);
      first = false;
    }
  }
}

TEST_F(PreparedQuery, AnInsertKeepsItsTargetOpenOnlyForTheHostsTransaction) {
  const auto users = [&] { return Db.GetLocalConnectedUserCount("t", false); };
  // A process that adds a row of its own: 0 when it could.
  const auto otherProcessWrites = [&](int32_t Id) {
    return OtherProcessRuns("INSERT INTO t VALUES (" + std::to_string(Id) + ", 'o', 0)");
  };
  Q.SQL().SetText("INSERT INTO t (id, name) VALUES (:id, 'n')");
  struct Case {
    const char* what;
    std::function<void()> end;  // of the transaction or the statement
    bool committed;
  } cases[] = {
      {"commit", [&] { Db.Commit(); }, true},
      {"rollback", [&] { Db.Rollback(); }, false},
      {"unprepare, then commit",
       [&] {
         Q.UnPrepare();
         EXPECT_EQ(users(), 0);
         Db.Commit();
       },
       true},
      {"another text, then commit",
       [&] {
         Q.SQL().SetText("INSERT INTO t (id, name) VALUES (:id, 'm')");
         EXPECT_EQ(users(), 0);
         Db.Commit();
         Q.SQL().SetText("INSERT INTO t (id, name) VALUES (:id, 'n')");
       },
       true},
      {"disconnect",
       [&] {
         Db.SetConnected(false);
         EXPECT_FALSE(Db.InTransaction());
         Db.SetConnected(true);
       },
       false},
  };
  int32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t first = id;
    Db.StartTransaction();
    for (int32_t n = 0; n < 3; ++n) {
      Q.ParamByName("id")->SetAsInteger(id++);
      Q.ExecSQL();
      EXPECT_EQ(Q.RowsAffected(), 1);
      EXPECT_EQ(users(), 1);
    }
    // What the others of the connection write meanwhile is seen.
    Exec("INSERT INTO t VALUES (" + std::to_string(id++) + ", 'x', 0)");
    Q.ParamByName("id")->SetAsInteger(id++);
    Q.ExecSQL();
    c.end();
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_EQ(users(), 0);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE id >= " + std::to_string(first)),
              c.committed ? "5" : "0");
    EXPECT_EQ(otherProcessWrites(id++), 0);
  }
  // Outside a transaction nothing stays open.
  Q.ParamByName("id")->SetAsInteger(id++);
  Q.ExecSQL();
  EXPECT_EQ(users(), 0);
}

TEST_F(PreparedQuery, AKeptInsertFollowsWhatChangesTheTableBetweenRuns) {
  // A run inside a transaction takes the table's header as this cursor last
  // wrote it, unless something else was written since: every change below
  // moves rows, pages or the trees' roots under the kept cursor.
  Q.SQL().SetText("INSERT INTO t (id, name, v) VALUES (:id, :name, :v)");
  int32_t id = 1000;
  int32_t rows = 3;
  const auto insert = [&](int32_t Count) {
    for (int32_t n = 0; n < Count; ++n, ++id, ++rows) {
      Q.ParamByName("id")->SetAsInteger(id);
      Q.ParamByName("name")->SetAsString("q" + std::to_string(id % 97));
      Q.ParamByName("v")->SetAsInteger(id % 5);
      Q.ExecSQL();
    }
  };
  const auto count = [&](const std::string& Where) {
    return Select("SELECT COUNT(*) FROM t WHERE " + Where);
  };
  struct Case {
    const char* what;
    std::function<void()> between;
    bool inTransaction;
  } cases[] = {
      {"nothing", [] {}, true},
      {"rows added by another statement of the connection",
       [&] {
         for (int32_t n = 0; n < 300; ++n, ++id, ++rows)
           Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 'e', 9)");
       },
       true},
      {"rows deleted by another statement of the connection",
       [&] {
         rows -= std::stoi(count("v = 9"));
         Exec("DELETE FROM t WHERE v = 9");
       },
       true},
      {"keys changed by another statement of the connection",
       [&] { Exec("UPDATE t SET name = 'a' WHERE v = 3"); }, true},
      {"a commit, then rows added by another process",
       [&] {
         Db.Commit();
         std::string text;
         for (int32_t n = 0; n < 300; ++n, ++id, ++rows)
           text += "INSERT INTO t VALUES (" + std::to_string(id) + ", 'p', 8);";
         EXPECT_EQ(OtherProcessRuns(text), 0);
       },
       false},
      {"a rolled back run",
       [&] {
         Db.Rollback();
         Db.StartTransaction();
         insert(300);
         Db.Rollback();
         rows -= 500;
       },
       false},
      {"an index added by another process",
       [&] {
         Db.Commit();
         ExecInChild("CREATE INDEX iv ON t (v)");
         Db.SetConnected(true);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Db.StartTransaction();
    insert(200);
    c.between();
    if (!c.inTransaction) Db.StartTransaction();
    insert(200);
    EXPECT_EQ(count("id > 0"), std::to_string(rows));
    Db.Commit();
    // The index on the names finds every row.
    EXPECT_EQ(count("name >= ''"), std::to_string(rows));
  }
}

// An UPDATE or DELETE by key run again keeps its target and its WHERE plan
// open between runs, holding no lock: each run takes the new values and
// finds the rows as they are now, whoever moved them meanwhile.
TEST_F(PreparedQuery, KeptUpdatesAndDeletesSeeEveryChangeBetweenRuns) {
  const auto users = [&] { return Db.GetLocalConnectedUserCount("t", false); };
  TZelQuery up, del;
  for (TZelQuery* q : {&up, &del}) q->SetDataBase(&Db);
  up.SQL().SetText("UPDATE t SET v = v + :d WHERE id = :id");
  del.SQL().SetText("DELETE FROM t WHERE id = :id");
  // What t should hold: id -> v.
  std::map<int32_t, int32_t> model = {{1, 10}, {2, 20}, {3, 30}};
  const auto run = [&](TZelQuery& Q, int32_t Id, int32_t D = 0) {
    if (Id < 0)
      Q.ParamByName("id")->Clear();
    else
      Q.ParamByName("id")->SetAsInteger(Id);
    if (&Q == &up) Q.ParamByName("d")->SetAsInteger(D);
    Q.ExecSQL();
    return Q.RowsAffected();
  };
  const auto inserted = [&](int32_t From, int32_t To) {
    std::string text;
    for (int32_t id = From; id < To; ++id) {
      text += "INSERT INTO t VALUES (" + std::to_string(id) + ", 'p', " + std::to_string(id) + ");";
      model[id] = id;
    }
    return text;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool update;  // else a delete
    int32_t id;   // -1: Null
    int32_t affected;
    // The change reconnects this connection, which ends every kept plan.
    bool reconnects = false;
  };
  const Step steps[] = {
      {"an update", [] {}, true, 1, 1},
      {"another row", [] {}, true, 3, 1},
      {"no such row", [] {}, true, 99, 0},
      {"a null key", [] {}, true, -1, 0},
      {"a delete", [] {}, false, 2, 1},
      {"the same row again", [] {}, false, 2, 0},
      {"rows added by another process (the file's pages move)",
       [&] { EXPECT_EQ(OtherProcessRuns(inserted(100, 400)), 0); }, true, 250, 1},
      {"rows deleted by another process",
       [&] {
         EXPECT_EQ(OtherProcessRuns("DELETE FROM t WHERE id >= 100 AND id < 300"), 0);
         for (int32_t id = 100; id < 300; ++id) model.erase(id);
       },
       false, 350, 1},
      {"a row put back elsewhere by another process",
       [&] {
         EXPECT_EQ(
             OtherProcessRuns("DELETE FROM t WHERE id = 360; INSERT INTO t VALUES (360, 'x', 7)"),
             0);
         model[360] = 7;
       },
       true, 360, 1},
      {"runs of the host's transaction rolled back",
       [&] {
         Db.StartTransaction();
         EXPECT_EQ(run(up, 1, 100), 1);
         EXPECT_EQ(run(del, 3), 1);
         EXPECT_EQ(Select("SELECT v FROM t WHERE id <= 3"), "111");
         Db.Rollback();
       },
       false, 3, 1},
      {"rows deleted by another statement of the connection",
       [&] {
         Exec("DELETE FROM t WHERE id > 370");
         for (int32_t id = 371; id < 400; ++id) model.erase(id);
       },
       false, 380, 0},
      {"a column added by this connection", [&] { Exec("ALTER TABLE t ADD w INTEGER"); }, true, 1,
       1, true},
      {"an index added by another process",
       [&] {
         Db.SetConnected(false);
         ExecInChild("CREATE INDEX iv ON t (v)");
         Db.SetConnected(true);
       },
       true, 365, 1, true},
      {"and a run after that", [] {}, false, 365, 1},
  };
  // The statements that ran since the last reconnect.
  std::set<const TZelQuery*> kept;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    if (s.reconnects) kept.clear();
    kept.insert(s.update ? &up : &del);
    EXPECT_EQ(run(s.update ? up : del, s.id, 1), s.affected);
    if (s.affected != 0 && s.update) ++model[s.id];
    if (s.affected != 0 && !s.update) model.erase(s.id);
    std::string rows;
    for (const auto& [id, v] : model)
      rows += (rows.empty() ? "" : ";") + std::to_string(id) + "," + std::to_string(v);
    EXPECT_EQ(Select("SELECT id, v FROM t ORDER BY id"), rows);
    // Each kept statement holds its target and its WHERE plan's table.
    EXPECT_EQ(users(), 2 * static_cast<int32_t>(kept.size()));
  }
  // Whatever ends a statement closes its tables.
  up.UnPrepare();
  EXPECT_EQ(users(), 2);
  del.SQL().SetText("DELETE FROM t WHERE id = :id OR v = 0");
  EXPECT_EQ(users(), 0);
  // A run that fails keeps nothing: the key column set to a key in use.
  up.SQL().SetText("UPDATE t SET id = :d WHERE id = :id");
  EXPECT_THROW(run(up, 1, 360), EZelDatabaseError);
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(run(up, 1, 2), 1);
  EXPECT_EQ(users(), 2);
  Db.SetConnected(false);
  EXPECT_EQ(users(), 0);
}

// A kept plan of one table whose WHERE condition is "integer key = value"
// seeks the value in the key's index at each run instead of making the
// condition the table's filter again (the lean road, counted by
// ZelLeanSeeks). It gives the rows a new statement gives; whatever the
// plan relies on (the value an integer, the table's indexes and layout,
// the statement's text) sends the run the planning way when it changes.
TEST_F(PreparedQuery, AKeptKeyLookupSeeksStraightAwayWhileWhatItReliesOnStands) {
  Exec("CREATE INDEX iv ON t (v)");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<void()> bind;
    const char* rows;
    bool lean;
  };
  const auto id = [&](int32_t V) { return [&, V] { Q.ParamByName("id")->SetAsInteger(V); }; };
  const auto nothing = [] {};
  const auto byKey = [&] { Q.SQL().SetText("SELECT id, name, v FROM t WHERE id = :id"); };
  const auto byValue = [&] { Q.SQL().SetText("SELECT id, name, v FROM t WHERE v = :id"); };
  byKey();
  const Step steps[] = {
      {"the first open plans", nothing, id(1), "1,a,10", false},
      {"the next seeks, over a new copy of the tree", nothing, id(2), "2,b,20", true},
      {"and over the same tree", nothing, id(3), "3,c,30", true},
      {"a key no row has", nothing, id(9), "", true},
      {"a text", nothing, [&] { Q.ParamByName("id")->SetAsString("2"); }, "2,b,20", false},
      {"a whole float", nothing, [&] { Q.ParamByName("id")->SetAsFloat(3.0); }, "3,c,30", false},
      {"a fraction", nothing, [&] { Q.ParamByName("id")->SetAsFloat(2.5); }, "", false},
      {"a null", nothing, [&] { Q.ParamByName("id")->Clear(); }, "", false},
      {"an integer again", nothing, id(1), "1,a,10", true},
      {"rows changed by another process",
       [&] { EXPECT_EQ(OtherProcessRuns("UPDATE t SET v = 11 WHERE id = 1"), 0); }, id(1), "1,a,11",
       true},
      {"a row added inside the host's transaction, seen there",
       [&] {
         Db.StartTransaction();
         Exec("INSERT INTO t VALUES (4, 'd', 40)");
       },
       id(4), "4,d,40", true},
      {"and gone with its rollback", [&] { Db.Rollback(); }, id(4), "", true},
      {"an index added by this connection", [&] { Exec("CREATE INDEX iname2 ON t (name, v)"); },
       id(2), "2,b,20", false},
      {"the run after it", nothing, id(3), "3,c,30", true},
      {"a column added by this connection", [&] { Exec("ALTER TABLE t ADD w INTEGER"); }, id(2),
       "2,b,20", false},
      {"the run after it", nothing, id(2), "2,b,20", true},
      {"the table dropped and made again",
       [&] {
         Exec(
             "DROP TABLE t; CREATE TABLE t (id INTEGER, name VARCHAR(10), v INTEGER, "
             "PRIMARY KEY (id)); CREATE INDEX iv ON t (v); INSERT INTO t VALUES (2, 'x', 5);"
             "INSERT INTO t VALUES (3, 'y', 5)");
       },
       id(2), "2,x,5", false},
      {"the run after it", nothing, id(3), "3,y,5", true},
      {"the schema changed by another process", [&] { ExecInChild("ALTER TABLE t ADD u INTEGER"); },
       id(3), "3,y,5", false},
      {"the run after it", nothing, id(2), "2,x,5", true},
      {"another text, on a column of many rows with an index of its own", byValue, id(5),
       "2,x,5;3,y,5", false},
      {"the run after it", nothing, id(5), "2,x,5;3,y,5", true},
      {"a row put back where one was deleted: rows come in the filter's order",
       [&] { Exec("DELETE FROM t WHERE id = 2; INSERT INTO t VALUES (2, 'w', 5)"); }, id(5),
       "2,w,5;3,y,5", true},
      {"its index dropped", [&] { Exec("DROP INDEX t iv"); }, id(5), "2,w,5;3,y,5", false},
      {"without an index no run seeks", nothing, id(5), "2,w,5;3,y,5", false},
      {"the text set again, as it was", byValue, id(5), "2,w,5;3,y,5", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const int64_t before = ZelLeanSeeks();
    RunStep({s.what, s.change, s.bind, s.rows});
    EXPECT_EQ(ZelLeanSeeks() - before, s.lean ? 1 : 0);
  }
  // The row an UPDATE or DELETE by key changes is sought too.
  TZelQuery up, del;
  for (TZelQuery* q : {&up, &del}) q->SetDataBase(&Db);
  up.SQL().SetText("UPDATE t SET v = v + 1 WHERE id = :id");
  del.SQL().SetText("DELETE FROM t WHERE id = :id");
  const struct {
    TZelQuery* q;
    int32_t id;
    int32_t affected;
    bool lean;
  } writes[] = {{&up, 2, 1, false},  {&up, 2, 1, true},  {&up, 3, 1, true}, {&up, 7, 0, true},
                {&del, 3, 1, false}, {&del, 3, 0, true}, {&del, 2, 1, true}};
  for (const auto& w : writes) {
    SCOPED_TRACE(std::string(w.q == &up ? "update " : "delete ") + std::to_string(w.id));
    const int64_t before = ZelLeanSeeks();
    w.q->ParamByName("id")->SetAsInteger(w.id);
    w.q->ExecSQL();
    EXPECT_EQ(w.q->RowsAffected(), w.affected);
    EXPECT_EQ(ZelLeanSeeks() - before, w.lean ? 1 : 0);
  }
  Exec("INSERT INTO t (id, name, v) VALUES (5, 'z', 1)");
  EXPECT_EQ(Select("SELECT id, name, v FROM t ORDER BY id"), "5,z,1");
}

// The lean road also takes a SELECT whose condition is a range of an
// indexed integer or text field (BETWEEN, or two bounds in either order,
// a bound worked out from parameters once per run) or the equality of a
// text: each run reads the run of keys the filter would list, in the order
// the filter gives, and the same rows come out as from a new statement of
// the values written in. What the plan relies on (values the key holds, a
// case-sensitive index, the table's indexes and layout) sends the run the
// planning way when it changes.
// An UPDATE or DELETE by a text of a case-sensitive index reads the index's
// run of the value as a kept SELECT does, its rows as the filter lists them.
TEST_F(PreparedQuery, KeptWritesByATextReadItsIndexRun) {
  Exec("INSERT INTO t VALUES (4, 'b', 40); INSERT INTO t VALUES (5, 'B', 50)");
  TZelQuery up, del;
  for (TZelQuery* q : {&up, &del}) q->SetDataBase(&Db);
  up.SQL().SetText("UPDATE t SET v = v + 1 WHERE name = :p");
  del.SQL().SetText("DELETE FROM t WHERE name = :p");
  const auto nothing = [] {};
  struct Step {
    const char* what;
    std::function<void()> change;
    bool update;        // else a delete
    const char* value;  // nullptr: Null
    int32_t affected;
    bool lean;
  };
  const Step steps[] = {
      {"the first run plans", nothing, true, "b", 2, false},
      {"the next reads the index's run", nothing, true, "b", 2, true},
      {"capitals", nothing, true, "B", 1, true},
      {"no row", nothing, true, "q", 0, true},
      {"a null", nothing, true, nullptr, 0, false},
      {"a row renamed by another process",
       [&] { EXPECT_EQ(OtherProcessRuns("UPDATE t SET name = 'b' WHERE id = 1"), 0); }, true, "b",
       3, true},
      {"a delete plans", nothing, false, "c", 1, false},
      {"the next reads the run", nothing, false, "b", 3, true},
      {"its rows are gone", nothing, false, "b", 0, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    TZelQuery& q = s.update ? up : del;
    if (s.value == nullptr)
      q.ParamByName("p")->Clear();
    else
      q.ParamByName("p")->SetAsString(s.value);
    const int64_t before = ZelLeanSeeks();
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), s.affected);
    EXPECT_EQ(ZelLeanSeeks() - before, s.lean ? 1 : 0);
  }
  EXPECT_EQ(Select("SELECT id, name, v FROM t ORDER BY id"), "5,B,51");
}

TEST_F(PreparedQuery, AKeptRangeOrTextKeyReadsItsIndexRunWhileWhatItReliesOnStands) {
  Exec(
      "CREATE INDEX iv ON t (v); INSERT INTO t VALUES (4, 'abz', 5); INSERT INTO t VALUES (5, 'B', "
      "25); INSERT INTO t VALUES (6, 'ab', 15); INSERT INTO t (id, v) VALUES (7, 7);"
      "INSERT INTO t VALUES (8, 'Ab', 16)");
  struct Step {
    const char* what;
    std::function<void()> change;
    // The text, the parameters' values, and the rows expected (empty: as
    // a new statement of the values written in gives them).
    const char* text;
    std::vector<std::pair<const char*, plat::Variant>> values;
    const char* rows;
    bool lean;
  };
  const char* const byName = "SELECT id, name, v FROM t WHERE name BETWEEN :p AND :p || 'z'";
  const char* const byValue = "SELECT id, name FROM t WHERE v <= :hi AND v > :lo";
  const char* const byText = "SELECT id, v FROM t WHERE name = :p";
  const char* const byKey = "SELECT id FROM t WHERE id >= :lo AND id < :hi";
  const char* const withBlob = "SELECT id, name FROM b WHERE name BETWEEN :p AND :p || 'z'";
  const auto nothing = [] {};
  const auto p = [](const char* V) {
    return std::vector<std::pair<const char*, plat::Variant>>{{"p", plat::Variant(V)}};
  };
  const auto range = [](plat::Variant Lo, plat::Variant Hi) {
    return std::vector<std::pair<const char*, plat::Variant>>{{"lo", Lo}, {"hi", Hi}};
  };
  const Step steps[] = {
      {"the first open plans", nothing, byName, p("a"), "1,a,10;4,abz,5;6,ab,15;8,Ab,16", false},
      {"the next reads the name index's run", nothing, byName, p("a"),
       "1,a,10;4,abz,5;6,ab,15;8,Ab,16", true},
      {"other values", nothing, byName, p("b"), nullptr, true},
      {"capitals", nothing, byName, p("A"), nullptr, true},
      {"no row", nothing, byName, p("q"), "", true},
      {"a bound longer than the key", nothing, byName, p("abcdefghij"), "", false},
      {"a null", nothing, byName, {{"p", plat::Null()}}, "", false},
      {"a text again", nothing, byName, p("ab"), "4,abz,5;6,ab,15;8,Ab,16", true},
      {"rows changed by another process",
       [&] { EXPECT_EQ(OtherProcessRuns("UPDATE t SET name = 'abc' WHERE id = 2"), 0); }, byName,
       p("ab"), "2,abc,20;4,abz,5;6,ab,15;8,Ab,16", true},
      {"a row added inside the host's transaction, seen there",
       [&] {
         Db.StartTransaction();
         Exec("INSERT INTO t VALUES (9, 'aba', 1)");
       },
       byName, p("ab"), "2,abc,20;4,abz,5;6,ab,15;8,Ab,16;9,aba,1", true},
      {"and gone with its rollback", [&] { Db.Rollback(); }, byName, p("ab"),
       "2,abc,20;4,abz,5;6,ab,15;8,Ab,16", true},
      {"a row put back by another process in the place of another: rows come in address order",
       [&] {
         EXPECT_EQ(
             OtherProcessRuns("DELETE FROM t WHERE id = 2; INSERT INTO t VALUES (10, 'abd', 3)"),
             0);
       },
       byName, p("ab"), "10,abd,3;4,abz,5;6,ab,15;8,Ab,16", true},
      {"an index added by this connection", [&] { Exec("CREATE INDEX iname2 ON t (name, v)"); },
       byName, p("ab"), nullptr, false},
      {"the run after it", nothing, byName, p("a"), nullptr, true},
      {"the schema changed by another process", [&] { ExecInChild("ALTER TABLE t ADD u INTEGER"); },
       byName, p("a"), nullptr, false},
      {"the run after it", nothing, byName, p("c"), "3,c,30", true},
      {"an integer range of two strict and loose bounds", nothing, byValue, range(7, 20), nullptr,
       false},
      {"the run after it", nothing, byValue, range(5, 25), "1,a;5,B;6,ab;7,null;8,Ab", true},
      {"a fraction", nothing, byValue, range(6.5, 20), nullptr, false},
      {"a whole float", nothing, byValue, range(6.0, 20), nullptr, true},
      {"an integer again", nothing, byValue, range(0, 7), "10,abd;4,abz;7,null", true},
      {"the primary key's range", nothing, byKey, range(3, 6), "3;4;5", false},
      {"the run after it", nothing, byKey, range(6, 100), "10;6;7;8", true},
      {"a table with a blob, whose rows are not given from copies",
       [&] {
         Exec(
             "CREATE TABLE b (id INTEGER, name VARCHAR(10), notes BLOB, PRIMARY KEY (id));"
             "CREATE INDEX bname ON b (name); INSERT INTO b (id, name) VALUES (1, 'ab');"
             "INSERT INTO b (id, name) VALUES (2, 'x')");
       },
       withBlob, p("a"), "1,ab", false},
      {"nor is any run after it", nothing, withBlob, p("a"), "1,ab", false},
      {"a text's equality", nothing, byText, p("ab"), "6,15", false},
      {"the run after it", nothing, byText, p("B"), "5,25", true},
      {"a text no row has", nothing, byText, p("x"), "", true},
      {"its index dropped, and the other one on names is not whole",
       [&] { Exec("DROP INDEX t iname"); }, byText, p("a"), "1,10", false},
      {"without an index no run seeks", nothing, byText, p("ab"), "6,15", false},
      {"a case-insensitive index does not order as the comparison does",
       [&] {
         // An index the statements cannot make: the table's own, made on
         // the file held exclusively.
         Db.SetConnected(false);
         TZelDataBase other;
         other.SetDataBaseName(File());
         other.SetExclusive(true);
         other.SetConnected(true);
         TZelTable table;
         table.SetDataBase(&other);
         table.SetTableName("t");
         table.AddIndex("inocase", "name", {plat::ixCaseInsensitive});
         other.SetConnected(false);
         Db.SetConnected(true);
       },
       byText, p("ab"), "6,15", false},
      {"nor does any run after it", nothing, byText, p("Ab"), "8,16", false},
  };
  const char* text = "";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    if (std::string(text) != s.text) Q.SQL().SetText(text = s.text);
    std::string fresh = s.text;
    for (const auto& [name, value] : s.values) {
      if (value.IsNull())
        Q.ParamByName(name)->Clear();
      else
        Q.ParamByName(name)->SetValue(value);
    }
    const int64_t before = ZelLeanSeeks();
    bool kept = false;
    const std::string rows = Run(kept);
    EXPECT_EQ(ZelLeanSeeks() - before, s.lean ? 1 : 0);
    if (s.rows != nullptr) {
      EXPECT_EQ(rows, s.rows);
    }
    // A new statement of the values written in plans its own way.
    for (const auto& [name, value] : s.values) {
      const std::string literal = value.IsNull()          ? "NULL"
                                  : plat::VarIsStr(value) ? "'" + value.AsString() + "'"
                                                          : plat::VarToStr(value);
      for (size_t at; (at = fresh.find(std::string(":") + name)) != std::string::npos;)
        fresh.replace(at, std::string(name).size() + 1, literal);
    }
    if (fresh.find("NULL") == std::string::npos) {
      EXPECT_EQ(rows, Select(fresh)) << fresh;
    }
  }
}

}  // namespace
}  // namespace zel
