// Value cells: the conversion matrix with its messages, the default texts,
// the input parsers that conversions from character use, copies, and
// decimals to and from floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "devevoza/runtime/values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;
using dvztest::rawDecimal;

class ValueConvert : public dvztest::ValuesTest {
 protected:
  void SetUp() override {
    // The base fixture goes first. The date flags are shared by the whole process and one test
    // below changes them, so each test starts from the defaults.
    ValuesTest::SetUp();
    valDateFlags() = DateTextFlags{};
    // The fields run up to day 17, month 11 counted from 0, and year 126 counted from 1900, that
    // is 17 December 2026. Conversions that need today's date or a missing year depend on it.
    dvzfake::script_text("dbdGetTime", "5 4 3 17 11 126");  // the clock's year is 2026
  }
};

// A cell of the type holding the value written as text: character texts
// as they stand, decimals as digits, dates as y-m-d, the rest as integers;
// "?" the unknown value.
void putValue(ValueCell* cell, int type, const std::string& text) {
  // The old type and flags are overwritten first, so a cell can be filled again after a failed
  // conversion left it unknown.
  cell->type = static_cast<uint8_t>(type);
  cell->flags = 0;
  // For a character cell "?" is stored as a text of one byte; turning it into the unknown value is
  // the conversion's work and is tested as such.
  if (text == "?" && type != kTypeCharacter) {
    cell->flags = kCellUnknown;
  } else if (type == kTypeCharacter) {
    // An ASSERT in a helper returns from the helper alone, and needs it to return void; the
    // calling test goes on after the failure.
    ASSERT_TRUE(valPutText(cell, text.c_str(), text.size()));
  } else if (type == kTypeDecimal) {
    putDecimal(cell, text);
  } else if (type == kTypeDate) {
    // Dates pass through the library's day number, since that is what a date cell holds. The "%hd"
    // formats rely on the three fields being short.
    DbutDate date{};
    date.calendar = 'g';
    ASSERT_EQ(std::sscanf(text.c_str(), "%hd-%hd-%hd", &date.year, &date.month, &date.day), 3);
    int32_t day = 0;
    ASSERT_EQ(dbut_utDateToLong(&day, &date), 0);
    cellSetScalar(cell, kTypeDate, day);
  } else {
    // Parsed as 64 bits and then narrowed, so the text has to lie in the 32-bit range; -2147483648
    // does.
    cellSetScalar(cell, static_cast<ValueType>(type), static_cast<int32_t>(std::stoll(text)));
  }
}

// The cell's value written as putValue reads it, after its type's name.
std::string showValue(ValueCell* cell) {
  // A type without a name prints as its number, which keeps a wrong type visible in a failed
  // comparison.
  std::string name = valTypeName(cell->type) ? valTypeName(cell->type) : std::to_string(cell->type);
  // Tested before the data is read, because the bytes of an unknown cell say nothing.
  if (!valHasValue(cell)) return name + " ?";
  switch (cell->type) {
    case kTypeCharacter:
      return name + " '" + std::string(reinterpret_cast<char*>(cellBytes(cell)), cell->length) + "'";
    case kTypeDecimal:
      // rawDecimal writes the digits without a point, then the number of decimals: 1234.5 is
      // "12345/1", -0.5 is "-5/1" and zero has no digits at all, "/0".
      return name + " " + rawDecimal(cell);
    case kTypeDate: {
      DbutDate date{0, 0, 0, 'g'};
      dbut_utLongToDate(cellGet<int32_t>(cell), &date);
      return name + " " + std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
             std::to_string(date.day);
    }
    default:
      return name + " " + std::to_string(cellGet<int32_t>(cell));
  }
}

// `result` is valConvert's return: 0 when it converted, 2 when it failed, -1 when the target type
// is refused and the cell keeps its type and value. `messages` lists the numbers in the order they
// were issued. The SQL state comes last with a default, so that just the overflow rows need to
// name one.
struct ConvertCase {
  int from;
  const char* value;
  int to;
  int result;
  const char* expected;  // showValue of the converted cell
  std::vector<int64_t> messages;
  const char* sqlState = "00000";
};

