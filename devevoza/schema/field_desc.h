// The parts of a cached table loaded on demand: field descriptors, the index
// list and its index-field array, the field list, the per-database field
// cache and the schema triggers.
#pragma once

#include <cstdint>

#include "devevoza/schema/schema_cache.h"

struct Pool;

// One field's description, filled from its _Field record.
struct FieldInfo {
  int64_t recordId;        // 0 when not found; -position for a work or temp table
  int64_t tableRecid;      // position 2
  TableCacheEntry* table;
  DisplayRecord display[6];  // initial, label, format, 18, 19, column label
  int16_t dataType;        // position 5 (or from the SQL-92 type name)
  int16_t position;        // position 11 (or 53)
  int16_t value12;
  int16_t extent;          // position 16
  int16_t value22, value23, value24;
  int16_t value32;
  int16_t foreign1;
  uint8_t foreignFlags;
  char as400Char;
  uint8_t logical10;
  uint8_t hasText;         // position 19 or 17 non-empty
  uint8_t canRead;
  uint8_t canWrite;
  uint8_t inIndex;
  uint8_t value31;
  uint8_t flags;           // kFieldInfo*
  int16_t value13;
  uint8_t value33;
  const char* texts[4];    // attached by the compiler, kept by the field cache
  char name[32];
};

inline constexpr uint8_t kFieldInfoCase = 0x1;       // position 27
inline constexpr uint8_t kFieldInfoMandatory = 0x2;  // position 8
inline constexpr uint8_t kFieldInfo38 = 0x4;         // position 38 nonzero

// IndexCacheEntry flags.
inline constexpr uint8_t kIndexAbbreviated = 0x1;
inline constexpr uint8_t kIndexUnique = 0x2;
inline constexpr uint8_t kIndexActive = 0x4;
inline constexpr uint8_t kIndexWord = 0x8;
inline constexpr uint8_t kIndexEnd = 0x80;

// One distinct field used by an index; the array ends with data type 0.
struct IndexFieldEntry {
  int64_t fieldRecid;
  int32_t extentOrKey;
  int16_t position;
  uint8_t dataType;
  uint8_t flags;  // 0x1 active index, 0x2 FieldInfo flag 0x1, 0x4 word index, 0x8 other index
};

// One component of an index.
struct IndexComponent {
  int16_t fieldSlot;
  char kind;      // 'i', 'k' or 'j'
  uint8_t flags;  // 0x1 end of the index's components, 0x2 FieldInfo flag 0x1
};
static_assert(sizeof(IndexComponent) == 4);

// A field's texts.
struct FieldTextEntry {
  const char* name;
  const char* format;
  const char* label;
  const char* text18;
  const char* text17;
  const char* text19;
  const char* initial;
  const char* columnLabel;
  int16_t position;
  uint8_t value12;
  int64_t recordId;
};

// One field of a table's field list; the array ends with data type 0.
struct FieldCacheEntry {
  int16_t dataType;
  int16_t extent;
  int16_t position;  // or the length of the initial-value image
  uint16_t flags;    // 0x1 readable, 0x2 writable, 0x4 case, 0x8 in an index, 0x40 mandatory
  const uint8_t* initialImage;
  FieldTextEntry* texts;
};

struct TableFieldList {
  FieldCacheEntry* entries;
  uint8_t* block;      // the packed field block
  uint16_t mapOffset;
  uint16_t blockLength;
  int16_t arrayCount;
  uint16_t flags;      // 0x1 no position map
  int16_t* order;
  int count;
};

// One slot of the per-database field cache.
struct FieldCacheSlot {
  uint16_t hash;
  char* key;
  FieldInfo info;
  int64_t recordId;
};

// A table trigger slot.
struct TriggerEntry {
  char* procedure;
  uint16_t checksum;
  uint8_t flags;  // 0x1 present, 0x2 overridable, 0x8 checksum present
};
// A field trigger; the list ends with record id -1.
struct FieldTriggerEntry {
  char* procedure;
  int64_t fieldRecid;
  int16_t position;
  int16_t extent;
  uint8_t dataType;
  uint8_t flags;  // 0x1 overridable, 0x2 checksum present
  uint16_t checksum;
};

inline constexpr int kTableTriggerSlots = 7;
inline constexpr int kMsgIndexCounts = 996;
inline constexpr int kMsgTableTriggerEvent = 3275;
inline constexpr int kMsgFieldTriggerEvent = 3276;
inline constexpr int kMsgDamagedSchema = 8004;

// 0 when the field's table is visible to SQL-89, 1 when hidden, else the
// status of the failed read (message 8004). The field record, when given,
// is read instead of the one with that record id.
int sccheck_sql92_vis(int64_t fieldRecid, int database, MetaQuery* fieldRecord);
// 0 found, 1 not found, 2 ambiguous, -1218 failed, -1 other failure.
int scFieldRead(DbCacheEntry* entry, const char* name, int64_t tableRecid, FieldInfo* info,
                int findFlags);
void scFieldFromRecid(DbCacheEntry* entry, int64_t recordId, FieldInfo* info,
                      TableCacheEntry* table);
// 0, or -1 after a message (the fill stops).
int scFieldFill(DbCacheEntry* entry, FieldInfo* info, MetaQuery* field, TableCacheEntry* table,
                int withName);
// The texts of a _Field record, each cleared when it cannot be read; an
// unknown text reads as empty, except that an unknown label is the name and
// an unknown column label stays null. Outputs may be null; texts are kept
// in `pool`.
struct FieldTexts {
  const char* name;
  const char* label;
  const char* columnLabel;
  const char* initial;
  const char* format;
};
void scFieldAttrs(int64_t fieldRecid, int database, Pool* pool, FieldTexts* texts);
// Positions 19, 17 and 18 of the record.
void scFieldFormatInfo(int64_t fieldRecid, int database, Pool* pool, const char** text19,
                       const char** text17, const char** text18);
// The text at one position of the record ("" when it cannot be read).
const char* scFieldDescRead(int64_t fieldRecid, int database, int position, Pool* pool);
int scFieldIndex(int64_t fieldRecid, TableCacheEntry* table);
int scFieldInIndex(int64_t fieldRecid, TableCacheEntry* table, int wordFlag);
const char* scIndexName(TableCacheEntry* table, int number);
IndexCacheEntry* scIndexFind(TableCacheEntry* table, int number);
// 0, -1 for a work or temp table, -1218 on a read failure.
int scTableFieldsLoad(TableCacheEntry* table);
int scTableFieldsBuild(TableCacheEntry* table);
int scTableFromRcode(const void* description, TableCacheEntry* table);
void scFieldCacheAdd(const char* key, const FieldInfo* info);
// 1 found, 0 not.
int scFieldCacheFind(const char* key, FieldInfo* info, int64_t* recordId,
                     TableCacheEntry* table);
// The field cache of the slot, allocated from its pool (none for size 0).
void scFieldCacheInit(DbConnEntry* slot);
int scTableTriggersLoad(TableCacheEntry* table);
int scFieldTriggersLoad(TableCacheEntry* table);
// The trigger location and library flag the trigger loaders use (set from
// the connection's startup settings).
void scTriggerLocationSet(const char* location, int libraryFlag);
char* scTriggerProcName(Pool* pool, const char* name, const char* location, int libraryFlag);
