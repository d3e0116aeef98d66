// DEVEVOZA databases made by the generator and connected through the access
// layer's slot connect over the real storage manager. The session around
// it (messages, schema cache, record runtime) is the recording doubles'.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "tests/devevoza_dbmgr_om/processes/broker_process.h"
#include "tests/support/driver_loader.h"
#include "tests/support/temp_dir.h"
#include "tools/kvdb/kvdb.h"

namespace dvztest {

// One user table with a unique key field, for the record entries.
inline constexpr const char* kSalesSchema = R"schema(
TABLE customer
FIELD cust-num integer
FIELD name character
FIELD active logical
INDEX cust-num UNIQUE PRIMARY ON cust-num
)schema";

// A generated database in a directory of its own; `metaSchema` off leaves
// it without its meta-schema (and so without a _Db record).
struct MadeDb {
  kv::test::TempDir dir;
  std::string db;
  // `release` 90: written as release 9.0 left its databases; `schema` the
  // user tables of a database with a meta-schema.
  explicit MadeDb(bool metaSchema = true, int release = 0, const char* schema = kSalesSchema) {
    KvdbCreateOptions options;
    options.db = (dir.path() / "sales").string();
    options.metaSchema = metaSchema;
    options.release = release;
    options.clusterKb = 16;
    if (metaSchema) {
      // The meta-schema's names are keyed in the database's collation,
      // which the build tree's code-page table file holds.
      EXPECT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
      options.schemaFile = (dir.path() / "sales.df").string();
      std::ofstream(options.schemaFile) << schema;
    }
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    db = options.db;
  }
};

// A process of the test broker program: the broker serving a database in
// shared memory for self-service clients, or a client of it that takes
// commands on its standard input. A process still running at the end is
// stopped with SIGTERM (a broker then closes its database).
class BrokerProcess : public brokertest::Process {
 public:
  using brokertest::Process::Process;
  ~BrokerProcess() { stop(SIGTERM); }

  // Reads the process's lines until one begins with `word`: false when
  // none came within the time-out.
  bool waitFor(const std::string& word, int timeoutMs = 10000) {
    return expect(word, timeoutMs).has_value();
  }
  // Ends the process with the signal: its exit status (0 after a clean
  // close), or the negative signal that ended it.
  int stop(int signal) {
    if (pid() > 0) kill(signal);
    return wait();
  }
};

// The broker of a database, ready to serve.
struct Broker : BrokerProcess {
  explicit Broker(const std::string& db) : BrokerProcess("broker", db) { ready_ = waitFor("ready"); }
  bool ready() const { return ready_; }
  int stop() { return BrokerProcess::stop(SIGTERM); }

 private:
  bool ready_ = false;
};

// The numbers of the messages given, without the storage manager's note on
// the file system's drive type, which depends on where the test runs.
inline std::vector<int64_t> messages() {
  constexpr int64_t kDriveTypeNote = 6044;
  std::vector<int64_t> numbers = dvzfake::message_numbers();
  std::erase(numbers, kDriveTypeNote);
  return numbers;
}
// The storage manager's open and close of a single-user database.
inline constexpr int64_t kOpened = 451;
inline constexpr int64_t kClosed = 334;

// A connect record and the connection manager's entry for one database.
struct Connection {
  DbConnectRecord record;
  DbConnEntry entry{};
  Connection(const std::string& logical, const std::string& db, const char* type = "DEVEVOZA") {
    record.logicalName = logical;
    record.dbName = db;
    record.dbType = type;
    std::snprintf(entry.logicalName, sizeof entry.logicalName, "%s", logical.c_str());
    std::snprintf(entry.typeName, sizeof entry.typeName, "%s", type);
  }
  // Disconnects a connection the test left open, before its record goes.
  ~Connection() {
    for (int n = 1; n < dbSlotCount(); ++n)
      if (dbSlotConnection(n) == &record) dbdDisconnect(n);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The slot, or the connect's status.
  int connect() { return dbConnectSlot(&record, &record.block, &entry, 0, 0); }
};

// Damages a generated database: its schema area's master block names no
// _Db record (block 1 of the 4096-byte blocks of "<db>.d1").
inline void forgetDbRecord(const std::string& db) {
  std::fstream file(db + ".d1", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(4096 + 620);
  const char zero[4] = {};
  file.write(zero, sizeof zero);
  ASSERT_TRUE(file.good());
}

class LocalConnectTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    ASSERT_EQ(dbSlotsInit(1), 0);
    // The code pages of the databases come from the build tree's table file.
    cpTablesReset();
    dblangReset();
    ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
    dvzfake::reset();
  }
  void TearDown() override {
    dbExitAllTypes(0);
    dbSlotsReset();
    dblangReset();
    cpTablesReset();
    dbctxSetCurrent(nullptr);
    RuntimeTest::TearDown();
  }
};

}  // namespace dvztest
