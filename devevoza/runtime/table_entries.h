// Table entries of a running procedure's buffers: the checksum check that
// sends a procedure compiled against an older table back to the compiler,
// the binding of a database table's buffer, the entries made from the
// r-code alone (work-tables and temp-tables), their numbering in the
// temp-table database, their release, and the release at session end.
#pragma once

#include <cstdint>

#include "devevoza/support/pool.h"

struct BufferDesc;
struct DbCacheEntry;
struct IndexCacheEntry;
struct TableCacheEntry;
struct TableEntry;

inline constexpr int kMsgTableUnknown = 1098;
inline constexpr int kMsgTempTableNotFound = 3273;
inline constexpr int kMsgNoDefinitionSlot = 3274;

inline constexpr int kMsgTableChecksum = 482;
inline constexpr int kMsgTableIdentity = 1896;
inline constexpr int kMsgNoTableNumber = 9287;
// The session error that asks the caller to compile the procedure again.
inline constexpr int32_t kSessionErrorRecompile = -11;
// The highest table number a temp-table can take.
inline constexpr int16_t kTempTableNumberMax = 32767;
// TableEntry::flags (the compiled description of a buffer's table).
inline constexpr int16_t kTableDescShared = 0x01;          // look for an existing entry first
inline constexpr int16_t kTableDescWorkTable = 0x08;
inline constexpr int16_t kTableDescNoUndo = 0x10;
inline constexpr int16_t kTableDescSharedNoCreate = 0x20;  // shared: use the existing entry
inline constexpr int16_t kTableDescDefinedHere = 0x40;     // the temp-table is defined by this procedure
inline constexpr int16_t kTableDescCompareIdentity = 0x200;
// TableEntry::kindBits.
inline constexpr uint8_t kTableKindUseExisting = 0x02;

// Flags of a table entry made from the r-code.
inline constexpr uint32_t kTableBuiltHere = 0x04;     // its storage is a BuiltTable
inline constexpr uint32_t kTableFromRcode = 0x80;
inline constexpr uint32_t kTableCloneFlags = 0x280;   // a work-table's entry
inline constexpr uint32_t kTableNoUndoWord = 0x40;    // cleared once the entry is complete

// A table entry made from the r-code: the entry, the private pool its parts
// come from, its uses and its template record (and a pristine copy).
struct BuiltTable {
  TableCacheEntry* entry;  // allocated together with this storage
  Pool pool;
  int32_t uses;
  int16_t identity;
  bool noUndo;
  uint8_t* templateRecord;
  uint8_t* pristineTemplate;
  int16_t templateLength;
  uint8_t* fieldFlags;     // field count + 2 bytes
  int16_t* keyFields;      // four words per key field
  int16_t keyFieldCount;
  IndexCacheEntry* indexList;  // ends with number -1 and flag 0x80
  int16_t indexCount;
  DbCacheEntry* database;
};
// The storage of an entry made here, or none for a schema-cache entry.
BuiltTable* scBuiltTable(const TableCacheEntry* entry);

// The definition record of a temp-table an activation defines.
inline constexpr uint8_t kTempDefReleased = 0x01;
inline constexpr uint8_t kTempDefIndexed = 0x04;
inline constexpr uint8_t kTempDefNoUndo = 0x10;
struct TempTableDef {
  BufferDesc* firstBuffer;
  BufferDesc* bufferChain;
  BufferDesc* owner;
  uint8_t flags;
  const char* name;
  int16_t identity;
  const uint16_t* fieldNames;  // text handles
  int16_t fieldCount;
  DbCacheEntry* database;
  TableCacheEntry* entry;
};

// Set while the caller compiles procedures on demand: a stale procedure
// then gives the session error -11 instead of a message.
extern bool rnCompileOnDemand;

// Checks a table entry against the compiled description of the running
// procedure: 0, or -1 after message 1001, 482 or 1896 (or the session
// error -11 when compiling on demand).
int rcCheckTableCrc(const TableCacheEntry* entry, const TableEntry* description, const DbCacheEntry* database);

// Numbers a new temp-table entry of the database and links it into the
// database's list: after the last entry, or, once the last has the
// highest number, into the first gap of the numbering. False after
// message 9287 when no number is left.
bool scTempTableLink(DbCacheEntry* database, TableCacheEntry* entry, const char* name);
// Unlinks an entry from its database's list, keeping first and last right.
void scTableUnlink(DbCacheEntry* database, TableCacheEntry* entry);

// Binds a database table's buffer: the table found by number when the
// buffer has none (message 1098), its checksum checked, its database-type
// buffer allocated and its template RECID known. 0 or -1.
int rnBindTableBuffer(BufferDesc* buffer, const TableEntry* description, DbCacheEntry* database);

// The entry of the temp-table with that identity in the database (taking a
// use), or none.
TableCacheEntry* scTableFindById(int16_t identity, DbCacheEntry* database);

// The entry of a work-table: the buffer's own when it has one, else a new
// one from `pool` whose template is the description's (or the model's).
TableCacheEntry* scTableClone(BufferDesc* buffer, const TableEntry* description, const TableCacheEntry* model,
                              DbCacheEntry* database, Pool* pool);

// Builds (or, for a shared temp-table, finds) the entry of a temp-table
// in the temp-table database and fills a free definition record of
// `definitions`: the entry, or none after its message (3273, 3274, 9287).
TableCacheEntry* scTableBuild(BufferDesc* buffer, DbCacheEntry* database, const TableEntry* description,
                              int16_t identity, TempTableDef* definitions, int definitionCount);

// Drops one use of the entry through its definition record; the last use
// frees it, unless a transaction is active and the entry is not NO-UNDO.
void scTableRelease(TableCacheEntry* entry, TempTableDef* definition);
// Frees every unused entry made here in the database.
void scDatabaseFree(DbCacheEntry* database);
// At session end: drops every use that remains and frees the entries.
void scFreeAll(DbCacheEntry* database);
