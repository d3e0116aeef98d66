// The create, delete and validate checks on meta-schema records and the
// checks they share with the field-assignment check.
#include "devevoza/schema/meta_checks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/change_log.h"
#include "devevoza/schema/meta_checks_impl.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

// A set of option bits; kOptionFrozenWrites lets changes to frozen tables through in
// frozenRefused.
uint32_t scInterpreterOptions = 0;

namespace metacheck {

// The most bytes that Other::bytes and Other::setBytes carry.
constexpr size_t kCacheBytesRoom = 4096;

// ---- Reading records ------------------------------------------------------------

Record::Record(RecordBuffer* buffer) {
  // A query is put together around the caller's buffer, so the bufGet and bufSet functions work on
  // the record in hand without another read. The buffer remains the caller's.
  query_.buffer = buffer;
  const BufferDesc* desc = bfDesc(buffer);
  query_.table = desc->table;
  query_.database = desc->database;
}
// Frees the text held by the query and leaves the buffer alone.
Record::~Record() { std::free(query_.text); }

int32_t Record::integer(int position) { return bufGetIntField(&query_, position); }
int64_t Record::recid(int position) { return bufGetRecidField(&query_, position); }
bool Record::logical(int position) { return bufGetLogicalField(&query_, position); }
bool Record::unknown(int position) { return bufFieldIsUnknown(&query_, position) != 0; }
// Copied into a string, so the result outlives the text freed with this object.
std::string Record::text(int position) { return bufGetTextOrEmpty(&query_, position); }
void Record::setText(int position, const char* text) { bufSetTextField(&query_, position, text); }
void Record::setInteger(int position, int32_t value) { bufSetIntField(&query_, position, value); }

// Has a buffer of its own, so that related records can be read without moving the caller's. The
// destructor releases it, which lets the checks return from anywhere.
Other::Other(int table, int database) : query_(bufOpenRecidBuffer(table, database)) {}
Other::~Other() { bufRelease(query_); }
// 0 read, 1 no such record, -1218.
int Other::read(int64_t recordId) {
  // A zero id is answered without a read, so callers can pass on an id they failed to find.
  if (recordId == 0) return 1;
  const int status = scdbk(query_, recordId, 0);
  // Keeps a failed read apart from a missing record: the first must stop the operation, while the
  // second is judged by each check.
  return status == kStatusFailed ? kStatusFailed : status == 0 ? 0 : 1;
}
int32_t Other::integer(int position) { return bufGetIntField(query_, position); }
int64_t Other::recid(int position) { return bufGetRecidField(query_, position); }
bool Other::logical(int position) { return bufGetLogicalField(query_, position); }
bool Other::unknown(int position) { return bufFieldIsUnknown(query_, position) != 0; }
std::string Other::text(int position) { return bufGetTextOrEmpty(query_, position); }
void Other::setText(int position, const char* text) { bufSetTextField(query_, position, text); }
std::string Other::bytes(int position) {
  uint8_t out[kCacheBytesRoom];
  const int length = bufGetBytesField(query_, position, out, sizeof out);
  // Nothing read, or a negative length, gives an empty string.
  return length <= 0 ? std::string() : std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}
void Other::setBytes(int position, const std::string& bytes) {
  // The cell's header and its bytes lie in one block, aligned for the header, which is overlaid on
  // it.
  alignas(8) unsigned char room[sizeof(ValueCell) + kCacheBytesRoom] = {};
  auto* cell = reinterpret_cast<ValueCell*>(room);
  // Longer input is cut to 4096 bytes, a length that also fits the 16-bit field below.
  const size_t length = std::min(bytes.size(), kCacheBytesRoom);
  cell->type = kTypeCharacter;
  cell->capacity = kCacheBytesRoom;
  cell->length = static_cast<int16_t>(length);
  std::memcpy(cellBytes(cell), bytes.data(), length);
  // A failed write is told by the message alone; the caller gets no result.
  if (fldSetValueArgs(query_->buffer, position, cell, 0) != 0) msgn(kMsgFieldWrite, {position});
}

bool isNewRecord(RecordBuffer* buffer) {
  // The answer comes from the changed flag of the buffer's image. A buffer without an image is not
  // new.
  const picb* image = bfDesc(buffer)->image;
  return image && (image->flags & kImageChanged) != 0;
}

const char* bufferName(RecordBuffer* buffer) {
  const char* name = bfDesc(buffer)->name;
  return name ? name : "";
}

// The result may be null, and the code using it tests for that.
TableCacheEntry* tableEntry(RecordBuffer* buffer) {
  return static_cast<TableCacheEntry*>(bfDesc(buffer)->tableEntry);
}

const char* tableEntryName(RecordBuffer* buffer) {
  const TableCacheEntry* table = tableEntry(buffer);
  return table && table->name ? table->name : "";
}

// A field-key lookup of the meta-schema's index: true when a record is found.
int lookupFinds(int index, int64_t recordId, int database) {
  // The index decides which table is searched, so a new index needs a case here; without one the
  // answer is 0 and no lookup is made.
  int table = 0;
  switch (index) {
    case kIxFieldByTableName: table = kMetaField; break;
    case kIxIndexByTable: table = kMetaIndexTable; break;
    case kIxIndexFieldByIndex:
    case kIxIndexFieldByField: table = kMetaIndexField; break;
    case kIxTableTrigger: table = kMetaTableTrigger; break;
    case kIxFieldTriggerByField: table = kMetaFieldTrigger; break;
    case kIxFileByDb: table = kMetaFile; break;
    default: return 0;
  }
  // There are three answers: 1, 0 and kStatusFailed. The failure is nonzero too, so callers must
  // test for it before taking the result as true.
  const int status = bufKeyLookup(table, index, recordId, database);
  if (status == kStatusFailed) return kStatusFailed;
  return status == 0 ? 1 : 0;
}

// ---- The common prelude and the log record ------------------------------------------

int schemaMayChange(RecordBuffer* buffer) {
  const TableCacheEntry* table = tableEntry(buffer);
  const DbCacheEntry* entry = table ? table->schema : nullptr;
  // A buffer without a table entry or schema is treated as SQL-92 and passes the two tests of
  // kind.
  const uint32_t kind = entry ? entry->schemaKind : kSchemaSql92;
  if (kind & (kSchemaOld8 | kSchemaOld10)) {
    msgn(kMsgSchemaOld);
    return kCheckRefuse;
  }
  if (!(kind & kSchemaSql92)) {
    msgn(kMsgSchemaNoSql92, {9, (kind & 0x80) ? 8 : 7});
    return kCheckRefuse;
  }
  // Both ends of the range belong to it. These tables are refused whatever the schema's kind.
  const int number = bfDesc(buffer)->table;
  if (number >= kMetaSql92First && number <= kMetaSql92Last) {
    msgn(kMsgSql92Catalogue, {tableEntryName(buffer)});
    return kCheckRefuse;
  }
  return kCheckAccept;
}

// The hold on the database is taken once: while the pending mark is set, later changes pass at
// once. The mark is set after the hold has succeeded, so a failed attempt is tried again by the
// next change.
int takeHold(RecordBuffer* buffer) {
  if (scChangePendingIsSet()) return kCheckAccept;
  DbConnEntry* slot = dbFindByNumber(bfDesc(buffer)->database);
  const int status = dbUseCountOp(kUseOpHold, slot);
  // A stop is passed on as it is; any other failure becomes a plain refusal.
  if (status == kCheckStop) return kCheckStop;
  if (status != 0) return kCheckRefuse;
  scChangePendingSet();
  return kCheckAccept;
}

// The kind stays 0 until the caller fills it in, and logRecord writes nothing for a record of kind
// 0. The record id is narrowed to 32 bits.
SchemaChangeRecord newRecord(RecordBuffer* buffer) {
  SchemaChangeRecord record{};
  record.database = bfDesc(buffer)->database;
  record.recordId = static_cast<int32_t>(bfDesc(buffer)->recordId);
  return record;
}

int logRecord(const SchemaChangeRecord& record) {
  if (record.kind == 0) return kCheckAccept;
  return scChangeLogAppend(record) == 0 ? kCheckAccept : kCheckRefuse;
}

// The rest of the room is zeroed, so the text is ended and no old bytes are left. With room 4,
// "Customer" becomes "Cus" and a zero byte. The room must be at least 1, as room - 1 would wrap
// round for 0.
void putText(uint8_t* to, size_t room, const std::string& text) {
  std::memset(to, 0, room);
  std::memcpy(to, text.data(), std::min(text.size(), room - 1));
}

// The owning _File's position 24 (the table's records may not change).
int ownerLocked(int database, int64_t fileRecid, bool* locked) {
  Other file(kMetaFile, database);
  // A missing `_File` counts as not locked. After a failed read *locked is not set, so the result
  // must be looked at first.
  const int status = file.read(fileRecid);
  if (status == kStatusFailed) return kCheckStop;
  *locked = status == 0 && file.logical(kFileLocked);
  return kCheckAccept;
}

// True means refused, with the message already given; the caller just has to return.
bool frozenRefused(bool frozen, const std::string& name) {
  if (!frozen || (scInterpreterOptions & kOptionFrozenWrites)) return false;
  msgn(kMsgFrozen, {name.c_str()});
  return true;
}


// ---- Shared checks -----------------------------------------------------------------------

int frozenTable(RecordBuffer* buffer, int position) {
  // Position -1 stands for the whole record, which is what removeCheck passes. A position outside
  // the list is accepted without reading the record.
  static constexpr int kPositions[] = {-1, 2, 11, 12, 13, 14, 22, 42, 43};
  if (std::find(std::begin(kPositions), std::end(kPositions), position) == std::end(kPositions))
    return kCheckAccept;
  Record file(buffer);
  // Kind 1 is what counts as frozen here and in frozenOwner.
  return frozenRefused(file.integer(kFileKind) == 1, file.text(kFileName)) ? kCheckRefuse : kCheckAccept;
}

int frozenOwner(RecordBuffer* buffer, int position) {
  const int table = bfDesc(buffer)->table;
  static constexpr int kFieldPositions[] = {-1, 3, 4, 8, 12, 14, 15, 16};
  static constexpr int kIndexPositions[] = {-1, 3, 4};
  Record record(buffer);
  // Comes before the frozen test and holds whether the owner is frozen or not.
  if (table == kMetaIndexTable && position == kIndexActive &&
      utStrCmpNoCaseTrim(record.text(kIndexName).c_str(), "sql-default") == 0) {
    // The index SQL made for a table without one keeps its name.
    msgn(3300);
    return kCheckRefuse;
  }
  // Tables other than `_Field` and `_Index` are accepted here, and so are positions outside the
  // lists, before the owner is read.
  const bool checked =
      table == kMetaField ? std::find(std::begin(kFieldPositions), std::end(kFieldPositions), position) != std::end(kFieldPositions)
      : table == kMetaIndexTable ? std::find(std::begin(kIndexPositions), std::end(kIndexPositions), position) != std::end(kIndexPositions)
                                 : false;
  if (!checked) return kCheckAccept;
  Other file(kMetaFile, bfDesc(buffer)->database);
  const int status = file.read(record.recid(kOwnerFile));
  if (status == kStatusFailed) return kCheckStop;
  // Without its owner the record cannot be judged, so it is refused instead of accepted.
  if (status != 0) {
    msgn(488);
    return kCheckRefuse;
  }
  return frozenRefused(file.integer(kFileKind) == 1, file.text(kFileName)) ? kCheckRefuse : kCheckAccept;
}

namespace {

// A range of positions in one table, both ends included, with the message for changing them.
struct Sql92Rule {
  int16_t table;
  int16_t first, last;
  int16_t message;
};
// Positions of tables outside the SQL-92 schema that only SQL may change.
constexpr Sql92Rule kSql92OnlyPositions[] = {
    {kMetaFile, 49, 49, 6533}, {kMetaFile, 54, 55, 6533}, {kMetaFile, 57, 57, 6533},
    {kMetaFile, 50, 53, 6534}, {kMetaFile, 56, 56, 6534},
    {kMetaField, 49, 50, 6533}, {kMetaField, 51, 51, 6535},
    {kMetaIndexTable, 18, 18, 6533}, {kMetaIndexTable, 19, 19, 6535},
};

// Kind 2 makes a table SQL-92 under whatever owner. Otherwise the owner decides: "PUB" and
// "_FOREIGN" are the two that do not.
bool sql92Owner(const std::string& owner, int32_t kind) {
  const bool plain = utStrCmpNoCaseTrim(owner.c_str(), "PUB") == 0 ||
                     utStrCmpNoCaseTrim(owner.c_str(), "_FOREIGN") == 0;
  return !plain || kind == 2;
}

}  // namespace

// Mode 2 judges the record as a whole, as for a delete, and disregards the position; other modes
// judge a change at one position. The owner, name and kind of the table decide, so they are
// gathered first.
int sql92Table(RecordBuffer* buffer, int position, int mode) {
  const int table = bfDesc(buffer)->table;
  const int database = bfDesc(buffer)->database;
  Record record(buffer);
  std::string owner, name;
  int32_t kind = 0;
  bool found = false;
  if (table == kMetaFile) {
    owner = record.text(kFileOwner);
    name = record.text(kFileName);
    kind = record.integer(kFileKind);
    found = true;
  } else {
    int64_t fileRecid = 0;
    // A component names its index, and the index names the table, so two reads are needed. If the
    // index is missing, the id stays 0 and the read of the `_File` answers not found.
    if (table == kMetaIndexField) {
      Other index(kMetaIndexTable, database);
      const int status = index.read(record.recid(kOwnerFile));
      if (status == kStatusFailed) return kCheckStop;
      if (status == 0) fileRecid = index.recid(kOwnerFile);
    } else {
      fileRecid = record.recid(kOwnerFile);
    }
    Other file(kMetaFile, database);
    const int status = file.read(fileRecid);
    if (status == kStatusFailed) return kCheckStop;
    if (status == 0) {
      owner = file.text(kFileOwner);
      name = file.text(kFileName);
      kind = file.integer(kFileKind);
      found = true;
    }
  }
  if (!found) {
    if (mode == 2) msgn(488);
    return kCheckAccept;
  }
  const bool sql92 = sql92Owner(owner, kind);
  if (mode == 2 || sql92) {
    // These positions may be changed even in an SQL-92 table: a change at position 12 of its
    // `_File` is accepted, one at position 10 is refused with 6547. In mode 2 the exception does
    // not apply.
    const bool granted = (table == kMetaFile && position >= 11 && position <= 14) ||
                         (table == kMetaField && (position == 14 || position == 15));
    if (sql92 && (mode == 2 || !granted)) {
      msgn(6547, {name.c_str()});
      return kCheckRefuse;
    }
    return kCheckAccept;
  }
  // Reached for a table outside the SQL-92 schema and a change at one position. Position 55 of
  // `_File` falls in the range 54 to 55 and is refused with 6533; position 58 is in no range and
  // passes.
  for (const Sql92Rule& rule : kSql92OnlyPositions)
    if (rule.table == table && position >= rule.first && position <= rule.last) {
      msgn(rule.message, {name.c_str()});
      return kCheckRefuse;
    }
  return kCheckAccept;
}

// Accepts at most one of C, L, R and T, at most one U and one run of digits, in any order and in
// either case. "R10U" passes; "LR" fails on the second letter of the group, and "10R5" on its
// second run of digits. An empty text passes.
bool attrTextValid(const char* text) {
  bool justified = false, untranslatable = false, letterAfterDigits = false, digits = false;
  for (const char* p = text; *p; ++p) {
    // The cast matters: toupper is undefined for a negative char.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (letterAfterDigits) return false;
      digits = true;
      continue;
    }
    if (c == 'C' || c == 'L' || c == 'R' || c == 'T') {
      if (justified) return false;
      justified = true;
    } else if (c == 'U') {
      if (untranslatable) return false;
      untranslatable = true;
    } else {
      return false;
    }
    // A letter ends a digit run: a run after it would be a second length.
    if (digits) letterAfterDigits = true;
  }
  return true;
}

