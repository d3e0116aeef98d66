// The buffer pool with two users of one process (a lock that would wait is
// asked with wait 0, or waits through a replaced wait routine that acts as
// the other user): the grant table, waiter queues, upgrades, the buffer
// stack, victims written after the before-image log, the checkpoint and
// private read-ahead buffers.
#include <gtest/gtest.h>

#include <functional>

#include "block_fixture.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace {

using blocktest::Database;

// Before-image forces and waits, recorded.
std::vector<uint64_t> forced;
std::function<void(UserControl*)> onWait;
std::vector<int> woken;

struct Pool {
  Database d;
  DsmContext* a;
  DsmContext* b;
  Pool(int buffers = 10) {
    a = d.context();
    d.c.control()->bufferCount = buffers;
    a->user = d.c.env()->ownUser;
    b = dbContextNew();
    b->environment = d.c.env();
    b->userData = &d.c.log;
    b->messageCallback = envtest::recordMessage;
    b->user = dbUserSlotClaim(b, 1, 0);
    EXPECT_EQ(bmInitPool(a), 0);
    blocktest::stampDbkeys(d.paths[9][0], 8);
    forced.clear();
    woken.clear();
    bmSetBiFlush([](DsmContext*, uint64_t note) { forced.push_back(note); });
    static const BufferWaits waits{
        [](DsmContext*, UserControl* user) { onWait(user); },
        [](DsmContext*, UserControl* user) { woken.push_back(user->userNumber); }};
    bmSetWaits(&waits);
  }
  ~Pool() {
    bmSetBiFlush(nullptr);
    bmSetWaits(nullptr);
    if (extra) dbContextFree(extra);
    dbContextFree(b);
  }
  BufferPool* pool() { return d.c.env()->bufferPool; }
  // A third user's context, freed with the pool.
  DsmContext* third() {
    extra = dbContextNew();
    extra->environment = d.c.env();
    extra->user = dbUserSlotClaim(extra, 2, 0);
    return extra;
  }
  DsmContext* extra = nullptr;
};

// Area 9 (record bits 8): block n has dbkey n << 8.
constexpr int kArea = 9;
int32_t key(int block) { return block << 8; }

TEST(BufferPool, GrantTableOfEachRequestAgainstEachState) {
  struct Case {
    int held;     // user A's mode; 0 none
    int asked;    // user B's mode
    bool granted;
    uint8_t state;  // the state after a grant
  };
  const Case cases[] = {
      {0, kBmShare, true, kBufferShare},         {0, kBmShareNoWait, true, kBufferShare},
      {0, kBmIntent, true, kBufferIntent},       {0, kBmExclusive, true, kBufferExclusive},
      {kBmShare, kBmShare, true, kBufferShare},  {kBmShare, kBmShareNoWait, true, kBufferShare},
      {kBmShare, kBmIntent, false, 0},           {kBmShare, kBmExclusive, false, 0},
      {kBmIntent, kBmShare, true, kBufferIntent}, {kBmIntent, kBmShareNoWait, true, kBufferIntent},
      {kBmIntent, kBmIntent, false, 0},          {kBmIntent, kBmExclusive, false, 0},
      {kBmExclusive, kBmShare, false, 0},        {kBmExclusive, kBmShareNoWait, false, 0},
      {kBmExclusive, kBmIntent, false, 0},       {kBmExclusive, kBmExclusive, false, 0},
      {kBmExclusive, kBmMake, false, 0},
  };
  for (const Case& c : cases) {
    Pool p;
    onWait = [](UserControl*) { FAIL() << "waited"; };
    BufferControl* held = c.held ? bmLockBuffer(p.a, kArea, key(2), c.held, 0) : nullptr;
    BufferControl* asked = bmLockBuffer(p.b, kArea, key(2), c.asked, 0);
    EXPECT_EQ(asked != nullptr, c.granted) << c.held << " " << c.asked;
    if (asked) {
      EXPECT_EQ(asked->state, c.state) << c.held << " " << c.asked;
      EXPECT_EQ(asked->useCount, c.held ? 2 : 1);
    }
    bmReleaseBuffer(p.b, asked);
    bmReleaseBuffer(p.a, held);
    EXPECT_TRUE(p.d.c.log.messages.empty());
  }
}

