// The SQL-92 back end's statement operations through its operations table
// against the PostgreSQL test server: a round trip of INSERT (an array of
// parameter sets in one execute), SELECT, UPDATE and DELETE, a query run
// once per parameter set, the maximum row count, sequence errors, server
// messages with their SQLSTATE, and escapes the server runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_exec.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "odbc/error_table.h"
#include "tests/support/pg_server_facts.h"

// The product name the core reads its registry settings under; a driver
// library gets it from its build.
const char* driver_product_name() { return "Kestrova SQL-92 statement tests"; }

namespace KV_TEST_FILE_ID {

// Dereferences the facts without a check, so it may be called only where they are known to exist.
// SetUp asserts that before a test body runs, and the default values of Options depend on it too.
const kv::test::PgServerFacts& facts() { return *kv::test::pg_server_facts(); }

using Rows = std::vector<std::vector<std::string>>;

// A cell as text; "NULL" for a null value.
std::string cell(const Dataset& d, int column, int32_t row) {
  const DatasetColumn& c = d.columns[column];
  // The indicator decides about null before any byte of the cell is looked at.
  if (c.indicators[row] == DATASET_NULL) return "NULL";
  const uint8_t* p = Dataset_Cell(c, row);
  switch (c.type) {
    case DST_INT16: {
      int16_t v;
      // Dataset_Cell gives a byte pointer, so numbers are copied out rather than read through a
      // cast pointer, which would assume an alignment.
      std::memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case DST_INT32: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case DST_CSTRING:
      // The search for the terminator stops at the column width, so a value that fills its cell
      // completely is still read within bounds.
      return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), c.width));
    case DST_LONG_CHAR: {
      // The cell of a long value holds a pointer and a length, not the text. The length alone sets
      // the end, so zero bytes inside the value are kept.
      DatasetLongValue v;
      std::memcpy(&v, p, sizeof v);
      return std::string(static_cast<const char*>(v.data), v.length);
    }
    default:
      // An unhandled type yields a text such as "type 9", which makes the comparison in the test
      // fail and shows which type arrived.
      return "type " + std::to_string(c.type);
  }
}

// A parameter dataset of (integer, text) rows, as the ODBC layer hands one over.
Dataset* int_text_params(const std::vector<std::pair<int32_t, std::string>>& rows) {
  // Allocated on the heap because the dataset outlives this function: run() passes it to
  // DRV_SetParams, and the caller must not free it afterwards.
  auto* d = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  EXPECT_EQ(DatasetInit(d, 2), 0);
  d->colCount = 2;
  // DatasetRowsAlloc receives only the dataset and a row count, so the types and widths of both
  // columns have to be in place before it is called.
  d->columns[0].type = DST_INT32;
  d->columns[0].width = 4;
  d->columns[1].type = DST_CSTRING;
  d->columns[1].width = 64;
  EXPECT_EQ(DatasetRowsAlloc(d, static_cast<int32_t>(rows.size())), 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    int32_t row = static_cast<int32_t>(i);
    std::memcpy(Dataset_Cell(d->columns[0], row), &rows[i].first, 4);
    // At most 63 bytes and the terminator are written, to match the column width of 64; a longer
    // text would be cut.
    std::snprintf(reinterpret_cast<char*>(Dataset_Cell(d->columns[1], row)), 64, "%s", rows[i].second.c_str());
    d->columns[0].indicators[row] = d->columns[1].indicators[row] = 0;
  }
  // The row count is what tells the driver how many parameter sets there are: three rows mean
  // three runs of the statement.
  d->rowCount = static_cast<int32_t>(rows.size());
  return d;
}

// Joins all message texts of a handle without separators, so tests search for a part of the result
// or check its start. It takes the server handle as well as statement handles, and the texts are
// copied before the driver's list is freed.
std::string messages(BackendHandle handle) {
  DrvMessages out{};
  EXPECT_EQ(DVZ_GetErrors(handle, &out), 0);
  std::string text;
  for (int32_t i = 0; i < out.count; ++i)
    if (out.texts[i]) text += out.texts[i];
  DrvMessages_Free(&out);
  return text;
}

