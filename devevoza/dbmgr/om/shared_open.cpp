/*
 * Sets up, joins and leaves the shared memory through which several processes use one database.
 * The broker builds it with dbSharedMemoryOpen and later publishes its table addresses with
 * dbSharedSet; a client maps it in dbAttachShared and reads those addresses back with dbSharedGet
 * before it touches a table. Joining is serialized by the login semaphore, and a process counts as
 * a user once dbGetUsrctl has given it a slot. A failed attach goes through dbSharedClose, the
 * same path as a normal leave. Users whose process has ended are removed by dbCleanupGoneUsers,
 * which borrows their identity to do it.
 */
#include "devevoza/dbmgr/om/shared_open.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/db_log.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/pm/plugin_manager.h"

namespace {

constexpr size_t kTableStatBytes = 16;
constexpr size_t kIndexStatBytes = 20;

// Server-table entries are raw bytes with fields at fixed offsets, so values are copied out with
// memcpy rather than read through a cast pointer, which would depend on alignment and aliasing. T
// must have exactly the width of the stored field: the process id at 12 is an int32_t, the user
// number at 2 an int16_t.
template <typename T>
T entryField(const uint8_t* entry, size_t offset) {
  T value;
  std::memcpy(&value, entry + offset, sizeof value);
  return value;
}

template <typename T>
void setEntryField(uint8_t* entry, size_t offset, T value) {
  std::memcpy(entry + offset, &value, sizeof value);
}

// A failed attach leaves nothing of the shared memory behind in this
// process; the memory itself stays for the next opener to judge.
int attachFailed(DsmContext* context) {
  // Can be called from any step of the attach after the mapping, because dbSharedClose tests for
  // the user slot, the buffer pool, the server entry and the login holds before it gives each of
  // them back.
  dbSharedClose(context);
  return -1;
}

// Acting as `slot`'s user: its buffers, its work and its slot.
void cleanUpAs(DsmContext* context, UserControl* slot) {
  DbEnvironment* environment = context->environment;
  UserControl* own = context->user;
  const uint32_t incarnation = context->incarnation;
  // The release and clean-up calls work on the context's user, so user, incarnation and current
  // user all have to name the dead slot until it is freed, and all three are put back afterwards.
  context->user = slot;
  context->incarnation = slot->incarnation;
  environment->currentUser = slot;
  if (environment->bufferPool) bmReleaseUserStack(context, slot);
  // A non-zero value would make dbUserCleanup skip both the cancelled wait and the backout of the
  // open transaction.
  slot->cleanupSuppressed = 0;
  dbUserCleanup(context);
  // Must follow the backout: while the shutdown state is 0, dbDelUsrctl leaves a slot that still
  // has a transaction as it is. A prepared transaction, which dbUserCleanup does not end,
  // therefore keeps its slot.
  dbDelUsrctl(context, slot);
  context->user = own;
  context->incarnation = incarnation;
  environment->currentUser = own;
}

}  // namespace

bool dbAttachedClient(const DbEnvironment* environment) {
  return environment && environment->shm && !environment->shm->creator;
}

// With the working directory /db, "sales" becomes "/db/sales". An empty path stays empty, a path
// stays relative when the working directory cannot be read, and "." or ".." parts are not
// resolved.
std::string dbAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char directory[PATH_MAX];
  if (!::getcwd(directory, sizeof directory)) return path;
  return std::string(directory) + "/" + path;
}

ShmPtr dbPathToShared(DsmContext* context, const char* path, StoragePool* pool) {
  const std::string absolute = dbAbsolutePath(path ? path : "");
  // One byte more than the text is taken from zeroed memory, so the copy below needs no terminator
  // of its own.
  auto* copy = static_cast<char*>(stGetZeroedEx(context, pool, absolute.size() + 1, 0));
  if (!copy) return 0;
  std::memcpy(copy, absolute.c_str(), absolute.size());
  return stSharedPointer(context, copy);
}

