// Several processes writing one file at once. Each round forks N children
// (2 to 8); each runs a random mix of table posts, edits and deletes with
// memos, SQL INSERT, UPDATE and DELETE of one and of many rows, INSERT ...
// SELECT, host transactions (a third of them rolled back), writes under a
// host's table lock and writes that fail on a unique key. They work on two
// shared tables, each child on keys of its own, and on a table of their own.
// Before a write a child notes in its result file what the write will
// change, after it whether the engine said it succeeded; a lock that could
// not be had in time (0x2809) counts as not done. The parent then finds
// every acknowledged write there and nothing else, every index holding
// exactly the rows (walked in order, and each row found by a key search),
// and the file whole.
// The kill variant SIGKILLs children at random moments: what was
// acknowledged before the kill stays, the write in flight is there whole or
// not at all.
// ZEL_STRESS_ROUNDS (rounds), ZEL_STRESS_PROCS (2 to 8 children),
// ZEL_STRESS_OPS (writes of a child in a round) and ZEL_STRESS_SEED set a
// run; the seed is printed. ZEL_STRESS_KEEP names a directory that gets a
// failed round's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

// Keys of child P: [Base(P), Base(P) + kSpan) in every table it writes;
// its unique U values lie in [UBase(P), UBase(P) + 4 kSpan).
constexpr int32_t kSpan = 400;
int32_t Base(int P) {
  return (P + 1) * 1000000;
}
int32_t UBase(int P) {
  return Base(P) + 500000;
}
constexpr int kMaxProcs = 8;
constexpr int32_t kLockTimeout = 0x2809;
constexpr int32_t kKeyViolation = 0x2601;
const char* const kShared[] = {"S1", "S2"};

std::string OwnTable(int P) {
  return "P" + std::to_string(P);
}

