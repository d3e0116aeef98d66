// The MD5 digest of compiled procedures and their sources. Its final block
// is padded with zero bytes only (no leading 0x80 byte): digests stored in
// r-code depend on that, so it differs from RFC 1321's on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t count[2];  // bits processed, low word first
  uint32_t state[4];
  uint8_t block[64];
  uint8_t digest[16];
};

void md5Init(Md5Context* context);
void md5UpdateByte(Md5Context* context, uint8_t byte);
void md5Update(Md5Context* context, const void* data, size_t length);
// Pads, appends the bit count and stores the digest in the context.
void md5Final(Md5Context* context);
