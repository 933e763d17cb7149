// Filters of a table cursor: the filter manager, the data provider over a
// cursor's records, and the cursor's and the dataset protocol's filter
// operations.
#include "engine/dataset/zelDatabaseFilters.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataUnit.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Counts only space, tab, carriage return and line feed as blank, and an empty text is blank too
// (all_of over nothing is true). OpenFilter uses it to decide whether there is an expression at
// all.
bool BlankText(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(),
                     [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; });
}

// Applies a changed filter of a filtered table. One that cannot be applied
// leaves the table unfiltered, and says so (Filtered False), rather than
// showing every row while claiming a filter.
void ReapplyFilter(TZelBaseTable& Table) {
  // SetFiltered is called through plat::TDataSet, so TZelBaseTable's own SetFiltered (which would
  // clear the filter and move to the first row) does not run here. The exception is rethrown, and
  // First runs only after a filter that could be applied.
  try {
    Table.InternalSetFilter();
  } catch (...) {
    Table.plat::TDataSet::SetFiltered(false);
    throw;
  }
  Table.First();
}

}  // namespace

// ---------------------------------------------------------------- prepared filters

TRecordAddrList& TPreparedFilters::AddFilter(const std::string& Text,
                                             plat::TFilterOptions Options) {
  // The reference to the new list is taken before the entry moves into Items_; moving the
  // unique_ptr keeps the pointee, so the returned reference stays valid. An entry with the same
  // text and options is replaced, and its old list is destroyed, rather than kept beside a
  // duplicate.
  auto entry = std::make_unique<TPreparedFilter>(Text, Options);
  TRecordAddrList& list = entry->RecordList();
  const auto same = std::find_if(Items_.begin(), Items_.end(), [&](const auto& Item) {
    return Item->FilterText() == Text && Item->FilterOptions() == Options;
  });
  if (same != Items_.end())
    *same = std::move(entry);
  else
    Items_.push_back(std::move(entry));
  return list;
}

// The search ends at the first entry with the same text: if that entry's options differ, the
// answer is -1 even when a later entry would match both.
int32_t TPreparedFilters::IndexOf(const std::string& Text, plat::TFilterOptions Options) const {
  for (size_t i = 0; i < Items_.size(); ++i)
    if (Items_[i]->FilterText() == Text)
      return Items_[i]->FilterOptions() == Options ? static_cast<int32_t>(i) : -1;
  return -1;
}

TRecordAddrList& TPreparedFilters::GetFilterRecordList(int32_t Index) {
  // at() throws std::out_of_range for an index past the end, and also for a negative one, which
  // becomes a huge size_t.
  return Items_.at(static_cast<size_t>(Index))->RecordList();
}

// ---------------------------------------------------------------- database interface

int32_t TZelDataProviderDBInterface::GetCurrentGeneratorValue(const std::string& TableName) {
  // With no database, the base interface answers. Otherwise a temporary table is opened, in memory
  // when the database is or when the table has no stored form. The value returned is what
  // DatasetGetNextAutoIncValue reports: the header's stored value plus one.
  if (Database_ == nullptr)
    return TZelDataProviderBaseDBInterface::GetCurrentGeneratorValue(TableName);
  TZelTable table;
  table.SetDataBase(Database_);
  table.SetTableName(TableName);
  table.SetMemory(Database_->IsMemoryDatabase() || !table.GetExists());
  table.DataSetOpen();
  const int32_t value = table.DatasetGetNextAutoIncValue();
  table.DataSetClose();
  return value;
}

// ---------------------------------------------------------------- data provider

TZelDataSet& TZelExprDBDataProvider::CheckTable() const {
  PLAT_ASSERT(Table_ != nullptr, "ExprDBDataProvider - source table is not assigned");
  return *Table_;
}

// The table is stored before CheckTable, which asserts that it is set. Each field's number is its
// position plus one, so the third field gets number 3. Refresh then sets the comparer and the
// buffer from the table.
void TZelExprDBDataProvider::Initialize(TZelDataSet* Table) {
  Table_ = Table;
  TZelDataSet& table = CheckTable();
  // The cursor's layout; field numbers are positions in it (1-based).
  TInternalFields& fields = *GetProviderFields();
  fields.Assign(&table.TableDef().InternalFields());
  fields.SetDefaultOffsets();
  fields.Open();
  for (int32_t i = 0; i < fields.Count(); ++i) fields.GetIndex(i)->SetFieldNo(i + 1);
  Refresh();
}

void TZelExprDBDataProvider::Open() {
  // Refresh runs after the base Open so that the comparer, the event flag and the buffer size
  // match the table as it is now.
  TZelExprDataProvider::Open();
  Refresh();
}

void TZelExprDBDataProvider::Refresh() {
  TZelDataSet& table = CheckTable();
  // The sort order is read once and captured by value, so a later change of sort order needs
  // another Refresh. The lambda passes Partial and CaseInsensitive to the compare functions in the
  // opposite order from the one it receives them in.
  const bool ascii = table.TableDef().SortOrder() == soASCII;
  SetDBStringCompare([ascii](const char* A, const char* B, int32_t LengthA, int32_t LengthB,
                             bool Partial, bool CaseInsensitive) {
    return ascii ? DBASCIICompareStrings(A, B, LengthA, LengthB, CaseInsensitive, Partial)
                 : DBANSICompareStrings(A, B, LengthA, LengthB, CaseInsensitive, Partial);
  });
  SetHasPassFilterEvent(table.HasFilterEvent());
  // The buffer is resized and zeroed to the table's current record buffer size. MoveToRecord and
  // CopyFilterBufFromRecBuf fill it.
  Buffer_.assign(static_cast<size_t>(table.RecordBufferSize()), 0);
}

