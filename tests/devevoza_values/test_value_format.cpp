// Values through display formats, and back through the parsers: the sign,
// fill and floating rules, dates with their widths and window, logicals,
// and round trips of random dates and decimals per format.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;
using dvztest::rawDecimal;

// Checks that integer, decimal, date and logical cells come out of valFormat as exact fields, and
// that formatted text parses back to the same value. The fixed tables pair an input and a format
// with the expected result and messages. The random tests send a value through valFormat and then
// through valDecimalFromString or valDateFromString, and compare the cells rather than the text.
// Separators and date order come from the shared session parameters behind drargs(), so a test
// sets them before it formats. Messages gather in dvzfake, and the tables that check them reset it
// before each row.
class ValueFormat : public dvztest::ValuesTest {};

struct NumberCase {
  const char* value;   // a decimal, or "i:<n>" for an integer cell
  const char* format;
  const char* shown;   // the field of the format's width; "" when it does not fit
  // Passed straight to valFormat; with it, integer 0 through "-zz9" keeps the minus sign and shows
  // "-  0".
  bool negativeZero = false;
};

// A field with no place for the sign counts as too narrow, like one short of digits: -5 through
// "zzz9" fails, while "(zz9)" shows "(  5)". Extra fraction digits are rounded, so 2.345 through
// "9.99" gives 2.35. A comma with no digit before it takes the fill, hence "****45" for 45 in
// "**,**9".
const NumberCase kNumberCases[] = {
    {"1234.5", "->>,>>9.99", "  1,234.50"},
    {"-1234.5", "->>,>>9.99", " -1,234.50"},
    {"5", "->>,>>9.99", "      5.00"},
    {"-5", "->>,>>9.99", "     -5.00"},
    {"i:5", "zzz9", "   5"},
    {"i:-5", "zzz9", ""},
    {"i:-5", "(zz9)", "(  5)"},
    {"i:5", "(zz9)", "   5 "},
    {"i:-5", "zz9CR", "  5CR"},
    {"i:5", "zz9CR", "  5  "},
    {"i:-5", "zz9DB", "  5DB"},
    {"2.345", "9.99", "2.35"},
    {"-2.345", "9.99", ""},
    {"i:1234", "zz9", ""},
    {"i:0", "zz9", "  0"},
    {"i:0", "zzz", "   "},
    {"i:0", "-zz9", "-  0", true},
    {"i:12345", "zz,zz9", "12,345"},
    {"i:45", "zz,zz9", "    45"},
    {"i:45", "**,**9", "****45"},
    {"i:45", "99,999", "00,045"},
    {"i:-45", "+999", "-045"},
    {"i:45", "+999", "+045"},
    {"i:45", "999-", "045 "},
    {"i:-45", "999-", "045-"},
    {"1.2345", ">>9.99<<", "1.2345"},
    {"12.3456", ">>9.99<<", "12.346"},  // one ">" gives room for one "<"
    {"123.4567", ">>9.99<<", "123.46"},
    {"0.5", ">>9.99", "  0.50"},
    {"0.5", ">>>.99", "   .50"},
};

