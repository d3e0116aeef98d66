#include "util/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Md5Case {
  const char* message;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string hex(const unsigned char digest[16]) {
  std::string text;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// Digest of the message fed in pieces of the given size (0: all at once).
std::string digest_in_pieces(const std::string& message, size_t piece) {
  MD5Context context;
  MD5Init(&context);
  if (piece == 0) piece = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += piece)
    MD5Update(&context, message.data() + at, std::min(piece, message.size() - at));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return hex(digest);
}

TEST(Md5, Rfc1321SuiteWholeAndInPieces) {
  for (const Md5Case& c : kRfc1321Suite) {
    for (size_t piece : {0, 1, 7, 63, 64, 65}) {
      EXPECT_EQ(digest_in_pieces(c.message, piece), c.digest)
          << "message \"" << c.message << "\" in pieces of " << piece;
    }
  }
}

TEST(Md5, LengthsAroundThePaddingBoundary) {
  // Up to 55 bytes the padding and length fit in the last block; from 56 on
  // they need one more.
  const struct {
    size_t length;  // of a message of 'x' characters
    const char* digest;
  } cases[] = {
      {55, "04364420e25c512fd958a70738aa8f72"},  {56, "668a72d5ba17f08e62dabcafad6db14b"},
      {63, "7dc2ca208106a2f703567bdff99d8981"},  {64, "c1bb4f81d892b2d57947682aeb252456"},
      {119, "ab347a5f68c8a443cfcddc633f12c24f"}, {120, "fb98667f98096de92620b64f46e1c5b5"},
      {1000, "398533d48111e9f664b1f64cb10c4b63"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 63, 64, 65})
      EXPECT_EQ(digest_in_pieces(std::string(c.length, 'x'), piece), c.digest)
          << c.length << " bytes in pieces of " << piece;
  }
}

}  // namespace
