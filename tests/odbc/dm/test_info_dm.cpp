// Information and attributes of the test driver through unixODBC's Driver
// Manager, which after connecting asks the driver for its function bitmap
// and disables every function whose bit is 0.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace KV_TEST_FILE_ID {

namespace fs = std::filesystem;
using kv::test::built_library;

// Casts for input strings only; ODBC does not declare them const, and the literals behind them
// must not be written to.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// Every ODBC function the test driver exports (ANSI names), by id.
const std::map<std::string, SQLUSMALLINT> kExported = {
    {"SQLAllocConnect", SQL_API_SQLALLOCCONNECT},
    {"SQLAllocEnv", SQL_API_SQLALLOCENV},
    {"SQLAllocHandle", SQL_API_SQLALLOCHANDLE},
    {"SQLAllocStmt", SQL_API_SQLALLOCSTMT},
    {"SQLBindCol", SQL_API_SQLBINDCOL},
    {"SQLBindParameter", SQL_API_SQLBINDPARAMETER},
    {"SQLBulkOperations", SQL_API_SQLBULKOPERATIONS},
    {"SQLCancel", SQL_API_SQLCANCEL},
    {"SQLCloseCursor", SQL_API_SQLCLOSECURSOR},
    {"SQLColAttribute", SQL_API_SQLCOLATTRIBUTE},
    {"SQLColumnPrivileges", SQL_API_SQLCOLUMNPRIVILEGES},
    {"SQLColumns", SQL_API_SQLCOLUMNS},
    {"SQLConnect", SQL_API_SQLCONNECT},
    {"SQLCopyDesc", SQL_API_SQLCOPYDESC},
    {"SQLDescribeCol", SQL_API_SQLDESCRIBECOL},
    {"SQLDescribeParam", SQL_API_SQLDESCRIBEPARAM},
    {"SQLDisconnect", SQL_API_SQLDISCONNECT},
    {"SQLDriverConnect", SQL_API_SQLDRIVERCONNECT},
    {"SQLEndTran", SQL_API_SQLENDTRAN},
    {"SQLError", SQL_API_SQLERROR},
    {"SQLExecDirect", SQL_API_SQLEXECDIRECT},
    {"SQLExecute", SQL_API_SQLEXECUTE},
    {"SQLExtendedFetch", SQL_API_SQLEXTENDEDFETCH},
    {"SQLFetch", SQL_API_SQLFETCH},
    {"SQLFetchScroll", SQL_API_SQLFETCHSCROLL},
    {"SQLForeignKeys", SQL_API_SQLFOREIGNKEYS},
    {"SQLFreeConnect", SQL_API_SQLFREECONNECT},
    {"SQLFreeEnv", SQL_API_SQLFREEENV},
    {"SQLFreeHandle", SQL_API_SQLFREEHANDLE},
    {"SQLFreeStmt", SQL_API_SQLFREESTMT},
    {"SQLGetConnectAttr", SQL_API_SQLGETCONNECTATTR},
    {"SQLGetConnectOption", SQL_API_SQLGETCONNECTOPTION},
    {"SQLGetCursorName", SQL_API_SQLGETCURSORNAME},
    {"SQLGetData", SQL_API_SQLGETDATA},
    {"SQLGetDescField", SQL_API_SQLGETDESCFIELD},
    {"SQLGetDescRec", SQL_API_SQLGETDESCREC},
    {"SQLGetDiagField", SQL_API_SQLGETDIAGFIELD},
    {"SQLGetDiagRec", SQL_API_SQLGETDIAGREC},
    {"SQLGetEnvAttr", SQL_API_SQLGETENVATTR},
    {"SQLGetFunctions", SQL_API_SQLGETFUNCTIONS},
    {"SQLGetInfo", SQL_API_SQLGETINFO},
    {"SQLGetStmtAttr", SQL_API_SQLGETSTMTATTR},
    {"SQLGetStmtOption", SQL_API_SQLGETSTMTOPTION},
    {"SQLGetTypeInfo", SQL_API_SQLGETTYPEINFO},
    {"SQLMoreResults", SQL_API_SQLMORERESULTS},
    {"SQLNativeSql", SQL_API_SQLNATIVESQL},
    {"SQLNumParams", SQL_API_SQLNUMPARAMS},
    {"SQLNumResultCols", SQL_API_SQLNUMRESULTCOLS},
    {"SQLParamData", SQL_API_SQLPARAMDATA},
    {"SQLParamOptions", SQL_API_SQLPARAMOPTIONS},
    {"SQLPrepare", SQL_API_SQLPREPARE},
    {"SQLPrimaryKeys", SQL_API_SQLPRIMARYKEYS},
    {"SQLProcedureColumns", SQL_API_SQLPROCEDURECOLUMNS},
    {"SQLProcedures", SQL_API_SQLPROCEDURES},
    {"SQLPutData", SQL_API_SQLPUTDATA},
    {"SQLRowCount", SQL_API_SQLROWCOUNT},
    {"SQLSetConnectAttr", SQL_API_SQLSETCONNECTATTR},
    {"SQLSetConnectOption", SQL_API_SQLSETCONNECTOPTION},
    {"SQLSetCursorName", SQL_API_SQLSETCURSORNAME},
    {"SQLSetDescField", SQL_API_SQLSETDESCFIELD},
    {"SQLSetDescRec", SQL_API_SQLSETDESCREC},
    {"SQLSetEnvAttr", SQL_API_SQLSETENVATTR},
    {"SQLSetParam", SQL_API_SQLSETPARAM},
    {"SQLSetPos", SQL_API_SQLSETPOS},
    {"SQLSetStmtAttr", SQL_API_SQLSETSTMTATTR},
    {"SQLSetStmtOption", SQL_API_SQLSETSTMTOPTION},
    {"SQLSpecialColumns", SQL_API_SQLSPECIALCOLUMNS},
    {"SQLStatistics", SQL_API_SQLSTATISTICS},
    {"SQLTablePrivileges", SQL_API_SQLTABLEPRIVILEGES},
    {"SQLTables", SQL_API_SQLTABLES},
    {"SQLTransact", SQL_API_SQLTRANSACT},
};

