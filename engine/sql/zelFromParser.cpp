/*
 * Parses a FROM clause into trees of table-reference nodes: leaves for named tables, join nodes
 * above them, and one tree for each comma-separated item. Every node is owned by Nodes_ and linked
 * through Next to the join root current when it was made. Each named table also goes into
 * TableList_ with its memory flag and correlation name. An ON condition is parsed by a
 * TZelExprParser into the join node's expression, and a USING list is kept as names. Once the
 * tables' fields are known, TJoinPostProcessor walks a tree bottom up, fills natural-join lists,
 * checks each shared column on both sides and appends column equalities to the join's condition.
 */
#include "engine/sql/zelFromParser.h"

#include "engine/expr/zelExprParser.h"
#include "engine/storage/zelConsts.h"
#include "engine/storage/zelDataFields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variants.h"

namespace zel {

namespace {

constexpr const char* kFailedFromClause = "Failed to parse FROM clause";
constexpr const char* kInvalidCrossJoin = "Invalid cross join syntax - expected CROSS";
constexpr const char* kUsingMissingLParen = "Missing '(' from using join specification";
constexpr const char* kUsingMissingRParen = "Missing ')' from using join specification";
constexpr const char* kUsingBadList = "Invalid column list syntax in using specification";
constexpr const char* kNaturalNoCommonColumn = "Natural join tables have no common column";
// Nested parentheses are parsed recursively; deeper nesting is refused.
constexpr int32_t kMaxNesting = 64;

// Lists the tokens that end the FROM clause at the top level; ParseJoinSpecification widens this
// set for an ON condition.
const TZelTokenSet& FromEndTokens() {
  static const TZelTokenSet tokens{zstWhere, zstGroupBy, zstHaving, zstUnion, zstOrderBy, zstEnd};
  return tokens;
}

}  // namespace

// The names follow the order of TZelTableRefType up to trTableName, and any value beyond that
// gives "?".
const char* ZelTableRefTypeName(TZelTableRefType Type) {
  static const char* const names[] = {"trUnknown",       "trCrossJoin",     "trUnionJoin",
                                      "trInnerJoin",     "trLeftOuterJoin", "trRightOuterJoin",
                                      "trFullOuterJoin", "trSubQuery",      "trTableName"};
  return Type <= trTableName ? names[Type] : "?";
}

// Each node is created with an empty ON expression and an empty USING column list of its own.
TZelTableRefNode::TZelTableRefNode()
    : Expr_(std::make_unique<TZelExpr>()),
      UsingColumnList_(std::make_unique<plat::TStringList>()) {}

TZelTableRefNode::~TZelTableRefNode() = default;

// Prints the node's text and join type name at the given indent, then its ON expression tree if it
// has one.
void TZelTableRefNode::Display(int32_t Indent, plat::TStrings& Lines) const {
  Lines.Add(std::string(Indent, ' ') + Text_ + " : text - " + ZelTableRefTypeName(JoinType_));
  if (Expr_->FirstNode() != nullptr)
    TZelExprNode::DisplayExprTree(Indent, Expr_->FirstNode(), Lines);
}

// Lays the tree out in order: left subtree, then this node, then the right subtree, with children
// indented 2 more. A join therefore appears between its two tables.
void TZelTableRefNode::DisplayTree(int32_t Indent, plat::TStrings& Lines) const {
  if (Left_ != nullptr) Left_->DisplayTree(Indent + 2, Lines);
  Display(Indent, Lines);
  if (Right_ != nullptr) Right_->DisplayTree(Indent + 2, Lines);
}

TZelFromParser::TZelFromParser() : TableList_(std::make_unique<TTableList>()) {
  SetEndTokens(FromEndTokens());
}

TZelFromParser::~TZelFromParser() = default;

void TZelFromParser::Clear() {
  // Also destroys every node, so pointers into earlier trees are invalid after Clear.
  TBaseParser::Clear();
  Nodes_.clear();
  Trees_.clear();
  Root_ = nullptr;
  TableList_->Clear();
  Depth_ = 0;
}

// UNION belongs here only when JOIN follows it, and the callers check that separately.
bool TZelFromParser::IsJoinSpecifier(TZelSQLToken Token) {
  switch (Token) {
    case zstUnion:
    case zstJoin:
    case zstInner:
    case zstOuter:
    case zstLeft:
    case zstRight:
    case zstCross:
    case zstNatural:
    case zstFull:
      return true;
    default:
      return false;
  }
}

TZelTableRefNode* TZelFromParser::NewTableRefNode(TZelTableRefType Kind) {
  // Nodes live in Nodes_ for as long as the parser keeps them. Next points at the join root
  // current at creation, chaining each node to the root before it.
  Nodes_.push_back(std::make_unique<TZelTableRefNode>());
  TZelTableRefNode* node = Nodes_.back().get();
  node->SetNext(Root_);
  node->SetJoinType(Kind);
  return node;
}

// Counts join nodes whose condition has nodes, including equalities that TJoinPostProcessor added
// for USING or natural joins.
int32_t TZelFromParser::GetExprCount() const {
  int32_t count = 0;
  for (const auto& node : Nodes_)
    if (node->IsJoin() && node->Expr()->FirstNode() != nullptr) ++count;
  return count;
}

void TZelFromParser::DebugDisplay(plat::TStrings& Lines) const {
  // Dumps the tables, joins and trees between Start and End marker lines for debugging.
  Lines.Add("StartTables");
  for (int32_t i = 0; i < TableList_->Count(); ++i)
    Lines.Add("tbl " + TableList_->Items(i)->TableName() + "   corr  " +
              TableList_->Items(i)->CorrelationName());
  Lines.Add("EndTables");
  Lines.Add("StartJoins");
  for (const auto& node : Nodes_)
    if (node->IsJoin())
      Lines.Add(std::string("join ") + ZelTableRefTypeName(node->JoinType()) + "   inner  " +
                node->InnerTable() + " outer " + node->OuterTable());
  Lines.Add("EndJoins");
  Lines.Add("StartTree");
  for (const TZelTableRefNode* tree : Trees_) tree->DisplayTree(0, Lines);
  Lines.Add("EndTree");
}

bool TZelFromParser::AtFromEnd() const {
  return CurrToken_ == nullptr || AtEndToken();
}

bool TZelFromParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  // Reads comma-separated joined references until an end token. For example, FROM a, b JOIN c ON
  // ... gives two trees: the leaf a, and a join of b and c.
  TBaseParser::Execute(Options, Stack);
  // The FROM keyword itself is optional here.
  if (CurrentTokenType() == zstFrom) NextToken();
  // An empty FROM clause is an error.
  if (CurrToken_ == nullptr || AtFromEnd()) {
    SetError(CurrToken_, kFailedFromClause);
    return false;
  }
  while (!HasParseError() && !AtFromEnd()) {
    TZelTableRefNode* tree = ParseJoinedReference();
    if (HasParseError()) break;
    if (tree != nullptr) Trees_.push_back(tree);
    // A trailing comma with nothing after it is a missing table reference, and any token that is
    // neither a comma nor an end token is invalid.
    if (CurrentTokenType() == zstComma) {
      NextToken();
      if (AtFromEnd()) SetError(CurrToken_, SzelMissingTableReference);
    } else if (!AtFromEnd()) {
      SetError(CurrToken_, SzelInvalidToken);
    }
  }
  return !HasParseError();
}

