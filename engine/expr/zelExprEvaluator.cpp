/*
 * Evaluates parsed expression trees against the current row of a data provider, either as a
 * condition or as a value. Prepare mirrors the tree into owned evaluator nodes bound to provider
 * fields, SettleConstants then records per-node shortcuts (whole-number field comparisons, LIKE
 * patterns), and Evaluate or EvaluateValueExpr run once per row after the provider is positioned.
 * Several paths avoid Variants: a flattened postfix program for numeric arithmetic, integer field
 * tests, in-place LIKE matching and kept subquery value sets, each handing back to the general
 * Variant walk when its conditions do not hold. TZelStatementMoment fixes one clock reading per
 * statement per thread, and TExprResultListGenerator drives the evaluator over candidate lists or
 * a full scan.
 */
#include "engine/expr/zelExprEvaluator.h"

#include <cmath>
#include <string_view>

#include "engine/expr/zelBaseParserOps.h"
#include "engine/expr/zelExprParser.h"
#include "engine/expr/zelParserUtils.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelCommonText.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

bool IsUnknownOrNull(const plat::Variant& Value) {
  return Value.IsEmpty() || Value.IsNull();
}

// NOT with three-valued logic: an unknown or Null operand gives Unassigned, True gives False and
// False gives True.
plat::Variant Negate(const plat::Variant& Value) {
  plat::Variant result;
  TZelOpEvaluator::EvaluateLogicalExprAsVar(zeoNOT, Value, plat::Variant(), result);
  return result;
}

// The operators TZelNumber arithmetic computes.
bool IsNumberOperator(TZelExprOperator Operator) {
  return Operator == zeoADD || Operator == zeoSUB || Operator == zeoMINUS || Operator == zeoMUL ||
         Operator == zeoDIV;
}

// The fields a provider reads with GetFieldInteger.
bool IsWholeNumberField(plat::TFieldType Type) {
  // ftLargeint is not among them, so a 64-bit field goes through GetDataAsVariant and Assign
  // instead.
  return Type == plat::ftSmallint || Type == plat::ftWord || Type == plat::ftInteger ||
         Type == plat::ftAutoInc;
}

bool IsOperatorNode(const TZelExprNode* Node) {
  // Both children are required, so a one-child NOT node is printed as its token alone.
  return Node != nullptr && Node->Left() != nullptr && Node->Right() != nullptr &&
         (Node->Kind() == enkArithOperator || Node->Kind() == enkRelOperator ||
          Node->Kind() == enkLogicalOperator);
}

// The expression as text, for error messages: operands of an operator that
// are operators themselves stand in parentheses.
std::string NodeText(const TZelExprNode* Node, int32_t Depth = 0) {
  if (Node == nullptr) return std::string();
  // Trees deeper than 32 levels print "..." there, bounding both recursion and message length.
  if (Depth > 32) return "...";
  const std::string token = plat::Trim(Node->ParserToken()->RawTokenText());
  // Operator children get parentheses so the grouping survives: a node for (a + b) * c prints as
  // "(a + b) * c".
  const auto operand = [Depth](const TZelExprNode* child) {
    const std::string text = NodeText(child, Depth + 1);
    return IsOperatorNode(child) ? "(" + text + ")" : text;
  };
  if (IsOperatorNode(Node))
    return operand(Node->Left()) + " " + token + " " + operand(Node->Right());
  // A function with children prints as its token with the left and right texts inside parentheses,
  // joined by ", " when both are present.
  if (Node->Kind() == enkFunc && (Node->Left() != nullptr || Node->Right() != nullptr)) {
    std::string inner = NodeText(Node->Left(), Depth + 1);
    if (Node->Right() != nullptr)
      inner += (inner.empty() ? "" : ", ") + NodeText(Node->Right(), Depth + 1);
    return token + "(" + inner + ")";
  }
  return token;
}

// Byte length of the UTF-8 character at Pos; a byte that starts no valid
// sequence counts as one character.
std::size_t CharLength(std::string_view Text, std::size_t Pos) {
  const auto lead = static_cast<unsigned char>(Text[Pos]);
  // UTF-8 lead bytes: 0xxxxxxx starts one byte, 110xxxxx two, 1110xxxx three, 11110xxx four; a
  // continuation byte or any other lead counts as one.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
  // A sequence cut off by the end of the text counts as one byte.
  if (Pos + length > Text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(Text[Pos + i]) & 0xC0) != 0x80) return 1;
  return length;
}

// LIKE with an escape character: the character after the escape stands for
// itself. The pattern is cut into items and matched by a dynamic programme
// over (item, character), so the time stays bounded by their product.
bool MatchWithEscape(std::string_view Value, std::string_view Pattern, std::string_view Escape) {
  enum Kind { Literal, One, Run };
  struct Item {
    Kind kind;
    std::string_view text;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < Pattern.size();) {
    std::size_t length = CharLength(Pattern, i);
    std::string_view c = Pattern.substr(i, length);
    // An escape at the very end has nothing to escape and is kept as a literal.
    if (c == Escape && i + length < Pattern.size()) {
      i += length;
      length = CharLength(Pattern, i);
      // The escaped character becomes a literal even if it is %, _ or the escape itself.
      items.push_back({Literal, Pattern.substr(i, length)});
    } else if (c == "%") {
      items.push_back({Run, c});
    } else if (c == "_") {
      items.push_back({One, c});
    } else {
      // Items hold views into Pattern, which must outlive the matching.
      items.push_back({Literal, c});
    }
    i += length;
  }
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < Value.size();) {
    const std::size_t length = CharLength(Value, i);
    chars.push_back(Value.substr(i, length));
    i += length;
  }
  // matched[j]: the items so far match the first j characters.
  std::vector<char> matched(chars.size() + 1, 0), next(chars.size() + 1, 0);
  // Before any item, only the empty prefix is matched.
  matched[0] = 1;
  for (const Item& item : items) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= chars.size(); ++j) {
      if (item.kind == Run) {
        // A run matches either nothing (matched[j]) or one more character after an already
        // matching shorter prefix (next[j - 1]).
        next[j] = matched[j] || (j > 0 && next[j - 1]);
      } else if (j > 0 && matched[j - 1]) {
        // One takes any single character; a literal takes only an identical one, compared byte for
        // byte.
        next[j] = item.kind == One || chars[j - 1] == item.text;
      }
    }
    matched.swap(next);
  }
  // "a%c" against "abc": after a only j = 1 holds, after % j = 1 to 3, after c j = 3, so it
  // matches; the work is items times characters.
  return matched[chars.size()] != 0;
}

// Value's text: a text value in place, anything else converted into Store.
std::string_view TextOf(const plat::Variant& Value, std::string& Store) {
  // A text value is returned as a view into Value itself and anything else as a view into Store,
  // so both must outlive the result.
  if (const std::string* text = Value.StringRef()) return *text;
  Store = Value.AsString();
  return Store;
}

// The first Size bytes of Text, never ending inside a character.
std::string CutAtCharacter(const std::string& Text, int32_t Size) {
  // A negative Size, or one at least the text's length, returns the text whole.
  if (Size < 0 || static_cast<std::size_t>(Size) >= Text.size()) return Text;
  std::size_t end = 0;
  while (end < Text.size()) {
    const std::size_t length = CharLength(Text, end);
    // "aé" is three bytes, as é takes two; a Size of 2 would split é, so only "a" is kept.
    if (end + length > static_cast<std::size_t>(Size)) break;
    end += length;
  }
  return Text.substr(0, end);
}

