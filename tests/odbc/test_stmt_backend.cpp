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
#include "drv_dvz/dae.h"
#include "odbc/dataset.h"
#include "odbc/drv_messages.h"
#include "tests/odbc/kvtest/kvtest_stmt.h"

namespace {

// A test gets one connection and one statement of the back end and works on them through ops,
// without the driver's handles or diagnostics in between. The operations return plain int codes, 0
// for success, and after a failure the message has to be fetched separately with last_message.
class StmtBackend : public ::testing::Test {
 protected:
  // The table of operations starts zeroed and has to be filled before DRV_AllocStmt is called
  // through it. The statement is allocated from the connection, so the destructor releases them
  // the other way round.
  StmtBackend() {
    kvtest::add_statement_ops(ops);
    EXPECT_EQ(Backend_AddConnection(&connection, &conn), 0);
    EXPECT_EQ(ops.DRV_AllocStmt(conn, &stmt), 0);
  }
  ~StmtBackend() override {
    ops.DRV_FreeStmt(stmt);
    Backend_Remove(conn);
  }

  // Executes directly and returns the back end's code. The row count it hands back is dropped
  // here; ParamsBackend::rows_affected asks for it separately. A dataset passed as params belongs
  // to the back end afterwards, so do not use or free it again.
  int exec(const std::string& text, Dataset* params = nullptr) {
    int64_t rows = 0;
    return ops.DRV_ExecDirect(stmt, text.c_str(), params, 0, nullptr, &rows);
  }

  // Copies the records out before the array is released, so a test may keep the result while it
  // runs further statements. A count of 0 gives an empty vector.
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
    // The message array and its texts are handed over to the caller. The first text is therefore
    // copied into a string before all of them and the array are freed. Without a message the
    // result is empty.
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

// Reads a cell as T by copying its bytes, so the cell need not be aligned for T. Nothing checks
// that T fits the column's internal type or that the cell is not NULL: the caller has to know
// both.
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
  // The back end takes the dataset over, record and buffers.
  auto* params = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  ASSERT_EQ(DatasetInitFromColDescs(paramDescs, 2, 1, params), 0);
  // The initialisation only makes room for one row; the row count says how many of the prepared
  // rows count.
  params->rowCount = 1;
  int32_t id = 7;
  std::memcpy(Dataset_Cell(params->columns[0], 0), &id, sizeof id);
  std::strcpy(reinterpret_cast<char*>(Dataset_Cell(params->columns[1], 0)), "O'Neil");
  // An indicator of 0 marks the cell as holding a value. Without this the written bytes would
  // still count as NULL.
  params->columns[0].indicators[0] = params->columns[1].indicators[0] = 0;
  // Lower-case keywords and names reach the same table. The NULL is a literal, so three values
  // need only two parameter columns.
  ASSERT_EQ(exec("insert into people values (?, ?, NULL)", params), 0);
  // A doubled quote inside a literal stands for one quote, so the stored name is it's.
  ASSERT_EQ(exec("INSERT INTO people VALUES (8, 'it''s', 'long text')"), 0);

