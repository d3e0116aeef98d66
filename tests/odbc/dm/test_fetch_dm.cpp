// Fetching through unixODBC's Driver Manager as an application does:
// bound columns with SQLFetch in ODBC 2 and ODBC 3 environments, column-wise
// and row-wise arrays with the rows-fetched count, the row statuses and the
// bind offset, SQLGetData in pieces, SQLFetchScroll and SQLExtendedFetch.
// The result is the test driver's type catalogue (13 rows).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::built_library;
using kv::test::OdbcConfig;
using kv::test::TempDir;

// ODBC declares its input strings as non-const SQLCHAR*, so literals need both casts. Use it for
// input arguments only: writing through the result would modify a literal.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
// Integer attributes travel by value inside the pointer argument. Going through uintptr_t gives
// the number the width of a pointer before the cast.
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

// Names in the order the rows arrive, which is ascending SQL type code, from -9 for NVARCHAR to 93
// for TIMESTAMP. The tests compare by position, so a new type in the driver's catalogue must be
// inserted at its place here, and kNumericRow moved if it comes earlier.
const std::vector<std::string> kTypeNames = {
    "NVARCHAR", "LONGVARBINARY", "VARBINARY", "BINARY", "LONGVARCHAR", "CHAR",     "NUMERIC",
    "INTEGER",  "SMALLINT",      "DOUBLE",    "VARCHAR", "DATE",       "TIMESTAMP"};
constexpr int kNumericRow = 6;  // LITERAL_PREFIX is NULL there

// The test parameter is the ODBC version the environment declares. Each test gets a connected
// session with one statement and no open result; it calls open() itself, after which the cursor
// stands before the first row.
class FetchThroughDM : public ::testing::TestWithParam<SQLULEN> {
 protected:
  void SetUp() override {
    // The driver and data source must be registered before SQLConnect looks the name up, and the
    // version must be set before a connection handle is allocated, or the Driver Manager refuses
    // with HY010.
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    config.add_dsn("KVFETCH", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(GetParam()), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(dbc, text("KVFETCH"), SQL_NTS, text("user"), SQL_NTS, text("pass"), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // Handles go child first: a connection cannot be freed while connected, nor an environment that
  // still has connections. GoogleTest also runs this after a fatal failure in SetUp, when some
  // handles may still be null; the return codes are therefore not checked.
  void TearDown() override {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  bool odbc3() const { return GetParam() == SQL_OV_ODBC3; }
  // Gives the SQLSTATE of the first diagnostic record, or "none" if there is none. Call it right
  // after the call in question, since the next function on the statement replaces the records.
  std::string state() {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate) : "none";
  }
  // A failed ASSERT in here leaves only this helper, not the calling test, which goes on without a
  // result and fails at its next step.
  void open() { ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS); }

  TempDir files;
  OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// Cases that exist in one ODBC version only run for that version.
class FetchOdbc2ThroughDM : public FetchThroughDM {};
// Tests do not carry over to a derived fixture, so a suite runs only its own tests, for the
// versions it is instantiated with.
class FetchOdbc3ThroughDM : public FetchThroughDM {};

TEST_P(FetchThroughDM, BoundColumnsRowByRow) {
  open();
  char name[32], prefix[8];
  SQLLEN nameLength = 0, prefixIndicator = 0, typeLength = 0;
  SQLSMALLINT type = 0;
  SQLINTEGER size = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SSHORT, &type, 0, &typeLength), SQL_SUCCESS);
  // Bound without an indicator, which works only because no row has a NULL in this column; a NULL
  // would make the fetch fail with 22002.
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, &size, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_CHAR, prefix, sizeof prefix, &prefixIndicator), SQL_SUCCESS);
  std::vector<std::string> names;
  // Only SQL_NO_DATA ends the loop. On any other code but success the ASSERT leaves the test, so
  // an error cannot loop forever.
  for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA;) {
    ASSERT_EQ(rc, SQL_SUCCESS) << state();
    EXPECT_EQ(nameLength, static_cast<SQLLEN>(std::strlen(name)));
    EXPECT_EQ(typeLength, 2);
    // The name is appended at the end of the round, so the size is still the zero-based index of
    // the current row.
    if (names.size() == kNumericRow) {
      EXPECT_EQ(prefixIndicator, SQL_NULL_DATA);
      EXPECT_EQ(type, SQL_NUMERIC);
      EXPECT_EQ(size, 38);
    }
    names.push_back(name);
  }
  EXPECT_EQ(names, kTypeNames);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_P(FetchThroughDM, NullWithoutIndicatorFails) {
  open();
  char prefix[8];
  ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_CHAR, prefix, sizeof prefix, nullptr), SQL_SUCCESS);
  // Six fetches pass rows 0 to 5, so the next one meets the NULL prefix of row 6 with nowhere to
  // report it.
  for (int row = 0; row < kNumericRow; ++row) ASSERT_NE(SQLFetch(stmt), SQL_ERROR) << row << state();
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(state(), "22002");
}

