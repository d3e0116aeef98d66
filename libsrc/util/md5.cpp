/*
 * Computes MD5 digests incrementally. MD5Init loads the starting state, MD5Update cuts the input
 * into 64-byte blocks for MD5Transform and keeps any remainder in the context's buffer, and
 * MD5Final pads through MD5Update before writing out the state. The bit count also tells how full
 * the buffer is, so the two must advance together.
 */
#include "util/md5.h"

#include <bit>
#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

uint32_t load_le(const unsigned char* p) {
  // Assembling the word from single bytes gives the same value on any host byte order and needs no
  // alignment of p.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store_le(uint32_t value, unsigned char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    // Step 17, for example, is in round 1: it reads word (5 * 17 + 1) % 16 = 6 and rotates by
    // kShifts[1][1] = 9.
    const uint32_t rotated = std::rotl(a + f + kSines[i] + x[word], kShifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  // Returning here means data may be null when length is 0.
  if (length == 0) return;
  const auto* input = static_cast<const unsigned char*>(data);
  // Bytes already waiting in the buffer: a count of 536 bits is 67 bytes, so 3 are left over.
  size_t used = (context->count[0] >> 3) & 63;
  // The 64-bit sum carries from the low count word into the high one; the total wraps modulo 2^64.
  const uint64_t bits =
      (uint64_t{context->count[1]} << 32 | context->count[0]) + uint64_t{length} * 8;
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  if (used) {
    const size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(context->buffer + used, input, take);
    used += take;
    input += take;
    length -= take;
    if (used < 64) return;
    MD5Transform(context->state, context->buffer);
  }
  // Whole blocks are hashed straight from the input; the buffer is empty at this point.
  for (; length >= 64; input += 64, length -= 64) MD5Transform(context->state, input);
  if (length) std::memcpy(context->buffer, input, length);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char length[8];
  // The length must be saved before padding, because MD5Update counts the padding too.
  store_le(context->count[0], length);
  store_le(context->count[1], length + 4);
  // Pad with 0x80 and zeros to 56 bytes modulo 64, then append the length.
  static constexpr unsigned char kPadding[64] = {0x80};
  const size_t used = (context->count[0] >> 3) & 63;
  // With 3 bytes used, 53 are added to reach 56; with 60 used, 60 more reach 120, spilling into a
  // second block. The most ever needed is 64, at 56 used, which is all of kPadding.
  MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  MD5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) store_le(context->state[i], digest + 4 * i);
  // This clears the starting state as well, so MD5Init must run before the context is used again.
  std::memset(context, 0, sizeof *context);
}
