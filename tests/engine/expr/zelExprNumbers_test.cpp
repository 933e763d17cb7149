// Arithmetic over whole numbers and reals computed without Variants
// (TZelNumber) against the Variant way it stands in for: the same kind, the
// same bits and the same errors for every expression and row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/zelExprEvaluator.h"
#include "engine/storage/zelCommonError.h"
#include "platform/rtl/Exceptions.h"
#include "tests/engine/expr/zelExprFixture.h"

namespace zel {
namespace {

using plat::Variant;
using testing::ColumnDef;
using testing::ParsedExpr;

//   n: s SMALLINT, w WORD, i INTEGER, k AUTOINC, f FLOAT, g FLOAT
const std::vector<ColumnDef>& NumberColumns() {
  static const std::vector<ColumnDef> columns = {
      {"s", plat::ftSmallint, 0}, {"w", plat::ftWord, 0},  {"i", plat::ftInteger, 0},
      {"k", plat::ftAutoInc, 0},  {"f", plat::ftFloat, 0}, {"g", plat::ftFloat, 0}};
  return columns;
}

constexpr int32_t kBase = 300;

// One row of n. With InPlace the whole numbers are also read as a table's
// provider reads them (GetFieldInteger), else only as Variants.
class NumberRow : public TZelExprDataProvider {
 public:
  explicit NumberRow(bool InPlace) : InPlace_(InPlace) {
    testing::AddColumns(*ProviderFields(), NumberColumns(), kBase);
    Values.assign(NumberColumns().size(), plat::Null());
  }
  Variant GetDataAsVariant(int32_t FieldNo) override { return Values[FieldNo - kBase - 1]; }
  bool GetFieldInteger(int32_t FieldNo, int64_t& Value, bool& IsNull) override {
    const Variant& v = Values[FieldNo - kBase - 1];
    if (!InPlace_ || NumberColumns()[FieldNo - kBase - 1].type == plat::ftFloat) return false;
    IsNull = v.IsNull();
    Value = IsNull ? 0 : v.AsInt64();
    return true;
  }
  std::vector<Variant> Values;

 private:
  bool InPlace_;
};

// What an evaluation gave: a value, or the error it raised.
struct Outcome {
  bool Raised = false;
  std::string Error;
  plat::TVarType Type = plat::varEmpty;
  int64_t Int = 0;
  uint64_t Bits = 0;  // a Double's bits

  bool operator==(const Outcome&) const = default;
  std::string Text() const {
    if (Raised) return "error " + Error;
    if (Type == plat::varDouble) {
      double d;
      std::memcpy(&d, &Bits, sizeof d);
      char buf[64];
      std::snprintf(buf, sizeof buf, "Double %.17g", d);
      return buf;
    }
    return "type " + std::to_string(Type) + " value " + std::to_string(Int);
  }
};

Outcome Evaluate(TExprEvaluator& Evaluator) {
  Outcome out;
  try {
    const Variant v = Evaluator.EvaluateValueExpr();
    out.Type = v.VarType();
    if (out.Type == plat::varDouble) {
      const double d = v.AsFloat();
      std::memcpy(&out.Bits, &d, sizeof d);
    } else if (out.Type == plat::varSmallint || out.Type == plat::varInteger ||
               out.Type == plat::varInt64) {
      out.Int = v.AsInt64();
    }
  } catch (const EZelDatabaseError& e) {
    out.Raised = true;
    out.Error = std::to_string(e.ErrorCode()) + " " + e.Message();
  } catch (const plat::Exception& e) {
    out.Raised = true;
    out.Error = e.Message();
  }
  return out;
}

// A value of kind Type and, unless unknown, Value.
void ExpectValue(const Outcome& Got, plat::TVarType Type, double Value) {
  ASSERT_FALSE(Got.Raised) << Got.Error;
  EXPECT_EQ(Got.Type, Type) << Got.Text();
  if (Type == plat::varDouble) {
    double d;
    std::memcpy(&d, &Got.Bits, sizeof d);
    EXPECT_EQ(d, Value);
  } else if (Type != plat::varEmpty) {
    EXPECT_EQ(static_cast<double>(Got.Int), Value);
  }
}

// What EvaluateNumber gave, as Evaluate would report its value; NotANumber
// where it left the row to EvaluateValueExpr.
Outcome EvaluateAsNumber(TExprEvaluator& Evaluator, bool& NotANumber) {
  Outcome out;
  NotANumber = false;
  try {
    TZelNumber number;
    if (!Evaluator.EvaluateNumber(number)) {
      NotANumber = true;
      return out;
    }
    const Variant v = number.AsVariant();
    out.Type = v.VarType();
    if (out.Type == plat::varDouble) {
      const double d = v.AsFloat();
      std::memcpy(&out.Bits, &d, sizeof d);
    } else if (out.Type != plat::varEmpty) {
      out.Int = v.AsInt64();
    }
  } catch (const EZelDatabaseError& e) {
    out.Raised = true;
    out.Error = std::to_string(e.ErrorCode()) + " " + e.Message();
  }
  return out;
}

// An expression over n parsed once, evaluated both ways over the same row.
struct Both {
  ParsedExpr Parsed;
  NumberRow Row;
  TExprEvaluator Direct;
  TExprEvaluator Variants;

