// A fake database type for the record runtime's tests: in-memory tables
// whose records are stored-format bytes and whose one index is an ordered
// map of encoded keys (the key format's stored integers), filling the
// type-entry positions the record runtime calls through the dispatch
// wrappers (find by bracket and by RECID, fetch, lock and unlock, create,
// update, delete, key create and delete, field get and put, validate).
// Lock conflicts and failures are scripted per RECID and per entry.
//
// FakeDbType::connect() registers the type as "DEVEVOZA" (with a zero type
// as the session's temp-table type), makes the slot table and connects one
// database in a slot; the buffers of a test use that slot's number.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_edits.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {

using FakeBytes = std::vector<uint8_t>;

// The position of a find: the table and the last key read, or none.
struct FakeCursor {
  int table = 0;
  std::optional<FakeBytes> position;
};

struct FakeTable {
  TableCacheEntry entry{};
  std::string name;
  int keyField = 2;  // an integer field
  std::map<int64_t, FakeBytes> records;
  std::map<FakeBytes, int64_t> index;  // encoded key (value, RECID) -> RECID
  FakeBytes templateRecord;
};

struct FakeDb {
  std::map<int, FakeTable> tables;
  std::map<int64_t, int> tableOf;  // RECID -> table
  std::map<int64_t, int> locks;    // RECID -> lock mode
  int64_t nextRecid = 1000;
  // Scripting: the status the next lock of a RECID answers (once), the
  // status every find or fetch of a RECID answers, the status the next
  // call of an entry answers (once).
  std::map<int64_t, int> lockAnswers;
  std::map<int64_t, int> readAnswers;
  std::map<std::string, int> nextAnswer;
  std::map<std::string, int> calls;
  bool carriesTables = true;
  int nextObjectNumber = 0;  // what a storage-object create hands out

  int scripted(const std::string& entry) {
    ++calls[entry];
    auto at = nextAnswer.find(entry);
    if (at == nextAnswer.end()) return 0;
    const int answer = at->second;
    nextAnswer.erase(at);
    return answer;
  }
};

// An entry that answers zero (nothing for a void entry).
template <typename R, typename... A>
R zeroCall(A...) {
  if constexpr (!std::is_void_v<R>) return R{};
}
template <typename R, typename... A>
auto zeroEntry(R (*)(A...)) -> R (*)(A...) {
  return &zeroCall<R, A...>;
}

inline FakeDb& fakeDb() {
  static FakeDb db;
  return db;
}

inline const DbTypeInfo* fakeTypeInfo() {
  static DbTypeInfo carrying{{1, 0, 0, 0}, " ", {}};
  static DbTypeInfo plain{{0, 0, 0, 0}, " ", {}};
  return fakeDb().carriesTables ? &carrying : &plain;
}

// An integer field of a stored record (kept without its end byte).
inline int32_t fakeLongField(const FakeBytes& record, int field, int* indicator) {
  FakeBytes ended = record;
  ended.push_back(kRecLeadEnd);
  RecFieldValue value{};
  value.type = kRecLong;
  if (recGetFieldLimit(ended.data(), field, 0, &value, ended.data() + ended.size()) != kRecOk) {
    *indicator = kRecUnknown;
    return 0;
  }
  *indicator = value.indicator;
  return value.value.integer;
}

inline FakeBytes fakeKey(const FakeTable& table, const FakeBytes& record, int64_t recid) {
  int indicator = 0;
  int32_t value = fakeLongField(record, table.keyField, &indicator);
  if (indicator != kRecValue) value = INT32_MIN;
  return keyStoredIntegers(table.entry.number, {value, static_cast<int32_t>(recid)});
}

// Copies a stored record into an image, growing its data block when needed:
// the record length.
inline int fakeFill(picb** slot, const FakeBytes& record, int64_t recid) {
  picb* image = *slot;
  const int length = static_cast<int>(record.size());
  if (bfCapacity(image) < length + 1) image = bfgetlarger(image, length);
  if (!image) return kDbStop;
  std::memcpy(image->data, record.data(), record.size());
  image->data[length] = kRecLeadEnd;
  image->recordId = recid;
  image->typeInfo = fakeTypeInfo();
  *slot = image;
  return length;
}

