// The lock manager: the record and table locks of every user of a shared
// database, kept in one lock table in shared memory. A lock is named by
// {table, record id} (record id 0: the table itself); five modes with the
// intent scheme, first-come-first-served queues, locks released inside a
// transaction kept in limbo until its end, purge locks for deleted records,
// and the database-wide object lock. A private environment has no lock
// table: every call grants at once. Byte positions of the table are shared
// with the broker's processes and fixed by static_assert.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct UserControl;

// A lock's name: {table, record id}, record id 0 the table itself.
struct LockKey {
  int32_t table;
  int64_t recordId;
};

// Lock modes (low five bits of an entry's flags).
inline constexpr int kLockIS = 1;
inline constexpr int kLockIX = 2;
inline constexpr int kLockS = 4;
inline constexpr int kLockSIX = 8;
inline constexpr int kLockX = 16;
inline constexpr int kLockModeBits = 0x1F;
// Request flag: do not queue on a conflict.
inline constexpr int kLockRequestNoWait = 0x20;
// Entry flags above the mode.
inline constexpr int kLockUpgradeQueued = 0x20;  // "U"
inline constexpr int kLockLimbo = 0x40;          // "L"
inline constexpr int kLockQueued = 0x80;         // "Q"
inline constexpr int kLockNewWaiting = 0x100;    // "H"
inline constexpr int kLockPurge = 0x200;         // "P"
inline constexpr int kLockIgnored = 0x800;       // never conflicts

// Lock kinds (chain families).
inline constexpr int kLockKindRecord = 0;
inline constexpr int kLockKindTable = 1;
inline constexpr int kLockKindPurge = 2;
inline constexpr int kLockKindRget = 3;

// Results.
inline constexpr int kLkQueued = -1216;
inline constexpr int kLkConflictNoWait = -1217;
inline constexpr int kLkStop = -1218;
inline constexpr int kLkTableFull = -1221;
inline constexpr int kLkPluginMissing = -1014;
inline constexpr int kLkNotHeld = -20039;
inline constexpr int kLkAlreadyHeld = -20041;

// Database-wide object lock codes: requests, and releases (request + 8).
inline constexpr int kDbLockShare = 9;
inline constexpr int kDbLockExclusive = 10;
inline constexpr int kDbLockThird = 12;
inline constexpr int kDbUnlockShare = 17;
inline constexpr int kDbUnlockExclusive = 18;
inline constexpr int kDbUnlockThird = 20;

// Messages.
inline constexpr int kMsgLockNoMemory = 428;
inline constexpr int kMsgLocksStillHeld = 431;
inline constexpr int kMsgPurgeWithoutCover = 430;
inline constexpr int kMsgCancelMissing = 432;
inline constexpr int kMsgCancelUnsaved = 433;
inline constexpr int kMsgReleaseNotHeld = 435;
inline constexpr int kMsgLockTableFull = 915;
inline constexpr int kMsgNoWaitRget = 1053;
inline constexpr int kMsgRequestWhileWaiting = 3728;
inline constexpr int kMsgReleaseNotOwn = 3730;
inline constexpr int kMsgReleaseLookupLost = 3734;
inline constexpr int kMsgReleaseMissing = 3735;
inline constexpr int kMsgNoLastLock = 3736;
inline constexpr int kMsgLastLockForeign = 3737;
inline constexpr int kMsgTransactionAtRelease = 5142;
inline constexpr int kMsgLockStillHeldFlags = 5143;
inline constexpr int kMsgDbLockBadRelease = 307;

// Table locking's lowest virtual-table number range: never locked.
inline constexpr int32_t kVirtualTableLow = -28767;
inline constexpr int32_t kVirtualTableHigh = -16385;
inline constexpr int32_t kLockHashMax = 9973;
inline constexpr int kLockTableSlots = 8;
inline constexpr int kLockBatch = 32;

// The lock table header. Chain heads follow: 4 × hashSize of them, kinds 0
// to 3 from their bases.
struct LockTableHeader {
  ShmPtr freeHead;            // 0
  int32_t highWater;          // 4: most entries ever in use
  int32_t inUse;              // 8
  int32_t hashSize;           // 12
  int32_t tableLockingActive; // 16: 0 until the first S, SIX or X table request
  int32_t strongTableLocks;   // 20: table locks held in S, SIX or X
  int32_t strongZeroTime;     // 24: when that count last fell to 0
  int32_t chainBase[4];       // 28
  ShmPtr chains[1];           // 44: 4 × hashSize heads
  // The entries the table holds (free and in use) are counted in the
  // shared control's lock-entry setting.
};
static_assert(offsetof(LockTableHeader, freeHead) == 0);
static_assert(offsetof(LockTableHeader, highWater) == 4);
static_assert(offsetof(LockTableHeader, inUse) == 8);
static_assert(offsetof(LockTableHeader, hashSize) == 12);
static_assert(offsetof(LockTableHeader, tableLockingActive) == 16);
static_assert(offsetof(LockTableHeader, strongTableLocks) == 20);
static_assert(offsetof(LockTableHeader, strongZeroTime) == 24);
static_assert(offsetof(LockTableHeader, chainBase) == 28);
static_assert(offsetof(LockTableHeader, chains) == 44);

