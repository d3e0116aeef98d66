// Enlistment through the Driver Manager: connections of both SQL-92
// drivers join one transaction of the stand-in coordinator (linked into
// the test, as an application links it), and an independent libpq
// connection watches what the server holds after each phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dtc/dtc.h"
#include "tests/drv_dvz9_odbc/dm_session.h"
#include "tests/sql92_server/pg_session.h"
#include "tests/sql92_server/scratch_table.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"
#include "xa/xa_switch.h"
#include "tests/support/text_files.h"

namespace {

using kv::test::PgSession;
using kv::test::sql92::DmSession;
using kv::test::sql92::facts;

// Branches of this coordinator: format id 0x4B56.
constexpr char kOurBranches[] = "kv.AABLVg.";

class Enlistment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no test server: run through ctest";
    // A deferred unique key fails only when a branch prepares.
    table = kv::test::own_scratch_table(observer, "xa_enlist", "id int, UNIQUE (id) DEFERRABLE INITIALLY DEFERRED");
    ASSERT_FALSE(HasFailure());
    config.add_driver("KV SQL92 A", kv::test::built_library("drivers/libkvsql92a.so"));
    config.add_driver("KV SQL92 W", kv::test::built_library("drivers/libkvsql92w.so"));
    for (auto [dsn, driver] : {std::pair{"XAA", "KV SQL92 A"}, std::pair{"XAW", "KV SQL92 W"}})
      config.add_dsn(dsn, driver,
                     {{"HostName", facts().host}, {"Port", facts().port}, {"DatabaseName", facts().scratch_database}});
  }
  void TearDown() override {
    if (transaction) kvdtc_release(transaction);
  }

  // The connection's first diagnostic's SQLSTATE.
  static std::string state(DmSession& s) {
    SQLCHAR sqlstate[6] = "", message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    s.call<decltype(SQLGetDiagRec)>("SQLGetDiagRec", SQLSMALLINT{SQL_HANDLE_DBC}, s.dbc(), SQLSMALLINT{1}, sqlstate,
                                    &native, message, SQLSMALLINT{sizeof message}, &length);
    return reinterpret_cast<char*>(sqlstate);
  }
  static SQLRETURN enlist(DmSession& s, KvDtcTransaction* t) {
    return s.call<decltype(SQLSetConnectAttr)>("SQLSetConnectAttr", s.dbc(), SQLINTEGER{SQL_ATTR_ENLIST_IN_DTC},
                                               static_cast<SQLPOINTER>(t), SQLINTEGER{SQL_IS_POINTER});
  }
  // Both drivers' connections enlisted in a new transaction, each having
  // inserted its row.
  void two_branches(DmSession& a, DmSession& w, int idA, int idW) {
    ASSERT_TRUE(a.connected() && w.connected());
    transaction = kvdtc_begin();
    for (auto [s, id] : {std::pair{&a, idA}, std::pair{&w, idW}}) {
      ASSERT_EQ(enlist(*s, transaction), SQL_SUCCESS) << state(*s);
      ASSERT_EQ(s->exec("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ")"), SQL_SUCCESS)
          << s->diagnostic();
    }
  }
  std::string rows() {
    auto r = observer->run("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table);
    return r.ok && r.rows[0][0] ? *r.rows[0][0] : "";
  }
  // Branches of this test's transaction prepared in the server (tests run
  // side by side): their names begin with its global id in base64url.
  size_t prepared() {
    XID xid{};
    EXPECT_EQ(kvdtc_xa_helper()->ConvertTridToXID(transaction, 0, &xid), KV_S_OK);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string prefix = kOurBranches;
    const auto* bytes = reinterpret_cast<const unsigned char*>(xid.data);
    for (long i = 0; i < xid.gtrid_length; i += 3) {
      uint32_t chunk = uint32_t(bytes[i]) << 16 | (i + 1 < xid.gtrid_length ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < xid.gtrid_length ? bytes[i + 2] : 0);
      for (long k = 0; k < std::min<long>(4, xid.gtrid_length - i + 1); ++k) prefix += alphabet[(chunk >> (18 - 6 * k)) & 0x3F];
    }
    auto r = observer->run("SELECT count(*) FROM pg_prepared_xacts WHERE starts_with(gid, $1)", {prefix + "."});
    return r.ok ? std::stoul(*r.rows[0][0]) : 99;
  }

  kv::test::OdbcConfig config;
  std::optional<PgSession> observer;
  std::string table;
  KvDtcTransaction* transaction = nullptr;
};

TEST_F(Enlistment, TwoPhaseCommitAcrossBothDrivers) {
  kv::test::TempDir traceDir;
  const std::string trace = (traceDir.path() / "trace.log").string();
  kv::test::ScopedEnv traceFile("KVA_DEBUGFILE", trace);
  DmSession a("XAA"), w("XAW");
  two_branches(a, w, 1, 2);
  ASSERT_EQ(kvdtc_set_hook(transaction, KVDTC_STOP_AFTER_PREPARE, 0), KV_S_OK);
  ASSERT_EQ(kvdtc_commit(transaction), KV_XACT_S_STOPPED);
  EXPECT_EQ(prepared(), 2u);
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(kvdtc_commit(transaction), KV_S_OK);
  EXPECT_EQ(rows(), "1,2");
  EXPECT_EQ(prepared(), 0u);
  // Back in autocommit once the branch is decided.
  ASSERT_EQ(a.exec("INSERT INTO " + table + " VALUES (3)"), SQL_SUCCESS) << a.diagnostic();
  EXPECT_EQ(rows(), "1,2,3");
  const std::string lines = kv::test::read_file(trace + "-xa");
  for (const char* line : {"COdbcResourceDispenser::RMConnect()", "COdbcResourceDispenser::RMEnlist()",
                           "CImpITransactionResourceAsync::PrepareRequest(fSinglePhase=0)",
                           "CImpITransactionResourceAsync::CommitRequest()",
                           "Call success    : Returned HRESULT: 00000000(S_OK)"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  EXPECT_EQ(lines.find(facts().password), std::string::npos);
}

TEST_F(Enlistment, AbortAndAFailedPrepareLeaveNothing) {
  struct Case {
    const char* name;
    int idW;        // the w branch's row; 9 is already there
    bool commit;    // commit (else abort)
    KvHresult outcome;
  };
  observer->run("INSERT INTO " + table + " VALUES (9)");
  for (const Case& c : {Case{"abort", 2, false, KV_S_OK}, Case{"deferred key", 9, true, KV_XACT_E_ABORTED}}) {
    SCOPED_TRACE(c.name);
    DmSession a("XAA"), w("XAW");
    two_branches(a, w, 1, c.idW);
    EXPECT_EQ(c.commit ? kvdtc_commit(transaction) : kvdtc_abort(transaction), c.outcome);
    EXPECT_EQ(rows(), "9");
    EXPECT_EQ(prepared(), 0u);
    kvdtc_release(transaction);
    transaction = nullptr;
  }
}

TEST_F(Enlistment, WhileEnlistedNothingCommitsLocallyAndTheConnectionStays) {
  DmSession a("XAA"), w("XAW");
  two_branches(a, w, 1, 2);
  EXPECT_EQ(a.call<decltype(SQLEndTran)>("SQLEndTran", SQLSMALLINT{SQL_HANDLE_DBC}, a.dbc(), SQLSMALLINT{SQL_COMMIT}),
            SQL_ERROR);
  EXPECT_EQ(state(a), "25000");
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(a.call<decltype(SQLDisconnect)>("SQLDisconnect", a.dbc()), SQL_ERROR);
  EXPECT_EQ(state(a), "25000");
  EXPECT_EQ(a.texts("SELECT count(*) FROM " + table), std::vector<std::string>{"1"});
  EXPECT_EQ(kvdtc_commit(transaction), KV_S_OK);
  EXPECT_EQ(rows(), "1,2");
}

TEST_F(Enlistment, LeavingWithoutAnEnlistmentIsRefused) {
  DmSession a("XAA");
  ASSERT_TRUE(a.connected());
  EXPECT_EQ(enlist(a, nullptr), SQL_ERROR);
  EXPECT_EQ(state(a), "25000");
  // An unknown transaction is not joined.
  int notATransaction = 0;
  EXPECT_EQ(enlist(a, reinterpret_cast<KvDtcTransaction*>(&notATransaction)), SQL_ERROR);
  EXPECT_EQ(state(a), "IM932");
  // Leaving with an active branch ends it failed: the coordinator cannot
  // commit, and the connection works locally again.
  transaction = kvdtc_begin();
  ASSERT_EQ(enlist(a, transaction), SQL_SUCCESS) << state(a);
  ASSERT_EQ(a.exec("INSERT INTO " + table + " VALUES (5)"), SQL_SUCCESS) << a.diagnostic();
  KvDtcTransaction* other = kvdtc_begin();
  EXPECT_EQ(enlist(a, other), SQL_ERROR);  // another transaction while this one is undecided
  EXPECT_EQ(state(a), "25000");
  kvdtc_release(other);
  EXPECT_EQ(enlist(a, nullptr), SQL_SUCCESS) << state(a);
  EXPECT_EQ(kvdtc_commit(transaction), KV_XACT_E_ABORTED);
  EXPECT_EQ(rows(), "");
  kvdtc_release(transaction);
  // Leaving an idle enlistment, then working locally again.
  transaction = kvdtc_begin();
  ASSERT_EQ(enlist(a, transaction), SQL_SUCCESS) << state(a);
  EXPECT_EQ(kvdtc_abort(transaction), KV_S_OK);
  EXPECT_EQ(enlist(a, nullptr), SQL_SUCCESS) << state(a);
  ASSERT_EQ(a.exec("INSERT INTO " + table + " VALUES (4)"), SQL_SUCCESS) << a.diagnostic();
  EXPECT_EQ(rows(), "4");
}

TEST_F(Enlistment, ABranchTheCoordinatorForgotIsCommittedThroughTheSwitch) {
  // The application's process: the coordinator forgets the transaction
  // after phase one, the process ends with its branch prepared.
  auto first = kv::test::run_in_child([&](std::string& report) {
    // The connection stays waiting for an outcome that never comes: the
    // process leaves it as it is.
    DmSession& a = *new DmSession("XAA");
    if (!a.connected() || enlist(a, transaction = kvdtc_begin()) != SQL_SUCCESS) return 1;
    if (a.exec("INSERT INTO " + table + " VALUES (7)") != SQL_SUCCESS) return 2;
    kvdtc_set_hook(transaction, KVDTC_FORGET_AFTER_PREPARE, 0);
    XID xid{};
    kvdtc_xa_helper()->ConvertTridToXID(transaction, 0, &xid);
    report.assign(xid.data, size_t(xid.gtrid_length));
    return kvdtc_commit(transaction) == KV_XACT_E_INDOUBT ? 0 : 3;
  });
  ASSERT_TRUE(first.exited && first.status == 0) << first.status;
  const std::string gtrid = first.report;
  EXPECT_EQ(rows(), "");
  // A transaction manager's process resolves it through the switch.
  const std::string info = "DSN=XAA;UID=" + facts().user + ";PWD={" + facts().password + "}";
  auto second = kv::test::run_in_child([&](std::string& report) {
    kv::test::LoadedLibrary driver(kv::test::built_library("drivers/libkvsql92a.so"));
    auto* sw = static_cast<xa_switch_t*>(driver.symbol("kestrova_xa_switch"));
    std::string text = info;
    if (!sw || sw->xa_open_entry(text.data(), 1, TMNOFLAGS) != XA_OK) return 1;
    XID found[64]{};
    int n = sw->xa_recover_entry(found, 64, 1, TMSTARTRSCAN | TMENDRSCAN);
    int committed = 0;
    for (int i = 0; i < n; ++i)
      if (found[i].formatID == 0x4B56 && std::string(found[i].data, size_t(found[i].gtrid_length)) == gtrid)
        committed += sw->xa_commit_entry(&found[i], 1, TMNOFLAGS) == XA_OK;
    report = std::to_string(committed);
    sw->xa_close_entry(text.data(), 1, TMNOFLAGS);
    return 0;
  });
  ASSERT_TRUE(second.exited && second.status == 0) << second.report;
  EXPECT_EQ(second.report, "1");
  EXPECT_EQ(rows(), "7");
}

// Between the phases the connection belongs to its branch: a call of
// another thread waits for the outcome, then runs.
TEST_F(Enlistment, ConcurrentCallWaitsWhileTheBranchIsPrepared) {
  DmSession a("XAA"), w("XAW");
  two_branches(a, w, 1, 2);
  ASSERT_EQ(kvdtc_set_hook(transaction, KVDTC_STOP_AFTER_PREPARE, 0), KV_S_OK);
  ASSERT_EQ(kvdtc_commit(transaction), KV_XACT_S_STOPPED);
  std::atomic<bool> done{false};
  SQLRETURN rc = SQL_ERROR;
  std::thread other([&] {
    rc = a.exec("INSERT INTO " + table + " VALUES (3)");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(kvdtc_commit(transaction), KV_S_OK);
  other.join();
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(rows(), "1,2,3");
}

}  // namespace
