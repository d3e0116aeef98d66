// The DEVEVOZA type's lookup of fields by name: the _Field records whose
// name begins with a name (abbreviations included, as field names may be
// abbreviated), found through the name index with the name keyed as every
// bracket key is, in the connection's collation.
#include <cstring>
#include <vector>

#include "devevoza/dbaccess/devevoza_entries.h"
#include "devevoza/dbaccess/key_components.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/name_resolve.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr int kNameKeyFieldTable = 2;      // _Field: its table's _File record id
constexpr int kNameKeyRecordRoom = 32000;  // a _Field record
constexpr uint8_t kNameKeyPrefixEnd = 0xFF;

// The key of the names that begin with the request's name, of one table
// (index 2) or of all (index 3), built as every bracket key is; the high
// key's name ends in the byte every continuation of the name sorts below.
// False when the name does not fit a key.
bool nameKey(const FieldNameKeyRequest& request, const DbConnectRecord& connection, bool high, DsmKey* out) {
  const char* name = request.name ? request.name : "";
  const size_t length = std::strlen(name);
  if (length > kKeyComponentCapacity + 8) return false;
  alignas(8) uint8_t room[sizeof(ValueCell) + kKeyComponentCapacity + 8] = {};
  auto* text = reinterpret_cast<ValueCell*>(room);
  text->type = kTypeCharacter;
  text->capacity = kKeyComponentCapacity + 8;
  text->length = static_cast<int16_t>(length);
  std::memcpy(text->value, name, length);
  ValueCell table{};
  cellSetScalar(&table, kTypeRecid, static_cast<int32_t>(request.tableRecid));
  const bool ofTable = request.tableRecid != 0;
  const ValueCell* values[] = {&table, text};
  const int count = ofTable ? 2 : 1;
  KeyValue key{};
  key.capacity = kKeyValueMax;
  if (keyStructInit(&key, ofTable ? kIxFieldByTableName : kIxFieldByName, count, 0) != 0) return false;
  for (int i = 0; i < count; ++i) {
    BracketComponent c;
    if (keyEncodeComponent(&c, values[ofTable ? i : 1], connection.collation, connection.chars) != 0) return false;
    if (high && i == count - 1) {
      if (c.length >= c.capacity) return false;
      c.bytes[c.length++] = kNameKeyPrefixEnd;
    }
    const KeyComponent component{c.length, c.kind, c.flags, c.bytes};
    if (keyStructAppend(&key, &component, i + 1) != 0) return false;
  }
  return utDitemToStruct(&key, out) == 0;
}

// The _File record id a _Field record names; 0 when it cannot be read.
int64_t tableOfField(DsmContext* context, int64_t fieldRecid, std::vector<uint8_t>* room) {
  DsmRecordDesc record{fieldRecid, kMetaField, room->data(), 0, static_cast<uint32_t>(room->size())};
  if (dsmRecordGet(context, &record, 0) != 0) return 0;
  RecFieldValue value{};
  value.type = kRecLong;
  if (recGetFieldLimit(room->data(), kNameKeyFieldTable, 0, &value, room->data() + record.length) != kRecOk ||
      value.indicator != kRecValue)
    return 0;
  return value.value.integer;
}

bool stopAsked(const DsmContext* context) { return context->user && (context->user->stopFlags & kUserStopRequest); }

}  // namespace

namespace dvzentry {

int dbFindByNameKey(int /*slot*/, void* argument) {
  auto* request = static_cast<FieldNameKeyRequest*>(argument);
  request->count = 0;
  const DbConnectRecord* connection = dbCurrent().connection;
  if (connection && connection->remote) dbEntryNotBuilt("DEVEVOZA", "findByNameKey");
  DsmContext* context = connection ? connection->dsm : nullptr;
  if (!context || stopAsked(context)) return kStatusFailed;
  DsmKey low{};
  DsmKey high{};
  // A name longer than any key names no field.
  if (!nameKey(*request, *connection, false, &low) || !nameKey(*request, *connection, true, &high)) return 0;
  const int index = request->tableRecid != 0 ? kIxFieldByTableName : kIxFieldByName;
  int cursor = -1;
  if (dsmCursorCreate(context, kMetaField, index, &cursor, 0) != 0) return kStatusFailed;
  std::vector<uint8_t> room;
  int status = 0;
  for (int mode = kCxModeFirst;; mode = kCxModeNext) {
    if (stopAsked(context)) {
      status = kStatusFailed;
      break;
    }
    int64_t fieldRecid = 0;
    status = dsmCursorFind(context, cursor, &low, &high, 1, mode, 0, nullptr, &fieldRecid, nullptr);
    if (status != 0) break;
    // Past the room the caller only learns how many there are.
    if (request->count < request->capacity) {
      int64_t tableRecid = request->tableRecid;
      if (tableRecid == 0) {
        if (room.empty()) room.resize(kNameKeyRecordRoom);
        tableRecid = tableOfField(context, fieldRecid, &room);
      }
      request->pairs[request->count] = {fieldRecid, tableRecid};
    }
    ++request->count;
  }
  dsmCursorDelete(context, cursor, 0);
  if (status != kCxNotFound) return kStatusFailed;
  return request->count;
}

}  // namespace dvzentry
