/*
 * Parses the token stream of a SQL-style condition or value expression by recursive descent into a
 * tree of TZelExprNode held by a TZelExpr, which is either the parser's own or one the caller
 * passes in. Each entry point calls BeginParse to reset shared state, then descends the precedence
 * ladder: OR run, AND run, NOT, predicate (comparison, IS NULL, BETWEEN, IN, LIKE), additive run,
 * multiplicative run and primary, with subqueries and outer field references resolved through the
 * OnParserNotify_ callback. Nodes are made through MakeNode or Target_->NewNode and tagged with a
 * data type and a const, field or aggregate scope, while type checks and literal conversions run
 * as each node is built. Fail records the first error in both parser and target, and every later
 * step sees HasParseError and returns null, so the parse unwinds with a null root. Depth_ and
 * Height_, kept by the two guard classes, bound nesting and tree height so that recursive walks of
 * the result stay within the stack.
 */
#include "engine/expr/zelExprParser.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "engine/expr/zelBaseParserOps.h"
#include "engine/expr/zelMiscParsers.h"
#include "engine/expr/zelParserUtils.h"
#include "engine/storage/zelConsts.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Deep enough for any written expression, shallow enough that the recursion
// stays far from the stack's end even under the sanitizers.
constexpr int32_t kMaxDepth = 200;
// Bounds the height of the tree (every operator of a run such as
// a OR b OR c adds a level), which the evaluator and the tree copies walk
// recursively.
constexpr int32_t kMaxHeight = 2000;

// Relies on the relational operators forming one contiguous range from zeoEQ to zeoLE in the enum;
// GetExprNodeKind tests the same range.
bool IsRelOperator(TZelExprOperator Operator) {
  return Operator >= zeoEQ && Operator <= zeoLE;
}

// Gives the operator that keeps a comparison's meaning once its operands trade sides, so "5 <
// Price" becomes "Price > 5"; EQ and NE read the same either way and fall through unchanged.
TZelExprOperator Mirror(TZelExprOperator Operator) {
  switch (Operator) {
    case zeoGT:
      return zeoLT;
    case zeoLT:
      return zeoGT;
    case zeoGE:
      return zeoLE;
    case zeoLE:
      return zeoGE;
    default:
      return Operator;
  }
}

bool IsConst(const TZelExprNode* Node) {
  return Node != nullptr && Node->Kind() == enkConst;
}

bool IsField(const TZelExprNode* Node) {
  return Node != nullptr && Node->Kind() == enkField;
}

// Bounds-checks the type against the name table, so an out-of-range type prints as "?" in the CAST
// error message instead of indexing past the table.
std::string TypeName(plat::TFieldType Type) {
  return Type < plat::FieldTypeNames.size() ? std::string(plat::FieldTypeNames[Type]) : "?";
}

// Counts the parser's nesting for as long as it lives.
class TDepthGuard {
 public:
  // Raising the count here and lowering it in the destructor means every return path of
  // ParsePrimary, errors included, restores Depth_ without extra code.
  explicit TDepthGuard(int32_t& Depth) : Depth_(Depth) { ++Depth_; }
  ~TDepthGuard() { --Depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int32_t& Depth_;
};

}  // namespace

// The largest operand BETWEEN copies.
constexpr int32_t kMaxCopiedNodes = 4096;

// The number of nodes of a subtree (children and arguments), counted up to
// just past Limit.
int32_t SubtreeSize(const TZelExprNode* Node, int32_t Limit) {
  // Walks with an explicit stack rather than recursion, so even a tree too tall to recurse over
  // can be measured; size is counted when a node is pushed, so the result can pass Limit by the
  // children of the last node taken.
  if (Node == nullptr) return 0;
  int32_t size = 1;
  std::vector<const TZelExprNode*> pending = {Node};
  // Stops as soon as the count exceeds Limit, so measuring a huge operand costs about Limit steps;
  // callers only test whether the result is above Limit.
  while (!pending.empty() && size <= Limit) {
    const TZelExprNode* node = pending.back();
    pending.pop_back();
    for (const TZelExprNode* next : {node->Left(), node->Right()})
      if (next != nullptr) {
        ++size;
        pending.push_back(next);
      }
    for (const TZelExprNode* arg : node->Args())
      if (arg != nullptr) {
        ++size;
        pending.push_back(arg);
      }
  }
  return size;
}

// Adds the operators of one run to the parser's tree height for as long as
// it lives.
class THeightGuard {
 public:
  // Height_ is shared by every run on the current path, so an OR run nested in parentheses inside
  // another run adds to the outer run's count rather than starting from zero.
  explicit THeightGuard(int32_t& Height) : Height_(Height) {}
  // Takes back exactly what this run's Step calls added, so once a run has been parsed, or has
  // failed, Height_ again holds only the runs still open around it.
  ~THeightGuard() { Height_ -= Added_; }
  THeightGuard(const THeightGuard&) = delete;
  THeightGuard& operator=(const THeightGuard&) = delete;
  // False once the tree would grow too high.
  bool Step() {
    // Added_ grows even on the step that fails, so the destructor still balances Height_. With
    // kMaxHeight at 2000, the 2001st pending operator on the current path returns false.
    ++Added_;
    return ++Height_ <= kMaxHeight;
  }

 private:
  int32_t& Height_;
  int32_t Added_ = 0;
};

// Looks for an exact match of the token text; "||" maps to zeoADD like "+", so concatenation and
// addition share one operator and TypeCheckArithOp chooses string or numeric from the operand
// types. Any other text, including runs such as "=<", gives zeoNOTDEFINED.
TZelExprOperator ZelOperatorOfText(const std::string& Text) {
  static constexpr struct {
    std::string_view Text;
    TZelExprOperator Operator;
  } kOperators[] = {{"<", zeoLT},  {"<=", zeoLE}, {"=", zeoEQ},  {">=", zeoGE},
                    {">", zeoGT},  {"<>", zeoNE}, {"+", zeoADD}, {"||", zeoADD},
                    {"-", zeoSUB}, {"*", zeoMUL}, {"/", zeoDIV}};
  for (const auto& entry : kOperators)
    if (entry.Text == Text) return entry.Operator;
  return zeoNOTDEFINED;
}

// Classifies an operator by ranges of the enum: the relational range first, then the listed
// logical, field and constant operators, then the arithmetic range from zeoMINUS to zeoDIV;
// everything else is enkUnknown.
TZelExprNodeKind GetExprNodeKind(TZelExprOperator Operator) {
  if (Operator >= zeoEQ && Operator <= zeoLE) return enkRelOperator;
  switch (Operator) {
    case zeoISBLANK:
    case zeoNOTBLANK:
    case zeoNOT:
    case zeoAND:
    case zeoOR:
      return enkLogicalOperator;
    case zeoFIELD2:
      return enkField;
    case zeoCONST2:
      return enkConst;
    default:
      return Operator >= zeoMINUS && Operator <= zeoDIV ? enkArithOperator : enkUnknown;
  }
}

// Counts float, currency and BCD as numeric; ZelIsIntegralType below is the whole-number subset
// that ConvertConstant narrows to.
bool ZelIsNumericType(plat::TFieldType Type) {
  switch (Type) {
    case plat::ftSmallint:
    case plat::ftInteger:
    case plat::ftWord:
    case plat::ftFloat:
    case plat::ftCurrency:
    case plat::ftBCD:
    case plat::ftAutoInc:
    case plat::ftLargeint:
      return true;
    default:
      return false;
  }
}

bool ZelIsIntegralType(plat::TFieldType Type) {
  return Type == plat::ftSmallint || Type == plat::ftInteger || Type == plat::ftWord ||
         Type == plat::ftAutoInc || Type == plat::ftLargeint;
}

