// The buffer pool: hash chains, LRU chains, buffer locks with their waiter
// queues, the users' buffer stacks, victims, the write-ahead rule, the
// checkpoint and private read-ahead buffers.
#include "devevoza/dbmgr/block/buffer_pool.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace {

constexpr int kLatchBufferHash = MTL_BHT;
constexpr int kLatchCheckpointQueue = MTL_CPQ;
constexpr int kLatchLru = MTL_LRU;
constexpr int kFirstBufferLatch = 24;
constexpr int kImageGroupBytes = 32768;
constexpr int kControlRun = 1024;
constexpr uint8_t kWaitShare = 9;
constexpr uint8_t kWaitExclusive = 10;
constexpr int kBusyTries = 5;

// Lock-request and wait counters of the activity table.
constexpr int kCountIntent = 4;
constexpr int kCountShare = 9;
constexpr int kCountExclusive = 10;
constexpr int kCountBufferWait = 11;

void bpNoFlush(DsmContext*, uint64_t) {}
BiFlushTo biFlush = bpNoFlush;

// The waker leaves the wait code as the woken code, so that a wake-up is
// never mistaken for a stray post.
void bpSemWait(DsmContext* context, UserControl* user) {
  while (usrSemWait(context, 0, user, 0) != 0) {
  }
  user->wokenCode = 0;
  user->waitCode = 0;
}
void bpSemWake(DsmContext* context, UserControl* user) {
  user->wokenCode = user->waitCode ? user->waitCode : kWaitShare;
  usrSemPost(context, user);
}
constexpr BufferWaits kSemaphoreWaits{bpSemWait, bpSemWake};
const BufferWaits* waits = &kSemaphoreWaits;

BufferPool* bpPool(DsmContext* context) { return context->environment->bufferPool; }
DbSharedControl* bpControl(DsmContext* context) { return context->environment->control; }

// The pool's links (hash, LRU, list, waiter and stack entries) are written
// only by the pool from pointers it made itself, so they are resolved
// without the bounds check of a pointer that came from elsewhere: this is
// the innermost step of every lookup.
BufferControl* bpBuffer(DsmContext* context, ShmPtr pointer) {
  return static_cast<BufferControl*>(shmAddress(context->environment->segments, pointer));
}
UserControl* bpUser(DsmContext* context, ShmPtr pointer) {
  return static_cast<UserControl*>(shmAddress(context->environment->segments, pointer));
}
UserControl* bpMe(DsmContext* context) { return context->user; }
ShmPtr bpUserPointer(DsmContext* context, UserControl* user) {
  return user ? stSharedPointer(context, user) : 0;
}

bool bpPrivate(DsmContext* context) { return context->environment->privateMemory; }

// Fields read by lookups that take no latch (the hash links, and a
// buffer's area and dbkey) are written and read as atomics; statistics and
// this process's LRU stamps as relaxed ones (bpPeek, bpPut), where a lost
// count or a stale stamp does no harm.
template <typename T>
T bpLoad(const T& field, std::memory_order order = std::memory_order_acquire) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}
template <typename T>
void bpStore(T& field, T value, std::memory_order order = std::memory_order_release) {
  std::atomic_ref<T>(field).store(value, order);
}
template <typename T>
T bpPeek(const T& field) {
  return bpLoad(field, std::memory_order_relaxed);
}
template <typename T>
void bpPut(T& field, T value) {
  bpStore(field, value, std::memory_order_relaxed);
}

// A private environment counts nothing. The wait (selector 0) and lock
// request (1) counters are statistics: they are bumped without a locked
// add, which costs more than the lookup it counts, so a count may be lost
// when two users bump one at once.
void bpCount(DsmContext* context, int selector, int counter) {
  LatchTable* latches = context->environment->latches;
  if (bpPrivate(context) || !latches) return;
  uint32_t& value = selector == 0 ? latches->waitCounters[counter] : latches->grantCounters[counter];
  bpPut(value, bpPeek(value) + 1);
}

void bpLatch(DsmContext* context, int latch) {
  if (!bpPrivate(context)) latchLock(context, latch);
}
void bpUnlatch(DsmContext* context, int latch) {
  if (!bpPrivate(context)) latchUnlock(context, latch);
}

bool bpLockWords(DsmContext* context) { return bpControl(context)->lockHashGrouping != 0; }

// A buffer is guarded by its lock word, or by a latch-table entry when the
// lock-word setting is off.
void bpLock(DsmContext* context, BufferControl* buffer) {
  if (bpPrivate(context)) return;
  if (bpLockWords(context)) {
    latchLockObject(context, buffer->latch, &buffer->lockWord);
  } else {
    latchAcquireEntry(context, &context->environment->latches->entries[buffer->latch]);
  }
}
void bpUnlock(DsmContext* context, BufferControl* buffer) {
  if (bpPrivate(context)) return;
  if (bpLockWords(context)) {
    latchUnlockObject(context, buffer->latch, &buffer->lockWord);
  } else {
    latchReleaseEntry(context, &context->environment->latches->entries[buffer->latch]);
  }
}

int bpRecordBits(DsmContext* context, int area) {
  AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  return descriptor ? descriptor->recordBits & 0x1F : 0;
}

int64_t bpPosition(DsmContext* context, const BufferControl* buffer) {
  if (buffer->kind == kBlockKindDatabase) {
    return (int64_t{buffer->number} >> bpRecordBits(context, buffer->area)) - 1;
  }
  return buffer->number;
}

// Messages 10560 and 10561 and the dump, before a consistency fatal.
void bpReport(DsmContext* context, const BufferControl* buffer, const char* routine) {
  const int64_t position = bpPosition(context, buffer);
  ExtentDescriptor* first = nullptr;
  const char* file = bkAreaDescriptorGet(context, buffer->area, &first) == 0
                         ? bkExtentPath(context, first)
                         : "";
  dbMessageNumber(context, kMsgBlockRoutine, {{routine, buffer->area, position, file}});
  dbMessageNumber(context, kMsgBlockPosition, {{position}});
  bmDumpBuffer(context, buffer);
}

[[noreturn]] void bpFatal(DsmContext* context, const BufferControl* buffer, const char* routine,
                          int number, MsgArgs args) {
  bkAbnormalEndSet(context);
  bpReport(context, buffer, routine);
  dbFatalMessage(context, number, args);
}

// ---- LRU chains: circular; the head is the least recently used buffer,
// the head's previous the most recently used.

BufferChain* bpPrivateChain(DsmContext* context, UserControl* user) {
  return user->privateChain ? static_cast<BufferChain*>(stAddress(context, user->privateChain))
                            : nullptr;
}

