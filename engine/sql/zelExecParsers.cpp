/*
 * Parses INSERT, UPDATE and DELETE statements into a target table, target columns and value
 * elements, then checks and converts those values before each run. Each Execute steps through
 * tokens with NextToken and records the first error through SetError, and later steps stop once
 * HasParseError is set. ParseValue stores a lone literal, clock keyword or parameter name straight
 * in its element and hands anything longer to a TZelExprParser. A WHERE clause, or the SELECT of
 * an INSERT, is not parsed here: HandOver plants a subquery marker and raises the notify event.
 * Callers then validate columns against the table's fields, convert literal types, and bind
 * parameters for each run through TParamFinder.
 */
#include "engine/sql/zelExecParsers.h"

#include <algorithm>

#include "engine/expr/zelBaseParserOps.h"
#include "engine/expr/zelExprParser.h"
#include "engine/sql/zelSelectParser.h"
#include "engine/storage/zelConsts.h"
#include "engine/storage/zelDataFields.h"
#include "platform/db/Params.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

constexpr const char* kInsertTerminated = "Insert statement incorrectly terminated";
constexpr const char* kUpdateTerminated = "Update statement incorrectly terminated";
constexpr const char* kDeleteTerminated = "Delete statement incorrectly terminated";

// Literal type of a stored value: integers and strings are converted to the
// column's type, anything else is left as it is.
plat::TFieldType LiteralType(const plat::Variant& Value) {
  // Only the small integer variant types map to ftInteger and only the two string kinds map to
  // ftString. Any other variant type, such as a floating value, gives ftUnknown, which
  // ConvertLiteral leaves unconverted.
  switch (Value.VarType()) {
    case plat::varSmallint:
    case plat::varInteger:
    case plat::varShortInt:
    case plat::varWord:
    case plat::varByte:
      return plat::ftInteger;
    case plat::varString:
    case plat::varOleStr:
      return plat::ftString;
    default:
      return plat::ftUnknown;
  }
}

// Only plain stored literals are converted. An expression is evaluated per row, a Null needs no
// conversion, and a parameter's Data_ holds its name until it is bound, so converting it would
// change the name.
void ConvertLiteral(TZelRowConstructorElement& Element, plat::TFieldType FieldType) {
  if (Element.HasExpr() || Element.Data().IsNull() || Element.HasParameter()) return;
  const plat::TFieldType type = LiteralType(Element.Data());
  // Skips the conversion when the literal's type can't be classified or already matches the
  // column, for example a string literal going into an ftString column.
  if (type == plat::ftUnknown || type == FieldType) return;
  plat::Variant result;
  // The converted value is written into result, which then replaces the element's data.
  TZelDataConversionValidator::PerformDataConversionToType(type, FieldType, result, Element.Data());
  Element.SetData(result);
}

// Walks an expression tree depth first through Left, Right and Args. Each parameter node is turned
// into a constant that carries the parameter's current value and data type.
void BindNodes(TZelExprNode* Node, const plat::TParams& Params, TParamFinder& Finder,
               int32_t Depth) {
  // A null child ends that branch of the walk, and past depth 512 the subtree is left as it is.
  if (Node == nullptr || Depth > 512) return;
  // OriginalOperator is checked as well because after a first bind the node's operator is
  // zeoCONST2. The original operator still marks it as a parameter, so the next run binds it again
  // to the new value.
  if (Node->Operator() == zeoPARAMETER || Node->OriginalOperator() == zeoPARAMETER) {
    // The name is read in place where the node holds it as text.
    const std::string* name = Node->OriginalData().StringRef();
    // When the original data isn't held as a string, its text form from VarToStr is looked up
    // instead.
    const plat::TParam* param = name != nullptr
                                    ? Finder.Find(Params, *name)
                                    : Finder.Find(Params, plat::VarToStr(Node->OriginalData()));
    Node->SetKind(enkConst);
    Node->SetOperator(zeoCONST2);
    Node->SetData(param->Value());
    Node->SetDataType(param->DataType());
  }
  BindNodes(Node->Left(), Params, Finder, Depth + 1);
  BindNodes(Node->Right(), Params, Finder, Depth + 1);
  for (TZelExprNode* arg : Node->Args()) BindNodes(arg, Params, Finder, Depth + 1);
}

}  // namespace

