// Static cursors of the cursor library through both SQL-92 drivers, as an
// application sees them: linked to libodbc, against the PostgreSQL test
// server. A static read-only SELECT is read whole at execute (into private
// cache files past 5000 rows), the server connection leaves its
// transaction, and SQLFetch returns what a forward-only read returns; what
// the cursor library cannot give is refused or downgraded with 01S02.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

// A schema of this process's own: ctest runs the tests side by side.
const std::string kSchema = "s92_static_" + std::to_string(getpid());

// ODBC passes integer attributes in the pointer argument itself, so the cast carries the value and
// nothing is pointed to.
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// The tables every test reads.
void make_tables(SQLHDBC dbc) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  const std::string s = kSchema;
  // big has 6000 rows, above the 5000 that stay in memory, and a primary key. nokey has no unique
  // index at all, and nullkey has one only over a column that may be NULL.
  for (const std::string& sql : {
           "CREATE TABLE " + s + ".big (id integer PRIMARY KEY, v varchar(40))",
           "INSERT INTO " + s + ".big SELECT n, 'row ' || n FROM generate_series(1, 6000) n",
           "CREATE TABLE " + s + ".nokey (a integer, b varchar(10))",
           "INSERT INTO " + s + ".nokey VALUES (1, 'x'), (2, 'y')",
           "CREATE TABLE " + s + ".nullkey (a integer, b integer UNIQUE)",
           "CREATE OR REPLACE PROCEDURE " + s + ".p() LANGUAGE sql AS 'SELECT 1'",
       }) {
    SQLRETURN rc = SQLExecDirect(st, sql_text(sql), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

class StaticCursor : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A failed ASSERT in a called function returns from that function only, so the wrapper is what
    // stops SetUp here.
    ASSERT_NO_FATAL_FAILURE(set_up_data_source(config, GetParam(), kSchema));
    dbc = connect();
    make_tables(dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // Runs even when SetUp failed part way, hence the null checks. ODBC wants statements freed
  // before their connection, a disconnect before the connection handle goes, and the environment
  // last. The schema is dropped after both connections are closed, since a transaction still open
  // on its tables would make the DROP wait.
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (SQLHDBC c : {dbc, other}) {
      if (!c) continue;
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    run_as_admin("DROP SCHEMA IF EXISTS " + kSchema + " CASCADE\n");
  }
  SQLHDBC connect() {
    // The first call makes the environment and later ones share it. The ODBC version must be set
    // before a connection handle can be allocated from it.
    if (!env) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
      EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    }
    SQLHDBC c = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
    const std::string in = "DSN=S92;UID=" + facts().user + ";PWD=" + facts().password;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, sql_text(in), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)));
    return c;
  }
  // A new statement (cursor attributes cannot change once one is prepared).
  void cursor(SQLULEN type, SQLULEN concurrency = SQL_CONCUR_READ_ONLY) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // SQL_SUCCEEDED also accepts success with info, the answer of a driver that put another value
    // in place of the one asked for. A test that depends on the exact cursor reads it back with
    // attribute().
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, number(concurrency), 0)));
  }
  SQLULEN attribute(SQLINTEGER which) {
    // 99 is none of the cursor types, concurrencies or keyset sizes the tests compare with, so a
    // value left unwritten fails the comparison.
    SQLULEN value = 99;
    EXPECT_EQ(SQLGetStmtAttr(stmt, which, &value, 0, nullptr), SQL_SUCCESS);
    return value;
  }
  std::string message() {
    SQLCHAR sqlstate[6] = "", text[512] = "";
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, nullptr, text, sizeof text, nullptr);
    return std::string(reinterpret_cast<char*>(sqlstate)) + " " + reinterpret_cast<char*>(text);
  }
  // Gives the SQLSTATE of the first record, or "none" when the last call on the statement left no
  // record. The next ODBC call on the handle clears the records, so this has to be read before
  // attribute() or another call.
  std::string state() {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(sqlstate) : "none";
  }
  // Every row of the open result as "id|v", read with SQLFetch in rowsets
  // of 100.
  std::vector<std::string> fetch_all(SQLHSTMT st) {
    SQLINTEGER ids[100];
    // 41 bytes hold the longest varchar(40) and its terminating NUL.
    SQLCHAR texts[100][41];
    SQLLEN idLengths[100], textLengths[100];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, number(100), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idLengths);
    SQLBindCol(st, 2, SQL_C_CHAR, texts, 41, textLengths);
    std::vector<std::string> rows;
    SQLRETURN rc;
    // 6000 rows take 60 rowsets, and the 61st fetch returns SQL_NO_DATA. A last rowset may be
    // short, as when a result of 3 rows sets fetched to 3, so the inner loop stops at fetched and
    // not at 100.
    while (SQL_SUCCEEDED(rc = SQLFetch(st)))
      for (SQLULEN i = 0; i < fetched; ++i)
        rows.push_back(std::to_string(ids[i]) + "|" + reinterpret_cast<char*>(texts[i]));
    // An error ends the loop as well; this tells it from the real end of the result.
    EXPECT_EQ(rc, SQL_NO_DATA);
    // The buffers and the row counter are locals, so a later fetch on this statement would write
    // to dead stack memory if they stayed bound. The cursor itself stays open, and closing it is
    // left to the caller.
    SQLFreeStmt(st, SQL_UNBIND);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, number(1), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return rows;
  }
  // The server's state of this test's connection, seen from another one.
  std::string server_state(SQLINTEGER pid) {
    // Asking on the connection under test would show that connection busy with the question. The
    // second one is opened at first use and kept for TearDown.
    if (!other) other = connect();
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, other, &st);
    const std::string sql = "SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
    SQLCHAR text[64] = "";
    SQLLEN length = 0;
    EXPECT_EQ(SQLExecDirect(st, sql_text(sql), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(st), SQL_SUCCESS);
    SQLGetData(st, 1, SQL_C_CHAR, text, sizeof text, &length);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return reinterpret_cast<char*>(text);
  }
  // Runs on the fixture's statement, which must have no open cursor, and closes its own so that
  // the statement can be used again. The pid belongs to the connection and stays valid when
  // cursor() replaces the statement.
  SQLINTEGER backend_pid() {
    SQLINTEGER pid = 0;
    EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    SQLGetData(stmt, 1, SQL_C_SLONG, &pid, 0, nullptr);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return pid;
  }

  kv::test::OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC, other = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

