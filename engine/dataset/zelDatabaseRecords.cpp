// The table cursor: adding, updating and deleting records, their blobs, and
// emptying a table.
#include <algorithm>
#include <cstring>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/dataset/zelDatabaseFilters.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataUnit.h"
#include "engine/storage/zelDisk.h"
#include "platform/db/DBConsts.h"

namespace zel {

namespace {

// The stored bytes of the key an index item built last (its search key).
std::vector<uint8_t> KeyBytes(TIndexItem& Item, const uint8_t* RecBuf) {
  Item.CreateTempKeyBuffer(RecBuf);
  const uint8_t* key = Item.GetTempKeyBuffer();
  const size_t length = ix::LoadU16(key + keLength);
  return std::vector<uint8_t>(key, key + std::max<size_t>(length, KeyHeaderSize));
}

bool SameKey(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  // The address field is not part of what a key says.
  if (A.size() != B.size()) return false;
  return std::memcmp(A.data() + keBitmap, B.data() + keBitmap, A.size() - keBitmap) == 0;
}

// Whether every byte a key of Format is built from is the same in both
// records (then so are the keys; otherwise they may still be).
bool SameKeySource(const TKeyFormat& Format, const uint8_t* A, const uint8_t* B) {
  for (int32_t i = 0; i < Format.FieldCount(); ++i) {
    const TKeyFormat::TField& f = Format.Field(i);
    if (f.NullFlagOffset >= 0) {
      if ((A[f.NullFlagOffset] == 1) != (B[f.NullFlagOffset] == 1)) return false;
      if (A[f.NullFlagOffset] != 1) continue;
    }
    size_t length = static_cast<size_t>(f.CoreSize);
    if (f.Kind == kvString || f.Kind == kvWideString) {
      length = static_cast<size_t>(f.FieldSize);
      if (f.SizeMarkerOffset > 0 &&
          std::memcmp(A + f.SizeMarkerOffset, B + f.SizeMarkerOffset, 2) != 0)
        return false;
    }
    if (std::memcmp(A + f.RecBufOffset, B + f.RecBufOffset, length) != 0) return false;
  }
  return true;
}

// The record buffer as a write found it, to put back when the write fails:
// only storing blobs changes it meanwhile.
std::vector<uint8_t> BufferToRestore(const std::vector<uint8_t>& RecBuf, bool UsesBlobs) {
  return UsesBlobs ? RecBuf : std::vector<uint8_t>();
}

}  // namespace

void TZelDataSet::CheckPrivilegePresent(int32_t Flags, int32_t Privilege) const {
  if ((Flags & Privilege) == 0)
    ZelDatabaseError(ZelErrNoPrivilege, "TZelDataSet.CheckPrivilegePresent", TableName_, this);
}

void TZelDataSet::RefuseFieldRead(const TInternalFieldItem& Field) const {
  ZelDatabaseError(ZelErrNoPrivilege, "TZelDataSet.CheckFieldReadable", Field.FieldName(), this);
}

void TZelDataSet::CheckFieldReadable(const std::string& Name) const {
  if (const TInternalFieldItem* field = TableDef_->InternalFields().FindField(Name))
    CheckFieldReadable(*field);
}

bool TZelDataSet::CheckRecordFlags(const uint8_t* Stored, const uint8_t* Expected,
                                   bool CheckStamp) const {
  if (Stored[rpInUse] != 1 || Expected[rpInUse] != 1) return false;
  const auto same = [&](int32_t Offset) {
    return ix::LoadU32(Stored + Offset) == ix::LoadU32(Expected + Offset);
  };
  return same(rpOwnerCode) && same(rpLogicalRecordNo) && (!CheckStamp || same(rpModificationStamp));
}

void TZelDataSet::InitializeNewRecord(uint8_t* Buffer, bool KeyFlags) {
  std::memset(Buffer, 0, static_cast<size_t>(RecordBufferSize()));
  if (!KeyFlags) return;
  TIndexItem* index = CurrentIndex();
  for (int32_t i = 0; i < index->KeyFields().Count(); ++i) {
    const int32_t offset = index->KeyFields().Items(i)->NullFlagOffset();
    if (offset >= 0) Buffer[offset] = 2;
  }
  ix::StoreU32(Buffer + RecordSize_ + 8, 2);
}

void TZelDataSet::ClearRecord(uint8_t* Buffer) {
  if (Buffer == nullptr || Buffer == RecBuf_.data()) {
    std::memset(RecBuf_.data(), 0, RecBuf_.size());
    ClearBlobSlots();
    return;
  }
  std::memset(Buffer, 0, static_cast<size_t>(RecordBufferSize()));
}

void TZelDataSet::ReadRecordBuffer(uint32_t RecAddr, uint8_t* Buffer) {
  TCursorLock lock(*this, false);
  RecordMgr_->ReadRecord(RecAddr, Buffer != nullptr ? Buffer : RecBuf_.data(), false);
}

bool TZelDataSet::SetToRecord(uint32_t RecAddr, const uint8_t* Buffer, bool Position,
                              bool CheckFlags) {
  static const char* const Context = "TZelDataSet.SetToRecord";
  CheckInternalActive();
  if (RecAddr == 0)
    ZelDatabaseError(ZelErrInternal, Context, "Invalid address of 0 for SetToRecord", this);
  TCursorLock lock(*this, false);
  RefreshFilterIfStale();
  RecordMgr_->ReadRecord(RecAddr, OldRecBuf_.data(), false);
  const uint32_t owner = TableDef_->RecordInterface()->OwnerFlag();
  if (!IsRecordInUse(OldRecBuf_.data(), owner)) return false;
  if (CheckFlags && Buffer != nullptr && !CheckRecordFlags(OldRecBuf_.data(), Buffer, false))
    ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);
  std::memcpy(RecBuf_.data(), OldRecBuf_.data(), static_cast<size_t>(RecordSize_));
  SetRecordTrailer(RecBuf_.data(), RecAddr, 0);
  CurrentRecordFlag_ = true;
  if (!Position) return true;
  TIndexItem* index = CurrentIndex();
  index->CreateKeyBuffer(RecBuf_.data());
  if (index->FullIndexSearch(stEQ) != 0 || index->GetRecordAddress() != RecAddr)
    ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);
  SetRecordTrailer(RecBuf_.data(), RecAddr, index->GetRecordNo());
  if (!FilterActive()) return true;
  if (!FilterMgr_->CheckRecordInFilter(RecAddr)) return false;
  SetRecordTrailer(RecBuf_.data(), RecAddr, FilterMgr_->GetRecNo(RecAddr));
  return true;
}

