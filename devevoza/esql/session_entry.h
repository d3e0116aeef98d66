// The protocol every embedded-SQL operation follows, and the session's
// operations that need no start-up of their own: the status area, the
// application name, the end of a transaction, the condition check and the
// disconnect of one database. All return 0 success, -1 failure, -2 no
// session; the status word carries the detail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/esql/esql.h"
#include "devevoza/support/process_hooks.h"

// Messages of the session.
inline constexpr int kMsgEsqlSessionExists = 1102;
inline constexpr int kMsgEsqlSessionEnded = 2605;
inline constexpr int kMsgEsqlBadOption = 4359;
inline constexpr int kMsgEsqlAppNameLength = 4360;
inline constexpr int kMsgEsqlBusy = 4362;

// The runtime error word: what the runtime and the layer leave for the
// current call.
inline constexpr int kEsqlErrorNone = 0;
inline constexpr int kEsqlErrorEndOfRows = 100;
inline constexpr int kEsqlErrorRecompile = -11;
inline constexpr int kEsqlErrorWrongState = -18;
inline constexpr int kEsqlErrorMustUndo = -21;
inline constexpr int kEsqlErrorUndone = -30;
inline constexpr int kEsqlErrorConversion = -42;
inline constexpr int kEsqlErrorUnknownValue = -43;
inline constexpr int kEsqlErrorRange = -44;
extern int esqlErrorWord;

// Set once a session of this process has ended; a later start is refused.
extern bool esqlProcessEnded;
// The request being prepared, compiled or run; null between calls.
struct EsqlRequest;
extern EsqlRequest* esqlCurrentRequest;

// Registers the status word and the SQLSTATE area (6 characters, or null
// for none) for the next operation only.
void esqlSetStatusArea(int* status, char* sqlState);
// The status word registered for the current operation, or null.
int* esqlStatusAreaPointer();

// Entry flags: keep the previous operation's messages; leave the SQLSTATE
// as it is; leave the condition check to the operation.
inline constexpr int kEntryKeepMessages = 0x1;
inline constexpr int kEntryNoUnset = 0x2;
inline constexpr int kEntryNoCheck = 0x4;

// The entry steps of an operation: frees the previous operation's messages,
// refuses a missing, dead, busy or ended session, marks the session busy,
// sets the SQLSTATE to UNSET and checks for a pending interrupt. The
// destructor puts the status and SQLSTATE pointers back and clears the busy
// mark, on every way out (a call refused as busy leaves the running call's
// alone).
class EsqlEntry {
 public:
  explicit EsqlEntry(int flags = 0);
  ~EsqlEntry();
  EsqlEntry(const EsqlEntry&) = delete;
  EsqlEntry& operator=(const EsqlEntry&) = delete;
  // True when the operation may run; otherwise result() is its answer.
  bool entered() const { return entered_; }
  int result() const { return result_; }

 private:
  bool entered_ = false;
  bool busy_ = false;
  int result_ = -1;
};

// Marks the session dead after a fatal error: status -99, SQLSTATE 50000.
void esqlSessionDied();

// Runs an operation's work under the entry protocol: its result, or -1
// after a fatal error (RuntimeUnwind) left the session dead.
template <typename Work>
int esqlOperation(Work work, int entryFlags = 0) {
  EsqlEntry entry(entryFlags);
  if (!entry.entered()) return entry.result();
  try {
    return work();
  } catch (const RuntimeUnwind&) {
    esqlSessionDied();
    return -1;
  }
}

// The outcome of an operation as its status: 0 and 00000 on success; the
// runtime error word, or -1, with 50000 on failure (a state the runtime set
// first stays). Returns 0 or -1.
int esqlFinish(bool ok);

// Sets the application name (at most 11 characters, lower-cased).
int esqlSetAppName(const char* text, size_t length);
// Ends the transaction: 1 commit and close cursors, 2 commit, 3 undo and
// close cursors, 4 undo; a new outer level is opened.
int esqlEndTrans(int mode);
// Inside an operation: undoes the session's transaction and opens a new
// outer level.
void esqlUndoLevel();
int esqlCommitWork();
int esqlRollbackWork();
// The condition check: 0 go on; nonzero after a pending interrupt rolled
// the transaction back.
int esqlCheckState();
// Disconnects one database by its logical name.
int esqlDisconnect(const char* name);
