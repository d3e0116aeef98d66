// The large-client back end's server operations: the one embedded session
// of the process (started by the first open, never ended), the lock-wait
// callback, and the information and option queries of the ODBC layer.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/esql/session_entry.h"
#include "drv_dvz/dvz_records.h"
#include "odbc/driver_ops.h"

// What every embedded-SQL call of the back end shares, process-wide and
// guarded by the global driver lock.
struct DvzSessionState {
  int status = 0;              // the sqlcode word: negative error, 100 no more rows
  int lockWaitSeconds = 0;     // seconds waited on a lock; -1 after a time-out
  int lockWaitLimit = 3600;    // DeadLockTimeout; 3600 and above: no time-out
  int32_t defaultIsolation = 1;   // 8 after -Q2
  int32_t reportedIsolation = 4;  // 8 after -Q2
  bool startTried = false;     // the session start is tried once per process
};
DvzSessionState& DVZ_Session();

// True once the process has begun to exit: the runtime's static objects
// may be gone, so no embedded-SQL call is made any more. Connections still
// open then are left to the operating system, which releases the database;
// the next open recovers it as after a crash.
bool DVZ_ProcessEnding();

// Runs one embedded-SQL call with the session's status word as its status
// area; the status word, or the call's own failure when the call set none
// (a negative result, or any non-zero one when `anyNonZeroFails`).
template <typename Call>
int DVZ_SessionCall(Call call, bool anyNonZeroFails = false) {
  DvzSessionState& session = DVZ_Session();
  session.status = 0;
  if (DVZ_ProcessEnding()) return 0;
  esqlSetStatusArea(&session.status, nullptr);
  const int rc = call();
  const bool failed = anyNonZeroFails ? rc != 0 : rc < 0;
  if (failed && session.status == 0) session.status = rc;
  return session.status;
}

// The lock-wait limit from the DeadLockTimeout text: 3600 when absent, 120
// when it reads below 1.
int DVZ_LockWaitLimit(const char* text);

// The session's startup text for the server options: the options followed
// by " -d mdy" unless they set the date order with -d themselves.
std::string DVZ_StartupText(const char* options);

// SQL_DRIVER_NAME: the library of the release this program links.
std::string DVZ_LibraryName();

int DVZ_SrvOpen(const SrvOpenArgs* args, BackendHandle* server);
int DVZ_SrvClose(BackendHandle server);
int DVZ_GetInfo(BackendHandle handle, OptionId option, void* value, int32_t bufferLength,
                int16_t* outLength);
int DVZ_SetOption(BackendHandle handle, OptionId option, const void* value);
// Called by the session once a second while a record it needs is locked:
// -1 wait on, 0 give up (the counter then reads -1).
int DVZ_LockWaitCallback(int kind, const char* user, const char* place);

// The server a handle names, or null.
DvzServer* DVZ_Server(BackendHandle handle);
