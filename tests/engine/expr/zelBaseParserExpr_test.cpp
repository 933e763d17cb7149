/*
 * Exercises the expression-tree store and the table list used by the SQL expression parser. A
 * TZelExpr creates nodes with NewNode or NewFieldNode and puts each new node at the head of its
 * own chain. It can also clone a tree from another expression into its chain, or overwrite an
 * earlier clone in place with ReassignTree. TZelExprNode carries an operator, data, type and size,
 * a copied parser token, and token-argument and argument lists that are compared by
 * AreNodesEquivalent. TTableList resolves table, correlation and field names, searching from the
 * last entry, and merges two lists into a third.
 */
#include "engine/expr/zelBaseParserExpr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"

namespace zel {
namespace {

// Text and raw text get the same string, so a test can compare against either one.
TParserToken MakeToken(TZelSQLToken kind, const std::string& text) {
  TParserToken token;
  token.SetToken(kind);
  token.SetText(text);
  token.SetRawTokenText(text);
  return token;
}

// a = 1, built as a parser would: leaves first, then the root moved first.
struct SmallTree {
  // The tokens belong to this struct, but NewNode keeps a copy of each, so the nodes never point
  // at these members.
  TParserToken fieldTok = MakeToken(zstFieldName, "a");
  TParserToken opTok = MakeToken(zstCompOperator, "=");
  TParserToken numTok = MakeToken(zstNumber, "1");
  // These point at nodes held in the expression's chain; SmallTree has no destructor and never
  // frees them.
  TZelExprNode* field = nullptr;
  TZelExprNode* value = nullptr;
  TZelExprNode* root = nullptr;