BufferChain* bpChainOf(DsmContext* context, BufferControl* buffer) {
  if (buffer->privateOwner) return bpPrivateChain(context, bpUser(context, buffer->privateOwner));
  return &bpPool(context)->chains[buffer->chain];
}

// ---- Recency. A chain of more than 100 buffers keeps an approximate
// order: a hit on a buffer that this process made the most recent no more
// than a quarter of the chain's length of its own moves ago is left in
// place and takes no chain latch. The stamps are this process's own, kept
// in its private pool, so the shared records keep their layout; moves made
// by other processes are not counted, so such a buffer may lie a little
// deeper than a quarter. Written under the chain latch (or by the one user
// of a private environment), read without it.

constexpr int32_t kExactOrderBuffers = 100;

}  // namespace

// The table's header; its slots follow it, one per buffer or more (a power
// of two, at most 2^17), so that few buffers share a slot.
struct BufferRecency {
  uint32_t moves;  // buffers this process has made the most recent
  uint32_t shift;  // 32 - log2(slots)
};

namespace {

struct RecencySlot {
  ShmPtr buffer;
  uint32_t move;
};

RecencySlot& bpRecencySlot(BufferRecency* recency, ShmPtr buffer) {
  return reinterpret_cast<RecencySlot*>(recency + 1)[(buffer * 0x9E3779B1u) >> recency->shift];
}

BufferRecency* bpRecency(DsmContext* context) { return bpLoad(context->environment->bufferRecency); }

// Made on the first move, under the chain latch.
BufferRecency* bpRecencyMade(DsmContext* context) {
  DbEnvironment* env = context->environment;
  if (env->bufferRecency || !env->pool) return env->bufferRecency;
  int bits = 10;
  while (bits < 17 && (1 << bits) < env->bufferPool->bufferCount) ++bits;
  const size_t bytes = sizeof(BufferRecency) + (size_t{1} << bits) * sizeof(RecencySlot);
  auto* recency = static_cast<BufferRecency*>(stGetZeroedEx(context, env->pool, bytes, 0));
  if (recency) recency->shift = static_cast<uint32_t>(32 - bits);
  bpStore(env->bufferRecency, recency);
  return recency;
}

void bpNoteRecent(DsmContext* context, const BufferControl* buffer) {
  if (BufferRecency* recency = bpRecencyMade(context)) {
    const uint32_t move = bpPeek(recency->moves) + 1;
    bpPut(recency->moves, move);
    RecencySlot& slot = bpRecencySlot(recency, buffer->self);
    bpPut(slot.buffer, buffer->self);
    bpPut(slot.move, move);
  }
}

// A buffer put at the victim end is no longer recent.
void bpForgetRecent(DsmContext* context, const BufferControl* buffer) {
  if (BufferRecency* recency = bpRecency(context)) {
    RecencySlot& slot = bpRecencySlot(recency, buffer->self);
    if (bpPeek(slot.buffer) == buffer->self) bpPut(slot.buffer, ShmPtr{0});
  }
}

bool bpAmongRecent(DsmContext* context, const BufferChain* chain, const BufferControl* buffer) {
  BufferRecency* recency = bpRecency(context);
  const int32_t count = bpPeek(chain->count);
  if (!recency || count <= kExactOrderBuffers) return false;
  const RecencySlot& slot = bpRecencySlot(recency, buffer->self);
  return bpPeek(slot.buffer) == buffer->self &&
         bpPeek(recency->moves) - bpPeek(slot.move) < static_cast<uint32_t>(count) / 4;
}

void bpLinkBefore(DsmContext* context, BufferChain* chain, BufferControl* buffer) {
  const ShmPtr self = buffer->self;
  if (!chain->head) {
    buffer->lruNext = buffer->lruPrev = self;
    chain->head = self;
  } else {
    BufferControl* head = bpBuffer(context, chain->head);
    BufferControl* last = bpBuffer(context, head->lruPrev);
    buffer->lruNext = chain->head;
    buffer->lruPrev = head->lruPrev;
    last->lruNext = self;
    head->lruPrev = self;
  }
  bpPut(chain->count, chain->count + 1);
}

// Joins the chain at its most recently used end.
void bpChainAppend(DsmContext* context, BufferChain* chain, BufferControl* buffer) {
  bpLinkBefore(context, chain, buffer);
  bpNoteRecent(context, buffer);
}

// Joins the chain as its new head: the next victim.
void bpChainInsert(DsmContext* context, BufferChain* chain, BufferControl* buffer) {
  bpLinkBefore(context, chain, buffer);
  chain->head = buffer->self;
  bpForgetRecent(context, buffer);
}

void bpChainRemove(DsmContext* context, BufferChain* chain, BufferControl* buffer) {
  if (!buffer->lruNext) return;
  if (buffer->lruNext == buffer->self) {
    chain->head = 0;
  } else {
    bpBuffer(context, buffer->lruPrev)->lruNext = buffer->lruNext;
    bpBuffer(context, buffer->lruNext)->lruPrev = buffer->lruPrev;
    if (chain->head == buffer->self) chain->head = buffer->lruNext;
  }
  buffer->lruNext = buffer->lruPrev = 0;
  buffer->privateOwner = 0;
  bpPut(chain->count, chain->count - 1);
}

// Moves a buffer to the most recently used end of its chain (the chain
// latch held).
void bpTouchLatched(DsmContext* context, BufferControl* buffer) {
  if ((buffer->flags & kBufferFixed) || !buffer->lruNext) return;
  BufferChain* chain = bpChainOf(context, buffer);
  if (!chain) return;
  bpNoteRecent(context, buffer);
  const ShmPtr self = buffer->self;
  if (chain->head == self) {
    chain->head = buffer->lruNext;
    return;
  }
  BufferControl* head = bpBuffer(context, chain->head);
  const ShmPtr last = head->lruPrev;
  if (last == self) return;
  // Out of its place and in again just before the head; the chain's count
  // and the private owner stay.
  bpBuffer(context, buffer->lruPrev)->lruNext = buffer->lruNext;
  bpBuffer(context, buffer->lruNext)->lruPrev = buffer->lruPrev;
  buffer->lruNext = chain->head;
  buffer->lruPrev = last;
  bpBuffer(context, last)->lruNext = self;
  head->lruPrev = self;
}

void bpTouch(DsmContext* context, BufferControl* buffer) {
  if ((buffer->flags & kBufferFixed) || !buffer->lruNext) return;
  // Read without the latch: a stale answer only leaves the order a little
  // older.
  const BufferChain* chain = bpChainOf(context, buffer);
  if (!chain || bpAmongRecent(context, chain, buffer)) return;
  if (bpPrivate(context)) {
    bpTouchLatched(context, buffer);
    return;
  }
  // Already the most recently used: nothing to move.
  if (chain->head && chain->head != buffer->self &&
      bpBuffer(context, chain->head)->lruPrev == buffer->self) {
    return;
  }
  bpLatch(context, kLatchLru);
  bpTouchLatched(context, buffer);
  bpUnlatch(context, kLatchLru);
}

// ---- The user's buffer stack.

void bpPush(DsmContext* context, BufferControl* buffer) {
  UserControl* user = bpMe(context);
  if (user->bufferDepth >= kBufferStackSize) {
    dbLogMessage(context, "%Gbuffer stack overflow");
    dsmThrowFatal(context, 2, 2);  // a format without the router still ends the call
  }
  user->bufferStack[user->bufferDepth++] = buffer->self;
}

void bpPop(DsmContext* context, BufferControl* buffer) {
  UserControl* user = bpMe(context);
  if (--user->bufferDepth < 0) {
    user->bufferDepth = 0;
    bpFatal(context, buffer, "bmPopBufferStack", kMsgStackNegative, {});
  }
  const int top = user->bufferDepth;
  if (user->bufferStack[top] == buffer->self) return;
  for (int i = top - 1; i >= 0; --i) {
    if (user->bufferStack[i] == buffer->self) {
      user->bufferStack[i] = user->bufferStack[top];
      return;
    }
  }
  bpFatal(context, buffer, "bmPopBufferStack", kMsgStackMissing, {{buffer->number}});
}

// ---- Waiters.

void bpWakeOne(DsmContext* context, BufferControl* buffer, UserControl* user) {
  buffer->firstWaiter = user->waitLink;
  if (!buffer->firstWaiter) buffer->lastWaiter = 0;
  user->waitLink = 0;
  user->awaited[1] = 0;
  waits->wake(context, user);
}

// Wakes from the front up to and including the first exclusive waiter, or
// only the share waiters at the front.
void bpWakeWaiters(DsmContext* context, BufferControl* buffer, bool sharesOnly) {
  while (UserControl* user = bpUser(context, buffer->firstWaiter)) {
    const bool exclusive = user->waitCode == kWaitExclusive;
    if (sharesOnly && exclusive) return;
    bpWakeOne(context, buffer, user);
    if (exclusive) return;
  }
}

void bpWaitForBuffer(DsmContext* context, BufferControl* buffer, int mode, bool front) {
  UserControl* user = bpMe(context);
  const ShmPtr self = bpUserPointer(context, user);
  user->waitLink = 0;
  if (front) {
    user->waitLink = buffer->firstWaiter;
    buffer->firstWaiter = self;
    if (!buffer->lastWaiter) buffer->lastWaiter = self;
  } else {
    if (UserControl* last = bpUser(context, buffer->lastWaiter)) {
      last->waitLink = self;
    } else {
      buffer->firstWaiter = self;
    }
    buffer->lastWaiter = self;
  }
  user->waitCode = (mode == kBmExclusive || front) ? kWaitExclusive : kWaitShare;
  if (mode == kBmShareNoWait) user->waitCode = kWaitShare;
  user->awaited[0] = buffer->number;
  user->awaited[1] = static_cast<int32_t>(buffer->self);
  ++buffer->waits;
  bpUnlock(context, buffer);
  waits->wait(context, user);
  user->awaited[1] = 0;
}

// ---- Hash chains, in ascending dbkey order. They change only under the
// hash latch; a lookup walks them without it and the buffer lock then
// confirms what it found, so a hit takes no hash latch. A buffer is never
// freed and every link names a buffer or none, so a walk that meets a
// chain being changed at worst misses the block; a miss is looked up
// again under the latch before the victim is linked in its place.

uint32_t bpBucketOf(DsmContext* context, int area, int32_t dbkey, int bits) {
  const uint32_t key = (static_cast<uint32_t>(dbkey) >> bits) + static_cast<uint32_t>(area);
  return key % static_cast<uint32_t>(bpPool(context)->buckets);
}

// Bounded by the number of buffers: links changed under the walk cannot
// keep it going.
BufferControl* bpHashFind(DsmContext* context, uint32_t bucket, int area, int32_t dbkey) {
  BufferPool* pool = bpPool(context);
  const SegmentTable* segments = context->environment->segments;
  ShmPtr at = bpLoad(pool->bucket[bucket]);
  for (int32_t steps = pool->bufferCount; at && steps > 0; --steps) {
    auto* b = static_cast<BufferControl*>(shmAddress(segments, at));
    const int32_t number = bpLoad(b->number);
    if (number > dbkey) return nullptr;
    if (number == dbkey && bpLoad(b->area) == area) return b;
    at = bpLoad(b->hashNext);
  }
  return nullptr;
}

void bpHashUnlink(DsmContext* context, BufferControl* buffer) {
  ShmPtr* link = &bpPool(context)->bucket[buffer->bucket];
  while (*link && *link != buffer->self) link = &bpBuffer(context, *link)->hashNext;
  if (!*link) bpFatal(context, buffer, "bmrehash", kMsgNotOnHashChain, {{buffer->number}});
  bpStore(*link, buffer->hashNext);
  bpStore(buffer->hashNext, ShmPtr{0});
}

void bpHashLink(DsmContext* context, BufferControl* buffer, uint32_t bucket) {
  ShmPtr* link = &bpPool(context)->bucket[bucket];
  while (*link && bpBuffer(context, *link)->number < buffer->number) {
    link = &bpBuffer(context, *link)->hashNext;
  }
  bpStore(buffer->hashNext, *link);
  bpStore(*link, buffer->self);
  bpStore(buffer->bucket, bucket);
}

// ---- Victims.

bool bpCandidate(const BufferControl* b) {
  return b->state == kBufferFree && !(b->flags & kBufferFixed) && !b->firstWaiter;
}

// A free buffer from the chain, returned locked and moved, under the chain
// latch, to the most recently used end, or into the chain `into` as a
// private buffer of `owner`; null when none.
BufferControl* bpLruVictim(DsmContext* context, BufferChain* chain, BufferChain* into = nullptr,
                           ShmPtr owner = 0) {
  BufferPool* pool = bpPool(context);
  bpLatch(context, kLatchLru);
  BufferControl* chosen = nullptr;
  BufferControl* remembered = nullptr;
  int depth = pool->scanDepth;
  BufferControl* b = bpBuffer(context, chain->head);
  for (int steps = 0; b && steps < chain->count && !chosen; ++steps) {
    BufferControl* next = bpBuffer(context, b->lruNext);
    if (bpCandidate(b)) {
      bpLock(context, b);
      if (bpCandidate(b)) {
        if (chain->count > 100 && b->secondChance > 0) {
          --b->secondChance;
        } else if (!(b->flags & kBufferModified) || depth < 2) {
          chosen = b;
          break;
        } else if (!remembered) {
          remembered = b;
        }
      }
      bpUnlock(context, b);
    }
    if (--depth <= 0 && remembered) {
      bpLock(context, remembered);
      if (bpCandidate(remembered)) {
        chosen = remembered;
        break;
      }
      bpUnlock(context, remembered);
      remembered = nullptr;
      depth = pool->scanDepth;
    }
    b = next;
  }
  if (chosen && into) {
    bpChainRemove(context, chain, chosen);
    bpChainAppend(context, into, chosen);
    chosen->privateOwner = owner;
  } else if (chosen) {
    bpTouchLatched(context, chosen);
  }
  // The chain's new head is the next victim: its control is fetched now,
  // while this block is read, and so is the start of its hash chain, which
  // the next rehash walks.
  if (const BufferControl* next = bpBuffer(context, chain->head)) {
    const auto* bytes = reinterpret_cast<const char*>(next);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
    __builtin_prefetch(bytes + 128);
    __builtin_prefetch(bytes + sizeof(BufferControl) - 1);
    if (bpLoad(next->area) != 0) {
      __builtin_prefetch(bpBuffer(context, bpLoad(pool->bucket[bpLoad(next->bucket)])));
    }
  }
  // A victim's latch-table entry lies above the chain latch on the latch
  // stack: swapped, the chain latch goes while the victim stays locked.
  if (chosen && !bpLockWords(context) && !bpPrivate(context)) latchSwapTop(context);
  bpUnlatch(context, kLatchLru);
  return chosen;
}

// The victim for a new block, locked: from the user's private chain (or
// into it) for share reads of a user with private buffers, else chain 0.
BufferControl* bpVictim(DsmContext* context, int mode) {
  BufferPool* pool = bpPool(context);
  UserControl* user = bpMe(context);
  BufferChain* privateChain = bpPrivateChain(context, user);
  if (privateChain && user->privateBuffers > 0 && mode == kBmShare) {
    if (privateChain->count < user->privateBuffers) {
      return bpLruVictim(context, &pool->chains[0], privateChain, bpUserPointer(context, user));
    }
    return bpLruVictim(context, privateChain);
  }
  return bpLruVictim(context, &pool->chains[0]);
}

void bpGiveUp(DsmContext* context, BufferControl* buffer) {
  bpPop(context, buffer);
  --buffer->useCount;
  buffer->state = kBufferFree;
  bpWakeWaiters(context, buffer, false);
  bpUnlock(context, buffer);
}

void bpWriteBuffer(DsmContext* context, BufferControl* buffer, int buffered);

// 0 with the buffer reserved, held, locked and filled; 1 when another user
// brought the block in meanwhile; 2 when no buffer is free.
int bpGetFreeBuffer(DsmContext* context, uint32_t bucket, int area, int32_t dbkey, int mode,
                    BufferControl** out) {
  BufferControl* buffer = bpVictim(context, mode);
  if (!buffer) return 2;
  buffer->state = kBufferReserved;
  ++buffer->useCount;
  bpPush(context, buffer);
  if (buffer->flags & kBufferModified) bpWriteBuffer(context, buffer, 1);
  if (buffer->firstWaiter) {
    bpGiveUp(context, buffer);
    return 2;
  }
  BufferPool* pool = bpPool(context);
  bpLatch(context, kLatchBufferHash);
  if (bpHashFind(context, bucket, area, dbkey)) {
    bpUnlatch(context, kLatchBufferHash);
    bpGiveUp(context, buffer);
    return 1;
  }
  const bool heldBlock = buffer->area != 0;
  if (heldBlock) bpHashUnlink(context, buffer);
  bpStore(buffer->area, int32_t{area});
  bpStore(buffer->number, dbkey);
  buffer->kind = kBlockKindDatabase;
  bpHashLink(context, buffer, bucket);
  if (!heldBlock) ++pool->usedBuffers;
  bpUnlatch(context, kLatchBufferHash);

  buffer->locks = buffer->modifications = buffer->writes = buffer->waits = 0;
  buffer->checkedAt = 0;
  ++buffer->loads;
  buffer->secondChance = 0;
  uint8_t* image = bmImageOf(context, buffer);
  if (mode == kBmMake) {
    std::memset(image, 0, kBlockHeaderSize);
    storeLE32(image, static_cast<uint32_t>(dbkey));
    bkBlockToExtentOffset(context, buffer);
  } else {
    bpUnlock(context, buffer);
    bkRead(context, buffer);
    bpLock(context, buffer);
    const uint8_t type = image[kBhType];
    if (type == kBlockIndex || type == kBlockIdxDbkey) buffer->secondChance = pool->secondChance;
    bpWakeWaiters(context, buffer, false);
  }
  *out = buffer;
  return 0;
}

// ---- The online backup's queue: buffers the backup must copy before they
// change, linked through their queue-4 links, under latch 15.

void bpQueuePush(DsmContext* context, BufferQueue* queue, BufferControl* buffer) {
  ShmPtr* links = buffer->queueLinks[queue->linkIndex];
  links[0] = queue->head;
  links[1] = 0;
  if (BufferControl* next = bpBuffer(context, queue->head)) next->queueLinks[queue->linkIndex][1] = buffer->self;
  queue->head = buffer->self;
  ++queue->count;
}

BufferControl* bpQueuePop(DsmContext* context, BufferQueue* queue) {
  BufferControl* buffer = bpBuffer(context, queue->head);
  if (!buffer) return nullptr;
  ShmPtr* links = buffer->queueLinks[queue->linkIndex];
  queue->head = links[0];
  if (BufferControl* next = bpBuffer(context, links[0])) next->queueLinks[queue->linkIndex][1] = 0;
  links[0] = links[1] = 0;
  --queue->count;
  return buffer;
}

uint16_t bpMasterBackupCounter(DsmContext* context) {
  BufferControl* master = bpBuffer(context, bpPool(context)->masterBuffer);
  return master ? loadLE16(bmImageOf(context, master) + kBhBackup) : 0;
}

// While an online backup runs, a change (modes 1, 4, 5) of a block above
// block 2 that the backup has still to copy waits until the backup has it:
// the buffer goes to the backup queue in state 5 without this user's
// hold, and the user waits; true when the caller must start again.
bool bpBackupCheck(DsmContext* context, BufferControl* buffer, int mode, int bits) {
  const BufferPool* pool = bpPool(context);
  if (pool->backupState[0] == 0 || bpPrivate(context)) return false;
  if (mode != kBmExclusive && mode != kBmIntent && mode != kBmMake) return false;
  if ((buffer->number >> bits) <= 2) return false;
  const uint16_t counter = loadLE16(bmImageOf(context, buffer) + kBhBackup);
  const AreaDescriptor* area = bkAreaDescriptor(context, buffer->area);
  if (!area || counter >= bpMasterBackupCounter(context) || counter < pool->backupLow ||
      buffer->number < area->backupLow || buffer->number > area->backupHigh) {
    return false;
  }
  buffer->state = kBufferBackup;
  bpPop(context, buffer);
  --buffer->useCount;
  bpLatch(context, MTL_BFP);
  bpQueuePush(context, &bpPool(context)->backupQueue, buffer);
  bpUnlatch(context, MTL_BFP);
  bpWaitForBuffer(context, buffer, mode, false);
  return true;
}

enum class Grant { Yes, Wait, Refuse };

// Whether a request of `mode` is granted on a buffer in state `state`.
Grant bpGrant(uint8_t state, int mode, bool owner, bool waiters) {
  switch (state) {
    case kBufferShare:
    case kBufferIntent:
      if (mode == kBmShare) return waiters ? Grant::Wait : Grant::Yes;
      return mode == kBmShareNoWait ? Grant::Yes : Grant::Wait;
    case kBufferExclusive:
      if (owner) return Grant::Yes;
      return mode == kBmShareNoWait ? Grant::Refuse : Grant::Wait;
    case kBufferReserved: return Grant::Wait;
    case kBufferBackup: return mode == kBmShareNoWait ? Grant::Refuse : Grant::Wait;
    default: return Grant::Yes;
  }
}

[[noreturn]] void bpBadMode(DsmContext* context, BufferControl* buffer, int mode) {
  bpFatal(context, buffer, "bmLockBuffer", kMsgBadModeOrState, {{mode, int{buffer->state}}});
}

// The state a granted request leaves; false when the buffer must not be
// touched.
bool bpSetState(DsmContext* context, BufferControl* buffer, int mode) {
  switch (mode) {
    case kBmShare:
      if (buffer->state != kBufferIntent) buffer->state = kBufferShare;
      bpCount(context, 1, kCountShare);
      return true;
    case kBmShareNoWait:
      if (buffer->state == kBufferFree) buffer->state = kBufferShare;
      else if (buffer->state != kBufferShare && buffer->state != kBufferIntent) bpBadMode(context, buffer, mode);
      return false;
    case kBmIntent:
      if (buffer->state != kBufferFree && buffer->state != kBufferShare) bpBadMode(context, buffer, mode);
      buffer->state = kBufferIntent;
      buffer->owner = bpUserPointer(context, bpMe(context));
      bpCount(context, 1, kCountIntent);
      return true;
    case kBmExclusive:
    case kBmMake:
      if (buffer->state != kBufferExclusive) {
        buffer->state = kBufferExclusive;
        buffer->owner = bpUserPointer(context, bpMe(context));
      }
      bpCount(context, 1, kCountExclusive);
      return true;
    default: bpBadMode(context, buffer, mode);
  }
}

// The image must still hold the buffer's block: message `message`, then
// the fatal, when it does not.
void bpCheckIdentity(DsmContext* context, const BufferControl* buffer, const uint8_t* image,
                     const char* routine, int message) {
  if (loadLE32(image) != static_cast<uint32_t>(buffer->number)) {
    dbMessageNumber(context, message, {{buffer->number}});
    bpFatal(context, buffer, routine, kMsgDbkeyRead, {{buffer->number}});
  }
}

void bpReleaseLock(DsmContext* context, BufferControl* buffer) {
  if (buffer->useCount < 1) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgUseCountLow, {{buffer->number, buffer->useCount}});
  }
  bpPop(context, buffer);
  if (--buffer->useCount == 0) {
    buffer->state = kBufferFree;
    buffer->owner = 0;
    bpWakeWaiters(context, buffer, false);
  } else if (buffer->useCount == 1 && buffer->state == kBufferIntent) {
    UserControl* first = bpUser(context, buffer->firstWaiter);
    if (first && buffer->firstWaiter == buffer->owner && first->waitCode == kWaitExclusive) {
      bpWakeOne(context, buffer, first);
    }
  }
}