const uint8_t* TZelExprDBDataProvider::DataBuffer() const {
  // The order of sources is: the record of a running ScanRecords, then the cursor's own record
  // buffer when ReadDataFromRecBuf_ is set, then the provider's buffer.
  if (Scanned_ != nullptr) return Scanned_;
  return ReadDataFromRecBuf_ ? CheckTable().RecordBuffer() : Buffer_.data();
}

const TInternalFieldItem& TZelExprDBDataProvider::Field(int32_t FieldNo) const {
  // When ScannedField gives a field, that field is used. Otherwise the table's internal field is
  // looked up at InternalFieldNo(FieldNo).
  if (const TInternalFieldItem* field = ScannedField(FieldNo)) return *field;
  return *CheckTable().GetInternalField(InternalFieldNo(FieldNo));
}

plat::Variant TZelExprDBDataProvider::GetDataAsVariant(int32_t FieldNo) {
  TZelDataSet& table = CheckTable();
  const int32_t fieldNo = InternalFieldNo(FieldNo);
  const TInternalFieldItem& field = Field(FieldNo);
  const plat::TFieldType type = field.DataType();
  // Memo fields are read as a stream. A null field gives a null Variant, while a present but empty
  // memo gives an empty string, so a filter can tell the two apart.
  if (type == plat::ftMemo || type == plat::ftFmtMemo) {
    plat::TMemoryStream text;
    bool isNull = true;
    table.DataSetGetFieldStreamFromRecBuf(DataBuffer(), fieldNo, text, isNull);
    if (isNull) return plat::Variant::MakeNull();
    if (text.Size() == 0) return plat::Variant(std::string());
    return plat::Variant(
        std::string(static_cast<const char*>(text.Memory()), static_cast<size_t>(text.Size())));
  }
  return table.DataSetGetFieldDataFromRecBufAsVariant(DataBuffer(), field);
}

bool TZelExprDBDataProvider::IsFieldNull(int32_t FieldNo) {
  return CheckTable().GetIsFieldNullFromRecBuf(DataBuffer(), InternalFieldNo(FieldNo));
}

bool TZelExprDBDataProvider::GetFieldText(int32_t FieldNo, std::string_view& Text, bool& IsNull) {
  return CheckTable().DataSetGetFieldTextFromRecBuf(DataBuffer(), Field(FieldNo), Text, IsNull);
}

bool TZelExprDBDataProvider::GetFieldInteger(int32_t FieldNo, int64_t& Value, bool& IsNull) {
  // A scan's condition reads each record this way: the shortest path.
  if (const TInternalFieldItem* field = ScannedField(FieldNo))
    return Table_->DataSetGetFieldIntegerFromRecBuf(Scanned_, *field, Value, IsNull);
  // Outside a scan, this reads from whichever buffer DataBuffer chooses.
  return CheckTable().DataSetGetFieldIntegerFromRecBuf(DataBuffer(), Field(FieldNo), Value, IsNull);
}

void TZelExprDBDataProvider::GetDefaultRecordList(TCompoundList& List) {
  // The table lists either its whole current index or only the active range. Each pair of record
  // address and index record number is kept in MasterList_ and also appended to List. MasterList_
  // is rebuilt on every call.
  TCompoundList master;
  CheckTable().InternalPrepareMasterRecordList(master);
  MasterList_.clear();
  MasterList_.reserve(static_cast<size_t>(master.Count()));
  for (int32_t i = 0; i < master.Count(); ++i) {
    void* addr = master.List1().Items(i);
    void* recNo = master.List2().Items(i);
    MasterList_.emplace_back(static_cast<uint32_t>(ListEntryToInt(addr)), ListEntryToInt(recNo));
    List.Add(addr, recNo);
  }
  // The base record number is the index record number of the first listed record, or 0 when
  // nothing is listed.
  SetBaseRecNo(MasterList_.empty() ? 0 : MasterList_.front().second);
}

bool TZelExprDBDataProvider::MoveToRecord(void* RecAddr) {
  // The record is read into the provider's buffer, and the call always reports success.
  CheckTable().ReadRecordBuffer(static_cast<uint32_t>(ListEntryToInt(RecAddr)), Buffer_.data());
  return true;
}

bool TZelExprDBDataProvider::ScanRecords(const std::function<void(void* RecAddr)>& Visit) {
  TZelDataSet& table = CheckTable();
  // A false return tells the caller that no scan ran. This happens while a range is on, because a
  // scan visits every stored record, range or not, and when fields are read from the cursor's
  // record buffer.
  if (table.RangeOn() || ReadDataFromRecBuf_) return false;
  // The destructor clears Scanned_ and ScannedFields_ even when Visit throws. Without it,
  // DataBuffer would keep returning a pointer into the scan's reused read buffer.
  struct TStandDown {
    const uint8_t*& Scanned;
    std::vector<const TInternalFieldItem*>& Fields;
    ~TStandDown() {
      Scanned = nullptr;
      Fields.clear();
    }
  } standDown{Scanned_, ScannedFields_};
  ScannedFields_.clear();
  for (int32_t i = 0; i < table.GetInternalFieldCount(); ++i)
    ScannedFields_.push_back(table.GetInternalField(i));
  // Each record pointer is valid only during its Visit call, because the read buffer is reused for
  // the next group of blocks.
  table.ScanRecords([&](uint32_t RecAddr, const uint8_t* Record) {
    Scanned_ = Record;
    Visit(IntToListEntry(static_cast<int32_t>(RecAddr)));
  });
  return true;
}

