// The per-process segment table that resolves ShmPtr values to addresses,
// the header every shared segment begins with, and the private arenas that
// private pools take their memory from. It sits below the pools, which
// resolve their links through it, and below the shared segments, which
// enter themselves in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;

inline constexpr int kSegmentIndices = 32;
inline constexpr int kFirstSharedIndex = 11;
inline constexpr int kFirstPrivateIndex = 10;
inline constexpr int kMaxSharedSegments = 21;
inline constexpr uint32_t kSegmentMagic = 0xDEADDEAD;
inline constexpr int32_t kSegmentVersion = 9118;
inline constexpr size_t kSegmentPathBytes = 300;

// Per process and database. Bases are 64-bit: for index i the region's
// address minus i × 128 MB, so an address is the ShmPtr plus one base.
struct SegmentTable {
  int16_t nextShared;   // 11 at creation
  int16_t nextPrivate;  // 10 at creation, counts down
  uint64_t bases[kSegmentIndices];
  uint32_t sizes[kSegmentIndices];
};

// The header at the start of every segment (byte positions shared with
// the broker's processes). Offset 4 holds 0: no process address is ever
// stored in shared memory.
struct SegmentHeader {
  uint32_t magic;           // 0
  uint32_t creatorAddress;  // 4, always 0
  int32_t version;          // 8
  ShmPtr self;              // 12
  ShmPtr next;              // 16
  int16_t number;           // 20
  int16_t count;            // 22, kept in segment 0
  ShmPtr control;           // 24 (segment 0)
  ShmPtr poolHeader;        // 28 (segment 0)
  ShmPtr processTable;      // 32 (segment 0)
  uint32_t size;            // 36
  char path[kSegmentPathBytes];  // 40
  uint8_t reserved340[8];
  uint8_t area[40];         // 348: the pool area covering the rest of the segment
};
static_assert(sizeof(SegmentHeader) == 388);
static_assert(offsetof(SegmentHeader, size) == 36);
static_assert(offsetof(SegmentHeader, path) == 40);
static_assert(offsetof(SegmentHeader, area) == 348);

inline constexpr uint32_t kSegmentOverhead = sizeof(SegmentHeader);

// ---- Segment table and pointers -------------------------------------------

// A cleared table with next shared index 11 and next private index 10.
SegmentTable* shmSegmentTableNew();
void shmSegmentTableFree(SegmentTable* table);
// Enters a shared segment (number k at index k + 11; size 0 takes it from
// the header) or, with number -2, the 128 MB-aligned private region of the
// address; the index, or -1 when no private index is left.
int shmSegmentRegister(SegmentTable* table, void* region, int number, uint32_t size);
// The address of a pointer (null for 0).
inline void* shmAddress(const SegmentTable* table, ShmPtr pointer) {
  if (pointer == 0) return nullptr;
  return reinterpret_cast<void*>(table->bases[pointer >> kShmIndexShift] + pointer);
}
// The pointer of an address through a table, 0 when it lies in no
// registered region.
ShmPtr shmPointerOf(const SegmentTable* table, const void* address);
// The pointer of an address in the context's environment: fatal 1094 when
// there is no segment table; an address in no region gets a new private
// region (fatal 1083 when no private index is left).
ShmPtr stSharedPointer(DsmContext* context, const void* address);
// The address of a pointer in the context's environment; a pointer whose
// index has no region, or whose offset lies past its region, is fatal 1094
// and never followed.
void* stAddress(DsmContext* context, ShmPtr pointer);

// The segment table of the context's environment, null without one.
SegmentTable* shmContextTable(const DsmContext* context);

// ---- Private arenas ----------------------------------------------------------

// Anonymous memory for private pools: one reservation of `limit` bytes
// rounded up to whole 128 MB-aligned regions, each registered in the given
// table under an index of its own (the shared indices with `sharedIndices`,
// for a private database, which has no shared segments), carved from the
// bottom. Null when the address space is refused or the table has too few
// indices left.
struct PrivateArena;
PrivateArena* arenaNew(SegmentTable* table, uint64_t limit, bool sharedIndices = false);
void arenaFree(PrivateArena* arena);
// The bytes an arena may still give.
uint64_t arenaRoom(const PrivateArena* arena);
// n bytes (a multiple of 8) or null when the arena is full.
void* arenaTake(PrivateArena* arena, size_t n);
// Gives every byte back (the pool that used them is freed whole).
void arenaReset(PrivateArena* arena);
// Lets a leak checker read the arena for pointers: an anonymous mapping is
// none of the places it scans, so what only the arena's records point to
// would count as lost. Nothing without a leak checker.
void arenaShowToLeakChecker(const PrivateArena* arena);
// The process arena of the global private pool and its table.
SegmentTable* globalSegmentTable();
