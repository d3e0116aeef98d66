/*
 * Keeps the table of open transactions that the processes of a database share, and hands out their
 * numbers. A number masked by the slot mask gives its slot, so lookups need no search, but the
 * number stored there must be compared because later transactions reuse the slot. A start counts
 * on from the number in the master block, passes over slots in use, reserves an entry and stores
 * the new number back. Setup or attach comes first; without a table the queries answer as if no
 * transaction were open. MTL_TXT guards changes to entries and limits.
 */
#include "devevoza/dbmgr/rl/transaction_table.h"

#include "devevoza/dbmgr/transactions.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/process_hooks.h"

namespace {

TmClusterCounter installedClusterCounter = nullptr;
// The master block's buffer while a change to it is being logged.
thread_local BufferControl* heldMaster = nullptr;

constexpr int32_t kLargestNumber = 0x7FFFFFFF;

// The struct declares one entry but is allocated with mask + 1 of them: a mask of 7 gives 8 + 8 *
// 32 = 264 bytes.
size_t tableBytes(uint32_t mask) { return offsetof(TranTable, entries) + (size_t{mask} + 1) * sizeof(TranEntry); }

TranTable* tableOf(DsmContext* context) {
  const TmControl* tm = context->environment->transactions;
  return tm == nullptr ? nullptr : static_cast<TranTable*>(stAddress(context, tm->table));
}

// The log's cluster start checkpoints the table; a cluster stays in use
// while a transaction that began in it is live.
void installLogHooks() {
  rlSetClusterStartWriter(rlInmemWrite);
  rlSetClusterInUse(tmClusterInUse);
}

uint16_t masterU16(DsmContext* context, int offset) {
  BufferControl* master = bmLockMasterBlock(context, kBmShare);
  if (master == nullptr) return 0;
  const uint16_t value = loadLE16(bmBlockAddress(context, master) + offset);
  bmReleaseBuffer(context, master);
  return value;
}

// 41 gives 42, and 0x7FFFFFFF gives 1. Zero is skipped because it stands for no transaction, and
// 64-bit arithmetic keeps the step from overflowing.
int64_t nextCandidate(int64_t number) { return number >= kLargestNumber ? 1 : number + 1; }

}  // namespace

// Without a before-image log only the session's temporary database keeps
// transactions.
bool tmUntracked(DsmContext* context) {
  if (tableOf(context) == nullptr) return true;
  return rlBiLog() == nullptr && context->environment->databaseKind != kDatabaseTemporary;
}

bool tmStopping(DsmContext* context) {
  const DbEnvironment* environment = context->environment;
  return (environment->processKind & kProcessShuttingDown) != 0 || environment->stop ||
         context->user->toldToLeave != 0;
}

// Rounds up to a power of two so that a mask can pick the slot: for 5 the size grows 1, 2, 4, 8
// and 7 is returned. Zero or a negative maximum counts as 1 and returns 0.
uint32_t tmMaskFor(int maximum) {
  uint32_t size = 1;
  while (size < static_cast<uint32_t>(std::max(maximum, 1))) size <<= 1;
  return size - 1;
}

int tmTableLimit(DsmContext* context) {
  if (rlBiLog() == nullptr) return 1;
  const int blockSize = masterU16(context, kMbBiBlockSize);
  const int64_t cluster = int64_t{masterU16(context, kMbClusterSize)} * kBiClusterUnitBytes;
  if (blockSize <= kBiBlockHeader || cluster < blockSize) return 1;
  // Block headers hold no notes, so only the rest of each block counts. Half of 65,536 usable
  // bytes, at 32 bytes an entry, allows 1,024 entries; the upper clamp fits the 16-bit maximum.
  const int64_t usable = int64_t{blockSize - kBiBlockHeader} * (cluster / blockSize);
  return static_cast<int>(std::clamp<int64_t>(usable / 2 / static_cast<int64_t>(sizeof(TranEntry)), 1, 0xFFFF));
}

TmControl* tmControl(DsmContext* context) { return context->environment->transactions; }
TranTable* tmTable(DsmContext* context) { return tableOf(context); }

