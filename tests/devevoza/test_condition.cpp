// The condition word and its polls: which bits each poll reports, the -yc
// deferral, the suspend depth, the poll hook, the exported forms, and bits
// set from another thread surviving the calling thread's updates.
#include <atomic>
#include <functional>
#include <thread>

#include "devevoza/support/condition.h"
#include "runtime_fixture.h"

namespace {

// Exercises a shared atomic word in which setters raise bits and polls report them without
// clearing. A suspend depth and a deferred stop sit beside the word and change what a poll yields.
// The fixture resets word, deferral and hook around each test, since they outlive it. It needs
// both resets: condClearBits drops a deferred stop but keeps the error mark, which only the store
// of zero removes.
class Condition : public dvztest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ConditionWord = 0;
    condClearBits();
    condSetPollHook(nullptr, nullptr);
  }
  void TearDown() override {
    ConditionWord = 0;
    condClearBits();
    condSetPollHook(nullptr, nullptr);
    RuntimeTest::TearDown();
  }
};

TEST_F(Condition, PollsReportThePendingBits) {
  struct Case {
    const char* name;
    std::function<void()> set;
    uint16_t poll;
    uint16_t pollBit10;
    uint16_t word;
  };
  // condPollBit10 reports the soft interrupt only while no interrupt is pending: with both set,
  // condPoll gives 0x12 and condPollBit10 gives 0. The error mark 0x04 stays in the word, but
  // neither poll reports it.
  const Case cases[] = {
      {"soft interrupt", [] { condSetBit10(); }, 0x10, 0x10, 0x10},
      {"cleared", [] { condSetBit10(); condSetBit02(); condClearBits(); }, 0, 0, 0},
      {"interrupt", [] { condSetBit02(); }, 0x02, 0, 0x02},
      {"both", [] { condSetBit02(); condSetBit10(); }, 0x12, 0, 0x12},
      {"error mark only", [] { ConditionWord |= kCondErrorMark; }, 0, 0, 0x04},
      {"clear all but interrupt",
       [] { ConditionWord |= kCondErrorMark; condSetBit02(); condSetBit10(); condClearAllButInterrupt(); },
       0x02, 0, 0x02},
      {"clear bits keeps the error mark",
       [] { ConditionWord |= kCondErrorMark; condSetBit10(); condClearBits(); }, 0, 0, 0x04},
      {"exported interrupt", [] { dbut_utsctlc(); }, 0x02, 0, 0x02},
      {"exported soft interrupt", [] { EXPECT_EQ(dbut_utssoftctlc(), 0); }, 0x10, 0x10, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConditionWord = 0;
    c.set();
    EXPECT_EQ(condPoll(), c.poll);
    EXPECT_EQ(condPollBit10(), c.pollBit10);
    EXPECT_EQ(condPending(), c.poll);
    EXPECT_EQ(dbut_utpctlc(), c.poll);
    EXPECT_EQ(ConditionWord.load(), c.word);  // polls read, they do not clear
  }
}

TEST_F(Condition, DeferredStopUnderYcIsConsumedByAPoll) {
  condSetBit10OrDefer();  // without -yc: the soft interrupt itself
  EXPECT_EQ(ConditionWord.load(), kCondSoftInterrupt);
  ConditionWord = 0;

  drargs().statsFlags = kStatsDeferStop;
  condSetBit10OrDefer();
  EXPECT_EQ(ConditionWord.load(), 0);
  EXPECT_EQ(condDeferred(), kDeferredStop);
  EXPECT_EQ(condPoll(), 0);
  EXPECT_EQ(condDeferred(), 0);

  // The second way out of a deferral: clearing the bits drops it without a poll.
  condSetBit10OrDefer();
  condClearBits();
  EXPECT_EQ(condDeferred(), 0);
}

TEST_F(Condition, SuspendedPollsReportNothing) {
  condSetBit10();
  EXPECT_EQ(condSuspend(), 1);
  EXPECT_EQ(condSuspend(), 2);
  EXPECT_EQ(condPoll(), 0);
  EXPECT_EQ(condPollBit10(), 0);
  condResume();
  // Suspends nest, and each needs its own resume. The soft interrupt set before them is held back,
  // not lost, and shows again once the depth is 0.
  EXPECT_EQ(condResume(), 0);
  EXPECT_EQ(condPoll(), 0x10);
}

TEST_F(Condition, PollHookRunsOnEveryPoll) {
  // Static, so that the lambda can count without a capture; the assignment below restarts the
  // count if the test is repeated in one process.
  static int calls = 0;
  calls = 0;
  condSetPollHook([](void*) { if (++calls == 2) condSetBit02(); }, nullptr);
  EXPECT_EQ(condPoll(), 0);
  // The hook raises the interrupt during this second poll and the same poll reports it, so the
  // hook must run before the word is read.
  EXPECT_EQ(condPoll(), 0x02);
  EXPECT_EQ(calls, 2);
}

TEST_F(Condition, LostConnectionFlagBelongsToTheCallingThread) {
  EXPECT_EQ(condSetFlag(), 0);
  EXPECT_EQ(condGetFlag(), 1);
  // Starts at -1 so that a 0 can only have come from the other thread.
  int other = -1;
  std::thread([&] { other = condGetFlag(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(condClearFlag(), 0);
  EXPECT_EQ(condGetFlag(), 0);
}

// A second thread raises the interrupt while the calling thread keeps
// setting and clearing the other bits: the interrupt is never lost.
TEST_F(Condition, ConcurrentSetsAreNeverLost) {
  for (int round = 0; round < 50; ++round) {
    ConditionWord = 0;
    std::atomic<bool> go{false};
    std::thread setter([&] {
      while (!go.load()) {
      }
      // The delay grows with the round, from 0 to 343 steps, to land the interrupt at different
      // points of the loop below.
      for (int i = 0; i < round * 7; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      dbut_utsctlc();
    });
    go = true;
    for (int i = 0; i < 2000; ++i) {
      ConditionWord.fetch_or(kCondErrorMark);
      condSetBit10();
      condClearAllButInterrupt();
    }
    // Joined before the assertion: the interrupt has then surely been raised, and a failing
    // assertion cannot leave the function with a joinable thread, which would terminate the
    // process.
    setter.join();
    ASSERT_EQ(ConditionWord.load() & kCondInterrupt, kCondInterrupt) << "round " << round;
  }
}

}  // namespace