  ASSERT_EQ(exec("SELECT name, id FROM people"), 0);
  auto columns = describe();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_STREQ(columns[0].name, "NAME");  // unquoted names fold to upper case
  EXPECT_EQ(columns[0].sqlType, SQL_VARCHAR);
  EXPECT_EQ(columns[1].sqlType, SQL_INTEGER);
  Dataset block{};
  // Ten rows are asked for and two come back: the number is an upper limit. The block belongs to
  // the test, which frees it before using the record again.
  ASSERT_EQ(ops.DRV_Fetch(stmt, 10, &block), 0);
  ASSERT_EQ(block.rowCount, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(block.columns[0], 0)), "O'Neil");
  EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(block.columns[0], 1)), "it's");
  EXPECT_EQ(cell<int32_t>(block, 1, 0), 7);
  EXPECT_EQ(cell<int32_t>(block, 1, 1), 8);
  DatasetFree(&block);
  // The result is used up.
  ASSERT_EQ(ops.DRV_Fetch(stmt, 10, &block), 0);
  // The end of a result is a successful fetch of zero rows, not a code of its own.
  EXPECT_EQ(block.rowCount, 0);
  DatasetFree(&block);

  // The star gives the columns in table order, so note is column index 2.
  ASSERT_EQ(exec("SELECT * FROM people"), 0);
  // Fetching one row at a time shows that the back end keeps its position: the first block holds
  // the row with the NULL note, the second the one with the text.
  ASSERT_EQ(ops.DRV_Fetch(stmt, 1, &block), 0);
  EXPECT_EQ(block.columns[2].indicators[0], DATASET_NULL);
  DatasetFree(&block);
  ASSERT_EQ(ops.DRV_Fetch(stmt, 1, &block), 0);
  // A long value is a pointer and a length. The string is built with that length, and before
  // DatasetFree releases the block.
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
  // The message carries its SQLSTATE in brackets at the end. The last case names a table this test
  // never managed to create, yet gets 48 and not 10: the parameters are counted before the table
  // is looked up.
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
  // The column number equals the internal type number, which is why the checks below can use the
  // DST_ constants as column indexes.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(columns[i].internalType, i) << i;
  Dataset block{};
  ASSERT_EQ(ops.DRV_Fetch(stmt, 5, &block), 0);
  ASSERT_EQ(block.rowCount, 2);
  for (int i = 0; i < 28; ++i) {
    // The first row has a value in each of the 28 columns, the second is NULL in each.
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
  // Fixed-length text is padded with blanks, so five characters are compared explicitly instead of
  // relying on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Dataset_Cell(block.columns[DST_CHAR], 0)), 5),
            "abc  ");
  DatasetLongValue longChar = Dataset_GetLong(block.columns[DST_LONG_CHAR], 0);
  EXPECT_EQ(longChar.length, 70000);  // beyond 64 KB
  DatasetLongValue longWide = Dataset_GetLong(block.columns[DST_LONG_WCHAR], 0);
  // The length counts 16-bit units: 10 for the text with its trailing blank and 2 for the
  // surrogate pair.
  EXPECT_EQ(longWide.length, 12);  // "long wide " and one surrogate pair
  // These two layouts begin with their length, in 2 bytes for DST_CHAR_LEN2 and in 4 for
  // DST_WCHAR_LEN4. Only that prefix is read here.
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
    // Dataset columns count from 0, so index 1 is the catalogue's second column.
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
  // 75 comes back when another value is kept than the one asked for, as 20000 becoming 10000, and
  // 0 when the value is kept unchanged.
  const Case cases[] = {
      {0x32030006, SQL_CURSOR_KEYSET_DRIVEN, 75, SQL_CURSOR_STATIC},
      {0x32030006, SQL_CURSOR_FORWARD_ONLY, 0, SQL_CURSOR_FORWARD_ONLY},
      {0x32030007, SQL_CONCUR_LOCK, 75, SQL_CONCUR_READ_ONLY},
      {0x32030009, 20000, 75, 10000},
      {0x32030001, 99, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(kvtest::statement_set_option(stmt, c.option, &c.asked, false), c.rc);
    // Starts at -1, which is not among the expected values, so an answer that was not written is
    // noticed.
    int32_t value = -1;
    int16_t length = 0;
    EXPECT_EQ(kvtest::statement_get_info(stmt, c.option, &value, sizeof value, &length), 0);
    EXPECT_EQ(value, c.kept);
  }
  int32_t timeout = 7200;
  // This value is refused with 43 instead of being replaced with 75.
  EXPECT_EQ(kvtest::statement_set_option(stmt, 0x32030000, &timeout, false), 43);
}

// ---- parameters, several results, procedures, data at execution ----------

