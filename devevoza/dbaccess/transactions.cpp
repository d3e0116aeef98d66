// The transaction across the connected databases: enlistment on first use,
// the commit of one database, of several in two phases and under a
// coordinator database, and the undo passes.
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"

namespace dbaccess {

// Callers have checked that the slot is not yet enlisted; a second call would count it twice and
// begin its transaction again.
void enlist(DbSlot& slot) {
  LayerState& s = layer();
  TransactionState& t = s.transaction;
  slot.flags |= kSlotEnlisted;
  s.transactionRecords.at(slot.number).number = -1;
  dbEntryOf<kTypeTransactionBegin>(slot.type)();
  // The first slot is remembered so that a transaction with a single database can commit without
  // searching the table.
  if (t.enlisted == 0) t.firstEnlisted = slot.number;
  ++t.enlisted;
  if (!slot.state.nickname[0]) return;
  if (t.twoPhaseOn) ++t.twoPhase;
  // The first database with a nickname becomes coordinator, and a later one replaces it only if it
  // prefers the role. If A and then B enlist, A stays unless B has preferCoordinator. Databases
  // without a nickname are counted as enlisted but never coordinate.
  if (t.twoPhase != 0 && (t.coordinatorNickname.empty() || slot.state.preferCoordinator)) {
    t.coordinator = slot.number;
    t.coordinatorNickname = slot.state.nickname;
    t.coordinatorTransaction = -1;
  }
}

}  // namespace dbaccess

using namespace dbaccess;

namespace {

// The enlisted slots in slot order, taken before a pass changes their flags.
std::vector<DbSlot*> enlistedSlots(int except = -1) {
  std::vector<DbSlot*> out;
  forEachSlot([&](DbSlot& slot) {
    if ((slot.flags & kSlotEnlisted) && slot.number != except) out.push_back(&slot);
  });
  return out;
}

void clearCoordinator() {
  TransactionState& t = layer().transaction;
  t.coordinator = -1;
  t.coordinatorNickname.clear();
  t.coordinatorTransaction = -1;
}

template <int Position, typename... A>
int callOn(DbSlot& slot, A... args) {
  // The entries work on the current database, so the slot is made current before each call.
  makeCurrent(slot);
  return dbEntryOf<Position>(slot.type)(args...);
}

// The transaction is undone over every database: both undo passes.
int undoAfterFailure(int twoPhase) {
  msgn(kMsgTransactionUndone);
  // The first pass keeps the slots enlisted so that the second finds them again; the second takes
  // them out and closes postponed disconnects.
  dbdTransactionEnd(0, twoPhase);
  dbdTransactionEnd(1, twoPhase);
  layer().transaction.multiCommit = false;
  condSetBit10();
  return kDbStop;
}

int committed() {
  layer().transactionState = 0;
  dbDisconnectPending();
  return 0;
}

// Phase 2 over the slots: all sends, then all finishes; the failures.
int phase2(const std::vector<DbSlot*>& slots) {
  // Every database gets its send before the first finish is called. Send results are not looked
  // at; the finish decides whether a database failed.
  for (DbSlot* slot : slots) callOn<kTypePhase2Send>(*slot);
  int failures = 0;
  for (DbSlot* slot : slots) {
    slot->flags &= ~kSlotEnlisted;
    if (callOn<kTypePhase2Finish>(*slot) != 0) ++failures;
  }
  return failures;
}

}  // namespace

int dbTransactionBegin() {
  LayerState& s = layer();
  if (s.dispatchBlocked) return kDbStop;
  // No database is enlisted here; each joins when it is first selected with an enlist request.
  s.transactionState = 1;
  clearCoordinator();
  s.transaction.firstEnlisted = -1;
  s.transaction.enlisted = 0;
  s.transaction.twoPhase = 0;
  return 0;
}

