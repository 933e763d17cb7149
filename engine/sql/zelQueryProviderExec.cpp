// Statements that give no result set: INSERT, UPDATE and DELETE work through
// the item's result dataset opened on the target table; the schema
// statements through a table component and the table's restructuring. And
// what a statement kept parsed from one run to the next needs: the check
// that its tables still fit the parse, and the release of its plans.

#include "engine/sql/zelQueryProvider.h"

#include <exception>

#include "engine/dataset/zelDatabaseFilters.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelDataRestructure.h"

namespace zel {

// The values of the target's record buffer, through which the INSERT values
// and the SET expressions of an UPDATE are evaluated (SET reads the row
// being changed).
class TZelTargetRowProvider {
 public:
  explicit TZelTargetRowProvider(TZelQueryDataset& Target)
      : DBInterface_(Target.DataBase()), Provider_(&DBInterface_) {
    Provider_.Initialize(&Target);
    Provider_.SetReadDataFromRecBuf(true);
  }
  TZelExprDataProvider* Get() { return &Provider_; }
  // The target's field number of each INSERT column, found at the first
  // run; and the values of the row being inserted.
  bool ColumnsKnown() const { return ColumnsKnown_; }
  const std::vector<int32_t>& Columns() const { return Columns_; }
  void SetColumns(std::vector<int32_t> Value) {
    Columns_ = std::move(Value);
    ColumnsKnown_ = true;
  }
  std::vector<plat::Variant>& Row() { return Row_; }

 private:
  TZelDataProviderDBInterface DBInterface_;
  TZelExprDBDataProvider Provider_;
  bool ColumnsKnown_ = false;
  std::vector<int32_t> Columns_;
  std::vector<plat::Variant> Row_;
};

namespace {

// Closes the target's result dataset when the statement ends; with Keep
// only when it fails.
class TCloseAtEnd {
 public:
  explicit TCloseAtEnd(TZelQueryDataset& DataSet, bool Keep = false)
      : DataSet_(DataSet), Keep_(Keep), Exceptions_(std::uncaught_exceptions()) {}
  ~TCloseAtEnd() {
    if (Keep_ && std::uncaught_exceptions() == Exceptions_) return;
    // The statement's own failure, if any, is the one to report.
    try {
      DataSet_.Close();
    } catch (...) {
    }
  }
  TCloseAtEnd(const TCloseAtEnd&) = delete;
  TCloseAtEnd& operator=(const TCloseAtEnd&) = delete;

 private:
  TZelQueryDataset& DataSet_;
  bool Keep_;
  int Exceptions_;
};

// Holds the database exclusively for a schema change of a disk table and
// puts it back as it found it afterwards (exclusive setting, connection,
// master key and login), also when the change or the exclusive reconnect
// fails.
class TExclusiveReconnect {
 public:
  TExclusiveReconnect(TZelDataBase& Database, bool NeedExclusive)
      : Database_(Database), WasConnected_(Database.Connected()) {
    if (!WasConnected_) Database_.SetConnected(true);
    if (!NeedExclusive || Database_.Exclusive()) return;
    try {
      // A failure puts the connection back as it was.
      Database_.Reconnect(true);
    } catch (...) {
      Restore();
      throw;
    }
    Changed_ = true;
  }
  ~TExclusiveReconnect() { Restore(); }
  TExclusiveReconnect(const TExclusiveReconnect&) = delete;
  TExclusiveReconnect& operator=(const TExclusiveReconnect&) = delete;

 private:
  void Restore() noexcept {
    // The failure that ended the scope, if any, is the one to report.
    try {
      if (Changed_) Database_.Reconnect(false);
    } catch (...) {
    }
    Changed_ = false;
    try {
      if (!WasConnected_) Database_.SetConnected(false);
    } catch (...) {
    }
  }

