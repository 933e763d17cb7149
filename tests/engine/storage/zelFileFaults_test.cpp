// Storage operations under a failing disk. Each operation runs once cleanly
// to count its file accesses, then again from the same starting file with
// the Nth write failed, the Nth write torn, or the Nth read or flush failed,
// for every N. Each time the engine must raise its error, and the file,
// reopened, must pass the integrity checker and hold either the state before
// the operation or the state after it (or after one of its steps, where each
// step stands alone).
//
// A commit goes through its journal: the reopened file is recovered to the
// state before it. Outside a transaction each change commits the same way
// on its own (an implicit transaction), so no fault may leave a damaged file.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/PartsDatabase.h"
#include "engine/storage/PartsDatabaseCheck.h"
#include "engine/storage/zelCommonError.h"
#include "platform/os/Files.h"
#include "support/FaultingFileSystem.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using namespace partsdb;
using testsupport::FaultingFileSystem;

// What the file holds, as a reader sees it: each table's records in key
// order, or that the table (or the file) is not there.
std::string StateOf(const std::string& Name) {
  if (!plat::FileExists(Name)) return "no file";
  std::ostringstream state;
  TDatabase db(Name);
  for (const TTableSpec& spec : PartsTables()) {
    state << spec.Name << ":";
    try {
      TTable table(db.Tables, *MakePartsDef(spec.Name, spec.Level, spec.TableID));
      for (const TPart& part : table.InOrder("pkID"))
        state << " " << part.ID << "/" << part.Name << "/" << part.Notes.size();
      table.Close();
    } catch (const EZelDatabaseError& e) {
      state << " absent";
    }
    state << "\n";
  }
  db.Close();
  return state.str();
}

void AddParts(TDatabase& Db, int32_t FirstID) {
  for (const TTableSpec& spec : PartsTables()) {
    TTable table(Db.Tables, *MakePartsDef(spec.Name, spec.Level, spec.TableID));
    for (int32_t id = FirstID; id < FirstID + 3; ++id)
      table.Add({id, "Part " + std::to_string(id), id % 2 == 0 ? LongNotes(id) : ""});
    table.Close();
  }
}

// Which file the faults strike.
enum TFaultTarget { ftDatabase, ftJournal, ftSpill };

std::string TargetName(TFaultTarget Target, const std::string& Name) {
  switch (Target) {
    case ftJournal:
      return JournalFileName(Name);
    case ftSpill:
      return TSpillFile::NameFor(Name, 1);
    case ftDatabase:
      break;
  }
  return Name;
}

// A transaction larger than caches of four pages: most of its changed
// pages wait in the spill file until commit.
void SpillingCommit(const std::string& Name) {
  TDatabase db(Name);
  db.Disk.File().PageCache().ResetPageCount(4);
  db.Disk.File().TransactionCache().ResetPageCount(4);
  db.Disk.DiskStartTransaction(false);
  AddParts(db, 10);
  AddParts(db, 20);
  db.Disk.DiskCommit();
  db.Close();
}

struct Operation {
  const char* Name;
  // Makes the starting file (the native file system).
  std::function<void(const std::string&)> Prepare;
  // The operation's first Steps steps, ending with everything closed.
  std::function<void(const std::string&, int Steps)> Run;
  // Steps that each stand alone (records added outside a transaction): a
  // failure may leave the state after any of them.
  int Steps = 1;
  TFaultTarget Target = ftDatabase;
  // Whether the run's last read may fail unraised: a rollback that undid
  // everything reports nothing when it cannot read the header again.
  bool QuietLastRead = false;
};

