// The conversion matrix: one value of each internal type into the C types,
// with what lands in the buffer, the length or indicator, the result and
// the pending code (19 01004, 43 S1C00, 49 07006, 58 22003, 59 22018,
// 62 22026, 104 01S07).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "odbc/convert.h"
#include "odbc/interval.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies the object's bytes in the machine's own order, so that expected values can be compared
// with the buffer byte for byte.
template <class T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
// Adds no terminator. A case that expects one writes it into the literal and passes an explicit
// count, because a plain literal would stop at the first zero unit.
std::string Wide(std::u16string text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}
std::string Date(int y, int m, int d) { return Raw(SQL_DATE_STRUCT{SQLSMALLINT(y), SQLUSMALLINT(m), SQLUSMALLINT(d)}); }
std::string Time(int h, int m, int s) { return Raw(SQL_TIME_STRUCT{SQLUSMALLINT(h), SQLUSMALLINT(m), SQLUSMALLINT(s)}); }
// A time cell as a database time fills it: the structure, then billionths.
std::string TimeCell(int h, int m, int s, SQLUINTEGER fraction) {
  // The time structure is six bytes, so two zero bytes bring the fraction to offset 8 and the cell
  // to twelve bytes.
  return Time(h, m, s) + std::string(2, '\0') + Raw(fraction);
}
// A time read as a timestamp lands on today's date.
std::string TodayAt(int h, int m, int s, SQLUINTEGER fraction) {
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // tm_year counts from 1900 and tm_mon from 0, while the ODBC structure holds the calendar year
  // and a month from 1.
  return Raw(SQL_TIMESTAMP_STRUCT{SQLSMALLINT(today.tm_year + 1900), SQLUSMALLINT(today.tm_mon + 1),
                                  SQLUSMALLINT(today.tm_mday), SQLUSMALLINT(h), SQLUSMALLINT(m), SQLUSMALLINT(s),
                                  fraction});
}
// The moment is fixed at 2001-02-03 04:05:06, so cases differ only in the fraction, which is in
// billionths of a second.
std::string Stamp(SQLUINTEGER fraction) {
  return Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, fraction});
}
// A numeric structure's bytes: precision, scale, sign, 16 magnitude bytes.
std::string Numeric(int precision, int scale, int sign, unsigned __int128 magnitude) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = SQLCHAR(precision), n.scale = SQLSCHAR(scale), n.sign = SQLCHAR(sign);
  // Stores the magnitude with the lowest byte first: 12345 is 0x3039, giving 0x39, 0x30 and then
  // zeros. The sign is kept apart, with 1 for positive and 0 for negative.
  for (auto& b : n.val) b = SQLCHAR(magnitude & 0xFF), magnitude >>= 8;
  return Raw(n);
}
// Interval structures: year-month and day-time.
std::string YearMonth(int16_t cType, bool negative, SQLUINTEGER year, SQLUINTEGER month) {
  // Zeroing first matters because the structure is compared as raw bytes, including the part of
  // the union that a year-month value does not use.
  SQL_INTERVAL_STRUCT v{};
  // ODBC numbers the interval C types 100 above the codes stored in the structure, so
  // SQL_C_INTERVAL_YEAR, 101, becomes SQL_IS_YEAR, 1.
  v.interval_type = static_cast<SQLINTERVAL>(cType - 100);
  v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  v.intval.year_month = {year, month};
  return Raw(v);
}
// The fraction is in millionths here, unlike the billionths of a timestamp: 6.5 seconds is second
// 6 and fraction 500000.
std::string DaySecond(int16_t cType, bool negative, SQLUINTEGER day, SQLUINTEGER hour, SQLUINTEGER minute,
                      SQLUINTEGER second, SQLUINTEGER fraction) {
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = static_cast<SQLINTERVAL>(cType - 100);
  v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  v.intval.day_second = {day, hour, minute, second, fraction};
  return Raw(v);
}
// Works in 128 bits because the largest use, 10 to the 38th, is far beyond 64 bits. Zero or a
// negative n gives 1.
unsigned __int128 Pow10(int n) {
  unsigned __int128 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// One conversion and its expected outcome. An rc of 0 is success, 1 a warning with data delivered,
// and -1 a failure, for which expected and length are not looked at.
struct Case {
  const char* name;
  int32_t type;        // internal type
  std::string source;  // the value's bytes (wide text: UTF-16 units)
  int16_t cType;
  SQLLEN bufferLength;
  int rc;
  int pending;           // 0: none
  std::string expected;  // bytes in the buffer (success and warnings)
  SQLLEN length;         // length/indicator out (success and warnings)
  // precision and scale describe the target and matter to the numeric cases. columnScale goes to
  // the source and sets how many fraction digits a time or timestamp prints.
  int precision = 0, scale = 0, columnScale = 0;
  // Zero leaves the default of two leading digits in force.
  int intervalPrecision = 0;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of a dump of
// its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Convert : public ::testing::TestWithParam<Case> {};

// Runs the whole path a fetched cell takes: the bytes become a one-row column, Conv_SourceOfCell
// describes the cell, and Conv_Value converts it into the caller's buffer.
TEST_P(Convert, Value) {
  const Case& c = GetParam();
  // The value is one dataset element as wide as its bytes.
  std::string element = c.source;
  DatasetColumn column{c.type, int32_t(element.size()), nullptr, reinterpret_cast<uint8_t*>(element.data())};
  ConvSource source;
  ASSERT_TRUE(Conv_SourceOfCell(column, 0, c.columnScale, &source));
  // At least 64 bytes are allocated, so buffer[0] exists even for a case with a buffer length of
  // 0, while the converter is still told the case's own length. The fill byte shows whether
  // anything was written.
  std::vector<char> buffer(std::max<SQLLEN>(c.bufferLength, 64), '\x7E');
  SQLLEN length = -99;
  int pending = 0;
  ConvTarget target{c.cType, buffer.data(), c.bufferLength, &length, c.precision, c.scale, c.intervalPrecision};
  EXPECT_EQ(Conv_Value(source, target, &pending), c.rc);
  EXPECT_EQ(pending, c.pending);
  // Only the first byte is checked after a failure, which is enough to catch a converter that
  // writes before it has validated the value.
  if (c.rc < 0) {
    EXPECT_EQ(buffer[0], '\x7E') << "a failure leaves the buffer untouched";
    return;
  }
  // Compares as many bytes as the case lists. Text cases include the terminator in expected, so a
  // missing one fails here.
  EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
  EXPECT_EQ(length, c.length);
}

const std::string kTwenty = "abcdefghijklmnopqrst";

// Integer targets accept blanks on both sides, a bare trailing point and a trailing letter, so
// "12." and "12x" both give 12, but "12.5" and empty text are refused with 59. Doubles accept "$"
// and grouping commas yet refuse a trailing blank. A well-formed number outside the type's range
// gives 58. Leading zeros do not count towards overflow, so the largest unsigned 64-bit value
// still fits behind five of them.
INSTANTIATE_TEST_SUITE_P(TextToNumber, Convert, ::testing::Values(
    Case{"LongMin", DST_CHAR, "  -2147483648 ", SQL_C_LONG, 4, 0, 0, Raw<int32_t>(INT32_MIN), 4},
    Case{"LongOver", DST_CHAR, "2147483648", SQL_C_LONG, 4, -1, 58, "", 0},
    Case{"ULongMinus", DST_CSTRING, "-1", SQL_C_ULONG, 4, -1, 58, "", 0},
    Case{"ULongMinusZero", DST_CSTRING, "-0", SQL_C_ULONG, 4, 0, 0, Raw<uint32_t>(0), 4},
    Case{"ShortPoint", DST_CHAR, "12.", SQL_C_SHORT, 2, 0, 0, Raw<int16_t>(12), 2},
    Case{"ShortLetter", DST_CHAR, "12x", SQL_C_SSHORT, 2, 0, 0, Raw<int16_t>(12), 2},
    Case{"ShortFraction", DST_CHAR, "12.5", SQL_C_SHORT, 2, -1, 59, "", 0},
    Case{"ShortEmpty", DST_CHAR, "", SQL_C_SHORT, 2, -1, 59, "", 0},
    Case{"TinyOver", DST_CHAR, "128", SQL_C_STINYINT, 1, -1, 58, "", 0},
    Case{"UBigintMax", DST_CHAR, "18446744073709551615", SQL_C_UBIGINT, 8, 0, 0, Raw<uint64_t>(UINT64_MAX), 8},
    Case{"SBigintMin", DST_CHAR, "-9223372036854775808", SQL_C_SBIGINT, 8, 0, 0, Raw<int64_t>(INT64_MIN), 8},
    Case{"SBigintOver", DST_CHAR, "9223372036854775808", SQL_C_SBIGINT, 8, -1, 58, "", 0},
    Case{"UBigintOver", DST_CHAR, "18446744073709551616", SQL_C_UBIGINT, 8, -1, 58, "", 0},
    Case{"UBigintLeadingZeros", DST_CHAR, "0000018446744073709551615", SQL_C_UBIGINT, 8, 0, 0,
         Raw<uint64_t>(UINT64_MAX), 8},
    Case{"UBigintTwentyFourDigits", DST_CHAR, "123456789012345678901234", SQL_C_UBIGINT, 8, -1, 58, "", 0},
    Case{"BitTwo", DST_CHAR, "2", SQL_C_BIT, 1, -1, 58, "", 0},
    Case{"BitJunk", DST_CHAR, "yes", SQL_C_BIT, 1, -1, 58, "", 0},
    Case{"DoubleGrouped", DST_CHAR, "1,234.5", SQL_C_DOUBLE, 8, 0, 0, Raw(1234.5), 8},
    Case{"DoubleDollar", DST_CHAR, "$12", SQL_C_DOUBLE, 8, 0, 0, Raw(12.0), 8},
    Case{"DoubleTrailingBlank", DST_CHAR, "12 ", SQL_C_DOUBLE, 8, -1, 59, "", 0},
    Case{"FloatNarrowed", DST_CHAR, "0.5", SQL_C_FLOAT, 4, 0, 0, Raw(0.5f), 4},
    Case{"WideToLong", DST_WSTRING, Wide(u"-42"), SQL_C_LONG, 4, 0, 0, Raw<int32_t>(-42), 4},
    Case{"WideToBigintLowest", DST_WSTRING, Wide(u" -9223372036854775808"), SQL_C_SBIGINT, 8, 0, 0,
         Raw<int64_t>(INT64_MIN), 8},
    Case{"WideNonAsciiToLong", DST_WSTRING, Wide(u"4\u00E92"), SQL_C_LONG, 4, -1, 59, "", 0},
    // Seventy units: longer than any number's digits, still read whole.
    Case{"WideLongDigitsToLong", DST_WSTRING, Wide(std::u16string(68, u'0') + u"42"), SQL_C_LONG, 4, 0, 0,
         Raw<int32_t>(42), 4},
    Case{"WideSeventyDigitsToLong", DST_WSTRING, Wide(std::u16string(70, u'9')), SQL_C_LONG, 4, -1, 58, "", 0}));

// The two numbers after the length are precision and scale. At scale 2, "123.456" becomes 12345
// with warning 104, and the integer -7 becomes 700 with sign 0. "1234.5" fails for precision 5 and
// scale 2, since only 5 - 2 = 3 integer digits are allowed. With precision 0 the digits of the
// text are counted, so "987.25" reports 5.
INSTANTIATE_TEST_SUITE_P(TextToNumeric, Convert, ::testing::Values(
    Case{"DropsFraction", DST_CHAR, "123.456", SQL_C_NUMERIC, 19, 1, 104, Numeric(5, 2, 1, 12345), 19, 5, 2},
    Case{"NegativeHalf", DST_CHAR, "-0.5", SQL_C_NUMERIC, 19, 0, 0, Numeric(2, 1, 0, 5), 19, 2, 1},
    // Twenty digits do not fit 64 bits; the magnitude carries 128.
    Case{"TwentyDigits", DST_CHAR, "12345678901234567890.5", SQL_C_NUMERIC, 19, 0, 0,
         Numeric(21, 1, 1, (unsigned __int128)12345678901234567890ull * 10 + 5), 19, 21, 1},
    Case{"ThirtyEightDigits", DST_CHAR, std::string(38, '9'), SQL_C_NUMERIC, 19, 0, 0,
         Numeric(38, 0, 1, Pow10(38) - 1), 19, 38, 0},
    Case{"PrecisionFromText", DST_CHAR, "987.25", SQL_C_NUMERIC, 19, 0, 0, Numeric(5, 2, 1, 98725), 19, 0, 2},
    Case{"IntegerDigitsOverPrecision", DST_CHAR, "1234.5", SQL_C_NUMERIC, 19, -1, 58, "", 0, 5, 2},
    Case{"Malformed", DST_CHAR, "1.2.3", SQL_C_NUMERIC, 19, -1, 59, "", 0, 10, 2},
    Case{"FromDouble", DST_DOUBLE, Raw(4294967296.0), SQL_C_NUMERIC, 19, 0, 0, Numeric(15, 0, 1, 4294967296ull), 19, 15, 0},
    Case{"FromInteger", DST_INT32, Raw<int32_t>(-7), SQL_C_NUMERIC, 19, 0, 0, Numeric(3, 2, 0, 700), 19, 3, 2}));

// The range is tested before the fraction is dropped: 2147483647.9 is refused for a long although
// its whole part would fit, and 255.5 is refused for an unsigned tiny. Inside the range the
// fraction goes without a warning, so -2.9 gives -2 with rc 0. NaN counts as out of range. Number
// text may be cut, as 123456 is to "123" in four bytes, but a double is not cut to fit a short
// binary buffer. A pairing that is not supported gives 49.
INSTANTIATE_TEST_SUITE_P(NumberSources, Convert, ::testing::Values(
    Case{"DoubleHalfToBit", DST_DOUBLE, Raw(0.5), SQL_C_BIT, 1, -1, 58, "", 0},
    Case{"DoubleOneToBit", DST_DOUBLE, Raw(1.0), SQL_C_BIT, 1, 0, 0, "\x01", 1},
    Case{"UTinyFraction", DST_DOUBLE, Raw(255.5), SQL_C_UTINYINT, 1, -1, 58, "", 0},
    Case{"UTinyWhole", DST_DOUBLE, Raw(255.0), SQL_C_UTINYINT, 1, 0, 0, "\xFF", 1},
    Case{"LongJustOver", DST_DOUBLE, Raw(2147483647.9), SQL_C_LONG, 4, -1, 58, "", 0},
    Case{"LongTruncates", DST_DOUBLE, Raw(-2.9), SQL_C_LONG, 4, 0, 0, Raw<int32_t>(-2), 4},
    Case{"TwoTo63Signed", DST_DOUBLE, Raw(9223372036854775808.0), SQL_C_SBIGINT, 8, -1, 58, "", 0},
    Case{"TwoTo63Unsigned", DST_DOUBLE, Raw(9223372036854775808.0), SQL_C_UBIGINT, 8, 0, 0,
         Raw<uint64_t>(9223372036854775808ull), 8},
    Case{"NaNToLong", DST_DOUBLE, Raw(std::nan("")), SQL_C_LONG, 4, -1, 58, "", 0},
    Case{"UInt32TopBitToLong", DST_UINT32, Raw<uint32_t>(0x80000000u), SQL_C_LONG, 4, -1, 58, "", 0},
    Case{"UInt32ToUBigint", DST_UINT32, Raw<uint32_t>(0xFFFFFFFFu), SQL_C_UBIGINT, 8, 0, 0, Raw<uint64_t>(0xFFFFFFFFu), 8},
    Case{"Int16ToTiny", DST_INT16, Raw<int16_t>(-129), SQL_C_TINYINT, 1, -1, 58, "", 0},
    Case{"Int8ToShort", DST_INT8, Raw<int8_t>(-5), SQL_C_SHORT, 2, 0, 0, Raw<int16_t>(-5), 2},
    Case{"UInt8ToStiny", DST_UINT8, Raw<uint8_t>(200), SQL_C_STINYINT, 1, -1, 58, "", 0},
    Case{"UTinyToChar", DST_UTINYINT, Raw<uint8_t>(200), SQL_C_CHAR, 8, 0, 0, std::string("200\0", 4), 3},
    Case{"Int32ToChar", DST_INT32, Raw<int32_t>(-2147483647), SQL_C_CHAR, 16, 0, 0, std::string("-2147483647\0", 12), 11},
    Case{"Int32ToShortBuffer", DST_INT32, Raw<int32_t>(123456), SQL_C_CHAR, 4, 1, 19, std::string("123\0", 4), 6},
    Case{"DoubleToChar", DST_DOUBLE, Raw(0.1), SQL_C_CHAR, 16, 0, 0, std::string("0.1\0", 4), 3},
    Case{"FloatToChar", DST_FLOAT, Raw(1.5f), SQL_C_WCHAR, 16, 0, 0, Wide(std::u16string(u"1.5\0", 4)), 6},
    Case{"Int16ToBinary", DST_INT16, Raw<int16_t>(0x0102), SQL_C_BINARY, 2, 0, 0, "\x02\x01", 2},
    Case{"DoubleToShortBinary", DST_DOUBLE, Raw(1.0), SQL_C_BINARY, 4, -1, 58, "", 0},
    Case{"Int32ToFloat", DST_INT32, Raw<int32_t>(3), SQL_C_FLOAT, 4, 0, 0, Raw(3.0f), 4},
    Case{"IntegerToGuid", DST_INT32, Raw<int32_t>(3), SQL_C_GUID, 16, -1, 49, "", 0},
    Case{"IntegerToDate", DST_INT32, Raw<int32_t>(3), SQL_C_TYPE_DATE, 6, -1, 49, "", 0},
    Case{"UnknownCType", DST_INT32, Raw<int32_t>(3), 1234, 4, -1, 49, "", 0}));

// A cut returns 1 with code 19, and the length still reports the whole value: twenty characters
// into ten bytes leave nine and a terminator, with length 20. Lengths for wide targets are in
// bytes. Cuts fall only between whole characters: "a" with an emoji needs four units including the
// terminator, so three units receive just "a". Hex output is cut by whole source bytes, so five
// bytes hold "0AFF". A zero-length buffer receives nothing, not even a terminator.
INSTANTIATE_TEST_SUITE_P(TextAndBytes, Convert, ::testing::Values(
    Case{"TextCut", DST_CHAR, kTwenty, SQL_C_CHAR, 10, 1, 19, std::string("abcdefghi\0", 10), 20},
    Case{"TextWhole", DST_CHAR_LEN2, std::string("\x03\0abc", 5), SQL_C_CHAR, 10, 0, 0, std::string("abc\0", 4), 3},
    Case{"TextZeroBuffer", DST_CSTRING, "abc", SQL_C_CHAR, 0, 1, 19, "", 3},
    // A cut never splits a UTF-8 sequence: "é" takes two bytes.
    Case{"TextCutBeforeSequence", DST_CHAR, "ab\xC3\xA9", SQL_C_CHAR, 4, 1, 19, std::string("ab\0", 3), 4},
    Case{"TextToWide", DST_CHAR, "a\xC3\xA9\xF0\x9F\x98\x80", SQL_C_WCHAR, 16, 0, 0,
         Wide(std::u16string(u"a\u00E9\U0001F600\0", 5)), 8},
    // The emoji's surrogate pair does not fit beside "a" in 3 units.
    Case{"TextToWideCutKeepsPair", DST_CHAR, "a\xF0\x9F\x98\x80", SQL_C_WCHAR, 6, 1, 19, Wide(std::u16string(u"a\0", 2)), 6},
    Case{"WideToText", DST_WCHAR_LEN4, Wide(std::u16string(u"\x03\x00\u00E9\U0001F600", 5)), SQL_C_CHAR, 16, 0, 0,
         std::string("\xC3\xA9\xF0\x9F\x98\x80\0", 7), 6},
    // A cut copy still reports the whole value's UTF-8 length.
    Case{"WideToTextCut", DST_WSTRING, Wide(u"a\u00E9bc"), SQL_C_CHAR, 3, 1, 19, std::string("a\0", 2), 5},
    Case{"WideToWideCutKeepsPair", DST_WSTRING, Wide(u"a\U0001F600"), SQL_C_WCHAR, 6, 1, 19, Wide(std::u16string(u"a\0", 2)), 6},
    Case{"TextToBinary", DST_CHAR, "abc", SQL_C_BINARY, 2, 1, 19, "ab", 3},
    Case{"TextToDate", DST_CHAR, "2001-02-03", SQL_C_TYPE_DATE, 6, -1, 43, "", 0},
    Case{"BytesHex", DST_BINARY, std::string("\x0A\xFF\x00", 3), SQL_C_CHAR, 16, 0, 0, std::string("0AFF00\0", 7), 6},
    Case{"BytesHexCut", DST_BINARY, std::string("\x0A\xFF\x00", 3), SQL_C_CHAR, 5, 1, 19, std::string("0AFF\0", 5), 6},
    Case{"BytesHexWide", DST_BINARY_LEN1, std::string("\x01\xAB", 2), SQL_C_WCHAR, 16, 0, 0, Wide(std::u16string(u"AB\0", 3)), 4},
    Case{"BytesToLong", DST_BINARY, "\x01\x02\x03\x04", SQL_C_LONG, 4, -1, 49, "", 0},
    Case{"GuidLower", DST_CHAR, "6f9619ff-8b86-d011-b42d-00c04fc964ff", SQL_C_GUID, 16, 0, 0,
         Raw(SQLGUID{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}}), 16},
    Case{"GuidShort", DST_CHAR, "6f9619ff-8b86-d011-b42d-00c04fc964f", SQL_C_GUID, 16, -1, 62, "", 0},
    Case{"GuidNoDashes", DST_CHAR, "6f9619ff_8b86_d011_b42d_00c04fc964ff", SQL_C_GUID, 16, -1, 59, "", 0},
    Case{"GuidFromWide", DST_WSTRING, Wide(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"), SQL_C_GUID, 16, -1, 49, "", 0}));

// The last number in some cases is columnScale. A date needs 11 bytes as text, and a shorter
// buffer is an error with 58 instead of a cut. A timestamp prints its fraction even when it is
// zero, ".00" at scale 2, whereas a time without a fraction prints none even at scale 6. Taking
// the time out of a timestamp drops the date silently, but a lost fraction of a single billionth
// warns with 104.
INSTANTIATE_TEST_SUITE_P(DateTime, Convert, ::testing::Values(
    Case{"DateShortBuffer", DST_DATE, Date(2001, 2, 3), SQL_C_CHAR, 8, -1, 58, "", 0},
    Case{"DateText", DST_DATE, Date(2001, 2, 3), SQL_C_CHAR, 11, 0, 0, std::string("2001-02-03\0", 11), 10},
    Case{"DateToTimestamp", DST_DATE, Date(2001, 2, 3), SQL_C_TYPE_TIMESTAMP, 16, 0, 0,
         Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0}), 16},
    Case{"DateToTime", DST_DATE, Date(2001, 2, 3), SQL_C_TYPE_TIME, 6, -1, 49, "", 0},
    Case{"TimeText", DST_TIME, Time(4, 5, 6), SQL_C_WCHAR, 18, 0, 0, Wide(std::u16string(u"04:05:06\0", 9)), 16},
    Case{"TimeToTimestamp", DST_TIME, Time(4, 5, 6), SQL_C_TIMESTAMP, 16, 0, 0, TodayAt(4, 5, 6, 0), 16},
    Case{"TimeFractionToTimestamp", DST_TIME, TimeCell(4, 5, 6, 123456000), SQL_C_TIMESTAMP, 16, 0, 0,
         TodayAt(4, 5, 6, 123456000), 16},
    Case{"TimeFractionText", DST_TIME, TimeCell(4, 5, 6, 500000000), SQL_C_CHAR, 16, 0, 0,
         std::string("04:05:06.500\0", 13), 12, 0, 0, 3},
    Case{"TimeNoFractionText", DST_TIME, TimeCell(4, 5, 6, 0), SQL_C_CHAR, 16, 0, 0,
         std::string("04:05:06\0", 9), 8, 0, 0, 6},
    Case{"TimeFractionCut", DST_TIME, TimeCell(4, 5, 6, 1000), SQL_C_TYPE_TIME, 6, 1, 104, Time(4, 5, 6), 6},
    Case{"StampScale3", DST_TIMESTAMP, Stamp(500000000), SQL_C_CHAR, 32, 0, 0,
         std::string("2001-02-03 04:05:06.500\0", 24), 23, 0, 0, 3},
    Case{"StampScale0", DST_TIMESTAMP, Stamp(500000000), SQL_C_CHAR, 32, 0, 0,
         std::string("2001-02-03 04:05:06\0", 20), 19, 0, 0, 0},
    Case{"StampZeroFractionScale2", DST_TIMESTAMP, Stamp(0), SQL_C_CHAR, 32, 0, 0,
         std::string("2001-02-03 04:05:06.00\0", 23), 22, 0, 0, 2},
    Case{"StampMicroseconds", DST_TIMESTAMP, Stamp(123456000), SQL_C_CHAR, 32, 0, 0,
         std::string("2001-02-03 04:05:06.123456\0", 27), 26, 0, 0, 6},
    // A date keeps no time of day: a time other than midnight is cut, with a
    // warning.
    Case{"StampToDateTimeCut", DST_TIMESTAMP, Stamp(0), SQL_C_DATE, 6, 1, 104, Date(2001, 2, 3), 6},
    Case{"StampToDateFractionCut", DST_TIMESTAMP, Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 1}),
         SQL_C_TYPE_DATE, 6, 1, 104, Date(2001, 2, 3), 6},
    Case{"MidnightStampToDate", DST_TIMESTAMP, Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0}), SQL_C_DATE,
         6, 0, 0, Date(2001, 2, 3), 6},
    Case{"StampToTime", DST_TIMESTAMP, Stamp(0), SQL_C_TIME, 6, 0, 0, Time(4, 5, 6), 6},
    Case{"StampFractionCut", DST_TIMESTAMP, Stamp(1), SQL_C_TIME, 6, 1, 104, Time(4, 5, 6), 6},
    Case{"StampToBinaryCut", DST_TIMESTAMP, Stamp(0), SQL_C_BINARY, 4, 1, 19, Stamp(0).substr(0, 4), 16},
    Case{"StampToLong", DST_TIMESTAMP, Stamp(0), SQL_C_LONG, 4, -1, 49, "", 0}));