// Searches the cached tables alone and takes the first match. Without an entry or a match
// *recordId is 0 and the answer is a refusal, but no message is given.
int findNamedTableRecid(const DbCacheEntry* entry, const char* name, int64_t* recordId) {
  *recordId = 0;
  for (const TableCacheEntry* t = entry ? entry->tables : nullptr; t; t = t->next)
    if (t->name && utStrCmpNoCaseTrim(t->name, name) == 0) {
      *recordId = t->recordId;
      return kCheckAccept;
    }
  return kCheckRefuse;
}

int findSequenceTableRecid(const DbCacheEntry* entry, int64_t* recordId) {
  return findNamedTableRecid(entry, "_Sequence", recordId);
}

// Moves the fields whose order lies above from, leaving from itself in place. With orders 10, 20
// and 30, from 10 and delta 5, the result is 10, 25 and 35. A negative delta closes a gap.
int shiftFieldOrders(int64_t fileRecid, RecordBuffer* buffer, int delta, int from) {
  MetaQuery* fields = bufOpenQuery(kMetaField, kIxFieldByTableName, bfDesc(buffer)->database, &fileRecid);
  int status;
  while ((status = bufNextRecord(fields)) == 0) {
    const int32_t order = bufGetIntField(fields, kFieldOrder24);
    if (order > from) bufSetIntField(fields, kFieldOrder24, order + delta);
  }
  bufCloseQuery(fields);
  // Fields changed before a failed read are not set back here.
  return status == kStatusFailed ? kCheckStop : kCheckAccept;
}

