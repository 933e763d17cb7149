#include "engine/sql/zelQueryDataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "engine/dataset/zelDatabaseBulkFill.h"
#include "engine/sql/zelJoinDataProviderUnit.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelCommonText.h"
#include "engine/storage/zelDataRecords.h"
#include "engine/storage/zelDataTableDef.h"
#include "engine/storage/zelDataTableHdr.h"
#include "engine/storage/zelIndexKeys.h"
#include "engine/storage/zelIndexMgr.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

constexpr const char* DatasetContext = "TZelQueryDataset";

// Booleans and currency read back in a form of their own; values of these
// types come back as the bytes they were stored as.
bool IsStringType(plat::TFieldType Type) {
  return Type == plat::ftString || Type == plat::ftFixedChar || Type == plat::ftWideString ||
         Type == plat::ftMemo || Type == plat::ftFmtMemo;
}

// Every aggregate node of a tree, not looking inside an aggregate.
void CollectAggregateNodes(TZelExprNode* Node, std::vector<TZelExprNode*>& Nodes, int32_t Depth) {
  if (Node == nullptr || Depth > 256) return;
  if (Node->ParserToken()->Token() == zstAggFunc) {
    Nodes.push_back(Node);
    return;
  }
  CollectAggregateNodes(Node->Left(), Nodes, Depth + 1);
  CollectAggregateNodes(Node->Right(), Nodes, Depth + 1);
  for (TZelExprNode* arg : Node->Args()) CollectAggregateNodes(arg, Nodes, Depth + 1);
}

// Rows of one width kept by their bytes, each with a number: an equal row is
// found by a hash of its bytes and one compare, with nothing allocated per
// row looked up. Bytes stand for values only where equal values are equal
// bytes (integers, each after a Null mark, zeros for Null).
class TByteRowMap {
 public:
  explicit TByteRowMap(size_t Width) : Width_(Width) {}

  size_t Width() const { return Width_; }
  // The number kept with Row's bytes; nullptr when they are not kept.
  uint32_t* Find(const uint8_t* Row) {
    if (Slots_.empty()) return nullptr;
    const size_t mask = Slots_.size() - 1;
    for (size_t i = Hash(Row) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = Slots_[i];
      if (slot == 0) return nullptr;
      if (std::memcmp(Rows_.data() + (slot - 1) * Width_, Row, Width_) == 0)
        return &Values_[slot - 1];
    }
  }
  // Keeps Row's bytes, which Find does not know yet, with Value.
  void Add(const uint8_t* Row, uint32_t Value) {
    if ((Values_.size() + 1) * 2 > Slots_.size()) Grow();
    Rows_.insert(Rows_.end(), Row, Row + Width_);
    Values_.push_back(Value);
    Place(static_cast<uint32_t>(Values_.size()));
  }

 private:
  uint64_t Hash(const uint8_t* Row) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    const auto mix = [&h](uint64_t Word) {
      h = (h ^ Word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    };
    if (Width_ < 8) {
      uint64_t word = 0;
      for (size_t at = 0; at < Width_; ++at) word = word << 8 | Row[at];
      mix(word);
      return h;
    }
    // Whole words, the last one ending at the row's end (it may overlap).
    uint64_t word = 0;
    for (size_t at = 0; at + 8 < Width_; at += 8) {
      std::memcpy(&word, Row + at, 8);
      mix(word);
    }
    std::memcpy(&word, Row + Width_ - 8, 8);
    mix(word);
    return h;
  }
  // Links row number Row - 1 into the first free slot of its probe.
  void Place(uint32_t Row) {
    const size_t mask = Slots_.size() - 1;
    size_t i = Hash(Rows_.data() + (Row - 1) * Width_) & mask;
    while (Slots_[i] != 0) i = (i + 1) & mask;
    Slots_[i] = Row;
  }
  void Grow() {
    Slots_.assign(std::max<size_t>(64, Slots_.size() * 2), 0);
    for (uint32_t row = 1; row <= Values_.size(); ++row) Place(row);
  }

  size_t Width_;
  std::vector<uint8_t> Rows_;  // end to end, Width_ bytes each
  std::vector<uint32_t> Values_;
  // A power of two of them, at most half in use: row number + 1, 0 free.
  std::vector<uint32_t> Slots_;
};

// Reads the rows of the result table for the HAVING condition.
class TResultRowProvider : public TZelExprDataProvider {
 public:
  explicit TResultRowProvider(TZelQueryDataset& Dataset) : Dataset_(Dataset) {
    const int32_t count = Dataset.GetInternalFieldCount();
    for (int32_t i = 0; i < count; ++i) {
      TInternalFieldItem* item = ProviderFields()->Add();
      const TInternalFieldItem* source = Dataset.GetInternalField(i);
      item->SetFieldName(source->FieldName());
      item->SetDataType(source->DataType());
      item->SetFieldSize(source->FieldSize());
      item->SetFieldNo(i + 1);
    }
    SetDBStringCompare(Dataset.GetDBStringCompare());
  }
  plat::Variant GetDataAsVariant(int32_t FieldNo) override {
    if (Dataset_.IsFieldBlob(FieldNo - 1)) return plat::Variant();
    return Dataset_.DataSetGetFieldDataAsVariant(FieldNo - 1);
  }

 private:
  TZelQueryDataset& Dataset_;
};

}  // namespace

// ---------------------------------------------------------------- whole scans

bool ReadCursorRecords(TZelDataSet& Table, std::vector<uint8_t>& Rows, bool AnyOrder) {
  constexpr std::size_t MostBytes = std::size_t{32} << 20;
  Rows.clear();
  if (!Table.CursorOpen() || Table.HasFilterEvent()) return false;
  for (int32_t i = 0; i < Table.GetInternalFieldCount(); ++i)
    if (Table.IsFieldBlob(i)) return false;
  const auto recordSize = static_cast<std::size_t>(Table.RecordSize());
  const auto stride = static_cast<std::size_t>(Table.RecordBufferSize());
  // Each row is appended to room reserved ahead, in one resize and one copy
  // (an insert of the record and a resize for the trailer cost more than
  // clearing the bytes that are then written over).
  const auto add = [&](std::vector<uint8_t>& To, uint32_t RecAddr, const uint8_t* Record) {
    const std::size_t at = To.size();
    To.resize(at + stride);
    std::memcpy(To.data() + at, Record, recordSize);
    ix::StoreU32(To.data() + at + recordSize + rbRecAddr, RecAddr);
  };
  if (Table.TZelDataSet::FilterActive()) {
    // The filter lists its records in the cursor's order (and keeps to a
    // range): they are read from its list, one by one but under one lock.
    // The count as listed, without a lock of its own: a list gone stale is
    // listed anew under the read's lock, and the count only chooses how the
    // rows are read.
    const int32_t listed = Table.FilterMgr().GetFilterRecordCount();
    if (static_cast<std::size_t>(std::max(0, listed)) * stride > MostBytes) return false;
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(std::max(0, listed)) * stride);
    Table.ReadFilterRecords([&](uint32_t RecAddr, int32_t RecNo, const uint8_t* Record) {
      add(rows, RecAddr, Record);
      ix::StoreU32(rows.data() + rows.size() - stride + recordSize + rbRecNo,
                   static_cast<uint32_t>(RecNo));
    });
    Rows.swap(rows);
    return true;
  }
  if (Table.RangeOn()) return false;
  TIndexItem* index = Table.CurrentIndex();
  if (index == nullptr) return false;
  const TKeyFormat& format = index->BTree().Format();
  const TKeyFormat::TField& first = format.Field(0);
  const auto expected = static_cast<std::size_t>(std::max(0, index->GetRecordCount()));
  if (expected * stride > MostBytes) return false;
  std::vector<uint8_t> rows;
  rows.reserve(expected * stride);
  bool tooMany = false;
  Table.ScanRecords([&](uint32_t RecAddr, const uint8_t* Record) {
    if (tooMany || rows.size() + stride > MostBytes) {
      tooMany = true;
      return;
    }
    add(rows, RecAddr, Record);
  });
  if (tooMany) return false;
  const std::size_t count = rows.size() / stride;
  // Each row's first key field as a number (see KeyFieldLead): where these
  // rise from row to row the rows are in the index's order. Up to 2^21
  // rows read in any order (what OrderFreeAggregates relies on) need none.
  std::vector<uint64_t> leads;
  std::size_t i = 1;
  if (AnyOrder && count <= (std::size_t{1} << 21)) {
    i = count;
  } else {
    leads.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      const uint8_t* record = rows.data() + k * stride;
      const bool isNull = first.NullFlagOffset >= 0 && record[first.NullFlagOffset] != 1;
      leads.push_back(KeyFieldLead(first, isNull ? nullptr : record + first.RecBufOffset));
    }
  }
  while (i < count && leads[i - 1] < leads[i]) ++i;
  if (i < count) {
    // Equal first fields, or records out of the index's order (a block
    // used again): whole keys decide.
    const auto keySize = static_cast<std::size_t>(format.MaximumKeySize());
    if (count * keySize > MostBytes) return false;
    std::vector<uint8_t> keys(count * keySize);
    for (std::size_t k = 0; k < count; ++k)
      format.BuildFromRecord(keys.data() + k * keySize, rows.data() + k * stride);
    const auto before = [&](std::size_t A, std::size_t B) {
      if (leads[A] != leads[B]) return leads[A] < leads[B];
      return format.CompareKeys(0, nullptr, nullptr, keys.data() + A * keySize,
                                keys.data() + B * keySize) < 0;
    };
    while (i < count && before(i - 1, i)) ++i;
    if (i < count) {
      std::vector<std::size_t> order(count);
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::sort(order.begin(), order.end(), before);
      for (std::size_t k = 1; k < count; ++k)
        if (!before(order[k - 1], order[k])) return false;
      std::vector<uint8_t> sorted(rows.size());
      for (std::size_t k = 0; k < count; ++k)
        std::memcpy(sorted.data() + k * stride, rows.data() + order[k] * stride, stride);
      rows.swap(sorted);
    }
  }
  // The number of each row in the index, as a step would give it.
  for (std::size_t k = 0; k < count; ++k)
    ix::StoreU32(rows.data() + k * stride + recordSize + rbRecNo, static_cast<uint32_t>(k + 1));
  Rows.swap(rows);
  return true;
}