  Both(const std::string& Text, bool InPlace) : Row(InPlace) {
    TTableNameItem* n = Parsed.Tables.Add();
    n->SetTableName("n");
    testing::AddColumns(*n->TableFields(), NumberColumns(), kBase);
    Parsed.Parse(Text, testing::AllOptions(), true);
  }
  bool Prepare() {
    if (!Parsed.Ok) return false;
    for (TZelExprNode* node = Parsed.Parser.Expr()->FirstNode(); node != nullptr;
         node = node->Next())
      if (node->Kind() == enkParam)
        Params[plat::AnsiUpperCase(node->Data().AsString())].push_back(node);
    Direct.Prepare(&Row, Parsed.Parser.Root());
    Variants.SetVariantArithmetic(true);
    Variants.Prepare(&Row, Parsed.Parser.Root());
    return true;
  }
  // The parameter nodes keep their value in place of their name.
  void SetParameter(const std::string& Name, const Variant& Value) {
    for (TZelExprNode* node : Params[plat::AnsiUpperCase(Name)]) node->SetData(Value);
  }
  std::map<std::string, std::vector<TZelExprNode*>> Params;
};

Variant Small(int16_t V) {
  return Variant(V);
}

// ---------------------------------------------------------------------------
// What the arithmetic gives, case by case: both ways must give it.

struct Expected {
  const char* Text;
  std::vector<Variant> Row;  // s w i k f g
  Variant Param;             // :p
  plat::TVarType Type;       // varEmpty for unknown; varError for "raises"
  double Value;
};

TEST(ExprNumbers, KindsOverflowNullAndDivisionAsTheVariantWay) {
  const Variant null = plat::Null();
  const int32_t max32 = std::numeric_limits<int32_t>::max();
  const int64_t max64 = std::numeric_limits<int64_t>::max();
  const std::vector<Variant> row = {Small(-7), 65535, 10, 3, 2.5, -0.5};
  const std::vector<Variant> extremes = {Small(32767), 65535, max32, -max32 - 1, 1e308, -1e308};
  const Expected cases[] = {
      // Whole numbers stay 32-bit while they fit; a Smallint gives an Integer.
      {"s + s", row, null, plat::varInteger, -14},
      {"w * w", row, null, plat::varDouble, 65535.0 * 65535.0},
      {"i - k", row, null, plat::varInteger, 7},
      {"i + k * s", row, null, plat::varInteger, -11},
      // Past 32 bits a result becomes a Double, at every step.
      {"i + 1", extremes, null, plat::varDouble, 2147483648.0},
      {"k - 1", extremes, null, plat::varDouble, -2147483649.0},
      {"i * i", extremes, null, plat::varDouble, 4611686014132420609.0},
      {"(i + 1) - 1", extremes, null, plat::varDouble, 2147483647.0},
      // A 64-bit operand keeps the result 64-bit until it overflows.
      {"i + :p", extremes, Variant(int64_t{1}), plat::varInt64, 2147483648.0},
      {":p + 1", row, Variant(max64), plat::varDouble, 9223372036854775808.0},
      {":p * 2", row, Variant(max64), plat::varDouble, 18446744073709551614.0},
      // A real makes a Double; "/" always gives one.
      {"i + f", row, null, plat::varDouble, 12.5},
      {"i / k", row, null, plat::varDouble, 10.0 / 3.0},
      {"(i + k) / 2.0", row, null, plat::varDouble, 6.5},
      {"f * g", extremes, null, plat::varDouble, -INFINITY},
      {"s / 2", row, null, plat::varDouble, -3.5},
      // A Null operand, or a parameter without a value, gives unknown, even
      // where it divides by zero.
      {"i + :p", row, null, plat::varEmpty, 0},
      {"i + :p", row, Variant(), plat::varEmpty, 0},
      {":p / 0", row, null, plat::varEmpty, 0},
      {"(i + :p) * 2", row, null, plat::varEmpty, 0},
      // Division by zero is an error, whatever the zero's kind.
      {"i / (k - 3)", row, null, plat::varError, 0},
      {"f / :p", row, Variant(-0.0), plat::varError, 0},
      {"f / (g - g)", row, null, plat::varError, 0},
      // Other kinds go the Variant way: text converts, a Boolean is -1.
      {"i + :p", row, Variant("2.5"), plat::varDouble, 12.5},
      {"i * :p", row, Variant(true), plat::varInteger, -10},
  };
  for (const Expected& c : cases) {
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(c.Text) + (inPlace ? " (in place)" : " (variants)"));
      Both both(c.Text, inPlace);
      ASSERT_TRUE(both.Prepare()) << both.Parsed.Parser.GetErrorMsg();
      both.SetParameter("p", c.Param);
      both.Row.Values = c.Row;
      // Arithmetic that was all numbers at Prepare is computed directly.
      EXPECT_TRUE(both.Direct.Root()->NumericArith());
      EXPECT_FALSE(both.Variants.Root()->NumericArith());
      const Outcome direct = Evaluate(both.Direct);
      const Outcome variants = Evaluate(both.Variants);
      EXPECT_EQ(direct, variants) << direct.Text() << " / " << variants.Text();
      // A number asked for as such is the same number, or the same error;
      // only a parameter of another kind leaves it to the Variant way.
      bool notANumber = false;
      const Outcome number = EvaluateAsNumber(both.Direct, notANumber);
      const bool otherKind =
          c.Param.VarType() == plat::varString || c.Param.VarType() == plat::varBoolean;
      EXPECT_EQ(notANumber, otherKind);
      if (!notANumber) {
        EXPECT_EQ(number, direct) << number.Text() << " / " << direct.Text();
      }
      if (c.Type == plat::varError) {
        EXPECT_TRUE(direct.Raised);
        EXPECT_NE(direct.Error.find("Division by zero in expression"), std::string::npos)
            << direct.Error;
        continue;
      }
      ExpectValue(direct, c.Type, c.Value);
    }
  }
}

