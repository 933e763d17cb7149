/*
 * Parses a SELECT list into a chain of select nodes, one per column, "*" or "table.*", each
 * holding its parsed expression. TZelSelectAnalyser then turns those nodes into TSelectFields
 * result columns against a table list, giving each a name, type and size and, for aggregates, the
 * aggregate function and the subexpression it reads. The same analyser then checks GROUP BY,
 * HAVING, ORDER BY and UNION lists against those columns and keeps the first problem in ErrorMsg_.
 * Calls go in order: the parser's Execute, then CheckSelect, then the other checks, which read the
 * SelectFields_ that CheckSelect built; CheckGroupedColumns also marks the columns that are
 * grouped.
 */
#include "engine/sql/zelSelectParser.h"

#include "engine/expr/zelBaseParserOps.h"
#include "engine/expr/zelExprParser.h"
#include "engine/expr/zelMiscParsers.h"
#include "engine/storage/zelConsts.h"
#include "engine/storage/zelDataFields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variants.h"

namespace zel {

namespace {

constexpr const char* kSelectTerminated = "Select clause incorrectly terminated";
constexpr const char* kTooManyColumns = "Too many columns in the select list. ";
// A DISTINCT list of more than this many result columns is refused in CheckSelect, before any
// column type is looked at.
constexpr int32_t kDistinctColumnLimit = 32;

// The field types a DISTINCT column may not have; the two ranges rest on the order of the field
// type enumeration.
bool IsDistinctInvalidType(plat::TFieldType Type) {
  return Type == plat::ftBytes || Type == plat::ftVarBytes ||
         (Type >= plat::ftBlob && Type <= plat::ftCursor) ||
         (Type >= plat::ftADT && Type <= plat::ftDataSet);
}

// Strips one pair of matching double or single quotes, so "\"Salary\"" gives Salary; a name
// shorter than two characters or with mismatched ends comes back unchanged.
std::string Unquote(const std::string& Name) {
  for (char quote : {'"', '\''})
    if (Name.size() >= 2 && Name.front() == quote && Name.back() == quote)
      return Name.substr(1, Name.size() - 2);
  return Name;
}

// Drops a leading "table." or "correlation." from a column's text.
std::string StripQualifier(const std::string& Raw, const TTableNameItem* Item) {
  // Both sides are lowered, so the match ignores case; the table name is tried before the
  // correlation name, and only the first prefix that matches is removed: with correlation e,
  // "E.Salary" gives "Salary".
  const std::string lower = plat::LowerCase(Raw);
  for (const std::string& prefix : {Item->TableName(), Item->CorrelationName()}) {
    if (prefix.empty()) continue;
    const std::string wanted = plat::LowerCase(prefix) + ".";
    if (lower.compare(0, wanted.size(), wanted) == 0) return Raw.substr(wanted.size());
  }
  return Raw;
}

// Depth-first search, Left, then Right, then each argument, returning the first aggregate met;
// below a depth of 256 it gives nullptr instead of recursing further.
TZelExprNode* FindAggregateNode(TZelExprNode* Node, int32_t Depth = 0) {
  if (Node == nullptr || Depth > 256) return nullptr;
  if (Node->ParserToken()->Token() == zstAggFunc) return Node;
  if (TZelExprNode* found = FindAggregateNode(Node->Left(), Depth + 1)) return found;
  if (TZelExprNode* found = FindAggregateNode(Node->Right(), Depth + 1)) return found;
  for (TZelExprNode* arg : Node->Args())
    if (TZelExprNode* found = FindAggregateNode(arg, Depth + 1)) return found;
  return nullptr;
}

}  // namespace

// Each node owns its expression from construction, so Expr() is never null.
TZelSelectNode::TZelSelectNode() : Expr_(std::make_unique<TZelExpr>()) {}
TZelSelectNode::~TZelSelectNode() = default;

void TZelSelectNode::Display(int32_t Indent, plat::TStrings& Lines) const {
  const std::string pad(Indent, ' ');
  switch (SelectNodeType_) {
    case snGroupColumn:
      Lines.Add(pad + "Column Group");
      Lines.Add(pad + "Output all from - " + Qualifier_);
      break;
    case snSingleColumn:
      Lines.Add(pad + "Derived Column");
      Lines.Add(pad + "RawColumnName - " + RawColumnName_);
      break;
    case snAggFunc:
      Lines.Add(pad + "Agg Func");
      Lines.Add(pad + "Func - " + (Token_ != nullptr ? Token_->Text() : "") + " :: " + Qualifier_);
      break;
  }
  Lines.Add(pad + "Start Expr");
  if (Expr_->FirstNode() != nullptr)
    TZelExprNode::DisplayExprTree(Indent, Expr_->FirstNode(), Lines);
  Lines.Add(pad + "End Expr");
}

TZelSelectParser::TZelSelectParser() {
  // The clauses that may follow a select list: AtEndToken, ColumnsPast and the check after the
  // list stop at these.
  SetEndTokens({zstFrom, zstWhere, zstGroupBy, zstHaving, zstOrderBy, zstEnd});
}

TZelSelectParser::~TZelSelectParser() = default;

void TZelSelectParser::Clear() {
  TBaseParser::Clear();
  Nodes_.clear();
  IsDistinct_ = false;
}

void TZelSelectParser::DebugDisplay(plat::TStrings& Lines) const {
  for (const auto& node : Nodes_) node->Display(0, Lines);
}

TZelSelectNode* TZelSelectParser::NewNode(TSelectNodeType Type) {
  Nodes_.push_back(std::make_unique<TZelSelectNode>());
  TZelSelectNode* node = Nodes_.back().get();
  // Besides owning the nodes in order, the vector links each node to the next, so the chain can be
  // walked from the first node.
  if (Nodes_.size() > 1) Nodes_[Nodes_.size() - 2]->SetNext(node);
  node->SetSelectNodeType(Type);
  // The token current at creation, so a "table.*" node keeps the table name token and an aggregate
  // node its function token.
  node->SetToken(CurrToken_);
  return node;
}

// Counts ahead on the token stack without consuming anything. For "a, f(b, c), d FROM t" the
// commas inside f( ) are at depth 1, so two top-level commas give 3 columns; a ")" that would take
// the depth below zero ends the scan, as at the end of a subquery's list.
bool TZelSelectParser::ColumnsPast(int32_t Limit) const {
  // The current token starts the first column; every comma outside
  // parentheses before the clause's end starts another.
  int32_t columns = 1;
  int32_t depth = 0;
  const TParserStack* stack = Stack();
  for (int32_t n = 0; stack != nullptr && n < stack->Count(); ++n) {
    const TZelSQLToken token = stack->PeekAt(n)->Token();
    if (token == zstLParen) {
      ++depth;
    } else if (token == zstRParen) {
      if (--depth < 0) break;
    } else if (depth == 0) {
      if (EndTokens().Contains(token)) break;
      if (token == zstComma && ++columns > Limit) return true;
    }
  }
  return false;
}

bool TZelSelectParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  TBaseParser::Execute(Options, Stack);
  // SELECT is skipped if present; DISTINCT is recorded, and either DISTINCT or ALL is stepped
  // over.
  if (CurrentTokenType() == zstSelect) NextToken();
  IsDistinct_ = CurrentTokenType() == zstDistinct;
  if (CurrentTokenType() == zstDistinct || CurrentTokenType() == zstAll) NextToken();
  if (CurrentTokenType() == zstMult) {
    // A bare "*" is one group node without qualifier and ends the list; any column after it fails
    // the end check below.
    NewNode(snGroupColumn);
    NextToken();
  } else if (ColumnsPast(MaxInternalFields)) {
    // Counted before any column is parsed: a list longer than a result
    // table holds is refused at once.
    SetError(CurrToken_, std::string(kTooManyColumns) +
                             plat::Format(SzelMaxLimitFmt, {int32_t{MaxInternalFields}}));
  } else {
    do {
      // Each pass starts on a column or, after the first, on the comma before it; the loop stops
      // at the first parse error.
      if (CurrentTokenType() == zstComma) NextToken();
      ParseSubList();
    } while (!HasParseError() && CurrentTokenType() == zstComma);
  }
  // The list must stop on an end token: in "SELECT a b c FROM t" the column a takes b as its alias
  // and c then fails here.
  if (!HasParseError() && !AtEndToken()) SetError(CurrToken_, kSelectTerminated);
  return !HasParseError();
}

