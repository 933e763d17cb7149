// What the cursor tells the component library about its indexes and
// fields: names, field lists, definitions, and the index on given fields.
// The base table's IndexDefs and FieldDefs are made from these, so the
// library sees one account of the table.
#include <algorithm>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/dataset/zelDatabaseTable.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelTableMgrUnit.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// The index the library may see: not hidden, and not the natural order of
// a table without indexes of its own.
bool IsVisibleIndex(const TIndexAttributes& Index) {
  // Both tests must pass. The count, the name list, the field lists, FindIndexForFields and
  // UpdateIndexDefs all use this same test, so the k-th entry of each describes the same index.
  return !Index.Hidden() && Index.IndexName() != LogicalRecNoIndexName;
}

void AppendName(std::string& List, const std::string& Name) {
  // No separator goes before the first name: appending "A" and then "B" to an empty list gives
  // "A;B".
  if (!List.empty()) List += ';';
  List += Name;
}

}  // namespace

// ---------------------------------------------------------------- the cursor

int32_t TZelDataSet::InternalGetIndexCount() const {
  // A closed cursor reports no indexes and does not touch IndexMgr_.
  if (!Open_) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i)
    if (IsVisibleIndex(*IndexMgr_->Items(i))) ++n;
  return n;
}

void TZelDataSet::GetIndexNames(plat::TStrings& List) const {
  // The list is cleared before the open check, so a closed cursor yields an empty list rather than
  // the caller's old entries.
  List.Clear();
  if (!Open_) return;
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i)
    if (IsVisibleIndex(*IndexMgr_->Items(i))) List.Add(IndexMgr_->Items(i)->IndexName());
}

void TZelDataSet::GetIndexFieldNamesList(plat::TStrings& List) const {
  List.Clear();
  if (!Open_) return;
  for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
    const TIndexItem* index = IndexMgr_->Items(i);
    // Each entry is the semicolon list of one visible index's fields, in the same order as
    // GetIndexNames.
    if (IsVisibleIndex(*index))
      List.Add(GetIndexFieldsFromKeyFields(index->IndexName(), index->KeyFields()));
  }
}

std::string TZelDataSet::GetIndexFieldsFromKeyFields(const std::string& IndexName,
                                                     const TKeyFields& KeyFields) {
  std::string fields;
  for (int32_t k = 0; k < KeyFields.Count(); ++k) {
    const TKeyFieldItem* key = KeyFields.Items(k);
    // Key fields are matched to the index by name, ignoring case, and hidden key fields are left
    // out of the list.
    if (!key->Hidden() && plat::SameText(key->IndexName(), IndexName))
      AppendName(fields, key->FieldName());
  }
  return fields;
}

std::string TZelDataSet::FindIndexForFields(const std::string& FieldNames) const {
  plat::TStringList wanted;
  // The wanted list is compared in order and without regard to case. "Name;City" matches an index
  // on Name;City but not one on City;Name. Only the wanted names are trimmed, so "Name; City" also
  // matches.
  ConvertFieldNamesToList(FieldNames, wanted);
  if (Open_ && wanted.Count() > 0) {
    for (int32_t i = 0; i < IndexMgr_->Count(); ++i) {
      const TIndexItem* index = IndexMgr_->Items(i);
      if (!IsVisibleIndex(*index)) continue;
      plat::TStringList fields;
      ConvertFieldNamesToList(GetIndexFieldsFromKeyFields(index->IndexName(), index->KeyFields()),
                              fields);
      // The counts must be equal, so an index whose leading fields are only a prefix of the wanted
      // list does not match.
      bool same = fields.Count() == wanted.Count();
      for (int32_t k = 0; same && k < fields.Count(); ++k)
        same = plat::SameText(fields.Strings(k), plat::Trim(wanted.Strings(k)));
      if (same) return index->IndexName();
    }
  }
  // This call ends every path that found no index: a closed cursor, an empty field list, or no
  // visible index with exactly those fields.
  ZelDatabaseErrorFmt(ZelErrIndexNotFound, "TZelDataSet.FindIndexForFields", SzelIndexFmt,
                      {FieldNames}, this);
}

