// Big-endian integers, compact integers and the memory helpers.
#include <cstring>
#include <vector>

#include "devevoza/support/byte_order.h"
#include "runtime_fixture.h"

namespace {

// Checks the integer encodings against exact bytes, then the memory helpers on small arrays.
// Spelling out the bytes catches a writer and a reader that agree with each other on a wrong
// layout. Compact integers go through a table in both directions, and a second table feeds the
// reader alone with forms the writer does not produce.
TEST(ByteOrder, BigEndianIntegers) {
  uint8_t b[4];
  putU32BE(b, 0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(getU32BE(b), 0x01020304);
  const uint8_t minusTwo[] = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(getU32BE(minusTwo), -2);
  putU16BE(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xA1);
  EXPECT_EQ(b[1], 0xB2);
  EXPECT_EQ(getU16BE(b), 0xA1B2);
}

TEST(ByteOrder, CompactIntegersBothWays) {
  struct Case {
    int32_t value;
    std::vector<uint8_t> bytes;
  };
  // Neighbouring values straddle the points where the length grows. 32511 is 7E FF and fits two
  // bytes, but 32512, 7F 00, takes a leading zero byte; -32513, 80 FF, likewise takes a leading
  // FF.
  const Case cases[] = {
      {0, {}},
      {127, {0x7F}},
      {128, {0x00, 0x80}},
      {32511, {0x7E, 0xFF}},
      {32512, {0x00, 0x7F, 0x00}},
      {-127, {0x81}},
      {-128, {0xFF, 0x80}},
      {-32512, {0x81, 0x00}},
      {-32513, {0xFF, 0x80, 0xFF}},
      {8323071, {0x7E, 0xFF, 0xFF}},
      {8323072, {0x00, 0x7F, 0x00, 0x00}},
      {-8323072, {0x81, 0x00, 0x00}},
      {-8323073, {0xFF, 0x80, 0xFF, 0xFF}},
      {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0x80, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t out[kPackedIntMax + 1] = {};
    int length = utPackInt(out, c.value);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), c.bytes) << c.value;
    // Zero packs to no bytes at all; the second table covers reading a length of 0.
    if (length > 0) {
      EXPECT_EQ(utVarIntGet(out, length), c.value) << c.value;
    }
  }
  struct Read {
    std::vector<uint8_t> bytes;
    int length;
    int32_t value;
  };
  const Read reads[] = {{{0xFF, 0x80}, 2, -128}, {{0x00, 0x80}, 2, 128}, {{0x80}, 1, -128},
                        {{0x80, 1, 2, 3, 4}, 5, -1}, {{0x7F, 1, 2, 3, 4}, 5, 0}, {{0x80}, 0, 0}};
  for (const Read& r : reads) EXPECT_EQ(utVarIntGet(r.bytes.data(), r.length), r.value) << r.length;
}

TEST(ByteOrder, MemoryHelpers) {
  EXPECT_EQ(utMemCmpNoCase("a", "A", 1), 1);
  EXPECT_EQ(utMemCmpNoCase("A", "a", 1), -1);
  // Bytes compare as unsigned: as a signed char, 0x90 would be negative and sort below 0x10.
  EXPECT_EQ(utMemCmpNoCase("\x90", "\x10", 1), 1);
  EXPECT_EQ(utMemCmpNoCase("ab", "ax", 0), 0);
  char area[] = "abcdef";
  utMemShift(reinterpret_cast<uint8_t*>(area + 1), reinterpret_cast<uint8_t*>(area + 3), 2);
  EXPECT_STREQ(area, "abcbcf");  // a gap opened at 1
  utMemShift(reinterpret_cast<uint8_t*>(area + 3), reinterpret_cast<uint8_t*>(area + 6), -2);
  EXPECT_STREQ(area, "abcfcf");  // and closed again
  char moved[] = "12345";
  // The ranges overlap; a plain forward byte copy would smear the first character and give
  // "11115".
  utMemMove(moved + 1, moved, 3);
  EXPECT_STREQ(moved, "11235");
  utNop(nullptr);
}

}  // namespace
