// Enlistment through the Driver Manager: connections of both SQL-92
// drivers join one transaction of the stand-in coordinator (linked into
// the test, as an application links it), and an independent libpq
// connection watches what the server holds after each phase.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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
  // The coordinator's decision log goes to a directory of the test's own.
  Enlistment() : logDirSetting("KVDTC_LOG_DIR", logDir.path().string()) {}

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
    return prepared_of(std::string(xid.data, size_t(xid.gtrid_length)));
  }
  size_t prepared_of(const std::string& gtrid) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string prefix = kOurBranches;
    const auto* bytes = reinterpret_cast<const unsigned char*>(gtrid.data());
    const long length = long(gtrid.size());
    for (long i = 0; i < length; i += 3) {
      uint32_t chunk = uint32_t(bytes[i]) << 16 | (i + 1 < length ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < length ? bytes[i + 2] : 0);
      for (long k = 0; k < std::min<long>(4, length - i + 1); ++k) prefix += alphabet[(chunk >> (18 - 6 * k)) & 0x3F];
    }
    auto r = observer->run("SELECT count(*) FROM pg_prepared_xacts WHERE starts_with(gid, $1)", {prefix + "."});
    return r.ok ? std::stoul(*r.rows[0][0]) : 99;
  }

  kv::test::TempDir logDir;
  kv::test::ScopedEnv logDirSetting;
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
                           "Call success    : Returned HRESULT: 00000000(S_OK)",
                           "COdbcResourceDispense::QueryInterface()", "COdbcResourceDispenser::AddRef(), this=0x",
                           "COdbcResourceDispenser::Release(), this=0x", "Call returned: 1\n"})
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

// A process killed between the phases (before the coordinator logged its
// decision) and one killed after the decision, before phase two: the
// branches of both drivers stay prepared on the server; a new
// coordinator's start (a process of its own) commits the decided
// transaction and rolls back the other, leaves nothing prepared and removes
// the dead process's log.
TEST_F(Enlistment, AStartResolvesWhatAKilledProcessLeftBetweenThePhases) {
  struct Case {
    const char* name;
    int hook;
    const char* rows;  // after the start
  };
  const std::string credentials = ";UID=" + facts().user + ";PWD={" + facts().password + "}";
  const std::string infoA = "DSN=XAA" + credentials, infoW = "DSN=XAW" + credentials;
  const std::string libA = kv::test::built_library("drivers/libkvsql92a.so");
  const std::string libW = kv::test::built_library("drivers/libkvsql92w.so");
  const std::filesystem::path gtridFile = logDir.path() / "gtrid";
  for (const Case& c : {Case{"killed before the decision", KVDTC_STOP_AFTER_PREPARE, ""},
                        Case{"killed after the decision", KVDTC_STOP_AFTER_DECISION, "1,2"}}) {
    SCOPED_TRACE(c.name);
    observer->run("DELETE FROM " + table);
    auto application = kv::test::run_in_child([&](std::string&) {
      // Left to the kill: connections, transaction, coordinator.
      DmSession& a = *new DmSession("XAA");
      DmSession& w = *new DmSession("XAW");
      two_branches(a, w, 1, 2);
      if (HasFailure()) return 1;
      if (kvdtc_set_hook(transaction, c.hook, 0) != KV_S_OK) return 2;
      if (kvdtc_commit(transaction) != KV_XACT_S_STOPPED) return 3;
      XID xid{};
      kvdtc_xa_helper()->ConvertTridToXID(transaction, 0, &xid);
      std::ofstream(gtridFile) << std::string(xid.data, size_t(xid.gtrid_length));
      kill(getpid(), SIGKILL);
      return 4;
    });
    ASSERT_FALSE(application.exited) << application.status << " " << application.report;
    ASSERT_EQ(application.status, SIGKILL);
    std::ifstream in(gtridFile);
    const std::string gtrid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(gtrid.size(), 16u);
    EXPECT_EQ(prepared_of(gtrid), 2u);
    EXPECT_EQ(rows(), "");
    auto start = kv::test::run_in_child([&](std::string& report) {
      const KvDtcResourceManager managers[] = {{libA.c_str(), infoA.c_str()}, {libW.c_str(), infoW.c_str()}};
      KvHresult rc = kvdtc_startup(managers, 2);
      report = std::to_string(rc);
      return rc == KV_S_OK ? 0 : 1;
    });
    EXPECT_TRUE(start.exited && start.status == 0) << start.report;
    EXPECT_EQ(prepared_of(gtrid), 0u);
    EXPECT_EQ(rows(), c.rows);
    size_t logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logDir.path()))
      logs += entry.path().filename().string().starts_with("coordinator-");
    EXPECT_EQ(logs, 0u);
  }
}

