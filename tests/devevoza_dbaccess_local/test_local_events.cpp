// Database events and the pending-termination check on a connected
// generated database: a user told to leave loses its database at the next
// notification, and a pending termination tells the user to leave.
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/support/condition.h"

namespace dvztest {
namespace {

class LocalEventsTest : public LocalConnectTest {
 protected:
  void SetUp() override {
    LocalConnectTest::SetUp();
    sales.record.singleUser = true;
    slot = sales.connect();
    ASSERT_GT(slot, 0);
    condClearBits();
    dvzfake::reset();
  }
  void TearDown() override {
    condClearBits();
    LocalConnectTest::TearDown();
  }
  UserControl* user() const { return sales.record.dsm ? sales.record.dsm->user : nullptr; }

  MadeDb made;
  Connection sales{"sales", made.db};
  int slot = 0;
};

TEST_F(LocalEventsTest, UserToldToLeaveLosesTheDatabaseAtTheNotification) {
  EXPECT_EQ(dbNotifyAll(15), 0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgDatabaseLost, kClosed}));
  EXPECT_EQ(user(), nullptr) << "the storage-manager user is disconnected";
  EXPECT_NE(condPending() & kCondSoftInterrupt, 0) << "the session stops its statement";
  // The slot stays until the connection manager frees it.
  EXPECT_EQ(dbSlotConnection(slot), &sales.record);
  // The session's exit only unlinks the lost connection: its user is gone.
  dvzfake::reset();
  dbExitAllTypes(0);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
  EXPECT_EQ(dbTypeState().connections, nullptr);
  EXPECT_EQ(sales.record.dsm, nullptr);
}

TEST_F(LocalEventsTest, OtherEventsOfAUsableDatabaseChangeNothing) {
  EXPECT_EQ(dbNotifyAll(21), 0);
  EXPECT_EQ(dbNotifyAll(3), 0);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
  EXPECT_NE(user(), nullptr);
}

TEST_F(LocalEventsTest, PendingTerminationTellsTheUserToLeave) {
  dbPushCurrent(slot);
  EXPECT_EQ(dvzentry::dbCheckPendingTermination(0, "sales"), 0) << "nothing pending";
  user()->terminationPending = 1;
  struct Case {
    const char* name;
    int checkOnly;
    int32_t transaction;
    int result;
    std::vector<int64_t> messages;
    uint8_t toldToLeave;
  } table[] = {
      {"check only, no transaction", 1, 0, 0, {}, 0},
      {"check only, in a transaction", 1, 7, 1, {}, 0},
      {"no transaction", 0, 0, 0, {kMsgPendingTermination}, 1},
      {"in a transaction", 0, 7, 1, {kMsgPendingInTransaction}, 1},
  };
  for (const Case& c : table) {
    dvzfake::reset();
    user()->toldToLeave = 0;
    user()->transaction = c.transaction;
    EXPECT_EQ(dvzentry::dbCheckPendingTermination(c.checkOnly, "sales"), c.result) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    EXPECT_EQ(user()->toldToLeave, c.toldToLeave) << c.name;
  }
  user()->transaction = 0;
  user()->toldToLeave = 0;
  user()->terminationPending = 0;
  dbPopCurrent();
}

}  // namespace
}  // namespace dvztest
