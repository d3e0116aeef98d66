// The statement layer's fixed tables and the rows-per-fetch estimate.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "odbc/dataset.h"
#include "odbc/statement.h"

namespace {

// Value-initialised, so every field other than the type and the declared size is zero, and the
// cases below vary nothing else.
ColumnDesc column(int32_t internalType, int32_t declaredSize = 0) {
  ColumnDesc c{};
  c.internalType = internalType;
  c.declaredSize = declaredSize;
  return c;
}

// The estimate is 65535 bytes divided by the summed column widths, rounded down. Fixed text
// declared as 98 counts 100, so 655 rows fit; wide text doubles its declared size first, 100
// giving 202. Forty columns of 8000 pass 65535 together though none does alone, and the result is
// raised to 1. With no columns it stays 0.
TEST(StmtRowsPerFetch, EstimateAndClamp) {
  struct Case {
    const char* what;
    std::vector<ColumnDesc> columns;
    uint16_t rows;
  };
  const Case cases[] = {
      {"no columns", {}, 0},
      {"one 32-bit integer", {column(DST_INT32)}, 65535 / 6},
      {"a timestamp and a byte", {column(DST_TIMESTAMP), column(DST_BYTE)}, 65535 / 21},
      {"fixed text", {column(DST_CHAR, 98)}, 65535 / 100},
      {"fixed wide text", {column(DST_WCHAR, 100)}, 65535 / 202},
      {"a long value counts 10", {column(DST_LONG_CHAR, 2147483647)}, 65535 / 10},
      // Wider than 64 KB: the estimate is 0, which would ask the back end
      // for output parameters; it is at least 1.
      {"a row wider than 64 KB", {column(DST_CHAR, 70000)}, 1},
      {"many wide columns", std::vector<ColumnDesc>(40, column(DST_BINARY, 8000)), 1},
  };
  for (const Case& c : cases) {
    // For the case without columns `data()` may be null, so the count has to decide before the
    // pointer is read.
    EXPECT_EQ(Stmt_RowsPerFetch(c.columns.data(), static_cast<int>(c.columns.size())), c.rows)
        << c.what;
  }
}

// The flag chooses the ODBC 3 answer when true and the ODBC 2 answer when false. Wide text and
// SQL_BIGINT fall back to SQL_C_CHAR for ODBC 2, while SQL_TYPE_TIME is the same for both. An
// unknown type such as 12345 comes back unchanged.
TEST(StmtTypeTables, DefaultCTypeByVersion) {
  struct Case {
    int16_t sqlType;
    int16_t odbc3;
    int16_t odbc2;
  };
  const Case cases[] = {
      {SQL_VARCHAR, SQL_C_CHAR, SQL_C_CHAR},       {SQL_NUMERIC, SQL_C_CHAR, SQL_C_CHAR},
      {SQL_FLOAT, SQL_C_DOUBLE, SQL_C_DOUBLE},     {SQL_DATE, SQL_C_TYPE_DATE, SQL_C_DATE},
      {SQL_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_TIMESTAMP},
      {SQL_TYPE_TIME, SQL_C_TYPE_TIME, SQL_C_TYPE_TIME},
      {SQL_BIGINT, SQL_C_SBIGINT, SQL_C_CHAR},     {SQL_WLONGVARCHAR, SQL_C_WCHAR, SQL_C_CHAR},
      {SQL_WCHAR, SQL_C_WCHAR, SQL_C_CHAR},        {SQL_WVARCHAR, SQL_C_WCHAR, SQL_C_CHAR},
      {SQL_LONGVARBINARY, SQL_C_BINARY, SQL_C_BINARY},
      {SQL_INTEGER, SQL_C_LONG, SQL_C_LONG},       {12345, 12345, 12345},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SqlTypeDefaultCType(c.sqlType, true), c.odbc3) << c.sqlType;
    EXPECT_EQ(SqlTypeDefaultCType(c.sqlType, false), c.odbc2) << c.sqlType;
  }
}

// A size of 0 marks a C type of variable length, such as SQL_C_CHAR, where the caller's buffer
// length must be used instead. The structures count whole: a timestamp is six 2-byte fields and a
// 4-byte fraction, 16 in all.
TEST(StmtTypeTables, OctetSizeOfFixedCTypes) {
  struct Case {
    int16_t cType;
    SQLLEN size;
  };
  const Case cases[] = {{SQL_C_NUMERIC, 19}, {SQL_C_LONG, 4},      {SQL_C_SHORT, 2},
                        {SQL_C_SBIGINT, 8},  {-27, 8},             {SQL_C_TYPE_DATE, 6},
                        {SQL_C_TIMESTAMP, 16}, {SQL_C_BIT, 1},     {SQL_C_CHAR, 0},
                        {SQL_C_BINARY, 0}};
  for (const Case& c : cases) EXPECT_EQ(CTypeOctetSize(c.cType), c.size) << c.cType;
}

}  // namespace
