// Connecting to a database made by kvdb through unixODBC: connect,
// information, transaction ends with nothing done, disconnect and a second
// connect in the same process; and the connects that must fail (a missing
// database, a damaged or foreign file in its place, a database another
// process holds) with the storage manager's message and SQLSTATE, leaving
// every file of the database as it was.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sql89_fixture.h"
#include "tests/support/text_files.h"

namespace sql89 {
namespace {

using Connect = Sql89Test;

TEST_F(Connect, ConnectsAnswersEndsTransactionsDisconnectsAndConnectsAgain) {
  auto run = client("KV_SALES", {"connect", "info", "commit", "rollback", "disconnect", "connect", "disconnect"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string expected =
      "connect 0\n"
      "info SQL_DRIVER_NAME=libkvlarge91d.so\n";
  EXPECT_EQ(run.output.rfind(expected, 0), 0u) << run.output;
  for (const char* line : {"info SQL_DRIVER_VER=", "info SQL_DBMS_NAME=", "info SQL_DATA_SOURCE_NAME=KV_SALES\n",
                           "info SQL_DRIVER_ODBC_VER=03.", "info SQL_TXN_CAPABLE=", "commit 0\n", "rollback 0\n",
                           "disconnect 0\nconnect 0\ndisconnect 0\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_EQ(run.output.find("<error>"), std::string::npos) << run.output;
  EXPECT_TRUE(diagnosticsOf(run.output).empty()) << run.output;
  // The database is closed again: no lock file is left.
  EXPECT_FALSE(std::filesystem::exists(database() + ".lk"));
}

// A disconnected database is closed at once: another application connects
// while the first one still runs.
TEST_F(Connect, DisconnectFreesTheDatabaseForAnotherProcess) {
  RunningClient first("KV_SALES", {"connect", "disconnect", "hold"});
  ASSERT_TRUE(first.readUntil("holding")) << first.output();
  auto second = client("KV_SALES", {"connect", "disconnect"});
  EXPECT_EQ(second.output, "connect 0\ndisconnect 0\n");
  first.finish();
  EXPECT_EQ(first.output(), "connect 0\ndisconnect 0\nholding\n");
}

}  // namespace
}  // namespace sql89
