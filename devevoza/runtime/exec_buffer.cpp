/*
 * Keeps segments in a table indexed by number and links the resident heap blocks into a list
 * ordered by when they were loaded. Allocation makes room under a byte limit by dropping blocks
 * from the old end of that list, and a block not marked clean is first written to the sort work
 * file as a chain of file blocks. A dropped segment keeps its table entry, so its number stays
 * valid and xbSegmentLoad can read the bytes back. All routines share xbRegs, and a table pointer
 * or SegEntry reference must not be held across a registration, which may move the table.
 */
#include "devevoza/runtime/exec_buffer.h"

#include <cstring>
#include <vector>

#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"

XbRegisters xbRegs{nullptr, 0, 0, 0, kXbDefaultLimitKb, kXbNoSegment, kXbNoSegment};
int (*xbEvictOldestProcedure)() = nullptr;

namespace {

// The charge for a segment is its size plus 12, rounded up to a multiple of 4: size 10 gives 24,
// size 1 gives 16. Allocation and release must both use this, or bytesInUse drifts.
uint64_t blockBytes(int32_t size) { return (static_cast<uint64_t>(size) + kXbBlockOverhead + 3) & ~uint64_t{3}; }

SegEntry* entryOf(uint16_t segment) {
  if (!xbRegs.table || segment >= xbRegs.capacity || xbRegs.table[segment].size == 0) return nullptr;
  return &xbRegs.table[segment];
}

void markFree(SegEntry* from, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    from[i] = SegEntry{};
    // Zero is a valid swap position and a valid segment number, so clearing the entry is not
    // enough: "none" has to be stored explicitly.
    from[i].swapPosition = -1;
    from[i].block.older = from[i].block.newer = kXbNoSegment;
  }
}

// Only loading or allocating puts a segment here. Using a resident one does not move it, so the
// order is by load, not by last use.
void linkNewest(uint16_t segment) {
  XbBlock& block = xbRegs.table[segment].block;
  block.segment = segment;
  block.older = xbRegs.newest;
  block.newer = kXbNoSegment;
  block.check = kXbLinked;
  if (xbRegs.newest != kXbNoSegment) xbRegs.table[xbRegs.newest].block.newer = segment;
  xbRegs.newest = segment;
  if (xbRegs.oldest == kXbNoSegment) xbRegs.oldest = segment;
}

void unlink(uint16_t segment) {
  XbBlock& block = xbRegs.table[segment].block;
  // The check byte catches an entry that is not in the list before its links are followed and its
  // neighbours are overwritten.
  if (block.check != kXbLinked) {
    msgn(kMsgBlockDamaged);
    drexit(kDrexitAbnormal, kExitError);
    return;
  }
  if (block.older != kXbNoSegment) xbRegs.table[block.older].block.newer = block.newer;
  else xbRegs.oldest = block.newer;
  if (block.newer != kXbNoSegment) xbRegs.table[block.newer].block.older = block.older;
  else xbRegs.newest = block.older;
  block.older = block.newer = kXbNoSegment;
  block.check = kXbUnlinked;
}

// Raises the limit so that n bytes fit on their own, with its messages.
void raiseLimit(uint64_t n) {
  const int64_t old = xbRegs.limitKb;
  // The limit grows by the request rounded up to whole kilobytes, rather than being set to it:
  // 1500 bytes add 2.
  xbRegs.limitKb = old + static_cast<int64_t>(n / 1024) + (n % 1024 ? 1 : 0);
  msgn(kMsgLimitRaised, {old, xbRegs.limitKb});
  // A hard limit is raised all the same; it only adds a message and a condition bit.
  if (drargsHas(StartupKey::HardLimit)) {
    msgn(kMsgHardLimit);
    condSetBit02();
  }
}

uint64_t limitBytes() { return static_cast<uint64_t>(xbRegs.limitKb) * 1024; }

