// TDataSet: opening and closing, the editing state machine, fields, bookmarks
// and data events. The record-buffer ring and navigation are in
// DataSetBuffers.cpp.

#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/db/DataSource.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace plat {

// Used by SetActive, UpdateRecord and SetFields to decide whether a pending edit exists; the
// calculation and filter states are not edit modes, though fields may be written in them (see
// IsWriteMode).
bool IsEditMode(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey;
}

// Wider than IsEditMode: it adds states in which the framework itself writes field values, such as
// dsCalcFields, which GetCalcFields enters through TTempState.
bool IsWriteMode(TDataSetState State) {
  switch (State) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return true;
    default:
      return false;
  }
}

TRecordBuffer AllocRecordMem(size_t Size) {
  // A size of 0 still allocates one byte, so the result is never null and always goes through
  // delete[]; the trailing () zero-fills the bytes.
  return new uint8_t[Size == 0 ? 1 : Size]();
}

void FreeRecordMem(TRecordBuffer Buffer) noexcept {
  // delete[] on null does nothing, so a buffer that was already cleared can be passed again.
  delete[] Buffer;
}

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      fieldDefs_(std::make_unique<TFieldDefs>(this)),
      fields_(std::make_unique<TFields>(this)) {}

TDataSet::~TDataSet() {
  // Called first so that any Close reached from here takes the destroying path in SetActive, which
  // fires no events and does not post.
  Destroying();
  // The descendant's InternalClose is gone; what it left is released here.
  FreeBuffers();
  // Set directly rather than through SetState, so no deUpdateState goes out to sources from a
  // dataset being torn down.
  state_ = dsInactive;
  // Each source is detached by clearing its pointer directly, not through RemoveDataSource;
  // walking a copy keeps the loop valid if UpdateState touches dataSources_.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) {
    source->dataSet_ = nullptr;
    source->UpdateState();
  }
  dataSources_.clear();
  // Fields this dataset owns, or that nobody owns, go with it; the others
  // stay with their owners, detached.
  std::vector<TField*> fields(fields_->fields_);
  // The list is emptied before any field is deleted, so no deleted pointer stays reachable through
  // fields_ while the loop runs.
  fields_->fields_.clear();
  for (TField* field : fields) {
    field->dataSet_ = nullptr;
    if (field->Owner() == nullptr || field->Owner() == this) delete field;
  }
}

// ---- opening and closing ----

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen, this);
}

void TDataSet::SetActive(bool Value) {
  // While streaming, the wanted Active value is only remembered; Loaded applies it once all
  // properties are read.
  if (ComponentState().Contains(csReading)) {
    streamedActive_ = Value;
    return;
  }
  if (Active() == Value) return;
  if (Value) {
    DoBeforeOpen();
    {
      // If OpenCursor throws, the guard marks the dataset inactive and closes the cursor before
      // the exception goes on; on success it does nothing.
      const auto closeAgain = OnScopeFailure([this] {
        state_ = dsInactive;
        CloseCursor();
      });
      OpenCursor(false);
    }
    // Only after the cursor is fully open do sources hear deUpdateState.
    SetState(dsBrowse);
    DoAfterOpen();
    // AfterScroll fires only when there is an active record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = ComponentState().Contains(csDestroying);
    if (!destroying) {
      // A pending edit is posted (or raises and keeps the dataset open).
      if (IsEditMode(state_)) CheckBrowseMode();
      DoBeforeClose();
    }
    // Sources learn of the inactive state while the buffers still exist; CloseCursor frees them
    // after.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

// With InfoQuery only the field definitions are filled; no cursor is opened and no buffers are
// made.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  // True when no fields existed before opening, so the fields in use come from the definitions.
  defaultFields_ = fields_->Count() == 0;
  // The flag is false while InternalOpen runs and becomes true only if it returns normally.
  internalOpenComplete_ = false;
  InternalOpen();
  internalOpenComplete_ = true;
  // The ring is sized only after InternalOpen has run.
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  internalOpenComplete_ = false;
  FreeFieldBuffers();
  // The buffers stay until the descendant has closed: it may look at the
  // active record (to release its lock) while closing.
  const auto freeBuffers = OnScopeExit([this] {
    ClearBuffers();
    FreeBuffers();
  });
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  InternalInitFieldDefs();
  // Marks the definitions current; GetFieldNames reinitialises them only after a dePropertyChange
  // clears this.
  fieldDefs_->SetUpdated(true);
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!streamedActive_) return;
  try {
    SetActive(true);
  } catch (...) {
    // At design time the error goes to InternalHandleException instead of escaping Loaded.
    if (ComponentState().Contains(csDesigning))
      InternalHandleException();
    else
      throw;
  }
}

