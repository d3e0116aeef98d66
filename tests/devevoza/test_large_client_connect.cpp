// The large-client library on a database made by kvdb, called directly
// (no Driver Manager) with a data source of its own odbc.ini: the session
// starts and the connect reaches the runtime, which connects or refuses.
// The password given to the connect never appears in a log line. The
// session starts once per process, so the calls run in a forked child.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/forked_child.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

using kv::test::built_library;
using kv::test::LoadedLibrary;

constexpr const char* kPassword = "Pw-s3cret-104";

struct Odbc {
  explicit Odbc(const LoadedLibrary& library)
      : alloc(library.function<decltype(SQLAllocHandle)>("SQLAllocHandle")),
        setEnv(library.function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr")),
        connect(library.function<decltype(SQLConnect)>("SQLConnect")),
        disconnect(library.function<decltype(SQLDisconnect)>("SQLDisconnect")),
        diag(library.function<decltype(SQLGetDiagRec)>("SQLGetDiagRec")),
        free(library.function<decltype(SQLFreeHandle)>("SQLFreeHandle")) {}
  decltype(SQLAllocHandle)* alloc;
  decltype(SQLSetEnvAttr)* setEnv;
  decltype(SQLConnect)* connect;
  decltype(SQLDisconnect)* disconnect;
  decltype(SQLGetDiagRec)* diag;
  decltype(SQLFreeHandle)* free;
};

// The connection's diagnostic texts, one a line.
std::string diagnostics(const Odbc& odbc, SQLHDBC dbc) {
  std::string texts;
  SQLCHAR state[6];
  SQLCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1;
       odbc.diag(SQL_HANDLE_DBC, dbc, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS; ++i)
    texts += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  return texts;
}

class LargeClientConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = (dir_.path() / "sales").string();
    auto made = kv::test::run_command({KV_KVDB, "create", database_});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    config_.add_driver("KV Large 9.1D", built_library("drivers/libkvlarge91d.so"));
    config_.add_dsn("large", "KV Large 9.1D", {{"Options", "-db " + database_ + " -1"}});
  }

  kv::test::TempDir dir_;
  std::string database_;
  kv::test::OdbcConfig config_;
  kv::test::ScopedEnv dlc_{"DLC", KV_DLC_DIR};
  kv::test::ScopedEnv log_{"KV_LOG_STDERR", "7"};
};

// The "(n)" that ends each diagnostic line of a report.
std::vector<std::string> nativeNumbers(const std::string& report) {
  std::vector<std::string> out;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("connect ", 0) == 0 || line.rfind("disconnect ", 0) == 0) continue;
    const size_t open = line.rfind('(');
    out.push_back(open == std::string::npos ? line : line.substr(open));
  }
  return out;
}

TEST_F(LargeClientConnect, SingleUserConnectAnswersAsTheRuntimeDoesAndLogsNoPassword) {
  struct Case {
    const char* user;
    const char* password;
    const char* connect;                   // the connect's return code line
    std::vector<std::string> diagnostics;  // the native numbers, all of them
    const char* databaseLog;               // in the database's log, or null
  };
  const Case cases[] = {
      // A database without user records cannot check -U and -P.
      {"user1", kPassword, "connect -1\n", {"(709)"}, nullptr},
      // Without a user the session opens the database and reads its schema.
      {"", "", "connect 0\n", {}, "Single-user session begin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string logPath = (dir_.path() / "driver.log").string();
    auto outcome = kv::test::run_in_child([&](std::string& report) {
      // The driver's log channel writes to standard error: keep it in a file.
      int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 2) < 0) return 2;
      LoadedLibrary library(built_library("drivers/libkvlarge91d.so"));
      Odbc odbc(library);
      SQLHENV env = nullptr;
      SQLHDBC dbc = nullptr;
      odbc.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      odbc.setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      odbc.alloc(SQL_HANDLE_DBC, env, &dbc);
      SQLRETURN rc = odbc.connect(dbc, (SQLCHAR*)"large", SQL_NTS, (SQLCHAR*)c.user, SQL_NTS,
                                  (SQLCHAR*)c.password, SQL_NTS);
      report = "connect " + std::to_string(rc) + "\n" + diagnostics(odbc, dbc);
      if (SQL_SUCCEEDED(rc)) report += "disconnect " + std::to_string(odbc.disconnect(dbc)) + "\n";
      odbc.free(SQL_HANDLE_DBC, dbc);
      odbc.free(SQL_HANDLE_ENV, env);
      return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
    EXPECT_EQ(outcome.report.rfind(c.connect, 0), 0u) << outcome.report;
    EXPECT_EQ(nativeNumbers(outcome.report), c.diagnostics) << outcome.report;
    const std::string databaseLog = kv::test::read_file(database_ + ".lg");
    if (c.databaseLog) {
      EXPECT_NE(databaseLog.find(c.databaseLog), std::string::npos) << databaseLog << outcome.report;
    }
    // No drive message for the lock file the connect makes.
    EXPECT_EQ(outcome.report.find("(6044)"), std::string::npos) << outcome.report;
    for (const std::string& text : {outcome.report, databaseLog, kv::test::read_file(logPath)})
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  }
}

}  // namespace
