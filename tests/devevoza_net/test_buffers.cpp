// Message buffers, the protocol registry and the server error replies.
#include "net_fixture.h"

namespace nettest {
namespace {

using NetBuffers = NetTest;

// A size asked for, and the kind, allocated size and preset wire length of the buffer that must
// come back.
struct SizeCase {
  int asked;
  uint8_t kind;
  int allocated;
  int length;
};

TEST_F(NetBuffers, SizesPickTheKindAndPresetTheLength) {
  const int largest = kMaxMessage + kNcsSmallSize;
  // The preset length is the size asked for less 68, so 89 gives 21 and 212 gives 144. It is held
  // between 20 and 1044: 40 still gives 20, and 100000 gives kMaxMessage + 20.
  const SizeCase cases[] = {
      {kNcsAskSmall, kNcsKindSmall, kNcsSmallSize, 20},
      {88, kNcsKindSmall, kNcsSmallSize, 20},
      {40, kNcsKindSmall, kNcsSmallSize, 20},
      {89, kNcsKindLarge, largest, 21},
      {212, kNcsKindLarge, largest, 144},
      {kNcsAskLargest, kNcsKindLarge, largest, kMaxMessage + 20},
      {100000, kNcsKindLarge, largest, kMaxMessage + 20},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.asked);
    NcsMessage* message = ncsMsgGet(c.asked);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->allocated, c.allocated);
    EXPECT_EQ(message->length(), c.length);
    EXPECT_EQ(message->self, message);
    ncsMsgRelease(message);
  }
  EXPECT_EQ(ncsPool()->inUse, 0u);
  EXPECT_EQ(ncsPool()->smallAllocated, 1u);  // reused from the free list
  EXPECT_EQ(ncsPool()->largeAllocated, 1u);
}

TEST_F(NetBuffers, AReusedBufferIsClearedAndTheRequestPrefixZeroed) {
  NcsMessage* message = ncsMsgGet(300);
  // Fills the wire part with a pattern, so that a byte left uncleared at the next use is noticed.
  std::memset(message->wire(), 0xAB, 300 - kNcsLocalSize);
  message->setStatus(-7);
  // The release hands back the status the message carried, so a caller can release and test in one
  // step.
  EXPECT_EQ(ncsMsgRelease(message), -7);
  NcsMessage* again = ncsRequestGet(300);
  ASSERT_EQ(again, message);  // last in, first out
  // The check starts at 8, behind the sequence, code and length; the status of -7 set above lies
  // at 8 and 9 and must be gone too.
  for (int at = 8; at < 300 - kNcsLocalSize; ++at) ASSERT_EQ(again->wire()[at], 0) << at;
  ncsMsgRelease(again);
}

TEST_F(NetBuffers, ADoubleReleaseIsReportedAndLeavesThePoolSound) {
  NcsMessage* held = ncsMsgGet(kNcsAskSmall);  // keeps the in-use count above 0
  NcsMessage* message = ncsMsgGet(kNcsAskSmall);
  ncsMsgRelease(message);
  // The buffer is already on the free list here. The second release must neither link it again nor
  // lower the count, which stays at 1 for the held buffer.
  ncsMsgRelease(message);
  EXPECT_EQ(ncsPool()->inUse, 1u);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNcsPoolDamaged}));
  ASSERT_EQ(dvzfake::calls_of("msgt").size(), 1u);
  EXPECT_EQ(std::get<std::string>(dvzfake::calls_of("msgt")[0].args[0]),
            "INTERNAL ERROR: pnmsgbuf chain in inconsistent state");
  // The free list is not a loop: two buffers come out, the second fresh.
  NcsMessage* first = ncsMsgGet(kNcsAskSmall);
  // Had the double release linked the buffer to itself, this call would return the same address as
  // the one before.
  NcsMessage* second = ncsMsgGet(kNcsAskSmall);
  EXPECT_EQ(first, message);
  EXPECT_NE(second, message);
  ncsMsgRelease(first);
  ncsMsgRelease(second);
  ncsMsgRelease(held);
}

