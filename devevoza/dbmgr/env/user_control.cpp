#include "devevoza/dbmgr/env/user_control.h"

#include <cstring>

#include <unistd.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr int32_t kDefaultLockWaitSeconds = 1800;

}  // namespace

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
