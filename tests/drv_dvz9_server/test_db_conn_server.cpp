// The session layer and the value conversions against the PostgreSQL test
// server: connects, every type of the fixture table as a result column and
// as a parameter, re-prepare after a commit, and a failing commit.
#include <gtest/gtest.h>
#include <sqltypes.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drv_dvz9/db_conn.h"
#include "drv_dvz9/db_private.h"
#include "drv_dvz9/qv_desc.h"
#include "tests/support/pg_server_facts.h"

namespace {

// Exercises the session layer on live connections, step by step, and compares the return codes and
// the data that come back. Conn owns a session with its environment and diagnostics, Stmt owns a
// cursor with its parameter and row datasets, and both release what they hold in their
// destructors, so a Stmt has to be declared after its Conn. A query goes through prepare,
// describe, declare, open, fetch and row copy, after which cell or text_of reads the cells.
// Parameters are filled into a dataset before execution, and work is committed by an explicit
// DB_EndTran.
const kv::test::PgServerFacts& facts() { return *kv::test::pg_server_facts(); }

struct Record {
  int32_t native;
  std::string text, sqlstate;
};

// Copies the records before clearing, because they belong to the list. A second call on the same
// list therefore returns nothing until new records arrive.
std::vector<Record> take(DvzDiagList* list) {
  std::vector<Record> out;
  for (const DvzDiagRecord* r = list->head; r; r = r->next) out.push_back({r->native, r->text, r->sqlstate});
  DVZ_ClearErrors(list);
  return out;
}

// Empties the list as take does. Where it stands to the right of an assertion's <<, it runs only
// when the assertion fails, so a passing check leaves the diagnostics in place.
std::string first_text(DvzDiagList* list) {
  auto records = take(list);
  return records.empty() ? "" : records[0].sqlstate + " " + records[0].text;
}

// One connection with its records.
struct Conn {
  BackendServer server;
  DbEnv env{&server};
  DbConnection connection;
  DbSession* session = nullptr;

  // Creates the session but does not connect, so a test can examine a refused connect() itself.
  // The flags are set on connection before DB_Create receives it. EXPECT is used because an
  // ASSERT, which returns a value-less result, cannot stand in a constructor.
  Conn(const std::string& database, bool wide = false, const std::string& password = facts().password,
       const std::string& user = facts().user, const std::string& host = facts().host) {
    connection.wide = wide;
    connection.odbcVersion = 3;
    std::string options = "-H '" + host + "' -S " + facts().port;
    EXPECT_EQ(DB_Create(&env, &connection, &session, user.c_str(), password.c_str(), database.c_str(),
                        options.c_str()),
              0);
  }
  ~Conn() {
    // An open transaction is ended before the disconnect, with 3 and not the 2 by which the tests
    // commit.
    if (session && session->connected) DB_EndTran(session, 3);
    // A test that disconnects by itself clears connectionName, which keeps this line from
    // disconnecting a second time.
    if (session && !session->connectionName.empty()) DB_Disconnect(session);
    DB_Free(session);
    DVZ_ClearErrors(&server.diag);
    DVZ_ClearErrors(&connection.diag);
  }
  int connect() { return DB_Connect(session); }
};

// One statement of a connection.
struct Stmt {
  DbStatement statement;
  DbCursor* cursor = nullptr;
  std::string text;
  // statement.cursorName points into this buffer, so a Stmt must not be copied or moved: the copy
  // would still point at the old object's name.
  char name[24];
  Dataset params{};
  Dataset rows{};

  explicit Stmt(Conn& c) {
    // Counts through the whole program, so two statements on one connection, such as ra and wa
    // below, get different names: CN1, CN2 and so on.
    static int counter = 0;
    std::snprintf(name, sizeof name, "CN%d", ++counter);
    statement.connection = &c.connection;
    statement.cursorName = name;
    EXPECT_EQ(DB_CursorNew(c.session, &statement, &cursor), 0);
  }
  ~Stmt() {
    if (cursor && cursor->session) DB_CursorClose(cursor);
    DB_CursorFree(cursor);
    DatasetFree(&params);
    DatasetFree(&rows);
    DVZ_ClearErrors(&statement.diag);
    ColDescArrayFree(statement.columns, statement.columnCount);
    ColDescArrayFree(statement.paramDescs, statement.paramCount);
    statement.cursorName = nullptr;
  }
  std::string error() { return first_text(&statement.diag); }

