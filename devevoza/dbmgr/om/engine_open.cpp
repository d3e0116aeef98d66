/*
 * Brings a database up in a fixed order and takes it down again: lock file, areas, log recovery,
 * header stamps, transaction tables, crash recovery. A read-only open takes no lock file and ends
 * once the areas are open. Each failure undoes as much as had been set up by then.
 */
#include "devevoza/dbmgr/om/engine_open.h"

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/om/database_open.h"
#include "devevoza/dbmgr/om/lock_file.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/lock_replay.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/xa_table.h"

namespace {

// The lock file goes last, so that other openers stay out until the extents are closed.
void closeAreas(DsmContext* context) {
  bkCloseAllExtents(context);
  bkScratchFree(context);
  omSetObjectReader(nullptr);
  dbLockFileDelete(context, context->environment->path);
}

// The open's status for a lock file in the way.
int lockStatus(int found) {
  switch (found) {
    case kLockSingleUser: return kOpenInUseSingleUser;
    case kLockMultiUser: return kOpenInUseMultiUser;
    case kLockBrokerOpening: return kLockBrokerOpening;
    default: return kOpenLockFailed;
  }
}

}  // namespace

int dbEngineOpen(DsmContext* context, int flags) {
  const int lockMode = (flags & kOpenLockMultiUser) ? kLockMultiUser : kLockSingleUser;
  // The flag only picks the kind of lock file, so it is removed before the flags go further down.
  flags &= ~kOpenLockMultiUser;
  const bool readOnly = (flags & kOpenReadOnly) || context->environment->readOnly;
  // The lock file keeps every other opener out until the close.
  if (!readOnly) {
    if (const int found = dbLockFileCreate(context, lockMode, context->environment->path, true); found != 0) {
      return lockStatus(found);
    }
  }
  if (const int result = bkOpenAreas(context, flags | kOpenTimesByLog); result != 0) {
    closeAreas(context);
    return result;
  }
  if (readOnly) return 0;
  if (rlRecoverAtOpen(context, flags) != 0) {
    closeAreas(context);
    return -1;
  }
  if (const int result = bkOpenStampExtents(context); result != 0) {
    // The log is open by now and has to be closed before the areas.
    rlLogsClose(context);
    closeAreas(context);
    return result;
  }
  // One transaction per user and per global transaction; crash recovery
  // rebuilds the global table's branches from the log.
  if (dbxaTableInit(context, false) != 0) {
    // dbEngineClose also frees the transaction table, which has not been built yet here, so its
    // frees must accept that.
    dbEngineClose(context);
    return -1;
  }
  const DbSharedControl* control = context->environment->control;
  // The replication agent re-takes the record locks its notes name.
  if (control->replicationEnabled != 0) tlTableInit(context);
  // Room for both kinds of owner: 20 user slots and 10 global entries give 30.
  if (tmTableInit(context, control->userSlots + control->globalTxnEntries) != 0) {
    dbEngineClose(context);
    return -1;
  }
  rlCrashRecovery(context);
  return 0;
}

void dbEngineClose(DsmContext* context) {
  tmTableFree(context);
  dbxaTableFree(context);
  tlTableFree(context);
  tlClose(context);
  // Without a before-image control there is no log to finish, and both log steps are skipped.
  if (rlBiControl()) {
    rlBiClose(context, true);
    rlLogsClose(context);
  }
  closeAreas(context);
}

// Unlike dbEngineClose, gives up without rlBiClose and drops the tl log instead of closing it.
void dbEngineAbandon(DsmContext* context) {
  tmTableFree(context);
  dbxaTableFree(context);
  tlTableFree(context);
  tlDrop(context);
  rlLogsClose(context);
  closeAreas(context);
}
