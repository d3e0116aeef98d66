// The virtual tables of a private and of a shared database: every table's
// template, row count, end and short-buffer answer; the dispatch's refusals
// and the plug-in tables; updates of the tables that take them; the values
// of rows against the structures they show; the activity counters moved by
// record and index work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "tests/devevoza_dbmgr_vst/plugin_fixture.h"
#include "tests/devevoza_dbmgr_vst/vst_fixture.h"
#include "tools/kvdb/meta_catalogue.h"

namespace KV_TEST_FILE_ID {

using vsttest::Bytes;
using vsttest::fetch;
using vsttest::integer;
using vsttest::text;

constexpr int kConnect = -16385;
constexpr int kStartup = -16392;
constexpr int kUserLock = -16394;
constexpr int kLock = -16412;
constexpr int kTrans = -16413;
constexpr int kLatch = -16417;
constexpr int kTxeLock = -16419;
constexpr int kStatBase = -16420;
constexpr int kMyConnection = -16422;

int extentCount(DsmContext* context) {
  int n = 0;
  const uint32_t* table = context->environment->areaTable;
  for (uint32_t area = 1; area < table[0]; ++area) {
    if (const AreaDescriptor* d = bkAreaDescriptor(context, static_cast<int>(area))) n += static_cast<int>(d->extentCount);
  }
  return n;
}

int areaCount(DsmContext* context) {
  int n = 0;
  const uint32_t* table = context->environment->areaTable;
  for (uint32_t area = 1; area < table[0]; ++area) n += bkAreaDescriptor(context, static_cast<int>(area)) ? 1 : 0;
  return n;
}

// The row count each table should report, from the structures it shows.
int32_t expectedRows(DsmContext* context, int table) {
  const DbEnvironment* env = context->environment;
  const DbSharedControl* c = env->control;
  const int32_t userSlots = c->totalSlots;
  const int32_t servers = env->privateMemory ? 0 : c->serverSlots;
  const std::map<int, std::function<int32_t()>> special = {
      {-16385, [&] { return userSlots; }},
      {-16390, [&] { return env->shm ? env->shm->count : 0; }},
      {-16391, [&] { return servers; }},
      {-16393, [&] { return extentCount(context); }},
      {-16394, [&] { return userSlots; }},
      {-16396, [&] { return servers; }},
      {-16403, [&] { return extentCount(context); }},
      {-16408, [&] { return vsttest::rows(context, -16408); }},  // checked on its own below
      {-16409, [&] { return userSlots; }},
      {-16410, [&] { return userSlots; }},
      {-16411, [] { return 8; }},
      {-16412, [&] { return c->lockEntries; }},
      {-16413, [&] { return static_cast<int32_t>(tmTable(context)->maximum); }},
      {-16415, [&] { return c->tableStats ? c->statsRanges[1] : 0; }},
      {-16416, [&] { return c->indexStats ? c->statsRanges[3] : 0; }},
      {-16417, [] { return 31; }},
      {-16418, [] { return 23; }},
      {-16421, [&] { return userSlots; }},
      {-16423, [&] { return areaCount(context); }},
  };
  const auto found = special.find(table);
  return found == special.end() ? 1 : found->second();
}

// Every built-in table: row 0 is the template with the catalogue's field
// count; the row count is the table's; the row past the last is -1; a row
// read into 10 bytes gives the size needed and writes nothing past them,
// and that size reads the whole row.
void checkEveryTable(DsmContext* context) {
  for (const meta::VirtualTableDef& t : meta::kVirtualTables) {
    if (t.fields == 0) continue;
    SCOPED_TRACE(std::string(t.name));
    const vsttest::Fetched empty = fetch(context, t.number, 0);
    ASSERT_GT(empty.result, 0);
    EXPECT_EQ(recFieldCount(empty.record.data(), empty.result), t.fields);
    EXPECT_EQ(recGetTableNum(empty.record.data()), t.number);
    for (int n = 2; n <= t.fields; ++n) EXPECT_FALSE(integer(empty.record, n)) << "template field " << n;
    const int32_t last = vsttest::rows(context, t.number);
    EXPECT_EQ(last, expectedRows(context, t.number));
    EXPECT_EQ(fetch(context, t.number, last + 1).result, kVstNone);
    if (last < 1) continue;
    const int needed = fetch(context, t.number, 1).result;
    const vsttest::Fetched small = fetch(context, t.number, 1, 10);
    EXPECT_EQ(small.result, needed);
    Bytes guard(64, 0xEE);
    const vsttest::Fetched inTen = [&] {
      vsttest::Fetched f;
      f.record.assign(10 + guard.size(), 0xEE);
      f.result = dsmOperation(context, "vstFetch",
                              [&]() -> int { return vstFetch(context, t.number, 1, f.record.data(), 10); });
      return f;
    }();
    EXPECT_EQ(Bytes(inTen.record.begin() + 10, inTen.record.end()), guard) << "written past the capacity";
    const vsttest::Fetched whole = fetch(context, t.number, 1, small.result);
    EXPECT_EQ(whole.result, small.result);
    EXPECT_EQ(recGetTableNum(whole.record.data()), t.number);
    if (t.number != -16415 && t.number != -16416) {
      EXPECT_EQ(integer(whole.record, 2), 1);
    }
  }
}

TEST(VirtualTables, EveryTableOfAPrivateDatabaseKeepsTheRowConventions) {
  dsmtest::Connected db;
  checkEveryTable(db.context);
}

TEST(VirtualTables, EveryTableOfASharedDatabaseKeepsTheRowConventions) {
  vsttest::SharedDatabase db;
  ASSERT_NE(db.context->user, nullptr);
  checkEveryTable(db.context);
}

TEST(VirtualTables, NumbersWithoutAnEntryAndTheBuiltInTablesRefuseCreatesAndDeletes) {
  dsmtest::Connected db;
  db.log.messages.clear();
  uint8_t buffer[64] = {};
  for (const int table : {-16414, -16427, -20000, -28767}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(vstIsVirtualTable(table));
    EXPECT_EQ(fetch(db.context, table, 1).result, kVstNone);
    EXPECT_EQ(vsttest::rows(db.context, table), kVstNone);
    EXPECT_EQ(vstUpdate(db.context, table, 1, buffer, 0), kVstNone);
  }
  EXPECT_FALSE(vstIsVirtualTable(-16384));
  EXPECT_FALSE(vstIsVirtualTable(-28768));
  for (const meta::VirtualTableDef& t : meta::kVirtualTables) {
    EXPECT_EQ(vstCreate(db.context, t.number, buffer, 0), kVstNone) << t.name;
    EXPECT_EQ(vstDelete(db.context, t.number, 1), kVstNone) << t.name;
  }
  EXPECT_TRUE(db.log.messages.empty());
}

// The replication plug-in is not configured: its tables read nothing; a
// library that cannot be loaded is -30019 with the loader's message.
TEST(VirtualTables, ReplicationTablesWithoutTheirPlugInReadNothing) {
  dsmtest::Connected db;
  db.log.messages.clear();
  // (-16424 is bound by the plug-in test below, in the same process when
  // the tests run together.)
  for (const int table : {-16425, -16426}) {
    EXPECT_EQ(fetch(db.context, table, 1).result, kVstNone) << table;
    EXPECT_EQ(vsttest::rows(db.context, table), kVstNone) << table;
  }
  const char* const names[5] = {"f", "g", "c", "d", "u"};
  EXPECT_EQ(vstLoadPluginLibrary(db.context, "/nonexistent/librepl.so", -16426, names), kVstLibraryNotLoaded);
  ASSERT_EQ(db.log.messages.size(), 1u);
  EXPECT_EQ(db.log.messages[0].format, "Error loading library : %s , errno=%i\n%s \n");
  EXPECT_EQ(db.log.messages[0].texts.at(0), "/nonexistent/librepl.so");
  EXPECT_EQ(fetch(db.context, -16426, 1).result, kVstNone) << "still unbound";
}

// A plug-in library once loaded serves its table directly; an entry point
// it lacks refuses with -1; the other plug-in tables stay unbound.
TEST(VirtualTables, APlugInLibrarysEntryPointsServeItsTable) {
  dsmtest::Connected db;
  const char* const names[5] = {"rpVSTServFetch", "rpVSTServGetLast", "rpVSTServCreate", "rpVSTServDelete",
                                "rpVSTServUpdate"};
  ASSERT_EQ(vstLoadPluginLibrary(db.context, KV_VST_TEST_PLUGIN, -16424, names), 0);
  EXPECT_EQ(vsttest::rows(db.context, -16424), 3);
  const vsttest::Fetched row = fetch(db.context, -16424, 2);
  ASSERT_EQ(row.result, 1);
  EXPECT_EQ(row.record[0], 2);
  uint8_t buffer[8] = {};
  EXPECT_EQ(vstCreate(db.context, -16424, buffer, 0), kVstNone);
  EXPECT_EQ(vstUpdate(db.context, -16424, 1, buffer, 0), kVstNone);
  EXPECT_EQ(vstLoadPluginLibrary(db.context, KV_VST_TEST_PLUGIN, -16385, names), kVstNone) << "not a plug-in table";
}

// A row to send back: the table's row 1 with some fields set.
Bytes rowWith(DsmContext* context, int table, std::initializer_list<std::pair<int, int32_t>> fields) {
  vsttest::Fetched f = fetch(context, table, 1);
  Bytes r = f.record;
  r.resize(r.size() + 256);
  int size = f.result;
  for (const auto& [n, value] : fields) {
    EXPECT_EQ(recPutLONG(r.data(), static_cast<int>(r.size()), &size, n, 0, value, kRecValue), kRecOk);
  }
  r.resize(static_cast<size_t>(size));
  return r;
}

int recordUpdate(DsmContext* context, int table, Bytes& r) {
  DsmRecordDesc d{1, table, r.data(), static_cast<uint32_t>(r.size()), static_cast<uint32_t>(r.size())};
  return dsmRecordUpdate(context, &d, 0, nullptr);
}

// Read-only tables refuse with their own name and -1, and the row stays as
// it was; the transaction-end lock table refuses without a word; a private
// database has no startup values to change.
TEST(VirtualTables, UpdatesOfReadOnlyTablesAreRefusedNamingTheTable) {
  dsmtest::Connected db;
  struct Case {
    int table;
    const char* named;  // null: no message
    int position = 3;   // a field the row sent back changes
  };
  const Case cases[] = {{kConnect, "_Connect"}, {kLatch, "_Latch"},     {-16395, "_ActSummary"},
                        {kLock, "_Lock"},       {kStartup, "_Startup"}, {-16410, "_LockReq"},
                        {kTxeLock, nullptr, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    db.log.messages.clear();
    Bytes before = fetch(db.context, c.table, 1).record;
    Bytes r = rowWith(db.context, c.table, {{c.position, 77}});
    EXPECT_EQ(recordUpdate(db.context, c.table, r), -1);
    if (c.named) {
      ASSERT_EQ(db.log.messages.size(), 1u);
      EXPECT_EQ(db.log.messages[0].format, "Updating %s Virtual System Table is not supported");
      EXPECT_EQ(db.log.messages[0].texts, std::vector<std::string>{c.named});
    } else {
      EXPECT_TRUE(db.log.messages.empty());
    }
    if (c.table != -16395) {
      EXPECT_EQ(fetch(db.context, c.table, 1).record, before);
    }
  }
  // A row of another table is never taken for this one's.
  db.log.messages.clear();
  Bytes other = rowWith(db.context, kLatch, {});
  EXPECT_EQ(recordUpdate(db.context, kConnect, other), -1);
  EXPECT_TRUE(db.log.messages.empty());
}

TEST(VirtualTables, StartupValuesTakeTheirPositionsInsideTheirRangesOnly) {
  vsttest::SharedDatabase db;
  ASSERT_NE(db.context->user, nullptr);
  db.log.messages.clear();
  struct Case {
    int position;
    int32_t value;
    bool taken;
  };
  const Case cases[] = {{16, 5, false},      {16, 500, true},  {16, 1000, false}, {17, 60, true},
                        {17, 61, false},     {18, 99999, true}, {18, 0, false},   {19, 1, true},
                        {19, 100000, false}, {3, 42, false},   {14, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position << " = " << c.value);
    const std::optional<int64_t> before = integer(fetch(db.context, kStartup, 1).record, c.position);
    Bytes r = rowWith(db.context, kStartup, {{c.position, c.value}});
    EXPECT_EQ(recordUpdate(db.context, kStartup, r), 0);
    const std::optional<int64_t> after = integer(fetch(db.context, kStartup, 1).record, c.position);
    EXPECT_EQ(after, c.taken ? std::optional<int64_t>(c.value) : before);
  }
  EXPECT_TRUE(db.log.messages.empty());
}

TEST(VirtualTables, TheStatisticsBasesChangeAndClearOnlyTheirOwnStatistics) {
  dsmtest::Connected db;
  vstSetStatisticsResetDelay(0);
  DbSharedControl* c = db.context->environment->control;
  std::vector<uint32_t> tables(4 * 2, 7);
  std::vector<uint32_t> indexes(5 * 2, 9);
  c->statsRanges[0] = 20;
  c->statsRanges[1] = 2;
  c->statsRanges[2] = 30;
  c->statsRanges[3] = 2;
  c->tableStats = stSharedPointer(db.context, tables.data());
  c->indexStats = stSharedPointer(db.context, indexes.data());
  Bytes r = rowWith(db.context, kStatBase, {{4, 40}});
  EXPECT_EQ(recordUpdate(db.context, kStatBase, r), 0);
  EXPECT_EQ(c->statsRanges[0], 20);
  EXPECT_EQ(c->statsRanges[2], 40);
  EXPECT_EQ(c->statsReset, 0);
  EXPECT_EQ(tables, std::vector<uint32_t>(8, 7));
  EXPECT_EQ(indexes, std::vector<uint32_t>(10, 0));
  const Bytes row = fetch(db.context, -16416, 2).record;
  EXPECT_EQ(integer(row, 2), 41);
  r = rowWith(db.context, kStatBase, {{3, 21}});
  EXPECT_EQ(recordUpdate(db.context, kStatBase, r), 0);
  EXPECT_EQ(tables, std::vector<uint32_t>(8, 0));
  c->tableStats = c->indexStats = 0;
  vstSetStatisticsResetDelay(60);
}

TEST(VirtualTables, OwnConnectionSetsItsPrivateBuffersOrSaysTheValueIsUnknown) {
  dsmtest::Connected db;
  db.log.messages.clear();
  Bytes r = rowWith(db.context, kMyConnection, {{5, 12}});
  EXPECT_EQ(recordUpdate(db.context, kMyConnection, r), 0);
  EXPECT_EQ(integer(fetch(db.context, kMyConnection, 1).record, 5), 12);
  Bytes unknown = fetch(db.context, kMyConnection, 1).record;
  unknown.resize(unknown.size() + 16);
  int size = static_cast<int>(unknown.size()) - 16;
  ASSERT_EQ(recPutLONG(unknown.data(), static_cast<int>(unknown.size()), &size, 5, 0, 0, kRecUnknown), kRecOk);
  unknown.resize(static_cast<size_t>(size));
  EXPECT_EQ(recordUpdate(db.context, kMyConnection, unknown), 0);
  ASSERT_EQ(db.log.messages.size(), 1u);
  EXPECT_EQ(db.log.messages[0].format, "User requested UNKNOWN number of seq reader buffers.");
  EXPECT_EQ(integer(fetch(db.context, kMyConnection, 1).record, 5), 12);
}

TEST(VirtualTables, RowsShowTheStructuresTheyAreBuiltFrom) {
  dsmtest::Connected db;
  DsmContext* context = db.context;
  const UserControl* own = context->user;
  const Bytes connect = fetch(context, kConnect, own->userNumber + 1).record;
  EXPECT_EQ(integer(connect, 3), own->userNumber);
  EXPECT_EQ(integer(connect, 8), own->processId);
  EXPECT_EQ(text(connect, 11), " -- ");
  // A slot not in use shows only its row number.
  const int32_t free = vsttest::rows(context, kConnect);
  const Bytes unused = fetch(context, kConnect, free).record;
  EXPECT_EQ(integer(unused, 2), free);
  EXPECT_FALSE(integer(unused, 3));
  const Bytes latch1 = fetch(context, kLatch, 1).record;
  EXPECT_EQ(text(latch1, 3), "MTL_MTX");
  EXPECT_EQ(text(fetch(context, kLatch, 31).record, 3), "MTL_BF8");
  const Bytes resource = fetch(context, -16418, 2).record;
  EXPECT_EQ(text(resource, 3), "Record Lock");
  // The private database's transaction table has no open transaction yet.
  const Bytes trans = fetch(context, kTrans, 1).record;
  EXPECT_FALSE(text(trans, 3));
  ASSERT_EQ(db.begin(), 0);
  const Bytes open = fetch(context, kTrans, tmSlotIndex(context, own->transaction) + 1).record;
  EXPECT_EQ(text(open, 3), "ALLOCATED");
  EXPECT_EQ(integer(open, 6), own->transaction);
  EXPECT_EQ(db.commit(), 0);
  // After-imaging is off.
  const Bytes logging = fetch(context, -16389, 1).record;
  EXPECT_EQ(text(logging, 15), "No");
  for (int n = 16; n <= 19; ++n) EXPECT_EQ(text(logging, n), "---") << n;
  for (const int n : {20, 22, 23, 24, 25}) EXPECT_EQ(integer(logging, n), 0) << n;
  // The extent tables list the same files in the same order.
  for (int32_t row = 1; row <= vsttest::rows(context, -16393); ++row) {
    EXPECT_EQ(text(fetch(context, -16393, row).record, 8), text(fetch(context, -16403, row).record, 3)) << row;
  }
  // The area-status table names the areas of the `_Area` records.
  const Bytes area = fetch(context, -16423, 1).record;
  EXPECT_EQ(integer(area, 4), 1);
  EXPECT_TRUE(text(area, 3));
  // Checkpoints not taken show only their row numbers.
  const BufferPool* pool = context->environment->bufferPool;
  const Bytes checkpoint = fetch(context, -16411, static_cast<int32_t>(pool->checkpointNumber) + 2).record;
  EXPECT_FALSE(integer(checkpoint, 5));
  // Block 1 of area 1 is the control block.
  EXPECT_EQ(text(fetch(context, -16408, 1).record, 4), "CONTROL");
  EXPECT_EQ(text(fetch(context, -16408, 1).record, 10)->size(), size_t{(4096 - 16) * 2});
}

// The record and index work of one transaction moves the activity counters
// by the operations made.
TEST(VirtualTables, ActivityCountersMoveByTheOperationsMade) {
  dsmtest::Connected db;
  constexpr int kTable = 20;
  db.table(kTable);
  db.index(21, 1);
  struct Counter {
    const char* what;
    int table;
    int position;
    int64_t moved;
  };
  const Counter counters[] = {
      {"records created", -16406, 5, 3}, {"records read", -16406, 3, 2}, {"records updated", -16406, 4, 1},
      {"records deleted", -16406, 6, 1}, {"commits", -16395, 3, 1},      {"commits (other)", -16407, 3, 1},
      {"index inserts", -16405, 4, 2},
  };
  auto values = [&] {
    std::vector<int64_t> v;
    for (const Counter& c : counters) v.push_back(integer(fetch(db.context, c.table, 1).record, c.position).value_or(-1));
    return v;
  };
  const std::vector<int64_t> before = values();
  ASSERT_EQ(db.begin(), 0);
  std::vector<int64_t> ids;
  for (int32_t n = 1; n <= 3; ++n) {
    Bytes r(64);
    int size = 0;
    ASSERT_EQ(recRecordInit(kTable, r.data(), 64, &size, 3), 0);
    ASSERT_EQ(recPutLONG(r.data(), 64, &size, 2, 0, n, 0), 0);
    r.resize(static_cast<size_t>(size));
    DsmRecordDesc d{0, kTable, r.data(), static_cast<uint32_t>(r.size()), 0};
    ASSERT_EQ(dsmRecordCreate(db.context, &d, 0), 0);
    ids.push_back(d.recordId);
    if (n <= 2) {
      DsmKey key = dsmtest::integerKey(21, {n});
      ASSERT_EQ(dsmKeyCreate(db.context, &key, kTable, d.recordId, nullptr), 0);
    }
  }
  for (int n = 0; n < 2; ++n) {
    Bytes out(64);
    DsmRecordDesc d{ids[static_cast<size_t>(n)], kTable, out.data(), 0, 64};
    ASSERT_EQ(dsmRecordGet(db.context, &d, 0), 0);
    if (n == 0) {
      out.resize(d.length);
      DsmRecordDesc u{ids[0], kTable, out.data(), d.length, 64};
      ASSERT_EQ(dsmRecordUpdate(db.context, &u, 0, nullptr), 0);
    }
  }
  DsmRecordDesc gone{ids[2], kTable, nullptr, 0, 0};
  ASSERT_EQ(dsmRecordDelete(db.context, &gone, 0, nullptr), 0);
  ASSERT_EQ(db.commit(), 0);
  const std::vector<int64_t> after = values();
  for (size_t n = 0; n < std::size(counters); ++n) {
    EXPECT_EQ(after[n] - before[n], counters[n].moved) << counters[n].what;
  }
}

// A row of the lock table's tables: the locks of the shared database's
// users, with the kind and mode texts; the walk of `_Lock` continues from
// the last row fetched and starts over when the entry has gone.
TEST(VirtualTables, LocksShowInTheLockTablesAndAWalkSurvivesAReleasedEntry) {
  vsttest::SharedDatabase db;
  ASSERT_NE(db.context->user, nullptr);
  DsmContext* context = db.context;
  const int user = context->user->userNumber;
  for (int32_t id = 1; id <= 3; ++id) {
    const LockKey key{20, id};
    ASSERT_EQ(dsmOperation(context, "lock", [&]() -> int { return lkRequestAndWait(context, &key, kLockX, "t"); }), 0);
  }
  auto lockRows = [&] {
    std::vector<std::pair<int64_t, std::string>> seen;
    for (int32_t row = 1; row <= vsttest::rows(context, kLock); ++row) {
      const Bytes r = fetch(context, kLock, row).record;
      if (!integer(r, 6)) break;
      seen.emplace_back(*integer(r, 7), *text(r, 5) + *text(r, 9));
      EXPECT_EQ(integer(r, 3), user);
    }
    return seen;
  };
  const auto seen = lockRows();
  // Rows past the entries present show only their numbers, to the last.
  for (const int32_t row : {static_cast<int32_t>(seen.size()) + 2, vsttest::rows(context, kLock)}) {
    const Bytes r = fetch(context, kLock, row).record;
    EXPECT_EQ(integer(r, 2), row);
    EXPECT_FALSE(integer(r, 6)) << row;
  }
  for (int32_t id = 1; id <= 3; ++id) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(int64_t{id}, std::string("REC ") + "X       ")), seen.end())
        << id;
  }
  // Fetch row 1, release its lock, fetch row 2: the walk starts over.
  const Bytes first = fetch(context, kLock, 1).record;
  const LockKey released{static_cast<int32_t>(*integer(first, 6)), *integer(first, 7)};
  dsmOperation(context, "release", [&]() -> int { return lkRecordRelease(context, &released); });
  EXPECT_EQ(lockRows().size(), seen.size() - 1);
  const Bytes mine = fetch(context, kUserLock, user + 1).record;
  EXPECT_EQ(text(mine, 6, 1), "REC ");
  EXPECT_EQ(text(mine, 8, 1), "X       ");
  EXPECT_FALSE(integer(mine, 5, static_cast<int>(seen.size())));
  dsmOperation(context, "release", [&]() -> int {
    lkReleaseAllUserLocks(context, 0);
    return 0;
  });
}

