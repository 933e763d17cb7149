// Key search and ranges: the cursor's seeks and range ends, the base table's
// key buffers, and the table component's key-search and range face.
//
// A range is two record buffers (start and end) whose fields hold values or
// the lowest / highest marker. Rules:
//  1. While the range is on, every move of the cursor ends on a record whose
//     key lies between the two range keys, or fails and keeps the record it
//     came from; an inactive range (start above end) has no record at all.
//  2. Record numbers and counts inside a range come from the positions of
//     its two ends in the current index; those positions are cached only
//     until the table changes, and are looked at only under a lock, so a
//     change by another cursor or process shows at the next lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/dataset/zelDatabaseFilters.h"
#include "engine/dataset/zelDatabaseTable.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataUnit.h"
#include "platform/db/DBConsts.h"
#include "platform/db/Fields.h"
#include "platform/rtl/ScopeGuard.h"

namespace zel {

// ---------------------------------------------------------------- the cursor

void TZelDataSet::SetKeyFlags(uint8_t* Buffer, uint8_t Flag) const {
  // The whole buffer is zeroed, then every field's null flag and the trailer marker are set to
  // Flag. With kfLowest everywhere, the buffer stands below every key.
  std::memset(Buffer, 0, static_cast<size_t>(RecordBufferSize()));
  for (int32_t i = 0; i < GetInternalFieldCount(); ++i)
    Buffer[GetInternalField(i)->NullFlagOffset()] = Flag;
  ix::StoreU32(Buffer + RecordSize_ + rbKeyMarker, Flag);
}

namespace {

TFieldComparisonValue MarkerOfFlag(uint32_t Flag) {
  // Any other flag value, such as an ordinary value or a null, compares by the field's contents.
  if (Flag == kfLowest) return fcForceBOF;
  if (Flag == kfHighest) return fcForceEOF;
  return fcDefault;
}

}  // namespace

TComparisonMarkers TZelDataSet::KeyMarkers(const uint8_t* Buffer, TIndexItem& Index,
                                           TFieldComparisonValue NonFieldMarker) const {
  TComparisonMarkers markers;
  const TKeyFields& keys = Index.KeyFields();
  for (int32_t i = 0; i < keys.Count(); ++i) {
    // Key parts with a negative null-flag offset have no flag byte in the buffer, so they take
    // NonFieldMarker.
    const int32_t flag = keys.Items(i)->NullFlagOffset();
    markers.push_back(flag >= 0 ? MarkerOfFlag(Buffer[flag]) : NonFieldMarker);
  }
  return markers;
}

void TZelDataSet::BuildSearchKey(const uint8_t* Buffer, TIndexItem& Index) {
  const uint32_t marker = ix::LoadU32(Buffer + RecordSize_ + rbKeyMarker);
  // A non-zero trailer marker means some field was set to lowest or highest. Only then are markers
  // built, and parts that are not fields take the marker's own end. For example, a kfLowest marker
  // makes those parts compare as BOF, so the key lands before all duplicates.
  if (marker >= 1) {
    const TComparisonMarkers markers = KeyMarkers(Buffer, Index, MarkerOfFlag(marker));
    Index.CreateKeyBuffer(Buffer, &markers);
  } else {
    Index.CreateKeyBuffer(Buffer);
  }
}

TIndexItem* TZelDataSet::SeekIndex(const uint8_t* Buffer, TIndexSearchType SearchType,
                                   const std::string& IndexName, const TSearchModifier& Modifier,
                                   const char* Context, int32_t& Result) {
  TIndexItem* index = IndexMgr_->FindIndex(IndexName);
  if (index == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, Context, SzelIndexFmt, {IndexName}, this);
  BuildSearchKey(Buffer, *index);
  // The nearest key compares only the fields given, so that a partial key
  // lands on the first record that starts with it.
  Result = index->PartialIndexSearch(SearchType, Modifier);
  // The index is returned so callers can read the address it now stands on. Result 0 means the
  // search succeeded.
  return index;
}

int32_t TZelDataSet::InternalSearchOnly(const uint8_t* Buffer, TIndexSearchType SearchType,
                                        const std::string& IndexName,
                                        const TSearchModifier& Modifier) {
  // Only the index moves; RecBuf_ and the current-record flag are left as they were.
  CheckInternalActive();
  TCursorLock lock(*this, false);
  int32_t result = 0;
  SeekIndex(Buffer, SearchType, IndexName, Modifier, "TZelDataSet.InternalSearchOnly", result);
  return result;
}

void TZelDataSet::SetNullIndexFieldsToRangeEnd(uint8_t* Buffer, const std::string& IndexName,
                                               TRangeMode Mode,
                                               const std::vector<std::string>& Fields) {
  TIndexItem* index = IndexMgr_->FindIndex(IndexName);
  if (index == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelDataSet.SetNullIndexFieldsToRangeEnd",
                        SzelIndexFmt, {IndexName}, this);
  const uint8_t flag = Mode == rmRangeStart ? kfLowest : kfHighest;
  const TKeyFields& keys = index->KeyFields();
  for (int32_t i = 0; i < keys.Count(); ++i) {
    const TKeyFieldItem* key = keys.Items(i);
    // Only key fields that are null in the buffer and not named in Fields are replaced. Named null
    // fields stay null so the range can select nulls. For example, a start buffer with Name set,
    // City null and Fields empty gets City at kfLowest, covering every City for that Name.
    if (key->NullFlagOffset() < 0 || Buffer[key->NullFlagOffset()] != kfNull) continue;
    if (std::any_of(Fields.begin(), Fields.end(), [&](const std::string& Name) {
          return plat::SameText(Name, key->FieldName());
        }))
      continue;
    Buffer[key->NullFlagOffset()] = flag;
    // The trailer marker is set too, so BuildSearchKey builds markers for this buffer.
    ix::StoreU32(Buffer + RecordSize_ + rbKeyMarker, flag);
  }
}

bool TZelDataSet::InternalFind(TIndexSearchType SearchType, const std::string& IndexName,
                               const TSearchModifier& Modifier) {
  static const char* const Context = "TZelDataSet.InternalFind";
  CheckInternalActive();
  TCursorLock lock(*this, false);
  TIndexItem* current = CurrentIndex();
  TIndexItem* index = nullptr;
  // While the framework fetches neighbours the index still stands near the
  // record in the buffer: one step from there spares a search of the tree.
  if (ReadAheadMode_ == raReadAheadActive && CurrentRecordFlag_ && ReadAhead_->Count() > 0 &&
      TableUnchangedSinceLastRead() &&
      (SearchType == stLT || SearchType == stGT || SearchType == stEQ) &&
      plat::SameText(IndexName, IndexName_) && PositionIndexOnRecord(*current)) {
    // stGT and stLT step one key from the record in the buffer. stEQ stays where
    // PositionIndexOnRecord put the index, which is that record.
    const bool moved = SearchType == stGT   ? current->NextKey()
                       : SearchType == stLT ? current->PriorKey()
                                            : true;
    // With no neighbour in that direction, the find fails and the current record is kept.
    if (!moved) return false;
    index = current;
  } else {
    int32_t result = 0;
    index = SeekIndex(RecBuf_.data(), SearchType, IndexName, Modifier, Context, result);
    if (result != 0) return false;
  }
  const uint32_t addr = index->GetRecordAddress();
  // An address of zero means the index stands on no record.
  if (addr == 0) return false;
  RecordMgr_->ReadRecord(addr, RecBuf_.data(), true);
  // When a different index was searched, the current index is positioned on the found record so
  // record numbers and later moves follow the current order. A miss there raises an internal
  // error.
  if (current != index) {
    current->CreateKeyBuffer(RecBuf_.data());
    if (current->FullIndexSearch(stEQ) != 0)
      ZelDatabaseError(ZelErrInternal, Context, "Key found but not in current index", this);
  }
  SetRecordTrailer(RecBuf_.data(), addr, current->GetRecordNo());
  CurrentRecordFlag_ = true;
  // The record count is cached from the current index only while no valid count is held.
  if (!ReadAhead_->RecordCountValid()) {
    ReadAhead_->SetLastRecordCount(current->GetRecordCount());
    ReadAhead_->SetRecordCountValid(true);
  }
  // A step outside a fetch has no neighbours to fetch next; a search does:
  // the records around the one found are read with it.
  if (UseReadAheadBuffer_ &&
      (ReadAheadMode_ != raReadAheadInactive || ReadAheadDirection_ == rdCenter) &&
      ReadAhead_->GetBufferItem(addr) == nullptr) {
    FillReadAheadBuffer(ReadAheadDirection_);
  }
  // After any successful find the next fill is centred on this record.
  ReadAheadDirection_ = rdCenter;
  return true;
}

bool TZelDataSet::PositionIndexOnRecord(TIndexItem& Index) {
  // The target is the record number kept in the buffer's trailer.
  const int32_t want = static_cast<int32_t>(ix::LoadU32(RecBuf_.data() + RecordSize_ + rbRecNo));
  const int32_t at = Index.GetRecordNo();
  // Far apart, the tree cannot be trusted to stand where the batch left it.
  if (want < 1 || at < 1 || std::abs(want - at) > std::max(ReadAheadBufferSize_, 2)) return false;
  // The step counts only if it lands on the buffer's own record address; otherwise the caller does
  // a full search.
  return Index.MoveBy(want - at) &&
         Index.GetRecordAddress() == BufferRecAddr(RecBuf_.data(), RecordSize_);
}

bool TZelDataSet::Find(TIndexSearchType SearchType, const std::string& IndexName,
                       const TSearchModifier& Modifier) {
  if (FilterActive()) return FindInFilter(SearchType, IndexName, Modifier);
  // A range that is on but holds no record fails every find without moving the cursor.
  if (RangeOn_ && !RangeActive_) return false;
  TCursorLock lock(*this, false);
  if (!InternalFind(SearchType, IndexName, Modifier)) return false;
  if (!RangeOn_) return true;
  TIndexItem* index = CurrentIndex();
  index->CreateTempKeyBuffer(RecBuf_.data());
  const uint8_t* key = index->GetTempKeyBuffer();
  // A found key past the range end is replaced by the last record in range for searches that look
  // downward or to the nearest; other searches fail.
  if (!CheckKeyBufInRange(key, rmRangeEnd)) {
    if (SearchType == stLT || SearchType == stLE || SearchType == stLEG)
      return MoveToRangeEnd(rmRangeEnd);
    return false;
  }
  // A key before the range start is replaced by the first record in range for upward or nearest
  // searches; other searches fail.
  if (!CheckKeyBufInRange(key, rmRangeStart)) {
    if (SearchType == stGE || SearchType == stGT || SearchType == stLEG)
      return MoveToRangeEnd(rmRangeStart);
    return false;
  }
  return true;
}

void TZelDataSet::DataSetClearRange() {
  RangeOn_ = false;
  RangeActive_ = false;
  // Buffers nothing wrote since they were last cleared are left as they are.
  for (TRangeMode mode : {rmRangeStart, rmRangeEnd}) {
    // Once the buffers have been cleared, both ends are skipped until SetRangeOn writes them
    // again.
    if (RangeCleared_) continue;
    TRangeEnd& end = Range_[mode];
    end.RecBuf.assign(static_cast<size_t>(RecordBufferSize()), 0);
    // The start buffer is set all lowest and the end all highest, so fields never assigned later
    // do not narrow the range.
    SetKeyFlags(end.RecBuf.data(), mode == rmRangeStart ? kfLowest : kfHighest);
    end.Key.assign(static_cast<size_t>(MaxKeySizeLimit) + 1, 0);
    end.Markers.clear();
  }
  RangeCleared_ = true;
  InvalidateRangePositions();
  InvalidateFilter();
}

void TZelDataSet::CheckKeyFieldsReadable(TIndexItem& Index, int32_t Count,
                                         const uint8_t* Buffer) const {
  const TKeyFields& keys = Index.KeyFields();
  // With a Buffer, every key field is checked. Without one, only the first Count fields are
  // checked, or all when Count is 0 or less. Count 2 on a three-field index checks two.
  for (int32_t i = 0; i < keys.Count() && (Buffer != nullptr || Count <= 0 || i < Count); ++i) {
    const TKeyFieldItem* key = keys.Items(i);
    if (Buffer != nullptr && key->NullFlagOffset() >= 0) {
      const uint8_t flag = Buffer[key->NullFlagOffset()];
      // A field at lowest or highest carries no value, so reading it is not checked.
      if (flag == kfLowest || flag == kfHighest) continue;
    }
    CheckFieldReadable(key->FieldName());
  }
}

void TZelDataSet::SetRangeOn(bool On) {
  if (!On) {
    DataSetClearRange();
  } else {
    TIndexItem* index = CurrentIndex();
    // A range on a value tells which records hold it.
    for (TRangeMode mode : {rmRangeStart, rmRangeEnd})
      CheckKeyFieldsReadable(*index, 0, Range_[mode].RecBuf.data());
    for (TRangeMode mode : {rmRangeStart, rmRangeEnd}) {
      TRangeEnd& end = Range_[mode];
      end.Markers =
          KeyMarkers(end.RecBuf.data(), *index, mode == rmRangeStart ? fcForceBOF : fcForceEOF);
      index->BTree().ConstructTempKeyBufFromRecBuf(end.Key.data(), end.RecBuf.data(), nullptr);
    }
    const TRangeEnd& start = Range_[rmRangeStart];
    const TRangeEnd& end = Range_[rmRangeEnd];
    // The range is active when the start key compares at or below the end key. Equal keys still
    // select records.
    RangeActive_ = index->CompareKeyBuffers(0, &start.Markers, &end.Markers, start.Key.data(),
                                            end.Key.data()) <= 0;
    RangeOn_ = true;
    // Marking the buffers as written makes the next clear reset them.
    RangeCleared_ = false;
  }
  // Cached positions, the read-ahead batch and the filter were all built under the old range, so
  // they are dropped.
  InvalidateRangePositions();
  InvalidateReadAhead();
  InvalidateFilter();
}

void TZelDataSet::InvalidateRangePositions() {
  Range_[rmRangeStart].PositionValid = false;
  Range_[rmRangeEnd].PositionValid = false;
}

bool TZelDataSet::CheckKeyBufInRange(const uint8_t* Key, TRangeMode Mode) const {
  const TRangeEnd& end = Range_[Mode];
  const int32_t c =
      CurrentIndex()->CompareKeyBuffers(0, &end.Markers, nullptr, end.Key.data(), Key);
  // c compares the range key with Key. For the start, Key must be at or above it (c <= 0); for the
  // end, at or below it (c >= 0).
  return Mode == rmRangeStart ? c <= 0 : c >= 0;
}

bool TZelDataSet::RecordInRange(const uint8_t* Buffer) {
  if (!RangeOn_) return true;
  if (!RangeActive_) return false;
  TIndexItem* index = CurrentIndex();
  index->CreateTempKeyBuffer(Buffer);
  const uint8_t* key = index->GetTempKeyBuffer();
  return CheckKeyBufInRange(key, rmRangeStart) && CheckKeyBufInRange(key, rmRangeEnd);
}

bool TZelDataSet::StayInRange() {
  if (!RangeOn_) return true;
  if (!RangeActive_) return false;
  TIndexItem* index = CurrentIndex();
  index->CreateTempKeyBuffer(RecBuf_.data());
  const uint8_t* key = index->GetTempKeyBuffer();
  // A record below the start moves to the first record in range, and one above the end moves to
  // the last. If that move fails, false is returned.
  if (!CheckKeyBufInRange(key, rmRangeStart)) return MoveToRangeEnd(rmRangeStart);
  if (!CheckKeyBufInRange(key, rmRangeEnd)) return MoveToRangeEnd(rmRangeEnd);
  return true;
}

uint32_t TZelDataSet::SearchRangeEnd(TRangeMode Mode) {
  TIndexItem* index = CurrentIndex();
  const TRangeEnd& end = Range_[Mode];
  index->CopyKeyBuffer(end.Key.data(), &end.Markers);
  // The start searches upward (GE) from its key and the end searches downward (LE) from its key,
  // each with the end's markers.
  if (index->FullIndexSearch(Mode == rmRangeStart ? stGE : stLE) != 0) return 0;
  // The nearest key may lie past the other end: then the range is empty.
  const uint8_t* key = index->GetCurrentKeyBuf();
  if (key == nullptr || !CheckKeyBufInRange(key, rmRangeStart) ||
      !CheckKeyBufInRange(key, rmRangeEnd))
    return 0;
  // A zero return signals an empty range to every caller.
  return index->GetRecordAddress();
}

bool TZelDataSet::MoveToRangeEnd(TRangeMode Mode) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  if (!RangeOn_ || !RangeActive_) return false;
  const uint32_t addr = SearchRangeEnd(Mode);
  if (addr == 0) return false;
  // The record the index stands on becomes the cursor record. Its number and address are cached
  // for counts.
  LoadFromIndex();
  TRangeEnd& end = Range_[Mode];
  end.RecNo = DataSetGetRecordNo();
  end.RecAddr = addr;
  end.PositionValid = true;
  return true;
}

