/*
 * Finds, reserves and claims entries of the user-control table. A reservation only flips the
 * in-use byte atomically; the claim then rewrites the whole slot and ties the context and its
 * environment to it. The claim does not test the in-use byte itself, so competing processes must
 * reserve first.
 */
#include "devevoza/dbmgr/env/user_control.h"

#include <atomic>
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
  // With totalSlots 10, numbers 0 to 9 pass.
  if (number < 0 || number >= environment->control->totalSlots) return nullptr;
  return &environment->userTable[number];
}

UserControl* dbUserSlotClaim(DsmContext* context, int number, int16_t userKind) {
  UserControl* slot = dbUserSlot(context, number);
  if (!slot) return nullptr;
  // The new image is made aside and copied whole with its in-use byte set:
  // in shared memory the byte never reads 0 while the slot is being
  // claimed, so no other process takes it meanwhile.
  UserControl fresh{};
  // Whatever is not carried over from the old slot starts at zero, such as heldMask and
  // latchDepth.
  fresh.userNumber = slot->userNumber;
  fresh.userName = slot->userName;
  fresh.deviceName = slot->deviceName;
  fresh.semId = slot->semId;
  fresh.semSet = slot->semSet;
  // Taken from the slot's address, since `fresh` is only a local copy.
  fresh.self = stSharedPointer(context, slot);
  fresh.userKind = userKind;
  fresh.processId = static_cast<int32_t>(getpid());
  fresh.loginTime = static_cast<int32_t>(rtHooks().clockSeconds());
  fresh.replicationCopy = context->environment->control->replicationEnabled;
  fresh.fixed685 = 1;
  fresh.fixed686 = 0;
  fresh.waitsForLocks = 1;
  fresh.incarnation = slot->incarnation + 1;
  fresh.lockWaitTimeout = kDefaultLockWaitSeconds;
  fresh.inUse = 1;
  std::memcpy(static_cast<void*>(slot), &fresh, sizeof fresh);
  context->user = slot;
  // A later claim of this slot raises its count, say from 5 to 6, while this context still holds
  // 5.
  context->incarnation = slot->incarnation;
  context->environment->currentUser = slot;
  return slot;
}

bool dbUserSlotReserve(UserControl* slot) {
  uint8_t expected = 0;
  // The strong form never fails spuriously, so false means the byte was nonzero.
  return std::atomic_ref<uint8_t>(slot->inUse).compare_exchange_strong(expected, 1,
                                                                       std::memory_order_acq_rel);
}
