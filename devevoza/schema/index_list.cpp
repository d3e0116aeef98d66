// A table's index list and index-field array, built from its _Index and
// _Index-Field records when first needed.
#include <cstring>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

namespace {

// _Index positions.
constexpr int kIdxName = 3;
constexpr int kIdxUnique = 4;
constexpr int kIdxComponents = 5;
constexpr int kIdxNumber = 6;
constexpr int kIdxActive = 9;
constexpr int kIdxWord = 12;
constexpr int kIdxArea = 17;
// _Index-Field positions.
constexpr int kIxfField = 4;
constexpr int kIxfAscending = 5;
constexpr int kIxfAbbreviate = 6;
constexpr int kIxfKind7 = 7;
constexpr int kFldOfTable = 2;

// A list that cannot be built: message 996 (or the failed read) and the
// list stays unloaded, so a later lookup tries again.
int indexListDropped(TableCacheEntry* table, int status) {
  if (status != kStatusFailed) msgn(kMsgIndexCounts, {table->name});
  // The list itself was not yet published, but primary and indexFields were filled during the load
  // and would otherwise point into the abandoned attempt.
  table->indexes = nullptr;
  table->primary = nullptr;
  table->indexFields = nullptr;
  return kStatusFailed;
}

// The slot in the index-field array of the field, added when new: the
// slot, or -1 when the array is full.
int indexFieldSlot(TableCacheEntry* table, const FieldInfo& info, int* used) {
  // A field used by several indexes shares one slot, so the array needs room for distinct fields
  // and not for components.
  for (int i = 0; i < *used; ++i)
    if (table->indexFields[i].fieldRecid == info.recordId) return i;
  if (*used >= table->indexFieldCount) return -1;
  IndexFieldEntry& entry = table->indexFields[*used];
  entry.fieldRecid = info.recordId;
  entry.extentOrKey = info.extent;
  entry.position = info.position;
  entry.dataType = static_cast<uint8_t>(info.dataType);
  if (info.flags & kFieldInfoCase) entry.flags |= 0x2;
  // Answers the slot just filled and then counts it.
  return (*used)++;
}

}  // namespace

// Set to 1 when a load meets an inactive index; the load does not set it back.
int scSchemaAttention = 0;