// A parameter dataset the back end takes over: columns of the given
// internal types, every cell NULL until set.
struct ParamColumn {
  int32_t type;
  int32_t size;
};
Dataset* make_params(const std::vector<ParamColumn>& columns, int32_t rows) {
  std::vector<ColumnDesc> descs(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    descs[i].internalType = columns[i].type;
    descs[i].declaredSize = columns[i].size;
  }
  auto* d = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  EXPECT_EQ(DatasetInitFromColDescs(descs.data(), static_cast<int>(descs.size()), rows, d), 0);
  // Rows whose cells are left unset still count and are passed on as NULL, because the row count
  // covers all prepared rows from the start.
  d->rowCount = rows;
  return d;
}
// Fills the cell and then clears its indicator, which turns it from NULL into a value. The column
// must be DST_INT32, since four bytes are written without a look at the type.
void set_int(Dataset* d, int column, int row, int32_t value) {
  std::memcpy(Dataset_Cell(d->columns[column], row), &value, sizeof value);
  d->columns[column].indicators[row] = 0;
}
// The text must fit the size the column was made with, as strcpy copies up to the terminator
// whatever the room.
void set_text(Dataset* d, int column, int row, const std::string& text) {
  std::strcpy(reinterpret_cast<char*>(Dataset_Cell(d->columns[column], row)), text.c_str());
  d->columns[column].indicators[row] = 0;
}

// Adds a small table to the fixture: ids 1 to 3, where 2 and 3 share the name two and 2 has no
// price. One condition can thus hit two rows. It is made in SetUp and not in a constructor so that
// ASSERT can stop the test body when the table is missing.
class ParamsBackend : public StmtBackend {
 protected:
  void SetUp() override {
    ASSERT_EQ(exec("CREATE TABLE items (id INTEGER, name VARCHAR(10), price NUMERIC(12,2))"), 0);
    ASSERT_EQ(exec("INSERT INTO items VALUES (1, 'one', 1.5)"), 0);
    ASSERT_EQ(exec("INSERT INTO items VALUES (2, 'two', NULL)"), 0);
    ASSERT_EQ(exec("INSERT INTO items VALUES (3, 'two', 3)"), 0);
  }
  void TearDown() override { exec("DROP TABLE items"); }

  // Asks for the count of the last statement or result; read it before the next exec replaces it.
  // 99 shows an answer that was not written, and a query gives -1.
  int32_t rows_affected() {
    int32_t rows = 99;
    int16_t length = 0;
    EXPECT_EQ(kvtest::statement_get_info(stmt, 0x32010000, &rows, sizeof rows, &length), 0);
    return rows;
  }
  // The texts of column 0 of every row of the current result.
  std::vector<std::string> first_column() {
    // Takes up to 100 rows in one fetch and so uses up the small results of these tests. Column 0
    // must be a null-terminated text column, because its cells are read as char strings.
    Dataset block{};
    EXPECT_EQ(ops.DRV_Fetch(stmt, 100, &block), 0);
    std::vector<std::string> out;
    for (int32_t r = 0; r < block.rowCount; ++r)
      out.push_back(block.columns[0].indicators[r] == DATASET_NULL
                        ? "NULL"
                        : reinterpret_cast<char*>(Dataset_Cell(block.columns[0], r)));
    DatasetFree(&block);
    return out;
  }
};