void TDataSet::InternalHandleException() {
  // A bare throw rethrows the exception being handled, so this must only be called from inside a
  // catch block, as Loaded does; with no active exception the language calls std::terminate.
  throw;
}

// ---- state ----

void TDataSet::SetState(TDataSetState Value) {
  // Any real change of state clears modified_ and tells the sources; setting the same state is
  // silent.
  if (state_ == Value) return;
  state_ = Value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState saved = state_;
  // Example: in dsEdit with modified_ true, GetCalcFields enters dsCalcFields; true is pushed and
  // modified_ becomes false, and RestoreState pops true back, so the pending edit still counts as
  // modified.
  savedModified_.push_back(modified_);
  state_ = Value;
  // Raising disableCount_ makes ControlsDisabled true, so DataEvent reaches no source while the
  // temporary state lasts.
  ++disableCount_;
  modified_ = false;
  return saved;
}

void TDataSet::RestoreState(TDataSetState Value) {
  state_ = Value;
  if (disableCount_ > 0) --disableCount_;
  if (!savedModified_.empty()) {
    modified_ = savedModified_.back();
    savedModified_.pop_back();
  } else {
    modified_ = false;
  }
}

void TDataSet::CheckSetKeyMode() const {
  if (state_ != dsSetKey) DatabaseError(SNotEditing, this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
}

// ---- editing ----

void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  // Loops until Operation succeeds: daFail (the default when no handler changes it) rethrows,
  // daAbort raises EAbort, and daRetry runs the loop again, placing the cursor anew first.
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
    }
  }
}

void TDataSet::Edit() {
  // Already editing or inserting: nothing to do.
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are recomputed before the state changes, so sources see them with the new
  // state.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::DoInsertAppend(bool Append) {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
  if (!Append) {
    UpdateCursorPos();
    // The new record goes before the active one, and remembers it so that
    // the cursor can be placed there while the new record is edited.
    TBookmark next;
    // The bookmark is taken before MoveBuffer shifts the ring, while ActiveBuffer is still the
    // record the new one goes before.
    const bool hasNext = recordCount_ > 0;
    if (hasNext) {
      // A negative bookmark size is clamped to 0.
      next.resize(static_cast<size_t>(std::max(bookmarkSize_, 0)));
      GetBookmarkData(ActiveBuffer(), next.data());
    }
    if (recordCount_ == 0) {
      activeRecord_ = 0;
      recordCount_ = 1;
    } else {
      // Example: with recordCount_ 3 and bufferCount_ 5, the scratch buffer at index 3 is brought
      // to the active position and the count becomes 4; with recordCount_ already 5 the count
      // stays 5 and the last record drops out of the window.
      MoveBuffer(recordCount_, activeRecord_);
      if (recordCount_ < bufferCount_) ++recordCount_;
    }
    // If the cursor's record sat at or after the insert point its index has shifted, so the cursor
    // position becomes unknown (-1).
    if (currentRecord_ >= activeRecord_) CursorPosChanged();
    InitRecord(ActiveBuffer());
    if (hasNext) {
      SetBookmarkData(ActiveBuffer(), next.data());
    } else {
      SetBookmarkFlag(ActiveBuffer(), bfBOF);
    }
  } else {
    // Append rebuilds the window from the end: the cursor goes past the last record and the
    // records before it are read in.
    ClearBuffers();
    InternalLast();
    GetPriorRecords();
    // Example: with bufferCount_ 5 and 2 prior records, recordCount_ becomes 3 and activeRecord_
    // 2; with 5 prior records the oldest buffer is moved to the end and reused, and activeRecord_
    // is 4.
    if (recordCount_ < bufferCount_)
      ++recordCount_;
    else
      MoveBuffer(0, recordCount_);
    activeRecord_ = recordCount_ - 1;
    CursorPosChanged();
    InitRecord(ActiveBuffer());
    SetBookmarkFlag(ActiveBuffer(), bfEOF);
  }
  bof_ = false;
  eof_ = false;
  InternalInsert();
  SetState(dsInsert);
  {
    // If OnNewRecord throws, the insert is dropped: the dataset returns to browse, the buffers are
    // resynchronised from the cursor, and the exception goes on.
    const auto backToBrowse = OnScopeFailure([this] {
      UpdateCursorPos();
      FreeFieldBuffers();
      SetState(dsBrowse);
      Resync({});
    });
    DoOnNewRecord();
  }
  // Values set by OnNewRecord alone do not count as a change, so a CheckBrowseMode cancels such a
  // record instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

// Every new record buffer is marked bfInserted; DoInsertAppend then overrides the flag with a
// bookmark or with bfBOF or bfEOF.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::UpdateRecord() {
  // This check is also how Post in browse state raises "Dataset not in edit or insert mode".
  if (!IsEditMode(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : *fields_) {
    // Auto-increment values are given by the dataset when it stores.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->DataType() != ftAutoInc && field->IsNull()) {
      // Only the first null required field is reported: focus moves to its control, then the error
      // is raised.
      field->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
    }
  }
}

