// The embedded-SQL interface: the entry the large-client back end calls to
// start the runtime and connect databases, the message queue it reads the
// diagnostics from, and the process-wide mode word the runtime consults.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devevoza/support/pool.h"
#include "devevoza/support/pool_record.h"

// The lock-wait callback: (mode, holder text, place text) → -2 poll until
// done, -1 poll once and call again, 0 give up.
using EsqlLockWait = int (*)(int mode, const char* holder, const char* place);

struct EsqlRequest;
struct EsqlHostVar;
struct EsqlSession;
struct ParseNode;
struct SqlCursorDecl;
// Releases what the session's prepared statements hold (set by the layer
// once it made a request); the session's end and its destructor call it.
using EsqlRecordsRelease = void (*)(EsqlSession* session);

// EsqlSession flags.
inline constexpr uint32_t kEsqlEnded = 0x02;   // the session has ended
inline constexpr uint32_t kEsqlInCall = 0x04;  // the session is inside an embedded-SQL call

// The own status word of a dead session (a fatal error unwound a call).
inline constexpr int kEsqlStatusDead = -99;

struct EsqlSession {
  uint32_t flags = 0;
  // The own status word; it takes the status when no caller area is
  // registered. The recovery point is the try block of the entry that set
  // kEsqlInCall.
  int status = 0;
  EsqlLockWait lockWait = nullptr;  // the active callback; without one the answer is -2
  int lockWaitMode = 0;             // the active callback's value
  std::vector<std::string> messages;  // queued message texts, oldest first
  int16_t openCursors = 0;
  char applicationName[12] = {};  // at most 11 characters, lower-cased
  EsqlLockWait configuredLockWait = nullptr;  // option 1
  int configuredLockWaitValue = 0;            // option 2
  int32_t transactionLevel = 0;  // the outer level opened at start and at each end
  int32_t optionFlags = 0;       // bit 1: options 1001/1002

  // Prepared statements: the request list in creation order, the pool of
  // the requests and host-variable records, and the released host-variable
  // records kept for reuse (head and tail).
  EsqlRequest* requests = nullptr;
  Pool requestPool{};
  EsqlHostVar* freeHostVars = nullptr;
  EsqlHostVar* freeHostVarsTail = nullptr;
  // The statement text each procedure cache key was compiled from: a key
  // held by another text is never reused for this one.
  std::map<std::string, std::string> procedureTexts;
  // Request records parked instead of freed (-fixcurtable n): n + 12 slots
  // and the slot the next record goes into.
  EsqlRequest** fixedCursors = nullptr;
  int fixedCursorSlots = 0;
  int fixedCursorNext = 0;
  EsqlRecordsRelease releaseRecords = nullptr;
  // Called by the compiler with a statement's tree after view expansion,
  // and with the root of a cursor's FETCH and CLOSE; none is registered by
  // default.
  void (*statementTreeHook)(ParseNode* tree) = nullptr;
  // The cursors the compiler declared, in declaration order, and the pool
  // their records and strings live in: they outlive every compile so that
  // a later OPEN, FETCH, CLOSE or positioned statement finds its DECLARE,
  // and they go with the session.
  SqlCursorDecl* cursors = nullptr;
  Pool cursorPool{};
  // Statement options the compiler reads: bit 0x1 asks that a cursor's
  // result be materialised before it is delivered.
  int32_t statementOptions = 0;

  EsqlSession() = default;
  EsqlSession(const EsqlSession&) = delete;
  EsqlSession& operator=(const EsqlSession&) = delete;
  ~EsqlSession() {
    if (releaseRecords) releaseRecords(this);
    cursors = nullptr;
    poolReset(&cursorPool);
  }
};

// The session of the process; null before esqlStartup.
EsqlSession* esqlSession();

// esqlModeWord bits. Non-zero while the runtime runs under the layer.
inline constexpr uint32_t kEsqlModeStarted = 0x01 | 0x02;
inline constexpr uint32_t kEsqlModeDeclaring = 0x10;      // a cursor's DECLARE procedure runs
inline constexpr uint32_t kEsqlModeQueueing = 0x20;       // a queueing is under way
inline constexpr uint32_t kEsqlModeChecking = 0x40;       // a condition check is under way
inline constexpr uint32_t kEsqlModeStopInStorage = 0x100; // a stop awaits the next check
inline constexpr uint32_t kEsqlModeOuterLevel = 0x200;    // the outer transaction level is open
inline constexpr uint32_t kEsqlModeExistsStates = 0x800;  // S0001/S0021 for existing objects
inline constexpr uint32_t kEsqlModeNoPad = 0x1000;        // -esqlnopad
inline constexpr uint32_t kEsqlModeQueueOnly = 0x2000;    // messages are only queued
inline constexpr uint32_t kEsqlModeLog = 0x4000;          // -esqllog
inline constexpr uint32_t kEsqlModePreparing = 0x8000;    // a dynamic prepare is running
inline constexpr uint32_t kEsqlModeLinkLost = 0x10000;    // the server connection went away

extern std::atomic<uint32_t> esqlModeWord;

// True when drexit must return or unwind rather than end the process: the
// runtime runs under the layer and its session is inside a call.
bool esqlSessionBusy();

// Starts the runtime. 0; -3 (status kEsqlStatusUnwound) when the start-up
// unwound to the recovery point.
int esqlStartup(int argc, char** argv, const char* optionText, const char* application,
                int restart);
// The start-up sequence: 0, 1 (argument step failed) or -1 (slots or
// startup databases failed).
int rtStartup(int argc, char** argv, const char* optionText, size_t length, int restart);
// Connects the databases a connection text names. 0 or -1.
int esqlConnect(const char* text);
// Appends a copy of a message text to the session's queue.
void esqlQueueMsg(const char* text, size_t length);
// Option 1: the lock-wait callback (value is an EsqlLockWait; its value is
// reset to 0); option 2: the callback's value; 1001 and 1002 set and clear
// kEsqlOptionMarkCursors. 0, or -1 after message 4359 for another option.
inline constexpr int32_t kEsqlOptionMarkCursors = 0x2;
int esqlSetOption(int option, intptr_t value);
// The back end's lock-wait callback.
int DVZ_LockWait(int mode, const char* holder, const char* place);

// The statement code under which the start-up registers esqlStatementHandler.
inline constexpr int kEsqlStatementCode = 127;
struct CompiledStatement;
int esqlStatementHandler(CompiledStatement* statement);
