// The large client's data-source setup: connection keys from the
// connection string, the data source's odbc.ini section, a file data source
// and the "Default" section by precedence; the settings they give; the out
// connection string; and the connect handler's dialog, trace and failures.
#include "drv_dvz/dvz_setup.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "odbc/error_table.h"
#include "odbc/records.h"
#include "odbc/trace.h"
#include "tests/support/log_capture.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

using kv::test::IniKeys;
using kv::test::OdbcConfig;
using kv::test::ScopedEnv;
using kv::test::TempDir;

// The value of every key that has one ("<null>" for none), and "*" after
// the keys the connection string gave.
std::map<std::string, std::string> keys_read(const std::string& text) {
  DVZ_ReadConnectKeys(text.c_str(), 'A');
  std::map<std::string, std::string> out;
  for (const ConnectKey& key : DVZ_KeyTable())
    out[key.keyword] = (key.value ? *key.value : "<null>") + (key.supplied ? "*" : "");
  return out;
}

class SetupKeys : public ::testing::Test {
 protected:
  SetupKeys() {
    odbc.add_driver("KV Large", "libkvlarge91d.so", {{"DeadLockTimeout", "45"}});
    odbc.add_driver("KV Other", "libkvlarge91c.so");
    odbc.add_dsn("Waits", "KV Large", {{"DeadLockTimeout", "30"}});
    odbc.add_dsn("Plain", "KV Other");
    odbc.add_dsn("Fallback", "KV Large");
    odbc.add_dsn("Sales", "KV Large", {{"Database", "/db/sales"}, {"Options", "-1"}, {"UID", ""},
                                      {"LastUser", "last"}, {"PWD", "inipw"}, {"ReadOnly", "TRUEXYZ"},
                                      {"ServerOptions", "-Q2"}, {"DecAsDouble", "YES"}});
    odbc.add_dsn("Default", "KV Large", {{"Database", "/db/default"}, {"UID", "defuser"}});
    fileDsn = (odbc.dir() / "large.dsn").string();
    std::ofstream(fileDsn) << "[ODBC]\nDRIVER=KV Large\nDATABASE=/db/file\nUID=fileuser\nOPTIONS=-RO\n"
                              "Database=/db/wrong-name\n";
  }
  ~SetupKeys() override { ConnectKeys_Clear(DVZ_KeyTable()); }

  OdbcConfig odbc;
  std::string fileDsn;
};