bool ZelIsStringType(plat::TFieldType Type) {
  return Type == plat::ftString || Type == plat::ftWideString || Type == plat::ftFixedChar;
}

bool ZelIsTemporalType(plat::TFieldType Type) {
  return Type == plat::ftDate || Type == plat::ftTime || Type == plat::ftDateTime;
}

bool ZelIsBlobType(plat::TFieldType Type) {
  return Type == plat::ftBlob || Type == plat::ftMemo || Type == plat::ftGraphic ||
         Type == plat::ftFmtMemo;
}

// ---------------------------------------------------------------------------
// Set-up and entry points

TZelExprParser::TZelExprParser()
    : Expr_(std::make_unique<TZelExpr>()), Target_(Expr_.get()), ValidEndTokens_{zstEnd} {}

TZelExprParser::~TZelExprParser() = default;

// Must run before any Parse method, because it resets Root_, Depth_ and Height_ and chooses the
// target. A null Target makes the parser own a fresh expression; otherwise the caller's expression
// is filled and any owned one is released. The match options and the current error message are
// copied onto the target before parsing starts.
void TZelExprParser::BeginParse(TZelExpr* Target, TZelParserOptions Options, TParserStack* Stack) {
  TBaseParser::Execute(Options, Stack);
  if (Target == nullptr) {
    Expr_ = std::make_unique<TZelExpr>();
    Target_ = Expr_.get();
  } else {
    Expr_.reset();
    Target_ = Target;
  }
  Target_->SetCaseInsensitiveMatch(CaseInsensitiveMatch_);
  Target_->SetPartialStringComparisons(PartialStringComparison_);
  Target_->SetErrorMsg(ErrorMsg_);
  Root_ = nullptr;
  Depth_ = 0;
  Height_ = 0;
}

// Besides zstEnd and the tokens in ValidEndTokens_ (only zstEnd by default), a closing parenthesis
// ends the expression when parsing a subquery, so the enclosing query's ")" is left for its owner
// to consume.
bool TZelExprParser::AtExprEnd() const {
  if (CurrToken_ == nullptr) return true;
  const TZelSQLToken kind = CurrentTokenType();
  return kind == zstEnd || ValidEndTokens_.Contains(kind) || (IsSubquery_ && kind == zstRParen);
}

// An empty token stream is allowed here: Root_ stays null and the result is true. A leftover field
// name, as in "a = 1 b", reports SzelInvalidToken; any other leftover reports that the expression
// ended incorrectly.
bool TZelExprParser::Execute(TZelParserOptions Options, TParserStack* Stack) {
  BeginParse(nullptr, Options, Stack);
  if (!AtExprEnd()) Root_ = ParseCondition();
  if (!HasParseError() && !AtExprEnd())
    Fail(CurrentTokenType() == zstFieldName ? SzelInvalidToken : SzelExprTerminatedIncorrectly);
  // Nodes made before the error are left in the target but not attached, so the expression's first
  // node becomes null.
  if (HasParseError()) Root_ = nullptr;
  Target_->SetAsFirstNode(Root_);
  return !HasParseError();
}

// Unlike Execute, always calls ParseCondition, so an empty stream fails in ParsePrimary rather
// than giving an empty tree.
bool TZelExprParser::ExecuteExternalExpr(TZelExpr& Target, TZelParserOptions Options,
                                         TParserStack* Stack) {
  BeginParse(&Target, Options, Stack);
  return FinishExternal(ParseCondition());
}

// Parses one value expression with no predicates, so a trailing comparison such as "a = 1" leaves
// "=" unconsumed and FinishExternal reports the expression as ended incorrectly.
bool TZelExprParser::ExecuteExternalValueExpr(TZelExpr& Target, TZelParserOptions Options,
                                              TParserStack* Stack) {
  BeginParse(&Target, Options, Stack);
  return FinishExternal(ParseValueExpr());
}

// Shared tail of the external entry points: any token left over is an error, and on error the
// target's first node is set to null rather than to a partial tree.
bool TZelExprParser::FinishExternal(TZelExprNode* Root) {
  Root_ = Root;
  if (!HasParseError() && !AtExprEnd()) Fail(SzelExprTerminatedIncorrectly);
  if (HasParseError()) Root_ = nullptr;
  Target_->SetAsFirstNode(Root_);
  return !HasParseError();
}

// With Replace, the target first tries to reassign in place when it still holds this parser's
// root, and only otherwise clears and clones. Without Replace, the source is copied and joined
// with the current root by AND or OR, the copy on the left and the old root on the right.
void TZelExprParser::CloneFromExpr(const TZelExpr& Source, bool Replace,
                                   TZelExprOperator Operator) {
  if (Replace) {
    if (Root_ != nullptr && Root_ == Target_->FirstNode() &&
        Target_->ReassignTree(Source.FirstNode()))
      return;
    Target_->Clear();
    Root_ = Target_->CloneFromTree(Source.FirstNode());
    return;
  }
  PLAT_ASSERT(Operator == zeoAND || Operator == zeoOR, "Unsupported Expr assign operator");
  TZelExprNode* copy = Target_->CloneSubTree(Source.FirstNode());
  if (Root_ == nullptr || copy == nullptr) {
    // Joining with nothing would leave an operand missing, which evaluates
    // as unknown; the one tree stands alone instead.
    Root_ = copy != nullptr ? copy : Root_;
    Target_->SetAsFirstNode(Root_);
    return;
  }
  // NewNode gets no token here, so the new node's parser token is set to zstAnd or zstOr
  // afterwards to match the operator.
  TZelExprNode* node =
      Target_->NewNode(enkLogicalOperator, Operator, plat::Unassigned(), copy, Root_, nullptr);
  // If the node cannot be made, Root_ and the target keep the previous tree, and the copied
  // subtree is not attached.
  if (node == nullptr) return;
  node->SetDataType(plat::ftBoolean);
  node->ParserToken()->SetToken(Operator == zeoAND ? zstAnd : zstOr);
  Target_->SetAsFirstNode(node);
  Root_ = node;
}

// ---------------------------------------------------------------------------
// Helpers

void TZelExprParser::Fail(const std::string& Message) {
  // Reports at the current token, which may be null once input has run out.
  Fail(CurrToken_, Message);
}

// Only the first message reaches the target: a later Fail finds ErrorMsg non-empty and leaves it,
// so the expression keeps the earliest error.
void TZelExprParser::Fail(TParserToken* Token, const std::string& Message) {
  SetError(Token, Message);
  // Once the expression holds the error it makes no more nodes.
  if (Target_ != nullptr && Target_->ErrorMsg().empty()) Target_->SetErrorMsg(ErrorMsg_);
}

// Consumes the token only on a match. After an earlier error it returns false without reporting
// again, so the first message stands.
bool TZelExprParser::Expect(TZelSQLToken Kind, const char* Message) {
  if (HasParseError()) return false;
  if (CurrToken_ == nullptr || CurrentTokenType() != Kind) {
    Fail(Message);
    return false;
  }
  NextToken();
  return true;
}

