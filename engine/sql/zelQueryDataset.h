#pragma once
// TZelQueryDataset: the in-memory result table a SELECT writes its rows into
// (plain, DISTINCT and grouped fills, then HAVING), and the cursor through
// which INSERT, UPDATE and DELETE change a target table. The accumulators of
// the aggregate columns are TFuncResultList, TFuncResultHolder and
// TFuncResultItem.
//
// Rules the fills keep:
//  1. Every aggregate node of a column has its own accumulator, so
//     SUM(a) + SUM(b) adds two sums; a column's final value is its
//     expression with each aggregate node replaced by that node's result.
//  2. SUM, AVG, MIN and MAX over no rows, or over Nulls only, are Null;
//     COUNT is 0. AVG is a float; MIN and MAX keep the column's own type and
//     compare strings under the result's string order.
//  3. The accumulators of a group are found by the group row's record
//     address through a hash, never by a walk over the groups.
//  4. A COUNT(*) answered from a record count is used only when the row
//     source can give that count exactly (no condition left to evaluate).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dataset/zelDatabaseTable.h"
#include "engine/expr/zelBaseParserExpr.h"
#include "engine/expr/zelExprEvaluator.h"
#include "engine/expr/zelParserUtils.h"
#include "engine/sql/zelExecParsers.h"
#include "engine/sql/zelSelectParser.h"
#include "platform/rtl/Variants.h"

namespace zel {

class TDataHolder;
class TZelBaseJoinDataProvider;
class TZelNonJoinDataProvider;

// Names of the result table's index definitions and hidden live columns.
inline constexpr const char* ResultOrderByIndexName = "idxorderby";
inline constexpr const char* ResultGroupByIndexName = "idxgroupby";
inline constexpr const char* ResultDistinctIndexName = "idxdistinct";
inline constexpr const char* ResultRecAddrFieldName = "__RecAddr";
inline constexpr const char* ResultRecModFlagFieldName = "__RecModFlag";

// The rows a result is filled from: the plan's root row source with the
// condition that no single row source could take applied to its rows.
class TZelResultRowSource {
 public:
  virtual ~TZelResultRowSource() = default;
  // False when there is no (further) row.
  virtual bool FirstRow() = 0;
  virtual bool NextRow() = 0;
  // Computed columns and aggregate arguments are evaluated against it.
  virtual TZelExprDataProvider* RootProvider() = 0;
  // The root reads one table: the current row has a record address and a
  // modification stamp (live results, row lists of UPDATE and DELETE).
  virtual bool IsSingleTable() = 0;
  virtual uint32_t GetRecAddr() = 0;
  virtual uint32_t GetRecModFlag() = 0;
  // The number of rows the source yields, when it can tell without reading
  // them; -1 otherwise.
  virtual int32_t GetKnownRecordCount() = 0;
  // The record addresses of a single table's rows in the order FirstRow and
  // NextRow give them, when the source knows them without reading the rows;
  // false otherwise (List is then unchanged).
  virtual bool ListRecAddrs(std::vector<uint32_t>& /*List*/) { return false; }
  // The next FirstRow starts a read of every row: a source may then read
  // them all at once, in the order it would give them.
  virtual void ReadsEveryRow() {}
  // With ReadsEveryRow: the reader does not depend on the rows' order, so a
  // source may give them as they are stored.
  virtual void ReadsInAnyOrder() {}
  // For a reader that depends neither on the rows' order nor on a current
  // row: every row of one table handed to Visit as stored (the record
  // without its trailer), with no row made current. False (nothing visited)
  // where a condition or the cursor could leave rows out.
  using TStoredRowVisitor = std::function<void(uint32_t RecAddr, const uint8_t* Record)>;
  virtual bool VisitStoredRows(const TStoredRowVisitor& /*Visit*/) { return false; }
  // The field of that table's records that Provider reads as FieldNo; null
  // where Provider is not the table's.
  virtual const TInternalFieldItem* StoredField(const TZelExprDataProvider* /*Provider*/,
                                                int32_t /*FieldNo*/) {
    return nullptr;
  }
  // A visited row made the table's current row, for a value read the usual way.
  virtual void MakeStoredRowCurrent(uint32_t /*RecAddr*/, const uint8_t* /*Record*/) {}
};

// Every record the cursor of Table gives, in its order, read at once instead
// of by a step through the index and a read per record: Rows gets each as
// the cursor holds it (the record and its trailer, RecordBufferSize bytes).
// Without a filter one scan of the record store reads them, put in the
// order of the current index by their keys; with one its list does. False
// (and no rows) where that would not give the cursor's records (a range
// without a filter, a filter handler, blobs read apart from the record),
// where two keys tie, or where the records would take too much memory.
// It cannot step the bridge: a step is an index move and a record read
// under a lock of its own, the cost a whole read is here to save; the
// cursor reads its store only in address order, so the index's order is
// put back from the keys, and the trailer is written so that a caller
// takes each row as the cursor's own buffer. A caller given false steps
// the bridge.
// With AnyOrder, up to 2^21 rows read in one scan of the store stay in the
// order they are stored in.
bool ReadCursorRecords(TZelDataSet& Table, std::vector<uint8_t>& Rows, bool AnyOrder = false);

// One column of a result: its description and where its value comes from.
class TResultSetField {
 public:
  TResultSetField();
  ~TResultSetField();
  TResultSetField(const TResultSetField&) = delete;
  TResultSetField& operator=(const TResultSetField&) = delete;

