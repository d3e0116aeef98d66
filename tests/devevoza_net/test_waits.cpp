// The reply wait over scripted sockets and a fake clock: wait notices, the
// host's lock-wait callback, cancel on an interrupt, lost connections; and
// the time-out wait's rounds.
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_params.h"
#include "scripted_sockets.h"

namespace nettest {
namespace {

// Plays notices, replies and broken connections to nclSendRecv and checks how it waits, cancels or
// gives up. Chunks queued in Scripted::inbound carry an arrival time on the fake clock, which
// moves on when the client sleeps or when a test callback adds to it. SetUp opens the connection
// and notes the time; a test then queues the answers before it sends the request. The outcome is
// seen in the reply, the messages sent and the recorded lost-connection calls. The time-out wait
// is tested by itself with a poll that only counts.
class NetWaits : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Scripted::install();
    scriptedConnection(kConn);
    start_ = FakeClock::ms;
  }
  // Tests may leave the session on with a callback set, so it is ended before the base fixture is
  // torn down.
  void TearDown() override {
    dvzfake::esql_session(false);
    NetTest::TearDown();
  }
  // A request of 40 bytes on the wire. nclSendRecv takes it over and releases it, even when it
  // sends nothing.
  NcsMessage* request() {
    NcsMessage* message = ncsRequestGet(kNcsLocalSize + 40);
    message->setCode(70);
    message->setLength(40);
    return message;
  }
  // Arrival times are absolute, so they are given as this value plus a delay.
  int64_t start_ = 0;
};

struct HostCalls {
  static inline std::vector<std::string> texts;
  // Moves the clock in place of a real wait. Returning -1 has the client poll once more and then
  // ask the host again.
  static int waitRound(int /*mode*/, const char* holder, const char* place) {
    texts.push_back(std::string(holder) + "|" + place);
    FakeClock::ms += 2000;  // the host's own round of waiting
    return -1;
  }
};

TEST_F(NetWaits, AWaitNoticeThenTheReplyFiveSecondsLater) {
  Scripted::inbound.push_back({waitNotice(12, "joe", "ttyp1")});
  Scripted::inbound.push_back({wireMessage(70, 0), start_ + 5000});
  // With the host's callback: consulted once per round.
  HostCalls::texts.clear();
  dvzfake::esql_session(true)->lockWait = &HostCalls::waitRound;
  // The reply is due at 5000 ms and rounds end at 2000, 4000 and 6000, so the third round finds it
  // and the callback has been asked three times.
  NcsMessage* reply = nclSendRecv(kConn, request());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->code(), 70);
  ncsMsgRelease(reply);
  // The holder text joins the name to the number that the notice carries in its status, here 12.
  EXPECT_EQ(HostCalls::texts, (std::vector<std::string>(3, "joe,12|ttyp1")));
  EXPECT_EQ(FakeClock::sleeps, 0);
  // Without one: the client polls and sleeps two seconds a round.
  dvzfake::esql_session(false);
  // The first half has moved the clock past the old arrival time; without a new start the second
  // reply would be due at once and no sleep would be counted.
  start_ = FakeClock::ms;
  Scripted::inbound.push_back({waitNotice(12, "joe", "ttyp1")});
  Scripted::inbound.push_back({wireMessage(70, 0), start_ + 5000});
  reply = nclSendRecv(kConn, request());
  ASSERT_NE(reply, nullptr);
  ncsMsgRelease(reply);
  EXPECT_EQ(FakeClock::sleeps, 3);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  EXPECT_TRUE(LostCalls::calls.empty());
}

