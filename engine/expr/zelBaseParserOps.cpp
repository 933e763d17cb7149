/*
 * Evaluates SQL-style operators over Variants and turns date and time text into TDateTime values.
 * TZelOpEvaluator supplies static arithmetic, three-valued logic and comparisons. In these an
 * Empty (unassigned) value means unknown, a Null either sorts first or is unknown, and the Boolean
 * entry points collapse unknown to false. TZelDataConversionValidator decides which field-type
 * pairs may convert and sends text bound for a date, time or date-time field to
 * TZelStrToDateTimeConverter. The converter scans the text as items and gaps with a 1-based
 * position and keeps in LastPos_ where its last successful parse stopped, so a date-time is read
 * as a date first and then as a time continuing from there.
 */
#include "engine/expr/zelBaseParserOps.h"

#include <cctype>

#include "engine/storage/zelCommonError.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

constexpr const char* kConvertCaller = "TExprOptimizerMgr.ConvertStrToDateTime";
constexpr const char* kConvertFormatMsg = "Value %s was not of the expected format %s";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Letters include every byte of a multi-byte character, so month names in
// UTF-8 stay one item.
bool IsLetterOrDigit(char c) {
  const auto u = static_cast<unsigned char>(c);
  return IsDigit(c) || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

// A run of at most nine digits (so it cannot overflow); false otherwise.
bool ParseNumber(const std::string& Item, int32_t& Value) {
  // Nine digits reach at most 999,999,999, below the int32_t maximum of 2,147,483,647, so the loop
  // needs no overflow check; Value is written only when every character was a digit, so "12a" or
  // "" leave it untouched.
  if (Item.empty() || Item.size() > 9) return false;
  int32_t result = 0;
  for (char c : Item) {
    if (!IsDigit(c)) return false;
    result = result * 10 + (c - '0');
  }
  Value = result;
  return true;
}

// Turns a failed parse into 0, which GetDate then rejects as an out-of-range day or month: "7"
// gives 7, "x" gives 0.
int32_t NumberOrZero(const std::string& Item) {
  int32_t value = 0;
  return ParseNumber(Item, value) ? value : 0;
}

// Offset of the first letter c in s, or the length (after every letter).
std::size_t LetterPos(const std::string& s, char c) {
  // Placing a missing letter after all others lets GetSDFOrder treat a format without, say, Y as
  // if Y came last.
  const std::size_t p = s.find(c);
  return p == std::string::npos ? s.size() : p;
}

}  // namespace

// ---------------------------------------------------------------------------
// TZelOpEvaluator

bool TZelOpEvaluator::IsTrue(const plat::Variant& Value) {
  // Empty and Null are both false here, so a caller of IsTrue cannot tell an unknown condition
  // from a false one.
  if (Value.IsEmpty() || Value.IsNull()) return false;
  // What conditions give; anything else is compared with True.
  if (Value.VarType() == plat::varBoolean) return Value.AsBoolean();
  // Any non-Boolean type relies on the Variant equality with True, including whatever conversion
  // that performs.
  return Value == plat::Variant(true);
}

plat::Variant TZelOpEvaluator::EvaluateArithExprValues(TZelExprOperator Operator,
                                                       const plat::Variant& Left,
                                                       const plat::Variant& Right) {
  // Only Null is checked; a Null operand gives Unassigned rather than Null, which the logic and
  // comparison code reads as unknown.
  if (Left.IsNull() || Right.IsNull()) return plat::Unassigned();
  switch (Operator) {
    case zeoADD:
      return Left + Right;
    case zeoSUB:
    // zeoMINUS computes the same Left - Right as zeoSUB.
    case zeoMINUS:
      return Left - Right;
    case zeoMUL:
      return Left * Right;
    // Both operands are read as floats first, so the integers 7 and 2 give 3.5, not 3.
    case zeoDIV:
      // The real quotient; a zero divisor raises the variant division error.
      return plat::Variant(Left.AsFloat()) / plat::Variant(Right.AsFloat());
    default:
      // An operator that is not arithmetic yields unknown.
      return plat::Unassigned();
  }
}

