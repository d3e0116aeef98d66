// The TCP protocol node: connects to a broker or server, frames and sends
// messages, reads them header first, reassembles pieces, follows broker
// redirects and answers the server's shutdown and disconnect notices.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"

namespace {

// These forwards give the system calls the plain function signatures that the socket table is
// filled with. They add no checks and leave errno as the call set it, which the send, read and
// connect code below depends on.
int sysSocket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int sysConnect(int fd, const sockaddr* address, unsigned length) { return ::connect(fd, address, length); }
long sysSend(int fd, const void* data, size_t length, int flags) { return ::send(fd, data, length, flags); }
long sysRecv(int fd, void* data, size_t length, int flags) { return ::recv(fd, data, length, flags); }
int sysPoll(pollfd* fds, unsigned long count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int sysSetsockopt(int fd, int level, int name, const void* value, unsigned length) {
  return ::setsockopt(fd, level, name, value, length);
}
int sysClose(int fd) { return ::close(fd); }
int sysGethostname(char* name, size_t length) { return ::gethostname(name, length); }
int sysGetaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** out) {
  return ::getaddrinfo(host, service, hints, out);
}
void sysFreeaddrinfo(addrinfo* list) { ::freeaddrinfo(list); }

constexpr TcpSocketTable kSystemSockets = {&sysSocket, &sysConnect,     &sysSend,
                                           &sysRecv,   &sysPoll,        &sysSetsockopt,
                                           &sysClose,  &sysGethostname, &sysGetaddrinfo,
                                           &sysFreeaddrinfo};
// The table in force for all connections of this node. Socket work in this file goes through it
// rather than to the system directly, so a replaced entry takes effect at the next call.
TcpSocketTable g_sockets = kSystemSockets;

constexpr int kSendCalls = 5;
constexpr int kReadRetries = 25;
// The length of one wait in milliseconds. It also bounds how long a quiet connection takes to
// notice an interrupt, because waitRounds asks for one only between polls.
constexpr int kWaitRoundMs = 2000;
// A peer that goes silent in the middle of a message ends the read after
// this many empty wait rounds; a persistent poll error ends a wait.
constexpr int kSilentRounds = 15;
constexpr int kPollErrorRounds = 25;
constexpr int kDrainMessages = 1000;

// The result is dereferenced unchecked, so n must name an existing connection. tcpUnload, which
// counts upwards, tests ncsConnection(n) first for that reason.
NcsConnection& entry(int n) { return *ncsConnection(n); }

// Resetting the descriptor to -1 matters because the system may hand the same number to another
// file. The disconnect and shutdown states are left alone: each caller sets them to suit its own
// case.
void closeSocket(NcsConnection& connection) {
  g_sockets.close(connection.socket);
  connection.socket = -1;
  connection.connected = 0;
}

// With linger switched on, 0 seconds makes close drop unsent data and reset the connection at
// once, while a positive value lets close wait that long for the data to leave.
void setLinger(int fd, int seconds) {
  const linger value{1, seconds};
  g_sockets.setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

// ---- Connect ------------------------------------------------------------------

// Tries the host's addresses in turn (a name such as localhost may stand
// for ::1 and 127.0.0.1), 51 attempts in all while they are refused.
int connectAttempts(int n, const addrinfo* addresses, const char* database, const char* host,
                    const char* service) {
  int error = 0;
  const addrinfo* next = addresses;
  for (int attempt = 1; attempt <= kTcpConnectAttempts; ++attempt) {
    const addrinfo& address = *next;
    // The list is walked as a ring: with two addresses, attempts 1, 3, 5 go to the first and 2, 4,
    // 6 to the second.
    next = next->ai_next ? next->ai_next : addresses;
    const int fd = g_sockets.socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      msgn(kMsgNoSocket);
      return -2;
    }
    if (g_sockets.connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
      // An abrupt close is the default for the socket's whole life. Only a normal disconnect
      // changes it, so that a failed connection never holds up the caller in close.
      setLinger(fd, 0);
      const int on = 1;
      // Without this, small requests could be held back by the system to be merged with later
      // data, which delays an exchange of short messages and replies.
      g_sockets.setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      NcsConnection& connection = entry(n);
      connection.socket = fd;
      connection.connected = 1;
      connection.opened = 1;
      return 0;
    }
    // errno is saved before the close, which may overwrite it. Only a refusal leads to another
    // attempt; a different error ends the loop even when addresses are left.
    error = errno;
    g_sockets.close(fd);
    if (error != ECONNREFUSED) break;
  }
  if (error == ECONNREFUSED)
    msgn(kMsgConnectRefused, {database, host, service});
  else
    msgn(kMsgConnectFailed, {database, error});
  return -2;
}

// Works out host and port, resolves them and hands the addresses to connectAttempts. An empty host
// means this machine, but an empty service is an error even when the port is known by number.
// Failures give -2, with their message already issued.
int tcpConnect(int n, const char* database, const char* host, const char* service) {
  NcsConnection& connection = entry(n);
  NcsPool& pool = *ncsPool();
  char localHost[64] = {};
  // The last byte of the zeroed buffer is kept out of the call, so a name that is cut off still
  // ends in a null. The pool keeps at most 32 characters of it.
  if (g_sockets.gethostname(localHost, sizeof localHost - 1) != 0) localHost[0] = '\0';
  std::snprintf(pool.localHost, sizeof pool.localHost, "%.32s", localHost);
  if (!host || !*host) host = pool.localHost;
  if (!service || !*service) {
    msgn(kMsgNoService);
    return -2;
  }
  database = database ? database : "";
  // This is where a redirect takes effect: redirect() stores the new port and sets or clears
  // kNcsLookUpService, and the next connect then uses either the caller's service or that port as
  // digits, 5000 becoming "5000".
  const bool byService = connection.port == kNcsUseService || (connection.flags & kNcsLookUpService);
  const std::string port = byService ? std::string(service) : std::to_string(connection.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int lookup = g_sockets.getaddrinfo(host, port.c_str(), &hints, &found);
  if (lookup == EAI_SERVICE) {
    msgn(kMsgServiceUnknown, {service});
    return -2;
  }
  if (lookup != 0 || !found) {
    if (found) g_sockets.freeaddrinfo(found);
    msgn(kMsgHostUnknown, {host});
    return -2;
  }
  const int result = connectAttempts(n, found, database, host, service);
  g_sockets.freeaddrinfo(found);
  return result;
}

// ---- Send ---------------------------------------------------------------------

void tcpDisconnect(int n, int reason);

// Sends one piece in at most five calls; an interrupted call is tried again
// from the same place. The piece is released in every case.
void sendPiece(int n, NcsMessage* piece) {
  // An earlier piece of the same chain may have failed and closed the socket, so the rest of the
  // chain ends here, released without a further message.
  NcsConnection& connection = entry(n);
  if (!connection.connected) {
    ncsMsgRelease(piece);
    return;
  }
  piece->put16(10, connection.connId1);
  piece->put16(12, connection.connId2);
  // The counter is raised before it is written, so the first piece after a reset carries 1. The
  // header fields have to be filled in before encryption and before the first byte is sent.
  piece->put32(0, ++connection.sent);
  if (ncsCryptEncrypt(n, piece) != 0) {
    ncsMsgRelease(piece);
    tcpDisconnect(n, kNcsReasonCrypt);
    return;
  }
  const uint8_t* data = piece->wire();
  size_t remaining = static_cast<size_t>(piece->length());
  // For these two codes one successful call counts as done, even if it took only part of the
  // bytes; nothing more is spent on a connection that is ending or merely probed.
  const bool oneCall = piece->code() == kNcsDisconnect || piece->code() == kNcsDatabaseProbe;
  bool done = false;
  for (int call = 0; call < kSendCalls && !done; ++call) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would by default end the process. An interrupted call still uses up one of the five.
    const long sent = g_sockets.send(connection.socket, data, remaining, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += sent;
    remaining -= static_cast<size_t>(sent);
    done = remaining == 0 || oneCall;
  }
  ncsMsgRelease(piece);
  if (done) return;
  msgn(kMsgSendFailed);
  // The flag is set before tcpDisconnect is called, which then sends no disconnect message over
  // the broken socket. Without it, that message would fail in turn and come back here.
  connection.disconnectState |= kNcsDisconnecting;
  tcpDisconnect(n, kNcsReasonSendFailed);
}

// The result is 0 even when pieces were dropped or a send failed; a failure shows in the
// connection's state, which the next wait reports. The chain belongs to this function from the
// call on.
int tcpSendChain(int n, NcsMessage* chain) {
  NcsConnection& connection = entry(n);
  const bool refused =
      (connection.disconnectState & kNcsDisconnecting) || (connection.shutdownState & kNcsPeerShutdown);
  while (chain) {
    NcsMessage* piece = chain;
    // The link is read and cut before the piece is passed on, because sendPiece releases it.
    chain = piece->next;
    piece->next = piece->nextCopy = nullptr;
    if (refused)
      ncsMsgRelease(piece);
    else
      sendPiece(n, piece);
  }
  return 0;
}

// Goes to sendPiece directly and so passes by the refusal in tcpSendChain. That lets the answer to
// a peer's shutdown notice leave while ordinary requests are already held back.
void tcpSendControl(int n, int code, int status) {
  NcsMessage control;
  ncsControlBuild(control, code, status, n);
  sendPiece(n, &control);
}

void tcpSendShutdown(int n, int status) {
  NcsConnection& connection = entry(n);
  if (connection.shutdownState || connection.disconnectState) return;
  tcpSendControl(n, kNcsShutdownNotice, status);
  connection.shutdownState |= kNcsOwnShutdown;
}

// May be called repeatedly: the message goes out on the first call only, and the socket is closed
// once. If sending that message fails, sendPiece calls back in here and closes the socket, and the
// outer call then finds nothing left to do.
void tcpDisconnect(int n, int reason) {
  NcsConnection& connection = entry(n);
  if (!connection.opened) return;
  if (!(connection.disconnectState & kNcsDisconnecting)) {
    if (connection.connected) tcpSendControl(n, kNcsDisconnect, reason);
    connection.disconnectState |= kNcsDisconnecting;
    // The disconnect message has just been queued, and the abrupt close set at connect time could
    // discard it. One second of linger gives it time to leave.
    if (reason == kNcsReasonNormal && connection.connected) setLinger(connection.socket, 1);
  }
  if (connection.connected) {
    closeSocket(connection);
    connection.disconnectState |= kNcsSocketClosed;
  }
}

// ---- Receive --------------------------------------------------------------------

// Reads exactly `length` bytes. A peer that closes (recv 0), a persistent
// error or a peer silent for too long fails the read: false, errno set.
bool readExact(NcsConnection& connection, uint8_t* data, size_t length) {
  int retries = 0;
  int silent = 0;
  while (length > 0) {
    pollfd ready{connection.socket, POLLIN, 0};
    const int polled = g_sockets.poll(&ready, 1, kWaitRoundMs);
    if (polled == 0) {
      // Empty rounds add up over the whole read and are not reset by arriving bytes. The sixteenth
      // one fails it, after about 32 seconds of silence.
      if (++silent > kSilentRounds) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    const long got = polled < 0 ? -1 : g_sockets.recv(connection.socket, data, length, 0);
    if (got > 0) {
      data += got;
      length -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) {
      errno = ECONNRESET;
      return false;
    }
    const int error = errno;
    const bool retryable = error == EINTR || error == EAGAIN || error == EINPROGRESS;
    // A pending interrupt lets even an otherwise final error be tried again, so a message is not
    // abandoned halfway, but the twenty-sixth failed try ends the read in either case.
    if ((!retryable && !condPoll()) || ++retries > kReadRetries) {
      errno = error;
      return false;
    }
  }
  return true;
}

// The message codes a peer may send: transport and session codes, the
// requests' replies and the continuation pieces (code 0, never first).
constexpr uint8_t kKnownCodes[] = {0,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11,  14,  16,  20,  22,
                                   23, 25, 26, 28, 29, 32, 33, 34, 35, 39, 40,  41,  42,  43,  44,
                                   45, 46, 47, 48, 49, 50, 51, 56, 67, 68, 69,  70,  71,  72,  73,
                                   90, 100, 101, 102, 110, 111, 112, 113, 114, 115, 117};

// readPiece ends the connection over a code that fails this test, so a reply with a new code has
// to be added to the list above before a server may send it.
bool knownCode(const NcsMessage& message) {
  if (message.code() == kNcsContinuation) return message.header.piece > 1;
  for (uint8_t code : kKnownCodes)
    if (code == message.code()) return true;
  return false;
}

int failRead(int n, NcsMessage* message, int reason) {
  ncsMsgRelease(message);
  tcpDisconnect(n, reason);
  return kNcsTransportError;
}

int redirect(int n, NcsMessage* message, NcsMessage** out) {
  NcsConnection& connection = entry(n);
  // The port is read unsigned: ports above 32767 are common.
  const int port = message->get16(8);
  if (port == 0) return failRead(n, message, kNcsReasonReceiveFailed);
  connection.port = port;
  if (message->code() == kNcsRedirectByName)
    connection.flags |= kNcsLookUpService;
  else
    connection.flags &= ~kNcsLookUpService;
  // The connection is returned to a fresh state without a disconnect message. Both counters
  // restart at 0, since the next server numbers its pieces from 1 and a sequence check would
  // otherwise fail.
  connection.disconnectState = kNcsServerDisconnected;
  closeSocket(connection);
  connection.disconnectState = 0;
  connection.received = connection.sent = 0;
  message->setStatus(kNcsRedirect);
  *out = message;
  return kNcsGotMessage;
}

int serverDisconnect(int n, NcsMessage* message) {
  const int reason = ncsReplyError(message);
  entry(n).disconnectState |= kNcsServerDisconnected;
  tcpDisconnect(n, reason);
  return kNcsTransportError;
}

// Answers the peer's notice unless this side has already sent its own, so two sides closing at the
// same time do not keep answering each other.
int shutdownNotice(int n, NcsMessage* message) {
  NcsConnection& connection = entry(n);
  connection.shutdownState |= kNcsPeerShutdown;
  if (!(connection.shutdownState & kNcsOwnShutdown)) {
    tcpSendControl(n, kNcsShutdownNotice, 0);
    connection.shutdownState |= kNcsOwnShutdown;
  }
  const uint16_t reason = static_cast<uint16_t>(message->status());
  connection.shutdownReason = reason;
  // The three flag bits select the message text and are masked out of the number: 0x1005 is
  // reported as flagged with 5, while 0x0005 gives the plain notice with 5.
  if (reason & 0x7000)
    msgn(kMsgShutdownFlagged, {reason & ~0x7000});
  else
    msgn(kMsgShutdownNotice, {static_cast<int>(reason)});
  condSetBit02();
  ncsMsgRelease(message);
  return kNcsGoingAway;
}

// Hands over a message only with kNcsGotMessage; otherwise *out stays null and the buffer has been
// released or passed to a handler. The largest buffer is requested because the length is unknown
// until the header is in.
int readPiece(int n, NcsMessage** out) {
  *out = nullptr;
  NcsConnection& connection = entry(n);
  if (!connection.connected) return kNcsTransportError;
  NcsMessage* message = ncsMsgGet(kNcsAskLargest);
  if (!message) {
    tcpDisconnect(n, kNcsReasonNoBuffer);
    return kNcsTransportError;
  }
  const int capacity = message->allocated - kNcsLocalSize;
  bool read = readExact(connection, message->wire(), kNcsHeaderSize);
  // The length counts the header too, hence the subtraction for the second read. A message of just
  // a header asks for 0 more bytes, which readExact grants without waiting.
  const int length = message->length();
  // A length the buffer cannot hold, or shorter than the header, is a
  // transport error, never a read past the buffer.
  if (read && (length < kNcsHeaderSize || length > capacity)) {
    msgn(kMsgReadFailed, {"reading", EMSGSIZE});
    return failRead(n, message, kNcsReasonReceiveFailed);
  }
  if (read) read = readExact(connection, message->wire() + kNcsHeaderSize, static_cast<size_t>(length - kNcsHeaderSize));
  if (!read) {
    msgn(kMsgReadFailed, {"reading", errno});
    return failRead(n, message, kNcsReasonReceiveFailed);
  }
  ++connection.received;
  if ((connection.flags & kNcsCheckSequence) && message->get32(0) != connection.received) {
    msgn(kMsgSequenceError, {static_cast<int64_t>(connection.received), static_cast<int64_t>(message->get32(0))});
    return failRead(n, message, kNcsReasonReceiveFailed);
  }
  if (ncsCryptDecrypt(n, message) != 0) return failRead(n, message, kNcsReasonCrypt);
  if (!knownCode(*message)) {
    msgn(kMsgReadFailed, {"reading", EPROTO});
    return failRead(n, message, kNcsReasonReceiveFailed);
  }
  switch (message->code()) {
    case kNcsRedirectByName:
    case kNcsRedirect:
      return redirect(n, message, out);
    case kNcsDisconnect:
      return serverDisconnect(n, message);
    case kNcsShutdownNotice:
      return shutdownNotice(n, message);
    default:
      // Once a shutdown is under way, ordinary messages that crossed it are discarded. tcpDrain
      // uses this to read past them until the peer's notice turns up.
      if (connection.shutdownState) {
        ncsMsgRelease(message);
        return kNcsGoingAway;
      }
      *out = message;
      return kNcsGotMessage;
  }
}

// A whole message: one piece numbered 0, or pieces 1, 2, ... up to the one
// flagged last, chained. A gap in the numbering ends the connection's
// exchange with a shutdown notice of status 6.
int readMessage(int n, NcsMessage** out) {
  NcsMessage* first = nullptr;
  const int result = readPiece(n, &first);
  // The result is tested first because first is null unless a message arrived.
  if (result != kNcsGotMessage || first->header.piece == 0) {
    *out = first;
    return result;
  }
  NcsMessage* last = first;
  bool whole = first->header.piece == 1;
  while (whole && !last->header.lastPiece) {
    NcsMessage* piece = nullptr;
    if (readPiece(n, &piece) != kNcsGotMessage || piece->header.piece != last->header.piece + 1) {
      ncsMsgRelease(piece);
      whole = false;
      break;
    }
    // A piece joins the chain only after its number fits: after piece 1 comes 2, and a 3 there is
    // released on its own while the chain is released below.
    last->next = last->nextCopy = piece;
    last = piece;
  }
  if (whole) {
    *out = first;
    return kNcsGotMessage;
  }
  ncsMsgRelease(first);
  // Sends nothing if the failed piece already led to a disconnect or shutdown, as either state
  // stops it. The caller gets kNcsGoingAway even when a transport error broke the chain.
  tcpSendShutdown(n, kNcsReasonReceiveFailed);
  return kNcsGoingAway;
}

int waitRounds(int n, NcsMessage** out, bool pollOnly) {
  *out = nullptr;
  NcsConnection& connection = entry(n);
  if (!connection.connected) return kNcsTransportError;
  int pollErrors = 0;
  for (;;) {
    if (connection.disconnectState & kNcsDisconnecting) return kNcsTransportError;
    if (connection.shutdownState) return kNcsGoingAway;
    // Taken before the poll to tell an interrupt that was already pending from one that arrives
    // during it. The latter causes EINTR, and the wait goes round once more.
    const bool interruptedBefore = condPoll() != 0;
    pollfd ready{connection.socket, POLLIN, 0};
    const int polled = g_sockets.poll(&ready, 1, pollOnly ? 0 : kWaitRoundMs);
    if (polled > 0) {
      const int result = readMessage(n, out);
      if (result == kNcsGotMessage || result == kNcsInterrupted || result == kNcsTransportError) return result;
      return kNcsGoingAway;
    }
    if (polled == 0) {
      // A mere poll returns without asking for an interrupt, so its caller has to do that itself.
      // Arrived data is read first in both modes, even with an interrupt pending.
      if (pollOnly) return kNcsNothing;
      if (condPoll()) return kNcsInterrupted;
      continue;
    }
    if (errno == EINTR && !interruptedBefore) continue;
    if (interruptedBefore || ++pollErrors > kPollErrorRounds) {
      if (interruptedBefore) msgn(kMsgSelectFailed);
      tcpDisconnect(n, kNcsReasonSelectFailed);
      return kNcsTransportError;
    }
  }
}

int tcpWait(int n, NcsMessage** out) { return waitRounds(n, out, false); }
int tcpPoll(int n, NcsMessage** out) { return waitRounds(n, out, true); }

// Finishes a shutdown exchange so that the connection can be used again. Returns 0 when it is
// usable, at once if no shutdown was under way, and kNcsDisconnect when it is closed or closing.
int tcpDrain(int n) {
  NcsConnection& connection = entry(n);
  if (!connection.connected || connection.disconnectState) return kNcsDisconnect;
  connection.shutdownReason = 0;
  if (!connection.shutdownState) return 0;
  for (int count = 0; (connection.shutdownState & 0x03) != 0x03; ++count) {
    NcsMessage* message = nullptr;
    // After 1000 messages without the awaited notice the loop gives up as if the transport had
    // failed, so a peer that keeps sending cannot hold it forever.
    const int result = count < kDrainMessages ? readPiece(n, &message) : kNcsTransportError;
    ncsMsgRelease(message);
    if (result == kNcsTransportError || connection.disconnectState) return kNcsDisconnect;
  }
  connection.shutdownState = 0;
  return 0;
}

// The sockets still open at shutdown are closed without a message: the
// session exit disconnected every database it meant to.
void tcpUnload() {
  for (int n = 0; ncsConnection(n); ++n) {
    NcsConnection& connection = entry(n);
    // The connection list may hold entries of other protocol nodes, whose sockets are not this
    // node's to close.
    if (connection.connected && connection.node == tcpNode()) closeSocket(connection);
  }
}

// The entries are matched by position, so their order must follow the declaration of
// NcsProtocolNode.
NcsProtocolNode g_tcpNode = {nullptr,     0,           "TCP",       0,         &tcpWait,
                             &tcpSendChain, &tcpSendControl, &tcpUnload, &tcpConnect, &tcpDisconnect,
                             &tcpSendShutdown, &tcpDrain, &tcpPoll};

}  // namespace

const TcpSocketTable& tcpSockets() { return g_sockets; }

// A null entry selects the system call, not the function currently set. A table with only recv
// filled in therefore replaces recv and puts the other nine back to the system's.
void tcpSetSockets(const TcpSocketTable& table) {
  auto pick = [](auto given, auto fallback) { return given ? given : fallback; };
  g_sockets = {pick(table.socket, kSystemSockets.socket),
               pick(table.connect, kSystemSockets.connect),
               pick(table.send, kSystemSockets.send),
               pick(table.recv, kSystemSockets.recv),
               pick(table.poll, kSystemSockets.poll),
               pick(table.setsockopt, kSystemSockets.setsockopt),
               pick(table.close, kSystemSockets.close),
               pick(table.gethostname, kSystemSockets.gethostname),
               pick(table.getaddrinfo, kSystemSockets.getaddrinfo),
               pick(table.freeaddrinfo, kSystemSockets.freeaddrinfo)};
}

void tcpResetSockets() { g_sockets = kSystemSockets; }

NcsProtocolNode* tcpNode() { return &g_tcpNode; }