// How a test connects.
struct Options {
  std::string database = facts().scratch_database;
  std::string user = facts().user;
  std::string password = facts().password;
  std::string host = facts().host;
  // Zero means no limit from the data source; a test that wants one sets it before calling
  // connect().
  int32_t maxRows = 0;
  bool readOnly = false;
};

// Holds one server handle per test and records each connection and statement made through
// connect() and statement(), so tests never release handles themselves. The usual path is
// connect(), statement(), then must_run() or run(), and fetch_all() for the rows. query() joins
// the last two steps.
class QvExecServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no test server: run through ctest";
    ASSERT_EQ(backend_register(&record_), 0);
    ops = record_.ops;
    SrvOpenArgs args{nullptr, nullptr};
    ASSERT_EQ(ops->DRV_SrvOpen(&args, &server_), 0);
  }
  void TearDown() override {
    // Handles go in the reverse order of their dependence: statements, then the connections they
    // were allocated on, then the server.
    for (BackendHandle s : statements_) ops->DRV_FreeStmt(s);
    for (BackendHandle c : connections_) ops->DRV_Disconnect(c);
    ops->DRV_SrvClose(server_);
  }

  BackendHandle connect(const Options& o = {}) {
    // The settings reach the driver through a shared pending object, not through ConnectParams, so
    // they must be filled before DRV_Connect. Clearing it first keeps values of an earlier
    // connection out of this one.
    QvSettings& pending = QV_PendingSettings();
    QV_ClearSettings(&pending);
    pending.fromSetup = true;  // as the data-source setup leaves them
    pending.maxRows = o.maxRows;
    std::string options = "-H '" + o.host + "' -S " + facts().port;
    // The parameters only point into the strings of `o` and `options`, which both live until
    // DRV_Connect has returned.
    ConnectParams params{};
    params.database = o.database.c_str();
    params.databaseOptions = options.c_str();
    params.user = o.user.c_str();
    params.password = o.password.c_str();
    params.readOnly = o.readOnly;
    BackendHandle handle = 0;
    EXPECT_EQ(ops->DRV_Connect(server_, &params, &handle), 0) << messages(server_);
    connections_.push_back(handle);
    return handle;
  }
  BackendHandle statement(BackendHandle connection) {
    BackendHandle handle = 0;
    EXPECT_EQ(ops->DRV_AllocStmt(connection, &handle), 0);
    statements_.push_back(handle);
    return handle;
  }
  // Prepares and executes; the first failing step's code.
  int run(BackendHandle s, const std::string& sql, Dataset* params = nullptr) {
    // Each step runs only if the one before it returned 0, so the result alone does not tell which
    // step failed. Parameters are set after the prepare and before the execute.
    if (int rc = ops->DRV_Prepare(s, sql.c_str()); rc != 0) return rc;
    // The dataset is handed over: the statement frees it.
    if (params)
      if (int rc = ops->DRV_SetParams(s, params); rc != 0) return rc;
    return ops->DRV_Execute(s);
  }
  // Done, possibly with the server's notices (DROP ... IF EXISTS) as warnings.
  void must_run(BackendHandle s, const std::string& sql, Dataset* params = nullptr) {
    int rc = run(s, sql, params);
    // A failed assertion here ends this helper, not the test that called it; the code, the SQL and
    // the server's messages are printed with it.
    ASSERT_TRUE(rc == 0 || rc == DB_WARNING) << rc << " " << sql << "\n" << messages(s);
  }
  int64_t row_count(BackendHandle s) {
    // Starts at -1 so that a call that writes nothing cannot pass for a count of zero.
    int32_t rows = -1;
    int16_t length = 0;
    EXPECT_EQ(ops->DRV_GetInfo(s, MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_BACKEND, 0),
                               &rows, 4, &length),
              0);
    return rows;
  }
  // Every row still to come, fetched `block` rows at a time.
  Rows fetch_all(BackendHandle s, int32_t block = 50) {
    Rows rows;
    // Only an empty block ends the loop, not a short one. Ten rows in blocks of three can come as
    // 3, 3, 3 and 1, and a further fetch then reports none. A failed fetch counts as empty, so an
    // error cannot loop forever.
    for (;;) {
      Dataset d{};
      int rc = ops->DRV_Fetch(s, block, &d);
      EXPECT_EQ(rc, 0) << messages(s);
      int32_t n = rc == 0 ? d.rowCount : 0;
      for (int32_t r = 0; r < n; ++r) {
        rows.emplace_back();
        for (int c = 0; c < d.colCount; ++c) rows.back().push_back(cell(d, c, r));
      }
      // Freed before the exit test so that the last, empty dataset is released too. The cells have
      // been copied into strings by then.
      DatasetFree(&d);
      if (n == 0) return rows;
    }
  }
  Rows query(BackendHandle s, const std::string& sql) {
    must_run(s, sql);
    return fetch_all(s);
  }
  // A schema of this program's own in the scratch database, made by the
  // administrator once.
  std::string schema() {
    // The static initializer runs once per process, in whichever test asks first, and uses that
    // test's fixture for the administrator's connection. That connection closes with the test,
    // while the schema stays for the later ones. IF NOT EXISTS lets a later run of the program
    // find it already there.
    static bool made = [this] {
      Options admin;
      admin.user = facts().admin_user;
      admin.password = "";
      // The administrator comes in through the server's socket directory with an empty password.
      // AUTHORIZATION makes the ordinary test user the owner, so the tests can create tables in
      // the schema without further grants.
      admin.host = facts().socket_dir;
      must_run(statement(connect(admin)),
               "CREATE SCHEMA IF NOT EXISTS s92_exec AUTHORIZATION \"" + facts().user + "\"");
      return true;
    }();
    (void)made;
    return "s92_exec";
  }
  // A table of this program's own, empty.
  std::string table(BackendHandle c, const std::string& name, const std::string& columns) {
    BackendHandle s = statement(c);
    std::string qualified = schema() + "." + name;
    // Dropping first removes rows and column definitions left by an earlier run. If there is no
    // such table the server only sends a notice, which must_run accepts.
    must_run(s, "DROP TABLE IF EXISTS " + qualified);
    must_run(s, "CREATE TABLE " + qualified + " (" + columns + ")");
    return qualified;
  }

  const DriverOps* ops = nullptr;

 private:
  BackendRecord record_{0, nullptr};
  BackendHandle server_ = 0;
  std::vector<BackendHandle> connections_, statements_;
};

