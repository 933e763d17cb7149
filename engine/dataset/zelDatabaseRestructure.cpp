// The table cursor: restructuring a table, rebuilding it from the backup,
// re-indexing it and copying records between tables.
//
// A restructure runs in one transaction of the database: the storage reset,
// the new catalogue row and every copied record are undone together when any
// step fails or the progress handler aborts, so the table stays as it was.
// The ".zex" backup is made first and stays on disk.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseBulkFill.h"
#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelCommonLog.h"
#include "engine/storage/zelCommonText.h"
#include "engine/storage/zelDataUnit.h"
#include "platform/os/Files.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Caller name under which CopyRawTableData logs its steps and raises its errors.
constexpr const char* CopyCaller = "TZelDataSet.CopyRawTableData";

// Runs a change of the database in a transaction of its own: committed by
// Commit, rolled back when the scope ends without it.
class TOwnTransaction {
 public:
  // Starts the transaction at once, so the change made after construction is covered from its
  // first step; the database must outlive this object.
  explicit TOwnTransaction(TZelDataBase& DataBase) : DataBase_(DataBase) {
    DataBase_.StartTransaction();
  }
  // Rolls back only while Commit has not completed. A rollback error is swallowed because this
  // runs while another exception may be unwinding, and a second throw from a destructor would end
  // the program.
  ~TOwnTransaction() {
    if (!Active_) return;
    try {
      DataBase_.Rollback();
    } catch (...) {
      // The failure that ended the scope is the one to report.
    }
  }
  // Copies are refused: two owners would both roll back, or roll back one transaction after the
  // other committed it.
  TOwnTransaction(const TOwnTransaction&) = delete;
  TOwnTransaction& operator=(const TOwnTransaction&) = delete;
  // Active_ is cleared only after DataBase_.Commit returns, so a commit that throws still leaves
  // the destructor to roll back.
  void Commit() {
    DataBase_.Commit();
    Active_ = false;
  }

 private:
  TZelDataBase& DataBase_;
  bool Active_ = true;
};

// Closes the cursor when the scope ends, unless it was already closed.
class TCloseOnExit {
 public:
  explicit TCloseOnExit(TZelDataSet& Cursor) : Cursor_(Cursor) {}
  // Errors from closing are dropped so that the failure which ended the scope reaches the caller
  // unchanged.
  ~TCloseOnExit() {
    try {
      if (Cursor_.CursorOpen()) Cursor_.DataSetClose();
    } catch (...) {
    }
  }
  TCloseOnExit(const TCloseOnExit&) = delete;
  TCloseOnExit& operator=(const TCloseOnExit&) = delete;

 private:
  TZelDataSet& Cursor_;
};

// Whether index I of New has the tree that index J of Old has: the same
// name, key layout and key fields over the same record bytes.
bool SameIndexTree(const TTableDef& Old, int32_t J, const TTableDef& New, int32_t I) {
  // The index header properties are compared first, the name case-insensitively; any difference
  // means the stored tree cannot serve the new index.
  const TInternalIndexDef& a = *Old.InternalIndexDefs().Items(J);
  const TInternalIndexDef& b = *New.InternalIndexDefs().Items(I);
  if (!plat::AnsiSameText(a.IndexName(), b.IndexName()) || a.Unique() != b.Unique() ||
      a.Primary() != b.Primary() || a.IndexPageSize() != b.IndexPageSize() ||
      a.MaximumKeySize() != b.MaximumKeySize() || a.KeyDataOffset() != b.KeyDataOffset() ||
      a.IndexKeyType() != b.IndexKeyType())
    return false;
  // Key fields are matched to an index by name and kept in KeyFields order, so the comparison
  // below is positional: the same fields in another order give another tree.
  const auto keys = [](const TTableDef& Def, const std::string& Name) {
    std::vector<const TKeyFieldItem*> list;
    for (int32_t i = 0; i < Def.KeyFields().Count(); ++i)
      if (plat::AnsiSameText(Def.KeyFields().Items(i)->IndexName(), Name))
        list.push_back(Def.KeyFields().Items(i));
    return list;
  };
  const std::vector<const TKeyFieldItem*> x = keys(Old, a.IndexName());
  const std::vector<const TKeyFieldItem*> y = keys(New, b.IndexName());
  // The two-range std::equal returns false when the key field counts differ. Field names are not
  // compared, only layout and offsets, so a key field whose bytes moved in the record counts as
  // changed even under the same name.
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto* p, const auto* q) {
    return p->CaseInsensitive() == q->CaseInsensitive() && p->Descending() == q->Descending() &&
           p->FieldSize() == q->FieldSize() && p->DataType() == q->DataType() &&
           p->IsVariable() == q->IsVariable() && p->RecBufOffset() == q->RecBufOffset() &&
           p->NullFlagOffset() == q->NullFlagOffset() &&
           p->SizeMarkerOffset() == q->SizeMarkerOffset() && p->KeyIndex() == q->KeyIndex() &&
           p->Hidden() == q->Hidden();
  });
}

// The trees of Old that New keeps: for the first indexes of New, each the
// header slot of its unchanged tree in Old. Empty (every tree built again)
// unless the indexes that stay come first in New, in their old order, and
// the added ones after them.
std::vector<int32_t> KeptIndexTrees(const TTableDef& Old, const TTableDef& New) {
  // Example: Old A,B,C and New A,C,D keep the slots of A and C, with B dropped and D built. New
  // A,D,C yields nothing, because C, an old index, follows the added D.
  std::vector<int32_t> kept;
  const TInternalIndexDefs& from = Old.InternalIndexDefs();
  const TInternalIndexDefs& to = New.InternalIndexDefs();
  // With another sort order or index block size every key or page differs, so no tree can be
  // reused.
  if (Old.SortOrder() != New.SortOrder() || Old.IndexBlockSize() != New.IndexBlockSize())
    return kept;
  // Old is searched only forward from the last match, so the kept trees stay in their old relative
  // order.
  int32_t next = 0;
  for (int32_t i = 0; i < to.Count(); ++i) {
    // Each new index must sit in the header slot equal to its position in the list; otherwise
    // nothing is kept.
    if (to.Items(i)->IndexSequence() != i) return {};
    int32_t found = -1;
    for (int32_t j = next; j < from.Count() && found < 0; ++j)
      if (SameIndexTree(Old, j, New, i)) found = j;
    // The first new index without an unchanged tree ends the kept run; every later one is treated
    // as added.
    if (found < 0) break;
    // Stores Old's header slot of the tree, not its position in the list.
    kept.push_back(from.Items(found)->IndexSequence());
    next = found + 1;
  }
  // An index that stays must not follow an added one.
  for (int32_t i = static_cast<int32_t>(kept.size()); i < to.Count(); ++i)
    for (int32_t j = 0; j < from.Count(); ++j)
      if (plat::AnsiSameText(from.Items(j)->IndexName(), to.Items(i)->IndexName())) return {};
  // Empty also when Old or New has no indexes.
  return kept;
}

}  // namespace

