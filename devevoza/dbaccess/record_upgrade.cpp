/*
 * Builds a table's field map from its _File record and uses it to rewrite stored records into the
 * table's current layout. rcCacheFieldMap and rcFieldOrderMap decode field 48 into allocated maps.
 * rcUpgradeRecord compares the version in a record's header array with the map's, blanks deleted
 * positions, adds a missing header, appends missing fields from the template and stamps the
 * version last. The session cache owns the maps per database and table, and rcFieldMapLookup
 * reloads a pair whose version differs from the shared word. A source has to be set with
 * rcFieldMapSourceSet before a lookup can load anything.
 */
#include "devevoza/dbaccess/record_upgrade.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"

namespace {

constexpr int kRecordHeaderElements = 8;
constexpr int kRecordHeaderVersion = 1;
constexpr int kRecordHeaderTable = 2;
constexpr int kRecordHeaderFieldCount = 3;
// What adding the header array may add to a record at most.
constexpr int kRecordHeaderGrowth = 16;
constexpr int kFileRecordRoom = 32000;

constexpr const char* kMsgLastFieldMissing =
    "%B Hit end of record indicator before finding last field";
constexpr const char* kMsgNewFieldMissing =
    "%B Hit end of record indicator before finding newly added field";

// An integer field (element `m` of an array field) of a record image read
// within its length; false when missing, unknown or not a number.
bool readMapInteger(const uint8_t* record, int length, int n, int m, int32_t* out) {
  RecFieldValue value{};
  value.type = kRecLong;
  // The comma expression assigns *out only after the read has succeeded with a known value, so the
  // caller's initial value survives a failure. rcUpgradeRecord relies on this for its field count.
  return recGetFieldLimit(record, n, m, &value, record + length) == kRecOk &&
         value.indicator == kRecValue && (*out = value.value.integer, true);
}

// High byte first: 0x01 0x02 gives 258.
uint16_t readMapU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The stored field map of field 48 read within its raw value.
struct StoredFieldMap {
  int highestOrder = 0;
  int deleted = 0;
  // `order` and `templ` point into the _File record's image and own nothing, so the struct must
  // not outlive that buffer.
  const uint8_t* order = nullptr;
  int orderLength = 0;
  const uint8_t* templ = nullptr;
  int templateLength = 0;
};

// 1 with the map, 0 when field 48 holds none (unknown or missing), -1 when
// its lengths pass its raw value.
int readStoredFieldMap(const uint8_t* fileRecord, int length, StoredFieldMap* out) {
  const uint8_t* end = fileRecord + length;
  const uint8_t* field = recFieldFindLimit(fileRecord, kFileFieldMap, end);
  if (!field || *field == kRecLeadUnknown) return 0;
  const uint8_t* data = field + recFieldPrefixLength(field);
  const int size = recFieldLength(field);
  if (size < 0 || data + size > end) return -1;
  const uint8_t* p = data;
  const uint8_t* stop = data + size;
  // Field 48 holds, in this order, the highest order, the deleted count, the order image's length,
  // the order image, the template's length and the template. The numbers take two bytes each, and
  // take16 refuses to read past the raw value.
  auto take16 = [&](int* value) {
    if (stop - p < 2) return false;
    *value = readMapU16(p);
    p += 2;
    return true;
  };
  if (!take16(&out->highestOrder) || !take16(&out->deleted) || !take16(&out->orderLength) ||
      stop - p < out->orderLength)
    return -1;
  out->order = p;
  p += out->orderLength;
  if (!take16(&out->templateLength) || stop - p < out->templateLength) return -1;
  out->templ = out->templateLength ? p : nullptr;
  return 1;
}

// The positions of the template's deleted fields (at most `wanted`).
std::vector<int16_t> deletedPositionsOf(const uint8_t* templ, int length, int wanted) {
  std::vector<int16_t> positions;
  const int fields = recFieldCount(templ, length);
  // The result can be shorter than `wanted`; the zeroed list in rcCacheFieldMap then ends earlier.
  for (int p = 1; p <= fields && static_cast<int>(positions.size()) < wanted; ++p) {
    const uint8_t* field = recFieldFindLimit(templ, p, templ + length);
    if (field && *field == kRecDeletedField) positions.push_back(static_cast<int16_t>(p));
  }
  return positions;
}

void logUpgradeDamage(const char* text) {
  if (DsmContext* context = dbCurrent().dsm) dbLogMessage(context, text);
}

// An array in field 1 is what tells a record with a header from one that still needs it.
bool hasRecordHeader(const uint8_t* record, int length) {
  const uint8_t* first = recFieldFindLimit(record, 1, record + length);
  return first && *first == kRecLeadArray;
}

// Puts an integer into element m of the header: false when it does not fit.
bool putRecordHeader(uint8_t* record, int capacity, int* length, int m, int32_t value) {
  int size = *length;
  const int status = recPutLONG(record, capacity, &size, 1, m, value, kRecValue);
  // The size goes back even on failure, because rcUpgradeRecord hands it to its caller as the room
  // needed.
  if (status == kRecNoRoom || size > capacity) {
    *length = size;
    return false;
  }
  *length = size;
  return status == kRecOk;
}

}  // namespace

