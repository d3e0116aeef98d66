// The find loop over a storage-manager cursor.
#include "devevoza/dbaccess/cursor_find.h"

#include <algorithm>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/record_locks.h"
#include "devevoza/dbaccess/record_reads.h"
#include "devevoza/dbaccess/where_check.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kStepNext = 3;
constexpr int kStepPrevious = 4;
constexpr int kLockWaitRecord = 1;

// Without a current connection both members are null, and a context may lack a user, so each
// access to `user` is guarded by a null test.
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
  // A status other than kFindLockWait fails here, so the caller hands a no-wait or conflict status
  // back instead of looping on it.
  if (status != kFindLockWait) return false;
  if (t.user && t.user->waitCode == kUserWaitTransaction && tmWaitForTransaction(t.context) != 0)
    return true;
  // A lock wait still 0 after the query means no waiting, so the lock status then goes back to the
  // caller.
  int32_t lockWait = 0;
  dsmContextGetLong(t.context, kDsmTagLockWait, &lockWait);
  return lockWait != 0 && lkWaitForLock(t.context, kLockWaitRecord, waitText) == 0;
}

// What to do with a found record.
enum class FindNext { Done, Retry };

// `result` counts when `next` is Done; with Retry the loop ignores it and goes on.
struct FindOutcome {
  FindNext next;
  int result;
};

// Reads the found record and checks the WHERE condition; a record given
// up releases its lock.
FindOutcome takeRecord(const FindTarget& t, DbCursorRequest* request, int64_t* recordId, int lockFlags,
                   int maxSize, int findFlags, bool byKey) {
  const bool locked = lockFlags & kLockModeMask;
  // The id is read when the lambda runs, so a lock must be released before *recordId is negated
  // further down.
  auto release = [&] {
    if (locked) dbRecordUnlock(request->table, *recordId, lockFlags);
  };
  // With marked ids asked for and no condition to check, the record is not read at all: the result
  // is 0 and the scratch buffer does not hold it.
  if ((findFlags & kFindMarkedNegated) && !request->where) return {FindNext::Done, 0};
  const int length = dbRecordGetScratch(request->table, recordId, lockFlags, request->fieldMap);
  // A record too long for the caller is given up, but its length is still returned: with maxSize
  // 4000, a result of 5200 tells the caller that it did not fit. A length of -1 sends the loop on
  // to another entry instead.
  if (length < 0 || length > maxSize) {
    release();
    return length == -1 ? FindOutcome{FindNext::Retry, 0} : FindOutcome{FindNext::Done, length};
  }
  if (!request->where) return {FindNext::Done, length};
  // The mark must be cleared before the check, or one left by an earlier record would be taken for
  // this record's.
  if (t.user) t.user->flags &= ~kUserWhereMarked;
  const int check = dbWhereCheck(request->where, dbScratchBuffer(), request->fieldMap);
  const bool marked = t.user && (t.user->flags & kUserWhereMarked);
  // A condition that yields no result ends the whole find, whereas a false one lets a cursor find
  // go on.
  if (check == kWhereNoResult) {
    release();
    return {FindNext::Done, kFindWhereFailed};
  }
  // A marked record is accepted even when its condition is false; the negative id below tells the
  // caller so.
  if (check == kWhereFalse && !marked) {
    release();
    // A find by key has one candidate: a false condition ends it.
    return byKey ? FindOutcome{FindNext::Done, kFindKeyFailed} : FindOutcome{FindNext::Retry, 0};
  }
  if (marked && byKey && (findFlags & kFindMarkedNegated)) msgn(kMsgMarkedByKeyFind, {*recordId});
  // Record 5120 goes back as -5120, so a caller must take the absolute value before using the id
  // for a lock or a read.
  if (marked) *recordId = -*recordId;
  return {FindNext::Done, length};
}

