/*
 * Keeps fixed-size records in a block store reached through a TBaseIOInterface, plus a private
 * copy of the last record added, read with copying, or updated. Open sizes that copy from
 * RecordSize and makes one TBlob slot per blob-typed internal field. Every record call then passes
 * CheckOpen, calls the store, and only afterwards touches the copy. Reading a record into the
 * copy, or deleting one, marks all blob slots invalid so their streams are refilled before use.
 */
#include <cstring>

#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataRecords.h"
#include "engine/storage/zelIndexKeys.h"

namespace zel {

// ---------------------------------------------------------------- TBlob, TBlobMgr

TBlob::TBlob(plat::TCollection* Collection)
    : plat::TCollectionItem(Collection), Stream_(std::make_unique<plat::TMemoryStream>()) {}

TBlobMgr::TBlobMgr() : plat::TCollection(plat::CollectionItemClass<TBlob>()) {}

// Linear scan in collection order; when several slots match, the lowest-indexed one wins.
TBlob* TBlobMgr::FindBlob(uint32_t RecID, int32_t FieldNo) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TBlob* blob = Items(i);
    if (blob->FieldNo() == FieldNo && (RecID == 0 || blob->RecID() == RecID)) return blob;
  }
  return nullptr;
}

TBlobState TBlobMgr::CheckBlobStates() const {
  if (Count() == 0) return bsNone;
  bool modified = false;
  for (int32_t i = 0; i < Count(); ++i) {
    const TBlobState state = Items(i)->State();
    if (state == bsInvalid) return bsInvalid;
    if (state == bsModified) modified = true;
  }
  return modified ? bsModified : bsValid;
}

void TBlobMgr::InvalidateStreams() {
  // Called whenever the internal copy stops matching the record the streams were filled from; only
  // the state changes, and the stream bytes stay as they were.
  for (int32_t i = 0; i < Count(); ++i) Items(i)->SetState(bsInvalid);
}

// ---------------------------------------------------------------- TRecordMgr

TRecordMgr::TRecordMgr()
    : BlobMgr_(std::make_unique<TBlobMgr>()),
      InternalFields_(std::make_unique<TInternalFields>()) {}

TRecordMgr::~TRecordMgr() = default;

void TRecordMgr::SetRecordSize(int32_t Size) {
  // Open sizes the buffer from RecordSize, so a size changed after Open would no longer match the
  // allocated buffer.
  PLAT_ASSERT(Buffer_ == nullptr, "Setting record size when buffers set");
  RecordSize_ = Size;
}

void TRecordMgr::CheckOpen(const char* Context) const {
  // Buffer_ is null before Open and after Close, so this also rejects a closed manager even though
  // IOInterface_ keeps its old value.
  if (Buffer_ == nullptr || IOInterface_ == nullptr) [[unlikely]]
    ZelNotOpenError(Context, this);
}

void TRecordMgr::Open(TBaseIOInterface* IOInterface) {
  if (RecordSize_ <= 0) ZelDatabaseError(ZelErrNotInitialized, "TRecordMgr.Open", "", this);
  Buffer_.reset();
  Buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(RecordSize_));
  IOInterface_ = IOInterface;
  InternalFields_->Open();
  InternalFields_->SetRecordSize(RecordSize_);
  // Slots from an earlier open are dropped; each blob field gets a fresh slot that starts invalid.
  BlobMgr_->Clear();
  for (int32_t i = 0; i < InternalFields_->Count(); ++i) {
    const TInternalFieldItem* field = InternalFields_->GetIndex(i);
    if (!IsBlobFieldType(field->DataType())) continue;
    TBlob* blob = BlobMgr_->Add();
    blob->SetFieldNo(field->FieldIndex());
    blob->SetState(bsInvalid);
  }
}

void TRecordMgr::Close() {
  InternalFields_->Close();
  BlobMgr_->Clear();
  Buffer_.reset();
}

void TRecordMgr::StampNewRecord(uint8_t* Rec, uint32_t OwnerFlag, int32_t LogicalNo) {
  // Writes only into the caller's buffer and needs no open store; a modification stamp of 0 marks
  // the record as not yet modified.
  Rec[rpInUse] = 1;
  ix::StoreU32(Rec + rpOwnerCode, OwnerFlag);
  ix::StoreU32(Rec + rpLogicalRecordNo, static_cast<uint32_t>(LogicalNo));
  ix::StoreU32(Rec + rpModificationStamp, 0);
}

uint32_t TRecordMgr::AddRecord(const void* Buf) {
  CheckOpen("TRecordMgr.AddRecord");
  const uint32_t addr = IOInterface_->AllocateNewAddress(RecordSize_, Buf);
  // Address 0 is the failure value; the internal copy is updated only once a real address came
  // back.
  if (addr == 0)
    ZelDatabaseError(ZelErrInternal, "TRecordMgr.AddRecord", "The record store gave address 0",
                     this);
  std::memmove(Buffer_.get(), Buf, static_cast<size_t>(RecordSize_));
  return addr;
}

void TRecordMgr::ReadRecord(uint32_t Addr, void* Buf, bool CopyToInternal) {
  CheckOpen("TRecordMgr.ReadRecord");
  IOInterface_->ReadBlock(Addr, RecordSize_, Buf);
  // With CopyToInternal false, the internal copy and the blob slots stay as they were.
  if (CopyToInternal) {
    std::memmove(Buffer_.get(), Buf, static_cast<size_t>(RecordSize_));
    BlobMgr_->InvalidateStreams();
  }
}

void TRecordMgr::ReadSpans(const std::vector<TByteSpan>& Spans, uint8_t* Buf) {
  CheckOpen("TRecordMgr.ReadSpans");
  IOInterface_->ReadSpans(Spans, Buf);
}

void TRecordMgr::ReadRecordByRef(uint32_t Addr, uint8_t*& P) {
  CheckOpen("TRecordMgr.ReadRecordByRef");
  IOInterface_->ReadBlockByRef(Addr, RecordSize_, P);
}

void TRecordMgr::UpdateRecord(uint32_t Addr, const void* Buf) {
  CheckOpen("TRecordMgr.UpdateRecord");
  IOInterface_->WriteBlock(Addr, RecordSize_, Buf);
  std::memmove(Buffer_.get(), Buf, static_cast<size_t>(RecordSize_));
}

void TRecordMgr::DeleteRecord(uint32_t Addr) {
  CheckOpen("TRecordMgr.DeleteRecord");
  IOInterface_->ReleaseBlock(Addr, RecordSize_);
  // The internal copy keeps the deleted record's bytes; only the blob slots are marked invalid.
  BlobMgr_->InvalidateStreams();
}

void TRecordMgr::RestoreBufferFromInternalBuffer(void* Buf) const {
  CheckOpen("TRecordMgr.RestoreBufferFromInternalBuffer");
  std::memmove(Buf, Buffer_.get(), static_cast<size_t>(RecordSize_));
}

}  // namespace zel