void TZelSelectParser::ParseSubList() {
  if (CurrToken_ == nullptr || AtEndToken()) {
    SetError(CurrToken_, kSelectTerminated);
    return;
  }
  // "t.*" is a table name followed by "*" (PeekAtTokenType(0) is the next token); both tokens are
  // stepped over.
  if (CurrentTokenType() == zstTableName && PeekAtTokenType(0) == zstMult) {
    TZelSelectNode* node = NewNode(snGroupColumn);
    node->SetQualifier(CurrToken_->Text());
    NextToken();
    NextToken();
    return;
  }
  ParseDerivedColumn(CurrentTokenType() == zstAggFunc ? snAggFunc : snSingleColumn);
}

void TZelSelectParser::ParseDerivedColumn(TSelectNodeType Type) {
  TZelSelectNode* node = NewNode(Type);
  TZelExprParser parser;
  // A field name and a string literal end the expression so that an alias written without AS is
  // left for this parser.
  parser.SetValidEndTokens(
      {zstUnknown, zstFieldName, zstFrom, zstStringLiteral, zstComma, zstAS, zstEnd});
  parser.SetTableList(TableList_);
  parser.SetValidateFields(TableList_ != nullptr && TableList_->Count() > 0);
  // Without tables (the pass that only looks for FROM) types are unknown.
  parser.SetIgnoreTypeChecks(TableList_ == nullptr || TableList_->Count() == 0);
  parser.SetIsSubquery(IsSubquery_);
  // The expression parser reads the same token stack from this parser's current token; its end
  // position is taken back below even on error.
  parser.SyncCurrToken(*this);
  if (!parser.ExecuteExternalValueExpr(*node->Expr(), TZelParserOptions{zpoExtSyntax, zpoSQL},
                                       Stack_))
    SetError(parser.ErrorToken(), parser.ErrorMsg());
  // The parsed text ends with the token that stopped the expression, which is cut off: "a + b AS"
  // stopped at AS gives "a + b ", trimmed below; a stopping token longer than the text leaves it
  // empty.
  std::string text = parser.ParsedText();
  if (parser.CurrToken() != nullptr) {
    const std::size_t cut = parser.CurrToken()->RawTokenText().size();
    text.resize(cut < text.size() ? text.size() - cut : 0);
  }
  CurrToken_ = parser.CurrToken();
  if (HasParseError()) return;
  TZelExprNode* root = node->Expr()->FirstNode();
  // The raw column name is the trimmed text of the expression or, when no tree was built, the text
  // of the node's token.
  node->SetRawColumnName(root != nullptr            ? plat::Trim(text)
                         : node->Token() != nullptr ? node->Token()->Text()
                                                    : std::string());
  // An ISBLANK test whose type is still unknown is given integer type.
  if (root != nullptr && root->Operator() == zeoISBLANK && root->DataType() == plat::ftUnknown)
    root->SetDataType(plat::ftInteger);
  // AS is optional; the alias is the next field name or string literal.
  if (CurrentTokenType() == zstAS) NextToken();
  if (CurrToken_ != nullptr &&
      (CurrentTokenType() == zstFieldName || CurrentTokenType() == zstStringLiteral)) {
    node->SetOutputColumnName(CurrToken_->Text());
    NextToken();
  }
}