// Builds a left-deep tree: each join takes the tree so far as its left side and the next primary
// reference as its right. So a JOIN b JOIN c gives ((a, b), c).
TZelTableRefNode* TZelFromParser::ParseJoinedReference() {
  TZelTableRefNode* left = ParsePrimaryReference();
  if (HasParseError()) return nullptr;
  // UNION without JOIN ends the reference and is left to the statement that owns this clause.
  if (CurrentTokenType() == zstUnion && PeekAtTokenType(0) != zstJoin) return left;
  for (;;) {
    const TZelSQLToken kind = CurrentTokenType();
    if (!IsJoinSpecifier(kind) || (kind == zstUnion && PeekAtTokenType(0) != zstJoin)) break;
    // JOIN and INNER JOIN both stay trInnerJoin, and INNER is stepped over by the JOIN check
    // below.
    TZelTableRefType type = trInnerJoin;
    bool natural = false;
    if (kind == zstCross) {
      NextToken();
      // After CROSS, anything but JOIN is refused, and the error is reported at the token after
      // it.
      if (CurrentTokenType() != zstJoin) {
        NextToken();
        SetError(CurrToken_, kInvalidCrossJoin);
        return nullptr;
      }
      type = trCrossJoin;
    } else {
      if (kind == zstNatural) {
        natural = true;
        NextToken();
      }
      switch (CurrentTokenType()) {
        case zstLeft:
          type = trLeftOuterJoin;
          break;
        case zstRight:
          type = trRightOuterJoin;
          break;
        case zstFull:
          type = trFullOuterJoin;
          break;
        case zstUnion:
          type = trUnionJoin;
          break;
        default:
          break;
      }
      // LEFT, RIGHT or FULL is stepped over, along with an optional OUTER, so JOIN should be
      // current next.
      if (type == trLeftOuterJoin || type == trRightOuterJoin || type == trFullOuterJoin) {
        NextToken();
        if (CurrentTokenType() == zstOuter) NextToken();
      }
      // One more keyword such as INNER or UNION may stand before JOIN. A second token that isn't
      // JOIN is reported with the cross-join message.
      if (CurrentTokenType() != zstJoin) {
        NextToken();
        if (CurrentTokenType() != zstJoin) {
          NextToken();
          SetError(CurrToken_, kInvalidCrossJoin);
          return nullptr;
        }
      }
    }
    TZelTableRefNode* node = NewTableRefNode(type);
    node->SetIsNaturalJoin(natural);
    node->SetLeft(left);
    NextToken();  // JOIN
    TZelTableRefNode* right = ParsePrimaryReference();
    if (HasParseError()) return nullptr;
    node->SetRight(right);
    // The outer and inner tables take the texts of the left and right references.
    node->SetOuterTable(left->Text());
    node->SetInnerTable(right->Text());
    left = node;
    // Root_ tracks the latest join so that new nodes chain to it through Next.
    Root_ = node;
    // CROSS JOIN takes no ON or USING. Other joins may have neither, and a natural join's
    // condition is then built by TJoinPostProcessor.
    if (type != trCrossJoin) ParseJoinSpecification(node);
    if (HasParseError()) return nullptr;
  }
  return left;
}

