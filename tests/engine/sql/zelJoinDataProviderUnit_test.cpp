// Joins through the row sources: statements are parsed, analysed, planned
// into providers over real tables and read row by row, and what they give is
// compared with a brute-force join written here.
#include "engine/sql/zelJoinDataProviderUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/dataset/zelDatabase.h"
#include "engine/sql/zelParserEngine.h"
#include "engine/sql/zelQueryAnalyser.h"
#include "engine/sql/zelQueryPlanner.h"
#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonLog.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Lists.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

// One cell: Null, a number or a text.
struct Val {
  bool Null = true;
  bool IsText = false;
  double Num = 0;
  std::string Text;
};

Val N() {
  return Val{};
}
Val Num(double V) {
  return Val{false, false, V, ""};
}
Val Txt(std::string V) {
  return Val{false, true, 0, std::move(V)};
}

// Every table has <t>_id (its row number), k INTEGER, f FLOAT, sm SMALLINT
// and s VARCHAR(8).
const char* const kFields[] = {"k", "f", "sm", "s"};

struct Table {
  std::string Name;
  std::vector<std::map<std::string, Val>> Rows;
  std::string KIndex;  // "", "asc" or "desc"
  bool FIndex = false;
  bool SIndex = false;
  bool SIndexIgnoresCase = false;
};

// A parsed, analysed and planned statement, read row by row.
class Statement {
 public:
  // Where Adjust is given it gets the planned tree and the WHERE condition
  // instead of the condition being applied after the join.
  using TAdjust = std::function<void(TZelJoinDataProviderMgr&, TZelExprNode* Where)>;
  Statement(TZelDataBase& Db, const std::map<std::string, Table>& Tables, const std::string& Sql,
            TJoinForcedMode Mode, const TAdjust& Adjust = nullptr) {
    Engine_.PreParseSQL(Sql);
    EXPECT_TRUE(Engine_.ParseFromClause()) << Sql << ": " << Engine_.ErrorMsg();
    TTableList& list = *Engine_.TableList();
    for (int32_t i = 0; i < list.Count(); ++i) {
      TTableNameItem* item = list.Items(i);
      const std::string name = item->TableName();
      auto add = [&](const std::string& field, plat::TFieldType type, int32_t size) {
        TInternalFieldItem* f = item->TableFields()->Add();
        f->SetFieldName(field);
        f->SetDataType(type);
        if (size > 0) f->SetFieldSize(size);
        f->SetFieldNo(item->TableFields()->Count());
      };
      add(name + "_id", plat::ftInteger, 0);
      add("k", plat::ftInteger, 0);
      add("f", plat::ftFloat, 0);
      add("sm", plat::ftSmallint, 0);
      add("s", plat::ftString, 9);
      (void)Tables;
    }
    EXPECT_TRUE(Engine_.ParseSelectClause()) << Sql << ": " << Engine_.ErrorMsg();
    EXPECT_TRUE(Engine_.ProcessJoins()) << Sql;
    EXPECT_TRUE(Engine_.ParseWhereClause()) << Sql << ": " << Engine_.ErrorMsg();
    Analyser_.SetFromTrees(Engine_.FromParser().Trees());
    TZelExprNode* where = Engine_.WhereParser().Root();
    Analyser_.Prepare(&Joins_, &Selects_, where, &list);
    Mgr_.SetDatabase(&Db);
    Mgr_.SetForcedJoinMode(Mode);
    Plan_.SetTableList(&list);
    Plan_.SetJoins(&Joins_);
    Plan_.SetSelects(&Selects_);
    Plan_.SetProviderMgr(&Mgr_);
    Plan_.SetFromRoot(Engine_.FromParser().Root());
    Plan_.SetFromTrees(Engine_.FromParser().Trees());
    TZelQueryPlanner().CreatePlan(&Plan_);
    if (Adjust)
      Adjust(Mgr_, where);
    else if (!Analyser_.CheckAnalysisComplete())
      Mgr_.PrepareJoinExprEvaluator(where);
    EXPECT_TRUE(Mgr_.OpenProviders());
  }