  // Each node goes to the chain head, so building leaves first and the root last gives the chain
  // root, value, field.
  explicit SmallTree(TZelExpr& expr) {
    field = expr.NewFieldNode(enkField, zeoFIELD2, plat::Variant("a"), nullptr, nullptr, &fieldTok,
                              plat::ftInteger, 4);
    value = expr.NewNode(enkConst, zeoCONST2, plat::Variant(1), nullptr, nullptr, &numTok);
    root = expr.NewNode(enkRelOperator, zeoEQ, plat::Variant(), field, value, &opTok);
  }
};

// NewNode chains the newest node first and sets the original operator and data at creation. It
// also takes the case and partial-match flags from the expression at that moment.
TEST(ZelExpr, NewNodeFillsNodeAndChainsMostRecentFirst) {
  TZelExpr expr;
  // Both flags are set before SmallTree is built, because the nodes read them when they are
  // created.
  expr.SetCaseInsensitiveMatch(true);
  expr.SetPartialStringComparisons(true);
  SmallTree t(expr);

  EXPECT_EQ(expr.FirstNode(), t.root);
  EXPECT_EQ(t.root->Next(), t.value);
  EXPECT_EQ(t.value->Next(), t.field);
  EXPECT_EQ(t.field->Next(), nullptr);
  EXPECT_EQ(expr.GetNodeCount(), 3);

  EXPECT_EQ(t.value->Kind(), enkConst);
  EXPECT_EQ(t.value->Operator(), zeoCONST2);
  EXPECT_EQ(t.value->OriginalOperator(), zeoCONST2);
  EXPECT_EQ(t.value->Data().AsInteger(), 1);
  EXPECT_EQ(t.value->OriginalData().AsInteger(), 1);
  // A plain node gets an unknown type and -1 for size and partial length; only NewFieldNode sets a
  // type and size, as the field node shows below.
  EXPECT_EQ(t.value->DataType(), plat::ftUnknown);
  EXPECT_EQ(t.value->DataSize(), -1);
  EXPECT_EQ(t.value->PartialLength(), -1);
  EXPECT_TRUE(t.value->CaseInsensitiveMatch());
  EXPECT_TRUE(t.value->PartialMatch());
  EXPECT_EQ(t.value->ParserToken()->Text(), "1");
  EXPECT_NE(t.value->ParserToken(), &t.numTok);  // a copy, not the token itself
  EXPECT_EQ(t.field->DataType(), plat::ftInteger);
  EXPECT_EQ(t.field->DataSize(), 4);
  EXPECT_EQ(t.root->Left(), t.field);
  EXPECT_EQ(t.root->Right(), t.value);

  // A later rewrite keeps the original operator and data.
  t.value->SetOperator(zeoFIELD2);
  // Changing the operator and data later leaves OriginalOperator and OriginalData as they were at
  // creation, so a rewrite can still be traced back.
  t.value->SetData(plat::Variant(2));
  EXPECT_EQ(t.value->OriginalOperator(), zeoCONST2);
  EXPECT_EQ(t.value->OriginalData().AsInteger(), 1);

  // A node without a token gets an empty one.
  TZelExprNode* bare = expr.NewNode(enkConst, zeoCONST2, plat::Null(), nullptr, nullptr, nullptr);
  // This is an ASSERT and not an EXPECT because the next line dereferences bare.
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->ParserToken()->Token(), zstUnknown);
}

// Once an error message is set, both node factories return null and the chain stays at the three
// nodes built earlier.
TEST(ZelExpr, NothingIsMadeAfterAnError) {
  TZelExpr expr;
  SmallTree t(expr);
  // The tree is built before the error, so its count of 3 shows that nothing was added afterwards.
  expr.SetErrorMsg("Invalid token");
  EXPECT_EQ(expr.NewNode(enkConst, zeoCONST2, plat::Variant(1), nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(expr.NewFieldNode(enkField, zeoFIELD2, plat::Variant("b"), nullptr, nullptr, nullptr,
                              plat::ftString, 10),
            nullptr);
  EXPECT_EQ(expr.GetNodeCount(), 3);
  EXPECT_EQ(expr.FirstNode(), t.root);

  // Clear empties the chain even while an error message is set.
  expr.Clear();
  EXPECT_EQ(expr.FirstNode(), nullptr);
  EXPECT_EQ(expr.GetNodeCount(), 0);
}

// SetAsFirstNode ignores null, the current head and a node from another expression. A node from
// its own chain is unlinked and moved to the head, and the other nodes keep their order.
TEST(ZelExpr, SetAsFirstNodeMovesOnlyChainMembers) {
  TZelExpr expr;
  SmallTree t(expr);
  TZelExpr other;
  TZelExprNode* foreign =
      other.NewNode(enkConst, zeoCONST2, plat::Variant(9), nullptr, nullptr, nullptr);

  // The cast gives the initializer list one element type; otherwise nullptr and the node pointers
  // would not deduce together.
  for (TZelExprNode* unchanged : {static_cast<TZelExprNode*>(nullptr), t.root, foreign}) {
    expr.SetAsFirstNode(unchanged);
    EXPECT_EQ(expr.FirstNode(), t.root);
    EXPECT_EQ(expr.GetNodeCount(), 3);
  }

  // Chain root, value, field becomes field, root, value: the tail is unlinked, value's Next
  // becomes null, and field is put in front of root.
  expr.SetAsFirstNode(t.field);  // the last of the chain
  EXPECT_EQ(expr.FirstNode(), t.field);
  EXPECT_EQ(t.field->Next(), t.root);
  EXPECT_EQ(t.root->Next(), t.value);
  EXPECT_EQ(t.value->Next(), nullptr);
  EXPECT_EQ(expr.GetNodeCount(), 3);

  // From field, root, value, moving root gives root, field, value; field now links directly to
  // value.
  expr.SetAsFirstNode(t.root);  // from the middle
  EXPECT_EQ(expr.FirstNode(), t.root);
  EXPECT_EQ(t.root->Next(), t.field);
  EXPECT_EQ(t.field->Next(), t.value);
  EXPECT_EQ(expr.GetNodeCount(), 3);
}

// SetAndConvertDataType always stores the type and converts the variant where the type has a
// variant counterpart. For example, 123 to ftString gives the string "123" with a data size of 3.
// Time and blob leave the value alone, and null or empty data keeps its variant type.
TEST(ZelExprNode, SetAndConvertDataType) {
  struct Case {
    const char* name;
    plat::Variant data;
    plat::TFieldType type;
    plat::TVarType expectedVarType;
    int32_t expectedSize;
  };
  const Case cases[] = {
      {"string to integer", plat::Variant("12"), plat::ftInteger, plat::varInteger, -1},
      {"string to smallint", plat::Variant("7"), plat::ftSmallint, plat::varInteger, -1},
      {"integer to string", plat::Variant(123), plat::ftString, plat::varString, 3},
      {"integer to boolean", plat::Variant(1), plat::ftBoolean, plat::varBoolean, -1},
      {"string to float", plat::Variant("1.5"), plat::ftFloat, plat::varDouble, -1},
      {"integer to currency", plat::Variant(3), plat::ftCurrency, plat::varCurrency, -1},
      {"float to date", plat::Variant(36906.0), plat::ftDate, plat::varDate, -1},
      {"float to date-time", plat::Variant(36906.5), plat::ftDateTime, plat::varDate, -1},
      {"time leaves value", plat::Variant(0.5), plat::ftTime, plat::varDouble, -1},
      {"blob leaves value", plat::Variant(5), plat::ftBlob, plat::varInteger, -1},
      {"null only types", plat::Null(), plat::ftInteger, plat::varNull, -1},
      {"unknown only types", plat::Variant(), plat::ftString, plat::varEmpty, -1},
  };
  // Each case gets a fresh expression, so nodes from earlier cases never share a chain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZelExpr expr;
    TZelExprNode* node = expr.NewNode(enkConst, zeoCONST2, c.data, nullptr, nullptr, nullptr);
    node->SetAndConvertDataType(c.type);
    EXPECT_EQ(node->DataType(), c.type);
    EXPECT_EQ(node->Data().VarType(), c.expectedVarType);
    EXPECT_EQ(node->DataSize(), c.expectedSize);
  }

  TZelExpr expr;
  TZelExprNode* node =
      expr.NewNode(enkConst, zeoCONST2, plat::Variant("12"), nullptr, nullptr, nullptr);
  node->SetAndConvertDataType(plat::ftInteger);
  // Checks the converted value as well as its variant type: "12" must become the integer 12.
  EXPECT_EQ(node->Data().AsInteger(), 12);

  // Text that is no number is refused by the variant conversion.
  node = expr.NewNode(enkConst, zeoCONST2, plat::Variant("abc"), nullptr, nullptr, nullptr);
  // A failed conversion escapes from SetAndConvertDataType as a plat::Exception.
  EXPECT_THROW(node->SetAndConvertDataType(plat::ftInteger), plat::Exception);
}

// Equivalence compares what a node holds: data and its variant type, token kind, size, partial
// length, tables, token arguments and arguments. It does not compare the Left and Right children.
TEST(ZelExprNode, EquivalenceIgnoresChildrenButNotValues) {
  TZelExpr expr;
  TParserToken num = MakeToken(zstNumber, "1");
  TParserToken str = MakeToken(zstStringLiteral, "1");
  auto make = [&](const plat::Variant& data, const TParserToken* token) {
    return expr.NewNode(enkConst, zeoCONST2, data, nullptr, nullptr, token);
  };
  TZelExprNode* base = make(plat::Variant(1), &num);

  TZelExprNode* otherChildren = make(plat::Variant(1), &num);
  otherChildren->SetLeft(base);
  otherChildren->SetRight(base);
  // Different children on either side still compare as equivalent, and the result is the same in
  // both directions.
  EXPECT_TRUE(base->AreNodesEquivalent(otherChildren));
  EXPECT_TRUE(otherChildren->AreNodesEquivalent(base));
  // Comparing against null gives false.
  EXPECT_FALSE(base->AreNodesEquivalent(nullptr));

  struct Case {
    const char* name;
    TZelExprNode* node;
  };
  // Same printed value but a string variant instead of an integer, so the two nodes differ.
  TZelExprNode* otherType = make(plat::Variant("1"), &num);  // same value, other variant type
  TZelExprNode* otherValue = make(plat::Variant(2), &num);
  TZelExprNode* otherToken = make(plat::Variant(1), &str);
  TZelExprNode* otherSize = make(plat::Variant(1), &num);
  otherSize->SetDataSize(4);
  TZelExprNode* otherPartial = make(plat::Variant(1), &num);
  otherPartial->SetPartialLength(3);
  TZelExprNode* otherTables = make(plat::Variant(1), &num);
  // One table in the list is enough to differ from a node with an empty list.
  otherTables->TableList()->Add()->SetTableName("T");
  TZelExprNode* otherTokenArgs = make(plat::Variant(1), &num);
  // One extra token-argument pointer makes the nodes differ.
  otherTokenArgs->TokenArgs().push_back(&str);
  TZelExprNode* otherArgs = make(plat::Variant(1), &num);
  // The argument count differs, so the nodes differ before any argument content is compared.
  otherArgs->Args().push_back(make(plat::Variant(5), &num));
  const Case cases[] = {{"variant type", otherType},         {"value", otherValue},
                        {"token kind", otherToken},          {"data size", otherSize},
                        {"partial length", otherPartial},    {"table list", otherTables},
                        {"token arguments", otherTokenArgs}, {"arguments", otherArgs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(base->AreNodesEquivalent(c.node));
  }

  // Arguments are compared recursively, table names exactly.
  TZelExprNode* a = make(plat::Variant(1), &num);
  TZelExprNode* b = make(plat::Variant(1), &num);
  a->Args().push_back(make(plat::Variant("x"), &str));
  b->Args().push_back(make(plat::Variant("x"), &str));
  a->TableList()->Add()->SetTableName("Orders");
  b->TableList()->Add()->SetTableName("Orders");
  EXPECT_TRUE(a->AreNodesEquivalent(b));
  // Changing only the argument's data breaks equivalence, which shows that arguments are compared
  // deeply and not by count alone.
  b->Args()[0]->SetData(plat::Variant("y"));
  EXPECT_FALSE(a->AreNodesEquivalent(b));
  b->Args()[0]->SetData(plat::Variant("x"));
  // "Orders" against "ORDERS" differs, so table names are compared case-sensitively, unlike the
  // table-list lookups further down.
  b->TableList()->Items(0)->SetTableName("ORDERS");
  EXPECT_FALSE(a->AreNodesEquivalent(b));
}

// AssignNode copies operator, kind, children, partial length, token arguments, tables and the
// provider. It keeps the target's own Next, leaves its Args empty and gives it its own copy of the
// parser token.
TEST(ZelExprNode, AssignNodeCopiesAllButNextAndArgs) {
  TZelExpr expr;
  SmallTree t(expr);
  TParserToken extra = MakeToken(zstYear, "YEAR");
  // TokenArgs holds pointers, so extra must outlive every node that refers to it; the test keeps
  // it in scope.
  t.root->TokenArgs().push_back(&extra);
  t.root->Args().push_back(t.value);
  t.root->TableList()->Add()->SetTableName("T1");
  TCustomExprNodeDataProvider provider;
  t.root->SetExprNodeDataProvider(&provider);
  t.root->SetPartialLength(5);

  TZelExprNode* copy =
      expr.NewNode(enkUnknown, zeoNOTDEFINED, plat::Variant(), nullptr, nullptr, nullptr);
  // Next is recorded first because AssignNode must not relink the target inside the chain.
  TZelExprNode* nextBefore = copy->Next();
  copy->AssignNode(t.root);
  EXPECT_EQ(copy->Next(), nextBefore);
  EXPECT_TRUE(copy->Args().empty());
  EXPECT_EQ(copy->Left(), t.field);
  EXPECT_EQ(copy->Right(), t.value);
  EXPECT_EQ(copy->Operator(), zeoEQ);
  EXPECT_EQ(copy->Kind(), enkRelOperator);
  EXPECT_EQ(copy->PartialLength(), 5);
  ASSERT_EQ(copy->TokenArgs().size(), 1u);
  // Token arguments are shared by pointer and not duplicated.
  EXPECT_EQ(copy->TokenArgs()[0], &extra);  // the same token reference
  EXPECT_EQ(copy->ParserToken()->Text(), "=");
  // The parser token, by contrast, is copied into the target node.
  EXPECT_NE(copy->ParserToken(), t.root->ParserToken());
  ASSERT_EQ(copy->TableList()->Count(), 1);
  EXPECT_EQ(copy->TableList()->Items(0)->TableName(), "T1");
  // Each node changes a table list of its own, whichever changes it first.
  TZelExprNode* second =
      expr.NewNode(enkUnknown, zeoNOTDEFINED, plat::Variant(), nullptr, nullptr, nullptr);
  second->AssignNode(t.root);
  // After this line and the next, copy holds T1, second holds T2 and root holds T1 and T3; no
  // node's change shows in another.
  second->TableList()->Items(0)->SetTableName("T2");
  t.root->TableList()->Add()->SetTableName("T3");
  EXPECT_EQ(copy->Tables().Count(), 1);
  EXPECT_EQ(copy->Tables().Items(0)->TableName(), "T1");
  ASSERT_EQ(second->Tables().Count(), 1);
  EXPECT_EQ(second->Tables().Items(0)->TableName(), "T2");
  ASSERT_EQ(t.root->Tables().Count(), 2);
  EXPECT_EQ(t.root->Tables().Items(0)->TableName(), "T1");
  // Drops T3 again, so the root holds only T1 as it did before the copies were made.
  t.root->TableList()->Delete(1);
  EXPECT_EQ(copy->ExprNodeDataProvider(), &provider);
  // The provider is shared by pointer, and the default provider answers false to PrepareAndOpen.
  EXPECT_FALSE(provider.PrepareAndOpen());

  // Assigning a node to itself keeps its lists; neither token arguments nor arguments are emptied.
  t.root->AssignNode(t.root);  // itself: nothing changes
  EXPECT_EQ(t.root->TokenArgs().size(), 1u);
  EXPECT_EQ(t.root->Args().size(), 1u);
}

// CloneFromTree deep-copies a tree into the target and puts the copy at the target's head. Cloning
// a null tree returns null.
TEST(ZelExpr, CloneFromTreeIsIndependentOfTheSource) {
  TZelExpr target;
  {
    TZelExpr source;
    SmallTree t(source);
    // A function node whose argument has children of its own.
    TParserToken fn = MakeToken(zstStrFunc, "UPPER");
    TZelExprNode* func =
        source.NewNode(enkFunc, zeoFUNC2, plat::Variant("UPPER"), nullptr, nullptr, &fn);
    func->Args().push_back(t.root);
    // Puts the function node first, the way a parser leaves its root.
    source.SetAsFirstNode(func);

    TZelExprNode* rootCopy = target.CloneFromTree(t.root);
    EXPECT_EQ(target.FirstNode(), rootCopy);
    EXPECT_EQ(target.GetNodeCount(), 3);
    TZelExprNode* funcCopy = target.CloneFromTree(func);
    EXPECT_EQ(target.FirstNode(), funcCopy);
    // The first clone adds 3 nodes; the second adds func plus its argument subtree of root, field
    // and value, so 3 + 4 gives 7.
    EXPECT_EQ(target.GetNodeCount(), 7);
    EXPECT_NE(funcCopy->Args()[0], t.root);
    EXPECT_TRUE(funcCopy->AreNodesEquivalent(func));
    EXPECT_EQ(target.CloneFromTree(nullptr), nullptr);
  }
  // The source is gone; every node of the copy lives in the target.
  TZelExprNode* funcCopy = target.FirstNode();
  const TZelExprNode* arg = funcCopy->Args()[0];
  EXPECT_EQ(arg->Operator(), zeoEQ);
  EXPECT_EQ(arg->Left()->Data().AsString(), "a");
  EXPECT_EQ(arg->Right()->Data().AsInteger(), 1);
  // The parsed text is rebuilt from the copied tokens, without spaces between them.
  EXPECT_EQ(target.ExtractParsedText(arg), "a=1");
}

// A kept statement's tree comes again with other values: a copy takes them
// in place and then reads as a fresh copy would; a tree of other links, or
// a chain holding more than the copy, is copied afresh by the caller.
TEST(ZelExpr, ReassignTreeReadsAsAFreshCopy) {
  TZelExpr source;
  SmallTree t(source);
  TZelExpr target;
  target.CloneFromTree(t.root);
  // The node addresses are kept so the test can later show that ReassignTree reused these nodes
  // and did not create new ones.
  const TZelExprNode* root = target.FirstNode();
  const TZelExprNode* right = root->Right();

  t.value->SetData(plat::Variant(42));
  t.value->SetDataType(plat::ftLargeint);
  t.root->SetOperator(zeoLT);
  // Texts, token arguments and table lists are taken too, not only values.
  t.value->ParserToken()->SetText("42");
  t.value->ParserToken()->SetRawTokenText("42");
  // numTok is pushed as a pointer; the copy must end up with the same pointer list, as checked
  // further down.
  t.root->TokenArgs().push_back(&t.numTok);
  t.field->TableList()->Add()->SetTableName("customers");
  // The shape matches the earlier clone, so the tree is taken in place and the call returns true.
  ASSERT_TRUE(target.ReassignTree(t.root));
  EXPECT_EQ(target.FirstNode(), root);  // the same nodes
  EXPECT_EQ(root->Right(), right);
  EXPECT_EQ(target.GetNodeCount(), 3);
  TZelExpr fresh;
  fresh.CloneFromTree(t.root);
  EXPECT_TRUE(root->AreNodesEquivalent(fresh.FirstNode()));
  EXPECT_TRUE(root->Left()->AreNodesEquivalent(fresh.FirstNode()->Left()));
  EXPECT_TRUE(root->Right()->AreNodesEquivalent(fresh.FirstNode()->Right()));
  EXPECT_EQ(root->Operator(), zeoLT);
  EXPECT_EQ(root->Right()->Data().AsInteger(), 42);
  EXPECT_EQ(root->Right()->DataType(), plat::ftLargeint);
  EXPECT_EQ(root->Right()->ParserToken()->Text(), "42");
  EXPECT_EQ(root->Right()->ParserToken()->RawTokenText(), "42");
  EXPECT_EQ(root->TokenArgs(), t.root->TokenArgs());
  ASSERT_EQ(root->Left()->Tables().Count(), 1);
  EXPECT_EQ(root->Left()->Tables().Items(0)->TableName(), "customers");
  // The values match the source, but the nodes still belong to the target.
  EXPECT_NE(root->Left(), t.field);  // the copy's own nodes still

  struct Case {
    const char* Name;
    std::function<const TZelExprNode*(TZelExpr&, SmallTree&)> Other;
  };
  // Each case changes the shape of the tree (a child missing, an extra argument, a deeper child),
  // so it no longer fits the three nodes of the target's copy.
  const std::vector<Case> refused = {
      {"a child missing",
       [](TZelExpr&, SmallTree& o) {
         o.root->SetRight(nullptr);
         return o.root;
       }},
      {"an argument more",
       [](TZelExpr&, SmallTree& o) {
         o.root->Args().push_back(o.value);
         return o.root;
       }},
      {"a child deeper",
       [](TZelExpr&, SmallTree& o) {
         o.value->SetLeft(o.field);
         return o.root;
       }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Name);
    TZelExpr otherSource;
    SmallTree o(otherSource);
    // The value 7 would show through if a refused call had written anything partway.
    o.value->SetData(plat::Variant(7));
    const TZelExprNode* other = c.Other(otherSource, o);
    EXPECT_FALSE(target.ReassignTree(other));
    // The value from the earlier reassign, 42, survives every refusal.
    EXPECT_EQ(root->Right()->Data().AsInteger(), 42);  // nothing changed
  }
  // A chain with a node outside the tree at its head.
  TZelExpr extra;
  extra.CloneFromTree(t.root);
  // One extra node not in the tree is added, so the chain holds four nodes against a tree of
  // three.
  extra.NewNode(enkConst, zeoCONST2, plat::Variant(1), nullptr, nullptr, nullptr);
  extra.SetAsFirstNode(extra.FirstNode()->Next());
  // Refused because the chain holds a node the tree lacks; a null tree is refused as well.
  EXPECT_FALSE(extra.ReassignTree(t.root));
  EXPECT_FALSE(target.ReassignTree(nullptr));
}

// A filter folds a computed value of its copy into a constant, unlinking
// the operands: the next run's tree is still taken in place, links and all,
// and reads as a fresh copy; the copy after it takes the quick way again.
TEST(ZelExpr, ReassignTreeRelinksACopyFoldedSince) {
  TZelExpr source;
  SmallTree t(source);
  TZelExpr target;
  target.CloneFromTree(t.root);
  TZelExprNode* root = target.FirstNode();
  // Simulates a filter folding the comparison into a constant: the root becomes a true constant
  // and its operands are unlinked, but they remain in the chain.
  const auto fold = [](TZelExprNode* Node) {
    Node->SetKind(enkConst);
    Node->SetData(plat::Variant(true));
    Node->SetLeft(nullptr);
    Node->SetRight(nullptr);
  };
  const auto expectFreshCopy = [&](int32_t Value) {
    EXPECT_EQ(target.FirstNode(), root);  // the same nodes
    EXPECT_EQ(target.GetNodeCount(), 3);
    TZelExpr fresh;
    fresh.CloneFromTree(t.root);
    ASSERT_NE(root->Left(), nullptr);
    ASSERT_NE(root->Right(), nullptr);
    EXPECT_TRUE(root->AreNodesEquivalent(fresh.FirstNode()));
    EXPECT_TRUE(root->Left()->AreNodesEquivalent(fresh.FirstNode()->Left()));
    EXPECT_TRUE(root->Right()->AreNodesEquivalent(fresh.FirstNode()->Right()));
    EXPECT_EQ(root->Kind(), enkRelOperator);
    EXPECT_EQ(root->Right()->Data().AsInteger(), Value);
    EXPECT_NE(root->Left(), t.field);
  };
  fold(root);
  t.value->SetData(plat::Variant(42));
  // The root has no children now, yet the reassign relinks the operands still in the chain and
  // restores the relational kind.
  ASSERT_TRUE(target.ReassignTree(t.root));
  expectFreshCopy(42);
  t.value->SetData(plat::Variant(7));
  // A second reassign, on the copy as the first one left it, succeeds too.
  ASSERT_TRUE(target.ReassignTree(t.root));
  expectFreshCopy(7);
  // Folded again, and given a tree of more nodes than it holds: refused,
  // nothing changed.
  fold(root);
  TZelExpr biggerSource;
  SmallTree bigger(biggerSource);
  bigger.value->SetLeft(bigger.field);
  // value gains field as a left child, so the tree has four nodes to place against the three the
  // target holds.
  EXPECT_FALSE(target.ReassignTree(bigger.root));
  EXPECT_EQ(root->Kind(), enkConst);
  // The root stays folded: still a constant, still with no children.
  EXPECT_EQ(root->Left(), nullptr);
}

// CloneNode copies the node and each of its arguments, one level deep.
TEST(ZelExprNode, CloneNodeCopiesArgumentsOneLevel) {
  TZelExpr expr;
  SmallTree t(expr);
  t.root->Args().push_back(t.value);
  TZelExprNode* copy = t.root->CloneNode(expr);
  // Three tree nodes, plus the root copy, plus the copy of its single argument, gives 5.
  EXPECT_EQ(expr.GetNodeCount(), 5);
  ASSERT_EQ(copy->Args().size(), 1u);
  EXPECT_NE(copy->Args()[0], t.value);
  EXPECT_TRUE(copy->Args()[0]->AreNodesEquivalent(t.value));
  // Left and Right are copied as pointers, unlike the arguments.
  EXPECT_EQ(copy->Left(), t.field);  // children stay references
}

// Token search finds the value node; ExprContainsField matches field names without regard to case.
TEST(ZelExpr, TokenSearchResetAndFieldSearch) {
  TZelExpr expr;
  SmallTree t(expr);
  EXPECT_EQ(expr.FindNodeWithToken(zstNumber), t.value);
  EXPECT_TRUE(expr.ExprContainsToken(zstFieldName));
  EXPECT_FALSE(expr.ExprContainsToken(zstParameter));
  EXPECT_EQ(expr.FindNodeWithToken(zstParameter), nullptr);

  EXPECT_TRUE(expr.ExprContainsField("A"));
  EXPECT_FALSE(expr.ExprContainsField("b"));
  EXPECT_FALSE(expr.ExprContainsField("1"));  // a constant is no field

  // Every node whose token is a number has its token kind, node kind, operator and data rewritten
  // in one call.
  expr.ResetSpecifiedNodes(zstNumber, zstValue, enkParam, zeoPARAMETER, plat::Variant("p"));
  EXPECT_FALSE(expr.ExprContainsToken(zstNumber));
  EXPECT_EQ(t.value->ParserToken()->Token(), zstValue);
  EXPECT_EQ(t.value->Kind(), enkParam);
  EXPECT_EQ(t.value->Operator(), zeoPARAMETER);
  EXPECT_EQ(t.value->Data().AsString(), "p");
  EXPECT_EQ(t.field->Kind(), enkField);  // other nodes untouched

  // The text comes from the tokens, and the value node's token text is still "1" after the reset.
  EXPECT_EQ(expr.ExtractParsedText(expr.FirstNode()), "a=1");
  EXPECT_EQ(expr.ExtractParsedText(nullptr), "");
}

TEST(ZelExpr, DisplayListsOneLinePerNode) {
  TZelExpr expr;
  SmallTree t(expr);
  t.root->Args().push_back(t.value);
  plat::TStringList lines;
  expr.Display(lines);
  ASSERT_EQ(lines.Count(), 5);  // root, "Start Args", argument, left, right
  EXPECT_EQ(lines.Strings(0).rfind("RelOperator:EQ :: ", 0), 0u);
  // After the token text come the type name and the data size; the root has no type set, so it
  // shows Unknown and -1.
  EXPECT_NE(lines.Strings(0).find("  -  = :: Unknown - -1"), std::string::npos);
  EXPECT_EQ(lines.Strings(1), "Start Args");
  // The left child is indented two spaces under the root and shows its field type and size.
  EXPECT_EQ(lines.Strings(3).rfind("  Field:FIELD2", 0), 0u);
  EXPECT_NE(lines.Strings(3).find("Integer - 4"), std::string::npos);
}

// The size is set only when it is positive, so fixed-size types keep their default, as the Id
// field does.
TInternalFieldItem* AddField(TTableNameItem* item, const std::string& name, plat::TFieldType type,
                             int32_t size) {
  TInternalFieldItem* field = item->TableFields()->Add();
  field->SetFieldName(name);
  field->SetDataType(type);
  if (size > 0) field->SetFieldSize(size);
  return field;
}

// The list searches from its last item backwards. An empty name finds a table only when the list
// holds exactly one, and correlation names are matched without regard to case.
TEST(TableList, LookupsSearchFromTheLast) {
  TTableList list;
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(list.FindTable(""), nullptr);

  TTableNameItem* orders = list.Add();
  orders->SetTableName("Orders");
  orders->SetCorrelationName("o");
  AddField(orders, "Id", plat::ftInteger, 0);
  AddField(orders, "Name", plat::ftString, 21);
  EXPECT_EQ(list.FindTable(""), orders);  // one table: the empty name finds it
  EXPECT_EQ(list.FindTableName(""), orders);

  TTableNameItem* again = list.Add();
  again->SetTableName("ORDERS");
  again->SetCorrelationName("o2");
  AddField(again, "Id", plat::ftInteger, 0);
  EXPECT_EQ(list.Last(), again);

  struct Case {
    const char* name;
    TTableNameItem* found;
  };
  const Case cases[] = {
      {"FindTable empty name on two tables", list.FindTable("")},
      {"FindTable by correlation name", list.FindTable("O")},
      {"FindTable: correlation names hide the table name", list.FindTable("orders")},
      {"FindTableName ignores correlation names", list.FindTableName("o")},
      {"FindTableName last wins", list.FindTableName("Orders")},
      {"both names", list.FindTableAndCorrelationName("orders", "O")},
      {"both names, wrong pair", list.FindTableAndCorrelationName("x", "o")},
      {"field in both, last wins", list.FindTableForField("id")},
      {"field in the first only", list.FindTableForField("NAME")},
      {"unknown field", list.FindTableForField("Other")},
  };
  // The expected results are given by position, matching the order of cases above.
  TTableNameItem* const expected[] = {nullptr, orders,  nullptr, nullptr, again,
                                      orders,  nullptr, again,   orders,  nullptr};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].found, expected[i]);
  }
  // The instance without a correlation name is the one the bare name means.
  TTableNameItem* bare = list.Add();
  bare->SetTableName("Orders");
  // bare has no correlation name, so the bare table name now finds it; "o2" still finds the
  // aliased instance.
  EXPECT_EQ(list.FindTable("orders"), bare);
  EXPECT_EQ(list.FindTable("o2"), again);
  // bare is removed again, so the two-table case below sees only orders and again.
  list.Delete(bare->Index());

