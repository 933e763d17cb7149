// The dataset protocol on the table cursor, and the table component.
#include "engine/dataset/zelDatabaseTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/dataset/zelDatabaseFilters.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelTableMgrUnit.h"
#include "platform/db/DBConsts.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Bytes.h"

namespace zel {

namespace {

// Byte offsets inside the info area that starts at InfoOffset() in every framework buffer: the
// record status and the bookmark flag each take one byte there, read and written only through the
// four accessors below.
constexpr int32_t biStatus = 4;
constexpr int32_t biBookmarkFlag = 5;

}  // namespace

TZelBaseTable::TZelBaseTable(plat::TComponent* AOwner)
    : TZelDataSet(AOwner), IndexDefs_(std::make_unique<plat::TIndexDefs>(this)) {
  // The table takes the engine version, uses the blob cache, and routes every buffer the filter
  // machinery tests to RecordProcFilter.
  Version_ = ZelEngineVersion;
  SetUseBlobCache(true);
  SetFilterEventHandler([this](const uint8_t* Buffer) { return RecordProcFilter(Buffer); });
}

TZelBaseTable::~TZelBaseTable() {
  // Destroying() comes before Close(), so the close runs with the component already marked as
  // going away.
  Destroying();
  try {
    Close();
  } catch (...) {
    // Nothing may leave a destructor.
  }
}

// ---------------------------------------------------------------- buffers and bookmarks

plat::TRecordBuffer TZelBaseTable::AllocRecordBuffer() {
  // Each buffer spans the whole framework size: the record bytes, the info area and the
  // calculated-field slots that follow RecordBufferSize().
  return plat::AllocRecordMem(static_cast<size_t>(FrameworkBufferSize()));
}

void TZelBaseTable::FreeRecordBuffer(plat::TRecordBuffer& Buffer) {
  plat::FreeRecordMem(Buffer);
  // The caller's pointer is reset, so its slot no longer refers to freed memory.
  Buffer = nullptr;
}

TRecordBufferStatus TZelBaseTable::GetRecordStatus(const uint8_t* Buffer) const {
  // The status byte holds one of rbBrowse, rbInsert, rbEdit or rbInvalid, set by the fetch and
  // edit methods in this file.
  return static_cast<TRecordBufferStatus>(Buffer[InfoOffset() + biStatus]);
}

void TZelBaseTable::SetRecordStatus(uint8_t* Buffer, TRecordBufferStatus Status) const {
  Buffer[InfoOffset() + biStatus] = Status;
}

plat::TBookmarkFlag TZelBaseTable::GetBookmarkFlag(plat::TRecordBuffer Buffer) {
  return static_cast<plat::TBookmarkFlag>(Buffer[InfoOffset() + biBookmarkFlag]);
}

void TZelBaseTable::SetBookmarkFlag(plat::TRecordBuffer Buffer, plat::TBookmarkFlag Value) {
  Buffer[InfoOffset() + biBookmarkFlag] = Value;
}

void TZelBaseTable::GetBookmarkData(plat::TRecordBuffer Buffer, void* Data) {
  // A bookmark is eight bytes: first the four-byte record address kept after the record at
  // rbRecAddr, then the four-byte logical record number from rpLogicalRecordNo. BookmarkValid
  // checks both halves.
  CheckActive();
  auto* out = static_cast<uint8_t*>(Data);
  std::memcpy(out, Buffer + RecordSize() + rbRecAddr, 4);
  std::memcpy(out + 4, Buffer + rpLogicalRecordNo, 4);
}

void TZelBaseTable::SetBookmarkData(plat::TRecordBuffer Buffer, const void* Data) {
  const auto* in = static_cast<const uint8_t*>(Data);
  // The exact inverse of GetBookmarkData: the address goes back after the record and the logical
  // number back into the record itself.
  std::memcpy(Buffer + RecordSize() + rbRecAddr, in, 4);
  std::memcpy(Buffer + rpLogicalRecordNo, in + 4, 4);
}

bool TZelBaseTable::BookmarkValid(const plat::TBookmark& Bookmark) {
  CheckActive();
  // A bookmark is refused when the cursor is closed, the size differs from ZelBookmarkSize or the
  // address is zero. Otherwise the record is read, and it must still be in use for this table's
  // owner flag and carry the same logical record number, so a slot that another record reused
  // fails the comparison.
  if (!CursorOpen() || Bookmark.size() != ZelBookmarkSize) return false;
  const uint32_t addr = ix::LoadU32(Bookmark.data());
  if (addr == 0) return false;
  std::vector<uint8_t> rec(static_cast<size_t>(RecordBufferSize()));
  try {
    ReadRecordBuffer(addr, rec.data());
  } catch (const EZelDatabaseError&) {
    // An address the store does not hold is simply not a valid bookmark.
    return false;
  }
  return IsRecordInUse(rec.data(), TableDef().RecordInterface()->OwnerFlag()) &&
         ix::LoadU32(rec.data() + rpLogicalRecordNo) == ix::LoadU32(Bookmark.data() + 4);
}

int32_t TZelBaseTable::CompareBookmarks(const plat::TBookmark& Bookmark1,
                                        const plat::TBookmark& Bookmark2) {
  // Two empty bookmarks are equal. One empty bookmark gives 1 whichever side it is on. Otherwise
  // the first differing byte decides: bytes 0x05 and 0x03 give 2. The order is that of the raw
  // stored bytes.
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty() || Bookmark2.empty()) return 1;
  const size_t n = std::min({Bookmark1.size(), Bookmark2.size(), size_t{ZelBookmarkSize}});
  for (size_t i = 0; i < n; ++i)
    if (Bookmark1[i] != Bookmark2[i]) return int32_t{Bookmark1[i]} - int32_t{Bookmark2[i]};
  return 0;
}