void bpWriteBuffer(DsmContext* context, BufferControl* buffer, int buffered) {
  const uint64_t note = buffer->noteSequence;
  const bool modified = buffer->flags & kBufferModified;
  buffer->flags |= kBufferWriting;
  bpUnlock(context, buffer);
  if (bpControl(context)->integrity && note != 0) biFlush(context, note);
  bkWrite(context, buffer, buffered);
  BufferPool* pool = bpPool(context);
  if (!buffer->lruNext && !(buffer->flags & kBufferFixed)) {
    bpLatch(context, kLatchLru);
    buffer->chain = 0;
    bpChainInsert(context, &pool->chains[0], buffer);
    bpUnlatch(context, kLatchLru);
  }
  bpLock(context, buffer);
  if (buffer->flags & kBufferQueued) {
    bpLatch(context, kLatchCheckpointQueue);
    buffer->flags &= ~kBufferQueued;
    --pool->queuedBuffers;
    ++pool->history[pool->checkpointNumber % 8].written;
    bpUnlatch(context, kLatchCheckpointQueue);
  }
  ++buffer->writes;
  buffer->noteSequence = 0;
  buffer->flags &= ~(kBufferModified | kBufferWriting);
  if (modified && pool->modifiedBuffers > 0) --pool->modifiedBuffers;
}

