// Scrolling through both SQL-92 drivers as an application does: linked to
// libodbc, against the PostgreSQL test server. One table of cases over a
// 25-row keyed table moves the cursor in every direction, through
// SQLFetchScroll and SQLExtendedFetch, with rowsets of 10 and 3; the row
// number, SQLGetData and the bound bookmark column agree with each rowset.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

const std::string kSchema = "s92_scroll_" + std::to_string(getpid());
const std::string kSelect = "SELECT k, v FROM " + kSchema + ".t ORDER BY k";
constexpr SQLSMALLINT kBookmark64 = -27;  // SQL_C_BOOKMARK under 64-bit headers
constexpr SQLSMALLINT kBookmark32 = -18;  // SQL_C_BOOKMARK under the older ones

SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

enum class Api { FetchScroll, ExtendedFetch };

// One rowset as the application sees it.
struct Rowset {
  SQLRETURN rc = SQL_ERROR;
  SQLULEN fetched = 0;
  SQLINTEGER keys[10] = {};
  SQLLEN keyLengths[10] = {};
  uint64_t bookmarks[10] = {};
  SQLLEN bookmarkLengths[10] = {};
  SQLUSMALLINT statuses[10] = {};
};

class ScrollFetch : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_data_source(config, GetParam(), kSchema));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in = "DSN=S92;UID=" + facts().user + ";PWD=" + facts().password;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    for (const std::string& sql : {
             "CREATE TABLE " + kSchema + ".t (k integer PRIMARY KEY, v varchar(10))",
             "INSERT INTO " + kSchema + ".t SELECT n, 'v' || n FROM generate_series(1, 25) n",
         })
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << sql;
  }
  // Every connection goes, its work rolled back, before the schema does: a
  // failed check must not leave a transaction that holds the drop up.
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (SQLHDBC c : {dbc, other, dbc2}) {
      if (c) {
        SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
        SQLDisconnect(c);
        SQLFreeHandle(SQL_HANDLE_DBC, c);
      }
    }
    for (SQLHENV e : {env, env2})
      if (e) SQLFreeHandle(SQL_HANDLE_ENV, e);
    run_as_admin("DROP SCHEMA IF EXISTS " + kSchema + " CASCADE\n");
  }
  // A second connection to the data source (in `environment`).
  SQLHDBC connect_other(SQLHENV environment) {
    SQLHDBC c = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, environment, &c), SQL_SUCCESS);
    const std::string in = "DSN=S92;UID=" + facts().user + ";PWD=" + facts().password;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    return c;
  }
  // Runs statements on a second connection (autocommit), as another user.
  void change_elsewhere(const std::vector<std::string>& statements) {
    if (!other) other = connect_other(env);
    SQLHSTMT change = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &change), SQL_SUCCESS);
    for (const std::string& sql : statements)
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(change, sql_text(sql), SQL_NTS))) << sql;
    SQLFreeHandle(SQL_HANDLE_STMT, change);
  }
  // A new statement over the table with the cursor and rowset asked for.
  void open(SQLULEN type, SQLULEN rowset, Api api, SQLULEN bookmarks = SQL_UB_VARIABLE, SQLULEN keysetSize = 0) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, number(keysetSize), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, number(bookmarks), 0), SQL_SUCCESS);
    const SQLINTEGER size = api == Api::FetchScroll ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ROWSET_SIZE;
    ASSERT_EQ(SQLSetStmtAttr(stmt, size, number(rowset), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(kSelect), SQL_NTS), SQL_SUCCESS) << state();
  }
  SQLRETURN fetch(Api api, SQLSMALLINT orientation, SQLLEN offset, Rowset& r) {
    r = Rowset{};
    SQLBindCol(stmt, 1, SQL_C_SLONG, r.keys, 0, r.keyLengths);
    if (api == Api::ExtendedFetch)
      return SQLExtendedFetch(stmt, orientation, offset, &r.fetched, r.statuses);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, r.statuses, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0);
    return SQLFetchScroll(stmt, orientation, offset);
  }
  std::string state() {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(sqlstate) : "none";
  }
  SQLULEN row_number() {
    SQLULEN value = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &value, 0, nullptr), SQL_SUCCESS) << state();
    return value;
  }
  SQLINTEGER key_by_get_data() {
    SQLINTEGER key = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_SUCCESS) << state();
    return key;
  }

  kv::test::OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV, env2 = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC, other = SQL_NULL_HDBC, dbc2 = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