void TZelBaseTable::InternalGotoBookmark(const void* Bookmark) {
  const auto* b = static_cast<const uint8_t*>(Bookmark);
  // The raw bytes are copied into a TBookmark so that BookmarkValid can be reused. A bookmark that
  // fails validation, or a record SetToRecord cannot reach, raises ZelErrBookmark.
  const plat::TBookmark copy(b, b + ZelBookmarkSize);
  if (!BookmarkValid(copy) || !SetToRecord(ix::LoadU32(b), nullptr, true, false))
    ZelDatabaseError(ZelErrBookmark, "TZelBaseTable.InternalGotoBookmark", "", this);
}

void TZelBaseTable::InternalSetToRecord(plat::TRecordBuffer Buffer) {
  const uint32_t addr = ix::LoadU32(Buffer + RecordSize() + rbRecAddr);
  // A buffer holding address zero leaves the cursor where it is. The last argument is true only in
  // states ordered before dsEdit, that is, browsing-like states.
  if (addr != 0) SetToRecord(addr, Buffer, true, State() < plat::dsEdit);
}

bool TZelBaseTable::GetCurrentRecord(plat::TRecordBuffer Buffer) {
  // The whole framework buffer is copied, calculated-field slots included. The result is false for
  // an empty dataset or when no buffer is active.
  if (IsEmpty() || ActiveBuffer() == nullptr) return false;
  std::memcpy(Buffer, ActiveBuffer(), static_cast<size_t>(FrameworkBufferSize()));
  return true;
}

void TZelBaseTable::ClearCalcFields(plat::TRecordBuffer Buffer) {
  // The calculated-field area begins one byte past RecordBufferSize(). Each slot is a has-value
  // byte followed by the value, as GetFieldDataInAnyState reads it.
  std::memset(Buffer + RecordBufferSize() + 1, 0, static_cast<size_t>(CalcFieldsSize()));
}