  int prepare(const std::string& sql, int32_t kind) {
    // statement.sqlText is only a pointer. The copy in text keeps it valid after this call
    // returns, when the caller's string may be gone and a commit can still make another prepare
    // necessary.
    text = sql;
    statement.sqlText = text.c_str();
    statement.kind = kind;
    statement.hasMarkers = sql.find('?') != std::string::npos;
    if (int rc = DB_Prepare(cursor); rc != 0) return rc;
    // Only a query has its output described here. The columns found are what fetch later sizes its
    // rows by, so fetching needs a statement prepared as DB_STMT_SELECT.
    if (kind == DB_STMT_SELECT)
      if (int rc = DB_DescribeOutput(cursor); rc != 0) return rc;
    if (statement.hasMarkers) return DB_DescribeInput(cursor);
    return 0;
  }
  int run(const std::string& sql) {
    if (int rc = prepare(sql, DB_STMT_OTHER); rc != 0) return rc;
    return DB_Execute(cursor);
  }
  // Opens the query and fetches up to n rows into `rows`.
  int open_and_fetch(int32_t n, int* atEnd) {
    if (int rc = DB_CursorDeclare(cursor); rc != 0) return rc;
    if (int rc = DB_CursorOpen(cursor); rc != 0) return rc;
    return fetch(n, atEnd);
  }
  int fetch(int32_t n, int* atEnd) {
    // Frees the previous batch first, so that repeated fetches do not leak it. A reference
    // obtained from column() is no longer usable after this.
    DatasetFree(&rows);
    if (int rc = DatasetInitFromColDescs(statement.columns, statement.columnCount, n, &rows); rc != 0) return rc;
    if (int rc = DB_Fetch(cursor, &rows, atEnd); rc != 0) return rc;
    return DB_CopyRows(cursor, &rows);
  }
  const DatasetColumn& column(int i) const { return rows.columns[i]; }
};

// Copies the bytes out instead of casting the pointer, so alignment does not matter. T must be the
// C type of the column's dataset form; nothing here checks that, nor whether the value is NULL.
template <class T>
T cell(const DatasetColumn& column, int32_t row = 0) {
  T value;
  std::memcpy(&value, Dataset_Cell(column, row), sizeof value);
  return value;
}

// Text comes in several layouts: a long type's cell holds a pointer and a length, a wide string
// lies in the cell as zero-terminated char16_t, and anything else is read as zero-terminated bytes
// in the cell. Numbers need cell instead.
std::string text_of(const DatasetColumn& column, int32_t row = 0) {
  const uint8_t* at = Dataset_Cell(column, row);
  DatasetLongValue held{};
  if (Dataset_IsLongType(column.type)) std::memcpy(&held, at, sizeof held);
  if (column.type == DST_LONG_CHAR) return std::string(static_cast<const char*>(held.data), held.length);
  if (column.type == DST_WSTRING || column.type == DST_LONG_WCHAR) {
    std::u16string wide = column.type == DST_WSTRING
                              ? std::u16string(reinterpret_cast<const char16_t*>(at))
                              : std::u16string(static_cast<const char16_t*>(held.data), held.length);
    std::string out;
    // Code units outside ASCII become '?', so an accented letter followed by 1 reads as "?1".
    // Compare such text as UTF-16 instead.
    for (char16_t u : wide) out += u < 0x80 ? static_cast<char>(u) : '?';
    return out;
  }
  return reinterpret_cast<const char*>(at);
}

class DbConnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no test server: run through ctest";
  }

  // A schema of this program's own in the scratch database.
  static const char* schema() {
    // The initializer of a local static runs once per process, so the admin connection is made at
    // the first call only. The schema is owned by the ordinary test user, who can then create
    // tables in it.
    static bool made = [] {
      Conn admin(facts().scratch_database, false, "", facts().admin_user, facts().socket_dir);
      EXPECT_EQ(admin.connect(), 0) << first_text(&admin.server.diag);
      Stmt s(admin);
      s.run("CREATE SCHEMA IF NOT EXISTS s92_dbconn AUTHORIZATION \"" + facts().user + "\"");
      EXPECT_EQ(DB_EndTran(admin.session, 2), 0);
      return true;
    }();
    (void)made;
    return "s92_dbconn";
  }
};