TEST_F(QvExecServer, InsertSelectUpdateDeleteRoundTrip) {
  BackendHandle c = connect();
  const std::string t = table(c, "round", "id integer PRIMARY KEY, name varchar(40)");
  BackendHandle s = statement(c);
  // Three parameter sets in one execute: each row is counted.
  must_run(s, "INSERT INTO " + t + " VALUES (?, ?)", int_text_params({{1, "one"}, {2, "zwei é"}, {3, "🙂"}}));
  // The count is the sum over the parameter sets, 1 + 1 + 1, and the next check shows that they do
  // not appear as three separate results.
  EXPECT_EQ(row_count(s), 3);
  EXPECT_EQ(ops->DRV_MoreResults(s), DRVERR_NO_MORE_RESULTS);
  EXPECT_EQ(query(s, "SELECT id, name FROM " + t + " ORDER BY id"),
            (Rows{{"1", "one"}, {"2", "zwei é"}, {"3", "🙂"}}));
  must_run(s, "UPDATE " + t + " SET name = name || '!' WHERE id >= 2");
  // Rows 2 and 3 match the condition; the delete below then takes only row 1, which leaves the two
  // changed names.
  EXPECT_EQ(row_count(s), 2);
  must_run(s, "DELETE FROM " + t + " WHERE id = 1");
  EXPECT_EQ(row_count(s), 1);
  // Autocommit: another connection sees every change.
  EXPECT_EQ(query(statement(connect()), "SELECT id, name FROM " + t + " ORDER BY id"),
            (Rows{{"2", "zwei é!"}, {"3", "🙂!"}}));
}