plat::TRecordBuffer TZelBaseTable::GetActiveRecBuf() {
  // Picks the buffer that field reads and writes use in each state. In SetKey, KeyMode_ selects
  // the find key buffer or the range buffer for RangeMode_; with neither mode set, an internal
  // error is raised.
  switch (State()) {
    case plat::dsBrowse:
    case plat::dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case plat::dsEdit:
    case plat::dsInsert:
    case plat::dsNewValue:
      return ActiveBuffer();
    case plat::dsCalcFields:
      return CalcBuffer();
    case plat::dsFilter:
      return FilterBuffer_;
    case plat::dsSetKey:
      if (KeyMode_ == kmFind) return KeyBuffer_.data();
      if (KeyMode_ == kmRange) return GetRangeRecBuf(RangeMode_);
      ZelDatabaseError(ZelErrInternal, "TZelBaseTable.GetActiveRecBuf",
                       "State error - no KeyMode set for SetKey state", this);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------- fetching

plat::TGetResult TZelBaseTable::GetRecord(plat::TRecordBuffer Buffer, plat::TGetMode GetMode,
                                          bool) {
  // The first fetch after an open applies the master range once, so a detail table is narrowed
  // before any of its records is read.
  if (FirstFetchPending_) {
    FirstFetchPending_ = false;
    InternalCheckMasterRange();
  }
  bool ok = false;
  // A failed gmCurrent fetch reports grError, a failed gmNext grEOF and a failed gmPrior grBOF.
  plat::TGetResult failure = plat::grError;
  switch (GetMode) {
    case plat::gmCurrent:
      // PendingSeek_ codes: 1 means stay on the current record, 2 go to the first, 3 go to the
      // last. OpenDataset sets 2, InternalRefresh sets 2 when the current key is gone, and
      // InternalPost clears it.
      if (PendingSeek_ == 1)
        ok = HasCurrentRecord();
      else if (PendingSeek_ == 2)
        ok = DataSetFirst();
      else if (PendingSeek_ == 3)
        ok = DataSetLast();
      else if (FilterActive())
        ok = HasCurrentRecord() && FilterCurrentRecord();
      else
        // A record changed out of the range gives way to the nearer end.
        ok = HasCurrentRecord() && SeekCurrentKey() && StayInRange();
      break;
    case plat::gmNext:
      // A pending seek to the first record turns the next fetch into a fetch of the first; a
      // pending seek to the last does the same for prior.
      ok = PendingSeek_ == 2 ? DataSetFirst() : DataSetNext();
      failure = plat::grEOF;
      break;
    case plat::gmPrior:
      ok = PendingSeek_ == 3 ? DataSetLast() : DataSetPrior();
      failure = plat::grBOF;
      break;
  }
  // The pending seek is cleared after every fetch, whatever its outcome, so it applies only once.
  PendingSeek_ = 0;
  if (!ok) return failure;
  // The cursor's record buffer is copied in, calculated fields are computed into their slots, and
  // the buffer is marked as a browsed current record.
  std::memcpy(Buffer, RecordBuffer(), static_cast<size_t>(RecordBufferSize()));
  GetCalcFields(Buffer);
  SetRecordStatus(Buffer, rbBrowse);
  SetBookmarkFlag(Buffer, plat::bfCurrent);
  return plat::grOK;
}

int32_t TZelBaseTable::GetRecordCount() {
  CheckActive();
  // How many rows a table holds is read data too.
  CheckPrivilegePresent(TableDef().PrivilegeFlags(), opReadDataBit);
  return GetCurrentRecordCount();
}

int32_t TZelBaseTable::GetRecNo() {
  plat::TRecordBuffer rec = GetActiveRecBuf();
  // An inserted row or a key buffer has no position, so its number is 0.
  if (rec == nullptr || State() == plat::dsInsert || State() == plat::dsSetKey) return 0;
  const int32_t recNo = static_cast<int32_t>(ix::LoadU32(rec + RecordSize() + rbRecNo));
  // A filter numbers its own records; inside a range numbers count from its
  // start.
  if (FilterActive()) return recNo;
  // Example: with a range whose start is record 41, stored record 45 reports 45 - 41 + 1 = 5.
  return RangeOn() ? recNo - GetRangeEndRecNo(rmRangeStart) + 1 : recNo;
}

void TZelBaseTable::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  DoBeforeScroll();
  // When the number cannot be reached, BeforeScroll has already run, but neither a resync nor
  // AfterScroll follows.
  if (!DataSetSetRecordNo(Value)) return;
  Resync({plat::rmExact, plat::rmCenter});
  DoAfterScroll();
}

bool TZelBaseTable::GetCanModify() {
  // Modifying needs an open cursor, no read-only flag, and at least one of the insert, delete or
  // update privilege bits on the table.
  return CursorOpenFlag_ && CanModifyFlag_ && !ReadOnly() &&
         (TableDef().PrivilegeFlags() & (opInsertDataBit | opDeleteDataBit | opUpdateDataBit)) != 0;
}

// ---------------------------------------------------------------- field values

int32_t TZelBaseTable::GetFieldText(plat::TField* Field, std::string& Value) {
  // Returns -1 when not browsing, for calculated fields, for non-string fields and for unreadable
  // fields; 0 for an empty dataset or a null value; 1 with Value filled.
  if (State() != plat::dsBrowse || Field->FieldNo() < 1) return -1;
  plat::TRecordBuffer rec = IsEmpty() ? nullptr : ActiveBuffer();
  if (rec == nullptr) return 0;
  const TInternalFieldItem* f = GetInternalField(Field->FieldNo() - 1);
  // A field the user may not read is refused by GetFieldData.
  if (f->DataType() != plat::ftString || (f->PrivilegeFlags() & opReadDataBit) == 0) return -1;
  if (rec[f->NullFlagOffset()] != kfValue) return 0;
  // At most Size characters, up to the first NUL: what the native buffer
  // holds and GetAsString reads of it.
  const size_t size = static_cast<size_t>(std::max(Field->DataSize() - 1, 0));
  // Example: DataSize 21 allows 20 characters. A size marker of 25 is cut to 20, and strnlen stops
  // earlier at any NUL.
  const size_t len = std::min<size_t>(static_cast<size_t>(f->ReadSizeMarker(rec)), size);
  const char* text = reinterpret_cast<const char*>(rec + f->DataOffset());
  Value.assign(text, strnlen(text, len));
  return 1;
}

namespace {

// The stored bytes of a value of Type are its native value (GetFieldData's
// plain copy).
bool StoredAsNative(plat::TFieldType Type) {
  // Strings, wide strings, booleans and dates need conversion between stored and native form, and
  // blobs are not held in the record, so only the remaining types are plain copies.
  switch (Type) {
    case plat::ftString:
    case plat::ftWideString:
    case plat::ftBoolean:
    case plat::ftDate:
    case plat::ftTime:
    case plat::ftDateTime:
      return false;
    default:
      return !IsBlobFieldType(Type);
  }
}

// A value whose stored bytes are its native value: copied, and only the
// native bytes past them cleared.
inline void CopyNativeValue(void* Out, const uint8_t* Stored, size_t Native, int32_t FieldSize) {
  // Example: a native size of 8 with a field size of 4 copies 4 bytes and zeroes the other 4.
  const size_t size = std::min(Native, static_cast<size_t>(FieldSize));
  plat::CopyBytes(Out, Stored, size);
  if (Native > size) std::memset(static_cast<uint8_t*>(Out) + size, 0, Native - size);
}

}  // namespace

// Inlined into both readers: a call would cost them a quarter of a read.
[[gnu::always_inline]] inline const TInternalFieldItem* TZelBaseTable::BrowsedField(
    const plat::TField* Field, const uint8_t*& Rec) const {
  // Null for any state but browse, for calculated fields, for an empty dataset and for unreadable
  // fields; the callers then take the general path, where an unreadable field is refused.
  if (State() != plat::dsBrowse || Field->FieldNo() < 1 || IsEmpty()) return nullptr;
  const TInternalFieldItem* f = GetInternalField(Field->FieldNo() - 1);
  if ((f->PrivilegeFlags() & opReadDataBit) == 0) return nullptr;
  Rec = ActiveBuffer();
  return f;
}

bool TZelBaseTable::FieldHasValue(plat::TField* Field) {
  const uint8_t* rec = nullptr;
  // Browsing needs only the null flag byte; no value is copied.
  if (const TInternalFieldItem* f = BrowsedField(Field, rec))
    return rec[f->NullFlagOffset()] == kfValue;
  // The general way stays the one a descendant's GetFieldData would give.
  return GetFieldData(Field, nullptr);
}

bool TZelBaseTable::GetFieldData(plat::TField* Field, void* Buffer) {
  // Every field read of a browsed row comes here: a value whose stored bytes
  // are its native value is copied without the frame the other states and
  // types need.
  const uint8_t* rec = nullptr;
  const TInternalFieldItem* f = BrowsedField(Field, rec);
  // The short path takes only present values of plain-copy types. Null values, converted types and
  // every other state go to GetFieldDataInAnyState.
  if (f != nullptr && Buffer != nullptr && rec[f->NullFlagOffset()] == kfValue &&
      StoredAsNative(f->DataType())) {
    CopyNativeValue(Buffer, rec + f->DataOffset(),
                    static_cast<size_t>(std::max(Field->DataSize(), 0)), f->FieldSize());
    return true;
  }
  return GetFieldDataInAnyState(Field, Buffer);
}

bool TZelBaseTable::GetFieldDataInAnyState(plat::TField* Field, void* Buffer) {
  // Browsing, the common case, reads the active record without the state switch.
  plat::TRecordBuffer rec = State() != plat::dsBrowse ? GetActiveRecBuf()
                            : IsEmpty()               ? nullptr
                                                      : ActiveBuffer();
  if (rec == nullptr) return false;
  // A calculated field's slot holds a has-value byte, then DataSize() bytes of value.
  if (Field->FieldNo() < 1) {
    // Key buffers hold no calculated fields.
    if (State() == plat::dsSetKey) return false;
    const uint8_t* slot = rec + RecordBufferSize() + 1 + Field->Offset();
    if (slot[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  const TInternalFieldItem* f = GetInternalField(Field->FieldNo() - 1);
  // A field the user may change but not read still answers whether the
  // record being written gives it a value: the framework asks that of a
  // required field before it posts.
  if ((f->PrivilegeFlags() & opReadDataBit) == 0 &&
      !(Buffer == nullptr && (f->PrivilegeFlags() & opUpdateDataBit) != 0 &&
        (State() == plat::dsInsert || State() == plat::dsEdit)))
    RefuseFieldRead(*f);
  // In a key buffer a field marked lowest or highest has no value either.
  const bool isNull = rec[f->NullFlagOffset()] != kfValue;
  // A blob is not held in the record, so only its null state is reported. A null Buffer likewise
  // asks only whether a value exists.
  if (Buffer == nullptr || IsBlobFieldType(f->DataType())) return !isNull;
  const size_t native = static_cast<size_t>(std::max(Field->DataSize(), 0));
  auto* out = static_cast<uint8_t*>(Buffer);
  if (isNull) {
    // A null value leaves a zeroed native buffer and the result false.
    std::memset(out, 0, native);
    return false;
  }
  const uint8_t* p = rec + f->DataOffset();
  switch (f->DataType()) {
    case plat::ftString: {
      // The output is zeroed first, so the text ends in a NUL. At most native - 1 bytes are
      // copied: with native 11 and a marker of 15, 10 bytes are copied.
      std::memset(out, 0, native);
      const size_t len = std::min<size_t>(static_cast<size_t>(f->ReadSizeMarker(rec)),
                                          native > 0 ? native - 1 : 0);
      std::memcpy(out, p, len);
      break;
    }
    case plat::ftWideString: {
      std::memset(out, 0, native);
      // The byte count is rounded down to whole two-byte units and leaves room for a two-byte
      // terminator: a marker of 7 copies 6 bytes.
      const size_t len = std::min<size_t>(static_cast<size_t>(f->ReadSizeMarker(rec)) & ~size_t{1},
                                          native >= 2 ? native - 2 : 0);
      std::memcpy(out, p, len);
      break;
    }
    case plat::ftBoolean:
      std::memset(out, 0, native);
      // A boolean is stored as one byte and handed out as a 16-bit 1 or 0.
      ix::StoreU16(out, p[0] != 0 ? 1 : 0);
      break;
    case plat::ftDate:
    case plat::ftTime:
    case plat::ftDateTime:
      std::memset(out, 0, native);
      // Dates and times are stored as a double and converted to the native layout of the field's
      // type.
      plat::DateTimeToNative(f->DataType(), ix::LoadDouble(p), out);
      break;
    default:
      CopyNativeValue(out, p, native, f->FieldSize());
      break;
  }
  return true;
}

void TZelBaseTable::SetFieldData(plat::TField* Field, const void* Buffer) {
  const plat::TDataSetState state = State();
  // Writing is allowed only in the states ordered from dsEdit to dsNewValue, or in dsInternalCalc.
  if (!((state >= plat::dsEdit && state <= plat::dsNewValue) || state == plat::dsInternalCalc))
    plat::DatabaseError(plat::SNotEditing, this);
  plat::TRecordBuffer rec = GetActiveRecBuf();
  if (rec == nullptr) plat::DatabaseError(plat::SNotEditing, this);
  if (Field->FieldNo() < 1) {
    // Key buffers have no calculated-field slots. The slot's flag records whether a value was
    // given, and the value bytes are cleared before any copy.
    if (state == plat::dsSetKey) plat::DatabaseError(plat::SNotEditing, this);
    uint8_t* slot = rec + RecordBufferSize() + 1 + Field->Offset();
    slot[0] = Buffer != nullptr;
    std::memset(slot + 1, 0, static_cast<size_t>(Field->DataSize()));
    if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    // Data fields cannot be written while calculated fields are computed. Validation runs on the
    // incoming value before anything is stored.
    if (state == plat::dsCalcFields) plat::DatabaseError(plat::SNotEditing, this);
    Field->Validate(Buffer);
    const int32_t fieldNo = Field->FieldNo() - 1;
    const TInternalFieldItem* f = GetInternalField(fieldNo);
    if (Buffer == nullptr) {
      DataSetSetFieldDataToRecBuf(fieldNo, 0, true, nullptr, rec);
    } else {
      const auto* in = static_cast<const uint8_t*>(Buffer);
      uint8_t bytes[8] = {};
      switch (f->DataType()) {
        case plat::ftString: {
          const char* text = reinterpret_cast<const char*>(in);
          // Text is taken up to its first NUL within the writable size, then cut back so that no
          // multi-byte character is split; only that length is stored.
          const size_t max = static_cast<size_t>(f->GetWriteableFieldSize());
          const size_t len =
              plat::CutToCharBoundary(std::string_view(text, strnlen(text, max)), max).size();
          DataSetSetFieldDataToRecBuf(fieldNo, static_cast<int32_t>(len), false, in, rec);
          break;
        }
        case plat::ftWideString: {
          // Wide text is counted in two-byte units up to a zero unit or the writable size, and
          // stored with its length in bytes.
          size_t units = 0;
          while (units < static_cast<size_t>(f->GetWriteableFieldSize()) &&
                 ix::LoadU16(in + 2 * units) != 0)
            ++units;
          DataSetSetFieldDataToRecBuf(fieldNo, static_cast<int32_t>(2 * units), false, in, rec);
          break;
        }
        case plat::ftBoolean:
          bytes[0] = ix::LoadU16(in) != 0 ? 1 : 0;
          DataSetSetFieldDataToRecBuf(fieldNo, 0, false, bytes, rec);
          break;
        case plat::ftDate:
        case plat::ftTime:
        case plat::ftDateTime: {
          double value = plat::NativeToDateTime(f->DataType(), in);
          // Only full date-times are rounded, to whole milliseconds (86,400,000 per day), so a
          // time of 12:00:00.0004 is stored as 12:00:00.000.
          if (f->DataType() == plat::ftDateTime)
            value = std::round(value * 86400000.0) / 86400000.0;
          ix::StoreDouble(bytes, value);
          DataSetSetFieldDataToRecBuf(fieldNo, 0, false, bytes, rec);
          break;
        }
        default:
          DataSetSetFieldDataToRecBuf(fieldNo, 0, false, in, rec);
          break;
      }
    }
  }
  // Computing calculated fields raises no field-change event.
  if (state != plat::dsCalcFields)
    DataEvent(plat::deFieldChange, reinterpret_cast<plat::TDataEventInfo>(Field));
}

// ---------------------------------------------------------------- editing

void TZelBaseTable::InternalInitRecord(plat::TRecordBuffer Buffer) {
  ClearBlobSlots();
  // Without a filter buffer, the record is only initialised. With one, default expressions are
  // written through the fields in dsFilter state, where GetActiveRecBuf yields FilterBuffer_, and
  // the result is then copied into Buffer. When Buffer is the filter buffer itself, no defaults
  // are applied.
  if (FilterBuffer_ == nullptr) {
    InitializeNewRecord(Buffer, false);
    return;
  }
  InitializeNewRecord(FilterBuffer_, false);
  if (Buffer == FilterBuffer_) return;
  {
    // Defaults are written through the fields, into the filter buffer.
    plat::TTempState temp(*this, plat::dsFilter);
    for (int32_t i = 0; i < Fields().Count(); ++i) {
      plat::TField* field = Fields().Fields(i);
      if (field->FieldNo() >= 1 && !field->DefaultExpression().empty())
        field->SetAsString(field->DefaultExpression());
    }
  }
  std::memcpy(Buffer, FilterBuffer_, static_cast<size_t>(RecordBufferSize()));
}

void TZelBaseTable::InternalInsert() {
  // The new row is marked for insert, and blob slots left from the last record are cleared.
  SetRecordStatus(ActiveBuffer(), rbInsert);
  ClearBlobSlots();
  CursorPosChanged();
}

void TZelBaseTable::InternalEdit() {
  static const char* const Context = "TZelBaseTable.InternalEdit";
  plat::TRecordBuffer buffer = ActiveBuffer();
  // Only a browsed buffer can enter edit.
  if (GetRecordStatus(buffer) != rbBrowse)
    ZelDatabaseError(ZelErrInternal, Context,
                     "Internal State error - RecBuf not available for editing", this);
  const uint32_t addr = ix::LoadU32(buffer + RecordSize() + rbRecAddr);
  // Locked first, then read again: nobody can change the record between the
  // check and the lock.
  InternalSetRecordLock(addr);
  try {
    // A record that cannot be reread, or whose modification stamp differs from the one in the
    // buffer, was changed or deleted since it was read, and the edit fails with
    // ZelErrRecordDeleted. Any failure releases the record lock before rethrowing.
    if (!SetToRecord(addr, buffer, false, true) ||
        ix::LoadU32(RecordBuffer() + rpModificationStamp) !=
            ix::LoadU32(buffer + rpModificationStamp))
      ZelDatabaseError(ZelErrRecordDeleted, Context, "", this);
  } catch (...) {
    InternalReleaseRecordLock(addr);
    throw;
  }
  // Only RecordSize() bytes are refreshed, so the buffer keeps its info area: its address and
  // status.
  std::memcpy(buffer, RecordBuffer(), static_cast<size_t>(RecordSize()));
  ClearBlobSlots();
  SetRecordStatus(buffer, rbEdit);
}

void TZelBaseTable::InternalPost() {
  plat::TRecordBuffer buffer = ActiveBuffer();
  // The edited buffer becomes the cursor's record. A write lock is taken unless one is already
  // held; a lock taken here is released on failure and otherwise recorded in PostLockTaken_.
  std::memcpy(RecordBuffer(), buffer, static_cast<size_t>(RecordBufferSize()));
  const bool editing = State() == plat::dsEdit;
  const bool held = WriteLocked();
  if (!held) InternalSetWriteLock();
  try {
    if (editing) {
      CurrentRecordFlag_ = true;
      UpdateRecord();
    } else {
      AddRecord(true);
    }
  } catch (...) {
    if (!held) InternalReleaseLock();
    throw;
  }
  PostLockTaken_ = PostLockTaken_ || !held;
  // The cursor stands on the record posted, where the framework's resync
  // looks: an end the framework asked for before (an appended row sits
  // after the last) no longer applies.
  PendingSeek_ = 0;
  // An edit also ends the record lock that InternalEdit took.
  if (editing) InternalReleaseRecordLock(ix::LoadU32(buffer + RecordSize() + rbRecAddr));
  SetRecordStatus(buffer, rbBrowse);
}

void TZelBaseTable::InternalAddRecord(const void* Buffer, bool) {
  // Appends the given buffer through AddRecord, as InternalPost does for inserts; the second
  // parameter is ignored.
  std::memcpy(RecordBuffer(), Buffer, static_cast<size_t>(RecordBufferSize()));
  AddRecord(true);
}

void TZelBaseTable::InternalCancel() {
  plat::TRecordBuffer buffer = ActiveBuffer();
  // The record lock an edit may hold is released, and the buffer returns to browse status whether
  // it was inserted or edited.
  if (!IsEmpty() && buffer != nullptr)
    InternalReleaseRecordLock(ix::LoadU32(buffer + RecordSize() + rbRecAddr));
  if (buffer != nullptr) SetRecordStatus(buffer, rbBrowse);
  ClearBlobSlots();
}

void TZelBaseTable::InternalDelete() {
  plat::TRecordBuffer buffer = ActiveBuffer();
  // Locking follows InternalPost: a write lock taken here is released only on failure. A deleted
  // buffer is marked rbInvalid.
  const bool held = WriteLocked();
  if (!held) InternalSetWriteLock();
  try {
    std::memcpy(RecordBuffer(), buffer, static_cast<size_t>(RecordBufferSize()));
    DeleteRecord(buffer);
  } catch (...) {
    if (!held) InternalReleaseLock();
    throw;
  }
  PostLockTaken_ = PostLockTaken_ || !held;
  SetRecordStatus(buffer, rbInvalid);
}

void TZelBaseTable::InternalRefresh() {
  plat::TRecordBuffer buffer = ActiveBuffer();
  // Read-ahead and filter results are dropped. When the current key can no longer be found, the
  // next current fetch goes to the first record.
  InvalidateReadAhead();
  InvalidateFilter();
  if (buffer == nullptr || IsEmpty()) return;
  std::memcpy(RecordBuffer(), buffer, static_cast<size_t>(RecordBufferSize()));
  if (!SeekCurrentKey()) PendingSeek_ = 2;
}

void TZelBaseTable::SetLocked(bool Value) {
  CheckActive();
  // Locking takes the write lock and marks it as the host's. For a disk table on an open disk
  // manager, the table lock is also held there. Unlocking only releases the lock.
  if (Value) {
    InternalSetWriteLock();
    HostLocked_ = true;
    // Writes under the host's lock commit one by one; the lock itself keeps
    // no transaction open that other tables' writes would wait in.
    TDiskMgr* disk = DataBase()->DiskMgr();
    if (!TableDef().Memory() && disk != nullptr && disk->IsOpen())
      disk->HoldTableLock(static_cast<uint32_t>(TableDef().TableID()));
  } else {
    InternalReleaseLock();
  }
}

void TZelBaseTable::Flush() {
  CheckActive();
  // A pending edit or insert is posted before the database buffers are written out.
  if (State() == plat::dsEdit || State() == plat::dsInsert) Post();
  DataBase()->FlushBuffers();
}

// ---------------------------------------------------------------- opening and closing

void TZelBaseTable::InternalOpen() {
  OpenDataset(false);
}

void TZelBaseTable::OpenDataset(bool CursorKept) {
  // Opening connects the database if needed. A kept cursor forgets each index's B-tree position,
  // its caches, its range and its filter; a new cursor is opened from scratch. Either way, the
  // first fetch goes to the first record.
  if (DataBase() == nullptr)
    ZelDatabaseError(ZelErrNoConnection, "TZelBaseTable.InternalOpen", "", this);
  if (!DataBase()->Connected()) DataBase()->SetConnected(true);
  CanModifyFlag_ = true;
  if (CursorKept) {
    // Others may have changed the table meanwhile, even built its indexes
    // anew: what the cursor read of it is read again.
    for (int32_t i = 0; i < IndexManager().Count(); ++i)
      IndexManager().Items(i)->BTree().ForgetPosition();
    DumpInternalCaches();
    DataSetClearRange();
    FilterMgr().CloseFilter();
  } else {
    DataSetOpen();
  }
  CursorOpenFlag_ = true;
  PendingSeek_ = 2;
  // A kept cursor has the layout it had at the last open: definitions built
  // then, and not changed since (any change clears Updated), still show it.
  if (!CursorKept || !FieldDefs().Updated()) InitFieldDefs();
  // The fields a kept cursor's close set aside serve again where nobody
  // changed them and the layout is the same; otherwise they are made anew.
  if (!CursorKept) FreeFieldsAside();
  if (DefaultFields() && !(CursorKept && TakeBackFields())) CreateFields();
  BindFields(true);
  // Fields the user may not read are hidden, those he may not change are
  // read-only.
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    plat::TField* field = Fields().Fields(i);
    if (field->FieldNo() < 1) continue;
    const int32_t flags = GetInternalField(field->FieldNo() - 1)->PrivilegeFlags();
    if ((flags & opReadDataBit) == 0) field->SetVisible(false);
    if ((flags & opUpdateDataBit) == 0 && !field->ReadOnly()) field->SetReadOnly(true);
  }
  SetBookmarkSize(ZelBookmarkSize);
  // The filter buffer lives from open to close; CloseDataset frees it.
  FilterBuffer_ = plat::AllocRecordMem(static_cast<size_t>(FrameworkBufferSize()));
  // The master range is applied by the first GetRecord, not here.
  FirstFetchPending_ = true;
  UpdateIndexDefs();
  // A filter is set up only after the filter buffer exists.
  if (Filtered()) InternalSetFilter();
}

void TZelBaseTable::QueryInternalFieldDefs(TInternalFields& Fields) {
  if (DataBase() == nullptr)
    ZelDatabaseError(ZelErrNoConnection, "TZelBaseTable.QueryInternalFieldDefs", "", this);
  // The database is connected only for the definition query and returned to its former state
  // whether the query succeeds or fails.
  const bool connected = DataBase()->Connected();
  if (!connected) DataBase()->SetConnected(true);
  TTableDef def;
  def.SetMemory(Memory());
  try {
    DataBase()->QueryTableDef(TableName(), Memory(), def);
  } catch (...) {
    if (!connected) DataBase()->SetConnected(false);
    throw;
  }
  if (!connected) DataBase()->SetConnected(false);
  Fields.Assign(&def.InternalFields());
  Fields.SetDefaultOffsets();
  Fields.Open();
}

void TZelBaseTable::InternalClose() {
  CloseDataset(false);
}

void TZelBaseTable::CloseDataset(bool KeepCursor) {
  // With a kept cursor, default fields are set aside for OpenDataset to take back; otherwise they
  // are destroyed. A record lock held by an edit is released before the cursor closes or, when
  // kept, before its table lock is dropped.
  BindFields(false);
  if (DefaultFields() && KeepCursor)
    SetFieldsAside();
  else if (DefaultFields())
    DestroyFields();
  plat::TRecordBuffer buffer = ActiveBuffer();
  if (CursorOpen() && !IsEmpty() && buffer != nullptr && GetRecordStatus(buffer) == rbEdit)
    InternalReleaseRecordLock(ix::LoadU32(buffer + RecordSize() + rbRecAddr));
  if (!KeepCursor)
    DataSetClose();
  else if (Locked())
    InternalReleaseLock();
  CursorOpenFlag_ = false;
  CanModifyFlag_ = false;
  plat::FreeRecordMem(FilterBuffer_);
  FilterBuffer_ = nullptr;
  SetDefaultFields(false);
}

void TZelBaseTable::InternalInitFieldDefs() {
  if (DataBase() == nullptr) return;
  // Without an open cursor, one is opened just for the definitions and closed again on both the
  // success and the failure paths, restoring the connection state. Hidden internal fields get no
  // field definition.
  const bool opened = !CursorOpen();
  const bool connected = DataBase()->Connected();
  if (opened) {
    if (!connected) DataBase()->SetConnected(true);
    try {
      InternalOpenForDefs();
    } catch (...) {
      if (!connected) DataBase()->SetConnected(false);
      throw;
    }
  }
  try {
    FieldDefs().Clear();
    for (int32_t i = 0; i < GetInternalFieldCount(); ++i)
      if (!GetInternalField(i)->Hidden()) GetFieldDef(i, *FieldDefs().AddFieldDef());
  } catch (...) {
    if (opened) {
      InternalCloseForDefs();
      if (!connected) DataBase()->SetConnected(false);
    }
    throw;
  }
  if (opened) {
    InternalCloseForDefs();
    if (!connected) DataBase()->SetConnected(false);
  }
}

// ---------------------------------------------------------------- creating and emptying

bool TZelBaseTable::CreateTable() {
  static const char* const Context = "TZelBaseTable.CreateTable";
  // Creating requires an inactive table and a connection. A disk table cannot be created inside a
  // transaction, and encryption requires a database that supports it and a table that is not in
  // memory.
  CheckInactive();
  if (DataBase() == nullptr) ZelDatabaseError(ZelErrNoConnection, Context, "", this);
  DataBase()->CheckConnected(Memory());
  if (!Memory() && DataBase()->InTransaction())
    ZelDatabaseError(ZelErrInTransaction, Context, "", this);
  if (EncryptionLevel() != encNone && !DataBase()->UseEncryption())
    ZelDatabaseError(ZelErrWrongTableType, Context, "This database does not use/support encryption",
                     this);
  if (EncryptionLevel() != encNone && Memory())
    ZelDatabaseError(ZelErrInMemoryDatabase, Context, "", this);
  SetTableDef(Memory(), false, FieldDefs(), *IndexDefs_);
  InternalCreateTable();
  return true;
}

void TZelBaseTable::EmptyTable() {
  // EmptyTable also moves to the first record; EmptyTableUnpositioned leaves positioning to its
  // caller.
  EmptyTableUnpositioned();
  First();
}

void TZelBaseTable::EmptyTableUnpositioned() {
  CheckBrowseMode();
  // A disk table cannot be emptied inside a transaction.
  if (!Memory() && DataBase() != nullptr && DataBase()->InTransaction())
    ZelDatabaseError(ZelErrInTransaction, "TZelBaseTable.EmptyTable", "", this);
  DataSetEmptyTable();
  ClearBuffers();
}

// ---------------------------------------------------------------- the table component

TZelTable::TZelTable(plat::TComponent* AOwner)
    : TZelBaseTable(AOwner), MasterLink_(std::make_unique<plat::TMasterDataLink>(this)) {
  // A master scroll re-ranges the detail; a disabled master drops the range.
  MasterLink_->OnMasterChange = [this](plat::TObject*) { MasterChanged(); };
  MasterLink_->OnMasterDisable = [this](plat::TObject*) { MasterDisabled(); };
}

TZelTable::~TZelTable() {
  // Closed before the master link goes, so that leaving the master source
  // does not touch a table half destroyed.
  Destroying();
  try {
    Close();
  } catch (...) {
    // Nothing may leave a destructor.
  }
  // The master link is freed only after Close has run.
  MasterLink_.reset();
}

std::string TZelTable::IndexName() const {
  // The logical-record-number order is reported as an empty index name.
  return CurrentIndexName() == LogicalRecNoIndexName ? std::string() : CurrentIndexName();
}

void TZelTable::SetIndexName(const std::string& Value) {
  if (!Active()) {
    InternalSetIndexName(Value);
    return;
  }
  CheckBrowseMode();
  std::string name = Value;
  // An empty name selects the first index, or no index when the table has none.
  if (name.empty()) {
    // The table's primary order: its first index.
    name = IndexManager().Count() > 0 ? IndexManager().Items(0)->IndexName() : std::string();
  }
  // A new index drops the range; a detail takes its master's range again.
  InternalSetIndexName(name);
  // A linked detail takes its master's range again; otherwise the cursor moves to the first
  // record.
  if (MasterLink_->Active() && !MasterLink_->Fields().empty())
    SetDetailLinkRange(true);
  else
    First();
}

std::string TZelTable::IndexFieldNames() const {
  // While inactive, the stored names are returned. While active, the fields of the definition
  // matching the current index name are returned, or an empty string when none matches.
  if (!Active()) return IndexFieldNames_;
  const plat::TIndexDef* def = nullptr;
  for (int32_t i = 0; i < IndexDefs_->Count(); ++i)
    if (IndexDefs_->Items(i)->Name() == CurrentIndexName()) def = IndexDefs_->Items(i);
  return def != nullptr ? def->Fields() : std::string();
}

void TZelTable::SetIndexFieldNames(const std::string& Value) {
  // The names are kept for InternalOpen to apply. While active, an empty value changes nothing,
  // and names matching no index raise ZelErrIndexNotFound.
  IndexFieldNames_ = Value;
  if (!Active()) {
    InternalSetIndexName("");
    return;
  }
  if (Value.empty()) return;
  const plat::TIndexDef* def = IndexDefs_->GetIndexForFields(Value, false);
  if (def == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelTable.SetIndexFieldNames", SzelIndexFmt, {Value},
                        this);
  SetIndexName(def->Name());
}

void TZelTable::InternalOpen() {
  TZelBaseTable::InternalOpen();
  DropRestructureDefs();
  // The stored index field names take effect after the base open, and an unmatched set of names
  // fails the open.
  if (!IndexFieldNames_.empty()) {
    const plat::TIndexDef* def = IndexDefs_->GetIndexForFields(IndexFieldNames_, false);
    if (def == nullptr)
      ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelTable.InternalOpen", SzelIndexFmt,
                          {IndexFieldNames_}, this);
    InternalSetIndexName(def->Name());
  }
}

// ---------------------------------------------------------------- master/detail

void TZelTable::SetMasterSource(plat::TDataSource* Value) {
  // A source that leads back to this table is refused.
  if (Value != nullptr && IsLinkedTo(Value)) plat::DatabaseError(plat::SCircularDataLink, this);
  MasterLink_->SetDataSource(Value);
}

void TZelTable::MasterChanged() {
  CheckBrowseMode();
  SetDetailLinkRange(true);
}

void TZelTable::MasterDisabled() {
  CancelRange();
}

void TZelTable::InternalCheckMasterRange() {
  // This runs inside a fetch, so the range is set without moving; CheckMasterRange also moves to
  // the first record.
  if (MasterLink_->Active() && !MasterLink_->Fields().empty()) SetDetailLinkRange(false);
}

void TZelTable::CheckMasterRange() {
  if (MasterLink_->Active() && !MasterLink_->Fields().empty()) SetDetailLinkRange(true);
}

void TZelTable::Loaded() {
  TZelBaseTable::Loaded();
  if (!Active()) return;
  // After loading, an active table applies its master range, then its stored index field names
  // when no index name was set.
  if (MasterSource() != nullptr && MasterSource()->DataSet() != nullptr && !MasterFields().empty())
    CheckMasterRange();
  if (IndexName().empty() && !IndexFieldNames_.empty()) SetIndexFieldNames(IndexFieldNames_);
}

void TZelTable::SetDetailLinkRange(bool Move) {
  if (Move) CheckBrowseMode();
  const std::vector<plat::TField*>& masters = MasterLink_->Fields();
  // Link fields beyond the index's fields cannot narrow the range; a new
  // record refuses them (DoOnNewRecord).
  const size_t n = std::min(masters.size(), static_cast<size_t>(IndexFieldCount()));
  WithKeyState(kmRange, [&] {
    DataSetClearRange();
    for (TRangeMode mode : {rmRangeStart, rmRangeEnd}) {
      RangeMode_ = mode;
      for (size_t i = 0; i < n; ++i)
        GetIndexField(static_cast<int32_t>(i))->AssignValue(masters[i]->AsVariant());
    }
    SetRangeOn(true);
  });
  if (Move) First();
}

void TZelTable::DoOnNewRecord() {
  if (MasterLink_->Active()) {
    const std::vector<plat::TField*>& masters = MasterLink_->Fields();
    const int32_t count = IndexFieldCount();
    // A new detail record takes the master values into its index fields; more link fields than
    // index fields raise an error.
    for (size_t i = 0; i < masters.size(); ++i) {
      if (static_cast<int32_t>(i) >= count)
        plat::DatabaseError("Master-detail error" + masters[i]->FieldName() +
                                " is not a valid index field for this index",
                            this);
      GetIndexField(static_cast<int32_t>(i))->AssignValue(masters[i]->AsVariant());
    }
  }
  TZelBaseTable::DoOnNewRecord();
}

}  // namespace zel
