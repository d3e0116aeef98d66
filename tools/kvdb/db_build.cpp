/*
 * Builds a database area's blocks in memory by describing nearly each change as a note and
 * applying it to the block image it concerns. A new block is appended as zeros, gets its contents
 * through notes and is then counted in the object block's high-water mark, so the object block
 * must exist before the first call. Records, index keys and replaced bytes go through the same
 * apply step. Functions returning int give 0 on success and 1 on failure, while those returning a
 * block number or dbkey give 0 on failure; both leave the reason in `error`.
 */
#include "db_model.h"

#include <algorithm>

#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "meta_records.h"

namespace {


// The result is 1 so that int functions can end with `return fail(...)`; functions that return a
// block number or dbkey call it for the text and return 0 themselves.
int fail(std::string* error, const std::string& text) {
  *error = text;
  return 1;
}

std::string areaText(const AreaModel& area) { return "area " + std::to_string(area.number); }

// One block goes to the extent's header: 512 KB in 8192-byte blocks is 64 blocks, 63 of them
// usable. The product is taken in 64 bits, and the size must cover at least one block because the
// subtraction is unsigned.
uint32_t extentBlocksFixed(const AreaModel& area, const ExtentModel& extent) {
  return static_cast<uint32_t>(uint64_t{extent.sizeKb} * 1024 / static_cast<uint32_t>(area.blockSize)) - 1;
}

}  // namespace

// Returns -1 when an extent is not fixed, since the area can then grow; callers must test the sign
// before comparing.
int64_t areaCapacity(const AreaModel& area) {
  int64_t blocks = 0;
  for (const ExtentModel& extent : area.extents) {
    if ((extent.flags & kExtentFixed) == 0) return -1;
    blocks += extentBlocksFixed(area, extent);
  }
  return blocks;
}

// A fixed extent reports its full size however few blocks are used, and a variable one takes all
// that remain: 100 blocks over a fixed extent of 63 and a variable one give 63 and 37.
std::vector<uint32_t> areaExtentBlocks(const AreaModel& area, uint32_t blocks) {
  std::vector<uint32_t> out;
  for (const ExtentModel& extent : area.extents) {
    if ((extent.flags & kExtentFixed) != 0) {
      const uint32_t held = extentBlocksFixed(area, extent);
      out.push_back(held);
      // The minimum stops the unsigned count at 0 when the extent holds more than is left.
      blocks -= std::min(blocks, held);
    } else {
      out.push_back(blocks);
      blocks = 0;
    }
  }
  return out;
}

int buildApply(AreaModel& area, uint32_t number, Note& note, std::string* error) {
  const int status = noteApply(note, static_cast<uint32_t>(area.number), area.block(number), area.recordBits);
  if (status == 0) return 0;
  return fail(error, areaText(area) + " block " + std::to_string(number) + ": note " +
                         std::to_string(note.type()) + " refused (" + bkCheckName(status) + ")");
}

// The new number is the high-water mark plus one and must match the position of the block appended
// below, so `area.blocks` may not hold blocks above the mark.
uint32_t buildMakeBlock(AreaModel& area, uint8_t type, std::string* error) {
  const uint32_t highWater = loadLE32(area.block(kObjectBlockNumber).data() + kObHwm);
  const uint32_t number = highWater + 1;
  const int64_t capacity = areaCapacity(area);
  if (capacity >= 0 && number > capacity) {
    fail(error, areaText(area) + " is full: its fixed extents hold " + std::to_string(capacity) + " blocks");
    return 0;
  }
  // A new block's old contents are never read: it starts as zeros.
  area.blocks.emplace_back(static_cast<size_t>(area.blockSize), 0);
  // The make note carries the dbkey and the format note the type; the mark in the object block is
  // raised last, after both were accepted.
  Note make = noteBkMake(static_cast<uint32_t>(area.number), area.dbkeyOf(number));
  Note format = noteBkFormat(type);
  Note raise = noteBkHwm(number);
  if (buildApply(area, number, make, error) != 0 || buildApply(area, number, format, error) != 0 ||
      buildApply(area, kObjectBlockNumber, raise, error) != 0) {
    return 0;
  }
  return number;
}

