// Connecting to a database made by kvdb through unixODBC: connect,
// information, transaction ends with nothing done, disconnect and second
// connects (SQLConnect, SQLDriverConnect) in the same process; and the connects that must fail (a missing
// database, a damaged or foreign file in its place, a database another
// process holds) with the storage manager's message and SQLSTATE, leaving
// every file of the database as it was.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sql89_fixture.h"

namespace sql89 {
namespace {

using Sql89Connect = Sql89Test;

TEST_F(Sql89Connect, ConnectsAnswersEndsTransactionsDisconnectsAndConnectsAgain) {
  auto run = client("KV_SALES", {"connect", "info", "commit", "rollback", "disconnect", "connect", "disconnect",
                                 "driverconnect", "disconnect"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string expected =
      "connect 0\n"
      "info SQL_DRIVER_NAME=libkvlarge91d.so\n";
  EXPECT_EQ(run.output.rfind(expected, 0), 0u) << run.output;
  for (const char* line : {"info SQL_DRIVER_VER=", "info SQL_DBMS_NAME=", "info SQL_DATA_SOURCE_NAME=KV_SALES\n",
                           "info SQL_DRIVER_ODBC_VER=03.", "info SQL_TXN_CAPABLE=", "commit 0\n", "rollback 0\n",
                           "disconnect 0\nconnect 0\ndisconnect 0\ndriverconnect 0\ndisconnect 0\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_EQ(run.output.find("<error>"), std::string::npos) << run.output;
  EXPECT_TRUE(diagnosticsOf(run.output).empty()) << run.output;
  // The database is closed again: no lock file is left.
  EXPECT_FALSE(std::filesystem::exists(database() + ".lk"));
}

// The schema of a database with user tables is read at connect: its tables,
// fields and indexes through the meta-schema's brackets.
TEST_F(Sql89Connect, ConnectsToADatabaseWithUserTables) {
  const std::string stock = (folder() / "stock").string();
  const std::string schema = (folder() / "stock.schema").string();
  std::ofstream(schema) << "TABLE item\n"
                           "FIELD item-num integer\n"
                           "FIELD name character FORMAT \"x(30)\"\n"
                           "FIELD price decimal DECIMALS 2\n"
                           "INDEX item-num UNIQUE ON item-num\n"
                           "INDEX name ON name\n"
                           "TABLE supplier\n"
                           "FIELD supplier-num integer\n";
  auto made = kv::test::run_command({KV_KVDB, "create", stock, "--schema", schema});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  addDataSource("KV_STOCK", stock);
  auto run = client("KV_STOCK", {"connect", "commit", "disconnect"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "connect 0\ncommit 0\ndisconnect 0\n");
}

// A disconnected database is closed at once: another application connects
// while the first one still runs.
TEST_F(Sql89Connect, DisconnectFreesTheDatabaseForAnotherProcess) {
  RunningClient first("KV_SALES", {"connect", "disconnect", "hold"});
  ASSERT_TRUE(first.readUntil("holding")) << first.output();
  auto second = client("KV_SALES", {"connect", "disconnect"});
  EXPECT_EQ(second.output, "connect 0\ndisconnect 0\n");
  first.finish();
  EXPECT_EQ(first.output(), "connect 0\ndisconnect 0\nholding\n");
}

// An application that ends without disconnecting ends cleanly; the next one
// connects (the lock file the first left is nobody's any more).
TEST_F(Sql89Connect, AnApplicationEndingConnectedLeavesTheDatabaseUsable) {
  auto first = client("KV_SALES", {"connect"});
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(first.output, "connect 0\n");
  auto next = client("KV_SALES", {"connect", "disconnect"});
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_EQ(next.output, "connect 0\ndisconnect 0\n");
}

// A connect that fails after its first database opened: the diagnostics
// carry the reason of the failure, not only the session's opening line.
TEST_F(Sql89Connect, AFailedConnectReportsItsReason) {
  const std::string absent = (folder() / "absent").string();
  addDataSourceOptions("KV_TWO", "-db " + database() + " -1 -db " + absent + " -1");
  auto run = client("KV_TWO", {"connect"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.rfind("connect -1\n", 0), 0u) << run.output;
  // The records keep the order the runtime issued them in; the driver hands
  // the first one's native number with each of them.
  const std::vector<Diagnostic> diagnostics = diagnosticsOf(run.output);
  const auto reason = std::find_if(diagnostics.begin(), diagnostics.end(), [&](const Diagnostic& d) {
    return d.text.find("Unable to read the header of " + absent + ".db, errno 2. (3543)") != std::string::npos;
  });
  EXPECT_NE(reason, diagnostics.end()) << run.output;
}

// A connect that fails after its first database opened closes that one
// again: while the failed application still runs, another one connects to
// the database in single-user mode.
TEST_F(Sql89Connect, AFailedConnectLeavesNoDatabaseOpen) {
  const std::string absent = (folder() / "absent").string();
  addDataSourceOptions("KV_FIRST_OPENS", "-db " + database() + " -1 -db " + absent + " -1");
  RunningClient failed("KV_FIRST_OPENS", {"connect", "hold"});
  ASSERT_TRUE(failed.readUntil("holding")) << failed.output();
  EXPECT_EQ(failed.output().rfind("connect -1\n", 0), 0u) << failed.output();
  auto other = client("KV_SALES", {"connect", "disconnect"});
  EXPECT_EQ(other.output, "connect 0\ndisconnect 0\n");
  failed.finish();
}

// A connect that cannot open its database fails with the storage manager's
// message and SQLSTATE, and leaves every file as it found it.
TEST_F(Sql89Connect, ConnectToAMissingDamagedOrHeldDatabaseFailsAndChangesNothing) {
  namespace fs = std::filesystem;
  const fs::path damaged = folder() / "damaged";
  fs::create_directories(damaged);
  // A copy of the database whose control area is cut short.
  for (const char* suffix : {".db", ".d1", ".b1"})
    fs::copy_file(database() + suffix, (damaged / "cut").string() + suffix);
  fs::resize_file((damaged / "cut.db").string(), 1000);
  // A file of another kind in the control area's place.
  std::ofstream((damaged / "foreign.db").string()) << std::string(24576, 'x');

  struct Case {
    const char* name;
    std::string databasePath;
    bool held;  // another process holds the database
    const char* state;
    int native;
  };
  const Case cases[] = {
      // The control area's header cannot be read (errno 2), or its control
      // block is missing.
      {"missing", (damaged / "absent").string(), false, "HY000", 3543},
      {"cut", (damaged / "cut").string(), false, "HY000", 3543},
      // The format version word is not this runtime's.
      {"foreign", (damaged / "foreign").string(), false, "HY000", 44},
      // In use in single-user mode.
      {"held", database(), true, "HY000", 263},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dsn = std::string("KV_DAMAGE_") + c.name;
    addDataSource(dsn, c.databasePath);
    const fs::path where = fs::path(c.databasePath).parent_path();
    std::unique_ptr<RunningClient> holder;
    if (c.held) {
      holder = std::make_unique<RunningClient>("KV_SALES", std::vector<std::string>{"connect", "hold", "disconnect"});
      ASSERT_TRUE(holder->readUntil("holding")) << holder->output();
    }
    const FolderState before = folderState(where);
    auto run = client(dsn, {"connect"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.rfind("connect -1\n", 0), 0u) << run.output;
    const std::vector<Diagnostic> diagnostics = diagnosticsOf(run.output);
    ASSERT_FALSE(diagnostics.empty()) << run.output;
    EXPECT_EQ(diagnostics[0].state, c.state) << run.output;
    EXPECT_EQ(diagnostics[0].native, c.native) << run.output;
    EXPECT_EQ(folderState(where), before);
    if (holder) {
      EXPECT_EQ(holder->finish(), "connect 0\nholding\ndisconnect 0\n");
    }
  }
}

}  // namespace
}  // namespace sql89
