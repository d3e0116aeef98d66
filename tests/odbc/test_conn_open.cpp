// Opening, ending and closing connections in-process on the test back end,
// which answers what each data source's settings tell it to. The installer
// library caches odbc.ini per process, so every data source is written
// before the first connect.
#include <gtest/gtest.h>
#include <sql.h>

#include <string>

#include "odbc/connection.h"
#include "odbc/error_table.h"
#include "tests/support/odbc_config.h"

namespace {

using kv::test::IniKeys;
using kv::test::OdbcConfig;

// Each test gets its own configuration, environment and connection. The constructor writes the
// data sources, a test connects to one through open() and reads the outcome from conn, and the
// destructor disconnects even when an ASSERT ended the test early.
class ConnOpenTest : public ::testing::Test {
 protected:
  ConnOpenTest() {
    config.add_driver("KV Test", "libkvtest.so");
    const std::pair<const char*, IniKeys> sources[] = {
        {"WORD", {{"CapabilityWord", "5566"}}},
        {"NONE", {}},
        {"ITEMS3", {{"CapabilityItems", "3,6,E"}, {"AutocommitItem", "1"}}},
        {"ITEMS5", {{"CapabilityItems", "2,4,5,8,A,7"}}},
        {"WIDE0", {{"WideAnswer", "0"}}},
        {"WIDE1", {{"WideAnswer", "1"}}},
        {"FAILROLLBACK", {{"FailRollback", "1"}}},
        {"FAILDISCONNECT", {{"FailDisconnect", "1"}}},
    };
    for (const auto& [name, keys] : sources) {
      // This login pair matches what open() sends by default, so a test gets a refused login just
      // by passing another password. The source's own keys are appended after it.
      IniKeys all{{"ServerUser", "user"}, {"ServerPassword", "pass"}};
      all.insert(all.end(), keys.begin(), keys.end());
      config.add_dsn(name, "KV Test", all);
    }
    env.odbcVersion = 3;
    conn.environment = &env;
  }
  ~ConnOpenTest() override { Conn_Disconnect(&conn); }

  // Returns nothing, so callers read the outcome from conn: state 2 means connected, state 1 means
  // the attempt failed and conn.diag says why.
  void open(const char* dsn, int mark = 'A', const char* password = "pass") {
    conn.dsn = dsn;
    conn.user = "user";
    conn.password = password;
    ConnOpen(&conn, mark);
  }

