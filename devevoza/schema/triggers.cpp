// Schema triggers of a table: the seven table events and the ASSIGN
// triggers of its fields, and the procedure name a trigger runs.
#include <cstring>
#include <string>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/path.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {

// The index of an event in the list below is also its index in `table->triggers`, so reordering
// the list changes what each slot means.
struct TriggerEvent {
  const char* name;
  uint8_t bit;  // in byte 0 of the table's per-field byte array
};
// The seven slots, in slot order.
constexpr TriggerEvent kTriggerEvents[kTableTriggerSlots] = {
    {"CREATE", 0x1},  {"DELETE", 0x2}, {"FIND", 0x4}, {"WRITE", 0x8},
    {"REPLICATION-CREATE", 0x20}, {"REPLICATION-DELETE", 0x40}, {"REPLICATION-WRITE", 0x80}};
// Tested in a field's own byte, never in byte 0, so it does not clash with the 0x4 of FIND.
constexpr uint8_t kFieldAssignBit = 0x4;
// The one bit of byte 0 that the seven table events leave free.
constexpr uint8_t kAnyFieldTrigger = 0x10;

// Table-trigger positions.
constexpr int kTtEvent = 3;
constexpr int kTtProcedure = 4;
constexpr int kTtOverride = 5;
constexpr int kTtChecksum = 6;
// Field-trigger positions.
constexpr int kFtField = 2;
constexpr int kFtEvent = 5;
constexpr int kFtProcedure = 6;
constexpr int kFtOverride = 7;
constexpr int kFtChecksum = 8;
constexpr int kFieldTypePos = 5;
constexpr int kFieldExtentPos = 16;

struct TriggerLocation {
  std::string location;
  int library = 0;
};
// One state shared by all databases. Names are built while triggers are loaded, so a new location
// does not reach tables whose triggers are already loaded.
TriggerLocation& triggerLocation() {
  static TriggerLocation state;
  return state;
}

int eventSlot(const char* event) {
  for (int i = 0; i < kTableTriggerSlots; ++i)
    if (utStrCmpNoCaseTrim(event, kTriggerEvents[i].name) == 0) return i;
  return -1;
}

}  // namespace

void scTriggerLocationSet(const char* location, int libraryFlag) {
  // A null location becomes empty, which makes scTriggerProcName leave names as they are.
  triggerLocation().location = location ? location : "";
  triggerLocation().library = libraryFlag;
}

// With location "lib.pl" and the library flag, "a/b.p" becomes "lib.pl<<a/b.r>>"; without the
// flag, location "src" gives "src\a/b.p". An explicit path is returned unchanged.
char* scTriggerProcName(Pool* pool, const char* name, const char* location, int libraryFlag) {
  std::string result = name ? name : "";
  if (location && *location && !pathIsExplicit(result.c_str())) {
    std::string where = location;
    if (libraryFlag) {
      // For a name without a dot, rfind gives npos and substr keeps the whole name.
      std::string stem = result.substr(0, result.rfind('.'));
      result = where + "<<" + stem + ".r>>";
    } else {
      const char last = where.empty() ? '/' : where.back();
      // A colon counts as a separator, so "C:" and "b.p" join to "C:b.p" without a backslash.
      const bool separated = last == '/' || last == '\\' || last == ':';
      result = where + (separated ? "" : "\\") + result;
    }
  }
  return scPoolText(pool, result.c_str());
}

