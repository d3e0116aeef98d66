// Creating, changing and removing storage objects: new object numbers, new
// index roots and their creation note, the removal of a `_StorageObject`
// record, and the changes of its values.
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "devevoza/dbmgr/rm/record_manager.h"

namespace {

// The ends are inclusive: 993 can still be given out, and it stops just short of the schema's own
// indexes.
constexpr int kIndexNumbersEnd = 993;
constexpr int kTableNumbersEnd = 32766;
// The schema's own indexes; a new index is numbered past them.
constexpr int kSchemaIndexesFirst = 994;
constexpr int kSchemaIndexesLast = 1093;
constexpr int kIndexNumbersMax = 32767;
constexpr int kMoveAreaMax = 1000;
constexpr int kMoveNumberLowest = 8;
constexpr int kUpdateRecordMax = 1024;
constexpr uint8_t kRlIxFilc = 22;
constexpr uint8_t kRlOmUpdate = 64;

// `_StorageObject` fields.
constexpr int kSoFieldDb = 2;
constexpr int kSoFieldType = 3;
constexpr int kSoFieldNumber = 4;
constexpr int kSoReadMax = 256;
constexpr int kUpdateFieldValue32 = 5;
constexpr int kUpdateFieldValue16 = 6;

// Gives 0 when block one of the schema area cannot be locked, since the read is not asked to be
// fatal.
uint32_t schemaValue(DsmContext* context, int offset) { return omBlockOneU32(context, kAreaSchema, offset, false); }

// The number of the last `_StorageObject` record of the type below
// `below`; false when there is none.
bool previousObject(DsmContext* context, int type, int below, int* number) {
  // The entry just below (database, type, below) may belong to another type or database, for
  // example when this type has no lower number. The record is therefore read, and its database and
  // type compared, before its number is accepted.
  const auto dbRecid = static_cast<int32_t>(schemaValue(context, kMbDbRecid));
  const std::vector<uint8_t> stored = keyStoredIntegers(kIndexStorageObject, {dbRecid, type, below});
  if (stored.size() <= 3) return false;
  KeyRequest find;
  find.key.assign(stored.begin() + 3, stored.end());
  find.area = kAreaSchema;
  find.root = static_cast<int32_t>(schemaValue(context, kMbStorageObjectRoot));
  if (cxFindLastBelow(context, &find) != 0) return false;
  uint8_t record[kSoReadMax];
  const int length = rmRecordRead(context, kAreaSchema, static_cast<int32_t>(find.recordId), record);
  int32_t recordDb = 0, recordType = 0;
  // A length above the buffer size means the record did not fit, so its fields are not decoded.
  // `number` may have been overwritten even when the answer is false.
  return length > 0 && length <= kSoReadMax &&
         omRecordInteger(record, length, kSoFieldDb, &recordDb) == kRecValue && recordDb == dbRecid &&
         omRecordInteger(record, length, kSoFieldType, &recordType) == kRecValue && recordType == type &&
         omRecordInteger(record, length, kSoFieldNumber, number) == kRecValue;
}

// The number after the last record of [low, high], or, when that record is
// `high` itself, the bottom of the highest gap below it; 0 when every number
// is taken.
int nextInRange(DsmContext* context, int type, int low, int high) {
  // Searching below `high + 1` lets the search find `high` itself.
  int last = 0;
  if (!previousObject(context, type, high + 1, &last) || last < low) return low;
  if (last < high) return last + 1;
  // `high` is taken, so this walks down record by record until two neighbours lie more than one
  // apart. With 993, 992 and 990 taken, the pair 992 and 990 gives 991. When the records run
  // unbroken down to 5 and `low` is 1, nothing lower is found and 1 is the answer; when they run
  // down to 1 itself, it is 0.
  for (int upper = last;;) {
    int lower = 0;
    if (!previousObject(context, type, upper, &lower) || lower < low) return upper > low ? low : 0;
    if (upper - lower > 1) return lower + 1;
    upper = lower;
  }
}

bool validArea(DsmContext* context, int area) {
  return area >= 1 && area <= kMoveAreaMax && bkAreaDescriptor(context, area) != nullptr;
}

// The checks of a move to another area, which this system does not do:
// the code of a bad request, or -1 after a message for a sound one.
int moveRefused(DsmContext* context, int number, int type, int oldArea, int newArea) {
  // The order of the tests decides the code returned. Index 7 or index 1000 gives kOmErrMoveObject
  // whatever the areas are, while index 8 between two different valid areas passes every test and
  // ends at the message.
  const bool index = type == kOmIndex;
  if ((index && (number < kMoveNumberLowest ||
                 (number >= kSchemaIndexesFirst && number <= kSchemaIndexesLast))) ||
      !validArea(context, newArea)) {
    return kOmErrMoveObject;
  }
  if (newArea == oldArea || !validArea(context, oldArea)) return kOmErrMoveArea;
  if (!index && number < 1) return kOmErrMoveTable;
  dbLogMessage(context, "%BStorage object %i cannot be moved to area %i: objects are not moved.",
               {{number, newArea}});
  return -1;
}

// Replaces one field inside the buffer. The vector's size is the room available, while `size` is
// the length of the record in it and is passed on by pointer so that it follows the edit.
bool putInteger(std::vector<uint8_t>& record, int* size, int field, int32_t value) {
  RecFieldValue v{};
  v.type = kRecLong;
  v.indicator = kRecValue;
  v.value.integer = value;
  return recPutField(record.data(), static_cast<int>(record.size()), size, field, 0, &v) == kRecOk;
}

}  // namespace

