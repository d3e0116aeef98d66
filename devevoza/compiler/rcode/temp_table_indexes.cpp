// The indexes of a temp-table: each index definition of DEFINE TEMP-TABLE
// with its components, the default index of a table without an ordinary
// one, the index rows and field descriptors the definition keeps, the
// table's index list with field positions, and the indexes' share of the
// layout CRC-16.
#include <cstring>
#include <string>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/text.h"

// One index being defined.
struct TempIndexNode {
  TempIndexNode* next;
  // Points at a private copy in compile memory or at the literal of the default index, not into
  // the parse tree.
  const char* name;
  uint8_t flags;  // kIndexUnique, kIndexWord, kIndexDefault
  // The two marks are separate bits and may both be set: one for an index asked for as primary,
  // one for the primary index of the table it was copied from. cmpFinishTempIndexes weighs them.
  uint8_t primary;  // kIndexNodePrimary, kIndexNodeSourcePrimary
  // Fixed room for kIndexComponentsMax entries, of which the first componentCount are in use. A
  // component's fieldSlot is a descriptor number of the context.
  IndexComponent components[kIndexComponentsMax];
  int16_t componentCount;
  uint16_t copied;  // carried from a copied index row
};

// One field an index uses, with the variable entry it stands for (none for
// the default index's hidden field).
struct TempDescNode {
  TempDescNode* next;
  TempFieldDesc desc;
  const VariableEntry* field;
};

