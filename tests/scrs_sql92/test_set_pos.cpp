// SQLSetPos through both SQL-92 drivers as an application calls it: linked
// to libodbc, against the PostgreSQL test server. One table of cases runs
// every operation on a rowset of 3 rows of a keyset-driven or updatable
// static cursor, bound row-wise or column-wise, with rows and columns the
// application leaves alone, and checks the status array and what a second
// connection reads after the commit; a second table sends bad requests
// that must fail before anything reaches the server.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

const std::string kSchema = "s92_setpos_" + std::to_string(getpid());
const std::string kTable = kSchema + ".t";
const std::string kSelect = "SELECT k, v FROM " + kTable + " ORDER BY k";
const std::string kSixRows = "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6";

SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// The application's buffers for a rowset of 3, bound either way.
struct RowWise {
  SQLINTEGER k;
  SQLLEN kLength;
  char v[11];
  SQLLEN vLength;
};
struct Buffers {
  bool rowWise = false;
  RowWise rows[3] = {};
  SQLINTEGER k[3] = {};
  SQLLEN kLength[3] = {};
  char v[3][11] = {};
  SQLLEN vLength[3] = {};
  SQLUSMALLINT statuses[3] = {};
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
  SQLULEN fetched = 0;

  SQLINTEGER& key(int i) { return rowWise ? rows[i].k : k[i]; }
  SQLLEN& keyLength(int i) { return rowWise ? rows[i].kLength : kLength[i]; }
  char* value(int i) { return rowWise ? rows[i].v : v[i]; }
  SQLLEN& valueLength(int i) { return rowWise ? rows[i].vLength : vLength[i]; }
};

class SetPos : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_data_source(config, GetParam(), kSchema));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    dbc = connect();
    other = connect();
    ASSERT_TRUE(dbc && other);
    run(other, "CREATE TABLE " + kTable + " (k integer PRIMARY KEY, v varchar(10))");
    run(other, "INSERT INTO " + kTable + " SELECT n, 'v' || n FROM generate_series(1, 6) n");
  }
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (SQLHDBC c : {dbc, other}) {
      if (!c) continue;
      SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    run_as_admin("DROP SCHEMA IF EXISTS " + kSchema + " CASCADE\n");
  }
  SQLHDBC connect() {
    SQLHDBC c = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
    const std::string in = "DSN=S92;UID=" + facts().user + ";PWD=" + facts().password;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    return c;
  }
  void run(SQLHDBC c, const std::string& sql) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, sql_text(sql), SQL_NTS))) << sql;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // The table as the second connection reads it: "k:v" in key order.
  std::string table_rows() {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, sql_text(kSelect), SQL_NTS), SQL_SUCCESS);
    std::string rows;
    SQLINTEGER k = 0;
    char v[11] = "";
    SQLLEN vLength = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &k, 0, nullptr);
    SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v, &vLength);
    while (SQLFetch(s) == SQL_SUCCESS)
      rows += (rows.empty() ? "" : " ") + std::to_string(k) + ":" + (vLength == SQL_NULL_DATA ? "null" : v);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, other, SQL_COMMIT);
    return rows;
  }
  // A new statement with the cursor, concurrency, bookmarks and rowset size.
  void new_statement(SQLULEN type, SQLULEN concurrency, SQLULEN bookmarks, SQLULEN rowset) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, number(concurrency), 0)));
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, number(bookmarks), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(rowset), 0), SQL_SUCCESS);
  }
  // A cursor over the table with the first rowset of 3 fetched into b.
  void open(SQLULEN type, SQLULEN concurrency, Buffers& b) {
    new_statement(type, concurrency, SQL_UB_OFF, 3);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, b.statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, b.operations, 0), SQL_SUCCESS);
    if (b.rowWise) {
      ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, number(sizeof(RowWise)), 0), SQL_SUCCESS);
      SQLBindCol(stmt, 1, SQL_C_SLONG, &b.rows[0].k, 0, &b.rows[0].kLength);
      SQLBindCol(stmt, 2, SQL_C_CHAR, b.rows[0].v, sizeof b.rows[0].v, &b.rows[0].vLength);
    } else {
      SQLBindCol(stmt, 1, SQL_C_SLONG, b.k, 0, b.kLength);
      SQLBindCol(stmt, 2, SQL_C_CHAR, b.v, sizeof b.v[0], b.vLength);
    }
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(kSelect), SQL_NTS), SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(b.fetched, 3u);
  }

 public:
  // Every diagnostic record's SQLSTATE and text.
  static std::string states(SQLHSTMT s) {
    std::string all;
    SQLCHAR sqlstate[6] = "", text[512] = "";
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, sqlstate, nullptr, text, sizeof text, nullptr)); ++i)
      all += std::string(reinterpret_cast<char*>(sqlstate)) + " " + reinterpret_cast<char*>(text) + "\n";
    return all;
  }
  static std::string state(SQLHSTMT s) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(sqlstate) : "none";
  }

 protected:

  kv::test::OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC, other = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// What the application writes into its buffers before the call.
enum class Fill {
  None,
  NewValues,   // v becomes "u" and the key
  NewRows,     // k becomes 11, 12, 13 and v "a1", "a2", "a3"
  NewKeyOnly,  // k becomes 20 + k; v's length is SQL_COLUMN_IGNORE
  NewValuesButRow2,  // as NewValues, but row 2's v length is SQL_COLUMN_IGNORE
  NewRowsButRow2,    // as NewRows, but row 2's v length is SQL_COLUMN_IGNORE
};

struct Case {
  const char* name;
  SQLULEN cursor;
  bool rowWise;
  SQLSETPOSIROW row;
  SQLUSMALLINT operation;
  Fill fill;
  int ignoredRow;           // 1-based row marked SQL_ROW_IGNORE, 0 none
  const char* otherChange;  // run by the second connection before the call
  SQLRETURN rc;
  SQLUSMALLINT statuses[3];
  const char* table;        // after the commit
  const char* values;       // the bound v values after the call, or null
};

constexpr SQLULEN KS = SQL_CURSOR_KEYSET_DRIVEN, ST = SQL_CURSOR_STATIC, DY = SQL_CURSOR_DYNAMIC;
constexpr SQLUSMALLINT OK = SQL_ROW_SUCCESS, UPD = SQL_ROW_UPDATED, DEL = SQL_ROW_DELETED, ADD = SQL_ROW_ADDED;

