// The blocks that describe a database's areas: the extent header (file
// block 0 of every extent), the control block (block 1 of area 1), the area
// block and object block (blocks 1 and 2 of a data area) and the master
// block (block 1 of area 6). docs/storage-format.md lists every offset.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/dbmgr/format/block_layout.h"

// Database format version, in the low 9 bits of every version word.
inline constexpr int kFormatVersion = 91;
inline constexpr uint16_t kVersionLowMask = 0x1FF;

// Block 1 of a data area (area, control or master block) and block 2 (its
// object block).
inline constexpr uint32_t kAreaFirstBlock = 1;
inline constexpr uint32_t kObjectBlockNumber = 2;
// Record bits of the control and schema areas: 6 with 8192-byte blocks, else 5.
inline int bkDefaultRecordBits(int blockSize) { return blockSize == 8192 ? 6 : 5; }

// Areas.
inline constexpr int kAreaControl = 1;
inline constexpr int kAreaBeforeImage = 3;
inline constexpr int kAreaSchema = 6;
inline constexpr int kAreaMax = 1000;
// Area types.
inline constexpr int kAreaTypeBeforeImage = 3;
inline constexpr int kAreaTypeTwoPhase = 4;
inline constexpr int kAreaTypeData = 6;
inline constexpr int kAreaTypeAfterImage = 7;

// Extent flags (byte 50 of an extent descriptor, field 6 of `_AreaExtent`).
inline constexpr uint8_t kExtentKindMask = 0x03;
inline constexpr uint8_t kExtentKindAfterImage = 0;
inline constexpr uint8_t kExtentKindData = 1;
inline constexpr uint8_t kExtentKindBeforeImage = 2;
inline constexpr uint8_t kExtentKindTwoPhase = 3;
// Every after-image extent: its kind is 0, and a flags byte of 0 ends an
// area's extent list.
inline constexpr uint8_t kExtentAfterImageMark = 0x04;
inline constexpr uint8_t kExtentSizeFromFile = 0x08;
inline constexpr uint8_t kExtentNoStamps = 0x10;
inline constexpr uint8_t kExtentFixed = 0x20;

// Extent header (file block 0 of an extent).
inline constexpr int kEhVersion = 16;   // u16: block size | format version
inline constexpr int kEhKind = 18;      // u16: kind code
inline constexpr int kEhSlot = 22;      // u16: current stamp slot, 0 or 1
inline constexpr int kEhCreation = 24;  // u32 per slot
inline constexpr int kEhOpen = 32;      // u32 per slot
// Kind codes by extent kind (after-image, data, before-image, two-phase).
inline constexpr uint16_t kExtentKindCodes[] = {256, 64, 128, 512};

struct ExtentStamps {
  uint32_t creation = 0;
  uint32_t open = 0;
};

uint16_t bkVersionWord(int blockSize);
// True when the word's low 9 bits are the format version and its block
// size is one this system opens.
bool bkVersionWordValid(uint16_t word);
inline int bkVersionBlockSize(uint16_t word) { return word & ~kVersionLowMask; }

// An extent header: type 254, no chain, stamps in slot 0.
void bkExtentHeaderFormat(BlockImage b, int extentKind, ExtentStamps stamps);
int bkExtentHeaderSlot(ConstBlockImage b);
ExtentStamps bkExtentHeaderStamps(ConstBlockImage b);
// 0, or -kCheckVersion, -kCheckExtentKind (the kind code not the one of
// `extentKind`), -kCheckStamp (the stamps in `control`'s current slot not
// equal to `control`'s: the control header's slot is the current one for
// every extent).
int bkExtentHeaderCheck(ConstBlockImage b, int extentKind, ConstBlockImage control);

// Control block: block 1 of area 1.
inline constexpr int kCbAreaRoot = 16;        // u32: root of index 1027 (`_Area`)
inline constexpr int kCbAreaExtentRoot = 24;  // u32: root of index 1028 (`_AreaExtent`)
inline constexpr int kCbSchemaName = 32;      // text: the schema area's first extent
inline constexpr int kCbSchemaNameEnd = 288;  // the part of the block the probe reads
void bkControlBlockFormat(BlockImage b, int recordBits, const std::string& schemaName);
// The schema file name; empty when it has no terminator within the block's
// first 288 bytes.
std::string bkControlSchemaName(ConstBlockImage b);

