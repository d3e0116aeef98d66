// CRC-16 with the runtime's 16-bit count, and ENCODE.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/support/checksum.h"
#include "runtime_fixture.h"

namespace {

TEST(Checksum, Crc16ArcWithASigned16BitCount) {
  EXPECT_EQ(utCrc16(0, "123456789", 9), 0xBB3D);
  EXPECT_EQ(crc16Arc(0, "123456789", 9), 0xBB3D);
  // Continuing from a seed is checksumming the whole.
  EXPECT_EQ(utCrc16(utCrc16(0, "1234", 4), "56789", 5), 0xBB3D);

  const std::vector<uint8_t> big(40000, 0x5A);
  struct Case {
    int length;
    bool checksummed;
  };
  const Case cases[] = {{0, false}, {-1, false}, {1, true}, {32767, true}, {32768, false}, {40000, false}};
  for (const Case& c : cases) {
    uint16_t crc = utCrc16(0x1234, big.data(), c.length);
    if (c.checksummed) {
      EXPECT_EQ(crc, crc16Arc(0x1234, big.data(), static_cast<size_t>(c.length))) << c.length;
    } else {
      EXPECT_EQ(crc, 0x1234) << c.length;
    }
  }
  // The shared routine has no 16-bit rule: it covers all 40000 bytes.
  EXPECT_NE(crc16Arc(0x1234, big.data(), big.size()), 0x1234);
  EXPECT_NE(crc16Arc(0x1234, big.data(), big.size()), crc16Arc(0x1234, big.data(), 32767));
}

std::string encode(const std::string& text) {
  char out[kEncodeSize + 4];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(utEncode(text.data(), text.size(), out), out);
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[17], '#');
  return std::string(out);
}

TEST(Checksum, EncodeGivesSixteenLetters) {
  const std::string texts[] = {"", "a", "secret", std::string(100, '\xFF'), std::string("a\0b", 3)};
  for (const std::string& text : texts) {
    std::string e = encode(text);
    ASSERT_EQ(e.size(), 16u) << text;
    for (char c : e) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << e;
  }
  EXPECT_NE(encode("secret"), encode("secreT"));
  EXPECT_NE(encode(std::string("a\0b", 3)), encode("a"));
}

TEST(Checksum, EncodeDependsOnTheXoredBufferOnly) {
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  std::string thirtyTwo(32, 0);
  for (size_t i = 0; i < 16; ++i) {
    thirtyTwo[i] = static_cast<char>(0x30 + i * 7);
    thirtyTwo[i + 16] = static_cast<char>(thirtyTwo[i] ^ sixteen[i]);
  }
  EXPECT_EQ(encode(sixteen), encode(thirtyTwo));
}

// Stored passwords and databases' check texts depend on the start value and
// the steps: these values never change.
TEST(Checksum, EncodeRegressionValues) {
  EXPECT_EQ(encode(""), "jzJkaucPjklkFcdi");
  EXPECT_EQ(encode("secret"), "pjcjlvgPlcbkVGjb");
}

}  // namespace
