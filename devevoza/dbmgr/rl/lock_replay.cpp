/*
 * Keeps record locks for transactions that no ordinary user session is running here, in two
 * separate ways. For replicated notes, rlReplayLockNote follows marked savepoints and transaction
 * ends, taking or dropping a lock and recording it in a shared table that tlTableInit must have
 * made first. After crash recovery, tlPreparedLocksRetake reads the log backward to find what each
 * prepared transaction touched, then claims a user slot that holds those locks.
 * tlPreparedLocksRelease later finds that slot by its transaction, drops the locks and frees it. A
 * count of such holders, changed under the transaction latch, lets ordinary transaction ends skip
 * the search.
 */
#include "devevoza/dbmgr/rl/lock_replay.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"

namespace lockreplay {
namespace {

constexpr size_t kHeaderBytes = offsetof(ReplayTable, slot);

// While this is true the lock manager is not called, yet slots are still filled and freed, so the
// table keeps following the log. Without a log control the answer is false.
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

// Zeroing the slot sets its transaction to 0, which marks it free. The words naming the lock are
// lost too, so releaseLock has to come first.
void freeSlot(ReplayTable* table, ReplaySlot* slot) {
  *slot = ReplaySlot{};
  --table->used;
}

// Searching for transaction 0 finds the first free slot, which is how replaySavepoint gets one.
// Callers looking for a real transaction must therefore rule out 0 beforehand, as replayEnd does.
ReplaySlot* slotOfTransaction(ReplayTable* table, uint32_t transaction) {
  for (uint32_t i = 0; i < table->slots; ++i) {
    if (table->slot[i].transaction == transaction) return &table->slot[i];
  }
  return nullptr;
}

int64_t wide(uint32_t value) { return int64_t{value}; }

// The transaction end releases the transaction's replayed lock.
int replayEnd(DsmContext* context, ReplayTable* table, const Note& note) {
  // This number is little-endian, as is the savepoint's transaction, while the savepoint's lock
  // words are big-endian; the two loaders must not be swapped.
  const uint32_t transaction = loadLE32(note.bytes.data() + 20);
  ReplaySlot* slot = transaction == 0 ? nullptr : slotOfTransaction(table, transaction);
  if (slot == nullptr) return 0;
  dbMessageNumber(context, kMsgReplayReleased,
                  {{wide(slot->lockWord2), wide(slot->lockWord1), wide(transaction), wide(slot->mark)}});
  releaseLock(context, *slot);
  freeSlot(table, slot);
  return 0;
}

// The outcome depends on whether the transaction has a slot and whether the note's lock applies in
// its direction. No slot and applies: the lock is taken and recorded. Same mark and does not
// apply: the note reverses the one that took the lock, so the lock is dropped. The other
// combinations are errors, some of them passed over during recovery, when the log may be replayed
// from a point where the table does not match.
int replaySavepoint(DsmContext* context, ReplayTable* table, const Note& note) {
  // Savepoints numbered below 0xFF000000 carry no lock and leave the table alone.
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
      // A refused lock returns its error before a slot is filled, so outside recovery the table
      // gains no entry for a lock that was not granted.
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
  // The slot is given up in either direction. Only a note whose lock does not apply was expected
  // to do so; one that asks for the same mark again is reported.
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
  // Recovery tolerates a differing mark only on this side; the case above is reported even then.
  if (recovering()) return 0;
  dbMessageNumber(context, kMsgReplayOtherMarkUndo, {{wide(transaction), wide(mark), wide(slot->mark)}});
  return -1;
}

}  // namespace
}  // namespace lockreplay

using namespace lockreplay;

// The shared control stores a shared pointer, not an address, so it is translated on each call.
ReplayTable* tlReplayTable(DsmContext* context) {
  const DbSharedControl* control = context->environment->control;
  return control == nullptr ? nullptr : static_cast<ReplayTable*>(stAddress(context, control->twoPhaseTable));
}