  // Each row as the value of each named field (0 for Null), read through the
  // root's joined fields. With EveryRow the read is announced as one to the
  // end, as a result's fill does (the table walked once reads its rows at
  // once).
  std::vector<std::vector<int>> Rows(const std::vector<std::string>& Fields,
                                     bool EveryRow = false) {
    std::vector<std::vector<int>> rows;
    TZelBaseJoinDataProvider* root = Mgr_.RootProvider();
    if (EveryRow) root->ReadsEveryRow();
    for (bool found = Mgr_.FirstProviderRecord(); found; found = Mgr_.NextProviderRecord()) {
      std::vector<int> row;
      for (const std::string& name : Fields) {
        TInternalFieldItem* field = root->FindField(nullptr, name);
        EXPECT_NE(field, nullptr) << name;
        if (field == nullptr) return rows;
        const plat::Variant v = root->GetDataAsVariant(field->FieldNo());
        row.push_back(v.IsNull() ? 0 : v.AsInteger());
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> Plan() {
    plat::TStringList lines;
    Mgr_.DescribePlan(lines);
    std::vector<std::string> out;
    for (int32_t i = 0; i < lines.Count(); ++i) out.push_back(lines.Strings(i));
    return out;
  }

  TZelJoinDataProviderMgr& Mgr() { return Mgr_; }

 private:
  TZelParserEngine Engine_;
  TZelQueryAnalyser Analyser_;
  TZelJoins Joins_;
  TZelSelects Selects_;
  TZelPlan Plan_;
  TZelJoinDataProviderMgr Mgr_;
};

class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override { NewDatabase(); }

  // A file other connections and processes may share, in place of the one
  // SetUp made.
  void NewSharedDatabase() {
    NewDatabase();
    Db_->SetConnected(false);
    Db_->SetExclusive(false);
    Db_->SetConnected(true);
  }

  // Runs Text through a query of its own on Database.
  static void Exec(TZelDataBase& Database, const std::string& Text) {
    TZelQuery q;
    q.SetDataBase(&Database);
    q.SQL().SetText(Text);
    q.ExecSQL();
  }

  // Runs Text through another connection to the file.
  void ExecElsewhere(const std::string& Text) {
    TZelDataBase other;
    other.SetDirectory(Dir_.Path());
    other.SetDataBaseName(File_);
    other.SetLockRetryInterval(5);
    other.SetConnected(true);
    Exec(other, Text);
    other.SetConnected(false);
  }

  void TearDown() override { CloseDatabase(); }

  // A fresh database file; the one before is closed and checked.
  void NewDatabase() {
    CloseDatabase();
    File_ = "join" + std::to_string(++Files_) + ".zel";
    Db_ = std::make_unique<TZelDataBase>();
    Db_->SetDirectory(Dir_.Path());
    Db_->SetDataBaseName(File_);
    Db_->SetExclusive(true);
    Db_->CreateDatabase();
    Db_->SetConnected(true);
  }

  void CloseDatabase() {
    if (Db_ == nullptr) return;
    Db_->SetConnected(false);
    Db_.reset();
    EXPECT_TRUE(testsupport::DatabaseIsIntact(Dir_.File(File_)));
  }

  void Create(const Table& T) {
    TZelTable t;
    t.SetDataBase(Db_.get());
    t.SetTableName(T.Name);
    plat::TFieldDefs& f = t.FieldDefs();
    f.Clear();
    f.Add(T.Name + "_id", plat::ftInteger);
    f.Add("k", plat::ftInteger);
    f.Add("f", plat::ftFloat);
    f.Add("sm", plat::ftSmallint);
    f.Add("s", plat::ftString, 8);
    if (T.KIndex == "asc") t.IndexDefs().Add(T.Name + "_ik", "k", {});
    if (T.KIndex == "desc") t.IndexDefs().Add(T.Name + "_ik", "k", {plat::ixDescending});
    if (T.FIndex) t.IndexDefs().Add(T.Name + "_if", "f", {});
    if (T.SIndex)
      t.IndexDefs().Add(T.Name + "_is", "s",
                        T.SIndexIgnoresCase ? plat::TIndexOptions{plat::ixCaseInsensitive}
                                            : plat::TIndexOptions{});
    t.CreateTable();
    t.Open();
    for (size_t r = 0; r < T.Rows.size(); ++r) {
      t.Append();
      t.FieldByName(T.Name + "_id")->SetAsInteger(static_cast<int32_t>(r) + 1);
      for (const char* name : kFields) {
        const Val& v = T.Rows[r].at(name);
        if (v.Null) continue;
        if (v.IsText)
          t.FieldByName(name)->SetAsString(v.Text);
        else if (std::string(name) == "f")
          t.FieldByName(name)->SetAsFloat(v.Num);
        else
          t.FieldByName(name)->SetAsInteger(static_cast<int32_t>(v.Num));
      }
      t.Post();
    }
    t.Close();
  }

  // The statement gives Want (sorted) in every forced mode.
  ::testing::AssertionResult InEveryMode(const std::map<std::string, Table>& Tables,
                                         const std::string& Sql,
                                         const std::vector<std::vector<int>>& Want,
                                         const std::vector<std::string>& Fields,
                                         const Statement::TAdjust& Adjust = nullptr);

  testsupport::TempDir Dir_;
  std::unique_ptr<TZelDataBase> Db_;
  std::string File_;
  int Files_ = 0;
};

// ---------------------------------------------------------------------------
// The reference: conditions as a small tree, rendered as SQL and evaluated
// here with three-valued logic.

struct Cond {
  enum Kind { Cmp, And, Or, IsNull } K = Cmp;
  std::string LT, LF, Op, RT, RF;  // RT empty: the right side is Const
  Val Const;
  std::shared_ptr<Cond> A, B;

  std::string Sql() const {
    switch (K) {
      case And:
        return "(" + A->Sql() + " AND " + B->Sql() + ")";
      case Or:
        return "(" + A->Sql() + " OR " + B->Sql() + ")";
      case IsNull:
        return LT + "." + LF + " IS NULL";
      default:
        break;
    }
    std::string right;
    if (!RT.empty()) {
      right = RT + "." + RF;
    } else if (Const.IsText) {
      for (char c : Const.Text) right += c == '\'' ? std::string("''") : std::string(1, c);
      right = "'" + right + "'";
    } else {
      right = std::to_string(static_cast<int>(Const.Num));
    }
    return LT + "." + LF + " " + Op + " " + right;
  }
};
using CondP = std::shared_ptr<Cond>;

// Which row of each table a joined row holds; -1 for Null.
using Assign = std::map<std::string, int>;

enum class Tri { False, True, Unknown };

struct Reference {
  const std::map<std::string, Table>& Tables;

  Val Cell(const Assign& A, const std::string& T, const std::string& F) const {
    const int r = A.at(T);
    if (r < 0) return N();
    return Tables.at(T).Rows[static_cast<size_t>(r)].at(F);
  }

  Tri Eval(const Cond& C, const Assign& A) const {
    if (C.K == Cond::And || C.K == Cond::Or) {
      const Tri a = Eval(*C.A, A), b = Eval(*C.B, A);
      if (C.K == Cond::And) {
        if (a == Tri::False || b == Tri::False) return Tri::False;
        return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
      }
      if (a == Tri::True || b == Tri::True) return Tri::True;
      return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
    }
    const Val l = Cell(A, C.LT, C.LF);
    if (C.K == Cond::IsNull) return l.Null ? Tri::True : Tri::False;
    const Val r = C.RT.empty() ? C.Const : Cell(A, C.RT, C.RF);
    if (l.Null || r.Null) return Tri::Unknown;
    int cmp = 0;
    if (l.IsText)
      cmp = l.Text < r.Text ? -1 : l.Text > r.Text ? 1 : 0;
    else
      cmp = l.Num < r.Num ? -1 : l.Num > r.Num ? 1 : 0;
    bool out = false;
    if (C.Op == "=")
      out = cmp == 0;
    else if (C.Op == "<")
      out = cmp < 0;
    else if (C.Op == ">")
      out = cmp > 0;
    else if (C.Op == "<>")
      out = cmp != 0;
    return out ? Tri::True : Tri::False;
  }

  std::vector<Assign> Scan(const std::string& T) const {
    std::vector<Assign> out;
    for (size_t r = 0; r < Tables.at(T).Rows.size(); ++r) out.push_back({{T, static_cast<int>(r)}});
    return out;
  }

  static Assign Merge(const Assign& A, const Assign& B) {
    Assign m = A;
    m.insert(B.begin(), B.end());
    return m;
  }
  static Assign Nulls(const Assign& Shape) {
    Assign m = Shape;
    for (auto& [t, r] : m) r = -1;
    return m;
  }

  // Kind: "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "UNION".
  std::vector<Assign> Join(const std::vector<Assign>& L, const std::vector<Assign>& R,
                           const std::string& Kind, const Cond* On, const Assign& LShape,
                           const Assign& RShape) const {
    std::vector<Assign> out;
    if (Kind == "UNION") {
      for (const Assign& l : L) out.push_back(Merge(l, Nulls(RShape)));
      for (const Assign& r : R) out.push_back(Merge(Nulls(LShape), r));
      return out;
    }
    std::vector<bool> rMatched(R.size(), false);
    for (const Assign& l : L) {
      bool matched = false;
      for (size_t j = 0; j < R.size(); ++j) {
        const Assign m = Merge(l, R[j]);
        if (On == nullptr || Eval(*On, m) == Tri::True) {
          out.push_back(m);
          matched = true;
          rMatched[j] = true;
        }
      }
      if (!matched && (Kind == "LEFT" || Kind == "FULL")) out.push_back(Merge(l, Nulls(RShape)));
    }
    if (Kind == "RIGHT" || Kind == "FULL")
      for (size_t j = 0; j < R.size(); ++j)
        if (!rMatched[j]) out.push_back(Merge(Nulls(LShape), R[j]));
    return out;
  }
};

std::vector<std::vector<int>> Ids(const std::vector<Assign>& Rows,
                                  const std::vector<std::string>& Names) {
  std::vector<std::vector<int>> out;
  for (const Assign& a : Rows) {
    std::vector<int> row;
    for (const std::string& n : Names) row.push_back(a.at(n) + 1);  // Null gives 0
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Text(const std::vector<std::vector<int>>& Rows) {
  std::string out;
  for (const auto& r : Rows) {
    out += "(";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + std::to_string(r[i]);
    out += ")";
  }
  return out;
}

// ---------------------------------------------------------------------------

// Up to MaxRows rows (0 to 30).
Table RandomTable(std::mt19937& Rng, const std::string& Name, int MaxRows) {
  auto pick = [&](int n) { return static_cast<int>(Rng() % static_cast<unsigned>(n)); };
  Table t;
  t.Name = Name;
  const int sizes[] = {0, 1, 3, 6, 12, 30};
  const int rows = std::min(sizes[pick(6)], MaxRows);
  const std::vector<Val> ks = {N(), Num(-2), Num(0), Num(1), Num(2), Num(3), Num(4)};
  const std::vector<Val> fs = {N(), Num(-2), Num(1), Num(2), Num(2.5), Num(3)};
  const std::vector<Val> sms = {N(), Num(-2), Num(-1), Num(1), Num(2)};
  const std::vector<Val> ss = {N(), Txt("x"), Txt("X"), Txt("o'k"), Txt("ab")};
  for (int r = 0; r < rows; ++r)
    t.Rows.push_back({{"k", ks[static_cast<size_t>(pick(7))]},
                      {"f", fs[static_cast<size_t>(pick(6))]},
                      {"sm", sms[static_cast<size_t>(pick(5))]},
                      {"s", ss[static_cast<size_t>(pick(5))]}});
  const char* kIndex[] = {"", "asc", "desc"};
  t.KIndex = kIndex[pick(3)];
  t.FIndex = pick(2) == 1;
  t.SIndex = pick(2) == 1;
  return t;
}

// LT.LF Op RT.RF, or LT.LF Op Const where RT is empty.
CondP CompareCond(std::string LT, std::string LF, std::string Op, std::string RT, std::string RF,
                  Val Const = N()) {
  auto c = std::make_shared<Cond>();
  c->LT = std::move(LT);
  c->LF = std::move(LF);
  c->Op = std::move(Op);
  c->RT = std::move(RT);
  c->RF = std::move(RF);
  c->Const = std::move(Const);
  return c;
}

CondP BothCond(Cond::Kind K, CondP A, CondP B) {
  auto c = std::make_shared<Cond>();
  c->K = K;
  c->A = std::move(A);
  c->B = std::move(B);
  return c;
}

// A join condition between tables X and Y.
CondP RandomOn(std::mt19937& Rng, const std::string& X, const std::string& Y) {
  const auto cmp = [](std::string lt, std::string lf, std::string op, std::string rt,
                      std::string rf) { return CompareCond(lt, lf, op, rt, rf); };
  const auto both = BothCond;
  switch (Rng() % 8) {
    case 0:
      return cmp(X, "k", "=", Y, "k");
    case 1:
      return cmp(X, "k", "=", Y, "f");
    case 2:
      return cmp(X, "sm", "=", Y, "k");
    case 3:
      return cmp(X, "s", "=", Y, "s");
    case 4:
      return both(Cond::And, cmp(X, "k", "=", Y, "k"), cmp(X, "s", "=", Y, "s"));
    case 5:
      return both(Cond::Or, cmp(X, "k", "=", Y, "k"), cmp(X, "f", "=", Y, "f"));
    case 6: {
      auto c = cmp(Y, "k", ">", "", "");
      c->Const = Num(1);
      return both(Cond::And, cmp(X, "k", "=", Y, "k"), c);
    }
    default:
      return cmp(X, "k", "<", Y, "k");
  }
}

CondP RandomSelection(std::mt19937& Rng, const std::string& T) {
  auto c = std::make_shared<Cond>();
  c->LT = T;
  switch (Rng() % 3) {
    case 0:
      c->LF = "k";
      c->Op = ">";
      c->Const = Num(0);
      break;
    case 1:
      c->LF = "s";
      c->Op = "=";
      c->Const = Txt("o'k");
      break;
    default:
      c->K = Cond::IsNull;
      c->LF = "f";
      break;
  }
  return c;
}

const TJoinForcedMode kModes[] = {jfmAuto,         jfmNestedLoop, jfmHash,
                                  jfmIndexedRange, jfmSwapped,    jfmIndexLookup};

::testing::AssertionResult JoinTest::InEveryMode(const std::map<std::string, Table>& Tables,
                                                 const std::string& Sql,
                                                 const std::vector<std::vector<int>>& Want,
                                                 const std::vector<std::string>& Fields,
                                                 const Statement::TAdjust& Adjust) {
  for (TJoinForcedMode mode : kModes) {
    Statement st(*Db_, Tables, Sql, mode, Adjust);
    auto got = st.Rows(Fields);
    // A read announced to the end gives the same rows in the same order.
    Statement whole(*Db_, Tables, Sql, mode, Adjust);
    if (const auto rows = whole.Rows(Fields, true); rows != got)
      return ::testing::AssertionFailure()
             << Sql << " in mode " << static_cast<int>(mode) << " read to the end: got "
             << Text(rows) << " want " << Text(got) << " as stepped";
    std::sort(got.begin(), got.end());
    if (got != Want)
      return ::testing::AssertionFailure() << Sql << " in mode " << static_cast<int>(mode)
                                           << ": got " << Text(got) << " want " << Text(Want);
  }
  return ::testing::AssertionSuccess();
}

TEST_F(JoinTest, EveryKindAndModeGivesTheReferenceRows) {
  // Another seed through ZEL_JOIN_SEED.
  const char* given = std::getenv("ZEL_JOIN_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::stoul(given)) : 20261210u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const char* kinds[] = {"INNER", "LEFT", "RIGHT", "FULL", "CROSS", "UNION"};
  for (int round = 0; round < 6; ++round) {
    if (round > 0) NewDatabase();
    std::map<std::string, Table> tables;
    // The third and fourth tables stay small: the four-table statement may
    // filter their whole cross product after the join.
    for (const char* name : {"a", "b", "c", "d"}) {
      tables[name] = RandomTable(rng, name, name[0] < 'c' ? 30 : 6);
      Create(tables[name]);
    }
    Reference ref{tables};
    const Assign sa{{"a", 0}}, sb{{"b", 0}}, sc{{"c", 0}}, sab{{"a", 0}, {"b", 0}},
        sbc{{"b", 0}, {"c", 0}};
    struct Case {
      std::string Sql;
      std::vector<Assign> Want;
      std::vector<std::string> Names;
    };
    std::vector<Case> cases;
    // Each kind of join of two tables.
    for (const char* kind : kinds) {
      const std::string k = kind;
      CondP on = (k == "CROSS" || k == "UNION") ? nullptr : RandomOn(rng, "a", "b");
      const std::string sql = "SELECT * FROM a " + k + " JOIN b" + (on ? " ON " + on->Sql() : "");
      cases.push_back(
          {sql, ref.Join(ref.Scan("a"), ref.Scan("b"), k, on.get(), sa, sb), {"a", "b"}});
    }
    // a JOIN b ON .. LEFT JOIN c ON .., d WHERE ..
    {
      CondP on1 = RandomOn(rng, "a", "b");
      CondP on2 = RandomOn(rng, rng() % 2 ? "a" : "b", "c");
      CondP w = std::make_shared<Cond>();
      w->K = Cond::And;
      w->A = RandomOn(rng, "d", rng() % 2 ? "a" : "c");
      w->B = RandomSelection(rng, std::string(1, static_cast<char>('a' + rng() % 4)));
      std::vector<Assign> rows =
          ref.Join(ref.Join(ref.Scan("a"), ref.Scan("b"), "INNER", on1.get(), sa, sb),
                   ref.Scan("c"), "LEFT", on2.get(), sab, sc);
      std::vector<Assign> all;
      for (const Assign& x : rows)
        for (const Assign& y : ref.Scan("d"))
          if (ref.Eval(*w, Reference::Merge(x, y)) == Tri::True)
            all.push_back(Reference::Merge(x, y));
      cases.push_back({"SELECT * FROM a JOIN b ON " + on1->Sql() + " LEFT JOIN c ON " + on2->Sql() +
                           ", d WHERE " + w->Sql(),
                       all,
                       {"a", "b", "c", "d"}});
    }
    // A join whose inner side is a join.
    {
      const std::string k = kinds[rng() % 4];
      CondP inner = RandomOn(rng, "b", "c");
      CondP on = RandomOn(rng, "a", "b");
      cases.push_back(
          {"SELECT * FROM a " + k + " JOIN (b JOIN c ON " + inner->Sql() + ") ON " + on->Sql(),
           ref.Join(ref.Scan("a"),
                    ref.Join(ref.Scan("b"), ref.Scan("c"), "INNER", inner.get(), sb, sc), k,
                    on.get(), sa, sbc),
           {"a", "b", "c"}});
    }
    // Joins and selections from WHERE.
    {
      CondP on = RandomOn(rng, "a", "b");
      CondP sel = RandomSelection(rng, "a");
      std::vector<Assign> want;
      for (const Assign& x : ref.Join(ref.Scan("a"), ref.Scan("b"), "INNER", on.get(), sa, sb))
        if (ref.Eval(*sel, x) == Tri::True) want.push_back(x);
      cases.push_back(
          {"SELECT * FROM a, b WHERE " + on->Sql() + " AND " + sel->Sql(), want, {"a", "b"}});
    }
    for (const Case& c : cases) {
      std::vector<std::string> fields;
      for (const std::string& n : c.Names) fields.push_back(n + "_id");
      ASSERT_TRUE(InEveryMode(tables, c.Sql, Ids(c.Want, c.Names), fields))
          << "round " << round << " sizes " << tables["a"].Rows.size() << "/"
          << tables["b"].Rows.size() << "/" << tables["c"].Rows.size() << "/"
          << tables["d"].Rows.size();
    }
  }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

Table Fixed(const std::string& Name, int Rows, const std::string& KIndex) {
  Table t;
  t.Name = Name;
  t.KIndex = KIndex;
  for (int r = 0; r < Rows; ++r)
    t.Rows.push_back(
        {{"k", Num(r % 4)}, {"f", Num(r)}, {"sm", Num(-r)}, {"s", Txt(r % 2 ? "x" : "o'k")}});
  return t;
}

TEST_F(JoinTest, SelfJoinsResolveByCorrelationName) {
  Table a = Fixed("a", 6, "asc");
  Create(a);
  Table e1 = a, e2 = a;
  e1.Name = "e1";
  e2.Name = "e2";
  const std::map<std::string, Table> tables = {{"a", a}};
  const std::map<std::string, Table> byAlias = {{"e1", e1}, {"e2", e2}};
  Reference ref{byAlias};
  const Assign s1{{"e1", 0}}, s2{{"e2", 0}};
  auto eq = std::make_shared<Cond>();
  eq->LT = "e1";
  eq->LF = "f";
  eq->Op = "=";
  eq->RT = "e2";
  eq->RF = "k";
  auto x = std::make_shared<Cond>();
  x->LT = "e2";
  x->LF = "s";
  x->Op = "=";
  x->Const = Txt("x");
  const auto inner = ref.Join(ref.Scan("e1"), ref.Scan("e2"), "INNER", eq.get(), s1, s2);
  std::vector<Assign> leftWhere;
  for (const Assign& r : ref.Join(ref.Scan("e1"), ref.Scan("e2"), "LEFT", eq.get(), s1, s2))
    if (ref.Eval(*x, r) == Tri::True) leftWhere.push_back(r);
  struct Case {
    std::string Sql;
    std::vector<Assign> Want;
  };
  const Case cases[] = {
      {"SELECT * FROM a e1 JOIN a e2 ON e1.f = e2.k", inner},
      {"SELECT * FROM a e1, a e2 WHERE e1.f = e2.k", inner},
      {"SELECT * FROM a e1 LEFT JOIN a e2 ON e1.f = e2.k WHERE e2.s = 'x'", leftWhere},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(InEveryMode(tables, c.Sql, Ids(c.Want, {"e1", "e2"}), {"a_id", "a_id.a"}));
  // The null-extended rows of the left join are gone, not filtered early.
  EXPECT_LT(leftWhere.size(),
            ref.Join(ref.Scan("e1"), ref.Scan("e2"), "LEFT", eq.get(), s1, s2).size());
}

TEST_F(JoinTest, AnOuterJoinsInnerSideWithItsOwnSelectionStillExtendsUnmatchedRows) {
  const std::map<std::string, Table> tables = {{"a", Fixed("a", 6, "asc")},
                                               {"b", Fixed("b", 8, "asc")}};
  for (const auto& [name, t] : tables) Create(t);
  // b's rows with s = 'x' have odd numbers, so k is 1 or 3 there: outer rows
  // whose key matches only rows of b the selection drops stay, null-extended.
  Reference ref{tables};
  std::map<std::string, Table> onlyX = tables;
  auto& rows = onlyX["b"].Rows;
  std::vector<Assign> want;
  for (const Assign& l : ref.Scan("a")) {
    bool matched = false;
    for (const Assign& r : ref.Scan("b")) {
      const auto& row = rows[static_cast<size_t>(r.at("b"))];
      if (row.at("s").Text == "x" &&
          row.at("k").Num == tables.at("a").Rows[static_cast<size_t>(l.at("a"))].at("k").Num) {
        want.push_back(Reference::Merge(l, r));
        matched = true;
      }
    }
    if (!matched) want.push_back(Reference::Merge(l, {{"b", -1}}));
  }
  for (const char* kind : {"LEFT", "FULL"}) {
    std::vector<Assign> expected = want;
    if (std::string(kind) == "FULL")
      for (const Assign& r : ref.Scan("b")) {
        const auto& row = rows[static_cast<size_t>(r.at("b"))];
        bool used = false;
        for (const Assign& w : want) used = used || w.at("b") == r.at("b");
        if (row.at("s").Text == "x" && !used) expected.push_back(Reference::Merge({{"a", -1}}, r));
      }
    const std::string sql =
        std::string("SELECT * FROM a ") + kind + " JOIN b ON a.k = b.k WHERE b.s = 'x'";
    EXPECT_TRUE(InEveryMode(tables, sql, Ids(expected, {"a", "b"}), {"a_id", "b_id"},
                            [](TZelJoinDataProviderMgr& Mgr, TZelExprNode* Where) {
                              Mgr.RootProvider()->FindJoinProvider("b")->SetJoinSelectExprRoot(
                                  Where);
                            }));
  }
}

TEST_F(JoinTest, AnEmptyTableOnEitherSideOfEveryKind) {
  const std::map<std::string, Table> tables = {
      {"a", Fixed("a", 3, "asc")}, {"e", Fixed("e", 0, "asc")}, {"z", Fixed("z", 0, "")}};
  for (const auto& [name, t] : tables) Create(t);
  Reference ref{tables};
  for (const char* kind : {"INNER", "LEFT", "RIGHT", "FULL", "CROSS", "UNION"}) {
    for (const auto& [l, r] : {std::pair{"a", "e"}, std::pair{"e", "a"}, std::pair{"e", "z"}}) {
      auto on = std::make_shared<Cond>();
      on->LT = l;
      on->LF = "k";
      on->Op = "=";
      on->RT = r;
      on->RF = "k";
      const std::string k = kind;
      const bool noOn = k == "CROSS" || k == "UNION";
      const std::string sql = std::string("SELECT * FROM ") + l + " " + k + " JOIN " + r +
                              (noOn ? "" : " ON " + on->Sql());
      const auto want =
          ref.Join(ref.Scan(l), ref.Scan(r), k, noOn ? nullptr : on.get(), {{l, 0}}, {{r, 0}});
      EXPECT_TRUE(InEveryMode(tables, sql, Ids(want, {l, r}),
                              {std::string(l) + "_id", std::string(r) + "_id"}));
    }
  }
}

TEST_F(JoinTest, PlansShowPushedSelectionsJoinOrderAndMode) {
  std::map<std::string, Table> tables = {{"a", Fixed("a", 3, "asc")},
                                         {"b", Fixed("b", 8, "asc")},
                                         {"c", Fixed("c", 5, "")},
                                         {"d", Fixed("d", 2, "desc")}};
  for (const auto& [name, t] : tables) Create(t);
  struct Case {
    const char* Sql;
    std::vector<std::string> Plan;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b WHERE a.k = b.k AND a.f = 1",
       {"Inner join a.b on (a.k = b.k) [hash, inner range]", "  table a where (a.f = 1)",
        "  table b"}},
      {"SELECT * FROM c, b WHERE c.k = b.k",
       {"Inner join c.b on (c.k = b.k) [hash]", "  table c", "  table b"}},
      {"SELECT * FROM b, c WHERE b.k = c.k",
       {"Inner join b.c on (b.k = c.k) [hash, swapped]", "  table b", "  table c"}},
      {"SELECT * FROM a, b WHERE a.k = 1 OR b.k = 2",
       {"Cross join a.b [nested loop]", "  table a", "  table b",
        "after the join: ((a.k = 1) OR (b.k = 2))"}},
      {"SELECT * FROM a, b, c WHERE b.k = c.k",
       {"Cross join b.c.a [nested loop]", "  Inner join b.c on (b.k = c.k) [hash, swapped]",
        "    table b", "    table c", "  table a"}},
      {"SELECT * FROM a LEFT JOIN c ON a.k = c.k WHERE c.s = 'x' AND a.k > 0",
       {"Left outer join a.c on (a.k = c.k) [hash]", "  table a", "  table c",
        "after the join: ((c.s = 'x') AND (a.k > 0))"}},
      {"SELECT * FROM a JOIN b ON a.k = b.k AND a.f = b.f, d WHERE d.k = a.k AND d.s = 'x'",
       {"Inner join a.b.d on (d.k = a.k) [hash]",
        "  Inner join a.b on ((a.k = b.k) AND (a.f = b.f)) [hash]", "    table a", "    table b",
        "  table d where (d.s = 'x')"}},
  };
  for (const Case& c : cases) {
    Statement st(*Db_, tables, c.Sql, jfmAuto);
    EXPECT_EQ(st.Plan(), std::vector<std::string>(std::begin(c.Plan), std::end(c.Plan))) << c.Sql;
  }

  // The join's plan lines in the engine's log: both ranges on where both
  // join fields lead an index.
  plat::TStringList& log = *GDBLogger()->LogList();
  log.Clear();
  Statement st(*Db_, tables, "SELECT * FROM a JOIN b ON a.k = b.k", jfmAuto);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < log.Count(); ++i) lines.push_back(log.Strings(i));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Outer : a", "Inner : b", "Indexed : True",
                                      "Outer range on : True", "Outer Expr exists : False",
                                      "Outer Expr opt level : None", "Inner range on : True",
                                      "Inner Expr exists : False", "Inner Expr opt level : None"}));
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST_F(JoinTest, TheBridgeGivesRawValuesRangesAndJoinFilterTexts) {
  {
    TZelTable t;
    t.SetDataBase(Db_.get());
    t.SetTableName("t");
    t.FieldDefs().Add("A", plat::ftInteger);
    t.FieldDefs().Add("B", plat::ftInteger);
    t.FieldDefs().Add("S", plat::ftString, 8);
    t.FieldDefs().Add("M", plat::ftMemo);
    t.IndexDefs().Add("ixA", "A", {});
    t.CreateTable();
    t.Open();
    const struct {
      int A;
      const char* S;
      const char* M;
    } rows[] = {{1, "o'k", "hello"}, {5, "x", nullptr}, {3, "y", ""}};
    for (const auto& r : rows) {
      t.Append();
      t.FieldByName("A")->SetAsInteger(r.A);
      t.FieldByName("S")->SetAsString(r.S);
      if (r.M != nullptr) t.FieldByName("M")->SetAsString(r.M);
      t.Post();
    }
    t.Close();
  }
  TZelDatasetBridge bridge;
  bridge.SetDataBase(Db_.get());
  bridge.SetTableName("t");
  EXPECT_EQ(bridge.GetRecAddr(), 0u);
  bridge.OpenBridge();
  EXPECT_EQ(bridge.GetTotalBridgeRecordCount(), 3);

  // Raw values: fields in the record buffer, a memo through the stream.
  ASSERT_TRUE(bridge.FirstBridgeRecord());
  TDataHolder a, b, s, m;
  bridge.GetRawFieldData(1, a);
  bridge.GetRawFieldData(2, b);
  bridge.GetRawFieldData(3, s);
  bridge.GetRawFieldData(4, m);
  EXPECT_FALSE(a.IsNull());
  EXPECT_TRUE(b.IsNull());
  EXPECT_TRUE(m.UsesStream());
  EXPECT_EQ(m.Length(), 5);
  // Join values become the cursor's filter.
  const auto keys = [&bridge] {
    std::vector<int> got;
    plat::Variant v;
    for (bool f = bridge.FirstBridgeRecord(); f; f = bridge.NextBridgeRecord()) {
      bridge.GetFieldDataAsVariant(1, v);
      got.push_back(v.AsInteger());
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  plat::TStringList fields;
  fields.Add("A");
  fields.Add("B");
  bridge.SetJoinValues(zeoEQ, fields, {&a, &b});
  EXPECT_EQ(bridge.Filter(), "[A] = 1 AND [B] IS NULL");
  EXPECT_TRUE(bridge.Filtered());
  EXPECT_EQ(keys(), std::vector<int>{1});
  plat::TStringList one;
  one.Add("S");
  bridge.SetJoinValues(zeoGE, one, {&s});
  EXPECT_EQ(bridge.Filter(), "[S] >= 'o''k'");
  EXPECT_EQ(keys(), (std::vector<int>{1, 3, 5}));
  bridge.SetJoinValues(zeoEQ, plat::TStringList(), {});
  EXPECT_FALSE(bridge.Filtered());
  ASSERT_TRUE(bridge.FirstBridgeRecord());
  const uint32_t first = bridge.GetRecAddr();
  const uint32_t stamp = bridge.GetRecModFlag();
  ASSERT_TRUE(bridge.NextBridgeRecord());
  bridge.GetRawFieldData(4, m);
  EXPECT_TRUE(m.UsesStream());
  EXPECT_EQ(m.Length(), 0);

  // Back by address, checked against the stamp.
  bridge.MoveToRecAddrAndValidate(first, stamp);
  plat::Variant v;
  bridge.GetFieldDataAsVariant(3, v);
  EXPECT_EQ(v.AsString(), "o'k");
  try {
    bridge.MoveToRecAddrAndValidate(first, stamp + 1);
    ADD_FAILURE() << "a changed stamp was taken";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2204);
  }

  // Ranges over the first key field, an inverted one empty.
  struct Range {
    int Low, High;
    std::vector<int> Want;
  };
  const Range ranges[] = {{1, 3, {1, 3}}, {2, 9, {3, 5}}, {4, 2, {}}};
  for (const Range& r : ranges) {
    bridge.SetBridgeIndexRange("ixA", plat::Variant(r.Low), plat::Variant(r.High));
    std::vector<int> got;
    for (bool f = bridge.FirstBridgeRecord(); f; f = bridge.NextBridgeRecord()) {
      bridge.GetFieldDataAsVariant(1, v);
      got.push_back(v.AsInteger());
    }
    EXPECT_EQ(got, r.Want) << r.Low << ".." << r.High;
  }
  bridge.CloseBridge();
  EXPECT_EQ(bridge.GetRecAddr(), 0u);
}

TEST_F(JoinTest, ABridgeRangeHoldsExactlyTheKeysBetweenItsBounds) {
  // Integer and smallint keys with duplicates, negatives and Nulls.
  const std::vector<std::optional<int>> values = {5,     -3, std::nullopt, 0,  5,  7, -32768,
                                                  32767, 2,  std::nullopt, -1, 100};
  {
    TZelTable t;
    t.SetDataBase(Db_.get());
    t.SetTableName("r");
    t.FieldDefs().Add("I", plat::ftInteger);
    t.FieldDefs().Add("SM", plat::ftSmallint);
    t.FieldDefs().Add("ODD", plat::ftBoolean);
    t.IndexDefs().Add("ixI", "I", {});
    t.IndexDefs().Add("ixSM", "SM", {});
    t.CreateTable();
    t.Open();
    for (const auto& v : values) {
      t.Append();
      if (v) {
        t.FieldByName("I")->SetAsInteger(*v);
        t.FieldByName("SM")->SetAsInteger(*v);
        t.FieldByName("ODD")->SetAsBoolean(*v % 2 != 0);
      }
      t.Post();
    }
    t.Close();
  }
  TZelDatasetBridge bridge;
  bridge.SetDataBase(Db_.get());
  bridge.SetTableName("r");
  bridge.OpenBridge();
  struct Case {
    const char* Index;
    double Low, High;
    bool OddOnly;  // with a filter on the table as well
  };
  const Case cases[] = {
      {"ixI", -3, 5, false},         {"ixI", 5, 5, false},        {"ixI", 6, 99, false},
      {"ixI", 1.5, 6.5, false},      {"ixI", -2.5, -0.5, false},  {"ixI", 7, 5, false},
      {"ixI", -1e12, 1e12, false},   {"ixSM", -1e6, 1e6, false},  {"ixSM", -32768, -3, false},
      {"ixSM", 32767, 40000, false}, {"ixSM", 0.25, 0.75, false}, {"ixI", -5, 10, true},
      {"ixSM", -40000, 7, true},
  };
  for (const Case& c : cases) {
    std::vector<int> want;
    for (const auto& v : values)
      if (v && *v >= c.Low && *v <= c.High && (!c.OddOnly || *v % 2 != 0)) want.push_back(*v);
    std::sort(want.begin(), want.end());
    bridge.SetBridgeIndexRange(c.Index, plat::Variant(c.Low), plat::Variant(c.High));
    if (c.OddOnly) {
      plat::TStringList field;
      field.Add("ODD");
      const uint8_t yes = 1;
      TDataHolder h;
      h.SetIsNull(false);
      h.SetLength(1);
      h.SetData(&yes);
      bridge.SetJoinValues(zeoEQ, field, {&h});
    }
    std::vector<int> got;
    plat::Variant v;
    for (bool f = bridge.FirstBridgeRecord(); f; f = bridge.NextBridgeRecord()) {
      bridge.GetFieldDataAsVariant(1, v);
      got.push_back(v.AsInteger());
    }
    // In the index's order, which is ascending.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.Index << " " << c.Low;
    EXPECT_EQ(got, want) << c.Index << " " << c.Low << ".." << c.High;
    bridge.SetJoinValues(zeoEQ, plat::TStringList(), {});
    bridge.CancelBridgeRange();
  }
  bridge.CloseBridge();
}

TEST_F(JoinTest, ATablesSelectionIsAnsweredFromItsIndexes) {
  const std::map<std::string, Table> tables = {
      {"a", Fixed("a", 3, "asc")}, {"b", Fixed("b", 8, "asc")}, {"c", Fixed("c", 5, "")}};
  for (const auto& [name, t] : tables) Create(t);
  struct Case {
    const char* Sql;
    const char* Table;
    TZelFilterOptimisationLevel Level;
    std::vector<std::vector<int>> Rows;  // a_id and the other table's id
    const char* Other;
  };
  const Case cases[] = {
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE b.k = 2 AND a.f = 2",
       "b",
       olFull,
       {{3, 3}, {3, 7}},
       "b_id"},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE b.k = 2 AND a.f = 2",
       "a",
       olNone,
       {{3, 3}, {3, 7}},
       "b_id"},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE a.k IN (0, 2)",
       "a",
       olFull,
       {{1, 1}, {1, 5}, {3, 3}, {3, 7}},
       "b_id"},
      {"SELECT * FROM a JOIN c ON a.k = c.k WHERE c.k = 1", "c", olNone, {{2, 2}}, "c_id"},
  };
  for (const Case& c : cases) {
    for (TJoinForcedMode mode : {jfmAuto, jfmNestedLoop, jfmHash}) {
      Statement st(*Db_, tables, c.Sql, mode);
      auto* join = dynamic_cast<TZelStdJoinDataProvider*>(st.Mgr().RootProvider());
      ASSERT_NE(join, nullptr) << c.Sql;
      const TJoinPlan& plan = join->JoinEvaluator().Plan();
      const bool inner = plan.InnerProviderName == c.Table;
      ASSERT_TRUE(inner || plan.OuterProviderName == c.Table) << c.Sql;
      EXPECT_EQ(inner ? plan.InnerExprOptLevel : plan.OuterExprOptLevel, c.Level)
          << c.Sql << " " << c.Table;
      std::vector<std::vector<int>> rows = st.Rows({"a_id", c.Other});
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.Rows) << c.Sql << " mode " << mode;
    }
  }
}