// The record and the table live in the shared pool (the private one of a
// single-user database), so that every process of the database uses one.
int tmTableInit(DsmContext* context, int size) {
  DbEnvironment* environment = context->environment;
  StoragePool* pool = bkSharedPool(context);
  const int maximum = std::clamp(size, 1, tmTableLimit(context));
  const uint32_t mask = tmMaskFor(maximum);
  latchLock(context, MTL_TXT);
  if (environment->transactions == nullptr) {
    environment->transactions = static_cast<TmControl*>(stGetZeroedEx(context, pool, sizeof(TmControl), 0));
  }
  TmControl* tm = environment->transactions;
  // The new table is obtained before the old one is freed, so a failed allocation leaves an
  // existing table in use.
  auto* table = tm == nullptr ? nullptr : static_cast<TranTable*>(stGetZeroedEx(context, pool, tableBytes(mask), 0));
  if (table == nullptr) {
    latchUnlock(context, MTL_TXT);
    return -1;
  }
  table->maximum = static_cast<uint16_t>(maximum);
  table->mask = mask;
  if (TranTable* old = tableOf(context)) stFree(context, pool, old);
  *tm = TmControl{};
  tm->table = stSharedPointer(context, table);
  // Other processes find the record through the shared control, so it is published after its table
  // pointer is set.
  environment->control->transactions = stSharedPointer(context, tm);
  latchUnlock(context, MTL_TXT);
  installLogHooks();
  // A database with a coordinator nickname takes part in two-phase commit:
  // its ready-to-commit table exists from the start.
  if (environment->databaseKind != kDatabaseTemporary && bilog::masterU8(context, kMbCoordinator) != 0) {
    tmReadyTableCreate(context);
  }
  return 0;
}

void tmTableAttach(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  environment->transactions = static_cast<TmControl*>(stAddress(context, environment->control->transactions));
  // An attaching process has not run tmTableInit, so it sets the log hooks itself.
  if (environment->transactions != nullptr) installLogHooks();
}

void tmTableFree(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  TmControl* tm = environment->transactions;
  tmReadyTableFree(context);
  if (tm == nullptr) return;
  StoragePool* pool = bkSharedPool(context);
  // The table goes before the record, because its address is found only through the record.
  if (TranTable* table = tableOf(context)) stFree(context, pool, table);
  stFree(context, pool, tm);
  environment->transactions = nullptr;
  environment->control->transactions = 0;
}

// Lowers the limits in place and never raises them, since the storage was sized for the old mask.
// If tmTableLimit allows it, asking for 5 on a table of 20 with mask 31 leaves maximum 5 and mask
// 7; asking for 30 changes nothing.
int tmTableShrink(DsmContext* context, int size) {
  TranTable* table = tableOf(context);
  if (table == nullptr) return -1;
  const int maximum = std::clamp(size, 1, tmTableLimit(context));
  latchLock(context, MTL_TXT);
  if (maximum < table->maximum) {
    table->maximum = static_cast<uint16_t>(maximum);
    table->mask = std::min(table->mask, tmMaskFor(maximum));
  }
  latchUnlock(context, MTL_TXT);
  return 0;
}

int tmTableClear(DsmContext* context) {
  TranTable* table = tableOf(context);
  if (table == nullptr || (context->user->userKind >> 8) != kReplicationAgentKind) return -1;
  latchLock(context, MTL_TXT);
  // An all-zero entry is free and has number 0, the two things a start asks of a slot.
  std::memset(table->entries, 0, (size_t{table->mask} + 1) * sizeof(TranEntry));
  table->live = 0;
  latchUnlock(context, MTL_TXT);
  return 0;
}

int32_t tmCurrentTransNum(DsmContext* context) { return context->user->transaction; }

int tmSlotIndex(DsmContext* context, int32_t number) {
  const TranTable* table = tableOf(context);
  return table == nullptr ? 0 : static_cast<int>(static_cast<uint32_t>(number) & table->mask);
}

// Returns the slot the number maps to, whoever holds it: with mask 7, numbers 13 and 21 both give
// slot 5. Callers must compare entry->number before they use the rest.
TranEntry* tmEntry(DsmContext* context, int32_t number) {
  TranTable* table = tableOf(context);
  return table == nullptr ? nullptr : &table->entries[static_cast<uint32_t>(number) & table->mask];
}

int32_t tmSlotTransNum(DsmContext* context, int slot) {
  const TranTable* table = tableOf(context);
  if (table == nullptr || slot < 0 || static_cast<uint32_t>(slot) > table->mask) return 0;
  return table->entries[slot].number;
}

// Ended means that the slot no longer carries the number. The state is not looked at, so a
// committing transaction still counts as open.
bool tmIsEnded(DsmContext* context, int32_t number) {
  const TranEntry* entry = tmEntry(context, number);
  return entry == nullptr || entry->number != number;
}

// Looser than tmIsEnded: a transaction already committing counts as done although its entry still
// carries the number.
bool tmIsDone(DsmContext* context, int32_t number) {
  const TranEntry* entry = tmEntry(context, number);
  return entry == nullptr || entry->state == kTranFree || entry->state == kTranCommitting || entry->number != number;
}

int tmActiveCount(DsmContext* context) {
  const TranTable* table = tableOf(context);
  if (table == nullptr) return 0;
  latchLock(context, MTL_TXT);
  const int live = table->live;
  latchUnlock(context, MTL_TXT);
  return live;
}