namespace {

// Kleene three-valued truth; Unknown maps to an Unassigned Variant and back through TruthOf and
// VariantOf.
enum class Truth { False, True, Unknown };

// Unknown and Null are "unknown"; anything else is read as a Boolean.
Truth TruthOf(const plat::Variant& Value) {
  if (Value.IsEmpty() || Value.IsNull()) return Truth::Unknown;
  return Value.AsBoolean() ? Truth::True : Truth::False;
}

plat::Variant VariantOf(Truth Value) {
  if (Value == Truth::Unknown) return plat::Unassigned();
  return plat::Variant(Value == Truth::True);
}

}  // namespace

void TZelOpEvaluator::EvaluateLogicalExprAsVar(TZelExprOperator Operator, const plat::Variant& Left,
                                               const plat::Variant& Right, plat::Variant& Result) {
  // Starting from Unassigned means every path that assigns nothing, such as AND of True with
  // unknown or an unrecognised operator, returns unknown.
  Result = plat::Unassigned();
  switch (Operator) {
    // Only Left is examined by the blank tests; Right is ignored.
    case zeoISBLANK:
      // An unknown value (say, arithmetic over a Null) has no value either.
      Result = plat::Variant(Left.IsNull() || Left.IsEmpty());
      break;
    case zeoNOTBLANK:
      Result = plat::Variant(!Left.IsNull() && !Left.IsEmpty());
      break;
    case zeoNOT: {
      const Truth value = TruthOf(Left);
      // NOT of unknown stays unknown; only a known value flips.
      Result = VariantOf(value == Truth::Unknown ? Truth::Unknown
                         : value == Truth::True  ? Truth::False
                                                 : Truth::True);
      break;
    }
    case zeoAND: {
      // Kleene: False decides, else unknown wins over True.
      const Truth l = TruthOf(Left);
      const Truth r = TruthOf(Right);
      // AND of False and Null is False even though one side is unknown; AND of True and Null falls
      // through and stays Unassigned.
      if (l == Truth::False || r == Truth::False)
        Result = VariantOf(Truth::False);
      else if (l == Truth::True && r == Truth::True)
        Result = VariantOf(Truth::True);
      break;
    }
    case zeoOR: {
      // Kleene: True decides, else unknown wins over False.
      const Truth l = TruthOf(Left);
      const Truth r = TruthOf(Right);
      // OR of True and Null is True; OR of False and Null falls through and stays Unassigned.
      if (l == Truth::True || r == Truth::True)
        Result = VariantOf(Truth::True);
      else if (l == Truth::False && r == Truth::False)
        Result = VariantOf(Truth::False);
      break;
    }
    default:
      break;
  }
}

bool TZelOpEvaluator::EvaluateLogicalExprAsBoolean(TZelExprOperator Operator,
                                                   const plat::Variant& Left,
                                                   const plat::Variant& Right) {
  plat::Variant result;
  EvaluateLogicalExprAsVar(Operator, Left, Right, result);
  // Unknown and False both come back as false.
  return IsTrue(result);
}

