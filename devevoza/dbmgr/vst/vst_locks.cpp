// The virtual tables that look into the engine's coordination structures:
// the lock table (per user and whole), per-user lock and I/O counters,
// latches, resources, the transaction-end lock, the transaction table,
// checkpoints, raw blocks, and the per-table and per-index statistics with
// the table that sets their ranges.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/vst/vst_rows.h"
#include "devevoza/dbmgr/vst/vst_tables.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

constexpr int kBlock = -16408;
constexpr int kUserIo = -16409;
constexpr int kLockRequest = -16410;
constexpr int kCheckpoint = -16411;
constexpr int kLock = -16412;
constexpr int kTrans = -16413;
constexpr int kTableStat = -16415;
constexpr int kIndexStat = -16416;
constexpr int kLatch = -16417;
constexpr int kResource = -16418;
constexpr int kTxeLock = -16419;
constexpr int kStatBase = -16420;
constexpr int kUserLock = -16394;

constexpr int kUserLocksShown = 512;
constexpr int kLatchRows = 31;
constexpr int kResourceRows = 23;
constexpr int kCheckpointRows = 8;
constexpr int kCheckpointEntryBytes = 40;

std::atomic<int> statisticsResetDelay{60};

template <typename Build>
int lockRow(DsmContext* context, int table, int32_t row, uint8_t* buffer, int capacity, Build&& build) {
  if (row > vstGetHighRow(context, table)) return kVstNone;
  VstRow r(table, vstFieldCount(table), buffer, capacity);
  if (row == 0 || r.failed()) return r.finish();
  r.number(row);
  build(r);
  return r.finish();
}

// ---- Lock display ----------------------------------------------------------------

// Eight characters: the mode, then U, L, Q, P and H for their bits.
std::string lockFlags(uint16_t flags) {
  constexpr std::pair<int, const char*> kModes[] = {
      {kLockIS, "IS "}, {kLockIX, "IX "}, {kLockS, "S  "}, {kLockSIX, "SIX"}, {kLockX, "X  "}};
  std::string text = "   ";
  for (const auto& [bit, name] : kModes) {
    if (flags & bit) {
      text = name;
      break;
    }
  }
  constexpr std::pair<int, char> kMarks[] = {{kLockUpgradeQueued, 'U'}, {kLockLimbo, 'L'}, {kLockQueued, 'Q'},
                                             {kLockPurge, 'P'}, {kLockNewWaiting, 'H'}};
  for (const auto& [bit, mark] : kMarks) text += (flags & bit) ? mark : ' ';
  return text;
}

bool purgeChain(const LockTableHeader* t, int32_t chain) {
  return chain >= t->chainBase[kLockKindPurge] && chain < t->chainBase[kLockKindRget];
}

// What a row shows of one lock entry, copied under its chain's latch.
struct LockSeen {
  int32_t chain = 0;
  int32_t table = 0;
  int32_t recordId = 0;
  uint16_t flags = 0;
  int ownerNumber = -1;  // -1: no owner
};

LockSeen seeLock(DsmContext* context, int32_t chain, const LockEntry* e) {
  LockSeen s{chain, e->table, e->recordId, e->flags, -1};
  if (e->owner != 0) s.ownerNumber = static_cast<const UserControl*>(stAddress(context, e->owner))->userNumber;
  return s;
}

const LockEntry* lockEntryAt(DsmContext* context, ShmPtr pointer) {
  return pointer ? static_cast<const LockEntry*>(stAddress(context, pointer)) : nullptr;
}

// Where the last `_Lock` row a user fetched was found: the next row
// continues from it rather than walking every chain again.
struct LockPlace {
  int32_t row = 0;
  int32_t chain = 0;
  ShmPtr entry = 0;
  // The walk for `row` met the last chain's end: the rows after it hold
  // no entry either until a walk starts again from a lower row.
  bool end = false;
};
std::mutex lockPlacesMutex;
std::map<std::pair<DbEnvironment*, int>, LockPlace> lockPlaces;