// ---- Connect -------------------------------------------------------------------

TEST_F(DbConnServer, ConnectAndRefusals) {
  {
    Conn c(facts().database);
    ASSERT_EQ(c.connect(), 0) << first_text(&c.server.diag);
    EXPECT_EQ(c.session->connected, 1);
    EXPECT_EQ(DB_Disconnect(c.session), 0);
    c.session->connectionName.clear();
  }
  {
    const std::string wrong = "not-the-password-s92";
    Conn c(facts().database, false, wrong);
    EXPECT_EQ(c.connect(), 53);
    // A refused connect leaves its records on the server object; a failed commit, further down,
    // leaves them on the connection.
    auto records = take(&c.server.diag);
    ASSERT_FALSE(records.empty());
    // 28P01 is a wrong password and 28000 a general authorization refusal; which one comes depends
    // on how the server authenticates.
    EXPECT_TRUE(records[0].sqlstate == "28P01" || records[0].sqlstate == "28000") << records[0].sqlstate;
    EXPECT_LT(records[0].native, 0);
    EXPECT_EQ(records[0].text.find(wrong), std::string::npos);
  }
  {
    // The database is the connect string's last field: a ':' in it reaches
    // the server whole.
    Conn c("s92:no_such_db");
    EXPECT_EQ(c.connect(), 53);
    auto records = take(&c.server.diag);
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records[0].text.find("s92:no_such_db"), std::string::npos) << records[0].text;
  }
}

// ---- Every type of the fixture table as a result column -------------------------

struct Expected {
  const char* column;
  int32_t sqlNarrow, sqlWide, size, digits, internalNarrow, internalWide;
};

