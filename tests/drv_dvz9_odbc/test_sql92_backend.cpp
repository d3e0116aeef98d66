// The SQL-92 back end's own operations through the table it registers,
// against the PostgreSQL test server: the server handle, connect failures,
// the describe of every fixture type, transaction control, a commit that
// the server refuses, and the commit at an early cursor close.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "drv_dvz9/db_conn.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_setup.h"
#include "odbc/connection.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "odbc/error_table.h"
#include "tests/support/pg_server_facts.h"

// The product name the core reads its registry settings under; a driver
// library gets it from its build.
const char* driver_product_name() { return "Kestrova SQL-92 back-end tests"; }

namespace KV_TEST_FILE_ID {

// The pointer is dereferenced unchecked, so SetUp asserts it is not null before a test body runs.
// Options calls this in its default member values, so building an Options needs the facts to be
// there too.
const kv::test::PgServerFacts& facts() { return *kv::test::pg_server_facts(); }

// Joins SQLSTATE and text with a space, so the first five characters are the state, which the
// tests cut out with substr(0, 5). Only the head of the list is read, and an empty list gives an
// empty string.
std::string first_record(const DvzDiagList& list) {
  return list.head ? std::string(list.head->sqlstate) + " " + list.head->text : "";
}

// How a test connects.
struct Options {
  std::string database = facts().database;
  std::string password = facts().password;
  std::string user = facts().user;
  std::string host = facts().host;
  bool wide = false;
  bool readOnly = false;
  int32_t noAutoCommit = 0;
  int32_t maxRows = 0;
  int32_t defaultIsolation = 0;
};

// Each test gets its own server handle. The helpers record every connection and statement they
// open, so a test can drop a handle and leave the clean-up to TearDown.
class Sql92Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no test server: run through ctest";
    // Registration fills the record with the operations table, and the DRV_ calls in these tests
    // go through that table.
    ASSERT_EQ(backend_register(&record), 0);
    ops = record.ops;
    SrvOpenArgs args{nullptr, nullptr};
    ASSERT_EQ(ops->DRV_SrvOpen(&args, &server), 0);
  }
  // Runs from the inside out: statements, then connections, then the server. It also runs when
  // SetUp fails early; the lists are then empty and server is 0, so the null ops is not touched.
  void TearDown() override {
    for (BackendHandle s : statements) ops->DRV_FreeStmt(s);
    for (BackendHandle c : connections) {
      QvConnection* conn = QV_Connection(c);
      // Several tests end with a cursor open or work uncommitted, so an active transaction is
      // rolled back before its connection is dropped.
      if (conn && conn->transactionActive) ops->DRV_Rollback(c);
      ops->DRV_Disconnect(c);
    }
    if (server) ops->DRV_SrvClose(server);
  }

  // Connects with the settings block the data-source setup would leave.
  int connect(const Options& o, BackendHandle* handle) {
    // The pending block is shared state reached by reference, and it has to be filled before
    // DRV_Connect. Clearing it first keeps one connect's values, such as maxRows 50, from carrying
    // over into the next.
    QvSettings& pending = QV_PendingSettings();
    QV_ClearSettings(&pending);
    pending.fromSetup = true;  // as the data-source setup leaves them
    pending.noAutoCommit = o.noAutoCommit;
    pending.maxRows = o.maxRows;
    pending.defaultIsolation = o.defaultIsolation;
    // The host is quoted because it can also be a socket directory, as it is in schema().
    std::string options = "-H '" + o.host + "' -S " + facts().port;
    std::string marker = o.wide ? "\x57\x7F\x01\x01" : "";
    ConnectParams params{};
    // A narrow connection passes null here, not an empty string. The pointers in params borrow
    // from o, marker and options, which all outlive the DRV_Connect call.
    params.serverOptions = marker.empty() ? nullptr : marker.c_str();
    params.database = o.database.c_str();
    params.databaseOptions = options.c_str();
    params.user = o.user.c_str();
    params.password = o.password.c_str();
    params.readOnly = o.readOnly;
    int rc = ops->DRV_Connect(server, &params, handle);
    // A refused connect has nothing to disconnect, so only a successful one is recorded for
    // TearDown.
    if (rc == 0) connections.push_back(*handle);
    return rc;
  }
  // For tests that need the connect to succeed. A failure is reported from the server handle's
  // diagnostics, since no connection exists to hold them, and the returned handle then does not
  // name an open connection.
  BackendHandle connect(const Options& o = Options{}) {
    BackendHandle handle = 0;
    EXPECT_EQ(connect(o, &handle), 0) << first_record(Backend_Server(server)->diag);
    return handle;
  }
  BackendHandle statement(BackendHandle connection) {
    BackendHandle handle = 0;
    EXPECT_EQ(ops->DRV_AllocStmt(connection, &handle), 0);
    statements.push_back(handle);
    return handle;
  }
  // Runs a statement that is not a query as the execution code will: the
  // transaction begins first.
  int run(BackendHandle connection, const std::string& sql) {
    BackendHandle s = statement(connection);
    QV_TxnControl(QV_Connection(connection), 1);
    if (int rc = ops->DRV_Prepare(s, sql.c_str()); rc != 0) return rc;
    return DB_Execute(QV_Statement(s)->dbCursor);
  }
  // Opens a query and fetches one row, as the execution code will.
  BackendHandle open_query(BackendHandle connection, const std::string& sql) {
    BackendHandle s = statement(connection);
    QvStatement* st = QV_Statement(s);
    QV_TxnControl(QV_Connection(connection), 1);
    EXPECT_EQ(ops->DRV_Prepare(s, sql.c_str()), 0) << first_record(st->diag);
    EXPECT_EQ(DB_CursorDeclare(st->dbCursor), 0) << first_record(st->diag);
    EXPECT_EQ(DB_CursorOpen(st->dbCursor), 0) << first_record(st->diag);
    // The cursor is driven directly through the DB_ calls, so the statement's executed mark is set
    // by hand.
    st->executed = 1;
    Dataset rows{};
    int atEnd = 0;
    // The one-row buffer is laid out from the column descriptions, so it can only be built after
    // the prepare. It is freed once the row is fetched, while the cursor stays open, and the tests
    // rely on the transaction that this keeps active.
    EXPECT_EQ(DatasetInitFromColDescs(st->columns, st->columnCount, 1, &rows), 0);
    EXPECT_EQ(DB_Fetch(st->dbCursor, &rows, &atEnd), 0) << first_record(st->diag);
    DatasetFree(&rows);
    return s;
  }

  // A schema of this program's own in the scratch database.
  std::string schema() {
    // A function-local static, so the schema is made once per process by whichever test asks
    // first. The captured this is used only during that call, and the admin connection is closed
    // by that same test's TearDown.
    static bool made = [this] {
      Options admin;
      admin.database = facts().scratch_database;
      admin.user = facts().admin_user;
      admin.password = "";
      admin.host = facts().socket_dir;
      BackendHandle c = connect(admin);
      // IF NOT EXISTS accepts a schema left by an earlier run. AUTHORIZATION makes the ordinary
      // test user its owner, so that user's connections can create tables in it.
      EXPECT_EQ(
          run(c, "CREATE SCHEMA IF NOT EXISTS s92_odbc AUTHORIZATION \"" + facts().user + "\""), 0);
      // run() leaves its transaction open, and without this commit TearDown would roll the new
      // schema back.
      EXPECT_EQ(ops->DRV_Commit(c), 0);
      return true;
    }();
    (void)made;
    return "s92_odbc";
  }

  BackendRecord record{0, nullptr};
  const DriverOps* ops = nullptr;
  BackendHandle server = 0;
  std::vector<BackendHandle> connections, statements;
};

