// Connect and disconnect of generated databases through the slot connect:
// the mode of each kind of connection, the refusals and what a failed
// connect leaves behind.
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "tests/support/forked_child.h"

// The session's terminal name, which the slot connect hands to the type.
const char* rtTerminalName() { return "batch"; }

namespace dvztest {
namespace {

TEST_F(LocalConnectTest, SingleUserConnectOpensTheDatabaseAndDisconnectReleasesIt) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0) << testing::PrintToString(dvzfake::message_numbers());
  ASSERT_NE(sales.record.dsm, nullptr);
  EXPECT_NE(sales.record.dsm->user, nullptr);
  EXPECT_EQ(dbSlotAt(slot)->state.typeCode, kDbTypeCodeDevevoza);
  EXPECT_EQ(dbTypeState().connections, &sales.record);
  EXPECT_FALSE(wdogRunning(&sales.record));
  EXPECT_EQ(dbdDisconnect(slot), 0);
  EXPECT_EQ(sales.record.dsm, nullptr);
  EXPECT_EQ(dbTypeState().connections, nullptr);
  // The lock file was released: the database opens single-user again.
  Connection again("sales", made.db);
  again.record.singleUser = true;
  EXPECT_GT(again.connect(), 0);
  dbExitAllTypes(0);
  EXPECT_EQ(again.record.dsm, nullptr);
}

}  // namespace
}  // namespace dvztest
