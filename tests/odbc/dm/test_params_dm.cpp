// Parameters, procedures, several results and data at execution of the
// test driver as an application sees them through unixODBC's Driver
// Manager, and isql running statements against it.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using kv::test::built_library;
using kv::test::OdbcConfig;

// ODBC declares its input strings as plain SQLCHAR*, so the const is cast away here; nothing may
// write through the result. The pointer is only borrowed: a temporary string's c_str() lasts until
// the end of the full expression, which covers the call it is passed to.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
// ODBC passes integer attribute values in a pointer argument. The same cast makes the token for a
// data at execution parameter, and such a pointer must never be dereferenced.
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

TEST(IsqlStatements, CreateInsertSelectAndAnError) {
  OdbcConfig config;
  config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
  config.add_dsn("KVISQLP", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
  kv::test::SanitizerRuntimeForPrograms sanitizer;
  // The statements arrive on isql's standard input, one per line. The failing one comes after the
  // SELECT, so the rows and the diagnostic both end up in the same output.
  auto result = kv::test::run_command({"isql", "-v", "KVISQLP", "user", "pass"},
                                      "CREATE TABLE fruit (id INTEGER, name VARCHAR(20))\n"
                                      "INSERT INTO fruit VALUES (1, 'apple')\n"
                                      "INSERT INTO fruit VALUES (2, 'pear')\n"
                                      "SELECT * FROM fruit\n"
                                      "FAIL '23000' 'refused on purpose'\n"
                                      "quit\n");
  // isql ends with 0 after a failed statement: its output tells.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Each piece is searched for on its own, so column widths and padding do not matter. The last
  // two need the SQLSTATE and the driver's message text to pass through the Driver Manager and
  // isql.
  for (const char* expected : {"| ID", "| NAME", "| 1", "| apple", "| 2", "| pear",
                               "2 rows fetched", "[23000]", "[KvTest]refused on purpose"})
    EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n"
                                                                << result.output;
}

// Data at execution is gathered by the ODBC layer (capability word without
// 0x20) or by the back end (with it): the application sees the same.
class ParamsThroughDM : public ::testing::TestWithParam<const char*> {
 protected:
  // The checks are EXPECT because ASSERT returns from the function, which a constructor does not
  // allow. The data source is registered before SQLConnect looks it up by name, and the ODBC
  // version is set before the connection handle is allocated, as ODBC requires.
  ParamsThroughDM() {
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    config.add_dsn("KVPARAMS", "KV Test",
                   {{"ServerUser", "user"}, {"ServerPassword", "pass"}, {"CapabilityWord", GetParam()}});
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLConnect(dbc, text("KVPARAMS"), SQL_NTS, text("user"), SQL_NTS, text("pass"),
                         SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // Release runs from the inside out: the statement before its connection, the disconnect before
  // the connection handle is freed, the environment last. A connection handle that is still
  // connected cannot be freed.
  ~ParamsThroughDM() override {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // Each design's tables get names of their own.
  std::string table(const char* stem) const { return stem + std::string(GetParam() + 2); }

  // Closing first lets a test run a new statement while the previous result is still open;
  // otherwise the execution would be refused for its open cursor. SQL_CLOSE keeps the parameter
  // bindings and statement attributes, so a test may bind first and call exec afterwards.
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQLExecDirect(stmt, text(sql.c_str()), SQL_NTS);
  }
  // Reads only the first diagnostic record and answers "none" when there is none. The next ODBC
  // call on the same handle replaces its diagnostics, so this has to follow the checked call
  // directly.
  std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(type, handle, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate)
                                                            : "none";
  }
  // Column 1 of every row of the current result, as text.
  std::vector<std::string> column_one() {
    std::vector<std::string> out;
    // Larger than the longest value stored here (35000 characters), so one SQLGetData takes each
    // value whole. A cut value would return SQL_SUCCESS_WITH_INFO and fail the check below.
    std::vector<char> buffer(100000);
    SQLLEN length = 0;
    // Stops at the end of the rows and also at an error or a warning, so a failed fetch shows up
    // as missing rows. The cursor stays open, which lets SQLMoreResults follow.
    while (SQLFetch(stmt) == SQL_SUCCESS) {
      EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                           &length),
                SQL_SUCCESS);
      // The indicator decides first, because for a NULL the buffer may still hold the text of the
      // row before.
      out.push_back(length == SQL_NULL_DATA ? "NULL" : buffer.data());
    }
    return out;
  }

  // Members are destroyed after the destructor's body, so the configuration still exists while the
  // handles are being released.
  OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// An input value's length is checked against the buffer the application
// described: the driver never reads beyond it, and a length that is neither
// a length nor one of ODBC's special values is refused with HY090.
TEST_P(ParamsThroughDM, BadInputLengthsAreRefused) {
  // The table is LEN159E in one design and LEN15BE in the other. The this-> is needed because the
  // new variable already hides the method of the same name within its own initialiser.
  const std::string table = this->table("LEN");
  ASSERT_EQ(exec("CREATE TABLE " + table + " (v VARCHAR(20))"), SQL_SUCCESS);
  struct Case {
    SQLLEN length;
    SQLLEN bufferLength;
    SQLRETURN rc;
    const char* state;
    const char* stored;
  };
  // The accepted lengths reach exactly to the buffer's end: 8 of 8 stores all the bytes, 4096 of 8
  // is refused. Among the negative ones, -4 is SQL_NO_TOTAL, which has no meaning for input, and
  // -99 lies just outside the range of SQL_LEN_DATA_AT_EXEC(n), which is -n - 100. The cases with
  // buffer length 0 describe no size at all, so the length alone must cause the refusal.
  const Case cases[] = {
      {3, 8, SQL_SUCCESS, "none", "abc"},
      {8, 8, SQL_SUCCESS, "none", "abcdefgh"},
      {SQL_NTS, 8, SQL_SUCCESS, "none", "abcdefgh"},  // no terminator inside the buffer
      {4096, 8, SQL_ERROR, "HY090", nullptr},          // beyond the buffer
      {-4, 8, SQL_ERROR, "HY090", nullptr},
      {-7, 0, SQL_ERROR, "HY090", nullptr},
      {-99, 0, SQL_ERROR, "HY090", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(exec("DELETE FROM " + table), SQL_SUCCESS);
    // Exactly the buffer's bytes, on the heap, so a read beyond shows.
    std::vector<char> buffer(8);
    // Copies the eight letters without a terminator, so the SQL_NTS case has to stop at the
    // described buffer length.
    std::memcpy(buffer.data(), "abcdefgh", 8);
    SQLLEN length = c.length;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                               buffer.data(), c.bufferLength, &length),
              SQL_SUCCESS);
    EXPECT_EQ(exec("INSERT INTO " + table + " VALUES (?)"), c.rc);
    // Read before SQLFreeStmt, which would clear the diagnostics of the INSERT.
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), c.state);
    // The bindings point to this round's buffer and length, which go out of scope at the end of
    // the round, so they are dropped before anything can use them again.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(exec("SELECT v FROM " + table), SQL_SUCCESS);
    // A refused length must also leave the table empty: the error has to come before any row is
    // stored.
    EXPECT_EQ(column_one(), c.stored ? std::vector<std::string>{c.stored} : std::vector<std::string>{});
  }
}

