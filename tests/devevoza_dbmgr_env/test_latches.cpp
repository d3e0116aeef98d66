// Latches in one process: order, nesting, the latch stack, suspend and
// resume, releasing everything at a fatal exit, the nap sequence, and a
// private environment where nothing happens.
#include <gtest/gtest.h>

#include "env_fixture.h"

using namespace envtest;

namespace {

// Each test calls open() itself, because the spin count decides the kinds of the latches. Tests
// that build further environments must release, detach and check those themselves; TearDown
// handles only c.
class LatchTest : public ::testing::Test {
 protected:
  void open(int32_t spinCount) {
    path = uniquePath();
    SharedSettings settings;
    settings.spinCount = spinCount;
    ASSERT_EQ(openShared(c, path, settings), 0);
  }
  // Semaphores are released and the memory detached before the leftovers are counted. The path is
  // set before the open is tried, so a failed open is checked for leftovers too.
  void TearDown() override {
    if (c.env()) {
      semReleaseAll(c.context);
      dbShmDetach(c.context);
    }
    if (!path.empty()) {
      EXPECT_EQ(leftoverObjects(path), 0);
    }
  }
  UserControl* user() const { return c.context->user; }
  // The reference points into the environment's latch table, so it must not be used after the
  // detach.
  LatchEntry& entry(int latch) const { return c.env()->latches->entries[latch]; }