// A set table->indexes means loaded, so a repeated call costs nothing. The arrays come from the
// connection's pool and are sized by the counts in the table entry; records beyond those counts
// make the load fail instead of overrunning the arrays.
int scTableIndexesLoad(TableCacheEntry* table) {
  if (!table || table->indexes) return 0;
  DbConnEntry* slot = table->schema->owner;
  const int database = table->schema->ownerSlot;
  Pool* pool = &slot->pool;
  // One entry more than the count, for the end entry with number -1.
  auto* indexes = static_cast<IndexCacheEntry*>(
      poolAllocZ(pool, sizeof(IndexCacheEntry) * static_cast<size_t>(table->indexCount + 1)));
  // The zeroed extra entry has data type 0, which is where scFieldIndex stops.
  table->indexFields = static_cast<IndexFieldEntry*>(
      poolAllocZ(pool, sizeof(IndexFieldEntry) * static_cast<size_t>(table->indexFieldCount + 1)));
  // Each index needs an end component besides its real ones: 5 components in 3 indexes take 8
  // places.
  const int componentRoom = table->componentCount + table->indexCount;
  auto* components = static_cast<IndexComponent*>(
      poolAllocZ(pool, sizeof(IndexComponent) * static_cast<size_t>(componentRoom + 1)));
  const bool extended = !(table->schema->schemaKind & (kSchemaOld8 | kSchemaOld10));
  const bool sql92 = table->schema->schemaKind >= kSchemaSql92;
  int indexCount = 0;
  int componentsUsed = 0;
  int fieldsUsed = 0;
  int componentsRead = 0;

  MetaKeyPart tableKey{table->recordId, nullptr};
  MetaQuery* indexQuery = bufOpenEqualQuery(kMetaIndexTable, kIxIndexByTable, database, &tableKey, 1);
  MetaQuery* fieldRecord = bufOpenRecidBuffer(kMetaField, database);
  int status;
  int result = 0;
  while (result == 0 && (status = bufNextRecord(indexQuery)) == 0) {
    // More records than counted refuse the list; fewer are accepted.
    if (indexCount >= table->indexCount) {
      result = 996;
      break;
    }
    IndexCacheEntry& index = indexes[indexCount++];
    const int64_t indexRecid = bfRecordId(indexQuery->buffer);
    if (indexRecid == table->primaryIndexRecid) table->primary = &index;
    index.componentCount = static_cast<int16_t>(bufGetIntField(indexQuery, kIdxComponents));
    if (bufGetLogicalField(indexQuery, kIdxUnique)) index.flags |= kIndexUnique;
    if (extended && bufGetIntField(indexQuery, kIdxWord) != 0) index.flags |= kIndexWord;
    index.number = static_cast<int16_t>(bufGetIntField(indexQuery, kIdxNumber));
    if (sql92) index.area = static_cast<int16_t>(bufGetIntField(indexQuery, kIdxArea));
    if (bufGetLogicalField(indexQuery, kIdxActive)) index.flags |= kIndexActive;
    else scSchemaAttention = 1;  // the session-wide inactive-index mark
    const char* name = bufGetTextOrEmpty(indexQuery, kIdxName);
    index.name = scPoolText(pool, name);
    // All indexes share one array; this one's run starts here and lasts until a component with
    // flag 0x1.
    index.components = &components[componentsUsed];

    MetaKeyPart indexKey{indexRecid, nullptr};
    MetaQuery* parts = bufOpenEqualQuery(kMetaIndexField, kIxIndexFieldByIndex, database, &indexKey, 1);
    int partStatus;
    bool lastAbbreviated = false;
    // The count in the record merely decides whether components are read. With 0 there is no read
    // and partStatus stays unset, which is why the test after the loop looks at the count first.
    while (index.componentCount > 0 && (partStatus = bufNextRecord(parts)) == 0) {
      if (scdbk(fieldRecord, bufGetRecidField(parts, kIxfField), 0) != 0) {
        result = 996;  // names a missing field
        break;
      }
      if (componentsRead >= table->componentCount) {
        // Past the table's count only an unattached field ends the index.
        if (bufGetRecidField(fieldRecord, kFldOfTable) == 0) break;
        result = 996;
        break;
      }
      FieldInfo info{};
      if (scFieldFill(table->schema, &info, fieldRecord, table, 0) != 0) {
        result = 996;
        break;
      }
      int slotIndex = indexFieldSlot(table, info, &fieldsUsed);
      if (slotIndex < 0) {
        result = 996;
        break;
      }
      IndexFieldEntry& fieldEntry = table->indexFields[slotIndex];
      if (index.flags & kIndexActive) fieldEntry.flags |= 0x1;
      if (index.flags & kIndexWord) fieldEntry.flags |= 0x4;
      // Bit 0x10 means already met during this load. A field in two indexes gets 0x10 at the first
      // and 0x8 at the second.
      if (fieldEntry.flags & 0x10) fieldEntry.flags |= 0x8;  // used by an earlier index
      fieldEntry.flags |= 0x10;
      IndexComponent& component = components[componentsUsed++];
      ++componentsRead;
      component.fieldSlot = static_cast<int16_t>(slotIndex);
      // Position 7 matters only for a component that is not ascending.
      component.kind = bufGetLogicalField(parts, kIxfAscending) ? 'i' : bufGetLogicalField(parts, kIxfKind7) ? 'k' : 'j';
      if (info.flags & kFieldInfoCase) component.flags |= 0x2;
      // Overwritten by each accepted component, so the last one decides the index's flag.
      lastAbbreviated = bufGetLogicalField(parts, kIxfAbbreviate);
    }
    bufCloseQuery(parts);
    if (result == 0 && index.componentCount > 0 && partStatus == kStatusFailed) result = kStatusFailed;
    if (lastAbbreviated) index.flags |= kIndexAbbreviated;
    // Written even for an index without components, as a walk over its run relies on it.
    if (componentsUsed < componentRoom + 1) components[componentsUsed++].flags = 0x1;  // end component
  }
  bufRelease(fieldRecord);
  bufCloseQuery(indexQuery);
  if (result == 0 && status == kStatusFailed) result = kStatusFailed;
  if (result != 0) return indexListDropped(table, result);
  // The working bit 0x10 is taken off; 0x8 keeps what it found.
  for (int i = 0; i < fieldsUsed; ++i) table->indexFields[i].flags &= static_cast<uint8_t>(~0x10);
  // Walks over the list stop at number -1 and do not look at a count.
  indexes[indexCount].number = -1;
  indexes[indexCount].flags = kIndexEnd;
  // Set last, because a non-null list is what the lookups and the next load take as complete.
  table->indexes = indexes;
  return 0;
}

// Does not load the list: before scTableIndexesLoad has succeeded the answer is -1, the same as
// for a field in no index.
int scFieldIndex(int64_t fieldRecid, TableCacheEntry* table) {
  if (!table || !table->indexes || !table->indexFields) return -1;
  for (int i = 0; table->indexFields[i].dataType != 0; ++i)
    if (table->indexFields[i].fieldRecid == fieldRecid) return i;
  return -1;
}

// Answers 0 for found and -1 for not found, so the result must not be used as a truth value. A
// nonzero wordFlag searches just the word indexes, and 0 just the others.
int scFieldInIndex(int64_t fieldRecid, TableCacheEntry* table, int wordFlag) {
  int slot = scFieldIndex(fieldRecid, table);
  if (slot < 0) return -1;
  for (IndexCacheEntry* index = table->indexes; index->number != -1; ++index) {
    if (((index->flags & kIndexWord) != 0) != (wordFlag != 0)) continue;
    for (IndexComponent* component = index->components; !(component->flags & 0x1); ++component)
      if (component->fieldSlot == slot) return 0;
  }
  return -1;
}

// The end entry stops the walk before it is compared, so asking for number -1 gives null.
IndexCacheEntry* scIndexFind(TableCacheEntry* table, int number) {
  if (!table || !table->indexes) return nullptr;
  for (IndexCacheEntry* index = table->indexes; index->number != -1; ++index)
    if (index->number == number) return index;
  return nullptr;
}

// The result is not null for a known index or an unknown one; an unknown number gives an empty
// text.
const char* scIndexName(TableCacheEntry* table, int number) {
  IndexCacheEntry* index = scIndexFind(table, number);
  return index ? index->name : "";
}

// Without a table the answer is 1, but a table whose list is not loaded answers 0, just as for an
// unknown or inactive index.
int scIndexValid(TableCacheEntry* table, int number) {
  if (!table) return 1;
  IndexCacheEntry* index = scIndexFind(table, number);
  return index && (index->flags & kIndexActive) ? 1 : 0;
}
