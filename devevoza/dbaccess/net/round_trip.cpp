// The request round trip of a remote database: send, wait for the reply
// through the server's wait notices, cancel on an interrupt, mark a failed
// connection lost; the time-out wait it shares with the local lock wait;
// the encryption layer (inactive: no cipher is part of this system) and the
// key exchange a server asks for at login.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr int kReplyPollMs = 2000;
// A cancel's acknowledgement is awaited at most this many poll rounds.
constexpr int kCancelRounds = 900;
constexpr int kCancelVersion = 40;
constexpr int kOldFamilyFirst = 800;
constexpr int kOldFamilyLast = 899;
constexpr int kDeferredAt = 20;

void lostNotBuilt(int /*n*/, uint32_t /*flags*/) {
  msgt("%BFatal: network client: marking a database lost is not built yet.");
  rtUnwind(2);
}
NcsLostHandler g_lostHandler = &lostNotBuilt;

// One reply wait.
struct ReplyWait {
  int n;
  NcsMessage* reply = nullptr;
  bool cancelSent = false;
  char holder[38] = {};
  char place[40] = {};
};

// The two texts of a wait notice, read within the message: the first name
// with the number, and the second name.
void noticeTexts(const NcsMessage& notice, ReplyWait& wait) {
  auto text = [&](int from, int to, char* out, size_t room) {
    size_t length = 0;
    for (int at = from; at < to && at < notice.length() && length + 1 < room && notice.wire()[at]; ++at)
      out[length++] = static_cast<char>(notice.wire()[at]);
    out[length] = '\0';
    return length;
  };
  char name[16];
  text(20, 33, name, sizeof name);
  std::snprintf(wait.holder, sizeof wait.holder, "%s,%d", name, static_cast<int>(notice.status()));
  text(33, notice.length(), wait.place, sizeof wait.place);
}

int replyPoll(void* context, const char** first, const char** second, int kind) {
  ReplyWait& wait = *static_cast<ReplyWait*>(context);
  NcsMessage* message = nullptr;
  const int result = ncsPoll(wait.n, &message);
  if (result == kNcsGoingAway) return kWaitEnded;
  if (result == kNcsTransportError) return kWaitTransportError;
  if (result == kNcsInterrupted) return kWaitStopped;
  if (result != kNcsGotMessage) {
    // Once the cancel is out the pending interrupt is what is being
    // answered: the acknowledgement is waited for, or it would be taken
    // for the reply of the next request.
    if (condPoll() && !wait.cancelSent) return kWaitStopped;
    if (kind == 2) rtHooks().sleepMillis((kReplyPollMs + 999) / 1000 * 1000);
    return kWaitKeepWaiting;
  }
  const int code = message->code();
  if (wait.cancelSent && (code == kNcsContinueWaiting || code == kNcsWaitNotice)) {
    ncsMsgRelease(message);
    return kWaitKeepWaiting;
  }
  if (code == kNcsWaitNotice) {
    noticeTexts(*message, wait);
    ncsMsgRelease(message);
    if (first) *first = wait.holder;
    if (second) *second = wait.place;
    return kWaitKeepWaiting;
  }
  wait.reply = message;
  return kWaitArrived;
}

// Servers below protocol 40, and the older 800 family, know no cancel
// message: they only take a shutdown notice.
bool cancelUnderstood(int version) {
  return version >= kCancelVersion && (version < kOldFamilyFirst || version > kOldFamilyLast);
}

NcsMessage* lost(int n, NcsMessage* message, uint32_t flags) {
  ncsMsgRelease(message);
  const NcsConnection* connection = ncsConnection(n);
  nclConnectionLost(n, flags, connection ? connection->net.requestCode : 0);
  return nullptr;
}