// ---------------------------------------------------------------- result columns

TResultSetField::TResultSetField() = default;
TResultSetField::~TResultSetField() = default;

plat::Variant TResultSetField::GetValue() {
  if (IsComputed()) {
    Evaluator->Reset();
    return Evaluator->EvaluateValueExpr();
  }
  if (DataProvider == nullptr || SourceFieldNo < 0) return Value;
  // A blob comes as its bytes, through the row source's stream.
  if (IsBlobFieldType(DataType))
    if (auto* rows = dynamic_cast<TZelBaseJoinDataProvider*>(DataProvider)) {
      TDataHolder holder;
      rows->GetRawFieldData(SourceFieldNo, holder);
      if (holder.IsNull()) return plat::Null();
      if (!holder.UsesStream())
        return plat::Variant(std::string(reinterpret_cast<const char*>(holder.Data()),
                                         static_cast<std::size_t>(holder.Length())));
      holder.GetStream().SetPosition(0);
      return plat::Variant(plat::ReadStreamToEnd(holder.GetStream()));
    }
  return DataProvider->GetDataAsVariant(SourceFieldNo);
}

TResultSetField* TResultSetFields::Add() {
  Items_.push_back(std::make_unique<TResultSetField>());
  return Items_.back().get();
}

TResultSetField* TResultSetFields::FindResultSetField(const std::string& Name) const {
  for (const auto& field : Items_) {
    if (plat::AnsiSameText(field->FieldName, Name)) return field.get();
    const TSelectFieldItem* item = field->SelectItem;
    if (item == nullptr) continue;
    if (plat::AnsiSameText(item->FieldName, Name) ||
        (!item->SourceFieldName.empty() && plat::AnsiSameText(item->SourceFieldName, Name)) ||
        plat::AnsiSameText(plat::Trim(item->RawColumnName), plat::Trim(Name)))
      return field.get();
  }
  return nullptr;
}

bool TResultSetFields::ContainsAggregates() const {
  return std::any_of(Items_.begin(), Items_.end(), [](const auto& f) { return f->IsAggregate(); });
}

int32_t CompareColumnValues(const plat::Variant& A, const plat::Variant& B,
                            plat::TFieldType DataType, const TZelDBStringCompare& Compare) {
  if ((IsStringType(DataType) || (plat::VarIsStr(A) && plat::VarIsStr(B))) && Compare) {
    const std::string a = A.AsString(), b = B.AsString();
    return Compare(a.data(), b.data(), static_cast<int32_t>(a.size()),
                   static_cast<int32_t>(b.size()), false, false);
  }
  switch (plat::VarCompareValue(A, B)) {
    case plat::vrLessThan:
      return -1;
    case plat::vrGreaterThan:
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- accumulators

namespace {

// The aggregates' work per row: each one's accumulator slot and how its
// argument is read, found once for the rows.
struct TAggregateStep {
  int32_t Slot = 0;
  TExprEvaluator* Argument = nullptr;  // none for COUNT(*)
  // An argument that is only a column of whole numbers is read as a number,
  // without a Variant, where its source gives it so.
  TZelExprDataProvider* WholeSource = nullptr;
  int32_t WholeFieldNo = 0;
  // That column's field in the records a source visits (VisitStoredRows).
  const TInternalFieldItem* StoredField = nullptr;

  void Take(TFuncResultItem& Item) const {
    if (Argument == nullptr) {
      Item.SetNewValue(plat::Variant());
      return;
    }
    if (WholeSource != nullptr) {
      int64_t value = 0;
      bool isNull = false;
      if (WholeSource->GetFieldInteger(WholeFieldNo, value, isNull)) {
        // A Null is no value to any aggregate of a column.
        if (!isNull) Item.SetNewWholeNumber(value, [this] { return Evaluate(); });
        return;
      }
    }
    Item.SetNewValue(Evaluate());
  }
  // Take of a visited record, the column read from it in place; MakeCurrent
  // makes it the source's row where a Variant must be evaluated.
  template <typename TMakeCurrent>
  void TakeStored(TFuncResultItem& Item, const TZelDataSet& Table, const uint8_t* Record,
                  TMakeCurrent&& MakeCurrent) const {
    if (Argument == nullptr) {
      Item.SetNewValue(plat::Variant());
      return;
    }
    int64_t value = 0;
    bool isNull = false;
    Table.DataSetGetFieldIntegerFromRecBuf(Record, *StoredField, value, isNull);
    if (!isNull)
      Item.SetNewWholeNumber(value, [&] {
        MakeCurrent();
        return Evaluate();
      });
  }

 private:
  plat::Variant Evaluate() const {
    Argument->Reset();
    return Argument->EvaluateValueExpr();
  }
};

// An argument that is a whole-number column as it stands at this run (a
// query may have made a field a constant since Prepare) is read as the
// stored number; any other goes through its evaluator.
TAggregateStep MakeAggregateStep(int32_t Slot, TExprEvaluator* Argument) {
  TAggregateStep step;
  step.Slot = Slot;
  step.Argument = Argument;
  TExprEvaluatorNode* root = Argument != nullptr ? Argument->Root() : nullptr;
  if (root == nullptr || root->ExprNode()->Kind() != enkField || root->FieldRef() == nullptr)
    return step;
  const plat::TFieldType type = root->FieldRef()->DataType();
  if (type != plat::ftSmallint && type != plat::ftWord && type != plat::ftInteger &&
      type != plat::ftAutoInc)
    return step;
  step.WholeSource = root->DataProvider();
  step.WholeFieldNo = root->FieldRef()->FieldNo();
  return step;
}

}  // namespace

TFuncResultItem::TFuncResultItem(TZelSQLAggFunc AggFunc, bool Distinct, bool CountStar,
                                 plat::TFieldType DataType, const TZelDBStringCompare* Compare)
    : AggFunc_(AggFunc),
      Distinct_(Distinct && !CountStar),
      CountStar_(CountStar),
      DataType_(DataType),
      Compare_(Compare) {
  if (Distinct_)
    Seen_ = std::make_unique<
        std::set<plat::Variant, std::function<bool(const plat::Variant&, const plat::Variant&)>>>(
        [this](const plat::Variant& A, const plat::Variant& B) { return Less(A, B); });
}

bool TFuncResultItem::Less(const plat::Variant& A, const plat::Variant& B) const {
  static const TZelDBStringCompare none;
  return CompareColumnValues(A, B, DataType_, Compare_ != nullptr ? *Compare_ : none) < 0;
}

double TFuncResultItem::ToFloat(const plat::Variant& Value) const {
  try {
    return Value.AsFloat();
  } catch (const std::exception& e) {
    ZelDatabaseError(ZelErrSQL, DatasetContext,
                     std::string("Aggregate column data conversion error : ") + e.what());
  }
}

void TFuncResultItem::SetNewValue(const plat::Variant& Value) {
  if (CountStar_) {
    ++ValueCount_;
    return;
  }
  if (Value.IsNull() || Value.IsEmpty()) return;
  if (Distinct_) {
    // Checked now, so that a bad value fails where it comes in.
    if (AggFunc_ == zafSum || AggFunc_ == zafAvg) ToFloat(Value);
    Seen_->insert(Value);
    ValueCount_ = static_cast<int32_t>(Seen_->size());
    return;
  }
  switch (AggFunc_) {
    case zafSum:
    case zafAvg:
      Sum_ += ToFloat(Value);
      break;
    case zafMin:
      if (ValueCount_ == 0 || Less(Value, Extreme_)) {
        Extreme_ = Value;
        WholeExtreme_ = false;
      }
      break;
    case zafMax:
      if (ValueCount_ == 0 || Less(Extreme_, Value)) {
        Extreme_ = Value;
        WholeExtreme_ = false;
      }
      break;
    default:
      break;
  }
  ++ValueCount_;
}

plat::Variant TFuncResultItem::GetResult() const {
  if (AggFunc_ == zafCount) return plat::Variant(ValueCount_);
  if (ValueCount_ == 0) return plat::Null();
  if (Distinct_) {
    switch (AggFunc_) {
      case zafMin:
        return *Seen_->begin();
      case zafMax:
        return *Seen_->rbegin();
      default: {
        double sum = 0;
        for (const plat::Variant& v : *Seen_) sum += ToFloat(v);
        return plat::Variant(AggFunc_ == zafAvg ? sum / static_cast<double>(Seen_->size()) : sum);
      }
    }
  }
  switch (AggFunc_) {
    case zafSum:
      return plat::Variant(Sum_);
    case zafAvg:
      return plat::Variant(Sum_ / static_cast<double>(ValueCount_));
    default:
      return Extreme_;
  }
}

TFuncResultItem* TFuncResultHolder::Add(std::unique_ptr<TFuncResultItem> Item) {
  Items_.push_back(std::move(Item));
  return Items_.back().get();
}

TFuncResultHolder* TFuncResultList::GetHolder(uint32_t GroupAddr) const {
  const auto it = Holders_.find(GroupAddr);
  return it == Holders_.end() ? nullptr : it->second.get();
}

TFuncResultHolder* TFuncResultList::AddHolder(uint32_t GroupAddr) {
  auto& slot = Holders_[GroupAddr];
  if (slot == nullptr) {
    slot = std::make_unique<TFuncResultHolder>(GroupAddr);
    Order_.push_back(GroupAddr);
  }
  return slot.get();
}

void TFuncResultList::AddNewResultItem(uint32_t GroupAddr, int32_t Slot, TZelSQLAggFunc AggFunc,
                                       bool Distinct, bool CountStar, plat::TFieldType DataType,
                                       const TZelDBStringCompare* Compare) {
  TFuncResultHolder* holder = AddHolder(GroupAddr);
  PLAT_ASSERT(holder->Count() == Slot, "Aggregate accumulators are added out of order");
  holder->Add(std::make_unique<TFuncResultItem>(AggFunc, Distinct, CountStar, DataType, Compare));
}

TFuncResultItem* TFuncResultList::FindFuncResultItem(uint32_t GroupAddr, int32_t Slot) const {
  TFuncResultHolder* holder = GetHolder(GroupAddr);
  if (holder == nullptr || Slot < 0 || Slot >= holder->Count()) return nullptr;
  return holder->Items(Slot);
}

plat::Variant TFuncResultList::GetFuncResult(uint32_t GroupAddr, int32_t Slot) const {
  TFuncResultItem* item = FindFuncResultItem(GroupAddr, Slot);
  PLAT_ASSERT(item != nullptr, "Aggregate accumulator not found");
  return item->GetResult();
}

void TFuncResultList::Clear() {
  Holders_.clear();
  Order_.clear();
}

// ---------------------------------------------------------------- the dataset

// The buffers of a fill's put-off keys, handed on from one fill to the
// next: a kept statement's result, filled at every open, then allocates
// nothing for its keys.
struct TZelQueryDataset::TDeferredKeyRoom {
  struct TKeys {
    TIndexItem* Index = nullptr;
    // The keys end to end in the first Used bytes; Offsets holds where each
    // written row's starts.
    std::vector<uint8_t> Bytes;
    size_t Used = 0;
    std::vector<size_t> Offsets;
    bool HadKeys = false;
  };
  std::vector<TKeys> Keys;
  // A sort's numbers and keys, and the keys in order.
  std::vector<std::pair<uint64_t, const uint8_t*>> Order;
  std::vector<const uint8_t*> Sorted;
  // Buffers grown past this many bytes are not kept: a large result's would
  // hold its size for the life of the query.
  static constexpr size_t MostKept = size_t{64} * 1024;
};

TZelQueryDataset::TZelQueryDataset(plat::TComponent* AOwner)
    : TZelBaseTable(AOwner), FuncResults_(std::make_unique<TFuncResultList>()) {
  DBStringCompare_ = [this](const char* A, const char* B, int32_t LA, int32_t LB, bool Partial,
                            bool CaseInsensitive) {
    return SortOrder() == soASCII ? DBASCIICompareStrings(A, B, LA, LB, CaseInsensitive, Partial)
                                  : DBANSICompareStrings(A, B, LA, LB, CaseInsensitive, Partial);
  };
}

TZelQueryDataset::~TZelQueryDataset() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor reports nothing; the table is closed as far as it can be.
  }
}