// ---------------------------------------------------------------------------

TSelectFieldItem* TSelectFields::Add() {
  Items_.push_back(std::make_unique<TSelectFieldItem>());
  return Items_.back().get();
}

// Names are trimmed; type and size come from the field item when one is given, a variable field
// taking its writeable size.
TSelectFieldItem* TSelectFields::AddSelectField(const std::string& Name,
                                                const std::string& SourceName,
                                                const TInternalFieldItem* FieldItem,
                                                TTableNameItem* TableItem) {
  TSelectFieldItem* item = Add();
  item->FieldName = plat::Trim(Name);
  item->SourceFieldName = plat::Trim(SourceName);
  item->SourceTableItem = TableItem;
  if (FieldItem != nullptr) {
    item->DataType = FieldItem->DataType();
    item->FieldSize =
        FieldItem->IsVariable() ? FieldItem->GetWriteableFieldSize() : FieldItem->FieldSize();
  }
  return item;
}

bool TSelectFields::ContainsAggregateColumns() const {
  for (const auto& item : Items_)
    if (item->HasAggregateFunction) return true;
  return false;
}

bool TSelectFields::ContainsGroupedOutput() const {
  for (const auto& item : Items_)
    if (item->IsGrouped) return true;
  return false;
}

// Output names are searched first, then raw column texts, both without regard to case, so one
// column's alias wins over another's written text.
TSelectFieldItem* TSelectFields::FindField(const std::string& Name) const {
  for (const auto& item : Items_)
    if (plat::AnsiSameText(item->FieldName, Name)) return item.get();
  const std::string trimmed = plat::Trim(Name);
  for (const auto& item : Items_)
    if (plat::AnsiSameText(plat::Trim(item->RawColumnName), trimmed)) return item.get();
  return nullptr;
}

