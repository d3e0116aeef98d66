// DEFINE TEMP-TABLE, DEFINE WORK-TABLE and DEFINE STREAM: the table's
// TableEntry, its named entry and definition, its fields (compiled by DEFINE
// VARIABLE under the table's definition state), its indexes, and the
// running CRC-16 that identifies the table's layout at run time.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/release.h"
#include "devevoza/support/ident_check.h"
#include "devevoza/support/text.h"

namespace {

constexpr int kTtFailed = -1;
constexpr int kTtEndsStatement = -20;
constexpr int kBufSlotName = 0, kBufSlotFor = 1, kBufSlotMarker = 2, kBufSlotParameter = 6, kBufSlotFields = 8,
              kBufSlotLabel = 12;
constexpr int16_t kBufferEntryNamed = 0x4000;
constexpr int16_t kTableEntryMarked = 0x0002;
constexpr uint16_t kTableEntryFieldsList = 0x2000;
constexpr uint16_t kTableEntryParameter = 0x0400;
constexpr uint8_t kModeBuffer = 8;
// Procedure-header flags that refuse buffer parameters: any with bit 8, and
// in the main procedure a value of 32 or more.
constexpr uint8_t kDefineFlagBufferParamOff = 0x08;
constexpr uint8_t kDefineFlagsRestrictedParams = 32;
// scFieldRead's table record id that searches the whole database.
constexpr int64_t kAnyTable = -1;

// The record of a NEW SHARED buffer (initial-value segment, 10 bytes).
struct SharedBufferRecord {
  uint16_t reserved0;
  SegHandle tableName;  // a temp-table's name, else 0
  int16_t dbRefId;
  SegHandle bufferName;
  SegHandle tableEntry;  // a temp-table's TableEntry, else 0
};
static_assert(sizeof(SharedBufferRecord) == 10);
constexpr uint8_t kDefinitionCreated = 0x0F;
constexpr int kStreamsMax = 5;
// _Field positions a LIKE copy reads.
constexpr int kLikeFldName = 3, kLikeFldType = 5, kLikeFldInitial = 6, kLikeFldLabel = 7, kLikeFldFormat = 9,
              kLikeFldPosition = 11, kLikeFldDecimals = 12, kLikeFldExtent = 16, kLikeFldColumnLabel = 21,
              kLikeFldCase = 27;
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

// The source of LIKE: a database table (`*table`), else a table definition
// of the routine chain of the same kind (`*source`). 0, or -1 after its
// message.
int likeSourceOf(const ParseNode* like, bool tempTable, TableCacheEntry** table, NamedEntry** source) {
  const char* name = cmpLeafText(cmpChild(like, 0));
  const ParseNode* database = cmpChild(like, 1);
  *table = nullptr;
  *source = nullptr;
  TableCacheEntry* found = nullptr;
  if (cmpLookupTableByName(database ? cmpLeafText(database) : nullptr, name, &found, 0, nullptr, 0, nullptr) == 0 &&
      found) {
    *table = found;
    return 0;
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

// The foreign data types of other database types: a temp-table cannot
// hold them.
bool foreignDataType(int type) {
  switch (type) {
    case 21: case 22: case 24: case 25: case 31: case 32: case 33: case 34: case 35: return true;
    default: return false;
  }
}

// Whether a TEMP-TABLE LIKE the table keeps the schema's field positions:
// not for the database types that number their fields otherwise (before
// 9.1D only "AS400").
bool keepsSchemaPositions(const TableCacheEntry* table, bool tempTable) {
  if (!tempTable) return false;
  const char* type = table->schema ? table->schema->typeName : "";
  const auto is = [type](const char* name) { return std::strncmp(type, name, std::strlen(name)) == 0; };
  if (is("AS400")) return false;
  return rtRelease().before91d || !(is("MSS") || is("ODBC") || is("ORACLE"));
}

// A DEFINE VARIABLE node for the field the _Field record describes, so
// that the field is compiled as one written in the field list (position,
// NO-UNDO and sharing of the table, format, labels, initial value, CRC).
ParseNode* likeFieldNode(MetaQuery* field, const char* name, int type) {
  ParseNode* node = cmpNewNode(3, kNodeDefineVariable);
  node->children[kSlotName] = cmpNewLeaf(kTokWord, name, nullptr);
  node->children[kSlotType] = cmpNewLeaf(kTokWord, dtName(type), nullptr);
  ParseNode* options = cmpNewNode(kOptCaseSensitive + 1, kDefaultNodeCode);
  const auto text = [&](int slot, int position) {
    const char* value = bufGetStringField(field, position);
    if (value && *value) options->children[slot] = cmpNewLeaf(kTokString, value, nullptr);
  };
  text(kOptFormat, kLikeFldFormat);
  text(kOptLabel, kLikeFldLabel);
  text(kOptColumnLabel, kLikeFldColumnLabel);
  // The schema's initial text is read by the field's type, as a constant
  // written in the definition would be; none is the unknown value.
  const char* initial = bufGetStringField(field, kLikeFldInitial);
  options->children[kOptInitial] = cmpNewNode(1, kDefaultNodeCode);
  options->children[kOptInitial]->children[0] = cmpNewLeaf(kTokWord, initial && *initial ? initial : "?", nullptr);
  if (const int extent = bufGetIntField(field, kLikeFldExtent); extent > 0)
    options->children[kOptExtent] = cmpNewLeaf(kTokInteger, std::to_string(extent).c_str(), nullptr);
  if (type == kTypeDecimal)
    options->children[kOptDecimals] =
        cmpNewLeaf(kTokInteger, std::to_string(bufGetIntField(field, kLikeFldDecimals)).c_str(), nullptr);
  if (type == kTypeCharacter && bufGetLogicalField(field, kLikeFldCase)) {
    options->children[kOptCaseSensitive] = cmpNewNode(1, kDefaultNodeCode);
    options->children[kOptCaseSensitive]->children[0] = cmpNewLeaf(kTokWord, "case-sensitive", nullptr);
  }
  node->children[kSlotOptions] = options;
  return node;
}

// LIKE a database table: one field per _Field record, in the order of the
// table's field index. A TEMP-TABLE keeps the schema's positions unless
// the largest of them reaches past the positions the copies take, when the
// copies are numbered in order from the first new position. 0, or -1
// after its message.
int likeTableFields(TableCacheEntry* table, BlockContext* routine, bool tempTable) {
  TempTableDefineState& state = cmpTempTableState();
  const int16_t firstPosition = state.nextPosition;
  const bool keep = keepsSchemaPositions(table, tempTable);
  std::vector<VariableEntry*> copies;
  int16_t largest = 0;
  const MetaKeyPart key{table->recordId, nullptr};
  MetaQuery* field = bufOpenEqualQuery(kMetaField, kIxFieldByTable, table->schema ? table->schema->ownerSlot : 0, &key, 1);
  int result = 0;
  state.inFieldList = true;
  while (result == 0 && bufNextRecord(field) == 0) {
    const char* read = bufGetStringField(field, kLikeFldName);
    const std::string name = read ? read : "";
    const int type = bufGetIntField(field, kLikeFldType);
    if (foreignDataType(type)) {
      msgn(kMsgForeignTypeInLike, {dtName(type)});
      result = kTtFailed;
      break;
    }
    const int16_t position = static_cast<int16_t>(bufGetIntField(field, kLikeFldPosition));
    if (cmpDefineVariable(likeFieldNode(field, name.c_str(), type)) != 0) {
      result = kTtFailed;
      break;
    }
    VariableEntry* copy = routine->variables;
    while (copy->next) copy = copy->next;
    if (keep) {
      copy->position = position;
      largest = std::max(largest, position);
    }
    copies.push_back(copy);
  }
  bufCloseQuery(field);
  state.inFieldList = false;
  if (result != 0) return result;
  if (keep && largest >= state.nextPosition)
    for (size_t i = 0; i < copies.size(); ++i) copies[i]->position = static_cast<int16_t>(firstPosition + i);
  return 0;
}

// The indexes of a TEMP-TABLE LIKE a database table: those of the USE-INDEX
// list, else (when the statement defines none of its own) all of them.
int likeTableIndexes(ParseNode* statement, TableCacheEntry* table, TempIndexContext* indexes) {
  if (const ParseNode* useIndex = cmpChild(statement, kTtSlotUseIndex)) {
    for (int i = 0; i < useIndex->count; ++i)
      if (const ParseNode* entry = useIndex->children[i]; entry && cmpCopyUseIndex(indexes, table, entry) != 0)
        return kTtFailed;
    return 0;
  }
  if (cmpChild(statement, kTtSlotIndexes)) return 0;
  return cmpCopyTableIndexes(indexes, table);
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
                  const NamedEntry* likeSource, TableCacheEntry* likeTable) {
  TempTableDefineState& state = cmpTempTableState();
  const ParseNode* fields = cmpChild(statement, kTtSlotFields);
  bool anyField = false;
  for (int i = 0; fields && i < fields->count; ++i) anyField = anyField || fields->children[i];
  if (!anyField && !likeSource && !likeTable) {
    msgn(kMsgTableWithoutFields);
    return kTtFailed;
  }
  if (likeSource) copyLikeFields(likeSource, routine);
  if (likeTable && likeTableFields(likeTable, routine, state.tempTable) != 0) return kTtFailed;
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
  if (likeTable && likeTableIndexes(statement, likeTable, &indexes) != 0) return kTtFailed;
  if (compileIndexes(cmpChild(statement, kTtSlotIndexes), &indexes) != 0) return kTtFailed;
  if (cmpFinishTempIndexes(&indexes, definition) != 0) return kTtFailed;
  state.crc = cmpTempIndexCrc(state.crc, definition);
  return 0;
}

// The message that refuses a buffer parameter in the current routine, or
// 0 when the routine takes one.
int bufferParameterRefusal(int kind) {
  const ProcedureHeader* header = cmpContext()->header;
  if (header->defineFlags & kDefineFlagBufferParamOff) return kMsgBufferParameterRefused;
  if (kind == 2 || kind == 4 || kind == 8 || (kind == 0 && header->defineFlags >= kDefineFlagsRestrictedParams))
    return kMsgBufferParameterNotHere;
  if (kind == 64) return kMsgBufferParameterInProcedure;
  if (kind == 128) return kMsgParameterInFunction;
  return 0;
}

// Unnamed buffers of the procedure's outer block over a table of this name
// (made by earlier statements that named the table) become the named
// buffer once it is defined; a shared buffer cannot take them over. With
// `adopt` false only the check runs: 0, or -1 after 5023.
int adoptUnnamedBuffers(BlockContext* routine, NamedEntry* named, bool adopt) {
  ScopeRecord* scope = routine->procedureScope;
  for (BufferEntry* buffer = scope ? scope->buffers : nullptr; buffer; buffer = buffer->next) {
    if (buffer->namedEntry || !buffer->name || utStrCmpNoCaseTrim(buffer->name, named->name) != 0) continue;
    if (named->sharingState != kNotShared) {
      msgn(kMsgSharedBufferOverUnnamed, {named->name});
      return kTtFailed;
    }
    if (!adopt) continue;
    buffer->namedEntry = named;
    named->flags |= kNamedUsed;
  }
  return 0;
}

// Whether the table's database type fetches only the fields a FIELDS list
// names.
bool keepsFieldLists(const TableCacheEntry* table) {
  return table->schema && dbtypeInfoWord12(table->schema->type) != 0;
}

// A FIELDS list: each name must be a field of the table; its position is
// noted as used. 0, or -1 after 201 or 2376.
int noteFieldsList(const ParseNode* fields, TableCacheEntry* table, TableEntry* entry) {
  entry->flags = static_cast<int16_t>(static_cast<uint16_t>(entry->flags) | kTableEntryFieldsList);
  for (int i = 0; i < fields->count; ++i) {
    const ParseNode* item = fields->children[i];
    if (!item) continue;
    const char* field = cmpLeafText(item->code == kNodeFieldReference ? cmpChild(item, kRefField) : item);
    if (!field) continue;
    FieldInfo info{};
    if (scFieldRead(table->schema, field, table->recordId, &info, 0) == kFindFound) {
      cmpNoteFieldUse(entry, info.position);
      continue;
    }
    // Not in the table: a field of that name elsewhere in the database is
    // named as such.
    FieldInfo elsewhere{};
    const int found = scFieldRead(table->schema, field, kAnyTable, &elsewhere, 0);
    if (found == kFindFound || found == kFindAmbiguous) {
      msgn(kMsgFieldsListOtherTable, {field, table->name});
    } else {
      msgn(kMsgFieldUnknown, {field});
      sqlSetState(kSqlStateS0022, 0);
    }
    return kTtFailed;
  }
  return 0;
}

// A NEW SHARED buffer's record for the runtime, hung off its TableEntry:
// the temp-table's name and entry (a database table has neither), the
// database-reference id and the buffer's name.
void newSharedBufferRecord(const NamedEntry* named, TableEntry* entry) {
  auto* record = static_cast<SharedBufferRecord*>(rcInitValAlloc(sizeof(SharedBufferRecord)));
  const DbRefEntry* dbRef = static_cast<const DbRefEntry*>(rcInitValPtr(entry->dbRef));
  record->dbRefId = dbRef ? dbRef->id : 0;
  record->bufferName = entry->name;
  if (named->definition) {
    record->tableName = named->definition->nameHandle;
    record->tableEntry = rcInitValHandle(named->definition->entry);
  }
  entry->word44 = static_cast<int16_t>(rcInitValHandle(record));
}

// A buffer parameter of the procedure: mode 8, the label (or the buffer's
// name) and the buffer's TableEntry.
int bufferParameterRecord(BlockContext* routine, const NamedEntry* named, TableEntry* entry, const ParseNode* label) {
  if (routine->routineKind != 0) {
    cmpStopNotBuilt("A buffer parameter of an internal procedure or function");
    return kTtFailed;
  }
  auto* record = static_cast<ParamRecord*>(rcInitValAlloc(sizeof(ParamRecord)));
  record->mode = kModeBuffer;
  record->kind = static_cast<int16_t>(label ? rcTextHandle(rcTextAdd(nullptr, cmpLeafText(label)))
                                            : rcTextHandle(named->name));
  record->variable = rcInitValHandle(entry);
  rcInitValChainAppend(&cmpContext()->header->paramChain, record);
  entry->flags = static_cast<int16_t>(static_cast<uint16_t>(entry->flags) | kTableEntryParameter);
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
  TableCacheEntry* likeTable = nullptr;
  if (const ParseNode* like = cmpChild(statement, kTtSlotLike);
      like && likeSourceOf(like, tempTable, &likeTable, &likeSource) != 0)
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
  definition->likeSource = likeSource ? likeSource->table : likeTable;
  // A table LIKE a database table carries that table's schema CRC.
  if (likeTable) entry->crc = definition->likeCrc = likeTable->crc;
  if (defineContent(statement, definition, routine, likeSource, likeTable) != 0) {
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
  const int16_t declared = cmpSharingState(statement);
  if (declared != kNotShared && routine->routineKind != 0) {
    const int kind = routine->routineKind;
    const int message = kind == 1 || kind == 64 ? kMsgSharedBufferInProcedure
                        : kind == 128           ? kMsgSharedBufferInFunction
                                                : kMsgSharedBufferInUnit;
    msgn(message);
    return kTtEndsStatement;
  }
  const bool parameter = cmpChild(statement, kBufSlotParameter) != nullptr;
  if (parameter)
    if (const int message = bufferParameterRefusal(routine->routineKind)) {
      msgn(message);
      return kTtEndsStatement;
    }
  // A buffer parameter is a buffer shared with the caller.
  const int16_t sharing = parameter ? kShared : declared;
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
    if (declared != kNotShared && definition->sharingState == kNotShared) {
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
  if (routine->routineKind == 0 && adoptUnnamedBuffers(routine, named, false) != 0) return kTtFailed;
  TableEntry* entry = cmpGetTableEntry(named->table, named, qualifier, false);
  if (!entry) return kTtFailed;
  if (ParseNode* fields = cmpChild(statement, kBufSlotFields); fields && keepsFieldLists(named->table) &&
                                                               noteFieldsList(fields, named->table, entry) != 0)
    return kTtFailed;
  entry->flags |= kBufferEntryNamed;
  // The marker option of a SHARED or parameter buffer.
  if (cmpChild(statement, kBufSlotMarker) && sharing == kShared) entry->flags |= kTableEntryMarked;
  if (const ParseNode* label = cmpChild(statement, kBufSlotLabel); label && !(sharing == kShared && !parameter))
    entry->label = rcTextHandle(rcTextAdd(nullptr, cmpLeafText(label)));
  if (sharing == kNewShared || sharing == kNewGlobalShared) {
    newSharedBufferRecord(named, entry);
  } else if (sharing == kShared) {
    // The shared record lives as long as the routine: its buffer belongs
    // to the routine's outermost block.
    BufferEntry* buffer = cmpNewBufferEntry(routine->procedureBlock, named, named->table, false, qualifier);
    if (!buffer) return kTtFailed;
    if (parameter && bufferParameterRecord(routine, named, entry, cmpChild(statement, kBufSlotLabel)) != 0)
      return kTtFailed;
  }
  if (routine->routineKind == 0) adoptUnnamedBuffers(routine, named, true);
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
