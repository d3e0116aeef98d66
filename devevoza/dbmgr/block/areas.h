// Storage areas as every process of a database sees them: the area table,
// the area descriptors with their extents (shared memory, positions shared
// with the broker's processes) and this process's table of open extent
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/open_flags.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/area_blocks.h"

struct DsmContext;
struct ExtentFile;
struct StoragePool;

inline constexpr int kAreaTableEntries = 1001;
inline constexpr int kAreaTableStructureOnly = 7;

// I/O modes of an extent.
inline constexpr int32_t kIoBuffered = 1;
inline constexpr int32_t kIoBoth = 3;
inline constexpr int32_t kIoDirectOnly = 4;

struct ExtentDescriptor {
  int64_t size;            // 0: usable bytes after the header block
  int64_t start;           // 8: where block data begins in the file
  int32_t blockSize;       // 16
  int32_t blockShift;      // 20
  int64_t endOfFile;       // 24: working value while growing
  ShmPtr name;             // 32
  uint32_t reserved36;
  int32_t fileSlot;        // 40: slot in the extent file table, -1 not open here
  int32_t ioMode;          // 44
  int16_t growthStep;      // 48
  uint8_t flags;           // 50: 0 ends the list
  uint8_t reserved51;
  ShmPtr self;             // 52
  uint32_t ioCounters[4];  // 56: buffered writes, direct writes, buffered reads, direct reads
  uint32_t writes;         // 72
  uint32_t reads;          // 76
  uint32_t timesGrown;     // 80
  int32_t limitKb;         // 84: variable extents' size limit, 0 none
};
static_assert(sizeof(ExtentDescriptor) == 88);
static_assert(offsetof(ExtentDescriptor, name) == 32);
static_assert(offsetof(ExtentDescriptor, fileSlot) == 40);
static_assert(offsetof(ExtentDescriptor, growthStep) == 48);
static_assert(offsetof(ExtentDescriptor, flags) == 50);
static_assert(offsetof(ExtentDescriptor, ioCounters) == 56);
static_assert(offsetof(ExtentDescriptor, limitKb) == 84);

inline constexpr int kIoCounterBufferedWrite = 0;
inline constexpr int kIoCounterDirectWrite = 1;
inline constexpr int kIoCounterBufferedRead = 2;
inline constexpr int kIoCounterDirectRead = 3;

// 64 bytes, then the extents and a terminator whose flags byte is 0.
struct AreaDescriptor {
  uint32_t number;            // 0
  uint32_t type;              // 4
  uint32_t blockSize;         // 8
  int32_t firstDbkeyBeyond;   // 12: (total blocks + 1) << record bits
  int32_t backupLow;          // 16
  int32_t backupHigh;         // 20
  uint32_t extentCount;       // 24
  int32_t highWater;          // 28
  uint32_t chainHeads[3];     // 32
  uint32_t chainCounts[3];    // 44
  uint16_t recordBits;        // 56
  uint8_t reserved58[6];
  ExtentDescriptor* extents() { return reinterpret_cast<ExtentDescriptor*>(this + 1); }
};
static_assert(sizeof(AreaDescriptor) == 64);
static_assert(offsetof(AreaDescriptor, extentCount) == 24);
static_assert(offsetof(AreaDescriptor, recordBits) == 56);

inline constexpr size_t areaDescriptorBytes(uint32_t extents) { return extents * 88u + 152u; }

// This process's open extent files: slot 0 is never handed out, so that a
// slot of 0 can mean "none".
struct ExtentFileTable {
  uint32_t count;
  uint32_t capacity;
  ExtentFile* files[1];  // `capacity` entries
};

// One extent as the area records list it.
struct AreaExtentSpec {
  uint8_t flags = kExtentKindData;
  uint32_t sizeKb = 0;  // fixed: the size; variable: the limit
  std::string path;
  int fileSlot = -1;    // an extent file this process already has open
};

// An area's extents: 0, or -20005 no area table, -20006 no such area,
// -20007 no extents.
int bkAreaDescriptorGet(DsmContext* context, int area, ExtentDescriptor** extents);
// Inline: it runs on every block lookup. The table's entries are written
// only by the area layer, so they are resolved without the bounds check.
inline AreaDescriptor* bkAreaDescriptor(DsmContext* context, int area) {
  const DbEnvironment* env = context->environment;
  const uint32_t* table = env ? env->areaTable : nullptr;
  if (!table || area < 0 || static_cast<uint32_t>(area) >= table[0] || table[1 + area] == 0) {
    return nullptr;
  }
  if (const SegmentTable* segments = env->segments) {
    return static_cast<AreaDescriptor*>(shmAddress(segments, table[1 + area]));
  }
  return static_cast<AreaDescriptor*>(stAddress(context, table[1 + area]));
}
// Total blocks of the area's extents, or the error of bkAreaDescriptorGet.
int64_t bkAreaExtentsSize(DsmContext* context, int area);
// The path of an extent (its names block entry).
const char* bkExtentPath(DsmContext* context, const ExtentDescriptor* extent);
// The open file of an extent, or null.
ExtentFile* bkExtentFileOf(DsmContext* context, const ExtentDescriptor* extent);