// Writes a locked buffer under a hold of its own (free becomes share).
void bpWriteHeld(DsmContext* context, BufferControl* buffer, int buffered) {
  if (buffer->state == kBufferFree) buffer->state = kBufferShare;
  ++buffer->useCount;
  bpPush(context, buffer);
  bpWriteBuffer(context, buffer, buffered);
  bpReleaseLock(context, buffer);
}

uint32_t bpNow() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

void bmSetBiFlush(BiFlushTo flush) { biFlush = flush ? flush : bpNoFlush; }

void bmBackupQueueRelease(DsmContext* context, BufferControl* buffer) {
  bpLock(context, buffer);
  const AreaDescriptor* area = bkAreaDescriptor(context, buffer->area);
  const int bits = area ? area->recordBits & 0x1F : 0;
  if (buffer->state == kBufferBackup && (buffer->number >> bits) > 2) {
    // Copied: the block now carries the current backup counter, and the
    // change is written like any other.
    storeLE16(bmImageOf(context, buffer) + kBhBackup, bpMasterBackupCounter(context));
    if (!(buffer->flags & kBufferModified)) {
      buffer->flags |= kBufferModified;
      ++bpPool(context)->modifiedBuffers;
    }
  } else if (buffer->state != kBufferShare && buffer->state != kBufferIntent &&
             buffer->state != kBufferBackup) {
    bpUnlock(context, buffer);
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgBackupQueueState, {{buffer->number, int{buffer->state}}});
  }
  // Other users' share holds keep the block readable once it is copied.
  if (buffer->state == kBufferBackup) buffer->state = kBufferShare;
  bpReleaseLock(context, buffer);
  bpUnlock(context, buffer);
}

