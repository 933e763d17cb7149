/*
 * Gives readable names for expression operators and node kinds, and holds the table lists and
 * expression trees that a parsed expression is built from. A TTableList holds TTableNameItem
 * entries, each with a table name, an optional correlation name, its own copy of the field list
 * and a read guard; lookups scan from the last entry back. TZelExprNode is a tree node with Left
 * and Right children, a list of argument nodes and a table list that several nodes may share until
 * one of them asks to change it. TZelExpr owns every node in blocks it allocates itself and chains
 * all of them through Next from FirstNode_, newest first. It can copy a tree into itself and later
 * overwrite that copy from its source again with ReassignTree, without allocating new nodes.
 */
#include "engine/expr/zelBaseParserExpr.h"

#include <algorithm>
#include <array>

#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelConsts.h"
#include "engine/storage/zelDataPrivileges.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Indexed by the TZelExprOperator value in ZelExprOperatorName, so the order of these names must
// follow the order of the operator values.
constexpr std::array<const char*, kZelExprOperatorCount> kOperatorNames = {
    "NOTDEFINED", "ISBLANK",   "NOTBLANK", "EQ",       "NE",         "GT",       "LT",
    "GE",         "LE",        "NOT",      "AND",      "OR",         "TUPLE2",   "FIELD2",
    "CONST2",     "MINUS",     "ADD",      "SUB",      "MUL",        "DIV",      "MOD",
    "REM",        "SUM",       "COUNT",    "MIN",      "MAX",        "AVG",      "CONT",
    "UDF2",       "CONTINUE2", "LIKE",     "IN",       "LIST2",      "UPPER",    "LOWER",
    "FUNC2",      "LISTELEM2", "ASSIGN",   "SUBQUERY", "OUTERFIELD", "PARAMETER"};

constexpr std::array<const char*, 10> kKindNames = {
    "Unknown",       "Field",           "Const", "Param",           "RelOperator",
    "ArithOperator", "LogicalOperator", "Func",  "NonRelPredicate", "Subquery"};

// Same kind and value; values of kinds that cannot be compared are unequal.
bool SameVariant(const plat::Variant& a, const plat::Variant& b) {
  // Values of different variant types are unequal even where both would convert to the same value.
  if (a.VarType() != b.VarType()) return false;
  // The types already match here, so an empty or null a stands for an equal b.
  if (a.IsEmpty() || a.IsNull()) return true;
  // Arrays never compare equal, so two nodes whose data is an array are equivalent only when they
  // are the same node.
  if (a.IsArray() || b.IsArray()) return false;
  return a == b;
}

}  // namespace

// A value beyond the table gives "?" instead of reading past its end; the same holds for kind
// names below.
const char* ZelExprOperatorName(TZelExprOperator op) {
  return op < kOperatorNames.size() ? kOperatorNames[op] : "?";
}

const char* ZelExprNodeKindName(TZelExprNodeKind kind) {
  return kind < kKindNames.size() ? kKindNames[kind] : "?";
}

// ---------------------------------------------------------------------------
// TTableNameItem

TTableNameItem::TTableNameItem(plat::TCollection* Collection)
    : plat::TCollectionItem(Collection), TableFields_(std::make_unique<TInternalFields>()) {}

// Other source types go to the base class, and assigning an item to itself does nothing. The field
// list is copied by content into this item's own TInternalFields, so the two items never share
// one.
void TTableNameItem::Assign(const plat::TPersistent* Source) {
  const auto* source = dynamic_cast<const TTableNameItem*>(Source);
  if (source == nullptr) {
    plat::TCollectionItem::Assign(Source);
    return;
  }
  if (source == this) return;
  CorrelationName_ = source->CorrelationName_;
  TableName_ = source->TableName_;
  TableFields_->Assign(source->TableFields_.get());
  Memory_ = source->Memory_;
  MemorySpecified_ = source->MemorySpecified_;
  InCorrelatedSubquery_ = source->InCorrelatedSubquery_;
  CorrelatedSubqueryID_ = source->CorrelatedSubqueryID_;
  ReadGuarded_ = source->ReadGuarded_;
}

