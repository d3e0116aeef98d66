/*
 * Keeps a scrollable window of result rows, each holding one RECID per buffer, so that a cursor
 * can go back over rows and read their records again. Rows sit in fixed-size blocks chained both
 * ways; the list's current block and position form the cursor that stepping, inserting, storing,
 * deleting and fetching share. A stored RECID stands for one use of its record, given back when
 * the cell is replaced or the row released. Storing also trims valid rows to the limit, and the
 * end flags both stop further steps and tell trimming which end to drop.
 */
#include <cstring>

#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

// The RECIDs share the block's allocation, so its size depends on the buffer count: 3 buffers need
// 12 bytes per row slot after the header. The count must not change while blocks exist.
size_t rowBlockSize(const RowList* list) {
  return sizeof(RowBlock) + sizeof(int32_t) * kRowBlockRows * static_cast<size_t>(list->buffers);
}

RowBlock* newRowBlock(const RowList* list) {
  auto* block = static_cast<RowBlock*>(utHeapAlloc(rowBlockSize(list)));
  if (!block) {
    msgn(kMsgImageOutOfMemory);
    return nullptr;
  }
  // Zero filling gives null links, no rows and RECID 0, which stands for no record.
  std::memset(block, 0, rowBlockSize(list));
  return block;
}

// Moves row `from` of the block to row `to` (flags and every buffer's RECID).
void moveRow(const RowList* list, RowBlock* source, int from, RowBlock* target, int to) {
  // Use counts are not touched, so the caller must overwrite, clear or cut off the source row;
  // otherwise two cells would stand for one use.
  target->valid[to] = source->valid[from];
  for (int b = 0; b < list->buffers; ++b) rowBlockRecids(target, b)[to] = rowBlockRecids(source, b)[from];
}

void clearRow(const RowList* list, RowBlock* block, int row) {
  block->valid[row] = 0;
  for (int b = 0; b < list->buffers; ++b) rowBlockRecids(block, b)[row] = 0;
}

// Opens a free row at `at` by shifting the rows from there up by one.
void shiftUp(const RowList* list, RowBlock* block, int at) {
  // Runs from the top down so that no row is overwritten before it is copied: with 3 rows and `at`
  // 1, row 2 goes to 3 and row 1 to 2. The block must have a free slot.
  for (int row = block->rows; row > at; --row) moveRow(list, block, row - 1, block, row);
  clearRow(list, block, at);
  ++block->rows;
}

// Every buffer's RECID of the row loses its use; the row becomes invalid.
void releaseRow(RowList* list, RowBlock* block, int row) {
  for (int b = 0; b < list->buffers; ++b) {
    const int32_t recid = rowBlockRecids(block, b)[row];
    const BufferDesc* buffer = list->bufferArray[b];
    if (recid != 0 && buffer) bfUseCntDec(buffer->database, buffer->table, recid);
  }
  // Bit 0 marks a row that is counted in validRows. The released row stays in the block as a
  // blank; closing the gap is left to the caller.
  if (block->valid[row] & 1) --list->validRows;
  clearRow(list, block, row);
}

void chainAfter(RowList* list, RowBlock* block, RowBlock* added) {
  added->previous = block;
  added->next = block->next;
  if (block->next) block->next->previous = added;
  else list->last = added;
  block->next = added;
}

void chainBefore(RowList* list, RowBlock* block, RowBlock* added) {
  added->next = block;
  added->previous = block->previous;
  if (block->previous) block->previous->next = added;
  else list->first = added;
  block->previous = added;
}

// Gives back no uses and leaves the cursor alone, so the rows must be released and list->current
// moved elsewhere beforehand.
void unlinkBlock(RowList* list, RowBlock* block) {
  if (block->previous) block->previous->next = block->next;
  else list->first = block->next;
  if (block->next) block->next->previous = block->previous;
  else list->last = block->previous;
  utHeapFree(block);
}

// Brings the position onto a row, extending the list at either end.
bool positionOnRow(RowList* list) {
  // A step that runs off an end leaves the position at block->rows or -1; this turns such a
  // position into a blank row there. False means no memory, with the cursor unchanged.
  RowBlock* block = list->current;
  if (list->position >= block->rows) {
    if (block->next && block->rows > 0) {
      list->current = block->next;
      list->position = 0;
    } else if (block->rows < kRowBlockRows) {
      list->position = block->rows;
      // Slots above the row count can hold values left by a split or a delete, so the slot is
      // cleared before it counts as a row.
      clearRow(list, block, block->rows);
      ++block->rows;
    } else {
      RowBlock* added = newRowBlock(list);
      if (!added) return false;
      chainAfter(list, block, added);
      added->rows = 1;
      list->current = added;
      list->position = 0;
    }
  } else if (list->position < 0) {
    if (block->previous) {
      list->current = block->previous;
      list->position = static_cast<int16_t>(list->current->rows - 1);
    } else if (block->rows < kRowBlockRows) {
      shiftUp(list, block, 0);
      list->position = 0;
    } else {
      RowBlock* added = newRowBlock(list);
      if (!added) return false;
      chainBefore(list, block, added);
      added->rows = 1;
      list->current = added;
      list->position = 0;
    }
  }
  return true;
}

