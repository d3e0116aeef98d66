// The find loop over a storage-manager cursor.
#include "devevoza/dbaccess/cursor_find.h"

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/record_locks.h"
#include "devevoza/dbaccess/record_reads.h"
#include "devevoza/dbaccess/where_check.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/db_connect.h"

namespace {

constexpr int kStepNext = 3;
constexpr int kStepPrevious = 4;
constexpr int kLockWaitRecord = 1;

struct FindTarget {
  DsmContext* context;
  UserControl* user;
};

FindTarget findTarget() {
  DbConnectRecord* connection = dbCurrent().connection;
  DsmContext* context = connection ? connection->dsm : nullptr;
  return {context, context ? context->user : nullptr};
}

bool findMustStop(const FindTarget& t) { return t.user && (t.user->stopFlags & kUserStopRequest); }

// After a lock conflict: true when the find is to be tried again (the
// awaited transaction ended, or the lock was waited for).
bool waitedForLock(const FindTarget& t, int status, const char* waitText) {
  if (status != kFindLockWait) return false;
  if (t.user && t.user->waitKind == kWaitForTransaction && tmWaitForTransaction(t.context) != 0)
    return true;
  int32_t lockWait = 0;
  dsmContextGetLong(t.context, kDsmTagLockWait, &lockWait);
  return lockWait != 0 && lkWaitForLock(t.context, kLockWaitRecord, waitText) == 0;
}

// What to do with a found record.
enum class FindNext { Done, Retry };

struct FindOutcome {
  FindNext next;
  int result;
};

// Reads the found record and checks the WHERE condition; a record given
// up releases its lock.
FindOutcome takeRecord(const FindTarget& t, DbCursorRequest* request, int64_t* recordId, int lockFlags,
                   int maxSize, int findFlags) {
  const bool locked = lockFlags & kLockModeMask;
  auto release = [&] {
    if (locked) dbRecordUnlock(request->table, *recordId, lockFlags);
  };
  if ((findFlags & kFindMarkedNegated) && !request->where) return {FindNext::Done, 0};
  const int length = dbRecordGetScratch(request->table, recordId, lockFlags, request->fieldMap);
  if (length < 0 || length > maxSize) {
    release();
    return length == -1 ? FindOutcome{FindNext::Retry, 0} : FindOutcome{FindNext::Done, length};
  }
  if (!request->where) return {FindNext::Done, length};
  if (t.user) t.user->flags &= ~kUserRecordMarked;
  const int check = dbWhereCheck(request->where, dbScratchBuffer(), request->fieldMap);
  const bool marked = t.user && (t.user->flags & kUserRecordMarked);
  if (check == kWhereNoResult) {
    release();
    return {FindNext::Done, kFindWhereFailed};
  }
  if (check == kWhereFalse && !marked) {
    release();
    return {FindNext::Retry, 0};
  }
  if (marked) *recordId = -*recordId;
  return {FindNext::Done, length};
}

}  // namespace

int dbCursorFindLoop(int* cursorRef, int64_t* recordId, int lockFlags, int maxSize,
                     DbCursorRequest* request, int findFlags, const char* waitText) {
  const FindTarget t = findTarget();
  int privateCursor = -1;
  int* cursor = cursorRef ? cursorRef : &privateCursor;
  bool fresh = false;
  bool privateCreated = false;
  if (*cursor == -1) {
    if (const int status = dsmCursorCreate(t.context, request->table, request->index, cursor, 0);
        status != 0)
      return status;
    fresh = true;
    privateCreated = !cursorRef;
  }
  const int lockMode = lockFlags & kLockModeMask;
  const int step = findFlags & kFindBackwardBits ? kStepNext : kStepPrevious;
  int result = 0;
  for (;;) {
    if (findMustStop(t)) {
      result = kFindStop;
      break;
    }
    int table = 0;
    int status = kFindRecomputeMode;
    if (!fresh)
      status = dsmCursorFind(t.context, *cursor, request->low, request->high, 1, step, lockMode,
                             &table, recordId, nullptr);
    if (status == kFindRecomputeMode) {
      int kind = 0;
      const int mode = cxFindFlagsToMode(findFlags, &kind);
      status = dsmCursorFind(t.context, *cursor, request->low, request->high, kind, mode, lockMode,
                             &table, recordId, nullptr);
      fresh = false;
    }
    if (status == 0 && table != request->table) {
      // A cursor answering a record of another table is a damaged index.
      if (lockMode) dbRecordUnlock(table, *recordId, lockFlags);
      result = kFindNotFound;
      break;
    }
    if (status == 0) {
      const FindOutcome outcome = takeRecord(t, request, recordId, lockFlags, maxSize, findFlags);
      if (outcome.next == FindNext::Retry) continue;
      result = outcome.result;
      break;
    }
    if (status == kFindLockWait || status == kFindLockNoWait || status == kFindLockConflict) {
      if (waitedForLock(t, status, waitText)) continue;
      result = status;
      break;
    }
    if (status == kFindRetry) continue;
    result = status;  // -1215, -1218, -1224 and any other status
    break;
  }
  if (privateCreated) dsmCursorDelete(t.context, privateCursor, 0);
  return result;
}

int dbFindByRecid(int64_t recordId, int lockFlags, int maxSize, const char* waitText, int table,
                  const uint16_t* fieldList, bool* compacted) {
  if (compacted) *compacted = false;
  if (recordId < 1) return -1;
  const FindTarget t = findTarget();
  constexpr int kVirtualTablesBelow = -16384;
  for (;;) {
    if (findMustStop(t)) return kFindStop;
    if (table >= kVirtualTablesBelow) {
      const int status = dbRecordLock(table, recordId, lockFlags);
      if (status == kFindRetry) continue;
      if (status != 0) {
        if (waitedForLock(t, status, waitText)) continue;
        return status;
      }
    }
    int64_t id = recordId;
    const int length = dbRecordGetScratch(table, &id, lockFlags, nullptr);
    if (length < 0 || length > maxSize) {
      // A record that is gone stays gone: retrying by its id would not end.
      if (lockFlags & kLockModeMask) dbRecordUnlock(table, recordId, lockFlags);
      return length;
    }
    if (fieldList) {
      const int kept = dbRecordProject(dbScratchBuffer(), length, fieldList);
      if (kept < 0) return kept;
      if (compacted) *compacted = true;
      return kept;
    }
    return length;
  }
}