void TZelFromParser::ParseJoinSpecification(TZelTableRefNode* Node) {
  // The ON condition stops at a FROM end token, a comma, ")" or any join keyword, so the next join
  // in the chain is not swallowed into it.
  if (CurrentTokenType() == zstOn) {
    NextToken();
    TZelExprParser parser;
    TZelTokenSet ends = FromEndTokens();
    ends.Include(zstComma).Include(zstRParen);
    for (TZelSQLToken t :
         {zstUnion, zstJoin, zstInner, zstOuter, zstLeft, zstRight, zstCross, zstNatural, zstFull})
      ends.Include(t);
    parser.SetValidEndTokens(ends);
    parser.SetIsSubquery(IsSubquery_);
    parser.SetTableList(FieldTables_);
    // Type checks are skipped when no field tables are known yet.
    parser.SetIgnoreTypeChecks(FieldTables_ == nullptr || FieldTables_->Count() == 0);
    parser.SyncCurrToken(*this);
    if (!parser.ExecuteExternalExpr(*Node->Expr(), TZelParserOptions{zpoExtSyntax}, Stack_))
      SetError(parser.ErrorToken(), parser.ErrorMsg());
    CurrToken_ = parser.CurrToken();
    return;
  }
  // Without ON or USING the join has no specification to read.
  if (CurrentTokenType() != zstUsing) return;
  NextToken();
  if (CurrentTokenType() != zstLParen) {
    SetError(CurrToken_, kUsingMissingLParen);
    return;
  }
  NextToken();
  // For USING (a, b), each name is added; names must be separated by commas and closed by ")".
  while (CurrToken_ != nullptr && CurrentTokenType() != zstEnd && CurrentTokenType() != zstRParen) {
    Node->UsingColumnList().Add(CurrToken_->Text());
    NextToken();
    if (CurrentTokenType() == zstComma) {
      NextToken();
    } else if (CurrentTokenType() != zstRParen) {
      SetError(CurrToken_, kUsingBadList);
      return;
    }
  }
  if (CurrentTokenType() != zstRParen) {
    SetError(CurrToken_, kUsingMissingRParen);
    return;
  }
  NextToken();
}

