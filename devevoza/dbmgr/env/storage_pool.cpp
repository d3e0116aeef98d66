#include "devevoza/dbmgr/env/storage_pool.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/support/heap.h"

namespace {

constexpr uint32_t kConstant37 = 37;
constexpr uint32_t kWholeSlack = 13;  // a fit leaving less than this is handed out whole
constexpr uint32_t kPieceHeader = 8;
constexpr uint32_t kMinimumPiece = 16;

bool isShared(const StoragePool* pool) { return pool->sharedMarker != 0; }

// The table a pool's links resolve through.
SegmentTable* poolTable(DsmContext* context, const StoragePool* pool) {
  if (!isShared(pool)) return pool->table;
  if (!context || !context->environment) dbFatalMessage(context, kMsgNoSegmentTable);
  return context->environment->segments;
}

// A link of the pool: a pointer whose index has no region, or whose offset
// lies past it, is damage and is never followed (fatal 1094).
template <typename T = uint8_t>
T* at(DsmContext* context, const SegmentTable* table, ShmPtr pointer) {
  const uint32_t index = pointer >> kShmIndexShift;
  if (pointer == 0 || table->sizes[index] == 0 ||
      (pointer & static_cast<uint32_t>(kSegmentSpan - 1)) >= table->sizes[index]) {
    dbFatalMessage(context, kMsgNoSegmentTable);
  }
  return static_cast<T*>(shmAddress(table, pointer));
}

ShmPtr pointerOf(const SegmentTable* table, const void* address) {
  return shmPointerOf(table, address);
}

uint32_t& word(uint8_t* address, size_t offset) {
  return *reinterpret_cast<uint32_t*>(address + offset);
}

// A free-list node is the link field of a piece (piece + 8); its size word
// lies 4 bytes before it, so the area sentinel's size word is its flag.
uint32_t nodeSize(uint8_t* node) { return word(node, 0 - size_t{4}); }

uint8_t* pieceEnd(uint8_t* piece) { return piece + word(piece, 4); }

// Latch 7 guards a shared pool's lists while a user is present.
bool latchPool(DsmContext* context, const StoragePool* pool) {
  if (!isShared(pool) || !context || !context->user) return false;
  latchLock(context, MTL_GST);
  return true;
}

void unlatchPool(DsmContext* context, bool held) {
  if (held) latchUnlock(context, MTL_GST);
}

[[noreturn]] void pieceDamaged(DsmContext* context, const void* pointer, int marker) {
  dbLogMessage(context, "%Gstorage piece %p freed twice or overwritten (marker %x)",
               {{pointer, marker}});
  // Without a message callback the format above is still fatal.
  dsmThrowFatal(context, 2, 2);
}

void formatArea(PoolArea* area, const SegmentTable* table, uint32_t usable, StoragePool* owner,
                bool clear) {
  if (clear) std::memset(area, 0, kAreaHeaderBytes + usable);
  auto* data = reinterpret_cast<uint8_t*>(area) + kAreaHeaderBytes;
  // Carved memory starts 8-aligned (a segment's area begins 4 bytes off).
  const uint32_t skip = static_cast<uint32_t>((8 - reinterpret_cast<uintptr_t>(data) % 8) % 8);
  // Pieces are handed out from the top down in multiples of 8: the top ends
  // 8-aligned too, so that every piece of a shared area is 8-aligned.
  usable = skip + ((usable - skip) & ~uint32_t{7});
  area->freeBytes = usable - skip;
  area->usable = usable;
  area->lowestFree = pointerOf(table, data + skip);
  area->next = 0;
  area->servesHeaded = 0;
  area->sentinel = 0;
  area->constant37 = kConstant37;
  std::memcpy(area->owner, &owner, sizeof owner);
}

StoragePool* areaOwner(const PoolArea* area) {
  StoragePool* owner;
  std::memcpy(&owner, area->owner, sizeof owner);
  return owner;
}

void appendArea(DsmContext* context, StoragePool* pool, const SegmentTable* table, PoolArea* area) {
  ShmPtr self = pointerOf(table, area);
  if (pool->lastArea) {
    at<PoolArea>(context, table, pool->lastArea)->next = self;
  } else {
    pool->firstArea = self;
  }
  pool->lastArea = self;
}

// A new area of a private pool from its arena; null when the arena is full.
// Private areas are 64 KB runs of the arena rather than 1 KB heap blocks:
// every area adds its sentinel and its fragments to the one free list that
// each request searches, so fewer, larger areas keep that search short.
PoolArea* privateArea(DsmContext* context, StoragePool* pool, const SegmentTable* table,
                      uint32_t request) {
  uint32_t usable = std::max(request, kPrivateAreaUsable);
  auto* area = static_cast<PoolArea*>(arenaTake(pool->arena, kAreaHeaderBytes + usable));
  if (!area && usable > request) {
    // Near the arena's end an area of just the request may still fit.
    usable = request;
    area = static_cast<PoolArea*>(arenaTake(pool->arena, kAreaHeaderBytes + usable));
  }
  if (!area) return nullptr;
  formatArea(area, table, usable, pool, (pool->flags & kPoolPreCleared) != 0);
  if (usable == request) {
    area->next = pool->fullAreas;
    pool->fullAreas = pointerOf(table, area);
  } else {
    appendArea(context, pool, table, area);
  }
  return area;
}

// A new area for a shared pool: a further segment, which only the
// environment that created the segments can add (its growth hook).
PoolArea* sharedArea(DsmContext* context, uint32_t request) {
  DbEnvironment* environment = context->environment;
  PoolArea* area =
      environment->growSharedPool ? environment->growSharedPool(context, request) : nullptr;
  if (!area) {
    dbMessageNumber(context, kMsgPoolNoSegment);
    dsmThrowFatal(context, 0, 2);
  }
  if (area->freeBytes < request) dbFatalMessage(context, kMsgPoolSegmentSmall);
  return area;
}

// First fit over the area list, else a new area; null when none can be had.
PoolArea* findArea(DsmContext* context, StoragePool* pool, const SegmentTable* table,
                   uint32_t request) {
  for (ShmPtr link = pool->firstArea; link;) {
    auto* area = at<PoolArea>(context, table, link);
    if (area->freeBytes >= request) return area;
    link = area->next;
  }
  return isShared(pool) ? sharedArea(context, request) : privateArea(context, pool, table, request);
}

// The area of a shared piece: the one of either list that contains it.
PoolArea* areaContaining(DsmContext* context, const StoragePool* pool, const SegmentTable* table,
                         uint8_t* piece) {
  for (ShmPtr list : {pool->firstArea, pool->fullAreas}) {
    for (ShmPtr link = list; link;) {
      auto* area = at<PoolArea>(context, table, link);
      auto* start = reinterpret_cast<uint8_t*>(area) + kAreaHeaderBytes;
      if (piece >= start && piece < start + area->usable) return area;
      link = area->next;
    }
  }
  return nullptr;
}

// Puts a piece back on the free list in address order, merged with a free
// neighbour on either side.
void insertFree(DsmContext* context, PoolArea* area, const SegmentTable* table, uint8_t* piece) {
  uint8_t* end = reinterpret_cast<uint8_t*>(area) + kAreaHeaderBytes + area->usable;
  uint8_t* walk = at(context, table, area->lowestFree) + area->freeBytes;
  uint8_t* previousFree = nullptr;
  while (walk < piece) {
    uint32_t size = word(walk, 4);
    if (size < kMinimumPiece || walk + size > end) pieceDamaged(context, walk + 8, 0);
    if (walk[size - 1] == kMarkerFree) previousFree = walk;
    walk += size;
  }
  if (walk != piece) pieceDamaged(context, piece + 8, piece[word(piece, 4) - 1]);
  uint32_t size = word(piece, 4);
  piece[size - 1] = kMarkerFree;
  uint32_t* previousLink = previousFree ? &word(previousFree, 8) : &area->sentinel;
  uint32_t link = *previousLink;
  uint8_t* next = piece + size;
  if (next < end && next[word(next, 4) - 1] == kMarkerFree) {
    // The next piece is free and follows previousLink on the list.
    size += word(next, 4);
    link = word(next, 8);
  }
  if (previousFree && pieceEnd(previousFree) == piece) {
    word(previousFree, 4) += size;
    word(previousFree, 8) = link;
  } else {
    word(piece, 4) = size;
    word(piece, 8) = link;
    *previousLink = pointerOf(table, piece + 8);
  }
}

void* heapCarve(StoragePool* pool, size_t size) {
  auto* block = static_cast<uint8_t*>(utHeapAlloc(size + 16));
  if (!block) return nullptr;
  *reinterpret_cast<uint64_t*>(block) = pool->heapCarves;
  pool->heapCarves = reinterpret_cast<uint64_t>(block);
  return block + 16;
}

void* carve(DsmContext* context, StoragePool* pool, size_t size) {
  const bool latched = latchPool(context, pool);
  const auto n = static_cast<uint32_t>((size + 7) & ~size_t{7});
  if (pool->global && n > kGlobalCarveHeapAbove) {
    if (void* memory = heapCarve(pool, n)) return memory;
  } else if (const SegmentTable* table = poolTable(context, pool);
             PoolArea* area = findArea(context, pool, table, n)) {
    uint8_t* memory = at(context, table, area->lowestFree);
    area->lowestFree += n;
    area->freeBytes -= n;
    unlatchPool(context, latched);
    return memory;
  }
  unlatchPool(context, latched);
  stPoolExhausted(context);
}

// Best fit over the free list; the piece (whole or the front of a split) or
// null.
uint8_t* takeFree(DsmContext* context, StoragePool* pool, const SegmentTable* table,
                  uint32_t* pieceSize) {
  const uint32_t b = *pieceSize;
  const uint32_t goodEnough = ((b >> 3) + b + 3) & ~uint32_t{3};
  uint32_t* bestPrevious = nullptr;
  uint8_t* best = nullptr;
  uint32_t bestSize = UINT32_MAX;
  uint32_t* previous = &pool->freeHead;
  for (ShmPtr link = pool->freeHead; link;) {
    uint8_t* node = at(context, table, link);
    const uint32_t e = nodeSize(node);
    if (e >= b && e < bestSize) {
      best = node;
      bestPrevious = previous;
      bestSize = e;
      if (e <= goodEnough) break;
    }
    previous = &word(node, 0);
    link = *previous;
  }
  if (!best) return nullptr;
  uint8_t* piece = best - kPieceHeader;
  if (bestSize < b + kWholeSlack) {
    *bestPrevious = word(best, 0);
    *pieceSize = bestSize;
    return piece;
  }
  // The back of the free piece goes to the caller: the rest keeps its place
  // and its link, only its size shrinks. Pieces then leave a free run from
  // its top down, as they leave a fresh area, and a piece freed in reverse
  // order meets the run at once instead of after a walk over every piece
  // handed out before it.
  const uint32_t rest = bestSize - b;
  word(piece, 4) = rest;
  piece[rest - 1] = kMarkerFree;
  uint8_t* taken = piece + rest;
  word(taken, 0) = word(piece, 0) ? word(piece, 0) + rest : 0;
  word(taken, 4) = b;
  return taken;
}

void* get(DsmContext* context, StoragePool* pool, size_t size, bool failHard, bool zeroed) {
  if (size > kLargestRequest) dbFatalMessage(context, kMsgRequestTooLarge);
  uint32_t b = (static_cast<uint32_t>(std::max<size_t>(size, 4)) + 16) & ~uint32_t{7};
  if (pool->global && b > kGlobalHeadedHeapAbove) {
    auto* piece = static_cast<uint8_t*>(utHeapAlloc(b));
    if (!piece) {
      if (!failHard) return nullptr;
      stPoolExhausted(context);
    }
    word(piece, 0) = 0;
    word(piece, 4) = b;
    piece[b - 1] = kMarkerHeap;
    if (zeroed) std::memset(piece + 8, 0, size);
    return piece + 8;
  }
  const SegmentTable* table = poolTable(context, pool);
  const bool latched = latchPool(context, pool);
  uint8_t* piece = takeFree(context, pool, table, &b);
  const bool reused = piece != nullptr;
  if (!piece) {
    PoolArea* area = findArea(context, pool, table, b);
    if (!area) {
      unlatchPool(context, latched);
      if (!failHard) return nullptr;
      stPoolExhausted(context);
    }
    if (!area->servesHeaded) {
      area->servesHeaded = 1;
      area->sentinel = pool->freeHead;
      pool->freeHead = pointerOf(table, &area->sentinel);
    }
    area->freeBytes -= b;
    piece = at(context, table, area->lowestFree) + area->freeBytes;
    word(piece, 0) =
        isShared(pool) ? 0 : static_cast<uint32_t>(piece - reinterpret_cast<uint8_t*>(area));
    word(piece, 4) = b;
  }
  piece[b - 1] = isShared(pool) ? kMarkerShared : kMarkerPrivate;
  unlatchPool(context, latched);
  const bool preCleared = (pool->flags & kPoolPreCleared) != 0;
  if (reused && preCleared) {
    std::memset(piece + 8, 0, b - 9);
  } else if (zeroed && !preCleared) {
    std::memset(piece + 8, 0, size);
  }
  return piece + 8;
}

}  // namespace