struct TRow {
  int32_t U = 0;
  int32_t V = 0;
  std::string N;
  // The memo is Memo(S, L); a read memo that is not gives L = -1.
  int32_t S = 0;
  int32_t L = 0;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<int32_t, TRow>;
using TState = std::map<std::string, TRows>;

std::string Memo(int32_t S, int32_t L) {
  std::string text(static_cast<size_t>(L), ' ');
  uint32_t x = static_cast<uint32_t>(S) * 2654435761u + 12345u;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return text;
}

std::string Show(int32_t K, const TRow& R) {
  std::ostringstream out;
  out << K << " U=" << R.U << " V=" << R.V << " N=" << R.N << " S=" << R.S << " L=" << R.L;
  return out.str();
}

// One row's change: put (the row as given) or delete.
struct TChange {
  std::string Table;
  int32_t K = 0;
  bool Delete = false;
  TRow Row;
};

std::string Line(const TChange& C) {
  std::ostringstream out;
  if (C.Delete) {
    out << "D " << C.Table << " " << C.K;
  } else {
    out << "P " << C.Table << " " << C.K << " " << C.Row.U << " " << C.Row.V << " " << C.Row.N
        << " " << C.Row.S << " " << C.Row.L;
  }
  return out.str();
}

TChange ParseChange(const std::string& Text) {
  std::istringstream in(Text);
  std::string tag;
  TChange c;
  in >> tag >> c.Table >> c.K;
  c.Delete = tag == "D";
  if (!c.Delete) in >> c.Row.U >> c.Row.V >> c.Row.N >> c.Row.S >> c.Row.L;
  return c;
}

void Apply(TState& State, const std::vector<TChange>& Changes) {
  for (const TChange& c : Changes) {
    if (c.Delete) {
      State[c.Table].erase(c.K);
    } else {
      State[c.Table][c.K] = c.Row;
    }
  }
}

int EnvInt(const char* Name, int Default) {
  const char* text = std::getenv(Name);
  return text != nullptr && *text != 0 ? std::atoi(text) : Default;
}

// Short waits: a lock held by another process gives 0x2809 soon.
void Configure(TZelDataBase& Db, const std::string& File, int32_t Retries = 8) {
  Db.SetDataBaseName(File);
  Db.SetLockRetryMaximum(Retries);
  Db.SetLockRetryInterval(2);
}

// Connects, trying again while another process holds what the connect needs.
void Connect(TZelDataBase& Db) {
  for (int attempt = 0;; ++attempt) {
    try {
      Db.SetConnected(true);
      return;
    } catch (const EZelDatabaseError& e) {
      if (e.ErrorCode() != kLockTimeout || attempt == 200) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Create(const std::string& File, int Procs) {
  TZelDataBase db;
  db.SetDataBaseName(File);
  db.CreateDatabase();
  db.SetConnected(true);
  std::vector<std::string> names(std::begin(kShared), std::end(kShared));
  for (int p = 0; p < Procs; ++p) names.push_back(OwnTable(p));
  for (const std::string& name : names) {
    TZelTable t;
    t.SetDataBase(&db);
    t.SetTableName(name);
    t.FieldDefs().Add("K", plat::ftInteger);
    t.FieldDefs().Add("U", plat::ftInteger);
    t.FieldDefs().Add("V", plat::ftInteger);
    t.FieldDefs().Add("N", plat::ftString, 12);
    t.FieldDefs().Add("S", plat::ftInteger);
    t.FieldDefs().Add("B", plat::ftMemo);
    t.IndexDefs().Add("pkK", "K", {plat::ixPrimary, plat::ixUnique});
    t.IndexDefs().Add("ixU", "U", {plat::ixUnique});
    t.IndexDefs().Add("ixV", "V", {plat::ixDescending});
    t.IndexDefs().Add("ixN", "N", {plat::ixCaseInsensitive});
    t.CreateTable();
  }
  db.SetConnected(false);
}

// ------------------------------------------------------------------ the child

// Ends a child that met what the test does not allow: the reason is in its
// result file.
struct TUnexpected {};

// A write the child plans: what it changes when it succeeds, whether the
// engine must refuse it on a unique key, and how to run it.
struct TOp {
  std::string Desc;
  std::vector<TChange> Changes;
  bool ExpectKeyViolation = false;
  // More than one row: a failure inside a host transaction may have left
  // some of them written, so the transaction goes.
  bool ManyRows = false;
  std::function<int32_t()> Run;  // the rows affected, or -1 when not counted
  int32_t ExpectedRows = -1;
};

enum class TOutcome { Done, Refused, TimedOut };

class TWorker {
 public:
  TWorker(const std::string& File, int P, uint32_t Seed, int Fd, TState Model)
      : P_(P), Fd_(Fd), Random_(Seed), Model_(std::move(Model)) {
    // Some children give up on a lock sooner than others.
    Configure(Db_, File, Random_() % 3 == 0 ? 1 : 8);
    Connect(Db_);
    Names_ = {kShared[0], kShared[1], OwnTable(P)};
    for (int i = 0; i < 3; ++i) {
      Tables_[i] = std::make_unique<TZelTable>();
      Tables_[i]->SetDataBase(&Db_);
      Tables_[i]->SetTableName(Names_[i]);
      Tables_[i]->SetIndexName("pkK");
      for (int attempt = 0;; ++attempt) {
        try {
          Tables_[i]->Open();
          break;
        } catch (const EZelDatabaseError& e) {
          if (e.ErrorCode() != kLockTimeout || attempt == 200) throw;
        }
      }
    }
    Q_.SetDataBase(&Db_);
  }

  ~TWorker() {
    try {
      for (auto& t : Tables_) t->Close();
      Q_.Close();
      Db_.SetConnected(false);
    } catch (...) {
    }
  }

  void Run(int Ops) {
    for (int i = 0; i < Ops; ++i) {
      const int kind = static_cast<int>(Random_() % 20);
      if (kind < 3) {
        Transaction();
      } else if (kind == 3) {
        UnderTableLock();
      } else {
        Execute(Plan(static_cast<int>(Random_() % 3), true), false);
      }
    }
  }

 private:
  void Say(const std::string& Text) {
    // One line each: an error's message may span several.
    std::string line = Text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += "\n";
    if (::write(Fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw TUnexpected{};
    }
  }

  [[noreturn]] void Unexpected(const std::string& Why) {
    Say("X " + Why);
    throw TUnexpected{};
  }

  int32_t Uniform(int32_t Lo, int32_t Hi) {  // [Lo, Hi)
    return Lo + static_cast<int32_t>(Random_() % static_cast<uint32_t>(Hi - Lo));
  }

  TRows& Rows(int T) { return Model_[Names_[T]]; }

  // This child's keys of table T, in order.
  std::vector<int32_t> OwnKeys(int T) {
    std::vector<int32_t> keys;
    TRows& rows = Rows(T);
    for (auto it = rows.lower_bound(Base(P_)); it != rows.end() && it->first < Base(P_) + kSpan;
         ++it)
      keys.push_back(it->first);
    return keys;
  }

  bool UTaken(int T, int32_t U, int32_t ExceptK) {
    for (const auto& [k, row] : Rows(T))
      if (row.U == U && k != ExceptK) return true;
    return false;
  }

  TRow RandomRow() {
    TRow r;
    r.U = Uniform(UBase(P_), UBase(P_) + 4 * kSpan);
    r.V = Uniform(0, 1000);
    const int32_t letters = Uniform(1, 6);
    for (int32_t i = 0; i < letters; ++i) r.N += static_cast<char>('a' + Random_() % 3);
    NewMemo(r);
    return r;
  }

  void NewMemo(TRow& R) {
    R.S = Uniform(1, 1 << 30);
    const uint32_t size = Random_() % 8;
    R.L = size < 2   ? 0
          : size < 5 ? Uniform(1, 200)
          : size < 7 ? Uniform(200, 5000)
                     : Uniform(5000, 30000);
  }

  void SetFields(TZelTable& T, const TRow& R) {
    T.FieldByName("U")->SetAsInteger(R.U);
    T.FieldByName("V")->SetAsInteger(R.V);
    T.FieldByName("N")->SetAsString(R.N);
    T.FieldByName("S")->SetAsInteger(R.S);
    T.FieldByName("B")->SetAsString(Memo(R.S, R.L));
  }

  // Positions table T on key K, which the model holds.
  void Find(TZelTable& T, int32_t K) {
    if (!T.FindKey({plat::Variant(K)}))
      Unexpected("key " + std::to_string(K) + " of " + T.TableName() + " not found");
  }

  void SetParams(const std::vector<std::pair<const char*, plat::Variant>>& Values) {
    for (const auto& [name, value] : Values) Q_.ParamByName(name)->SetValue(value);
  }

  int32_t Sql(const std::string& Text,
              const std::vector<std::pair<const char*, plat::Variant>>& Values) {
    Q_.SQL().SetText(Text);
    SetParams(Values);
    Q_.ExecSQL();
    return Q_.RowsAffected();
  }

  std::vector<std::pair<const char*, plat::Variant>> RowParams(int32_t K, const TRow& R) {
    return {{"k", plat::Variant(K)},   {"u", plat::Variant(R.U)},
            {"v", plat::Variant(R.V)}, {"n", plat::Variant(R.N)},
            {"s", plat::Variant(R.S)}, {"b", plat::Variant(Memo(R.S, R.L))}};
  }

  // Row R at key K of table T, a new row (Insert) or a change of one,
  // through the table component or through SQL.
  void Put(TOp& Op, int T, int32_t K, const TRow& R, bool Insert, bool UseSql) {
    const std::string& name = Names_[T];
    TZelTable& table = *Tables_[T];
    Op.Changes = {{name, K, false, R}};
    Op.Desc = std::string(UseSql ? "sql " : "") + (Insert ? "insert " : "edit ") + name + " " +
              Show(K, R);
    if (UseSql) {
      Op.ExpectedRows = 1;
      const std::string text =
          Insert ? "INSERT INTO " + name + " (K, U, V, N, S, B) VALUES (:k, :u, :v, :n, :s, :b)"
                 : "UPDATE " + name + " SET U = :u, V = :v, N = :n, S = :s, B = :b WHERE K = :k";
      Op.Run = [this, text, K, R] { return Sql(text, RowParams(K, R)); };
    } else {
      Op.Run = [this, &table, K, R, Insert] {
        if (Insert) {
          table.Append();
          table.FieldByName("K")->SetAsInteger(K);
        } else {
          Find(table, K);
          table.Edit();
        }
        SetFields(table, R);
        table.Post();
        return -1;
      };
    }
  }

  // A write on table T: through the table component only (Sql false), or
  // any kind.
  TOp Plan(int T, bool Sql) {
    const std::string& name = Names_[T];
    TZelTable& table = *Tables_[T];
    const std::vector<int32_t> keys = OwnKeys(T);
    const int kinds = Sql ? 9 : 3;
    int kind = static_cast<int>(Random_() % kinds);
    // Fill a table that runs low, thin one that grows large.
    if (keys.size() < 20 && Random_() % 2 == 0) kind = Sql && Random_() % 2 ? 3 : 0;
    if (keys.size() > 200 && Random_() % 2 == 0) kind = Sql ? 7 : 2;
    if (keys.empty() && (kind == 1 || kind == 2 || kind == 4 || kind == 5)) kind = 0;
    TOp op;
    if (kind == 0 || kind == 3) {
      // Insert one row; a key or U already there (now and then on purpose)
      // is refused.
      const int32_t k = !keys.empty() && Random_() % 6 == 0 ? keys[Random_() % keys.size()]
                                                            : Uniform(Base(P_), Base(P_) + kSpan);
      const TRow r = RandomRow();
      op.ExpectKeyViolation = Rows(T).count(k) != 0 || UTaken(T, r.U, -1);
      Put(op, T, k, r, true, kind == 3);
    } else if (kind == 1 || kind == 4) {
      // Change one row: its value, often its name, U or memo.
      const int32_t k = keys[Random_() % keys.size()];
      TRow r = Rows(T)[k];
      r.V = Uniform(0, 1000);
      if (Random_() % 2) r.N = RandomRow().N;
      if (Random_() % 3 == 0) r.U = Uniform(UBase(P_), UBase(P_) + 4 * kSpan);
      if (Random_() % 2) NewMemo(r);
      op.ExpectKeyViolation = UTaken(T, r.U, k);
      Put(op, T, k, r, false, kind == 4);
    } else if (kind == 2 || kind == 5) {
      const int32_t k = keys[Random_() % keys.size()];
      op.Changes = {{name, k, true, {}}};
      if (kind == 2) {
        op.Desc = "delete " + name + " " + std::to_string(k);
        op.Run = [this, &table, k] {
          Find(table, k);
          table.Delete();
          return -1;
        };
      } else {
        op.Desc = "sql delete " + name + " " + std::to_string(k);
        op.ExpectedRows = 1;
        op.Run = [this, name, k] {
          return this->Sql("DELETE FROM " + name + " WHERE K = :k", {{"k", plat::Variant(k)}});
        };
      }
    } else {
      // Many rows: a window of this child's keys.
      const int32_t width = Uniform(1, 40);
      const int32_t lo = Uniform(Base(P_), Base(P_) + kSpan - width);
      const int32_t hi = lo + width;
      std::vector<int32_t> inside;
      for (int32_t k : keys)
        if (k >= lo && k < hi) inside.push_back(k);
      op.ManyRows = true;
      op.ExpectedRows = static_cast<int32_t>(inside.size());
      const auto window = std::vector<std::pair<const char*, plat::Variant>>{
          {"lo", plat::Variant(lo)}, {"hi", plat::Variant(hi)}};
      const std::string where = " WHERE K >= :lo AND K < :hi";
      if (kind == 6 && inside.size() >= 2 && Random_() % 3 == 0) {
        // Every row of the window gets one U: refused, and nothing changes.
        const int32_t u = Uniform(UBase(P_), UBase(P_) + 4 * kSpan);
        op.ExpectKeyViolation = true;
        op.ExpectedRows = -1;
        op.Desc = "sql update many to one U " + name + " [" + std::to_string(lo) + "," +
                  std::to_string(hi) + ")";
        op.Run = [this, name, where, window, u] {
          auto values = window;
          values.emplace_back("u", plat::Variant(u));
          return this->Sql("UPDATE " + name + " SET U = :u" + where, values);
        };
      } else if (kind == 6) {
        const int32_t d = Uniform(-50, 50);
        for (int32_t k : inside) {
          TRow r = Rows(T)[k];
          r.V += d;
          op.Changes.push_back({name, k, false, r});
        }
        op.Desc = "sql update many " + name + " [" + std::to_string(lo) + "," + std::to_string(hi) +
                  ") V+" + std::to_string(d);
        op.Run = [this, name, where, window, d] {
          auto values = window;
          values.emplace_back("d", plat::Variant(d));
          return this->Sql("UPDATE " + name + " SET V = V + :d" + where, values);
        };
      } else if (kind == 7) {
        for (int32_t k : inside) op.Changes.push_back({name, k, true, {}});
        op.Desc =
            "sql delete many " + name + " [" + std::to_string(lo) + "," + std::to_string(hi) + ")";
        op.Run = [this, name, where, window] {
          return this->Sql("DELETE FROM " + name + where, window);
        };
      } else {
        // INSERT ... SELECT from another of the child's tables, the keys
        // moved by D and U made from the new key; any clash refuses all.
        const int source = (T + 1 + static_cast<int>(Random_() % 2)) % 3;
        const std::string& from = Names_[source];
        const int32_t d = Uniform(Base(P_) - lo, Base(P_) + kSpan - hi + 1);
        const int32_t e = d + UBase(P_) - Base(P_) + 2 * kSpan;
        inside.clear();
        for (int32_t k : OwnKeys(source))
          if (k >= lo && k < hi) inside.push_back(k);
        op.ExpectedRows = static_cast<int32_t>(inside.size());
        for (int32_t k : inside) {
          TRow r = Rows(source)[k];
          r.U = k + e;
          if (Rows(T).count(k + d) != 0 || UTaken(T, r.U, -1)) op.ExpectKeyViolation = true;
          op.Changes.push_back({name, k + d, false, r});
        }
        if (op.ExpectKeyViolation) op.ExpectedRows = -1;
        op.Desc = "sql insert select " + name + " from " + from + " [" + std::to_string(lo) + "," +
                  std::to_string(hi) + ") K+" + std::to_string(d);
        op.Run = [this, name, from, where, window, d, e] {
          return this->Sql("INSERT INTO " + name + " (K, U, V, N, S, B) SELECT K + (" +
                               std::to_string(d) + "), K + (" + std::to_string(e) +
                               "), V, N, S, B FROM " + from + where,
                           window);
        };
      }
    }
    if (op.ExpectKeyViolation) op.Changes.clear();
    return op;
  }

  void CancelEdits() {
    for (auto& t : Tables_) {
      try {
        if (t->State() == plat::dsEdit || t->State() == plat::dsInsert) t->Cancel();
      } catch (const EZelDatabaseError&) {
      }
    }
  }

  // Runs Op and notes its outcome; inside a transaction a write that
  // succeeded is only pending.
  TOutcome Execute(const TOp& Op, bool InTransaction) {
    Say("O " + Op.Desc);
    for (const TChange& c : Op.Changes) Say(Line(c));
    int32_t rows = -1;
    try {
      rows = Op.Run();
    } catch (const EZelDatabaseError& e) {
      CancelEdits();
      if (e.ErrorCode() == kLockTimeout) {
        Say("F 2809");
        if (!InTransaction) CheckNoTransaction();
        return TOutcome::TimedOut;
      }
      if (e.ErrorCode() == kKeyViolation && Op.ExpectKeyViolation) {
        Say("F 2601");
        if (!InTransaction) CheckNoTransaction();
        return TOutcome::Refused;
      }
      char code[16];
      std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(e.ErrorCode()));
      Unexpected(std::string("error ") + code + " " + e.what());
    }
    if (Op.ExpectKeyViolation) Unexpected("no key violation");
    if (Op.ExpectedRows >= 0 && rows != Op.ExpectedRows)
      Unexpected(std::to_string(rows) + " rows affected, expected " +
                 std::to_string(Op.ExpectedRows));
    Say("A");
    Apply(Model_, Op.Changes);
    if (!InTransaction) CheckNoTransaction();
    return TOutcome::Done;
  }

  // Outside a host transaction and table lock a write leaves no
  // transaction running.
  void CheckNoTransaction() {
    if (Db_.InTransaction() && !HostLocked_) Unexpected("a transaction stays open");
  }

  void Rollback(const TState& Before) {
    try {
      if (Db_.InTransaction()) Db_.Rollback();
    } catch (const EZelDatabaseError& e) {
      // The rollback reads the global header again under its lock, which
      // may time out once the transaction is undone.
      if (e.ErrorCode() != kLockTimeout || Db_.InTransaction())
        Unexpected(std::string("rollback failed: ") + e.what());
    }
    Model_ = Before;
    Say("R");
  }

  // One to five writes in a host transaction, committed or (a third of
  // them) rolled back; a write that timed out, or a statement of many rows
  // that failed, takes the transaction back.
  void Transaction() {
    const TState before = Model_;
    Say("T");
    try {
      Db_.StartTransaction();
    } catch (const EZelDatabaseError& e) {
      if (e.ErrorCode() != kLockTimeout) Unexpected(std::string("start: ") + e.what());
      Say("R");
      return;
    }
    const int writes = Uniform(1, 6);
    for (int i = 0; i < writes; ++i) {
      const TOp op = Plan(static_cast<int>(Random_() % 3), true);
      const TOutcome outcome = Execute(op, true);
      if (outcome == TOutcome::TimedOut || (outcome == TOutcome::Refused && op.ManyRows)) {
        Rollback(before);
        return;
      }
    }
    if (Random_() % 3 == 0) {
      Rollback(before);
      return;
    }
    Say("C");
    try {
      Db_.Commit();
    } catch (const EZelDatabaseError& e) {
      if (e.ErrorCode() != kLockTimeout) Unexpected(std::string("commit: ") + e.what());
      Rollback(before);
      return;
    }
    Say("K");
  }

  // A table locked by the host: a few posts into it, and one or two into
  // another table, each its own acknowledged write.
  void UnderTableLock() {
    const int t = static_cast<int>(Random_() % 3);
    Say("L " + Names_[t]);
    try {
      Tables_[t]->SetLocked(true);
    } catch (const EZelDatabaseError& e) {
      if (e.ErrorCode() != kLockTimeout) Unexpected(std::string("lock: ") + e.what());
      Say("F 2809");
      return;
    }
    HostLocked_ = true;
    const int writes = Uniform(1, 4);
    for (int i = 0; i < writes; ++i) Execute(Plan(t, false), false);
    const int other = (t + 1 + static_cast<int>(Random_() % 2)) % 3;
    const int elsewhere = Uniform(0, 3);
    for (int i = 0; i < elsewhere; ++i) Execute(Plan(other, false), false);
    try {
      Tables_[t]->SetLocked(false);
    } catch (const EZelDatabaseError& e) {
      Unexpected(std::string("unlock: ") + e.what());
    }
    HostLocked_ = false;
    Say("U");
    CheckNoTransaction();
  }

  int P_;
  int Fd_;
  bool HostLocked_ = false;
  std::mt19937 Random_;
  TState Model_;
  TZelDataBase Db_;
  std::vector<std::string> Names_;
  std::unique_ptr<TZelTable> Tables_[3];
  TZelQuery Q_;
};

int RunChild(const std::string& File, int P, uint32_t Seed, const std::string& Result,
             const TState& Model, int Ops) {
  const int fd = ::open(Result.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd < 0) return 4;
  int code = 0;
  try {
    TWorker worker(File, P, Seed, fd, Model);
    worker.Run(Ops);
  } catch (const TUnexpected&) {
    code = 3;
  } catch (const std::exception& e) {
    std::string line = std::string("X ") + e.what();
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += "\n";
    (void)!::write(fd, line.data(), line.size());
    code = 3;
  }
  ::close(fd);
  return code;
}

// ------------------------------------------------------------------ the parent

// What a child's result file says: the changes it was told succeeded, the
// write in flight when it ended (there whole or not at all), and why it
// stopped when it met something not allowed.
struct TReport {
  std::vector<TChange> Done;
  std::vector<TChange> InFlight;
  std::string InFlightDesc;
  std::string Unexpected;
  std::string LastOp;
  bool Open = false;  // ended inside a write or transaction
  int Writes = 0, TimedOut = 0, Refused = 0, Commits = 0, Rollbacks = 0;
};

TReport ReadReport(const std::string& Result) {
  TReport report;
  std::ifstream in(Result);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line cut by the kill is not there.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream lines(text);
  bool inTx = false, commitAsked = false, opOpen = false;
  std::vector<TChange> op, tx;
  std::string txDesc;
  for (std::string l; std::getline(lines, l);) {
    const char tag = l.empty() ? ' ' : l[0];
    switch (tag) {
      case 'O':
        opOpen = true;
        op.clear();
        report.LastOp = l.substr(2);
        break;
      case 'P':
      case 'D':
        op.push_back(ParseChange(l));
        break;
      case 'A':
        opOpen = false;
        ++report.Writes;
        if (inTx) {
          tx.insert(tx.end(), op.begin(), op.end());
          txDesc += report.LastOp + "; ";
        } else {
          report.Done.insert(report.Done.end(), op.begin(), op.end());
        }
        break;
      case 'F':
        opOpen = false;
        (l == "F 2809" ? report.TimedOut : report.Refused)++;
        break;
      case 'T':
        inTx = true;
        commitAsked = false;
        tx.clear();
        txDesc = "transaction: ";
        break;
      case 'C':
        commitAsked = true;
        break;
      case 'K':
        report.Done.insert(report.Done.end(), tx.begin(), tx.end());
        inTx = false;
        ++report.Commits;
        break;
      case 'R':
        inTx = false;
        opOpen = false;
        ++report.Rollbacks;
        break;
      case 'X': {
        // The child's last notes before it, for the diagnosis.
        std::vector<std::string> all;
        std::istringstream again(text);
        for (std::string a; std::getline(again, a);) all.push_back(a);
        std::string tail;
        for (size_t i = all.size() > 16 ? all.size() - 16 : 0; i + 1 < all.size(); ++i)
          tail += "\n    " + all[i];
        report.Unexpected = l.substr(2) + "\n  after:" + tail;
        break;
      }
      default:
        break;
    }
  }
  report.Open = inTx || opOpen;
  if (inTx && commitAsked) {
    report.InFlight = tx;
    report.InFlightDesc = txDesc + "commit";
  } else if (!inTx && opOpen) {
    report.InFlight = op;
    report.InFlightDesc = report.LastOp;
  }
  return report;
}

TState ReadTables(TZelDataBase& Db, const TState& Model) {
  TState state;
  for (const auto& [name, rows] : Model) {
    TZelTable t;
    t.SetDataBase(&Db);
    t.SetTableName(name);
    t.SetIndexName("pkK");
    t.Open();
    TRows& got = state[name];
    for (t.First(); !t.Eof(); t.Next()) {
      TRow r;
      r.U = t.FieldByName("U")->AsInteger();
      r.V = t.FieldByName("V")->AsInteger();
      r.N = t.FieldByName("N")->AsString();
      r.S = t.FieldByName("S")->AsInteger();
      const std::string memo = t.FieldByName("B")->AsString();
      r.L = static_cast<int32_t>(memo.size());
      if (memo != Memo(r.S, r.L)) r.L = -1;
      const int32_t k = t.FieldByName("K")->AsInteger();
      if (!got.emplace(k, r).second) r.L = -2;
    }
    t.Close();
  }
  return state;
}

std::string Differences(const std::string& Name, const TRows& Got, const TRows& Want) {
  std::ostringstream out;
  int shown = 0;
  for (const auto& [k, row] : Want) {
    const auto it = Got.find(k);
    if (it == Got.end()) {
      if (shown++ < 10) out << "  " << Name << " lost " << Show(k, row) << "\n";
    } else if (!(it->second == row)) {
      if (shown++ < 10)
        out << "  " << Name << " has " << Show(k, it->second) << ", wanted " << Show(k, row)
            << "\n";
    }
  }
  for (const auto& [k, row] : Got)
    if (Want.count(k) == 0 && shown++ < 10)
      out << "  " << Name << " has an extra row " << Show(k, row) << "\n";
  if (shown > 10) out << "  ... " << shown << " differences in all\n";
  return out.str();
}

// Each index walked in order holds every row once; each row is found by a
// key search of every index.
std::string CheckIndexes(TZelDataBase& Db, const std::string& Name, const TRows& Want) {
  std::ostringstream out;
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.Open();
  for (const char* index : {"pkK", "ixU", "ixV", "ixN"}) {
    t.SetIndexName(index);
    const std::string field = std::string(index).substr(2);
    std::multiset<int32_t> seen;
    plat::Variant last;
    bool first = true, ordered = true;
    for (t.First(); !t.Eof(); t.Next()) {
      seen.insert(t.FieldByName("K")->AsInteger());
      plat::Variant value = t.FieldByName(field)->AsVariant();
      if (!first) {
        if (field == "V") {
          ordered = ordered && value.AsInteger() <= last.AsInteger();
        } else if (field == "N") {
          ordered = ordered && value.AsString() >= last.AsString();
        } else {
          ordered = ordered && value.AsInteger() > last.AsInteger();
        }
      }
      last = value;
      first = false;
    }
    std::multiset<int32_t> want;
    for (const auto& [k, row] : Want) want.insert(k);
    if (seen != want)
      out << "  " << Name << "." << index << " walks " << seen.size() << " keys, the table has "
          << want.size() << " rows, or other keys\n";
    if (!ordered) out << "  " << Name << "." << index << " walks out of order\n";
    int missed = 0;
    for (const auto& [k, row] : Want) {
      const plat::Variant key = field == "K"   ? plat::Variant(k)
                                : field == "U" ? plat::Variant(row.U)
                                : field == "V" ? plat::Variant(row.V)
                                               : plat::Variant(row.N);
      bool found = false;
      if (t.FindKey({key})) {
        // Equal keys of a non-unique index: the row is one of them.
        for (; !t.Eof() && t.FieldByName(field)->AsString() == key.AsString(); t.Next())
          if (t.FieldByName("K")->AsInteger() == k) {
            found = true;
            break;
          }
      }
      if (!found && missed++ < 5)
        out << "  " << Name << "." << index << ": a key search misses " << Show(k, row) << "\n";
    }
  }
  t.Close();
  return out.str();
}

// The file against the model: the writes in flight are taken when they are
// there whole, then every table must match and every index agree.
// Whole counts the writes in flight found there, Gone those found absent.
std::string Verify(const std::string& File, TState& Model, const std::vector<TReport>& Reports,
                   int& Whole, int& Gone) {
  TZelDataBase db;
  Configure(db, File);
  Connect(db);
  const TState state = ReadTables(db, Model);
  std::ostringstream out;
  for (size_t p = 0; p < Reports.size(); ++p) {
    const TReport& r = Reports[p];
    if (r.InFlight.empty()) continue;
    TState after = Model;
    Apply(after, r.InFlight);
    bool isAfter = true, isBefore = true;
    for (const TChange& c : r.InFlight) {
      const auto got = [&](const TState& S) -> std::string {
        const auto table = S.find(c.Table);
        if (table == S.end()) return "-";
        const auto row = table->second.find(c.K);
        return row == table->second.end() ? "-" : Show(c.K, row->second);
      };
      isAfter = isAfter && got(state) == got(after);
      isBefore = isBefore && got(state) == got(Model);
    }
    if (isAfter) {
      Model = after;
      ++Whole;
    } else if (isBefore) {
      ++Gone;
    } else {
      out << "child " << p << "'s write in flight is there in part: " << r.InFlightDesc << "\n";
    }
  }
  for (const auto& [name, rows] : Model) {
    const auto got = state.find(name);
    out << Differences(name, got == state.end() ? TRows{} : got->second, rows);
    out << CheckIndexes(db, name, rows);
  }
  db.SetConnected(false);
  return out.str();
}

// Whether the child ended (it stays to be collected).
bool Ended(int Pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

// With ZEL_STRESS_KEEP set, a failed round's file and result files are
// copied into that directory for a closer look.
void Keep(const testsupport::TempDir& Dir) {
  const char* keep = std::getenv("ZEL_STRESS_KEEP");
  if (keep == nullptr || *keep == 0) return;
  std::error_code error;
  std::filesystem::copy(Dir.Path(), keep, std::filesystem::copy_options::recursive, error);
  std::printf("the round's files are in %s%s\n", keep, error ? " (in part)" : "");
}

void Stress(bool Kill, uint32_t DefaultSeed) {
  const int rounds = EnvInt("ZEL_STRESS_ROUNDS", 3);
  const int procs = std::clamp(EnvInt("ZEL_STRESS_PROCS", 3), 1, kMaxProcs);
  const int ops = EnvInt("ZEL_STRESS_OPS", 20);
  const auto seed = static_cast<uint32_t>(EnvInt("ZEL_STRESS_SEED", static_cast<int>(DefaultSeed)));
  std::printf("multi-process stress: seed %u, %d rounds, %d processes, %d writes each%s\n", seed,
              rounds, procs, ops, Kill ? ", with kills" : "");
  std::fflush(stdout);
  testsupport::TempDir dir;
  const std::string file = dir.File("stress.zel");
  Create(file, procs);
  TState model;
  for (const char* name : kShared) model[name];
  for (int p = 0; p < procs; ++p) model[OwnTable(p)];
  std::mt19937 random(seed);
  TReport totals;
  int whole = 0, gone = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::vector<int> pids(procs);
    std::vector<bool> victim(procs, false);
    std::vector<int> killAfter(procs, 0);
    std::vector<std::string> results(procs);
    if (Kill) {
      for (int p = 0; p < procs; ++p) victim[p] = random() % 2 == 0;
      victim[random() % procs] = true;
    }
    for (int p = 0; p < procs; ++p) {
      results[p] = dir.File("result" + std::to_string(p));
      const auto childSeed = static_cast<uint32_t>(random());
      // A child to be killed keeps writing until it is.
      const int childOps = victim[p] ? 1000000 : ops;
      killAfter[p] = static_cast<int>(random() % (6 * ops + 1));
      pids[p] = testsupport::StartChild([&, p, childSeed, childOps] {
        return RunChild(file, p, childSeed, results[p], model, childOps);
      });
    }
    // Kill each victim once its result file has killAfter[p] lines, plus a
    // moment more.
    const auto start = std::chrono::steady_clock::now();
    std::vector<bool> killed(procs, false);
    for (bool waiting = Kill; waiting;) {
      waiting = false;
      for (int p = 0; p < procs; ++p) {
        if (!victim[p] || killed[p]) continue;
        std::ifstream in(results[p]);
        const auto lines =
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(120);
        if (Ended(pids[p])) {
          killed[p] = true;
        } else if (lines >= killAfter[p] || late) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
          ::kill(pids[p], SIGKILL);
          killed[p] = true;
        } else {
          waiting = true;
        }
      }
      if (waiting) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::vector<TReport> reports;
    bool stop = false;
    for (int p = 0; p < procs; ++p) {
      const int status = testsupport::WaitChild(pids[p]);
      TReport report = ReadReport(results[p]);
      if (!report.Unexpected.empty()) {
        ADD_FAILURE() << "child " << p << ": " << report.Unexpected;
        stop = true;
      }
      if (victim[p]) {
        EXPECT_EQ(status, -SIGKILL) << "child " << p;
        if (status != -SIGKILL) stop = true;
      } else {
        EXPECT_EQ(status, 0) << "child " << p;
        EXPECT_FALSE(report.Open) << "child " << p << " ended inside a write";
        if (status != 0) stop = true;
      }
      if (!victim[p]) report.InFlight.clear();
      totals.Writes += report.Writes;
      totals.TimedOut += report.TimedOut;
      totals.Refused += report.Refused;
      totals.Commits += report.Commits;
      totals.Rollbacks += report.Rollbacks;
      Apply(model, report.Done);
      reports.push_back(std::move(report));
    }
    if (stop) {
      Keep(dir);
      return;
    }
    const std::string problems = Verify(file, model, reports, whole, gone);
    if (!problems.empty()) Keep(dir);
    ASSERT_EQ(problems, "");
    ASSERT_TRUE(testsupport::DatabaseIsIntact(file));
  }
  std::printf(
      "  %d writes done, %d timed out, %d refused on a unique key; %d commits, %d "
      "rollbacks\n",
      totals.Writes, totals.TimedOut, totals.Refused, totals.Commits, totals.Rollbacks);
  if (Kill)
    std::printf("  writes in flight at a kill: %d there whole, %d not there\n", whole, gone);
}

TEST(MultiProcessStress, WritersLoseNothingAndDamageNothing) {
  Stress(false, 20261212);
}

TEST(MultiProcessStress, KilledWritersKeepEveryAcknowledgedWrite) {
  Stress(true, 20261213);
}

// A statement outside a host transaction runs in one of its own. Its commit
// turns the read locks it kept into write locks; when another process reads
// one of those tables the commit times out (0x2809). The statement must then
// leave nothing behind: no transaction still open, and nothing of it that a
// later commit makes permanent.
TEST(MultiProcessStress, AStatementWhoseCommitTimesOutLeavesNothing) {
  testsupport::TempDir dir;
  const std::string file = dir.File("commit.zel");
  {
    TZelDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.SetConnected(true);
    TZelQuery q;
    q.SetDataBase(&db);
    q.SQL().SetText(
        "CREATE TABLE T (K INTEGER, V INTEGER, PRIMARY KEY (K));"
        "CREATE TABLE R (K INTEGER, V INTEGER, PRIMARY KEY (K));"
        "INSERT INTO T (K, V) VALUES (1, 1); INSERT INTO R (K, V) VALUES (5, 5)");
    q.ExecSQL();
    db.SetConnected(false);
  }
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  // Another process reads R until told to stop.
  const int pid = testsupport::StartChild([&] {
    TZelDataBase db;
    db.SetDataBaseName(file);
    db.SetConnected(true);
    TZelTable r;
    r.SetDataBase(&db);
    r.SetTableName("R");
    r.Open();
    r.ReadLockTable();
    char c = 0;
    (void)!::write(ready[1], "x", 1);
    (void)!::read(stop[0], &c, 1);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  TZelDataBase db;
  Configure(db, file);
  db.SetConnected(true);
  TZelQuery q;
  q.SetDataBase(&db);
  q.SQL().SetText("INSERT INTO T (K, V) SELECT K, V FROM R");
  try {
    q.ExecSQL();
    ADD_FAILURE() << "the commit did not wait for the reader";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), kLockTimeout) << e.what();
  }
  EXPECT_FALSE(db.InTransaction());
  (void)!::write(stop[1], "x", 1);
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
  // What the host's next commit would make permanent.
  if (db.InTransaction()) db.Commit();
  q.SQL().SetText("SELECT COUNT(*) FROM T");
  q.Open();
  EXPECT_EQ(q.Fields().Fields(0)->AsInteger(), 1);
  q.Close();
  db.SetConnected(false);
  EXPECT_TRUE(testsupport::DatabaseIsIntact(file));
}

}  // namespace
}  // namespace zel