// Addresses are stored as ShmPtr values, which each attaching process turns into its own pointers
// in dbSharedGet. A missing buffer pool or object cache is published as 0, and the reader then
// leaves its own pointer untouched.
void dbSharedSet(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  control->environmentValue = environment->spare[0];
  control->loginCount = control->totalSlots + 3;
  control->latchTable = stSharedPointer(context, environment->latches);
  control->bufferPool = environment->bufferPool ? stSharedPointer(context, environment->bufferPool) : 0;
  control->objectCache =
      environment->objectCache ? stSharedPointer(context, environment->objectCache) : 0;
}

void dbSharedGet(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  const DbSharedControl* control = environment->control;
  environment->spare[0] = control->environmentValue;
  environment->latches = static_cast<LatchTable*>(stAddress(context, control->latchTable));
  environment->userTable = static_cast<UserControl*>(stAddress(context, control->userTable));
  environment->serverTable = static_cast<uint8_t*>(stAddress(context, control->serverTable));
  if (control->bufferPool) {
    auto* pool = static_cast<BufferPool*>(stAddress(context, control->bufferPool));
    environment->bufferPool = pool;
    // The area table has no entry in the control; it is reached through the pool, so the pool's
    // address has to be resolved first.
    environment->areaTable = static_cast<uint32_t*>(stAddress(context, pool->areaTable));
  }
  if (control->objectCache) {
    environment->objectCache = static_cast<ObjectCache*>(stAddress(context, control->objectCache));
  }
  // A miss in the shared cache reads the object's record in this process
  // too (the meta tables a client reads first are in no one's cache yet).
  omObjectManagerInstall();
}

// Negative counts are taken as 0. With 100 tables and 50 indexes it needs 100 * 16 + 50 * 20 =
// 2600 bytes, and the room for both is checked before either is carved, so a refusal leaves no
// half-made pair.
int dbStatisticsAlloc(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  const size_t tables = kTableStatBytes * static_cast<size_t>(std::max(control->statsRanges[1], 0));
  const size_t indexes = kIndexStatBytes * static_cast<size_t>(std::max(control->statsRanges[3], 0));
  if (tables + indexes == 0) return 0;
  if (environment->shm && dbShmSpace(environment) < tables + indexes) {
    dbMessageNumber(context, kMsgTablesDoNotFit);
    return -1;
  }
  StoragePool* pool = dbShmTablePool(environment);
  if (tables) control->tableStats = stSharedPointer(context, stCarveZeroed(context, pool, tables));
  if (indexes) control->indexStats = stSharedPointer(context, stCarveZeroed(context, pool, indexes));
  return 0;
}

int dbSharedMemoryOpen(DsmContext* context, int blockSize) {
  DbEnvironment* environment = context->environment;
  environment->singleUser = false;
  environment->privateMemory = false;
  DbSharedControl* control = environment->control;
  control->blockSize = static_cast<int16_t>(blockSize);
  dbBlockSizeValues(control, blockSize);
  dbSettingsNormalize(context);
  if (dbShmCreate(context) != 0) return -1;
  // Read again because dbShmCreate puts the environment's control into the shared memory; the
  // pointer taken above must not be used from here on.
  control = environment->control;
  // Held until the open is complete: attaching clients wait for it.
  if (semLoginCreate(context) != 0) return -1;
  latchTableInit(context);
  for (int n = 0; n < 3; ++n) {
    if (environment->nameSettings[n] && environment->nameSettings[n][0]) {
      control->paths[n] =
          dbPathToShared(context, environment->nameSettings[n], environment->shm->poolHeader);
    }
  }
  if (dbUserTableAlloc(context) != 0 || semUsersCreate(context) != 0) return -1;
  UserControl* user = dbGetUsrctl(context, environment->processKind);
  if (!user) return -1;
  // On success dbGetUsrctl returns with the MTL_USR latch still held, so each caller has to
  // release it; on a null result it was never taken.
  latchUnlock(context, MTL_USR);
  environment->ownUser = user;
  return lkTableInit(context, control->lockEntries) != 0 ? -1 : 0;
}