const int16_t* rcDeletedPositions(const TableFieldMap* map) {
  if (!map || !map->deletedOffset) return nullptr;
  return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(map) + map->deletedOffset);
}

const uint8_t* rcTemplate(const TableFieldMap* map) {
  if (!map || !map->templateOffset) return nullptr;
  return reinterpret_cast<const uint8_t*>(map) + map->templateOffset;
}

TableFieldMap* rcCacheFieldMap(const uint8_t* fileRecord, int length, void* context,
                               RcAllocate allocate) {
  int32_t table = 0, fields = 0, version = 0;
  if (!readMapInteger(fileRecord, length, kFileFieldTable, 0, &table) ||
      !readMapInteger(fileRecord, length, kFileFieldCount, 0, &fields))
    return nullptr;
  // A negative table number skips the version, which is then stored as 0 and makes rcUpgradeRecord
  // leave such records alone.
  if (table >= 0 && !readMapInteger(fileRecord, length, kFileFieldVersion, 0, &version)) return nullptr;
  StoredFieldMap stored;
  const int found = readStoredFieldMap(fileRecord, length, &stored);
  if (found < 0 || (found && stored.deleted > fields)) return nullptr;
  std::vector<int16_t> deleted;
  if (found && stored.templ) {
    deleted = deletedPositionsOf(stored.templ, stored.templateLength, stored.deleted);
    if (recFieldCount(stored.templ, stored.templateLength) > fields) return nullptr;
  }
  const int n = found ? stored.deleted : 0;
  // The header, n positions of two bytes, a closing zero of two bytes, then the template. Two
  // deleted positions and a 10-byte template take 24 + 4 + 2 + 10 = 40 bytes, with the positions
  // at offset 24 and the template at 30.
  const size_t size = found ? sizeof(TableFieldMap) + 2 * size_t(n) + 2 + size_t(stored.templateLength)
                            : sizeof(TableFieldMap);
  auto* map = static_cast<TableFieldMap*>(allocate(context, size));
  if (!map) return nullptr;
  // The zeroing supplies both the 0 that ends the deleted list and the 0 offsets that mean a part
  // is absent.
  std::memset(map, 0, size);
  map->table = table;
  map->version = static_cast<int16_t>(table >= 0 ? version : 0);
  map->fieldCount = static_cast<int16_t>(fields);
  map->liveFields = static_cast<int16_t>(fields - n);
  map->highestOrder = static_cast<int16_t>(found ? stored.highestOrder : fields);
  if (!found) return map;
  map->templateLength = static_cast<int16_t>(stored.templateLength);
  auto* bytes = reinterpret_cast<uint8_t*>(map);
  if (n > 0) {
    map->deletedOffset = sizeof(TableFieldMap);
    std::memcpy(bytes + map->deletedOffset, deleted.data(), deleted.size() * sizeof(int16_t));
  }
  if (stored.templateLength > 0) {
    map->templateOffset = static_cast<int16_t>(sizeof(TableFieldMap) + 2 * n + 2);
    std::memcpy(bytes + map->templateOffset, stored.templ, size_t(stored.templateLength));
  }
  return map;
}

int rcFieldOrderMap(const uint8_t* fileRecord, int length, int16_t** out, void* context,
                    RcAllocate allocate) {
  *out = nullptr;
  StoredFieldMap stored;
  const int found = readStoredFieldMap(fileRecord, length, &stored);
  if (found < 0) return -1;
  if (!found || !stored.order) return 1;
  const int positions = recFieldCount(stored.order, stored.orderLength);
  std::vector<std::pair<int, int>> orders;  // order, position
  bool identity = true;
  for (int p = 1; p <= positions; ++p) {
    int32_t order = 0;
    if (!readMapInteger(stored.order, stored.orderLength, p, 0, &order)) continue;
    // This range check keeps the index order - 1 inside the map allocated below.
    if (order < 1 || order > stored.highestOrder) return -1;
    if (order != p) identity = false;
    orders.emplace_back(order, p);
  }
  if (identity) return 1;
  auto* map = static_cast<int16_t*>(allocate(context, 2 * size_t(stored.highestOrder)));
  if (!map) return -1;
  std::memset(map, 0, 2 * size_t(stored.highestOrder));
  // Orders 3, 1, 2 at positions 1, 2, 3 give the map {2, 3, 1}. An order that no position holds
  // keeps 0, and the later position wins when two share an order.
  for (const auto& [order, position] : orders) map[order - 1] = static_cast<int16_t>(position);
  *out = map;
  return 0;
}