int32_t TZelDataSet::GetRangeEndRecNo(TRangeMode Mode) {
  if (!Open_) return 0;
  // The lock first: reading the header drops positions another cursor or
  // process made stale.
  TCursorLock lock(*this, false);
  if (!RangeOn_ || !RangeActive_) return 0;
  TRangeEnd& end = Range_[Mode];
  // Computed only when needed. SearchRangeEnd moves the current index but does not load a record.
  if (!end.PositionValid) {
    end.RecAddr = SearchRangeEnd(Mode);
    // A record number of 0 marks an empty range.
    end.RecNo = end.RecAddr != 0 ? CurrentIndex()->GetRecordNo() : 0;
    end.PositionValid = true;
  }
  return end.RecNo;
}

int32_t TZelDataSet::GetCurrentRecordCount() {
  if (!Open_) return 0;
  if (FilterActive()) return GetFilterRecordCount();
  if (!RangeOn_) return GetTotalRecordCount();
  TCursorLock lock(*this, false);
  const int32_t first = GetRangeEndRecNo(rmRangeStart);
  const int32_t last = GetRangeEndRecNo(rmRangeEnd);
  // Ends at record numbers 5 and 12 give 8. A start of 0, or an end below the start, gives 0.
  return first == 0 || last < first ? 0 : last - first + 1;
}

