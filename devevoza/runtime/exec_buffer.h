// The execution buffer: the resident segments of every loaded procedure,
// each a heap block counted against the -mmax limit, and the session-wide
// segment table through which procedures name their segments. When a new
// segment does not fit, unpinned segments are dropped, oldest first; one
// that cannot be read again from a library is first written to the sort
// work file and read back from there when needed. The limit is soft.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kXbTableInitial = 480;
inline constexpr uint32_t kXbTableGrowth = 256;
inline constexpr uint32_t kXbTableMax = 65534;
inline constexpr uint16_t kXbNoSegment = 0xFFFF;
inline constexpr int kXbDefaultLimitKb = 3096;
// A drop stops once more than this was freed in one call.
inline constexpr uint32_t kXbDropEnough = 98304;
// The accounting overhead of a block (its header in the original layout):
// keeps -mmax limits what they were.
inline constexpr uint32_t kXbBlockOverhead = 12;

// XbBlock flags and check bytes.
inline constexpr uint8_t kXbPinned = 0x01;
inline constexpr uint8_t kXbClean = 0x02;
inline constexpr uint8_t kXbInPlace = 0x04;
inline constexpr uint8_t kXbLinked = 85;
inline constexpr uint8_t kXbUnlinked = 170;

// Messages.
inline constexpr int kMsgTableFull = 2880;
inline constexpr int kMsgBlockDamaged = 2881;
inline constexpr int kMsgLimitRaised = 5409;
inline constexpr int kMsgHardLimit = 5411;

// The header of a resident block. It is kept in the segment's table entry,
// never beside the segment's bytes, so no pointer goes near r-code; the
// resident list links entries by number.
struct XbBlock {
  uint16_t older;  // next older resident segment, kXbNoSegment none
  uint16_t newer;
  uint16_t segment;
  uint8_t flags;
  uint8_t check;
};

struct SegEntry {
  XbBlock block;
  uint8_t* data;         // the resident bytes, none when dropped
  int32_t swapPosition;  // first swap block, -1 not in the swap file
  int32_t size;          // 0: entry free
  int16_t useCount;
};

struct XbRegisters {
  SegEntry* table;
  uint32_t capacity;
  uint32_t searchHint;
  uint64_t bytesInUse;
  int64_t limitKb;
  uint16_t newest;
  uint16_t oldest;
};
extern XbRegisters xbRegs;

// Unloads the idle procedure with the oldest stamp to free table entries;
// 1 when one was unloaded. None until the procedure cache provides it.
extern int (*xbEvictOldestProcedure)();

void xbInit();
// Frees every block and the table (session end; also tests).
void xbShutdown();
void xbSetLimitKb(int64_t kilobytes);

// A new resident segment of size bytes (zero-filled); its number.
uint16_t xbSegmentAlloc(size_t size);
// Registers a segment; data is its bytes when they lie in place (a mapped
// library), else none. The number, or 0xFFFF when the table is full.
uint16_t xbSegRegister(size_t size, uint8_t* data, uint8_t flags);
// Makes a segment resident; its bytes, or none after a reported failure
// (the statement fails, the session goes on).
uint8_t* xbSegmentLoad(uint16_t segment);
// The resident bytes, or none.
uint8_t* xbSegmentData(uint16_t segment);
void xbSegmentPin(uint16_t segment, bool pinned);
void xbSegmentSetClean(uint16_t segment);
// Frees a segment whose use count reached 0: swap blocks, block, entry.
void xbSegmentFree(uint16_t segment);

bool xbSwapOut(uint64_t wanted);
int xbSegmentSwapOut(uint16_t segment);
int xbSegmentSwapIn(uint16_t segment);
void xbSwapFree(int32_t position, int32_t size);