// The find loop of dbCursorFindLoop and, with byKey, dbIndexFindByKey.
int cursorFind(int* cursorRef, int64_t* recordId, int lockFlags, int maxSize,
               DbCursorRequest* request, int findFlags, const char* waitText, bool byKey) {
  const FindTarget t = findTarget();
  int privateCursor = -1;
  // A caller's cursor stays open after the call, and a newly created one leaves its id in the
  // caller's variable. The private one lasts for this call and is deleted after the loop.
  int* cursor = cursorRef ? cursorRef : &privateCursor;
  bool fresh = false;
  bool privateCreated = false;
  if (*cursor == -1) {
    if (const int status = dsmCursorCreate(t.context, request->table, request->index, cursor, 0);
        status != 0)
      return byKey ? kFindKeyFailed : status;
    fresh = true;
    privateCreated = !cursorRef;
  }
  const int lockMode = lockFlags & kLockModeMask;
  const int step = findFlags & kFindBackwardBits ? kStepNext : kStepPrevious;
  int result = 0;
  // Each pass tests for a stop request first, so a long run of rejected records or lock waits can
  // still be interrupted.
  for (;;) {
    if (findMustStop(t)) {
      result = kFindStop;
      break;
    }
    int table = 0;
    // This preset sends a fresh cursor straight to the positioning call below. A cursor already in
    // use steps first, and is positioned from the find flags if the step answers with this same
    // status.
    int status = kFindRecomputeMode;
    if (!fresh)
      status = dsmCursorFind(t.context, *cursor, request->low, request->high, 1, step, lockMode,
                             &table, recordId, nullptr);
    if (status == kFindRecomputeMode) {
      int kind = 0;
      const int mode = cxFindFlagsToMode(findFlags, &kind);
      status = dsmCursorFind(t.context, *cursor, request->low, request->high, kind, mode, lockMode,
                             &table, recordId, nullptr);
      // From here on a retry steps from the current entry; positioning again would meet the same
      // rejected record without end.
      fresh = false;
    }
    if (status == 0 && table != request->table) {
      // A cursor answering a record of another table is a damaged index.
      if (lockMode) dbRecordUnlock(table, *recordId, lockFlags);
      msgn(kMsgFieldBadType, {request->table, *recordId});
      result = kFindNotFound;
      break;
    }
    if (status == 0) {
      const FindOutcome outcome =
          takeRecord(t, request, recordId, lockFlags, maxSize, findFlags, byKey);
      if (outcome.next == FindNext::Retry) continue;
      result = outcome.result;
      break;
    }
    if (status == kFindLockWait || status == kFindLockNoWait || status == kFindLockConflict) {
      if (waitedForLock(t, status, waitText)) continue;
      result = status;
      break;
    }
    // A cursor find tries again, while a find by key has one candidate and reports kFindKeyFailed.
    if (status == kFindRetry && !byKey) continue;
    result = status == kFindRetry ? kFindKeyFailed : status;  // -1215, -1218, -1224, others
    break;
  }
  if (privateCreated) dsmCursorDelete(t.context, privateCursor, 0);
  // A find by key that returns a marked id keeps its lock, verified.
  if (byKey && (findFlags & kFindMarkedNegated) && (lockFlags & kLockModeMask) && result >= 0)
    dbRecordLockCheck(request->table, *recordId < 0 ? -*recordId : *recordId, lockFlags);
  return result;
}

}  // namespace

int dbCursorFindLoop(int* cursorRef, int64_t* recordId, int lockFlags, int maxSize,
                     DbCursorRequest* request, int findFlags, const char* waitText) {
  return cursorFind(cursorRef, recordId, lockFlags, maxSize, request, findFlags, waitText, false);
}

int dbIndexFindByKey(DbCursorRequest* request, int64_t* recordId, int findFlags, int lockFlags,
                     int maxSize, const char* waitText) {
  // A positioned request goes on with its cursor.
  if (!(request->flags & kRequestPositioned)) request->cursorId = -1;
  return cursorFind(&request->cursorId, recordId, lockFlags, maxSize, request, findFlags, waitText,
                    true);
}

