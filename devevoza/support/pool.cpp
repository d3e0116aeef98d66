#include "devevoza/support/pool.h"

#include <bit>
#include <cstring>

#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/release.h"

// A block header, 4 bytes before the caller's data.
struct BlockHeader {
  uint16_t back;    // distance from the chunk's start; 0 for a heap block
  uint16_t length;  // header, data and tag, a multiple of 8
};
static_assert(sizeof(BlockHeader) == 4);

// A chunk: this header, then the usable area (raw allocations, the free
// middle area, blocks). The sentinel is shaped like a free block's header
// and link word, so that the free list walks chunks and blocks alike.
struct PoolChunk {
  uint32_t freeBytes;
  uint32_t usable;
  uint8_t* freeStart;
  PoolChunk* next;
  struct {
    uint32_t unused;
    BlockHeader header;  // length 0 until the chunk gives out blocks, then 1
    void* link;
  } sentinel;
  uint8_t marker;
  bool exact;  // on the exact-size list; every other chunk is in the pool's index
  Pool* owner;
  PoolChunk* classPrev;  // neighbours in its size class's list
  PoolChunk* classNext;
};

Pool sessionPool{};
int poolRaiseOnFail = 1;

namespace {

constexpr size_t kAlign = 8;
constexpr size_t kChunkHeader = (sizeof(PoolChunk) + kAlign - 1) / kAlign * kAlign;
constexpr uint8_t kChunkMarker = '%';
// Blocks end 4 bytes below the top of the usable area, so that every
// block's data (4 bytes after its header) is 8-aligned.
constexpr uint32_t kBlockPad = 4;
// The smallest block: header, an 8-byte link, tag, rounded up.
constexpr uint32_t kMinBlock = 16;
// A free entry is split only when the rest can be a block itself.
constexpr uint32_t kMinSplitRest = kMinBlock;
// A chunk that can carry blocks: every back offset fits 16 bits.
constexpr uint32_t kMaxBlockChunk = 0xFFFF - kChunkHeader;

size_t round8(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

uint8_t* area_of(PoolChunk* chunk) { return reinterpret_cast<uint8_t*>(chunk) + kChunkHeader; }
uint8_t* blocks_end(PoolChunk* chunk) {
  return area_of(chunk) + chunk->usable - (chunk->sentinel.header.length ? kBlockPad : 0);
}
uint8_t* lowest_block(PoolChunk* chunk) { return chunk->freeStart + chunk->freeBytes; }

BlockHeader* header_of(void* data) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(data) - sizeof(BlockHeader));
}
uint8_t* data_of(BlockHeader* header) {
  return reinterpret_cast<uint8_t*>(header) + sizeof(BlockHeader);
}
uint8_t& tag_of(BlockHeader* header) {
  return reinterpret_cast<uint8_t*>(header)[header->length - 1];
}
// A free entry's link word holds the address of the next entry's link word.
void*& link_of(BlockHeader* header) { return *reinterpret_cast<void**>(data_of(header)); }
BlockHeader* entry_of_link(void* link) { return header_of(link); }

bool zeroed(const Pool* pool) { return (pool->flags & kPoolZeroed) != 0; }

void* fail() {
  if (poolRaiseOnFail) poolOutOfMemory();
  return nullptr;
}

using Allocator = void* (*)(Pool*, size_t);

// Runs a plain form with poolRaiseOnFail cleared.
void* no_fail(Allocator alloc, Pool* pool, size_t n) {
  struct Restore {
    ~Restore() { poolRaiseOnFail = 1; }
  } restore;
  poolRaiseOnFail = 0;
  return alloc(pool, n);
}

// The free bytes a request of `size` needs in the chunk: a block request
// also pays the alignment pad of a chunk that has given out no block yet.
uint32_t need_in(const PoolChunk* chunk, size_t size, bool block) {
  return static_cast<uint32_t>(size) + (block && !chunk->sentinel.header.length ? kBlockPad : 0);
}

