// The large-client server operations: the session start and its options,
// the shared server handle, the lock-wait callback, and the information
// and option answers of connections and statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../support/forked_child.h"
#include "../support/log_capture.h"
#include "devevoza/esql/esql.h"
#include "devevoza/support/process_hooks.h"
#include "drv_dvz/dvz_connect.h"
#include "drv_dvz/dvz_server.h"
#include "fake_calls.h"
#include "large_records.h"
#include "odbc/error_table.h"

namespace {

using kv::test::LargeRecords;
using kv::test::run_in_child;

// Null and empty options both yield the bare date option with its leading blank. A date order
// given anywhere in the options, first or in the middle, leaves the text as it was.
TEST(DvzServer, StartupTextAddsMonthDayYearUnlessTheOptionsSetTheDateOrder) {
  struct Case {
    const char* options;
    const char* startup;
  } cases[] = {
      {"", " -d mdy"},
      {nullptr, " -d mdy"},
      {"-H dbhost -S 7000 -N TCP", "-H dbhost -S 7000 -N TCP -d mdy"},
      {"-d dmy", "-d dmy"},
      {"-H dbhost -d ymd -S 7000", "-H dbhost -d ymd -S 7000"},
      // -db names a database: it is not the date-order option.
      {"-db sales", "-db sales -d mdy"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DVZ_StartupText(c.options), c.startup) << (c.options ? c.options : "(null)");
}

// A missing or empty setting gives 3600, while zero and negative numbers give 120. That 120 is not
// a lower bound: "30" stays 30.
TEST(DvzServer, LockWaitLimitFromTheSetting) {
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {{nullptr, 3600}, {"", 3600}, {"30", 30}, {"0", 120}, {"-5", 120}, {"7200", 7200}};
  for (const Case& c : cases) EXPECT_EQ(DVZ_LockWaitLimit(c.text), c.seconds) << (c.text ? c.text : "(null)");
}

// The calls a child made, one per line, with its texts and numbers.
std::string recorded(std::string_view name) {
  std::string text;
  for (const dvzfake::Call& call : dvzfake::calls()) {
    // The fake keeps the calls of all names in one list, so the others are skipped here.
    if (call.name != name) continue;
    text += call.name + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
      if (i) text += ",";
      // get_if yields null when the argument holds another type, so the chain tries text, then
      // number, and writes "_" for the rest. A startup call comes out as esqlStartup(0,-H dbhost
      // -S 7000 -d mdy,KV,0).
      if (auto* s = std::get_if<std::string>(&call.args[i])) text += *s;
      else if (auto* n = std::get_if<int64_t>(&call.args[i])) text += std::to_string(*n);
      else text += "_";
    }
    text += ")\n";
  }
  return text;
}

// The lock-wait callback the session was given and its mode.
std::string lock_wait_mode() {
  EsqlSession* session = esqlSession();
  if (!session) return "no session\n";
  // The mode tells how the limit was applied at the open: the tests below expect 2 for a limit of
  // 3600 and 1 for a limit of 30.
  return std::string(session->configuredLockWait == &DVZ_LockWaitCallback ? "callback installed" : "no callback") +
         ", mode " + std::to_string(session->configuredLockWaitValue) + "\n";
}

// Two opens give the same handle and count as two uses: the first close leaves the server known,
// the second removes it, and a third is refused with 21.
TEST(DvzServer, OpensShareOneSessionAndTheLastCloseTearsDown) {
  // The session belongs to the process, so the steps run in a child and the parent compares the
  // report. The session state changed here then needs no restoring.
  auto outcome = run_in_child([](std::string& report) {
    dvzfake::reset();
    kv::test::use_empty_startup_file();
    // Set before the open, which picks the lock-wait mode from it.
    DVZ_Session().lockWaitLimit = 3600;
    SrvOpenArgs args{"-H dbhost -S 7000", nullptr};
    BackendHandle first = 0, second = 0;
    report += "open " + std::to_string(DVZ_SrvOpen(&args, &first));
    report += " open " + std::to_string(DVZ_SrvOpen(&args, &second));
    report += first == second ? " same\n" : " different\n";
    report += recorded("esqlStartup") + lock_wait_mode();
    report += "close " + std::to_string(DVZ_SrvClose(first));
    report += " known " + std::to_string(DVZ_Server(first) != nullptr);
    report += " close " + std::to_string(DVZ_SrvClose(first));
    report += " known " + std::to_string(DVZ_Server(first) != nullptr);
    report += " close " + std::to_string(DVZ_SrvClose(first)) + "\n";
    // A later open makes a new server without starting the session again.
    BackendHandle third = 0;
    report += "open " + std::to_string(DVZ_SrvOpen(&args, &third)) + "\n";
    // The recorded calls were not reset since the start, so a single line here means that the
    // later open made no second startup call.
    report += recorded("esqlStartup");
    return 0;
  });
  // Checked before the text, so that a child that died early is shown with the report it got as
  // far as writing.
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report,
            "open 0 open 0 same\n"
            "esqlStartup(0,-H dbhost -S 7000 -d mdy,KV,0)\n"
            "callback installed, mode 2\n"
            "close 0 known 1 close 0 known 0 close 21\n"
            "open 0\n"
            "esqlStartup(0,-H dbhost -S 7000 -d mdy,KV,0)\n");
}