// Character data holding an interval into the interval C types: an interval
// literal, the C type's own fields or the server's form; the leading field
// takes the whole amount, later fields beyond the type are cut with 01S07;
// 22015 (120) when the leading field needs more digits than its precision
// (2 unless the descriptor says otherwise), 22018 (121) for text that is no
// interval of the type's class.
constexpr SQLLEN kIv = sizeof(SQL_INTERVAL_STRUCT);
// Amounts are carried into the leading field: "3 days 04:00:00" as hours is 3 * 24 + 4 = 76, and
// "1 year 2 mons" as months is 14. Signed parts are added up before the sign is taken, so "-1 days
// +02:00:00" is -24 + 2 = -22 hours. The digit limit applies after this carry: "5 days" as hours
// is 120, three digits against the default two, and fails. The C type settles what "1:30" means,
// minutes and seconds or hours and minutes.
INSTANTIATE_TEST_SUITE_P(TextToInterval, Convert, ::testing::Values(
    Case{"YearToMonthFields", DST_CHAR, "1-2", SQL_C_INTERVAL_YEAR_TO_MONTH, kIv, 0, 0,
         YearMonth(SQL_C_INTERVAL_YEAR_TO_MONTH, false, 1, 2), kIv},
    Case{"YearToMonthLiteral", DST_CHAR, "INTERVAL -'1-2' YEAR(3) TO MONTH", SQL_C_INTERVAL_YEAR_TO_MONTH, kIv, 0, 0,
         YearMonth(SQL_C_INTERVAL_YEAR_TO_MONTH, true, 1, 2), kIv},
    Case{"YearToMonthServer", DST_CHAR, "1 year 2 mons", SQL_C_INTERVAL_YEAR_TO_MONTH, kIv, 0, 0,
         YearMonth(SQL_C_INTERVAL_YEAR_TO_MONTH, false, 1, 2), kIv},
    Case{"MonthsTakeTheYears", DST_CHAR, "1 year 2 mons", SQL_C_INTERVAL_MONTH, kIv, 0, 0,
         YearMonth(SQL_C_INTERVAL_MONTH, false, 0, 14), kIv},
    Case{"YearCutsMonths", DST_CHAR, "1 year 2 mons", SQL_C_INTERVAL_YEAR, kIv, 1, 104,
         YearMonth(SQL_C_INTERVAL_YEAR, false, 1, 0), kIv},
    Case{"DayToSecondServer", DST_CHAR, "3 days 04:05:06.5", SQL_C_INTERVAL_DAY_TO_SECOND, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_DAY_TO_SECOND, false, 3, 4, 5, 6, 500000), kIv},
    Case{"DayToSecondFields", DST_CHAR, "3 04:05:06.5", SQL_C_INTERVAL_DAY_TO_SECOND, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_DAY_TO_SECOND, false, 3, 4, 5, 6, 500000), kIv},
    Case{"HoursTakeTheDays", DST_CHAR, "3 days 04:00:00", SQL_C_INTERVAL_HOUR, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_HOUR, false, 0, 76, 0, 0, 0), kIv},
    Case{"SignedParts", DST_CHAR, "-1 days +02:00:00", SQL_C_INTERVAL_HOUR_TO_MINUTE, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_HOUR_TO_MINUTE, true, 0, 22, 0, 0, 0), kIv},
    Case{"DayFields", DST_CHAR, "3", SQL_C_INTERVAL_DAY, kIv, 0, 0, DaySecond(SQL_C_INTERVAL_DAY, false, 3, 0, 0, 0, 0), kIv},
    Case{"DayCutsTime", DST_CHAR, "3 days 00:00:01", SQL_C_INTERVAL_DAY, kIv, 1, 104,
         DaySecond(SQL_C_INTERVAL_DAY, false, 3, 0, 0, 0, 0), kIv},
    Case{"MinuteToSecondFields", DST_CHAR, "1:30", SQL_C_INTERVAL_MINUTE_TO_SECOND, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_MINUTE_TO_SECOND, false, 0, 0, 1, 30, 0), kIv},
    Case{"MinuteToSecondServer", DST_CHAR, "00:01:30", SQL_C_INTERVAL_MINUTE_TO_SECOND, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_MINUTE_TO_SECOND, false, 0, 0, 1, 30, 0), kIv},
    Case{"HourToMinuteFields", DST_CHAR, "1:30", SQL_C_INTERVAL_HOUR_TO_MINUTE, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_HOUR_TO_MINUTE, false, 0, 1, 30, 0, 0), kIv},
    Case{"LiteralOfAnotherField", DST_CHAR, "INTERVAL '2' DAY", SQL_C_INTERVAL_HOUR, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_HOUR, false, 0, 48, 0, 0, 0), kIv},
    Case{"WideText", DST_WCHAR, Wide(u"5 days"), SQL_C_INTERVAL_DAY, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_DAY, false, 5, 0, 0, 0, 0), kIv},
    Case{"LeadingOverflow", DST_CHAR, "100 days", SQL_C_INTERVAL_DAY, kIv, -1, 120, "", 0},
    Case{"LeadingPrecision3", DST_CHAR, "100 days", SQL_C_INTERVAL_DAY, kIv, 0, 0,
         DaySecond(SQL_C_INTERVAL_DAY, false, 100, 0, 0, 0, 0), kIv, 0, 0, 0, 3},
    Case{"HoursOverflow", DST_CHAR, "5 days", SQL_C_INTERVAL_HOUR, kIv, -1, 120, "", 0},
    Case{"BothClasses", DST_CHAR, "1 mon 3 days", SQL_C_INTERVAL_DAY, kIv, -1, 121, "", 0},
    Case{"OtherClass", DST_CHAR, "1 year", SQL_C_INTERVAL_DAY, kIv, -1, 121, "", 0},
    Case{"OtherClassLiteral", DST_CHAR, "INTERVAL '2' DAY", SQL_C_INTERVAL_YEAR, kIv, -1, 121, "", 0},
    Case{"NotAnInterval", DST_CHAR, "abc", SQL_C_INTERVAL_DAY_TO_SECOND, kIv, -1, 121, "", 0},
    Case{"HourOutOfRange", DST_CHAR, "3 25:00:00", SQL_C_INTERVAL_DAY_TO_SECOND, kIv, -1, 121, "", 0},
    Case{"Empty", DST_CHAR, "", SQL_C_INTERVAL_SECOND, kIv, -1, 121, "", 0},
    Case{"IntegerIsRestricted", DST_INT32, Raw<int32_t>(3), SQL_C_INTERVAL_DAY, kIv, -1, 49, "", 0}));

