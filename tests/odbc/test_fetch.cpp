// GetColumn over the test back end's typed result (one column of each
// internal type, a row of values and a row of NULLs): every cell as text,
// NULLs with and without an indicator, and long values read in pieces.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/convert.h"
#include "odbc/fetch.h"
#include "odbc/statement.h"
#include "tests/odbc/kvtest/kvtest_stmt.h"

namespace {

class FetchColumns : public ::testing::Test {
 protected:
  explicit FetchColumns(const char* query = "SELECT ALLTYPES") {
    kvtest::add_statement_ops(ops);
    EXPECT_EQ(Backend_AddConnection(&connection, &conn), 0);
    EXPECT_EQ(ops.DRV_AllocStmt(conn, &backendStmt), 0);
    odbcConnection.ops = ops;
    stmt.connection = &odbcConnection;
    stmt.backendStatement = backendStmt;
    int64_t rows = 0;
    EXPECT_EQ(ops.DRV_ExecDirect(backendStmt, query, nullptr, 0, nullptr, &rows), 0);
    int32_t count = 0;
    EXPECT_EQ(ops.DRV_DescribeCols(backendStmt, &count, &stmt.columns), 0);
    stmt.columnCount = static_cast<int16_t>(count);
    stmt.columnsDescribed = true;
    EXPECT_EQ(ops.DRV_Fetch(backendStmt, 5, &block), 0);
  }
  ~FetchColumns() override {
    DatasetFree(&block);
    std::free(stmt.columns);  // the texts of these descriptors are all null
    stmt.columns = nullptr;
    ops.DRV_FreeStmt(backendStmt);
    Backend_Remove(conn);
  }

  // One call of GetColumn for column n of row 0 as `cType`.
  int get(int n, int16_t cType, void* buffer, SQLLEN size, SQLLEN* indicator, bool piecewise = true,
          int32_t row = 0) {
    stmt.diag.pendingError = 0;
    ColumnTarget t{n, cType, buffer, size, indicator, indicator};
    return GetColumn(&stmt, block, row, t, piecewise);
  }
  std::string text(int n) {
    char buffer[256] = {};
    SQLLEN length = 0;
    EXPECT_EQ(get(n, SQL_C_CHAR, buffer, sizeof buffer, &length), 0) << n;
    return buffer;
  }
  // Reads the whole value through a buffer of `size` bytes, piece by piece.
  std::string pieces(int n, int16_t cType, SQLLEN size, int* calls) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(size));
    int rc = 1;
    for (*calls = 0; rc == 1 && *calls < 1000; ++*calls) {
      SQLLEN length = 0;
      rc = get(n, cType, buffer.data(), size, &length);
      EXPECT_GE(rc, 0);
      if (cType == SQL_C_CHAR) out += buffer.data();
      if (cType == SQL_C_WCHAR)
        for (auto* w = reinterpret_cast<SQLWCHAR*>(buffer.data()); *w; ++w) out += static_cast<char>(*w < 0x80 ? *w : '?');
    }
    EXPECT_EQ(get(n, cType, buffer.data(), size, nullptr), SQL_NO_DATA) << "after the last piece";
    return out;
  }

  DriverOps ops{};
  BackendConnection connection;
  BackendHandle conn = 0;
  BackendHandle backendStmt = 0;
  Connection odbcConnection;
  Statement stmt;
  Dataset block{};
};

