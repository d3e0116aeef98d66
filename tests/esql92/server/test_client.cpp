// The esql92 client against the test server: connections, statements,
// cursors, arrays, procedures and transactions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/esql92/server/pg_session.h"

namespace {

using esql92_test::connect_string;
using esql92_test::pg_info;
using esql92_test::Session;
using esql92_test::Stmt;
using esql92_test::test_schema;

// Drives the client against a live PostgreSQL server and checks the status, state code, row counts
// and data that each call leaves behind. A test opens one or more sessions, usually creates its
// own committed table through the fixture, then prepares a statement, binds its input where it has
// any, and opens and fetches or executes it. Results come back in two places: rows in the
// statement's buffers, and status details in the session's `ca`, which the next call through that
// session may overwrite, so it has to be read first. The tables share one schema, so two tests
// must not pick the same table name.
class Esql92Client : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can dereference
  // pg_info() without a null check of their own.
  void SetUp() override { REQUIRE_SERVER(); }
  // A table of this test's own, created afresh.
  std::string table(Session& s, const std::string& name, const std::string& columns) {
    // The schema lives as long as the process, so a table left by an earlier repetition of the
    // same test can still be there under this name.
    std::string t = std::string(test_schema()) + ".esql_" + name;
    s.use();
    // CASCADE also takes along views built on the old table, such as the one in the describe test;
    // without it the drop would be refused and the CREATE below would fail.
    s.run("DROP TABLE IF EXISTS " + t + " CASCADE");
    EXPECT_EQ(s.run("CREATE TABLE " + t + " (" + columns + ")"), 0) << s.ca.sqlerrmc;
    // Committing here makes the table visible to other sessions and keeps it out of the test's own
    // transaction. Otherwise a rollback in the test would remove the table together with the rows.
    EXPECT_EQ(s.commit(), 0) << s.ca.sqlerrmc;
    return t;
  }
};

TEST_F(Esql92Client, ConnectionNamesAreUniqueInTheProcess) {
  Session s;
  ASSERT_TRUE(s.connected());
  const auto* info = pg_info();
  tpe_sqlca ca{};
  // Address, database and credentials are all valid, which leaves the duplicate name as the only
  // ground for refusal. The separate `ca` keeps the state of the first session out of it.
  std::string cs = connect_string(info->host, info->port, info->scratch_database);
  EXPECT_EQ(tpe_sqlconnect(cs.c_str(), s.name.c_str(), info->user.c_str(), info->password.c_str(), nullptr, &ca),
            TPE_NAME_IN_USE);
  // The connection holding the name is untouched.
  EXPECT_EQ(s.query_text("SELECT 1"), "1");
}

TEST_F(Esql92Client, WrongPasswordIsRefusedWithAnAuthorizationState) {
  const auto* info = pg_info();
  tpe_sqlca ca{};
  std::string cs = connect_string(info->host, info->port, info->scratch_database);
  const std::string wrong = "not-the-password-x7";
  EXPECT_LT(tpe_sqlconnect(cs.c_str(), "esqltest-wrong-password", info->user.c_str(), wrong.c_str(), nullptr, &ca), 0);
  std::string state = ca.sqlstate;
  // PostgreSQL reports 28P01 for a failed password and 28000 for other authorization failures;
  // which one arrives depends on how the server is set up to authenticate.
  EXPECT_TRUE(state == "28P01" || state == "28000") << state;
  EXPECT_GT(ca.sqlerrml, 0);
  // Error text tends to end up in logs, so the message must not repeat the password that was
  // tried.
  EXPECT_EQ(std::string(ca.sqlerrmc).find(wrong), std::string::npos);
  // The name was not taken by the failed attempt.
  tpe_sqlca ca2{};
  // Selecting a connection by name fails only if nothing is registered under it, which makes this
  // a probe for a leftover entry.
  EXPECT_LT(tpe_sql_setconnection("esqltest-wrong-password", &ca2), 0);
}

TEST_F(Esql92Client, BadConnectStringsAreRefused) {
  // The first string has another syntax altogether, the second stops before port and database, and
  // the third has all its fields but a service name in place of a port number. All three must end
  // in the same state, 08001.
  const char* cases[] = {"postgres://x", "devevoza:T:127.0.0.1", "devevoza:T:127.0.0.1:no-such-service-x:db"};
  for (const char* cs : cases) {
    SCOPED_TRACE(cs);
    tpe_sqlca ca{};
    EXPECT_LT(tpe_sqlconnect(cs, "esqltest-bad", "u", "p", nullptr, &ca), 0);
    EXPECT_STREQ(ca.sqlstate, "08001");
  }
}