// The scope of the new node follows its operands: aggregate if either operand is one, field if
// either is a field, else const; a null operand, as in unary nodes, counts for nothing. Mixing
// field and aggregate, as in "Price > SUM(Price)", fails with SzelExprBadScope. After any error it
// returns null, so callers can chain calls and test once.
TZelExprNode* TZelExprParser::MakeNode(TZelExprNodeKind Kind, TZelExprOperator Operator,
                                       TZelExprNode* Left, TZelExprNode* Right,
                                       const TParserToken* Token, plat::TFieldType Type) {
  if (HasParseError()) return nullptr;
  TZelExprScopeKind scope = zskConst;
  const TZelExprNode* operands[] = {Left, Right};
  bool field = false;
  bool agg = false;
  for (const TZelExprNode* operand : operands) {
    if (operand == nullptr) continue;
    field = field || operand->ScopeKind() == zskField;
    agg = agg || operand->ScopeKind() == zskAgg;
  }
  if (field && agg) {
    Fail(SzelExprBadScope);
    return nullptr;
  }
  scope = agg ? zskAgg : field ? zskField : zskConst;
  TZelExprNode* node = Target_->NewNode(Kind, Operator, plat::Unassigned(), Left, Right, Token);
  if (node == nullptr) return nullptr;
  node->SetDataType(Type);
  node->SetScopeKind(scope);
  return node;
}

// For an integral target a literal is read as a double first. A fraction or a value outside int32
// keeps the double and becomes ftFloat: 2.5 stays 2.5 and 3e10 stays 3e10. A whole value such as
// 3.0 is stored as a double and then converted to the target type. Any variant or conversion
// exception turns into a type mismatch reported at Token.
void TZelExprParser::ConvertConstant(TZelExprNode* Node, plat::TFieldType Type,
                                     TParserToken* Token) {
  if (Node == nullptr || Type == plat::ftUnknown) return;
  try {
    if (ZelIsIntegralType(Type) && !Node->Data().IsNull() && !Node->Data().IsEmpty()) {
      // A number with a fraction, or one an integer cannot hold, keeps its
      // value: narrowing it would change what the comparison selects.
      const double value = Node->Data().AsFloat();
      // A NaN fails both range comparisons, so it is also kept as a float and never reaches the
      // integer conversion.
      if (!(value >= INT32_MIN && value <= INT32_MAX) || value != std::trunc(value)) {
        Node->SetData(plat::Variant(value));
        Node->SetDataType(plat::ftFloat);
        return;
      }
      Node->SetData(plat::Variant(value));
    }
    Node->SetAndConvertDataType(Type);
  } catch (const plat::EVariantError&) {
    Fail(Token, SzelExprTypeMismatch);
  } catch (const plat::EConvertError&) {
    Fail(Token, SzelExprTypeMismatch);
  }
}

// Acts only on a field compared with a literal, in either order, and brings the literal to the
// field's type so the comparison runs in the field's type. It leaves the literal alone when the
// field's type is unknown, the literal is null or empty, or the field is a blob. When the types
// then match, the literal takes the field's size as well.
void TZelExprParser::CheckDataConversions(TZelExprNode* Left, TZelExprNode* Right,
                                          TParserToken* Token) {
  if (HasParseError()) return;
  TZelExprNode* field = nullptr;
  TZelExprNode* constant = nullptr;
  if (IsField(Left) && IsConst(Right)) {
    field = Left;
    constant = Right;
  } else if (IsField(Right) && IsConst(Left)) {
    field = Right;
    constant = Left;
  }
  if (field == nullptr || field->DataType() == plat::ftUnknown) return;
  if (constant->Data().IsNull() || constant->Data().IsEmpty()) return;
  if (ZelIsBlobType(field->DataType())) return;
  ConvertConstant(constant, field->DataType(), Token);
  if (!HasParseError() && constant->DataType() == field->DataType())
    constant->SetDataSize(field->DataSize());
}

// Whichever side is a string literal facing a date, time or datetime operand is parsed into that
// temporal type and retyped, so later comparison and arithmetic see two temporal values; the order
// of the two arguments does not matter.
void TZelExprParser::ConvertTemporalOperands(TZelExprNode* X, TZelExprNode* Right) {
  if (HasParseError() || X == nullptr || Right == nullptr) return;
  TZelExprNode* text = nullptr;
  plat::TFieldType type = plat::ftUnknown;
  if (ZelIsTemporalType(X->DataType()) && ZelIsStringType(Right->DataType())) {
    text = Right;
    type = X->DataType();
  } else if (ZelIsTemporalType(Right->DataType()) && ZelIsStringType(X->DataType())) {
    text = X;
    type = Right->DataType();
  }
  // Only a literal's text is known now; a string field is compared as it is.
  if (text == nullptr || !IsConst(text) || text->Data().IsNull() || text->Data().IsEmpty()) return;
  plat::Variant value;
  TZelDataConversionValidator::ConvertStrToDateTime(text->Data().AsString(), type, value);
  text->SetData(value);
  text->SetDataType(type);
}

// A blob on the left is allowed only under LIKE, and a literal pattern is then typed as a string.
// Otherwise bytes, varbytes or blob on either side is a type mismatch. Right may be null, as when
// IN checks its operand before reading the list.
bool TZelExprParser::CheckPredicateTypes(TZelExprNode* X, TZelExprNode* Right, bool IsLike,
                                         TParserToken* Token) {
  if (HasParseError() || X == nullptr) return false;
  // Groups every type that holds raw bytes, blob types included, for the mismatch test below.
  const auto binary = [](plat::TFieldType t) {
    return t == plat::ftBytes || t == plat::ftVarBytes || ZelIsBlobType(t);
  };
  if (ZelIsBlobType(X->DataType())) {
    if (!IsLike) {
      Fail(Token, SzelExprTypeMismatch);
      return false;
    }
    if (IsConst(Right)) Right->SetDataType(plat::ftString);
    return true;
  }
  if (binary(X->DataType()) || (Right != nullptr && binary(Right->DataType()))) {
    Fail(Token, SzelExprTypeMismatch);
    return false;
  }
  return true;
}

// Sets the result type of an arithmetic node from its operand types. A parameter takes the type of
// the other side; two parameters, or any subquery, are left unchecked. For example, int + int
// gives ftFloat, date + number gives ftDateTime, date - number keeps the date's own type, date -
// date gives ftFloat, and string * number is a type mismatch.
void TZelExprParser::TypeCheckArithOp(TZelExprNode* Node, TParserToken* OperatorToken) {
  if (Node == nullptr || IgnoreTypeChecks_ || HasParseError()) return;
  TZelExprNode* l = Node->Left();
  TZelExprNode* r = Node->Right();
  if (l == nullptr || r == nullptr) return;
  if (l->Kind() == enkParam && r->Kind() == enkParam) return;
  if (l->Kind() == enkSubquery || r->Kind() == enkSubquery) return;
  if (l->Kind() == enkParam) l->SetDataType(r->DataType());
  if (r->Kind() == enkParam) r->SetDataType(l->DataType());
  const plat::TFieldType lt = l->DataType();
  const plat::TFieldType rt = r->DataType();
  const TZelExprOperator op = Node->Operator();
  plat::TFieldType result = plat::ftUnknown;
  // Every numeric pair, even two integers, types the result as ftFloat.
  if (ZelIsNumericType(lt) && ZelIsNumericType(rt)) {
    result = plat::ftFloat;
  } else if (ZelIsStringType(lt) && ZelIsStringType(rt) && op == zeoADD) {
    result = plat::ftString;
    // A negative size counts as unknown, so sizes are added only when both are known: a
    // 10-character string plus a 20-character string gives 30.
    if (l->DataSize() >= 0 && r->DataSize() >= 0) Node->SetDataSize(l->DataSize() + r->DataSize());
  } else if (op == zeoADD && ((ZelIsTemporalType(lt) && ZelIsNumericType(rt)) ||
                              (ZelIsNumericType(lt) && ZelIsTemporalType(rt)))) {
    result = plat::ftDateTime;
  } else if (op == zeoSUB && ZelIsTemporalType(lt) && ZelIsNumericType(rt)) {
    result = lt;
  } else if (op == zeoSUB && ZelIsTemporalType(lt) && ZelIsTemporalType(rt)) {
    result = plat::ftFloat;
  } else if (op == zeoSUB && ZelIsStringType(lt) && ZelIsTemporalType(rt)) {
    // A string literal minus a date is first turned into a date, so the subtraction is between two
    // temporal values and yields ftFloat.
    ConvertTemporalOperands(r, l);
    result = plat::ftFloat;
  } else if (op == zeoSUB && ZelIsTemporalType(lt) && ZelIsStringType(rt)) {
    ConvertTemporalOperands(l, r);
    result = plat::ftFloat;
  } else {
    Fail(OperatorToken, SzelExprTypeMismatch);
    return;
  }
  Node->SetDataType(result);
}

