#include "devevoza/dbmgr/env/environment.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/support/process_hooks.h"

namespace {

// The process's contexts in creation order, and the current one. Touched
// only under the embedding driver's global lock.
DsmContext* g_contextHead = nullptr;
DsmContext* g_current = nullptr;

// Each environment's private arena may hold this much.
constexpr uint64_t kEnvironmentArenaLimit = kSegmentSpan;

constexpr size_t kOriginBytes = 16;

// The origin label of a message: the user's number when there is one.
void fillOrigin(const DsmContext* context, char (&origin)[kOriginBytes]) {
  std::memset(origin, 0, sizeof origin);
  if (context && context->user) {
    std::snprintf(origin, sizeof origin, "Usr %d", context->user->userNumber);
  }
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
  shmSegmentTableFree(environment->segments);
  delete environment;
}

int dbShutdownState(const DsmContext* context) {
  if (!context || !context->environment || !context->environment->control) return 0;
  return context->environment->control->shutdownState;
}

void dbSetShutdownState(DsmContext* context, uint8_t state) {
  if (context && context->environment && context->environment->control) {
    context->environment->control->shutdownState = state;
  }
}

int dbMessageNumber(DsmContext* context, int number, MsgArgs args) {
  if (!context || !context->messageCallback) return -1;
  char origin[kOriginBytes];
  fillOrigin(context, origin);
  return context->messageCallback(context->userData, kMessageNumbered, origin, number, args);
}

void dbFatalMessage(DsmContext* context, int number, MsgArgs args) {
  dbMessageNumber(context, number, args);
  dsmThrowFatal(context, 2, 2);
}

int dbLogMessage(DsmContext* context, const char* format, MsgArgs args) {
  int result = -1;
  if (context && context->messageCallback) {
    char origin[kOriginBytes];
    fillOrigin(context, origin);
    std::vector<MsgArg> all;
    all.reserve(args.size() + 1);
    all.emplace_back(format);
    all.insert(all.end(), args.begin(), args.end());
    result = context->messageCallback(context->userData, kMessageFormat, origin, 0, all);
  }
  if (std::strncmp(format, "%G", 2) == 0) dsmThrowFatal(context, 2, 2);
  return result;
}

void dsmThrowFatal(DsmContext* context, int flags, int status) {
  // A core dump (flags bit 2 with environment kind bit 2) is left to the
  // crash trace of the runtime; the driver never dumps its host.
  (void)flags;
  if (context && context->exitCallback) context->exitCallback(flags, status);
  if (context && status != 2) {
    // The user is disconnected with the status as disconnect flags; the
    // context forgets it.
    context->user = nullptr;
  }
  if (context && context->inCall) {
    context->inCall = 0;
    rtUnwind(status == 0 ? 2 : status);
  }
  rtProcessExit(2);
}