// Compares the new list with the remembered one item by item, on both the parameter pointer and
// its name. If every item matches, the cached Found_ lookups stay valid and the call does no
// further work.
void TParamFinder::Start(const plat::TParams& Params) {
  const int32_t count = Params.Count();
  bool same = static_cast<size_t>(count) == List_.size();
  for (int32_t i = 0; same && i < count; ++i) {
    const plat::TParam* param = Params.Items(i);
    const auto& [seen, name] = List_[static_cast<size_t>(i)];
    same = param == seen && param->Name() == name;
  }
  if (same) return;
  // Any difference, including a different count, drops every cached lookup and remembers the new
  // pointers and names. For example, renaming one of two parameters forces fresh ParamByName calls
  // on the next Find.
  Found_.clear();
  List_.clear();
  for (int32_t i = 0; i < count; ++i) List_.emplace_back(Params.Items(i), Params.Items(i)->Name());
}

// Searches linearly over the names already resolved for this list and compares them exactly. So
// "ID" and "id" are separate cache entries, each filled by its own ParamByName call.
plat::TParam* TParamFinder::Find(const plat::TParams& Params, std::string_view Name) {
  for (const auto& [name, param] : Found_)
    if (name == Name) return param;
  // A miss goes to ParamByName, and whatever it returns is cached under the name exactly as it was
  // given.
  plat::TParam* param = Params.ParamByName(Name);
  Found_.emplace_back(std::string(Name), param);
  return param;
}

TZelRowConstructorElement::TZelRowConstructorElement() = default;
TZelRowConstructorElement::~TZelRowConstructorElement() = default;

// Creates the expression and its evaluator together on first use, so Prepare finds an evaluator
// whenever HasExpr is true.
TZelExpr* TZelRowConstructorElement::GetExpr() {
  if (Expr_ == nullptr) {
    Expr_ = std::make_unique<TZelExpr>();
    Evaluator_ = std::make_unique<TExprEvaluator>();
  }
  return Expr_.get();
}

// Chooses the value in this order: a prepared expression is evaluated for the current row; failing
// that, a clock keyword reads the current moment on every call; failing that, the stored literal
// or bound parameter value is returned.
plat::Variant TZelRowConstructorElement::GetRowData() {
  if (Evaluator_ != nullptr && Evaluator_->IsPrepared()) return Evaluator_->EvaluateValueExpr();
  // ClockToken_ stays -1 unless SetClockToken was called, so plain literals skip this branch.
  if (ClockToken_ >= 0) return ZelCurrentMomentValue(ClockToken_, ZelCurrentMoment());
  return Data_;
}

bool TZelRowConstructorElement::GetRowNumber(TZelNumber& Result) {
  // Short-circuits: a missing or unprepared evaluator gives false before EvaluateNumber is ever
  // called.
  return Evaluator_ != nullptr && Evaluator_->IsPrepared() && Evaluator_->EvaluateNumber(Result);
}

void TZelRowConstructorElement::Prepare(TZelExprDataProvider* Provider) {
  // Elements that hold only a literal have no expression to prepare.
  if (!HasExpr()) return;
  Evaluator_->SetExcludeRelopNulls(false);
  Evaluator_->Prepare(Provider, Expr_->FirstNode());
}

void TZelRowConstructorElement::BindExprParams(const plat::TParams* Params, TParamFinder& Finder) {
  // Elements not marked as parameters, and runs without a parameter list, keep their current data.
  if (!HasParameter_ || Params == nullptr) return;
  if (HasExpr()) {
    // Each top-level node in the expression's chain is walked as its own tree.
    for (TZelExprNode* node = Expr_->FirstNode(); node != nullptr; node = node->Next())
      BindNodes(node, *Params, Finder, 0);
    return;
  }
  // The value takes the name's place, so the name is kept for the next run.
  if (ParamName_.empty()) ParamName_ = plat::VarToStr(Data_);
  // For example, Data_ holds "qty" on the first run and becomes that parameter's value, say 5. The
  // second run still looks up "qty" through ParamName_.
  const plat::TParam* param = Finder.Find(*Params, ParamName_);
  // A Null parameter stores plat::Null() rather than its Value.
  Data_ = param->IsNull() ? plat::Null() : param->Value();
}

