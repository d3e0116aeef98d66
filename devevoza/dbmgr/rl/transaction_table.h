// The transaction manager: each user of a locally opened database has at
// most one open transaction, numbered from the master block's last
// transaction number and kept in the transaction table. Starting a
// transaction only reserves an entry; the first change writes the begin
// note (and, the first time after the open, the last-modified note), so a
// transaction that changed nothing ends without a note. Commit writes the
// end note and forces the before-image log to it; backout walks the user's
// notes backward and undoes each logically, down to the begin note or to a
// savepoint.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/rl/recovery_log.h"

struct DsmContext;

// One entry of the transaction table. The first 16 bytes go verbatim into
// the checkpoint notes.
struct TranEntry {
  uint8_t state;          // 0 free, 1 allocated, 2 active, 3 preparing, 4 prepared, 5 committing
  uint8_t flags;          // 0x01 being backed out
  uint16_t userNumber;
  int32_t number;
  uint32_t beginCluster;  // the before-image cluster counter at the begin note
  uint32_t startTime;
  uint32_t globalEntry;
  uint8_t spare[12];
};
static_assert(sizeof(TranEntry) == 32);
static_assert(offsetof(TranEntry, beginCluster) == 8);
// A checkpoint note holds each live entry's first bytes.
inline constexpr int kInmemEntryBytes = 16;

inline constexpr uint8_t kTranFree = 0;
inline constexpr uint8_t kTranAllocated = 1;
inline constexpr uint8_t kTranActive = 2;
inline constexpr uint8_t kTranPreparing = 3;
inline constexpr uint8_t kTranPrepared = 4;
inline constexpr uint8_t kTranCommitting = 5;
inline constexpr uint8_t kTranBackingOut = 0x01;

struct TranTable {
  uint16_t maximum;  // live transactions at most
  uint16_t live;     // entries in state 2 and above
  uint32_t mask;     // slots - 1
  TranEntry entries[1];
};

// The transaction manager's state of one database, kept with the table in
// the database's shared pool (the shared control points at it), so that
// every process of the database numbers, finds and ends transactions in
// one table.
struct TmControl {
  ShmPtr table;              // the TranTable
  uint8_t modified;          // the database was changed since the open
  uint8_t noDelay;           // commits never sleep the group-commit delay
  uint8_t recovering;        // crash recovery: commits are not forced
  uint8_t reserved;
  int32_t groupCommitMs;     // sleep before a commit force
  uint32_t delayedStamps[2]; // first unforced commit per log (before-image, after-image)
  int32_t preparedHolders;   // user slots holding a recovered prepared transaction's locks
};

// The user's transaction flags (UserControl::transactionFlags).
inline constexpr uint8_t kTxCoordinator = 0x01;
inline constexpr uint8_t kTxPrepared = 0x02;
inline constexpr uint8_t kTxPreparedMet = 0x04;
inline constexpr uint8_t kTxKept = 0x10;

// The replication agent's kind (the high byte of UserControl::userKind).
inline constexpr int kReplicationAgentKind = 0x0A;

// The begin and end notes' length.
inline constexpr int kTxNoteBytes = 44;

// End actions.
inline constexpr int kTmCommit = 'A';
inline constexpr int kTmBackedOut = 'R';

inline constexpr int kTmErrNoTransaction = -20028;
inline constexpr int kTmErrBadSavepoint = -20026;
inline constexpr int kTmErrTransactionOpen = -20027;

// Master block (block 1 of area 6).
inline constexpr int kMbLastTransaction = 40;  // u32
inline constexpr int kMbLastModTime = 100;     // u32
inline constexpr int kMbLastModFlag = 133;     // u8

// Savepoint note kinds.
inline constexpr uint32_t kSaveSet = 1;
inline constexpr uint32_t kSavePassed = 2;
inline constexpr uint32_t kSaveMarked = 3;

// The table. `size` is the live transactions asked for, cut to
// tmTableLimit. 0, or -1 when memory is short.
int tmTableInit(DsmContext* context, int size);
// Drops the table at the close.
void tmTableFree(DsmContext* context);
int tmTableShrink(DsmContext* context, int size);
// Zeroes the table and its live count: the replication agent only (-1 else).
int tmTableClear(DsmContext* context);
// The slots a checkpoint of the whole table fits half a cluster with: 1
// without a before-image log.
int tmTableLimit(DsmContext* context);
uint32_t tmMaskFor(int maximum);
TmControl* tmControl(DsmContext* context);
// The table, null without one.
TranTable* tmTable(DsmContext* context);
// A process attached to a running database takes the transaction manager
// its opener published in the shared control (nothing when there is none).
void tmTableAttach(DsmContext* context);