namespace {

// The comparison's truth, computed without building a value on the way.
Truth RelopTruth(TZelExprOperator Operator, const plat::Variant& Left, const plat::Variant& Right,
                 bool ExcludeRelopNulls) {
  // An unknown operand leaves the comparison unknown; a Null one too when
  // Nulls are excluded (otherwise Null orders first and equals Null).
  if (Left.IsEmpty() || Right.IsEmpty()) return Truth::Unknown;
  // With ExcludeRelopNulls, Null = Null is unknown rather than true.
  if (ExcludeRelopNulls && (Left.IsNull() || Right.IsNull())) return Truth::Unknown;
  bool outcome = false;
  // Only a Null on the left takes this branch: Null < 5 and Null <> 5 are true, Null = 5 and Null
  // > 5 false. A Null on the right alone, or Nulls on both sides, go to VarCompareValue below.
  if (Left.IsNull() && !Right.IsNull()) {
    // Null orders before every value.
    outcome = Operator == zeoNE || Operator == zeoLT || Operator == zeoLE;
  } else {
    switch (Operator) {
      case zeoEQ:
      case zeoNE:
      case zeoGT:
      case zeoLT:
      case zeoGE:
      case zeoLE:
      // LIKE reaching this function is compared as plain equality, with no wildcards.
      case zeoLIKE: {
        const plat::TVariantRelationship rel = plat::VarCompareValue(Left, Right);
        // A relationship that is none of these three leaves EQ, GT, LT, GE and LE false and NE
        // true.
        const bool eq = rel == plat::vrEqual;
        const bool lt = rel == plat::vrLessThan;
        const bool gt = rel == plat::vrGreaterThan;
        switch (Operator) {
          case zeoEQ:
          case zeoLIKE:
            outcome = eq;
            break;
          case zeoNE:
            outcome = !eq;
            break;
          case zeoGT:
            outcome = gt;
            break;
          case zeoLT:
            outcome = lt;
            break;
          case zeoGE:
            outcome = gt || eq;
            break;
          default:
            // Only zeoLE reaches this default, as the outer switch admits just the seven listed
            // operators.
            outcome = lt || eq;
            break;
        }
        break;
      }
      // Any other operator gives False, not unknown.
      default:
        break;
    }
  }
  return outcome ? Truth::True : Truth::False;
}

}  // namespace

void TZelOpEvaluator::EvaluateRelopExprAsVar(TZelExprOperator Operator, const plat::Variant& Left,
                                             const plat::Variant& Right, plat::Variant& Result,
                                             bool ExcludeRelopNulls) {
  // Unknown should the comparison raise.
  Result = plat::Unassigned();
  Result = VariantOf(RelopTruth(Operator, Left, Right, ExcludeRelopNulls));
}

bool TZelOpEvaluator::EvaluateRelopExprAsBoolean(TZelExprOperator Operator,
                                                 const plat::Variant& Left,
                                                 const plat::Variant& Right,
                                                 bool ExcludeRelopNulls) {
  plat::Variant result;
  EvaluateRelopExprAsVar(Operator, Left, Right, result, ExcludeRelopNulls);
  return IsTrue(result);
}

// ---------------------------------------------------------------------------
// TZelDataConversionValidator

bool TZelDataConversionValidator::CheckDataConversionValid(plat::TFieldType FromType,
                                                           plat::TFieldType ToType) {
  // Only Boolean sources are restricted: a Boolean cannot go to a float, date, time, date-time or
  // blob field, while every other pair is allowed.
  if (FromType != plat::ftBoolean) return true;
  switch (ToType) {
    case plat::ftFloat:
    case plat::ftDate:
    case plat::ftTime:
    case plat::ftDateTime:
    case plat::ftBlob:
      return false;
    default:
      return true;
  }
}

void TZelDataConversionValidator::PerformDataConversionToType(plat::TFieldType FromType,
                                                              plat::TFieldType ToType,
                                                              plat::Variant& Result,
                                                              const plat::Variant& Value) {
  // Only text headed for a date, time or date-time field is parsed; every other pair is copied
  // unchanged, leaving any conversion to the Variant.
  if (FromType == plat::ftString &&
      (ToType == plat::ftDate || ToType == plat::ftTime || ToType == plat::ftDateTime))
    ConvertStrToDateTime(plat::VarToStr(Value), ToType, Result);
  else
    Result = Value;
}

