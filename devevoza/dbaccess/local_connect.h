// Connect and disconnect of DEVEVOZA databases: the choice of mode, the
// storage-manager context of a connection and its settings, the user
// connect with its lock-wait time-out, the _Db record and the code page,
// the user id, the session exit, database events, the pending-termination
// check and the self-service watchdog. A remote connect (-H or -S) goes
// through the network client (remote_connect.cpp).
#pragma once

#include <cstdint>

struct DbConnectRecord;
struct DbConnEntry;
struct DbOptionBlock;

inline constexpr int kMsgUnknownTypeName = 3767;
inline constexpr int kMsgNoDbName = 940;
inline constexpr int kMsgNoDbRecord = 3651;
inline constexpr int kMsgUserIdSet = 708;
inline constexpr int kMsgNoUserRecords = 709;
inline constexpr int kMsgUserIdRefused = 710;
inline constexpr int kMsgDatabaseLost = 1015;
inline constexpr int kMsgPendingInTransaction = 4760;
inline constexpr int kMsgPendingTermination = 4774;
inline constexpr int kMsgConnLineNumber = 9543;
inline constexpr int kMsgConnLine = 9542;
inline constexpr int kMsgDisconnLineNumber = 9545;
inline constexpr int kMsgDisconnLine = 9544;
inline constexpr int kMsgWatchdogHandle = 5401;

// Lock operations of the releaseLocks entry the connect uses.
inline constexpr int kLockOpConnect = 9;
inline constexpr int kLockOpState = 17;

// The mode of a local user connect: the text the storage manager is given
// and its flags (39 single-user, 0x4007 the temp-table database, 32 a
// self-service client).
struct DbConnectMode {
  const char* text;
  int flags;
};
DbConnectMode dbConnectModeFor(const DbConnectRecord& record, bool tempTables);

// The lock-wait time-out a connection sets (seconds): -lkwtmo, at least 10
// and 10 by default for a -web session, else at least 60 and 1800 by
// default.
int dbLockWaitSeconds(const DbConnectRecord& record, bool web);

struct DsmContext;
// The name the schema cached for the database of a connection's context
// gives a table, or null (no slot holds the context, no schema cached, no
// such table). A connect registers it as the virtual tables' namer.
const char* dbCachedTableName(DsmContext* context, int table);

namespace dvzentry {

int dbConnect(DbOptionBlock* params, DbConnEntry* entry, int* out, const char* terminal,
              int slotArgument, int slotFlags);
int dbDisconnect();
int dbTypeExit(int flags);
int dbReset();
int dbEventNotify(int event);
// 0 or 1; `argument` is named by the messages.
int dbCheckPendingTermination(int checkOnly, const char* argument);
int dbGetConnectionNumber();
int dbReleaseLocks(int operation, DbConnEntry* entry);
int dbSequenceByName(int operation, const char* name, int32_t* value);
// The lock state read at connect: 0, or -1218 when the database lock could
// not be had.
int dbConnectLockState(DbConnEntry* entry);

}  // namespace dvzentry

struct DbSlotConnection;
// The remote part of a connect, on the slot's network connection: 0, or
// -1 (the caller disconnects).
int dbRemoteConnect(DbConnectRecord& record, DbSlotConnection& state, DbConnEntry* entry);
// Whether the transaction ends of the slot's remote database wait for the
// server's reply (the version-5 mark of its schema cache entry).
bool dbRemoteEndsWait(int slot);

// The connection manager's entry of a local connection (null for none).
DbConnEntry* dbLocalEntry(const DbConnectRecord* record);
// Whether the connection has a watchdog running (tests).
bool wdogRunning(const DbConnectRecord* record);
