/*
 * Lets users of a shared database sleep until another process wakes them, using a code in each
 * user's slot and that slot's semaphore. A waker unlinks the user from its queue, stores the woken
 * code and then posts; the waiter checks the code, takes the post and clears its wait fields. Lock
 * waits also carry a deadline in the slot, and whoever swaps it to zero decides between grant and
 * time-out. Cancelling unlinks the user before its semaphore is reset. Opens and attaches are
 * serialised separately by a login semaphore, counted per context, whose holder is named in shared
 * memory so that waiters can take over from an ended process.
 */
#include "devevoza/dbmgr/env/waits.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <semaphore.h>
#include <unistd.h>

#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/processes.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/shm_names.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/support/condition.h"

namespace {

constexpr uint16_t kProcessLoginExempt = 0x40;  // a process kind whose stop is told with 1352
// Tested in lockFlags: such a user stays linked when the database-lock queue is woken.
constexpr uint32_t kSkippedByDatabaseLockWake = 0x80;
// Tested in slotFlags: the wake goes to the user's server entry even for wait codes of 4 and
// above.
constexpr uint8_t kQueuedWithoutSleeping = 0x20;
// Byte offsets into a server entry: a 32-bit type at 64, a one-byte wake flag at 35.
constexpr int kServerEntryType = 64;
constexpr int kServerEntryWake = 35;

// Copied into the wait's state when a lock wait starts, so a change affects only waits begun
// later.
std::atomic<int> g_lockWaitPollMs{5000};
// While this is null, cancelling a wait with code 1 ends in a fatal throw.
std::atomic<void (*)(DsmContext*)> g_lockCancel{nullptr};

bool sharedEnvironment(const DsmContext* context) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  return environment && !environment->privateMemory && environment->latches && context->user;
}

// The woken code is written by the waker under its queue's latch and read by
// the waiter between its semaphore waits, in another process.
uint8_t wokenCode(UserControl* user) {
  return std::atomic_ref<uint8_t>(user->wokenCode).load(std::memory_order_acquire);
}
// The release store pairs with the acquire load above: a waiter that sees the code also sees what
// the waker wrote before it, such as the cleared queue link.
void setWokenCode(UserControl* user, uint8_t code) {
  std::atomic_ref<uint8_t>(user->wokenCode).store(code, std::memory_order_release);
}
// In whole seconds of system time; zero means that no deadline is running or that someone has
// already ended it.
int32_t deadline(UserControl* user) {
  return std::atomic_ref<int32_t>(user->lockWaitDeadline).load(std::memory_order_acquire);
}
// Clears the deadline; true when this call cleared it.
bool clearDeadline(UserControl* user) {
  // An exchange, so that if the waiter and another process both try to end the wait, just one of
  // them gets true.
  return std::atomic_ref<int32_t>(user->lockWaitDeadline).exchange(0, std::memory_order_acq_rel) != 0;
}

int32_t nowSeconds() { return static_cast<int32_t>(std::time(nullptr)); }

UserControl* queuedUser(DsmContext* context, ShmPtr pointer) {
  return static_cast<UserControl*>(stAddress(context, pointer));
}

// A null pointer gives an empty string, so callers can pass the result on without a check.
const char* sharedText(DsmContext* context, ShmPtr pointer) {
  return pointer ? static_cast<const char*>(stAddress(context, pointer)) : "";
}

// The user's own counters are an array of kWaitCodes entries, hence the range check; the activity
// count gets the code unchecked.
void countWait(DsmContext* context, int code) {
  dbActivityCount(context, 0, code, 1);
  if (code >= 0 && code < kWaitCodes) ++context->user->waitCounters[code];
}

// Only the first inconsistency is reported: it sets shutdown state 2, and later calls return at
// once when they find that state.
void inconsistentWake(DsmContext* context, int number, MsgArgs args) {
  if (dbShutdownState(context) == 2) return;
  dbSetShutdownState(context, 2);
  dbMessageNumber(context, number, args);
}

// Throws, so the switch cases that call it last need no break.
[[noreturn]] void notBuiltYet(DsmContext* context, const char* what) {
  dbLogMessage(context, "%G%s not built yet", {{what}});
  dsmThrowFatal(context, 2, 2);
}

