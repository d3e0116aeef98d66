// Statements of the test driver as an application sees them through
// unixODBC's Driver Manager, which reads the four descriptor handles of
// every new statement and passes 64-bit attribute values through as they
// are.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using kv::test::built_library;
using kv::test::OdbcConfig;
using kv::test::TempDir;

// Casts the const away for ODBC's plain SQLCHAR* input arguments; the text must not be written
// through the result.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
// Carries an integer in a pointer argument. With 64-bit pointers the whole SQLULEN fits, which the
// attribute values above 32 bits below depend on.
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

// Outputs start with this pattern, so a call that writes only the lower 32 bits is caught: on a
// little-endian machine a 3 would read as 0xAAAAAAAA00000003.
constexpr SQLULEN kFill = 0xAAAAAAAAAAAAAAAAull;

// Opens one connection for each test; the tests allocate their own statements through new_stmt.
class StmtThroughDM : public ::testing::Test {
 protected:
  StmtThroughDM() {
    // The Driver Manager's own serialisation is off, so a cancel really
    // meets a running call inside the driver.
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"), {{"Threading", "0"}});
    config.add_dsn("KVSTMT", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLConnect(dbc, text("KVSTMT"), SQL_NTS, text("user"), SQL_NTS, text("pass"),
                         SQL_NTS),
              SQL_SUCCESS);
  }
  // A test that ends early at an ASSERT leaves its statement allocated. SQLDisconnect frees the
  // statements still on the connection, so none has to be tracked here.
  ~StmtThroughDM() override {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // Returns the null handle when the allocation fails; the failure is recorded, but the test goes
  // on.
  SQLHSTMT new_stmt() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    return stmt;
  }