// Bytes of a header with hash size h.
constexpr size_t lkHeaderBytes(int32_t h) { return (static_cast<size_t>(h) + 3) * 16; }

struct LockEntry {
  ShmPtr next;          // 0: chain or free list
  int32_t table;        // 4
  int32_t recordId;     // 8: 0 for a table lock
  ShmPtr owner;         // 12: the owner's UserControl
  int32_t reserved16;   // 16
  ShmPtr self;          // 20
  uint16_t savedFlags;  // 24: the mode before the last change
  uint16_t flags;       // 26
  uint16_t shareCount;  // 28: share uses; a table intent lock: records covered
  uint16_t exclCount;   // 30
};
static_assert(sizeof(LockEntry) == 32);
static_assert(offsetof(LockEntry, table) == 4);
static_assert(offsetof(LockEntry, recordId) == 8);
static_assert(offsetof(LockEntry, owner) == 12);
static_assert(offsetof(LockEntry, self) == 20);
static_assert(offsetof(LockEntry, savedFlags) == 24);
static_assert(offsetof(LockEntry, flags) == 26);
static_assert(offsetof(LockEntry, shareCount) == 28);
static_assert(offsetof(LockEntry, exclCount) == 30);

// The conflict matrix: true when a held mode blocks a requested one (a
// mode outside 1, 2, 4, 8 counts as X; 0 never conflicts).
bool lkModesConflict(int held, int requested);
// The mode's name as the lock display shows it ("IS ", "X  ", ...).
const char* lkModeName(int mode);

// The context's lock table, null in a private environment.
LockTableHeader* lkTable(DsmContext* context);
// Takes (or releases) the latch that guards lock chain `chain`, for readers
// that walk a chain outside the lock manager.
void lkChainLatch(DsmContext* context, int32_t chain, bool take);

// Builds the lock table of a shared database (at its open): 0, fatal 428
// without memory.
int lkTableInit(DsmContext* context, int32_t entries);
// Carves n entries onto the free list.
int lkEntryBatch(DsmContext* context, int n);

// 0 granted (`granted`, when given, receives the entry's flags), -1216
// queued (the caller waits), -1217 no-wait conflict, -1218 or -1221 table
// full. Flags: the mode and kLockRequestNoWait; kind 0 to 3.
int lkLockRequest(DsmContext* context, const LockKey* key, int flags, int kind, const char* lockLabel,
                  int* granted);
// The same with the saved flags as well.
int lkLockRequestEx(DsmContext* context, const LockKey* key, int flags, int kind,
                    const char* lockName, int* savedFlags, int* grantedFlags);
// Requests (kind 0) and waits until granted; -1218 when the user must stop.
int lkRequestAndWait(DsmContext* context, const LockKey* key, int flags, const char* name);
// The API's record lock (virtual tables ignored).
int lkLockRecord(DsmContext* context, int32_t table, int64_t recordId, int flags,
                 const char* name);
// X lock of kind 0 with waiting; -1216 for a user that does not wait.
int lkLockExclusiveWait(DsmContext* context, const LockKey* key, const char* name);
// Kind-3 request, waiting on the semaphore while queued.
int lkLockAndWait(DsmContext* context, const LockKey* key, int flags);
int lkRgetLock(DsmContext* context, int32_t object, int32_t table, int flags);
void lkRgetUnlock(DsmContext* context, int32_t object, int32_t table, int flags);

// Releases: kind 0 (limbo inside a transaction), RGET, temporary raises.
int lkRecordRelease(DsmContext* context, const LockKey* key);
int lkReleaseKind3(DsmContext* context, const LockKey* key);
// Undoes a temporary raise of the user's lock (flags 4 or 16: the use to
// drop).
void lkReleaseLock(DsmContext* context, const LockKey* key, int flags);
// The API's release (virtual tables ignored).
void lkObjectUnlock(DsmContext* context, int table, int64_t recordId);
// Releases the user's last lock when it is empty, in limbo or waiting.
void lkCheckUserLock(DsmContext* context, const LockKey* key);

// A deleted record: every lock on it becomes a purge lock of the caller.
void lkPurgeLock(DsmContext* context, const LockKey* key);
// True when the user's current (last) lock is the key's and granted.
bool lkIsCurrentLock(DsmContext* context, const LockKey* key);
// The user's own record lock entry, or null (one found on the purge chain
// is freed there).
LockEntry* lkFindLock(DsmContext* context, const LockKey* key);

void lkReleaseAtTransactionEnd(DsmContext* context);
void lkReleaseAllUserLocks(DsmContext* context, int report);
// Withdraws the user's queued request (wait code 1).
void lkRequestCancel(DsmContext* context);

// The database-wide object lock: request (9, 10, 12) or release (17, 18,
// 20) code; 0, -1216 queued (wait with lkWaitForLock), -20039, -20041.
int lkDatabaseLock(DsmContext* context, int code);
