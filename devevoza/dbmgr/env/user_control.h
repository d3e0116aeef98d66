// The slot of one user of a database in the user-control table. The table
// lies in shared memory and its byte positions are shared with the broker's
// processes (fixed by static_assert).
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;

inline constexpr int kLatchStackSize = 32;
inline constexpr int kWaitCodes = 23;

// The upper layers' state of a unique find and of a WHERE check: the
// connecting process's own, read and written only by it (the pointers are
// its addresses).
struct UniqueFindState {
  int64_t recordId;
  int32_t result;
  int32_t cursorId;
  void* buffer;
};
struct WhereCheckState {
  void* record;
  void* fieldMap;
};

// Bits of UserControl::flags and UserControl::stopFlags (the upper layers').
inline constexpr uint8_t kUserWhereMarked = 0x01;
inline constexpr uint8_t kUserPositionLost = 0x02;
inline constexpr uint8_t kUserUniqueFind = 0x04;
inline constexpr uint8_t kUserStopRequest = 0x02;
inline constexpr uint8_t kUserStopped = 0x04;
// The wait code of a user waiting for another's transaction.
inline constexpr uint8_t kUserWaitTransaction = 3;

struct UserControl {
  uint8_t waitCode;             // 0
  uint8_t wakingLatch;          // 1: the latch whose release woke the user
  uint8_t wokenCode;            // 2
  uint8_t reserved3;
  int16_t preGranted;           // 4
  int16_t waitLatch;            // 6: the latch the user waits for
  ShmPtr waitLink;              // 8
  int32_t awaited[2];           // 12
  ShmPtr lastLock;              // 20
  ShmPtr latchQueueLink;        // 24
  ShmPtr privateChain;          // 28: the user's chain of private read-ahead buffers
  int32_t privateBuffers;       // 32: buffers the user may keep on it
  uint8_t reserved36[4];
  uint32_t chainSet[2];         // 40
  uint8_t reserved48[4];
  ShmPtr serverEntry;           // 52
  ShmPtr userName;              // 56
  ShmPtr deviceName;            // 60
  int32_t transaction;          // 64
  int32_t notifyFlags;          // 68
  int32_t processId;            // 72
  uint8_t reserved76[4];
  int32_t setting1000004;       // 80: the context's tag 1000004
  int32_t lockFlags;            // 84
  int32_t loginTime;            // 88: seconds since 1970
  uint8_t noUpdate;             // 92: tag 1000012, changes are refused
  uint8_t loginMessage;         // 93: the login message has been issued
  uint8_t reserved94[2];
  int16_t userKind;             // 96
  int16_t userNumber;           // 98: the slot's index, never cleared
  uint8_t reserved100[4];
  int32_t semId;                // 104: -1 for a slot without a semaphore
  int32_t semSet;               // 108
  uint32_t waitCounters[kWaitCodes];  // 112
  uint32_t grantCounters[2];    // 204
  uint32_t dbLockGrants;        // 212
  // 216 to 261: the upper layers' fields, the connecting process's own.
  UniqueFindState uniqueFind;   // 216: the saved state of a unique find
  WhereCheckState whereCheck;   // 240: the evaluation context of a WHERE check
  uint8_t flags;                // 256: kUserWhereMarked, kUserPositionLost, kUserUniqueFind
  uint8_t terminationPending;   // 257
  uint8_t stopFlags;            // 258: kUserStopRequest, kUserStopped
  uint8_t noTransaction;        // 259
  uint16_t transactionCounter;  // 260: reported with the transaction information
  uint8_t reserved262[34];
  uint8_t inUse;                // 296
  uint8_t toldToLeave;          // 297
  uint8_t cleanupInDvz;         // 298
  uint8_t reserved299;
  uint8_t slotFlags;            // 300
  uint8_t transactionFlags;     // 301
  uint8_t txeMode;              // 302
  uint8_t overflowFlags;        // 303
  uint8_t reserved304[8];
  uint32_t noteSeqLow;          // 312
  uint32_t noteSeqHigh;         // 316
  uint8_t reserved320[4];
  uint32_t heldMask;            // 324: bit n for latch n
  int16_t latchDepth;           // 328
  int16_t bufferDepth;          // 330
  uint32_t latchStack[kLatchStackSize];  // 332
  ShmPtr bufferStack[32];       // 460
  int16_t suspended;            // 588
  uint8_t reserved590[2];
  ShmPtr self;                  // 592
  uint8_t reserved596[26];
  uint8_t recordOps;            // 622
  uint8_t reserved623[37];
  uint32_t aiNoteCounter;       // 660
  int32_t lockWaitTimeout;      // 664: seconds (tag 1000001)
  int32_t lastSavepoint;        // 668
  int16_t blockingUser;         // 672
  uint8_t reserved674[2];
  uint32_t incarnation;         // 676
  uint32_t apiLock;             // 680
  uint8_t reserved684;
  uint8_t fixed685;             // 685 (1 at claim)
  int16_t fixed686;             // 686 (0 at claim)
  int32_t cleanupSuppressed;    // 688
  int32_t biBlock;              // 692
  int32_t biOffset;             // 696
  uint8_t reserved700[8];
  ShmPtr tableLocks[8];         // 708
  uint8_t reserved740[8];
  int16_t utilityStatus;        // 748
  uint8_t reserved750[2];
  int32_t utilityValues[4];     // 752
  char utilityText[24];         // 768
  int16_t requestedLock;        // 792
  uint8_t waitsForLocks;        // 794
  uint8_t reserved795;
  int32_t lockWaitMs;           // 796
  int32_t lockWaitDeadline;     // 800
  uint8_t replicationCopy;      // 804
  uint8_t reserved805[3];
};