// Queries.
int32_t tmCurrentTransNum(DsmContext* context);
TranEntry* tmEntry(DsmContext* context, int32_t number);
int tmSlotIndex(DsmContext* context, int32_t number);
int32_t tmSlotTransNum(DsmContext* context, int slot);
bool tmIsEnded(DsmContext* context, int32_t number);
bool tmIsDone(DsmContext* context, int32_t number);
int tmActiveCount(DsmContext* context);
// Live transactions prepared under two-phase commit (states 3 and 4).
int tmPreparedCount(DsmContext* context);
int tmTransactionInfo(DsmContext* context, int32_t* number, int32_t* slot, int32_t* startTime);
// Transactions are not kept: no table, or no before-image log outside the
// session's temporary database.
bool tmUntracked(DsmContext* context);
// The process shutting down, the database stopping or the user told to
// leave: transactions are neither started nor ended nor backed out.
bool tmStopping(DsmContext* context);
bool tmClusterInUse(DsmContext* context, uint32_t counter);

// The before-image log's cluster counter (0 without one): the log installs
// its reader.
using TmClusterCounter = uint32_t (*)(DsmContext* context);
void tmSetClusterCounter(TmClusterCounter counter);
uint32_t tmClusterCounter(DsmContext* context);

// Waiting for another user's transaction to end (shared environments):
// 0 when it has ended (or is the user's own, or the flags ask no lock),
// -1217 with the no-wait flag, else -1216 with the user's wait code 3 set.
int tmCheckTransactionWait(DsmContext* context, int32_t transaction, int lockFlags);
// 1 when the awaited transaction has ended (the wait is cleared), else 0
// with the user on the transaction-wait queue (it then waits).
int tmWaitForTransaction(DsmContext* context);
// Wakes the users waiting for the transaction.
void tmWakeTransactionWaiters(DsmContext* context, int32_t transaction);

// The coordinator record of a two-phase prepare: the coordinator's
// transaction number (in; -1 asks this database to coordinate, and its own
// transaction number comes back) and its name.
struct TmCoordinator {
  int32_t transaction;
  char name[12];
};

// Start and end.
void tmStartTransaction(DsmContext* context);
// Action 'A' commit, 'R' (and any other value) end after backout; 22
// prepares a two-phase commit (the TmCoordinator record), 23 marks the
// transaction prepared; both do nothing without two-phase commit enabled.
// 0, -1 when stopping, -20028 without a transaction.
int tmEndTransaction(DsmContext* context, int action, void* coordinator, int quiet);
void tmDelayedCommitMark(DsmContext* context, uint32_t time);
// 2 clears the before-image stamp, 0 the after-image one.
void rlCommitTimerClear(DsmContext* context, int which);

// A prepared transaction that no user holds (left by a crash or by its
// user): the calling user takes it up by its number, so that the
// coordinator's decision can commit it or back it out. Its notes are
// found backward from the log's last note. 0; -20028 when the number is
// not a prepared transaction; -20027 when the user has a transaction.
int tmTransactionTakeUp(DsmContext* context, int32_t number);

// Backout: the whole transaction, or (savepoint > 0) back to that savepoint.
void tmrej(DsmContext* context, int preparedOk, int savepoint);
void rlUndoTransaction(DsmContext* context, int32_t number, int savepoint, int preparedOk);
void rlUndoDispatch(DsmContext* context, const Note& note);
int tmSavePoint(DsmContext* context, int number, int value, int mode, int mark, uint32_t lock1, uint32_t lock2);
int tmSavePointUndone(DsmContext* context, uint32_t first, uint32_t second);

// Notes written here.
void rlWriteTxBeginNote(DsmContext* context, int triggeringType);
void rlWriteLastModNote(DsmContext* context, uint32_t time);
// The checkpoint of the transaction table: RL_INMEM parts of at most 512
// entries.
void rlInmemWrite(DsmContext* context);
// Crash recovery's load of one checkpoint part: the live count, the last
// transaction number and the part's entries.
void rlInmemLoad(DsmContext* context, const Note& note);
// Before a change: the last-modified note once after the open, the begin
// note of a transaction that has logged nothing yet.
void tmBeforeChange(DsmContext* context, const Note& note, BufferControl* buffer);

// Note routines of the catalogue.
void tmNoteBeginRedo(DsmContext* context, const Note& note, BlockImage block);
void tmNoteEndRedo(DsmContext* context, const Note& note, BlockImage block);
void tmNoteLastModRedo(DsmContext* context, const Note& note, BlockImage block);
void tmNoteInmemRedo(DsmContext* context, const Note& note, BlockImage block);

// Logical undo by note type.
void cxNoteUndo(DsmContext* context, const Note& note);
void rmNoteUndoDelete(DsmContext* context, const Note& note);
void rmNoteUndoUpdate(DsmContext* context, const Note& note);
void rmNoteUndoChange(DsmContext* context, const Note& note);
void rlObjectNoteApply(DsmContext* context, const Note& note);
