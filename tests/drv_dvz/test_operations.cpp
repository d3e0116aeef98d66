// The large-client back end through its operations table, as the ODBC
// layer drives it: server, connection and statement from open to close.
#include <gtest/gtest.h>

#include <string>

#include "../support/forked_child.h"
#include "drv_dvz/dvz_operations.h"
#include "fake_calls.h"
#include "large_records.h"
#include "odbc/error_table.h"

namespace {

// Runs in a child process so that the server state, the fake calls and the startup settings it
// changes do not reach other tests. Each step adds its return code to a report, and the parent
// compares the whole line, which also shows how far a failed run came.
TEST(DvzOperations, ConnectionLifeThroughTheTable) {
  auto outcome = kv::test::run_in_child([](std::string& report) {
    dvzfake::reset();
    kv::test::use_empty_startup_file();
    const DriverOps& ops = DVZ_Operations();
    SrvOpenArgs args{"", nullptr};
    BackendHandle server = 0, connection = 0, statement = 0;
    report += "open " + std::to_string(ops.DRV_SrvOpen(&args, &server));
    ConnectParams params{};
    params.databaseOptions = "-db sales";
    params.user = "joe";
    params.password = "";
    report += " connect " + std::to_string(ops.DRV_Connect(server, &params, &connection));
    char text[32] = {};
    int16_t length = 0;
    const OptionId databaseName = MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_TEXT, OPT_CLASS_INFO, 16);
    ops.DRV_GetInfo(connection, databaseName, text, sizeof text, &length);
    // Built from the returned length, so a wrong length shows up in the report as well as a wrong
    // name.
    report += " name " + std::string(text, static_cast<size_t>(length));
    report += " alloc " + std::to_string(ops.DRV_AllocStmt(connection, &statement));
    ops.DRV_GetCursorName(statement, text, sizeof text, &length);
    // The rest of the cursor name is not fixed, so a name with the right prefix is reported in a
    // constant form and any other in full.
    report += std::string(" cursor ") + (std::string(text).rfind("CN", 0) == 0 ? "CN..." : text);
    const int32_t rowset = 500;
    // The expected 75 is a success with a changed value: the requested 500 is not taken as it
    // stands.
    report += " rowset " + std::to_string(ops.DRV_SetOption(
                               statement, MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_ATTRIBUTE, 9),
                               &rowset));
    // The statement was never executed, so the call must be refused before it touches the null
    // block.
    report += " fetch-closed " + std::to_string(ops.DRV_Fetch(statement, 1, nullptr));
    report += " free " + std::to_string(ops.DRV_FreeStmt(statement));
    report += " commit " + std::to_string(ops.DRV_Commit(connection));
    report += " rollback " + std::to_string(ops.DRV_Rollback(connection));
    report += " disconnect " + std::to_string(ops.DRV_Disconnect(connection));
    // The handle went with the first disconnect, so the second finds nothing and returns 21.
    report += " again " + std::to_string(ops.DRV_Disconnect(connection));
    report += " close " + std::to_string(ops.DRV_SrvClose(server));
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report,
            "open 0 connect 0 name dvz1 alloc 0 cursor CN... rowset 75 fetch-closed 21 free 0 commit 0 "
            "rollback 0 disconnect 0 again 21 close 0");
}

}  // namespace