struct Step {
  SQLSMALLINT orientation;
  SQLLEN offset;
};

// What a rowset of `size` rows is expected to be: the first key (0 for no
// data), the rows fetched and whether the move back landed on the first
// rowset (01S06).
struct Outcome {
  int first;
  int rows;
  bool firstRowset = false;
};

struct Case {
  const char* name;
  std::vector<Step> before;  // moves that place the cursor
  Step step;
  Outcome of10, of3;
};

// Keys are row numbers: 25 rows, k = 1 to 25.
const Case kCases[] = {
    {"NEXT from before the start", {}, {SQL_FETCH_NEXT, 0}, {1, 10}, {1, 3}},
    {"NEXT into a partial last rowset", {{SQL_FETCH_ABSOLUTE, 11}}, {SQL_FETCH_NEXT, 0}, {21, 5}, {14, 3}},
    {"NEXT past the end", {{SQL_FETCH_LAST, 0}}, {SQL_FETCH_NEXT, 0}, {0, 0}, {0, 0}},
    {"PRIOR after the end", {{SQL_FETCH_LAST, 0}, {SQL_FETCH_NEXT, 0}}, {SQL_FETCH_PRIOR, 0}, {16, 10}, {23, 3}},
    {"PRIOR before the first rowset", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_PRIOR, 0}, {0, 0}, {0, 0}},
    {"PRIOR from the middle", {{SQL_FETCH_ABSOLUTE, 14}}, {SQL_FETCH_PRIOR, 0}, {4, 10}, {11, 3}},
    {"PRIOR onto the first rowset", {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_RELATIVE, 2}}, {SQL_FETCH_PRIOR, 0},
     {1, 10, true}, {1, 3, true}},
    {"ABSOLUTE 0 goes before the start", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_ABSOLUTE, 0}, {0, 0}, {0, 0}},
    {"NEXT after ABSOLUTE 0", {{SQL_FETCH_LAST, 0}, {SQL_FETCH_ABSOLUTE, 0}}, {SQL_FETCH_NEXT, 0}, {1, 10}, {1, 3}},
    {"ABSOLUTE -1 is a partial rowset", {}, {SQL_FETCH_ABSOLUTE, -1}, {25, 1}, {25, 1}},
    {"ABSOLUTE -12 counts from the end", {}, {SQL_FETCH_ABSOLUTE, -12}, {14, 10}, {14, 3}},
    {"ABSOLUTE past the end", {}, {SQL_FETCH_ABSOLUTE, 26}, {0, 0}, {0, 0}},
    {"RELATIVE forwards", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_RELATIVE, 4}, {5, 10}, {5, 3}},
    {"RELATIVE backwards", {{SQL_FETCH_LAST, 0}}, {SQL_FETCH_RELATIVE, -2}, {14, 10}, {21, 3}},
    {"RELATIVE past the end", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_RELATIVE, 25}, {0, 0}, {0, 0}},
    {"RELATIVE past the start", {{SQL_FETCH_LAST, 0}}, {SQL_FETCH_RELATIVE, -30}, {0, 0}, {0, 0}},
    {"RELATIVE back onto the first rowset", {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_RELATIVE, 4}}, {SQL_FETCH_RELATIVE, -6},
     {1, 10, true}, {0, 0}},
    {"RELATIVE 0 reads the rowset again", {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_NEXT, 0}}, {SQL_FETCH_RELATIVE, 0},
     {11, 10}, {4, 3}},
    {"RELATIVE from before the start", {}, {SQL_FETCH_RELATIVE, 5}, {5, 10}, {5, 3}},
    {"RELATIVE from after the end", {{SQL_FETCH_LAST, 0}, {SQL_FETCH_NEXT, 0}}, {SQL_FETCH_RELATIVE, -4},
     {22, 4}, {22, 3}},
    {"FIRST", {{SQL_FETCH_LAST, 0}}, {SQL_FETCH_FIRST, 0}, {1, 10}, {1, 3}},
    {"LAST", {}, {SQL_FETCH_LAST, 0}, {16, 10}, {23, 3}},
};