// An interval parameter goes to the server as text naming every unit of
// its C type; a field after the leading one beyond its range is 22015.
TEST(ConvertInterval, ParametersBecomeTextNamingTheirUnits) {
  // A null text marks a case that must fail, which the loop then checks through the pending code
  // instead.
  struct ToText {
    std::string value;
    int16_t cType;
    int rc;
    const char* text;
  };
  // The sign is repeated on each unit, so -1-2 becomes "-1 years -2 mons". The leading field may
  // exceed its usual range, as 100 hours and 30 months do. A later field may not: 24 hours after a
  // day, 12 months after a year and a fraction of 1000000 are refused.
  const ToText cases[] = {
      {YearMonth(SQL_C_INTERVAL_YEAR_TO_MONTH, true, 1, 2), SQL_C_INTERVAL_YEAR_TO_MONTH, 0, "-1 years -2 mons"},
      {YearMonth(SQL_C_INTERVAL_MONTH, false, 0, 30), SQL_C_INTERVAL_MONTH, 0, "30 mons"},
      {DaySecond(SQL_C_INTERVAL_DAY, false, 5, 0, 0, 0, 0), SQL_C_INTERVAL_DAY, 0, "5 days"},
      {DaySecond(SQL_C_INTERVAL_DAY_TO_SECOND, false, 3, 4, 5, 6, 500000), SQL_C_INTERVAL_DAY_TO_SECOND, 0,
       "3 days 4 hours 5 mins 6.500000 secs"},
      {DaySecond(SQL_C_INTERVAL_HOUR_TO_MINUTE, true, 0, 100, 30, 0, 0), SQL_C_INTERVAL_HOUR_TO_MINUTE, 0,
       "-100 hours -30 mins"},
      {DaySecond(SQL_C_INTERVAL_DAY_TO_HOUR, false, 1, 24, 0, 0, 0), SQL_C_INTERVAL_DAY_TO_HOUR, -1, nullptr},
      {YearMonth(SQL_C_INTERVAL_YEAR_TO_MONTH, false, 1, 12), SQL_C_INTERVAL_YEAR_TO_MONTH, -1, nullptr},
      {DaySecond(SQL_C_INTERVAL_SECOND, false, 0, 0, 0, 1, 1000000), SQL_C_INTERVAL_SECOND, -1, nullptr},
  };
  for (const ToText& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "overflow");
    SQL_INTERVAL_STRUCT v;
    // The case keeps the structure as a string of bytes, and copying it into a real structure
    // avoids reading it through a misaligned or mistyped pointer.
    std::memcpy(&v, c.value.data(), sizeof v);
    std::string text;
    int pending = 0;
    EXPECT_EQ(Interval_ToServerText(v, c.cType, &text, &pending), c.rc);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    else EXPECT_EQ(pending, 120);
  }
}

