/*
 * Prepare builds a mirror of the WHERE tree in Nodes_, one node per expression node, each holding
 * the tables it refers to and whether it is opaque. It then takes the mirror apart at its ANDs and
 * sends each part to a selection item (one table) or a join item (a relational operator over
 * several tables). If any part is left unassigned, the selects are rebuilt bare and the routes are
 * cleared. SetFromTrees must come before Prepare for outer joins to count. The caller owns Joins,
 * Selects and TableList.
 */
#include "engine/sql/zelQueryAnalyser.h"

#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Key into NullSupplying_, case-folded; the bar keeps table "AB" with no correlation apart from
// table "A" correlated as "B".
std::string TableKey(const std::string& Table, const std::string& Correlation) {
  return plat::AnsiUpperCase(Table) + "|" + plat::AnsiUpperCase(Correlation);
}

// Equal only with the same count and every table of A found in B by name and correlation; field
// lists play no part.
bool SameTables(const TTableList& A, const TTableList& B) {
  if (A.Count() != B.Count()) return false;
  for (int32_t i = 0; i < A.Count(); ++i)
    if (B.FindTableAndCorrelationName(A.Items(i)->TableName(), A.Items(i)->CorrelationName()) ==
        nullptr)
      return false;
  return true;
}

// Adds to Into the tables of From not yet in it. The analysis goes by table
// and correlation names alone: the tables' field lists are not copied.
void AddTableNames(TTableList& Into, const TTableList& From) {
  for (int32_t i = 0; i < From.Count(); ++i) {
    const TTableNameItem* item = From.Items(i);
    bool present = false;
    // Each candidate is checked against every kept name, so Into stays free of duplicates at
    // quadratic cost.
    for (int32_t j = 0; j < Into.Count() && !present; ++j)
      present = plat::AnsiSameText(Into.Items(j)->TableName(), item->TableName()) &&
                plat::AnsiSameText(Into.Items(j)->CorrelationName(), item->CorrelationName());
    if (present) continue;
    TTableNameItem* added = Into.Add();
    added->SetTableName(item->TableName());
    added->SetCorrelationName(item->CorrelationName());
  }
}

}  // namespace

void TZelPredicateItem::AddRoot(const TZelExprNode* Node) {
  if (Node == nullptr) return;
  // With no expression yet, or an empty one, the clone becomes the whole expression.
  if (Expr_ == nullptr || Expr_->FirstNode() == nullptr) {
    Expr_ = std::make_unique<TZelExpr>();
    Expr_->CloneFromTree(Node);
    return;
  }
  TZelExprNode* previous = Expr_->FirstNode();
  TZelExprNode* clone = Expr_->CloneSubTree(Node);
  // The new part goes on the left: adding p1 then p2 gives AND(p2, p1).
  Expr_->SetAsFirstNode(
      Expr_->NewNode(enkLogicalOperator, zeoAND, plat::Variant(), clone, previous, nullptr));
}

TZelJoinItem* TZelJoins::GetJoinItem(const TTableList& Tables) {
  for (const auto& item : Items_)
    if (SameTables(item->TableList(), Tables)) return item.get();
  // No item over exactly these tables yet, so a new one gets a copy of their names.
  Items_.push_back(std::make_unique<TZelJoinItem>());
  AddTableNames(Items_.back()->TableList(), Tables);
  return Items_.back().get();
}

TZelSelectItem* TZelSelects::GetSelectItem(const std::string& TableName,
                                           const std::string& CorrelationName) {
  for (const auto& item : Items_)
    if (plat::AnsiSameText(item->TableName(), TableName) &&
        plat::AnsiSameText(item->CorrelationName(), CorrelationName))
      return item.get();
  Items_.push_back(std::make_unique<TZelSelectItem>());
  Items_.back()->SetTableName(TableName);
  Items_.back()->SetCorrelationName(CorrelationName);
  // A selection item's own list holds just its one table.
  Items_.back()->TableList().Add()->SetTableName(TableName);
  Items_.back()->TableList().Items(0)->SetCorrelationName(CorrelationName);
  return Items_.back().get();
}

TZelQueryAnalyser::TZelQueryAnalyser() = default;
TZelQueryAnalyser::~TZelQueryAnalyser() = default;

TZelExpr& TZelQueryAnalyser::GetTempExpr() {
  // Created on first use and kept for the analyser's life.
  if (TempExpr_ == nullptr) TempExpr_ = std::make_unique<TZelExpr>();
  return *TempExpr_;
}

void TZelQueryAnalyser::Clear() {
  Root_ = nullptr;
  Nodes_.clear();
}

void TZelQueryAnalyser::CollectTables(const TZelExprNode* Node, TQueryAnalyserNode& Into) {
  if (Node == nullptr) return;
  // A subquery or outer reference cannot be evaluated on the statement's own rows, so the part
  // must stay where it is.
  if (Node->Kind() == enkSubquery || Node->Operator() == zeoOUTERFIELD ||
      Node->Operator() == zeoSUBQUERY)
    Into.Opaque = true;
  if (Node->Kind() == enkField) {
    // A field bound to no table is treated as opaque as well.
    if (Node->Tables().Count() == 0) Into.Opaque = true;
    AddTableNames(*Into.TableList, Node->Tables());
  }
  CollectTables(Node->Left(), Into);
  CollectTables(Node->Right(), Into);
  for (const TZelExprNode* arg : Node->Args()) CollectTables(arg, Into);
}