TEST_F(QvExecServer, AQueryRunsOncePerParameterSet) {
  BackendHandle s = statement(connect());
  // The helper always supplies two columns, so the second marker is there to use up the text. No
  // text is empty, so the condition holds and staff_id alone selects the row.
  must_run(s, "SELECT name FROM kvtest.staff WHERE staff_id = ? AND ? <> ''",
           int_text_params({{1, "x"}, {3, "y"}, {2, "z"}}));
  std::vector<std::string> names;
  // The first result is current right after the execute, so it is fetched before DRV_MoreResults
  // moves on to the next. The ids 1, 3, 2 are out of order on purpose: the names must follow the
  // parameter sets, not the table.
  do {
    for (const auto& row : fetch_all(s)) names.push_back(row[0]);
  } while (ops->DRV_MoreResults(s) == 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Carl", "Blaise"}));
  // Asking again after the end gives the same answer instead of starting over.
  EXPECT_EQ(ops->DRV_MoreResults(s), DRVERR_NO_MORE_RESULTS);
}

TEST_F(QvExecServer, TheMaximumRowCountCutsAResult) {
  const OptionId maxRows = MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_ATTRIBUTE, 1);
  const std::string series = "SELECT g FROM generate_series(1, 100) g ORDER BY g";
  struct Case {
    const char* name;
    int32_t dataSource, statement;
    size_t rows;
  };
  // Each limit is tried alone: 10 on the statement, 7 from the data source, and neither, where all
  // 100 rows must come.
  const Case cases[] = {{"statement", 0, 10, 10}, {"data source", 7, 0, 7}, {"none", 0, 0, 100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.maxRows = k.dataSource;
    BackendHandle s = statement(connect(o));
    // With a zero the option is left untouched, so the data source's limit is what applies to the
    // statement.
    if (k.statement) {
      ASSERT_EQ(ops->DRV_SetOption(s, maxRows, &k.statement), 0);
    }
    must_run(s, series);
    // Blocks of three divide neither 10 nor 7, so the limit falls inside a block: for 10 it is
    // reached at the first row of the fourth.
    Rows rows = fetch_all(s, 3);
    ASSERT_EQ(rows.size(), k.rows);
    // The series is sorted and starts at 1, so the last value equals the count only if the first
    // rows were kept, without gaps.
    EXPECT_EQ(rows.back()[0], std::to_string(k.rows));
    // Executed again, the count starts over.
    EXPECT_EQ(query(s, series).size(), k.rows);
  }
}

TEST_F(QvExecServer, SequenceAndParameterErrors) {
  BackendHandle s = statement(connect());
  Dataset d{};
  // Nothing has been prepared yet; the fetch below fails in the same way because its statement is
  // prepared but not executed.
  EXPECT_EQ(ops->DRV_Execute(s), DRVERR_SEQUENCE);
  ASSERT_EQ(ops->DRV_Prepare(s, "SELECT 1"), 0);
  EXPECT_EQ(ops->DRV_Fetch(s, 1, &d), DRVERR_SEQUENCE);
  ASSERT_EQ(ops->DRV_Prepare(s, "SELECT name FROM kvtest.staff WHERE staff_id = ?"), 0);
  // The text has one marker and no dataset was set, so the mismatch is reported by the execute,
  // not by the prepare.
  EXPECT_EQ(ops->DRV_Execute(s), QV_ERR_WRONG_PARAM_COUNT);
  EXPECT_NE(messages(s).find("[SQLSTATE:07001]"), std::string::npos);
  void* data = nullptr;
  int64_t length = 0, total = 0;
  int32_t type = 0;
  EXPECT_EQ(ops->DRV_GetData(s, 1, 0, 0, &data, &length, &type, &total), DRVERR_NOT_CAPABLE);
  // The same call without output pointers gives a different code, so the arguments are checked
  // before the missing capability is reported.
  EXPECT_EQ(ops->DRV_GetData(s, 1, 0, 0, nullptr, nullptr, nullptr, nullptr), DRVERR_INVALID_ARGUMENT);

  Options readOnly;
  readOnly.readOnly = true;
  BackendHandle r = statement(connect(readOnly));
  // On a read-only connection the statement is refused when prepared. The query below shows that
  // reading still works on the same handle and that the table kept its three rows.
  EXPECT_EQ(ops->DRV_Prepare(r, "INSERT INTO kvtest.staff VALUES (9)"), QV_ERR_READ_ONLY);
  EXPECT_EQ(ops->DRV_Execute(r), DRVERR_SEQUENCE);  // left unprepared
  EXPECT_EQ(query(r, "SELECT count(*) FROM kvtest.staff"), (Rows{{"3"}}));
}

TEST_F(QvExecServer, ServerMessagesCarryTheMappedSqlstate) {
  BackendHandle c = connect();
  const std::string t = table(c, "dup", "id integer PRIMARY KEY");
  BackendHandle s = statement(c);
  struct Case {
    std::string sql;
    int code;
    const char* state;
  };
  // A missing table and a syntax error share code 68, so only the SQLSTATE tells them apart. The
  // last two share the general code in the same way.
  const Case cases[] = {
      {"SELECT * FROM no_such_table_s92", 68, "42S02"},
      {"SELEKT 1", 68, "42000"},
      {"INSERT INTO " + t + " VALUES (1), (1)", DRVERR_GENERAL, "23000"},
      {"SELECT 1 / 0", DRVERR_GENERAL, "22012"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    int rc = run(s, k.sql);
    // An error may appear only when rows are produced, so a statement that executes is given one
    // fetch before its code is compared.
    if (rc == 0) {
      Dataset d{};
      rc = ops->DRV_Fetch(s, 10, &d);
      DatasetFree(&d);
    }
    EXPECT_EQ(rc, k.code);
    std::string text = messages(s);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(text.rfind("[Devevoza Server]", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("[SQLSTATE:") + k.state + "]"), std::string::npos) << text;
  }
  // The connection is usable after each failure, and nothing was inserted.
  EXPECT_EQ(query(s, "SELECT count(*) FROM " + t), (Rows{{"0"}}));
}

TEST_F(QvExecServer, EscapesReachTheServerInAFormItRuns) {
  struct Case {
    const char* expression;
    const char* value;  // the expression as text
  };
  // Each expression uses one escape or nests several. The timestamp values show that fractions
  // keep their digits without padding: .5 stays .5 and .123 stays .123.
  const Case cases[] = {
      {"{fn CONVERT({d '2001-02-03'}, SQL_DATE)}", "2001-02-03"},
      {"{fn CONVERT({t '04:05:06'}, SQL_TIME)}", "04:05:06"},
      {"{fn CONVERT({ts '2001-02-03 04:05:06.5'}, SQL_TIMESTAMP)}", "2001-02-03 04:05:06.5"},
      {"{fn CONVERT({ts '2001-02-03 04:05:06.123'}, SQL_TIMESTAMP)}", "2001-02-03 04:05:06.123"},
      {"{fn ucase('abc')}", "ABC"},
      {"{fn lcase('ABC')}", "abc"},
      {"{fn length('abcd')}", "4"},
      {"{fn concat('a', 'b')}", "ab"},
      {"{fn substring('abcdef', 2, 3)}", "bcd"},
      {"{fn left('abcdef', 2)}", "ab"},
      {"{fn right('abcdef', 2)}", "ef"},
      {"{fn ltrim('  a')}", "a"},
      {"{fn locate('c', 'abc')}", "3"},
      {"{fn space(2)}", "  "},
      {"{fn abs(-3)}", "3"},
      {"{fn mod(7, 3)}", "1"},
      {"{fn power(2, 3)}", "8"},
      {"{fn sqrt(16)}", "4"},
      {"{fn floor(2.5)}", "2"},
      {"{fn ceiling(2.5)}", "3"},
      {"{fn round(2.567, 2)}", "2.57"},
      {"{fn ifnull(NULL, 5)}", "5"},
      {"{fn year({d '2001-02-03'})}", "2001"},
      {"{fn month({ts '2001-02-03 04:05:06'})}", "2"},
      {"{fn dayofmonth({d '2001-02-03'})}", "3"},
      {"{fn hour({t '04:05:06'})}", "4"},
      {"{fn user()}", facts().user.c_str()},
      {"{fn dbname()}", facts().scratch_database.c_str()},
      {"{fn CONVERT('12', SQL_INTEGER)} + 1", "13"},
      {"{fn CONVERT(12, SQL_CHAR)} || 'x'", "12x"},
      {"{fn CONVERT(2.5, SQL_NUMERIC)}", "2.5"},
      {"{fn CONVERT({fn CONVERT('7', SQL_SMALLINT)}, SQL_VARCHAR)}", "7"},
  };
  BackendHandle s = statement(connect());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expression);
    // An outer conversion to text lets one comparison serve every result type. For example, {fn
    // length('abcd')} is sent inside {fn CONVERT(..., SQL_VARCHAR)} and comes back as "4".
    std::string sql = std::string("SELECT {fn CONVERT(") + k.expression + ", SQL_VARCHAR)}";
    EXPECT_EQ(query(s, sql), (Rows{{k.value}})) << messages(s);
  }
}