  // The order of declaration matters: members are destroyed in reverse, so conn goes before the
  // env it points to, and config goes last.
  OdbcConfig config;
  Environment env;
  Connection conn;
};

// One answered word settles all the flags checked here, so these true and false lists depend on
// the CapabilityWord value in the fixture.
TEST_F(ConnOpenTest, CapabilityWord) {
  open("WORD");
  ASSERT_EQ(conn.state, 2);
  EXPECT_EQ(conn.diag.pendingError, 0);
  const ConnCapabilities& c = conn.caps;
  EXPECT_FALSE(c.needBind);
  EXPECT_FALSE(c.spOutDeferFetch);
  for (bool set : {c.hasMoreRes, c.hasParamOp, c.hasScrlCurs, c.hasDynMixCurs, c.hasV2DAE,
                   c.hasExecute2, c.describeAll, c.cap1000})
    EXPECT_TRUE(set);
  for (bool clear : {c.cap200, c.cap800, c.xa, c.failover}) EXPECT_FALSE(clear);
  EXPECT_TRUE(conn.flags & CONN_AUTOCOMMIT);
  EXPECT_EQ(conn.isolation, SQL_TXN_READ_COMMITTED);  // read back from the back end
  EXPECT_EQ(conn.typeTable.count, 1);
}

// The cases share one conn, so the order also shows that flags do not carry over: ITEMS5 expects
// hasMoreRes to be false right after ITEMS3 had it true.
TEST_F(ConnOpenTest, ItemByItemWhenTheWordIsNotAnswered) {
  struct Case {
    const char* dsn;
    ConnCapabilities expected;
    bool autocommit;
  };
  ConnCapabilities three{};
  three.hasMoreRes = three.hasScrlCurs = three.hasExecute2 = true;
  ConnCapabilities others{};
  // Together with the three flags above, these cover the eight compared in the loop, each set in
  // exactly one of the two sources.
  others.needBind = others.hasParamOp = others.spOutDeferFetch = others.hasDynMixCurs =
      others.hasV2DAE = true;
  const Case cases[] = {
      {"NONE", ConnCapabilities{}, false},
      {"ITEMS3", three, true},
      {"ITEMS5", others, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    open(c.dsn);
    ASSERT_EQ(conn.state, 2);
    const ConnCapabilities& got = conn.caps;
    const ConnCapabilities& want = c.expected;
    EXPECT_EQ(got.needBind, want.needBind);
    EXPECT_EQ(got.hasMoreRes, want.hasMoreRes);
    EXPECT_EQ(got.hasParamOp, want.hasParamOp);
    EXPECT_EQ(got.hasScrlCurs, want.hasScrlCurs);
    EXPECT_EQ(got.hasDynMixCurs, want.hasDynMixCurs);
    EXPECT_EQ(got.hasV2DAE, want.hasV2DAE);
    EXPECT_EQ(got.spOutDeferFetch, want.spOutDeferFetch);
    EXPECT_EQ(got.hasExecute2, want.hasExecute2);
    EXPECT_EQ((conn.flags & CONN_AUTOCOMMIT) != 0, c.autocommit);
    // Without this the next open() would meet a connection that is still open and report a
    // sequence error.
    ASSERT_EQ(Conn_Disconnect(&conn), 0);
  }
}

// The flag needs both a 'W' connection and a source that leaves the wide item unanswered. An
// answer of 0 turns it off just as 1 does.
TEST_F(ConnOpenTest, WideConnectionsAndTheWideItem) {
  struct Case {
    const char* dsn;
    int mark;
    bool wideToAnsi;
  };
  const Case cases[] = {
      {"NONE", 'W', true},
      {"WIDE0", 'W', false},
      {"WIDE1", 'W', false},
      {"NONE", 'A', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    open(c.dsn, c.mark);
    ASSERT_EQ(conn.state, 2);
    EXPECT_EQ(conn.wideToAnsi, c.wideToAnsi);
    ASSERT_EQ(Conn_Disconnect(&conn), 0);
  }
}

TEST_F(ConnOpenTest, Failures) {
  open("NONE", 'A', "wrong");
  EXPECT_EQ(conn.state, 1);
  EXPECT_EQ(conn.diag.pendingError, 66);
  ASSERT_EQ(conn.diag.messages.size(), 1u);
  EXPECT_EQ(conn.diag.messages[0].text, "[KvTest]Login failed for user 'user'[SQLSTATE:28000]");
  EXPECT_EQ(conn.server, 0u);

  // Drops the login failure, so that the checks below see only what the following calls report.
  conn.diag = DiagState{};
  open("NONE");
  ASSERT_EQ(conn.state, 2);
  ConnOpen(&conn, 'A');  // already open: a sequence error, still connected
  EXPECT_EQ(conn.diag.pendingError, DRVERR_SEQUENCE);
  EXPECT_EQ(conn.state, 2);
}

TEST_F(ConnOpenTest, EndOfTransaction) {
  EXPECT_EQ(Conn_EndTran(&conn, 0), SQL_ERROR);
  EXPECT_EQ(conn.diag.pendingError, DRVERR_CONNECTION_NOT_OPEN);
  open("FAILROLLBACK");
  // In ODBC 0 is commit and 1 is rollback. This source refuses only the rollback, and 5 is
  // rejected as no operation at all.
  EXPECT_EQ(Conn_EndTran(&conn, 0), 0);
  EXPECT_EQ(Conn_EndTran(&conn, 5), SQL_ERROR);
  EXPECT_EQ(conn.diag.pendingError, DRVERR_INVALID_TXN_OP);
  conn.diag = DiagState{};
  EXPECT_EQ(Conn_EndTran(&conn, 1), SQL_ERROR);
  EXPECT_EQ(conn.diag.pendingError, DRVERR_INVALID_TXN_STATE);
  ASSERT_EQ(conn.diag.messages.size(), 1u);
  EXPECT_NE(conn.diag.messages[0].text.find("[SQLSTATE:25000]"), std::string::npos);
}

TEST_F(ConnOpenTest, FailedDisconnectKeepsTheConnection) {
  open("FAILDISCONNECT");
  ASSERT_EQ(conn.state, 2);
  // The caller gets the driver's error code itself here, not SQL_ERROR as from Conn_EndTran, and
  // state stays at 2.
  EXPECT_EQ(Conn_Disconnect(&conn), DRVERR_INVALID_TXN_STATE);
  EXPECT_EQ(conn.state, 2);
  ASSERT_EQ(conn.diag.messages.size(), 1u);
  EXPECT_EQ(conn.diag.messages[0].text,
            "[KvTest]Disconnect refused by the data source[SQLSTATE:25000]");
  // Let the destructor's disconnect through.
  conn.state = 1;
}

}  // namespace