  TZelDataBase& Database_;
  bool WasConnected_;
  bool Changed_ = false;
};

}  // namespace

bool TZelQueryProvider::ExecSQL() {
  return !Items_.empty() && Items_[0]->ExecSQL();
}

bool TZelQueryProviderItem::ExecSQL() {
  switch (Engine_->GetSQLStatementType()) {
    case zsSQLInsert:
      return InternalExecuteInsertStatement();
    case zsSQLDelete:
      return InternalExecuteDeleteStatement();
    case zsSQLUpdate:
      return InternalExecuteUpdateStatement();
    case zsSchemaManipulation:
      return InternalExecuteSchemaStatement();
    default:
      return Fail("SQL statement cannot be executed by ExecSQL");
  }
}

void TZelQueryProviderItem::OpenTargetResultSet() {
  BindParams(nullptr);
  TTableNameItem* target = TargetTable();
  PLAT_ASSERT(ResultSet_ != nullptr && target != nullptr, "Result set is not assigned");
  ResultSet_->Close();
  ResultSet_->SetDataBase(Provider_.Database());
  ResultSet_->SetTableName(target->TableName());
  ResultSet_->SetMemory(target->Memory());
  ResultSet_->Open();
}

bool TZelQueryProviderItem::InternalExecuteInsertStatement() {
  TZelInsertParser& parser = Engine_->InsertParser();
  // A memory table's target could be dropped meanwhile.
  const bool keep =
      Provider_.KeepTargetOpen() && !parser.HasSelectClause() && !TargetTable()->Memory();
  // The kept target's layout and the values' evaluators built on it serve
  // every run of the statement; parameters are bound into the parsed nodes
  // the evaluators read.
  ReuseOrOpenTarget(keep && KeptValues_ != nullptr);
  TCloseAtEnd close(*ResultSet_, keep);
  std::shared_ptr<TZelTargetRowProvider> target = KeptValues_;
  if (target == nullptr) {
    target = std::make_shared<TZelTargetRowProvider>(*ResultSet_);
    parser.Values().Prepare(target->Get());
    if (keep) KeptValues_ = target;
  }
  const plat::TStringList& columns = parser.Columns();
  TZelRowConstructor& values = parser.Values();
  if (!parser.HasSelectClause()) {
    // Every value is taken before the record is cleared for the new row.
    std::vector<plat::Variant>& row = target->Row();
    row.clear();
    for (int32_t i = 0; i < columns.Count(); ++i)
      row.push_back(i < values.Count() ? values.GetItems(i)->GetRowData()
                                       : plat::Variant::MakeNull());
    if (!target->ColumnsKnown()) {
      std::vector<std::string> names;
      for (int32_t i = 0; i < columns.Count(); ++i) names.push_back(columns.Strings(i));
      target->SetColumns(ResultSet_->TargetFieldNos(names, "TZelQueryDataset.InsertData"));
    }
    ResultSet_->InsertRow(target->Columns(), row);
    return true;
  }
  FieldsMadeOver_ = nullptr;
  ResultSet_->ForgetRawColumns();
  ResultFields_->Clear();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TResultSetField* field = ResultFields_->Add();
    field->FieldName = columns.Strings(i);
    field->Value =
        i < values.Count() ? values.GetItems(i)->GetRowData() : plat::Variant::MakeNull();
  }
  PLAT_ASSERT(Children_.size() == 1, "Insert select count is incorrect");
  TZelQueryProviderItem& select = *Children_[0];
  // The rows go into a disk table straight from the SELECT's plan where a
  // failure takes them all back and the SELECT reads nothing the INSERT
  // changes.
  TInsertInto into{ResultSet_.get(), ResultFields_.get()};
  const bool stream = Provider_.OwnTransaction() && !TargetTable()->Memory() &&
                      !ResultSet_->Memory() && !ReadsTarget();
  const bool built = select.Prepare() && select.CreateResultSet(stream ? &into : nullptr);
  if (built && !into.Done)
    ResultSet_->InsertDataFromDataset(*ResultFields_, select.ResultSet(), true, false);
  return built;
}

bool TZelQueryProviderItem::ReadsTarget() const {
  const std::string& target = TargetTable()->TableName();
  for (int32_t i = 0; i < Provider_.Count(); ++i) {
    const TZelQueryProviderItem* item = Provider_.Items(i);
    if (item == this) continue;
    const TTableList& list = *item->Engine_->TableList();
    for (int32_t k = 0; k < list.Count(); ++k)
      if (plat::AnsiSameText(list.Items(k)->TableName(), target)) return true;
  }
  return false;
}

