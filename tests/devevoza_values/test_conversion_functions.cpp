// The conversion, calendar and clock functions through the evaluator, each
// table in an ISO 8859-1 and a UTF-8 session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/runtime/calendar.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/support/process_hooks.h"
#include "expr_trees.h"

namespace {

using namespace exprtest;
using dvztest::Cp;
using dvztest::SessionCodePage;

// Builds expression trees by function number, evaluates them and compares the result as text,
// mostly through tables given to runInBothSessions. Date and dayOf supply the date operands.
// ToRowidForms calls exprEval directly for its table because it looks into the resulting cell, and
// TheSessionClock scripts both the time of day and the millisecond clock so that its expected
// values are fixed.
Bytes Date(int32_t day) { return scalar(kTypeDate, day); }

// Expected day numbers come from dateToJulian, so the tables hold the functions to the calendar
// routine and not to written-out numbers. A date it refuses fails the calling test, which still
// runs on.
int32_t dayOf(int year, int month, int day) {
  CalendarDate date{year, month, day, 'g'};
  int32_t number = 0;
  EXPECT_EQ(dateToJulian(&number, &date), 0);
  return number;
}

class ConversionFunctions : public ExprEval {};

TEST_F(ConversionFunctions, IntegerDecimalAndLogical) {
  runInBothSessions({
      {"INTEGER of a text", N(30, {C("12")}), "12"},
      {"INTEGER of TRUE", N(30, {L(true)}), "1"},
      {"INTEGER of a decimal rounds", N(30, {D("2.5")}), "3"},
      {"INTEGER of a date is its day number", N(30, {Date(100)}), "100"},
      {"INTEGER of a text that is no number", N(30, {C("x")}), "fail:76"},
      {"DECIMAL of a text", N(33, {C("1.25")}), "dec:1.25"},
      {"DECIMAL of FALSE", N(33, {L(false)}), "dec:0"},
      {"DECIMAL of an integer", N(33, {I(-7)}), "dec:-7"},
      {"LOGICAL of yes", longForm(259, {C("yes")}), "yes"},
      {"LOGICAL of maybe is unknown", longForm(259, {C("maybe")}), "?"},
      {"LOGICAL of 0", longForm(259, {I(0)}), "no"},
      {"LOGICAL of a decimal", longForm(259, {D("0.01")}), "yes"},
      {"LOGICAL of the unknown value", longForm(259, {U()}), "?"},
      {"LOGICAL with a format", longForm(259, {C("oui"), C("oui/non")}), "yes"},
      {"LOGICAL with an unknown format", longForm(259, {C("yes"), U(kTypeCharacter)}), "?"},
  });
}

TEST_F(ConversionFunctions, StringWithTimeFormats) {
  // Times are seconds since midnight: 49500 is 13 * 3600 + 45 * 60, hence 1:45 PM, and 43200 is
  // noon, hence 12:00 p. A negative time counts back from midnight, so -1 is 86399 seconds, or
  // 23:59:59. Without a time format the same kind of integer prints as a plain number.
  runInBothSessions({
      {"afternoon on the 12-hour clock", N(31, {I(49500), C("HH:MM:SS AM")}), "' 1:45:00 PM'"},
      {"a negative time wraps", N(31, {I(-1), C("HH:MM:SS")}), "'23:59:59'"},
      {"midnight is 12 AM", N(31, {I(0), C("HH:MM AM")}), "'12:00 AM'"},
      {"lower-case marker", N(31, {I(43200), C("hh:mm a")}), "'12:00 p'"},
      {"without a format", N(31, {I(42)}), "'42'"},
      {"a logical", N(31, {L(true)}), "'yes'"},
      {"a numeric format", N(31, {I(42), C(">>>9")}), "'  42'"},
      {"zeros of a numeric format", N(31, {I(42), C("9999")}), "'0042'"},
      {"an unknown format", N(31, {I(42), U(kTypeCharacter)}), "?"},
  });
}

TEST_F(ConversionFunctions, ToRowidForms) {
  struct RowidCase {
    const char* text;
    int length;  // -1: the unknown value
  };
  // After the lower-case "0x" each pair of hex digits makes one byte, so eight digits give length
  // 4 and none gives a known rowid of length 0. Upper-case digits, an odd count, a missing prefix
  // and other letters all give the unknown value, not a failure.
  const RowidCase cases[] = {{"0x0000001a", 4}, {"0x", 0}, {"0x1A", -1}, {"0x1", -1}, {"1a2b", -1}, {"0xzz", -1}};
  for (const RowidCase& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes tree = N(219, {C(c.text)});
    ExprContext context;
    context.segment = tree.data();
    context.segmentSize = tree.size();
    ValueCell* rowid = exprEval(tree.data(), context);
    ASSERT_NE(rowid, nullptr);
    EXPECT_EQ(rowid->type, kTypeRowid);
    if (c.length < 0) {
      EXPECT_TRUE(rowid->flags & kCellUnknown);
    } else {
      EXPECT_EQ(rowid->flags, 0);
      ASSERT_EQ(rowid->length, c.length);
      if (c.length == 4) {
        EXPECT_EQ(rowid->value[3], 0x1a);
        // STRING gives the text form back.
        EXPECT_EQ(eval(N(31, {tree})), std::string("'") + c.text + "'");
      }
    }
    tstkRelease(mark);
  }
  EXPECT_EQ(eval(N(219, {C("0x" + std::string(512, 'a'))})), "?");  // 514 bytes: too long
}

TEST_F(ConversionFunctions, CalendarParts) {
  const int32_t leapDay = dayOf(2000, 2, 29);
  runInBothSessions({
      {"MONTH", N(26, {Date(leapDay)}), "2"},
      {"DAY", N(27, {Date(leapDay)}), "29"},
      {"YEAR", N(28, {Date(leapDay)}), "2000"},
      {"DATE of month, day and year", N(32, {I(2), I(29), I(2000)}), ("date:" + std::to_string(leapDay)).c_str()},
      {"DATE with an invalid day", N(32, {I(2), I(30), I(2000)}), "fail:81"},
      {"DATE with an invalid month", N(32, {I(13), I(1), I(2000)}), "fail:80"},
      {"DATE in year 0", N(32, {I(1), I(1), I(0)}), "fail:79"},
      {"DATE with an unknown day", N(32, {I(1), U(), I(2000)}), "?"},
      {"DATE of a day number", N(32, {I(5)}), "date:5"},
  });
  for (int32_t d : {-15, -7, -1, 0, 1, 6, 7, 100000}) {
    dvzfake::reset();
    // The C++ remainder keeps the sign of the dividend, so 7 is added before the second remainder:
    // day -1 gives -1, then 6, then weekday 7, while day 0 gives weekday 1.
    EXPECT_EQ(eval(N(29, {Date(d)})), std::to_string(((d % 7 + 7) % 7) + 1)) << d;
  }
}

TEST_F(ConversionFunctions, TheSessionClock) {
  // The fields run from seconds up to years, with months counted from 0 and years from 1900: month
  // 1 is February and year 100 is 2000.
  dvzfake::script_text("dbdGetTime", "5 4 3 2 1 100");  // 2000-02-02 03:04:05
  EXPECT_EQ(eval(N(43, {})), "date:" + std::to_string(dayOf(2000, 2, 2)));
  EXPECT_EQ(eval(N(67, {})), std::to_string(5 + 4 * 60 + 3 * 3600));
  static int64_t now = 0;
  ProcessHooks hooks{};
  // The variable is static so that the lambda can read it without a capture and the test can move
  // the clock between calls.
  hooks.clockMillis = [] { return now; };
  rtSetHooks(hooks);
  now = 1000;
  // TRUE restarts the timer and the other forms only read it. Started at 1000, it reads 250 at
  // 1250 with FALSE; TRUE at 1250 still returns the old 250 but restarts, so 1300 reads 50.
  eval(N(149, {L(true)}));
  now = 1250;
  EXPECT_EQ(eval(N(149, {L(false)})), "250");
  EXPECT_EQ(eval(N(149, {L(true)})), "250");
  now = 1300;
  EXPECT_EQ(eval(N(149, {})), "50");
  rtResetHooks();
}

}  // namespace
