// The schema cache and schema maintenance as the session and the database
// access layer use them: the cached entry of each connected database, table
// and index entries, meta-schema queries, write checks on the meta-schema,
// the schema-change log and the fix-up at connect.
#pragma once

#include <cstdint>

struct DbConnEntry;
struct DbTypeRecord;
struct TableCacheEntry;
struct MetaQuery;
struct RecordBuffer;
struct CompiledExpr;
struct ValueCell;

// ---- Schema cache ------------------------------------------------------------

// DbCacheEntry flags.
inline constexpr uint32_t kCacheNotUsable = 0x01;    // not usable under its name
inline constexpr uint32_t kCacheOwnConnection = 0x02;
inline constexpr uint32_t kCacheWaitForServer = 0x40; // transaction ends wait for the server
inline constexpr uint32_t kCacheTransportError = 0x80;
inline constexpr uint32_t kCacheEnded = 0x1000;       // the connection has ended
// Database-kind flags.
inline constexpr uint32_t kCacheTablesByName = 0x200; // tables are looked up by name alone

inline constexpr int kCacheNameSize = 33;

// The schema-cache entry of one connected database: one per schema that the
// database holds (its own, plus one per foreign schema of a _Db record).
struct ViewEntry;
struct DbCacheEntry {
  DbCacheEntry* next;
  uint32_t flags;      // kCache* bits and kSchemaEntry* bits (schema_cache.h)
  DbConnEntry* connection;  // the described database's slot, when connected
  int slot;                 // the described database's number
  DbTypeRecord* type;
  int64_t dbRecordId;  // the _Db record (0 for a main entry without one)
  int64_t stamp;       // field 6 of the _Db record
  char logicalName[kCacheNameSize];
  char typeName[kCacheNameSize];
  TableCacheEntry* tables;
  int tableCount;      // the visible tables (those without flag 0x2)
  TableCacheEntry** tableArray;  // the visible tables in list order; null until built
  uint32_t kindFlags;
  // Kept by the schema cache itself.
  DbConnEntry* owner;       // the slot whose pool holds this entry
  int ownerSlot;
  uint32_t schemaKind;      // 0x8, 0x10, 0x20, 0x80, 0x100 copied from the slot's kind bits
  TableCacheEntry* lastTable;
  ViewEntry* views;
  ViewEntry* lastView;
};

// One index of a cached table; a list ends with number -1 and flag 0x80.
struct IndexComponent;
struct IndexCacheEntry {
  IndexComponent* components;
  uint32_t reserved;
  const char* name;
  int16_t number;
  int16_t componentCount;
  uint8_t flags;   // kIndex* (field_desc.h)
  uint8_t reserved2;
  int16_t area;
};

DbCacheEntry* scDbEntryLoad(DbConnEntry* connection, MetaQuery* query, int slot, void* cacheArea);
int scload(DbConnEntry* connection, const char* cacheFile);
int scTableEntryLoad(DbConnEntry* connection, MetaQuery* query);
int scSequenceAdd(DbConnEntry* connection, MetaQuery* query);
void scDbTableArrayNew(DbConnEntry* connection);
// 0 when the database has a table of that name.
int scFindTable(DbCacheEntry* entry, const char* name, TableCacheEntry** table, int flags,
                int mode);
int scDbTablesRefresh(DbConnEntry* connection);
// 0, or -1218 when the list cannot be built (message 996 when the records
// disagree with the table's counts).
int scTableIndexesLoad(TableCacheEntry* table);
int scIndexValid(TableCacheEntry* table, int index);
const char* scFieldDescByNum(TableCacheEntry* table, int index);
const char* scFieldNameByPos(TableCacheEntry* table, int position);
const char* scFieldLabel(TableCacheEntry* table, int position);
const char* scTableName(TableCacheEntry* table);
const void* scFieldInitialValue(const void* field, int type);
void scSessionListsFree();
// Set to 1 when a server reports an index whose flags lack 0x04.
extern int scSchemaAttention;

// ---- Meta-schema access --------------------------------------------------------

inline constexpr int kMetaFile = -1;   // _File
inline constexpr int kMetaField = -2;  // _Field
inline constexpr int kMetaSequence = -30;

MetaQuery* bufOpenQuery(int table, int index, int slot, const void* key);
MetaQuery* bufOpenIndexQuery(int table, int index, int slot, const void* key);
// 0 when a matching record is current.
int bufCreateQuery(MetaQuery** query, int table, int index, const void* firstKey,
                   const void* secondKey, int slot, int flags, int mode);
// 0 when a record was read, -1218 on stop, another value at the end.
int bufNextRecord(MetaQuery* query);
void bufCloseQuery(MetaQuery* query);
void bufRelease(MetaQuery* query);
int32_t bufGetIntField(MetaQuery* query, int position);
bool bufGetLogicalField(MetaQuery* query, int position);
const char* bufGetStringField(MetaQuery* query, int position);
void bufSetIntField(MetaQuery* query, int position, int32_t value);
int64_t bufGetRecidField(MetaQuery* query, int position);
// The record id of the record the query stands on (0 without one).
int64_t bufRecordId(MetaQuery* query);
// The stored image of the query's current record (null when none).
const uint8_t* bufRecordImage(MetaQuery* query);

// ---- Schema maintenance ------------------------------------------------------

// The write checks on meta-schema records (meta_checks.h): 0 accepts, 1
// refuses after a message, -1218 stops. The field check runs before the
// position (array element `index`) is assigned the value, which it may
// replace by its canonical form.
int scMetaFieldCheck(RecordBuffer* buffer, int position, ValueCell* value, int index);
int scMetaCreateCheck(RecordBuffer* buffer);
int scMetaRemoveCheck(RecordBuffer* buffer);
int open_sql92_column_set(TableCacheEntry* table);
int sql92ColumnSync(TableCacheEntry* table, int change);
int sql92SyncNone();
// Replays the first `size` bytes of the schema-change log through the
// fix-up (change_log.h): 0 nothing replayed, 1 changes applied, -1 failure.
int scChangeLogReplay(int64_t size);
// Releases the schema-change hold when one was taken (`reload` is the
// replay's result).
void scChangePendingEnd(int reload, int report);
// Positions the log at `size`; later appends overwrite what follows.
void scChangeLogSeek(int64_t size);
void scChangeLogClose();
// The size a schema-change record adds to the transaction level.
inline constexpr int kSchemaChangeRecordSize = 52;
int drConnectFixup(void* context, int version);
int scIndexCacheBuild(TableCacheEntry* table);
// An array of text pointers on the temporary stack, the texts after it.
int scEvalStringList(CompiledExpr* first, int count);