TEST(BufferPool, WaitersQueueInOrderAndAreWokenUpToTheFirstExclusive) {
  Pool p;
  DsmContext* c = p.third();
  BufferControl* held = bmLockBuffer(p.a, kArea, key(2), kBmIntent, 0);
  int waits = 0;
  // B waits for an exclusive hold on A's intent hold; with B queued a share
  // request of C waits, a mode-3 request does not.
  onWait = [&](UserControl* user) {
    ++waits;
    if (user == p.b->user && waits == 1) {
      EXPECT_EQ(bmLockBuffer(c, kArea, key(2), kBmShare, 0), nullptr);
      BufferControl* noWait = bmLockBuffer(c, kArea, key(2), kBmShareNoWait, 0);
      ASSERT_NE(noWait, nullptr);
      bmReleaseBuffer(c, noWait);
      EXPECT_EQ(held->firstWaiter, stSharedPointer(p.a, p.b->user));
      EXPECT_EQ(p.b->user->waitCode, 10);
      bmReleaseBuffer(p.a, held);  // wakes B
    }
  };
  BufferControl* got = bmLockBuffer(p.b, kArea, key(2), kBmExclusive, 1);
  ASSERT_EQ(got, held);
  EXPECT_EQ(got->state, kBufferExclusive);
  EXPECT_EQ(woken, std::vector<int>{1});
  EXPECT_EQ(got->firstWaiter, 0u);
  // Share waiters queue at the tail; a downgrade wakes the shares at the front.
  woken.clear();
  waits = 0;
  onWait = [&](UserControl* user) {
    ++waits;
    if (waits == 1) {
      EXPECT_EQ(user, p.a->user);
      bmLockBuffer(c, kArea, key(2), kBmShare, 1);  // C queues behind A
    } else if (waits == 2) {
      EXPECT_EQ(user, c->user);
      EXPECT_EQ(p.a->user->waitLink, stSharedPointer(p.a, c->user));
      bmDowngrade(p.b, got);  // wakes A and C, both share waiters
      EXPECT_EQ(woken, (std::vector<int>{0, 2}));
    }
  };
  BufferControl* shared = bmLockBuffer(p.a, kArea, key(2), kBmShare, 1);
  EXPECT_EQ(shared->state, kBufferIntent);
  EXPECT_EQ(shared->useCount, 3);
  bmReleaseUserStack(p.a, p.a->user);
  bmReleaseUserStack(c, c->user);
  bmReleaseBuffer(p.b, got);
  EXPECT_EQ(got->state, kBufferFree);
}

TEST(BufferPool, UpgradeWaitsForTheOtherHoldsAndDowngradeGoesBack) {
  Pool p;
  BufferControl* intent = bmLockBuffer(p.a, kArea, key(2), kBmIntent, 0);
  BufferControl* reader = bmLockBuffer(p.b, kArea, key(2), kBmShare, 0);
  ASSERT_EQ(intent, reader);
  onWait = [&](UserControl* user) {
    EXPECT_EQ(user, p.a->user);
    EXPECT_EQ(intent->firstWaiter, stSharedPointer(p.a, p.a->user));
    bmReleaseBuffer(p.b, reader);  // the use count drops to 1: the owner alone is woken
  };
  bmUpgrade(p.a, intent);
  EXPECT_EQ(intent->state, kBufferExclusive);
  EXPECT_EQ(woken, std::vector<int>{0});
  bmDowngrade(p.a, intent);
  EXPECT_EQ(intent->state, kBufferIntent);
  bmReleaseBuffer(p.a, intent);
  // Upgrading a share hold and downgrading an intent one are fatal.
  BufferControl* share = bmLockBuffer(p.a, kArea, key(2), kBmShare, 0);
  EXPECT_TRUE(envtest::fatalStatus(p.a, [&] { bmUpgrade(p.a, share); }));
  EXPECT_EQ(p.d.c.log.numbers().back(), 3634);
  EXPECT_TRUE(envtest::fatalStatus(p.a, [&] { bmDowngrade(p.a, share); }));
  EXPECT_TRUE(p.d.c.log.findFormat("%GInvalid buffer lock down grade"));
}

TEST(BufferPool, OwnersSecondExclusiveHoldNeedsTwoReleases) {
  Pool p;
  BufferControl* first = bmLockBuffer(p.a, kArea, key(2), kBmExclusive, 0);
  BufferControl* second = bmLockBuffer(p.a, kArea, key(2), kBmExclusive, 0);
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->useCount, 2);
  EXPECT_EQ(p.a->user->bufferDepth, 2);
  bmReleaseBuffer(p.a, first);
  EXPECT_EQ(bmLockBuffer(p.b, kArea, key(2), kBmShare, 0), nullptr);
  EXPECT_EQ(bmFindBuffer(p.a, kArea, key(2) + 3), first);
  bmReleaseBuffer(p.a, first);
  BufferControl* reader = bmLockBuffer(p.b, kArea, key(2), kBmShare, 0);
  EXPECT_EQ(reader, first);
  EXPECT_EQ(p.a->user->bufferDepth, 0);
  EXPECT_TRUE(envtest::fatalStatus(p.a, [&] { bmFindBuffer(p.a, kArea, key(2)); }));
  EXPECT_EQ(p.d.c.log.numbers().back(), 3633);
}