void releaseAllRows(RowList* list) {
  for (RowBlock* block = list->first; block; block = block->next)
    for (int row = 0; row < block->rows; ++row) releaseRow(list, block, row);
}

void freeAllButFirst(RowList* list) {
  // The first block is kept so that first, last and current stay non-null. Uses are not given back
  // here, so releaseAllRows has to run before this.
  for (RowBlock* block = list->first->next; block;) {
    RowBlock* next = block->next;
    utHeapFree(block);
    block = next;
  }
  list->first->next = nullptr;
  list->first->rows = 0;
  list->last = list->current = list->first;
  list->position = 0;
}

// Releases rows from the front or the back until the valid rows are within
// the limit.
void trimToLimit(RowList* list, int extra) {
  // With the past-end flag set the new row went in at the back, so the front is trimmed; otherwise
  // the back is.
  const bool fromFront = list->flags & kRowsPastEnd;
  while (list->validRows > list->limit + extra) {
    RowBlock* block = fromFront ? list->first : list->last;
    bool released = false;
    for (int i = 0; i < block->rows && !released; ++i) {
      const int row = fromFront ? i : block->rows - 1 - i;
      if (!(block->valid[row] & 1)) continue;
      releaseRow(list, block, row);
      released = true;
    }
    // A block without valid rows is unlinked so that the loop can reach its neighbour. If it is
    // the sole block or the cursor stands in it, trimming stops and the list stays over the limit.
    if (!released && block->next == nullptr && block->previous == nullptr) return;
    if (!released) {
      if (block == list->current) return;
      unlinkBlock(list, block);
    }
  }
}

}  // namespace

// Keeps the two array pointers without copying the arrays, so both must outlive the list. Both end
// flags start set, so a forward step fails until a store clears them.
RowList* rlRowListCreate(BufferDesc** buffers, uint32_t* lockWords, int n, int limit) {
  auto* list = static_cast<RowList*>(utHeapAlloc(sizeof(RowList)));
  if (!list) {
    msgn(kMsgImageOutOfMemory);
    return nullptr;
  }
  *list = RowList{static_cast<int16_t>(n), static_cast<int16_t>(limit), buffers, lockWords,
                  nullptr, nullptr, nullptr, 0, 0, kRowsPastEnd | kRowsBeforeStart};
  RowBlock* block = newRowBlock(list);
  if (!block) {
    utHeapFree(list);
    return nullptr;
  }
  list->current = list->last = list->first = block;
  ++bfPool().openLists;
  return list;
}

void rlRowListReset(RowList* list) {
  releaseAllRows(list);
  freeAllButFirst(list);
  list->flags = kRowsPastEnd | kRowsBeforeStart;
}

void bfPrefListDestroy(RowList* list) {
  if (!list) return;
  rlRowListReset(list);
  utHeapFree(list->first);
  utHeapFree(list);
  // The reset above has already given back this list's uses, so the check that follows the last
  // close does not count them.
  if (--bfPool().openLists == 0) bfCheckLeaks();
}

// Returns 0 when the steps are all made, otherwise the number not made: n = 3 with one row left
// ahead gives 2. A forward call that starts with the past-end flag set gives n + 1, here 4.
int rlRowListStep(RowList* list, int n) {
  const bool forward = n > 0;
  const uint8_t flag = forward ? kRowsPastEnd : kRowsBeforeStart;
  const int steps = forward ? n : -n;
  if (list->flags & flag) return n + 1;
  for (int made = 0; made < steps; ++made) {
    RowBlock* block = list->current;
    int row = list->position + (forward ? 1 : -1);
    if (row >= block->rows && forward) {
      if (!block->next) {
        list->position = block->rows;
        list->flags |= flag;
        return steps - made;
      }
      list->current = block = block->next;
      row = 0;
    } else if (row < 0 && !forward) {
      if (!block->previous) {
        list->position = -1;
        list->flags |= flag;
        return steps - made;
      }
      list->current = block = block->previous;
      row = block->rows - 1;
    }
    list->position = static_cast<int16_t>(row);
    // A row blanked by trimming ends the walk like the end of the list, but the position stays on
    // it, so a store can refill that slot.
    if (!(block->valid[row] & 1)) {
      list->flags |= flag;
      return steps - made;
    }
    list->flags = 0;
  }
  return 0;
}