void TDataSet::Post() {
  // The controls write their values into the record before the state is inspected.
  UpdateRecord();
  switch (state_) {
    case dsEdit:
    case dsInsert:
      DataEvent(deCheckBrowseMode, 0);
      DoBeforePost();
      CheckRequiredFields();
      CheckOperation([this] { InternalPost(); }, OnPostError);
      // Order matters: blob flags are cleared, the state returns to browse, then Resync rereads
      // the buffers from the cursor.
      FreeFieldBuffers();
      SetState(dsBrowse);
      Resync({});
      DoAfterPost();
      break;
    case dsSetKey:
      // The key stays in the descendant's key buffer.
      SetState(dsBrowse);
      DataEvent(deDataSetChange, 0);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  switch (state_) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode, 0);
      DoBeforeCancel();
      // Taken before SetState changes state_, so AfterScroll below still knows an insert was
      // dropped.
      const bool scrolls = state_ == dsInsert;
      if (scrolls) DoBeforeScroll();
      UpdateCursorPos();
      // An inserted record exists only in the buffer, so only an edit needs the descendant to undo
      // anything.
      if (state_ == dsEdit) InternalCancel();
      FreeFieldBuffers();
      SetState(dsBrowse);
      Resync({});
      DoAfterCancel();
      if (scrolls) DoAfterScroll();
      break;
    }
    case dsSetKey:
      SetState(dsBrowse);
      DataEvent(deDataSetChange, 0);
      break;
    default:
      break;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted, or a key being entered, is just abandoned.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  // Deleting from an empty dataset raises instead of reaching InternalDelete.
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Sources hear deCheckBrowseMode before the state decides between post and cancel.
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Writing the controls' values first lets their field changes set modified_, which then
      // chooses Post over Cancel.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::SetFields(const std::vector<Variant>& Values) {
  if (!IsEditMode(state_)) DatabaseError(SNotEditing, this);
  // One change event reaches the sources when EnableControls runs on scope exit, even if an
  // assignment throws.
  DisableControls();
  const auto enable = OnScopeExit([this] { EnableControls(); });
  // Example: values {Empty, 5} leave field 0 as it is and set field 1 to 5.
  for (size_t i = 0; i < Values.size(); ++i)
    if (!Values[i].IsEmpty()) fields_->Fields(static_cast<int32_t>(i))->AssignValue(Values[i]);
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) {
  Insert();
  SetFields(Values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& Values) {
  Append();
  SetFields(Values);
  Post();
}

void TDataSet::FreeFieldBuffers() {
  // Every blob field says so (IsBlob is final there): the others skip the cast.
  for (TField* field : *fields_)
    if (field->IsBlob())
      if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(false);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

// ---- bookmarks ----

bool TDataSet::BookmarkAvailable() {
  // Only browse, edit and insert states qualify, and only a record flagged bfCurrent; inserted
  // records and the BOF and EOF markers give none.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  // A dataset whose bookmark size is zero or negative never gives a bookmark.
  if (!BookmarkAvailable() || bookmarkSize_ <= 0) return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  // A bookmark of another size would make the dataset read past it.
  if (static_cast<int32_t>(Bookmark.size()) != bookmarkSize_)
    DatabaseError("Invalid bookmark", this);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // The bookmarked record is required to exist and is placed in the middle of the window.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

int32_t TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty() || Bookmark2.empty()) return 1;
  // Bytes are compared up to the shorter length; when all match, the shorter bookmark sorts first.
  // Example: {1,2} against {1,2,0} gives -1, {1,3} against {1,2} gives 1.
  const size_t n = std::min(Bookmark1.size(), Bookmark2.size());
  for (size_t i = 0; i < n; ++i)
    if (Bookmark1[i] != Bookmark2[i]) return Bookmark1[i] < Bookmark2[i] ? -1 : 1;
  return Bookmark1.size() == Bookmark2.size() ? 0 : (Bookmark1.size() < Bookmark2.size() ? -1 : 1);
}

// ---- controls and data events ----

void TDataSet::DisableControls() {
  // Only the outermost call records the state and resets the event that EnableControls will send.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  // Unmatched calls are ignored; only the call that brings the count back to zero notifies.
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  // Example: disabled in dsBrowse and re-enabled in dsEdit, sources get deUpdateState and then the
  // pending data event.
  if (disableState_ != state_) DataEvent(deUpdateState, 0);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
}

void TDataSet::UpdateCalcFields() {
  // Skipped in key state, when automatic calculation is off, when there are no calculated fields
  // and when there is no active record.
  if (state_ != dsSetKey && autoCalcFields_ && calcFieldsSize_ > 0 && !IsEmpty())
    GetCalcFields(ActiveBuffer());
}

void TDataSet::DataEvent(TDataEvent Event, TDataEventInfo Info) {
  switch (Event) {
    case deFieldChange: {
      // For deFieldChange the Info value carries the changed field's pointer.
      auto* field = reinterpret_cast<TField*>(Info);
      if (field != nullptr) {
        // Only data and internal-calc fields mark the record modified and trigger recalculation;
        // changes to calculated or lookup fields do not.
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
          SetModified(true);
          UpdateCalcFields();
        }
        field->Change();
      }
      break;
    }
    case dePropertyChange:
      // A property change makes the field definitions stale, so the next GetFieldNames reloads
      // them.
      fieldDefs_->SetUpdated(false);
      break;
    default:
      break;
  }
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    // Every step of a walk tells its sources twice: without any, nothing to copy.
    if (dataSources_.empty()) return;
    // A handler may attach or detach sources: walk a copy.
    const std::vector<TDataSource*> sources(dataSources_);
    // Sources are told in reverse order of attachment; the find skips any source detached while
    // the walk runs.
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
      if (std::find(dataSources_.begin(), dataSources_.end(), *it) != dataSources_.end())
        (*it)->DataEvent(Event, Info);
    }
  } else if ((Event == deUpdateState && state_ == dsInactive) || Event == deLayoutChange) {
    // While controls are disabled, a close or layout change upgrades the event EnableControls will
    // send to deLayoutChange.
    enableEvent_ = deLayoutChange;
  }
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  int32_t guard = 0;
  // Follows master sources up the chain; the counter stops the walk after 1000 steps, so a loop of
  // masters that does not pass through this dataset still ends.
  while (DataSource != nullptr && guard++ < 1000) {
    TDataSet* dataSet = DataSource->DataSet();
    if (dataSet == nullptr) break;
    if (dataSet == this) return true;
    DataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* DataSource) {
  dataSources_.push_back(DataSource);
  // The ring size is recomputed each time a source attaches or detaches.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
  auto it = std::find(dataSources_.begin(), dataSources_.end(), DataSource);
  if (it != dataSources_.end()) dataSources_.erase(it);
  UpdateBufferCount();
}

