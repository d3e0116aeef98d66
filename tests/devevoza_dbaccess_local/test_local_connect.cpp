// Connect and disconnect of generated databases through the slot connect:
// the mode of each kind of connection, the refusals and what a failed
// connect leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "local_fixture.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/session_exit.h"
#include "tests/support/forked_child.h"

// The session's terminal name, which the slot connect hands to the type.
const char* rtTerminalName() { return "batch"; }

namespace dvztest {
namespace {

TEST_F(LocalConnectTest, SingleUserConnectOpensTheDatabaseAndDisconnectReleasesIt) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0) << testing::PrintToString(dvzfake::message_numbers());
  ASSERT_NE(sales.record.dsm, nullptr);
  EXPECT_NE(sales.record.dsm->user, nullptr);
  EXPECT_EQ(dbSlotAt(slot)->state.typeCode, kDbTypeCodeDevevoza);
  EXPECT_EQ(dbTypeState().connections, &sales.record);
  EXPECT_FALSE(wdogRunning(&sales.record));
  EXPECT_EQ(dbdDisconnect(slot), 0);
  EXPECT_EQ(sales.record.dsm, nullptr);
  EXPECT_EQ(dbTypeState().connections, nullptr);
  // The lock file was released: the database opens single-user again.
  Connection again("sales", made.db);
  again.record.singleUser = true;
  EXPECT_GT(again.connect(), 0);
  dbExitAllTypes(0);
  EXPECT_EQ(again.record.dsm, nullptr);
}

