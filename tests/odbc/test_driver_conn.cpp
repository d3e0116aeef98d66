// Connections of the test driver called straight through its exports:
// what the Driver Manager never lets through (the environment form of end
// of transaction, which it performs itself one connection at a time), the
// login-dialog modes, and the diagnostic functions with null outputs.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/text_files.h"
#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

namespace fs = std::filesystem;
using kv::test::built_library;
using kv::test::LoadedLibrary;
using kv::test::OdbcConfig;
using kv::test::read_file;
using kv::test::TempDir;

// The ODBC prototypes take input strings through non-const pointers. The cast only satisfies the
// signature; string literals must not be written to.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// A password outside ASCII and outside the BMP, with the separators.
constexpr char kWidePassword[] = "p\xC3\xA4\xF0\x9F\x98\x80;}{";

// Fixture with one environment and a set of data sources, each giving the back end one behaviour:
// a failing commit, a commit that waits, a refused disconnect or a password outside ASCII. Every
// source logs to its own event file, so a test makes calls through the exports and then reads with
// events_of() what reached the back end. Tests get handles from connection() and read diagnostics
// with state() and message().
class DriverConn : public ::testing::Test {
 protected:
  DriverConn() : lib(built_library("drivers/libkvtest.so")) {
    // The installer library reads odbc.ini once per process: every data
    // source is written before the first connect.
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    // The caller's keys stay in front of the common ones appended here, which is how a source
    // overrides a default: the source with kWidePassword ends up with two ServerPassword keys, and
    // the wide one counts.
    auto source = [&](const char* name, kv::test::IniKeys keys) {
      keys.insert(keys.end(), {{"ServerUser", "user"},
                               {"ServerPassword", "pass"},
                               {"EventFile", events(name)}});
      config.add_dsn(name, "KV Test", keys);  // the first of a key wins
    };
    source("GOOD", {});
    source("GOOD2", {});
    source("FAILCOMMIT", {{"FailCommit", "1"}});
    // A commit on this source waits for as long as the file "hold" exists. The file is not created
    // here, so commits pass until a test makes it.
    source("HELD", {{"CommitWaitFile", (files.path() / "hold").string()}});
    source("FAILDISCONNECT", {{"FailDisconnect", "1"}});
    // The name is spelled in UTF-8 bytes; the wide connect test asks for the same name in UTF-16.
    source("\xC3\x9Cml", {{"ServerPassword", kWidePassword}});
    EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  }
  // Runs before the members are destroyed, so the library is still loaded. Tests that free env
  // themselves must put a new one in its place for this call.
  ~DriverConn() override { FreeHandle(SQL_HANDLE_ENV, env); }

  // Used both for the EventFile key and for reading the log back, so the two sides agree on the
  // path as long as the same source name is passed.
  std::string events(const std::string& dsn) { return (files.path() / (dsn + ".log")).string(); }
  std::string events_of(const std::string& dsn) { return read_file(events(dsn)); }

  // A connection, connected to dsn unless it is empty.
  SQLHDBC connection(const char* dsn) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    if (*dsn) {
      // Logs in with the common credentials, so it does not suit the source whose password is
      // kWidePassword. The mix of SQL_NTS and explicit lengths uses both ways of passing a string.
      EXPECT_EQ(Connect(dbc, text(dsn), SQL_NTS, text("user"), 4, text("pass"), 4), SQL_SUCCESS);
    }
    return dbc;
  }

  // Gives the SQLSTATE of one record, or "none" when the call yields no record, so a test can
  // compare for absence as well.
  std::string state(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record = 1) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = GetDiagRec(type, handle, record, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate)
                                                            : "none";
  }
  // The buffer starts empty and the return code is ignored, so a missing record comes back as an
  // empty string.
  std::string message(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record = 1) {
    SQLCHAR out[512] = "";
    GetDiagRec(type, handle, record, nullptr, nullptr, out, sizeof out, nullptr);
    return reinterpret_cast<char*>(out);
  }

  // Declaration order matters from here on: the constructor writes into files and config, and the
  // function pointers below are initialised through lib, which must already be loaded.
  TempDir files;
  OdbcConfig config;
  LoadedLibrary lib;