// A start finds a log it cannot resolve (no resource manager given, or one
// that cannot be opened): the branch stays prepared, the log stays, and a
// later start with the resource manager resolves it. Branches of another
// coordinator's live transaction are never touched.
TEST_F(Enlistment, AStartLeavesWhatItCannotResolveAndOthersBranches) {
  DmSession a("XAA"), w("XAW");
  two_branches(a, w, 1, 2);
  ASSERT_EQ(kvdtc_set_hook(transaction, KVDTC_STOP_AFTER_PREPARE, 0), KV_S_OK);
  ASSERT_EQ(kvdtc_commit(transaction), KV_XACT_S_STOPPED);  // this process's, alive
  const std::filesystem::path gtridFile = logDir.path() / "gtrid";
  auto application = kv::test::run_in_child([&](std::string&) {
    DmSession& other = *new DmSession("XAA");
    KvDtcTransaction* t = kvdtc_begin();
    if (enlist(other, t) != SQL_SUCCESS) return 1;
    if (other.exec("INSERT INTO " + table + " VALUES (3)") != SQL_SUCCESS) return 2;
    kvdtc_set_hook(t, KVDTC_STOP_AFTER_DECISION, 0);
    if (kvdtc_commit(t) != KV_XACT_S_STOPPED) return 3;
    XID xid{};
    kvdtc_xa_helper()->ConvertTridToXID(t, 0, &xid);
    std::ofstream(gtridFile) << std::string(xid.data, size_t(xid.gtrid_length));
    kill(getpid(), SIGKILL);
    return 4;
  });
  ASSERT_FALSE(application.exited) << application.status << " " << application.report;
  std::ifstream in(gtridFile);
  const std::string gtrid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(prepared_of(gtrid), 1u);
  const std::string info = "DSN=XAA;UID=" + facts().user + ";PWD={" + facts().password + "}";
  const std::string wrong = "DSN=XAA;UID=" + facts().user + ";PWD={not the password}";
  const std::string lib = kv::test::built_library("drivers/libkvsql92a.so");
  struct Start {
    const char* name;
    std::vector<KvDtcResourceManager> managers;
    KvHresult outcome;
    size_t prepared;
  };
  for (const Start& s : {Start{"none given", {}, KV_XACT_E_INDOUBT, 1},
                         Start{"not opened", {{lib.c_str(), wrong.c_str()}}, KV_XACT_E_INDOUBT, 1},
                         Start{"resolved", {{lib.c_str(), info.c_str()}}, KV_S_OK, 0}}) {
    SCOPED_TRACE(s.name);
    auto start = kv::test::run_in_child([&](std::string& report) {
      KvHresult rc = kvdtc_startup(s.managers.data(), int(s.managers.size()));
      report = std::to_string(rc);
      return 0;
    });
    ASSERT_TRUE(start.exited) << start.report;
    EXPECT_EQ(start.report, std::to_string(s.outcome));
    EXPECT_EQ(prepared_of(gtrid), s.prepared);
  }
  EXPECT_EQ(rows(), "3");
  // This process's own transaction, between its phases, was left alone.
  EXPECT_EQ(prepared(), 2u);
  EXPECT_EQ(kvdtc_commit(transaction), KV_S_OK);
  EXPECT_EQ(rows(), "1,2,3");
}

// DtcShutdown (the library's export) gives up every enlisted connection's
// dispenser: the active branch ends failed, so the coordinator cannot
// commit it, and the connection works locally again; the XA trace shows the
// dispenser's references going.
TEST_F(Enlistment, ShutdownGivesUpTheConnectionsEnlistments) {
  kv::test::TempDir traceDir;
  const std::string trace = (traceDir.path() / "trace.log").string();
  kv::test::ScopedEnv traceFile("KVA_DEBUGFILE", trace);
  DmSession a("XAA");
  ASSERT_TRUE(a.connected());
  transaction = kvdtc_begin();
  ASSERT_EQ(enlist(a, transaction), SQL_SUCCESS) << state(a);
  ASSERT_EQ(a.exec("INSERT INTO " + table + " VALUES (1)"), SQL_SUCCESS) << a.diagnostic();
  kv::test::LoadedLibrary driver(kv::test::built_library("drivers/libkvsql92a.so"));
  auto* shutdown = reinterpret_cast<void (*)()>(driver.symbol("DtcShutdown"));
  ASSERT_NE(shutdown, nullptr);
  shutdown();
  EXPECT_EQ(kvdtc_commit(transaction), KV_XACT_E_ABORTED);
  EXPECT_EQ(prepared(), 0u);
  ASSERT_EQ(a.exec("INSERT INTO " + table + " VALUES (2)"), SQL_SUCCESS) << a.diagnostic();
  EXPECT_EQ(rows(), "2");
  const std::string lines = kv::test::read_file(trace + "-xa");
  for (const char* line : {"COdbcResourceDispense::QueryInterface()", "COdbcResourceDispenser::Release(), this=0x",
                           "Call returned: 1\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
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