// Static and keyset-driven cursors number their rows (bookmarks are row
// numbers); dynamic and mixed ones do not.
void check_rowset(const Rowset& r, const Outcome& expected, SQLULEN size, bool numbered) {
  if (expected.rows == 0) {
    EXPECT_EQ(r.rc, SQL_NO_DATA);
    EXPECT_EQ(r.fetched, 0u);
    return;
  }
  ASSERT_EQ(r.rc, expected.firstRowset ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
  EXPECT_EQ(r.fetched, static_cast<SQLULEN>(expected.rows));
  for (SQLULEN i = 0; i < size; ++i) {
    SCOPED_TRACE(i);
    const bool present = i < static_cast<SQLULEN>(expected.rows);
    EXPECT_EQ(r.statuses[i], present ? SQL_ROW_SUCCESS : SQL_ROW_NOROW);
    if (!present) continue;
    EXPECT_EQ(r.keys[i], expected.first + static_cast<int>(i));
    if (!numbered) continue;
    EXPECT_EQ(r.bookmarks[i], static_cast<uint64_t>(expected.first + i));  // bookmarks are row numbers
    EXPECT_EQ(r.bookmarkLengths[i], 8);
  }
}

bool uses_absolute(const Case& c) {
  if (c.step.orientation == SQL_FETCH_ABSOLUTE) return true;
  for (const Step& s : c.before)
    if (s.orientation == SQL_FETCH_ABSOLUTE) return true;
  return false;
}

// Static, keyset-driven, mixed (keyset size 20) and dynamic cursors over
// the same cases; the last two have no absolute positions (no ABSOLUTE, no
// row numbers).
TEST_P(ScrollFetch, CursorsMoveInEveryDirection) {
  struct Cursor {
    const char* name;
    SQLULEN type, keysetSize;
    bool numbered;
  };
  const Cursor cursors[] = {{"static", SQL_CURSOR_STATIC, 0, true},
                            {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0, true},
                            {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 20, false},
                            {"dynamic", SQL_CURSOR_DYNAMIC, 0, false}};
  for (const Cursor& cursor : cursors)
  for (Api api : {Api::FetchScroll, Api::ExtendedFetch})
    for (SQLULEN size : {10u, 3u})
      for (const Case& c : kCases) {
        if (!cursor.numbered && uses_absolute(c)) continue;
        SCOPED_TRACE(std::string(c.name) + (api == Api::FetchScroll ? ", SQLFetchScroll" : ", SQLExtendedFetch") +
                     ", rowset " + std::to_string(size) + ", " + cursor.name);
        open(cursor.type, size, api, SQL_UB_VARIABLE, cursor.keysetSize);
        Rowset r;
        for (const Step& s : c.before) fetch(api, s.orientation, s.offset, r);
        SQLBindCol(stmt, 0, kBookmark64, r.bookmarks, 8, r.bookmarkLengths);
        r.rc = fetch(api, c.step.orientation, c.step.offset, r);
        const Outcome& expected = size == 10 ? c.of10 : c.of3;
        check_rowset(r, expected, size, cursor.numbered);
        if (expected.rows == 0) continue;
        EXPECT_EQ(row_number(), cursor.numbered ? static_cast<SQLULEN>(expected.first) : 0u);
        EXPECT_EQ(key_by_get_data(), expected.first);
      }
}

// A bookmark read from column 0 in each of its C types brings the cursor
// back to its row.
TEST_P(ScrollFetch, BookmarksFindTheirRowAgain) {
  struct BookmarkType {
    SQLSMALLINT cType;
    SQLULEN useBookmarks;
    SQLLEN width;
  };
  const BookmarkType types[] = {
      {kBookmark64, SQL_UB_VARIABLE, 8}, {kBookmark32, SQL_UB_ON, 4}, {SQL_C_VARBOOKMARK, SQL_UB_VARIABLE, 8}};
  for (Api api : {Api::FetchScroll, Api::ExtendedFetch})
    for (const BookmarkType& type : types) {
      SCOPED_TRACE(std::to_string(type.cType) + (api == Api::FetchScroll ? ", SQLFetchScroll" : ", SQLExtendedFetch"));
      open(SQL_CURSOR_STATIC, 3, api, type.useBookmarks);
      Rowset r;
      ASSERT_EQ(fetch(api, SQL_FETCH_ABSOLUTE, 7, r), SQL_SUCCESS) << state();
      unsigned char saved[8] = {};
      SQLLEN length = 0;
      ASSERT_EQ(SQLGetData(stmt, 0, type.cType, saved, sizeof saved, &length), SQL_SUCCESS) << state();
      EXPECT_EQ(length, type.width);
      uint64_t value = 0;
      std::memcpy(&value, saved, static_cast<size_t>(type.width));
      EXPECT_EQ(value, 7u);
      ASSERT_EQ(fetch(api, SQL_FETCH_LAST, 0, r), SQL_SUCCESS);
      SQLRETURN rc;
      if (api == Api::FetchScroll) {
        SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, saved, 0);
        rc = fetch(api, SQL_FETCH_BOOKMARK, 1, r);  // the row after the bookmarked one
        EXPECT_EQ(r.keys[0], 8);
      } else {
        rc = fetch(api, SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(value), r);
        EXPECT_EQ(r.keys[0], 7);
      }
      EXPECT_EQ(rc, SQL_SUCCESS) << state();
      EXPECT_EQ(r.fetched, 3u);
    }
}