namespace {

constexpr uint8_t kIndexNodePrimary = 1;
constexpr uint8_t kIndexNodeSourcePrimary = 2;
// Children of an index definition: the name, the options, then the components from slot 2 onwards.
// Options count as given when their child is present.
constexpr int kIdxSlotName = 0, kIdxSlotOptions = 1, kIdxFirstComponent = 2;
constexpr int kIdxOptPrimary = 1, kIdxOptUnique = 2, kIdxOptWord = 3;
constexpr int kCompOptDescending = 1, kCompOptAbbreviated = 2;
constexpr char kDefaultIndexName[] = "default";
constexpr uint8_t kDefaultIndexFlags = kIndexActive | kIndexDefault;
// Room for three bytes for each byte of the longest name plus the terminator, as uppercasing
// multibyte text can make it longer.
constexpr size_t kIndexNameBuffer = 3 * kIndexNameMax + 1;

// Results of adding a component.
constexpr int kComponentTwice = -1, kComponentNoField = -2, kComponentNotCharacter = -3, kComponentArray = -4;

// Compile memory for `count` elements, at least one even for a count of 0. No constructor runs, so
// it suits plain structures only.
template <class T>
T* arenaArray(size_t count) {
  return static_cast<T*>(sessAllocCompile(sizeof(T) * (count ? count : 1)));
}

// Finds the descriptor of a field by name and its number, which is its place in the list. Nodes
// without a field are passed over but still counted. `number` stays unchanged when nothing
// matches.
TempDescNode* descriptorOf(TempIndexContext* context, const char* fieldName, int16_t* number) {
  int16_t at = 0;
  for (TempDescNode* node = context->descriptors; node; node = node->next, ++at)
    if (node->field && cmpSameName(node->field->name, fieldName)) {
      *number = at;
      return node;
    }
  return nullptr;
}

// Table fields live among the block's variables; the table id in scopeId keeps apart fields of the
// same name in different tables.
const VariableEntry* tableFieldOf(int16_t tableId, const char* fieldName) {
  for (const VariableEntry* field = cmpBlockContext()->variables; field; field = field->next)
    if ((field->flags & kVarTableField) && field->scopeId == tableId && cmpSameName(field->name, fieldName))
      return field;
  return nullptr;
}

// The number returned is the count before the append, which equals the node's place in the list.
// Components store that number, so descriptors must not be reordered or removed.
int16_t appendDescriptor(TempIndexContext* context, const TempFieldDesc& desc, const VariableEntry* field) {
  auto* node = static_cast<TempDescNode*>(sessAllocCompile(sizeof(TempDescNode)));
  node->desc = desc;
  node->field = field;
  cmpAppendNode(&context->descriptors, node);
  return context->descriptorCount++;
}

// Appends the index's component over `field`: its descriptor (`known`,
// number `number`) marked for the index's kind, or a new one naming the
// field by `descName`. Always 0.
int appendTempIndexComponent(TempIndexContext* context, TempIndexNode* index, const VariableEntry* field,
                             TempDescNode* known, int16_t number, int32_t descName, uint8_t order, uint8_t flags) {
  const bool word = (index->flags & kIndexWord) != 0;
  const bool caseSensitive = (field->flags & kVarCaseSensitive) != 0;
  if (known) {
    // A field has one descriptor however many indexes use it. One in both a word index and an
    // ordinary index ends up with both bits.
    known->desc.flags |= word ? kDescWordIndex : kDescOrdinaryIndex;
  } else {
    TempFieldDesc desc{};
    desc.name = descName;
    desc.position = field->position;
    desc.dataType = static_cast<uint8_t>(field->dataType);
    desc.flags = static_cast<uint8_t>(kDescField | (word ? kDescWordIndex : kDescOrdinaryIndex) |
                                      (caseSensitive ? kDescCaseSensitive : 0));
    number = appendDescriptor(context, desc, field);
  }
  // Writes without checking for room: both callers compare componentCount with kIndexComponentsMax
  // first.
  IndexComponent& component = index->components[index->componentCount++];
  component.fieldSlot = number;
  component.kind = static_cast<char>(order);
  // A case-sensitive field sets the kComponentAbbreviated bit whatever the caller passed in
  // `flags`.
  component.flags = static_cast<uint8_t>(flags | (caseSensitive ? kComponentAbbreviated : 0));
  return 0;
}

// Finds the component's field and its descriptor (made on first use):
// 0, or one of the kComponent* results.
int addIndexComponent(TempIndexContext* context, TempIndexNode* index, const char* fieldName, uint8_t order,
                      uint8_t flags) {
  const bool word = (index->flags & kIndexWord) != 0;
  int16_t number = 0;
  TempDescNode* known = descriptorOf(context, fieldName, &number);
  const VariableEntry* field = known ? known->field : tableFieldOf(context->tableId, fieldName);
  // A field whose data type is still 0 is treated like a missing one.
  if (!field || field->dataType == 0) return kComponentNoField;
  if (word && field->dataType != kTypeCharacter) return kComponentNotCharacter;
  // Arrays are refused in ordinary indexes from an extent of 2; a word index may cover a character
  // array.
  if (!word && field->extent >= 2) return kComponentArray;
  // A repeated field must already have a descriptor, so a new one needs no search. Comparing
  // numbers is enough, since each field has a single descriptor.
  for (int i = 0; known && i < index->componentCount; ++i)
    if (index->components[i].fieldSlot == number) return kComponentTwice;
  // The descriptor name is the text handle negated here, while addSchemaComponent stores the
  // field's record id as it is.
  return appendTempIndexComponent(context, index, field, known, number, -static_cast<int32_t>(field->nameHandle),
                                  order, flags);
}

// Refuses a name the table already has, otherwise appends an empty index at once. The order of
// these calls thus fixes the index numbers given at finish.
TempIndexNode* newTempIndex(TempIndexContext* context, const char* name, const ParseNode* nameLeaf) {
  for (const TempIndexNode* index = context->indexes; index; index = index->next)
    if (cmpSameName(index->name, name)) {
      cmpMarkSource(nameLeaf);
      msgn(kMsgIndexNameTwice, {name, context->tableName});
      return nullptr;
    }
  auto* index = static_cast<TempIndexNode*>(sessAllocCompile(sizeof(TempIndexNode)));
  const size_t length = std::strlen(name);
  // The name is copied because the caller's text may end sooner: copySchemaIndex passes the text
  // of a local string.
  auto* copy = static_cast<char*>(sessAllocCompile(length + 1));
  std::memcpy(copy, name, length + 1);
  index->name = copy;
  cmpAppendNode(&context->indexes, index);
  return index;
}

// The options of an index definition: 0, or -1 after a WORD-INDEX message.
int indexOptions(TempIndexNode* index, const ParseNode* definition) {
  const ParseNode* options = cmpChild(definition, kIdxSlotOptions);
  if (cmpChild(options, kIdxOptPrimary)) index->primary = kIndexNodePrimary;
  if (cmpChild(options, kIdxOptUnique)) index->flags |= kIndexUnique;
  const ParseNode* word = cmpChild(options, kIdxOptWord);
  if (!word) return 0;
  // With both PRIMARY and UNIQUE beside WORD-INDEX, the message is the one about PRIMARY.
  const int message = cmpChild(options, kIdxOptPrimary) ? kMsgWordIndexPrimary
                      : cmpChild(options, kIdxOptUnique) ? kMsgWordIndexUnique
                                                         : 0;
  if (message) {
    cmpMarkSource(word);
    msgn(message);
    return -1;
  }
  // A word index takes one component. With slots for name, options and two fields the count is 4,
  // above 3, and the field in slot 3 is marked as the error.
  if (definition->count > kIdxFirstComponent + 1 && definition->children[kIdxFirstComponent + 1]) {
    cmpMarkSource(definition->children[kIdxFirstComponent + 1]);
    msgn(kMsgWordIndexComponents);
    return -1;
  }
  index->flags |= kIndexWord;
  return 0;
}

void reportComponent(int result, const char* field, const char* index, const char* table) {
  switch (result) {
    case kComponentNoField: msgn(kMsgIndexFieldMissing, {field, index, table}); break;
    case kComponentNotCharacter: msgn(kMsgWordIndexNotCharacter); break;
    case kComponentArray: msgn(kMsgArrayInIndex, {field}); break;
    default: msgn(kMsgIndexComponentTwice, {field, index, table}); break;
  }
}

// The table's index list as index selection reads it: each component
// names its entry in the table's index-field list (which holds the field's
// position and type), each index followed by its end entry.
void buildTableIndexes(TempTableDefinition* definition) {
  TableCacheEntry* table = definition->table;
  const int count = definition->indexCount;
  auto* list = arenaArray<IndexCacheEntry>(static_cast<size_t>(count) + 1);
  int total = 0;
  for (int i = 0; i < count; ++i) total += definition->indexRows[i].componentCount;
  auto* indexFields = arenaArray<IndexFieldEntry>(static_cast<size_t>(total) + 1);
  // Runs on across all indexes, so every component gets its own index-field entry even when two
  // indexes share a field.
  int16_t slot = 0;
  for (int i = 0; i < count; ++i) {
    const IndexCacheEntry& row = definition->indexRows[i];
    // The row is copied whole and then given its own components array. Writing the new slots
    // through the copied pointer would change the definition's rows as well.
    list[i] = row;
    list[i].components = arenaArray<IndexComponent>(static_cast<size_t>(row.componentCount) + 1);
    for (int c = 0; c < row.componentCount; ++c, ++slot) {
      const TempFieldDesc& field = definition->fields[row.components[c].fieldSlot];
      indexFields[slot].position = field.position;
      indexFields[slot].dataType = field.dataType;
      list[i].components[c] = row.components[c];
      // The slot changes its meaning here, from descriptor number to place in the index-field
      // list. Indexes over descriptors 0, 1 and over 0 get the slots 0, 1 and 2.
      list[i].components[c].fieldSlot = slot;
    }
    list[i].components[row.componentCount].flags = kComponentEnd;
    // The table's primary must point into the new list, so the definition's pointer into its own
    // rows is translated by position.
    if (&definition->indexRows[i] == definition->primary) table->primary = &list[i];
  }
  list[count].number = -1;
  list[count].flags = kIndexEnd;
  table->indexes = list;
  table->indexFields = indexFields;
  table->indexCount = static_cast<int16_t>(count);
  table->componentCount = definition->componentTotal;
}

// _Index and _Index-Field positions a copy from the schema reads.
constexpr int kSchemaIdxName = 3, kSchemaIdxUnique = 4, kSchemaIdxActive = 9, kSchemaIdxWord = 12;
constexpr int kSchemaIxfField = 4, kSchemaIxfAscending = 5, kSchemaIxfAbbreviated = 6, kSchemaIxfSourceKind = 7;

// A component naming a schema field by its record id: the copied field of
// the same name, with a descriptor that keeps the record id. 0, or -1
// after its message.
int addSchemaComponent(TempIndexContext* context, TempIndexNode* index, TableCacheEntry* table, int64_t fieldRecid,
                       uint8_t order, uint8_t flags) {
  // Checked first, because the shared append step writes into a fixed array.
  if (index->componentCount >= kIndexComponentsMax) {
    msgn(kMsgIndexComponentsMax, {kIndexComponentsMax});
    return -1;
  }
  FieldInfo info{};
  scFieldFromRecid(table->schema, fieldRecid, &info, table);
  // A record id of 0 after the lookup means that the schema field was not found, and it is
  // reported like a field absent from the temp-table.
  const VariableEntry* field = info.recordId != 0 ? tableFieldOf(context->tableId, info.name) : nullptr;
  if (!field) {
    msgn(kMsgIndexFieldMissing, {info.name, index->name, context->tableName});
    return -1;
  }
  int16_t number = 0;
  TempDescNode* known = context->descriptors;
  // Compares the variable entry rather than the name. If nothing matches, `number` has run to the
  // end of the list, but the append step then replaces it with that of the new descriptor.
  for (; known && known->field != field; known = known->next) ++number;
  return appendTempIndexComponent(context, index, field, known, number, static_cast<int32_t>(fieldRecid), order,
                                  flags);
}

// One _Index record of the LIKE table as an index of the temp-table. The
// table's own default indexes are not copied; an inactive index is left
// out under -noinactiveidx and refused otherwise. 0, or -1 after its
// message.
int copySchemaIndex(TempIndexContext* context, TableCacheEntry* table, MetaQuery* record, bool asPrimary) {
  const char* read = bufGetStringField(record, kSchemaIdxName);
  const std::string name = read ? read : "";
  if (cmpSameName(name.c_str(), "default") || cmpSameName(name.c_str(), "sql-default")) return 0;
  if (!bufGetLogicalField(record, kSchemaIdxActive)) {
    if (cmpSessionSettings().noInactiveIndexes) return 0;
    msgn(kMsgInactiveIndexInLike, {name.c_str(), context->tableName});
    return -1;
  }
  // A clash with an index defined or copied earlier is an error here, not a reason to skip the
  // record.
  TempIndexNode* index = newTempIndex(context, name.c_str(), nullptr);
  if (!index) return -1;
  if (bufGetLogicalField(record, kSchemaIdxUnique)) index->flags |= kIndexUnique;
  if (bufGetIntField(record, kSchemaIdxWord) != 0) index->flags |= kIndexWord;
  if (asPrimary) index->primary = kIndexNodePrimary;
  const int64_t indexRecid = bufRecordId(record);
  // Added as a bit, so an index both asked for as primary and primary in the source keeps both
  // marks.
  if (indexRecid == table->primaryIndexRecid) index->primary |= kIndexNodeSourcePrimary;
  const MetaKeyPart key{indexRecid, nullptr};
  MetaQuery* parts = bufOpenEqualQuery(kMetaIndexField, kIxIndexFieldByIndex, table->schema->ownerSlot, &key, 1);
  int result = 0;
  while (result == 0 && bufNextRecord(parts) == 0) {
    // Ascending is asked first and decides alone; the source-kind field matters only for a
    // component that is not ascending.
    const uint8_t order = bufGetLogicalField(parts, kSchemaIxfAscending)    ? kOrderAscending
                          : bufGetLogicalField(parts, kSchemaIxfSourceKind) ? kOrderSourceKind
                                                                           : kOrderDescending;
    const uint8_t flags = bufGetLogicalField(parts, kSchemaIxfAbbreviated) ? kComponentAbbreviated : 0;
    result = addSchemaComponent(context, index, table, bufGetRecidField(parts, kSchemaIxfField), order, flags);
  }
  // Reached after a failed component too, so the query is closed in either case.
  bufCloseQuery(parts);
  return result;
}

// Walks the table's _Index records; `visit` answers 0 to go on, 1 to stop
// with success, -1 to stop with failure.
template <class Visit>
int walkSchemaIndexes(TableCacheEntry* table, Visit visit) {
  const MetaKeyPart key{table->recordId, nullptr};
  MetaQuery* record = bufOpenEqualQuery(kMetaIndexTable, kIxIndexByTable, table->schema->ownerSlot, &key, 1);
  // Stays 0 when the records run out, including for a table without any, so a caller can tell
  // "nothing stopped the walk" from a match.
  int result = 0;
  while (result == 0 && bufNextRecord(record) == 0) result = visit(record);
  bufCloseQuery(record);
  return result;
}

}  // namespace

