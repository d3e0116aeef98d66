// The large client's type information: SQLGetTypeInfo rows with and without
// decimals as doubles, the operation table, the type maps both ways and the
// column-attribute table of a described result.
#include "drv_dvz/dvz_typeinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/dvz_shared.h"
#include "odbc/error_table.h"
#include "tests/drv_dvz/large_records.h"

namespace {

using kv::test::LargeRecords;

// Gives NULL a text of its own, so it cannot be confused with an empty string.
std::string text_cell(const Dataset& d, int column, int row) {
  const DatasetColumn& c = d.columns[column];
  if (c.indicators[row] == DATASET_NULL) return "<null>";
  return reinterpret_cast<const char*>(Dataset_Cell(c, row));
}

// Widens 16-bit and 32-bit cells to one type and returns DVZ_NULL_MARK for NULL, so expected rows
// can hold plain integers.
int32_t int_cell(const Dataset& d, int column, int row) {
  const DatasetColumn& c = d.columns[column];
  if (c.indicators[row] == DATASET_NULL) return DVZ_NULL_MARK;
  if (c.type == DST_INT16) {
    int16_t v;
    std::memcpy(&v, Dataset_Cell(c, row), sizeof v);
    return v;
  }
  int32_t v;
  std::memcpy(&v, Dataset_Cell(c, row), sizeof v);
  return v;
}

// TYPE_NAME / DATA_TYPE / COLUMN_SIZE / MAXIMUM_SCALE / NUM_PREC_RADIX of
// every row fetched for a request.
struct Row {
  std::string name;
  int32_t type, size, maxScale, radix;
  // The defaulted comparison lets whole vectors of rows be compared in one check.
  bool operator==(const Row&) const = default;
};

// Starts a request through the handle, then fetches blocks from the statement until one is short.
// The 11 rows of the full list arrive as 4 + 4 + 3 with a block of 4. The block must be above 0,
// as a zero block would not end the loop.
std::vector<Row> fetch_all(LargeRecords& r, int16_t sqlType, int32_t block) {
  EXPECT_EQ(DVZ_DDTypeInfo(r.statementHandle, sqlType), 0);
  std::vector<Row> rows;
  for (;;) {
    Dataset d{};
    EXPECT_EQ(DVZ_FetchTypeInfo(&r.statement, block, &d), 0);
    for (int32_t i = 0; i < d.rowCount; ++i)
      rows.push_back({text_cell(d, 0, i), int_cell(d, 1, i), int_cell(d, 2, i), int_cell(d, 14, i),
                      int_cell(d, 17, i)});
    // Saved before the dataset is released, since it decides whether another fetch follows.
    const int32_t n = d.rowCount;
    DatasetFree(&d);
    if (n < block) return rows;
  }
}

constexpr int32_t X = DVZ_NULL_MARK;

// Of the 11 rows, the seven in front and the two at the end stay the same; the setting changes
// just the two in the middle, for types 7 and 8. Order matters, as the vectors are compared
// element by element.
TEST(TypeInfo, AllTypesWithAndWithoutDecimalsAsDoubles) {
  const std::vector<Row> common = {{"CHARACTER", 1, 255, X, X},  {"CHARACTER", 12, 255, X, X},
                                   {"CHARACTER", -1, 31000, X, X}, {"LOGICAL", -7, 1, 0, X},
                                   {"SMALLINT", -6, 3, 0, 10},   {"SMALLINT", 5, 5, 0, 10},
                                   {"INTEGER", 4, 10, 0, 10}};
  const std::vector<Row> tail = {{"FLOAT", 6, 15, 0, 2}, {"DATE", 9, 10, X, X}};
  struct {
    int32_t decAsDouble;
    std::vector<Row> middle;
  } cases[] = {
      {0, {{"REAL", 7, 7, 10, 10}, {"DOUBLE PRECISION", 8, 15, 10, 10}}},
      {1, {{"DECIMAL", 7, 7, 0, 2}, {"DECIMAL", 8, 15, 10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decAsDouble);
    LargeRecords r;
    // Set before the request starts, so both the request and its fetches run under it.
    r.connection.settings.decAsDouble = c.decAsDouble;
    std::vector<Row> expected = common;
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(fetch_all(r, 0, 4), expected);
    // A block larger than the result returns everything in one fetch, which must give the same
    // number of rows as the small blocks.
    EXPECT_EQ(fetch_all(r, 0, 100).size(), 11u);
  }
}

// Asking for one type gives its single row, or an empty result with success for a type that is not
// offered, such as 93 or 2. A request for 91 reports 91 as its data type, while the full list
// shows DATE as 9.
TEST(TypeInfo, OneTypeGivesOneRowOrNone) {
  struct {
    int16_t sqlType;
    int32_t decAsDouble;
    const char* name;  // null: no row
    int32_t dataType;
  } cases[] = {
      {1, 0, "CHARACTER", 1},  {12, 0, "CHARACTER", 12}, {-1, 0, "CHARACTER", -1}, {-7, 0, "LOGICAL", -7},
      {-6, 0, "SMALLINT", -6}, {5, 0, "SMALLINT", 5},    {4, 0, "INTEGER", 4},     {7, 0, "REAL", 7},
      {7, 1, "DECIMAL", 7},    {8, 0, "DOUBLE PRECISION", 8}, {8, 1, "DECIMAL", 8}, {6, 0, "FLOAT", 6},
      {9, 0, "DATE", 9},       {91, 0, "DATE", 91},      {93, 0, nullptr, 0},      {2, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlType);
    LargeRecords r;
    r.connection.settings.decAsDouble = c.decAsDouble;
    std::vector<Row> rows = fetch_all(r, c.sqlType, 5);
    if (!c.name) {
      EXPECT_TRUE(rows.empty());
      // With no row expected, the checks on rows[0] below must not run.
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, c.name);
    EXPECT_EQ(rows[0].type, c.dataType);
  }
}

TEST(TypeInfo, ResultColumnsAndCells) {
  LargeRecords r;
  ASSERT_EQ(DVZ_DDTypeInfo(r.statementHandle, 1), 0);
  ASSERT_EQ(r.statement.columnCount, 19);
  EXPECT_STREQ(r.statement.columns[17].name, "SQL_NUM_PREC_RADIX");
  EXPECT_EQ(r.statement.columns[0].internalType, DST_CSTRING);
  EXPECT_EQ(r.statement.columns[1].internalType, DST_INT16);
  EXPECT_EQ(r.statement.columns[2].internalType, DST_INT32);
  Dataset d{};
  // Asking for zero rows succeeds and does not use up the result: the next fetch still delivers
  // the one row.
  ASSERT_EQ(DVZ_FetchTypeInfo(&r.statement, 0, &d), 0);
  EXPECT_EQ(d.rowCount, 0);
  // Three rows are asked for and one exists, so the short count marks the end of the result.
  ASSERT_EQ(DVZ_FetchTypeInfo(&r.statement, 3, &d), 0);
  ASSERT_EQ(d.rowCount, 1);
  EXPECT_EQ(text_cell(d, 3, 0), "'");
  EXPECT_EQ(text_cell(d, 5, 0), "maxlength");
  EXPECT_EQ(text_cell(d, 12, 0), "CHAR");
  EXPECT_EQ(int_cell(d, 9, 0), X);   // UNSIGNED_ATTRIBUTE
  EXPECT_EQ(int_cell(d, 18, 0), X);  // INTERVAL_PRECISION
  DatasetFree(&d);

  EXPECT_EQ(DVZ_DDTypeInfo(r.statementHandle + 999, 0), DRVERR_INVALID_ARGUMENT);
}

// The caller chooses the table through its type field and gets the rows back in the same struct.
// Kind 1 is supported with seven numbers; kind 2 is answered with DRVERR_NOT_CAPABLE.
TEST(TypeInfo, OperationTable) {
  LargeRecords r;
  TypeTable table;
  table.type = 1;
  ASSERT_EQ(DVZ_GetTypeList(r.connectionHandle, &table), 0);
  ASSERT_EQ(table.count, 7);
  EXPECT_EQ(std::vector<int32_t>(table.rows, table.rows + 7), (std::vector<int32_t>{1, 256, 8192, -7, 0, 1, 5}));
  table.type = 2;
  EXPECT_EQ(DVZ_GetTypeList(r.connectionHandle, &table), DRVERR_NOT_CAPABLE);
  EXPECT_EQ(DVZ_GetTypeList(r.connectionHandle, nullptr), DRVERR_INVALID_ARGUMENT);
  // The type is still 2 here, yet the answer is DRVERR_INVALID_ARGUMENT, so the handle is checked
  // before the type.
  EXPECT_EQ(DVZ_GetTypeList(r.connectionHandle + 999, &table), DRVERR_INVALID_ARGUMENT);
}

TEST(TypeMaps, InternalToHostType) {
  const std::pair<int32_t, int32_t> cases[] = {
      {DST_CHAR, 1},   {DST_LONG_CHAR, 1}, {DST_CSTRING, 1},  {DST_CHAR_LEN2, 1}, {DST_UINT8, -2},
      // The ODBC layer hands character parameters after a 4-byte length.
      {DST_CHAR_LEN1, 1}, {DST_CHAR_LEN4, 1},
      {DST_INT16, 5},  {DST_UINT16, 5},    {DST_INT32, 4},    {DST_UINT32, 4},    {DST_FLOAT, 6},
      {DST_DOUBLE, 8}, {DST_DATE, -1},     {DST_TIMESTAMP, -1}, {DST_TIME, DVZ_HOST_NONE},
      {DST_BINARY, DVZ_HOST_NONE}, {DST_WSTRING, DVZ_HOST_NONE}, {DST_INT8, DVZ_HOST_NONE},
  };
  // Several storage forms share one host type: the character forms listed give 1, signed and
  // unsigned 16-bit give 5, and dates and timestamps both give -1. Types without a counterpart,
  // such as DST_TIME, give DVZ_HOST_NONE and not an error.
  for (auto [internal, host] : cases) EXPECT_EQ(DVZ_InternalToHostType(internal), host) << internal;
}

TEST(TypeMaps, HostTypeToSqlTypeAndNames) {
  struct {
    int32_t host;
    int16_t sqlType;
    const char* name;
  } cases[] = {
      {1, 12, "CHARACTER"}, {12, 12, "CHARACTER"}, {2, 8, "NUMERIC"}, {3, 8, "DECIMAL"},
      {4, 4, "INTEGER"},    {5, 5, "SMALLINT"},    {6, 8, "FLOAT"},   {7, 7, "REAL"},
      {8, 8, "DOUBLE"},     {-2, -7, "LOGICAL"},   {-1, 9, "DATE"},   {99, -2, "VARCHAR"},
  };
  // The two maps are not equally fine. Host types 2, 3, 6 and 8 all become SQL type 8 but keep
  // separate names, and the unlisted 99 falls back to -2 and "VARCHAR".
  for (const auto& c : cases) {
    EXPECT_EQ(DbTypeToSQLtype(c.host), c.sqlType) << c.host;
    EXPECT_STREQ(DVZ_SqlTypeName(c.host), c.name) << c.host;
  }
}

TEST(DescribeAttribs, CharacterAndOtherColumnsDifferFromTheDefaults) {
  // The position in this array sets the column number used in the lookups, counted from 1:
  // character is column 1, integer 2 and date 3.
  const int16_t hostTypes[] = {DVZ_HOST_CHAR, DVZ_HOST_INTEGER, DVZ_HOST_DATE};
  int32_t count = 0;
  ColumnAttrValue* attrs = nullptr;
  ASSERT_EQ(DVZ_DescribeAttribs(hostTypes, 3, &count, &attrs), 0);
  AttrOverrides table;
  ASSERT_EQ(table.add(attrs, count), 0);
  // The array from DVZ_DescribeAttribs belongs to the caller and is released once its entries have
  // been added to the table.
  AttrSet_Free(attrs, count);

  // Returns -99 when there is no entry. A result of -1 would mean that an entry was found but no
  // number was written.
  auto number = [&](int field, int column) {
    int32_t value = -1;
    return AttrValue_Lookup(table, field, column, &value, nullptr, nullptr) ? value : -99;
  };
  auto text = [&](int field, int column) -> std::string {
    const char* value = nullptr;
    return AttrValue_Lookup(table, field, column, nullptr, &value, nullptr) ? value : "<none>";
  };
  // Lookups take a field and a column. A column without an entry of its own gets the default row,
  // as field 1053 shows; a field with neither is reported as not found, as field 13 shows.
  EXPECT_EQ(number(10, 1), 2);
  EXPECT_EQ(number(11, 2), 0);
  EXPECT_EQ(number(12, 1), 1);
  EXPECT_EQ(number(12, 2), 0);
  EXPECT_EQ(number(13, 1), -99);  // searchability is not reported
  EXPECT_EQ(text(14, 1), "CHARACTER");
  EXPECT_EQ(text(14, 2), "INTEGER");
  EXPECT_EQ(text(14, 3), "DATE");
  EXPECT_EQ(text(27, 1), "'");
  EXPECT_EQ(text(28, 1), "'");
  EXPECT_EQ(text(27, 3), "");
  EXPECT_EQ(number(1053, 1), 0);  // only the default row
  EXPECT_EQ(number(35, 3), 0);

  // A null type list with zero columns is accepted, and the result must still be freed because it
  // is not empty.
  ASSERT_EQ(DVZ_DescribeAttribs(nullptr, 0, &count, &attrs), 0);
  EXPECT_GT(count, 0);  // the default rows
  AttrSet_Free(attrs, count);
}

}  // namespace
