// The transaction-end (TXE) lock: brackets a logical operation that spans
// several notes and orders commits against such operations. Modes 1 share,
// 2 update, 3 commit, 4 exclusive; waiting users queue in their slots and
// are granted in order, except that share holders waiting to upgrade to
// update go ahead once no commit or exclusive lock is held.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct UserControl;
struct BufferWaits;

inline constexpr int kTxeShare = 1;
inline constexpr int kTxeUpdate = 2;
inline constexpr int kTxeCommit = 3;
inline constexpr int kTxeExclusive = 4;

// Operation types of a request.
inline constexpr int kTxeRecordCreate = 0;
inline constexpr int kTxeRecordUpdate = 1;
inline constexpr int kTxeRecordDelete = 2;
inline constexpr int kTxeKeyAdd = 3;
inline constexpr int kTxeKeyDelete = 4;
inline constexpr int kTxeSequenceUpdate = 5;
inline constexpr int kTxeMisc = 6;
inline constexpr int kTxeOperationTypes = 7;

// The wait code of a queued request is 17 + its mode.
inline constexpr int kTxeWaitCodeBase = 17;

struct TxeControl {
  int32_t holders[5];   // by mode; 0 unused
  int32_t waiters[5];
  ShmPtr queueHead;     // users linked through their wait link
  ShmPtr queueTail;
  uint32_t requests[kTxeOperationTypes];
  uint32_t waits[kTxeOperationTypes];
};

const char* rlTxeOperationName(int operation);

// Whether a request can be granted now; `atHead` for the first user of the
// queue.
bool rlTxeGrantable(DsmContext* context, const TxeControl& control, int mode, bool atHead);

void rlTXElock(DsmContext* context, int mode, int operation);
void rlTXEunlock(DsmContext* context);

// How a refused requester sleeps and is woken: the user's semaphore unless
// replaced (null restores it).
void rlSetTxeWaits(const BufferWaits* waits);
