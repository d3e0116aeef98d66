// The lock replay table: while the replication agent applies another
// database's notes, a marked savepoint carries the identifier of a record
// lock that the source held; the agent takes that lock again and keeps it
// in the user's slot of this table until the transaction's end note, so
// that readers here never see a change the source had not committed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;

struct ReplaySlot {
  uint32_t lockWord1;    // the lock's table
  uint32_t lockWord2;    // and record
  uint32_t transaction;  // 0: free
  uint32_t mark;
};
static_assert(sizeof(ReplaySlot) == 16);

// The header takes 152 bytes of the piece, ahead of the slots.
struct ReplayTable {
  uint32_t slots;
  uint32_t used;
  uint8_t reserved[144];
  ReplaySlot slot[1];
};
static_assert(offsetof(ReplayTable, slot) == 152);

// A marked savepoint (RL_TMSAVE kind 3): its lock mode, mark and lock.
inline constexpr int kTmSaveKind = 20;
inline constexpr int kTmSaveNumber = 24;     // u32 BE: 0xFF000000 plus the mark
inline constexpr int kTmSaveTransaction = 32;
inline constexpr int kTmSaveLockMode = 44;   // 1 the forward change's lock, 2 its undo's
inline constexpr int kTmSaveMark = 45;
inline constexpr int kTmSaveLock1 = 48;      // u32 BE
inline constexpr int kTmSaveLock2 = 52;      // u32 BE
inline constexpr uint32_t kReplayMarkedFirst = 0xFF000000;

inline constexpr int kMsgReplayTableNoMemory = 10473;
inline constexpr int kMsgReplayNoTable = 10474;
inline constexpr int kMsgReplayReleased = 10528;
inline constexpr int kMsgReplaySameMark = 10401;
inline constexpr int kMsgReplayOtherMark = 10402;
inline constexpr int kMsgReplayOtherMarkUndo = 10403;
inline constexpr int kMsgReplayNoSlot = 10404;
inline constexpr int kMsgReplayNoteType = 10405;
inline constexpr int kReplayTableFull = -30019;

// The table, one slot per user slot, made once per database (the shared
// control keeps it); fatal 10473 when the shared pool is exhausted.
void tlTableInit(DsmContext* context);
void tlTableFree(DsmContext* context);
ReplayTable* tlReplayTable(DsmContext* context);
// Lock replay for one note (RL_TMSAVE or RL_TEND) before its redo: 0, or
// the lock's error, -30019 without a free slot, -1 after a message. No
// lock is taken or released while crash recovery runs.
int rlReplayLockNote(DsmContext* context, const Note& note);
// Whether a marked savepoint's lock applies in the note's direction: the
// forward change's lock to a note done, its undo's lock to a note undone.
bool rlStartLogOp(DsmContext* context, const Note& note);
// Releases every replayed lock: the count released.
int tlReleaseAll(DsmContext* context);

// A user slot that holds the record locks of a transaction crash recovery
// left prepared: it stays claimed until the transaction ends.
inline constexpr uint8_t kSlotPrepared = 0x02;

// After crash recovery, each transaction left prepared takes its record
// locks again, so that no other user reads or changes what it holds
// before its coordinator decides: a free user slot is claimed for it and
// takes an exclusive lock on every record the transaction's notes created,
// changed or deleted (found backward from the log's end to its begin
// note). Nothing without a lock table. The count of transactions held.
int tlPreparedLocksRetake(DsmContext* context);
// The transaction has ended: the slot holding its recovered locks
// releases them and is freed (nothing when none holds it).
void tlPreparedLocksRelease(DsmContext* context, int32_t transaction);
