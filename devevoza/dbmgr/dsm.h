// The storage-manager interface as the layers above it call it: the
// per-user context and its tagged settings, users, records, index cursors
// and keys, storage objects, locks, latches and waits, the database log,
// the stored record format and the storage pools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/support/msg_args.h"

struct StorePool;

// Storage-manager statuses the callers test.
inline constexpr int kDsmBufferTooSmall = -20000;
inline constexpr int kDsmNoContext = -20017;
inline constexpr int kDsmNoUser = -20018;
inline constexpr int kDsmUnknownTag = -20019;
inline constexpr int kDsmBadValue = -20020;
inline constexpr int kDsmUserConnected = -20021;
inline constexpr int kDsmNoTransaction = -20028;

// ---- Context and user ----------------------------------------------------

// The per-user context is the storage manager's own (env/context.h): the
// layers above read its environment (null until the first setting) and the
// user control of the connected user (null before dsmUserConnect and after
// dsmUserDisconnect); the rest belongs to the storage manager.

// Tags of the context settings the layers above set and read.
inline constexpr int kDsmTagConditionBit = 1000004;  // a session condition bit
inline constexpr int kDsmTagLockWait = 1000009;      // non-zero: a find may wait for a lock
inline constexpr int kDsmTagConnection = 1000010;    // the connection number
inline constexpr int kDsmTagGlobalPool = 44;         // the pool the database context comes from
inline constexpr int kDsmTagUserData = 2000001;
inline constexpr int kDsmTagMessageRoutine = 2000002;
inline constexpr int kDsmTagExitRoutine = 2000003;
inline constexpr int kDsmTagCollationRoutine = 2000005;
inline constexpr int kDsmTagCollationData = 2000006;  // the collation routine's argument

using DsmVoidFunction = void (*)();

int dsmContextCreate(DsmContext** context);
int dsmContextDelete(DsmContext* context);
int dsmContextSetLong(DsmContext* context, int tag, int32_t value);
int dsmContextGetLong(DsmContext* context, int tag, int32_t* value);
int dsmContextSetString(DsmContext* context, int tag, int length, const char* text);
int dsmContextSetVoidFunction(DsmContext* context, int tag, DsmVoidFunction routine);
int dsmContextSetVoidPointer(DsmContext* context, int tag, void* pointer);
int dsmContextGetVoidPointer(DsmContext* context, int tag, void** pointer);

// Safe on a null context: flag 1, unusable, state 0, no calls, no user.
int dsmCtxFlag(const DsmContext* context);
bool dsmCtxNotUsable(const DsmContext* context);
int dsmCtxShutdownState(const DsmContext* context);  // 0 running, 2 shutting down
int dsmCtxActiveCalls(const DsmContext* context);
UserControl* dsmCtxUser(const DsmContext* context);

// dsmUserConnect modes and dsmUserDisconnect flags.
inline constexpr int kDsmSingleUserFlags = 39;
inline constexpr int kDsmTempTableFlags = 0x4007;
inline constexpr int kDsmServerlessFlags = 32;
inline constexpr int kDsmDisconnectAbnormal = 8;  // connect failures and the session exit

int dsmUserConnect(DsmContext* context, const char* mode, int flags);
int dsmUserDisconnect(DsmContext* context, int flags);
int dsmUserSetName(DsmContext* context, const char* name, ShmPtr* out);
int dsmUserReset(DsmContext* context);
void dbSetWatchdogThread(DbEnvironment* environment, uintptr_t thread);
int dbGetAreaControlShort(DsmContext* context, int16_t* value);
int dbGetAreaControlLong(DsmContext* context, int32_t* value);
// The record id of the database's _Db record: 0, or -1.
int dsmDbRecordId(DsmContext* context, int64_t* recordId);
// 32000, the largest number of users of a database.
int dbMaxUsers();
void cxFreeKeyCache(DsmContext* context);

// One user of a database (in shared memory for a self-service user) is the
// storage manager's own slot record (env/user_control.h): the layers above
// use its no-update byte, its flags, unique-find and WHERE-check state, its
// told-to-leave and stop bytes, its transaction number, and its wait code
// (kUserWaitTransaction) with the awaited transaction in awaited[1].

// The shared control of a database is the storage manager's own record
// (env/shared_control.h): the layers above read its shutdown state.

// ---- Records, cursors and keys -------------------------------------------

// The record descriptor and the record calls are the storage manager's own
// (dsm/dsm_records.h).

