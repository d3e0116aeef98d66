// A table's field list for the record runtime: one entry per field in
// physical order, its texts, and the packed block of array pairs, type
// bytes and position map.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/schema/data_types.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {

constexpr int kFlInitial = 6;
constexpr int kFlLabel = 7;
constexpr int kFlFormat = 9;
constexpr int kFlText17 = 17;
constexpr int kFlText18 = 18;
constexpr int kFlText19 = 19;
constexpr int kFlColumnLabel = 21;

// A text copied into the pool; an empty or unknown text stays absent.
const char* keptText(Pool* pool, const char* text) {
  return text && *text ? scPoolText(pool, text) : nullptr;
}

bool isWorkTable(const TableCacheEntry* table) { return table->flags & (kTableWork | kTableTemp); }

}  // namespace

int scTableFieldsLoad(TableCacheEntry* table) {
  // Work and temp tables are turned away before their schema owner or _Field records are touched.
  if (isWorkTable(table)) return -1;
  // A table is loaded once. Later calls keep the list, whose texts and entries live in the slot's
  // pool.
  if (table->fieldList) return 0;
  DbConnEntry* slot = table->schema->owner;
  Pool* pool = &slot->pool;
  MetaKeyPart key{table->recordId, nullptr};
  MetaQuery* query = bufOpenEqualQuery(kMetaField, kIxFieldByTable, table->schema->ownerSlot, &key, 1);
  std::vector<FieldCacheEntry> entries;
  int status;
  int result = 0;
  while ((status = bufNextRecord(query)) == 0) {
    FieldInfo info{};
    // The descriptor starts zeroed, as the fill requires, and passing the table avoids a lookup
    // for each field.
    if (scFieldFill(table->schema, &info, query, table, 1) != 0) {
      result = kStatusFailed;
      break;
    }
    // A field beyond the table's count, or of no known type, is a damaged schema.
    if (info.position < 2 || info.position > table->fieldCount || dtName(info.dataType)[0] == '\0') {
      msgn(kMsgDamagedSchema, {"damaged schema", table->name, static_cast<int>(info.position)});
      result = kStatusFailed;
      break;
    }
    FieldCacheEntry entry{};
    entry.dataType = info.dataType;
    entry.extent = info.extent;
    entry.position = info.position;
    if (info.canRead) entry.flags |= 0x1;
    if (info.canWrite) entry.flags |= 0x2;
    if (info.flags & kFieldInfoCase) entry.flags |= 0x4;
    if (info.inIndex) entry.flags |= 0x8;
    if (info.flags & kFieldInfoMandatory) entry.flags |= 0x40;
    // Texts go straight into the pool while the entries wait in a vector. If a later record fails,
    // no list is attached to the table and the next call reads the fields again.
    auto* texts = static_cast<FieldTextEntry*>(poolAllocZ(pool, sizeof(FieldTextEntry)));
    texts->name = keptText(pool, info.name);
    texts->format = keptText(pool, bufGetTextOrEmpty(query, kFlFormat));
    texts->label = bufFieldIsUnknown(query, kFlLabel) ? nullptr : keptText(pool, bufGetTextOrEmpty(query, kFlLabel));
    texts->text18 = keptText(pool, bufGetTextOrEmpty(query, kFlText18));
    texts->text17 = keptText(pool, bufGetTextOrEmpty(query, kFlText17));
    texts->text19 = keptText(pool, bufGetTextOrEmpty(query, kFlText19));
    texts->initial = bufFieldIsUnknown(query, kFlInitial) ? nullptr : keptText(pool, bufGetTextOrEmpty(query, kFlInitial));
    texts->columnLabel =
        bufFieldIsUnknown(query, kFlColumnLabel) ? nullptr : keptText(pool, bufGetTextOrEmpty(query, kFlColumnLabel));
    texts->position = info.position;
    texts->value12 = static_cast<uint8_t>(info.value12);
    texts->recordId = info.recordId;
    entry.texts = texts;
    entries.push_back(entry);
  }
  bufCloseQuery(query);
  // The loop also ends with a non-zero status after the last record, so only the failure status
  // counts as an error.
  if (result == 0 && status == kStatusFailed) result = kStatusFailed;
  if (result != 0) return result;
  // Room for at least the table's field count, plus a zeroed end entry whose data type 0 stops a
  // reader. With 3 fields read and a field count of 4, 5 entries are allocated and the last 2 stay
  // zero.
  int count = static_cast<int>(entries.size()) + 1;
  if (count < table->fieldCount) count = table->fieldCount;
  auto* list = static_cast<TableFieldList*>(poolAllocZ(pool, sizeof(TableFieldList)));
  list->entries = static_cast<FieldCacheEntry*>(poolAllocZ(pool, sizeof(FieldCacheEntry) * static_cast<size_t>(count + 1)));
  std::memcpy(list->entries, entries.data(), entries.size() * sizeof(FieldCacheEntry));
  list->count = static_cast<int>(entries.size());
  // Attached only once every field has been read, because a non-null list is what makes later
  // calls return at once.
  table->fieldList = list;
  return scTableFieldsBuild(table);
}