const Case kCases[] = {
    {"position on row 2", KS, false, 2, SQL_POSITION, Fill::None, 0, nullptr, SQL_SUCCESS, {OK, OK, OK},
     "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6", nullptr},
    {"update row 2, row-wise", KS, true, 2, SQL_UPDATE, Fill::NewValues, 0, nullptr, SQL_SUCCESS, {OK, UPD, OK},
     "1:v1 2:u2 3:v3 4:v4 5:v5 6:v6", nullptr},
    {"update every row but an ignored one", KS, false, 0, SQL_UPDATE, Fill::NewValues, 2, nullptr,
     SQL_SUCCESS, {UPD, OK, UPD}, "1:u1 2:v2 3:u3 4:v4 5:v5 6:v6", nullptr},
    {"update with a column ignored", KS, false, 1, SQL_UPDATE, Fill::NewKeyOnly, 0, nullptr, SQL_SUCCESS,
     {UPD, OK, OK}, "2:v2 3:v3 4:v4 5:v5 6:v6 21:v1", nullptr},
    {"update every row, a column ignored in row 2", KS, false, 0, SQL_UPDATE, Fill::NewValuesButRow2, 0, nullptr,
     SQL_SUCCESS, {UPD, UPD, UPD}, "1:u1 2:v2 3:u3 4:v4 5:v5 6:v6", nullptr},
    {"delete row 3", KS, false, 3, SQL_DELETE, Fill::None, 0, nullptr, SQL_SUCCESS, {OK, OK, DEL},
     "1:v1 2:v2 4:v4 5:v5 6:v6", nullptr},
    {"delete every row but an ignored one, row-wise", KS, true, 0, SQL_DELETE, Fill::None, 1, nullptr,
     SQL_SUCCESS, {OK, DEL, DEL}, "1:v1 4:v4 5:v5 6:v6", nullptr},
    {"add every row", KS, false, 0, SQL_ADD, Fill::NewRows, 0, nullptr, SQL_SUCCESS, {ADD, ADD, ADD},
     "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6 11:a1 12:a2 13:a3", nullptr},
    {"add every row, a column ignored in row 2", KS, false, 0, SQL_ADD, Fill::NewRowsButRow2, 0, nullptr,
     SQL_SUCCESS, {ADD, ADD, ADD}, "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6 11:a1 12:null 13:a3", nullptr},
    {"add row 1, row-wise", KS, true, 1, SQL_ADD, Fill::NewRows, 0, nullptr, SQL_SUCCESS, {ADD, OK, OK},
     "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6 11:a1", nullptr},
    {"refresh shows another connection's change", KS, false, 0, SQL_REFRESH, Fill::None, 0,
     "UPDATE TABLE SET v = 'z2' WHERE k = 2", SQL_SUCCESS, {OK, OK, OK}, "1:v1 2:z2 3:v3 4:v4 5:v5 6:v6",
     "v1 z2 v3"},
    {"refresh after a delete reports it", KS, false, 0, SQL_REFRESH, Fill::None, 0,
     "DELETE FROM TABLE WHERE k = 3", SQL_SUCCESS, {OK, OK, DEL}, "1:v1 2:v2 4:v4 5:v5 6:v6", nullptr},
    {"static: update row 1", ST, false, 1, SQL_UPDATE, Fill::NewValues, 0, nullptr, SQL_SUCCESS, {UPD, OK, OK},
     "1:u1 2:v2 3:v3 4:v4 5:v5 6:v6", nullptr},
    {"static: delete row 2, row-wise", ST, true, 2, SQL_DELETE, Fill::None, 0, nullptr, SQL_SUCCESS,
     {OK, DEL, OK}, "1:v1 3:v3 4:v4 5:v5 6:v6", nullptr},
    {"static: add row 2", ST, false, 2, SQL_ADD, Fill::NewRows, 0, nullptr, SQL_SUCCESS, {OK, ADD, OK},
     "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6 12:a2", nullptr},
};

void fill(Buffers& b, Fill how) {
  for (int i = 0; i < 3; ++i) {
    switch (how) {
      case Fill::None: break;
      case Fill::NewValues:
        std::snprintf(b.value(i), 11, "u%d", static_cast<int>(b.key(i)));
        b.valueLength(i) = SQL_NTS;
        break;
      case Fill::NewRows:
      case Fill::NewRowsButRow2:
        b.key(i) = 11 + i;
        b.keyLength(i) = sizeof(SQLINTEGER);
        std::snprintf(b.value(i), 11, "a%d", i + 1);
        b.valueLength(i) = how == Fill::NewRowsButRow2 && i == 1 ? SQL_COLUMN_IGNORE : SQL_NTS;
        break;
      case Fill::NewKeyOnly:
        b.key(i) += 20;
        b.valueLength(i) = SQL_COLUMN_IGNORE;
        break;
      case Fill::NewValuesButRow2:
        std::snprintf(b.value(i), 11, "u%d", static_cast<int>(b.key(i)));
        b.valueLength(i) = i == 1 ? SQL_COLUMN_IGNORE : SQL_NTS;
        break;
    }
  }
}

std::string replace_table(std::string sql) {
  const std::string marker = "TABLE";
  sql.replace(sql.find(marker), marker.size(), kTable);
  return sql;
}

TEST_P(SetPos, OperationsOnTheRowset) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    run(other, "DELETE FROM " + kTable);
    run(other, "INSERT INTO " + kTable + " SELECT n, 'v' || n FROM generate_series(1, 6) n");
    Buffers b;
    b.rowWise = c.rowWise;
    open(c.cursor, SQL_CONCUR_LOCK, b);
    if (HasFatalFailure()) return;
    if (c.otherChange) run(other, replace_table(c.otherChange));
    fill(b, c.fill);
    if (c.ignoredRow) b.operations[c.ignoredRow - 1] = SQL_ROW_IGNORE;
    const SQLUSMALLINT before = c.ignoredRow ? b.statuses[c.ignoredRow - 1] : 0;
    EXPECT_EQ(SQLSetPos(stmt, c.row, c.operation, SQL_LOCK_NO_CHANGE), c.rc) << state(stmt);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(b.statuses[i], i + 1 == c.ignoredRow ? before : c.statuses[i]) << "row " << i + 1;
    if (c.values) {
      std::string values;
      for (int i = 0; i < 3; ++i) values += (i ? " " : "") + std::string(b.value(i));
      EXPECT_EQ(values, c.values);
    }
    if (c.operation == SQL_POSITION) {
      SQLINTEGER key = 0;
      EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_SUCCESS) << state(stmt);
      EXPECT_EQ(key, static_cast<SQLINTEGER>(c.row));
    }
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(table_rows(), c.table);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
  }
}