// An item that is not read-guarded allows every field; a guarded one needs the read-data privilege
// bit in the field's flags.
bool TTableNameItem::FieldReadable(const TInternalFieldItem& Field) const {
  return !ReadGuarded_ || (Field.PrivilegeFlags() & MapObjectPrivTypeToConst(opReadData)) != 0;
}

void TTableNameItem::CheckFieldReadable(const TInternalFieldItem& Field) const {
  if (!FieldReadable(Field))
    ZelDatabaseError(ZelErrNoPrivilege, "TTableNameItem.CheckFieldReadable", Field.FieldName());
}

// Once a correlation name is set it hides the table name: with alias "c" for table "customer", "c"
// matches and "customer" does not. Case is ignored.
bool TTableNameItem::AnswersTo(const std::string& Name) const {
  return plat::AnsiSameText(CorrelationName_.empty() ? TableName_ : CorrelationName_, Name);
}

// An unknown field gives ftUnknown here and size 0 in GetFieldSize rather than an error.
plat::TFieldType TTableNameItem::GetFieldType(const std::string& Name) const {
  const TInternalFieldItem* field = TableFields_->FindField(Name);
  return field == nullptr ? plat::ftUnknown : field->DataType();
}

int32_t TTableNameItem::GetFieldSize(const std::string& Name) const {
  const TInternalFieldItem* field = TableFields_->FindField(Name);
  return field == nullptr ? 0 : field->GetWriteableFieldSize();
}

// ---------------------------------------------------------------------------
// TTableList

TTableList::TTableList() : plat::TCollection(plat::CollectionItemClass<TTableNameItem>()) {}

// The entry added last wins when several match. An empty name picks the only entry, and only when
// there is exactly one.
TTableNameItem* TTableList::FindFromLast(const std::string& Name, bool ByCorrelation) const {
  if (Name.empty()) return Count() == 1 ? Items(0) : nullptr;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TTableNameItem* item = Items(i);
    if (ByCorrelation ? item->AnswersTo(Name) : plat::AnsiSameText(item->TableName(), Name))
      return item;
  }
  return nullptr;
}

TTableNameItem* TTableList::FindTable(const std::string& Name) const {
  return FindFromLast(Name, true);
}

TTableNameItem* TTableList::FindTableName(const std::string& Name) const {
  return FindFromLast(Name, false);
}

TTableNameItem* TTableList::FindTableAndCorrelationName(const std::string& TableName,
                                                        const std::string& CorrelationName) const {
  // Both names must match, ignoring case; an empty correlation name matches only an entry without
  // one.
  if (TableName.empty() && CorrelationName.empty()) return Count() == 1 ? Items(0) : nullptr;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TTableNameItem* item = Items(i);
    if (plat::AnsiSameText(item->TableName(), TableName) &&
        plat::AnsiSameText(item->CorrelationName(), CorrelationName))
      return item;
  }
  return nullptr;
}

// Picks the last table that has the field and does not look for ambiguity; AmbiguousFieldText does
// that check.
TTableNameItem* TTableList::FindTableForField(const std::string& FieldName) const {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TTableNameItem* item = Items(i);
    if (item->TableFields()->FindField(FieldName) != nullptr) return item;
  }
  return nullptr;
}

// Empty unless the list refuses ambiguity, at least two tables hold the field and it is not a
// merged column. Example: ID in "orders" aliased "o" and in "customers" gives "Ambiguous field
// name : ID (o, customers)", the holders listed in list order.
std::string TTableList::AmbiguousFieldText(const std::string& FieldName) const {
  if (!RefusesAmbiguous_) return std::string();
  std::string holders;
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const TTableNameItem* item = Items(i);
    if (item->TableFields()->FindField(FieldName) == nullptr) continue;
    holders += (count++ == 0 ? "" : ", ") +
               (item->CorrelationName().empty() ? item->TableName() : item->CorrelationName());
  }
  if (count < 2) return std::string();
  for (const std::string& merged : MergedColumns_)
    if (plat::AnsiSameText(merged, FieldName)) return std::string();
  return "Ambiguous field name : " + FieldName + " (" + holders + ")";
}