// Compiles one index definition into the context: 0, or -1 after a message. After a failure the
// index may remain in the list with the components added so far.
int cmpAddTempIndex(TempIndexContext* context, ParseNode* definition) {
  const ParseNode* nameLeaf = cmpChild(definition, kIdxSlotName);
  const char* name = cmpLeafText(nameLeaf);
  if (std::strlen(name) > static_cast<size_t>(kIndexNameMax)) {
    cmpMarkSource(nameLeaf);
    msgn(kMsgNameTooLong, {kIndexNameMax});
    return -1;
  }
  TempIndexNode* index = newTempIndex(context, name, nameLeaf);
  // The options come before the components because addIndexComponent reads the word flag to choose
  // its type checks and the descriptor's bit.
  if (!index || indexOptions(index, definition) != 0) return -1;
  for (int slot = kIdxFirstComponent; slot < definition->count; ++slot) {
    const ParseNode* component = definition->children[slot];
    if (!component) continue;
    const ParseNode* fieldLeaf = cmpChild(component, 0);
    if (index->componentCount >= kIndexComponentsMax) {
      cmpMarkSource(fieldLeaf);
      msgn(kMsgIndexComponentsMax, {kIndexComponentsMax});
      return -1;
    }
    const ParseNode* options = cmpChild(component, 1);
    // Without DESCENDING a component is ascending.
    const uint8_t order = cmpChild(options, kCompOptDescending) ? kOrderDescending : kOrderAscending;
    const uint8_t flags = cmpChild(options, kCompOptAbbreviated) ? kComponentAbbreviated : 0;
    const char* fieldName = cmpLeafText(fieldLeaf);
    if (const int result = addIndexComponent(context, index, fieldName, order, flags); result != 0) {
      cmpMarkSource(fieldLeaf);
      reportComponent(result, fieldName, name, context->tableName);
      return -1;
    }
  }
  return 0;
}

