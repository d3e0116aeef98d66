#include "devevoza/dbmgr/env/user_control.h"

#include <cstring>

#include <unistd.h>

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr int32_t kDefaultLockWaitSeconds = 1800;

StoragePool* sharedPoolOf(const DbEnvironment* environment) {
  return environment->shm ? environment->shm->poolHeader : environment->pool;
}

}  // namespace

namespace {

constexpr size_t kServerEntryBytes = 120;
constexpr int16_t kServerCreated = 3;

void putField(uint8_t* entry, size_t offset, const void* value, size_t size) {
  std::memcpy(entry + offset, value, size);
}

// The server table of a shared database's first open: servers + 1 entries,
// numbered; entry 0 is the opening process's, state 3.
void serverTableAlloc(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  const int32_t entries = environment->control->serverSlots + 1;
  auto* table = static_cast<uint8_t*>(stCarveZeroed(
      context, sharedPoolOf(environment), kServerEntryBytes * static_cast<size_t>(entries)));
  for (int32_t n = 0; n < entries; ++n) {
    const auto number = static_cast<int16_t>(n);
    putField(table + kServerEntryBytes * static_cast<size_t>(n), 0, &number, sizeof number);
  }
  const auto pid = static_cast<int32_t>(getpid());
  putField(table, 44, &pid, sizeof pid);
  putField(table, 38, &kServerCreated, sizeof kServerCreated);
  environment->serverTable = table;
  environment->control->serverTable = stSharedPointer(context, table);
}

}  // namespace

int dbUserTableAlloc(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  if (environment->shm && environment->shm->creator && !environment->singleUser) {
    serverTableAlloc(context);
  }
  const int32_t total = environment->control->totalSlots;
  const size_t bytes = sizeof(UserControl) * static_cast<size_t>(total);
  if (environment->shm && dbShmSpace(environment) < bytes) {
    dbMessageNumber(context, kMsgTablesDoNotFit);
    return -1;
  }
  auto* table =
      static_cast<UserControl*>(stCarveZeroed(context, sharedPoolOf(environment), bytes));
  for (int32_t slot = 0; slot < total; ++slot) {
    table[slot].userNumber = static_cast<int16_t>(slot);
    table[slot].self = stSharedPointer(context, &table[slot]);
  }
  environment->userTable = table;
  environment->control->userTable = stSharedPointer(context, table);
  return 0;
}

UserControl* dbUserSlot(const DsmContext* context, int number) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  if (!environment || !environment->userTable || !environment->control) return nullptr;
  if (number < 0 || number >= environment->control->totalSlots) return nullptr;
  return &environment->userTable[number];
}

UserControl* dbUserSlotClaim(DsmContext* context, int number, int16_t userKind) {
  UserControl* slot = dbUserSlot(context, number);
  if (!slot) return nullptr;
  const int16_t userNumber = slot->userNumber;
  const ShmPtr name = slot->userName;
  const ShmPtr device = slot->deviceName;
  const int32_t semId = slot->semId;
  const int32_t semSet = slot->semSet;
  const uint32_t incarnation = slot->incarnation;
  std::memset(slot, 0, sizeof *slot);
  slot->userNumber = userNumber;
  slot->userName = name;
  slot->deviceName = device;
  slot->semId = semId;
  slot->semSet = semSet;
  slot->self = stSharedPointer(context, slot);
  slot->userKind = userKind;
  slot->processId = static_cast<int32_t>(getpid());
  slot->loginTime = static_cast<int32_t>(rtHooks().clockSeconds());
  slot->replicationCopy = context->environment->control->replicationEnabled;
  slot->fixed685 = 1;
  slot->fixed686 = 0;
  slot->waitsForLocks = 1;
  slot->incarnation = incarnation + 1;
  slot->lockWaitTimeout = kDefaultLockWaitSeconds;
  slot->inUse = 1;
  context->user = slot;
  context->incarnation = slot->incarnation;
  context->environment->currentUser = slot;
  return slot;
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
  control->sharedPool = stSharedPointer(context, environment->pool);
  latchTableInit(context);
  if (dbUserTableAlloc(context) != 0) return -1;
  UserControl* user = dbUserSlotClaim(context, 0, 0);
  environment->ownUser = user;
  environment->connectCount = 1;
  return user ? 0 : -1;
}