int dsmCursorCreate(DsmContext* context, int table, int index, int* cursorId, int ignored);
int dsmCursorDelete(DsmContext* context, int cursorId, int all);
// 0 with the record id; -1215 not found; -1216, -1217, -1221 lock
// conflicts; -1220 find mode to work out again; -1211, -1218, -1224.
int dsmCursorFind(DsmContext* context, int cursorId, const DsmKey* low, const DsmKey* high,
                  int findKind, int findMode, int lockMode, int* table, int64_t* recordId,
                  DsmKey* keyOut);
int dsmCursorGet(DsmContext* context, int cursorId, void** entry);
// The access layer's find flags as a find kind (out) and mode (the result).
int cxFindFlagsToMode(int findFlags, int* findKind);
// A new cursor standing where `cursorId` stands: its number, or -1.
int cxCursorCopy(DsmContext* context, int cursorId);

int dsmKeyCreate(DsmContext* context, DsmKey* key, int table, int64_t recordId,
                 const char* lockLabel);
int dsmKeyDelete(DsmContext* context, DsmKey* key, int table, int64_t recordId, int ignored,
                 const char* lockLabel);

int dsmObjectCreate(DsmContext* context, int area, int* number, int kind, int tableOrAttributes,
                    int attribute1, int attribute2, int64_t* block, int64_t* root);
int dsmObjectDelete(DsmContext* context, int number, int kind, int associate, int* status);
int dsmObjectUpdate(DsmContext* context, int area, int kind, int number, int table, int flags);
int dsmObjectLock(DsmContext* context, int table, int kind, int64_t recordId, int mode, int wait,
                  const char* lockLabel);
int dsmObjectUnlock(DsmContext* context, int table, int kind, int64_t recordId, int mode,
                    const char* lockLabel);

int dsmSchemaGetStamp(DsmContext* context, int64_t* stamp);
int dsmSchemaPutStamp(DsmContext* context, int64_t stamp);

// dsmTransaction codes.
inline constexpr int kDsmTxnUndo = 82;
inline constexpr int kDsmTxnEnd = 83;
inline constexpr int kDsmTxnUndoOwn = 84;
inline constexpr int kDsmTxnPhase2 = 65;
int dsmTransaction(DsmContext* context, int* level, int code, void* twoPhaseId, void* twoPhaseData);

int dbMandatoryFieldsFind(DsmContext* context, void** entry, const char* name, int table, int mode);
int dsmMandatoryFieldsPut(DsmContext* context, const void* entryTemplate, int fieldBytes,
                          const void* fields);

// ---- Locks, latches and waits ------------------------------------------------

// latchLock and latchUnlock (latches.h), lkWaitForLock and dbUserStopCheck
// (waits.h) come with the headers above.
// -1216 on a lock conflict, 32 when the schema changed.
int lkReleaseByType(DsmContext* context, int operation);
// Meeting another transaction's placeholder: 0 when there is nothing to
// wait for (single user, no lock mode, the own or an ended transaction),
// -1217 with the no-wait flag (0x20), else the user's wait on it is noted
// and -1216 (the caller then waits).
int tmCheckTransactionWait(DsmContext* context, int32_t transaction, int lockFlags);
// Non-zero when the awaited transaction has ended; else queues the user.
int tmWaitForTransaction(DsmContext* context);
bool tmIsEnded(DsmContext* context, int32_t transaction);

// ---- Messages, log and pools -------------------------------------------------

// One line into the database's log file: 0, or -1 when it was not written.
int dbLogWrite(DsmContext* context, const char* text);
// A formatted line into the database log.
int dbLogMessage(DsmContext* context, const char* format, MsgArgs args = {});
// A numbered message through the context's message routine: the routine's
// result, or -1 without a context or routine.
int dbMessageNumber(DsmContext* context, int number, MsgArgs args);
// The positioned block I/O of a file descriptor through its first or
// second handle (offsets in units of the descriptor's block shift); a
// positioning failure reports 9440 (write) or 9441 (read).
struct FileDesc;
int fdReadFirst(DsmContext* context, FileDesc* file, int64_t block, void* buffer, int count);
int fdWriteFirst(DsmContext* context, FileDesc* file, int64_t block, const void* buffer, int count);
int fdReadSecond(DsmContext* context, FileDesc* file, int64_t block, void* buffer, int count);
int fdWriteSecond(DsmContext* context, FileDesc* file, int64_t block, const void* buffer, int count);
void* stGetZeroed(DsmContext* context, StorePool* pool, size_t size);
void* stCarveZeroed(DsmContext* context, StorePool* pool, size_t size);
// Message 6498 and the fatal exit.
void stPoolExhausted(DsmContext* context);