// Opens are counted on one handle. SetUp's open and this one make two, so the first close leaves
// the handle valid, the second ends it, and a third is an invalid argument.
TEST_F(Sql92Backend, OneServerHandleLivesUntilItsLastClose) {
  BackendHandle again = 0;
  SrvOpenArgs args{nullptr, nullptr};
  ASSERT_EQ(ops->DRV_SrvOpen(&args, &again), 0);
  EXPECT_EQ(again, server);
  EXPECT_EQ(ops->DRV_SrvClose(again), 0);
  EXPECT_NE(Backend_Server(server), nullptr);
  EXPECT_EQ(ops->DRV_SrvClose(server), 0);
  EXPECT_EQ(Backend_Server(server), nullptr);
  EXPECT_EQ(ops->DRV_SrvClose(server), DRVERR_INVALID_ARGUMENT);
  // Already closed above; zero makes TearDown skip its own close.
  server = 0;
}

TEST_F(Sql92Backend, ARefusedConnectLeavesTheServersMessage) {
  Options wrong;
  wrong.password = "not-the-password-s92";
  // Starts at a value other than 0, so the check below proves that the failed connect itself reset
  // the handle.
  BackendHandle handle = 7;
  EXPECT_EQ(connect(wrong, &handle), DRVERR_CONNECTION_REJECTED);
  EXPECT_EQ(handle, 0u);
  std::string message = first_record(Backend_Server(server)->diag);
  // 28P01 is PostgreSQL's state for a failed password. The message must also not repeat the
  // password that was tried.
  EXPECT_EQ(message.substr(0, 5), "28P01") << message;
  EXPECT_EQ(message.find(wrong.password), std::string::npos) << message;
}

