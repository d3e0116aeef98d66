// The server and user-control tables of a database, carved from its pool
// at open. The slot lookup and claim (user_control.cpp) stay below the
// pools, since the latches read user slots.
#include "devevoza/dbmgr/env/user_control.h"

#include <cstring>

#include <unistd.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"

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
      context, dbShmTablePool(environment), kServerEntryBytes * static_cast<size_t>(entries)));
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
      static_cast<UserControl*>(stCarveZeroed(context, dbShmTablePool(environment), bytes));
  for (int32_t slot = 0; slot < total; ++slot) {
    table[slot].userNumber = static_cast<int16_t>(slot);
    table[slot].self = stSharedPointer(context, &table[slot]);
  }
  environment->userTable = table;
  environment->control->userTable = stSharedPointer(context, table);
  return 0;
}
