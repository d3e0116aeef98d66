// The procedure digest: MD5 whose last block is padded with zeros only.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "devevoza/support/md5_digest.h"
#include "runtime_fixture.h"

namespace {

std::string hex(const Md5Context& context) {
  std::string out;
  char two[3];
  for (uint8_t b : context.digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

std::string digestWhole(const std::vector<uint8_t>& data) {
  Md5Context c;
  md5Init(&c);
  md5Update(&c, data.data(), data.size());
  md5Final(&c);
  return hex(c);
}

TEST(Md5Digest, EmptyInputIsNotTheStandardDigest) {
  const std::string empty = digestWhole({});
  EXPECT_NE(empty, "d41d8cd98f00b204e9800998ecf8427e");  // RFC 1321's
  // One transform of a block of zeros (the count of 0 bits included).
  EXPECT_EQ(empty, "ac1d1f03d08ea56eb767ab1f91773174");
}

TEST(Md5Digest, OneDigestHoweverTheBytesArrive) {
  for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::string whole = digestWhole(data);

    Md5Context bytes;
    md5Init(&bytes);
    for (uint8_t b : data) md5UpdateByte(&bytes, b);
    md5Final(&bytes);
    EXPECT_EQ(hex(bytes), whole) << length;

    Md5Context pieces;
    md5Init(&pieces);
    for (size_t at = 0; at < length;) {
      size_t piece = std::min<size_t>(37, length - at);  // pieces that straddle the 64-byte blocks
      md5Update(&pieces, data.data() + at, piece);
      at += piece;
    }
    md5Final(&pieces);
    EXPECT_EQ(hex(pieces), whole) << length;
    EXPECT_NE(whole, digestWhole(std::vector<uint8_t>(length + 1, 0))) << length;
  }
  // A trailing zero byte changes the count, so the digest.
  EXPECT_NE(digestWhole({'a'}), digestWhole({'a', 0}));
}

}  // namespace