void tlTableInit(DsmContext* context) {
  DbSharedControl* control = context->environment->control;
  // Nonzero means the table was already made, so repeated calls do nothing.
  if (control->twoPhaseTable != 0) return;
  // ReplayTable declares a single slot, so the piece is sized from the header instead of sizeof:
  // 20 user slots need 152 + 20 * 16 = 472 bytes. At least one slot is made even if the control
  // reports none.
  const auto slots = static_cast<uint32_t>(std::max(control->userSlots, 1));
  auto* table = static_cast<ReplayTable*>(
      stGetZeroedEx(context, bkSharedPool(context), kHeaderBytes + size_t{slots} * sizeof(ReplaySlot), 0));
  if (table == nullptr) dbFatalMessage(context, kMsgReplayTableNoMemory);
  table->slots = slots;
  // Stored last, once the slot count is in place, since this pointer is how others find the table.
  control->twoPhaseTable = stSharedPointer(context, table);
}

void tlTableFree(DsmContext* context) {
  ReplayTable* table = tlReplayTable(context);
  if (table == nullptr) return;
  stFree(context, bkSharedPool(context), table);
  // Without this, tlReplayTable would still hand out the freed piece and tlTableInit would not
  // make another.
  context->environment->control->twoPhaseTable = 0;
}

// Mode 1 applies when the backout flag is clear, mode 2 when it is set. A mode 1 savepoint thus
// takes its lock when done, and its undone note gives false here, which makes replaySavepoint drop
// that lock. Any other mode counts as not applying, after a warning.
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
      // The length tests keep the fixed-offset reads inside the note: the transaction ends at byte
      // 23 here, and the second lock word of a savepoint at byte 55. A note that is too short is
      // reported like an unknown type.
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

// During recovery the slots are freed and counted although no unlock is made.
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

