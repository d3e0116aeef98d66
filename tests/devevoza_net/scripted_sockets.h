// A socket table for the TCP node whose peer is a script: connect refusals,
// send calls that are interrupted or partial, inbound bytes that arrive in
// given fragments at given times of the fake clock or once the client sent
// a given message code. What the client sends is kept and parsed.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "net_fixture.h"

namespace nettest {

struct Chunk {
  std::vector<uint8_t> bytes;
  int64_t atMs = 0;       // available from this time of the fake clock
  int afterCode = -1;     // available once the client sent this code
  bool close = false;     // the peer closes: recv answers 0
};

// A wire message as a peer sends it.
inline std::vector<uint8_t> wireMessage(int code, int status, int length = 20, int piece = 0, bool last = false,
                                        uint32_t sequence = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  bytes[0] = static_cast<uint8_t>(sequence >> 24);
  bytes[1] = static_cast<uint8_t>(sequence >> 16);
  bytes[2] = static_cast<uint8_t>(sequence >> 8);
  bytes[3] = static_cast<uint8_t>(sequence);
  bytes[5] = static_cast<uint8_t>(code);
  bytes[6] = static_cast<uint8_t>(length >> 8);
  bytes[7] = static_cast<uint8_t>(length);
  bytes[8] = static_cast<uint8_t>(status >> 8);
  bytes[9] = static_cast<uint8_t>(status);
  bytes[14] = static_cast<uint8_t>(piece);
  bytes[15] = last ? 1 : 0;
  return bytes;
}

inline std::vector<uint8_t> waitNotice(int number, const char* name, const char* place) {
  std::vector<uint8_t> bytes = wireMessage(kNcsWaitNotice, number, 60);
  std::memcpy(&bytes[20], name, std::strlen(name) + 1);
  std::memcpy(&bytes[33], place, std::strlen(place) + 1);
  return bytes;
}

struct Scripted {
  static inline int refusals = 0;
  static inline int connectError = ECONNREFUSED;
  static inline int connectCalls = 0;
  static inline int closes = 0;
  static inline int lastPort = 0;
  static inline std::vector<int> sendPlan;  // per call: -1 EINTR, 0 all, n at most n bytes
  static inline size_t sendCall = 0;
  static inline std::vector<uint8_t> sent;
  static inline std::deque<Chunk> inbound;
  static inline int lingerSeconds = -1;

  static void reset() {
    refusals = 0;
    connectError = ECONNREFUSED;
    connectCalls = closes = lastPort = 0;
    sendPlan.clear();
    sendCall = 0;
    sent.clear();
    inbound.clear();
    lingerSeconds = -1;
  }
  // The messages the client sent, as (code, status, length).
  struct Sent {
    int code;
    int status;
    int length;
  };
  static std::vector<Sent> sentMessages() {
    std::vector<Sent> out;
    for (size_t at = 0; at + 20 <= sent.size();) {
      const int length = (sent[at + 6] << 8) | sent[at + 7];
      out.push_back({sent[at + 5], static_cast<int16_t>((sent[at + 8] << 8) | sent[at + 9]), length});
      if (length < 20) break;
      at += static_cast<size_t>(length);
    }
    return out;
  }
  static bool sentCode(int code) {
    for (const Sent& message : sentMessages())
      if (message.code == code) return true;
    return false;
  }
  static bool ready() {
    if (inbound.empty()) return false;
    const Chunk& next = inbound.front();
    return FakeClock::ms >= next.atMs && (next.afterCode < 0 || sentCode(next.afterCode));
  }

  static int socket(int, int, int) { return 100; }
  static int connect(int, const sockaddr* address, unsigned) {
    ++connectCalls;
    if (address->sa_family == AF_INET)
      lastPort = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    else
      lastPort = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    if (refusals > 0) {
      --refusals;
      errno = connectError;
      return -1;
    }
    return 0;
  }
  static long send(int, const void* data, size_t length, int) {
    const int plan = sendCall < sendPlan.size() ? sendPlan[sendCall] : 0;
    ++sendCall;
    if (plan < 0) {
      errno = EINTR;
      return -1;
    }
    const size_t take = plan == 0 ? length : std::min(length, static_cast<size_t>(plan));
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent.insert(sent.end(), bytes, bytes + take);
    return static_cast<long>(take);
  }
  // One fragment per call at most, so that a split message takes several.
  static long recv(int, void* data, size_t length, int) {
    if (!ready()) {
      errno = EAGAIN;
      return -1;
    }
    Chunk& next = inbound.front();
    if (next.close) return 0;
    const size_t take = std::min(length, next.bytes.size());
    std::memcpy(data, next.bytes.data(), take);
    next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<long>(take));
    if (next.bytes.empty()) inbound.pop_front();
    return static_cast<long>(take);
  }
  // Nothing ready: the round's time passes on the fake clock.
  static int poll(pollfd* fds, unsigned long, int timeoutMs) {
    if (ready()) {
      fds[0].revents = POLLIN;
      return 1;
    }
    FakeClock::ms += timeoutMs;
    fds[0].revents = 0;
    return 0;
  }
  static int setsockopt(int, int level, int name, const void* value, unsigned) {
    if (level == SOL_SOCKET && name == SO_LINGER) lingerSeconds = static_cast<const linger*>(value)->l_linger;
    return 0;
  }
  static int close(int) {
    ++closes;
    return 0;
  }
  static int gethostname(char* name, size_t length) {
    std::snprintf(name, length, "testhost");
    return 0;
  }

  static void install() {
    reset();
    TcpSocketTable table{};
    table.socket = &Scripted::socket;
    table.connect = &Scripted::connect;
    table.send = &Scripted::send;
    table.recv = &Scripted::recv;
    table.poll = &Scripted::poll;
    table.setsockopt = &Scripted::setsockopt;
    table.close = &Scripted::close;
    table.gethostname = &Scripted::gethostname;
    tcpSetSockets(table);
  }
};

// A connection entry as a successful connect leaves it, on the script.
inline void scriptedConnection(int n, int version = 905) {
  NcsConnection& connection = *ncsConnection(n);
  connection = NcsConnection{};
  connection.node = tcpNode();
  connection.socket = 100;
  connection.connected = 1;
  connection.opened = 1;
  connection.port = kNcsUseService;
  connection.acceptedVersion = static_cast<int16_t>(version);
  connection.remote = true;
}

}  // namespace nettest