TEST_F(Esql92Client, CurrentConnectionFollowsSetConnection) {
  Session a, b;
  // Connecting makes a session current, so after `a, b` it is b, the one constructed last.
  EXPECT_EQ(tpe_get_curdbhdl(), b.db);
  a.use();
  EXPECT_EQ(tpe_get_curdbhdl(), a.db);
  EXPECT_EQ(tpe_get_curtmhdl(), a.tm);
  tpe_sqlca ca{};
  // An unknown name gives 08003, the state for a connection that does not exist, as opposed to
  // 08001 for one that could not be made.
  EXPECT_LT(tpe_sql_setconnection("esqltest-no-such-name", &ca), 0);
  EXPECT_STREQ(ca.sqlstate, "08003");
}

TEST_F(Esql92Client, IsolationLevelsAreSetAndReadBack) {
  Session s;
  // Indexed by the client's level number, so the order of the names is the mapping under test:
  // level 2, for example, has to read back from the server as "repeatable read".
  const char* names[] = {"read uncommitted", "read committed", "repeatable read", "serializable"};
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE(level);
    s.use();
    ASSERT_EQ(tpe_tm_set_level(level, &s.ca), 0);
    EXPECT_EQ(tpe_tm_get_level(), level);
    EXPECT_EQ(s.query_text("SHOW transaction_isolation"), names[level]);
    // PostgreSQL fixes the isolation level of a transaction at its first query, so the one that
    // ran SHOW has to end before the next level can take effect.
    EXPECT_EQ(s.commit(), 0);
  }
  EXPECT_LT(tpe_tm_set_level(4, &s.ca), 0);
}

