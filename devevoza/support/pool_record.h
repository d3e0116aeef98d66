// The pool record alone, for records that embed a pool without needing
// the allocator's entries (pool.h declares them).
#pragma once

#include <cstdint>

struct PoolChunk;

// Size classes of the open chunks' free bytes: one per 8 bytes below 1024,
// then one per power of two up to 2^31.
inline constexpr int kPoolFineClasses = 128;
inline constexpr int kPoolSizeClasses = kPoolFineClasses + 22;

// Open chunks by size class: a list per class and a bit per non-empty list
// (a list's head is read only while its bit is set, so a reset clears the
// bits alone).
struct PoolSizeClasses {
  PoolChunk* heads[kPoolSizeClasses];
  uint64_t nonEmpty[(kPoolSizeClasses + 63) / 64];
};

struct Pool {
  PoolChunk* openFirst;
  PoolChunk* openLast;
  PoolChunk* exactFirst;  // chunks made for one large request
  void* freeHead;         // the link word of the first free entry, or null
  uint8_t flags;
  PoolSizeClasses blockChunks;  // open chunks that can carry blocks
  PoolSizeClasses rawChunks;    // open chunks too long for a block's 16-bit back offset
};
