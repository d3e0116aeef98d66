// The connection manager: the session's connected databases by logical
// name. It decides whether a CONNECT reuses a connection or makes one,
// which type a logical name has and whether a schema holder (a database
// whose _Db table describes others) reaches it; it keeps the aliases
// "dictdb" and "ftdb", counts the uses of each database so that a
// DISCONNECT of a database in use waits for its last use, loads and
// releases each database's schema cache, and applies the use-count
// operations that a transaction's start and end ask for.
#pragma once

#include <cstdint>

#include "devevoza/support/pool.h"

struct DbCacheEntry;
struct DbConnectRecord;
struct DbTypeRecord;

inline constexpr int kDbNameSize = 33;  // 32 characters and a NUL

// DbConnEntry flags.
inline constexpr uint16_t kConnDeferred = 0x0001;     // disconnect waits for the last use
inline constexpr uint16_t kConnManaged = 0x0002;      // connected by the manager (a slot of its own)
inline constexpr uint16_t kConnSchemaLoaded = 0x0004;
inline constexpr uint16_t kConnSlotConnected = 0x0008;
inline constexpr uint16_t kConnOwn = 0x0010;          // connected on its own, not through a holder
inline constexpr uint16_t kConnThroughHolder = 0x0020;
inline constexpr uint16_t kConnDead = 0x0080;         // its connection is gone; freed when unused
inline constexpr uint16_t kConnPendingWork = 0x1000;
inline constexpr uint16_t kConnTempTables = 0x2000;   // the session's temp-table database

// Slot flags of dbConnectLogical: read the lock state at connect.
inline constexpr int kSlotReadLockState = 0x20;
// Flags of dbConnectLogical.
inline constexpr int kConnectReportExisting = 1;  // message 1012 when already connected
inline constexpr int kConnectReference = 2;       // take a use instead of connecting anew

// The temp-table database's logical name and type.
inline constexpr const char* kTempTablesName = "VUDURURER";

// One connected logical name.
struct DbConnEntry {
  DbConnEntry* next;           // the connected list
  DbTypeRecord* type;          // copied from the main cache entry at connect
  DbCacheEntry* main;          // the database's main cache entry, or none
  Pool pool;                   // the cache entries' storage
  int64_t stamp;               // the main cache entry's database stamp
  int16_t slot;
  int16_t useCount;            // databases reached through it and references taken
  uint16_t flags;
  int16_t transUseCount;
  uint16_t hold;
  uint16_t op12;
  char logicalName[kDbNameSize];
  char typeName[kDbNameSize];
  DbConnEntry* holder;         // the entry through which it is reached, or none
  char lockText[4];            // "8" when its lock state was read at connect
  DbCacheEntry* cacheList;     // the schema cache: one entry per database it describes
  void* tables;
  void* cacheArea;
  DbConnectRecord* record;     // the connect record of its own connection
};

struct AliasEntry {
  AliasEntry* next;
  char alias[kDbNameSize];
  char logicalName[kDbNameSize];
};

// ---- Connect and disconnect --------------------------------------------

// Connects a logical name, or finds it connected: the main cache entry, or
// null after a message. The connect record, when given, is the manager's
// from then on: a failure frees it, and so does a success that needs no new
// connection; a new connection keeps it until the database is freed.
DbCacheEntry* dbConnectLogical(DbConnectRecord* record, int flags, int slotArgument,
                               int slotFlags, const char* logicalName, const char* typeName,
                               const char* physicalName, const int64_t* expectedStamp);
DbCacheEntry* dbConnectNew(DbConnectRecord* record, int flags, int slotArgument, int slotFlags,
                           const char* logicalName, const char* typeName,
                           const char* physicalName, const int64_t* expectedStamp);
// The session's own dummy cache entry, made once at start-up.
DbCacheEntry* dbCreateSessionDb();
// 0, or -1 after message 703 or 1009.
int dbDisconnectByName(const char* name);
// 0, or -1 when a database's pending work failed (message 1015).
int dbDisconnectAll(int mode);
// 1 when a database marked for disconnect is still in use, else 0.
int dbDisconnectDeferred();
void dbDropIfIdle(DbConnEntry* entry);
void dbReleaseUse(DbCacheEntry* cacheEntry);
// The use count, plus 1 while the slot is enlisted in the transaction.
int dbUseCount(const DbConnEntry* entry);
void dbConnEntryFree(DbConnEntry* entry);

// ---- Lookups -----------------------------------------------------------

DbConnEntry* dbFindByLogicalName(const char* name);
DbCacheEntry* dbFindNameGlobal(const char* name);
DbCacheEntry* dbFindNameEntry(DbConnEntry* entry, int64_t dbRecordId);
DbConnEntry* dbFindByNumber(int slot);
DbCacheEntry* dbCurrentNames();
// The cache entries holding the table, ended by a null: their count.
int dbResolveQualified(const char* table, const char* database, DbCacheEntry** result,
                       int room);
const char* dbMapAlias(const char* name);
// The first entry of the connected list, or null.
DbConnEntry* dbConnectedFirst();
// The session's temp-table database, or null.
DbConnEntry* dbTempTablesEntry();
// The first alias, or null.
const AliasEntry* dbAliasFirst();

// 0, or -1 after message 389 or 1660.
int dbCreateAlias(const char* alias, const char* logicalName, int mustExist);
// Blanks out every alias of that text for the logical name (the entries
// stay, naming nothing): the number blanked.
int dbBlankAlias(const char* alias, const char* logicalName);
int dbCheckConnection(const DbConnEntry* entry);
// 1 after message 1018 when the name is not the slot's physical name.
int dbCheckNameClash(const char* physicalName, int slot);
// The code-page kind flags of the slot's database; its _Db record id.
int dbReadDbRecord(int slot, int64_t* recordId);
int dbSchemaLoad(DbConnEntry* entry, int slot);
void dbSchemaRelease(DbConnEntry* entry);

// Frees every entry, alias and the session database (a session that
// starts over, and tests).
void dbConnReset();

// ---- Use counts --------------------------------------------------------

inline constexpr int kUseOpTransactionStart = 9;
inline constexpr int kUseOpHold = 10;
inline constexpr int kUseOpQ2Start = 12;      // under -Q2 in embedded-SQL mode
inline constexpr int kUseOpRelease = 17;
inline constexpr int kUseOpUnhold = 18;
inline constexpr int kUseOpQ2Release = 20;    // under -Q2 in embedded-SQL mode

// A type's answer that its database is no longer usable.
inline constexpr int kReleaseDbGone = 64;

// One operation on one entry, or on every entry without one: 0, -1218 or
// the type's result.
int dbUseCountOp(int operation, DbConnEntry* entry);
// Applies an operation: 12 and 20 to every entry, the others to the entries
// with a positive transaction use count. 0 or -1218.
int dbUseOpAll(int operation);
