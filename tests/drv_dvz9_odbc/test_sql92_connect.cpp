// The SQL-92 drivers connecting to the PostgreSQL test server: through
// unixODBC's isql and iusql, through pyodbc, and through SQLDriverConnect
// called on the loaded kvsql92a library (DSN-less, with the login dialog,
// and with keys taken from odbc.ini, a file data source and the Default
// section).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/live_heap.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

using namespace kv::test::sql92;

using kv::test::built_library;
using kv::test::IniKeys;
using kv::test::LoadedLibrary;
using kv::test::OdbcConfig;
using kv::test::ScopedEnv;
using kv::test::TempDir;

SQLCHAR* text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

class Sql92Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    // The installer reads odbc.ini once per process: every data source is
    // written before the first connect.
    add_drivers(config);
    config.add_dsn("S92A", "KV SQL92 A", server_keys(facts().database));
    config.add_dsn("S92W", "KV SQL92 W", server_keys(facts().database));
    // No UID of its own: the last user stands in.
    IniKeys last_user = server_keys(facts().database);
    last_user.push_back({"LastUser", facts().user});
    last_user.push_back({"PWD", facts().password});
    config.add_dsn("S92LAST", "KV SQL92 A", last_user);
    // A data source with its own user and password.
    IniKeys own_login = server_keys(facts().database);
    own_login.push_back({"UID", facts().user});
    own_login.push_back({"PWD", facts().password});
    config.add_dsn("S92OWNLOGIN", "KV SQL92 A", own_login);
    // A data source whose database the connection string overrides.
    config.add_dsn("S92WRONGDB", "KV SQL92 A", server_keys("no_such_database_s92"));
    IniKeys defaults = server_keys(facts().database);
    defaults.push_back({"UID", facts().user});
    defaults.push_back({"PWD", facts().password});
    config.add_dsn("Default", "KV SQL92 A", defaults);
    std::ofstream(file_dsn()) << "[ODBC]\nDRIVER=KV SQL92 A\nHOSTNAME=" << facts().host
                              << "\nPORT=" << facts().port << "\nDATABASENAME=" << facts().database
                              << "\nUID=" << facts().user << "\n";
  }

  std::string file_dsn() const { return (files.path() / "s92.dsn").string(); }

  // SQLDriverConnect on the loaded kvsql92a: its return code, the out
  // string and the first diagnostic.
  struct Outcome {
    SQLRETURN rc;
    std::string out, state, message;
  };
  Outcome driver_connect(const std::string& in, SQLUSMALLINT completion) {
    LoadedLibrary lib(built_library("drivers/libkvsql92a.so"));
    auto alloc = lib.function<decltype(SQLAllocHandle)>("SQLAllocHandle");
    auto free_handle = lib.function<decltype(SQLFreeHandle)>("SQLFreeHandle");
    auto connect = lib.function<decltype(SQLDriverConnect)>("SQLDriverConnect");
    auto disconnect = lib.function<decltype(SQLDisconnect)>("SQLDisconnect");
    auto diag = lib.function<decltype(SQLGetDiagRec)>("SQLGetDiagRec");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR out[1024] = "";
    SQLSMALLINT length = 0;
    Outcome outcome{connect(dbc, nullptr, text(in), SQL_NTS, out, sizeof out, &length, completion),
                    reinterpret_cast<char*>(out), "", ""};
    SQLCHAR state[6] = "", message[1024] = "";
    if (diag(SQL_HANDLE_DBC, dbc, 1, state, nullptr, message, sizeof message, nullptr) ==
        SQL_SUCCESS) {
      outcome.state = reinterpret_cast<char*>(state);
      outcome.message = reinterpret_cast<char*>(message);
    }
    if (SQL_SUCCEEDED(outcome.rc)) {
      EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    }
    free_handle(SQL_HANDLE_DBC, dbc);
    free_handle(SQL_HANDLE_ENV, env);
    return outcome;
  }

  TempDir files;
  OdbcConfig config;
};

