// The r-code records of a routine's temp-tables and work-tables at
// procedure finish: the template record (in the stored record format, so
// it is exactly what a record of the table looks like), the field
// descriptions, the field name records, the initial-value list, the index
// descriptions and the field-position map, all hung off the table's
// TableEntry for the runtime to build the table from.
#include <climits>
#include <cstring>
#include <vector>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {

constexpr int kTableTemplateCapacity = kRecValueMax;
// An indexed table's record starts with its system values in field 1, an
// array of 8: element 2 the highest integer, element 3 one, element 1 zero.
// They live in field 1 so that the table's own fields, from position 2 on,
// never overwrite them.
constexpr int kSystemArrayExtent = 8;
constexpr uint8_t kEntryInitialList = 0x40;
constexpr uint8_t kNamesCaseSensitive = 4;

template <class T>
T* ivArray(size_t count) {
  return static_cast<T*>(rcInitValAlloc(sizeof(T) * count));
}

SegHandle textHandleOf(const char* text) { return text && *text ? rcTextHandle(rcTextAdd(nullptr, text)) : 0; }

bool isFieldOf(const VariableEntry* field, int16_t tableId) {
  return (field->flags & kVarTableField) && field->scopeId == tableId;
}

std::vector<const VariableEntry*> fieldsOf(int16_t tableId) {
  std::vector<const VariableEntry*> fields;
  for (const VariableEntry* field = cmpContext()->outermost->variables; field; field = field->next)
    if (isFieldOf(field, tableId)) fields.push_back(field);
  return fields;
}

bool indexed(const TempTableDefinition* definition) { return definition->indexCount > 0; }

// The empty record of the table with its system values.
bool startTemplate(const TempTableDefinition* definition, std::vector<uint8_t>& image, int* size) {
  int positions = definition->lastPosition;
  if (indexed(definition) && definition->primary && (definition->primary->flags & kIndexDefault)) ++positions;
  image.assign(kTableTemplateCapacity, 0);
  *size = recFormat(image.data(), kTableTemplateCapacity, positions);
  if (*size <= 0) return false;
  if (!indexed(definition)) return true;
  auto* first = const_cast<uint8_t*>(recFieldFind(image.data(), 1));
  if (!first) return false;
  *size = recFormatARRAY(image.data(), *size, kTableTemplateCapacity, first, kSystemArrayExtent);
  return *size <= kTableTemplateCapacity &&
         recPutLONG(image.data(), kTableTemplateCapacity, size, 1, 2, INT_MAX, kRecValue) == kRecOk &&
         recPutLONG(image.data(), kTableTemplateCapacity, size, 1, 3, 1, kRecValue) == kRecOk &&
         recPutLONG(image.data(), kTableTemplateCapacity, size, 1, 1, 0, kRecValue) == kRecOk;
}

TableFieldNames nameRecordOf(const VariableEntry* field) {
  TableFieldNames names{};
  names.name = field->nameHandle;
  names.format = textHandleOf(field->format.text);
  names.label = textHandleOf(field->label.text);
  names.initial = textHandleOf(field->initialText);
  names.columnLabel = textHandleOf(field->columnLabel.text);
  names.flags = (field->flags & kVarCaseSensitive) ? kNamesCaseSensitive : 0;
  names.decimals = static_cast<uint8_t>(field->decimals);
  return names;
}

// Field descriptions, name records, initial values and the initial-value
// list: false when the template refuses a value.
bool writeFields(const TempTableDefinition* definition, const NamedEntry* named,
                 const std::vector<const VariableEntry*>& fields, std::vector<uint8_t>& image, int* size) {
  TableEntry* entry = definition->entry;
  const size_t rows = fields.size() + 1;
  TableFieldDesc* descriptions = indexed(definition) ? ivArray<TableFieldDesc>(rows) : nullptr;
  TableFieldNames* names = (named->flags & kNamedFieldNames) ? ivArray<TableFieldNames>(rows) : nullptr;
  std::vector<InitialValueEntry> initials;
  const int32_t driverValue = cmpContext()->driverValue;
  for (size_t i = 0; i < fields.size(); ++i) {
    const VariableEntry* field = fields[i];
    if (!cmpStoreInitials(image.data(), kTableTemplateCapacity, size, field)) return false;
    if (descriptions) descriptions[i] = TableFieldDesc{field->dataType, field->extent, 0, field->position};
    if (names) names[i] = nameRecordOf(field);
    if (cmpListsInitialText(field, driverValue))
      initials.push_back(InitialValueEntry{field->position, 0, textHandleOf(field->initialText), field->dataType});
  }
  if (descriptions) entry->fieldDescriptions = rcInitValHandle(descriptions);
  if (names) entry->fieldNames = rcInitValHandle(names);
  if (!initials.empty()) {
    auto* list = ivArray<InitialValueEntry>(initials.size());
    std::memcpy(list, initials.data(), sizeof(InitialValueEntry) * initials.size());
    entry->initialValues = rcInitValHandle(list);
    entry->initialValueCount = static_cast<int16_t>(initials.size());
    entry->kindBits |= kEntryInitialList;
  }
  return true;
}