// ---------------------------------------------------------------- blobs

TBlob* TZelDataSet::BlobSlot(int32_t FieldNo, bool Create) {
  TBlobMgr& blobs = RecordMgr_->BlobMgr();
  TBlob* slot = blobs.FindBlob(0, FieldNo);
  if (slot == nullptr && Create) {
    slot = blobs.Add();
    slot->SetFieldNo(FieldNo);
    slot->SetState(bsNone);
  }
  return slot;
}

void TZelDataSet::ClearBlobSlots() {
  TBlobMgr& blobs = RecordMgr_->BlobMgr();
  for (int32_t i = 0; i < blobs.Count(); ++i) {
    blobs.Items(i)->Stream().Clear();
    blobs.Items(i)->SetState(bsNone);
  }
}

void TZelDataSet::DataSetSetFieldStream(int32_t FieldNo, bool IsNull, plat::TStream& Stream) {
  DataSetSetFieldStreamFromRecBuf(RecBuf_.data(), FieldNo, IsNull, Stream);
}

void TZelDataSet::DataSetGetFieldStreamFromRecBuf(const uint8_t* RecBuf, int32_t FieldNo,
                                                  plat::TStream& Stream, bool& IsNull) {
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  if (!IsBlobFieldType(f->DataType()))
    ZelDatabaseError(ZelErrInternal, "TZelDataSet.DataSetGetFieldStream",
                     "Unable to use this method to access non-blob fields", this);
  const uint8_t* p = RecBuf + f->DataOffset();
  const uint32_t addr = ix::LoadU32(p);
  IsNull = RecBuf[f->NullFlagOffset()] == 0 || addr == 0;
  if (IsNull) return;
  const int32_t size = static_cast<int32_t>(ix::LoadU32(p + 4));
  const bool wide = f->FieldSize() >= 16;
  const auto mode = wide ? static_cast<TDataCompressionMode>(p[8]) : dcNone;
  const int32_t value = wide ? static_cast<int32_t>(ix::LoadU32(p + 12)) : size;
  TCursorLock lock(*this, false);
  BlobInterface_->ReadBlob(f->FieldName(), addr, value, mode, Stream);
}