TEST_P(ParamsThroughDM, DataAtExecutionInPieces) {
  const std::string table = this->table("DAE");
  ASSERT_EQ(exec("CREATE TABLE " + table + " (id INTEGER, note LONGVARCHAR)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt, text(("INSERT INTO " + table + " VALUES (?, ?)").c_str()), SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER id = 5;
  // SQL_LEN_DATA_AT_EXEC(0) is -100. The driver reads it through the bound address at execution
  // and learns that the value will come through SQLPutData.
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0,
                             nullptr),
            SQL_SUCCESS);
  // The value pointer is no buffer here but a token, which SQLParamData hands back to say which
  // parameter it wants.
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0,
                             number(2), 0, &atExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, number(2));
  std::string expected;
  // Five pieces of 7000 characters make 35000, from 'a' to 'e'. A different letter in each piece
  // makes a lost, repeated or swapped piece visible in the comparison.
  for (int piece = 0; piece < 5; ++piece) {
    std::string part(7000, static_cast<char>('a' + piece));
    expected += part;
    ASSERT_EQ(SQLPutData(stmt, part.data(), static_cast<SQLLEN>(part.size())), SQL_SUCCESS);
  }
  // The second SQLParamData marks the value as complete. No other parameter waits for data, so
  // this call runs the INSERT and returns its result.
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << state(SQL_HANDLE_STMT, stmt);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(exec("SELECT note FROM " + table + " WHERE id = 5"), SQL_SUCCESS);
  EXPECT_EQ(column_one(), std::vector<std::string>{expected});
}

