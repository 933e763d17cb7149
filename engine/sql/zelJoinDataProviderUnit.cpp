// The dataset bridge, the data holder, the providers and the provider
// manager. The join analyser and evaluator are in
// zelJoinDataProviderUnitJoin.cpp.
#include "engine/sql/zelJoinDataProviderUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/dataset/zelDatabase.h"
#include "engine/expr/zelExprParser.h"
#include "engine/sql/zelQueryDataset.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelCommonText.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelIndexKeys.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

int32_t AnsiCompare(const char* A, const char* B, int32_t LengthA, int32_t LengthB, bool Partial,
                    bool CaseInsensitive) {
  return DBANSICompareStrings(A, B, LengthA, LengthB, CaseInsensitive, Partial);
}

bool IsNumberClass(plat::TFieldType Type) {
  switch (Type) {
    case plat::ftSmallint:
    case plat::ftWord:
    case plat::ftInteger:
    case plat::ftAutoInc:
    case plat::ftLargeint:
    case plat::ftFloat:
    case plat::ftCurrency:
    case plat::ftBCD:
    case plat::ftBoolean:
    case plat::ftDate:
    case plat::ftTime:
    case plat::ftDateTime:
      return true;
    default:
      return false;
  }
}

bool IsTextClass(plat::TFieldType Type) {
  return Type == plat::ftString || Type == plat::ftWideString || Type == plat::ftFixedChar;
}

// The value of a key that a variant holds, as a number when it is one.
bool VariantIsNumber(const plat::Variant& V) {
  switch (V.VarType()) {
    case plat::varSmallint:
    case plat::varInteger:
    case plat::varInt64:
    case plat::varDouble:
    case plat::varSingle:
    case plat::varCurrency:
    case plat::varBoolean:
    case plat::varDate:
    case plat::varByte:
    case plat::varWord:
    case plat::varLongWord:
    case plat::varShortInt:
      return true;
    default:
      return false;
  }
}

// A range bound for a field of Type: a number bound of an integer field is
// rounded inwards and kept within what the field holds, so that the range
// loses no row whose value lies between the bounds.
plat::Variant RangeBound(plat::TFieldType Type, const plat::Variant& Value, bool Low) {
  if (!VariantIsNumber(Value)) return Value;
  double lo = 0, hi = 0;
  switch (Type) {
    case plat::ftSmallint:
      lo = -32768.0;
      hi = 32767.0;
      break;
    case plat::ftWord:
      lo = 0.0;
      hi = 65535.0;
      break;
    case plat::ftInteger:
    case plat::ftAutoInc:
      lo = -2147483648.0;
      hi = 2147483647.0;
      break;
    case plat::ftLargeint:
      lo = -9.2e18;
      hi = 9.2e18;
      break;
    default:
      return Value;
  }
  const double d = Value.AsFloat();
  if (std::isnan(d)) return Value;
  return plat::Variant(std::clamp(Low ? std::ceil(d) : std::floor(d), lo, hi));
}

}  // namespace

const char* ZelJoinTypeName(TZelJoinType Type) {
  static const char* const names[] = {"None",       "Cross",       "Union",     "Inner",
                                      "Left outer", "Right outer", "Full outer"};
  return Type <= jtFullOuterJoin ? names[Type] : "?";
}

int32_t ZelJoinHashKeySize(plat::TFieldType Type, int32_t WriteableSize) {
  if (IsNumberClass(Type)) return 9;
  if (IsTextClass(Type)) return 1 + std::clamp(WriteableSize, 1, 255);
  return 0;
}

bool ZelJoinHashKey(const plat::Variant& Value, int32_t KeySize, std::string& Key) {
  Key.assign(static_cast<size_t>(KeySize), '\0');
  if (Value.IsNull() || Value.IsEmpty() || KeySize < 2) return false;
  if (VariantIsNumber(Value)) {
    if (KeySize < 9) return false;
    double d = Value.AsFloat();
    if (d == 0.0) d = 0.0;  // -0 and 0 are one value
    uint8_t bytes[8];
    ix::StoreU64(bytes, std::bit_cast<uint64_t>(d));
    Key[0] = 'N';
    std::memcpy(Key.data() + 1, bytes, 8);
    return true;
  }
  if (Value.VarType() != plat::varString && Value.VarType() != plat::varOleStr) return false;
  // Upper case and no trailing blanks: every pair the comparison may take
  // for equal lands under one key; the candidates are checked afterwards.
  const std::string text = plat::TrimRight(plat::AnsiUpperCase(Value.AsString()));
  Key[0] = 'S';
  // A cut key still keeps equal values together.
  std::memcpy(Key.data() + 1, text.data(), std::min(text.size(), static_cast<size_t>(KeySize - 1)));
  return true;
}

// ---------------------------------------------------------------------------

plat::TMemoryStream& TDataHolder::GetStream() {
  if (Stream_ == nullptr) Stream_ = std::make_unique<plat::TMemoryStream>();
  return *Stream_;
}

// ---------------------------------------------------------------------------

TZelDatasetBridge::TZelDatasetBridge(plat::TComponent* AOwner) : TZelBaseTable(AOwner) {}

TZelDatasetBridge::~TZelDatasetBridge() {
  try {
    CloseBridge();
  } catch (const plat::Exception&) {
    // Closing a cursor whose database went away has nothing left to release.
  }
}

void TZelDatasetBridge::OpenBridge() {
  if (!CursorOpen()) {
    ++Openings_;
    // A cursor opened anew has index objects of its own.
    ForgetLookupIndex();
    DataSetOpen();
    // An open cursor keeps its indexes: a change of them needs the file
    // exclusively, which closes every cursor of other connections first.
    UpdateIndexDefs();
  } else if (RangeOn()) {
    SetRangeOn(false);  // a join opened again limits its inner side anew
  }
  Positioned_ = false;
}

void TZelDatasetBridge::CloseBridge() {
  Positioned_ = false;
  ForgetLookupIndex();
  if (CursorOpen()) DataSetClose();
}

void TZelDatasetBridge::ForgetLookupIndex() {
  RangeRun_.reset();
  LookupField_ = -1;
  LookupIndex_ = nullptr;
  LookupMarkersIndex_ = nullptr;
  LookupBytesField_ = -1;
}

bool TZelDatasetBridge::CommittedStamp(TZelTableStamp& Stamp) {
  if (!CursorOpen() || TZelDataSet::FilterActive() || RangeOn() || TableDef().Memory() ||
      DataBase() == nullptr)
    return false;
  TDiskMgr* disk = DataBase()->DiskMgr();
  TTableHeader* header = TableDef().TableHeader();
  if (disk == nullptr || !disk->IsOpen() || header == nullptr) return false;
  // Under a lock the header in memory is the stored one: taking the lock
  // reads it again unless nothing can have changed it. While the connection
  // holds the table and nothing changed it since, it is already.
  std::optional<TCursorLock> lock;
  if (!HeaderCurrent()) lock.emplace(*this, false);
  if (disk->File().HasPendingWrites()) return false;
  Stamp = {Openings_, static_cast<uint32_t>(TableDef().TableID()), header->GetModifiedFlag()};
  return true;
}

int32_t TZelDatasetBridge::FieldIndexOf(int32_t FieldNo) const {
  const int32_t count = GetInternalFieldCount();
  if (FieldNo >= 1 && FieldNo <= count && GetInternalField(FieldNo - 1)->FieldNo() == FieldNo)
    return FieldNo - 1;
  for (int32_t i = 0; i < count; ++i)
    if (GetInternalField(i)->FieldNo() == FieldNo) return i;
  PLAT_ASSERT(false, "zelJoinDataProviderUnit: field number not found in the bridge");
  return -1;
}

// The cursor keeps to its filter and its range.
bool TZelDatasetBridge::FirstBridgeRecord() {
  return Positioned_ = DataSetFirst();
}

bool TZelDatasetBridge::NextBridgeRecord() {
  // Past the end (or before any move) there is no next record.
  if (!Positioned_) return false;
  return Positioned_ = DataSetNext();
}

bool TZelDatasetBridge::LastBridgeRecord() {
  return Positioned_ = DataSetLast();
}

bool TZelDatasetBridge::PriorBridgeRecord() {
  if (!Positioned_) return false;
  return Positioned_ = DataSetPrior();
}

void TZelDatasetBridge::GetFieldDataAsVariant(int32_t FieldNo, plat::Variant& Value) {
  const int32_t index = FieldIndexOf(FieldNo);
  if (IsFieldBlob(index)) {
    plat::TMemoryStream stream;
    bool isNull = true;
    DataSetGetFieldStreamFromRecBuf(RecordBuffer(), index, stream, isNull);
    if (isNull) {
      Value = plat::Variant::MakeNull();
      return;
    }
    const auto* p = static_cast<const char*>(stream.Memory());
    Value = plat::Variant(std::string(p == nullptr ? "" : p, static_cast<size_t>(stream.Size())));
    return;
  }
  Value = DataSetGetFieldDataAsVariant(index);
}

