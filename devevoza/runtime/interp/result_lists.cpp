// Result lists over the sort work file: adding rows at either end, spilling
// full blocks, stepping and reading rows back into the query's buffers,
// moving by a count or to a RECID, saved positions, and the sort of a BY
// list (each block sorted in memory when it fills, the sorted blocks merged
// k at a time at the end of the collection).
#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/result_list.h"
#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/record_image_log.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/key_value.h"

namespace {

constexpr int kLinkNext = 0;
constexpr int kLinkPrev = 4;
constexpr int kCountAt = 8;
constexpr int kSlotsAt = 10;
constexpr int kLinkBytes = 8;
constexpr int kLoggedPositionBytes = 4;
constexpr uint8_t kPlainKey[2] = {2, 2};
constexpr uint8_t kFindStatusLockConflict = 2;
constexpr uint32_t kLockNoWait = 0x20;

// Internal codes of message 491.
enum RlInternal : int {
  kRlBadEmptyAppend = 1,
  kRlBadFrontAppend = 2,
  kRlBadEndAppend = 3,
  kRlNoFileBlocks = 10,
  kRlNoBlockOffset = 21,
  kRlMarkFrontNotAtFirst = 31,
  kRlMarkEndNotAtLast = 32,
  kRlSkipOutside = 41,
  kRlTurnWithoutReset = 51,
  kRlTurnFrontComplete = 54,
  kRlTurnEndComplete = 57,
  kRlIndexOutside = 62,
};

int32_t g_generationCounter = 0;
constexpr int kDefaultFanIn = 8;
constexpr int kMaxFanIn = 32;

// ---- Block layout -------------------------------------------------------------

int32_t rlBlockBytes() { return srtBlockSize(); }

int32_t linkOf(const uint8_t* block, int at) {
  int32_t value;
  std::memcpy(&value, block + at, sizeof value);
  return value;
}
void setLink(uint8_t* block, int at, int32_t value) { std::memcpy(block + at, &value, sizeof value); }
int16_t* slotsOf(uint8_t* block) { return reinterpret_cast<int16_t*>(block + kSlotsAt); }
const int16_t* slotsOf(const uint8_t* block) { return reinterpret_cast<const int16_t*>(block + kSlotsAt); }
int16_t countOf(const uint8_t* block) {
  int16_t n;
  std::memcpy(&n, block + kCountAt, sizeof n);
  return n;
}
void setCount(uint8_t* block, int16_t n) { std::memcpy(block + kCountAt, &n, sizeof n); }

void emptyBlock(uint8_t* block, int32_t next, int32_t previous) {
  std::memset(block, 0, static_cast<size_t>(rlBlockBytes()));
  setLink(block, kLinkNext, next);
  setLink(block, kLinkPrev, previous);
}

// The lowest offset used by entries (the stored boundary, else computed).
int boundaryOf(const uint8_t* block) {
  const int n = countOf(block);
  const int16_t stored = slotsOf(block)[n];
  if (stored != 0) return stored;
  int lowest = rlBlockBytes();
  for (int i = 0; i < n; ++i) lowest = std::min(lowest, static_cast<int>(slotsOf(block)[i]));
  return lowest;
}

// A block read from the file is sound when its count, every entry offset
// and every entry's key lie inside it.
bool blockSound(const uint8_t* block) {
  const int n = countOf(block);
  const int b = rlBlockBytes();
  if (n < 0 || kSlotsAt + 2 * n + 2 > b) return false;
  for (int i = 0; i < n; ++i) {
    const int at = slotsOf(block)[i];
    if (at < kSlotsAt + 2 * n + 2 || at >= b) return false;
    // The key, which sorts and merges compare, lies inside the block too.
    if (block[at] < 2 || at + block[at] > b) return false;
  }
  return true;
}

void internalFault(int code) { msgn(kMsgRlInternal, {code}); }

// ---- Entries ----------------------------------------------------------------------

// One buffer's part of a row: its locator bytes (none for a row without a
// record for the buffer), and the record-image log position of a logged
// record.
struct RowPart {
  const uint8_t* locator = nullptr;
  int length = 0;
  bool logged = false;
  int32_t logPosition = 0;
};

// The size of the entry at `entry`, which may run to `end`: 0 when its
// parts run past the end.
int entrySize(const uint8_t* entry, const uint8_t* end, int buffers) {
  if (entry >= end || entry[0] < 2) return 0;
  const uint8_t* at = entry + entry[0];
  for (int b = 0; b < buffers; ++b) {
    if (at + 2 > end) return 0;
    int16_t m;
    std::memcpy(&m, at, sizeof m);
    at += 2 + (m < 0 ? kLoggedPositionBytes - m : m);
    if (at > end) return 0;
  }
  return static_cast<int>(at - entry);
}

bool partOf(const uint8_t* entry, const uint8_t* end, int buffers, int buffer, RowPart* part) {
  if (buffer < 0 || buffer >= buffers || entrySize(entry, end, buffers) == 0) return false;
  const uint8_t* at = entry + entry[0];
  for (int b = 0;; ++b) {
    int16_t m;
    std::memcpy(&m, at, sizeof m);
    at += 2;
    if (b == buffer) {
      *part = RowPart{};
      if (m < 0) {
        part->logged = true;
        std::memcpy(&part->logPosition, at, sizeof part->logPosition);
        part->locator = at + kLoggedPositionBytes;
        part->length = -m;
      } else if (m > 0) {
        part->locator = at;
        part->length = m;
      }
      return true;
    }
    at += m < 0 ? kLoggedPositionBytes - m : m;
  }
}

int64_t recidOf(const RowPart& part) {
  int64_t recid = 0;
  std::memcpy(&recid, part.locator, std::min<size_t>(sizeof recid, static_cast<size_t>(part.length)));
  return recid;
}

// ---- The list's block in memory ---------------------------------------------------

uint8_t* blockEnd(ResultList* list) { return list->block + rlBlockBytes(); }
int16_t* listSlots(ResultList* list) { return slotsOf(list->block); }
int rowsIn(const ResultList* list) { return countOf(list->block); }
int cursorIndex(ResultList* list) { return static_cast<int>(list->cursor - listSlots(list)); }
void setCursor(ResultList* list, int index) { list->cursor = listSlots(list) + index; }
bool onRow(ResultList* list) {
  return list->cursor && !(list->flags & kRlBeforeSlot) && cursorIndex(list) < rowsIn(list);
}
void markChanged(ResultList* list) { list->flags |= kRlBlockChanged; }
uint8_t* entryAt(ResultList* list, int index) { return list->block + static_cast<uint16_t>(listSlots(list)[index]); }

int writeBlockAt(const uint8_t* block, int32_t offset) {
  return srtPageWrite(block, offset, static_cast<size_t>(rlBlockBytes()));
}

// Rewrites one link in the header of a file block.
void setFileLink(int32_t offset, int at, int32_t value) {
  uint8_t header[kLinkBytes];
  if (srtPageRead(header, offset, sizeof header) != 0) return;
  setLink(header, at, value);
  srtPageWrite(header, offset, sizeof header);
}

int32_t allocBlock(ResultList* list) {
  const int32_t offset = srtPageAlloc();
  if (offset >= 0) ++list->fileBlocks;
  return offset;
}

int writeChanged(ResultList* list) {
  if (!(list->flags & kRlBlockChanged) || list->fileBlocks == 0) return 0;
  if (list->blockOffset < 0) {
    internalFault(kRlNoBlockOffset);
    return 1;
  }
  list->flags &= ~kRlBlockChanged;
  return writeBlockAt(list->block, list->blockOffset);
}

// A block or row that cannot be sound: the list keeps nothing of it. Its
// file blocks stay allocated (their links cannot be trusted to free them)
// until the sort file closes.
void listDamaged(ResultList* list) {
  emptyBlock(list->block, -1, -1);
  list->fileBlocks = 0;
  list->firstBlock = list->lastBlock = list->blockOffset = list->anchorBlock = -1;
  list->rows = list->rowBase = list->rowsBeforeAnchor = list->frontRows = 0;
  list->cursor = nullptr;
  list->flags = static_cast<uint16_t>((list->flags | kRlBeginComplete | kRlEndComplete) & ~kRlBlockChanged);
  list->damaged = 1;
  internalFault(kRlIndexOutside);
}

// Loads the file block at offset; forward moves count the rows of the block
// left, backward moves those of the block read. 0, or 1 after a message.
int loadBlock(ResultList* list, int32_t offset, bool forward) {
  if (list->fileBlocks == 0) {
    internalFault(kRlNoFileBlocks);
    return 1;
  }
  if (offset == list->blockOffset) return 0;
  if (writeChanged(list) != 0) return 1;
  if (forward) list->rowBase += rowsIn(list);
  if (srtPageRead(list->block, offset, static_cast<size_t>(rlBlockBytes())) != 0) return 1;
  if (!blockSound(list->block)) {
    listDamaged(list);
    return 1;
  }
  if (!forward) list->rowBase -= rowsIn(list);
  list->blockOffset = offset;
  return 0;
}

// Copies the entries of slots [from, to) of source, packed, into target
// (an empty block with its links set).
void packInto(uint8_t* target, const uint8_t* source, int from, int to, int buffers) {
  int boundary = rlBlockBytes();
  int n = 0;
  for (int i = from; i < to; ++i) {
    const uint8_t* entry = source + static_cast<uint16_t>(slotsOf(source)[i]);
    const int size = entrySize(entry, source + rlBlockBytes(), buffers);
    boundary -= size;
    std::memcpy(target + boundary, entry, static_cast<size_t>(size));
    slotsOf(target)[n++] = static_cast<int16_t>(boundary);
  }
  setCount(target, static_cast<int16_t>(n));
  slotsOf(target)[n] = static_cast<int16_t>(boundary);
}

bool isAnchorOrUnwritten(const ResultList* list) {
  return list->blockOffset < 0 || list->blockOffset == list->anchorBlock;
}

// Stores an entry at the cursor. 0, or 1 when it does not fit (message 4219
// when it would not fit an empty block either).
int blockInsert(ResultList* list, const uint8_t* entry, int size) {
  const int n = rowsIn(list);
  const int boundary = n == 0 ? rlBlockBytes() : boundaryOf(list->block);
  if (n == 0) setCursor(list, 0);
  if (boundary - 2 * n - 12 < size + 2) {
    if (n == 0) msgn(kMsgRlRowTooLarge, {size + 2, rlBlockBytes()});
    return 1;
  }
  const int at = boundary - size;
  std::memcpy(list->block + at, entry, static_cast<size_t>(size));
  const int index = cursorIndex(list);
  std::memmove(listSlots(list) + index + 1, listSlots(list) + index, sizeof(int16_t) * static_cast<size_t>(n - index));
  setCount(list->block, static_cast<int16_t>(n + 1));
  listSlots(list)[n + 1] = static_cast<int16_t>(at);
  listSlots(list)[index] = static_cast<int16_t>(at);
  markChanged(list);
  list->flags &= ~kRlBeforeSlot;
  if (list->flags & kRlGrowsBackward) {
    --list->rowBase;
    ++list->rowsBeforeAnchor;
    if (isAnchorOrUnwritten(list)) ++list->frontRows;
  }
  return 0;
}

// Makes room at the cursor by moving rows into a new file block. 0, or
// -1218 when no block can be had.
int blockSpill(ResultList* list) {
  const bool merging = list->flags & kRlMergeOutput;
  int32_t own;
  if (merging) {
    own = linkOf(list->block, kLinkNext);
  } else if (list->blockOffset < 0) {
    own = allocBlock(list);
    if (own < 0) return kRlStop;
    if (list->firstBlock < 0) list->firstBlock = list->lastBlock = list->anchorBlock = own;
    list->blockOffset = own;
  } else {
    own = list->blockOffset;
  }
  const int32_t added = allocBlock(list);
  if (added < 0) return kRlStop;
  const int32_t successor = linkOf(list->block, kLinkNext);
  const int32_t predecessor = linkOf(list->block, kLinkPrev);
  const int n = rowsIn(list);
  const int index = cursorIndex(list);
  if (index > 0) {
    if (!merging && successor >= 0) setFileLink(successor, kLinkPrev, added);
    else list->lastBlock = added;
    if (index < n) {
      std::vector<uint8_t> fresh(static_cast<size_t>(rlBlockBytes()));
      emptyBlock(fresh.data(), merging ? -1 : successor, own);
      packInto(fresh.data(), list->block, index, n, list->bufferCount);
      writeBlockAt(fresh.data(), added);
      emptyBlock(fresh.data(), added, predecessor);
      packInto(fresh.data(), list->block, 0, index, list->bufferCount);
      std::memcpy(list->block, fresh.data(), fresh.size());
      setCursor(list, index);
    } else {
      setLink(list->block, kLinkNext, added);
      writeBlockAt(list->block, own);
      list->rowBase += n;
      emptyBlock(list->block, merging ? added : successor, own);
      list->blockOffset = added;
      setCursor(list, 0);
    }
  } else {
    setLink(list->block, kLinkPrev, added);
    writeBlockAt(list->block, own);
    if (predecessor >= 0) setFileLink(predecessor, kLinkNext, added);
    else list->firstBlock = added;
    emptyBlock(list->block, own, predecessor);
    list->blockOffset = added;
    setCursor(list, 0);
  }
  markChanged(list);
  list->flags &= ~kRlBeforeSlot;
  return 0;
}

// Sorts the block's slots by their keys; equal keys keep their order.
void sortSlots(uint8_t* block) {
  const int n = countOf(block);
  std::stable_sort(slotsOf(block), slotsOf(block) + n, [block](int16_t a, int16_t b) {
    // A key that ends inside the other's component sorts before it.
    const int order = keyCompare(block + static_cast<uint16_t>(a), block + static_cast<uint16_t>(b));
    return order == kKeyLess || order == kKeyPrefix;
  });
}

int putRow(ResultList* list, const uint8_t* entry, int size) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (blockInsert(list, entry, size) == 0) return 0;
    if (rowsIn(list) == 0) return 1;
    if (list->flags & kRlSortPending) sortSlots(list->block);
    if (list->flags & (kRlSortPending | kRlMergeOutput)) listSlots(list)[rowsIn(list)] = 0;
    if (const int status = blockSpill(list)) return status;
    if (blockInsert(list, entry, size) == 0) return 0;
    const int32_t next = linkOf(list->block, kLinkNext);
    if (next < 0 || loadBlock(list, next, true) != 0) return 1;
    setCursor(list, 0);
    list->flags |= kRlBeforeSlot;
  }
  return 1;
}

