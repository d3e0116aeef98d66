// The TCP node over scripted sockets: connect attempts, services, sends
// that are interrupted or partial, and reads in fragments.
#include "scripted_sockets.h"

namespace nettest {
namespace {

// Drives connect, send, receive, drain and disconnect on one connection, with the socket calls
// answered from the static state of Scripted. SetUp leaves the kConn record blank and unconnected
// for the connect tests, while the others call scriptedConnection to start from an open one.
// Results are read back from Scripted, from messages() and from the connection record. As this
// state is shared, the table-driven tests reset it at the start of a case and load the script only
// after that.
class NetTcp : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Scripted::install();
    NcsConnection& connection = *ncsConnection(kConn);
    connection = NcsConnection{};
    connection.node = tcpNode();
    // With this value the service argument decides the port; ServicesAndHosts shows a real number
    // here taking its place.
    connection.port = kNcsUseService;
    connection.socket = -1;
  }
  // The service comes first here so that tests can leave out the host; the node takes them the
  // other way round.
  int connect(const char* service, const char* host = "127.0.0.1") {
    return tcpNode()->connect(kConn, "sports", host, service);
  }
};

// Only a refusal is tried again. With 50 refusals call 51 gets through; with 51 the attempts are
// used up and the result is -2. ETIMEDOUT ends the connect after one call, with the same -2 but
// another message.
TEST_F(NetTcp, ConnectTriesFiftyOneTimesWhileRefused) {
  const struct {
    int refusals;
    int error;
    int result;
    int calls;
    std::vector<int64_t> numbers;
  } cases[] = {
      {0, ECONNREFUSED, 0, 1, {}},
      {50, ECONNREFUSED, 0, 51, {}},
      {51, ECONNREFUSED, -2, 51, {kMsgConnectRefused}},
      {1, ETIMEDOUT, -2, 1, {kMsgConnectFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusals);
    dvzfake::reset();
    Scripted::reset();
    Scripted::refusals = c.refusals;
    Scripted::connectError = c.error;
    // The cases before a failing one leave this at 1, so it is cleared to start each case
    // unconnected.
    ncsConnection(kConn)->connected = 0;
    EXPECT_EQ(connect("5555"), c.result);
    EXPECT_EQ(Scripted::connectCalls, c.calls);
    // With 50 refusals, 51 calls leave one socket open and 50 closed; with 51 refusals all 51 are
    // closed.
    EXPECT_EQ(Scripted::closes, c.result == 0 ? c.calls - 1 : c.calls);  // every failed socket closed
    EXPECT_EQ(messages(), c.numbers);
    EXPECT_EQ(ncsConnection(kConn)->connected, c.result == 0 ? 1 : 0);
  }
  EXPECT_EQ(Scripted::lingerSeconds, -1);
  Scripted::reset();
  ASSERT_EQ(connect("5555"), 0);
  EXPECT_EQ(Scripted::lingerSeconds, 0);  // a close resets the connection at once
  EXPECT_STREQ(ncsPool()->localHost, "testhost");
}

TEST_F(NetTcp, NoSocketEndsTheConnectAtOnce) {
  TcpSocketTable table{};
  table.socket = [](int, int, int) { return -1; };
  tcpSetSockets(table);
  EXPECT_EQ(connect("5555"), -2);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNoSocket}));
}

