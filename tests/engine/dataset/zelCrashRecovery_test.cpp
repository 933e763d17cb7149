// Changes killed half-way: a forked child changes two tables with indexes
// and memos, telling the parent through a pipe what each change does before
// it starts and when it returned; the parent kills it with SIGKILL at a
// random moment. Reopening must recover the file: intact, every reported
// change there, nothing of an unfinished one visible. One variant commits
// random transactions; the other changes one record at a time with no
// transaction, and also creates, restructures and deletes a third table;
// a third does the same with the two tables locked by the host.
// A connection kept open through the kills of the first variant must see
// the recovered state at its next lock, never a torn one. ZEL_CRASH_ROUNDS sets the number of
// rounds of each variant (200 by default); the seed of a failing round is
// printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "engine/dataset/zelDatabase.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"

namespace zel {
namespace {

const char* const kTables[] = {"A", "B"};
// The table the variant without transactions creates, restructures and
// deletes; its state is its field count (0: absent).
const char* const kThird = "C";
constexpr int32_t kKeys = 30;

// Table name and key to value and memo length.
using TState = std::map<std::string, std::map<int32_t, std::pair<int32_t, int32_t>>>;

std::string Memo(int32_t V, int32_t Length) {
  return std::string(static_cast<size_t>(Length), static_cast<char>('a' + V % 26));
}

std::unique_ptr<TZelTable> OpenTable(TZelDataBase& Db, const std::string& Name) {
  auto t = std::make_unique<TZelTable>();
  t->SetDataBase(&Db);
  t->SetTableName(Name);
  return t;
}

void Create(const std::string& File) {
  TZelDataBase db;
  db.SetDataBaseName(File);
  db.CreateDatabase();
  db.SetConnected(true);
  for (const char* name : kTables) {
    auto t = OpenTable(db, name);
    t->FieldDefs().Add("K", plat::ftInteger);
    t->FieldDefs().Add("V", plat::ftInteger);
    t->FieldDefs().Add("M", plat::ftMemo);
    t->IndexDefs().Add("pkK", "K", {plat::ixPrimary, plat::ixUnique});
    t->IndexDefs().Add("ixV", "V", {});
    t->CreateTable();
  }
  db.SetConnected(false);
}

// Reads both tables; a memo that does not match its value is reported as
// length -1.
TState Read(TZelDataBase& db) {
  TState state;
  for (const char* name : kTables) {
    auto t = OpenTable(db, name);
    t->Open();
    auto& rows = state[name];
    for (t->First(); !t->Eof(); t->Next()) {
      const int32_t v = t->FieldByName("V")->AsInteger();
      const std::string m = t->FieldByName("M")->AsString();
      const auto length = static_cast<int32_t>(m.size());
      rows[t->FieldByName("K")->AsInteger()] = {v, m == Memo(v, length) ? length : -1};
    }
    t->Close();
  }
  auto third = OpenTable(db, kThird);
  if (third->Exists()) {
    third->Open();
    state[kThird][0] = {third->FieldCount(), 0};
    third->Close();
  }
  return state;
}

TState Read(const std::string& File) {
  TZelDataBase db;
  db.SetDataBaseName(File);
  db.SetConnected(true);
  TState state = Read(db);
  db.SetConnected(false);
  return state;
}

bool GoTo(TZelTable& T, int32_t K) {
  for (T.First(); !T.Eof(); T.Next())
    if (T.FieldByName("K")->AsInteger() == K) return true;
  return false;
}

void Say(int Fd, const std::string& Line) {
  (void)!::write(Fd, Line.data(), Line.size());
}

// A child's connection with both tables open.
struct TChildConnection {
  explicit TChildConnection(const std::string& File) {
    Db.SetDataBaseName(File);
    Db.SetConnected(true);
    for (int i = 0; i < 2; ++i) {
      Tables[i] = OpenTable(Db, kTables[i]);
      Tables[i]->Open();
    }
  }
  TZelDataBase Db;
  std::unique_ptr<TZelTable> Tables[2];
};

// The child: transactions until killed. Each change goes to the pipe as
// "table key value length" (length -2 for a delete) before the commit,
// "C" once the commit returned.
[[noreturn]] void Work(const std::string& File, uint32_t Seed, int Fd) {
  std::mt19937 random(Seed);
  TChildConnection child(File);
  TZelDataBase& db = child.Db;
  auto& tables = child.Tables;
  for (;;) {
    db.StartTransaction();
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < changes; ++i) {
      const int which = static_cast<int>(random() % 2);
      TZelTable& t = *tables[which];
      const auto k = static_cast<int32_t>(1 + random() % kKeys);
      const auto v = static_cast<int32_t>(random() % 1000);
      const auto length =
          static_cast<int32_t>(random() % 4) == 0 ? 0 : static_cast<int32_t>(random() % 6000);
      std::ostringstream line;
      line << which << " " << k << " ";
      if (GoTo(t, k)) {
        if (random() % 3 == 0) {
          t.Delete();
          line << "0 -2\n";
          Say(Fd, line.str());
          continue;
        }
        t.Edit();
      } else {
        t.Append();
        t.FieldByName("K")->SetAsInteger(k);
      }
      t.FieldByName("V")->SetAsInteger(v);
      t.FieldByName("M")->SetAsString(Memo(v, length));
      t.Post();
      line << v << " " << length << "\n";
      Say(Fd, line.str());
    }
    db.Commit();
    Say(Fd, "C\n");
  }
}

// One record at a time, no transaction: each change goes to the pipe as
// Work's do, or "T fields" for a change of the third table, before it
// starts, and "C" once it returned. With HostLocks the two tables stay
// locked by the host (SetLocked) while they are open.
[[noreturn]] void ChangeOneByOne(const std::string& File, uint32_t Seed, int Fd, bool HostLocks) {
  std::mt19937 random(Seed);
  TChildConnection child(File);
  TZelDataBase& db = child.Db;
  auto& tables = child.Tables;
  const auto lockTables = [&] {
    if (HostLocks)
      for (auto& t : tables) t->SetLocked(true);
  };
  lockTables();
  int32_t third = 0;
  {
    auto t = OpenTable(db, kThird);
    if (t->Exists()) {
      t->Open();
      third = t->FieldCount();
      t->Close();
    }
  }
  for (;;) {
    if (random() % 8 == 0) {
      // Absent, then two fields, then three, then absent again.
      const int32_t next = third == 0 ? 2 : third == 2 ? 3 : 0;
      // These need the database to themselves.
      for (auto& t : tables) t->Close();
      db.SetConnected(false);
      db.SetExclusive(true);
      db.SetConnected(true);
      Say(Fd, "T " + std::to_string(next) + "\n");
      auto t = OpenTable(db, kThird);
      if (next == 2) {
        t->FieldDefs().Add("K", plat::ftInteger);
        t->FieldDefs().Add("M", plat::ftMemo);
        t->IndexDefs().Add("pkK", "K", {plat::ixPrimary, plat::ixUnique});
        t->CreateTable();
      } else if (next == 3) {
        t->RestructureFieldDefs().AddAndSetFieldDef("X", plat::ftInteger, 0, 0, false, "");
        t->RestructureTable({});
      } else {
        db.DeleteTable(kThird, false);
      }
      third = next;
      Say(Fd, "C\n");
      t.reset();
      db.SetConnected(false);
      db.SetExclusive(false);
      db.SetConnected(true);
      for (auto& table : tables) table->Open();
      lockTables();
      continue;
    }
    const int which = static_cast<int>(random() % 2);
    TZelTable& t = *tables[which];
    const auto k = static_cast<int32_t>(1 + random() % kKeys);
    const auto v = static_cast<int32_t>(random() % 1000);
    const auto length = random() % 4 == 0 ? 0 : static_cast<int32_t>(random() % 6000);
    std::ostringstream line;
    line << which << " " << k << " ";
    if (GoTo(t, k) && random() % 3 == 0) {
      line << "0 -2\n";
      Say(Fd, line.str());
      t.Delete();
    } else {
      line << v << " " << length << "\n";
      Say(Fd, line.str());
      if (t.Eof() || t.FieldByName("K")->AsInteger() != k) {
        t.Append();
        t.FieldByName("K")->SetAsInteger(k);
      } else {
        t.Edit();
      }
      t.FieldByName("V")->SetAsInteger(v);
      t.FieldByName("M")->SetAsString(Memo(v, length));
      t.Post();
    }
    Say(Fd, "C\n");
  }
}

[[noreturn]] void WorkWithoutTransactions(const std::string& File, uint32_t Seed, int Fd) {
  ChangeOneByOne(File, Seed, Fd, false);
}

[[noreturn]] void WorkUnderHostLocks(const std::string& File, uint32_t Seed, int Fd) {
  ChangeOneByOne(File, Seed, Fd, true);
}

void Change(TState& State, const std::string& Line) {
  std::istringstream in(Line);
  if (Line[0] == 'T') {
    std::string tag;
    int32_t fields = 0;
    in >> tag >> fields;
    State.erase(kThird);
    if (fields != 0) State[kThird][0] = {fields, 0};
    return;
  }
  int which = 0, k = 0, v = 0, length = 0;
  in >> which >> k >> v >> length;
  auto& rows = State[kTables[which]];
  if (length == -2) {
    rows.erase(k);
  } else {
    rows[k] = {v, length};
  }
}

std::string Show(const TState& State) {
  std::ostringstream out;
  for (const auto& [name, rows] : State) {
    out << name << ":";
    for (const auto& [k, row] : rows) out << " " << k << "=" << row.first << "/" << row.second;
    out << "\n";
  }
  return out.str();
}

using TWork = void (*)(const std::string& File, uint32_t Seed, int Fd);

// Observe: a connection stays open through every kill.
void KillRounds(TWork Work, uint32_t Seed, bool Observe) {
  const char* rounds = std::getenv("ZEL_CRASH_ROUNDS");
  const int total = rounds != nullptr ? std::atoi(rounds) : 200;
  const uint32_t seed = Seed;
  testsupport::TempDir dir;
  const std::string file = dir.File("crash.dat");
  Create(file);
  TState committed = Read(file);
  // Open through every kill; on even rounds it is the first to look.
  TZelDataBase observer;
  observer.SetDataBaseName(file);
  observer.SetConnected(Observe);
  std::mt19937 random(seed);
  for (int round = 0; round < total; ++round) {
    const uint32_t childSeed = static_cast<uint32_t>(random());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int pid = testsupport::StartChild([&] {
      ::close(fds[0]);
      Work(file, childSeed, fds[1]);
      return 0;
    });
    ::close(fds[1]);
    // Kill after a few reported commits and a random delay.
    const int commitsBeforeKill = static_cast<int>(random() % 2);
    const auto delay = std::chrono::microseconds(random() % 10000);
    std::string pending, buffer;
    int commits = 0;
    bool killed = false;
    const auto take = [&](const std::string& Line) {
      if (Line == "C") {
        std::istringstream lines(pending);
        for (std::string l; std::getline(lines, l);) Change(committed, l);
        pending.clear();
        ++commits;
      } else {
        pending += Line + "\n";
      }
    };
    char chunk[4096];
    while (!killed && commits < commitsBeforeKill) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t at; (at = buffer.find('\n')) != std::string::npos; buffer.erase(0, at + 1))
        take(buffer.substr(0, at));
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t at; (at = buffer.find('\n')) != std::string::npos; buffer.erase(0, at + 1))
        take(buffer.substr(0, at));
    }
    ::close(fds[0]);
    EXPECT_EQ(testsupport::WaitChild(pid), -SIGKILL);
    // The last transaction may have committed without saying so.
    TState whole = committed;
    {
      std::istringstream lines(pending);
      for (std::string l; std::getline(lines, l);) Change(whole, l);
    }
    const TState state = Observe && round % 2 == 0 ? Read(observer) : Read(file);
    if (Observe && round % 2 != 0) {
      ASSERT_EQ(Show(Read(observer)), Show(state));
    }
    ASSERT_TRUE(testsupport::DatabaseIsIntact(file));
    if (state == whole && !pending.empty()) {
      committed = whole;
    } else {
      ASSERT_EQ(Show(state), Show(committed));
    }
  }
  observer.SetConnected(false);
}

TEST(CrashRecovery, KilledCommitsAreRecoveredWholeOrNotAtAll) {
  KillRounds(Work, 20261210, true);
}

TEST(CrashRecovery, ChangesWithoutTransactionSurviveWholeOrNotAtAll) {
  // The third table's changes need the database to the child alone.
  KillRounds(WorkWithoutTransactions, 20260211, false);
}

TEST(CrashRecovery, ChangesUnderTheHostsTableLocksSurviveEachOnItsOwn) {
  KillRounds(WorkUnderHostLocks, 20261212, false);
}

}  // namespace
}  // namespace zel