int appendRow(ResultList* list, const uint8_t* entry, int size) {
  const bool backward = list->flags & kRlGrowsBackward;
  if (list->cursor) {
    const int index = cursorIndex(list);
    if (!backward && (index < rowsIn(list) - 1 || linkOf(list->block, kLinkNext) >= 0)) {
      internalFault(kRlBadEndAppend);
      return 1;
    }
    if (backward && (index != 0 || linkOf(list->block, kLinkPrev) >= 0)) {
      internalFault(kRlBadFrontAppend);
      return 1;
    }
  } else if (rowsIn(list) != 0 || list->fileBlocks != 0) {
    internalFault(kRlBadEmptyAppend);
    return 1;
  }
  list->flags &= ~(kRlAddedAtEnd | kRlAddedAtFront);
  list->flags |= backward ? kRlAddedAtFront : kRlAddedAtEnd;
  setCursor(list, backward ? 0 : rowsIn(list));
  return putRow(list, entry, size);
}

// The entry of the buffers' current records, with the key.
// The entry is built in a buffer the session reuses from row to row.
const std::vector<uint8_t>& buildEntry(ResultList* list, const uint8_t* key) {
  static std::vector<uint8_t> entry;
  const uint8_t* k = key ? key : kPlainKey;
  entry.assign(k, k + k[0]);
  for (int b = 0; b < list->bufferCount; ++b) {
    const BufferDesc* buffer = list->buffers[b];
    const bool empty = !buffer || !buffer->image ||
                       ((list->flags & kRlOuterJoin) && (buffer->findStatus & kFindStatusNoRecordInRow));
    const int16_t m = empty ? 0 : kRlLocatorBytes;
    const auto* length = reinterpret_cast<const uint8_t*>(&m);
    entry.insert(entry.end(), length, length + sizeof m);
    if (empty) continue;
    const int64_t recid = buffer->image->recordId;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&recid);
    entry.insert(entry.end(), bytes, bytes + sizeof recid);
  }
  return entry;
}