void TZelDatasetBridge::GetRawFieldData(int32_t FieldNo, TDataHolder& Holder) {
  const int32_t index = FieldIndexOf(FieldNo);
  if (IsFieldBlob(index)) {
    plat::TMemoryStream& stream = Holder.GetStream();
    stream.Clear();
    bool isNull = true;
    DataSetGetFieldStreamFromRecBuf(RecordBuffer(), index, stream, isNull);
    Holder.SetIsNull(isNull);
    Holder.SetLength(static_cast<int32_t>(stream.Size()));
    Holder.SetData(nullptr);
    Holder.SetUsesStream(true);
    stream.SetPosition(0);
    return;
  }
  const TInternalFieldItem* f = GetInternalField(index);
  Holder.SetIsNull(GetIsFieldNullFromRecBuf(RecordBuffer(), index));
  Holder.SetLength(InternalGetFieldLength(index, RecordBuffer()));
  Holder.SetData(RecordBuffer() + f->DataOffset());
  Holder.SetUsesStream(false);
}

uint32_t TZelDatasetBridge::GetRecAddr() const {
  if (!CursorOpen()) return 0;
  return ix::LoadU32(RecBuf_.data() + RecordSize_ + rbRecAddr);
}

uint32_t TZelDatasetBridge::GetRecModFlag() const {
  if (!CursorOpen()) return 0;
  return ix::LoadU32(RecBuf_.data() + rpModificationStamp);
}

int32_t TZelDatasetBridge::GetTotalBridgeRecordCount() {
  return GetTotalRecordCount();
}

int32_t TZelDatasetBridge::GetSelectedBridgeRecordCount() {
  return TZelDataSet::FilterActive() ? GetFilterRecordCount() : GetTotalRecordCount();
}

bool TZelDatasetBridge::ListSelectedRecAddrs(std::vector<uint32_t>& List) {
  if (!TZelDataSet::FilterActive()) return false;
  TCursorLock lock(*this, false);
  RefreshFilterIfStale();
  List = FilterMgr_->GetCurrentFilterList();
  Positioned_ = false;
  return true;
}

void TZelDatasetBridge::MoveToRecAddr(uint32_t RecAddr) {
  Positioned_ = SetToRecord(RecAddr, nullptr, false, false);
}

void TZelDatasetBridge::RestoreRecordBytes(const uint8_t* Bytes) {
  std::memcpy(RecBuf_.data(), Bytes, static_cast<size_t>(RecordBufferSize()));
  CurrentRecordFlag_ = true;
  Positioned_ = true;
}

void TZelDatasetBridge::MoveToRecAddrAndValidate(uint32_t RecAddr, uint32_t ModFlag) {
  MoveToRecAddr(RecAddr);
  if (!Positioned_ || GetRecModFlag() != ModFlag)
    ZelDatabaseError(ZelErrRecordDeleted, "TZelDatasetBridge.MoveToRecAddrAndValidate", "", this);
}

void TZelDatasetBridge::LoadHashTable(TZelBaseHash& Hash, TSortedList& FilterList,
                                      bool& FilterActive, bool IsOuterJoin) {
  // Both kinds of join hash the values of the filter's records: an outer
  // join's unmatched rows are found by the join, not by an empty hash.
  (void)IsOuterJoin;
  FilterList.Clear();
  LoadHashListOfRecords(Hash, &FilterList, false);
  FilterActive = TZelDataSet::FilterActive();
  Positioned_ = false;
}

void TZelDatasetBridge::LoadValueHashTable(TZelBaseHash& Hash, TSortedList& FilterList,
                                           bool& FilterActive) {
  const int32_t index = GetFieldNo(Hash.SourceFieldName());
  PLAT_ASSERT(index >= 0, "zelJoinDataProviderUnit: Hash table SourceFieldName could not be set");
  const int32_t fieldNo = GetInternalField(index)->FieldNo();
  FilterList.Clear();
  FilterActive = TZelDataSet::FilterActive() || RangeOn();
  std::string key;
  for (bool found = FirstBridgeRecord(); found; found = NextBridgeRecord()) {
    const uint32_t addr = GetRecAddr();
    FilterList.Add(reinterpret_cast<void*>(static_cast<uintptr_t>(addr)));
    plat::Variant value;
    GetFieldDataAsVariant(fieldNo, value);
    if (ZelJoinHashKey(value, Hash.KeySize(), key))
      Hash.Add(key.data(), Hash.KeySize(), static_cast<int32_t>(addr));
  }
  Positioned_ = false;
}

void TZelDatasetBridge::SetJoinSelectExprRoot(TZelFilterExprDriver& Driver) {
  TZelExpr* expr = Driver.FilterExpr();
  const bool hasExpr = expr != nullptr && expr->FirstNode() != nullptr;
  if (Driver.AssessExprOnly() && !hasExpr) {
    // Nothing to answer: every row is read.
    Driver.SetExprOptimizationLevel(olNone);
    Driver.SetMaximalResultSetSize(GetTotalBridgeRecordCount());
    return;
  }
  Positioned_ = false;
  // Making an index current drops the range set on it: the index named is
  // made current only when it is another one.
  const std::string order = Driver.OrderIndexName();
  const bool sameIndex = !order.empty() && plat::SameText(order, CurrentIndexName());
  if (!hasExpr) {
    if (!order.empty() && !sameIndex) InternalSetIndexName(order);
    InternalClearFilter();
    return;
  }
  if (sameIndex) Driver.SetOrderIndexName("");
  const auto restore = plat::OnScopeExit([&Driver, order] { Driver.SetOrderIndexName(order); });
  AssignFilterExpr(Driver);
}

void TZelDatasetBridge::SetBridgeIndexRange(const std::string& IndexName, const plat::Variant& Low,
                                            const plat::Variant& High) {
  Positioned_ = false;
  if (!plat::SameText(IndexName, CurrentIndexName())) InternalSetIndexName(IndexName);
  const plat::TIndexDef* def = FindIndexDefByName(IndexName);
  PLAT_ASSERT(def != nullptr, "zelJoinDataProviderUnit: range index not found");
  const int32_t index = GetFieldNo(SplitFieldNames(def->Fields()).front());
  PLAT_ASSERT(index >= 0, "zelJoinDataProviderUnit: range field not found");
  const plat::TFieldType type = GetInternalField(index)->DataType();
  InternalSetRange({RangeBound(type, Low, true)}, {RangeBound(type, High, false)});
  Positioned_ = false;
}

void TZelDatasetBridge::CancelBridgeRange() {
  if (CursorOpen()) SetRangeOn(false);
  Positioned_ = false;
}

void TZelDatasetBridge::RestoreOrder(const std::string& IndexName) {
  Positioned_ = false;
  if (!plat::SameText(IndexName, CurrentIndexName())) InternalSetIndexName(IndexName);
}

void TZelDatasetBridge::PrepareIndexLookup(const std::string& IndexName) {
  Positioned_ = false;
  // What the lookups of this index found of it (its key field, its index
  // and markers) holds while the cursor stays open, as it keeps its
  // indexes: a kept join that seeks it again on its next run reuses them.
  if (IndexName != LookupIndexName_) ForgetLookupIndex();
  if (RangeOn()) SetRangeOn(false);
  InternalClearFilter();
  if (!plat::SameText(IndexName, CurrentIndexName())) InternalSetIndexName(IndexName);
}

void TZelDatasetBridge::TakeReadLock() {
  if (CursorOpen()) TCursorLock lock(*this, false);
}

bool TZelDatasetBridge::SetLookupValue(int32_t Field, const plat::Variant& Value) {
  // As a range's bounds: an integer field holds no fraction, and a number
  // past what it holds is clamped (the join's condition still decides).
  const plat::TFieldType type = GetInternalField(Field)->DataType();
  if ((type == plat::ftInteger || type == plat::ftAutoInc) &&
      (Value.VarType() == plat::varInteger || Value.VarType() == plat::varSmallint)) {
    // A 32-bit whole number is its own bound: its bytes go in as they are.
    LookupRecBuf_.resize(static_cast<size_t>(RecordBufferSize()));
    SetKeyFlags(LookupRecBuf_.data(), kfLowest);
    uint8_t bytes[4];
    ix::StoreU32(bytes, static_cast<uint32_t>(Value.AsInteger()));
    DataSetSetFieldDataToRecBuf(Field, 4, false, bytes, LookupRecBuf_.data());
    return true;
  }
  const plat::Variant low = RangeBound(type, Value, true);
  const plat::Variant high = RangeBound(type, Value, false);
  if (VariantIsNumber(low) && VariantIsNumber(high) && low.AsFloat() > high.AsFloat()) return false;
  LookupRecBuf_.resize(static_cast<size_t>(RecordBufferSize()));
  SetKeyFlags(LookupRecBuf_.data(), kfLowest);
  DataSetSetFieldDataToRecBufAsVariant(LookupRecBuf_.data(), Field, low);
  return true;
}

int32_t TZelDatasetBridge::LookupComparedFields(const TIndexItem& Index) const {
  const auto plain = [](TFieldComparisonValue m) { return m == fcDefault; };
  if (std::all_of(LookupStartMarkers_.begin(), LookupStartMarkers_.end(), plain)) return 0;
  // The run's start and end then differ only past the first field, where
  // the index holds no field: the first field's equality is the run.
  const TKeyFields& keys = Index.KeyFields();
  if (LookupStartMarkers_.empty() || !plain(LookupStartMarkers_.front())) return -1;
  for (int32_t i = 1; i < keys.Count(); ++i)
    if (keys.Items(i)->NullFlagOffset() >= 0) return -1;
  return 1;
}