TInternalFieldItem* TZelExprDBDataProvider::FindField(const TParserToken*,
                                                      const std::string& Name) {
  return GetProviderFields()->FindField(Name);
}

bool TZelExprDBDataProvider::PassFilterEvent(void* RecAddr) {
  return CheckTable().PassFilterEvent(static_cast<uint32_t>(ListEntryToInt(RecAddr)));
}

TIndexManager* TZelExprDBDataProvider::GetIndexMgr() const {
  return &CheckTable().IndexManager();
}

void TZelExprDBDataProvider::CopyFilterBufFromRecBuf() {
  TZelDataSet& table = CheckTable();
  // Only the shorter of the two sizes is copied, so a buffer sized before the record size changed
  // cannot be overrun.
  std::memcpy(Buffer_.data(), table.RecordBuffer(),
              std::min(Buffer_.size(), static_cast<size_t>(table.RecordBufferSize())));
}

// ---------------------------------------------------------------- evaluator

TZelFilterEvaluator::TZelFilterEvaluator(TZelDataSet& Table)
    : DBInterface_(std::make_unique<TZelDataProviderDBInterface>(Table.DataBase())),
      Provider_(std::make_unique<TZelExprDBDataProvider>(DBInterface_.get())),
      Tables_(std::make_unique<TTableList>()) {
  // The provider must be initialized before it is handed to the base and before its fields are
  // copied into the single table entry.
  Provider_->Initialize(&Table);
  SetDataProvider(Provider_.get());
  TTableNameItem* item = Tables_->Add();
  item->SetTableName(Table.TableName());
  item->TableFields()->Assign(Provider_->GetProviderFields());
  // The cursor's fields carry the user's rights: a filter may not name a
  // field he may not read.
  item->SetReadGuarded(Table.DataBase() != nullptr && Table.DataBase()->NeedSecurity());
  item->SetSourceDataset(&Table);
  SetTables(Tables_.get());
  TIndexManager& indexes = Table.IndexManager();
  // Every index of the cursor is offered in the index manager's order; Serves compares against
  // that same order.
  for (int32_t i = 0; i < indexes.Count(); ++i) IndexQueryMgr()->Add(indexes.Items(i));
}

bool TZelFilterEvaluator::Serves(TZelDataSet& Table) {
  // An evaluator serves a table only if it was built for that table, with the same field count and
  // the same indexes in the same order. For example, an index added since then changes the count,
  // Serves returns false, and AssignExpr builds a fresh evaluator.
  if (Provider_->Table() != &Table ||
      Provider_->GetProviderFields()->Count() != Table.TableDef().InternalFields().Count())
    return false;
  TIndexManager& indexes = Table.IndexManager();
  const TIndexQueryMgr& offered = *IndexQueryMgr();
  if (offered.Count() != indexes.Count()) return false;
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (offered.Items(i)->IndexInterface()->Index() != indexes.Items(i)) return false;
  return true;
}

TZelFilterEvaluator::~TZelFilterEvaluator() {
  // The base outlives the provider and the table list it points at.
  Close();
  // Close runs before the provider and the table list are detached, while the base can still reach
  // them.
  SetDataProvider(nullptr);
  SetTables(nullptr);
}

// ---------------------------------------------------------------- filter manager

TFilterMgr::TFilterMgr() = default;
TFilterMgr::~TFilterMgr() = default;

void TFilterMgr::SetQueryActive(bool Value) {
  QueryActive_ = Value;
  // Prepared filters belong to a query, so leaving query mode drops them.
  if (!Value) PreparedFilters_.Clear();
}

bool TFilterMgr::OpenFilter(TZelDataSet& Table) {
  // Any previous filter is closed first, so the new evaluator starts with empty result lists. A
  // blank text such as "  " leaves HasExpr_ false, and then every record of the index or range
  // passes, apart from those an event handler rejects.
  CloseFilter();
  ErrorText_.clear();
  Evaluator_ = std::make_unique<TZelFilterEvaluator>(Table);
  FromDriver_ = false;
  HasExpr_ = !BlankText(FilterText_);
  Evaluator_->SetFilterText(FilterText_);
  Evaluator_->SetFilterOptions(FilterOptions_);
  SortedOutput_ = Ordered_;
  Evaluator_->SetSortedOutput(SortedOutput_);
  Evaluator_->SetExcludeRelopNulls(ExcludeRelopNulls_);
  Evaluator_->SetQueryActive(QueryActive_);
  // When Evaluate fails, Active_ becomes false and ErrorText_ holds the evaluator's errors, which
  // InternalSetFilter reports.
  Active_ = Evaluate(nullptr);
  return Active_;
}