// 300 rows, k from 0 to 49 (each about six times) with every seventh k
// Null, f the row number, an ascending index on k.
Table BigTable(const std::string& Name) {
  Table t;
  t.Name = Name;
  t.KIndex = "asc";
  for (int r = 0; r < 300; ++r)
    t.Rows.push_back({{"k", r % 7 == 0 ? N() : Num(r % 50)},
                      {"f", Num(r)},
                      {"sm", Num(r % 3)},
                      {"s", Txt(r % 2 ? "x" : "y")}});
  return t;
}

// Six rows with f = 1: keys twice, Null, and one BigTable lacks.
Table SmallTable() {
  Table t;
  t.Name = "small";
  for (const Val& k : {Num(1), Num(1), N(), Num(77), Num(3), Num(49)})
    t.Rows.push_back({{"k", k}, {"f", Num(1)}, {"sm", Num(0)}, {"s", Txt("x")}});
  return t;
}

TEST_F(JoinTest, ASmallOuterSideSeeksItsInnerRowsThroughTheIndex) {
  const Table big = BigTable("big");
  const Table small = SmallTable();
  const Table big2 = BigTable("big2");
  const std::map<std::string, Table> tables = {{"big", big}, {"small", small}, {"big2", big2}};
  for (const auto& [name, t] : tables) Create(t);
  Reference ref{tables};
  const CondP keys = CompareCond("small", "k", "=", "big", "k");
  const CondP keysAndSm = BothCond(Cond::And, keys, CompareCond("big", "sm", "=", "", "", Num(1)));
  const CondP keysAndF = BothCond(Cond::And, keys, CompareCond("big", "f", ">", "", "", Num(150)));
  const Assign ss{{"small", 0}}, sb{{"big", 0}};
  struct Case {
    std::string Sql;
    std::string Kind;
    CondP On;
    bool SmallFirst;
    const char* Mode;  // how the join matches, as its plan line tells
  };
  const Case cases[] = {
      {"SELECT * FROM small JOIN big ON small.k = big.k", "INNER", keys, true, "[index lookup]"},
      {"SELECT * FROM small LEFT JOIN big ON small.k = big.k", "LEFT", keys, true,
       "[index lookup]"},
      {"SELECT * FROM big JOIN small ON big.k = small.k", "INNER", keys, false,
       "[index lookup, swapped]"},
      {"SELECT * FROM small JOIN big ON small.k = big.k AND big.sm = 1", "INNER", keysAndSm, true,
       "[index lookup]"},
      {"SELECT * FROM small, big WHERE small.k = big.k AND big.sm = 1", "INNER", keysAndSm, true,
       "[index lookup]"},
      {"SELECT * FROM small LEFT JOIN big ON small.k = big.k AND big.f > 150", "LEFT", keysAndF,
       true, "[index lookup]"},
      // A right join keeps big's rows: hashed.
      {"SELECT * FROM big RIGHT JOIN small ON big.k = small.k", "LEFT", keys, false, "[hash]"},
  };
  for (const Case& c : cases) {
    const auto want = ref.Join(ref.Scan("small"), ref.Scan("big"), c.Kind, c.On.get(), ss, sb);
    EXPECT_TRUE(InEveryMode(tables, c.Sql, Ids(want, {"small", "big"}), {"small_id", "big_id"}));
    Statement st(*Db_, tables, c.Sql, jfmAuto);
    EXPECT_NE(st.Plan().at(0).find(c.Mode), std::string::npos) << c.Sql << ": " << st.Plan().at(0);
  }
  // Two large sides hash as before, unless a selection leaves one few rows.
  struct Selective {
    const char* Sql;
    CondP Selection;
    const char* Mode;
  };
  const Selective selective[] = {
      {"SELECT * FROM big2, big WHERE big2.k = big.k AND big2.f = 5",
       CompareCond("big2", "f", "=", "", "", Num(5)), "[index lookup]"},
      {"SELECT * FROM big2, big WHERE big2.k = big.k AND big2.f > 5",
       CompareCond("big2", "f", ">", "", "", Num(5)), "[hash"},
      {"SELECT * FROM big2, big WHERE big2.k = big.k", nullptr, "[hash"},
  };
  const CondP keys2 = CompareCond("big2", "k", "=", "big", "k");
  for (const Selective& c : selective) {
    std::vector<Assign> want;
    for (const Assign& r :
         ref.Join(ref.Scan("big2"), ref.Scan("big"), "INNER", keys2.get(), {{"big2", 0}}, sb))
      if (c.Selection == nullptr || ref.Eval(*c.Selection, r) == Tri::True) want.push_back(r);
    Statement st(*Db_, tables, c.Sql, jfmAuto);
    std::vector<std::vector<int>> got = st.Rows({"big2_id", "big_id"});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, Ids(want, {"big2", "big"})) << c.Sql;
    EXPECT_NE(st.Plan().at(0).find(c.Mode), std::string::npos) << c.Sql << ": " << st.Plan().at(0);
  }
}

