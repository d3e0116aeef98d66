/*
 * Checks that locks must be taken in rising rank and that breaking the order reaches the installed
 * handler. Most tests swap in a handler that only counts, take RankedMutex objects through
 * standard guards and compare the count. The last test keeps the default handler and expects the
 * process to die.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/lock.h"

using kv::platform::LockRank;
using kv::platform::RankedMutex;

namespace {

// A plain int will do: the one test that locks on a second thread joins it before reading the
// count.
int violations = 0;
void count_violation(const RankedMutex&, const RankedMutex&) { ++violations; }

// Installs the counting handler for one test.
struct CountViolations {
  // Keeps the handler that was replaced, so the destructor can put it back for the next test.
  kv::platform::LockOrderHandler previous = kv::platform::set_lock_order_handler(&count_violation);
  CountViolations() { violations = 0; }
  ~CountViolations() { kv::platform::set_lock_order_handler(previous); }
};

}  // namespace

TEST(LockRank, TakingLocksInRankOrderIsAllowed) {
  CountViolations counter;
  RankedMutex connection(LockRank::Connection, "connection");
  RankedMutex driver(LockRank::GlobalDriver, "driver");
  RankedMutex map(LockRank::HandleMap, "map");
  {
    std::scoped_lock a(connection);
    std::lock_guard b(driver);
    std::lock_guard c(map);
    // driver ranks below map, which is already held, so only the exemption for re-entry keeps this
    // from being counted.
    std::lock_guard again(driver);  // re-entry of a held lock
    EXPECT_TRUE(driver.held_by_this_thread());
  }
  EXPECT_FALSE(driver.held_by_this_thread());
  EXPECT_EQ(violations, 0);
}

TEST(LockRank, CatchesAWrongOrder) {
  CountViolations counter;
  struct Case {
    LockRank first, second;
    int expected;
  } cases[] = {
      {LockRank::GlobalHandle, LockRank::Connection, 1},  // handle lock held, then a connection
      {LockRank::HandleMap, LockRank::GlobalDriver, 1},
      {LockRank::Setup, LockRank::Setup, 1},  // two different locks of one rank
      {LockRank::Connection, LockRank::Trace, 0},
  };
  for (const Case& c : cases) {
    // Both guards end with each pass, so no held lock carries over; only the count has to be
    // cleared.
    violations = 0;
    RankedMutex first(c.first, "first"), second(c.second, "second");
    std::lock_guard a(first);
    std::lock_guard b(second);
    EXPECT_EQ(violations, c.expected) << static_cast<int>(c.first) << " then " << static_cast<int>(c.second);
  }
}

TEST(LockRank, EachThreadIsCheckedOnItsOwn) {
  CountViolations counter;
  RankedMutex handle(LockRank::GlobalHandle, "handle");
  RankedMutex connection(LockRank::Connection, "connection");
  // This stays held while the other thread takes the connection. On one thread that pair is a
  // violation, so a count of zero shows that held locks are tracked per thread.
  std::lock_guard a(handle);
  std::thread other([&] { std::lock_guard b(connection); });
  other.join();
  EXPECT_EQ(violations, 0);
}

TEST(LockRankDeathTest, DefaultHandlerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RankedMutex map(LockRank::HandleMap, "map");
        RankedMutex connection(LockRank::Connection, "connection");
        std::lock_guard a(map);
        std::lock_guard b(connection);
      },
      "lock order violation: taking \"connection\"");
}