// A whole number for a position or a length, clamped so that the byte
// arithmetic cannot overflow.
int64_t ClampedInteger(const plat::Variant& Value) {
  // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN gives 0.
  const double d = std::trunc(Value.AsFloat());
  if (std::isnan(d)) return 0;
  // Values beyond plus or minus 10^15 are clamped, leaving room for the start-plus-count sum in
  // SUBSTRING.
  if (d > 1e15) return static_cast<int64_t>(1e15);
  if (d < -1e15) return static_cast<int64_t>(-1e15);
  return static_cast<int64_t>(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// LIKE patterns

void TZelLikePattern::Assign(std::string_view Pattern, std::string_view Escape, bool Fold) {
  // An unchanged pattern, escape and fold setting keeps the compiled form, so assigning the same
  // pattern on every row costs only these comparisons.
  if (Assigned_ && Fold == Fold_ && Pattern == Source_ && Escape == Escape_) return;
  Assigned_ = false;
  Source_ = Pattern;
  Escape_ = Escape;
  Fold_ = Fold;
  // With Fold the pattern is upper-cased here; the caller must upper-case the value the same way.
  Pattern_ = Fold ? plat::AnsiUpperCase(Pattern) : std::string(Pattern);
  // Runs_ begins with one empty run: the part before the first %.
  Runs_.assign(1, std::string());
  ByRuns_ = true;
  // The characters as the character-by-character matchers cut them: without
  // an escape strictly (a malformed sequence is one byte per character),
  // with one as MatchWithEscape does.
  const std::string_view pattern = Pattern_;
  // The pattern is cut as the matcher that will run would cut it, so the byte checks below agree
  // with that matcher.
  const auto charLength = [this, pattern](std::size_t Pos) -> std::size_t {
    return Escape_.empty() ? plat::DecodeUtf8At(pattern, Pos).Length : CharLength(pattern, Pos);
  };
  for (std::size_t i = 0; i < pattern.size() && ByRuns_;) {
    std::size_t length = charLength(i);
    std::string_view c = pattern.substr(i, length);
    bool literal = true;
    if (!Escape_.empty() && c == Escape_ && i + length < pattern.size()) {
      i += length;
      length = charLength(i);
      c = pattern.substr(i, length);
    } else if (c == "%") {
      // Consecutive % add no empty runs, except that a leading % always opens a second run: "%a"
      // gives ["", "a"], "a%%b" gives ["a", "b"].
      if (!Runs_.back().empty() || Runs_.size() == 1) Runs_.emplace_back();
      literal = false;
    } else if (c == "_") {
      // _ needs a per-character count, which runs cannot express, so the character matchers take
      // over.
      ByRuns_ = false;
    }
    // A byte that starts no character of its own could be found inside one.
    if (literal && length == 1 && static_cast<unsigned char>(c[0]) >= 0x80) ByRuns_ = false;
    if (literal) Runs_.back() += c;
    i += length;
  }
  if (!ByRuns_) Runs_.clear();
  Assigned_ = true;
}

bool TZelLikePattern::Matches(std::string_view Value) const {
  // Without an escape the shared patterned matcher is used; with one, MatchWithEscape.
  if (!ByRuns_)
    return Escape_.empty() ? MatchPatternedStrings(Value, Pattern_)
                           : MatchWithEscape(Value, Pattern_, Escape_);
  // No % at all means equality: "abc" matches only "abc".
  if (Runs_.size() == 1) return Value == Runs_.front();
  // The first run starts the value and the last one ends it (either may be
  // empty); those between are found leftmost, in order, in what lies between.
  const std::string_view first = Runs_.front();
  const std::string_view last = Runs_.back();
  // For "a%b%c", "abxc" passes (starts with a, ends with c, b found at 1), and "ac" fails as b is
  // not in "a".
  if (Value.size() < first.size() + last.size() || !Value.starts_with(first) ||
      !Value.ends_with(last))
    return false;
  // Searching only before the suffix keeps an inner run from using bytes the last run needs;
  // taking each run leftmost leaves the most room for the next.
  const std::string_view middle = Value.substr(0, Value.size() - last.size());
  std::size_t from = first.size();
  for (std::size_t i = 1; i + 1 < Runs_.size(); ++i) {
    const std::size_t at = middle.find(Runs_[i], from);
    if (at == std::string_view::npos) return false;
    from = at + Runs_[i].size();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Providers

int32_t TZelDataProviderBaseDBInterface::GetCurrentGeneratorValue(const std::string& Name) {
  // The base class knows no generators: every name is reported with ZelErrInvalidGeneratorName.
  ZelDatabaseError(ZelErrInvalidGeneratorName, "TZelDataProviderBaseDBInterface", Name, this);
}

TZelExprDataProvider::TZelExprDataProvider(TZelDataProviderBaseDBInterface* DBInterface)
    : ProviderFields_(std::make_unique<TInternalFields>()), DBInterface_(DBInterface) {}

TZelExprDataProvider::~TZelExprDataProvider() = default;

plat::Variant TZelExprDataProvider::GetDataAsVariant(int32_t FieldNo) {
  (void)FieldNo;
  // The base provider reads no fields: every value is Unassigned.
  return plat::Variant();
}

bool TZelExprDataProvider::IsFieldNull(int32_t FieldNo) {
  // Derived from GetDataAsVariant, so a provider that overrides only that gets a consistent
  // answer.
  return GetDataAsVariant(FieldNo).IsNull();
}

// false means the text is not available in place; SettledLikeMatch and EvaluateLike then read the
// value as a Variant.
bool TZelExprDataProvider::GetFieldText(int32_t FieldNo, std::string_view& Text, bool& IsNull) {
  (void)FieldNo;
  (void)Text;
  (void)IsNull;
  return false;
}

// false sends FieldNumber, RunIntegerTest and ListedIntegerIn to their Variant paths.
bool TZelExprDataProvider::GetFieldInteger(int32_t FieldNo, int64_t& Value, bool& IsNull) {
  (void)FieldNo;
  (void)Value;
  (void)IsNull;
  return false;
}

void TZelExprDataProvider::GetDefaultRecordList(TCompoundList& List) {
  (void)List;
}

bool TZelExprDataProvider::MoveToRecord(void* RecAddr) {
  (void)RecAddr;
  // false tells CreateResultList that the row cannot be read, so it is left out.
  return false;
}

bool TZelExprDataProvider::ScanRecords(const std::function<void(void* RecAddr)>& Visit) {
  (void)Visit;
  // ScanResultList passes this false on without any row being visited.
  return false;
}

TInternalFieldItem* TZelExprDataProvider::FindField(const TParserToken* Token,
                                                    const std::string& Name) {
  (void)Token;
  TInternalFields* fields = GetProviderFields();
  // The token is ignored here; fields are found by name alone.
  return fields == nullptr ? nullptr : fields->FindField(Name);
}

TZelExprDataProvider* TZelExprDataProvider::FindProvider(const std::string& Name) {
  (void)Name;
  // Any table qualifier resolves to this same provider.
  return this;
}

bool TZelExprDataProvider::PassFilterEvent(void* RecAddr) {
  (void)RecAddr;
  return false;
}

// ---------------------------------------------------------------------------
// Building the tree

TExprEvaluator::~TExprEvaluator() {
  Clear();
}

void TExprEvaluator::Clear() {
  // Owned_ owns the nodes that Root_ and the Nodes_ list point into, and LastKept_ points into
  // SubqueryValues_, so all are reset together.
  Root_ = nullptr;
  Nodes_ = nullptr;
  Owned_.clear();
  NumberSteps_.clear();
  SubqueryValues_.clear();
  LastKept_ = nullptr;
}

namespace {

// The clock is read at the first need in a statement, not for every
// statement: most never ask for it, and the reading costs.
thread_local bool MomentRunning = false;
// MomentTaken stays false until the first Running() call in a statement.
thread_local bool MomentTaken = false;
thread_local plat::TDateTime RunningMomentValue = 0;

}  // namespace

TZelStatementMoment::TZelStatementMoment() : Outermost_(!MomentRunning) {
  // A nested moment on the same thread shares the outer one's reading and changes nothing.
  if (!Outermost_) return;
  MomentRunning = true;
  MomentTaken = false;
}

TZelStatementMoment::~TZelStatementMoment() {
  // Only the outermost moment ends the statement; nested ones leave the flag set.
  if (Outermost_) MomentRunning = false;
}

const plat::TDateTime* TZelStatementMoment::Running() {
  if (!MomentRunning) return nullptr;
  // The clock is read once per statement: two CURRENT_TIMESTAMP calls in one statement give equal
  // values.
  if (!MomentTaken) {
    RunningMomentValue = plat::Now();
    MomentTaken = true;
  }
  return &RunningMomentValue;
}

plat::TDateTime ZelCurrentMoment() {
  const plat::TDateTime* running = TZelStatementMoment::Running();
  // Outside a statement every call reads the clock anew.
  return running != nullptr ? *running : plat::Now();
}

plat::Variant ZelCurrentMomentValue(int32_t Token, plat::TDateTime Moment) {
  // floor keeps whole days, the date part of a TDateTime.
  const double day = std::floor(Moment);
  switch (Token) {
    case zstCurrentDate:
      return plat::VarFromDateTime(day);
    case zstCurrentTime: {
      // As the clock gives a time of day (and a TIME field keeps it): whole
      // milliseconds.
      uint16_t hour = 0, min = 0, sec = 0, msec = 0;
      // Re-encoding the decoded parts drops the date and anything finer than a millisecond.
      plat::DecodeTime(Moment, hour, min, sec, msec);
      return plat::VarFromDateTime(plat::EncodeTime(hour, min, sec, msec));
    }
    case zstCurrentTimestamp:
      return plat::VarFromDateTime(Moment);
    default:
      return plat::Variant();
  }
}

void TExprEvaluator::Prepare(TZelExprDataProvider* Provider, TZelExprNode* Root) {
  Clear();
  // Kept for date and time functions evaluated when no statement moment is running.
  PreparedMoment_ = ZelCurrentMoment();
  DataProvider_ = Provider;
  // A compare already set is kept; otherwise the provider's is taken.
  if (!DBStringCompare_ && Provider != nullptr) DBStringCompare_ = Provider->DBStringCompare();
  Root_ = BuildNode(Root);
  // A computed column such as (a + b) / 2.0 is worked out at every row:
  // its steps are laid out once here.
  if (Root_ != nullptr && Root_->NumericArith()) {
    // Steps come in postfix order, and the stack gets one place per step, never fewer than the
    // deepest it can grow.
    FlattenNumbers(Root_);
    NumberStack_.assign(NumberSteps_.size(), TZelNumber());
  }
}

TExprEvaluatorNode* TExprEvaluator::BuildNode(TZelExprNode* Node) {
  if (Node == nullptr) return nullptr;
  // Owned_ owns every node; Nodes_ chains them newest first so SettleConstants can visit each one.
  Owned_.push_back(std::make_unique<TExprEvaluatorNode>());
  TExprEvaluatorNode* node = Owned_.back().get();
  node->SetNext(Nodes_);
  Nodes_ = node;
  node->SetExprNode(Node);
  node->SetDataProvider(DataProvider_);
  if (Node->Kind() == enkField) {
    const std::string name = Node->Data().AsString();
    TZelExprDataProvider* provider = DataProvider_;
    PLAT_ASSERT(provider != nullptr, "The Evaluator node data provider could not be found: ");
    // A qualified field such as t.a picks its provider by the table name in TokenArgs()[0].
    if (!Node->TokenArgs().empty() && Node->TokenArgs()[0] != nullptr) {
      const std::string table = Node->TokenArgs()[0]->Text();
      provider = provider->FindProvider(table);
      PLAT_ASSERT(provider != nullptr,
                  ("The Evaluator node data provider could not be found: " + table).c_str());
    }
    node->SetDataProvider(provider);
    node->SetFieldRef(provider->FindField(Node->ParserToken(), name));
    PLAT_ASSERT(node->FieldRef() != nullptr, "Field not found in TExprEvaluator");
  }
  // Children are built before the flag below is set, so the flag is decided bottom-up.
  for (TZelExprNode* arg : Node->Args()) node->Args().push_back(BuildNode(arg));
  node->SetLeft(BuildNode(Node->Left()));
  node->SetRight(BuildNode(Node->Right()));
  // Set only when Variant arithmetic is off and both operands are numeric: for a + b with a an
  // Integer field and b a Double constant it is true, with a text field false.
  node->SetNumericArith(!VariantArithmetic_ && Node->Kind() == enkArithOperator &&
                        IsNumberOperator(Node->Operator()) && IsNumericOperand(node->Left()) &&
                        IsNumericOperand(node->Right()));
  return node;
}

bool TExprEvaluator::IsNumericOperand(const TExprEvaluatorNode* Node) {
  if (Node == nullptr) return false;
  const TZelExprNode* expr = Node->ExprNode();
  switch (expr->Kind()) {
    case enkParam:
      // A parameter counts as numeric now; its actual value is checked on each run, where a
      // non-number sends evaluation back to Variants.
      return true;
    case enkConst:
      // A constant qualifies if Assign accepts its type: Empty, Null, Smallint, Integer, Int64 or
      // Double.
      return TZelNumber().Assign(expr->Data());
    case enkField:
      return IsWholeNumberField(Node->FieldRef()->DataType()) ||
             Node->FieldRef()->DataType() == plat::ftFloat;
    case enkArithOperator:
      // A nested operator qualifies only if it was itself marked, so one text leaf disqualifies
      // every operator above it.
      return Node->NumericArith();
    default:
      return false;
  }
}

bool TExprEvaluator::Evaluate() {
  // A whole-number field compared with a whole number, the condition of
  // many a scan, is decided without a Variant.
  bool outcome = false;
  // Only a root comparison is tried this way; one the test does not cover falls back to the
  // general path.
  if (Root_ != nullptr && Root_->ExprNode()->Kind() == enkRelOperator &&
      IntegerFieldRelop(Root_, outcome))
    return outcome;
  return EvaluateCondition();
}

bool TExprEvaluator::EvaluateCondition() {
  // A text field matched against a settled LIKE pattern is decided without
  // a Variant too: a Null is unknown, which passes neither LIKE nor NOT LIKE.
  if (bool isNull = false, matched = false;
      Root_ != nullptr && Root_->SettledLike() && SettledLikeMatch(Root_, isNull, matched))
    return !isNull && matched;
  // So is a whole-number field looked up among a subquery's listed values.
  if (const TZelExprNode* root = Root_ != nullptr ? Root_->ExprNode() : nullptr;
      root != nullptr && root->Kind() == enkNonRelPredicate && root->Operator() == zeoIN) {
    // Found is set only when ListedIntegerIn returns true, and then the answer is known, so NOT IN
    // can negate it as a plain Boolean.
    if (bool found = false; ListedIntegerIn(Root_, found))
      return root->ParserToken()->Token() == zstNotIn ? !found : found;
  }
  const plat::Variant value = EvaluateValueExpr();
  try {
    // Unknown counts as false, so a row whose condition is unknown is not accepted.
    return TZelOpEvaluator::IsTrue(value);
  } catch (const plat::EVariantError& error) {
    // A value such as a text is no condition.
    ZelDatabaseError(ZelErrSQL, "TExprEvaluator.Evaluate",
                     error.Message() + " in expression " + NodeText(Root_->ExprNode()), this);
  }
}

plat::Variant TExprEvaluator::EvaluateValueExpr() {
  if (Root_ == nullptr) return plat::Variant();
  try {
    // The flattened steps go first; if any step cannot proceed, the tree walk recomputes the value
    // from scratch.
    if (TZelNumber number; !NumberSteps_.empty() && RunNumberSteps(number))
      return number.AsVariant();
    return EvaluateNode(Root_);
  } catch (const plat::EVariantError& error) {
    // A value of the wrong kind for its operator (say, text in arithmetic).
    ZelDatabaseError(ZelErrSQL, "TExprEvaluator.EvaluateNode",
                     error.Message() + " in expression " + (NodeText(Root_->ExprNode())), this);
  }
}

// ---------------------------------------------------------------------------
// Evaluation

plat::Variant TExprEvaluator::Compare(TZelExprOperator Operator, const plat::Variant& Left,
                                      const plat::Variant& Right) const {
  plat::Variant result;
  // ExcludeRelopNulls_ decides whether a Null is unknown or sorts first.
  TZelOpEvaluator::EvaluateRelopExprAsVar(Operator, Left, Right, result, ExcludeRelopNulls_);
  return result;
}

const plat::Variant& TExprEvaluator::Operand(TExprEvaluatorNode* Node, plat::Variant& Slot) {
  if (Node != nullptr) {
    const TZelExprNodeKind kind = Node->ExprNode()->Kind();
    // Constants and parameters are returned by reference without a copy; for a null Node the Slot
    // comes back as given. The Slot must outlive the returned reference.
    if (kind == enkConst || kind == enkParam) return Node->ExprNode()->Data();
    Slot = EvaluateNode(Node);
  }
  return Slot;
}

plat::Variant TExprEvaluator::EvaluateField(TExprEvaluatorNode* Node) {
  plat::Variant result = Node->DataProvider()->GetDataAsVariant(Node->FieldRef()->FieldNo());
  const plat::TFieldType type = Node->FieldRef()->DataType();
  // Case-insensitive text fields are read upper-cased, so they meet constants folded the same way;
  // Null and unknown pass untouched.
  if (Node->ExprNode()->CaseInsensitiveMatch() && !IsUnknownOrNull(result) &&
      (type == plat::ftString || type == plat::ftWideString || type == plat::ftMemo ||
       type == plat::ftFmtMemo))
    result = plat::Variant(plat::AnsiUpperCase(result.AsString()));
  return result;
}

plat::Variant TExprEvaluator::EvaluateNode(TExprEvaluatorNode* Node) {
  if (Node == nullptr) return plat::Variant();
  TZelExprNode* expr = Node->ExprNode();
  switch (expr->Kind()) {
    case enkConst:
    case enkParam:
      return expr->Data();
    case enkField:
      return EvaluateField(Node);
    case enkRelOperator:
      return EvaluateRelop(Node);
    case enkLogicalOperator:
      return EvaluateLogical(Node);
    case enkArithOperator:
      return EvaluateArith(Node);
    case enkFunc:
      return EvaluateFunction(Node);
    case enkNonRelPredicate:
      // The non-relational predicates are LIKE and IN; any other operator here is treated as IN.
      return expr->Operator() == zeoLIKE ? EvaluateLike(Node) : EvaluateInPredicate(Node);
    case enkSubquery:
      if (expr->ParserToken()->CustomOrdinal() == zsqExists) {
        TCustomExprNodeDataProvider* rows = expr->ExprNodeDataProvider();
        PLAT_ASSERT(rows != nullptr, "ExprNodeDataProvider is not assigned");
        // EXISTS asks only whether a row exists; every other subquery must give a single value.
        return plat::Variant(rows->HasAnyRow());
      }
      return EvaluateSubqueryValue(expr, "TExprEvaluator.EvaluateSubqueryValue");
    default:
      return plat::Variant();
  }
}

plat::Variant TExprEvaluator::EvaluateLogical(TExprEvaluatorNode* Node) {
  TZelExprNode* expr = Node->ExprNode();
  const TZelExprOperator op = expr->Operator();
  plat::Variant result;
  if (op == zeoISBLANK || op == zeoNOTBLANK) {
    TExprEvaluatorNode* operand = Node->Left();
    bool isNull = true;
    // For a field the provider answers without reading the value; a missing operand counts as
    // null.
    if (operand != nullptr && operand->ExprNode()->Kind() == enkField)
      // Answered without reading the value.
      isNull = operand->DataProvider()->IsFieldNull(operand->FieldRef()->FieldNo());
    else
      isNull = IsUnknownOrNull(EvaluateNode(operand));
    return plat::Variant(op == zeoISBLANK ? isNull : !isNull);
  }
  // NOT takes its right child when present and its left otherwise.
  if (op == zeoNOT) {
    // The operand of NOT is its right child.
    TExprEvaluatorNode* operand = Node->Right() != nullptr ? Node->Right() : Node->Left();
    return Negate(EvaluateNode(operand));
  }
  const plat::Variant left = EvaluateNode(Node->Left());
  // The left side may decide alone: False for AND, True for OR.
  if (!IsUnknownOrNull(left) && left.AsBoolean() == (op == zeoOR))
    return plat::Variant(op == zeoOR);
  // The right side is evaluated only here, so when the left decides, errors in the right never
  // arise: False AND 1/0 = 1 gives False. An unknown left always evaluates the right.
  const plat::Variant right = EvaluateNode(Node->Right());
  TZelOpEvaluator::EvaluateLogicalExprAsVar(op, left, right, result);
  return result;
}

plat::Variant TExprEvaluator::EvaluateArith(TExprEvaluatorNode* Node) {
  // If an operand turns out not to be a number at run time, the Variant path below takes over.
  if (TZelNumber number; Node->NumericArith() && NumericArith(Node, number))
    return number.AsVariant();
  plat::Variant leftSlot;
  plat::Variant rightSlot;
  const plat::Variant& left = Operand(Node->Left(), leftSlot);
  const plat::Variant& right = Operand(Node->Right(), rightSlot);
  // A Null or unknown operand makes the result unknown.
  if (IsUnknownOrNull(left) || IsUnknownOrNull(right)) return plat::Variant();
  TZelExprNode* expr = Node->ExprNode();
  // Checked here so the error names the expression before the float division could raise its own.
  if (expr->Operator() == zeoDIV && right.AsFloat() == 0) DivisionByZero(expr);
  return TZelOpEvaluator::EvaluateArithExprValues(expr->Operator(), left, right);
}

void TExprEvaluator::DivisionByZero(TZelExprNode* Node) const {
  ZelDatabaseError(ZelErrSQL, "TExprEvaluator.EvaluateArithExpr",
                   "Division by zero in expression " + (NodeText(Node)), this);
}

// ---------------------------------------------------------------------------
// Arithmetic of numbers without Variants

plat::Variant TZelNumber::AsVariant() const {
  switch (Kind) {
    case nkInteger:
      return plat::Variant(static_cast<int32_t>(Int));
    case nkInt64:
      return plat::Variant(Int);
    case nkFloat:
      return plat::Variant(Real);
    default:
      return plat::Variant();
  }
}

// Gives the value as an int32_t only where it is whole and fits: 3.0 gives 3, while 3.5 and 3e10
// give nothing.
std::optional<int32_t> TZelNumber::Whole32() const {
  switch (Kind) {
    case nkInteger:
    case nkInt64:
      if (Int >= INT32_MIN && Int <= INT32_MAX) return static_cast<int32_t>(Int);
      return std::nullopt;
    case nkFloat:
      // NaN fails both bounds.
      if (Real >= INT32_MIN && Real <= INT32_MAX && std::trunc(Real) == Real)
        return static_cast<int32_t>(Real);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool TZelNumber::Assign(const plat::Variant& Value) {
  switch (Value.VarType()) {
    case plat::varEmpty:
    case plat::varNull:
      // Empty and Null both become unknown and are accepted, so they propagate through arithmetic
      // as unknown.
      Kind = nkUnknown;
      return true;
    case plat::varSmallint:
    case plat::varInteger:
      Kind = nkInteger;
      Int = Value.AsInt64();
      return true;
    case plat::varInt64:
      Kind = nkInt64;
      Int = Value.AsInt64();
      return true;
    case plat::varDouble:
      Kind = nkFloat;
      Real = Value.AsFloat();
      return true;
    default:
      // Any other type, such as text or Boolean, is refused, sending the caller to Variants.
      return false;
  }
}

namespace {

// As Variant arithmetic reads an operand: a real as it is, a whole number
// exactly (long double holds every 64-bit whole number).
long double Wide(const TZelNumber& Value) {
  return Value.Kind == TZelNumber::nkFloat ? static_cast<long double>(Value.Real)
                                           : static_cast<long double>(Value.Int);
}

// As Variant::AsFloat reads it.
double AsDouble(const TZelNumber& Value) {
  return Value.Kind == TZelNumber::nkFloat ? Value.Real : static_cast<double>(Value.Int);
}

// Subtraction is the fallback, covering both zeoSUB and zeoMINUS; division never reaches here.
long double Apply(TZelExprOperator Operator, long double X, long double Y) {
  switch (Operator) {
    case zeoADD:
      return X + Y;
    case zeoMUL:
      return X * Y;
    default:
      return X - Y;
  }
}

// Left Operator Right of two known numbers, Operator one of + - * / and a
// divisor not zero, with the kinds, bits and widening of the Variant
// operators: "/" divides the two as Doubles; a real operand makes the
// result a Double computed in long double; whole numbers stay whole while
// the result fits (64 bits where an operand is 64-bit, else 32) and become
// a Double computed in long double where it does not.
void Compute(TZelExprOperator Operator, const TZelNumber& Left, const TZelNumber& Right,
             TZelNumber& Result) {
  // Preset for the real-valued paths; the whole-number path overwrites it.
  Result.Kind = TZelNumber::nkFloat;
  if (Operator == zeoDIV) {
    // Division always yields a Double, even for two whole numbers: 7 / 2 gives 3.5.
    Result.Real = static_cast<double>(static_cast<long double>(AsDouble(Left)) /
                                      static_cast<long double>(AsDouble(Right)));
    return;
  }
  if (Left.Kind == TZelNumber::nkFloat || Right.Kind == TZelNumber::nkFloat) {
    Result.Real = static_cast<double>(Apply(Operator, Wide(Left), Wide(Right)));
    return;
  }
  int64_t r = 0;
  // These compiler builtins report 64-bit overflow instead of wrapping.
  const bool overflow = Operator == zeoADD   ? __builtin_add_overflow(Left.Int, Right.Int, &r)
                        : Operator == zeoMUL ? __builtin_mul_overflow(Left.Int, Right.Int, &r)
                                             : __builtin_sub_overflow(Left.Int, Right.Int, &r);
  const bool wide = Left.Kind == TZelNumber::nkInt64 || Right.Kind == TZelNumber::nkInt64;
  // Two Integers 2,000,000,000 + 2,000,000,000 give 4,000,000,000: no 64-bit overflow, but beyond
  // 32 bits with neither operand Int64, so the result becomes a Double; were either Int64 it would
  // stay a whole Int64.
  if (!overflow && (wide || (r >= INT32_MIN && r <= INT32_MAX))) {
    Result.Kind = wide ? TZelNumber::nkInt64 : TZelNumber::nkInteger;
    Result.Int = r;
    return;
  }
  // Recomputed in long double, so an overflowing 64-bit product still gives a close Double.
  Result.Real = static_cast<double>(Apply(Operator, Wide(Left), Wide(Right)));
}

}  // namespace

bool TExprEvaluator::NumberOf(TExprEvaluatorNode* Node, TZelNumber& Result) {
  if (Node == nullptr) return false;
  // The node's kind as it is now: the query engine may have made a field or
  // an aggregate a constant since Prepare.
  TZelExprNode* expr = Node->ExprNode();
  switch (expr->Kind()) {
    case enkConst:
    case enkParam:
      return Result.Assign(expr->Data());
    case enkField:
      // Whole-number fields are read as integers where the provider can; others through a Variant.
      return FieldNumber(*Node->DataProvider(), Node->FieldRef()->FieldNo(),
                         IsWholeNumberField(Node->FieldRef()->DataType()), Result);
    case enkArithOperator:
      return NumericArith(Node, Result);
    default:
      return false;
  }
}

bool TExprEvaluator::NumericArith(TExprEvaluatorNode* Node, TZelNumber& Result) {
  TZelExprNode* expr = Node->ExprNode();
  const TZelExprOperator op = expr->Operator();
  TZelNumber left;
  TZelNumber right;
  // A non-arithmetic operator or an operand that is no number gives false, and the caller
  // evaluates with Variants.
  if (!IsNumberOperator(op) || !NumberOf(Node->Left(), left) || !NumberOf(Node->Right(), right))
    return false;
  ApplyNumberOperator(expr, left, right, Result);
  return true;
}

bool TExprEvaluator::FieldNumber(TZelExprDataProvider& Provider, int32_t FieldNo, bool WholeField,
                                 TZelNumber& Result) {
  bool isNull = false;
  if (WholeField && Provider.GetFieldInteger(FieldNo, Result.Int, isNull)) {
    // A Null whole-number field becomes an unknown number.
    Result.Kind = isNull ? TZelNumber::nkUnknown : TZelNumber::nkInteger;
    return true;
  }
  return Result.Assign(Provider.GetDataAsVariant(FieldNo));
}

void TExprEvaluator::ApplyNumberOperator(TZelExprNode* Expr, const TZelNumber& Left,
                                         const TZelNumber& Right, TZelNumber& Result) const {
  // An unknown operand gives unknown before the divisor is looked at, so Null / 0 is unknown, not
  // an error.
  if (Left.Kind == TZelNumber::nkUnknown || Right.Kind == TZelNumber::nkUnknown) {
    Result.Kind = TZelNumber::nkUnknown;
    return;
  }
  const TZelExprOperator op = Expr->Operator();
  // A zero divisor is an error whether it is 0 or 0.0.
  if (op == zeoDIV && AsDouble(Right) == 0) DivisionByZero(Expr);
  Compute(op, Left, Right, Result);
}

bool TExprEvaluator::EvaluateNumber(TZelNumber& Result) {
  if (NumberSteps_.empty()) return false;
  try {
    return RunNumberSteps(Result);
  } catch (const plat::EVariantError&) {
    // A provider's reading failed as a Variant conversion: EvaluateValueExpr
    // meets it again and names the expression.
    return false;
  }
}

void TExprEvaluator::FlattenNumbers(TExprEvaluatorNode* Node) {
  // Post-order: (a + b) / 2.0 flattens to a, b, +, 2.0, /.
  TZelNumberStep step;
  step.Expr = Node->ExprNode();
  step.Kind = step.Expr->Kind();
  if (step.Kind == enkArithOperator) {
    FlattenNumbers(Node->Left());
    FlattenNumbers(Node->Right());
  } else if (step.Kind == enkField) {
    // Field steps capture the provider and field number now, so each row reads them without going
    // through the node.
    step.WholeField = IsWholeNumberField(Node->FieldRef()->DataType());
    step.Provider = Node->DataProvider();
    step.FieldNo = Node->FieldRef()->FieldNo();
  }
  NumberSteps_.push_back(step);
}

bool TExprEvaluator::RunNumberSteps(TZelNumber& Result) {
  // The steps run in the tree walk's order, so an error is the one the walk
  // meets first; a step that cannot go on comes before any error the walk
  // would raise after it, and the walk then starts the row afresh.
  if (Root_->ExprNode()->Kind() != enkArithOperator) return false;
  TZelNumber* top = NumberStack_.data();  // the next free place
  for (const TZelNumberStep& step : NumberSteps_) {
    TZelExprNode* expr = step.Expr;
    // The engine may have turned a node into a constant since Prepare; the recorded steps then no
    // longer fit, and the walk takes over.
    if (expr->Kind() != step.Kind) return false;
    switch (step.Kind) {
      case enkArithOperator: {
        if (!IsNumberOperator(expr->Operator())) return false;
        // With [a, b] on the stack and top at 2, a + b is written to place 0 and top ends at 1.
        const TZelNumber left = top[-2];
        const TZelNumber right = top[-1];
        --top;
        ApplyNumberOperator(expr, left, right, top[-1]);
        break;
      }
      case enkField:
        if (!FieldNumber(*step.Provider, step.FieldNo, step.WholeField, *top)) return false;
        ++top;
        break;
      default:  // a constant or parameter
        if (!top->Assign(expr->Data())) return false;
        ++top;
        break;
    }
  }
  // A well-formed program leaves exactly its result at the bottom.
  Result = NumberStack_[0];
  return true;
}

bool TExprEvaluator::TakeIntegerTest(TExprEvaluatorNode* Node, TZelIntegerTest& Test) {
  // The parser puts a field left of a constant, so only that side is looked at.
  TExprEvaluatorNode* field = Node->Left();
  TExprEvaluatorNode* right = Node->Right();
  if (field == nullptr || right == nullptr || field->ExprNode()->Kind() != enkField) return false;
  const TZelExprNode* other = right->ExprNode();
  if (other->Kind() != enkConst && other->Kind() != enkParam) return false;
  const plat::TVarType type = other->Data().VarType();
  // Only whole-number constants qualify; a Double or text constant leaves the comparison to the
  // general path.
  if (type != plat::varSmallint && type != plat::varInteger && type != plat::varInt64) return false;
  const TZelExprOperator op = Node->ExprNode()->Operator();
  if (op < zeoEQ || op > zeoLE) return false;
  // The constant's value is captured now and reused for every row until the nodes are settled
  // again.
  Test.State = TZelIntegerTest::itApplies;
  Test.Provider = field->DataProvider();
  Test.FieldNo = field->FieldRef()->FieldNo();
  Test.Operator = op;
  Test.Given = other->Data().AsInt64();
  return true;
}

namespace {

// The settled comparison on the current row; false where the field gives
// no whole number (a Null, or a provider that reads it otherwise).
inline bool RunIntegerTest(const TZelIntegerTest& Test, bool& Outcome) {
  int64_t stored = 0;
  bool isNull = true;
  // A Null field, or one the provider cannot read as an integer, falls back to the general path,
  // where Nulls follow the ExcludeRelopNulls rules.
  if (!Test.Provider->GetFieldInteger(Test.FieldNo, stored, isNull) || isNull) return false;
  switch (Test.Operator) {
    case zeoEQ:
      Outcome = stored == Test.Given;
      break;
    case zeoNE:
      Outcome = stored != Test.Given;
      break;
    case zeoGT:
      Outcome = stored > Test.Given;
      break;
    case zeoLT:
      Outcome = stored < Test.Given;
      break;
    case zeoGE:
      Outcome = stored >= Test.Given;
      break;
    default:
      Outcome = stored <= Test.Given;
      break;
  }
  return true;
}

}  // namespace

bool TExprEvaluator::IntegerFieldRelop(TExprEvaluatorNode* Node, bool& Outcome) {
  const TZelIntegerTest& settled = Node->IntegerTest();
  // itApplies runs the settled test; itNone goes straight to the general path; an unsettled node
  // works the test out afresh on each call.
  if (settled.State == TZelIntegerTest::itApplies) return RunIntegerTest(settled, Outcome);
  if (settled.State == TZelIntegerTest::itNone) return false;
  TZelIntegerTest now;
  return TakeIntegerTest(Node, now) && RunIntegerTest(now, Outcome);
}

void TExprEvaluator::SettleConstants() {
  // Nodes_ holds every node built by Prepare, so every LIKE and comparison is settled, not only
  // the root.
  for (TExprEvaluatorNode* node = Nodes_; node != nullptr; node = node->Next()) {
    if (node->ExprNode()->Kind() == enkNonRelPredicate && node->ExprNode()->Operator() == zeoLIKE) {
      node->SetSettledLike(SettleLike(node));
      continue;
    }
    if (node->ExprNode()->Kind() != enkRelOperator) continue;
    TZelIntegerTest& test = node->IntegerTest();
    // Reset first so a test settled earlier cannot survive a change in the tree.
    test = TZelIntegerTest();
    if (!TakeIntegerTest(node, test)) test.State = TZelIntegerTest::itNone;
  }
}

plat::Variant TExprEvaluator::EvaluateRelop(TExprEvaluatorNode* Node) {
  if (bool outcome = false; IntegerFieldRelop(Node, outcome)) return plat::Variant(outcome);
  TZelExprNode* expr = Node->ExprNode();
  const TZelExprOperator op = expr->Operator();
  TZelExprNode* leftExpr = expr->Left();
  TZelExprNode* rightExpr = expr->Right();
  // ANY, SOME and ALL subqueries compare against each of their rows rather than against one value.
  const auto quantified = [](const TZelExprNode* n) {
    if (n == nullptr || n->Kind() != enkSubquery) return false;
    const int32_t type = n->ParserToken()->CustomOrdinal();
    return type == zsqAnyOrSome || type == zsqAll;
  };
  const bool leftQuantified = quantified(leftExpr);
  const bool rightQuantified = quantified(rightExpr);
  if (leftQuantified && rightQuantified) {
    // Two sets cannot be compared row by row.
    ZelDatabaseError(ZelErrMultipleRows, "TExprEvaluator.EvaluateDualSubqueries", (NodeText(expr)),
                     this);
  }
  if (leftQuantified) {
    const plat::Variant right = EvaluateNode(Node->Right());
    return EvaluateQuantified(leftExpr, op, right, true);
  }
  if (rightQuantified) {
    const plat::Variant left = EvaluateNode(Node->Left());
    return EvaluateQuantified(rightExpr, op, left, false);
  }
  // Plain subqueries give their single value through EvaluateNode.
  plat::Variant leftSlot;
  plat::Variant rightSlot;
  const plat::Variant& left = Operand(Node->Left(), leftSlot);
  const plat::Variant& right = Operand(Node->Right(), rightSlot);
  // Two known text operands go through the database's string compare, which honours partial and
  // case-insensitive matching; anything else uses the Variant comparison.
  if (leftExpr != nullptr && rightExpr != nullptr && ZelIsStringType(leftExpr->DataType()) &&
      ZelIsStringType(rightExpr->DataType()) && !IsUnknownOrNull(left) && !IsUnknownOrNull(right))
    return EvaluateStringRelop(expr, left, right);
  return Compare(op, left, right);
}

plat::Variant TExprEvaluator::EvaluateStringRelop(TZelExprNode* Node, const plat::Variant& Left,
                                                  const plat::Variant& Right) {
  PLAT_ASSERT(static_cast<bool>(DBStringCompare_), "String Comparison method is not assigned");
  const std::string left = Left.AsString();
  const std::string right = Right.AsString();
  const int32_t partialLength = Node->PartialLength();
  auto leftLength = static_cast<int32_t>(left.size());
  auto rightLength = static_cast<int32_t>(right.size());
  // A partial length caps both sides: with 3, "abcd" and "abcx" are passed as their first three
  // bytes.
  if (partialLength > 0) {
    leftLength = std::min(leftLength, partialLength);
    rightLength = std::min(rightLength, partialLength);
  }
  bool partial = Node->PartialMatch();
  if (partial) {
    // The field side is compared over the other side's length (a prefix).
    // The cut already makes the prefix, so the compare itself is whole: a
    // shorter stored value ('a') must not match a longer constant ('ab'),
    // just as the index's prefix run does not hold it.
    const bool leftField = Node->Left()->Kind() == enkField;
    const bool rightField = Node->Right()->Kind() == enkField;
    // A field holding 'abc' against the constant 'ab' passes lengths 2 and 2, so only the prefix
    // is compared.
    if (leftField && !rightField) {
      leftLength = std::min(leftLength, rightLength);
      partial = false;
    } else if (rightField && !leftField) {
      rightLength = std::min(rightLength, leftLength);
      partial = false;
    }
  }
  const int32_t outcome = DBStringCompare_(left.c_str(), right.c_str(), leftLength, rightLength,
                                           partial, Node->CaseInsensitiveMatch());
  // The compare's number is tested against 0 with the node's operator: = holds for 0 and < for a
  // negative number.
  return Compare(Node->Operator(), plat::Variant(outcome), plat::Variant(0));
}

plat::Variant TExprEvaluator::EvaluateSubqueryValue(TZelExprNode* Subquery, const char* Caller) {
  TCustomExprNodeDataProvider* rows = Subquery->ExprNodeDataProvider();
  PLAT_ASSERT(rows != nullptr, "ExprNodeDataProvider is not assigned");
  // No row gives unknown.
  if (!rows->PrepareAndOpen() || !rows->First()) return plat::Variant();
  if (rows->ColumnCount() > 1)
    ZelDatabaseError(ZelErrMultipleColumns, Caller, (NodeText(Subquery)), this);
  const plat::Variant value = rows->ColumnValue(0);
  // A second row is an error: a plain subquery must give at most one value.
  if (rows->Next()) ZelDatabaseError(ZelErrMultipleRows, Caller, "", this);
  return value;
}

plat::Variant TExprEvaluator::EvaluateQuantified(TZelExprNode* Subquery, TZelExprOperator Operator,
                                                 const plat::Variant& Value, bool SubqueryOnLeft) {
  TCustomExprNodeDataProvider* rows = Subquery->ExprNodeDataProvider();
  PLAT_ASSERT(rows != nullptr, SubqueryOnLeft ? "Left ExprNodeDataProvider is not assigned"
                                              : "Right ExprNodeDataProvider is not assigned");
  // Without ALL the subquery is ANY or SOME; if no row decides, an empty subquery gives true for
  // ALL and false for ANY.
  const bool all = Subquery->ParserToken()->CustomOrdinal() == zsqAll;
  // With ExcludeRelopNulls, 0 < ALL over {1, Null}: the 1 passes, the Null is unknown, and so the
  // result is unknown.
  bool unknownSeen = false;
  if (rows->PrepareAndOpen() && rows->First()) {
    if (rows->ColumnCount() > 1)
      ZelDatabaseError(ZelErrMultipleColumns, "TExprEvaluator.EvaluateLeftSubquery", "", this);
    do {
      const plat::Variant column = rows->ColumnValue(0);
      // The subquery's column keeps its side, so a > ALL (...) compares a with each row in that
      // order.
      const plat::Variant outcome =
          SubqueryOnLeft ? Compare(Operator, column, Value) : Compare(Operator, Value, column);
      if (outcome.IsEmpty()) {
        unknownSeen = true;
        // An unknown comparison is noted but never decides; later rows still can.
        continue;
      }
      const bool passed = TZelOpEvaluator::IsTrue(outcome);
      if (!all && passed) return plat::Variant(true);
      // ANY stops at the first row that passes, ALL at the first that fails.
      if (all && !passed) return plat::Variant(false);
    } while (rows->Next());
  }
  // No row decided: a comparison that was unknown leaves the answer unknown.
  return unknownSeen ? plat::Variant() : plat::Variant(all);
}

namespace {

// Integers compare by value whatever their width: such a value is found by
// its number.
bool IsIntegerValue(const plat::Variant& Value) {
  const plat::TVarType type = Value.VarType();
  return type == plat::varSmallint || type == plat::varInteger || type == plat::varInt64;
}

}  // namespace

const TZelSubqueryValues& TExprEvaluator::KeptSubqueryValues(const TExprEvaluatorNode* Node,
                                                             TCustomExprNodeDataProvider& Rows,
                                                             uint64_t Stamp, bool Listed) {
  // Most conditions read one subquery, row after row: its values are at hand.
  if (LastKept_ != nullptr && LastKept_->first == Node && LastKept_->second.Rows == &Rows &&
      LastKept_->second.Stamp == Stamp)
    return LastKept_->second;
  // try_emplace keeps an existing entry for the node, which is reused below if its rows and stamp
  // still match.
  LastKept_ = &*SubqueryValues_.try_emplace(Node).first;
  TZelSubqueryValues& kept = LastKept_->second;
  if (kept.Rows == &Rows && kept.Stamp == Stamp) return kept;
  // An entry for other rows or another stamp is emptied and rebuilt.
  kept = TZelSubqueryValues();
  if (Listed) {
    // Listed rows give their values in one call; otherwise the rows are walked from the first.
    Rows.ListColumnValues(kept.Values);
  } else if (Rows.First()) {
    if (Rows.ColumnCount() > 1)
      ZelDatabaseError(ZelErrMultipleColumns, "TExprEvaluator.EvaluateInPredicate", "", this);
    do {
      kept.Values.push_back(Rows.ColumnValue(0));
    } while (Rows.Next());
  }
  bool nullKept = false;
  bool unknownKept = false;
  for (const plat::Variant& value : kept.Values) {
    // Whole numbers go into the lookup set; one Null and one unknown are kept for comparing; any
    // other value, such as a text or a Double, turns AllIntegers off.
    if (IsIntegerValue(value)) {
      kept.Integers.insert(value.AsInt64());
    } else if (value.IsNull() || value.IsEmpty()) {
      // Every Null (and every unknown) compares alike: one is enough.
      bool& seen = value.IsNull() ? nullKept : unknownKept;
      if (!seen) kept.NonIntegers.push_back(value);
      seen = true;
    } else {
      kept.AllIntegers = false;
    }
  }
  // Stamped last: rows that failed to read are read again.
  kept.Rows = &Rows;
  kept.Stamp = Stamp;
  return kept;
}

bool TExprEvaluator::ListedIntegerIn(TExprEvaluatorNode* Node, bool& Found) {
  TExprEvaluatorNode* left = Node->Left();
  const TZelExprNode* expr = Node->ExprNode();
  // Only the shape field IN (subquery) qualifies.
  if (left == nullptr || left->ExprNode()->Kind() != enkField || expr->Args().size() != 1 ||
      expr->Args()[0] == nullptr || expr->Args()[0]->Kind() != enkSubquery)
    return false;
  int64_t stored = 0;
  bool isNull = true;
  // A Null field, or one that cannot be read as an integer, leaves the answer to the general path.
  if (!left->DataProvider()->GetFieldInteger(left->FieldRef()->FieldNo(), stored, isNull) || isNull)
    return false;
  TCustomExprNodeDataProvider* rows = expr->Args()[0]->ExprNodeDataProvider();
  PLAT_ASSERT(rows != nullptr, "ExprNodeDataProvider is not assigned");
  const uint64_t listed = rows->ListedValuesStamp();
  // A stamp of 0 means the rows give no listed values.
  if (listed == 0) return false;
  const TZelSubqueryValues& kept = KeptSubqueryValues(Node, *rows, listed, true);
  if (!kept.AllIntegers) return false;
  // Values {1, 2, Null} and a field of 3: not found with a Null kept, so false sends the caller to
  // the general path, which compares the Null under the ExcludeRelopNulls rules.
  Found = kept.Integers.count(stored) > 0;
  // A Null among the values leaves a value not found unknown.
  return Found || kept.NonIntegers.empty();
}

plat::Variant TExprEvaluator::EvaluateInPredicate(TExprEvaluatorNode* Node) {
  TZelExprNode* expr = Node->ExprNode();
  if (bool found = false; ListedIntegerIn(Node, found)) {
    const plat::Variant result(found);
    return expr->ParserToken()->Token() == zstNotIn ? Negate(result) : result;
  }
  const plat::Variant value = EvaluateNode(Node->Left());
  bool unknownSeen = false;
  bool found = false;
  // A case-insensitive field is read upper-cased; the list is folded alike.
  const bool fold = expr->CaseInsensitiveMatch() && plat::VarIsStr(value);
  // Each candidate is compared for equality under the ExcludeRelopNulls rules; the lambda returns
  // found so the loops stop at the first match.
  const auto test = [&](const plat::Variant& candidate) {
    const plat::Variant outcome = Compare(
        zeoEQ, value,
        fold && plat::VarIsStr(candidate) ? plat::Variant(plat::AnsiUpperCase(candidate.AsString()))
                                          : candidate);
    if (outcome.IsEmpty())
      unknownSeen = true;
    else if (TZelOpEvaluator::IsTrue(outcome))
      found = true;
    return found;
  };
  if (expr->Args().size() == 1 && expr->Args()[0] != nullptr &&
      expr->Args()[0]->Kind() == enkSubquery) {
    TCustomExprNodeDataProvider* rows = expr->Args()[0]->ExprNodeDataProvider();
    PLAT_ASSERT(rows != nullptr, "ExprNodeDataProvider is not assigned");
    // Rows that stay for the statement's run are read once; an integer is
    // then looked up, and only Nulls and unknowns remain to compare.
    const auto lookUp = [&](const TZelSubqueryValues& Kept) {
      // A whole-number value against all-whole rows needs one set lookup; then only the kept Null
      // and unknown are compared.
      if (Kept.AllIntegers && IsIntegerValue(value)) {
        found = Kept.Integers.count(value.AsInt64()) > 0;
        for (size_t i = 0; !found && i < Kept.NonIntegers.size(); ++i) test(Kept.NonIntegers[i]);
      } else {
        for (size_t i = 0; !found && i < Kept.Values.size(); ++i) test(Kept.Values[i]);
      }
    };
    // Listed values come first, then rows with a stamp, and only then a walk that reads the rows
    // on every call.
    if (const uint64_t listed = rows->ListedValuesStamp(); listed != 0) {
      lookUp(KeptSubqueryValues(Node, *rows, listed, true));
    } else if (rows->PrepareAndOpen()) {
      if (const uint64_t stamp = rows->RowsStamp(); stamp != 0) {
        lookUp(KeptSubqueryValues(Node, *rows, stamp, false));
      } else if (rows->First()) {
        if (rows->ColumnCount() > 1)
          ZelDatabaseError(ZelErrMultipleColumns, "TExprEvaluator.EvaluateInPredicate", "", this);
        do {
          if (test(rows->ColumnValue(0))) break;
        } while (rows->Next());
      }
    }
  } else {
    // A literal list is evaluated item by item, stopping at the first match.
    for (TExprEvaluatorNode* arg : Node->Args())
      if (test(EvaluateNode(arg))) break;
  }
  // found wins, then unknown; NOT IN negates with three-valued NOT, so unknown stays unknown.
  plat::Variant result = found         ? plat::Variant(true)
                         : unknownSeen ? plat::Variant()
                                       : plat::Variant(false);
  return expr->ParserToken()->Token() == zstNotIn ? Negate(result) : result;
}

bool TExprEvaluator::SettleLike(TExprEvaluatorNode* Node) {
  const TExprEvaluatorNode* left = Node->Left();
  const TExprEvaluatorNode* right = Node->Right();
  // Only field LIKE constant-or-parameter, with no ESCAPE and no case folding on either side, is
  // settled.
  if (left == nullptr || right == nullptr || !Node->Args().empty() ||
      Node->ExprNode()->CaseInsensitiveMatch() || left->ExprNode()->Kind() != enkField ||
      left->ExprNode()->CaseInsensitiveMatch())
    return false;
  const TZelExprNodeKind kind = right->ExprNode()->Kind();
  if (kind != enkConst && kind != enkParam) return false;
  const std::string* pattern = right->ExprNode()->Data().StringRef();
  // A pattern that is not held as text is not settled.
  if (pattern == nullptr) return false;
  // The parameter's text at settling is compiled once rather than on each row.
  Node->LikePattern().Assign(*pattern, std::string_view(), false);
  return true;
}

bool TExprEvaluator::SettledLikeMatch(TExprEvaluatorNode* Node, bool& IsNull, bool& Matched) {
  TExprEvaluatorNode* left = Node->Left();
  std::string_view text;
  if (left->ExprNode()->Kind() != enkField ||
      !left->DataProvider()->GetFieldText(left->FieldRef()->FieldNo(), text, IsNull))
    return false;
  // With NOT LIKE the match is inverted; a Null field leaves Matched unset and IsNull tells the
  // caller.
  if (!IsNull)
    Matched = Node->LikePattern().Matches(text) !=
              (Node->ExprNode()->ParserToken()->Token() == zstNotLike);
  return true;
}

plat::Variant TExprEvaluator::EvaluateLike(TExprEvaluatorNode* Node) {
  // A Null field makes the predicate unknown.
  if (bool isNull = false, matched = false;
      Node->SettledLike() && SettledLikeMatch(Node, isNull, matched))
    return isNull ? plat::Variant() : plat::Variant(matched);
  TZelExprNode* expr = Node->ExprNode();
  plat::Variant valueSlot;
  plat::Variant patternSlot;
  // A text field that is not folded is matched in the record itself.
  TExprEvaluatorNode* left = Node->Left();
  std::string_view text;
  bool isNull = false;
  // Only an unfolded field whose provider hands out its text in place skips the Variant.
  const bool inPlace =
      left != nullptr && left->ExprNode()->Kind() == enkField &&
      !left->ExprNode()->CaseInsensitiveMatch() &&
      left->DataProvider()->GetFieldText(left->FieldRef()->FieldNo(), text, isNull);
  const plat::Variant& value = inPlace ? valueSlot : Operand(left, valueSlot);
  const plat::Variant& pattern = Operand(Node->Right(), patternSlot);
  // A Null or unknown value or pattern makes the result unknown.
  if ((inPlace ? isNull : IsUnknownOrNull(value)) || IsUnknownOrNull(pattern))
    return plat::Variant();
  // Text is read in place; other values are converted.
  std::string valueText;
  std::string patternText;
  if (!inPlace) text = TextOf(value, valueText);
  const std::string_view mask = TextOf(pattern, patternText);
  const bool fold = expr->CaseInsensitiveMatch();
  // The value is upper-cased into valueText; Assign folds the pattern the same way.
  if (fold) {
    valueText = plat::AnsiUpperCase(text);
    text = valueText;
  }
  std::string_view escape;
  std::string escapeText;
  if (!Node->Args().empty()) {
    plat::Variant escapeSlot;
    const plat::Variant& escapeValue = Operand(Node->Args()[0], escapeSlot);
    // A Null ESCAPE makes the result unknown.
    if (IsUnknownOrNull(escapeValue)) return plat::Variant();
    escapeText = escapeValue.AsString();
    // Only the first character of the escape is used; an empty one means no escape.
    if (!escapeText.empty())
      escape = std::string_view(escapeText).substr(0, CharLength(escapeText, 0));
  }
  TZelLikePattern& like = Node->LikePattern();
  // Assign keeps the compiled pattern when it repeats, as it does on every row for a constant
  // mask.
  like.Assign(mask, escape, fold);
  const bool matched = like.Matches(text);
  return plat::Variant(expr->ParserToken()->Token() == zstNotLike ? !matched : matched);
}

plat::Variant TExprEvaluator::EvaluateFunction(TExprEvaluatorNode* Node) {
  TZelExprNode* expr = Node->ExprNode();
  const TParserToken* token = expr->ParserToken();
  switch (token->Token()) {
    case zstStrFunc: {
      const int32_t kind = token->CustomOrdinal();
      if (kind == zsfUpper || kind == zsfLower) {
        // UPPER and LOWER take their operand from the right child.
        const plat::Variant operand = EvaluateNode(Node->Right());
        if (IsUnknownOrNull(operand)) return plat::Variant();
        return plat::Variant(kind == zsfUpper ? plat::AnsiUpperCase(operand.AsString())
                                              : plat::AnsiLowerCase(operand.AsString()));
      }
      if (kind == zsfSubstring) {
        const plat::Variant source = EvaluateNode(Node->Left());
        const plat::Variant start = EvaluateNode(Node->Right());
        const plat::Variant length =
            Node->Args().empty() ? plat::Variant() : EvaluateNode(Node->Args()[0]);
        // A Null or unknown argument gives Null.
        if (IsUnknownOrNull(source) || IsUnknownOrNull(start) ||
            (!Node->Args().empty() && IsUnknownOrNull(length)))
          return plat::Null();
        const std::string text = source.AsString();
        // Positions and lengths count characters, as LIKE does (a byte that
        // starts no valid UTF-8 sequence is one); the part outside the text
        // is dropped.
        std::vector<std::size_t> starts;
        // starts holds the byte offset of each character, and the final entry at the text's end
        // closes the last one.
        for (std::size_t i = 0; i < text.size(); i += plat::DecodeUtf8At(text, i).Length)
          starts.push_back(i);
        const auto size = static_cast<int64_t>(starts.size());
        starts.push_back(text.size());
        const int64_t first = ClampedInteger(start);
        int64_t last = size + 1;
        if (!Node->Args().empty()) {
          const int64_t count = ClampedInteger(length);
          // A negative length gives an empty string.
          if (count < 0) return plat::Variant(std::string());
          last = first + count;
        }
        const int64_t begin = std::max<int64_t>(first, 1);
        const int64_t end = std::min<int64_t>(last, size + 1);
        // "hello" from 0 for 3 gives begin 1 and end 3, so "he"; from 2 without a length gives
        // begin 2 and end 6, so "ello".
        if (end <= begin) return plat::Variant(std::string());
        const std::size_t from = starts[static_cast<std::size_t>(begin - 1)];
        return plat::Variant(text.substr(from, starts[static_cast<std::size_t>(end - 1)] - from));
      }
      // TRIM: the left child is the source, the right one the character.
      const plat::Variant source = EvaluateNode(Node->Left());
      if (IsUnknownOrNull(source)) return plat::Null();
      std::string trim = " ";
      if (Node->Right() != nullptr) {
        const plat::Variant character = EvaluateNode(Node->Right());
        if (!IsUnknownOrNull(character)) {
          const std::string text = character.AsString();
          // Only the first character is trimmed; a Null or empty one leaves the default space.
          if (!text.empty()) trim = text.substr(0, CharLength(text, 0));
        }
      }
      std::string text = source.AsString();
      std::size_t begin = 0;
      std::size_t end = text.size();
      // Trailing-only skips the front, leading-only skips the back, and any other kind trims both
      // ends: "xxaxx" with 'x' gives "a".
      if (kind != zsfTrimTrailing)
        while (end - begin >= trim.size() && text.compare(begin, trim.size(), trim) == 0)
          begin += trim.size();
      if (kind != zsfTrimLeading)
        while (end - begin >= trim.size() &&
               text.compare(end - trim.size(), trim.size(), trim) == 0)
          end -= trim.size();
      return plat::Variant(text.substr(begin, end - begin));
    }
    case zstCast:
      // Both CAST and EXTRACT take their operand from the right child.
      return EvaluateCastExpr(expr, EvaluateNode(Node->Right()));
    case zstExtract:
      return EvaluateExtractExpr(expr, EvaluateNode(Node->Right()));
    case zstIdentCurrent: {
      TZelDataProviderBaseDBInterface* db =
          Node->DataProvider() != nullptr ? Node->DataProvider()->DBInterface() : nullptr;
      // With no database interface a default one is made just to report the generator name.
      if (db == nullptr) {
        TZelDataProviderBaseDBInterface none;
        return plat::Variant(none.GetCurrentGeneratorValue(expr->Data().AsString()));
      }
      return plat::Variant(db->GetCurrentGeneratorValue(expr->Data().AsString()));
    }
    case zstCurrentDate:
    case zstCurrentTime:
    case zstCurrentTimestamp: {
      // Filled by the caller (the filter optimizer), else the running
      // statement's moment.
      if (!expr->Data().IsEmpty()) return expr->Data();
      // Without a running statement the moment taken at Prepare is used, so every row of that
      // evaluator shares it.
      const plat::TDateTime* running = TZelStatementMoment::Running();
      return ZelCurrentMomentValue(expr->ParserToken()->Token(),
                                   running != nullptr ? *running : PreparedMoment_);
    }
    default:
      // Aggregates and outer references: supplied by the query engine.
      return plat::Variant();
  }
}

plat::Variant TExprEvaluator::EvaluateCastExpr(TZelExprNode* Node, const plat::Variant& Value) {
  if (Value.IsEmpty()) return Value;
  if (Value.IsNull()) return plat::Null();
  const plat::TFieldType type = Node->DataType();
  try {
    switch (type) {
      case plat::ftString:
      case plat::ftFixedChar:
      case plat::ftWideString:
      case plat::ftMemo:
      case plat::ftFmtMemo:
      case plat::ftBlob:
      case plat::ftGraphic:
        // Text types are cut to DataSize bytes without splitting a character; a size of 0 or less
        // means no cut.
        return plat::Variant(
            CutAtCharacter(Value.AsString(), Node->DataSize() > 0 ? Node->DataSize() : -1));
      case plat::ftDate:
        // The time is dropped by truncating toward zero.
        return plat::VarFromDateTime(std::trunc(Value.AsDateTime()));
      case plat::ftTime: {
        const double dateTime = Value.AsDateTime();
        // The time of day is the fraction's absolute value, as TDateTime keeps it positive even
        // before day zero: -2.25 gives 0.25.
        return plat::VarFromDateTime(std::fabs(dateTime - std::trunc(dateTime)));
      }
      case plat::ftDateTime:
        return plat::VarFromDateTime(Value.AsDateTime());
      case plat::ftSmallint:
      case plat::ftInteger:
      case plat::ftWord:
      case plat::ftAutoInc:
        // Numeric and Boolean targets convert through VarAsType; a failed conversion is reported
        // below with the expression.
        return plat::VarAsType(Value, plat::varInteger);
      case plat::ftLargeint:
        return plat::VarAsType(Value, plat::varInt64);
      case plat::ftFloat:
      case plat::ftBCD:
        return plat::VarAsType(Value, plat::varDouble);
      case plat::ftCurrency:
        return plat::VarAsType(Value, plat::varCurrency);
      case plat::ftBoolean:
        return plat::VarAsType(Value, plat::varBoolean);
      default:
        break;
    }
  } catch (const plat::EVariantError& error) {
    ZelDatabaseError(ZelErrInvalidFieldType, "TExprEvaluator.EvaluateCastExpr",
                     error.Message() + " in expression " + (NodeText(Node)), this);
  } catch (const plat::EConvertError& error) {
    ZelDatabaseError(ZelErrInvalidFieldType, "TExprEvaluator.EvaluateCastExpr",
                     error.Message() + " in expression " + (NodeText(Node)), this);
  }
  // A target type not listed is reported as an invalid field type.
  ZelDatabaseError(ZelErrInvalidFieldType, "TExprEvaluator.EvaluateCastExpr", (NodeText(Node)),
                   this);
}

plat::Variant TExprEvaluator::EvaluateExtractExpr(TZelExprNode* Node, const plat::Variant& Value) {
  if (Value.IsEmpty()) return Value;
  if (Value.IsNull()) return plat::Null();
  const plat::TFieldType sourceType =
      Node->Right() != nullptr ? Node->Right()->DataType() : plat::ftUnknown;
  // A known source type that is neither temporal nor text is rejected before any conversion.
  if (sourceType != plat::ftUnknown && !ZelIsTemporalType(sourceType) &&
      !ZelIsStringType(sourceType))
    ZelDatabaseError(ZelErrInvalidFieldType, "TExprEvaluator.EvaluateExtractExpr", (NodeText(Node)),
                     this);
  double dateTime = 0;
  try {
    dateTime = Value.AsDateTime();
  } catch (const plat::EVariantError& error) {
    ZelDatabaseError(ZelErrInvalidFieldType, "TExprEvaluator.EvaluateExtractExpr",
                     error.Message() + " in expression " + (NodeText(Node)), this);
  }
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  plat::DecodeDate(dateTime, year, month, day);
  plat::DecodeTime(dateTime, hour, minute, second, msec);
  switch (Node->ParserToken()->CustomOrdinal()) {
    case zstYear:
      return plat::Variant(year);
    case zstMonth:
      return plat::Variant(month);
    case zstDay:
      return plat::Variant(day);
    case zstHour:
      return plat::Variant(hour);
    case zstMinute:
      return plat::Variant(minute);
    default:
      // Any other part gives seconds with the milliseconds as a fraction: 5 s 250 ms gives 5.25.
      return plat::Variant(second + msec / 1000.0);
  }
}

// ---------------------------------------------------------------------------
// Result lists

void TExprResultListGenerator::CreateResultList(TZelExprDataProvider& Provider, TZelExprNode* Root,
                                                bool ExcludeRelopNulls, TCompoundList& ResultList,
                                                const TCompoundList& CandidateList) {
  // Text comparisons need the provider's compare, so it is checked before any row.
  if (!Provider.DBStringCompare())
    ZelDatabaseError(ZelErrInvalidProcedure, "TExprResultListGenerator.CreateResultList");
  ResultList.Clear();
  const int32_t count = CandidateList.Count();
  // Without a condition every candidate is kept with its paired entry.
  if (Root == nullptr) {
    for (int32_t i = 0; i < count; ++i)
      ResultList.Add(CandidateList.List1().Items(i), CandidateList.List2().Items(i));
    return;
  }
  TExprEvaluator evaluator;
  evaluator.SetExcludeRelopNulls(ExcludeRelopNulls);
  evaluator.Prepare(&Provider, Root);
  // Settling needs the nodes that Prepare built, so it must follow Prepare.
  evaluator.SettleConstants();
  for (int32_t i = 0; i < count; ++i) {
    void* address = CandidateList.List1().Items(i);
    // A row that cannot be read is not part of the result.
    if (!Provider.MoveToRecord(address)) continue;
    evaluator.Reset();
    // The address is kept together with the candidate's paired entry from List2.
    if (evaluator.Evaluate()) ResultList.Add(address, CandidateList.List2().Items(i));
  }
}

bool TExprResultListGenerator::ScanResultList(TZelExprDataProvider& Provider, TZelExprNode* Root,
                                              bool ExcludeRelopNulls, TCompoundList& ResultList,
                                              int32_t& Scanned) {
  if (!Provider.DBStringCompare())
    ZelDatabaseError(ZelErrInvalidProcedure, "TExprResultListGenerator.ScanResultList");
  ResultList.Clear();
  // Scanned counts every visited row, whether it passed or not.
  Scanned = 0;
  TExprEvaluator evaluator;
  evaluator.SetExcludeRelopNulls(ExcludeRelopNulls);
  // Without a condition every scanned row is added.
  if (Root != nullptr) {
    evaluator.Prepare(&Provider, Root);
    evaluator.SettleConstants();
  }
  // The scan's own result is returned, whatever number of rows passed.
  return Provider.ScanRecords([&](void* Address) {
    ++Scanned;
    if (Root != nullptr) {
      evaluator.Reset();
      if (!evaluator.Evaluate()) return;
    }
    ResultList.Add(Address, nullptr);
  });
}

}  // namespace zel