// A failed conversion from character leaves an unknown cell of the new type and ends with 5729
// after the parser's own message. A decimal too large for 32 bits instead keeps type and value and
// reports 78 alone. Rounding comes before the range check, so 2147483647.49 still fits. With the
// window at 1950, "49" is 2049 and "50" is 1950; 1500 is a leap year by the Julian rule, 1900 is
// none by the Gregorian.
const ConvertCase kConvertCases[] = {
    // The unknown value converts silently; "?" alone is the unknown value.
    {kTypeCharacter, "?", kTypeInteger, 0, "integer ?", {}},
    {kTypeCharacter, " ?", kTypeInteger, 2, "integer ?", {76, 5729}},
    {kTypeCharacter, "??", kTypeDecimal, 2, "decimal ?", {76, 5729}},
    {kTypeInteger, "?", kTypeCharacter, 0, "character ?", {}},
    {kTypeDecimal, "?", kTypeLogical, 0, "logical ?", {}},
    // Decimal to 32 bits: rounded half away from zero, range checked.
    {kTypeDecimal, "2.5", kTypeInteger, 0, "integer 3", {}},
    {kTypeDecimal, "-2.5", kTypeInteger, 0, "integer -3", {}},
    {kTypeDecimal, "2.4999", kTypeInteger, 0, "integer 2", {}},
    {kTypeDecimal, "-2147483648", kTypeInteger, 0, "integer -2147483648", {}},
    {kTypeDecimal, "-2147483648.4", kTypeRecid, 0, "recid -2147483648", {}},
    {kTypeDecimal, "2147483648", kTypeInteger, 2, "decimal 2147483648/0", {78}, "22003"},
    {kTypeDecimal, "-2147483649", kTypeHandle, 2, "decimal -2147483649/0", {78}, "22003"},
    {kTypeDecimal, "12345678901", kTypeInteger, 2, "decimal 12345678901/0", {78}, "22003"},
    {kTypeDecimal, "2147483647.49", kTypeComHandle, 0, "com-handle 2147483647", {}},
    // 32 bits to decimal, logical and character.
    {kTypeInteger, "-2147483648", kTypeDecimal, 0, "decimal -2147483648/0", {}},
    {kTypeInteger, "0", kTypeDecimal, 0, "decimal /0", {}},
    {kTypeLogical, "1", kTypeInteger, 0, "integer 1", {}},
    {kTypeInteger, "7", kTypeLogical, 0, "logical 1", {}},
    {kTypeDate, "2000-1-1", kTypeInteger, 0, "integer 2451546", {}},
    {kTypeInteger, "-42", kTypeCharacter, 0, "character '-42'", {}},
    {kTypeLogical, "0", kTypeCharacter, 0, "character 'no'", {}},
    {kTypeDate, "2049-1-2", kTypeCharacter, 0, "character '01/02/49'", {}},
    {kTypeDate, "1949-1-2", kTypeCharacter, 0, "character '01/02/1949'", {}},
    // Decimal to character and logical.
    {kTypeDecimal, "0.5", kTypeCharacter, 0, "character '.5'", {}},
    {kTypeDecimal, "-0.5", kTypeCharacter, 0, "character '-.5'", {}},
    {kTypeDecimal, "0", kTypeCharacter, 0, "character '0'", {}},
    {kTypeDecimal, "-12.05", kTypeCharacter, 0, "character '-12.05'", {}},
    {kTypeDecimal, "0.000", kTypeLogical, 0, "logical 0", {}},
    {kTypeDecimal, "0.001", kTypeLogical, 0, "logical 1", {}},
    // Raw: only a com-handle of 0 converts; 18 and 19 are refused.
    {kTypeComHandle, "0", kTypeRaw, 0, "raw ?", {}},
    {kTypeComHandle, "3", kTypeRaw, 2, "raw ?", {5729}},
    {kTypeInteger, "5", kTypeRaw, 2, "raw ?", {5729}},
    {kTypeRowid, "?", kTypeLvarchar, -1, "rowid ?", {5729}},
    {kTypeInteger, "5", kTypeLvarbinary, -1, "integer 5", {5729}},
    {kTypeCharacter, "x", kTypeMemptr, 2, "memptr ?", {5729}},
    // Character to the other types through their input rules.
    {kTypeCharacter, "1,234.5", kTypeDecimal, 0, "decimal 12345/1", {}},
    {kTypeCharacter, "  -0.50 ", kTypeDecimal, 0, "decimal -5/1", {}},
    {kTypeCharacter, "1.2.3", kTypeDecimal, 2, "decimal ?", {75, 5729}},
    {kTypeCharacter, "-5-", kTypeDecimal, 2, "decimal ?", {77, 5729}},
    {kTypeCharacter, "5-", kTypeInteger, 0, "integer -5", {}},
    {kTypeCharacter, "12abc", kTypeInteger, 2, "integer ?", {76, 5729}},
    {kTypeCharacter, "2147483648", kTypeInteger, 2, "integer ?", {78, 5729}, "22003"},
    {kTypeCharacter, "123456789012345678901234567890123456789012345678901",
     kTypeDecimal, 2, "decimal ?", {536, 5729}, "22003"},
    {kTypeCharacter, "y", kTypeLogical, 0, "logical 1", {}},
    {kTypeCharacter, "TRUE", kTypeLogical, 0, "logical 1", {}},
    {kTypeCharacter, "ye", kTypeLogical, 0, "logical 1", {}},
    {kTypeCharacter, "f", kTypeLogical, 0, "logical 0", {}},
    {kTypeCharacter, "x", kTypeLogical, 2, "logical ?", {87, 5729}},
    // Dates: the -yy window, widths without separators, the missing year.
    {kTypeCharacter, "1/2/49", kTypeDate, 0, "date 2049-1-2", {}},
    {kTypeCharacter, "1/2/50", kTypeDate, 0, "date 1950-1-2", {}},
    {kTypeCharacter, "010203", kTypeDate, 0, "date 2003-1-2", {}},
    {kTypeCharacter, "01022003", kTypeDate, 0, "date 2003-1-2", {}},
    {kTypeCharacter, "12/25", kTypeDate, 0, "date 2026-12-25", {}},
    {kTypeCharacter, " Today ", kTypeDate, 0, "date 2026-12-17", {}},
    {kTypeCharacter, "5", kTypeDate, 2, "date ?", {85, 5729}},
    {kTypeCharacter, "1/2/3/4", kTypeDate, 2, "date ?", {85, 5729}},
    {kTypeCharacter, "   ", kTypeDate, 0, "date ?", {}},
    {kTypeCharacter, "2/29/1900", kTypeDate, 2, "date ?", {81, 5729}},
    {kTypeCharacter, "2/29/1500", kTypeDate, 0, "date 1500-2-29", {}},
    {kTypeCharacter, "2/29/2000", kTypeDate, 0, "date 2000-2-29", {}},
    {kTypeCharacter, "13/1/2000", kTypeDate, 2, "date ?", {80, 5729}},
    {kTypeCharacter, "1/1/0000", kTypeDate, 2, "date ?", {79, 5729}},
    {kTypeCharacter, "1/1/32768", kTypeDate, 2, "date ?", {85, 5729}},
};