bool TZelDatasetBridge::InLookupRun(const uint8_t* Key) {
  return Key != nullptr && LookupIndex_->CompareKeyBuffers(0, &LookupEndMarkers_, nullptr,
                                                           LookupKey_.data(), Key) >= 0;
}

bool TZelDatasetBridge::FirstLookupRecord(const std::string& IndexName,
                                          const plat::Variant& Value) {
  Positioned_ = false;
  LookupRun_ = false;
  if (FilterActive() || Active()) {
    SetBridgeIndexRange(IndexName, Value, Value);
    return FirstBridgeRecord();
  }
  PrepareLookupIndex(IndexName);
  LookupBytesField_ = -1;
  if (!SetLookupValue(LookupField_, Value)) return false;
  return SeekLookupRun();
}

bool TZelDatasetBridge::FirstLookupRecordBytes(const std::string& IndexName, const uint8_t* Bytes,
                                               bool Unique) {
  Positioned_ = false;
  LookupRun_ = false;
  PLAT_ASSERT(LookupSeeksIndex(), "zelJoinDataProviderUnit: a lookup by bytes under a filter");
  PrepareLookupIndex(IndexName);
  const TInternalFieldItem& field = *GetInternalField(LookupField_);
  // The rest of the buffer stays as the first lookup of this field left it:
  // only the key's fields are read from it.
  if (LookupBytesField_ != LookupField_) {
    LookupRecBuf_.resize(static_cast<size_t>(RecordBufferSize()));
    SetKeyFlags(LookupRecBuf_.data(), kfLowest);
    LookupBytesField_ = LookupField_;
  }
  std::memcpy(LookupRecBuf_.data() + field.DataOffset(), Bytes,
              static_cast<size_t>(field.FieldSize()));
  LookupRecBuf_[static_cast<size_t>(field.NullFlagOffset())] = 1;
  return SeekLookupRun(Unique);
}

bool TZelDatasetBridge::FirstLookupRecordText(const std::string& IndexName, std::string_view Text,
                                              bool Unique) {
  PLAT_ASSERT(LookupSeeksIndex(), "zelJoinDataProviderUnit: a lookup by text under a filter");
  PrepareLookupIndex(IndexName);
  const TInternalFieldItem& field = *GetInternalField(LookupField_);
  // A text that fits goes in as it is; any other (cut to the field, empty in
  // a field of fixed size, or of another type) as a Variant would.
  if (field.DataType() != plat::ftString ||
      Text.size() > static_cast<size_t>(field.GetWriteableFieldSize()) ||
      (Text.empty() && !field.IsVariable()))
    return FirstLookupRecord(IndexName, plat::Variant(Text));
  Positioned_ = false;
  LookupRun_ = false;
  if (LookupBytesField_ != LookupField_) {
    LookupRecBuf_.resize(static_cast<size_t>(RecordBufferSize()));
    SetKeyFlags(LookupRecBuf_.data(), kfLowest);
    LookupBytesField_ = LookupField_;
  }
  DataSetSetFieldDataToRecBuf(LookupField_, static_cast<int32_t>(Text.size()), false, Text.data(),
                              LookupRecBuf_.data());
  return SeekLookupRun(Unique);
}

void TZelDatasetBridge::PrepareLookupIndex(const std::string& IndexName) {
  CheckInternalActive();
  // The index and its field found once for a run of lookups of one index.
  if (LookupField_ >= 0 && IndexName == LookupIndexName_ && CurrentIndex() == LookupIndex_ &&
      LookupIndex_ != nullptr && !RangeOn())
    return;
  // The names as given are the same from seek to seek: compared as bytes
  // first.
  if (IndexName != CurrentIndexName() && !plat::SameText(IndexName, CurrentIndexName()))
    InternalSetIndexName(IndexName);
  if (RangeOn()) SetRangeOn(false);
  if (LookupField_ < 0 || IndexName != LookupIndexName_) {
    const plat::TIndexDef* def = FindIndexDefByName(IndexName);
    PLAT_ASSERT(def != nullptr, "zelJoinDataProviderUnit: lookup index not found");
    LookupField_ = GetFieldNo(SplitFieldNames(def->Fields()).front());
    PLAT_ASSERT(LookupField_ >= 0, "zelJoinDataProviderUnit: lookup field not found");
    LookupIndexName_ = IndexName;
    LookupMarkersIndex_ = nullptr;
    LookupBytesField_ = -1;
    const plat::TFieldType type = GetInternalField(LookupField_)->DataType();
    LookupByBytes_ = type == plat::ftSmallint || type == plat::ftWord || type == plat::ftInteger ||
                     type == plat::ftAutoInc || type == plat::ftLargeint;
  }
}

bool TZelDatasetBridge::SeekLookupRun(bool Unique) {
  LookupRunSingle_ = false;
  // While the connection holds the table and nothing changed it since its
  // header was read (as under a statement's hold), the seek needs no lock
  // of its own, as a step from a kept position needs none.
  std::optional<TCursorLock> lock;
  if (!HeaderCurrent()) lock.emplace(*this, false);
  TIndexItem* index = LookupIndex_ = CurrentIndex();
  TBTree& tree = index->BTree();
  // The markers follow from the key field's null flag alone (the index's
  // other parts are no fields): worked out again only when it differs.
  const uint8_t flag =
      LookupRecBuf_[static_cast<size_t>(GetInternalField(LookupField_)->NullFlagOffset())];
  if (index != LookupMarkersIndex_ || flag != LookupMarkersFlag_) {
    LookupEndMarkers_ = KeyMarkers(LookupRecBuf_.data(), *index, fcForceEOF);
    LookupStartMarkers_ = KeyMarkers(LookupRecBuf_.data(), *index, fcForceBOF);
    LookupMarkersIndex_ = index;
    LookupMarkersFlag_ = flag;
    LookupCompared_ = LookupComparedFields(*index);
  }
  // The first entry of the run: the key before any record address, built
  // as the tree's search key.
  index->CreateKeyBuffer(LookupRecBuf_.data(), &LookupStartMarkers_);
  if (ReadAheadMode() == raReadAheadActive) ReadAheadMode_ = raReadAheadUninitialized;
  // Where the fields that make the run are known, the search compares just
  // those and lands on the run's first entry: an equal answer is the run,
  // found on the way down, and keys are compared with the search key as
  // decoded. Elsewhere the run's own copy of the search key bounds it, and
  // the keys are compared where their leaf lies, before any other page is
  // read.
  const bool compared = LookupCompared_ >= 0;
  const auto keepBound = [this, &tree] {
    const uint8_t* key = tree.SearchKey();
    LookupKey_.assign(key, key + ix::LoadU16(key + keLength));
  };
  const auto inRun = [&](const uint8_t* Key) {
    return compared ? tree.CompareToOptimizedKey(LookupCompared_, Key) == 0 : InLookupRun(Key);
  };
  if (!compared) keepBound();
  const TSearchModifier modifier{LookupCompared_, LookupCompared_ > 0, true};
  if (compared ? index->PartialIndexSearch(stEQ, modifier) != 0
               : index->PartialIndexSearch(stGE, modifier) != 0 || !inRun(tree.PeekLeafKey(false)))
    return false;
  // A unique index's run, or one whose next entry on the leaf lies past it,
  // is this record: no step will be taken from it, so no position (nor
  // bound) is kept for one.
  if (!Unique) {
    const uint8_t* next = tree.PeekLeafKey(true);
    LookupRunSingle_ = next != nullptr && !inRun(next);
  } else {
    LookupRunSingle_ = true;
  }
  if (compared && !LookupRunSingle_) keepBound();
  // A join never shows its tables' record numbers.
  LoadFromIndex(false, !LookupRunSingle_);
  LookupRun_ = true;
  return Positioned_ = true;
}

bool TZelDatasetBridge::NextLookupRecord() {
  if (!LookupRun_) return NextBridgeRecord();
  if (!Positioned_) return false;
  if (LookupRunSingle_) return Positioned_ = false;
  CheckInternalActive();
  // The step is the cursor's own (from the kept position where it can);
  // the run ends at the first key that differs.
  Positioned_ = false;
  // A step from the kept position ends at the run's last key before the
  // record past it is read.
  StepEnd_ = {LookupKey_.data(), &LookupEndMarkers_};
  const auto noEnd = plat::OnScopeExit([this] { StepEnd_ = {}; });
  if (!StepRecord(true)) return false;
  if (LookupByBytes_) {
    // A whole number's stored bytes are equal exactly when the values are:
    // the run goes on while the record holds the value sought.
    const TInternalFieldItem& f = *GetInternalField(LookupField_);
    const uint8_t* record = RecordBuffer();
    return Positioned_ = record[f.NullFlagOffset()] != 0 &&
                         std::memcmp(record + f.DataOffset(), LookupRecBuf_.data() + f.DataOffset(),
                                     static_cast<size_t>(f.FieldSize())) == 0;
  }
  LookupIndex_->CreateTempKeyBuffer(RecordBuffer());
  return Positioned_ = InLookupRun(LookupIndex_->GetTempKeyBuffer());
}

bool TZelDatasetBridge::IndexKeyHolds(const std::string& IndexName, const plat::Variant& Value) {
  TIndexItem* index = IndexManager().FindIndex(IndexName);
  return index != nullptr && TIndexDataInterface(index).FirstFieldHolds(Value);
}