// A long value read in pieces: each piece continues where the converter's
// consumed count says, and the pieces put together give the value whole.
struct PieceCase {
  const char* name;
  int32_t type;
  std::string source;
  int16_t cType;
  SQLLEN bufferLength;
  std::string whole;  // the pieces' bytes put together, terminators removed
};
// PieceCase is a type of its own, so it needs its own overload to print by name.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class ConvertPieces : public ::testing::TestWithParam<PieceCase> {};

// Calls Conv_Value again and again on what is left of the value, moving forward by the consumed
// count each time, and joins the output. Characters lost, repeated or split at a boundary show up
// in the final comparison.
TEST_P(ConvertPieces, ComeBackWhole) {
  const PieceCase& c = GetParam();
  // This relies on the numbering of the DST_ constants: the wide types used here must be at or
  // above DST_WCHAR, and the narrow text and binary types below it.
  bool wide = c.type >= DST_WCHAR;
  SQLLEN unit = wide ? 2 : 1;
  // total, offset and consumed count units of the source, not bytes, so an offset is multiplied by
  // unit before it is added to the data pointer.
  SQLLEN total = SQLLEN(c.source.size()) / unit, offset = 0;
  // Zero marks a binary target, which has no terminator to look for.
  SQLLEN targetUnit = c.cType == SQL_C_WCHAR ? 2 : c.cType == SQL_C_CHAR ? 1 : 0;
  std::string joined;
  int pieces = 0;
  // An rc of 1 means that more of the value remains. The limit of 100 pieces ends the loop if the
  // conversion stops finishing.
  for (int rc = 1; rc == 1 && pieces < 100; ++pieces) {
    std::vector<char> buffer(size_t(c.bufferLength));
    SQLLEN length = 0, consumed = 0;
    int pending = 0;
    // Each call is given only the remainder, as if it were a complete value, so the converter
    // itself keeps no position between calls.
    ConvSource source{c.type, c.source.data() + offset * unit, total - offset, total - offset, 0};
    rc = Conv_Value(source, ConvTarget{c.cType, buffer.data(), c.bufferLength, &length}, &pending, &consumed);
    ASSERT_GE(rc, 0);
    ASSERT_GT(consumed, 0) << "every piece consumes some of the value";
    offset += consumed;
    // When a binary piece is cut, length reports all that was left and not what was written, so it
    // is capped at the buffer length. Text pieces are measured up to their terminator instead,
    // because a cut at a character boundary may leave the buffer partly unused.
    SQLLEN written = targetUnit == 0 ? std::min(c.bufferLength, length) : 0;
    if (targetUnit == 1) written = SQLLEN(std::strlen(buffer.data()));
    if (targetUnit == 2)
      while (reinterpret_cast<SQLWCHAR*>(buffer.data())[written / 2] != 0) written += 2;
    joined.append(buffer.data(), size_t(written));
    // Success must come exactly with the piece that reaches the end: no earlier, and with no extra
    // empty piece after it.
    EXPECT_EQ(rc == 0, offset == total);
  }
  EXPECT_EQ(joined, c.whole);
  // A value that fitted in one piece would say nothing about continuing.
  EXPECT_GT(pieces, 1);
}