TEST(DvzServer, ShortLockWaitLimitEnablesTheCallbackAndQ2ChangesIsolation) {
  auto outcome = run_in_child([](std::string& report) {
    dvzfake::reset();
    kv::test::use_empty_startup_file();
    DVZ_Session().lockWaitLimit = 30;
    SrvOpenArgs args{"-Q2", nullptr};
    BackendHandle server = 0;
    report += "open " + std::to_string(DVZ_SrvOpen(&args, &server)) + "\n";
    report += lock_wait_mode();
    // Both the default and the reported isolation are expected to be 8 after an open with -Q2.
    report += "isolation " + std::to_string(DVZ_Session().defaultIsolation) + " " +
              std::to_string(DVZ_Session().reportedIsolation) + "\n";
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "open 0\ncallback installed, mode 1\nisolation 8 8\n");
}

// Seconds slept through the hook: the lock wait counts real seconds.
int g_slept = 0;
// The division drops fractions: a sleep of less than 1000 milliseconds would add nothing to the
// count.
void count_sleep(uint32_t milliseconds) { g_slept += static_cast<int>(milliseconds / 1000); }

// Calls the callback as a session would, with sleeping replaced by a counter, so thirty-one
// seconds of waiting pass at once.
TEST(DvzServer, LockWaitGivesUpAfterTheLimit) {
  ProcessHooks hooks{};
  hooks.sleepMillis = count_sleep;
  rtSetHooks(hooks);
  g_slept = 0;
  kv::test::LogCapture log;
  DvzSessionState& session = DVZ_Session();
  // A copy, while session is a reference to the shared state. The checks below are EXPECTs, so a
  // failing one still reaches the restore at the end.
  const DvzSessionState saved = session;
  session.lockWaitLimit = 30;
  session.lockWaitSeconds = 0;
  // A first argument of 2 is answered with -2 straight away; the waiting is done for 1.
  EXPECT_EQ(DVZ_LockWaitCallback(2, "joe", "host"), -2);
  int answer = -1, calls = 0;
  // An answer of -1 means keep waiting. The cap of 100 turns a callback that never gives up into a
  // failure instead of a hang.
  while (answer == -1 && calls < 100) {
    answer = DVZ_LockWaitCallback(1, "joe", "host");
    ++calls;
  }
  EXPECT_EQ(answer, 0);
  // With a limit of 30, thirty calls answer -1 and the thirty-first answers 0; the sleeps add up
  // to one second per call.
  EXPECT_EQ(calls, 31);
  EXPECT_EQ(g_slept, 31);
  // Giving up leaves the counter at -1, not at the 0 the test started from.
  EXPECT_EQ(session.lockWaitSeconds, -1);
  EXPECT_TRUE(log.logged("User joe at host has a record locked: Timeout occurred."));
  EXPECT_TRUE(log.logged("User joe at host has a record locked: Waiting ..."));
  session = saved;
  rtResetHooks();
}

constexpr OptionId info_text(uint16_t type) { return MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_TEXT, OPT_CLASS_INFO, type); }
constexpr OptionId info_number(uint16_t type) {
  return MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_INFO, type);
}

class DvzInfo : public ::testing::Test {
 protected:
  // These two names come back as the answers for types 16 and 47 in the table below.
  void SetUp() override {
    records.connection.logicalName = "dvz2";
    records.connection.user = "joe";
  }
  std::string text(OptionId id, int* rc = nullptr) {
    char buffer[64] = {};
    int16_t length = 0;
    int result = DVZ_GetInfo(records.connectionHandle, id, buffer, sizeof buffer, &length);
    if (rc) *rc = result;
    // The text is cut by the returned length and not by its terminator, so a wrong length shows up
    // as a wrong answer. A failure becomes "rc" and its code, letting one table hold both
    // outcomes.
    return result == 0 ? std::string(buffer, static_cast<size_t>(length)) : "rc " + std::to_string(result);
  }
  // A handle of 0 stands for the fixture's connection; statement tests pass their own. The -99
  // would show if a call succeeded without storing a value.
  std::string number(OptionId id, BackendHandle handle = 0) {
    int32_t value = -99;
    int16_t length = 0;
    int result = DVZ_GetInfo(handle ? handle : records.connectionHandle, id, &value, 0, &length);
    return result == 0 ? std::to_string(value) : "rc " + std::to_string(result);
  }
  LargeRecords records;
};