// A positioned operation on a row deleted through SQLSetPos is refused.
TEST_P(SetPos, DeletedRowIsNoLongerPositionable) {
  Buffers b;
  open(KS, SQL_CONCUR_LOCK, b);
  ASSERT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(stmt);
  EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(state(stmt), "HY109");
  EXPECT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
}

// Values concurrency: every positioned UPDATE and DELETE compares the
// values the fetch read, so a row another connection changed since is left
// alone and reports an error; a NULL value compares with IS NULL. "More
// than one row updated or deleted" (01S04) reaches an ODBC 3 application
// as 01001. A row the cursor itself changed compares with the values it
// wrote: a second UPDATE of the same rowset changes it again.
struct ValuesCase {
  const char* name;
  SQLULEN cursor;
  const char* before;       // run by the second connection before the cursor opens
  const char* otherChange;  // run by the second connection after the fetch
  SQLUSMALLINT operation;
  SQLRETURN rc;
  const char* sqlstate;
  SQLUSMALLINT statuses[3];
  const char* table;
  bool again = false;  // a second UPDATE ("w" and the key) leaving row 2 alone, before the commit
};

const ValuesCase kValuesCases[] = {
    {"another connection changed row 2", KS, nullptr, "UPDATE TABLE SET v = 'z2' WHERE k = 2", SQL_UPDATE,
     SQL_SUCCESS_WITH_INFO, "01001", {UPD, SQL_ROW_ERROR, UPD}, "1:u1 2:z2 3:u3 4:v4 5:v5 6:v6"},
    {"a NULL value is compared with IS NULL", KS, "UPDATE TABLE SET v = NULL WHERE k = 1", nullptr, SQL_UPDATE,
     SQL_SUCCESS, nullptr, {UPD, UPD, UPD}, "1:u1 2:u2 3:u3 4:v4 5:v5 6:v6"},
    {"static: delete around a changed row", ST, nullptr, "UPDATE TABLE SET v = 'z2' WHERE k = 2", SQL_DELETE,
     SQL_SUCCESS_WITH_INFO, "01001", {DEL, SQL_ROW_ERROR, DEL}, "2:z2 4:v4 5:v5 6:v6"},
    {"keyset: update the rows the cursor changed", KS, nullptr, "UPDATE TABLE SET v = 'z2' WHERE k = 2", SQL_UPDATE,
     SQL_SUCCESS_WITH_INFO, "01001", {UPD, SQL_ROW_ERROR, UPD}, "1:w1 2:z2 3:w3 4:v4 5:v5 6:v6", true},
    {"dynamic: another connection changed row 2", DY, nullptr, "UPDATE TABLE SET v = 'z2' WHERE k = 2", SQL_UPDATE,
     SQL_SUCCESS_WITH_INFO, "01001", {UPD, SQL_ROW_ERROR, UPD}, "1:u1 2:z2 3:u3 4:v4 5:v5 6:v6"},
    {"dynamic: update the rows the cursor changed", DY, nullptr, "UPDATE TABLE SET v = 'z2' WHERE k = 2", SQL_UPDATE,
     SQL_SUCCESS_WITH_INFO, "01001", {UPD, SQL_ROW_ERROR, UPD}, "1:w1 2:z2 3:w3 4:v4 5:v5 6:v6", true},
    {"dynamic: a NULL value is compared with IS NULL", DY, "UPDATE TABLE SET v = NULL WHERE k = 1", nullptr,
     SQL_UPDATE, SQL_SUCCESS, nullptr, {UPD, UPD, UPD}, "1:u1 2:u2 3:u3 4:v4 5:v5 6:v6"},
};

TEST_P(SetPos, ValuesConcurrencyLeavesChangedRowsAlone) {
  for (const ValuesCase& c : kValuesCases) {
    SCOPED_TRACE(c.name);
    run(other, "DELETE FROM " + kTable);
    run(other, "INSERT INTO " + kTable + " SELECT n, 'v' || n FROM generate_series(1, 6) n");
    if (c.before) run(other, replace_table(c.before));
    Buffers b;
    open(c.cursor, SQL_CONCUR_VALUES, b);
    if (HasFatalFailure()) return;
    if (c.otherChange) run(other, replace_table(c.otherChange));
    fill(b, Fill::NewValues);
    EXPECT_EQ(SQLSetPos(stmt, 0, c.operation, SQL_LOCK_NO_CHANGE), c.rc) << state(stmt);
    if (c.sqlstate) {
      EXPECT_NE(states(stmt).find(c.sqlstate), std::string::npos) << states(stmt);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.statuses[i], c.statuses[i]) << "row " << i + 1;
    if (c.again) {
      for (int i = 0; i < 3; ++i) std::snprintf(b.value(i), 11, "w%d", static_cast<int>(b.key(i)));
      b.operations[1] = SQL_ROW_IGNORE;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << states(stmt);
      EXPECT_EQ(b.statuses[0], UPD);
      EXPECT_EQ(b.statuses[2], UPD);
    }
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(table_rows(), c.table);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
  }
}

// Bulk operations by bookmark over a rowset of 10 rows (bookmarks 1 to
// 10): the bookmarks go in ARD rows; the statuses come back in the IRD's
// array, one per bookmark.
struct BulkCase {
  const char* name;
  SQLSMALLINT operation;
  std::vector<uint64_t> bookmarks;  // for SQL_ADD: the new keys
  const char* otherChange;          // run by the second connection after the fetch
  SQLRETURN rc;
  std::vector<SQLUSMALLINT> statuses;
  SQLULEN processed;
  const char* table;
  const char* fetched;  // "k:v" of the rows a fetch by bookmark delivered, or null
};

const std::string kTenRows = "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6 7:v7 8:v8 9:v9 10:v10";