// A join whose outer side is itself a join weighs the rows that join gives
// as a table's: few of them seek the third table's rows through its index,
// many hash it.
TEST_F(JoinTest, AJoinOfFewRowsSeeksTheNextTablesRowsThroughTheIndex) {
  const std::map<std::string, Table> tables = {
      {"big", BigTable("big")}, {"small", SmallTable()}, {"big2", BigTable("big2")}};
  for (const auto& [name, t] : tables) Create(t);
  Reference ref{tables};
  const Assign ss{{"small", 0}}, s2{{"big2", 0}}, sb{{"big", 0}}, ss2{{"small", 0}, {"big2", 0}};
  struct Case {
    CondP First;   // small with big2
    CondP Second;  // big2 with big
    const char* Mode;
  };
  const Case cases[] = {
      // small.f = big2.f: six rows (big2's row 1 six times).
      {CompareCond("small", "f", "=", "big2", "f"), CompareCond("big2", "k", "=", "big", "k"),
       "[index lookup]"},
      // small.k = big2.k: about six rows of big2 for each of four keys.
      {CompareCond("small", "k", "=", "big2", "k"), CompareCond("big2", "f", "=", "big", "k"),
       "[hash"},
  };
  for (const Case& c : cases) {
    const std::string sql =
        "SELECT * FROM small JOIN big2 ON " + c.First->Sql() + " JOIN big ON " + c.Second->Sql();
    const auto want =
        ref.Join(ref.Join(ref.Scan("small"), ref.Scan("big2"), "INNER", c.First.get(), ss, s2),
                 ref.Scan("big"), "INNER", c.Second.get(), ss2, sb);
    EXPECT_TRUE(InEveryMode(tables, sql, Ids(want, {"small", "big2", "big"}),
                            {"small_id", "big2_id", "big_id"}));
    Statement st(*Db_, tables, sql, jfmAuto);
    std::vector<std::vector<int>> got = st.Rows({"small_id", "big2_id", "big_id"});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, Ids(want, {"small", "big2", "big"})) << sql;
    EXPECT_NE(st.Plan().at(0).find(c.Mode), std::string::npos) << sql << ": " << st.Plan().at(0);
  }
}