TEST_F(DbConnServer, EveryFixtureTypeArrivesInItsDatasetForm) {
  // The order is that of the table's columns, since the loop pairs them by index. c_varchar, for
  // instance, is 12 (SQL_VARCHAR) on a narrow connection and -9 (SQL_WVARCHAR) on a wide one,
  // while c_bigint is reported as a decimal, 3, with 19 digits and arrives as text.
  const Expected expected[] = {
      {"id", 4, 4, 10, 0, DST_INT32, DST_INT32},
      {"c_char", 1, -8, 10, 0, DST_CSTRING, DST_WSTRING},
      {"c_varchar", 12, -9, 20, 0, DST_CSTRING, DST_WSTRING},
      {"c_text", -1, -10, 1073741823, 0, DST_LONG_CHAR, DST_LONG_CHAR},  // UTF-8 on both
      {"c_numeric", 3, 3, 10, 2, DST_CSTRING, DST_WSTRING},
      {"c_bigint", 3, 3, 19, 0, DST_CSTRING, DST_WSTRING},
      {"c_integer", 4, 4, 10, 0, DST_INT32, DST_INT32},
      {"c_smallint", 5, 5, 5, 0, DST_INT16, DST_INT16},
      {"c_real", 7, 7, 7, 0, DST_FLOAT, DST_FLOAT},
      {"c_double", 8, 8, 15, 0, DST_DOUBLE, DST_DOUBLE},
      {"c_bit", -7, -7, 1, 0, DST_UTINYINT, DST_UTINYINT},
      {"c_varbinary", -4, -4, 1073741823, 0, DST_LONG_BINARY, DST_LONG_BINARY},
      {"c_date", 91, 91, 10, 0, DST_DATE, DST_DATE},
      {"c_time", 92, 92, 15, 6, DST_TIME, DST_TIME},
      {"c_timestamp", 93, 93, 26, 6, DST_TIMESTAMP, DST_TIMESTAMP},
  };
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    Conn c(facts().database, wide);
    ASSERT_EQ(c.connect(), 0) << first_text(&c.server.diag);
    Stmt s(c);
    ASSERT_EQ(s.prepare("SELECT * FROM kvtest.all_types WHERE id = 1", DB_STMT_SELECT), 0) << s.error();
    ASSERT_EQ(s.statement.columnCount, 15);
    for (int i = 0; i < 15; ++i) {
      const ColumnDesc& d = s.statement.columns[i];
      const Expected& e = expected[i];
      SCOPED_TRACE(e.column);
      EXPECT_STREQ(d.name, e.column);
      EXPECT_EQ(d.sqlType, wide ? e.sqlWide : e.sqlNarrow);
      EXPECT_EQ(d.precision, e.size);
      EXPECT_EQ(d.scale, e.digits);
      EXPECT_EQ(d.internalType, wide ? e.internalWide : e.internalNarrow);
      EXPECT_EQ(d.flags & 0xF, i == 0 ? 0 : 1);  // the key is not nullable
    }
    int atEnd = 0;
    // Five rows are asked for and one exists, so the same fetch must return the row and report the
    // end.
    ASSERT_EQ(s.open_and_fetch(5, &atEnd), 0) << s.error();
    EXPECT_EQ(atEnd, 1);
    ASSERT_EQ(s.rows.rowCount, 1);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(s.column(i).indicators[0], 0) << expected[i].column;
    EXPECT_EQ(cell<int32_t>(s.column(0)), 1);
    EXPECT_EQ(text_of(s.column(1)), "abc       ");
    EXPECT_EQ(text_of(s.column(2)), "text");
    EXPECT_EQ(text_of(s.column(3)), "long text");
    EXPECT_EQ(text_of(s.column(4)), "12345678.90");
    EXPECT_EQ(text_of(s.column(5)), "9223372036854775807");  // a 64-bit integer arrives whole
    EXPECT_EQ(cell<int32_t>(s.column(6)), 2147483647);
    EXPECT_EQ(cell<int16_t>(s.column(7)), -32768);
    EXPECT_EQ(cell<float>(s.column(8)), 1.5f);
    EXPECT_EQ(cell<double>(s.column(9)), 2.25);
    EXPECT_EQ(cell<uint8_t>(s.column(10)), 1);
    auto bytes = cell<DatasetLongValue>(s.column(11));
    ASSERT_EQ(bytes.length, 3);
    EXPECT_EQ(std::memcmp(bytes.data, "\x00\x01\xff", 3), 0);
    auto date = cell<DATE_STRUCT>(s.column(12));
    EXPECT_EQ((std::vector<int>{date.year, date.month, date.day}), (std::vector<int>{2001, 2, 3}));
    auto time = cell<TIME_STRUCT>(s.column(13));
    EXPECT_EQ((std::vector<int>{time.hour, time.minute, time.second}), (std::vector<int>{4, 5, 6}));
    auto stamp = cell<TIMESTAMP_STRUCT>(s.column(14));
    EXPECT_EQ((std::vector<int>{stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second}),
              (std::vector<int>{2001, 2, 3, 4, 5, 6}));
    // The fraction counts billionths of a second, so 123000000 is .123 seconds.
    EXPECT_EQ(stamp.fraction, 123000000u);
  }
}

// ---- Parameters ------------------------------------------------------------------

// A parameter column of the dataset: type, declared size, two rows.
struct ParamValue {
  int32_t type, declared;
  std::vector<uint8_t> row0;  // empty: NULL
};