void TZelQueryDataset::InternalOpen() {
  RawFor_ = nullptr;
  TZelBaseTable::InternalOpen();
  // The live columns are for the engine only.
  for (const char* name : {ResultRecAddrFieldName, ResultRecModFlagFieldName})
    if (plat::TField* field = FindField(name)) field->SetVisible(false);
}

void TZelQueryDataset::PrepareEmptyResultSet(bool Created) {
  PLAT_ASSERT(FieldDefs().Count() > 0,
              "Field defs are not prepared in TZelQueryDataset.CreateResultSet");
  if (!Active()) SetMemory(true);
  if (TableName().empty()) SetTableName("testqry");
  if (Created) {
    if (!Active()) Open();
    // A fill ends on its first row; left unfilled (definitions only), the
    // emptied buffers show the empty table as First would.
    EmptyTableUnpositioned();
  } else {
    CreateResultSetTable();
  }
}

void TZelQueryDataset::CreateResultSetTable() {
  RawFor_ = nullptr;
  if (Active()) Close();
  CreateTable();
  OwnResultTable_ = Memory() ? TableName() : std::string();
}

void TZelQueryDataset::OpenForFill() {
  // PrepareEmptyResultSet left the table empty: one still open (a kept plan's,
  // or opened to be emptied) is filled as it is, without a close and an open
  // of its cursor, trees and fields.
  if (!Active()) Open();
  RowsAffected_ = 0;
}

void TZelQueryDataset::SetIndexIfDefined(const char* Name) {
  if (IndexManager().FindIndex(Name) != nullptr) InternalSetIndexName(Name);
}

uint32_t TZelQueryDataset::CurrentRecAddr() const {
  return ix::LoadU32(RecBuf_.data() + RecordSize_ + rbRecAddr);
}

plat::Variant TZelQueryDataset::FieldValueFromRecBuf(const uint8_t* Rec, int32_t FieldNo) {
  if (!IsFieldBlob(FieldNo)) return DataSetGetFieldDataFromRecBufAsVariant(Rec, FieldNo);
  plat::TMemoryStream stream;
  bool isNull = true;
  DataSetGetFieldStreamFromRecBuf(RecordBuffer(), FieldNo, stream, isNull);
  stream.SetPosition(0);
  return isNull ? plat::Null() : plat::Variant(plat::ReadStreamToEnd(stream));
}

bool TZelQueryDataset::UndoesFailedStatement() const {
  return Memory() && TableName() != OwnResultTable_;
}

// ---------------------------------------------------------------- keys put off

