// The semaphores processes of a database sleep on: named POSIX semaphores
// ("/sem." plus the database path, ".n" for user slot n), mode 0660, a
// count that never passes 3. Waits run in slices, and a waiter for a latch
// checks between slices that the latch's holder still lives.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <semaphore.h>

struct DsmContext;
struct UserControl;

inline constexpr int kSemMaxCount = 3;
inline constexpr uint32_t kSemWaitSliceMs = 200;

// The slot semaphores of an environment, indexed by user number.
struct SemTable {
  int count;
  bool creator;      // this process created the names
  std::string path;
  sem_t* login;      // the login semaphore, null until created or opened
  sem_t* handles[1]; // count + 1 entries
};

// Creates (or opens when it exists) a semaphore with count 0; null on
// failure.
sem_t* semCreate(DsmContext* context, const std::string& name);
sem_t* semOpen(const std::string& name);
// 0, or 1 when closing fails.
int semClose(sem_t* handle);
// Count + 1; message 6270 and the error when it fails or the count is 3.
int semPost(DsmContext* context, sem_t* handle);
// Brings the count to `count`; messages 6268 and 6269 on failure.
int semSetCount(DsmContext* context, sem_t* handle, int count);
// Operation 1 posts (failure fatal 990); otherwise one wait of at most a
// slice: 0 when taken, -1 at the slice's end without the wait flag (with it
// the wait goes on), -999 after the fatal message of a failed wait.
int semOp(DsmContext* context, sem_t* handle, int operation, int waitFlag);
// The CLOCK_REALTIME time `milliseconds` from now, as sem_timedwait takes it.
timespec deadlineAfter(uint32_t milliseconds);
// One wait of at most `milliseconds` (interruptions resume it): 0 when
// taken, -1 when the time passed, -999 after the message of a failed wait.
int semWaitSlice(DsmContext* context, sem_t* handle, uint32_t milliseconds);
// The table of an environment, made when missing (the login semaphore's
// creation or opening makes it first); null when memory is short.
SemTable* semTableFor(DsmContext* context, bool creator);
// The semaphore of a user's slot, null when the environment has none.
sem_t* usrSemaphore(const DsmContext* context, const UserControl* user);
// Creates one semaphore per slot; 0, or message 1710 and -1.
int semUsersCreate(DsmContext* context);
// Opens the slot semaphores of a running database; 0 or -1.
int semUsersOpen(DsmContext* context);
// Closes every semaphore of the database; the creator removes the names.
void semReleaseAll(DsmContext* context);

// Posts the user's semaphore; a failure marks the environment and is fatal
// 6517.
void usrSemPost(DsmContext* context, UserControl* user);
// One wait on the own semaphore: 0 when woken with a code, 1 to wait again.
// Kind -3 is a latch wait: between slices the latch's holder is checked,
// and a dead holder sets the shutdown state to 2 and ends in the fatal exit.
int usrSemWait(DsmContext* context, int kind, UserControl* user, int what);
// Sets the own semaphore's count to 0 and clears the pre-granted flag.
void usrSemReset(DsmContext* context);
