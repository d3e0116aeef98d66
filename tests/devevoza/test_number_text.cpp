// Decimal and hexadecimal texts, and SQLSTATE codes.
#include <string>

#include "devevoza/support/number_text.h"
#include "runtime_fixture.h"

namespace {

// The readers take a length and stop there, so "12345" with n = 3 reads as 123. They differ on bad
// input: utAtoiN stops at the first foreign character and clamps to the 32-bit range, while
// utAtoShortN refuses the text.
TEST(NumberText, ReadingDecimalNumbers) {
  struct Case {
    const char* text;
    int n;
    int32_t value;
  };
  const Case cases[] = {{"123", 3, 123},  {" \t\n-42x", 8, -42}, {"+7", 2, 7},   {"12345", 3, 123},
                        {"abc", 3, 0},    {"99999999999", 11, INT32_MAX},       {"-99999999999", 12, INT32_MIN},
                        {"-2147483648", 11, INT32_MIN}, {"2147483647", 10, INT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(utAtoiN(c.text, c.n), c.value) << c.text;

  struct Short {
    const char* text;
    int n;
    int result;
    int16_t value;
  };
  const Short shorts[] = {{"12a", 3, 1, 0},      {" -7", 3, 0, -7},     {"70000", 5, 1, 0},
                          {"32767", 5, 0, 32767}, {"-32768", 6, 0, -32768}, {"32768", 5, 1, 0},
                          {"", 3, 1, 0},          {" -", 2, 1, 0},       {"12", 1, 0, 1}};
  for (const Short& c : shorts) {
    // 99 is none of the expected values, so it shows that a refused text leaves the output
    // untouched.
    int16_t value = 99;
    EXPECT_EQ(utAtoShortN(&value, c.text, c.n), c.result) << c.text;
    EXPECT_EQ(value, c.result == 0 ? c.value : 99) << c.text;
  }

  struct Hex {
    const char* text;
    int n;
    uint32_t value;
  };
  // The limit counts blanks and the 0x prefix too: "0x1aF" needs all 5.
  const Hex hexes[] = {{"0x1aF", 5, 0x1AF}, {" ff", 3, 0xFF}, {"0XFFg", 5, 0xFF}, {"abc", 2, 0xAB}};
  for (const Hex& c : hexes) EXPECT_EQ(utAtoiStr(c.text, c.n), c.value) << c.text;
  EXPECT_EQ(utAtoiStr(nullptr, 4), 0u);
}

TEST(NumberText, WritingNumbers) {
  struct Hex {
    int32_t value;
    const char* text;
  };
  // The leading-0 form that cursor and procedure names are made of.
  const Hex hexes[] = {{26, "0x01A"}, {0, "0x0"}, {-2, "0xFE"}, {-1, "0xF"}, {0x7FFFFFFF, "0x07FFFFFFF"}};
  for (const Hex& c : hexes) {
    char out[16];
    EXPECT_EQ(utItoaHex(c.value, out), static_cast<int>(std::string(c.text).size()));
    EXPECT_STREQ(out, c.text);
  }
  char out[16];
  EXPECT_EQ(utFormatHex(0xABCu, out), 5);
  EXPECT_STREQ(out, "0xabc");
  EXPECT_EQ(utItoa(-2147483648, out), 11);
  EXPECT_STREQ(out, "-2147483648");
  EXPECT_EQ(utItoa16(-32768, out), 6);
  EXPECT_STREQ(out, "-32768");
  EXPECT_EQ(utUtoa(4294967295u, out), 10);
  EXPECT_STREQ(out, "4294967295");
  // Only the low 16 bits are kept.
  EXPECT_EQ(utToShort(0x12345), 0x2345);
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  // Two digits a byte and the closing zero: 3 bytes need 7 characters of out.
  utHexEncode(out, bytes, 3);
  EXPECT_STREQ(out, "00AB7F");
}

TEST(NumberText, SqlStates) {
  char out[16];
  EXPECT_EQ(sqlStateFromCode(out, 0), 5);
  EXPECT_STREQ(out, "00000");
  // A negative code returns -1 but still writes a state.
  EXPECT_EQ(sqlStateFromCode(out, -5), -1);
  EXPECT_STREQ(out, "55000");
  const char* states[] = {"HY000", "00000", "42S02", "ZZZZZ", "01004"};
  for (const char* state : states) {
    // A state is a five-digit number in base 36 with A to Z as 10 to 35: "01004" is 36 * 36 * 36 +
    // 4 = 46660.
    int32_t code = sqlStateToCode(state);
    EXPECT_EQ(sqlStateFromCode(out, code), 5);
    EXPECT_STREQ(out, state);
  }
  EXPECT_EQ(sqlStateToCode("00010"), 36);
  // "ZZZZZ" is the last five-digit code; one more needs a sixth digit, so out must have room for 7
  // characters here.
  EXPECT_EQ(sqlStateFromCode(out, 36 * 36 * 36 * 36 * 36), 6);  // past five digits
  EXPECT_STREQ(out, "100000");
}

}  // namespace
