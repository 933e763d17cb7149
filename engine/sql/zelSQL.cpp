#include "engine/sql/zelSQL.h"

#include <exception>

#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/expr/zelBaseParser.h"
#include "engine/expr/zelExprEvaluator.h"
#include "engine/sql/zelJoinDataProviderUnit.h"
#include "engine/sql/zelQueryProvider.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelCommonText.h"
#include "engine/storage/zelConsts.h"
#include "platform/db/DBConsts.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace zel {

std::vector<std::string> SplitSQLScript(const std::string& Text) {
  TZelTokenParser tokens;
  tokens.SetTokenString(Text);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  bool hasContent = false;  // a token other than a comment since start
  std::string token;
  for (;;) {
    const TZelSQLToken kind = tokens.GetNextToken(token);
    if (kind == zstEnd && token.empty()) break;
    if (kind == zstEnd && token == ";") {
      const std::size_t end = tokens.CurrChar();
      if (hasContent) pieces.push_back(Text.substr(start, end - start));
      start = end;
      hasContent = false;
      continue;
    }
    if (kind != zstComment) hasContent = true;
  }
  if (hasContent) pieces.push_back(Text.substr(start));
  if (pieces.size() <= 1) return {Text};
  for (std::string& piece : pieces) piece = plat::Trim(piece);
  return pieces;
}

// ---------------------------------------------------------------- TZelQueryDataLink

plat::TDataSet* TZelQueryDataLink::GetDetailDataSet() {
  return Query_;
}

void TZelQueryDataLink::ActiveChanged() {
  if (Query_->Active()) Query_->RefreshParams();
}

void TZelQueryDataLink::CheckBrowseMode() {
  if (Query_->Active()) Query_->CheckBrowseMode();
}

void TZelQueryDataLink::RecordChanged(plat::TField* Field) {
  if (Field == nullptr && Query_->Active()) Query_->RefreshParams();
}

// ---------------------------------------------------------------- TZelQuery

TZelQuery::TZelQuery(plat::TComponent* AOwner)
    : TZelBaseTable(AOwner),
      SQL_(std::make_unique<plat::TStringList>()),
      Params_(std::make_unique<plat::TParams>(this)),
      Provider_(std::make_unique<TZelQueryProvider>()),
      DataLink_(std::make_unique<TZelQueryDataLink>(this)) {
  SQL_->OnChange = [this](plat::TObject*) {
    ++SQLChanges_;
    QueryChanged();
  };
  Provider_->SetParams(Params_.get());
}

TZelQuery::~TZelQuery() {
  // A destructor must not throw: what cannot be closed or dropped here is
  // lost with the query.
  try {
    Close();
    // A kept plan's result table is free to go then.
    ReleaseKeptCursor();
    Provider_->ReleasePlans();
    TZelDataBase* db = DataBase();
    if (!TableName().empty() && db != nullptr && db->Connected() && GetExists())
      db->DeleteTable(TableName(), Memory());
  } catch (...) {
  }
  WatchConnection(nullptr);
  SQL_->OnChange = nullptr;
  DataLink_->SetDataSource(nullptr);
  Bridge_.reset();
}

const plat::TPropList& TZelQuery::PublishedProperties() const {
  static const plat::TPropList list = [this] {
    plat::TPropList result =
        plat::TPublished<TZelQuery>(TZelBaseTable::PublishedProperties())
            .Strings("SQL", [](TZelQuery& q) -> plat::TStrings& { return q.SQL(); })
            .Integer("MaxRecords", &TZelQuery::MaxRecords, &TZelQuery::SetMaxRecords)
            .Boolean("ParamCheck", &TZelQuery::ParamCheck, &TZelQuery::SetParamCheck, true)
            .Boolean("RequestLive", &TZelQuery::RequestLive, &TZelQuery::SetRequestLive)
            .Collection("ParamData", [](TZelQuery& q) -> plat::TCollection& { return q.Params(); });
    // The parameters are written only when there are some.
    plat::TPropInfo params = *result.Find("ParamData");
    params.Stored = [](const plat::TPersistent& q) {
      return static_cast<const TZelQuery&>(q).ParamCount() > 0;
    };
    result.Add(std::move(params));
    return result;
  }();
  return list;
}