// Copies the indexes of another temp-table, all of them or only those named in `useIndex`. It must
// run while the context has no descriptors, because the copied components keep the source's
// descriptor numbers.
int cmpCopyTempTableIndexes(TempIndexContext* context, const TempTableDefinition* source, const ParseNode* useIndex) {
  for (int i = 0; i < source->indexCount; ++i) {
    const IndexCacheEntry& row = source->indexRows[i];
    bool listed = !useIndex;
    bool asPrimary = false;
    for (int u = 0; useIndex && u < useIndex->count; ++u) {
      const ParseNode* entry = useIndex->children[u];
      if (entry && cmpSameName(cmpLeafText(cmpChild(entry, 0)), row.name)) {
        listed = true;
        // A second child on the USE-INDEX entry asks for this index as primary. If a name is
        // listed twice, the last entry decides.
        asPrimary = cmpChild(entry, 1) != nullptr;
      }
    }
    if (!listed) continue;
    auto* index = static_cast<TempIndexNode*>(sessAllocCompile(sizeof(TempIndexNode)));
    const size_t length = std::strlen(row.name);
    auto* name = static_cast<char*>(sessAllocCompile(length + 1));
    std::memcpy(name, row.name, length + 1);
    index->name = name;
    // The active bit is not carried over; cmpFinishTempIndexes sets it on every row.
    index->flags = static_cast<uint8_t>(row.flags & (kIndexUnique | kIndexWord | kIndexDefault));
    index->componentCount = row.componentCount;
    std::memcpy(index->components, row.components, sizeof(IndexComponent) * static_cast<size_t>(row.componentCount));
    index->copied = static_cast<uint16_t>(row.area);
    if (asPrimary) index->primary = kIndexNodePrimary;
    if (&row == source->primary) index->primary |= kIndexNodeSourcePrimary;
    cmpAppendNode(&context->indexes, index);
  }
  // The source's descriptors keep their numbers; each names the new
  // table's field at its position, so that later components find it.
  for (int d = 0; d < source->fieldDescCount && source->fields[d].position != 0; ++d) {
    const VariableEntry* field = nullptr;
    for (const VariableEntry* v = cmpBlockContext()->variables; v && !field; v = v->next)
      if ((v->flags & kVarTableField) && v->scopeId == context->tableId && v->position == source->fields[d].position)
        field = v;
    // Descriptors are appended even when their index was not listed. Dropping one would shift the
    // numbers after it and turn copied components to other fields.
    appendDescriptor(context, source->fields[d], field);
  }
  return 0;
}

