// The test back end's statements, called through its operations table:
// the command language over the table store, cells of every internal value
// type (long values and NULLs included), the type catalogue and the
// statement options it substitutes.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/dataset.h"
#include "odbc/drv_messages.h"
#include "tests/odbc/kvtest/kvtest_stmt.h"

namespace {

class StmtBackend : public ::testing::Test {
 protected:
  StmtBackend() {
    kvtest::add_statement_ops(ops);
    EXPECT_EQ(Backend_AddConnection(&connection, &conn), 0);
    EXPECT_EQ(ops.DRV_AllocStmt(conn, &stmt), 0);
  }
  ~StmtBackend() override {
    ops.DRV_FreeStmt(stmt);
    Backend_Remove(conn);
  }

  int exec(const std::string& text, Dataset* params = nullptr) {
    int64_t rows = 0;
    return ops.DRV_ExecDirect(stmt, text.c_str(), params, 0, nullptr, &rows);
  }

  std::vector<ColumnDesc> describe() {
    int32_t count = 0;
    ColumnDesc* descs = nullptr;
    EXPECT_EQ(ops.DRV_DescribeCols(stmt, &count, &descs), 0);
    std::vector<ColumnDesc> out(descs, descs + count);
    std::free(descs);  // the texts of these descriptors are all null
    return out;
  }

  // The message the back end handed over for the last failure.
  std::string last_message() {
    DrvMessages m{};
    kvtest::statement_get_errors(stmt, &m);
    std::string text = m.count > 0 && m.texts[0] ? m.texts[0] : "";
    for (int i = 0; i < m.count; ++i) std::free(m.texts[i]);
    std::free(m.texts);
    return text;
  }

  DriverOps ops{};
  BackendConnection connection;
  BackendHandle conn = 0;
  BackendHandle stmt = 0;
};

template <typename T>
T cell(const Dataset& d, int column, int row) {
  T value;
  std::memcpy(&value, Dataset_Cell(d.columns[column], row), sizeof value);
  return value;
}

TEST_F(StmtBackend, TableRoundTripWithParameters) {
  ASSERT_EQ(exec("CREATE TABLE people (id INTEGER, name VARCHAR(20), note LONGVARCHAR)"), 0);
  // One parameter set: an integer and a text.
  ColumnDesc paramDescs[2] = {};
  paramDescs[0].internalType = DST_INT32;
  paramDescs[1].internalType = DST_CSTRING;
  paramDescs[1].declaredSize = 20;
  Dataset params{};
  ASSERT_EQ(DatasetInitFromColDescs(paramDescs, 2, 1, &params), 0);
  params.rowCount = 1;
  int32_t id = 7;
  std::memcpy(Dataset_Cell(params.columns[0], 0), &id, sizeof id);
  std::strcpy(reinterpret_cast<char*>(Dataset_Cell(params.columns[1], 0)), "O'Neil");
  params.columns[0].indicators[0] = params.columns[1].indicators[0] = 0;
  ASSERT_EQ(exec("insert into people values (?, ?, NULL)", &params), 0);
  ASSERT_EQ(exec("INSERT INTO people VALUES (8, 'it''s', 'long text')"), 0);

  ASSERT_EQ(exec("SELECT name, id FROM people"), 0);
  auto columns = describe();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_STREQ(columns[0].name, "NAME");  // unquoted names fold to upper case
  EXPECT_EQ(columns[0].sqlType, SQL_VARCHAR);
  EXPECT_EQ(columns[1].sqlType, SQL_INTEGER);
  Dataset block{};
  ASSERT_EQ(ops.DRV_Fetch(stmt, 10, &block), 0);
  ASSERT_EQ(block.rowCount, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(block.columns[0], 0)), "O'Neil");
  EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(block.columns[0], 1)), "it's");
  EXPECT_EQ(cell<int32_t>(block, 1, 0), 7);
  EXPECT_EQ(cell<int32_t>(block, 1, 1), 8);
  DatasetFree(&block);
  // The result is used up.
  ASSERT_EQ(ops.DRV_Fetch(stmt, 10, &block), 0);
  EXPECT_EQ(block.rowCount, 0);
  DatasetFree(&block);

  ASSERT_EQ(exec("SELECT * FROM people"), 0);
  ASSERT_EQ(ops.DRV_Fetch(stmt, 1, &block), 0);
  EXPECT_EQ(block.columns[2].indicators[0], DATASET_NULL);
  DatasetFree(&block);
  ASSERT_EQ(ops.DRV_Fetch(stmt, 1, &block), 0);
  DatasetLongValue note = Dataset_GetLong(block.columns[2], 0);
  EXPECT_EQ(std::string(static_cast<char*>(note.data), note.length), "long text");
  DatasetFree(&block);
  EXPECT_EQ(exec("DROP TABLE people"), 0);
}