// The size class of a byte count: one class per 8 bytes below 1024, then
// one per power of two.
int size_class(uint64_t bytes) {
  if (bytes < uint64_t{kPoolFineClasses} * 8) return static_cast<int>(bytes / 8);
  return kPoolFineClasses + (std::bit_width(bytes) - 1) - 10;
}

bool carries_blocks(const PoolChunk* chunk) { return chunk->usable <= kMaxBlockChunk; }

PoolSizeClasses& classes_of(Pool* pool, const PoolChunk* chunk) {
  return carries_blocks(chunk) ? pool->blockChunks : pool->rawChunks;
}

void class_bit(PoolSizeClasses& classes, int sizeClass, bool set) {
  uint64_t bit = uint64_t{1} << (sizeClass % 64);
  uint64_t& word = classes.nonEmpty[sizeClass / 64];
  word = set ? word | bit : word & ~bit;
}

// A class's list head counts only while its bit is set, so emptying the
// index clears the bits alone.
PoolChunk* class_head(const PoolSizeClasses& classes, int sizeClass) {
  bool nonEmpty = (classes.nonEmpty[sizeClass / 64] >> (sizeClass % 64)) & 1;
  return nonEmpty ? classes.heads[sizeClass] : nullptr;
}

void clear_index(Pool* pool) {
  for (PoolSizeClasses* classes : {&pool->blockChunks, &pool->rawChunks})
    std::memset(classes->nonEmpty, 0, sizeof classes->nonEmpty);
}

// No chunks, no free blocks; the flags are kept.
void empty_lists(Pool* pool) {
  pool->openFirst = pool->openLast = pool->exactFirst = nullptr;
  pool->freeHead = nullptr;
  clear_index(pool);
}

void class_insert(Pool* pool, PoolChunk* chunk) {
  PoolSizeClasses& classes = classes_of(pool, chunk);
  int sizeClass = size_class(chunk->freeBytes);
  chunk->classPrev = nullptr;
  chunk->classNext = class_head(classes, sizeClass);
  if (chunk->classNext) chunk->classNext->classPrev = chunk;
  classes.heads[sizeClass] = chunk;
  class_bit(classes, sizeClass, true);
}

void class_remove(Pool* pool, PoolChunk* chunk, int sizeClass) {
  PoolSizeClasses& classes = classes_of(pool, chunk);
  if (chunk->classPrev)
    chunk->classPrev->classNext = chunk->classNext;
  else
    classes.heads[sizeClass] = chunk->classNext;
  if (chunk->classNext) chunk->classNext->classPrev = chunk->classPrev;
  if (!classes.heads[sizeClass]) class_bit(classes, sizeClass, false);
}

// Takes n free bytes from a chunk; an indexed one moves to its new class.
void take_free_bytes(Pool* pool, PoolChunk* chunk, uint32_t n) {
  int before = size_class(chunk->freeBytes);
  chunk->freeBytes -= n;
  if (chunk->exact || size_class(chunk->freeBytes) == before) return;
  class_remove(pool, chunk, before);
  class_insert(pool, chunk);
}

// The lowest non-empty class at or above `from`, or -1.
int lowest_class_from(const PoolSizeClasses& classes, int from) {
  for (int word = from / 64; word < static_cast<int>(std::size(classes.nonEmpty)); ++word) {
    uint64_t bits = classes.nonEmpty[word];
    if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
    if (bits) return word * 64 + std::countr_zero(bits);
  }
  return -1;
}

// A chunk with room for the request, found without walking the chunks: the
// first chunk of the request's own class if it has room, else the first of
// the lowest non-empty class above, whose every chunk has room (its least
// free bytes exceed the request's by 8, enough for a first block's pad).
PoolChunk* fitting_in(PoolSizeClasses& classes, int sizeClass, size_t size, bool block) {
  PoolChunk* head = class_head(classes, sizeClass);
  if (head && head->freeBytes >= need_in(head, size, block)) return head;
  int above = sizeClass + 1 < kPoolSizeClasses ? lowest_class_from(classes, sizeClass + 1) : -1;
  return above < 0 ? nullptr : classes.heads[above];
}