int tmPreparedCount(DsmContext* context) {
  const TranTable* table = tableOf(context);
  int prepared = 0;
  for (uint32_t slot = 0; table != nullptr && slot <= table->mask; ++slot) {
    const uint8_t state = table->entries[slot].state;
    if (state == kTranPreparing || state == kTranPrepared) ++prepared;
  }
  return prepared;
}

int tmTransactionInfo(DsmContext* context, int32_t* number, int32_t* slot, int32_t* startTime) {
  const int32_t current = context->user->transaction;
  *number = current;
  *slot = current == 0 ? 0 : tmSlotIndex(context, current);
  const TranEntry* entry = current == 0 ? nullptr : tmEntry(context, current);
  *startTime = entry == nullptr ? 0 : static_cast<int32_t>(entry->startTime);
  return 0;
}

bool tmClusterInUse(DsmContext* context, uint32_t counter) {
  const TranTable* table = tableOf(context);
  if (table == nullptr) return false;
  for (uint32_t slot = 0; slot <= table->mask; ++slot) {
    const TranEntry& entry = table->entries[slot];
    // Backout reads notes back to the begin note, so the clusters from that one onward are needed.
    // An entry begun in cluster 12 holds 12 and 15 but not 11. Allocated entries have no begin
    // note yet and do not count.
    if (entry.state >= kTranActive && entry.beginCluster <= counter) return true;
  }
  return false;
}

void tmSetClusterCounter(TmClusterCounter counter) { installedClusterCounter = counter; }
uint32_t tmClusterCounter(DsmContext* context) {
  if (installedClusterCounter != nullptr) return installedClusterCounter(context);
  const BiControl* log = rlBiControlOf(context);
  return log != nullptr ? log->counter : 0;
}

// Avoids locking the master again when the user already has it: the user's buffer stack is
// searched from the newest entry down, and only a miss takes a share lock.
uint32_t tmMasterLastTransactionRead(DsmContext* context) {
  const AreaDescriptor* schema = bkAreaDescriptor(context, kAreaSchema);
  if (schema == nullptr) return 0;
  const int32_t dbkey = 1 << schema->recordBits;
  const UserControl* user = context->user;
  for (int i = user->bufferDepth - 1; i >= 0; --i) {
    const auto* buffer = static_cast<BufferControl*>(stAddress(context, user->bufferStack[i]));
    if (buffer != nullptr && buffer->area == kAreaSchema && buffer->number == dbkey) {
      return loadLE32(bmBlockAddress(context, const_cast<BufferControl*>(buffer)) + kMbLastTransaction);
    }
  }
  BufferControl* master = bmLockMasterBlock(context, kBmShare);
  const uint32_t last = loadLE32(bmBlockAddress(context, master) + kMbLastTransaction);
  bmReleaseBuffer(context, master);
  return last;
}

// Returns with the master still locked, so that the caller can store a new number before another
// start reads the old one; tmMasterUnlock must follow. A master this thread already holds for
// logging is reused instead of locked a second time.
uint32_t tmMasterLastTransaction(DsmContext* context, BufferControl** held) {
  if (heldMaster != nullptr) {
    *held = heldMaster;
  } else {
    *held = bmLockMasterBlock(context, kBmExclusive);
  }
  return loadLE32(bmBlockAddress(context, *held) + kMbLastTransaction);
}

void tmMasterUnlock(DsmContext* context, BufferControl* master) {
  // A borrowed buffer stays locked for whoever set it with tmMasterHeld.
  if (master != heldMaster) bmReleaseBuffer(context, master);
}

void tmMasterHeld(BufferControl* master) { heldMaster = master; }

