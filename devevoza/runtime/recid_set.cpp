/*
 * Keeps ordered key sets as B-trees over sort work file blocks, with the session-wide cache g_qr
 * between trees and file. Insert, find and replace go through qrSetLocate, which walks from the
 * root to a leaf and records the interior pages in a QrSearchPath; an insert into a full leaf then
 * splits upwards along that path. Pages are named by block offset and fetched anew with qrPageGet,
 * because a fetch may evict an unpinned page and reuse its buffer. A set must go through qrSetOpen
 * first and qrSetClose last. Failures set one shared flag, read through qrSetFailed.
 */
#include "devevoza/runtime/recid_set.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"

namespace {

constexpr int kQrMsgDamagedTree = 2733;
constexpr int kQrMsgAllPinned = 2734;
constexpr int16_t kQrPinned = -1;
constexpr int16_t kQrStampLimit = 32766;
constexpr int16_t kQrStampRestart = 10;
constexpr size_t kQrFreshBytes = 32;  // the head and the first four entry words

// A slot is null, holds a free buffer (owner 0) or holds a page. allocated counts the non-null
// slots and inUse those holding a page, so code that changes a slot must keep both in step.
struct QrPageCache {
  QrPageHeader* slots[kQrCacheSlots] = {};
  int allocated = 0;
  int inUse = 0;
  int16_t counter = 0;
  int32_t pageBytes = 0;  // B, fixed when the first buffers are made
  uint32_t nextId = 1;
  bool failed = false;
};
QrPageCache g_qr;

// Counted in 32-bit words after the 16-byte head: a 1024-byte block gives (1024 - 16) / 4 = 252.
int32_t qrCapacityWords() { return (g_qr.pageBytes - static_cast<int32_t>(sizeof(QrPageHeader))) / 4; }

bool qrIsLeaf(const QrPageHeader* page) { return (page->flags & kQrPageLeaf) != 0; }
// Interior entries are pairs of key and child offset in both kinds of set; only leaves shrink to
// bare keys when the set has no values.
int qrStride(const RecidSet* set, const QrPageHeader* page) { return qrIsLeaf(page) ? set->valueWidth + 1 : 2; }
// With 252 words a page takes 252 bare keys or 126 pairs.
int qrMaxEntries(const RecidSet* set, const QrPageHeader* page) {
  const int32_t words = qrCapacityWords();
  return qrStride(set, page) == 1 ? words : words / 2;
}

// A list block holds what fits in one block of the sort work file, so a
// spilled list never runs over into the next block when blocks are small.
int qrPageListCapacity() {
  // The 12 bytes are the list's fields before offsets. A 1024-byte block gives (1024 - 12) / 4 =
  // 253 offsets, and blocks of 4096 bytes or more give the full 1021.
  const int32_t fits = (std::min<int32_t>(g_qr.pageBytes, kQrPageListBytes) - 12) / 4;
  return std::min(fits, kQrPageListEntries);
}
size_t qrPageListIoBytes() { return std::min<size_t>(static_cast<size_t>(g_qr.pageBytes), kQrPageListBytes); }

// Message 0 raises the flag without issuing a message.
void qrFail(int message) {
  if (message) msgn(message);
  g_qr.failed = true;
}

// The first entry whose key is not below key.
int qrLowerBound(QrPageHeader* page, int stride, int32_t key) {
  // Keys compare as signed numbers, so negative ones sort first. The result equals count when
  // every key is below the one sought; callers must check it before reading an entry there.
  const int32_t* entries = qrPageEntries(page);
  int low = 0, high = page->count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (entries[middle * stride] < key)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}
bool qrKeyAt(QrPageHeader* page, int stride, int at, int32_t key) {
  // The bound is tested first because a lower bound may lie one past the last entry.
  return at < page->count && qrPageEntries(page)[at * stride] == key;
}
// The child of an interior page whose subtree holds key: the entry found,
// else the one before (the first when key lies below every entry).
int qrChildIndex(QrPageHeader* page, int32_t key) {
  // With entry keys 0, 50 and 90, key 60 has lower bound 2 and goes to child 1, key 50 matches
  // child 1, and key -3 goes to child 0. An empty page also yields 0, so callers that may meet one
  // check count beforehand.
  const int at = qrLowerBound(page, 2, key);
  return qrKeyAt(page, 2, at, key) ? at : std::max(at - 1, 0);
}

// Does not check for room: the caller has compared count with qrMaxEntries or has just halved the
// page.
void qrInsertAt(QrPageHeader* page, int stride, int at, const int32_t* entry) {
  int32_t* entries = qrPageEntries(page);
  std::memmove(entries + (at + 1) * stride, entries + at * stride,
               static_cast<size_t>(page->count - at) * stride * 4);
  std::memcpy(entries + at * stride, entry, static_cast<size_t>(stride) * 4);
  ++page->count;
  page->flags |= kQrPageDirty;
}

// A page read back must be one of this cache's pages and within its size.
bool qrPageSound(const QrPageHeader* page, int32_t offset) {
  // The stored offset must match the one asked for, which catches a block that holds some other
  // page or a spilled list.
  return page->offset == offset && page->owner != 0 && page->count >= 0 && page->count <= qrCapacityWords();
}

void qrCacheInit() {
  // Trimming at close never goes below the first four buffers, so a count of 0 means the cache was
  // never made or has been shut down.
  if (g_qr.allocated > 0) return;
  srtFileOpenOnce();
  g_qr.pageBytes = srtBlockSize();
  for (int i = 0; i < kQrCacheFirstBuffers; ++i) {
    auto* page = static_cast<QrPageHeader*>(utHeapAlloc(static_cast<size_t>(g_qr.pageBytes)));
    if (!page) poolOutOfMemory();
    std::memset(page, 0, sizeof(QrPageHeader));
    page->offset = -1;
    g_qr.slots[i] = page;
    ++g_qr.allocated;
  }
}

void qrStamp(QrPageHeader* page) {
  // At 32767 the next increment would overflow int16_t. The other unpinned pages drop to 0 and
  // this page gets 11, so pages used after the restart still rank as newer than those used before
  // it.
  if (g_qr.counter > kQrStampLimit) {
    // Pinned pages keep their pin: a restart must not make a page in the
    // middle of a split a candidate for eviction.
    for (QrPageHeader* slot : g_qr.slots)
      if (slot && slot->stamp != kQrPinned) slot->stamp = 0;
    g_qr.counter = kQrStampRestart;
  }
  page->stamp = ++g_qr.counter;
}

// A buffer for a page not in the cache: a free one, an evicted one or a
// new one; null after message 2734 or a failed write-back.
QrPageHeader* qrBufferForPage() {
  // The order of choice is a free buffer, then a new one in an empty slot, then the page with the
  // lowest stamp. Eviction therefore starts only when all slots are filled and none is free.
  QrPageHeader** empty = nullptr;
  QrPageHeader* candidate = nullptr;
  for (QrPageHeader*& slot : g_qr.slots) {
    if (!slot) {
      if (!empty) empty = &slot;
    } else if (slot->owner == 0) {
      ++g_qr.inUse;
      return slot;
    } else if (slot->stamp != kQrPinned && (!candidate || slot->stamp < candidate->stamp)) {
      candidate = slot;
    }
  }
  if (empty) {
    // The head is left unset here; qrPageGet clears it or reads a page over it.
    auto* page = static_cast<QrPageHeader*>(utHeapAlloc(static_cast<size_t>(g_qr.pageBytes)));
    if (!page) poolOutOfMemory();
    *empty = page;
    ++g_qr.allocated;
    ++g_qr.inUse;
    return page;
  }
  if (!candidate) {
    qrFail(kQrMsgAllPinned);
    return nullptr;
  }
  // The old page must reach its block before the buffer is reused. If the write fails, the page
  // stays cached and dirty.
  if ((candidate->flags & kQrPageDirty) &&
      srtPageWrite(candidate, candidate->offset, static_cast<size_t>(g_qr.pageBytes)) != 0) {
    qrFail(0);
    return nullptr;
  }
  // inUse stays as it is, since one page leaves the buffer and another takes its place.
  return candidate;
}

// Drops the page without writing it, even when dirty; the contents are lost unless the block
// already holds them.
void qrReleaseBuffer(QrPageHeader* page) {
  page->owner = 0;
  page->offset = -1;
  page->stamp = 0;
  --g_qr.inUse;
}

// Records a new page's block in the set's list, spilling a full list block.
bool qrPageListAdd(RecidSet* set, int32_t offset) {
  if (!set->pageList) {
    set->pageList = static_cast<QrPageList*>(utHeapAlloc(sizeof(QrPageList)));
    if (!set->pageList) poolOutOfMemory();
    std::memset(set->pageList, 0, sizeof(QrPageList));
  }
  QrPageList& list = *set->pageList;
  if (list.count >= qrPageListCapacity()) {
    // The full list goes to a block of its own and the emptied one links to it, forming a chain
    // from newest to oldest. That block is not among the offsets; qrSetFreePages gives it back
    // while following the links.
    const int32_t spill = srtPageAlloc();
    if (spill < 0 || srtPageWrite(&list, spill, qrPageListIoBytes()) != 0) {
      qrFail(0);
      return false;
    }
    std::memset(&list, 0, sizeof(QrPageList));
    list.link = spill;
  }
  list.offsets[list.count++] = offset;
  return true;
}

void qrFreeListedPages(const QrPageList& list) {
  for (int i = 0; i < list.count; ++i) srtPageFree(list.offsets[i]);
}

void qrSetFreePages(RecidSet* set) {
  if (set->root == -1 || !set->pageList) return;
  QrPageList& list = *set->pageList;
  qrFreeListedPages(list);
  while (list.link != 0) {
    // The link is saved first because the read overwrites the list that holds it.
    const int32_t spilled = list.link;
    if (srtPageRead(&list, spilled, qrPageListIoBytes()) != 0) break;
    srtPageFree(spilled);
    // The count comes from the file and bounds the loop over offsets, so a value above the
    // capacity ends the walk.
    if (list.count > qrPageListCapacity()) break;
    qrFreeListedPages(list);
  }
  int unused = 0;
  for (QrPageHeader* slot : g_qr.slots)
    if (slot && slot->owner == 0) ++unused;
  for (QrPageHeader*& slot : g_qr.slots) {
    if (!slot || slot->owner != set->id) continue;
    qrReleaseBuffer(slot);
    // Keeps about two spare buffers and at least four in all. If ten buffers all belong to this
    // set, the first two stay, the next six are freed, and the last two stay because only four are
    // left.
    if (g_qr.allocated > kQrCacheFirstBuffers && ++unused > 2) {
      utHeapFree(slot);
      slot = nullptr;
      --g_qr.allocated;
      --unused;
    }
  }
}

// From the root to the leaf whose range holds key; the leaf's offset, or
// -1 after a failure.
int32_t qrSetDescend(RecidSet* set, int32_t key, QrSearchPath* path) {
  path->count = 0;
  int32_t offset = set->root;
  for (;;) {
    QrPageHeader* page = qrPageGet(offset);
    if (!page) return -1;
    if (qrIsLeaf(page)) break;
    // The depth limit protects the path array and also ends a walk through child offsets that form
    // a loop. An empty interior page has no child to follow.
    if (path->count == kQrPathDepth || page->count == 0) {
      qrFail(kQrMsgDamagedTree);
      return -1;
    }
    path->offsets[path->count++] = offset;
    offset = qrPageEntries(page)[qrChildIndex(page, key) * 2 + 1];
  }
  set->cursorLeaf = offset;
  return offset;
}

// The neighbouring leaf of the cursor's leaf in a direction; -1 when there
// is none (or after a failure).
int32_t qrSetStep(RecidSet* set, QrSearchPath* path, int direction) {
  // Climbs until an ancestor has a child on the wanted side, then goes down that child's near
  // edge. cursorKey must still be the key used for the descent, because it is what finds the child
  // taken in each ancestor.
  while (path->count > 0) {
    QrPageHeader* page = qrPageGet(path->offsets[path->count - 1]);
    if (!page) return -1;
    const int at = qrChildIndex(page, set->cursorKey) + direction;
    if (at < 0 || at >= page->count) {
      --path->count;
      continue;
    }
    int32_t offset = qrPageEntries(page)[at * 2 + 1];
    for (;;) {
      page = qrPageGet(offset);
      if (!page) return -1;
      if (qrIsLeaf(page)) break;
      if (path->count == kQrPathDepth || page->count == 0) {
        qrFail(kQrMsgDamagedTree);
        return -1;
      }
      path->offsets[path->count++] = offset;
      // Going up takes the first child, going down the last, so the leaf reached is the one next
      // to the starting leaf.
      offset = qrPageEntries(page)[direction > 0 ? 1 : (page->count - 1) * 2 + 1];
    }
    set->cursorLeaf = offset;
    return offset;
  }
  return -1;
}

// Inserts entry (key first) into the full page at pageOffset, splitting it
// and, as long as they are full, its parents on the path.
bool qrSetSplit(RecidSet* set, QrSearchPath* path, int32_t pageOffset, const int32_t* pending) {
  // A copy, because each further round replaces it with the separator for the next parent. In a
  // leaf without values only the first word is stored.
  int32_t entry[2] = {pending[0], pending[1]};
  for (;;) {
    QrPageHeader* page = qrPageGet(pageOffset);
    if (!page) return false;
    // qrPageNew may evict a page to get its buffer, and this one is still needed through its
    // pointer afterwards.
    page->stamp = kQrPinned;
    int32_t newOffset = -1;
    QrPageHeader* fresh = qrPageNew(set, &newOffset);
    if (!fresh) {
      qrStamp(page);
      return false;
    }
    const int stride = qrStride(set, page);
    fresh->flags = static_cast<uint8_t>((page->flags & kQrPageLeaf) | kQrPageDirty);
    page->flags |= kQrPageDirty;
    // Five entries split into two that stay and three that move; the moved half's first key
    // becomes the separator.
    const int keep = page->count / 2;
    const int moved = page->count - keep;
    std::memcpy(qrPageEntries(fresh), qrPageEntries(page) + keep * stride, static_cast<size_t>(moved) * stride * 4);
    fresh->count = static_cast<int16_t>(moved);
    page->count = static_cast<int16_t>(keep);
    const int32_t splitKey = qrPageEntries(fresh)[0];
    // The new key is absent from the page, so it never equals splitKey. A larger one goes after
    // the first entry of the new page, leaving splitKey valid as the separator.
    QrPageHeader* target = entry[0] < splitKey ? page : fresh;
    qrInsertAt(target, stride, qrLowerBound(target, stride, entry[0]), entry);
    const int32_t firstAfter = qrPageEntries(page)[0];

    // The root has no parent to take the separator, so a new root with two children is made above
    // it; this is the only way the tree gets deeper.
    if (page->flags & kQrPageRoot) {
      page->flags &= static_cast<uint8_t>(~kQrPageRoot);
      int32_t rootOffset = -1;
      QrPageHeader* root = qrPageNew(set, &rootOffset);
      if (!root) {
        qrStamp(page);
        return false;
      }
      root->flags = kQrPageRoot | kQrPageDirty;
      int32_t* entries = qrPageEntries(root);
      // The first key is at most 0: a left page starting at 5 gets 0, one starting at -7 gets -7.
      entries[0] = std::min(firstAfter, 0);
      entries[1] = pageOffset;
      entries[2] = splitKey;
      entries[3] = newOffset;
      root->count = 2;
      set->root = rootOffset;
      qrStamp(page);
      return true;
    }
    qrStamp(page);
    if (path->count == 0) {
      qrFail(kQrMsgDamagedTree);
      return false;
    }
    const int32_t parentOffset = path->offsets[--path->count];
    QrPageHeader* parent = qrPageGet(parentOffset);
    if (!parent) return false;
    int32_t* parentEntries = qrPageEntries(parent);
    // Keys below a first child's first key go to that child without a
    // split; its parent's first key is brought down to them before a split
    // key that may lie below the old one is inserted after it.
    if (parent->count > 0 && parentEntries[1] == pageOffset && parentEntries[0] > firstAfter) {
      // With a parent key of 0 and a child that now starts at -9 and splits at -5, the key becomes
      // -9 and -5 goes in at position 1. Left at 0, the new page's entry would land in front of
      // its left neighbour's.
      parentEntries[0] = firstAfter;
      parent->flags |= kQrPageDirty;
    }
    const int at = qrLowerBound(parent, 2, splitKey);
    // Each separator is the first key of a newly split page, so finding it in the parent already
    // means the tree is inconsistent.
    if (qrKeyAt(parent, 2, at, splitKey)) {
      qrFail(kQrMsgDamagedTree);
      return false;
    }
    entry[0] = splitKey;
    entry[1] = newOffset;
    if (parent->count < qrMaxEntries(set, parent)) {
      qrInsertAt(parent, 2, at, entry);
      return true;
    }
    // The parent is full too, so the next round splits it with the separator as the pending entry.
    pageOffset = parentOffset;
  }
}

// Descends to key's leaf and searches it: the leaf (null after a failure)
// and the first position whose key is not below key.
QrPageHeader* qrSetLocate(RecidSet* set, int32_t key, QrSearchPath* path, int* at) {
  set->cursorKey = key;
  // Cleared before the search, so a failed or fruitless one leaves no valid position behind.
  set->cursorPosition = -1;
  const int32_t leaf = qrSetDescend(set, key, path);
  if (leaf < 0) return nullptr;
  QrPageHeader* page = qrPageGet(leaf);
  if (page) *at = qrLowerBound(page, set->valueWidth + 1, key);
  return page;
}

int32_t qrEntryAnswer(const RecidSet* set, QrPageHeader* page, int at) {
  return set->valueWidth ? qrPageEntries(page)[at * 2 + 1] : -1;
}

}  // namespace