int loadMandatoryList(RecordBuffer* buffer, int tableNumber) {
  const int database = bfDesc(buffer)->database;
  // Number 0 asks for the table of the field in the buffer. A caller that has already read the
  // `_File` passes its number and saves this read.
  if (tableNumber == 0) {
    Record field(buffer);
    Other file(kMetaFile, database);
    const int status = file.read(field.recid(kOwnerFile));
    if (status == kStatusFailed) return kCheckStop;
    if (status != 0) {
      msgn(149);
      return kCheckRefuse;
    }
    tableNumber = file.integer(kFileNumber);
  }
  TableCacheEntry* table = scTableByNumber(database, tableNumber);
  if (!table) return kCheckAccept;  // a table not yet cached has no list to load
  return dbdMandatoryFields(database, table) == 0 ? kCheckAccept : kCheckRefuse;
}

int tableLoadByRecid(RecordBuffer* buffer, int64_t fileRecid) {
  // The call is made for its effect on the cache; what it finds does not influence the answer.
  scTableByRecid(bfDesc(buffer)->database, fileRecid);
  return kCheckAccept;
}

// Follows the record ids from the field to its table, from there to the `_Db` record, and looks
// its type name up. Null comes back where the chain breaks, and a failed read is not told apart
// from a missing record.
const DbTypeInfo* fieldDbTypeInfo(int database, int64_t recordId, bool isFile) {
  int64_t fileRecid = recordId;
  if (!isFile) {
    Other field(kMetaField, database);
    if (field.read(recordId) != 0) return nullptr;
    fileRecid = field.recid(kOwnerFile);
  }
  Other file(kMetaFile, database);
  if (file.read(fileRecid) != 0) return nullptr;
  Other db(kMetaDbTableNum, database);
  if (db.read(file.recid(kFileDbRecid)) != 0) return nullptr;
  const std::string type = db.text(kDbTypeName);
  return type.empty() ? nullptr : dbtypeInfoByName(type.c_str());
}