TEST_F(QvExecServer, OuterJoinsAndCallsRun) {
  BackendHandle c = connect();
  const std::string log = table(c, "log", "n integer");
  BackendHandle s = statement(c);
  must_run(s, "CREATE OR REPLACE PROCEDURE " + schema() + ".touch(n integer) LANGUAGE sql AS $$ INSERT INTO " + log +
                  " VALUES (n) $$");
  // The two calls differ in letter case and in the blanks inside the braces, and both must be
  // recognised. Each adds its argument to the log table, which proves that it ran.
  must_run(s, "{call " + schema() + ".touch(4)}");
  must_run(s, "{ CALL " + schema() + ".touch(5) }");
  EXPECT_EQ(query(s, "SELECT n FROM " + log + " ORDER BY n"), (Rows{{"4"}, {"5"}}));
  // Offices without staff come with NULLs, from either side.
  const Rows expected{{"Berlin", "Ada"}, {"Hamburg", "NULL"}, {"Lyon", "Blaise"}};
  // Hamburg has no staff member, so its row exists only because the outer join keeps the offices.
  // The second query swaps the tables and the direction and must give the same rows.
  EXPECT_EQ(query(s, "SELECT o.city, s.name FROM {oj kvtest.region_office o LEFT OUTER JOIN kvtest.staff s "
                     "ON s.country = o.country AND s.office_no = o.office_no} ORDER BY 1"),
            expected);
  EXPECT_EQ(query(s, "SELECT o.city, s.name FROM {oj kvtest.staff s RIGHT OUTER JOIN kvtest.region_office o "
                     "ON s.country = o.country AND s.office_no = o.office_no} WHERE o.city <> 'Paris' ORDER BY 1"),
            expected);
}