// ---------------------------------------------------------------------------

TZelExecParser::TZelExecParser() {
  // At the top level only zstEnd ends an exec statement, and CheckTerminated tests for it through
  // AtEndToken.
  SetEndTokens({zstEnd});
}

void TZelExecParser::CheckTerminated(const char* Message) {
  // Trailing tokens are reported only when no earlier error was recorded, so the first message
  // stays.
  if (!HasParseError() && CurrToken_ != nullptr && !AtEndToken()) SetError(CurrToken_, Message);
}

void TZelExecParser::ParseValue(TZelRowConstructorElement& Element, const TZelTokenSet& Ends,
                                TTableList* Tables) {
  // A missing token is an error straight away, reported against the null token.
  if (CurrToken_ == nullptr) {
    SetError(CurrToken_, SzelInvalidToken);
    return;
  }
  // Only the first token decides the parameter mark here. The expression scan below may set it
  // later.
  Element.SetHasParameter(CurrentTokenType() == zstParameter);
  // PeekAtTokenType(0) is the token after the current one. A single-token value is stored directly
  // only when that next token ends the value; for example, in VALUES (1, 'a') the 1 is followed by
  // a comma.
  const TZelSQLToken next = PeekAtTokenType(0);
  if (Ends.Contains(next) || next == zstEnd) {
    switch (CurrentTokenType()) {
      case zstNull:
        Element.SetData(plat::Null());
        NextToken();
        return;
      case zstTrue:
        Element.SetData(plat::Variant(true));
        NextToken();
        return;
      case zstFalse:
        Element.SetData(plat::Variant(false));
        NextToken();
        return;
      case zstNumber: {
        double value = 0;
        // Number text that TryStrToFloat rejects falls through to the expression parser instead of
        // failing here.
        if (!plat::TryStrToFloat(CurrToken_->Text(), value)) break;
        Element.SetData(plat::Variant(value));
        NextToken();
        return;
      }
      case zstStringLiteral:
        Element.SetData(plat::Variant(CurrToken_->Text()));
        NextToken();
        return;
      case zstCurrentDate:
      case zstCurrentTime:
      case zstCurrentTimestamp:
        // Only the token kind is kept, so the moment is not fixed at parse time.
        Element.SetClockToken(CurrToken_->Token());
        NextToken();
        return;
      case zstParameter:
        // The parameter's name text is stored in Data_ until BindExprParams replaces it with the
        // parameter's value.
        Element.SetData(plat::Variant(CurrToken_->Text()));
        NextToken();
        return;
      default:
        break;
    }
  }
  // Everything else is parsed as a full value expression into the element's own TZelExpr. That
  // covers a first token followed by more than an end token, and a keyword not handled above.
  TZelExprParser parser;
  parser.SetValidEndTokens(Ends);
  parser.SetTableList(Tables);
  // Field names are validated against Tables only when tables were given.
  parser.SetValidateFields(Tables != nullptr);
  // Without tables a field is refused below, at its own token.
  parser.SetIgnoreTypeChecks(Tables == nullptr);
  // The sub-parser starts at this parser's token. Afterwards CurrToken_ moves to wherever it
  // stopped, so the caller sees the end token.
  parser.SyncCurrToken(*this);
  TZelExpr& expr = *Element.GetExpr();
  if (!parser.ExecuteExternalValueExpr(expr, TZelParserOptions{zpoExtSyntax, zpoParameters},
                                       Stack_))
    SetError(parser.ErrorToken(), parser.ErrorMsg());
  CurrToken_ = parser.CurrToken();
  if (HasParseError()) return;
  // Scans the parsed chain of nodes. Any parameter node marks the element so that BindParams will
  // visit it, and without tables any field node is rejected at its own token.
  for (TZelExprNode* node = expr.FirstNode(); node != nullptr; node = node->Next()) {
    if (node->Operator() == zeoPARAMETER) Element.SetHasParameter(true);
    if (Tables == nullptr && node->Kind() == enkField) {
      SetError(node->ParserToken(), SzelInvalidToken);
      return;
    }
  }
}

