/*
 * Lays out and checks the blocks that describe a database's areas, working on block images in
 * memory. The format routines start from bkBlockInit, which zeroes the block and sets its header,
 * so a field they do not store is zero. The extent check compares one extent's header with the
 * control extent's and returns 0 or a negated check number.
 */
#include "devevoza/dbmgr/format/area_blocks.h"

#include <algorithm>
#include <cstring>

// Block sizes are powers of two from 1024 up, which leaves the low 9 bits free for the version:
// 8192 | 91 gives 8283.
uint16_t bkVersionWord(int blockSize) { return static_cast<uint16_t>(blockSize | kFormatVersion); }

bool bkVersionWordValid(uint16_t word) {
  const int size = bkVersionBlockSize(word);
  // A power of two has a single bit set, so size & (size - 1) is 0 for 4096 but not for 3072.
  return (word & kVersionLowMask) == kFormatVersion && size >= kBlockSizeMin && size <= kBlockSizeMax &&
         (size & (size - 1)) == 0;
}

void bkExtentHeaderFormat(BlockImage b, int extentKind, ExtentStamps stamps) {
  bkBlockInit(b, 0, kBlockExtentHeader, kChainNone);
  storeLE16(b.data() + kEhVersion, bkVersionWord(static_cast<int>(b.size())));
  storeLE16(b.data() + kEhKind, kExtentKindCodes[extentKind & kExtentKindMask]);
  // The cleared block has 0 in its slot field, so the stamps stored at the slot 0 places are the
  // current ones.
  storeLE32(b.data() + kEhCreation, stamps.creation);
  storeLE32(b.data() + kEhOpen, stamps.open);
}

// The mask keeps a damaged slot field from moving the stamp offsets beyond the two slots.
int bkExtentHeaderSlot(ConstBlockImage b) { return loadLE16(b.data() + kEhSlot) & 1; }

ExtentStamps bkExtentHeaderStamps(ConstBlockImage b) {
  const int slot = bkExtentHeaderSlot(b);
  return {loadLE32(b.data() + kEhCreation + 4 * slot), loadLE32(b.data() + kEhOpen + 4 * slot)};
}

int bkExtentHeaderCheck(ConstBlockImage b, int extentKind, ConstBlockImage control) {
  const uint16_t word = loadLE16(b.data() + kEhVersion);
  // A two-phase log extent's blocks (its header too) are 16384 bytes, a
  // size no database block has.
  const bool sizeValid = (extentKind & kExtentKindMask) == kExtentKindTwoPhase
                             ? word == bkVersionWord(16384)
                             : bkVersionWordValid(word);
  // The size in the word must also be the image's own, so a valid word read with another block
  // size fails here.
  if (!sizeValid || bkVersionBlockSize(word) != static_cast<int>(b.size())) return -kCheckVersion;
  if (loadLE16(b.data() + kEhKind) != kExtentKindCodes[extentKind & kExtentKindMask]) return -kCheckExtentKind;
  // Only the control extent's header records which slot is current: the
  // open stamps every extent in that slot without touching their own.
  const int slot = bkExtentHeaderSlot(control);
  // With slot 1 in the control header, the creation stamp is read at 28 and the open stamp at 36.
  const ExtentStamps mine{loadLE32(b.data() + kEhCreation + 4 * slot), loadLE32(b.data() + kEhOpen + 4 * slot)};
  const ExtentStamps expected = bkExtentHeaderStamps(control);
  if (mine.creation != expected.creation || mine.open != expected.open) return -kCheckStamp;
  return kCheckOk;
}

void bkControlBlockFormat(BlockImage b, int recordBits, const std::string& schemaName) {
  bkBlockInit(b, bkBlockDbkey(1, recordBits), kBlockControl, kChainNone);
  // 288 - 32 - 1 leaves 255 bytes; a longer name is cut, and a zero byte left by bkBlockInit ends
  // the text.
  const size_t room = kCbSchemaNameEnd - kCbSchemaName - 1;
  std::memcpy(b.data() + kCbSchemaName, schemaName.data(), std::min(room, schemaName.size()));
}

std::string bkControlSchemaName(ConstBlockImage b) {
  const auto* start = reinterpret_cast<const char*>(b.data() + kCbSchemaName);
  const size_t length = strnlen(start, kCbSchemaNameEnd - kCbSchemaName);
  // strnlen gives its limit, 256, when it finds no zero byte, so this length means a missing
  // terminator.
  if (length == static_cast<size_t>(kCbSchemaNameEnd - kCbSchemaName)) return {};
  return std::string(start, length);
}

void bkAreaBlockFormat(BlockImage b, int recordBits) {
  bkBlockInit(b, bkBlockDbkey(1, recordBits), kBlockArea, kChainNone);
}

// The chain heads, counts and bottoms stay zero, which stands for empty chains.
void bkObjectBlockFormat(BlockImage b, int recordBits, uint32_t totalBlocks, uint32_t highWater) {
  bkBlockInit(b, bkBlockDbkey(2, recordBits), kBlockObject, kChainNone);
  storeLE32(b.data() + kObTotal, totalBlocks);
  storeLE32(b.data() + kObHwm, highWater);
}

void bkMasterBlockFormat(BlockImage b, const MasterValues& values) {
  bkBlockInit(b, bkBlockDbkey(1, values.recordBits), kBlockMaster, kChainNone);
  uint8_t* m = b.data();
  storeLE16(m + kMbVersion, bkVersionWord(static_cast<int>(b.size())));
  storeLE32(m + kMbControlValue, kSchemaFixupLevel);
  storeLE16(m + kMbClusterSize, static_cast<uint32_t>(values.clusterUnits));
  m[kMbBiState] = kBiStateTruncated;
  storeLE32(m + kMbPreviousOpen, 0);
  storeLE32(m + kMbLastOpen, values.createTime);
  storeLE16(m + kMbBiBlockSize, static_cast<uint32_t>(values.biBlockSize));
  storeLE16(m + kMbAiBlockSize, static_cast<uint32_t>(values.biBlockSize));
  storeLE32(m + kMbDbState, kDbStateClosed);
  // The two words of all ones read back as -1 each.
  storeLE32(m + kMbLastPosition, 0xFFFFFFFFu);
  storeLE32(m + kMbLastPosition + 4, 0xFFFFFFFFu);
  storeLE32(m + kMbStorageObjectRoot, values.storageObjectRoot);
  storeLE32(m + kMbDbRecid, values.dbRecid);
  storeLE32(m + kMbSchemaStamp, values.createTime);
  storeLE32(m + kMbStorageObjectIndex, kIndexStorageObject);
}