// An index lookup seeks each outer key once and steps while the inner key
// stays equal: a run of equal keys over several index pages, the least and
// greatest keys of the index, Null, missing keys, and number keys an integer
// field cannot hold (a fraction, one past its range) all give the rows of the
// reference join.
TEST_F(JoinTest, AnIndexLookupReadsExactlyTheRunOfItsKey) {
  Table inner;
  inner.Name = "i";
  inner.KIndex = "asc";
  const auto add = [&inner](const Val& K) {
    inner.Rows.push_back({{"k", K}, {"f", Num(0)}, {"sm", Num(0)}, {"s", Txt("i")}});
  };
  for (int r = 0; r < 700; ++r) add(Num(5));
  for (int k = 0; k <= 10; ++k) add(Num(k));
  for (const Val& k : {N(), Num(2147483647.0), Num(-2147483648.0), N(), Num(4), Num(6)}) add(k);
  Table outer;
  outer.Name = "o";
  for (double f : {5.0, 5.5, 0.0, 10.0, 2147483647.0, -2147483648.0, 1e12, -1e12, -3.0, 4.0, 6.0,
                   5.0, 11.0, 2147483646.5})
    outer.Rows.push_back(
        {{"k", Num(f == 5.5 ? 5 : 3)}, {"f", Num(f)}, {"sm", Num(0)}, {"s", Txt("o")}});
  outer.Rows.push_back({{"k", N()}, {"f", N()}, {"sm", Num(0)}, {"s", Txt("o")}});
  const std::map<std::string, Table> tables = {{"o", outer}, {"i", inner}};
  for (const auto& [name, t] : tables) Create(t);
  Reference ref{tables};
  for (const char* kind : {"INNER", "LEFT"}) {
    for (const char* key : {"f", "k"}) {
      const std::string sql =
          std::string("SELECT * FROM o ") + kind + " JOIN i ON o." + key + " = i.k";
      const CondP on = CompareCond("o", key, "=", "i", "k");
      const auto want =
          ref.Join(ref.Scan("o"), ref.Scan("i"), kind, on.get(), {{"o", 0}}, {{"i", 0}});
      EXPECT_TRUE(InEveryMode(tables, sql, Ids(want, {"o", "i"}), {"o_id", "i_id"}));
      Statement st(*Db_, tables, sql, jfmIndexLookup);
      EXPECT_NE(st.Plan().at(0).find("[index lookup"), std::string::npos)
          << sql << ": " << st.Plan().at(0);
    }
  }
}

// Text keys are sought through an index led by the inner field: only rows
// whose text is the same, byte for byte, join (case, accents and trailing
// blanks count); Null and empty texts as the condition has them. With an
// index that ignores case the seek finds more rows, which the condition
// then turns away.
TEST_F(JoinTest, TextKeysAreSoughtThroughTheInnerIndex) {
  const std::vector<Val> texts = {
      Txt("x"),        Txt("X"), Txt("x "), Txt("ab"),       Txt("Ab"), Txt("\xC3\xA9"),
      Txt("\xC3\x89"), Txt("e"), Txt(""),   Txt("abcdefgh"), N()};
  for (const bool ignoreCase : {false, true}) {
    SCOPED_TRACE(ignoreCase ? "index ignores case" : "index keeps case");
    NewDatabase();
    Table outer;
    outer.Name = "o";
    for (const Val& t : texts)
      outer.Rows.push_back({{"k", Num(1)}, {"f", Num(0)}, {"sm", Num(0)}, {"s", t}});
    Table inner;
    inner.Name = "i";
    inner.SIndex = true;
    inner.SIndexIgnoresCase = ignoreCase;
    // Each text twice among many others: seeking wins over hashing.
    for (int r = 0; r < 800; ++r) {
      const Val s = r % 40 == 0 ? texts[static_cast<size_t>(r / 40) % texts.size()]
                                : Txt("f" + std::to_string(r));
      inner.Rows.push_back({{"k", Num(r % 3)}, {"f", Num(r)}, {"sm", Num(r)}, {"s", s}});
    }
    const std::map<std::string, Table> tables = {{"o", outer}, {"i", inner}};
    for (const auto& [name, t] : tables) Create(t);
    Reference ref{tables};
    const CondP on = CompareCond("o", "s", "=", "i", "s");
    const CondP both = BothCond(Cond::And, CompareCond("o", "s", "=", "i", "s"),
                                CompareCond("o", "k", "=", "i", "k"));
    for (const char* kind : {"INNER", "LEFT"}) {
      for (const CondP& cond : {on, both}) {
        const std::string sql =
            std::string("SELECT * FROM o ") + kind + " JOIN i ON " + cond->Sql();
        const auto want =
            ref.Join(ref.Scan("o"), ref.Scan("i"), kind, cond.get(), {{"o", 0}}, {{"i", 0}});
        EXPECT_TRUE(InEveryMode(tables, sql, Ids(want, {"o", "i"}), {"o_id", "i_id"}));
        Statement st(*Db_, tables, sql, jfmAuto);
        EXPECT_NE(st.Plan().at(0).find("[index lookup"), std::string::npos)
            << sql << ": " << st.Plan().at(0);
      }
    }
  }
}