bool TZelDatasetBridge::ReadIndexRange(const std::string& IndexName, const plat::Variant& Low,
                                       bool LowInclusive, const plat::Variant& High,
                                       bool HighInclusive, std::vector<uint8_t>& Rows,
                                       std::size_t MostBytes) {
  Positioned_ = false;
  LookupRun_ = false;
  Rows.clear();
  CheckInternalActive();
  TCursorLock lock(*this, false);
  TIndexItem* index = IndexManager().FindIndex(IndexName);
  PLAT_ASSERT(index != nullptr, "zelJoinDataProviderUnit: range index not found");
  // The cursor keeps its index objects while it stays open (OpenBridge
  // drops the run).
  if (RangeRun_ == nullptr || RangeRun_->Index() != index) {
    RangeRun_ = std::make_unique<TIndexDataInterface>(index);
    RangeRun_->SetExcludeRelopNulls(true);
  }
  TRecordAddrList& addrs = RangeAddrs_;
  addrs.clear();
  RangeRun_->GetBetweenRecordList(Low, LowInclusive, High, HighInclusive, addrs);
  // The cursor's own walk would not know where the run's search left the
  // tree.
  index->BTree().ForgetPosition();
  const auto recordSize = static_cast<std::size_t>(RecordSize());
  const auto stride = static_cast<std::size_t>(RecordBufferSize());
  if (addrs.size() > MostBytes / stride) return false;
  // In address order, as the filter gives a query the rows an index answers.
  SortRecordList(addrs);
  Rows.assign(addrs.size() * stride, 0);
  for (std::size_t k = 0; k < addrs.size(); ++k) {
    uint8_t* to = Rows.data() + k * stride;
    RecordMgr_->ReadRecord(addrs[k], to, false);
    ix::StoreU32(to + recordSize + rbRecAddr, addrs[k]);
  }
  return true;
}

const plat::TIndexDef* TZelDatasetBridge::RangeIndexFor(const TInternalFieldItem& Column) {
  const bool text = Column.DataType() == plat::ftString;
  if (!text && !ZelIsIntegralType(Column.DataType())) return nullptr;
  const plat::TIndexDef* index = FindIndexForFields(Column.FieldName(), true);
  if (index == nullptr || !text) return index;
  // A case-insensitive index orders the values as a case-sensitive
  // comparison does not.
  const TIndexItem* item = IndexManager().FindIndex(index->Name());
  if (item == nullptr || item->KeyFields().Count() == 0 ||
      item->KeyFields().Items(0)->CaseInsensitive())
    return nullptr;
  return index;
}

bool TZelDatasetBridge::HasBlobFields() const {
  for (int32_t i = 0; i < GetInternalFieldCount(); ++i)
    if (IsFieldBlob(i)) return true;
  return false;
}

plat::TIndexDef* TZelDatasetBridge::FindIndexForFields(const std::string& Fields,
                                                       bool AscendingOnly) {
  if (!CursorOpen()) return nullptr;
  plat::TIndexDef* def = IndexDefs().GetIndexForFields(Fields, false);
  if (def == nullptr || !plat::SameText(def->Fields(), Fields)) return nullptr;
  if (AscendingOnly && (def->Options().Contains(plat::ixDescending) || !def->DescFields().empty()))
    return nullptr;
  return def;
}

void TZelDatasetBridge::AssessJoin(const plat::TStringList& Fields, const plat::Variant& Low,
                                   const plat::Variant& High, TJoinStatistics& Stats) {
  (void)Low;
  (void)High;
  std::string names;
  for (int32_t i = 0; i < Fields.Count(); ++i) names += (i > 0 ? ";" : "") + Fields.Strings(i);
  Stats.SetIndexed(FindIndexForFields(names, false) != nullptr);
}

void TZelDatasetBridge::PrepareJoin(const plat::TStringList& Fields) {
  std::string names;
  for (int32_t i = 0; i < Fields.Count(); ++i) names += (i > 0 ? ";" : "") + Fields.Strings(i);
  if (plat::TIndexDef* def = FindIndexForFields(names, false)) InternalSetIndexName(def->Name());
  JoinBaseFilter_ = Filter();
}

namespace {

std::string Quoted(const std::string& Text) {
  std::string out = "'";
  for (char c : Text) {
    out += c;
    if (c == '\'') out += '\'';  // a quote inside the value stays part of it
  }
  return out + "'";
}

std::string ValueText(const TInternalFieldItem& Field, const TDataHolder& Holder) {
  const uint8_t* p = Holder.Data();
  PLAT_ASSERT(p != nullptr, "zelJoinDataProviderUnit: join value without data");
  switch (Field.DataType()) {
    case plat::ftString:
      return Quoted(std::string(reinterpret_cast<const char*>(p),
                                static_cast<size_t>(std::max(Holder.Length(), 0))));
    case plat::ftSmallint:
      return std::to_string(static_cast<int16_t>(ix::LoadU16(p)));
    case plat::ftWord:
      return std::to_string(ix::LoadU16(p));
    case plat::ftInteger:
    case plat::ftAutoInc:
      return std::to_string(static_cast<int32_t>(ix::LoadU32(p)));
    case plat::ftBoolean:
      return p[0] != 0 ? "True" : "False";
    case plat::ftFloat:
    case plat::ftCurrency:
      return plat::FloatToStr(ix::LoadDouble(p));
    case plat::ftDate:
    case plat::ftDateTime:
      return Quoted(plat::DateTimeToStr(ix::LoadDouble(p)));
    default:
      ZelDatabaseError(ZelErrInvalidFieldType, "GetStringFromData",
                       std::string(plat::FieldTypeNames[Field.DataType()]));
  }
}

}  // namespace

void TZelDatasetBridge::SetJoinValues(TZelExprOperator Operator, const plat::TStringList& Fields,
                                      const std::vector<TDataHolder*>& Values) {
  std::string text = JoinBaseFilter_;
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const int32_t index = GetFieldNo(Fields.Strings(i));
    PLAT_ASSERT(index >= 0, "zelJoinDataProviderUnit: Join field can not be found");
    PLAT_ASSERT(static_cast<size_t>(i) < Values.size(),
                "zelJoinDataProviderUnit: join value missing");
    if (!text.empty()) text += " AND ";
    text += "[" + Fields.Strings(i) + "]";
    const TDataHolder& v = *Values[static_cast<size_t>(i)];
    if (v.IsNull()) {
      text += " IS NULL";
      continue;
    }
    switch (Operator) {
      case zeoNE:
        text += " <> ";
        break;
      case zeoGT:
        text += " > ";
        break;
      case zeoLT:
        text += " < ";
        break;
      case zeoGE:
        text += " >= ";
        break;
      case zeoLE:
        text += " <= ";
        break;
      default:
        text += " = ";
        break;
    }
    text += ValueText(*GetInternalField(index), v);
  }
  SetFilterText(text);
  SetFiltered(!text.empty());
  // The framework is not open on the bridge: the cursor's filter manager
  // takes the text itself.
  if (CursorOpen()) {
    if (text.empty())
      InternalClearFilter();
    else
      InternalSetFilter();
    Positioned_ = false;
  }
}

// ---------------------------------------------------------------------------

TJoinFieldItem::TJoinFieldItem(plat::TCollection* Collection)
    : TInternalFieldItem(Collection), Evaluator_(std::make_unique<TExprEvaluator>()) {}

void TJoinFieldItem::Assign(const plat::TPersistent* Source) {
  TInternalFieldItem::Assign(Source);
  if (const auto* item = dynamic_cast<const TJoinFieldItem*>(Source)) {
    SourceFieldNo_ = item->SourceFieldNo_;
    DataProvider_ = item->DataProvider_;
  }
}

void TJoinFieldItem::PrepareJoinExprEvaluator(TZelExprNode* Node) {
  PLAT_ASSERT(DataProvider_ != nullptr,
              "zelJoinDataProviderUnit: Join Field data provider is not yet assigned");
  Evaluator_->Clear();
  if (Node == nullptr) return;
  Evaluator_->SetExcludeRelopNulls(true);
  Evaluator_->Prepare(DataProvider_, Node);
}

TJoinFields::TJoinFields()
    : TInternalFields(
          [](plat::TCollection* c) -> plat::TCollectionItem* { return new TJoinFieldItem(c); },
          nullptr) {}

void TJoinFields::Assign(const plat::TPersistent* Source) {
  const auto* other = dynamic_cast<const TJoinFields*>(Source);
  if (other == nullptr) {
    TInternalFields::Assign(Source);
    return;
  }
  Clear();
  for (int32_t i = 0; i < other->Count(); ++i) Add()->Assign(other->GetItems(i));
}

// ---------------------------------------------------------------------------

TZelBaseJoinDataProvider::TZelBaseJoinDataProvider(TZelDataProviderBaseDBInterface* DBInterface)
    : TZelExprDataProvider(DBInterface), JoinStatistics_(std::make_unique<TJoinStatistics>()) {}

TZelBaseJoinDataProvider::~TZelBaseJoinDataProvider() = default;

