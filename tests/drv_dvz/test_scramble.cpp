// The scrambled form of stored values: round trips through both
// unscramblers, and the texts that are not in the form.
#include "drv_dvz/dvz_scramble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace {

TEST(Scramble, RoundTripsAndRefusesOtherTexts) {
  // An empty value scrambles to "1" alone, which is not a stored value.
  char* empty = DVZ_ScrambleValue("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "1");
  EXPECT_EQ(DVZ_UnscrambleValue(empty), nullptr);
  std::free(empty);
  for (const char* text : {"plain", "ünïcödé ✓", "a;b=c{}", "x"}) {
    SCOPED_TRACE(text);
    char* stored = DVZ_ScrambleValue(text);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[0], '1');
    EXPECT_EQ(std::strlen(stored), 1 + 2 * std::strlen(text));
    EXPECT_EQ(std::string(stored + 1).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(std::string(stored).find(text), std::string::npos);
    char* back = DVZ_UnscrambleValue(stored);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);
    std::vector<unsigned short> wide(stored, stored + std::strlen(stored) + 1);
    unsigned short* backW = DVZ_UnscrambleValueW(wide.data());
    ASSERT_NE(backW, nullptr);
    char* narrowed = utf8_DupW(backW);
    EXPECT_STREQ(narrowed, text);
    std::free(narrowed);
    std::free(backW);
    std::free(back);
    std::free(stored);
  }
  for (const char* refused : {"1", "2ABCD", "1ABC", "1XYZW", "plain"}) {
    EXPECT_EQ(DVZ_UnscrambleValue(refused), nullptr) << refused;
  }
  EXPECT_EQ(DVZ_UnscrambleValue(nullptr), nullptr);
  EXPECT_EQ(DVZ_ScrambleValue(nullptr), nullptr);

  unsigned char bytes[3] = {};
  DVZ_HexDecode(6, bytes, "0aFfZ1");
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x01);
}

}  // namespace