TEST_F(ValueConvert, MatrixResultsAndMessages) {
  for (const ConvertCase& c : kConvertCases) {
    SCOPED_TRACE(std::to_string(c.from) + " '" + c.value + "' to " + std::to_string(c.to));
    // The clock is scripted again after the reset, because the rows "12/25" and " Today " take
    // their answer from it.
    dvzfake::reset();
    dvzfake::script_text("dbdGetTime", "5 4 3 17 11 126");
    // The SQL state is shared and outlives a conversion. Without this a "22003" from one row would
    // still stand in the next. The six bytes include the NUL.
    std::memcpy(sqlState, "00000", 6);
    BigCell cell(60);
    putValue(cell.get(), c.from, c.value);
    // The order matters: the conversion works in place, so the checks that follow see what it left
    // in the cell, on failure as well as on success.
    EXPECT_EQ(valConvert(cell.get(), c.to), c.result);
    EXPECT_EQ(showValue(cell.get()), c.expected);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_STREQ(sqlState, c.sqlState);
  }
}

// Filled as character and then relabelled, so the bytes are the same and the type code alone
// differs.
TEST_F(ValueConvert, TextItemsConvertAsCharacter) {
  BigCell cell(60);
  putValue(cell.get(), kTypeCharacter, "42");
  cell->type = kItemText;
  EXPECT_EQ(valConvert(cell.get(), kTypeInteger), 0);
  EXPECT_EQ(showValue(cell.get()), "integer 42");
}

