// The DEVEVOZA record entries over the current connection's storage
// manager. The dispatch wrapper has made the buffer's database current; a
// remote connection's requests belong to the network client, not built yet.
#include "devevoza/dbaccess/record_entries.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/key_value.h"

namespace {

// IndexFieldEntry::flags: used by an active index, used by a word index.
constexpr uint8_t kIndexFieldActive = 0x1;
constexpr uint8_t kIndexFieldWord = 0x4;
// The meta-schema's table numbers.
constexpr int kMetaSchemaLowest = -16384;
// The storage manager's object kind of a record lock.
constexpr int kObjectKindRecord = 4;

// The entry can be null, so callers test the result before they read flags or names from it.
const TableCacheEntry* tableOfBuffer(const BufferDesc* buffer) {
  return static_cast<const TableCacheEntry*>(buffer->tableEntry);
}

// Falls back from the cached table name to the buffer's own name and then to an empty string, so
// the result is never null and can go straight into a message.
const char* tableNameOf(const BufferDesc* buffer) {
  const TableCacheEntry* table = tableOfBuffer(buffer);
  if (table && table->name) return table->name;
  return buffer->name ? buffer->name : "";
}

// The image a call on the buffer is about.
picb* recordImageOf(BufferDesc* buffer) {
  // A request image wins while one is set, and the result is null when the buffer has neither. The
  // field get and put and the flag reset bypass this and read buffer->image directly.
  return buffer->requestImage ? buffer->requestImage : buffer->image;
}

// The index-field entry of a field, or null (the array ends with type 0).
const IndexFieldEntry* indexFieldOf(const TableCacheEntry* table, int field) {
  if (!table || !table->indexFields) return nullptr;
  for (const IndexFieldEntry* entry = table->indexFields; entry->dataType != 0; ++entry)
    if (entry->position == field) return entry;
  return nullptr;
}

// The field's label for messages: the cached label or name, else its number.
std::string fieldLabel(const TableCacheEntry* table, int field) {
  // Entries without texts are passed over, and an empty label gives way to the name. If nothing
  // matches, field 7 is shown as "7".
  if (table && table->fieldList && table->fieldList->entries) {
    for (const FieldCacheEntry* entry = table->fieldList->entries; entry->dataType != 0; ++entry) {
      if (entry->position != field || !entry->texts) continue;
      if (entry->texts->label && *entry->texts->label) return entry->texts->label;
      if (entry->texts->name) return entry->texts->name;
    }
  }
  return std::to_string(field);
}

// The local storage manager of the current connection; a remote one ends
// in the not-built stand-in.
DsmContext* recordContext(const char* entry) {
  // Null means there is no current connection. Entries that have a network path test remoteRecord
  // first, so they come here only for a local database.
  DbConnectRecord* record = dbCurrent().connection;
  if (record && record->remote) dbEntryNotBuilt("DEVEVOZA", entry);
  return record ? record->dsm : nullptr;
}

// A remote connection's record requests go to its slot's network
// connection.
bool remoteRecord() {
  const DbConnectRecord* record = dbCurrent().connection;
  return record && record->remote;
}
int netSlot() { return dbCurrent().number; }

// A storage-manager call counted in the connection's active calls.
template <typename Call>
int countedRecordCall(Call call) {
  // The state is fetched once, before the call, so the count goes down on the same connection it
  // went up on even if the current slot changes meanwhile. Without a connection the call still
  // runs, uncounted.
  DbSlotConnection* state = dbCurrentConnection();
  if (state) ++state->activeCalls;
  const int result = call();
  if (state) --state->activeCalls;
  return result;
}

// The descriptor of the image's whole stored record (its end byte included).
DsmRecordDesc recordDescOf(const BufferDesc* buffer, picb* image) {
  // A zero id in the image falls back to the buffer's id. The image length leaves out the end
  // byte, so an image of length 40 is described as 41 bytes.
  return DsmRecordDesc{image->recordId ? image->recordId : buffer->recordId, buffer->table, image->data,
                       static_cast<uint32_t>(image->length + 1), 0};
}

const char* lockLabelOf(const BufferDesc* buffer) {
  return buffer->requestName ? buffer->requestName : tableNameOf(buffer);
}

// Covers -16384 to -1. Numbers below that are virtual system tables, which dbObjectUnlock sorts
// out by itself.
bool metaSchemaTable(int table) { return table >= kMetaSchemaLowest && table < 0; }

// ---- Stored forms by data type ----------------------------------------------------

void storeBytes(const ValueCell* value, StoredValue* out, int length) {
  // The reserve is made for length 0 too, because it is what sets up the cell that makes an empty
  // field.
  uint8_t* bytes = out->reserve(length);
  if (length > 0) std::memcpy(bytes, value->value, static_cast<size_t>(length));
}

void storeInteger(StoredValue* out, int32_t number) {
  // The packed length is known only after packing, so the bytes go through a local array before
  // the right size is reserved.
  uint8_t packed[8];
  const int length = utPackInt(packed, number);
  std::memcpy(out->reserve(length), packed, static_cast<size_t>(length));
}

int storeCharacter(const ValueCell* value, StoredValue* out) {
  storeBytes(value, out, value->length);
  return 0;
}
// Copies a fixed eight bytes whatever length the cell states.
int storeRawEight(const ValueCell* value, StoredValue* out) {
  storeBytes(value, out, 8);
  return 0;
}
int storeDate(const ValueCell* value, StoredValue* out) {
  // Dates are stored as a distance from kRecDayBase, so the base day itself packs as 0 and earlier
  // days as negative numbers.
  storeInteger(out, cellGet<int32_t>(value) - kRecDayBase);
  return 0;
}
// Any nonzero value becomes the single byte 1; the number itself is not kept.
int storeLogical(const ValueCell* value, StoredValue* out) {
  // False is an empty field.
  if (cellGet<int32_t>(value) != 0) *out->reserve(1) = 1;
  else out->reserve(0);
  return 0;
}
int storeInteger(const ValueCell* value, StoredValue* out) {
  storeInteger(out, cellGet<int32_t>(value));
  return 0;
}
int storeDecimal(const ValueCell* value, StoredValue* out) {
  // Packing needs one leading byte plus half a byte per digit, rounded up. dbDecimalPack cuts the
  // count at kRecDecimalDigitsMax, so this size holds the longest result.
  uint8_t packed[2 + kRecDecimalDigitsMax / 2 + 1];
  // A decimal with no digits is stored as an empty field, without even the leading byte.
  const int length = value->value[1] ? dbDecimalPack(value, packed) : 0;
  uint8_t* bytes = out->reserve(length);
  if (length > 0) std::memcpy(bytes, packed, static_cast<size_t>(length));
  return 0;
}
// Reports the refusal and returns 1, which dbStoredForm hands on and dbFieldPut turns into
// kFieldEntryFailed.
int storeBlob(const ValueCell*, StoredValue*) {
  msgt(kTextBlobStore);
  return 1;
}

struct StoredFormRow {
  uint8_t type;
  int (*store)(const ValueCell* value, StoredValue* out);
};
// Searched by data type in dbStoredForm. A type without a row here is refused there with
// kMsgStoreBadType, so a new storable type needs its row.
constexpr StoredFormRow kStoredForms[] = {
    {kTypeCharacter, storeCharacter}, {kTypeRaw, storeCharacter},   {kTypeRowid, storeCharacter},
    {kTypeDate, storeDate},           {kTypeLogical, storeLogical}, {kTypeInteger, storeInteger},
    {kTypeRecid, storeInteger},       {kTypeHandle, storeInteger},  {kTypeComHandle, storeInteger},
    {kTypeDecimal, storeDecimal},     {kTypeMemptr, storeRawEight}, {18, storeBlob},
    {19, storeBlob},
};

}  // namespace