// ---- fields ----

TField* TDataSet::FieldByName(std::string_view FieldName) const {
  return fields_->FieldByName(FieldName);
}

void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) {
  // pos is 1-based and ExtractFieldName moves it past each name and its separator; "A;B" yields A
  // and then B, and FieldByName raises for an unknown name.
  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(FieldNames.size()))
    List.push_back(FieldByName(ExtractFieldName(FieldNames, pos)));
}

void TDataSet::GetFieldList(TList& List, const std::string& FieldNames) {
  std::vector<TField*> fields;
  GetFieldList(fields, FieldNames);
  for (TField* field : fields) List.Add(field);
}

Variant TDataSet::FieldValues(const std::string& FieldNames) {
  // A name without ";" gives the single field's value rather than a one-element array.
  if (FieldNames.find(';') == std::string::npos) return FieldByName(FieldNames)->AsVariant();
  std::vector<TField*> fields;
  GetFieldList(fields, FieldNames);
  std::vector<Variant> values;
  values.reserve(fields.size());
  for (TField* field : fields) values.push_back(field->AsVariant());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const Variant& Value) {
  if (FieldNames.find(';') == std::string::npos) {
    FieldByName(FieldNames)->SetAsVariant(Value);
    return;
  }
  std::vector<TField*> fields;
  GetFieldList(fields, FieldNames);
  // Elements are read from the array's lower bound on, so the first field gets the first element
  // whatever the bound is.
  const int32_t low = VarArrayLowBound(Value, 1);
  for (size_t i = 0; i < fields.size(); ++i)
    fields[i]->SetAsVariant(Value[low + static_cast<int32_t>(i)]);
}

