// Connections of the test driver as an application sees them through
// unixODBC's Driver Manager (whose messages carry its own "[unixODBC]"
// prefix in front of ours).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

namespace fs = std::filesystem;
using kv::test::built_library;
using kv::test::IniKeys;
using kv::test::OdbcConfig;
using kv::test::ScopedEnv;
using kv::test::TempDir;

// Holds the characters a connection string treats specially: a semicolon, an equals sign, an
// opening brace, a doubled closing brace and the keyword PWD. A parser that splits before it
// unquotes would cut this password.
constexpr char kPassword[] = "p;w{d}}x=PWD";

// ODBC takes input texts as non-const SQLCHAR pointers, hence the const_cast. The pointer is good
// only while the string lives; a temporary made in the call's argument list lasts until that call
// returns.
SQLCHAR* text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// A file that does not exist reads as an empty string, so a missing event or trace file shows up
// as a failed comparison and not as an exception.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Diag {
  std::string state;
  std::string text;
};

// The destructor's body runs before the members are destroyed, so handles are closed while the
// directory, the trace variable and the configuration are still in place.
class ThroughDM : public ::testing::Test {
 protected:
  ThroughDM() : trace_name("KVA_DEBUGFILE", (files.path() / "trace-$P.log").string()) {
    // The Driver Manager's own serialisation is off, so two threads really
    // meet inside the driver. The installer library reads the files once per
    // process: everything is written before the first connect.
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"), {{"Threading", "0"}});
    // Takes its keys by value and puts the three common ones in front, so a source's own settings
    // follow them. All sources log to the same event file.
    auto source = [&](const char* name, IniKeys keys) {
      keys.insert(keys.begin(), {{"ServerUser", "user"},
                                 {"ServerPassword", kPassword},
                                 {"EventFile", events_path().string()}});
      config.add_dsn(name, "KV Test", keys);
    };
    source("KVTEST", {});
    source("FAILCOMMIT", {{"FailCommit", "1"}});
    source("HELD", {{"CommitWaitFile", hold_path().string()}});
  }
  // An ODBC connection must be disconnected before its handle can be freed, and an environment can
  // go only after its connections. Results are ignored because many tests have disconnected
  // already, or never connected.
  ~ThroughDM() override {
    for (SQLHDBC dbc : dbcs) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    for (SQLHENV env : envs) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  fs::path events_path() const { return files.path() / "events.log"; }
  fs::path hold_path() const { return files.path() / "hold"; }

  // Each connection gets an environment of its own, so one test can mix ODBC versions. The version
  // must be set before a connection is allocated on the environment, and it travels as a number in
  // the pointer argument.
  SQLHDBC new_connection(SQLINTEGER version = SQL_OV_ODBC3) {
    SQLHENV env = SQL_NULL_HENV;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0),
              SQL_SUCCESS);
    envs.push_back(env);
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    dbcs.push_back(dbc);
    return dbc;
  }

  SQLRETURN connect(SQLHDBC dbc, const std::string& dsn = "KVTEST",
                    const std::string& password = kPassword) {
    return SQLConnect(dbc, text(dsn), SQL_NTS, text("user"), SQL_NTS, text(password), SQL_NTS);
  }

  // Reads only the first record. The state buffer holds five characters and a terminator; both
  // buffers start empty, so a call that writes nothing still yields terminated strings.
  static Diag diag(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = "";
    SQLCHAR message[1024] = "";
    SQLGetDiagRec(type, handle, 1, state, nullptr, message, sizeof message, nullptr);
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
  }

  // Joins the files whose names begin with "trace-", in whatever order the directory lists them.
  // Tests should therefore search the result for lines and not rely on order between files.
  std::string trace() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(files.path()))
      if (entry.path().filename().string().starts_with("trace-")) all += read_all(entry.path());
    return all;
  }

  // Must stay the first member: the initialiser of trace_name and the constructor's body both use
  // its path, and members are initialised in declaration order.
  TempDir files;
  ScopedEnv trace_name;
  OdbcConfig config;
  std::vector<SQLHENV> envs;
  std::vector<SQLHDBC> dbcs;
};

