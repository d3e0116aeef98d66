// Record locks through the storage manager's lock calls for the current
// database.
#include "devevoza/dbaccess/record_locks.h"

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kUnexpectedLockBits = 0x360;

struct LockTarget {
  DbConnectRecord* connection;
  DsmContext* context;
  UserControl* user;
};

LockTarget lockTarget() {
  DbConnectRecord* connection = dbCurrent().connection;
  DsmContext* context = connection ? connection->dsm : nullptr;
  return {connection, context, context ? context->user : nullptr};
}

bool noUpdate(const LockTarget& t) { return t.user && t.user->noUpdate; }
bool singleUser(const LockTarget& t) { return t.connection && t.connection->singleUser; }
bool lockUserMustStop(const LockTarget& t) { return t.user && (t.user->stopFlags & kUserStopRequest); }

// No lock is released or checked on a no-update database, for a user told
// to stop, or on a virtual system table.
bool lockCallsSkipped(const LockTarget& t, int table, int lockFlags) {
  return !(lockFlags & kLockModeMask) || noUpdate(t) || lockUserMustStop(t) ||
         (table >= kVirtualTableLow && table <= kVirtualTableHigh);
}

}  // namespace

int dbRecordLock(int table, int64_t recordId, int lockFlags) {
  const LockTarget t = lockTarget();
  if (noUpdate(t)) return 0;
  if (singleUser(t)) return recordId < 0 ? kFindRetry : 0;
  if (recordId < 0) {
    // A record being created: its transaction's end is waited for, once.
    const int status =
        t.context ? tmCheckTransactionWait(t.context, static_cast<int32_t>(-recordId), lockFlags) : 0;
    return status == 0 ? kFindRetry : status;
  }
  if (!(lockFlags & kLockModeMask)) return 0;
  const LockKey key{table, recordId};
  int held = 0;
  // A record lock: on the record chains, where its release looks for it.
  const int status = lkLockRequest(t.context, &key, lockFlags, kLockKindRecord, nullptr, &held);
  if (status != 0) return status;
  if (held & kUnexpectedLockBits) msgn(kMsgUnexpectedLockFlags, {held});
  else if ((held & kLockModeMask) < (lockFlags & kLockModeMask)) msgn(kMsgWeakerLock);
  return 0;
}

void dbRecordUnlock(int table, int64_t recordId, int lockFlags) {
  const LockTarget t = lockTarget();
  if (lockCallsSkipped(t, table, lockFlags)) return;
  const LockKey key{table, recordId};
  lkReleaseLock(t.context, &key, lockFlags);
}

void dbRecordLockCheck(int table, int64_t recordId, int lockFlags) {
  const LockTarget t = lockTarget();
  if (lockCallsSkipped(t, table, lockFlags)) return;
  const LockKey key{table, recordId};
  lkCheckUserLock(t.context, &key);
}
