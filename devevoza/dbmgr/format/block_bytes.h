// Loads and stores of the integers inside database blocks and recovery
// notes. Block fields are in machine byte order, which on every supported
// machine is little-endian; these helpers write that order explicitly, so
// nothing depends on the host or on packed structs. Big-endian fields (note
// headers, next-fragment dbkeys, branch child dbkeys) use the runtime's
// big-endian coder (support/byte_order).
#pragma once

#include <cstdint>

#include "devevoza/support/byte_order.h"

inline uint16_t loadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t loadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void storeLE16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void storeLE32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline int16_t loadLE16s(const uint8_t* p) { return static_cast<int16_t>(loadLE16(p)); }
inline int32_t loadLE32s(const uint8_t* p) { return static_cast<int32_t>(loadLE32(p)); }