  TSelectFieldItem* SelectItem = nullptr;  // not owned
  std::string FieldName;                   // unique within the result
  plat::TFieldType DataType = plat::ftUnknown;
  int32_t FieldSize = 0;
  std::string SourceField;
  // A plain column: the provider that holds it and its field number there.
  TZelExprDataProvider* DataProvider = nullptr;
  int32_t SourceFieldNo = -1;
  // A computed column: prepared over the row source's root provider.
  std::unique_ptr<TExprEvaluator> Evaluator;
  // A constant row value (INSERT).
  plat::Variant Value;

  // The column's expression with its aggregate nodes, each fed by its own
  // accumulator (AggNodes[k] by accumulator AggSlots[k]).
  std::unique_ptr<TZelExpr> AggExpr;
  std::vector<TZelExprNode*> AggNodes;
  std::vector<std::unique_ptr<TExprEvaluator>> AggArgEvaluators;  // null for COUNT(*)
  std::vector<int32_t> AggSlots;

  bool IsAggregate() const { return SelectItem != nullptr && SelectItem->HasAggregateFunction; }
  bool IsComputed() const { return Evaluator != nullptr && Evaluator->IsPrepared(); }
  // The value of a plain or computed column in the source's current row.
  plat::Variant GetValue();
};

class TResultSetFields {
 public:
  TResultSetField* Add();
  void Clear() { Items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  TResultSetField* GetItems(int32_t Index) const { return Items_[Index].get(); }
  // The first column whose name, select-item name, source name or trimmed
  // expression text is Name (case-insensitive); nullptr when none.
  TResultSetField* FindResultSetField(const std::string& Name) const;
  bool ContainsAggregates() const;

 private:
  std::vector<std::unique_ptr<TResultSetField>> Items_;
};

// Orders two non-Null values of one column: numbers as numbers, dates as
// dates, strings by Compare (the result table's string order).
int32_t CompareColumnValues(const plat::Variant& A, const plat::Variant& B,
                            plat::TFieldType DataType, const TZelDBStringCompare& Compare);

// One aggregate of one group.
class TFuncResultItem {
 public:
  TFuncResultItem(TZelSQLAggFunc AggFunc, bool Distinct, bool CountStar, plat::TFieldType DataType,
                  const TZelDBStringCompare* Compare);

  void SetNewValue(const plat::Variant& Value);
  // What SetNewValue does with a whole number that is not Null, read in
  // place: Make gives its Variant (as SetNewValue would have been given it)
  // only where one is kept.
  template <typename TMake>
  void SetNewWholeNumber(int64_t Value, TMake&& Make);
  // COUNT: the count (Integer). SUM, AVG, MIN, MAX: Null without a value;
  // AVG a float, MIN and MAX the value as it came.
  plat::Variant GetResult() const;

  TZelSQLAggFunc AggFunc() const { return AggFunc_; }
  int32_t ValueCount() const { return ValueCount_; }

