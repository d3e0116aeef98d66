// The database access layer as the session subsystem reaches it: the slot
// table and the current database, the database types and their entry
// tables, transactions across the connected databases, and starting and
// stopping the network client.
#pragma once

#include <cstdint>

struct DbConnectRecord;
struct DbConnEntry;
struct DbOptionBlock;
struct StorePool;

// ---- Database types ----------------------------------------------------

// The positions in a type's entry table. Positions 29, 30 and 54 hold data,
// all others entry points.
enum DbTypeSlot : int {
  kTypeInit = 0,
  kTypeExit = 1,
  kTypeConnect = 2,
  kTypeDisconnect = 3,
  kTypeTransactionBegin = 4,
  kTypePhase1Send = 5,
  kTypePhase1Finish = 6,
  kTypePhase2Send = 7,
  kTypePhase2Finish = 8,
  kTypeTransactionEnd = 9,
  kTypeReset = 10,
  kTypeFlushPending = 11,
  kTypeLogWrite = 12,
  kTypeFieldsRenumber = 13,
  kTypeCursorFlags = 14,
  kTypeSequenceCacheHook = 15,
  kTypeFieldGet = 16,
  kTypeFieldPut = 17,
  kTypeQueryPrepare = 18,
  kTypeBuildBracket = 19,
  kTypeRecordFind = 20,
  kTypeBufferKeysRefresh = 21,
  kTypeIndexCacheHook = 22,
  kTypeCursorDelete = 23,
  kTypeBufferClearChanges = 24,
  kTypeObjectUnlock = 25,
  kTypeRecordFetch = 26,
  kTypeObjectLock = 27,
  kTypeRecordBody = 28,
  kTypeCapabilities = 29,
  kTypeSpareWord = 30,
  kTypeValidate = 31,
  kTypeValidateUndo = 32,
  kTypeBufferAlloc = 33,
  kTypeBufferResetFlags = 34,
  kTypeRecordCreateIfTemp = 35,
  kTypeRecordCheckAvailable = 36,
  kTypeRecordUpdate = 37,
  kTypeRecordDelete = 38,
  kTypeRecordCreate = 39,
  kTypeRecordWrite = 40,
  kTypeCursorSetKey = 41,
  kTypeRecordMessage = 42,
  kTypeObjectCreate = 43,
  kTypeObjectDelete = 44,
  kTypeKeyCreate = 45,
  kTypeKeyDelete = 46,
  kTypeFindByNameKey = 47,
  kTypeReleaseLocks = 48,
  kTypeSetUserId = 49,
  kTypeUserName = 50,
  kTypeStorageObjectCreate = 51,
  kTypeStorageObjectDelete = 52,
  kTypeEventNotify = 53,
  kTypeTypeInfo = 54,
  kTypeMandatoryFields = 55,
  kTypeIndexUsable = 56,
  kTypeDatabaseState = 57,
  kTypeUseIndexHook = 58,
  kTypeSpare59 = 59,
  kTypeBracketInfoLoad = 60,
  kTypeCallPost = 61,
  kTypeRecordHook = 62,
  kTypeFieldToHost = 63,
  kTypeClearPending = 64,
  kTypeSequenceTouch = 65,
  kTypeSequenceByName = 66,
  kTypeSequenceCompile = 67,
  kTypeSchemaStamp = 68,
  kTypeSpare69 = 69,
  kTypeShortToWire = 70,
  kTypeKeyComponentList = 71,
  kTypeIndexFind = 72,
  kTypeSchemaLoadHook = 73,
  kTypeNameQuote = 74,
  kTypePassThrough1 = 75,
  kTypePassThrough2 = 76,
  kTypePassThrough3 = 77,
  kTypePassThrough4 = 78,
  kTypePassThrough5 = 79,
  kTypeEncodeComponentList = 80,
  kTypeRecordHasFields = 81,
  kTypeSpare82 = 82,
  kTypeServerTime = 83,
  kTypeObjectUpdate = 84,
  kTypeTransactionInfo = 85,
  kTypeSlotCount = 86,
};

// One position of a type's entry table: an entry point, cast to its own
// signature by the dispatch wrapper of that position, or a data word.
union DbTypeSlotValue {
  void (*entry)();
  const void* data;
  intptr_t number;
};

// The type-information record of a database type: flag bytes read by the
// dispatch accessors and the text the name-quoting callers use.
struct DbTypeInfo {
  int8_t head[4];     // bytes 0-3
  const char* quote;  // the quote text (" " for both built-in types)
  // Bytes 8 onwards: flags[k] is byte 8 + k. flags[2] (byte 10): the
  // connection's server name is cleared after a slot connect; flags[3]
  // (byte 11) the slot type name flag; flags[4] (byte 12); flags[5]
  // (byte 13) the field flag of a local connection.
  int8_t flags[16];
};

inline constexpr uint32_t kDbTypeValidate = 0x20;  // flag word: marked for the validation pass