TEST_P(ScrollFetch, RefusedRequests) {
  struct Refusal {
    const char* name;
    SQLULEN cursorType;
    SQLULEN keysetSize;
    SQLULEN paramsetSize;
    SQLSMALLINT orientation;
    const char* state;
  };
  const Refusal cases[] = {
      {"PRIOR on a forward-only cursor", SQL_CURSOR_FORWARD_ONLY, 0, 1, SQL_FETCH_PRIOR, "HY106"},
      {"a parameter array with PRIOR", SQL_CURSOR_STATIC, 0, 2, SQL_FETCH_PRIOR, "IM917"},
      {"a parameter array with PRIOR, keyset", SQL_CURSOR_KEYSET_DRIVEN, 0, 2, SQL_FETCH_PRIOR, "IM917"},
      {"BOOKMARK on a dynamic cursor", SQL_CURSOR_DYNAMIC, 0, 1, SQL_FETCH_BOOKMARK, "HY106"},
      {"ABSOLUTE on a dynamic cursor", SQL_CURSOR_DYNAMIC, 0, 1, SQL_FETCH_ABSOLUTE, "HY106"},
      {"BOOKMARK on a mixed cursor", SQL_CURSOR_KEYSET_DRIVEN, 20, 1, SQL_FETCH_BOOKMARK, "HY106"},
      {"ABSOLUTE on a mixed cursor", SQL_CURSOR_KEYSET_DRIVEN, 20, 1, SQL_FETCH_ABSOLUTE, "HY106"},
      {"a keyset smaller than the rowset", SQL_CURSOR_KEYSET_DRIVEN, 2, 1, SQL_FETCH_NEXT, "HY107"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.cursorType, 3, Api::FetchScroll, SQL_UB_OFF, c.keysetSize);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, number(c.paramsetSize), 0), SQL_SUCCESS);
    Rowset r;
    EXPECT_EQ(fetch(Api::FetchScroll, c.orientation, 0, r), SQL_ERROR);
    EXPECT_EQ(state(), c.state);
  }
}

// A deleted, absent or unfetched current row has no values to read.
TEST_P(ScrollFetch, GetDataNeedsARowOfTheRowset) {
  open(SQL_CURSOR_STATIC, 3, Api::FetchScroll);
  SQLINTEGER key = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  Rowset r;
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_ABSOLUTE, 30, r), SQL_NO_DATA);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  // Column 0 in a type that is no bookmark.
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_FIRST, 0, r), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 0, SQL_C_SLONG, &key, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY003");
}