 private:
  bool Less(const plat::Variant& A, const plat::Variant& B) const;
  double ToFloat(const plat::Variant& Value) const;

  TZelSQLAggFunc AggFunc_;
  bool Distinct_;
  bool CountStar_;
  plat::TFieldType DataType_;
  const TZelDBStringCompare* Compare_;  // the dataset's, outlives the item
  int32_t ValueCount_ = 0;
  double Sum_ = 0;
  plat::Variant Extreme_;  // MIN and MAX
  // Extreme_ came from SetNewWholeNumber, as this number.
  bool WholeExtreme_ = false;
  int64_t ExtremeNumber_ = 0;
  // DISTINCT: the values seen, in the column's order.
  std::unique_ptr<
      std::set<plat::Variant, std::function<bool(const plat::Variant&, const plat::Variant&)>>>
      Seen_;
};

template <typename TMake>
void TFuncResultItem::SetNewWholeNumber(int64_t Value, TMake&& Make) {
  const bool extreme = AggFunc_ == zafMin || AggFunc_ == zafMax;
  if (Distinct_ || CountStar_ || (extreme && ValueCount_ > 0 && !WholeExtreme_)) {
    SetNewValue(Make());
    return;
  }
  switch (AggFunc_) {
    case zafSum:
    case zafAvg:
      // As a Variant's AsFloat gives it.
      Sum_ += static_cast<double>(Value);
      break;
    case zafMin:
    case zafMax:
      if (ValueCount_ == 0 ||
          (AggFunc_ == zafMin ? Value < ExtremeNumber_ : Value > ExtremeNumber_)) {
        Extreme_ = Make();
        ExtremeNumber_ = Value;
        WholeExtreme_ = true;
      }
      break;
    default:
      break;
  }
  ++ValueCount_;
}

// The aggregates of one group row.
class TFuncResultHolder {
 public:
  explicit TFuncResultHolder(uint32_t GroupAddr) : GroupAddr_(GroupAddr) {}
  uint32_t GroupAddr() const { return GroupAddr_; }
  TFuncResultItem* Add(std::unique_ptr<TFuncResultItem> Item);
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  TFuncResultItem* Items(int32_t Slot) const { return Items_[Slot].get(); }

 private:
  uint32_t GroupAddr_;
  std::vector<std::unique_ptr<TFuncResultItem>> Items_;
};

// The holders of every group, found by the group row's record address.
class TFuncResultList {
 public:
  TFuncResultHolder* GetHolder(uint32_t GroupAddr) const;
  TFuncResultHolder* AddHolder(uint32_t GroupAddr);
  // A new accumulator of Slot for the group (slots are added in order).
  void AddNewResultItem(uint32_t GroupAddr, int32_t Slot, TZelSQLAggFunc AggFunc, bool Distinct,
                        bool CountStar, plat::TFieldType DataType,
                        const TZelDBStringCompare* Compare);
  plat::Variant GetFuncResult(uint32_t GroupAddr, int32_t Slot) const;
  TFuncResultItem* FindFuncResultItem(uint32_t GroupAddr, int32_t Slot) const;
  // The group addresses in the order the groups were formed.
  const std::vector<uint32_t>& GroupOrder() const { return Order_; }
  void Clear();

 private:
  std::unordered_map<uint32_t, std::unique_ptr<TFuncResultHolder>> Holders_;
  std::vector<uint32_t> Order_;
};

class TZelQueryDataset : public TZelBaseTable {
 public:
  explicit TZelQueryDataset(plat::TComponent* AOwner = nullptr);
  ~TZelQueryDataset() override;
  std::string ClassName() const override { return "TZelQueryDataset"; }

  // Creates the memory table from the field and index definitions, or
  // empties it when it was created before (Created).
  void PrepareEmptyResultSet(bool Created);
  void CreateResultSetTable();

  void PopulateResultSet(TResultSetFields& Fields, bool Distinct);
  void PopulateAggregateResultSet(TResultSetFields& Fields, bool Grouped);
  void PopulateSimpleCountResultSet(int32_t Count);
  // Deletes every row for which Root is not True.
  void ProcessHavingClause(TZelExprNode* Root);
  // The record addresses of the rows the source yields (single table).
  void PopulateResultSetAddrList(std::vector<uint32_t>& List);
  void SetReadOnlyResultFields(TResultSetFields& Fields);

