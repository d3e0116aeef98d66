// The table and index CRCs over their meta-schema records, and the refresh
// of the cached tables' permission bits.
#include <string>

#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/text.h"

namespace {

// The CRC as it is fed: texts without a terminator, numbers as two bytes,
// most significant first.
struct CrcFeed {
  uint16_t crc = 0;
  void text(std::string value, bool upper) {
    if (upper) utStrUpperMb(value.data());
    crc = utCrc16(crc, value.data(), static_cast<int>(value.size()));
  }
  void number(int32_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>((value >> 8) & 0xff), static_cast<uint8_t>(value & 0xff)};
    crc = utCrc16(crc, bytes, 2);
  }
};

constexpr int kFileCrcInput = 22;
constexpr int kFileCrcPosition = 26;
constexpr int kFieldTableRecid = 2;
constexpr int kFieldNamePos = 3;
constexpr int kFieldTypeName = 4;
constexpr int kFieldCrcNumbers[] = {10, 11, 12, 13, 16, 22, 23, 24, 27};
constexpr int kIndexNamePos = 3;
constexpr int kIndexUniquePos = 4;
constexpr int kIndexComponentsPos = 5;
constexpr int kIndexFieldFieldPos = 4;
constexpr int kIndexFieldLogicals[] = {5, 6, 7};

}  // namespace

int scTableCrc(MetaQuery* file, uint32_t* crc) {
  *crc = 0;
  CrcFeed feed;
  feed.text(bufGetTextOrEmpty(file, 2), true);
  feed.number(bufGetIntField(file, kFileCrcInput) & 0xffff);
  int64_t tableRecid = file->buffer ? bfRecordId(file->buffer) : 0;
  MetaKeyPart key{tableRecid, nullptr};
  MetaQuery* fields = bufOpenEqualQuery(kMetaField, kIxFieldByTable, file->database, &key, 1);
  int status;
  while ((status = bufNextRecord(fields)) == 0) {
    feed.text(bufGetTextOrEmpty(fields, kFieldNamePos), true);
    feed.text(bufGetTextOrEmpty(fields, kFieldTypeName), false);
    for (int position : kFieldCrcNumbers) feed.number(bufGetIntField(fields, position));
  }
  bufCloseQuery(fields);
  if (status == kStatusFailed) {
    msgn(kMsgTableCrc, {bufGetTextOrEmpty(file, 2)});
    return -1;
  }
  *crc = feed.crc;
  return 0;
}

int scIndexCrc(MetaQuery* index, uint32_t* crc) {
  *crc = 0;
  CrcFeed feed;
  feed.text(bufGetTextOrEmpty(index, kIndexNamePos), true);
  feed.number(bufGetLogicalField(index, kIndexUniquePos) ? 1 : 0);
  feed.number(bufGetIntField(index, kIndexComponentsPos));
  int64_t indexRecid = index->buffer ? bfRecordId(index->buffer) : 0;
  MetaKeyPart key{indexRecid, nullptr};
  MetaQuery* components = bufOpenEqualQuery(kMetaIndexField, kIxIndexFieldByIndex, index->database, &key, 1);
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, index->database);
  int status;
  int result = 0;
  while ((status = bufNextRecord(components)) == 0) {
    if (scdbk(field, bufGetRecidField(components, kIndexFieldFieldPos), 0) != 0) {
      result = -1;
      break;
    }
    feed.text(bufGetTextOrEmpty(field, kFieldNamePos), true);
    for (int position : kIndexFieldLogicals) feed.number(bufGetLogicalField(components, position) ? 1 : 0);
  }
  bufRelease(field);
  bufCloseQuery(components);
  if (status == kStatusFailed) result = -1;
  if (result == 0) *crc = feed.crc;
  return result;
}

int scTableCrcStore(MetaQuery* file) {
  uint32_t crc = 0;
  if (scTableCrc(file, &crc) != 0) return -1;
  bufSetIntField(file, kFileCrcPosition, static_cast<int32_t>(crc));
  return 0;
}

uint8_t scTablePermsFromRecord(MetaQuery* file, const DbCacheEntry* entry) {
  static constexpr struct { int position; uint8_t bit; bool extendedOnly; } kLists[] = {
      {12, kPermRead, false},   {13, kPermWrite, false}, {11, kPermCreate, false},
      {14, kPermDelete, false}, {42, kPermDump, true},   {43, kPermLoad, true}};
  const bool extended = !(entry->schemaKind & (kSchemaOld8 | kSchemaOld10));
  uint8_t bits = 0;
  for (const auto& row : kLists)
    if ((extended || !row.extendedOnly) && scCanDo(file, row.position)) bits |= row.bit;
  return bits;
}

int scDbTablesRefresh(DbConnEntry* slot) {
  DbCacheEntry* first = slot->cacheList ? slot->cacheList : slot->main;
  for (DbCacheEntry* entry = first; entry; entry = entry->next) {
    for (TableCacheEntry* table = entry->tables; table; table = table->next) {
      table->permissions &= 0xC0;
      MetaQuery* file = bufOpenRecidBuffer(kMetaFile, slot->slot);
      int status = scdbk(file, table->recordId, 0);
      if (status == 0) table->permissions |= scTablePermsFromRecord(file, entry);
      bufRelease(file);
      if (status == kStatusFailed) {
        table->flags |= kTableStale;
        return kStatusFailed;
      }
    }
  }
  return 0;
}