// One wait of at most `milliseconds` on the own semaphore: true when posted.
bool semWaitFor(DsmContext* context, int milliseconds) {
  sem_t* handle = usrSemaphore(context, context->user);
  if (!handle) return false;
  const int result = semWaitSlice(context, handle, static_cast<uint32_t>(milliseconds));
  // -999 is kept apart from an ordinary unposted slice: it marks the environment's semaphores and
  // ends the caller by a throw, so no caller sees it as false.
  if (result != -999) return result == 0;
  context->environment->semaphoresMarked = true;
  dsmThrowFatal(context, 0, 2);
}

// The lock wait's state between the runtime's wait routine and its poll.
struct LockWaitState {
  DsmContext* context;
  // Kept beside the routine's return value, so that a stop is recognised even if the routine
  // answers "keep waiting".
  int result;  // -1218 once the poll answered 3
  int pollMs;
};

// The poll returns these to the wait routine, and usrLockWait reads the routine's outcome by the
// same numbers.
constexpr int kAnswerKeepWaiting = 1;
constexpr int kAnswerGranted = 2;
constexpr int kAnswerStop = 3;
constexpr int kAnswerTimedOut = 4;

// The poll of a lock wait. The waiter itself ends its wait when its
// deadline has passed (clearing it as a broker would), so that two users
// waiting for each other both end by time-out instead of hanging.
int lockWaitPoll(void* data, const char**, const char**, int mode) {
  auto* state = static_cast<LockWaitState*>(data);
  DsmContext* context = state->context;
  UserControl* user = context->user;
  if (wokenCode(user) != 0) {
    // The waker posts after setting the code, so that post is still due; left untaken, it could
    // end a later wait early.
    usrSemWait(context, -1, user, user->waitCode);
    return kAnswerGranted;
  }
  // In this mode the poll only looks at the woken code and does not sleep.
  if (mode == 1) return kAnswerKeepWaiting;
  const bool posted = semWaitFor(context, state->pollMs);
  // Tested before the grant, so a stop wins over a wake that arrived in the same slice.
  if (dbShutdownState(context) != 0 || context->environment->stop) {
    usrWaitCancel(context);
    state->result = -1218;
    return kAnswerStop;
  }
  // semWaitFor has already taken the post here, so no second wait follows. If the deadline was
  // cleared by someone else first, the time-out stands despite the wake.
  if (posted && wokenCode(user) != 0) return clearDeadline(user) ? kAnswerGranted : kAnswerTimedOut;
  // No wake was seen, yet the deadline is gone: another process has ended this wait.
  if (deadline(user) == 0) return kAnswerTimedOut;
  // Whole seconds: past the deadline's second, so that no wait is shorter
  // than its time-out.
  if (nowSeconds() > deadline(user) && clearDeadline(user)) {
    // A wake that came after the time-out was found still counts as a grant.
    if (wokenCode(user) != 0) {
      // This grant was noticed through its code alone, so its post must still be taken.
      usrSemWait(context, -1, user, user->waitCode);
      return kAnswerGranted;
    }
    return kAnswerTimedOut;
  }
  return kAnswerKeepWaiting;
}

// A woken code left nonzero would make the next usrWakeUser for this user report an inconsistency
// instead of waking it.
void clearWait(UserControl* user) {
  setWokenCode(user, 0);
  user->waitCode = 0;
}

// ---- Login semaphore's holder ---------------------------------------------------

// How long a login semaphore may be held with no holder named.
constexpr int kLoginUnnamedHolderMs = 10000;

// The holder word in the shared control; null before the shared memory is
// mapped.
uint64_t* loginHolderWord(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  if (!environment || !environment->shm || environment->privateMemory || !environment->control) {
    return nullptr;
  }
  return &environment->control->loginHolder;
}

// This process as the holder from now on: a process whose id names a
// process started later than the take is another one (a reused id).
uint64_t ownHolderValue() {
  // Start second in the high half, process id in the low half: second 1000 and id 42 give 1000 *
  // 2^32 + 42 = 4294967296042. The id passes through uint32_t so that no sign bits spill into the
  // time.
  return static_cast<uint64_t>(static_cast<uint32_t>(nowSeconds())) << 32 |
         static_cast<uint32_t>(::getpid());
}

void setLoginHolder(DsmContext* context, uint64_t value) {
  if (uint64_t* word = loginHolderWord(context)) std::atomic_ref<uint64_t>(*word).store(value);
}

