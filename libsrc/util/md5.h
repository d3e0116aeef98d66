// The MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
};

void MD5Init(MD5Context* context);
// Runs one 64-byte block through the compression function: for digests that
// pad their last block in a way of their own.
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
// Adds length bytes to the message; pieces may be of any size.
void MD5Update(MD5Context* context, const void* data, size_t length);
// Writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5Context* context);