void TZelQuery::SetSQL(const plat::TStrings& Value) {
  if (SQL_->Text() == Value.Text()) return;
  SQL_->BeginUpdate();
  try {
    SQL_->Assign(&Value);
  } catch (...) {
    SQL_->EndUpdate();
    throw;
  }
  SQL_->EndUpdate();
}

void TZelQuery::SetDataSource(plat::TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) plat::DatabaseError(plat::SCircularDataLink, this);
  DataLink_->SetDataSource(Value);
}

TZelSQLStatementType TZelQuery::GetSQLStatementType() const {
  return Provider_->GetSQLStatementType();
}

// A SELECT affects no row (its result table may be kept open, counting its
// rows).
int32_t TZelQuery::GetRowsAffected() const {
  return GetSQLStatementType() == zsSQLSelect ? 0 : Provider_->GetRowsAffected();
}

bool TZelQuery::GetCanModify() {
  return Active() && Provider_->GetIsLiveRequest();
}

void TZelQuery::RaiseSQLError(const char* Context, const std::string& Text) {
  ZelDatabaseError(ZelErrSQL, Context, Text, this);
}

void TZelQuery::ConnectDatabase(const char* Context) {
  if (DataBase() == nullptr) ZelDatabaseError(ZelErrNoConnection, Context, "", this);
  if (!DataBase()->Connected()) DataBase()->SetConnected(true);
  if (Provider_->Database() != DataBase()) Provider_->SetDatabase(DataBase());
}

void TZelQuery::ReleaseTarget() {
  if (!TargetHeld_) return;
  TargetHeld_ = false;
  if (WatchedDataBase_ != nullptr) WatchedDataBase_->CancelTransactionEndNotify(&ConnectionWatch_);
  Provider_->CloseTarget();
}

void TZelQuery::WatchConnection(TZelDataBase* Database) {
  if (WatchedDataBase_ == Database) return;
  TextParsed_ = false;
  if (WatchedDataBase_ != nullptr) {
    ReleaseTarget();
    // A kept plan's table closes while the database is still connected.
    ReleaseKeptCursor();
    Provider_->ReleasePlans();
    WatchedDataBase_->UnRegisterClient(&ConnectionWatch_);
  }
  WatchedDataBase_ = Database;
  if (Database == nullptr) return;
  // A reconnection may find the file changed by a connection that held it
  // exclusively meanwhile. The watch ends at the first event, so it never
  // outlives the database (which disconnects before it goes).
  Database->RegisterClient(&ConnectionWatch_,
                           [this](plat::TObject*, bool) { WatchConnection(nullptr); });
}

void TZelQuery::QueryChanged() {
  TextParsed_ = false;
  if (ComponentState().Contains(plat::csReading)) return;
  if (Active()) Close();
  if (Prepared()) UnPrepare();
  if (ParamCheck_ || ComponentState().Contains(plat::csDesigning)) {
    Provider_->SetDatabase(DataBase());
    if (DataBase() != nullptr) {
      if (!DataBase()->Connected()) DataBase()->SetConnected(true);
      Provider_->SetSQL(SQL_->Text());
      // The parameters the text still names keep their objects and values.
      const bool parsed = Provider_->ResetParams();
      // A parse the first prepare may take: while the database stays
      // connected its tables keep their fields (see KeepOrPrepare).
      if (parsed && ParamCheck_) {
        WatchConnection(DataBase());
        TextParsed_ = WatchedDataBase_ == DataBase();
      }
    }
  }
  DataEvent(plat::dePropertyChange, 0);
}

void TZelQuery::Prepare() {
  ConnectDatabase("TZelQuery.Prepare");
  const auto release = plat::OnScopeExit([this] { Provider_->ReleasePlans(); });
  InternalPrepare();
}