void TZelExecParser::HandOver(TZelExpr& Target) {
  // The marker holds the clause keyword's text and points at its token, and it becomes the target
  // expression's first node.
  TZelExprNode* marker = Target.NewNode(enkSubquery, zeoSUBQUERY, plat::Variant(CurrToken_->Text()),
                                        nullptr, nullptr, CurrToken_);
  Target.SetAsFirstNode(marker);
  // Without a notify handler only the marker is left. With a handler, the handler receives this
  // parser, the stack and the marker, plus a local Variant that is discarded afterwards.
  if (!OnParserNotify_) return;
  plat::Variant value;
  OnParserNotify_(pntSubquery, this, Stack_, marker, value);
}

// ---------------------------------------------------------------------------

TZelInsertParser::TZelInsertParser()
    : Columns_(std::make_unique<plat::TStringList>()), SelectExpr_(std::make_unique<TZelExpr>()) {}

void TZelInsertParser::Clear() {
  // Resets everything Execute fills, so the parser can be reused for another statement.
  TBaseParser::Clear();
  Columns_->Clear();
  TableName_.clear();
  Values_.Clear();
  ColumnsNotSpecified_ = false;
  SelectExpr_->Clear();
  HasSelectClause_ = false;
}

bool TZelInsertParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  // Expects INSERT INTO name, an optional column list in parentheses, then VALUES (...) or SELECT.
  // For example, INSERT INTO t (a, b) VALUES (1, 'x') gives Columns_ [a, b] and two value
  // elements.
  TBaseParser::Execute(Options, Stack);
  if (CurrentTokenType() != zstInsert) {
    SetError(CurrToken_, SzelInsertStatmentSyntaxError);
    return false;
  }
  NextToken();
  if (CurrentTokenType() != zstInto) {
    SetError(CurrToken_, SzelInsertStatmentSyntaxError);
    return false;
  }
  NextToken();
  // A missing table name after INTO is reported as an incorrectly terminated statement.
  if (CurrToken_ == nullptr || CurrentTokenType() == zstEnd) {
    SetError(CurrToken_, kInsertTerminated);
    return false;
  }
  TableName_ = CurrToken_->Text();
  NextToken();
  // No "(" after the table name means the values fill the table's fields in order; see
  // CheckColumnCount.
  ColumnsNotSpecified_ = CurrentTokenType() != zstLParen;
  if (!ColumnsNotSpecified_) {
    NextToken();
    while (!HasParseError() && CurrToken_ != nullptr && CurrentTokenType() != zstEnd &&
           CurrentTokenType() != zstRParen) {
      // A comma where a column name is expected, as in (,a) or (a,,b), is an error.
      if (CurrentTokenType() == zstComma) {
        SetError(CurrToken_, SzelMissingColumnSpecifier);
        break;
      }
      Columns_->Add(CurrToken_->Text());
      NextToken();
      // Commas between names are stepped over. A name followed by neither a comma nor ")" is read
      // as the next column, so (a b) gives two columns.
      if (CurrentTokenType() == zstComma) NextToken();
    }
    if (!HasParseError() && CurrentTokenType() != zstRParen)
      SetError(CurrToken_, SzelRParenMissing);
    if (HasParseError()) return false;
    NextToken();
  }
  if (CurrentTokenType() == zstValues) {
    NextToken();
    if (CurrentTokenType() != zstLParen) {
      SetError(CurrToken_, SzelLParenMissing);
      return false;
    }
    NextToken();
    // Each value ends at a comma or ")". No tables are passed, so field references in a value are
    // refused.
    const TZelTokenSet ends{zstComma, zstRParen};
    for (;;) {
      if (CurrentTokenType() == zstComma) {
        SetError(CurrToken_, SzelMissingColumnSpecifier);
        break;
      }
      // Each element is appended before it is parsed, so a value that fails remains in Values_
      // until Clear.
      ParseValue(*Values_.Add(), ends, nullptr);
      if (HasParseError() || CurrentTokenType() != zstComma) break;
      NextToken();
    }
    if (!HasParseError() && CurrentTokenType() != zstRParen)
      SetError(CurrToken_, SzelRParenMissing);
    // Steps past ")" so that CheckTerminated looks at whatever follows the values.
    if (!HasParseError()) NextToken();
  } else if (CurrentTokenType() == zstSelect) {
    HasSelectClause_ = true;
    // The SELECT is left to the parser engine, and the marker takes the SELECT token's text.
    HandOver(*SelectExpr_);
  } else {
    SetError(CurrToken_, SzelInvalidToken);
  }
  CheckTerminated(kInsertTerminated);
  return !HasParseError();
}

