// The buffer pool: every database block is reached through it. A block is
// found by hash, read into a victim buffer taken from an LRU chain when it
// is not in the pool (a modified victim written first, after the
// before-image log is on disk up to its note), locked in share, intent or
// exclusive mode with a queue of waiting users, kept on the holder's
// buffer stack, and written by the checkpoint.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct UserControl;

struct BufferChain {
  ShmPtr head;        // the least recently used buffer
  uint32_t unused;
  int32_t count;
  uint16_t latch;
  uint16_t reserved;
};
static_assert(sizeof(BufferChain) == 16);

struct BufferQueue {
  ShmPtr head;
  int32_t count;
  uint16_t linkIndex;
  uint16_t latch;
};
static_assert(sizeof(BufferQueue) == 12);

struct CheckpointEntry {
  int32_t modifiedAtStart;  // 0
  int32_t queued;           // 4
  int32_t stillQueued;      // 8
  uint32_t startTime;       // 12
  uint32_t endTime;         // 16
  int32_t written;          // 20
  uint8_t reserved24[16];
};
static_assert(sizeof(CheckpointEntry) == 40);

struct BufferPool {
  ShmPtr areaTable;          // 0
  uint32_t reserved4;
  ShmPtr firstBuffer;        // 8
  int32_t bufferCount;       // 12
  int32_t chain2Count;       // 16
  int32_t chain1Count;       // 20
  int32_t bufferCountCopy;   // 24
  int32_t usedBuffers;       // 28
  int32_t openTime;          // 32
  int32_t controlSlot;       // 36
  uint32_t backupState[4];   // 40
  uint16_t backupLow;        // 56
  uint8_t reserved58[2];
  ShmPtr masterBuffer;       // 60: the fixed buffer of the master block
  uint8_t reserved64[12];
  uint32_t checkpointNumber; // 76
  uint8_t reserved80[16];
  int32_t queuedBuffers;     // 96
  int32_t modifiedBuffers;   // 100
  uint8_t reserved104[2];
  int16_t scanDepth;         // 106
  int16_t pageWriters;       // 108
  uint8_t reserved110[6];
  BufferChain chains[4];     // 116
  BufferQueue unusedQueues[3];  // 180
  BufferQueue pageWriterQueue;  // 216
  BufferQueue checkpointQueue;  // 228
  BufferQueue backupQueue;      // 240
  uint8_t reserved252[12];
  CheckpointEntry history[8];   // 264
  uint8_t reserved584[4];
  uint16_t secondChance;     // 588
  uint8_t reserved590[22];
  int32_t buckets;           // 612
  ShmPtr bucket[1];          // 616: `buckets` entries
};
static_assert(offsetof(BufferPool, checkpointNumber) == 76);
static_assert(offsetof(BufferPool, scanDepth) == 106);
static_assert(offsetof(BufferPool, chains) == 116);
static_assert(offsetof(BufferPool, pageWriterQueue) == 216);
static_assert(offsetof(BufferPool, history) == 264);
static_assert(offsetof(BufferPool, secondChance) == 588);
static_assert(offsetof(BufferPool, buckets) == 612);
static_assert(offsetof(BufferPool, bucket) == 616);

inline constexpr size_t bufferPoolBytes(int32_t buckets) { return 620 + 4 * size_t(buckets - 1) + 4; }

// Lock modes.
inline constexpr int kBmExclusive = 1;
inline constexpr int kBmShare = 2;
inline constexpr int kBmShareNoWait = 3;  // ignores waiters, never waits for an exclusive hold
inline constexpr int kBmIntent = 4;
inline constexpr int kBmMake = 5;         // the block is being made: not read

inline constexpr int kBufferStackSize = 32;
inline constexpr int kSingleUserBuffers = 100;

// The before-image log as the buffer pool needs it: forcing it to disk up
// to a note (UINT64_MAX: all of it) before a block changed by that note is
// written. Nothing is logged until the log exists; tests plug in a recorder.
using BiFlushTo = void (*)(DsmContext* context, uint64_t note);
void bmSetBiFlush(BiFlushTo flush);

// How a user waits for a buffer and is woken: the user's semaphore by
// default; replaceable so that one process can play several users.
struct BufferWaits {
  void (*wait)(DsmContext* context, UserControl* user);
  void (*wake)(DsmContext* context, UserControl* user);
};
void bmSetWaits(const BufferWaits* waits);  // null: the semaphores

// Builds the pool (from the shared pool) for the environment: 0, or 650
// when memory is short.
int bmInitPool(DsmContext* context);
// Counts the pools this process has built: a buffer of a later pool may lie
// at a freed one's address with the same counts, so process-local caches of
// block images tell them apart by it.
uint32_t bmPoolGeneration();
void bmLoadMasterBlock(DsmContext* context);

BufferControl* bmLockBuffer(DsmContext* context, int area, int32_t dbkey, int mode, int wait);
BufferControl* bmLocateBlock(DsmContext* context, int area, int32_t dbkey, int mode);
// The master block (the schema area's first block) locked in `mode`,
// waiting; null when the schema area is not open.
BufferControl* bmLockMasterBlock(DsmContext* context, int mode);
// The master block's image, locked in `mode`; the buffer to release goes to
// `held`.
uint8_t* bmMasterImage(DsmContext* context, int mode, BufferControl** held);
void bmReleaseBuffer(DsmContext* context, BufferControl* buffer);
void bmMarkModified(DsmContext* context, BufferControl* buffer, uint64_t noteSequence);
void bmUpgrade(DsmContext* context, BufferControl* buffer);
void bmDowngrade(DsmContext* context, BufferControl* buffer);
BufferControl* bmFindBuffer(DsmContext* context, int area, int32_t dbkey);
uint8_t* bmBlockAddress(DsmContext* context, BufferControl* buffer);
int bmBufferArea(DsmContext* context, BufferControl* buffer);
// Maps again every buffer holding a block of the area to its extent and
// offset: after the area's descriptor moved (a new extent), their extent
// pointers name the old one.
void bmRemapAreaBuffers(DsmContext* context, int area);
int64_t bmBufferBlockNumber(DsmContext* context, const BufferControl* buffer);
void bmFlushAll(DsmContext* context, int writeNow);
void bmFlushMasterBlock(DsmContext* context);
int bmPrivateBuffersSet(DsmContext* context, int count);
void bmPrivateBuffersFree(DsmContext* context, UserControl* user);
int bmReleaseUserStack(DsmContext* context, UserControl* user);
// The online backup's side: at its disconnect it clears the pool's backup
// state and releases every buffer of the backup queue through
// bmBackupQueueRelease (a buffer held for the backup gets the master
// block's backup counter and is marked modified; a state other than share,
// intent or backup is fatal 3632). The number released.
int bmFlushBufferQueue(DsmContext* context);
void bmBackupQueueRelease(DsmContext* context, BufferControl* buffer);
// Takes the context's user off the waiter queue of the buffer it waits for.
void bmUserLatchRelease(DsmContext* context);
// Gives a log buffer (before-image, after-image or two-phase kind) its
// image; `logBlockSize` is the kind's block size from the master block
// (16384 for the two-phase log). Fatal 650 when memory is short.
void bmLogBufferInit(DsmContext* context, BufferControl* buffer, int logBlockSize);
