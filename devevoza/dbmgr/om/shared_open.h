// A database shared by several processes: the broker's open of its shared
// memory, the attach of a self-service client to a running broker, further
// users of an attached environment, the table addresses published in the
// shared control, the server table's entries and the clean-up of users
// whose process has ended.
#pragma once

#include <string>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DbEnvironment;
struct DsmContext;
struct StoragePool;
struct UserControl;

inline constexpr int kUserKindServed = 0x08;

inline constexpr int kMsgServerNumberHigh = 7296;
inline constexpr int kMsgServerEntryInUse = 7297;
inline constexpr int kMsgLatchHolderGone = 5026;

// Server-table entries: 120 bytes, the fields the attach and the clean-up
// use.
inline constexpr size_t kServerEntryBytes = 120;
inline constexpr size_t kServerNumberAt = 0;
inline constexpr size_t kServerUserAt = 2;
inline constexpr size_t kServerPidAt = 12;
inline constexpr size_t kServerServedAt = 20;
inline constexpr size_t kServerStateAt = 38;
inline constexpr size_t kServerBrokerPidAt = 44;
inline constexpr int16_t kServerStarted = 1;

// True for a process attached to a broker's database (not its creator).
bool dbAttachedClient(const DbEnvironment* environment);
// The path itself when absolute, else against the working directory.
std::string dbAbsolutePath(const std::string& path);
// The absolute form of `path` (relative ones against the working
// directory) copied into `pool`; its pointer, 0 when the pool is full.
ShmPtr dbPathToShared(DsmContext* context, const char* path, StoragePool* pool);
// Publishes the environment's table addresses in the shared control (the
// environment's value at 108, the login count at 104, the latch table at
// 100, the buffer pool and the object cache) / reads them back into an
// attaching environment.
void dbSharedSet(DsmContext* context);
void dbSharedGet(DsmContext* context);
// The table- and index-statistics arrays (16 bytes a table of tag 54, 20 a
// table of tag 56) from the shared pool, each when its count is set;
// message 1188 and -1 when segment 0 has too little room for both.
int dbStatisticsAlloc(DsmContext* context);

// The broker's shared memory at open, for blocks of `blockSize`: created
// (stale memory of a crashed broker removed), the latch table, the paths,
// the user and server tables and the slot semaphores, and slot 0 claimed.
// 0 or -1.
int dbSharedMemoryOpen(DsmContext* context, int blockSize);
// Attaches the process to the database a broker runs: its shared memory
// and semaphores, a user slot, the log file and the extent files. 0, or -1
// (message 1423 when the broker's process has ended; the shared memory is
// left for the next opener).
int dbAttachShared(DsmContext* context);
// A further user of an environment that is already open or attached: 0, or
// 1 when no slot is free.
int dbAttachSelfService(DsmContext* context);
// A server process takes server-table entry `number` for its user: 0, or 1
// after message 7296 (beyond the server slots) or 7297 (in use).
int dbServerEntryClaim(DsmContext* context, int number);
// Closes what an attach or a broker's open made of the shared memory: the
// extent files, the user's slot (a client's), the semaphores and the
// mapping; the creator removes the names.
void dbSharedClose(DsmContext* context);

// The broker's duty every second: every claimed slot whose process has
// ended is cleaned up as that user (its buffers released, its transaction
// backed out, its locks released) and freed. A dead user that held a
// latch leaves shared memory that cannot be trusted: the shutdown state
// becomes 2. The number of slots freed.
int dbCleanupGoneUsers(DsmContext* context);