void TZelBaseJoinDataProvider::GetRawFieldData(int32_t, TDataHolder&) {}
void TZelBaseJoinDataProvider::SetSelectExpr(bool, const std::string&) {}
void TZelBaseJoinDataProvider::AssessJoin(const plat::TStringList&, const plat::Variant&,
                                          const plat::Variant&, TJoinStatistics&) {}
void TZelBaseJoinDataProvider::PrepareJoin(const plat::TStringList&) {}

void TZelBaseJoinDataProvider::SetJoinValues(TZelExprOperator, const plat::TStringList&,
                                             const std::vector<TDataHolder*>&) {
  throw plat::Exception("SetJoinValue not supported in TZelBaseJoinDataProvider");
}

TZelBaseJoinDataProvider* TZelBaseJoinDataProvider::FindJoinProvider(const std::string& Name) {
  if (plat::AnsiSameText(Name, ProviderName_)) return this;
  if (InnerProvider_ != nullptr)
    if (TZelBaseJoinDataProvider* p = InnerProvider_->FindJoinProvider(Name)) return p;
  if (OuterProvider_ != nullptr)
    if (TZelBaseJoinDataProvider* p = OuterProvider_->FindJoinProvider(Name)) return p;
  return nullptr;
}

void TZelBaseJoinDataProvider::SetJoinSelectExprRoot(const TZelExprNode* Node) {
  ++SelectionsTaken_;
  // A kept plan gives the same tree again with its parameters' new values.
  if (Node != nullptr && JoinSelectExpr_ != nullptr && JoinSelectExpr_->ReassignTree(Node)) return;
  JoinSelectExpr_.reset();
  if (Node == nullptr) return;
  JoinSelectExpr_ = std::make_unique<TZelExpr>();
  JoinSelectExpr_->CloneFromTree(Node);
}

void TZelBaseJoinDataProvider::SetForceToNullValues(bool Value) {
  ForceToNullValues_ = Value;
  // The fields of a joined row are read from its leaves, also by name
  // through FindProvider: a null-extended join nulls every leaf under it.
  if (InnerProvider_ != nullptr) InnerProvider_->SetForceToNullValues(Value);
  if (OuterProvider_ != nullptr) OuterProvider_->SetForceToNullValues(Value);
}

std::unique_ptr<TZelExpr> TZelBaseJoinDataProvider::ExtraSelection(const TZelExprNode* Node) const {
  if (Node == nullptr) return nullptr;
  auto expr = std::make_unique<TZelExpr>();
  TZelExprNode* clone = expr->CloneFromTree(Node);
  if (HasJoinSelectExpr()) {
    TZelExprNode* own = expr->CloneSubTree(JoinSelectExpr_->FirstNode());
    expr->SetAsFirstNode(
        expr->NewNode(enkLogicalOperator, zeoAND, plat::Variant(), clone, own, nullptr));
  }
  return expr;
}

std::string TZelBaseJoinDataProvider::SelectionText() const {
  if (!HasJoinSelectExpr()) return "";
  return ZelExprText(JoinSelectExpr_->FirstNode());
}

// ---------------------------------------------------------------------------

TZelNonJoinDataProvider::TZelNonJoinDataProvider(TZelDataProviderBaseDBInterface* DBInterface)
    : TZelBaseJoinDataProvider(DBInterface) {}

TZelNonJoinDataProvider::~TZelNonJoinDataProvider() = default;

TInternalFields* TZelNonJoinDataProvider::GetProviderFields() {
  return DataBridge_ != nullptr ? &DataBridge_->BridgeFields() : ProviderFields();
}

bool TZelNonJoinDataProvider::HasRow() const {
  return DataBridge_ != nullptr && DataBridge_->HasBridgeRecord();
}

plat::Variant TZelNonJoinDataProvider::GetDataAsVariant(int32_t FieldNo) {
  if (ForceToNullValues_ || !HasRow()) return plat::Variant::MakeNull();
  plat::Variant value;
  DataBridge_->GetFieldDataAsVariant(FieldNo, value);
  return value;
}

bool TZelNonJoinDataProvider::GetFieldInteger(int32_t FieldNo, int64_t& Value, bool& IsNull) {
  if (ForceToNullValues_ || !HasRow()) {
    Value = 0;
    IsNull = true;
    return true;
  }
  return DataBridge_->DataSetGetFieldIntegerFromRecBuf(
      DataBridge_->CurrentRecordBytes(), *DataBridge_->FieldOfNo(FieldNo), Value, IsNull);
}

TInternalFieldItem* TZelNonJoinDataProvider::FindField(const TParserToken*,
                                                       const std::string& Name) {
  TInternalFields* fields = GetProviderFields();
  return fields == nullptr ? nullptr : fields->FindField(Name);
}

void TZelNonJoinDataProvider::SetProviderName(const std::string& Name) {
  TZelBaseJoinDataProvider::SetProviderName(Name);
  if (DataBridge_ != nullptr) DataBridge_->SetTableName(Name);
}

void TZelNonJoinDataProvider::GetRawFieldData(int32_t FieldNo, TDataHolder& Holder) {
  if (ForceToNullValues_ || !HasRow()) {
    Holder.SetIsNull(true);
    return;
  }
  DataBridge_->GetRawFieldData(FieldNo, Holder);
}

bool TZelNonJoinDataProvider::NextProviderRecord() {
  if (WholeRead_) return NextWholeRecord();
  return DataBridge_->NextBridgeRecord();
}
bool TZelNonJoinDataProvider::FirstProviderRecord() {
  StopWholeRead();
  if (RangeRoad_ && FirstRangeRecord()) return NextWholeRecord();
  // A read to the end takes the records at once instead of a step of the
  // cursor (an index move and a record read under a lock) per row: the
  // same records in the same order.
  if (std::exchange(WholeAsked_, false) && ReadCursorRecords(*DataBridge_, WholeRows_)) {
    WholeRead_ = true;
    WholeNext_ = 0;
    return NextWholeRecord();
  }
  return DataBridge_->FirstBridgeRecord();
}
bool TZelNonJoinDataProvider::LastProviderRecord() {
  StopWholeRead();
  LeaveRangeRoad();
  return DataBridge_->LastBridgeRecord();
}

bool TZelNonJoinDataProvider::TSelectedRange::Same(const TSelectedRange& Other) const {
  // By type first: a comparison of values of two types may convert them.
  const auto same = [](const plat::Variant& A, const plat::Variant& B) {
    if (A.VarType() != B.VarType()) return false;
    return plat::VarIsStr(A) ? A.AsString() == B.AsString() : A == B;
  };
  return Index == Other.Index && LowInclusive == Other.LowInclusive &&
         HighInclusive == Other.HighInclusive && same(Low, Other.Low) && same(High, Other.High);
}

bool TZelNonJoinDataProvider::SelectedRange(TSelectedRange& Range) {
  TZelDatasetBridge& bridge = *DataBridge_;
  if (!HasJoinSelectExpr() || !bridge.IsBridgeOpen() || bridge.HasFilterEvent()) return false;
  TZelExprNode* field = nullptr;
  TZelRangeBound low, high;
  if (!ZelFieldRangeNodes(JoinSelectExpr_->FirstNode(), field, low, high) ||
      low.Value->Kind() != enkConst || high.Value->Kind() != enkConst)
    return false;
  const TInternalFieldItem* column = FindField(field->ParserToken(), field->Data().AsString());
  if (column == nullptr) return false;
  // The index is looked for once per column of a cursor opened once.
  const bool found = column == RangeColumn_ && bridge.Openings() == RangeOpenings_;
  if (!found) {
    const plat::TIndexDef* index = bridge.RangeIndexFor(*column);
    // The rows are copies of their records, which hold no blob's bytes.
    RangeColumnIndexed_ = index != nullptr && !bridge.HasBlobFields();
    RangeColumnIndex_ = RangeColumnIndexed_ ? index->Name() : "";
    RangeColumn_ = column;
    RangeOpenings_ = bridge.Openings();
  }
  if (!RangeColumnIndexed_) return false;
  Range.Index = RangeColumnIndex_;
  Range.Low = low.Value->Data();
  Range.High = high.Value->Data();
  Range.LowInclusive = low.Inclusive;
  Range.HighInclusive = high.Inclusive;
  // A bound the key cannot hold (Null, a text too long, a fraction) is
  // left to the filter, which compares it with each row. The bounds of the
  // range read last were checked then, against the same index.
  return (found && RangeRoad_ && Range.Same(Range_)) ||
         (bridge.IndexKeyHolds(Range.Index, Range.Low) &&
          bridge.IndexKeyHolds(Range.Index, Range.High));
}

bool TZelNonJoinDataProvider::ReadRange(TSelectedRange&& Range) {
  // As much as a read of a whole table at once takes (ReadCursorRecords):
  // a wider range is left to the filter, which lists it without reading it.
  constexpr std::size_t MostBytes = std::size_t{32} << 20;
  Range_ = std::move(Range);
  RangeRowsRead_ = false;
  if (!DataBridge_->ReadIndexRange(Range_.Index, Range_.Low, Range_.LowInclusive, Range_.High,
                                   Range_.HighInclusive, RangeRows_, MostBytes))
    return false;
  // Without filter or range on the cursor its stamp tells whether the
  // table still holds these rows (as a kept hash of it is trusted).
  RangeRowsRead_ = DataBridge_->CommittedStamp(RangeStamp_);
  RangeSelection_ = SelectionsTaken_;
  return true;
}