// A text key of a wider outer field sought in a narrower inner one: a text
// that fits is sought as it is, a longer one as the part the inner field
// holds, whose rows the condition then turns away; a run of several rows
// of one text ends at its last. A kept statement seeks again with each new
// parameter value.
TEST_F(JoinTest, WiderTextKeysSoughtInANarrowerFieldJoinOnlyEqualTexts) {
  NewSharedDatabase();
  for (const char* sql : {"CREATE TABLE o (id INTEGER NOT NULL, s VARCHAR(12), PRIMARY KEY (id))",
                          "CREATE TABLE i (id INTEGER NOT NULL, s VARCHAR(4), PRIMARY KEY (id))",
                          "CREATE INDEX i_s ON i (s)"})
    Exec(*Db_, sql);
  const std::vector<std::optional<std::string>> outer = {
      "abcd", "abcdefgh", "ab", "AB", "", std::nullopt, "ab ", "abcd", "zz", "abc"};
  std::vector<std::optional<std::string>> inner = {"abcd", "ab",         "Ab",   "",
                                                   "ab ",  std::nullopt, "abcd", "abc"};
  // Many other texts: seeking wins over hashing.
  for (int r = 0; r < 1000; ++r) inner.push_back("f" + std::to_string(r));
  const auto literal = [](const std::optional<std::string>& S) {
    return S ? "'" + *S + "'" : std::string("NULL");
  };
  Db_->StartTransaction();
  for (size_t k = 0; k < outer.size(); ++k)
    Exec(*Db_, "INSERT INTO o VALUES (" + std::to_string(k + 1) + ", " + literal(outer[k]) + ")");
  for (size_t k = 0; k < inner.size(); ++k)
    Exec(*Db_, "INSERT INTO i VALUES (" + std::to_string(k + 1) + ", " + literal(inner[k]) + ")");
  Db_->Commit();
  for (const char* kind : {"INNER", "LEFT"}) {
    SCOPED_TRACE(kind);
    TZelQuery kept;
    kept.SetDataBase(Db_.get());
    kept.SQL().SetText(std::string("SELECT o.id AS oid, i.id AS iid FROM o ") + kind +
                       " JOIN i ON o.s = i.s WHERE o.id <= :n");
    for (int n : {4, static_cast<int>(outer.size())}) {
      std::vector<std::pair<int, int>> want;
      for (int k = 1; k <= n; ++k) {
        bool matched = false;
        for (size_t r = 0; r < inner.size(); ++r) {
          if (!outer[static_cast<size_t>(k - 1)] || !inner[r] ||
              *outer[static_cast<size_t>(k - 1)] != *inner[r])
            continue;
          want.emplace_back(k, static_cast<int>(r + 1));
          matched = true;
        }
        if (!matched && std::string(kind) == "LEFT") want.emplace_back(k, 0);
      }
      const int64_t before = TJoinEvaluator::LookupsReopened();
      kept.ParamByName("n")->SetAsInteger(n);
      kept.Open();
      std::vector<std::pair<int, int>> got;
      for (; !kept.Eof(); kept.Next())
        got.emplace_back(
            kept.FieldByName("oid")->AsInteger(),
            kept.FieldByName("iid")->IsNull() ? 0 : kept.FieldByName("iid")->AsInteger());
      kept.Close();
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << "n = " << n;
      // The second run takes the first one's lookup again.
      if (n != 4) {
        EXPECT_EQ(TJoinEvaluator::LookupsReopened() - before, 1);
      }
    }
  }
}

// Each shape of index a lookup seeks through decides where a run ends its
// own way: a unique key by the search's own answer, a key with the record's
// place behind it by its first field alone. Outer keys sit just beside inner
// ones, inner runs are single, double, triple or long enough to cross
// leaves: only equal keys join, each with every row of its run.
TEST_F(JoinTest, LookupsThroughEveryShapeOfIndexJoinExactlyTheRunOfTheirKey) {
  struct Case {
    const char* Name;
    const char* Index;  // none: the primary key
    const char* On;
  };
  const Case cases[] = {
      {"primary key", nullptr, "i.id = o.k"},
      {"integer index", "CREATE INDEX i_k ON i (k)", "i.k = o.k"},
      {"text index", "CREATE INDEX i_s ON i (s)", "i.s = o.s"},
  };
  // Inner key 3 * v has (v % 4) + (v == 40 ? 600 : 0) rows: 0, 1, 2, 3 or
  // a long run; the primary key case has one row of each key 3 * v + 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NewDatabase();
    for (const char* t : {"o", "i"})
      Exec(*Db_, std::string("CREATE TABLE ") + t +
                     " (id INTEGER NOT NULL, k INTEGER, s VARCHAR(20), PRIMARY KEY (id))");
    if (c.Index != nullptr) Exec(*Db_, c.Index);
    const bool byId = c.Index == nullptr;
    const auto text = [](int K) { return "t" + std::to_string(100000 + K); };
    std::multimap<int, int> inner;  // key, id
    Db_->StartTransaction();
    int id = 0;
    for (int v = 0; v < 600; ++v) {
      const int rows = byId ? 1 : v % 4 + (v == 40 ? 600 : 0);
      for (int r = 0; r < rows; ++r) {
        const int key = byId ? 3 * v + 1 : 3 * v;
        ++id;
        const int rowId = byId ? key : id;
        inner.emplace(key, rowId);
        Exec(*Db_, "INSERT INTO i VALUES (" + std::to_string(rowId) + ", " + std::to_string(key) +
                       ", '" + text(key) + "')");
      }
    }
    // Few outer rows, so that seeking wins over hashing: every run's kind,
    // the long run, the last key and their neighbours.
    const std::vector<int> outerKeys = {-1, 1, 3, 4, 6, 8, 9, 119, 120, 121, 1797, 1798};
    for (size_t n = 0; n < outerKeys.size(); ++n)
      Exec(*Db_, "INSERT INTO o VALUES (" + std::to_string(n + 1) + ", " +
                     std::to_string(outerKeys[n]) + ", '" + text(outerKeys[n]) + "')");
    Db_->Commit();
    TZelQuery q;
    q.SetDataBase(Db_.get());
    q.SQL().SetText(std::string("SELECT o.id AS oid, i.id AS iid FROM o JOIN i ON ") + c.On);
    q.Open();
    std::vector<std::pair<int, int>> got;
    for (; !q.Eof(); q.Next())
      got.emplace_back(q.FieldByName("oid")->AsInteger(), q.FieldByName("iid")->AsInteger());
    q.Close();
    std::vector<std::pair<int, int>> want;
    for (size_t n = 0; n < outerKeys.size(); ++n) {
      const auto [from, to] = inner.equal_range(outerKeys[n]);
      for (auto it = from; it != to; ++it) want.emplace_back(static_cast<int>(n + 1), it->second);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// An index lookup whose outer side is a join does not count that join's
// rows first: it seeks while seeking costs less than hashing would, then
// hashes the inner table for the rest of the outer rows. The rows are
// those of every other way of matching.
TEST_F(JoinTest, ALookupUnderAJoinTurnsToHashingPastItsBudget) {
  Table a = Fixed("a", 0, "asc");
  for (int r = 0; r < 60; ++r)
    a.Rows.push_back({{"k", Num(r)}, {"f", Num(r % 7)}, {"sm", Num(0)}, {"s", Txt("a")}});
  Table b = Fixed("b", 0, "asc");
  for (int r = 0; r < 60; ++r)
    b.Rows.push_back({{"k", Num(r)}, {"f", Num(r % 5)}, {"sm", Num(0)}, {"s", Txt("b")}});
  Table c = Fixed("c", 0, "asc");
  for (int r = 0; r < 200; ++r)
    c.Rows.push_back({{"k", Num(r % 9)}, {"f", Num(r)}, {"sm", Num(0)}, {"s", Txt("c")}});
  const std::map<std::string, Table> tables = {{"a", a}, {"b", b}, {"c", c}};
  for (const auto& [name, t] : tables) Create(t);
  Reference ref{tables};
  const CondP ab = CompareCond("a", "k", "=", "b", "k");
  const CondP bc = CompareCond("b", "f", "=", "c", "k");
  for (const char* kind : {"INNER", "LEFT"}) {
    SCOPED_TRACE(kind);
    const std::string sql = std::string("SELECT * FROM a JOIN b ON ") + ab->Sql() + " " + kind +
                            " JOIN c ON " + bc->Sql();
    const auto want =
        ref.Join(ref.Join(ref.Scan("a"), ref.Scan("b"), "INNER", ab.get(), {{"a", 0}}, {{"b", 0}}),
                 ref.Scan("c"), kind, bc.get(), {{"a", 0}, {"b", 0}}, {{"c", 0}});
    EXPECT_TRUE(InEveryMode(tables, sql, Ids(want, {"a", "b", "c"}), {"a_id", "b_id", "c_id"}));
    Statement st(*Db_, tables, sql, jfmAuto);
    auto* top = static_cast<TZelStdJoinDataProvider*>(st.Mgr().RootProvider());
    EXPECT_EQ(top->JoinEvaluator().JoinModeType(), jmtIndexLookup);
    EXPECT_EQ(st.Rows({"a_id"}).size(), want.size());
    EXPECT_EQ(top->JoinEvaluator().JoinModeType(), jmtHashJoin);
  }
}

// A hashed inner row is read from the table once and kept: every later
// outer row with its key gets that row's own values again, Null keys match
// nothing, and rows no key reaches are extended or kept as before.
TEST_F(JoinTest, InnerRowsMetAgainGiveTheirOwnValues) {
  Table outer;
  outer.Name = "o";
  for (int r = 0; r < 40; ++r)
    outer.Rows.push_back(
        {{"k", r % 6 == 0 ? N() : Num(r % 5)}, {"f", Num(r)}, {"sm", Num(r)}, {"s", Txt("o")}});
  Table inner;
  inner.Name = "i";
  int row = 0;
  for (const Val& k : {Num(0), Num(0), Num(1), Num(2), N(), Num(3), Num(7), N()}) {
    inner.Rows.push_back({{"k", k}, {"f", Num(row)}, {"sm", Num(100 + row)}, {"s", Txt("i")}});
    ++row;
  }
  const std::map<std::string, Table> tables = {{"o", outer}, {"i", inner}};
  for (const auto& [name, t] : tables) Create(t);
  Reference ref{tables};
  const CondP keys = CompareCond("o", "k", "=", "i", "k");
  for (const char* kind : {"INNER", "LEFT", "RIGHT", "FULL"}) {
    const std::string sql = std::string("SELECT * FROM o ") + kind + " JOIN i ON o.k = i.k";
    // Each row as its two IDs and the inner row's sm (0 when null-extended).
    std::vector<std::vector<int>> want =
        Ids(ref.Join(ref.Scan("o"), ref.Scan("i"), kind, keys.get(), {{"o", 0}}, {{"i", 0}}),
            {"o", "i"});
    for (std::vector<int>& r : want) r.push_back(r[1] == 0 ? 0 : 100 + r[1] - 1);
    EXPECT_TRUE(InEveryMode(tables, sql, want, {"o_id", "i_id", "sm.i"}));
    Statement st(*Db_, tables, sql, jfmAuto);
    EXPECT_NE(st.Plan().at(0).find("[hash"), std::string::npos) << sql << ": " << st.Plan().at(0);
  }
}

// A read to the end takes the outer table's records at once; they come out
// as a step of its cursor gives them even where the records are stored in
// another order than the walk's (rows deleted and put back in reverse fill
// the freed room), under a selection of the outer table and where a key
// repeats, with null-extended rows for the outer rows nothing matches.
TEST_F(JoinTest, AnOuterTableReadAtOnceGivesItsRowsInTheStepsOrder) {
  for (const char* index : {"", "asc", "desc"}) {
    NewDatabase();
    Table outer;
    outer.Name = "o";
    outer.KIndex = index;
    for (int r = 0; r < 30; ++r)
      outer.Rows.push_back({{"k", r % 7 == 0 ? N() : Num((r * 5) % 9)},
                            {"f", Num(r)},
                            {"sm", Num(r)},
                            {"s", Txt("o")}});
    Table inner;
    inner.Name = "i";
    for (int r = 0; r < 6; ++r)
      inner.Rows.push_back({{"k", Num(r)}, {"f", Num(r)}, {"sm", Num(100 + r)}, {"s", Txt("i")}});
    const std::map<std::string, Table> tables = {{"o", outer}, {"i", inner}};
    for (const auto& [name, t] : tables) Create(t);
    Exec(*Db_, "DELETE FROM o WHERE o_id BETWEEN 4 AND 12");
    for (int id = 12; id >= 4; --id) {
      const auto& row = outer.Rows[static_cast<size_t>(id - 1)];
      Exec(*Db_, "INSERT INTO o (o_id, k, f, sm, s) VALUES (" + std::to_string(id) + ", " +
                     (row.at("k").Null ? std::string("NULL")
                                       : std::to_string(static_cast<int>(row.at("k").Num))) +
                     ", " + std::to_string(id - 1) + ", " + std::to_string(id - 1) + ", 'o')");
    }
    Reference ref{tables};
    const CondP keys = CompareCond("o", "k", "=", "i", "k");
    for (const char* kind : {"INNER", "LEFT", "RIGHT", "FULL"}) {
      for (const bool selected : {false, true}) {
        std::string sql = std::string("SELECT * FROM o ") + kind + " JOIN i ON o.k = i.k";
        std::vector<Assign> outerRows = ref.Scan("o");
        if (selected) {
          sql += " WHERE o.sm > 10";
          std::erase_if(outerRows, [&](const Assign& A) { return A.at("o") <= 10; });
          if (std::string(kind) == "RIGHT" || std::string(kind) == "FULL") continue;
        }
        const std::vector<std::vector<int>> want =
            Ids(ref.Join(outerRows, ref.Scan("i"), kind, keys.get(), {{"o", 0}}, {{"i", 0}}),
                {"o", "i"});
        EXPECT_TRUE(InEveryMode(tables, sql, want, {"o_id", "i_id"})) << index;
      }
    }
  }
}

// A kept plan's hash join, run again through the query, reads its inner
// table into a hash again only after that table changed, here, through
// another connection or in another process; in between each run takes the
// hash (and the inner records) the run before left. A hash built over
// changes not yet committed is not kept: a rollback gives the table back
// its earlier stamp, which a later change of as many writes would bring
// forward again over other rows. The tables may be joined in the FROM
// clause or by the WHERE condition.
TEST_F(JoinTest, AKeptHashIsBuiltAgainOnlyAfterItsTableChanged) {
  Table outer;
  outer.Name = "o";
  for (int r = 0; r < 10; ++r)
    outer.Rows.push_back({{"k", Num(r % 5)}, {"f", Num(r)}, {"sm", Num(r)}, {"s", Txt("o")}});
  Table inner;
  inner.Name = "i";
  for (int r = 0; r < 30; ++r)
    inner.Rows.push_back({{"k", Num(r % 7)}, {"f", Num(r)}, {"sm", Num(100 + r)}, {"s", Txt("i")}});
  const std::map<std::string, Table> tables = {{"o", outer}, {"i", inner}};
  // Each row as o_id, i_id and the inner row's sm, sorted.
  const auto rowsOf = [](TZelQuery& Q) {
    std::vector<std::vector<int>> rows;
    Q.Open();
    for (; !Q.Eof(); Q.Next())
      rows.push_back({Q.FieldByName("o_id")->AsInteger(), Q.FieldByName("i_id")->AsInteger(),
                      Q.FieldByName("isum")->AsInteger()});
    Q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const auto inChild = [&](const std::string& Text) {
    EXPECT_EQ(testsupport::RunInChild([&] {
                ExecElsewhere(Text);
                return 0;
              }),
              0);
  };
  struct Step {
    const char* What;
    std::function<void()> Change;
    bool Built;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, false},
      {"a key changed here", [&] { Exec(*Db_, "UPDATE i SET k = 1 WHERE i_id = 2"); }, true},
      {"nothing changed again", [] {}, false},
      {"a value changed through another connection",
       [&] { ExecElsewhere("UPDATE i SET sm = 5 WHERE k = 1"); }, true},
      {"a row added by another process",
       [&] { inChild("INSERT INTO i VALUES (100, 2, 0, 7, 'x')"); }, true},
      {"a row deleted here", [&] { Exec(*Db_, "DELETE FROM i WHERE i_id = 3"); }, true},
      {"only the outer table changed", [&] { Exec(*Db_, "UPDATE o SET k = 3 WHERE o_id = 1"); },
       false},
      {"a value changed inside the host's transaction",
       [&] {
         Db_->StartTransaction();
         Exec(*Db_, "UPDATE i SET sm = 1 WHERE i_id = 5");
       },
       true},
      {"nothing more inside it", [] {}, true},
      {"the same change with another value after its rollback",
       [&] {
         Db_->Rollback();
         Exec(*Db_, "UPDATE i SET sm = 2 WHERE i_id = 5");
       },
       true},
      {"nothing changed at last", [] {}, false},
  };
  // No index on k: the larger table is hashed.
  for (const char* sql : {"SELECT o_id, i_id, i.sm AS isum FROM o JOIN i ON o.k = i.k",
                          "SELECT o_id, i_id, i.sm AS isum FROM o, i WHERE o.k = i.k"}) {
    SCOPED_TRACE(sql);
    NewSharedDatabase();
    for (const auto& [name, t] : tables) Create(t);
    TZelQuery kept;
    kept.SetDataBase(Db_.get());
    kept.SQL().SetText(sql);
    int64_t before = ZelJoinHashBuilds();
    EXPECT_EQ(rowsOf(kept).size(), 44u);
    EXPECT_EQ(ZelJoinHashBuilds() - before, 1);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.What);
      step.Change();
      before = ZelJoinHashBuilds();
      const std::vector<std::vector<int>> rows = rowsOf(kept);
      EXPECT_EQ(ZelJoinHashBuilds() - before, step.Built ? 1 : 0);
      TZelQuery fresh;
      fresh.SetDataBase(Db_.get());
      fresh.SQL().SetText(sql);
      EXPECT_EQ(rows, rowsOf(fresh));
    }
  }
}