// Mixes UTF-8 sequences of one, two and four bytes. The literal is split after \x80 because a hex
// escape takes as many hex digits as follow, and "cdef" would be read as part of it.
const std::string kMixed = "ab\xC3\xA9\xF0\x9F\x98\x80" "cdefgh\xC3\xA9";
// The buffers are small on purpose. Five bytes hold exactly a four-byte emoji and its terminator,
// and six bytes a surrogate pair and its terminator, the least that lets such a value move
// forward. Twenty characters through eight bytes come as 7, 7 and 6. Hex through four bytes gives
// one source byte per piece, since two digits and a terminator leave no room for another pair.
INSTANTIATE_TEST_SUITE_P(Pieces, ConvertPieces, ::testing::Values(
    PieceCase{"TwentyThroughEight", DST_LONG_CHAR, kTwenty, SQL_C_CHAR, 8, kTwenty},
    PieceCase{"Utf8ThroughFive", DST_LONG_CHAR, kMixed, SQL_C_CHAR, 5, kMixed},
    PieceCase{"Utf8ToWide", DST_LONG_CHAR, kMixed, SQL_C_WCHAR, 6, Wide(u"ab\u00E9\U0001F600cdefgh\u00E9")},
    PieceCase{"WideToUtf8", DST_LONG_WCHAR, Wide(u"ab\u00E9\U0001F600cdefgh\u00E9"), SQL_C_CHAR, 5, kMixed},
    PieceCase{"WideToWide", DST_LONG_WCHAR, Wide(u"a\U0001F600\U0001F600b"), SQL_C_WCHAR, 6,
              Wide(u"a\U0001F600\U0001F600b")},
    PieceCase{"BinaryAsHex", DST_LONG_BINARY, std::string("\x01\x23\x45\x67\x89", 5), SQL_C_CHAR, 4, "0123456789"},
    PieceCase{"Binary", DST_LONG_BINARY, std::string("\x01\x23\x45\x67\x89", 5), SQL_C_BINARY, 2,
              std::string("\x01\x23\x45\x67\x89", 5)}));