// An earlier release's database opened for update is brought up to date
// by the schema fix-up (the schema double here) with the connection's
// context; one of this release is not; a fix-up that fails ends the session.
TEST_F(LocalConnectTest, AnEarlierReleasesDatabaseIsFixedAtConnect) {
  MadeDb current;
  MadeDb old(true, 90);
  for (const MadeDb* made : {&current, &old}) {
    dvzfake::reset();
    Connection sales("sales", made->db);
    sales.record.singleUser = true;
    ASSERT_GT(sales.connect(), 0);
    const std::vector<dvzfake::Call> calls = dvzfake::calls_of("drConnectFixup");
    ASSERT_EQ(calls.size(), made == &old ? 1u : 0u);
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].args[0], dvzfake::value_of(dvzfake::arg(sales.record.dsm)));
    }
    dbExitAllTypes(0);
  }
  // The session's end unwinds out of the connect.
  const auto outcome = kv::test::run_in_child([&](std::string& report) {
    dvzfake::script("drConnectFixup", 2);
    Connection sales("sales", old.db);
    sales.record.singleUser = true;
    try {
      report = "connect returned " + std::to_string(sales.connect());
    } catch (...) {
    }
    for (const dvzfake::Call& call : dvzfake::calls_of("drexit"))
      report += "drexit " + std::to_string(std::get<int64_t>(call.args[0])) + " " +
                std::to_string(std::get<int64_t>(call.args[1]));
    return 0;
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.report, "drexit " + std::to_string(kDrexitStartup) + " " + std::to_string(kExitError));
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// What a connect made of the storage manager's environment and the slot, as
// one line.
std::string connectFacts(const Connection& c, int slot) {
  if (slot <= 0) return "refused " + std::to_string(slot);
  const DbEnvironment* environment = c.record.dsm->environment;
  return "private=" + std::to_string(environment->privateMemory) +
         " kind=" + std::to_string(environment->databaseKind) +
         " process=" + std::to_string(environment->processKind) +
         " type=" + std::to_string(dbSlotAt(slot)->state.typeCode) +
         " watchdog=" + std::to_string(wdogRunning(&c.record));
}

// Each kind of local connection, in a child of its own (a process opens a
// database in one way only).
TEST_F(LocalConnectTest, ModeOfEachKindOfLocalConnection) {
  MadeDb made;
  struct Case {
    const char* name;
    const char* type;
    bool singleUser, selfService, noShm;
    const char* facts;
  } table[] = {
      {"-1", "DEVEVOZA", true, false, false, "private=1 kind=1 process=0 type=1 watchdog=0"},
      {"-1 temp tables", "VUDURURER", true, false, false, "private=1 kind=27 process=0 type=27 watchdog=0"},
      {"self-service", "DEVEVOZA", false, true, false, "private=0 kind=1 process=4 type=1 watchdog=1"},
      {"self-service -noshm", "DEVEVOZA", false, true, true, "private=0 kind=1 process=4 type=1 watchdog=0"},
  };
  for (const Case& c : table) {
    std::unique_ptr<Broker> broker;
    if (c.selfService) {
      broker = std::make_unique<Broker>(made.db);
      ASSERT_TRUE(broker->ready()) << c.name;
    }
    const auto outcome = kv::test::run_in_child([&](std::string& report) {
      Connection conn("sales", std::string(c.type) == "VUDURURER" ? "" : made.db, c.type);
      conn.record.singleUser = c.singleUser;
      conn.record.noSharedMemory = c.noShm;
      if (c.selfService) conn.record.processKind = kDbKindSelfService;
      const int slot = conn.connect();
      report = connectFacts(conn, slot);
      if (slot > 0) dbdDisconnect(slot);
      return slot > 0 && !wdogRunning(&conn.record) ? 0 : 1;
    });
    EXPECT_TRUE(outcome.exited) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.report;
    EXPECT_EQ(outcome.report, c.facts) << c.name;
    if (broker) {
      EXPECT_EQ(broker->stop(), 0) << c.name << ": the broker closes cleanly";
    }
  }
}

// The temp-table database has no meta-schema to load: its connect makes
// the one cache entry that stands for it (every compiled procedure's
// database reference 0), and marks the entry's schema as loaded so that no
// later lock operation tries to read one. Its disconnect and the session's
// exit both give its storage back.
TEST_F(LocalConnectTest, TempTableDatabaseConnectMakesItsOwnCacheEntry) {
  for (const bool atExit : {false, true}) {
    SCOPED_TRACE(atExit ? "session exit" : "disconnect");
    Connection temp("VUDURURER", "", "VUDURURER");
    temp.record.singleUser = true;
    poolInit(&temp.entry.pool, kPoolZeroed);
    const int slot = temp.connect();
    ASSERT_GT(slot, 0) << testing::PrintToString(dvzfake::message_numbers());
    DbCacheEntry* cache = temp.entry.cacheList;
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->next, nullptr);
    EXPECT_STREQ(cache->typeName, "VUDURURER");
    EXPECT_EQ(cache->type, dbtypeFind("VUDURURER"));
    EXPECT_EQ(cache->connection, &temp.entry);
    EXPECT_EQ(cache->owner, &temp.entry);
    EXPECT_EQ(cache->slot, slot);
    EXPECT_EQ(cache->ownerSlot, slot);
    EXPECT_EQ(cache->flags, kSchemaEntryMain);
    EXPECT_NE(temp.entry.flags & kConnSchemaLoaded, 0);
    if (atExit)
      dbExitAllTypes(0);
    else
      EXPECT_EQ(dbdDisconnect(slot), 0);
    EXPECT_EQ(temp.record.dsm, nullptr);
    EXPECT_EQ(dbTypeState().connections, nullptr);
    poolReset(&temp.entry.pool);
  }
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// A refused connect frees what it made: the slot, the context and the
// storage-manager user, and the connection leaves the type's list.
void expectNothingLeft(const Connection& c, int slot) {
  EXPECT_LT(slot, 0);
  EXPECT_EQ(c.record.dsm, nullptr);
  EXPECT_EQ(dbTypeState().connections, nullptr);
  for (int n = 1; n < dbSlotCount(); ++n) EXPECT_EQ(dbSlotConnection(n), nullptr) << n;
}

TEST_F(LocalConnectTest, RefusedConnectsSayWhyAndLeaveNothing) {
  MadeDb made;
  struct Case {
    const char* name;
    void (*prepare)(DbConnectRecord&);
    int status;
    std::vector<int64_t> messages;
  } table[] = {
      {"-U without user records", [](DbConnectRecord& r) { r.user = "bob"; }, kDbStop,
       {kMsgNoUserRecords}},
      {"-P without user records", [](DbConnectRecord& r) { r.password = "secret"; }, kDbStop,
       {kMsgNoUserRecords}},
      // A remote connect goes to the network client, not started here.
      {"-H: remote", [](DbConnectRecord& r) { r.hostName = "localhost"; }, kDbStop, {kMsgNcsNotStarted}},
      {"-S: remote", [](DbConnectRecord& r) { r.serviceName = "5000"; }, kDbStop, {kMsgNcsNotStarted}},
  };
  for (const Case& c : table) {
    dvzfake::reset();
    Connection conn("sales", made.db);
    conn.record.singleUser = true;
    c.prepare(conn.record);
    const int slot = conn.connect();
    EXPECT_EQ(slot, c.status) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    expectNothingLeft(conn, slot);
  }
  // A remote connect never falls back to a local one: the database is
  // never opened.
  dvzfake::reset();
  Connection remote("sales", made.db);
  remote.record.hostName = "localhost";
  EXPECT_EQ(remote.connect(), kDbStop);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNcsNotStarted}));
  EXPECT_EQ(remote.record.dsm, nullptr);
}

