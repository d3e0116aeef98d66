// Raw values as text: the string form both ways (the older "01" form read),
// base64, the hexadecimal form and malformed or oversized forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;

class RawText : public dvztest::ValuesTest {};

TEST_F(RawText, StringAndHexForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* form;
    const char* hex;
  };
  const Case cases[] = {
      {{1, 2, 3}, "020003AQID", "0x010203"},
      {{0xFF}, "020001/w==", "0xff"},
      {{0xFB, 0xEF}, "020002++8=", "0xfbef"},
      {{}, "020000", ""},
  };
  for (const Case& c : cases) {
    char form[64];
    ASSERT_EQ(valRawToString(c.bytes.data(), c.bytes.size(), form, sizeof form),
              static_cast<int>(std::strlen(c.form)));
    EXPECT_STREQ(form, c.form);
    BigCell cell(60);
    cell->type = kTypeRaw;
    ASSERT_EQ(valRawFromString(form, cell.get()), 0) << form;
    EXPECT_EQ(std::vector<uint8_t>(cell->value, cell->value + cell->length), c.bytes);
    char hex[64];
    valRawToHexText(cell.get(), hex);
    EXPECT_STREQ(hex, c.hex);
  }
}

TEST_F(RawText, ReadingForms) {
  struct Case {
    const char* text;
    uint16_t capacity;
    int64_t message;  // 0: read
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"010300AQID", 60, 0, {1, 2, 3}},          // the older form: count low byte first
      {"020003AQ ID", 60, 4957, {}},             // a blank counts in the length check
      {"020003AQI", 60, 4957, {}},               // not 6 + 4n characters
      {"020004AQID", 60, 4957, {}},              // the count needs two groups
      {"030003AQID", 60, 4957, {}},
      {"02000GAQID", 60, 4957, {}},
      {"020003AQ#D", 60, 4957, {}},
      {"", 60, 0, {}},
      {"02000CAAAAAAAAAAAAAAAA", 0, 5058, {}},   // 12 bytes for 8 bytes of room
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    BigCell cell(c.capacity);
    cell->type = kTypeRaw;
    int status = valRawFromString(c.text, cell.get());
    if (c.message) {
      EXPECT_EQ(status, 2) << c.text;
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message}) << c.text;
      EXPECT_EQ(cell->flags, kCellUnknown);
    } else {
      EXPECT_EQ(status, 0) << c.text;
      EXPECT_EQ(std::vector<uint8_t>(cell->value, cell->value + cell->length), c.bytes) << c.text;
    }
  }
}

TEST_F(RawText, CharacterConvertsToRawThroughTheStringForm) {
  BigCell cell(60);
  valPutText(cell.get(), "020003AQID", 10);
  ASSERT_EQ(valConvert(cell.get(), kTypeRaw), 0);
  EXPECT_EQ(cell->type, kTypeRaw);
  EXPECT_EQ(std::vector<uint8_t>(cell->value, cell->value + cell->length), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(base64Decode("AQID", nullptr, -1), 3);
  EXPECT_EQ(base64Decode("AQ==", nullptr, -1), 1);
}

}  // namespace