  Context c;
  std::string path;
};

TEST_F(LatchTest, KindsFollowTheSpinCount) {
  open(0);
  for (int n = 1; n < kLatches; ++n) EXPECT_EQ(entry(n).kind, kLatchQueued) << n;
  EXPECT_EQ(c.env()->latches->groups[0].enabled, 0);
  EXPECT_EQ(c.control()->lockHashGrouping, 0);
  EXPECT_EQ(c.control()->brokerPid, getpid());

  Context spinning;
  SharedSettings settings;
  settings.spinCount = 100;
  const std::string other = uniquePath();
  ASSERT_EQ(openShared(spinning, other, settings), 0);
  const LatchTable* table = spinning.env()->latches;
  // With a spin count of 100 all latches from 1 up spin, except MTL_USR and MTL_SCC, which stay
  // queued. Entry 0 is not looked at.
  for (int n = 1; n < kLatches; ++n) {
    EXPECT_EQ(table->entries[n].kind, n == MTL_USR || n == MTL_SCC ? kLatchQueued : kLatchSpin) << n;
  }
  EXPECT_EQ(table->groups[0].enabled, kGroupMembers);
  EXPECT_EQ(table->groups[0].latch, MTL_LHT);
  semReleaseAll(spinning.context);
  dbShmDetach(spinning.context);
  EXPECT_EQ(leftoverObjects(other), 0);
}

TEST_F(LatchTest, ACountingSpinLatchCountsItsAttemptsWithStatisticsOn) {
  open(100);
  LatchTable* table = c.env()->latches;
  // Opening gives the latches only the queued or the plain spin kind, so the counting kind is set
  // by hand.
  entry(MTL_SEQ).kind = kLatchSpinCounted;
  latchLock(c.context, MTL_SEQ);
  latchUnlock(c.context, MTL_SEQ);
  EXPECT_EQ(entry(MTL_SEQ).spinTotal, 0u);
  table->statistics = 1;
  table->holdTimes = 1;
  // A value other than 0, so that the 0 expected below proves the field was written.
  entry(MTL_SEQ).holdTime[0] = 9;
  for (int i = 0; i < 2; ++i) {
    latchLock(c.context, MTL_SEQ);
    latchUnlock(c.context, MTL_SEQ);
  }
  EXPECT_EQ(entry(MTL_SEQ).spinTotal, 2u);
  EXPECT_EQ(entry(MTL_SEQ).busyCount, 0u);
  EXPECT_EQ(entry(MTL_SEQ).holdTime[0], 0);
  // The take before statistics were switched on counts here but not in spinTotal: 1 + 2 = 3
  // against 2.
  EXPECT_EQ(entry(MTL_SEQ).lockCount, 3u);
}

TEST_F(LatchTest, OrderIsCheckedAgainstWhatIsHeld) {
  struct Case {
    std::vector<int> held;
    int take;
    uint32_t violation;  // 0: taken
  };
  const Case cases[] = {
      {{MTL_USR}, MTL_GST, 0},
      {{MTL_GST}, MTL_USR, 1u << MTL_GST},
      {{MTL_MTX}, MTL_BIB, 0},
      {{MTL_BIB}, MTL_MTX, 1u << MTL_BIB},
      {{MTL_MTX, MTL_SCC}, MTL_LHT, 0},
      {{MTL_OM}, MTL_SEQ, 1u << MTL_OM},
  };
  for (const Case& k : cases) {
    // A fresh environment for each case, because a violation leaves shutdownState at 2 for good
    // and would spoil the next case.
    Context each;
    const std::string p = uniquePath();
    ASSERT_EQ(openShared(each, p), 0);
    for (int latch : k.held) latchLock(each.context, latch);
    auto status = fatalStatus(each.context, [&] { latchLock(each.context, k.take); });
    if (k.violation == 0) {
      EXPECT_FALSE(status.has_value()) << k.take;
      EXPECT_TRUE(each.context->user->heldMask & (1u << k.take));
      EXPECT_EQ(each.control()->shutdownState, 0);
    } else {
      EXPECT_EQ(status, 2) << k.take;
      const Message* m = each.log.find(kMsgLatchOrder);
      ASSERT_NE(m, nullptr) << k.take;
      // The message carries the wanted latch and the mask of held latches that forbid it: taking
      // MTL_USR under MTL_GST reports MTL_USR and 1u << MTL_GST.
      EXPECT_EQ(m->numbers, (std::vector<int64_t>{k.take, k.violation}));
      EXPECT_EQ(each.control()->shutdownState, 2);
    }
    semReleaseAll(each.context);
    dbShmDetach(each.context);
    EXPECT_EQ(leftoverObjects(p), 0);
  }
}

TEST_F(LatchTest, NestedTakesAreReleasedAtTheLastUnlock) {
  open(0);
  for (int i = 0; i < 3; ++i) latchLock(c.context, MTL_GST);
  // Three takes by the same user raise the nesting to 3 but use one stack slot. Two unlocks bring
  // it to 1, so the held bit and busy stay set until the third.
  EXPECT_EQ(entry(MTL_GST).nesting, 3);
  EXPECT_EQ(user()->latchDepth, 1);
  latchUnlock(c.context, MTL_GST);
  latchUnlock(c.context, MTL_GST);
  EXPECT_TRUE(user()->heldMask & (1u << MTL_GST));
  EXPECT_EQ(entry(MTL_GST).busy, 1u);
  latchUnlock(c.context, MTL_GST);
  EXPECT_EQ(user()->heldMask, 0u);
  EXPECT_EQ(user()->latchDepth, 0);
  EXPECT_EQ(entry(MTL_GST).busy, 0u);
  EXPECT_EQ(entry(MTL_GST).holder, -1);
}

TEST_F(LatchTest, ReleasingOutOfOrderCorruptsTheStackUnlessTheTopIsSwapped) {
  open(0);
  latchLock(c.context, MTL_USR);
  latchLock(c.context, MTL_GST);
  // The stack is MTL_USR, MTL_GST. The swap puts MTL_USR on top, where the next unlock needs it.
  latchSwapTop(c.context);
  latchUnlock(c.context, MTL_USR);
  latchUnlock(c.context, MTL_GST);
  EXPECT_EQ(user()->latchDepth, 0);

  latchLock(c.context, MTL_USR);
  latchLock(c.context, MTL_GST);
  EXPECT_EQ(fatalStatus(c.context, [&] { latchUnlock(c.context, MTL_USR); }), 2);
  const Message* m = c.log.findFormat("%Glock stack corrupt expected %i was %i sp %i");
  ASSERT_NE(m, nullptr);
  // In order: the latch being released, the latch found on top, and the index of the top, 1 for a
  // stack of two.
  EXPECT_EQ(m->numbers, (std::vector<int64_t>{MTL_USR, MTL_GST, 1}));
  EXPECT_EQ(c.control()->shutdownState, 2);
}

TEST_F(LatchTest, ReleasingALatchNotHeldIsFatal) {
  open(0);
  EXPECT_EQ(fatalStatus(c.context, [&] { latchReleaseEntry(c.context, &entry(MTL_OM)); }), 2);
  EXPECT_NE(c.log.find(kMsgLatchNotHeld), nullptr);
  EXPECT_EQ(c.control()->shutdownState, 2);
}

TEST_F(LatchTest, SuspendLetsOthersInAndResumeKeepsTheStack) {
  open(0);
  latchLock(c.context, MTL_USR);
  latchLock(c.context, MTL_GST);
  latchLock(c.context, MTL_GST);
  int16_t saved = 0;
  latchSuspend(c.context, MTL_GST, &saved);
  // The two nested takes are handed to the caller, who must pass them back to latchResume. The
  // stack slot stays, so the depth is still 2 although the held bit is gone.
  EXPECT_EQ(saved, 2);
  EXPECT_FALSE(user()->heldMask & (1u << MTL_GST));
  EXPECT_EQ(user()->latchDepth, 2);
  EXPECT_EQ(user()->suspended, 1);

  // Another user of the database takes and releases the suspended latch.
  DsmContext* other = dbContextNew();
  other->environment = c.env();
  // The pointer is kept across the claim of slot 1 and put back, so that c goes on acting as user
  // 0.
  UserControl* own = c.context->user;
  ASSERT_NE(dbUserSlotClaim(other, 1, kProcessSelfService), nullptr);
  c.context->user = own;
  latchLock(other, MTL_GST);
  EXPECT_EQ(entry(MTL_GST).holder, 1);
  latchUnlock(other, MTL_GST);
  dbContextFree(other);

  latchResume(c.context, MTL_GST, saved);
  EXPECT_EQ(user()->latchDepth, 2);
  EXPECT_EQ(user()->suspended, 0);
  EXPECT_EQ(user()->latchStack[0], static_cast<uint32_t>(MTL_USR));
  EXPECT_EQ(user()->latchStack[1], static_cast<uint32_t>(MTL_GST));
  EXPECT_EQ(entry(MTL_GST).nesting, 2);
  EXPECT_EQ(entry(MTL_GST).holder, 0);

  // MTL_OM was never suspended and the saved count is 0, so there is nothing to resume.
  EXPECT_EQ(fatalStatus(c.context, [&] { latchResume(c.context, MTL_OM, 0); }), 2);
  EXPECT_NE(c.log.find(kMsgLatchResumeUnsaved), nullptr);
}

TEST_F(LatchTest, ReleaseAllGoesFromTheTopOfTheStack) {
  open(100);
  latchLock(c.context, MTL_MTX);
  latchLock(c.context, MTL_SCC);
  latchLockGroupMember(c.context, 0, 5);
  EXPECT_EQ(c.env()->latches->members[5].held, 1);
  int16_t saved = 0;
  latchLock(c.context, MTL_GST);
  latchSuspend(c.context, MTL_GST, &saved);  // dropped, not released

  // Member, MTL_SCC and MTL_MTX make 3. The suspended MTL_GST leaves the stack without being
  // counted or reported.
  EXPECT_EQ(latchReleaseAll(c.context, user()), 3);
  std::vector<std::pair<int, int64_t>> issued;
  for (const Message& m : c.log.messages) issued.emplace_back(m.number, m.numbers.at(0));
  // The member's number packs the group in the low byte and the member plus one above it: group 0,
  // member 5 gives 0 + 6 * 256 = 1536.
  const std::vector<std::pair<int, int64_t>> want{
      {kMsgMemberReleasedAtExit, 0 + 6 * 256}, {kMsgLatchReleasedAtExit, MTL_SCC},
      {kMsgLatchReleasedAtExit, MTL_MTX}};
  EXPECT_EQ(issued, want);
  EXPECT_EQ(user()->latchDepth, 0);
  EXPECT_EQ(user()->heldMask, 0u);
  EXPECT_EQ(c.env()->latches->members[5].held, 0);
  EXPECT_EQ(entry(MTL_SCC).busy, 0u);
  EXPECT_EQ(entry(MTL_MTX).spinWord, 0u);
  EXPECT_EQ(c.control()->shutdownState, 2);
}

TEST_F(LatchTest, AnObjectLockWordIsFreedOnlyByItsHolderAndLeavesTheSpinWordFree) {
  open(100);
  // Starts out free: -1 is the holder value that an unlock also leaves behind.
  LatchMember word{0, 0, -1, 0};
  DsmContext* other = dbContextNew();
  other->environment = c.env();
  UserControl* own = c.context->user;
  ASSERT_NE(dbUserSlotClaim(other, 1, kProcessSelfService), nullptr);
  c.context->user = own;
  other->userData = &c.log;
  other->messageCallback = recordMessage;

  latchLockObject(c.context, 24, &word);
  EXPECT_EQ(word.held, 1);
  EXPECT_EQ(word.holder, 0);
  // The spin word is already free when the lock call returns; the hold itself is recorded in the
  // object's own word.
  EXPECT_EQ(entry(24).spinWord, 0u);
  EXPECT_EQ(user()->latchDepth, 0);  // never on the latch stack
  latchUnlockObject(c.context, 24, &word);
  EXPECT_EQ(word.held, 0);
  EXPECT_EQ(word.holder, -1);
  EXPECT_EQ(entry(24).spinWord, 0u);

  latchLockObject(other, 24, &word);  // free again for another user
  EXPECT_EQ(word.holder, 1);
  // One take by each user; the unlock between them does not reset the count.
  EXPECT_EQ(word.lockCount, 2u);
  EXPECT_EQ(fatalStatus(c.context, [&] { latchUnlockObject(c.context, 24, &word); }), 2);
  EXPECT_NE(c.log.find(kMsgLatchNotOwner), nullptr);
  EXPECT_EQ(word.held, 1);  // still the other user's
  EXPECT_EQ(c.control()->shutdownState, 2);
  latchUnlockObject(other, 24, &word);
  EXPECT_EQ(word.held, 0);
  dbContextFree(other);
}

TEST_F(LatchTest, TheApiLockIsTakenOnlyInAServerOfTypeOne) {
  open(0);
  uint32_t word = 0;
  EXPECT_EQ(latchApiLock(c.context, &word, 1), 0);  // no server entry
  EXPECT_EQ(word, 0u);
  uint8_t entry[120] = {};
  c.env()->serverEntry = entry;
  entry[64] = 2;  // a polled server
  EXPECT_EQ(latchApiLock(c.context, &word, 1), 0);
  entry[64] = 1;
  EXPECT_EQ(latchApiLock(c.context, &word, 1), 1);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(latchApiLock(c.context, &word, 0), 0);  // taken: no wait
  latchApiUnlock(c.context, &word);
  EXPECT_EQ(word, 0u);
  // The buffer is local to this test, while TearDown still uses the environment, so the pointer
  // must not outlive it.
  c.env()->serverEntry = nullptr;
}

TEST(LatchNap, DoublesUpToTheMaximumAndSleepsInSlices) {
  FakeSleep fake;
  Context c;
  c.context->environment = dbEnvironmentNew();
  int nap = 0;
  for (int i = 0; i < 11; ++i) dbNap(c.context, &nap);
  // Eleven naps give thirteen sleeps. The nap doubles from 10 to 2560 in nine calls, then reaches
  // 5120 and stays there; a slice is at most 5000, so each of the last two naps sleeps 5000 and
  // 120.
  const std::vector<uint32_t> want{10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5000, 120, 5000, 120};
  EXPECT_EQ(FakeSleep::slept(), want);
  EXPECT_EQ(nap, 5120);
}

TEST(LatchNap, AShutdownEndsAUsersNapButNotABrokers) {
  FakeSleep fake;
  Context c;
  c.context->environment = dbEnvironmentNew();
  c.control()->shutdownState = 2;
  int nap = 0;
  EXPECT_EQ(fatalStatus(c.context, [&] { dbNap(c.context, &nap); }), 2);
  // The shutdown is noticed before the first slice, so nothing was slept.
  EXPECT_TRUE(FakeSleep::slept().empty());
  // Same environment, with shutdownState still 2: only the process kind differs.
  c.env()->processKind = kProcessBroker;
  nap = 0;
  EXPECT_FALSE(fatalStatus(c.context, [&] { dbNap(c.context, &nap); }).has_value());
  EXPECT_EQ(FakeSleep::slept(), std::vector<uint32_t>{10});
}

TEST(PrivateEnvironment, SlotZeroIsClaimedAndLatchesDoNothing) {
  Context c;
  ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
  UserControl* user = c.context->user;
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->userNumber, 0);
  EXPECT_EQ(user->inUse, 1);
  EXPECT_EQ(user->incarnation, 1u);
  EXPECT_EQ(c.context->incarnation, 1u);
  EXPECT_EQ(user->lockWaitTimeout, 1800);
  // Slots know their own number even before anyone claims them.
  EXPECT_EQ(c.env()->userTable[25].userNumber, 25);
  EXPECT_EQ(c.control()->recordSpace2, 1000);
  EXPECT_EQ(c.control()->bufferCount, 100);

  latchLock(c.context, MTL_GST);
  latchLock(c.context, MTL_USR);  // out of order: nothing is checked either
  latchLockGroupMember(c.context, 0, 3);
  // MTL_OM was never taken, yet its release passes without a message or a fatal exit.
  latchUnlock(c.context, MTL_OM);
  EXPECT_EQ(user->heldMask, 0u);
  EXPECT_EQ(user->latchDepth, 0);
  // Nothing was put on the stack, so there is nothing to release or report.
  EXPECT_EQ(latchReleaseAll(c.context, user), 0);
  EXPECT_TRUE(c.log.messages.empty());
}

}  // namespace