TEST_F(LocalConnectTest, DatabaseWithoutDbRecordIsRefusedAndOthersGoOn) {
  MadeDb good;
  MadeDb bare;
  forgetDbRecord(bare.db);
  Connection sales("sales", good.db);
  sales.record.singleUser = true;
  const int salesSlot = sales.connect();
  ASSERT_GT(salesSlot, 0);

  dvzfake::reset();
  Connection damaged("damaged", bare.db);
  damaged.record.singleUser = true;
  const int slot = damaged.connect();
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kOpened, kMsgNoDbRecord, kClosed}));
  EXPECT_EQ(damaged.record.dsm, nullptr);
  EXPECT_EQ(dbTypeState().connections, &sales.record);
  // The other database is still connected and usable.
  ASSERT_NE(sales.record.dsm, nullptr);
  EXPECT_NE(sales.record.dsm->user, nullptr);
  dbPushCurrent(salesSlot);
  EXPECT_EQ(dvzentry::dbGetConnectionNumber(), 0);
  dbPopCurrent();
  EXPECT_EQ(dbdDisconnect(salesSlot), 0);
}

TEST_F(LocalConnectTest, DatabaseWhoseCodePageCannotBeConvertedIsRefused) {
  MadeDb made;
  // No code-page tables: the database's code page has no conversion.
  cpTablesReset();
  dblangReset();
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  EXPECT_EQ(slot, kDbStop);
  const std::vector<int64_t> numbers = messages();
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), kClosed) << "the storage-manager user was disconnected";
  expectNothingLeft(sales, slot);
  // The lock file was released: the database opens again once the tables
  // are there.
  ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
  Connection again("sales", made.db);
  again.record.singleUser = true;
  EXPECT_GT(again.connect(), 0);
}

TEST_F(LocalConnectTest, ConnLinesAtConnectAndAtSessionExit) {
  MadeDb made;
  drargsSet(StartupKey::LoggingLevel, "2");
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  ASSERT_GT(sales.connect(), 0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kOpened, kMsgConnLine}));
  sales.entry.flags |= kConnSlotConnected;
  dvzfake::reset();
  dbExitAllTypes(0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgDisconnLine, kClosed}));
  EXPECT_EQ(sales.record.dsm, nullptr);
  EXPECT_EQ(dbTypeState().connections, nullptr);
  // Exit disconnects each database once: a second exit finds nothing.
  dvzfake::reset();
  dbExitAllTypes(0);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
  // The exit released the lock file: the database opens single-user again.
  Connection again("again", made.db);
  again.record.singleUser = true;
  EXPECT_GT(again.connect(), 0);
}