// Unqualified, alias or raw text is tried before source field names; qualified, only a column
// whose source table answers to the qualifier matches, so expression columns without a source
// table never match a qualified name.
TSelectFieldItem* TSelectFields::FindColumn(const std::string& Name,
                                            const std::string& Qualifier) const {
  // A qualified name means a table's column, never a select alias that
  // happens to be spelt like it.
  if (Qualifier.empty())
    if (TSelectFieldItem* item = FindField(Name)) return item;
  for (const auto& item : Items_) {
    if (!plat::AnsiSameText(item->SourceFieldName, Name)) continue;
    if (!Qualifier.empty() &&
        (item->SourceTableItem == nullptr || !item->SourceTableItem->AnswersTo(Qualifier)))
      continue;
    return item.get();
  }
  return nullptr;
}

void TSelectFields::Assign(const TSelectFields& Source) {
  // Assigning a list to itself is a no-op; otherwise each item is copied into a new one.
  if (&Source == this) return;
  Items_.clear();
  for (const auto& item : Source.Items_)
    Items_.push_back(std::make_unique<TSelectFieldItem>(*item));
}

// ---------------------------------------------------------------------------

bool TZelSelectAnalyser::CheckSelect(const std::vector<std::unique_ptr<TZelSelectNode>>* SelectRoot,
                                     TTableList* TableList) {
  // Output and error are cleared first; a missing node list or table list gives false with no
  // message.
  SelectFields_.Clear();
  ErrorMsg_.clear();
  if (SelectRoot == nullptr || TableList == nullptr) return false;
  TableList_ = TableList;
  const auto& nodes = *SelectRoot;
  // An unqualified "*" is only looked for as the first node, and then every table's fields form
  // the result.
  if (!nodes.empty() && nodes.front()->SelectNodeType() == snGroupColumn &&
      nodes.front()->Qualifier().empty()) {
    PrepareAllFields();
  } else {
    for (const auto& node : nodes) {
      // Stops at the first error: an unknown "t.*" qualifier or an error set while a column was
      // analysed.
      if (!ErrorMsg_.empty()) break;
      if (node->SelectNodeType() == snGroupColumn) {
        TTableNameItem* item = TableList_->FindTable(node->Qualifier());
        if (item == nullptr)
          ErrorMsg_ = std::string(SzelTableNotFound) + ": " + node->Qualifier();
        else
          AddFieldsForTable(node->Qualifier(), item);
      } else {
        AnalyseColumnNode(*node);
      }
    }
  }
  // Autoincrement columns are given integer type in the result.
  if (ErrorMsg_.empty())
    for (int32_t i = 0; i < SelectFields_.Count(); ++i)
      if (SelectFields_.GetItems(i)->DataType == plat::ftAutoInc)
        SelectFields_.GetItems(i)->DataType = plat::ftInteger;
  // The column count is checked before the types; types are scanned from the last column, so the
  // error names the last column with a type DISTINCT refuses.
  if (IsDistinct_ && ErrorMsg_.empty()) {
    if (SelectFields_.Count() > kDistinctColumnLimit) {
      ErrorMsg_ = std::string(SzelSelectDistinctMaxColsLimit) + " (" +
                  std::to_string(kDistinctColumnLimit) + ")";
    } else {
      for (int32_t i = SelectFields_.Count() - 1; i >= 0; --i)
        if (IsDistinctInvalidType(SelectFields_.GetItems(i)->DataType)) {
          ErrorMsg_ = std::string(SzelSelectDistinctInvalidColumnType) + " - " +
                      SelectFields_.GetItems(i)->FieldName;
          break;
        }
    }
  }
  return ErrorMsg_.empty();
}