// Only a list of exactly one table with a source dataset can answer; any other list gives null.
plat::TField* TTableList::CheckDatasetField(const std::string& FieldName) const {
  if (Count() != 1 || Items(0)->SourceDataset() == nullptr) return nullptr;
  return Items(0)->SourceDataset()->FindField(FieldName);
}

// The result is A's entries in order, then those of B not already present with the same table and
// correlation name. Entries repeated inside A stay; for A = {t1, t2} and B = {t2, t3}, the result
// is {t1, t2, t3}.
void TTableList::MergeLists(const TTableList* A, const TTableList* B) {
  // Built aside, so that A or B may be this list.
  TTableList merged;
  if (A != nullptr) merged.Assign(A);
  if (B != nullptr) {
    for (int32_t i = 0; i < B->Count(); ++i) {
      const TTableNameItem* item = B->Items(i);
      bool present = false;
      for (int32_t j = 0; j < merged.Count() && !present; ++j)
        present = plat::AnsiSameText(merged.Items(j)->TableName(), item->TableName()) &&
                  plat::AnsiSameText(merged.Items(j)->CorrelationName(), item->CorrelationName());
      if (!present) merged.Add()->Assign(item);
    }
  }
  Assign(&merged);
}

// ---------------------------------------------------------------------------
// TZelExprNode

TZelExprNode::TZelExprNode() = default;

TZelExprNode::~TZelExprNode() = default;

// Copy on write: AssignNode lets nodes share one list, so the first mutable access by a node that
// shares it gives that node its own copy, and later changes stay private to it.
TTableList* TZelExprNode::TableList() const {
  if (!TableList_) {
    TableList_ = std::make_shared<TTableList>();
  } else if (TableList_.use_count() > 1) {
    auto own = std::make_shared<TTableList>();
    own->Assign(TableList_.get());
    TableList_ = std::move(own);
  }
  return TableList_.get();
}

// Read-only access never copies; a node without a list sees one static empty list.
const TTableList& TZelExprNode::Tables() const {
  static const TTableList none;
  return TableList_ ? *TableList_ : none;
}

// Left and Right are copied as pointers, so the copy points at Source's children. Args_ and the
// Next link are left as they are, which ReassignNodes relies on and why callers fill arguments
// themselves.
void TZelExprNode::AssignNode(const TZelExprNode* Source) {
  if (Source == nullptr || Source == this) return;
  DataSize_ = Source->DataSize_;
  Left_ = Source->Left_;
  Right_ = Source->Right_;
  Operator_ = Source->Operator_;
  OriginalOperator_ = Source->OriginalOperator_;
  Kind_ = Source->Kind_;
  ScopeKind_ = Source->ScopeKind_;
  DataType_ = Source->DataType_;
  // A kept statement's tree is assigned from its source on every run, where
  // the lists are mostly the same already.
  if (TokenArgs_ != Source->TokenArgs_) TokenArgs_ = Source->TokenArgs_;
  ParserToken_.AssignToken(&Source->ParserToken_);
  Data_ = Source->Data_;
  OriginalData_ = Source->OriginalData_;
  CaseInsensitiveMatch_ = Source->CaseInsensitiveMatch_;
  PartialMatch_ = Source->PartialMatch_;
  PartialLength_ = Source->PartialLength_;
  if (TableList_ != Source->TableList_) TableList_ = Source->TableList_;
  ExprNodeDataProvider_ = Source->ExprNodeDataProvider_;
}

// A shallow copy one level deep: the node and each argument get new nodes in Owner, but their Left
// and Right still point into the source tree. CloneSubTree makes a full copy.
TZelExprNode* TZelExprNode::CloneNode(TZelExpr& Owner) const {
  TZelExprNode* copy = Owner.AddNode();
  copy->AssignNode(this);
  for (const TZelExprNode* arg : Args_) {
    TZelExprNode* argCopy = Owner.AddNode();
    argCopy->AssignNode(arg);
    copy->Args_.push_back(argCopy);
  }
  return copy;
}

