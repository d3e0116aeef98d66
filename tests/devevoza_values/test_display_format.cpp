// Display formats: validation with its messages and positions, widths,
// the parts of numeric formats, character templates and the separators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/startup_params.h"
#include "fake_calls.h"
#include "values_fixture.h"

namespace {

// Holds the format routines to tables: fmValidate and fmFormatLength for each data type,
// fmNumberPart and fmCompileCharFormat for the inner structure of a format, and numFormatSet for
// the separators. Refusals are checked both by return value and by the messages recorded in
// dvzfake, so the table loops that check messages clear that log for each row. numFormatSet also
// changes the shared startup parameters, which its test resets before each row.
class DisplayFormat : public dvztest::ValuesTest {};

struct FormatCase {
  int type;
  const char* format;
  int64_t message;  // 0: valid
  int width;        // when valid
  // In "X(1a)" the wrong character is the fourth, and the expected position is 4.
  int position = 0; // of message 22
};

// Widths count display columns, not format characters. "!(3)-9" is 3 + 1 + 1 = 5, and in "~(X" the
// tilde makes the parenthesis a literal, which leaves 2. A logical format takes the longer of its
// two words, so "Active/Inactive" is 8. ">>9.99<<" has eight characters, but its two "<" take no
// column.
const FormatCase kFormatCases[] = {
    {kTypeCharacter, "X(8)", 0, 8},
    {kTypeCharacter, "!(3)-9", 0, 5},
    {kTypeCharacter, "~(X", 0, 2},
    {kTypeCharacter, "X(0)", 74, 0},
    {kTypeCharacter, "   ", 164, 0},
    {kTypeCharacter, "", 164, 0},
    {kTypeCharacter, "X(12", 164, 0},
    {kTypeCharacter, "X(1a)", 22, 0, 4},
    {kTypeCharacter, "999-99", 0, 6},
    {kTypeDate, "99/99/9999", 0, 10},
    {kTypeDate, "99-99-99", 0, 8},
    {kTypeDate, "999999", 0, 6},
    {kTypeDate, "99999999", 0, 8},
    {kTypeDate, "9999999", 154, 0},
    {kTypeDate, "99/99", 154, 0},
    {kTypeDate, "99/99/99/99", 22, 0, 9},
    {kTypeDate, "99/ab/99", 22, 0, 4},
    {kTypeLogical, "yes/no", 0, 3},
    {kTypeLogical, "Active/Inactive", 0, 8},
    {kTypeLogical, "a/b/c", 22, 0, 4},
    {kTypeDecimal, "->>,>>9.99", 0, 10},
    {kTypeDecimal, "zz9.99<<", 22, 0, 7},
    {kTypeDecimal, ">>9.99<<", 0, 6},
    {kTypeDecimal, ">>,>>9.99<<,<<", 0, 9},  // less the "<" and the separator after a run
    {kTypeDecimal, "(zz9)", 0, 5},
    {kTypeDecimal, "(zz9", 0, 4},
    {kTypeDecimal, "9z", 0, 2},
    {kTypeDecimal, "9.9z", 22, 0, 4},
    {kTypeDecimal, "1.2.3", 22, 0, 1},
    {kTypeDecimal, "abc", 148, 0},
    {kTypeInteger, "zz9CR", 0, 5},
    {kTypeInteger, "zzz9", 0, 4},
    {kTypeInteger, "-zz9-", 22, 0, 5},
    {kTypeInteger, "+zz9", 0, 4},
    {kTypeInteger, "(-zz9)", 22, 0, 2},
    {kTypeInteger, "zz9 (", 22, 0, 5},
    {kTypeInteger, "(zz9 x", 22, 0, 6},
};

TEST_F(DisplayFormat, ValidationAndWidthTable) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(std::to_string(c.type) + " '" + c.format + "'");
    dvzfake::reset();
    EXPECT_EQ(fmValidate(c.type, c.format), c.message ? 1 : 0);
    std::vector<int64_t> expected;
    if (c.message) expected.push_back(c.message);
    // Exactly one message belongs to a refused format and none to a valid one, so an extra message
    // fails the row too.
    EXPECT_EQ(dvzfake::message_numbers(), expected);
    if (c.message == 0) {
      EXPECT_EQ(fmFormatLength(c.type, c.format), c.width);
    }
    if (c.message == kMsgFormatCharacter) {
      auto calls = dvzfake::calls_of("msgn");
      ASSERT_EQ(calls.size(), 1u);
      ASSERT_GE(calls[0].args.size(), 2u);
      // The position is the second recorded argument of the msgn call.
      EXPECT_EQ(std::get<int64_t>(calls[0].args[1]), c.position);
    }
  }
}

