// Record locks of the finds: requests through the scripted lock manager,
// the storage manager's check of a record's creating transaction, and the cases
// where no lock is taken or released.
#include <gtest/gtest.h>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/record_locks.h"

namespace dvztest {
namespace {

// Each test walks a table: a row sets the user and database state and, for lock requests, scripts
// the lock manager's answers, then calls the record-lock functions and compares statuses, messages
// and recorded calls. `record` and `user` come from the base fixture and keep their values between
// rows, so a row has to set what it depends on. The call log in dvzfake is shared too, and the
// expected counts hold only when it is emptied before each row.
class RecordLockTest : public LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    dvzfake::reset();
  }
};

TEST_F(RecordLockTest, LockStatusesAndWaits) {
  // A negative record id is a record being created by transaction -id: the
  // storage manager's transaction check answers `checkStatus` for it.
  struct Case {
    const char* name;
    bool singleUser, noUpdate;
    int64_t recordId;
    int flags;
    // `checkStatus` is what tmCheckTransactionWait returns, `lockStatus` what lkLockRequest
    // returns, and `held` what lkLockRequest writes through its out pointer. The weaker-lock row
    // asks for 4 and is given 2, which still returns 0 but leaves a message.
    int checkStatus, lockStatus, held;
    int status;
    std::vector<int64_t> messages;
    size_t requests, checks;
  } cases[] = {
      {"granted", false, false, 5, 2, 0, 0, 2, 0, {}, 1, 0},
      {"no-wait conflict", false, false, 5, 2 | kLockNoWait, 0, kFindLockNoWait, 0, kFindLockNoWait, {}, 1, 0},
      {"conflict to wait for", false, false, 5, 2, 0, kFindLockWait, 0, kFindLockWait, {}, 1, 0},
      {"creating transaction", false, false, -7, 2, kFindLockWait, 0, 0, kFindLockWait, {}, 0, 1},
      {"creating transaction, no-wait", false, false, -7, 2 | kLockNoWait, kFindLockNoWait, 0, 0, kFindLockNoWait, {}, 0, 1},
      {"nothing to wait for", false, false, -7, 2, 0, 0, 0, kFindRetry, {}, 0, 1},
      {"no lock mode", false, false, 5, 0, 0, 0, 0, 0, {}, 0, 0},
      {"single-user", true, false, 5, 2, 0, kFindLockWait, 0, 0, {}, 0, 0},
      {"single-user, record being created", true, false, -7, 2, kFindLockWait, 0, 0, kFindRetry, {}, 0, 0},
      {"no-update database", false, true, 5, 2, 0, kFindLockWait, 0, 0, {}, 0, 0},
      {"no-update database, record being created", false, true, -7, 2, kFindLockWait, 0, 0, 0, {}, 0, 0},
      {"weaker lock granted", false, false, 5, 4, 0, 0, 2, 0, {kMsgWeakerLock}, 1, 0},
      {"unexpected lock flags", false, false, 5, 2, 0, 0, 0x40 | 2, 0, {kMsgUnexpectedLockFlags}, 1, 0},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    record.singleUser = c.singleUser;
    user = UserControl{};
    user.noUpdate = c.noUpdate;
    user.transaction = 42;
    dvzfake::script("tmCheckTransactionWait", c.checkStatus);
    dvzfake::script("lkLockRequest", c.lockStatus);
    const int held = c.held;
    // The action reads the newest logged call, so the call must be logged before its action runs.
    // The sixth argument is the address of the caller's int for the held lock.
    dvzfake::script_action("lkLockRequest", [held] {
      auto* out = static_cast<int*>(const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args[5])));
      *out = held;
    });
    EXPECT_EQ(dbRecordLock(3, c.recordId, c.flags), c.status) << c.name;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.name;
    EXPECT_EQ(dvzfake::calls_of("lkLockRequest").size(), c.requests) << c.name;
    const auto checks = dvzfake::calls_of("tmCheckTransactionWait");
    // This has to be an ASSERT because the lines below index into the list.
    ASSERT_EQ(checks.size(), c.checks) << c.name;
    if (!checks.empty()) {
      EXPECT_EQ(std::get<int64_t>(checks[0].args[1]), 7) << c.name << ": the creating transaction";
      EXPECT_EQ(std::get<int64_t>(checks[0].args[2]), c.flags) << c.name;
    }
    // No row may release a lock, whether the request was granted, refused or never made.
    EXPECT_TRUE(dvzfake::calls_of("lkReleaseLock").empty()) << c.name;
  }
}

TEST_F(RecordLockTest, ReleaseAndCheckSkipTheCasesWithoutLocks) {
  struct Case {
    const char* name;
    int table, flags;
    bool noUpdate, stop;
    // One count serves for both functions, since the release and the check must skip the same
    // cases.
    size_t calls;
  } cases[] = {
      {"held lock", 3, 2, false, false, 1},
      {"no lock mode", 3, 0, false, false, 0},
      {"no-update database", 3, 2, true, false, 0},
      {"user told to stop", 3, 2, false, true, 0},
      {"virtual system table", -16400, 2, false, false, 0},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    user = UserControl{};
    user.noUpdate = c.noUpdate;
    // The user state was rebuilt just above, so a stop request from one row cannot reach the next.
    user.stopFlags = c.stop ? kUserStopRequest : 0;
    dbRecordUnlock(c.table, 5, c.flags);
    dbRecordLockCheck(c.table, 5, c.flags);
    EXPECT_EQ(dvzfake::calls_of("lkReleaseLock").size(), c.calls) << c.name;
    EXPECT_EQ(dvzfake::calls_of("lkCheckUserLock").size(), c.calls) << c.name;
  }
}

}  // namespace
}  // namespace dvztest