// KV_FN(Connect) declares a member Connect of type decltype(SQLConnect)* and looks up
// "SQLConnect", which the compiler joins from two literals. Type and export name come from the
// same word, so they cannot drift apart.
#define KV_FN(name) decltype(SQL##name)* name = lib.function<decltype(SQL##name)>("SQL" #name)
  KV_FN(AllocHandle);
  KV_FN(FreeHandle);
  KV_FN(Connect);
  KV_FN(DriverConnect);
  KV_FN(DriverConnectW);
  KV_FN(ConnectW);
  KV_FN(Disconnect);
  KV_FN(EndTran);
  KV_FN(Transact);
  KV_FN(GetDiagRec);
  KV_FN(GetDiagField);
  KV_FN(GetDiagFieldW);
  KV_FN(GetDiagRecW);
  KV_FN(ErrorW);
  KV_FN(GetFunctions);
  KV_FN(GetDescField);
#undef KV_FN
  SQLHENV env = SQL_NULL_HENV;
};

TEST_F(DriverConn, EnvironmentFormEndsEveryConnection) {
  struct Case {
    const char* what;
    std::vector<const char*> sources;  // "" = never connected
    // Both Transact forms call SQLTransact with the environment; they differ only in the
    // connection handle passed along, null or already freed.
    enum { EndTranEnv, TransactNullHandle, TransactStaleHandle } call;
    SQLSMALLINT completion;
    SQLRETURN rc;
    const char* envState;  // the environment's record, "none" without one
  };
  const Case cases[] = {
      {"two good ones", {"GOOD", "GOOD2"}, Case::EndTranEnv, SQL_COMMIT, SQL_SUCCESS, "none"},
      {"SQLTransact rolls back", {"GOOD", "GOOD2"}, Case::TransactNullHandle, SQL_ROLLBACK, SQL_SUCCESS,
       "none"},
      // A connection handle that is no longer one leaves the environment form.
      {"SQLTransact with a freed connection", {"GOOD", "GOOD2"}, Case::TransactStaleHandle, SQL_COMMIT,
       SQL_SUCCESS, "none"},
      {"one commit fails", {"FAILCOMMIT", "GOOD"}, Case::EndTranEnv, SQL_COMMIT, SQL_ERROR, "40001"},
      {"one never connected", {"", "GOOD"}, Case::EndTranEnv, SQL_COMMIT, SQL_ERROR, "08003"},
      {"bad completion type", {"GOOD"}, Case::EndTranEnv, 5, SQL_ERROR, "HY012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Logs are appended to across cases. Without this, the "commit" left by an earlier case would
    // satisfy the search below.
    for (const char* dsn : {"GOOD", "GOOD2", "FAILCOMMIT"}) fs::remove(events(dsn));
    std::vector<SQLHDBC> dbcs;
    for (const char* dsn : c.sources) dbcs.push_back(connection(dsn));
    SQLHDBC stale = SQL_NULL_HDBC;
    if (c.call == Case::TransactStaleHandle) {
      // Allocated after the connections of the case, so that no later allocation can take over the
      // freed handle's value and make it valid again.
      stale = connection("");
      ASSERT_EQ(FreeHandle(SQL_HANDLE_DBC, stale), SQL_SUCCESS);
    }
    // Unless the case wants a stale handle, stale is still SQL_NULL_HDBC here.
    SQLRETURN rc = c.call == Case::EndTranEnv ? EndTran(SQL_HANDLE_ENV, env, c.completion)
                                              : Transact(env, stale, c.completion);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), c.envState);
    const char* verb = c.completion == SQL_COMMIT ? "commit" : "rollback";
    for (size_t i = 0; i < dbcs.size(); ++i) {
      std::string dsn = c.sources[i];
      // Skips connections with nothing to find: those never connected, and all of them under
      // completion type 5, which is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1) and is refused. In
      // the case with one unconnected handle, GOOD must still have committed although the whole
      // call returns an error.
      if (dsn.empty() || c.completion > 1) continue;
      // Every connected connection was reached, the failing one too.
      EXPECT_NE(events_of(dsn).find(verb), std::string::npos) << dsn;
      // The environment's own record carries only the state checked above; the detailed message
      // has to be read from the connection that failed.
      if (dsn == "FAILCOMMIT") {
        // The back end's text stays with its connection.
        EXPECT_EQ(state(SQL_HANDLE_DBC, dbcs[i]), "40001");
        EXPECT_EQ(message(SQL_HANDLE_DBC, dbcs[i]),
                  "[Kestrova][ODBC][KvTest]Commit failed: serialization conflict");
      }
    }
    // The environment form covers every connection, so any left over would take part in the next
    // case. Freeing also disconnects them.
    for (SQLHDBC dbc : dbcs) EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  }
  // Other handle types do nothing.
  EXPECT_EQ(EndTran(SQL_HANDLE_STMT, env, SQL_COMMIT), SQL_SUCCESS);
}