// The sample with a commit that died half-way: its journal is left beside
// the file, which holds part of the new pages.
void BuildSampleWithDeadCommit(const std::string& Name) {
  BuildSample(Name);
  FaultingFileSystem files;
  files.SetTarget(Name);
  testsupport::InstalledFileSystem installed(files);
  TDatabase db(Name);
  db.Disk.DiskStartTransaction(false);
  AddParts(db, 10);
  files.Reset();
  // The first write in place is torn; playing the journal back then fails
  // as well, so the journal stays.
  files.TearWriteAt(1, 100);
  try {
    db.Disk.DiskCommit();
  } catch (const EZelDatabaseError&) {
  }
  try {
    db.Close();
  } catch (const EZelDatabaseError&) {
  }
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"create", [](const std::string&) {}, [](const std::string& Name, int) { CreateFile(Name); }},
      {"create table", CreateFile,
       [](const std::string& Name, int) {
         TDatabase db(Name);
         std::unique_ptr<TTableDef> def = MakePartsDef("Parts", encNone);
         db.Tables.CreateTableDef("Parts", *def);
         db.Close();
       }},
      {"delete table", BuildSample,
       [](const std::string& Name, int) {
         TDatabase db(Name);
         std::unique_ptr<TTableDef> def = MakePartsDef("Parts", encNone, 1);
         db.Tables.DeleteTableDef("Parts", *def);
         db.Close();
       }},
      {"commit", BuildSample,
       [](const std::string& Name, int) {
         TDatabase db(Name);
         db.Disk.DiskStartTransaction(false);
         AddParts(db, 10);
         db.Disk.DiskCommit();
         db.Close();
       }},
      {"forced to disk", BuildSample,
       [](const std::string& Name, int) {
         TDatabase db(Name);
         db.Disk.DiskStartTransaction(false);
         AddParts(db, 10);
         db.Disk.ForceToDisk();
         db.Disk.DiskCommit();
         db.Close();
       }},
      {"rollback", BuildSample,
       [](const std::string& Name, int) {
         TDatabase db(Name);
         db.Disk.DiskStartTransaction(false);
         AddParts(db, 10);
         db.Disk.DiskRollback();
         db.Close();
       },
       1, ftDatabase, true},
      {"page allocation", BuildSample,
       [](const std::string& Name, int) {
         // Taken for the plain table's blob store and given back: the map
         // and the free lists change, the tables do not.
         TDatabase db(Name);
         const std::vector<uint8_t> pages(3 * kPageSize, 0);
         const uint32_t address = db.Disk.WriteNewPages(1, afCached, 3, pages.data(), iuBlobBlocks);
         db.Disk.ReleasePages(address, 3);
         db.Close();
       }},
      {"index inserts", BuildSample,
       [](const std::string& Name, int Steps) {
         TDatabase db(Name);
         TTable table(db.Tables, *MakePartsDef("Parts", encNone, 1));
         // Each record with its memo and keys is one change, as a cursor
         // makes it.
         for (int32_t id = 20; id < 20 + Steps; ++id) {
           TDiskMgr::TImplicitTransaction atomic(db.Disk);
           table.Add({id, "Part " + std::to_string(id), id % 2 == 0 ? LongNotes(id) : ""});
           atomic.Commit();
         }
         table.Close();
         db.Close();
       },
       3},
      {"recovery", BuildSampleWithDeadCommit,
       [](const std::string& Name, int) {
         TDatabase db(Name);
         db.Disk.SetTableLock(1, ltRead);
         db.Close();
       },
       1, ftJournal},
      {"spilled commit", BuildSample, [](const std::string& Name, int) { SpillingCommit(Name); }, 1,
       ftSpill},
      {"spilled commit to the database", BuildSample,
       [](const std::string& Name, int) { SpillingCommit(Name); }},
  };
  return operations;
}

struct Fault {
  FaultingFileSystem::Operation Kind;
  int64_t N;
  bool Torn;
  int32_t Code;  // the error the engine must raise; 0: it may raise any or none
};

std::string Describe(const Fault& F) {
  return std::string(F.Torn ? "torn " : "failed ") + FaultingFileSystem::OperationName(F.Kind) +
         " " + std::to_string(F.N);
}

void PrintTo(const Operation& Op, std::ostream* Out) {
  *Out << Op.Name;
}

class FileFaults : public ::testing::TestWithParam<Operation> {};

