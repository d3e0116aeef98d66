// The DEVEVOZA type's lookup of fields by name: the _Field records whose
// name begins with a name (abbreviations included, as field names may be
// abbreviated), found through the name index with the name keyed as every
// character key is, in the connection's collation.
#include <cstring>
#include <vector>

#include "devevoza/dbaccess/devevoza_entries.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/name_resolve.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/key_text.h"

namespace {

constexpr int kNameKeyFieldTable = 2;      // _Field: its table's _File record id
constexpr int kNameKeyRecordRoom = 32000;  // a _Field record

// The low and high keys of the names that begin with `name`, of one table
// (index 2) or of all (index 3). False when the name does not fit a key.
bool nameKeyBracket(const FieldNameKeyRequest& request, const DbConnectRecord& connection, DsmKey* low,
                    DsmKey* high) {
  uint8_t text[kDsmKeyMax + kKeyTextOverrun];
  const char* name = request.name ? request.name : "";
  const int length = keyTextSortForm(text, kDsmKeyMax, name, static_cast<int>(std::strlen(name)), false, false,
                                     connection.collation, connection.chars);
  if (length < 0) return false;
  DsmKeyComponent table{};
  table.type = kRecLong;
  table.value.integer = static_cast<int32_t>(request.tableRecid);
  DsmKeyComponent named{};
  named.type = kRecCharacter;
  named.value.bytes = {text, static_cast<uint32_t>(length), static_cast<uint32_t>(length)};
  DsmKeyComponent* const byTable[] = {&table, &named};
  DsmKeyComponent* const byName[] = {&named};
  const bool ofTable = request.tableRecid != 0;
  return keyBracketBuild(kKeyFormStored, 0, ofTable ? kIxFieldByTableName : kIxFieldByName, ofTable ? 2 : 1,
                         kFindBegins, ofTable ? byTable : byName, nullptr, -1, low, -1, high) == kKeyOk;
}

// The _File record id a _Field record names; 0 when it cannot be read.
int64_t tableOfField(DsmContext* context, int64_t fieldRecid, std::vector<uint8_t>* room) {
  DsmRecordDesc record{fieldRecid, kMetaField, room->data(), 0, static_cast<uint32_t>(room->size())};
  if (dsmRecordGet(context, &record, 0) != 0) return 0;
  int32_t recid = 0;
  int indicator = 0;
  if (recGetLONG(room->data(), kNameKeyFieldTable, 0, &recid, &indicator) != kRecOk || indicator != kRecValue)
    return 0;
  return recid;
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
  if (!nameKeyBracket(*request, *connection, &low, &high)) return 0;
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