// Object block: block 2 of a data area.
inline constexpr int kObTotal = 16;     // u32: blocks the area's extents hold
inline constexpr int kObHwm = 20;       // u32: highest block number formatted
inline constexpr int kObHead = 24;      // u32 per chain
inline constexpr int kObCount = 36;     // u32 per chain
inline constexpr int kObBottom = 48;    // u32 per chain
inline uint32_t obChainHead(ConstBlockImage b, int c) { return loadLE32(b.data() + kObHead + 4 * c); }
inline uint32_t obChainCount(ConstBlockImage b, int c) { return loadLE32(b.data() + kObCount + 4 * c); }
inline uint32_t obChainBottom(ConstBlockImage b, int c) { return loadLE32(b.data() + kObBottom + 4 * c); }
// The area block (type 9) and the object block (type 12) of a new data area.
void bkAreaBlockFormat(BlockImage b, int recordBits);
void bkObjectBlockFormat(BlockImage b, int recordBits, uint32_t totalBlocks, uint32_t highWater);

// Master block: block 1 of area 6.
inline constexpr int kMbVersion = 16;          // u16
inline constexpr int kMbControlValue = 20;     // u32: schema fix-up level
inline constexpr int kMbFlags = 32;            // u8
inline constexpr int kMbLargeFiles = 34;       // u8
inline constexpr int kMbAiIdentifier = 88;     // u32: non-zero while after-imaging is on
inline constexpr int kMbClusterSize = 128;     // u16: BI cluster size / 16384
inline constexpr int kMbAiKeepBuffered = 132;  // u8
inline constexpr int kMbBiState = 134;         // u8: 19 truncated, 20 opened
inline constexpr int kMbPreviousOpen = 148;    // u32
inline constexpr int kMbLastOpen = 152;        // u32
inline constexpr int kMbCoordinator = 184;     // 12 bytes: two-phase coordinator nickname, empty when off
inline constexpr int kMbCoordinatorBytes = 12;
inline constexpr int kMbTlEnabled = 196;       // u8: two-phase commit enabled (its log kept in area 4)
inline constexpr int kMbTlMode = 197;          // u8: the mode of the enabling note
inline constexpr int kMbRecordFlags = 198;     // u8
inline constexpr int kMbReplication = 199;     // u8
inline constexpr int kMbBiBlockSize = 224;     // u16
inline constexpr int kMbAiBlockSize = 226;     // u16
// Offsets no other layout names, fixed by this system.
inline constexpr int kMbDbState = 256;         // u32: 1 in use, 2 closed cleanly
inline constexpr int kMbInUseFlags = 260;      // u8
inline constexpr int kMbDamageFlags = 261;     // u8
inline constexpr int kMbBiClock = 264;         // u32
inline constexpr int kMbLastPosition = 268;    // two i32, -1 after a clean close
inline constexpr int kMbStorageObjectRoot = 276;  // u32: root of index 1026
inline constexpr int kMbTlBlock = 280;         // u32: the two-phase log's current block (saved at the close)
inline constexpr int kMbTlOffset = 284;        // u32: and its offset in it
inline constexpr int kMbSequenceBlock = 616;   // u32
inline constexpr int kMbDbRecid = 620;         // u32: record id of `_Db`
inline constexpr int kMbSchemaStamp = 628;     // u32
inline constexpr int kMbStorageObjectIndex = 640;  // u32: 1026
inline constexpr int kMasterCopySize = 672;

inline constexpr int kDbStateInUse = 1;
inline constexpr int kDbStateClosed = 2;
inline constexpr int kBiStateTruncated = 19;
inline constexpr int kBiStateOpened = 20;
inline constexpr int kSchemaFixupLevel = 3;
// Special indexes: `_StorageObject`, `_Area`, `_AreaExtent`.
inline constexpr int kIndexStorageObject = 1026;
inline constexpr int kIndexArea = 1027;
inline constexpr int kIndexAreaExtent = 1028;

struct MasterValues {
  int recordBits = 0;
  int biBlockSize = 0;      // bytes
  int clusterUnits = 0;     // units of 16384 bytes
  uint32_t createTime = 0;  // the creation and open stamp
  uint32_t dbRecid = 0;
  uint32_t storageObjectRoot = 0;
};
// A closed, truncated master block of a new database.
void bkMasterBlockFormat(BlockImage b, const MasterValues& values);