// Takes the value's bytes as they lie in memory, so T has to be trivially copyable. For a
// DatasetLongValue that means the length and the pointer, not the data it points to.
template <class T>
std::vector<uint8_t> bytes_of(const T& value) {
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

std::vector<uint8_t> wide_text(const std::u16string& text) {
  // One extra unit for the terminator and two bytes for each unit: three letters take (3 + 1) * 2
  // = 8 bytes.
  std::vector<uint8_t> out((text.size() + 1) * 2);
  std::memcpy(out.data(), text.c_str(), out.size());
  return out;
}

TEST_F(DbConnServer, ParameterValuesRoundTripThroughEveryFixtureType) {
  const std::string table = std::string(schema()) + ".s92_round_trip";
  Conn c(facts().scratch_database);
  ASSERT_EQ(c.connect(), 0) << first_text(&c.server.diag);
  {
    Stmt ddl(c);
    ddl.run("DROP TABLE IF EXISTS " + table);
    ASSERT_EQ(ddl.run("CREATE TABLE " + table + " (LIKE kvtest.all_types)"), 0) << ddl.error();
    ASSERT_EQ(DB_EndTran(c.session, 2), 0);
  }
  std::string blob_text(40000, 'b');  // longer than one binary element
  auto* blob = static_cast<char*>(std::malloc(blob_text.size()));
  std::memcpy(blob, blob_text.data(), blob_text.size());
  // One entry per column, in table order. Several types are not the column's own, so the value is
  // converted on the way: the unsigned 65535 goes to c_integer and 200 to c_smallint, and both fit
  // there.
  const std::vector<ParamValue> values = {
      {DST_INT32, 0, bytes_of(int32_t{7})},
      {DST_WSTRING, 10, wide_text(u"\u00e9t\u00e9")},
      {DST_CSTRING, 20, {'v', 'c', 0}},
      {DST_LONG_CHAR, 0, {}},
      {DST_CSTRING, 20, {'-', '1', '2', '.', '5', 0}},
      {DST_UINT32, 0, bytes_of(uint32_t{4294967295u})},
      {DST_UINT16, 0, bytes_of(uint16_t{65535})},
      {DST_UTINYINT, 0, bytes_of(uint8_t{200})},
      {DST_FLOAT, 0, bytes_of(1.5f)},
      {DST_DOUBLE, 0, bytes_of(-2.25)},
      {DST_UINT8, 0, bytes_of(uint8_t{1})},
      {DST_LONG_BINARY, 0, bytes_of(DatasetLongValue{static_cast<int32_t>(blob_text.size()), blob})},
      {DST_DATE, 0, bytes_of(DATE_STRUCT{2024, 2, 29})},
      {DST_TIME, 0, bytes_of(TIME_STRUCT{23, 59, 58})},
      {DST_TIMESTAMP, 0, bytes_of(TIMESTAMP_STRUCT{1999, 12, 31, 23, 59, 59, 987000000})},
  };
  Stmt insert(c);
  ASSERT_EQ(insert.prepare("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", DB_STMT_DML), 0)
      << insert.error();
  ASSERT_EQ(insert.statement.paramCount, 15);
  // Two parameter sets in one execute: the values above, then (8, NULL...,
  // a 0000-00-00 date that goes as NULL).
  ASSERT_EQ(DatasetInit(&insert.params, 15), 0);
  insert.params.colCount = 15;
  for (int i = 0; i < 15; ++i) {
    insert.params.columns[i].type = values[i].type;
    // Type and width are set before DatasetRowsAlloc, which needs them to lay out the cells.
    insert.params.columns[i].width = DatasetTypeWidth(values[i].type, values[i].declared);
  }
  ASSERT_EQ(DatasetRowsAlloc(&insert.params, 2), 0);
  insert.params.rowCount = 2;
  for (int i = 0; i < 15; ++i) {
    DatasetColumn& col = insert.params.columns[i];
    // A NULL is made by writing nothing: the test depends on fresh rows having their indicators at
    // NULL. c_text gets its NULL this way, as do the second row's columns apart from id and the
    // date.
    if (!values[i].row0.empty()) {
      std::memcpy(Dataset_Cell(col, 0), values[i].row0.data(), values[i].row0.size());
      col.indicators[0] = 0;
    }
  }
  int32_t second_id = 8;
  std::memcpy(Dataset_Cell(insert.params.columns[0], 1), &second_id, 4);
  insert.params.columns[0].indicators[1] = 0;
  insert.params.columns[12].indicators[1] = 0;  // a zero date
  insert.statement.params = &insert.params;
  ASSERT_EQ(DB_Execute(insert.cursor), 0) << insert.error();
  EXPECT_EQ(insert.statement.rowCount, 2);
  ASSERT_EQ(DB_EndTran(c.session, 2), 0);

  Stmt select(c);
  ASSERT_EQ(select.prepare("SELECT * FROM " + table + " ORDER BY id", DB_STMT_SELECT), 0) << select.error();
  int atEnd = 0;
  ASSERT_EQ(select.open_and_fetch(2, &atEnd), 0) << select.error();
  ASSERT_EQ(select.rows.rowCount, 2);
  EXPECT_EQ(cell<int32_t>(select.column(0)), 7);
  // Padding counts characters, not bytes: three letters and seven blanks make ten characters but
  // twelve bytes in UTF-8.
  EXPECT_EQ(text_of(select.column(1)), "\xC3\xA9t\xC3\xA9       ");
  EXPECT_EQ(text_of(select.column(2)), "vc");
  EXPECT_EQ(select.column(3).indicators[0], -1);
  EXPECT_EQ(text_of(select.column(4)), "-12.50");
  EXPECT_EQ(text_of(select.column(5)), "4294967295");  // unsigned values never wrap
  EXPECT_EQ(cell<int32_t>(select.column(6)), 65535);
  EXPECT_EQ(cell<int16_t>(select.column(7)), 200);
  EXPECT_EQ(cell<float>(select.column(8)), 1.5f);
  EXPECT_EQ(cell<double>(select.column(9)), -2.25);
  EXPECT_EQ(cell<uint8_t>(select.column(10)), 1);
  auto back = cell<DatasetLongValue>(select.column(11));
  EXPECT_EQ(back.length, 40000);  // binary data arrives whole
  EXPECT_EQ(select.column(11).indicators[0], 0);
  auto date = cell<DATE_STRUCT>(select.column(12));
  EXPECT_EQ((std::vector<int>{date.year, date.month, date.day}), (std::vector<int>{2024, 2, 29}));
  auto time = cell<TIME_STRUCT>(select.column(13));
  EXPECT_EQ((std::vector<int>{time.hour, time.minute, time.second}), (std::vector<int>{23, 59, 58}));
  auto stamp = cell<TIMESTAMP_STRUCT>(select.column(14));
  EXPECT_EQ(stamp.fraction, 987000000u);
  EXPECT_EQ(cell<int32_t>(select.column(0), 1), 8);
  // Starts at 1 because id has a value in this row. Column 12 must be NULL as well, although its
  // indicator went out as 0.
  for (int i = 1; i < 15; ++i) EXPECT_EQ(select.column(i).indicators[1], -1) << i;

  Stmt length(c);
  ASSERT_EQ(length.prepare("SELECT length(c_varbinary) FROM " + table + " WHERE id = 7", DB_STMT_SELECT), 0);
  ASSERT_EQ(length.open_and_fetch(1, &atEnd), 0) << length.error();
  EXPECT_EQ(cell<int32_t>(length.column(0)), 40000);  // the long value went out whole
}

// ---- Transactions ----------------------------------------------------------------

TEST_F(DbConnServer, AQueryIsPreparedAgainAfterACommitAndStillRuns) {
  Conn c(facts().database);
  ASSERT_EQ(c.connect(), 0) << first_text(&c.server.diag);
  Stmt s(c);
  ASSERT_EQ(s.prepare("SELECT staff_id FROM kvtest.staff WHERE staff_id > ? ORDER BY staff_id", DB_STMT_SELECT), 0)
      << s.error();
  ASSERT_EQ(DatasetInit(&s.params, 1), 0);
  s.params.colCount = 1;
  s.params.columns[0].type = DST_INT32;
  s.params.columns[0].width = 4;
  ASSERT_EQ(DatasetRowsAlloc(&s.params, 1), 0);
  s.params.rowCount = 1;
  // Only the indicator is set, so the first open compares with the zero of a fresh cell and relies
  // on the staff ids lying above it.
  s.params.columns[0].indicators[0] = 0;
  s.statement.params = &s.params;
  int atEnd = 0;
  ASSERT_EQ(s.open_and_fetch(100, &atEnd), 0) << s.error();
  int32_t all = s.rows.rowCount;
  ASSERT_GT(all, 1);
  auto id = s.cursor->id;
  ASSERT_EQ(DB_EndTran(c.session, 2), 0);
  EXPECT_EQ(s.statement.needsReprepare, 1);
  int32_t first = cell<int32_t>(s.column(0));
  std::memcpy(Dataset_Cell(s.params.columns[0], 0), &first, 4);
  ASSERT_EQ(s.open_and_fetch(100, &atEnd), 0) << s.error();
  // The marker now holds the lowest id and the comparison is a strict >, so exactly one row drops
  // out: 12 rows would become 11. This needs unique ids and a table of at most 100 rows, the limit
  // given to each fetch.
  EXPECT_EQ(s.rows.rowCount, all - 1);
  EXPECT_EQ(s.cursor->id, id);
  EXPECT_EQ(s.statement.needsReprepare, 0);
}

TEST_F(DbConnServer, IsolationIsSetAndReadBack) {
  Conn c(facts().database);
  ASSERT_EQ(c.connect(), 0) << first_text(&c.server.diag);
  // These are the ODBC bits for read uncommitted, read committed, repeatable read and
  // serializable.
  for (int bit : {1, 2, 4, 8}) {
    EXPECT_EQ(DB_SetIsolation(c.session, bit), 0);
    EXPECT_EQ(DB_GetIsolation(c.session), bit);
  }
}

TEST_F(DbConnServer, ASerializationFailureAtCommitIsAnswered) {
  const std::string table = std::string(schema()) + ".s92_serial";
  Conn a(facts().scratch_database), b(facts().scratch_database);
  ASSERT_EQ(a.connect(), 0) << first_text(&a.server.diag);
  ASSERT_EQ(b.connect(), 0) << first_text(&b.server.diag);
  {
    Stmt ddl(a);
    ddl.run("DROP TABLE IF EXISTS " + table);
    ASSERT_EQ(ddl.run("CREATE TABLE " + table + " (g integer, v integer)"), 0) << ddl.error();
    ASSERT_EQ(ddl.run("INSERT INTO " + table + " VALUES (1, 10), (2, 20)"), 0) << ddl.error();
    ASSERT_EQ(DB_EndTran(a.session, 2), 0);
  }
  // 8 is the serializable bit. It is set after the commit above and before the first read, since
  // PostgreSQL does not change the level of a transaction that has already run a query.
  ASSERT_EQ(DB_SetIsolation(a.session, 8), 0);
  ASSERT_EQ(DB_SetIsolation(b.session, 8), 0);
  // Write skew: each reads one group and writes into the other.
  Stmt ra(a), rb(b), wa(a), wb(b);
  int atEnd = 0;
  // a reads 10 from group 1 and adds to group 2; b reads 20 from group 2 and adds to group 1. Run
  // one after the other, the second would have read 21 or 11, so no serial order fits both.
  ASSERT_EQ(ra.prepare("SELECT sum(v) FROM " + table + " WHERE g = 1", DB_STMT_SELECT), 0) << ra.error();
  ASSERT_EQ(ra.open_and_fetch(1, &atEnd), 0) << ra.error();
  ASSERT_EQ(rb.prepare("SELECT sum(v) FROM " + table + " WHERE g = 2", DB_STMT_SELECT), 0) << rb.error();
  ASSERT_EQ(rb.open_and_fetch(1, &atEnd), 0) << rb.error();
  ASSERT_EQ(wa.run("INSERT INTO " + table + " VALUES (2, 1)"), 0) << wa.error();
  ASSERT_EQ(wb.run("INSERT INTO " + table + " VALUES (1, 1)"), 0) << wb.error();
  DB_CursorClose(ra.cursor);
  DB_CursorClose(rb.cursor);
  // The first commit goes through; the conflict falls on the one that commits second, here b.
  EXPECT_EQ(DB_EndTran(a.session, 2), 0) << first_text(&a.connection.diag);
  EXPECT_EQ(DB_EndTran(b.session, 2), 15);
  auto records = take(&b.connection.diag);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].sqlstate, "40001") << records[0].text;
}

