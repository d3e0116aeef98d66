// Record locks of a self-service connection against another process of the
// same database (a client of the test broker): a no-wait request meets the
// other's lock, a waiting one is granted once the other releases it, and
// nothing is left locked afterwards. Named "Concurrent": they run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbaccess/record_locks.h"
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

}  // namespace
}  // namespace dvztest
