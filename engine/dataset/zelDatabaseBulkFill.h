#pragma once
// The bulk fill of a disk table, for the engine's own sources (INSERT ...
// SELECT, a restructure's copy); a host never reads it.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/dataset/zelDatabaseCursor.h"
#include "engine/storage/zelIndexMgr.h"

namespace zel {

// Adds records to a disk table (CanBulkFill) inside a transaction that
// takes them back on failure. Where the table holds none, each record is
// written as it comes, as AddRecord writes it, and the keys of all are
// sorted and loaded into the indexes from the leaves up when the fill
// ends; otherwise each goes in through AddRecord.
class TZelDataSet::TBulkFill {
 public:
  explicit TBulkFill(TZelDataSet& Table);
  TBulkFill(const TBulkFill&) = delete;
  TBulkFill& operator=(const TBulkFill&) = delete;
  // The record buffer, as AddRecord(AutoInc) would add it.
  void Add(bool AutoInc);
  // Loads the keys of the records added. Where AddRecord would have
  // refused one for a key it shares with a record before it, the records
  // from that one on are taken out again, so that the table holds what
  // adding them one by one would have left, and 0x2601 is raised.
  void Finish();

 private:
  TZelDataSet& Table_;
  TCursorLock Lock_;
  TIndexBuild Build_;
  // Per record added, in order: its address and the auto-increment
  // counter after it.
  std::vector<std::pair<uint32_t, int32_t>> Added_;
  int32_t FirstLogicalNo_ = 0;
  int32_t FirstCounter_ = 0;
  // False where the table held records: each goes in through AddRecord.
  bool Deferred_ = false;
};

}  // namespace zel
