/*
 * Puts a database's processes to sleep on named semaphores, one per user slot, and wakes them
 * again. The creating process makes the semaphores with semUsersCreate and others open them by the
 * same names; both keep the handles in the environment's table, where usrSemaphore looks them up.
 * usrSemWait sleeps in slices through semOp and semWaitSlice, so that between slices it can look
 * at the shutdown state and at a latch's holder. semReleaseAll closes the handles and drops the
 * table.
 */
#include "devevoza/dbmgr/env/semaphores.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shm_names.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"

namespace {

constexpr mode_t kSemMode = 0660;

// glibc keeps a named semaphore as /dev/shm/sem.<name without its "/">.
void widenMode(const std::string& name) {
  // The umask cuts the mode given to sem_open, which could leave the group without the write
  // access that opening a semaphore needs; chmod is not subject to it.
  std::string file = "/dev/shm/sem." + name.substr(1);
  chmod(file.c_str(), kSemMode);
}

SemTable* newTable(int slots, const std::string& path, bool creator) {
  // SemTable already holds one handle, so adding `slots` more gives indexes 0 to `slots`: 26 slots
  // make 27 handles. The placement new sets only the first; the others are null because calloc
  // clears the memory.
  void* memory = std::calloc(1, sizeof(SemTable) + sizeof(sem_t*) * static_cast<size_t>(slots));
  if (!memory) return nullptr;
  auto* table = new (memory) SemTable{slots, creator, path, nullptr, {nullptr}};
  return table;
}

void freeTable(SemTable* table) {
  // The table was built by placement new in calloc memory, so its string needs the explicit
  // destructor call and the block needs free, not delete.
  table->~SemTable();
  std::free(table);
}

bool processExempt(const DsmContext* context) {
  return processOutlastsShutdown(context->environment ? context->environment->processKind : 0);
}

}  // namespace

timespec deadlineAfter(uint32_t milliseconds) {
  timespec when{};
  clock_gettime(CLOCK_REALTIME, &when);
  when.tv_sec += milliseconds / 1000;
  when.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Keeps tv_nsec below one second, else sem_timedwait fails with EINVAL: 200 ms after x.900 s
  // gives 1100000000 ns, which becomes one second more and 100000000 ns.
  if (when.tv_nsec >= 1000000000L) {
    when.tv_sec += 1;
    when.tv_nsec -= 1000000000L;
  }
  return when;
}

int semWaitSlice(DsmContext* context, sem_t* handle, uint32_t milliseconds) {
  // The deadline is absolute and taken once, so a wait resumed after a signal gets only the time
  // that was left.
  const timespec until = deadlineAfter(milliseconds);
  for (;;) {
    if (sem_timedwait(handle, &until) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == ETIMEDOUT) return -1;
    dbLogMessage(context, "%GsemAdd() NT System Error = %l", {{errno}});
    return -999;
  }
}

sem_t* usrSemaphore(const DsmContext* context, const UserControl* user) {
  const SemTable* table = context->environment ? context->environment->semaphores : nullptr;
  // User number `count` itself is valid, since the table has count + 1 entries.
  if (!table || user->userNumber < 0 || user->userNumber > table->count) return nullptr;
  return table->handles[user->userNumber];
}

SemTable* semTableFor(DsmContext* context, bool creator) {
  DbEnvironment* environment = context->environment;
  // `creator` counts only for the call that makes the table; later calls get the existing one with
  // its flag unchanged. The control's totalSlots must be set by then, as it fixes the table's
  // size.
  if (!environment->semaphores) {
    environment->semaphores = newTable(environment->control->totalSlots, environment->path, creator);
  }
  return environment->semaphores;
}

sem_t* semCreate(DsmContext*, const std::string& name) {
  sem_t* handle = sem_open(name.c_str(), O_CREAT, kSemMode, 0);
  if (handle == SEM_FAILED) return nullptr;
  widenMode(name);
  return handle;
}

sem_t* semOpen(const std::string& name) {
  sem_t* handle = sem_open(name.c_str(), 0);
  return handle == SEM_FAILED ? nullptr : handle;
}

int semClose(sem_t* handle) { return sem_close(handle) == 0 ? 0 : 1; }

int semPost(DsmContext* context, sem_t* handle) {
  int count = 0;
  sem_getvalue(handle, &count);
  int error = 0;
  if (count >= kSemMaxCount) {
    error = EOVERFLOW;  // the count never passes its maximum
  } else if (sem_post(handle) != 0) {
    error = errno;
  }
  if (error != 0) dbMessageNumber(context, kMsgSemPost, {{count, error}});
  return error;
}

