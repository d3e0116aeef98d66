// DEFINE TEMP-TABLE, DEFINE WORK-TABLE and DEFINE STREAM: the table's
// TableEntry, its named entry and definition, its fields (compiled by DEFINE
// VARIABLE under the table's definition state), its indexes, and the
// running CRC-16 that identifies the table's layout at run time.
#include <cstring>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/ident_check.h"
#include "devevoza/support/text.h"

namespace {

constexpr int kTtFailed = -1;
constexpr int kTtEndsStatement = -20;
constexpr int kBufSlotName = 0, kBufSlotFor = 1, kBufSlotParameter = 6, kBufSlotFields = 8, kBufSlotLabel = 12;
constexpr int16_t kBufferEntryNamed = 0x4000;
constexpr uint8_t kDefinitionCreated = 0x0F;
constexpr int kStreamsMax = 5;
constexpr size_t kStreamNameMax = 12;


// The message a routine kind gives for a table definition (0: allowed).
int refusedInRoutine(int kind, bool tempTable) {
  switch (kind) {
    case 1:
    case 64: return tempTable ? kMsgTempTableInProcedure : kMsgWorkTableInProcedure;
    case 2:
    case 4: return tempTable ? kMsgTempTableInUnit : kMsgWorkTableInUnit;
    case 128: return tempTable ? kMsgTempTableInFunction : kMsgWorkTableInFunction;
    default: return 0;
  }
}

bool namedEntryExists(const BlockContext* routine, const char* name) {
  for (const NamedEntry* named = routine->namedEntries; named; named = named->next)
    if (utStrCmpNoCaseTrim(named->name, name) == 0) return true;
  return false;
}

int16_t entryFlags(int16_t sharing, bool noUndo) {
  int16_t flags = (sharing == kNewShared || sharing == kNewGlobalShared) ? kTtEntryNewSharedFlags : kTtEntryFlags;
  if (noUndo) flags |= kTtEntryNoUndo;
  if (sharing == kShared) flags |= kTtEntryShared;
  return flags;
}

// The table as name resolution and index selection see it.
TableCacheEntry* newLocalTable(const char* name, bool tempTable) {
  auto* table = static_cast<TableCacheEntry*>(sessAllocCompile(sizeof(TableCacheEntry)));
  const size_t length = std::strlen(name);
  table->name = static_cast<char*>(sessAllocCompile(length + 1));
  std::memcpy(table->name, name, length + 1);
  table->schema = const_cast<DbCacheEntry*>(cmpSessionSettings().tempTableDb);
  table->flags = tempTable ? kTableTemp : kTableWork;
  table->permissions = kPermRead | kPermWrite | kPermCreate | kPermDelete;
  return table;
}

// Takes the fields this definition appended back out of the routine's list.
void dropFieldsOf(BlockContext* routine, int16_t tableId) {
  VariableEntry** link = &routine->variables;
  while (*link) {
    if (((*link)->flags & kVarTableField) && (*link)->scopeId == tableId) *link = (*link)->next;
    else link = &(*link)->next;
  }
}

int compileFields(const ParseNode* fields) {
  TempTableDefineState& state = cmpTempTableState();
  state.inFieldList = true;
  for (int i = 0; fields && i < fields->count; ++i) {
    ParseNode* field = fields->children[i];
    if (!field) continue;
    if (cmpDefineVariable(field) != 0) {
      state.inFieldList = false;
      return kTtFailed;
    }
  }
  state.inFieldList = false;
  return 0;
}

int compileIndexes(const ParseNode* indexes, TempIndexContext* context) {
  for (int i = 0; indexes && i < indexes->count; ++i)
    if (ParseNode* index = indexes->children[i]; index && cmpAddTempIndex(context, index) != 0) return kTtFailed;
  return 0;
}

int16_t fieldCountOf(const BlockContext* routine, int16_t tableId) {
  int16_t count = 0;
  for (const VariableEntry* field = routine->variables; field; field = field->next)
    if ((field->flags & kVarTableField) && field->scopeId == tableId) ++count;
  return count;
}

// The source of LIKE: a table definition of the routine chain of the same
// kind (a database table is not built yet). 0, or -1 after its message.
int likeSourceOf(const ParseNode* like, bool tempTable, NamedEntry** source) {
  const char* name = cmpLeafText(cmpChild(like, 0));
  const ParseNode* database = cmpChild(like, 1);
  TableCacheEntry* table = nullptr;
  if (cmpLookupTableByName(database ? cmpLeafText(database) : nullptr, name, &table, 0, nullptr, 0, nullptr) == 0 &&
      table) {
    cmpStopNotBuilt("LIKE a database table in a temp-table definition");
    return kTtFailed;
  }
  *source = database ? nullptr : cmpFindTempTableDef(name);
  if (!*source || !(*source)->definition) {
    msgn(kMsgLikeTableMissing, {name});
    return kTtFailed;
  }
  if ((((*source)->definition->kind & kTtTempTable) != 0) != tempTable) {
    msgn(kMsgLikeOtherKind);
    return kTtFailed;
  }
  return 0;
}

// LIKE another table definition: its fields copied under the new table id,
// NO-UNDO as the new table, positions kept; the next position follows the
// largest copied one.
void copyLikeFields(const NamedEntry* source, BlockContext* routine) {
  TempTableDefineState& state = cmpTempTableState();
  std::vector<VariableEntry*> copies;
  for (const VariableEntry* field = routine->variables; field; field = field->next)
    if ((field->flags & kVarTableField) && field->scopeId == source->tableId) {
      auto* copy = static_cast<VariableEntry*>(sessAllocCompile(sizeof(VariableEntry)));
      *copy = *field;
      copy->next = nullptr;
      copy->scopeId = state.tableId;
      copy->flags = static_cast<uint16_t>(state.noUndo ? (copy->flags | kVarNoUndo) : (copy->flags & ~kVarNoUndo));
      copies.push_back(copy);
    }
  for (VariableEntry* copy : copies) {
    cmpAppendNode(&routine->variables, copy);
    if (copy->position >= state.nextPosition) state.nextPosition = static_cast<int16_t>(copy->position + 1);
    uint8_t type[2];
    putU16BE(type, static_cast<uint16_t>(copy->dataType));
    cmpTempTableCrcAdd(type, sizeof type);
  }
}

// The definition's fields, indexes and CRC; on failure the fields are taken
// back out and the definition state cleared.
int defineContent(ParseNode* statement, TempTableDefinition* definition, BlockContext* routine,
                  const NamedEntry* likeSource) {
  TempTableDefineState& state = cmpTempTableState();
  const ParseNode* fields = cmpChild(statement, kTtSlotFields);
  bool anyField = false;
  for (int i = 0; fields && i < fields->count; ++i) anyField = anyField || fields->children[i];
  if (!anyField && !likeSource) {
    msgn(kMsgTableWithoutFields);
    return kTtFailed;
  }
  if (likeSource) copyLikeFields(likeSource, routine);
  if (compileFields(fields) != 0) return kTtFailed;
  definition->table->fieldCount = fieldCountOf(routine, state.tableId);
  if (!state.tempTable) return 0;  // a work-table keeps no indexes
  TempIndexContext indexes{};
  indexes.tableId = state.tableId;
  indexes.tableName = definition->name;
  indexes.definition = definition;
  if (likeSource && likeSource->definition->indexRows &&
      cmpCopyTempTableIndexes(&indexes, likeSource->definition, cmpChild(statement, kTtSlotUseIndex)) != 0)
    return kTtFailed;
  if (compileIndexes(cmpChild(statement, kTtSlotIndexes), &indexes) != 0) return kTtFailed;
  if (cmpFinishTempIndexes(&indexes, definition) != 0) return kTtFailed;
  state.crc = cmpTempIndexCrc(state.crc, definition);
  return 0;
}

}  // namespace