// A zero-filled block of n bytes for a segment, within the limit.
uint8_t* memAlloc(uint64_t n) {
  if (limitBytes() < n) raiseLimit(n);
  // A successful drop can still leave the total above the limit, because xbSwapOut also stops once
  // it has freed enough in one call.
  if (xbRegs.bytesInUse + n > limitBytes() && !xbSwapOut(n)) raiseLimit(n);
  void* data;
  // Each successful xbSwapOut has dropped at least one block, so the retries end when nothing more
  // can be dropped.
  while (!(data = utHeapAlloc(n))) {
    if (!xbSwapOut(n)) poolOutOfMemory();
  }
  std::memset(data, 0, n);
  xbRegs.bytesInUse += n;
  return static_cast<uint8_t*>(data);
}

// The size and swap position stay in the entry, so the segment still exists afterwards, only
// without resident bytes.
void dropBlock(uint16_t segment) {
  SegEntry& entry = xbRegs.table[segment];
  unlink(segment);
  utHeapFree(entry.data);
  entry.data = nullptr;
  xbRegs.bytesInUse -= blockBytes(entry.size);
}

// The last step is cut short: 65504 entries grow to 65534, which keeps every number below
// kXbNoSegment. List links are numbers, so they survive the move to the new table.
bool growTable() {
  if (xbRegs.capacity >= kXbTableMax) return false;
  uint32_t capacity = xbRegs.capacity + kXbTableGrowth;
  if (capacity > kXbTableMax) capacity = kXbTableMax;
  auto* table = static_cast<SegEntry*>(utHeapAlloc(sizeof(SegEntry) * capacity));
  if (!table) return false;
  std::memcpy(table, xbRegs.table, sizeof(SegEntry) * xbRegs.capacity);
  markFree(table + xbRegs.capacity, capacity - xbRegs.capacity);
  utHeapFree(xbRegs.table);
  xbRegs.table = table;
  xbRegs.capacity = capacity;
  return true;
}

int64_t findFreeEntry() {
  for (uint32_t i = 0; i < xbRegs.capacity; ++i) {
    const uint32_t at = (xbRegs.searchHint + i) % xbRegs.capacity;
    if (xbRegs.table[at].size == 0) return at;
  }
  return -1;
}

// A swap block's link: a block offset inside the file.
bool linkValid(int32_t link) {
  const int32_t block = srtBlockSize();
  return link >= 0 && link % block == 0 && link < srtFileEnd();
}

}  // namespace

void xbInit() {
  xbShutdown();
  auto* table = static_cast<SegEntry*>(utHeapAlloc(sizeof(SegEntry) * kXbTableInitial));
  if (!table) poolOutOfMemory();
  markFree(table, kXbTableInitial);
  xbRegs.table = table;
  xbRegs.capacity = kXbTableInitial;
}

void xbShutdown() {
  for (uint32_t i = 0; xbRegs.table && i < xbRegs.capacity; ++i) {
    SegEntry& entry = xbRegs.table[i];
    if (entry.data && !(entry.block.flags & kXbInPlace)) utHeapFree(entry.data);
  }
  utHeapFree(xbRegs.table);
  // The limit is carried over, so one set before the first segment survives the table's creation
  // by xbInit.
  const int64_t limit = xbRegs.limitKb;
  xbRegs = XbRegisters{nullptr, 0, 0, 0, limit, kXbNoSegment, kXbNoSegment};
}

void xbSetLimitKb(int64_t kilobytes) { xbRegs.limitKb = kilobytes > 0 ? kilobytes : kXbDefaultLimitKb; }