int dbTransactionEndAll() {
  LayerState& s = layer();
  TransactionState& t = s.transaction;
  if (s.dispatchBlocked) return kDbStop;
  SavedCurrent saved;
  // With no database enlisted, firstEnlisted is -1, no slot is found and the commit succeeds at
  // once. With one, phase 1 is skipped, as there is nothing to agree with.
  if (t.enlisted < 2) {
    clearCoordinator();
    DbSlot* slot = dbSlotAt(t.firstEnlisted);
    t.firstEnlisted = -1;
    if (slot && (slot->flags & kSlotEnlisted) && slot->type) {
      callOn<kTypePhase2Send>(*slot);
      slot->flags &= ~kSlotEnlisted;
      if (callOn<kTypePhase2Finish>(*slot) != 0) return undoAfterFailure(0);
    }
    return committed();
  }
  t.firstEnlisted = -1;
  // Commit under a coordinator needs both a chosen coordinator and at least one database counted
  // for two phases.
  if (t.coordinator >= 0 && t.twoPhase > 0) return dbTransactionCommit2pc();
  clearCoordinator();

  const std::vector<DbSlot*> slots = enlistedSlots();
  t.multiCommit = true;
  for (DbSlot* slot : slots) {
    callOn<kTypePhase1Send>(*slot, nullptr);
    slot->flags &= ~kSlotUpdated;
  }
  int failures = 0;
  for (DbSlot* slot : slots)
    if (callOn<kTypePhase1Finish>(*slot, nullptr) != 0) ++failures;
  // Nothing has been committed after phase 1, so one failure can still undo all databases.
  if (failures) return undoAfterFailure(0);

  failures = phase2(slots);
  t.multiCommit = false;
  if (failures == 0) return committed();
  // With three databases enlisted and one failure, two have committed and cannot be taken back, so
  // only a message is given. With three failures none has committed and the undo runs.
  if (t.enlisted > failures) {
    msgn(kMsgPartlyCommitted);
  } else {
    if (t.enlisted < failures) msgn(kMsgMoreFailures);
    undoAfterFailure(0);
  }
  condSetBit10();
  return kDbStop;
}

int dbTransactionCommit2pc() {
  LayerState& s = layer();
  TransactionState& t = s.transaction;
  if (s.dispatchBlocked) return kDbStop;
  SavedCurrent saved;
  DbSlot* coordinator = dbSlotAt(t.coordinator);
  if (!coordinator || !coordinator->type) return undoAfterFailure(1);
  const std::vector<DbSlot*> others = enlistedSlots(t.coordinator);

  // The coordinator goes through phase 1 alone. The others are then sent the transaction number it
  // works with, so they must not start before it has finished.
  bool failed = callOn<kTypePhase1Send>(*coordinator, &t.coordinatorTransaction) != 0 ||
                callOn<kTypePhase1Finish>(*coordinator, &t.coordinatorTransaction) != 0;
  if (!failed) {
    t.multiCommit = true;
    int failures = 0;
    for (DbSlot* slot : others) {
      // Unlike in the plain commit, a failing send counts here too.
      if (callOn<kTypePhase1Send>(*slot, &t.coordinatorTransaction) != 0) ++failures;
      slot->flags &= ~kSlotUpdated;
    }
    for (DbSlot* slot : others)
      if (callOn<kTypePhase1Finish>(*slot, nullptr) != 0) ++failures;
    failed = failures != 0;
  }
  if (failed) return undoAfterFailure(1);

  // Once the coordinator has committed, the participants follow; a
  // coordinator that fails leaves them prepared.
  coordinator->flags &= ~kSlotEnlisted;
  if (callOn<kTypePhase2Send>(*coordinator) != 0 || callOn<kTypePhase2Finish>(*coordinator) != 0) {
    msgn(kMsgCoordinatorFailed, {t.coordinatorTransaction, t.coordinatorNickname.c_str()});
    return kDbStop;
  }
  const int failures = phase2(others);
  t.multiCommit = false;
  if (failures) {
    msgn(failures <= t.enlisted ? kMsgParticipantsFailed : kMsgMoreFailures);
    condSetBit10();
    return kDbStop;
  }
  clearCoordinator();
  return committed();
}

int dbdTransactionEnd(int final, int twoPhase) {
  LayerState& s = layer();
  if (s.transactionState == 0) return 0;
  // State 2 after the first pass keeps bit 0 clear, so nothing is enlisted between the passes, and
  // is not 0, so the second pass still runs.
  s.transactionState = final ? 0 : 2;
  SavedCurrent saved;
  // Read before the loop, which changes the current database with every slot.
  const bool noUpdateNow = dbNoUpdateFlag() != 0;
  for (DbSlot* slot : enlistedSlots()) {
    if (final) slot->flags &= ~(kSlotUpdated | kSlotEnlisted);
    makeCurrent(*slot);
    if (!slot->connection || slot->connection->readOnly ||
        (slot->state.typeCode == kDbTypeCodeDevevoza && noUpdateNow))
      continue;
    // The two-phase request reaches only databases with a nickname; the others get 0 and undo as
    // in a plain transaction.
    dbEntryOf<kTypeTransactionEnd>(slot->type)(final, slot->state.nickname[0] ? twoPhase : 0);
  }
  if (final) dbDisconnectPending();
  return 0;
}

int dbCommitInProgress() { return layer().transaction.multiCommit ? 1 : 0; }
