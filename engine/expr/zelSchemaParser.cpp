/*
 * Parses one CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP TABLE or DROP INDEX statement, then
 * checks it against a table and applies it to restructure descriptors. Execute clears all
 * per-statement state and dispatches on the first token to ParseCreate, ParseAlterTable or
 * ParseDrop. These fill the table and index names, the added, dropped and altered field lists, the
 * index columns and the index options. Each field item keeps, in PrivilegeFlags, its slot in
 * FieldTokens_, so ValidateTableChanges can point errors at the token that named the field.
 * Callers run Execute first, then ValidateTableChanges, then SetRestructureFieldDefs and
 * SetRestructureIndexDefs.
 */
#include "engine/expr/zelSchemaParser.h"

#include "engine/expr/zelMiscParsers.h"
#include "engine/storage/zelConsts.h"
#include "engine/storage/zelDataRestructure.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Reported when tokens are still left after a statement has parsed without error.
constexpr const char* kStatementTerminated = "Update statement incorrectly terminated";

}  // namespace

TZelSchemaManipulationParser::TZelSchemaManipulationParser()
    : AddedFields_(std::make_unique<TInternalFields>()),
      DroppedFields_(std::make_unique<TInternalFields>()),
      AlteredFields_(std::make_unique<TInternalFields>()) {
  SetEndTokens({zstEnd});
}

TZelSchemaManipulationParser::~TZelSchemaManipulationParser() = default;

// All state is reset here so one parser can handle statement after statement. A first token other
// than CREATE, ALTER or DROP leaves Operation_ at ddUnknown and returns the base parser's status
// without raising an error of its own.
bool TZelSchemaManipulationParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  TBaseParser::Execute(Options, Stack);
  AddedFields_->Close();
  DroppedFields_->Close();
  AlteredFields_->Close();
  // FieldTokens_ must be cleared together with the field lists, since each item's PrivilegeFlags
  // indexes into it from 0.
  IndexFields_.clear();
  FieldTokens_.clear();
  IndexOptions_ = plat::TIndexOptions();
  Operation_ = ddUnknown;
  TableName_.clear();
  IndexName_.clear();
  TemporaryTable_ = false;
  switch (CurrentTokenType()) {
    case zstCreate:
      ParseCreate();
      break;
    case zstAlter:
      ParseAlterTable();
      break;
    case zstDrop:
      ParseDrop();
      break;
    default:
      return !HasParseError();
  }
  // Catches trailing text: in "DROP TABLE t x", reading t leaves x as the current token, so the
  // statement is rejected.
  if (!HasParseError() && CurrToken_ != nullptr && !AtEndToken())
    SetError(CurrToken_, kStatementTerminated);
  return !HasParseError();
}

// Any token serves as a name except a missing token, END, a parenthesis, a comma or ON, which mark
// structure. On success the name's token is consumed.
bool TZelSchemaManipulationParser::ReadName(std::string& Name) {
  const TZelSQLToken kind = CurrentTokenType();
  if (CurrToken_ == nullptr || kind == zstEnd || kind == zstLParen || kind == zstRParen ||
      kind == zstComma || kind == zstOn) {
    SetError(CurrToken_, SzelInvalidToken);
    return false;
  }
  Name = CurrToken_->Text();
  NextToken();
  return true;
}

// UNIQUE must come before DESCENDING or ASCENDING, so "CREATE DESCENDING UNIQUE INDEX" fails at
// UNIQUE. ASCENDING is consumed but sets no option.
void TZelSchemaManipulationParser::ParseCreate() {
  NextToken();
  if (CurrentTokenType() == zstTable) {
    ParseCreateTable();
    return;
  }
  if (CurrentTokenType() == zstUnique) {
    IndexOptions_.Include(plat::ixUnique);
    NextToken();
  }
  if (CurrentTokenType() == zstDescending) {
    IndexOptions_.Include(plat::ixDescending);
    NextToken();
  } else if (CurrentTokenType() == zstAscending) {
    NextToken();
  }
  if (CurrentTokenType() != zstIndex) {
    SetError(CurrToken_, SzelInvalidCreateStatement);
    return;
  }
  ParseCreateIndex();
}