// This only searches and reserves nothing: a number counts as taken once a `_StorageObject` record
// carries it. `number` is not set when kOmErrNoNumber is returned.
int omNextObjectNumber(DsmContext* context, int type, int* number) {
  // With the flag set, 1 to 199 are passed over even when no other number is free.
  const int lowest = (context->environment->databaseFlags & kDbFlagNumbersFrom200) ? 200 : 1;
  const int end = type == kOmIndex ? kIndexNumbersEnd : kTableNumbersEnd;
  int next = nextInRange(context, type, lowest, end);
  if (type == kOmIndex && next == 0) {
    // Indexes have a second range beyond the schema's: once 1 to 993 are full, an empty second
    // range gives 1094.
    next = nextInRange(context, type, kSchemaIndexesLast + 1, kIndexNumbersMax);
  }
  if (next == 0) return kOmErrNoNumber;
  *number = next;
  return 0;
}

// Makes an index root but no `_StorageObject` record and no creation note; those are separate
// steps for the caller. A `number` of -1 asks for a new index number, and the result is the number
// used, or -1 after the message.
int omObjectCreate(DsmContext* context, int, int number, int area, int32_t* root) {
  if (context->environment->readOnly || context->environment->stop) {
    dbFatalMessage(context, kMsgOmReadOnly);
  }
  // Such a number gets no root: it is handed back before the lock is taken, and `root` is not set.
  if (number < kOmVirtualBelow) return number;
  // One hold of the lock covers both the choice of the number and the making of its root, so each
  // way out below has to release it.
  rlTXElock(context, kTxeUpdate, kTxeMisc);
  if (number == -1 && omNextObjectNumber(context, kOmIndex, &number) != 0) {
    rlTXEunlock(context);
    dbMessageNumber(context, kMsgOmNoNumber);
    return -1;
  }
  *root = cxNewRoot(context, area, number);
  rlTXEunlock(context);
  return number;
}

// The area sits at offset 20 and the number, as 16 bits, at offset 28 of a 32-byte note. Whatever
// reads the note relies on these places.
void omObjectCreateNote(DsmContext* context, int area, int number) {
  Note note = noteMake(kRlIxFilc, kNoteTransaction, 32);
  noteSetU32(note, 20, static_cast<uint32_t>(area));
  noteSetU16(note, 28, static_cast<uint32_t>(number));
  rlWriteNote(context, note, nullptr);
}

