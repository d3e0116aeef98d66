// Latches: the 31 numbered short-term locks that guard a database's shared
// structures between its processes. Taken in a fixed order, nested, kept
// on the user's latch stack; spin latches nap between rounds, queued ones
// sleep on the user's semaphore. In a private environment every call
// returns at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/env/user_control.h"

struct DsmContext;

inline constexpr int kLatches = 32;  // entry 0 holds no latch
inline constexpr int kGroupMembers = 256;

// Latch numbers.
inline constexpr int MTL_MTX = 1;
inline constexpr int MTL_USR = 2;
inline constexpr int MTL_OM = 3;
inline constexpr int MTL_BIB = 4;
inline constexpr int MTL_SCC = 5;
inline constexpr int MTL_LKP = 6;
inline constexpr int MTL_GST = 7;
inline constexpr int MTL_TXT = 8;
inline constexpr int MTL_LHT = 9;
inline constexpr int MTL_SEQ = 10;
inline constexpr int MTL_AIB = 11;
inline constexpr int MTL_TXQ = 12;
inline constexpr int MTL_BIW = 13;
inline constexpr int MTL_LKF = 14;  // lock-table free list
inline constexpr int MTL_BFP = 15;  // buffer pool
inline constexpr int MTL_BHT = 16;  // buffer hash table
inline constexpr int MTL_PWQ = 17;
inline constexpr int MTL_AIW = 18;
inline constexpr int MTL_CPQ = 19;  // checkpoint queue
inline constexpr int MTL_LRU = 20;  // buffer replacement chain
inline constexpr int MTL_LR2 = 21;
inline constexpr int MTL_LR3 = 22;
inline constexpr int MTL_LR4 = 23;
inline constexpr int MTL_BF1 = 24;  // buffer latches 24 to 31
inline constexpr int MTL_BF8 = 31;

// Latch kinds.
inline constexpr int16_t kLatchSpin = 0;
inline constexpr int16_t kLatchSpinCounted = 1;
inline constexpr int16_t kLatchQueued = 2;
inline constexpr int16_t kLatchQueuedChecked = 3;

struct LatchEntry {
  uint32_t spinWord;      // 0: 0 free, 1 taken
  uint32_t busy;          // 4: a queued latch is held
  int16_t number;         // 8
  int16_t holder;         // 10: user number, -1 when free
  int16_t spinOwner;      // 12
  int16_t kind;           // 14
  ShmPtr queueHead;       // 16
  ShmPtr queueTail;       // 20
  uint32_t orderMask;     // 24: bit n set: latch n must not be held
  uint32_t lockCount;     // 28
  uint32_t busyCount;     // 32
  uint32_t spinTotal;     // 36
  uint32_t napTotal;      // 40
  uint8_t holdTime[20];   // 44
  int16_t nesting;        // 64
  uint8_t reserved66[62];
};
static_assert(sizeof(LatchEntry) == 128);
static_assert(offsetof(LatchEntry, nesting) == 64);

struct LatchGroup {
  int16_t latch;
  int16_t enabled;
  int16_t firstMember;
};

struct LatchMember {
  uint8_t held;
  uint8_t reserved;
  int16_t holder;
  uint32_t lockCount;
};

struct LatchTable {
  LatchEntry entries[kLatches];        // 0
  uint32_t waitCounters[kWaitCodes];   // 4096
  uint32_t grantCounters[33];          // 4188
  int32_t connectedUsers;              // 4320
  uint8_t initialised;                 // 4324
  uint8_t statistics;                  // 4325
  uint8_t holdTimes;                   // 4326
  uint8_t reserved4327;
  int32_t spinCount;                   // 4328
  LatchGroup groups[2];                // 4332
  LatchMember members[kGroupMembers];  // 4344
  uint8_t reserved6392[8];
};
static_assert(offsetof(LatchTable, waitCounters) == 4096);
static_assert(offsetof(LatchTable, grantCounters) == 4188);
static_assert(offsetof(LatchTable, connectedUsers) == 4320);
static_assert(offsetof(LatchTable, initialised) == 4324);
static_assert(offsetof(LatchTable, spinCount) == 4328);
static_assert(offsetof(LatchTable, groups) == 4332);
static_assert(offsetof(LatchTable, members) == 4344);
static_assert(sizeof(LatchTable) == 6400);

// The order mask of a latch (all ones but the latches that may be held).
uint32_t latchOrderMask(int latch);

// Carves and formats the latch table; the process becomes the one that
// formatted it.
void latchTableInit(DsmContext* context);
void latchLock(DsmContext* context, int latch);
void latchUnlock(DsmContext* context, int latch);
void latchAcquireEntry(DsmContext* context, LatchEntry* entry);
void latchReleaseEntry(DsmContext* context, LatchEntry* entry);
void latchLockGroupMember(DsmContext* context, int group, int member);
void latchUnlockGroupMember(DsmContext* context, int group, int member);
void latchSuspend(DsmContext* context, int latch, int16_t* saved);
void latchResume(DsmContext* context, int latch, int16_t saved);
void latchSwapTop(DsmContext* context);
// Releases every latch the user still holds, from the top of the stack
// (messages 5028 and 5029); the number released.
int latchReleaseAll(DsmContext* context, UserControl* user);
// Removes the user from the queue of the latch it waits for.
void latchDequeueUser(DsmContext* context);
// Atomic exchange with 0; the old value.
uint32_t latchWordClear(uint32_t* word);
// Sleeps the current nap in slices of at most the maximum nap, then doubles
// it while below the maximum; a shutdown state of 2 ends a user's process
// in the fatal exit.
void dbNap(DsmContext* context, int* nap);
void dbSleepMs(DsmContext* context, uint32_t milliseconds);
extern "C" void utsleep_r(int seconds);

// Takes and releases a flag-and-owner lock word kept inside a shared object
// (held byte, holder at byte 2, count at byte 4) under latch n's spin word.
void latchLockObject(DsmContext* context, int latch, LatchMember* word);
void latchUnlockObject(DsmContext* context, int latch, LatchMember* word);
// A free-standing spin word with the first 16 bytes of an entry (kinds 0
// and 1); usable without a context (fixed 10 ms naps then).
void latchLockWord(DsmContext* context, LatchEntry* word);
void latchUnlockWord(DsmContext* context, LatchEntry* word);
// The user's API lock in a server process of server type 1; 1 when taken.
int latchApiLock(DsmContext* context, uint32_t* word, int wait);
void latchApiUnlock(DsmContext* context, uint32_t* word);
// Mode 1 increments counter `index` of the wait-code (selector 0) or
// lock-request (selector 1) counters and returns the old value; mode 0
// reads it.
uint32_t dbActivityCount(DsmContext* context, int selector, int index, int mode);
// The message "Latch causing problem" and a hex dump of the entries.
void latchDump(DsmContext* context, const LatchEntry* entry);
// Checks that the holder of latch n lives; a holder whose process ended
// sets the shutdown state to 2 and ends in the fatal exit.
void latchHolderCheck(DsmContext* context, int latch);
