/*
 * Creates, deletes, changes, describes and locks storage objects, with the body of each exported
 * call run inside dsmOperation. A creation checks the area, takes the administration lock, settles
 * the object's number, writes a recovery note, fills the object cache and, in an ordinary database
 * only, stores a `_StorageObject` record with its key. A deletion frees an index's blocks first,
 * then removes the stored record and last the cache entry. The lock calls turn an object type into
 * a table, record, RGET or database-wide lock, and an unlock has to name the same type and numbers
 * to reach the lock taken.
 */
#include "devevoza/dbmgr/dsm/dsm_objects.h"

#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_drop.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rm/record_manager.h"

namespace {

// storageObjectWrite fills fields 2 to 11 with its ten integers and makes field 12 the array of 8
// elements, so these three numbers and its value list have to change together.
constexpr int kStorageObjectFields = 12;
constexpr int kStorageObjectArrayField = 12;
constexpr int kStorageObjectArrayElements = 8;
constexpr int kLockTable = 1;
constexpr int kLockAdministration = 2;
constexpr int kLockRecord = 4;
constexpr int kLockDatabase = 7;
// The administration lock: the RGET lock {1, 1}.
constexpr int32_t kAdminLockObject = 1;
constexpr int32_t kAdminLockTable = 1;
constexpr int kDatabaseLockRefused = 32;
constexpr int kDsmDatabaseLockRefused = -20040;
// Lock modes are single bits, so dsmObjectLock can add kLockRequestNoWait to them.
constexpr int kModeShare = 4;
constexpr int kModeExclusive = 16;

// The database-wide lock in share or exclusive mode, waiting while it is
// queued.
int takeDatabaseLock(DsmContext* context, int mode) {
  const int code = mode == kModeShare ? kDbLockShare : kDbLockExclusive;
  // A wait that ends well does not count as the lock: the request is made again, and the loop ends
  // only with a status other than queued or with a failed wait.
  for (;;) {
    const int status = lkDatabaseLock(context, code);
    if (status == kDatabaseLockRefused) return kDsmDatabaseLockRefused;
    if (status != kLkQueued) return status;
    if (const int waited = lkWaitForLock(context, kWaitDatabaseLock, "dsmObjectLock"); waited != 0) return waited;
  }
}

// Decides whether an object also gets, or loses, its `_StorageObject` record; in other kinds of
// database these calls leave that record alone.
bool ordinaryDatabase(const DsmContext* context) {
  return context->environment->databaseKind == kDatabaseOrdinary;
}

// Returns 0 when objects may be created in the area. The first entry of the area table is the
// bound, and the unsigned comparison refuses negative numbers too: -1 becomes 4294967295. The
// descriptor is looked up only after both checks have passed.
int areaRefusal(DsmContext* context, int area) {
  if (!context->environment->areaTable) return kDsmNoAreaTable;
  if (static_cast<uint32_t>(area) >= context->environment->areaTable[0]) return kDsmAreaOutsideTable;
  const AreaDescriptor* a = bkAreaDescriptor(context, area);
  if (!a || a->type != kAreaTypeData || a->extentCount == 0) return kDsmBadArea;
  return 0;
}

// The object's `_StorageObject` record in the schema area and its entry in
// index 1026 ({database record, type, number}).
int storageObjectWrite(DsmContext* context, int type, int number, const ObjectDescriptor& d) {
  // The database's own record id, kept in the schema area's master block, is the first value of
  // the record and the first component of its key.
  const auto dbRecid = static_cast<int32_t>(omBlockOneU32(context, kAreaSchema, kMbDbRecid, false));
  std::vector<uint8_t> record(512);
  const int capacity = static_cast<int>(record.size());
  int size = 0;
  if (recRecordInit(kTableStorageObjectMeta, record.data(), capacity, &size, kStorageObjectFields) != 0) return -1;
  // The order here is the field order: dbRecid goes to field 2, type to field 3, and the closing 0
  // to field 11.
  const int32_t values[] = {dbRecid, type, number, d.value32, d.value16, d.area, d.objectBlock, d.root, d.attributes, 0};
  int field = 2;
  for (const int32_t value : values) {
    if (recPutLONG(record.data(), capacity, &size, field++, 0, value, 0) < 0) return -1;
  }
  if (recInitArray(record.data(), capacity, &size, kStorageObjectArrayField, kStorageObjectArrayElements) < 0) return -1;
  // The whole vector is passed on as the record, so the unused rest of the 512 bytes has to be cut
  // off first.
  record.resize(static_cast<size_t>(size));
  const int32_t dbkey = rmRecordCreate(context, kAreaSchema, kTableStorageObjectMeta, record, 0);
  if (dbkey <= 0) return -1;
  // The stored form starts with a 3-byte header, so a result of 3 bytes or fewer holds no key. The
  // length kept below leaves the header out: 20 stored bytes give a length of 17, while the copied
  // bytes still include it for cxKeyAddLocked.
  const std::vector<uint8_t> stored = keyStoredIntegers(kIndexStorageObject, {dbRecid, type, number});
  if (stored.size() <= 3) return -1;
  DsmKey key{};
  key.index = kIndexStorageObject;
  key.area = kAreaSchema;
  key.root = static_cast<int32_t>(omBlockOneU32(context, kAreaSchema, kMbStorageObjectRoot, false));
  key.unique = 1;
  std::copy(stored.begin(), stored.end(), key.key);
  key.length = static_cast<int16_t>(stored.size() - 3);
  return cxKeyAddLocked(context, &key, key.key, dbkey, nullptr) == 0 ? 0 : -1;
}

// The note is 32 bytes long and its last value, the area, takes bytes 28 to 31; another value
// would need a longer note.
void objectCreateNote(DsmContext* context, int type, int number, int area) {
  Note note = noteMake(kRlOmCreate, kNoteTransaction, 32);
  noteSetU32(note, 20, static_cast<uint32_t>(type));
  noteSetU32(note, 24, static_cast<uint32_t>(number));
  noteSetU32(note, 28, static_cast<uint32_t>(area));
  rlWriteNote(context, note, nullptr);
}

// Works on its own copy of the descriptor and hands the final number back through `number`. A
// table keeps a positive number it was asked for and otherwise gets the next free one; a type-3
// object must leave the choice to omNextObjectNumber, so a positive number is refused.
int createObject(DsmContext* context, int area, int* number, int type, const ObjectDescriptor& asked) {
  ObjectDescriptor d = asked;
  switch (type) {
    case kOmTable:
    case kOmTypeOther:
      if (*number > 0 && type == kOmTypeOther) return kDsmBadObjectCreate;
      if (*number <= 0 && omNextObjectNumber(context, type, number) != 0) return kDsmBadObjectCreate;
      break;
    case kOmIndex: {
      // The call gets the address of d.root, so the cache entry and the stored record below carry
      // the root it leaves there.
      const int made = omObjectCreate(context, d.attributes, *number, area, &d.root);
      if (made < 0 && made != *number) return kDsmBadObjectCreate;
      *number = made;
      break;
    }
    default:
      return kDsmBadObjectCreate;
  }
  objectCreateNote(context, type, *number, area);
  if (omCacheInsert(context, type, *number, d) != 0) return kDsmBadObjectCreate;
  // Both steps use the number settled above. In a database of another kind the object has only its
  // note and its cache entry.
  if (ordinaryDatabase(context)) {
    if (storageObjectWrite(context, type, *number, d) != 0) return kDsmBadObjectCreate;
    if (type == kOmIndex) omObjectCreateNote(context, area, *number);
  }
  return 0;
}

}  // namespace