bool TZelDataSet::FindBuf(const uint8_t* Buffer, TIndexSearchType SearchType,
                          const std::string& IndexName, const TSearchModifier& Modifier,
                          bool RestoreOnFail) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  // The whole buffer, trailer marker included, becomes RecBuf_, so Find builds its key from the
  // caller's values and markers.
  std::memcpy(RecBuf_.data(), Buffer, static_cast<size_t>(RecordBufferSize()));
  if (Find(SearchType, IndexName, Modifier)) return true;
  if (!RestoreOnFail) return false;
  // The buffer now holds the key, or a record the range refused: the
  // cursor goes to the record nearest it, and under a filter on to the
  // nearest record the filter shows.
  bool on = RefreshDataSet(stLEG, RecBuf_.data()) != 0;
  if (on && FilterActive())
    on = InternalMoveToFilterRecord(spFromCurrent, 0) ||
         InternalMoveToFilterRecord(spFromCurrent, -1);
  // If no record could be reached, the cursor has no current record.
  if (!on) CurrentRecordFlag_ = false;
  return false;
}

uint32_t TZelDataSet::RefreshDataSet(TIndexSearchType SearchType, uint8_t* Buffer) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  TIndexItem* index = CurrentIndex();
  BuildSearchKey(RecBuf_.data(), *index);
  // stLEG tries the nearest key at or above first, then the nearest below. Every other type
  // searches downward only.
  int32_t result = index->FullIndexSearch(SearchType == stLEG ? stGE : stLE);
  if (result != 0 && SearchType == stLEG) {
    BuildSearchKey(RecBuf_.data(), *index);
    result = index->FullIndexSearch(stLE);
  }
  uint32_t addr = result == 0 ? index->GetRecordAddress() : 0;
  if (addr == 0) return 0;
  RecordMgr_->ReadRecord(addr, Buffer, true);
  SetRecordTrailer(Buffer, addr, index->GetRecordNo());
  // Only a read into RecBuf_ makes the cursor current; any other buffer is just filled.
  if (Buffer == RecBuf_.data()) CurrentRecordFlag_ = true;
  // Only a stLEG refresh is held to the range.
  if (SearchType != stLEG) return addr;
  InvalidateRangePositions();
  if (!RangeOn_ || RecordInRange(Buffer)) return addr;
  // StayInRange works on RecBuf_, so a separate buffer is copied in, and the record the cursor
  // moves to is copied back out.
  if (Buffer != RecBuf_.data())
    std::memcpy(RecBuf_.data(), Buffer, static_cast<size_t>(RecordBufferSize()));
  CurrentRecordFlag_ = true;
  if (!StayInRange()) return 0;
  if (Buffer != RecBuf_.data())
    std::memcpy(Buffer, RecBuf_.data(), static_cast<size_t>(RecordBufferSize()));
  return BufferRecAddr(RecBuf_.data(), RecordSize_);
}