void TZelInsertParser::CreateDefaultColumns(const TInternalFields& Fields) {
  // Fills Columns_ with every field name in field-index order, replacing any list read from the
  // statement.
  Columns_->Clear();
  for (int32_t i = 0; i < Fields.Count(); ++i) Columns_->Add(Fields.GetIndex(i)->FieldName());
}

bool TZelInsertParser::CheckColumnCount(int32_t ValueCount) {
  // An explicit list that came out empty is refused before any counts are compared.
  if (!ColumnsNotSpecified_ && Columns_->Count() == 0) {
    SetError(nullptr, SzelNoInsertColumnsSpecified);
    return false;
  }
  // Without a column list the values fill the fields in order: fewer leave
  // the rest Null, more have no field to go to.
  if (ColumnsNotSpecified_ ? ValueCount > Columns_->Count() : ValueCount != Columns_->Count()) {
    // For example, a 3-field table with no column list accepts 2 values but refuses 4. With the
    // list (a, b), exactly 2 values are required.
    SetError(nullptr, SzelInsertColumnsCountMismatch);
    return false;
  }
  return true;
}

bool TZelInsertParser::ValidateValueColumns(const TInternalFields& Fields) {
  // The order matters: default columns must exist before counting, and every column must be a
  // known field before ValidateAndSetDataTypes looks up its type.
  if (ColumnsNotSpecified_) CreateDefaultColumns(Fields);
  if (!CheckColumnCount(Values_.Count())) return false;
  if (!ValidateColumnsPresent(Fields)) return false;
  ValidateAndSetDataTypes(Fields);
  return !HasParseError();
}

bool TZelInsertParser::ValidateColumnsPresent(const TInternalFields& Fields) {
  // Stops at the first column that FindField doesn't know and names it in the message.
  for (int32_t i = 0; i < Columns_->Count(); ++i)
    if (Fields.FindField(Columns_->Strings(i)) == nullptr) {
      SetError(nullptr, std::string(SzelFieldNotFound) + " : " + Columns_->Strings(i));
      return false;
    }
  return true;
}

void TZelInsertParser::ValidateAndSetDataTypes(const TInternalFields& Fields) {
  // Pairs columns and values by position and stops at the end of the shorter list. A column
  // FindField can't find is skipped, and its value is left untouched.
  for (int32_t i = 0; i < Columns_->Count() && i < Values_.Count(); ++i)
    if (const TInternalFieldItem* field = Fields.FindField(Columns_->Strings(i)))
      ConvertLiteral(*Values_.GetItems(i), field->DataType());
}

bool TZelInsertParser::CheckDataConversionValid(plat::TFieldType FromType,
                                                plat::TFieldType ToType) {
  // An unknown type on either side is refused before the validator is asked.
  if (FromType == plat::ftUnknown || ToType == plat::ftUnknown) return false;
  return TZelDataConversionValidator::CheckDataConversionValid(FromType, ToType);
}