// size is compared with the described precision and digits with the scale. The two type codes
// differ only for character columns.
struct Expected {
  const char* column;
  int32_t sqlNarrow, sqlWide, size, digits;
};

TEST_F(Sql92Backend, PrepareDescribesEveryFixtureType) {
  // Matched by position, so the order must be the table's column order. Sizes of time types count
  // characters: hh:mm:ss is 8, and a point with 6 digits makes 15; a timestamp's 19 become 26 the
  // same way.
  const Expected expected[] = {
      {"id", SQL_INTEGER, SQL_INTEGER, 10, 0},
      {"c_char", SQL_CHAR, SQL_WCHAR, 10, 0},
      {"c_varchar", SQL_VARCHAR, SQL_WVARCHAR, 20, 0},
      // Unbounded text and binary data arrive whole: long types.
      {"c_text", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, 1073741823, 0},
      // esql92's NUMERIC is reported as SQL_DECIMAL; 64-bit integers are
      // described as NUMERIC(19,0), so they arrive whole.
      {"c_numeric", SQL_DECIMAL, SQL_DECIMAL, 10, 2},
      {"c_bigint", SQL_DECIMAL, SQL_DECIMAL, 19, 0},
      {"c_integer", SQL_INTEGER, SQL_INTEGER, 10, 0},
      {"c_smallint", SQL_SMALLINT, SQL_SMALLINT, 5, 0},
      {"c_real", SQL_REAL, SQL_REAL, 7, 0},
      {"c_double", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
      {"c_bit", SQL_BIT, SQL_BIT, 1, 0},
      {"c_varbinary", SQL_LONGVARBINARY, SQL_LONGVARBINARY, 1073741823, 0},
      {"c_date", SQL_TYPE_DATE, SQL_TYPE_DATE, 10, 0},
      {"c_time", SQL_TYPE_TIME, SQL_TYPE_TIME, 15, 6},
      {"c_timestamp", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6},
  };
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    Options o;
    o.wide = wide;
    BackendHandle c = connect(o);
    int32_t version = 3;
    // Set before the prepare, because the expected date and time codes are the ODBC 3 ones.
    ASSERT_EQ(ops->DRV_SetOption(c, OPT_ODBC_VERSION, &version), 0);
    BackendHandle s = statement(c);
    ASSERT_EQ(ops->DRV_Prepare(s, "SELECT * FROM kvtest.all_types"), 0)
        << first_record(QV_Statement(s)->diag);
    int32_t count = 0;
    ColumnDesc* columns = nullptr;
    ASSERT_EQ(ops->DRV_DescribeCols(s, &count, &columns), 0);
    // Must stop the test on a mismatch, since the loop below indexes expected by count.
    ASSERT_EQ(count, 15);
    for (int i = 0; i < count; ++i) {
      const Expected& e = expected[i];
      SCOPED_TRACE(e.column);
      EXPECT_STREQ(columns[i].name, e.column);
      EXPECT_EQ(columns[i].sqlType, wide ? e.sqlWide : e.sqlNarrow);
      EXPECT_EQ(columns[i].precision, e.size);
      EXPECT_EQ(columns[i].scale, e.digits);
      // The low four bits of flags carry the nullability code; only id, the first column, is
      // declared not null.
      EXPECT_EQ(columns[i].flags & 0xF, i == 0 ? SQL_NO_NULLS : SQL_NULLABLE);
    }
    // The described array belongs to the caller, who frees it with its count.
    ColDescArrayFree(columns, count);
  }
}

