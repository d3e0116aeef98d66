/*
 * Reads, creates, updates and deletes records and adds or removes index entries, with a status as
 * the result. A record call sorts out the table first: replication triggers run where the database
 * has them switched on, virtual tables go to their own routines, and other tables are resolved to
 * an area and handed to the record manager. Key calls share one path that fills in the index's
 * area, root and flags, locks the record exclusively and then applies the change to each stored
 * entry. The replication trigger table and the shared-memory statistics counters are the state
 * these calls have in common.
 */
#include "devevoza/dbmgr/dsm/dsm_records.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <span>

#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/om/shared_open.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"

namespace {

// The table an image's first field names, read within the image's length.
int imageTable(const uint8_t* image, uint32_t length) { return recGetTableNumLimit(image, image + length); }

// Set by dsmSetReplicationTriggers, which keeps the address and copies nothing, so the table has
// to outlive the record calls that use it. While it is null, runTrigger ends in
// replicationTriggerNotBuilt.
const DsmReplicationTriggers* g_replicationTriggers = nullptr;

// Changes of tables with replication triggers run the triggers with their
// change records; without them such a database is never written.
bool replicationCondition(DsmContext* context, int table) {
  const DbEnvironment* environment = context->environment;
  // These tests come first so that low-numbered tables and temporary databases never pay for a
  // lock on the master block.
  if (table < kObjectVirtualBelow || !environment || environment->databaseKind == kDatabaseTemporary) return false;
  BufferControl* master = bmLockMasterBlock(context, kBmShare);
  // The flag is copied out while the share lock is held, because the block's address is used only
  // until the buffer is released.
  const bool enabled = bmBlockAddress(context, master)[kMbReplication] != 0;
  bmReleaseBuffer(context, master);
  return enabled;
}
// Inside the frame, so that the fatal end is this call's own.
int replicationTriggerNotBuilt(DsmContext* context, const char* trigger) {
  dbLogMessage(context, "%G%s: replication triggers are not built yet", {{trigger}});
  return -1;
}
using TriggerEntry = int (*DsmReplicationTriggers::*)(DsmContext*, DsmRecordDesc*);
// `entry` selects which member of the trigger table is called. In the create, update and delete
// calls a nonzero result stops the change before anything is stored.
int runTrigger(DsmContext* context, TriggerEntry entry, DsmRecordDesc* record, const char* name) {
  if (!g_replicationTriggers) return replicationTriggerNotBuilt(context, name);
  return (g_replicationTriggers->*entry)(context, record);
}

// The exclusive record lock {table, record id}, waiting while it conflicts
// (granted at once in a private environment).
int recordLock(DsmContext* context, int table, int64_t recordId, const char* label) {
  const LockKey key{table, recordId};
  return lkRequestAndWait(context, &key, kLockX, label);
}

// The short record-access lock {area, record id} a read takes unless the
// user's current lock is the record's own; released by the guard.
class RecordAccess {
 public:
  RecordAccess(DsmContext* context, int table, int area, int64_t recordId) : context_(context), key_{area, recordId} {
    const LockKey record{table, recordId};
    // Two different keys are in play: the user's own lock is on {table, record id}, the access
    // lock on {area, record id}. Nothing is taken when there is no lock table or the record is
    // already the user's current lock.
    if (lkTable(context) == nullptr || lkIsCurrentLock(context, &record)) return;
    // If the lock is not granted, `taken_` stays false and the destructor releases nothing.
    taken_ = lkLockAndWait(context, &key_, kLockS) == 0;
  }
  ~RecordAccess() {
    if (taken_) lkReleaseKind3(context_, &key_);
  }
  // A copied guard would release the same lock a second time.
  RecordAccess(const RecordAccess&) = delete;
  RecordAccess& operator=(const RecordAccess&) = delete;