int rcSetRecordHeader(int table, uint8_t* record, int* length, int capacity) {
  const int fields = recFieldCount(record, *length);
  auto* first = const_cast<uint8_t*>(recFieldFindLimit(record, 1, record + *length));
  if (!first) return -1;
  const int size = recFormatARRAY(record, *length, capacity, first, kRecordHeaderElements);
  if (size > capacity) {
    *length = size;
    return -1;
  }
  *length = size;
  // Version 0 marks the record as not yet upgraded; rcUpgradeRecord puts the map's version in once
  // its other steps are done.
  if (!putRecordHeader(record, capacity, length, kRecordHeaderVersion, 0) ||
      !putRecordHeader(record, capacity, length, kRecordHeaderTable, table) ||
      !putRecordHeader(record, capacity, length, kRecordHeaderFieldCount, fields))
    return -1;
  return 0;
}

int rcUpgradeRecord(uint8_t* record, int capacity, int* length, const TableFieldMap* map) {
  if (!map) return 0;
  // Checked before any edit, so that a record is not rewritten by another table's map.
  if (recGetTableNum(record) != map->table) return kUpgradeDamaged;
  if (map->version == 0 || map->table < 0) return 0;

  int len = *length;
  const bool header = hasRecordHeader(record, len);
  int32_t recordFields = 0;
  bool countUnknown = false;
  if (header) {
    int32_t version = 0;
    if (readMapInteger(record, len, 1, kRecordHeaderVersion, &version)) {
      if (version == map->version) return 0;
      // Written under a layout this map does not know yet.
      if (version > map->version) return kUpgradeDamaged;
    }
    if (!readMapInteger(record, len, 1, kRecordHeaderFieldCount, &recordFields)) countUnknown = true;
  }
  // Covers a record without a header, a header whose count could not be read and a stored count of
  // 0.
  if (recordFields == 0) recordFields = recFieldCount(record, len);

  // Deleted positions the record still holds become the empty value.
  if (const int16_t* deleted = rcDeletedPositions(map)) {
    static const uint8_t kEmpty[] = {kRecDeletedField};
    for (; *deleted; ++deleted) {
      // Positions past the record's last field are filled from the template further down, which
      // already holds the deleted value there.
      if (*deleted > recordFields) continue;
      auto* field = const_cast<uint8_t*>(recFieldFindLimit(record, *deleted, record + len));
      if (!field || *field == kRecDeletedField) continue;
      // The new value is a single byte, so this does not lengthen the record.
      len = recFieldReplace(record, len, capacity, field, kEmpty);
    }
  }

  if (!header) {
    // With a length of 100 and a capacity of 110 the caller is told 116 and can retry with a
    // larger buffer.
    if (len + kRecordHeaderGrowth > capacity) {
      *length = len + kRecordHeaderGrowth;
      return kUpgradeNoRoom;
    }
    // *length still holds the incoming length here, so at least that plus 16 is reported.
    if (rcSetRecordHeader(map->table, record, &len, capacity) != 0) {
      *length = len > *length + kRecordHeaderGrowth ? len : *length + kRecordHeaderGrowth;
      return kUpgradeNoRoom;
    }
  }
  if (countUnknown && !putRecordHeader(record, capacity, &len, kRecordHeaderFieldCount, recordFields)) {
    *length = len;
    return kUpgradeNoRoom;
  }

  // Without a template (no stored map) records are never extended.
  if (recordFields < map->fieldCount && rcTemplate(map)) {
    const uint8_t* templ = rcTemplate(map);
    const int templateLength = map->templateLength;
    // The new record is built aside, so that a record that does not fit is
    // left as it was and the caller learns the size it needs.
    std::vector<uint8_t> work(size_t(len) + size_t(templateLength) + 64 +
                              2 * size_t(map->fieldCount));
    std::memcpy(work.data(), record, size_t(len));
    const uint8_t* last = recFieldFindLimit(work.data(), recordFields, work.data() + len);
    if (!last) {
      logUpgradeDamage(kMsgLastFieldMissing);
      return kUpgradeDamaged;
    }
    // `marker` is the offset just past the last counted field, where the record is closed before
    // columns are added. With 5 fields in the record and 8 in the map, three columns are added and
    // the loop fills 6, 7 and 8 from the template.
    int marker = static_cast<int>(recFieldSkip(last) - work.data());
    work[size_t(marker)] = kRecLeadEnd;
    const int room = static_cast<int>(work.size());
    if (recAddColumns(work.data(), room, &marker, map->fieldCount - recordFields) != kRecOk)
      return kUpgradeDamaged;
    int size = marker + 1;
    for (int k = recordFields + 1; k <= map->fieldCount; ++k) {
      const uint8_t* source = recFieldFindLimit(templ, k, templ + templateLength);
      auto* target = const_cast<uint8_t*>(recFieldFindLimit(work.data(), k, work.data() + size));
      if (!source || !target) {
        logUpgradeDamage(kMsgNewFieldMissing);
        return kUpgradeDamaged;
      }
      size = recFieldReplace(work.data(), size, room, target, source);
      if (size > room) return kUpgradeDamaged;
    }
    if (size > capacity) {
      *length = size;
      return kUpgradeNoRoom;
    }
    std::memcpy(record, work.data(), size_t(size));
    len = size;
  }
  // Written last, so that a record left by an earlier failing return does not claim the map's
  // version.
  if (!putRecordHeader(record, capacity, &len, kRecordHeaderVersion, map->version)) {
    *length = len;
    return kUpgradeNoRoom;
  }
  *length = len;
  return 0;
}