// ---------------------------------------------------------------------------
// Random expressions over random rows: both ways agree bit for bit.

class Generator {
 public:
  explicit Generator(uint32_t Seed) : Rng_(Seed) {}

  std::string Expression(int32_t Depth) {
    if (Depth == 0 || Pick(4) == 0) return Leaf();
    static const char* const kOperators[] = {" + ", " - ", " * ", " / "};
    return "(" + Expression(Depth - 1) + kOperators[Pick(4)] + Expression(Depth - 1) + ")";
  }

  std::vector<Variant> Row() {
    std::vector<Variant> row;
    for (const ColumnDef& column : NumberColumns()) {
      if (Pick(8) == 0) {
        row.push_back(plat::Null());
        continue;
      }
      switch (column.type) {
        case plat::ftSmallint:
          row.push_back(Small(static_cast<int16_t>(Whole(32767))));
          break;
        case plat::ftWord:
          row.push_back(static_cast<int32_t>(Pick(3) == 0 ? 65535 : Pick(65536)));
          break;
        case plat::ftFloat:
          row.push_back(Real());
          break;
        default:
          row.push_back(static_cast<int32_t>(Whole(std::numeric_limits<int32_t>::max())));
          break;
      }
    }
    return row;
  }

  // A parameter's value: every kind the arithmetic meets, Null and
  // unassigned included, and now and then one it computes the Variant way.
  Variant Param() {
    switch (Pick(12)) {
      case 0:
        return plat::Null();
      case 1:
        return Variant();
      case 2:
        return Small(static_cast<int16_t>(Whole(32767)));
      case 3:
      case 4:
        return static_cast<int32_t>(Whole(std::numeric_limits<int32_t>::max()));
      case 5:
      case 6: {
        static const int64_t kWide[] = {0,
                                        1,
                                        -1,
                                        int64_t{1} << 53,
                                        (int64_t{1} << 53) + 1,
                                        std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::min(),
                                        int64_t{3037000500},
                                        -int64_t{3037000500}};
        return Variant(Pick(3) == 0 ? static_cast<int64_t>(Rng_()) : kWide[Pick(std::size(kWide))]);
      }
      case 7:
      case 8:
      case 9:
        return Real();
      case 10:
        return Variant(Pick(2) == 0);
      default:
        return Variant(std::to_string(Whole(100)));
    }
  }

 private:
  uint32_t Pick(size_t N) { return static_cast<uint32_t>(Rng_() % N); }

