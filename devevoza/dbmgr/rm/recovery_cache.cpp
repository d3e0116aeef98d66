// The record work areas of a delete's undo, per user and, during crash
// recovery, per transaction-table slot.
#include "devevoza/dbmgr/rm/recovery_cache.h"

#include <map>
#include <mutex>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"

namespace recoverycache {
namespace {

// Users of several threads back out at once: the maps themselves are
// guarded, and each user touches only its own record (or, in recovery, the
// one user its transactions' records), which stays put while others come
// and go.
std::mutex guard;
std::map<const DsmContext*, RecordWork> userRecords;
std::map<const DbEnvironment*, std::vector<RecordWork>> slotTables;

}  // namespace
}  // namespace recoverycache

int rmRecoveryCacheInit(DsmContext* context) {
  const TranTable* table = tmTable(context);
  const size_t slots = table == nullptr ? 1 : size_t{table->mask} + 1;
  {
    std::lock_guard<std::mutex> lock(recoverycache::guard);
    const auto [at, made] = recoverycache::slotTables.try_emplace(context->environment);
    if (made) {
      at->second.resize(slots);
      return 0;
    }
  }
  dbMessageNumber(context, kMsgRecoveryCacheExists);
  return -1;
}

void rmRecoveryCacheFree(DsmContext* context) {
  std::lock_guard<std::mutex> lock(recoverycache::guard);
  recoverycache::slotTables.erase(context->environment);
  recoverycache::userRecords.erase(context);
}

RecordWork& rmRecordWork(DsmContext* context) {
  std::lock_guard<std::mutex> lock(recoverycache::guard);
  const auto table = recoverycache::slotTables.find(context->environment);
  if (table == recoverycache::slotTables.end()) return recoverycache::userRecords[context];
  const auto slot = static_cast<size_t>(tmSlotIndex(context, context->user->transaction));
  return table->second.at(slot);
}

void rmRecordWorkDone(DsmContext* context) {
  std::lock_guard<std::mutex> lock(recoverycache::guard);
  const auto table = recoverycache::slotTables.find(context->environment);
  if (table == recoverycache::slotTables.end()) {
    recoverycache::userRecords.erase(context);
    return;
  }
  // The buffer of a large record is not kept for the transaction's next
  // delete.
  RecordWork& work = table->second.at(static_cast<size_t>(tmSlotIndex(context, context->user->transaction)));
  work.state = 0;
  std::vector<uint8_t>().swap(work.bytes);
}
