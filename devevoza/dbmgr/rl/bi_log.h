// The before-image log on disk: a ring of clusters of fixed-size blocks in
// area 3 into which every logged note is appended, framed by its length.
// The log's tail lives in a few log buffers; a block is written when it is
// full, when a flush needs it, or at a checkpoint. Each switch to a new
// cluster is a checkpoint; a cluster is reused once it is old enough and
// no live transaction needs it, else the log grows by one cluster.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "devevoza/dbmgr/block/open_flags.h"
#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/txe_lock.h"

struct DsmContext;
struct DbEnvironment;
struct BufferControl;

// Log block header (machine byte order), every block.
inline constexpr int kBiCounter = 0;     // u32: the cluster's counter when written
inline constexpr int kBiFirst = 4;       // u16: offset of the first note byte
inline constexpr int kBiUsed = 6;        // u16: offset of the next free byte
inline constexpr int kBiNumber = 8;      // u32: the block's position in the log
inline constexpr int kBiBlockHeader = 20;
// A cluster's first block, beside the above.
inline constexpr int kBiVersion = 12;    // u32: block 0 only
inline constexpr int kBiNext = 20;       // u32: the next cluster's first block
inline constexpr int kBiPrev = 24;       // u32: the previous cluster's first block
inline constexpr int kBiCloseTime = 28;  // u32: the log clock at the last checkpoint
inline constexpr int kBiOpenTime = 40;   // u32: block 0 only, the master's last-open time
inline constexpr int kBiTableMax = 44;   // u32: transaction table size at the start
inline constexpr int kBiUnits = 48;      // u32: cluster size / 16384
inline constexpr int kBiBackoutBlock = 52;
inline constexpr int kBiBackoutOffset = 56;
inline constexpr int kBiBackoutUndone = 60;
inline constexpr int kBiClusterHeader = 64;
// A new cluster's used bytes: the first block's larger header.
inline constexpr int kBiClusterUsedStart = kBiClusterHeader - kBiBlockHeader;
inline constexpr uint32_t kBiCounterSettingUp = 0xFFFFFFFFu;
inline constexpr int kBiClusterUnitBytes = 16384;

// Buffer states.
inline constexpr int kBiBufferFree = 1;
inline constexpr int kBiBufferQueued = 2;
inline constexpr int kBiBufferRead = 3;
inline constexpr int kBiBufferCurrent = 4;

// A log buffer, in the shared pool with the control.
struct BiBuffer {
  ShmPtr control;      // its block buffer: kind before-image, area 3
  int32_t state;
  uint8_t dirty;
  uint8_t reserved[7];
  uint64_t first;      // the first note with bytes in the block, 0 none
  uint64_t last;       // the last note that ends in it (or before it)
};
static_assert(sizeof(BiBuffer) == 32);

// Settings that limit the log; the defaults are those of a database
// started without them.
struct BiSettings {
  uint32_t clusterAge = 60;      // seconds a checkpointed cluster waits before reuse
  int64_t thresholdBlocks = 0;   // 0: the log may grow without limit
  bool stall = false;            // wait at the threshold instead of failing
  bool noFileFlush = false;      // a checkpoint does not fdatasync the extents
};

// One per database, in its shared pool (the private one of a single-user
// database), so that every process of the database appends to one log;
// the shared control points at it. Latch 4 guards it and its buffers.
struct BiControl {
  // The open cluster: first block, bytes used and capacity.
  int32_t clusterFirst;
  int32_t clusterUsed;
  int32_t clusterCapacity;
  // Where the next byte goes.
  int32_t block;
  int32_t offset;
  BiAddress lastNote;     // the last note's first byte
  BiAddress lastNoteEnd;  // and its last byte
  uint32_t counter;        // the cluster counter
  int32_t nextCluster;     // the oldest cluster, next to use
  int32_t newestCluster;
  int32_t logBlocks;       // the log's size
  int32_t clusterBytes;
  int32_t clusterBlocks;
  int32_t blockSize;
  int32_t recoveryState;
  int32_t redoCluster;     // the cluster crash recovery redoes from, -1 none
  uint64_t sequence;       // the last note put into the buffers
  uint64_t onDisk;         // the last note on disk
  // The log clock: seconds since the log was made, never backward.
  int64_t clockBase;
  int64_t clockCorrection;
  uint32_t clockLast;
  uint16_t pendingFlags;
  uint16_t reserved;
  int64_t timeAdjust;      // UTTIMEADJUST seconds; -1 not read yet, -2 absent
  // The buffers: an array of bufferCount, and the full ones queued for
  // writing in the order they were filled (a ring of indexes).
  ShmPtr buffers;
  ShmPtr queue;
  int32_t bufferCount;
  int32_t queueHead;
  int32_t queueCount;
  int32_t current;
  int32_t read;
  TxeControl txe;
  uint32_t backoutBlock, backoutOffset, backoutUndone;
  uint8_t open;
  uint8_t thresholdStopped;
  uint8_t reserved2[2];
  // Activity.
  int32_t checkpoints;
  int32_t reuses;
  int32_t grows;
  int32_t partialWrites;
  int32_t blockWrites;
  int32_t logWrites;       // transfers: a run of adjacent blocks is one
};

// The control while the log is up, else null.
BiControl* rlBiControl();
// The control when the log up is the context's database's, else null.
BiControl* rlBiControlOf(DsmContext* context);
// The entry points of the log on disk, for a process that takes up a log
// its database's opener made.
const BiLogMethods* rlBiLogMethods();
BiSettings& rlBiSettings();