// Maps an item back to its defining token through the slot stored in PrivilegeFlags. A slot
// outside FieldTokens_ yields nullptr, so the error carries no token.
TParserToken* TZelSchemaManipulationParser::TokenOf(const TInternalFieldItem* Item) const {
  const int32_t index = Item->PrivilegeFlags();
  return index >= 0 && index < static_cast<int32_t>(FieldTokens_.size()) ? FieldTokens_[index]
                                                                         : nullptr;
}

// The token is captured before ReadName advances, so errors about this column point at its name. A
// leading comma, as in "ADD , c", is reported as a missing column.
TInternalFieldItem* TZelSchemaManipulationParser::ParseColumn(TInternalFields& Target,
                                                              bool WithType) {
  if (CurrentTokenType() == zstComma) {
    SetError(CurrToken_, SzelMissingColumnSpecifier);
    return nullptr;
  }
  TParserToken* token = CurrToken_;
  std::string name;
  if (!ReadName(name)) return nullptr;
  TInternalFieldItem* item = Target.Add();
  item->SetFieldName(name);
  item->SetPrivilegeFlags(static_cast<int32_t>(FieldTokens_.size()));
  FieldTokens_.push_back(token);
  if (!WithType) return item;
  TZelDataTypeParser types;
  types.SetAllowConstraints(true);
  types.ParseDataType(*this);
  if (HasParseError()) return nullptr;
  item->SetDataType(types.DataType());
  // A size is stored only when positive and a scale only when non-negative, so a type without them
  // leaves the item's defaults.
  if (types.FieldSize() > 0) item->SetFieldSize(types.FieldSize());
  if (types.Scale() >= 0) item->SetNumDecimalPlaces(types.Scale());
  item->SetRequired(types.NotNull());
  return item;
}

bool TZelSchemaManipulationParser::ReadTableName() {
  if (CurrentTokenType() == zstTemporary) {
    TemporaryTable_ = true;
    NextToken();
  }
  return ReadName(TableName_);
}

// Columns are separated by commas. PRIMARY KEY ends the column list, after which the table's
// closing parenthesis must follow, as in "CREATE TABLE t (a INTEGER, b CHAR(10), PRIMARY KEY
// (a))".
void TZelSchemaManipulationParser::ParseCreateTable() {
  Operation_ = ddCreateTable;
  NextToken();
  if (!ReadTableName()) return;
  if (CurrentTokenType() != zstLParen) {
    SetError(CurrToken_, SzelLParenMissing);
    return;
  }
  NextToken();
  while (!HasParseError() && CurrToken_ != nullptr && CurrentTokenType() != zstRParen &&
         CurrentTokenType() != zstEnd) {
    if (CurrentTokenType() == zstPrimaryKey) {
      NextToken();
      IndexOptions_.Include(plat::ixPrimary);
      ParseIndexColumns(false);
      break;
    }
    if (ParseColumn(*AddedFields_, true) == nullptr) return;
    // After a column only a comma or ")" may follow; anything else ends the loop with a
    // missing-parenthesis error.
    if (CurrentTokenType() == zstComma)
      NextToken();
    else if (CurrentTokenType() != zstRParen)
      SetError(CurrToken_, SzelRParenMissing);
  }
  if (HasParseError()) return;
  if (CurrentTokenType() != zstRParen) {
    SetError(CurrToken_, SzelRParenMissing);
    return;
  }
  NextToken();
}

// PRIMARY KEY passes false, so "()" is rejected here. CREATE INDEX passes true, and an empty list
// is rejected later by ValidateTableChanges. Commas between names are optional, so "(a b)" gives
// two columns, but a comma with no name before it is an error.
void TZelSchemaManipulationParser::ParseIndexColumns(bool AllowEmpty) {
  if (CurrentTokenType() != zstLParen) {
    SetError(CurrToken_, SzelLParenMissing);
    return;
  }
  NextToken();
  if (!AllowEmpty && CurrentTokenType() == zstRParen) {
    SetError(CurrToken_, SzelMissingColumnSpecifier);
    return;
  }
  while (CurrToken_ != nullptr && CurrentTokenType() != zstRParen && CurrentTokenType() != zstEnd) {
    if (CurrentTokenType() == zstComma) {
      SetError(CurrToken_, SzelMissingColumnSpecifier);
      return;
    }
    IndexFields_.emplace_back(CurrToken_->Text(), CurrToken_);
    NextToken();
    if (CurrentTokenType() == zstComma) NextToken();
  }
  if (CurrentTokenType() != zstRParen) {
    SetError(CurrToken_, SzelRParenMissing);
    return;
  }
  NextToken();
}