void TZelDataSet::WriteBlobsToInterface(bool Deleting,
                                        std::vector<std::pair<uint32_t, int32_t>>* Written,
                                        std::vector<std::pair<uint32_t, int32_t>>* Replaced) {
  TInternalFields& fields = RecordMgr_->InternalFields();
  if (!fields.UsesBlobs()) return;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem* f = fields.GetIndex(i);
    if (!IsBlobFieldType(f->DataType())) continue;
    uint8_t* p = RecBuf_.data() + f->DataOffset();
    uint32_t addr = RecBuf_[f->NullFlagOffset()] != 0 ? ix::LoadU32(p) : 0;
    int32_t size = addr != 0 ? static_cast<int32_t>(ix::LoadU32(p + 4)) : 0;
    if (Deleting) {
      if (addr != 0) BlobInterface_->DeleteBlob(addr, size);
      continue;
    }
    TBlob* slot = BlobSlot(i, false);
    if (slot == nullptr || slot->State() != bsModified) continue;
    // A new value goes into a new chain; the old chain is given back only
    // once the record no longer needs it (by the caller, after the change
    // succeeded), so a failure part-way leaves the stored record whole.
    if (addr != 0 && Replaced != nullptr) Replaced->emplace_back(addr, size);
    plat::TMemoryStream& stream = slot->Stream();
    stream.SetPosition(0);
    TDataCompressionMode mode = dcNone;
    int32_t value = 0;
    addr = 0;
    size = 0;
    if (stream.Size() > 0) {
      addr = BlobInterface_->InsertBlob(f->FieldName(), stream, mode, value);
      size = static_cast<int32_t>(stream.Size());
      if (Written != nullptr) Written->emplace_back(addr, size);
    }
    ix::StoreU32(p, addr);
    ix::StoreU32(p + 4, static_cast<uint32_t>(size));
    if (f->FieldSize() >= 16) {
      ix::StoreU32(p + 8, addr != 0 ? mode : 0);
      ix::StoreU32(p + 12, addr != 0 ? static_cast<uint32_t>(value) : 0);
    }
    RecBuf_[f->NullFlagOffset()] = size != 0 ? 1 : 0;
  }
}

// ---------------------------------------------------------------- adding

void TZelDataSet::StandOnWrittenRecord(uint32_t RecAddr, int32_t RecNo) {
  // The record buffer holds what was just written: the cursor stands on it
  // without a search of the tree or a read of the record. A number of 0
  // means not known; whoever shows numbers positions the cursor first.
  ClearBlobSlots();
  ClearBlobCache();
  RecordMgr_->BlobMgr().InvalidateStreams();
  SetRecordTrailer(RecBuf_.data(), RecAddr, RecNo);
  CurrentRecordFlag_ = true;
}

std::vector<int32_t> TZelDataSet::RequiredFieldNos() const {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < GetInternalFieldCount(); ++i) {
    const TInternalFieldItem* f = GetInternalField(i);
    if (f->Required() && f->DataType() != plat::ftAutoInc && !IsBlobFieldType(f->DataType()))
      out.push_back(i);
  }
  return out;
}

void TZelDataSet::CheckRequiredValues(const std::vector<int32_t>& FieldNos,
                                      const char* Context) const {
  for (int32_t no : FieldNos)
    if (GetIsFieldNullFromRecBuf(RecBuf_.data(), no))
      ZelDatabaseErrorFmt(ZelErrFieldRequired, Context, plat::SFieldRequired,
                          {GetInternalField(no)->FieldName()}, this);
}