// The size must not be 0, since that marks a free entry. The segment joins no list and is not
// charged here. Bytes lying in place need kXbInPlace, or freeing the segment would treat them as a
// listed heap block.
uint16_t xbSegRegister(size_t size, uint8_t* data, uint8_t flags) {
  if (!xbRegs.table) xbInit();
  int64_t at = findFreeEntry();
  while (at < 0) {
    if (xbRegs.capacity >= kXbTableMax) {
      // A table at its maximum size can only gain entries by unloading procedures, repeated until
      // an entry is free or nothing more can be unloaded.
      if (!xbEvictOldestProcedure || !xbEvictOldestProcedure()) return kXbNoSegment;
    } else if (!growTable()) {
      return kXbNoSegment;
    }
    at = findFreeEntry();
  }
  SegEntry& entry = xbRegs.table[at];
  entry.data = data;
  entry.swapPosition = -1;
  entry.size = static_cast<int32_t>(size);
  entry.useCount = 1;
  entry.block = XbBlock{kXbNoSegment, kXbNoSegment, static_cast<uint16_t>(at), flags, 0};
  xbRegs.searchHint = static_cast<uint32_t>(at + 1) % xbRegs.capacity;
  return static_cast<uint16_t>(at);
}

uint16_t xbSegmentAlloc(size_t size) {
  if (!xbRegs.table) xbInit();
  const int32_t stored = static_cast<int32_t>(size ? size : 1);
  // The block is obtained before the entry, so a failed registration must give back both the
  // memory and its charge.
  uint8_t* data = memAlloc(blockBytes(stored));
  const uint16_t segment = xbSegRegister(static_cast<size_t>(stored), data, 0);
  if (segment == kXbNoSegment) {
    utHeapFree(data);
    xbRegs.bytesInUse -= blockBytes(stored);
    msgn(kMsgTableFull);
    drexit(kDrexitAbnormal, kExitError);
    return kXbNoSegment;
  }
  linkNewest(segment);
  return segment;
}

uint8_t* xbSegmentData(uint16_t segment) {
  SegEntry* entry = entryOf(segment);
  return entry ? entry->data : nullptr;
}

uint8_t* xbSegmentLoad(uint16_t segment) {
  SegEntry* entry = entryOf(segment);
  if (!entry) return nullptr;
  if (entry->data) return entry->data;
  // Only bytes in the work file can be restored here; a segment without a swap copy gives message
  // 2881.
  if (entry->swapPosition < 0 || (entry->block.check != kXbUnlinked && entry->block.check != kXbLinked)) {
    msgn(kMsgBlockDamaged);
    return nullptr;
  }
  const int32_t size = entry->size;
  uint8_t* data = memAlloc(blockBytes(size));
  entry = entryOf(segment);  // the drop may not move the table, but stay safe
  entry->data = data;
  // Linking comes before the read so that dropBlock can undo a failed one.
  linkNewest(segment);
  if (xbSegmentSwapIn(segment) != 0) {
    dropBlock(segment);
    return nullptr;
  }
  return entry->data;
}

void xbSegmentPin(uint16_t segment, bool pinned) {
  if (SegEntry* entry = entryOf(segment)) {
    if (entry->block.flags & kXbInPlace) return;
    entry->block.flags = static_cast<uint8_t>(pinned ? entry->block.flags | kXbPinned : entry->block.flags & ~kXbPinned);
  }
}

void xbSegmentSetClean(uint16_t segment) {
  if (SegEntry* entry = entryOf(segment)) entry->block.flags |= kXbClean;
}

// Swap blocks and heap block go first because both releases need the size that markFree clears.
// Moving the hint back lets low numbers be reused.
void xbSegmentFree(uint16_t segment) {
  SegEntry* entry = entryOf(segment);
  if (!entry) return;
  if (entry->swapPosition >= 0) xbSwapFree(entry->swapPosition, entry->size);
  if (entry->data && !(entry->block.flags & kXbInPlace)) dropBlock(segment);
  markFree(entry, 1);
  if (segment < xbRegs.searchHint) xbRegs.searchHint = segment;
}