// Adds an index named default with one ascending component over a hidden integer field. Its
// descriptor has no variable entry, so a search by field name does not find it.
void cmpAddDefaultIndex(TempIndexContext* context, int16_t fieldCount) {
  auto* index = static_cast<TempIndexNode*>(sessAllocCompile(sizeof(TempIndexNode)));
  index->name = kDefaultIndexName;
  index->flags = kDefaultIndexFlags;
  TempFieldDesc hidden{};
  // The hidden field is placed two past the field count: a table with 5 fields gives position 7.
  hidden.position = static_cast<int16_t>(fieldCount + 2);
  hidden.dataType = kTypeInteger;
  hidden.flags = kDescField | kDescOrdinaryIndex;
  index->components[0].fieldSlot = appendDescriptor(context, hidden, nullptr);
  index->components[0].kind = static_cast<char>(kOrderAscending);
  index->componentCount = 1;
  cmpAppendNode(&context->indexes, index);
}

// Turns the collected nodes into the definition's arrays, chooses the primary index and builds the
// table's own list. It runs after all indexes are added, and the table's field count must be set,
// as the default index is placed by it.
int cmpFinishTempIndexes(TempIndexContext* context, TempTableDefinition* definition) {
  // A table needs an ordinary index with components: word indexes are
  // passed over, the first ordinary one ends the search.
  const TempIndexNode* index = context->indexes;
  for (; index; index = index->next) {
    if (index->componentCount == 0) {
      msgn(kMsgIndexWithoutComponents, {index->name});
      return -1;
    }
    if (!(index->flags & kIndexWord)) break;
  }
  // Reached with no index when the table has none or word indexes only.
  if (!index) cmpAddDefaultIndex(context, definition->table->fieldCount);

  int count = 0, components = 0;
  for (const TempIndexNode* node = context->indexes; node; node = node->next) {
    ++count;
    // The extra one per index is its end entry. Indexes of 2 and 1 components need 5 places, and
    // taking the 2 indexes off again below gives a componentTotal of 3.
    components += node->componentCount + 1;
  }
  auto* rows = arenaArray<IndexCacheEntry>(static_cast<size_t>(count) + 1);
  auto* shared = arenaArray<IndexComponent>(static_cast<size_t>(components));
  IndexCacheEntry* primary = nullptr;
  IndexCacheEntry* sourcePrimary = nullptr;
  IndexCacheEntry* firstOrdinary = nullptr;
  int at = 0, next = 0;
  for (const TempIndexNode* node = context->indexes; node; node = node->next, ++at) {
    IndexCacheEntry& row = rows[at];
    // All rows draw on one array, each starting after the end entry of the one before.
    row.components = shared + next;
    std::memcpy(row.components, node->components, sizeof(IndexComponent) * static_cast<size_t>(node->componentCount));
    next += node->componentCount;
    shared[next++].flags = kComponentEnd;
    row.name = node->name;
    row.number = static_cast<int16_t>(at + 1);
    row.componentCount = node->componentCount;
    row.flags = static_cast<uint8_t>(node->flags | kIndexActive);
    row.area = static_cast<int16_t>(node->copied);
    // Only an index asked for as primary can clash; a source's primary index gives way to it
    // without a message.
    if (node->primary & kIndexNodePrimary) {
      if (primary) {
        msgn(kMsgSecondPrimaryIndex, {context->tableName});
        return -1;
      }
      primary = &row;
    }
    if ((node->primary & kIndexNodeSourcePrimary) && !sourcePrimary) sourcePrimary = &row;
    if (!(node->flags & kIndexWord) && !firstOrdinary) firstOrdinary = &row;
  }
  rows[count].number = -1;
  rows[count].flags = kIndexEnd;
  // The explicit primary comes first, then the one that was primary in the source, then the first
  // that is not a word index. That last one exists, because a default index was added when there
  // was no ordinary one.
  if (!primary) primary = sourcePrimary ? sourcePrimary : firstOrdinary;

  auto* fields = arenaArray<TempFieldDesc>(static_cast<size_t>(context->descriptorCount) + 1);
  int16_t d = 0;
  // Keeps the list order, so descriptor numbers in the components become plain subscripts of this
  // array.
  for (const TempDescNode* node = context->descriptors; node; node = node->next) fields[d++] = node->desc;

  definition->indexRows = rows;
  definition->indexCount = static_cast<int16_t>(count);
  definition->primary = primary;
  definition->componentTotal = static_cast<int16_t>(components - count);
  definition->fields = fields;
  definition->fieldDescCount = context->descriptorCount;
  // Comes last, since it reads the rows, the primary pointer and the field descriptors stored just
  // above.
  buildTableIndexes(definition);
  return 0;
}

