/*
 * Allocates, recycles and counts the record images of a session, each a heap header with its own
 * data block. An image starts on the session list; when released it goes to the cached list if it
 * still has uses, otherwise to a free chain for reuse or back to the heap. The list field says
 * which of these holds it, and the link fields are shared between them. Every change of a data
 * block is booked in one byte total, which can push up the local-buffer limit. Prefetch lists
 * store record ids rather than pointers, take one use count per entry, and find the image again
 * when the entry is read.
 */
#include "devevoza/runtime/record_pool.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"

picb* bfImageList = nullptr;

namespace {

RecordImagePool g_pool{nullptr, 0, kImageFreeLimit, nullptr, 0, 0, 0, 0};
int g_lastPrefetchLock = 0;

// ---- Lists --------------------------------------------------------------------

picb*& headOf(uint8_t list) { return list == kOnCachedList ? g_pool.cachedList : bfImageList; }

// The image must not be on a list or the free chain at this point, because both of its links are
// overwritten.
void listPush(picb* image, uint8_t list) {
  picb*& head = headOf(list);
  image->previous = nullptr;
  image->next = head;
  if (head) head->previous = image;
  head = image;
  image->list = list;
}

void listUnlink(picb* image) {
  // Images on the free chain are linked through previous alone, so the two-way unlinking below
  // would corrupt that chain. Images on no list have nothing to undo.
  if (image->list != kOnSessionList && image->list != kOnCachedList) return;
  picb*& head = headOf(image->list);
  if (image->previous) image->previous->next = image->next;
  else head = image->next;
  if (image->next) image->next->previous = image->previous;
  image->next = image->previous = nullptr;
  image->list = kOnNoList;
}

// ---- Budget -------------------------------------------------------------------

void noteBytes(int64_t delta) {
  g_pool.bytesInUse += delta;
  g_pool.bytesHighWater = std::max(g_pool.bytesHighWater, g_pool.bytesInUse);
}

// Raises the local-buffer limit past the bytes in use: the allocation goes
// on, the session is told (and interrupted under -hardlimit).
void raiseLimitIfNeeded() {
  // The first call computes the limit from the startup parameter, so old is never the 0 that means
  // "not yet set".
  const int64_t old = bfLocalBufferLimit();
  if (g_pool.bytesInUse <= old) return;
  const int64_t rounded = (g_pool.bytesInUse + 1023) / 1024 * 1024;
  // The limit grows by at least 10 KB, so that small overruns don't report each time. With a limit
  // of 1048576 and 1050000 bytes in use, rounding gives 1050624, but old + 10240 wins with
  // 1058816.
  g_pool.limitBytes = std::max(rounded, old + 10240);
  msgn(kMsgLocalBufferRaised, {old / 1024, g_pool.limitBytes / 1024});
  if (drargsHas(StartupKey::HardLimit)) {
    msgn(kMsgLocalBufferHardLimit);
    condSetBit02();
  }
}

// A data block of `capacity` bytes plus the 8 beyond it, first byte 0.
uint8_t* allocData(int capacity) {
  auto* data = static_cast<uint8_t*>(utHeapAlloc(static_cast<size_t>(capacity) + 8));
  if (data) data[0] = 0;
  return data;
}

// Clears a header for reuse: the data block, its size and the attached
// block stay.
void clearHeader(picb* image) {
  const int32_t size = image->size;
  uint8_t* data = image->data;
  void* attached = image->attached;
  *image = picb{};
  image->size = size;
  image->data = data;
  image->attached = attached;
  // All else returns to its default, including the links, the list and the use count. A caller
  // whose image is on a list must restore those itself, as bfgetlarger does.
  image->database = 255;
  if (data) data[0] = 0;
}

int currentLevelOr(int level) { return level == -1 ? bfCurrentLevel() : level; }

void releaseHeaderMemory(picb* image) {
  // Must come first, since the capacity is read from the header freed below. Only data capacity is
  // booked; the header and the attached block are not.
  noteBytes(-bfCapacity(image));
  utHeapFree(image->data);
  utHeapFree(image->attached);
  utHeapFree(image);
}

// The position (from 0) of the image on the first entries of the free chain.
int freeChainPosition(const picb* image) {
  // A result of -1 means only that the image is not among the first kFreeChainSearch entries; it
  // may still sit further down the chain.
  int i = 0;
  for (const picb* p = g_pool.freeHead; p && i < kFreeChainSearch; p = p->previous, ++i)
    if (p == image) return i;
  return -1;
}

void reportSecondFree(const picb* image, int position) {
  if (const TableCacheEntry* table = image->tableEntry)
    msgt("%BIgnoring free of picb %x filename %s filnum %d filflags %d",
         {reinterpret_cast<uintptr_t>(image), table->name ? table->name : "", table->number,
          table->flags});
  msgt("%BIgnoring attempt to add picb %x to free chain twice, i %d dbk %d flags %d xflags %d "
       "typeflags %d  flags1 %d createar %d",
       {reinterpret_cast<uintptr_t>(image), position, image->recordId, image->flags,
        image->secondFlags, image->typeflags, image->firstFlags, image->createar});
}

// The chain is a stack with the newest image at the head. Its images keep their data blocks, so
// their bytes still count as in use until they are evicted here.
void pushOnFreeChain(picb* image) {
  image->previous = g_pool.freeHead;
  image->next = nullptr;
  image->list = kOnFreeChain;
  g_pool.freeHead = image;
  ++g_pool.freeCount;
  while (g_pool.freeCount > g_pool.freeLimit) {
    // Walks to the link that holds the last entry, so that the image waiting longest is freed.
    // Working on the link rather than the image also covers a chain of one, where the head itself
    // becomes null.
    picb** link = &g_pool.freeHead;
    while ((*link)->previous) link = &(*link)->previous;
    picb* oldest = *link;
    *link = nullptr;
    --g_pool.freeCount;
    releaseHeaderMemory(oldest);
  }
}

// Here the table must match exactly, while bfFindImage ignores it for images that don't carry one.
picb* findCachedCopy(int database, int64_t recordId, int table) {
  for (picb* p = g_pool.cachedList; p; p = p->next)
    if (p->database == database && p->recordId == recordId && bfImageTable(p) == table) return p;
  return nullptr;
}

}  // namespace