// Waits for the login semaphore in slices, so that a holder that died
// holding it hangs nobody: a named holder whose process has ended is taken
// over (by one waiter: the exchange of its id decides), and a semaphore
// held with no holder named for the whole bound (its holder died between
// taking it and naming itself, or between clearing its name and posting)
// fails the take with a message instead of waiting for ever.
int loginTake(DsmContext* context, sem_t* login) {
  constexpr int kSliceMs = static_cast<int>(kSemWaitSliceMs);
  uint64_t* word = loginHolderWord(context);
  int unnamedMs = 0;
  for (;;) {
    // sem_timedwait takes an absolute time, so the limit is computed afresh on each pass.
    const timespec until = deadlineAfter(kSliceMs);
    if (sem_timedwait(login, &until) == 0) break;
    if (errno == EINTR) continue;
    if (errno != ETIMEDOUT) {
      dbMessageNumber(context, kMsgLoginWaitFailed, {{errno}});
      dsmThrowFatal(context, 0, 2);
    }
    // Without a holder word there is nothing to judge the holder by, so the wait simply goes on.
    if (!word) continue;
    std::atomic_ref<uint64_t> holder(*word);
    uint64_t value = holder.load();
    if (value == 0) {
      // Counts only slices that ran out with no name set; seeing a named holder starts the count
      // again from zero.
      unnamedMs += kSliceMs;
      if (unnamedMs < kLoginUnnamedHolderMs) continue;
      dbLogMessage(context, "%Llogin semaphore of %s held by no living process: not taken",
                   {{context->environment->path.c_str()}});
      return -1;
    }
    unnamedMs = 0;
    const auto pid = static_cast<int32_t>(value & 0xFFFFFFFFu);
    const auto since = static_cast<int64_t>(value >> 32);
    // The word may name this very process, since holds are counted per context and another context
    // here can be the holder.
    if (pid == static_cast<int32_t>(::getpid()) || !utProcessGone(context, pid, since)) continue;
    // Fails if the word changed since it was read, and the loop then waits again. On success the
    // semaphore is not decremented: the ended process's take is inherited, and this context's
    // later post balances it.
    if (holder.compare_exchange_strong(value, ownHolderValue())) {
      dbLogMessage(context, "%Llogin semaphore taken over from ended process %i", {{pid}});
      return 0;
    }
  }
  setLoginHolder(context, ownHolderValue());
  return 0;
}

}  // namespace

// The runtime's wait routine where this program has none: a lock wait may
// never be granted silently.
extern "C++" __attribute__((weak)) int waitWithTimeoutDefault(int, void* data, const char*,
                                                               const char*, WaitPoll, int, void*) {
  // Weak, so a strong definition linked into the program replaces it. The cast relies on
  // usrLockWait passing its LockWaitState as data.
  notBuiltYet(static_cast<LockWaitState*>(data)->context, "waitWithTimeoutDefault");
}

// ---- Login semaphore ----------------------------------------------------------

int semLoginCreate(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  // Refuses a second creation, which would unlink the name of a semaphore already in use here.
  if (environment->semaphores && environment->semaphores->login) return -1;
  SemTable* table = semTableFor(context, true);
  if (!table) return -1;
  const std::string name = shmObjectName(kSemPrefix, environment->path, -1);
  // A name left by a crashed creator would carry its old count.
  sem_unlink(name.c_str());
  table->login = semCreate(context, name);
  if (!table->login) {
    dbMessageNumber(context, kMsgLoginNotCreated, {{errno}});
    return -1;
  }
  // The creator counts as holder without having waited; semRdyLog or the matching semUnlkLog makes
  // the first post.
  context->loginHolds = 1;
  setLoginHolder(context, ownHolderValue());
  return 0;
}

int semLoginOpen(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  SemTable* table = semTableFor(context, false);
  if (!table) {
    dbMessageNumber(context, kMsgSemNoTable);
    return -1;
  }
  const std::string name = shmObjectName(kSemPrefix, environment->path, -1);
  table->login = semOpen(name);
  if (!table->login) {
    // Saved first, because reporting the message may change errno, which is also the return value.
    const int error = errno;
    dbMessageNumber(context, error == EACCES ? kMsgLoginNotAccessible : kMsgNotRunning,
                    {{environment->path.c_str()}});
    return error ? error : -1;
  }
  return 0;
}