// Checks how Conv_SourceOfCell finds the start and length of a value in each storage layout, using
// the conversion to text to make the result visible.
TEST(ConvertCell, ReadsEveryLayout) {
  struct Cell {
    int32_t type;
    int32_t width;
    std::string bytes;
    std::string text;  // as SQL_C_CHAR
  };
  static char longText[] = "long text";
  // A long cell holds this structure of length and pointer, not the characters, so its element
  // width is the size of the structure.
  DatasetLongValue longValue{9, longText};
  // The LEN types begin with a length prefix of 1, 2 or 4 bytes, lowest byte first, which is not
  // part of the value: "\x02hi" reads as "hi". A prefix counts bytes for binary data too, so 2
  // gives DE AD and the padding after them is ignored.
  const Cell cells[] = {
      {DST_CHAR, 4, "ab\0\0", "ab"},
      {DST_CSTRING, 8, std::string("xyz\0\0\0\0\0", 8), "xyz"},
      {DST_CHAR_LEN1, 6, std::string("\x02hi\0\0\0", 6), "hi"},
      {DST_CHAR_LEN4, 8, std::string("\x03\0\0\0abc\0", 8), "abc"},
      {DST_LONG_CHAR, int32_t(sizeof longValue), Raw(longValue), "long text"},
      {DST_WCHAR, 8, Wide(std::u16string(u"ok\0\0", 4)), "ok"},
      {DST_INT16, 2, Raw<int16_t>(-3), "-3"},
      {DST_BINARY_LEN2, 6, std::string("\x02\0\xDE\xAD\0\0", 6), "DEAD"},
      // A prefix larger than the element is held to the element.
      {DST_CHAR_LEN1, 4, std::string("\xFFxyz", 4), "xyz"},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.type);
    int16_t indicator = 0;
    std::string values = cell.bytes;
    DatasetColumn column{cell.type, cell.width, &indicator, reinterpret_cast<uint8_t*>(values.data())};
    ConvSource source;
    ASSERT_TRUE(Conv_SourceOfCell(column, 0, 0, &source));
    char buffer[32] = {};
    SQLLEN length = 0;
    int pending = 0;
    EXPECT_EQ(Conv_Value(source, ConvTarget{SQL_C_CHAR, buffer, sizeof buffer, &length}, &pending), 0);
    EXPECT_EQ(std::string(buffer), cell.text);
  }
  // This type has no conversion source, and the refusal has to come as a false return, before any
  // cell data is needed: the column has none.
  DatasetColumn byteColumn{DST_BYTE, 1, nullptr, nullptr};
  ConvSource source;
  EXPECT_FALSE(Conv_SourceOfCell(byteColumn, 0, 0, &source));
}

