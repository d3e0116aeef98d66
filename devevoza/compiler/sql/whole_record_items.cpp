// Whole-record items: the one item of a statement's field list looked up
// as a table, and the table's fields listed from its field records.
#include "devevoza/compiler/sql/whole_record_items.h"

#include <cstring>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kNodeFieldOptions = 20154;
constexpr int16_t kNodeStatementTail = 20519;
constexpr int kSlotExcept = 4;
constexpr int kWholeRefSlotsMax = 3;
constexpr int kRefSlotsWithDatabase = 7;
constexpr int kFieldRecordName = 3;
constexpr int kFieldReadStopped = -1218;
// Option bit of a statement that takes input into the record.
constexpr uint16_t kOptionInput = 0x0002;
// Table-entry mark of a buffer of which only some fields are read.
constexpr int16_t kTableEntryPartRecord = 0x2000;

// The statements that may name a whole record, with the I/O action each
// compiles to and its option bits.
struct WholeRecordKind {
  int16_t node;
  uint8_t actionCode;  // 0: the statement has items only
  uint16_t optionBits;
};
constexpr WholeRecordKind kWholeRecordKinds[] = {
    {20013, 'Z', 33}, {20014, 'V', 4},  {20015, 'Y', 6},   {20021, 0, 16},      {20026, '^', 34},
    {20037, ']', 7},  {20053, ']', 7},  {20054, '[', 33}, {20115, '\\', 0x204},
};
const WholeRecordKind* wholeRecordKind(int16_t node) {
  for (const WholeRecordKind& kind : kWholeRecordKinds)
    if (kind.node == node) return &kind;
  return nullptr;
}

// The shape the statement must have: an EXCEPT list in slot 4 when that
// slot is used (at most 50 entries), otherwise nothing past slot 2 but
// the field options or the statement tail. kWholeRecordDone when it fits.
int checkStatementShape(const ParseNode* statement, const ParseNode** except) {
  *except = nullptr;
  if (const ParseNode* slot = cmpChild(statement, kSlotExcept)) {
    if (slot->code != kNodeExceptList) return kWholeRecordNotThisForm;
    if (slot->count > kExceptFieldsMax) {
      msgn(kMsgExceptTooLong);
      return kWholeRecordFailed;
    }
    *except = slot;
    return kWholeRecordDone;
  }
  const ParseNode* options = cmpChild(statement, 5);
  const ParseNode* tail = cmpChild(statement, 6);
  if ((options && options->code == kNodeFieldOptions) || (tail && tail->code == kNodeStatementTail))
    return kWholeRecordDone;
  for (int slot = 3; slot < statement->count; ++slot)
    if (statement->children[slot]) return kWholeRecordNotThisForm;
  return kWholeRecordDone;
}

// The field reference of the field list's only item, under its display
// or field item; null when the list holds anything else.
ParseNode* onlyItemReference(const ParseNode* statement) {
  const ParseNode* list = cmpChild(statement, 0);
  if (!list || !isInteriorNode(list) || list->count != 1) return nullptr;
  const ParseNode* item = list->children[0];
  if (!item || (item->code != kNodeSelectItem && item->code != kNodeDisplayItem && item->code != kNodeFieldItem))
    return nullptr;
  ParseNode* reference = cmpChild(item, 0);
  if (!reference || reference->code != kNodeFieldReference || reference->count > kWholeRefSlotsMax) return nullptr;
  return reference;
}

// The table a whole-record name stands for. kWholeRecordDone with the
// table, kWholeRecordNotThisForm when the name is a variable's or no
// table's, kWholeRecordFailed when the lookup itself failed.
int lookupWholeRecord(const char* name, const char* database, TableCacheEntry** table, bool* procedureTable) {
  *table = nullptr;
  *procedureTable = false;
  if (database && !dbFindNameGlobal(database)) return kWholeRecordNotThisForm;
  if (!database && cmpFindVariable(name)) return kWholeRecordNotThisForm;
  const int status = cmpLookupTableByName(database, name, table, 0, nullptr, 0, nullptr);
  if (status == 0 && *table) return kWholeRecordDone;
  if (status == kWholeRecordFailed) return kWholeRecordFailed;
  if (database) return kWholeRecordNotThisForm;
  for (const NamedEntry* named = cmpBlockContext()->namedEntries; named; named = named->next)
    if ((named->flags & kNamedDefinition) && cmpSameName(named->name, name)) {
      *table = named->table;
      *procedureTable = true;
      return kWholeRecordDone;
    }
  return kWholeRecordNotThisForm;
}

// Whether the EXCEPT list names the field (an entry is a field reference
// or a name leaf).
bool exceptNames(const ParseNode* except, const char* fieldName) {
  for (int i = 0; except && i < except->count; ++i) {
    const ParseNode* entry = except->children[i];
    while (entry && isInteriorNode(entry) && entry->code != kNodeFieldReference && entry->count == 1)
      entry = entry->children[0];
    const ParseNode* name = entry && isInteriorNode(entry) ? cmpChild(entry, kRefField) : entry;
    if (name && cmpSameName(cmpLeafText(name), fieldName)) return true;
  }
  return false;
}