// A lock of the record for the mode: 0 or the scripted conflict.
inline int fakeLock(int64_t recid, int mode) {
  FakeDb& db = fakeDb();
  if (auto at = db.lockAnswers.find(recid); at != db.lockAnswers.end()) {
    const int answer = at->second;
    db.lockAnswers.erase(at);
    if (answer != 0) return answer;
  }
  mode &= 0x1f;
  if (mode) db.locks[recid] = std::max(db.locks[recid], mode);
  return 0;
}

inline int fakeRecordFind(DbFindRequest* request) {
  FakeDb& db = fakeDb();
  if (int answer = db.scripted("recordFind")) return answer;
  auto* cursor = static_cast<FakeCursor*>(const_cast<void*>(request->keyPosition));
  FakeTable& table = db.tables.at(cursor->table);
  const uint32_t flags = request->findFlags;
  std::map<FakeBytes, int64_t>::iterator at;
  if (flags & kFindLast || (!cursor->position && flags & kFindPrev)) {
    at = table.index.empty() ? table.index.end() : std::prev(table.index.end());
  } else if (flags & kFindFirst || !cursor->position) {
    at = table.index.begin();
  } else if (flags & kFindPrev) {
    at = table.index.lower_bound(*cursor->position);
    at = at == table.index.begin() ? table.index.end() : std::prev(at);
  } else {
    at = table.index.upper_bound(*cursor->position);
  }
  if (at == table.index.end()) return kDbNotFound;
  cursor->position = at->first;
  const int64_t recid = at->second;
  if (auto answer = db.readAnswers.find(recid); answer != db.readAnswers.end()) return answer->second;
  if (const int locked = fakeLock(recid, static_cast<int>(request->flags))) return locked;
  auto record = table.records.find(recid);
  if (record == table.records.end()) return kDbMissingRecord;
  return fakeFill(&request->image, record->second, recid);
}

inline int fakeRecordFetch(BufferDesc* buffer, int64_t recid, int lockMode, const void** /*fieldList*/) {
  FakeDb& db = fakeDb();
  if (int answer = db.scripted("recordFetch")) return answer;
  if (auto answer = db.readAnswers.find(recid); answer != db.readAnswers.end()) return answer->second;
  for (auto& [number, table] : db.tables) {
    if (table.entry.templateRecid == recid) return fakeFill(&buffer->requestImage, table.templateRecord, recid);
    auto record = table.records.find(recid);
    if (record == table.records.end()) continue;
    if (const int locked = fakeLock(recid, lockMode)) return locked;
    return fakeFill(&buffer->requestImage, record->second, recid);
  }
  return kDbMissingRecord;
}

inline int fakeObjectLock(BufferDesc* buffer, int mode, const char* /*name*/) {
  ++fakeDb().calls["objectLock"];
  return fakeLock(buffer->requestImage->recordId, mode);
}

inline int fakeObjectUnlock(BufferDesc* /*buffer*/, int /*table*/, int64_t recid) {
  ++fakeDb().calls["objectUnlock"];
  fakeDb().locks.erase(recid);
  return 0;
}

// Stores the image's record under its RECID and indexes it.
inline void fakeStore(FakeTable& table, const picb* image) {
  const FakeBytes record(image->data, image->data + image->length);
  if (auto old = table.records.find(image->recordId); old != table.records.end())
    table.index.erase(fakeKey(table, old->second, image->recordId));
  table.records[image->recordId] = record;
  table.index[fakeKey(table, record, image->recordId)] = image->recordId;
  fakeDb().tableOf[image->recordId] = table.entry.number;
}

// The buffer's table, or null for a table the database does not have.
inline FakeTable* fakeTableOf(const BufferDesc* buffer) {
  auto at = fakeDb().tables.find(buffer->table);
  return at == fakeDb().tables.end() ? nullptr : &at->second;
}

inline int fakeRecordCreate(BufferDesc* buffer) {
  FakeDb& db = fakeDb();
  if (int answer = db.scripted("recordCreate")) return answer;
  if (!fakeTableOf(buffer)) return kDbBadTable;
  picb* image = buffer->requestImage;
  const int64_t tempRecid = image->recordId;
  image->recordId = ++db.nextRecid;
  image->typeInfo = fakeTypeInfo();
  db.locks[image->recordId] = kLockExclusive;
  fakeStore(db.tables.at(buffer->table), image);
  // As the DEVEVOZA type does, the create is noted for an undone level.
  lbiNoteCreate(bfRecordBuffer(buffer), tempRecid);
  return 0;
}