// Builds a zeroed raw cell with room for length bytes and returns where they go. Each call
// reassigns the cells, so a pointer from an earlier call must not be used again. The length is
// kept in a signed 16-bit member and has to fit it.
uint8_t* StoredValue::reserve(int length) {
  // One cell serves as the header and the payload is rounded up to whole cells. If a cell took 16
  // bytes, a length of 20 would give 1 + 35 / 16 = 3 cells and a capacity of 32.
  const size_t count = 1 + (static_cast<size_t>(length) + sizeof(ValueCell) - 1) / sizeof(ValueCell);
  cells_.assign(count, ValueCell{});
  ValueCell* cell = cells_.data();
  cell->type = kItemRawBytes;
  cell->length = static_cast<int16_t>(length);
  cell->capacity = static_cast<uint16_t>(count * sizeof(ValueCell) - sizeof(ValueCell));
  return cell->value;
}

int dbStoredForm(const ValueCell* value, StoredValue* out) {
  // Special values travel in the flags with an empty payload. This comes before the type lookup,
  // so such a value is accepted even for a type that the table refuses or lacks.
  if (value->flags & kCellSpecialBits) {
    out->reserve(0);
    out->cell()->flags = value->flags;
    return 0;
  }
  for (const StoredFormRow& row : kStoredForms)
    if (row.type == value->type) return row.store(value, out);
  msgn(kMsgStoreBadType, {value->type});
  return 1;
}

