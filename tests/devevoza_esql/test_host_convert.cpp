// Conversions between value cells and host variables: one table per
// direction over the value's type and the host type, with the range
// boundaries, truncation and the failures' messages, sqlcodes and SQLSTATEs.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/esql/host_convert.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"
#include "esql_fixture.h"

namespace {

using dvztest::EsqlTest;
using dvztest::TestCell;

// A value: its type and its text ("y-m-d" for a date, "?" unknown).
struct Value {
  uint8_t type;
  // Kept as text so that a 50-digit decimal and its exact number of fraction digits survive, which
  // a double could not hold.
  std::string text;
};

// Used as it stands for a decimal that still converts; the input table puts a 1 in front to get 51
// digits, which are refused.
const std::string k50Digits = "12345678901234567890123456789012345678901234567890";

// Turns "y-m-d" into the day number a date cell stores. The calendar letter depends on the year
// alone: 1581-12-31 gets 'j', while every day of 1582 gets 'g'. The tables hold no date within
// 1582, the year of the changeover. Parts that sscanf cannot read stay 0.
int32_t dayOf(const std::string& text) {
  int y = 0, m = 0, d = 0;
  std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d);
  DbutDate date{static_cast<int16_t>(y), static_cast<int16_t>(m), static_cast<int16_t>(d),
                y < 1582 ? 'j' : 'g'};
  int32_t day = 0;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(dbut_utDateToLong(&day, &date), 0) << text;
  return day;
}

// Splits the text into the sign, digits and scale that decSet takes: "-2.5" becomes negative, the
// digits 2 and 5, and scale 1. Zeros after the first digit are kept, so "1.0" passes the digits 1
// and 0 with scale 1. The text must have fewer than 256 digits after its leading zeros, as the
// loop does not check the array's end.
void putDigits(ValueCell* cell, const std::string& text) {
  bool negative = text[0] == '-';
  uint8_t digits[256];
  int count = 0, scale = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') point = true;
    if (c >= '0' && c <= '9') {
      // Counted before the zero test below, so that a skipped zero behind the point still adds to
      // the scale. Otherwise 0.05 would come out as 0.5.
      if (point) ++scale;
      // A normalised decimal keeps no zeros ahead of its first digit, also
      // none between the point and the first digit (0.05: the digit 5,
      // two fraction digits).
      if (count == 0 && c == '0') continue;
      digits[count++] = static_cast<uint8_t>(c - '0');
    }
  }
  // A failure here leaves only this helper; the calling test goes on and then reports its own
  // mismatches as well.
  ASSERT_TRUE(decSet(cell, negative, digits, count, scale)) << text;
}

// Fills a cell from a table value. The type is set first, so an unknown value still has the type
// its row names, and its contents are left alone.
void build(TestCell& cell, const Value& value) {
  cell.cell.type = value.type;
  if (value.text == "?") {
    cell.cell.flags = 1;
    return;
  }
  switch (value.type) {
    case kTypeCharacter:
      ASSERT_TRUE(valPutText(cell.get(), value.text.data(), value.text.size()));
      break;
    case kTypeDecimal:
      putDigits(cell.get(), value.text);
      break;
    case kTypeDate:
      cellSetScalar(cell.get(), kTypeDate, dayOf(value.text));
      break;
    default:
      // Serves integers, logicals and recids. std::stoi takes the full 32-bit range, which the row
      // with -2147483648 needs.
      cellSetScalar(cell.get(), static_cast<ValueType>(value.type), std::stoi(value.text));
  }
}