// Expects "CREATE INDEX name ON [TEMPORARY] table (columns)".
void TZelSchemaManipulationParser::ParseCreateIndex() {
  Operation_ = ddCreateIndex;
  NextToken();
  if (!ReadName(IndexName_)) return;
  if (CurrentTokenType() != zstOn) {
    SetError(CurrToken_, SzelMissingOnToken);
    return;
  }
  NextToken();
  if (!ReadTableName()) return;
  ParseIndexColumns(true);
}

// Reads comma-separated actions, each ADD, DROP or ALTER with an optional COLUMN word, as in
// "ALTER TABLE t ADD c INTEGER, DROP d". The comma that ends one action is consumed at the top of
// the next pass, so a second comma in a row is an error.
void TZelSchemaManipulationParser::ParseAlterTable() {
  Operation_ = ddAlterTable;
  NextToken();
  if (CurrentTokenType() != zstTable) {
    SetError(CurrToken_, SzelInvalidAlterTableStatement);
    return;
  }
  NextToken();
  if (!ReadTableName()) return;
  do {
    if (CurrentTokenType() == zstComma) NextToken();
    const TZelSQLToken op = CurrentTokenType();
    if (op == zstComma) {
      SetError(CurrToken_, SzelMissingColumnSpecifier);
      return;
    }
    if (op != zstAddWord && op != zstDrop && op != zstAlter) {
      SetError(CurrToken_, SzelInvalidToken);
      return;
    }
    NextToken();
    if (CurrentTokenType() == zstColumn) NextToken();
    if (op == zstAddWord) {
      if (ParseColumn(*AddedFields_, true) == nullptr) return;
    } else if (op == zstDrop) {
      if (ParseColumn(*DroppedFields_, false) == nullptr) return;
    } else {
      TInternalFieldItem* item = ParseColumn(*AlteredFields_, false);
      if (item == nullptr) return;
      // For a rename, the item takes the new name and keeps the old one in SourceField. Its token
      // slot is moved to the new name, so errors point there. FieldGeneratorID records which kind
      // of alteration the item is.
      if (CurrentTokenType() == zstTo) {
        NextToken();
        const std::string oldName = item->FieldName();
        std::string newName;
        TParserToken* token = CurrToken_;
        if (!ReadName(newName)) return;
        item->SetFieldName(newName);
        item->SetSourceField(oldName);
        item->SetFieldGeneratorID(aoAlterName);
        FieldTokens_[item->PrivilegeFlags()] = token;
      } else if (CurrentTokenType() == zstType) {
        NextToken();
        TZelDataTypeParser types;
        types.SetAllowConstraints(true);
        types.ParseDataType(*this);
        if (HasParseError()) return;
        item->SetDataType(types.DataType());
        if (types.FieldSize() > 0) item->SetFieldSize(types.FieldSize());
        if (types.Scale() >= 0) item->SetNumDecimalPlaces(types.Scale());
        item->SetRequired(types.NotNull());
        item->SetFieldGeneratorID(aoAlterType);
      } else {
        SetError(CurrToken_, SzelInvalidToken);
        return;
      }
    }
  } while (!HasParseError() && CurrentTokenType() == zstComma);
}

// DROP INDEX reads the table first and then the index name. The name "primary", in any case,
// selects the primary index by its option and leaves IndexName_ empty.
void TZelSchemaManipulationParser::ParseDrop() {
  NextToken();
  const TZelSQLToken kind = CurrentTokenType();
  if (kind != zstTable && kind != zstIndex) {
    SetError(CurrToken_, SzelInvalidDropStatement);
    return;
  }
  Operation_ = kind == zstTable ? ddDropTable : ddDropIndex;
  NextToken();
  if (!ReadTableName() || Operation_ == ddDropTable) return;
  if (!ReadName(IndexName_)) return;
  if (plat::AnsiSameText(IndexName_, "primary")) {
    IndexName_.clear();
    IndexOptions_.Include(plat::ixPrimary);
  }
}