// The database's shared pool (the environment's own in a private one).
StoragePool* bkSharedPool(DsmContext* context);
// Opens an extent's file read-write on its slot (a new one when it has
// none), buffered: 0, or the open's negative code.
int bkExtentOpen(DsmContext* context, ExtentDescriptor* extent);

// Makes the area table of `entries` areas from the shared pool; 0 or 1450.
int bkAreaTableNew(DsmContext* context, int entries);
// The first of `n` new slots of the extent file table, 0 when the pool is
// exhausted.
int bkExtentTableGrow(DsmContext* context, int n);
// Closes every extent file and frees the table.
void bkCloseAllExtents(DsmContext* context);

// Builds the descriptor of one area of `blockSize` blocks (the caller's
// choice by area type), opens its extents and takes their sizes, and
// enters it in the area table: 0, or non-zero after its message. Data
// areas get their totals from the object block.
int bkOpenArea(DsmContext* context, int flags, uint32_t type, int number, int recordBits,
               int blockSize, const std::vector<AreaExtentSpec>& extents);

// The session's temporary database: a unique file in `directory` holding
// an extent header, the master block and the object block (4096-byte
// blocks), opened as area 6 of a new area table. 0, or non-zero after its
// message; fatal 354 when the file cannot be made.
int dbTempDatabaseCreate(DsmContext* context, const char* directory);

// 0 when the version word carries the format version (or is 0 and the
// flags allow it); else message 44 (found, expected) and 1.
int bkVersionCheck(DsmContext* context, uint16_t word, int flags);

// The control file of a database name given with or without ".db".
std::string bkControlPath(const std::string& db);
// The control file's block size, or 0 after message 3543.
int bkControlBlockSize(DsmContext* context, const std::string& control);
// The database block size from the control file's version word; 0 when it
// cannot be read. `handle` -1 opens `path` here.
int bkReadBlockSize(DsmContext* context, int handle, const char* path);
// Reads the master block before the pool exists: its first 672 bytes with
// the defaults applied go to `masterCopy`. 0, 1 read error, -1 open error,
// -2 version mismatch.
int bkProbeDbFiles(DsmContext* context, const char* dbName, uint8_t* masterCopy, int handle);
inline constexpr int kProbeMasterBytes = 672;
// The structure-only open of the environment's database: the control and
// schema areas (the control area alone when read-only), the pool and the
// master block. 0, or non-zero after message 7104.
int bkOpenStructure(DsmContext* context, int flags);
// Opens every extent of every area in an attaching process: 0, or 1.
int bkExtentTableBuild(DsmContext* context);
// The master block's version word (bytes 16-17) and control value (20-23),
// read under a share lock.
int bkMasterBlockShort(DsmContext* context, uint16_t* out);
int bkMasterBlockLong(DsmContext* context, uint32_t* out);
// The total blocks of every data area, from their object blocks.
int64_t bkDataAreaBlocksTotal(DsmContext* context);

// Checks 1 (fixed extents end on a block) and 2 (start 0 or one block,
// size a multiple of the block size): 1 when an extent fails, after
// message 4522 for it (4521 for a block size below 1).
int bkExtentListCheck(DsmContext* context, int blockSize, int checks, ExtentDescriptor* extents,
                      const char* path);
// Cuts every before-image extent down to whole log blocks (message 9443),
// then check 2 of bkExtentListCheck.
int bkBiExtentsCheck(DsmContext* context, AreaDescriptor* descriptor);
// Two-phase commit enabled in the master block (its log kept in area 4).
bool tlEnabled(DsmContext* context);
// The two-phase log's format version: the word at 8 of the extent's first
// log block must be the one BKTLVERSIONNUMBER names (one digit; none
// means 0). 0, or the message number after 10070, or 10039 and 10040.
int bkTlVersionCheck(DsmContext* context, ExtentDescriptor* extent);

// Writes the open time into every extent header in the next stamp slot
// (the control header's slot flipped), from the highest area down. 0, or 1
// after message 625 or 539.
int bkStampExtentHeaders(DsmContext* context, uint32_t openTime);
