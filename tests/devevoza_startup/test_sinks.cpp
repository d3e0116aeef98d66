// The message sinks: the display routine, the database-log line and its
// label, the event-log sink and the client log. Each case runs in a child:
// the sinks keep process-wide state.
#include <fcntl.h>
#include <fstream>
#include <sstream>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/log_manager.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/process_hooks.h"
#include "startup_fixture.h"

namespace {

// A context whose environment and user are stand-ins the sinks only test
// for null.
DsmContext contextOf(int* environment, int* user) {
  DsmContext context{};
  context.environment = reinterpret_cast<DbEnvironment*>(environment);
  context.user = reinterpret_cast<UserControl*>(user);
  return context;
}

using namespace starttest;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 2026-12-17 10:20:30 local time, then the next day.
int64_t g_now = 0;
int64_t clockNow() { return g_now; }
int64_t localSeconds(int day, int hour) {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = 20;
  when.tm_sec = 30;
  when.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&when));
}

std::string inChild(const std::function<void(std::string&)>& body) {
  auto outcome = kv::test::run_in_child([&](std::string& r) {
    body(r);
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  return outcome.report;
}

// Where a displayed line goes by the embedded-SQL mode word and its route:
// the caller's queue in that mode, the databases' logs for a logged line,
// for every line with -esqllog and for every line outside the mode.
TEST(MessageSinks, DisplayQueuesAndLogsByModeAndRoute) {
  struct Case {
    uint32_t mode;
    int route;
    const char* expected;  // result, lines queued, lines handed to the logs
  };
  const Case cases[] = {
      {kEsqlModeStarted, 0, "0 1 0"},
      {kEsqlModeStarted, kMsgLogRoute, "-1 1 1"},
      {kEsqlModeStarted | kEsqlModeLog, 0, "-1 1 1"},
      {kEsqlModeStarted | kEsqlModeQueueOnly, kMsgLogRoute, "0 1 0"},
      {0, 0, "-1 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode << " route " << c.route);
    std::string report = inChild([&](std::string& r) {
      esqlModeWord = c.mode;
      int result = msgDisplayText(nullptr, c.route, "a line", 6, nullptr);
      r = std::to_string(result) + " " + std::to_string(dvzfake::calls_of("esqlQueueMsg").size()) +
          " " + std::to_string(dvzfake::calls_of("dbdLogWriteAll").size());
    });
    EXPECT_EQ(report, c.expected);
  }
}

// A queued line is in the display code page.
TEST(MessageSinks, DisplayConvertsIntoTheDisplayCodePage) {
  Tree tree;
  std::string report = startUp(tree, "-s 12", [](std::string& r) {
    msgSetOption(4, "ISO8859-1");
    msgSetOption(6, "UTF-8");
    esqlSession()->messages.clear();
    msgt("caf\xe9 au lait");
    r += queued();
  });
  EXPECT_TRUE(has(report, "caf\xc3\xa9 au lait\n")) << report;
}

// Which events each -evtlevel reports: errors (%G) and warnings always but
// with "none", information only with "full", or "normal" with the log route.
TEST(MessageSinks, EventLevelChoosesTheEventsReported) {
  struct Case {
    const char* level;
    int flags;
    bool reported;
  };
  const Case cases[] = {
      {"brief", kMsgFatal | kMsgLogRoute, true}, {"brief", kMsgLogRoute, false},
      {"normal", kMsgLogRoute, true},            {"normal", 0, false},
      {"", kMsgLogRoute, true},                  {"full", 0, true},
      {"none", kMsgFatal, false},                {"none", kMsgWarning, false},
      {"brief", kMsgWarning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + std::to_string(c.flags));
    kv::test::TempDir dir;
    std::filesystem::path events = dir.path() / "events";
    inChild([&](std::string&) {
      eventLogSetFile(events.c_str());
      drargs().eventLevel = c.level;
      eventLogSink(c.flags, 42, "the text");
    });
    EXPECT_EQ(std::filesystem::exists(events), c.reported);
  }
}

// Each database names its own source; the event carries the database's
// path (message 5199) before the text; a record of the embedded session is
// a client (category 1).
TEST(MessageSinks, EventTypeAndTwoSourcesForTwoDatabases) {
  Tree tree;
  std::filesystem::path events = tree.dir.path() / "events";
  startUp(tree, "-s 12 -evtlevel full", [&](std::string&) {
    eventLogSetFile(events.c_str());
    eventLogSink(kMsgWarning, 7, "no database");
    for (const char* name : {"/data/sales", "/data/stock"}) {
      DbConnectRecord* record = dbctxNew();
      record->dbName = name;
      eventLogSink(kMsgFatal, 8, "error text");
    }
  }, [] { dbctxReset(); });
  std::string text = readFile(events);
  EXPECT_TRUE(has(text, "DEVEVOZA|2|14|7|no database| \n")) << text;
  EXPECT_TRUE(has(text, "SALES_DEVEVOZA|1|1|8|** Database /data/sales. (5199)|error text\n")) << text;
  EXPECT_TRUE(has(text, "STOCK_DEVEVOZA|1|1|8|** Database /data/stock. (5199)|error text\n")) << text;
}

// A self-service client's lines: time, blank, the label with the user
// number ending in column 9; a date line first on each new day.
TEST(MessageSinks, SelfServiceUserWritesLabelledLinesWithDateLines) {
  kv::test::TempDir dir;
  std::filesystem::path log = dir.path() / "sales.lg";
  inChild([&](std::string& r) {
    static int database = 0, user = 0;
    static DsmContext dsm = contextOf(&database, &user);
    DbConnectRecord* record = dbctxNew();
    record->processKind = kDbKindSelfService;
    record->dsm = &dsm;
    record->userNumber = 12;
    record->logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    rtSetHooks(ProcessHooks{nullptr, clockNow, nullptr, nullptr, nullptr, nullptr});
    g_now = localSeconds(17, 10);
    r += std::to_string(dbLogWriteClient("first"));
    g_now += 60;
    dbLogWriteClient("second");
    g_now = localSeconds(18, 9);
    dbLogWriteClient("third");
    record->logFd = -1;
    r += " " + std::to_string(dbLogWriteClient("lost"));
  });
  std::string expected = std::string("\n") + std::string(16, ' ') + "Thu Dec 17 10:20:30 2026\n" +
                         "10:20:30 Usr    12: first\n10:21:30 Usr    12: second\n" +
                         "\n" + std::string(16, ' ') + "Fri Dec 18 09:20:30 2026\n" +
                         "09:20:30 Usr    12: third\n";
  EXPECT_EQ(readFile(log), expected);
}

TEST(MessageSinks, LabelsFollowTheProcessKind) {
  struct Case {
    uint32_t kind;
    bool user;
    bool singleUser;
    const char* label;
  };
  const Case cases[] = {
      {kDbKindSelfService, true, false, "Usr     3: "},
      {kDbKindSelfService, true, true, ""},
      {kDbKindRemote, false, false, ""},
      {kDbKindBroker, true, false, "BROKER  3: "},
      {kDbKindServer, true, false, "SERVER   : "},
      {0x0300, true, false, "BIW     3: "},
      {0x0700 | kDbKindBroker, false, false, "OIBRKR   : "},
      {kDbKindShutdown, false, false, "SHUT     : "},
      {0x30, false, false, "QUIET    : "},
  };
  static int database = 0, user = 0;
  static DsmContext withUser = contextOf(&database, &user);
  static DsmContext noUser = contextOf(&database, nullptr);
  for (const Case& c : cases) {
    DbConnectRecord record;
    record.processKind = c.kind;
    record.singleUser = c.singleUser;
    record.dsm = c.user ? &withUser : &noUser;
    record.userNumber = 3;
    EXPECT_EQ(dbLogLabel(&record), c.label) << std::hex << c.kind;
  }
}

TEST(ClientLog, LevelZeroOpensNothing) {
  kv::test::TempDir dir;
  std::filesystem::path log = dir.path() / "client.log";
  std::string report = inChild([&](std::string& r) {
    drargs().clientLog = log.string();
    drargsSet(StartupKey::LoggingLevel, "0");
    r = std::to_string(logInit()) + " " + std::to_string(lgLevel());
    lgMessage("CONN", 9545, {"sales", 3});
  });
  EXPECT_EQ(report, "0 0");
  EXPECT_FALSE(std::filesystem::exists(log));
}

// A disconnect's "CONN" entry reaches the client log with its message text
// from the message file.
TEST(ClientLog, ConnEntriesGoToTheClientLog) {
  Tree tree;
  std::filesystem::path log = tree.dir.path() / "client.log";
  std::string report = startUp(tree, ("-s 12 -clientlog " + log.string() + " -logginglevel 2").c_str(),
                               [](std::string& r) {
                                 r += "level " + std::to_string(lgLevel()) + "\n";
                                 lgMessage("CONN", 9545, {"sales", 3});
                                 lgMessage("CONN", 9544, {"stock"});
                                 logMsgn(3, "DEBUG", 9544, {"hidden"});
                                 logShutdown();
                               });
  EXPECT_TRUE(has(report, "level 2\n")) << report;
  std::string text = readFile(log);
  EXPECT_TRUE(has(text, "4GL CONN Disconnecting from database sales, connection 3. (9545)\n")) << text;
  EXPECT_TRUE(has(text, "4GL CONN Disconnecting from database stock. (9544)\n")) << text;
  EXPECT_FALSE(has(text, "hidden")) << text;
}

}  // namespace
