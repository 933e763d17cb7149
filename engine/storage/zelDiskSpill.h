#pragma once
// The spill file of one connection: where the page caches put a running
// transaction's changed pages that no longer fit in memory, until commit
// writes them to the database through the journal or rollback drops them.
// It never holds the only copy of committed data, so a process that dies
// leaves nothing in it worth keeping.
//
// It lies beside the database ("orders.1.spl", "orders.2.spl", ... for
// "orders.zel"; see FileNameBeside), made at the first spill of a
// transaction and removed at its end. The connection that uses a name holds
// a lock on its first byte: a file of such a name that can be locked was
// left by a process that died, and is taken over or removed
// (RemoveLeftovers, on open).
//
// Pages lie in slots of one page each; a slot freed (its page read back)
// is used again before the file grows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"

namespace zel {

class TSpillFile {
 public:
  TSpillFile() = default;
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;
  ~TSpillFile();

  // The database whose pages spill here, and its page size; drops what
  // was there.
  void Reset(const std::string& DatabaseName, int32_t PageSize);

  // Writes one page into Slot, or into a free slot when Slot is negative;
  // the slot written.
  int64_t Put(const uint8_t* Page, int64_t Slot);
  // Reads the page of Slot.
  void Get(int64_t Slot, uint8_t* Page);
  // Slot's page is not needed any more.
  void Free(int64_t Slot);
  // The open file and where Slot's page starts in it (for a commit that
  // writes from there); null when nothing spilled.
  plat::TFile* File() const { return File_.get(); }
  int64_t Position(int64_t Slot) const { return Slot * PageSize_; }
  bool Used() const { return File_ != nullptr; }
  // The transaction ended: the file goes.
  void Drop();

  // The names a spill file of Database may have, in the order they are tried.
  static std::string NameFor(const std::string& DatabaseName, int32_t Number);
  // Removes the spill files of Database that no live connection holds.
  static void RemoveLeftovers(const std::string& DatabaseName);

 private:
  // Takes the first name free (or left by a dead process).
  void Claim();

  std::string DatabaseName_;
  int32_t PageSize_ = 0;
  std::unique_ptr<plat::TFile> File_;
  std::string Name_;
  int64_t Slots_ = 0;
  std::vector<int64_t> FreeSlots_;
};

}  // namespace zel