TEST_F(ValueFormat, NumbersThroughFormats) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.format);
    dvzfake::reset();
    BigCell cell(60);
    std::string value = c.value;
    if (value.rfind("i:", 0) == 0) cellSetScalar(cell.get(), kTypeInteger, std::stoi(value.substr(2)));
    else putDecimal(cell.get(), value);
    // The width depends on the cell's type, so the cell has to be filled first.
    int width = fmFormatLength(cell->type, c.format);
    char out[64];
    int status = valFormat(cell.get(), out, width, c.format, c.negativeZero, false);
    // A value that does not fit still returns 0 when messages are on; the question marks and the
    // message tell the two outcomes apart.
    EXPECT_EQ(status, 0);
    // Only an empty string marks a misfit; the three blanks expected for 0 through "zzz" are a
    // real result.
    if (*c.shown) {
      EXPECT_EQ(std::string(out), c.shown);
      EXPECT_TRUE(dvzfake::message_numbers().empty());
    } else {
      EXPECT_EQ(std::string(out), std::string(width, '?'));
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgFormatTooNarrow});
    }
  }
  // Quiet: no message, result 2.
  dvzfake::reset();
  BigCell cell(60);
  cellSetScalar(cell.get(), kTypeInteger, 1234);
  char out[8];
  EXPECT_EQ(valFormat(cell.get(), out, 3, "zz9", false, true), 2);
  EXPECT_STREQ(out, "???");
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(ValueFormat, LongUnnormalisedDecimalsAreReadWhole) {
  // A product of two 61-digit operands, not yet rounded: 122 digits.
  BigCell a(250), b(250);
  // Each operand has a leading zero and 60 fraction digits, so the product has 2 + 120 = 122
  // digits. Its value is 10 to the power of -119, which the format below rounds to 0.00.
  putDecimal(a.get(), "0." + std::string(59, '0') + "5");
  putDecimal(b.get(), "0." + std::string(59, '0') + "2");
  ASSERT_EQ(decMultiply(a.get(), b.get()), 0);
  ASSERT_EQ(decCount(a.get()), 122);
  char out[16];
  EXPECT_EQ(valFormat(a.get(), out, 6, ">>9.99", false, true), 0);
  EXPECT_STREQ(out, "  0.00");
  EXPECT_EQ(valFormat(a.get(), out, 2, "z9", false, false), 0);  // the plain text in message 74
  char text[300];
  size_t used = 0;
  EXPECT_EQ(valToString(a.get(), text, sizeof text, &used, 0), 0);
  EXPECT_EQ(used, 122u);  // "." and the 120 fraction digits, a blank
  EXPECT_EQ(valConvert(a.get(), kTypeCharacter), 2);  // longer than the 100-byte work area
  EXPECT_EQ(dvzfake::message_numbers().back(), kMsgDefaultTextTooLong);
}

TEST_F(ValueFormat, SessionSeparatorsReplaceTheFormats) {
  // The format strings keep "," and "." as their own notation; the session's characters replace
  // them in the output, so -1234.5 becomes " -1.234,50".
  drargs().thousandsSep = '.';
  drargs().decimalPoint = ',';
  BigCell cell(60);
  putDecimal(cell.get(), "-1234.5");
  char out[16];
  ASSERT_EQ(valFormat(cell.get(), out, 10, "->>,>>9.99", false, false), 0);
  EXPECT_STREQ(out, " -1.234,50");
  putDecimal(cell.get(), "1234.5");
  // Plain conversion to text uses the session's decimal point but puts in no thousands separator.
  ASSERT_EQ(valConvert(cell.get(), kTypeCharacter), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cellBytes(cell.get()))), "1234,5");
}

TEST_F(ValueFormat, DatesAndLogicals) {
  struct DateCase {
    const char* date;  // y-m-d
    const char* format;
    const char* shown;
  };
  // A two-digit year must lie within the window: 2049 shows as 49, while 1949 fills the field with
  // question marks. "99/99" has no place for the year and fails as well.
  const DateCase cases[] = {
      {"1949-1-2", "99/99/9999", "01/02/1949"},
      {"1949-1-2", "99/99/99", "????????"},
      {"2049-1-2", "99/99/99", "01/02/49"},
      {"2003-1-2", "999999", "010203"},
      {"2003-1-2", "99999999", "01022003"},
      {"2003-1-2", "99-99-99", "01-02-03"},
      {"2003-1-2", "99/99", "?????"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.format);
    dvzfake::reset();
    DbutDate date{0, 0, 0, 'g'};
    ASSERT_EQ(std::sscanf(c.date, "%hd-%hd-%hd", &date.year, &date.month, &date.day), 3);
    int32_t day;
    // The cell holds a day number, so the parsed date is converted before it is stored.
    ASSERT_EQ(dbut_utDateToLong(&day, &date), 0);
    BigCell cell(60);
    cellSetScalar(cell.get(), kTypeDate, day);
    char out[32];
    int width = static_cast<int>(std::strlen(c.format));
    EXPECT_EQ(valFormat(cell.get(), out, width, c.format, false, false), 0);
    EXPECT_EQ(std::string(out), c.shown);
    bool fits = c.shown[0] != '?';
    EXPECT_EQ(dvzfake::message_numbers(), fits ? std::vector<int64_t>{} : std::vector<int64_t>{kMsgFormatTooNarrow});
  }
  BigCell flag(60);
  char out[16];
  cellSetScalar(flag.get(), kTypeLogical, 1);
  valFormat(flag.get(), out, 8, "Active/Inactive", false, false);
  EXPECT_STREQ(out, "Active  ");
  cellSetScalar(flag.get(), kTypeLogical, 0);
  valFormat(flag.get(), out, 8, "Active/Inactive", false, false);
  EXPECT_STREQ(out, "Inactive");
  // The flag alone decides: the cell keeps its logical type and its old value, yet the output is
  // "?" padded to the width.
  flag->flags = kCellUnknown;
  valFormat(flag.get(), out, 3, "yes/no", false, false);
  EXPECT_STREQ(out, "?  ");
}