TEST_F(Sql92Backend, TheDefaultIsolationIsSetAtConnect) {
  struct Case {
    const char* setting;  // DefaultTxnIso as written in odbc.ini
    int32_t configured;
    int32_t level;  // what the connection reports once open
  };
  // configured is both what parsing must yield and what the connect is given. "Serializable"
  // parses to 8 and is reported as serializable, while "serializable" does not match and parses to
  // 2, which is read committed.
  const Case cases[] = {
      {"", 0, SQL_TXN_READ_COMMITTED},  // the server's own default
      {"Read Uncommitted", 1, SQL_TXN_READ_UNCOMMITTED},
      {"Repeatable Read", 4, SQL_TXN_REPEATABLE_READ},
      {"Serializable", 8, SQL_TXN_SERIALIZABLE},
      {"serializable", 2, SQL_TXN_READ_COMMITTED},  // compared exactly
  };
  const OptionId isolation =
      MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_ATTRIBUTE, 108);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(QV_ParseIsolation(c.setting), c.configured);
    Options o;
    o.defaultIsolation = c.configured;
    BackendHandle conn = connect(o);
    int32_t level = 0;
    int16_t length = 0;
    ASSERT_EQ(ops->DRV_GetInfo(conn, isolation, &level, 4, &length), 0);
    EXPECT_EQ(level, c.level);
  }
}

TEST_F(Sql92Backend, TheDataSourcesMaxRowsIsACeiling) {
  struct Case {
    int32_t configured, requested, answer, stored;
  };
  // Zero means no limit. Under a ceiling of 50, a request for 10 is kept, while 0 and 60 both end
  // as 50 with the changed answer. With no ceiling, 70 is stored as asked.
  const Case cases[] = {
      {50, 0, DRVERR_OPTION_CHANGED, 50},
      {50, 10, 0, 10},
      {50, 60, DRVERR_OPTION_CHANGED, 50},
      {0, 0, 0, 0},
      {0, 70, 0, 70},
  };
  const OptionId maxRows =
      MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_ATTRIBUTE, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + " " + std::to_string(c.requested));
    Options o;
    o.maxRows = c.configured;
    BackendHandle s = statement(connect(o));
    int32_t stored = -1;
    int16_t length = 0;
    ASSERT_EQ(ops->DRV_GetInfo(s, maxRows, &stored, 4, &length), 0);
    EXPECT_EQ(stored, c.configured);  // a statement starts at the data source's value
    EXPECT_EQ(ops->DRV_SetOption(s, maxRows, &c.requested), c.answer);
    ASSERT_EQ(ops->DRV_GetInfo(s, maxRows, &stored, 4, &length), 0);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(Sql92Backend, TransactionControlByMode) {
  BackendHandle autocommit = connect();
  QvConnection* a = QV_Connection(autocommit);
  EXPECT_EQ(a->autocommit, 1);
  // Nothing active: commit and rollback do nothing.
  EXPECT_EQ(ops->DRV_Commit(autocommit), 0);
  EXPECT_EQ(ops->DRV_Rollback(autocommit), 0);
  EXPECT_EQ(QV_TxnControl(a, 3), DRVERR_NOT_CAPABLE);
  // Autocommit off with a query's transaction open rolls it back.
  BackendHandle query = open_query(autocommit, "SELECT id FROM kvtest.all_types");
  // Even under autocommit, the open cursor keeps its transaction active after the fetch.
  EXPECT_EQ(a->transactionActive, 1);
  EXPECT_EQ(QV_TxnControl(a, 5), 0);
  EXPECT_EQ(a->transactionActive, 0);
  EXPECT_EQ(QV_Statement(query)->needsReprepare, 1);

  Options manual;
  manual.noAutoCommit = 1;
  BackendHandle m = connect(manual);
  QvConnection* mc = QV_Connection(m);
  EXPECT_EQ(mc->autocommit, 0);
  int32_t word = 0;
  int16_t length = 0;
  ASSERT_EQ(ops->DRV_GetInfo(m, OPT_CAPABILITY_WORD, &word, 4, &length), 0);
  // Bit 0x2000 is not set in 5311, so the expected word is 13503.
  EXPECT_EQ(word, 5311 | 0x2000);
  open_query(m, "SELECT id FROM kvtest.all_types");
  EXPECT_EQ(mc->transactionActive, 1);
  EXPECT_EQ(ops->DRV_Rollback(m), 0);
  EXPECT_EQ(mc->transactionActive, 0);
}