void TZelSelectAnalyser::PrepareAllFields() {
  // Tables contribute their fields in the order of the table list.
  for (int32_t i = 0; i < TableList_->Count(); ++i)
    AddFieldsForTable(TableList_->Items(i)->TableName(), TableList_->Items(i));
}

void TZelSelectAnalyser::AddFieldsForTable(const std::string& Qualifier,
                                           TTableNameItem* TableItem) {
  (void)Qualifier;
  TInternalFields& fields = *TableItem->TableFields();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem* field = fields.GetIndex(i);
    // "*" stands for the fields the user may read.
    if (!TableItem->FieldReadable(*field)) continue;
    std::string name = field->FieldName();
    // A name already taken, compared without case, gets a numbered suffix: a second table's ID
    // becomes ID_1, or ID_2 if ID_1 exists too; SourceFieldName keeps the table's own name.
    for (int32_t n = 1; SelectFields_.FindField(name) != nullptr; ++n)
      name = field->FieldName() + "_" + std::to_string(n);
    SelectFields_.AddSelectField(name, field->FieldName(), field, TableItem);
  }
}

void TZelSelectAnalyser::AnalyseColumnNode(const TZelSelectNode& Node) {
  TZelExprNode* root = Node.Expr()->FirstNode();
  // A node without an expression tree adds no column.
  if (root == nullptr) return;
  TSelectFieldItem* item = SelectFields_.Add();
  item->FieldName =
      plat::Trim(Node.OutputColumnName().empty() ? Node.RawColumnName() : Node.OutputColumnName());
  item->DataType = root->DataType();
  item->FieldSize = root->DataSize();
  item->RawColumnName = Node.RawColumnName();
  item->ColumnRoot = root;
  item->Aliased = !Node.OutputColumnName().empty();
  item->HasAggregateFunction =
      Node.SelectNodeType() == snAggFunc || Node.Expr()->ExprContainsToken(zstAggFunc);
  if (item->HasAggregateFunction) {
    item->CustomQualifier = Node.Qualifier();
    // DISTINCT inside the aggregate is read from the root node's data, set only when it holds
    // boolean true.
    item->DistinctQuantifier =
        root->Data().VarType() == plat::varBoolean && root->Data().AsBoolean();
    // When the root is itself the aggregate, ExprRoot is its argument, or the node for COUNT(*),
    // and AggExprRoot stays null; otherwise the first aggregate found depth-first is used and the
    // whole expression is kept as AggExprRoot.
    if (root->ParserToken()->Token() == zstAggFunc && root->Args().size() <= 1) {
      item->ExprRoot = root->Args().empty() ? root : root->Args().front();
      item->AggFunc = static_cast<TZelSQLAggFunc>(root->ParserToken()->CustomOrdinal());
    } else {
      TZelExprNode* agg = FindAggregateNode(root);
      PLAT_ASSERT(agg != nullptr, "failed to find AggFunc expr node");
      PLAT_ASSERT(agg->Args().size() <= 1, "Node expr args count is not as expected");
      // COUNT(*) has no argument: the aggregate node itself stands for it,
      // as it does when COUNT(*) is the whole column.
      item->ExprRoot = agg->Args().empty() ? agg : agg->Args().front();
      item->AggFunc = static_cast<TZelSQLAggFunc>(agg->ParserToken()->CustomOrdinal());
      item->AggExprRoot = root;
    }
    // COUNT itself counts; an expression over it has the type its operators
    // give (COUNT(a) / 2 is a real number).
    if (item->AggFunc == zafCount && item->AggExprRoot == nullptr) item->DataType = plat::ftInteger;
    return;
  }
  item->ExprRoot = root;
  // Only a plain field reference tied to a table gets a source table; any other column keeps its
  // expression as ExprRoot.
  if (root->Kind() != enkField || root->TableList()->Count() == 0) return;
  // Looked up by table and correlation name first, then by table name alone; with neither found
  // the column stays an expression.
  TTableNameItem* source = TableList_->FindTableAndCorrelationName(
      root->TableList()->Items(0)->TableName(), root->TableList()->Items(0)->CorrelationName());
  if (source == nullptr)
    source = TableList_->FindTableName(root->TableList()->Items(0)->TableName());
  if (source == nullptr) return;
  item->SourceTableItem = source;
  // With a source table the value is read as a field, not evaluated.
  item->ExprRoot = nullptr;
  // "e.\"Salary\"" with correlation e gives Salary; if the table has no such field the parsed
  // field name is tried instead.
  std::string name = Unquote(StripQualifier(Node.RawColumnName(), source));
  // The parsed field name serves when the written text has another form.
  if (source->TableFields()->FindField(name) == nullptr) name = plat::VarToStr(root->Data());
  item->SourceFieldName = name;
  // A name still not found leaves the type and size the expression gave.
  if (const TInternalFieldItem* field = source->TableFields()->FindField(name)) {
    item->DataType = field->DataType();
    item->FieldSize = field->IsVariable() ? field->GetWriteableFieldSize() : field->FieldSize();
  }
}