bool bfImageCarriesTable(const picb* image) { return image->typeInfo && image->typeInfo->head[0] == 1; }

RecordImagePool& bfPool() { return g_pool; }

int bfMaxRecordSize() { return kImageMaxSize; }

// A configured size outside the accepted range is ignored in favour of kImageDefaultSize, not
// clamped to the nearest bound.
int bfDefaultRecordSize() {
  const int size = drargs().recordBuffer;
  return size >= kImageHeaderSize && size <= kRecordMaxLength ? size : kImageDefaultSize;
}

int64_t bfLocalBufferLimit() {
  // Zero marks the limit as not yet computed. Once set, it keeps any raise until bfPoolReset puts
  // it back to 0 and the startup parameter is read again.
  if (g_pool.limitBytes == 0) {
    const int kb = std::clamp(drargsNumber(StartupKey::LocalBuffer), 1, kLocalBufferMaxKb);
    g_pool.limitBytes = int64_t{kb} * 1024;
  }
  return g_pool.limitBytes;
}

void bfPoolReset() {
  for (picb* head : {bfImageList, g_pool.cachedList, g_pool.freeHead}) {
    // The free chain has to be followed through previous, the two lists through next.
    const bool chain = head == g_pool.freeHead;
    for (picb* p = head; p;) {
      picb* next = chain ? p->previous : p->next;
      releaseHeaderMemory(p);
      p = next;
    }
  }
  bfImageList = nullptr;
  g_pool = RecordImagePool{nullptr, 0, kImageFreeLimit, nullptr, 0, 0, 0, 0};
}

// The table entry wins over the number stored in the record. An image with neither an entry nor a
// record yields 0.
int bfImageTable(const picb* image) {
  if (image->tableEntry) return image->tableEntry->number;
  if (!image->data || image->length <= 0) return 0;
  return recGetTableNum(image->data);
}

// ---- Allocation ------------------------------------------------------------------

picb* picbAlloc(int size) {
  if (size < -1 || size > kImageMaxSize) return nullptr;
  // Only a request for the default size (-1) reuses a freed image, and it takes the newest one
  // whatever its capacity. Its bytes were never taken off the total, so nothing is booked here.
  if (size == -1 && g_pool.freeHead) {
    picb* image = g_pool.freeHead;
    g_pool.freeHead = image->previous;
    --g_pool.freeCount;
    // Clearing has to follow the unchaining and precede listPush, because it wipes the links that
    // one reads and the other sets.
    clearHeader(image);
    listPush(image, kOnSessionList);
    return image;
  }
  const int capacity = bfCapacityFor(size == -1 ? bfDefaultRecordSize() : size);
  auto* image = static_cast<picb*>(utHeapAlloc(sizeof(picb)));
  if (!image) return nullptr;
  uint8_t* data = allocData(capacity);
  if (!data) {
    utHeapFree(image);
    return nullptr;
  }
  *image = picb{};
  image->size = capacity + kImageHeaderSize;
  image->data = data;
  clearHeader(image);
  noteBytes(capacity);
  raiseLimitIfNeeded();
  listPush(image, kOnSessionList);
  return image;
}

