#include "devevoza/dbmgr/rl/lock_replay.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/support/byte_order.h"

namespace lockreplay {
namespace {

constexpr size_t kHeaderBytes = offsetof(ReplayTable, slot);

bool recovering() {
  const BiControl* log = rlBiControl();
  return log != nullptr && log->recoveryState != 0;
}

LockKey keyOf(const ReplaySlot& slot) {
  return {static_cast<int32_t>(slot.lockWord1), static_cast<int64_t>(slot.lockWord2)};
}

void releaseLock(DsmContext* context, const ReplaySlot& slot) {
  if (recovering()) return;
  const LockKey key = keyOf(slot);
  lkObjectUnlock(context, key.table, key.recordId);
}

void freeSlot(ReplayTable* table, ReplaySlot* slot) {
  *slot = ReplaySlot{};
  --table->used;
}

ReplaySlot* slotOfTransaction(ReplayTable* table, uint32_t transaction) {
  for (uint32_t i = 0; i < table->slots; ++i) {
    if (table->slot[i].transaction == transaction) return &table->slot[i];
  }
  return nullptr;
}

int64_t wide(uint32_t value) { return int64_t{value}; }

// The transaction end releases the transaction's replayed lock.
int replayEnd(DsmContext* context, ReplayTable* table, const Note& note) {
  const uint32_t transaction = loadLE32(note.bytes.data() + 20);
  ReplaySlot* slot = transaction == 0 ? nullptr : slotOfTransaction(table, transaction);
  if (slot == nullptr) return 0;
  dbMessageNumber(context, kMsgReplayReleased,
                  {{wide(slot->lockWord2), wide(slot->lockWord1), wide(transaction), wide(slot->mark)}});
  releaseLock(context, *slot);
  freeSlot(table, slot);
  return 0;
}

int replaySavepoint(DsmContext* context, ReplayTable* table, const Note& note) {
  if (static_cast<uint32_t>(getU32BE(note.bytes.data() + kTmSaveNumber)) < kReplayMarkedFirst) return 0;
  const uint32_t transaction = loadLE32(note.bytes.data() + kTmSaveTransaction);
  const uint32_t mark = note.bytes[kTmSaveMark];
  const bool applies = rlStartLogOp(context, note);
  ReplaySlot* slot = slotOfTransaction(table, transaction);
  if (slot == nullptr) {
    const ReplaySlot wanted{static_cast<uint32_t>(getU32BE(note.bytes.data() + kTmSaveLock1)),
                            static_cast<uint32_t>(getU32BE(note.bytes.data() + kTmSaveLock2)), transaction, mark};
    if (!applies) {
      if (recovering()) return 0;
      dbMessageNumber(context, kMsgReplayNoSlot, {{wide(transaction), wide(wanted.lockWord2), wide(mark)}});
      return -1;
    }
    if (!recovering()) {
      const LockKey key = keyOf(wanted);
      if (const int status = lkLockRecord(context, key.table, key.recordId, kLockX, "lock replay"); status != 0) {
        return status;
      }
    }
    ReplaySlot* free = slotOfTransaction(table, 0);
    if (free == nullptr) return kReplayTableFull;
    *free = wanted;
    ++table->used;
    return 0;
  }
  if (slot->mark == mark) {
    releaseLock(context, *slot);
    freeSlot(table, slot);
    if (!applies) return 0;
    dbMessageNumber(context, kMsgReplaySameMark, {{wide(mark), wide(transaction)}});
    return -1;
  }
  if (applies) {
    dbMessageNumber(context, kMsgReplayOtherMark, {{wide(transaction), wide(mark), wide(slot->mark)}});
    return -1;
  }
  if (recovering()) return 0;
  dbMessageNumber(context, kMsgReplayOtherMarkUndo, {{wide(transaction), wide(mark), wide(slot->mark)}});
  return -1;
}

}  // namespace
}  // namespace lockreplay

using namespace lockreplay;

ReplayTable* tlReplayTable(DsmContext* context) {
  const DbSharedControl* control = context->environment->control;
  return control == nullptr ? nullptr : static_cast<ReplayTable*>(stAddress(context, control->twoPhaseTable));
}

void tlTableInit(DsmContext* context) {
  DbSharedControl* control = context->environment->control;
  if (control->twoPhaseTable != 0) return;
  const auto slots = static_cast<uint32_t>(std::max(control->userSlots, 1));
  auto* table = static_cast<ReplayTable*>(
      stGetZeroedEx(context, bkSharedPool(context), kHeaderBytes + size_t{slots} * sizeof(ReplaySlot), 0));
  if (table == nullptr) dbFatalMessage(context, kMsgReplayTableNoMemory);
  table->slots = slots;
  control->twoPhaseTable = stSharedPointer(context, table);
}

void tlTableFree(DsmContext* context) {
  ReplayTable* table = tlReplayTable(context);
  if (table == nullptr) return;
  stFree(context, bkSharedPool(context), table);
  context->environment->control->twoPhaseTable = 0;
}

bool rlStartLogOp(DsmContext* context, const Note& note) {
  const int mode = note.bytes[kTmSaveLockMode];
  const bool undone = (getU16BE(note.bytes.data() + kNhFlags) & kNoteBackout) != 0;
  if (mode == 1) return !undone;
  if (mode == 2) return undone;
  dbLogMessage(context, "%LWarning: unrecognized noteType %d in rlStartLogOp", {{mode}});
  return false;
}

int rlReplayLockNote(DsmContext* context, const Note& note) {
  ReplayTable* table = tlReplayTable(context);
  if (table == nullptr) {
    dbMessageNumber(context, kMsgReplayNoTable);
    return -1;
  }
  switch (note.type()) {
    case kRlTend:
      if (note.bytes.size() < 24) break;
      return replayEnd(context, table, note);
    case kRlTmSave:
      if (note.bytes.size() < static_cast<size_t>(kTmSaveLock2 + 4)) break;
      return replaySavepoint(context, table, note);
    default:
      break;
  }
  dbMessageNumber(context, kMsgReplayNoteType, {{int{note.type()}}});
  return -1;
}

int tlReleaseAll(DsmContext* context) {
  ReplayTable* table = tlReplayTable(context);
  if (table == nullptr) return 0;
  int released = 0;
  for (uint32_t i = 0; i < table->slots; ++i) {
    ReplaySlot& slot = table->slot[i];
    if (slot.transaction == 0) continue;
    releaseLock(context, slot);
    freeSlot(table, &slot);
    ++released;
  }
  return released;
}