StoragePool* stGlobalPool() {
  static StoragePool* pool = [] {
    static StoragePool global;
    SegmentTable* table = globalSegmentTable();
    PrivateArena* arena = arenaNew(table, kSegmentSpan);
    // The storage manager's contexts live here and alone point to their
    // environments until the session ends.
    arenaShowToLeakChecker(arena);
    stPoolInitPrivate(&global, 0, table, arena);
    global.global = true;
    return &global;
  }();
  return pool;
}

void stPoolInit(DsmContext*, StoragePool* pool, uint32_t flags) {
  std::memset(pool, 0, sizeof *pool);
  pool->flags |= flags;
}

void stPoolInitPrivate(StoragePool* pool, uint32_t flags, SegmentTable* table,
                       PrivateArena* arena) {
  stPoolInit(nullptr, pool, flags);
  pool->table = table;
  pool->arena = arena;
}

void stAreaAppend(DsmContext* context, StoragePool* pool, void* memory, uint32_t usable) {
  const SegmentTable* table = poolTable(context, pool);
  auto* area = static_cast<PoolArea*>(memory);
  formatArea(area, table, usable, isShared(pool) ? nullptr : pool, false);
  appendArea(context, pool, table, area);
}

void* stCarve(DsmContext* context, StoragePool* pool, size_t size) {
  return carve(context, pool, size);
}