int dsmObjectCreate(DsmContext* context, int area, int* number, int type, int tableOrAttributes, int attribute1,
                    int attribute2, int64_t* block, int64_t* root) {
  return dsmOperation(context, "dsmObjectCreate", [&]() -> int {
    if (!number) return kDsmBadObjectCreate;
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    // Area 0 stands for the schema area, which skips the checks that other areas go through.
    if (area == 0) area = kAreaSchema;
    if (area != kAreaSchema) {
      if (const int refused = areaRefusal(context, area); refused != 0) {
        dbLogMessage(context, "Invalid Area #%i for object creation.", {{area}});
        return refused;
      }
    }
    // Held exclusively from the choice of the number to the stored record, so that two creators
    // cannot interleave. createObject's failures all come back to the single unlock below; a
    // return added in between would have to unlock as well.
    if (const int status = lkRgetLock(context, kAdminLockObject, kAdminLockTable, kModeExclusive); status != 0) {
      dbLogMessage(context, "%BdsmObjectCreate failed to get admin lock %l", {{int64_t{status}}});
      return status;
    }
    ObjectDescriptor d;
    d.area = area;
    // Block and root are cut to 32 bits for the descriptor, and a null address counts as 0.
    d.objectBlock = block ? static_cast<int32_t>(*block) : 0;
    d.root = root ? static_cast<int32_t>(*root) : 0;
    d.attributes = tableOrAttributes;
    d.value32 = attribute1;
    d.value16 = attribute2;
    const int status = createObject(context, area, number, type, d);
    lkRgetUnlock(context, kAdminLockObject, kAdminLockTable, kModeExclusive);
    // createObject changed only its own copy, so the new index's root is read back through the
    // object lookup. If that lookup fails, `*root` keeps the caller's value and the creation still
    // counts as done.
    if (status == 0 && type == kOmIndex && root) {
      ObjectDescriptor made;
      if (omObjectLookup(context, kOmIndex, *number, &made) == 0) *root = made.root;
    }
    return status;
  });
}