// A statement joining its tables by WHERE equalities keeps its plan from
// run to run through the query: each run hands the tables the selections
// of its new parameter values (several parts for one table among them) and
// gives the rows a statement planned afresh gives.
TEST_F(JoinTest, AKeptWhereJoinTakesNewParameterValues) {
  NewSharedDatabase();
  Table a = Fixed("a", 0, "asc");
  for (int r = 0; r < 40; ++r)
    a.Rows.push_back({{"k", Num(r % 8)},
                      {"f", Num(r)},
                      {"sm", Num(r % 3)},
                      {"s", r % 5 == 0 ? N() : Txt(r % 2 ? "x" : "X")}});
  Table b = Fixed("b", 0, "");
  b.SIndex = true;
  for (int r = 0; r < 30; ++r)
    b.Rows.push_back(
        {{"k", Num(r % 6)}, {"f", Num(r)}, {"sm", Num(r % 4)}, {"s", Txt(r % 3 ? "x" : "X")}});
  for (const Table& t : {a, b}) Create(t);
  const auto rowsOf = [](TZelQuery& Q, int Lo, int Hi, int M) {
    Q.ParamByName("lo")->SetAsInteger(Lo);
    Q.ParamByName("hi")->SetAsInteger(Hi);
    Q.ParamByName("m")->SetAsInteger(M);
    std::vector<std::vector<int>> rows;
    Q.Open();
    for (; !Q.Eof(); Q.Next())
      rows.push_back({Q.FieldByName("a_id")->AsInteger(), Q.FieldByName("b_id")->AsInteger()});
    Q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (const char* sql :
       {"SELECT a_id, b_id FROM a, b WHERE a.k = b.k AND a.f BETWEEN :lo AND :hi AND b.sm > :m",
        "SELECT a_id, b_id FROM a, b WHERE b.sm <= :m AND a.s = b.s AND a.f >= :lo AND "
        "a.f <= :hi AND a.sm = 1"}) {
    SCOPED_TRACE(sql);
    TZelQuery kept;
    kept.SetDataBase(Db_.get());
    kept.SQL().SetText(sql);
    int64_t rows = 0;
    for (const auto& [lo, hi, m] : std::vector<std::tuple<int, int, int>>{
             {0, 39, 0}, {5, 9, 1}, {30, 20, 0}, {12, 12, 2}, {0, 39, 3}, {7, 33, 1}}) {
      SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi) + " m " + std::to_string(m));
      const auto got = rowsOf(kept, lo, hi, m);
      TZelQuery fresh;
      fresh.SetDataBase(Db_.get());
      fresh.SQL().SetText(sql);
      EXPECT_EQ(got, rowsOf(fresh, lo, hi, m));
      rows += static_cast<int64_t>(got.size());
    }
    EXPECT_GT(rows, 0);
  }
}