TEST_F(FetchColumns, EveryInternalTypeAsText) {
  const std::pair<int, std::string> expected[] = {
      {DST_CHAR, "abc  "}, {DST_UINT8, "200"}, {DST_INT8, "-5"}, {DST_INT16, "-1234"},
      {DST_INT32, "-123456"}, {DST_UTINYINT, "7"}, {DST_UINT16, "65000"}, {DST_UINT32, "4000000000"},
      {DST_FLOAT, "1.5"}, {DST_DOUBLE, "-2.25"}, {DST_DATE, "2024-02-29"}, {DST_TIME, "23:59:58"},
      {DST_TIMESTAMP, "2024-02-29 23:59:58"}, {DST_BINARY, "01020304"}, {DST_CSTRING, "cstring"},
      {DST_CHAR_LEN1, "len1"}, {DST_CHAR_LEN2, "len2"}, {DST_CHAR_LEN4, "len4"},
      {DST_BINARY_LEN1, "0001"}, {DST_BINARY_LEN2, "FFFEFD"}, {DST_BINARY_LEN4, "62696E34"},
      {DST_WCHAR, "\xC3\xA9t\xC3\xA9 "}, {DST_WSTRING, "wide \xE2\x82\xAC"},
      {DST_LONG_WCHAR, "long wide \xF0\x9F\x98\x80"}, {DST_WCHAR_LEN4, "w4"},
  };
  for (const auto& [type, value] : expected) EXPECT_EQ(text(type + 1), value) << "internal type " << type;
  // Type 0 holds no convertible value.
  char buffer[8];
  SQLLEN length = 0;
  EXPECT_EQ(get(1, SQL_C_CHAR, buffer, sizeof buffer, &length), -1);
  EXPECT_EQ(stmt.diag.pendingError, CONVERR_RESTRICTED);
}

TEST_F(FetchColumns, NullsNeedAnIndicator) {
  for (int n = 2; n <= 28; ++n) {
    SQLLEN indicator = 0;
    char buffer[32];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(get(n, SQL_C_LONG, buffer, 4, &indicator, false, 1), 0) << n;
    EXPECT_EQ(indicator, SQL_NULL_DATA) << n;
    EXPECT_EQ(get(n, SQL_C_CHAR, buffer, sizeof buffer, nullptr, false, 1), -1) << n;
    EXPECT_EQ(stmt.diag.pendingError, CONVERR_NULL_NO_INDICATOR) << n;
  }
}

TEST_F(FetchColumns, LongValuesComeBackWholeInPieces) {
  int calls = 0;
  // 70000 characters, more than 64 KB, through 1000 bytes: 999 a piece.
  EXPECT_EQ(pieces(DST_LONG_CHAR + 1, SQL_C_CHAR, 1000, &calls), std::string(70000, 'x'));
  EXPECT_EQ(calls, 71);
  // 300 bytes as hex through 9 bytes: 4 bytes (8 digits) a piece.
  std::string hex;
  for (int i = 0; i < 300; ++i) hex += "AB";
  EXPECT_EQ(pieces(DST_LONG_BINARY + 1, SQL_C_CHAR, 9, &calls), hex);
  EXPECT_EQ(calls, 75);
  // A wide value with a surrogate pair into narrow pieces of 5 bytes: the
  // emoji's four bytes come in one piece.
  EXPECT_EQ(pieces(DST_LONG_WCHAR + 1, SQL_C_CHAR, 5, &calls), "long wide \xF0\x9F\x98\x80");
}