// Without a table name the table is found by the field it holds; with no table list, or no
// matching table, the type is ftUnknown.
plat::TFieldType TZelExprParser::InternalGetFieldType(const std::string& TableName,
                                                      const std::string& FieldName) const {
  if (TableList_ == nullptr || TableList_->Count() == 0) return plat::ftUnknown;
  const TTableNameItem* item = TableName.empty() ? TableList_->FindTableForField(FieldName)
                                                 : TableList_->FindTable(TableName);
  return item == nullptr ? plat::ftUnknown : item->GetFieldType(FieldName);
}

// Follows the same lookup as InternalGetFieldType but answers 0 where that one answers ftUnknown.
int32_t TZelExprParser::InternalGetFieldSize(const std::string& TableName,
                                             const std::string& FieldName) const {
  if (TableList_ == nullptr || TableList_->Count() == 0) return 0;
  const TTableNameItem* item = TableName.empty() ? TableList_->FindTableForField(FieldName)
                                                 : TableList_->FindTable(TableName);
  return item == nullptr ? 0 : item->GetFieldSize(FieldName);
}

// ---------------------------------------------------------------------------
// Conditions

TZelExprNode* TZelExprParser::ParseLogicalRun(TZelExprNode* (TZelExprParser::*Operand)(),
                                              TZelSQLToken Kind, TZelExprOperator Operator) {
  // Builds a left-leaning tree, so "a OR b OR c" becomes OR(OR(a, b), c). The operand parser is
  // passed as a member pointer, which lets one loop serve the OR level over AND terms and the AND
  // level over NOT terms.
  TZelExprNode* left = (this->*Operand)();
  THeightGuard height(Height_);
  while (!HasParseError() && CurrToken_ != nullptr && CurrentTokenType() == Kind) {
    TParserToken* token = CurrToken_;
    // The height check comes before the operator is consumed, so a tree that grows too high is
    // reported at that operator's token.
    if (!height.Step()) {
      Fail(SzelInvalidToken);
      return nullptr;
    }
    NextToken();
    TZelExprNode* right = (this->*Operand)();
    if (HasParseError()) return nullptr;
    left = MakeNode(enkLogicalOperator, Operator, left, right, token, plat::ftBoolean);
  }
  return HasParseError() ? nullptr : left;
}

// Lowest precedence level: "a AND b OR c" parses as OR(AND(a, b), c).
TZelExprNode* TZelExprParser::ParseCondition() {
  return ParseLogicalRun(&TZelExprParser::ParseAndTerm, zstOr, zeoOR);
}

TZelExprNode* TZelExprParser::ParseAndTerm() {
  return ParseLogicalRun(&TZelExprParser::ParseNotTerm, zstAnd, zeoAND);
}

// Takes at most one NOT per predicate, and ParsePrimary does not accept NOT, so "NOT NOT a" fails
// while "NOT (NOT a)" parses. The operand goes on the right with a null left.
TZelExprNode* TZelExprParser::ParseNotTerm() {
  if (CurrToken_ == nullptr || CurrentTokenType() != zstNot) return ParsePredicate();
  TParserToken* token = CurrToken_;
  NextToken();
  TZelExprNode* operand = ParsePredicate();
  if (HasParseError()) return nullptr;
  return MakeNode(enkLogicalOperator, zeoNOT, nullptr, operand, token, plat::ftBoolean);
}

// The token after the first value chooses the predicate. Any other token returns the value alone,
// so a bare value such as a boolean field serves as a condition.
TZelExprNode* TZelExprParser::ParsePredicate() {
  TZelExprNode* x = ParseValueExpr();
  if (HasParseError() || CurrToken_ == nullptr) return HasParseError() ? nullptr : x;
  switch (CurrentTokenType()) {
    case zstCompOperator:
      return ParseComparison(x);
    case zstIsNull:
    case zstIsNotNull: {
      TParserToken* token = CurrToken_;
      NextToken();
      // IS NULL and IS NOT NULL keep their operand on the left with a null right, the opposite of
      // NOT.
      return MakeNode(enkLogicalOperator, token->Token() == zstIsNull ? zeoISBLANK : zeoNOTBLANK, x,
                      nullptr, token, plat::ftBoolean);
    }
    case zstBetween:
    case zstNotBetween:
      return ParseBetween(x);
    case zstIn:
    case zstNotIn:
      return ParseIn(x);
    case zstLike:
    case zstNotLike:
      return ParseLike(x);
    default:
      return x;
  }
}

// Order matters: types are checked first, then a string literal facing a temporal operand is
// converted, and only then is the field and literal pair reconciled, so a date literal is already
// temporal when it meets a date field.
TZelExprNode* TZelExprParser::MakeComparison(TZelExprOperator Operator, TZelExprNode* Left,
                                             TZelExprNode* Right, TParserToken* Token) {
  if (!CheckPredicateTypes(Left, Right, false, Token)) return nullptr;
  ConvertTemporalOperands(Left, Right);
  CheckDataConversions(Left, Right, Token);
  return MakeNode(enkRelOperator, Operator, Left, Right, Token, plat::ftBoolean);
}

// A field on the right with a non-field on the left is swapped to the left with the operator
// mirrored, so CheckDataConversions and the evaluator see "5 < Price" as "Price > 5".
TZelExprNode* TZelExprParser::ParseComparison(TZelExprNode* X) {
  TParserToken* token = CurrToken_;
  TZelExprOperator op = ZelOperatorOfText(token->Text());
  // A run such as "=<" is no operator: the expression ends before it.
  if (!IsRelOperator(op)) return X;
  NextToken();
  // "x = NULL" is refused as a type mismatch; only IS NULL tests for null.
  if (CurrentTokenType() == zstNull) {
    Fail(SzelExprTypeMismatch);
    return nullptr;
  }
  TZelExprNode* right = ParseValueExpr();
  if (HasParseError()) return nullptr;
  if (IsField(right) && !IsField(X)) {
    std::swap(X, right);
    op = Mirror(op);
  }
  return MakeComparison(op, X, right, token);
}

// "x BETWEEN lo AND hi" becomes AND(x >= lo, x <= hi), and NOT BETWEEN becomes OR(x < lo, x > hi).
// The bounds are value expressions, not conditions, so the AND here is read as the BETWEEN
// separator rather than as a logical operator.
TZelExprNode* TZelExprParser::ParseBetween(TZelExprNode* X) {
  TParserToken* token = CurrToken_;
  const bool negated = token->Token() == zstNotBetween;
  NextToken();
  TZelExprNode* low = ParseValueExpr();
  if (HasParseError()) return nullptr;
  if (CurrentTokenType() != zstAnd || CurrToken_ == nullptr) {
    Fail(SzelBetweenPredErr);
    return nullptr;
  }
  NextToken();
  TZelExprNode* high = ParseValueExpr();
  if (HasParseError()) return nullptr;
  // Each comparison needs its own operand node; a deep copy keeps the
  // operand's arguments too. Copies of copies double with every nesting, so
  // the operand's size is bounded.
  if (SubtreeSize(X, kMaxCopiedNodes) > kMaxCopiedNodes) {
    Fail(token, SzelInvalidToken);
    return nullptr;
  }
  TZelExprNode* x2 = Target_->CloneSubTree(X);
  // The first comparison takes the original operand and the second the clone, so no node is shared
  // between the two branches.
  TZelExprNode* first = MakeComparison(negated ? zeoLT : zeoGE, X, low, token);
  TZelExprNode* second = MakeComparison(negated ? zeoGT : zeoLE, x2, high, token);
  if (HasParseError()) return nullptr;
  return MakeNode(enkLogicalOperator, negated ? zeoOR : zeoAND, first, second, token,
                  plat::ftBoolean);
}