// A keyset-driven cursor re-selects its rows by their keys: another
// connection's changes show, a deleted row comes back empty in its place
// and an inserted one stays out.
TEST_P(ScrollFetch, KeysetCursorSeesOtherConnectionsChanges) {
  open(SQL_CURSOR_KEYSET_DRIVEN, 10, Api::FetchScroll);
  const std::string t = kSchema + ".t";
  change_elsewhere({"DELETE FROM " + t + " WHERE k IN (1, 7)", "UPDATE " + t + " SET v = 'new' WHERE k = 5",
                                 "INSERT INTO " + t + " VALUES (26, 'v26')", "INSERT INTO " + t + " VALUES (0, 'v0')"});

  Rowset r;
  SQLCHAR values[10][11] = {};
  SQLLEN valueLengths[10] = {};
  SQLBindCol(stmt, 2, SQL_C_CHAR, values, 11, valueLengths);
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_FIRST, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.fetched, 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const bool deleted = i == 0 || i == 6;
    EXPECT_EQ(r.statuses[i], deleted ? SQL_ROW_DELETED : SQL_ROW_SUCCESS);
    if (deleted) continue;
    EXPECT_EQ(r.keys[i], i + 1);
    EXPECT_EQ(reinterpret_cast<char*>(values[i]), i == 4 ? std::string("new") : "v" + std::to_string(i + 1));
  }
  // The current row (the first) is gone: nothing to read.
  SQLINTEGER key = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY109");
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_LAST, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.keys[0], 16);
  EXPECT_EQ(r.keys[9], 25);
  EXPECT_EQ(fetch(Api::FetchScroll, SQL_FETCH_NEXT, 0, r), SQL_NO_DATA);
}

// Parameters of its own that fill a re-select statement's limit (30 on
// these drivers) leave no room for a key: the cursor runs static, with
// 01S02, and still scrolls.
TEST_P(ScrollFetch, KeysetCursorWithoutRoomForKeysRunsStatic) {
  std::string sql = "SELECT k, v FROM " + kSchema + ".t WHERE k IN (";
  SQLINTEGER values[30];
  for (int i = 0; i < 30; ++i) {
    sql += i ? ", ?" : "?";
    values[i] = i + 1;
  }
  sql += ") ORDER BY k";
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(10), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << state();
  for (SQLUSMALLINT i = 0; i < 30; ++i)
    ASSERT_EQ(SQLBindParameter(stmt, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &values[i], 0, nullptr),
              SQL_SUCCESS);
  auto cursor_type = [&] {
    SQLULEN type = 99;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    return type;
  };
  EXPECT_EQ(cursor_type(), SQL_CURSOR_KEYSET_DRIVEN);
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01S02");
  EXPECT_EQ(cursor_type(), SQL_CURSOR_STATIC);  // what the cursor is from now on
  Rowset r;
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_LAST, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.keys[0], 16);
  EXPECT_EQ(r.fetched, 10u);
  // A new prepare asks for the keyset-driven cursor again.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt, sql_text(kSelect), SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_EQ(cursor_type(), SQL_CURSOR_KEYSET_DRIVEN);
}

// An ODBC 2 application's SQLFetch reads a keyset-driven cursor forwards,
// row by row, through the re-select statements.
TEST_P(ScrollFetch, Odbc2FetchReadsAKeysetCursorForwards) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  dbc2 = connect_other(env2);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &st), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(st, sql_text(kSelect), SQL_NTS), SQL_SUCCESS);
  std::vector<SQLINTEGER> keys;
  SQLINTEGER key = 0;
  SQLBindCol(st, 1, SQL_C_SLONG, &key, 0, nullptr);
  SQLRETURN rc;
  while ((rc = SQLFetch(st)) == SQL_SUCCESS) keys.push_back(key);
  EXPECT_EQ(rc, SQL_NO_DATA);
  ASSERT_EQ(keys.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(keys[i], i + 1);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// Timestamp keys carry their microseconds to the re-select and back.
TEST_P(ScrollFetch, KeysetCursorFindsTimestampKeys) {
  const std::string t = kSchema + ".ts";
  for (const std::string& sql : {"CREATE TABLE " + t + " (at timestamp(6) PRIMARY KEY, n integer)",
                                 "INSERT INTO " + t + " VALUES ('2026-01-02 03:04:05.123456', 1), "
                                 "('2026-01-02 03:04:05.123457', 2), ('2026-01-02 03:04:05.000001', 3)"})
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << sql;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(10), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT n FROM " + t + " ORDER BY at"), SQL_NTS), SQL_SUCCESS) << state();
  Rowset r;
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_NEXT, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.fetched, 3u);
  const SQLINTEGER expected[] = {3, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.statuses[i], SQL_ROW_SUCCESS) << i;
    EXPECT_EQ(r.keys[i], expected[i]) << i;
  }
}