TEST_F(Esql92Client, ServerErrorsCarryOdbcStatesAndNegativeCodes) {
  Session s;
  std::string t = table(s, "errors", "id int PRIMARY KEY, name text NOT NULL");
  struct Case {
    std::string sql;
    const char* state;
  };
  // The expected states are ODBC's, not the server's own: a missing table is 42P01 in PostgreSQL
  // and 42S02 here, and a NOT NULL violation turns from 23502 into 23000.
  const Case cases[] = {
      {"SELECT * FROM " + std::string(test_schema()) + ".esql_no_such_table", "42S02"},
      {"SELECT no_such_column FROM " + t, "42S22"},
      {"SELEC 1", "42000"},
      {"INSERT INTO " + t + " VALUES (1, NULL)", "23000"},
      {"SELECT 'x'::int", "22018"},
      {"SELECT 1/0", "22012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    int rc = s.prepare(&st, c.sql);
    // Some of these statements are refused while being prepared, others only when they run.
    // Executing only after a successful prepare leaves `rc` and `ca` with the first error in both
    // situations.
    if (rc == 0) rc = st.execute();
    EXPECT_LT(rc, 0);
    EXPECT_STREQ(s.ca.sqlstate, c.state);
    EXPECT_GT(s.ca.sqlerrml, 0);
    // Clearing also keeps a state from carrying over into the next case. No commit separates the
    // cases, so each one further relies on the failure before it not having left the transaction
    // aborted.
    tpe_sqlc_clear(&s.ca);
    EXPECT_EQ(s.ca.sqlcode, 0);
  }
  s.commit();
}

TEST_F(Esql92Client, DescribeReportsTheEntriesItNeedsAndTheColumnFacts) {
  Session s;
  std::string t = table(s, "describe", "id int NOT NULL, note varchar(30)");
  std::string v = std::string(test_schema()) + ".esql_describe_v";
  s.run("DROP VIEW IF EXISTS " + v);
  ASSERT_EQ(s.run("CREATE VIEW " + v + " AS SELECT id FROM " + t), 0) << s.ca.sqlerrmc;
  s.commit();
  Stmt st;
  // Goes through the raw calls because Session::prepare describes the statement itself, while this
  // test has to choose the size of the area.
  ASSERT_EQ(tpe_set_cursor(s.tm, s.db, &st.cursor, esql92_test::new_id().data(), 1,
                           ("SELECT t.id, t.note, t.id + 1, v.id FROM " + t + " t, " + v + " v").c_str(), &s.ca),
            0);
  ASSERT_EQ(tpe_set_cursorname(st.cursor, "describe_cursor", &s.ca), 0);
  ASSERT_EQ(tpe_sqlprepare(s.tm, s.db, st.cursor, &s.ca), 0) << s.ca.sqlerrmc;
  esql92_test::Sqlda small(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_RESULT));
  ASSERT_EQ(tpe_sqldescribe(s.tm, s.db, st.cursor, small.get(), &s.ca, 1, DVZ_SQLDA_RESULT), 0);
  // An area that is too small is not an error: the call answers 0 and leaves the needed number of
  // entries negated in `count`. Four columns against one entry give -4, from which a caller can
  // allocate 4 and describe again.
  EXPECT_EQ(small->count, -4);
  esql92_test::Sqlda area(DVZ_SQLDA_Allocate(4, DVZ_SQLDA_RESULT));
  ASSERT_EQ(tpe_sqldescribe(s.tm, s.db, st.cursor, area.get(), &s.ca, 4, DVZ_SQLDA_RESULT), 0);
  ASSERT_EQ(area->count, 4);
  uint32_t count = 0;
  ASSERT_EQ(DVZ_SQLDA_Get_DA_Attribute_dh_u32_t(area.get(), DVZ_DA_COUNT, &count, &s.ca), 0);
  EXPECT_EQ(count, 4u);
  struct Expect {
    const char* name;
    int32_t nullable;
    int16_t updatable;
  };
  // The computed column `t.id + 1` has no name and cannot be updated. `v.id` reads the same NOT
  // NULL column as `t.id` but is reported nullable, since PostgreSQL does not carry the constraint
  // over to a view's column, and its updatable value is 2 instead of 1.
  const Expect expect[] = {{"id", 0, 1}, {"note", 1, 1}, {nullptr, 1, 0}, {"id", 1, 2}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (expect[i].name)
      EXPECT_STREQ(area->names[i], expect[i].name);
    else
      EXPECT_EQ(area->names[i], nullptr);
    EXPECT_EQ(area->nullable[i], expect[i].nullable);
    EXPECT_EQ(area->updatable[i], expect[i].updatable);
  }
  // A statement without parameters describes none.
  esql92_test::Sqlda params(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_PARAMS));
  ASSERT_EQ(tpe_sqldescribe_input(s.tm, s.db, st.cursor, params.get(), &s.ca, 1, DVZ_SQLDA_PARAMS), 0);
  EXPECT_EQ(params->count, 0);
}

TEST_F(Esql92Client, MarkersAreNumberedOutsideQuotesAndComments) {
  Session s;
  Stmt st;
  // Of the seven question marks only the two bare ones are parameters; the rest sit in a string,
  // in quoted identifiers and in both kinds of comment. With "<" and ">" bound, the result joins
  // "<", the literal "?", the column's "a" and ">" into "<?a>". A marker counted wrongly would
  // change the count or shift a value.
  ASSERT_EQ(s.prepare(&st, "SELECT ? || '?' || \"?x\" || ? /* ? */ FROM (SELECT 'a' AS \"?x\") q -- ?\n"), 0)
      << s.ca.sqlerrmc;
  ASSERT_EQ(st.in->count, 2);
  st.bind_rows(1);
  st.set_text(0, 0, "<");
  st.set_text(1, 0, ">");
  ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
  ASSERT_GE(st.fetch(1), 0) << s.ca.sqlerrmc;
  EXPECT_EQ(st.out_buffers.text(0, 0, st.out.get()), "<?a>");
  s.commit();
}