int32_t TZelDataSet::NumberNewRecord(uint8_t* Rec, bool AutoInc, int32_t Counter,
                                     int32_t LogicalNo) const {
  const int32_t autoIncNo = RecordMgr_->InternalFields().AutoIncFieldNo();
  if (autoIncNo >= 0) {
    const TInternalFieldItem* f = RecordMgr_->InternalFields().GetIndex(autoIncNo);
    if (AutoInc) {
      Rec[f->NullFlagOffset()] = 1;
      ix::StoreU32(Rec + f->DataOffset(), static_cast<uint32_t>(++Counter));
    } else if (Rec[f->NullFlagOffset()] == 1) {
      Counter = std::max(Counter, static_cast<int32_t>(ix::LoadU32(Rec + f->DataOffset())));
    }
  }
  TRecordMgr::StampNewRecord(Rec, TableDef_->RecordInterface()->OwnerFlag(), LogicalNo);
  return Counter;
}

TIndexItem* TZelDataSet::FirstKeyClash(const uint8_t* Rec) {
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    TIndexItem* index = IndexMgr_->Items(i);
    index->CreateKeyBuffer(Rec);
    if (index->FullIndexSearch(stEQ) == 0) return index;
  }
  return nullptr;
}

void TZelDataSet::InsertSearchedKeys(uint32_t Addr, int32_t& Inserted, const char* Context) {
  // Each tree still holds the key of its search and, unless something moved
  // it since, the place where the key goes.
  for (; Inserted < IndexMgr_->Count(); ++Inserted) {
    TIndexItem* index = IndexMgr_->Items(Inserted);
    if (index->InsertKey(Addr) != 0)
      ZelDatabaseErrorFmt(ZelErrInternal, Context, "Failed to add key to Index %s",
                          {index->IndexName()}, this);
  }
}

void TZelDataSet::AddRecord(bool AutoInc) {
  static const char* const Context = "TZelDataSet.AddRecord";
  CheckInternalActive();
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), opInsertDataBit);
  TCursorLock lock(*this, true);
  TTableHeader& header = *TableDef_->TableHeader();
  uint8_t* rec = RecBuf_.data();

  const int32_t logicalNo = header.GetLogicalRecordNo() + 1;
  const int32_t counter = NumberNewRecord(rec, AutoInc, header.GetRecordAutoIncVal(), logicalNo);
  if (TIndexItem* clash = FirstKeyClash(rec))
    ZelDatabaseErrorFmt(ZelErrKeyViolation, Context, SzelIndexFmt, {clash->IndexName()}, this);

  // From here on the record is being written: a failure takes back what was
  // written so far, so no record stays without its keys.
  const std::vector<uint8_t> before =
      BufferToRestore(RecBuf_, RecordMgr_->InternalFields().UsesBlobs());
  std::vector<std::pair<uint32_t, int32_t>> newBlobs;
  uint32_t addr = 0;
  int32_t inserted = 0;
  try {
    WriteBlobsToInterface(false, &newBlobs, nullptr);
    addr = RecordMgr_->AddRecord(rec);
    InsertSearchedKeys(addr, inserted, Context);
  } catch (...) {
    try {
      for (int32_t i = 0; i < inserted; ++i) {
        TIndexItem* index = IndexMgr_->Items(i);
        index->CreateKeyBuffer(rec);
        if (index->FullIndexSearch(stEQ) == 0) index->DeleteKey();
      }
      if (addr != 0) RecordMgr_->DeleteRecord(addr);
      for (const auto& [blob, size] : newBlobs) BlobInterface_->DeleteBlob(blob, size);
    } catch (...) {
      // The first failure is the one to report.
    }
    if (!before.empty()) RecBuf_ = before;
    throw;
  }
  if (RecordMgr_->InternalFields().AutoIncFieldNo() >= 0) header.SetRecordAutoIncVal(counter);
  header.SetLogicalRecordNo(logicalNo);
  header.SetDirty(true);
  StandOnWrittenRecord(addr, 0);
  InternalCheckFilterStatus(!lock.Taken(), plat::usInserted);
  lock.Release();
}

// ---------------------------------------------------------------- updating