// Lock concurrency, autocommit off: a fetched row stays locked until the
// transaction ends; another connection's UPDATE of it waits (here: gives
// up after its lock timeout) until then.
TEST_P(ScrollFetch, LockConcurrencyHoldsFetchedRowsUntilCommit) {
  other = connect_other(env);
  SQLHSTMT writer = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &writer), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(writer, sql_text("SET lock_timeout = '300ms'"), SQL_NTS)));
  const std::string update = "UPDATE " + kSchema + ".t SET v = 'w' WHERE k = 2";
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(type);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, number(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(kSelect), SQL_NTS), SQL_SUCCESS) << state();
    Rowset r;
    ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_FIRST, 0, r), SQL_SUCCESS) << state();
    EXPECT_EQ(SQLExecDirect(writer, sql_text(update), SQL_NTS), SQL_ERROR);  // waited, gave up
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(writer, sql_text(update), SQL_NTS)));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, writer);
}

// Reads a dynamic cursor of rowset 3 forwards to the end and back to the
// start, checking each rowset; the keys in the order read.
std::vector<int> read_both_ways(SQLHSTMT stmt, std::vector<int>* backwards) {
  std::vector<int> keys;
  SQLINTEGER k[3] = {};
  SQLLEN lengths[3] = {};
  SQLULEN fetched = 0;
  SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, lengths);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  while (SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
    for (SQLULEN i = 0; i < fetched; ++i) keys.push_back(k[i]);
  std::vector<std::vector<int>> rowsets;
  while (SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0))) {
    rowsets.emplace_back();
    for (SQLULEN i = 0; i < fetched; ++i) rowsets.back().push_back(k[i]);
  }
  // Rowsets read backwards, put in order again.
  for (auto r = rowsets.rbegin(); r != rowsets.rend(); ++r) backwards->insert(backwards->end(), r->begin(), r->end());
  return keys;
}

// A dynamic cursor sees other connections' work at its next move: an
// inserted row at its place in the order, a deleted one gone.
TEST_P(ScrollFetch, DynamicCursorSeesInsertsAndDeletesAtOnce) {
  open(SQL_CURSOR_DYNAMIC, 3, Api::FetchScroll);
  Rowset r;
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_NEXT, 0, r), SQL_SUCCESS) << state();
  const std::string t = kSchema + ".t";
  change_elsewhere({"DELETE FROM " + t + " WHERE k IN (4, 6)", "UPDATE " + t + " SET k = 35 WHERE k = 5",
                                 "INSERT INTO " + t + " VALUES (-1, 'v'), (5, 'again')"});
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_NEXT, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(std::vector<int>(r.keys, r.keys + 3), (std::vector<int>{5, 7, 8}));
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_PRIOR, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(std::vector<int>(r.keys, r.keys + 3), (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_FIRST, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.keys[0], -1);
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_LAST, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.keys[2], 35);
}