// Asks the server to cancel the request: the acknowledgement (null) or the
// reply that crossed the cancel. An old server only takes a shutdown notice.
NcsMessage* cancel(ReplyWait& wait) {
  const NcsConnection& connection = *ncsConnection(wait.n);
  if (!cancelUnderstood(connection.acceptedVersion)) {
    ncsSendShutdown(wait.n, 0);
    NcsMessage* message = wait.reply;
    wait.reply = nullptr;
    return lost(wait.n, message, kNclConnectionEnded);
  }
  ncsSendControl(wait.n, kNcsCancel, 0);
  wait.cancelSent = true;
  int result = kWaitKeepWaiting;
  for (int round = 0; round < kCancelRounds && result == kWaitKeepWaiting && !wait.reply; ++round)
    result = replyPoll(&wait, nullptr, nullptr, 2);
  condSetBit10OrDefer();
  NcsMessage* message = wait.reply;
  wait.reply = nullptr;
  if (message && message->code() == kNcsCancel) {
    ncsMsgRelease(message);
    return nullptr;
  }
  return message;
}

int hostWait(int mode, const char* first, const char* second) {
  EsqlSession* session = esqlSession();
  if (!session || !session->lockWait) return -2;
  return session->lockWait(mode, first, second);
}

int lockWaitSetting() {
  const DbConnectRecord* record = dbctxCurrent();
  if (!record) return 0;
  const auto at = record->options.find("-lkwtmo");
  return at == record->options.end() ? 0 : std::atoi(at->second.c_str());
}

// The encryption state per connection; the layer stays inactive.
struct CryptEntry {
  uint32_t flags;
  void* cipher;
};
std::vector<CryptEntry> g_crypt;
bool g_cryptActive = false;
// The cipher library's entries: every one answers 1, not available.
int cipherNotAvailable() { return 1; }

int keyRequest(int n, int code) {
  NcsMessage* request = ncsRequestGet(kNcsKeyRequestSize);
  if (!request) return -1;
  request->setCode(code);
  request->setLength(kNcsKeyRequestSize - kNcsLocalSize);
  request->put16(40, 256);
  NcsMessage* reply = nclSendRecv(n, request);
  if (!reply) return -1;
  ncsMsgRelease(reply);
  return 0;
}

}  // namespace

void nclSetLostHandler(NcsLostHandler handler) { g_lostHandler = handler ? handler : &lostNotBuilt; }

void nclConnectionLost(int n, uint32_t flags, int requestCode) {
  if (requestCode == kNcsDatabaseProbe) return;
  NcsConnection* connection = ncsConnection(n);
  if (!connection) return;
  connection->net.lost = 1;
  g_lostHandler(n, flags);
  condSetBit10();
  if (connection->net.pendingAction) condSetFlag();
}

int nclSend(int n, NcsMessage* message) {
  NcsConnection* connection = ncsConnection(n);
  if (!connection || !connection->remote) {
    ncsMsgRelease(message);
    return -1;
  }
  NcsNetState& net = connection->net;
  net.requestCode = static_cast<uint8_t>(message->code());
  if (message->kind == kNcsKindLarge && (net.deferred[0] || net.deferred[1])) {
    std::memcpy(message->wire() + kDeferredAt, net.deferred, sizeof net.deferred);
    net.deferred[0] = net.deferred[1] = 0;
  }
  return ncsSend(n, message);
}

NcsMessage* nclSendRecv(int n, NcsMessage* message) {
  if (nclSend(n, message) < 0) return nullptr;
  return nclWaitReply(n);
}

NcsMessage* nclReceive(int n) {
  const NcsConnection* connection = ncsConnection(n);
  return connection && connection->remote ? nclWaitReply(n) : nullptr;
}