 private:
  DsmContext* context_;
  LockKey key_;
  bool taken_ = false;
};

// Another transaction's placeholder holds the key: 0 when its end is
// confirmed or the wait was granted (try again), else the wait's status. A
// user that does not wait for locks gets -1216 with its wait withdrawn.
int waitForPlaceholder(DsmContext* context, const char* label) {
  if (tmWaitForTransaction(context) != 0) return 0;
  if (!context->user->waitsForLocks) {
    usrWaitCancel(context);
    return kLkQueued;
  }
  return lkWaitForLock(context, 1, label);
}

// A virtual table's row, built into the caller's buffer: 0, the short
// buffer's status with the size needed in `length`, -1 past the last row or
// when the built record is not of the table asked for.
int virtualRecordGet(DsmContext* context, DsmRecordDesc* record) {
  // The id is narrowed to 32 bits for vstFetch; without this test 4294967297 would wrap round to
  // row 1.
  if (record->recordId > INT32_MAX) return -1;
  const int size = vstFetch(context, record->table, static_cast<int32_t>(record->recordId), record->image,
                            static_cast<int>(std::min<uint32_t>(record->bufferSize, INT32_MAX)));
  if (size < 0) return size;
  record->length = static_cast<uint32_t>(size);
  // The size is compared before the image is looked at, because imageTable reads within `length`,
  // and a short buffer holds fewer bytes than that.
  if (record->length > record->bufferSize) return kDsmRecordBufferTooSmall;
  return imageTable(record->image, record->length) == record->table ? 0 : -1;
}

int tableArea(DsmContext* context, int table, int32_t* area) { return omIdToArea(context, kOmTable, table, area); }

// A context without a user counts as outside a transaction.
bool insideTransaction(const DsmContext* context) { return context->user && context->user->transaction != 0; }

// Turns one stored entry into an index manager request. The first header byte is the key's length:
// with 10 there, bytes 3 to 12 of the entry are copied. Area and root come from the key, so they
// have to be filled in before this is called.
KeyRequest entryRequest(const DsmKey* key, const uint8_t* entry, int64_t recordId, int flags) {
  KeyRequest r;
  r.flags = flags | kCxListEntry;
  // The entry's key is the stored key after its 3-byte header.
  r.key.assign(entry + 3, entry + 3 + entry[0]);
  r.recordId = static_cast<uint32_t>(recordId);
  r.area = key->area;
  r.root = key->root;
  return r;
}

// Each stored entry of the key in turn (a word-index key holds several),
// stopping at the first failure.
template <typename Change>
int forEachEntry(const DsmKey* key, Change&& change) {
  // An ordinary key is a single entry at the start of the buffer.
  if (!key->wordIndex) return change(key->key);
  // Entries lie end to end, each its key length plus 3 header bytes: lengths 5 and 7 put the
  // entries at offsets 0 and 8 and end the walk at 18. A zero length byte or fewer than 3 bytes
  // left also ends it. Entries changed before a failure are not undone here.
  for (int at = 0; at + 3 <= key->length;) {
    const uint8_t* entry = key->key + at;
    if (entry[0] == 0) break;
    if (const int status = change(entry); status != 0) return status;
    at += entry[0] + 3;
  }
  return 0;
}

// The common body of dsmKeyCreate and dsmKeyDelete, which differ only in the operation name and
// the `locked` function they pass.
int keyChange(DsmContext* context, DsmKey* key, const char* operation,
              int (*locked)(DsmContext*, const DsmKey*, const uint8_t*, int64_t, const char*), int table,
              int64_t recordId, const char* lockLabel) {
  // Keys of indexes numbered below this bound are accepted with 0 and nothing is changed.
  if (key->index < kObjectVirtualBelow) return 0;
  return dsmOperation(context, operation, [&]() -> int {
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    ObjectDescriptor index;
    if (const int status = omObjectLookup(context, kOmIndex, key->index, &index); status != 0) return status;
    // The caller's key is overwritten with what the object lookup says, so only its index number
    // and key bytes matter on entry. Attribute bit 0 marks a unique index and bit 1 a word index;
    // an attribute word of 3 sets both.
    key->area = index.area;
    key->root = index.root;
    key->unique = (index.attributes & 1) ? 1 : 0;
    key->wordIndex = (index.attributes & 2) ? 1 : 0;
    // The record is locked before its first entry changes, so a conflict is settled while the
    // index is still untouched.
    if (const int status = recordLock(context, table, recordId, lockLabel); status != 0) return status;
    return forEachEntry(key, [&](const uint8_t* entry) { return locked(context, key, entry, recordId, lockLabel); });
  });
}

}  // namespace

// Without a user nothing is forbidden, so the answer is false.
bool dsmMayNotUpdate(DsmContext* context) {
  return context->user && context->user->noUpdate;
}