void TZelDataSet::SetFieldKeyFlagToMax(int32_t FieldNo) {
  CheckInternalActive();
  const TInternalFieldItem* field = GetInternalField(FieldNo);
  // Only this field and the trailer marker change. BuildSearchKey will then treat the field as
  // above every value, while other fields keep theirs.
  RecBuf_[static_cast<size_t>(field->NullFlagOffset())] = kfHighest;
  ix::StoreU32(RecBuf_.data() + RecordSize_ + rbKeyMarker, kfHighest);
}

// ---------------------------------------------------------------- the base table

plat::TIndexDef* TZelBaseTable::FindIndexDefByName(const std::string& Name) const {
  // Names are compared without case, and the search covers only what IndexDefs_ holds at the time.
  for (int32_t i = 0; i < IndexDefs_->Count(); ++i)
    if (plat::SameText(IndexDefs_->Items(i)->Name(), Name)) return IndexDefs_->Items(i);
  return nullptr;
}

void TZelBaseTable::SetIndexFields(const std::vector<plat::Variant>& Values,
                                   const std::string& IndexName) {
  static const char* const Context = "TZelBaseTable.SetIndexFields";
  const plat::TIndexDef* def = FindIndexDefByName(IndexName);
  if (def == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, Context, SzelIndexFmt, {IndexName}, this);
  std::vector<plat::TField*> fields;
  GetFieldList(fields, def->Fields());
  // Extra values are ignored, and fields without a value keep theirs. Two values on a three-field
  // index set the first two.
  const size_t n = std::min(Values.size(), fields.size());
  for (size_t i = 0; i < n; ++i) fields[i]->AssignValue(Values[i]);
}