TEST_F(ValueFormat, LogicalAndFormattedDecimalInput) {
  struct Case {
    int type;
    const char* text;
    const char* format;
    const char* expected;  // rawDecimal or the logical's 0/1; "" after the message
    int64_t message;
  };
  // Abbreviations are accepted, and "o", which starts both "on" and "off", resolves to true. Empty
  // input matches the half of the format that is empty. Decimals are expected as digits, a slash
  // and the scale without trailing zeros, so "1,234.50" is "12345/1". A sign on both sides, as in
  // "-045-", is refused.
  const Case cases[] = {
      {kTypeLogical, "of", "on/off", "0", 0},
      {kTypeLogical, "o", "on/off", "1", 0},
      {kTypeLogical, "x", "on/off", "", 87},
      {kTypeLogical, "", "/off", "1", 0},
      {kTypeLogical, "", "on/", "0", 0},
      {kTypeDecimal, "  5CR", "zz9CR", "-5/0", 0},
      {kTypeDecimal, "  5  ", "zz9CR", "5/0", 0},
      {kTypeDecimal, "(  5)", "(zz9)", "-5/0", 0},
      {kTypeDecimal, "   5 ", "(zz9)", "5/0", 0},
      {kTypeDecimal, "1,234.50", "->>,>>9.99", "12345/1", 0},
      {kTypeDecimal, " -1,234.50", "->>,>>9.99", "-12345/1", 0},
      {kTypeDecimal, "045-", "999-", "-45/0", 0},
      {kTypeDecimal, "-045-", "999-", "", 77},
      {kTypeDecimal, "  5XY", "zz9CR", "", 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.format);
    dvzfake::reset();
    BigCell cell(60);
    cell->type = static_cast<uint8_t>(c.type);
    int status = c.type == kTypeLogical ? valLogicalFromString(cell.get(), c.text, c.format)
                                        : valDecimalFromString(cell.get(), c.text, c.format);
    if (c.message) {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message});
      // A refused text must leave the cell unknown, so that no partly parsed number can be read
      // from it.
      EXPECT_EQ(cell->flags, kCellUnknown);
    } else {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(c.type == kTypeLogical ? std::to_string(cellGet<int32_t>(cell.get())) : rawDecimal(cell.get()),
                c.expected);
    }
  }
}

// ---- Round trips -------------------------------------------------------------

struct RoundTripFormat {
  const char* format;
  int integers;   // integer digits the format can show
  // Also the upper limit for random fraction digits, so that formatting rounds nothing away and
  // the parsed value can be compared exactly.
  int fraction;   // fraction digits it always shows
  bool negative;  // it has a place for the sign
};

const RoundTripFormat kDecimalFormats[] = {
    {"->>,>>9.99", 5, 2, true},       {"zzz9", 4, 0, false},          {"(zz9)", 3, 0, true},
    {"zz9CR", 3, 0, true},            {">>>,>>9.999<<", 6, 3, false}, {"+99999.9", 5, 1, true},
    {"->>,>>>,>>>,>>9.9999", 11, 4, true}, {"**,**9.99-", 5, 2, true},
};