TEST_F(SetupKeys, SourcesByPrecedence) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> expected;  // a subset of the keys
  } cases[] = {
      // The data source alone: an empty UID falls back to LastUser; values
      // are cut to the key's length.
      {"DSN=Sales",
       {{"DSN", "Sales*"}, {"DATABASE", "/db/sales"}, {"OPTIONS", "-1"}, {"UID", "last"}, {"PWD", "inipw"},
        {"READONLY", "TRUEX"}, {"SVOPT", "-Q2"}, {"HOST", ""}, {"DRIVER", "<null>"}, {"FILEDSN", "<null>"}}},
      // The connection string before the data source; keywords without
      // case; unknown keys and pairs without "=" ignored; the last pair wins.
      {"dsn=Sales;Uid=me;PWD={p;w=d};database=/x;DATABASE=/y;BOGUS=1;NOEQUALS",
       {{"DSN", "Sales*"}, {"UID", "me*"}, {"PWD", "p;w=d*"}, {"DATABASE", "/y*"}, {"OPTIONS", "-1"}}},
      // A file data source: its ODBC section by keyword.
      {"FILEDSN=" + fileDsn,
       {{"FILEDSN", fileDsn + "*"}, {"DATABASE", "/db/file"}, {"UID", "fileuser"}, {"OPTIONS", "-RO"},
        {"PWD", ""}}},
      // A DSN and a file data source: the DSN's section.
      {"DSN=Sales;FILEDSN=" + fileDsn, {{"DATABASE", "/db/sales"}, {"UID", "last"}}},
      // Neither: the Default section.
      {"UID=given", {{"DATABASE", "/db/default"}, {"UID", "given*"}, {"DSN", "<null>"}}},
      {"", {{"DATABASE", "/db/default"}, {"UID", "defuser"}}},
      // A data source that does not exist gives empty values.
      {"DSN=Nowhere", {{"DATABASE", ""}, {"UID", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto found = keys_read(c.text);
    EXPECT_EQ(found.size(), 30u);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(found[key], value) << key;
  }
}

// DeadLockTimeout: the data source's own value, else its driver's.
TEST_F(SetupKeys, DeadLockTimeoutFromTheDataSourceElseItsDriver) {
  struct Case {
    const char* connect;
    const char* expected;
  };
  const Case cases[] = {{"DSN=Waits", "30"}, {"DSN=Fallback", "45"}, {"DSN=Plain", ""}};
  for (const Case& c : cases) {
    DVZ_ReadConnectKeys(c.connect, 'A');
    EXPECT_EQ(DVZ_DeadLockTimeoutText(), c.expected) << c.connect;
  }
}

TEST_F(SetupKeys, SettingsFromTheKeys) {
  struct Case {
    std::string text;
    DvzConnSettings expected;
  };
  DvzConnSettings defaults;
  DvzConnSettings given;
  given.sensitivity = 2;
  given.jet = given.noAutoCommit = given.noRowsetSizeLimit = 1;
  given.maxRows = 500;
  given.initialSql = "init.sql";
  given.minFieldLen = 3;
  given.maxFieldLen = 100;
  given.exprPrec = 20;
  given.exprScale = 4;
  given.spaceQuoteChar = 0;
  given.sqlDbmsName = "DBMS";
  given.decAsDouble = 1;
  DvzConnSettings floors;
  floors.spaceQuoteChar = 1;
  Case cases[] = {
      {"UID=x", defaults},
      {"DYN_CURS_SENSITIVITY=Disabled;JET=yes;NOAC=TRUE;NRSSL=Yes;MAXROWS=500;INITSQL=init.sql;"
       "MIN_FIELD_LEN=3;MAX_FIELD_LEN=100;EXPR_PREC=20;EXPR_SCALE=4;SPACE_QUOTE_CHAR=no;SQLDBMSNAME=DBMS;"
       "DECASDOUBLE=true",
       given},
      {"MAXROWS=many;MIN_FIELD_LEN=-4;MAX_FIELD_LEN=0;EXPR_PREC=0;EXPR_SCALE=0;SPACE_QUOTE_CHAR=maybe;JET=1",
       floors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    keys_read(c.text);
    DVZ_TakeConnectSettings();
    const DvzConnSettings& s = DVZ_PendingSettings();
    const DvzConnSettings& e = c.expected;
    EXPECT_EQ(s.sensitivity, e.sensitivity);
    EXPECT_EQ(s.jet, e.jet);
    EXPECT_EQ(s.noAutoCommit, e.noAutoCommit);
    EXPECT_EQ(s.noRowsetSizeLimit, e.noRowsetSizeLimit);
    EXPECT_EQ(s.maxRows, e.maxRows);
    EXPECT_EQ(s.initialSql, e.initialSql);
    EXPECT_EQ(s.minFieldLen, e.minFieldLen);
    EXPECT_EQ(s.maxFieldLen, e.maxFieldLen);
    EXPECT_EQ(s.exprPrec, e.exprPrec);
    EXPECT_EQ(s.exprScale, e.exprScale);
    EXPECT_EQ(s.spaceQuoteChar, e.spaceQuoteChar);
    EXPECT_EQ(s.sqlDbmsName, e.sqlDbmsName);
    EXPECT_EQ(s.decAsDouble, e.decAsDouble);
  }
  // The data source's DecAsDouble=YES.
  keys_read("DSN=Sales");
  DVZ_TakeConnectSettings();
  EXPECT_EQ(DVZ_PendingSettings().decAsDouble, 1);
}

TEST_F(SetupKeys, ConnectionRecordAndOutString) {
  struct Case {
    std::string text;
    bool driverSupplied;
    std::string out;
  } cases[] = {
      {"DSN=Sales;UID=me;PWD=secret", false, "DSN=Sales;UID=me;PWD=secret;SVOPT=-Q2;DATABASE=/db/sales"},
      {"DRIVER={KV Large};DATABASE=/d;UID=me;PWD=a;b;FBS=0;READONLY=yes;NLB=TRUE;OPTIONS=-1 -x;TBLVIEW=/tv;"
       "SVOPT=-Q2;NRSSL=yes;DYN_CURS_SENSITIVITY=High;SQLDBMSNAME=X;IV=TRUE;IA=NO",
       true,
       "DRIVER=KV Large;UID=me;PWD=a;FBS=60;READONLY=yes;NLB=TRUE;OPTIONS=-1 -x;TBLVIEW=/tv;SVOPT=-Q2;"
       "NRSSL=TRUE;DYN_CURS_SENSITIVITY=HIGH;SQLDBMSNAME=X;IV=TRUE;IA=NO;Server=Kestrova"},
      // A value that could end the pair is written in braces.
      {"DSN=Sales;UID=me;PWD={x;DATABASE=/other}", false,
       "DSN=Sales;UID=me;PWD={x;DATABASE=/other};SVOPT=-Q2;DATABASE=/db/sales"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    keys_read(c.text);
    DVZ_TakeConnectSettings();
    Connection conn;
    DVZ_FillConnection(&conn);
    EXPECT_EQ(DVZ_OutConnectionString(&conn, c.driverSupplied, c.driverSupplied ? "KV Large" : ""), c.out);
  }

  keys_read("DRIVER={KV Large};UID=me;PWD=pw;DATABASE=/d;OPTIONS=-1;HOST=h;TBLVIEW=/tv;SVOPT=-s;PROTO=TCP;"
            "READONLY=YES;IV=yes;IA=true;FBS=99");
  Connection conn;
  conn.flags |= CONN_NO_LOGIN_BOX;
  DVZ_FillConnection(&conn);
  EXPECT_EQ(conn.user, "me");
  EXPECT_EQ(conn.password, "pw");
  EXPECT_EQ(conn.database, "/d");
  EXPECT_EQ(conn.databaseOptions, "-1");
  EXPECT_EQ(conn.host, "h");
  EXPECT_EQ(conn.tableViewFile, "/tv");
  EXPECT_EQ(conn.serverOptions, "-s");
  EXPECT_EQ(conn.protocol, "TCP");
  EXPECT_EQ(conn.dsn, "Default");
  EXPECT_EQ(conn.fetchBufferSize, 99);
  const uint32_t marks = CONN_READ_ONLY | CONN_INCLUDE_VIEWS | CONN_INCLUDE_ALL | CONN_NO_LOGIN_BOX;
  EXPECT_EQ(conn.flags & marks, marks);
  EXPECT_FALSE(conn.applicationName.empty());
  keys_read("FILEDSN=" + fileDsn);
  DVZ_FillConnection(&conn);
  EXPECT_EQ(conn.dsn, "");
  EXPECT_EQ(conn.flags & CONN_READ_ONLY, 0u);
}

// The connect handler up to the open, which fails in this program: its back
// end has no server operations.
class SetupConnect : public SetupKeys {
 protected:
  SetupConnect() : traceName_("KVA_DEBUGFILE", (traces_.path() / "trace.log").string()) {
    odbc.add_dsn("Quiet", "KV Large", {{"NoLoginBox", "YES"}, {"UID", "quietuser"}, {"PWD", "quietpw"}});
  }

  int connect(Connection* conn, const std::string& in, uint16_t completion) {
    Trace_Open(TRACE_ODBC);
    char out[512] = {};
    int16_t length = 0;
    int rc = DVZ_DriverConnect(conn, nullptr, in.c_str(), SQL_NTS, out, sizeof out, &length, completion, 'A');
    Trace_Close(TRACE_ODBC);
    trace = kv::test::read_file((traces_.path() / "trace.log").string());
    return rc;
  }

  kv::test::LogCapture log;
  TempDir traces_;
  ScopedEnv traceName_;
  std::string trace;
};

TEST_F(SetupConnect, DialogCancelledOrSkippedAndNothingShowsThePassword) {
  struct Case {
    std::string in;
    uint16_t completion;
    int rc;
  } cases[] = {
      // The dialog is asked for and cancelled: 100, the record unchanged.
      {"DRIVER={KV Large};DATABASE=/d", SQL_DRIVER_COMPLETE, SQL_NO_DATA},
      {"DSN=Sales;UID=me;PWD=s3cr3t-pw", SQL_DRIVER_PROMPT, SQL_NO_DATA},
      // No dialog: the open fails in this program.
      {"DSN=Sales;UID=me;PWD=s3cr3t-pw", SQL_DRIVER_NOPROMPT, SQL_ERROR},
      {"DSN=Sales;UID=me;PWD= s3cr3t-pw", SQL_DRIVER_COMPLETE, SQL_NO_DATA},
      {"DSN=Quiet;PWD=s3cr3t-pw", SQL_DRIVER_COMPLETE, SQL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Connection conn;
    log.clear();
    EXPECT_EQ(connect(&conn, c.in, c.completion), c.rc);
    if (c.rc == SQL_NO_DATA) {
      EXPECT_TRUE(conn.user.empty());
      EXPECT_TRUE(conn.password.empty());
      continue;
    }
    EXPECT_EQ(conn.diag.pendingError, DRVERR_CONNECTION_REJECTED);
    EXPECT_NE(trace.find("connStr=[DSN="), std::string::npos) << trace;
    EXPECT_NE(trace.find("key=[DATABASE] data=["), std::string::npos) << trace;
    EXPECT_NE(trace.find("cn_fetchSize=60"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("key=[PWD]"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("key=[SVOPT]"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cr3t-pw"), std::string::npos) << trace;
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("s3cr3t-pw"), std::string::npos) << line;
    // The key table does not keep the connect's values.
    for (const ConnectKey& key : DVZ_KeyTable()) EXPECT_FALSE(key.value.has_value()) << key.keyword;
  }
  // NoLoginBox: the user comes from the data source, the mark stays.
  Connection conn;
  EXPECT_EQ(connect(&conn, "DSN=Quiet;PWD=s3cr3t-pw", SQL_DRIVER_COMPLETE), SQL_ERROR);
  EXPECT_EQ(conn.user, "quietuser");
  EXPECT_NE(conn.flags & CONN_NO_LOGIN_BOX, 0u);
  // DSN and UID only: no dialog either; the password is the data source's.
  Connection other;
  EXPECT_EQ(connect(&other, "DSN=Quiet;UID=someone", SQL_DRIVER_COMPLETE), SQL_ERROR);
  EXPECT_EQ(other.user, "someone");
  EXPECT_EQ(other.password, "quietpw");
  EXPECT_EQ(trace.find("quietpw"), std::string::npos) << trace;
  // A connection once marked never prompts.
  EXPECT_EQ(connect(&conn, "DRIVER={KV Large};DATABASE=/d", SQL_DRIVER_PROMPT), SQL_ERROR);
}

TEST_F(SetupConnect, AnOpenConnectionIsRefused) {
  Connection conn;
  conn.state = 2;
  EXPECT_EQ(connect(&conn, "DSN=Sales", SQL_DRIVER_NOPROMPT), SQL_ERROR);
  EXPECT_EQ(conn.diag.pendingError, DRVERR_CONNECTION_IN_USE);
  EXPECT_EQ(DVZ_DllTerm(), 1);
}

}  // namespace