bool TZelDataSet::ReportProgress(int64_t Position, int64_t Count, int32_t& LastPercent) {
  // No handler or no work reports nothing and never aborts. Callers throw when this returns true.
  if (DataBase_ == nullptr || !DataBase_->OnUpdateProgress || Count <= 0) return false;
  // Rounded percentage; for example Position 1 of Count 3 gives 33. Because the handler is called
  // only when the value changes, a copy of a million blocks calls it about a hundred times.
  const int32_t percent = static_cast<int32_t>(
      std::lround(static_cast<double>(Position) * 100.0 / static_cast<double>(Count)));
  if (percent == LastPercent) return false;
  LastPercent = percent;
  bool abort = false;
  DataBase_->OnUpdateProgress(percent, abort);
  // The handler's abort flag is returned to the caller, which raises the abort error.
  return abort;
}

// ---------------------------------------------------------------- re-indexing

bool TZelDataSet::LoadIndexKeys(int32_t First, std::vector<uint32_t>& Blocks) {
  static const char* const Context = "TZelDataSet.InternalReIndex";
  // The lock is held across both the scan and the load, and it is released explicitly at the end.
  TCursorLock lock(*this, true);
  TTableDef& def = *TableDef_;
  Blocks.clear();
  // Blocks receives every block of the record store, including unallocated and deleted ones, which
  // IsRecordInUse filters out. It stays filled for the caller, who walks it again when the load
  // fails.
  def.RecordInterface()->ListBlocks(Blocks);
  const uint32_t owner = def.RecordInterface()->OwnerFlag();
  int32_t lastPercent = -1;
  // Live records counted, checked below against the record count of the first, kept index.
  int64_t live = 0;
  const int64_t count = static_cast<int64_t>(Blocks.size());
  // The keys sorted and loaded from the leaves up.
  TIndexBuild build(*IndexMgr_, First);
  // The callback runs once per block; an abort raised inside it ends the scan with an exception.
  ReadStoredBlocks(Blocks, [&](size_t K, const uint8_t* Record) {
    if (IsRecordInUse(Record, owner)) {
      build.Add(Record, Blocks[K]);
      ++live;
    }
    if (ReportProgress(static_cast<int64_t>(K) + 1, count, lastPercent))
      ZelDatabaseError(ZelErrCannotCreateDatabase, Context, "Re-index aborted", this);
  });
  // A record that an earlier re-index left out of the indexes for a clash
  // is in none of them: only a full re-index decides whether it gets back.
  const bool loaded = (First == 0 || live == IndexMgr_->Items(0)->GetRecordCount()) && build.Load();
  // The loaded trees' depths live in the header this writes.
  if (loaded) def.TableHeader()->SetDirty(true);
  lock.Release();
  // False also when build.Load refuses, which the callers treat as a reason to insert keys one by
  // one.
  return loaded;
}

// Runs on an open cursor. Trees in slots listed in KeptSlots are left alone; every other slot is
// emptied in the header.
void TZelDataSet::ReleaseIndexTrees(const std::vector<int32_t>& KeptSlots) {
  TCursorLock lock(*this, true);
  TTableHeader& header = *TableDef_->TableHeader();
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    TIndexItem& item = *IndexMgr_->Items(i);
    const int32_t slot = item.IndexSequence();
    if (std::find(KeptSlots.begin(), KeptSlots.end(), slot) != KeptSlots.end()) continue;
    // DeleteIndex is called only where a tree exists, that is with a nonzero root and depth; the
    // header slot is zeroed either way.
    if (item.Root() != 0 && item.Depth() != 0) item.DeleteIndex();
    header.SetIndexRoot(slot, 0);
    header.SetIndexDepth(slot, 0);
  }
  // The zeroed roots and depths reach storage through the header marked here.
  header.SetDirty(true);
  lock.Release();
}

int32_t TZelDataSet::InternalReIndex(bool SkipKeyViolations) {
  static const char* const Context = "TZelDataSet.InternalReIndex";
  // The cursor must be open internally; the privilege check then refuses a user who may not alter
  // the table.
  CheckInternalActive();
  // Rewriting a table's indexes is a change of its structure.
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), MapObjectPrivTypeToConst(opAlterObj));
  TCursorLock lock(*this, true);
  TTableDef& def = *TableDef_;
  // Every index is emptied before anything is loaded, so keys left from before cannot survive
  // alongside the rebuilt ones.
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) IndexMgr_->Items(i)->EmptyIndex();
  def.TableHeader()->SetDirty(true);

  int32_t skipped = 0;
  // Only where records clash on a unique key do they go in one by one, so
  // that the first in the file keeps it.
  std::vector<uint32_t> blocks;
  // After a successful load blocks is cleared, so the loop below does nothing and skipped stays 0;
  // after a failed load blocks still lists every block for insertion one by one.
  if (LoadIndexKeys(0, blocks)) blocks.clear();
  const uint32_t owner = def.RecordInterface()->OwnerFlag();
  int32_t lastPercent = -1;
  const int64_t count = static_cast<int64_t>(blocks.size());
  for (size_t k = 0; k < blocks.size(); ++k) {
    const uint32_t addr = blocks[k];
    uint8_t* rec = RecBuf_.data();
    // Each record is read into the cursor's own record buffer, which is cleared after the loop.
    RecordMgr_->ReadRecord(addr, rec, false);
    if (IsRecordInUse(rec, owner)) {
      // The clash is looked up before any insert, so a record goes into every index or into none.
      TIndexItem* clash = FirstKeyClash(rec);
      if (clash != nullptr) {
        // Without SkipKeyViolations the first clash throws a key violation naming the index; the
        // caller's transaction then undoes the partial rebuild.
        if (!SkipKeyViolations)
          ZelDatabaseErrorFmt(ZelErrKeyViolation, Context, SzelIndexFmt, {clash->IndexName()},
                              this);
        // With SkipKeyViolations the record stays stored but has no keys, and its address is
        // logged.
        ++skipped;
        GDBLogger()->LogItem(TableName_ + ".ReIndex",
                             plat::Format("Record at %d left out: duplicate key in Index %s",
                                          {static_cast<int32_t>(addr), clash->IndexName()}));
      } else {
        for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
          TIndexItem* index = IndexMgr_->Items(i);
          index->CreateKeyBuffer(rec);
          // An insert that fails after the clash check passed is reported as an internal error
          // rather than a key violation.
          if (index->InsertKey(addr) != 0)
            ZelDatabaseErrorFmt(ZelErrInternal, Context, "Failed to add key to Index %s",
                                {index->IndexName()}, this);
        }
      }
    }
    // Progress is counted per block, in use or not.
    if (ReportProgress(static_cast<int64_t>(k) + 1, count, lastPercent))
      ZelDatabaseError(ZelErrCannotCreateDatabase, Context, "Re-index aborted", this);
  }
  // The buffer held the last scanned record, not a positioned one, so the cursor is left with no
  // current record.
  ClearRecord(nullptr);
  CurrentRecordFlag_ = false;
  // The rebuilt trees' depths live in the header this writes.
  lock.Release();
  // The number of records left out of the indexes, 0 when the bulk load succeeded.
  return skipped;
}

// Empties the record store and resets its first-empty pointer so the rebuild refills it from
// scratch; FinalizeRebuild then builds the keys.
void TZelDataSet::InitializeRebuild() {
  CheckInternalActive();
  TCursorLock lock(*this, true);
  TableDef_->RecordInterface()->Empty(true);
  TableDef_->RecordInterface()->SetFirstEmpty(0);
  TableDef_->TableHeader()->SetDirty(true);
  ClearRecord(nullptr);
  lock.Release();
}