int dbFindByRecid(int64_t recordId, int lockFlags, int maxSize, const char* waitText, int table,
                  const uint16_t* fieldList, bool* compacted) {
  // Cleared before the first return, so it is true on return when the buffer holds a projected
  // record and at no other time.
  if (compacted) *compacted = false;
  if (recordId < 1) return -1;
  const FindTarget t = findTarget();
  for (;;) {
    if (findMustStop(t)) return kFindStop;
    // A record of a virtual system table (or below them) is read without a lock.
    if (table > kVirtualTableHigh) {
      const int status = dbRecordLock(table, recordId, lockFlags);
      if (status == kFindRetry) continue;
      if (status != 0) {
        if (waitedForLock(t, status, waitText)) continue;
        return status;
      }
    }
    // The read takes the id by pointer, so it gets a copy and `recordId` stays fit for the unlock
    // below.
    int64_t id = recordId;
    const int length = dbRecordGetScratch(table, &id, lockFlags, nullptr);
    // The limit applies to the full record, before projection: a record over maxSize is refused
    // even if its listed fields would fit.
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

namespace {

// The direction bits of a find turned into the opposite step.
int oppositeStep(int findFlags) {
  // The direction bits are swapped and the unique check is dropped: 0x20 becomes 0x08 and 0x40
  // becomes 0x10, with other flags passed through.
  int flags = findFlags & ~(0x20 | 0x40 | kFindUniqueCheck);
  if (findFlags & 0x20) flags |= 0x08;
  if (findFlags & 0x40) flags |= 0x10;
  return flags;
}

// Runs a find with the user's unique-find mark set for its duration.
template <typename Find>
int withUniqueMark(const FindTarget& t, bool mark, Find find) {
  if (t.user && mark) t.user->flags |= kUserUniqueFind;
  const int result = find();
  // When dsmCtxFlag is not zero the mark stays set after the find returns.
  if (t.user && mark && dsmCtxFlag(t.context) == 0) t.user->flags &= ~kUserUniqueFind;
  return result;
}

}  // namespace

int dbFindUnique(int* cursorRef, int64_t* recordId, int lockFlags, int maxSize,
                 DbCursorRequest* request, int findFlags, const char* waitText) {
  // Uniqueness is shown by a second find that runs the opposite way from a copy of the first
  // find's cursor: kFindNotFound there means that the first record is the one match.
  const FindTarget t = findTarget();
  int ownCursor = cursorRef ? *cursorRef : -1;
  int* cursor = cursorRef ? cursorRef : &ownCursor;
  int result = 0;
  // A positioned request resumes after kFindPositionLost: the first find is skipped, *recordId
  // must still hold its record, and the result counts as 0.
  if (!(request->flags & kRequestPositioned)) {
    result = withUniqueMark(t, findFlags & kFindUniqueCheck, [&] {
      return dbCursorFindLoop(cursor, recordId, lockFlags, maxSize, request, findFlags, waitText);
    });
    // An error, an oversized record, a marked (negative) id or a find without the unique check
    // ends here, with no second find.
    if (result < 0 || result > maxSize || *recordId < 0 || !(findFlags & kFindUniqueCheck))
      return result;
  }
  if (t.user && !(findFlags & kFindMarkedNegated)) t.user->flags &= ~kUserPositionLost;
  const int64_t firstId = *recordId;
  const int firstResult = result;
  // The second find reads into the same buffer: the first record is kept.
  const uint8_t* image = dbScratchBuffer();
  const std::vector<uint8_t> first(image, image + (image && result > 0 ? result : 0));
  // The first find's id, result and cursor are held in the user record while the second find runs,
  // and reset right after it.
  if (t.user) t.user->uniqueFind = {firstId, firstResult, *cursor, nullptr};
  // Searching with a copy leaves the caller's cursor on the first record.
  int copy = cxCursorCopy(t.context, *cursor);
  request->flags &= ~kRequestPositioned;
  int64_t secondId = 0;
  const int second = copy == -1 ? kFindNotFound : withUniqueMark(t, true, [&] {
    // Lock flags of 0 keep the second find from locking a record that merely shows ambiguity, so
    // there is nothing of its own to unlock.
    return dbCursorFindLoop(&copy, &secondId, 0, maxSize, request, oppositeStep(findFlags), waitText);
  });
  if (copy != -1) dsmCursorDelete(t.context, copy, 0);
  if (t.user) t.user->uniqueFind = {0, 0, -1, nullptr};
  *recordId = firstId;
  // The first record's lock is kept here, and the positioned flag makes the next call go straight
  // to the second find.
  if (second == kFindPositionLost) {
    request->flags |= kRequestPositioned;
    if (t.user) t.user->flags |= kUserPositionLost;
    return second;
  }
  // Any second record makes the find ambiguous, even one too long for maxSize, since its length is
  // still 0 or more; a negative status is passed on unchanged. Either way the first record's lock
  // is given up.
  if (second != kFindNotFound) {
    if (lockFlags & kLockModeMask) dbRecordUnlock(request->table, firstId, lockFlags);
    return second >= 0 ? kFindAmbiguous : second;
  }
  // The second find may have overwritten the scratch buffer, so the first record is put back for
  // the caller to read.
  if (!first.empty()) std::copy(first.begin(), first.end(), dbScratchBuffer());
  if ((findFlags & kFindMarkedNegated) && firstResult >= 0 && firstId > 0) {
    dbRecordLockCheck(request->table, firstId, lockFlags);
    return 0;
  }
  return firstResult;
}