TZelTableRefNode* TZelFromParser::ParsePrimaryReference() {
  // A SELECT, bare or in parentheses, is refused after a trSubQuery node has been recorded.
  if (CurrentTokenType() == zstSelect ||
      (CurrentTokenType() == zstLParen && PeekAtTokenType(0) == zstSelect)) {
    NewTableRefNode(trSubQuery);
    SetError(CurrToken_, SzelSelectinFromNotSupported);
    return nullptr;
  }
  // Parentheses group a joined reference, as in (a JOIN b) JOIN c. Depth_ counts the open levels,
  // and recursion stops beyond kMaxNesting.
  if (CurrentTokenType() == zstLParen) {
    if (++Depth_ > kMaxNesting) {
      SetError(CurrToken_, SzelInvalidToken);
      return nullptr;
    }
    NextToken();
    TZelTableRefNode* inner = ParseJoinedReference();
    // Depth_ goes back down before any error return, so the count stays balanced.
    --Depth_;
    if (HasParseError()) return nullptr;
    if (CurrentTokenType() != zstRParen) {
      SetError(CurrToken_, SzelRParenMissing);
      return nullptr;
    }
    NextToken();
    return inner;
  }
  bool memory = false;
  // TEMPORARY marks the table as a memory table, both specified and set.
  if (CurrentTokenType() == zstTemporary) {
    memory = true;
    NextToken();
  }
  const TZelSQLToken kind = CurrentTokenType();
  // The table name may be a field-name, value, table-name or string-literal token.
  if (CurrToken_ == nullptr || (kind != zstFieldName && kind != zstValue && kind != zstTableName &&
                                kind != zstStringLiteral)) {
    SetError(CurrToken_, SzelMissingTableReference);
    return nullptr;
  }
  TZelTableRefNode* node = NewTableRefNode(trTableName);
  node->SetText(CurrToken_->Text());
  // Every named table is added to TableList_ even when repeated, so a self join gets two items
  // told apart by correlation name.
  TTableNameItem* item = TableList_->Add();
  item->SetTableName(CurrToken_->Text());
  item->SetMemorySpecified(memory);
  item->SetMemory(memory);
  NextToken();
  if (CurrentTokenType() == zstAS) NextToken();
  // A following field-name token is the alias, with or without AS; for example, "stock s" gives
  // the correlation name s.
  if (CurrToken_ != nullptr && (CurrentTokenType() == zstFieldName) &&
      !IsJoinSpecifier(CurrentTokenType())) {
    item->SetCorrelationName(CurrToken_->Text());
    node->SetCorrelationName(CurrToken_->Text());
    NextToken();
  }
  return node;
}

// ---------------------------------------------------------------------------

bool TJoinPostProcessor::ProcessJoinTree(TZelTableRefNode* Root) {
  // TableList_ must be set. ErrorMsg_ is cleared on each call, and the result is true only when no
  // message was set.
  PLAT_ASSERT(TableList_ != nullptr, "Assertion failure");
  ErrorMsg_.clear();
  if (Root != nullptr) ProcessNode(Root);
  return ErrorMsg_.empty();
}

void TJoinPostProcessor::ProcessNode(TZelTableRefNode* Node) {
  // Works post-order, finishing both sides first, so a nested natural join has its USING list
  // before an outer join looks at it. Leaves and non-join nodes return at once.
  if (Node == nullptr || !ErrorMsg_.empty() || !Node->IsJoin()) return;
  PLAT_ASSERT(Node->Left() != nullptr && Node->Right() != nullptr,
              "Left Join node is not assigned");
  ProcessNode(Node->Left());
  ProcessNode(Node->Right());
  if (!ErrorMsg_.empty()) return;
  CheckConditionFieldsReadable(*Node);
  // For a natural join with no list, every left column found on the right by AnsiSameText is added
  // unless IndexOf already finds it. For example, left (id, name) and right (ID, qty) give USING
  // [id].
  if (Node->IsNaturalJoin() && Node->UsingColumnList().Count() == 0) {
    std::vector<std::string> left, right;
    CollectColumns(Node->Left(), left);
    CollectColumns(Node->Right(), right);
    for (const std::string& name : left) {
      bool common = false;
      for (const std::string& other : right) common = common || plat::AnsiSameText(name, other);
      if (common && Node->UsingColumnList().IndexOf(name) < 0) Node->UsingColumnList().Add(name);
    }
    if (Node->UsingColumnList().Count() == 0) {
      ErrorMsg_ = kNaturalNoCommonColumn;
      return;
    }
  }
  // For each shared column, the first leaf holding it is found on each side and an equality is
  // appended. A side without the column ends processing with an error.
  for (int32_t i = 0; i < Node->UsingColumnList().Count() && ErrorMsg_.empty(); ++i) {
    const std::string column = Node->UsingColumnList().Strings(i);
    const TZelTableRefNode* left = FindHolder(Node->Left(), column);
    const TZelTableRefNode* right = FindHolder(Node->Right(), column);
    if (left == nullptr || right == nullptr) {
      ErrorMsg_ = "Field not found in join tables: " + column;
      return;
    }
    AddEquality(Node, column, left, right);
  }
}

