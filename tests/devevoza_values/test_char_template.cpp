// Character values through templates: display, and input in its two passes
// with the messages 629 to 633.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;

// Runs tables of texts and templates in both directions: typed text to stored characters through
// valCharFromFormat and valFromString, and stored characters to display through valFormat. A
// refused input must return null and leave exactly the listed messages in dvzfake's log, so each
// row of the input table starts by resetting that log.
class CharTemplate : public dvztest::ValuesTest {};

TEST_F(CharTemplate, InputThroughTheTemplate) {
  struct Case {
    const char* text;
    const char* format;
    bool blanks;
    // Null marks a row that must be refused, while "" is a successful read of no characters; the
    // branch in the loop depends on that difference.
    const char* stored;              // when read
    std::vector<int64_t> messages;   // when refused
  };
  const Case cases[] = {
      {"123-45", "999-99", false, "12345", {}},
      {"12345", "999-99", false, "12345", {}},      // second pass: fixed characters skipped
      {"ab-12", "!!-99", false, "AB12", {}},
      {"a1", "AN", false, "a1", {}},
      {"1a", "A9", false, nullptr, {631}},
      {"a-", "99", false, nullptr, {630}},
      {"a!", "NN", false, nullptr, {632}},
      {"12", "9999", false, nullptr, {630, 629}},   // ends early, blanks not allowed
      {"12", "9999", true, "12", {}},
      {"12345678", "999-99", false, nullptr, {633}},
      {"", "999", false, "", {}},
      {"ab   ", "x(5)", false, "ab", {}},           // trailing blanks go
      {" 1 ", "x(5)", false, " 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.format);
    dvzfake::reset();
    char out[64];
    char* end = valCharFromFormat(out, c.text, c.format, c.blanks);
    if (c.stored) {
      ASSERT_NE(end, nullptr);
      // The stored text is the span from out to the returned end, so the check needs no
      // terminating zero.
      EXPECT_EQ(std::string(out, end), c.stored);
      EXPECT_TRUE(dvzfake::message_numbers().empty());
    } else {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    }
  }
}

TEST_F(CharTemplate, DisplayAndConversionUseTheTemplate) {
  struct Case {
    const char* value;
    const char* format;
    const char* shown;
  };
  const Case cases[] = {
      {"12345", "999-99", "123-45"},
      {"ab", "!(3)", "AB "},
      {"abcdef", "x(3)", "abc"},
      {"", "x(3)~-", "   -"},
  };
  for (const Case& c : cases) {
    BigCell cell(60);
    valPutText(cell.get(), c.value, std::strlen(c.value));
    char out[32];
    // The width is that of the expected text: "ab" through "!(3)" must fill three columns and gets
    // a trailing blank, and "abcdef" is cut to three.
    int width = static_cast<int>(std::strlen(c.shown));
    EXPECT_EQ(valFormat(cell.get(), out, width, c.format, false, false), 0);
    EXPECT_EQ(std::string(out), c.shown) << c.value << " " << c.format;
  }
  BigCell cell(60);
  cell->type = kTypeCharacter;
  EXPECT_EQ(valFromString(cell.get(), "123-45", "999-99", 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cellBytes(cell.get())), cell->length), "12345");
  // The cell still holds 12345 from the call before; the letter where a digit is due makes the
  // call return 2 and turns the cell unknown.
  EXPECT_EQ(valFromString(cell.get(), "12a45", "999-99", 0), 2);
  EXPECT_EQ(cell->flags, kCellUnknown);
}

}  // namespace