void TZelQuery::Enter(TKeptState To) {
  using S = TKeptState;
  const S from = Kept_;
  PLAT_ASSERT(from == To || (from == S::Unprepared && To == S::Prepared) ||
                  (from == S::Prepared && To != S::Prepared) ||
                  (from == S::CursorKept && To == S::Prepared),
              "Query state change not allowed");
  Kept_ = To;
}

void TZelQuery::InternalPrepare() {
  const uint32_t start = GetMSTimeMarker();
  // The statement's result table may go with it.
  ReleaseKeptCursor();
  // Prepared again only when this succeeds.
  Enter(TKeptState::Unprepared);
  // Moving to another database drops the plans made on the one before: done
  // before planning here, so that it never drops the plan made now.
  WatchConnection(Provider_->Database());
  // The parse setting the text made stands while the connection it was made
  // on stayed up, the statement's tables unchanged, as a kept statement's
  // does; a schema statement is parsed for every run.
  const bool parsed = TextParsed_ && ParamCheck_ && WatchedDataBase_ != nullptr &&
                      WatchedDataBase_ == Provider_->Database() &&
                      GetSQLStatementType() != zsSchemaManipulation && Provider_->TablesUnchanged();
  TextParsed_ = false;
  bool ok = parsed && Provider_->KeepValidated();
  if (!ok) {
    Provider_->SetSQL(SQL_->Text());
    // The parameter list is made here too, so that a text set before the
    // database still gets its parameters.
    ok = ParamCheck_ ? Provider_->ValidateSQL() : Provider_->ValidateSQLOnly();
  }
  if (ok) {
    if (DataSource() != nullptr) SetParamsFromDataSource();
    ok = Provider_->PreparePlan();
  }
  Provider_->SetMaxRecords(MaxRecords_);
  PrepareTime_ = GetMSTimeMarker() - start;
  if (!ok) RaiseSQLError("TZelQuery.InternalPrepare", Provider_->GetErrorsAsText());
  Enter(TKeptState::Prepared);
  PreparedLive_ = RequestLive_;
}

bool TZelQuery::KeepOrPrepare() {
  const bool keep = Prepared() && WatchedDataBase_ != nullptr &&
                    WatchedDataBase_ == Provider_->Database() && PreparedLive_ == RequestLive_ &&
                    GetSQLStatementType() != zsSchemaManipulation && Provider_->TablesUnchanged();
  if (!keep) {
    InternalPrepare();
    return false;
  }
  if (DataSource() != nullptr) SetParamsFromDataSource();
  Provider_->SetMaxRecords(MaxRecords_);
  return true;
}

void TZelQuery::CloseLiveBridge() {
  if (Bridge_ == nullptr) return;
  Bridge_->CloseBridge();
  Bridge_.reset();
}

void TZelQuery::UnPrepare() {
  TextParsed_ = false;
  ReleaseKeptCursor();
  Enter(TKeptState::Unprepared);
  CloseLiveBridge();
  ReleaseTarget();
  Provider_->ReleasePlans();
}