// Continues a running CRC over the indexes in order, so the same indexes defined in another order
// give another value. Which index is primary does not enter it.
uint16_t cmpTempIndexCrc(uint16_t crc, const TempTableDefinition* definition) {
  for (int i = 0; i < definition->indexCount; ++i) {
    const IndexCacheEntry& row = definition->indexRows[i];
    char upper[kIndexNameBuffer];
    // Uppercased first, so names that differ only in case give the same CRC.
    const size_t length = utStrCpyUpperMb(upper, sizeof upper, row.name);
    crc = utCrc16(crc, upper, static_cast<int>(length));
    uint8_t head[3];
    // Numbers go in high byte first, which keeps the result independent of the host's byte order.
    // A count of 2 gives the bytes 0 and 2.
    putU16BE(head, static_cast<uint16_t>(row.componentCount));
    head[2] = row.flags;
    crc = utCrc16(crc, head, sizeof head);
    for (int c = 0; c < row.componentCount; ++c) {
      const IndexComponent& component = row.components[c];
      uint8_t bytes[6];
      putU16BE(bytes, static_cast<uint16_t>(component.fieldSlot));
      bytes[2] = static_cast<uint8_t>(component.kind);
      bytes[3] = component.flags;
      // The field's position goes in beside its descriptor number, so moving a field in the table
      // changes the CRC even when the numbering stays the same.
      putU16BE(bytes + 4, static_cast<uint16_t>(definition->fields[component.fieldSlot].position));
      crc = utCrc16(crc, bytes, sizeof bytes);
    }
  }
  return crc;
}