NamedEntry* cmpFindTempTableDef(const char* name) {
  for (BlockContext* routine = cmpBlockContext(); routine; routine = routine->enclosing)
    for (NamedEntry* named = routine->namedEntries; named; named = named->next)
      if ((named->flags & kNamedDefinition) && utStrCmpNoCaseTrim(named->name, name) == 0) return named;
  return nullptr;
}

int cmpDefineTempTable(ParseNode* statement) {
  BlockContext* routine = cmpBlockContext();
  CompileContext* context = cmpContext();
  const bool tempTable = cmpChild(statement, kTtSlotTempTable) != nullptr;
  if (const int message = refusedInRoutine(routine->routineKind, tempTable)) {
    msgn(message);
    return kTtFailed;
  }
  const char* name = cmpLeafText(cmpChild(statement, kTtSlotName));
  if (namedEntryExists(routine, name)) {
    msgn(kMsgTableNameDefined, {name});
    return kTtFailed;
  }
  if (utCheckIdent(name, 0) != 0) return kTtFailed;
  NamedEntry* likeSource = nullptr;
  if (const ParseNode* like = cmpChild(statement, kTtSlotLike); like && likeSourceOf(like, tempTable, &likeSource) != 0)
    return kTtFailed;

  const int16_t sharing = cmpSharingState(statement);
  // Without a NO-UNDO of its own a table LIKE another takes the source's.
  const bool noUndo = cmpChild(statement, kTtSlotNoUndo) != nullptr ||
                      (likeSource && (likeSource->definition->entry->flags & kTtEntryNoUndo));
  auto* entry = static_cast<TableEntry*>(rcInitValAlloc(sizeof(TableEntry)));
  entry->tableId = context->tableIdCounter++;
  entry->flags = entryFlags(sharing, noUndo);
  entry->kindBits = tempTable ? kTtKindTempTable : 0;
  if (tempTable && sharing == kNewGlobalShared) entry->kindBits |= kTtKindGlobal;
  const DbRefEntry* dbRef = cmpGetDbRefEntry(cmpSessionSettings().tempTableDb, nullptr);
  if (!dbRef) return kTtFailed;
  entry->dbRef = rcInitValHandle(const_cast<DbRefEntry*>(dbRef));
  const char* nameText = rcTextAdd(nullptr, name);
  if (!nameText) return kTtFailed;
  entry->name = entry->definitionName = rcTextHandle(nameText);

  auto* definition = static_cast<TempTableDefinition*>(sessAllocCompile(sizeof(TempTableDefinition)));
  definition->kind = tempTable ? kTtTempTable : kTtWorkTable;
  definition->database = cmpSessionSettings().tempTableDb;
  definition->name = nameText;
  definition->nameHandle = entry->name;
  definition->flags = kDefinitionCreated;
  definition->entry = entry;
  definition->table = newLocalTable(name, tempTable);

  TempTableDefineState& state = cmpTempTableState();
  state = TempTableDefineState{};
  state.sharingState = sharing;
  state.tableId = entry->tableId;
  state.nextPosition = tempTable ? 2 : 1;
  state.noUndo = noUndo;
  state.crc = noUndo ? 1 : 0;
  state.tempTable = tempTable;
  definition->likeSource = likeSource ? likeSource->table : nullptr;
  if (defineContent(statement, definition, routine, likeSource) != 0) {
    dropFieldsOf(routine, state.tableId);
    state = TempTableDefineState{};
    return kTtFailed;
  }

  // Only a complete definition becomes visible to the routine.
  auto* named = static_cast<NamedEntry*>(sessAllocCompile(sizeof(NamedEntry)));
  named->name = nameText;
  named->table = definition->table;
  named->tableId = entry->tableId;
  named->flags = kNamedDefinition;
  named->sharingState = sharing == kShared ? kNewShared : sharing;
  named->definition = definition;
  if (cmpChild(statement, kTtSlotMarker)) named->flags |= kNamedFieldNames;
  cmpAppendNode(&routine->namedEntries, named);
  ++context->tempTableCount;
  if (tempTable) definition->number = ++context->tempTableCount2;
  if (sharing == kShared) --context->tempTableCount;
  if (const ParseNode* label = cmpChild(statement, kTtSlotLabel))
    entry->label = rcTextHandle(rcTextAdd(nullptr, cmpLeafText(label)));
  if (!entry->label) entry->label = entry->name;
  entry->definitionWord = static_cast<int16_t>(state.crc);
  definition->lastPosition = static_cast<int16_t>(state.nextPosition - 1);
  cmpLinkTableEntry(entry, definition->table);
  state = TempTableDefineState{};
  return 0;
}