// ---- Create ------------------------------------------------------------------------------

int createCheck(RecordBuffer* buffer) {
  // During a replay the change is neither checked nor logged; removeCheck and validateCheck accept
  // in the same way.
  if (scReplayActive) return kCheckAccept;
  if (const int status = schemaMayChange(buffer); status != kCheckAccept) return status;
  const int table = bfDesc(buffer)->table;
  switch (table) {
    case kMetaAreaExtent:
    case kMetaArea:
    case kMetaStorageObject:
      msgn(7971, {tableEntryName(buffer)});
      return kCheckRefuse;
    case kMetaUser: {
      // User records depend on the create permission alone. They are accepted without a hold and
      // without a log record.
      const TableCacheEntry* entry = tableEntry(buffer);
      if (entry && (entry->permissions & kPermCreate)) return kCheckAccept;
      msgn(kMsgNoPermission, {"_User"});
      return kCheckRefuse;
    }
    default: break;
  }
  // Tables in this range are accepted with nothing logged.
  if (table <= -7 && table >= -64) return kCheckAccept;
  static constexpr struct { int table; SchemaChangeKind kind; } kKinds[] = {
      {kMetaFile, kChangeTableCreate}, {kMetaField, kChangeFieldCreate},
      {kMetaIndexTable, kChangeIndexCreate}, {kMetaIndexField, kChangeComponentCreate}};
  // A table not in kKinds leaves the kind at 0 and is accepted before the hold is taken.
  SchemaChangeRecord record = newRecord(buffer);
  for (const auto& k : kKinds)
    if (k.table == table) record.kind = k.kind;
  if (record.kind == 0) return kCheckAccept;
  // The hold comes before the log record, so no change is logged for a database that could not be
  // held.
  if (const int status = takeHold(buffer); status != kCheckAccept) return status;
  // A new field needs its table: loadMandatoryList refuses when the owner cannot be found, and the
  // create is then not logged.
  if (table == kMetaField)
    if (const int status = loadMandatoryList(buffer, 0); status != kCheckAccept) return status;
  return logRecord(record);
}