  std::string Leaf() {
    static const char* const kLeaves[] = {"s",          "w",
                                          "i",          "k",
                                          "f",          "g",
                                          ":p0",        ":p1",
                                          ":p2",        "0",
                                          "1",          "2",
                                          "3",          "2.0",
                                          "0.5",        "0.1",
                                          "7.0",        "2147483647",
                                          "4294967296", "65536.0",
                                          "0.000001",   "1000000000000000000000.5"};
    return kLeaves[Pick(std::size(kLeaves))];
  }

  // Mostly small, often an edge of the range.
  int64_t Whole(int64_t Max) {
    switch (Pick(6)) {
      case 0:
        return Max;
      case 1:
        return -Max - 1;
      case 2:
        return static_cast<int64_t>(Pick(5)) - 2;
      case 3:
        return 46341 - static_cast<int64_t>(Pick(3));
      default:
        return static_cast<int64_t>(Rng_() % (2 * static_cast<uint64_t>(Max) + 1)) - Max;
    }
  }

  double Real() {
    static const double kEdges[] = {0.0,
                                    -0.0,
                                    1.0,
                                    0.1,
                                    1e308,
                                    -1e308,
                                    5e-324,
                                    9007199254740993.0,
                                    4503599627370497.5,
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    2147483648.0};
    if (Pick(3) == 0) return kEdges[Pick(std::size(kEdges))];
    // Random bits of every magnitude, with rounding in the last places.
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    return std::ldexp(mantissa(Rng_), static_cast<int>(Pick(140)) - 70);
  }

  std::mt19937_64 Rng_;
};

TEST(ExprNumbers, RandomExpressionsGiveTheVariantWaysBits) {
  Generator gen(20261213);
  int32_t compared = 0;
  int32_t failures = 0;
  for (int32_t e = 0; e < 1500 && failures < 5; ++e) {
    const std::string text = gen.Expression(1 + e % 4);
    for (const bool inPlace : {true, false}) {
      Both both(text, inPlace);
      // The parser refuses arithmetic of two parameters, which has no type.
      if (!both.Prepare()) {
        EXPECT_NE(text.find(":p"), std::string::npos) << both.Parsed.Parser.GetErrorMsg();
        continue;
      }
      for (int32_t r = 0; r < 8 && failures < 5; ++r) {
        both.Row.Values = gen.Row();
        for (const char* p : {"p0", "p1", "p2"}) both.SetParameter(p, gen.Param());
        const Outcome direct = Evaluate(both.Direct);
        const Outcome variants = Evaluate(both.Variants);
        ++compared;
        bool notANumber = false;
        const Outcome number = EvaluateAsNumber(both.Direct, notANumber);
        if (direct == variants && (notANumber || number == direct)) continue;
        ++failures;
        ADD_FAILURE() << text << (inPlace ? " (in place)" : " (variants)")
                      << "\n  direct:   " << direct.Text() << "\n  variants: " << variants.Text()
                      << "\n  number:   " << (notANumber ? "none" : number.Text());
      }
    }
  }
  EXPECT_GT(compared, 1500 * 2 * 8 * 3 / 4);
}

// The query engine makes a field or parameter a constant after Prepare (an
// outer reference, a bound parameter): the steps laid out at Prepare then
// give way to the tree as it stands, and both ways still agree.
TEST(ExprNumbers, NodesMadeConstantsAfterPrepare) {
  struct Change {
    const char* Text;
    const char* Node;  // the field or parameter made a constant
    Variant Value;
    plat::TVarType Type;
    double Expected;
  };
  const Change changes[] = {
      {"i + k * s", "k", Variant(5), plat::varInteger, 10 + 5 * -7},
      {"(i + k) / 2.0", "i", Variant(2.5), plat::varDouble, (2.5 + 3) / 2.0},
      {"f * i - 1", "f", plat::Null(), plat::varEmpty, 0},
      {"i / (k - 3)", "k", Variant(int64_t{4}), plat::varDouble, 10.0},
      {"i * 2", "i", Variant("7"), plat::varDouble, 14},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.Text) + " with " + c.Node + " a constant");
    Both both(c.Text, true);
    ASSERT_TRUE(both.Prepare()) << both.Parsed.Parser.GetErrorMsg();
    both.Row.Values = {Small(-7), 65535, 10, 3, 2.5, -0.5};
    for (TZelExprNode* node = both.Parsed.Parser.Expr()->FirstNode(); node != nullptr;
         node = node->Next())
      if (node->Kind() == enkField && plat::AnsiSameText(node->Data().AsString(), c.Node)) {
        node->SetKind(enkConst);
        node->SetData(c.Value);
      }
    const Outcome direct = Evaluate(both.Direct);
    EXPECT_EQ(direct, Evaluate(both.Variants)) << direct.Text();
    ExpectValue(direct, c.Type, c.Expected);
  }
}

}  // namespace
}  // namespace zel