// The log clock's source of seconds (null: the system clock), so that a
// test can move time.
void rlBiSetClock(int64_t (*now)());
uint32_t rlBiClockTick(DsmContext* context);
void rlBiClockSave(DsmContext* context, bool flushMaster);

// What a cluster start writes first: the checkpoint notes of the live
// transactions, put with rlBiPutFramed. The default writes one part
// listing none.
void rlSetClusterStartWriter(void (*writer)(DsmContext* context));
void rlInmemWriteEmpty(DsmContext* context);
// Whether a live transaction began in a cluster whose counter is at most
// the given one (default: none does).
void rlSetClusterInUse(bool (*inUse)(DsmContext* context, uint32_t counter));

// Appends a framed note at the log's end: its sequence number; `end`
// receives the address of its last byte. Fatal 3820 beyond 30720 bytes.
uint64_t rlBiPutFramed(DsmContext* context, std::span<const uint8_t> framed, BiAddress* end);
// Makes the log durable through note `sequence` (UINT64_MAX: all of it).
void rlBiFlushTo(DsmContext* context, uint64_t sequence);
void rlBiCheckpoint(DsmContext* context, bool recovery);
void rlBiNextCluster(DsmContext* context);
void rlBiClusterStart(DsmContext* context, int32_t block);
// Adds clusters before `before`: the count obtained (0 none); `first`
// receives the first new one.
int rlBiGrow(DsmContext* context, int32_t before, int clusters, int32_t* first);
void rlBiClusterLink(DsmContext* context, int32_t cluster, int32_t before);
// A copy of a log block: from a log buffer holding it, else from disk.
std::vector<uint8_t> rlBiBlockGet(DsmContext* context, int32_t block);
// Writes one log block synchronously (a buffer holding it takes the image).
void rlBiBlockWrite(DsmContext* context, int32_t block, std::span<const uint8_t> image);

// Reads the note that ends at `position` backward (see BiLogMethods).
bool rlBiReadPrev(DsmContext* context, BiAddress* position, std::vector<uint8_t>* framed);

// A position for reading forward.
struct BiReadPosition {
  int32_t block = 0;    // where the next note starts
  int32_t offset = 0;
  uint32_t counter = 0; // its cluster's counter
  int32_t cluster = 0;  // its cluster's first block
  bool end = false;
};
// The first note of a cluster.
BiReadPosition rlBiReadStart(DsmContext* context, int32_t cluster);
// The next note forward into `framed`; false at the end of the log (the
// position then holds the end).
bool rlrdnxt(DsmContext* context, BiReadPosition* position, std::vector<uint8_t>* framed);

// The open: 0, or -1 after its message.
int rlRecoverAtOpen(DsmContext* context, int openFlags);
// 0, or -1 after the message that the database needs crash recovery, when
// its master block (loaded) says it is in use, the open is read-only (it
// cannot recover) and the open flags do not skip recovery. The open asks
// before it writes anything.
int rlCrashRecoveryRefusal(DsmContext* context, int openFlags);
// Whether the open must run crash recovery (master block in use, not
// skipped by the open flags).
bool rlCrashRecoveryNeeded(DsmContext* context, int openFlags);
// Crash recovery, once the open has positioned the log and made the
// transaction table: redo from the newest cluster, backout of the live
// transaction, checkpoint. Nothing when the open found no crash.
void rlCrashRecovery(DsmContext* context);
// Roll-forward's redo of one note of an after-image extent: logged and
// applied unless its block already holds it; true when applied.
bool rlRollForwardNote(DsmContext* context, const Note& note, std::span<const uint8_t> framed);
// Backs out every live transaction (physical backout of the log's tail,
// then the logical undo), as crash recovery does after its redo.
void rlUndoAllTransactions(DsmContext* context);
// The checkpoint that opens the cluster redo starts from: RL_INMEM parts
// 1 to n in order (n in each part; an RL_AIEXT note may come first), each
// loaded into the transaction table. `next` gives the log's next note,
// false at its end. A missing part is fatal 883, another note in a part's
// place 7159, a part out of order 7160.
void rlCheckpointPartsLoad(DsmContext* context, int32_t cluster, const std::function<bool(Note*)>& next);
// 0 when the log belongs to this database, else 1 after its messages.
int rlBiOpenCheck(DsmContext* context);
void rlBiOpenStamp(DsmContext* context);
// Close: flush (or, without integrity, truncate), write every block, mark
// the database closed cleanly.
void rlBiClose(DsmContext* context, bool clean);
void rlBiTruncate(DsmContext* context);
// Drops the control and uninstalls the log.
void rlLogsClose(DsmContext* context);

// After-imaging as the master block records it (two-phase commit:
// tlEnabled, with the areas).
bool rlaiEnabled(DsmContext* context);
// The forced open: the database marked damaged and closed cleanly,
// after-imaging off, the log truncated.
void rlForceOpen(DsmContext* context);
// The threshold (the shared setting in MB) as log blocks, less one
// cluster; 0 without one.
int64_t rlThresholdBlocks(DsmContext* context);
// The open's check of the log against the threshold: -1 after 6566 and
// 6567 when the log has reached it; 9485 (and 9486 when it would stall)
// from nine tenths of it on.
int rlThresholdAtOpen(DsmContext* context);