// Builds the IN node first with the operand on the left and collects the list into its Args.
// "(SELECT ...)" gives a single subquery argument, an empty list "()" fails, and otherwise each
// element is parsed as a full condition until ")" is consumed. NOT IN shares zeoIN; only the token
// kept on the node tells the two apart.
TZelExprNode* TZelExprParser::ParseIn(TZelExprNode* X) {
  TParserToken* token = CurrToken_;
  NextToken();
  if (!Expect(zstLParen, SzelLParenMissing)) return nullptr;
  if (!CheckPredicateTypes(X, nullptr, false, token)) return nullptr;
  TZelExprNode* node = MakeNode(enkNonRelPredicate, zeoIN, X, nullptr, token, plat::ftBoolean);
  if (node == nullptr) return nullptr;
  if (CurrentTokenType() == zstSelect) {
    // The current token is zstSelect here, so ParsePrimary hands it to ParseSubquery.
    TZelExprNode* subquery = ParsePrimary();
    if (HasParseError()) return nullptr;
    node->Args().push_back(subquery);
    return Expect(zstRParen, SzelRParenMissing) ? node : nullptr;
  }
  if (CurrentTokenType() == zstRParen) {
    Fail(SzelEmptyINList);
    return nullptr;
  }
  for (;;) {
    TZelExprNode* element = ParseCondition();
    if (HasParseError()) return nullptr;
    if (!CheckPredicateTypes(X, element, false, token)) return nullptr;
    // A string literal in the list of a temporal operand is converted to that operand's type, so
    // each element compares as a date or time.
    if (ZelIsTemporalType(X->DataType())) ConvertTemporalOperands(X, element);
    if (HasParseError()) return nullptr;
    node->Args().push_back(element);
    if (CurrToken_ == nullptr || CurrentTokenType() == zstEnd) {
      Fail(SzelRParenMissing);
      return nullptr;
    }
    if (CurrentTokenType() == zstRParen) {
      NextToken();
      return node;
    }
    if (CurrentTokenType() != zstComma) {
      Fail(SzelExprNoRParenOrComma);
      return nullptr;
    }
    NextToken();
  }
}

// The pattern and the optional ESCAPE value are character expressions, that is primaries joined by
// concatenation. The operand goes on the left, the pattern on the right, and the escape in Args.
// NOT LIKE also makes zeoLIKE, and the node's token carries the negation.
TZelExprNode* TZelExprParser::ParseLike(TZelExprNode* X) {
  TParserToken* token = CurrToken_;
  NextToken();
  TZelExprNode* pattern = ParseCharValueExpr();
  if (HasParseError()) return nullptr;
  TZelExprNode* escape = nullptr;
  if (CurrentTokenType() == zstEscape && CurrToken_ != nullptr) {
    NextToken();
    escape = ParseCharValueExpr();
    if (HasParseError()) return nullptr;
  }
  if (!CheckPredicateTypes(X, pattern, true, token)) return nullptr;
  TZelExprNode* node = MakeNode(enkNonRelPredicate, zeoLIKE, X, pattern, token, plat::ftBoolean);
  // The escape belongs to the predicate: the operand may be any node, and its
  // own arguments mean something else.
  if (node != nullptr && escape != nullptr) node->Args().push_back(escape);
  return node;
}

// ---------------------------------------------------------------------------
// Value expressions

TZelExprNode* TZelExprParser::ParseArithRun(bool Additive) {
  TZelExprNode* left = Additive ? ParseTerm() : ParsePrimary();
  THeightGuard height(Height_);
  while (!HasParseError() && CurrToken_ != nullptr) {
    const TZelSQLToken kind = CurrentTokenType();
    const TZelExprOperator op = ZelOperatorOfText(CurrToken_->Text());
    // A signed number ("-1") is a number token, never an operator here.
    const bool isOperator =
        Additive ? (kind == zstAdd || kind == zstSub || kind == zstConcatenate) &&
                       (op == zeoADD || op == zeoSUB)
                 : (kind == zstMult || kind == zstDiv) && (op == zeoMUL || op == zeoDIV);
    if (!isOperator) break;
    TParserToken* token = TakeArithOperator(height);
    if (token == nullptr) return nullptr;
    TZelExprNode* right = Additive ? ParseTerm() : ParsePrimary();
    if (HasParseError()) return nullptr;
    left = MakeNode(enkArithOperator, op, left, right, token, plat::ftUnknown);
    TypeCheckArithOp(left, token);
  }
  return HasParseError() ? nullptr : left;
}

// Arithmetic needs the zpoExtSyntax option; that check comes before the height step, so a
// plain-syntax expression reports arithmetic as unsupported rather than as too high.
TParserToken* TZelExprParser::TakeArithOperator(THeightGuard& Height) {
  if (!Options_.Contains(zpoExtSyntax)) {
    Fail(SzelExprArithNotSupported);
    return nullptr;
  }
  if (!Height.Step()) {
    Fail(SzelInvalidToken);
    return nullptr;
  }
  TParserToken* token = CurrToken_;
  NextToken();
  return token;
}

TZelExprNode* TZelExprParser::ParseValueExpr() {
  return ParseArithRun(true);
}

TZelExprNode* TZelExprParser::ParseTerm() {
  return ParseArithRun(false);
}

// An optional enclosing parenthesis is handled here, so "UPPER(x)" and "UPPER x" both reach
// ParsePrimary, while "()" fails as an empty expression. Only + and || may follow, and every step
// must come out as a string, so "Name + 1" fails in TypeCheckArithOp and any non-string result
// fails below.
TZelExprNode* TZelExprParser::ParseCharValueExpr() {
  const bool opened = CurrToken_ != nullptr && CurrentTokenType() == zstLParen;
  if (opened) {
    NextToken();
    if (CurrentTokenType() == zstRParen) {
      Fail(SzelEmptyExpr);
      return nullptr;
    }
  }
  TZelExprNode* left = ParsePrimary();
  THeightGuard height(Height_);
  while (!HasParseError() && CurrToken_ != nullptr &&
         (CurrentTokenType() == zstAdd || CurrentTokenType() == zstConcatenate)) {
    TParserToken* token = TakeArithOperator(height);
    if (token == nullptr) return nullptr;
    TZelExprNode* right = ParsePrimary();
    if (HasParseError()) return nullptr;
    left = MakeNode(enkArithOperator, zeoADD, left, right, token, plat::ftUnknown);
    TypeCheckArithOp(left, token);
    if (!HasParseError() && left->DataType() != plat::ftString) {
      Fail(token, SzelCharExprInvalidExprDataType);
      return nullptr;
    }
  }
  if (HasParseError()) return nullptr;
  if (opened && !Expect(zstRParen, SzelRParenMissing)) return nullptr;
  return left;
}

// ---------------------------------------------------------------------------
// Primaries