// The lock state the connection manager reads after a connect: the lock is
// taken and released, and the entry's version text follows its flags.
TEST_F(LocalConnectTest, LockStateReadAfterTheConnect) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  EXPECT_STREQ(sales.entry.lockText, "9") << "the connect's own version text";
  struct Case {
    uint16_t flags;
    const char* text;
  } table[] = {{0x0040, "5"}, {0x0100, "6"}, {0x0200, "7"}, {0x4000, "8"}, {0x8000, "9"}, {0x0140, "5"}};
  dbPushCurrent(slot);
  for (const Case& c : table) {
    sales.entry.flags = c.flags;
    std::strcpy(sales.entry.lockText, "?");
    EXPECT_EQ(dbdReadLockState(), 0) << c.flags;
    EXPECT_STREQ(sales.entry.lockText, c.text) << c.flags;
  }
  sales.entry.flags = 0;
  std::strcpy(sales.entry.lockText, "?");
  EXPECT_EQ(dbdReadLockState(), 0);
  EXPECT_STREQ(sales.entry.lockText, "?") << "no version flag leaves the text";
  dbPopCurrent();
}

TEST(LockWaitTimeout, WebSessionsAndOthersHaveTheirOwnFloorAndDefault) {
  struct Case {
    bool web;
    const char* lkwtmo;  // null: not given
    int seconds;
  } table[] = {
      {true, "5", 10}, {true, nullptr, 10}, {true, "30", 30},
      {false, "5", 60}, {false, nullptr, 1800}, {false, "100", 100},
  };
  for (const Case& c : table) {
    DbConnectRecord record;
    if (c.lkwtmo) record.options["-lkwtmo"] = c.lkwtmo;
    EXPECT_EQ(dbLockWaitSeconds(record, c.web), c.seconds) << c.web << " " << (c.lkwtmo ? c.lkwtmo : "-");
  }
}

TEST_F(LocalConnectTest, ConnectSetsTheLockWaitTimeout) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  sales.record.options["-lkwtmo"] = "5";
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  int32_t seconds = 0;
  EXPECT_EQ(dsmContextGetLong(sales.record.dsm, 1000001, &seconds), 0);
  EXPECT_EQ(seconds, 60);
  dbdDisconnect(slot);
}

// A refused update of a virtual table names the table as the schema cached
// for the connection's database does; without one cached, as the generated
// catalogue does. The cache is asked about the connection's own slot.
TEST_F(LocalConnectTest, VirtualTableRefusalsNameTheTableAsTheCachedSchemaDoes) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  constexpr int kConnectTable = -16385;
  char cachedName[] = "Connexions";
  TableCacheEntry cached{};
  cached.name = cachedName;
  struct Case {
    const TableCacheEntry* answer;
    const char* named;
  };
  const Case cases[] = {{&cached, "Connexions"}, {nullptr, "_Connect"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    dvzfake::reset();
    dvzfake::script("scTableByNumber", reinterpret_cast<int64_t>(c.answer));
    uint8_t row[16] = {};
    EXPECT_EQ(vstUpdate(sales.record.dsm, kConnectTable, 1, row, sizeof row), kVstNone);
    const auto asked = dvzfake::calls_of("scTableByNumber");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].args, (std::vector<dvzfake::Value>{int64_t{slot}, int64_t{kConnectTable}}));
    const auto shown = dvzfake::calls_of("msgt");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].args.back(), dvzfake::Value{std::string(c.named)});
  }
  // A context no slot holds has no cached schema.
  EXPECT_EQ(dbCachedTableName(nullptr, kConnectTable), nullptr);
  dbdDisconnect(slot);
}

}  // namespace
}  // namespace dvztest
