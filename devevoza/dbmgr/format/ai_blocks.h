// The after-image log's blocks: every block of an after-image extent
// begins with a 16-byte header, the extent's first block (after-image
// block 0, file block 1) with a 56-byte one that says which database and
// which generation of the log the extent holds. The master block's
// after-imaging fields are here too. docs/storage-format.md lists them.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/format/block_bytes.h"

// Block header (machine byte order), every block.
inline constexpr int kAhHeaderLength = 0;  // u16: 16, or 56 in an extent's first block
inline constexpr int kAhUsed = 2;          // u16: bytes used
inline constexpr int kAhCounter = 4;       // u32: note counter of the latest note in the block
inline constexpr int kAhReserved = 8;      // u32: the block number, written by the block layer
inline constexpr int kAhOpenTime = 12;     // u32: the extent's open time (its generation)
inline constexpr int kAiBlockHeader = 16;

// An extent's first block, beside the above.
inline constexpr int kAeBegun = 12;        // u32: when the extent was begun
inline constexpr int kAeStartDate = 16;    // u32: the master's after-imaging start date
inline constexpr int kAeOpenTime = 20;     // u32: the extent's open time
inline constexpr int kAeSequence = 24;     // u32: the extent's sequence number
inline constexpr int kAeLastOpen = 28;     // u32: equals the master's while open for writing
inline constexpr int kAeReference = 32;    // u32: the master's roll-forward reference date
inline constexpr int kAeBlockSize = 36;    // u32
inline constexpr int kAeState = 40;        // u32: 1 busy, 2 empty, 4 full
// A full extent's used length: past 31 bits a big-endian u64 at 44; else
// 44 to 47 are 0 and the u32 at 48 (within the u64's place) holds it.
inline constexpr int kAeLength64 = 44;
inline constexpr int kAeLength32 = 48;
inline constexpr int kAeVersionEnd = 4;    // the version is the 4 bytes that end the header
inline constexpr int kAiExtentHeader = 56;
inline constexpr uint32_t kAiVersion = 1;

inline constexpr uint32_t kAiStateBusy = 1;
inline constexpr uint32_t kAiStateEmpty = 2;
inline constexpr uint32_t kAiStateFull = 4;

// Master block (block 1 of area 6), machine byte order.
inline constexpr int kMbAiStartDate = 84;    // u32: after-imaging start date
// u32 at 88 (kMbAiIdentifier): the current extent's open time, non-zero
// while after-imaging is on.
inline constexpr int kMbAiSequence = 92;     // u32: the current extent's sequence number
inline constexpr int kMbAiLastOpen = 96;     // u32: last-open time of the current extent
inline constexpr int kMbAiReference = 104;   // u32: roll-forward reference date
inline constexpr int kMbAiCounter = 108;     // u32: note counter of the current extent
inline constexpr int kMbAiExtent = 112;      // u8: current extent, 1 for the first after-image area
inline constexpr int kMbAiPosition32 = 216;  // u32: saved position when it fits in 31 bits, else 0
inline constexpr int kMbAiExpected = 220;    // u32: the extent sequence a roll-forward reads next
inline constexpr int kMbAiPosition64 = 600;  // u64: saved position in bytes

// The 56-byte header of an extent's first block; the bytes used and the
// note counter (offsets 2 to 11) and the rest of `block` are left as they
// are.
struct AiExtentHeader {
  uint32_t begun = 0;
  uint32_t startDate = 0;
  uint32_t openTime = 0;
  uint32_t sequence = 0;
  uint32_t lastOpen = 0;
  uint32_t reference = 0;
  uint32_t blockSize = 0;
  uint32_t state = kAiStateEmpty;
  uint64_t length = 0;  // used bytes, recorded for a full extent
};

inline void aiExtentHeaderStore(std::span<uint8_t> block, const AiExtentHeader& h) {
  uint8_t* b = block.data();
  storeLE16(b + kAhHeaderLength, kAiExtentHeader);
  if (loadLE16(b + kAhUsed) < kAiExtentHeader) storeLE16(b + kAhUsed, kAiExtentHeader);
  storeLE32(b + kAeBegun, h.begun);
  storeLE32(b + kAeStartDate, h.startDate);
  storeLE32(b + kAeOpenTime, h.openTime);
  storeLE32(b + kAeSequence, h.sequence);
  storeLE32(b + kAeLastOpen, h.lastOpen);
  storeLE32(b + kAeReference, h.reference);
  storeLE32(b + kAeBlockSize, h.blockSize);
  storeLE32(b + kAeState, h.state);
  if (h.length < 0x80000000u) {
    storeLE32(b + kAeLength64, 0);
    storeLE32(b + kAeLength32, static_cast<uint32_t>(h.length));
  } else {
    for (int i = 0; i < 8; ++i) b[kAeLength64 + i] = static_cast<uint8_t>(h.length >> (56 - 8 * i));
  }
  storeLE32(b + kAiExtentHeader - kAeVersionEnd, kAiVersion);
}

inline AiExtentHeader aiExtentHeaderLoad(std::span<const uint8_t> block) {
  const uint8_t* b = block.data();
  AiExtentHeader h;
  h.begun = loadLE32(b + kAeBegun);
  h.startDate = loadLE32(b + kAeStartDate);
  h.openTime = loadLE32(b + kAeOpenTime);
  h.sequence = loadLE32(b + kAeSequence);
  h.lastOpen = loadLE32(b + kAeLastOpen);
  h.reference = loadLE32(b + kAeReference);
  h.blockSize = loadLE32(b + kAeBlockSize);
  h.state = loadLE32(b + kAeState);
  uint64_t wide = 0;
  for (int i = 0; i < 8; ++i) wide = wide << 8 | b[kAeLength64 + i];
  const uint32_t narrow = loadLE32(b + kAeLength32);
  h.length = loadLE32(b + kAeLength64) == 0 && narrow < 0x80000000u ? narrow : wide;
  return h;
}