int32_t TZelNonJoinDataProvider::SelectRowsOnce() {
  if (!DataBridge_->IsBridgeOpen()) DataBridge_->OpenBridge();
  TSelectedRange range;
  if (!SelectedRange(range)) {
    SetSelectExpr(false, "");
    return DataBridge_->GetSelectedBridgeRecordCount();
  }
  if (!RangeRoad_) {
    // No filter: the cursor's rows are the range read here.
    ApplySelection(nullptr, false, "");
    RangeRoad_ = true;
  }
  StopWholeRead();
  if (!ReadRange(std::move(range))) {
    LeaveRangeRoad();
    return DataBridge_->GetSelectedBridgeRecordCount();
  }
  return static_cast<int32_t>(RangeRows_.size() /
                              static_cast<std::size_t>(DataBridge_->RecordBufferSize()));
}

bool TZelNonJoinDataProvider::FirstRangeRecord() {
  // Rows read for the selection the table still has (SelectRowsOnce, as a
  // kept join opens again) are its range as it stands: it is not worked
  // out of the selection again.
  const bool read = std::exchange(RangeRowsRead_, false);
  const bool sameSelection = read && RangeSelection_ == SelectionsTaken_ &&
                             DataBridge_->IsBridgeOpen() && !DataBridge_->HasFilterEvent();
  TSelectedRange range;
  if (!sameSelection && !SelectedRange(range)) {
    LeaveRangeRoad();
    return false;
  }
  WholeAsked_ = false;
  TZelTableStamp stamp;
  if ((!read || !(sameSelection || range.Same(Range_)) || !DataBridge_->CommittedStamp(stamp) ||
       !(stamp == RangeStamp_)) &&
      !ReadRange(sameSelection ? TSelectedRange(Range_) : std::move(range))) {
    LeaveRangeRoad();
    return false;
  }
  RangeRowsRead_ = false;
  WholeRows_.swap(RangeRows_);
  std::vector<uint8_t>().swap(RangeRows_);
  WholeRead_ = true;
  WholeNext_ = 0;
  return true;
}

void TZelNonJoinDataProvider::LeaveRangeRoad() {
  if (!RangeRoad_) return;
  ApplySelection(JoinSelectExpr_.get(), false, "");
}

void TZelNonJoinDataProvider::ReadsEveryRow() {
  WholeAsked_ = true;
}

void TZelNonJoinDataProvider::StopWholeRead() {
  WholeRead_ = false;
  std::vector<uint8_t>().swap(WholeRows_);
}

bool TZelNonJoinDataProvider::NextWholeRecord() {
  const auto stride = static_cast<std::size_t>(DataBridge_->RecordBufferSize());
  if ((WholeNext_ + 1) * stride > WholeRows_.size()) {
    StopWholeRead();
    DataBridge_->EndRestoredRecords();
    return false;
  }
  DataBridge_->RestoreRecordBytes(WholeRows_.data() + WholeNext_++ * stride);
  return true;
}

void TZelNonJoinDataProvider::OpenProvider() {
  PLAT_ASSERT(DataBridge_ != nullptr, "zelJoinDataProviderUnit: The data bridge is not assigned");
  StopWholeRead();
  WholeAsked_ = false;
  DataBridge_->OpenBridge();
  IsOpen_ = true;
}

void TZelNonJoinDataProvider::ApplySelection(TZelExpr* Expr, bool EnforceOrder,
                                             const std::string& IndexName) {
  StopWholeRead();
  RangeRoad_ = false;
  RangeRowsRead_ = false;
  std::vector<uint8_t>().swap(RangeRows_);
  TZelFilterExprDriver driver;
  driver.SetFilterExpr(Expr);
  driver.SetExcludeRelopNulls(true);
  // Expr is the whole selection (the provider's own with what the join
  // adds for the current outer row): it replaces the one before.
  driver.SetOverwriteExpr(true);
  driver.SetEnforceExprOrder(EnforceOrder);
  driver.SetOrderIndexName(IndexName);
  // Every read of the bridge starts at its first row (Positioned_).
  driver.SetLeaveUnpositioned(true);
  DataBridge_->SetJoinSelectExprRoot(driver);
}

void TZelNonJoinDataProvider::SetSelectExpr(bool EnforceOrder, const std::string& IndexName) {
  if (!DataBridge_->IsBridgeOpen()) DataBridge_->OpenBridge();
  ApplySelection(JoinSelectExpr_.get(), EnforceOrder, IndexName);
}

void TZelNonJoinDataProvider::SetJoinSelectExprRoot(const TZelExprNode* Node) {
  TZelBaseJoinDataProvider::SetJoinSelectExprRoot(Node);
  if (DataBridge_ != nullptr && DataBridge_->IsBridgeOpen())
    ApplySelection(JoinSelectExpr_.get(), false, "");
}

void TZelNonJoinDataProvider::SetExtraSelectExpRoot(const TZelExprNode* Node) {
  ExtraSelectExpr_ = ExtraSelection(Node);
  if (DataBridge_ != nullptr && DataBridge_->IsBridgeOpen())
    ApplySelection(ExtraSelectExpr_ != nullptr ? ExtraSelectExpr_.get() : JoinSelectExpr_.get(),
                   false, "");
}

void TZelNonJoinDataProvider::AssessJoin(const plat::TStringList& Fields, const plat::Variant& Low,
                                         const plat::Variant& High, TJoinStatistics& Stats) {
  DataBridge_->AssessJoin(Fields, Low, High, Stats);
}

void TZelNonJoinDataProvider::PrepareJoin(const plat::TStringList& Fields) {
  DataBridge_->PrepareJoin(Fields);
}

void TZelNonJoinDataProvider::SetJoinValues(TZelExprOperator Operator,
                                            const plat::TStringList& Fields,
                                            const std::vector<TDataHolder*>& Values) {
  DataBridge_->SetJoinValues(Operator, Fields, Values);
}

// A table with a correlation name answers only to that name: in
// "FROM s AS c, s" the bare s means the other instance, never c.
TZelBaseJoinDataProvider* TZelNonJoinDataProvider::FindJoinProvider(const std::string& Name) {
  if (plat::AnsiSameText(Name, CorrelationName_.empty() ? ProviderName_ : CorrelationName_))
    return this;
  return nullptr;
}

int32_t TZelNonJoinDataProvider::GetRecordCount() {
  const bool wasOpen = DataBridge_->IsBridgeOpen();
  if (!wasOpen) DataBridge_->OpenBridge();
  const int32_t count = DataBridge_->GetTotalBridgeRecordCount();
  if (!wasOpen) DataBridge_->CloseBridge();
  return count;
}

std::string TZelNonJoinDataProvider::CurrentRecordIDAsString() {
  if (DataBridge_ == nullptr || ForceToNullValues_ || !HasRow()) return "";
  return std::to_string(DataBridge_->GetRecAddr());
}

void TZelNonJoinDataProvider::DescribeProvider(int32_t Indent, plat::TStrings& Lines) const {
  std::string line(static_cast<size_t>(Indent) * 2, ' ');
  line += "table " + ProviderName_;
  if (!CorrelationName_.empty()) line += " " + CorrelationName_;
  if (HasJoinSelectExpr()) line += " where " + SelectionText();
  Lines.Add(line);
}

// ---------------------------------------------------------------------------

TZelStdJoinDataProvider::TZelStdJoinDataProvider(TZelDataProviderBaseDBInterface* DBInterface)
    : TZelBaseJoinDataProvider(DBInterface),
      JoinFields_(std::make_unique<TJoinFields>()),
      OuterFieldMap_(std::make_unique<plat::TStringList>()),
      InnerFieldMap_(std::make_unique<plat::TStringList>()),
      JoinExpr_(std::make_unique<TZelExpr>()),
      JoinAnalyser_(std::make_unique<TJoinAnalyser>()),
      JoinEvaluator_(std::make_unique<TJoinEvaluator>()) {
  JoinEvaluator_->SetJoinAnalyser(JoinAnalyser_.get());
  JoinAnalyser_->SetJoinType(jtInnerJoin);
}

TZelStdJoinDataProvider::~TZelStdJoinDataProvider() {
  // The evaluator's node evaluators refer to the analyser's nodes.
  JoinEvaluator_.reset();
}

plat::Variant TZelStdJoinDataProvider::GetDataAsVariant(int32_t FieldNo) {
  if (ForceToNullValues_) return plat::Variant::MakeNull();
  PLAT_ASSERT(FieldNo >= 0 && FieldNo < JoinFields_->Count(),
              "zelJoinDataProviderUnit: join field number out of range");
  TJoinFieldItem* item = JoinFields_->GetItems(FieldNo);
  return item->DataProvider()->GetDataAsVariant(item->SourceFieldNo());
}

TInternalFieldItem* TZelStdJoinDataProvider::FindField(const TParserToken* Token,
                                                       const std::string& Name) {
  if (TJoinFieldItem* item = JoinFields_->FindField(Name)) return item;
  if (Token != nullptr && Token->Token() == zstTableName)
    return JoinFields_->FindField(Name + "." + Token->Text());
  return nullptr;
}

void TZelStdJoinDataProvider::GetRawFieldData(int32_t FieldNo, TDataHolder& Holder) {
  if (ForceToNullValues_) {
    Holder.SetIsNull(true);
    return;
  }
  TJoinFieldItem* item = JoinFields_->GetItems(FieldNo);
  item->DataProvider()->GetRawFieldData(item->SourceFieldNo(), Holder);
}

