// Storage pools of the database manager, private or shared over the same
// code: carving (never given back) from the bottom of an area and headed
// pieces (an 8-byte header, a marker in the last byte, best-fit reuse with
// coalescing) from its top. Every link is a ShmPtr resolved through the
// pool's segment table, so a shared pool works at any mapping address and a
// private pool lives in an anonymous arena.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct SegmentTable;
struct PrivateArena;

inline constexpr uint32_t kPoolPreCleared = 0x01;
inline constexpr uint32_t kPoolShared = 0x01;  // value of the shared marker

inline constexpr uint8_t kMarkerPrivate = 'K';
inline constexpr uint8_t kMarkerShared = 'J';
inline constexpr uint8_t kMarkerHeap = 'I';
inline constexpr uint8_t kMarkerFree = 'a';

inline constexpr uint32_t kAreaHeaderBytes = 40;
inline constexpr uint32_t kPrivateAreaUsable = 65536 - 40;
inline constexpr uint32_t kGlobalHeadedHeapAbove = 488;
inline constexpr uint32_t kGlobalCarveHeapAbove = 495;
inline constexpr size_t kLargestRequest = 0x7FFFFFEF;

// The pool header (160 bytes; a shared pool's lies in segment 0 and its
// positions are shared with the broker's processes).
struct StoragePool {
  ShmPtr firstArea;   // 0
  ShmPtr lastArea;    // 4
  ShmPtr fullAreas;   // 8
  uint32_t reserved12;
  ShmPtr freeHead;    // 16: the link field of the first free piece
  uint32_t sharedMarker;  // 20: 0 private, 1 shared
  uint32_t flags;     // 24
  uint32_t reserved28;
  uint32_t latchWord; // 32
  // 36 on is reserved in a shared pool; a private pool keeps its process
  // links here.
  uint32_t reserved36;
  SegmentTable* table;    // 40: private pools: the table its links resolve through
  PrivateArena* arena;    // 48: private pools: where its areas come from
  uint64_t heapCarves;    // 56: global pool: address of the last heap carving
  bool global;            // 64: the process's global pool
  uint8_t reserved65[95];
};
static_assert(sizeof(StoragePool) == 160);
static_assert(offsetof(StoragePool, freeHead) == 16);
static_assert(offsetof(StoragePool, sharedMarker) == 20);
static_assert(offsetof(StoragePool, flags) == 24);
static_assert(offsetof(StoragePool, latchWord) == 32);

// The area header that begins every run of pool memory.
struct PoolArea {
  uint32_t freeBytes;    // 0
  uint32_t usable;       // 4
  ShmPtr lowestFree;     // 8
  ShmPtr next;           // 12
  uint32_t reserved16;
  uint32_t servesHeaded; // 20: also the size word of the sentinel node
  ShmPtr sentinel;       // 24: the sentinel's link
  uint32_t constant37;   // 28
  // 32: the owning pool of a private area (null in shared ones); two words,
  // since a segment's area begins 4 bytes off an 8-byte boundary.
  uint32_t owner[2];
};
static_assert(sizeof(PoolArea) == kAreaHeaderBytes);
static_assert(offsetof(PoolArea, sentinel) == 24);

// The process's global private pool (created on first use).
StoragePool* stGlobalPool();

// Clears the header and ORs the flags in.
void stPoolInit(DsmContext* context, StoragePool* pool, uint32_t flags);
// A private pool whose links resolve through `table` and whose areas come
// from `arena`.
void stPoolInitPrivate(StoragePool* pool, uint32_t flags, SegmentTable* table,
                       PrivateArena* arena);

// Makes `usable` bytes behind `memory` (its 40-byte area header first) an
// area at the tail of the pool's area list.
void stAreaAppend(DsmContext* context, StoragePool* pool, void* memory, uint32_t usable);

void* stCarve(DsmContext* context, StoragePool* pool, size_t size);
void* stCarveZeroed(DsmContext* context, StoragePool* pool, size_t size);
void* stGet(DsmContext* context, StoragePool* pool, size_t size);
void* stGetZeroed(DsmContext* context, StoragePool* pool, size_t size);
// With failHard 0 an exhausted pool gives null instead of the fatal exit.
void* stGetZeroedEx(DsmContext* context, StoragePool* pool, size_t size, int failHard);
void stFree(DsmContext* context, StoragePool* pool, void* pointer);
// Frees every area and heap carving of a private pool and clears its
// lists; a shared pool is left alone and its marker returned.
uint32_t stPoolFreeAll(DsmContext* context, StoragePool* pool);
// Message 6497 with the environment's pool name (6498 without one), then
// the fatal exit.
[[noreturn]] void stPoolExhausted(DsmContext* context);

// The total size of a headed piece (its bytes 4-7) and its marker.
uint32_t stPieceSize(const void* pointer);
uint8_t stPieceMarker(const void* pointer);
