// Connect, login, server information, pieces, sequence numbers and damaged
// messages against the stand-in server on loopback.
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_params.h"
#include "net_fixture.h"

namespace nettest {
namespace {

using NetStandIn = NetTest;

constexpr int kTestCode = 70;

// A 40-byte request with no content of its own; the buffer is asked for with kNcsLocalSize on top
// of the wire length. The tests pass it to nclSendRecv and don't release it, yet expect no buffer
// in use afterwards, so only the reply is theirs to release.
NcsMessage* testRequest(int code = kTestCode) {
  NcsMessage* request = ncsRequestGet(kNcsLocalSize + 40);
  request->setCode(code);
  request->setLength(40);
  return request;
}

int countLines(const StandIn& server, const std::string& text) {
  return static_cast<int>(server.log(text).size());
}

TEST_F(NetStandIn, RedirectsLeadToThreeTransportConnects) {
  // The switches after "--conn" apply to that transport connect alone: the first is sent on to the
  // alternative port, the second back to the main one, and the third has no redirect and is
  // accepted.
  StandIn server({"--conn", "1", "--redirect25", "alt", "--conn", "2", "--redirect9"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  const auto accepted = server.log("accepted");
  ASSERT_EQ(accepted.size(), 3u);
  EXPECT_NE(accepted[0].find("port=" + std::to_string(server.port())), std::string::npos);
  EXPECT_NE(accepted[1].find("port=" + std::to_string(server.alt())), std::string::npos);
  EXPECT_NE(accepted[2].find("port=" + std::to_string(server.port())), std::string::npos);
  // The connect request is sent anew on each transport connection, with the same length and again
  // numbered 1: a redirect doesn't carry the sequence on.
  EXPECT_EQ(countLines(server, "code=32 len=167 status=0 seq=1"), 3);
  const NcsConnection& connection = *ncsConnection(kConn);
  EXPECT_EQ(connection.acceptedVersion, 905);
  EXPECT_EQ(connection.connId1, 7);
  EXPECT_EQ(connection.connId2, 9);
  EXPECT_EQ(connection.net.serverBuffer, kMaxMessage);
  EXPECT_EQ(ncsPool()->negotiatedVersion, 0);
  EXPECT_TRUE(messages().empty());
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, ABrokerThatKeepsRedirectingIsGivenUp) {
  StandIn server({"--redirect25", "alt"});
  EXPECT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), -2);
  EXPECT_EQ(server.log("accepted").size(), 17u);  // the first connect and 16 redirects
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

TEST_F(NetStandIn, AHostNameWithSeveralAddressesReachesTheOneListening) {
  StandIn server({});
  NcsConnectArgs args = argsFor(server.service());
  args.host = "localhost";  // may be ::1 first; the stand-in listens on 127.0.0.1
  EXPECT_EQ(ncsOpen(kConn, kNcsConnect, args), 0);
  EXPECT_TRUE(messages().empty());
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, TheServerMustAgreeOnBufferSizeAndVersion) {
  // With 0 requested, versions 800 and 905 are accepted while 39 and 901 are refused. Version 42
  // is accepted here only when it was asked for. The refusals show both in the result -2 and in
  // one message number.
  const struct {
    std::vector<std::string> switches;
    int requested;
    int result;
    std::vector<int64_t> numbers;
    int version;
  } cases[] = {
      {{"--bufsize", "2048"}, 0, -2, {kMsgBufferMismatch}, 0},
      {{"--bufsize", "0"}, 0, 0, {}, 905},  // 0 stands for 1024
      {{"--version", "800"}, 0, 0, {}, 800},
      {{"--version", "901"}, 0, -2, {kMsgVersionRefused}, 0},
      {{"--version", "39"}, 0, -2, {kMsgVersionRefused}, 0},
      {{"--version", "42"}, 42, 0, {}, 42},
      {{"--accept35", "--seq"}, 0, 0, {}, 905},
      {{"--version", "0"}, 12, 0, {}, 12},  // 0 counts as 12, the header-only request's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0] + " " + (c.switches.size() > 1 ? c.switches[1] : ""));
    // Clears the recorded messages, so that messages() below holds only those of this case.
    dvzfake::reset();
    StandIn server(c.switches);
    NcsConnectArgs args = argsFor(server.service());
    args.requestedVersion = c.requested;
    EXPECT_EQ(ncsOpen(kConn, kNcsConnect, args), c.result);
    EXPECT_EQ(messages(), c.numbers);
    if (c.result == 0) {
      EXPECT_EQ(ncsConnection(kConn)->acceptedVersion, c.version);
    }
    // A buffer mismatch is found by the client after the server has answered, so the server must
    // still be told: a code 23 message with status 10.
    if (c.numbers == std::vector<int64_t>{kMsgBufferMismatch}) {
      EXPECT_EQ(countLines(server, "code=23 len=20 status=10"), 1);
    }
    // Requesting version 12 sends the bare 20-byte header with 12 as its status, instead of the
    // 167-byte request.
    if (c.requested == 12) {
      EXPECT_EQ(countLines(server, "code=32 len=20 status=12"), 1);
    }
    if (c.switches[0] == "--accept35") {
      EXPECT_EQ(ncsConnection(kConn)->flags & (kNcsAccepted35 | kNcsCheckSequence), kNcsAccepted35 | kNcsCheckSequence);
    }
    // Also called after a refused open, because every case uses the same kConn again.
    ncsDisconnect(kConn, kNcsReasonNormal);
  }
}

TEST_F(NetStandIn, TextsThatDoNotFitSendNothing) {
  StandIn server({});
  // These texts need 5 + 30 + 1 + 20 + 1 + 20 + 1 = 78 bytes, three more than the 75 that fit, so
  // the password has to lose three characters.
  const std::string database(30, 'd'), user(20, 'u'), password(20, 'p');
  EXPECT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service(), database.c_str(), user.c_str(), password.c_str())), -1);
  // 5 + 30 + 1 + 20 + 1 + 17 + 1 = 75 still fits.
  const std::string shorter(17, 'p');
  ncsDisconnect(kConn, kNcsReasonNormal);
  EXPECT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service(), database.c_str(), user.c_str(), shorter.c_str())), 0);
  // Counted after both attempts: the one connect request belongs to the second, so the first sent
  // nothing.
  EXPECT_EQ(countLines(server, "code=32"), 1);
  EXPECT_TRUE(messages().empty());
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, LoginAndServerInformation) {
  StandIn server({"--wordbreak", "3000"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsSession session;
  ASSERT_EQ(ncsLogin(kConn, "/db/sports", session), 0);
  EXPECT_EQ(ncsConnIdGet(kConn), 42);
  EXPECT_EQ(session.serverByte, 5);
  EXPECT_EQ(session.replyCode, kNcsLogin);
  EXPECT_EQ(session.startupValue, 77);
  EXPECT_STREQ(session.remoteName, "remotedb");
  EXPECT_EQ(session.remoteValue, 3);
  ASSERT_EQ(ncsServerInfo(kConn, session), 0);
  EXPECT_STREQ(session.codePage, "iso8859-1");
  EXPECT_EQ(session.serverValues[0], 11);
  EXPECT_EQ(session.serverValues[1], 12);
  // 3000 bytes of table came in three pieces.
  ASSERT_EQ(session.wordBreak.size(), 3000u);
  // The table repeats every 251 bytes, so a piece that was lost, doubled or put in the wrong place
  // shows up unless it is shifted by a multiple of 251.
  for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(session.wordBreak[i], i % 251) << i;
  EXPECT_EQ(countLines(server, "code=16 len=140"), 1);
  EXPECT_EQ(countLines(server, "db=sports flags=0 bp=0"), 1);  // the base name
  EXPECT_EQ(countLines(server, "code=68 len=84"), 1);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  ncsDisconnect(kConn, kNcsReasonNormal);
  const auto log = server.log("conn=1");
  // Fatal, since the next line indexes the second to last entry. The order is checked as well: the
  // disconnect message with status 17 comes first, then the close of the connection.
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[log.size() - 2].find("code=23 len=20 status=17"), std::string::npos);
  EXPECT_NE(log.back().find("closed"), std::string::npos);
}

TEST_F(NetStandIn, LoginOutcomes) {
  const struct {
    std::vector<std::string> switches;
    int result;
    std::vector<int64_t> numbers;
    int keyRequests;
  } cases[] = {
      {{"--login-refuse", "1"}, -1, {kMsgLoginRefused, kMsgLoginFailed}, 0},
      {{"--login-refuse", "5"}, -1, {kMsgLoginFailed}, 0},
      {{"--login-flags", "8"}, 0, {}, 2},
      {{"--fragment", "3"}, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0] + " " + c.switches[1]);
    dvzfake::reset();
    StandIn server(c.switches);
    ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
    NcsSession session;
    EXPECT_EQ(ncsLogin(kConn, "sports", session), c.result);
    EXPECT_EQ(messages(), c.numbers);
    // The sum of both codes is compared, so the case with login flags 8 needs two such requests in
    // total, and the others must send neither code.
    EXPECT_EQ(countLines(server, "code=111 len=299") + countLines(server, "code=112 len=299"), c.keyRequests);
    ncsDisconnect(kConn, kNcsReasonNormal);
  }
}