int bmFlushBufferQueue(DsmContext* context) {
  BufferPool* pool = bpPool(context);
  if (!pool) return 0;
  int released = 0;
  bpLatch(context, MTL_BFP);
  std::memset(pool->backupState, 0, sizeof pool->backupState);
  // Each buffer is taken off under the latch, then held and released
  // outside it: a buffer's lock is never taken under latch 15.
  while (BufferControl* buffer = bpQueuePop(context, &pool->backupQueue)) {
    bpUnlatch(context, MTL_BFP);
    bpLock(context, buffer);
    ++buffer->useCount;
    bpPush(context, buffer);
    bpUnlock(context, buffer);
    bmBackupQueueRelease(context, buffer);
    ++released;
    bpLatch(context, MTL_BFP);
  }
  bpUnlatch(context, MTL_BFP);
  return released;
}
void bmSetWaits(const BufferWaits* replacement) {
  waits = replacement ? replacement : &kSemaphoreWaits;
}

namespace {
std::atomic<uint32_t> poolGeneration{0};
}  // namespace

uint32_t bmPoolGeneration() { return poolGeneration.load(std::memory_order_relaxed); }

int bmInitPool(DsmContext* context) {
  poolGeneration.fetch_add(1, std::memory_order_relaxed);
  DbEnvironment* env = context->environment;
  DbSharedControl* control = env->control;
  StoragePool* shared = bkSharedPool(context);
  const int32_t configured =
      control->bufferCount > 0 ? control->bufferCount : (env->singleUser ? kSingleUserBuffers : 0);
  const int32_t buckets = control->bufferHash > 0 ? control->bufferHash : utNextPrime(configured / 4 + 1);
  auto* pool = static_cast<BufferPool*>(stGetZeroedEx(context, shared, bufferPoolBytes(buckets), 0));
  if (!pool) return kMsgNoBlockMemory;
  env->bufferPool = pool;
  pool->areaTable = env->areaTable ? stSharedPointer(context, env->areaTable) : 0;
  pool->bufferCount = pool->bufferCountCopy = configured + 2;
  // Seconds-since-open figures of the status tables count from here.
  pool->openTime = static_cast<int32_t>(std::time(nullptr));
  pool->buckets = buckets;
  pool->scanDepth = (pool->bufferCount <= 100 || env->privateMemory) ? 1 : 10;
  for (int c = 0; c < 4; ++c) pool->chains[c].latch = static_cast<uint16_t>(kLatchLru + c);
  for (int q = 0; q < 3; ++q) pool->unusedQueues[q].latch = static_cast<uint16_t>(kLatchLru + q);
  pool->pageWriterQueue = {0, 0, kQueuePageWriter, MTL_PWQ};
  pool->checkpointQueue = {0, 0, kQueueCheckpoint, kLatchCheckpointQueue};
  pool->backupQueue = {0, 0, kQueueBackup, MTL_BFP};
  const int blockSize = control->blockSize;
  const int perGroup = std::max(1, kImageGroupBytes / blockSize);
  uint8_t* images = nullptr;
  int left = 0;
  BufferControl* controls = nullptr;
  int controlsLeft = 0;
  ShmPtr* link = &pool->firstBuffer;
  for (int i = 0; i < pool->bufferCount; ++i) {
    if (left == 0) {
      left = std::min(perGroup, pool->bufferCount - i);
      auto* group = static_cast<uint8_t*>(
          stGetZeroedEx(context, shared, size_t(left) * blockSize + 4, 0));
      if (!group) return kMsgNoBlockMemory;
      images = group + (4 - reinterpret_cast<uintptr_t>(group) % 4) % 4;
    }
    // Buffer controls are carved in runs, side by side: a lookup touches
    // few pages.
    if (controlsLeft == 0) {
      controlsLeft = std::min(kControlRun, pool->bufferCount - i);
      controls = static_cast<BufferControl*>(
          stGetZeroedEx(context, shared, size_t(controlsLeft) * sizeof(BufferControl), 0));
      if (!controls) return kMsgNoBlockMemory;
    }
    BufferControl* buffer = controls++;
    --controlsLeft;
    buffer->self = stSharedPointer(context, buffer);
    buffer->image = stSharedPointer(context, images);
    images += blockSize;
    --left;
    buffer->latch = static_cast<uint16_t>(kFirstBufferLatch + i % 4);
    buffer->mapped = -1;
    buffer->kind = kBlockKindDatabase;
    bpChainInsert(context, &pool->chains[0], buffer);
    *link = buffer->self;
    link = &buffer->listNext;
  }
  return 0;
}

BufferControl* bmLockBuffer(DsmContext* context, int area, int32_t dbkey, int mode, int wait) {
  AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  const int bits = descriptor ? descriptor->recordBits & 0x1F : 0;
  if (!descriptor || dbkey < (1 << bits) || dbkey >= descriptor->firstDbkeyBeyond) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgDbkeyOutsideArea, {{area, dbkey}});
  }
  dbkey &= -(1 << bits);
  const uint32_t bucket = bpBucketOf(context, area, dbkey, bits);
  const bool shared = !bpPrivate(context);
  for (int busy = 0;;) {
    // A block missed by the latch-free walk (being linked meanwhile) is
    // found again under the hash latch before a victim takes its place.
    BufferControl* buffer = bpHashFind(context, bucket, area, dbkey);
    bool fresh = false;
    if (buffer) {
      // A hit reads all of the control and the image's first bytes: their
      // lines are fetched side by side while the lock is taken.
      const auto* control = reinterpret_cast<const char*>(buffer);
      __builtin_prefetch(control + 64);
      __builtin_prefetch(control + sizeof(BufferControl) - 1);
      __builtin_prefetch(bmImageOf(context, buffer));
      bpLock(context, buffer);
      if (buffer->area != area || buffer->number != dbkey) {
        bpUnlock(context, buffer);
        continue;
      }
      // The user's own pointer is looked up only for an exclusive hold:
      // share hits never need it.
      const bool owner = buffer->state == kBufferExclusive &&
                         buffer->owner == bpUserPointer(context, bpMe(context));
      const Grant grant = bpGrant(buffer->state, mode, owner, buffer->firstWaiter != 0);
      if (grant == Grant::Refuse) {
        bpUnlock(context, buffer);
        return nullptr;
      }
      if (grant == Grant::Wait) {
        if (!wait) {
          bpUnlock(context, buffer);
          return nullptr;
        }
        bpWaitForBuffer(context, buffer, mode, mode == kBmShareNoWait);
        continue;
      }
      if (owner) mode = kBmExclusive;
      ++buffer->useCount;
      bpPush(context, buffer);
    } else {
      const int result = bpGetFreeBuffer(context, bucket, area, dbkey, mode, &buffer);
      if (result == 1) continue;
      if (result == 2) {
        if (shared && ++busy <= kBusyTries) {
          bpCount(context, 0, kCountBufferWait);
          dbSleepMs(context, 1000);
          continue;
        }
        bkAbnormalEndSet(context);
        dbFatalMessage(context, context->environment->databaseKind == kDatabaseTemporary
                                    ? kMsgNoTempBuffer
                                    : kMsgNoFreeBuffer);
      }
      buffer->state = kBufferFree;
      fresh = true;
    }
    const uint32_t found = loadLE32(bmImageOf(context, buffer));
    if (found != static_cast<uint32_t>(dbkey)) {
      bpReleaseLock(context, buffer);
      bpUnlock(context, buffer);
      bpFatal(context, buffer, "bmLockBuffer", kMsgBufferHoldsOther, {{dbkey >> bits, found}});
    }
    if (bpBackupCheck(context, buffer, mode, bits)) continue;
    const bool touch = bpSetState(context, buffer, mode);
    ++buffer->locks;
    bpUnlock(context, buffer);
    if (touch && !fresh) bpTouch(context, buffer);
    return buffer;
  }
}