int semLockLog(DsmContext* context, int force) {
  DbEnvironment* environment = context->environment;
  // Returns 0 without counting a hold, as does the next test, so a matching semUnlkLog finds no
  // hold and posts nothing. `force` overrides only the second test.
  if ((environment->processKind & kProcessShuttingDown) && environment->tag31) return 0;
  // Keeps the high byte of the kind: 0x0912 gives 0x900 and is exempt, 0x0812 gives 0x800 and is
  // not.
  const int high = environment->processKind & 0xFF00;
  if (!force && (high == 0x900 || high == 0xA00)) return 0;
  SemTable* table = environment->semaphores;
  if (!table || !table->login) return -1;
  // Only the first hold waits on the semaphore; a nested call just counts, otherwise the context
  // would block on itself.
  if (context->loginHolds == 0 && loginTake(context, table->login) != 0) return -1;
  ++context->loginHolds;
  return 0;
}

int semUnlkLog(DsmContext* context) {
  SemTable* table = context->environment ? context->environment->semaphores : nullptr;
  if (!table || !table->login || context->loginHolds == 0) return 0;
  if (context->loginHolds == 1) {
    // Cleared before the post: a holder named after it would be the next one's.
    setLoginHolder(context, 0);
  }
  if (--context->loginHolds == 0 && sem_post(table->login) != 0) {
    dbMessageNumber(context, kMsgLoginPostFailed, {{errno}});
    // The semaphore was not released, so the hold and the holder's name are restored to match.
    context->loginHolds = 1;
    setLoginHolder(context, ownHolderValue());
    return -1;
  }
  return 0;
}

int semRdyLog(DsmContext* context) {
  SemTable* table = context->environment ? context->environment->semaphores : nullptr;
  if (!table || !table->login || context->loginHolds == 0) return -1;
  // Collapses nested holds to one, so that the single unlock below really posts.
  context->loginHolds = 1;
  if (const int status = semUnlkLog(context); status != 0) {
    dbLogMessage(context, "%LsemRdyLog: semUnlkLog ret = %d", {{status}});
  }
  context->loginHolds = 0;
  return 0;
}

// ---- Waking ---------------------------------------------------------------------

void usrWakeUser(DsmContext* context, UserControl* target, int code) {
  if (target == context->user) {
    dbMessageNumber(context, kMsgWakeSelf);
    return;
  }
  if (target->waitCode != code) {
    inconsistentWake(context, kMsgWakeWrongCode, {{target->userNumber, code, target->waitCode}});
    return;
  }
  if (wokenCode(target) != 0) {
    inconsistentWake(context, kMsgWakeAlreadyWoken, {{target->userNumber, code, wokenCode(target)}});
    return;
  }
  // A link still set means the waker did not unlink the user first. Transaction waits and users
  // skipped by the database-lock wake are excepted. Unlike the checks above, this one still goes
  // on to wake the user.
  if (target->waitLink != 0 && target->waitCode != kWaitTransaction &&
      !(code == kWaitDatabaseLock && (target->lockFlags & kSkippedByDatabaseLockWake))) {
    dbSetShutdownState(context, 2);
    dbMessageNumber(context, kMsgWakeStillQueued, {{target->userNumber, code}});
  }
  // The code must precede the post: a waiter released earlier would find zero and not recognise
  // the grant.
  setWokenCode(target, target->waitCode);
  usrSemPost(context, target);
}

void usrWakeUserOrServer(DsmContext* context, UserControl* target, int code) {
  // Served means a lock-type wait (codes below 4) of a user without the self-service bit, or any
  // wait queued without sleeping.
  const bool served = (!(target->userKind & kProcessSelfService) && code < 4) ||
                      (target->slotFlags & kQueuedWithoutSleeping);
  if (!served || !target->serverEntry) {
    usrWakeUser(context, target, code);
    return;
  }
  auto* entry = static_cast<uint8_t*>(stAddress(context, target->serverEntry));
  int32_t type = 0;
  // Copied out because the entry is raw bytes, not a declared structure.
  std::memcpy(&type, entry + kServerEntryType, sizeof type);
  if (type == 1) {
    usrWakeUser(context, target, code);
  } else if (type == 2) {
    // No semaphore is posted for this type. The code and flag are written before the release store
    // of the wake byte, so a server that acquires that byte sees both.
    setWokenCode(target, static_cast<uint8_t>(code));
    target->slotFlags &= static_cast<uint8_t>(~kQueuedWithoutSleeping);
    std::atomic_ref<uint8_t>(entry[kServerEntryWake]).store(1, std::memory_order_release);
  } else {
    dbLogMessage(context, "%LCant wake user %l: unknown server type", {{target->userNumber}});
  }
}