static_assert(sizeof(UserControl) == 808);
static_assert(offsetof(UserControl, preGranted) == 4);
static_assert(offsetof(UserControl, waitLatch) == 6);
static_assert(offsetof(UserControl, waitLink) == 8);
static_assert(offsetof(UserControl, awaited) == 12);
static_assert(offsetof(UserControl, lastLock) == 20);
static_assert(offsetof(UserControl, latchQueueLink) == 24);
static_assert(offsetof(UserControl, privateChain) == 28);
static_assert(offsetof(UserControl, chainSet) == 40);
static_assert(offsetof(UserControl, serverEntry) == 52);
static_assert(offsetof(UserControl, userName) == 56);
static_assert(offsetof(UserControl, deviceName) == 60);
static_assert(offsetof(UserControl, transaction) == 64);
static_assert(offsetof(UserControl, notifyFlags) == 68);
static_assert(offsetof(UserControl, processId) == 72);
static_assert(offsetof(UserControl, setting1000004) == 80);
static_assert(offsetof(UserControl, lockFlags) == 84);
static_assert(offsetof(UserControl, noUpdate) == 92);
static_assert(offsetof(UserControl, loginTime) == 88);
static_assert(offsetof(UserControl, userKind) == 96);
static_assert(offsetof(UserControl, userNumber) == 98);
static_assert(offsetof(UserControl, semId) == 104);
static_assert(offsetof(UserControl, semSet) == 108);
static_assert(offsetof(UserControl, waitCounters) == 112);
static_assert(offsetof(UserControl, grantCounters) == 204);
static_assert(offsetof(UserControl, dbLockGrants) == 212);
static_assert(offsetof(UserControl, uniqueFind) == 216);
static_assert(offsetof(UserControl, whereCheck) == 240);
static_assert(offsetof(UserControl, flags) == 256);
static_assert(offsetof(UserControl, stopFlags) == 258);
static_assert(offsetof(UserControl, transactionCounter) == 260);
static_assert(offsetof(UserControl, inUse) == 296);
static_assert(offsetof(UserControl, toldToLeave) == 297);
static_assert(offsetof(UserControl, cleanupInDvz) == 298);
static_assert(offsetof(UserControl, slotFlags) == 300);
static_assert(offsetof(UserControl, transactionFlags) == 301);
static_assert(offsetof(UserControl, txeMode) == 302);
static_assert(offsetof(UserControl, overflowFlags) == 303);
static_assert(offsetof(UserControl, noteSeqLow) == 312);
static_assert(offsetof(UserControl, noteSeqHigh) == 316);
static_assert(offsetof(UserControl, heldMask) == 324);
static_assert(offsetof(UserControl, latchDepth) == 328);
static_assert(offsetof(UserControl, bufferDepth) == 330);
static_assert(offsetof(UserControl, latchStack) == 332);
static_assert(offsetof(UserControl, bufferStack) == 460);
static_assert(offsetof(UserControl, suspended) == 588);
static_assert(offsetof(UserControl, self) == 592);
static_assert(offsetof(UserControl, recordOps) == 622);
static_assert(offsetof(UserControl, aiNoteCounter) == 660);
static_assert(offsetof(UserControl, lockWaitTimeout) == 664);
static_assert(offsetof(UserControl, lastSavepoint) == 668);
static_assert(offsetof(UserControl, blockingUser) == 672);
static_assert(offsetof(UserControl, incarnation) == 676);
static_assert(offsetof(UserControl, apiLock) == 680);
static_assert(offsetof(UserControl, fixed685) == 685);
static_assert(offsetof(UserControl, fixed686) == 686);
static_assert(offsetof(UserControl, cleanupSuppressed) == 688);
static_assert(offsetof(UserControl, biBlock) == 692);
static_assert(offsetof(UserControl, biOffset) == 696);
static_assert(offsetof(UserControl, tableLocks) == 708);
static_assert(offsetof(UserControl, utilityStatus) == 748);
static_assert(offsetof(UserControl, utilityValues) == 752);
static_assert(offsetof(UserControl, utilityText) == 768);
static_assert(offsetof(UserControl, requestedLock) == 792);
static_assert(offsetof(UserControl, waitsForLocks) == 794);
static_assert(offsetof(UserControl, lockWaitMs) == 796);
static_assert(offsetof(UserControl, lockWaitDeadline) == 800);
static_assert(offsetof(UserControl, replicationCopy) == 804);

// Carves the server table at a shared database's first open (servers + 1
// entries of 120 bytes: number, entry 0 with the opener's process id and
// state 3) and the user-control table (total slots × 808 bytes) from the
// shared pool, numbering every slot and setting its own pointer; 0, or
// message 1188 and -1 when segment 0 has too little room.
int dbUserTableAlloc(DsmContext* context);

// Claims slot `number` for the context: clears it keeping its identity
// fields (number, names, semaphore), then process id, login time, user
// kind, incarnation + 1, lock-wait time-out 1800, waits for locks, in use.
// The slot, or null when the number is outside the table.
UserControl* dbUserSlotClaim(DsmContext* context, int number, int16_t userKind);

// Marks a free slot in use for the caller (an atomic exchange of the
// in-use byte, so that two attaching processes never take the same slot);
// false when it was taken. The caller then claims it.
bool dbUserSlotReserve(UserControl* slot);

// The slot of a user number, or null.
UserControl* dbUserSlot(const DsmContext* context, int number);

// A single-user private environment with user slot 0 claimed: the context's
// environment is created when missing, its control normalised for blocks of
// `blockSize`, the latch table and user table carved from its own pool.
// 0, or -1 when memory is short.
int dbPrivateEnvironmentOpen(DsmContext* context, int blockSize);
