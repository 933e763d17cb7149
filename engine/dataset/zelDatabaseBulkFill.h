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
  // Whether the keys wait for Finish (the table held no records).
  bool Deferred() const { return Deferred_; }
  // The keys of the records added so far, waiting for Finish.
  TIndexBuild& Keys() { return Build_; }

 private:
  // The record store takes block after block from its own runs without
  // reading their heads back while the fill holds the table's write lock.
  class TKeptRuns {
   public:
    explicit TKeptRuns(TBaseIOInterface* Store);
    TKeptRuns(const TKeptRuns&) = delete;
    TKeptRuns& operator=(const TKeptRuns&) = delete;
    ~TKeptRuns() { Stop(); }
    void Stop();

   private:
    TBaseIOInterface* Store_;
  };

  TZelDataSet& Table_;
  TCursorLock Lock_;
  TKeptRuns Runs_;
  TIndexBuild Build_;
  // Per record added, in order: its address and the auto-increment
  // counter after it.
  std::vector<std::pair<uint32_t, int32_t>> Added_;
  int32_t FirstLogicalNo_ = 0;
  int32_t FirstCounter_ = 0;
  // False where the table held records: each goes in through AddRecord.
  bool Deferred_ = false;
};

// A restructure copies a table's records in their stored order into the
// emptied table: an index whose key fields are the source's, over values
// copied as they were, holds the same keys the source's index holds, in
// the same order, with the records' new addresses. Such an index is loaded
// in the source's order instead of sorting its keys again. Where a key
// field's bytes are not copied as they are, each record's key is built
// both ways and compared; an index with one key that differs is sorted.
// The hidden record number of a non-unique index is numbered anew in copy
// order: where the source's numbers do not grow in that order, keys equal
// but for it are put in order again (TIndexBuild::SetOrder).
class TZelDataSet::TKeptKeyOrders {
 public:
  // Map and Fixed: per field of Target, the Source field it is copied from
  // (-1: none) and how (TFixedCopy, Size 0 where by value).
  TKeptKeyOrders(TZelDataSet& Target, TZelDataSet& Source, const TBulkFill& Bulk,
                 const std::vector<int32_t>& Map, const std::vector<TFixedCopy>& Fixed);
  // After Bulk took the record copied from Src (the Source record buffer,
  // read from SrcAddr), which may be changed here.
  void Added(TBulkFill& Bulk, uint8_t* Src, uint32_t SrcAddr);
  // Hands Bulk the orders of the indexes that keep them, before it
  // finishes.
  void Apply(TBulkFill& Bulk);

 private:
  struct TPair {
    int32_t Target = -1;  // -1 once it no longer keeps the order
    TIndexItem* Source = nullptr;
    bool Check = false;  // its keys are compared record by record
  };
  TZelDataSet& Target_;
  std::vector<TPair> Pairs_;
  // The source address of each record added, in order.
  std::vector<uint32_t> From_;
  uint32_t LastNumber_ = 0;
  bool NumbersGrow_ = true;
  std::vector<uint8_t> Key_;
};

}  // namespace zel