// The open chunk with room for the request and the fewest free bytes the
// index tells apart, or null.
PoolChunk* fitting_chunk(Pool* pool, size_t size, bool block) {
  if (size > UINT32_MAX) return nullptr;
  int sizeClass = size_class(size);
  PoolChunk* chunk = fitting_in(pool->blockChunks, sizeClass, size, block);
  if (block) return chunk;
  PoolChunk* rawOnly = fitting_in(pool->rawChunks, sizeClass, size, block);
  if (!chunk || (rawOnly && rawOnly->freeBytes < chunk->freeBytes)) return rawOnly;
  return chunk;
}

void chunk_init(PoolChunk* chunk, Pool* pool, uint32_t usable) {
  chunk->freeBytes = usable;
  chunk->usable = usable;
  chunk->freeStart = area_of(chunk);
  chunk->next = nullptr;
  chunk->sentinel = {};
  chunk->marker = kChunkMarker;
  chunk->exact = false;
  chunk->owner = pool;
  chunk->classPrev = chunk->classNext = nullptr;
  if (zeroed(pool)) std::memset(area_of(chunk), 0, usable);
}

void append_chunk(Pool* pool, PoolChunk* chunk) {
  if (pool->openLast)
    pool->openLast->next = chunk;
  else
    pool->openFirst = chunk;
  pool->openLast = chunk;
  class_insert(pool, chunk);
}

void push_exact_chunk(Pool* pool, PoolChunk* chunk) {
  chunk->exact = true;
  chunk->next = pool->exactFirst;
  pool->exactFirst = chunk;
}

// An open chunk with room (from the size-class index), else a new chunk:
// an ordinary one, or one of exactly the request's size (pushed on the
// exact-size list) for a request of kChunkUsable bytes or more.
PoolChunk* find_chunk(Pool* pool, size_t size, bool block) {
  if (PoolChunk* chunk = fitting_chunk(pool, size, block)) return chunk;
  size_t wanted = round8(block ? size + kBlockPad : size);
  if (wanted > UINT32_MAX - kChunkHeader) return nullptr;
  uint32_t usable = static_cast<uint32_t>(wanted < kChunkUsable ? kChunkUsable : wanted);
  auto* chunk = static_cast<PoolChunk*>(utHeapAlloc(kChunkHeader + usable));
  if (!chunk) return nullptr;
  chunk_init(chunk, pool, usable);
  if (wanted >= kChunkUsable)
    push_exact_chunk(pool, chunk);
  else
    append_chunk(pool, chunk);
  return chunk;
}

void* alloc_raw(Pool* pool, size_t n) {
  size_t size = round8(n);
  if (pool == &sessionPool && size > kSessionPoolHeapThreshold) {
    void* block = utHeapAlloc(size);
    return block ? block : fail();
  }
  PoolChunk* chunk = find_chunk(pool, size, false);
  if (!chunk) return fail();
  uint8_t* result = chunk->freeStart;
  chunk->freeStart += size;
  take_free_bytes(pool, chunk, static_cast<uint32_t>(size));
  return result;
}

// The length of a block for n bytes: header, at least the 8-byte link,
// tag, rounded up to 8.
size_t block_length(size_t n) {
  size_t len = round8((n < 8 ? 8 : n) + 5);
  return len < kMinBlock ? kMinBlock : len;
}

void* heap_block(Pool* pool, size_t len) {
  auto* raw = static_cast<uint8_t*>(utHeapAlloc(len + kBlockPad));
  if (!raw) return fail();
  auto* header = reinterpret_cast<BlockHeader*>(raw + kBlockPad);
  header->back = 0;
  header->length = static_cast<uint16_t>(len);
  tag_of(header) = kPoolBlockHeap;
  if (zeroed(pool)) std::memset(data_of(header), 0, len - 5);
  return data_of(header);
}