int omStorageObjectDelete(DsmContext* context, int type, int number) {
  int32_t dbkey = 0;
  if (const int found = omStorageObjectKey(context, type, number, &dbkey); found != 0) return found;
  const uint32_t dbRecid = schemaValue(context, kMbDbRecid);
  // This is the key omStorageObjectKey has just searched with. That call fails for a key of three
  // bytes or fewer, so the header can be cut off below without another test.
  const std::vector<uint8_t> stored =
      keyStoredIntegers(kIndexStorageObject, {static_cast<int32_t>(dbRecid), type, number});
  KeyRequest entry;
  entry.flags = kCxDelete | kCxUnique | kCxListEntry;
  entry.key.assign(stored.begin() + 3, stored.end());
  entry.recordId = static_cast<uint32_t>(dbkey);
  entry.area = kAreaSchema;
  entry.root = static_cast<int32_t>(schemaValue(context, kMbStorageObjectRoot));
  // The index entry goes first, so no entry is left pointing at a deleted record. If it cannot be
  // deleted, the record is kept.
  if (cxDeleteEntry(context, &entry) != 0) return kOmErrNotFound;
  const int deleted = rmDeleteLocked(context, kAreaSchema, dbkey);
  // Uncached whatever the record's deletion returned, because the index entry is already gone.
  omObjectUncache(context, type, number);
  return deleted;
}

// The values are edited in a private copy. The note and the update come only after every lookup
// and edit has succeeded, so an early return leaves the stored record as it was.
int omObjectUpdate(DsmContext* context, int number, int type, const ObjectDescriptor& values, int mask) {
  int32_t dbkey = 0;
  if (const int found = omStorageObjectKey(context, type, number, &dbkey); found != 0) return found;
  // An area bit takes over the whole request: value bits in the same mask are ignored and nothing
  // is changed.
  if (mask & (kOmUpdateTableArea | kOmUpdateIndexArea)) {
    ObjectDescriptor current;
    if (const int read = omObjectRead(context, type, number, &current); read != 0) return read;
    return moveRefused(context, number, type, current.area, values.area);
  }
  std::vector<uint8_t> record(kUpdateRecordMax);
  const int length = rmRecordRead(context, kAreaSchema, dbkey, record);
  if (length > kUpdateRecordMax) return kOmErrRecordTooLong;
  if (length <= 0) return -1;
  int size = length;
  if ((mask & kOmUpdateValue16) && !putInteger(record, &size, kUpdateFieldValue16, values.value16)) return -1;
  if ((mask & kOmUpdateValue32) && !putInteger(record, &size, kUpdateFieldValue32, values.value32)) return -1;
  // The note carries the object's present area, which is read from the stored record because
  // `values` need not hold it for a change of value.
  ObjectDescriptor current;
  if (const int read = omObjectRead(context, type, number, &current); read != 0) return read;
  Note note = noteMake(kRlOmUpdate, kNoteTransaction, 32);
  noteSetU32(note, 20, static_cast<uint32_t>(type));
  noteSetU16(note, 24, static_cast<uint32_t>(number));
  noteSetU32(note, 28, static_cast<uint32_t>(current.area));
  rlWriteNote(context, note, nullptr);
  const int updated = rmRecordUpdate(context, kAreaSchema, dbkey, std::span<const uint8_t>(record.data(), size), 0);
  // A descriptor left in the cache would go on showing the old values.
  omObjectUncache(context, type, number);
  return updated;
}

// Stores the root in field 9, where omObjectRead looks for it, and uncaches the index so that the
// next read sees it. Unlike omObjectUpdate, it writes no kRlOmUpdate note of its own.
int omIndexRootWrite(DsmContext* context, int number, int32_t root) {
  constexpr int kFieldIndexRoot = 9;
  int32_t dbkey = 0;
  if (omStorageObjectKey(context, kOmIndex, number, &dbkey) != 0) return -1;
  std::vector<uint8_t> record(kUpdateRecordMax);
  const int length = rmRecordRead(context, kAreaSchema, dbkey, record);
  if (length <= 0 || length > kUpdateRecordMax) return -1;
  int size = length;
  if (!putInteger(record, &size, kFieldIndexRoot, root)) return -1;
  const int updated = rmRecordUpdate(context, kAreaSchema, dbkey, std::span<const uint8_t>(record.data(), size), 0);
  omObjectUncache(context, kOmIndex, number);
  return updated;
}