TEST_P(StaticCursor, ReadsTheWholeResultAtExecuteIntoPrivateFiles) {
  kv::test::TempDir folder;
  // Points the cache files at a folder of the test's own, where its open descriptors and directory
  // entries can be counted.
  kv::test::ScopedEnv tmpdir("TMPDIR", folder.path().string());
  const SQLINTEGER pid = backend_pid();
  const std::string all = "SELECT id, v FROM " + kSchema + ".big ORDER BY id";
  cursor(SQL_CURSOR_FORWARD_ONLY);
  ASSERT_EQ(SQLExecDirect(stmt, sql_text(all), SQL_NTS), SQL_SUCCESS);
  // The forward-only read is the reference for the static one; ORDER BY id makes the two
  // comparable row by row.
  const std::vector<std::string> forward = fetch_all(stmt);
  ASSERT_EQ(forward.size(), 6000u);

  cursor(SQL_CURSOR_STATIC);
  ASSERT_EQ(SQLExecDirect(stmt, sql_text(all), SQL_NTS), SQL_SUCCESS) << state();
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  // The count is known before the first fetch, which takes a result already read to its end.
  EXPECT_EQ(rows, 6000);
  // PostgreSQL reports "idle in transaction" while a transaction is still open, so plain "idle"
  // shows that it has ended.
  EXPECT_EQ(server_state(pid), "idle");  // read whole and committed
  // Two files are open, yet the folder lists none: they have no name there by which another
  // process could open them.
  EXPECT_EQ(folder.open_descriptors(), 2);
  EXPECT_EQ(folder.entries(), 0);
  EXPECT_EQ(fetch_all(stmt), forward);
  EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  EXPECT_EQ(folder.open_descriptors(), 0);
  // A result read whole has no further results; its files go with it.
  ASSERT_EQ(SQLExecDirect(stmt, sql_text(all), SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_EQ(folder.open_descriptors(), 2);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  EXPECT_EQ(folder.open_descriptors(), 0);

  // 5000 rows stay in memory.
  const std::string some = "SELECT id, v FROM " + kSchema + ".big WHERE id <= 5000";
  // Exactly 5000 is the largest result kept without files. SQLMoreResults has closed the previous
  // cursor, so the statement can run again at once. This query has no ORDER BY, so only the number
  // of rows is checked.
  ASSERT_EQ(SQLExecDirect(stmt, sql_text(some), SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_EQ(folder.open_descriptors(), 0);
  EXPECT_EQ(fetch_all(stmt).size(), 5000u);
}

TEST_P(StaticCursor, WhatCannotBeKeysetDrivenRunsStaticReadOnly) {
  const std::string s = kSchema;
  // The first two fail for want of a usable key: a unique index over a nullable column admits many
  // NULL rows, which it cannot tell apart. The last two read big, which has a primary key, so
  // there the reason lies in the query's text.
  const std::string texts[] = {
      "SELECT a, b FROM " + s + ".nokey",
      "SELECT a, b FROM " + s + ".nullkey",  // its only unique index takes NULLs
      "{call " + s + ".p()}",
      "SELECT id, v FROM " + s + ".big LIMIT 5",
      "SELECT id, v FROM " + s + ".big ORDER BY v NULLS FIRST",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Lock concurrency is asked for so that the fallback has to change both attributes, the type
    // and the concurrency.
    cursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK);
    ASSERT_EQ(SQLPrepare(stmt, sql_text(text), SQL_NTS), SQL_SUCCESS_WITH_INFO) << message();
    EXPECT_EQ(state(), "01S02");
    EXPECT_EQ(attribute(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    EXPECT_EQ(attribute(SQL_ATTR_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << state();
    // The next prepare asks for a keyset-driven cursor again.
    SQLFreeStmt(stmt, SQL_CLOSE);
    const std::string keyed = "SELECT id, v FROM " + s + ".big";
    // The fallback holds for the one prepared text and does not overwrite what the application
    // set: on the same statement, a query with a key gets its keyset-driven cursor without a new
    // SQLSetStmtAttr.
    ASSERT_EQ(SQLPrepare(stmt, sql_text(keyed), SQL_NTS), SQL_SUCCESS) << state();
    EXPECT_EQ(attribute(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_KEYSET_DRIVEN);
  }
}

// A dynamic or mixed cursor cannot continue its key windows over a grouped
// or combined result: the statement runs as a static read-only cursor,
// which scrolls, and the prepare says so.
TEST_P(StaticCursor, WhatDynamicOrMixedCannotKeyRunsStaticReadOnly) {
  const std::string s = kSchema;
  struct Case {
    SQLULEN cursorType;
    SQLULEN keysetSize;  // a keyset-driven cursor with a keyset size is mixed
    std::string sql;
    std::vector<std::string> rows;  // sorted
  };
  const std::string grouped = "SELECT id, v FROM " + s + ".big WHERE id <= 2 GROUP BY id, v";
  // The first branch gives ids 1 and 2 and the second gives 6000, so three rows are expected.
  const std::string combined = "SELECT id, v FROM " + s + ".big WHERE id <= 2 UNION SELECT id, v FROM " + s +
                               ".big WHERE id = 6000";
  const std::vector<std::string> groupedRows = {"1|row 1", "2|row 2"};
  const std::vector<std::string> combinedRows = {"1|row 1", "2|row 2", "6000|row 6000"};
  const Case cases[] = {
      {SQL_CURSOR_DYNAMIC, 0, grouped, groupedRows},
      {SQL_CURSOR_DYNAMIC, 0, combined, combinedRows},
      {SQL_CURSOR_KEYSET_DRIVEN, 20, grouped, groupedRows},
      {SQL_CURSOR_KEYSET_DRIVEN, 20, combined, combinedRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql + " keyset size " + std::to_string(c.keysetSize));
    cursor(c.cursorType, SQL_CONCUR_VALUES);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, number(c.keysetSize), 0)));
    // A driver may already replace the cursor when the attribute is set. The fallback at prepare
    // would then prove nothing, so the case fails here and the loop goes on to the next.
    if (attribute(SQL_ATTR_CURSOR_TYPE) != c.cursorType || attribute(SQL_ATTR_KEYSET_SIZE) != c.keysetSize) {
      ADD_FAILURE() << "the driver offers no such cursor";
      continue;
    }
    ASSERT_EQ(SQLPrepare(stmt, sql_text(c.sql), SQL_NTS), SQL_SUCCESS_WITH_INFO) << message();
    EXPECT_EQ(state(), "01S02");
    EXPECT_EQ(attribute(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    EXPECT_EQ(attribute(SQL_ATTR_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << message();
    std::vector<std::string> rows = fetch_all(stmt);
    // Neither query has an ORDER BY, so the server may return the rows in any order; they are
    // sorted as strings, the order the expected lists are written in.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
    // fetch_all has run to the end, so going back to the first row works only on a cursor that
    // scrolls.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << message();
    // The next prepare asks for the cursor the application set.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT id, v FROM " + s + ".big"), SQL_NTS), SQL_SUCCESS)
        << message();
    EXPECT_EQ(attribute(SQL_ATTR_CURSOR_TYPE), c.cursorType);
    EXPECT_EQ(attribute(SQL_ATTR_CONCURRENCY), SQL_CONCUR_VALUES);
    // Run directly, the statement says so too.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS), SQL_SUCCESS_WITH_INFO) << message();
    EXPECT_EQ(state(), "01S02");
    EXPECT_EQ(attribute(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    rows = fetch_all(stmt);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_P(StaticCursor, RefusalsNameTheirReason) {
  const std::string s = kSchema;
  struct Case {
    SQLULEN cursorType;
    std::string sql;
    const char* state;  // "none": accepted
  };
  // Two queries appear twice to show that the refusal depends on the cursor type: the outer join
  // is refused as dynamic and accepted as static, and the computed column is refused as
  // keyset-driven and accepted as forward-only. The grouped and combined queries are errors here
  // because the keyset-driven cursor has no keyset size set; with one it is mixed and falls back
  // to static.
  const Case cases[] = {
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT v FROM " + s + ".big GROUP BY v", "IM913"},
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT id FROM " + s + ".big UNION SELECT a FROM " + s + ".nokey", "IM914"},
      {SQL_CURSOR_DYNAMIC, "SELECT b.id FROM " + s + ".big b LEFT OUTER JOIN " + s + ".nokey n ON b.id = n.a",
       "IM928"},
      {SQL_CURSOR_STATIC, "SELECT b.id FROM " + s + ".big b LEFT OUTER JOIN " + s + ".nokey n ON b.id = n.a",
       "none"},
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT 1", "IM934"},
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT id + 1, v FROM " + s + ".big ORDER BY 1", "IM919"},
      {SQL_CURSOR_FORWARD_ONLY, "SELECT id + 1, v FROM " + s + ".big ORDER BY 1", "none"},
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT a FROM " + s + ".missing", "42S02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    cursor(c.cursorType);
    if (c.cursorType == SQL_CURSOR_DYNAMIC && attribute(SQL_ATTR_CURSOR_TYPE) != SQL_CURSOR_DYNAMIC) {
      ADD_FAILURE() << "the driver offers no dynamic cursor";
      continue;
    }
    // Only the prepare is run, so a refusal has to come before any execute.
    const SQLRETURN rc = SQLPrepare(stmt, sql_text(c.sql), SQL_NTS);
    EXPECT_EQ(state(), c.state);
    // An accepted case must return plain SQL_SUCCESS, so a silent pass through a downgrade with
    // 01S02 fails too.
    EXPECT_EQ(rc, std::string(c.state) == "none" ? SQL_SUCCESS : SQL_ERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, StaticCursor, ::testing::Values("KV SQL92 A", "KV SQL92 W"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, and the
                           // driver names contain spaces; the last letter picks the suffix, so "KV
                           // SQL92 A" becomes Ansi.
                           return std::string(info.param).back() == 'A' ? "Ansi" : "Wide";
                         });

}  // namespace