// Best fit over the free list: the first fitting entry within the limit is
// taken at once, else the shortest fitting one (the earliest of equals).
BlockHeader* take_free_entry(Pool* pool, uint16_t& len) {
  size_t limit = round8(len + len / 8);
  void** bestSlot = nullptr;
  BlockHeader* best = nullptr;
  void** slot = &pool->freeHead;
  for (void* link = pool->freeHead; link; slot = static_cast<void**>(link), link = *slot) {
    BlockHeader* entry = entry_of_link(link);
    if (entry->length < len) continue;
    if (!best || entry->length < best->length) {
      best = entry;
      bestSlot = slot;
      if (entry->length <= limit) break;
    }
  }
  if (!best) return nullptr;
  if (best->length < len + kMinSplitRest) {
    *bestSlot = link_of(best);
    len = best->length;
    return best;
  }
  auto* rest = reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(best) + len);
  rest->length = static_cast<uint16_t>(best->length - len);
  rest->back = static_cast<uint16_t>(best->back + len);
  link_of(rest) = link_of(best);
  *bestSlot = data_of(rest);
  best->length = len;
  return best;
}

void* alloc_block(Pool* pool, size_t n) {
  const RuntimeRelease& release = rtRelease();
  size_t wanted = block_length(n);
  if (n > release.maxBlockRequest || wanted > kMaxBlockLength) {
    // A 16-bit length must never wrap: no block is made.
    msgn(release.blockTooLargeMessage);
    if (poolRaiseOnFail) {
      drexit(0, kExitError);
      rtUnwind(kExitError);
    }
    return nullptr;
  }
  auto len = static_cast<uint16_t>(wanted);
  if (pool == &sessionPool && len > kSessionPoolHeapThreshold) return heap_block(pool, len);

  BlockHeader* header = take_free_entry(pool, len);
  if (header) {
    if (zeroed(pool)) std::memset(data_of(header), 0, len - 5u);
  } else {
    PoolChunk* chunk = find_chunk(pool, len, true);
    if (!chunk) return fail();
    uint32_t pad = 0;
    if (!chunk->sentinel.header.length) {
      chunk->sentinel.header.length = 1;
      pad = kBlockPad;
      chunk->sentinel.link = pool->freeHead;
      pool->freeHead = &chunk->sentinel.link;
    }
    take_free_bytes(pool, chunk, pad + len);
    header = reinterpret_cast<BlockHeader*>(lowest_block(chunk));
    header->length = len;
    header->back = static_cast<uint16_t>(reinterpret_cast<uint8_t*>(header) -
                                         reinterpret_cast<uint8_t*>(chunk));
  }
  tag_of(header) = kPoolBlockInUse;
  return data_of(header);
}

// Frees h into its chunk, merging it with a free block directly above and
// below; the chunk's free entries stay in address order behind its sentinel.
void coalesce(PoolChunk* chunk, BlockHeader* h) {
  auto* below = reinterpret_cast<BlockHeader*>(&chunk->sentinel.header);
  BlockHeader* above = nullptr;
  uint8_t* end = blocks_end(chunk);
  for (uint8_t* at = lowest_block(chunk); at < end;) {
    auto* block = reinterpret_cast<BlockHeader*>(at);
    if (block->length == 0) break;  // never true of a sound chunk; stops a corrupt walk
    if (block != h && tag_of(block) == kPoolBlockFree) {
      if (block < h) {
        below = block;
      } else {
        above = block;
        break;
      }
    }
    at += block->length;
  }
  bool belowIsBlock = below != reinterpret_cast<BlockHeader*>(&chunk->sentinel.header);
  tag_of(h) = kPoolBlockFree;
  if (above && reinterpret_cast<uint8_t*>(h) + h->length == reinterpret_cast<uint8_t*>(above)) {
    h->length = static_cast<uint16_t>(h->length + above->length);
    link_of(h) = link_of(above);
  } else {
    link_of(h) = link_of(below);
  }
  if (belowIsBlock &&
      reinterpret_cast<uint8_t*>(below) + below->length == reinterpret_cast<uint8_t*>(h)) {
    below->length = static_cast<uint16_t>(below->length + h->length);
    link_of(below) = link_of(h);
  } else {
    link_of(below) = data_of(h);
  }
}

// A zeroed pool's memory is zero already.
void* alloc_zeroed(Allocator alloc, Pool* pool, size_t n) {
  void* data = alloc(pool, n);
  if (data && !zeroed(pool)) std::memset(data, 0, n);
  return data;
}

}  // namespace