void TZelDataConversionValidator::ConvertStrToDateTime(const std::string& Text,
                                                       plat::TFieldType FieldType,
                                                       plat::Variant& Result) {
  // Empty text becomes Null rather than an error.
  if (Text.empty()) {
    Result = plat::Null();
    return;
  }
  TZelStrToDateTimeConverter converter;
  const std::string order = TZelStrToDateTimeConverter::GetSDFOrder();
  plat::TDateTime date = 0;
  plat::TDateTime time = 0;
  bool dateRead = false;
  if (FieldType == plat::ftDate || FieldType == plat::ftDateTime) {
    // The locale's short-date order is tried first and year-month-day second, so text in either
    // form is accepted.
    if (!converter.ConvertStrToDate(Text, order, plat::ftDate, date) &&
        !converter.ConvertStrToDate(Text, "YMD", plat::ftDate, date))
      ZelDatabaseErrorFmt(ZelErrInvalidDateValue, kConvertCaller, kConvertFormatMsg,
                          {Text, "yyyy-mmm-dd"});
    // After a successful date parse LastPos_ points past the date and the gap after it, where the
    // time of a date-time begins.
    dateRead = true;
  }
  bool timeOk = true;
  // A date-time reads its time only when text remains: if the date used all of a 10-character
  // text, LastPos_ is 11, 10 >= 11 fails and time stays 0, giving midnight.
  if (FieldType == plat::ftTime)
    timeOk = converter.ConvertStrToDate(Text, order, plat::ftTime, time);
  else if (FieldType == plat::ftDateTime && dateRead &&
           static_cast<int32_t>(Text.size()) >= converter.LastPos())
    timeOk = converter.ConvertStrToDateFromLastPos(Text, order, plat::ftTime, time);
  if (!timeOk)
    ZelDatabaseErrorFmt(ZelErrInvalidTimeValue, kConvertCaller, kConvertFormatMsg,
                        {Text, plat::FormatSettings.LongTimeFormat});
  // TDateTime keeps the time as a positive fraction even for days before day zero, so there it is
  // subtracted: date -2 with time 0.25 gives -2.25.
  Result = plat::VarFromDateTime(date < 0 ? date - time : date + time);
}

// ---------------------------------------------------------------------------
// TZelStrToDateTimeConverter

bool TZelStrToDateTimeConverter::ConvertStrToDate(const std::string& Text, const std::string& Order,
                                                  plat::TFieldType FieldType,
                                                  plat::TDateTime& DateTime) {
  // Resetting to 1 makes each fresh conversion start at the first character, whatever an earlier
  // call left.
  LastPos_ = 1;
  return ConvertStrToDateFromLastPos(Text, Order, FieldType, DateTime);
}

bool TZelStrToDateTimeConverter::ConvertStrToDateFromLastPos(const std::string& Text,
                                                             const std::string& Order,
                                                             plat::TFieldType FieldType,
                                                             plat::TDateTime& DateTime) {
  // After a failed date LastPos_ is -1; clamping to 1 rereads the text from its start.
  const int32_t start = LastPos_ < 1 ? 1 : LastPos_;
  // Times ignore Order; dates read their items in Order's sequence.
  if (FieldType == plat::ftTime) return GetTime(Text, start, DateTime);
  return GetDate(Text, Order, start, DateTime);
}

std::string TZelStrToDateTimeConverter::GetSDFOrder() {
  const std::string format = plat::UpperCase(plat::FormatSettings.ShortDateFormat);
  const std::size_t y = LetterPos(format, 'Y');
  const std::size_t m = LetterPos(format, 'M');
  const std::size_t d = LetterPos(format, 'D');
  // Only the relative positions of Y, M and D matter: "DD/MM/YYYY" gives d = 0, m = 3, y = 6, so
  // DMY, and "YYYY-MM-DD" gives YMD.
  if (y < m && y < d) return m <= d ? "YMD" : "YDM";
  // With Y not first, M before D (or a tie) means MDY, else DMY.
  return m <= d ? "MDY" : "DMY";
}