// Concerns new `_Field` records alone. The list is loaded again because createCheck ran at another
// moment of the record's life.
int validateCheck(RecordBuffer* buffer) {
  if (scReplayActive || bfDesc(buffer)->table != kMetaField || !isNewRecord(buffer)) return kCheckAccept;
  return loadMandatoryList(buffer, 0);
}

// ---- Delete ------------------------------------------------------------------------------

namespace {

// Gives the message and the refusal in one expression, so a check can end with a single return.
int refuseWith(int message, std::initializer_list<MsgArg> args = {}) {
  msgnPack(message, MsgArgs(args));
  return kCheckRefuse;
}

// True when the _Db record is the database's own (position 10).
bool ownDb(int database, int64_t dbRecid) {
  // A record that cannot be read counts as not the database's own.
  Other db(kMetaDbTableNum, database);
  return db.read(dbRecid) == 0 && db.logical(kDbOwn);
}

int removeFile(RecordBuffer* buffer, SchemaChangeRecord& record) {
  Record file(buffer);
  const int database = bfDesc(buffer)->database;
  const std::string name = file.text(kFileName);
  // The order of the tests decides which message is seen when several apply: locked first, then a
  // negative table number, then the dependents.
  if (file.logical(kFileLocked)) return refuseWith(486);
  if (file.integer(kFileNumber) < 0) return refuseWith(181, {name.c_str()});
  static constexpr struct { int index; int message; } kDependents[] = {
      {kIxIndexByTable, 183}, {kIxFieldByTableName, 182}, {kIxTableTrigger, 3297}};
  // A table must be emptied of indexes, fields and triggers before it can go. One that has both an
  // index and a field is refused with 183, the first in the list.
  for (const auto& d : kDependents) {
    const int found = lookupFinds(d.index, bfDesc(buffer)->recordId, database);
    if (found == kStatusFailed) return kCheckStop;
    if (found) return refuseWith(d.message, {name.c_str()});
  }
  // Filled in after the last refusal. The table's name, number and primary index travel in the log
  // record, so they can be had without the `_File` record.
  record.kind = kChangeTableDelete;
  record.relatedId = static_cast<int32_t>(file.recid(kFilePrimary));
  changeSetSmall(record, static_cast<int16_t>(file.integer(kFileNumber)));
  record.body[2] = ownDb(database, file.recid(kFileDbRecid)) ? 1 : 0;
  putText(changeTableName(record), kChangeTableNameSize, name);
  return kCheckAccept;
}

int removeField(RecordBuffer* buffer, SchemaChangeRecord& record) {
  Record field(buffer);
  const int database = bfDesc(buffer)->database;
  const int64_t fileRecid = field.recid(kOwnerFile);
  record.kind = kChangeFieldDelete;
  record.relatedId = static_cast<int32_t>(fileRecid);
  // A record that is still new has no settled place in the table, so the lock, built-in and
  // mandatory-list steps are passed over and no position is put in the log record.
  if (!isNewRecord(buffer)) {
    const int32_t physical = field.integer(kFieldPhysical);
    changeSetSmall(record, static_cast<int16_t>(physical));
    Other file(kMetaFile, database);
    const int status = file.read(fileRecid);
    if (status == kStatusFailed) return kCheckStop;
    if (status != 0) return refuseWith(149);
    if (file.logical(kFileLocked)) return refuseWith(486);
    // Built-in fields of the meta-schema tables stay.
    static constexpr struct { int table; int firstUserPosition; } kBuiltIn[] = {
        {kMetaIndexField, 13}, {kMetaIndexTable, 21}, {kMetaField, 55}, {kMetaFile, 59}};
    // For the fields of `_Index-Field` the first user position is 13: a field at 12 is refused
    // with 184, one at 13 goes on. Tables not listed have no built-in fields by this test.
    for (const auto& b : kBuiltIn)
      if (file.integer(kFileNumber) == b.table && physical < b.firstUserPosition)
        return refuseWith(184, {field.text(kFieldLabel).c_str()});
    if (const int status2 = loadMandatoryList(buffer, file.integer(kFileNumber)); status2 != kCheckAccept)
      return status2;
  }
  // Applies to new records as well, since an index component or a trigger may already name the
  // field.
  const int component = lookupFinds(kIxIndexFieldByField, bfDesc(buffer)->recordId, database);
  if (component == kStatusFailed) return kCheckStop;
  if (component) return refuseWith(185, {field.text(kFieldLabel).c_str()});
  const int trigger = lookupFinds(kIxFieldTriggerByField, bfDesc(buffer)->recordId, database);
  if (trigger == kStatusFailed) return kCheckStop;
  if (trigger) return refuseWith(3298, {field.text(kFieldName).c_str()});
  putText(changeFieldName(record), kChangeFieldNameSize, field.text(kFieldName));
  return kCheckAccept;
}

int removeIndex(RecordBuffer* buffer, SchemaChangeRecord& record) {
  Record index(buffer);
  const int database = bfDesc(buffer)->database;
  // An unknown number becomes -1, which the range test below lets through.
  const int32_t number = index.unknown(kIndexNumber) ? -1 : index.integer(kIndexNumber);
  const int64_t fileRecid = index.recid(kOwnerFile);
  record.kind = kChangeIndexDelete;
  changeSetSmall(record, static_cast<int16_t>(number));
  record.relatedId = static_cast<int32_t>(fileRecid);
  Other file(kMetaFile, database);
  const int status = file.read(fileRecid);
  if (status == kStatusFailed) return kCheckStop;
  const bool own = status == 0 && ownDb(database, file.recid(kFileDbRecid));
  if (status == 0 && file.logical(kFileLocked)) return refuseWith(486);
  record.body[2] = own ? 1 : 0;
  // In the database's own tables the numbers below 8 and from 994 to 1093 are kept: 7 is refused
  // and 8 passes. Tables of another `_Db` record are not tested.
  if (own && number != -1 && (number < 8 || (number >= 994 && number <= 1093))) return refuseWith(186);
  // The table's primary index goes only with its table.
  if (status == 0 && file.recid(kFilePrimary) == bfDesc(buffer)->recordId) return refuseWith(187);
  // Brings up the table by its record id as the last step, after the refusals.
  return tableLoadByRecid(buffer, fileRecid);
}

int removeComponent(RecordBuffer* buffer, SchemaChangeRecord& record) {
  Record component(buffer);
  const int64_t indexRecid = component.recid(kOwnerFile);
  record.kind = kChangeComponentDelete;
  // The log record takes three ids: the index here, the field in the next line and the table as
  // relatedId once the index has been read.
  changeSetWide(record, static_cast<int32_t>(indexRecid));
  changeSetRecid16(record, static_cast<int32_t>(component.recid(kComponentField)));
  Other index(kMetaIndexTable, bfDesc(buffer)->database);
  const int status = index.read(indexRecid);
  if (status == kStatusFailed) return kCheckStop;
  // Without the index the table is unknown, so the change could not be filed and is refused.
  if (status != 0) return refuseWith(150);
  record.relatedId = static_cast<int32_t>(index.recid(kOwnerFile));
  return kCheckAccept;
}

int removeSequence(RecordBuffer* buffer, SchemaChangeRecord& record) {
  Record sequence(buffer);
  const int database = bfDesc(buffer)->database;
  const TableCacheEntry* table = tableEntry(buffer);
  int64_t tableRecid = 0;
  // The change is filed under the `_Sequence` table. If that table is not in the cache, the id
  // stays 0 and the delete goes on.
  findSequenceTableRecid(table ? table->schema : nullptr, &tableRecid);
  record.kind = kChangeSequenceDelete;
  record.relatedId = static_cast<int32_t>(tableRecid);
  const int64_t dbRecid = sequence.recid(kSequenceDb);
  Other db(kMetaDbTableNum, database);
  const int status = db.read(dbRecid);
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuseWith(3285, {dbRecid, table && table->schema ? table->schema->logicalName : ""});
  const std::string type = db.text(kDbTypeName);
  // Whether sequences may be deleted depends on the type of the database named by the record, not
  // on the one holding the schema.
  if (!dbtypeInfoFlag17(dbtypeInfoByName(type.c_str()))) return refuseWith(3299);
  record.body[4] = utStrCmpNoCaseTrim(type.c_str(), "DEVEVOZA") == 0 ? 1 : 0;
  return kCheckAccept;
}

}  // namespace