TZelExprNode* TZelExprParser::ParsePrimary() {
  // Depth_ counts the primaries now open: parentheses, function arguments and nested operands. It
  // is limited to kMaxDepth by itself and, added to Height_, to kMaxHeight, so 150 nested
  // parentheses inside a run of 1,900 pending ORs (150 + 1,900 = 2,050) fail.
  if (HasParseError()) return nullptr;
  TDepthGuard guard(Depth_);
  if (CurrToken_ == nullptr || CurrentTokenType() == zstEnd) {
    Fail(SzelExprTerminatedIncorrectly);
    return nullptr;
  }
  if (Depth_ > kMaxDepth || Depth_ + Height_ > kMaxHeight) {
    Fail(SzelInvalidToken);
    return nullptr;
  }
  TParserToken* token = CurrToken_;
  switch (token->Token()) {
    // A parenthesis reopens a full condition, so "(a OR b) AND c" groups as written.
    case zstLParen: {
      NextToken();
      TZelExprNode* inner = ParseCondition();
      if (HasParseError()) return nullptr;
      return Expect(zstRParen, SzelRParenMissing) ? inner : nullptr;
    }
    case zstNumber:
    case zstStringLiteral:
    case zstValue: {
      // Literals are built from the token's text; a number that cannot become a float is reported
      // as an invalid token, and every other literal is typed as a string.
      TZelExprNode* node = Target_->NewNode(enkConst, zeoCONST2, plat::Variant(token->Text()),
                                            nullptr, nullptr, token);
      if (node == nullptr) return nullptr;
      node->SetScopeKind(zskConst);
      if (token->Token() == zstNumber) {
        try {
          node->SetAndConvertDataType(plat::ftFloat);
        } catch (const plat::EVariantError&) {
          Fail(SzelInvalidToken);
          return nullptr;
        }
      } else {
        node->SetAndConvertDataType(plat::ftString);
      }
      NextToken();
      return node;
    }
    case zstNull:
    case zstTrue:
    case zstFalse: {
      // NULL gets no type, and CheckDataConversions skips null literals, so it never triggers a
      // conversion error.
      const plat::Variant value =
          token->Token() == zstNull ? plat::Null() : plat::Variant(token->Token() == zstTrue);
      TZelExprNode* node = Target_->NewNode(enkConst, zeoCONST2, value, nullptr, nullptr, token);
      if (node == nullptr) return nullptr;
      node->SetScopeKind(zskConst);
      node->SetDataType(token->Token() == zstNull ? plat::ftUnknown : plat::ftBoolean);
      NextToken();
      return node;
    }
    case zstCurrentDate:
    case zstCurrentTime:
    case zstCurrentTimestamp: {
      // These nodes carry no value at parse time, only the date, time or datetime type matching
      // the token, with const scope.
      TZelExprNode* node =
          Target_->NewNode(enkFunc, zeoFUNC2, plat::Unassigned(), nullptr, nullptr, token);
      if (node == nullptr) return nullptr;
      node->SetScopeKind(zskConst);
      node->SetDataType(token->Token() == zstCurrentDate   ? plat::ftDate
                        : token->Token() == zstCurrentTime ? plat::ftTime
                                                           : plat::ftDateTime);
      NextToken();
      return node;
    }
    case zstTableName:
    case zstFieldName:
      return ParseField();
    case zstParameter:
      return ParseParameter();
    case zstAggFunc:
      return ParseAggregate();
    case zstStrFunc:
      return ParseStringFunction();
    case zstCast:
      return ParseCast();
    case zstExtract:
      return ParseExtract();
    case zstAll:
    case zstExists:
    case zstAny:
    case zstSome:
      return ParseQuantifiedSubquery();
    case zstSelect:
      return ParseSubquery(zsqUnspecified);
    case zstIdentCurrent:
      return ParseIdentCurrent();
    default:
      Fail(SzelInvalidToken);
      return nullptr;
  }
}

// Reads an optional table token then the field name. With a table list, an unqualified name is
// first checked for ambiguity, then the table is found, and a table lacking the field counts as no
// match. Unresolved names in a subquery may become outer references through the callback;
// otherwise they fail. The table token is kept in TokenArgs and a copy of the resolved table goes
// into the node's own table list.
TZelExprNode* TZelExprParser::ParseField() {
  TParserToken* tableToken = nullptr;
  if (CurrentTokenType() == zstTableName) {
    tableToken = CurrToken_;
    NextToken();
    if (CurrToken_ == nullptr || CurrentTokenType() != zstFieldName) {
      Fail(CurrToken_ == nullptr ? tableToken : CurrToken_, SzelInvalidToken);
      return nullptr;
    }
  }
  TParserToken* fieldToken = CurrToken_;
  const std::string tableName = tableToken != nullptr ? tableToken->Text() : std::string();
  const std::string fieldName = fieldToken->Text();
  NextToken();

  // With no table list nothing is resolved: the field's type stays ftUnknown, which is an error
  // only when ValidateFields_ is set.
  const bool resolving = TableList_ != nullptr && TableList_->Count() > 0;
  const TTableNameItem* item = nullptr;
  if (resolving && tableToken == nullptr) {
    if (const std::string ambiguous = TableList_->AmbiguousFieldText(fieldName);
        !ambiguous.empty()) {
      Fail(fieldToken, ambiguous);
      return nullptr;
    }
  }
  if (resolving) {
    item = tableToken != nullptr ? TableList_->FindTable(tableName)
                                 : TableList_->FindTableForField(fieldName);
    // A named table without the field is no match either.
    const TInternalFieldItem* field =
        item != nullptr ? item->TableFields()->FindField(fieldName) : nullptr;
    if (field == nullptr) item = nullptr;
    // A field that is found is checked for readability before any node exists; the check belongs
    // to the table item.
    if (field != nullptr) item->CheckFieldReadable(*field);
  }
  TZelExprNode* node = Target_->NewFieldNode(
      enkField, zeoFIELD2, plat::Variant(fieldName), nullptr, nullptr, fieldToken,
      InternalGetFieldType(tableName, fieldName), InternalGetFieldSize(tableName, fieldName));
  if (node == nullptr) return nullptr;
  if (item == nullptr) {
    node->SetDataType(plat::ftUnknown);
    node->SetDataSize(0);
  }
  node->SetScopeKind(zskField);
  if (tableToken != nullptr) node->TokenArgs().push_back(tableToken);
  if (item != nullptr) node->TableList()->Add()->Assign(item);

  if (resolving && item == nullptr) {
    if (IsSubquery_ && OnParserNotify_) {
      plat::Variant answer(tableName);
      // The owner is asked whether the name belongs to an outer query's table. The outer table is
      // then looked up in the node's own table list as the callback left it, and the node becomes
      // a zeoOUTERFIELD function node typed from that table.
      OnParserNotify_(pntFindTableRef, this, Stack_, node, answer);
      if (HasParseError()) return nullptr;
      // The outer query's tables hold the name more than once: the text
      // refuses it.
      if (plat::VarIsStr(answer) && answer.AsString() != tableName) {
        Fail(fieldToken, answer.AsString());
        return nullptr;
      }
      // Any answer that is neither a differing string nor true falls through to the not-found
      // errors below.
      if (TZelOpEvaluator::IsTrue(answer)) {
        node->SetOperator(zeoOUTERFIELD);
        node->SetKind(enkFunc);
        const TTableNameItem* outer = tableName.empty()
                                          ? node->TableList()->FindTableForField(fieldName)
                                          : node->TableList()->FindTable(tableName);
        if (outer != nullptr) {
          if (const TInternalFieldItem* field = outer->TableFields()->FindField(fieldName))
            outer->CheckFieldReadable(*field);
          node->SetDataType(outer->GetFieldType(fieldName));
          node->SetDataSize(outer->GetFieldSize(fieldName));
        }
        return node;
      }
    }
    // A qualified name reports both parts, for example "(Orders.Qty)", so the missing table or
    // field can be told apart.
    if (tableToken != nullptr)
      Fail(fieldToken,
           std::string(SzelTableOrFieldNotFound) + " (" + tableName + "." + fieldName + ")");
    else
      Fail(fieldToken, SzelFieldNotFound);
    return nullptr;
  }
  // With ValidateFields_, a field of unknown type fails; a name the dataset knows gets a message
  // saying it cannot be used in expressions rather than one saying it does not exist.
  if (ValidateFields_ && node->DataType() == plat::ftUnknown) {
    const bool inDataset =
        TableList_ != nullptr && TableList_->CheckDatasetField(fieldName) != nullptr;
    Fail(fieldToken, inDataset ? SzelFieldNotValidInExpression : SzelFieldNotFound);
    return nullptr;
  }
  return node;
}

