#include "devevoza/dbmgr/om/engine_open.h"

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/om/database_open.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"

namespace {

void closeAreas(DsmContext* context) {
  bkCloseAllExtents(context);
  bkScratchFree(context);
  omSetObjectReader(nullptr);
}

}  // namespace

int dbEngineOpen(DsmContext* context, int flags) {
  if (const int result = bkOpenAreas(context, flags | kOpenTimesByLog); result != 0) {
    closeAreas(context);
    return result;
  }
  if ((flags & kOpenReadOnly) || context->environment->readOnly) return 0;
  if (rlRecoverAtOpen(context, flags) != 0) {
    closeAreas(context);
    return -1;
  }
  // One transaction per user and per global transaction.
  const DbSharedControl* control = context->environment->control;
  if (tmTableInit(context, control->userSlots + control->globalTxnEntries) != 0) {
    dbEngineClose(context);
    return -1;
  }
  return 0;
}

void dbEngineClose(DsmContext* context) {
  tmTableFree(context);
  if (rlBiControl()) {
    rlBiClose(context, true);
    rlLogsClose(context);
  }
  closeAreas(context);
}