// The host variable's contents as text.
std::string hostShows(const HostVar& host) {
  char text[64];
  // These hosts are read up to their terminator, so the check also depends on the conversion
  // having written one.
  if (host.type == kHostChar || host.type == kHostNumText || host.type == kHostDate)
    return static_cast<const char*>(host.data);
  if (host.type == kHostLogical) return std::to_string(*static_cast<uint8_t*>(host.data));
  if (host.type == kHostInt || host.type == kHostSmallInt) {
    // The width follows the length, not the type, so a kHostInt of two bytes would be read as 16
    // bits. The copies avoid reading the char buffer through a pointer of another type.
    if (host.length == 2) {
      int16_t v;
      std::memcpy(&v, host.data, 2);
      return std::to_string(v);
    }
    int32_t v;
    std::memcpy(&v, host.data, 4);
    return std::to_string(v);
  }
  // What remains are the floating-point hosts; four bytes hold a float and any other length is
  // read as a double.
  if (host.length == 4) {
    float v;
    std::memcpy(&v, host.data, 4);
    // Called with a float, to_chars writes the shortest text that reads back as that same float.
    // Widening to double first could show extra digits.
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
  }
  double v;
  std::memcpy(&v, host.data, 8);
  // The same shortest form for doubles gives "1e+49" for a one with 49 zeros, but "-2147483648" in
  // full, so expected texts must follow that choice.
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// ---- Output -------------------------------------------------------------------------

struct OutputCase {
  // Becomes part of the test's name, so it must be unique within the table and hold only letters,
  // digits and underscores.
  const char* name;
  Value value;
  // For a character host the length leaves out the terminator: "abc" fills length 3 and its
  // terminator goes into a fourth byte.
  int hostType, hostLength;
  // Used by the numeric text rows, where the host length is the precision plus 3, as in 8 for
  // precision 5. Precision 5 and scale 2 turn 123.456 into "123.46". The other rows leave both at
  // 0.
  int precision, scale;
  int rc;
  std::string shows;      // the host's contents after success
  // 0 when the whole value fitted, -1 when it is unknown, and the full length when it was cut:
  // "abcdef" in three characters gives 6.
  int indicator;          // after success
  int message;            // 0: none
  int sqlcode;            // the status word
  std::string state;      // the last SQLSTATE set, "" none
};

const std::vector<OutputCase> kOutput = {
  // Character values.
  {"CharCutToHost", {kTypeCharacter, "abcdef"}, kHostChar, 3, 0, 0, 0, "abc", 6, 0, 0, "01004"},
  {"CharFitsHost", {kTypeCharacter, "abc"}, kHostChar, 10, 0, 0, 0, "abc", 0, 0, 0, ""},
  {"CharToNumericText", {kTypeCharacter, "123.456"}, kHostNumText, 8, 5, 2, 0, "123.46", 0, 0, 0, ""},
  {"CharExponentToInt", {kTypeCharacter, "  1e3 \t"}, kHostInt, 4, 0, 0, 0, "1000", 0, 0, 0, ""},
  {"CharExponentWithoutDigits", {kTypeCharacter, "1e"}, kHostInt, 4, 0, 0, -1, "", 0, 2627, -45, "22005"},
  {"CharRoundsOutOfInt", {kTypeCharacter, "2147483647.6"}, kHostInt, 4, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"CharNegativeHalfToInt", {kTypeCharacter, "-2.5"}, kHostInt, 4, 0, 0, 0, "-3", 0, 0, 0, ""},
  {"CharPastSmallInt", {kTypeCharacter, "40000"}, kHostSmallInt, 2, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"CharHundredsOfDigitsToInt", {kTypeCharacter, std::string(400, '9')}, kHostInt, 4, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"CharOneToLogical", {kTypeCharacter, "1"}, kHostLogical, 1, 0, 0, 0, "1", 0, 0, 0, ""},
  {"CharTwoToLogical", {kTypeCharacter, "2"}, kHostLogical, 1, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"CharWordToLogical", {kTypeCharacter, "yes"}, kHostLogical, 1, 0, 0, -1, "", 0, 2628, -45, "22005"},
  {"CharPastFloat", {kTypeCharacter, "3.5e38"}, kHostFloat, 4, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"CharToDouble", {kTypeCharacter, "2.5"}, kHostDouble, 8, 0, 0, 0, "2.5", 0, 0, 0, ""},
  {"CharWordToDouble", {kTypeCharacter, "abc"}, kHostDouble, 8, 0, 0, -1, "", 0, 2626, -45, "22005"},
  {"CharDateToDateHost", {kTypeCharacter, "12/31/1999"}, kHostDate, 13, 0, 0, 0, "12/31/1999", 0, 0, 0, ""},
  {"CharNoDateToDateHost", {kTypeCharacter, "13/45/1999"}, kHostDate, 13, 0, 0, -1, "", 0, 2629, -45, "22005"},
  // Decimals.
  {"DecimalToNumericText", {kTypeDecimal, "123.456"}, kHostNumText, 8, 5, 2, 0, "123.46", 0, 0, 0, ""},
  {"DecimalIntegerInWideChar", {kTypeDecimal, "5"}, kHostChar, 10, 0, 0, 0, "5.0", 0, 0, 0, ""},
  {"DecimalPointZerosNotStored", {kTypeDecimal, "0.05"}, kHostNumText, 8, 5, 3, 0, "0.05", 0, 0, 0, ""},
  {"DecimalNegativeFractionInChar3", {kTypeDecimal, "-0.5"}, kHostChar, 3, 0, 0, 0, "-.5", 0, 0, 0, ""},
  {"DecimalRoundedIntoChar", {kTypeDecimal, "123.456"}, kHostChar, 5, 0, 0, 0, "123.5", 7, 0, 0, "01004"},
  {"DecimalCarryGainsColumn", {kTypeDecimal, "99.99"}, kHostChar, 3, 0, 0, 0, "100", 5, 0, 0, "01004"},
  {"DecimalTooWideForChar", {kTypeDecimal, "12345"}, kHostChar, 3, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"DecimalIntoEmptyChar", {kTypeDecimal, "1"}, kHostChar, 0, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"Decimal50DigitsToChar", {kTypeDecimal, k50Digits}, kHostChar, 60, 0, 0, 0, k50Digits + ".0", 0, 0, 0, ""},
  {"Decimal50DigitsToDouble", {kTypeDecimal, "1" + std::string(49, '0')}, kHostDouble, 8, 0, 0, 0, "1e+49", 0, 0, 0, ""},
  {"Decimal15FractionDigits", {kTypeDecimal, "0.123456789012345"}, kHostNumText, 19, 16, 15, 0, "0.123456789012345", 0, 0, 0, ""},
  {"DecimalHalfToInt", {kTypeDecimal, "2.5"}, kHostInt, 4, 0, 0, 0, "3", 0, 0, 0, ""},
  {"DecimalNegativeHalfToInt", {kTypeDecimal, "-2.5"}, kHostInt, 4, 0, 0, 0, "-3", 0, 0, 0, ""},
  {"DecimalRoundsOutOfInt", {kTypeDecimal, "2147483647.6"}, kHostInt, 4, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"DecimalSmallIntEdge", {kTypeDecimal, "32767.4"}, kHostSmallInt, 2, 0, 0, 0, "32767", 0, 0, 0, ""},
  {"DecimalRoundsOutOfSmallInt", {kTypeDecimal, "32767.5"}, kHostSmallInt, 2, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"DecimalPastFloat", {kTypeDecimal, "35" + std::string(37, '0')}, kHostFloat, 4, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"DecimalOneToLogical", {kTypeDecimal, "1.0"}, kHostLogical, 1, 0, 0, 0, "1", 0, 0, 0, ""},
  {"DecimalHalfToLogical", {kTypeDecimal, "0.5"}, kHostLogical, 1, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"DecimalToDate", {kTypeDecimal, "1"}, kHostDate, 13, 0, 0, -1, "", 0, 986, -42, "07006"},
  // Integers and logicals.
  {"IntegerTwoToLogical", {kTypeInteger, "2"}, kHostLogical, 1, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"RecidOneToLogical", {kTypeRecid, "1"}, kHostLogical, 1, 0, 0, 0, "1", 0, 0, 0, ""},
  {"IntegerPastSmallInt", {kTypeInteger, "70000"}, kHostSmallInt, 2, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"IntegerToChar", {kTypeInteger, "-5"}, kHostChar, 5, 0, 0, 0, "-5", 0, 0, 0, ""},
  {"IntegerTooLongForChar", {kTypeInteger, "123456"}, kHostChar, 3, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"IntegerToDouble", {kTypeInteger, "-2147483648"}, kHostDouble, 8, 0, 0, 0, "-2147483648", 0, 0, 0, ""},
  {"IntegerToNumericText", {kTypeInteger, "12"}, kHostNumText, 8, 5, 2, 0, "12.0", 0, 0, 0, ""},
  {"IntegerToDate", {kTypeInteger, "1"}, kHostDate, 13, 0, 0, -1, "", 0, 986, -42, "07006"},
  {"LogicalToChar1", {kTypeLogical, "1"}, kHostChar, 1, 0, 0, 0, "1", 0, 0, 0, ""},
  {"LogicalToChar0", {kTypeLogical, "0"}, kHostChar, 0, 0, 0, -1, "", 0, 2924, -44, "22003"},
  {"LogicalToFloat", {kTypeLogical, "1"}, kHostFloat, 4, 0, 0, 0, "1", 0, 0, 0, ""},
  {"LogicalToDate", {kTypeLogical, "1"}, kHostDate, 13, 0, 0, -1, "", 0, 986, -42, "07006"},
  // Dates.
  {"DateToChar", {kTypeDate, "1999-12-31"}, kHostChar, 12, 0, 0, 0, "12/31/1999", 0, 0, 0, ""},
  {"DateBefore1582", {kTypeDate, "1581-12-31"}, kHostChar, 12, 0, 0, 0, "12/31/1581", 0, 0, 0, ""},
  {"DateAfter9999", {kTypeDate, "10000-01-01"}, kHostDate, 13, 0, 0, 0, "01/01/10000", 0, 0, 0, ""},
  {"DateCutToHost", {kTypeDate, "1999-12-31"}, kHostChar, 5, 0, 0, 0, "12/31", 10, 0, 0, "01004"},
  {"DateToInt", {kTypeDate, "1999-12-31"}, kHostInt, 4, 0, 0, -1, "", 0, 986, -42, "07006"},
  // Host lengths the host type does not take.
  {"IntHostOfThreeBytes", {kTypeInteger, "1"}, kHostInt, 3, 0, 0, -1, "", 0, 1096, -41, ""},
  {"FloatHostOfTwoBytes", {kTypeInteger, "1"}, kHostFloat7, 2, 0, 0, -1, "", 0, 2925, -41, ""},
  {"LogicalHostOfTwoBytes", {kTypeLogical, "1"}, kHostLogical, 2, 0, 0, -1, "", 0, 1631, -41, ""},
  {"DateHostOfTwelve", {kTypeDate, "1999-12-31"}, kHostDate, 12, 0, 0, -1, "", 0, 1631, -41, ""},
  {"CharHostNegativeLength", {kTypeCharacter, "a"}, kHostChar, -1, 0, 0, -1, "", 0, 1631, -41, ""},
  // Unknown values.
  {"UnknownWithIndicator", {kTypeInteger, "?"}, kHostInt, 4, 0, 0, 0, "7", -1, 0, 0, ""},
};

// Every row runs as a test of its own on a fresh fixture, so the status, message and state checked
// at the end come from that one conversion.
class HostOutput : public EsqlTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(HostOutput, WritesTheHostOrFails) {
  const OutputCase& c = GetParam();
  TestCell value;
  build(value, c.value);
  alignas(8) char buffer[128];
  // A filler byte that no expected text contains, so that stray writes can be told from untouched
  // memory.
  std::memset(buffer, 0x55, sizeof buffer);
  // Gives the unknown row something to preserve: it expects the host to still show 7 while the
  // indicator turns to -1. Integer rows that succeed overwrite it.
  if (c.hostType == kHostInt) {
    int32_t seven = 7;
    std::memcpy(buffer, &seven, sizeof seven);
  }
  HostVar host{buffer, c.hostType, c.hostLength, c.precision, c.scale};
  // No row expects 99, so a conversion that forgets to set the indicator shows up.
  int32_t indicator = 99;
  EXPECT_EQ(esqlValueToHost(value.get(), host, HostIndicator{&indicator, nullptr}), c.rc);
  // After a failure neither the host nor the indicator has a promised content, so only the
  // message, status and state are compared.
  if (c.rc == 0) {
    EXPECT_EQ(hostShows(host), c.shows);
    EXPECT_EQ(indicator, c.indicator);
  }
  EXPECT_EQ(lastMessage(), c.message);
  EXPECT_EQ(session->status, c.sqlcode);
  EXPECT_EQ(lastState(), c.state);
  // Nothing is written past the host's text and its terminator.
  if (c.hostType == kHostChar && c.hostLength >= 0) {
    // For length 3 the bytes 0 to 3 may change and the check starts at byte 4. It runs for failed
    // rows too, so a refused conversion must not write past the end either.
    for (size_t i = c.hostLength + 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x55) << "byte " << i;
  }
}

// Names each test after its row instead of its index, so inserting a row does not rename those
// behind it.
INSTANTIATE_TEST_SUITE_P(Table, HostOutput, ::testing::ValuesIn(kOutput),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EsqlTest, UnknownValueWithoutIndicatorFails) {
  TestCell value(kTypeInteger);
  value.cell.flags = 1;
  int32_t out = 0;
  // Both members of the indicator are null here, which leaves no place to report the unknown
  // value; that makes it an error and not a success with -1.
  EXPECT_EQ(esqlValueToHost(value.get(), HostVar{&out, kHostInt, 4}, HostIndicator{}), -1);
  EXPECT_EQ(session->status, -43);
}

TEST_F(EsqlTest, CharacterPaddedInComplianceMode) {
  // Set before converting, since the mode changes the outcome: without it a short text keeps its
  // own length, as in the row CharFitsHost.
  drargs().sqlCompliance = 1;
  TestCell value;
  build(value, {kTypeCharacter, "ab"});
  char out[8];
  int32_t indicator = 5;
  ASSERT_EQ(esqlValueToHost(value.get(), HostVar{out, kHostChar, 5}, HostIndicator{&indicator}), 0);
  // Two letters and three blanks fill the host length of 5, and the terminator takes the sixth
  // byte. Padding is no cut, so the indicator is 0.
  EXPECT_STREQ(out, "ab   ");
  EXPECT_EQ(indicator, 0);
}

// The indicator may itself be a host variable of integer, float or numeric
// text; another type is refused.
TEST_F(EsqlTest, IndicatorHostTypes) {
  TestCell value;
  // Six characters into a host of three: each conversion below is cut on purpose, so the indicator
  // has a value other than 0 to carry, namely 6.
  build(value, {kTypeCharacter, "abcdef"});
  char out[8];
  HostVar host{out, kHostChar, 3};
  int16_t small = 0;
  HostVar smallVar{&small, kHostSmallInt, 2};
  ASSERT_EQ(esqlValueToHost(value.get(), host, HostIndicator{nullptr, &smallVar}), 0);
  EXPECT_EQ(small, 6);
  double real = 0;
  HostVar realVar{&real, kHostDouble, 8};
  ASSERT_EQ(esqlValueToHost(value.get(), host, HostIndicator{nullptr, &realVar}), 0);
  EXPECT_EQ(real, 6.0);
  char text[8];
  // With scale 0 the number is written as "6", without the ".0" that a whole number gets at scale
  // 2 in the table above.
  HostVar textVar{text, kHostNumText, 6, 3, 0};
  ASSERT_EQ(esqlValueToHost(value.get(), host, HostIndicator{nullptr, &textVar}), 0);
  EXPECT_STREQ(text, "6");
  char wrong[4];
  HostVar wrongVar{wrong, kHostChar, 3};
  // The value itself converts as before; the call fails only because a character variable cannot
  // take the indicator, even though "6" would fit it.
  EXPECT_EQ(esqlValueToHost(value.get(), host, HostIndicator{nullptr, &wrongVar}), -1);
  EXPECT_EQ(lastMessage(), 1128);
  EXPECT_EQ(lastState(), "07006");
}

// ---- Input --------------------------------------------------------------------------

struct InputCase {
  const char* name;
  // The scale matters for texts going into a decimal cell: "12.345" with scale 2 is rounded to
  // 12.35.
  int hostType, hostLength, scale;
  std::string text;  // a text host's bytes
  // A double holds every 32-bit integer exactly, so one field can serve integer, logical and
  // floating-point hosts alike.
  double number;     // a numeric host's value
  // The type the cell has before the call, which selects the conversion.
  uint8_t cellType;
  int rc;
  std::string value;  // the cell after success: text, number or "-digits/scale"
  int message, sqlcode;
  std::string state;
};

std::string cellShows(ValueCell* cell) {
  switch (cell->type) {
    case kTypeCharacter:
      // Uses the cell's length, as character cells are not assumed to end in a terminator.
      return std::string(reinterpret_cast<char*>(cell->value), cell->length);
    case kTypeDecimal: {
      // A sign of 0 stands for negative.
      std::string out = decSign(cell) == 0 ? "-" : "";
      // Digits are stored as the numbers 0 to 9, not as characters, hence the added '0'.
      for (int i = 0; i < decCount(cell); ++i) out += static_cast<char>('0' + decDigits(cell)[i]);
      return out + "/" + std::to_string(decScale(cell));
    }
    default:
      // Dates come through here too and show as their day number.
      return std::to_string(cellGet<int32_t>(cell));
  }
}

// For text hosts the length here includes the terminator: "abc" in three bytes fails, as no
// terminator lies within them. The cell's type decides what too small a number means: 5e-99999
// rounds to 0 as an integer but is refused as a decimal. Doubles round like decimals, so 2.5 gives
// 3 and 2147483647.6 goes out of range. Logical cells take "1" but refuse 2 and 0.5 as out of
// range, and "yes" as no logical at all. Dates have the prefix "__DATE__", which the test replaces
// by the day number.
const std::vector<InputCase> kInput = {
  {"CharToInteger", kHostChar, 10, 0, "  42 ", 0, kTypeInteger, 0, "42", 0, 0, ""},
  {"CharWithoutTerminator", kHostChar, 3, 0, "abc", 0, kTypeCharacter, -1, "", 2231, -40, "22024"},
  {"CharToDecimalRounded", kHostChar, 10, 2, "12.345", 0, kTypeDecimal, 0, "1235/2", 0, 0, ""},
  {"NumericTextToDecimal", kHostNumText, 10, 2, "-0.5", 0, kTypeDecimal, 0, "-5/1", 0, 0, ""},
  {"CharWordToInteger", kHostChar, 10, 0, "x", 0, kTypeInteger, -1, "", 2627, -45, "22005"},
  {"CharOneToLogical", kHostChar, 10, 0, "1", 0, kTypeLogical, 0, "1", 0, 0, ""},
  {"CharTwoToLogical", kHostChar, 10, 0, "2", 0, kTypeLogical, -1, "", 2924, -44, "22003"},
  {"CharWordToLogical", kHostChar, 10, 0, "yes", 0, kTypeLogical, -1, "", 2628, -45, "22005"},
  {"CharToDate", kHostChar, 12, 0, "12/31/1999", 0, kTypeDate, 0, "__DATE__1999-12-31", 0, 0, ""},
  {"CharNoDate", kHostChar, 12, 0, "13/45/1999", 0, kTypeDate, -1, "", 2629, -45, "22005"},
  {"NumericTextToDate", kHostNumText, 12, 0, "12/31/1999", 0, kTypeDate, -1, "", 986, -42, "07006"},
  {"CharTo51DigitDecimal", kHostChar, 60, 0, "1" + k50Digits, 0, kTypeDecimal, -1, "", 2924, -44, "22003"},
  {"CharTinyToInteger", kHostChar, 20, 0, "5e-99999", 0, kTypeInteger, 0, "0", 0, 0, ""},
  {"CharTinyToDecimal", kHostChar, 20, 0, "5e-99999", 0, kTypeDecimal, -1, "", 2924, -44, "22003"},
  {"CharHugeExponent", kHostChar, 20, 0, "1e99999", 0, kTypeDecimal, -1, "", 2924, -44, "22003"},
  {"IntMaxToDecimal", kHostInt, 4, 0, "", 2147483647, kTypeDecimal, 0, "2147483647/0", 0, 0, ""},
  {"IntMinToDecimal", kHostInt, 4, 0, "", -2147483648.0, kTypeDecimal, 0, "-2147483648/0", 0, 0, ""},
  {"SmallIntToInteger", kHostSmallInt, 2, 0, "", -5, kTypeInteger, 0, "-5", 0, 0, ""},
  {"IntHostOfThreeBytes", kHostInt, 3, 0, "", 1, kTypeInteger, -1, "", 1490, -40, ""},
  {"SmallIntTwoToLogical", kHostSmallInt, 2, 0, "", 2, kTypeLogical, -1, "", 2924, -44, "22003"},
  {"IntToDate", kHostInt, 4, 0, "", 1, kTypeDate, -1, "", 986, -42, "07006"},
  {"IntToChar", kHostInt, 4, 0, "", -12, kTypeCharacter, 0, "-12", 0, 0, ""},
  {"DoubleHalfToInteger", kHostDouble, 8, 0, "", 2.5, kTypeInteger, 0, "3", 0, 0, ""},
  {"DoubleNegativeHalfToInteger", kHostDouble, 8, 0, "", -2.5, kTypeInteger, 0, "-3", 0, 0, ""},
  {"DoubleRoundsOutOfInteger", kHostDouble, 8, 0, "", 2147483647.6, kTypeInteger, -1, "", 2924, -44, "22003"},
  {"DoubleOneToLogical", kHostDouble, 8, 0, "", 1.0, kTypeLogical, 0, "1", 0, 0, ""},
  {"DoubleHalfToLogical", kHostDouble, 8, 0, "", 0.5, kTypeLogical, -1, "", 2924, -44, "22003"},
  {"DoubleToDecimal", kHostDouble, 8, 0, "", 0.1, kTypeDecimal, 0, "1/1", 0, 0, ""},
  {"DoubleToChar", kHostDouble, 8, 0, "", -1.5, kTypeCharacter, 0, "-1.5", 0, 0, ""},
  {"DoubleWholeToChar", kHostDouble, 8, 0, "", 3, kTypeCharacter, 0, "3.0", 0, 0, ""},
  {"DoubleBeyond51Digits", kHostDouble, 8, 0, "", 1e60, kTypeDecimal, -1, "", 2924, -44, "22003"},
  {"FloatHalfToInteger", kHostFloat, 4, 0, "", 2.5, kTypeInteger, 0, "3", 0, 0, ""},
  {"FloatHostOfSixBytes", kHostFloat, 6, 0, "", 1, kTypeInteger, -1, "", 2926, -40, ""},
  {"LogicalToChar", kHostLogical, 1, 0, "", 1, kTypeCharacter, 0, "1", 0, 0, ""},
  {"LogicalToDecimal", kHostLogical, 1, 0, "", 1, kTypeDecimal, 0, "1/0", 0, 0, ""},
  {"LogicalToDate", kHostLogical, 1, 0, "", 1, kTypeDate, -1, "", 986, -42, "07006"},
  {"LogicalHostOfTwoBytes", kHostLogical, 2, 0, "", 1, kTypeLogical, -1, "", 1631, -40, ""},
  {"DateHostToChar", kHostDate, 13, 0, "abcdefghijkl", 0, kTypeCharacter, 0, "abcdefghijkl", 0, 0, ""},
  {"DateHostToDate", kHostDate, 13, 0, "01/02/2003", 0, kTypeDate, 0, "__DATE__2003-01-02", 0, 0, ""},
  {"DateHostToInteger", kHostDate, 13, 0, "1", 0, kTypeInteger, -1, "", 986, -42, "07006"},
};

// Like HostOutput, gives each row its own fixture, so no error state carries over from the row
// before.
class HostInput : public EsqlTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(HostInput, BuildsTheValueOrFails) {
  const InputCase& c = GetParam();
  // Zeroed so that a text shorter than the buffer is terminated without copying a terminator. In
  // the row CharWithoutTerminator that zero lies just outside the host's length and must not be
  // found.
  alignas(8) char buffer[128]{};
  if (c.hostType == kHostChar || c.hostType == kHostNumText || c.hostType == kHostDate) {
    std::memcpy(buffer, c.text.data(), c.text.size());
  } else if (c.hostType == kHostInt || c.hostType == kHostSmallInt) {
    int32_t word = static_cast<int32_t>(c.number);
    int16_t half = static_cast<int16_t>(c.number);
    // The bytes follow the length rather than the type. The three-byte row still gets a full
    // 32-bit integer, since the conversion refuses its length anyway.
    if (c.hostLength == 2) {
      std::memcpy(buffer, &half, 2);
    } else {
      std::memcpy(buffer, &word, 4);
    }
  } else if (c.hostType == kHostLogical) {
    // One byte is enough also for the two-byte row, which fails on its length.
    buffer[0] = static_cast<char>(c.number);
  } else if (c.hostLength == 4) {
    // Narrowed first, because copying the first four bytes of a double would not give the same
    // number.
    float single = static_cast<float>(c.number);
    std::memcpy(buffer, &single, 4);
  } else {
    // Reached by the doubles and by the float host of six bytes, which is refused for its length.
    std::memcpy(buffer, &c.number, 8);
  }
  // The cell must have its target type before the call, as the host variable says only what the
  // source is.
  TestCell cell(c.cellType);
  HostVar host{buffer, c.hostType, c.hostLength, 0, c.scale};
  EXPECT_EQ(esqlHostToValue(cell.get(), host), c.rc);
  if (c.rc == 0) {
    std::string expected = c.value;
    // rfind with position 0 tests for the prefix, and substr(8) drops its eight characters. The
    // day number is worked out here, so the table can keep readable dates.
    if (expected.rfind("__DATE__", 0) == 0) expected = std::to_string(dayOf(expected.substr(8)));
    EXPECT_EQ(cellShows(cell.get()), expected);
  }
  EXPECT_EQ(lastMessage(), c.message);
  EXPECT_EQ(session->status, c.sqlcode);
  EXPECT_EQ(lastState(), c.state);
}

// Takes the test names from the rows, which therefore need unique names in this table as well.
INSTANTIATE_TEST_SUITE_P(Table, HostInput, ::testing::ValuesIn(kInput),
                         [](const auto& info) { return std::string(info.param.name); });

// The fraction of a double's decimal follows the compliance mode: 10 places,
// 15 under -Q.
TEST_F(EsqlTest, DoubleToDecimalPlacesFollowComplianceMode) {
  TestCell cell(kTypeDecimal);
  // The zero before the point is not stored, so the result is ten digits with scale 10.
  ASSERT_EQ(esqlDoubleToDec(1.0 / 3.0, cell.get()), 0);
  EXPECT_EQ(cellShows(cell.get()), "3333333333/10");
  drargs().sqlCompliance = 1;
  // Two thirds instead of one third, so that the last place shows rounding: the fifteenth digit is
  // 7, where cutting would leave 6.
  ASSERT_EQ(esqlDoubleToDec(2.0 / 3.0, cell.get()), 0);
  EXPECT_EQ(cellShows(cell.get()), "666666666666667/15");
}

}  // namespace