int cmpDefineBuffer(ParseNode* statement) {
  BlockContext* routine = cmpBlockContext();
  const int16_t sharing = cmpSharingState(statement);
  if (sharing != kNotShared && routine->routineKind != 0) {
    const int kind = routine->routineKind;
    const int message = kind == 1 || kind == 64 ? kMsgSharedBufferInProcedure
                        : kind == 128           ? kMsgSharedBufferInFunction
                                                : kMsgSharedBufferInUnit;
    msgn(message);
    return kTtEndsStatement;
  }
  if (cmpChild(statement, kBufSlotParameter)) {
    cmpStopNotBuilt("A buffer parameter");
    return kTtFailed;
  }
  const char* name = cmpLeafText(cmpChild(statement, kBufSlotName));
  if (namedEntryExists(routine, name)) {
    msgn(kMsgTableNameDefined, {name});
    return kTtFailed;
  }
  if (utCheckIdent(name, 0) != 0) return kTtFailed;
  const ParseNode* forTable = cmpChild(statement, kBufSlotFor);
  const char* tableName = cmpLeafText(cmpChild(forTable, 0));
  const ParseNode* database = cmpChild(forTable, 1);
  const char* qualifier = database ? cmpLeafText(database) : nullptr;

  auto* named = static_cast<NamedEntry*>(sessAllocCompile(sizeof(NamedEntry)));
  named->name = rcTextAdd(nullptr, name);
  named->qualifier = qualifier;
  named->sharingState = sharing;
  named->tableId = -1;
  // A table definition of the routine chain comes before a database table.
  if (const NamedEntry* definition = qualifier ? nullptr : cmpFindTempTableDef(tableName)) {
    if (sharing != kNotShared && definition->sharingState == kNotShared) {
      msgn(kMsgSharedBufferUnsharedTable, {name});
      return kTtFailed;
    }
    named->table = definition->table;
    named->tableId = definition->tableId;
    named->flags = definition->flags & static_cast<uint16_t>(~kNamedFieldNames);
    named->definition = definition->definition;
  } else {
    TableCacheEntry* table = nullptr;
    bool reported = false;
    if (cmpLookupTableByName(qualifier, tableName, &table, 1, nullptr, 0, cmpChild(forTable, 0), &reported) != 0 ||
        !table) {
      if (!reported) msgn(kMsgLikeTableMissing, {tableName});
      return kTtFailed;
    }
    // Outside SQL a buffer needs a table this procedure defines.
    if (!cmpContext()->sqlMode) {
      msgn(kMsgTableNotReadable, {" "});
      return kTtFailed;
    }
    named->table = table;
  }
  if (sharing != kNotShared) {
    cmpStopNotBuilt("A shared buffer");
    return kTtFailed;
  }
  if (cmpChild(statement, kBufSlotFields)) {
    cmpStopNotBuilt("The FIELDS list of a buffer");
    return kTtFailed;
  }
  TableEntry* entry = cmpGetTableEntry(named->table, named, qualifier, false);
  if (!entry) return kTtFailed;
  entry->flags |= kBufferEntryNamed;
  if (const ParseNode* label = cmpChild(statement, kBufSlotLabel))
    entry->label = rcTextHandle(rcTextAdd(nullptr, cmpLeafText(label)));
  cmpAppendNode(&routine->namedEntries, named);
  return 0;
}