// Nothing is parsed: the ten characters stay in the cell and its type changes.
TEST_F(ValueConvert, RowidFromCharacterKeepsTheText) {
  BigCell cell(60);
  putValue(cell.get(), kTypeCharacter, "0x0000000a");
  EXPECT_EQ(valConvert(cell.get(), kTypeRowid), 0);
  EXPECT_EQ(cell->type, kTypeRowid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cellBytes(cell.get())), cell->length), "0x0000000a");
}

TEST_F(ValueConvert, CellsTooSmallForTheResult) {
  // Capacity counts the bytes beyond the eight that each cell has, so 0 still leaves room for an
  // integer, but not for a decimal, even for one as short as 7.
  BigCell small(0);
  putValue(small.get(), kTypeInteger, "7");
  EXPECT_EQ(valConvert(small.get(), kTypeDecimal), 2);  // a decimal needs capacity 5
  EXPECT_EQ(showValue(small.get()), "decimal ?");
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{5728});

  dvzfake::reset();
  BigCell tiny(0);  // 8 data bytes: seven characters and the NUL
  // Nine characters and the NUL need ten bytes and fail; "-123456" below needs seven and the NUL,
  // exactly the eight there are.
  putValue(tiny.get(), kTypeInteger, "-12345678");
  EXPECT_EQ(valConvert(tiny.get(), kTypeCharacter), 2);
  EXPECT_EQ(showValue(tiny.get()), "character ?");
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{5730});
  putValue(tiny.get(), kTypeInteger, "-123456");
  EXPECT_EQ(valConvert(tiny.get(), kTypeCharacter), 0);
  EXPECT_EQ(showValue(tiny.get()), "character '-123456'");
}

// The order decides which number is the month, the window which century a two-digit year falls in:
// "1/2/49" is 1949 with a window from 1900 and 2049 from 1950. valFormatDate follows the same
// settings, so years inside the window print with two digits and year -5 prints in full. October
// 10, 1582 lies in the gap between the calendars; as a Julian date it is ten days later in the
// Gregorian one, October 20.
TEST_F(ValueConvert, DateWindowAndOrderFollowTheSession) {
  struct DateCase {
    const char* order;
    int window;
    const char* text;
    const char* expected;
    const char* defaultText;
  };
  const DateCase cases[] = {
      {"mdy", 1900, "1/2/49", "date 1949-1-2", "01/02/49"},
      {"mdy", 1950, "1/2/49", "date 2049-1-2", "01/02/49"},
      {"dmy", 1950, "1/2/49", "date 2049-2-1", "01/02/49"},
      {"ymd", 1950, "12/25", "date 2026-12-25", "26/12/25"},
      {"ymd", 1950, "-5/3/1", "date -5-3-1", "-005/03/01"},
      {"mdy", 1950, "10/4/1582", "date 1582-10-4", "10/04/1582"},
      {"mdy", 1950, "10/10/1582", "date 1582-10-20", "10/20/1582"},  // a skipped day read as Julian
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + c.text);
    // Both settings belong to the session and are set before the conversion and the formatting,
    // since each of the two reads them.
    drargs().dateOrder = c.order;
    drargs().centuryYear = c.window;
    BigCell cell(60);
    putValue(cell.get(), kTypeCharacter, c.text);
    EXPECT_EQ(valConvert(cell.get(), kTypeDate), 0);
    EXPECT_EQ(showValue(cell.get()), c.expected);
    char text[16];
    valFormatDate(cellGet<int32_t>(cell.get()), text);
    EXPECT_STREQ(text, c.defaultText);
  }
}