void TZelBaseTable::WithKeyState(TKeyMode Mode, const std::function<void()>& Assign) {
  plat::TTempState temp(*this, plat::dsSetKey);
  const TKeyMode saved = KeyMode_;
  KeyMode_ = Mode;
  // KeyMode_ is put back on any exit from this method, including an exception from Assign.
  const auto restore = plat::OnScopeExit([this, saved] { KeyMode_ = saved; });
  Assign();
}

void TZelBaseTable::InternalSetRange(const std::vector<plat::Variant>& StartValues,
                                     const std::vector<plat::Variant>& EndValues) {
  const plat::TIndexDef* def = FindIndexDefByName(CurrentIndexName());
  if (!Active()) {
    // A cursor driven without the framework (the SQL engine's) has no
    // framework fields: the values go straight into the range buffers.
    CheckInternalActive();
    if (def == nullptr)
      ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelBaseTable.InternalSetRange", SzelIndexFmt,
                          {CurrentIndexName()}, this);
    const std::vector<std::string> names = SplitFieldNames(def->Fields());
    // The range is cleared first, so fields given no value stay at lowest or highest.
    DataSetClearRange();
    for (const TRangeMode mode : {rmRangeStart, rmRangeEnd}) {
      const std::vector<plat::Variant>& values = mode == rmRangeStart ? StartValues : EndValues;
      // As in SetIndexFields, values beyond the index's fields are ignored.
      for (size_t i = 0; i < std::min(values.size(), names.size()); ++i) {
        const int32_t fieldNo = GetFieldNo(names[i]);
        if (fieldNo < 0)
          ZelDatabaseError(ZelErrNumberOutOfRange, "TZelBaseTable.InternalSetRange", names[i],
                           this);
        // Field numbers come from the index definition's field names, and values are written
        // straight into the range buffer of the end being filled.
        DataSetSetFieldDataToRecBufAsVariant(GetRangeRecBuf(mode), fieldNo, values[i]);
      }
    }
    SetRangeOn(true);
    DataSetFirst();
    return;
  }
  CheckBrowseMode();
  if (def == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelBaseTable.InternalSetRange", SzelIndexFmt,
                        {CurrentIndexName()}, this);
  WithKeyState(kmRange, [&] {
    DataSetClearRange();
    RangeMode_ = rmRangeStart;
    SetIndexFields(StartValues, CurrentIndexName());
    // RangeMode_ is switched between the two calls, so each set of values belongs to its own end.
    RangeMode_ = rmRangeEnd;
    SetIndexFields(EndValues, CurrentIndexName());
    SetRangeOn(true);
  });
  // The cursor then moves to the first record of the new range.
  First();
}

