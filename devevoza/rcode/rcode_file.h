// The layouts of r-code files (.r) and procedure libraries (.pl): the file
// header, the two segment tables (908: one action segment, 909: four), the
// variable parts behind them, and a library's header and directory entries.
// R-code files are little-endian; library headers and directories are
// big-endian. The records inside the segments are the r-code contract's
// (rcode_layout.h); these structs only say where the segments lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint32_t kRcFileMagic = 0x56CED309;
inline constexpr uint16_t kRcFileVersion908 = 908;
inline constexpr uint16_t kRcFileVersion909 = 909;

#pragma pack(push, 1)

struct RcFileHeader {
  uint32_t magic;
  uint32_t writeTime;      // seconds since 1970-01-01
  uint16_t optionalLength;  // bytes of the optional block behind the header
  uint16_t digestOffset;   // in the Initial Value segment
  int16_t compileStatus;
  uint16_t version;        // 908 or 909
  uint8_t zero1[14];
  uint16_t tableLength;    // the segment table with its variable parts
  uint8_t zero2[32];
  uint32_t totalSize;      // of all segments
};
static_assert(sizeof(RcFileHeader) == 68);
static_assert(offsetof(RcFileHeader, version) == 14 && offsetof(RcFileHeader, tableLength) == 30 &&
              offsetof(RcFileHeader, totalSize) == 64);

// Offsets count from the first byte behind the segment table.
struct RcSegTable909 {
  uint32_t initValOffset;  // always 0
  uint32_t acodeOffset[4];
  uint32_t ecodeOffset[4];
  uint32_t debugOffset;
  uint16_t initValSize;
  uint16_t acodeSize[4];
  uint16_t ecodeSize[4];
  uint16_t debugSize;
  uint16_t iprocCount;
  uint16_t frameCount;     // highest frame number + 1
  uint16_t textDirLength;
  uint16_t zero;
};
static_assert(sizeof(RcSegTable909) == 68);
static_assert(offsetof(RcSegTable909, ecodeOffset) == 20 && offsetof(RcSegTable909, debugOffset) == 36 &&
              offsetof(RcSegTable909, initValSize) == 40 && offsetof(RcSegTable909, ecodeSize) == 50 &&
              offsetof(RcSegTable909, iprocCount) == 60 && offsetof(RcSegTable909, textDirLength) == 64);

struct RcSegTable908 {
  uint32_t initValOffset;
  uint32_t acodeOffset;
  uint32_t ecodeOffset[4];
  uint32_t debugOffset;
  uint16_t initValSize;
  uint16_t acodeSize;
  uint16_t ecodeSize[4];
  uint16_t debugSize;
  uint16_t iprocCount;
  uint16_t frameCount;
  uint16_t textDirLength;
};
static_assert(sizeof(RcSegTable908) == 48);
static_assert(offsetof(RcSegTable908, debugOffset) == 24 && offsetof(RcSegTable908, initValSize) == 28 &&
              offsetof(RcSegTable908, ecodeSize) == 32 && offsetof(RcSegTable908, debugSize) == 40 &&
              offsetof(RcSegTable908, textDirLength) == 46);
// A 908 table is read as a 909 one this much longer.
inline constexpr size_t kRcTableWidening = sizeof(RcSegTable909) - sizeof(RcSegTable908);

struct RcIprocEntry {
  uint32_t offset;
  uint16_t size;
  int16_t number;
};
static_assert(sizeof(RcIprocEntry) == 8);

// Indexed by frame number; entry 0 is zero.
struct RcFrameEntry {
  uint32_t offset;
  uint16_t size;
  uint16_t zero;
};
static_assert(sizeof(RcFrameEntry) == 8);

// Zero bytes behind the variable parts when there are internal procedures.
inline constexpr size_t kRcIprocTrailer = 32;

// A text directory entry: the language name and its zero, then this tail.
// The directory ends in one zero byte.
inline constexpr size_t kRcCodePageName = 32;
struct RcTextEntryTail {
  uint32_t offset;
  uint16_t size;
  char codePage[kRcCodePageName];  // zero-padded
};
static_assert(sizeof(RcTextEntryTail) == 38);

// The slot before each segment of a member of a mapped library: read by
// offset, never used as a block header.
inline constexpr size_t kRcSlotSize = 12;
inline constexpr size_t kRcSlotFlags = 4;
inline constexpr size_t kRcSlotCheck = 5;
inline constexpr size_t kRcSlotSegment = 6;
inline constexpr uint8_t kRcSlotInPlace = 4;
inline constexpr uint8_t kRcSlotCheckValue = 85;
inline constexpr uint16_t kRcSlotNoSegment = 0xFFFF;

#pragma pack(pop)

// ---- Procedure libraries (big-endian) ----------------------------------------

inline constexpr uint8_t kLibMagicByte = 215;
inline constexpr uint8_t kLibFormatFile = 7;    // read through the file
inline constexpr uint8_t kLibFormatMapped = 8;  // mapped, segments used in place
inline constexpr size_t kLibCodePageName = 20;

#pragma pack(push, 1)
struct LibHeader {
  uint8_t magic;      // 215
  uint8_t format;     // 7 or 8
  char codePage[kLibCodePageName];
  uint8_t unused[4];
  uint8_t crc[2];     // CRC-16 (seed 0) of the 10 bytes from entryCount on
  uint8_t entryCount[2];
  uint8_t directoryOffset[4];
  uint8_t covered[4];
};
#pragma pack(pop)
static_assert(sizeof(LibHeader) == 38);
static_assert(offsetof(LibHeader, crc) == 26 && offsetof(LibHeader, entryCount) == 28 &&
              offsetof(LibHeader, directoryOffset) == 30);
inline constexpr size_t kLibHeaderCrcFrom = 28;
inline constexpr size_t kLibHeaderCrcLength = 10;

// A directory entry: 255, the name length n, the name, then this tail.
inline constexpr uint8_t kLibEntryStart = 255;
inline constexpr uint8_t kLibBlockEnd = 254;
inline constexpr size_t kLibDirectoryBlock = 512;
#pragma pack(push, 1)
struct LibEntryTail {
  uint8_t crc[2];  // CRC-16 (seed 0) of the name and the 25 bytes behind this field
  uint8_t offset[4];
  uint8_t kind;
  uint8_t size[4];
  uint8_t unused[4];
  uint8_t time[4];
  uint8_t notRead[8];
};
#pragma pack(pop)
static_assert(sizeof(LibEntryTail) == 27);
// An entry is the name's length + this many bytes.
inline constexpr size_t kLibEntryOverhead = 2 + sizeof(LibEntryTail);
static_assert(kLibEntryOverhead == 29);
inline constexpr size_t kLibEntryCrcCovered = sizeof(LibEntryTail) - 2;

// ---- Reading a whole .r file as a segment image ------------------------------

struct RcodeImage;
// Views the action, expression, initial-value and first text segments of a
// plain .r file (as written, not a mapped member) in place; false when the
// file is not one or a size or offset passes its end.
bool rcFileImage(std::span<const uint8_t> file, RcodeImage* image);