void* stCarveZeroed(DsmContext* context, StoragePool* pool, size_t size) {
  void* memory = carve(context, pool, size);
  if (!(pool->flags & kPoolPreCleared)) std::memset(memory, 0, size);
  return memory;
}

void* stGet(DsmContext* context, StoragePool* pool, size_t size) {
  return get(context, pool, size, true, false);
}

void* stGetZeroed(DsmContext* context, StoragePool* pool, size_t size) {
  return get(context, pool, size, true, true);
}

void* stGetZeroedEx(DsmContext* context, StoragePool* pool, size_t size, int failHard) {
  return get(context, pool, size, failHard != 0, true);
}

void stFree(DsmContext* context, StoragePool* pool, void* pointer) {
  if (!pointer) return;
  uint8_t* piece = static_cast<uint8_t*>(pointer) - kPieceHeader;
  const uint32_t back = word(piece, 0);
  const uint32_t size = word(piece, 4);
  if (size < kMinimumPiece || size % 8 != 0) pieceDamaged(context, pointer, 0);
  if (back != 0) {
    auto* area = reinterpret_cast<PoolArea*>(piece - back);
    if (area->constant37 != kConstant37 || back + size > kAreaHeaderBytes + area->usable) {
      pieceDamaged(context, pointer, 0);
    }
    if (piece[size - 1] != kMarkerPrivate) pieceDamaged(context, pointer, piece[size - 1]);
    StoragePool* owner = areaOwner(area);
    insertFree(context, area, owner->table, piece);
    return;
  }
  if (pool && pool->global && size > kGlobalHeadedHeapAbove && piece[size - 1] == kMarkerHeap) {
    utHeapFree(piece);
    return;
  }
  if (!pool || !isShared(pool)) pieceDamaged(context, pointer, 0);
  const SegmentTable* table = poolTable(context, pool);
  const bool latched = latchPool(context, pool);
  PoolArea* area = areaContaining(context, pool, table, piece);
  if (!area || piece[size - 1] != kMarkerShared) {
    unlatchPool(context, latched);
    pieceDamaged(context, pointer, area ? piece[size - 1] : 0);
  }
  insertFree(context, area, table, piece);
  unlatchPool(context, latched);
}