TEST_F(ParamsBackend, ChangesCountTheirRows) {
  struct Case {
    const char* text;
    int32_t affected;
    const char* names;  // SELECT name FROM items afterwards, joined by ","
  };
  // The cases build on each other and cannot be reordered. After the DELETE of id 3 two rows are
  // left, which is why the UPDATE without a condition reports 2 and not 3.
  const Case cases[] = {
      {"UPDATE items SET name = 'deux' WHERE name = 'two'", 2, "one,deux,deux"},
      {"UPDATE items SET name = 'x', price = 0 WHERE id = 9", 0, "one,deux,deux"},
      {"SELECT * FROM items", -1, "one,deux,deux"},
      {"DELETE FROM items WHERE id = 3", 1, "one,deux"},
      {"UPDATE items SET name = 'all'", 2, "all,all"},
      {"DELETE FROM items", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(exec(c.text), 0);
    EXPECT_EQ(rows_affected(), c.affected);
    ASSERT_EQ(exec("SELECT name FROM items"), 0);
    std::string joined;
    for (const std::string& name : first_column()) joined += (joined.empty() ? "" : ",") + name;
    EXPECT_EQ(joined, c.names);
  }
}

TEST_F(ParamsBackend, ParameterArraysRunEveryRowAndQueriesTheFirst) {
  // Three parameter rows, (10, n0) to (12, n2), so one INSERT has to add three rows and count them
  // together.
  Dataset* rows = make_params({{DST_INT32, 4}, {DST_CSTRING, 10}}, 3);
  for (int r = 0; r < 3; ++r) {
    set_int(rows, 0, r, 10 + r);
    set_text(rows, 1, r, "n" + std::to_string(r));
  }
  ASSERT_EQ(exec("INSERT INTO items VALUES (?, ?, NULL)", rows), 0);
  EXPECT_EQ(rows_affected(), 3);

  // Two keys are passed but a query uses only the first, 11. The answer is n1 alone, and n2 would
  // show that the second row ran too.
  Dataset* keys = make_params({{DST_INT32, 4}}, 2);
  set_int(keys, 0, 0, 11);
  set_int(keys, 0, 1, 12);
  ASSERT_EQ(exec("SELECT name FROM items WHERE id = ?", keys), 0);
  EXPECT_EQ(first_column(), std::vector<std::string>{"n1"});

  // The columns follow the markers in the text: the new name first, then the id. The sets are (a,
  // 10) and (b, 2), and the changed rows keep their places, so the final order is still that of
  // insertion.
  Dataset* renames = make_params({{DST_CSTRING, 10}, {DST_INT32, 4}}, 2);
  set_text(renames, 0, 0, "a");
  set_int(renames, 1, 0, 10);
  set_text(renames, 0, 1, "b");
  set_int(renames, 1, 1, 2);
  ASSERT_EQ(exec("update items set name = ? where id = ?", renames), 0);
  EXPECT_EQ(rows_affected(), 2);
  ASSERT_EQ(exec("SELECT name FROM items"), 0);
  EXPECT_EQ(first_column(), (std::vector<std::string>{"one", "b", "two", "a", "n1", "n2"}));
}

TEST_F(ParamsBackend, DescribesEachMarker) {
  struct Expected {
    const char* name;
    int32_t sqlType;
    int32_t precision;
    int32_t scale;
  };
  struct Case {
    const char* text;
    std::vector<Expected> params;
  };
  // What a marker is described as when no column tells its type, as with the table NOWHERE in the
  // third case.
  const Expected varchar{"", SQL_VARCHAR, 255, 0};
  // A marker takes the type of the column it is stored in or compared with. In the first case the
  // second marker stands at the third value, so it is NUMERIC(12,2) like price. A question mark
  // inside a literal is no marker.
  const Case cases[] = {
      {"INSERT INTO items VALUES (?, 'x', ?)", {{"", SQL_INTEGER, 10, 0}, {"", SQL_NUMERIC, 12, 2}}},
      {"UPDATE items SET price = ? WHERE name = ?",
       {{"", SQL_NUMERIC, 12, 2}, {"", SQL_VARCHAR, 10, 0}}},
      {"SELECT * FROM items WHERE id = ?; DELETE FROM nowhere WHERE a = ?",
       {{"", SQL_INTEGER, 10, 0}, varchar}},
      {"{call echo(?, ?, ?)}",
       {{"*I", SQL_VARCHAR, 255, 0}, {"*O", SQL_VARCHAR, 255, 0}, {"*B", SQL_VARCHAR, 255, 0}}},
      {"CALL ECHOU(?, ?)", {{"*U", SQL_VARCHAR, 255, 0}, {"*U", SQL_VARCHAR, 255, 0}}},
      {"SELECT * FROM items WHERE name = '?'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(ops.DRV_Prepare(stmt, c.text), 0);
    int32_t count = -1;
    ColumnDesc* descs = nullptr;
    ASSERT_EQ(ops.DRV_DescribeParams(stmt, &count, &descs), 0);
    ASSERT_EQ(count, static_cast<int32_t>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) {
      // For a procedure the name carries the direction: *I, *O and *B for the three parameters of
      // ECHO, and *U for those of ECHOU.
      EXPECT_STREQ(descs[i].name, c.params[i].name) << i;
      EXPECT_EQ(descs[i].sqlType, c.params[i].sqlType) << i;
      EXPECT_EQ(descs[i].precision, c.params[i].precision) << i;
      EXPECT_EQ(descs[i].scale, c.params[i].scale) << i;
      // The low four bits of the flags hold the nullability, so they are masked out before the
      // comparison.
      EXPECT_EQ(descs[i].flags & 0xF, SQL_NULLABLE) << i;
    }
    ColDescArrayFree(descs, count);
  }
}

// Output values come as a one-row block, a column per output and
// input/output parameter; the dataset holds only the input ones.
TEST_F(ParamsBackend, ProceduresHandBackTheirOutputs) {
  struct Case {
    const char* text;
    std::vector<ParamBindInfo> bindings;
    bool numeric;  // parameter 3 holds a number, else a text
  };
  const ParamBindInfo in{SQL_VARCHAR, SQL_C_CHAR, 10, 0, SQL_PARAM_INPUT};
  const ParamBindInfo out{SQL_VARCHAR, SQL_C_CHAR, 10, 0, SQL_PARAM_OUTPUT};
  const ParamBindInfo inOut{SQL_INTEGER, SQL_C_LONG, 10, 0, SQL_PARAM_INPUT_OUTPUT};
  // ECHO runs without bindings, since the back end knows its directions. ECHOU describes its
  // parameters as *U, so its case supplies the directions through DRV_BindParams.
  const Case cases[] = {
      {"CALL ECHO(?, ?, ?)", {}, true},
      {"{call echo(?, ?, ?)}", {}, false},
      {"CALL ECHOU(?, ?, ?)", {in, out, inOut}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Two dataset columns serve three markers: column 0 is parameter 1 and column 1 is parameter
    // 3, because parameter 2 is output only.
    Dataset* params = make_params({{DST_CSTRING, 10}, {c.numeric ? DST_INT32 : DST_CSTRING, 10}}, 1);
    set_text(params, 0, 0, "hello");
    if (c.numeric)
      set_int(params, 1, 0, 41);
    else
      set_text(params, 1, 0, "hi");
    ASSERT_EQ(ops.DRV_BindParams(stmt, static_cast<int32_t>(c.bindings.size()), c.bindings.data()),
              0);
    ASSERT_EQ(exec(c.text, params), 0);
    Dataset block{};
    // The outputs are collected with a fetch of 0 rows, which still returns their one-row block.
    ASSERT_EQ(ops.DRV_Fetch(stmt, 0, &block), 0);
    ASSERT_EQ(block.colCount, 2);
    ASSERT_EQ(block.rowCount, 1);
    // Parameter 2 gives back parameter 1. Parameter 3 comes back changed, 41 as 42 or hi as hi!,
    // so an untouched copy of the input would not pass.
    EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(block.columns[0], 0)), "hello");
    if (c.numeric)
      EXPECT_EQ(cell<int32_t>(block, 1, 0), 42);
    else
      EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(block.columns[1], 0)), "hi!");
    DatasetFree(&block);
    // Takes the bindings away again, since the next round uses the same statement.
    ASSERT_EQ(ops.DRV_BindParams(stmt, 0, nullptr), 0);
  }
}