const BulkCase kBulkCases[] = {
    {"delete by bookmarks 3 and 7", SQL_DELETE_BY_BOOKMARK, {3, 7}, nullptr, SQL_SUCCESS, {DEL, DEL}, 2,
     "1:v1 2:v2 4:v4 5:v5 6:v6 8:v8 9:v9 10:v10", nullptr},
    {"fetch by bookmarks 9, 2, 5 with 2 deleted meanwhile", SQL_FETCH_BY_BOOKMARK, {9, 2, 5},
     "DELETE FROM TABLE WHERE k = 2", SQL_SUCCESS, {OK, DEL, OK}, 3,
     "1:v1 3:v3 4:v4 5:v5 6:v6 7:v7 8:v8 9:v9 10:v10", "9:v9 deleted 5:v5"},
    {"update by bookmarks 4 and 6", SQL_UPDATE_BY_BOOKMARK, {4, 6}, nullptr, SQL_SUCCESS, {UPD, UPD}, 2,
     "1:v1 2:v2 3:v3 4:b1 5:v5 6:b2 7:v7 8:v8 9:v9 10:v10", nullptr},
    {"add two rows", SQL_ADD, {21, 22}, nullptr, SQL_SUCCESS, {}, 2,
     "1:v1 2:v2 3:v3 4:v4 5:v5 6:v6 7:v7 8:v8 9:v9 10:v10 21:b1 22:b2", nullptr},
};

TEST_P(SetPos, BulkOperationsByBookmark) {
  for (const BulkCase& c : kBulkCases) {
    SCOPED_TRACE(c.name);
    run(other, "DELETE FROM " + kTable);
    run(other, "INSERT INTO " + kTable + " SELECT n, 'v' || n FROM generate_series(1, 10) n");
    new_statement(KS, SQL_CONCUR_LOCK, SQL_UB_VARIABLE, 10);
    if (HasFatalFailure()) return;
    uint64_t bookmarks[10] = {};
    SQLLEN bookmarkLengths[10] = {};
    SQLINTEGER k[10] = {};
    SQLLEN kLength[10] = {};
    char v[10][11] = {};
    SQLLEN vLength[10] = {};
    SQLUSMALLINT statuses[10] = {};
    SQLULEN processed = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &processed, 0);
    SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLengths);
    SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kLength);
    SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vLength);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(kSelect), SQL_NTS), SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(bookmarks[9], 10u);
    if (c.otherChange) run(other, replace_table(c.otherChange));
    const auto n = c.bookmarks.size();
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(n), 0);
    for (size_t i = 0; i < n; ++i) {
      bookmarks[i] = c.bookmarks[i];
      k[i] = static_cast<SQLINTEGER>(c.bookmarks[i]);
      const std::string text = "b" + std::to_string(i + 1);
      std::memcpy(v[i], text.c_str(), std::min(text.size() + 1, sizeof v[i]));
      vLength[i] = SQL_NTS;
    }
    // The key stays as it is in an update.
    if (c.operation == SQL_UPDATE_BY_BOOKMARK) kLength[0] = SQL_COLUMN_IGNORE;
    std::fill(std::begin(statuses), std::end(statuses), SQLUSMALLINT{99});
    processed = 99;
    EXPECT_EQ(SQLBulkOperations(stmt, c.operation), c.rc) << states(stmt);
    for (size_t i = 0; i < c.statuses.size(); ++i) EXPECT_EQ(statuses[i], c.statuses[i]) << "row " << i + 1;
    EXPECT_EQ(processed, c.processed);
    if (c.fetched) {
      std::string rows;
      for (size_t i = 0; i < n; ++i)
        rows += (i ? " " : "") + (statuses[i] == SQL_ROW_DELETED ? std::string("deleted")
                                                                 : std::to_string(k[i]) + ":" + v[i]);
      EXPECT_EQ(rows, c.fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(table_rows(), c.table);
  }
}

// Column values at execution: the call answers SQL_NEED_DATA, SQLParamData
// names the bound column's buffer, and 100 000 characters sent in pieces
// reach the server; the application's parameter-set size stays as set.
TEST_P(SetPos, ColumnValuesAtExecution) {
  const std::string table = kSchema + ".l";
  run(other, "CREATE TABLE " + table + " (k integer PRIMARY KEY, t text)");
  run(other, "INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += std::string(10000, static_cast<char>('a' + i));
  struct DaeCase {
    const char* name;
    bool bulk;
    SQLINTEGER key;  // the row written
  };
  for (const DaeCase& c : {DaeCase{"update", false, 1}, DaeCase{"update by bookmark", true, 2}}) {
    SCOPED_TRACE(c.name);
    new_statement(KS, SQL_CONCUR_LOCK, SQL_UB_VARIABLE, 3);
    if (HasFatalFailure()) return;
    uint64_t bookmarks[3] = {};
    SQLINTEGER k[3] = {};
    SQLLEN kLength[3] = {};
    char t[3][16] = {};
    SQLLEN tLength[3] = {};
    SQLUSMALLINT statuses[3] = {};
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], nullptr);
    SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kLength);
    SQLBindCol(stmt, 2, SQL_C_CHAR, t, sizeof t[0], tLength);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT k, t FROM " + table + " ORDER BY k"), SQL_NTS), SQL_SUCCESS)
        << state(stmt);
    // The row the first case wrote does not fit its buffer (01004).
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << state(stmt);
    // Scrolling refuses parameter arrays: the size is set after the fetch.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, number(5), 0), SQL_SUCCESS);
    kLength[0] = SQL_COLUMN_IGNORE;
    tLength[0] = SQL_DATA_AT_EXEC;
    SQLRETURN rc;
    if (c.bulk) {
      bookmarks[0] = static_cast<uint64_t>(c.key);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(1), 0);
      rc = SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK);
    } else {
      rc = SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(c.key), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    }
    ASSERT_EQ(rc, SQL_NEED_DATA) << states(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << states(stmt);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(t[0]));
    for (size_t at = 0; at < expected.size(); at += 10000)
      ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(expected.data() + at), 10000), SQL_SUCCESS) << states(stmt);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << states(stmt);
    EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
    SQLULEN paramsetSize = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &paramsetSize, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(paramsetSize, 5u);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
    const std::string read = "SELECT t FROM " + table + " WHERE k = " + std::to_string(c.key);
    ASSERT_EQ(SQLExecDirect(s, sql_text(read), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    std::string stored(expected.size() + 1, '\0');
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(s, 1, SQL_C_CHAR, stored.data(), static_cast<SQLLEN>(stored.size()), &length), SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLLEN>(expected.size()));
    stored.resize(expected.size());
    EXPECT_TRUE(stored == expected);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, other, SQL_COMMIT);
  }
}

