// Self-service connections against a running broker: the watchdog's
// interrupt when the broker shuts the database down and its end at a
// disconnect, and the connect's wait for the database lock another process
// holds. Named "Concurrent": they run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/support/condition.h"
#include "tests/support/forked_child.h"

namespace dvztest {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `limitMs` for `done`: the milliseconds it took, or -1.
template <typename Done>
int64_t msUntil(Done done, int limitMs) {
  const auto start = Clock::now();
  while (!done()) {
    if (Clock::now() - start > std::chrono::milliseconds(limitMs)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A self-service connection of the database the broker serves.
int connectSelfService(Connection& conn) {
  conn.record.processKind = kDbKindSelfService;
  return conn.connect();
}

TEST_F(LocalConnectTest, ConcurrentWatchdogRaisesTheInterruptWhenTheBrokerShutsDown) {
  MadeDb made;
  const auto outcome = kv::test::run_in_child([&](std::string& report) {
    Broker broker(made.db);
    if (!broker.ready()) return report = "no broker", 1;
    Connection conn("sales", made.db);
    const int slot = connectSelfService(conn);
    if (slot <= 0 || !wdogRunning(&conn.record)) return report = "no watchdog", 1;
    condClearBits();
    // A client killed while it holds a latch: the broker shuts the
    // database down.
    BrokerProcess victim("client", made.db);
    if (!victim.waitFor("attached")) return report = "no client", 1;
    victim.send("latch " + std::to_string(MTL_OM));
    if (!victim.waitFor("latched")) return report = "no latch", 1;
    victim.stop(SIGKILL);
    if (!broker.waitFor("shutdown")) return report = "no shutdown", 1;
    const int64_t interrupt = msUntil([] { return (condPending() & kCondInterrupt) != 0; }, 2000);
    const int64_t ended = msUntil([&] { return !wdogRunning(&conn.record); }, 500);
    report = std::string("interrupt ") + (interrupt >= 0 ? "within 2 s" : "missing") +
             ", watchdog " + (ended >= 0 ? "ended" : "running");
    dbdDisconnect(slot);
    return 0;
  }, 60);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report, "interrupt within 2 s, watchdog ended");
}

TEST_F(LocalConnectTest, ConcurrentDisconnectBeforeAnyShutdownJoinsTheWatchdog) {
  MadeDb made;
  const auto outcome = kv::test::run_in_child([&](std::string& report) {
    Broker broker(made.db);
    if (!broker.ready()) return report = "no broker", 1;
    Connection conn("sales", made.db);
    const int slot = connectSelfService(conn);
    if (slot <= 0 || !wdogRunning(&conn.record)) return report = "no watchdog", 1;
    condClearBits();
    const auto start = Clock::now();
    dbdDisconnect(slot);
    const auto took = Clock::now() - start;
    report = std::string(wdogRunning(&conn.record) ? "running" : "joined") +
             (took < std::chrono::milliseconds(900) ? " within a poll" : " late") +
             ((condPending() & kCondInterrupt) ? ", interrupt" : ", no interrupt") +
             (broker.stop() == 0 ? ", broker closed" : ", broker failed");
    return 0;
  }, 60);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report, "joined within a poll, no interrupt, broker closed");
}

// The connect takes the database's share lock (operation 9): while another
// process holds the exclusive one it waits, and it connects once that is
// released.
TEST_F(LocalConnectTest, ConcurrentConnectWaitsForTheDatabaseLockUntilGranted) {
  MadeDb made;
  Broker broker(made.db);
  ASSERT_TRUE(broker.ready());
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  constexpr int kHoldMs = 1500;
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(held[0]);
    Connection conn("sales", made.db);
    const int slot = connectSelfService(conn);
    const int locked = slot > 0 ? dbdReleaseLocks(slot, 10, &conn.entry) : -1;
    const char word = locked == 0 ? 'y' : 'n';
    if (::write(held[1], &word, 1) != 1) ::_exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
    const int released = dbdReleaseLocks(slot, 18, &conn.entry);
    dbdDisconnect(slot);
    ::_exit(released == 0 ? 0 : 4);
  }
  ::close(held[1]);
  char word = 0;
  ASSERT_EQ(::read(held[0], &word, 1), 1);
  ::close(held[0]);
  ASSERT_EQ(word, 'y') << "the holder has the exclusive lock";
  const auto outcome = kv::test::run_in_child([&](std::string& report) {
    Connection conn("sales", made.db);
    const auto start = Clock::now();
    const int slot = connectSelfService(conn);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    report = std::string(slot > 0 ? "connected" : "refused") +
             (took.count() >= kHoldMs / 2 ? " after waiting" : " at once");
    if (slot > 0) dbdDisconnect(slot);
    return 0;
  }, 60);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report, "connected after waiting");
  EXPECT_EQ(broker.stop(), 0) << "the broker closes cleanly";
}

}  // namespace
}  // namespace dvztest