TEST_F(ParamsBackend, SeveralResultsOneAfterTheOther) {
  ASSERT_EQ(exec("SELECT name FROM items WHERE id = 1; DELETE FROM items WHERE id = 2; "
                 "SELECT id FROM items"),
            0);
  EXPECT_EQ(first_column(), std::vector<std::string>{"one"});
  ASSERT_EQ(ops.DRV_MoreResults(stmt), 0);
  // The DELETE in the middle is a result of its own, with a row count and no rows to fetch.
  EXPECT_EQ(rows_affected(), 1);
  ASSERT_EQ(ops.DRV_MoreResults(stmt), 0);
  EXPECT_EQ(describe().size(), 1u);
  // 73 means that no result is left. The third result was described but not fetched, and moving on
  // is allowed all the same. Asking again gives 73 again.
  EXPECT_EQ(ops.DRV_MoreResults(stmt), 73);
  EXPECT_EQ(ops.DRV_MoreResults(stmt), 73);
}

TEST_F(ParamsBackend, FailAndSyntaxErrors) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  // FAIL makes the back end report the given SQLSTATE and text. The last case passes no dataset
  // although the text has a marker, which gives the same 48 as in CommandErrors.
  const Case cases[] = {
      {"FAIL '23000' 'duplicate key'", 68, "[KvTest]duplicate key[SQLSTATE:23000]"},
      {"UPDATE items SET nope = 1", 14, "[KvTest]Column NOPE not found[SQLSTATE:42S22]"},
      {"SELECT * FROM items WHERE id 1", 68, "[KvTest]Syntax error near '1'[SQLSTATE:37000]"},
      {"CALL NOTHING(?)", 68, "[KvTest]Syntax error near '('[SQLSTATE:37000]"},
      {"DELETE FROM items WHERE id = ?", 48, "[KvTest]Wrong number of parameters[SQLSTATE:07001]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(exec(c.text), c.code);
    EXPECT_EQ(last_message(), c.message);
  }
}

