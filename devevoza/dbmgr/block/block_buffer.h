// One buffer of the pool (shared memory, positions shared with the broker's
// processes): the block it holds (kind, area, dbkey or log block number),
// where that block lies (extent and byte offset), its image, its lock state
// and holders, and its places on the hash chain, LRU chain and queues.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/block_layout.h"

struct DsmContext;
struct ExtentDescriptor;

inline constexpr uint8_t kBlockKindAfterImage = 0;
inline constexpr uint8_t kBlockKindDatabase = 1;
inline constexpr uint8_t kBlockKindBeforeImage = 2;
inline constexpr uint8_t kBlockKindTwoPhase = 3;

// Flags.
inline constexpr uint32_t kBufferModified = 0x01;
inline constexpr uint32_t kBufferQueued = 0x02;
inline constexpr uint32_t kBufferWriting = 0x04;
inline constexpr uint32_t kBufferFixed = 0x08;

// Lock states.
inline constexpr uint8_t kBufferFree = 0;
inline constexpr uint8_t kBufferShare = 1;
inline constexpr uint8_t kBufferIntent = 2;
inline constexpr uint8_t kBufferExclusive = 3;
inline constexpr uint8_t kBufferReserved = 4;
inline constexpr uint8_t kBufferBackup = 5;

// Queue link indexes.
inline constexpr int kQueuePageWriter = 1;
inline constexpr int kQueueCheckpoint = 2;
inline constexpr int kQueueBackup = 4;

struct BufferControl {
  ShmPtr hashNext;          // 0
  uint32_t bucket;          // 4
  ShmPtr listNext;          // 8
  ShmPtr image;             // 12
  int32_t useCount;         // 16
  LatchMember lockWord;     // 20
  uint16_t latch;           // 28
  uint8_t reserved30[2];
  int32_t number;           // 32: a database block's dbkey, else the block number from 0
  int32_t area;             // 36
  ShmPtr extent;            // 40: set by bkBlockToExtentOffset
  uint8_t reserved44[4];
  int64_t offset;           // 48: byte offset in the extent's file
  int32_t mapped;           // 56: -1 once the extent and offset are set
  uint32_t loads;           // 60: blocks this buffer has received
  uint64_t noteSequence;    // 64: the last change's note, 0 when none is pending
  uint32_t checkedAt;       // 72: a block reader's check stamp, 0 when the image was just read
  ShmPtr lruNext;           // 76
  ShmPtr lruPrev;           // 80
  uint8_t reserved84[8];
  ShmPtr firstWaiter;       // 92
  ShmPtr lastWaiter;        // 96
  ShmPtr owner;             // 100: the user of an intent or exclusive lock
  uint8_t chain;            // 104
  uint8_t kind;             // 105
  uint8_t state;            // 106
  uint8_t reserved107;
  uint32_t flags;           // 108
  uint16_t locks;           // 112
  uint16_t modifications;   // 114
  uint16_t writes;          // 116
  uint16_t waits;           // 118
  ShmPtr queueLinks[5][2];  // 120 + 8q: next, previous
  ShmPtr self;              // 160
  int16_t secondChance;     // 164
  uint8_t reserved166[2];
  ShmPtr privateOwner;      // 168
  uint8_t reserved172[4];
};
static_assert(sizeof(BufferControl) == 176);
static_assert(offsetof(BufferControl, lockWord) == 20);
static_assert(offsetof(BufferControl, number) == 32);
static_assert(offsetof(BufferControl, offset) == 48);
static_assert(offsetof(BufferControl, noteSequence) == 64);
static_assert(offsetof(BufferControl, firstWaiter) == 92);
static_assert(offsetof(BufferControl, chain) == 104);
static_assert(offsetof(BufferControl, flags) == 108);
static_assert(offsetof(BufferControl, queueLinks) == 120);
static_assert(offsetof(BufferControl, self) == 160);
static_assert(offsetof(BufferControl, privateOwner) == 168);

// The block image (set only by the pool: resolved without a bounds check;
// inline, as every lookup reads it).
inline uint8_t* bmImageOf(DsmContext* context, const BufferControl* buffer) {
  return static_cast<uint8_t*>(shmAddress(context->environment->segments, buffer->image));
}
ExtentDescriptor* bmExtentOf(DsmContext* context, const BufferControl* buffer);

void bkBlockToExtentOffset(DsmContext* context, BufferControl* buffer);
void bkRead(DsmContext* context, BufferControl* buffer);
void bkWrite(DsmContext* context, BufferControl* buffer, int buffered);
// Writes the blocks of `count` buffers (places found here), each run of
// blocks lying one after another in one extent in a single transfer from
// `staging` (room for `count` blocks), the others on their own; the same
// checks as bkWrite on every block.
void bkWriteRun(DsmContext* context, BufferControl* const* buffers, int count, int buffered, uint8_t* staging);

// The log-only dump of a buffer and its block.
void bmDumpBuffer(DsmContext* context, const BufferControl* buffer);