TEST_F(NetWaits, AWaitNoticeWithoutTerminatorsIsReadWithinItsFields) {
  std::vector<uint8_t> notice = wireMessage(kNcsWaitNotice, 12, 60);
  // The 40 bytes after the header are two fields of 13 and 27 bytes. Filled without a zero byte,
  // each has to be cut at its own width, or the first would run on into the second.
  std::fill(notice.begin() + 20, notice.end(), 'Z');
  Scripted::inbound.push_back({notice});
  Scripted::inbound.push_back({wireMessage(70, 0), start_ + 1000});
  HostCalls::texts.clear();
  dvzfake::esql_session(true)->lockWait = &HostCalls::waitRound;
  NcsMessage* reply = nclSendRecv(kConn, request());
  ASSERT_NE(reply, nullptr);
  ncsMsgRelease(reply);
  ASSERT_EQ(HostCalls::texts.size(), 1u);
  EXPECT_EQ(HostCalls::texts[0], std::string(13, 'Z') + ",12|" + std::string(27, 'Z'));
}

// The continue message ends the wait begun by the notice but is not itself the reply; the receive
// goes on until the message with status 4 comes.
TEST_F(NetWaits, AContinueMessageStartsTheReceiveOver) {
  Scripted::inbound.push_back({waitNotice(1, "ann", "here")});
  Scripted::inbound.push_back({wireMessage(kNcsContinueWaiting, 0), start_ + 2000});
  Scripted::inbound.push_back({wireMessage(70, 4), start_ + 4000});
  NcsMessage* reply = nclSendRecv(kConn, request());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->status(), 4);
  ncsMsgRelease(reply);
}

TEST_F(NetWaits, AnInterruptCancelsTheRequest) {
  const struct {
    const char* name;
    int version;
    // The third member of a chunk holds it back until a message with that code has been sent.
    std::vector<Chunk> answer;  // what arrives once the cancel went out
    int replyCode;              // 0: null
    int sentCode;
    std::vector<std::pair<int, uint32_t>> lost;
  } cases[] = {
      {"acknowledged", 905, {{wireMessage(kNcsCancel, 0), 0, kNcsCancel}}, 0, kNcsCancel, {}},
      // The interrupt is still pending while the acknowledgement is awaited.
      {"acknowledged later", 905, {{wireMessage(kNcsCancel, 0), start_ + 5000, kNcsCancel}}, 0, kNcsCancel, {}},
      {"a reply crossed it", 905, {{wireMessage(70, 0), 0, kNcsCancel}}, 70, kNcsCancel, {}},
      {"notices after the cancel are dropped", 905,
       {{waitNotice(1, "a", "b"), 0, kNcsCancel}, {wireMessage(kNcsCancel, 0), 0, kNcsCancel}}, 0, kNcsCancel, {}},
      {"an old server", 800, {}, 0, kNcsShutdownNotice, {{kConn, kNclConnectionEnded}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedConnection(kConn, c.version);
    Scripted::reset();
    LostCalls::calls.clear();
    // Clears the bits of the case before, so that the soft interrupt checked below comes from this
    // one.
    condClearBits();
    for (const Chunk& chunk : c.answer) Scripted::inbound.push_back(chunk);
    // The interrupt is raised before the request goes out, yet the request is still sent first and
    // the cancel second, hence two messages.
    ConditionWord.fetch_or(kCondInterrupt);
    // An acknowledged cancel gives null, while a reply that crossed the cancel is handed over as
    // usual. The version 800 server gets a shutdown notice in place of a cancel, and its
    // connection then counts as lost.
    NcsMessage* reply = nclSendRecv(kConn, request());
    EXPECT_EQ(reply ? reply->code() : 0, c.replyCode);
    ncsMsgRelease(reply);
    const auto sent = Scripted::sentMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].code, c.sentCode);
    EXPECT_EQ(sent[1].status, 0);
    EXPECT_EQ(LostCalls::calls, c.lost);
    if (c.version != 800) {
      EXPECT_NE(ConditionWord.load() & kCondSoftInterrupt, 0);
    }
    EXPECT_EQ(ncsPool()->inUse, 0u);
    EXPECT_TRUE(Scripted::inbound.empty());
  }
}