// Wraps picbAlloc with messages for a bad size or lack of memory, and stamps the image with the
// given level, or the current one for -1.
picb* bfget(int size, int level) {
  if (size < -1 || size > kImageMaxSize) {
    msgn(kMsgImageSize, {"bfget", size});
    return nullptr;
  }
  picb* image = picbAlloc(size);
  if (!image) {
    msgn(kMsgImageOutOfMemory);
    return nullptr;
  }
  image->createar = currentLevelOr(level);
  return image;
}

// Replaces the data block with an empty one; the old record is not copied, unlike in picbGrow. An
// explicit size gets 256 bytes of slack, so 1000 asks for 1256. The header stays at its address,
// so pointers to the image remain valid.
picb* bfgetlarger(picb* image, int size) {
  if (size < -1 || size > kImageMaxSize) {
    msgn(kMsgImageSize, {"bfgetlarger", size});
    return nullptr;
  }
  const int wanted = size < 0 ? bfDefaultRecordSize() : size + 256;
  const int capacity = std::min(bfCapacityFor(wanted), kImageMaxSize);
  // The new block is obtained before the old one is freed, so a failure leaves the image and its
  // record intact.
  uint8_t* data = allocData(capacity);
  if (!data) {
    msgn(kMsgImageOutOfMemory);
    return nullptr;
  }
  noteBytes(-bfCapacity(image));
  utHeapFree(image->data);
  const picb kept = *image;
  image->data = data;
  image->size = capacity + kImageHeaderSize;
  clearHeader(image);
  image->createar = kept.createar;
  image->tableEntry = kept.tableEntry;
  // clearHeader wiped the links, while the neighbours on the list still point at this image;
  // without restoring them the list would be cut here.
  image->next = kept.next;
  image->previous = kept.previous;
  image->list = kept.list;
  noteBytes(capacity);
  raiseLimitIfNeeded();
  return image;
}

// Makes room for n more bytes after the record, keeping its content. The block may move, so
// pointers into the old data must be fetched again. Returns null without a message; bfReserve adds
// one.
picb* picbGrow(picb* image, int n) {
  const int length = image->length;
  if (bfCapacity(image) >= length + n) return image;
  // The spare room follows the relative growth. For a length of 1000, adding 100 reserves 128,
  // adding 300 reserves 256 and adding 500 reserves 512, so the last asks for 2012 bytes.
  const int reserve = n >= length / 2 ? 512 : n < length / 4 ? 128 : 256;
  const int capacity = bfCapacityFor(length + n + reserve);
  // A failed reallocation leaves the record where it was.
  auto* data = static_cast<uint8_t*>(utHeapRealloc(image->data, static_cast<size_t>(capacity) + 8));
  if (!data) return nullptr;
  // Booked before size changes, since bfCapacity still has to give the old capacity.
  noteBytes(capacity - bfCapacity(image));
  image->data = data;
  image->size = capacity + kImageHeaderSize;
  raiseLimitIfNeeded();
  return image;
}

picb* bfReserve(picb* image, int n) {
  if (image->length + n > kRecordMaxLength) msgn(kMsgRecordTooLarge);
  if (picbGrow(image, n)) return image;
  msgn(kMsgImageOutOfMemory);
  return nullptr;
}

// The quiet variant: a record that would become too long and a failed allocation both give null,
// with no message.
picb* bfReserveTry(picb* image, int n) {
  if (image->length + n > kRecordMaxLength) return nullptr;
  return picbGrow(image, n);
}

void bfTrim(picb* image) {
  // Rounds to a multiple of 32 that leaves 64 to 95 spare bytes: a length of 1000 gives 1088.
  const int trimmed = (image->length + 95) / 32 * 32;
  const int capacity = bfCapacity(image);
  const int excess = capacity - trimmed;
  // A reallocation must pay off: nothing happens if the result would fall below the default size
  // or save less than an eighth of the capacity. With 1088 needed, a capacity of 1200 stays, as
  // 112 is less than 150.
  if (trimmed < bfDefaultRecordSize() || excess <= 0 || excess < capacity / 8) return;
  auto* data = static_cast<uint8_t*>(utHeapRealloc(image->data, static_cast<size_t>(trimmed) + 8));
  if (!data) {
    msgn(kMsgImageOutOfMemory);
    return;
  }
  noteBytes(trimmed - capacity);
  image->data = data;
  image->size = trimmed + kImageHeaderSize;
  raiseLimitIfNeeded();
}