bool TFilterMgr::AssignExpr(TZelDataSet& Table, TZelFilterExprDriver& Driver) {
  ErrorText_.clear();
  if (Driver.AssessExprOnly()) {
    // Assessing changes nothing the cursor shows: a probe takes the open
    // filter's expression (unless replaced) and the driver's.
    TZelFilterEvaluator probe(Table);
    probe.SetFilterOptions(FilterOptions_);
    probe.SetQueryActive(QueryActive_);
    if (Evaluator_ != nullptr && Active_ && HasExpr_ && !Driver.OverwriteExpr()) {
      TZelFilterExprDriver open;
      open.SetFilterExpr(Evaluator_->GetFilterExpr());
      open.SetOverwriteExpr(true);
      open.SetAssessExprOnly(true);
      probe.AssignExpr(open, zeoAND);
    }
    probe.AssignExpr(Driver, zeoAND);
    // The probe is local and dies at return, and the open filter's state and Active_ are returned
    // unchanged.
    return Active_;
  }
  // Joining with the open filter needs its evaluator, which holds the
  // accumulated expression. An expression that replaces the filter takes
  // the open evaluator when it was made for the cursor as it stands (a
  // kept statement's next run); anything else starts afresh.
  if (Evaluator_ != nullptr && Active_ && Driver.OverwriteExpr() && Evaluator_->Serves(Table)) {
    // The kept evaluator loses its text and its result lists, so the driver's expression stands
    // alone rather than being joined with the old one.
    Active_ = false;
    Stale_ = false;
    ClearCurrentFilter();
    Evaluator_->SetFilterText("");
    Evaluator_->SetFilterOptions(FilterOptions_);
    Evaluator_->SetQueryActive(QueryActive_);
    HasExpr_ = false;
  } else if (Evaluator_ == nullptr || Driver.OverwriteExpr() || !Active_) {
    // A fresh evaluator is made when there is none, when the expression replaces the filter on a
    // cursor the old one no longer serves, or when the old filter is inactive.
    CloseFilter();
    Evaluator_ = std::make_unique<TZelFilterEvaluator>(Table);
    Evaluator_->SetFilterOptions(FilterOptions_);
    Evaluator_->SetQueryActive(QueryActive_);
    HasExpr_ = false;
  }
  SortedOutput_ = Driver.EnforceExprOrder();
  Evaluator_->SetSortedOutput(SortedOutput_);
  Evaluator_->SetExcludeRelopNulls(Driver.ExcludeRelopNulls());
  FromDriver_ = true;
  // When the driver joins an open expression, HasExpr_ stays true even if the driver brings no
  // expression of its own.
  HasExpr_ = Driver.FilterExpr() != nullptr || HasExpr_;
  Active_ = Evaluate(&Driver);
  return Active_;
}

void TFilterMgr::CloseFilter() {
  // The evaluator holds the cursor's indexes, which may close after this.
  Evaluator_.reset();
  Active_ = false;
  Stale_ = false;
  ClearCurrentFilter();
}

void TFilterMgr::ClearCurrentFilter() {
  // These three containers describe the same list and are always cleared together.
  Current_.clear();
  CurrentIndexRecNo_.clear();
  Positions_.clear();
}

void TFilterMgr::ResetFilter() {
  // Prepared filters are cleared even when no filter is open. A rebuild happens only for an open,
  // active filter, and a failed rebuild leaves the filter inactive.
  PreparedFilters_.Clear();
  if (Evaluator_ == nullptr || !Active_) return;
  Active_ = Evaluate(nullptr);
}

// There are three ways to get the passing addresses: with no expression, every record of the index
// or range; for a driver-made filter, the expression assigned again; otherwise a plain Open. On
// failure, the current lists and Stale_ are left untouched.
bool TFilterMgr::Evaluate(TZelFilterExprDriver* Driver) {
  TZelExprDBDataProvider& provider = Evaluator_->DataProvider();
  TZelDataSet& table = *provider.Table();
  // This drops any master list left by an earlier evaluation before this one runs.
  provider.ClearMasterList();
  std::vector<uint32_t> passed;
  const auto output = [&] {
    passed.reserve(static_cast<size_t>(Evaluator_->GetRecordCount()));
    for (int32_t i = 0; i < Evaluator_->GetRecordCount(); ++i)
      passed.push_back(static_cast<uint32_t>(ListEntryToInt(Evaluator_->Output(i))));
  };
  if (!HasExpr_) {
    provider.Open();
    TCompoundList all;
    provider.GetDefaultRecordList(all);
    for (int32_t i = 0; i < all.Count(); ++i)
      passed.push_back(static_cast<uint32_t>(ListEntryToInt(all.Items(i))));
  } else if (Driver != nullptr || FromDriver_) {
    // Evaluated again from the accumulated expression, so that the index
    // answers are read afresh.
    TZelFilterExprDriver again;
    // When rebuilding a driver-made filter from ResetFilter, the accumulated expression is wrapped
    // in a driver with overwrite set, so it replaces itself instead of being ANDed with itself.
    if (Driver == nullptr) {
      again.SetFilterExpr(Evaluator_->GetFilterExpr());
      again.SetOverwriteExpr(true);
      again.SetExcludeRelopNulls(ExcludeRelopNulls_);
      Driver = &again;
    }
    provider.Open();
    Evaluator_->AssignExpr(*Driver, zeoAND);
    output();
  } else {
    if (!Evaluator_->Open()) {
      ErrorText_ = Evaluator_->GetErrors();
      return false;
    }
    output();
  }
  BuildCurrentFilter(table, passed);
  Stale_ = false;
  return true;
}