// Joins the index column names with semicolons, e.g. "a;b", the form SetRestructureIndexDefs hands
// to AddAndSetIndexDef.
std::string TZelSchemaManipulationParser::GetIndexFieldsAsText() const {
  std::string text;
  for (const auto& field : IndexFields_) text += (text.empty() ? "" : ";") + field.first;
  return text;
}

namespace {

// With Primary set, the first definition carrying ixPrimary matches and Name is ignored; otherwise
// names compare case-insensitively.
const plat::TIndexDef* FindIndex(const plat::TIndexDefs& Defs, const std::string& Name,
                                 bool Primary) {
  for (int32_t i = 0; i < Defs.Count(); ++i) {
    const plat::TIndexDef* def = Defs.Items(i);
    if (Primary ? def->Options().Contains(plat::ixPrimary) : plat::AnsiSameText(def->Name(), Name))
      return def;
  }
  return nullptr;
}

}  // namespace

// Each check loop stops at its first error. CREATE TABLE and DROP TABLE are not checked here.
bool TZelSchemaManipulationParser::ValidateTableChanges(const TInternalFields& Fields,
                                                        const plat::TIndexDefs* IndexDefs) {
  switch (Operation_) {
    case ddAlterTable: {
      for (int32_t i = 0; i < AddedFields_->Count() && !HasParseError(); ++i) {
        const TInternalFieldItem* item = AddedFields_->GetIndex(i);
        if (Fields.FindField(item->FieldName()) != nullptr)
          SetError(TokenOf(item), std::string(SzelDuplicateField) + " : " + item->FieldName());
      }
      for (int32_t i = 0; i < DroppedFields_->Count() && !HasParseError(); ++i) {
        const TInternalFieldItem* item = DroppedFields_->GetIndex(i);
        if (Fields.FindField(item->FieldName()) == nullptr)
          SetError(TokenOf(item), std::string(SzelFieldNotFound) + " : " + item->FieldName());
      }
      for (int32_t i = 0; i < AlteredFields_->Count() && !HasParseError(); ++i) {
        const TInternalFieldItem* item = AlteredFields_->GetIndex(i);
        // A rename needs the new name to be free and the old name to exist; any other alteration
        // needs the column to exist.
        if (item->FieldGeneratorID() == aoAlterName) {
          if (Fields.FindField(item->FieldName()) != nullptr)
            SetError(TokenOf(item), std::string(SzelDuplicateField) + " : " + item->FieldName());
          // The missing column is the old one, so the message names it.
          else if (Fields.FindField(item->SourceField()) == nullptr)
            SetError(TokenOf(item), std::string(SzelFieldNotFound) + " : " + item->SourceField());
        } else if (Fields.FindField(item->FieldName()) == nullptr) {
          SetError(TokenOf(item), std::string(SzelFieldNotFound) + " : " + item->FieldName());
        }
      }
      break;
    }
    case ddCreateIndex: {
      // CREATE INDEX requires IndexDefs. For DROP INDEX, a null IndexDefs is reported as an index
      // not found.
      PLAT_ASSERT(IndexDefs != nullptr, "IndexDefs = nil in ValidateTableChanges");
      if (IndexFields_.empty()) {
        SetError(CurrToken_, SzelNoIndexColumnsSpecified);
        break;
      }
      // Only the first unknown column is reported, at its own token.
      for (const auto& [name, token] : IndexFields_)
        if (Fields.FindField(name) == nullptr) {
          SetError(token, std::string(SzelFieldNotFound) + " : " + name);
          break;
        }
      if (!HasParseError() && FindIndex(*IndexDefs, IndexName_, false) != nullptr)
        SetError(CurrToken_, SzelDuplicateIndex);
      break;
    }
    case ddDropIndex:
      if (IndexDefs == nullptr ||
          FindIndex(*IndexDefs, IndexName_, IndexOptions_.Contains(plat::ixPrimary)) == nullptr)
        SetError(CurrToken_, SzelIndexNotFound);
      break;
    default:
      break;
  }
  return !HasParseError();
}