LockPlace lockPlaceOf(DsmContext* context) {
  const std::lock_guard<std::mutex> hold(lockPlacesMutex);
  const auto found = lockPlaces.find({context->environment, context->user->userNumber});
  return found == lockPlaces.end() ? LockPlace{} : found->second;
}
void keepLockPlace(DsmContext* context, const LockPlace& place) {
  const std::lock_guard<std::mutex> hold(lockPlacesMutex);
  lockPlaces[{context->environment, context->user->userNumber}] = place;
}

// The n-th lock entry met walking the record, table and purge chains in
// order, or false when there are fewer. Starts from the user's last place
// when it lies before the row and still holds its entry; after a walk that
// found fewer entries, the rows above it are empty without a walk.
bool nthLock(DsmContext* context, LockTableHeader* t, int32_t n, LockSeen* out) {
  const int32_t lastChain = t->chainBase[kLockKindRget];
  int32_t chain = t->chainBase[kLockKindRecord];
  int32_t counted = 0;
  const LockPlace place = lockPlaceOf(context);
  if (place.end && place.row <= n) return false;
  ShmPtr resume = 0;
  if (place.row > 0 && place.row <= n && place.entry != 0 && place.chain >= chain && place.chain < lastChain) {
    chain = place.chain;
    resume = place.entry;
  }
  for (; chain < lastChain; ++chain) {
    lkChainLatch(context, chain, true);
    ShmPtr p = t->chains[chain];
    if (resume != 0) {
      // The entry must still be on its chain; otherwise start over.
      while (p != 0 && p != resume) p = lockEntryAt(context, p)->next;
      if (p == 0) {
        lkChainLatch(context, chain, false);
        chain = t->chainBase[kLockKindRecord] - 1;
        resume = 0;
        counted = 0;
        keepLockPlace(context, LockPlace{});
        continue;
      }
      counted = place.row - 1;
      resume = 0;
    }
    for (; p != 0; p = lockEntryAt(context, p)->next) {
      if (++counted == n) {
        *out = seeLock(context, chain, lockEntryAt(context, p));
        lkChainLatch(context, chain, false);
        keepLockPlace(context, LockPlace{n, chain, p});
        return true;
      }
    }
    lkChainLatch(context, chain, false);
  }
  keepLockPlace(context, LockPlace{n, lastChain, 0, true});
  return false;
}

}  // namespace

void vstSetStatisticsResetDelay(int seconds) { statisticsResetDelay.store(std::max(seconds, 0)); }

// ---- _UserLock -----------------------------------------------------------------------

int vstUserLockFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kUserLock, row, buffer, capacity, [&](VstRow& r) {
    const UserControl* u = vstUserSlot(context, row - 1);
    if (!vstSlotInUse(u)) return;
    r.putLong(3, u->userNumber);
    if (const std::string_view name = vstSharedText(context, u->userName); !name.empty()) r.putText(4, name);
    for (int p = 5; p <= 8; ++p) r.initArray(p, kUserLocksShown);
    LockTableHeader* t = lkTable(context);
    int shown = 0;
    for (int32_t chain = t ? t->chainBase[kLockKindRecord] : 0; t && chain < t->chainBase[kLockKindRget]; ++chain) {
      lkChainLatch(context, chain, true);
      for (const LockEntry* e = lockEntryAt(context, t->chains[chain]); e && shown < kUserLocksShown;
           e = lockEntryAt(context, e->next)) {
        const LockSeen s = seeLock(context, chain, e);
        if (s.ownerNumber != u->userNumber) continue;
        ++shown;
        r.putLongAt(5, shown, s.recordId);
        r.putTextAt(6, shown, purgeChain(t, chain) ? "PURG" : "REC ");
        r.putLongAt(7, shown, chain);
        r.putTextAt(8, shown, lockFlags(s.flags));
      }
      lkChainLatch(context, chain, false);
      if (shown == kUserLocksShown || r.failed()) break;
    }
  });
}

// ---- _Lock -------------------------------------------------------------------------

int32_t vstLockRows(DsmContext* context) { return vstControl(context)->lockEntries; }

int vstLockFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kLock, row, buffer, capacity, [&](VstRow& r) {
    LockTableHeader* t = lkTable(context);
    LockSeen s;
    if (!t || !nthLock(context, t, row, &s)) return;
    if (s.ownerNumber >= 0) {
      r.putLong(3, s.ownerNumber);
      r.putText(4, vstUserName(context, s.ownerNumber));
    }
    r.putText(5, purgeChain(t, s.chain) ? "PURG" : (s.recordId != 0 ? "REC " : "TAB "));
    r.putLong(6, s.table);
    r.putLong(7, s.recordId);
    r.putLong(8, s.chain);
    r.putText(9, lockFlags(s.flags));
  });
}

// ---- Per-user lock requests and I/O ----------------------------------------------

namespace {

// The slot's own counters: its granted lock requests by wait code 1 to 3
// (bytes 204 on) and its waits by wait code. Codes the slot keeps no
// granted counter for read 0.
int64_t slotGranted(const UserControl* u, int code) {
  return code >= 1 && code <= 3 ? static_cast<uint32_t>(vstAt32(u, 204 + 4 * (code - 1))) : 0;
}
int64_t slotWaited(const UserControl* u, int code) { return u->waitCounters[code]; }

}  // namespace

int vstLockRequestFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kLockRequest, row, buffer, capacity, [&](VstRow& r) {
    const UserControl* u = vstUserSlot(context, row - 1);
    if (!vstSlotInUse(u)) return;
    r.putLong(3, u->userNumber);
    if (const std::string_view name = vstSharedText(context, u->userName); !name.empty()) r.putText(4, name);
    constexpr int kCodes[] = {1, 3, 2};
    for (int n = 0; n < 3; ++n) {
      r.putLong(5 + 2 * n, slotGranted(u, kCodes[n]));
      r.putLong(6 + 2 * n, slotWaited(u, kCodes[n]));
    }
    r.putLong(11, vstAt32(u, 744));
    r.putLong(12, vstAt32(u, 740));
  });
}

int vstUserIoFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kUserIo, row, buffer, capacity, [&](VstRow& r) {
    const UserControl* u = vstUserSlot(context, row - 1);
    if (!vstSlotInUse(u)) return;
    r.putLong(3, u->userNumber);
    if (const std::string_view name = vstSharedText(context, u->userName); !name.empty()) r.putText(4, name);
    r.putLong(5, slotGranted(u, 10) + slotGranted(u, 9));
    constexpr int kCodes[] = {6, 7, 13, 14, 15, 16};
    for (int n = 0; n < 6; ++n) r.putLong(6 + n, slotGranted(u, kCodes[n]));
  });
}

// ---- _Latch and _Resrc -----------------------------------------------------------

int32_t vstLatchRows(DsmContext*) { return kLatchRows; }
int32_t vstResourceRows(DsmContext*) { return kResourceRows; }

int vstLatchFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kLatch, row, buffer, capacity, [&](VstRow& r) {
    const LatchTable* latches = vstLatches(context);
    if (!latches) return;
    const LatchEntry& e = latches->entries[row];
    constexpr const char* kNames[] = {"MTL_MTX", "MTL_USR", "MTL_OM",  "MTL_BIB", "MTL_SCC", "MTL_LKP", "MTL_GST",
                                      "MTL_TXT", "MTL_LHT", "MTL_SEQ", "MTL_AIB", "MTL_TXQ", "MTL_BIW", "MTL_LKF",
                                      "MTL_BFP", "MTL_BHT", "MTL_PWQ", "MTL_AIW", "MTL_CPQ", "MTL_LRU", "MTL_LR2",
                                      "MTL_LR3", "MTL_LR4", "MTL_BF1", "MTL_BF2", "MTL_BF3", "MTL_BF4", "MTL_BF5",
                                      "MTL_BF6", "MTL_BF7", "MTL_BF8"};
    r.putText(3, e.number >= 1 && e.number <= kLatchRows ? kNames[e.number - 1] : std::to_string(e.number));
    r.putLong(4, e.holder);
    r.putLong(5, e.spinOwner);
    constexpr const char* kKinds[] = {"MT_LT_SPIN", "MT_LT_SSPIN", "MT_LT_QUEUE", "MT_LT_SQUEUE"};
    r.putText(6, e.kind >= 0 && e.kind <= 3 ? kKinds[e.kind] : std::to_string(e.kind));
    r.putLong(7, static_cast<int32_t>(e.napTotal));
    r.putLong(8, static_cast<int32_t>(e.lockCount));
    r.putLong(9, static_cast<int32_t>(e.spinTotal));
    r.putLong(10, static_cast<int32_t>(e.busyCount));
    for (int n = 0; n < 3; ++n) r.putLong(11 + n, vstAt32(e.holdTime, 4 * n));
  });
}

int vstResourceFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kResource, row, buffer, capacity, [&](VstRow& r) {
    constexpr const char* kNames[] = {"Shared Memory",  "Record Lock",     "Schema Lock",     "Trans Commit",
                                      "DB Buf I Lock",  "Record Get",      "DB Buf Read",     "DB Buf Write",
                                      "DB Buf Backup",  "DB Buf S Lock",   "DB Buf X Lock",   "DB Buf Avail",
                                      nullptr,          "BI Buf Read",     "BI Buf Write",    "AI Buf Read",
                                      "AI Buf Write",   nullptr,           "TXE Share Lock",  "TXE Update Lock",
                                      "TXE Commit Lock", "TXE Excl Lock",  nullptr};
    const int code = row - 1;
    const char* name = kNames[code];
    r.putText(3, name ? name : std::to_string(code));
    const LatchTable* latches = vstLatches(context);
    r.putLong(4, latches ? static_cast<int32_t>(latches->grantCounters[code]) : 0);
    r.putLong(5, latches ? static_cast<int32_t>(latches->waitCounters[code]) : 0);
    r.putLong(6, vstAt32(vstControl(context), 368 + 4 * row));
  });
}

// ---- The transaction-end lock statistics -----------------------------------------

int vstTxeLockFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kTxeLock, row, buffer, capacity, [&](VstRow& r) {
    constexpr const char* kLabels[] = {"Record Create   ", "Record Modify   ", "Record Delete   ",
                                       "Key Add         ", "Key Delete      ", "Sequence Update ",
                                       "Other           ", "Update Locks    ", "Commit Locks    "};
    for (int p = 3; p <= 8; ++p) r.initArray(p, 9);
    latchLock(context, MTL_TXQ);
    const LatchTable* latches = vstLatches(context);
    const int64_t granted[2] = {latches ? latches->grantCounters[19] : 0, latches ? latches->grantCounters[20] : 0};
    const int64_t waited[2] = {latches ? latches->waitCounters[19] : 0, latches ? latches->waitCounters[20] : 0};
    latchUnlock(context, MTL_TXQ);
    for (int n = 0; n < 9; ++n) r.putTextAt(3, n + 1, kLabels[n]);
    // The before-image log keeps no shared per-operation counters: they
    // read as without its control (0).
    for (int n = 1; n <= 7; ++n) {
      r.putLongAt(4, n, 0);
      r.putLongAt(6, n, 0);
    }
    for (int n = 0; n < 2; ++n) {
      r.putLongAt(4, 8 + n, static_cast<int32_t>(granted[n]));
      r.putLongAt(5, 8 + n, 0);
      r.putLongAt(6, 8 + n, static_cast<int32_t>(waited[n]));
      r.putLongAt(7, 8 + n, 0);
    }
  });
}

int vstTxeLockUpdate(DsmContext*, int32_t, uint8_t*, int) { return kVstNone; }

// ---- _Trans ------------------------------------------------------------------------

int32_t vstTransRows(DsmContext* context) {
  const TranTable* t = tmTable(context);
  return t ? std::min<int32_t>(t->maximum, static_cast<int32_t>(t->mask) + 1) : 0;
}

int vstTransFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kTrans, row, buffer, capacity, [&](VstRow& r) {
    const TranTable* t = tmTable(context);
    const TranEntry& e = t->entries[row - 1];
    if (e.state == kTranFree) return;
    constexpr const char* kStates[] = {nullptr, "ALLOCATED", "ACTIVE", "PREPARING", "PREPARED", "COMMITTING"};
    r.putText(3, e.state <= 5 ? kStates[e.state] : std::to_string(e.state));
    constexpr std::pair<int, const char*> kFlags[] = {{1, "UNDO"}, {2, "2PC"}, {4, "INDOUBT"}, {8, "COORD"},
                                                      {16, "FORCE"}};
    std::string flags = std::to_string(e.flags);
    for (const auto& [value, text] : kFlags) {
      if (e.flags == value) flags = text;
    }
    r.putText(4, flags);
    r.putLong(5, e.userNumber);
    r.putLong(6, e.number);
    r.putLong(7, static_cast<int32_t>(e.beginCluster));
    r.putTime(8, e.startTime);
    // 9, 10: no ready-to-commit table without two-phase commit.
    if (e.startTime != 0) r.putLong(11, static_cast<int64_t>(std::time(nullptr)) - e.startTime);
  });
}

