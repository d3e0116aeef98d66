// The entry protocol of the embedded-SQL operations and the operations that
// run on a started session.
#include "devevoza/esql/session_entry.h"

#include <cstring>

#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/sqlcode.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/runtime_context.h"

int esqlErrorWord = 0;
bool esqlProcessEnded = false;
EsqlRequest* esqlCurrentRequest = nullptr;

namespace {

// The caller's status word for the current operation; null: the session's
// own word.
int* g_statusArea = nullptr;

void setState(const char* state, int mode) { sqlSetState(sqlStateToCode(state), mode); }

// The status and SQLSTATE pointers go back to the session's own.
void resetAreas() {
  g_statusArea = nullptr;
  if (rtSession) rtSession->sqlState = rtSession->defaultSqlState;
}

bool sessionBusy(const EsqlSession* session) { return (session->flags & kEsqlInCall) != 0; }

// An entry operation called on the layer's own behalf from inside another:
// the pointers are kept and the busy mark is lifted around the call.
template <typename Call>
int nestedCall(Call call) {
  EsqlSession* session = esqlSession();
  int* savedStatus = g_statusArea;
  void* savedState = rtSession ? rtSession->sqlState : nullptr;
  session->flags &= ~kEsqlInCall;
  int result = call();
  // The inner call's EsqlEntry destructor has cleared the mark and reset both pointers, so the
  // outer call's values go back here; otherwise the rest of the outer call would report into the
  // session's own word.
  session->flags |= kEsqlInCall;
  g_statusArea = savedStatus;
  if (rtSession) rtSession->sqlState = savedState;
  return result;
}

}  // namespace

void esqlSetSqlcode(int code) {
  EsqlSession* session = esqlSession();
  if (g_statusArea) *g_statusArea = code;
  else if (session) session->status = code;
}

int* esqlStatusAreaPointer() { return g_statusArea; }

void esqlSetStatusArea(int* status, char* sqlState) {
  g_statusArea = status;
  if (rtSession) rtSession->sqlState = sqlState;
}

EsqlEntry::EsqlEntry(int flags) {
  if (!(flags & kEntryKeepMessages)) esqlFreeMsgQueue();
  EsqlSession* session = esqlSession();
  if (!session) {
    esqlSetSqlcode(-1);
    setState("50000", kSqlStateForce);
    result_ = -2;
    return;
  }
  if (session->status == kEsqlStatusDead) {
    esqlSetSqlcode(kEsqlStatusDead);
    setState("50000", kSqlStateForce);
    return;
  }
  if (sessionBusy(session)) {
    msgn(kMsgEsqlBusy);
    esqlSetSqlcode(-1);
    setState("50000", kSqlStateForce);
    return;
  }
  session->flags |= kEsqlInCall;
  // Set before the checks below, so that a refusal from here on still makes the destructor clear
  // the mark this call placed.
  busy_ = true;
  if (session->flags & kEsqlEnded) {
    msgn(kMsgEsqlSessionEnded);
    esqlSetSqlcode(-1);
    setState("50000", kSqlStateForce);
    return;
  }
  if (!(flags & kEntryNoUnset)) setState("UNSET", kSqlStateForce);
  if (!(flags & kEntryNoCheck) && esqlCheckState() != 0) return;
  entered_ = true;
}

EsqlEntry::~EsqlEntry() {
  EsqlSession* session = esqlSession();
  // A call refused because another runs leaves that call's pointers alone.
  if (session && sessionBusy(session) && !busy_) return;
  resetAreas();
  if (session && busy_) session->flags &= ~kEsqlInCall;
}

void esqlSessionDied() {
  // Written directly because esqlSetSqlcode skips this word when the caller registered one, and
  // the entry test reads it to refuse later calls.
  if (EsqlSession* session = esqlSession()) session->status = kEsqlStatusDead;
  esqlSetSqlcode(kEsqlStatusDead);
  setState("50000", kSqlStateForce);
}

int esqlFinish(bool ok) {
  if (ok) {
    esqlSetSqlcode(0);
    setState("00000", kSqlStateKeepFailure);
    return 0;
  }
  // An error word of -18 becomes the status as it stands, while 0 gives -1. The word is not
  // cleared here, so an operation that could meet a stale value clears it first.
  esqlSetSqlcode(esqlErrorWord != 0 ? esqlErrorWord : -1);
  setState("50000", kSqlStateKeepFailure);
  return -1;
}

int esqlSetAppName(const char* text, size_t length) {
  return esqlOperation([&] {
    constexpr size_t kLongest = sizeof(EsqlSession::applicationName) - 1;
    if (length > kLongest) {
      // The message gets the array size, one more than the longest name accepted: 12 when names
      // may have 11 characters.
      msgn(kMsgEsqlAppNameLength, {static_cast<int32_t>(kLongest + 1)});
      return esqlFinish(false);
    }
    char* name = esqlSession()->applicationName;
    size_t n = 0;
    // A null byte ends the name early; the unsigned cast keeps bytes from 0x80 up from indexing
    // the map with a negative number.
    for (; n < length && text[n]; ++n) name[n] = static_cast<char>(cpLowerMap[static_cast<uint8_t>(text[n])]);
    name[n] = '\0';
    return esqlFinish(true);
  });
}