bool xbSwapOut(uint64_t wanted) {
  uint64_t freed = 0;
  uint16_t at = xbRegs.oldest;
  while (at != kXbNoSegment) {
    SegEntry& entry = xbRegs.table[at];
    // Taken before the drop, which resets the entry's links.
    const uint16_t newer = entry.block.newer;
    if (!(entry.block.flags & kXbPinned)) {
      if (!(entry.block.flags & kXbClean) && xbSegmentSwapOut(at) != 0) {
        at = newer;  // a segment that could not be saved stays resident
        continue;
      }
      freed += blockBytes(entry.size);
      dropBlock(at);
      if (freed > kXbDropEnough || limitBytes() >= wanted + xbRegs.bytesInUse) return true;
    }
    at = newer;
  }
  return false;
}

int xbSegmentSwapOut(uint16_t segment) {
  SegEntry* entry = entryOf(segment);
  if (!entry || !entry->data) return -1;
  // The copy is kept after a reload, so a later drop needs no second write.
  if (entry->swapPosition >= 0) return 0;
  const auto block = static_cast<size_t>(srtBlockSize());
  const size_t payload = block - 4;
  std::vector<uint8_t> window(block);
  const uint8_t* bytes = entry->data;
  size_t remaining = static_cast<size_t>(entry->size);
  const int32_t first = srtPageAlloc();
  if (first < 0) return -1;
  int32_t current = first;
  // Every block but the last holds block size minus 4 bytes and then the next block's position;
  // the last is all data. With 1024-byte blocks, 2500 bytes go out as 1020, 1020 and 460.
  while (remaining > block) {
    const int32_t next = srtPageAlloc();
    if (next < 0) return -1;
    std::memcpy(window.data(), bytes, payload);
    const uint32_t link = static_cast<uint32_t>(next);
    std::memcpy(window.data() + payload, &link, 4);
    if (srtPageWrite(window.data(), current, block) != 0) return -1;
    bytes += payload;
    remaining -= payload;
    current = next;
  }
  if (srtPageWrite(bytes, current, remaining) != 0) return -1;
  // Set only after the whole chain is written, so a failed write never leaves a position that
  // looks loadable.
  entry->swapPosition = first;
  return 0;
}

int xbSegmentSwapIn(uint16_t segment) {
  SegEntry* entry = entryOf(segment);
  if (!entry || !entry->data || entry->swapPosition < 0) return -1;
  const auto block = static_cast<size_t>(srtBlockSize());
  const size_t payload = block - 4;
  std::vector<uint8_t> window(block);
  uint8_t* bytes = entry->data;
  size_t remaining = static_cast<size_t>(entry->size);
  int32_t current = entry->swapPosition;
  // The chain has no end mark; the segment's size alone tells which block is last, so this loop
  // must step exactly as the writing one does.
  while (remaining > block) {
    if (srtPageRead(window.data(), current, block) != 0) return -1;
    std::memcpy(bytes, window.data(), payload);
    uint32_t link;
    std::memcpy(&link, window.data() + payload, 4);
    // The range test comes before the cast, so a damaged link cannot turn into a negative
    // position.
    if (link > INT32_MAX || !linkValid(static_cast<int32_t>(link))) {
      msgn(kMsgBlockDamaged);
      return -1;
    }
    bytes += payload;
    remaining -= payload;
    current = static_cast<int32_t>(link);
  }
  return srtPageRead(bytes, current, remaining);
}

void xbSwapFree(int32_t position, int32_t size) {
  const int32_t block = srtBlockSize();
  while (size > block) {
    uint32_t link = 0;
    // The link is read before its block is given back, as it is the only way to the rest of the
    // chain.
    const bool read = srtPageRead(&link, position + block - 4, 4) == 0;
    srtPageFree(position);
    if (!read || link > INT32_MAX || !linkValid(static_cast<int32_t>(link))) return;  // the rest is lost, never reused wrongly
    position = static_cast<int32_t>(link);
    size -= block - 4;
  }
  srtPageFree(position);
}