// ---- Freeing ------------------------------------------------------------------------

void picbFree(picb* image) {
  // An image on the free chain must not be passed in: listUnlink leaves that chain alone, so it
  // would go on pointing at freed memory.
  listUnlink(image);
  releaseHeaderMemory(image);
}

// A keep of 0 puts the image on the free chain for reuse; any other value, or a free limit of 0,
// returns its memory to the heap.
void picbRelease(picb* image, int keep) {
  if (keep == 0 && g_pool.freeLimit > 0) {
    // A second free of an image already waiting on the chain changes nothing.
    if (image->list == kOnFreeChain) {
      reportSecondFree(image, freeChainPosition(image));
      return;
    }
    listUnlink(image);
    pushOnFreeChain(image);
    return;
  }
  picbFree(image);
}

void bfFreeImage(picb* image) {
  if (!bfImageList || !image) return;
  if (picb* paired = image->paired) {
    // Both sides of the pair are cut before the partner is released, so neither image is left
    // pointing at a freed one.
    image->paired = nullptr;
    if (paired->paired == image) paired->paired = nullptr;
    if (!(image->secondFlags & kImageNotReusable)) picbRelease(paired, paired->firstFlags & 0x12);
  }
  // Prefetch entries may still count on this image, so it moves to the cached list with its count
  // and without its lock mode. The last bfUseCntDec or bfPrefNext for the record frees it there.
  if (image->useCount > 0 && image->list == kOnSessionList) {
    listUnlink(image);
    image->lockMode = 0;
    listPush(image, kOnCachedList);
    return;
  }
  picbRelease(image, image->firstFlags & 0x12);
}

// An image with a holder is left alone. One that is still counted stays where it is, but loses its
// level and its pending-write and changed flags.
void bfReleaseIfUnused(picb* image) {
  if (!image || image->holder) return;
  if (image->useCount > 0) {
    image->createar = kLevelNone;
    image->flags &= static_cast<uint8_t>(~(kImagePendingWrite | kImageChanged));
    return;
  }
  bfFreeImage(image);
}

// ---- Lookups -------------------------------------------------------------------------

picb* bfFindImage(int database, int table, int64_t recordId) {
  if (recordId == 0) return nullptr;
  for (picb* p = bfImageList; p; p = p->next)
    if (p->database == database && p->recordId == recordId &&
        (!bfImageCarriesTable(p) || bfImageTable(p) == table))
      return p;
  return nullptr;
}

// Pass null to start and the previous result to go on. That image must still be on the session
// list, because the search continues from its next link.
picb* bfNextPendingImage(int kind, picb* after) {
  for (picb* p = after ? after->next : bfImageList; p; p = p->next)
    if ((p->flags & kImageFieldList) && p->typeInfo && p->typeInfo->head[1] == kind) return p;
  return nullptr;
}

// ---- Use counts -------------------------------------------------------------------------

void bfUseCntInc(picb* image) {
  if (image->firstFlags & kImageWorkTable) return;
  if (image->useCount > kUseCountMax) {
    msgn(kMsgUseCountOverflow);
    return;
  }
  ++image->useCount;
}

// Looks for the record on the session list first and on the cached list only if it isn't there. A
// cached copy is freed once its count runs out.
void bfUseCntDec(int database, int table, int64_t recordId) {
  if (picb* image = bfFindImage(database, table, recordId)) {
    if (image->firstFlags & kImageWorkTable) return;
    if (image->useCount == 0) msgn(kMsgUseCountUnderflow, {"bfUseCntDec"});
    else --image->useCount;
    if (!image->holder && image->lockMode) {
      bfImageUnlock(image);
      image->lockMode = 0;
    }
    bfReleaseIfUnused(image);
    return;
  }
  if (picb* cached = findCachedCopy(database, recordId, table)) {
    if (--cached->useCount <= 0) picbFree(cached);
  }
}