int esqlEndTrans(int mode) {
  if (!esqlCurrentRequest) setState("UNSET", kSqlStateForce);
  return esqlOperation(
      [&] {
        esqlErrorWord = kEsqlErrorNone;
        // When esqlCheckState itself started this rollback, kEsqlModeChecking is set and the check
        // answers 0 at once, which stops the two from calling each other without end.
        if (esqlCheckState() != 0) return -1;
        EsqlSession* session = esqlSession();
        // Modes 1 and 3 close every open cursor of the session's requests.
        if (mode == 1 || mode == 3) {
          EsqlRequest* current = esqlCurrentRequest;
          // A positioned request works on the cursor record of the query it names, so it is
          // skipped and the query's own request does the close.
          for (EsqlRequest* request = session->requests; request; request = request->next)
            if (request->cursor && (request->cursor->flags & kEsqlCursorOpen) && !esqlKindPositioned(request->kind))
              esqlCloseCursorState(request);
          esqlCurrentRequest = current;
          esqlErrorWord = kEsqlErrorNone;
        }
        bool ok = true;
        if (mode == 1 || mode == 2) {
          ok = tmBlockEnd(session->transactionLevel) == 0;
          dbDisconnectAll(0);
          // Pushed even when tmBlockEnd failed, so that the session's level is a fresh one
          // whichever way the call returns.
          session->transactionLevel = tmPushLevel(true);
        } else {
          esqlUndoLevel();
        }
        if (!ok) return esqlFinish(false);
        setState("00000", kSqlStateKeepFailure);
        return 0;
      },
      kEntryKeepMessages | kEntryNoUnset | kEntryNoCheck);
}

void esqlUndoLevel() {
  EsqlSession* session = esqlSession();
  bfrej(1, session->transactionLevel);
  dbDisconnectAll(0);
  session->transactionLevel = tmPushLevel(true);
}

int esqlCommitWork() { return esqlEndTrans(1); }
int esqlRollbackWork() { return esqlEndTrans(3); }

int esqlCheckState() {
  EsqlSession* session = esqlSession();
  if (!session || (esqlModeWord.load() & kEsqlModeChecking)) return 0;
  esqlModeWord |= kEsqlModeChecking;
  int result = 0;
  if (condPoll() != 0 || (esqlModeWord.load() & kEsqlModeStopInStorage)) {
    // The pending condition is set aside so that the rollback runs with none raised, and goes back
    // afterwards unless the session died.
    uint16_t saved = ConditionWord.exchange(0);
    // Left set, this bit would make the next check roll back again.
    esqlModeWord &= ~kEsqlModeStopInStorage;
    if (session->openCursors > 0) rnResetConditions(2);
    nestedCall([] { return esqlRollbackWork(); });
    // The rollback's return value is not used: esqlOperation turns a fatal error into the dead
    // status, and that is what is tested here. Both outcomes are nonzero, so either one stops the
    // operation being entered.
    if (session->status == kEsqlStatusDead) {
      result = -1;
    } else {
      ConditionWord.store(saved);
      dbResetAll();
      result = 1;
    }
  }
  esqlModeWord &= ~kEsqlModeChecking;
  return result;
}

int esqlDisconnect(const char* name) {
  // A value an earlier call left in the error word is not this call's.
  esqlErrorWord = kEsqlErrorNone;
  return esqlOperation([&] {
    if (dbDisconnectByName(name) != 0) {
      esqlSetSqlcode(esqlErrorWord != 0 ? esqlErrorWord : -1);
      // Set here instead of through esqlFinish so that the failure carries 08003, SQL's state for
      // a connection that does not exist, in place of 50000.
      setState("08003", kSqlStateKeepFailure);
      return -1;
    }
    return esqlFinish(true);
  });
}

int esqlSetOption(int option, intptr_t value) {
  return esqlOperation([&] {
    EsqlSession* session = esqlSession();
    switch (option) {
      case 1:
        session->configuredLockWait = reinterpret_cast<EsqlLockWait>(value);
        // Choosing a new wait clears its value, so option 1 has to come before option 2: option 2
        // with 5 and then option 1 leaves 0.
        session->configuredLockWaitValue = 0;
        break;
      case 2:
        session->configuredLockWaitValue = static_cast<int>(value);
        break;
      case 1001:
        session->optionFlags |= kEsqlOptionMarkCursors;
        break;
      case 1002:
        session->optionFlags &= ~kEsqlOptionMarkCursors;
        break;
      default:
        msgn(kMsgEsqlBadOption, {static_cast<int32_t>(option)});
        return esqlFinish(false);
    }
    return esqlFinish(true);
  });
}