// ---- _Checkpoint -------------------------------------------------------------------

int32_t vstCheckpointRows(DsmContext*) { return kCheckpointRows; }

int vstCheckpointFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kCheckpoint, row, buffer, capacity, [&](VstRow& r) {
    const BufferPool* pool = context->environment->bufferPool;
    if (!pool) return;
    const int64_t checkpoint = int64_t{pool->checkpointNumber} - (row - 1);
    if (checkpoint < 0) return;
    const auto* e = reinterpret_cast<const uint8_t*>(pool->history) + (checkpoint % 8) * kCheckpointEntryBytes;
    r.putTime(3, loadLE32(e + 12));
    r.putTime(4, loadLE32(e + 16));
    r.putLong(5, loadLE32s(e + 0));
    r.putLong(6, loadLE32s(e + 24));
    r.putLong(7, loadLE32s(e + 32));
    r.putLong(8, loadLE32s(e + 28));
    r.putLong(9, loadLE32s(e + 8));
  });
}

// ---- _Block ------------------------------------------------------------------------

int32_t vstBlockRows(DsmContext* context) {
  const AreaDescriptor* d = bkAreaDescriptor(context, kAreaControl);
  if (!d || d->extentCount == 0) return 0;
  const int bits = d->recordBits & 0x1F;
  BufferControl* object = bmLockBuffer(context, kAreaControl, static_cast<int32_t>(kObjectBlockNumber << bits), kBmShare, 1);
  const int64_t highWater = loadLE32(bmBlockAddress(context, object) + kObHwm);
  bmReleaseBuffer(context, object);
  // Never a block past the area's extents, whatever the object block says.
  const int64_t blocks = (int64_t{d->firstDbkeyBeyond} >> bits) - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(highWater, blocks), 0, INT32_MAX));
}

int vstBlockFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kBlock, row, buffer, capacity, [&](VstRow& r) {
    const AreaDescriptor* d = bkAreaDescriptor(context, kAreaControl);
    const int bits = d->recordBits & 0x1F;
    BufferControl* held = bmLockBuffer(context, kAreaControl, row << bits, kBmShare, 1);
    const uint8_t* b = bmBlockAddress(context, held);
    const int blockSize = static_cast<int>(d->blockSize);
    const std::string text = [&] {
      std::string hex(static_cast<size_t>(blockSize - 16) * 2 + 1, '\0');
      dbut_hextoa(hex.data(), b + 16, blockSize - 16);
      hex.pop_back();
      return hex;
    }();
    const int32_t dbkey = loadLE32s(b);
    const uint8_t type = b[4];
    const uint8_t chain = b[5];
    const int16_t backup = loadLE16s(b + 6);
    const int32_t next = loadLE32s(b + 8);
    const int32_t updates = loadLE32s(b + 12);
    bmReleaseBuffer(context, held);
    constexpr std::pair<int, const char*> kTypes[] = {
        {1, "MASTER"}, {2, "INDEX"},  {3, "RM"},     {4, "FREE"},     {5, "IDX DBKEY"}, {6, "SEQ"},     {7, "EMPTY"},
        {8, "PARM"},   {9, "AREA"},   {10, "OBJDIR"}, {11, "EXTENT"}, {12, "OBJECT"},   {13, "CONTROL"}, {254, "EXTHDR"}};
    constexpr std::pair<int, const char*> kChains[] = {{0, "FREECHN"}, {1, "RMCHN"}, {2, "LOCKCHN"}, {127, "NOCHN"}};
    auto named = [](const auto& table, int value) {
      for (const auto& [v, text] : table) {
        if (v == value) return std::string(text);
      }
      return std::to_string(value);
    };
    r.putLong(3, dbkey);
    r.putText(4, named(kTypes, type));
    r.putText(5, named(kChains, chain));
    r.putLong(6, backup);
    r.putLong(7, next);
    r.putLong(8, updates);
    r.putLong(9, 1);
    r.putText(10, text);
  });
}

