// The schema cache of a connected database: its schemas (DbCacheEntry,
// schema.h), their tables and views, loaded from the meta-schema at connect
// and found by name, number and record id.
#pragma once

#include <cstdint>

#include "devevoza/schema/schema.h"

struct DbConnEntry;
struct Pool;
struct IndexFieldEntry;
struct TriggerEntry;
struct FieldTriggerEntry;
struct TableFieldList;
struct FieldCacheSlot;

// DbCacheEntry flags kept by the schema cache.
inline constexpr uint32_t kSchemaEntrySeparate = 0x1;  // its database has its own schema
inline constexpr uint32_t kSchemaEntryInactive = 0x2;
inline constexpr uint32_t kSchemaEntryMain = 0x4;
inline constexpr uint32_t kSchemaEntrySkip = kSchemaEntrySeparate | kSchemaEntryInactive;
// DbCacheEntry::schemaKind bits, copied from the slot's kind bits.
inline constexpr uint32_t kSchemaOld8 = 0x8;      // no extended positions
inline constexpr uint32_t kSchemaOld10 = 0x10;    // no extended positions
inline constexpr uint32_t kSchemaSql92 = 0x100;   // SQL-92 owners and field maps

// Slot kind bits and slot schema flags.
inline constexpr uint32_t kSlotKind40 = 0x40;
inline constexpr uint32_t kSlotKind100 = 0x100;
inline constexpr uint32_t kSlotKind200 = 0x200;
inline constexpr uint32_t kSlotKind4000 = 0x4000;
inline constexpr uint32_t kSlotKind8000 = 0x8000;
inline constexpr uint32_t kSlotNoDbLoad = 0x2000;

// TableCacheEntry flags.
inline constexpr uint32_t kTableHidden = 0x2;
inline constexpr uint32_t kTableStale = 0x20;
inline constexpr uint32_t kTableTypeFlag = 0x80;
inline constexpr uint32_t kTableWork = 0x200;
inline constexpr uint32_t kTableTemp = 0x400;
inline constexpr uint32_t kTableHasText17 = 0x8000;

// Messages.
inline constexpr int kMsgNoMainEntry = 857;
inline constexpr int kMsgTableStale = 1001;
inline constexpr int kMsgTableCrc = 1974;
inline constexpr int kMsgFieldMapLoad = 7995;
inline constexpr int kMsgFieldMapUpdate = 7996;
inline constexpr int kMsgInternal = 8004;

inline constexpr int kTableNameSize = 33;

// The 12-byte display-attribute record of a text.
struct DisplayRecord {
  int16_t width;
  int16_t length;
  uint8_t flags;
  uint8_t reserved[7];
};
static_assert(sizeof(DisplayRecord) == 12);

// DisplayRecord flags: the text is translatable; its justification in bits
// 1-3 (1 left, 2 right, 3 centred, 4 trimmed); the length was given.
inline constexpr uint8_t kDisplayTranslatable = 0x01;
inline constexpr int kDisplayJustifyShift = 1;
inline constexpr uint8_t kDisplayJustifyMask = 0x0e;
inline constexpr uint8_t kDisplayExplicitLength = 0x20;
inline constexpr int kDisplayLengthMax = 5120;
inline constexpr int kMsgDisplayAttribute = 4367;

// Parses a display-attribute text: justification letters L, R, C, T (one
// at most), U (untranslatable) or X (translatable), one at most, and an
// explicit length of at most 5120. 0 with the record's flags and length
// set, or -1.
int scDisplayAttrParse(const char* attribute, DisplayRecord* record);
// The display record of a text under its attribute text: measured from the
// text alone when the attribute text is empty (flag 0x1 when the text is
// not); otherwise parsed, and the text measured with the parsed length when
// one was given. An attribute text that does not parse gives message 4367
// and the record of the text alone.
DisplayRecord scDisplayRecord(const char* attribute, const char* text);

// One cached table (one _File record).
struct TableCacheEntry {
  TableCacheEntry* next;
  int64_t recordId;            // _File
  DbCacheEntry* schema;
  IndexFieldEntry* indexFields;
  IndexCacheEntry* indexes;    // null until loaded
  IndexCacheEntry* primary;
  int64_t primaryIndexRecid;   // position 3
  int64_t templateRecid;       // position 9
  int16_t number;              // position 4
  int16_t indexCount;          // position 6
  int16_t indexFieldCount;     // position 7
  int16_t componentCount;      // position 8
  int16_t fieldCount;          // position 10
  uint32_t flags;
  uint16_t carried;
  uint8_t permissions;         // kPerm* bits
  char* name;                  // position 2
  int64_t recid21;
  uint32_t crc;                // position 26
  uint8_t* fieldBytes;         // from _Cache; byte 0 the trigger bits
  int fieldByteCount;
  TriggerEntry* triggers;      // seven slots, null until loaded
  FieldTriggerEntry* fieldTriggers;
  char* description;           // position 41
  DisplayRecord display[2];
  // The can-do lists of positions 12, 13, 11, 14, 42 and 43 as texts: only
  // a table read from the local schema cache file carries them (null
  // otherwise).
  const char* canDo[6];
  TableFieldList* fieldList;
  int16_t mapFieldCount;       // the field map's count of fields
  char* owner;                 // position 54
  uint16_t flagWord;           // 0x2: a field byte carried 0x10
  // How many running procedures disabled the table's DUMP and LOAD
  // triggers (the latter also counted apart when they allow replication).
  int16_t dumpDisabled;
  int16_t loadDisabled;
  int16_t replicationLoadDisabled;
};