// Only the listed types convert the value; for any other type only DataType_ changes. A string
// conversion also sets DataSize_ to its length, for example 5 for a five-character string.
void TZelExprNode::SetAndConvertDataType(plat::TFieldType FieldType) {
  // Unknown has no value to convert either: turning it into 0 or "" would
  // invent a constant.
  if (!Data_.IsNull() && !Data_.IsEmpty()) {
    switch (FieldType) {
      case plat::ftString:
        Data_ = plat::Variant(Data_.AsString());
        DataSize_ = static_cast<int32_t>(Data_.AsString().size());
        break;
      case plat::ftSmallint:
      case plat::ftInteger:
        Data_ = plat::Variant(Data_.AsInteger());
        break;
      case plat::ftBoolean:
        Data_ = plat::Variant(Data_.AsBoolean());
        break;
      case plat::ftFloat:
        Data_ = plat::Variant(Data_.AsFloat());
        break;
      case plat::ftCurrency:
        Data_ = plat::Variant(Data_.AsCurrency());
        break;
      case plat::ftDate:
      case plat::ftDateTime:
        Data_ = plat::VarFromDateTime(Data_.AsDateTime());
        break;
      default:
        break;
    }
  }
  DataType_ = FieldType;
}

// Compares the scalar fields, the data, table names by position and exact case, the token kinds of
// TokenArgs and the argument subtrees recursively. Left, Right, the original operator and data,
// and correlation names take no part.
bool TZelExprNode::AreNodesEquivalent(const TZelExprNode* Other) const {
  if (Other == nullptr) return false;
  if (Other == this) return true;
  if (DataSize_ != Other->DataSize_ || Operator_ != Other->Operator_ || Kind_ != Other->Kind_ ||
      ScopeKind_ != Other->ScopeKind_ || DataType_ != Other->DataType_ ||
      ParserToken_.Token() != Other->ParserToken_.Token())
    return false;
  if (!SameVariant(Data_, Other->Data_)) return false;
  if (CaseInsensitiveMatch_ != Other->CaseInsensitiveMatch_ ||
      PartialMatch_ != Other->PartialMatch_ || PartialLength_ != Other->PartialLength_)
    return false;
  // A missing table list counts as zero tables, so it equals an empty one.
  const int32_t tables = TableList_ ? TableList_->Count() : 0;
  if (tables != (Other->TableList_ ? Other->TableList_->Count() : 0)) return false;
  for (int32_t i = 0; i < tables; ++i)
    if (TableList_->Items(i)->TableName() != Other->TableList_->Items(i)->TableName()) return false;
  if (TokenArgs_.size() != Other->TokenArgs_.size()) return false;
  for (std::size_t i = 0; i < TokenArgs_.size(); ++i) {
    const TParserToken* a = TokenArgs_[i];
    const TParserToken* b = Other->TokenArgs_[i];
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && a->Token() != b->Token()) return false;
  }
  if (Args_.size() != Other->Args_.size()) return false;
  for (std::size_t i = 0; i < Args_.size(); ++i) {
    const TZelExprNode* a = Args_[i];
    const TZelExprNode* b = Other->Args_[i];
    if (a == nullptr || b == nullptr) {
      if (a != b) return false;
    } else if (!a->AreNodesEquivalent(b)) {
      return false;
    }
  }
  return true;
}

void TZelExprNode::Display(int32_t Indent, plat::TStrings& Lines) const {
  // A negative indent is treated as zero.
  const std::string pad(static_cast<std::size_t>(Indent < 0 ? 0 : Indent), ' ');
  const auto type = static_cast<std::size_t>(DataType_);
  // A type value beyond the names table shows as "?".
  const std::string typeName =
      type < plat::FieldTypeNames.size() ? std::string(plat::FieldTypeNames[type]) : "?";
  // One line per node: kind:operator :: token name  -  token text :: type name - data size.
  Lines.Add(pad + ZelExprNodeKindName(Kind_) + ":" + ZelExprOperatorName(Operator_) +
            " :: " + ZelSQLTokenName(ParserToken_.Token()) + "  -  " + ParserToken_.Text() +
            " :: " + typeName + " - " + std::to_string(DataSize_));
  if (!Args_.empty()) {
    Lines.Add(pad + "Start Args");
    for (const TZelExprNode* arg : Args_) DisplayExprTree(Indent + 2, arg, Lines);
  }
}