// Packs digits held one per byte into two per byte, behind a byte that joins the sign bit with the
// low seven bits of value[2]. With value[0] = 1, value[1] = 3, value[2] = 2 and digits 1, 2, 3 the
// output is 0x82 0x12 0x3F and the result is 3. The caller's array must hold one byte plus half
// the digit count, rounded up.
int dbDecimalPack(const ValueCell* value, uint8_t* out) {
  const uint8_t sign = value->value[0];
  // A count beyond the longest decimal is cut there, never read past the cell.
  const int count = std::min<int>(value->value[1], kRecDecimalDigitsMax);
  const uint8_t* digits = value->value + kDecHeaderBytes;
  out[0] = static_cast<uint8_t>((value->value[2] & 0x7F) | (sign ? 0x80 : 0));
  int length = 1;
  for (int i = 0; i < count; i += 2) {
    // An odd count leaves the last low half without a digit; 0x0F fills it, which no decimal digit
    // can equal.
    const uint8_t low = i + 1 < count ? digits[i + 1] : 0x0F;
    out[length++] = static_cast<uint8_t>((digits[i] << 4) | low);
  }
  return length;
}

// Returns 1, with a message and the SQL state set, when a special value may not go into the field,
// and 0 when it may. Only fields of an active index are refused, and tables flagged
// kTableNoKeyCheck are exempt.
int dbFieldCheckKeyUpdate(const BufferDesc* buffer, int field) {
  const TableCacheEntry* table = tableOfBuffer(buffer);
  if (!table || (table->flags & kTableNoKeyCheck)) return 0;
  const IndexFieldEntry* entry = indexFieldOf(table, field);
  if (!entry || !(entry->flags & kIndexFieldActive)) return 0;
  // The _File record of a sequence may leave its key field unknown.
  if (table->number == -1 && field == 29 && buffer->image) {
    // The first cell is the header and the other three are space for the text, hence the capacity
    // of the array less one cell.
    ValueCell name[4]{};
    name[0].type = kTypeCharacter;
    name[0].capacity = sizeof name - sizeof(ValueCell);
    const picb* image = buffer->image;
    const RecImage view{image->data, image->length + 1, buffer->table, buffer->recordId};
    // The length test makes the match exact, so a longer name that merely starts with "_sequence"
    // is still refused. A failed extract also ends in the refusal.
    if (recImageFieldExtract(view, 2, name, kFieldQuiet) == kFieldOk && name[0].length == 9 &&
        std::memcmp(name[0].value, "_sequence", 9) == 0)
      return 0;
  }
  msgn(kMsgKeyFieldSpecial, {fieldLabel(table, field).c_str()});
  sqlSetState(kSqlStateKeyViolation, 0);
  return 1;
}

