// A database being made, in memory: its areas with their extents and block
// images. Every change to a block after its first format goes through a
// recovery note applied by the format routines, as the engine makes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/format/block_notes.h"

struct ExtentModel {
  int number = 0;        // from 1
  std::string path;      // absolute
  uint8_t flags = 0;     // kind, fixed
  uint32_t sizeKb = 0;   // fixed size or variable limit
};

struct AreaModel {
  int number = 0;
  int type = 0;
  int recordBits = 0;
  int blockSize = 0;
  std::string name;
  std::vector<ExtentModel> extents;
  std::vector<std::vector<uint8_t>> blocks;  // block n at [n - 1]
  uint32_t rmCurrent = 0;                     // the RM block records go into

  BlockImage block(uint32_t number) { return blocks.at(number - 1); }
  uint32_t dbkeyOf(uint32_t number) const { return number << recordBits; }
  uint32_t numberOf(uint32_t dbkey) const { return dbkey >> recordBits; }
};

// Blocks the fixed extents hold (after their headers); -1 when the last
// extent is variable, so the area can grow.
int64_t areaCapacity(const AreaModel& area);
// Blocks an extent holds after its header for an area of `blocks` blocks.
std::vector<uint32_t> areaExtentBlocks(const AreaModel& area, uint32_t blocks);

// The builder steps; each returns 0 (or the new block, record id or root)
// and sets `error` on failure.
int buildApply(AreaModel& area, uint32_t number, Note& note, std::string* error);
uint32_t buildMakeBlock(AreaModel& area, uint8_t type, std::string* error);
uint32_t buildRecord(AreaModel& area, std::span<const uint8_t> bytes, std::string* error);
uint32_t buildIndexRoot(AreaModel& area, int indexNumber, std::string* error);
int buildIndexInsert(AreaModel& area, uint32_t root, std::span<const uint8_t> storedKey, uint32_t recordId,
                     std::string* error);
int buildReplace(AreaModel& area, uint32_t number, int offset, std::span<const uint8_t> bytes,
                 std::string* error);
// Puts the area's RM blocks that still have room on its record chain.
int buildRmChain(AreaModel& area, std::string* error);