void TZelDataSet::FinalizeRebuild() {
  TCursorLock lock(*this, true);
  // Skipping clashes means a rebuild keeps the first of any records sharing a unique key and logs
  // the rest, instead of failing.
  InternalReIndex(true);
  lock.Release();
}

// ---------------------------------------------------------------- filling an empty table

bool TZelDataSet::CanBulkFill() const {
  // Bulk filling needs a stored table open inside the database's transaction, with no blobs, at
  // least one index (TBulkFill reads the first) and no filter that could reject a record.
  return !Memory_ && CursorOpen() && DataBase_ != nullptr && DataBase_->InTransaction() &&
         !TableDef_->UsesBlobs() && IndexMgr_->Count() > 0 && !FilterActive() && !HasFilterEvent();
}

TZelDataSet::TBulkFill::TKeptRuns::TKeptRuns(TBaseIOInterface* Store) : Store_(Store) {
  // While the fill runs, the store keeps its own run heads; Stop turns that off.
  if (Store_ != nullptr) Store_->KeepOwnRunHeads(true);
}

void TZelDataSet::TBulkFill::TKeptRuns::Stop() {
  // Store_ is cleared so a second Stop does nothing.
  if (Store_ != nullptr) Store_->KeepOwnRunHeads(false);
  Store_ = nullptr;
}

TZelDataSet::TBulkFill::TBulkFill(TZelDataSet& Table)
    : Table_(Table),
      Lock_(Table, true),
      Runs_(Table.RecordMgr_->IOInterface()),
      Build_(*Table.IndexMgr_) {
  // The insert privilege is checked once for the whole fill, before any record is written.
  Table_.CheckPrivilegePresent(Table_.TableDef_->PrivilegeFlags(), opInsertDataBit);
  const TTableHeader& header = *Table_.TableDef_->TableHeader();
  // The header's logical record number and counter before the fill are the base for the numbers
  // Add assigns.
  FirstLogicalNo_ = header.GetLogicalRecordNo();
  FirstCounter_ = header.GetRecordAutoIncVal();
  // Every record has a key in every index: a first index without keys is
  // a table without records.
  Deferred_ = Table_.IndexMgr_->Items(0)->GetRecordCount() == 0;
}

void TZelDataSet::TBulkFill::Add(bool AutoInc) {
  if (!Deferred_) {
    // A table with records gets each record and its keys at once, with AddRecord's own checks.
    Table_.AddRecord(AutoInc);
    return;
  }
  uint8_t* rec = Table_.RecBuf_.data();
  // The nth record added gets the base number plus n; for example with base 40 the third gets 43.
  const int32_t logicalNo = FirstLogicalNo_ + static_cast<int32_t>(Added_.size()) + 1;
  // The counter continues from the last one assigned, or from the header's when this is the first
  // record.
  const int32_t counter = Table_.NumberNewRecord(
      rec, AutoInc, Added_.empty() ? FirstCounter_ : Added_.back().second, logicalNo);
  // The record is stored without keys; its key goes to the builder, and the address and counter
  // are kept for Finish.
  const uint32_t addr = Table_.RecordMgr_->AddRecord(rec);
  Added_.emplace_back(addr, counter);
  Build_.Add(rec, addr);
}

void TZelDataSet::TBulkFill::Finish() {
  static const char* const Context = "TZelDataSet.AddRecord";
  // The store stops keeping run heads before the keys are loaded, in every case.
  Runs_.Stop();
  if (!Deferred_) return;
  // Cleared first, so a Finish called again after this one, even after it has thrown, returns at
  // once.
  Deferred_ = false;
  TTableHeader& header = *Table_.TableDef_->TableHeader();
  // Writes the header as though Count records were added: the base number plus Count, and, only
  // where the table has an auto-increment field, the counter of record Count-1. For example, with
  // 5 added and a clash at k = 3, the header reaches base + 3 and the third record's counter.
  const auto keep = [&](size_t Count) {
    header.SetLogicalRecordNo(FirstLogicalNo_ + static_cast<int32_t>(Count));
    if (Table_.RecordMgr_->InternalFields().AutoIncFieldNo() >= 0)
      header.SetRecordAutoIncVal(Count == 0 ? FirstCounter_ : Added_[Count - 1].second);
    header.SetDirty(true);
    Table_.InternalCheckFilterStatus(false, plat::usInserted);
  };
  // When the load refuses the keys, the records written so far are walked in insertion order and
  // keyed one by one.
  if (!Build_.Load()) {
    // A key shared: the records go in one by one, as AddRecord would have
    // taken them, up to the first it would have refused.
    uint8_t* rec = Table_.RecBuf_.data();
    for (size_t k = 0; k < Added_.size(); ++k) {
      Table_.RecordMgr_->ReadRecord(Added_[k].first, rec, false);
      TIndexItem* clash = Table_.FirstKeyClash(rec);
      if (clash != nullptr) {
        // The clashing record and every record after it are deleted, the header is set for the k
        // records kept, and the key violation is thrown.
        for (size_t j = k; j < Added_.size(); ++j) Table_.RecordMgr_->DeleteRecord(Added_[j].first);
        keep(k);
        ZelDatabaseErrorFmt(ZelErrKeyViolation, Context, SzelIndexFmt, {clash->IndexName()},
                            &Table_);
      }
      int32_t inserted = 0;
      // Keys of a record that clashes with nothing are inserted at its address; the inserted count
      // is not used here.
      Table_.InsertSearchedKeys(Added_[k].first, inserted, Context);
    }
  }
  keep(Added_.size());
  // The lock is released explicitly only on success; on the key violation path it stays with the
  // object.
  Lock_.Release();
}

// ---------------------------------------------------------------- keys in their kept order