// ---- Stepping ---------------------------------------------------------------------

// 0 on a row, 1 after the last row (cursor after it, before-slot set).
int stepForward(ResultList* list) {
  if (list->flags & kRlBeforeSlot) list->flags &= ~kRlBeforeSlot;
  else ++list->cursor;
  while (cursorIndex(list) >= rowsIn(list)) {
    const int32_t next = linkOf(list->block, kLinkNext);
    if (next < 0 || list->fileBlocks == 0) {
      setCursor(list, rowsIn(list));
      list->flags |= kRlBeforeSlot;
      return 1;
    }
    if (loadBlock(list, next, true) != 0) return 1;
    setCursor(list, 0);
  }
  return 0;
}

void toFirst(ResultList* list) {
  if (list->fileBlocks > 0 && list->firstBlock >= 0) loadBlock(list, list->firstBlock, false);
  setCursor(list, 0);
  list->flags |= kRlBeforeSlot;
  list->rowBase = -list->rowsBeforeAnchor;
}

void toLast(ResultList* list) {
  if (list->fileBlocks > 0 && list->lastBlock >= 0) loadBlock(list, list->lastBlock, true);
  setCursor(list, rowsIn(list));
  list->flags |= kRlBeforeSlot;
  list->flags &= ~kRlGrowsBackward;
  list->rowBase = list->rows - rowsIn(list) - list->rowsBeforeAnchor;
}