void TDataSet::GetFieldNames(TStrings& List) {
  if (fields_->Count() > 0) {
    fields_->GetFieldNames(List);
    return;
  }
  // With no fields, the definitions are read from the source first if they are not current.
  if (!fieldDefs_->Updated()) InitFieldDefs();
  List.BeginUpdate();
  List.Clear();
  for (int32_t i = 0; i < fieldDefs_->Count(); ++i) List.Add(fieldDefs_->Items(i)->Name());
  List.EndUpdate();
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < fieldDefs_->Count(); ++i) {
    TFieldDef* def = fieldDefs_->Items(i);
    // Unknown types and hidden columns get no field.
    if (def->DataType() != ftUnknown && !def->Attributes().Contains(faHiddenCol))
      def->CreateField(this, this);
  }
}

void TDataSet::DestroyFields() {
  // The list is taken out whole (the dataset has no fields while they go),
  // and its room comes back for the next CreateFields.
  std::vector<TField*> fields;
  // Swapping leaves the dataset with an empty field list while the fields are freed.
  fields.swap(fields_->fields_);
  for (TField* field : fields) {
    field->dataSet_ = nullptr;
    if (field->Owner() == nullptr || field->Owner() == this) delete field;
  }
  fields.clear();
  // If nothing refilled the list during deletion, the emptied vector's capacity is handed back for
  // the next CreateFields.
  if (fields_->fields_.empty()) fields_->fields_.swap(fields);
}

void TDataSet::SetFieldsAside() {
  // Fields set aside by an earlier close are freed first; at most one set is kept.
  FreeFieldsAside();
  for (TField* field : fields_->fields_) {
    // A single field not owned by this dataset means the list did not come from CreateFields
    // alone.
    if (field->Owner() != this) {
      // Not one CreateFields made: nothing is kept.
      DestroyFields();
      return;
    }
  }
  fieldsAside_.swap(fields_->fields_);
  // Fields set aside belong to no dataset until TakeBackFields reattaches them.
  for (TField* field : fieldsAside_) field->dataSet_ = nullptr;
}

namespace {

// Whether Field is what Def->CreateField would make now.
bool MadeFrom(const TField& Field, const TFieldDef& Def) {
  // Blob and BCD fields are never taken back; string and byte types must also match the
  // definition's size.
  if (!Field.AsMade() || Field.IsBlob() || Field.DataType() != Def.DataType() ||
      Field.FieldName() != Def.Name() || Field.Required() != Def.Required() ||
      Field.ReadOnly() != Def.Attributes().Contains(faReadonly) || !Field.Visible() ||
      Field.FieldKind() != fkData)
    return false;
  switch (Def.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      return Field.Size() == Def.Size();
    case ftBCD:
      return false;
    default:
      return true;
  }
}

}  // namespace

bool TDataSet::TakeBackFields() {
  std::vector<TField*> aside;
  aside.swap(fieldsAside_);
  if (aside.empty()) return false;
  size_t next = 0;
  // Fields created in the meantime mean the set aside ones cannot be used.
  bool fit = fields_->fields_.empty();
  // Each visible definition is paired, in order, with the next field set aside. Example:
  // definitions A, hidden B, C and fields [A, C] give next 2, equal to the count, so they are
  // taken back.
  for (int32_t i = 0; fit && i < fieldDefs_->Count(); ++i) {
    const TFieldDef* def = fieldDefs_->Items(i);
    if (def->DataType() == ftUnknown || def->Attributes().Contains(faHiddenCol)) continue;
    fit = next < aside.size() && MadeFrom(*aside[next], *def);
    ++next;
  }
  // One mismatch, or more fields than definitions, frees them all.
  if (!fit || next != aside.size()) {
    for (TField* field : aside) delete field;
    return false;
  }
  fields_->fields_.swap(aside);
  for (TField* field : fields_->fields_) field->dataSet_ = this;
  return true;
}