  // --- Row operations on a target table (INSERT, UPDATE, DELETE) ---
  // The field number of each named column (0x2710 for a name the table
  // lacks); the table is open.
  std::vector<int32_t> TargetFieldNos(const std::vector<std::string>& Names, const char* Context);
  // One new record, Values[i] into field FieldNos[i], the rest null.
  void InsertRow(const std::vector<int32_t>& FieldNos, const std::vector<plat::Variant>& Values);
  // Appends every row of Source, column i from Source's column i; with
  // Distinct only rows without an equal key in "idxdistinct".
  void InsertDataFromDataset(TResultSetFields& Fields, TZelQueryDataset& Source, bool ResetCount,
                             bool Distinct);
  // Appends the rows Source's row source yields, each as PopulateResultSet
  // would put it into Source (by SourceFields), without storing it there:
  // for a disk table filled in a transaction of the statement's own, which
  // takes back the rows added when the statement fails. A failure of the
  // source is the one reported, as had Source been filled first.
  void InsertRowsFromSource(TResultSetFields& Fields, TZelQueryDataset& Source,
                            TResultSetFields& SourceFields);
  void UpdateData(bool AllRows, const std::vector<uint32_t>& List,
                  TZelUpdateRowConstructor& RowConstructor);
  // A SET value of the row being changed: a number without a Variant where
  // the column and the expression allow it, else the Variant.
  struct TSetValue {
    plat::Variant Value;
    TZelNumber Number;
    bool IsNumber = false;
  };
  // Changes the record SetToRecord read under the statement's write lock.
  // Values holds the SET values while they are stored; kept by the caller
  // from row to row.
  // Required: the fields that must keep a value (RequiredFieldNos).
  void UpdateCurrentRecord(TZelUpdateRowConstructor& RowConstructor, std::vector<TSetValue>& Values,
                           const std::vector<int32_t>& Required);
  void DeleteData(bool AllRows, std::vector<uint32_t>& List);
  void SetResultSetFieldFromVariant(int32_t FieldNo, const plat::Variant& Value);
  // Stores a computed column's value as SetResultSetFieldFromVariant would
  // store EvaluateValueExpr's, a number into a FLOAT or INTEGER column
  // without a Variant; false, with nothing stored, where the value is to be
  // taken the Variant way.
  bool SetResultSetFieldFromNumber(int32_t FieldNo, TExprEvaluator& Evaluator);
  // Whether field FieldNo takes a number without a Variant (FLOAT, INTEGER).
  bool TakesNumber(int32_t FieldNo) const;
  // Stores Number into such a field as SetResultSetFieldFromVariant would
  // store its Variant.
  void SetResultSetFieldNumber(int32_t FieldNo, const TZelNumber& Number);
  [[noreturn]] void ValueNotStoredError(int32_t FieldNo, const plat::Variant& Value,
                                        const std::string& Why) const;
  plat::Variant GetFieldData(int32_t FieldNo) { return DataSetGetFieldDataAsVariant(FieldNo); }

  // The comparison of the result table's string order.
  const TZelDBStringCompare& GetDBStringCompare() const { return DBStringCompare_; }
  TZelResultRowSource* RowSource() const { return RowSource_; }
  void SetRowSource(TZelResultRowSource* Value) { RowSource_ = Value; }
  // The result columns were made anew: where each is copied from is worked
  // out again at the next fill.
  void ForgetRawColumns() { RawFor_ = nullptr; }
  int32_t MaxRecords() const { return MaxRecords_; }
  void SetMaxRecords(int32_t Value) { MaxRecords_ = Value; }
  bool CreateLiveResult() const { return CreateLiveResult_; }
  void SetCreateLiveResult(bool Value) { CreateLiveResult_ = Value; }
  int32_t GetRowsAffected() const { return RowsAffected_; }
  const TFuncResultList& FuncResults() const { return *FuncResults_; }

 protected:
  void InternalOpen() override;