TEST_F(Esql92Client, UndeterminedParameterTypesAreSentAsText) {
  Session s;
  Stmt st;
  ASSERT_EQ(s.prepare(&st, "SELECT ? IS NULL"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(st.in->count, 1);
  // IS NULL accepts any type, so the server has nothing to derive one from; the entry still has to
  // be described with a type that bind_rows can allocate for.
  EXPECT_EQ(st.in->types[0], ESQL92_VARCHAR);
  st.bind_rows(1);
  st.set_null(0, 0);
  ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
  ASSERT_GE(st.fetch(1), 0);
  EXPECT_EQ(st.out_buffers.as<uint8_t>(0, 0, st.out.get()), 1);
  s.commit();
}

TEST_F(Esql92Client, QueriesAreFetchedForwardInBlocks) {
  Session s;
  Stmt st;
  ASSERT_EQ(s.prepare(&st, "SELECT g FROM generate_series(1, 5) g"), 0);
  ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
  std::vector<int32_t> seen;
  // Five rows in blocks of two arrive as 2, 2, 1 and 0. The short third block already carries
  // TPE_NO_MORE_ROWS together with a row, so a caller has to take `rows_fetched` rows before
  // treating the status as the end. Fetching past the end repeats the status with no rows.
  const int32_t expect_status[] = {0, 0, TPE_NO_MORE_ROWS, TPE_NO_MORE_ROWS};
  const int32_t expect_rows[] = {2, 2, 1, 0};
  for (int block = 0; block < 4; ++block) {
    SCOPED_TRACE(block);
    EXPECT_EQ(st.fetch(2), expect_status[block]);
    ASSERT_EQ(s.ca.rows_fetched, expect_rows[block]);
    for (int r = 0; r < s.ca.rows_fetched; ++r) seen.push_back(st.out_buffers.as<int32_t>(0, r, st.out.get()));
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(st.close(), 0);
  // A closed cursor is an error with state 24000, unlike an exhausted one, which keeps answering
  // TPE_NO_MORE_ROWS.
  EXPECT_LT(st.fetch(1), 0);
  EXPECT_STREQ(s.ca.sqlstate, "24000");
  s.commit();
}

// The next block is asked for while the caller reads the current one; the
// other statements of the connection, other cursors and changing block
// sizes all see the rows in order.
TEST_F(Esql92Client, BlocksFetchedAheadArriveInOrderBesideOtherWork) {
  Session s;
  std::string t = table(s, "ahead", "id int");
  Stmt a, b;
  ASSERT_EQ(s.prepare(&a, "SELECT g FROM generate_series(1, 9) g"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(s.prepare(&b, "SELECT g FROM generate_series(101, 106) g"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(a.open(), 0) << s.ca.sqlerrmc;
  // `rows` of 0 stands for opening the statement instead of fetching from it; `expect` and
  // `status` are not looked at then.
  struct Step {
    Stmt* st;
    uint32_t rows;
    std::vector<int32_t> expect;
    int32_t status;
  };
  // Cursor `a` changes from blocks of 2 to 1, 3 and 4. If rows 5 and 6 were already read ahead
  // when only one is asked for, 6 has to be kept for the next step, which expects 6, 7, 8. `b` is
  // opened and read in between and must not disturb that.
  const Step steps[] = {
      {&a, 2, {1, 2}, 0},   {&a, 2, {3, 4}, 0},   {&b, 0, {}, 0},  // opens b
      {&b, 3, {101, 102, 103}, 0}, {&a, 1, {5}, 0},  {&a, 3, {6, 7, 8}, 0},
      {&b, 5, {104, 105, 106}, TPE_NO_MORE_ROWS},   {&a, 4, {9}, TPE_NO_MORE_ROWS},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    if (step.rows == 0) {
      ASSERT_EQ(step.st->open(), 0) << s.ca.sqlerrmc;
      // An ordinary statement on the same connection while `a` is in mid-read; the count after the
      // loop shows that it took effect exactly once.
      ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1)"), 0) << s.ca.sqlerrmc;
      continue;
    }
    EXPECT_EQ(step.st->fetch(step.rows), step.status) << s.ca.sqlerrmc;
    std::vector<int32_t> seen;
    for (int r = 0; r < s.ca.rows_fetched; ++r) seen.push_back(step.st->out_buffers.as<int32_t>(0, r, step.st->out.get()));
    EXPECT_EQ(seen, step.expect);
  }
  EXPECT_EQ(s.query_text("SELECT count(*) FROM " + t), "1");
  a.close();
  b.close();
  EXPECT_EQ(s.commit(), 0) << s.ca.sqlerrmc;
}

// A long read asks the server for ever larger blocks ahead: every row still
// arrives once and in order, whether the caller keeps its block size, changes
// it or runs other work between fetches, and a row that fails deep in the
// read is reported after the rows before it.
TEST_F(Esql92Client, LongReadsArriveWholeThroughGrowingBlocksAhead) {
  struct Case {
    const char* what;
    const char* query;  // the values 1 to 20000, or a failure at 15000
    std::vector<uint32_t> blocks;  // the caller's block sizes, in turn
    bool other_work;               // a query of its own between fetches, now and then
    const char* failure;           // the state that ends the read early
  };
  // In the failing query the added term is 0 * (1 / (g - 15000)), which is 0 for the other values
  // and leaves g unchanged, but divides by zero at g = 15000.
  const Case cases[] = {
      {"one block size", "SELECT g FROM generate_series(1, 20000) g", {60}, false, nullptr},
      {"changing sizes", "SELECT g FROM generate_series(1, 20000) g", {60, 60, 60, 7, 250, 1, 60}, false, nullptr},
      {"other work", "SELECT g FROM generate_series(1, 20000) g", {60}, true, nullptr},
      {"a failing row", "SELECT g + 0 * (1 / (g - 15000)) FROM generate_series(1, 20000) g", {60}, false, "22012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    Stmt st;
    ASSERT_EQ(s.prepare(&st, c.query), 0) << s.ca.sqlerrmc;
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    int32_t next = 1;
    int status = 0;
    bool in_order = true;
    // The rows of a block are checked before its status ends the loop, because the last block
    // brings both. With blocks of 60 that is the 334th fetch, holding the remaining 20 rows.
    for (size_t turn = 0; status == 0; ++turn) {
      status = st.fetch(c.blocks[turn % c.blocks.size()]);
      for (int r = 0; r < s.ca.rows_fetched; ++r) {
        in_order = in_order && st.out_buffers.as<int32_t>(0, r, st.out.get()) == next;
        // Advances for out-of-order rows too, so `next` counts what arrived: 20001 at the end
        // means 20000 rows, and a lost or repeated row shows even apart from `in_order`.
        ++next;
      }
      if (c.other_work && turn % 50 == 0) {
        // This overwrites `s.ca`, which is harmless here because the rows are already counted and
        // the fetch status is held in `status`.
        ASSERT_EQ(s.query_text("SELECT " + std::to_string(turn)), std::to_string(turn));
      }
    }
    EXPECT_TRUE(in_order);
    if (c.failure) {
      EXPECT_LT(status, 0);
      EXPECT_STREQ(s.ca.sqlstate, c.failure);
      EXPECT_LE(next, 15000);  // no row at or after the failing one
      EXPECT_EQ(s.query_text("SELECT 1"), "1");  // the connection goes on
    } else {
      EXPECT_EQ(status, TPE_NO_MORE_ROWS) << s.ca.sqlerrmc;
      EXPECT_EQ(next, 20001);
    }
    st.close();
    EXPECT_EQ(s.commit(), 0) << s.ca.sqlerrmc;
  }
}

TEST_F(Esql92Client, WhereCurrentOfReachesTheRowLastFetched) {
  Session s;
  std::string t = table(s, "current_of", "id int, name text");
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c')"), 0);
  Stmt query, update;
  // A plain scan of the fresh table: rows in insertion order, and a server
  // cursor the server can update through.
  ASSERT_EQ(s.prepare(&query, "SELECT id FROM " + t, "CN7F00AB12"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(query.open(), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(query.fetch(1), 0);
  // Two single-row fetches put the caller on id 2. The server's cursor has to stand there as well:
  // had it moved on to fetch ahead, the update would hit row 3 and the final string would read
  // "3changed".
  ASSERT_EQ(query.fetch(1), 0);
  ASSERT_EQ(query.out_buffers.as<int32_t>(0, 0, query.out.get()), 2);
  // The name in the text has to match the one given to `query` at its prepare; that is the only
  // link between the two statements.
  ASSERT_EQ(s.prepare(&update, "UPDATE " + t + " SET name = 'changed' WHERE CURRENT OF CN7F00AB12"), 0)
      << s.ca.sqlerrmc;
  ASSERT_EQ(update.execute(), 0) << s.ca.sqlerrmc;
  EXPECT_EQ(s.ca.rows_processed, 1);
  query.close();
  EXPECT_EQ(s.query_text("SELECT string_agg(id || name, ',' ORDER BY id) FROM " + t), "1a,2changed,3c");
  s.commit();
}

TEST_F(Esql92Client, ParameterArraysRunOncePerSetAndSumTheRows) {
  Session s;
  std::string t = table(s, "array", "id int, name varchar(20)");
  Stmt ins;
  ASSERT_EQ(s.prepare(&ins, "INSERT INTO " + t + " VALUES (?, ?)"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(ins.in->count, 2);
  ins.bind_rows(3);
  // The null pointer makes the third set send NULL, which count(*) includes and count(name) skips,
  // hence "3/2" below.
  const char* names[] = {"one", "two", nullptr};
  for (int r = 0; r < 3; ++r) {
    ins.set<int32_t>(0, r, r + 1);
    if (names[r]) ins.set_text(1, r, names[r]); else ins.set_null(1, r);
  }
  ASSERT_EQ(ins.execute(), 0) << s.ca.sqlerrmc;
  EXPECT_EQ(s.ca.rows_processed, 3);
  EXPECT_EQ(s.query_text("SELECT count(*) || '/' || count(name) FROM " + t), "3/2");
  // A set that fails undoes the whole array and leaves the transaction usable.
  ins.set_text(1, 1, "a-name-longer-than-twenty");
  EXPECT_LT(ins.execute(), 0);
  EXPECT_STREQ(s.ca.sqlstate, "22001");
  // After a failure `rows_processed` holds the position of the failing set counted from zero, not
  // a sum of rows.
  EXPECT_EQ(s.ca.rows_processed, 1);  // the number of the set that failed
  // Set 0 had succeeded before set 1 failed. Undoing only the failing set would leave 4 rows here.
  EXPECT_EQ(s.query_text("SELECT count(*) FROM " + t), "3");
  EXPECT_EQ(s.commit(), 0);
}

// A value that cannot be sent, late in an array whose first sets already
// went to the server: the array fails at that set and leaves nothing, both
// when it began the transaction and inside one that holds earlier work.
TEST_F(Esql92Client, AnUnsendableValueLateInAnArrayLeavesNothingOfIt) {
  Session s;
  std::string t = table(s, "unsendable", "id int, b bytea");
  Stmt ins;
  ASSERT_EQ(s.prepare(&ins, "INSERT INTO " + t + " VALUES (?, ?)"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(ins.in->count, 2);
  // Makes sure the element has room for the four-byte count written below and the two content
  // bytes that it announces.
  ASSERT_GE(ins.in->lengths[1], 8);
  constexpr uint32_t kRows = 300, kBad = 250;
  ins.bind_rows(kRows);
  for (uint32_t r = 0; r < kRows; ++r) {
    ins.set<int32_t>(0, r, static_cast<int32_t>(r));
    ins.set<int32_t>(1, r, 2);  // a two-byte value
  }
  // The count itself takes up the first four bytes of the element, so content as long as the whole
  // element would run past its end.
  ins.set<int32_t>(1, kBad, ins.in->lengths[1]);  // longer than its element
  // Both passes execute the same bound buffers. The first leaves no rows, so in the second the
  // single row counted is the one with id -1, inserted before the array.
  for (bool earlierWork : {false, true}) {
    SCOPED_TRACE(earlierWork ? "inside a transaction with earlier work" : "beginning the transaction");
    if (earlierWork) {
      ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (-1, NULL)"), 0) << s.ca.sqlerrmc;
    }
    EXPECT_LT(ins.execute(), 0);
    EXPECT_STREQ(s.ca.sqlstate, "22001");
    EXPECT_EQ(s.ca.rows_processed, static_cast<int32_t>(kBad));
    EXPECT_EQ(s.query_text("SELECT count(*) FROM " + t), earlierWork ? "1" : "0");
    EXPECT_EQ(s.commit(), 0) << s.ca.sqlerrmc;
  }
}

TEST_F(Esql92Client, ProcedureCallsReturnTheirOutValues) {
  Session s;
  std::string p = std::string(test_schema()) + ".esql_proc";
  ASSERT_EQ(s.run("CREATE OR REPLACE PROCEDURE " + p +
                  "(a int, INOUT b int, OUT c text) LANGUAGE plpgsql AS $$ BEGIN b := a + b; c := 'x' || a; END $$"),
            0)
      << s.ca.sqlerrmc;
  s.commit();
  Stmt call;
  ASSERT_EQ(s.prepare(&call, "CALL " + p + "(?, ?, ?)"), 0) << s.ca.sqlerrmc;
  EXPECT_EQ(call.out->count, 0);  // OUT values are not a result set
  ASSERT_EQ(call.in->count, 3);
  // The caller states the directions: entry 1 is the INOUT parameter `b`, entry 2 the OUT
  // parameter `c`. Entry 0 stays as described.
  call.in->directions[1] = 2;
  call.in->directions[2] = 4;
  call.bind_rows(1);
  call.set<int32_t>(0, 0, 5);
  call.set<int32_t>(1, 0, 7);
  // Executing writes the results back into the input buffers: `b` goes in as 7 and comes out as 5
  // + 7 = 12, and `c`, never set by the caller, becomes "x5" with its indicator at 0.
  ASSERT_EQ(call.execute(), 0) << s.ca.sqlerrmc;
  EXPECT_EQ(call.in_buffers.as<int32_t>(1, 0, call.in.get()), 12);
  EXPECT_EQ(call.in_buffers.indicators[2][0], 0);
  EXPECT_EQ(call.in_buffers.text(2, 0, call.in.get()), "x5");
  EXPECT_EQ(call.open(), 0);  // nothing to open
  s.commit();
}

TEST_F(Esql92Client, SeveralStatementsRunAsOneText) {
  Session s;
  std::string t = table(s, "several", "id int");
  // PostgreSQL takes only one command per prepared statement, so such a text needs other handling.
  // The comment after the last semicolon must not count as a third statement, and the sum 1 + 2 =
  // 3 shows that both inserts ran.
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2); -- done\n"), 0)
      << s.ca.sqlerrmc;
  EXPECT_EQ(s.query_text("SELECT sum(id) FROM " + t), "3");
  s.commit();
}

TEST_F(Esql92Client, AFailedStatementLeavesTheTransactionUsable) {
  Session s, other;
  std::string t = table(s, "atomic", "id int PRIMARY KEY");
  s.use();
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1)"), 0);
  // The server by itself refuses everything after an error until the transaction is rolled back.
  // That the insert of 2 works, and that 1 survives, means only the failed statement was undone.
  EXPECT_LT(s.run("INSERT INTO " + t + " VALUES (1)"), 0);
  EXPECT_STREQ(s.ca.sqlstate, "23000");
  EXPECT_LT(s.run("SELEC 1"), 0);  // a failed prepare inside the transaction
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (2)"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(s.commit(), 0) << s.ca.sqlerrmc;
  // Read through a second connection, so the rows count only if they were really committed.
  EXPECT_EQ(other.query_text("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + t), "1,2");
  other.commit();
  // A failed first statement starts nothing; the next one works.
  s.use();
  EXPECT_LT(s.run("INSERT INTO " + t + " VALUES (1)"), 0);
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (3)"), 0) << s.ca.sqlerrmc;
  ASSERT_EQ(s.commit(), 0);
}

TEST_F(Esql92Client, AFailedFetchKeepsTheTransactionsEarlierWork) {
  Session s;
  std::string t = table(s, "fetch_fails", "id int");
  // Blocks of two rows: the failing block is the one asked for ahead.
  int inserted = 0;
  for (uint32_t block : {1u, 2u})
  for (bool earlier_work : {true, false}) {
    SCOPED_TRACE(std::to_string(block) + (earlier_work ? " after earlier work" : " alone"));
    if (earlier_work) {
      ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1)"), 0);
      ++inserted;
    }
    Stmt st;
    ASSERT_EQ(s.prepare(&st, "SELECT 1 / (g - 3) FROM generate_series(1, 5) g"), 0);
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    // The divisor is zero at g = 3, so two rows come through first: two fetches with blocks of
    // one, a single fetch with blocks of two. The fetch after those is the one that must fail.
    for (uint32_t good = 0; good < 2 / block; ++good) EXPECT_EQ(st.fetch(block), 0);
    EXPECT_LT(st.fetch(block), 0);
    EXPECT_STREQ(s.ca.sqlstate, "22012");
    // The transaction goes on (or, when the cursor was all it did, ended).
    EXPECT_EQ(s.query_text("SELECT count(*) FROM " + t), std::to_string(inserted));
    ASSERT_EQ(s.commit(), 0) << s.ca.sqlerrmc;
  }
}

TEST_F(Esql92Client, RollbackAfterMarkAbortUndoesTheTransaction) {
  Session s;
  std::string t = table(s, "abort", "id int");
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1)"), 0);
  // Ending a transaction marked for abort answers 0: the rollback was asked for and is not
  // reported as a failure.
  ASSERT_EQ(s.rollback(), 0);
  EXPECT_EQ(s.query_text("SELECT count(*) FROM " + t), "0");
  // The mark lasts one transaction.
  ASSERT_EQ(s.run("INSERT INTO " + t + " VALUES (1)"), 0);
  ASSERT_EQ(s.commit(), 0);
  EXPECT_EQ(s.query_text("SELECT count(*) FROM " + t), "1");
  s.commit();
}

TEST_F(Esql92Client, ASerializationFailureAtCommitIsReported) {
  Session a, b;
  std::string t = table(a, "serial", "k int");
  for (Session* s : {&a, &b}) {
    s->use();
    // Level 3 is serializable. It is set while the session is current and before its first query,
    // so the reads below already run under it.
    ASSERT_EQ(tpe_tm_set_level(3, &s->ca), 0);
  }
  a.use();
  EXPECT_EQ(a.query_text("SELECT count(*) FROM " + t + " WHERE k = 1"), "0");
  b.use();
  EXPECT_EQ(b.query_text("SELECT count(*) FROM " + t + " WHERE k = 2"), "0");
  a.use();
  // Each session inserts the value that the other has looked for and not found. The rows do not
  // collide, so both inserts succeed, yet no serial order explains both reads. The first commit
  // wins and the second gets 40001, leaving just the row of `a`.
  ASSERT_EQ(a.run("INSERT INTO " + t + " VALUES (2)"), 0) << a.ca.sqlerrmc;
  b.use();
  ASSERT_EQ(b.run("INSERT INTO " + t + " VALUES (1)"), 0) << b.ca.sqlerrmc;
  EXPECT_EQ(a.commit(), 0);
  EXPECT_LT(b.commit(), 0);
  EXPECT_STREQ(b.ca.sqlstate, "40001");
  // The transaction is over either way.
  EXPECT_EQ(b.query_text("SELECT count(*) FROM " + t), "1");
  b.commit();
}

TEST_F(Esql92Client, PreparedStatementsSurviveTheEndOfTheirTransaction) {
  Session s;
  Stmt st;
  ASSERT_EQ(s.prepare(&st, "SELECT 41 + 1", "reprepared"), 0);
  ASSERT_EQ(st.open(), 0);
  ASSERT_EQ(s.commit(), 0);
  // The server cursor ended with the transaction.
  EXPECT_LT(st.fetch(1), 0);
  // Preparing again under the same identifier and name, then opening, works.
  ASSERT_EQ(tpe_set_cursor(s.tm, s.db, &st.cursor, st.id.data(), 1, "SELECT 41 + 1", &s.ca), 0);
  ASSERT_EQ(tpe_set_cursorname(st.cursor, "reprepared", &s.ca), 0);
  ASSERT_EQ(tpe_sqlprepare(s.tm, s.db, st.cursor, &s.ca), 0);
  ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
  ASSERT_GE(st.fetch(1), 0);
  EXPECT_EQ(st.out_buffers.as<int32_t>(0, 0, st.out.get()), 42);
  s.commit();
}

TEST_F(Esql92Client, HandlesOfAnotherOrAClosedConnectionAreRefused) {
  // Held by pointer so that this session can be destroyed in mid-test while the statement prepared
  // on it lives on.
  auto a = std::make_unique<Session>();
  Session b;
  Stmt st;
  ASSERT_EQ(a->prepare(&st, "SELECT 1"), 0);
  // A cursor used through another connection's handles.
  EXPECT_LT(tpe_sqlopen(b.tm, b.db, st.cursor, nullptr, &b.ca), 0);
  // The handles are copied out because the session object that holds them is gone after the reset;
  // for the same reason the calls after it report into a local `ca`.
  tpe_tmhdl tm = a->tm;
  tpe_dbhdl db = a->db;
  a.reset();
  tpe_sqlca ca{};
  EXPECT_LT(tpe_sqlprepare(tm, db, st.cursor, &ca), 0);
  EXPECT_STREQ(ca.sqlstate, "08003");
  EXPECT_LT(tpe_tm_end_trans(tm, &ca), 0);
}

}  // namespace
