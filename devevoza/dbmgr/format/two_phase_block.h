// A block of the two-phase log (area 4): 16384 bytes, a 16-byte header
// (first offset, used bytes, block number, format version) and then the
// 4-byte numbers of the transactions this database committed as a
// coordinator, in machine byte order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/format/block_bytes.h"

inline constexpr int kTlBlockSize = 16384;
inline constexpr int kTlHeader = 16;
inline constexpr int kTlFirstOffset = 0;  // u16
inline constexpr int kTlUsed = 2;         // u16
inline constexpr int kTlNumber = 4;       // u32: set when the block is written
inline constexpr int kTlVersion = 8;      // u32: 0
// The numbers one block holds.
inline constexpr int kTlEntriesPerBlock = (kTlBlockSize - kTlHeader) / 4;

// The header's fault: 0 sound, 1 a first offset other than 0 or 16, 2 used
// bytes below the first offset or beyond the block. A never-written block
// (all zero) is sound.
inline int tlBlockHeaderFault(ConstBlockImage b) {
  const int first = loadLE16(b.data() + kTlFirstOffset);
  const int used = loadLE16(b.data() + kTlUsed);
  if (first != 0 && first != kTlHeader) return 1;
  if (used < first || used > kTlBlockSize) return 2;
  return 0;
}

inline int tlBlockUsed(ConstBlockImage b) { return loadLE16(b.data() + kTlUsed); }

// Starts a block: first offset and used bytes 16, its number, version 0.
inline void tlBlockStart(BlockImage b, uint32_t number) {
  std::fill(b.begin(), b.begin() + kTlHeader, uint8_t{0});
  storeLE16(b.data() + kTlFirstOffset, kTlHeader);
  storeLE16(b.data() + kTlUsed, kTlHeader);
  storeLE32(b.data() + kTlNumber, number);
  storeLE32(b.data() + kTlVersion, 0);
}