bool TZelInsertParser::ValidateSelectColumns(const TSelectFields& SelectFields,
                                             const TInternalFields& TableFields) {
  if (ColumnsNotSpecified_) CreateDefaultColumns(TableFields);
  if (!CheckColumnCount(SelectFields.Count())) return false;
  if (!ValidateColumnsPresent(TableFields)) return false;
  // The count check lets a short SELECT through only when no list was given, so every index i here
  // has a column.
  for (int32_t i = 0; i < SelectFields.Count(); ++i) {
    const plat::TFieldType from = SelectFields.GetItems(i)->DataType;
    // FindField finds a field here because ValidateColumnsPresent has just accepted every column
    // name.
    const plat::TFieldType to = TableFields.FindField(Columns_->Strings(i))->DataType();
    if (!CheckDataConversionValid(from, to)) {
      // The message names the source and target types from FieldTypeNames.
      SetError(nullptr, std::string(SzelTypeConversionErr) + " " +
                            std::string(plat::FieldTypeNames[from]) + " -> " +
                            std::string(plat::FieldTypeNames[to]));
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------

TZelDeleteParser::TZelDeleteParser() : WhereExpr_(std::make_unique<TZelExpr>()) {}

void TZelDeleteParser::Clear() {
  // Resets everything Execute fills, so the parser can be reused for another statement.
  TBaseParser::Clear();
  TableName_.clear();
  WhereExpr_->Clear();
  HasWhereClause_ = false;
}

bool TZelDeleteParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  // Accepts DELETE FROM name, optionally followed by WHERE. The table is also appended to the list
  // given by SetTables, when one was given.
  TBaseParser::Execute(Options, Stack);
  // A wrong first token and a missing FROM give the same syntax message, and the FROM check is
  // skipped once the first check has failed.
  if (CurrentTokenType() == zstDelete)
    NextToken();
  else
    SetError(CurrToken_, SzelDeleteStatmentSyntaxError);
  if (!HasParseError() && CurrentTokenType() != zstFrom)
    SetError(CurrToken_, SzelDeleteStatmentSyntaxError);
  if (HasParseError()) return false;
  NextToken();
  // A statement that stops after FROM has no table reference.
  if (CurrToken_ == nullptr || CurrentTokenType() == zstEnd) {
    SetError(CurrToken_, SzelMissingTableReference);
    return false;
  }
  TableName_ = CurrToken_->Text();
  if (Tables_ != nullptr) Tables_->Add()->SetTableName(TableName_);
  NextToken();
  // Any token after the table name other than WHERE is left for CheckTerminated to report.
  if (CurrentTokenType() == zstWhere) {
    HasWhereClause_ = true;
    HandOver(*WhereExpr_);
  }
  CheckTerminated(kDeleteTerminated);
  return !HasParseError();
}

// ---------------------------------------------------------------------------

TZelUpdateParser::TZelUpdateParser() : WhereExpr_(std::make_unique<TZelExpr>()) {}

void TZelUpdateParser::Clear() {
  // Resets everything Execute fills, including the alias, so the parser can be reused for another
  // statement.
  TBaseParser::Clear();
  HasWhereClause_ = false;
  TableName_.clear();
  SetList_.Clear();
  WhereExpr_->Clear();
  CorrelationName_.clear();
}

bool TZelUpdateParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  // Reads UPDATE name, an optional AS and alias, then SET col = value, ... and an optional WHERE.
  // For example, UPDATE stock s SET s.qty = qty + 1 gives one element targeting qty whose value is
  // an expression.
  TBaseParser::Execute(Options, Stack);
  if (CurrentTokenType() != zstUpdate) {
    SetError(CurrToken_, SzelUpdateStatmentSyntaxError);
    return false;
  }
  NextToken();
  // SET straight after UPDATE means the table name is missing.
  if (CurrToken_ == nullptr || CurrentTokenType() == zstEnd || CurrentTokenType() == zstSet) {
    SetError(CurrToken_, SzelMissingTableReference);
    return false;
  }
  TableName_ = CurrToken_->Text();
  TTableNameItem* item = nullptr;
  if (Tables_ != nullptr) {
    item = Tables_->Add();
    item->SetTableName(TableName_);
  }
  NextToken();
  if (CurrentTokenType() == zstAS) NextToken();
  // The alias may follow AS or stand alone, and may be a field-name or string-literal token. When
  // a table list is present, the alias is also written into the table's item there.
  if (CurrToken_ != nullptr &&
      (CurrentTokenType() == zstFieldName || CurrentTokenType() == zstStringLiteral)) {
    CorrelationName_ = CurrToken_->Text();
    if (item != nullptr) item->SetCorrelationName(CorrelationName_);
    NextToken();
  }
  // The validate event runs after the table and alias are in the list and before SET, so an
  // unknown table fails before any value is parsed.
  if (OnTableListValidate_ && Tables_ != nullptr && !OnTableListValidate_(*Tables_)) {
    SetError(CurrToken_, SzelTableOrFieldNotFound);
    return false;
  }
  if (CurrentTokenType() != zstSet) {
    SetError(CurrToken_, SzelUpdateStatmentSyntaxError);
    return false;
  }
  NextToken();
  // Each value ends at a comma or WHERE.
  const TZelTokenSet ends{zstWhere, zstComma};
  for (;;) {
    // A qualified target such as s.qty must name the update table or its alias, compared by
    // AnsiSameText, and the qualifier is then dropped.
    if (CurrentTokenType() == zstTableName) {
      const std::string qualifier = CurrToken_->Text();
      if (!plat::AnsiSameText(qualifier, TableName_) &&
          !plat::AnsiSameText(qualifier, CorrelationName_)) {
        SetError(CurrToken_, SzelTableOrFieldNotFound);
        break;
      }
      NextToken();
    }
    if (CurrentTokenType() != zstFieldName) {
      SetError(CurrToken_, SzelUpdateMissingColumnReference);
      break;
    }
    TZelUpdateRowConstructorElement* element = SetList_.Add();
    element->SetTargetColumnName(CurrToken_->Text());
    NextToken();
    // Only a comparison token whose text is exactly "=" is accepted as the assignment.
    if (CurrentTokenType() != zstCompOperator || CurrToken_->Text() != "=") {
      SetError(CurrToken_, SzelMissingAssignmentToken);
      break;
    }
    NextToken();
    if (CurrentTokenType() == zstComma) {
      SetError(CurrToken_, SzelMissingColumnSpecifier);
      break;
    }
    // The target's own columns may be used in the new values.
    ParseValue(*element, ends, Tables_);
    // The loop ends once a value isn't followed by a comma.
    if (HasParseError() || CurrentTokenType() != zstComma) break;
    NextToken();
  }
  // WHERE is handed over only when the SET list parsed without error.
  if (!HasParseError() && CurrentTokenType() == zstWhere) {
    HasWhereClause_ = true;
    HandOver(*WhereExpr_);
  }
  CheckTerminated(kUpdateTerminated);
  return !HasParseError();
}

bool TZelUpdateParser::ValidateValueColumns(const TInternalFields& Fields) {
  // Checks only that each SET target exists; value types are left to ValidateAndSetDataTypes.
  for (int32_t i = 0; i < SetList_.Count(); ++i)
    if (Fields.FindField(SetList_.GetItems(i)->TargetColumnName()) == nullptr) {
      SetError(nullptr,
               std::string(SzelFieldNotFound) + " : " + SetList_.GetItems(i)->TargetColumnName());
      return false;
    }
  return true;
}

void TZelUpdateParser::ValidateAndSetDataTypes(const TInternalFields& Fields) {
  // Converts each literal to its target column's type. Targets that can't be found are skipped
  // here, and ValidateValueColumns is where they are reported.
  for (int32_t i = 0; i < SetList_.Count(); ++i)
    if (const TInternalFieldItem* field =
            Fields.FindField(SetList_.GetItems(i)->TargetColumnName()))
      ConvertLiteral(*SetList_.GetItems(i), field->DataType());
}

}  // namespace zel