namespace lockreplay {
namespace {

// A record a prepared transaction's notes touched, and the table its image
// names (0 while unknown).
struct TouchedRecord {
  int area;
  int32_t recordId;
  int32_t table;
};

struct PreparedHold {
  int32_t transaction = 0;
  bool begun = false;  // its begin note was met: nothing older is its own
  std::vector<TouchedRecord> records;
  // Holds positions rather than pointers, which stay valid when the vector grows.
  std::map<std::pair<int, int32_t>, size_t> index;  // {area, record id} -> records
};

// The table a record note's image names: the fragment a create or a delete
// carries (a placeholder or a later fragment names none), or the record as
// it stands now for a change.
int32_t tableOfRecordNote(DsmContext* context, const Note& note, int area, int32_t recordId,
                          std::vector<uint8_t>& image) {
  if (note.type() == kRlRmChg) {
    image.resize(kRmRecordMax);
    // A record that can't be read gives table 0; another note on the same record may still name
    // the table.
    const int length = rmRecordRead(context, area, recordId, image);
    if (length <= 0) return 0;
    // The reported length is capped at the buffer, so the end passed on never lies beyond the
    // bytes read.
    const size_t read = std::min<size_t>(static_cast<size_t>(length), image.size());
    return recGetTableNumLimit(image.data(), image.data() + read);
  }
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  if (descriptor == nullptr || note.data.empty()) return 0;
  const uint16_t fragmentFlags = loadLE16(note.bytes.data() + 24);
  // The placeholder bit depends on the area's block size and record bits, so it is worked out for
  // each area.
  const uint16_t hold = rmGeometry(static_cast<int>(descriptor->blockSize), descriptor->recordBits).holdFlag;
  if ((fragmentFlags & (kRmContinuation | hold)) != 0) return 0;
  return recGetTableNumLimit(note.data.data(), note.data.data() + note.data.size());
}

void noteTouched(DsmContext* context, PreparedHold& hold, const Note& note, std::vector<uint8_t>& image) {
  // Covers the fragment flags at byte 24 and the record's number in its block at byte 26, which
  // are read below and in tableOfRecordNote.
  if (note.bytes.size() < 32) return;
  const int area = static_cast<int>(getU32BE(note.bytes.data() + kNhArea));
  // The block's dbkey plus the number within the block: dbkey 4096 with byte 26 holding 5 gives
  // record 4101.
  const auto recordId = static_cast<int32_t>(getU32BE(note.bytes.data() + kNhDbkey) + note.bytes[26]);
  const int32_t table = tableOfRecordNote(context, note, area, recordId, image);
  // The index entry gets the vector's present size, which is where push_back puts the new record.
  // For a record already listed, only a table still unknown is filled in.
  const auto [at, added] = hold.index.try_emplace({area, recordId}, hold.records.size());
  if (added) {
    hold.records.push_back({area, recordId, table});
  } else if (TouchedRecord& known = hold.records[at->second]; known.table == 0) {
    known.table = table;
  }
}

// The records each prepared transaction touched, read backward from the
// log's last note until every one's begin note is met.
void gatherTouched(DsmContext* context, std::vector<PreparedHold>& holds) {
  const BiControl* log = rlBiControlOf(context);
  if (log == nullptr) return;
  // The latch covers just the copy of the end position; the backward walk runs without it.
  latchLock(context, MTL_BIB);
  BiAddress position = log->lastNoteEnd;
  latchUnlock(context, MTL_BIB);
  size_t open = holds.size();
  std::vector<uint8_t> framed;
  std::vector<uint8_t> image;
  // Stops when every transaction's begin note was met, at the zero position, or when a read fails.
  // In the last two cases the records found so far are still used.
  while (open > 0 && (position.block != 0 || position.offset != 0) && rlBiReadPrev(context, &position, &framed)) {
    Note note;
    if (!rlUnframeNote(framed, &note) || (getU16BE(note.bytes.data() + kNhFlags) & kNoteTransaction) == 0) continue;
    const auto number = static_cast<int32_t>(getU32BE(note.bytes.data() + kNhTrans));
    const auto hold =
        std::find_if(holds.begin(), holds.end(), [&](const PreparedHold& h) { return h.transaction == number; });
    // Notes older than the begin note can carry the same number for an earlier transaction, so
    // they are ignored.
    if (hold == holds.end() || hold->begun) continue;
    switch (note.type()) {
      case kRlTbgn:
      case kRlGtbgn:
        hold->begun = true;
        --open;
        break;
      case kRlRmCr:
      case kRlRmChg:
      case kRlRmDel:
        noteTouched(context, *hold, note, image);
        break;
      default:
        break;
    }
  }
}

// A context of its own for user slot `slot`, reporting through the
// caller's message callback.
DsmContext* slotContext(DsmContext* context, UserControl* slot) {
  DsmContext* made = dbContextNew();
  if (made == nullptr) return nullptr;
  made->environment = context->environment;
  made->userData = context->userData;
  made->messageCallback = context->messageCallback;
  made->user = slot;
  made->incarnation = slot->incarnation;
  return made;
}

// A free user slot claimed to hold the transaction: it stays claimed,
// marked prepared, until the transaction ends. Null when none is free.
UserControl* claimHolder(DsmContext* context, int32_t transaction) {
  DbEnvironment* environment = context->environment;
  const DbSharedControl* control = environment->control;
  // Searches downward and leaves out the last slot and those below serverSlots: with 20 slots and
  // serverSlots at 4, it tries 18 down to 4.
  for (int n = control->totalSlots - 2; n >= control->serverSlots; --n) {
    UserControl* slot = dbUserSlot(context, n);
    // The inUse test only skips slots that are plainly taken; the reservation decides, and may
    // still refuse.
    if (slot == nullptr || slot->inUse || !dbUserSlotReserve(slot)) continue;
    DsmContext* claimer = slotContext(context, slot);
    if (claimer == nullptr) {
      // Gives back the reservation, or the slot would stay taken with no holder.
      std::atomic_ref<uint8_t>(slot->inUse).store(0);
      return nullptr;
    }
    dbUserSlotClaim(claimer, n, 0);
    dbContextFree(claimer);
    // The claim made the new slot the environment's current user.
    environment->currentUser = context->user;
    // The transaction number and the slot flag are what tlPreparedLocksRelease later matches to
    // find this slot.
    slot->transaction = transaction;
    slot->transactionFlags = kTxPrepared;
    slot->slotFlags = kSlotPrepared;
    return slot;
  }
  return nullptr;
}

// Frees a holder slot, keeping its identity as a disconnect does.
void freeHolder(UserControl* slot) {
  UserControl fresh{};
  fresh.userNumber = slot->userNumber;
  fresh.userName = slot->userName;
  fresh.deviceName = slot->deviceName;
  fresh.semId = slot->semId;
  fresh.semSet = slot->semSet;
  fresh.self = slot->self;
  fresh.incarnation = slot->incarnation;
  // The copy below overwrites inUse as well, so it must carry 1; with 0 the slot would look free
  // while still being rewritten.
  fresh.inUse = 1;
  std::memcpy(static_cast<void*>(slot), &fresh, sizeof fresh);
  // The release order makes the wiped contents visible before the slot can be seen as free.
  std::atomic_ref<uint8_t>(slot->inUse).store(0, std::memory_order_release);
}

// Takes the transaction's record locks for its holder: exclusive, without
// waiting (nobody else is attached while the open recovers).
void lockTouched(DsmContext* context, const PreparedHold& hold, UserControl* holder) {
  DsmContext* locker = slotContext(context, holder);
  if (locker == nullptr) return;
  for (const TouchedRecord& record : hold.records) {
    // A lock key needs the table, so a record whose table stayed unknown gets no lock.
    if (record.table == 0) continue;
    const LockKey key{record.table, record.recordId};
    const int status = lkLockRequest(locker, &key, kLockX | kLockRequestNoWait, kLockKindRecord, "prepared", nullptr);
    // One refused lock is logged and the rest are still tried.
    if (status != 0) {
      dbLogMessage(context, "%BThe lock of record %l of table %d for prepared transaction %d is not held again (%d).",
                   {{int64_t{record.recordId}, record.table, hold.transaction, status}});
    }
  }
  dbContextFree(locker);
}

}  // namespace
}  // namespace lockreplay