void TDataSet::FreeFieldsAside() {
  std::vector<TField*> aside;
  aside.swap(fieldsAside_);
  for (TField* field : aside) delete field;
}

namespace {

// Whether a field of class type FieldType can show a definition of DefType.
bool FieldTypeFits(TFieldType FieldType, TFieldType DefType) {
  if (FieldType == DefType) return true;
  if ((FieldType == ftString || FieldType == ftFixedChar) &&
      (DefType == ftString || DefType == ftFixedChar))
    return true;
  // Blob types are recognised as the range ftBlob to ftTypedBinary of the enum, so any blob type
  // fits any other.
  const bool fieldBlob = FieldType >= ftBlob && FieldType <= ftTypedBinary;
  const bool defBlob = DefType >= ftBlob && DefType <= ftTypedBinary;
  return fieldBlob && defBlob;
}

}  // namespace

void TDataSet::BindFields(bool Binding) {
  // Calculated field offsets are rebuilt from zero each time.
  calcFieldsSize_ = 0;
  int32_t position = -1;
  for (TField* field : *fields_) {
    ++position;
    if (!Binding) {
      field->fieldNo_ = 0;
      field->offset_ = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      field->fieldNo_ = -1;
      // Each calculated or lookup field takes one byte more than its DataSize. Example: sizes 4
      // and 8 give offsets 0 and 5 and a total of 14.
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += field->DataSize() + 1;
    } else {
      // Default fields stand where their definitions do: a non-empty name
      // found there is the one the search finds (such names are unique).
      TFieldDef* def = nullptr;
      if (position < fieldDefs_->Count() && !field->FieldName().empty() &&
          AnsiSameText(fieldDefs_->Items(position)->Name(), field->FieldName()))
        def = fieldDefs_->Items(position);
      else
        def = static_cast<TFieldDef*>(fieldDefs_->TDefCollection::Find(field->FieldName()));
      // A data field with no definition of its name raises.
      if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {field->DisplayName()}, this);
      if (!FieldTypeFits(field->DataType(), def->DataType()))
        DatabaseErrorFmt(SFieldTypeMismatch,
                         {field->DisplayName(), FieldTypeNames[field->DataType()],
                          FieldTypeNames[def->DataType()]},
                         this);
      const TFieldType type = field->DataType();
      const bool sized = type == ftString || type == ftFixedChar || type == ftWideString ||
                         type == ftBytes || type == ftVarBytes;
      // For sized types the field's size must equal the definition's.
      if (sized && field->Size() != def->Size())
        DatabaseErrorFmt(SFieldSizeMismatch, {field->DisplayName(), field->Size(), def->Size()},
                         this);
      field->fieldNo_ = def->FieldNo();
      field->offset_ = 0;
    }
    // Only reached when binding; unbinding clears the number and offset and skips Bind.
    field->Bind(true);
  }
}

// ---- calculated fields ----

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (calcFieldsSize_ <= 0) return;
  // The temporary state ends on scope exit even if a handler throws.
  TTempState temp(*this, dsCalcFields);
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // Fields read and write Buffer while calculating.
  calcBuffer_ = Buffer;
  // In dsInternalCalc the buffer is not cleared and lookups are not recomputed; only OnCalcFields
  // runs.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(Buffer);
    for (TField* field : *fields_)
      if (field->FieldKind() == fkLookup) field->CalcLookupValue();
  }
  DoOnCalcFields();
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

// ---- base protocol ----

void TDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  FreeRecordMem(Buffer);
  // Nulling the caller's pointer makes a second free harmless.
  Buffer = nullptr;
}

TGetResult TDataSet::GetRecord(TRecordBuffer, TGetMode, bool) {
  return grError;
}

void TDataSet::GetBookmarkData(TRecordBuffer, void*) {}

TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) {
  return bfCurrent;
}

void TDataSet::SetBookmarkData(TRecordBuffer, const void*) {}

void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}

bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}

// The value is read into a local buffer only to learn whether it exists.
bool TDataSet::FieldHasValue(TField* Field) {
  TField::TNativeBuffer buffer;
  return Field->ReadNative(buffer);
}

// -1 tells callers to fall back to GetFieldData.
int32_t TDataSet::GetFieldText(TField*, std::string&) {
  return -1;
}

