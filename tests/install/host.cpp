// A host of the installed engine: it creates a database file, opens it (the
// storage layer's header, installed beside the public one, by name), and
// catches an engine error raised inside the library; then it makes a
// database through the database component, fills a table through the query
// component and browses the rows of a SELECT; last it calls every date,
// number, text and variant helper a host may use.
#include <engine/storage/zelDisk.h>
#include <zel15rd5.h>

#include <cstdio>
#include <string>

namespace {

// Counts the helper checks that came out wrong; it is never reset, so Helpers reports success only
// if no check has failed since the program started.
int failures = 0;

// A failed check prints its label and adds to the count without stopping, so one run lists every
// wrong helper rather than only the first.
void Check(bool Ok, const char* What) {
  if (Ok) return;
  std::printf("helper wrong: %s\n", What);
  ++failures;
}

// Every helper the installed headers declare for hosts, called once: each
// must link against the shared library and give its value.
bool Helpers() {
  using namespace plat;
  // The reference day is a leap day, so the leap-year rules are exercised, and the reference time
  // carries 250 ms, so the decode checks see milliseconds.
  const TDateTime day = EncodeDate(2024, 2, 29);
  const TDateTime noon = EncodeTime(12, 30, 15, 250);
  // Reused as the out value of every Try call; each check reads it right after the call that set
  // it.
  TDateTime tried = 0;
  Check(IsLeapYear(2024) && !IsLeapYear(2023), "IsLeapYear");
  Check(TryEncodeDate(2024, 2, 29, tried) && tried == day && !TryEncodeDate(2023, 2, 29, tried),
        "TryEncodeDate");
  Check(TryEncodeTime(12, 30, 15, 250, tried) && tried == noon, "TryEncodeTime");
  // Dates and times are decoded into both uint16_t and int32_t outputs, so both overloads must
  // link.
  uint16_t y16 = 0, m16 = 0, d16 = 0, h16 = 0, n16 = 0, s16 = 0, z16 = 0;
  DecodeDate(day, y16, m16, d16);
  Check(y16 == 2024 && m16 == 2 && d16 == 29, "DecodeDate");
  int32_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
  DecodeDate(day, y, m, d);
  Check(y == 2024 && m == 2 && d == 29, "DecodeDate (int32_t)");
  DecodeTime(noon, h16, n16, s16, z16);
  Check(h16 == 12 && n16 == 30 && s16 == 15 && z16 == 250, "DecodeTime");
  DecodeTime(noon, h, n, s, z);
  Check(h == 12 && n == 30 && s == 15 && z == 250, "DecodeTime (int32_t)");
  Check(DayOfWeek(day) == 5, "DayOfWeek");  // a Thursday
  // Time() is a fraction of a day, hence the range from 0 up to 1; Date() is expected to be later
  // than the reference day.
  Check(Now() >= Date() && Date() > day && Time() >= 0 && Time() < 1, "Now, Date, Time");
  const TTimeStamp stamp = DateTimeToTimeStamp(day + noon);
  Check(TimeStampToDateTime(stamp) == day + noon, "DateTimeToTimeStamp, TimeStampToDateTime");
  Check(FormatDateTime("yyyy-mm-dd hh:nn:ss", day + noon) == "2024-02-29 12:30:15",
        "FormatDateTime");
  Check(StrToDate(DateToStr(day)) == day, "DateToStr, StrToDate");
  // The check expects the text round trip to lose the 250 ms, so it compares against the same time
  // with 0 ms.
  Check(StrToTime(TimeToStr(noon)) == EncodeTime(12, 30, 15, 0), "TimeToStr, StrToTime");
  Check(StrToDateTime(DateTimeToStr(day + EncodeTime(12, 30, 15, 0))) ==
            day + EncodeTime(12, 30, 15, 0),
        "DateTimeToStr, StrToDateTime");
  Check(TryStrToDate(DateToStr(day), tried) && tried == day && !TryStrToDate("x", tried),
        "TryStrToDate");
  // A time with no seconds must parse to 12:30:00.000.
  Check(TryStrToTime("12:30", tried) && tried == EncodeTime(12, 30, 0, 0), "TryStrToTime");
  // A date given without a time must parse to midnight of that day.
  Check(TryStrToDateTime(DateToStr(day), tried) && tried == day, "TryStrToDateTime");

  Check(FloatToStr(1.5) == "1.5" && StrToFloat("2.5") == 2.5, "FloatToStr, StrToFloat");
  // 1.25 lies exactly between 1.2 and 1.3 at one decimal, so either rounding is accepted.
  Check(FloatToStrF(1.25, ffFixed, 15, 1) == "1.3" || FloatToStrF(1.25, ffFixed, 15, 1) == "1.2",
        "FloatToStrF");
  Check(FormatFloat("0.00", 2) == "2.00" && CurrToStr(3) == "3", "FormatFloat, CurrToStr");
  double real = 0;
  Check(StrToFloatDef("x", 7) == 7 && TryStrToFloat("0.5", real) && real == 0.5,
        "StrToFloatDef, TryStrToFloat");
  // This check also needs '.' as the decimal separator, which every float text compared in this
  // function uses.
  Check(FloatToStrRoundTrip(0.1) == "0.1" && FormatSettings.DecimalSeparator == '.',
        "FloatToStrRoundTrip, FormatSettings");
  // The three calls pick the int32_t, int64_t and uint64_t overloads; 1 shifted left by 40 is
  // 1099511627776, which needs 64 bits.
  Check(IntToStr(int32_t{-3}) == "-3" && IntToStr(int64_t{1} << 40) == "1099511627776" &&
            IntToStr(uint64_t{7}) == "7",
        "IntToStr");
  // The width is a minimum: 255 at width 4 gives 00FF, while 16 at width 1 still takes two digits,
  // 10.
  Check(IntToHex(int32_t{255}, 4) == "00FF" && IntToHex(int64_t{16}, 1) == "10", "IntToHex");
  int32_t i32 = 0;
  int64_t i64 = 0;
  Check(StrToInt("12") == 12 && StrToIntDef("x", 4) == 4 && TryStrToInt("5", i32) && i32 == 5,
        "StrToInt");
  // 9000000000 is beyond the int32_t range, so only the 64-bit parse can hold it.
  Check(StrToInt64("9000000000") == 9000000000LL && StrToInt64Def("x", 2) == 2 &&
            TryStrToInt64("6", i64) && i64 == 6,
        "StrToInt64");

  const Variant when = VarFromDateTime(day);
  Check(VarToDateTime(when) == day && VarIsStr(Variant(std::string("a"))),
        "VarToDateTime, VarIsStr");
  Check(VarToStr(Variant(int32_t{42})) == "42" && VarTypeAsText(varInteger) == "Integer",
        "VarToStr, VarTypeAsText");
  Check(VarAsType(Variant(std::string("8")), varInteger) == Variant(int32_t{8}), "VarAsType");
  const Variant list = VarArrayOf(std::vector<Variant>{Variant(int32_t{1}), Variant(int32_t{2})});
  // The array made with bounds 0 to 2 has a low bound of 0; the two-item list has a high bound of
  // 1, so it is counted from zero.
  const Variant made = VarArrayCreate({0, 2}, varVariant);
  Check(VarArrayDimCount(list) == 1 && VarArrayLowBound(made, 1) == 0 &&
            VarArrayHighBound(list, 1) == 1,
        "VarArrayOf, VarArrayCreate, bounds");
  const Variant one(int32_t{1});
  const Variant two(int32_t{2});
  Check(VarCompareValue(one, two) == vrLessThan && one != two && one < two && one <= two &&
            two > one && two >= one && !(one == two),
        "comparisons");
  // Integer one over integer two must give 0.5 and not 0.
  Check(one + two == Variant(int32_t{3}) && two - one == one && one * two == two &&
            VarToStr(one / two) == "0.5" && -one == Variant(int32_t{-1}),
        "arithmetic");
  Check(VarAnd(Variant(true), Variant(false)) == Variant(false) &&
            VarOr(Variant(true), Variant(false)) == Variant(true) &&
            VarXor(Variant(true), Variant(true)) == Variant(false) &&
            VarNot(Variant(false)) == Variant(true),
        "VarAnd, VarOr, VarXor, VarNot");
  if (failures == 0) std::printf("helpers ok\n");
  return failures == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The one argument is the database file path; a usage error exits with 2 and a failure with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: host <database file>\n");
    return 2;
  }
  const std::string file = argv[1];
  {
    // The creator lives in its own scope, so it is destroyed before disk opens the same file.
    zel::TDiskMgr creator;
    creator.SetFileName(file);
    creator.SetPageSize(4096);
    creator.CreateNewFile();
  }
  zel::TDiskMgr disk;
  disk.SetFileName(file);
  disk.SetPageSize(4096);
  disk.Open();
  const long long size = static_cast<long long>(disk.GetFileSize());
  disk.Close();
  bool caught = false;
  // If this call returns without throwing, caught stays false and main exits with 1.
  try {
    zel::ZelDatabaseError(0x2809, "THost.Main", "Table CUSTOMERS");
  } catch (const zel::EZelDatabaseError& e) {
    std::printf("file of %lld bytes; error 0x%04X caught\n", size,
                static_cast<unsigned>(e.ErrorCode()));
    caught = true;
  }
  if (!caught) return 1;

  zel::TZelDataBase db;
  // The SQL database gets its own file beside the one made above.
  db.SetDataBaseName(file + ".sql.zel");
  db.CreateDatabase();
  zel::TZelQuery query;
  query.SetDataBase(&db);
  query.SQL().SetText(
      "CREATE TABLE items (id INTEGER, label VARCHAR(20), PRIMARY KEY (id));"
      "INSERT INTO items VALUES (:id, :label)");
  // The parameters are filled only after the SQL text that names them has been set.
  query.ParamByName("id")->SetAsInteger(1);
  query.ParamByName("label")->SetAsString("first");
  query.ExecSQL();
  // With :low at 0 the single row passes, so the printed line should read rows 1:first;.
  query.SQL().SetText("SELECT id, label FROM items WHERE id > :low");
  query.ParamByName("low")->SetAsInteger(0);
  query.Open();
  std::string rows;
  for (query.First(); !query.Eof(); query.Next())
    rows += std::to_string(query.FieldByName("id")->AsInteger()) + ":" +
            query.FieldByName("label")->AsString() + ";";
  query.Close();
  std::printf("rows %s\n", rows.c_str());
  // The exit code is 0 only when every helper check passed.
  return Helpers() ? 0 : 1;
}