void TZelQueryProviderItem::ReuseOrOpenTarget(bool Keep) {
  // A target kept open from the last run, as ReleasePlans left it, keeps
  // the evaluators built on its layout; a target opened anew drops them.
  if (Keep && ResultSet_->Active()) {
    BindParams(nullptr);
    return;
  }
  KeptValues_.reset();
  OpenTargetResultSet();
}

bool TZelQueryProviderItem::InternalExecuteDeleteStatement() {
  ReuseOrOpenTarget(Provider_.KeepTargetOpen());
  TCloseAtEnd close(*ResultSet_, Provider_.KeepTargetOpen());
  const bool allRows = !Engine_->DeleteParser().HasWhereClause();
  // Every row to delete is known before the first goes.
  std::vector<uint32_t> rows;
  if (!allRows) {
    PLAT_ASSERT(Children_.size() == 1, "Delete where count is incorrect");
    TZelQueryProviderItem& where = *Children_[0];
    if (!where.Prepare()) return false;
    where.CreateResultList(rows);
  }
  ResultSet_->DeleteData(allRows, rows);
  return true;
}

bool TZelQueryProviderItem::InternalExecuteUpdateStatement() {
  ReuseOrOpenTarget(Provider_.KeepTargetOpen());
  TCloseAtEnd close(*ResultSet_, Provider_.KeepTargetOpen());
  TZelUpdateParser& parser = Engine_->UpdateParser();
  // The SET evaluators read the kept target's record buffer as they did.
  if (KeptValues_ == nullptr) {
    KeptValues_ = std::make_shared<TZelTargetRowProvider>(*ResultSet_);
    parser.SetList().Prepare(KeptValues_->Get());
  }
  const bool allRows = !parser.HasWhereClause();
  // Every row to change is known before the first changes, so a changed
  // key never moves a row ahead of the walk or twice through it.
  std::vector<uint32_t> rows;
  if (!allRows) {
    PLAT_ASSERT(!Children_.empty(), "Update where count is incorrect");
    TZelQueryProviderItem& where = *Children_.back();
    // Its references to the target are its own rows.
    where.SetIsCorrelated(false);
    if (!where.Prepare()) return false;
    where.CreateResultList(rows);
  }
  ResultSet_->UpdateData(allRows, rows, parser.SetList());
  return true;
}

bool TZelQueryProviderItem::InternalExecuteSchemaStatement() {
  TZelDataBase& db = *Provider_.Database();
  TZelSchemaManipulationParser& parser = Engine_->SchemaParser();
  const TSQLSchemaManipulationOp op = parser.Operation();
  const TTableNameItem& target = *TargetTable();
  // A new table and a memory table need no exclusive hold of the file.
  TExclusiveReconnect hold(db, op != ddCreateTable && !target.Memory() && !db.IsMemoryDatabase());
  TZelTable table;
  table.SetDataBase(&db);
  table.SetTableName(target.TableName());
  table.SetMemory(target.Memory());
  if (op == ddDropTable) {
    db.DeleteTable(target.TableName(), target.Memory());
    return true;
  }
  TInternalFields fields;
  plat::TIndexDefs indexes;
  if (op != ddCreateTable) {
    table.Open();
    fields.Assign(&table.TableDef().InternalFields());
    indexes.Assign(&table.IndexDefs());
    table.Close();
  }
  if (!parser.ValidateTableChanges(fields, &indexes)) return Fail(parser.GetErrorMsg());
  if (op == ddCreateTable) {
    const TInternalFields& added = parser.AddedFields();
    for (int32_t i = 0; i < added.Count(); ++i) {
      const TInternalFieldItem* item = added.GetIndex(i);
      table.FieldDefs().Add(item->FieldName(), item->DataType(), item->FieldSize(),
                            item->Required());
    }
    if (!parser.IndexName().empty() || parser.IndexOptions().Contains(plat::ixPrimary))
      table.IndexDefs().Add(parser.IndexName(), parser.GetIndexFieldsAsText(),
                            parser.IndexOptions());
    return table.CreateTable();
  }
  parser.SetRestructureFieldDefs(table.RestructureFieldDefs());
  parser.SetRestructureIndexDefs(table.RestructureIndexDefs());
  table.RestructureTable(TInternalRestructureRecord{});
  return true;
}