int stepBack(ResultList* list) {
  list->flags &= ~kRlBeforeSlot;
  while (cursorIndex(list) == 0) {
    const int32_t previous = linkOf(list->block, kLinkPrev);
    if (previous < 0 || list->fileBlocks == 0) {
      toFirst(list);
      return 1;
    }
    if (loadBlock(list, previous, false) != 0) return 1;
    setCursor(list, rowsIn(list));
  }
  --list->cursor;
  return 0;
}

void releaseBuffers(ResultList* list) {
  for (int b = 0; b < list->bufferCount; ++b)
    if (list->buffers[b]) bfRelease(list->buffers[b]);
}

// Reads a row's records in the buffers.
int fetchRow(ResultList* list) {
  const int index = cursorIndex(list);
  const uint8_t* entry = entryAt(list, index);
  const uint8_t* end = blockEnd(list);
  if (entrySize(entry, end, list->bufferCount) == 0) {
    listDamaged(list);
    return 1;
  }
  const int refind = list->owner ? 0 : 2;
  for (int b = 0; b < list->bufferCount; ++b) {
    BufferDesc* buffer = list->buffers[b];
    if (!buffer) continue;
    uint32_t lock = static_cast<uint16_t>((list->flags & kRlCommonLock) || !list->lockWords ? list->commonLock
                                                                                             : list->lockWords[b]);
    if (list->flags & kRlNoWait) lock |= kLockNoWait;
    RowPart part;
    partOf(entry, end, list->bufferCount, b, &part);
    if (!part.locator) {
      bfRelease(buffer);
      if (list->flags & kRlOuterJoin) {
        buffer->findStatus |= kFindStatusNoRecordInRow;
        buffer->outerJoin = 1;
      }
      continue;
    }
    // A record in this row ends the mark an earlier row's missing record left.
    buffer->findStatus &= static_cast<uint8_t>(~kFindStatusNoRecordInRow);
    buffer->outerJoin = 0;
    const int64_t recid = recidOf(part);
    const picb* image = buffer->image;
    if (image && image->recordId == recid && static_cast<uint32_t>(image->lockMode & kLockModeMask) == (lock & kLockModeMask) &&
        !(image->flags & (kImagePendingWrite | kImageChanged)))
      continue;
    int status = bfFindRecid(buffer, recid, lock, refind, list->fieldList);
    if (status == kBfLockConflict && (list->flags & kRlNoWait) && !list->owner && (lock & kLockModeMask)) {
      status = bfFindRecid(buffer, recid, kLockNoWait, refind, list->fieldList);
      buffer->findStatus |= kFindStatusLockConflict;
    }
    if (status != 0) {
      for (int later = b + 1; later < list->bufferCount; ++later)
        if (list->buffers[later]) bfRelease(list->buffers[later]);
      return status;
    }
  }
  return 0;
}

int stepRows(ResultList* list, int restart, int options, bool forward) {
  if (!list->cursor) {
    setCursor(list, 0);
    list->flags |= kRlBeforeSlot;
    restart = 1;
  }
  if (restart) forward ? toFirst(list) : toLast(list);
  int result = 1;
  while ((forward ? stepForward(list) : stepBack(list)) == 0) {
    result = fetchRow(list);
    if (list->damaged) break;
    if (result == 0 || result == kRlStop || result == kBfLockConflict || (options & kRlOptReportMissing)) {
      if (result == 1 && (options & kRlOptReportMissing)) result = 0;
      list->lastResult = static_cast<int16_t>(result);
      return result;
    }
  }
  if (list->damaged) {
    list->lastResult = 1;
    return 1;
  }
  if (!(options & kRlOptKeepBuffers) && (list->flags & (forward ? kRlEndComplete : kRlBeginComplete)))
    releaseBuffers(list);
  list->lastResult = 1;
  return 1;
}

void freeFileBlocks(ResultList* list) {
  writeChanged(list);
  int32_t at = list->firstBlock;
  uint8_t header[kLinkBytes];
  int guard = list->fileBlocks;
  while (at >= 0 && guard-- > 0) {
    if (srtPageRead(header, at, sizeof header) != 0) break;
    srtPageFree(at);
    at = linkOf(header, kLinkNext);
  }
  list->fileBlocks = 0;
  list->firstBlock = list->lastBlock = list->blockOffset = -1;
}

// The end result of a step that found no row where the list is not
// complete: the row limit, more to read, or a lost position.
int incompleteResult(ResultList* list, int restart, uint16_t sameWay, uint16_t otherWay) {
  if (list->rowLimit > 0 && list->rows >= list->rowLimit) return kRlRowLimit;
  if ((restart || (list->flags & sameWay)) && (!restart || (list->flags & otherWay))) return kRlMoreToRead;
  return kRlPositionLost;
}

// ---- Merge ------------------------------------------------------------------------

// A run being merged: one of its blocks in a buffer, the index of its
// current entry and the next block of the run.
struct MergeRun {
  std::vector<uint8_t> buffer;
  int index = 0;
  int32_t next = -1;
  bool done = false;
};

void runLoad(ResultList* list, MergeRun& run, int32_t offset, bool singleBlock) {
  if (offset < 0 || srtPageReadFree(run.buffer.data(), offset) != 0) {
    run.done = true;
    return;
  }
  if (!blockSound(run.buffer.data())) {
    run.done = true;
    list->damaged = 1;
    return;
  }
  --list->fileBlocks;
  run.index = 0;
  run.next = singleBlock ? -1 : linkOf(run.buffer.data(), kLinkNext);
  run.done = countOf(run.buffer.data()) == 0 && run.next < 0;
  while (!run.done && run.index >= countOf(run.buffer.data())) runLoad(list, run, run.next, false);
}

const uint8_t* runEntry(const MergeRun& run) {
  return run.buffer.data() + static_cast<uint16_t>(slotsOf(run.buffer.data())[run.index]);
}

void runAdvance(ResultList* list, MergeRun& run) {
  if (++run.index < countOf(run.buffer.data())) return;
  if (run.next < 0) run.done = true;
  else runLoad(list, run, run.next, false);
}