int semSetCount(DsmContext* context, sem_t* handle, int count) {
  int value = 0;
  sem_getvalue(handle, &value);
  // A target above 3 cannot be reached: semPost refuses at 3, and the result is -1 with the count
  // left there.
  while (value < count) {
    if (semPost(context, handle) != 0) {
      dbMessageNumber(context, kMsgSemCountUp, {{value, count}});
      return -1;
    }
    ++value;
  }
  while (value > count) {
    // Each step down may wait 10 seconds, as another process can take the count first. The value
    // is read again after each step, so such takes and interrupted waits are both accounted for.
    timespec until = deadlineAfter(10000);
    if (sem_timedwait(handle, &until) != 0 && errno != EINTR) {
      dbMessageNumber(context, kMsgSemCountDown, {{value, count}});
      return -1;
    }
    sem_getvalue(handle, &value);
  }
  return 0;
}

int semOp(DsmContext* context, sem_t* handle, int operation, int waitFlag) {
  if (operation == 1) {
    if (semPost(context, handle) != 0) dbFatalMessage(context, kMsgSemOpPost);
    return 0;
  }
  for (;;) {
    const int result = semWaitSlice(context, handle, kSemWaitSliceMs);
    // The wait flag repeats only a slice that ran out; a failed wait (-999) is returned either
    // way.
    if (result != -1 || !waitFlag) return result;
  }
}

int semUsersCreate(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  SemTable* table = semTableFor(context, true);
  if (!table) return -1;
  for (int slot = 0; slot <= table->count; ++slot) {
    const std::string name = shmObjectName(kSemPrefix, environment->path, slot);
    // A name left by a crashed creator would carry its old count.
    sem_unlink(name.c_str());
    table->handles[slot] = semCreate(context, name);
    if (!table->handles[slot]) {
      dbMessageNumber(context, kMsgSemSlotNotCreated, {{name.c_str()}});
      return -1;
    }
  }
  return 0;
}

int semUsersOpen(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  SemTable* table = semTableFor(context, false);
  if (!table) {
    dbMessageNumber(context, kMsgSemNoTable);
    return -1;
  }
  for (int slot = 0; slot <= table->count; ++slot) {
    table->handles[slot] = semOpen(shmObjectName(kSemPrefix, environment->path, slot));
    if (!table->handles[slot]) return -1;
  }
  return 0;
}

void semReleaseAll(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  SemTable* table = environment ? environment->semaphores : nullptr;
  if (!table) return;
  if (table->login) {
    semClose(table->login);
    // Slot number -1 names the login semaphore. The names are built from the table's own copy of
    // the path.
    if (table->creator) sem_unlink(shmObjectName(kSemPrefix, table->path, -1).c_str());
    table->login = nullptr;
  }
  for (int slot = 0; slot <= table->count; ++slot) {
    if (!table->handles[slot]) continue;
    if (semClose(table->handles[slot]) != 0) break;
    if (table->creator) sem_unlink(shmObjectName(kSemPrefix, table->path, slot).c_str());
  }
  environment->semaphores = nullptr;
  freeTable(table);
}

void usrSemPost(DsmContext* context, UserControl* user) {
  sem_t* handle = usrSemaphore(context, user);
  if (!handle || semPost(context, handle) != 0) {
    // Marked before the fatal message, and also when the user has no semaphore at all.
    context->environment->semaphoresMarked = true;
    dbFatalMessage(context, kMsgSemPostFailedFatal, {{user->userNumber}});
  }
}

int usrSemWait(DsmContext* context, int kind, UserControl* user, int what) {
  sem_t* handle = usrSemaphore(context, user);
  for (;;) {
    // Tested before every slice, so a sleeper notices shutdown state 2 within about 200 ms even if
    // nobody posts it. Process kinds that outlast the shutdown go on waiting.
    if (dbShutdownState(context) == 2 && !processExempt(context)) dsmThrowFatal(context, 0, 2);
    if (!handle) break;
    // Operation 0 without the wait flag returns after one slice; with the flag the checks in this
    // loop would not run again until a wake-up.
    const int result = semOp(context, handle, 0, 0);
    if (result == 0) break;
    if (result != -1) {
      context->environment->semaphoresMarked = true;
      dsmThrowFatal(context, 0, 2);
    }
    // A slice passed without a wake-up: the holder must still live.
    if (kind == -3) latchHolderCheck(context, what);
  }
  // A latch wait is over only when wakingLatch is set. With wakingLatch 0 and a nonzero wokenCode
  // the wake-up was for something else, and 1 sends the caller back to wait.
  if (kind == -3 ? user->wakingLatch != 0 : user->wokenCode != 0) return 0;
  if (user->wokenCode == 0) dbFatalMessage(context, kMsgWokenWithoutCode, {{what, user->userNumber}});
  return 1;
}

void usrSemReset(DsmContext* context) {
  UserControl* user = context->user;
  if (!user) return;
  if (sem_t* handle = usrSemaphore(context, user)) {
    // Takes leftover posts without blocking; one left behind would end the next wait at once.
    while (sem_trywait(handle) == 0) {
    }
  }
  user->preGranted = 0;
}