// Permission bits, from the can-do lists of _File positions 12, 13, 11, 14, 42, 43.
inline constexpr uint8_t kPermRead = 0x1;
inline constexpr uint8_t kPermWrite = 0x2;
inline constexpr uint8_t kPermCreate = 0x4;
inline constexpr uint8_t kPermDelete = 0x8;
inline constexpr uint8_t kPermDump = 0x10;
inline constexpr uint8_t kPermLoad = 0x20;

// One SQL-89 view name (one _View record).
struct ViewEntry {
  ViewEntry* next;
  int64_t recordId;
  DbCacheEntry* schema;
  char name[kTableNameSize];
};

// What the schema cache keeps on a connected slot (DbConnEntry::tables),
// allocated from the slot's pool.
struct SchemaAnchor {
  uint32_t kind;                 // kSlotKind* bits
  uint32_t flags;                // kSlotNoDbLoad
  DbConnEntry* fieldCacheSlot;   // another slot whose field cache this one uses
  TableCacheEntry* table67;
  int64_t dbRecordId;            // the database's own _Db record
  int fieldCacheSize;
  FieldCacheSlot** fieldCache;
};

// A schema entry's kind flags from the slot's kind bits: the first of 0x40,
// 0x100, 0x200, 0x4000 that is set gives 0x8, 0x10, 0x20, 0x80; 0x8000
// alone gives 0x100.
uint32_t scSchemaKindOf(uint32_t slotKind);

// A copy of the text (empty for none) in the pool.
char* scPoolText(Pool* pool, const char* text);

// The slot's anchor, made with the defaults (kind 0x8000) when absent.
SchemaAnchor* scSlotAnchor(DbConnEntry* slot);
// Sets what the connect knows before the load: kind bits, flags, the _Db
// record id and the field cache size.
void scSlotPrepare(DbConnEntry* slot, uint32_t kind, uint32_t flags, int64_t dbRecordId,
                   int fieldCacheSize);

// ---- Load --------------------------------------------------------------------

// The whole connect-time load of the slot's schema from its meta-schema:
// 0, -1 (message 857) or -1218; on failure the slot's schema is dropped.
int scSchemaLoad(DbConnEntry* slot);
// Drops the slot's schema (the pool and the cache list).
void scSchemaDrop(DbConnEntry* slot);
// Appends a view of the current _View record to the main entry.
ViewEntry* scViewAdd(DbConnEntry* slot, MetaQuery* query);
void scDbEntryLink(DbConnEntry* slot, DbCacheEntry* entry);
// The table of the current _File record appended to its schema, or null.
TableCacheEntry* scTableEntryAdd(DbConnEntry* slot, MetaQuery* query);

// ---- Lookup ------------------------------------------------------------------

inline constexpr int kFindFound = 0;
inline constexpr int kFindNotFound = 1;
inline constexpr int kFindAmbiguous = 2;
inline constexpr int kFindVisible = 1;  // scFindTable kind: visible tables, first exact match

// Pushes every visible table of that name in every usable schema of every
// connected slot on the temporary stack: the count.
int scCountTables(const char* name, int allowAbbreviation);
int scFindView(DbCacheEntry* entry, const char* name, ViewEntry** view);
// Pushes the view of that name of every usable schema of every connected
// slot on the temporary stack: the count.
int scCountViews(const char* name);
// Positions 17 and 18 of a _File record as texts kept in the pool (both
// empty when the record cannot be read).
void scFileFieldsRead(int64_t fileRecid, int database, Pool* pool, const char** text17, const char** text18);
TableCacheEntry* scTableByRecid(int database, int64_t recordId);
TableCacheEntry* scTableByRecidInSlot(DbConnEntry* slot, int64_t recordId);
DbCacheEntry* scTableDbEntry(int database, int64_t recordId);
TableCacheEntry* scTableByRecidInDb(DbCacheEntry* entry, int64_t recordId, int checkStale);
TableCacheEntry* scTableByNumInDb(int number, DbCacheEntry* entry);
TableCacheEntry* scTableByNumber(int database, int number);
TableCacheEntry* scMetaTableByNum(int database, int number);
// 0, or -1218 after message 1001.
int scTableStale(TableCacheEntry* table);
void scTableMarkStale(int database, int64_t recordId);

// The permission bits of the current _File record for the connection's user.
uint8_t scTablePermsFromRecord(MetaQuery* fileRecord, const DbCacheEntry* entry);
// The same from the can-do texts a table carries.
uint8_t scTablePermsFromLists(const TableCacheEntry* table, int database);

// ---- CRCs --------------------------------------------------------------------

// 0, or -1 after message 1974 (crc then 0).
int scTableCrc(MetaQuery* fileRecord, uint32_t* crc);
// 0, or -1.
int scIndexCrc(MetaQuery* indexRecord, uint32_t* crc);
int scTableCrcStore(MetaQuery* fileRecord);
