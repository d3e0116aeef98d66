// The transaction-end lock: the grant rules against holders and queues,
// the share holder's upgrade granted ahead of the queue, and the requests
// that end the call.
#include <gtest/gtest.h>

#include <functional>

#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "rl_fixture.h"

namespace {

using rltest::Engine;

struct Users : Engine {
  std::vector<DsmContext*> more;
  Users() {
    for (int slot = 2; slot <= 4; ++slot) more.push_back(addUser(slot));
  }
  ~Users() { rlSetTxeWaits(nullptr); }
  // A queued request of a user: its held mode and the mode it waits for.
  void queue(UserControl* user, int held, int waitsFor) {
    user->txeMode = static_cast<uint8_t>(held);
    user->waitCode = static_cast<uint8_t>(kTxeWaitCodeBase + waitsFor);
    const ShmPtr self = stSharedPointer(a, user);
    if (log.txe.queueTail) static_cast<UserControl*>(stAddress(a, log.txe.queueTail))->waitLink = self;
    if (!log.txe.queueHead) log.txe.queueHead = self;
    log.txe.queueTail = self;
    ++log.txe.waiters[waitsFor];
  }
};

TEST(TxeLock, GrantRulesAgainstHoldersAndQueues) {
  struct Queued {
    int held;
    int waitsFor;
  };
  struct Case {
    const char* name;
    std::vector<int> held;  // modes held by others
    std::vector<Queued> queue;
    int mode;
    bool atHead;
    bool granted;
  };
  const Case cases[] = {
      {"share, nothing held", {}, {}, kTxeShare, false, true},
      {"share beside update and commit", {kTxeUpdate, kTxeCommit}, {}, kTxeShare, false, true},
      {"share against exclusive", {kTxeExclusive}, {}, kTxeShare, false, false},
      {"share behind a queued commit", {kTxeUpdate}, {{0, kTxeCommit}}, kTxeShare, false, false},
      {"share behind a queued exclusive", {kTxeShare}, {{0, kTxeExclusive}}, kTxeShare, false, false},
      {"share at the head of the queue", {kTxeUpdate}, {{0, kTxeCommit}}, kTxeShare, true, true},
      {"update beside share and update", {kTxeShare, kTxeUpdate}, {}, kTxeUpdate, false, true},
      {"update against commit", {kTxeCommit}, {}, kTxeUpdate, false, false},
      {"update against exclusive", {kTxeExclusive}, {}, kTxeUpdate, false, false},
      {"commit beside share", {kTxeShare}, {}, kTxeCommit, false, true},
      {"commit against update", {kTxeUpdate}, {}, kTxeCommit, false, false},
      {"commit behind a queue", {kTxeShare}, {{0, kTxeExclusive}}, kTxeCommit, false, false},
      {"commit at the head", {kTxeShare}, {{0, kTxeExclusive}}, kTxeCommit, true, true},
      {"commit beside commit", {kTxeCommit}, {}, kTxeCommit, false, true},
      {"exclusive, nothing held", {}, {}, kTxeExclusive, false, true},
      {"exclusive against share", {kTxeShare}, {}, kTxeExclusive, false, false},
      {"exclusive against commit", {kTxeCommit}, {}, kTxeExclusive, false, false},
  };
  for (const Case& c : cases) {
    Users u;
    for (const int mode : c.held) ++u.log.txe.holders[mode];
    for (size_t i = 0; i < c.queue.size(); ++i) u.queue(u.more[i]->user, c.queue[i].held, c.queue[i].waitsFor);
    EXPECT_EQ(rlTxeGrantable(u.a, u.log.txe, c.mode, c.atHead), c.granted) << c.name;
    // Without integrity every request is granted.
    u.d.c.control()->integrity = 0;
    EXPECT_TRUE(rlTxeGrantable(u.a, u.log.txe, c.mode, c.atHead)) << c.name;
  }
}

// C holds commit and D waits for exclusive; A, holding share, asks for
// update and waits. When C releases, D still cannot have exclusive (A's
// share), but A's upgrade is granted ahead of it.
std::function<void(UserControl*)> onWait;
std::vector<int> woken;

TEST(TxeLock, ShareHolderUpgradeIsGrantedAheadOfTheQueue) {
  Users u;
  woken.clear();
  static const BufferWaits waits{[](DsmContext*, UserControl* user) { onWait(user); },
                                 [](DsmContext*, UserControl* user) { woken.push_back(user->userNumber); }};
  rlSetTxeWaits(&waits);
  DsmContext* c = u.more[0];
  DsmContext* d = u.more[1];
  rlTXElock(u.a, kTxeShare, kTxeRecordCreate);
  rlTXElock(c, kTxeCommit, kTxeMisc);
  u.queue(d->user, 0, kTxeExclusive);  // asleep in its queue
  EXPECT_EQ(u.log.txe.waiters[kTxeExclusive], 1);
  onWait = [&](UserControl* user) {
    EXPECT_EQ(user, u.a->user);
    rlTXEunlock(c);
  };
  rlTXElock(u.a, kTxeUpdate, kTxeRecordUpdate);
  EXPECT_EQ(u.a->user->txeMode, kTxeUpdate);
  EXPECT_EQ(woken, std::vector<int>{u.a->user->userNumber});
  EXPECT_EQ(u.log.txe.holders[kTxeShare], 0);
  EXPECT_EQ(u.log.txe.holders[kTxeUpdate], 1);
  EXPECT_EQ(u.log.txe.waiters[kTxeExclusive], 1);
  EXPECT_EQ(u.log.txe.requests[kTxeRecordUpdate], 1u);
  EXPECT_EQ(u.log.txe.waits[kTxeRecordUpdate], 1u);
  // A's release lets D have exclusive.
  rlTXEunlock(u.a);
  EXPECT_EQ(d->user->txeMode, kTxeExclusive);
  EXPECT_EQ(u.log.txe.queueHead, 0u);
}

TEST(TxeLock, RequestsThatEndTheCall) {
  Users u;
  // Release without a hold.
  EXPECT_EQ(u.fatalMessage(u.a, [&] { rlTXEunlock(u.a); }), kMsgTxeNotHeld);
  // A first request while holding block buffers.
  BufferControl* block = u.makeRecordBlock();
  EXPECT_EQ(u.fatalMessage(u.a, [&] { rlTXElock(u.a, kTxeShare, kTxeRecordCreate); }), kMsgTxeHoldingBuffers);
  EXPECT_EQ(u.d.c.log.messages.back().texts, std::vector<std::string>{"Record Create Op"});
  bmReleaseBuffer(u.a, block);
  // Anything but share to update while holding a mode.
  rlTXElock(u.a, kTxeUpdate, kTxeMisc);
  EXPECT_EQ(u.fatalMessage(u.a, [&] { rlTXElock(u.a, kTxeShare, kTxeMisc); }), kMsgTxeBadRequest);
  EXPECT_EQ(u.d.c.control()->abnormalEnd, 2);
  // A mode outside 1 to 4.
  EXPECT_EQ(u.fatalMessage(u.b, [&] { rlTXElock(u.b, 7, kTxeMisc); }), kMsgTxeBadMode);
}

}  // namespace