int32_t TZelStrToDateTimeConverter::GetDayStr(const std::string& Item) {
  // Items of one or two characters are read as numbers; longer ones only as day names, so "007"
  // gives 0.
  if (Item.size() < 3) return NumberOrZero(Item);
  std::string name = plat::AnsiLowerCase(Item);
  // The item is capitalised as first letter upper, rest lower to match the locale's long day
  // names, then accepted if it contains one, so "MONDAYS" becomes "Mondays" and finds "Monday".
  name = plat::AnsiUpperCase(name.substr(0, 1)) + name.substr(1);
  for (int32_t i = 0; i < 7; ++i) {
    const std::string& day = plat::FormatSettings.LongDayNames[i];
    // Empty names are skipped because an empty string is found in every text.
    if (!day.empty() && name.find(day) != std::string::npos) return i + 1;
  }
  // The result is the matched name's index from 1 to 7, which GetDate uses as the day number.
  return 0;
}

int32_t TZelStrToDateTimeConverter::GetMonthStr(const std::string& Item) {
  if (Item.size() < 3) return NumberOrZero(Item);
  // A whole, case-insensitive match against the short month names gives 1 to 12; a number of three
  // or more characters gives 0.
  for (int32_t i = 0; i < 12; ++i)
    if (plat::AnsiSameText(plat::FormatSettings.ShortMonthNames[i], Item)) return i + 1;
  return 0;
}

std::string TZelStrToDateTimeConverter::ScanDateStrGap(const std::string& Text, int32_t& Pos) {
  const int32_t start = Pos;
  // Pos is 1-based and ends on the first letter or digit or one past the end; a Pos outside the
  // text returns an empty gap without moving.
  while (Pos >= 1 && Pos <= static_cast<int32_t>(Text.size()) && !IsLetterOrDigit(Text[Pos - 1]))
    ++Pos;
  return Pos > start ? Text.substr(start - 1, Pos - start) : std::string();
}

std::string TZelStrToDateTimeConverter::ScanDateStrData(const std::string& Text, int32_t& Pos) {
  const int32_t start = Pos;
  while (Pos >= 1 && Pos <= static_cast<int32_t>(Text.size()) && IsLetterOrDigit(Text[Pos - 1]))
    ++Pos;
  return Pos > start ? Text.substr(start - 1, Pos - start) : std::string();
}

std::string TZelStrToDateTimeConverter::ScanTimeStrGap(const std::string& Text, int32_t& Pos) {
  // Unlike the date gap, letters count as gap here too, so an "AM" or "PM" marker is skipped
  // between numbers.
  const int32_t start = Pos;
  while (Pos >= 1 && Pos <= static_cast<int32_t>(Text.size()) && !IsDigit(Text[Pos - 1])) ++Pos;
  return Pos > start ? Text.substr(start - 1, Pos - start) : std::string();
}

std::string TZelStrToDateTimeConverter::ScanTimeStrData(const std::string& Text, int32_t& Pos) {
  const int32_t start = Pos;
  while (Pos >= 1 && Pos <= static_cast<int32_t>(Text.size()) && IsDigit(Text[Pos - 1])) ++Pos;
  return Pos > start ? Text.substr(start - 1, Pos - start) : std::string();
}