TEST_F(DisplayFormat, NumberPartsAndTemplates) {
  // ->>,>>9.99<<CR: prefix ends at 0, integer part at 7, fraction digits at
  // 10, the number at 12.
  const char* format = "->>,>>9.99<<CR";
  EXPECT_EQ(fmNumberPart(format, kNumLeadingSign), 0);
  EXPECT_EQ(fmNumberPart(format, kNumPoint), 7);
  EXPECT_EQ(fmNumberPart(format, kNumFractionRun), 10);
  EXPECT_EQ(fmNumberPart(format, kNumTrailingSign), 12);
  // Without a decimal point the integer part ends with the format, so the result is its length.
  EXPECT_EQ(fmNumberPart("zz9", kNumPoint), 3);

  struct TemplateCase {
    const char* format;
    std::vector<uint8_t> expected;
  };
  // Each position compiles to one byte: a code from 251 up for a class of characters, or the
  // literal itself. X(3) therefore repeats its code three times. After "~X" the X is a literal, so
  // "(2)" is no repeat count and is copied as text.
  const TemplateCase cases[] = {
      {"X(3)", {255, 255, 255}},
      {"!9-aN", {251, 254, '-', 253, 252}},
      {"~X(2)", {'X', '(', '2', ')'}},
      {"x(12)", std::vector<uint8_t>(12, 255)},
  };
  for (const TemplateCase& c : cases) {
    uint8_t out[32];
    ASSERT_EQ(fmCompileCharFormat(c.format, out), out) << c.format;
    // The length comes from strlen, so the compiled template must end in a zero byte.
    EXPECT_EQ(std::vector<uint8_t>(out, out + std::strlen(reinterpret_cast<char*>(out))), c.expected) << c.format;
  }
  EXPECT_EQ(fmCompileCharFormat("X(0)", nullptr), nullptr);
  EXPECT_EQ(fmCheckCharFormat("X(20)x"), 0);
  EXPECT_EQ(fmCheckCharFormat("X(20)9"), 1);
  EXPECT_EQ(fmFormatBytes(kTypeCharacter, "X(4)-"), 13);
  EXPECT_EQ(fmFormatBytes(kTypeLogical, "yes/no"), 9);
}

TEST_F(DisplayFormat, NumericSeparators) {
  struct Case {
    const char* thousands;
    const char* decimal;
    int result;
    int64_t message;
    char thousandsAfter;
    char decimalAfter;
  };
  // A blank is accepted between thousands but not as the decimal point. Empty, longer, digit and
  // control-character separators give 8903, and two equal ones 8904. A refusal changes neither
  // separator, even when only one of them is wrong.
  const Case cases[] = {
      {".", ",", 1, 0, '.', ','},
      {" ", ",", 1, 0, ' ', ','},
      {",", " ", 0, 8903, ',', '.'},
      {",", ",", 0, 8904, ',', '.'},
      {"", ".", 0, 8903, ',', '.'},
      {"9", ".", 0, 8903, ',', '.'},
      {",", "\x7f", 0, 8903, ',', '.'},
      {"ab", ".", 0, 8903, ',', '.'},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // Accepted rows change the separators, so without this reset a later refused row would not
    // find the expected "," and ".".
    drargsReset();
    EXPECT_EQ(numFormatSet(c.thousands, c.decimal), c.result) << c.thousands << c.decimal;
    EXPECT_EQ(dvzfake::message_numbers(), c.message ? std::vector<int64_t>{c.message} : std::vector<int64_t>{});
    EXPECT_EQ(drargs().thousandsSep, c.thousandsAfter);
    EXPECT_EQ(drargs().decimalPoint, c.decimalAfter);
  }
}

}  // namespace