// ---- Table and index statistics ---------------------------------------------------

namespace {

struct StatisticsRange {
  int32_t base;
  int32_t count;
  ShmPtr entries;
  int counters;
};

StatisticsRange tableStatistics(DsmContext* context) {
  const DbSharedControl* c = vstControl(context);
  return {c->statsRanges[0], c->tableStats ? c->statsRanges[1] : 0, c->tableStats, 4};
}
StatisticsRange indexStatistics(DsmContext* context) {
  const DbSharedControl* c = vstControl(context);
  return {c->statsRanges[2], c->indexStats ? c->statsRanges[3] : 0, c->indexStats, 5};
}

int statisticsFetch(DsmContext* context, int table, const StatisticsRange& s, int32_t row, uint8_t* buffer,
                    int capacity) {
  if (row > std::max(s.count, 0)) return kVstNone;
  VstRow r(table, vstFieldCount(table), buffer, capacity);
  const int64_t number = int64_t{s.base} + row - 1;
  // Row 0 and the statistics of number 0 are the empty record.
  if (row == 0 || number == 0 || r.failed()) return r.finish();
  r.putLong(2, number);
  const auto* counters = static_cast<const uint32_t*>(stAddress(context, s.entries)) +
                         static_cast<size_t>(row - 1) * static_cast<size_t>(s.counters);
  for (int n = 0; n < s.counters; ++n) r.putLong(3 + n, static_cast<int32_t>(counters[n]));
  return r.finish();
}

}  // namespace

int32_t vstTableStatRows(DsmContext* context) { return std::max(tableStatistics(context).count, 0); }
int32_t vstIndexStatRows(DsmContext* context) { return std::max(indexStatistics(context).count, 0); }

int vstTableStatFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return statisticsFetch(context, kTableStat, tableStatistics(context), row, buffer, capacity);
}
int vstIndexStatFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return statisticsFetch(context, kIndexStat, indexStatistics(context), row, buffer, capacity);
}

int vstStatBaseFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return lockRow(context, kStatBase, row, buffer, capacity, [&](VstRow& r) {
    const DbSharedControl* c = vstControl(context);
    r.putLong(3, c->statsRanges[0]);
    r.putLong(4, c->statsRanges[2]);
  });
}

int vstStatBaseUpdate(DsmContext* context, int32_t, uint8_t* image, int size) {
  const LockKey key{kStatBase, 1};
  if (const int status = lkLockAndWait(context, &key, kLockX); status != 0) return status;
  DbSharedControl* c = vstControl(context);
  // Counting stops everywhere while the reset word is set.
  std::atomic_ref<int32_t>(c->statsReset).store(1);
  if (const int delay = statisticsResetDelay.load(); delay > 0) utsleep_r(delay);
  auto newBase = [&](int position, int32_t current) {
    RecFieldValue v{};
    v.type = kRecLong;
    if (recGetFieldLimit(image, position, 0, &v, image + size) != kRecOk || v.indicator != kRecValue) return current;
    return v.value.integer;
  };
  const StatisticsRange tables = tableStatistics(context);
  const StatisticsRange indexes = indexStatistics(context);
  const int32_t tableBase = newBase(3, c->statsRanges[0]);
  const int32_t indexBase = newBase(4, c->statsRanges[2]);
  auto clear = [&](const StatisticsRange& s) {
    if (s.count > 0) {
      std::memset(stAddress(context, s.entries), 0, static_cast<size_t>(s.count) * static_cast<size_t>(s.counters) * 4);
    }
  };
  if (tableBase != c->statsRanges[0]) {
    c->statsRanges[0] = tableBase;
    clear(tables);
  }
  if (indexBase != c->statsRanges[2]) {
    c->statsRanges[2] = indexBase;
    clear(indexes);
  }
  std::atomic_ref<int32_t>(c->statsReset).store(0);
  lkReleaseKind3(context, &key);
  return 0;
}