void TFilterMgr::BuildCurrentFilter(TZelDataSet& Table, const std::vector<uint32_t>& Passed) {
  ClearCurrentFilter();
  // Record numbers only where the list follows the index (not for a query
  // that takes its rows in address order).
  std::unordered_map<uint32_t, int32_t> recNos;
  // In all other cases every entry of CurrentIndexRecNo_ is 0, and FindNearest treats that as an
  // internal error.
  if (!HasExpr_ || !QueryActive_ || SortedOutput_)
    for (const auto& [addr, recNo] : Evaluator_->DataProvider().MasterList())
      recNos.emplace(addr, recNo);
  const bool event = Table.HasFilterEvent();
  // Addresses in ascending order hold no repeats: their positions are made
  // only when first asked for (a statement that takes the whole list never
  // asks).
  const bool ascending = std::adjacent_find(Passed.begin(), Passed.end(),
                                            std::greater_equal<uint32_t>()) == Passed.end();
  for (uint32_t addr : Passed) {
    if (!ascending && Positions_.count(addr) != 0) continue;
    // The event handler sees only records the expression passed, and a rejected record takes no
    // position.
    if (event && !Table.PassFilterEvent(addr)) continue;
    const auto recNo = recNos.find(addr);
    if (!ascending) Positions_.emplace(addr, static_cast<int32_t>(Current_.size()));
    Current_.push_back(addr);
    CurrentIndexRecNo_.push_back(recNo != recNos.end() ? recNo->second : 0);
  }
  PositionsMade_ = !ascending;
}

int32_t TFilterMgr::PositionOf(uint32_t RecAddr) const {
  // This is a const method that fills Positions_ and PositionsMade_ on first use. It returns a
  // 0-based position, or -1 when the address is not in the filter.
  if (!PositionsMade_) {
    Positions_.reserve(Current_.size());
    for (size_t i = 0; i < Current_.size(); ++i)
      Positions_.emplace(Current_[i], static_cast<int32_t>(i));
    PositionsMade_ = true;
  }
  const auto it = Positions_.find(RecAddr);
  return it == Positions_.end() ? -1 : it->second;
}

uint32_t TFilterMgr::RecordAt(int32_t Position) const {
  // Positions here are 1-based, and 0 means no record. With three records, RecordAt(3) gives the
  // last one and RecordAt(4) gives 0.
  if (Position < 1 || Position > static_cast<int32_t>(Current_.size())) return 0;
  return Current_[static_cast<size_t>(Position - 1)];
}

uint32_t TFilterMgr::MoveBy(uint32_t RecAddr, int32_t Distance) const {
  const int32_t pos = PositionOf(RecAddr);
  if (pos < 0) return 0;
  // Adding 1 turns the 0-based position into a 1-based one. A record at position 2 moved by -1
  // gives RecordAt(2), the second record. A distance of 0 gives the record itself, and a move past
  // either end gives 0.
  return RecordAt(pos + 1 + Distance);
}

uint32_t TFilterMgr::MoveToEnd(bool First) const {
  if (Current_.empty()) return 0;
  return First ? Current_.front() : Current_.back();
}

uint32_t TFilterMgr::FindNearest(uint32_t RecAddr, int32_t IndexRecNo, bool Forward) const {
  if (RecAddr != 0 && PositionOf(RecAddr) >= 0) return RecAddr;
  if (Current_.empty()) return 0;
  // A front entry of 0 means no index record numbers were kept (a query in address order), so a
  // binary search would be meaningless.
  if (CurrentIndexRecNo_.front() == 0)
    ZelDatabaseError(ZelErrInternal, "TFilterMgr.FindNearest",
                     "Error in filter find nearest in active query");
  // The current filter follows the index, so its record numbers ascend.
  if (Forward) {
    // Forward finds the first record whose index number is at least IndexRecNo; backward finds the
    // last one at most IndexRecNo. With numbers {3, 7, 12} and IndexRecNo 8, forward gives 12's
    // record and backward gives 7's; forward from 13 gives 0.
    const auto it =
        std::lower_bound(CurrentIndexRecNo_.begin(), CurrentIndexRecNo_.end(), IndexRecNo);
    return it == CurrentIndexRecNo_.end()
               ? 0
               : Current_[static_cast<size_t>(it - CurrentIndexRecNo_.begin())];
  }
  const auto it =
      std::upper_bound(CurrentIndexRecNo_.begin(), CurrentIndexRecNo_.end(), IndexRecNo);
  return it == CurrentIndexRecNo_.begin()
             ? 0
             : Current_[static_cast<size_t>(it - CurrentIndexRecNo_.begin()) - 1];
}

int32_t TFilterMgr::GetRecNo(uint32_t RecAddr) const {
  // In a query, the record address itself stands as the record number. Otherwise the number is the
  // 1-based position in the filter, and 0 when the record is not in it.
  if (QueryActive_) return static_cast<int32_t>(RecAddr);
  return PositionOf(RecAddr) + 1;
}

bool TFilterMgr::CheckRecordInFilter(uint32_t RecAddr) const {
  return Active_ && PositionOf(RecAddr) >= 0;
}

int32_t TFilterMgr::GetFilterRecordCount() const {
  return Active_ ? static_cast<int32_t>(Current_.size()) : 0;
}

TZelExprDBDataProvider& TFilterMgr::GetDataProvider() const {
  PLAT_ASSERT(Evaluator_ != nullptr, "ExprFilter is not assigned");
  return Evaluator_->DataProvider();
}

int32_t TFilterMgr::GetBaseRecNo() const {
  return GetDataProvider().BaseRecNo();
}

void TFilterMgr::RefreshDataProvider() {
  GetDataProvider().Refresh();
}

// ---------------------------------------------------------------- the cursor's filter

bool TZelDataSet::FilterActive() const {
  return FilterMgr_->Active();
}

void TZelDataSet::InvalidateFilter() {
  // This only marks the filter; it is rebuilt in RefreshFilterIfStale, which the filter's readers
  // call under their lock.
  if (FilterMgr_->Active()) FilterMgr_->MarkStale();
}

bool TZelDataSet::HasFilterEvent() const {
  // Both the handler and OnFilterRecord must be set for the event to count.
  return FilterEventHandler_ != nullptr && OnFilterRecord() != nullptr;
}