int dbAttachShared(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  if (dbShmAttach(context) != 0) {
    dbMessageNumber(context, kMsgNotRunning, {{environment->path.c_str()}});
    return -1;
  }
  // Needs only the mapping. It comes first because the steps below use the latch, user and server
  // tables it resolves.
  dbSharedGet(context);
  if (semLoginOpen(context) != 0) return attachFailed(context);
  // The whole attach under the login semaphore: after the broker's open,
  // one attach or detach at a time.
  if (const int status = semLockLog(context, 0); status != 0) {
    dbLogMessage(context, "%Bdbenv2_1:mtlocklg ret = %d", {{status}});
    return attachFailed(context);
  }
  if (pmCreateContext(context) != 0) return attachFailed(context);
  const DbSharedControl* control = environment->control;
  // The shared memory of a broker that has ended is left as it is: the
  // next opener removes it and recovers the database.
  if (!(environment->processKind & kProcessShuttingDown) &&
      (control->brokerPid <= 0 || utProcessGone(context, control->brokerPid))) {
    dbMessageNumber(context, kMsgNotRunning, {{environment->path.c_str()}});
    return attachFailed(context);
  }
  if (semUsersOpen(context) != 0) {
    dbLogMessage(context, "%BUnable to load semaphore table");
    return attachFailed(context);
  }
  UserControl* user = dbGetUsrctl(context, environment->processKind);
  if (!user) return attachFailed(context);
  latchUnlock(context, MTL_USR);
  environment->ownUser = user;
  if (dbLogOpen(context, environment->path) < 0) return attachFailed(context);
  if (bkExtentTableBuild(context) != 0) return attachFailed(context);
  // Reads the master block through the buffer pool and asks the plug-in context which plug-ins are
  // enabled, so both must be in place by now.
  if (dbReplCheck(context, 0) != 0) return attachFailed(context);
  if ((environment->processKind & kProcessServer) && environment->serverNumber > 0 &&
      dbServerEntryClaim(context, environment->serverNumber) != 0) {
    return attachFailed(context);
  }
  // A failed release is only logged: the attach itself is complete and the caller gets 0.
  if (const int status = semUnlkLog(context); status != 0) {
    dbLogMessage(context, "%Ldbenv2_2: semUnlkLog ret = %d", {{status}});
  }
  return 0;
}

// A non-zero process id marks an entry as taken, and dbSharedClose gives it back by writing 0. The
// test and the later write are separate steps; dbAttachShared makes them under the login
// semaphore, which keeps two servers from claiming one entry. The context's user must already be
// set.
int dbServerEntryClaim(DsmContext* context, int number) {
  DbEnvironment* environment = context->environment;
  const DbSharedControl* control = environment->control;
  if (number > control->serverSlots || !environment->serverTable) {
    dbMessageNumber(context, kMsgServerNumberHigh, {{number, control->serverSlots}});
    return 1;
  }
  uint8_t* entry = environment->serverTable + kServerEntryBytes * static_cast<size_t>(number);
  if (entryField<int32_t>(entry, kServerPidAt) != 0) {
    dbMessageNumber(context, kMsgServerEntryInUse, {{number}});
    return 1;
  }
  setEntryField<int16_t>(entry, kServerNumberAt, static_cast<int16_t>(number));
  setEntryField<int16_t>(entry, kServerUserAt, context->user->userNumber);
  setEntryField<int16_t>(entry, kServerStateAt, kServerStarted);
  if (entryField<int32_t>(entry, kServerBrokerPidAt) == 0) {
    setEntryField<int32_t>(entry, kServerBrokerPidAt, control->brokerPid);
  }
  setEntryField<int32_t>(entry, kServerPidAt, static_cast<int32_t>(::getpid()));
  // Set only after the claim succeeded, so that a refused server, on closing, does not clear the
  // process id of the entry's real holder.
  environment->serverEntry = entry;
  context->user->serverEntry = stSharedPointer(context, entry);
  return 0;
}