// A kept join whose outer table's selection is a range of one indexed field
// reads that range from the index at each run after the first, without the
// cursor's filter; a run with a bound the index cannot hold (Null), or over
// an index that ignores case, goes through the filter, and the run after it
// reads its range from the index again. Each run gives the rows
// of a statement planned afresh in the same order, also after rows in the
// range changed through another connection (records moved out of their
// keys' order by a delete and an insert).
TEST_F(JoinTest, AKeptJoinReadsItsOuterRangeAsTheFilterGivesIt) {
  for (const bool ignoresCase : {false, true}) {
    SCOPED_TRACE(ignoresCase ? "text index ignores case" : "text index keeps case");
    NewSharedDatabase();
    Table outer = Fixed("o", 0, "asc");
    outer.SIndex = true;
    outer.SIndexIgnoresCase = ignoresCase;
    for (int r = 0; r < 60; ++r)
      outer.Rows.push_back({{"k", r % 9 == 0 ? N() : Num(r % 20)},
                            {"f", Num(r)},
                            {"sm", Num(r % 7)},
                            {"s", Txt(std::string(1, "aBcD"[r % 4]) + std::to_string(r % 10))}});
    // Many inner rows: seeking them wins over hashing.
    Table inner = Fixed("i", 0, "asc");
    for (int r = 0; r < 1500; ++r)
      inner.Rows.push_back({{"k", Num(r % 9)}, {"f", Num(r)}, {"sm", Num(0)}, {"s", Txt("i")}});
    for (const Table& t : {outer, inner}) Create(t);
    Exec(*Db_, "DELETE FROM o WHERE o_id BETWEEN 10 AND 20");
    Exec(*Db_, "INSERT INTO o (o_id, k, f, sm, s) VALUES (15, 4, 15, 1, 'a4')");
    struct Case {
      const char* Selection;
      // The runs' bounds, as text for the text field.
      std::vector<std::pair<std::string, std::string>> Bounds;
    };
    const Case cases[] = {
        {"o.k BETWEEN :lo AND :hi",
         {{"3", "4"}, {"4", "4"}, {"9", "8"}, {"0", "1"}, {"18", "30"}, {"null", "4"}, {"2", "5"}}},
        {"o.k > :lo AND o.k <= :hi", {{"3", "5"}, {"-5", "0"}, {"2", "3"}}},
        {"o.k >= :lo AND o.k < :hi AND o.f >= 0", {{"3", "5"}, {"4", "6"}}},
        {"o.s BETWEEN :lo AND :hi",
         {{"a", "a5"}, {"B", "c3"}, {"a", "a"}, {"c0", "cz"}, {"a", "a123456789"}, {"D", "D9"}}},
        {"o.s = :lo", {{"a4", ""}, {"A4", ""}, {"b1", ""}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Selection);
      const std::string sql =
          std::string("SELECT o_id, i_id FROM o, i WHERE ") + c.Selection + " AND i.k = o.sm";
      const bool text = std::string(c.Selection).find("o.s") != std::string::npos;
      const auto rowsOf = [&](TZelQuery& Q, const std::pair<std::string, std::string>& B) {
        for (const auto& [name, value] : {std::pair{"lo", B.first}, std::pair{"hi", B.second}}) {
          if (value.empty()) continue;
          if (value == "null")
            Q.ParamByName(name)->Clear();
          else if (text)
            Q.ParamByName(name)->SetAsString(value);
          else
            Q.ParamByName(name)->SetAsInteger(std::stoi(value));
        }
        std::vector<std::vector<int>> rows;
        Q.Open();
        for (; !Q.Eof(); Q.Next())
          rows.push_back({Q.FieldByName("o_id")->AsInteger(), Q.FieldByName("i_id")->AsInteger()});
        Q.Close();
        return rows;
      };
      TZelQuery kept;
      kept.SetDataBase(Db_.get());
      kept.SQL().SetText(sql);
      int64_t rows = 0;
      for (size_t run = 0; run < c.Bounds.size(); ++run) {
        const auto& bounds = c.Bounds[run];
        SCOPED_TRACE(bounds.first + ".." + bounds.second);
        if (run == 2) {
          ExecElsewhere("DELETE FROM o WHERE o_id = 31");
          ExecElsewhere("INSERT INTO o (o_id, k, f, sm, s) VALUES (31, 4, 31, 2, 'a4')");
        }
        const auto got = rowsOf(kept, bounds);
        TZelQuery fresh;
        fresh.SetDataBase(Db_.get());
        fresh.SQL().SetText(sql);
        EXPECT_EQ(got, rowsOf(fresh, bounds));
        rows += static_cast<int64_t>(got.size());
      }
      EXPECT_GT(rows, 0);
    }
  }
}

// A join of four tables by WHERE equalities, two integer keys and then a
// text key, seeks its inner rows by index. Kept from run to run through the
// query, each of its three joins takes the index lookup of the run before
// again without analysing itself anew, as long as that costs less than
// hashing: with new parameter values, after rows changed here, through
// another connection, in another process and inside a transaction of this
// connection and its rollback. A range of the outer table too wide to seek
// row by row makes the joins choose again, and a dropped index makes the
// statement plan afresh. Each run gives the rows of a statement planned
// afresh.
TEST_F(JoinTest, AKeptJoinOfFourTablesSeeksAgainAndSeesWhatChanged) {
  NewSharedDatabase();
  constexpr int kRows = 1000;
  for (const char* sql :
       {"CREATE TABLE t1 (a INTEGER, b INTEGER, c VARCHAR(20))", "CREATE INDEX t1c ON t1 (c)",
        "CREATE TABLE t2 (a INTEGER NOT NULL, b INTEGER, c VARCHAR(20), PRIMARY KEY (a))",
        "CREATE INDEX t2c ON t2 (c)",
        "CREATE TABLE t3 (a INTEGER NOT NULL, b INTEGER, c VARCHAR(20), PRIMARY KEY (a))",
        "CREATE TABLE t4 (a INTEGER, b INTEGER, c VARCHAR(20))", "CREATE INDEX t4a ON t4 (a)"})
    Exec(*Db_, sql);
  {
    TZelQuery insert;
    insert.SetDataBase(Db_.get());
    Db_->StartTransaction();
    for (int t = 1; t <= 4; ++t) {
      insert.SQL().SetText("INSERT INTO t" + std::to_string(t) + " VALUES (:a, :b, :c)");
      for (int i = 1; i <= kRows; ++i) {
        // A permutation of 1..kRows; each text twice, in two cases.
        const int x = i * 7919 % kRows + 1;
        insert.ParamByName("a")->SetAsInteger(t == 2 ? i : x);
        insert.ParamByName("b")->SetAsInteger(t == 2 ? x : i);
        insert.ParamByName("c")->SetAsString((x % 3 == 0 ? "N" : "n") + std::to_string(x % 500));
        insert.ExecSQL();
      }
    }
    Db_->Commit();
  }
  const std::string sql =
      "SELECT t1.b AS b1, t2.b AS b2, t3.b AS b3, t4.b AS b4 FROM t1, t2, t3, t4 WHERE t4.a "
      "BETWEEN :lo AND :hi AND t3.a = t4.b AND t2.a = t3.b AND t1.c = t2.c";
  const auto rowsOf = [](TZelQuery& Q, int Lo, int Hi) {
    Q.ParamByName("lo")->SetAsInteger(Lo);
    Q.ParamByName("hi")->SetAsInteger(Hi);
    std::vector<std::vector<int>> rows;
    Q.Open();
    for (; !Q.Eof(); Q.Next()) {
      std::vector<int> row;
      for (const char* name : {"b1", "b2", "b3", "b4"})
        row.push_back(Q.FieldByName(name)->AsInteger());
      rows.push_back(row);
    }
    Q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  struct Step {
    const char* What;
    std::function<void()> Change;
    int Lo;
    int Hi;
    // How many of the joins take the last run's lookup again; -1: any.
    int Reopened;
  };
  const auto nothing = [] {};
  const Step steps[] = {
      {"planned", nothing, 10, 19, 0},
      {"other values", nothing, 500, 512, 3},
      {"no row of the outer table", nothing, 30, 20, 3},
      {"a text key changed here",
       [&] { Exec(*Db_, "UPDATE t1 SET c = 'n42' WHERE b BETWEEN 100 AND 300"); }, 40, 49, 3},
      {"rows changed through another connection",
       [&] { ExecElsewhere("UPDATE t2 SET c = 'N42' WHERE a < 400"); }, 40, 49, 3},
      {"rows added by another process",
       [&] {
         EXPECT_EQ(testsupport::RunInChild([&] {
                     ExecElsewhere(
                         "INSERT INTO t3 VALUES (2001, 5, 'x'); INSERT INTO t4 VALUES (45, 2001, "
                         "'y'); INSERT INTO t1 VALUES (3, 9999, 'N42')");
                     return 0;
                   }),
                   0);
       },
       40, 49, 3},
      {"rows deleted inside the host's transaction",
       [&] {
         Db_->StartTransaction();
         Exec(*Db_, "DELETE FROM t3 WHERE b BETWEEN 1 AND 500");
       },
       40, 49, 3},
      {"and back with its rollback", [&] { Db_->Rollback(); }, 40, 49, 3},
      // Past the lookup's budget the joins over joins hash their inner
      // tables, and a hash kept from the run before serves better than
      // seeking while its table is unchanged.
      {"an outer range too wide to seek", nothing, 1, kRows, -1},
      {"narrow again", nothing, 700, 705, -1},
      {"the text index dropped",
       [&] {
         Db_->SetConnected(false);
         Db_->SetExclusive(true);
         Db_->SetConnected(true);
         Exec(*Db_, "DROP INDEX t1 t1c");
         Db_->SetConnected(false);
         Db_->SetExclusive(false);
         Db_->SetConnected(true);
       },
       40, 49, 0},
      {"the run after it", nothing, 300, 310, 2},
  };
  TZelQuery kept;
  kept.SetDataBase(Db_.get());
  kept.SQL().SetText(sql);
  int64_t rows = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    const int64_t before = TJoinEvaluator::LookupsReopened();
    const std::vector<std::vector<int>> got = rowsOf(kept, step.Lo, step.Hi);
    if (step.Reopened >= 0) {
      EXPECT_EQ(TJoinEvaluator::LookupsReopened() - before, step.Reopened);
    }
    TZelQuery fresh;
    fresh.SetDataBase(Db_.get());
    fresh.SQL().SetText(sql);
    EXPECT_EQ(got, rowsOf(fresh, step.Lo, step.Hi));
    rows += static_cast<int64_t>(got.size());
  }
  EXPECT_GT(rows, 0);
}

// The span that limits the inner side comes from the ends of the outer
// side's index on the key: Null keys, at whichever end the index keeps them,
// are passed over, and the least and greatest keys keep their matches.
TEST_F(JoinTest, TheOuterKeySpanReachesPastNullsAtTheIndexEnds) {
  bool first = true;
  for (const char* order : {"asc", "desc"}) {
    SCOPED_TRACE(order);
    if (!first) NewDatabase();
    first = false;
    Table outer;
    outer.Name = "o";
    outer.KIndex = order;
    for (const Val& k : {N(), Num(7), Num(2), N(), Num(9), Num(2)})
      outer.Rows.push_back({{"k", k}, {"f", Num(1)}, {"sm", Num(0)}, {"s", Txt("x")}});
    Table inner = Fixed("i", 0, "asc");
    for (int k = 0; k <= 10; ++k)
      inner.Rows.push_back({{"k", Num(k)}, {"f", Num(k)}, {"sm", Num(0)}, {"s", Txt("y")}});
    const std::map<std::string, Table> tables = {{"o", outer}, {"i", inner}};
    for (const auto& [name, t] : tables) Create(t);
    Reference ref{tables};
    const CondP keys = CompareCond("o", "k", "=", "i", "k");
    for (const char* kind : {"INNER", "LEFT"}) {
      const std::string sql = std::string("SELECT * FROM o ") + kind + " JOIN i ON o.k = i.k";
      const auto want =
          ref.Join(ref.Scan("o"), ref.Scan("i"), kind, keys.get(), {{"o", 0}}, {{"i", 0}});
      EXPECT_TRUE(InEveryMode(tables, sql, Ids(want, {"o", "i"}), {"o_id", "i_id"}));
    }
  }
}

TEST_F(JoinTest, JoinedFieldNamesTellTheInnerTableApart) {
  const std::map<std::string, Table> tables = {{"a", Fixed("a", 1, "")}, {"b", Fixed("b", 1, "")}};
  for (const auto& [name, t] : tables) Create(t);
  Statement st(*Db_, tables, "SELECT * FROM a JOIN b ON a.k = b.k", jfmAuto);
  std::vector<std::string> names;
  TInternalFields* fields = st.Mgr().RootProvider()->GetProviderFields();
  for (int32_t i = 0; i < fields->Count(); ++i) names.push_back(fields->GetIndex(i)->FieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"a_id", "k", "f", "sm", "s", "b_id", "k.b", "f.b",
                                             "sm.b", "s.b"}));
}

TEST_F(JoinTest, PredicatesThePlannerCannotPlaceAreRefused) {
  const std::map<std::string, Table> tables = {
      {"a", Fixed("a", 2, "")}, {"b", Fixed("b", 2, "")}, {"c", Fixed("c", 2, "")}};
  for (const auto& [name, t] : tables) Create(t);
  struct Case {
    const char* Sql;
    const char* Message;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b, c WHERE a.k = b.k + c.k", "Joins > 2 not yet implemented"},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE a.f = b.f",
       "Multi select joins not yet implemented"},
  };
  for (const Case& c : cases) {
    try {
      Statement st(*Db_, tables, c.Sql, jfmAuto);
      ADD_FAILURE() << c.Sql << " was planned";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2185) << c.Sql;
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zel