// The ANSI ODBC names of the test driver's version script.
std::vector<std::string> exported_ansi_names() {
  // Resolved from the path of this source at compile time, two directories up and then into
  // kvtest, so the source tree must be present when the test runs.
  fs::path map = fs::path(__FILE__).parent_path().parent_path() / "kvtest" / "exports.map";
  std::vector<std::string> names;
  for (std::string line : kv::test::lines_of(kv::test::read_file(map.string()))) {
    // A line such as "    SQLFetch;" becomes "SQLFetch". This expects one name on a line, indented
    // with spaces: two names on one line would merge into one, and a leading tab would make the
    // line be skipped.
    line.erase(
        std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == ';'; }),
        line.end());
    // Drops the wide variants, which share the function id of their ANSI name, and the lines that
    // are not ODBC names.
    if (line.starts_with("SQL") && !line.ends_with("W")) names.push_back(line);
  }
  return names;
}

// Sets up the data source, the environment and an unconnected connection handle. Tests call
// connect() themselves, so that a failed connection ends the test with its SQLSTATE.
class InfoThroughDM : public ::testing::Test {
 protected:
  InfoThroughDM() {
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    // log_path() can be used here because the members, the temporary directory among them, are
    // constructed before the constructor body runs.
    config.add_dsn("KVTEST", "KV Test",
                   {{"ServerUser", "user"}, {"ServerPassword", "pass"}, {"InfoLog", log_path()}});
    // The constructor has to use EXPECT: the ASSERT macros return from the function, which does
    // not compile in a constructor.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  // The body runs before the members are destroyed, so the configuration and the log's directory
  // still exist while the driver disconnects. A test that never connected only gets an error from
  // SQLDisconnect, which is ignored.
  ~InfoThroughDM() override {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  std::string log_path() const { return (files.path() / "info.log").string(); }
  SQLRETURN connect() {
    return SQLConnect(dbc, text("KVTEST"), SQL_NTS, text("user"), SQL_NTS, text("pass"), SQL_NTS);
  }
  // Reads the connection's first diagnostic record, and gives an empty string if there is none. It
  // has to follow the failed call directly, before another call on the connection replaces the
  // record.
  std::string state() {
    SQLCHAR sqlstate[6] = "";
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return reinterpret_cast<char*>(sqlstate);
  }

  kv::test::TempDir files;
  kv::test::OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_F(InfoThroughDM, EveryExportedFunctionSurvivesTheMasking) {
  std::vector<std::string> names = exported_ansi_names();
  // The loop below only goes from the version script to the table. Comparing the sizes first also
  // catches the opposite case, a table entry whose function is no longer exported.
  ASSERT_EQ(names.size(), kExported.size());
  ASSERT_EQ(connect(), SQL_SUCCESS) << state();
  // One bit for each function id, 16 to a word. SQL_FUNC_EXISTS looks up id 1021, SQLFetchScroll,
  // in word 1021 / 16 = 63 at bit 1021 % 16 = 13.
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  for (const std::string& name : names) {
    auto it = kExported.find(name);
    ASSERT_NE(it, kExported.end()) << name << " has no id in this test";
    EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, it->second)) << name;
    // Starts as SQL_FALSE so that the answer must really be written. The single query is checked
    // beside the bitmap because it is a separate form of the call.
    SQLUSMALLINT one = SQL_FALSE;
    EXPECT_EQ(SQLGetFunctions(dbc, it->second, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_TRUE) << name;
  }
}

TEST_F(InfoThroughDM, InformationAndAttributesReachTheDriver) {
  ASSERT_EQ(connect(), SQL_SUCCESS) << state();
  SQLCHAR buffer[64] = "";
  EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "KvTest");
  EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "03.50");
  SQLWCHAR wide[16] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfoW(dbc, SQL_DATA_SOURCE_NAME, wide, sizeof wide, &length), SQL_SUCCESS);
  // Bytes, not characters: the six letters of KVTEST at 2 bytes each, without the terminator.
  EXPECT_EQ(length, 12);
  EXPECT_EQ(wide[0], 'K');
  // Not answered by the back end: the driver's refusal comes through.
  EXPECT_EQ(SQLGetInfo(dbc, SQL_ROW_UPDATES, buffer, sizeof buffer, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "IM001");

  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  // 99 is neither of the two autocommit values, so the comparison passes only if the call filled
  // the variable in.
  SQLUINTEGER autocommit = 99;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
  // The ODBC 2 option calls are used on purpose in an ODBC 3 environment: they must set and read
  // back the same way as the attribute calls above.
  EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
  SQLUINTEGER isolation = 0;
  EXPECT_EQ(SQLGetConnectOption(dbc, SQL_TXN_ISOLATION, &isolation), SQL_SUCCESS);
  EXPECT_EQ(isolation, static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  // Shows that a setting got as far as the log named by InfoLog, which reading the attribute back
  // would not prove. The connection is still open here, so the driver must have written the line
  // out by now.
  EXPECT_NE(kv::test::read_file(log_path()).find("set 22030000 0\n"), std::string::npos);

  // An attribute the driver refuses. State and message are taken from the same diagnostic record
  // in a single call, with buffer reused for the SQLSTATE, so both are known to belong to this
  // failure.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, reinterpret_cast<SQLPOINTER>(1),
                              SQL_IS_POINTER),
            SQL_ERROR);
  SQLCHAR message[256] = "";
  SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, buffer, nullptr, message, sizeof message, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "IM001");
  EXPECT_NE(
      std::string(reinterpret_cast<char*>(message)).find("Driver does not support this function"),
      std::string::npos);
}

}  // namespace
