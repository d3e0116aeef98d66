// The XA global transaction table: one entry per transaction branch
// (format id, gtrid and bqual), holding the branch's state and the user
// fields it needs while no user is associated with it. Its entries change
// only through the do and undo routines of the global notes, so crash
// recovery and roll-forward rebuild it from the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;

inline constexpr int kXidDataBytes = 128;
// Each part of an XID (gtrid, bqual) holds 0 to 64 bytes.
inline constexpr int kXidPartMax = 64;

struct XaXid {
  int32_t formatId;     // negative: no XID
  int32_t gtridLength;
  int32_t bqualLength;
  uint8_t data[kXidDataBytes];  // gtrid, then bqual
};
static_assert(sizeof(XaXid) == 140);

struct XaEntry {
  ShmPtr link;                // 0: next entry of the free or the reserved list
  XaXid xid;                  // 4
  int32_t localTransaction;   // 144
  int16_t userNumber;         // 148: -1 none
  uint8_t reserved150[2];
  int32_t biBlock;            // 152: the branch's last note
  int32_t biOffset;           // 156
  uint32_t flags;             // 160: kXaPrepared
  int32_t userValue;          // 164
  uint32_t aiCounter;         // 168
  int32_t lastSavepoint;      // 172
  uint32_t state;             // 176: kBranch*
  uint32_t association;       // 180: kAssoc*
  ShmPtr self;                // 184
};
static_assert(sizeof(XaEntry) == 188);
static_assert(offsetof(XaEntry, localTransaction) == 144);
static_assert(offsetof(XaEntry, state) == 176);

inline constexpr uint32_t kXaPrepared = 0x04;

// Branch states.
inline constexpr uint32_t kBranchNone = 0;
inline constexpr uint32_t kBranchStarted = 1;
inline constexpr uint32_t kBranchAssociated = 2;
inline constexpr uint32_t kBranchAssociatedNoMigrate = 3;
inline constexpr uint32_t kBranchEnded = 4;
inline constexpr uint32_t kBranchSuspended = 6;
inline constexpr uint32_t kBranchPrepared = 7;

// Associations.
inline constexpr uint32_t kAssocFree = 1;
inline constexpr uint32_t kAssocAssociated = 2;
inline constexpr uint32_t kAssocNotAssociated = 3;
inline constexpr uint32_t kAssocPrepared = 4;

// XA flags the end and restart notes carry.
inline constexpr uint32_t kTmNoMigrate = 0x00100000;
inline constexpr uint32_t kTmSuspend = 0x02000000;
inline constexpr uint32_t kTmSuccess = 0x04000000;
inline constexpr uint32_t kTmFail = 0x20000000;

// The largest table, and the entries carved together (one piece of the
// shared pool each, well inside a segment).
inline constexpr int kXaMaxEntries = 1000000;
inline constexpr int kXaChunkEntries = 16384;
inline constexpr int kXaChunks = (kXaMaxEntries + kXaChunkEntries - 1) / kXaChunkEntries;

// The table's control, in the database's shared pool (the shared control
// points at it). The latch word guards both lists and every entry's
// association.
struct XaControl {
  LatchEntry latch;
  ShmPtr reservedHead;
  ShmPtr freeHead;
  int32_t entries;
  // Crash recovery has loaded the branches of a whole checkpoint: later
  // checkpoints' parts are passed over.
  int32_t checkpointLoaded;
  ShmPtr chunks[kXaChunks];
};

inline constexpr int kMsgXaNoStorage = -20081;

// Note bodies. End, suspend, join, resume and prepare: saved association,
// saved state, XA flags, the XID's three numbers, the user, the XID bytes;
// prepare keeps the entry's flags where the XA flags go (it has none) and
// the transaction's previous state after the XID.
inline constexpr int kGnSavedAssoc = 20;
inline constexpr int kGnSavedState = 24;
inline constexpr int kGnFlags = 28;
inline constexpr int kGnXid = 32;
inline constexpr int kGnUser = 44;
inline constexpr int kGnData = 46;
inline constexpr int kGnPrepSavedFlags = 20;
inline constexpr int kGnPrepSavedAssoc = 24;
inline constexpr int kGnPrepSavedState = 28;
inline constexpr int kGnPrepTranState = 174;
inline constexpr int kGnNoteBytes = 176;
// RL_GXID: the XID's three numbers, the user, the XID bytes.
inline constexpr int kGxXid = 20;
inline constexpr int kGxUser = 32;
inline constexpr int kGxData = 34;
inline constexpr int kGxNoteBytes = 164;
// RL_GTEND: the end note, then the XID's three numbers, the user, the bytes.
inline constexpr int kGtXid = 40;
inline constexpr int kGtUser = 52;
inline constexpr int kGtData = 54;
inline constexpr int kGtNoteBytes = 184;