TEST_F(QvExecServer, NativeSqlShowsTheRewrittenText) {
  BackendHandle c = connect();
  const char* in = "SELECT {fn ucase(x)}, {ts '2001-02-03 04:05:06.5'} FROM t";
  // The function name gains a schema prefix, and the timestamp becomes a plain literal with its
  // fraction filled to six digits, .5 to .500000.
  const std::string out = "SELECT  sysdevevoza.ucase(x), '2001/02/03 04:05:06.500000' FROM t";
  char buffer[128];
  int32_t length = 0;
  ASSERT_EQ(ops->DRV_NativeSql(c, in, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(buffer, out);
  EXPECT_EQ(length, static_cast<int32_t>(out.size()));
  // A buffer of 10 takes nine characters, "SELECT  s", and the terminator. The reported length is
  // still that of the whole text, so a caller can size a second attempt.
  ASSERT_EQ(ops->DRV_NativeSql(c, in, buffer, 10, &length), DRVERR_TRUNCATED);
  EXPECT_EQ(std::string(buffer), out.substr(0, 9));
  EXPECT_EQ(length, static_cast<int32_t>(out.size()));
  // A translation beyond 16-bit lengths arrives whole with its full length.
  const std::string longText = "SELECT '" + std::string(70000, 'x') + "' FROM t";
  // The text is 8 + 70000 + 8 = 70016 characters long, beyond the 65535 that 16 bits can hold, and
  // the buffer has one more byte for the terminator.
  std::vector<char> large(longText.size() + 1);
  ASSERT_EQ(ops->DRV_NativeSql(c, longText.c_str(), large.data(), static_cast<int32_t>(large.size()), &length), 0);
  EXPECT_EQ(std::string(large.data()), longText);
  EXPECT_EQ(length, static_cast<int32_t>(longText.size()));
  // No connection was given this handle, so the call must refuse it rather than translate.
  EXPECT_EQ(ops->DRV_NativeSql(0x7777, in, buffer, sizeof buffer, &length), DRVERR_INVALID_ARGUMENT);
}

}  // namespace