// Byte 0 decides whether the trigger table is queried at all. `table->triggers` doubles as the
// loaded mark, so it is set only after a complete walk; after a failure it stays null and the next
// call starts over with new slots.
int scTableTriggersLoad(TableCacheEntry* table) {
  const uint8_t bits = table->fieldBytes ? table->fieldBytes[0] : 0;
  uint8_t tableBits = 0;
  for (const TriggerEvent& event : kTriggerEvents) tableBits |= event.bit;
  if (!(bits & tableBits) || table->triggers) return 0;
  Pool* pool = &table->schema->owner->pool;
  // The memory is zeroed, so a slot that receives no trigger keeps flags 0 and a null procedure.
  auto* slots = static_cast<TriggerEntry*>(poolAllocZ(pool, sizeof(TriggerEntry) * kTableTriggerSlots));
  MetaKeyPart key{table->recordId, nullptr};
  MetaQuery* query = bufOpenEqualQuery(kMetaTableTrigger, kIxTableTrigger, table->schema->ownerSlot, &key, 1);
  int status;
  int result = 0;
  while ((status = bufNextRecord(query)) == 0) {
    std::string event = bufGetTextOrEmpty(query, kTtEvent);
    int slot = eventSlot(event.c_str());
    if (slot < 0) {
      msgn(kMsgTableTriggerEvent, {event.c_str(), table->name});
      result = -1;
      // `status` is still 0 at this point, so `result` alone carries the failure past the loop.
      break;
    }
    // A stored trigger whose bit is not set in byte 0 is passed over.
    if (!(bits & kTriggerEvents[slot].bit)) continue;
    const char* procedure = bufGetStringField(query, kTtProcedure);
    if (!procedure || !*procedure) continue;
    TriggerEntry& entry = slots[slot];
    entry.procedure = scTriggerProcName(pool, procedure, triggerLocation().location.c_str(),
                                        triggerLocation().library);
    entry.flags = 0x1;
    if (bufGetLogicalField(query, kTtOverride)) entry.flags |= 0x2;
    if (!bufFieldIsUnknown(query, kTtChecksum)) {
      // This flag tells a stored checksum of 0 from none at all. The value keeps only its low 16
      // bits: 65537 becomes 1.
      entry.flags |= 0x8;
      entry.checksum = static_cast<uint16_t>(bufGetIntField(query, kTtChecksum));
    }
  }
  bufCloseQuery(query);
  // A walk that stops on a read failure must not pass for one that reached the last record.
  if (result == 0 && status == kStatusFailed) result = -1;
  if (result == 0) table->triggers = slots;
  return result;
}

int scFieldTriggersLoad(TableCacheEntry* table) {
  if (!table->fieldBytes || !(table->fieldBytes[0] & kAnyFieldTrigger) || table->fieldTriggers) return 0;
  Pool* pool = &table->schema->owner->pool;
  const int database = table->schema->ownerSlot;
  // Positions 2 to fieldCount need at most fieldCount - 1 entries, and one more ends the list:
  // with 5 fields, 4 entries and the end fit into the 6 allocated.
  auto* list = static_cast<FieldTriggerEntry*>(
      poolAllocZ(pool, sizeof(FieldTriggerEntry) * static_cast<size_t>(table->fieldCount + 1)));
  int used = 0;
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, database);
  int result = 0;
  for (int position = 2; position <= table->fieldCount && result == 0; ++position) {
    // Byte 0 belongs to the table, so the field at position 2 has byte 1. The length test comes
    // first to keep the read inside the array.
    if (position - 1 >= table->fieldByteCount || !(table->fieldBytes[position - 1] & kFieldAssignBit)) continue;
    MetaKeyPart keys[2] = {{table->recordId, nullptr}, {position, nullptr}};
    MetaQuery* query = bufOpenEqualQuery(kMetaFieldTrigger, kIxFieldTrigger, database, keys, 2);
    int status = bufNextRecord(query);
    FieldTriggerEntry& entry = list[used];
    entry.position = static_cast<int16_t>(position);
    if (status == kStatusFailed) {
      result = -1;
    } else if (status == 0 && !bufFieldIsUnknown(query, kFtField) && !bufFieldIsUnknown(query, kFtEvent)) {
      std::string event = bufGetTextOrEmpty(query, kFtEvent);
      if (utStrCmpNoCaseTrim(event.c_str(), "assign") != 0) {
        msgn(kMsgFieldTriggerEvent, {event.c_str(), position, table->name});
        result = -1;
      } else {
        entry.fieldRecid = bufGetRecidField(query, kFtField);
        if (bufGetLogicalField(query, kFtOverride)) entry.flags |= 0x1;
        if (!bufFieldIsUnknown(query, kFtChecksum)) {
          entry.flags |= 0x2;
          entry.checksum = static_cast<uint16_t>(bufGetIntField(query, kFtChecksum));
        }
        entry.procedure = scTriggerProcName(pool, bufGetTextOrEmpty(query, kFtProcedure),
                                            triggerLocation().location.c_str(), triggerLocation().library);
        // If the field record cannot be read, the data type and extent stay 0 and the load goes
        // on.
        if (scdbk(field, entry.fieldRecid, 0) == 0) {
          entry.dataType = static_cast<uint8_t>(bufGetIntField(field, kFieldTypePos));
          entry.extent = static_cast<int16_t>(bufGetIntField(field, kFieldExtentPos));
        }
      }
    }
    bufCloseQuery(query);
    // The entry is used up even when no trigger record was found; it then keeps its position with
    // a fieldRecid of 0, which differs from the end mark.
    ++used;
  }
  bufRelease(field);
  if (result != 0) return -1;
  // Readers need this end mark because the number of entries is not stored with the list.
  list[used].fieldRecid = -1;
  // Set last, so the table never shows a partial list, and a failed load can be tried again.
  table->fieldTriggers = list;
  return 0;
}