// Copies the indexes of a schema table without asking for a primary one; the table's own primary
// index is still marked and wins at finish if nothing else was asked for. The first failure ends
// the walk.
int cmpCopyTableIndexes(TempIndexContext* context, TableCacheEntry* table) {
  return walkSchemaIndexes(table, [&](MetaQuery* record) { return copySchemaIndex(context, table, record, false); });
}

int cmpCopyUseIndex(TempIndexContext* context, TableCacheEntry* table, const ParseNode* entry) {
  const char* name = cmpLeafText(cmpChild(entry, 0));
  const bool asPrimary = cmpChild(entry, 1) != nullptr;
  // Answers 0 for other names, and 1 or -1 at the first match, which ends the walk. An index that
  // copySchemaIndex leaves out, such as an inactive one under -noinactiveidx, still counts as
  // found.
  const int result = walkSchemaIndexes(table, [&](MetaQuery* record) {
    const char* read = bufGetStringField(record, kSchemaIdxName);
    if (!read || !cmpSameName(read, name)) return 0;
    return copySchemaIndex(context, table, record, asPrimary) == 0 ? 1 : -1;
  });
  if (result == 0) {
    msgn(kMsgUseIndexMissing, {name, table->name, context->tableName});
    return -1;
  }
  // Turns the walk's 1 for a match into the 0 that callers expect for success.
  return result == 1 ? 0 : -1;
}
