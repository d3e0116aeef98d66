// Export texts: every type's text, the three quoting modes, QUOTER and a
// buffer that is full.
#include <gtest/gtest.h>

#include <string>

#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;

// Appends cell values to a caller's buffer with valToString and valToListText and compares the
// whole text, including the blank that follows each value. The used count is both the place to
// write and the length so far, so it is set to 0 wherever a new text starts.
class ExportText : public dvztest::ValuesTest {};

BigCell textCell(const char* text, int type = kTypeCharacter) {
  BigCell cell(60);
  valPutText(cell.get(), text, std::strlen(text));
  // The type is set after the text is in place, so the same bytes can be exported as another type.
  cell->type = static_cast<uint8_t>(type);
  return cell;
}

TEST_F(ExportText, TextsAndQuoting) {
  struct Case {
    const char* value;
    int type;
    int quoting;
    const char* expected;
  };
  // Mode 3 quotes only a text with a blank inside, and not one that begins with a blank, a hyphen
  // or a quote: "x 'a b'" is quoted, "'a b'" is not.
  const Case cases[] = {
      {"abc", kTypeCharacter, 0, "abc "},
      {"abc", kTypeCharacter, 1, "\"abc\" "},
      {"say \"hi\"", kTypeCharacter, 1, "\"say \"\"hi\"\"\" "},
      {"it's", kTypeCharacter, 2, "'it''s' "},
      {"a b", kTypeCharacter, 3, "\"a b\" "},
      {"ab", kTypeCharacter, 3, "ab "},
      {" a b", kTypeCharacter, 3, " a b "},
      {"-a b", kTypeCharacter, 3, "-a b "},
      {"'a b'", kTypeCharacter, 3, "'a b' "},
      {"x 'a b'", kTypeCharacter, 3, "\"x 'a b'\" "},
      {"abc", kItemText, 1, "\"abc\" "},
  };
  for (const Case& c : cases) {
    BigCell cell = textCell(c.value, c.type);
    char out[64];
    size_t used = 0;
    ASSERT_EQ(valToString(cell.get(), out, sizeof out, &used, c.quoting), 0);
    EXPECT_EQ(std::string(out, used), c.expected) << c.value << " / " << c.quoting;
  }
}

TEST_F(ExportText, OtherTypesAndQuoter) {
  BigCell number(60), decimal(60), flag(60), unknown(60), raw(60);
  cellSetScalar(number.get(), kTypeInteger, -42);
  putDecimal(decimal.get(), "0.5");
  cellSetScalar(flag.get(), kTypeLogical, 1);
  unknown->type = kTypeInteger;
  unknown->flags = kCellUnknown;
  raw->type = kTypeRaw;
  raw->length = 3;
  raw->value[0] = 1, raw->value[1] = 2, raw->value[2] = 3;
  char out[128];
  size_t used = 0;
  // The count is not reset between the cells, so the five texts line up in one string. Even in
  // mode 1 only the raw value is quoted; it ends in AQID, the Base64 form of bytes 1, 2, 3.
  for (BigCell* cell : {&number, &decimal, &flag, &unknown, &raw})
    ASSERT_EQ(valToString(cell->get(), out, sizeof out, &used, 1), 0);
  EXPECT_EQ(std::string(out, used), "-42 .5 yes ? \"020003AQID\" ");

  BigCell text = textCell("it's \"x\"");
  used = 0;
  // Only the given quote character is doubled, and none is put around the text.
  ASSERT_EQ(valToListText(text.get(), out, sizeof out, &used, '\''), 0);
  EXPECT_EQ(std::string(out, used), "it''s \"x\" ");

  // A full buffer takes nothing.
  used = 0;
  char small[5];
  EXPECT_EQ(valToString(text.get(), small, sizeof small, &used, 0), 1);
  EXPECT_EQ(used, 0u);

  BigCell tiny(0);
  // Even a cell made with size 0 takes seven characters; the eighth is refused with 2 and message
  // 63.
  EXPECT_EQ(valSetString(tiny.get(), "1234567"), 0);
  EXPECT_EQ(valSetString(tiny.get(), "12345678"), 2);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{63});
}

}  // namespace