TEST_F(StmtBackend, CommandErrors) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM nowhere", 10, "[KvTest]Table NOWHERE not found[SQLSTATE:42S02]"},
      {"FROB", 68, "[KvTest]Syntax error near 'FROB'[SQLSTATE:37000]"},
      {"CREATE TABLE t (a WIDGET)", 68, "[KvTest]Unknown type 'WIDGET'[SQLSTATE:37000]"},
      {"INSERT INTO t VALUES (?)", 48, "[KvTest]Wrong number of parameters[SQLSTATE:07001]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(exec(c.text), c.code);
    EXPECT_EQ(last_message(), c.message);
  }
}

TEST_F(StmtBackend, AllTypesGivesEveryInternalTypeAndNulls) {
  ASSERT_EQ(exec("SELECT ALLTYPES"), 0);
  auto columns = describe();
  ASSERT_EQ(columns.size(), 28u);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(columns[i].internalType, i) << i;
  Dataset block{};
  ASSERT_EQ(ops.DRV_Fetch(stmt, 5, &block), 0);
  ASSERT_EQ(block.rowCount, 2);
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(block.columns[i].indicators[0], 0) << i;
    EXPECT_EQ(block.columns[i].indicators[1], DATASET_NULL) << i;
  }
  // A sample of the values, one per kind of layout.
  EXPECT_EQ(cell<int16_t>(block, DST_INT16, 0), -1234);
  EXPECT_EQ(cell<uint32_t>(block, DST_UINT32, 0), 4000000000u);
  EXPECT_EQ(cell<double>(block, DST_DOUBLE, 0), -2.25);
  auto ts = cell<SQL_TIMESTAMP_STRUCT>(block, DST_TIMESTAMP, 0);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.month, 2);
  EXPECT_EQ(ts.day, 29);
  EXPECT_EQ(ts.second, 58);
  EXPECT_EQ(ts.fraction, 123456789u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Dataset_Cell(block.columns[DST_CHAR], 0)), 5),
            "abc  ");
  DatasetLongValue longChar = Dataset_GetLong(block.columns[DST_LONG_CHAR], 0);
  EXPECT_EQ(longChar.length, 70000);  // beyond 64 KB
  DatasetLongValue longWide = Dataset_GetLong(block.columns[DST_LONG_WCHAR], 0);
  EXPECT_EQ(longWide.length, 12);  // "long wide " and one surrogate pair
  EXPECT_EQ(cell<uint16_t>(block, DST_CHAR_LEN2, 0), 4u);
  EXPECT_EQ(cell<uint32_t>(block, DST_WCHAR_LEN4, 0), 2u);
  EXPECT_EQ(cell<char16_t>(block, DST_WCHAR, 0), u'\u00E9');
  DatasetFree(&block);
}

TEST_F(StmtBackend, TypeCatalogueHasTheRowsApplicationsAskFor) {
  for (int16_t type : {SQL_VARCHAR, SQL_WVARCHAR, SQL_INTEGER, SQL_NUMERIC, SQL_TYPE_DATE,
                       SQL_TYPE_TIMESTAMP, SQL_BINARY}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(ops.DRV_DDTypeInfo(stmt, type), 0);
    EXPECT_EQ(describe().size(), 19u);
    Dataset block{};
    ASSERT_EQ(ops.DRV_Fetch(stmt, 10, &block), 0);
    ASSERT_EQ(block.rowCount, 1);
    EXPECT_EQ(cell<int16_t>(block, 1, 0), type);  // DATA_TYPE
    DatasetFree(&block);
  }
  ASSERT_EQ(ops.DRV_DDTypeInfo(stmt, SQL_ALL_TYPES), 0);
  Dataset block{};
  ASSERT_EQ(ops.DRV_Fetch(stmt, 100, &block), 0);
  // Ordered by DATA_TYPE.
  for (int row = 1; row < block.rowCount; ++row)
    EXPECT_LE(cell<int16_t>(block, 1, row - 1), cell<int16_t>(block, 1, row));
  DatasetFree(&block);
}

TEST_F(StmtBackend, OptionsSubstituted) {
  struct Case {
    OptionId option;
    int32_t asked;
    int rc;
    int32_t kept;
  };
  const Case cases[] = {
      {0x32030006, SQL_CURSOR_KEYSET_DRIVEN, 75, SQL_CURSOR_STATIC},
      {0x32030006, SQL_CURSOR_FORWARD_ONLY, 0, SQL_CURSOR_FORWARD_ONLY},
      {0x32030007, SQL_CONCUR_LOCK, 75, SQL_CONCUR_READ_ONLY},
      {0x32030009, 20000, 75, 10000},
      {0x32030001, 99, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(kvtest::statement_set_option(stmt, c.option, &c.asked), c.rc);
    int32_t value = -1;
    int16_t length = 0;
    EXPECT_EQ(kvtest::statement_get_info(stmt, c.option, &value, sizeof value, &length), 0);
    EXPECT_EQ(value, c.kept);
  }
  int32_t timeout = 7200;
  EXPECT_EQ(kvtest::statement_set_option(stmt, 0x32030000, &timeout), 43);
}

}  // namespace