TEST_F(DvzInfo, InformationTypesAnswerAsTheTableGives) {
  struct Case {
    OptionId id;
    const char* answer;
  } cases[] = {
      {info_text(2), " "},           {info_text(29), " "},          {info_text(6), "libkvlarge91d.so"},
      {info_text(7), "1.16"},        {info_number(8), "191"},       {info_text(13), "DEVEVOZA 8"},
      {info_text(14), "\\"},         {info_text(16), "dvz2"},       {info_text(17), "DEVEVOZA"},
      {info_text(18), "08.01.0000"}, {info_text(25), "N"},          {info_number(26), "1"},
      {info_number(30), "32"},       {info_number(10005), "32"},   {info_text(41), "."},
      {info_number(44), "31"},       {info_text(47), "joe"},        {info_number(49), "12799233"},
      {info_number(72), "5"},        {info_number(115), "119"},     {info_number(65003), "119"},
      {info_number(146), "7745"},    {info_number(162), "29600"},   {info_number(169), "64"},
      {info_text(10003), "Y"},       {info_number(172), "7"},
      // Unlisted types up to 172 and the few above answer empty; 171 and
      // the rest above 172 are not answered.
      {info_number(100), "0"},       {info_text(94), ""},           {info_text(10000), ""},
      {info_number(171), "rc 1"},    {info_number(173), "rc 1"},    {info_number(20000), "rc 1"},
      // A number asked as a text is not answered.
      {info_text(8), "rc 1"},
  };
  for (const Case& c : cases) {
    // The kind sits in bits 24 to 27 of the option id and the type in the low 16 bits, so the id
    // alone decides which helper asks and what the message prints.
    const bool asText = ((c.id >> 24) & 0xF) == OPT_KIND_TEXT;
    EXPECT_EQ(asText ? text(c.id) : number(c.id), c.answer) << (c.id & 0xFFFF);
  }
}

TEST_F(DvzInfo, ConnectionSettingsChangeTheirAnswers) {
  records.connection.settings.spaceQuoteChar = 0;
  records.connection.settings.sqlDbmsName = "SALESDB";
  records.connection.settings.sensitivity = 2;
  records.connection.readOnly = 1;
  EXPECT_EQ(text(info_text(29)), "");
  EXPECT_EQ(text(info_text(17)), "SALESDB");
  // The same question gave 31 with the default settings; sensitivity 2 clears the bits 2, 4 and 8,
  // leaving 16 + 1 = 17.
  EXPECT_EQ(number(info_number(44)), "17");
  EXPECT_EQ(text(info_text(25)), "Y");
}

TEST_F(DvzInfo, CapabilitiesMarkTheConnectionAskedAboutMixedCursors) {
  auto capability = [](uint16_t item) {
    return MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_BACKEND, item);
  };
  EXPECT_EQ(number(capability(0x01)), std::to_string(0x2A39FF));
  EXPECT_EQ(number(capability(0x09)), "100");
  EXPECT_EQ(number(capability(0x02)), "0");
  // Checked after three other capabilities were read, which shows that those do not set the mark;
  // item 0x08 does, merely by being read.
  EXPECT_FALSE(records.connection.mixedCursorsAsked);
  EXPECT_EQ(number(capability(0x08)), "1");
  EXPECT_TRUE(records.connection.mixedCursorsAsked);
  // No record was registered under 12345, so a server-level question about it is refused.
  EXPECT_EQ(number(MakeOptionId(OPT_LEVEL_SERVER, OPT_KIND_NUMBER, 0, 1), 12345), "rc 21");
}

// Sets a statement option and reads it back: "rc/value".
std::string set_and_read(BackendHandle statement, uint16_t item, int32_t value) {
  const OptionId id = MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_ATTRIBUTE, item);
  const int rc = DVZ_SetOption(statement, id, &value);
  int32_t stored = -99;
  int16_t length = 0;
  // The code of the read is not looked at: if it stored nothing, the -99 would appear in the
  // result.
  DVZ_GetInfo(statement, id, &stored, 0, &length);
  return std::to_string(rc) + "/" + std::to_string(stored);
}