// Takes no latch itself, so the caller must keep the queue stable. With users A, B, C awaiting 7,
// 9, 7 and object 7, A and C are woken and the head ends at B.
void usrWakeQueue(DsmContext* context, ShmPtr* head, const int32_t* object, int code) {
  ShmPtr* link = head;
  while (*link != 0) {
    UserControl* user = queuedUser(context, *link);
    const bool stays = (object && user->awaited[1] != *object) ||
                       (code == kWaitDatabaseLock && (user->lockFlags & kSkippedByDatabaseLockWake));
    if (stays) {
      link = &user->waitLink;
      continue;
    }
    *link = user->waitLink;
    // Cleared before the wake, since usrWakeUser treats a nonzero link as still queued.
    user->waitLink = 0;
    usrWakeUserOrServer(context, user, code);
  }
}

void usrWaitQueueRemove(DsmContext* context, int latch, UserControl* user, ShmPtr* head,
                        ShmPtr* tail) {
  if (latch) latchLock(context, latch);
  // Remembers the predecessor for the tail: removing B from A, B moves the tail back to A, and
  // removing a lone A sets it to zero.
  ShmPtr previous = 0;
  for (ShmPtr* link = head; *link != 0;) {
    if (*link != user->self) {
      previous = *link;
      link = &queuedUser(context, *link)->waitLink;
      continue;
    }
    *link = user->waitLink;
    if (tail && *tail == user->self) *tail = *head == 0 ? 0 : previous;
    break;
  }
  // From here on the fields are cleared even if the user was not found, as when a waker unlinked
  // it just before.
  if (user->waitCode == kWaitDatabaseLock) user->lockFlags &= ~static_cast<int32_t>(kSkippedByDatabaseLockWake);
  user->waitLink = 0;
  setWokenCode(user, 0);
  user->waitCode = 0;
  user->awaited[1] = 0;
  if (latch) latchUnlock(context, latch);
}

// ---- Waiting ----------------------------------------------------------------

void usrSetLockCancel(void (*cancel)(DsmContext* context)) { g_lockCancel = cancel; }
int usrLockWaitPollMs() { return g_lockWaitPollMs; }
void usrSetLockWaitPollMs(int milliseconds) { g_lockWaitPollMs = milliseconds; }

void usrWaitCancel(DsmContext* context) {
  UserControl* user = context->user;
  const int lowKind = user->userKind & 0xFF;
  // These kinds leave with queue, wait fields and semaphore untouched.
  if (lowKind == 0x10 || lowKind == 0x50) return;
  DbSharedControl* control = context->environment->control;
  switch (user->waitCode) {
    // These codes have no queue to leave here; only the semaphore is reset.
    case 0:
    case kWaitDirect:
    case kWaitRget:
    case kWaitPlugin:
      break;
    case kWaitLock:
      if (auto* cancel = g_lockCancel.load()) {
        cancel(context);
      } else {
        notBuiltYet(context, "lkRequestCancel");
      }
      break;
    case kWaitDatabaseLock:
      usrWaitQueueRemove(context, MTL_SCC, user, &control->databaseLockWaitQueue, nullptr);
      break;
    case kWaitTransaction:
      usrWaitQueueRemove(context, MTL_TXT, user, &control->transactionWaitQueue, nullptr);
      break;
    case 9:
    case 10:
    case 11:
      notBuiltYet(context, "bmCancelBufferWait");
    case 13:
    case 14:
    case 16:
    case 18:
    case 19:
    case 20:
    case 21:
      notBuiltYet(context, "the log buffer and transaction-exclusion queues");
    default:
      dbFatalMessage(context, kMsgInvalidWaitCode, {{user->waitCode}});
  }
  // Comes after the unlinking, because until then a waker could still find the user in the queue
  // and post.
  usrSemReset(context);
}

