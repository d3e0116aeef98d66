// The large-client connections: the startup text of a connect, the
// logical names, a refused connect, transactions and statement records.
#include <gtest/gtest.h>

#include <string>

#include "../support/forked_child.h"
#include "../support/log_capture.h"
#include "devevoza/esql/message_queue.h"
#include "drv_dvz/dvz_connect.h"
#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_server.h"
#include "fake_calls.h"
#include "large_records.h"
#include "odbc/driver_ops.h"
#include "odbc/drv_messages.h"
#include "odbc/error_table.h"

namespace {

using kv::test::run_in_child;

// A null tableView stands for an ordinary connection, which gets a logical name in its startup
// text.
ConnectParams params_for(const char* options, const char* user, const char* password,
                         const char* tableView = nullptr) {
  ConnectParams p{};
  p.databaseOptions = options;
  p.user = user;
  p.password = password;
  p.tableViewFile = tableView;
  return p;
}

// The blanks belong to the expected text: two stand before -ld, and one ends the text.
TEST(DvzConnect, StartupTextNamesTheDatabaseAndTheUser) {
  struct Case {
    ConnectParams params;
    const char* text;
  } cases[] = {
      {params_for("-db /data/sales", "", ""), "-db /data/sales  -ld dvz3 "},
      {params_for("-db /data/sales", "joe", ""), "-db /data/sales  -ld dvz3 -U joe "},
      {params_for("-db /data/sales", "joe", "s3cret"), "-db /data/sales  -ld dvz3 -U joe -P s3cret "},
      // A password without a user is not given.
      {params_for("-db /data/sales", "", "s3cret"), "-db /data/sales  -ld dvz3 "},
      // A TableView connection has no logical name of its own.
      {params_for("-db /data/sales", "joe", "", "/tmp/tv.txt"), "-db /data/sales -U joe "},
  };
  for (const Case& c : cases) EXPECT_EQ(DVZ_ConnectText(c.params, "dvz3"), c.text);
}

// The logical name the session was asked to connect, from the last esqlConnect.
std::string last_logical_name() {
  // Later calls overwrite earlier ones, so the last connect decides. The result is "-" if its text
  // has no -ld, and empty if nothing was connected.
  std::string name;
  for (const dvzfake::Call& call : dvzfake::calls()) {
    if (call.name != "esqlConnect") continue;
    const std::string& text = std::get<std::string>(call.args[0]);
    size_t at = text.find("-ld ");
    // The name starts after the four characters of "-ld " and ends before the next blank.
    name = at == std::string::npos ? "-" : text.substr(at + 4, text.find(' ', at + 4) - at - 4);
  }
  return name;
}

// The session is started in a forked child, so its connections and handles do not carry over into
// other tests. The report collects one result and name pair per connect.
TEST(DvzConnect, LogicalNamesAreNeverThoseOfLiveConnections) {
  auto outcome = run_in_child([](std::string& report) {
    dvzfake::reset();
    kv::test::use_empty_startup_file();
    SrvOpenArgs args{"", nullptr};
    BackendHandle server = 0;
    if (DVZ_SrvOpen(&args, &server) != 0) return 1;
    ConnectParams p = params_for("-db sales", "", "");
    BackendHandle c[5] = {};
    auto connect = [&](int i) {
      // The connect must come first: the name is read back from the call it has just recorded.
      int rc = DVZ_Connect(server, &p, &c[i]);
      report += std::to_string(rc) + ":" + last_logical_name() + " ";
    };
    connect(0);
    connect(1);
    connect(2);
    // Frees the first name while two later connections stay live, which tells a search for the
    // lowest free name from a plain counter.
    DVZ_Disconnect(c[0]);
    connect(3);  // dvz1 is free again
    connect(4);  // dvz2 and dvz3 are live: dvz4
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "0:dvz1 0:dvz2 0:dvz3 0:dvz1 0:dvz4 ");
}

// The refusal must reach the caller through the server handle, as no connection exists to ask.
TEST(DvzConnect, RefusedConnectLeavesTheRuntimeMessageAndNoPassword) {
  auto outcome = run_in_child([](std::string& report) {
    dvzfake::reset();
    kv::test::use_empty_startup_file();
    kv::test::LogCapture log;
    SrvOpenArgs args{"", nullptr};
    BackendHandle server = 0;
    if (DVZ_SrvOpen(&args, &server) != 0) return 1;
    // The refusal is scripted in two halves, a message put on the runtime's queue and a result of
    // -1. The length leaves out the terminating zero.
    dvzfake::script_action("esqlConnect", [] {
      const char text[] = "** Invalid user id or password. (710)";
      esqlQueueAppend(text, sizeof text - 1);
    });
    dvzfake::script("esqlConnect", -1);
    ConnectParams p = params_for("-db sales", "joe", "s3cret");
    // Starts nonzero, so the handle 0 in the report shows that the failed connect cleared it.
    BackendHandle connection = 77;
    report += "rc " + std::to_string(DVZ_Connect(server, &p, &connection));
    report += " handle " + std::to_string(connection);
    DrvMessages messages{};
    DVZ_GetErrors(server, &messages);
    report += " native " + std::to_string(messages.nativeError);
    for (int i = 0; i < messages.count; ++i) report += std::string(" ") + (messages.texts[i] ? messages.texts[i] : "");
    DrvMessages_Free(&messages);
    // A line that contains the password is added to the report, which then no longer equals the
    // expected text.
    for (const std::string& line : log.lines())
      if (line.find("s3cret") != std::string::npos) report += " LOGGED: " + line;
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  // The one record of the runtime's message, and no log line with the password.
  EXPECT_EQ(outcome.report,
            "rc 53 handle 0 native 710 [Devevoza Server]** Invalid user id or password. (710)[SQLSTATE:S1000]");
}

}  // namespace
