// Record locks of a self-service connection against another process of the
// same database (a client of the test broker): a no-wait request meets the
// other's lock, a waiting one is granted once the other releases it, and
// nothing is left locked afterwards. Named "Concurrent": they run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbaccess/record_locks.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "tests/support/forked_child.h"

namespace dvztest {
namespace {

constexpr int kTable = 20;
constexpr int64_t kRecord = 5;

TEST_F(LocalConnectTest, ConcurrentRecordLocksAgainstAnotherProcess) {
  MadeDb made;
  const auto outcome = kv::test::run_in_child([&](std::string& report) {
    Broker broker(made.db);
    if (!broker.ready()) return report = "no broker", 1;
    Connection conn("sales", made.db);
    conn.record.processKind = kDbKindSelfService;
    const int slot = conn.connect();
    if (slot <= 0) return report = "not connected", 1;
    BrokerProcess other("client", made.db);
    if (!other.waitFor("attached")) return report = "no other client", 1;
    // The other process's exclusive lock of the kind the finds take.
    const std::string lock = "request " + std::to_string(kTable) + " " + std::to_string(kRecord) +
                             " " + std::to_string(kLockX) + " " + std::to_string(kLockKindRecord);
    other.send(lock);
    if (!other.waitFor("requested 0")) return report = "the other holds nothing", 1;

    dbPushCurrent(slot);
    report = "no-wait " + std::to_string(dbRecordLock(kTable, kRecord, kLockS | kLockNoWait));
    report += ", wait " + std::to_string(dbRecordLock(kTable, kRecord, kLockS));
    other.send("releaseall");
    report += ", granted " + std::to_string(lkWaitForLock(conn.record.dsm, 1, "record"));
    dbRecordUnlock(kTable, kRecord, kLockS);
    dbPopCurrent();
    // Nothing of ours is left: the other process locks the record at once.
    other.send(lock);
    report += other.waitFor("requested 0", 2000) ? ", released" : ", still locked";
    dbdDisconnect(slot);
    return 0;
  }, 60);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report, "no-wait -1217, wait -1216, granted 0, released");
}

// The transaction of the other process's user (0 without one).
int32_t transactionOf(DsmContext* context, pid_t process) {
  const DbSharedControl* control = context->environment->control;
  for (int n = 0; n < control->totalSlots; ++n) {
    const UserControl* slot = dbUserSlot(context, n);
    if (slot && slot->inUse && slot->processId == process) return slot->transaction;
  }
  return 0;
}

// Waits as the finds do after a conflict: on the awaited transaction, or on
// the lock. 0 once the wait ended.
int waitAsAFind(DsmContext* context) {
  if (context->user->waitCode == kUserWaitTransaction && tmWaitForTransaction(context) != 0) return 0;
  return lkWaitForLock(context, 1, "record");
}

// The other process's transaction holds what the session wants: its
// commit ends the session's wait, for a locked record and for a record the
// transaction is creating (named by the negative transaction number).
TEST_F(LocalConnectTest, ConcurrentWaitsEndWhenTheOtherTransactionCommits) {
  MadeDb made;
  const auto outcome = kv::test::run_in_child([&](std::string& report) {
    Broker broker(made.db);
    if (!broker.ready()) return report = "no broker", 1;
    Connection conn("sales", made.db);
    conn.record.processKind = kDbKindSelfService;
    const int slot = conn.connect();
    if (slot <= 0) return report = "not connected", 1;
    DsmContext* context = conn.record.dsm;
    BrokerProcess other("client", made.db);
    if (!other.waitFor("attached")) return report = "no other client", 1;
    dbPushCurrent(slot);

    // A record the other transaction locked.
    other.send("begin");
    other.send("request " + std::to_string(kTable) + " 6 " + std::to_string(kLockX) + " " +
               std::to_string(kLockKindRecord));
    if (!other.waitFor("requested 0")) return report = "no lock", 1;
    report = "locked " + std::to_string(dbRecordLock(kTable, 6, kLockS));
    other.send("commit");
    report += ", granted " + std::to_string(waitAsAFind(context));
    dbRecordUnlock(kTable, 6, kLockS);

    // A record the other transaction is creating (table 20 entered in the
    // object cache in the schema area, the only area of the database).
    other.send("table " + std::to_string(kTable) + " 6");
    if (!other.waitFor("entered 0")) return report += ", no table", 1;
    other.send("begin");
    other.send("create " + std::to_string(kTable) + " 1 2");
    if (!other.waitFor("created 0")) return report += ", no record", 1;
    const int32_t transaction = transactionOf(context, other.pid());
    if (transaction == 0) return report += ", no transaction", 1;
    report += ", creating " + std::to_string(dbRecordLock(kTable, -int64_t{transaction}, kLockS));
    other.send("commit");
    report += ", ended " + std::to_string(waitAsAFind(context));
    report += ", retry " + std::to_string(dbRecordLock(kTable, -int64_t{transaction}, kLockS));
    dbPopCurrent();
    dbdDisconnect(slot);
    return 0;
  }, 60);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report, "locked -1216, granted 0, creating -1216, ended 0, retry -1211");
}

}  // namespace
}  // namespace dvztest