TEST(BufferPool, ThirtyThirdHoldOverflowsTheBufferStack) {
  Pool p;
  for (int i = 0; i < kBufferStackSize; ++i) {
    ASSERT_NE(bmLockBuffer(p.a, kArea, key(2), kBmShare, 0), nullptr) << i;
  }
  EXPECT_TRUE(envtest::fatalStatus(p.a, [&] { bmLockBuffer(p.a, kArea, key(2), kBmShare, 0); }));
  EXPECT_TRUE(p.d.c.log.findFormat("%Gbuffer stack overflow"));
  EXPECT_EQ(bmReleaseUserStack(p.a, p.a->user), kBufferStackSize);
}

TEST(BufferPool, DirtyVictimIsWrittenAfterTheLogIsForcedToItsNote) {
  Pool p(1);  // three buffers
  const std::string path = p.d.paths[kArea][0];
  BufferControl* dirty = bmLockBuffer(p.a, kArea, key(2), kBmExclusive, 0);
  bmBlockAddress(p.a, dirty)[100] = 0x5A;
  bmMarkModified(p.a, dirty, 77);
  EXPECT_EQ(p.pool()->modifiedBuffers, 1);
  bmReleaseBuffer(p.a, dirty);
  bmSetBiFlush([](DsmContext*, uint64_t note) {
    forced.push_back(note);
    // The block is still the old one on disk when the log is forced.
    EXPECT_EQ(blocktest::readFile(blocktest::Database::lastPath)[2 * 4096 + 100], 0);
  });
  blocktest::Database::lastPath = path;
  for (int block : {3, 4}) bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(block), kBmShare, 0));
  EXPECT_TRUE(forced.empty());
  bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(5), kBmShare, 0));
  EXPECT_EQ(forced, std::vector<uint64_t>{77});
  EXPECT_EQ(blocktest::readFile(path)[2 * 4096 + 100], 0x5A);
  EXPECT_EQ(p.pool()->modifiedBuffers, 0);
  EXPECT_EQ(dirty->number, key(5));
}

TEST(BufferPool, HitsMoveABufferToTheRecentEndAndVictimsComeFromTheOther) {
  Pool p(1);  // three buffers
  // The blocks of chain 0 from its head (the next victim) on.
  auto order = [&] {
    std::vector<int> blocks;
    const BufferChain& chain = p.pool()->chains[0];
    ShmPtr at = chain.head;
    for (int i = 0; i < chain.count; ++i) {
      const auto* b = static_cast<const BufferControl*>(stAddress(p.a, at));
      blocks.push_back(b->number >> 8);
      at = b->lruNext;
    }
    return blocks;
  };
  struct Step {
    int block;
    std::vector<int> after;
  };
  const Step steps[] = {
      {3, {0, 0, 3}}, {4, {0, 3, 4}}, {5, {3, 4, 5}},
      {4, {3, 5, 4}},  // from the middle
      {4, {3, 5, 4}},  // already the most recent
      {3, {5, 4, 3}},  // the head
      {6, {4, 3, 6}},  // a new block takes the head's buffer
  };
  for (const Step& s : steps) {
    bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(s.block), kBmShare, 0));
    EXPECT_EQ(order(), s.after) << s.block;
  }
}

TEST(BufferPool, CheckpointWritesOrQueuesModifiedBuffers) {
  Pool p;
  const std::string path = p.d.paths[kArea][0];
  auto modify = [&](int block, uint8_t value) {
    BufferControl* b = bmLockBuffer(p.a, kArea, key(block), kBmExclusive, 0);
    bmBlockAddress(p.a, b)[200] = value;
    bmMarkModified(p.a, b, 10 + block);
    bmReleaseBuffer(p.a, b);
    return b;
  };
  BufferControl* first = modify(3, 1);
  BufferControl* second = modify(4, 2);
  bmFlushAll(p.a, 0);  // no page writers: only queued
  EXPECT_EQ(blocktest::readFile(path)[3 * 4096 + 200], 0);
  EXPECT_EQ(p.pool()->queuedBuffers, 2);
  EXPECT_TRUE(first->flags & kBufferQueued);
  EXPECT_EQ(first->noteSequence, 0u);
  bmFlushAll(p.a, 1);
  const std::vector<uint8_t> file = blocktest::readFile(path);
  EXPECT_EQ(file[3 * 4096 + 200], 1);
  EXPECT_EQ(file[4 * 4096 + 200], 2);
  EXPECT_EQ(p.pool()->queuedBuffers, 0);
  EXPECT_EQ(p.pool()->modifiedBuffers, 0);
  EXPECT_EQ(second->flags & (kBufferModified | kBufferQueued), 0u);
  EXPECT_EQ(forced, (std::vector<uint64_t>{UINT64_MAX, UINT64_MAX}));
  EXPECT_EQ(p.pool()->checkpointNumber, 2u);
  EXPECT_EQ(p.a->user->bufferDepth, 0);
}

