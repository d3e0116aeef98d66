// The XA switch as a transaction manager meets it: a fresh process loads
// the SQL-92 driver, finds the exported switch record and works through it
// against the test server; a libpq connection of the test stands in for
// the coordinator that prepared a branch and forgot it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/sql92_server/pg_session.h"
#include "tests/sql92_server/scratch_table.h"
#include "tests/support/driver_loader.h"
#include "tests/support/forked_child.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "xa/xa_switch.h"

namespace KV_TEST_FILE_ID {

using kv::test::built_library;
using kv::test::PgSession;

const kv::test::PgServerFacts& facts() { return *kv::test::pg_server_facts(); }

// The branch a coordinator prepared: format 0x4B56, gtrid "switch-1",
// bqual "b". The server knows it by this name, which recovery after an
// upgrade still has to read.
constexpr char kGid[] = "kv.AABLVg.c3dpdGNoLTE.Yg";

XID branch() {
  XID xid{};
  xid.formatID = 0x4B56;
  xid.gtrid_length = 8;
  xid.bqual_length = 1;
  std::memcpy(xid.data, "switch-1b", 9);
  return xid;
}

class XaSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no test server: run through ctest";
    table = kv::test::own_scratch_table(observer, "xa_switch", "id int");
    ASSERT_FALSE(HasFailure());
    config.add_driver("KV SQL92 A", built_library("drivers/libkvsql92a.so"));
    config.add_dsn("XA92", "KV SQL92 A",
                   {{"HostName", facts().host}, {"Port", facts().port}, {"DatabaseName", facts().scratch_database}});
  }
  std::string xa_info(const std::string& dsnPart = "DSN=XA92") {
    // The password is braced: a ';' in it must not end it.
    return dsnPart + ";UID=" + facts().user + ";PWD={" + facts().password + "}";
  }

  kv::test::OdbcConfig config;
  kv::test::TempDir traceDir;
  std::string table;
  std::optional<PgSession> observer;
};

// Loads the driver in a fresh process and hands its switch to `body`.
kv::test::ChildOutcome with_switch(const std::function<int(xa_switch_t&, std::string&)>& body) {
  return kv::test::run_in_child([&](std::string& report) {
    kv::test::LoadedLibrary driver(built_library("drivers/libkvsql92a.so"));
    auto* sw = static_cast<xa_switch_t*>(driver.symbol("kestrova_xa_switch"));
    if (!sw) {
      report = "no switch record";
      return 1;
    }
    return body(*sw, report);
  });
}