// The branches' checkpoint (RL_GTAB, written after the transaction
// table's and the ready-to-commit table's parts): every reserved entry
// from its XID to its association, in parts of at most 64 entries; u16
// parts at 20, u16 part (from 1) at 22, u16 entries of the part at 24.
inline constexpr int kGtabNoteBytes = 28;
inline constexpr int kGtabPartEntries = 64;
inline constexpr size_t kGtabEntryBytes = offsetof(XaEntry, self) - offsetof(XaEntry, xid);
static_assert(kGtabEntryBytes == 180);

// The table of -maxxids entries (the shared control's global-transaction
// entries); nothing when that is 0 and `force` is false. 0, or -20081 after
// its message when the pool is short.
int dbxaTableInit(DsmContext* context, bool force);
// Drops the table at the close.
void dbxaTableFree(DsmContext* context);
// The shared memory the table needs, -maxxids cut to 1,000,000.
uint64_t dbxaTableSize(DsmContext* context);
XaControl* dbxaControl(DsmContext* context);
// The reserved entry of the XID: one associated with the user or with none
// (it becomes the user's); null when there is none.
XaEntry* dbxaGlobalTxnReserve(DsmContext* context, const XaXid& xid, int userNumber);
// A free entry moved to the reserved list for the user; null when none is
// left.
XaEntry* dbxaGlobalTxnReserveNew(DsmContext* context, int userNumber);
// The global entry of the calling user's transaction, null when none.
XaEntry* dbxaXIDget(DsmContext* context);
// Clears the entry's branch and puts it back on the free list.
void dbxaRelease(DsmContext* context, XaEntry* entry);
// The entry whose local transaction is `transaction` (and whose XID is
// `xid` when one is given) among the reserved ones, null when none.
XaEntry* dbxaFindByTransaction(DsmContext* context, int32_t transaction, const XaXid* xid);
bool dbxaSameXid(const XaXid& x, const XaXid& y);

// The XID of a note at `offset` (format id, gtrid and bqual lengths) with
// its bytes at `data`; a length outside 0..64 is the damaged-note exit.
XaXid dbxaNoteXid(DsmContext* context, const Note& note, int offset, int data);

// The checkpoint of the branches: nothing without a table or a branch.
void dbxaTableWrite(DsmContext* context);
// Redo of one part: crash recovery takes the branches of the first whole
// set it meets into the table (each linked to its transaction again);
// later sets are passed over, the notes after the first having rebuilt
// the table.
void dbxaTableRedo(DsmContext* context, const Note& note, BlockImage block);

// Note routines.
void dbxaDoGlobalXid(DsmContext* context, const Note& note, BlockImage block);
void dbxaUndoGlobalXid(DsmContext* context, const Note& note, BlockImage block);
void dbDoGlobalEnd(DsmContext* context, const Note& note, BlockImage block);
void dbxaUndoEnd(DsmContext* context, const Note& note, BlockImage block);
void dbxaDoRestart(DsmContext* context, const Note& note, BlockImage block);
void dbxaUndoRestart(DsmContext* context, const Note& note, BlockImage block);
void dbxaDoGlobalPrep(DsmContext* context, const Note& note, BlockImage block);
void dbxaUndoPrepare(DsmContext* context, const Note& note, BlockImage block);
// The transaction has ended: its branch, when one is still reserved for
// it, is released.
void dbxaTransactionEnded(DsmContext* context, int32_t transaction);
// RL_GTEND redo and RL_GTBGN undo: the transaction ends and its branch is
// released; RL_GTEND undo is the begin note's redo.
void tmNoteGlobalEndRedo(DsmContext* context, const Note& note, BlockImage block);
void tmNoteGlobalBeginUndo(DsmContext* context, const Note& note, BlockImage block);
void tmNoteGlobalEndUndo(DsmContext* context, const Note& note, BlockImage block);