// Merges the runs into one whose first block offset is returned (-1 on a
// failure). The runs' buffers are loaded; the list's block is the output.
int32_t mergeRuns(ResultList* list, std::vector<MergeRun>& runs, int used) {
  const int32_t first = allocBlock(list);
  if (first < 0) return -1;
  emptyBlock(list->block, first, -1);
  list->blockOffset = first;
  list->cursor = nullptr;
  list->firstBlock = first;
  // A heap of the runs by their current keys; equal keys go to the
  // earlier run, so rows keep the order they were added in.
  auto later = [&runs](int a, int b) {
    const int order = keyCompare(runEntry(runs[a]), runEntry(runs[b]));
    return order == kKeyGreater || (order == kKeyEqual && a > b);
  };
  std::vector<int> heap;
  for (int r = 0; r < used; ++r)
    if (!runs[r].done) heap.push_back(r);
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const int best = heap.back();
    heap.pop_back();
    MergeRun& run = runs[best];
    const uint8_t* entry = runEntry(run);
    const int size = entrySize(entry, run.buffer.data() + rlBlockBytes(), list->bufferCount);
    setCursor(list, rowsIn(list));
    if (size == 0) list->damaged = 1;
    if (size == 0 || list->damaged || putRow(list, entry, size) != 0) return -1;
    runAdvance(list, run);
    if (!run.done) {
      heap.push_back(best);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  listSlots(list)[rowsIn(list)] = 0;
  const int32_t own = linkOf(list->block, kLinkNext);
  setLink(list->block, kLinkNext, -1);
  writeBlockAt(list->block, own);
  list->lastBlock = own;
  list->flags &= ~kRlBlockChanged;
  return first;
}

int mergeAll(ResultList* list) {
  const int k = list->mergeFanIn >= 2 && list->mergeFanIn <= kMaxFanIn ? list->mergeFanIn : rlMergeFanIn();
  list->flags |= kRlMergeOutput;
  std::vector<MergeRun> runs(static_cast<size_t>(k));
  for (MergeRun& run : runs) run.buffer.assign(static_cast<size_t>(rlBlockBytes()), 0);
  // Pass 1: each block of the chain is a run of its own.
  std::vector<int32_t> chain;
  for (int32_t at = list->firstBlock; at >= 0;) {
    chain.push_back(at);
    uint8_t header[kLinkBytes];
    if (srtPageRead(header, at, sizeof header) != 0) return kRlStop;
    at = linkOf(header, kLinkNext);
    if (static_cast<int>(chain.size()) > list->fileBlocks) break;
  }
  std::vector<int32_t> table;
  bool singleBlocks = true;
  std::vector<int32_t> heads = chain;
  do {
    table.clear();
    for (size_t from = 0; from < heads.size(); from += static_cast<size_t>(k)) {
      const int used = static_cast<int>(std::min(heads.size() - from, static_cast<size_t>(k)));
      for (int r = 0; r < used; ++r) runLoad(list, runs[r], heads[from + r], singleBlocks);
      const int32_t merged = mergeRuns(list, runs, used);
      if (merged < 0) return kRlStop;
      table.push_back(merged);
    }
    heads = table;
    singleBlocks = false;
  } while (heads.size() > 1);
  list->firstBlock = heads.empty() ? -1 : heads[0];
  list->flags &= ~kRlMergeOutput;
  if (list->firstBlock >= 0) {
    list->blockOffset = -1;
    loadBlock(list, list->firstBlock, false);
  }
  return 0;
}

}  // namespace

int rlMergeFanIn() {
  const int fanIn = drargsNumber(StartupKey::MergeFanIn);
  return fanIn >= 2 && fanIn <= kMaxFanIn ? fanIn : kDefaultFanIn;
}

void rlNewGeneration(ResultList* list) {
  ++list->generation;
  list->anchorBlock = list->firstBlock;
  list->frontRows = 0;
  list->rowBase += list->rowsBeforeAnchor;
  list->rowsBeforeAnchor = 0;
}

void rlReset(ResultList* list, uint16_t mode) {
  emptyBlock(list->block, -1, -1);
  list->firstBlock = list->lastBlock = list->blockOffset = -1;
  list->fileBlocks = 0;
  rlNewGeneration(list);
  list->rowBase = 0;
  list->lastResult = 0;
  list->rows = 0;
  setCursor(list, 0);
  list->flags = static_cast<uint16_t>((list->flags & 0x1807) | mode | 0x6010);
}

int rlOpen(ResultList* list) {
  if (!list->block) {
    list->block = static_cast<uint8_t*>(utHeapAlloc(static_cast<size_t>(rlBlockBytes())));
    if (!list->block) {
      msgn(kMsgRlNoMemory);
      return kRlStop;
    }
    // Records the list's rows hold in the record-image log live as long as
    // the list; rlFree leaves the level again.
    bfcLevelEnter(false);
  } else if (list->fileBlocks > 0) {
    freeFileBlocks(list);
  }
  g_generationCounter += 1000;
  list->generation = g_generationCounter;
  list->rowsBeforeAnchor = 0;
  uint16_t mode = kRlBeginComplete;
  if (list->keyComponents > 0 && !(list->flags & kRlNoSort)) mode |= kRlSortPending;
  rlReset(list, mode);
  list->damaged = 0;
  list->cursor = nullptr;
  list->flags &= ~(kRlBeforeSlot | kRlOuterJoin);
  return 0;
}

void rlFree(ResultList* list) {
  if (!list->block) return;
  if (list->fileBlocks > 0) freeFileBlocks(list);
  utHeapFree(list->block);
  list->block = nullptr;
  list->cursor = nullptr;
  list->flags &= kRlNoSort | kRlMakePrefetch;
  bfcLevelLeave();
}

int rlAdd(ResultList* list, const uint8_t* key) { return rlAddRow(list, key, 0); }

int rlAddRow(ResultList* list, const uint8_t* key, int direct) {
  if (list->rowLimit > 0 && list->rows >= list->rowLimit) {
    list->lastResult = kRlRowLimit;
    return kRlRowLimit;
  }
  const std::vector<uint8_t>& entry = buildEntry(list, key);
  const int size = static_cast<int>(entry.size());
  const int status = direct ? putRow(list, entry.data(), size) : appendRow(list, entry.data(), size);
  if (status != 0) return status;
  ++list->rows;
  list->lastResult = 0;
  return 0;
}