bool TZelDataSet::PassFilterEvent(uint32_t RecAddr) {
  if (FilterEventHandler_ == nullptr) return true;
  // The record is read into a separate buffer, so the cursor's current record is not disturbed.
  // Its trailer carries record number 0 because the record has no filter position yet.
  FilterRecBuf_.assign(static_cast<size_t>(RecordBufferSize()), 0);
  ReadRecordBuffer(RecAddr, FilterRecBuf_.data());
  SetRecordTrailer(FilterRecBuf_.data(), RecAddr, 0);
  return FilterEventHandler_(FilterRecBuf_.data());
}

bool TZelDataSet::RecordInFilter(uint32_t RecAddr) const {
  // With no active filter, every record counts as in it.
  return !FilterActive() || FilterMgr_->CheckRecordInFilter(RecAddr);
}

void TZelDataSet::RefreshFilterIfStale() {
  if (FilterMgr_->Active() && FilterMgr_->Stale()) FilterMgr_->ResetFilter();
}

void TZelDataSet::InternalCheckFilterStatus(bool, plat::TUpdateStatus) {
  // Rebuilt before its next use, under that use's lock (never in the middle
  // of the change, whose record buffer and index positions it would move).
  InvalidateFilter();
}

void TZelDataSet::InternalPrepareMasterRecordList(TCompoundList& List) {
  // Without a range, the whole current index is listed from its first key; SetCursorToEnd
  // returning false leaves List empty.
  CheckInternalActive();
  TCursorLock lock(*this, false);
  TIndexItem* index = CurrentIndex();
  if (!RangeOn()) {
    if (!index->BTree().SetCursorToEnd(true)) return;
    index->ListMatchingRecords(index->GetTempKeyBuffer(), 0, stGE, 0, List);
    return;
  }
  // The records of the range, from its start to its end.
  const int32_t first = GetRangeEndRecNo(rmRangeStart);
  const int32_t last = GetRangeEndRecNo(rmRangeEnd);
  // A range whose start is 0, or whose end lies before its start, lists nothing. The stop address
  // is that of the range's last record, and the listing runs from the first record up to it.
  if (first == 0 || last < first) return;
  const uint32_t stop = index->SetRecordNo(last);
  if (stop == 0 || index->SetRecordNo(first) == 0) return;
  index->ListMatchingRecords(index->GetTempKeyBuffer(), 0, stGE, stop, List);
}

void TZelDataSet::ScanRecords(const TRecordVisitor& Visit) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  // Records are visited in the order ListBlocks gives them, and only those that IsRecordInUse
  // accepts for the store's owner flag.
  const uint32_t owner = TableDef_->RecordInterface()->OwnerFlag();
  std::vector<uint32_t> blocks;
  TableDef_->RecordInterface()->ListBlocks(blocks);
  ReadStoredBlocks(blocks, [&](size_t K, const uint8_t* Record) {
    if (IsRecordInUse(Record, owner)) Visit(blocks[K], Record);
  });
}

// A disk store's blocks lie back to back within each run of pages it took,
// and a run in the pages right after another starts past the few bytes its
// predecessor left unused: such neighbours, unused bytes and all, make one
// span. Spans a few pages apart (other tables' or indexes' pages between
// them) are read together, within a window the page cache reads from the
// file in one run where its pages are not held.
void TZelDataSet::ReadStoredBlocks(
    const std::vector<uint32_t>& Blocks,
    const std::function<void(size_t K, const uint8_t* Record)>& Visit) {
  TBaseIOInterface& store = *TableDef_->RecordInterface();
  const auto size = static_cast<uint32_t>(RecordSize_);
  // Blocks are grouped only for a fixed-size disk store whose block size equals the record size.
  // Otherwise gap is -1, and each block is read alone into a buffer of one record.
  const int64_t gap = store.IOMode() == iomDiskFixedSize && store.BlockSize() == size
                          ? store.NeighbourRunGap()
                          : -1;
  // Below the size from which the allocator maps fresh pages for a buffer.
  constexpr uint64_t kWindow = 120 * 1024;
  // Skipped pages cost their copy; a read of their own would cost more.
  constexpr uint64_t kMostSkipped = 16 * 1024;
  const size_t room = gap >= 0 ? std::max<size_t>(kWindow, size) : size;
  const auto run = std::make_unique_for_overwrite<uint8_t[]>(room);
  std::vector<TByteSpan> spans;
  // Each pass reads one group of n blocks, starting at k.
  for (size_t k = 0; k < Blocks.size();) {
    const uint64_t first = Blocks[k];
    spans.assign(1, {Blocks[k], size});
    size_t n = 1;
    if (gap >= 0) {
      uint64_t end = first + size;  // of the last span
      // A block below the end of the previous one ends the group, so only ascending addresses are
      // grouped. With size 200, blocks 1000 and 1200 make one 400-byte span, and then 5000 starts
      // a second span 3600 bytes on (or joins the first if 3600 is the store's gap).
      for (; k + n < Blocks.size(); ++n) {
        const uint64_t next = Blocks[k + n];
        // This check is measured from the group's first block, so the whole group, skipped bytes
        // included, fits within kWindow.
        if (next + size - first > kWindow) break;
        if (next == end || next == end + static_cast<uint64_t>(gap)) {
          spans.back().Count = static_cast<uint32_t>(next + size - spans.back().Position);
        } else if (next > end && next - end <= kMostSkipped) {
          spans.push_back({Blocks[k + n], size});
        } else {
          break;
        }
        end = next + size;
      }
    }
    // ReadSpans is expected to lay the spans end to end in run, since the unpacking below advances
    // by each span's Count.
    RecordMgr_->ReadSpans(spans, run.get());
    const uint8_t* out = run.get();
    size_t i = k;
    for (const TByteSpan& span : spans) {
      // The unsigned difference is at least Count for a block that lies in a later span, so the
      // loop moves on to that span.
      for (; i < k + n && Blocks[i] - span.Position < span.Count; ++i)
        Visit(i, out + (Blocks[i] - span.Position));
      out += span.Count;
    }
    k += n;
  }
}