// Fixed-size C types are cleared by their own size and ignore the length passed in, while
// character and binary buffers are cleared for the whole length given.
TEST(ConvertNull, ClearsTheBufferForItsType) {
  const std::pair<int16_t, size_t> sizes[] = {
      {SQL_C_NUMERIC, 19}, {SQL_C_LONG, 4}, {SQL_C_SHORT, 2}, {SQL_C_DOUBLE, 8}, {SQL_C_SBIGINT, 8},
      {SQL_C_TYPE_DATE, 6}, {SQL_C_TIMESTAMP, 16}, {SQL_C_BIT, 1}, {SQL_C_CHAR, 10}, {SQL_C_BINARY, 10},
  };
  for (auto [cType, size] : sizes) {
    char buffer[32];
    std::memset(buffer, 0x55, sizeof buffer);
    // The same length of 10 goes in for each type, so a numeric must still clear 19 bytes and a
    // long only 4.
    ClearBoundValue(cType, buffer, 10);
    EXPECT_EQ(std::string(buffer, size), std::string(size, '\0')) << CTypeName(cType);
    // The first byte after the value must keep its fill, which catches clearing that runs too far.
    EXPECT_EQ(buffer[size], 0x55) << CTypeName(cType);
  }
  EXPECT_STREQ(CTypeName(-999), "(unknown type)");
}

