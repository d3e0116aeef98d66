// One connection of a SQL-92 driver through unixODBC's Driver Manager
// (libodbc loaded into the test), with the few calls the tests share.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace kv::test::sql92 {

// One connection through the Driver Manager.
class DmSession {
 public:
  // Reads facts(), which dereferences the server facts unchecked, so a test must first have
  // asserted that pg_server_facts() is not null.
  explicit DmSession(const std::string& dsn) : DmSession(dsn, facts().user, facts().password) {}
  DmSession(const std::string& dsn, const std::string& user, const std::string& password) : dm_(driver_manager()) {
    // ODBC fixes this order: the environment must have its version set before a connection handle
    // can be allocated from it.
    call<decltype(SQLAllocHandle)>("SQLAllocHandle", SQL_HANDLE_ENV, nullptr, &env_);
    call<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr", env_, SQL_ATTR_ODBC_VERSION,
                                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    call<decltype(SQLAllocHandle)>("SQLAllocHandle", SQL_HANDLE_DBC, env_, &dbc_);
    // The values go in unquoted, so a semicolon in one of them would end it early.
    std::string in = "DSN=" + dsn + ";UID=" + user + ";PWD=" + password;
    SQLSMALLINT length = 0;
    // A failed connect is only recorded, so a test must check connected() before it uses the
    // statement calls.
    connected_ = SQL_SUCCEEDED(call<decltype(SQLDriverConnect)>("SQLDriverConnect", dbc_, nullptr, sql_text(in),
                                                                SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT));
    // Without a connection stmt_ stays null, which also tells diagnostic() to read the
    // connection's error instead.
    if (connected_) call<decltype(SQLAllocHandle)>("SQLAllocHandle", SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  // Handles go in the reverse order of their making, since a connection must be disconnected
  // before it is freed and an environment cannot go while it has connections.
  ~DmSession() {
    if (stmt_) call<decltype(SQLFreeHandle)>("SQLFreeHandle", SQL_HANDLE_STMT, stmt_);
    if (connected_) call<decltype(SQLDisconnect)>("SQLDisconnect", dbc_);
    call<decltype(SQLFreeHandle)>("SQLFreeHandle", SQL_HANDLE_DBC, dbc_);
    call<decltype(SQLFreeHandle)>("SQLFreeHandle", SQL_HANDLE_ENV, env_);
  }
  DmSession(const DmSession&) = delete;
  DmSession& operator=(const DmSession&) = delete;

  // Fn supplies the prototype for the symbol looked up by name, so the two must match. Arguments
  // convert to the parameter types at the call.
  template <class Fn, class... Args>
  SQLRETURN call(const char* name, Args... args) {
    return dm_.template function<Fn>(name)(args...);
  }

  bool connected() const { return connected_; }
  SQLHSTMT stmt() const { return stmt_; }
  SQLHDBC dbc() const { return dbc_; }

  // Returns the first record as "state message", or "" if there is none. Read it before the next
  // call on the same handle, which clears the records.
  std::string diagnostic() {
    SQLCHAR state[6] = "", message[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLHANDLE handle = stmt_ ? stmt_ : dbc_;
    SQLSMALLINT kind = stmt_ ? SQL_HANDLE_STMT : SQL_HANDLE_DBC;
    if (call<decltype(SQLGetDiagRec)>("SQLGetDiagRec", kind, handle, 1, state, &native, message,
                                      static_cast<SQLSMALLINT>(sizeof message), &length) != SQL_SUCCESS)
      return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  SQLRETURN exec(const std::string& sql) {
    return call<decltype(SQLExecDirect)>("SQLExecDirect", stmt_, sql_text(sql), SQL_NTS);
  }
  SQLRETURN prepare(const std::string& sql) {
    return call<decltype(SQLPrepare)>("SQLPrepare", stmt_, sql_text(sql), SQL_NTS);
  }
  SQLRETURN execute() { return call<decltype(SQLExecute)>("SQLExecute", stmt_); }
  // The driver keeps the data and indicator pointers, so both must outlive the execute.
  SQLRETURN bind(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size,
                 SQLSMALLINT digits, void* data, SQLLEN bufferLength, SQLLEN* indicator) {
    return call<decltype(SQLBindParameter)>("SQLBindParameter", stmt_, n, io, cType, sqlType, size, digits, data,
                                            bufferLength, indicator);
  }
  SQLRETURN set_attr(SQLINTEGER attribute, SQLPOINTER value) {
    return call<decltype(SQLSetStmtAttr)>("SQLSetStmtAttr", stmt_, attribute, value, 0);
  }
  // Drops the cursor and the bindings but keeps the prepared statement and attributes. A test that
  // set SQL_ATTR_PARAMSET_SIZE to 3 must set it back to 1 itself.
  void reset() {
    call<decltype(SQLFreeStmt)>("SQLFreeStmt", stmt_, SQL_CLOSE);
    call<decltype(SQLFreeStmt)>("SQLFreeStmt", stmt_, SQL_RESET_PARAMS);
  }

  // The first column of the query's rows as text ("NULL" for a NULL).
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> rows;
    // A failed query is reported without stopping the test, and the caller gets no rows.
    EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << diagnostic();
    while (SQL_SUCCEEDED(call<decltype(SQLFetch)>("SQLFetch", stmt_))) {
      char value[512] = "";
      SQLLEN indicator = 0;
      // The buffer holds 511 characters and the terminator; a longer value is cut.
      call<decltype(SQLGetData)>("SQLGetData", stmt_, SQLUSMALLINT{1}, SQLSMALLINT{SQL_C_CHAR}, value,
                                 SQLLEN{sizeof value}, &indicator);
      rows.push_back(indicator == SQL_NULL_DATA ? "NULL" : value);
    }
    // An open cursor would make the next exec() on this statement fail.
    call<decltype(SQLFreeStmt)>("SQLFreeStmt", stmt_, SQL_CLOSE);
    return rows;
  }

 private:
  // libodbc stays loaded for the whole process: its configuration cache
  // lives as long as the library.
  static const kv::test::LoadedLibrary& driver_manager() {
    static const auto* dm = new kv::test::LoadedLibrary("libodbc.so.2");
    return *dm;
  }

  const kv::test::LoadedLibrary& dm_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

}  // namespace kv::test::sql92