// The head, one row per index and the end row, each index's components
// with its terminating entry, the key fields and four zero bytes, in one
// allocation.
void writeIndexDescriptions(const TempTableDefinition* definition) {
  const TableCacheEntry* table = definition->table;
  const int count = table->indexCount;
  size_t bytes = sizeof(IndexDescHead) + sizeof(IndexDescRow) * static_cast<size_t>(count + 1);
  for (int i = 0; i < count; ++i) bytes += sizeof(IndexDescComponent) * static_cast<size_t>(table->indexes[i].componentCount + 1);
  bytes += sizeof(IndexDescKeyField) * static_cast<size_t>(definition->fieldDescCount + 1);
  auto* out = static_cast<uint8_t*>(rcInitValAlloc(bytes));
  uint8_t* at = out;
  auto put = [&at](const auto& record) {
    std::memcpy(at, &record, sizeof record);
    at += sizeof record;
  };
  IndexDescHead head{};
  for (int i = 0; i < count; ++i)
    if (&table->indexes[i] == table->primary) head.primary = static_cast<int16_t>(i);
  put(head);
  for (int i = 0; i < count; ++i) {
    const IndexCacheEntry& index = table->indexes[i];
    put(IndexDescRow{textHandleOf(index.name), index.componentCount, 0, index.flags, 0});
  }
  put(IndexDescRow{0, 0, 0, kIndexEnd, 0});
  for (int i = 0; i < count; ++i) {
    const IndexCacheEntry& index = table->indexes[i];
    for (int c = 0; c < index.componentCount; ++c) {
      const IndexComponent& component = index.components[c];
      const int16_t position = table->indexFields[component.fieldSlot].position;
      put(IndexDescComponent{position, static_cast<uint8_t>(component.kind), component.flags});
    }
    put(IndexDescComponent{0, 0, kComponentEnd});
  }
  for (int d = 0; d < definition->fieldDescCount; ++d) {
    const TempFieldDesc& field = definition->fields[d];
    put(IndexDescKeyField{field.position, field.dataType, field.flags});
  }
  definition->entry->indexes = rcInitValHandle(out);
}

// The name handle of each field at its place: position - 2 for an indexed
// table (its fields start at 2), position - 1 otherwise.
void writeFieldPositionMap(const TempTableDefinition* definition, const std::vector<const VariableEntry*>& fields) {
  auto* map = ivArray<uint16_t>(fields.size());
  const int first = indexed(definition) ? 2 : 1;
  for (const VariableEntry* field : fields) {
    const int at = field->position - first;
    if (at >= 0 && static_cast<size_t>(at) < fields.size()) map[at] = field->nameHandle;
  }
  definition->entry->fieldPositions = rcInitValHandle(map);
  definition->entry->fieldPositionCount = static_cast<int16_t>(fields.size());
}

// Whether another entry of the procedure stands for the same table: a
// buffer's entry made for the definition's table, or an entry that names
// the definition.
bool sameTable(const TableEntryNode* node, const TempTableDefinition* definition) {
  if (node->table == definition->table) return true;
  const char* name = node->entry->definitionName ? rcTextPtr(node->entry->definitionName) : nullptr;
  return name && utStrCmpNoCaseTrim(name, definition->name) == 0;
}

// The other entries of the table (its buffers) share the records written
// for the definition.
void shareWithBuffers(const TempTableDefinition* definition) {
  const TableEntry* source = definition->entry;
  for (TableEntryNode* node = cmpContext()->tables; node; node = node->next) {
    TableEntry* other = node->entry;
    if (other == source || other->fieldPositions != 0 || !sameTable(node, definition)) continue;
    other->templateImage = source->templateImage;
    other->templateLength = source->templateLength;
    other->fieldDescriptions = source->fieldDescriptions;
    other->fieldNames = source->fieldNames;
    other->indexes = source->indexes;
    other->fieldPositions = source->fieldPositions;
    other->fieldPositionCount = source->fieldPositionCount;
  }
}

int writeDefinition(const NamedEntry* named) {
  const TempTableDefinition* definition = named->definition;
  const std::vector<const VariableEntry*> fields = fieldsOf(named->tableId);
  if (fields.empty()) return 0;
  std::vector<uint8_t> image;
  int size = 0;
  if (!startTemplate(definition, image, &size)) {
    msgn(kMsgTemplateRefused, {definition->name});
    return -1;
  }
  TableEntry* entry = definition->entry;
  if (entry->templateImage == 0) {
    if (!writeFields(definition, named, fields, image, &size)) return -1;
    auto* copy = static_cast<uint8_t*>(rcInitValAlloc(static_cast<size_t>(size)));
    std::memcpy(copy, image.data(), static_cast<size_t>(size));
    entry->templateImage = rcInitValHandle(copy);
    entry->templateLength = static_cast<int16_t>(size);
  }
  if (indexed(definition) && entry->indexes == 0) writeIndexDescriptions(definition);
  if (entry->fieldPositions == 0) writeFieldPositionMap(definition, fields);
  shareWithBuffers(definition);
  return 0;
}

}  // namespace

int rcwTempTableDefs() {
  for (const NamedEntry* named = cmpBlockContext()->namedEntries; named; named = named->next)
    if ((named->flags & kNamedDefinition) && named->definition && writeDefinition(named) != 0) return -1;
  return 0;
}