TEST_F(FetchColumns, TwentyCharactersThroughEightBytes) {
  // A 20-character text in place of the long column's value.
  static char value[] = "abcdefghijklmnopqrst";
  DatasetLongValue original = Dataset_GetLong(block.columns[DST_LONG_CHAR], 0);
  Dataset_SetLong(block.columns[DST_LONG_CHAR], 0, DatasetLongValue{20, value});
  char buffer[8];
  SQLLEN length = 0;
  const std::pair<int, SQLLEN> steps[] = {{1, 20}, {1, 13}, {0, 6}};
  std::string joined;
  for (auto [rc, remaining] : steps) {
    EXPECT_EQ(get(DST_LONG_CHAR + 1, SQL_C_CHAR, buffer, sizeof buffer, &length), rc);
    EXPECT_EQ(length, remaining);
    EXPECT_EQ(stmt.diag.pendingError, rc ? CONVERR_TRUNCATED : 0);
    joined += buffer;
  }
  EXPECT_EQ(joined, value);
  EXPECT_EQ(get(DST_LONG_CHAR + 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
  Dataset_SetLong(block.columns[DST_LONG_CHAR], 0, original);
}

TEST_F(FetchColumns, AnotherCTypeAfterAPieceHasNoData) {
  char buffer[4];
  SQLLEN length = 0;
  EXPECT_EQ(get(DST_CSTRING + 1, SQL_C_CHAR, buffer, sizeof buffer, &length), 1);
  EXPECT_EQ(get(DST_CSTRING + 1, SQL_C_BINARY, buffer, sizeof buffer, &length), SQL_NO_DATA);
  // A fixed-size value is read once.
  int32_t value = 0;
  EXPECT_EQ(get(DST_INT32 + 1, SQL_C_LONG, &value, 4, &length), 0);
  EXPECT_EQ(value, -123456);
  EXPECT_EQ(get(DST_INT32 + 1, SQL_C_LONG, &value, 4, &length), SQL_NO_DATA);
}

TEST_F(FetchColumns, WideTargetsAndDefaults) {
  SQLWCHAR wide[16] = {};
  SQLLEN length = 0;
  EXPECT_EQ(get(DST_WSTRING + 1, SQL_C_WCHAR, wide, sizeof wide, &length), 0);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(wide[5], 0x20AC);
  // SQL_C_DEFAULT reads an INTEGER column as SQL_C_SLONG with its size.
  int32_t value = 0;
  EXPECT_EQ(get(DST_INT32 + 1, SQL_C_DEFAULT, &value, 0, &length, false), 0);
  EXPECT_EQ(value, -123456);
  EXPECT_EQ(length, 4);
}

TEST_F(FetchColumns, ColumnsAndRowsOutOfRange) {
  char buffer[8];
  SQLLEN length = 0;
  EXPECT_EQ(get(29, SQL_C_CHAR, buffer, sizeof buffer, &length), -1);
  EXPECT_EQ(stmt.diag.pendingError, DRVERR_INVALID_COLUMN);
  EXPECT_EQ(get(0, SQL_C_CHAR, buffer, sizeof buffer, &length), -1);
  EXPECT_EQ(get(2, SQL_C_CHAR, buffer, sizeof buffer, &length, false, 2), -1);
  EXPECT_EQ(stmt.diag.pendingError, 64);
}

// The long values (types 15, 16, 26) stay at the server and come through
// the back end's GetData in pieces.
class FetchAtServer : public FetchColumns {
 protected:
  FetchAtServer() : FetchColumns("SELECT ALLTYPES AT SERVER") {}
};

TEST_F(FetchAtServer, LongValuesComeThroughTheBackEndInPieces) {
  for (int type : {DST_LONG_CHAR, DST_LONG_BINARY, DST_LONG_WCHAR})
    ASSERT_EQ(block.columns[type].indicators[0], DATASET_AT_SERVER) << type;
  int calls = 0;
  EXPECT_EQ(pieces(DST_LONG_CHAR + 1, SQL_C_CHAR, 1000, &calls), std::string(70000, 'x'));
  EXPECT_EQ(calls, 71);
  std::string hex;
  for (int i = 0; i < 300; ++i) hex += "AB";
  EXPECT_EQ(pieces(DST_LONG_BINARY + 1, SQL_C_CHAR, 9, &calls), hex);
  EXPECT_EQ(calls, 75);
  EXPECT_EQ(pieces(DST_LONG_WCHAR + 1, SQL_C_CHAR, 5, &calls), "long wide \xF0\x9F\x98\x80");
}

TEST_F(FetchAtServer, FirstPieceTellsTheTotalAndABoundColumnTakesWhatFits) {
  char buffer[16];
  SQLLEN length = 0;
  EXPECT_EQ(get(DST_LONG_CHAR + 1, SQL_C_CHAR, buffer, sizeof buffer, &length, false), 1);
  EXPECT_EQ(stmt.diag.pendingError, CONVERR_TRUNCATED);
  EXPECT_EQ(length, 70000);
  EXPECT_EQ(std::string(buffer), std::string(15, 'x'));
  int calls = 0;
  EXPECT_EQ(pieces(DST_LONG_WCHAR + 1, SQL_C_WCHAR, 6, &calls), "long wide ??");
  EXPECT_EQ(calls, 6);  // two units a piece; the pair comes whole
  // The row of NULLs has its long values in the block as NULLs.
  SQLLEN indicator = 0;
  EXPECT_EQ(get(DST_LONG_CHAR + 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator, true, 1), 0);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
}

}  // namespace