void qrSetOpen(RecidSet* set, int valueWidth) {
  qrCacheInit();
  // Overwrites the page list pointer without freeing it, so a set that has pages must be closed
  // before it is opened again.
  std::memset(set, 0, sizeof(RecidSet));
  set->root = -1;
  set->cursorPosition = -1;
  set->valueWidth = static_cast<int16_t>(valueWidth ? 1 : 0);
  set->id = static_cast<int32_t>(g_qr.nextId++);
  // Starting again at 1 skips id 0, which marks a free buffer.
  if (set->id == -1) g_qr.nextId = 1;
}

// The id and value width remain, so a later insert would start a new tree.
void qrSetClose(RecidSet* set) {
  qrSetFreePages(set);
  utHeapFree(set->pageList);
  set->pageList = nullptr;
  set->root = -1;
  set->cursorPosition = -1;
}

int32_t qrSetInsert(RecidSet* set, int32_t key, int32_t value, int32_t mergeMask) {
  // The first page is root and leaf at once, and it is created only by the first insert.
  if (set->root == -1) {
    int32_t rootOffset = -1;
    QrPageHeader* root = qrPageNew(set, &rootOffset);
    if (!root) return 0;
    root->flags = kQrPageRoot | kQrPageLeaf | kQrPageDirty;
    set->root = rootOffset;
  }
  if (!set->valueWidth) value = -1;
  QrSearchPath path;
  int at = 0;
  QrPageHeader* leaf = qrSetLocate(set, key, &path, &at);
  if (!leaf) return 0;
  const int stride = set->valueWidth + 1;
  if (qrKeyAt(leaf, stride, at, key)) {
    if (!set->valueWidth) return kQrSetPresent;
    int32_t& stored = qrPageEntries(leaf)[at * 2 + 1];
    const int32_t old = stored;
    // The page is written to only if a mask bit is missing: old 1 with mask 2 and value 2 stores 3
    // and returns 1, while old 3 is left alone.
    if ((old & mergeMask) != mergeMask) {
      stored = old | value;
      leaf->flags |= kQrPageDirty;
    }
    return old;
  }
  const int32_t entry[2] = {key, value};
  if (leaf->count < qrMaxEntries(set, leaf)) {
    qrInsertAt(leaf, stride, at, entry);
    return 0;
  }
  // A failed split also answers 0, the same as a new key, so only qrSetFailed tells them apart.
  qrSetSplit(set, &path, set->cursorLeaf, entry);
  return 0;
}