// October 4 and 15, 1582 have adjacent day numbers, as the dates between them do not exist. From
// 1600 to 2000 there are 146097 days, the length of 400 Gregorian years.
TEST_F(ValueConvert, CalendarDayNumbers) {
  const std::pair<const char*, int32_t> cases[] = {
      {"1/1/2000", 2451546}, {"1/1/1600", 2305449}, {"10/4/1582", 2299161}, {"10/15/1582", 2299162}};
  for (const auto& [text, day] : cases) {
    BigCell cell(60);
    putValue(cell.get(), kTypeCharacter, text);
    ASSERT_EQ(valConvert(cell.get(), kTypeDate), 0) << text;
    EXPECT_EQ(cellGet<int32_t>(cell.get()), day) << text;
  }
  char text[16];
  // A day number beyond the last valid one has no date and prints as question marks instead of
  // failing.
  valFormatDate(kDbutLastDay + 1, text);
  EXPECT_STREQ(text, "??????");
  // The flag overrides the window, so 2000 prints with four digits although it would fit in two.
  valDateFlags().fourDigitYears = true;
  valFormatDate(2451546, text);
  EXPECT_STREQ(text, "01/01/2000");
}

// The same double gives ten decimals or fifteen depending on sqlWord, as 1/3 shows, and trailing
// zeros are dropped, so 0.1 is one digit. Too many digits, infinity and NaN share message 536.
TEST_F(ValueConvert, DecimalsFromAndToDoubles) {
  struct DoubleCase {
    double value;
    int compliance;
    const char* expected;
    int result;
    std::vector<int64_t> messages;
  };
  const DoubleCase cases[] = {
      {0.1, 0, "1/1", 0, {}},
      {-2.5, 0, "-25/1", 0, {}},
      {1.0 / 3, 0, "3333333333/10", 0, {}},
      {1.0 / 3, 1, "333333333333333/15", 0, {}},
      {123456.789, 0, "123456789/3", 0, {}},
      {0, 0, "/0", 0, {}},
      {1e50, 0, "", 1, {536}},
      {1e20, 0, "100000000000000000000/0", 0, {}},
      {std::numeric_limits<double>::infinity(), 0, "", 1, {536}},
      {std::numeric_limits<double>::quiet_NaN(), 0, "", 1, {536}},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.value);
    dvzfake::reset();
    drargs().sqlWord = c.compliance ? 15 : 10;
    BigCell cell(100);
    EXPECT_EQ(decFromDouble(cell.get(), c.value), c.result);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    // After a failure the cell is not examined; the empty expected text in those rows is not
    // compared with anything.
    if (c.result == 0) {
      EXPECT_EQ(rawDecimal(cell.get()), c.expected);
      // The tolerance grows with the value. A third cut to ten decimals is off by about 3.3e-11,
      // within the 1.3e-10 allowed; near 1e20 a fixed bound would be finer than a double can hold.
      EXPECT_NEAR(decToDouble(cell.get()), c.value, 1e-10 * (1 + std::abs(c.value)));
    }
  }
  dvzfake::reset();
  // 1.5 needs two digits in the end, but the room is checked for the unshortened number, before
  // trailing zeros go.
  BigCell small(5);  // ten digits cannot take 1 + 11 digits
  EXPECT_EQ(decFromDouble(small.get(), 1.5), 1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{86});
}

TEST_F(ValueConvert, CopiesAndNormalising) {
  BigCell source(60), target(60), small(0);
  putValue(source.get(), kTypeCharacter, "a text of 20 letters");
  EXPECT_EQ(valCopy(target.get(), source.get()), 0);
  EXPECT_EQ(showValue(target.get()), "character 'a text of 20 letters'");
  EXPECT_EQ(target->capacity, 60);
  // valCopyRaw answers a cell that is too small with the size it would need and issues no message;
  // valCopy reports 65 and returns it. The single entry in the message list shows that just one of
  // them spoke.
  EXPECT_EQ(valCopyRaw(small.get(), source.get()), itemDataSize(source.get()));
  EXPECT_EQ(valCopy(small.get(), source.get()), 65);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{65});

  // A logical in saved form uses 16 bits. The low half of 0x7AB00001 is 1 and the rest is
  // leftover, so normalising must widen the value, clear the saved mark and keep the
  // case-sensitive one.
  ValueCell saved{};
  saved.type = kTypeLogical;
  saved.attributes = kAttrSavedForm | kAttrCaseSensitive;
  cellSet<int32_t>(&saved, 0x7AB00001);  // a 16-bit 1 followed by other bytes
  valNormalize(&saved);
  EXPECT_EQ(cellGet<int32_t>(&saved), 1);
  EXPECT_EQ(saved.attributes, kAttrCaseSensitive);
  // Leads from the address of a cell's data back to the cell itself.
  EXPECT_EQ(valCellOfData(saved.value), &saved);
  EXPECT_EQ(valTypeClass(kTypeDecimal), 4);
  EXPECT_EQ(valTypeClass(kItemText), 1);
  EXPECT_EQ(valTypeClass(kTypeRowid), 5);
  EXPECT_EQ(valTypeClass(kTypeMemptr), 0);
}