struct DbTypeRecord {
  DbTypeRecord* next;  // the type list
  intptr_t reserved[2];
  uint32_t flags;
  const char* name;     // "DEVEVOZA", "VUDURURER"
  const char* aliases;  // comma-separated
  DbTypeSlotValue slots[kTypeSlotCount];
};

// The type whose name equals `name`, case-insensitively and
// ignoring trailing blanks; null when none.
DbTypeRecord* dbtypeFind(const char* name);

// ---- Slots and the current database ------------------------------------

// DbSlot flags.
inline constexpr uint16_t kSlotInUse = 0x0001;
inline constexpr uint16_t kSlotTerminator = 0x0002;  // the whole word equals 2
inline constexpr uint16_t kSlotDisconnectPending = 0x0004;
inline constexpr uint16_t kSlotSession = 0x0008;     // the session's own slot 0
// Images changed at an undone sub-level are written back to the database.
inline constexpr uint16_t kSlotRewriteUndone = 0x0010;
inline constexpr uint16_t kSlotEnlisted = 0x0040;
inline constexpr uint16_t kSlotUpdated = 0x0100;
inline constexpr uint16_t kSlotDisconnecting = 0x0200;

// What the dispatch layer and the type entries keep of a slot's
// connection beside its connect record: set by the type's connect entry,
// cleared when the slot is freed.
inline constexpr uint8_t kDbTypeCodeDevevoza = 1;
inline constexpr uint8_t kDbTypeCodeTemp = 27;
inline constexpr uint16_t kCheckDevevoza = 0x02;  // check flags: a DEVEVOZA database
inline constexpr uint8_t kConnInTransaction = 0x01;  // mode byte
struct DbSlotConnection {
  uint8_t typeCode;          // 1 DEVEVOZA, 27 VUDURURER
  uint16_t checkFlags;
  uint8_t mode;              // kConnInTransaction
  int activeCalls;           // local storage-manager calls under way
  char nickname[33];         // the two-phase nickname, "" for none
  uint8_t preferCoordinator; // this database takes the coordinator's place
};

// One connected database's slot: the fields of the connection manager's
// entry for it.
struct DbSlot {
  const char* logicalName;
  DbTypeRecord* type;
  DbConnectRecord* connection;  // null when the slot holds no open connection
  uint8_t number;
  uint16_t flags;
  DbSlotConnection state;
};

struct DsmContext;
struct DbEnvironment;
struct DbSharedControl;
struct UserControl;

// The current database: seven values, always set together from one slot's
// connection, or all cleared. Saved and restored as a whole.
struct DbCurrentDb {
  DbConnectRecord* connection;
  DsmContext* dsm;
  DbOptionBlock* options;
  UserControl* user;
  DbEnvironment* database;  // the storage manager's environment of the connection
  DbSharedControl* shared;
  int number;
};
const DbCurrentDb& dbCurrent();
// The dispatch fields of the current connection's slot; null without one.
DbSlotConnection* dbCurrentConnection();

// Message numbers of the slot table.
inline constexpr int kMsgStackOverflow = 1412;
inline constexpr int kMsgStackUnderflow = 1413;
inline constexpr int kMsgSlotNotConnected = 1414;
inline constexpr int kMsgNoFreeSlot = 1415;
inline constexpr int kMsgUnknownDbType = 1416;
inline constexpr int kMsgUpdateRefused = 1500;
inline constexpr int kMsgNicknameUsed = 2024;
inline constexpr int kMsgClockUnreadable = 5654;
inline constexpr int kMsgNoUpdateSequence = 9985;
// Statuses of the slot table.
inline constexpr int kDbStop = -1218;
inline constexpr int kDbNoFreeSlot = -1232;
inline constexpr int kDbAlreadyConnected = -1233;
inline constexpr int kDbUnknownType = -1234;
inline constexpr int kDbTooOld = -1238;
inline constexpr int kDbReconnectClash = -1240;
inline constexpr int kDbCurrentDepth = 25;

// The slot table holds -h plus 2 slots and a terminator (-h is raised by 2
// for the session). 0, or the first non-zero result of a type's init entry.
int dbSlotsInit(int withSessionSlot);
// Forgets the slot table, the type list and every session value of the
// layer (a session that starts over, and tests).
void dbSlotsReset();
// The number of usable slots (0 before dbSlotsInit) and a slot (null
// outside the table).
int dbSlotCount();
DbSlot* dbSlotAt(int slot);
// The registered types, linked through `next`.
DbTypeRecord* dbTypeList();
// Saves the current database and makes the slot current (25 levels).
void dbPushCurrent(int slot);
void dbPopCurrent();
// Makes the slot current, refuses an update of a read-only or no-update
// database (mode 0x1, message 1500), skips a DEVEVOZA slot being cut off
// (mode 0x2) and enlists the slot in the open transaction when asked: the
// slot's type, or null (message 1414 for a slot not in use).
DbTypeRecord* dbSlotSelect(int slot, int enlist, int mode);
void dbSelectEnlist(int slot, int enlist);
// Sets only the current connection from the slot.
void dbSetCurrent(int slot);
DbConnectRecord* dbSlotConnection(int slot);
const DbTypeInfo* dbSlotTypeInfo(int slot);
// The no-update flag of the current database (type code 1 only).
int dbNoUpdateFlag();
// At session exit: the exit entry of every slot that has a type.
void dbExitAllTypes(int flags);
// The stop reset of every slot.
void dbResetAll();
// The stop reset of one slot, then its clear-pending entry.
void dbdClearPending(int slot);
// Disconnects one slot; an enlisted slot only at the transaction end. 0.
int dbdDisconnect(int slot);
// Carries out the disconnects that waited for the transaction end.
void dbDisconnectPending();
// Runs a type's pending flush (slot 11) for the slot. Status.
int dbdFlushPending(int slot);
// Connects a database through its type into a free slot for the connection
// manager's entry (whose logical and type names it reads): the slot number,
// or negative after the message. The record stays the caller's.
int dbConnectSlot(DbConnectRecord* record, DbOptionBlock* options, DbConnEntry* entry,
                  int slotArgument, int slotFlags);
