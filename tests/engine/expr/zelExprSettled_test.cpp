// Conditions whose constants are settled once for a run of rows
// (TExprEvaluator::SettleConstants) against the same conditions evaluated
// unsettled: the same outcome for every row, Null included.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/expr/zelExprEvaluator.h"
#include "tests/engine/expr/zelExprFixture.h"

namespace zel {
namespace {

using plat::Variant;

// emp's rows with its text fields also read in place, as a table's
// provider reads them.
class InPlaceEmp : public testing::TableProvider {
 public:
  InPlaceEmp() : TableProvider(testing::EmpColumns(), testing::EmpRows(), 0) {}
  bool GetFieldText(int32_t FieldNo, std::string_view& Text, bool& IsNull) override {
    if (testing::EmpColumns()[static_cast<size_t>(FieldNo - 1)].type != plat::ftString)
      return false;
    const Variant value = GetDataAsVariant(FieldNo);
    IsNull = value.IsNull() || value.IsEmpty();
    Held_ = IsNull ? std::string() : value.AsString();
    Text = Held_;
    return true;
  }

 private:
  std::string Held_;
};

// What a condition gave for one row: Evaluate's answer and the value.
std::string Outcome(TExprEvaluator& Evaluator) {
  const bool passes = Evaluator.Evaluate();
  const Variant value = Evaluator.EvaluateValueExpr();
  return std::string(passes ? "passes, " : "fails, ") + (value.IsEmpty()  ? "unknown"
                                                         : value.IsNull() ? "Null"
                                                                          : value.AsString());
}

TEST(ExprSettled, LikeGivesWhatTheUnsettledLikeGives) {
  struct Case {
    const char* Text;
    bool Settles;  // the pattern is taken apart once
  };
  const Case cases[] = {
      {"name LIKE '%n%'", true},
      {"name NOT LIKE '%n%'", true},
      {"name LIKE 'An%'", true},
      {"name LIKE '%b'", true},
      {"name LIKE 'A_n%'", true},
      {"name LIKE ''", true},
      {"name LIKE '%'", true},
      {"name NOT LIKE 'bob'", true},
      {"name LIKE '%!%%' ESCAPE '!'", false},
      {"UPPER(name) LIKE 'AN%'", false},
      {"name LIKE name", false},
      {"id = 1 OR name LIKE '%nn%'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    testing::ParsedExpr parsed;
    ASSERT_TRUE(parsed.Parse(c.Text, testing::AllOptions())) << parsed.Parser.GetErrorMsg();
    InPlaceEmp rows;
    TExprEvaluator settled;
    TExprEvaluator unsettled;
    for (TExprEvaluator* e : {&settled, &unsettled}) {
      e->SetExcludeRelopNulls(true);
      e->Prepare(&rows, parsed.Parser.Root());
    }
    settled.SettleConstants();
    bool anySettled = false;
    for (TExprEvaluatorNode* node :
         {settled.Root(), settled.Root()->Left(), settled.Root()->Right()})
      anySettled = anySettled || (node != nullptr && node->SettledLike());
    EXPECT_EQ(anySettled, c.Settles);
    for (intptr_t row = 1; row <= rows.RowCount(); ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      ASSERT_TRUE(rows.MoveToRecord(reinterpret_cast<void*>(row)));
      EXPECT_EQ(Outcome(settled), Outcome(unsettled));
    }
  }
}

}  // namespace
}  // namespace zel