// The integer part, the fraction or both may be left out, so ".5", "12", "-" and an empty string
// are all possible results, as are leading zeros.
std::string randomDecimal(std::mt19937_64& random, const RoundTripFormat& f) {
  int integers = std::uniform_int_distribution<int>(0, f.integers)(random);
  int fraction = std::uniform_int_distribution<int>(0, f.fraction)(random);
  // The sign is drawn only for formats that can show it; a negative value would not fit the
  // others.
  std::string text = f.negative && random() % 2 ? "-" : "";
  for (int i = 0; i < integers; ++i) text += static_cast<char>('0' + random() % 10);
  if (fraction) text += '.';
  for (int i = 0; i < fraction; ++i) text += static_cast<char>('0' + random() % 10);
  return text;
}

TEST_F(ValueFormat, RandomDecimalsRoundTripThroughTheirFormats) {
  std::mt19937_64 random(141);
  for (const RoundTripFormat& f : kDecimalFormats) {
    int width = fmFormatLength(kTypeDecimal, f.format);
    ASSERT_EQ(fmValidate(kTypeDecimal, f.format), 0) << f.format;
    for (int i = 0; i < 10000; ++i) {
      std::string value = randomDecimal(random, f);
      BigCell cell(60), back(60);
      putDecimal(cell.get(), value);
      // The values have at most 15 digits, 4 of them fractional, so this rounding does not change
      // the number.
      ASSERT_EQ(decRound(cell.get(), 20), 0);
      char out[64];
      // In quiet mode a misfit returns 2 instead of 0, so the loop stops at the first value that
      // does not fit.
      ASSERT_EQ(valFormat(cell.get(), out, width, f.format, false, true), 0) << value << " " << f.format;
      back->type = kTypeDecimal;
      ASSERT_EQ(valDecimalFromString(back.get(), out, f.format), 0) << "'" << out << "' " << f.format;
      ASSERT_EQ(rawDecimal(back.get()), rawDecimal(cell.get())) << "'" << out << "' " << f.format;
    }
  }
}

TEST_F(ValueFormat, RandomDatesRoundTripThroughTheirFormats) {
  struct DateFormat {
    const char* format;
    const char* order;
    bool twoDigitYear;
  };
  const DateFormat formats[] = {{"99/99/9999", "mdy", false}, {"99-99-99", "mdy", true},
                                {"99999999", "dmy", false},   {"999999", "ymd", true},
                                {"9999.99.99", "ymd", false}};
  std::mt19937_64 random(4196);
  for (const DateFormat& f : formats) {
    // valDateFromString receives no format, so it depends on the session's date order to read
    // digits such as "010203".
    drargs().dateOrder = f.order;
    for (int i = 0; i < 10000; ++i) {
      DbutDate date{0, 0, 0, 'g'};
      // Two-digit years are drawn from 1950 to 2049, the hundred years that can be read back
      // without doubt; the other formats get 1 to 9999.
      date.year = static_cast<int16_t>(f.twoDigitYear ? 1950 + random() % 100 : 1 + random() % 9999);
      date.month = static_cast<int16_t>(1 + random() % 12);
      // Day 28 exists in every month, so no draw gives an invalid date.
      date.day = static_cast<int16_t>(1 + random() % 28);
      int32_t day;
      ASSERT_EQ(dbut_utDateToLong(&day, &date), 0);
      BigCell cell(60), back(60);
      cellSetScalar(cell.get(), kTypeDate, day);
      char out[32];
      ASSERT_EQ(valFormat(cell.get(), out, static_cast<int>(std::strlen(f.format)), f.format, false, true), 0);
      back->type = kTypeDate;
      ASSERT_EQ(valDateFromString(back.get(), out), 0) << out << " " << f.format;
      ASSERT_EQ(cellGet<int32_t>(back.get()), day) << out << " " << f.format;
    }
  }
}

}  // namespace