// Needs zpoParameters. The parameter marker must be followed by a field-name token, whose text
// becomes the node's data. The type stays unset here; TypeCheckArithOp later copies the other
// operand's type when the parameter sits in arithmetic.
TZelExprNode* TZelExprParser::ParseParameter() {
  if (!Options_.Contains(zpoParameters)) {
    Fail(SzelParamsNotSupported);
    return nullptr;
  }
  NextToken();
  if (CurrToken_ == nullptr || CurrentTokenType() != zstFieldName) {
    Fail(SzelParamNotFound);
    return nullptr;
  }
  TParserToken* name = CurrToken_;
  TZelExprNode* node =
      Target_->NewNode(enkParam, zeoPARAMETER, plat::Variant(name->Text()), nullptr, nullptr, name);
  if (node == nullptr) return nullptr;
  node->SetScopeKind(zskConst);
  NextToken();
  return node;
}

// Needs extended syntax. Accepts an optional parenthesis, DISTINCT or ALL, and either "*" or a
// value expression. "COUNT(*)" gets no argument and an integer type, while other aggregates take
// their argument's type and size. The node's data holds the DISTINCT flag, and its aggregate scope
// makes MakeNode refuse a mix such as "SUM(Price) > Price".
TZelExprNode* TZelExprParser::ParseAggregate() {
  if (!Options_.Contains(zpoExtSyntax)) {
    Fail(SzelInvalidToken);
    return nullptr;
  }
  TParserToken* token = CurrToken_;
  NextToken();
  const bool opened = CurrentTokenType() == zstLParen && CurrToken_ != nullptr;
  if (opened) {
    NextToken();
    if (CurrentTokenType() == zstRParen) {
      Fail(SzelEmptyExpr);
      return nullptr;
    }
  }
  bool distinct = false;
  // Both the token kind and the symbol text are tested, so DISTINCT and ALL are recognised whether
  // or not the tokenizer classed them as keywords.
  if (CurrentTokenType() == zstDistinct || TokenSymbolIs("DISTINCT")) {
    distinct = true;
    NextToken();
  } else if (CurrentTokenType() == zstAll || TokenSymbolIs("ALL")) {
    NextToken();
  }
  TZelExprNode* argument = nullptr;
  std::string argumentText;
  if (CurrToken_ != nullptr && CurrentTokenType() == zstMult) {
    NextToken();
  } else {
    // Gives the offset in ParsedText_ where the current token's raw text starts, so the text
    // between two calls is the raw source of the argument: in "SUM( Price * Qty )" it yields
    // "Price * Qty" after trimming.
    const auto rawAt = [this] {
      return ParsedText_.size() - (CurrToken_ != nullptr ? CurrToken_->RawTokenText().size() : 0);
    };
    const std::size_t start = rawAt();
    argument = ParseValueExpr();
    if (HasParseError()) return nullptr;
    const std::size_t end = rawAt();
    if (end > start) argumentText = plat::Trim(ParsedText_.substr(start, end - start));
  }
  if (opened && !Expect(zstRParen, SzelRParenMissing)) return nullptr;
  TZelExprNode* node =
      Target_->NewNode(enkFunc, zeoFUNC2, plat::Variant(distinct), nullptr, nullptr, token);
  if (node == nullptr) return nullptr;
  node->SetScopeKind(zskAgg);
  if (argument != nullptr) {
    node->SetDataType(argument->DataType());
    node->SetDataSize(argument->DataSize());
    node->Args().push_back(argument);
  } else {
    node->SetDataType(plat::ftInteger);
  }
  // The argument text is kept on the node's token only when zpoExtractAggFuncExprText is set.
  if (Options_.Contains(zpoExtractAggFuncExprText))
    node->ParserToken()->SetRawTokenText(argumentText);
  return node;
}

// The function is told apart by the token's custom ordinal. SUBSTRING takes "(s FROM a FOR n)" or
// "(s, a, n)", with s on the left, the start on the right and the length in Args. UPPER and LOWER
// put their operand on the right. TRIM accepts LEADING, TRAILING or BOTH and "c FROM s" or plain
// "s", with s on the left and c on the right.
TZelExprNode* TZelExprParser::ParseStringFunction() {
  if (!Options_.Contains(zpoExtSyntax)) {
    Fail(SzelInvalidToken);
    return nullptr;
  }
  TParserToken* token = CurrToken_;
  const int32_t kind = token->CustomOrdinal();
  NextToken();
  TZelExprNode* left = nullptr;
  TZelExprNode* right = nullptr;
  TZelExprNode* length = nullptr;
  int32_t trimKind = zsfTrimBoth;
  switch (kind) {
    case zsfSubstring:
      if (!Expect(zstLParen, SzelLParenMissing)) return nullptr;
      left = ParseCharValueExpr();
      if (HasParseError()) return nullptr;
      if (CurrToken_ == nullptr ||
          (CurrentTokenType() != zstFrom && CurrentTokenType() != zstComma)) {
        Fail(SzelSUBSTRINGInvalid);
        return nullptr;
      }
      NextToken();
      right = ParseValueExpr();
      if (HasParseError()) return nullptr;
      if (CurrToken_ != nullptr &&
          (CurrentTokenType() == zstFor || CurrentTokenType() == zstComma)) {
        NextToken();
        length = ParseValueExpr();
        if (HasParseError()) return nullptr;
      }
      if (!Expect(zstRParen, SzelRParenMissing)) return nullptr;
      break;
    case zsfUpper:
    case zsfLower:
      // No parenthesis is expected here: ParseCharValueExpr consumes an optional one itself.
      right = ParseCharValueExpr();
      if (HasParseError()) return nullptr;
      // UPPER marks its operand for case-insensitive matching; LOWER does not.
      if (kind == zsfUpper) right->SetCaseInsensitiveMatch(true);
      break;
    case zsfTrim:
    case zsfTrimLeading:
    case zsfTrimTrailing:
    case zsfTrimBoth: {
      if (!Expect(zstLParen, SzelLParenMissing)) return nullptr;
      if (TokenSymbolIs("LEADING")) {
        trimKind = zsfTrimLeading;
        NextToken();
      } else if (TokenSymbolIs("TRAILING")) {
        trimKind = zsfTrimTrailing;
        NextToken();
      } else if (TokenSymbolIs("BOTH")) {
        NextToken();
      }
      TZelExprNode* first = ParseCharValueExpr();
      if (HasParseError()) return nullptr;
      if (CurrToken_ != nullptr && CurrentTokenType() == zstFrom) {
        NextToken();
        right = first;
        left = ParseCharValueExpr();
        if (HasParseError()) return nullptr;
      } else {
        left = first;
      }
      if (!Expect(zstRParen, SzelRParenMissing)) return nullptr;
      break;
    }
    default:
      Fail(token, SzelInvalidToken);
      return nullptr;
  }
  TZelExprNode* node = MakeNode(enkFunc, zeoFUNC2, left, right, token, plat::ftString);
  if (node == nullptr) return nullptr;
  node->SetData(plat::Variant(token->Text()));
  // For the TRIM cases the ordinal is overwritten with trimKind, so a TRIM without LEADING or
  // TRAILING is recorded as zsfTrimBoth.
  if (kind >= zsfTrim) node->ParserToken()->SetCustomOrdinal(trimKind);
  if (length != nullptr) node->Args().push_back(length);
  const TZelExprNode* first = left != nullptr ? left : right;
  // When the node has no size of its own, it takes the size of the string operand, the left one
  // when present.
  if (node->DataSize() < 0 && first != nullptr) node->SetDataSize(first->DataSize());
  return node;
}