// A mixed cursor moves inside its window of keyset-size keys like a
// keyset-driven cursor (a row deleted since is there, empty, with its
// status; an inserted one stays out) and reads a new window beyond it.
TEST_P(ScrollFetch, MixedCursorKeepsItsWindowAndReadsTheNextOne) {
  open(SQL_CURSOR_KEYSET_DRIVEN, 3, Api::FetchScroll, SQL_UB_OFF, 6);
  Rowset r;
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_FIRST, 0, r), SQL_SUCCESS) << state();
  const std::string t = kSchema + ".t";
  change_elsewhere({"DELETE FROM " + t + " WHERE k IN (2, 8)", "UPDATE " + t + " SET v = 'new' WHERE k = 3",
                                 "INSERT INTO " + t + " VALUES (0, 'v0')"});
  SQLCHAR values[3][11] = {};
  SQLLEN valueLengths[3] = {};
  SQLBindCol(stmt, 2, SQL_C_CHAR, values, 11, valueLengths);
  ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_RELATIVE, 0, r), SQL_SUCCESS) << state();
  EXPECT_EQ(r.fetched, 3u);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(r.statuses, r.statuses + 3),
            (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_SUCCESS}));
  EXPECT_EQ(r.keys[0], 1);
  EXPECT_EQ(r.keys[2], 3);
  EXPECT_STREQ(reinterpret_cast<char*>(values[2]), "new");
  struct Move {
    SQLSMALLINT orientation;
    std::vector<int> keys;
  };
  const Move moves[] = {{SQL_FETCH_NEXT, {4, 5, 6}}, {SQL_FETCH_NEXT, {7, 9, 10}}, {SQL_FETCH_FIRST, {0, 1, 3}}};
  for (const Move& m : moves) {
    ASSERT_EQ(fetch(Api::FetchScroll, m.orientation, 0, r), SQL_SUCCESS) << state();
    EXPECT_EQ(std::vector<int>(r.keys, r.keys + 3), m.keys);
  }
}

// An ORDER BY with NULLS FIRST or LAST cannot be continued by a seek: the
// cursor runs static (01S02) and still scrolls in that order.
TEST_P(ScrollFetch, NullOrderingRunsStatic) {
  for (SQLULEN type : {SQL_CURSOR_DYNAMIC, SQL_CURSOR_KEYSET_DRIVEN}) {
    SCOPED_TRACE(type);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(3), 0), SQL_SUCCESS);
    const std::string sql = "SELECT k FROM " + kSchema + ".t ORDER BY k DESC NULLS LAST";
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), "01S02");
    SQLULEN used = 99;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &used, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(used, SQL_CURSOR_STATIC);
    Rowset r;
    ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_LAST, 0, r), SQL_SUCCESS) << state();
    EXPECT_EQ(std::vector<int>(r.keys, r.keys + 3), (std::vector<int>{3, 2, 1}));
    ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_PRIOR, 0, r), SQL_SUCCESS) << state();
    EXPECT_EQ(std::vector<int>(r.keys, r.keys + 3), (std::vector<int>{6, 5, 4}));
  }
}

// The statement's own parameters follow the seek's and the keys' in the
// statements a dynamic cursor generates.
TEST_P(ScrollFetch, DynamicCursorKeepsItsOwnParameters) {
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_DYNAMIC), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(3), 0), SQL_SUCCESS);
  SQLINTEGER low = 5, high = 20;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0, nullptr), SQL_SUCCESS);
  const std::string sql = "SELECT k, v FROM " + kSchema + ".t WHERE k > ? AND k <= ? ORDER BY v DESC";
  ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << state();
  struct Move {
    SQLSMALLINT orientation;
    SQLLEN offset;
    std::vector<int> keys;  // v DESC: 'v9', 'v8', 'v7', 'v6', 'v20', 'v19', ... 'v10'
  };
  const Move moves[] = {{SQL_FETCH_FIRST, 0, {9, 8, 7}},    {SQL_FETCH_NEXT, 0, {6, 20, 19}},
                        {SQL_FETCH_RELATIVE, 4, {17, 16, 15}}, {SQL_FETCH_PRIOR, 0, {20, 19, 18}},
                        {SQL_FETCH_LAST, 0, {12, 11, 10}}};
  Rowset r;
  for (const Move& m : moves) {
    SCOPED_TRACE(m.orientation);
    ASSERT_EQ(fetch(Api::FetchScroll, m.orientation, m.offset, r), SQL_SUCCESS) << state();
    EXPECT_EQ(std::vector<int>(r.keys, r.keys + 3), m.keys);
  }
}