// ---------------------------------------------------------------- the table component

int32_t TZelTable::IndexFieldCount() const {
  // Also while opening: the master range is set before the first fetch.
  if (!CursorOpenFlag_) return 0;
  const plat::TIndexDef* def = FindIndexDefByName(CurrentIndexName());
  if (def == nullptr) return 0;
  std::vector<plat::TField*> fields;
  // Counts the field objects named by the current index's definition.
  const_cast<TZelTable*>(this)->GetFieldList(fields, def->Fields());
  return static_cast<int32_t>(fields.size());
}

plat::TField* TZelTable::GetIndexField(int32_t Index) const {
  static const char* const Context = "TZelTable.GetIndexField";
  const plat::TIndexDef* def = FindIndexDefByName(CurrentIndexName());
  if (def == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, Context, SzelIndexFmt, {CurrentIndexName()}, this);
  std::vector<plat::TField*> fields;
  const_cast<TZelTable*>(this)->GetFieldList(fields, def->Fields());
  // Valid positions run from 0 to the count minus one; anything else raises an error.
  if (Index < 0 || Index >= static_cast<int32_t>(fields.size()))
    ZelDatabaseError(ZelErrNumberOutOfRange, Context, std::to_string(Index), this);
  return fields[static_cast<size_t>(Index)];
}

