// Shared memory of a database: the per-process segment table that resolves
// ShmPtr values, the private arenas, the named POSIX segments with their
// header and process table, process liveness, and the size a database's
// shared memory needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct DbEnvironment;
struct StoragePool;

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

// The process-private description of a database's shared memory.
struct ShmDescriptor {
  std::string path;
  int32_t* processTable;
  int16_t slots;
  int16_t processIndex;     // this process's entry, 0 when none
  SegmentHeader* first;
  SegmentHeader* last;
  StoragePool* poolHeader;
  int16_t count;
  uint32_t segment0Space;
  uint64_t nextSize;        // size of the next segment
  bool creator;             // this process created the segments
};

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

// ---- Private arenas ----------------------------------------------------------

// Anonymous memory for private pools: one 128 MB-aligned region, carved
// from the bottom, registered in the given table. Null when the address
// space is refused.
struct PrivateArena;
PrivateArena* arenaNew(SegmentTable* table, uint64_t limit);
void arenaFree(PrivateArena* arena);
// n bytes (a multiple of 8) or null when the arena is full.
void* arenaTake(PrivateArena* arena, size_t n);
// Gives every byte back (the pool that used them is freed whole).
void arenaReset(PrivateArena* arena);
// The process arena of the global private pool and its table.
SegmentTable* globalSegmentTable();

// ---- Names, segments, attach -----------------------------------------------

// The kernel object name: prefix, then the path with "/" as "." (case kept),
// then "." and the number when it is 0 or more. A name past the system's
// limit carries the MD5 of the path in its place.
std::string shmObjectName(const char* prefix, const std::string& path, int number);
inline constexpr const char* kShmPrefix = "/sharemem.";
inline constexpr const char* kSemPrefix = "/sem.";

// Creates and maps the next segment of the descriptor, formats its header
// and adds its space to the shared pool; the header or null.
SegmentHeader* shmSegmentCreate(DsmContext* context, ShmDescriptor* descriptor);
// Maps an existing segment read-write; the header, or null (messages when
// `report` is set).
SegmentHeader* shmSegmentOpen(DsmContext* context, const std::string& path, int number,
                              bool report);
// The segment when its magic is right; else message 1179, the view is
// released and null returned.
SegmentHeader* shmSegmentCheck(DsmContext* context, SegmentHeader* segment);
void shmSegmentUnmap(DsmContext* context, SegmentHeader* segment);
// Releases a mapped segment by name (and removes the name); -1 when this
// process maps no segment of that name.
int shmSegmentRelease(DsmContext* context, const std::string& path, int number);
// Clears this process's process-table entry and releases every segment
// from the first along the next links (the creator removes their names).
void shmDetachAll(DsmContext* context, ShmDescriptor* descriptor);
// Enters this process in the first free process-table entry; -1 when full.
int shmProcessRegister(ShmDescriptor* descriptor);
// The number of process-table entries whose process has not ended.
int shmProcessCountAlive(DsmContext* context, const SegmentHeader* segment0);

// Creates segments for `total` bytes (each at most 128 MB) into the
// descriptor; 0, or -1 after releasing what exists.
int shmSegmentsCreate(DsmContext* context, ShmDescriptor* descriptor, uint64_t total);
// Creates the database's shared memory at open and moves the private
// control into it; 0 or -1.
int dbShmCreate(DsmContext* context);
// Attaches to the shared memory of a running database; 0 or -1.
int dbShmAttach(DsmContext* context);
// Detaches and forgets the descriptor.
void dbShmDetach(DsmContext* context);
// Room still free in segment 0.
uint32_t dbShmSpace(const DbEnvironment* environment);
// Removes every segment and semaphore name of a database (stale memory of
// a crashed creator).
void dbShmRemoveNames(const std::string& path, int slots);

// Bytes of shared memory the database needs for blocks of `blockSize`, or
// 0 after messages 9144 and 9145 when it passes the limit.
uint32_t dbShmSizeCompute(DsmContext* context, int blockSize);
inline constexpr uint64_t kShmSizeLimit = 3544967296ULL;

// ---- Processes -----------------------------------------------------------------

// 1 when the process has ended (gone, a zombie, or its id now names a
// process started after `notBefore` seconds since 1970 when that is
// nonzero), 0 when it runs or its state cannot be read (message 1194).
int utProcessGone(DsmContext* context, int32_t pid, int64_t notBefore = 0);
// Ends the process (SIGKILL); ids 0 and 1 are ignored.
void utKillProcess(int32_t pid);
