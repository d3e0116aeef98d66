// The common 16-byte header of every database block, the block and chain
// types, dbkeys, and the consistency checks that the routines over block
// images report. Every routine of this folder works on a block image in
// memory (a span of the block's bytes) and never follows a stored offset,
// length or count before checking it against the image: a damaged file
// yields a check number, never an access outside the block.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/format/block_bytes.h"

using BlockImage = std::span<uint8_t>;
using ConstBlockImage = std::span<const uint8_t>;

// BlockHeader field offsets.
inline constexpr int kBhDbkey = 0;       // u32, the block's own dbkey; 0 when never written
inline constexpr int kBhType = 4;        // u8
inline constexpr int kBhChain = 5;       // u8
inline constexpr int kBhBackup = 6;      // u16, backup counter
inline constexpr int kBhNext = 8;        // u32, next dbkey on the chain
inline constexpr int kBhUpdates = 12;    // u32, update counter
inline constexpr int kBlockHeaderSize = 16;

// Block types.
inline constexpr uint8_t kBlockMaster = 1;
inline constexpr uint8_t kBlockIndex = 2;
inline constexpr uint8_t kBlockRm = 3;
inline constexpr uint8_t kBlockFree = 4;
inline constexpr uint8_t kBlockIdxDbkey = 5;
inline constexpr uint8_t kBlockSequence = 6;
inline constexpr uint8_t kBlockEmpty = 7;
inline constexpr uint8_t kBlockParm = 8;
inline constexpr uint8_t kBlockArea = 9;
inline constexpr uint8_t kBlockObjDir = 10;
inline constexpr uint8_t kBlockExtent = 11;
inline constexpr uint8_t kBlockObject = 12;
inline constexpr uint8_t kBlockControl = 13;
inline constexpr uint8_t kBlockExtentHeader = 254;

// Chain types.
inline constexpr uint8_t kChainFree = 0;
inline constexpr uint8_t kChainRm = 1;
inline constexpr uint8_t kChainIndexDelete = 2;
inline constexpr uint8_t kChainNone = 127;
inline constexpr int kChainCount = 3;

// Database block sizes this system makes and opens.
inline constexpr int kBlockSizeMin = 1024;
inline constexpr int kBlockSizeMax = 8192;
// Record bits of a data area: 2^bits record slots per block (255 from 8 on).
inline constexpr int kRecordBitsMax = 8;

// The name the block display uses for a type; null for a type without one
// (shown as its number).
const char* bkBlockTypeName(int type);
// "FREECHN", "RMCHN", "LOCKCHN", "NOCHN"; null for another value.
const char* bkChainTypeName(int chain);

inline uint32_t bkDbkey(ConstBlockImage b) { return loadLE32(b.data() + kBhDbkey); }
inline uint8_t bkType(ConstBlockImage b) { return b[kBhType]; }
inline uint8_t bkChain(ConstBlockImage b) { return b[kBhChain]; }
inline uint32_t bkNext(ConstBlockImage b) { return loadLE32(b.data() + kBhNext); }
inline uint32_t bkUpdates(ConstBlockImage b) { return loadLE32(b.data() + kBhUpdates); }
inline void bkSetDbkey(BlockImage b, uint32_t dbkey) { storeLE32(b.data() + kBhDbkey, dbkey); }
inline void bkSetType(BlockImage b, uint8_t type) { b[kBhType] = type; }
inline void bkSetChain(BlockImage b, uint8_t chain) { b[kBhChain] = chain; }
inline void bkSetNext(BlockImage b, uint32_t next) { storeLE32(b.data() + kBhNext, next); }

// Dbkey of block `number` (from 1) of an area with `recordBits`.
inline uint32_t bkBlockDbkey(uint32_t number, int recordBits) { return number << recordBits; }
// The block part of a dbkey (slot bits cleared) and the slot.
inline uint32_t bkDbkeyBlock(uint32_t dbkey, int recordBits) { return dbkey & (~0u << recordBits); }
inline int bkDbkeySlot(uint32_t dbkey, int recordBits) {
  return static_cast<int>(dbkey & ((1u << recordBits) - 1));
}

// Clears the block and gives it a header: dbkey, type, chain, backup counter 1.
void bkBlockInit(BlockImage b, uint32_t dbkey, uint8_t type, uint8_t chain);
// Clears everything after the header.
void bkClearBody(BlockImage b);

// The consistency checks of stored blocks. A routine over an image returns
// 0 or the negated check; `bkCheckName` gives each its text for messages.
enum BlockCheck : int {
  kCheckOk = 0,
  kCheckBlockSize = 1,       // image size is not a database block size
  kCheckDbkey = 2,           // the block's dbkey is not the one of its position
  kCheckBlockType = 3,       // not the type the caller expects
  kCheckVersion = 4,         // extent header version word
  kCheckStamp = 5,           // extent stamps differ from the control area's
  kCheckExtentKind = 6,      // extent header kind code
  kCheckDirectory = 7,       // RM directory count, free slots or free bytes
  kCheckDirEntry = 8,        // RM directory entry outside the fragment area
  kCheckFragment = 9,        // RM fragment passes the block's end
  kCheckIndexUsed = 10,      // index used bytes past the block
  kCheckIndexEntry = 11,     // index entry past the used area or its prefix too long
  kCheckIndexInfo = 12,      // index entry info bytes (list order, map count, child)
  kCheckIndexCount = 13,     // index entry count differs from the entries
  kCheckNoteField = 14,      // a recovery note's field does not fit the block
  kCheckChain = 15,          // chain number or chain fields
  kCheckObjectBlock = 16,    // object block counts
  kCheckRecord = 17,         // a meta-schema record cannot be decoded
  kCheckIndexOrder = 18,     // index keys out of order
  kCheckLast = 18,
};
const char* bkCheckName(int check);

// The runtime's fatal message for a damaged block (file, area, dbkey, type,
// check): an offset, length or count read from a block failed its check.
inline constexpr int kMsgDamagedBlock = 17030;
