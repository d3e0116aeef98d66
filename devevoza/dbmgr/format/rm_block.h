// RM blocks (type 3): a directory of 16-bit entries from byte 20 growing
// up, record fragments packed down from two bytes below the block's end, one
// gap of free bytes between them. Every routine checks the counts, offsets
// and lengths it reads against the block before it uses them.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/format/block_layout.h"

inline constexpr int kRmNumDir = 16;    // u8: directory entries in use
inline constexpr int kRmFreeDir = 17;   // u8: record slots still free
inline constexpr int kRmFree = 18;      // i16: free bytes
inline constexpr int kRmDirectory = 20;
// The last two bytes of an RM block are never used.
inline constexpr int kRmTail = 2;
inline constexpr uint16_t kRmHasNext = 0x4000;
inline constexpr uint16_t kRmContinuation = 0x2000;
inline constexpr int kRmMinFragment = 6;
inline constexpr int kRmHoldLength = 4;

// What the block size and the area's record bits fix for every RM block.
struct RmGeometry {
  int blockSize = 0;
  int recordBits = 0;
  int recordsPerBlock = 0;  // 2^bits, 255 from 8 bits on
  uint16_t offsetMask = 0;
  uint16_t holdFlag = 0;
};
RmGeometry rmGeometry(int blockSize, int recordBits);

// Free-space limits that steer a block on and off its area's record chain:
// below `keepFree` a block leaves the chain, above `addFree` it joins it.
struct RmChainThresholds {
  int keepFree = 0;
  int addFree = 0;
};
RmChainThresholds rmChainThresholds(int blockSize);

// One decoded slot (the record location of a locked block, less the buffer).
struct RecordLocation {
  int slot = 0;
  int offset = 0;                // of the fragment in the block
  const uint8_t* data = nullptr; // the fragment's bytes
  int length = 0;
  uint32_t hold = 0;             // deleting transaction of a hold placeholder
  uint32_t next = 0;             // next-fragment dbkey, 0 when none
  int space = 0;                 // bytes the fragment occupies
  uint16_t flags = 0;            // the entry's flag bits
  uint16_t continuation = 0;     // the entry's continuation flag alone
};

// Bytes a fragment of `length` data bytes occupies.
int rmFragmentSize(int length, bool hasNext);

// An empty RM block body: no directory, every slot free, all bytes free.
void rmBlockFormat(BlockImage b, const RmGeometry& g);
// Directory count, free slots and free bytes fit the block: 0 or -kCheckDirectory.
int rmHeaderCheck(ConstBlockImage b, const RmGeometry& g);
// 0 decoded; 1 the slot holds nothing; or -check for a damaged block.
int rmDirEntryDecode(ConstBlockImage b, const RmGeometry& g, int slot, RecordLocation* out);
// Every slot decodes, the fragments fill the bytes below the gap exactly and
// the free slots match the occupied ones: 0 or -check.
int rmBlockCheck(ConstBlockImage b, const RmGeometry& g);

// The block changes of the record notes. Each checks the block first and
// changes nothing when it returns a negative check.
// Stores a fragment in `slot` directly below the lowest one, growing the
// directory up to the slot.
int rmFragmentInsert(BlockImage b, const RmGeometry& g, int slot, uint16_t flags, uint32_t next,
                     std::span<const uint8_t> bytes);
// Removes the fragment of `slot`, closes its gap and trims trailing empty
// directory entries.
int rmFragmentRemove(BlockImage b, const RmGeometry& g, int slot);
// Rewrites the next-fragment dbkey of a fragment that has one.
int rmFragmentSetNext(BlockImage b, const RmGeometry& g, int slot, uint32_t next);