// The references of the table's fields in field-record order, those of
// the EXCEPT list left out: kWholeRecordDone, or kWholeRecordFailed after
// a stopped read. They are resolved by the caller: in SQL mode a field
// resolves only once its table is on a FROM level of the statement.
int listTableFields(TableCacheEntry* table, ParseNode* tableName, ParseNode* databaseName, const ParseNode* except,
                    std::vector<ParseNode*>& references) {
  const MetaKeyPart key{table->recordId, nullptr};
  const int database = table->schema ? table->schema->ownerSlot : 0;
  MetaQuery* field = bufOpenEqualQuery(kMetaField, kIxFieldByTable, database, &key, 1);
  int status = 0;
  while ((status = bufNextRecord(field)) == 0) {
    if (cmpHiddenFieldRecord(field, table->schema)) continue;
    const char* name = bufGetStringField(field, kFieldRecordName);
    if (!name || exceptNames(except, name)) continue;
    references.push_back(cqRecordFieldRef(name, tableName, databaseName));
  }
  bufCloseQuery(field);
  return status == kFieldReadStopped ? kWholeRecordFailed : kWholeRecordDone;
}

// The statements that show or take a record without needing its buffer:
// a transient buffer of the table serves them.
bool needsNoBuffer(int16_t node) {
  for (const int16_t code : {int16_t{20021}, int16_t{20026}, int16_t{20084}, int16_t{20085}})
    if (node == code) return true;
  return false;
}

// The buffer the statement reads the record through: the record's buffer
// in scope (a free reference makes the default one), or a transient one.
// The record's fields are all read, so its table entry loses the mark that
// only part of it is. kWholeRecordDone, or kWholeRecordFailed after the
// lookup's message.
int recordBuffer(int16_t node, ParseNode* nameLeaf, ParseNode* databaseLeaf) {
  ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
  reference->children[0] = nameLeaf;
  reference->children[1] = databaseLeaf;
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, reference, needsNoBuffer(node) ? kFindTransient : kFindFree);
  if (!buffer) return kWholeRecordFailed;
  if (buffer->tableEntry) buffer->tableEntry->flags &= static_cast<int16_t>(~kTableEntryPartRecord);
  return kWholeRecordDone;
}

}  // namespace

ParseNode* cqRecordFieldRef(const char* fieldName, ParseNode* tableName, ParseNode* databaseName) {
  // Built directly: the statement grammar has no root for a lone field
  // reference, so parsing "db.table.field" would always fail.
  ParseNode* reference = cmpNewNode(kRefSlotsWithDatabase, kNodeFieldReference);
  reference->children[kRefField] = cmpNewLeaf(kTokWord, fieldName, nullptr);
  reference->children[kRefTable] = cmpCopyTree(tableName, cmpTreePool(), 0);
  if (databaseName) reference->children[kRefDatabase] = cmpCopyTree(databaseName, cmpTreePool(), 0);
  return reference;
}

int cqWholeRecordItems(ParseNode* statement, FrameEntry* frame, ParseNode** collect, int frameChainFlag) {
  (void)frame;
  (void)frameChainFlag;
  if (!statement || !isInteriorNode(statement)) return kWholeRecordNotThisForm;
  const ParseNode* except = nullptr;
  if (const int shape = checkStatementShape(statement, &except); shape != kWholeRecordDone) return shape;
  // A statement with an EXCEPT list must name a whole record.
  auto notWholeRecord = [except]() {
    if (!except) return kWholeRecordNotThisForm;
    msgn(kMsgExceptNotWholeRecord);
    return kWholeRecordFailed;
  };
  ParseNode* reference = onlyItemReference(statement);
  ParseNode* nameLeaf = cmpChild(reference, kRefField);
  if (!nameLeaf || isInteriorNode(nameLeaf)) return notWholeRecord();
  ParseNode* databaseLeaf = cmpChild(reference, 2);
  const char* database = databaseLeaf ? cmpLeafText(databaseLeaf) : nullptr;

  TableCacheEntry* table = nullptr;
  bool procedureTable = false;
  const int found = lookupWholeRecord(cmpLeafText(nameLeaf), database, &table, &procedureTable);
  if (found == kWholeRecordFailed) return kWholeRecordFailed;
  if (found != kWholeRecordDone || !wholeRecordKind(statement->code)) return notWholeRecord();
  if (procedureTable) {
    cmpStopNotBuilt("The fields of a temp-table as whole-record items");
    return kWholeRecordFailed;
  }
  std::vector<ParseNode*> references;
  if (!collect) {
    const WholeRecordKind* kind = wholeRecordKind(statement->code);
    if (recordBuffer(statement->code, nameLeaf, databaseLeaf) != kWholeRecordDone) return kWholeRecordFailed;
    if (listTableFields(table, nameLeaf, databaseLeaf, except, references) != kWholeRecordDone)
      return kWholeRecordFailed;
    // The fields resolve against the record's buffer, now in scope.
    for (ParseNode* reference : references)
      if (smidnm(reference, nullptr, 1) != 0) return kWholeRecordFailed;
    // A statement that takes input needs something to take it into.
    if (references.empty() && (kind->optionBits & kOptionInput)) {
      msgn(kMsgRecordWithoutFields, {table->name});
      return kWholeRecordFailed;
    }
    // Each field is shown or taken through its frame field, in the I/O
    // action of the statement.
    cmpStopNotBuilt("The frame-field items of a whole-record statement");
    return kWholeRecordFailed;
  }

  if (listTableFields(table, nameLeaf, databaseLeaf, except, references) != kWholeRecordDone) return kWholeRecordFailed;
  ParseNode* list = cmpNewNode(static_cast<int16_t>(references.size()), kDefaultNodeCode);
  for (size_t i = 0; i < references.size(); ++i) list->children[i] = references[i];
  *collect = list;
  return kWholeRecordDone;
}