int32_t qrSetFind(RecidSet* set, int32_t key, int direction) {
  set->cursorKey = key;
  set->cursorPosition = -1;
  if (set->root == -1) return 0;
  QrSearchPath path;
  int at = 0;
  QrPageHeader* leaf = qrSetLocate(set, key, &path, &at);
  if (!leaf) return 0;
  const int stride = set->valueWidth + 1;
  if (!qrKeyAt(leaf, stride, at, key)) {
    if (direction == 0) return 0;
    // The lower bound is already the next key above. In a leaf with 10, 20 and 30, key 25 gives
    // position 2: upwards that is 30, downwards position 1 is 20. A position outside the leaf
    // moves on to the neighbouring leaf.
    at += direction > 0 ? 0 : -1;
    if (at < 0 || at >= leaf->count) {
      if (qrSetStep(set, &path, direction) < 0) return 0;
      leaf = qrPageGet(set->cursorLeaf);
      if (!leaf || leaf->count == 0) return 0;
      at = direction > 0 ? 0 : leaf->count - 1;
    }
  }
  set->cursorPosition = static_cast<int16_t>(at);
  set->cursorCount = leaf->count;
  // Set only now, because qrSetStep needs the key originally sought.
  set->cursorKey = qrPageEntries(leaf)[at * stride];
  return qrEntryAnswer(set, leaf, at);
}