// Acts only for ALTER TABLE. Drops go first, then adds, then alterations. Drops scan backwards, so
// deleting an item does not shift definitions not yet visited, and every definition with the
// dropped name is removed.
void TZelSchemaManipulationParser::SetRestructureFieldDefs(TRestructureFieldDefs& Defs) const {
  if (Operation_ != ddAlterTable) return;
  for (int32_t i = 0; i < DroppedFields_->Count(); ++i)
    for (int32_t j = Defs.Count() - 1; j >= 0; --j)
      if (plat::AnsiSameText(Defs.Items(j)->Name(), DroppedFields_->GetIndex(i)->FieldName()))
        Defs.DeleteItem(j);
  for (int32_t i = 0; i < AddedFields_->Count(); ++i) {
    const TInternalFieldItem* item = AddedFields_->GetIndex(i);
    Defs.AddAndSetFieldDef(item->FieldName(), item->DataType(), item->FieldSize(),
                           item->NumDecimalPlaces(), item->Required(), "");
  }
  for (int32_t i = 0; i < AlteredFields_->Count(); ++i) {
    const TInternalFieldItem* item = AlteredFields_->GetIndex(i);
    const bool rename = item->FieldGeneratorID() == aoAlterName;
    // A rename finds the definition by its old name and records that name as the source, so the
    // restructure can map the column to the new one. Alterations with no matching definition are
    // skipped.
    TRestructureFieldDef* def = Defs.Find(rename ? item->SourceField() : item->FieldName());
    if (def == nullptr) continue;
    if (rename) {
      def->SetSourceFieldName(def->Name());
      def->SetName(item->FieldName());
    } else {
      def->SetDataType(item->DataType());
      def->SetSize(item->FieldSize());
      def->SetPrecision(item->NumDecimalPlaces());
      def->SetRequired(item->Required());
    }
  }
}

// DROP INDEX removes the matching definitions, scanning backwards as deletes shift items. CREATE
// INDEX appends one definition built from the parsed columns. ALTER TABLE carries column renames
// into the index field lists.
void TZelSchemaManipulationParser::SetRestructureIndexDefs(TRestructureIndexDefs& Defs) const {
  if (Operation_ == ddDropIndex) {
    for (int32_t j = Defs.Count() - 1; j >= 0; --j) {
      const TRestructureIndexDef* def = Defs.Items(j);
      if (IndexOptions_.Contains(plat::ixPrimary) ? def->Options().Contains(plat::ixPrimary)
                                                  : plat::AnsiSameText(def->Name(), IndexName_))
        Defs.DeleteItem(j);
    }
  } else if (Operation_ == ddCreateIndex) {
    Defs.AddAndSetIndexDef(IndexName_, GetIndexFieldsAsText(), "", "", IndexOptions_, nullptr);
  } else if (Operation_ == ddAlterTable) {
    for (int32_t i = 0; i < AlteredFields_->Count(); ++i) {
      const TInternalFieldItem* item = AlteredFields_->GetIndex(i);
      if (item->FieldGeneratorID() != aoAlterName) continue;
      for (int32_t j = 0; j < Defs.Count(); ++j) {
        TRestructureIndexDef* def = Defs.Items(j);
        // Both ends are wrapped in semicolons so only whole names match. Renaming Old to New in
        // "a;Old;b": the lower-case form is ";a;old;b;", ";old;" is found at 2, and the result
        // ";a;New;b;" is trimmed back to "a;New;b". An "older" column would not match. Only the
        // first occurrence in each index is replaced.
        std::string fields = ";" + def->Fields() + ";";
        const std::string lower = plat::LowerCase(fields);
        const std::string wanted = ";" + plat::LowerCase(item->SourceField()) + ";";
        const std::size_t at = lower.find(wanted);
        if (at == std::string::npos) continue;
        fields.replace(at, wanted.size(), ";" + item->FieldName() + ";");
        def->SetFields(fields.substr(1, fields.size() - 2));
      }
    }
  }
}

}  // namespace zel