TEST_F(Sql92Connect, IsqlAndIusqlConnectAndQuit) {
  struct Case {
    const char* program;
    const char* dsn;
  };
  for (const Case& c : {Case{"isql", "S92A"}, Case{"iusql", "S92W"}}) {
    TempDir traces;
    ScopedEnv trace_name("KVA_DEBUGFILE", (traces.path() / "trace.log").string());
    kv::test::SanitizerRuntimeForPrograms settings;
    auto result =
        kv::test::run_command({c.program, "-v", c.dsn, facts().user, facts().password}, "quit\n");
    EXPECT_EQ(result.exit_code, 0) << c.program << "\n" << result.output;
    EXPECT_NE(result.output.find("Connected!"), std::string::npos) << c.program << "\n"
                                                                   << result.output;
    // The trace lists the keys and the session options, never the password.
    std::string trace = kv::test::read_file((traces.path() / "trace.log").string());
    for (std::string expected : {std::string("connStr=[DSN="), std::string("PWD=***"),
                                 std::string("key=[DATABASENAME] data=[") + facts().database,
                                 "key=[UID] data=[" + facts().user + "] supplied=1",
                                 "cn_dbopts=[-H " + facts().host + " -S " + facts().port + "]",
                                 std::string("SQLDisconnect")})
      EXPECT_NE(trace.find(expected), std::string::npos) << c.program << ": " << expected << "\n"
                                                         << trace;
    EXPECT_EQ(trace.find("key=[PWD]"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(facts().password), std::string::npos) << trace;
  }
}

// isql without a user and password calls SQLConnect with null ones: the
// data source's own user and password apply.
TEST_F(Sql92Connect, SQLConnectWithoutUserAndPasswordUsesTheDataSources) {
  kv::test::SanitizerRuntimeForPrograms settings;
  auto result = kv::test::run_command({"isql", "-v", "-b", "S92OWNLOGIN"}, "SELECT current_user\n");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find(facts().user), std::string::npos) << result.output;
}