// Moves the count of a cached copy of the same record into this image and frees the copy. It stops
// at the first match, which is also why freeing p inside the loop does no harm.
void bfMergeUseCount(picb* image) {
  const int table = bfImageCarriesTable(image) ? bfImageTable(image) : 0;
  for (picb* p = g_pool.cachedList; p; p = p->next) {
    if (p == image || p->database != image->database || p->recordId != image->recordId) continue;
    if ((bfImageCarriesTable(p) ? bfImageTable(p) : 0) != table) continue;
    image->useCount = static_cast<int16_t>(image->useCount + p->useCount);
    picbFree(p);
    return;
  }
}

// Brings a prefetched image back to the session list once bfrfsh has accepted it. Copies made by
// bfCacheHeaderCopy hold no data and are refused by the size test.
picb* bfTakeCached(int database, int64_t recordId, int table) {
  picb* cached = findCachedCopy(database, recordId, table);
  if (!cached || !(cached->firstFlags & kImagePrefetched) || cached->size <= kImageHeaderSize)
    return nullptr;
  listUnlink(cached);
  listPush(cached, kOnSessionList);
  cached->firstFlags &= static_cast<uint8_t>(~kImagePrefetched);
  picb* image = cached;
  if (bfrfsh(&image, 0) != 0) {
    // The refresh failed, so the list and the prefetched flag are put back as they were and the
    // image's use count still stands.
    listUnlink(cached);
    cached->firstFlags |= kImagePrefetched;
    listPush(cached, kOnCachedList);
    return nullptr;
  }
  return image;
}

// Leaves a header without data on the cached list to carry the use count, so that the image itself
// can be reused. bfMergeUseCount can later add the count back.
picb* bfCacheHeaderCopy(picb* image) {
  auto* copy = static_cast<picb*>(utHeapAlloc(sizeof(picb)));
  if (!copy) {
    msgn(kMsgImageOutOfMemory);
    return nullptr;
  }
  *copy = *image;
  // These pointers still belong to the original; if the copy kept data or attached, freeing both
  // would release the same block twice.
  copy->data = nullptr;
  copy->attached = nullptr;
  copy->paired = nullptr;
  copy->holder = nullptr;
  copy->size = kImageHeaderSize;
  listPush(copy, kOnCachedList);
  image->useCount = 0;
  return copy;
}

void bfCheckLeaks() {
  while (picb* cached = g_pool.cachedList) {
    msgn(kMsgCachedLeak, {cached->recordId, cached->useCount, cached->firstFlags & kImagePrefetched});
    picbFree(cached);
  }
  for (picb* p = bfImageList; p;) {
    picb* next = p->next;
    if (p->useCount > 0) {
      msgn(kMsgCountedLeak, {p->recordId, p->useCount});
      // With a count left, bfFreeImage would move the image to the cached list just emptied
      // instead of releasing it.
      p->useCount = 0;
      if (!p->holder) bfFreeImage(p);
    }
    p = next;
  }
}

void bfForgetBiPositions(int64_t position) {
  for (picb* p = bfImageList; p; p = p->next)
    if (p->localBiPosition >= position) p->localBiPosition = 0;
}

// ---- Prefetch lists ----------------------------------------------------------------

namespace {

PrefetchBlock* newPrefetchBlock() {
  auto* block = static_cast<PrefetchBlock*>(utHeapAlloc(sizeof(PrefetchBlock)));
  if (block) *block = PrefetchBlock{};
  return block;
}

// Leaks are checked only when the last open list closes, since until then use counts may rightly
// belong to entries of another list.
void listClosed() {
  if (--g_pool.openLists == 0) bfCheckLeaks();
}

}  // namespace

PrefetchList* bfPrefCreate(BufferDesc* owner, int flags) {
  auto* list = static_cast<PrefetchList*>(utHeapAlloc(sizeof(PrefetchList)));
  PrefetchBlock* block = list ? newPrefetchBlock() : nullptr;
  if (!block) {
    utHeapFree(list);
    msgn(kMsgImageOutOfMemory);
    return nullptr;
  }
  // The blocks form a ring, which starts with one block linked to itself. Equal read and write
  // positions mean an empty list.
  block->next = block;
  *list = PrefetchList{owner, block, block, block, 0, 0, 0, static_cast<uint8_t>(flags)};
  ++g_pool.openLists;
  return list;
}