void TJoinPostProcessor::CheckConditionFieldsReadable(const TZelTableRefNode& Node) const {
  // The ON condition was read before the tables' fields were known.
  const TZelExpr* expr = Node.Expr();
  if (expr == nullptr) return;
  // For each field node, a qualifier token picks the table by name; otherwise the table is
  // searched for the field. Fields whose table isn't found are skipped.
  for (const TZelExprNode* n = expr->FirstNode(); n != nullptr; n = n->Next()) {
    if (n->Kind() != enkField) continue;
    const std::string name = plat::VarToStr(n->Data());
    const TTableNameItem* item = !n->TokenArgs().empty()
                                     ? TableList_->FindTable(n->TokenArgs().front()->Text())
                                     : TableList_->FindTableForField(name);
    if (item == nullptr) continue;
    if (const TInternalFieldItem* field = item->TableFields()->FindField(name))
      item->CheckFieldReadable(*field);
  }
}

void TJoinPostProcessor::CollectMergedColumns(const TZelTableRefNode* Root,
                                              std::vector<std::string>& Names) const {
  if (Root == nullptr || !Root->IsJoin()) return;
  CollectMergedColumns(Root->Left(), Names);
  CollectMergedColumns(Root->Right(), Names);
  for (int32_t i = 0; i < Root->UsingColumnList().Count(); ++i)
    Names.push_back(Root->UsingColumnList().Strings(i));
  if (!Root->IsNaturalJoin() || Root->UsingColumnList().Count() > 0) return;
  std::vector<std::string> left, right;
  CollectColumns(Root->Left(), left);
  CollectColumns(Root->Right(), right);
  for (const std::string& name : left)
    for (const std::string& other : right)
      if (plat::AnsiSameText(name, other)) Names.push_back(name);
}

// Searches the subtrees first, then this join's unqualified ON fields. It returns the first
// non-empty AmbiguousFieldText, or an empty string.
std::string TJoinPostProcessor::AmbiguousOnName(const TZelTableRefNode* Root) const {
  if (Root == nullptr || !Root->IsJoin()) return std::string();
  for (const TZelTableRefNode* side : {Root->Left(), Root->Right()})
    if (std::string text = AmbiguousOnName(side); !text.empty()) return text;
  if (Root->Expr() == nullptr) return std::string();
  for (const TZelExprNode* node = Root->Expr()->FirstNode(); node != nullptr; node = node->Next()) {
    if (node->Kind() != enkField || !node->TokenArgs().empty()) continue;
    if (std::string text = TableList_->AmbiguousFieldText(plat::VarToStr(node->Data()));
        !text.empty())
      return text;
  }
  return std::string();
}

TTableNameItem* TJoinPostProcessor::ItemOf(const TZelTableRefNode* Leaf) const {
  // A table without a correlation name is not the same table named again
  // with one ("stock NATURAL JOIN stock s2").
  if (TTableNameItem* item =
          TableList_->FindTableAndCorrelationName(Leaf->Text(), Leaf->CorrelationName()))
    return item;
  // Next tries the alias alone through FindTable, then falls back to the table name through
  // FindTableName.
  if (!Leaf->CorrelationName().empty())
    if (TTableNameItem* item = TableList_->FindTable(Leaf->CorrelationName())) return item;
  return TableList_->FindTableName(Leaf->Text());
}

