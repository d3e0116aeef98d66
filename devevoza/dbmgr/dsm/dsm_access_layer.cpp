// The storage-manager calls that only the database access layer makes: the
// database-wide lock by operation, the user's transaction information and
// the largest number of users.
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/transactions.h"

namespace {

constexpr int kSchemaChanged = 32;
// Set in every other user's slot when the exclusive database lock of a
// schema change is released.
constexpr int32_t kNotifySchemaChanged = 0x20;
constexpr int kMaxUsers = 32000;

}  // namespace

// Requests (9, 10, 12) and releases (17, 18, 20) of the database-wide lock:
// 0, -1216 when queued (the caller waits with lkWaitForLock), or the lock
// manager's refusal. A granted share request after another user's schema
// change reports it once with 32, so that the caller reloads its schema.
int lkReleaseByType(DsmContext* context, int operation) {
  return dsmOperation(context, "lkReleaseByType", [&]() -> int {
    const int status = lkDatabaseLock(context, operation);
    if (status != 0 || operation != kDbLockShare || !context->user) return status;
    if (!(context->user->notifyFlags & kNotifySchemaChanged)) return 0;
    context->user->notifyFlags &= ~kNotifySchemaChanged;
    return kSchemaChanged;
  });
}

// The user's transaction number (0 without one) and its table entry's
// state; the record is the caller's to complete.
int tmTransactionInfo(DsmContext* context, void* /*record*/, int32_t* number, int32_t* state) {
  return dsmOperation(context, "tmTransactionInfo", [&]() -> int {
    const int32_t current = context->user->transaction;
    *number = current;
    const TranEntry* entry = current == 0 ? nullptr : tmEntry(context, current);
    *state = entry ? entry->state : 0;
    return 0;
  });
}

int dbMaxUsers() { return kMaxUsers; }