int usrLockWait(DsmContext* context, int code, int kind, const char* lockName,
                const char* holderName, const char* holderDevice) {
  UserControl* user = context->user;
  countWait(context, code);
  // The lock was granted before the wait began: the mark is used up once and no sleep follows,
  // though the wait has been counted.
  if (user->preGranted) {
    user->preGranted = 0;
    clearWait(user);
    return 0;
  }
  user->lockWaitMs = user->lockWaitTimeout * 1000;
  // Seconds are cut off: a 5-second wait begun at 100.9 stores 105 and can time out from 106 on.
  // With full 5000 ms slices the checks fall at 105.9 and 110.9, so it ends at the second.
  std::atomic_ref<int32_t>(user->lockWaitDeadline).store(nowSeconds() + user->lockWaitTimeout);
  LockWaitState state{context, 0, g_lockWaitPollMs};
  int status = 0;
  for (;;) {
    const int outcome = waitWithTimeoutDefault(kind, &state, lockName, holderName ? holderName : "",
                                               lockWaitPoll, state.pollMs, &state);
    // Repeats the routine unless the poll has recorded a stop, which the next test turns into
    // -1218.
    if (outcome == kAnswerKeepWaiting && state.result != -1218) continue;
    if (outcome == kAnswerKeepWaiting || outcome == kAnswerStop) {
      status = -1218;
    } else if (outcome == kAnswerGranted) {
      status = 0;
    } else if (outcome == kAnswerTimedOut) {
      // Withdraws the request before returning, so that no later wake finds a user that has
      // stopped waiting.
      usrWaitCancel(context);
      if (context->environment->environmentKind == 2) {
        status = -1217;
      } else {
        dbut_utssoftctlc();
        status = -1218;
      }
    } else {
      // An outcome outside 1 to 4 ends the wait as well; kind 2 also reports who holds the lock.
      if (kind == 2) {
        dbMessageNumber(context, kMsgLockWaitEndedHolder, {{holderName ? holderName : "", holderDevice ? holderDevice : ""}});
      } else {
        dbMessageNumber(context, kMsgLockWaitEnded, {{outcome}});
      }
      usrWaitCancel(context);
      dbut_utssoftctlc();
      status = -1218;
    }
    break;
  }
  clearWait(user);
  return status;
}

int usrWaitOnSemaphore(DsmContext* context) {
  UserControl* user = context->user;
  // Codes up to 3 get the time-out and poll; higher ones wait below without a deadline.
  if (user->waitCode <= kWaitTransaction) return usrLockWait(context, user->waitCode, 1, "", "", "");
  countWait(context, user->waitCode);
  // A nonzero result is not a wake, so the wait is simply repeated.
  while (usrSemWait(context, -1, user, user->waitCode) != 0) {
  }
  clearWait(user);
  return 0;
}

int lkWaitForLock(DsmContext* context, int kind, const char* lockName) {
  UserControl* user = context->user;
  if (user->waitCode < 1 || user->waitCode > 3) dbFatalMessage(context, kMsgInvalidWaitCode, {{user->waitCode}});
  // Sleeping with a latch held could block the very user that must grant the lock, so this is
  // fatal.
  if (user->heldMask != 0) {
    dbSetShutdownState(context, 2);
    dbFatalMessage(context, kMsgLockWaitHoldingLatch, {{user->heldMask}});
  }
  const char* holderName = "";
  const char* holderDevice = "";
  // With no slot for the blocking user the names stay empty and the wait starts all the same.
  if (UserControl* holder = dbUserSlot(context, user->blockingUser)) {
    holderName = sharedText(context, holder->userName);
    holderDevice = sharedText(context, holder->deviceName);
  }
  return usrLockWait(context, user->waitCode, kind ? kind : 1, lockName ? lockName : "", holderName,
                     holderDevice);
}

void usrWaitsEnd(DsmContext* context) {
  if (!sharedEnvironment(context)) return;
  DbEnvironment* environment = context->environment;
  // Both throws come before the wait is touched, so a stopping process neither sleeps again nor
  // edits a queue here.
  if (environment->stop) dsmThrowFatal(context, 0, 0);
  if (dbShutdownState(context) == 2 && !processOutlastsShutdown(environment->processKind)) {
    dsmThrowFatal(context, 0, 2);
  }
  const int code = context->user->waitCode;
  // Codes above 3 are waited out until the wake arrives, while lock-type waits are withdrawn: code
  // 4 sleeps here, code 2 is unlinked from its queue.
  if (code > 3) {
    usrWaitOnSemaphore(context);
  } else if (code >= 1) {
    usrWaitCancel(context);
  }
}

int dbUserStopCheck(DsmContext* context) {
  DbEnvironment* environment = context ? context->environment : nullptr;
  if (!environment || !environment->stop) return 0;
  dbMessageNumber(context, (environment->processKind & kProcessLoginExempt) ? kMsgProcessMustStop : kMsgUserMustStop);
  dbut_utsctlc();
  // The same status as a stopped lock wait, so callers can treat both alike.
  return -1218;
}