TEST_F(NetWaits, AConnectionThatEndsWhileWaitingMarksTheDatabaseLost) {
  const struct {
    const char* name;
    Chunk end;
    uint32_t flags;
  } cases[] = {
      {"the server's shutdown notice", {wireMessage(kNcsShutdownNotice, 3), 3000}, kNclConnectionEnded},
      {"the peer closes", {{}, 3000, -1, true}, kNclTransportError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedConnection(kConn);
    Scripted::reset();
    LostCalls::calls.clear();
    Chunk end = c.end;
    // The table holds delays, since the clock has moved on by the second case; adding the present
    // time makes them arrival times.
    end.atMs += FakeClock::ms;
    Scripted::inbound.push_back({waitNotice(12, "joe", "ttyp1")});
    Scripted::inbound.push_back(end);
    EXPECT_EQ(nclSendRecv(kConn, request()), nullptr);
    // Exactly one call is expected, and its flag tells an announced end from a socket that just
    // closed.
    EXPECT_EQ(LostCalls::calls, (std::vector<std::pair<int, uint32_t>>{{kConn, c.flags}}));
    EXPECT_TRUE(ncsConnection(kConn)->net.lost);
    EXPECT_NE(ConditionWord.load() & kCondSoftInterrupt, 0);
    EXPECT_EQ(ncsPool()->inUse, 0u);
    condClearBits();
  }
  // A failure of the database-state probe marks nothing.
  LostCalls::calls.clear();
  nclConnectionLost(kConn, kNclTransportError, kNcsDatabaseProbe);
  EXPECT_TRUE(LostCalls::calls.empty());
}

// The request is released although it was never sent, so callers give it up in this case too.
TEST_F(NetWaits, NotRemoteMeansNoRoundTrip) {
  ncsConnection(kConn)->remote = false;
  EXPECT_EQ(nclSendRecv(kConn, request()), nullptr);
  EXPECT_EQ(nclReceive(kConn), nullptr);
  EXPECT_TRUE(Scripted::sent.empty());
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

// Slot i travels in byte 20 + i, just behind the header: slot 5 is found at byte 25. The slots are
// cleared once sent, so a notice does not go out twice.
TEST_F(NetWaits, DeferredNoticesRideWithTheNextLargeRequest) {
  ncsConnection(kConn)->net.deferred[0] = 1;
  ncsConnection(kConn)->net.deferred[1] = 2;
  ncsConnection(kConn)->net.deferred[5] = 9;
  Scripted::inbound.push_back({wireMessage(70, 0)});
  ncsMsgRelease(nclSendRecv(kConn, request()));
  ASSERT_GE(Scripted::sent.size(), 40u);
  EXPECT_EQ(Scripted::sent[20], 1);
  EXPECT_EQ(Scripted::sent[25], 9);
  EXPECT_EQ(ncsConnection(kConn)->net.deferred[0], 0);
  EXPECT_EQ(ncsConnection(kConn)->net.deferred[1], 0);
}

// ---- The time-out wait ---------------------------------------------------------

struct PollCount {
  static inline int calls = 0;
  static inline int intervalMs = 0;
  // Nothing ever arrives; a round's interval passes on the clock.
  static int nothing(void*, const char**, const char**, int) {
    ++calls;
    FakeClock::ms += intervalMs;
    return kWaitKeepWaiting;
  }
};
// The host's answer picks the course: -2 leaves the polling to the wait until the time-out, -1
// allows one poll, and 0 stops it before the first.
int hostPollUntilDone(int, const char*, const char*) { return -2; }
int hostOnce(int, const char*, const char*) { return -1; }
int hostRefuses(int, const char*, const char*) { return 0; }

// With -2 the polls are the time-out divided by the effective interval: 1800 s by 2 s gives 900,
// and 1800 s by 60 s gives 30. A time-out of 0 leaves the choice to the option or the default.
TEST_F(NetWaits, TheTimeOutWaitCountsItsRounds) {
  const struct {
    const char* name;
    int interval;   // as passed
    int effective;  // as used
    int timeout;
    bool web;
    const char* lkwtmo;
    WaitHost host;
    int result;
    int polls;
  } cases[] = {
      {"default 1800 s, 2 s rounds", 2000, 2000, 0, false, nullptr, &hostPollUntilDone, kWaitStopped, 900},
      {"an interval below 100 ms is a minute", 50, 60000, 0, false, nullptr, &hostPollUntilDone, kWaitStopped, 30},
      {"the caller's time-out", 2000, 2000, 30, false, nullptr, &hostPollUntilDone, kWaitStopped, 15},
      {"-lkwtmo 30 is raised to 60", 2000, 2000, 0, false, "30", &hostPollUntilDone, kWaitStopped, 30},
      {"-web takes -lkwtmo 30", 2000, 2000, 0, true, "30", &hostPollUntilDone, kWaitStopped, 15},
      {"-web defaults to 10 s", 2000, 2000, 0, true, nullptr, &hostPollUntilDone, kWaitStopped, 5},
      {"one step for -1", 2000, 2000, 0, false, nullptr, &hostOnce, kWaitKeepWaiting, 1},
      {"the host refuses", 2000, 2000, 0, false, nullptr, &hostRefuses, kWaitStopped, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    dbctxReset();
    if (c.lkwtmo) dbctxNew()->options["-lkwtmo"] = c.lkwtmo;
    drargs().web = c.web;
    PollCount::calls = 0;
    PollCount::intervalMs = c.effective;
    EXPECT_EQ(waitWithTimeout(0, nullptr, "joe,1", "here", &PollCount::nothing, c.interval, nullptr, c.timeout, c.host),
              c.result);
    EXPECT_EQ(PollCount::calls, c.polls);
    // A wait that runs out and one that the host refuses both return kWaitStopped; only the
    // refusal leaves a message.
    EXPECT_EQ(messages(), c.host == &hostRefuses ? std::vector<int64_t>{kMsgHostRefusedWait} : std::vector<int64_t>{});
  }
  // The web flag and the context outlive the test, so both are put back.
  drargs().web = false;
  dbctxReset();
}

TEST_F(NetWaits, KeyExchangeSendsTwoRequestsOfTheirSize) {
  // Each answer waits for its own request, so the second cannot be taken for a reply to the first.
  Scripted::inbound.push_back({wireMessage(kNcsKeyExchange, 0, 299), 0, kNcsKeyExchange});
  Scripted::inbound.push_back({wireMessage(kNcsKeyTest, 0, 299), 0, kNcsKeyTest});
  EXPECT_EQ(ncsKeyExchange(kConn), 0);
  const auto sent = Scripted::sentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, kNcsKeyExchange);
  EXPECT_EQ(sent[1].code, kNcsKeyTest);
  for (const auto& message : sent) EXPECT_EQ(message.length, 299);
  EXPECT_EQ(Scripted::sent[40], 1);  // 256, big-endian
  EXPECT_EQ(Scripted::sent[41], 0);
  // These are the 256 bytes that the length at 40 and 41 announces, at 42 to 297 of the first
  // request.
  for (size_t at = 42; at < 298; ++at) ASSERT_EQ(Scripted::sent[at], 0) << at;
  EXPECT_EQ(ncsCryptActive(), 0);
  // No reply to the first: -1 and no second request.
  Scripted::reset();
  // An empty chunk with its last member true is the peer closing the connection.
  Scripted::inbound.push_back({{}, 0, -1, true});
  EXPECT_EQ(ncsKeyExchange(kConn), -1);
  for (const auto& message : Scripted::sentMessages()) EXPECT_NE(message.code, kNcsKeyTest);
}

}  // namespace
}  // namespace nettest