// Marks the slot's type for the validation pass.
void dbSlotMarkPending(int slot);
// The validation pass over the marked types: 0, -1218 while dispatch is
// blocked, else the first failing result.
int dbValidateAll(int undo);
// The type's lock-release entry with a use-count operation: 0, -1218, 64
// when the database is no longer usable, or another status of the type.
int dbdReleaseLocks(int slot, int operation, DbConnEntry* entry);
// The state of a slot's database: 0 while it is usable.
int dbdDatabaseState(int slot);
// The network connection number of a slot's connection, or -1.
int dbdConnectionNumber(int slot);
// The physical database name of a slot's connection ("" when none).
const char* dbSlotPhysicalName(int slot);
// Hands a database-log line to the log entry of every connected database
// (a remote one sends it to its server): 0 when one took it, else -1.
int dbdLogWrite(const char* text, int kind);
int dbdLogWriteAll(const char* text);
// Reads the lock state of the current database: 0 or -1218.
int dbdReadLockState();
// Whether dispatch is blocked (a stop is unwinding the databases).
bool dbDispatchBlocked();
// The transaction-state byte of the dispatch layer: set while the session's
// transaction already holds the databases it starts.
uint8_t dbTransactionStateByte();
// The user id of the slot's connection (the type's userName entry).
const char* dbdUserName(int slot);
// The flags word of a slot (0 for a number outside the table).
uint16_t dbSlotFlags(int slot);
// The current database's date and time: second, minute, hour, day of
// month, month 0-11 and years since 1900. 0, or 1 after message 5654.
int dbdGetTime(int16_t out[6]);
// The next transaction serial: never 0.
uint32_t dbNextTransactionSerial();

// The type name of the database with that logical name (the current
// database's when null); null when there is none.
const char* dbLogicalTypeName(const char* logicalName);
// The names of the registered types but VUDURURER, comma-separated, on the
// temporary stack.
const char* dbSessionTypeNames();

// Slot queries.
int dbSlotServerVersion(int slot);
int dbSlotFieldFlag(int slot);
int dbSlotIsDevevoza(int slot);
int dbSlotFlag10(int slot);
int dbSlotFlag20(int slot);
// Stores the type's name; byte 11 of its information record.
int dbSlotTypeName(int slot, const char** out);

// ---- Transactions across the connected databases -----------------------

// -1218 while dispatch is blocked, else 0.
int dbTransactionBegin();
// Commits over every enlisted database: 0 or -1218.
int dbTransactionEndAll();
// One pass of undo or end over every enlisted database: 0.
int dbdTransactionEnd(int final, int twoPhase);
// Whether the temp-table slot, or the given slot, is enlisted.
bool dbTempSlotEnlisted();
bool dbSlotEnlisted(int slot);
// Non-zero while a commit across several databases is under way.
int dbCommitInProgress();
// The commit under the coordinator database: 0 or -1218.
int dbTransactionCommit2pc();
// Message numbers of the transaction end.
inline constexpr int kMsgTransactionUndone = 1417;
inline constexpr int kMsgPartlyCommitted = 1418;
inline constexpr int kMsgMoreFailures = 1661;
inline constexpr int kMsgParticipantsFailed = 2022;
inline constexpr int kMsgCoordinatorFailed = 2025;

// ---- Network client ----------------------------------------------------

// The network connection table holds -h plus 2 entries.
// 0, or a failure after message 1149.
int ncsInit(StorePool* pool, int connections, int maxMessage);
// Unloads the protocol nodes and frees the connection table.
void ncsShutdown();
// Closes one remote connection with a reason code (17 at session exit).
int ncsDisconnect(DbConnectRecord* connection, int reason);
// A slot's remote connection failed (0x0080) or ended (0x1000): the flags
// go to its database's cache entry and its pending work is cleared. The
// slot table installs it as the network client's lost-connection handler.
void dbNetConnectionLost(int slot, uint32_t flags);