// The failures share the result -2, so only the message number tells them apart. A lastPort of 0
// shows that the connect ended before a socket call was given a port.
TEST_F(NetTcp, ServicesAndHosts) {
  const struct {
    const char* service;
    const char* host;
    int result;
    int port;  // the port connected to; 0 none
    std::vector<int64_t> numbers;
  } cases[] = {
      {"5555", "127.0.0.1", 0, 5555, {}},
      {"5555", "::1", 0, 5555, {}},
      {"kv-no-such-service", "127.0.0.1", -2, 0, {kMsgServiceUnknown}},
      {"", "127.0.0.1", -2, 0, {kMsgNoService}},
      {"5555", "no-such-host.invalid", -2, 0, {kMsgHostUnknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    dvzfake::reset();
    Scripted::reset();
    EXPECT_EQ(connect(c.service, c.host), c.result);
    EXPECT_EQ(Scripted::lastPort, c.port);
    EXPECT_EQ(messages(), c.numbers);
  }
  // A redirect's port wins over the service until a code-9 redirect.
  Scripted::reset();
  ncsConnection(kConn)->port = 6000;
  ASSERT_EQ(connect("5555"), 0);
  EXPECT_EQ(Scripted::lastPort, 6000);
  ncsConnection(kConn)->flags |= kNcsLookUpService;
  ASSERT_EQ(connect("5555"), 0);
  EXPECT_EQ(Scripted::lastPort, 5555);
}

// Each plan entry is one send call: -1 is an interruption, a positive number is the count of bytes
// taken, and 0 takes all that is left. {7, -1, 5, 0} moves 7, none, 5 and then 38 bytes, which
// makes 50. Interrupted calls count towards the five as well, and {10, 10, 10, 10, 5} stops at 45
// bytes.
TEST_F(NetTcp, SendsAreRetriedFromTheSamePlaceAndGiveUpAfterFiveCalls) {
  const struct {
    std::vector<int> plan;
    bool whole;
  } cases[] = {
      {{0}, true},
      {{-1, 0}, true},
      {{7, -1, 5, 0}, true},
      {{10, 10, 10, 10, 10}, true},  // 50 bytes in five calls
      {{10, 10, 10, 10, 5}, false},
      {{-1, -1, -1, -1, -1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan.size());
    dvzfake::reset();
    scriptedConnection(kConn);
    Scripted::reset();
    Scripted::sendPlan = c.plan;
    // The size asked for includes a local part that never goes out, so 50 bytes reach the wire.
    NcsMessage* message = ncsMsgGet(kNcsLocalSize + 50);
    message->setCode(70);
    // Past the 20-byte header each byte holds its own index, so a resumed send that skips or
    // repeats bytes is noticed.
    for (int at = 20; at < 50; ++at) message->wire()[at] = static_cast<uint8_t>(at);
    // The result is 0 even when the send gives up; the failure shows in the message and in
    // connected. Either way the send has released the message, so the caller must not use it
    // again.
    ASSERT_EQ(ncsSend(kConn, message), 0);
    EXPECT_EQ(ncsPool()->inUse, 0u);
    if (c.whole) {
      ASSERT_EQ(Scripted::sent.size(), 50u);
      for (int at = 20; at < 50; ++at) ASSERT_EQ(Scripted::sent[static_cast<size_t>(at)], at);
      EXPECT_EQ(Scripted::sent[3], 1);  // the first message of the connection
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgSendFailed}));
      EXPECT_EQ(ncsConnection(kConn)->connected, 0);
      // Later sends are dropped.
      const size_t before = Scripted::sent.size();
      ncsSend(kConn, ncsMsgGet(kNcsAskSmall));
      EXPECT_EQ(Scripted::sent.size(), before);
    }
  }
}

// The one call takes 10 of the 50 bytes, and that is the end of it: no second call, no error
// message, and the connection still counts as connected. An ordinary message would go on from byte
// 10.
TEST_F(NetTcp, AProbeOrADisconnectIsSentInOneCallWhateverItTook) {
  for (int code : {int{kNcsDatabaseProbe}, int{kNcsDisconnect}}) {
    SCOPED_TRACE(code);
    dvzfake::reset();
    scriptedConnection(kConn);
    Scripted::reset();
    Scripted::sendPlan = {10};
    NcsMessage* message = ncsMsgGet(kNcsLocalSize + 50);
    message->setCode(code);
    ncsSend(kConn, message);
    EXPECT_EQ(Scripted::sent.size(), 10u);
    EXPECT_EQ(Scripted::sendCall, 1u);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(ncsConnection(kConn)->connected, 1);
  }
}