void TZelDataSet::GetIndexDef(int32_t Index, plat::TIndexDef& Def) const {
  // Index is a raw position in IndexMgr_ that also counts invisible indexes, not a position among
  // visible ones. UpdateIndexDefs passes its raw loop counter.
  PLAT_ASSERT(Open_ && Index >= 0 && Index < IndexMgr_->Count(), "Index item not found");
  const TIndexItem* index = IndexMgr_->Items(Index);
  PLAT_ASSERT(!index->Hidden(), "Attempting to access a hidden index");
  std::string caseIns, desc;
  const TKeyFields& keys = index->KeyFields();
  for (int32_t k = 0; k < keys.Count(); ++k) {
    const TKeyFieldItem* key = keys.Items(k);
    // The record number that makes keys of a non-unique index unique is no
    // field of the table.
    if (key->NullFlagOffset() < 0) continue;
    if (key->CaseInsensitive()) AppendName(caseIns, key->FieldName());
    if (key->Descending()) AppendName(desc, key->FieldName());
  }
  plat::TIndexOptions options;
  if (index->Primary()) options.Include(plat::ixPrimary);
  if (index->Unique()) options.Include(plat::ixUnique);
  // Each option is set if any one real key field has it. The caseIns and desc lists say which
  // fields.
  if (!caseIns.empty()) options.Include(plat::ixCaseInsensitive);
  if (!desc.empty()) options.Include(plat::ixDescending);
  Def.SetName(index->IndexName());
  // Fields is built by name match, so it can differ from caseIns and desc, which skip key entries
  // without a null flag.
  Def.SetFields(GetIndexFieldsFromKeyFields(index->IndexName(), keys));
  Def.SetCaseInsFields(caseIns);
  Def.SetDescFields(desc);
  Def.SetOptions(options);
}

void TZelDataSet::GetFieldDef(int32_t FieldNo, plat::TFieldDef& Def) const {
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  int32_t size = 0;
  // Only string, byte and BCD fields get a size; every other type reports 0.
  switch (f->DataType()) {
    case plat::ftString:
    case plat::ftWideString:
      size = f->GetWriteableFieldSize();
      break;
    case plat::ftBytes:
      size = f->FieldSize();
      break;
    case plat::ftBCD:
      // The library sizes a BCD field by its decimal places.
      size = f->NumDecimalPlaces();
      break;
    default:
      break;
  }
  Def.SetName(f->FieldName());
  Def.SetDataType(f->DataType());
  Def.SetSize(size);
  Def.SetRequired(f->Required());
  // Definition field numbers are one-based: internal field 0 becomes field 1.
  Def.SetFieldNo(FieldNo + 1);
}

// ---------------------------------------------------------------- the base table

void TZelBaseTable::UpdateIndexDefs() {
  // While the cursor is closed, IndexDefs_ keeps whatever it last held, for example definitions
  // set through SetIndexDefs.
  if (!CursorOpen()) return;
  IndexDefs_->Clear();
  for (int32_t i = 0; i < IndexManager().Count(); ++i)
    if (IsVisibleIndex(*IndexManager().Items(i))) GetIndexDef(i, *IndexDefs_->AddIndexDef());
}

void TZelBaseTable::SetIndexDefs(const plat::TIndexDefs& Defs) {
  IndexDefs_->Clear();
  // Each definition is copied into a new item owned by IndexDefs_, after the old items are
  // cleared.
  for (int32_t i = 0; i < Defs.Count(); ++i) IndexDefs_->AddIndexDef()->Assign(Defs.Items(i));
}

// ---------------------------------------------------------------- the table component

int32_t TZelTable::GetIndexCount() {
  // The definitions are rebuilt on each call, so the count follows index changes while the cursor
  // is open.
  UpdateIndexDefs();
  return IndexDefs_->Count();
}

void TZelTable::GetIndexNames(plat::TStrings& List) {
  List.Clear();
  // An open table answers from its cursor.
  if (Active()) {
    TZelDataSet::GetIndexNames(List);
    return;
  }
  if (DataBase() == nullptr)
    ZelDatabaseError(ZelErrNoConnection, "TZelTable.GetIndexNames", "", this);
  TTableDef def;
  def.SetMemory(Memory());
  // A closed table reads the stored table definition through its database and lists the visible
  // indexes from it, using the same visibility rule.
  DataBase()->QueryTableDef(TableName(), Memory(), def);
  for (int32_t i = 0; i < def.InternalIndexDefs().Count(); ++i)
    if (IsVisibleIndex(*def.InternalIndexDefs().Items(i)))
      List.Add(def.InternalIndexDefs().Items(i)->IndexName());
}

}  // namespace zel