inline int fakeRecordUpdate(BufferDesc* buffer) {
  FakeDb& db = fakeDb();
  if (int answer = db.scripted("recordUpdate")) return answer;
  if (!fakeTableOf(buffer)) return kDbBadTable;
  fakeStore(*fakeTableOf(buffer), buffer->requestImage);
  lbiNoteRecordUpdate(bfRecordBuffer(buffer), 1);
  return 0;
}

// Writes a record back under its RECID (the undo of a delete).
inline int fakeRecordWrite(BufferDesc* buffer) {
  FakeDb& db = fakeDb();
  if (int answer = db.scripted("recordWrite")) return answer;
  if (!fakeTableOf(buffer)) return kDbBadTable;
  fakeStore(*fakeTableOf(buffer), buffer->requestImage);
  return 0;
}

inline int fakeRecordDelete(BufferDesc* buffer) {
  FakeDb& db = fakeDb();
  if (int answer = db.scripted("recordDelete")) return answer;
  const int64_t recid = buffer->requestImage->recordId;
  if (!fakeTableOf(buffer)) return kDbBadTable;
  FakeTable& table = *fakeTableOf(buffer);
  if (auto record = table.records.find(recid); record != table.records.end()) {
    table.index.erase(fakeKey(table, record->second, recid));
    table.records.erase(record);
  }
  db.tableOf.erase(recid);
  db.locks.erase(recid);
  return 0;
}

inline int fakeKeyChange(BufferDesc* /*buffer*/, void* /*key*/) { return fakeDb().scripted("key"); }

// Field get and put on the buffer's record: the cell holds the stored form.
inline int fakeFieldPut(BufferDesc* buffer, int field, const ValueCell* value) {
  if (int answer = fakeDb().scripted("fieldPut")) return answer;
  return recFieldUpdateInPlace(bfRecordBuffer(buffer), field, value, 0);
}

inline int fakeFieldGet(BufferDesc* buffer, int field, ValueCell* out) {
  if (int answer = fakeDb().scripted("fieldGet")) return answer;
  const picb* image = buffer->image;
  if (!image) return 1;
  const uint8_t* at = recFieldFindLimit(image->data, field, image->data + image->length + 1);
  if (!at) return 1;
  out->flags = *at == kRecLeadUnknown ? 2 : 0;
  const int length = *at == kRecLeadUnknown ? 0 : recFieldLength(at);
  out->length = static_cast<int16_t>(length);
  std::memcpy(out->value, at + recFieldPrefixLength(at), static_cast<size_t>(std::min(length, 8)));
  return 0;
}

inline int fakeValidate() { return fakeDb().scripted("validate"); }

inline int fakeStorageObjectCreate(int /*area*/, int /*kind*/, int* number) {
  if (int answer = fakeDb().scripted("storageObjectCreate")) return answer;
  *number = fakeDb().nextObjectNumber;
  return 0;
}

inline int fakeConnect(DbOptionBlock*, DbConnEntry*, int* out, const char*, int, int) {
  if (out) *out = 0;
  DbSlot* slot = dbSlotAt(dbCurrent().number);
  slot->state.typeCode = kDbTypeCodeDevevoza;
  slot->state.checkFlags = kCheckDevevoza;
  return 0;
}

