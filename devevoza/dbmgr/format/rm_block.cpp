/*
 * Finds, checks and edits record fragments inside an RM block image. The start of the packed
 * fragments is not stored; it is computed from the directory count and the free bytes, so
 * insertion and removal must keep those two header fields in step. Header fields and directory
 * entries are little-endian, while the next dbkey and length inside a fragment are big-endian.
 * Removal and relinking begin by decoding the slot, which itself begins with the header check, and
 * the whole-block check adds totals over all decoded slots.
 */
#include "devevoza/dbmgr/format/rm_block.h"

#include <cstring>

namespace {

int numDir(ConstBlockImage b) { return b[kRmNumDir]; }
int freeDir(ConstBlockImage b) { return b[kRmFreeDir]; }
// Read as signed, so a damaged count can show up as negative and be refused by rmHeaderCheck.
int freeBytes(ConstBlockImage b) { return loadLE16s(b.data() + kRmFree); }
uint16_t dirEntry(ConstBlockImage b, int slot) { return loadLE16(b.data() + kRmDirectory + 2 * slot); }
void setDirEntry(BlockImage b, int slot, uint32_t value) { storeLE16(b.data() + kRmDirectory + 2 * slot, value); }
void setFreeBytes(BlockImage b, int value) { storeLE16(b.data() + kRmFree, static_cast<uint32_t>(value)); }
// The lowest fragment's offset: the end of the free gap.
int lowestFragment(ConstBlockImage b) { return kRmDirectory + 2 * numDir(b) + freeBytes(b); }
int fragmentEnd(const RmGeometry& g) { return g.blockSize - kRmTail; }

}  // namespace

RmGeometry rmGeometry(int blockSize, int recordBits) {
  RmGeometry g;
  g.blockSize = blockSize;
  g.recordBits = recordBits;
  // The block keeps its slot counts in single bytes, hence the ceiling of 255; 3 bits give 8
  // records.
  g.recordsPerBlock = recordBits < 8 ? 1 << recordBits : 255;
  // A 4096-byte block needs only 12 offset bits; its hold flag sits above them.
  g.offsetMask = blockSize == 4096 ? 0x0FFF : 0x1FFF;
  g.holdFlag = blockSize == 4096 ? 0x1000 : 0x8000;
  return g;
}

RmChainThresholds rmChainThresholds(int blockSize) {
  struct Row {
    int upTo;
    RmChainThresholds limits;
  };
  // Rows must stay in ascending order because the first one that fits wins: 4096 passes 4000 and
  // takes the 8000 row, 300 and 1000.
  static constexpr Row kRows[] = {{999, {75, 150}}, {2000, {75, 250}}, {4000, {150, 500}}, {8000, {300, 1000}}};
  for (const Row& row : kRows) {
    if (blockSize <= row.upTo) return row.limits;
  }
  return {600, 2000};
}

int rmFragmentSize(int length, bool hasNext) {
  // Two length bytes, plus four for a next dbkey: 10 data bytes with a next take 16, while 3
  // without one take 5 and are raised to 6.
  const int size = length + 2 + (hasNext ? 4 : 0);
  return size < kRmMinFragment ? kRmMinFragment : size;
}

void rmBlockFormat(BlockImage b, const RmGeometry& g) {
  b[kRmNumDir] = 0;
  b[kRmFreeDir] = static_cast<uint8_t>(g.recordsPerBlock);
  // For 4096 bytes this gives 4074, which puts the lowest fragment at 4094, exactly the fragment
  // end.
  setFreeBytes(b, g.blockSize - kRmDirectory - kRmTail);
}

int rmHeaderCheck(ConstBlockImage b, const RmGeometry& g) {
  if (static_cast<int>(b.size()) != g.blockSize) return -kCheckBlockSize;
  if (numDir(b) > g.recordsPerBlock || freeDir(b) > g.recordsPerBlock || freeBytes(b) < 0 ||
      lowestFragment(b) > fragmentEnd(g)) {
    return -kCheckDirectory;
  }
  return kCheckOk;
}

int rmDirEntryDecode(ConstBlockImage b, const RmGeometry& g, int slot, RecordLocation* out) {
  if (int status = rmHeaderCheck(b, g); status != kCheckOk) return status;
  if (slot < 0 || slot >= numDir(b)) return 1;
  const uint16_t entry = dirEntry(b, slot);
  // Zero can mark an empty slot because no fragment starts below the directory.
  if (entry == 0) return 1;
  RecordLocation loc;
  loc.slot = slot;
  loc.offset = entry & g.offsetMask;
  loc.flags = static_cast<uint16_t>(entry & ~g.offsetMask);
  loc.continuation = entry & kRmContinuation;
  const bool hasNext = (entry & kRmHasNext) != 0;
  // The length is the last two bytes of the head, after the next dbkey if there is one.
  const int head = hasNext ? 6 : 2;
  if (loc.offset < lowestFragment(b) || loc.offset + head > fragmentEnd(g)) return -kCheckDirEntry;
  const uint8_t* at = b.data() + loc.offset;
  if (hasNext) loc.next = static_cast<uint32_t>(getU32BE(at));
  loc.length = getU16BE(at + head - 2);
  loc.data = at + head;
  loc.space = rmFragmentSize(loc.length, hasNext);
  if (loc.offset + loc.space > fragmentEnd(g) || loc.offset + head + loc.length > fragmentEnd(g)) {
    return -kCheckFragment;
  }
  if ((entry & g.holdFlag) != 0) {
    // The length is tested first so that the four bytes read as the transaction lie within the
    // fragment.
    if (loc.length != kRmHoldLength) return -kCheckFragment;
    loc.hold = static_cast<uint32_t>(getU32BE(loc.data));
  }
  *out = loc;
  return 0;
}