void TDataSet::SetFieldData(TField*, const void*) {}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  return nullptr;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

void TDataSet::SetRecNo(int32_t) {}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

void TDataSet::InternalAddRecord(const void*, bool) {}

void TDataSet::InternalInitRecord(TRecordBuffer) {}

void TDataSet::InternalGotoBookmark(const void*) {}

void TDataSet::InternalSetToRecord(TRecordBuffer) {}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  return false;
}

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Null();
}

// ---- events ----

#define PLAT_DATASET_EVENT(Method, Event) \
  void TDataSet::Method() {               \
    if (Event) Event(this);               \
  }

// Each DoX method calls its handler only when one is assigned.
PLAT_DATASET_EVENT(DoBeforeOpen, BeforeOpen)
PLAT_DATASET_EVENT(DoAfterOpen, AfterOpen)
PLAT_DATASET_EVENT(DoBeforeClose, BeforeClose)
PLAT_DATASET_EVENT(DoAfterClose, AfterClose)
PLAT_DATASET_EVENT(DoBeforeInsert, BeforeInsert)
PLAT_DATASET_EVENT(DoAfterInsert, AfterInsert)
PLAT_DATASET_EVENT(DoBeforeEdit, BeforeEdit)
PLAT_DATASET_EVENT(DoAfterEdit, AfterEdit)
PLAT_DATASET_EVENT(DoBeforePost, BeforePost)
PLAT_DATASET_EVENT(DoAfterPost, AfterPost)
PLAT_DATASET_EVENT(DoBeforeCancel, BeforeCancel)
PLAT_DATASET_EVENT(DoAfterCancel, AfterCancel)
PLAT_DATASET_EVENT(DoBeforeDelete, BeforeDelete)
PLAT_DATASET_EVENT(DoAfterDelete, AfterDelete)
PLAT_DATASET_EVENT(DoBeforeScroll, BeforeScroll)
PLAT_DATASET_EVENT(DoAfterScroll, AfterScroll)
PLAT_DATASET_EVENT(DoOnNewRecord, OnNewRecord)
PLAT_DATASET_EVENT(DoOnCalcFields, OnCalcFields)

#undef PLAT_DATASET_EVENT

// ---- definitions that make fields (declared in DB.h) ----

TField* TFieldDef::CreateField(TComponent* Owner) const {
  // The dataset is taken from the collection's owner; it is null when there is no collection or
  // its owner is no dataset.
  return CreateField(
      Owner, Collection() != nullptr ? dynamic_cast<TDataSet*>(Collection()->Owner()) : nullptr);
}

TField* TFieldDef::CreateField(TComponent* Owner, TDataSet* DataSet) const {
  TDataSet* dataSet = DataSet;
  // Held in a unique_ptr so a setter that throws frees the field; it is released only just before
  // an owner takes it.
  std::unique_ptr<TField> field(NewField(DataType(), nullptr));
  if (field == nullptr) DatabaseErrorFmt(SUnknownFieldType, {Name()}, dataSet);
  switch (DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
    case ftBCD:
      field->SetSize(Size());
      break;
    default:
      // Blob fields take the definition's size, with a negative one clamped to 0.
      if (field->IsBlob()) field->SetSize(std::max(Size(), 0));
      break;
  }
  if (DataType() == ftBCD) static_cast<TBCDField*>(field.get())->SetPrecision(Precision());
  field->SetFieldName(Name());
  field->SetRequired(Required());
  // A read-only attribute sets ReadOnly; without it the field keeps its default.
  if (Attributes().Contains(faReadonly)) field->SetReadOnly(true);
  if (dataSet != nullptr) field->SetDataSet(dataSet);
  // Marks the field so TakeBackFields can recognise one it may reuse.
  field->MarkAsMade();
  TField* result = field.release();
  if (Owner != nullptr) Owner->InsertComponent(result);
  return result;
}

void TFieldDefs::Update() {
  // Only an owner that is a dataset refreshes its definitions; any other owner does nothing.
  if (auto* dataSet = dynamic_cast<TDataSet*>(DataSet())) dataSet->InitFieldDefs();
}

void TIndexDefs::Update() {
  // Only an owner that is a dataset refreshes its index definitions; any other owner does nothing.
  if (auto* dataSet = dynamic_cast<TDataSet*>(DataSet())) dataSet->UpdateIndexDefs();
}

}  // namespace plat