TEST_P(FetchOdbc3ThroughDM, ColumnWiseArrays) {
  open();
  constexpr SQLULEN kRows = 5;
  char names[kRows][16];
  SQLLEN lengths[kRows];  // 8 bytes apart
  SQLUSMALLINT statuses[kRows];
  // Starts at a value no rowset of five can produce, so a count that is never written shows up.
  SQLULEN fetched = 99;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  // In column-wise binding the buffer length doubles as the stride: name i lies at 16 * i bytes,
  // and its length at sizeof(SQLLEN) * i.
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, names, sizeof names[0], lengths), SQL_SUCCESS);
  std::vector<std::string> all;
  // The 13 rows come as 5, 5 and 3. A short last rowset is still a success, with slots 3 and 4
  // marked SQL_ROW_NOROW; only the fetch after it answers SQL_NO_DATA.
  for (SQLULEN expected : {5, 5, 3}) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state();
    ASSERT_EQ(fetched, expected);
    for (SQLULEN i = 0; i < kRows; ++i) {
      EXPECT_EQ(statuses[i], i < expected ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << i;
      if (i < expected) {
        EXPECT_EQ(lengths[i], static_cast<SQLLEN>(std::strlen(names[i])));
        all.push_back(names[i]);
      }
    }
  }
  EXPECT_EQ(all, kTypeNames);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_P(FetchOdbc3ThroughDM, RowWiseArraysWithBindOffset) {
  open();
  // The stride has to include the padding. With 8-byte SQLLEN the members start at 0, 24, 32 and
  // 40, which makes 48 bytes a row, so the offset used for the second rowset is 192.
  struct Row {
    char name[20];
    SQLLEN nameLength;
    SQLSMALLINT type;
    SQLLEN typeLength;
  };
  Row rows[8] = {};
  SQLLEN offset = 0;
  SQLULEN fetched = 0;
  // Any value but SQL_BIND_BY_COLUMN switches to row-wise binding and is itself the distance
  // between rows, so it must be the size of the whole struct.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, number(sizeof(Row)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, number(4), 0), SQL_SUCCESS);
  // The driver reads the offset through this pointer at each fetch and adds it to data and
  // indicator addresses alike. Changing the variable is therefore enough to move the target; the
  // columns stay bound to rows[0].
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SSHORT, &rows[0].type, 0, &rows[0].typeLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state();
  offset = 4 * sizeof(Row);  // the second rowset lands in rows 4 to 7
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state();
  EXPECT_EQ(fetched, 4u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(rows[i].name, kTypeNames[i]) << i;
    EXPECT_EQ(rows[i].nameLength, static_cast<SQLLEN>(kTypeNames[i].size())) << i;
    EXPECT_EQ(rows[i].typeLength, 2) << i;
  }
  EXPECT_EQ(rows[6].type, SQL_NUMERIC);
  EXPECT_EQ(rows[7].type, SQL_INTEGER);
}