TEST_F(XaSwitch, RecoversAndCommitsABranchTheCoordinatorForgot) {
  // Only this test prepares kGid: a run interrupted before its commit left it behind.
  observer->run(std::string("ROLLBACK PREPARED '") + kGid + "'");
  ASSERT_TRUE(
      observer->run("BEGIN; INSERT INTO " + table + " VALUES (42); PREPARE TRANSACTION '" + kGid + "'").ok);
  const std::string trace = (traceDir.path() / "trace.log").string();
  kv::test::ScopedEnv traceFile("KVA_DEBUGFILE", trace);
  const std::string info = xa_info();
  auto outcome = with_switch([&](xa_switch_t& sw, std::string& report) {
    report += std::string(sw.name) + "|";
    std::string text = info;
    report += std::to_string(sw.xa_open_entry(text.data(), 1, TMNOFLAGS)) + "|";
    XID found[20]{};
    int n = sw.xa_recover_entry(found, 20, 1, TMSTARTRSCAN | TMENDRSCAN);
    const XID wanted = branch();
    // Other tests' branches may be listed too: only this one is decided.
    int matches = 0, match = -1;
    for (int i = 0; i < n; ++i)
      if (std::memcmp(&found[i], &wanted, sizeof(long) * 3 + 9) == 0) ++matches, match = i;
    report += std::to_string(matches) + "|";
    XID* mine = match >= 0 ? &found[match] : nullptr;
    report += std::to_string(mine ? sw.xa_commit_entry(mine, 1, TMNOFLAGS) : 99) + "|";
    report += std::to_string(sw.xa_close_entry(text.data(), 1, TMNOFLAGS));
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "KESTROVA|0|1|0|0");
  auto rows = observer->run("SELECT id FROM " + table);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(*rows.rows[0][0], "42");
  EXPECT_TRUE(observer->run(std::string("SELECT 1 FROM pg_prepared_xacts WHERE gid = '") + kGid + "'").rows.empty());

  const std::string lines = kv::test::read_file(trace + "-xa");
  EXPECT_NE(lines.find("xa_switch_open(XA92, 1, 0)"), std::string::npos) << lines;
  EXPECT_NE(lines.find("xa_switch_recover("), std::string::npos);
  EXPECT_NE(lines.find("xa_switch_commit: Call returned: XA_OK(0)"), std::string::npos) << lines;
  EXPECT_EQ(lines.find(facts().password), std::string::npos);
}

TEST_F(XaSwitch, RefusalsAnswerRmErrAndAreTraced) {
  const std::string trace = (traceDir.path() / "trace.log").string();
  kv::test::ScopedEnv traceFile("KVA_DEBUGFILE", trace);
  struct Case {
    const char* name;
    std::string xaInfo;
    int open;
  };
  const Case cases[] = {
      {"no DSN", xa_info("Database=x"), XAER_RMERR},
      {"unknown data source", xa_info("DSN=NOSUCHXA"), XAER_RMERR},
      {"braced data source", xa_info("DSN={XA92}"), XA_OK},
      {"blanks around the name", xa_info("DSN= XA92 "), XA_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = with_switch([&](xa_switch_t& sw, std::string& report) {
      std::string text = c.xaInfo;
      report = std::to_string(sw.xa_open_entry(text.data(), 3, TMNOFLAGS));
      return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
    EXPECT_EQ(outcome.report, std::to_string(c.open));
  }
  // Only the thread that opened the resource manager works on it; another
  // rmid or a different xa_info find nothing either.
  const std::string info = xa_info();
  auto outcome = with_switch([&](xa_switch_t& sw, std::string& report) {
    std::string text = info;
    XID xid = branch();
    std::string noDsn = "UID=x;PWD=" + facts().password;
    report += std::to_string(sw.xa_open_entry(noDsn.data(), 3, TMNOFLAGS)) + "|";
    report += std::to_string(sw.xa_open_entry(text.data(), 5, TMNOFLAGS)) + "|";
    int other = 0;
    std::thread([&] { other = sw.xa_start_entry(&xid, 5, TMNOFLAGS); }).join();
    report += std::to_string(other) + "|";
    report += std::to_string(sw.xa_start_entry(&xid, 6, TMNOFLAGS)) + "|";
    std::string changed = text + " ";
    report += std::to_string(sw.xa_close_entry(changed.data(), 5, TMNOFLAGS)) + "|";
    report += std::to_string(sw.xa_start_entry(&xid, 5, TMNOFLAGS)) + "|";
    report += std::to_string(sw.xa_end_entry(&xid, 5, TMFAIL)) + "|";
    report += std::to_string(sw.xa_close_entry(text.data(), 5, TMNOFLAGS));
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "-3|0|-3|-3|-3|0|100|0");
  const std::string lines = kv::test::read_file(trace + "-xa");
  EXPECT_NE(lines.find("xa_switch_open(***, 3, 0)"), std::string::npos) << lines;
  EXPECT_NE(lines.find("xa_switch_open: invalid xaInfo string format"), std::string::npos);
  EXPECT_NE(lines.find("xa_switch_start: Call returned: XAER_RMERR(-3)"), std::string::npos);
  EXPECT_EQ(lines.find(facts().password), std::string::npos);
}

}  // namespace