 private:
  class TDeferredKeys;
  struct TDeferredKeyRoom;
  // The keys of a fill's rows put off to its end, where that changes
  // nothing but the cost (this dataset's own memory result, keys that
  // admit duplicates); empty when each row takes its keys as it is added.
  std::optional<TDeferredKeys> DeferKeys(bool Distinct);
  // The body of InsertDataFromDataset and InsertRowsFromSource: NextRow
  // gives Source's first or next row's record buffer, null after the last.
  void AppendRows(TResultSetFields& Fields, TZelQueryDataset& Source, bool ResetCount,
                  bool Distinct, bool Streamed,
                  const std::function<const uint8_t*(bool First)>& NextRow);
  // Opens the emptied result table for a fill, when it is not open already.
  void OpenForFill();
  // The write lock held over filling the table with rows: one for the whole
  // fill of a memory table, none (each row locks) otherwise.
  std::optional<TCursorLock> LockForFill();
  // Copies the plain and computed columns (all of them, or only those
  // without aggregates) of the source's current row into the record buffer.
  void FillColumns(TResultSetFields& Fields, bool SkipAggregates);
  // Notes the plain columns whose stored bytes are those of their result
  // column: the same type, one that reads back exactly as stored.
  void PrepareRawColumns(TResultSetFields& Fields);
  // A result column filled with the stored bytes of its source column.
  struct TRawColumn {
    TZelBaseJoinDataProvider* Rows = nullptr;
    // A table's rows: the source field is read from the bridge's record,
    // field SourceIndex of the bridge.
    TZelNonJoinDataProvider* Table = nullptr;
    int32_t SourceIndex = -1;
    TFixedCopy Fixed;
  };
  // A table's current row as a fixed copy reads it (null: no row, Nulls).
  struct TRowOfTable {
    const TZelNonJoinDataProvider* Table = nullptr;
    const uint8_t* Row = nullptr;
  };
  // Column FieldNo from the stored bytes of its source; false when they do
  // not fit it. Last becomes the row a fixed copy read (no table otherwise).
  bool CopyRawColumn(const TRawColumn& Column, int32_t SourceFieldNo, int32_t FieldNo,
                     TRowOfTable& Last);
  // True when the current index holds a key equal to the record buffer's;
  // the record buffer is kept.
  bool KeyExists();
  void PrepareAggregates(TResultSetFields& Fields);
  // Every column is an aggregate whose result does not depend on the order
  // of the rows (COUNT, and the others over integers of at most 32 bits).
  bool OrderFreeAggregates(TResultSetFields& Fields) const;
  void CreateAccumulators(TResultSetFields& Fields, uint32_t GroupAddr);
  void FinishAggregates(TResultSetFields& Fields);
  void SetIndexIfDefined(const char* Name);
  uint32_t CurrentRecAddr() const;
  // Column FieldNo of the record Rec (a blob's from the record buffer).
  plat::Variant FieldValueFromRecBuf(const uint8_t* Rec, int32_t FieldNo);
  // Whether a statement that fails part-way must put back the rows it has
  // changed itself: a memory table keeps no journal for a rollback to read
  // (a result table of this dataset's own is emptied anyway).
  bool UndoesFailedStatement() const;

  TZelResultRowSource* RowSource_ = nullptr;
  int32_t MaxRecords_ = 0;
  int32_t RowsAffected_ = 0;
  bool CreateLiveResult_ = false;
  // The name of the memory result table this dataset made, which no other
  // cursor has open; empty before one is made.
  std::string OwnResultTable_;
  int32_t SlotCount_ = 0;
  // Per result column: where it is copied from byte for byte (no Rows: it
  // is not).
  std::vector<TRawColumn> RawSources_;
  // The columns and the row source RawSources_ was worked out for, kept
  // while they and this table stay as they were (null: work it out again).
  const TResultSetFields* RawFor_ = nullptr;
  const TZelResultRowSource* RawRowSource_ = nullptr;
  std::unique_ptr<TDataHolder> RawHolder_;
  // The buffers a fill's put-off keys are gathered in, kept for the next
  // fill (null before the first).
  std::unique_ptr<TDeferredKeyRoom> KeyRoom_;
  TZelDBStringCompare DBStringCompare_;
  std::unique_ptr<TFuncResultList> FuncResults_;
};

}  // namespace zel