namespace dvzentry {

int dbFieldGet(BufferDesc* buffer, int field, ValueCell* out) {
  // Field 0 stands for the record id. It comes from the buffer and not the image, so it can be
  // read when no image is present.
  if (field == 0) {
    cellSet(out, buffer->recordId);
    out->length = sizeof buffer->recordId;
    out->flags = 0;
    return kFieldEntryOk;
  }
  // Reads and stores work on the buffer's own image, as the record edits do.
  const picb* image = buffer->image;
  if (!tableOfBuffer(buffer) || !image || !image->data) return kFieldEntryMissing;
  const RecImage view{image->data, image->length + 1, buffer->table, buffer->recordId};
  const int status = recImageFieldExtract(view, field, out, kFieldQuiet);
  if (status == kFieldOk) return kFieldEntryOk;
  // Just these two statuses are reported here; other failures return kFieldEntryMissing without a
  // message from this function.
  if (status == kFieldAbsent || status == kFieldNoElement)
    msgn(kMsgFieldNotInRecord, {field, tableNameOf(buffer), buffer->table, buffer->recordId});
  return kFieldEntryMissing;
}

// Checks the key rule, converts the value and only then touches the image, so a refused or
// unconvertible value leaves the record as it was.
int dbFieldPut(BufferDesc* buffer, int field, const ValueCell* value) {
  const TableCacheEntry* table = tableOfBuffer(buffer);
  if ((value->flags & kCellSpecialBits) && dbFieldCheckKeyUpdate(buffer, field))
    return kFieldEntryKeyRefused;
  StoredValue stored;
  if (dbStoredForm(value, &stored) != 0) return kFieldEntryFailed;
  // Called before the in-place update, while the image still holds the field's old value.
  if (const IndexFieldEntry* entry = indexFieldOf(table, field); entry && (entry->flags & kIndexFieldWord))
    wbNoteFieldUpdate(bfRecordBuffer(buffer), field);
  switch (recFieldUpdateInPlace(bfRecordBuffer(buffer), field, stored.cell(), 0)) {
    case 2: return kFieldEntryMissing;
    case 4: return kFieldEntryKeyRefused;
    default: return kFieldEntryOk;
  }
}

// Stores the image as a new record and moves the buffer from its temporary id to the assigned one.
// On failure the image keeps its old id and its pending flags, since both change only after the
// status checks.
int dbRecordCreate(BufferDesc* buffer) {
  picb* image = recordImageOf(buffer);
  if (!image) {
    msgn(kMsgRecordCreateFailed, {-1});
    return 2;
  }
  DsmRecordDesc record = recordDescOf(buffer, image);
  // Cleared so that the id tested below can only come from the create call, never from the
  // temporary one.
  record.recordId = 0;
  // Saved here because the image's id is overwritten before lbiNoteCreate needs the old one.
  const int64_t tempRecid = image->recordId;
  int status = 0;
  if (remoteRecord()) {
    uint32_t id = 0;
    status = ncrCreate(netSlot(), static_cast<uint16_t>(buffer->table), {record.image, record.length}, &id);
    record.recordId = id;
  } else {
    DsmContext* context = recordContext("recordCreate");
    status = countedRecordCall([&] { return dsmRecordCreate(context, &record, 0); });
  }
  // A stop is passed up without a message; a lock conflict gets its own, and other failures become
  // 2.
  if (status == kBfStop) return kBfStop;
  if (status == kDbLockConflict) {
    msgn(kMsgRecordCreateConflict, {tableNameOf(buffer)});
    return kDbLockConflict;
  }
  // A zero status without a positive id counts as a failure too.
  if (status != 0 || record.recordId <= 0) {
    msgn(kMsgRecordCreateFailed, {status});
    return 2;
  }
  image->recordId = record.recordId;
  buffer->recordId = record.recordId;
  // The meta-schema's own create checks belong to the schema maintenance.
  if (metaSchemaTable(buffer->table)) dbEntryNotBuilt("DEVEVOZA", "metaSchemaCreateCheck");
  // Runs once the buffer carries the new id, and receives the temporary id to tell the two apart.
  lbiNoteCreate(bfRecordBuffer(buffer), tempRecid);
  image->flags &= static_cast<uint8_t>(~(kImageCreatePending | kImagePendingWrite));
  return 0;
}

int dbBufferKeysRefresh(BufferDesc* buffer) { return wbBufferKeysRefresh(bfRecordBuffer(buffer), -1); }

int dbBufferAlloc(BufferDesc* buffer, int kind) {
  // The index maintenance keeps its per-buffer books for this type.
  rnFieldTrackAlloc(bfRecordBuffer(buffer), kind);
  return 0;
}

int dbBufferClearChanges(BufferDesc* buffer, int, int wasFirstHolder) {
  // The holders that remain see every index as possibly changed.
  picb* image = recordImageOf(buffer);
  // Nothing is marked unless the leaving buffer was the first holder and the image still has a
  // holder.
  if (wasFirstHolder && image && image->holder) bfMarkIndexes(image, 0);
  return 0;
}

void dbBufferResetFlags(BufferDesc* buffer) {
  // A new record has no index entries yet to compare against.
  if (picb* image = buffer->image) bfMarkIndexes(image, (image->flags & kImageCreatePending) ? 1 : 0);
}

int dbObjectLock(BufferDesc* buffer, int mode, const char* name) {
  // The image's id is preferred here, while dbObjectUnlock prefers the buffer's.
  const picb* image = recordImageOf(buffer);
  const int64_t recordId = image ? image->recordId : buffer->recordId;
  if (remoteRecord())
    return ncrRecordLock(netSlot(), buffer->table, static_cast<uint32_t>(recordId), 0, static_cast<uint8_t>(mode));
  DsmContext* context = recordContext("objectLock");
  return countedRecordCall(
      [&] { return dsmObjectLock(context, buffer->table, kObjectKindRecord, recordId, mode, 1, name); });
}

// With a buffer, its record id replaces the one passed in, but a nonzero table argument stands:
// table 0 on a buffer of table 12 unlocks in 12, and table 7 stays 7. Without a buffer both
// arguments are used as given. The result is 0 except for a virtual table, whose negative number
// is returned.
int dbObjectUnlock(BufferDesc* buffer, int table, int64_t recordId) {
  int number = table;
  if (buffer) {
    // The virtual system tables below the meta-schema hold no record locks.
    if (buffer->table < kMetaSchemaLowest) return buffer->table;
    const picb* image = recordImageOf(buffer);
    recordId = buffer->recordId ? buffer->recordId : image ? image->recordId : recordId;
    if (number == 0) number = buffer->table;
  }
  if (remoteRecord()) {
    // Nothing to tell a server whose link is lost.
    const NcsConnection* link = ncsConnection(netSlot());
    if (link && link->remote && !link->net.lost)
      ncrObjectUnlock(netSlot(), static_cast<uint32_t>(recordId), static_cast<uint16_t>(number));
    return 0;
  }
  DsmContext* context = recordContext("objectUnlock");
  if (!context) return 0;
  // The storage manager's status is dropped, so callers cannot learn from the result whether a
  // lock was released.
  countedRecordCall([&] { return dsmObjectUnlock(context, number, kObjectKindRecord, recordId, 0, nullptr); });
  return 0;
}

int dbRecordCreateIfTemp(BufferDesc* buffer) {
  picb* image = recordImageOf(buffer);
  if (image) image->typeInfo = dbTypeInfoDevevoza();
  // A meta-schema record exists from its creation on; others when written.
  return metaSchemaTable(buffer->table) ? dbRecordCreate(buffer) : 0;
}

int dbRecordDelete(BufferDesc* buffer) {
  // Must succeed before the delete is sent; a nonzero result ends the call with the record still
  // stored.
  if (wbNoteRecordDelete(bfRecordBuffer(buffer)) != 0) return kBfStop;
  picb* image = recordImageOf(buffer);
  // A delete needs just the id and table, so no image data is passed.
  DsmRecordDesc record{image ? image->recordId : buffer->recordId, buffer->table, nullptr, 0, 0};
  if (remoteRecord())
    return ncrDelete(netSlot(), static_cast<uint32_t>(record.recordId), static_cast<uint16_t>(buffer->table));
  DsmContext* context = recordContext("recordDelete");
  return countedRecordCall([&] { return dsmRecordDelete(context, &record, 0, lockLabelOf(buffer)); });
}

// Sends the whole stored image, not single fields, under the image's id or else the buffer's.
// Returns -1 when there is no image to write.
int dbRecordWrite(BufferDesc* buffer) {
  picb* image = recordImageOf(buffer);
  if (!image) return -1;
  DsmRecordDesc record = recordDescOf(buffer, image);
  if (remoteRecord())
    return ncrUpdate(netSlot(), static_cast<uint32_t>(record.recordId), static_cast<uint16_t>(buffer->table),
                     {record.image, record.length});
  DsmContext* context = recordContext("recordWrite");
  return countedRecordCall(
      [&] { return dsmRecordUpdate(context, &record, kDsmTableFromImage, lockLabelOf(buffer)); });
}

int dbRecordUpdate(BufferDesc* buffer) {
  if (const int status = dbRecordWrite(buffer); status != 0) return status;
  // Reached only after a successful write, so a failed one leaves no note behind.
  lbiNoteRecordUpdate(bfRecordBuffer(buffer), 1);
  return 0;
}

// Returns 0 for an unchanged or missing image, 3 when the record check fails and 1 when
// wbNoteRecordUpdate does. The note comes second, so it is made only for records that passed the
// check.
int dbRecordCheckAvailable(BufferDesc* buffer) {
  const picb* image = recordImageOf(buffer);
  if (!image || !(image->flags & kImageChanged)) return 0;
  if (recRecordCheck(bfRecordBuffer(buffer)) != 0) return 3;
  if (wbNoteRecordUpdate(bfRecordBuffer(buffer)) != 0) return 1;
  return 0;
}

// A remote database's key entries send the key item (a KeyValue) itself.
int dbKeyCreate(BufferDesc* buffer, void* key) {
  // The remote path dereferences the key, so null is turned away first. What key points to depends
  // on the connection: a KeyValue for a remote database, a DsmKey for a local one.
  if (remoteRecord() && !key) return -1;
  if (remoteRecord())
    return ncrKey(netSlot(), true, static_cast<uint32_t>(buffer->recordId), static_cast<uint16_t>(buffer->table),
                  *static_cast<const KeyValue*>(key));
  DsmContext* context = recordContext("keyCreate");
  return countedRecordCall([&] {
    return dsmKeyCreate(context, static_cast<DsmKey*>(key), buffer->table, buffer->recordId,
                        lockLabelOf(buffer));
  });
}

// Follows the same key rules as dbKeyCreate; the false passed to ncrKey is what selects deletion.
int dbKeyDelete(BufferDesc* buffer, void* key) {
  if (remoteRecord() && !key) return -1;
  if (remoteRecord())
    return ncrKey(netSlot(), false, static_cast<uint32_t>(buffer->recordId), static_cast<uint16_t>(buffer->table),
                  *static_cast<const KeyValue*>(key));
  DsmContext* context = recordContext("keyDelete");
  return countedRecordCall([&] {
    return dsmKeyDelete(context, static_cast<DsmKey*>(key), buffer->table, buffer->recordId, 0,
                        lockLabelOf(buffer));
  });
}

// Creates an index object for the table. The number goes in as a request and may come back
// changed; numberOut and root may each be null and are written only on success. Returns -1 without
// a storage manager.
int dbObjectCreate(int area, int number, int kind, int* numberOut, int64_t* root, int table) {
  DsmContext* context = recordContext("objectCreate");
  if (!context) return -1;
  return countedRecordCall([&] {
    int assigned = number;
    int64_t block = 0;
    int64_t made = 0;
    const int status = dsmObjectCreate(context, area, &assigned, kOmIndex, kind, 0, table, &block, &made);
    if (status == 0) {
      if (numberOut) *numberOut = assigned;
      if (root) *root = made;
    }
    return status;
  });
}

// Removes an index object, so it needs the owning table as well as the object's number.
int dbObjectDelete(int number, int table) {
  DsmContext* context = recordContext("objectDelete");
  if (!context) return -1;
  return countedRecordCall([&] { return dsmObjectDelete(context, number, kOmIndex, table, nullptr); });
}

// Here the table number is itself the object number, so the owning-table argument is 0.
int dbStorageObjectDelete(int table) {
  DsmContext* context = recordContext("storageObjectDelete");
  if (!context) return -1;
  return countedRecordCall([&] { return dsmObjectDelete(context, table, kOmTable, 0, nullptr); });
}

}  // namespace dvzentry
