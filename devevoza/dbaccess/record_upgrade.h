// Bringing stored records to their table's current layout when they are
// read: the table field map built from the table's _File record (its
// schema version, field count, the deleted positions and the template of
// initial values kept in field 48), the field-order map, the record header
// that carries the version a record was written under, and the upgrade
// itself. The session keeps the maps in a cache checked against the
// version word every process of the database shares.
#pragma once

#include <cstddef>
#include <cstdint>

struct DbEnvironment;

// _File fields the maps are built from.
inline constexpr int kFileFieldTable = 4;
inline constexpr int kFileFieldCount = 10;
inline constexpr int kFileFieldVersion = 47;
inline constexpr int kFileFieldMap = 48;

// The one-byte value of a deleted position.
inline constexpr uint8_t kRecDeletedField = 254;

inline constexpr int kUpgradeNoRoom = -1;
inline constexpr int kUpgradeDamaged = -16;

// The header of a table's field map, followed in the same allocation by
// the deleted positions (ascending, then 0) and the template's copy.
struct TableFieldMap {
  int32_t table;
  int16_t highestOrder;    // from the stored map, else the field count
  int16_t version;         // _File field 47; 0 for a meta-schema table
  int16_t fieldCount;      // _File field 10
  int16_t liveFields;      // the field count less the deleted positions
  int16_t templateLength;
  int16_t deletedOffset;   // 0 without deleted positions
  int16_t templateOffset;  // 0 without a template
  uint8_t reserved[2];
  int32_t fileRecordId;    // the _File record's id, set by the cache's loader
};
static_assert(sizeof(TableFieldMap) == 24);

// The deleted positions (null without any) and the template (null without).
const int16_t* rcDeletedPositions(const TableFieldMap* map);
const uint8_t* rcTemplate(const TableFieldMap* map);

using RcAllocate = void* (*)(void* context, size_t size);

// The map of the _File record image of `length` bytes; null when its table
// number, field count or (for a user table) version is missing or unknown,
// when the stored map is damaged (its counts or lengths pass what it holds)
// or when the allocation fails.
TableFieldMap* rcCacheFieldMap(const uint8_t* fileRecord, int length, void* context,
                               RcAllocate allocate);
// The field-order map: entry o - 1 gives the position of the field of order
// o. 0 with a new map; 1 with null when the order is the positions' own or
// there is no stored map; -1 when the allocation fails or the map is
// damaged.
int rcFieldOrderMap(const uint8_t* fileRecord, int length, int16_t** out, void* context,
                    RcAllocate allocate);
// Replaces field 1 of a record without a header by the header array
// (version 0, the table, the record's field count): 0, or -1 with *length
// raised to the size needed.
int rcSetRecordHeader(int table, uint8_t* record, int* length, int capacity);
// Brings the record (its length in *length, the end marker included) to the
// map's layout: 0; -1 with *length the size needed when the capacity is too
// small; -16 for a record of another table or a damaged one (logged).
int rcUpgradeRecord(uint8_t* record, int capacity, int* length, const TableFieldMap* map);

// ---- The session's cache of field maps -----------------------------------

// The map and the field-order map of one table of one database.
struct FieldMapPair {
  TableFieldMap* map;
  int16_t* orderMap;  // null for the positions' own order
};
// Reads a table's _File record into `out` (room bytes): its length, or a
// negative status.
using FieldMapReader = int (*)(DbEnvironment* database, int table, uint8_t* out, int room,
                               int64_t* recordId);
// The version word every process of the database shares for the table (-1
// without one), and the setter that records a newly loaded map's version.
using FieldMapVersionRead = int (*)(DbEnvironment* database, int table);
using FieldMapVersionWrite = void (*)(DbEnvironment* database, int table, int version);
struct FieldMapSource {
  FieldMapReader read;
  FieldMapVersionRead version;
  FieldMapVersionWrite setVersion;
};
void rcFieldMapSourceSet(const FieldMapSource& source);

// The table's pair for the database, loaded when absent or when another
// process changed the table's shared version word; null for a meta-schema
// table (bit 15 of the number set) or when it cannot be loaded.
const FieldMapPair* rcFieldMapLookup(DbEnvironment* database, int table);
// Drops the table's pair of the database from the cache.
void rcFieldMapDrop(DbEnvironment* database, int table);
// Frees every cached pair (session exit, tests).
void rcFieldMapCacheClear();