TEST_F(NetTcp, AMessageInFragmentsIsReadWhole) {
  scriptedConnection(kConn);
  std::vector<uint8_t> reply = wireMessage(70, 3, 60);
  for (int at = 20; at < 60; ++at) reply[static_cast<size_t>(at)] = static_cast<uint8_t>(at);
  // The header in three reads, then the body in two.
  const size_t cuts[] = {0, 7, 14, 20, 41, 60};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i)
    Scripted::inbound.push_back({{reply.begin() + static_cast<long>(cuts[i]), reply.begin() + static_cast<long>(cuts[i + 1])}});
  NcsMessage* message = nullptr;
  ASSERT_EQ(ncsRecv(kConn, &message), kNcsGotMessage);
  EXPECT_EQ(message->code(), 70);
  EXPECT_EQ(message->status(), 3);
  // The comparison covers the header too, so the receive has to leave it as it came over the wire.
  EXPECT_EQ(std::memcmp(message->wire(), reply.data(), reply.size()), 0);
  EXPECT_EQ(ncsConnection(kConn)->received, 1u);
  ncsMsgRelease(message);
}

// On the peer's notice ncsRecv sends one of its own, which is why both shutdown bits are set. The
// first drain then has nothing to wait for and only clears the state.
TEST_F(NetTcp, ShutdownNoticesAndDrain) {
  scriptedConnection(kConn);
  Scripted::inbound.push_back({wireMessage(kNcsShutdownNotice, 0x7005)});
  NcsMessage* message = nullptr;
  esqlModeWord.store(kEsqlModeStarted);
  EXPECT_EQ(ncsRecv(kConn, &message), kNcsGoingAway);
  EXPECT_NE(esqlModeWord.load() & kEsqlModeLinkLost, 0u);  // the embedded-SQL layer learns it
  esqlModeWord.store(0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgShutdownFlagged}));
  EXPECT_EQ(ncsConnection(kConn)->shutdownState, kNcsPeerShutdown | kNcsOwnShutdown);
  ASSERT_EQ(Scripted::sentMessages().size(), 1u);
  EXPECT_EQ(Scripted::sentMessages()[0].code, kNcsShutdownNotice);
  EXPECT_NE(ConditionWord.load() & kCondInterrupt, 0);
  EXPECT_EQ(ncsDrain(kConn), 0);
  EXPECT_EQ(ncsConnection(kConn)->shutdownState, 0);
  // Our own notice first: the drain drops what comes until the peer's.
  ncsSendShutdown(kConn, 4);
  Scripted::inbound.push_back({wireMessage(70, 0)});
  Scripted::inbound.push_back({wireMessage(kNcsShutdownNotice, 0)});
  EXPECT_EQ(ncsDrain(kConn), 0);
  // The ordinary message was read and released on the way to the notice, so nothing stays queued
  // or in use.
  EXPECT_TRUE(Scripted::inbound.empty());
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

// The second call finds the disconnect state already set, so it neither sends nor closes again.
TEST_F(NetTcp, DisconnectSendsTheReasonOnceAndClosesWithALinger) {
  scriptedConnection(kConn);
  ncsDisconnect(kConn, kNcsReasonNormal);
  ncsDisconnect(kConn, kNcsReasonNormal);
  ASSERT_EQ(Scripted::sentMessages().size(), 1u);
  EXPECT_EQ(Scripted::sentMessages()[0].code, kNcsDisconnect);
  EXPECT_EQ(Scripted::sentMessages()[0].status, kNcsReasonNormal);
  // The linger of 0 from the connect would let the close discard unsent data; one second gives the
  // disconnect message time to leave.
  EXPECT_EQ(Scripted::lingerSeconds, 1);
  EXPECT_EQ(Scripted::closes, 1);
  EXPECT_EQ(ncsConnection(kConn)->disconnectState, kNcsDisconnecting | kNcsSocketClosed);
  NcsMessage* message = nullptr;
  EXPECT_EQ(ncsRecv(kConn, &message), kNcsTransportError);
}

}  // namespace
}  // namespace nettest

namespace nettest {
namespace {

class NetTcpShutdown : public NetTest {};

// No disconnect message goes out here, unlike ncsDisconnect; the socket is just closed and the
// pool is gone afterwards.
TEST_F(NetTcpShutdown, SocketsStillOpenAreClosedQuietly) {
  Scripted::install();
  scriptedConnection(kConn);
  ncsShutdown();
  EXPECT_EQ(Scripted::closes, 1);
  EXPECT_TRUE(Scripted::sent.empty());
  EXPECT_EQ(ncsPool(), nullptr);
  ASSERT_EQ(ncsInit(nullptr, 7, kMaxMessage), 0);  // for the fixture's own shutdown
}

}  // namespace
}  // namespace nettest