// The keys of the rows one fill adds to the result, built as each row is
// written and loaded into every index when the fill ends: a sort and a build
// from the leaves up instead of a search and an insert per row and index.
// Keys of rows already there (the first part of a union) are taken out of
// the trees and loaded again with the new ones. DISTINCT is kept by the
// bytes of each row's distinct key, which stand for the key comparison where
// equal values are equal bytes: integer columns only.
class TZelQueryDataset::TDeferredKeys {
 public:
  TDeferredKeys(TZelQueryDataset& Dataset, TIndexItem* Distinct, TDeferredKeyRoom& Kept)
      : Dataset_(Dataset), Header_(*Dataset.TableDef_->TableHeader()), Kept_(Kept) {
    Keys_.swap(Kept.Keys);
    Order_.swap(Kept.Order);
    Sorted_.swap(Kept.Sorted);
    OwnerFlag_ = Dataset.TableDef_->RecordInterface()->OwnerFlag();
    LogicalNo_ = Header_.GetLogicalRecordNo();
    if (Distinct != nullptr) {
      DistinctFormat_ = &Distinct->BTree().Format();
      size_t width = 0;
      for (int32_t i = 0; i + 1 < DistinctFormat_->FieldCount(); ++i)
        width += 1 + static_cast<size_t>(DistinctFormat_->Field(i).CoreSize);
      Seen_.emplace(width);
      Signature_.resize(width);
    }
    // A table without records (a result emptied for this fill) has no keys
    // to gather.
    const bool rows = Dataset.TableDef_->RecordInterface()->GetNextMemoryBlockAddress(0) != 0;
    TIndexManager& indexes = *Dataset.IndexMgr_;
    Keys_.resize(static_cast<size_t>(indexes.Count()));
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      TIndexItem* index = indexes.Items(i);
      TKeys& keys = Keys_[static_cast<size_t>(i)];
      keys.Index = index;
      keys.Used = 0;
      keys.Offsets.clear();
      keys.HadKeys = false;
      if (index == Distinct) Distinct_ = i;
      TBTree& tree = index->BTree();
      if (!rows || !tree.SetCursorToEnd(true)) continue;
      keys.HadKeys = true;
      do {
        const uint8_t* key = tree.GetCurrentKeyBuf();
        const size_t at = keys.Used;
        const size_t length = ix::LoadU16(key);
        std::memcpy(Room(keys, length), key, length);
        keys.Used += length;
        keys.Offsets.push_back(at);
        if (index == Distinct) {
          const uint8_t* signature = KeySignature(keys.Bytes.data() + at);
          if (Seen_->Find(signature) == nullptr) Seen_->Add(signature, 0);
        }
      } while (tree.NextRecord());
    }
  }
  TDeferredKeys(const TDeferredKeys&) = delete;
  TDeferredKeys& operator=(const TDeferredKeys&) = delete;
  ~TDeferredKeys() {
    // A fill that failed half way still leaves every written row its keys.
    if (!Loaded_) {
      try {
        Load();
      } catch (...) {
        // The failure of the fill is the one reported.
      }
    }
    size_t bytes = Order_.capacity() * sizeof(Order_[0]) + Sorted_.capacity() * sizeof(Sorted_[0]);
    for (const TKeys& keys : Keys_)
      bytes += keys.Bytes.capacity() + keys.Offsets.capacity() * sizeof(keys.Offsets[0]);
    if (bytes > TDeferredKeyRoom::MostKept) return;
    Kept_.Keys.swap(Keys_);
    Kept_.Order.swap(Order_);
    Kept_.Sorted.swap(Sorted_);
  }

  // Whether Index's key can stand in for a search for duplicates: integer
  // columns followed by the record number.
  static bool DistinctByBytes(TIndexItem& Index) {
    const TKeyFormat& format = Index.BTree().Format();
    const int32_t count = format.FieldCount();
    if (count < 2 || Index.KeyFields().Count() != count ||
        Index.KeyFields().Items(count - 1)->FieldName() != LogicalRecNoIndexName)
      return false;
    for (int32_t i = 0; i + 1 < count; ++i)
      if (!IsIntegerKey(format.Field(i))) return false;
    return true;
  }

  // Writes the record buffer as a new record, as AddRecord does but for the
  // keys; false (nothing written) for a row whose distinct columns are
  // those of a row already there.
  bool AddRow() {
    uint8_t* rec = Dataset_.RecBuf_.data();
    const int32_t logicalNo = LogicalNo_ + 1;
    // A duplicate is known from the record: no key is built for it.
    const uint8_t* signature = nullptr;
    if (Distinct_ >= 0) {
      signature = RecordSignature(rec);
      if (Seen_->Find(signature) != nullptr) return false;
    }
    TRecordMgr::StampNewRecord(rec, OwnerFlag_, logicalNo);
    // Each key is built past the used bytes and taken once the record is
    // written: a failed write leaves no key behind.
    for (TKeys& keys : Keys_) {
      const TKeyFormat& format = keys.Index->BTree().Format();
      format.BuildFromRecord(Room(keys, static_cast<size_t>(format.MaximumKeySize())), rec);
    }
    const uint32_t addr = Dataset_.RecordMgr_->AddRecord(rec);
    for (TKeys& keys : Keys_) {
      const size_t at = keys.Used;
      uint8_t* key = keys.Bytes.data() + at;
      ix::StoreU32(key + keAddress, addr);
      keys.Used += ix::LoadU16(key);
      keys.Offsets.push_back(at);
    }
    if (Distinct_ >= 0) Seen_->Add(signature, 0);
    LogicalNo_ = logicalNo;
    return true;
  }

  // Every index gets its keys, old and new, in key order.
  void Load() {
    Loaded_ = true;
    Header_.SetLogicalRecordNo(LogicalNo_);
    Header_.SetDirty(true);
    std::vector<std::pair<uint64_t, const uint8_t*>>& order = Order_;
    std::vector<const uint8_t*>& sorted = Sorted_;
    for (TKeys& keys : Keys_) {
      const TKeyFormat& format = keys.Index->BTree().Format();
      order.clear();
      order.reserve(keys.Offsets.size());
      for (size_t at : keys.Offsets)
        order.emplace_back(Lead(format, 0, keys.Bytes.data() + at), keys.Bytes.data() + at);
      // Keys gathered in their order already (the record number's own index,
      // a result filled in its order) are left as they are: the sort is
      // stable, so it would change nothing.
      if (!std::is_sorted(order.begin(), order.end(),
                          [](const auto& A, const auto& B) { return A.first < B.first; }))
        SortByNumber(order);
      // Each run of equal numbers is put in order apart: by the second
      // field's number where the first field's is its order (an integer),
      // whole keys deciding the rest.
      const bool second = format.FieldCount() > 1 && IsIntegerKey(format.Field(0));
      for (size_t at = 0; at < order.size();) {
        size_t end = at + 1;
        while (end < order.size() && order[end].first == order[at].first) ++end;
        if (end - at > 1) {
          for (size_t k = at; k < end; ++k)
            order[k].first = second ? Lead(format, 1, order[k].second) : 0;
          std::sort(order.begin() + static_cast<std::ptrdiff_t>(at),
                    order.begin() + static_cast<std::ptrdiff_t>(end),
                    [&format](const auto& A, const auto& B) {
                      if (A.first != B.first) return A.first < B.first;
                      return format.CompareKeys(0, nullptr, nullptr, A.second, B.second) < 0;
                    });
        }
        at = end;
      }
      sorted.clear();
      sorted.reserve(order.size());
      for (const auto& entry : order) sorted.push_back(entry.second);
      if (keys.HadKeys) keys.Index->EmptyIndex();
      keys.Index->LoadSortedKeys(sorted);
    }
  }

 private:
  using TKeys = TDeferredKeyRoom::TKeys;

  // A number that orders keys as their field Field does, where that is an
  // integer (Null first, or last when descending), so that the sort
  // compares whole keys only for equal numbers; 0 for every key otherwise.
  static uint64_t Lead(const TKeyFormat& Format, int32_t Field, const uint8_t* Key) {
    const uint8_t* value = nullptr;
    int32_t size = 0;
    return KeyFieldLead(Format.Field(Field),
                        Format.LocateValue(Key, Field, value, size) ? value : nullptr);
  }
  // A field whose values are integers: equal values are equal bytes, and
  // KeyFieldLead gives their order.
  static bool IsIntegerKey(const TKeyFormat::TField& Field) {
    return Field.Kind == kvSmallint || Field.Kind == kvWord || Field.Kind == kvInteger;
  }

  // Size bytes of room past Keys' used bytes: grown by doubling, as a
  // resize per key would clear the bytes it adds every time.
  static uint8_t* Room(TKeys& Keys, size_t Size) {
    if (Keys.Used + Size > Keys.Bytes.size())
      Keys.Bytes.resize(std::max(Keys.Used + Size, Keys.Bytes.size() * 2));
    return Keys.Bytes.data() + Keys.Used;
  }
  // The distinct columns of a row, from its key or its record, in
  // Signature_: for each a null mark and its bytes, zeros for Null
  // (integers: equal bytes are equal values). ValueOf gives field I's
  // bytes, nullptr for Null.
  template <typename TValueOf>
  const uint8_t* Signature(TValueOf ValueOf) {
    uint8_t* to = Signature_.data();
    for (int32_t i = 0; i + 1 < DistinctFormat_->FieldCount(); ++i) {
      const TKeyFormat::TField& field = DistinctFormat_->Field(i);
      const uint8_t* value = ValueOf(field, i);
      const auto size = static_cast<size_t>(field.CoreSize);
      *to++ = value != nullptr ? 1 : 0;
      if (value == nullptr)
        std::memset(to, 0, size);
      else if (size == 4)  // the common Integer, copied without a call
        std::memcpy(to, value, 4);
      else
        std::memcpy(to, value, size);
      to += size;
    }
    return Signature_.data();
  }
  const uint8_t* KeySignature(const uint8_t* Key) {
    return Signature([&](const TKeyFormat::TField&, int32_t I) -> const uint8_t* {
      const uint8_t* value = nullptr;
      int32_t size = 0;
      return DistinctFormat_->LocateValue(Key, I, value, size) ? value : nullptr;
    });
  }
  // As the key built from the record would have it (BuildFromRecord).
  const uint8_t* RecordSignature(const uint8_t* Record) {
    return Signature([&](const TKeyFormat::TField& F, int32_t) -> const uint8_t* {
      return F.NullFlagOffset >= 0 && Record[F.NullFlagOffset] != 1 ? nullptr
                                                                    : Record + F.RecBufOffset;
    });
  }

  TZelQueryDataset& Dataset_;
  TTableHeader& Header_;
  TDeferredKeyRoom& Kept_;
  uint32_t OwnerFlag_ = 0;
  int32_t LogicalNo_ = 0;
  std::vector<TKeys> Keys_;
  std::vector<std::pair<uint64_t, const uint8_t*>> Order_;
  std::vector<const uint8_t*> Sorted_;
  int32_t Distinct_ = -1;
  const TKeyFormat* DistinctFormat_ = nullptr;
  // The distinct columns of every row, and the row being added's.
  std::optional<TByteRowMap> Seen_;
  std::vector<uint8_t> Signature_;
  bool Loaded_ = false;
};

std::optional<TZelQueryDataset::TDeferredKeys> TZelQueryDataset::DeferKeys(bool Distinct) {
  // Only this dataset's memory result, which nobody else reads while it is
  // filled, and only where no row could be refused for its keys.
  if (!Memory() || OwnResultTable_.empty() || TableName() != OwnResultTable_ || !WriteLocked() ||
      FilterActive() || HasFilterEvent() || RecordMgr_->InternalFields().AutoIncFieldNo() >= 0)
    return std::nullopt;
  for (int32_t i = 0; i < GetInternalFieldCount(); ++i)
    if (IsFieldBlob(i)) return std::nullopt;
  TIndexItem* distinct = nullptr;
  if (Distinct) {
    distinct = CurrentIndex();
    if (distinct == nullptr || distinct->IndexName() != ResultDistinctIndexName ||
        !TDeferredKeys::DistinctByBytes(*distinct))
      return std::nullopt;
  }
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    const TIndexItem* index = IndexMgr_->Items(i);
    if (index->Unique() || index->Primary()) return std::nullopt;
  }
  CheckPrivilegePresent(TableDef().PrivilegeFlags(), opInsertDataBit);
  if (KeyRoom_ == nullptr) KeyRoom_ = std::make_unique<TDeferredKeyRoom>();
  return std::optional<TDeferredKeys>(std::in_place, *this, distinct, *KeyRoom_);
}