TEST_P(FileFaults, FailureLeavesTheFileBeforeOrAfter) {
  const Operation& op = GetParam();
  testsupport::TempDir dir;
  const std::string start = dir.File("start.zel");
  const std::string name = dir.File("faulted.zel");
  op.Prepare(start);
  if (op.Target == ftJournal) {
    ASSERT_TRUE(plat::FileExists(JournalFileName(start)));
  }
  const auto fromStart = [&] {
    plat::DeleteFile(name);
    plat::DeleteFile(JournalFileName(name));
    if (plat::FileExists(start)) {
      ASSERT_TRUE(plat::CopyFile(start, name, false));
    }
    if (plat::FileExists(JournalFileName(start))) {
      ASSERT_TRUE(plat::CopyFile(JournalFileName(start), JournalFileName(name), false));
    }
  };

  // The clean runs: the sound outcomes (before, after each step) and the
  // accesses to fail.
  std::set<std::string> sound;
  for (int steps = 1; steps < op.Steps; ++steps) {
    fromStart();
    op.Run(name, steps);
    sound.insert(StateOf(name));
  }
  fromStart();
  sound.insert(StateOf(name));
  FaultingFileSystem files;
  files.SetTarget(TargetName(op.Target, name));
  // Reading the state recovered a journal: the run starts over.
  fromStart();
  {
    testsupport::InstalledFileSystem installed(files);
    op.Run(name, op.Steps);
  }
  ASSERT_TRUE(PartsAreIntact(name));
  sound.insert(StateOf(name));

  std::vector<Fault> faults;
  for (int64_t n = 1; n <= files.Count(FaultingFileSystem::opWrite); ++n) {
    faults.push_back({FaultingFileSystem::opWrite, n, false, 0x2402});
    faults.push_back({FaultingFileSystem::opWrite, n, true, 0x2402});
  }
  // A journal that cannot be read is kept, and the database may not be
  // written until it is played back.
  const int32_t readCode = op.Target == ftJournal ? 0x2101 : 0x2401;
  const int64_t reads = files.Count(FaultingFileSystem::opRead);
  for (int64_t n = 1; n <= reads; ++n)
    faults.push_back(
        {FaultingFileSystem::opRead, n, false, op.QuietLastRead && n == reads ? 0 : readCode});
  for (int64_t n = 1; n <= files.Count(FaultingFileSystem::opFlush); ++n)
    faults.push_back({FaultingFileSystem::opFlush, n, false, 0x2102});
  for (const auto kind : {FaultingFileSystem::opRename, FaultingFileSystem::opRemove})
    for (int64_t n = 1; n <= files.Count(kind); ++n) faults.push_back({kind, n, false, 0});
  ASSERT_FALSE(faults.empty());

  std::vector<std::string> broken;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(Describe(fault));
    fromStart();
    files.Reset();
    if (fault.Torn) {
      files.TearWriteAt(fault.N, 100);
    } else {
      files.FailAt(fault.Kind, fault.N);
    }
    {
      testsupport::InstalledFileSystem installed(files);
      try {
        op.Run(name, op.Steps);
        if (fault.Code != 0) ADD_FAILURE() << "no error raised";
      } catch (const EZelDatabaseError& e) {
        if (fault.Code != 0) {
          EXPECT_EQ(e.ErrorCode(), fault.Code) << e.Message();
        }
      }
    }
    EXPECT_TRUE(files.Struck());
    plat::DeleteFile(TDiskMgr::GetLockFileName(name));
    // Reopening recovers what a commit left half-done.
    std::string state;
    try {
      state = StateOf(name);
    } catch (const EZelDatabaseError& e) {
      broken.push_back(Describe(fault) + ": reopening fails: " + e.Message());
      continue;
    }
    EXPECT_FALSE(plat::FileExists(JournalFileName(name)));
    // A spill file left (one that could not be removed) goes at the next
    // open.
    EXPECT_FALSE(plat::FileExists(TSpillFile::NameFor(name, 1)));
    if (plat::FileExists(name)) {
      const ::testing::AssertionResult intact = PartsAreIntact(name);
      if (!intact) {
        broken.push_back(Describe(fault) + ": " + intact.message());
        continue;
      }
    }
    if (sound.count(state) == 0)
      broken.push_back(Describe(fault) + ": holds a state no completed step left:\n" + state);
  }
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

INSTANTIATE_TEST_SUITE_P(Storage, FileFaults, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& Info) {
                           std::string name = Info.param.Name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace zel