// Returns the first leaf whose table has the column, searching left before right. In (a JOIN b)
// JOIN c with id in both a and b, the left side resolves to a.
const TZelTableRefNode* TJoinPostProcessor::FindHolder(const TZelTableRefNode* Node,
                                                       const std::string& Column) const {
  if (Node == nullptr) return nullptr;
  if (Node->JoinType() == trTableName) {
    TTableNameItem* item = ItemOf(Node);
    return item != nullptr && item->TableFields()->FindField(Column) != nullptr ? Node : nullptr;
  }
  if (!Node->IsJoin()) return nullptr;
  const TZelTableRefNode* found = FindHolder(Node->Left(), Column);
  return found != nullptr ? found : FindHolder(Node->Right(), Column);
}

void TJoinPostProcessor::CollectColumns(const TZelTableRefNode* Node,
                                        std::vector<std::string>& Columns) const {
  if (Node == nullptr) return;
  if (Node->JoinType() == trTableName) {
    if (TTableNameItem* item = ItemOf(Node))
      for (int32_t i = 0; i < item->TableFields()->Count(); ++i)
        Columns.push_back(item->TableFields()->GetIndex(i)->FieldName());
    return;
  }
  if (!Node->IsJoin()) return;
  CollectColumns(Node->Left(), Columns);
  CollectColumns(Node->Right(), Columns);
}

void TJoinPostProcessor::AddEquality(TZelTableRefNode* Join, const std::string& Column,
                                     const TZelTableRefNode* LeftLeaf,
                                     const TZelTableRefNode* RightLeaf) {
  TZelExpr& expr = *Join->Expr();
  // The root stands first in the chain until new nodes are made.
  TZelExprNode* previous = expr.FirstNode();
  TZelExprNode* sides[2] = {nullptr, nullptr};
  const TZelTableRefNode* leaves[2] = {LeftLeaf, RightLeaf};
  for (int side = 0; side < 2; ++side) {
    const TZelTableRefNode* leaf = leaves[side];
    PLAT_ASSERT(!leaf->Text().empty() || !leaf->CorrelationName().empty(),
                "Neither join table/correlation names is set");
    TTableNameItem* item = ItemOf(leaf);
    // A missing table item or column stops with an error before the equality is built.
    if (item == nullptr) {
      ErrorMsg_ = "Join ON field not found: " + leaf->CorrelationName() + " : " + leaf->Text();
      return;
    }
    TInternalFieldItem* field = item->TableFields()->FindField(Column);
    if (field == nullptr) {
      ErrorMsg_ = "Field (" + Column + ") not found in table " + leaf->Text();
      return;
    }
    // A natural join compares the columns it shares without naming them.
    item->CheckFieldReadable(*field);
    TParserToken token;
    token.SetToken(zstFieldName);
    token.SetText(Column);
    token.SetRawTokenText(Column);
    TZelExprNode* node = expr.NewFieldNode(enkField, zeoFIELD2, plat::Variant(Column), nullptr,
                                           nullptr, &token, field->DataType(), field->FieldSize());
    node->SetScopeKind(zskField);
    // Each field node gets its own one-item table list copied from its leaf's item, which ties it
    // to that side's table even when both sides share the column name.
    node->TableList()->Add()->Assign(item);
    sides[side] = node;
  }
  TParserToken eq;
  eq.SetToken(zstCompOperator);
  eq.SetText("=");
  eq.SetRawTokenText("=");
  TZelExprNode* equality =
      expr.NewNode(enkRelOperator, zeoEQ, plat::Variant(), sides[0], sides[1], &eq);
  equality->SetDataType(plat::ftBoolean);
  TZelExprNode* top = equality;
  if (previous != nullptr) {
    TParserToken andToken;
    andToken.SetToken(zstAnd);
    andToken.SetText("AND");
    andToken.SetRawTokenText("AND");
    top = expr.NewNode(enkLogicalOperator, zeoAND, plat::Variant(), previous, equality, &andToken);
    top->SetDataType(plat::ftBoolean);
  }
  // The new top becomes the first node, so the condition's root is the latest equality or the AND
  // above it.
  expr.SetAsFirstNode(top);
}

}  // namespace zel