// A value the connection does not allow is replaced and answered with 75, so a rowset of 500 gives
// "75/100". Codes 21 and 43 refuse the value and leave the option as it was.
TEST_F(DvzInfo, StatementOptionsAreClampedToWhatTheConnectionAllows) {
  struct Case {
    const char* what;
    uint16_t item;
    int32_t value;
    // mixedAsked decides the code for a keyset size: 10 is stored either way, but gives 75 if the
    // capability was never asked for. A dynamic cursor, 2, falls back to 1 in that case.
    bool noRowsetLimit, mixedAsked;
    // The data source's limit, where 0 means none. A statement asking for 0, unlimited, under a
    // limit of 50 therefore ends up with 50.
    int32_t maxRows;
    const char* result;
  } cases[] = {
      {"rowset within the limit", 9, 75, false, false, 0, "0/75"},
      {"rowset above the limit", 9, 500, false, false, 0, "75/100"},
      {"rowset with NRSSL", 9, 500, true, false, 0, "0/500"},
      {"keyset above the limit", 8, 6000, false, true, 0, "75/5000"},
      {"keyset never asked", 8, 10, false, false, 0, "75/10"},
      {"keyset asked", 8, 10, false, true, 0, "0/10"},
      {"dynamic cursor never asked", 6, 2, false, false, 0, "75/1"},
      {"dynamic cursor asked", 6, 2, false, true, 0, "0/2"},
      {"max rows below the data source's", 1, 10, false, false, 50, "0/10"},
      {"max rows above the data source's", 1, 80, false, false, 50, "75/50"},
      {"max rows unlimited against the data source's", 1, 0, false, false, 50, "75/50"},
      {"option 0x41a out of range", 0x41a, 3, false, false, 0, "21/1"},
      {"option 0x41a", 0x41a, 2, false, false, 0, "0/2"},
      {"stored as given", 0x0b, 0, false, false, 0, "0/0"},
      {"not settable", 0x0d, 1, false, false, 0, "43/0"},
  };
  for (const Case& c : cases) {
    // The rows share one statement, so its options go back to their defaults before each;
    // otherwise a refused value would read back what an earlier row stored.
    records.statement.options = DvzStatementOptions{};
    records.statement.maxRows = 0;
    records.connection.settings.noRowsetSizeLimit = c.noRowsetLimit;
    records.connection.settings.maxRows = c.maxRows;
    records.connection.mixedCursorsAsked = c.mixedAsked;
    EXPECT_EQ(set_and_read(records.statementHandle, c.item, c.value), c.result) << c.what;
  }
}

TEST_F(DvzInfo, AffectedRowsOnlyForInsertUpdateDelete) {
  const OptionId rows = MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_BACKEND, 0);
  records.statement.rowCount = 7;
  // The stored count stays 7 throughout; the kind alone turns the answer into -1.
  records.statement.text.kind = DVZ_SQL_SELECT;
  EXPECT_EQ(number(rows, records.statementHandle), "-1");
  records.statement.text.kind = DVZ_SQL_DML;
  EXPECT_EQ(number(rows, records.statementHandle), "7");
}

TEST_F(DvzInfo, IsolationSetsTheConcurrencySuffix) {
  const OptionId isolation = MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_ATTRIBUTE, 0x6c);
  DvzServer q2;
  q2.q2 = true;
  struct Case {
    DvzServer* server;
    int32_t level;
    int rc;
    const char* suffix;
  } cases[] = {
      {nullptr, 1, 0, " FOR READ ONLY"}, {nullptr, 4, 0, " FOR UPDATE"}, {nullptr, 2, 43, " FOR UPDATE"},
      {&q2, 8, 0, ""},                  {&q2, 1, 43, ""},
  };
  // The order of the rows matters. A refused level keeps the suffix of the row before: level 2
  // still shows " FOR UPDATE" from level 4, and level 1 under q2 still shows the empty suffix from
  // level 8.
  for (const Case& c : cases) {
    records.connection.server = c.server;
    EXPECT_EQ(DVZ_SetOption(records.connectionHandle, isolation, &c.level), c.rc) << c.level;
    EXPECT_EQ(records.connection.concurrencySuffix, c.suffix) << c.level;
  }
  // q2 is local to this test while the records live on in the fixture, so the pointer is cleared
  // before q2 goes away.
  records.connection.server = nullptr;
}

}  // namespace