TEST_F(NetStandIn, AServerCodePageWithoutAConversionIsReported) {
  StandIn server({"--codepage", "KV-NO-SUCH-PAGE"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsSession session;
  ASSERT_EQ(ncsLogin(kConn, "sports", session), 0);
  // A missing conversion is reported through two messages but is not a failure: the result stays 0
  // and the server's name for the code page is kept, while the word-break table stays empty.
  EXPECT_EQ(ncsServerInfo(kConn, session), 0);  // the connection goes on
  EXPECT_STREQ(session.codePage, "KV-NO-SUCH-PAGE");
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNoCodePageTable, kMsgCodePageGoesOn}));
  EXPECT_TRUE(session.wordBreak.empty());
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, TheLoginCarriesTheSessionsValues) {
  StandIn server({"--delay-ms", "50"});
  dbctxReset();
  // The option arrives at the server as bp=7, and the "-ttys" entry turns flags to 1 by being
  // present, its value being empty. Without them a login shows flags=0 bp=0, so both settings are
  // undone right after the login to keep them from other tests.
  dbctxNew()->options["-Bp"] = "7";
  drargs().others["-ttys"] = "";
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsSession session;
  EXPECT_EQ(ncsLogin(kConn, "/a/b/averyverylongdatabasename", session), 0);
  drargs().others.erase("-ttys");
  dbctxReset();
  // The database's base name is cut to 14 characters, the user to 12.
  EXPECT_EQ(countLines(server, "db=averyverylongd flags=1 bp=7"), 1);
  const auto login = server.log("code=16");
  ASSERT_EQ(login.size(), 1u);
  const size_t user = login[0].find("user=");
  // The 5 is the length of "user=", so this is the length of the name up to the next space. If no
  // space followed, find would return npos and the check would fail.
  EXPECT_LE(login[0].find(' ', user) - user - 5, 12u);
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, ScriptedRepliesAnswerAnyRequest) {
  // The three numbers are the request code to answer, the status and the length of the reply.
  StandIn server({"--reply", "70:5:30"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsMessage* reply = nclSendRecv(kConn, testRequest());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->status(), 5);
  EXPECT_EQ(reply->length(), 30);
  ncsMsgRelease(reply);
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, AnOldServerGetsNoServerInformation) {
  StandIn server({"--version", "42"});
  NcsConnectArgs args = argsFor(server.service());
  args.requestedVersion = 42;
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, args), 0);
  NcsSession session;
  ASSERT_EQ(ncsLogin(kConn, "sports", session), 0);
  ASSERT_EQ(ncsServerInfo(kConn, session), 0);
  EXPECT_STREQ(session.codePage, "undefined");
  // At version 42 ncsServerInfo succeeds without asking: no request of code 68 goes out, and the
  // code page is set to "undefined".
  EXPECT_EQ(countLines(server, "code=68"), 0);
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, PiecesAreAssembledInOrderOnly) {
  StandIn server({"--conn", "1", "--pieces", "70:1,2,3", "--conn", "2", "--pieces", "70:1,3"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsMessage* reply = nclSendRecv(kConn, testRequest());
  ASSERT_NE(reply, nullptr);
  int pieces = 0;
  // Byte 20, the first after the header, holds the number of the piece. The pieces hang together
  // through next, and releasing the first one returns the whole chain, as the pool check below
  // shows.
  for (NcsMessage* piece = reply; piece; piece = piece->next) EXPECT_EQ(piece->wire()[20], ++pieces);
  EXPECT_EQ(pieces, 3);
  ncsMsgRelease(reply);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  ncsDisconnect(kConn, kNcsReasonNormal);

  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  // Piece 3 comes after piece 1, so the reply is given up instead of being delivered with a gap.
  // The server gets code 22 with status 6, the loss is reported once, and the piece already
  // received goes back to the pool.
  EXPECT_EQ(nclSendRecv(kConn, testRequest()), nullptr);
  EXPECT_EQ(countLines(server, "conn=2 code=22 len=20 status=6"), 1);
  EXPECT_EQ(LostCalls::calls, (std::vector<std::pair<int, uint32_t>>{{kConn, kNclConnectionEnded}}));
  EXPECT_TRUE(ncsConnection(kConn)->net.lost);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetStandIn, ASkippedSequenceNumberEndsTheConnection) {
  StandIn server({"--seq", "--skip-seq", "70"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsSession session;
  ASSERT_EQ(ncsLogin(kConn, "sports", session), 0);  // numbered 2, as expected
  // The connect was number 1 and the login 2, so this is the first reply with a wrong number. It
  // must not reach the caller, even though the message itself is intact.
  EXPECT_EQ(nclSendRecv(kConn, testRequest()), nullptr);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgSequenceError}));
  ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
  EXPECT_EQ(countLines(server, "code=23 len=20 status=6"), 1);
  EXPECT_EQ(LostCalls::calls, (std::vector<std::pair<int, uint32_t>>{{kConn, kNclTransportError}}));
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

TEST_F(NetStandIn, WaitNoticesFromTheServerAreWaitedThrough) {
  StandIn server({"--wait-notices", "70:2"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsMessage* reply = nclSendRecv(kConn, testRequest());
  ASSERT_NE(reply, nullptr);
  // The two wait notices sent ahead of the answer must be swallowed: the caller gets the real
  // reply, and no notice keeps a buffer.
  EXPECT_EQ(reply->code(), kTestCode);
  ncsMsgRelease(reply);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  ncsDisconnect(kConn, kNcsReasonNormal);
}

// Each damaged answer ends its connection cleanly: the database is marked
// lost, no buffer stays in use, and another connection goes on.
TEST_F(NetStandIn, DamagedMessagesEndOnlyTheirConnection) {
  const struct {
    std::vector<std::string> switches;
    // The reason reported with the loss. Pieces out of order and a shutdown count as an ended
    // connection; a damaged or unknown message, a dropped line and a disconnect from the server
    // count as a transport error.
    uint32_t lostFlags;
  } cases[] = {
      {{"--oversize", "70"}, kNclTransportError},
      {{"--short-length", "70"}, kNclTransportError},
      {{"--unknown", "70"}, kNclTransportError},
      {{"--pieces", "70:2,3"}, kNclConnectionEnded},
      {{"--pieces", "70:1,1"}, kNclConnectionEnded},
      {{"--drop-mid", "70"}, kNclTransportError},
      {{"--drop-after", "1"}, kNclTransportError},
      {{"--disconnect", "70:17"}, kNclTransportError},
      {{"--shutdown", "70:5"}, kNclConnectionEnded},
  };
  StandIn healthy({});
  constexpr int kOther = kConn + 1;
  // Opened before the cases and kept through all of them, so each loss on kConn happens while
  // another connection is live.
  ASSERT_EQ(ncsOpen(kOther, kNcsConnect, argsFor(healthy.service())), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0] + " " + c.switches[1]);
    // The losses pile up in this list, and each case compares the whole of it with its single
    // expected entry.
    LostCalls::calls.clear();
    StandIn server(c.switches);
    ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
    EXPECT_EQ(nclSendRecv(kConn, testRequest()), nullptr);
    EXPECT_EQ(LostCalls::calls, (std::vector<std::pair<int, uint32_t>>{{kConn, c.lostFlags}}));
    EXPECT_EQ(ncsPool()->inUse, 0u);
    ncsDisconnect(kConn, kNcsReasonNormal);
    NcsMessage* reply = nclSendRecv(kOther, testRequest());
    ASSERT_NE(reply, nullptr);
    ncsMsgRelease(reply);
    condClearBits();
  }
  ncsDisconnect(kOther, kNcsReasonNormal);
}

TEST_F(NetStandIn, TextsFromTheServerAreReadWithinTheirFields) {
  StandIn server({"--login-unterminated", "--info-unterminated"});
  ASSERT_EQ(ncsOpen(kConn, kNcsConnect, argsFor(server.service())), 0);
  NcsSession session;
  ASSERT_EQ(ncsLogin(kConn, "sports", session), 0);
  // The name arrives without a terminating zero, so the read has to stop at the size of its field:
  // nine characters here and twenty for the code page below, with a zero added behind them.
  EXPECT_STREQ(session.remoteName, "XXXXXXXXX");
  ASSERT_EQ(ncsServerInfo(kConn, session), 0);
  EXPECT_EQ(std::string(session.codePage), std::string(20, 'Y'));
  ncsDisconnect(kConn, kNcsReasonNormal);
}

}  // namespace
}  // namespace nettest
