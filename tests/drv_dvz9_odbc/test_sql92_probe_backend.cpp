// The SQL-92 back end's automatic parameter description called directly
// (so that its log lines can be read) against the PostgreSQL test server:
// asked after the statement ran, it describes nothing, says why in the log
// and succeeds; the setting reads back.
#include <gtest/gtest.h>

#include <string>

#include "drv_dvz9/qv_conn.h"
#include "odbc/driver_ops.h"
#include "tests/support/log_capture.h"
#include "tests/support/pg_server_facts.h"

namespace {

constexpr OptionId kEnableAutoIpd = 0x3203000F;

TEST(Sql92ProbeBackend, AfterExecuteNothingIsDescribed) {
  const auto& facts = kv::test::pg_server_facts();
  ASSERT_TRUE(facts) << "no test server: run through ctest";
  BackendRecord record{0, nullptr};
  ASSERT_EQ(backend_register(&record), 0);
  const DriverOps& ops = *record.ops;
  BackendHandle server = 0, connection = 0, statement = 0;
  SrvOpenArgs args{nullptr, nullptr};
  ASSERT_EQ(ops.DRV_SrvOpen(&args, &server), 0);
  QV_ClearSettings(&QV_PendingSettings());
  const std::string options = "-H '" + facts->host + "' -S " + facts->port;
  ConnectParams params{};
  params.database = facts->database.c_str();
  params.databaseOptions = options.c_str();
  params.user = facts->user.c_str();
  params.password = facts->password.c_str();
  ASSERT_EQ(ops.DRV_Connect(server, &params, &connection), 0);
  ASSERT_EQ(ops.DRV_AllocStmt(connection, &statement), 0);

  ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT id FROM kvtest.all_types WHERE c_varchar = ?"), 0);
  QvStatement* st = QV_Statement(statement);
  ASSERT_EQ(st->paramCount, 1);
  const int32_t serverSize = st->paramDescs[0].precision;
  st->executed = 1;  // as an execute leaves it
  kv::test::LogCapture log;
  const int32_t on = 1;
  EXPECT_EQ(ops.DRV_SetOption(statement, kEnableAutoIpd, &on), 0);
  EXPECT_TRUE(log.logged("Describe params work only before Execute"));
  EXPECT_EQ(st->paramDescs[0].precision, serverSize);
  int32_t setting = 0;
  int16_t length = 0;
  EXPECT_EQ(ops.DRV_GetInfo(statement, kEnableAutoIpd, &setting, sizeof setting, &length), 0);
  EXPECT_EQ(setting, 1);

  // The next prepare runs the probes: the partner's size replaces the server's.
  ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT id FROM kvtest.all_types WHERE c_varchar = ?"), 0);
  EXPECT_NE(st->paramDescs[0].precision, serverSize);

  ops.DRV_FreeStmt(statement);
  ops.DRV_Disconnect(connection);
  ops.DRV_SrvClose(server);
}

}  // namespace