bool TZelQueryDataset::KeyExists() {
  TCursorLock lock(*this, false);
  TIndexItem* index = CurrentIndex();
  index->CreateKeyBuffer(RecBuf_.data());
  // Only the result's columns are compared: a key of a non-unique index
  // ends in the record number.
  int32_t columns = 0;
  for (int32_t i = 0; i < index->KeyFields().Count(); ++i)
    if (index->KeyFields().Items(i)->FieldName() != LogicalRecNoIndexName) ++columns;
  TSearchModifier modifier;
  modifier.IncludedKeyFieldCount = columns;
  modifier.LimitedSearch = true;
  return index->PartialIndexSearch(stEQ, modifier) == 0;
}

void TZelQueryDataset::SetResultSetFieldFromVariant(int32_t FieldNo, const plat::Variant& Value) {
  if (!IsFieldBlob(FieldNo)) {
    // A value the field cannot hold (3000000000 in an INTEGER, 'abc' in a
    // number) is the engine's error, not the variant's.
    try {
      DataSetSetFieldDataAsVariant(FieldNo, Value);
    } catch (const plat::EVariantError& error) {
      ValueNotStoredError(FieldNo, Value, error.Message());
    } catch (const plat::EConvertError& error) {
      ValueNotStoredError(FieldNo, Value, error.Message());
    }
    return;
  }
  plat::TMemoryStream stream;
  const bool isNull = Value.IsNull() || Value.IsEmpty();
  if (!isNull) {
    const std::string text = Value.AsString();
    stream.Write(text.data(), static_cast<int32_t>(text.size()));
    stream.SetPosition(0);
  }
  DataSetSetFieldStream(FieldNo, isNull, stream);
}

bool TZelQueryDataset::SetResultSetFieldFromNumber(int32_t FieldNo, TExprEvaluator& Evaluator) {
  TZelNumber number;
  if (!TakesNumber(FieldNo) || !Evaluator.EvaluateNumber(number)) return false;
  SetResultSetFieldNumber(FieldNo, number);
  return true;
}

bool TZelQueryDataset::TakesNumber(int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= GetInternalFieldCount()) return false;
  const plat::TFieldType type = GetInternalField(FieldNo)->DataType();
  return type == plat::ftFloat || type == plat::ftInteger || type == plat::ftAutoInc;
}

void TZelQueryDataset::SetResultSetFieldNumber(int32_t FieldNo, const TZelNumber& Number) {
  uint8_t bytes[8] = {};
  if (Number.Kind == TZelNumber::nkUnknown) {
    DataSetSetFieldDataToRecBuf(FieldNo, 0, true, nullptr, RecordBuffer());
  } else if (GetInternalField(FieldNo)->DataType() == plat::ftFloat) {
    ix::StoreDouble(
        bytes, Number.Kind == TZelNumber::nkFloat ? Number.Real : static_cast<double>(Number.Int));
    DataSetSetFieldDataToRecBuf(FieldNo, 0, false, bytes, RecordBuffer());
  } else if (const std::optional<int32_t> whole = Number.Whole32()) {
    ix::StoreU32(bytes, static_cast<uint32_t>(*whole));
    DataSetSetFieldDataToRecBuf(FieldNo, 0, false, bytes, RecordBuffer());
  } else {
    // A value past 32 bits or with a fraction, in an INTEGER column, is
    // checked and rounded the Variant way.
    SetResultSetFieldFromVariant(FieldNo, Number.AsVariant());
  }
}

void TZelQueryDataset::ValueNotStoredError(int32_t FieldNo, const plat::Variant& Value,
                                           const std::string& Why) const {
  // A number is out of the field's range: the maximum or the minimum check
  // failed. Anything else does not convert to the field's type. Nothing here
  // converts the value again: this runs as its conversion failed.
  int32_t code = ZelErrInvalidFieldType;
  switch (Value.VarType()) {
    case plat::varSmallint:
    case plat::varInteger:
    case plat::varSingle:
    case plat::varDouble:
    case plat::varCurrency:
    case plat::varShortInt:
    case plat::varByte:
    case plat::varWord:
    case plat::varLongWord:
    case plat::varInt64:
      code = Value.AsFloat() > 0 ? ZelErrAboveMaximum : ZelErrBelowMinimum;
      break;
    default:
      break;
  }
  ZelDatabaseError(code, "TZelQueryDataset.SetResultSetFieldFromVariant",
                   Why + " : " + GetInternalField(FieldNo)->FieldName(), this);
}

void TZelQueryDataset::FillColumns(TResultSetFields& Fields, bool SkipAggregates) {
  const int32_t raw = static_cast<int32_t>(RawSources_.size());
  // The row the last column was copied from, byte for byte: the columns of
  // one table follow each other, and its bridge is asked for it once. Any
  // other column may move a cursor, and the row is asked for again after it.
  TRowOfTable last;
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    TResultSetField* field = Fields.GetItems(i);
    if (field->IsAggregate()) {
      if (!SkipAggregates) SetResultSetFieldFromVariant(i, plat::Null());
      continue;
    }
    if (i < raw && RawSources_[static_cast<size_t>(i)].Rows != nullptr) {
      const TRawColumn& column = RawSources_[static_cast<size_t>(i)];
      if (column.Fixed.Size > 0 && column.Table != nullptr && column.Table == last.Table) {
        column.Fixed.Copy(last.Row, RecBuf_.data());
        continue;
      }
      if (CopyRawColumn(column, field->SourceFieldNo, i, last)) continue;
    }
    last = TRowOfTable();
    if (field->IsComputed() && SetResultSetFieldFromNumber(i, *field->Evaluator)) continue;
    SetResultSetFieldFromVariant(i, field->GetValue());
  }
}

void TZelQueryDataset::PrepareRawColumns(TResultSetFields& Fields) {
  // A kept statement's next run fills the same columns from the same open
  // tables.
  if (RawFor_ == &Fields && RawRowSource_ == RowSource_ &&
      RawSources_.size() == static_cast<size_t>(Fields.Count()))
    return;
  RawFor_ = nullptr;
  RawSources_.assign(static_cast<size_t>(Fields.Count()), TRawColumn());
  if (RawHolder_ == nullptr) RawHolder_ = std::make_unique<TDataHolder>();
  // Columns of one table follow each other: its provider is cast once.
  const void* castFrom = nullptr;
  TZelBaseJoinDataProvider* castRows = nullptr;
  TZelNonJoinDataProvider* castTable = nullptr;
  bool complete = true;
  for (int32_t i = 0; i < Fields.Count() && i < GetInternalFieldCount(); ++i) {
    TResultSetField* field = Fields.GetItems(i);
    if (field->IsAggregate() || field->IsComputed() || field->SourceFieldNo < 0) continue;
    if (castFrom != field->DataProvider) {
      castFrom = field->DataProvider;
      castRows = dynamic_cast<TZelBaseJoinDataProvider*>(field->DataProvider);
      castTable = castRows != nullptr ? castRows->AsNonJoin() : nullptr;
    }
    TZelBaseJoinDataProvider* rows = castRows;
    TInternalFields* sources = rows != nullptr ? rows->GetProviderFields() : nullptr;
    if (sources == nullptr) continue;
    const TInternalFieldItem* source = nullptr;
    for (int32_t k = 0; k < sources->Count() && source == nullptr; ++k)
      if (sources->GetIndex(k)->FieldNo() == field->SourceFieldNo) source = sources->GetIndex(k);
    const plat::TFieldType type = GetInternalField(i)->DataType();
    if (source == nullptr || !TFixedCopy::ReadsBackAsStored(type) || source->DataType() != type)
      continue;
    TRawColumn& column = RawSources_[static_cast<size_t>(i)];
    column.Rows = rows;
    // A table's field is found in its bridge once, not at every row.
    TZelNonJoinDataProvider* table = castTable;
    const TZelDatasetBridge* bridge = table != nullptr ? table->DataBridge() : nullptr;
    if (bridge == nullptr) continue;
    // A closed table's columns are looked at again once it is open.
    if (!bridge->CursorOpen()) {
      complete = false;
      continue;
    }
    for (int32_t k = 0; k < bridge->GetInternalFieldCount(); ++k) {
      const TInternalFieldItem* item = bridge->GetInternalField(k);
      if (item->FieldNo() != field->SourceFieldNo) continue;
      if (item->DataType() == type) {
        column.Table = table;
        column.SourceIndex = k;
        column.Fixed = TFixedCopy::Between(*item, *GetInternalField(i));
      }
      break;
    }
  }
  if (complete) {
    RawFor_ = &Fields;
    RawRowSource_ = RowSource_;
  }
}