int dbAttachSelfService(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  // A user added by a server process is a served one, for which dbGetUsrctl searches downward,
  // while self-service users are placed upward. With 5 server slots and 20 in total, served users
  // try 18 down to 5 and the others 5 up to 18.
  const int kind =
      (environment->processKind & kProcessServer) ? kUserKindServed : environment->processKind;
  if (const int status = semLockLog(context, 0); status != 0 && !environment->privateMemory) {
    dbLogMessage(context, "%Ldbenv3_1: semLockLog ret = %d", {{status}});
  }
  UserControl* user = dbGetUsrctl(context, kind);
  if (!user) {
    if (const int status = semUnlkLog(context); status != 0) {
      dbLogMessage(context, "%Ldbenv3_2: semUnlkLog ret = %d", {{status}});
    }
    return 1;
  }
  if (environment->serverEntry) {
    user->serverEntry = stSharedPointer(context, environment->serverEntry);
    if (kind == kUserKindServed) {
      uint8_t* entry = environment->serverEntry;
      // A plain read and write of a shared counter; the MTL_USR latch left held by dbGetUsrctl
      // covers it.
      setEntryField<int32_t>(entry, kServerServedAt, entryField<int32_t>(entry, kServerServedAt) + 1);
    }
  }
  const int result = pmCreateContext(context) == 0 ? 0 : 1;
  latchUnlock(context, MTL_USR);
  if (const int status = semUnlkLog(context); status != 0) {
    dbLogMessage(context, "%Ldbenv3_3: semUnlkLog ret = %d", {{status}});
  }
  return result;
}

void dbSharedClose(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  if (!environment->shm) return;
  bkCloseAllExtents(context);
  const bool creator = environment->shm->creator;
  // The slot is given up only while it is in use under this process's id; otherwise it may already
  // have been cleaned up or belong to another process. The creator's slot is not freed here.
  if (!creator && environment->ownUser && environment->ownUser->inUse &&
      environment->ownUser->processId == static_cast<int32_t>(::getpid())) {
    UserControl* own = environment->ownUser;
    context->user = own;
    context->incarnation = own->incarnation;
    latchReleaseAll(context, own);
    if (environment->bufferPool) bmReleaseUserStack(context, own);
    usrWaitCancel(context);
    lkReleaseAllUserLocks(context, 0);
    dbDelUsrctl(context, own);
  }
  if (environment->serverEntry) {
    // Has to come before the detach, because the entry lies in the mapping.
    setEntryField<int32_t>(environment->serverEntry, kServerPidAt, 0);
    environment->serverEntry = nullptr;
  }
  environment->ownUser = nullptr;
  environment->currentUser = nullptr;
  context->user = nullptr;
  // What this process read from the shared memory goes with the mapping.
  environment->bufferPool = nullptr;
  environment->areaTable = nullptr;
  environment->objectCache = nullptr;
  // A failed attach may still hold the login semaphore.
  while (context->loginHolds > 0 && semUnlkLog(context) == 0) {
  }
  semReleaseAll(context);
  dbLogClose(context);
  dbShmDetach(context);
  // The control is read after the close (the settings of a renewal): a
  // zeroed private copy stands in for the mapping.
  environment->control = static_cast<DbSharedControl*>(
      stGetZeroedEx(nullptr, stGlobalPool(), sizeof(DbSharedControl), 0));
  // Records that the control is now private memory and no longer part of a mapping.
  environment->privateControl = environment->control != nullptr;
}

int dbCleanupGoneUsers(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  const auto self = static_cast<int32_t>(::getpid());
  int freed = 0;
  // Starts at 1 because slot 0 is the broker's own.
  for (int n = 1; n < control->totalSlots; ++n) {
    UserControl* slot = dbUserSlot(context, n);
    if (!slot || !slot->inUse || slot->processId <= 0 || slot->processId == self) continue;
    if (!utProcessGone(context, slot->processId, slot->loginTime)) continue;
    if (slot->heldMask != 0) {
      // Whatever the latch guarded may be half changed.
      dbMessageNumber(context, kMsgLatchHolderGone, {{slot->userNumber, slot->latchDepth}});
      // With state 2 dbGetUsrctl turns new users away, and dbUserCleanup neither backs out nor
      // releases locks. The scan stops here, so later slots stay as they are and only those freed
      // before are counted.
      control->shutdownState = 2;
      // No block is written after this: it may hold the half-made change.
      bkAbnormalEndSet(context);
      return freed;
    }
    cleanUpAs(context, slot);
    ++freed;
  }
  return freed;
}
