// SQLSetPos and SQLBulkOperations on a back end that does not ask for
// column values at execution itself (the test back end, serving updatable
// static cursors over a declared key): the ODBC layer collects the values
// and the cursor library's positioned statements write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/param_driver.h"

namespace {

using namespace kv::test;

class CollectedSetPos : public ParamDriver {
 protected:
  CollectedSetPos() {
    // Scrollable cursors (0x8) without back-end data at execution (0x20),
    // native row locks (item 7) and lock concurrency kept.
    add_source("SETPOS", {{"CapabilityWord", "0xF"}, {"CapabilityItems", "7"}, {"UpdatableCursors", "1"}});
  }
  KV_DRIVER_FN(BindCol);
  KV_DRIVER_FN(FetchScroll);
  KV_DRIVER_FN(SetPos);
  KV_DRIVER_FN(BulkOperations);
};

// The call answers SQL_NEED_DATA, SQLParamData names the bound buffer of
// the row, the pieces SQLPutData sends make the value written, and the
// application's parameter-set size stays as it set it.
TEST_F(CollectedSetPos, ValuesPutAtExecutionAreWritten) {
  struct Case {
    const char* name;
    bool bulk;
    int key;  // the row written
  };
  for (const Case& c : {Case{"SQLSetPos update of row 2", false, 2}, Case{"update by bookmark 3", true, 3}}) {
    SCOPED_TRACE(c.name);
    SQLHSTMT stmt = statement("SETPOS");
    exec(stmt, "CREATE TABLE sp (k INTEGER KEY, v VARCHAR(20))");
    for (const char* row : {"(1, 'a')", "(2, 'b')", "(3, 'c')"})
      exec(stmt, (std::string("INSERT INTO sp VALUES ") + row).c_str());
    ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, attr_value(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, attr_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, attr_value(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, attr_value(3), 0), SQL_SUCCESS);
    uint64_t bookmarks[3] = {};
    SQLINTEGER k[3] = {};
    SQLLEN kLength[3] = {}, vLength[3] = {};
    char v[3][21] = {};
    SQLUSMALLINT statuses[3] = {};
    SetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    ASSERT_EQ(BindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], nullptr), SQL_SUCCESS) << diag(stmt);
    BindCol(stmt, 1, SQL_C_SLONG, k, 0, kLength);
    BindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vLength);
    ASSERT_EQ(ExecDirect(stmt, sql_text("SELECT k, v FROM sp"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
    ASSERT_EQ(FetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diag(stmt);
    ASSERT_EQ(k[2], 3);
    ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, attr_value(5), 0), SQL_SUCCESS);
    // The application's row: the written row's own for SQLSetPos, the
    // first for SQLBulkOperations.
    const int row = c.bulk ? 0 : c.key - 1;
    kLength[row] = SQL_COLUMN_IGNORE;
    vLength[row] = SQL_DATA_AT_EXEC;
    bookmarks[row] = static_cast<uint64_t>(c.key);
    SQLRETURN rc;
    if (c.bulk) {
      SetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, attr_value(1), 0);
      rc = BulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK);
    } else {
      rc = SetPos(stmt, static_cast<SQLSETPOSIROW>(c.key), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    }
    ASSERT_EQ(rc, SQL_NEED_DATA) << diag(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(ParamData(stmt, &token), SQL_NEED_DATA) << diag(stmt);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(v[row]));
    ASSERT_EQ(PutData(stmt, sql_text("put"), 3), SQL_SUCCESS) << diag(stmt);
    ASSERT_EQ(PutData(stmt, sql_text(" late"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
    EXPECT_EQ(ParamData(stmt, &token), SQL_SUCCESS) << diag(stmt);
    EXPECT_EQ(statuses[row], SQL_ROW_UPDATED);
    SQLULEN paramsetSize = 0;
    EXPECT_EQ(GetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &paramsetSize, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(paramsetSize, 5u);
    FreeStmt(stmt, SQL_CLOSE);
    FreeStmt(stmt, SQL_UNBIND);
    SetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, attr_value(SQL_CONCUR_READ_ONLY), 0);
    SetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, attr_value(SQL_CURSOR_FORWARD_ONLY), 0);
    SetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, attr_value(1), 0);
    const std::string written = std::to_string(c.key) + "|put late";
    EXPECT_EQ(query(stmt, ("SELECT k, v FROM sp WHERE k = " + std::to_string(c.key)).c_str()),
              std::vector<std::string>{written});
    exec(stmt, "DROP TABLE sp");
  }
}

}  // namespace