// ---------------------------------------------------------------- kept statements

bool TZelQueryProvider::TablesUnchanged() {
  if (Database_ == nullptr || !Database_->Connected()) return false;
  for (const auto& item : Items_) {
    const TTableList& list = *item->Engine().TableList();
    for (int32_t i = 0; i < list.Count(); ++i)
      if (!TableUnchanged(*list.Items(i))) return false;
  }
  return true;
}

bool TZelQueryProvider::TableUnchanged(const TTableNameItem& Table) {
  TZelDataBase& db = *Database_;
  if (!Table.Memory() && !db.IsMemoryDatabase() && !db.Exclusive()) return true;
  const auto find = [&](bool Memory, TTableDef& Def) {
    try {
      db.QueryTableDef(Table.TableName(), Memory, Def);
      return true;
    } catch (const EZelDatabaseError&) {
      return false;
    }
  };
  TTableDef def;
  if (!find(Table.Memory(), def)) return false;
  // A disk table comes first where the statement did not say memory.
  TTableDef disk;
  if (Table.Memory() && !Table.MemorySpecified() && !db.IsMemoryDatabase() && find(false, disk))
    return false;
  const TInternalFields& now = def.InternalFields();
  const TInternalFields& parsed = *Table.TableFields();
  if (now.Count() != parsed.Count()) return false;
  for (int32_t i = 0; i < now.Count(); ++i) {
    const TInternalFieldItem& a = *now.GetIndex(i);
    const TInternalFieldItem& b = *parsed.GetIndex(i);
    if (a.FieldName() != b.FieldName() || a.DataType() != b.DataType() ||
        a.FieldSize() != b.FieldSize() || a.FieldNo() != b.FieldNo() ||
        a.Required() != b.Required() || a.NumDecimalPlaces() != b.NumDecimalPlaces())
      return false;
  }
  return true;
}

void TZelQueryProvider::CloseTarget() {
  if (!Items_.empty() && Items_[0]->GetSQLStatementType() == zsSQLInsert)
    Items_[0]->ResultSet_->Close();
}

bool TZelQueryProvider::PlanKeepable() const {
  return Items_.size() == 1 && Items_[0]->PlanKeepable();
}

bool TZelQueryProvider::WritePlanKeepable() const {
  if (Items_.empty() || Items_.size() > 2) return false;
  const TZelQueryProviderItem& top = *Items_[0];
  const TZelSQLStatementType type = top.GetSQLStatementType();
  if ((type != zsSQLUpdate && type != zsSQLDelete) || !top.ResultSet_->Active() ||
      !top.TablesKeepable())
    return false;
  // Without WHERE the statement has no other part; with it, only its plan.
  return Items_.size() == 1 || (Items_[1]->WhereOnly() && Items_[1]->PlanKeepable());
}

void TZelQueryProvider::ReleasePlans(bool KeepOpen) {
  const bool write = KeepOpen && WritePlanKeepable();
  const bool keep = write || (KeepOpen && PlanKeepable());
  for (const auto& item : Items_) {
    item->ReleaseKeptRows();
    if (item->RowSource_ == nullptr) continue;
    if (item->ResultSet_->RowSource() == item->RowSource_.get())
      item->ResultSet_->SetRowSource(nullptr);
    if (!keep) item->DropRowSource();
  }
  // The result table a kept plan left open, or the target of an UPDATE or
  // DELETE.
  if (keep || Items_.empty() || Items_[0]->GetSQLStatementType() == zsSQLInsert) return;
  Items_[0]->KeptValues_.reset();
  if (Items_[0]->ResultSet_->Active()) Items_[0]->ResultSet_->Close();
}

}  // namespace zel