int tlPreparedLocksRetake(DsmContext* context) {
  TmControl* tm = tmControl(context);
  const TranTable* table = tmTable(context);
  if (lkTable(context) == nullptr || tm == nullptr || table == nullptr) return 0;
  std::vector<PreparedHold> holds;
  // The mask is the highest index, not the size: a mask of 63 visits 64 entries.
  for (uint32_t slot = 0; slot <= table->mask; ++slot) {
    // Only the number is copied, so nothing points into the shared table during the long log read.
    const TranEntry& entry = table->entries[slot];
    if (entry.state == kTranPreparing || entry.state == kTranPrepared) holds.push_back({entry.number, false, {}, {}});
  }
  if (holds.empty()) return 0;
  gatherTouched(context, holds);
  int held = 0;
  for (const PreparedHold& hold : holds) {
    UserControl* holder = claimHolder(context, hold.transaction);
    // A transaction without a holder is left out of the count, and the others still get theirs.
    if (holder == nullptr) {
      dbLogMessage(context, "%BNo user slot is free to hold the locks of prepared transaction %d.",
                   {{hold.transaction}});
      continue;
    }
    latchLock(context, MTL_TXT);
    // The entry is looked up again under the latch and its number compared, so that only this
    // transaction's entry is given the holder's user number.
    if (TranEntry* entry = tmEntry(context, hold.transaction); entry != nullptr && entry->number == hold.transaction) {
      entry->userNumber = static_cast<uint16_t>(holder->userNumber);
    }
    // Must match the decrement in tlPreparedLocksRelease, which does nothing while this count is
    // 0.
    ++tm->preparedHolders;
    latchUnlock(context, MTL_TXT);
    lockTouched(context, hold, holder);
    ++held;
  }
  return held;
}

void tlPreparedLocksRelease(DsmContext* context, int32_t transaction) {
  TmControl* tm = tmControl(context);
  // An unlatched atomic read, so that ending a transaction costs no slot search when nothing is
  // held.
  if (tm == nullptr || transaction == 0 || std::atomic_ref<int32_t>(tm->preparedHolders).load() <= 0) return;
  const DbSharedControl* control = context->environment->control;
  for (int n = 0; n < control->totalSlots; ++n) {
    UserControl* slot = dbUserSlot(context, n);
    // All of these must match: another user's slot, in use, marked as a prepared holder, and
    // carrying this transaction.
    if (slot == nullptr || slot == context->user || !slot->inUse || (slot->slotFlags & kSlotPrepared) == 0 ||
        slot->transaction != transaction) {
      continue;
    }
    DsmContext* holder = slotContext(context, slot);
    if (holder == nullptr) return;
    slot->transaction = 0;
    // The locks go while the slot is still claimed; freed earlier, it could be taken by a new user
    // whose locks would then be released too.
    lkReleaseAllUserLocks(holder, 0);
    dbContextFree(holder);
    freeHolder(slot);
    latchLock(context, MTL_TXT);
    // Lowered only after the slot is freed, so the count does not reach 0 while this holder
    // remains.
    --tm->preparedHolders;
    latchUnlock(context, MTL_TXT);
    return;
  }
}