int rmBlockCheck(ConstBlockImage b, const RmGeometry& g) {
  if (int status = rmHeaderCheck(b, g); status != kCheckOk) return status;
  int occupied = 0;
  int space = 0;
  for (int slot = 0; slot < numDir(b); ++slot) {
    RecordLocation loc;
    const int status = rmDirEntryDecode(b, g, slot, &loc);
    if (status < 0) return status;
    if (status == 0) {
      ++occupied;
      space += loc.space;
    }
  }
  // The sum uses occupied space, not data length, so the padding of short fragments counts too.
  if (space != fragmentEnd(g) - lowestFragment(b)) return -kCheckFragment;
  if (occupied + freeDir(b) != g.recordsPerBlock) return -kCheckDirectory;
  return kCheckOk;
}

int rmFragmentInsert(BlockImage b, const RmGeometry& g, int slot, uint16_t flags, uint32_t next,
                     std::span<const uint8_t> bytes) {
  if (int status = rmHeaderCheck(b, g); status != kCheckOk) return status;
  if (slot < 0 || slot >= g.recordsPerBlock || bytes.size() > 0x7FFF) return -kCheckNoteField;
  if (slot < numDir(b) && dirEntry(b, slot) != 0) return -kCheckDirEntry;
  const bool hasNext = (flags & kRmHasNext) != 0;
  const int size = rmFragmentSize(static_cast<int>(bytes.size()), hasNext);
  // Slots skipped on the way need entries as well: with 3 entries, storing in slot 5 costs 6
  // bytes.
  const int growth = slot < numDir(b) ? 0 : 2 * (slot + 1 - numDir(b));
  if (size + growth > freeBytes(b) || freeDir(b) == 0) return -kCheckDirectory;
  // Taken before the header changes, since the result depends on the directory count and free
  // bytes.
  const int offset = lowestFragment(b) - size;
  uint8_t* at = b.data() + offset;
  std::memset(at, 0, static_cast<size_t>(size));
  if (hasNext) {
    putU32BE(at, next);
    at += 4;
  }
  putU16BE(at, static_cast<uint16_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(at + 2, bytes.data(), bytes.size());
  int free = freeBytes(b) - size;
  // Each new entry adds two bytes to the directory and takes two from the gap, so the computed
  // fragment start stays at the new offset.
  for (int n = numDir(b); n <= slot; ++n) {
    setDirEntry(b, n, 0);
    free -= 2;
    b[kRmNumDir] = static_cast<uint8_t>(n + 1);
  }
  setFreeBytes(b, free);
  b[kRmFreeDir] = static_cast<uint8_t>(freeDir(b) - 1);
  setDirEntry(b, slot, static_cast<uint32_t>(offset) | (flags & ~g.offsetMask));
  return kCheckOk;
}

int rmFragmentRemove(BlockImage b, const RmGeometry& g, int slot) {
  RecordLocation loc;
  const int status = rmDirEntryDecode(b, g, slot, &loc);
  // Removing from an empty slot is an error here, though decoding reports it as a plain 1.
  if (status != 0) return status < 0 ? status : -kCheckDirEntry;
  const int lowest = lowestFragment(b);
  // The fragments below the removed one move up to close its gap.
  std::memmove(b.data() + lowest + loc.space, b.data() + lowest, static_cast<size_t>(loc.offset - lowest));
  std::memset(b.data() + lowest, 0, static_cast<size_t>(loc.space));
  int free = freeBytes(b) + loc.space;
  setDirEntry(b, slot, 0);
  b[kRmFreeDir] = static_cast<uint8_t>(freeDir(b) + 1);
  // Also drops empty entries left earlier: with slot 1 already empty, removing slot 2 of 3 leaves
  // one entry and returns 4 bytes to the gap.
  while (numDir(b) > 0 && dirEntry(b, numDir(b) - 1) == 0) {
    b[kRmNumDir] = static_cast<uint8_t>(numDir(b) - 1);
    free += 2;
  }
  setFreeBytes(b, free);
  for (int n = 0; n < numDir(b); ++n) {
    const uint16_t entry = dirEntry(b, n);
    // Only fragments below the removed one moved; with 20 bytes removed, an offset of 4000 becomes
    // 4020. Adding to the whole entry keeps its flag bits.
    if (entry != 0 && (entry & g.offsetMask) < loc.offset) setDirEntry(b, n, entry + loc.space);
  }
  return kCheckOk;
}

int rmFragmentSetNext(BlockImage b, const RmGeometry& g, int slot, uint32_t next) {
  RecordLocation loc;
  const int status = rmDirEntryDecode(b, g, slot, &loc);
  if (status != 0) return status < 0 ? status : -kCheckDirEntry;
  // Without the flag these four bytes would be the length and data, so writing a dbkey would
  // destroy them.
  if ((loc.flags & kRmHasNext) == 0) return -kCheckNoteField;
  putU32BE(b.data() + loc.offset, next);
  return kCheckOk;
}