// SQLCancel ends an exchange of column values, before the first value is
// asked for or after a piece of it: nothing of it is stored, the cursor
// stays where it stood and the next SQLSetPos starts afresh.
TEST_P(SetPos, CancelEndsAColumnValueExchange) {
  struct CancelCase {
    const char* name;
    bool midValue;  // cancel after SQLParamData and one SQLPutData
  };
  for (const CancelCase& c : {CancelCase{"before the first value", false}, CancelCase{"within a value", true}}) {
    SCOPED_TRACE(c.name);
    Buffers b;
    open(KS, SQL_CONCUR_LOCK, b);
    ASSERT_FALSE(HasFatalFailure());
    b.keyLength(0) = SQL_COLUMN_IGNORE;
    b.valueLength(0) = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << states(stmt);
    if (c.midValue) {
      SQLPOINTER token = nullptr;
      ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << states(stmt);
      EXPECT_EQ(token, static_cast<SQLPOINTER>(b.value(0)));
      ASSERT_EQ(SQLPutData(stmt, sql_text("lost"), SQL_NTS), SQL_SUCCESS) << states(stmt);
    }
    ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS) << states(stmt);
    std::strcpy(b.value(0), "u1");
    b.valueLength(0) = SQL_NTS;
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states(stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(table_rows(), "1:u1 2:v2 3:v3 4:v4 5:v5 6:v6");
    run(other, "UPDATE " + kTable + " SET v = 'v1' WHERE k = 1");
  }
}

// Big integers and a 30-digit numeric are written as exact decimal text.
// SQLCancel in the middle of a parameter's data at execution ends the
// exchange: the statement executes again with its buffers (no HY010).
TEST_P(SetPos, CancelEndsAParameterValueExchange) {
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  const std::string insert = "INSERT INTO " + kTable + " VALUES (?, ?)";
  ASSERT_EQ(SQLPrepare(stmt, sql_text(insert), SQL_NTS), SQL_SUCCESS) << states(stmt);
  SQLINTEGER k = 7;
  char v[11] = "v7";
  SQLLEN kLength = 0, vLength = SQL_DATA_AT_EXEC;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kLength);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, v, sizeof v, &vLength);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << states(stmt);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << states(stmt);
  EXPECT_EQ(token, v);
  ASSERT_EQ(SQLPutData(stmt, sql_text("half"), SQL_NTS), SQL_SUCCESS) << states(stmt);
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS) << states(stmt);
  vLength = SQL_NTS;
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << states(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = SQL_NULL_HSTMT;
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  EXPECT_EQ(table_rows(), kSixRows + " 7:v7");
}

TEST_P(SetPos, ExactNumbersAreStoredExactly) {
  const std::string table = kSchema + ".w";
  run(other, "CREATE TABLE " + table + " (k integer PRIMARY KEY, b bigint, d numeric(30, 0))");
  run(other, "INSERT INTO " + table + " VALUES (1, 0, 0), (2, 0, 0)");
  new_statement(KS, SQL_CONCUR_LOCK, SQL_UB_OFF, 2);
  if (HasFatalFailure()) return;
  SQLINTEGER k[2] = {};
  SQLLEN kLength[2] = {}, bLength[2] = {}, dLength[2] = {};
  SQLBIGINT b[2] = {};
  SQL_NUMERIC_STRUCT d[2] = {};
  SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kLength);
  SQLBindCol(stmt, 2, SQL_C_SBIGINT, b, 0, bLength);
  SQLBindCol(stmt, 3, SQL_C_NUMERIC, d, sizeof d[0], dLength);
  ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT k, b, d FROM " + table + " ORDER BY k"), SQL_NTS), SQL_SUCCESS)
      << state(stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << state(stmt);
  b[0] = INT64_MAX;
  b[1] = INT64_MIN;
  // 123456789012345678901234567890 little-endian, and its negation.
  unsigned __int128 magnitude = 0;
  for (char digit : std::string("123456789012345678901234567890")) magnitude = magnitude * 10 + (digit - '0');
  for (int row = 0; row < 2; ++row) {
    d[row] = SQL_NUMERIC_STRUCT{};
    d[row].precision = 30;
    d[row].sign = row == 0 ? 1 : 0;
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) d[row].val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    kLength[row] = SQL_COLUMN_IGNORE;
    bLength[row] = sizeof(SQLBIGINT);
    dLength[row] = sizeof(SQL_NUMERIC_STRUCT);
  }
  EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
  const std::string read = "SELECT b::text || ' ' || d::text FROM " + table + " ORDER BY k";
  ASSERT_EQ(SQLExecDirect(s, sql_text(read), SQL_NTS), SQL_SUCCESS);
  std::string rows;
  char text[80] = "";
  SQLBindCol(s, 1, SQL_C_CHAR, text, sizeof text, nullptr);
  while (SQLFetch(s) == SQL_SUCCESS) rows += std::string(rows.empty() ? "" : ", ") + text;
  EXPECT_EQ(rows, "9223372036854775807 123456789012345678901234567890, "
                  "-9223372036854775808 -123456789012345678901234567890");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Bad requests, SQLSetPos's and SQLBulkOperations', each failing with its
// ODBC 3 SQLSTATE before anything reaches the server.
struct BadCase {
  const char* name;
  SQLULEN cursor;
  SQLULEN concurrency;
  SQLSETPOSIROW row;
  SQLUSMALLINT operation;
  SQLUSMALLINT lock;
  bool unbind;             // no column bound at the call
  SQLSMALLINT bulk;        // 0: SQLSetPos, else SQLBulkOperations with this operation
  SQLULEN useBookmarks;
  uint64_t bookmark;       // in the first ARD row for a bulk operation
  const char* sqlstate;
};

constexpr SQLUSMALLINT NC = SQL_LOCK_NO_CHANGE;
constexpr SQLULEN UBV = SQL_UB_VARIABLE, UBO = SQL_UB_OFF;

