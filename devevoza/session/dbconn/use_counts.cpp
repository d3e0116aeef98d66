// The use-count operations that a transaction's start and end ask for: the
// transaction use count, the hold flag and the operation-12 flag of every
// database the manager connected, handed on to the type's lock-release
// entry.
#include "conn_state.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"

namespace {

constexpr int kMsgUseCountBelowZero = 395;  // logical name, count
constexpr int kStop = -1218;

// The counting step of each operation: true when the operation goes on to
// the type, false when it ends here with `result`.
bool countStep(int operation, DbConnEntry* entry, int& result) {
  result = 0;
  switch (operation) {
    case kUseOpTransactionStart:
      // Only the first use of a transaction takes the database.
      if (++entry->transUseCount != 1) return false;
      if (dbTransactionStateByte()) entry->transUseCount = 2;
      return true;
    case kUseOpHold: {
      if (entry->hold) return false;
      bool goesOn = countStep(kUseOpTransactionStart, entry, result);
      entry->hold = 1;
      return goesOn;
    }
    case kUseOpQ2Start:
      if (entry->op12) return false;
      entry->op12 = 1;
      return true;
    case kUseOpRelease:
      if (--entry->transUseCount > 0) return false;
      if (entry->transUseCount < 0) {
        if (!drargsHas(StartupKey::NoLockCounter))
          msgn(kMsgUseCountBelowZero, {entry->logicalName, entry->transUseCount});
        // Left below 0 the count would never again step from 0 to 1.
        entry->transUseCount = 0;
        result = -1;
        return false;
      }
      return true;
    case kUseOpUnhold: {
      if (!entry->hold) return false;
      bool goesOn = countStep(kUseOpRelease, entry, result);
      entry->hold = 0;
      return goesOn;
    }
    case kUseOpQ2Release:
      if (!entry->op12) return false;
      entry->op12 = 0;
      return true;
    default:
      return true;
  }
}

// One operation on one entry. An entry the type reports gone (64) is freed.
int useOp(int operation, DbConnEntry* entry) {
  if (!(entry->flags & kConnManaged)) return 0;
  const int16_t count = entry->transUseCount;
  const uint16_t hold = entry->hold;
  const uint16_t op12 = entry->op12;
  int result = 0;
  if (!countStep(operation, entry, result)) return result;
  result = dbdReleaseLocks(entry->slot, operation, entry);
  if (result == kStop) {
    // The stop undoes the step the operation took.
    if (operation == kUseOpTransactionStart || operation == kUseOpHold) {
      entry->transUseCount = count;
      entry->hold = hold;
    } else if (operation == kUseOpQ2Start) {
      entry->op12 = op12;
    }
  } else if (result == kReleaseDbGone) {
    dbConnEntryFree(entry);
  }
  return result;
}

bool droppable(const DbConnEntry* entry) { return entry->flags & (kConnDead | kConnDeferred); }

}  // namespace

int dbUseCountOp(int operation, DbConnEntry* entry) {
  if (entry) return useOp(operation, entry);
  int result = 0;
  for (DbConnEntry *at = dbconn::state().first, *next; at; at = next) {
    next = at->next;
    if (droppable(at)) {
      if (dbUseCount(at) == 0) dbConnEntryFree(at);
      continue;
    }
    result = useOp(operation, at);
    if (result == kStop) break;
  }
  return result;
}

int dbUseOpAll(int operation) {
  int result = 0;
  dbconn::forEachEntry([&](DbConnEntry* entry) {
    bool everyEntry = operation == kUseOpQ2Start || operation == kUseOpQ2Release;
    if (everyEntry || entry->transUseCount > 0) {
      int status = useOp(operation, entry);
      if (status == kStop) result = kStop;
      if (status == kReleaseDbGone) return;  // freed
    }
    if (operation != kUseOpQ2Start && (entry->flags & kConnDeferred) && dbUseCount(entry) == 0)
      dbConnEntryFree(entry);
  });
  return result;
}