// ---- Procedure calls ---------------------------------------------------------------

TEST_F(DbConnServer, ACallReturnsItsOutputValuesIntoTheOutputDataset) {
  const std::string proc = std::string(schema()) + ".s92_proc";
  Conn c(facts().scratch_database, true);
  ASSERT_EQ(c.connect(), 0) << first_text(&c.server.diag);
  {
    Stmt ddl(c);
    ASSERT_EQ(ddl.run("CREATE OR REPLACE PROCEDURE " + proc +
                      "(a int, INOUT b int, OUT c text) LANGUAGE plpgsql AS $$ "
                      "BEGIN b := a + b; c := 'x\u00e9' || a; END $$"),
              0)
        << ddl.error();
    ASSERT_EQ(DB_EndTran(c.session, 2), 0);
  }
  Stmt call(c);
  call.statement.isCall = 1;
  ASSERT_EQ(call.prepare("CALL " + proc + "(?, ?, ?)", DB_STMT_OTHER), 0) << call.error();
  // prepare leaves this step out for statements that are not queries, but a call has output values
  // to describe.
  ASSERT_EQ(DB_DescribeOutput(call.cursor), 0) << call.error();
  ASSERT_EQ(call.statement.paramCount, 3);
  // One entry per marker, in order. The statement keeps only a pointer to this array, so it has to
  // live until DB_ExecuteCall returns.
  const DbParamBinding bindings[] = {{4, 0, 10, 0, DB_PARAM_INPUT},
                                     {4, 0, 10, 0, DB_PARAM_INOUT},
                                     {-9, 0, 10, 0, DB_PARAM_OUTPUT}};
  call.statement.bindings = bindings;
  call.statement.bindingCount = 3;
  // The parameter dataset holds the input and input-output values, the
  // output dataset the input-output and output values, in parameter order.
  const std::vector<int32_t> inTypes = {DST_INT32, DST_INT32}, outTypes = {DST_INT32, DST_WSTRING};
  // No Stmt owns this dataset, unlike call.params, so the test frees it itself at the end.
  Dataset out{};
  for (auto [d, types] : {std::pair{&call.params, &inTypes}, std::pair{&out, &outTypes}}) {
    ASSERT_EQ(DatasetInit(d, 2), 0);
    d->colCount = 2;
    for (int i = 0; i < 2; ++i) {
      d->columns[i].type = (*types)[i];
      d->columns[i].width = DatasetTypeWidth((*types)[i], 10);
    }
    ASSERT_EQ(DatasetRowsAlloc(d, 1), 0);
    d->rowCount = 1;
  }
  for (int i = 0; i < 2; ++i) {
    int32_t v = i == 0 ? 5 : 7;
    std::memcpy(Dataset_Cell(call.params.columns[i], 0), &v, 4);
    call.params.columns[i].indicators[0] = 0;
  }
  call.statement.params = &call.params;
  call.statement.outParams = &out;
  ASSERT_EQ(DB_ExecuteCall(call.cursor), 0) << call.error();
  EXPECT_EQ(out.columns[0].indicators[0], 0);
  EXPECT_EQ(cell<int32_t>(out.columns[0]), 12);
  EXPECT_EQ(out.columns[1].indicators[0], 0);
  // c is built from the literal and a, which the procedure does not change, so the two letters are
  // followed by 5.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Dataset_Cell(out.columns[1], 0))), u"x\u00e95");
  EXPECT_EQ(call.statement.rowsAvailable, 0);  // OUT values are no result set
  DatasetFree(&out);
}

}  // namespace