void poolInit(Pool* pool, uint8_t flags) {
  empty_lists(pool);
  pool->flags = flags;
}

void* poolAllocRaw(Pool* pool, size_t n) { return alloc_raw(pool, n); }
void* poolAllocRawNoFail(Pool* pool, size_t n) { return no_fail(alloc_raw, pool, n); }
void* poolAllocZ(Pool* pool, size_t n) { return alloc_zeroed(alloc_raw, pool, n); }
void* poolAllocZNoFail(Pool* pool, size_t n) { return no_fail(poolAllocZ, pool, n); }

void* poolAllocBlk(Pool* pool, size_t n) { return alloc_block(pool, n); }
void* poolAllocBlkNoFail(Pool* pool, size_t n) { return no_fail(alloc_block, pool, n); }
void* poolAllocBlkZ(Pool* pool, size_t n) { return alloc_zeroed(alloc_block, pool, n); }
void* poolAllocBlkZNoFail(Pool* pool, size_t n) { return no_fail(poolAllocBlkZ, pool, n); }

void poolFree(Pool* pool, void* data) {
  if (!data) return;
  BlockHeader* header = header_of(data);
  uint8_t tag = tag_of(header);
  if (pool == &sessionPool && tag == kPoolBlockHeap && header->back == 0) {
    utHeapFree(reinterpret_cast<uint8_t*>(header) - kBlockPad);
    return;
  }
  // A block freed twice, or a pointer that is no block, must not corrupt
  // the free list.
  if (header->back == 0 || tag != kPoolBlockInUse) return;
  auto* chunk = reinterpret_cast<PoolChunk*>(reinterpret_cast<uint8_t*>(header) - header->back);
  coalesce(chunk, header);
}

void poolReset(Pool* pool) {
  for (PoolChunk* list : {pool->openFirst, pool->exactFirst}) {
    while (list) {
      PoolChunk* next = list->next;
      utHeapFree(list);
      list = next;
    }
  }
  empty_lists(pool);
}

void poolDiscard(Pool* pool) {
  PoolChunk* open = pool->openFirst;
  PoolChunk* exact = pool->exactFirst;
  empty_lists(pool);
  for (PoolChunk* list : {open, exact}) {
    while (list) {
      PoolChunk* next = list->next;
      chunk_init(list, pool, list->usable);
      append_chunk(pool, list);
      list = next;
    }
  }
}

Pool* poolOfBlock(void* data) {
  BlockHeader* header = header_of(data);
  if (header->back == 0) return nullptr;
  return reinterpret_cast<PoolChunk*>(reinterpret_cast<uint8_t*>(header) - header->back)->owner;
}

int poolNextBlock(Pool* pool, PoolChunk** chunk, void** block) {
  if (!*chunk) {
    *chunk = pool->openFirst ? pool->openFirst : pool->exactFirst;
    *block = *chunk;
  }
  while (*chunk) {
    PoolChunk* current = *chunk;
    uint8_t* end = blocks_end(current);
    for (uint8_t* at = lowest_block(current); at < end;) {
      auto* header = reinterpret_cast<BlockHeader*>(at);
      if (header->length == 0) break;
      if (at >= static_cast<uint8_t*>(*block) && tag_of(header) != kPoolBlockFree) {
        *block = data_of(header);
        return 1;
      }
      at += header->length;
    }
    *chunk = current->next ? current->next : (current->exact ? nullptr : pool->exactFirst);
    *block = *chunk;
  }
  return 0;
}

void poolOutOfMemory() {
  int hs = drargs().heapLimitKb;
  if (hs != 0)
    msgn(kMsgOutOfMemoryHs, {hs});
  else
    msgn(kMsgOutOfMemory);
  drexit(0, kExitError);
  rtUnwind(kExitError);
}

uint16_t poolBlockLength(const void* data) {
  return header_of(const_cast<void*>(data))->length;
}

uint8_t poolBlockTag(const void* data) { return tag_of(header_of(const_cast<void*>(data))); }