// Empty text means the name is not ambiguous: an aliased column of that name, compared trimmed and
// without case, settles it before the table list is asked.
std::string TZelSelectAnalyser::AmbiguousColumnText(const std::string& Name) const {
  if (TableList_ == nullptr) return std::string();
  // A column's alias is the column, whatever tables hold a field so named.
  for (int32_t i = 0; i < SelectFields_.Count(); ++i) {
    const TSelectFieldItem* column = SelectFields_.GetItems(i);
    if (column->Aliased && plat::AnsiSameText(plat::Trim(column->FieldName), plat::Trim(Name)))
      return std::string();
  }
  return TableList_->AmbiguousFieldText(plat::Trim(Name));
}

bool TZelSelectAnalyser::CheckGroupedColumns(TGroupByItems& GroupByItems) {
  ErrorMsg_.clear();
  for (int32_t i = 0; i < GroupByItems.Count(); ++i) {
    TGroupByItem* group = GroupByItems.Items(i);
    // Reset first, so an item that fails keeps -1; a found item gets its own place in the GROUP BY
    // list, not the column's.
    group->SetResultSetIndex(-1);
    if (group->TableName().empty())
      if (std::string ambiguous = AmbiguousColumnText(group->FieldName()); !ambiguous.empty()) {
        ErrorMsg_ = std::move(ambiguous);
        return false;
      }
    TSelectFieldItem* column = SelectFields_.FindColumn(group->FieldName(), group->TableName());
    if (column == nullptr) {
      ErrorMsg_ = std::string(SzelGroupByColumnNotFound) + " : " + group->FieldName();
      return false;
    }
    group->SetResultSetIndex(i);
    column->IsGrouped = true;
  }
  // With any aggregate or any GROUP BY, every column must be an aggregate or grouped: SELECT dept,
  // SUM(sal) passes with GROUP BY dept and fails on dept without it.
  if (SelectFields_.ContainsAggregateColumns() || GroupByItems.Count() > 0)
    for (int32_t i = 0; i < SelectFields_.Count(); ++i) {
      const TSelectFieldItem* column = SelectFields_.GetItems(i);
      if (!column->HasAggregateFunction && !column->IsGrouped) {
        ErrorMsg_ = std::string(SzelNonAggColumnNotInGroupBy) + " : " + column->FieldName;
        return false;
      }
    }
  return true;
}

// Every field reference left in the tree must name a result column, looked up without qualifier;
// the first that does not sets the error.
bool TZelSelectAnalyser::CheckHavingFields(const TZelExprNode* Node) {
  if (Node == nullptr) return true;
  if (Node->Kind() == enkField) {
    const std::string name = plat::VarToStr(Node->Data());
    if (SelectFields_.FindColumn(name, "") == nullptr) {
      ErrorMsg_ = std::string(SzelHavingFieldNotInResult) + ": " + name;
      return false;
    }
    return true;
  }
  if (!CheckHavingFields(Node->Left()) || !CheckHavingFields(Node->Right())) return false;
  for (const TZelExprNode* arg : Node->Args())
    if (!CheckHavingFields(arg)) return false;
  return true;
}