TEST(BufferPool, PrivateBuffersAreCutAtAQuarterOfThePool) {
  Pool p(98);  // 100 buffers: 25 may be private
  DbSharedControl* control = p.d.c.control();
  struct Step {
    DsmContext* user;
    int allowance;
    int asked;
    int has;
    std::vector<int> messages;
  };
  const Step steps[] = {
      {p.a, 50, 20, 20, {}},          {p.b, 50, 10, 5, {9952}},  {p.b, 50, 12, 5, {9953}},
      {p.a, 50, 0, 0, {}},            {p.b, 8, 30, 13, {9952}},
  };
  for (const Step& s : steps) {
    control->privateAllowance = s.allowance;
    p.d.c.log.messages.clear();
    EXPECT_EQ(bmPrivateBuffersSet(s.user, s.asked), 0);
    EXPECT_EQ(s.user->user->privateBuffers, s.has) << s.asked;
    EXPECT_EQ(p.d.c.log.numbers(), s.messages) << s.asked;
  }
  EXPECT_EQ(control->privateTotal, 13);
  // Share reads fill the private chain, then recycle it.
  for (int block = 3; block < 30; ++block) {
    bmReleaseBuffer(p.b, bmLockBuffer(p.b, kArea, key(block), kBmShare, 0));
  }
  auto* chain = static_cast<BufferChain*>(stAddress(p.b, p.b->user->privateChain));
  EXPECT_EQ(chain->count, 13);
  bmPrivateBuffersFree(p.b, p.b->user);
  EXPECT_EQ(control->privateTotal, 0);
  EXPECT_EQ(p.pool()->chains[0].count, 100);
}

TEST(BufferPool, DamageEndsTheCallAndMarksTheDatabase) {
  struct Case {
    const char* name;
    std::function<void(Pool&)> step;
    int message;
  };
  const Case cases[] = {
      {"dbkey below the area", [](Pool& p) { bmLockBuffer(p.a, kArea, 0, kBmShare, 0); }, 210},
      {"dbkey beyond the area", [](Pool& p) { bmLockBuffer(p.a, kArea, key(64), kBmShare, 0); }, 210},
      {"buffer holding another block",
       [](Pool& p) {
         BufferControl* b = bmLockBuffer(p.a, kArea, key(2), kBmShare, 0);
         bmReleaseBuffer(p.a, b);
         storeLE32(bmBlockAddress(p.a, b), key(3));
         bmLockBuffer(p.a, kArea, key(2), kBmShare, 0);
       },
       355},
      {"no free buffer",
       [](Pool& p) {
         for (int block = 2; block < 20; ++block) bmLockBuffer(p.a, kArea, key(block), kBmShare, 0);
       },
       1040},
      {"modified under a share lock",
       [](Pool& p) { bmMarkModified(p.a, bmLockBuffer(p.a, kArea, key(3), kBmShare, 0), 1); }, 3639},
  };
  for (const Case& c : cases) {
    Pool p;
    EXPECT_TRUE(envtest::fatalStatus(p.a, [&] { c.step(p); })) << c.name;
    EXPECT_EQ(p.d.c.log.numbers().back(), c.message) << c.name;
    EXPECT_EQ(p.d.c.control()->abnormalEnd, 1) << c.name;
  }
}

TEST(BufferPool, MasterBlockIsFixedAndCountsCopyItsBackupCounter) {
  Pool p;
  bmLoadMasterBlock(p.a);
  BufferControl* master = static_cast<BufferControl*>(stAddress(p.a, p.pool()->masterBuffer));
  EXPECT_TRUE(master->flags & kBufferFixed);
  EXPECT_EQ(master->lruNext, 0u);
  storeLE16(bmBlockAddress(p.a, master) + kBhBackup, 7);
  BufferControl* b = bmLockBuffer(p.a, kArea, key(3), kBmExclusive, 0);
  bmMarkModified(p.a, b, 5);
  EXPECT_EQ(loadLE16(bmBlockAddress(p.a, b) + kBhBackup), 7);
  bmReleaseBuffer(p.a, b);
  bmFlushMasterBlock(p.a);
  EXPECT_EQ(loadLE16(blocktest::readFile(p.d.paths[kAreaSchema][0]).data() + 4096 + kBhBackup), 7);
  EXPECT_EQ(bmBufferBlockNumber(p.a, master), 0);
}