void TZelDataSet::UpdateRecord(bool StoredRead) {
  static const char* const Context = "TZelDataSet.UpdateRecord";
  CheckInternalActive();
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), opUpdateDataBit);
  if (!CurrentRecordFlag_) ZelDatabaseError(ZelErrRecordNotFound, Context, "", this);
  TCursorLock lock(*this, true);
  uint8_t* rec = RecBuf_.data();
  const uint32_t addr = BufferRecAddr(rec, RecordSize_);
  if (addr == 0) ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);
  uint8_t* old = OldRecBuf_.data();
  if (!StoredRead || lock.Taken()) RecordMgr_->ReadRecord(addr, old, false);
  if (!CheckRecordFlags(old, rec, true)) ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);

  struct TChange {
    TIndexItem* Index;
    std::vector<uint8_t> OldKey, NewKey;
  };
  std::vector<TChange> changes;
  bool currentKeyMoved = false;
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    TIndexItem* index = IndexMgr_->Items(i);
    if (SameKeySource(index->BTree().Format(), old, rec)) continue;
    TChange change{index, KeyBytes(*index, old), KeyBytes(*index, rec)};
    // A key that stays is this record's own: only a new one can collide.
    if (SameKey(change.OldKey, change.NewKey)) continue;
    index->CreateKeyBuffer(rec);
    if (index->FullIndexSearch(stEQ) == 0 && index->GetRecordAddress() != addr)
      ZelDatabaseErrorFmt(ZelErrKeyViolation, Context, SzelIndexFmt, {index->IndexName()}, this);
    currentKeyMoved = currentKeyMoved || index == CurrentIndex();
    changes.push_back(std::move(change));
  }
  // No index is touched before every changed index's old key was found.
  for (TChange& change : changes) {
    change.Index->CopyKeyBuffer(change.OldKey.data());
    if (change.Index->FullIndexSearch(stEQ) != 0)
      ZelDatabaseErrorFmt(ZelErrInternal, Context, "Key not found in Index - %s",
                          {change.Index->IndexName()}, this);
  }

  ix::StoreU32(rec + rpModificationStamp, ix::LoadU32(old + rpModificationStamp) + 1);
  const std::vector<uint8_t> before =
      BufferToRestore(RecBuf_, RecordMgr_->InternalFields().UsesBlobs());
  std::vector<std::pair<uint32_t, int32_t>> newBlobs, oldBlobs;
  size_t deleted = 0, inserted = 0;
  bool written = false;
  try {
    WriteBlobsToInterface(false, &newBlobs, &oldBlobs);
    RecordMgr_->UpdateRecord(addr, rec);
    written = true;
    for (; deleted < changes.size(); ++deleted) {
      TIndexItem* index = changes[deleted].Index;
      index->CopyKeyBuffer(changes[deleted].OldKey.data());
      if (index->FullIndexSearch(stEQ) != 0 || index->DeleteKey() != 0)
        ZelDatabaseErrorFmt(ZelErrInternal, Context, "Failed to delete key from Index %s",
                            {index->IndexName()}, this);
    }
    for (; inserted < changes.size(); ++inserted) {
      TIndexItem* index = changes[inserted].Index;
      index->CopyKeyBuffer(changes[inserted].NewKey.data());
      if (index->FullIndexSearch(stEQ) == 0)
        ZelDatabaseErrorFmt(ZelErrInternal, Context, "Unexpected key violation on update- Index %s",
                            {index->IndexName()}, this);
      if (index->InsertKey(addr) != 0)
        ZelDatabaseErrorFmt(ZelErrInternal, Context, "Failed to add key to index - Index %s",
                            {index->IndexName()}, this);
    }
  } catch (...) {
    try {
      for (size_t i = 0; i < inserted; ++i) {
        changes[i].Index->CopyKeyBuffer(changes[i].NewKey.data());
        if (changes[i].Index->FullIndexSearch(stEQ) == 0) changes[i].Index->DeleteKey();
      }
      for (size_t i = 0; i < deleted; ++i) {
        changes[i].Index->CopyKeyBuffer(changes[i].OldKey.data());
        changes[i].Index->FullIndexSearch(stGE);
        changes[i].Index->InsertKey(addr);
      }
      if (written) RecordMgr_->UpdateRecord(addr, old);
      for (const auto& [blob, size] : newBlobs) BlobInterface_->DeleteBlob(blob, size);
    } catch (...) {
      // The first failure is the one to report.
    }
    if (!before.empty()) RecBuf_ = before;
    throw;
  }
  for (const auto& [blob, size] : oldBlobs) BlobInterface_->DeleteBlob(blob, size);
  TableDef_->TableHeader()->SetDirty(true);
  // Where the record stands in the current index changes only with its key.
  const int32_t recNo =
      currentKeyMoved ? 0 : static_cast<int32_t>(ix::LoadU32(rec + RecordSize_ + rbRecNo));
  StandOnWrittenRecord(addr, recNo);
  InternalCheckFilterStatus(!lock.Taken(), plat::usModified);
  lock.Release();
}

