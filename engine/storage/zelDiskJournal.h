#pragma once
// The rollback journal of disk commits. Before a commit writes any page in
// place, the original bytes of every range it overwrites and the file's
// original length go to a journal file beside the database; once the last
// page is written the journal is emptied and removed. A process that dies
// half-way through a commit leaves a complete journal: whoever next opens
// the database or commits puts the original bytes and length back.
//
// Journal layout (little-endian):
//   0   magic "ZELJNL02" ("ZELJNL01": an earlier journal, read the same
//       but for the body's check, which is its CRC-32)
//   8   original length of the database file (u64)
//   16  body length in bytes (u64)
//   24  entry count (u32)
//   28  check of the body (u32; BodySum in zelDiskJournal.cpp)
//   32  CRC-32 of bytes 0..31 (u32)
//   64  body: per entry its position (u32), its length (u32), its bytes
// A journal whose header or body does not check out was torn before the
// commit touched the database (the header is written after the body): it is
// removed and nothing is played back.
//
// The writer holds an exclusive lock on byte 0 of the journal from before it
// writes it until it is removed; a journal that can be locked has no live
// writer. Commits of several processes queue on that lock.
//
// Whoever plays back a dead writer's journal holds no lock of the pages it
// restores, so the journal says who may go on beside it: everyone locks
// byte 1 before byte 0 and keeps it until what a dead writer left is played
// back (or the journal is found empty). A process that holds byte 1 and
// finds byte 0 taken thus knows the journal is the holder's own commit,
// which covers only tables the holder has write-locked; a process that
// cannot lock byte 1 while the journal holds a header waits, for a
// playback may be under way.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"

namespace zel {

// The name of a file beside a database: "orders.zel" gets "orders" +
// Extension, any other name has each "." turned into "_" first
// ("orders.dat" gets "orders_dat" + Extension).
std::string FileNameBeside(const std::string& DatabaseName, const char* Extension);
std::string JournalFileName(const std::string& DatabaseName);
// Whether File is still the file Name names (not removed or replaced); with
// Size, the file's size is given as the same look-up saw it.
bool IsFileNamed(plat::TFile& File, const std::string& Name, int64_t* Size = nullptr);

// One write given with its bytes.
struct TJournalWrite {
  uint32_t Position = 0;
  std::vector<uint8_t> Bytes;
};

// The writes a commit makes in place, in the order given: bytes as they go
// to the file. A large transaction makes a write a page or more, so each is
// kept in 16 bytes: bytes that stay put until the commit is done are written
// from where they lie (a cache's page buffer kept until then, or a spill
// file's slot), anything else from a copy in blocks of the list's own, so
// that a commit needs no second image of every page it writes.
class TJournalWrites {
 public:
  TJournalWrites() = default;
  TJournalWrites(const TJournalWrites&) = delete;
  TJournalWrites& operator=(const TJournalWrites&) = delete;

  // Room for Count writes.
  void Reserve(size_t Count) { Writes_.reserve(Count); }
  // Size bytes at Data that stay put until the commit is done.
  void AddReferenced(uint32_t Position, const uint8_t* Data, uint32_t Size);
  // A copy of Size bytes at Data.
  void AddCopy(uint32_t Position, const uint8_t* Data, uint32_t Size);
  // Size bytes of File from At on, which stay put as well; every write of
  // the list that lies in a file lies in this one.
  void AddInFile(uint32_t Position, plat::TFile& File, int64_t At, uint32_t Size);

  size_t Count() const { return Writes_.size(); }
  bool Empty() const { return Writes_.empty(); }
  uint32_t Position(size_t Index) const { return Writes_[Index].Position; }
  uint32_t Size(size_t Index) const { return Writes_[Index].Size & ~kInFile; }
  bool InMemory(size_t Index) const { return (Writes_[Index].Size & kInFile) == 0; }
  // Null for bytes that lie in the file (CopyTo).
  const uint8_t* Data(size_t Index) const {
    return InMemory(Index) ? reinterpret_cast<const uint8_t*>(Writes_[Index].Source) : nullptr;
  }
  // Puts the bytes at Target; false when they could not be read.
  bool CopyTo(size_t Index, uint8_t* Target) const;