NcsMessage* nclWaitReply(int n) {
  ReplyWait wait{n};
  for (;;) {
    NcsMessage* message = nullptr;
    const int received = ncsRecv(n, &message);
    if (received == kNcsInterrupted) return cancel(wait);
    if (received == kNcsTransportError) return lost(n, message, kNclTransportError);
    if (received == kNcsGoingAway) return lost(n, message, kNclConnectionEnded);
    if (received != kNcsGotMessage) continue;
    if (message->code() != kNcsWaitNotice) return message;
    noticeTexts(*message, wait);
    ncsMsgRelease(message);
    for (;;) {
      const int result = waitWithTimeoutDefault(0, nullptr, wait.holder, wait.place, &replyPoll,
                                                kReplyPollMs, &wait);
      NcsMessage* reply = wait.reply;
      wait.reply = nullptr;
      if (reply && reply->code() == kNcsContinueWaiting) {
        ncsMsgRelease(reply);
        break;
      }
      if (result == kWaitStopped) {
        wait.reply = reply;
        return cancel(wait);
      }
      if (result == kWaitTransportError) return lost(n, reply, kNclTransportError);
      if (result == kWaitEnded) return lost(n, reply, kNclConnectionEnded);
      if (result == kWaitKeepWaiting && !reply) continue;
      return reply;
    }
  }
}

int waitTimeoutSeconds(int seconds) {
  const int setting = lockWaitSetting();
  if (drargs().web) return setting > 0 ? std::max(setting, 10) : 10;
  if (seconds == 0) return setting > 0 ? std::max(setting, 60) : 1800;
  return seconds;
}

int waitWithTimeout(int /*kind*/, void* /*data*/, const char* first, const char* second, WaitPoll poll,
                    int intervalMs, void* context, int timeoutSeconds, WaitHost host) {
  const int64_t start = rtHooks().clockSeconds();
  if (intervalMs < 100) intervalMs = 60000;
  const int timeout = waitTimeoutSeconds(timeoutSeconds);
  const int64_t deadline = start + timeout;
  int64_t remainingMs = int64_t{timeout} * 1000;
  int rounds = 0;
  const EsqlSession* session = esqlSession();
  const int answer = host(session ? session->lockWaitMode : 0, first, second);
  if (answer != -1 && answer != -2) {
    msgn(kMsgHostRefusedWait, {first ? first : "", second ? second : ""});
    return kWaitStopped;
  }
  // Accounting after a round that found nothing: the remaining time, and
  // every tenth round the clock against the deadline.
  auto account = [&]() {
    remainingMs -= intervalMs;
    ++rounds;
    if (rounds % 10 == 5) {
      const int64_t now = rtHooks().clockSeconds();
      if (now > deadline) return kWaitStopped;
      remainingMs = (deadline - now) * 1000;
    }
    return remainingMs < 1 ? kWaitStopped : kWaitKeepWaiting;
  };
  const int kind = answer == -1 ? 1 : 2;
  for (;;) {
    const int result = poll(context, &first, &second, kind);
    if (result != kWaitKeepWaiting) return result;
    const int accounted = account();
    if (accounted != kWaitKeepWaiting || answer == -1) return accounted;
  }
}

int waitWithTimeoutDefault(int kind, void* data, const char* first, const char* second, WaitPoll poll,
                           int intervalMs, void* context) {
  return waitWithTimeout(kind, data, first, second, poll, intervalMs, context, 0, &hostWait);
}

int ncsCryptInit(int connections) {
  g_cryptActive = false;
  g_crypt.assign(static_cast<size_t>(connections), CryptEntry{});
  if (cipherNotAvailable() != 0) return 0;
  g_cryptActive = true;
  return 0;
}

int ncsCryptActive() { return g_cryptActive ? 1 : 0; }
int ncsCryptStart(int /*n*/) { return 0; }
int ncsCryptEnd(int /*n*/) { return 0; }
int ncsCryptShutdown() {
  g_crypt.clear();
  g_cryptActive = false;
  return 0;
}
int ncsCryptEncrypt(int /*n*/, NcsMessage* /*message*/) { return 0; }
int ncsCryptDecrypt(int /*n*/, NcsMessage* /*message*/) { return 0; }

int ncsKeyExchange(int n) {
  if (keyRequest(n, kNcsKeyExchange) != 0) return -1;
  return keyRequest(n, kNcsKeyTest) != 0 ? -1 : 0;
}