int rlInsertRow(ResultList* list, int step) {
  if (!list->cursor) setCursor(list, 0);
  else if (step) stepForward(list);
  rlNewGeneration(list);
  return rlAddRow(list, nullptr, 1);
}

int rlDeleteRow(ResultList* list) {
  if (!list->block || !onRow(list)) return -1;
  const int index = cursorIndex(list);
  const int n = rowsIn(list);
  const int at = listSlots(list)[index];
  const int size = entrySize(list->block + at, blockEnd(list), list->bufferCount);
  const int boundary = boundaryOf(list->block);
  // The entries below the removed one move up over it.
  std::memmove(list->block + boundary + size, list->block + boundary, static_cast<size_t>(at - boundary));
  for (int i = 0; i < n; ++i)
    if (listSlots(list)[i] < at) listSlots(list)[i] = static_cast<int16_t>(listSlots(list)[i] + size);
  std::memmove(listSlots(list) + index, listSlots(list) + index + 1, sizeof(int16_t) * static_cast<size_t>(n - index - 1));
  setCount(list->block, static_cast<int16_t>(n - 1));
  listSlots(list)[n - 1] = static_cast<int16_t>(boundary + size);
  list->flags |= kRlBeforeSlot | kRlBlockChanged;
  --list->rows;
  rlNewGeneration(list);
  if (n - 1 == 0 && list->fileBlocks > 0) {
    const int32_t next = linkOf(list->block, kLinkNext);
    const int32_t previous = linkOf(list->block, kLinkPrev);
    if (next >= 0 || previous >= 0) {
      if (previous >= 0) setFileLink(previous, kLinkNext, next);
      else list->firstBlock = next;
      if (next >= 0) setFileLink(next, kLinkPrev, previous);
      else list->lastBlock = previous;
      const int32_t freed = list->blockOffset;
      list->flags &= ~kRlBlockChanged;
      list->blockOffset = -1;
      if (previous >= 0) {
        loadBlock(list, previous, false);
        setCursor(list, rowsIn(list));
      } else {
        loadBlock(list, next, true);
        setCursor(list, 0);
      }
      if (freed >= 0) {
        srtPageFree(freed);
        --list->fileBlocks;
      }
    }
  }
  return 0;
}

int rlNext(ResultList* list, int restart, int options) { return stepRows(list, restart, options, true); }
int rlPrev(ResultList* list, int restart, int options) { return stepRows(list, restart, options, false); }

int rlFetchRow(ResultList* list) { return onRow(list) ? fetchRow(list) : 1; }

int rlGetNext(ResultList* list, int restart, int options) {
  if (!list->block) {
    msgn(kMsgRlNotOpen);
    return 1;
  }
  if ((restart || !list->cursor) && !(list->flags & kRlBeginComplete)) {
    freeFileBlocks(list);
    rlReset(list, kRlBeginComplete);
    return kRlWasReset;
  }
  int result = stepRows(list, restart, options, true);
  list->flags &= ~kRlGrowsBackward;
  if (result == 1 && !(list->flags & kRlEndComplete))
    result = incompleteResult(list, restart, kRlAddedAtEnd, kRlAddedAtFront);
  list->lastResult = static_cast<int16_t>(result);
  return result;
}

int rlGetPrev(ResultList* list, int restart, int options) {
  if (!list->block) {
    msgn(kMsgRlNotOpen);
    return 1;
  }
  if (restart && !(list->flags & kRlEndComplete)) {
    if (list->flags & kRlBackwardResets) {
      freeFileBlocks(list);
      rlReset(list, kRlEndComplete | kRlGrowsBackward);
      return kRlWasReset;
    }
    toLast(list);
    list->flags |= kRlGrowsBackward;
    return incompleteResult(list, restart, kRlAddedAtFront, kRlAddedAtEnd);
  }
  int result = stepRows(list, restart, options, false);
  list->flags |= kRlGrowsBackward;
  if (result == 1 && !(list->flags & kRlBeginComplete))
    result = incompleteResult(list, restart, kRlAddedAtFront, kRlAddedAtEnd);
  list->lastResult = static_cast<int16_t>(result);
  return result;
}

int rlRefetchCurrent(ResultList* list, const char* messageText, const char* selection) {
  if (!list->block || !onRow(list)) {
    msgn(kMsgRlNoCurrentRow);
    return 1;
  }
  const uint8_t* entry = entryAt(list, cursorIndex(list));
  for (int b = 0; b < list->bufferCount; ++b) {
    BufferDesc* buffer = list->buffers[b];
    if (!buffer || (selection && selection[b] == '0')) continue;
    const uint32_t lock = static_cast<uint16_t>((list->flags & kRlCommonLock) || !list->lockWords ? list->commonLock
                                                                                                   : list->lockWords[b]);
    RowPart part;
    partOf(entry, blockEnd(list), list->bufferCount, b, &part);
    int status = 0;
    if (part.locator) {
      const int64_t recid = recidOf(part);
      if (!buffer->image || buffer->image->recordId != recid) {
        msgn(kMsgRlRowReplaced, {messageText ? messageText : ""});
        status = bfFindRecid(buffer, recid, lock, 2, list->fieldList);
        buffer->findStatus |= kFindStatusChanged;
      } else {
        status = bfRelock(buffer, lock, 0);
      }
      if (status == kBfLockConflict && (list->flags & kRlNoWait)) {
        status = bfFindRecid(buffer, recid, kLockNoWait, 2, list->fieldList);
        buffer->findStatus |= kFindStatusLockConflict | kFindStatusChanged;
      }
    } else if (buffer->image) {
      bfRelease(buffer);
      buffer->findStatus |= kFindStatusChanged;
      if (list->flags & kRlOuterJoin) buffer->findStatus |= kFindStatusNoRecordInRow;
    }
    if (status != 0) return status;
  }
  return 0;
}