  EXPECT_EQ(orders->GetFieldType("name"), plat::ftString);
  EXPECT_EQ(orders->GetFieldType("missing"), plat::ftUnknown);
  EXPECT_EQ(orders->GetFieldSize("Name"), 20);  // what the string can hold
  // Id was given no size, and an integer still reports 4.
  EXPECT_EQ(orders->GetFieldSize("Id"), 4);
  EXPECT_EQ(orders->GetFieldSize("missing"), 0);
  EXPECT_EQ(list.CheckDatasetField("Id"), nullptr);  // two tables, no dataset
}

// MergeLists replaces the target's contents, so Dropped disappears. It copies A's items with their
// memory flag, subquery ID and their own field lists. It then adds only those items of B whose
// table and correlation names, compared case-insensitively, are not already present.
TEST(TableList, MergeListsAndAssign) {
  TTableList a;
  TTableNameItem* t1 = a.Add();
  t1->SetTableName("T1");
  t1->SetCorrelationName("x");
  t1->SetMemory(true);
  t1->SetCorrelatedSubqueryID(7);
  AddField(t1, "F", plat::ftInteger, 0);

  TTableList b;
  b.Add()->SetTableName("T2");
  TTableNameItem* sameAsA = b.Add();
  sameAsA->SetTableName("t1");
  sameAsA->SetCorrelationName("X");
  TTableNameItem* otherAlias = b.Add();
  otherAlias->SetTableName("T1");
  otherAlias->SetCorrelationName("y");

  TTableList merged;
  merged.Add()->SetTableName("Dropped");
  merged.MergeLists(&a, &b);
  ASSERT_EQ(merged.Count(), 3);
  EXPECT_EQ(merged.Items(0)->TableName(), "T1");
  EXPECT_TRUE(merged.Items(0)->Memory());
  EXPECT_EQ(merged.Items(0)->CorrelatedSubqueryID(), 7);
  EXPECT_EQ(merged.Items(0)->GetFieldType("f"), plat::ftInteger);
  EXPECT_NE(merged.Items(0)->TableFields(), t1->TableFields());
  EXPECT_EQ(merged.Items(1)->TableName(), "T2");
  EXPECT_EQ(merged.Items(2)->CorrelationName(), "y");

  // Without A the list is B's items alone; merging a list into itself keeps it.
  merged.MergeLists(nullptr, &b);
  // With no A, the result is B's three items, and "X" keeps its case as written in B.
  ASSERT_EQ(merged.Count(), 3);
  EXPECT_EQ(merged.Items(1)->CorrelationName(), "X");
  // Merging a list into itself leaves its count and order unchanged.
  merged.MergeLists(&merged, &merged);
  ASSERT_EQ(merged.Count(), 3);
  EXPECT_EQ(merged.Items(2)->CorrelationName(), "y");
}

}  // namespace
}  // namespace zel