void TZelDataSet::ReadFilterRecords(
    const std::function<void(uint32_t RecAddr, int32_t RecNo, const uint8_t* Record)>& Visit) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  // The filter is brought up to date under the lock before its addresses are collected.
  RefreshFilterIfStale();
  std::vector<uint32_t> addrs;
  // RecordAt returns 0 past the last position, and filter addresses are never 0, so this collects
  // the whole filter in order.
  for (int32_t pos = 1;; ++pos) {
    const uint32_t addr = FilterMgr_->RecordAt(pos);
    if (addr == 0) break;
    addrs.push_back(addr);
  }
  // In the filter's order; where that goes up through the store, records a
  // few pages apart are read together.
  ReadStoredBlocks(addrs, [&](size_t I, const uint8_t* Record) {
    Visit(addrs[I], FilterMgr_->GetRecNo(addrs[I]), Record);
  });
}

void TZelDataSet::LoadFilterRecord(uint32_t RecAddr) {
  RecordMgr_->ReadRecord(RecAddr, RecBuf_.data(), true);
  // The trailer carries the filter's record number, which is the address itself in a query.
  SetRecordTrailer(RecBuf_.data(), RecAddr, FilterMgr_->GetRecNo(RecAddr));
  CurrentRecordFlag_ = true;
}

uint32_t TZelDataSet::NearestFilterRecord(bool Forward) {
  const uint32_t addr = BufferRecAddr(RecBuf_.data(), RecordSize_);
  // When the buffer has no record, its in-use byte is 0, and the move goes to the first or last
  // record depending on direction.
  if (FilterMgr_->CheckRecordInFilter(addr)) return addr;
  if (RecBuf_[rpInUse] == 0) return FilterMgr_->MoveToEnd(Forward);
  TIndexItem* index = CurrentIndex();
  index->CreateKeyBuffer(RecBuf_.data());
  // The record's key is searched for in the current index (GE forward, LE backward). A nonzero
  // result means nothing was found, and so no record.
  if (index->FullIndexSearch(Forward ? stGE : stLE) != 0) return 0;
  return FilterMgr_->FindNearest(0, index->GetRecordNo(), Forward);
}

bool TZelDataSet::MoveToFilterRecord(const std::function<uint32_t()>& Choose) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  RefreshFilterIfStale();
  const uint32_t addr = Choose();
  // When Choose gives no record, the cursor's record buffer is left as it was.
  if (addr == 0) return false;
  LoadFilterRecord(addr);
  return true;
}

bool TZelDataSet::InternalMoveToFilterRecord(TSeekPosition Position, int32_t Offset) {
  return MoveToFilterRecord([&]() -> uint32_t {
    switch (Position) {
      case spFromStart:
        return FilterMgr_->MoveToEnd(true);
      case spFromEnd:
        return FilterMgr_->MoveToEnd(false);
      case spFromCurrent:
        break;
    }
    const uint32_t current = BufferRecAddr(RecBuf_.data(), RecordSize_);
    // With no current record, the move goes to the first or last record depending on the offset's
    // sign. A record outside the filter first moves to its nearest filtered neighbour, and the
    // offset is then not applied.
    if (!CurrentRecordFlag_ && RecBuf_[rpInUse] == 0) return FilterMgr_->MoveToEnd(Offset >= 0);
    if (FilterMgr_->CheckRecordInFilter(current)) return FilterMgr_->MoveBy(current, Offset);
    return NearestFilterRecord(Offset >= 0);
  });
}

bool TZelDataSet::FindInFilter(TIndexSearchType SearchType, const std::string& IndexName,
                               const TSearchModifier& Modifier) {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  RefreshFilterIfStale();
  if (!InternalFind(SearchType, IndexName, Modifier)) return false;
  uint32_t addr = BufferRecAddr(RecBuf_.data(), RecordSize_);
  if (!FilterMgr_->CheckRecordInFilter(addr)) {
    // An exact search fails when the record it found is filtered out. stLEG looks forward first
    // and then falls back to backward.
    if (SearchType == stEQ) return false;
    const bool forward = SearchType == stGE || SearchType == stGT || SearchType == stLEG;
    addr = NearestFilterRecord(forward);
    if (addr == 0 && SearchType == stLEG) addr = NearestFilterRecord(false);
    if (addr == 0) return false;
  }
  return SetToRecord(addr, nullptr, true, false);
}

bool TZelDataSet::FilterCurrentRecord() {
  return MoveToFilterRecord([&]() -> uint32_t {
    const uint32_t addr = BufferRecAddr(RecBuf_.data(), RecordSize_);
    return FilterMgr_->CheckRecordInFilter(addr) ? addr : 0;
  });
}

bool TZelDataSet::FilterSetRecordNo(int32_t RecNo) {
  // RecNo is 1-based; any number outside 1 to the count gives false.
  return MoveToFilterRecord([&] { return FilterMgr_->RecordAt(RecNo); });
}