// A scalar aggregate has one row and no keys to scroll by: dynamic and
// mixed cursors read it as it comes.
TEST_P(ScrollFetch, ScalarAggregateIsReadForwards) {
  for (SQLULEN keysetSize : {0u, 20u}) {
    SCOPED_TRACE(keysetSize);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    const SQLULEN type = keysetSize ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_DYNAMIC;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, number(keysetSize), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("SELECT COUNT(*) FROM " + kSchema + ".t"), SQL_NTS)))
        << state();
    Rowset r;
    ASSERT_EQ(fetch(Api::FetchScroll, SQL_FETCH_NEXT, 0, r), SQL_SUCCESS) << state();
    EXPECT_EQ(r.keys[0], 25);
    EXPECT_EQ(fetch(Api::FetchScroll, SQL_FETCH_NEXT, 0, r), SQL_NO_DATA);
  }
}

// NEXT to the end and PRIOR back over a sort column with NULLs, ascending
// and descending, read every row once in the server's order.
TEST_P(ScrollFetch, DynamicCursorSortsOverNulls) {
  const std::string t = kSchema + ".n";
  for (const std::string& sql : {"CREATE TABLE " + t + " (k integer PRIMARY KEY, x integer)",
                                 "INSERT INTO " + t + " SELECT n, CASE WHEN n % 3 = 0 THEN NULL ELSE n % 4 END "
                                 "FROM generate_series(1, 14) n"})
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << sql;
  for (const char* order : {"x, k", "x DESC, k", "x", "x DESC, k DESC"}) {
    SCOPED_TRACE(order);
    const std::string select = "SELECT k FROM " + t + " ORDER BY " + order;
    // The server's own order, read forwards only (ties of x broken by k).
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    const std::string total = std::string(order) == "x" ? select + ", k" : select;
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(total), SQL_NTS), SQL_SUCCESS) << state();
    std::vector<int> expected;
    SQLINTEGER key = 0;
    SQLBindCol(stmt, 1, SQL_C_SLONG, &key, 0, nullptr);
    while (SQLFetch(stmt) == SQL_SUCCESS) expected.push_back(key);
    ASSERT_EQ(expected.size(), 14u);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_DYNAMIC), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(select), SQL_NTS), SQL_SUCCESS) << state();
    std::vector<int> backwards;
    EXPECT_EQ(read_both_ways(stmt, &backwards), expected);
    // Backwards from the last rowset (rows 12 to 14) the rowsets start at
    // rows 9, 6 and 3; the next PRIOR reads the first rowset (01S06).
    std::vector<int> back(expected.begin(), expected.begin() + 3);
    back.insert(back.end(), expected.begin() + 2, expected.end());
    EXPECT_EQ(backwards, back);
  }
}

// The information items name the orientations that work and no positioned
// operation; a forward read writes a bound bookmark too.
TEST_P(ScrollFetch, InformationSaysWhatEachCursorDoes) {
  struct Item {
    SQLUSMALLINT item;
    SQLUINTEGER value;
  };
  const SQLUINTEGER scrolls = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK;
  const Item items[] = {
      {SQL_STATIC_CURSOR_ATTRIBUTES1, scrolls},
      {SQL_KEYSET_CURSOR_ATTRIBUTES1, scrolls},
      {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT | SQL_CA1_RELATIVE},
      {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC | SQL_SO_MIXED | SQL_SO_STATIC},
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT},
      {SQL_POS_OPERATIONS, 0},
  };
  for (const Item& i : items) {
    SQLUINTEGER value = 99;
    EXPECT_EQ(SQLGetInfo(dbc, i.item, &value, sizeof value, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, i.value) << i.item;
  }
  open(SQL_CURSOR_FORWARD_ONLY, 3, Api::FetchScroll);
  Rowset r;
  ASSERT_EQ(SQLBindCol(stmt, 0, kBookmark64, r.bookmarks, 8, r.bookmarkLengths), SQL_SUCCESS) << state();
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, r.statuses, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0);
  SQLBindCol(stmt, 1, SQL_C_SLONG, r.keys, 0, r.keyLengths);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(r.keys[0], 4);
  EXPECT_EQ(r.bookmarks[0], 4u);
  EXPECT_EQ(r.bookmarks[2], 6u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ScrollFetch, ::testing::Values("KV SQL92 A", "KV SQL92 W"),
                         [](const auto& info) {
                           return std::string(info.param).back() == 'A' ? "Ansi" : "Wide";
                         });

}  // namespace