// Counts one operation on a table, or does nothing when there is no shared control, no statistics
// area or a reset is marked; callers need no check of their own.
void dsmCountTable(DsmContext* context, int table, TableCounter counter) {
  DbSharedControl* control = context->environment ? context->environment->control : nullptr;
  if (!control || control->tableStats == 0 ||
      std::atomic_ref<int32_t>(control->statsReset).load(std::memory_order_relaxed) != 0) {
    return;
  }
  // statsRanges holds the first table number counted and how many follow from it: with 1 and 50,
  // table 50 is slot 49 and counted, table 51 is slot 50 and ignored. The 64-bit subtraction
  // cannot overflow.
  const int64_t slot = int64_t{table} - control->statsRanges[0];
  if (slot < 0 || slot >= control->statsRanges[1]) return;
  // The control block holds a shared-memory reference, which is turned into this process's address
  // on each call. Every slot is a row of kTableCounters counters.
  auto* counters = static_cast<uint32_t*>(shmAddress(context->environment->segments, control->tableStats));
  // Statistics only: a relaxed increment that other processes never tear.
  std::atomic_ref<uint32_t>(counters[slot * kTableCounters + counter]).fetch_add(1, std::memory_order_relaxed);
}

int dsmRecordGet(DsmContext* context, DsmRecordDesc* record, int) {
  if (!record || record->recordId == 0) return -1;
  return dsmOperation(context, "dsmRecordGet", [&]() -> int {
    // Counted before the read, so reads that fail are in the statistics too.
    dsmCountTable(context, record->table, kTableRead);
    if (vstIsVirtualTable(record->table)) return virtualRecordGet(context, record);
    int32_t area = 0;
    if (const int status = tableArea(context, record->table, &area); status != 0) return status;
    // The guard lives to the end of the lambda, so the access lock covers the read, the checks and
    // the read trigger.
    const RecordAccess access(context, record->table, area, record->recordId);
    const int length = rmRecordRead(context, area, static_cast<int32_t>(record->recordId),
                                    {record->image, record->bufferSize});
    if (length < 0) return length;
    // Set before the size test, so a caller told that its buffer is too small finds the size it
    // needs in `length`. The table check has to wait until the whole image is known to fit.
    record->length = static_cast<uint32_t>(length);
    if (static_cast<uint32_t>(length) > record->bufferSize) return kDsmRecordBufferTooSmall;
    // A record of another table is not this table's, whatever its dbkey.
    if (imageTable(record->image, record->length) != record->table) return -1;
    // Unlike the other triggers this one runs after the work, on a record already read and
    // checked, and its status becomes the call's result.
    if (replicationCondition(context, record->table)) {
      return runTrigger(context, &DsmReplicationTriggers::read, record, "pdrTriggerRead");
    }
    return 0;
  });
}

void dsmSetReplicationTriggers(const DsmReplicationTriggers* triggers) { g_replicationTriggers = triggers; }

int dsmRecordCreate(DsmContext* context, DsmRecordDesc* record, int flags) {
  if (!record) return -1;
  // Done before anything else, because the trigger test, the virtual-table test and the area
  // lookup all go by record->table.
  if (flags & kDsmTableFromImage) record->table = imageTable(record->image, record->length);
  return dsmOperation(context, "dsmRecordCreate", [&]() -> int {
    if (replicationCondition(context, record->table)) {
      // Checked here as well as below, so that a user who may not update is turned away before the
      // trigger runs.
      if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
      if (const int status = runTrigger(context, &DsmReplicationTriggers::insert, record, "pdrTriggerInsert"); status != 0) {
        return status;
      }
    }
    if (vstIsVirtualTable(record->table)) {
      dsmCountTable(context, record->table, kTableCreate);
      return vstCreate(context, record->table, record->image, static_cast<int>(record->length));
    }
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    int32_t area = 0;
    if (const int status = tableArea(context, record->table, &area); status != 0) return status;
    const int32_t id = rmRecordCreate(context, area, record->table, {record->image, record->length}, 0);
    // Only a positive result is a record id. Zero becomes -1, so that a failure cannot pass for
    // success, and negative statuses go back unchanged.
    if (id <= 0) return id == 0 ? -1 : id;
    record->recordId = id;
    // A stored record is counted only once it exists, while updates and deletes are counted before
    // the attempt.
    dsmCountTable(context, record->table, kTableCreate);
    return 0;
  });
}