// A user's row shows its first 512 locks and no more.
TEST(VirtualTables, AUserWithMoreThan512LocksShowsTheFirst512) {
  vsttest::SharedDatabase db;
  ASSERT_NE(db.context->user, nullptr);
  DsmContext* context = db.context;
  for (int32_t id = 1; id <= 520; ++id) {
    const LockKey key{20, id};
    ASSERT_EQ(dsmOperation(context, "lock", [&]() -> int { return lkRequestAndWait(context, &key, kLockS, "t"); }), 0);
  }
  const Bytes row = fetch(context, kUserLock, context->user->userNumber + 1).record;
  std::set<int64_t> shown;
  for (int element = 1; element <= 512; ++element) {
    if (const auto id = integer(row, 5, element)) shown.insert(*id);
    EXPECT_EQ(text(row, 8, element), "S       ") << element;
  }
  EXPECT_EQ(shown.size(), 512u);
  EXPECT_EQ(recArrayElementFind(recFieldFind(row.data(), 5), 513), nullptr);
  dsmOperation(context, "release", [&]() -> int {
    lkReleaseAllUserLocks(context, 0);
    return 0;
  });
}

// The agent table's plug-in library, loaded at the table's first use
// through the plug-in manager: nothing without the plug-in, -30019 while
// its library is missing, its rows through a cursor once the library lies
// where the plug-in's installation path names it. (After the unbound
// checks of the agent table above, when the tests run in one process.)
TEST(VirtualTables, TheAgentTableLoadsItsPlugInsLibraryAtFirstUse) {
  constexpr int kAgent = -16426;
  pmtest::PluginBroker broker({});
  ASSERT_EQ(broker.status, 0);
  DsmContext* context = broker.context;
  EXPECT_EQ(vsttest::rows(context, kAgent), kVstNone) << "plug-in 21 is not registered";
  const std::filesystem::path install = broker.made.dir.path() / "dlc";
  pmtest::properties() = {{"replagent", pmtest::props(install.string())}};
  ASSERT_GT(pmPreRegister(broker.pm(), "replagent"), 0);
  broker.log.messages.clear();
  EXPECT_EQ(fetch(context, kAgent, 1).result, kVstLibraryNotLoaded);
  const envtest::Message* loading = broker.log.findFormat("Error loading library");
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->texts.at(0), (install / "bin" / "rpvst.so").string());

  std::filesystem::create_directories(install / "bin");
  std::filesystem::create_symlink(KV_VST_TEST_PLUGIN, install / "bin" / "rpvst.so");
  int cursor = -1;
  ASSERT_EQ(dsmCursorCreate(context, kAgent, kAgent, &cursor, 0), 0);
  const DsmKey low = dsmtest::integerKey(kAgent, {1});
  const DsmKey high = dsmtest::integerKey(kAgent, {9}, true);
  std::vector<int64_t> ids;
  int64_t id = 0;
  for (int mode = kCxModeFirst; dsmCursorFind(context, cursor, &low, &high, 1, mode, 0, nullptr, &id, nullptr) == 0;
       mode = kCxModeNext) {
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2})) << "the plug-in's two rows";
  const vsttest::Fetched row = fetch(context, kAgent, 2);
  ASSERT_EQ(row.result, 1);
  EXPECT_EQ(row.record[0], 2);
  dsmCursorDelete(context, cursor, 0);
}

}  // namespace