  static std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(type, handle, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate)
                                                            : "none";
  }
  // Text of the first diagnostic record, or an empty string when there is none. It is streamed
  // into failed checks to explain them.
  static std::string message(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR out[512] = "";
    SQLGetDiagRec(type, handle, 1, nullptr, nullptr, out, sizeof out, nullptr);
    return reinterpret_cast<char*>(out);
  }

  TempDir files;
  OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_F(StmtThroughDM, RowDescriptorFromTheAttributeTakesFields) {
  SQLHSTMT stmt = new_stmt();
  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_NE(ard, nullptr);
  // Record 0 addresses the descriptor's header. Its array size is the same setting as the
  // statement's SQL_ATTR_ROW_ARRAY_SIZE, so the 3 written here must come back through the
  // statement below.
  EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, number(3), 0), SQL_SUCCESS);
  SQLULEN size = kFill;
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 3u);
  // The descriptor came with the statement and goes with it, so it is not freed separately.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(StmtThroughDM, UlenAttributesKeepAllTheirBits) {
  struct Case {
    const char* what;
    SQLINTEGER attribute;
    SQLULEN value;
    SQLRETURN rc;
    const char* sqlstate;
    SQLULEN readBack;
  };
  // The values above 32 bits show a cut: 2^32 + 12 would become a plausible 12, and 3 * 2^32 would
  // become 0. The driver must instead settle on 0x7FFFFFFF and say so with 01S02, as it does for
  // the other values it replaces.
  const Case cases[] = {
      {"max rows", SQL_ATTR_MAX_ROWS, 12, SQL_SUCCESS, "none", 12},
      {"max rows above 32 bits", SQL_ATTR_MAX_ROWS, (SQLULEN{1} << 32) + 12, SQL_SUCCESS_WITH_INFO,
       "01S02", 0x7FFFFFFF},
      {"query timeout", SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "none", 30},
      {"row array size substituted", SQL_ATTR_ROW_ARRAY_SIZE, 20000, SQL_SUCCESS_WITH_INFO,
       "01S02", 10000},
      {"keyset size above 32 bits", SQL_ATTR_KEYSET_SIZE, SQLULEN{3} << 32, SQL_SUCCESS_WITH_INFO,
       "01S02", 0x7FFFFFFF},
      {"cursor type substituted", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO,
       "01S02", SQL_CURSOR_STATIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new statement for each case keeps one attribute's value from affecting the next.
    SQLHSTMT stmt = new_stmt();
    EXPECT_EQ(SQLSetStmtAttr(stmt, c.attribute, number(c.value), 0), c.rc);
    // Taken before SQLGetStmtAttr, whose call on the same handle would replace the diagnostics.
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), c.sqlstate);
    SQLULEN value = kFill;
    EXPECT_EQ(SQLGetStmtAttr(stmt, c.attribute, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, c.readBack);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

TEST_F(StmtThroughDM, TypeInfoIsDescribed) {
  SQLHSTMT stmt = new_stmt();
  ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << message(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT count = 0;
  EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 19);
  struct Column {
    SQLUSMALLINT number;
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
  };
  for (const Column& c : {Column{1, "TYPE_NAME", SQL_VARCHAR, 128},
                          Column{2, "DATA_TYPE", SQL_SMALLINT, 5},
                          Column{3, "COLUMN_SIZE", SQL_INTEGER, 10}}) {
    SCOPED_TRACE(c.name);
    SQLCHAR name[64] = "";
    SQLSMALLINT type = 0, scale = 0, nullable = 0, length = 0;
    // The size is filled beforehand as well, so a driver that stores only 32 bits of the 64-bit
    // SQLULEN fails the comparison.
    SQLULEN size = kFill;
    EXPECT_EQ(SQLDescribeCol(stmt, c.number, name, sizeof name, &length, &type, &size, &scale,
                             &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    SQLLEN display = static_cast<SQLLEN>(kFill);  // isql passes it uninitialised
    EXPECT_EQ(SQLColAttribute(stmt, c.number, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display),
              SQL_SUCCESS);
    EXPECT_EQ(display, static_cast<SQLLEN>(c.size));
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(StmtThroughDM, FreedHandlesAreInvalid) {
  SQLHSTMT stmt = new_stmt();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  // The Driver Manager answers for its own statement handle (unixODBC
  // 2.3.11 gives SQL_ERROR); the driver's handle is checked directly in
  // test_stmt.cpp.
  SQLSMALLINT count;
  EXPECT_NE(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  // A descriptor allocated explicitly belongs to the connection and not to a statement, so it is
  // freed by itself and its handle can be tested alone.
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(StmtThroughDM, CancelOnAnIdleStatement) {
  SQLHSTMT stmt = new_stmt();
  ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  // The driver leaves an ODBC 3 application's idle statement as it is
  // (checked without the Driver Manager in test_stmt.cpp); unixODBC then
  // treats the statement as closed, and a new result can be opened.
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  // With the first result still open, this call would be refused for its cursor state.
  EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_VARCHAR), SQL_SUCCESS) << message(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A call running on one thread, cancelled from another.
TEST_F(StmtThroughDM, ConcurrentCancelOfARunningCall) {
  constexpr SQLSMALLINT kHoldingType = 32000;  // the test back end holds this call
  // The directory belongs to this test alone, so the file cannot exist before the back end creates
  // it and the wait below cannot end too early.
  const std::string mark = (files.path() / "holding").string();
  kv::test::ScopedEnv markName("KVTEST_HOLD_MARK", mark);
  SQLHSTMT stmt = new_stmt();
  // Written by the worker and read here only after join, which orders the two accesses; no atomic
  // is needed.
  SQLRETURN running = SQL_SUCCESS;
  std::thread worker([&] { running = SQLGetTypeInfo(stmt, kHoldingType); });
  // Cancel once the call is inside the back end.
  while (!std::filesystem::exists(mark)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  worker.join();
  EXPECT_EQ(running, SQL_ERROR);
  // The diagnostics belong to the cancelled call, so they are read after the worker has finished
  // and before the statement is used again.
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY008");
  // The cancel must not stick to the handle: the next call on the same statement has to run
  // normally.
  EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace
