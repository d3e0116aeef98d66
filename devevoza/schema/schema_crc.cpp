// The table and index CRCs over their meta-schema records, and the refresh
// of the cached tables' permission bits.
#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_crc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"

namespace {

// Gathers the values that a table or index checksum covers from an open meta-schema record and its
// child records, passes them to the shared CRC functions, and works out permission bits for cached
// tables. The caller must have the query on the wanted record, because its record id selects the
// children. Permission bits come either from that record or from texts kept on the cache entry;
// both routes share one table of positions and bits, and the refresh picks the route table by
// table.
constexpr int kFileNamePos = 2;
constexpr int kFileCrcInput = 22;
constexpr int kFileCrcPosition = 26;
constexpr int kFieldNamePos = 3;
constexpr int kFieldTypeName = 4;
constexpr int kFieldCrcNumbers[] = {10, 11, 12, 13, 16, 22, 23, 24, 27};
constexpr int kIndexNamePos = 3;
constexpr int kIndexUniquePos = 4;
constexpr int kIndexComponentsPos = 5;
constexpr int kIndexFieldFieldPos = 4;
constexpr int kIndexFieldLogicals[] = {5, 6, 7};

}  // namespace

// Both CRCs are fed through schema_crc.h, which the database generator uses
// for the values it writes: here the same values come from the records.
int scTableCrc(MetaQuery* file, uint32_t* crc) {
  *crc = 0;
  const std::string name = bufGetTextOrEmpty(file, kFileNamePos);
  const int32_t position22 = bufGetIntField(file, kFileCrcInput);
  int64_t tableRecid = file->buffer ? bfRecordId(file->buffer) : 0;
  MetaKeyPart key{tableRecid, nullptr};
  MetaQuery* fields = bufOpenEqualQuery(kMetaField, kIxFieldByTable, file->database, &key, 1);
  // A deque leaves its existing strings in place when it grows at the end. A vector would move
  // them on growth, and views into short strings would then dangle.
  std::deque<std::string> texts;  // the views below point into these
  std::vector<schemacrc::FieldValues> values;
  int status;
  while ((status = bufNextRecord(fields)) == 0) {
    schemacrc::FieldValues field;
    field.name = texts.emplace_back(bufGetTextOrEmpty(fields, kFieldNamePos));
    field.dataType = texts.emplace_back(bufGetTextOrEmpty(fields, kFieldTypeName));
    // The position list and FieldValues::values both hold nine items and are paired by index, so a
    // position added here needs room there too.
    for (size_t i = 0; i < std::size(kFieldCrcNumbers); ++i) field.values[i] = bufGetIntField(fields, kFieldCrcNumbers[i]);
    values.push_back(field);
  }
  bufCloseQuery(fields);
  // Any other nonzero status is the normal end of the records. On failure the CRC stays 0 and must
  // not be stored.
  if (status == kStatusFailed) {
    msgn(kMsgTableCrc, {name.c_str()});
    return -1;
  }
  *crc = schemacrc::tableCrc(name, position22, values);
  return 0;
}

// Follows each index component to its field record for the name, since the component holds just
// the field's record id. Returns -1 with the CRC left at 0 if either read fails.
int scIndexCrc(MetaQuery* index, uint32_t* crc) {
  *crc = 0;
  const std::string name = bufGetTextOrEmpty(index, kIndexNamePos);
  const bool unique = bufGetLogicalField(index, kIndexUniquePos);
  const int32_t components = bufGetIntField(index, kIndexComponentsPos);
  int64_t indexRecid = index->buffer ? bfRecordId(index->buffer) : 0;
  MetaKeyPart key{indexRecid, nullptr};
  MetaQuery* parts = bufOpenEqualQuery(kMetaIndexField, kIxIndexFieldByIndex, index->database, &key, 1);
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, index->database);
  std::deque<std::string> texts;
  std::vector<schemacrc::ComponentValues> values;
  int status;
  int result = 0;
  while ((status = bufNextRecord(parts)) == 0) {
    if (scdbk(field, bufGetRecidField(parts, kIndexFieldFieldPos), 0) != 0) {
      result = -1;
      break;
    }
    schemacrc::ComponentValues component;
    component.fieldName = texts.emplace_back(bufGetTextOrEmpty(field, kFieldNamePos));
    for (size_t i = 0; i < std::size(kIndexFieldLogicals); ++i)
      component.logicals[i] = bufGetLogicalField(parts, kIndexFieldLogicals[i]);
    values.push_back(component);
  }
  // A failed field lookup leaves the loop with status still 0, so result carries that error past
  // both releases.
  bufRelease(field);
  bufCloseQuery(parts);
  if (status == kStatusFailed) result = -1;
  if (result == 0) *crc = schemacrc::indexCrc(name, unique, components, values);
  return result;
}

int scTableCrcStore(MetaQuery* file) {
  uint32_t crc = 0;
  if (scTableCrc(file, &crc) != 0) return -1;
  // The CRC has 16 bits, so the stored integer is never negative: 0xFFFF is kept as 65535.
  bufSetIntField(file, kFileCrcPosition, static_cast<int32_t>(crc));
  return 0;
}

namespace {

// The permission bits and the _File positions of their can-do lists, in the
// order a table keeps them as texts.
constexpr struct {
  int position;
  uint8_t bit;
  bool extendedOnly;
} kPermissionLists[] = {{12, kPermRead, false},   {13, kPermWrite, false}, {11, kPermCreate, false},
                        {14, kPermDelete, false}, {42, kPermDump, true},   {43, kPermLoad, true}};
// Row i here belongs to canDo[i] of a cache entry, so the order of the rows matters as well as
// their number.
static_assert(std::size(kPermissionLists) == std::size(TableCacheEntry{}.canDo));

bool extendedSchema(const DbCacheEntry* entry) { return !(entry->schemaKind & (kSchemaOld8 | kSchemaOld10)); }

// One non-null text is enough to choose the list route; the remaining null ones then count as
// empty lists.
bool carriesCanDoTexts(const TableCacheEntry* table) {
  return std::any_of(std::begin(table->canDo), std::end(table->canDo), [](const char* t) { return t != nullptr; });
}

}  // namespace

// On an old schema the short-circuit keeps positions 42 and 43 from being read, and their bits
// stay clear.
uint8_t scTablePermsFromRecord(MetaQuery* file, const DbCacheEntry* entry) {
  const bool extended = extendedSchema(entry);
  uint8_t bits = 0;
  for (const auto& row : kPermissionLists)
    if ((extended || !row.extendedOnly) && scCanDo(file, row.position)) bits |= row.bit;
  return bits;
}

uint8_t scTablePermsFromLists(const TableCacheEntry* table, int database) {
  const bool extended = extendedSchema(table->schema);
  const char* user = dbdUserId(database);
  uint8_t bits = 0;
  for (size_t i = 0; i < std::size(kPermissionLists); ++i) {
    const auto& row = kPermissionLists[i];
    const char* list = table->canDo[i] ? table->canDo[i] : "";
    if ((extended || !row.extendedOnly) && canDoCheck(list, user)) bits |= row.bit;
  }
  return bits;
}

int scDbTablesRefresh(DbConnEntry* slot) {
  DbCacheEntry* first = slot->cacheList ? slot->cacheList : slot->main;
  for (DbCacheEntry* entry = first; entry; entry = entry->next) {
    for (TableCacheEntry* table = entry->tables; table; table = table->next) {
      // Clears the low six bits and keeps the top two: 0xC5 becomes 0xC0.
      table->permissions &= 0xC0;
      // A table read from the cache file is tested against its own texts.
      if (carriesCanDoTexts(table)) {
        table->permissions |= scTablePermsFromLists(table, slot->slot);
        continue;
      }
      MetaQuery* file = bufOpenRecidBuffer(kMetaFile, slot->slot);
      int status = scdbk(file, table->recordId, 0);
      // With a nonzero status other than kStatusFailed the table keeps no permission bits and the
      // walk goes on.
      if (status == 0) table->permissions |= scTablePermsFromRecord(file, entry);
      bufRelease(file);
      if (status == kStatusFailed) {
        // Tables already visited keep their new bits, and those after this one still hold the old
        // ones.
        table->flags |= kTableStale;
        return kStatusFailed;
      }
    }
  }
  return 0;
}