void TZelQuery::SetPrepare(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

// Connects the database in query mode and, for a run that wants its own
// transaction, starts one unless the host has; the end of the scope commits
// that transaction when the run was marked Succeeded, and otherwise rolls it
// back, unprepares the statement and closes the query. Either way the
// database's connection is put back as the run found it. A failure of the
// end while the run's own failure leaves the scope is dropped: the run's is
// the one to report.
class TZelQuery::TRunBracket {
 public:
  TRunBracket(TZelQuery& Query, const char* Context, bool OwnTransactionWanted)
      : Query_(Query), Exceptions_(std::uncaught_exceptions()) {
    if (Query.DataBase() == nullptr) ZelDatabaseError(ZelErrNoConnection, Context, "", &Query);
    TZelDataBase& db = *Query.DataBase();
    WasConnected_ = db.Connected();
    Query.ConnectDatabase(Context);
    db.ActivateQueryMode(Query.GetSQLStatementType() != zsSQLSelect);
    HostTransaction_ = db.InTransaction();
    Own_ = OwnTransactionWanted && !HostTransaction_;
    if (Own_) db.StartTransaction();
  }
  TRunBracket(const TRunBracket&) = delete;
  TRunBracket& operator=(const TRunBracket&) = delete;
  ~TRunBracket() noexcept(false) {
    if (std::uncaught_exceptions() == Exceptions_) {
      End();
      return;
    }
    try {
      End();
    } catch (...) {
      // The run's failure is the one to report.
    }
  }

  void Succeeded() { Succeeded_ = true; }
  // The run is inside a transaction the host started.
  bool HostTransaction() const { return HostTransaction_; }
  // The run is inside a transaction of its own, rolled back when it fails.
  bool OwnTransaction() const { return Own_; }

 private:
  void End() {
    TZelDataBase& db = *Query_.DataBase();
    db.SetQueryActive(false);
    if (Succeeded_ && Own_) {
      // A commit that fails (a read lock another process keeps from
      // becoming a write lock) undoes the statement: left open, its
      // transaction would make the change permanent at a later commit.
      const auto undo = plat::OnScopeFailure([&] {
        Abandon(db);
        db.SetConnected(WasConnected_);
      });
      db.Commit();
    } else if (!Succeeded_) {
      Abandon(db);
    }
    db.SetConnected(WasConnected_);
  }

  // Rolls back what a failed run did; the failure on its way out is the one
  // to report, so what goes wrong here is dropped.
  void Abandon(TZelDataBase& Db) {
    // What the failed run left behind is not planned on again.
    try {
      Query_.ReleaseKeptCursor();
    } catch (...) {
    }
    Query_.Enter(TKeptState::Unprepared);
    try {
      if (Own_ && Db.InTransaction()) Db.Rollback();
      Query_.Close();
    } catch (...) {
    }
  }

  TZelQuery& Query_;
  int Exceptions_;
  bool WasConnected_ = false;
  bool HostTransaction_ = false;
  bool Own_ = false;
  bool Succeeded_ = false;
};

void TZelQuery::InternalOpen() {
  static const char* const Context = "TZelQuery.InternalOpen";
  const TZelStatementMoment moment;
  // The result lives in memory (where a kept cursor already is).
  if (!Memory()) SetMemory(true);
  ConnectDatabase(Context);
  // The plan of a run that succeeded may stay for the next open.
  bool succeeded = false;
  const auto release = plat::OnScopeExit([&] { Provider_->ReleasePlans(succeeded && Prepared()); });
  // The tables planning reads stay read-locked through the run and its
  // transaction: neither locks them, nor reads their headers, again.
  TTableReadHold hold(DataBase());
  if (KeepOrPrepare() && GetSQLStatementType() == zsSQLSelect && !Provider_->PreparePlan())
    RaiseSQLError(Context, Provider_->GetErrorsAsText());
  if (GetSQLStatementType() != zsSQLSelect) RaiseSQLError(Context, SzelSQLStatmentCannotbeOpened);
  {
    // A SELECT writes nothing to the file (its result table lives in memory)
    // and the hold above keeps what it read read-locked to its end: a
    // transaction of its own would only add a start and a commit, and a
    // failure has nothing on disk to undo.
    TRunBracket run(*this, Context, false);
    const uint32_t start = GetMSTimeMarker();
    Provider_->SetRequestLive(RequestLive_);
    Provider_->SetCreateDefsOnly(CreateDefsOnly_);
    const bool built = Provider_->CreateResultSet();
    OpenTime_ = GetMSTimeMarker() - start;
    if (!built) RaiseSQLError(Context, Provider_->GetErrorsAsText());
    run.Succeeded();
    TZelQueryDataset& result = *Provider_->GetResultSet();
    try {
      // The cursor kept open on this result table reads it as it was filled
      // now; any other goes.
      const bool reuse = Kept_ == TKeptState::CursorKept && CursorOpen() &&
                         !Provider_->GetIsLiveRequest() &&
                         plat::AnsiSameText(TableName(), result.TableName());
      if (reuse)
        Enter(TKeptState::Prepared);
      else
        ReleaseKeptCursor();
      // A reopen that made a result table of another name drops the old one.
      if (!TableName().empty() && !plat::AnsiSameText(TableName(), result.TableName()) &&
          DataBase()->GetLocalConnectedUserCount(TableName(), true) == 0) {
        plat::TStringList names;
        DataBase()->GetTableNames(names, true);
        if (names.IndexOf(TableName()) >= 0) DataBase()->DeleteTable(TableName(), true);
      }
      if (!reuse) {
        SetTableName(result.TableName());
        // The order is the new result's first index; an index of the last
        // result's table left current would be kept wherever the new table
        // has one of its name (every result names its group index alike).
        InternalSetIndexName("");
        SetReadOnly(!Provider_->GetIsLiveRequest());
      }
      OpenDataset(reuse);
      if (Provider_->GetIsLiveRequest()) {
        if (Bridge_ == nullptr) Bridge_ = std::make_unique<TZelDatasetBridge>();
        Bridge_->CloseBridge();
        Bridge_->SetDataBase(DataBase());
        Provider_->SetLiveResultBridge(*Bridge_);
        for (int32_t i = 0; i < FieldCount(); ++i) {
          plat::TField* field = Fields().Fields(i);
          plat::TField* source = result.FindField(field->FieldName());
          field->SetReadOnly(source == nullptr || source->ReadOnly());
        }
      }
      // A plan kept for the next open keeps its result table open too: the
      // next open empties and fills it again.
      if (!Provider_->PlanKeepable()) result.Close();
    } catch (...) {
      result.Close();
      if (Bridge_ != nullptr) Bridge_->CloseBridge();
      throw;
    }
  }
  if (Provider_->GetIsLiveRequest() && Bridge_ != nullptr && !Bridge_->IsBridgeOpen())
    Provider_->SetLiveResultBridge(*Bridge_);
  succeeded = true;
}

void TZelQuery::InternalClose() {
  CloseLiveBridge();
  // A plan kept for the next open keeps its result table open: the cursor
  // on it stays open too, rather than be opened again on the same table.
  const TZelQueryDataset* result = Provider_->GetResultSet();
  const bool keep = Prepared() && !CreateDefsOnly_ && Provider_->PlanKeepable() &&
                    result != nullptr && result->Active() &&
                    plat::AnsiSameText(result->TableName(), TableName());
  CloseDataset(keep);
  // A failed open closes what it had taken, a kept cursor too.
  if (keep)
    Enter(TKeptState::CursorKept);
  else if (Kept_ == TKeptState::CursorKept)
    Enter(TKeptState::Prepared);
}

void TZelQuery::ReleaseKeptCursor() {
  if (Kept_ != TKeptState::CursorKept) return;
  Enter(TKeptState::Prepared);
  DataSetClose();
}

void TZelQuery::InternalRefresh() {
  static const char* const Context = "TZelQuery.InternalRefresh";
  DisableControls();
  try {
    const auto release = plat::OnScopeExit([this] { Provider_->ReleasePlans(); });
    {
      // As at an open: the hold, not a transaction, keeps the tables read.
      TTableReadHold hold(DataBase());
      TRunBracket run(*this, Context, false);
      Provider_->SetRequestLive(RequestLive_);
      // A statement whose subqueries were released with the last result is
      // parsed again before it is planned anew.
      const bool built =
          Provider_->ValidateSQLOnly() && Provider_->PreparePlan() && Provider_->CreateResultSet();
      if (!built) RaiseSQLError(Context, Provider_->GetErrorsAsText());
      run.Succeeded();
      TZelQueryDataset& result = *Provider_->GetResultSet();
      result.Close();
      // The new result has a table of its own: the cursor moves over to it
      // (same columns) and the old table goes.
      if (!plat::AnsiSameText(TableName_, result.TableName())) {
        const std::string old = TableName_;
        DataSetClose();
        TableName_ = result.TableName();
        DataSetOpen();
        DataBase()->DeleteTable(old, true);
      }
    }
    TZelBaseTable::InternalRefresh();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TZelQuery::MoveBridgeToSourceRow(const char* Context) {
  PLAT_ASSERT(Bridge_ != nullptr, "LiveResultBridge is not assigned");
  PLAT_ASSERT(Bridge_->IsBridgeOpen(), "LiveResultBridge is not active");
  (void)Context;
  Bridge_->MoveToRecAddrAndValidate(
      static_cast<uint32_t>(FieldByName(ResultRecAddrFieldName)->AsInteger()),
      static_cast<uint32_t>(FieldByName(ResultRecModFlagFieldName)->AsInteger()));
}

void TZelQuery::InternalPost() {
  if (Provider_->GetIsLiveRequest()) {
    PLAT_ASSERT(Bridge_ != nullptr, "LiveResultBridge is not assigned");
    PLAT_ASSERT(Bridge_->IsBridgeOpen(), "LiveResultBridge is not active");
    const bool editing = State() == plat::dsEdit;
    uint32_t stamp = 0;
    if (editing) {
      MoveBridgeToSourceRow("TZelQuery.InternalPost");
      stamp = static_cast<uint32_t>(FieldByName(ResultRecModFlagFieldName)->AsInteger());
    } else {
      Bridge_->ClearRecord(nullptr);
    }
    // A refused post leaves no blob pending on the bridge.
    const auto dropBlobs = plat::OnScopeFailure([this] { Bridge_->ClearBlobSlots(); });
    // Every data field that shows a column of the source goes back to it.
    for (int32_t i = 0; i < FieldCount(); ++i) {
      plat::TField* field = Fields().Fields(i);
      if (field->FieldKind() != plat::fkData) continue;
      for (int32_t k = 0; k < Bridge_->GetInternalFieldCount(); ++k) {
        if (!plat::AnsiSameText(Bridge_->GetInternalField(k)->SourceField(), field->FieldName()))
          continue;
        auto* blob = dynamic_cast<plat::TBlobField*>(field);
        if (blob != nullptr && Bridge_->IsFieldBlob(k)) {
          // A blob takes its bytes whole: no variant carries them.
          plat::TMemoryStream bytes;
          blob->SaveToStream(bytes);
          bytes.SetPosition(0);
          Bridge_->DataSetSetFieldStream(k, bytes.Size() == 0, bytes);
        } else {
          Bridge_->DataSetSetFieldDataAsVariant(
              k, field->IsNull() ? plat::Null() : field->AsVariant());
        }
        break;
      }
    }
    if (editing) {
      Bridge_->UpdateRecord();
      FieldByName(ResultRecModFlagFieldName)->SetAsInteger(static_cast<int32_t>(stamp + 1));
    } else {
      Bridge_->AddRecord(true);
      FieldByName(ResultRecAddrFieldName)
          ->SetAsInteger(static_cast<int32_t>(Bridge_->GetRecAddr()));
      FieldByName(ResultRecModFlagFieldName)
          ->SetAsInteger(static_cast<int32_t>(Bridge_->GetRecModFlag()));
    }
  }
  TZelBaseTable::InternalPost();
}

void TZelQuery::InternalDelete() {
  if (Provider_->GetIsLiveRequest()) {
    MoveBridgeToSourceRow("TZelQuery.InternalDelete");
    Bridge_->DeleteRecord(nullptr);
  }
  TZelBaseTable::InternalDelete();
}

void TZelQuery::InternalOpenForDefs() {
  CreateDefsOnly_ = true;
  InternalOpen();
}

void TZelQuery::InternalCloseForDefs() {
  InternalClose();
  CreateDefsOnly_ = false;
}

void TZelQuery::ExecSQL() {
  static const char* const Context = "TZelQuery.ExecSQL";
  if (DataBase() == nullptr) ZelDatabaseError(ZelErrNoConnection, Context, "", this);
  if (Active()) Close();
  ConnectDatabase(Context);
  // The lines are joined again only after the list told of a change, or
  // while it is inside an update, which tells of its changes at the end.
  if (ScriptPieces_.empty() || SQLChanges_ != ScriptChanges_ || SQL_->UpdateCount() != 0) {
    const std::string text = SQL_->Text();
    if (text != ScriptText_ || ScriptPieces_.empty()) {
      ScriptPieces_ = SplitSQLScript(text);
      ScriptText_ = text;
    }
    ScriptChanges_ = SQLChanges_;
  }
  if (ScriptPieces_.size() <= 1) {
    InternalExecSQL();
    return;
  }
  // Setting each statement's text changes the pieces.
  const std::vector<std::string> pieces = ScriptPieces_;
  // The values the host gave for the script reach every statement that
  // names them, also past statements that name none.
  plat::TParams given;
  given.Assign(Params_.get());
  for (const std::string& piece : pieces) {
    SQL_->SetText(piece);
    Params_->AssignValues(given);
    InternalExecSQL();
  }
}

void TZelQuery::InternalExecSQL() {
  static const char* const Context = "TZelQuery.InternalExecSQL";
  const TZelStatementMoment moment;
  // A run lets go of a SELECT's plan and so of its result table; an UPDATE
  // or DELETE that succeeded may keep its own for the next run.
  ReleaseKeptCursor();
  bool succeeded = false;
  const auto release = plat::OnScopeExit([&] { Provider_->ReleasePlans(succeeded && Prepared()); });
  // Each run takes the master's current record.
  KeepOrPrepare();
  const TZelSQLStatementType type = GetSQLStatementType();
  if (type == zsSchemaManipulation && DataBase()->InTransaction())
    ZelDatabaseError(ZelErrInTransaction, Context, "", this);
  {
    TRunBracket run(*this, Context,
                    DataBase()->DataBaseName() != MemoryDatabaseName &&
                        (type == zsSQLInsert || type == zsSQLDelete || type == zsSQLUpdate));
    // Inside the host's transaction the target of an INSERT stays open from
    // run to run, until the transaction ends.
    const bool keepTarget =
        type == zsSQLInsert && run.HostTransaction() && WatchedDataBase_ == DataBase();
    // An UPDATE's or DELETE's target is left open as a kept SELECT's table
    // is: ReleasePlans closes it unless the plan qualifies.
    Provider_->SetKeepTargetOpen(keepTarget || type == zsSQLUpdate || type == zsSQLDelete);
    Provider_->SetOwnTransaction(run.OwnTransaction());
    if (!Provider_->ExecSQL()) RaiseSQLError(Context, Provider_->GetErrorsAsText());
    if (keepTarget && !TargetHeld_) {
      DataBase()->NotifyTransactionEnd(&ConnectionWatch_, [this] { ReleaseTarget(); });
      TargetHeld_ = true;
    }
    run.Succeeded();
  }
  // Only once the bracket's commit went through may the plan be kept.
  succeeded = true;
}

void TZelQuery::SetParamsFromDataSource() {
  plat::TDataSource* source = DataLink_->DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  plat::TDataSet& master = *source->DataSet();
  for (int32_t i = 0; i < Params_->Count(); ++i) {
    plat::TParam* param = Params_->Items(i);
    if (param->Bound()) continue;
    param->AssignField(master.FieldByName(param->Name()));
    param->SetBound(false);
  }
}

void TZelQuery::RefreshParams() {
  DisableControls();
  try {
    plat::TDataSource* source = DataLink_->DataSource();
    if (source != nullptr && source->DataSet() != nullptr && source->DataSet()->Active() &&
        source->DataSet()->State() != plat::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace zel