const BadCase kBadCases[] = {
    {"exclusive lock", KS, SQL_CONCUR_LOCK, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, false, 0, UBO, 0, "HYC00"},
    {"row above the rowset", KS, SQL_CONCUR_LOCK, 4, SQL_UPDATE, NC, false, 0, UBO, 0, "HY107"},
    {"row 2^32 + 1", KS, SQL_CONCUR_LOCK, (SQLSETPOSIROW{1} << 32) + 1, SQL_DELETE, NC, false, 0, UBO, 0, "HY107"},
    {"update on a read-only cursor", KS, SQL_CONCUR_READ_ONLY, 1, SQL_UPDATE, NC, false, 0, UBO, 0, "HY009"},
    {"delete on a forward-only cursor", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, 1, SQL_DELETE, NC, false, 0,
     UBO, 0, "HY109"},
    {"add without a bound column", KS, SQL_CONCUR_LOCK, 0, SQL_ADD, NC, true, 0, UBO, 0, "21S02"},
    {"bulk on a dynamic cursor", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0, 0, NC, false, SQL_DELETE_BY_BOOKMARK, UBV,
     1, "IM924"},
    {"bookmark outside the rowset", KS, SQL_CONCUR_LOCK, 0, 0, NC, false, SQL_DELETE_BY_BOOKMARK, UBV, 5, "IM925"},
    {"bulk without bookmarks", KS, SQL_CONCUR_LOCK, 0, 0, NC, false, SQL_DELETE_BY_BOOKMARK, UBO, 1, "HY092"},
};

TEST_P(SetPos, BadRequestsReachNoServer) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.name);
    Buffers b;
    uint64_t bookmarks[3] = {};
    new_statement(c.cursor, c.concurrency, c.useBookmarks, 3);
    if (HasFatalFailure()) return;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, b.statuses, 0);
    if (c.useBookmarks != UBO) SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], nullptr);
    SQLBindCol(stmt, 1, SQL_C_SLONG, b.k, 0, b.kLength);
    SQLBindCol(stmt, 2, SQL_C_CHAR, b.v, sizeof b.v[0], b.vLength);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(kSelect), SQL_NTS))) << state(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << state(stmt);
    fill(b, Fill::NewRows);
    if (c.unbind) SQLFreeStmt(stmt, SQL_UNBIND);
    if (c.bulk) {
      // Bookmarks go in the bound bookmark column, or there is none.
      uint64_t buffer = c.bookmark;
      if (c.useBookmarks != UBO) SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, &buffer, sizeof buffer, nullptr);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(1), 0);
      EXPECT_EQ(SQLBulkOperations(stmt, c.bulk), SQL_ERROR);
    } else {
      EXPECT_EQ(SQLSetPos(stmt, c.row, c.operation, c.lock), SQL_ERROR);
    }
    EXPECT_EQ(state(stmt), c.sqlstate) << states(stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    EXPECT_EQ(table_rows(), kSixRows);
  }
}

// An UPDATE ... WHERE CURRENT OF the cursor's name changes the row the
// application stands on, not the last row of the block the driver read.
TEST_P(SetPos, WhereCurrentOfChangesTheApplicationsRow) {
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  new_statement(SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, SQL_UB_OFF, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(SQLExecDirect(stmt, sql_text(kSelect + " FOR UPDATE"), SQL_NTS), SQL_SUCCESS) << state(stmt);
  SQLCHAR name[64] = "";
  ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state(stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state(stmt);
  SQLINTEGER key = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(key, 2);
  SQLHSTMT update = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &update), SQL_SUCCESS);
  const std::string sql = "UPDATE " + kTable + " SET v = 'x' WHERE CURRENT OF " + reinterpret_cast<char*>(name);
  EXPECT_EQ(SQLExecDirect(update, sql_text(sql), SQL_NTS), SQL_SUCCESS) << states(update);
  SQLFreeHandle(SQL_HANDLE_STMT, update);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(table_rows(), "1:v1 2:x 3:v3 4:v4 5:v5 6:v6");
}


// Row versions (DynCursSensitivity HIGH, values concurrency): each fetch
// records the rowset's rows in KVARVC; a row another connection changed
// reads SQL_ROW_UPDATED once, then SQL_ROW_SUCCESS again.
TEST_P(SetPos, RowVersionsReportAChangedRowOnce) {
  kv::test::IniKeys keys = server_keys(facts().scratch_database);
  keys.push_back({"DynCursSensitivity", "HIGH"});
  config.add_dsn("S92RV", GetParam(), keys);
  SQLHDBC versions = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &versions), SQL_SUCCESS);
  const std::string in = "DSN=S92RV;UID=" + facts().user + ";PWD=" + facts().password;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(versions, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr,
                                             SQL_DRIVER_NOPROMPT)));
  std::swap(dbc, versions);  // the fixture's helpers use dbc
  Buffers b;
  open(KS, SQL_CONCUR_VALUES, b);
  std::swap(dbc, versions);
  ASSERT_FALSE(HasFatalFailure());
  auto statuses = [&] {
    return std::to_string(b.statuses[0]) + std::to_string(b.statuses[1]) + std::to_string(b.statuses[2]);
  };
  EXPECT_EQ(statuses(), "000");
  run(other, "UPDATE " + kTable + " SET v = 'z2' WHERE k = 2");
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states(stmt);
  EXPECT_EQ(statuses(), "020");
  EXPECT_STREQ(b.value(1), "z2");
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states(stmt);
  EXPECT_EQ(statuses(), "000");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = SQL_NULL_HSTMT;
  SQLDisconnect(versions);
  SQLFreeHandle(SQL_HANDLE_DBC, versions);
}

// Row versions on a dynamic cursor. The table's keys are texts unique to
// this process, so the cursor's KVARVC rows are found by their key digests
// whatever other tests keep in the shared table: MD5 of the key's bytes,
// narrow text for the ANSI driver, UTF-16 for the wide one (the keys are
// ASCII: each byte followed by a zero byte).
const std::string kVersioned = kSchema + ".rv";
const std::string kTag = "p" + std::to_string(getpid()) + "-";