int rlMarkEnd(ResultList* list) {
  if (list->flags & kRlGrowsBackward) {
    if (list->cursor && cursorIndex(list) != 0) {
      internalFault(kRlMarkFrontNotAtFirst);
      return 1;
    }
    toFirst(list);
    list->flags = static_cast<uint16_t>((list->flags | kRlBeginComplete | kRlAddedAtFront) & ~kRlAddedAtEnd);
  } else {
    if (list->cursor && cursorIndex(list) < rowsIn(list) - 1) {
      internalFault(kRlMarkEndNotAtLast);
      return 1;
    }
    list->flags = static_cast<uint16_t>((list->flags | kRlEndComplete | kRlAddedAtEnd) & ~kRlAddedAtFront);
    toLast(list);
  }
  if ((list->flags & kRlBeginComplete) && (list->flags & kRlEndComplete)) writeChanged(list);
  list->lastResult = 1;
  return 1;
}

int rlSkip(ResultList* list, int n, int* rest) {
  *rest = 0;
  if (!list->block) return 1;
  if (!list->cursor) {
    setCursor(list, 0);
    list->flags |= kRlBeforeSlot;
  }
  // Standing on a row, the move counts from the row after it (the row the
  // next GET NEXT would read), the list's last row too.
  if (onRow(list)) ++n;
  list->flags |= kRlBeforeSlot;
  int target = cursorIndex(list) + n;
  for (;;) {
    if (target >= 0 && target < rowsIn(list)) {
      setCursor(list, target);
      return 0;
    }
    if (target >= rowsIn(list)) {
      const int32_t next = linkOf(list->block, kLinkNext);
      if (next < 0 || list->fileBlocks == 0) break;
      target -= rowsIn(list);
      if (loadBlock(list, next, true) != 0) {
        internalFault(kRlSkipOutside);
        return 1;
      }
    } else {
      const int32_t previous = linkOf(list->block, kLinkPrev);
      if (previous < 0 || list->fileBlocks == 0) break;
      if (loadBlock(list, previous, false) != 0) {
        internalFault(kRlSkipOutside);
        return 1;
      }
      target += rowsIn(list);
    }
  }
  if (target >= rowsIn(list)) {
    *rest = target - rowsIn(list);
    setCursor(list, rowsIn(list));
    if (list->flags & kRlEndComplete) return 1;
    list->flags &= ~kRlGrowsBackward;
    return (list->flags & kRlAddedAtEnd) ? kRlMoreToRead : kRlPositionLost;
  }
  *rest = target;
  setCursor(list, 0);
  if (list->flags & kRlBeginComplete) return 1;
  list->flags |= kRlGrowsBackward;
  return (list->flags & kRlAddedAtFront) ? kRlMoreToRead : kRlPositionLost;
}

int rlTurn(ResultList* list, int reset) {
  if (reset && !(list->flags & kRlRowidMissResets)) {
    internalFault(kRlTurnWithoutReset);
    return 1;
  }
  int result;
  if (list->flags & kRlGrowsBackward) {
    if (list->flags & kRlBeginComplete) {
      internalFault(kRlTurnFrontComplete);
      return 1;
    }
    toFirst(list);
    result = rlGetNext(list, 0, kRlOptKeepBuffers);
    if (reset) {
      freeFileBlocks(list);
      rlReset(list, kRlGrowsBackward);
    } else {
      toFirst(list);
      list->flags |= kRlGrowsBackward;
    }
  } else {
    if (list->flags & kRlEndComplete) {
      internalFault(kRlTurnEndComplete);
      return 1;
    }
    toLast(list);
    result = rlGetPrev(list, 0, kRlOptKeepBuffers);
    if (reset) {
      freeFileBlocks(list);
      rlReset(list, 0);
    } else {
      toLast(list);
      list->flags &= ~kRlGrowsBackward;
    }
  }
  return result;
}

int rlFindRow(ResultList* list, const uint8_t* key, int keyLength, int compareLength) {
  if (!list->block) return 1;
  // Under -zbfs the keys -3 and -2 insert a row of the buffers' records
  // (after or at the cursor) and -1 deletes the current row.
  if (key && keyLength == 4 && drargsHas(StartupKey::RowidEdits)) {
    int32_t value;
    std::memcpy(&value, key, sizeof value);
    if (value == -3 || value == -2) {
      rlInsertRow(list, value == -3 ? 1 : 0);
      return 0;
    }
    if (value == -1) {
      rlDeleteRow(list);
      return 0;
    }
  }
  auto matches = [&](int index) {
    RowPart part;
    if (!partOf(entryAt(list, index), blockEnd(list), list->bufferCount, 0, &part) || !part.locator) return false;
    if (part.length != keyLength) return false;
    const int compare = compareLength > 0 ? std::min(compareLength, keyLength) : part.length;
    return std::memcmp(part.locator, key, static_cast<size_t>(compare)) == 0;
  };
  auto searchBlock = [&](bool forward) {
    const int n = rowsIn(list);
    for (int i = forward ? 0 : n - 1; forward ? i < n : i >= 0; i += forward ? 1 : -1)
      if (matches(i)) {
        setCursor(list, i);
        return true;
      }
    return false;
  };
  list->flags |= kRlBeforeSlot;
  const int32_t start = list->blockOffset;
  const int32_t startRowBase = list->rowBase;
  // From the block in memory back to the first block, then on from the
  // start's successor to the last block.
  bool found = searchBlock(false);
  for (int32_t at = linkOf(list->block, kLinkPrev); !found && list->fileBlocks > 0 && at >= 0;
       at = linkOf(list->block, kLinkPrev)) {
    if (loadBlock(list, at, false) != 0) return 1;
    found = searchBlock(false);
  }
  if (!found && start >= 0 && list->fileBlocks > 0) {
    if (loadBlock(list, start, true) != 0) return 1;
    list->rowBase = startRowBase;
    for (int32_t at = linkOf(list->block, kLinkNext); !found && at >= 0; at = linkOf(list->block, kLinkNext)) {
      if (loadBlock(list, at, true) != 0) return 1;
      found = searchBlock(true);
    }
  }
  if (found) return 0;
  if (list->flags & kRlRowidMissResets) {
    freeFileBlocks(list);
    rlReset(list, 0);
    return kRlWasReset;
  }
  const bool begin = list->flags & kRlBeginComplete;
  const bool end = list->flags & kRlEndComplete;
  if (end && !begin) {
    toFirst(list);
    list->flags |= kRlGrowsBackward;
    return (list->flags & kRlAddedAtFront) ? kRlRowidFrontMiss : kRlRowidMiss;
  }
  toLast(list);
  if (begin && end) return 1;
  list->flags &= ~kRlGrowsBackward;
  return (list->flags & kRlAddedAtEnd) ? kRlMoreToRead : kRlPositionLost;
}