// SQLCancel in the middle of the exchange ends it: the statement executes
// again with its buffers instead of answering HY010.
TEST_P(ParamsThroughDM, CancelEndsADataAtExecutionExchange) {
  const std::string table = this->table("DAEC");
  ASSERT_EQ(exec("CREATE TABLE " + table + " (id INTEGER, note LONGVARCHAR)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt, text(("INSERT INTO " + table + " VALUES (?, ?)").c_str()), SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER id = 6;
  // Serves first as the token of the data at execution parameter and later as its real buffer,
  // without a new binding.
  char note[8] = "whole";
  SQLLEN noteLength = SQL_DATA_AT_EXEC;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, note, sizeof note, &noteLength);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt, text("half"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS) << state(SQL_HANDLE_STMT, stmt);
  // The indicator is bound by address and read again at each execution, so changing the variable
  // is enough to switch from data at execution to the buffer.
  noteLength = SQL_NTS;
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << state(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(exec("SELECT note FROM " + table + " WHERE id = 6"), SQL_SUCCESS);
  // A single row with "whole" shows that the cancelled attempt stored nothing and that its "half"
  // did not leak into the second execution.
  EXPECT_EQ(column_one(), std::vector<std::string>{"whole"});
}

TEST_P(ParamsThroughDM, ProcedureOutputParameters) {
  SQLCHAR input[20] = "hello", output[20] = "";
  SQLINTEGER inOut = 41;
  SQLLEN inputLength = SQL_NTS, outputLength = 0, inOutLength = 0;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, input,
                             sizeof input, &inputLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, output,
                             sizeof output, &outputLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                             &inOut, 0, &inOutLength),
            SQL_SUCCESS);
  // The procedure copies its first parameter into the second and adds one to the third, 41
  // becoming 42. The outputs are checked without a call to SQLMoreResults, so they must be in
  // place when the execution returns.
  ASSERT_EQ(exec("{call echo(?, ?, ?)}"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, stmt);
  EXPECT_STREQ(reinterpret_cast<char*>(output), "hello");
  EXPECT_EQ(outputLength, 5);
  EXPECT_EQ(inOut, 42);
}

TEST_P(ParamsThroughDM, ParameterArrayRowCountAndMoreResults) {
  const std::string table = this->table("ARR");
  ASSERT_EQ(exec("CREATE TABLE " + table + " (id INTEGER)"), SQL_SUCCESS);
  SQLINTEGER ids[4] = {1, 2, 3, 4};
  SQLUSMALLINT statuses[4] = {};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, number(4), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  // The array is bound by its first element; for a fixed-size C type the driver steps by that
  // type's size, so buffer length 0 is fine.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, ids, 0,
                             nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(exec("INSERT INTO " + table + " VALUES (?)"), SQL_SUCCESS);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(processed, 4u);
  // The array size is a statement attribute and outlives the execution, so it goes back to 1
  // before the next statements run on this handle.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, number(1), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);

  // The batch gives three results in order: the row 3, a row count of 1 for the DELETE, then the
  // rows 2, 3 and 4. The last SELECT misses 1 because the DELETE ran before it.
  ASSERT_EQ(exec("SELECT id FROM " + table + " WHERE id = 3; DELETE FROM " + table +
                 " WHERE id = 1; SELECT id FROM " + table),
            SQL_SUCCESS);
  EXPECT_EQ(column_one(), std::vector<std::string>{"3"});
  ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS);
  EXPECT_EQ(column_one(), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}

TEST_P(ParamsThroughDM, NativeSqlAndFailures) {
  SQLCHAR out[64] = "";
  SQLINTEGER length = 0;
  const char* sql = "SELECT * FROM t WHERE a = ?";
  EXPECT_EQ(SQLNativeSql(dbc, text(sql), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), sql);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(sql)));
  // Seven bytes hold the six letters of SELECT and the terminator, so the text is cut and reported
  // with 01004. SQLNativeSql works on the connection, so its diagnostics are read from dbc.
  EXPECT_EQ(SQLNativeSql(dbc, text(sql), SQL_NTS, out, 7, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SELECT");
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "01004");
  EXPECT_EQ(SQLNativeSql(dbc, text("FAIL now"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "42000");  // 37000 in ODBC 2 terms

  EXPECT_EQ(exec("FAIL '23000' 'duplicate key'"), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "23000");
}

// 0x159E: several results and the usual bits; 0x15BE adds 0x20, data at
// execution gathered by the back end.
INSTANTIATE_TEST_SUITE_P(Designs, ParamsThroughDM, ::testing::Values("0x159E", "0x15BE"));

}  // namespace