BufferControl* bmLocateBlock(DsmContext* context, int area, int32_t dbkey, int mode) {
  return bmLockBuffer(context, area, dbkey, mode, 1);
}

BufferControl* bmLockMasterBlock(DsmContext* context, int mode) {
  if (!bkAreaDescriptor(context, kAreaSchema)) return nullptr;
  return bmLockBuffer(context, kAreaSchema, 1 << bpRecordBits(context, kAreaSchema), mode, 1);
}

uint8_t* bmMasterImage(DsmContext* context, int mode, BufferControl** held) {
  *held = bmLockMasterBlock(context, mode);
  return bmImageOf(context, *held);
}

void bmReleaseBuffer(DsmContext* context, BufferControl* buffer) {
  if (!buffer) return;
  bpLock(context, buffer);
  bpCheckIdentity(context, buffer, bmImageOf(context, buffer), "bmReleaseBuffer", kMsgReleaseIdentity);
  if (buffer->useCount < 1) dbFatalMessage(context, kMsgReleaseUnheld, {{buffer->number}});
  bpReleaseLock(context, buffer);
  bpUnlock(context, buffer);
}

void bmMarkModified(DsmContext* context, BufferControl* buffer, uint64_t noteSequence) {
  if (bpPosition(context, buffer) > 1 && buffer->state != kBufferExclusive) {
    bpFatal(context, buffer, "bmMarkModified", kMsgModifiedUnlocked, {{buffer->number}});
  }
  uint8_t* image = bmImageOf(context, buffer);
  bpCheckIdentity(context, buffer, image, "bmMarkModified", kMsgMarkIdentity);
  ++buffer->modifications;
  buffer->noteSequence = noteSequence;
  if (buffer->flags & kBufferModified) return;
  BufferPool* pool = bpPool(context);
  bpLock(context, buffer);
  buffer->flags |= kBufferModified;
  if (BufferControl* master = bpBuffer(context, pool->masterBuffer)) {
    std::memcpy(image + kBhBackup, bmImageOf(context, master) + kBhBackup, 2);
  }
  bpUnlock(context, buffer);
  ++pool->modifiedBuffers;
}

void bmUpgrade(DsmContext* context, BufferControl* buffer) {
  bpLock(context, buffer);
  const ShmPtr me = bpUserPointer(context, bpMe(context));
  if (buffer->state != kBufferIntent || buffer->owner != me) {
    bpUnlock(context, buffer);
    bpFatal(context, buffer, "bmUpgrade", kMsgUpgradeNotIntent, {{buffer->number}});
  }
  while (buffer->useCount != 1) {
    bpCount(context, 1, kCountIntent);
    bpWaitForBuffer(context, buffer, kBmExclusive, true);
    bpLock(context, buffer);
  }
  buffer->state = kBufferExclusive;
  bpUnlock(context, buffer);
}

void bmDowngrade(DsmContext* context, BufferControl* buffer) {
  bpLock(context, buffer);
  const ShmPtr me = bpUserPointer(context, bpMe(context));
  if (buffer->state != kBufferExclusive || buffer->owner != me) {
    bpUnlock(context, buffer);
    dbLogMessage(context, "%GInvalid buffer lock down grade %D %l",
                 {{buffer->number, int{buffer->state}}});
    dsmThrowFatal(context, 2, 2);
  }
  buffer->state = kBufferIntent;
  bpWakeWaiters(context, buffer, true);
  bpUnlock(context, buffer);
}

BufferControl* bmFindBuffer(DsmContext* context, int area, int32_t dbkey) {
  UserControl* user = bpMe(context);
  const int bits = bpRecordBits(context, area);
  dbkey &= -(1 << bits);
  for (int i = user->bufferDepth - 1; i >= 0; --i) {
    BufferControl* buffer = bpBuffer(context, user->bufferStack[i]);
    if (buffer && buffer->area == area && buffer->number == dbkey) return buffer;
  }
  BufferControl probe{};
  probe.area = area;
  probe.number = dbkey;
  probe.kind = kBlockKindDatabase;
  bpReport(context, &probe, "bmFindBuffer");
  dbFatalMessage(context, kMsgNotHeld, {{area, dbkey}});
}

uint8_t* bmBlockAddress(DsmContext* context, BufferControl* buffer) {
  return bmImageOf(context, buffer);
}

int bmBufferArea(DsmContext*, BufferControl* buffer) { return buffer->area; }

void bmRemapAreaBuffers(DsmContext* context, int area) {
  BufferPool* pool = bpPool(context);
  if (!pool) return;
  for (BufferControl* b = bpBuffer(context, pool->firstBuffer); b; b = bpBuffer(context, b->listNext)) {
    if (b->area == area && b->mapped == -1 && b->extent != 0) bkBlockToExtentOffset(context, b);
  }
}