bool TZelQueryDataset::CopyRawColumn(const TRawColumn& Column, int32_t SourceFieldNo,
                                     int32_t FieldNo, TRowOfTable& Last) {
  Last = TRowOfTable();
  TZelDatasetBridge* bridge = Column.Table != nullptr ? Column.Table->DataBridge() : nullptr;
  if (Column.Fixed.Size > 0 && bridge != nullptr && bridge->CursorOpen()) {
    const bool row = !Column.Table->ForceToNullValues() && bridge->HasBridgeRecord();
    Last.Table = Column.Table;
    Last.Row = row ? bridge->RecordBuffer() : nullptr;
    Column.Fixed.Copy(Last.Row, RecBuf_.data());
    return true;
  }
  TDataHolder& holder = *RawHolder_;
  holder.SetUsesStream(false);
  holder.SetData(nullptr);
  const TInternalFieldItem* source = bridge != nullptr && bridge->CursorOpen() &&
                                             Column.SourceIndex < bridge->GetInternalFieldCount()
                                         ? bridge->GetInternalField(Column.SourceIndex)
                                         : nullptr;
  if (source != nullptr && source->FieldNo() == SourceFieldNo) {
    // What GetRawFieldData gives, read straight from the bridge's record.
    const uint8_t* from = bridge->RecordBuffer();
    holder.SetIsNull(Column.Table->ForceToNullValues() || !bridge->HasBridgeRecord() ||
                     from[source->NullFlagOffset()] == 0);
    if (!holder.IsNull()) {
      holder.SetLength(bridge->InternalGetFieldLength(*source, from));
      holder.SetData(from + source->DataOffset());
    }
  } else {
    Column.Rows->GetRawFieldData(SourceFieldNo, holder);
  }
  if (holder.UsesStream()) return false;
  uint8_t* rec = RecBuf_.data();
  if (holder.IsNull()) {
    DataSetSetFieldDataToRecBuf(FieldNo, 0, true, nullptr, rec);
    return true;
  }
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  const int32_t len = holder.Length();
  // A string is copied only where the Variant path would not cut it.
  const bool fits = f->DataType() == plat::ftString
                        ? f->IsVariable() && len <= f->GetWriteableFieldSize()
                        : !f->IsVariable() && len == f->FieldSize();
  if (holder.Data() == nullptr || !fits) return false;
  DataSetSetFieldDataToRecBuf(FieldNo, len, false, holder.Data(), rec);
  return true;
}

std::optional<TZelDataSet::TCursorLock> TZelQueryDataset::LockForFill() {
  // A memory table is this process's alone: one lock over a fill spares every
  // row a read and a write of the table header. A file's table (INSERT ...
  // SELECT) is locked per row, as by any other writer.
  if (!Memory()) return std::nullopt;
  return std::optional<TCursorLock>(std::in_place, *this, true);
}

void TZelQueryDataset::PopulateResultSet(TResultSetFields& Fields, bool Distinct) {
  PLAT_ASSERT(RowSource_ != nullptr, "The result row source is not assigned");
  OpenForFill();
  if (CreateLiveResult_)
    PLAT_ASSERT(RowSource_->IsSingleTable(), "CreateLiveResult request is invalid");
  if (Distinct) SetIndexIfDefined(ResultDistinctIndexName);
  const int32_t columns = Fields.Count();
  int32_t count = 0;
  PrepareRawColumns(Fields);
  {
    const std::optional<TCursorLock> fill = LockForFill();
    std::optional<TDeferredKeys> keys = DeferKeys(Distinct);
    if (MaxRecords_ <= 0) RowSource_->ReadsEveryRow();
    for (bool more = RowSource_->FirstRow(); more;) {
      ClearRecord(nullptr);
      FillColumns(Fields, false);
      if (CreateLiveResult_) {
        DataSetSetFieldDataAsVariant(columns,
                                     plat::Variant(static_cast<int32_t>(RowSource_->GetRecAddr())));
        DataSetSetFieldDataAsVariant(
            columns + 1, plat::Variant(static_cast<int32_t>(RowSource_->GetRecModFlag())));
      }
      if (keys) {
        if (keys->AddRow()) ++count;
      } else if (!Distinct || !KeyExists()) {
        AddRecord(true);
        ++count;
      }
      more = RowSource_->NextRow();
      // A plain result is cut silently at the limit.
      if (more && MaxRecords_ > 0 && count >= MaxRecords_) break;
    }
    if (keys) keys->Load();
  }
  RowsAffected_ = count;
  // Every reader of a result positions itself (the query's own cursor, a
  // subquery's First, a union's copy): the fill leaves the rows unread.
  SetIndexIfDefined(ResultOrderByIndexName);
}

void TZelQueryDataset::PrepareAggregates(TResultSetFields& Fields) {
  SlotCount_ = 0;
  FuncResults_->Clear();
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    TResultSetField* field = Fields.GetItems(i);
    field->AggExpr.reset();
    field->AggNodes.clear();
    field->AggArgEvaluators.clear();
    field->AggSlots.clear();
    if (!field->IsAggregate()) continue;
    TZelExprNode* root = field->SelectItem->ColumnRoot;
    PLAT_ASSERT(root != nullptr, "AggFunc column expression is not assigned");
    field->AggExpr = std::make_unique<TZelExpr>();
    TZelExprNode* clone = field->AggExpr->CloneFromTree(root);
    CollectAggregateNodes(clone, field->AggNodes, 0);
    for (TZelExprNode* node : field->AggNodes) {
      std::unique_ptr<TExprEvaluator> evaluator;
      if (!node->Args().empty()) {
        evaluator = std::make_unique<TExprEvaluator>();
        evaluator->SetExcludeRelopNulls(true);
        evaluator->SetDBStringCompare(DBStringCompare_);
        evaluator->Prepare(RowSource_->RootProvider(), node->Args().front());
      }
      field->AggArgEvaluators.push_back(std::move(evaluator));
      field->AggSlots.push_back(SlotCount_++);
    }
  }
}

bool TZelQueryDataset::OrderFreeAggregates(TResultSetFields& Fields) const {
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const TResultSetField* field = Fields.GetItems(i);
    if (!field->IsAggregate()) return false;
    for (const TZelExprNode* node : field->AggNodes) {
      if (node->Args().empty()) continue;  // COUNT(*)
      const auto func = static_cast<TZelSQLAggFunc>(node->ParserToken()->CustomOrdinal());
      if (func == zafCount) continue;
      // Integers of at most 32 bits: their sum in a double is exact in any
      // order while it stays below 2^53 (2^21 rows of them), and their
      // least and greatest have one form each. Text and floating numbers
      // may tie in other forms, or round differently.
      const plat::TFieldType t = node->Args().front()->DataType();
      if (t != plat::ftSmallint && t != plat::ftWord && t != plat::ftInteger &&
          t != plat::ftAutoInc)
        return false;
    }
  }
  return true;
}

void TZelQueryDataset::CreateAccumulators(TResultSetFields& Fields, uint32_t GroupAddr) {
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    TResultSetField* field = Fields.GetItems(i);
    for (std::size_t k = 0; k < field->AggNodes.size(); ++k) {
      const TZelExprNode* node = field->AggNodes[k];
      const auto func = static_cast<TZelSQLAggFunc>(node->ParserToken()->CustomOrdinal());
      const bool distinct = node->Data().VarType() == plat::varBoolean && node->Data().AsBoolean();
      const plat::TFieldType type =
          node->Args().empty() ? plat::ftInteger : node->Args().front()->DataType();
      FuncResults_->AddNewResultItem(GroupAddr, field->AggSlots[k], func, distinct,
                                     node->Args().empty(), type, &DBStringCompare_);
    }
  }
}

void TZelQueryDataset::FinishAggregates(TResultSetFields& Fields) {
  for (uint32_t addr : FuncResults_->GroupOrder()) {
    SetToRecord(addr, nullptr, false, false);
    for (int32_t i = 0; i < Fields.Count(); ++i) {
      TResultSetField* field = Fields.GetItems(i);
      if (!field->IsAggregate()) continue;
      plat::Variant value;
      if (field->AggNodes.size() == 1 && field->AggNodes[0] == field->AggExpr->FirstNode()) {
        value = FuncResults_->GetFuncResult(addr, field->AggSlots[0]);
      } else {
        // The column's expression over the aggregates' results.
        auto expr = std::make_unique<TZelExpr>();
        TZelExprNode* root = expr->CloneFromTree(field->AggExpr->FirstNode());
        std::vector<TZelExprNode*> nodes;
        CollectAggregateNodes(root, nodes, 0);
        PLAT_ASSERT(nodes.size() == field->AggNodes.size(), "AggFunc nodes do not match");
        for (std::size_t k = 0; k < nodes.size(); ++k) {
          const plat::Variant result = FuncResults_->GetFuncResult(addr, field->AggSlots[k]);
          nodes[k]->ParserToken()->SetToken(zstValue);
          nodes[k]->SetKind(enkConst);
          nodes[k]->SetOperator(zeoCONST2);
          nodes[k]->SetData(result);
          nodes[k]->Args().clear();
        }
        TExprEvaluator evaluator;
        evaluator.SetExcludeRelopNulls(true);
        evaluator.SetDBStringCompare(DBStringCompare_);
        evaluator.Prepare(RowSource_->RootProvider(), root);
        PLAT_ASSERT(evaluator.IsPrepared(), "AggFunc final evaluator is not prepared");
        value = evaluator.EvaluateValueExpr();
      }
      SetResultSetFieldFromVariant(i, value);
    }
    UpdateRecord();
  }
}

void TZelQueryDataset::PopulateSimpleCountResultSet(int32_t Count) {
  ClearRecord(nullptr);
  DataSetSetFieldDataAsVariant(0, plat::Variant(Count));
  AddRecord(true);
  RowsAffected_ = 1;
  First();
}