int32_t qrSetReplace(RecidSet* set, int32_t key, int32_t value) {
  if (set->root == -1) return 0;
  QrSearchPath path;
  int at = 0;
  QrPageHeader* leaf = qrSetLocate(set, key, &path, &at);
  if (!leaf || !qrKeyAt(leaf, set->valueWidth + 1, at, key)) return 0;
  if (!set->valueWidth) return kQrSetPresent;
  int32_t& stored = qrPageEntries(leaf)[at * 2 + 1];
  const int32_t old = stored;
  // Overwrites outright, where qrSetInsert combines the bits.
  stored = value;
  leaf->flags |= kQrPageDirty;
  return old;
}

// Reading clears the flag, and all sets share it, so ask before working on another set.
bool qrSetFailed() { return std::exchange(g_qr.failed, false); }

QrPageHeader* qrPageGet(int32_t offset) {
  qrCacheInit();
  if (offset != -1)
    for (QrPageHeader* slot : g_qr.slots)
      if (slot && slot->owner != 0 && slot->offset == offset) {
        // A hit must not remove the pin of a page being split.
        if (slot->stamp != kQrPinned) qrStamp(slot);
        return slot;
      }
  QrPageHeader* page = qrBufferForPage();
  if (!page) return nullptr;
  if (offset == -1) {
    std::memset(page, 0, kQrFreshBytes);
    page->offset = -1;
  } else if (srtPageRead(page, offset, static_cast<size_t>(g_qr.pageBytes)) != 0 || !qrPageSound(page, offset)) {
    // The buffer has already lost its former page, so it is marked free rather than left with
    // unusable contents.
    qrReleaseBuffer(page);
    qrFail(kQrMsgDamagedTree);
    return nullptr;
  }
  page->offset = offset;
  // Pages are written with their dirty bit still set, so it is cleared after reading or each
  // reread page would be written again.
  page->flags &= static_cast<uint8_t>(~kQrPageDirty);
  qrStamp(page);
  return page;
}

