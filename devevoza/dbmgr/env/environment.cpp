#include "devevoza/dbmgr/env/environment.h"

#include <new>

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
  arenaFree(environment->arena);
  arenaFree(environment->databaseArena);
  shmSegmentTableFree(environment->segments);
  delete environment;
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