// Goes from general to particular: schema, then rules of the table, then the hold, then the
// removal function, which fills the log record or refuses. The log is written last, so a refused
// delete leaves no record in it.
int removeCheck(RecordBuffer* buffer) {
  if (scReplayActive) return kCheckAccept;
  if (const int status = schemaMayChange(buffer); status != kCheckAccept) return status;
  const int table = bfDesc(buffer)->table;
  const int database = bfDesc(buffer)->database;
  switch (table) {
    case kMetaAreaExtent:
    case kMetaArea:
    case kMetaStorageObject:
      return refuseWith(7972, {tableEntryName(buffer)});
    case kMetaDbTableNum: {
      // A `_Db` record stays while a table names it, and also while a database is found under its
      // logical name. Neither the hold nor the log is involved.
      const int used = lookupFinds(kIxFileByDb, bfDesc(buffer)->recordId, database);
      if (used == kStatusFailed) return kCheckStop;
      if (used) return refuseWith(1229);
      Record db(buffer);
      if (dbFindByLogicalName(db.text(kDbLogicalName).c_str())) return refuseWith(1235);
      return kCheckAccept;
    }
    case kMetaUser: {
      const TableCacheEntry* entry = tableEntry(buffer);
      if (entry && (entry->permissions & kPermDelete)) return kCheckAccept;
      return refuseWith(kMsgNoPermission, {"_User"});
    }
    case kMetaField:
    case kMetaIndexTable:
      // Position -1 and mode 2 both mean the whole record, each in its own function.
      if (const int status = frozenOwner(buffer, -1); status != kCheckAccept) return status;
      if (const int status = sql92Table(buffer, 0, 2); status != kCheckAccept) return status;
      break;
    case kMetaIndexField:
      // Components skip the frozen test, because frozenOwner knows just fields and indexes and
      // would accept them anyway.
      if (const int status = sql92Table(buffer, 0, 2); status != kCheckAccept) return status;
      break;
    case kMetaFile:
      if (const int status = frozenTable(buffer, -1); status != kCheckAccept) return status;
      if (const int status = sql92Table(buffer, 0, 2); status != kCheckAccept) return status;
      break;
    default:
      // Sequences and both kinds of trigger are found in kRemovals, so a table number added there
      // must lie outside this range to be reached.
      if (table <= -7 && table >= -64) return kCheckAccept;
      break;
  }
  using Remove = int (*)(RecordBuffer*, SchemaChangeRecord&);
  static constexpr struct { int table; Remove remove; } kRemovals[] = {
      {kMetaFile, removeFile}, {kMetaField, removeField}, {kMetaIndexTable, removeIndex},
      {kMetaIndexField, removeComponent}, {kMetaSequenceTable, removeSequence},
      {kMetaTableTrigger, removeTrigger}, {kMetaFieldTrigger, removeTrigger}};
  Remove remove = nullptr;
  for (const auto& r : kRemovals)
    if (r.table == table) remove = r.remove;
  if (!remove) return kCheckAccept;
  // Once taken, the hold is not given back here if the removal function refuses.
  if (const int status = takeHold(buffer); status != kCheckAccept) return status;
  SchemaChangeRecord record = newRecord(buffer);
  if (const int status = remove(buffer, record); status != kCheckAccept) return status;
  return logRecord(record);
}

}  // namespace metacheck

