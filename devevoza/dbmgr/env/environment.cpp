#include "devevoza/dbmgr/env/environment.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include <unistd.h>

#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"

namespace {

// The process's contexts in creation order, and the current one. Touched
// only under the embedding driver's global lock.
DsmContext* g_contextHead = nullptr;
DsmContext* g_current = nullptr;

// Each environment's private arena may hold this much.
constexpr uint64_t kEnvironmentArenaLimit = kSegmentSpan;
// Room beyond the computed size of a private database: the pieces' headers
// and the areas' rounding.
constexpr uint64_t kDatabaseArenaSlack = 16 << 20;
constexpr uint64_t kPrivatePoolWaste = 2;

// A private database whose settings need more than the environment's arena
// holds gets an arena of its own, sized for them, from which its pool then
// takes its areas; what the pool holds already stays where it is.
int reserveDatabaseMemory(DsmContext* context, int blockSize) {
  DbEnvironment* environment = context->environment;
  // Twice the computed size: a private pool's 64 KB areas hold one buffer
  // image group each, so the images take up to twice their bytes. The
  // reservation costs address space only.
  const uint64_t needed =
      kPrivatePoolWaste * uint64_t{dbShmSizeCompute(context, blockSize)} + kDatabaseArenaSlack;
  if (needed <= arenaRoom(environment->arena)) return 0;
  if (environment->databaseArena) return 0;
  environment->databaseArena = arenaNew(environment->segments, needed, true);
  if (!environment->databaseArena) return -1;
  environment->pool->arena = environment->databaseArena;
  return 0;
}

}  // namespace

DsmContext* dsmContextListHead() { return g_contextHead; }
DsmContext* dsmCurrentContext() { return g_current; }
void dsmSetCurrentContext(DsmContext* context) { g_current = context; }

DsmContext* dbContextNew() {
  auto* context = static_cast<DsmContext*>(
      stGetZeroedEx(nullptr, stGlobalPool(), sizeof(DsmContext), 0));
  if (!context) return nullptr;
  DsmContext** link = &g_contextHead;
  while (*link) link = &(*link)->next;
  *link = context;
  return context;
}

void dbContextFree(DsmContext* context) {
  for (DsmContext** link = &g_contextHead; *link; link = &(*link)->next) {
    if (*link == context) {
      *link = context->next;
      break;
    }
  }
  if (g_current == context) g_current = g_contextHead;
  stFree(nullptr, stGlobalPool(), context);
}

DbEnvironment* dbEnvironmentNew() {
  auto* environment = new (std::nothrow) DbEnvironment{};
  if (!environment) return nullptr;
  environment->segments = shmSegmentTableNew();
  environment->arena =
      environment->segments ? arenaNew(environment->segments, kEnvironmentArenaLimit) : nullptr;
  environment->pool = static_cast<StoragePool*>(
      stGetZeroedEx(nullptr, stGlobalPool(), sizeof(StoragePool), 0));
  environment->control = static_cast<DbSharedControl*>(
      stGetZeroedEx(nullptr, stGlobalPool(), sizeof(DbSharedControl), 0));
  if (!environment->arena || !environment->pool || !environment->control) {
    dbEnvironmentFree(environment);
    return nullptr;
  }
  stPoolInitPrivate(environment->pool, 0, environment->segments, environment->arena);
  dbSharedControlDefaults(environment->control);
  environment->privateControl = true;
  environment->databaseKind = kDatabaseOrdinary;
  environment->tag14 = 1;
  environment->tag58 = 0;
  environment->tag59 = 1;
  environment->spare[0] = environment->spare[1] = -1;
  return environment;
}

void dbEnvironmentFree(DbEnvironment* environment) {
  if (!environment) return;
  if (environment->pool) {
    stPoolFreeAll(nullptr, environment->pool);
    stFree(nullptr, stGlobalPool(), environment->pool);
  }
  if (environment->privateControl && environment->control) {
    stFree(nullptr, stGlobalPool(), environment->control);
  }
  if (environment->settings) stFree(nullptr, stGlobalPool(), environment->settings);
  if (environment->logOpen) ::close(environment->logFile);
  arenaFree(environment->arena);
  arenaFree(environment->databaseArena);
  shmSegmentTableFree(environment->segments);
  delete environment;
}

DbEnvironment* dbEnvironmentRenew(DbEnvironment* closed) {
  DbEnvironment* fresh = dbEnvironmentNew();
  if (!fresh) return nullptr;
  if (closed->settings) std::memcpy(fresh->control, closed->settings, sizeof(DbSharedControl));
  // The settings kept in the environment itself; what the open made is not
  // carried over.
  fresh->environmentKind = closed->environmentKind;
  fresh->processKind = closed->processKind;
  fresh->singleUser = closed->singleUser;
  fresh->privateMemory = closed->privateMemory;
  fresh->readOnly = closed->readOnly;
  fresh->databaseFlags = closed->databaseFlags;
  fresh->keep = closed->keep;
  fresh->tag4 = closed->tag4;
  fresh->tag14 = closed->tag14;
  fresh->tag31 = closed->tag31;
  fresh->tag58 = closed->tag58;
  fresh->tag59 = closed->tag59;
  std::copy(std::begin(closed->spare), std::end(closed->spare), std::begin(fresh->spare));
  std::copy(std::begin(closed->tag15to18), std::end(closed->tag15to18), std::begin(fresh->tag15to18));
  fresh->serverNumber = closed->serverNumber;
  fresh->wordBreakTable = closed->wordBreakTable;
  fresh->callback8 = closed->callback8;
  fresh->poolName = closed->poolName;
  const auto copyText = [&](const char* text) -> char* {
    if (!text) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(stGetZeroedEx(nullptr, fresh->pool, size, 0));
    if (copy) std::memcpy(copy, text, size);
    return copy;
  };
  fresh->databaseName = copyText(closed->databaseName);
  for (int n = 0; n < 3; ++n) fresh->nameSettings[n] = copyText(closed->nameSettings[n]);
  for (DsmContext* context = g_contextHead; context; context = context->next) {
    if (context->environment == closed) context->environment = fresh;
  }
  dbEnvironmentFree(closed);
  return fresh;
}

int dbPrivateEnvironmentOpen(DsmContext* context, int blockSize) {
  if (!context->environment) context->environment = dbEnvironmentNew();
  DbEnvironment* environment = context->environment;
  if (!environment) return -1;
  environment->singleUser = true;
  environment->privateMemory = true;
  DbSharedControl* control = environment->control;
  control->blockSize = static_cast<int16_t>(blockSize);
  dbBlockSizeValues(control, blockSize);
  dbSettingsNormalize(context);
  if (reserveDatabaseMemory(context, blockSize) != 0) return -1;
  control->sharedPool = stSharedPointer(context, environment->pool);
  latchTableInit(context);
  if (dbUserTableAlloc(context) != 0) return -1;
  UserControl* user = dbUserSlotClaim(context, 0, 0);
  environment->ownUser = user;
  environment->connectCount = 1;
  return user ? 0 : -1;
}