// Stops at 32767 instead of restarting, and replaces a pin as well; the restart is left to the
// next qrStamp.
void qrPageStamp(QrPageHeader* page) {
  if (g_qr.counter < INT16_MAX) ++g_qr.counter;
  page->stamp = g_qr.counter;
}

QrPageHeader* qrPageNew(RecidSet* set, int32_t* offset) {
  const int32_t block = srtPageAlloc();
  if (block < 0) {
    qrFail(0);
    return nullptr;
  }
  // The block is recorded before a buffer is requested. One that could not be recorded is given
  // back at once, since nothing else would know of it.
  if (!qrPageListAdd(set, block)) {
    srtPageFree(block);
    return nullptr;
  }
  QrPageHeader* page = qrPageGet(-1);
  if (!page) return nullptr;
  // The buffer counts as free until it has an owner. The caller must still set the flags,
  // including the dirty bit, without which an eviction would discard the page.
  page->owner = set->id;
  page->offset = block;
  *offset = block;
  return page;
}

int qrCacheAllocated() { return g_qr.allocated; }
int qrCacheInUse() { return g_qr.inUse; }
int16_t qrCacheCounter() { return g_qr.counter; }

// Dirty pages are dropped unwritten, so trees still open cannot be used afterwards. The reset also
// restarts the ids and clears the failure flag, and the next qrCacheInit reads the block size
// again.
void qrCacheShutdown() {
  for (QrPageHeader*& slot : g_qr.slots) {
    utHeapFree(slot);
    slot = nullptr;
  }
  g_qr = QrPageCache{};
}