TEST_P(FetchThroughDM, GetDataInPieces) {
  open();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // "NVARCHAR" through 4 bytes: 3 characters a piece.
  char piece[4];
  SQLLEN length = 0;
  // The length tells what was left before the piece was taken, not what was copied: 8, then 8 - 3
  // = 5, then 5 - 3 = 2. The fourth byte of each piece is the terminator, so "AR" is the first to
  // fit whole.
  const std::tuple<SQLRETURN, SQLLEN, const char*> steps[] = {
      {SQL_SUCCESS_WITH_INFO, 8, "NVA"}, {SQL_SUCCESS_WITH_INFO, 5, "RCH"}, {SQL_SUCCESS, 2, "AR"}};
  for (auto [rc, remaining, expected] : steps) {
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), rc);
    if (rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(state(), "01004");
    }
    EXPECT_EQ(length, remaining);
    EXPECT_STREQ(piece, expected);
  }
  // Once a column has been delivered in full, asking for it again yields no data rather than
  // starting over.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
  // The same column as wide text, and a number as text.
  SQLWCHAR wide[16] = {};
  ASSERT_EQ(SQLGetData(stmt, 13, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS) << state();
  // Lengths of wide text count bytes without the terminator: 8 characters of 2 bytes.
  EXPECT_EQ(length, 16);
  EXPECT_EQ(wide[0], u'N');
  char size[16];
  // Column 3 is read after column 13, and column 10 after that, so the driver must allow
  // SQLGetData in any column order.
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, size, sizeof size, &length), SQL_SUCCESS);
  EXPECT_STREQ(size, "4000");
  // A NULL column reports SQL_NULL_DATA.
  ASSERT_EQ(SQLGetData(stmt, 10, SQL_C_SLONG, size, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
}

TEST_P(FetchOdbc3ThroughDM, RetrieveDataOffMovesWithoutWriting) {
  open();
  char name[16] = "untouched";
  // The starting values of name, length and status are ones the driver would not write here, so an
  // untouched variable can be told from a written one. Only the status is expected to change.
  SQLLEN length = -7;
  SQLUSMALLINT status = 99;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_RETRIEVE_DATA, number(SQL_RD_OFF), 0), SQL_SUCCESS) << state();
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state();
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(length, -7);
  EXPECT_EQ(status, SQL_ROW_SUCCESS);
  // The row is current all the same: SQLGetData reads it.
  char piece[16];
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS);
  EXPECT_STREQ(piece, "NVARCHAR");
}

// Leaves a value half read, with 3 of its 8 characters taken, to show that neither the row
// position nor the position within the value survives the close.
TEST_P(FetchThroughDM, CloseAndReopenStartsOver) {
  open();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char piece[4];
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_ERROR);
  open();
  // Reopening alone does not make a row current; a fetch has to come first.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  // "RCH" here would mean that the read position of the first result had been kept.
  EXPECT_STREQ(piece, "NVA");
}

TEST_P(FetchThroughDM, GetDataBeforeFetchFails) {
  open();
  char buffer[8];
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
}

TEST_P(FetchOdbc3ThroughDM, FetchScrollAndExtendedFetch) {
  open();
  char name[32];
  SQLLEN length = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << state();
  EXPECT_STREQ(name, "NVARCHAR");
  // The cursor only moves forward. The refused call must not move it either: the next fetch
  // delivers the second row, not the third.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY106");
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << state();
  EXPECT_STREQ(name, "LONGVARBINARY");
}

TEST_P(FetchOdbc2ThroughDM, ExtendedFetchRowset) {
  open();
  char names[3][16];
  SQLLEN lengths[3];
  ASSERT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, names, sizeof names[0], lengths), SQL_SUCCESS);
  SQLULEN fetched = 0;  // 64-bit
  SQLUSMALLINT statuses[3];
  std::vector<std::string> all;
  // Rowsets of three over 13 rows give four full ones and a last one with a single row, where
  // statuses[1] must say SQL_ROW_NOROW.
  for (SQLRETURN rc; (rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, statuses)) != SQL_NO_DATA;) {
    ASSERT_EQ(rc, SQL_SUCCESS) << state();
    for (SQLULEN i = 0; i < fetched; ++i) all.push_back(names[i]);
    if (fetched < 3) {
      EXPECT_EQ(statuses[fetched], SQL_ROW_NOROW);
    }
  }
  EXPECT_EQ(all, kTypeNames);
}

// SQL_C_DEFAULT on a wide column: UTF-16 for an ODBC 3 application, text
// for an ODBC 2 one, which knows no wide C type.
TEST_P(FetchThroughDM, DefaultCTypeOfAWideColumnFollowsTheVersion) {
  // Each version works on a table of its own, so the two runs of this test do not touch each
  // other's rows.
  const std::string table = odbc3() ? "wide_default3" : "wide_default2";
  auto exec = [&](const std::string& sql) { return SQLExecDirect(stmt, text(sql.c_str()), SQL_NTS); };
  // The result is ignored because the table need not exist yet.
  exec("DROP TABLE " + table);
  ASSERT_EQ(exec("CREATE TABLE " + table + " (w NVARCHAR(10))"), SQL_SUCCESS) << state();
  ASSERT_EQ(exec("INSERT INTO " + table + " VALUES ('abc')"), SQL_SUCCESS) << state();
  ASSERT_EQ(exec("SELECT w FROM " + table), SQL_SUCCESS) << state();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state();
  char buffer[16];
  // Fills the buffer with non-zero bytes, so a terminator found later must have been written by
  // the driver.
  std::memset(buffer, 0x7F, sizeof buffer);
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_DEFAULT, buffer, sizeof buffer, &length), SQL_SUCCESS) << state();
  if (odbc3()) {
    EXPECT_EQ(length, 6);
    // Compares 8 bytes, the 6 of the text and the 2 of its terminator, which the reported length
    // leaves out.
    EXPECT_EQ(std::memcmp(buffer, u"abc", 8), 0);
  } else {
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(buffer, "abc");
  }
}