TZelDataSet::TKeptKeyOrders::TKeptKeyOrders(TZelDataSet& Target, TZelDataSet& Source,
                                            const TBulkFill& Bulk, const std::vector<int32_t>& Map,
                                            const std::vector<TFixedCopy>& Fixed)
    : Target_(Target) {
  TIndexManager& to = *Target.IndexMgr_;
  TIndexManager& from = *Source.IndexMgr_;
  // Without a deferred fill, the same sort order and the same string comparison, no source order
  // can stand for a target order, so Pairs_ stays empty and Added and Apply do nothing.
  if (!Bulk.Deferred() || Target.TableDef_->SortOrder() != Source.TableDef_->SortOrder() ||
      to.DBStringCompareFunction() != from.DBStringCompareFunction())
    return;
  // Whether source index S orders its keys as target index T will: the same
  // key fields, compared alike, over values copied from them; Check tells
  // whether a value is copied other than as its bytes.
  const auto same = [&](TIndexItem& T, TIndexItem& S, bool& Check) {
    const TKeyFields& a = T.KeyFields();
    const TKeyFields& b = S.KeyFields();
    // A different number of key fields means a different order.
    if (a.Count() != b.Count()) return false;
    Check = false;
    for (int32_t k = 0; k < a.Count(); ++k) {
      const TKeyFieldItem& x = *a.Items(k);
      const TKeyFieldItem& y = *b.Items(k);
      // Every key field must have the same type, size, case handling, direction and hidden flag as
      // its counterpart.
      if (x.DataType() != y.DataType() || x.FieldSize() != y.FieldSize() ||
          x.CaseInsensitive() != y.CaseInsensitive() || x.Descending() != y.Descending() ||
          x.Hidden() != y.Hidden())
        return false;
      // The logical record number part must appear in both keys or in neither.
      const bool number = x.FieldName() == LogicalRecNoIndexName;
      if (number != (y.FieldName() == LogicalRecNoIndexName)) return false;
      if (number) {
        // Numbered anew: only as the hidden last part that tells equal keys
        // apart.
        if (!x.Hidden() || x.Descending() || k != a.Count() - 1) return false;
        continue;
      }
      const int32_t f = Target.GetFieldNo(x.FieldName());
      const int32_t s = Source.GetFieldNo(y.FieldName());
      // The target key field must be filled from exactly this source field according to Map; a
      // field left null or filled from another source breaks the match.
      if (f < 0 || s < 0 || Map[static_cast<size_t>(f)] != s) return false;
      // A field not copied as raw bytes may be converted on the way, so keys of such pairs are
      // compared record by record in Added.
      if (Fixed[static_cast<size_t>(f)].Size == 0) Check = true;
    }
    return true;
  };
  // Each target index pairs with the first matching source index; one source index may serve
  // several targets.
  for (int32_t i = 0; i < to.Count(); ++i) {
    for (int32_t j = 0; j < from.Count(); ++j) {
      TPair pair;
      if (!same(*to.Items(i), *from.Items(j), pair.Check)) continue;
      pair.Target = i;
      pair.Source = from.Items(j);
      Pairs_.push_back(pair);
      break;
    }
  }
  int32_t size = 0;
  for (const TPair& p : Pairs_)
    if (p.Check) size = std::max(size, p.Source->BTree().Format().MaximumKeySize());
  // The key buffer is sized for the largest checked source key, and is empty when no pair needs
  // checking.
  Key_.assign(static_cast<size_t>(size), 0);
}

void TZelDataSet::TKeptKeyOrders::Added(TBulkFill& Bulk, uint8_t* Src, uint32_t SrcAddr) {
  if (Pairs_.empty()) return;
  // Apply finds the records by their source addresses, none of them 0.
  if (SrcAddr == 0) {
    Pairs_.clear();
    return;
  }
  // The source's own number is read before the line below overwrites it. NumbersGrow_ turns false
  // the first time a number does not exceed the previous one, for example at 4 in the sequence 3,
  // 5, 4.
  const uint32_t number = ix::LoadU32(Src + rpLogicalRecordNo);
  if (!From_.empty() && number <= LastNumber_) NumbersGrow_ = false;
  LastNumber_ = number;
  // From_[k] is the source address of the kth record handed to Bulk.Add, because this is called
  // once after each Add.
  From_.push_back(SrcAddr);
  // The source's key as it would be with the record's new number.
  std::memcpy(Src + rpLogicalRecordNo, Target_.RecBuf_.data() + rpLogicalRecordNo, 4);
  for (TPair& p : Pairs_) {
    // Pairs already dropped, and those copied as plain bytes, need no check.
    if (!p.Check || p.Target < 0) continue;
    // Builds the source index's key from the modified source record and compares its length and
    // bytes from keBitmap on with the last key the fill holds for the target. Any difference drops
    // the pair for the rest of the copy, and the target is then sorted.
    p.Source->BTree().Format().BuildFromRecord(Key_.data(), Src);
    const uint8_t* key = Bulk.Keys().LastKey(p.Target);
    const size_t len = ix::LoadU16(key);
    if (ix::LoadU16(Key_.data()) != len ||
        std::memcmp(Key_.data() + keBitmap, key + keBitmap, len - keBitmap) != 0)
      p.Target = -1;
  }
}

