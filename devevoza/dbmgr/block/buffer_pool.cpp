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

constexpr int kLatchBufferHash = 16;
constexpr int kLatchCheckpointQueue = 19;
constexpr int kLatchLru = 20;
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

// The block image (set once by the pool, never moved).
uint8_t* bpImage(DsmContext* context, const BufferControl* buffer) {
  return static_cast<uint8_t*>(shmAddress(context->environment->segments, buffer->image));
}

// Fields read by lookups that take no latch (the hash links, and a
// buffer's area and dbkey) are written and read as atomics; statistics and
// the LRU stamps as relaxed ones, where a lost count does no harm.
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
void bpBump(T& field) {
  bpStore(field, static_cast<T>(bpPeek(field) + 1), std::memory_order_relaxed);
}

// A private environment counts nothing. The wait (selector 0) and lock
// request (1) counters are statistics: a shared count is bumped without a
// locked add, which would cost more than the lookup it counts, so a count
// may be lost when two users bump it at once.
void bpCount(DsmContext* context, int selector, int counter) {
  LatchTable* latches = context->environment->latches;
  if (bpPrivate(context) || !latches) return;
  bpBump(selector == 0 ? latches->waitCounters[counter] : latches->grantCounters[counter]);
}

// ---- Hold words. Under the buffer's latch every change is a
// compare-exchange: a latch-free share hit or release may change the count
// meanwhile (only of a free or share-held buffer nobody waits for).

uint8_t bpState(const BufferControl* buffer) { return bmHoldState(bmHold(buffer)); }
int32_t bpUseCount(const BufferControl* buffer) { return bmHoldCount(bmHold(buffer)); }

constexpr uint32_t bpHoldWord(uint32_t old, uint8_t state, int32_t count) {
  return (old & kHoldWaiters) | (static_cast<uint32_t>(count) << 16) | state;
}

bool bpHoldSwap(BufferControl* buffer, uint32_t expected, uint32_t next) {
  return std::atomic_ref<uint32_t>(buffer->hold)
      .compare_exchange_strong(expected, next, std::memory_order_acq_rel, std::memory_order_acquire);
}

// Replaces the word by change(word); the new word.
template <typename Change>
uint32_t bpHoldChange(BufferControl* buffer, Change change) {
  std::atomic_ref<uint32_t> word(buffer->hold);
  uint32_t old = word.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t next = change(old);
    if (word.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return next;
    }
  }
}

void bpSetHoldState(BufferControl* buffer, uint8_t state) {
  bpHoldChange(buffer, [state](uint32_t w) { return (w & ~kHoldStateMask) | state; });
}

// The waiters flag follows the waiter queue (changed under the latch).
void bpMarkWaiters(BufferControl* buffer) {
  bpHoldChange(buffer, [](uint32_t w) { return w | kHoldWaiters; });
}
void bpUnmarkWaitersWhenNone(BufferControl* buffer) {
  if (!buffer->firstWaiter) bpHoldChange(buffer, [](uint32_t w) { return w & ~kHoldWaiters; });
}

bool bpShareable(uint32_t hold) {
  const uint8_t state = bmHoldState(hold);
  return !(hold & kHoldWaiters) && (state == kBufferFree || state == kBufferShare);
}