// ---- The cache -------------------------------------------------------------

namespace {

// The cache's maps come from malloc because freeFieldMapPair and the loader's failure path release
// them with free.
void* fieldMapAllocate(void*, size_t size) { return std::malloc(size); }

struct FieldMapKey {
  DbEnvironment* database;
  int table;
  bool operator<(const FieldMapKey& other) const {
    return database != other.database ? database < other.database : table < other.table;
  }
};

// One pair per table of each database: keyed by the database too, so that
// two databases with the same table number keep their own maps.
std::map<FieldMapKey, FieldMapPair>& fieldMapCache() {
  static std::map<FieldMapKey, FieldMapPair> pairs;
  return pairs;
}
FieldMapSource g_fieldMapSource{};

void freeFieldMapPair(FieldMapPair& pair) {
  std::free(pair.map);
  std::free(pair.orderMap);
  pair = FieldMapPair{};
}

bool loadFieldMapPair(DbEnvironment* database, int table, FieldMapPair* out) {
  if (!g_fieldMapSource.read) return false;
  std::vector<uint8_t> file(kFileRecordRoom);
  int64_t recordId = 0;
  const int length = g_fieldMapSource.read(database, table, file.data(), kFileRecordRoom, &recordId);
  if (length <= 0) return false;
  TableFieldMap* map = rcCacheFieldMap(file.data(), length, nullptr, fieldMapAllocate);
  if (!map) return false;
  map->fileRecordId = static_cast<int32_t>(recordId);
  int16_t* order = nullptr;
  // A result of 1 is accepted as well: the pair then keeps a null order map for the positions' own
  // order.
  if (rcFieldOrderMap(file.data(), length, &order, nullptr, fieldMapAllocate) < 0) {
    std::free(map);
    return false;
  }
  *out = FieldMapPair{map, order};
  return true;
}

}  // namespace

void rcFieldMapSourceSet(const FieldMapSource& source) { g_fieldMapSource = source; }

// The pointer returned belongs to the cache. It stays valid while other tables are loaded, since
// std::map does not move its elements, but ends when this pair is reloaded, dropped or cleared.
const FieldMapPair* rcFieldMapLookup(DbEnvironment* database, int table) {
  if (table & 0x8000) return nullptr;
  auto& pairs = fieldMapCache();
  const FieldMapKey key{database, table};
  if (auto at = pairs.find(key); at != pairs.end()) {
    // Without a version reader the shared word counts as -1, so a cached pair with a different
    // version is reloaded.
    const int shared = g_fieldMapSource.version ? g_fieldMapSource.version(database, table) : -1;
    if (shared == at->second.map->version) return &at->second;
    // The stale entry is removed before the load, so a failed load leaves no entry with freed maps
    // behind.
    freeFieldMapPair(at->second);
    pairs.erase(at);
  }
  FieldMapPair pair{};
  if (!loadFieldMapPair(database, table, &pair)) return nullptr;
  if (g_fieldMapSource.setVersion) g_fieldMapSource.setVersion(database, table, pair.map->version);
  return &(pairs[key] = pair);
}

void rcFieldMapDrop(DbEnvironment* database, int table) {
  auto& pairs = fieldMapCache();
  if (auto at = pairs.find(FieldMapKey{database, table}); at != pairs.end()) {
    freeFieldMapPair(at->second);
    pairs.erase(at);
  }
}

void rcFieldMapCacheClear() {
  // The pairs have no destructor, so their maps are freed before the entries are erased.
  for (auto& [key, pair] : fieldMapCache()) freeFieldMapPair(pair);
  fieldMapCache().clear();
}