TEST_F(ValueConvert, RawAndMemptrRoundTripTheBytes) {
  // The stack may already exist, so it is made only when there is none. The mark is taken before
  // the item, so that the release at the end frees the item too.
  if (!tstkBounds().bottom) tstkCreate();
  void* mark = tstkLimit();
  ValueCell* cell = tstkNewItem(0);  // the newest item: 8 data bytes
  cell->type = kTypeRaw;
  cell->flags = 0;
  cell->length = 5;
  std::memcpy(cell->value, "\x01\x02\x03\x04\x05", 5);
  // The bytes move to a memory block and the cell then holds a handle to it, so the five bytes are
  // looked for in the block and no longer in the cell.
  ASSERT_EQ(valConvert(cell, kTypeMemptr), 0);
  EXPECT_EQ(cell->type, kTypeMemptr);
  auto* block = static_cast<MemoryBlock*>(valGetHandle(cell));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->kind, kMemoryBlockUnowned);
  EXPECT_EQ(block->size, 5);
  // A longer block: the item grows on the stack to take its bytes.
  std::vector<uint8_t> bytes(300);
  // Steps of 7 run through 256 different values before repeating, so a shifted or shortened copy
  // does not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  uint8_t* own = block->data;
  EXPECT_EQ(std::memcmp(own, "\x01\x02\x03\x04\x05", 5), 0);
  // The block borrows the vector's bytes for one conversion; its own pointer is kept aside and
  // checked first.
  block->data = bytes.data();
  block->size = static_cast<int32_t>(bytes.size());
  ASSERT_EQ(valConvert(cell, kTypeRaw), 0);
  EXPECT_EQ(cell->type, kTypeRaw);
  ASSERT_EQ(cell->length, 300);
  EXPECT_EQ(std::memcmp(cell->value, bytes.data(), bytes.size()), 0);
  // The capacity leaves out the first eight data bytes, hence the sum.
  EXPECT_GE(cell->capacity + 8, 300);
  block->data = own;  // the descriptor stays reachable through the handle table

  // More than 32000 bytes: message 9190, the cell unchanged.
  MemoryBlock big{0, 32001, nullptr, 0, 0, nullptr, nullptr};
  BigCell memptr(60);
  // The block claims 32001 bytes but has no data, so the size must be refused before any byte is
  // read.
  valSetHandle(&big, memptr.get());
  EXPECT_EQ(valConvert(memptr.get(), kTypeRaw), 2);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgMemptrTooLong});
  EXPECT_EQ(memptr->type, kTypeMemptr);
  // A cell that is not on the stack cannot grow: message 1829.
  dvzfake::reset();
  MemoryBlock wide{0, 100, bytes.data(), 0, 0, nullptr, nullptr};
  valSetHandle(&wide, memptr.get());
  BigCell small(0);
  std::memcpy(small.get(), memptr.get(), sizeof(ValueCell));
  // The copied header brought along capacity 60, which this smaller cell does not have; it must
  // say 0 again before the conversion relies on it.
  small->capacity = 0;
  EXPECT_EQ(valConvert(small.get(), kTypeRaw), 2);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgStackNoRoom});
  // No memory for a new block: the unknown memptr after message 9317.
  dvzfake::reset();
  BigCell raw(60);
  raw->type = kTypeRaw;
  raw->length = 2;
  // The switch is static and would refuse memory to later code as well, so it is on for this one
  // call. The conversion still returns 0: the unknown value counts as a result here.
  dvztest::TestHeap::refuse = true;
  EXPECT_EQ(valConvert(raw.get(), kTypeMemptr), 0);
  dvztest::TestHeap::refuse = false;
  EXPECT_EQ(showValue(raw.get()), "memptr ?");
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgNoMemoryBlock});
  tstkRelease(mark);
}

}  // namespace