// From here on the functions hand their arguments unchanged to the ones in metacheck, giving
// callers outside the namespace a plain name for each.
int scMetaCreateCheck(RecordBuffer* buffer) { return metacheck::createCheck(buffer); }
int scMetaRemoveCheck(RecordBuffer* buffer) { return metacheck::removeCheck(buffer); }
int scMetaValidateCheck(RecordBuffer* buffer) { return metacheck::validateCheck(buffer); }
int scCheckFrozenTable(RecordBuffer* buffer, int position) {
  return metacheck::frozenTable(buffer, position);
}
int scCheckFrozenOwner(RecordBuffer* buffer, int position) {
  return metacheck::frozenOwner(buffer, position);
}
int scCheckSql92Table(RecordBuffer* buffer, int position, int mode) {
  return metacheck::sql92Table(buffer, position, mode);
}
bool scCheckAttrText(const char* text) { return metacheck::attrTextValid(text); }
int scFindNamedTableRecid(const DbCacheEntry* entry, const char* name, int64_t* recordId) {
  return metacheck::findNamedTableRecid(entry, name, recordId);
}
int scFindSequenceTableRecid(const DbCacheEntry* entry, int64_t* recordId) {
  return metacheck::findSequenceTableRecid(entry, recordId);
}
int scShiftFieldOrders(int64_t fileRecid, RecordBuffer* buffer, int delta, int from) {
  return metacheck::shiftFieldOrders(fileRecid, buffer, delta, from);
}
int scLoadMandatoryList(RecordBuffer* buffer, int tableNumber) {
  return metacheck::loadMandatoryList(buffer, tableNumber);
}
int scTableLoadByRecid(RecordBuffer* buffer, int64_t fileRecid) {
  return metacheck::tableLoadByRecid(buffer, fileRecid);
}
const DbTypeInfo* scFieldDbTypeInfo(int database, int64_t recordId, bool isFile) {
  return metacheck::fieldDbTypeInfo(database, recordId, isFile);
}
