// Every SQL case file run through the query component, on a database file
// (checked whole afterwards) and on the memory database: the same
// statements must give the same rows, counts and errors on both.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/sql/zelSQL.h"
#include "engine/storage/zelInterfaceUnit.h"
#include "support/DatabaseCheck.h"
#include "support/TestDir.h"
#include "tests/engine/sql/zelSqlCaseRunner.h"

namespace zel {
namespace {

using testing::SqlCase;

// What a failed statement says: its code, its table message and the whole
// message, so that a case can name any of them.
std::string ErrorText(const std::exception& E) {
  const auto* zel = dynamic_cast<const EZelDatabaseError*>(&E);
  if (zel == nullptr) return E.what();
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X ", static_cast<unsigned>(zel->ErrorCode()));
  return code + zel->TableMessage() + " | " + zel->Message();
}

// Columns and indexes: "a:Integer b:String(10) | ib[b]".
std::string Structure(TZelDataBase& Db, const std::string& Name) {
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.SetMemory(Db.DataBaseName() == MemoryDatabaseName);
  t.Open();
  std::string out;
  for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) {
    const plat::TFieldDef* d = t.FieldDefs().Items(i);
    out += (i ? " " : "") + d->Name() + ":" + std::string(plat::FieldTypeNames[d->DataType()]);
    if (d->DataType() == plat::ftString) out += "(" + std::to_string(d->Size()) + ")";
  }
  out += " |";
  for (int32_t i = 0; i < t.IndexDefs().Count(); ++i) {
    const plat::TIndexDef* d = t.IndexDefs().Items(i);
    out += " " + d->Name() + "[" + d->Fields() + "]";
  }
  t.Close();
  return out;
}

class SqlCases : public ::testing::TestWithParam<bool> {
 protected:
  bool OnDisk() const { return GetParam(); }

  void Connect() {
    Db.SetDataBaseName(OnDisk() ? File() : std::string(MemoryDatabaseName));
    if (OnDisk()) Db.CreateDatabase();
    Db.SetConnected(true);
    Q.SetDataBase(&Db);
  }

  // Leaves nothing behind for the next file: the memory database's tables
  // live as long as the process.
  void Disconnect() {
    Q.Close();
    if (Db.InTransaction()) Db.Rollback();
    if (!OnDisk()) {
      plat::TStringList names;
      Db.GetTableNames(names, true);
      for (int32_t i = 0; i < names.Count(); ++i) Db.DeleteTable(names.Strings(i), true);
    }
    Db.SetConnected(false);
    if (OnDisk()) {
      EXPECT_TRUE(testsupport::DatabaseIsIntact(File()));
      std::remove(File().c_str());
    }
  }

  std::string File() const { return Dir.File("cases.zel"); }

  void SetUp(const SqlCase& C) {
    Q.Close();
    Q.SQL().SetText(C.Statement);
    Q.SetMaxRecords(C.MaxRecords);
    for (const auto& [name, value] : C.Params) Q.ParamByName(name)->SetValue(value);
  }

  std::vector<std::string> Run(const SqlCase& C) {
    if (C.Kind == SqlCase::kTable) return {Structure(Db, C.Statement)};
    SetUp(C);
    if (C.Kind == SqlCase::kStatement) {
      Q.ExecSQL();
      if (C.Affected) {
        EXPECT_EQ(Q.RowsAffected(), *C.Affected);
      }
      return {};
    }
    Q.Open();
    std::vector<std::string> rows =
        testing::VisibleRows(Q, [](plat::TField& f) { return testing::SqlCaseValue(f.Value()); });
    Q.Close();
    return rows;
  }

  testsupport::TempDir Dir;
  TZelDataBase Db;
  TZelQuery Q;
};

TEST_P(SqlCases, EveryCaseFileGivesItsOutcomes) {
  for (const testing::SqlCaseFile& file : testing::ReadSqlCaseFiles()) {
    SCOPED_TRACE(file.Name);
    Connect();
    try {
      const std::string setup = file.SetupFor(OnDisk());
      Q.SQL().SetText(setup);
      if (!setup.empty()) Q.ExecSQL();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "setup: " << ErrorText(e);
      Disconnect();
      continue;
    }
    for (const SqlCase& c : file.Cases) {
      if (c.DiskOnly && !OnDisk()) continue;
      testing::RunSqlCase(
          c, [&] { return Run(c); }, ErrorText);
      // A statement's own transaction ends with it, failed or not.
      EXPECT_FALSE(Db.InTransaction());
    }
    Disconnect();
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, SqlCases, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& I) {
                           return std::string(I.param ? "Disk" : "Memory");
                         });

}  // namespace
}  // namespace zel
