// Shared memory of a database: the named POSIX segments with their process
// table, attach and detach, and the size a database's
// shared memory needs. The segment table, the segment header and the
// private arenas (segment_table.h), the kernel object names (shm_names.h)
// and process liveness (processes.h) are included here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devevoza/dbmgr/env/processes.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shm_names.h"
#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct DbEnvironment;
struct StoragePool;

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

// ---- Segments, attach -------------------------------------------------------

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
// The pool the database's tables are carved from: the shared pool once
// shared memory exists, else the environment's private pool.
StoragePool* dbShmTablePool(const DbEnvironment* environment);
// Removes every segment and semaphore name of a database (stale memory of
// a crashed creator).
void dbShmRemoveNames(const std::string& path, int slots);

// Bytes of shared memory the database needs for blocks of `blockSize`, or
// 0 after messages 9144 and 9145 when it passes the limit.
uint32_t dbShmSizeCompute(DsmContext* context, int blockSize);
inline constexpr uint64_t kShmSizeLimit = 3544967296ULL;