TEST_F(DriverConn, EnvironmentFormRefusedWhileAConnectionIsBusy) {
  SQLHDBC held = connection("HELD");
  SQLHDBC good = connection("GOOD");
  fs::path hold = files.path() / "hold";
  // Created only now, because its existence is what makes the commit on HELD wait.
  std::ofstream(hold.string()).close();
  // The commit blocks until the file is removed, so it needs a thread of its own.
  std::thread committer([&] { EXPECT_EQ(EndTran(SQL_HANDLE_DBC, held, SQL_COMMIT), SQL_SUCCESS); });
  // This second file appears once the commit is waiting inside the back end. Checking for it,
  // rather than sleeping for a fixed time, makes sure the connection is busy before the
  // environment call.
  fs::path inside = hold.string() + ".inside";
  // Polls for at most 2000 times 5 ms, about ten seconds.
  for (int i = 0; i < 2000 && !fs::exists(inside); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(inside));

  // One busy connection refuses the whole call with HY010, before the idle GOOD connection is
  // touched.
  EXPECT_EQ(EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY010");
  EXPECT_EQ(events_of("GOOD").find("commit"), std::string::npos);  // nothing committed
  // Must come before the join, since the thread cannot finish while the file exists.
  fs::remove(hold);
  committer.join();
  // The same call now succeeds, so the earlier refusal came from the busy connection alone and
  // left nothing behind.
  EXPECT_EQ(EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_NE(events_of("GOOD").find("commit"), std::string::npos);
  FreeHandle(SQL_HANDLE_DBC, held);
  FreeHandle(SQL_HANDLE_DBC, good);
}

TEST_F(DriverConn, DiagnosticsWithNullOutputsAndHeaderFields) {
  SQLHDBC dbc = connection("");
  // The failure is wanted: it leaves exactly one record on the handle for the reads below.
  ASSERT_EQ(Disconnect(dbc), SQL_ERROR);  // not connected: 08003
  for (SQLSMALLINT type : {SQL_HANDLE_DBC}) {
    // Null outputs count as plain success, not as truncation. Record 2 does not exist and gives
    // SQL_NO_DATA.
    EXPECT_EQ(GetDiagRec(type, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(GetDiagRecW(type, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(GetDiagRec(type, dbc, 2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  }
  struct Field {
    SQLSMALLINT record, id;
    SQLRETURN rc;
  };
  // Record 0 is the header and records from 1 on are status records. The statement-only header
  // fields fail on a connection handle, and a field of the absent record 2 gives SQL_NO_DATA.
  const Field fields[] = {
      {0, SQL_DIAG_NUMBER, SQL_SUCCESS},
      {0, SQL_DIAG_RETURNCODE, SQL_SUCCESS},
      {0, SQL_DIAG_ROW_COUNT, SQL_ERROR},  // statements only
      {0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_ERROR},
      {0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_ERROR},
      {0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_ERROR},
      {1, SQL_DIAG_SQLSTATE, SQL_SUCCESS},
      {1, SQL_DIAG_NATIVE, SQL_SUCCESS},
      {1, SQL_DIAG_MESSAGE_TEXT, SQL_SUCCESS},
      {1, SQL_DIAG_CLASS_ORIGIN, SQL_SUCCESS},
      {1, SQL_DIAG_SUBCLASS_ORIGIN, SQL_SUCCESS},
      {1, SQL_DIAG_CONNECTION_NAME, SQL_SUCCESS},
      {1, SQL_DIAG_SERVER_NAME, SQL_SUCCESS},
      {2, SQL_DIAG_SQLSTATE, SQL_NO_DATA},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, dbc, f.record, f.id, nullptr, 0, nullptr), f.rc) << f.id;
    EXPECT_EQ(GetDiagFieldW(SQL_HANDLE_DBC, dbc, f.record, f.id, nullptr, 0, nullptr), f.rc)
        << f.id;
  }
  // The reads changed nothing.
  SQLINTEGER count = 0;
  // If one of the reads above had posted a diagnostic of its own, the count or the state would
  // differ from what the failed disconnect left.
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08003");
  SQLCHAR field[64] = "";
  SQLSMALLINT length = 0;
  EXPECT_EQ(
      GetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_MESSAGE_TEXT, field, sizeof field, &length),
      SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(field), "[Kestrova][ODBC][Driver]Connection not open");
  // 24 characters of prefix and 19 of text; the terminator is not counted.
  EXPECT_EQ(length, 43);
  EXPECT_EQ(
      ErrorW(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, nullptr, nullptr, nullptr, 0, nullptr),
      SQL_INVALID_HANDLE);
  // The connection handle is valid, so handle type 7 alone causes the refusal.
  EXPECT_EQ(GetDiagRec(7, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  FreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(DriverConn, LoginDialogModesWithoutAUserInterface) {
  struct Case {
    const char* in;
    SQLUSMALLINT completion;
    SQLRETURN rc;
  };
  // Where a dialog would be needed, the call ends as if the user had cancelled it. Prompt mode
  // needs one even with full credentials, unless NLB=yes is given; complete mode needs one when
  // the password is missing. The no-prompt mode never asks, so the missing password goes to the
  // login and fails with 28000.
  const Case cases[] = {
      {"DSN=GOOD;UID=user;PWD=pass", SQL_DRIVER_PROMPT, SQL_NO_DATA},  // cancelled
      {"DSN=GOOD;UID=user", SQL_DRIVER_COMPLETE, SQL_NO_DATA},
      {"DSN=GOOD;UID=user;PWD= pass", SQL_DRIVER_COMPLETE_REQUIRED, SQL_NO_DATA},
      {"DSN=GOOD;UID=user;PWD=pass", SQL_DRIVER_COMPLETE, SQL_SUCCESS},
      {"DSN=GOOD;UID=user;PWD=pass;NLB=yes", SQL_DRIVER_PROMPT, SQL_SUCCESS},
      {"DSN=GOOD;UID=user", SQL_DRIVER_NOPROMPT, SQL_ERROR},  // login fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    SQLHDBC dbc = connection("");
    SQLCHAR out[256] = "";
    SQLSMALLINT length = 0;
    EXPECT_EQ(
        DriverConnect(dbc, nullptr, text(c.in), SQL_NTS, out, sizeof out, &length, c.completion),
        c.rc);
    if (c.rc == SQL_SUCCESS) {
      // The returned string is rebuilt, not echoed: NLB is dropped and an empty DATABASE is added.
      // Both successful cases therefore give the same text.
      EXPECT_STREQ(reinterpret_cast<char*>(out), "DSN=GOOD;UID=user;PWD=pass;DATABASE=;");
      // Three pairs of 9 characters and the 10 of "DATABASE=;".
      EXPECT_EQ(length, 37);
    }
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "28000");
    }
    FreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

// A length that is neither a length nor SQL_NTS, and a braced value that
// is never closed, are refused before anything connects; neither the
// ANSI nor the wide form takes them for an empty or a cut string.
TEST_F(DriverConn, MalformedConnectionStringsAreRefused) {
  struct Case {
    const char* in;
    SQLSMALLINT length;
    SQLSMALLINT outMax;
    const char* state;
  };
  // SQL_NTS is -3, so -1 and -5 are both bad lengths, and a negative output size is refused the
  // same way. In "{pa}}ss" the doubled brace stands for one literal brace and does not close the
  // value. The last string closes its password but leaves the later X open.
  const Case cases[] = {
      {"DSN=GOOD;UID=user;PWD=pass", -5, 256, "HY090"},
      {"DSN=GOOD;UID=user;PWD=pass", -1, 256, "HY090"},
      {"DSN=GOOD;UID=user;PWD=pass", SQL_NTS, -1, "HY090"},
      {"DSN=GOOD;UID=user;PWD={pass", SQL_NTS, 256, "HY000"},
      {"DSN=GOOD;UID=user;PWD={pa}}ss", SQL_NTS, 256, "HY000"},
      {"DSN=GOOD;UID=user;PWD={pass};X={", SQL_NTS, 256, "HY000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (bool wide : {false, true}) {
      SQLHDBC dbc = connection("");
      SQLSMALLINT length = 0;
      // Copies byte by byte into UTF-16 units, which is correct only because these inputs are
      // plain ASCII.
      std::u16string in16(c.in, c.in + std::strlen(c.in));
      SQLRETURN rc;
      if (wide) {
        SQLWCHAR out[256];
        rc = DriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(in16.data()), c.length, out,
                            c.outMax, &length, SQL_DRIVER_NOPROMPT);
      } else {
        SQLCHAR out[256];
        rc = DriverConnect(dbc, nullptr, text(c.in), c.length, out, c.outMax, &length,
                           SQL_DRIVER_NOPROMPT);
      }
      EXPECT_EQ(rc, SQL_ERROR) << wide;
      EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), c.state) << wide;
      // The diagnostic must not repeat the password from the string it refuses.
      EXPECT_EQ(message(SQL_HANDLE_DBC, dbc).find("pass"), std::string::npos);
      // The log is never cleared between cases, so a connect in any earlier round would show here
      // too.
      EXPECT_EQ(events_of("GOOD"), "") << wide;  // nothing connected
      FreeHandle(SQL_HANDLE_DBC, dbc);
    }
  }
}

TEST_F(DriverConn, WideOutStringCut) {
  SQLHDBC dbc = connection("");
  const std::u16string in = u"DSN=GOOD;UID=user;PWD=pass";
  SQLWCHAR out[10];
  SQLSMALLINT length = 0;
  auto* wide_in = reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(in.c_str()));
  // The size is in characters, not bytes: 10 leaves room for the nine of "DSN=GOOD;" and the
  // terminator.
  EXPECT_EQ(DriverConnectW(dbc, nullptr, wide_in, SQL_NTS, out, 10, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"DSN=GOOD;");
  // The length of the whole string, not of the part that fitted, so a caller can size a second
  // buffer from it.
  EXPECT_EQ(length, 37);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "01004");
  FreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(DriverConn, WideConnectReachesTheBackEndAsUtf8) {
  SQLHDBC dbc = connection("");
  // The same password as kWidePassword: the character beyond the BMP takes two UTF-16 units here
  // and four bytes there, making 7 units against 10 bytes.
  std::u16string dsn = u"\u00DCml", user = u"user", password = u"p\u00E4\U0001F600;}{";
  auto wide = [](std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); };
  // The password length counts UTF-16 units, so the surrogate pair counts as two.
  EXPECT_EQ(ConnectW(dbc, wide(dsn), SQL_NTS, wide(user), 4, wide(password),
                     static_cast<SQLSMALLINT>(password.size())),
            SQL_SUCCESS)
      << message(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(events_of("\xC3\x9Cml"), "connect user\n");
  // Only the first two characters of the real password. It must fail, which shows that the full
  // text was compared and not just its start.
  std::u16string wrong = u"p\u00E4";
  // Needed before the next attempt, because connecting an open connection is refused with 08002.
  EXPECT_EQ(Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(ConnectW(dbc, wide(dsn), SQL_NTS, wide(user), SQL_NTS, wide(wrong), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "28000");
  EXPECT_EQ(ConnectW(dbc, wide(dsn), -5, wide(user), SQL_NTS, wide(wrong), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "HY090");
  FreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(DriverConn, FreeingDisconnects) {
  SQLHDBC dbc = connection("GOOD");
  // No SQLDisconnect comes first; the "disconnect" in the log comes from freeing the handle.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(events_of("GOOD"), "connect user\ndisconnect\n");
  // The handle is dropped on purpose, so that only freeing the environment can end this
  // connection.
  connection("GOOD2");
  EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  EXPECT_EQ(events_of("GOOD2"), "connect user\ndisconnect\n");
  // Gives the destructor a live environment to free.
  EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
}

TEST_F(DriverConn, FailedDisconnectKeepsTheConnection) {
  SQLHDBC dbc = connection("FAILDISCONNECT");
  SQLHDESC desc = SQL_NULL_HDESC;
  // Allocated on the connection, so its handle shows below whether the connection's resources are
  // kept or released.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  EXPECT_EQ(Disconnect(dbc), SQL_ERROR);
  // The connection's descriptor stays with it.
  SQLSMALLINT count = -1;
  EXPECT_EQ(GetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "25000");
  EXPECT_EQ(message(SQL_HANDLE_DBC, dbc),
            "[Kestrova][ODBC][KvTest]Disconnect refused by the data source");
  // Still connected; freeing fails the same way and keeps the handle.
  EXPECT_EQ(Connect(dbc, text("GOOD"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  // 08002 says the connection is in use, which proves that the refused disconnect did not close
  // it.
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08002");
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
  // The environment handle is valid but there is nowhere to return the new one, so the error is
  // recorded on the environment.
  EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY009");
  // Freeing the environment asks the back end twice (a back end that
  // ended the transaction at the first refusal lets go at the second),
  // under the connection's locks, and frees the connection and its
  // descriptor even so.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // Four refusals: one from SQLDisconnect, one from freeing the connection handle and two from
  // freeing the environment. The refused connect in between never reached the back end.
  EXPECT_EQ(events_of("FAILDISCONNECT"),
            "connect user\ndisconnect refused\ndisconnect refused\ndisconnect refused\ndisconnect refused\n");
  // The descriptor went with its connection, so its old handle is no longer known.
  EXPECT_EQ(GetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
}

TEST_F(DriverConn, Functions) {
  SQLHDBC dbc = connection("");
  struct Case {
    SQLUSMALLINT id;
    SQLUSMALLINT supported;
  };
  for (Case c : {Case{SQL_API_SQLBROWSECONNECT, 0}, Case{SQL_API_SQLFETCHSCROLL, 1},
                 Case{SQL_API_SQLBINDPARAM, 0}, Case{SQL_API_SQLCONNECT, 1},
                 Case{SQL_API_SQLDRIVERS, 0}, Case{SQL_API_SQLENDTRAN, 1}}) {
    // Neither 0 nor 1, so an answer that was never written would fail the comparison.
    SQLUSMALLINT supported = 99;
    EXPECT_EQ(GetFunctions(dbc, c.id, &supported), SQL_SUCCESS);
    EXPECT_EQ(supported, c.supported) << c.id;
  }
  // Holds one bit per function: the low four bits of the id pick the bit, the rest pick the word.
  // SQL_FUNC_EXISTS does that lookup.
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  EXPECT_EQ(GetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLGETDIAGREC));
  // SQLDataSources is answered by the Driver Manager itself, so a driver does not report it.
  EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLDATASOURCES));
  FreeHandle(SQL_HANDLE_DBC, dbc);
}

}  // namespace
