// The ready-to-commit table: one entry per transaction-table slot for a
// transaction prepared under two-phase commit, naming its coordinator. It
// is checkpointed into the log after the transaction table (RL_RCTAB
// parts), and crash recovery loads it from the first complete set of
// parts it redoes, then checks every later set against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;

// One entry; a zero transaction number marks a free entry. The name is
// NUL-terminated, so at most 11 characters are kept.
struct ReadyEntry {
  uint32_t transaction;
  uint32_t coordinatorTransaction;
  char coordinator[12];
};
static_assert(sizeof(ReadyEntry) == 20);
static_assert(offsetof(ReadyEntry, coordinator) == 8);

struct ReadyTable {
  int32_t count = 0;                // entries in use
  std::vector<ReadyEntry> entries;  // one per transaction-table slot
  // Crash recovery has applied a whole set of RL_RCTAB parts: later parts
  // only check the table. Forgotten when the next recovery starts.
  bool loaded = false;
};

// The database's table, or null when it has none.
ReadyTable* tmReadyTable(DsmContext* context);
// The table, made (empty, sized as the transaction table) when missing.
ReadyTable* tmReadyTableCreate(DsmContext* context);
// Dropped with the transaction table at the close.
void tmReadyTableFree(DsmContext* context);

// A checkpoint note goes straight into the before-image log (the log's
// cluster start writes it), not applied.
void rlCheckpointNotePut(DsmContext* context, const Note& note);

// Entries of a checkpoint part at most.
inline constexpr int kRctabPartEntries = 512;
inline constexpr int kRctabNoteBytes = 28;

// The checkpoint: count / 512 + 1 RL_RCTAB parts of the in-use entries in
// slot order (a count that is a multiple of 512 ends with an empty part);
// nothing without a table or with no entry in use.
void rlRctabWrite(DsmContext* context);
// Redo of one part: loads the table until a set's last part is applied,
// then checks it (3809 count, 3810 entry).
void tmNoteRctabRedo(DsmContext* context, const Note& note, BlockImage block);
// A crash recovery starts: the table is to be loaded again.
void tmReadyTableRecoveryStart(DsmContext* context);

// RL_RCOMM redo: the transaction is prepared, its entry names the
// coordinator (its transaction number, big-endian, and its name in the
// note's data).
void tmNoteReadyRedo(DsmContext* context, const Note& note, BlockImage block);
// RL_TABRT redo: the operator aborted the in-doubt transaction; its entry
// goes (the transaction is backed out as any live one).
void tmNoteAbortRedo(DsmContext* context, const Note& note, BlockImage block);
// Frees the transaction's entry when it has one.
void tmReadyEntryRemove(DsmContext* context, uint32_t transaction);
// A decision for a transaction left in doubt, given by the caller through
// the context before the open: commit (1) or abort (0). The open sets
// `resolved` once the decision is in the log.
struct TmInDoubtAnswer {
  int32_t transaction;
  int32_t commit;
  int32_t resolved;
};

// The in-doubt transactions after crash recovery's redo. One the caller
// answered is resolved: message 2039 (number, coordinator, coordinator's
// number), then 2040 and an RL_RTEND note with action 'A' for a commit, or
// 2041 and an RL_TABRT note for an abort (its backout is then crash
// recovery's), the note forced. One without an answer gets message 2038;
// then 2043 and 2042 with the database. The answer is never read from
// standard input, which belongs to the application. Returns the count left
// in doubt (0: none, nothing said), or -1 when an answer names a
// transaction not in doubt (its message said, nothing resolved). Fatal
// 2037 for a negative count.
int tmResolveInDoubt(DsmContext* context, int mode);