void bfPrefAdd(PrefetchList* list, picb* image, int lockBit, int value) {
  // The index names the last entry written, so it moves on before the write. The very first entry
  // therefore lands in slot 1, and bfPrefNext steps the same way.
  if (++list->writeIndex == kPrefetchBlockEntries) {
    list->writeIndex = 0;
    // The next block of the ring still belongs to the reader, so a new one is inserted before it.
    // Otherwise the next block has been read already and is used again.
    if (list->writeBlock->next == list->readBlock) {
      PrefetchBlock* block = newPrefetchBlock();
      if (!block) {
        msgn(kMsgImageOutOfMemory);
        // Steps back to the last written entry; the list is unchanged and the image gets no use
        // count.
        list->writeIndex = kPrefetchBlockEntries - 1;
        return;
      }
      block->next = list->writeBlock->next;
      list->writeBlock->next = block;
    }
    list->writeBlock = list->writeBlock->next;
  }
  PrefetchEntry& entry = list->writeBlock->entries[list->writeIndex];
  entry.recordId = static_cast<uint32_t>(image->recordId);
  // The stale and differs marks move from the image into the entry, and bfPrefNext sets them again
  // on reading. A lock bit with a stale image gives 3.
  entry.flags = static_cast<uint8_t>((lockBit ? 1 : 0) | (image->firstFlags & kImageStale ? 2 : 0) |
                                     (image->firstFlags & kImageDiffers ? 4 : 0));
  entry.value = static_cast<int16_t>(value);
  image->firstFlags &= static_cast<uint8_t>(~(kImageStale | kImageDiffers));
  bfUseCntInc(image);
}

void bfPrefSetTag(PrefetchList* list, int tag) { list->tag = static_cast<int16_t>(tag); }

int bfPrefLastLock() { return g_lastPrefetchLock; }

// Returns the record length with the image in *out. At the end *out is null and the result is the
// tag, which is handed out once and then reset to 0.
int bfPrefNext(PrefetchList* list, picb** out, int* value) {
  const int database = list->owner ? list->owner->database : 0;
  const int table = list->owner ? list->owner->table : 0;
  *out = nullptr;
  while (list->readBlock != list->writeBlock || list->readIndex != list->writeIndex) {
    if (++list->readIndex == kPrefetchBlockEntries) {
      list->readIndex = 0;
      list->readBlock = list->readBlock->next;
    }
    PrefetchEntry& entry = list->readBlock->entries[list->readIndex];
    // The id was stored in 32 unsigned bits; going through int32_t restores the sign, so
    // 4294967295 becomes -1 again.
    const int64_t recordId = static_cast<int32_t>(entry.recordId);
    picb* image = bfFindImage(database, table, recordId);
    if (!image) image = bfTakeCached(database, recordId, table);
    if (!image) {
      // The record can't be delivered, but this entry still owns one use of the cached copy, which
      // has to be given back.
      if (picb* cached = findCachedCopy(database, recordId, table))
        if (--cached->useCount <= 0) picbFree(cached);
      entry = PrefetchEntry{};
      continue;
    }
    g_lastPrefetchLock = entry.flags & 1;
    if (value) *value = entry.value;
    if (entry.flags & 2) image->firstFlags |= kImageStale;
    if (entry.flags & 4) image->firstFlags |= kImageDiffers;
    entry = PrefetchEntry{};
    // The use taken by bfPrefAdd ends here, so the caller receives an image that this entry no
    // longer protects.
    if (image->useCount == 0) msgn(kMsgUseCountUnderflow, {"bfPrefNext"});
    else if (!(image->firstFlags & kImageWorkTable)) --image->useCount;
    if (!image->tableEntry || !list->owner || image->tableEntry->number == table) {
      *out = image;
      return image->length;
    }
    bfReleaseIfUnused(image);
  }
  const int tag = list->tag;
  list->tag = 0;
  return tag;
}

void bfPrefDrain(PrefetchList* list) {
  picb* image = nullptr;
  // The comma makes the image the loop condition; the return value can't serve, as it may be a
  // length or the tag.
  while (bfPrefNext(list, &image, nullptr), image) {
    if (!image->holder && image->lockMode) {
      bfImageUnlock(image);
      image->lockMode = 0;
    }
    bfReleaseIfUnused(image);
  }
}

void bfPrefDestroy(PrefetchList* list) {
  if (!list) return;
  // Draining needs the blocks and gives back the use counts the entries hold, so it must precede
  // the freeing and the leak check in listClosed.
  bfPrefDrain(list);
  PrefetchBlock* first = list->firstBlock;
  // The first block is freed last, because its address marks the end of the ring.
  for (PrefetchBlock* block = first->next; block != first;) {
    PrefetchBlock* next = block->next;
    utHeapFree(block);
    block = next;
  }
  utHeapFree(first);
  utHeapFree(list);
  listClosed();
}