// The parenthesis is optional and AS is required. The target type is read by a TZelDataTypeParser
// working on this parser's token stream, with AutoInc refused. The conversion must be valid for
// the operand's type, and the node keeps the operand on the right, "CAST" as data and the size
// from the type parser.
TZelExprNode* TZelExprParser::ParseCast() {
  TParserToken* token = CurrToken_;
  NextToken();
  const bool opened = CurrToken_ != nullptr && CurrentTokenType() == zstLParen;
  if (opened) NextToken();
  TZelExprNode* operand = ParseValueExpr();
  if (HasParseError()) return nullptr;
  if (CurrToken_ == nullptr || CurrentTokenType() != zstAS) {
    Fail(SzelMissingASOperatorInCASTExpr);
    return nullptr;
  }
  NextToken();
  TZelDataTypeParser typeParser;
  typeParser.SetInvalidDataTypes({zstAutoInc});
  typeParser.ParseDataType(*this);
  if (HasParseError()) {
    // The type parser records its error without going through Fail, so the message is copied to
    // the target here.
    if (Target_->ErrorMsg().empty()) Target_->SetErrorMsg(ErrorMsg_);
    return nullptr;
  }
  if (!TZelDataConversionValidator::CheckDataConversionValid(operand->DataType(),
                                                             typeParser.DataType())) {
    Fail(token, std::string(SzelTypeConversionErr) + " " + TypeName(operand->DataType()) + " to " +
                    TypeName(typeParser.DataType()));
    return nullptr;
  }
  TZelExprNode* node = MakeNode(enkFunc, zeoFUNC2, nullptr, operand, token, typeParser.DataType());
  if (node == nullptr) return nullptr;
  node->SetData(plat::Variant("CAST"));
  node->SetDataSize(typeParser.FieldSize());
  if (opened && !Expect(zstRParen, SzelRParenMissing)) return nullptr;
  return node;
}

// The part must be a token in the range zstYear to zstSecond, and FROM is required. With
// ValidateFields_, parts from zstHour on need a time or datetime source and earlier parts any
// temporal source. SECOND is typed as a float and every other part as an integer; the part is kept
// in the token's custom ordinal.
TZelExprNode* TZelExprParser::ParseExtract() {
  TParserToken* token = CurrToken_;
  NextToken();
  const bool opened = CurrToken_ != nullptr && CurrentTokenType() == zstLParen;
  if (opened) NextToken();
  const TZelSQLToken part = CurrentTokenType();
  if (CurrToken_ == nullptr || part < zstYear || part > zstSecond) {
    Fail(SzelInvalidFieldinEXTRACTExpr);
    return nullptr;
  }
  NextToken();
  if (CurrToken_ == nullptr || CurrentTokenType() != zstFrom) {
    Fail(SzelMissingFROMinEXTRACTExpr);
    return nullptr;
  }
  NextToken();
  TZelExprNode* source = ParseValueExpr();
  if (HasParseError()) return nullptr;
  if (ValidateFields_) {
    const plat::TFieldType type = source->DataType();
    const bool ok = part >= zstHour ? type == plat::ftTime || type == plat::ftDateTime
                                    : ZelIsTemporalType(type);
    if (!ok) {
      Fail(SzelInvalidValeExprInEXTRACTExpr);
      return nullptr;
    }
  }
  TZelExprNode* node = MakeNode(enkFunc, zeoFUNC2, nullptr, source, token,
                                part == zstSecond ? plat::ftFloat : plat::ftInteger);
  if (node == nullptr) return nullptr;
  node->SetData(plat::Variant("EXTRACT"));
  node->ParserToken()->SetCustomOrdinal(part);
  if (opened && !Expect(zstRParen, SzelRParenMissing)) return nullptr;
  return node;
}

// ALL, ANY, SOME and EXISTS must be followed by "(SELECT". ANY and SOME map to the same subquery
// type, and the closing parenthesis is consumed here once ParseSubquery returns.
TZelExprNode* TZelExprParser::ParseQuantifiedSubquery() {
  if (!Options_.Contains(zpoSubqueries)) {
    Fail(SzelExprSubqueriesNotSupported);
    return nullptr;
  }
  const TZelSQLToken kind = CurrentTokenType();
  NextToken();
  if (!Expect(zstLParen, SzelLParenMissing)) return nullptr;
  if (CurrToken_ == nullptr || CurrentTokenType() != zstSelect) {
    Fail(SzelSelectTokenMissing);
    return nullptr;
  }
  TZelExprNode* node = ParseSubquery(kind == zstExists ? zsqExists
                                     : kind == zstAll  ? zsqAll
                                                       : zsqAnyOrSome);
  if (HasParseError()) return nullptr;
  return Expect(zstRParen, SzelRParenMissing) ? node : nullptr;
}

// Needs both zpoSubqueries and a notify handler, because the pntSubquery callback does the
// subquery's work; this method itself advances no token. The subquery type is stored in the SELECT
// token's custom ordinal, and only EXISTS gets a type here, boolean.
TZelExprNode* TZelExprParser::ParseSubquery(TZelSubqueryType Type) {
  if (!Options_.Contains(zpoSubqueries) || !OnParserNotify_) {
    Fail(SzelExprSubqueriesNotSupported);
    return nullptr;
  }
  CurrToken_->SetCustomOrdinal(Type);
  TZelExprNode* node =
      Target_->NewNode(enkSubquery, zeoSUBQUERY, plat::Unassigned(), nullptr, nullptr, CurrToken_);
  if (node == nullptr) return nullptr;
  // A subquery is evaluated as a whole, so it mixes with fields and
  // aggregates alike.
  node->SetScopeKind(zskConst);
  if (Type == zsqExists) node->SetDataType(plat::ftBoolean);
  plat::Variant value;
  OnParserNotify_(pntSubquery, this, Stack_, node, value);
  if (HasParseError()) {
    if (Target_->ErrorMsg().empty()) Target_->SetErrorMsg(ErrorMsg_);
    return nullptr;
  }
  return node;
}

// Accepts exactly one token between the parentheses, whatever its kind, as the name held in the
// node's data. The node has const scope and an integer type.
TZelExprNode* TZelExprParser::ParseIdentCurrent() {
  TParserToken* token = CurrToken_;
  NextToken();
  if (!Expect(zstLParen, SzelLParenMissing)) return nullptr;
  if (CurrToken_ == nullptr || CurrentTokenType() == zstEnd || CurrentTokenType() == zstRParen) {
    Fail(SzelInvalidToken);
    return nullptr;
  }
  const std::string name = CurrToken_->Text();
  NextToken();
  if (!Expect(zstRParen, SzelRParenMissing)) return nullptr;
  TZelExprNode* node =
      Target_->NewNode(enkFunc, zeoFUNC2, plat::Variant(name), nullptr, nullptr, token);
  if (node == nullptr) return nullptr;
  node->SetScopeKind(zskConst);
  node->SetDataType(plat::ftInteger);
  return node;
}

}  // namespace zel