void bfPrefInsertRow(RowList* list) {
  if (!positionOnRow(list)) return;
  RowBlock* block = list->current;
  if (block->rows >= kRowBlockRows) {
    RowBlock* added = newRowBlock(list);
    if (!added) return;
    chainAfter(list, block, added);
    // A full block is split at the cursor: at position 5, rows 0 to 4 stay, the others move to the
    // new block, and a blank row 5 becomes the last one here.
    for (int row = list->position; row < block->rows; ++row) moveRow(list, block, row, added, added->rows++);
    block->rows = list->position;
    clearRow(list, block, block->rows);
    ++block->rows;
    return;
  }
  shiftUp(list, block, list->position);
}

void bfPrefStore(RowList* list, picb* image, int buffer, int extra) {
  if (!positionOnRow(list)) return;
  RowBlock* block = list->current;
  const int row = list->position;
  if (image) {
    int32_t& cell = rowBlockRecids(block, buffer)[row];
    const auto recid = static_cast<int32_t>(image->recordId);
    // Storing the same RECID again must not add a use, because the cell later gives back just one.
    if (cell != recid) {
      const BufferDesc* owner = list->bufferArray[buffer];
      if (cell != 0 && owner) bfUseCntDec(owner->database, owner->table, cell);
      cell = recid;
      bfUseCntInc(image);
    }
  }
  // Several buffers may fill one row, so it is counted at the first store only. A null image also
  // makes the row valid.
  if (!(block->valid[row] & 1)) {
    block->valid[row] |= 1;
    ++list->validRows;
  }
  // Trimming reads the past-end flag, so the flags may be cleared only after it.
  trimToLimit(list, extra);
  list->flags &= static_cast<uint8_t>(~(kRowsPastEnd | kRowsBeforeStart));
}

// Stores each buffer's attached image into the current row. The first store brings the cursor onto
// a row, and the later ones find it there.
void rlRowListReleaseAll(RowList* list) {
  for (int b = 0; b < list->buffers; ++b)
    if (BufferDesc* buffer = list->bufferArray[b]) bfPrefStore(list, buffer->image, b, 0);
}

void bfPrefDeleteRow(RowList* list) {
  RowBlock* block = list->current;
  const int row = list->position;
  if (row < 0 || row >= block->rows) return;
  releaseRow(list, block, row);
  for (int r = row; r + 1 < block->rows; ++r) moveRow(list, block, r + 1, block, r);
  --block->rows;
  // After the shift the same position holds the following row, so the cursor moves only when the
  // block's last row was deleted.
  if (row < block->rows) return;
  RowBlock* next = block->next;
  if (next) {
    list->current = next;
    list->position = 0;
  } else {
    list->position = block->rows;
    list->flags = list->validRows == 0 ? (kRowsPastEnd | kRowsBeforeStart) : kRowsPastEnd;
  }
  // The cursor must leave an emptied block before it is freed. A sole block is kept even when
  // empty.
  if (block->rows == 0 && (block->next || block->previous)) {
    if (!next) {
      list->current = block->previous;
      list->position = block->previous->rows;
    }
    unlinkBlock(list, block);
  }
}

// Returns 8 if the cursor is off the rows, or if a buffer's RECID is 0 or its record cannot be
// attached; in those last two cases the other buffers are still tried. A failing bfRelease or
// bfDbkey ends the call with its status.
int bfPrefFetchRow(RowList* list, const uint32_t* lockWords, uint32_t lockWord, int exclusive) {
  RowBlock* block = list->current;
  const int row = list->position;
  if (row < 0 || row >= block->rows) return 8;
  int result = 0;
  for (int b = 0; b < list->buffers; ++b) {
    BufferDesc* buffer = list->bufferArray[b];
    const int32_t recid = rowBlockRecids(block, b)[row];
    if (!buffer) continue;
    if (recid == 0) {
      result = 8;
      continue;
    }
    uint32_t lock = lockWords ? lockWords[b] | (exclusive ? 0x20u : 0u) : lockWord;
    picb* image = buffer->image;
    // The exclusive bit 0x20 lies outside the 0x1f mask: lock word 0x02 becomes 0x22 but still
    // compares as 0x02, and bfDbkey below gets the full word.
    const bool same = image && image->recordId == recid &&
                      static_cast<uint32_t>(image->lockMode & 0x1f) == (lock & 0x1f) &&
                      !(image->flags & (kImagePendingWrite | kImageChanged));
    if (!same) {
      if (const int status = bfRelease(buffer)) return status;
      image = bfFindImage(buffer->database, buffer->table, recid);
      if (!image) image = bfTakeCached(buffer->database, recid, buffer->table);
      if (!image || bfAttach(buffer, image, lock) != 0) {
        result = 8;
        continue;
      }
    }
    if (const int status = bfDbkey(buffer, lock, recid, &buffer->image, nullptr)) return status;
  }
  return result;
}