TQueryAnalyserNode* TZelQueryAnalyser::Mirror(TZelExprNode* Node) {
  if (Node == nullptr) return nullptr;
  auto owned = std::make_unique<TQueryAnalyserNode>();
  TQueryAnalyserNode* node = owned.get();
  node->ExprNode = Node;
  // Next chains every mirror node to the one created before it.
  node->Next = Nodes_.empty() ? nullptr : Nodes_.back().get();
  Nodes_.push_back(std::move(owned));
  // Only AND nodes get mirrored children; any other node is a leaf that gathers the tables of its
  // whole subtree.
  if (Node->Kind() == enkLogicalOperator && Node->Operator() == zeoAND) {
    node->Left = Mirror(Node->Left());
    node->Right = Mirror(Node->Right());
    for (TQueryAnalyserNode* child : {node->Left, node->Right}) {
      if (child == nullptr) continue;
      AddTableNames(*node->TableList, *child->TableList);
      node->Opaque = node->Opaque || child->Opaque;
    }
  } else {
    CollectTables(Node, *node);
  }
  return node;
}

void TZelQueryAnalyser::CollectConjuncts(TQueryAnalyserNode* Node,
                                         std::vector<TQueryAnalyserNode*>& Out) {
  if (Node == nullptr) return;
  // An AND missing a side is kept as one part rather than split.
  if (Node->ExprNode->Kind() == enkLogicalOperator && Node->ExprNode->Operator() == zeoAND &&
      Node->Left != nullptr && Node->Right != nullptr) {
    CollectConjuncts(Node->Left, Out);
    CollectConjuncts(Node->Right, Out);
    return;
  }
  Out.push_back(Node);
}

void TZelQueryAnalyser::CollectNullSupplying(const TZelTableRefNode* Node, bool Nullable) {
  if (Node == nullptr) return;
  if (Node->JoinType() == trTableName) {
    if (Nullable) NullSupplying_.insert(TableKey(Node->Text(), Node->CorrelationName()));
    return;
  }
  const TZelTableRefType t = Node->JoinType();
  // A LEFT JOIN makes its right side nullable, a RIGHT JOIN its left, FULL and UNION both; this
  // passes down the tree. In A LEFT JOIN (B JOIN C), B and C are null-supplying and A is not.
  const bool full = t == trFullOuterJoin || t == trUnionJoin;
  CollectNullSupplying(Node->Left(), Nullable || full || t == trRightOuterJoin);
  CollectNullSupplying(Node->Right(), Nullable || full || t == trLeftOuterJoin);
}

bool TZelQueryAnalyser::IsNullSupplying(const TTableNameItem& Table) const {
  return NullSupplying_.count(TableKey(Table.TableName(), Table.CorrelationName())) > 0;
}

void TZelQueryAnalyser::CreateBareSelects() {
  // Each table of the statement starts with one selection item and no predicate.
  Joins_->Clear();
  Selects_->Clear();
  for (int32_t i = 0; TableList_ != nullptr && i < TableList_->Count(); ++i)
    Selects_->GetSelectItem(TableList_->Items(i)->TableName(),
                            TableList_->Items(i)->CorrelationName());
}

void TZelQueryAnalyser::Prepare(TZelJoins* Joins, TZelSelects* Selects, TZelExprNode* WhereRoot,
                                TTableList* TableList) {
  Joins_ = Joins;
  Selects_ = Selects;
  TableList_ = TableList;
  // Nodes_ owns the previous mirror, so it is emptied before a new one is built.
  Clear();
  NullSupplying_.clear();
  for (const TZelTableRefNode* tree : FromTrees_) CollectNullSupplying(tree, false);
  CreateBareSelects();
  PartRoutes_.clear();
  Root_ = Mirror(WhereRoot);
  if (Root_ == nullptr) return;
  std::vector<TQueryAnalyserNode*> parts;
  CollectConjuncts(Root_, parts);
  bool all = true;
  for (TQueryAnalyserNode* part : parts) {
    const TTableList& tables = *part->TableList;
    // A part naming no table (a constant test) is never pushed.
    bool pushable = !part->Opaque && tables.Count() > 0;
    for (int32_t i = 0; pushable && i < tables.Count(); ++i)
      if (IsNullSupplying(*tables.Items(i))) pushable = false;
    if (pushable && tables.Count() == 1) {
      const TTableNameItem* t = tables.Items(0);
      TZelSelectItem* select = Selects_->GetSelectItem(t->TableName(), t->CorrelationName());
      select->SetSelectExprRoot(part->ExprNode);
      part->SplitOK = true;
      PartRoutes_.push_back({part->ExprNode, select});
    } else if (pushable && part->ExprNode->Kind() == enkRelOperator) {
      Joins_->GetJoinItem(tables)->SetJoinExprRoot(part->ExprNode);
      part->SplitOK = true;
      PartRoutes_.push_back({part->ExprNode, nullptr});
    }
    all = all && part->SplitOK;
  }
  // The ANDs above the parts are assigned when all parts are.
  for (const auto& node : Nodes_)
    if (!node->SplitOK && node->Left != nullptr) node->SplitOK = all;
  Root_->SplitOK = all;
  if (!all) {
    // Nothing is pushed at all: predicates already added to the items are dropped by rebuilding
    // them.
    CreateBareSelects();
    PartRoutes_.clear();
  }
}

void TZelQueryAnalyser::CollectParts(const TZelExprNode* Root,
                                     std::vector<const TZelExprNode*>& Out) {
  if (Root == nullptr) return;
  // Splits the same way as CollectConjuncts, so the parts match PartRoutes one for one.
  if (Root->Kind() == enkLogicalOperator && Root->Operator() == zeoAND && Root->Left() != nullptr &&
      Root->Right() != nullptr) {
    CollectParts(Root->Left(), Out);
    CollectParts(Root->Right(), Out);
    return;
  }
  Out.push_back(Root);
}

bool TZelQueryAnalyser::CheckAnalysisComplete() const {
  // No WHERE condition counts as complete.
  return Root_ == nullptr || Root_->SplitOK;
}

}  // namespace zel
