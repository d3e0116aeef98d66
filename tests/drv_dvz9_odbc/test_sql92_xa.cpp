// The SQL-92 back end's XA operations by direct calls against the test
// server: branch identifiers, two-phase and one-phase outcomes seen by an
// independent libpq connection, recovery from another connection, a
// prepare the server refuses, and the protocol errors.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_dvz9/db_conn.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_setup.h"
#include "drv_dvz9/qv_xa.h"
#include "odbc/driver_ops.h"
#include "tests/sql92_server/pg_session.h"
#include "tests/sql92_server/scratch_table.h"
#include "tests/support/pg_server_facts.h"


namespace KV_TEST_FILE_ID {

using kv::test::PgSession;

// Drives the driver table's XA entry points the way a transaction manager would, then checks the
// return code and what another session can see. The fixture opens the back end for each test,
// hands out connections, and keeps an observer session whose queries show committed rows and
// prepared transactions. A branch normally goes through start, a statement, end, prepare and then
// commit or rollback; tests skip or reorder steps to meet the refusals. Prepared transactions
// outlive their session, so a format id per test lets the fixture find and remove its own.
const kv::test::PgServerFacts& facts() { return *kv::test::pg_server_facts(); }

// The two parts lie back to back in data, without a separator, so only the lengths tell where
// bqual begins. Nothing here checks the sizes: callers must keep both parts within data, as the 64
// plus 64 bytes below do, the XA maximum.
XID make_xid(long format, const std::string& gtrid, const std::string& bqual) {
  XID xid{};
  xid.formatID = format;
  xid.gtrid_length = long(gtrid.size());
  xid.bqual_length = long(bqual.size());
  std::memcpy(xid.data, gtrid.data(), gtrid.size());
  std::memcpy(xid.data + gtrid.size(), bqual.data(), bqual.size());
  return xid;
}

// The lengths are compared first, so the memcmp covers the same span in both. The bytes may hold
// zeros, which rules out a string compare.
bool same(const XID& a, const XID& b) {
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
         std::memcmp(a.data, b.data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

TEST(Sql92XaGid, IdentifiersRoundTripAsSafeLiterals) {
  struct Case {
    long format;
    std::string gtrid, bqual;
  };
  // The rows cover an empty branch part, a negative format id other than -1, bytes such as a
  // quote, a dot and a zero, and the largest sizes. The explicit 7 keeps the character after the
  // embedded zero.
  const Case cases[] = {
      {0, "g", ""},
      {0x4B56, "global-1", "branch-1"},
      {-2, std::string("a.b'c\0d", 7), "\xff\xfe."},
      {0x7FFFFFFF, std::string(64, '\xAA'), std::string(64, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gtrid);
    XID xid = make_xid(c.format, c.gtrid, c.bqual);
    std::string gid = QV_XaGid(xid);
    ASSERT_FALSE(gid.empty());
    // PostgreSQL takes a transaction identifier of fewer than 200 bytes, and the row with 64 plus
    // 64 bytes is the one that tests this hardest.
    EXPECT_LE(gid.size(), 199u);
    // With these characters alone the identifier can stand between single quotes without escaping,
    // which forget_prepared depends on.
    EXPECT_EQ(gid.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
              std::string::npos);
    XID back{};
    ASSERT_TRUE(QV_XaParseGid(gid, &back));
    EXPECT_TRUE(same(back, xid));
  }
}

TEST(Sql92XaGid, MalformedIdentifiersAreRefused) {
  XID xid{};
  // A format id of -1 marks the null XID, an empty gtrid names no transaction, and 0x100000000 is
  // one more than 32 bits can hold.
  for (const XID& bad : {make_xid(-1, "g", "b"), make_xid(0, "", "b"), make_xid(0x100000000L, "g", "b")})
    EXPECT_EQ(QV_XaGid(bad), "");
  xid = make_xid(0, std::string(65, 'g'), "");
  xid.gtrid_length = 65;
  EXPECT_EQ(QV_XaGid(xid), "");
  // Prepared transactions of other applications share the server's list.
  for (const char* gid : {"", "kv.", "kv.AAAAAA.Zw", "kv.AAAAAA.Zw.Yg.x", "other.AAAAAA.Zw.Yg", "kv.AAAA!A.Zw.Yg",
                          "kv.AAAAA.Zw.Yg"})
    EXPECT_FALSE(QV_XaParseGid(gid, &xid)) << gid;
}

class Sql92Xa : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, which is
    // why it tests server and observer before using them.
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no test server: run through ctest";
    ASSERT_EQ(backend_register(&record), 0);
    ops = record.ops;
    SrvOpenArgs args{nullptr, nullptr};
    ASSERT_EQ(ops->DRV_SrvOpen(&args, &server), 0);
    // Tests run side by side: each has its own table and its own format id,
    // which begins the identifiers of its prepared transactions. A deferred
    // unique key fails only when the branch prepares.
    table = kv::test::own_scratch_table(observer, "s92_xa", "id int, UNIQUE (id) DEFERRABLE INITIALLY DEFERRED");
    ASSERT_FALSE(HasFailure());
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The mask keeps 31 bits, so the id is never negative, cannot be the null XID's -1 and stays
    // within the range that QV_XaGid accepts.
    format = long(std::hash<std::string>{}(name) & 0x7FFFFFFF);
    // Ten characters are "kv.", the six of the format field and the dot after it, so the prefix is
    // the same whatever gtrid and bqual a branch of this test has.
    gidPrefix = QV_XaGid(make_xid(format, "g", "")).substr(0, 10);
    // A run that was cut short can leave its branches prepared on the server, and they would upset
    // the counts taken with prepared().
    forget_prepared();
  }
  void TearDown() override {
    for (BackendHandle c : connections) ops->DRV_Disconnect(c);
    if (server) ops->DRV_SrvClose(server);
    if (observer) forget_prepared();
  }
  void forget_prepared() {
    for (const std::string& gid : prepared()) observer->run("ROLLBACK PREPARED '" + gid + "'");
  }

  BackendHandle connect() {
    QvSettings& pending = QV_PendingSettings();
    QV_ClearSettings(&pending);
    pending.fromSetup = true;  // as the data-source setup leaves them
    std::string options = "-H '" + facts().host + "' -S " + facts().port;
    ConnectParams params{};
    params.database = facts().scratch_database.c_str();
    params.databaseOptions = options.c_str();
    params.user = facts().user.c_str();
    params.password = facts().password.c_str();
    BackendHandle handle = 0;
    EXPECT_EQ(ops->DRV_Connect(server, &params, &handle), 0);
    connections.push_back(handle);
    return handle;
  }
  BackendHandle opened() {
    BackendHandle c = connect();
    EXPECT_EQ(ops->DRV_XaOpen(c, 1, "", 7, TMNOFLAGS), XA_OK);
    return c;
  }
  // Runs a statement as the execution code does.
  int run(BackendHandle connection, const std::string& sql) {
    BackendHandle s = 0;
    EXPECT_EQ(ops->DRV_AllocStmt(connection, &s), 0);
    QV_TxnControl(QV_Connection(connection), 1);
    int rc = ops->DRV_Prepare(s, sql.c_str());
    if (rc == 0) rc = DB_Execute(QV_Statement(s)->dbCursor);
    ops->DRV_FreeStmt(s);
    return rc;
  }
  // Starts a branch and inserts a row in it; leaves it ended.
  void branch_inserting(BackendHandle c, const XID& xid, int id) {
    ASSERT_EQ(ops->DRV_XaStart(c, &xid, 7, TMNOFLAGS), XA_OK);
    ASSERT_EQ(run(c, "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ")"), 0);
    ASSERT_EQ(ops->DRV_XaEnd(c, &xid, 7, TMSUCCESS), XA_OK);
  }
  std::string rows() {
    // string_agg gives NULL for an empty table, which becomes an empty string, as does a failed
    // query. Rows 2 and 1 read "1,2" whatever the order of their inserts.
    auto r = observer->run("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table);
    return r.ok && r.rows[0][0] ? *r.rows[0][0] : "";
  }
  // This test's prepared transactions.
  std::vector<std::string> prepared() {
    // starts_with compares literally; in a LIKE pattern an underscore, which identifiers may
    // contain, would match any character.
    auto r = observer->run("SELECT gid FROM pg_prepared_xacts WHERE starts_with(gid, $1)", {gidPrefix});
    std::vector<std::string> gids;
    for (auto& row : r.rows) gids.push_back(*row[0]);
    return gids;
  }
  XID ours(const std::string& gtrid, const std::string& bqual) { return make_xid(format, gtrid, bqual); }

  BackendRecord record{};
  const DriverOps* ops = nullptr;
  BackendHandle server = 0;
  std::vector<BackendHandle> connections;
  std::optional<PgSession> observer;
  std::string table, gidPrefix;
  long format = 0;
};

TEST_F(Sql92Xa, TwoPhaseOutcomesAreSeenByOtherConnections) {
  struct Case {
    const char* name;
    bool commit;
    const char* rowsAfter;
  };
  for (const Case& k : {Case{"commit", true, "1,2"}, Case{"rollback", false, ""}}) {
    SCOPED_TRACE(k.name);
    // The commit pass leaves rows 1 and 2 behind, while the rollback pass expects an empty table.
    observer->run("DELETE FROM " + table);
    BackendHandle a = opened(), b = opened();
    XID xa = ours(k.name, "a"), xb = ours(k.name, "b");
    branch_inserting(a, xa, 1);
    branch_inserting(b, xb, 2);
    ASSERT_EQ(ops->DRV_XaPrepare(a, &xa, 7, TMNOFLAGS), XA_OK);
    ASSERT_EQ(ops->DRV_XaPrepare(b, &xb, 7, TMNOFLAGS), XA_OK);
    EXPECT_EQ(prepared().size(), 2u);
    EXPECT_EQ(rows(), "");
    for (auto [c, xid] : {std::pair{a, &xa}, std::pair{b, &xb}})
      EXPECT_EQ(k.commit ? ops->DRV_XaCommit(c, xid, 7, TMNOFLAGS) : ops->DRV_XaRollback(c, xid, 7, TMNOFLAGS),
                XA_OK);
    EXPECT_EQ(prepared().size(), 0u);
    EXPECT_EQ(rows(), k.rowsAfter);
    // A second outcome finds nothing to decide.
    EXPECT_EQ(ops->DRV_XaCommit(a, &xa, 7, TMNOFLAGS), XAER_NOTA);
  }
}

TEST_F(Sql92Xa, OnePhaseAndLocalCommitsWhileTheBranchIsOpen) {
  BackendHandle c = opened();
  XID xid = ours("one-phase", "a");
  ASSERT_EQ(ops->DRV_XaStart(c, &xid, 7, TMNOFLAGS), XA_OK);
  ASSERT_EQ(run(c, "INSERT INTO " + table + " VALUES (5)"), 0);
  // Autocommit is suspended and the branch cannot commit locally.
  EXPECT_EQ(QV_Connection(c)->autocommit, 0);
  EXPECT_NE(ops->DRV_Commit(c), 0);
  EXPECT_EQ(rows(), "");
  ASSERT_EQ(ops->DRV_XaEnd(c, &xid, 7, TMSUCCESS), XA_OK);
  // The refusal leaves the branch as it was, ended but not prepared, so the one-phase commit that
  // follows can still succeed.
  EXPECT_EQ(ops->DRV_XaCommit(c, &xid, 7, TMNOFLAGS), XAER_PROTO);  // not prepared
  EXPECT_EQ(ops->DRV_XaCommit(c, &xid, 7, TMONEPHASE), XA_OK);
  EXPECT_EQ(rows(), "5");
  EXPECT_EQ(prepared().size(), 0u);
  // Back in autocommit: a statement commits on its own.
  EXPECT_EQ(QV_Connection(c)->autocommit, 1);
  ASSERT_EQ(run(c, "INSERT INTO " + table + " VALUES (6)"), 0);
  EXPECT_EQ(rows(), "5,6");
}

TEST_F(Sql92Xa, EndingWithFailureRollsTheBranchBack) {
  BackendHandle c = opened();
  XID xid = ours("failed", "a");
  ASSERT_EQ(ops->DRV_XaStart(c, &xid, 7, TMNOFLAGS), XA_OK);
  ASSERT_EQ(run(c, "INSERT INTO " + table + " VALUES (5)"), 0);
  EXPECT_EQ(ops->DRV_XaEnd(c, &xid, 7, TMFAIL), XA_RBROLLBACK);
  EXPECT_EQ(ops->DRV_XaPrepare(c, &xid, 7, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(rows(), "");
}

TEST_F(Sql92Xa, PrepareRefusedByADeferredKeyRollsBack) {
  observer->run("INSERT INTO " + table + " VALUES (9)");
  BackendHandle c = opened();
  XID xid = ours("deferred", "a");
  // The duplicate 9 gets past the INSERT because the key is deferred; the check comes with the
  // prepare below.
  branch_inserting(c, xid, 9);
  EXPECT_EQ(ops->DRV_XaPrepare(c, &xid, 7, TMNOFLAGS), XA_RBINTEGRITY);
  // PostgreSQL's own code for a duplicate key is 23505, but the general 23000 is expected here. An
  // empty list compares as an empty string and fails.
  EXPECT_STREQ(QV_Connection(c)->diag.head ? QV_Connection(c)->diag.head->sqlstate : "", "23000");
  EXPECT_EQ(prepared().size(), 0u);
  // The connection is free for the next branch.
  branch_inserting(c, ours("after", "a"), 10);
}

TEST_F(Sql92Xa, AnotherConnectionRecoversAndDecides) {
  BackendHandle a = opened();
  const XID first = ours("recover", "1"), second = ours("recover", "2");
  int id = 0;
  for (const XID& xid : {first, second}) {
    branch_inserting(a, xid, ++id);
    // Preparing detaches the branch from the session, so the same connection can start the second
    // one.
    ASSERT_EQ(ops->DRV_XaPrepare(a, &xid, 7, TMNOFLAGS), XA_OK);
  }
  const std::string foreign = "not-ours-" + std::to_string(format);
  observer->run("BEGIN; PREPARE TRANSACTION '" + foreign + "'");
  // Other tests' branches may be prepared too: only this test's count.
  BackendHandle b = opened();
  XID found[64]{};
  // Room for a single XID leaves the scan unfinished, so the next call has to continue after the
  // first entry.
  ASSERT_EQ(ops->DRV_XaRecover(b, found, 1, 7, TMSTARTRSCAN), 1);
  const int rest = ops->DRV_XaRecover(b, found + 1, 63, 7, TMENDRSCAN);
  ASSERT_GE(rest, 1);
  std::vector<XID> mine;
  // The first call filled slot 0 and the second filled slots 1 to rest, hence the inclusive bound:
  // with rest at 1, two entries are read.
  for (int i = 0; i <= rest; ++i)
    if (found[i].formatID == format) mine.push_back(found[i]);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_TRUE(same(mine[0], first));
  EXPECT_TRUE(same(mine[1], second));
  EXPECT_EQ(ops->DRV_XaRecover(b, found, 4, 7, TMNOFLAGS), XAER_INVAL);  // the scan ended
  EXPECT_EQ(ops->DRV_XaCommit(b, &first, 7, TMNOFLAGS), XA_OK);
  EXPECT_EQ(ops->DRV_XaRollback(b, &second, 7, TMNOFLAGS), XA_OK);
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(prepared().size(), 0u);
  observer->run("ROLLBACK PREPARED '" + foreign + "'");
}

TEST_F(Sql92Xa, ProtocolErrors) {
  BackendHandle closed = connect(), c = opened();
  const XID xid = ours("protocol", "a"), other = ours("protocol", "b");
  XID none = xid;
  none.formatID = -1;
  XID list[1];
  int32_t handle = 0, result = 0;
  EXPECT_EQ(ops->DRV_XaStart(closed, &xid, 7, TMNOFLAGS), XAER_PROTO);
  EXPECT_EQ(ops->DRV_XaRecover(closed, list, 1, 7, TMSTARTRSCAN), XAER_PROTO);
  EXPECT_EQ(ops->DRV_XaStart(c, &none, 7, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(ops->DRV_XaStart(c, &xid, 7, TMJOIN), XAER_INVAL);
  EXPECT_EQ(ops->DRV_XaRecover(c, nullptr, 1, 7, TMSTARTRSCAN), XAER_INVAL);
  EXPECT_EQ(ops->DRV_XaForget(c, &xid, 7, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(ops->DRV_XaComplete(c, &handle, &result, 7, TMNOFLAGS), XAER_PROTO);
  ASSERT_EQ(ops->DRV_XaStart(c, &xid, 7, TMNOFLAGS), XA_OK);
  EXPECT_EQ(ops->DRV_XaStart(c, &other, 7, TMNOFLAGS), XAER_PROTO);
  EXPECT_EQ(ops->DRV_XaEnd(c, &other, 7, TMSUCCESS), XAER_NOTA);
  EXPECT_EQ(ops->DRV_XaPrepare(c, &xid, 7, TMNOFLAGS), XAER_PROTO);  // not ended
  EXPECT_EQ(ops->DRV_XaClose(c, "", 7, TMNOFLAGS), XAER_PROTO);
  // Rollback is accepted on a branch that has not been ended and frees the connection, so the
  // close refused just before now succeeds.
  EXPECT_EQ(ops->DRV_XaRollback(c, &xid, 7, TMNOFLAGS), XA_OK);
  EXPECT_EQ(ops->DRV_XaClose(c, "", 7, TMNOFLAGS), XA_OK);
  // A transaction of the application's own keeps a branch out.
  BackendHandle busy = opened();
  ASSERT_EQ(run(busy, "BEGIN"), 0);
  EXPECT_EQ(ops->DRV_XaStart(busy, &xid, 7, TMNOFLAGS), XAER_OUTSIDE);
  for (auto op : {ops->DRV_XaStart, ops->DRV_XaEnd, ops->DRV_XaPrepare, ops->DRV_XaCommit})
    EXPECT_EQ(op(0xDEAD, &xid, 7, TMNOFLAGS), XAER_RMERR);
  EXPECT_EQ(ops->DRV_XaOpen(0xDEAD, 1, "", 7, TMNOFLAGS), XAER_RMERR);
}

}  // namespace
