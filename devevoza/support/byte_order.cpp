/*
 * Converts integers to and from big-endian bytes by shifting, so the processor's own byte order
 * never matters, and wraps a few memory calls. The compact form stores no length: utPackInt
 * returns it, and the caller must keep it and pass it to utVarIntGet.
 */
#include "devevoza/support/byte_order.h"

#include <cstring>

void putU32BE(uint8_t* buffer, uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

int32_t getU32BE(const uint8_t* buffer) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | buffer[i];
  return static_cast<int32_t>(value);
}

void putU16BE(uint8_t* buffer, uint16_t value) {
  buffer[0] = static_cast<uint8_t>(value >> 8);
  buffer[1] = static_cast<uint8_t>(value);
}

uint16_t getU16BE(const uint8_t* buffer) { return static_cast<uint16_t>((buffer[0] << 8) | buffer[1]); }

int utPackInt(uint8_t* buffer, int32_t value) {
  if (value == 0) return 0;
  // The ranges stop 0x7F00 and 0x7F0000 wide on each side, so that the first
  // byte of a 2- or 3-byte form is never 0x7F or 0x80.
  auto fits = [value](int32_t rest) { return value > 0 ? rest < 0x7F : rest > -0x80; };
  int length = 4;
  if (value > 0 ? value < 0x80 : value > -0x80) {
    length = 1;
  } else if (fits(value >> 8)) {
    // 1000 >> 8 is 3, so 1000 packs as 03 E8; 32512 >> 8 is 0x7F, so it moves on to three bytes,
    // 00 7F 00.
    length = 2;
  } else if (fits(value >> 16)) {
    length = 3;
  }
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(bits >> (8 * (length - 1 - i)));
  return length;
}

int32_t utVarIntGet(const uint8_t* bytes, int length) {
  if (length <= 0) return 0;
  // Starting from all ones extends the sign: FF 80 comes back as -128 rather than 65408.
  uint32_t value = bytes[0] & 0x80 ? UINT32_MAX : 0;
  if (length > kPackedIntMax) return static_cast<int32_t>(value);
  for (int i = 0; i < length; ++i) value = (value << 8) | bytes[i];
  return static_cast<int32_t>(value);
}

int utMemCmpNoCase(const void* a, const void* b, size_t n) {
  int order = n ? std::memcmp(a, b, n) : 0;
  return order == 0 ? 0 : order > 0 ? 1 : -1;
}

void utMemMove(void* destination, const void* source, size_t n) { std::memmove(destination, source, n); }

void utMemShift(uint8_t* start, uint8_t* end, ptrdiff_t offset) {
  // The regions may overlap, hence memmove; an empty or reversed range moves nothing.
  if (end > start) std::memmove(start + offset, start, static_cast<size_t>(end - start));
}

void utNop(void*) {}