class DynamicRowVersions : public SetPos {
 protected:
  void SetUp() override {
    SetPos::SetUp();
    if (HasFatalFailure()) return;
    run(other, "CREATE TABLE " + kVersioned + " (k varchar(20) PRIMARY KEY, v varchar(10))");
    run(other, "INSERT INTO " + kVersioned + " SELECT '" + kTag + "' || n, 'v' || n FROM generate_series(1, 3) n");
    kv::test::IniKeys keys = server_keys(facts().scratch_database);
    keys.push_back({"DynCursSensitivity", "HIGH"});
    config.add_dsn("S92RV", GetParam(), keys);
  }
  static std::string key_bytes(const std::string& value = "k") {
    if (std::string(GetParam()).back() == 'A') return "convert_to(" + value + ", 'UTF8')";
    return "decode(regexp_replace(encode(convert_to(" + value + ", 'UTF8'), 'hex'), '(..)', '\\100', 'g'), 'hex')";
  }
  // The numbers of the query's first column, as the second connection
  // reads them, joined by blanks.
  std::string numbers_read(const std::string& sql) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, sql_text(sql), SQL_NTS), SQL_SUCCESS) << states(s);
    std::string numbers;
    SQLINTEGER n = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &n, 0, nullptr);
    while (SQLFetch(s) == SQL_SUCCESS) numbers += (numbers.empty() ? "" : " ") + std::to_string(n);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, other, SQL_COMMIT);
    return numbers;
  }
  // How many rows of KVARVC record key `key` with the digest of the row
  // (key, value).
  std::string recorded_as(const std::string& key, const std::string& value) {
    const std::string k = "'" + key + "'", row = "'" + key + value + "'";
    return numbers_read("SELECT count(*) FROM KVARVC WHERE keyver = upper(md5(" + key_bytes(k) +
                        ")) AND rowver = upper(md5(" + key_bytes(row) + "))");
  }
  // The cursor's KVARVC rows: "count" per (HCONN, HCURS), in order.
  std::string recorded() {
    return numbers_read("SELECT count(*) FROM KVARVC WHERE keyver IN (SELECT upper(md5(" + key_bytes() + ")) FROM " +
                        kVersioned + ") GROUP BY hconn, hcurs ORDER BY 1");
  }
  // A login role whose search path leaves out the schema that holds
  // KVARVC, allowed to read and update the versioned table.
  static auto make_role(const std::string& role, const std::string& password) {
    return run_as_admin("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'\n" +
                        "ALTER ROLE " + role + " SET search_path = sysdevevoza, pub\n" +
                        "GRANT USAGE ON SCHEMA " + kSchema + " TO " + role + "\n" +
                        "GRANT SELECT, UPDATE ON " + kVersioned + " TO " + role + "\n");
  }
};

// A dynamic cursor under values concurrency on a connection of its own,
// its statuses and its first rowset's result.
struct VersionedCursor {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  char k[3][21] = {};
  SQLLEN kLength[3] = {};
  char v[3][11] = {};
  SQLLEN vLength[3] = {};
  SQLUSMALLINT statuses[3] = {};
  SQLULEN type = SQL_CURSOR_DYNAMIC;
  bool bookmarks = false;  // column 0 bound to marks
  uint64_t marks[3] = {};

  // SQL_SUCCEEDED of every call up to the first rowset, or the failing
  // call's first SQLSTATE.
  std::string user = facts().user, password = facts().password, dsn = "S92RV";