// For a table or a type-3 object only the stored record and the cache entry go; no data blocks are
// touched here. The cache entry goes last, so an object whose stored record could not be deleted
// stays cached.
int dsmObjectDelete(DsmContext* context, int number, int type, int table, int*) {
  return dsmOperation(context, "dsmObjectDelete", [&]() -> int {
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    if (type == kOmIndex) {
      // The index's blocks are freed, and with a table number given the
      // records it lists are deleted first.
      ObjectDescriptor index;
      if (omObjectLookup(context, kOmIndex, number, &index) != 0) return kDsmObjectDeleteFailed;
      int32_t recordArea = 0;
      // Without a table number cxIndexKill is told to leave the records alone and the area stays
      // 0. A temporary database has its records looked for in the schema area, with no table
      // lookup.
      if (table != 0) {
        if (context->environment->databaseKind == kDatabaseTemporary) {
          recordArea = kAreaSchema;
        } else if (omIdToArea(context, kOmTable, table, &recordArea) != 0) {
          return kDsmObjectDeleteFailed;
        }
      }
      cxIndexKill(context, index.area, index.root, number, table != 0, recordArea);
    } else if (type != kOmTable && type != kOmTypeOther) {
      return kDsmObjectDeleteFailed;
    }
    if (ordinaryDatabase(context) && omStorageObjectDelete(context, type, number) != 0) return kDsmObjectDeleteFailed;
    omObjectUncache(context, type, number);
    return 0;
  });
}

int dsmObjectUpdate(DsmContext* context, int, int type, int number, const ObjectDescriptor& values, int flags) {
  return dsmOperation(context, "dsmObjectUpdate", [&]() -> int {
    // The transaction is checked first, so a user with neither a transaction nor the right to
    // update gets kDsmNoTransaction.
    if (!context->user || context->user->transaction == 0) return kDsmNoTransaction;
    if (dsmMayNotUpdate(context)) return kDsmNoUpdate;
    return omObjectUpdate(context, number, type, values, flags);
  });
}

int dsmObjectInfo(DsmContext* context, int number, int type, int32_t* area, int32_t* flags, int32_t* value16,
                  int32_t* value32, int32_t* block, int32_t* root) {
  return dsmOperation(context, "dsmObjectInfo", [&]() -> int {
    ObjectDescriptor d;
    // A failed lookup returns before any result is written, so the caller's values stay as they
    // were.
    if (const int status = omObjectLookup(context, type, number, &d); status != 0) return status;
    const auto put = [](int32_t* to, int32_t value) {
      if (to) *to = value;
    };
    put(area, d.area);
    put(flags, d.attributes);
    put(value16, d.value16);
    put(value32, d.value32);
    put(block, d.objectBlock);
    put(root, d.root);
    return 0;
  });
}

int dsmObjectLock(DsmContext* context, int number, int type, int64_t recordId, int mode, int wait,
                  const char* label) {
  return dsmOperation(context, "dsmObjectLock", [&]() -> int {
    const bool databaseLock = type == kLockDatabase;
    // A user who may not update gets 0 with nothing locked, since it has no change to protect. The
    // exception is the database lock in a mode other than exclusive: a share request goes on and
    // is really taken.
    if (dsmMayNotUpdate(context) && !(databaseLock && mode != kModeExclusive)) return 0;
    // Only the table and record locks honour `wait`; the administration and database locks below
    // are requested without this flag.
    const int flags = mode | (wait ? 0 : kLockRequestNoWait);
    switch (type) {
      case kLockTable:
        // A table lock is the record lock with record id 0. A record request with id 0 would
        // therefore lock the table, which is why environment kind 1 refuses it below.
        return lkLockRecord(context, number, 0, flags, label);
      case kLockAdministration:
        return lkRgetLock(context, number, 0, mode);
      case kLockRecord:
        if (context->environment->environmentKind == 1 && recordId == 0) return -1;
        return lkLockRecord(context, number, recordId, flags, label);
      case kLockDatabase:
        if (mode != kModeShare && mode != kModeExclusive) return kDsmBadLock;
        return takeDatabaseLock(context, mode);
      default:
        return kDsmBadLock;
    }
  });
}

int dsmObjectUnlock(DsmContext* context, int number, int type, int64_t recordId, int mode, const char*) {
  return dsmOperation(context, "dsmObjectUnlock", [&]() -> int {
    switch (type) {
      case kLockTable:
      case kLockRecord: {
        // Record id 0 is the form in which dsmObjectLock took the table's lock.
        const int64_t id = type == kLockTable ? 0 : recordId;
        // With bit 0 of the mode set the lock is released by key and mode; share (4) and exclusive
        // (16) have it clear and go by number and id. Either way the caller gets 0.
        if (mode & 1) {
          const LockKey key{number, id};
          lkReleaseLock(context, &key, mode);
        } else {
          lkObjectUnlock(context, number, id);
        }
        return 0;
      }
      case kLockAdministration:
        lkRgetUnlock(context, number, 0, mode);
        return 0;
      case kLockDatabase:
        if (mode != kModeShare && mode != kModeExclusive) return kDsmBadLock;
        return lkDatabaseLock(context, mode == kModeShare ? kDbUnlockShare : kDbUnlockExclusive) < 0 ? kDsmBadLock : 0;
      default:
        return kDsmBadUnlockType;
    }
  });
}