// SQL_ROWSET_SIZE is SQLExtendedFetch's rowset, SQL_ATTR_ROW_ARRAY_SIZE
// that of SQLFetch and SQLFetchScroll; each reads back what was set.
TEST_P(FetchOdbc3ThroughDM, EachRowsetSizeGovernsItsOwnFetch) {
  enum Call { Fetch, FetchScroll, ExtendedFetch };
  struct Case {
    const char* what;
    SQLINTEGER attribute;
    Call call;
    SQLULEN rows;
  };
  const Case cases[] = {
      {"rowset size, SQLFetch", SQL_ROWSET_SIZE, Fetch, 1},
      {"rowset size, SQLFetchScroll", SQL_ROWSET_SIZE, FetchScroll, 1},
      {"rowset size, SQLExtendedFetch", SQL_ROWSET_SIZE, ExtendedFetch, 3},
      {"row array size, SQLFetch", SQL_ATTR_ROW_ARRAY_SIZE, Fetch, 3},
      {"row array size, SQLFetchScroll", SQL_ATTR_ROW_ARRAY_SIZE, FetchScroll, 3},
      {"row array size, SQLExtendedFetch", SQL_ATTR_ROW_ARRAY_SIZE, ExtendedFetch, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLHSTMT fresh = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh), SQL_SUCCESS);
    // A new statement for each case keeps the attributes of the previous one out. It is swapped
    // into the fixture's member because open() and state() work on that.
    std::swap(stmt, fresh);
    ASSERT_EQ(SQLSetStmtAttr(stmt, c.attribute, number(3), 0), SQL_SUCCESS) << state();
    SQLULEN rowset = 0, arraySize = 0;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ROWSET_SIZE, &rowset, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &arraySize, 0, nullptr), SQL_SUCCESS);
    // Setting one attribute must leave the other at its default of 1.
    EXPECT_EQ(rowset, c.attribute == SQL_ROWSET_SIZE ? 3u : 1u);
    EXPECT_EQ(arraySize, c.attribute == SQL_ROWSET_SIZE ? 1u : 3u);
    open();
    // Zeroed so that a slot beyond the expected rowset reads as "", which the check for single-row
    // cases relies on.
    char names[3][16] = {};
    SQLLEN lengths[3] = {};
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[3];
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, names, sizeof names[0], lengths), SQL_SUCCESS);
    SQLRETURN rc;
    // SQLExtendedFetch returns its count through an argument, while the other two write it through
    // the rows-fetched attribute, which must be set before they run.
    if (c.call == ExtendedFetch) {
      rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, statuses);
    } else {
      ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
      rc = c.call == Fetch ? SQLFetch(stmt) : SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << state();
    EXPECT_EQ(fetched, c.rows);
    EXPECT_EQ(names[c.rows - 1], kTypeNames[c.rows - 1]);
    if (c.rows == 1) {
      EXPECT_STREQ(names[1], "");
    }
    // Puts the fixture's own statement back before freeing the new one, so TearDown frees a handle
    // that is still valid.
    std::swap(stmt, fresh);
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
  }
}

// The last argument turns the parameter into a readable suffix for the test names, Odbc2 or Odbc3.
INSTANTIATE_TEST_SUITE_P(Versions, FetchThroughDM, ::testing::Values(SQL_OV_ODBC2, SQL_OV_ODBC3),
                         [](const auto& info) { return info.param == SQL_OV_ODBC3 ? "Odbc3" : "Odbc2"; });

INSTANTIATE_TEST_SUITE_P(Odbc2, FetchOdbc2ThroughDM, ::testing::Values(SQL_OV_ODBC2));
INSTANTIATE_TEST_SUITE_P(Odbc3, FetchOdbc3ThroughDM, ::testing::Values(SQL_OV_ODBC3));

}  // namespace
