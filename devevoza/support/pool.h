// Storage pools: the runtime's general-purpose allocator. A pool carves two
// kinds of allocation from chunks of heap memory: raw allocations (no
// header, freed only with the whole pool) from the bottom of a chunk's free
// area, and blocks (a 4-byte header and a 1-byte tag, freed one by one and
// reused by a best-fit search) from its top. Every pointer a pool hands out
// is 8-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/support/pool_record.h"

// Usable bytes of an ordinary chunk; a larger request gets a chunk of its
// own size.
inline constexpr uint32_t kChunkUsable = 976;
// The session pool sends raw requests and blocks longer than this to the
// heap.
inline constexpr uint32_t kSessionPoolHeapThreshold = 488;
// The longest block (its length is a 16-bit field).
inline constexpr uint32_t kMaxBlockLength = 65528;

inline constexpr uint8_t kPoolZeroed = 0x01;  // memory is zero-filled when handed out

// Block tags (the block's last byte).
inline constexpr uint8_t kPoolBlockInUse = 'K';
inline constexpr uint8_t kPoolBlockFree = 'a';
inline constexpr uint8_t kPoolBlockHeap = 'I';  // a heap block of the session pool

// Message numbers.
inline constexpr int kMsgOutOfMemoryHs = 1129;  // with the -hs value
inline constexpr int kMsgOutOfMemory = 1450;

// The process-wide pool.
extern Pool sessionPool;
// 1 except during a NoFail call.
extern int poolRaiseOnFail;

void poolInit(Pool* pool, uint8_t flags);

// Raw allocations: n rounded up to 8. The plain forms never return null
// (exhaustion ends the request through poolOutOfMemory); the NoFail forms
// return null and report nothing.
void* poolAllocRaw(Pool* pool, size_t n);
void* poolAllocRawNoFail(Pool* pool, size_t n);
void* poolAllocZ(Pool* pool, size_t n);
void* poolAllocZNoFail(Pool* pool, size_t n);

// Blocks of at least n bytes. A request above the release's largest block
// gets its message and no block: the plain forms end the request, the
// NoFail forms return null.
void* poolAllocBlk(Pool* pool, size_t n);
void* poolAllocBlkNoFail(Pool* pool, size_t n);
void* poolAllocBlkZ(Pool* pool, size_t n);
void* poolAllocBlkZNoFail(Pool* pool, size_t n);

// Gives a block back to its own chunk (merged with free neighbours); a heap
// block of the session pool goes back to the heap. A pointer that is not a
// block in use is left alone.
void poolFree(Pool* pool, void* data);
// Frees every chunk; the session pool's heap blocks and heap raw
// allocations are not the pool's to free.
void poolReset(Pool* pool);
// Empties the pool but keeps its chunks for reuse.
void poolDiscard(Pool* pool);
// The pool that owns a chunk block.
Pool* poolOfBlock(void* data);
// Walks the blocks in use: 1 with the next block's data in *block, 0 at the
// end. Start with a null *chunk.
int poolNextBlock(Pool* pool, PoolChunk** chunk, void** block);

// Reports exhaustion (message 1129 with the -hs value, else 1450) and ends
// the request through drexit(0, 2).
[[noreturn]] void poolOutOfMemory();

// The whole length of the block whose data starts at `data` (header and tag
// included), and its tag.
uint16_t poolBlockLength(const void* data);
uint8_t poolBlockTag(const void* data);
