/*
 * Keeps a database's before-image notes in a vector in process memory and offers them through the
 * same method table as any other log. put appends a note and hands out its address, and readPrev
 * walks back from an address one note at a time, as a backout does. All state hangs off the
 * environment, so the log must be opened before a method is called and the method table itself can
 * be shared.
 */
#include "devevoza/dbmgr/om/temporary_log.h"

#include <cstdint>
#include <vector>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/txe_lock.h"

namespace {

// Notes per address block: an address is {1 + index / k, 1 + index % k},
// so that no note's address is {0, 0}.
constexpr int64_t kNotesPerBlock = 4096;

struct TemporaryLog {
  std::vector<std::vector<uint8_t>> notes;
  TxeControl txe{};
  uint16_t pendingFlags = 0;
};

TemporaryLog& logOf(DsmContext* context) {
  return *static_cast<TemporaryLog*>(context->environment->temporaryLog);
}

// With 4096 notes a block, index 0 is {1, 1}, index 4095 is {1, 4096} and index 4096 is {2, 1};
// indexOf reverses this exactly.
BiAddress addressOf(int64_t index) {
  return {static_cast<int32_t>(1 + index / kNotesPerBlock), static_cast<int32_t>(1 + index % kNotesPerBlock)};
}

int64_t indexOf(BiAddress address) {
  return (int64_t{address.block} - 1) * kNotesPerBlock + (address.offset - 1);
}

uint64_t put(DsmContext* context, std::span<const uint8_t> framed, BiAddress* end) {
  TemporaryLog& log = logOf(context);
  log.notes.emplace_back(framed.begin(), framed.end());
  const auto index = static_cast<int64_t>(log.notes.size()) - 1;
  *end = addressOf(index);
  // Positions count from 1, so the first note returns 1.
  return static_cast<uint64_t>(index) + 1;
}

int32_t lastBlock(DsmContext* context) {
  const TemporaryLog& log = logOf(context);
  return log.notes.empty() ? 0 : addressOf(static_cast<int64_t>(log.notes.size()) - 1).block;
}

uint16_t takePendingFlags(DsmContext* context) {
  TemporaryLog& log = logOf(context);
  const uint16_t flags = log.pendingFlags;
  log.pendingFlags = 0;
  return flags;
}

TxeControl* txe(DsmContext* context) { return &logOf(context).txe; }

bool readPrev(DsmContext* context, BiAddress* position, std::vector<uint8_t>* framed) {
  const TemporaryLog& log = logOf(context);
  const int64_t index = indexOf(*position);
  // The block and offset tests also end a backward walk: after note 0 the position becomes {0, 0},
  // which the next call refuses.
  if (position->block < 1 || position->offset < 1 || index >= static_cast<int64_t>(log.notes.size())) {
    return false;
  }
  *framed = log.notes[static_cast<size_t>(index)];
  *position = index == 0 ? BiAddress{} : addressOf(index - 1);
  return true;
}

// Never synced: the database is not recovered.
void flushTo(DsmContext*, uint64_t) {}

constexpr BiLogMethods kTemporaryLog{put, lastBlock, takePendingFlags, txe, readPrev, flushTo};

}  // namespace

const BiLogMethods* dbTemporaryLogOpen(DbEnvironment* environment) {
  // A second open keeps the existing log and its notes.
  if (!environment->temporaryLog) environment->temporaryLog = new TemporaryLog;
  return &kTemporaryLog;
}

void dbTemporaryLogClose(DbEnvironment* environment) {
  delete static_cast<TemporaryLog*>(environment->temporaryLog);
  environment->temporaryLog = nullptr;
}

void dbTemporaryLogTrim(DsmContext* context) {
  // Clearing restarts addresses at {1, 1}, so an address kept by a live transaction would then
  // name a different note or none.
  if (!context->environment->temporaryLog || tmActiveCount(context) != 0) return;
  logOf(context).notes.clear();
}