// ---------------------------------------------------------------- deleting

void TZelDataSet::DeleteRecord(const uint8_t* Buffer, bool Reposition) {
  static const char* const Context = "TZelDataSet.DeleteRecord";
  CheckInternalActive();
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), opDeleteDataBit);
  TCursorLock lock(*this, true);
  uint8_t* rec = RecBuf_.data();
  const uint32_t addr = BufferRecAddr(rec, RecordSize_);
  if (addr == 0) ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);
  RecordMgr_->ReadRecord(addr, OldRecBuf_.data(), false);
  std::memcpy(rec, OldRecBuf_.data(), static_cast<size_t>(RecordSize_));
  if (Buffer != nullptr && !CheckRecordFlags(OldRecBuf_.data(), Buffer, false)) return;
  if (rec[rpInUse] != 1) ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);

  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    TIndexItem* index = IndexMgr_->Items(i);
    index->CreateKeyBuffer(rec);
    if (index->FullIndexSearch(stEQ) != 0 || index->GetRecordAddress() != addr)
      ZelDatabaseErrorFmt(ZelErrRecordDeleted, Context, SzelIndexFmt, {index->IndexName()}, this);
  }
  // The keys go first: a record whose keys are gone is not reachable, while
  // a key without its record would be.
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    TIndexItem* index = IndexMgr_->Items(i);
    // Each tree still stands on the key the check above found, unless
    // something moved it since. The first surely does: only searches of
    // the other trees came between, which change no page of it.
    bool found = i == 0 || index->GetRecordAddress() == addr;
    if (!found) {
      index->CreateKeyBuffer(rec);
      found = index->FullIndexSearch(stEQ) == 0;
    }
    if (!found || index->DeleteKey() != 0)
      ZelDatabaseErrorFmt(ZelErrInternal, Context, "Failed to delete key from Index %s",
                          {index->IndexName()}, this);
  }
  RecordMgr_->DeleteRecord(addr);
  WriteBlobsToInterface(true, nullptr, nullptr);
  TableDef_->TableHeader()->SetDirty(true);
  CurrentRecordFlag_ = false;
  ClearBlobSlots();
  ClearBlobCache();
  if (Reposition) {
    // Stand on the record after the deleted one, else on the one before.
    TIndexItem* index = CurrentIndex();
    index->CreateKeyBuffer(rec);
    if (index->FullIndexSearch(stGE) == 0 || index->FullIndexSearch(stLE) == 0) LoadFromIndex();
  }
  InternalCheckFilterStatus(!lock.Taken(), plat::usDeleted);
  lock.Release();
}

