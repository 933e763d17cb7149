/*
 * Parses one SQL statement clause by clause. PreParseSQL tokenizes the text into MainPreParser_
 * and copies its stacks into SecondPreParser_. ParseFromClause reads the SELECT list on the second
 * copy only to reach FROM and fill TableList_. ParseSelectClause then parses the list on the main
 * tokens against those tables. Each clause method starts where the previous one stopped: WHERE
 * reads FromParser_'s position, and GROUP BY, HAVING, ORDER BY, UNION and CheckParseDone read
 * WhereParser_'s. Subqueries and UNION parts are handled through ParserCallback, which builds a
 * child engine over the remaining tokens, hands it to OnNotify_, and then trims this engine's
 * stacks to what the child left.
 */
#include "engine/sql/zelParserEngine.h"

#include "engine/storage/zelConsts.h"
#include "platform/rtl/Exceptions.h"

namespace zel {

namespace {

const TZelParserOptions kSelectOptions{zpoExtSyntax};
const TZelParserOptions kWhereOptions{zpoExtSyntax, zpoParameters, zpoSubqueries};
// Limit on how deeply child engines may nest; a child at this depth refuses to create another.
constexpr int32_t kMaxChildDepth = 32;
const TZelParserOptions kHavingOptions{zpoExtSyntax, zpoExtractAggFuncExprText, zpoSubqueries};

}  // namespace

TZelParserEngine::TZelParserEngine()
    : MainPreParser_(std::make_unique<TZelPreParser>()),
      SecondPreParser_(std::make_unique<TZelPreParser>()),
      TableList_(std::make_unique<TTableList>()),
      FromParser_(std::make_unique<TZelFromParser>()),
      WhereParser_(std::make_unique<TZelExprParser>()),
      SelectParser_(std::make_unique<TZelSelectParser>()),
      OrderByParser_(std::make_unique<TZelOrderByParser>()),
      GroupByParser_(std::make_unique<TZelGroupByParser>()),
      HavingParser_(std::make_unique<TZelExprParser>()),
      InsertParser_(std::make_unique<TZelInsertParser>()),
      DeleteParser_(std::make_unique<TZelDeleteParser>()),
      UpdateParser_(std::make_unique<TZelUpdateParser>()),
      SchemaParser_(std::make_unique<TZelSchemaManipulationParser>()),
      OrderByItems_(std::make_unique<TOrderByItems>()),
      GroupByItems_(std::make_unique<TGroupByItems>()),
      StartAnchor_(std::make_unique<TZelTokenAnchor>()),
      UnionAnchor_(std::make_unique<TZelTokenAnchor>()) {
  // The parsers keep a callback bound to this object, so the engine must stay at the same address
  // for as long as they exist.
  auto callback = [this](TParserNotifyType type, TBaseParser* parser, TParserStack* stack,
                         TZelExprNode* node, plat::Variant& value) {
    ParserCallback(type, parser, stack, node, value);
  };
  // Only these five parsers report table lookups, subqueries and UNION parts to ParserCallback;
  // the FROM, SELECT, GROUP BY, ORDER BY and schema parsers have no callback.
  for (TBaseParser* parser : std::initializer_list<TBaseParser*>{
           WhereParser_.get(), HavingParser_.get(), InsertParser_.get(), DeleteParser_.get(),
           UpdateParser_.get()})
    parser->SetParserNotifyEvent(callback);
  GroupByParser_->SetEndTokens({zstHaving, zstUnion, zstOrderBy, zstEnd});
}

TZelParserEngine::~TZelParserEngine() = default;

// Must run before any Parse* method. The text is tokenized once, and SecondPreParser_ gets a copy
// of Main's stacks instead of tokenizing again. This resets every clause parser and the subquery
// end flag, and always returns true.
bool TZelParserEngine::PreParseSQL(const std::string& Text) {
  ErrorMsg_.clear();
  MainPreParser_->Clear();
  MainPreParser_->SetText(Text);
  MainPreParser_->SetParseSingleStack(true);
  MainPreParser_->PreParseTokens();
  SecondPreParser_->Clear();
  SecondPreParser_->SetText(Text);
  SecondPreParser_->SetParseSingleStack(true);
  SecondPreParser_->AssignStacks(*MainPreParser_);
  SecondPreParser_->SetSQLStatementType(MainPreParser_->SQLStatementType());
  for (TBaseParser* parser : std::initializer_list<TBaseParser*>{
           FromParser_.get(), WhereParser_.get(), SelectParser_.get(), OrderByParser_.get(),
           GroupByParser_.get(), HavingParser_.get(), InsertParser_.get(), DeleteParser_.get(),
           UpdateParser_.get(), SchemaParser_.get()})
    parser->Clear();
  LastParser_ = nullptr;
  SubqueryEnded_ = false;
  return true;
}

TZelSQLStatementType TZelParserEngine::GetSQLStatementType() const {
  return MainPreParser_->SQLStatementType();
}

// Takes the error message from Parser alone and records Parser as LastParser_. The result is true
// only if Result is true and the message is empty, so a parser that returns true but recorded an
// error still fails.
bool TZelParserEngine::Finish(TBaseParser& Parser, bool Result) {
  ErrorMsg_ = Parser.HasParseError() ? Parser.GetErrorMsg() : std::string();
  LastParser_ = &Parser;
  return Result && ErrorMsg_.empty();
}

// Inside a subquery, a current token of ')' marks the end of the inner statement; the later clause
// methods then return true without parsing.
void TZelParserEngine::NoteSubqueryEnd(const TBaseParser& Parser) {
  if (IsSubquery_ && Parser.CurrentTokenType() == zstRParen) SubqueryEnded_ = true;
}

// A child engine starts at the token in StartAnchor_. When no token was set, the parser keeps the
// position it had after Clear.
void TZelParserEngine::AnchorSelect(TZelSelectParser& Parser) {
  Parser.Clear();
  Parser.SetTableList(TableList_.get());
  if (StartAnchor_->CurrToken() != nullptr) Parser.SyncCurrToken(*StartAnchor_);
  Parser.SetIsSubquery(IsSubquery_);
}

bool TZelParserEngine::ParseFromClause() {
  TableList_->Clear();
  SubqueryEnded_ = false;
  // The select list is read once only to reach FROM.
  AnchorSelect(*SelectParser_);
  // No tables are known yet, so the list is not checked against them; it is read only to advance
  // past it.
  SelectParser_->SetTableList(nullptr);
  // Reads from SecondPreParser_ so that MainPreParser_ stays untouched for the real parse in
  // ParseSelectClause.
  TParserStack* selectStack = SecondPreParser_->GetSection(zstSelect, SelectParser_->CurrToken());
  if (!SelectParser_->Execute(kSelectOptions, selectStack)) {
    return Finish(*SelectParser_, false);
  }
  FromParser_->Clear();
  FromParser_->SetIsSubquery(IsSubquery_);
  FromParser_->SetFieldTables(nullptr);
  FromParser_->SyncCurrToken(*SelectParser_);
  TParserStack* fromStack = SecondPreParser_->GetSection(zstFrom, FromParser_->CurrToken());
  const bool ok = FromParser_->Execute(kSelectOptions, fromStack);
  SelectParser_->Clear();
  NoteSubqueryEnd(*FromParser_);
  // A ')' after FROM can only close a subquery, so at top level it is reported as an invalid
  // token.
  if (ok && FromParser_->CurrToken() != nullptr && FromParser_->CurrentTokenType() == zstRParen &&
      !IsSubquery_)
    FromParser_->SetError(FromParser_->CurrToken(), SzelInvalidToken);
  const bool result = Finish(*FromParser_, ok);
  // TableList_ was cleared at the start, so after success it holds exactly the FROM parser's
  // tables.
  if (result) {
    for (int32_t i = 0; i < FromParser_->TableList()->Count(); ++i)
      TableList_->Add()->Assign(FromParser_->TableList()->Items(i));
  }
  return result;
}

// Needs TableList_ from ParseFromClause. The FROM clause is parsed again on the main tokens only
// to move past it. A FROM error is reported only when the select list had none, and LastParser_ is
// FromParser_ even on failure.
bool TZelParserEngine::ParseSelectClause() {
  AnchorSelect(*SelectParser_);
  TParserStack* stack = MainPreParser_->GetSection(zstSelect, SelectParser_->CurrToken());
  const bool ok = SelectParser_->Execute(kSelectOptions, stack);
  // Leaves the main tokens after the FROM clause, where the next clause starts.
  FromParser_->Clear();
  FromParser_->SetIsSubquery(IsSubquery_);
  FromParser_->SetFieldTables(TableList_.get());
  if (ok) {
    FromParser_->SyncCurrToken(*SelectParser_);
    FromParser_->Execute(kSelectOptions,
                         MainPreParser_->GetSection(zstFrom, FromParser_->CurrToken()));
  }
  ErrorMsg_ = SelectParser_->HasParseError() ? SelectParser_->GetErrorMsg() : std::string();
  if (ok && ErrorMsg_.empty() && FromParser_->HasParseError())
    ErrorMsg_ = FromParser_->GetErrorMsg();
  LastParser_ = FromParser_.get();
  return ok && ErrorMsg_.empty();
}

// Gathers merged column names from every join tree into one list and stores it on TableList_,
// replacing any list it held before.
void TZelParserEngine::NoteMergedColumns() {
  TJoinPostProcessor processor;
  processor.SetTableList(TableList_.get());
  std::vector<std::string> merged;
  for (const TZelTableRefNode* tree : FromParser_->Trees())
    processor.CollectMergedColumns(tree, merged);
  TableList_->SetMergedColumns(std::move(merged));
}

// Every tree is checked for ambiguous ON names before any tree is processed. The first problem
// found stops the method and becomes ErrorMsg_.
bool TZelParserEngine::ProcessJoins() {
  TJoinPostProcessor processor;
  processor.SetTableList(TableList_.get());
  // The conditions as written, before the joins add their own.
  for (const TZelTableRefNode* tree : FromParser_->Trees())
    if (std::string ambiguous = processor.AmbiguousOnName(tree); !ambiguous.empty()) {
      ErrorMsg_ = std::move(ambiguous);
      return false;
    }
  for (TZelTableRefNode* tree : FromParser_->Trees())
    if (!processor.ProcessJoinTree(tree)) {
      ErrorMsg_ = processor.ErrorMsg();
      return false;
    }
  return true;
}

bool TZelParserEngine::ParseWhereClause() {
  if (SubqueryEnded_) return true;
  // Without WHERE, WhereParser_ takes FromParser_'s position, because every later clause reads its
  // start from WhereParser_.
  if (FromParser_->CurrentTokenType() != zstWhere) {
    WhereParser_->Clear();
    WhereParser_->SyncCurrToken(*FromParser_);
    return true;
  }
  WhereParser_->SetValidateFields(true);
  WhereParser_->SetIsSubquery(IsSubquery_);
  WhereParser_->Clear();
  WhereParser_->SetTableList(TableList_.get());
  WhereParser_->SetValidEndTokens({zstGroupBy, zstHaving, zstUnion, zstOrderBy, zstEnd});
  TParserStack* stack = MainPreParser_->GetSection(zstWhere, FromParser_->CurrToken());
  bool ok = WhereParser_->Execute(kWhereOptions, stack);
  // A WHERE keyword followed by no expression parses without failing but leaves no root, so it is
  // turned into an error here.
  if (ok && WhereParser_->Root() == nullptr)
    WhereParser_->SetError(WhereParser_->CurrToken(), SzelInvalidToken);
  NoteSubqueryEnd(*WhereParser_);
  const bool result = Finish(*WhereParser_, ok);
  if (result) FromParser_->SyncCurrToken(*WhereParser_);
  return result;
}

bool TZelParserEngine::ParseGroupByClause() {
  // The items are cleared even when no GROUP BY is present, so items left from an earlier
  // statement cannot satisfy the HAVING check.
  GroupByParser_->Clear();
  GroupByItems_->Clear();
  if (SubqueryEnded_ || WhereParser_->CurrentTokenType() != zstGroupBy) return true;
  GroupByParser_->SetIsSubquery(IsSubquery_);
  TParserStack* stack = MainPreParser_->GetSection(zstGroupBy, WhereParser_->CurrToken());
  const bool ok = GroupByParser_->ExecuteGroupBy(*GroupByItems_, stack);
  NoteSubqueryEnd(*GroupByParser_);
  // WhereParser_ moves on even when parsing failed, so the next clause starts after what GROUP BY
  // consumed.
  WhereParser_->SyncCurrToken(*GroupByParser_);
  return Finish(*GroupByParser_, ok);
}

bool TZelParserEngine::ParseHavingClause() {
  HavingParser_->Clear();
  if (SubqueryEnded_ || WhereParser_->CurrentTokenType() != zstHaving) return true;
  // Relies on ParseGroupByClause having run first, because it fills GroupByItems_; HAVING without
  // grouping items is rejected.
  if (GroupByItems_->Count() == 0) {
    ErrorMsg_ = SzelNoGroupByClause;
    return false;
  }
  HavingParser_->SetIsSubquery(IsSubquery_);
  HavingParser_->SetTableList(TableList_.get());
  HavingParser_->SetValidEndTokens({zstOrderBy, zstEnd});
  TParserStack* stack = MainPreParser_->GetSection(zstHaving, WhereParser_->CurrToken());
  const bool ok = HavingParser_->Execute(kHavingOptions, stack);
  NoteSubqueryEnd(*HavingParser_);
  WhereParser_->SyncCurrToken(*HavingParser_);
  return Finish(*HavingParser_, ok);
}

bool TZelParserEngine::ParseOrderByClause() {
  OrderByParser_->Clear();
  OrderByItems_->Clear();
  if (SubqueryEnded_ || WhereParser_->CurrentTokenType() != zstOrderBy) return true;
  OrderByParser_->SetIsSubquery(IsSubquery_);
  TParserStack* stack = MainPreParser_->GetSection(zstOrderBy, WhereParser_->CurrToken());
  const bool ok = OrderByParser_->ExecuteOrderBy(*OrderByItems_, stack);
  NoteSubqueryEnd(*OrderByParser_);
  WhereParser_->SyncCurrToken(*OrderByParser_);
  return Finish(*OrderByParser_, ok);
}

// INSERT, DELETE and UPDATE parse their statement section from its start. Only INSERT adds its
// target name to TableList_ here; DELETE and UPDATE receive the list to fill themselves.
bool TZelParserEngine::ParseInsertStatement() {
  InsertParser_->Clear();
  const bool ok =
      InsertParser_->Execute(TZelParserOptions(), MainPreParser_->GetSection(zstInsert, nullptr));
  const bool result = Finish(*InsertParser_, ok);
  if (result) TableList_->Add()->SetTableName(InsertParser_->TableName());
  return result;
}

bool TZelParserEngine::ParseDeleteStatement() {
  DeleteParser_->Clear();
  DeleteParser_->SetTables(TableList_.get());
  const bool ok =
      DeleteParser_->Execute(TZelParserOptions(), MainPreParser_->GetSection(zstDelete, nullptr));
  return Finish(*DeleteParser_, ok);
}

bool TZelParserEngine::ParseUpdateStatement() {
  UpdateParser_->Clear();
  UpdateParser_->SetTables(TableList_.get());
  const bool ok =
      UpdateParser_->Execute(TZelParserOptions(), MainPreParser_->GetSection(zstUpdate, nullptr));
  return Finish(*UpdateParser_, ok);
}

// A successful statement that names a table adds it to TableList_; a temporary table is marked as
// in-memory, with that setting flagged as given explicitly.
bool TZelParserEngine::ParseSchemaManipulationStatement() {
  SchemaParser_->Clear();
  const bool ok = SchemaParser_->Execute(TZelParserOptions(), MainPreParser_->GetSingleStack());
  const bool result = Finish(*SchemaParser_, ok);
  if (result && !SchemaParser_->TableName().empty()) {
    TTableNameItem* item = TableList_->Add();
    item->SetTableName(SchemaParser_->TableName());
    if (SchemaParser_->TemporaryTable()) {
      item->SetMemory(true);
      item->SetMemorySpecified(true);
    }
  }
  return result;
}

// With CheckOnly set, only reports whether the current clause position is UNION. Otherwise it
// reads the tokens after UNION from the main stack: an optional ALL, which sets All, then a
// required SELECT, which becomes UnionAnchor_'s position. All is left unchanged when the stack is
// empty.
bool TZelParserEngine::CheckForUnionStatement(bool CheckOnly, bool& All) {
  const bool result = WhereParser_->CurrentTokenType() == zstUnion;
  if (CheckOnly || !result) return result;
  HasUnionStatement_ = true;
  TParserStack* stack = MainPreParser_->GetSingleStack();
  if (stack == nullptr || stack->Count() == 0) return false;
  All = stack->Peek()->Token() == zstAll;
  if (All) stack->Pop();
  TParserToken* select = stack->Count() > 0 ? stack->Pop() : nullptr;
  if (select == nullptr || select->Token() != zstSelect) {
    ErrorMsg_ = SzelUnionStatementIncorrectlyTerminated;
    // Passing the message through UnionAnchor_ formats it with the position of the wrong token.
    if (select != nullptr) {
      UnionAnchor_->ClearError();
      UnionAnchor_->SetError(select, ErrorMsg_);
      ErrorMsg_ = UnionAnchor_->GetErrorMsg();
    }
    return false;
  }
  UnionAnchor_->Clear();
  UnionAnchor_->SetCurrToken(select);
  return true;
}

bool TZelParserEngine::CheckParseDone() const {
  TParserStack* stack = MainPreParser_->GetSingleStack();
  // The parse is done when no tokens remain or the clause position reached the end token.
  return stack == nullptr || stack->Count() == 0 || WhereParser_->CurrentTokenType() == zstEnd;
}

bool TZelParserEngine::CheckNoTokensRemain() const {
  return MainPreParser_->CheckParseComplete();
}

std::string TZelParserEngine::GetCurrentPreParserTokenAsErrorFmt() const {
  TParserStack* stack = MainPreParser_->GetSingleStack();
  if (stack == nullptr || stack->Count() == 0) return std::string();
  const TParserToken* top = stack->Peek();
  return " Line " + std::to_string(top->LineNo()) + ", Character " +
         std::to_string(top->LineOffset()) + ". Token '" + top->Text() + "'";
}

void TZelParserEngine::GetParamList(plat::TStrings* List) {
  PLAT_ASSERT(List != nullptr, "Assertion failure");
  List->Clear();
  // Tokenizes again on SecondPreParser_, which discards the stacks PreParseSQL copied into it from
  // MainPreParser_.
  SecondPreParser_->Clear();
  SecondPreParser_->SetParseSingleStack(true);
  SecondPreParser_->PreParseTokens();
  SecondPreParser_->GetParamList(*List);
}

// Picks the pre-parser with fewer tokens left, which is the one further along. For counts Second
// 12 and Main 20 it returns Second; on a tie it returns Main.
const TZelPreParser& TZelParserEngine::ShorterPreParser() const {
  return SecondPreParser_->GetSingleStackCount() < MainPreParser_->GetSingleStackCount()
             ? *SecondPreParser_
             : *MainPreParser_;
}

void TZelParserEngine::ParserCallback(TParserNotifyType NotifyType, TBaseParser* Parser,
                                      TParserStack* Stack, TZelExprNode* Node,
                                      plat::Variant& Value) {
  (void)Stack;
  // The handler is called with an empty engine pointer. Example for the name "T1": a handler that
  // sets true gives true; one that sets "ambiguous" keeps that text as a refusal; one that leaves
  // "T1", sets a number, or a missing handler gives false.
  if (NotifyType == pntFindTableRef) {
    std::unique_ptr<TZelParserEngine> none;
    const std::string asked = plat::VarIsStr(Value) ? Value.AsString() : std::string();
    if (OnNotify_) OnNotify_(NotifyType, none, Node, Value);
    // The requesting parser reads the answer as a Boolean, or as a text the
    // handler put in place of the name asked for (the refusal of an
    // ambiguous name): no answer is "not found".
    const bool refusal = plat::VarIsStr(Value) && Value.AsString() != asked;
    if (Value.VarType() != plat::varBoolean && !refusal) Value = plat::Variant(false);
    return;
  }
  if (NotifyType != pntSubquery && NotifyType != pntSelectUnion) {
    Parser->SetError(Parser->CurrToken(), SzelInvalidToken);
    return;
  }
  // Each child copies the remaining tokens; bound the nesting.
  if (Depth_ >= kMaxChildDepth) {
    Parser->SetError(Parser->CurrToken(), SzelInvalidToken);
    return;
  }
  // The child gets the remaining tokens from the pre-parser further along, is typed as a SELECT,
  // and starts both its SELECT and FROM parsers at the requesting parser's token.
  auto child = std::make_unique<TZelParserEngine>();
  child->Depth_ = Depth_ + 1;
  const TZelPreParser& source = ShorterPreParser();
  for (TZelPreParser* pre : {child->MainPreParser_.get(), child->SecondPreParser_.get()}) {
    pre->SetParseSingleStack(true);
    pre->AssignStacks(source);
    pre->SetSQLStatementType(zsSQLSelect);
  }
  child->StartAnchor_->SetCurrToken(Parser->CurrToken());
  child->SelectParser_->SyncCurrToken(*Parser);
  child->FromParser_->SyncCurrToken(*Parser);
  TZelParserEngine* engine = child.get();
  if (OnNotify_) OnNotify_(NotifyType, child, Node, Value);
  // The handler signals that it took the child by moving it out of the pointer. It must keep the
  // child alive, because engine is read below. An untaken child is destroyed when this method
  // returns.
  if (!OnNotify_ || child != nullptr) {
    // Nobody took the child: the clause cannot be parsed here.
    Parser->SetError(Parser->CurrToken(), SzelInvalidToken);
    return;
  }
  // On success this engine drops the tokens the child consumed. The second pre-parser is trimmed
  // only when its section count matches the child's, and the requester resumes where the child's
  // last parser stopped.
  if (engine->ErrorMsg_.empty() && engine->LastParser_ != nullptr) {
    const TZelPreParser& rest = engine->ShorterPreParser();
    MainPreParser_->TrimStacks(rest);
    if (SecondPreParser_->GetSectionCount() == rest.GetSectionCount())
      SecondPreParser_->TrimStacks(rest);
    Parser->SyncCurrToken(*engine->LastParser_);
    // After a UNION part the statement's remaining clauses follow it.
    if (NotifyType == pntSelectUnion) WhereParser_->SyncCurrToken(*Parser);
  } else if (engine->LastParser_ != nullptr && engine->LastParser_->HasParseError()) {
    // The child's message keeps the child's position.
    Parser->SetError(engine->LastParser_->ErrorToken(), engine->LastParser_->ErrorMsg());
  } else {
    // Used when the child reported an error not tied to a parser, or never ran a parser; in the
    // last case both its message and LastParser_ are empty, so the generic invalid-token message
    // is used.
    Parser->SetError(Parser->CurrToken(),
                     engine->ErrorMsg_.empty() ? std::string(SzelInvalidToken) : engine->ErrorMsg_);
  }
}

}  // namespace zel