void TZelQueryDataset::PopulateAggregateResultSet(TResultSetFields& Fields, bool Grouped) {
  PLAT_ASSERT(RowSource_ != nullptr, "The result row source is not assigned");
  OpenForFill();
  // COUNT(*) alone over one table: the table's count, when the source knows
  // it exactly.
  if (Fields.Count() == 1 && !Grouped) {
    const TSelectFieldItem* item = Fields.GetItems(0)->SelectItem;
    const TZelExprNode* root = item != nullptr ? item->ColumnRoot : nullptr;
    if (root != nullptr && root->ParserToken()->Token() == zstAggFunc && root->Args().empty() &&
        RowSource_->IsSingleTable()) {
      const int32_t known = RowSource_->GetKnownRecordCount();
      if (known >= 0) {
        PopulateSimpleCountResultSet(known);
        return;
      }
    }
  }
  {
    const std::optional<TCursorLock> fill = LockForFill();
    PrepareAggregates(Fields);
    PrepareRawColumns(Fields);
    uint32_t single = 0;
    if (!Grouped) {
      ClearRecord(nullptr);
      FillColumns(Fields, false);
      AddRecord(true);
      single = CurrentRecAddr();
      CreateAccumulators(Fields, single);
    } else {
      SetIndexIfDefined(ResultGroupByIndexName);
    }
    if (!Grouped && OrderFreeAggregates(Fields)) RowSource_->ReadsInAnyOrder();
    int32_t groups = Grouped ? 0 : 1;
    // Groups of integer columns only are found by the columns' bytes, which
    // are equal exactly when the values are, instead of by a search of the
    // result's index; each group's row is still added through the index.
    std::vector<int32_t> byBytes;
    if (const TIndexItem* index = IndexManager().FindIndex(ResultGroupByIndexName);
        Grouped && index != nullptr) {
      for (int32_t i = 0; i < index->KeyFields().Count(); ++i) {
        const std::string& name = index->KeyFields().Items(i)->FieldName();
        if (name == LogicalRecNoIndexName) continue;
        const int32_t no = GetFieldNo(name);
        if (no < 0 || !ZelIsIntegralType(GetInternalField(no)->DataType())) {
          byBytes.clear();
          break;
        }
        byBytes.push_back(no);
      }
    }
    size_t keyWidth = 0;
    for (const int32_t no : byBytes)
      keyWidth += 1 + static_cast<size_t>(GetInternalField(no)->FieldSize());
    TByteRowMap groupAddrs(keyWidth);
    std::vector<uint8_t> key(keyWidth);
    // A cleared record holds Null in every column but a blob's: the
    // aggregates' columns are not set to it again for every row.
    bool clearedIsNull = true;
    for (int32_t i = 0; i < Fields.Count(); ++i)
      if (Fields.GetItems(i)->IsAggregate() && IsFieldBlob(i)) clearedIsNull = false;
    std::vector<TAggregateStep> steps;
    for (int32_t i = 0; i < Fields.Count(); ++i) {
      TResultSetField* field = Fields.GetItems(i);
      for (std::size_t k = 0; k < field->AggNodes.size(); ++k)
        steps.push_back(MakeAggregateStep(field->AggSlots[k], field->AggArgEvaluators[k].get()));
    }
    RowSource_->ReadsEveryRow();
    TFuncResultHolder* holder = nullptr;
    // One row of plain aggregates, each of the rows or of a whole-number
    // column, in any order: taken straight from each stored record, none
    // copied to be made the current row first.
    bool stored = !Grouped && SlotCount_ > 0 && OrderFreeAggregates(Fields);
    for (int32_t i = 0; stored && i < Fields.Count(); ++i) {
      const TResultSetField* field = Fields.GetItems(i);
      stored = field->AggNodes.size() == 1 && field->AggNodes[0] == field->AggExpr->FirstNode();
    }
    for (TAggregateStep& step : steps) {
      if (!stored || step.Argument == nullptr) continue;
      step.StoredField = step.WholeSource != nullptr
                             ? RowSource_->StoredField(step.WholeSource, step.WholeFieldNo)
                             : nullptr;
      stored = step.StoredField != nullptr;
    }
    if (stored) {
      holder = FuncResults_->GetHolder(single);
      PLAT_ASSERT(holder != nullptr, "Aggregate accumulator not found");
      stored = RowSource_->VisitStoredRows([&](uint32_t RecAddr, const uint8_t* Record) {
        for (const TAggregateStep& step : steps)
          step.TakeStored(*holder->Items(step.Slot), *this, Record,
                          [&] { RowSource_->MakeStoredRowCurrent(RecAddr, Record); });
      });
    }
    for (bool more = !stored && RowSource_->FirstRow(); more;) {
      uint32_t addr = single;
      if (Grouped) {
        ClearRecord(nullptr);
        FillColumns(Fields, clearedIsNull);
        const uint32_t* kept = nullptr;
        if (!byBytes.empty()) {
          uint8_t* to = key.data();
          for (const int32_t no : byBytes) {
            const bool isNull = GetIsFieldNullFromRecBuf(RecBuf_.data(), no);
            const TInternalFieldItem* f = GetInternalField(no);
            const auto size = static_cast<size_t>(f->FieldSize());
            *to++ = isNull ? 0 : 1;
            if (isNull)
              std::memset(to, 0, size);
            else
              std::memcpy(to, RecBuf_.data() + f->DataOffset(), size);
            to += size;
          }
          kept = groupAddrs.Find(key.data());
        }
        if (kept != nullptr) {
          addr = *kept;
        } else if (byBytes.empty() && KeyExists()) {
          LoadFromIndex();
          addr = CurrentRecAddr();
        } else {
          AddRecord(true);
          ++groups;
          addr = CurrentRecAddr();
          CreateAccumulators(Fields, addr);
          if (!byBytes.empty()) groupAddrs.Add(key.data(), addr);
        }
      }
      // The group's accumulators (none for GROUP BY without aggregates),
      // found once for the row.
      if (SlotCount_ > 0 && (holder == nullptr || Grouped)) {
        holder = FuncResults_->GetHolder(addr);
        PLAT_ASSERT(holder != nullptr, "Aggregate accumulator not found");
      }
      for (const TAggregateStep& step : steps) step.Take(*holder->Items(step.Slot));
      more = RowSource_->NextRow();
      if (more && MaxRecords_ > 0 && groups > MaxRecords_)
        ZelDatabaseErrorFmt(ZelErrSQL, DatasetContext, "Result set limit of %d has been exceeded",
                            {MaxRecords_}, this);
    }
    if (Grouped && MaxRecords_ > 0 && groups > MaxRecords_)
      ZelDatabaseErrorFmt(ZelErrSQL, DatasetContext, "Result set limit of %d has been exceeded",
                          {MaxRecords_}, this);
    FinishAggregates(Fields);
  }
  SetIndexIfDefined(ResultOrderByIndexName);
  RowsAffected_ = GetTotalRecordCount();
  First();
}

void TZelQueryDataset::ProcessHavingClause(TZelExprNode* Root) {
  if (Root == nullptr) return;
  TResultRowProvider provider(*this);
  TExprEvaluator evaluator;
  evaluator.SetExcludeRelopNulls(true);
  evaluator.SetDBStringCompare(DBStringCompare_);
  evaluator.Prepare(&provider, Root);
  // The addresses first: deleting moves the cursor.
  std::vector<uint32_t> rows;
  for (bool more = DataSetFirst(); more; more = DataSetNext()) rows.push_back(CurrentRecAddr());
  for (uint32_t addr : rows) {
    SetToRecord(addr, nullptr, false, false);
    evaluator.Reset();
    if (!evaluator.Evaluate()) DeleteRecord(nullptr);
  }
  RowsAffected_ = GetTotalRecordCount();
  First();
}

void TZelQueryDataset::PopulateResultSetAddrList(std::vector<uint32_t>& List) {
  PLAT_ASSERT(RowSource_ != nullptr && RowSource_->IsSingleTable(),
              "RootProvider type is incorrect");
  List.clear();
  if (RowSource_->ListRecAddrs(List)) return;
  for (bool more = RowSource_->FirstRow(); more; more = RowSource_->NextRow())
    List.push_back(RowSource_->GetRecAddr());
}

void TZelQueryDataset::SetReadOnlyResultFields(TResultSetFields& Fields) {
  for (int32_t i = 0; i < Fields.Count() && i < this->Fields().Count(); ++i)
    this->Fields().Fields(i)->SetReadOnly(Fields.GetItems(i)->IsComputed());
}

// ---------------------------------------------------------------- row operations

std::vector<int32_t> TZelQueryDataset::TargetFieldNos(const std::vector<std::string>& Names,
                                                      const char* Context) {
  std::vector<int32_t> out;
  for (const std::string& name : Names) {
    const int32_t no = GetFieldNo(name);
    if (no < 0) ZelDatabaseError(ZelErrInvalidFieldType, Context, name, this);
    out.push_back(no);
  }
  return out;
}

void TZelQueryDataset::InsertRow(const std::vector<int32_t>& FieldNos,
                                 const std::vector<plat::Variant>& Values) {
  RowsAffected_ = 0;
  ClearRecord(nullptr);
  for (std::size_t i = 0; i < FieldNos.size() && i < Values.size(); ++i)
    SetResultSetFieldFromVariant(FieldNos[i], Values[i]);
  CheckRequiredValues(RequiredFieldNos(), "TZelQueryDataset.InsertRow");
  AddRecord(true);
  RowsAffected_ = 1;
}

void TZelQueryDataset::InsertDataFromDataset(TResultSetFields& Fields, TZelQueryDataset& Source,
                                             bool ResetCount, bool Distinct) {
  // The source's records read at once where they can be, in the order its
  // cursor gives them; a column of the same fixed layout copied as bytes.
  std::vector<uint8_t> scanned;
  bool whole = false;
  const auto stride = static_cast<size_t>(Source.RecordBufferSize());
  size_t next = 0;
  AppendRows(Fields, Source, ResetCount, Distinct, false, [&](bool First) -> const uint8_t* {
    if (First) whole = ReadCursorRecords(Source, scanned);
    if (whole)
      return (next + 1) * stride <= scanned.size() ? scanned.data() + stride * next++ : nullptr;
    const bool more = First ? Source.DataSetFirst() : Source.DataSetNext();
    return more ? Source.RecordBuffer() : nullptr;
  });
}