int32_t TZelDataSet::DeleteRecords(std::vector<uint32_t> Addrs) {
  static const char* const Context = "TZelDataSet.DeleteRecords";
  CheckInternalActive();
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), opDeleteDataBit);
  TCursorLock lock(*this, true);
  // Rows found through an index often come in the order they were stored.
  if (!std::is_sorted(Addrs.begin(), Addrs.end())) std::sort(Addrs.begin(), Addrs.end());
  Addrs.erase(std::unique(Addrs.begin(), Addrs.end()), Addrs.end());
  if (Addrs.size() == 1 || RecordMgr_->InternalFields().UsesBlobs()) {
    // A record's blobs go with its buffer: row by row. A single row keeps
    // the place each index's check found its key at.
    for (uint32_t addr : Addrs) {
      SetRecordTrailer(RecBuf_.data(), addr, 0);
      CurrentRecordFlag_ = true;
      DeleteRecord(nullptr, false);
    }
    lock.Release();
    return static_cast<int32_t>(Addrs.size());
  }
  // Every record is read and its keys taken before anything changes.
  struct TKeys {
    std::vector<uint8_t> Bytes;
    std::vector<size_t> Offsets;
  };
  std::vector<TKeys> keys(static_cast<size_t>(IndexMgr_->Count()));
  uint8_t* rec = OldRecBuf_.data();
  for (uint32_t addr : Addrs) {
    RecordMgr_->ReadRecord(addr, rec, false);
    if (rec[rpInUse] != 1) ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);
    for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
      TIndexItem* index = IndexMgr_->Items(i);
      index->CreateTempKeyBuffer(rec);
      const uint8_t* key = index->GetTempKeyBuffer();
      TKeys& k = keys[static_cast<size_t>(i)];
      const size_t len = ix::LoadU16(key + keLength);
      if (k.Offsets.empty()) {
        // Sized once, from the first key: many rows' keys grown by doubling
        // copy them and fault in fresh pages again and again.
        k.Offsets.reserve(Addrs.size());
        k.Bytes.reserve(Addrs.size() * len);
      }
      k.Offsets.push_back(k.Bytes.size());
      k.Bytes.insert(k.Bytes.end(), key, key + len);
      ix::StoreU32(k.Bytes.data() + k.Offsets.back() + keAddress, addr);
    }
  }
  // The keys go first, as for one record.
  std::vector<const uint8_t*> list;
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    const TKeys& k = keys[static_cast<size_t>(i)];
    list.clear();
    for (size_t offset : k.Offsets) list.push_back(k.Bytes.data() + offset);
    IndexMgr_->Items(i)->DeleteKeys(list);
  }
  for (uint32_t addr : Addrs) RecordMgr_->DeleteRecord(addr);
  TableDef_->TableHeader()->SetDirty(true);
  CurrentRecordFlag_ = false;
  ClearBlobSlots();
  ClearBlobCache();
  InternalCheckFilterStatus(!lock.Taken(), plat::usDeleted);
  lock.Release();
  return static_cast<int32_t>(Addrs.size());
}

// ---------------------------------------------------------------- emptying

void TZelDataSet::EmptyStores() {
  TTableDef& def = *TableDef_;
  def.RecordInterface()->Empty(true);
  def.RecordInterface()->SetFirstEmpty(0);
  if (def.UsesBlobs() && def.BlobInterface() != nullptr) {
    def.BlobInterface()->Empty(true);
    def.BlobInterface()->SetFirstEmpty(0);
  }
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) IndexMgr_->Items(i)->EmptyIndex();
  def.TableHeader()->SetDirty(true);
  ClearRecord(nullptr);
  CurrentRecordFlag_ = false;
  ClearBlobSlots();
  ClearBlobCache();
}

void TZelDataSet::DataSetEmptyTable() {
  CheckInternalActive();
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), opDeleteDataBit);
  TCursorLock lock(*this, true);
  EmptyStores();
  TableDef_->TableHeader()->SetLogicalRecordNo(0);
  InternalCheckFilterStatus(!lock.Taken(), plat::usDeleted);
  lock.Release();
}

int32_t TZelDataSet::DeleteAllRecords() {
  CheckInternalActive();
  const TBaseIOInterface& records = *TableDef_->RecordInterface();
  const TDiskMgr* disk = records.DiskMgr();
  if (records.IOMode() == iomMemory || disk == nullptr || disk->GlobalHdr() == nullptr) return -1;
  // Emptying a store reads every page of the file's page map; deleting a
  // record costs about as much as looking at a few dozen of a map page's
  // entries.
  constexpr int64_t kRecordsPerMapPage = 16;
  const int64_t least = kRecordsPerMapPage * disk->GlobalHdr()->GetMapPageCount();
  // Nothing to delete asks for no right, as a delete of each would not.
  if (GetTotalRecordCount() < std::max<int64_t>(1, least)) return -1;
  CheckPrivilegePresent(TableDef_->PrivilegeFlags(), opDeleteDataBit);
  TCursorLock lock(*this, true);
  const int32_t count = CurrentIndex()->GetRecordCount();
  EmptyStores();
  InternalCheckFilterStatus(!lock.Taken(), plat::usDeleted);
  lock.Release();
  return count;
}

}  // namespace zel
