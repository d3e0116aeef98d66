/*
 * Computes an MD5 digest with the library's starting state and block transform, but with its own
 * buffering and padding. The bit count also gives the write position in the block, so md5Init
 * comes first, then the updates, then one md5Final, whose padding changes the count and state.
 */
#include "devevoza/support/md5_digest.h"

#include "util/md5.h"

namespace {

constexpr size_t kBlock = 64;
constexpr size_t kCountAt = 56;  // the bit count fills the block's last 8 bytes

size_t filled(const Md5Context* context) { return (context->count[0] >> 3) % kBlock; }

void storeLe(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void md5Init(Md5Context* context) {
  MD5Context standard;
  MD5Init(&standard);
  *context = {};
  for (int i = 0; i < 4; ++i) context->state[i] = standard.state[i];
}

void md5UpdateByte(Md5Context* context, uint8_t byte) {
  const size_t at = filled(context);
  context->block[at] = byte;
  context->count[0] += 8;
  // A low word below 8 just after adding 8 has wrapped, so the carry goes to the high word.
  if (context->count[0] < 8) ++context->count[1];
  if (at + 1 == kBlock) MD5Transform(context->state, context->block);
}

void md5Update(Md5Context* context, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) md5UpdateByte(context, p[i]);
}

void md5Final(Md5Context* context) {
  // The length is saved before padding, because each zero byte advances the count. After 60 bytes,
  // four zeros complete one block and 56 more lead up to the count.
  const uint32_t low = context->count[0];
  const uint32_t high = context->count[1];
  while (filled(context) != kCountAt) md5UpdateByte(context, 0);
  storeLe(low, context->block + kCountAt);
  storeLe(high, context->block + kCountAt + 4);
  MD5Transform(context->state, context->block);
  for (int i = 0; i < 4; ++i) storeLe(context->state[i], context->digest + 4 * i);
}