// Pre-order: the node, then its left and its right subtree, each child indented two more.
// Arguments appear from Display under a "Start Args" line.
void TZelExprNode::DisplayExprTree(int32_t Indent, const TZelExprNode* Node,
                                   plat::TStrings& Lines) {
  if (Node == nullptr) return;
  Node->Display(Indent, Lines);
  DisplayExprTree(Indent + 2, Node->Left_, Lines);
  DisplayExprTree(Indent + 2, Node->Right_, Lines);
}

// ---------------------------------------------------------------------------
// TZelExpr

TZelExpr::~TZelExpr() {
  Clear();
}

// The blocks own every node, so this frees them all and any pointer still held to a node of this
// expression dangles afterwards.
void TZelExpr::Clear() {
  FirstNode_ = nullptr;
  Blocks_.clear();
  BlockUsed_ = 0;
  BlockSize_ = 0;
}

// Blocks of 4, 8, 16, 32, then 64 each; ten nodes take a block of 4 and six slots of one of 8.
// Blocks are never resized, so node addresses stay valid until Clear. Each new node becomes the
// head of the chain.
TZelExprNode* TZelExpr::AddNode() {
  // Nodes come in blocks that double up to a limit: a tree of a few nodes,
  // copied at every run of a kept statement, takes one allocation.
  if (BlockUsed_ == BlockSize_) {
    constexpr int32_t kFirstBlock = 4;
    constexpr int32_t kLargestBlock = 64;
    BlockSize_ = Blocks_.empty() ? kFirstBlock : std::min(BlockSize_ * 2, kLargestBlock);
    Blocks_.push_back(std::make_unique<TZelExprNode[]>(static_cast<size_t>(BlockSize_)));
    BlockUsed_ = 0;
  }
  TZelExprNode* node = &Blocks_.back()[static_cast<size_t>(BlockUsed_++)];
  node->SetNext(FirstNode_);
  FirstNode_ = node;
  return node;
}

TZelExprNode* TZelExpr::NewNode(TZelExprNodeKind Kind, TZelExprOperator Operator,
                                const plat::Variant& Data, TZelExprNode* Left, TZelExprNode* Right,
                                const TParserToken* Token) {
  // Once an error message is set no node is made and null is returned, so callers must accept
  // null.
  if (!ErrorMsg_.empty()) return nullptr;
  TZelExprNode* node = AddNode();
  node->SetKind(Kind);
  node->SetOperator(Operator);
  node->SetOriginalOperator(Operator);
  node->SetData(Data);
  node->SetOriginalData(Data);
  node->SetLeft(Left);
  node->SetRight(Right);
  node->SetParserToken(Token);
  node->SetPartialLength(-1);
  node->SetCaseInsensitiveMatch(CaseInsensitiveMatch_);
  node->SetPartialMatch(PartialStringComparisons_);
  node->SetDataType(plat::ftUnknown);
  node->SetDataSize(-1);
  return node;
}

TZelExprNode* TZelExpr::NewFieldNode(TZelExprNodeKind Kind, TZelExprOperator Operator,
                                     const plat::Variant& Data, TZelExprNode* Left,
                                     TZelExprNode* Right, const TParserToken* Token,
                                     plat::TFieldType FieldType, int32_t Size) {
  TZelExprNode* node = NewNode(Kind, Operator, Data, Left, Right, Token);
  if (node != nullptr) {
    node->SetDataType(FieldType);
    node->SetDataSize(Size);
  }
  return node;
}

// Unlinks Node from the chain and puts it first; a node not in the chain, or an empty chain,
// leaves the chain unchanged.
void TZelExpr::SetAsFirstNode(TZelExprNode* Node) {
  if (Node == nullptr || Node == FirstNode_ || FirstNode_ == nullptr) return;
  for (TZelExprNode* prev = FirstNode_; prev->Next() != nullptr; prev = prev->Next()) {
    if (prev->Next() == Node) {
      prev->SetNext(Node->Next());
      Node->SetNext(FirstNode_);
      FirstNode_ = Node;
      return;
    }
  }
}