TEST_F(Sql92Backend, ACommitTheServerRefusesIsAnswered) {
  const std::string table = schema() + ".s92_serial";
  Options scratch;
  scratch.database = facts().scratch_database;
  scratch.noAutoCommit = 1;
  BackendHandle setup = connect(scratch);
  const int dropped = run(setup, "DROP TABLE IF EXISTS " + table);  // a notice when it is not there
  ASSERT_TRUE(dropped == 0 || dropped == DB_WARNING) << dropped;
  ASSERT_EQ(run(setup, "CREATE TABLE " + table + " (g integer, v integer)"), 0);
  ASSERT_EQ(run(setup, "INSERT INTO " + table + " VALUES (1, 10), (2, 20)"), 0);
  // Committed so that the two connections opened next can see the table and its rows.
  ASSERT_EQ(ops->DRV_Commit(setup), 0);

  BackendHandle a = connect(scratch), b = connect(scratch);
  int32_t serializable = SQL_TXN_SERIALIZABLE;
  // The level is set before either connection runs a statement, because PostgreSQL does not let it
  // change once a transaction has run a query.
  ASSERT_EQ(ops->DRV_SetOption(a, OPT_TXN_ISOLATION, &serializable), 0);
  ASSERT_EQ(ops->DRV_SetOption(b, OPT_TXN_ISOLATION, &serializable), 0);
  // Write skew: each writes the group the other one reads.
  ASSERT_EQ(run(a, "UPDATE " + table + " SET v = v + 1 WHERE g = 2 AND (SELECT sum(v) FROM " +
                       table + " WHERE g = 1) > 0"),
            0);
  ASSERT_EQ(run(b, "UPDATE " + table + " SET v = v + 1 WHERE g = 1 AND (SELECT sum(v) FROM " +
                       table + " WHERE g = 2) > 0"),
            0);
  EXPECT_EQ(ops->DRV_Commit(a), 0) << first_record(QV_Connection(a)->diag);
  // The first commit wins and the second is refused with 40001, PostgreSQL's serialization
  // failure, kept on the connection's diagnostics.
  EXPECT_EQ(ops->DRV_Commit(b), DRVERR_GENERAL);
  std::string message = first_record(QV_Connection(b)->diag);
  EXPECT_EQ(message.substr(0, 5), "40001") << message;
  // The transaction is over: the next commit has nothing to do.
  EXPECT_EQ(ops->DRV_Commit(b), 0);
}

TEST_F(Sql92Backend, AnEarlyCloseCommitsWhenNoOtherCursorIsOpen) {
  struct Case {
    const char* name;
    bool readOnly;
    int32_t noAutoCommit;
    bool secondQuery;
    bool committed;
  };
  // The close commits only under autocommit with no other cursor open. The read-only row is also
  // an autocommit connection and behaves like the first.
  const Case cases[] = {
      {"autocommit", false, 0, false, true},
      {"read-only", true, 0, false, true},
      {"another cursor open", false, 0, true, false},
      {"manual commit", false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.readOnly = c.readOnly;
    o.noAutoCommit = c.noAutoCommit;
    BackendHandle conn = connect(o);
    BackendHandle first = open_query(conn, "SELECT id FROM kvtest.all_types");
    // The handle is not needed here; statement() has recorded it, and its cursor stays open while
    // the first one closes.
    if (c.secondQuery) open_query(conn, "SELECT id FROM kvtest.all_types");
    EXPECT_EQ(ops->DRV_CloseCursor(first), 0);
    EXPECT_EQ(QV_Connection(conn)->transactionActive, c.committed ? 0 : 1);
    // A commit ends the transaction the statement was prepared in, so the statement is marked for
    // a new prepare; without one, the mark stays 0.
    EXPECT_EQ(QV_Statement(first)->needsReprepare, c.committed ? 1 : 0);
  }
}

}  // namespace
