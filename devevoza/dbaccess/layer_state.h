// The session-wide state of the database access layer: the slot table and
// its header, the type list, the current database with its stack, and the
// values of the transaction across the connected databases. Internal to
// the layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devevoza/dbaccess/db_types.h"

namespace dbaccess {

struct TransactionState {
  int enlisted = 0;
  int firstEnlisted = -1;
  int twoPhase = 0;
  bool twoPhaseOn = true;  // off with -ntp
  int coordinator = -1;
  std::string coordinatorNickname;
  int32_t coordinatorTransaction = -1;
  bool multiCommit = false;
};

struct LayerState {
  // The slot table's header.
  uint8_t dispatchBlocked = 0;
  uint8_t transactionState = 0;  // 0 none, 1 open, 2 being undone or ended
  // Usable slots, then the terminator.
  std::vector<DbSlot> slots;
  std::vector<DbTransactionRecord> transactionRecords;
  // The slots' logical names: the slot's own copy, which outlives the
  // connection manager's entry of a disconnect that waits.
  std::vector<std::string> names;
  DbTypeRecord* types = nullptr;
  bool pendingWork = false;
  bool ready = false;
  bool resetRunning = false;
  int tempSlot = -1;
  int timeSource = -1;  // the slot the time is read from; -1 the local clock
  DbCurrentDb current{};
  DbConnectRecord* stack[kDbCurrentDepth] = {};
  int depth = 0;
  TransactionState transaction;
  uint32_t serial = 0;
};

LayerState& layer();

// The usable slot, or null (a number outside the table, or before the
// table exists).
DbSlot* usableSlot(int slot);
// The current database: all seven values from the slot's connection, or
// all cleared.
void makeCurrent(const DbSlot& slot);
void clearCurrent();
void setCurrent(const DbCurrentDb& current);

// Saves the seven current values and puts them all back when it goes, on
// every path.
class SavedCurrent {
 public:
  SavedCurrent() : saved_(layer().current) {}
  ~SavedCurrent() { setCurrent(saved_); }
  SavedCurrent(const SavedCurrent&) = delete;
  SavedCurrent& operator=(const SavedCurrent&) = delete;

 private:
  DbCurrentDb saved_;
};

// The no-update flag of a slot's connection as the selection computes it.
bool noUpdate(const DbSlot& slot);
// Whether updates of the slot's database are refused (-RO or no-update).
bool updatesRefused(const DbSlot& slot);
// Enlists the slot in the open transaction (the slot is current).
void enlist(DbSlot& slot);
// The usable slots, in order.
template <typename Visit>
void forEachSlot(Visit visit) {
  for (DbSlot& slot : layer().slots)
    if (slot.flags != kSlotTerminator) visit(slot);
}

}  // namespace dbaccess