// A share hold taken without the buffer's latch; false when the buffer is
// neither free nor share-held, or users wait for it (the latch's path then
// queues the request behind them).
bool bpPinShare(DsmContext* context, BufferControl* buffer) {
  std::atomic_ref<uint32_t> word(buffer->hold);
  uint32_t old = word.load(std::memory_order_relaxed);
  for (;;) {
    if (!bpShareable(old)) return false;
    const uint32_t next = ((old & ~kHoldStateMask) + kHoldOne) | kBufferShare;
    if (context->environment->privateMemory) {
      word.store(next, std::memory_order_relaxed);
      return true;
    }
    if (word.compare_exchange_weak(old, next, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
  }
}

// Gives a share hold back without the latch; false when users wait (the
// latch's path wakes them) or the buffer is not share-held.
bool bpUnpinShare(DsmContext* context, BufferControl* buffer) {
  std::atomic_ref<uint32_t> word(buffer->hold);
  uint32_t old = word.load(std::memory_order_relaxed);
  for (;;) {
    if ((old & kHoldWaiters) || bmHoldState(old) != kBufferShare || bmHoldCount(old) < 1) return false;
    const uint32_t next = bmHoldCount(old) == 1 ? bpHoldWord(old, kBufferFree, 0) : old - kHoldOne;
    if (context->environment->privateMemory) {
      word.store(next, std::memory_order_relaxed);
      return true;
    }
    if (word.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed)) {
      return true;
    }
  }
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

// A buffer that becomes the most recent of its chain takes the chain's next
// touch number; one put at the victim end takes a number long past.
void bpStampRecent(BufferChain* chain, BufferControl* buffer) {
  const uint32_t touch = bpPeek(chain->touches) + 1;
  bpStore(chain->touches, touch, std::memory_order_relaxed);
  bpStore(buffer->touchedAt, touch, std::memory_order_relaxed);
}

// Chains longer than this keep an approximate order: a buffer among the
// most recent quarter is left in place on a hit (no chain latch taken); it
// is that far from being a victim, and the order it would lose lies among
// buffers that are.
constexpr int32_t kExactOrderBuffers = 100;

bool bpAmongRecent(const BufferChain* chain, const BufferControl* buffer) {
  const int32_t count = bpPeek(chain->count);
  return count > kExactOrderBuffers &&
         bpPeek(chain->touches) - bpPeek(buffer->touchedAt) < static_cast<uint32_t>(count) / 4;
}

void bpLinkBefore(DsmContext* context, BufferChain* chain, BufferControl* buffer) {
  const ShmPtr self = buffer->self;
  bpStampRecent(chain, buffer);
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
  bpBump(chain->count);
}

// Joins the chain as its new head: the next victim.
void bpChainInsert(DsmContext* context, BufferChain* chain, BufferControl* buffer) {
  bpLinkBefore(context, chain, buffer);
  chain->head = buffer->self;
  bpStore(buffer->touchedAt, bpPeek(chain->touches) - 0x80000000u, std::memory_order_relaxed);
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
  bpStore(chain->count, chain->count - 1, std::memory_order_relaxed);
}

// Moves a buffer to the most recently used end of its chain (the chain
// latch held).
void bpTouchLatched(DsmContext* context, BufferControl* buffer) {
  if ((buffer->flags & kBufferFixed) || !buffer->lruNext) return;
  BufferChain* chain = bpChainOf(context, buffer);
  if (!chain) return;
  bpStampRecent(chain, buffer);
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
  if (!chain || bpAmongRecent(chain, buffer)) return;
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
  bpUnmarkWaitersWhenNone(buffer);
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
  bpMarkWaiters(buffer);
  bpUnlock(context, buffer);
  waits->wait(context, user);
  user->awaited[1] = 0;
}

// ---- Hash chains, in ascending dbkey order. They change only under the
// hash latch; a lookup walks them without it and the buffer's hold word or
// lock then confirms what it found, so a hit takes no hash latch. A buffer
// is never freed and every link names a buffer or none, so a walk that
// meets a chain being changed at worst misses the block; a miss is looked
// up again under the latch before the victim is linked in its place.

// The remainder of key by the bucket count through the pool's reciprocal
// (two multiplications instead of a division on every lookup).
uint64_t bpBucketMagic(uint32_t buckets) { return UINT64_MAX / buckets + 1; }

uint32_t bpBucketOf(DsmContext* context, int area, int32_t dbkey, int bits) {
  const BufferPool* pool = bpPool(context);
  const uint32_t key = (static_cast<uint32_t>(dbkey) >> bits) + static_cast<uint32_t>(area);
  const uint64_t magic = uint64_t{pool->bucketMagic[1]} << 32 | pool->bucketMagic[0];
  const uint64_t fraction = magic * key;
  return static_cast<uint32_t>(
      (static_cast<unsigned __int128>(fraction) * static_cast<uint32_t>(pool->buckets)) >> 64);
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
  return bmHold(b) == kBufferFree && !(b->flags & kBufferFixed) && !b->firstWaiter;
}

// A candidate (its latch held) becomes reserved with one hold, unless a
// latch-free share hit took it meanwhile.
bool bpClaim(BufferControl* b) {
  return bpCandidate(b) && bpHoldSwap(b, kBufferFree, bpHoldWord(0, kBufferReserved, 1));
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
          if (bpClaim(b)) {
            chosen = b;
            break;
          }
        } else if (!remembered) {
          remembered = b;
        }
      }
      bpUnlock(context, b);
    }
    if (--depth <= 0 && remembered) {
      bpLock(context, remembered);
      if (bpClaim(remembered)) {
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
    bpLinkBefore(context, into, chosen);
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

// The victim for a new block, locked and reserved with one hold: from the user's private chain (or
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
  bpHoldChange(buffer, [](uint32_t w) { return bpHoldWord(w, kBufferFree, bmHoldCount(w) - 1); });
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
  uint8_t* image = bpImage(context, buffer);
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

[[noreturn]] void bpBadMode(DsmContext* context, BufferControl* buffer, uint8_t state, int mode) {
  bpFatal(context, buffer, "bmLockBuffer", kMsgBadModeOrState, {{mode, int{state}}});
}

// The state a granted request of `mode` leaves on a buffer in `state`.
uint8_t bpGrantedState(DsmContext* context, BufferControl* buffer, uint8_t state, int mode) {
  switch (mode) {
    case kBmShare: return state == kBufferIntent ? kBufferIntent : kBufferShare;
    case kBmShareNoWait:
      if (state == kBufferFree) return kBufferShare;
      if (state != kBufferShare && state != kBufferIntent) bpBadMode(context, buffer, state, mode);
      return state;
    case kBmIntent:
      if (state != kBufferFree && state != kBufferShare) bpBadMode(context, buffer, state, mode);
      return kBufferIntent;
    case kBmExclusive:
    case kBmMake: return kBufferExclusive;
    default: bpBadMode(context, buffer, state, mode);
  }
}

// After a grant that left the state: an intent or new exclusive hold names
// its owner, and the request is counted.
void bpGranted(DsmContext* context, BufferControl* buffer, uint8_t before, int mode) {
  switch (mode) {
    case kBmShare: bpCount(context, 1, kCountShare); return;
    case kBmIntent:
      buffer->owner = bpUserPointer(context, bpMe(context));
      bpCount(context, 1, kCountIntent);
      return;
    case kBmExclusive:
    case kBmMake:
      if (before != kBufferExclusive) buffer->owner = bpUserPointer(context, bpMe(context));
      bpCount(context, 1, kCountExclusive);
      return;
    default: return;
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

// Gives up one hold (its latch held), waking who may go on.
void bpDropHold(DsmContext* context, BufferControl* buffer) {
  const uint32_t hold = bpHoldChange(buffer, [](uint32_t w) {
    const int32_t count = bmHoldCount(w) - 1;
    return bpHoldWord(w, count == 0 ? kBufferFree : bmHoldState(w), count);
  });
  if (bmHoldCount(hold) == 0) {
    buffer->owner = 0;
    bpWakeWaiters(context, buffer, false);
  } else if (bmHoldCount(hold) == 1 && bmHoldState(hold) == kBufferIntent) {
    UserControl* first = bpUser(context, buffer->firstWaiter);
    if (first && buffer->firstWaiter == buffer->owner && first->waitCode == kWaitExclusive) {
      bpWakeOne(context, buffer, first);
    }
  }
}

void bpReleaseLock(DsmContext* context, BufferControl* buffer) {
  const int32_t count = bpUseCount(buffer);
  if (count < 1) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgUseCountLow, {{buffer->number, count}});
  }
  bpPop(context, buffer);
  bpDropHold(context, buffer);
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
  bpHoldChange(buffer, [](uint32_t w) {
    const uint8_t state = bmHoldState(w) == kBufferFree ? kBufferShare : bmHoldState(w);
    return bpHoldWord(w, state, bmHoldCount(w) + 1);
  });
  bpPush(context, buffer);
  bpWriteBuffer(context, buffer, buffered);
  bpReleaseLock(context, buffer);
}

uint32_t bpNow() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

void bmSetBiFlush(BiFlushTo flush) { biFlush = flush ? flush : bpNoFlush; }
void bmSetWaits(const BufferWaits* replacement) {
  waits = replacement ? replacement : &kSemaphoreWaits;
}

int bmInitPool(DsmContext* context) {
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
  pool->buckets = buckets;
  const uint64_t magic = bpBucketMagic(static_cast<uint32_t>(buckets));
  pool->bucketMagic[0] = static_cast<uint32_t>(magic);
  pool->bucketMagic[1] = static_cast<uint32_t>(magic >> 32);
  pool->scanDepth = (pool->bufferCount <= 100 || env->privateMemory) ? 1 : 10;
  for (int c = 0; c < 4; ++c) pool->chains[c].latch = static_cast<uint16_t>(kLatchLru + c);
  for (int q = 0; q < 3; ++q) pool->unusedQueues[q].latch = static_cast<uint16_t>(kLatchLru + q);
  pool->pageWriterQueue = {0, 0, kQueuePageWriter, 17};
  pool->checkpointQueue = {0, 0, kQueueCheckpoint, kLatchCheckpointQueue};
  pool->backupQueue = {0, 0, kQueueBackup, 15};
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

namespace {

// The image must hold the block just locked: message 355 and the fatal
// when it does not (the hold given up first).
void bpCheckLocked(DsmContext* context, BufferControl* buffer, int32_t dbkey, int bits) {
  const uint32_t found = loadLE32(bpImage(context, buffer));
  if (found == static_cast<uint32_t>(dbkey)) return;
  bpLock(context, buffer);
  bpReleaseLock(context, buffer);
  bpUnlock(context, buffer);
  bpFatal(context, buffer, "bmLockBuffer", kMsgBufferHoldsOther, {{dbkey >> bits, found}});
}

// A share hit without the buffer's latch: the hold is taken on the hold
// word and then the buffer's block confirmed (a buffer that took another
// block before the hold is given back). False when the latch's path must
// decide.
bool bpShareHit(DsmContext* context, BufferControl* buffer, int area, int32_t dbkey, int bits) {
  if (!bpPinShare(context, buffer)) return false;
  if (bpLoad(buffer->area) != area || bpLoad(buffer->number) != dbkey) {
    if (!bpUnpinShare(context, buffer)) {
      bpLock(context, buffer);
      bpDropHold(context, buffer);
      bpUnlock(context, buffer);
    }
    return false;
  }
  bpPush(context, buffer);
  bpCheckLocked(context, buffer, dbkey, bits);
  bpCount(context, 1, kCountShare);
  bpBump(buffer->locks);
  bpTouch(context, buffer);
  return true;
}

}  // namespace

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
    BufferControl* buffer = bpHashFind(context, bucket, area, dbkey);
    if (buffer) {
      // A hit reads all of the control and the image's first bytes: their
      // lines are fetched side by side while the hold is taken.
      const auto* control = reinterpret_cast<const char*>(buffer);
      __builtin_prefetch(control + 64);
      __builtin_prefetch(control + sizeof(BufferControl) - 1);
      __builtin_prefetch(bpImage(context, buffer));
      if (mode == kBmShare && bpShareHit(context, buffer, area, dbkey, bits)) return buffer;
    }
    // A block missed by the latch-free walk (being linked meanwhile) is
    // found again under the hash latch before the victim takes its place.
    if (buffer) {
      bpLock(context, buffer);
      if (buffer->area != area || buffer->number != dbkey) {
        bpUnlock(context, buffer);
        continue;
      }
      const uint32_t hold = bmHold(buffer);
      const uint8_t state = bmHoldState(hold);
      // The user's own pointer is looked up only for an exclusive hold:
      // share requests never need it.
      const bool owner = state == kBufferExclusive &&
                         buffer->owner == bpUserPointer(context, bpMe(context));
      const Grant grant = bpGrant(state, mode, owner, buffer->firstWaiter != 0);
      if (grant == Grant::Refuse) {
        bpUnlock(context, buffer);
        return nullptr;
      }
      if (grant == Grant::Wait) {
        if (!wait) {
          bpUnlock(context, buffer);
          return nullptr;
        }
        // The wait is decided on the word just read: once the waiters flag
        // is on it no latch-free hit or release changes the word, and a
        // change before it means deciding again.
        if (!bpHoldSwap(buffer, hold, hold | kHoldWaiters)) {
          bpUnlock(context, buffer);
          continue;
        }
        bpWaitForBuffer(context, buffer, mode, mode == kBmShareNoWait);
        continue;
      }
      if (owner) mode = kBmExclusive;
      const uint8_t next = bpGrantedState(context, buffer, state, mode);
      if (!bpHoldSwap(buffer, hold, bpHoldWord(hold, next, bmHoldCount(hold) + 1))) {
        bpUnlock(context, buffer);
        continue;
      }
      bpGranted(context, buffer, state, mode);
      bpPush(context, buffer);
      bpUnlock(context, buffer);
      bpCheckLocked(context, buffer, dbkey, bits);
      bpBump(buffer->locks);
      if (mode != kBmShareNoWait) bpTouch(context, buffer);
      return buffer;
    }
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
    // A new block: reserved until here, so no one else holds it.
    bpSetHoldState(buffer, bpGrantedState(context, buffer, kBufferFree, mode));
    bpGranted(context, buffer, kBufferFree, mode);
    bpUnlock(context, buffer);
    bpCheckLocked(context, buffer, dbkey, bits);
    bpBump(buffer->locks);
    return buffer;
  }
}

BufferControl* bmLocateBlock(DsmContext* context, int area, int32_t dbkey, int mode) {
  return bmLockBuffer(context, area, dbkey, mode, 1);
}

// A share hold nobody waits behind is given back without the buffer's
// latch; the block cannot change under a hold, so it is checked first
// without the latch too.
void bmReleaseBuffer(DsmContext* context, BufferControl* buffer) {
  if (!buffer) return;
  bpCheckIdentity(context, buffer, bpImage(context, buffer), "bmReleaseBuffer", kMsgReleaseIdentity);
  if (bpUseCount(buffer) < 1) dbFatalMessage(context, kMsgReleaseUnheld, {{buffer->number}});
  bpPop(context, buffer);
  if (bpUnpinShare(context, buffer)) return;
  bpLock(context, buffer);
  bpDropHold(context, buffer);
  bpUnlock(context, buffer);
}

void bmMarkModified(DsmContext* context, BufferControl* buffer, uint64_t noteSequence) {
  if (bpPosition(context, buffer) > 1 && bpState(buffer) != kBufferExclusive) {
    bpFatal(context, buffer, "bmMarkModified", kMsgModifiedUnlocked, {{buffer->number}});
  }
  uint8_t* image = bpImage(context, buffer);
  bpCheckIdentity(context, buffer, image, "bmMarkModified", kMsgMarkIdentity);
  ++buffer->modifications;
  buffer->noteSequence = noteSequence;
  if (buffer->flags & kBufferModified) return;
  BufferPool* pool = bpPool(context);
  bpLock(context, buffer);
  buffer->flags |= kBufferModified;
  if (BufferControl* master = bpBuffer(context, pool->masterBuffer)) {
    std::memcpy(image + kBhBackup, bpImage(context, master) + kBhBackup, 2);
  }
  bpUnlock(context, buffer);
  ++pool->modifiedBuffers;
}

void bmUpgrade(DsmContext* context, BufferControl* buffer) {
  bpLock(context, buffer);
  const ShmPtr me = bpUserPointer(context, bpMe(context));
  if (bpState(buffer) != kBufferIntent || buffer->owner != me) {
    bpUnlock(context, buffer);
    bpFatal(context, buffer, "bmUpgrade", kMsgUpgradeNotIntent, {{buffer->number}});
  }
  while (bpUseCount(buffer) != 1) {
    bpCount(context, 1, kCountIntent);
    bpWaitForBuffer(context, buffer, kBmExclusive, true);
    bpLock(context, buffer);
  }
  bpSetHoldState(buffer, kBufferExclusive);
  bpUnlock(context, buffer);
}

void bmDowngrade(DsmContext* context, BufferControl* buffer) {
  bpLock(context, buffer);
  const ShmPtr me = bpUserPointer(context, bpMe(context));
  const uint8_t state = bpState(buffer);
  if (state != kBufferExclusive || buffer->owner != me) {
    bpUnlock(context, buffer);
    dbLogMessage(context, "%GInvalid buffer lock down grade %D %l", {{buffer->number, int{state}}});
    dsmThrowFatal(context, 2, 2);
  }
  bpSetHoldState(buffer, kBufferIntent);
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
  return bpImage(context, buffer);
}

int bmBufferArea(DsmContext*, BufferControl* buffer) { return buffer->area; }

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
  const int bits = bpRecordBits(context, kAreaSchema);
  BufferControl* master = bmLockBuffer(context, kAreaSchema, 1 << bits, kBmShare, 1);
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
    if (bpState(buffer) > kBufferIntent) bkAbnormalEndSet(context);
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
      bpUnmarkWaitersWhenNone(buffer);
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