void TZelQueryDataset::InsertRowsFromSource(TResultSetFields& Fields, TZelQueryDataset& Source,
                                            TResultSetFields& SourceFields) {
  PLAT_ASSERT(Source.RowSource_ != nullptr, "The result row source is not assigned");
  Source.OpenForFill();
  Source.PrepareRawColumns(SourceFields);
  TZelResultRowSource& rows = *Source.RowSource_;
  rows.ReadsEveryRow();
  AppendRows(Fields, Source, true, false, true, [&](bool First) -> const uint8_t* {
    if (!(First ? rows.FirstRow() : rows.NextRow())) return nullptr;
    Source.ClearRecord(nullptr);
    Source.FillColumns(SourceFields, false);
    return Source.RecordBuffer();
  });
}

void TZelQueryDataset::AppendRows(TResultSetFields& Fields, TZelQueryDataset& Source,
                                  bool ResetCount, bool Distinct, bool Streamed,
                                  const std::function<const uint8_t*(bool First)>& NextRow) {
  if (ResetCount) RowsAffected_ = 0;
  if (!Active()) Open();
  if (Distinct) SetIndexIfDefined(ResultDistinctIndexName);
  // Column i of Source goes to the column named by field i.
  const int32_t columns = std::min(Fields.Count(), Source.GetInternalFieldCount());
  std::vector<std::string> names;
  for (int32_t i = 0; i < columns; ++i) names.push_back(Fields.GetItems(i)->FieldName);
  const std::vector<int32_t> targets =
      TargetFieldNos(names, "TZelQueryDataset.InsertDataFromDataset");
  const bool undo = UndoesFailedStatement();
  std::vector<uint32_t> added;
  // A disk table without rows takes the keys of all at the end.
  std::optional<TBulkFill> bulk;
  // A streamed source's own failure is reported as it would be had its rows
  // been gathered first: the statement's transaction takes back the rows
  // added before it.
  bool reading = false;
  const auto nextRow = [&](bool First) {
    reading = true;
    const uint8_t* row = NextRow(First);
    reading = false;
    return row;
  };
  try {
    const std::optional<TCursorLock> fill = LockForFill();
    std::optional<TDeferredKeys> keys = DeferKeys(Distinct);
    if (!keys && !Distinct && !undo && CanBulkFill()) bulk.emplace(*this);
    const std::vector<int32_t> required = RequiredFieldNos();
    std::vector<TFixedCopy> fixed;
    for (int32_t i = 0; i < columns; ++i)
      fixed.push_back(TFixedCopy::Between(*Source.GetInternalField(i),
                                          *GetInternalField(targets[static_cast<size_t>(i)])));
    const auto add = [&](const uint8_t* From) {
      ClearRecord(nullptr);
      for (int32_t i = 0; i < columns; ++i) {
        if (fixed[static_cast<size_t>(i)].Size > 0) {
          fixed[static_cast<size_t>(i)].Copy(From, RecBuf_.data());
          continue;
        }
        // A blob is read from the source's record buffer, where the
        // stepwise read (the only one for a table with blobs) leaves it.
        SetResultSetFieldFromVariant(targets[static_cast<std::size_t>(i)],
                                     Source.FieldValueFromRecBuf(From, i));
      }
      CheckRequiredValues(required, "TZelQueryDataset.InsertDataFromDataset");
      if (keys) {
        if (keys->AddRow()) ++RowsAffected_;
      } else if (bulk) {
        bulk->Add(true);
        ++RowsAffected_;
      } else if (!Distinct || !KeyExists()) {
        AddRecord(true);
        ++RowsAffected_;
        if (undo) added.push_back(CurrentRecAddr());
      }
    };
    std::exception_ptr failed;
    for (const uint8_t* from = nextRow(true); from != nullptr; from = nextRow(false)) {
      if (!Streamed) {
        add(from);
        continue;
      }
      try {
        add(from);
      } catch (...) {
        failed = std::current_exception();
        break;
      }
    }
    if (failed) {
      // The rest of the source is read first, as it was before any row went
      // in: a failure of its own is the one to report.
      while (nextRow(false) != nullptr) {
      }
      std::rethrow_exception(failed);
    }
    if (keys) keys->Load();
    if (bulk) bulk->Finish();
  } catch (...) {
    if (Streamed && reading) throw;
    // The rows added before the one that failed go again.
    DeleteRecords(added);
    RowsAffected_ = 0;
    // Rows written in bulk get their keys; a key one of them shares with a
    // row before it is the failure adding them one by one would have met.
    if (bulk) bulk->Finish();
    throw;
  }
  SetIndexIfDefined(ResultOrderByIndexName);
  First();
}

void TZelQueryDataset::UpdateCurrentRecord(TZelUpdateRowConstructor& RowConstructor,
                                           std::vector<TSetValue>& Values,
                                           const std::vector<int32_t>& Required) {
  const bool opened = !Active();
  if (opened) Open();
  // Every SET value is taken from the row as it was before any is stored:
  // SET a = b, b = a swaps.
  Values.resize(static_cast<std::size_t>(RowConstructor.Count()));
  for (int32_t i = 0; i < RowConstructor.Count(); ++i) {
    TZelUpdateRowConstructorElement& element = *RowConstructor.GetItems(i);
    TSetValue& value = Values[static_cast<std::size_t>(i)];
    value.IsNumber = TakesNumber(element.TargetColumnIndex()) && element.GetRowNumber(value.Number);
    if (!value.IsNumber) value.Value = element.GetRowData();
  }
  for (int32_t i = 0; i < RowConstructor.Count(); ++i) {
    const int32_t target = RowConstructor.GetItems(i)->TargetColumnIndex();
    const TSetValue& value = Values[static_cast<std::size_t>(i)];
    if (value.IsNumber)
      SetResultSetFieldNumber(target, value.Number);
    else
      SetResultSetFieldFromVariant(target, value.Value);
  }
  CheckRequiredValues(Required, "TZelQueryDataset.UpdateData");
  UpdateRecord(true);
  if (opened) Close();
}

void TZelQueryDataset::UpdateData(bool AllRows, const std::vector<uint32_t>& List,
                                  TZelUpdateRowConstructor& RowConstructor) {
  RowsAffected_ = 0;
  for (int32_t i = 0; i < RowConstructor.Count(); ++i) {
    TZelUpdateRowConstructorElement* element = RowConstructor.GetItems(i);
    element->SetTargetColumnIndex(GetFieldNo(element->TargetColumnName()));
  }
  // The addresses are taken before anything changes, so that a changed key
  // never moves a row ahead of the walk.
  std::vector<uint32_t> rows;
  if (AllRows) {
    for (bool more = DataSetFirst(); more; more = DataSetNext()) rows.push_back(CurrentRecAddr());
  } else {
    rows = List;
  }
  if (rows.empty()) return;
  // One write lock for the statement rather than one per row, so that the
  // table header is read and written once; the checks an update makes
  // before it locks come first, as they would.
  CheckInternalActive();
  CheckPrivilegePresent(TableDef().PrivilegeFlags(), opUpdateDataBit);
  TCursorLock lock(*this, true);
  // The target is open only for this statement and nothing reads its
  // position: the record is read by address, without a search of the index.
  std::vector<TSetValue> values;
  const std::vector<int32_t> required = RequiredFieldNos();
  const bool undo = UndoesFailedStatement();
  // The SET columns of each row changed so far, as they were.
  std::vector<std::pair<uint32_t, std::vector<plat::Variant>>> changed;
  try {
    for (uint32_t addr : rows) {
      SetToRecord(addr, nullptr, false, false);
      std::vector<plat::Variant> before;
      for (int32_t i = 0; undo && i < RowConstructor.Count(); ++i)
        before.push_back(
            FieldValueFromRecBuf(RecBuf_.data(), RowConstructor.GetItems(i)->TargetColumnIndex()));
      UpdateCurrentRecord(RowConstructor, values, required);
      if (undo) changed.emplace_back(addr, std::move(before));
      ++RowsAffected_;
    }
  } catch (...) {
    // Last first, so that every key a row takes back is free again (each
    // state passed through was a valid one). A row's own update that failed
    // changed nothing.
    for (auto row = changed.rbegin(); row != changed.rend(); ++row) {
      SetToRecord(row->first, nullptr, false, false);
      for (int32_t i = 0; i < RowConstructor.Count(); ++i)
        SetResultSetFieldFromVariant(RowConstructor.GetItems(i)->TargetColumnIndex(),
                                     row->second[static_cast<std::size_t>(i)]);
      UpdateRecord(true);
    }
    RowsAffected_ = 0;
    throw;
  }
  lock.Release();
}

void TZelQueryDataset::DeleteData(bool AllRows, std::vector<uint32_t>& List) {
  RowsAffected_ = 0;
  if (AllRows) {
    // A disk table of many rows is emptied at once.
    const int32_t all = DeleteAllRecords();
    if (all >= 0) {
      RowsAffected_ = all;
      return;
    }
    List.clear();
    for (bool more = DataSetFirst(); more; more = DataSetNext()) List.push_back(CurrentRecAddr());
  }
  if (List.empty()) return;
  // The rows' keys leave each index in one pass over its pages.
  RowsAffected_ = DeleteRecords(List);
}

}  // namespace zel