void tmStartTransaction(DsmContext* context) {
  UserControl* user = context->user;
  // Nothing is reserved on this path and user->transaction is left alone, so a return does not
  // prove that a transaction was started.
  if (tmUntracked(context) || tmStopping(context)) return;
  if (user->transaction != 0) dbFatalMessage(context, kMsgTransactionOpen, {{int{user->userNumber}}});
  if ((user->transactionFlags & (kTxPrepared | kTxPreparedMet)) != 0) {
    dbFatalMessage(context, kMsgPreparedPending, {{int{user->userNumber}}});
  }
  user->transactionFlags &= kTxKept;
  TranTable* table = tableOf(context);
  // MTL_MTX is taken before MTL_TXT and released after it throughout; one fixed order keeps two
  // starters from deadlocking on the pair.
  latchLock(context, MTL_MTX);
  latchLock(context, MTL_TXT);
  // Allocated entries are not live yet but hold their slots too: with
  // every usable slot taken the search below would never end.
  int busy = 0;
  for (uint32_t slot = 0; slot < table->maximum && slot <= table->mask; ++slot) {
    if (table->entries[slot].state != kTranFree) ++busy;
  }
  if (table->live >= table->maximum || busy >= table->maximum) {
    latchUnlock(context, MTL_TXT);
    latchUnlock(context, MTL_MTX);
    dbFatalMessage(context, kMsgTableFull, {{int{table->maximum}}});
  }
  BufferControl* master = nullptr;
  int64_t number = nextCandidate(tmMasterLastTransaction(context, &master));
  for (;;) {
    const uint32_t slot = static_cast<uint32_t>(number) & table->mask;
    // With maximum 5 and mask 7, number 13 falls on slot 5, which is not usable, so the search
    // jumps to (13 | 7) + 1 = 16 and slot 0.
    if (slot >= table->maximum) {
      // The rest of this round of slots lies above the maximum.
      number = (number | table->mask) + 1;
      if (number > kLargestNumber) number = 1;
      continue;
    }
    const TranEntry& entry = table->entries[slot];
    // A slot in use is passed over rather than waited for, so the numbers handed out can have
    // gaps.
    if (entry.state != kTranFree) {
      number = nextCandidate(number);
      continue;
    }
    if (entry.number != 0) {
      latchUnlock(context, MTL_TXT);
      latchUnlock(context, MTL_MTX);
      dbMessageNumber(context, kMsgSlotStillHeld, {{static_cast<int>(slot), int64_t{entry.number}}});
      latchLock(context, MTL_MTX);
      latchLock(context, MTL_TXT);
      number = nextCandidate(number);
      continue;
    }
    break;
  }
  TranEntry& entry = table->entries[static_cast<uint32_t>(number) & table->mask];
  std::memset(&entry, 0, sizeof entry);
  entry.state = kTranAllocated;
  entry.userNumber = static_cast<uint16_t>(user->userNumber);
  entry.number = static_cast<int32_t>(number);
  user->transaction = static_cast<int32_t>(number);
  user->recordOps = 0;
  user->lastSavepoint = 0;
  // The number is stored while the master is still locked, so the next start counts on from it and
  // two starters cannot pick the same one.
  storeLE32(bmBlockAddress(context, master) + kMbLastTransaction, static_cast<uint32_t>(number));
  bmMarkModified(context, master, 0);
  tmMasterUnlock(context, master);
  latchUnlock(context, MTL_TXT);
  latchUnlock(context, MTL_MTX);
}

void tmDelayedCommitMark(DsmContext* context, uint32_t time) {
  TmControl* tm = tmControl(context);
  if (tm == nullptr || context->environment->control->delayedCommit <= 0) return;
  for (uint32_t& stamp : tm->delayedStamps) {
    // A stamp already set is kept, so each log remembers its earliest unforced commit: marks at
    // 100 and 105 leave 100.
    if (stamp == 0) stamp = time;
  }
}

void rlCommitTimerClear(DsmContext* context, int which) {
  TmControl* tm = tmControl(context);
  if (tm == nullptr) return;
  // The argument is not an index: 2 resets stamp 0, 0 resets stamp 1, and other values do nothing.
  if (which == 2) tm->delayedStamps[0] = 0;
  if (which == 0) tm->delayedStamps[1] = 0;
}

int tmBeginTransaction(DsmContext* context) {
  tmStartTransaction(context);
  return 0;
}

uint32_t tmNow(DsmContext* context) {
  if (context->environment->databaseKind == kDatabaseTemporary) return 0;
  return static_cast<uint32_t>(rtHooks().clockSeconds());
}

int tmTransactionTakeUp(DsmContext* context, int32_t number) {
  UserControl* user = context->user;
  if (user->transaction != 0) return kTmErrTransactionOpen;
  TranEntry* entry = number > 0 ? tmEntry(context, number) : nullptr;
  const BiControl* log = rlBiControlOf(context);
  if (entry == nullptr || entry->number != number || entry->state != kTranPrepared || log == nullptr) {
    return kTmErrNoTransaction;
  }
  // Copied under MTL_BIB so that block and offset belong to the same note end.
  latchLock(context, MTL_BIB);
  const BiAddress last = log->lastNoteEnd;
  latchUnlock(context, MTL_BIB);
  latchLock(context, MTL_TXT);
  entry->userNumber = static_cast<uint16_t>(user->userNumber);
  latchUnlock(context, MTL_TXT);
  user->transaction = number;
  user->biBlock = last.block;
  user->biOffset = last.offset;
  // kTxKept survives and kTxPrepared is added, so 0x11 becomes 0x12. While that flag is set,
  // tmStartTransaction refuses a new transaction even if user->transaction is 0.
  user->transactionFlags = static_cast<uint8_t>((user->transactionFlags & kTxKept) | kTxPrepared);
  return 0;
}
