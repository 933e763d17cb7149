// The spill file of a connection whose process is killed in a large
// transaction: the database keeps its committed state, and the file left is
// removed by the next connection that opens the database, never one a live
// connection holds.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "engine/storage/PartsDatabase.h"
#include "engine/storage/PartsDatabaseCheck.h"
#include "engine/storage/zelDiskSpill.h"
#include "platform/os/Files.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using namespace partsdb;

// The parts of both tables in key order: "id/name/notes length" each.
std::string PartsOf(const std::string& Name) {
  std::string state;
  TDatabase db(Name);
  for (const TTableSpec& spec : PartsTables()) {
    TTable table(db.Tables, *MakePartsDef(spec.Name, spec.Level, spec.TableID));
    for (const TPart& part : table.InOrder("pkID"))
      state +=
          std::to_string(part.ID) + "/" + part.Name + "/" + std::to_string(part.Notes.size()) + " ";
    table.Close();
    state += "\n";
  }
  db.Close();
  return state;
}

TEST(SpillFile, AKilledConnectionLeavesOnlyAFileTheNextConnectionRemoves) {
  testsupport::TempDir dir;
  const std::string name = dir.File("parts.zel");
  const std::string first = TSpillFile::NameFor(name, 1);
  const std::string second = TSpillFile::NameFor(name, 2);
  EXPECT_EQ(first, dir.File("parts.1.spl"));
  BuildSample(name);
  const std::string before = PartsOf(name);

  // Killed while its transaction's pages wait in the spill file.
  const int killed = testsupport::RunInChild([&] {
    TDatabase db(name);
    db.Disk.File().PageCache().ResetPageCount(4);
    db.Disk.File().TransactionCache().ResetPageCount(4);
    db.Disk.DiskStartTransaction(false);
    for (int32_t round = 0; round < 50 && !plat::FileExists(first); ++round)
      for (const TTableSpec& spec : PartsTables()) {
        TTable table(db.Tables, *MakePartsDef(spec.Name, spec.Level, spec.TableID));
        for (int32_t id = 100 + round * 10; id < 105 + round * 10; ++id)
          table.Add({id, "Part " + std::to_string(id), LongNotes(id)});
        table.Close();
      }
    if (!plat::FileExists(first)) return 1;
    std::raise(SIGKILL);
    return 2;
  });
  ASSERT_EQ(killed, -SIGKILL);
  ASSERT_TRUE(plat::FileExists(first));
  plat::DeleteFile(TDiskMgr::GetLockFileName(name));

  // The next connection removes it, and finds the committed state.
  EXPECT_EQ(PartsOf(name), before);
  EXPECT_FALSE(plat::FileExists(first));
  EXPECT_TRUE(PartsAreIntact(name));

  // A spill file in use is left alone; another connection takes the next
  // name, and each goes with its transaction.
  TDatabase db(name);
  db.Disk.File().PageCache().ResetPageCount(4);
  db.Disk.File().TransactionCache().ResetPageCount(4);
  db.Disk.DiskStartTransaction(false);
  {
    TTable table(db.Tables, *MakePartsDef("Parts", encNone, 1));
    for (int32_t id = 100; id < 140; ++id)
      table.Add({id, "Part " + std::to_string(id), LongNotes(id)});
    table.Close();
  }
  ASSERT_TRUE(plat::FileExists(first));
  const int other = testsupport::RunInChild([&] {
    TSpillFile::RemoveLeftovers(name);
    if (!plat::FileExists(first)) return 1;
    TSpillFile spill;
    spill.Reset(name, kPageSize);
    const std::vector<uint8_t> page(kPageSize, 7);
    const int64_t slot = spill.Put(page.data(), -1);
    std::vector<uint8_t> back(kPageSize, 0);
    spill.Get(slot, back.data());
    if (back != page || !plat::FileExists(second)) return 2;
    spill.Drop();
    return plat::FileExists(second) ? 3 : 0;
  });
  EXPECT_EQ(other, 0);
  db.Disk.DiskCommit();
  EXPECT_FALSE(plat::FileExists(first));
  db.Close();
  EXPECT_TRUE(PartsAreIntact(name));
  EXPECT_NE(PartsOf(name), before);
}

}  // namespace
}  // namespace zel
