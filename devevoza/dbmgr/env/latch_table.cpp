// The latch table's creation: carved whole from the environment's pool
// (the shared one once shared memory exists) and formatted. It sits above
// the pools, which take latches, and the latches themselves.
#include "devevoza/dbmgr/env/latches.h"

#include <unistd.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"

void latchTableInit(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  StoragePool* pool = dbShmTablePool(environment);
  // A private environment's table is never used for latching, but it is
  // formatted whole all the same, so it gets the full size too.
  auto* latches = static_cast<LatchTable*>(stCarveZeroed(context, pool, sizeof(LatchTable)));
  latches->spinCount = control->spinCount;
  if (control->spinCount == 0) control->lockHashGrouping = 0;
  for (int n = 0; n < kLatches; ++n) {
    LatchEntry& entry = latches->entries[n];
    entry.kind = control->spinCount != 0 ? kLatchSpin : kLatchQueued;
    entry.number = static_cast<int16_t>(n);
    entry.holder = -1;
    entry.spinOwner = -1;
    entry.busy = 0;
    entry.spinWord = 0;
    entry.orderMask = latchOrderMask(n);
  }
  latches->entries[MTL_USR].kind = kLatchQueued;
  latches->entries[MTL_SCC].kind = kLatchQueued;
  latches->groups[0] = {MTL_LHT, 0, 0};
  latches->groups[1] = {0, 0, 0};
  if (control->lockHashGrouping != 0) latches->groups[0].enabled = kGroupMembers;
  for (LatchMember& member : latches->members) member.held = 0;
  latches->initialised = 1;
  control->brokerPid = static_cast<int32_t>(getpid());
  environment->latches = latches;
  control->latchTable = stSharedPointer(context, latches);
}