 private:
  static constexpr uint32_t kInFile = 0x80000000u;
  struct TWrite {
    uint32_t Position;
    // The byte count, with kInFile for bytes in File_.
    uint32_t Size;
    // Where the bytes lie: an address in memory, or a position in File_.
    uint64_t Source;
  };
  void Add(uint32_t Position, uint32_t Size, uint64_t Source, bool InFile);

  std::vector<TWrite> Writes_;
  plat::TFile* File_ = nullptr;
  // The copies, in blocks that never move.
  std::vector<std::unique_ptr<uint8_t[]>> Copies_;
  size_t CopyUsed_ = 0;
  size_t CopyRoom_ = 0;
};

class TDiskJournal {
 public:
  TDiskJournal(plat::TFile& Database, std::string Name);
  TDiskJournal(const TDiskJournal&) = delete;
  TDiskJournal& operator=(const TDiskJournal&) = delete;
  // Lets the journal go as it is: a journal still valid is played back by
  // the next process that opens the database or commits.
  ~TDiskJournal();

  // Writes Writes to the database file, journalled: the journal is saved
  // (and flushed first when Durable), the writes made (and the file flushed
  // when Durable), then the journal removed. A failed write raises the
  // engine's write error after putting the original bytes back when the
  // file still takes writes.
  void Apply(const TJournalWrites& Writes, bool Durable);
  void Apply(const std::vector<TJournalWrite>& Writes, bool Durable);

  enum class TRecovery {
    // No journal, or one a live writer holds for its own commit.
    Clear,
    // A journal was found unheld: played back when complete, and removed.
    PlayedBack,
    // Another process may be playing a journal back: nothing of the file
    // may be read yet; ask again.
    Pending,
  };
  // On open and at each table lock taken afresh: a journal left by a writer
  // that is gone is played back into Database when complete, and removed
  // either way. A journal whose writer lives is left to it.
  static TRecovery Recover(plat::TFile& Database, const std::string& Name);
  // Holds the journal as a commit does, to read the whole file: waits for
  // a running commit, plays back what a dead writer left (true then), and
  // keeps commits waiting until Release, which removes the journal.
  bool Hold();
  void Release();

  // On create: a journal a dead writer left for an earlier file of the name
  // must never be played back into the new one.
  static void Discard(plat::TFile& Database, const std::string& Name);

 private:
  enum class TOpened {
    // Both bytes are held.
    Locked,
    // No journal (with Create: there is one already).
    Absent,
    // Byte 1 is taken while the journal holds a header, or the file was
    // replaced meanwhile: try again.
    Busy,
    // Byte 0 is taken by a writer past its check (its own commit's
    // journal), or byte 1 while the journal holds nothing to play back.
    Committing,
  };
  // Opens or creates the journal and locks it, waiting for another
  // committer; plays back what a dead writer left (true then).
  bool Acquire();
  // Opens the journal when present (with Create: makes it when absent) and
  // tries once to lock byte 1, then byte 0; closes it unless Locked.
  TOpened TryOpenLocked(bool Create);
  // Lets byte 1 go once the journal holds nothing of a dead writer.
  void EndCheck();
  // Plays the locked journal back into the database when it is complete;
  // true when the database holds its original bytes and length.
  bool PlayBack();
  // Writes the journal: the body in batches of a bounded size, each entry
  // as its original bytes are read, then the header.
  void Save(const TJournalWrites& Writes, int64_t OriginalLength, bool Durable);
  // Removes the locked journal (empties it where it cannot), then closes
  // it.
  // Whether the journal is gone or empty, so that it plays nothing back.
  bool Remove();
  // Lets the locks go and closes the journal. Removed: its name is gone,
  // so that no one can open it any more; its locks then go with the handle.
  void Close(bool Removed = false);

  plat::TFile& Database_;
  std::string Name_;
  std::unique_ptr<plat::TFile> File_;
  bool Locked_ = false;
  bool Checking_ = false;
  // The journal's size when TryOpenLocked found it Locked: nobody writes
  // it while byte 0 is held.
  int64_t LockedSize_ = -1;
};

}  // namespace zel