// Copies are made in the order node, its arguments' subtrees, left subtree, right subtree, and
// AddNode puts each one first in the chain.
TZelExprNode* TZelExpr::CloneSubTree(const TZelExprNode* Node) {
  if (Node == nullptr) return nullptr;
  TZelExprNode* copy = AddNode();
  copy->AssignNode(Node);
  // The arguments are copied whole too: a copy that kept references to the
  // source's argument subtrees would dangle once the source is cleared.
  for (const TZelExprNode* arg : Node->Args()) copy->Args().push_back(CloneSubTree(arg));
  copy->SetLeft(CloneSubTree(Node->Left()));
  copy->SetRight(CloneSubTree(Node->Right()));
  return copy;
}

// The root copy was made first, so it ends last in the chain; moving it to the head gives root,
// then the other copies newest first. For root R with left L and right X the chain becomes R, X,
// L.
TZelExprNode* TZelExpr::CloneFromTree(const TZelExprNode* Node) {
  TZelExprNode* copy = CloneSubTree(Node);
  SetAsFirstNode(copy);
  return copy;
}

namespace {

// Target and Source have children and arguments at the same places; Out
// gets Target's tree in the order CloneSubTree makes its copies: the node,
// its arguments' subtrees, then the left and the right subtree.
bool SameLinks(TZelExprNode* Target, const TZelExprNode* Source, std::vector<TZelExprNode*>& Out) {
  // Stops at the first difference, so Out may then hold only part of the tree.
  if ((Target == nullptr) != (Source == nullptr)) return false;
  if (Target == nullptr) return true;
  Out.push_back(Target);
  const TZelExprNodeList& targetArgs = Target->Args();
  const TZelExprNodeList& sourceArgs = Source->Args();
  if (targetArgs.size() != sourceArgs.size()) return false;
  for (size_t i = 0; i < targetArgs.size(); ++i)
    if (!SameLinks(targetArgs[i], sourceArgs[i], Out)) return false;
  return SameLinks(Target->Left(), Source->Left(), Out) &&
         SameLinks(Target->Right(), Source->Right(), Out);
}

// What CloneSubTree copies, node by node, keeping Target's own links.
void ReassignNodes(TZelExprNode* Target, const TZelExprNode* Source) {
  // Target's shape must already match Source's, as SameLinks checks: arguments are indexed by
  // position without a bounds check.
  if (Target == nullptr) return;
  TZelExprNode* left = Target->Left();
  TZelExprNode* right = Target->Right();
  Target->AssignNode(Source);
  Target->SetLeft(left);
  Target->SetRight(right);
  const TZelExprNodeList& sourceArgs = Source->Args();
  for (size_t i = 0; i < sourceArgs.size(); ++i) ReassignNodes(Target->Args()[i], sourceArgs[i]);
  ReassignNodes(left, Source->Left());
  ReassignNodes(right, Source->Right());
}

// The nodes CloneSubTree would make of Node's tree.
size_t TreeNodeCount(const TZelExprNode* Node) {
  if (Node == nullptr) return 0;
  size_t count = 1;
  for (const TZelExprNode* arg : Node->Args()) count += TreeNodeCount(arg);
  return count + TreeNodeCount(Node->Left()) + TreeNodeCount(Node->Right());
}

// What CloneSubTree copies of Source, links too, into Nodes from Next on
// (in the order CloneSubTree makes its copies); the copy of Source.
TZelExprNode* RelinkNodes(const std::vector<TZelExprNode*>& Nodes, size_t& Next,
                          const TZelExprNode* Source) {
  if (Source == nullptr) return nullptr;
  TZelExprNode* target = Nodes[Next++];
  target->AssignNode(Source);
  // AssignNode keeps the target's old arguments, so they are dropped before the copied ones are
  // linked.
  target->Args().clear();
  for (const TZelExprNode* arg : Source->Args())
    target->Args().push_back(RelinkNodes(Nodes, Next, arg));
  target->SetLeft(RelinkNodes(Nodes, Next, Source->Left()));
  target->SetRight(RelinkNodes(Nodes, Next, Source->Right()));
  return target;
}

}  // namespace