int scTableFieldsBuild(TableCacheEntry* table) {
  TableFieldList* list = table->fieldList;
  // The block pointer marks a list that is already built, so a repeated call changes nothing.
  if (!list || list->block) return 0;
  Pool* pool = &table->schema->owner->pool;
  FieldCacheEntry* entries = list->entries;
  const int count = list->count;
  // With an initial-value image an entry's position can hold the image's length, so it can't be
  // used for ordering. The entries then keep their given order and their index stands in for the
  // position. Lists from scTableFieldsLoad have no images and are sorted.
  const bool sorted = !(count > 0 && entries[0].initialImage) && !(count > 1 && entries[1].initialImage);
  if (sorted)
    for (int i = 1; i < count; ++i) {  // stable insertion sort by position
      FieldCacheEntry moving = entries[i];
      int j = i - 1;
      for (; j >= 0 && entries[j].position > moving.position; --j) entries[j + 1] = entries[j];
      entries[j + 1] = moving;
    }
  // At least one place per entry, even when the table's own counts are smaller.
  int typeBytes = std::max<int>(table->mapFieldCount > 0 ? table->mapFieldCount : table->fieldCount, count);
  list->order = static_cast<int16_t*>(poolAllocZ(pool, sizeof(int16_t) * static_cast<size_t>(typeBytes + 1)));
  // -1 marks a place that no field occupies; 0 would name the first entry.
  for (int i = 0; i < typeBytes; ++i) list->order[i] = -1;
  for (int i = 0; i < count; ++i) {
    // Position 2, the lowest, goes to place 0.
    const int at = sorted ? entries[i].position - 2 : i;
    if (at >= 0 && at < typeBytes) list->order[at] = static_cast<int16_t>(i);
  }
  int pairs = 0;
  for (int i = 0; i < count; ++i)
    if (entries[i].extent > 0) ++pairs;
  list->arrayCount = static_cast<int16_t>(pairs);
  // Rounded up to a multiple of 4, as is the map offset: 5 type bytes take 8.
  const int typeArea = (typeBytes + 3) / 4 * 4;
  // The block holds the array pairs at 4 bytes each, then the type bytes, then the map on a 4-byte
  // boundary. With 5 type bytes and 2 pairs the types start at 8, the map at 16, and the length is
  // 18 with the map's 2 bytes.
  const int mapOffset = (typeBytes + 4 * pairs + 3) / 4 * 4;
  // No stored position map: the positions stand as they are.
  list->flags |= 0x1;
  const int length = std::max(4 * pairs + typeArea, mapOffset) + 2;
  list->block = static_cast<uint8_t*>(poolAllocZ(pool, static_cast<size_t>(length)));
  uint8_t* at = list->block;
  for (int i = 0; i < count; ++i)
    if (entries[i].extent > 0) {
      // Each pair is the field's position, or its index in an unsorted list, followed by its
      // extent. Fields that are not arrays have no pair.
      int16_t pair[2] = {sorted ? entries[i].position : static_cast<int16_t>(i), entries[i].extent};
      std::memcpy(at, pair, sizeof pair);
      at += sizeof pair;
    }
  for (int i = 0; i < count; ++i) {
    // The write pointer now stands just past the pairs, where the type bytes begin. They are
    // placed by position minus 1, not minus 2 as in the order array, so byte 0 stays zero in a
    // sorted list.
    const int typeAt = sorted ? entries[i].position - 1 : i;
    if (typeAt >= 0 && typeAt < typeBytes) at[typeAt] = static_cast<uint8_t>(entries[i].dataType);
  }
  // A single -1 stands where the map would be, in agreement with the no-map flag set above.
  const int16_t noMap = -1;
  std::memcpy(list->block + mapOffset, &noMap, sizeof noMap);
  list->mapOffset = static_cast<uint16_t>(mapOffset);
  list->blockLength = static_cast<uint16_t>(length);
  return 0;
}

int scTableFromRcode(const void*, TableCacheEntry*) {
  msgt("%BFatal: scTableFromRcode: field lists from r-code are not built yet.", {});
  return -1;
}

int scEvalStringList(CompiledExpr*, int) {
  msgt("%BFatal: scEvalStringList: expression lists are not built yet.", {});
  return -1;
}