bool TZelStdJoinDataProvider::PassesSelection() {
  if (SelectionEvaluator_ == nullptr) return true;
  SelectionEvaluator_->Reset();
  return SelectionEvaluator_->Evaluate();
}

bool TZelStdJoinDataProvider::FirstProviderRecord() {
  bool found = JoinEvaluator_->FirstRecord();
  while (found && !PassesSelection()) found = JoinEvaluator_->NextRecord();
  return found;
}

void TZelStdJoinDataProvider::ReadsEveryRow() {
  // Each run of the join walks its outer side once, from its first row.
  if (TZelBaseJoinDataProvider* outer = JoinEvaluator_->Outer(); outer != nullptr)
    outer->ReadsEveryRow();
}

bool TZelStdJoinDataProvider::NextProviderRecord() {
  bool found = JoinEvaluator_->NextRecord();
  while (found && !PassesSelection()) found = JoinEvaluator_->NextRecord();
  return found;
}

void TZelStdJoinDataProvider::CheckProviders() const {
  PLAT_ASSERT(InnerProvider_ != nullptr && OuterProvider_ != nullptr,
              "zelJoinDataProviderUnit: Right provider has not been set");
}

void TZelStdJoinDataProvider::OpenProvider() {
  PLAT_ASSERT(JoinType_ != jtNone, "zelJoinDataProviderUnit: Join type has not been set");
  CheckProviders();
  InnerProvider_->OpenProvider();
  OuterProvider_->OpenProvider();
  // Opened again for another run of a kept plan: its sides, and so their
  // fields, and its condition are the ones it had.
  const bool again = IsOpen_;
  if (!again) {
    PrepareInternalFields();
    JoinAnalyser_->SetJoinExpr(JoinExpr_.get());
  }
  JoinAnalyser_->SetInnerProvider(InnerProvider_);
  JoinAnalyser_->SetOuterProvider(OuterProvider_);
  JoinAnalyser_->SetProvider(this);
  JoinAnalyser_->SetJoinType(JoinType_);
  if (again)
    JoinEvaluator_->ReopenJoin();
  else
    JoinEvaluator_->AnalyseAndOpenJoin();
  IsOpen_ = true;
  PrepareSelection();
}

void TZelStdJoinDataProvider::SetSelectExpr(bool EnforceOrder, const std::string& IndexName) {
  InnerProvider_->SetSelectExpr(EnforceOrder, IndexName);
  OuterProvider_->SetSelectExpr(EnforceOrder, IndexName);
}

void TZelStdJoinDataProvider::PrepareSelection() {
  SelectionEvaluator_.reset();
  if (!IsOpen_) return;
  TZelExprNode* root = ExtraSelectExpr_ != nullptr ? ExtraSelectExpr_->FirstNode()
                       : HasJoinSelectExpr()       ? JoinSelectExpr_->FirstNode()
                                                   : nullptr;
  if (root == nullptr) return;
  SelectionEvaluator_ = std::make_unique<TExprEvaluator>();
  SelectionEvaluator_->SetExcludeRelopNulls(true);
  SelectionEvaluator_->Prepare(this, root);
}

void TZelStdJoinDataProvider::SetJoinSelectExprRoot(const TZelExprNode* Node) {
  TZelBaseJoinDataProvider::SetJoinSelectExprRoot(Node);
  ExtraSelectExpr_.reset();
  PrepareSelection();
}

void TZelStdJoinDataProvider::SetExtraSelectExpRoot(const TZelExprNode* Node) {
  // A joined source filters its own rows by what it is given (the condition
  // of the join above it), together with its own selection.
  ExtraSelectExpr_ = ExtraSelection(Node);
  PrepareSelection();
}

std::string TZelStdJoinDataProvider::CurrentRecordIDAsString() {
  if (ForceToNullValues_) return "";
  return "[" + OuterProvider_->CurrentRecordIDAsString() + "," +
         InnerProvider_->CurrentRecordIDAsString() + "]";
}

void TZelStdJoinDataProvider::SetJoinExpr(const TZelExpr* Expr) {
  SetJoinExprRoot(Expr != nullptr ? Expr->FirstNode() : nullptr);
}

void TZelStdJoinDataProvider::SetJoinExprRoot(const TZelExprNode* Node) {
  JoinExpr_ = std::make_unique<TZelExpr>();
  if (Node != nullptr) JoinExpr_->CloneFromTree(Node);
}

void TZelStdJoinDataProvider::PrepareInternalFields() {
  CheckProviders();
  auto fields = std::make_unique<TJoinFields>();
  TInternalFields* outer = OuterProvider_->GetProviderFields();
  const int32_t outerCount = outer != nullptr ? outer->Count() : 0;
  for (int32_t i = 0; i < outerCount; ++i) {
    TInternalFieldItem* source = outer->GetIndex(i);
    TJoinFieldItem* item = fields->Add();
    item->Assign(source);
    item->SetSourceFieldNo(source->FieldNo());
    item->SetFieldNo(i);
    item->SetDataProvider(OuterProvider_);
  }
  TInternalFields* inner = InnerProvider_->GetProviderFields();
  for (int32_t j = 0; inner != nullptr && j < inner->Count(); ++j) {
    TInternalFieldItem* source = inner->GetIndex(j);
    std::string name = source->FieldName();
    while (fields->FindField(name) != nullptr) name += "." + InnerProvider_->ProviderName();
    TJoinFieldItem* item = fields->Add();
    item->Assign(source);
    item->SetFieldName(name);
    item->SetSourceFieldNo(source->FieldNo());
    item->SetFieldNo(outerCount + j);
    item->SetDataProvider(InnerProvider_);
  }
  JoinFields_ = std::move(fields);
}

std::string ZelFieldNodeTableName(const TZelExprNode& Node) {
  if (!Node.TokenArgs().empty() && Node.TokenArgs()[0] != nullptr)
    return Node.TokenArgs()[0]->Text();
  if (Node.Tables().Count() > 0) {
    const TTableNameItem* item = Node.Tables().Items(0);
    return item->CorrelationName().empty() ? item->TableName() : item->CorrelationName();
  }
  return "";
}

TZelBaseJoinDataProvider* ZelFindFieldProvider(TZelBaseJoinDataProvider& Side,
                                               const TZelExprNode& Node,
                                               TInternalFieldItem*& Field) {
  const std::string name = Node.Data().AsString();
  const std::string table = ZelFieldNodeTableName(Node);
  TZelBaseJoinDataProvider* provider = table.empty() ? nullptr : Side.FindJoinProvider(table);
  if (provider == nullptr && table.empty()) provider = &Side;
  Field = provider != nullptr ? provider->FindField(Node.ParserToken(), name) : nullptr;
  return Field != nullptr ? provider : nullptr;
}

bool ZelIsPlainFieldNode(const TZelExprNode* Node) {
  return Node->Kind() == enkField && Node->Operator() != zeoOUTERFIELD &&
         !Node->CaseInsensitiveMatch() && !Node->PartialMatch();
}

namespace {

// A value that each run works out once: constants joined by operators.
bool IsRunConstant(const TZelExprNode* Node) {
  if (Node == nullptr) return false;
  if (Node->Kind() == enkConst) return true;
  return Node->Kind() == enkArithOperator && Node->Args().empty() && IsRunConstant(Node->Left()) &&
         IsRunConstant(Node->Right());
}

}  // namespace

bool ZelFieldRangeNodes(const TZelExprNode* Where, TZelExprNode*& Field, TZelRangeBound& Low,
                        TZelRangeBound& High) {
  const auto comparison = [](const TZelExprNode* Node) {
    return Node != nullptr && Node->Kind() == enkRelOperator && Node->Args().empty() &&
           !Node->CaseInsensitiveMatch() && !Node->PartialMatch() && Node->Left() != nullptr &&
           ZelIsPlainFieldNode(Node->Left()) && IsRunConstant(Node->Right());
  };
  if (comparison(Where) && Where->Operator() == zeoEQ) {
    Field = Where->Left();
    Low = High = {Where->Right(), true};
    return true;
  }
  if (Where == nullptr || Where->Kind() != enkLogicalOperator || Where->Operator() != zeoAND ||
      !Where->Args().empty() || !comparison(Where->Left()) || !comparison(Where->Right()))
    return false;
  const TZelExprNode* a = Where->Left();
  const TZelExprNode* b = Where->Right();
  if (!plat::AnsiSameText(a->Left()->Data().AsString(), b->Left()->Data().AsString()) ||
      a->Left()->ParserToken() == nullptr || b->Left()->ParserToken() == nullptr ||
      !plat::AnsiSameText(a->Left()->ParserToken()->Text(), b->Left()->ParserToken()->Text()))
    return false;
  const auto isLow = [](const TZelExprNode* N) {
    return N->Operator() == zeoGE || N->Operator() == zeoGT;
  };
  const auto isHigh = [](const TZelExprNode* N) {
    return N->Operator() == zeoLE || N->Operator() == zeoLT;
  };
  if (!isLow(a)) std::swap(a, b);
  if (!isLow(a) || !isHigh(b)) return false;
  Field = a->Left();
  Low = {a->Right(), a->Operator() == zeoGE};
  High = {b->Right(), b->Operator() == zeoLE};
  return true;
}