// A cell marked -2 makes execute ask for data; the last DRV_ParamData runs
// the statement with the collected value.
TEST_F(ParamsBackend, DataAtExecutionCompletesTheInsert) {
  Dataset* params = make_params({{DST_INT32, 4}, {DST_CSTRING, 4}}, 1);
  set_int(params, 0, 0, 50);
  // Only the name is left open; the id is an ordinary value that is there from the start.
  params->columns[1].indicators[0] = DAE_PENDING;
  ASSERT_EQ(ops.DRV_Prepare(stmt, "INSERT INTO items VALUES (?, ?, NULL)"), 0);
  ASSERT_EQ(ops.DRV_SetParams(stmt, params), 0);
  ASSERT_EQ(ops.DRV_Execute(stmt), 102);
  int32_t index = -1;
  int64_t row = -1;
  // 102 means that a value is still wanted. This first call names the cell, parameter index 1 of
  // row 0, both counted from 0.
  ASSERT_EQ(ops.DRV_ParamData(stmt, &index, &row, nullptr, nullptr), 102);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(row, 0);
  // Pieces are appended in the order they are sent, each with its length without a terminator.
  // Together they are 12 characters, more than the 4 declared for the parameter, which does not
  // limit the collected value.
  ASSERT_EQ(ops.DRV_PutData(stmt, DST_CSTRING, 0, "longer", 6), 0);
  ASSERT_EQ(ops.DRV_PutData(stmt, DST_CSTRING, 0, " piece", 6), 0);
  // No other cell is waiting, so this call runs the INSERT and returns its code. The column then
  // keeps 10 of the 12 characters.
  ASSERT_EQ(ops.DRV_ParamData(stmt, &index, &row, nullptr, nullptr), 0);
  EXPECT_EQ(rows_affected(), 1);
  ASSERT_EQ(exec("SELECT name FROM items WHERE id = 50"), 0);
  EXPECT_EQ(first_column(), std::vector<std::string>{"longer pie"});  // VARCHAR(10)
}

}  // namespace