// The type record: every position answers zero but the fake's own.
inline std::unique_ptr<DbTypeRecord> fakeTypeRecord(const char* name) {
  auto type = std::make_unique<DbTypeRecord>();
  type->name = name;
  type->aliases = "";
#define KV_FAKE_ZERO_ENTRY(position, slotName, signature) \
  dbSetEntry<position>(type.get(), zeroEntry(static_cast<DbEntry<position>::Fn*>(nullptr)));
  KV_DB_TYPE_ENTRIES(KV_FAKE_ZERO_ENTRY)
#undef KV_FAKE_ZERO_ENTRY
  dbSetEntry<kTypeConnect>(type.get(), fakeConnect);
  dbSetEntry<kTypeRecordFind>(type.get(), fakeRecordFind);
  dbSetEntry<kTypeRecordFetch>(type.get(), fakeRecordFetch);
  dbSetEntry<kTypeObjectLock>(type.get(), fakeObjectLock);
  dbSetEntry<kTypeObjectUnlock>(type.get(), fakeObjectUnlock);
  dbSetEntry<kTypeRecordCreate>(type.get(), fakeRecordCreate);
  dbSetEntry<kTypeRecordUpdate>(type.get(), fakeRecordUpdate);
  dbSetEntry<kTypeRecordDelete>(type.get(), fakeRecordDelete);
  dbSetEntry<kTypeRecordWrite>(type.get(), fakeRecordWrite);
  dbSetEntry<kTypeKeyCreate>(type.get(), fakeKeyChange);
  dbSetEntry<kTypeKeyDelete>(type.get(), fakeKeyChange);
  dbSetEntry<kTypeFieldPut>(type.get(), fakeFieldPut);
  dbSetEntry<kTypeFieldGet>(type.get(), fakeFieldGet);
  dbSetEntry<kTypeValidate>(type.get(), fakeValidate);
  dbSetEntry<kTypeStorageObjectCreate>(type.get(), fakeStorageObjectCreate);
  type->slots[kTypeTypeInfo].data = dbTypeInfoDevevoza();
  return type;
}

struct FakeDbType {
  static inline std::unique_ptr<DbTypeRecord> devevoza;
  static inline std::unique_ptr<DbTypeRecord> temp;
  static DbTypeRecord* provideDevevoza() { return devevoza.get(); }
  static DbTypeRecord* provideTemp() { return temp.get(); }
  static inline const DbTypeProvider providers[kDbTypeProviders] = {provideDevevoza, nullptr, provideTemp};

  struct Connection {
    DbConnectRecord record;
    DsmContext dsm{};
    UserControl user{};
  };
  static inline std::unique_ptr<Connection> connection;

  // A fresh fake database connected in a slot: the slot's number.
  static int connect() {
    fakeDb() = FakeDb{};
    devevoza = fakeTypeRecord("DEVEVOZA");
    temp = fakeTypeRecord("VUDURURER");
    dbSlotsReset();
    dbTypeProvidersOverride(providers);
    if (dbSlotsInit(1) != 0) return -1;
    connection = std::make_unique<Connection>();
    connection->record.logicalName = connection->record.dbName = "fake";
    connection->record.dbType = "DEVEVOZA";
    connection->dsm.user = &connection->user;
    connection->record.dsm = &connection->dsm;
    return dbConnectSlot(&connection->record, &connection->record.block, nullptr, 7, 0);
  }
  static void disconnect() {
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    connection.reset();
    fakeDb() = FakeDb{};
  }

  // A table of n fields (field 2 the integer key) with its template
  // record; the entry is the buffers' table entry.
  static FakeTable& addTable(int number, const char* name, int fields) {
    FakeTable& table = fakeDb().tables[number];
    table.name = name;
    table.entry.number = static_cast<int16_t>(number);
    table.entry.name = table.name.data();
    table.entry.fieldCount = static_cast<int16_t>(fields);
    table.entry.templateRecid = ++fakeDb().nextRecid;
    table.templateRecord.resize(256);
    int size = 0;
    recRecordInit(number, table.templateRecord.data(), 256, &size, fields);
    table.templateRecord.resize(static_cast<size_t>(size - 1));
    return table;
  }
  // Stores a record made by the caller: its RECID.
  static int64_t addRecord(int number, const FakeBytes& record) {
    FakeDb& db = fakeDb();
    FakeTable& table = db.tables.at(number);
    const int64_t recid = ++db.nextRecid;
    table.records[recid] = record;
    table.index[fakeKey(table, record, recid)] = recid;
    db.tableOf[recid] = number;
    return recid;
  }
  // The table's template with the key field set.
  static FakeBytes recordWithKey(int number, int32_t key) {
    FakeBytes record = fakeDb().tables.at(number).templateRecord;
    record.push_back(kRecLeadEnd);
    record.resize(record.size() + 16);
    int size = static_cast<int>(record.size()) - 16;
    recPutLONG(record.data(), static_cast<int>(record.size()), &size, 2, 0, key, kRecValue);
    record.resize(static_cast<size_t>(size - 1));
    return record;
  }
};

}  // namespace dvztest
