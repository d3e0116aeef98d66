// drexit: the one routine that ends the session. It closes what the
// session opened in a fixed order and then returns (a status-0 end inside
// an embedded-SQL call), unwinds to the embedded-SQL recovery point, or
// ends the process through the exit hook.
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "conn_kind.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/record_image_log.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/query_engine.h"
#include "devevoza/runtime/records.h"
#include "devevoza/support/crash_trace.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr int kNestingMax = 10;
constexpr int kMsgCommitInProgress = 2022;
constexpr int kMsgAbnormalShutdown = 5292;
constexpr int kRemoteExitReason = 17;
constexpr uint32_t kKindUtilityFlag = 0x200;
// Said by every request after the session ended: the message file is
// closed by then, so the text is not a numbered message.
constexpr const char* kEndedText = "** The session has ended; no further request is possible.";

int g_nesting = 0;
bool g_abnormal = false;
bool g_ended = false;

// A utility process (monitor, before- and after-image writers, page
// writer, watchdog, shut-down) closes only its own connection.
bool utilityProcess(const DbConnectRecord& record) {
  uint8_t kind = dbUtilityKind(record);
  return (record.processKind & (kDbKindShutdown | kKindUtilityFlag)) != 0 || kind == 0x01 ||
         (kind >= 0x03 && kind <= 0x06);
}

// A shared database that is gone or shutting down ends the session with
// status 2; a broker starts the database's shut-down.
void checkSharedDatabase(DbConnectRecord* record, int& flags, int& status) {
  if (!record || !record->dsm) return;
  DsmContext* dsm = record->dsm;
  bool hasDatabase = dsm->environment != nullptr;
  if (!(record->processKind & (kDbKindRemote | kDbKindShutdown)) &&
      (!hasDatabase || (record->sharedLog && dsmCtxShutdownState(dsm) == 2))) {
    status = kExitError;
    flags &= ~kDrexitStartup;
  }
  if (record->sharedLog && hasDatabase && (record->processKind & kDbKindBroker) &&
      !(flags & kDrexitStartup) && dsmCtxShutdownState(dsm) != 2) {
    g_abnormal = true;
    msgn(kMsgAbnormalShutdown);
    msgt("%Ldrexit: Initiating Abnormal Shutdown");
  }
}

void closeDatabases(DbConnectRecord* record, int flags) {
  if (record && utilityProcess(*record)) {
    if (record->remote)
      ncsDisconnect(record, kRemoteExitReason);
    else if (record->dsm && record->dsm->environment)
      dsmUserDisconnect(record->dsm, kDsmDisconnectAbnormal);
    return;
  }
  dbExitAllTypes(flags);
}

void runCollationExit() {
  if (!rtContext || !rtContext->collationExitArmed) return;
  rtContext->collationExitArmed = false;
  if (rtContext->collationExit) rtContext->collationExit(rtContext->collationExitArgument);
}

}  // namespace

int rtExitNesting() { return g_nesting; }
bool rtAbnormalExit() { return g_abnormal; }
bool rtSessionEnded() { return g_ended; }

int rtCheckSessionUsable() {
  if (!g_ended) return 0;
  msgt(kEndedText);
  return 1;
}

void drexit(int flags, int status) {
  if (flags & kDrexitAbnormal) g_abnormal = true;
  if (++g_nesting > kNestingMax) {
    if (esqlSessionBusy()) rtUnwind(status);
    rtRaiseFatal();
    rtProcessExit(kExitError);
  }

  auto* group = rtSession ? static_cast<MsgGroup*>(rtSession->messageGroup) : nullptr;
  if (group && group->lines) msgGroupFlush(group);
  crCloseMappedLibs();
  if (drargsHas(StartupKey::ConvMap)) cpCloseTableFile();
  if (dbCommitInProgress()) msgn(kMsgCommitInProgress);

  DbConnectRecord* current = dbctxCurrent();
  checkSharedDatabase(current, flags, status);
  closeDatabases(current, flags);
  logShutdown();
  ncsShutdown();
  if (g_abnormal) rtRaiseFatal();

  rnSessionShutdown();  // the sort file and the session's files
  bfcClose();
  runCollationExit();

  // The current record may be the pending one freed here.
  DsmContext* dsm = current ? current->dsm : nullptr;
  if (DbConnectRecord* pending = dbctxPop()) dbctxFree(pending);
  current = nullptr;
  if (dsm) cxFreeKeyCache(dsm);
  qrFreeSlots();
  wbPoolsFree();
  msgClose();
  tstkDestroy();

  if (esqlModeWord.load() == 0) poolReset(&sessionPool);
  if (esqlSessionBusy()) {
    if (status == kExitNormal) {
      // What the clean-up freed is gone: later requests are refused.
      g_nesting = 0;
      g_ended = true;
      return;
    }
    rtUnwind(status);
  }
  rtProcessExit(status);
}