TEST_F(ThroughDM, ConnectAndDisconnectErrors) {
  SQLHDBC dbc = new_connection();
  // Not connected yet.
  EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
  EXPECT_EQ(diag(SQL_HANDLE_DBC, dbc).state, "08003");
  // A length of -5 is neither a length nor SQL_NTS.
  EXPECT_EQ(SQLConnect(dbc, text("KVTEST"), -5, text("user"), SQL_NTS, text(kPassword), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(diag(SQL_HANDLE_DBC, dbc).state, "HY090");
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc).text;
  EXPECT_EQ(connect(dbc), SQL_ERROR);
  EXPECT_EQ(diag(SQL_HANDLE_DBC, dbc).state, "08002");
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // One connect and one disconnect, although each was called more often: the refused calls left no
  // trace in the back end.
  EXPECT_EQ(read_all(events_path()), "connect user\ndisconnect\n");
}

TEST_F(ThroughDM, WrongPasswordGivesOurMessage) {
  SQLHDBC dbc = new_connection();
  EXPECT_EQ(connect(dbc, "KVTEST", "wrong"), SQL_ERROR);
  Diag d = diag(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "28000");
  // The back end posts only the text from "Login failed" on; the bracketed parts are put in front
  // on the way up. The whole string is compared, so a lost or repeated prefix fails the test.
  EXPECT_EQ(d.text, "[unixODBC][Kestrova][ODBC][KvTest]Login failed for user 'user'");
}

TEST_F(ThroughDM, PasswordWithSeparatorsAndBraces) {
  // SQLConnect quotes it; a connection string quotes it itself.
  SQLHDBC dbc = new_connection();
  EXPECT_EQ(connect(dbc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc).text;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // Inside braces each closing brace is doubled, so the password's "}}" becomes "}}}}", and one
  // more brace ends the value.
  std::string in = "DSN=KVTEST;UID=user;PWD={p;w{d}}}}x=PWD}";
  SQLCHAR out[512];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, text(in), SQL_NTS, out, sizeof out, &length,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << diag(SQL_HANDLE_DBC, dbc).text;
  // The completed connection string must carry the password quoted again in the same way, with a
  // semicolon after the closing brace.
  EXPECT_NE(std::string(reinterpret_cast<char*>(out)).find("PWD={p;w{d}}}}x=PWD};"),
            std::string::npos)
      << out;
}

TEST_F(ThroughDM, PasswordNeverInTheTrace) {
  SQLHDBC dbc = new_connection();
  EXPECT_EQ(connect(dbc, "KVTEST", "Wr0ng;pw{}"), SQL_ERROR);
  ASSERT_EQ(connect(dbc), SQL_SUCCESS);
  std::string in = std::string("DSN=KVTEST;UID=user;PWD={p;w{d}}}}x=PWD}");
  // SQLDriverConnect needs a handle that is not connected.
  SQLDisconnect(dbc);
  SQLSMALLINT length;
  ASSERT_EQ(
      SQLDriverConnect(dbc, nullptr, text(in), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT),
      SQL_SUCCESS);
  std::string log = trace();
  // Shows first that the calls were traced at all; the searches for secrets below would also
  // succeed on an empty log.
  ASSERT_NE(log.find("] SQLConnect hDbc="), std::string::npos) << log;
  EXPECT_NE(log.find("DSN=KVTEST;UID=user;PWD=***"), std::string::npos);
  EXPECT_NE(log.find("cn_hasMoreRes="), std::string::npos);
  // Fragments are searched, since quoting doubles the closing braces and the full password would
  // miss a quoted copy. "w{d}" would also find what is left after a cut at the semicolon.
  for (const char* secret : {"p;w{d", "w{d}", "Wr0ng"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Each conversion of a fetched value writes its line, named for the
// source's type, and so do the text-to-number routines and a bound column
// beyond the result.
TEST_F(ThroughDM, ConversionsAreTraced) {
  SQLHDBC dbc = new_connection();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  for (const char* sql : {"CREATE TABLE traced (a INTEGER, b VARCHAR(10), c DOUBLE)",
                          "INSERT INTO traced VALUES (42, '17', 2.5)"}) {
    ASSERT_EQ(SQLExecDirect(stmt, text(sql), SQL_NTS), SQL_SUCCESS) << sql;
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  ASSERT_EQ(SQLExecDirect(stmt, text("SELECT a, b, c FROM traced"), SQL_NTS), SQL_SUCCESS);
  char a[16] = "", c[16] = "", beyond[16] = "";
  SQLINTEGER b = 0;
  SQLLEN la = 0, lb = 0, lc = 0, lbeyond = 0;
  SQLBindCol(stmt, 1, SQL_C_CHAR, a, sizeof a, &la);
  SQLBindCol(stmt, 2, SQL_C_LONG, &b, 0, &lb);
  SQLBindCol(stmt, 3, SQL_C_CHAR, c, sizeof c, &lc);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(b, 17);
  // Binds a fourth column although the query has three. SQL_CLOSE ends the cursor but keeps the
  // bindings, so the next fetch meets columns 1 to 4 and fails on the last.
  SQLBindCol(stmt, 4, SQL_C_CHAR, beyond, sizeof beyond, &lbeyond);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, text("SELECT a, b, c FROM traced"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  std::string log = trace();
  for (const char* line : {"ConvertSHORT: value(16) to SQL_C_CHAR", "ConvertCHAR: retBufferLength(4) to SQL_C_LONG",
                           "CharToNumber64: 17", "ConvertDOUBLE: value (2.5) to SQL_C_CHAR",
                           "GetColumn: col out of range (4,3)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(ThroughDM, CommitAndRollbackReachTheBackEnd) {
  SQLHDBC dbc = new_connection();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(SQLTransact(SQL_NULL_HENV, dbc, SQL_COMMIT), SQL_SUCCESS);

  SQLHDBC failing = new_connection();
  ASSERT_EQ(connect(failing, "FAILCOMMIT"), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, failing, SQL_COMMIT), SQL_ERROR);
  Diag d = diag(SQL_HANDLE_DBC, failing);
  EXPECT_EQ(d.state, "40001");
  EXPECT_TRUE(d.text.ends_with("[Kestrova][ODBC][KvTest]Commit failed: serialization conflict"))
      << d.text;
  // Both connections write to one file. The final "commit" is there although it failed, because
  // the back end logs the operation before it looks at FailCommit.
  EXPECT_EQ(read_all(events_path()),
            "connect user\ncommit\nrollback\ncommit\nconnect user\ncommit\n");
}

// Two threads on one connection: the second call is refused while the first
// is inside the back end, with the SQLSTATE of the application's version.
// Its record is read while the first call still runs: the Driver Manager
// keeps a handle's records only until the next call on it.
TEST_F(ThroughDM, SecondThreadOnAConnectionIsRefused) {
  for (SQLINTEGER version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
    SCOPED_TRACE(version);
    SQLHDBC dbc = new_connection(version);
    ASSERT_EQ(connect(dbc, "HELD"), SQL_SUCCESS);
    std::ofstream(hold_path()).close();
    fs::path inside = hold_path().string() + ".inside";
    // The first round leaves its marker behind. Without this removal the second round would take
    // it for its own and go on before the commit is inside the back end.
    fs::remove(inside);
    std::thread first([&] { EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS); });
    // Waits up to 2000 times 5 ms, about 10 seconds, for the back end to create the marker that
    // shows the commit is being held.
    for (int i = 0; i < 2000 && !fs::exists(inside); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(inside));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_ERROR);
    Diag refused = diag(SQL_HANDLE_DBC, dbc);
    // Removing the file ends the back end's wait, so the first commit can finish and the join
    // returns.
    fs::remove(hold_path());
    first.join();
    EXPECT_EQ(refused.state, version == SQL_OV_ODBC2 ? "S1010" : "HY010") << trace();
    // The prefix names Driver and not KvTest: the refusal comes from the layer above the back end.
    EXPECT_TRUE(refused.text.ends_with("[Kestrova][ODBC][Driver]Function sequence error"))
        << refused.text;
  }
}

}  // namespace