int dsmRecordUpdate(DsmContext* context, DsmRecordDesc* record, int flags, const char* lockLabel) {
  if (!record) return -1;
  if (flags & kDsmTableFromImage) record->table = imageTable(record->image, record->length);
  return dsmOperation(context, "dsmRecordUpdate", [&]() -> int {
    if (replicationCondition(context, record->table)) {
      if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
      if (const int status = runTrigger(context, &DsmReplicationTriggers::update, record, "pdrTriggerUpdate"); status != 0) {
        return status;
      }
    }
    if (vstIsVirtualTable(record->table)) {
      dsmCountTable(context, record->table, kTableUpdate);
      // A row of another table is never taken for this table's.
      if (imageTable(record->image, record->length) != record->table) return -1;
      return vstUpdate(context, record->table, static_cast<int32_t>(record->recordId), record->image,
                       static_cast<int>(record->length));
    }
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    dsmCountTable(context, record->table, kTableUpdate);
    int32_t area = 0;
    if (const int status = tableArea(context, record->table, &area); status != 0) return status;
    // The exclusive lock comes before the rewrite, and a failed or refused lock leaves the record
    // as it was.
    if (const int status = recordLock(context, record->table, record->recordId, lockLabel); status != 0) return status;
    return rmRecordUpdate(context, area, static_cast<int32_t>(record->recordId), {record->image, record->length}, 0);
  });
}

int dsmRecordDelete(DsmContext* context, DsmRecordDesc* record, int, const char* lockLabel) {
  if (!record) return -1;
  return dsmOperation(context, "dsmRecordDelete", [&]() -> int {
    if (replicationCondition(context, record->table)) {
      if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
      if (const int status = runTrigger(context, &DsmReplicationTriggers::remove, record, "pdrTriggerDelete"); status != 0) {
        return status;
      }
    }
    if (vstIsVirtualTable(record->table)) {
      dsmCountTable(context, record->table, kTableDelete);
      return vstDelete(context, record->table, static_cast<int32_t>(record->recordId));
    }
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    dsmCountTable(context, record->table, kTableDelete);
    // No lock is taken here, unlike in dsmRecordUpdate; the lock label goes to rmRecordDelete
    // along with the table number, and no area is looked up first.
    return rmRecordDelete(context, record->table, static_cast<int32_t>(record->recordId), lockLabel);
  });
}

int cxKeyAddLocked(DsmContext* context, const DsmKey* key, const uint8_t* entry, int64_t recordId, const char* label) {
  // A zero record id, or in an ordinary database a missing transaction, is treated as a fatal
  // error and not as a status for the caller.
  if (recordId == 0) dbFatalMessage(context, kMsgKeyRecordIdZero);
  if (!insideTransaction(context) && context->environment->databaseKind == kDatabaseOrdinary) {
    dbFatalMessage(context, kMsgKeyAddOutsideTransaction);
  }
  // A key with an unknown component is inserted without the unique flag, even in a unique index.
  const int unique = key->unique && !keyHasUnknown(entry) ? kCxUnique : 0;
  for (;;) {
    // The request is built afresh for each attempt, because cxInsertEntry gets it by a changeable
    // pointer. Only another transaction's placeholder leads to a new attempt; any other status
    // goes straight back.
    KeyRequest r = entryRequest(key, entry, recordId, kCxInsert | unique);
    const int status = cxInsertEntry(context, &r, 0);
    if (status != kCxErrPlaceholderWait) return status;
    if (const int waited = waitForPlaceholder(context, label); waited != 0) return waited;
  }
}

int cxKeyDeleteLocked(DsmContext* context, const DsmKey* key, const uint8_t* entry, int64_t recordId, const char*) {
  if (!insideTransaction(context) && context->environment->databaseKind == kDatabaseOrdinary) {
    dbFatalMessage(context, kMsgKeyDeleteOutsideTransaction);
  }
  // A unique key stays reserved by a placeholder until the deleting
  // transaction ends; a private environment has no other user to keep out.
  const DbEnvironment* environment = context->environment;
  const bool shared = !environment->privateMemory && !environment->singleUser;
  // For a unique key without unknown components a shared environment gets both kCxUnique and
  // kCxUniqueDelete, a private or single-user one kCxUnique alone. With an unknown component
  // neither flag is set, so no placeholder is asked for.
  const int unique = key->unique && !keyHasUnknown(entry) ? kCxUnique : 0;
  const int placeholder = shared && unique ? kCxUniqueDelete : 0;
  KeyRequest r = entryRequest(key, entry, recordId, kCxDelete | unique | placeholder);
  return cxDeleteEntry(context, &r);
}

int dsmKeyCreate(DsmContext* context, DsmKey* key, int table, int64_t recordId, const char* lockLabel) {
  if (!key) return -1;
  return keyChange(context, key, "dsmKeyCreate", cxKeyAddLocked, table, recordId, lockLabel);
}

int dsmKeyDelete(DsmContext* context, DsmKey* key, int table, int64_t recordId, int, const char* lockLabel) {
  if (!key) return -1;
  return keyChange(context, key, "dsmKeyDelete", cxKeyDeleteLocked, table, recordId, lockLabel);
}