  std::string open() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string in = "DSN=" + dsn + ";UID=" + user + ";PWD=" + password;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
      return "connect failed";
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, number(type), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, number(SQL_CONCUR_VALUES), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(3), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    if (bookmarks) {
      SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, number(SQL_UB_VARIABLE), 0);
      SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], nullptr);
    }
    SQLBindCol(stmt, 1, SQL_C_CHAR, k, sizeof k[0], kLength);
    SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vLength);
    SQLULEN made = 0;
    SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &made, 0, nullptr);
    if (made != type) return "cursor type " + std::to_string(made);
    const std::string select = "SELECT k, v FROM " + kVersioned + " ORDER BY k";
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(select), SQL_NTS))) return SetPos::state(stmt);
    return fetch_first();
  }
  std::string fetch_first() {
    if (SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0) != SQL_SUCCESS) return SetPos::states(stmt);
    return std::to_string(statuses[0]) + std::to_string(statuses[1]) + std::to_string(statuses[2]);
  }
  void drop() {
    if (stmt) SQLFreeStmt(stmt, SQL_DROP);
    stmt = SQL_NULL_HSTMT;
  }
  ~VersionedCursor() {
    drop();
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

TEST_P(DynamicRowVersions, RecordChangeOnceAndDropTheirRows) {
  VersionedCursor cursor;
  ASSERT_EQ(cursor.open(), "000");
  EXPECT_EQ(recorded(), "3");
  run(other, "UPDATE " + kVersioned + " SET v = 'z2' WHERE k = '" + kTag + "2'");
  EXPECT_EQ(cursor.fetch_first(), "020");
  EXPECT_STREQ(cursor.v[1], "z2");
  EXPECT_EQ(cursor.fetch_first(), "000");
  EXPECT_EQ(recorded(), "3");
  cursor.drop();
  EXPECT_EQ(recorded(), "");
}

// SQLSetPos UPDATE of one row of a dynamic cursor (which knows no row
// count) finds the row, and a second UPDATE of it compares with the values
// the first wrote; the next fetch reads the last.
TEST_P(DynamicRowVersions, UpdateOneRowTwice) {
  VersionedCursor cursor;
  ASSERT_EQ(cursor.open(), "000");
  cursor.kLength[1] = SQL_COLUMN_IGNORE;
  for (const char* value : {"own2", "own3"}) {
    std::strcpy(cursor.v[1], value);
    cursor.vLength[1] = SQL_NTS;
    EXPECT_EQ(SQLSetPos(cursor.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << SetPos::states(cursor.stmt);
    EXPECT_EQ(cursor.statuses[1], SQL_ROW_UPDATED) << value;
  }
  cursor.fetch_first();
  EXPECT_STREQ(cursor.v[1], "own3");
  EXPECT_EQ(recorded(), "3");
}

// The cursor's own UPDATE, positioned or by bookmark, is no change of
// another user's: a second UPDATE of the same row compares with the values
// the first wrote, the row's digest is recorded at once, and the next
// fetch of a dynamic cursor reads the row as not changed.
TEST_P(DynamicRowVersions, OwnUpdatesAreNoChanges) {
  struct Case {
    const char* name;
    SQLULEN type;
    bool bulk;  // the first UPDATE by bookmark
  };
  const Case cases[] = {{"dynamic", SQL_CURSOR_DYNAMIC, false},
                        {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, false},
                        {"keyset-driven, first by bookmark", SQL_CURSOR_KEYSET_DRIVEN, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionedCursor cursor;
    cursor.type = c.type;
    cursor.bookmarks = c.bulk;
    ASSERT_EQ(cursor.open(), "000");
    if (c.bulk) {
      cursor.marks[0] = 2;
      cursor.kLength[0] = SQL_COLUMN_IGNORE;
      std::strcpy(cursor.v[0], "own2");
      cursor.vLength[0] = SQL_NTS;
      SQLSetStmtAttr(cursor.stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(1), 0);
      EXPECT_EQ(SQLBulkOperations(cursor.stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << SetPos::states(cursor.stmt);
      EXPECT_EQ(cursor.statuses[0], SQL_ROW_UPDATED);
      SQLSetStmtAttr(cursor.stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(3), 0);
    }
    cursor.kLength[1] = SQL_COLUMN_IGNORE;
    for (const char* value : {"own2", "own3"}) {
      if (c.bulk && value == std::string("own2")) continue;
      std::strcpy(cursor.v[1], value);
      cursor.vLength[1] = SQL_NTS;
      EXPECT_EQ(SQLSetPos(cursor.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
          << value << " " << SetPos::states(cursor.stmt);
      EXPECT_EQ(cursor.statuses[1], SQL_ROW_UPDATED) << value;
    }
    EXPECT_EQ(recorded_as(kTag + "2", "own3"), "1");
    const std::string statuses = cursor.fetch_first();
    if (c.type == SQL_CURSOR_DYNAMIC) {
      EXPECT_EQ(statuses, "000");
    }
    EXPECT_STREQ(cursor.v[1], "own3");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, cursor.dbc, SQL_COMMIT), SQL_SUCCESS);
    cursor.drop();
    run(other, "UPDATE " + kVersioned + " SET v = 'v2' WHERE k = '" + kTag + "2'");
  }
}

// Where the user's sessions do not see KVARVC (a role whose search path
// leaves out the schema that holds it), the first fetch fails and its last
// message names the table.
TEST_P(DynamicRowVersions, MissingTableIsNamed) {
  const std::string role = "s92_norv_" + std::to_string(getpid());
  auto made = make_role(role, "norv");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  {
    VersionedCursor cursor;
    cursor.user = role;
    cursor.password = "norv";
    const std::string failed = cursor.open();
    EXPECT_NE(failed.find("IM926 "), std::string::npos) << failed;
    EXPECT_NE(failed.find("KVARVC"), std::string::npos) << failed;
    EXPECT_EQ(failed.substr(failed.rfind('\n', failed.size() - 2) + 1, 6), "IM926 ") << failed;
    EXPECT_EQ(recorded(), "");
  }
  run_as_admin("DROP OWNED BY " + role + "\nDROP ROLE " + role + "\n");
}

// The data source's initial SQL runs on the row-version table's own
// connection too: a role that sees KVARVC only through the search path its
// initial SQL sets keeps its rows there.
TEST_P(DynamicRowVersions, InitialSqlRunsOnTheTablesConnection) {
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
  const char* where = "SELECT table_schema FROM information_schema.tables WHERE lower(table_name) = 'kvarvc'";
  ASSERT_EQ(SQLExecDirect(s, sql_text(where), SQL_NTS), SQL_SUCCESS) << states(s);
  char schema[129] = "";
  SQLBindCol(s, 1, SQL_C_CHAR, schema, sizeof schema, nullptr);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLEndTran(SQL_HANDLE_DBC, other, SQL_COMMIT);
  const std::string role = "s92_initrv_" + std::to_string(getpid());
  auto made = make_role(role, "initrv");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  kv::test::TempDir dir;
  std::ofstream(dir.path() / "rv.sql") << "SET search_path = sysdevevoza, pub, " << schema << ";\n";
  kv::test::IniKeys keys = server_keys(facts().scratch_database);
  keys.push_back({"DynCursSensitivity", "HIGH"});
  keys.push_back({"InitialSQL", (dir.path() / "rv.sql").string()});
  config.add_dsn("S92RI", GetParam(), keys);
  {
    VersionedCursor cursor;
    cursor.dsn = "S92RI";
    cursor.user = role;
    cursor.password = "initrv";
    EXPECT_EQ(cursor.open(), "000");
    EXPECT_EQ(recorded(), "3");
  }
  EXPECT_EQ(recorded(), "");
  run_as_admin("DROP OWNED BY " + role + "\nDROP ROLE " + role + "\n");
}

// Two forked processes whose handles have the same values: each cursor
// keeps its own rows, and one dropping its cursor leaves the other's.
TEST_P(DynamicRowVersions, ProcessesWithEqualHandlesKeepApart) {
  kv::test::ChildOutcome outcomes[2];
  int go[2][2], done[2][2];
  for (auto* p : {go[0], go[1], done[0], done[1]}) ASSERT_EQ(pipe(p), 0);
  auto child = [&](int i) {
    return std::thread([&, i] {
      outcomes[i] = kv::test::run_in_child([&, i](std::string& report) {
        char step = 0;
        VersionedCursor cursor;
        report = cursor.open();
        if (write(done[i][1], "o", 1) != 1 || read(go[i][0], &step, 1) != 1) return 2;
        cursor.drop();
        if (write(done[i][1], "d", 1) != 1 || read(go[i][0], &step, 1) != 1) return 3;
        return report == "000" ? 0 : 1;
      });
    });
  };
  auto step = [&](int i) {
    char c = 0;
    return read(done[i][0], &c, 1) == 1 ? c : '?';
  };
  std::thread first = child(0);
  EXPECT_EQ(step(0), 'o');
  std::thread second = child(1);
  EXPECT_EQ(step(1), 'o');
  EXPECT_EQ(recorded(), "3 3");
  EXPECT_EQ(write(go[1][1], "g", 1), 1);
  EXPECT_EQ(step(1), 'd');
  EXPECT_EQ(recorded(), "3");
  EXPECT_EQ(write(go[1][1], "g", 1), 1);
  EXPECT_EQ(write(go[0][1], "g", 1), 1);
  EXPECT_EQ(step(0), 'd');
  EXPECT_EQ(write(go[0][1], "g", 1), 1);
  first.join();
  second.join();
  for (const auto& o : outcomes) EXPECT_TRUE(o.exited && o.status == 0) << o.status << " " << o.report;
  EXPECT_EQ(recorded(), "");
  for (auto* p : {go[0], go[1], done[0], done[1]}) close(p[0]), close(p[1]);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SetPos, ::testing::Values("KV SQL92 A", "KV SQL92 W"),
                         [](const auto& info) {
                           return std::string(info.param).back() == 'A' ? "Ansi" : "Wide";
                         });
INSTANTIATE_TEST_SUITE_P(Drivers, DynamicRowVersions, ::testing::Values("KV SQL92 A", "KV SQL92 W"),
                         [](const auto& info) {
                           return std::string(info.param).back() == 'A' ? "Ansi" : "Wide";
                         });

}  // namespace