// Makes this tree a copy of Node again, reusing the nodes already here; false when it cannot, and
// then nothing is changed. The chain's length and order must be as CloneFromTree leaves them.
bool TZelExpr::ReassignTree(const TZelExprNode* Node) {
  Walk_.clear();
  if (FirstNode_ == nullptr || Node == nullptr) return false;
  if (SameLinks(FirstNode_, Node, Walk_)) {
    // The chain must be as CloneFromTree alone leaves it: the root, then the
    // other nodes newest first. Then every node of the chain is in the tree
    // once, and no node was relinked since (a node reached twice, a node
    // left out) without the order showing it.
    const TZelExprNode* chained = FirstNode_->Next();
    // Walk_ holds the tree in creation order, so the chain after the root must match it from the
    // end back. For R, L, X: the chain R, X, L matches Walk_[2] = X, then Walk_[1] = L, and i
    // reaches 0 with the chain ended.
    size_t i = Walk_.size();
    while (i-- > 1 && chained == Walk_[i]) chained = chained->Next();
    if (i == 0 && chained == nullptr) {
      ReassignNodes(FirstNode_, Node);
      return true;
    }
  }
  // Links changed since the copy (a filter's folding of a computed value
  // into a constant unlinks its operands): a chain of as many nodes as
  // Node's tree takes its contents and links whole, in the order
  // CloneFromTree gives them.
  const size_t count = TreeNodeCount(Node);
  // The head goes to slot 0 and chain position k to slot count - k, which turns newest first into
  // creation order. The chain R, X, L fills slots 0, 2, 1, giving R, L, X.
  Walk_.assign(count, nullptr);
  size_t chained = 0;
  for (TZelExprNode* node = FirstNode_; node != nullptr; node = node->Next(), ++chained) {
    if (chained == count) return false;
    Walk_[chained == 0 ? 0 : count - chained] = node;
  }
  if (chained != count) return false;
  size_t next = 0;
  RelinkNodes(Walk_, next, Node);
  return true;
}

// Scans the whole chain, not just the tree, and returns the first match in chain order.
TZelExprNode* TZelExpr::FindNodeWithToken(TZelSQLToken TokenKind) const {
  for (TZelExprNode* node = FirstNode_; node != nullptr; node = node->Next())
    if (node->ParserToken()->Token() == TokenKind) return node;
  return nullptr;
}

bool TZelExpr::ExprContainsToken(TZelSQLToken TokenKind) const {
  return FindNodeWithToken(TokenKind) != nullptr;
}

// Every matching node in the chain changes; the original operator and original data are kept.
void TZelExpr::ResetSpecifiedNodes(TZelSQLToken TokenKind, TZelSQLToken NewTokenKind,
                                   TZelExprNodeKind NewKind, TZelExprOperator NewOperator,
                                   const plat::Variant& NewData) {
  for (TZelExprNode* node = FirstNode_; node != nullptr; node = node->Next()) {
    if (node->ParserToken()->Token() != TokenKind) continue;
    node->ParserToken()->SetToken(NewTokenKind);
    node->SetOperator(NewOperator);
    node->SetKind(NewKind);
    node->SetData(NewData);
  }
}

// Only field nodes whose data is a string count, compared without regard to case.
bool TZelExpr::ExprContainsField(const std::string& Name) const {
  for (const TZelExprNode* node = FirstNode_; node != nullptr; node = node->Next())
    if (node->Kind() == enkField && plat::VarIsStr(node->Data()) &&
        plat::AnsiSameText(node->Data().AsString(), Name))
      return true;
  return false;
}

// Joins the raw token texts of the left subtree, the node and the right subtree in that order,
// adding nothing between them. Arguments are not part of the text.
std::string TZelExpr::ExtractParsedText(const TZelExprNode* Node) const {
  if (Node == nullptr) return std::string();
  return ExtractParsedText(Node->Left()) + Node->ParserToken()->RawTokenText() +
         ExtractParsedText(Node->Right());
}

// Counts the chain, which also holds nodes no longer linked into the tree.
int32_t TZelExpr::GetNodeCount() const {
  int32_t count = 0;
  for (const TZelExprNode* node = FirstNode_; node != nullptr; node = node->Next()) ++count;
  return count;
}

// Starts from the head of the chain, which is the tree's root only when it was put first, as
// CloneFromTree does.
void TZelExpr::Display(plat::TStrings& Lines) const {
  TZelExprNode::DisplayExprTree(0, FirstNode_, Lines);
}

}  // namespace zel