void TZelStdJoinDataProvider::ParseJoinExpr(const TZelExprNode* Root, bool Unswapped) {
  if (Root == nullptr || InnerProvider_ == nullptr) return;
  TZelBaseJoinDataProvider& inner = Unswapped ? *InnerProvider_ : *OuterProvider_;
  TZelBaseJoinDataProvider& outer = Unswapped ? *OuterProvider_ : *InnerProvider_;
  TZelExpr clone;
  TZelExprNode* root = clone.CloneFromTree(Root);
  for (TZelExprNode* node = clone.FirstNode(); node != nullptr; node = node->Next()) {
    // References to an enclosing statement are its business, not the join's.
    if (node->Kind() != enkField || node->Operator() == zeoOUTERFIELD) continue;
    TInternalFieldItem* field = nullptr;
    if (TZelBaseJoinDataProvider* p = ZelFindFieldProvider(outer, *node, field)) {
      const plat::Variant value = p->GetDataAsVariant(field->FieldNo());
      node->SetKind(enkConst);
      node->SetData(value);
      node->TokenArgs().clear();
      OuterFieldMap_->AddObject(field->FieldName(), nullptr);
    } else if (ZelFindFieldProvider(inner, *node, field) != nullptr) {
      InnerFieldMap_->AddObject(field->FieldName(), nullptr);
    } else {
      PLAT_ASSERT(false, "zelJoinDataProviderUnit: join field not found");
    }
  }
  OuterFieldMap_->Clear();
  InnerFieldMap_->Clear();
  inner.SetExtraSelectExpRoot(root);
}

void TZelStdJoinDataProvider::DescribeProvider(int32_t Indent, plat::TStrings& Lines) const {
  std::string line(static_cast<size_t>(Indent) * 2, ' ');
  line += std::string(ZelJoinTypeName(JoinType_)) + " join " + ProviderName_;
  if (JoinExpr_->FirstNode() != nullptr) line += " on " + ZelExprText(JoinExpr_->FirstNode());
  if (HasJoinSelectExpr()) line += " where " + SelectionText();
  if (IsOpen_) {
    switch (JoinEvaluator_->JoinModeType()) {
      case jmtHashJoin:
        line += " [hash";
        break;
      case jmtIndexLookup:
        line += " [index lookup";
        break;
      default:
        line += " [nested loop";
        break;
    }
    if (JoinEvaluator_->InnerRangeOn()) line += ", inner range";
    if (JoinEvaluator_->Swapped()) line += ", swapped";
    line += "]";
  }
  Lines.Add(line);
  if (OuterProvider_ != nullptr) OuterProvider_->DescribeProvider(Indent + 1, Lines);
  if (InnerProvider_ != nullptr) InnerProvider_->DescribeProvider(Indent + 1, Lines);
}

// ---------------------------------------------------------------------------

TZelJoinDataProviderMgr::TZelJoinDataProviderMgr()
    : Evaluator_(std::make_unique<TExprEvaluator>()),
      DBInterface_(std::make_unique<TZelDataProviderDBInterface>(nullptr)) {
  SetDBStringCompare(AnsiCompare);
}

TZelJoinDataProviderMgr::~TZelJoinDataProviderMgr() {
  Clear();
}

void TZelJoinDataProviderMgr::SetDatabase(TZelDataBase* Database) {
  Database_ = Database;
  DBInterface_ = std::make_unique<TZelDataProviderDBInterface>(Database);
}

void TZelJoinDataProviderMgr::SetDBStringCompare(TZelDBStringCompare Routine) {
  DBStringCompare_ = Routine;
  Evaluator_->SetDBStringCompare(std::move(Routine));
}

TZelNonJoinDataProvider* TZelJoinDataProviderMgr::GetNonJoinProvider(
    const std::string& TableName, const std::string& CorrelationName, bool Memory) {
  PLAT_ASSERT(Database_ != nullptr, "zelJoinDataProviderUnit: Database is not assigned");
  PLAT_ASSERT(DBInterface_ != nullptr,
              "zelJoinDataProviderUnit: Provider DB Interface is not assigned");
  auto provider = std::make_unique<TZelNonJoinDataProvider>(DBInterface_.get());
  auto bridge = std::make_unique<TZelDatasetBridge>();
  provider->SetDataBridge(bridge.get());
  bridge->SetDataBase(Database_);
  bridge->SetMemory(Memory);
  provider->SetDBStringCompare(DBStringCompare_);
  provider->SetProviderName(TableName);
  provider->SetCorrelationName(CorrelationName);
  provider->SetJoinType(jtInnerJoin);
  TZelNonJoinDataProvider* result = provider.get();
  NonJoinProviders_.push_back(std::move(provider));
  Bridges_.push_back(std::move(bridge));
  return result;
}

TZelStdJoinDataProvider* TZelJoinDataProviderMgr::GetStdJoinProvider() {
  PLAT_ASSERT(Database_ != nullptr, "zelJoinDataProviderUnit: Database is not assigned");
  PLAT_ASSERT(DBInterface_ != nullptr,
              "zelJoinDataProviderUnit: Provider DB Interface is not assigned");
  auto provider = std::make_unique<TZelStdJoinDataProvider>(DBInterface_.get());
  provider->SetDBStringCompare(DBStringCompare_);
  provider->SetForcedMode(ForcedMode_);
  TZelStdJoinDataProvider* result = provider.get();
  StdJoinProviders_.push_back(std::move(provider));
  return result;
}

void TZelJoinDataProviderMgr::LockTablesForRun() {
  TDiskMgr* disk =
      Database_ != nullptr && !Database_->IsMemoryDatabase() ? Database_->DiskMgr() : nullptr;
  if (disk == nullptr || Bridges_.size() < 2) return;
  RunTables_.clear();
  for (const auto& bridge : Bridges_) {
    if (!bridge->CursorOpen() || bridge->DataBase() != Database_ || bridge->TableDef().Memory())
      continue;
    const TTableHeader* header = bridge->TableDef().TableHeader();
    RunTables_.push_back({static_cast<uint32_t>(bridge->TableDef().TableID()),
                          header != nullptr ? header->BaseAddress() : 0,
                          header != nullptr ? header->ReadSize() : 0});
  }
  if (RunTables_.size() > 1) disk->TakeReadLocks(RunTables_);
}

bool TZelJoinDataProviderMgr::OpenProviders() {
  if (RootProvider_ == nullptr) return false;
  LockTablesForRun();
  RootProvider_->OpenProvider();
  if (dynamic_cast<TZelNonJoinDataProvider*>(RootProvider_) != nullptr)
    RootProvider_->SetSelectExpr(false, "");
  Evaluator_->Clear();
  return true;
}

bool TZelJoinDataProviderMgr::TablesOpen() const {
  return std::all_of(Bridges_.begin(), Bridges_.end(),
                     [](const auto& Bridge) { return Bridge->IsBridgeOpen(); });
}

void TZelJoinDataProviderMgr::PrepareJoinExprEvaluator(const TZelExprNode* Node) {
  if (Node != nullptr) {
    RemainingExpr_ = std::make_unique<TZelExpr>();
    RemainingExpr_->CloneFromTree(Node);
  }
  Evaluator_->Clear();
  if (RootProvider_ != nullptr && RootProvider_->IsOpen()) {
    Evaluator_->SetExcludeRelopNulls(true);
    Evaluator_->SetDBStringCompare(DBStringCompare_);
    if (RemainingExpr_ != nullptr && RemainingExpr_->FirstNode() != nullptr)
      Evaluator_->Prepare(RootProvider_, RemainingExpr_->FirstNode());
  }
}

bool TZelJoinDataProviderMgr::PassesRemaining() {
  if (!HasRemainingExpr()) return true;
  if (!Evaluator_->IsPrepared()) PrepareJoinExprEvaluator(nullptr);
  Evaluator_->Reset();
  return Evaluator_->Evaluate();
}

bool TZelJoinDataProviderMgr::FirstProviderRecord() {
  if (RootProvider_ == nullptr) return false;
  bool found = RootProvider_->FirstProviderRecord();
  while (found && !PassesRemaining()) found = RootProvider_->NextProviderRecord();
  return found;
}

bool TZelJoinDataProviderMgr::NextProviderRecord() {
  PLAT_ASSERT(RootProvider_ != nullptr, "zelJoinDataProviderUnit: Root provider is not assigned");
  bool found = RootProvider_->NextProviderRecord();
  while (found && !PassesRemaining()) found = RootProvider_->NextProviderRecord();
  return found;
}

void TZelJoinDataProviderMgr::Clear() {
  Evaluator_->Clear();
  RemainingExpr_.reset();
  RootProvider_ = nullptr;
  StdJoinProviders_.clear();
  NonJoinProviders_.clear();
  Bridges_.clear();
}

void TZelJoinDataProviderMgr::DescribePlan(plat::TStrings& Lines) const {
  if (RootProvider_ != nullptr) RootProvider_->DescribeProvider(0, Lines);
  if (RemainingExpr_ != nullptr && RemainingExpr_->FirstNode() != nullptr)
    Lines.Add("after the join: " + ZelExprText(RemainingExpr_->FirstNode()));
}

}  // namespace zel