void TZelTable::EnterKeyState(TKeyMode Mode, TRangeMode Range, bool Clear) {
  CheckBrowseMode();
  if (Mode == kmFind) {
    // EditKey keeps the earlier key unless the buffer size no longer matches the record size.
    if (Clear || KeyBuffer_.size() != static_cast<size_t>(RecordBufferSize())) {
      KeyBuffer_.assign(static_cast<size_t>(RecordBufferSize()), 0);
      KeyFieldCount_ = 0;
    }
  } else {
    RangeMode_ = Range;
    // Only a cleared range end is reset, to all lowest for the start or all highest for the end.
    // Editing keeps the previous values.
    if (Clear) SetKeyFlags(GetRangeRecBuf(Range), Range == rmRangeStart ? kfLowest : kfHighest);
  }
  KeyMode_ = Mode;
  SetState(plat::dsSetKey);
  // The state change and event let bound controls show the key buffer instead of the record.
  DataEvent(plat::deDataSetChange, 0);
}

void TZelTable::SetKey() {
  EnterKeyState(kmFind, rmRangeStart, true);
}
void TZelTable::EditKey() {
  EnterKeyState(kmFind, rmRangeStart, false);
}
void TZelTable::SetRangeStart() {
  EnterKeyState(kmRange, rmRangeStart, true);
}
void TZelTable::SetRangeEnd() {
  EnterKeyState(kmRange, rmRangeEnd, true);
}
void TZelTable::EditRangeStart() {
  EnterKeyState(kmRange, rmRangeStart, false);
}
void TZelTable::EditRangeEnd() {
  EnterKeyState(kmRange, rmRangeEnd, false);
}

void TZelTable::CancelKey() {
  // Outside key state this does nothing, so it never cancels a record edit.
  if (State() == plat::dsSetKey) Cancel();
}