int32_t TZelDataSet::GetFilterRecordCount() {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  RefreshFilterIfStale();
  return FilterMgr_->GetFilterRecordCount();
}

void TZelDataSet::InternalSetFilter() {
  static const char* const Context = "TZelDataSet.InternalSetFilter";
  // With neither a text nor an event handler, the filter stays closed, and the cursor shows every
  // row.
  if (FilterMgr_->Active()) FilterMgr_->CloseFilter();
  if (Filter().empty() && OnFilterRecord() == nullptr) return;
  FilterMgr_->SetFilterText(Filter());
  FilterMgr_->SetFilterOptions(FilterOptions());
  TCursorLock lock(*this, false);
  // The lock is held while the filter evaluates the cursor's records.
  if (!FilterMgr_->OpenFilter(*this))
    ZelDatabaseError(ZelErrInvalidFilter, Context, FilterMgr_->ErrorText(), this);
  FilterMgr_->RefreshDataProvider();
}

void TZelDataSet::InternalClearFilter() {
  // The query state is taken from the database before closing, so the next filter is built for the
  // right mode.
  FilterMgr_->SetQueryActive(DataBase_ != nullptr && DataBase_->QueryActive_);
  FilterMgr_->CloseFilter();
}

void TZelDataSet::SetInQuery(bool Value) {
  FilterMgr_->SetQueryActive(Value);
}

int32_t TZelDataSet::DatasetGetNextAutoIncValue() {
  CheckInternalActive();
  TCursorLock lock(*this, false);
  // When the lock reports that it was not taken, the table header is read again before its counter
  // is used.
  if (!lock.Taken()) ReadTableHeader();
  return TableDef_->TableHeader()->GetRecordAutoIncVal() + 1;
}

// ---------------------------------------------------------------- the dataset protocol's filter

bool TZelBaseTable::RecordProcFilter(const uint8_t* Buffer) {
  // Without an event or a filter buffer, every record passes.
  if (OnFilterRecord() == nullptr || FilterBuffer_ == nullptr) return true;
  // The record is copied into FilterBuffer_ under the dsFilter state, so field reads inside the
  // event see this record, with its calculated fields computed. accept starts as true.
  plat::TTempState temp(*this, plat::dsFilter);
  std::memcpy(FilterBuffer_, Buffer, static_cast<size_t>(RecordBufferSize()));
  GetCalcFields(FilterBuffer_);
  bool accept = true;
  OnFilterRecord()(this, accept);
  return accept;
}

void TZelBaseTable::SetFiltered(bool Value) {
  // A closed table only records the property.
  if (!Active()) {
    plat::TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  // Setting false when it is already false still clears the filter, which also picks up the
  // database's query state again. First runs in every open case.
  if (Value != Filtered()) {
    if (Value)
      InternalSetFilter();
    else
      InternalClearFilter();
    plat::TDataSet::SetFiltered(Value);
  } else if (!Value) {
    InternalClearFilter();
  }
  First();
}

void TZelBaseTable::SetFilterText(const std::string& Value) {
  // An unchanged text, or a closed or unfiltered table, only stores the value.
  if (!Active() || !Filtered() || Value == Filter()) {
    plat::TDataSet::SetFilterText(Value);
    return;
  }
  CheckBrowseMode();
  plat::TDataSet::SetFilterText(Value);
  ReapplyFilter(*this);
}

void TZelBaseTable::SetFilterOptions(plat::TFilterOptions Value) {
  if (!Active() || !Filtered() || Value == FilterOptions()) {
    plat::TDataSet::SetFilterOptions(Value);
    return;
  }
  CheckBrowseMode();
  plat::TDataSet::SetFilterOptions(Value);
  ReapplyFilter(*this);
}

void TZelBaseTable::SetOnFilterRecord(const plat::TFilterRecordEvent& Value) {
  plat::TDataSet::SetOnFilterRecord(Value);
  // An open filter is reapplied on every new event, without comparing the new event with the old
  // one.
  if (!Active() || !Filtered()) return;
  CheckBrowseMode();
  ReapplyFilter(*this);
}

bool TZelBaseTable::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  bool moved = false;
  // Restart goes to the first or last row; otherwise the move is one row in the chosen direction.
  // Found records whether it moved, and the scroll-after event runs only when it did.
  if (Restart)
    moved = GoForward ? DataSetFirst() : DataSetLast();
  else
    moved = GoForward ? DataSetNext() : DataSetPrior();
  SetFound(moved);
  if (moved) {
    Resync({plat::rmExact, plat::rmCenter});
    DoAfterScroll();
  }
  return moved;
}

void TZelBaseTable::AssignFilterExpr(TZelFilterExprDriver& Driver) {
  TFilterMgr& filter = FilterMgr();
  filter.SetExcludeRelopNulls(Driver.ExcludeRelopNulls());
  // A driver-made filter always runs in query mode, and its order index is chosen before the lock
  // and the evaluation.
  filter.SetQueryActive(true);
  if (!Driver.OrderIndexName().empty()) InternalSetIndexName(Driver.OrderIndexName());
  TCursorLock lock(*this, false);
  filter.AssignExpr(*this, Driver);
  // An assessment leaves the cursor where it is and reports the total record count as the largest
  // possible result. Otherwise the cursor goes to the first filtered record, unless the driver
  // asks to leave it unpositioned.
  if (Driver.AssessExprOnly())
    Driver.SetMaximalResultSetSize(GetTotalRecordCount());
  else if (!Driver.LeaveUnpositioned())
    DataSetFirst();
}

}  // namespace zel