bool TZelStrToDateTimeConverter::GetDate(const std::string& Text, const std::string& Order,
                                         int32_t StartPos, plat::TDateTime& DateTime) {
  const auto size = static_cast<int32_t>(Text.size());
  // Leading spaces are skipped before the first item.
  int32_t pos = StartPos < 1 ? 1 : StartPos;
  while (pos <= size && Text[pos - 1] == ' ') ++pos;
  int32_t day = 0, month = 0, year = 0;
  bool yearSet = false;
  int32_t items = 0;
  // At most three items, no more than Order has letters, and never past the text's end; a text
  // that runs out early leaves items below 3.
  for (; items < 3 && items < static_cast<int32_t>(Order.size()) && pos <= size; ++items) {
    const std::string item = ScanDateStrData(Text, pos);
    ScanDateStrGap(Text, pos);
    // An empty item means a gap stands where an item belongs; the loop ends with items below 3 and
    // the parse fails.
    if (item.empty()) break;
    switch (Order[items]) {
      case 'D':
        day = GetDayStr(item);
        break;
      case 'M':
        month = GetMonthStr(item);
        break;
      case 'Y': {
        int32_t value = 0;
        if (ParseNumber(item, value)) {
          // Two-digit years go into the century window: with a window of 50 and windowStart 1990,
          // item 95 becomes 1995, while 85 becomes 1985, which lies before 1990 and so becomes
          // 2085.
          if (value < 100) {
            uint16_t currentYear = 0, m = 0, d = 0;
            plat::DecodeDate(plat::Date(), currentYear, m, d);
            const int32_t window = plat::FormatSettings.TwoDigitYearCenturyWindow;
            const int32_t windowStart = currentYear - window;
            value += (windowStart / 100) * 100;
            // A window of 0 keeps the century of the window's start without the shift.
            if (window != 0 && value < windowStart) value += 100;
          }
          year = value;
          yearSet = true;
        }
        // A year item that is not a number leaves yearSet false and fails below.
        break;
      }
      default:
        break;
    }
  }
  plat::TDateTime value = 0;
  // These ranges are coarse; TryEncodeDate rejects impossible days such as the 31st of a 30-day
  // month.
  const bool ok = items == 3 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && yearSet &&
                  plat::TryEncodeDate(year, month, day, value);
  if (!ok) {
    // -1 marks a failed parse for ConvertStrToDateFromLastPos.
    LastPos_ = -1;
    return false;
  }
  DateTime = value;
  // pos already lies past the gap after the last item, where the time part begins.
  LastPos_ = pos;
  return true;
}

bool TZelStrToDateTimeConverter::GetTime(const std::string& Text, int32_t StartPos,
                                         plat::TDateTime& DateTime) {
  const auto size = static_cast<int32_t>(Text.size());
  int32_t pos = StartPos < 1 ? 1 : StartPos;
  while (pos <= size && Text[pos - 1] == ' ') ++pos;
  // The AM/PM search below starts from here, not from the text's start.
  const int32_t timeStart = pos;
  int32_t parts[4] = {0, 0, 0, 0};
  int32_t items = 0;
  // Up to four numbers are read in order as hour, minute, second and millisecond; missing ones
  // stay 0.
  for (; items < 4 && pos <= size; ++items) {
    const std::string item = ScanTimeStrData(Text, pos);
    // An item that is not a run of at most nine digits fails the whole time: a text such as "PM 3"
    // starts with a letter and gives an empty item.
    if (!ParseNumber(item, parts[items])) return false;
    ScanTimeStrGap(Text, pos);
  }
  // A text without a single number is no time.
  if (items == 0) return false;
  // Only the time's own text is searched for the markers, so a date part in
  // front of it cannot turn the hour.
  const std::string upper = plat::AnsiUpperCase(Text.substr(timeStart - 1));
  const std::string pm = plat::AnsiUpperCase(plat::FormatSettings.TimePMString);
  const std::string am = plat::AnsiUpperCase(plat::FormatSettings.TimeAMString);
  // For "1:30 PM" parts are {1, 30, 0, 0} and the marker turns the hour into 13.
  if (upper.find("PM") != std::string::npos ||
      (!pm.empty() && upper.find(pm) != std::string::npos)) {
    // Hours of 12 or more stay: "12:15 PM" keeps 12, while "12:15 AM" below becomes 0.
    if (parts[0] < 12) parts[0] += 12;
  } else if (upper.find("AM") != std::string::npos ||
             (!am.empty() && upper.find(am) != std::string::npos)) {
    if (parts[0] == 12) parts[0] = 0;
  }
  plat::TDateTime value = 0;
  // TryEncodeTime rejects values out of range such as hour 24 or minute 60.
  if (!plat::TryEncodeTime(parts[0], parts[1], parts[2], parts[3], value)) return false;
  DateTime = value;
  // LastPos_ moves only on success; a failure leaves it where it was.
  LastPos_ = pos;
  return true;
}

}  // namespace zel