int cmpDefineStream(ParseNode* statement) {
  CompileContext* context = cmpContext();
  switch (cmpBlockContext()->routineKind) {
    case 1:
    case 64: msgn(kMsgStreamInProcedure); return kTtFailed;
    case 2:
    case 4: msgn(kMsgStreamInUnit); return kTtFailed;
    case 128: msgn(kMsgStreamInFunction); return kTtFailed;
    default: break;
  }
  if (context->streamCount >= kStreamsMax) {
    msgn(kMsgStreamCount, {kStreamsMax});
    return kTtFailed;
  }
  const char* name = cmpLeafText(cmpChild(statement, kSlotName));
  if (std::strlen(name) > kStreamNameMax) {
    msgn(kMsgStreamNameLong, {static_cast<int>(kStreamNameMax)});
    return kTtFailed;
  }
  if (!context->streamArea) {
    cmpStopNotBuilt("A stream without the driver's stream area");
    return kTtFailed;
  }
  StreamRow row{};
  row.name = rcTextHandle(rcTextAdd(nullptr, name));
  row.sharing = static_cast<uint8_t>(cmpSharingState(statement));
  std::memcpy(context->streamArea + sizeof(StreamRow) * static_cast<size_t>(context->streamCount), &row, sizeof row);
  ++context->streamCount;
  return 0;
}