void TZelDataSet::TKeptKeyOrders::Apply(TBulkFill& Bulk) {
  // Source address -> number of the record added, in a table of open
  // addressing (no record has address 0).
  int32_t bits = 4;
  while ((size_t{1} << bits) < 2 * From_.size()) ++bits;
  std::vector<std::pair<uint32_t, uint32_t>> slots(size_t{1} << bits);
  const size_t mask = slots.size() - 1;
  const auto slotOf = [&](uint32_t Addr) {
    // Multiplicative hashing: the top bits of the 64-bit product pick the slot.
    return static_cast<size_t>((Addr * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  };
  for (size_t k = 0; k < From_.size(); ++k) {
    size_t at = slotOf(From_[k]);
    while (slots[at].first != 0) at = (at + 1) & mask;
    slots[at] = {From_[k], static_cast<uint32_t>(k)};
  }
  std::vector<uint32_t> listed;
  for (const TPair& p : Pairs_) {
    if (p.Target < 0) continue;
    TBTree& tree = p.Source->BTree();
    listed.clear();
    // Lists the addresses the source tree holds; a tree whose cursor cannot be set gives an empty
    // list.
    if (tree.SetCursorToEnd(true)) tree.ListRunAddresses(nullptr, 0, true, listed);
    // The source index holds exactly the records copied, or it is sorted.
    if (listed.size() != From_.size()) continue;
    std::vector<uint32_t> order;
    order.reserve(listed.size());
    for (uint32_t addr : listed) {
      size_t at = slotOf(addr);
      while (slots[at].first != addr && slots[at].first != 0) at = (at + 1) & mask;
      if (slots[at].first != addr) break;
      order.push_back(slots[at].second);
    }
    if (order.size() != listed.size()) continue;
    // The positions of the added records in the source index's order are handed to the fill for
    // this target, with whether the source numbers kept ascending.
    Bulk.Keys().SetOrder(p.Target, std::move(order), NumbersGrow_);
  }
}

// ---------------------------------------------------------------- copying records

bool TZelDataSet::TFixedCopy::ReadsBackAsStored(plat::TFieldType Type) {
  // Types whose stored bytes are copied as they are; every other type goes through a variant or a
  // stream.
  return Type == plat::ftString || Type == plat::ftSmallint || Type == plat::ftWord ||
         Type == plat::ftInteger || Type == plat::ftFloat || Type == plat::ftDate ||
         Type == plat::ftTime || Type == plat::ftDateTime || Type == plat::ftBCD;
}

TZelDataSet::TFixedCopy TZelDataSet::TFixedCopy::Between(const TInternalFieldItem& Source,
                                                         const TInternalFieldItem& Target) {
  TFixedCopy copy;
  // Any difference in type, variability or size returns copy as default-constructed, which callers
  // treat as "not a byte copy" through Size.
  if (Source.DataType() != Target.DataType() || !ReadsBackAsStored(Target.DataType()) ||
      Source.IsVariable() || Target.IsVariable() || Source.FieldSize() != Target.FieldSize())
    return copy;
  copy.Size = Target.FieldSize();
  copy.SourceData = Source.DataOffset();
  copy.SourceNull = Source.NullFlagOffset();
  copy.TargetData = Target.DataOffset();
  copy.TargetNull = Target.NullFlagOffset();
  return copy;
}

void TZelDataSet::TFixedCopy::Copy(const uint8_t* From, uint8_t* Rec) const {
  // As DataSetSetFieldDataToRecBuf stores a value of the field's size, or Null.
  uint8_t* to = Rec + TargetData;
  // A missing source buffer or a cleared null flag gives a null target with zeroed data bytes;
  // otherwise the flag is set and Size bytes are copied.
  if (From == nullptr || From[SourceNull] == 0) {
    Rec[TargetNull] = 0;
    std::memset(to, 0, static_cast<size_t>(Size));
  } else {
    Rec[TargetNull] = 1;
    plat::CopyBytes(to, From + SourceData, static_cast<size_t>(Size));
  }
}

int32_t TZelDataSet::CopyRawTableData(TZelDataSet& Source) {
  CheckInternalActive();
  Source.CheckInternalActive();
  TDBLogger& log = *GDBLogger();
  log.LogItem(CopyCaller, "Copying record data - Starting");
  // Only a stored table outside a transaction gets its own transaction; that one is committed
  // every 100 blocks, so for 250 blocks it is committed after blocks 100 and 200 and finally at
  // the end.
  const bool ownTransaction = !Memory_ && !DataBase_->InTransaction();
  if (ownTransaction) DataBase_->StartTransaction();
  int32_t copied = 0;
  try {
    // The target is locked for writing and the source for reading for the whole copy.
    TCursorLock writeLock(*this, true);
    TCursorLock readLock(Source, false);
    std::vector<uint32_t> blocks;
    // Every block of the source, including unallocated and deleted ones; the count logged below
    // includes them.
    Source.TableDef_->RecordInterface()->ListBlocks(blocks);
    log.LogItem(CopyCaller,
                plat::Format("Found %d records (including unallocated and deleted records)",
                             {static_cast<int32_t>(blocks.size())}));
    log.LogItem(CopyCaller, "Importing data - field mapping...");
    // Destination field number -> source field number (-1: stays null), and
    // how its bytes are copied where they stay as they were.
    std::vector<int32_t> map(static_cast<size_t>(GetInternalFieldCount()), -1);
    std::vector<TFixedCopy> fixed(map.size());
    for (int32_t f = 0; f < GetInternalFieldCount(); ++f) {
      const TInternalFieldItem* field = GetInternalField(f);
      // A SourceField set on the target field, as restructuring does, names the source field;
      // otherwise the source field of the same name is used.
      const std::string& source =
          field->SourceField().empty() ? field->FieldName() : field->SourceField();
      const int32_t s = Source.GetFieldNo(source);
      log.LogItem(CopyCaller, source + " -> " + field->FieldName());
      // A field missing from the source, or a blob paired with a non-blob, stays null in every
      // copied record.
      if (s < 0 || IsFieldBlob(f) != Source.IsFieldBlob(s)) continue;
      map[static_cast<size_t>(f)] = s;
      fixed[static_cast<size_t>(f)] = TFixedCopy::Between(*Source.GetInternalField(s), *field);
    }
    const uint32_t owner = Source.TableDef_->RecordInterface()->OwnerFlag();
    int32_t lastPercent = -1;
    const int64_t count = static_cast<int64_t>(blocks.size());
    // Into an empty table inside the caller's transaction the keys are
    // loaded at the end; a failure on the way loads those of the records
    // copied so far, so that none stays without its keys (or reports the
    // key violation that adding them one by one would have met first).
    std::optional<TBulkFill> bulk;
    std::optional<TKeptKeyOrders> kept;
    // Keys are deferred only inside the caller's transaction, never in the copy's own one, and
    // only when CanBulkFill allows it.
    if (!ownTransaction && CanBulkFill()) {
      bulk.emplace(*this);
      kept.emplace(*this, Source, *bulk, map, fixed);
    }
    try {
      for (size_t k = 0; k < blocks.size(); ++k) {
        uint8_t* src = Source.RecBuf_.data();
        // Each block is read into the source cursor's buffer, and only records in use are copied.
        Source.RecordMgr_->ReadRecord(blocks[k], src, false);
        if (IsRecordInUse(src, owner)) {
          // The target buffer is cleared so fields without a source stay null.
          ClearRecord(nullptr);
          for (int32_t f = 0; f < static_cast<int32_t>(map.size()); ++f) {
            const int32_t s = map[static_cast<size_t>(f)];
            if (s < 0) continue;
            if (fixed[static_cast<size_t>(f)].Size > 0) {
              fixed[static_cast<size_t>(f)].Copy(src, RecBuf_.data());
            } else if (IsFieldBlob(f)) {
              plat::TMemoryStream stream;
              bool isNull = true;
              Source.DataSetGetFieldStreamFromRecBuf(src, s, stream, isNull);
              // A null blob is left as the cleared buffer has it.
              if (!isNull) {
                stream.SetPosition(0);
                DataSetSetFieldStream(f, false, stream);
              }
            } else {
              // Other fields are converted through a variant, so differing types are converted by
              // the dataset's field handling.
              DataSetSetFieldDataAsVariant(f,
                                           Source.DataSetGetFieldDataFromRecBufAsVariant(src, s));
            }
          }
          if (bulk) {
            bulk->Add(false);
            kept->Added(*bulk, src, blocks[k]);
          } else {
            AddRecord(false);
          }
          // Counts copied records, not blocks.
          ++copied;
        }
        if (ReportProgress(static_cast<int64_t>(k) + 1, count, lastPercent))
          ZelDatabaseError(ZelErrCannotCreateDatabase, CopyCaller, "Copy aborted", this);
        // Intermediate commits keep the own transaction from growing with the whole table.
        if (ownTransaction && (k + 1) % 100 == 0) {
          DataBase_->Commit();
          DataBase_->StartTransaction();
        }
      }
    } catch (...) {
      // Finish loads the keys of the records copied so far; if that meets a clash, its key
      // violation replaces the original error.
      if (bulk) bulk->Finish();
      throw;
    }
    if (bulk) {
      // The source orders are handed over before Finish loads the keys.
      kept->Apply(*bulk);
      bulk->Finish();
    }
    readLock.Release();
    writeLock.Release();
  } catch (...) {
    // In the own transaction, the records copied before a failure are committed rather than rolled
    // back; a commit error is dropped so the original error is rethrown.
    if (ownTransaction && DataBase_->InTransaction()) {
      try {
        DataBase_->Commit();
      } catch (...) {
      }
    }
    log.LogItem(CopyCaller, plat::Format("Records Copied %d", {copied}));
    throw;
  }
  log.LogItem(CopyCaller, plat::Format("Records Copied %d", {copied}));
  if (ownTransaction) DataBase_->Commit();
  int32_t last = -1;
  // A fresh LastPercent makes the handler hear 100 once, whatever was reported before.
  ReportProgress(100, 100, last);
  log.LogItem(CopyCaller, "Copying record data - Done");
  // The log of this copy is written to dblog.txt in the database directory.
  log.SaveLogToFile(DataBase_->Directory() + "dblog.txt");
  return copied;
}

// ---------------------------------------------------------------- restructuring

void TZelDataSet::InternalRestructureTable(TInternalRestructureRecord& Request) {
  static const char* const Context = "TZelDataSet.InternalRestructureTable";
  CheckConnected();
  CheckInternalInactive();
  TZelDataBase& db = *DataBase_;
  // Memory tables have no stored definition or backup to restructure from.
  if (Memory_) ZelDatabaseError(ZelErrWrongTableType, Context, TableName_, this);
  db.QueryOpenStatus(true, true);
  // Refused while any other connected user has the table open.
  if (db.GetLocalConnectedUserCount(TableName_, false) > 0)
    ZelDatabaseErrorFmt(ZelErrTableOpen, Context, "The table %s is in use", {TableName_}, this);
  // A restructure needs its own transaction to undo every step together.
  if (db.InTransaction()) ZelDatabaseError(ZelErrInTransaction, Context, "", this);
  // Refused before the backup is made: nothing is touched.
  db.CheckObjectPrivilege(TableName_, MapObjectPrivTypeToConst(opAlterObj), Context);
  // Both new and destination definitions must be given; the error names the missing pair.
  if (Request.NewFieldDefs == nullptr || Request.NewIndexDefs == nullptr)
    ZelDatabaseErrorFmt(ZelErrInternal, Context, "%s has not been set or is out of range",
                        {std::string("RestructureDetails.NewFieldDefs")}, this);
  if (Request.DestFieldDefs == nullptr || Request.DestIndexDefs == nullptr)
    ZelDatabaseErrorFmt(ZelErrInternal, Context, "%s has not been set or is out of range",
                        {std::string("RestructureDetails.DestFieldDefs")}, this);
  const TDefChangeType fieldStatus = Request.NewFieldDefs->ChangeStatus();
  const TDefChangeType indexStatus = Request.NewIndexDefs->ChangeStatus();
  const bool settingsChange =
      Request.SetBlobBlockSize || Request.SetSortOrder || Request.SetBlobCompression;
  // Nothing to change: returns before the backup is made.
  if (fieldStatus == dcNoChange && indexStatus == dcNoChange && !settingsChange) return;

  const std::string backup = db.BackupFileName();
  // The backup is written before the transaction starts, so a rollback leaves it in place.
  db.CopyDatabase(backup, true);

  TOwnTransaction transaction(db);
  // Declared after the transaction, so it is destroyed first: the cursor is closed before any
  // rollback.
  TCloseOnExit closer(*this);
  TTableDef stored;
  stored.SetMemory(false);
  db.QueryTableDef(TableName_, false, stored);
  // The generator ID of each stored field, keyed by its upper-cased name, to carry over to the
  // field that takes its data.
  std::map<std::string, int32_t> generatorIDs;
  for (int32_t i = 0; i < stored.InternalFields().Count(); ++i) {
    const TInternalFieldItem* f = stored.InternalFields().GetIndex(i);
    generatorIDs[plat::UpperCase(f->FieldName())] = f->FieldGeneratorID();
  }

  // A layout or settings change rebuilds every record from the backup under the new definition.
  if (IsDataChangeStatus(fieldStatus) || settingsChange) {
    // The record layout changes: new definition, then the records back
    // from the backup.
    BlobBlockSize_ = Request.SetBlobBlockSize ? Request.BlobBlockSize : stored.DefaultBlobSize();
    SortOrder_ = Request.SetSortOrder ? Request.SortOrder : stored.SortOrder();
    BlobCompression_ =
        Request.SetBlobCompression ? Request.BlobCompression : stored.BlobCompression();
    EncryptionLevel_ = stored.EncryptionLevel();
    TableDef_->Assign(&stored);
    SetTableDefFromRSDefs(false, *Request.DestFieldDefs, *Request.DestIndexDefs);
    TTableDef& def = *TableDef_;
    // The table's identity and creation details are kept from the stored definition.
    def.SetTableID(stored.TableID());
    def.SetCreationDate(stored.CreationDate());
    def.SetCreatedBy(stored.CreatedBy());
    def.SetVersion(stored.Version());
    def.SetOS(stored.OS());
    // Upper-cased new field name -> its source field name, for fields neither deleted nor without
    // a source.
    std::map<std::string, std::string> sources;
    for (int32_t i = 0; i < Request.DestFieldDefs->Count(); ++i) {
      const TRestructureFieldDef* d = Request.DestFieldDefs->Items(i);
      if (d->ChangeStatus() == dcDeleted || d->SourceFieldName().empty()) continue;
      sources[plat::UpperCase(d->Name())] = d->SourceFieldName();
    }
    // A field filled from a stored field takes that field's generator ID, so a renamed field keeps
    // it.
    for (int32_t i = 0; i < def.InternalFields().Count(); ++i) {
      TInternalFieldItem* f = def.InternalFields().GetIndex(i);
      const auto s = sources.find(plat::UpperCase(f->FieldName()));
      if (s == sources.end()) continue;
      const auto g = generatorIDs.find(plat::UpperCase(s->second));
      if (g != generatorIDs.end()) f->SetFieldGeneratorID(g->second);
    }
    db.UpdateTableDef(def, Request);
    DataSetOpen();
    // SourceField is what CopyRawTableData reads to choose the source field of each target field.
    for (int32_t i = 0; i < GetInternalFieldCount(); ++i) {
      TInternalFieldItem* f = GetInternalField(i);
      const auto s = sources.find(plat::UpperCase(f->FieldName()));
      f->SetSourceField(s != sources.end() ? s->second : f->FieldName());
    }
    DataSetEmptyTable();
    // The emptied table is refilled from the backup through this cursor.
    db.RebuildTable(TableName_, backup, this);
    DataSetClose();
  } else if (IsDataChangeStatus(indexStatus)) {
    TableDef_->Assign(&stored);
    SetTableDefFromRSDefs(true, *Request.DestFieldDefs, *Request.DestIndexDefs);
    // Indexes that stay as they were keep their trees, those dropped are
    // released and only the added ones are loaded, unless that would differ
    // from a re-index.
    TInternalRestructureRecord request = Request;
    request.KeptIndexTrees = KeptIndexTrees(stored, *TableDef_);
    const int32_t kept = static_cast<int32_t>(request.KeptIndexTrees.size());
    // Trees are released only when some are kept and at least one old index is not; the definition
    // is then set again from the stored and requested defs.
    if (kept > 0 && kept < stored.InternalIndexDefs().Count()) {
      DataSetOpen();
      ReleaseIndexTrees(request.KeptIndexTrees);
      DataSetClose();
      TableDef_->Assign(&stored);
      SetTableDefFromRSDefs(true, *Request.DestFieldDefs, *Request.DestIndexDefs);
    }
    // The catalogue row is written with the kept slots carried in the copied request.
    db.UpdateTableDef(*TableDef_, request);
    DataSetOpen();
    std::vector<uint32_t> blocks;
    // Records that share a key of a new unique index refuse it (0x2601):
    // the transaction puts the table and its indexes back.
    if (kept == 0 || !LoadIndexKeys(kept, blocks)) InternalReIndex(false);
    DataSetClose();
  } else {
    // Names, order or required flags: the stored records stay as they are.
    TTableDef& def = *TableDef_;
    def.Assign(&stored);
    int32_t kept = 0;
    // Counts the requested fields that are not deleted; with only names, order or flags changing,
    // this must equal the stored field count.
    for (int32_t i = 0; i < Request.DestFieldDefs->Count(); ++i)
      if (Request.DestFieldDefs->Items(i)->ChangeStatus() != dcDeleted) ++kept;
    if (kept != def.InternalFields().Count())
      ZelDatabaseError(ZelErrInternal, Context,
                       "Unexpected mismatch in restructure field defs count and table defs count",
                       this);
    int32_t position = 0;
    std::vector<std::pair<TInternalFieldItem*, const TRestructureFieldDef*>> changes;
    for (int32_t i = 0; i < Request.DestFieldDefs->Count(); ++i) {
      const TRestructureFieldDef* d = Request.DestFieldDefs->Items(i);
      if (d->ChangeStatus() == dcDeleted) continue;
      // Each field is found by its old name: its source name when one is set, otherwise its name.
      const std::string& old = d->SourceFieldName().empty() ? d->Name() : d->SourceFieldName();
      TInternalFieldItem* f = nullptr;
      for (int32_t k = 0; k < def.InternalFields().Count() && f == nullptr; ++k)
        if (plat::SameText(def.InternalFields().GetIndex(k)->FieldName(), old))
          f = def.InternalFields().GetIndex(k);
      if (f == nullptr)
        ZelDatabaseError(ZelErrInternal, Context, "Field def not found for updating", this);
      // The field's position follows the requested order.
      f->SetFieldIndex(position++);
      changes.emplace_back(f, d);
    }
    // Names change only once every field was found by its old name.
    for (auto& [f, d] : changes) {
      f->SetFieldName(d->Name());
      f->SetRequired(d->Required());
    }
    db.UpdateTableDef(def, Request);
  }
  // Commit ends the transaction; the definitions are dumped only after that.
  transaction.Commit();
  db.DumpDefinitionsIfSaved(Context);
}

// Rebuilds the stored records from a fresh backup under the unchanged definition, with the same
// checks as a restructure, in one transaction of its own.
void TZelDataSet::InternalRebuildTable() {
  static const char* const Context = "TZelDataSet.InternalRebuildTable";
  CheckConnected();
  CheckInternalInactive();
  TZelDataBase& db = *DataBase_;
  if (Memory_) ZelDatabaseError(ZelErrWrongTableType, Context, TableName_, this);
  db.QueryOpenStatus(true, true);
  if (db.InTransaction()) ZelDatabaseError(ZelErrInTransaction, Context, "", this);
  // Refused before the backup is made: nothing is touched.
  db.CheckObjectPrivilege(TableName_, MapObjectPrivTypeToConst(opAlterObj), Context);
  const std::string backup = db.BackupFileName();
  db.CopyDatabase(backup, true);
  // The cursor closer is destroyed first, so the table is closed before any rollback.
  TOwnTransaction transaction(db);
  TCloseOnExit closer(*this);
  DataSetOpen();
  DataSetEmptyTable();
  db.RebuildTable(TableName_, backup, this);
  DataSetClose();
  transaction.Commit();
}

}  // namespace zel

// ---------------------------------------------------------------- the table component

namespace zel {

// Resets the edited and current definitions together, so the next EnsureRestructureDefs reads them
// again from the table.
void TZelTable::DropRestructureDefs() {
  RestructureFieldDefs_.reset();
  RestructureIndexDefs_.reset();
  CurrentFieldDefs_.reset();
  CurrentIndexDefs_.reset();
}

void TZelTable::EnsureRestructureDefs() {
  // Made once and reused until DropRestructureDefs.
  if (RestructureFieldDefs_ != nullptr) return;
  // A closed table is opened only to read its definitions and closed again here, or on failure
  // below.
  const bool opened = !Active();
  if (opened) Open();
  try {
    auto fields = std::make_unique<plat::TFieldDefs>();
    fields->Assign(&FieldDefs());
    auto indexes = std::make_unique<plat::TIndexDefs>();
    indexes->Assign(&IndexDefs());
    if (opened) Close();
    auto newFields = std::make_unique<TRestructureFieldDefs>();
    newFields->Assign(fields.get());
    auto newIndexes = std::make_unique<TRestructureIndexDefs>();
    newIndexes->Assign(indexes.get());
    // The four members are set only after all four were built, so a failure leaves none of them
    // set.
    CurrentFieldDefs_ = std::move(fields);
    CurrentIndexDefs_ = std::move(indexes);
    RestructureFieldDefs_ = std::move(newFields);
    RestructureIndexDefs_ = std::move(newIndexes);
  } catch (...) {
    // Closes the table only if this call opened it.
    if (opened && Active()) Close();
    throw;
  }
}

TRestructureFieldDefs& TZelTable::RestructureFieldDefs() {
  EnsureRestructureDefs();
  return *RestructureFieldDefs_;
}

TRestructureIndexDefs& TZelTable::RestructureIndexDefs() {
  EnsureRestructureDefs();
  return *RestructureIndexDefs_;
}

void TZelTable::RestructureTable(const TInternalRestructureRecord& Settings) {
  static const char* const Context = "TZelTable.RestructureTable";
  // Restructuring needs a closed stored table with a connection, outside a transaction and unused
  // by anyone else.
  if (Active() || CursorOpen()) ZelDatabaseError(ZelErrTableOpen, Context, TableName_, this);
  if (Memory_) ZelDatabaseError(ZelErrWrongTableType, Context, TableName_, this);
  if (DataBase_ == nullptr) ZelDatabaseError(ZelErrNoConnection, Context, TableName_, this);
  if (DataBase_->InTransaction()) ZelDatabaseError(ZelErrInTransaction, Context, "", this);
  if (DataBase_->GetLocalConnectedUserCount(TableName_, false) > 0)
    ZelDatabaseErrorFmt(ZelErrTableOpen, Context, "The table %s is in use", {TableName_}, this);
  // Blob fields hold no compression marks before data version 3.
  if (Settings.SetBlobCompression && Settings.BlobCompression && DataBase_->GetConnected() &&
      GetDataVersionFromFullVersion(DataBase_->DataFileVersion()) < 3)
    ZelDatabaseError(ZelErrWrongTableType, Context,
                     "This database version does not support this operation ", this);
  // Blob block sizes must lie from 64 to 65536 bytes; 32, for example, raises the error with both
  // limits.
  if (Settings.SetBlobBlockSize && (Settings.BlobBlockSize < 64 || Settings.BlobBlockSize > 65536))
    ZelDatabaseError(ZelErrInvalidBlobLength, Context,
                     plat::Format("%d is not a valid value (min. length %d, max. length %d)",
                                  {Settings.BlobBlockSize, int32_t{64}, int32_t{65536}}) +
                         " bytes",
                     this);
  // Validation runs on copies carrying the logger's change list, and checks the edits against the
  // definitions read before editing.
  EnsureRestructureDefs();
  TRestructureFieldDefs fields;
  fields.Assign(RestructureFieldDefs_.get());
  fields.SetChangeLog(GDBLogger()->LogList());
  TRestructureIndexDefs indexes;
  indexes.Assign(RestructureIndexDefs_.get());
  indexes.SetChangeLog(GDBLogger()->LogList());
  fields.ValidateAgainstOriginalDefs(CurrentFieldDefs_.get());
  indexes.ValidateAgainstOriginalDefs(CurrentIndexDefs_.get(), fields);
  indexes.ValidateNewIndexDefs(fields);
  TInternalRestructureRecord request = Settings;
  // Any setting, or a reset of the auto-increment value, raises the field change status to at
  // least dcDataChange, which sends the restructure down the rebuild path.
  if (Settings.SetBlobBlockSize || Settings.SetSortOrder || Settings.SetBlobCompression ||
      Settings.ResetAutoIncValue)
    fields.SetChangeStatus(std::max(fields.ChangeStatus(), dcDataChange));
  // The same edited definitions serve as both new and destination definitions.
  request.NewFieldDefs = &fields;
  request.NewIndexDefs = &indexes;
  request.DestFieldDefs = &fields;
  request.DestIndexDefs = &indexes;
  InternalRestructureTable(request);
  // Dropped only after success; on a throw the edited definitions stay as they are.
  DropRestructureDefs();
}

// Change edits the restructure definitions and returns whether the old position may be restored;
// the table is closed for the restructure and reopened afterwards.
void TZelTable::RestructureKeepingPosition(const std::function<bool()>& Change) {
  const bool wasActive = Active();
  plat::TBookmark mark;
  if (wasActive) {
    CheckBrowseMode();
    // The bookmark needs browse mode, so a pending edit raises an error before anything changes.
    mark = GetBookmark();
  }
  bool keepPosition = true;
  try {
    EnsureRestructureDefs();
    keepPosition = Change();
    if (wasActive) Close();
    RestructureTable(TInternalRestructureRecord{});
  } catch (...) {
    // On failure the edits are discarded and a table that was open is reopened.
    DropRestructureDefs();
    if (wasActive && !Active()) Open();
    throw;
  }
  if (wasActive) {
    Open();
    // The bookmark is used only when Change allowed it and it still points to a record.
    if (keepPosition && BookmarkValid(mark)) GotoBookmark(mark);
  }
}

void TZelTable::AddIndex(const std::string& Name, const std::string& Fields,
                         plat::TIndexOptions Options) {
  RestructureKeepingPosition([&] {
    // The index is added to the edited definitions only; the restructure builds it.
    RestructureIndexDefs_->AddAndSetIndexDef(Name, Fields, "", "", Options, nullptr);
    return true;
  });
}

void TZelTable::DeleteIndex(const std::string& Name) {
  static const char* const Context = "TZelTable.DeleteIndex";
  RestructureKeepingPosition([&] {
    TRestructureIndexDef* item = RestructureIndexDefs_->Find(Name);
    // The index must exist both in the table's definitions and in the edited ones.
    if (CurrentIndexDefs_->IndexOf(Name) < 0 || item == nullptr)
      ZelDatabaseErrorFmt(ZelErrIndexNotFound, Context, SzelIndexFmt, {Name}, this);
    RestructureIndexDefs_->DeleteItem(item->Index());
    // The deleted index can no longer be the current one, nor its position.
    if (!plat::SameText(IndexName(), Name)) return true;
    if (Active()) Close();
    // The current index is cleared while the table is closed, and the old position is given up.
    SetIndexName("");
    return false;
  });
}

int32_t TZelTable::ReIndex(bool Flag) {
  static const char* const Context = "TZelTable.ReIndex";
  if (DataBase_ == nullptr) ZelDatabaseError(ZelErrNoConnection, Context, TableName_, this);
  DataBase_->QueryOpenStatus(true, true);
  CheckActive();
  CheckBrowseMode();
  int32_t skipped = 0;
  // Memory tables are re-indexed without a transaction.
  if (Memory_) {
    skipped = InternalReIndex(Flag);
  } else {
    // A change outside a transaction gets its own, which rolls back on error; inside the caller's
    // transaction it commits or rolls back with that transaction.
    const bool own = !DataBase_->InTransaction();
    if (own) {
      TOwnTransaction transaction(*DataBase_);
      skipped = InternalReIndex(Flag);
      transaction.Commit();
    } else {
      skipped = InternalReIndex(Flag);
    }
  }
  // The cursor is moved to the first record after the indexes change.
  First();
  return skipped;
}

void TZelTable::RebuildTable() {
  static const char* const Context = "TZelTable.RebuildTable";
  if (Active() || CursorOpen()) ZelDatabaseError(ZelErrTableOpen, Context, TableName_, this);
  if (Memory_) ZelDatabaseError(ZelErrWrongTableType, Context, TableName_, this);
  // The closed-table and memory checks above come before the checks InternalRebuildTable repeats.
  InternalRebuildTable();
}

namespace {

std::string QuotedPadded(const std::string& Name) {
  std::string text = Name;
  // Pads short names to 10 characters, so "ID" becomes "ID" followed by 8 spaces; longer names are
  // quoted unchanged.
  if (text.size() < 10) text.append(10 - text.size(), ' ');
  return "\"" + text + "\"";
}

}  // namespace

int32_t TZelTable::ImportData(plat::TDataSet& Source) {
  static const char* const Context = "TZelTable.ImportData";
  CheckActive();
  Source.CheckBrowseMode();
  // Needs the restructure definitions, whose source names decide the mapping.
  if (RestructureFieldDefs_ == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, Context, "FRestructureFieldDefs", this);
  TDBLogger& log = *GDBLogger();
  const std::string caller = TableName_ + ".DataImport";
  log.LogItem(caller, "Matching fields");
  // Destination field -> source field (nullptr: none).
  std::vector<std::pair<plat::TField*, plat::TField*>> map;
  // Field i of this table takes the source field named by restructure field definition i; fields
  // beyond those definitions, or without a matching source field, get no value.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    plat::TField* field = Fields().Fields(i);
    // Every field is made writable so the values can be assigned.
    field->SetReadOnly(false);
    plat::TField* from = nullptr;
    if (i < RestructureFieldDefs_->Count())
      from = Source.FindField(RestructureFieldDefs_->Items(i)->SourceFieldName());
    if (from != nullptr) {
      log.LogItem(caller, plat::Format("Source field [%s] mapped to Field [%s]",
                                       {from->FieldName(), field->FieldName()}));
      map.emplace_back(field, from);
    } else {
      log.LogItem(caller, plat::Format("No Source field set for Field [%s]", {field->FieldName()}));
    }
  }
  Source.First();
  log.LogItem(caller, "Starting import");
  int32_t record = 0, errors = 0, inserted = 0;
  for (; !Source.Eof(); Source.Next()) {
    ++record;
    Insert();
    for (auto& [field, from] : map) {
      try {
        // A value that fails to convert is logged and left out; the record is still posted.
        field->SetValue(from->Value());
      } catch (const std::exception& e) {
        std::string value;
        try {
          // The source value for the log; if it cannot be read as text either, it stays empty.
          value = from->AsString();
        } catch (...) {
        }
        log.LogItem(caller, plat::Format("   Record %d  Source field ", {record}) +
                                QuotedPadded(from->FieldName()) +
                                " could not be converted to Destination field " +
                                QuotedPadded(field->FieldName()) + ". Source value \"" + value +
                                "\"   Error: " + e.what());
      }
    }
    try {
      Post();
      ++inserted;
    } catch (const std::exception& e) {
      log.LogItem(caller, plat::Format("Record %d could not be added. Error: %s",
                                       {record, std::string(e.what())}));
      // Cancel drops the refused record, so the next Insert starts clean; the import goes on with
      // the next source record.
      Cancel();
      ++errors;
    }
  }
  log.LogItem(caller, plat::Format("Errors detected = %d", {errors}));
  log.LogItem(caller, plat::Format("Records inserted = %d", {inserted}));
  // Returns the records posted; those refused are only logged and counted.
  return inserted;
}

}  // namespace zel
