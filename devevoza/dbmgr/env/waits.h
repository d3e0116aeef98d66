// The wait protocol of the users of a shared database on top of their slot
// semaphores: the login semaphore that serialises opens and attaches, the
// wait code and awaited object in each user's slot, the wait queues in
// shared memory, waking, cancelling a wait and the lock wait with its
// time-out. A private environment never waits.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;
struct UserControl;

// Wait codes.
inline constexpr uint8_t kWaitLock = 1;
inline constexpr uint8_t kWaitDatabaseLock = 2;
inline constexpr uint8_t kWaitTransaction = 3;
inline constexpr uint8_t kWaitDirect = 4;
inline constexpr uint8_t kWaitRget = 5;
inline constexpr uint8_t kWaitPlugin = 22;

inline constexpr int kMsgLoginNotCreated = 8871;
inline constexpr int kMsgLoginNotAccessible = 5295;
inline constexpr int kMsgLoginReopen = 1712;
inline constexpr int kMsgLoginWaitFailed = 1714;
inline constexpr int kMsgLoginPostFailed = 1715;
inline constexpr int kMsgWakeSelf = 3722;
inline constexpr int kMsgWakeWrongCode = 3723;
inline constexpr int kMsgWakeAlreadyWoken = 3724;
inline constexpr int kMsgWakeStillQueued = 3725;
inline constexpr int kMsgInvalidWaitCode = 1023;
inline constexpr int kMsgLockWaitHoldingLatch = 3726;
inline constexpr int kMsgConflictingWaits = 1189;
inline constexpr int kMsgLockWaitEnded = 3721;
inline constexpr int kMsgLockWaitEndedHolder = 9106;
inline constexpr int kMsgUserMustStop = 723;
inline constexpr int kMsgProcessMustStop = 1352;

// The login semaphore ("/sem." plus the path, no number): created by the
// opening process, which holds it until the open is complete, and opened
// by attaching clients (1423 when the database is not running).
int semLoginCreate(DsmContext* context);
int semLoginOpen(DsmContext* context);
// Takes it (nested per context); 0, or -1 without a login semaphore.
int semLockLog(DsmContext* context, int force);
int semUnlkLog(DsmContext* context);
// The creator's release at the end of its open.
int semRdyLog(DsmContext* context);

// Wakes a user that waits with `code`: the woken code is set and its
// semaphore posted. Messages 3722 to 3725 on inconsistencies.
void usrWakeUser(DsmContext* context, UserControl* target, int code);
// The same through the user's server when a server serves it.
void usrWakeUserOrServer(DsmContext* context, UserControl* target, int code);
// Wakes the users of a queue (those awaiting `object` when it is given).
void usrWakeQueue(DsmContext* context, ShmPtr* head, const int32_t* object, int code);
// Unlinks the user from a queue (under `latch` when nonzero) and clears its
// wait fields.
void usrWaitQueueRemove(DsmContext* context, int latch, UserControl* user, ShmPtr* head,
                        ShmPtr* tail);
// Withdraws the user from whatever it waits for.
void usrWaitCancel(DsmContext* context);
// Waits until woken for the current wait code: 0, or the lock wait's
// status for codes 1 to 3.
int usrWaitOnSemaphore(DsmContext* context);
// The lock wait with its time-out: 0 granted, -1217 timed out in an
// environment of kind 2, -1218 stop (or timed out elsewhere).
int usrLockWait(DsmContext* context, int code, int kind, const char* lockName,
                const char* holderName, const char* holderDevice);
// Checks the wait and starts it: 0 granted, else usrLockWait's status.
int lkWaitForLock(DsmContext* context, int kind, const char* lockName);
// At disconnect: ends a pending wait.
void usrWaitsEnd(DsmContext* context);
// -1218 when the user must stop.
int dbUserStopCheck(DsmContext* context);

// The poll of a lock wait in milliseconds (5000; a test shortens it).
int usrLockWaitPollMs();
void usrSetLockWaitPollMs(int milliseconds);
// The lock manager's withdrawal of a queued request (wait code 1), set by
// the lock manager when it builds or finds its table, so that a cancel
// reaches it without this layer calling up.
void usrSetLockCancel(void (*cancel)(DsmContext* context));

// The transaction-wait queue (shared control, latch 8): users waiting for
// the end of another user's transaction. The transaction manager queues
// and wakes them (tmCheckTransactionWait, tmWaitForTransaction,
// tmWakeTransactionWaiters).