int rlCurrentRow(ResultList* list, RowPosition* out) {
  *out = RowPosition{};
  if (!list->block) return -1;
  out->generation = list->generation;
  out->rows = list->rows;
  out->blockOffset = list->blockOffset;
  out->lastResult = list->lastResult;
  if (list->cursor) {
    const int index = cursorIndex(list);
    if (isAnchorOrUnwritten(list)) out->index = index - list->frontRows;
    else out->index = list->rowBase <= 0 ? index - rowsIn(list) : index;
    out->rowNumber = list->rowBase + index + 1;
    out->anchoredRow = (list->flags & kRlBeginComplete) ? out->rowNumber + list->rowsBeforeAnchor : -1;
    if (list->flags & kRlBeforeSlot) out->flags |= kRowPosNoPosition;
    const BufferDesc* first = list->buffers ? list->buffers[0] : nullptr;
    const BufferDesc* last = list->bufferCount > 0 ? list->buffers[list->bufferCount - 1] : nullptr;
    auto missing = [&](const BufferDesc* buffer) {
      return buffer && !buffer->image &&
             !((list->flags & kRlOuterJoin) && (buffer->findStatus & kFindStatusNoRecordInRow));
    };
    if (missing(first) || missing(last)) out->flags |= kRowPosNoCurrent;
  } else {
    out->index = 0;
    out->rowNumber = 1;
    out->anchoredRow = 1;
    out->flags |= kRowPosNoPosition;
  }
  if (list->flags & kRlBeginComplete) out->flags |= kRowPosBeginComplete;
  if (list->flags & kRlEndComplete) out->flags |= kRowPosEndComplete;
  return 0;
}

int rlReposition(ResultList* list, const RowPosition* position, int step) {
  if (position->generation != list->generation) {
    msgn(kMsgRlStalePosition, {list->generation, position->generation});
    return -1;
  }
  if (!list->block) return -1;
  const int32_t offset = position->blockOffset;
  const bool anchor = offset == -1 || offset == list->anchorBlock;
  if (offset >= 0 && offset != list->blockOffset && loadBlock(list, offset, true) != 0) return -1;
  if (offset == -1 && list->anchorBlock >= 0 && loadBlock(list, list->anchorBlock, true) != 0) return -1;
  int index = anchor ? list->frontRows + position->index : position->index;
  if (!anchor && index < 0) index += rowsIn(list);
  if (index < 0 || index > rowsIn(list)) {
    internalFault(kRlIndexOutside);
    return -1;
  }
  setCursor(list, index);
  list->flags |= kRlBeforeSlot;
  list->rowBase = position->rowNumber - index - 1;
  if (step) {
    int rest = 0;
    rlSkip(list, 1, &rest);
  }
  return 0;
}

int rlNextKeyPrefix(ResultList* list) {
  if (!list->block || !onRow(list)) return -1;
  const uint8_t* key = entryAt(list, cursorIndex(list));
  const std::vector<uint8_t> current(key, key + key[0]);
  if (stepForward(list) != 0) return -1;
  return keyCommonPrefix(current.data(), entryAt(list, cursorIndex(list)), list->keyComponents);
}

int rlPeekKeyPrefix(ResultList* list) {
  if (!list->block || !onRow(list)) return -1;
  const int32_t block = list->blockOffset;
  const int index = cursorIndex(list);
  const int shared = rlNextKeyPrefix(list);
  // Back to the row the cursor was on, in its own block.
  if (list->blockOffset != block && loadBlock(list, block, false) != 0) return -1;
  setCursor(list, index);
  list->flags &= ~kRlBeforeSlot;
  return shared;
}

int rlSort(ResultList* list) {
  for (int b = 0; b < list->bufferCount; ++b)
    if (list->buffers[b]) bfDetach(list->buffers[b]);
  list->flags |= kRlBeginComplete | kRlEndComplete;
  bool merge = false;
  if (list->flags & kRlSortPending) {
    sortSlots(list->block);
    listSlots(list)[rowsIn(list)] = 0;
    markChanged(list);
    list->cursor = nullptr;
    list->flags &= ~kRlSortPending;
    merge = list->fileBlocks > 0;
  }
  if (list->fileBlocks > 0) {
    if (list->blockOffset < 0) {
      list->blockOffset = allocBlock(list);
      if (list->blockOffset < 0) return kRlStop;
    }
    writeChanged(list);
  }
  if (merge) {
    if (mergeAll(list) != 0) {
      list->flags &= ~kRlMergeOutput;
      if (!list->damaged) return kRlStop;
      listDamaged(list);
      return 1;
    }
  } else {
    toFirst(list);
  }
  list->cursor = nullptr;
  list->rowBase = 0;
  rlNewGeneration(list);
  list->flags &= ~kRlBlockChanged;
  return 0;
}

int rlIsEmpty(const ResultList* list) { return list->rows == 0 ? 1 : 0; }

const uint8_t* rlCurrentLocator(ResultList* list, int buffer, int* length) {
  *length = 0;
  if (!list->block || !onRow(list)) return nullptr;
  RowPart part;
  if (!partOf(entryAt(list, cursorIndex(list)), blockEnd(list), list->bufferCount, buffer, &part)) {
    internalFault(kRlIndexOutside);
    return nullptr;
  }
  *length = part.length;
  return part.locator;
}

const uint8_t* rlCurrentKey(ResultList* list) {
  if (!list->block || !onRow(list)) return nullptr;
  return entryAt(list, cursorIndex(list));
}