TEST_F(NetBuffers, ControlMessagesAndChainsKeepTheCounters) {
  // The message lives on the stack and is marked as the caller's, so its release must not put it
  // on a free list or change the in-use count.
  NcsMessage control;
  ncsControlBuild(control, kNcsCancel, 0, kConn);
  EXPECT_EQ(control.kind, kNcsKindCaller);
  EXPECT_EQ(control.length(), 20);
  EXPECT_EQ(control.code(), kNcsCancel);
  EXPECT_EQ(ncsMsgRelease(&control), 0);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  EXPECT_EQ(ncsMsgRelease(nullptr), 0);
  // A chain of three pieces goes back whole.
  NcsMessage* a = ncsMsgGet(-1);
  NcsMessage* b = ncsMsgGet(-1);
  NcsMessage* c = ncsMsgGet(-1);
  a->next = b;
  b->next = c;
  // Releasing the head follows the next links and takes all three off the count. The pieces stay
  // linked in order on the free list, which is why they come out again as a, b, c.
  ncsMsgRelease(a);
  EXPECT_EQ(ncsPool()->inUse, 0u);  // every piece was counted when taken
  EXPECT_EQ(ncsPool()->largeFree, a);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(ncsMsgGet(-1), a);
  EXPECT_EQ(ncsMsgGet(-1), b);
  EXPECT_EQ(ncsMsgGet(-1), c);
  for (NcsMessage* m : {a, b, c}) {
    // The link is cut before each single release; otherwise releasing a would take b and c along,
    // and their own turns would release them twice.
    m->next = nullptr;
    ncsMsgRelease(m);
  }
}

TEST_F(NetBuffers, TheProtocolNameFindsTheTcpNode) {
  // Upper or lower case and a trailing blank make no difference, and null selects TCP too, but
  // "tcpx" shows that a matching beginning is not enough.
  const struct {
    const char* name;
    bool found;
  } cases[] = {{"TCP", true}, {"tcp ", true}, {"", true}, {nullptr, true}, {"SPX", false}, {"tcpx", false}};
  for (const auto& c : cases) EXPECT_EQ(ncsFindNode(c.name) == tcpNode(), c.found) << (c.name ? c.name : "null");
  NcsConnectArgs args{"SPX", "db", "127.0.0.1", "1", "", "", 0, -1};
  EXPECT_EQ(ncsConnect(kConn, kNcsConnect, args), -2);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNcsNoProtocol}));
}

TEST_F(NetBuffers, ServerErrorRepliesMapToTheirMessages) {
  const struct {
    int status;
    std::vector<int64_t> numbers;
  } cases[] = {{1, {437}}, {6, {4969}}, {17, {}}, {32, {}}, {35, {5052}}, {42, {9235}}, {5, {706}}, {99, {706}}, {40, {}}};
  for (const auto& c : cases) {
    // Clears the recorded calls for each row, so the numbers belong to this reply alone. After the
    // loop only the last row's calls remain, which the final check relies on.
    dvzfake::reset();
    NcsMessage* reply = ncsMsgGet(kNcsAskSmall);
    reply->setCode(kNcsDisconnect);
    reply->setStatus(c.status);
    // Returns the reply's status and releases the reply, so the test does not release it and the
    // pool still ends at 0. Statuses 5 and 99 share the general message 706, while 17 and 32
    // report nothing.
    EXPECT_EQ(ncsReplyError(reply), c.status);
    EXPECT_EQ(messages(), c.numbers) << c.status;
  }
  EXPECT_EQ(ncsPool()->inUse, 0u);
  ASSERT_EQ(dvzfake::calls_of("msgt").size(), 1u);  // status 40's text
}

TEST_F(NetBuffers, RoutingToAConnectionWithoutANodeFailsQuietly) {
  NcsMessage* out = nullptr;
  EXPECT_EQ(ncsRecv(kConn, &out), kNcsTransportError);
  EXPECT_EQ(ncsRecv(999, &out), kNcsTransportError);
  // The send takes over the message even when it fails; the zero count below shows that it went
  // back to the pool.
  EXPECT_EQ(ncsSend(999, ncsMsgGet(kNcsAskSmall)), -2);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  // Nothing is checked afterwards: a disconnect of an unknown connection only has to return.
  ncsDisconnect(999, 17);
}

}  // namespace
}  // namespace nettest

// The session's terminal name, which the slot connect reads; the start-up
// library that sets it is not linked here.
const char* rtTerminalName() { return "batch"; }
