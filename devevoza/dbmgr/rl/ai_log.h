// The after-image log: while after-imaging is on, every note that goes
// into the before-image log is appended, with the same framing, to the
// current after-image extent (one extent per after-image area, used one
// after another). A backup of the database and the extents written since
// give back every committed change after the database itself is lost
// (`rlRollForward`). An after-image block is written only once the
// before-image log holds every note in it; a commit writes the dirty
// after-image blocks after forcing the before-image log.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/ai_blocks.h"

struct DsmContext;
struct DbEnvironment;
struct BufferControl;
struct Note;

// Control states.
inline constexpr int kAiClosed = 0;
inline constexpr int kAiReading = 1;
inline constexpr int kAiWriting = 2;
// Option flags.
inline constexpr uint8_t kAiDisableWhenFull = 0x02;  // turn after-imaging off instead of stalling

// rlaiOpen's checks.
inline constexpr int kAiCheckNotEmpty = 0x01;   // an empty extent is refused (3780)
inline constexpr int kAiCheckSequence = 0x02;   // the extent's sequence is the expected one (8019)
inline constexpr int kAiCheckReference = 0x04;  // the reference date is the master block's (831-833)
inline constexpr int kAiCheckCrashed = 0x08;    // writing after a crash: the end is found by reading

inline constexpr int kAiTurnedOff = -30008;
inline constexpr int kAiRefused = -31001;
// The framed RL_AIEXT note: its 44 bytes and the frame.
inline constexpr int kAiExtNoteBytes = 44;
inline constexpr int kAiExtFramed = kAiExtNoteBytes + 4;

// A buffer of the ring, in the shared pool with the control.
struct AiBuffer {
  ShmPtr control;             // its block buffer: kind after-image, the current extent's area
  uint8_t dirty;
  uint8_t reserved[3];
  uint32_t lastCounter;       // counter of the latest note with bytes in the block
  uint32_t reserved2;
  uint64_t biSequence;        // before-image sequence of that note, 0 already on disk
};
static_assert(sizeof(AiBuffer) == 24);

// One per database, in its shared pool (the private one of a single-user
// database) and published in the shared control, so that every process of
// the database appends to one log. Latch 11 guards it and its buffers.
struct AiControl {
  int32_t state = kAiClosed;
  int32_t blockSize = 0;
  int32_t area = 0;           // the current extent's area
  int32_t extent = 0;         // its number among the after-image areas, from 1
  uint32_t openTime = 0;      // the extent's open time (its generation)
  int32_t used = 0;           // bytes used in the current block
  int64_t block = 0;          // the current block
  int64_t endBlocks = 0;      // the extent's size in blocks
  uint32_t counter = 0;       // the last note appended
  uint32_t onDisk = 0;        // the last note on disk
  // The buffers: an array of bufferCount, `current` the one appended to.
  ShmPtr buffers = 0;
  int32_t bufferCount = 0;
  int32_t current = 0;
  ShmPtr spare = 0;           // reads of first blocks
  // Crash recovery: notes already in the extent, and whether the redo has
  // reached the current extent's notes.
  uint32_t appended = 0;
  uint8_t redoInExtent = 0;
  uint8_t flags = 0;
  uint8_t reserved[2] = {};
  int32_t notified = 0;       // replication notices sent (bit 1 normal, bit 2 recovery)
  // Activity.
  int32_t blockWrites = 0;
  int32_t partialWrites = 0;
  int32_t switches = 0;
};

// The control while the log is open, else null.
AiControl* rlaiControl();
// The control when it is the log of the context's database, else null.
AiControl* rlaiControlOf(DsmContext* context);
// Buffer `index` of the ring and its block image.
AiBuffer& rlaiBuffer(DsmContext* context, AiControl& c, int index);
uint8_t* rlaiImage(DsmContext* context, const AiBuffer& buffer);
// A process attached to a running database takes up the log its opener
// published in the shared control; it lets it go as it leaves.
void rlaiAttach(DsmContext* context);
void rlaiDetach(DsmContext* context);
// The option flags a new control takes (kAiDisableWhenFull).
uint8_t& rlaiOptionFlags();