TEST(BufferPool, UserLeavingWhileQueuedLeavesTheQueue) {
  Pool p;
  DsmContext* c = p.third();
  BufferControl* held = bmLockBuffer(p.a, kArea, key(2), kBmExclusive, 0);
  onWait = [&](UserControl* user) {
    if (user == p.b->user) {
      bmLockBuffer(c, kArea, key(2), kBmShare, 1);  // C queues behind B
      return;
    }
    // Inside C's wait: B leaves the queue (as at its disconnect), then A
    // releases and wakes C alone.
    bmUserLatchRelease(p.b);
    EXPECT_EQ(held->firstWaiter, stSharedPointer(p.a, c->user));
    EXPECT_EQ(held->lastWaiter, stSharedPointer(p.a, c->user));
    bmReleaseBuffer(p.a, held);
    EXPECT_EQ(woken, std::vector<int>{2});
    throw 1;  // B's wait is over: it left
  };
  EXPECT_THROW(bmLockBuffer(p.b, kArea, key(2), kBmShare, 1), int);
  EXPECT_EQ(held->firstWaiter, 0u);
}

// Once a user waits for a share-held buffer, share requests queue behind
// it, and the last share release wakes it.
TEST(BufferPool, ShareRequestsNeverPassAQueuedWaiter) {
  Pool p;
  DsmContext* c = p.third();
  BufferControl* held = bmLockBuffer(p.a, kArea, key(2), kBmShare, 0);
  ASSERT_EQ(bmLockBuffer(c, kArea, key(2), kBmShare, 0), held);
  EXPECT_EQ(held->useCount, 2);
  bmReleaseBuffer(c, held);
  onWait = [&](UserControl* user) {
    ASSERT_EQ(user, p.b->user);
    EXPECT_EQ(held->state, kBufferShare);
    EXPECT_EQ(bmLockBuffer(c, kArea, key(2), kBmShare, 0), nullptr);
    bmReleaseBuffer(p.a, held);  // the last share hold: wakes B
    EXPECT_EQ(woken, std::vector<int>{1});
    EXPECT_EQ(held->state, kBufferFree);
  };
  BufferControl* got = bmLockBuffer(p.b, kArea, key(2), kBmExclusive, 1);
  ASSERT_EQ(got, held);
  EXPECT_EQ(got->state, kBufferExclusive);
  EXPECT_EQ(bmLockBuffer(c, kArea, key(2), kBmShare, 0), nullptr);
  bmReleaseBuffer(p.b, got);
  EXPECT_EQ(got->state, kBufferFree);
  EXPECT_EQ(got->useCount, 0);
  EXPECT_EQ(c->user->bufferDepth, 0);
  EXPECT_EQ(p.a->user->bufferDepth, 0);
}

// In a chain of more than 100 buffers a hit on one of the most recent
// quarter leaves it in place; an older one moves to the recent end.
TEST(BufferPool, LongChainsMoveOnlyBuffersOutsideTheRecentQuarter) {
  Pool p(150);
  const BufferChain& chain = p.pool()->chains[0];
  ASSERT_GT(chain.count, 100);
  auto mostRecent = [&] {
    const auto* head = static_cast<const BufferControl*>(stAddress(p.a, chain.head));
    return static_cast<const BufferControl*>(stAddress(p.a, head->lruPrev))->number >> 8;
  };
  for (int block = 2; block <= 6; ++block) {
    bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(block), kBmShare, 0));
  }
  EXPECT_EQ(mostRecent(), 6);
  bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(3), kBmShare, 0));
  EXPECT_EQ(mostRecent(), 6);  // among the recent quarter: left in place
  // Once a quarter of the chain has become recent after it, block 3 moves.
  const int quarter = chain.count / 4;
  for (int i = 0; i < quarter; ++i) {
    bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(7 + i), kBmShare, 0));
  }
  EXPECT_EQ(mostRecent(), 6 + quarter);
  bmReleaseBuffer(p.a, bmLockBuffer(p.a, kArea, key(3), kBmShare, 0));
  EXPECT_EQ(mostRecent(), 3);
}

}  // namespace
