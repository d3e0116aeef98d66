// DEVEVOZA databases made by the generator and connected through the access
// layer's slot connect over the real storage manager. The session around
// it (messages, schema cache, record runtime) is the recording doubles'.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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
  explicit MadeDb(bool metaSchema = true) {
    KvdbCreateOptions options;
    options.db = (dir.path() / "sales").string();
    options.metaSchema = metaSchema;
    options.clusterKb = 16;
    if (metaSchema) {
      options.schemaFile = (dir.path() / "sales.df").string();
      std::ofstream(options.schemaFile) << kSalesSchema;
    }
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    db = options.db;
  }
};

// A process of the test broker program: the broker serving a database in
// shared memory for self-service clients, or a client of it that takes
// commands on its standard input. The broker is ready once it says so; a
// process still running at the end is stopped (SIGTERM closes a broker's
// database).
class BrokerProcess {
 public:
  BrokerProcess(const char* role, const std::string& db) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(KV_TEST_BROKER, KV_TEST_BROKER, role, db.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~BrokerProcess() {
    ::close(input_);
    stop(SIGTERM);
    ::close(output_);
  }
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads the process's lines until one begins with `word`: false when
  // none came within the time-out.
  bool waitFor(const std::string& word, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        const bool found = buffer_.compare(0, word.size(), word) == 0;
        buffer_.erase(0, end + 1);
        if (found) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  // Ends the process with the signal: its exit status (0 after a clean
  // close), or -1 when a signal ended it.
  int stop(int signal) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string buffer_;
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
