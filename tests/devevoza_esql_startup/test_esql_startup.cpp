// The embedded-SQL layer's own start of the runtime and its connect, over
// the session's recording doubles. The session starts once per process, so
// every case runs in a forked child and reports what it saw.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/session_state.h"
#include "fake_calls.h"
#include "tests/support/forked_child.h"

namespace {

using kv::test::run_in_child;

// The recorded calls of the named routines, one "name(a,b,...)" line each.
std::string calls_of(std::initializer_list<std::string> names) {
  std::ostringstream text;
  for (const dvzfake::Call& call : dvzfake::calls()) {
    if (std::find(names.begin(), names.end(), call.name) == names.end()) continue;
    text << call.name << '(';
    for (size_t i = 0; i < call.args.size(); ++i) {
      if (i) text << ',';
      std::visit(
          [&](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, const void*>)
              text << (v ? "ptr" : "null");
            else
              text << v;
          },
          call.args[i]);
    }
    text << ")\n";
  }
  return text.str();
}

const std::initializer_list<std::string> kSteps = {
    "rtCtxInit", "rtSetCallbacks", "rtStartupArgs", "drargsParseString", "drargsParse",
    "drargsCheck", "rtStartupEnv", "rnSessionStart", "rnInstallSessionHooks", "rnSetFunctionEntries", "dbSlotsInit",
    "ncsInit", "drConnectStartupDbs", "dbctxInitSession", "dbPushCurrent", "dbConnectSlot", "dbPopCurrent",
    "rnSessionInitFiles"};

// The slot connect of the temp-table database as its type does it: the
// connection entry gets the cache entry that stands for the database. A
// case that scripted the connect's result first keeps it.
void connectTempTablesAsItsType() {
  dvzfake::script_action("dbConnectSlot", [] {
    const dvzfake::Call& call = dvzfake::calls().back();
    auto* entry = static_cast<DbConnEntry*>(const_cast<void*>(std::get<const void*>(call.args.at(2))));
    entry->cacheList = static_cast<DbCacheEntry*>(poolAllocZ(&entry->pool, sizeof(DbCacheEntry)));
  });
  dvzfake::script("dbConnectSlot", 2);
}

// Runs `body` in a child after `prepare` scripted the doubles; the report
// is what the body wrote.
std::string in_child(const std::function<void()>& prepare,
                     const std::function<std::string()>& body) {
  auto outcome = run_in_child([&](std::string& report) {
    prepare();
    connectTempTablesAsItsType();
    report = body();
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  return outcome.report;
}

std::string start(const char* options, const char* application = "KV") {
  int result = esqlStartup(0, nullptr, options, application, 0);
  EsqlSession* session = esqlSession();
  return "result " + std::to_string(result) + " status " + std::to_string(session->status) +
         " busy " + std::to_string(esqlSessionBusy()) + " level " +
         std::to_string(session->transactionLevel > 0) + "\n" + calls_of(kSteps);
}

TEST(EsqlStartup, RunsTheSessionStepsInOrderAndOpensTheOuterLevel) {
  EXPECT_EQ(in_child([] {}, [] { return start("-H dbhost -S 7000 -d mdy"); }),
            "result 0 status 0 busy 0 level 1\n"
            "rtCtxInit(ptr,0,0)\n"
            "rtSetCallbacks(0)\n"
            "rtStartupArgs(6,ptr)\n"
            "drargsParseString(-H dbhost -S 7000 -d mdy,8)\n"
            "drargsParse(ptr,2)\n"
            "drargsCheck(0)\n"
            "rtStartupEnv()\n"
            "rnSessionStart(null)\n"
            "rnInstallSessionHooks()\n"
            "rnSetFunctionEntries(ptr,1)\n"
            "dbSlotsInit(1)\n"
            "ncsInit(null,7,1024)\n"
            "drConnectStartupDbs(,-1,1)\n"
            "dbctxInitSession()\n"
            "dbPushCurrent(0)\n"
            "dbConnectSlot(ptr,ptr,ptr,-1,0)\n"
            "dbPopCurrent()\n"
            "rnSessionInitFiles()\n");
}

// After the startup databases the session has its temp-table database, off
// the connected list, whose cache entry is every procedure's database 0.
TEST(EsqlStartup, TheSessionHasItsTempTableDatabase) {
  EXPECT_EQ(in_child([] {}, [] {
              start("-db sales -1");
              const DbConnEntry* temp = dbTempTablesEntry();
              if (!temp) return std::string("no temp-table database");
              return std::string(temp->logicalName) + " " + temp->typeName +
                     (temp->main && temp->main == temp->cacheList ? " main" : " no main") +
                     (temp->flags & kConnTempTables ? " temp" : "") +
                     (dbConnectedFirst() ? " listed" : "");
            }),
            "VUDURURER VUDURURER main temp");
}

TEST(EsqlStartup, FailedStepsEndTheStartWithTheirResult) {
  struct Case {
    const char* step;
    const char* expected;  // the report's first line: the session is left idle
  };
  const Case cases[] = {
      {"rtStartupArgs", "result 1 status -1 busy 0 level 0"},
      // A failed parameter step ends the session through the exit, which
      // unwinds to the start's recovery point.
      {"rtStartupEnv", "result -3 status -99 busy 0 level 0"},
      {"dbSlotsInit", "result -1 status -1 busy 0 level 0"},
      {"drConnectStartupDbs", "result -1 status -1 busy 0 level 0"},
      // The temp-table database's connect refused.
      {"dbConnectSlot", "result -1 status -1 busy 0 level 0"},
  };
  for (const Case& c : cases) {
    const int failure = std::string(c.step) == "dbConnectSlot" ? -1 : 1;
    std::string report = in_child([&] { dvzfake::script(c.step, failure); },
                                  [] { return start("-db sales"); });
    EXPECT_EQ(report.substr(0, report.find('\n')), c.expected) << c.step << "\n" << report;
  }
}

TEST(EsqlStartup, PrescanOnlyForItsApplication) {
  for (const char* application : {"VUZED", "KV"}) {
    std::string report = in_child([] {}, [&] {
      start("", application);
      return std::to_string(rtStartupArgsRecord().prescan);
    });
    EXPECT_EQ(report, std::strcmp(application, "VUZED") == 0 ? "1" : "0") << application;
  }
}

TEST(EsqlConnect, ParsesDatabaseParametersChecksAndConnects) {
  std::string report = in_child([] {}, [] {
    start("");
    dvzfake::reset();
    int result = esqlConnect("-db sales -ld dvz1 -1");
    return "result " + std::to_string(result) + "\n" + calls_of(kSteps);
  });
  EXPECT_EQ(report,
            "result 0\n"
            "drargsParseString(-db sales -ld dvz1 -1,268)\n"
            "drargsCheck(1)\n"
            "drConnectStartupDbs(,-1,1)\n");
}

TEST(EsqlConnect, AFailingStepIsTheConnectsFailure) {
  for (const char* step : {"drargsParseString", "drargsCheck", "drConnectStartupDbs"}) {
    std::string report = in_child([] {}, [&] {
      start("");
      dvzfake::script(step, 1);
      return std::to_string(esqlConnect("-db sales -1"));
    });
    EXPECT_EQ(report, "-1") << step;
  }
}

TEST(EsqlConnect, WithoutASessionIsRefused) {
  EXPECT_NE(in_child([] {}, [] { return std::to_string(esqlConnect("-db sales")); }), "0");
}

}  // namespace