int64_t bmBufferBlockNumber(DsmContext* context, const BufferControl* buffer) {
  if (buffer->kind > kBlockKindTwoPhase) {
    dbFatalMessage(context, kMsgBlockKind, {{int{buffer->kind}}});
  }
  return bpPosition(context, buffer);
}

void bmFlushAll(DsmContext* context, int writeNow) {
  BufferPool* pool = bpPool(context);
  if (bpControl(context)->integrity) biFlush(context, UINT64_MAX);
  bpLatch(context, kLatchCheckpointQueue);
  CheckpointEntry& closing = pool->history[pool->checkpointNumber % 8];
  if (closing.endTime == 0) closing.endTime = bpNow();
  closing.stillQueued = pool->queuedBuffers;
  ++pool->checkpointNumber;
  CheckpointEntry& entry = pool->history[pool->checkpointNumber % 8];
  entry = CheckpointEntry{};
  entry.startTime = bpNow();
  entry.modifiedAtStart = pool->modifiedBuffers;
  bpUnlatch(context, kLatchCheckpointQueue);
  int queued = 0;
  for (BufferControl* b = bpBuffer(context, pool->firstBuffer); b;
       b = bpBuffer(context, b->listNext)) {
    bpLock(context, b);
    b->noteSequence = 0;
    if ((b->flags & kBufferModified) && !(b->flags & kBufferWriting)) {
      if (!(b->flags & kBufferQueued) && writeNow == 0) {
        bpLatch(context, kLatchCheckpointQueue);
        b->flags |= kBufferQueued;
        ++pool->queuedBuffers;
        ++queued;
        bpUnlatch(context, kLatchCheckpointQueue);
      } else {
        bpWriteHeld(context, b, 1);
      }
    }
    bpUnlock(context, b);
  }
  bpLatch(context, kLatchCheckpointQueue);
  entry.queued = queued;
  bpUnlatch(context, kLatchCheckpointQueue);
}

void bmFlushMasterBlock(DsmContext* context) {
  BufferPool* pool = bpPool(context);
  BufferControl* master = bpBuffer(context, pool->masterBuffer);
  if (!master) return;
  bpLock(context, master);
  bpWriteHeld(context, master, 0);
  bpUnlock(context, master);
}

void bmLoadMasterBlock(DsmContext* context) {
  BufferPool* pool = bpPool(context);
  BufferControl* master = bmLockMasterBlock(context, kBmShare);
  pool->masterBuffer = master->self;
  master->flags |= kBufferFixed;
  bpLatch(context, kLatchLru);
  bpChainRemove(context, &pool->chains[0], master);
  bpUnlatch(context, kLatchLru);
  bmReleaseBuffer(context, master);
}

int bmPrivateBuffersSet(DsmContext* context, int count) {
  UserControl* user = bpMe(context);
  if (count == 0 || count < user->privateBuffers) {
    bmPrivateBuffersFree(context, user);
    if (count == 0) return 0;
  }
  if (!user->privateChain) {
    auto* chain = static_cast<BufferChain*>(
        stGetZeroedEx(context, bkSharedPool(context), sizeof(BufferChain), 0));
    if (!chain) dbFatalMessage(context, kMsgNoBlockMemory);
    chain->latch = kLatchLru;
    user->privateChain = stSharedPointer(context, chain);
  }
  DbSharedControl* control = bpControl(context);
  bpLatch(context, kLatchLru);
  int wanted = count - user->privateBuffers;
  const int quarter = bpPool(context)->bufferCount / 4;
  const bool cut = wanted > control->privateAllowance || control->privateTotal + wanted > quarter;
  if (cut) {
    wanted = std::min(wanted, control->privateAllowance);
    wanted = std::max(0, std::min(wanted, quarter - control->privateTotal));
  }
  control->privateTotal += wanted;
  user->privateBuffers += wanted;
  bpUnlatch(context, kLatchLru);
  if (cut) {
    if (wanted > 0) {
      dbMessageNumber(context, kMsgPrivateCut, {{count, user->privateBuffers}});
    } else {
      dbMessageNumber(context, kMsgPrivateNone, {{count}});
    }
  }
  return 0;
}

void bmPrivateBuffersFree(DsmContext* context, UserControl* user) {
  BufferChain* chain = bpPrivateChain(context, user);
  if (!chain) return;
  BufferPool* pool = bpPool(context);
  bpLatch(context, kLatchLru);
  while (BufferControl* b = bpBuffer(context, chain->head)) {
    bpChainRemove(context, chain, b);
    b->chain = 0;
    bpChainInsert(context, &pool->chains[0], b);
  }
  stFree(context, bkSharedPool(context), chain);
  user->privateChain = 0;
  bpControl(context)->privateTotal -= user->privateBuffers;
  user->privateBuffers = 0;
  bpUnlatch(context, kLatchLru);
}

int bmReleaseUserStack(DsmContext* context, UserControl* user) {
  UserControl* saved = context->user;
  context->user = user;
  int released = 0;
  while (user->bufferDepth > 0 && released < 1001) {
    BufferControl* buffer = bpBuffer(context, user->bufferStack[user->bufferDepth - 1]);
    if (buffer->state > kBufferIntent) bkAbnormalEndSet(context);
    bpLock(context, buffer);
    bpReleaseLock(context, buffer);
    bpUnlock(context, buffer);
    ++released;
  }
  context->user = saved;
  return released;
}

void bmUserLatchRelease(DsmContext* context) {
  UserControl* user = bpMe(context);
  if (user->waitCode != kWaitShare && user->waitCode != kWaitExclusive) return;
  BufferControl* buffer = bpBuffer(context, static_cast<ShmPtr>(user->awaited[1]));
  if (!buffer) return;
  const ShmPtr self = bpUserPointer(context, user);
  bpLock(context, buffer);
  ShmPtr previous = 0;
  for (ShmPtr at = buffer->firstWaiter; at; at = bpUser(context, at)->waitLink) {
    if (at == self) {
      if (previous) {
        bpUser(context, previous)->waitLink = user->waitLink;
      } else {
        buffer->firstWaiter = user->waitLink;
      }
      if (buffer->lastWaiter == self) buffer->lastWaiter = previous;
      break;
    }
    previous = at;
  }
  user->waitLink = 0;
  user->awaited[1] = 0;
  user->waitCode = 0;
  bpUnlock(context, buffer);
}

void bmLogBufferInit(DsmContext* context, BufferControl* buffer, int logBlockSize) {
  const int size = buffer->kind == kBlockKindTwoPhase ? 16384 : logBlockSize;
  void* image = stGetZeroedEx(context, bkSharedPool(context), static_cast<size_t>(size), 0);
  if (!image) dbFatalMessage(context, kMsgNoBlockMemory);
  buffer->image = stSharedPointer(context, image);
}
