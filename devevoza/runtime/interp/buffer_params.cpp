// Buffer parameters on the callee's side. A buffer parameter's slot in the
// callee's buffer table is built without a buffer (numbered -1, -2, ... in
// the order of the parameters); the call puts the caller's buffer there,
// so that the callee reads and changes the caller's record, and gives the
// buffer the parameter's name while the call lasts. At exit the buffer
// gets its own name back and leaves the slot before the callee releases
// its buffers, which never touch the caller's.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"

namespace {

// The slot of the callee's `ordinal`-th buffer parameter; none when the
// procedure declares fewer.
BufferSlot* bufferParamSlot(Activation* callee, int ordinal, int* index) {
  for (int i = 0; callee->buffers && !callee->buffers[i].end; ++i) {
    BufferSlot& slot = callee->buffers[i];
    if ((slot.flags & kSlotParameter) && slot.index == -ordinal) {
      *index = i;
      return &slot;
    }
  }
  return nullptr;
}

const char* textOr(uint16_t handle, const char* otherwise) {
  const char* text = handle ? rcTextPtr(handle) : nullptr;
  return text ? text : otherwise;
}

// What the formal's buffer definition expects of the caller's buffer: its
// table (a temp-table by its definition's name) and database.
BufferFormal bufferFormalOf(const Activation& callee, const ParamRecord& formal, const TableEntry& definition,
                            const BufferDesc& caller, bool trigger) {
  BufferFormal expected{};
  expected.parameter = textOr(static_cast<uint16_t>(formal.kind), "");
  expected.tempTable = rnBufferDefIsTempTable(definition);
  if (expected.tempTable) {
    expected.table = textOr(definition.definitionName, textOr(definition.name, ""));
    DbConnEntry* temp = dbTempTablesEntry();
    expected.database = temp && temp->main ? temp->main->slot : -1;
  } else {
    expected.table = textOr(definition.schemaName, textOr(definition.name, ""));
    DbCacheEntry* database = rnBufferDefDatabase(callee, definition);
    // A database the caller did not bind matches no buffer. A schema
    // trigger's call binds none for the session's default database (the
    // one it was compiled against): its buffer is the record's own, of the
    // database the trigger belongs to.
    if (database) expected.database = database->slot;
    else expected.database = trigger ? caller.database : -1;
  }
  return expected;
}

}  // namespace

int rnBindBufferParam(Activation* callee, const ParamRecord& formal, int ordinal, ParamEntry& entry, ParamList* list,
                      bool trigger) {
  BufferDesc* caller = entry.buffer ? bfDesc(entry.buffer) : nullptr;
  const auto* definition = reinterpret_cast<const TableEntry*>(rnInitValRecord(formal.variable, sizeof(TableEntry)));
  int index = 0;
  BufferSlot* slot = bufferParamSlot(callee, ordinal, &index);
  if (!slot || !definition || !caller) {
    const char* table = definition ? textOr(definition->schemaName, textOr(definition->name, "")) : "";
    msgn(kMsgBufferParamMissing, {callee->name, table, caller && caller->name ? caller->name : ""});
    return -1;
  }
  const BufferFormal expected = bufferFormalOf(*callee, formal, *definition, *caller, trigger);
  if (rnBufferParamMatch(entry.buffer, expected, callee->name, trigger) != 0) return -1;
  slot->buffer = entry.buffer;
  entry.calleeVariable = static_cast<int16_t>(index);
  entry.calleeMode = kModeBuffer;
  entry.savedBufferName = caller->name;
  if (const char* name = formal.kind > 0 ? rcTextPtr(static_cast<uint16_t>(formal.kind)) : nullptr) {
    caller->name = name;
    list->flags |= kParamsBufferNamesReplaced;
  }
  return 0;
}

void rnBufferParamsRestore(Activation* callee, ParamList* list) {
  for (int i = 0; i < list->count; ++i) {
    ParamEntry& entry = list->entries[i];
    if (entry.calleeMode != kModeBuffer || !entry.buffer) continue;
    bfDesc(entry.buffer)->name = entry.savedBufferName;
    if (callee->buffers && entry.calleeVariable >= 0) callee->buffers[entry.calleeVariable].buffer = nullptr;
    entry.calleeMode = 0;
  }
  list->flags &= static_cast<uint8_t>(~kParamsBufferNamesReplaced);
}