void TZelTable::SetKeyFieldCount(int32_t Value) {
  CheckSetKeyMode();
  // Zero is allowed: GotoKey and GotoNearest then search on all index fields.
  if (Value < 0 || Value > IndexFieldCount())
    ZelDatabaseError(ZelErrNumberOutOfRange, "TZelTable.SetKeyFieldCount",
                     "The specified index field count is out of range", this);
  KeyFieldCount_ = Value;
}

bool TZelTable::SeekKey(TIndexSearchType SearchType, int32_t FieldCount) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (KeyBuffer_.size() != static_cast<size_t>(RecordBufferSize()))
    KeyBuffer_.assign(static_cast<size_t>(RecordBufferSize()), 0);
  // A failed search leaves the cursor where it stood.
  const std::vector<uint8_t> saved(RecordBuffer(), RecordBuffer() + RecordBufferSize());
  const bool wasCurrent = HasCurrentRecord();
  bool found = false;
  {
    // On failure or on an exception, the guard restores the record buffer and the current-record
    // flag.
    const auto restore = plat::OnScopeExit([&] {
      if (found) return;
      std::memcpy(RecordBuffer(), saved.data(), saved.size());
      CurrentRecordFlag_ = wasCurrent;
    });
    // A zero marker makes BuildSearchKey compare by value only, with no lowest or highest markers.
    ix::StoreU32(KeyBuffer_.data() + RecordSize() + rbKeyMarker, 0);
    // A key search tells whether the key's values are there.
    CheckKeyFieldsReadable(*CurrentIndex(), FieldCount, nullptr);
    TSearchModifier modifier;
    modifier.IncludedKeyFieldCount = FieldCount;
    modifier.LimitedSearch = true;
    // RestoreOnFail is false because this method restores the cursor itself.
    found = FindBuf(KeyBuffer_.data(), SearchType, CurrentIndexName(), modifier, false);
  }
  if (!found) return false;
  // Resync then brings the framework's buffers onto the found record.
  PendingSeek_ = 1;
  Resync({plat::rmExact, plat::rmCenter});
  DoAfterScroll();
  return true;
}

bool TZelTable::GotoKey() {
  CheckBrowseMode();
  // A KeyFieldCount_ of 0 on a three-field index searches on all three.
  return SeekKey(stEQ, KeyFieldCount_ != 0 ? KeyFieldCount_ : IndexFieldCount());
}

void TZelTable::GotoNearest() {
  CheckBrowseMode();
  SeekKey(stLEG, KeyFieldCount_ != 0 ? KeyFieldCount_ : IndexFieldCount());
}

bool TZelTable::SeekValues(const std::vector<plat::Variant>& Values, TIndexSearchType SearchType) {
  CheckBrowseMode();
  KeyBuffer_.assign(static_cast<size_t>(RecordBufferSize()), 0);
  WithKeyState(kmFind, [&] { SetIndexFields(Values, CurrentIndexName()); });
  // The field count is capped by the index: four values on a two-field index search on two.
  return SeekKey(SearchType, std::min(static_cast<int32_t>(Values.size()), IndexFieldCount()));
}

bool TZelTable::FindKey(const std::vector<plat::Variant>& Values) {
  return SeekValues(Values, stEQ);
}

void TZelTable::FindNearest(const std::vector<plat::Variant>& Values) {
  SeekValues(Values, stLEG);
}

void TZelTable::ApplyRange() {
  CheckBrowseMode();
  // The index must be in IndexDefs_ before the range is applied.
  if (FindIndexDefByName(CurrentIndexName()) == nullptr)
    ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelTable.ApplyRange", SzelIndexFmt,
                        {CurrentIndexName()}, this);
  SetRangeOn(true);
  First();
}

void TZelTable::CancelRange() {
  CheckBrowseMode();
  // Turning the range off resets both range buffers, and the cursor moves to the first record of
  // the whole table.
  SetRangeOn(false);
  First();
}

void TZelTable::SetRange(const std::vector<plat::Variant>& StartValues,
                         const std::vector<plat::Variant>& EndValues) {
  // Both ends are replaced together, and then the cursor moves to the first record in the new
  // range.
  InternalSetRange(StartValues, EndValues);
}

}  // namespace zel