uint32_t buildRecord(AreaModel& area, std::span<const uint8_t> bytes, std::string* error) {
  const RmGeometry g = rmGeometry(area.blockSize, area.recordBits);
  // Records are not split here: one that cannot fit an otherwise empty block is refused before any
  // block is made for it.
  const int needed = rmFragmentSize(static_cast<int>(bytes.size()), false) + 2;
  if (needed > g.blockSize - kRmDirectory - kRmTail) {
    fail(error, areaText(area) + ": a record of " + std::to_string(bytes.size()) + " bytes does not fit a block");
    return 0;
  }
  auto hasRoom = [&](uint32_t number) {
    const auto b = area.block(number);
    return b[kRmFreeDir] > 0 && loadLE16s(b.data() + kRmFree) >= needed && b[kRmNumDir] < g.recordsPerBlock;
  };
  // Only the current block is tried. Once it lacks space or directory slots a new one replaces it,
  // and earlier blocks are not filled further.
  if (area.rmCurrent == 0 || !hasRoom(area.rmCurrent)) {
    area.rmCurrent = buildMakeBlock(area, kBlockRm, error);
    if (area.rmCurrent == 0) return 0;
  }
  // The directory count is the next slot, read before the note is applied. The record's id is the
  // block's dbkey plus this slot, so slot 4 of the block with dbkey 96 gives 100.
  const int slot = area.block(area.rmCurrent)[kRmNumDir];
  Note note = noteRmCreate(0, slot, 0, static_cast<int>(bytes.size()), bytes);
  if (buildApply(area, area.rmCurrent, note, error) != 0) return 0;
  return area.dbkeyOf(area.rmCurrent) + static_cast<uint32_t>(slot);
}

uint32_t buildIndexRoot(AreaModel& area, int indexNumber, std::string* error) {
  const uint32_t number = buildMakeBlock(area, kBlockIndex, error);
  if (number == 0) return 0;
  Note root = noteIxMaster(indexNumber, true);
  if (buildApply(area, number, root, error) != 0) return 0;
  return area.dbkeyOf(number);
}

int buildIndexInsert(AreaModel& area, uint32_t root, std::span<const uint8_t> storedKey, uint32_t recordId,
                     std::string* error) {
  if (storedKey.empty()) return fail(error, areaText(area) + ": an index key could not be built");
  const uint32_t number = area.numberOf(root);
  Note note;
  // This only plans the note. It is applied directly rather than through buildApply, so that a
  // full block can be told apart and answered with advice on the block size.
  const int planned = noteCxInsertFor(area.block(number), metaLeafKeyPart(storedKey), recordId, root, &note);
  if (planned != 0) return fail(error, areaText(area) + ": index key already present or block damaged");
  const int status = noteApply(note, static_cast<uint32_t>(area.number), area.block(number), area.recordBits);
  if (status == -kCheckNoteField) {
    return fail(error, areaText(area) + ": index " + std::to_string(ixIndexNumber(area.block(number))) +
                           " does not fit one block; use a larger block size");
  }
  if (status != 0) return fail(error, areaText(area) + ": index block refused (" + bkCheckName(status) + ")");
  return 0;
}

int buildReplace(AreaModel& area, uint32_t number, int offset, std::span<const uint8_t> bytes,
                 std::string* error) {
  const auto b = area.block(number);
  // The note holds old and new bytes; the old ones come from the block itself, so the range must
  // lie inside it.
  Note note = noteBkReplace(offset, b.subspan(static_cast<size_t>(offset), bytes.size()), bytes);
  return buildApply(area, number, note, error);
}

int buildRmChain(AreaModel& area, std::string* error) {
  const RmChainThresholds limits = rmChainThresholds(area.blockSize);
  // From the highest block down, each joining at the head, so the chain
  // runs in block order.
  for (uint32_t number = static_cast<uint32_t>(area.blocks.size()); number > kObjectBlockNumber; --number) {
    const auto b = area.block(number);
    if (bkType(b) != kBlockRm || bkChain(b) != kChainNone || b[kRmFreeDir] <= 4 ||
        loadLE16s(b.data() + kRmFree) <= limits.addFree) {
      continue;
    }
    // Read again each round because the last join moved it: with blocks 3, 5 and 7 eligible, 7
    // joins first, then 5 pointing to 7, then 3 pointing to 5.
    const uint32_t head = obChainHead(area.block(kObjectBlockNumber), kChainRm);
    Note join = noteBkFab(head, kChainRm, kBlockRm, kBlockRm);
    Note add = noteBkFam(kChainRm, area.dbkeyOf(number), head);
    if (buildApply(area, number, join, error) != 0 || buildApply(area, kObjectBlockNumber, add, error) != 0) return 1;
  }
  return 0;
}
