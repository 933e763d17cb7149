// Creating, renaming and deleting tables under a failing disk: every write
// and flush of the operation fails in turn. The host must see the engine's
// error, the connection must go on with the catalogue the file holds
// (before or after, never a table the file lost), and the file, reopened,
// must be whole and hold the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseTable.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelDisk.h"
#include "platform/os/Files.h"
#include "platform/rtl/Lists.h"
#include "support/DatabaseCheck.h"
#include "support/FaultingFileSystem.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using testsupport::FaultingFileSystem;
using Names = std::vector<std::string>;

void Connect(TZelDataBase& Db, const std::string& File) {
  Db.SetDataBaseName(File);
  Db.SetExclusive(true);
  Db.SetConnected(true);
}

void CreateTable(TZelDataBase& Db, const std::string& Name) {
  TZelTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.FieldDefs().Add("K", plat::ftInteger);
  t.FieldDefs().Add("M", plat::ftMemo);
  t.IndexDefs().Add("ixK", "K", {plat::ixPrimary, plat::ixUnique});
  t.CreateTable();
}

Names TableNames(TZelDataBase& Db) {
  plat::TStringList list;
  Db.GetTableNames(list, false);
  Names names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

struct Case {
  const char* Name;
  std::function<void(TZelDataBase&)> Run;
  Names Before, After;
};

TEST(CatalogueFaults, AFailedChangeIsReportedAndLeavesTheCatalogueBeforeOrAfter) {
  const std::vector<Case> cases = {
      {"create", [](TZelDataBase& Db) { CreateTable(Db, "B"); }, {"A"}, {"A", "B"}},
      {"rename", [](TZelDataBase& Db) { Db.RenameTable("A", "C"); }, {"A"}, {"C"}},
      {"delete", [](TZelDataBase& Db) { Db.DeleteTable("A", false); }, {"A"}, {}},
  };
  testsupport::TempDir dir;
  const std::string start = dir.File("start.zel");
  const std::string name = dir.File("faulted.zel");
  {
    TZelDataBase db;
    db.SetDataBaseName(start);
    db.CreateDatabase();
    Connect(db, start);
    CreateTable(db, "A");
    db.SetConnected(false);
  }
  const auto fromStart = [&] {
    plat::DeleteFile(name);
    plat::DeleteFile(TDiskMgr::GetLockFileName(name));
    ASSERT_TRUE(plat::CopyFile(start, name, false));
  };

  FaultingFileSystem files;
  files.SetTarget(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fromStart();
    files.Reset();
    {
      testsupport::InstalledFileSystem installed(files);
      TZelDataBase db;
      Connect(db, name);
      files.Reset();
      c.Run(db);
      EXPECT_EQ(TableNames(db), c.After);
    }
    ASSERT_GT(files.Count(FaultingFileSystem::opWrite), 0);
    for (const auto& fault :
         files.CountedCalls({FaultingFileSystem::opWrite, FaultingFileSystem::opFlush})) {
      SCOPED_TRACE(FaultingFileSystem::Describe(fault));
      fromStart();
      Names seen;
      {
        testsupport::InstalledFileSystem installed(files);
        TZelDataBase db;
        Connect(db, name);
        files.Reset();
        files.FailAt(fault.Op, fault.N);
        EXPECT_THROW(c.Run(db), EZelDatabaseError);
        EXPECT_TRUE(files.Struck());
        // The disk works again: the connection goes on from what the file
        // holds, and a change that did not happen can be made again.
        files.Reset();
        seen = TableNames(db);
        EXPECT_TRUE(seen == c.Before || seen == c.After);
        if (seen == c.Before) {
          c.Run(db);
          seen = c.After;
        }
        db.SetConnected(false);
      }
      EXPECT_TRUE(testsupport::DatabaseIsIntact(name));
      TZelDataBase db;
      Connect(db, name);
      EXPECT_EQ(TableNames(db), seen);
      db.SetConnected(false);
    }
  }
}

}  // namespace
}  // namespace zel