// Turns each field reference into a null constant, so that CheckHavingFields passes over it.
void TZelSelectAnalyser::NullHavingFields(TZelExprNode* Node) {
  if (Node == nullptr) return;
  if (Node->Kind() == enkField) {
    Node->SetKind(enkConst);
    Node->SetOperator(zeoCONST2);
    Node->SetData(plat::Null());
  }
  NullHavingFields(Node->Left());
  NullHavingFields(Node->Right());
  if (!Node->Args().empty()) NullHavingFields(Node->Args().front());
}

bool TZelSelectAnalyser::CheckHavingExpr(TZelExpr* Expr) {
  ErrorMsg_.clear();
  if (Expr == nullptr || Expr->FirstNode() == nullptr) return true;
  // Aggregates that are output columns are read from the result row.
  for (TZelExprNode* node = Expr->FirstNode(); node != nullptr; node = node->Next()) {
    if (node->ParserToken()->Token() != zstAggFunc || node->Args().empty()) continue;
    // The node's raw text is only the argument's text: the aggregate is
    // matched as written, so that a plain output column of the same text
    // (salary + id beside SUM(salary + id)) is never taken for it.
    const std::string text = node->ParserToken()->Text() + "(" +
                             (node->Data().AsBoolean() ? "DISTINCT " : "") +
                             node->ParserToken()->RawTokenText() + ")";
    TSelectFieldItem* column = SelectFields_.FindField(text);
    if (column == nullptr) continue;
    // The node becomes a reference to the column's output name, with its type and size.
    node->SetKind(enkField);
    node->SetOperator(zeoFIELD2);
    node->SetData(plat::Variant(column->FieldName));
    node->SetDataType(column->DataType);
    node->SetDataSize(column->FieldSize);
    // The result row already holds the aggregate: the fields it was made of
    // are no longer read, and must not be checked against the result set.
    if (!node->Args().empty()) NullHavingFields(node->Args().front());
  }
  // Any field outside the matched aggregates must still be a result column.
  return CheckHavingFields(Expr->FirstNode());
}

bool TZelSelectAnalyser::CheckOrderByColumns(TOrderByItems& OrderByItems) {
  ErrorMsg_.clear();
  for (int32_t i = 0; i < OrderByItems.Count() && ErrorMsg_.empty(); ++i) {
    const TOrderByItem* item = OrderByItems.Items(i);
    // An index below 1 means the item is ordered by name; otherwise it is a 1-based column
    // position that must not pass the column count.
    if (item->FieldIndex() < 1) {
      std::string name = item->SortKey(), qualifier;
      // The name is split at its first dot: "e.salary" gives qualifier e and name salary.
      const std::size_t dot = name.find('.');
      if (dot != std::string::npos) {
        qualifier = name.substr(0, dot);
        name = name.substr(dot + 1);
      }
      if (qualifier.empty()) ErrorMsg_ = AmbiguousColumnText(name);
      if (ErrorMsg_.empty() && SelectFields_.FindColumn(name, qualifier) == nullptr)
        ErrorMsg_ = std::string(SzelOrderByColumnNotPresent) + " : " + item->SortKey();
    } else if (item->FieldIndex() > SelectFields_.Count()) {
      ErrorMsg_ = std::string(SzelOrderByColumnIndexOutOfRange) + " : " +
                  std::to_string(item->FieldIndex());
    }
  }
  return ErrorMsg_.empty();
}

// Fields is the other SELECT's column list: the counts must agree, and each column's type must
// convert to the type of the column at the same position here.
bool TZelSelectAnalyser::ValidateUnionSelectFields(const TSelectFields& Fields) {
  ErrorMsg_.clear();
  if (Fields.Count() != SelectFields_.Count()) {
    ErrorMsg_ = SzelUnionColumnCountError;
    return false;
  }
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const plat::TFieldType from = Fields.GetItems(i)->DataType;
    const plat::TFieldType to = SelectFields_.GetItems(i)->DataType;
    if (!TZelDataConversionValidator::CheckDataConversionValid(from, to)) {
      ErrorMsg_ = std::string(SzelTypeConversionErr) + " " +
                  std::string(plat::FieldTypeNames[from]) + " -> " +
                  std::string(plat::FieldTypeNames[to]);
      return false;
    }
  }
  return true;
}

}  // namespace zel