TEST_F(Sql92Connect, AWrongPasswordGivesTheServersMessage) {
  const std::string wrong = "not-the-password-s92";
  struct Case {
    const char* program;
    const char* dsn;
  };
  for (const Case& c : {Case{"isql", "S92A"}, Case{"iusql", "S92W"}}) {
    kv::test::SanitizerRuntimeForPrograms settings;
    auto result = kv::test::run_command({c.program, "-v", c.dsn, facts().user, wrong}, "quit\n");
    EXPECT_NE(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("password authentication failed"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find(wrong), std::string::npos) << result.output;
  }
  // PostgreSQL's own 28P01 reaches the application unchanged.
  Outcome outcome =
      driver_connect("DSN=S92A;UID=" + facts().user + ";PWD=" + wrong, SQL_DRIVER_NOPROMPT);
  EXPECT_EQ(outcome.rc, SQL_ERROR);
  EXPECT_EQ(outcome.state, "28P01") << outcome.message;
  EXPECT_NE(outcome.message.find("password authentication failed"), std::string::npos)
      << outcome.message;
}

TEST_F(Sql92Connect, DsnLessConnectAnswersTheLongOutString) {
  const auto& f = facts();
  std::string in = "DRIVER={KV SQL92 A};HOSTNAME=" + f.host + ";PORT=" + f.port +
                   ";DATABASENAME=" + f.database + ";UID=" + f.user + ";PWD={" + f.password + "}";
  Outcome outcome = driver_connect(in, SQL_DRIVER_NOPROMPT);
  ASSERT_EQ(outcome.rc, SQL_SUCCESS) << outcome.state << " " << outcome.message;
  // Keys the string does not give come from the Default section.
  EXPECT_EQ(outcome.out, "DRIVER=KV SQL92 A;UID=" + f.user + ";PWD=" + f.password +
                             ";FBS=60;READONLY=;NLB=;DATABASENAME=" + f.database +
                             ";NRSSL=FALSE;DYN_CURS_SENSITIVITY=LOW;HOSTNAME=" + f.host + ";PORT=" +
                             f.port + ";SQLDBMSNAME=;DEFTXNISO=;IV=;IA=;Server=Kestrova");
}

TEST_F(Sql92Connect, PromptingAnswersNoData) {
  const auto& f = facts();
  Outcome prompt =
      driver_connect("DSN=S92A;UID=" + f.user + ";PWD=" + f.password, SQL_DRIVER_PROMPT);
  EXPECT_EQ(prompt.rc, SQL_NO_DATA);
  Outcome complete = driver_connect("DSN=S92A;UID=" + f.user, SQL_DRIVER_COMPLETE);
  EXPECT_EQ(complete.rc, SQL_NO_DATA);
}

TEST_F(Sql92Connect, KeysComeFromTheStringTheDataSourceAFileOrTheDefaultSection) {
  const auto& f = facts();
  struct Case {
    std::string in;
    std::string out;  // the expected out string
  };
  const Case cases[] = {
      // The data source's section gives the server; LastUser stands in for UID.
      {"DSN=S92LAST",
       "DSN=S92LAST;UID=" + f.user + ";PWD=" + f.password + ";CONNSTR=" + f.database},
      // The connection string wins over the data source's section.
      {"DSN=S92WRONGDB;UID=" + f.user + ";PWD=" + f.password + ";DATABASENAME=" + f.database,
       "DSN=S92WRONGDB;UID=" + f.user + ";PWD=" + f.password + ";CONNSTR=" + f.database},
      // A file data source is read by keyword, the password from the string.
      {"FILEDSN=" + file_dsn() + ";PWD=" + f.password,
       "DSN=;UID=" + f.user + ";PWD=" + f.password + ";CONNSTR=" + f.database},
      // Neither: the Default section.
      {"UID=" + f.user,
       "DSN=Default;UID=" + f.user + ";PWD=" + f.password + ";CONNSTR=" + f.database},
  };
  for (const Case& c : cases) {
    Outcome outcome = driver_connect(c.in, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(outcome.rc, SQL_SUCCESS) << c.in << "\n" << outcome.state << " " << outcome.message;
    EXPECT_EQ(outcome.out, c.out) << c.in;
  }
}

TEST_F(Sql92Connect, PyodbcConnectsCommitsAndRollsBack) {
  const auto& f = facts();
  kv::test::SanitizerRuntimeForPrograms settings;
  std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=S92A;UID=" +
      f.user + ";PWD=" + f.password +
      "', autocommit=False)\n"
      "c.commit()\n"
      "c.rollback()\n"
      "c.close()\n"
      "print('done')\n";
  auto result = kv::test::run_command({kv::test::kDebianPython, "-c", script});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("done"), std::string::npos) << result.output;
}

// The environment freed with a connection still in it, as an application
// does when it gives up, whose disconnect the back end refuses (the
// transaction's rollback fails: the server ended the session): the back
// end's connection goes all the same. Measured as the live heap over several rounds, which a
// connection left behind in each would raise by its size every time.
TEST_F(Sql92Connect, FreeingTheEnvironmentAfterARefusedDisconnectLetsTheConnectionGo) {
  LoadedLibrary lib(built_library("drivers/libkvsql92a.so"));
  auto alloc = lib.function<decltype(SQLAllocHandle)>("SQLAllocHandle");
  auto free_handle = lib.function<decltype(SQLFreeHandle)>("SQLFreeHandle");
  auto connect = lib.function<decltype(SQLDriverConnect)>("SQLDriverConnect");
  auto set_attr = lib.function<decltype(SQLSetConnectAttr)>("SQLSetConnectAttr");
  auto exec = lib.function<decltype(SQLExecDirect)>("SQLExecDirect");
  auto fetch = lib.function<decltype(SQLFetch)>("SQLFetch");
  auto get_data = lib.function<decltype(SQLGetData)>("SQLGetData");
  const std::string in = "DSN=S92A;UID=" + facts().user + ";PWD=" + facts().password;
  auto round = [&] {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(dbc, nullptr, text(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(set_attr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, text("SELECT pg_backend_pid()"), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(fetch(stmt)));
    SQLINTEGER pid = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(get_data(stmt, 1, SQL_C_SLONG, &pid, 0, nullptr)));
    free_handle(SQL_HANDLE_STMT, stmt);
    auto killed = run_as_admin("SELECT pg_terminate_backend(" + std::to_string(pid) + ")\n");
    ASSERT_EQ(killed.exit_code, 0) << killed.output;
    // Freeing the environment disconnects; the back end refuses at first.
    EXPECT_EQ(free_handle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  };
  constexpr int kRounds = 8;
  for (int i = 0; i < 2; ++i) round();  // what the first rounds set up for good
  const size_t settled = kv::test::live_heap_bytes();
  for (int i = 0; i < kRounds; ++i) round();
  const size_t grown = kv::test::live_heap_bytes() - std::min(kv::test::live_heap_bytes(), settled);
  EXPECT_LT(grown, size_t{kRounds} * 4096) << grown / kRounds << " bytes a round";
}

}  // namespace