uint32_t stPoolFreeAll(DsmContext*, StoragePool* pool) {
  if (isShared(pool)) return pool->sharedMarker;
  for (uint64_t block = pool->heapCarves; block;) {
    uint64_t next = *reinterpret_cast<uint64_t*>(block);
    utHeapFree(reinterpret_cast<void*>(block));
    block = next;
  }
  pool->heapCarves = 0;
  arenaReset(pool->arena);
  pool->firstArea = pool->lastArea = pool->fullAreas = 0;
  pool->freeHead = 0;
  return 0;
}

void stPoolExhausted(DsmContext* context) {
  DbEnvironment* environment = context ? context->environment : nullptr;
  if (environment && !environment->poolName.empty()) {
    dbMessageNumber(context, kMsgPoolExhausted, {{environment->poolName.c_str()}});
  } else {
    dbMessageNumber(context, kMsgPoolExhaustedNoName);
  }
  dsmThrowFatal(context, 0, 2);
}

uint32_t stPieceSize(const void* pointer) {
  return word(const_cast<uint8_t*>(static_cast<const uint8_t*>(pointer)) - kPieceHeader, 4);
}

uint8_t stPieceMarker(const void* pointer) {
  const uint8_t* piece = static_cast<const uint8_t*>(pointer) - kPieceHeader;
  return piece[stPieceSize(pointer) - 1];
}