TEST(ConvertGuid, FormatsUpperCase) {
  SQLGUID guid{};
  int pending = 0;
  ASSERT_EQ(CharToGuid("6f9619ff-8b86-d011-b42d-00c04fc964ff", 36, &guid, &pending), 0);
  // Exactly 36 characters with no room for a terminator, so the text is compared through a string
  // built with an explicit length.
  char text[36];
  EXPECT_EQ(GuidToChar(text, guid), 36);
  EXPECT_EQ(std::string(text, 36), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

// The application's locale never changes how numbers read or print. The
// comma-decimal locale is compiled into a directory of the test's own, so the
// test runs whatever locales the machine has installed.
TEST(ConvertLocale, CommaDecimalLocaleChangesNothing) {
  kv::test::TempDir locales;
  // The redirection puts error messages into the captured output, which the assertion below prints
  // if compiling the locale fails.
  const std::string compile = "localedef -i de_DE -f UTF-8 " +
                              kv::test::shell_quote((locales.path() / "de_DE.UTF-8").string()) + " 2>&1";
  const kv::test::CommandResult built = kv::test::run_command({"/bin/sh", "-c", compile});
  ASSERT_EQ(built.exit_code, 0) << "localedef (Debian package locales) could not compile de_DE.UTF-8:\n"
                                << built.output;
  // The C library reads LOCPATH at each setlocale call.
  kv::test::ScopedEnv locpath("LOCPATH", locales.path().string());
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the compiled locale does not load";
  // Proves that the comma is really in force; without it the checks below could pass under an
  // ordinary point-decimal locale.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  double value = 0;
  int pending = 0;
  // The point must still separate the fraction. Parsing that followed the locale would stop at it
  // and give 1 instead of 1.5.
  EXPECT_EQ(CharToDecimal("1.5", 3, &value, &pending), 0);
  EXPECT_EQ(value, 1.5);
  char buffer[16] = {};
  double source = 2.25;
  ConvSource s{DST_DOUBLE, &source, 8, 8, 0};
  EXPECT_EQ(Conv_Value(s, ConvTarget{SQL_C_CHAR, buffer, sizeof buffer, nullptr}, &pending), 0);
  EXPECT_STREQ(buffer, "2.25");
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, "C");
}

// Escape texts of date, time and timestamp parameters.
TEST(ConvertEscape, ParameterTexts) {
  // A result of 1 means that the escape was converted to a structure. A result of 0 means that the
  // text was copied as it is, up to the target width, with the internal type left at 0.
  struct EscapeCase {
    const char* text;
    int16_t sqlType;
    int32_t targetWidth;
    int result;
    int32_t internalType;
    std::string bytes;  // what lands in the target
  };
  // With an SQL type of 0 the escape's own keyword picks the structure. Fraction digits after the
  // ninth are dropped. Text is copied unconverted when the keyword is unknown, when the parameter
  // is no date or time type, or when the target is too small: a timestamp needs 16 bytes, so a
  // width of 8 receives just "{ts '200".
  const EscapeCase cases[] = {
      // The fraction is in billionths: ".789" is 789000000.
      {"{ts '2001-02-03 04:05:06.789'}", SQL_TYPE_TIMESTAMP, 16, 1, DST_TIMESTAMP,
       Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 789000000})},
      {"{ts '2001-02-03 04:05:06.123456789123'}", SQL_TIMESTAMP, 16, 1, DST_TIMESTAMP,
       Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 123456789})},
      {"{d '2001/02/03'}", 0, 16, 1, DST_DATE, Date(2001, 2, 3)},
      {" {t '04:05:06'}", SQL_TYPE_TIME, 6, 1, DST_TIME, Time(4, 5, 6)},
      // The parameter's type decides the structure.
      {"{ts '2001-02-03 04:05:06'}", SQL_TYPE_DATE, 6, 1, DST_DATE, Date(2001, 2, 3)},
      {"{d '2001-02-03'}", SQL_TYPE_TIMESTAMP, 16, 1, DST_TIMESTAMP,
       Raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0})},
      {"{x 1}", 0, 16, 0, 0, "{x 1}"},
      {"{d '2001-02-03'}", SQL_VARCHAR, 16, 0, 0, "{d '2001-02-03'}"},
      {"{d '2001-02-03'}", SQL_INTEGER, 4, 0, 0, "{d '"},
      {"{ts '2001-02-03 04:05:06'}", SQL_TYPE_TIMESTAMP, 8, 0, 0, "{ts '200"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.text);
    char target[32] = {};
    int32_t internalType = 0, width = 0;
    int pending = 0;
    EXPECT_EQ(ParseDateTimeEscape(target, c.text, SQL_NTS, c.targetWidth, c.sqlType, &internalType, &width,
                                  &pending),
              c.result);
    EXPECT_EQ(std::string(target, c.bytes.size()), c.bytes);
    EXPECT_EQ(internalType, c.internalType);
    // The width is checked only for converted values: 16 bytes for a timestamp, and 6 for a date
    // or a time.
    if (c.result) {
      EXPECT_EQ(width, c.internalType == DST_TIMESTAMP ? 16 : 6);
    }
  }
}

// An escape that holds no valid value stores nothing: 22007 (119) for a
// malformed one, 22008 (60) for an impossible moment.
TEST(ConvertEscape, MalformedValuesStoreNothing) {
  // This local type hides the file's larger Case inside the test.
  struct Case {
    const char* text;
    int16_t sqlType;
    int pending;
  };
  // Code 119 is for text of the wrong shape, such as a missing part or trailing junk. Code 60 is
  // for the right shape with values that cannot exist: month 13, April 31, year 0, hour 24, or
  // February 29 in 1900, which was no leap year. A year too large for its field also counts as
  // impossible, not as malformed.
  const Case cases[] = {
      {"{d 'ab-cd'}", SQL_TYPE_DATE, 119},          {"{d '2024-02'}", SQL_TYPE_DATE, 119},
      {"{d '2024--03'}", 0, 119},                   {"{d '2024-02-03 junk'}", SQL_TYPE_DATE, 119},
      {"{t '10:20'}", SQL_TYPE_TIME, 119},          {"{ts '2024-02-03'}", SQL_TYPE_TIMESTAMP, 119},
      {"{d '2024-13-45'}", SQL_TYPE_DATE, 60},      {"{d '2024-04-31'}", SQL_DATE, 60},
      {"{d '1900-02-29'}", SQL_TYPE_DATE, 60},      {"{d '0-01-01'}", SQL_TYPE_DATE, 60},
      {"{t '10:60:00'}", SQL_TYPE_TIME, 60},        {"{ts '2024-01-01 24:00:00'}", SQL_TYPE_TIMESTAMP, 60},
      {"{d '99999999999-01-01'}", SQL_TYPE_DATE, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char target[32];
    // A fill that is not zero exposes even a stray zero written by a failed parse. The internal
    // type starts at -1 for the same reason.
    std::memset(target, 0x5A, sizeof target);
    int32_t internalType = -1, width = -1;
    int pending = 0;
    EXPECT_EQ(ParseDateTimeEscape(target, c.text, SQL_NTS, 16, c.sqlType, &internalType, &width, &pending), -1);
    EXPECT_EQ(pending, c.pending);
    EXPECT_EQ(std::string(target, 16), std::string(16, '\x5A'));
    EXPECT_EQ(internalType, -1);
  }
  // Blanks around the value and a leap day are fine.
  char target[16] = {};
  int32_t internalType = 0, width = 0;
  int pending = 0;
  EXPECT_EQ(ParseDateTimeEscape(target, "{d ' 2000-02-29 ' }", SQL_NTS, 16, SQL_TYPE_DATE, &internalType, &width,
                                &pending),
            1);
  // The year 2000 is divisible by 400 and so has a February 29, unlike 1900 above.
  EXPECT_EQ(std::string(target, 6), Date(2000, 2, 29));
}

}  // namespace