// After-imaging on (bi_log.h): the master block's current extent open time.
// Opens the log: mode 2 the current extent for writing (at the open), mode
// 1 the extent file `fileName` for reading (roll-forward, with `checks`).
// -1 on failure (message 508 after the specific one), else 1 when the
// extent is shorter than its recorded length (9333), 0 otherwise.
int rlaiOpen(DsmContext* context, int mode, const char* fileName, int checks);
// 0 when an extent's first block carries an accepted version.
int rlaiVersionCheck(DsmContext* context, std::span<const uint8_t> header);
// Every after-image extent whose first block says busy or full passes the
// version check: 0, or 1 after message 508.
int bkAiVersionCheck(DsmContext* context);
// Appends a framed note (before-image sequence `biSequence`, 0 when the
// before-image log already holds it on disk): 0, or -30008 when
// after-imaging was turned off for lack of extents.
int rlaiWriteNote(DsmContext* context, std::span<const uint8_t> framed, uint64_t biSequence);
// Writes every dirty buffer, oldest first; latch 11 held, or taken.
void rlaiFlushAll(DsmContext* context);
void rlaiFlushAllLocked(DsmContext* context);
// Makes room for a note of `length` framed bytes: the current extent
// grows (variable) or the next one becomes current. 0, or -30008.
int rlaiExtentSwitch(DsmContext* context, bool forced);
// Moves to the next extent. 0 switched, 1 no empty extent (stall: the
// caller waits and tries again), -30008 after-imaging turned off.
int rlaiSwitchTo(DsmContext* context, int mode, bool firstTry);
void rlaiSavePosition(DsmContext* context);
void rlaiPositionRestore(DsmContext* context);
// Writes the buffers and saves the position in the master block.
void rlaiClose(DsmContext* context);
// Drops the control without writing (the process ends its open): frees
// it from the pool and unpublishes it.
void rlaiDrop(DsmContext* context);
// Turns after-imaging off: 0, or -31001 when there is nothing to turn off.
int rlaiDisable(DsmContext* context);
// Replication notices to plug-in 20; the plug-in manager reports it
// absent, so nothing is sent.
int rlaiAIBlockToRepl(DsmContext* context, AiBuffer* buffer, int* ok, int kind);
void rlaiNotifyRepl(DsmContext* context, int recovery);

// Clears the master block's after-imaging fields: 1 when after-imaging
// was not on, else 0.
int rlAiMasterClear(uint8_t* master);
// Writes RL_AIEXT into the after-image log (and first into the
// before-image log when asked): whether the after-image note was written.
bool rlAiExtentNote(DsmContext* context, bool beforeImageToo);

// The before-image log's hooks. The bytes a note other than RL_AIEXT
// leaves free at a cluster's end while after-imaging is on.
int rlaiClusterReserve(DsmContext* context, uint8_t noteType);
// Before a framed note of `length` bytes goes into the before-image log:
// switches extents when the note would not fit the current one.
void rlaiBeforeBiNote(DsmContext* context, int length);
// After it went in as `sequence`: the same note goes to the after-image log.
void rlaiAfterBiNote(DsmContext* context, std::span<const uint8_t> framed, uint64_t sequence);
// A commit's flush, after the before-image log's.
void rlaiCommitFlush(DsmContext* context);

// Checkpoint values for RL_INMEM, and their load at the redo's start.
struct AiCheckpoint {
  uint32_t counter = 0;
  uint64_t position = 0;
  uint32_t identifier = 0;
};
AiCheckpoint rlaiCheckpointValues(DsmContext* context);
// RL_INMEM's after-image fields: 36 the position when it fits in 31 bits,
// 40 the counter, 44 the identifier, 56 the position big-endian.
void rlaiCheckpointStore(Note& note, const AiCheckpoint& values);
AiCheckpoint rlaiCheckpointOf(const Note& note);
void rlaiCheckpointLoad(DsmContext* context, const AiCheckpoint& values);
// Crash recovery's redo: an RL_INMEM part 1 at or past the log's end must
// match it (fatal 861, 862).
void rlaiRedoCheckpointCheck(DsmContext* context, const AiCheckpoint& values);
// Gives a redone note to the after-image log: true when it was appended.
bool rlRedoToAi(DsmContext* context, const Note& note, std::span<const uint8_t> framed);

// Reading an extent for roll-forward: the notes of the extent in order.
struct AiExtentNotes {
  std::vector<std::vector<uint8_t>> framed;
  std::vector<int64_t> offsets;  // each note's byte offset in the file
  bool framingError = false;     // the notes end at a damaged frame
  int64_t errorOffset = 0;
};
// The whole notes of the extent opened for reading.
AiExtentNotes rlaiReadExtent(DsmContext* context);
// Roll-forward: opens nothing itself; the database is open single-user
// with kOpenNoCrashRecovery. Each extent file in turn is opened for reading
// with the sequence and reference checks and every note is redone; then the
// transactions left open are backed out. 0, or -1 after the messages
// (nothing of a refused extent is applied).
int rlRollForward(DsmContext* context, const std::vector<std::string>& extents);
