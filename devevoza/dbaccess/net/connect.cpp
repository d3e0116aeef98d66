// Connecting to a broker or server: the connect request with its broker
// redirects and acceptance checks, the login and the server information.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/process_hooks.h"

namespace {

// Connect request (code 32).
constexpr int kConnectBuffer = 212;
// Bytes that go on the wire for a full connect request. The fixed fields sit at 18 to 24 and the
// texts start at 25, so any offset added here has to stay below 167.
constexpr int kConnectLength = 167;
constexpr int kConnectVersionAt = 18;
constexpr int kConnectNnAt = 20;
constexpr int kConnectTypeAt = 22;
constexpr int kConnectCodeAt = 24;
constexpr int kConnectTextsAt = 25;
// The budget counts from byte 20, so the two 16-bit fields and the code byte use 5 of the 75. That
// leaves 70 bytes for the three texts with their terminators, or 67 characters shared among them.
constexpr int kConnectTextRoom = 75;  // bytes 20-94: five bytes and the three texts
// A request for this version is a bare header with the version in its status field. A reply whose
// version field is 0 is read as this version too.
constexpr int kHeaderOnlyVersion = 12;
constexpr int kDatabaseTypeDevevoza = 1;
constexpr int kDefaultServerBuffer = 1024;
constexpr int kOldServerVersion = 800;
// A broker that keeps redirecting is given up after this many redirects.
constexpr int kMaxRedirects = 16;

// Login request (code 16) and reply.
constexpr int kLoginBuffer = 208;
constexpr int kLoginLength = 140;
constexpr int kLoginAccepted = 26;
constexpr int kLoginRefusedStatus = 1;
struct TextField {
  int offset;
  int size;  // including the terminator
};
// The login fields lie back to back: 46 + 13 = 59, 59 + 61 = 120, 120 + 15 = 135, where the flag
// byte stands. Changing one size moves everything after it.
constexpr TextField kLoginUser{46, 13};
constexpr TextField kLoginHost{59, 61};
constexpr TextField kLoginDatabase{120, 15};
constexpr int kLoginFlagsAt = 135;
constexpr int kLoginBpAt = 136;
// The reply reuses offset 120 for another, shorter text: 9 bytes up to 129, where a single value
// byte follows.
constexpr TextField kReplyRemoteName{120, 9};
constexpr int kReplyRemoteValueAt = 129;
constexpr int kRemoteNameVersion = 14;
constexpr uint8_t kLoginFlagDb10 = 0x10;
constexpr uint8_t kLoginFlagKeyExchange = 0x08;
constexpr uint8_t kLoginFlagEncrypt = 0x04;

// Server information (code 68).
constexpr int kInfoLength = 84;
constexpr int kInfoVersion = 43;
// The name ends at byte 64, where the word-break values begin; the table's length stands at 66 and
// the table itself at 84.
constexpr TextField kInfoCodePage{44, 20};
constexpr uint8_t kInfoWordBreak = 0x02;
constexpr int kInfoTableAt = 84;
constexpr int kWordBreakRoom = 4000;

// A text too long for its field is cut and still terminated, so a user name keeps at most 12
// characters in the 13-byte login field. A null text is sent as an empty one.
void putText(NcsMessage& message, TextField field, const char* text) {
  std::snprintf(reinterpret_cast<char*>(message.wire() + field.offset), static_cast<size_t>(field.size), "%s",
                text ? text : "");
}

// A NUL-terminated text of the peer, read within its field and the message.
void getText(const NcsMessage& message, TextField field, char* out, size_t room) {
  // Clipping to the message length keeps the scan off bytes the peer did not send, even when the
  // text has no terminator. The output is cut to `room` - 1 characters, so `room` must be at least
  // 1.
  const int end = std::min(field.offset + field.size, message.length());
  size_t length = 0;
  for (int at = field.offset; at < end && length + 1 < room && message.wire()[at]; ++at)
    out[length++] = static_cast<char>(message.wire()[at]);
  out[length] = '\0';
}

// A numeric database parameter of the connection being made (0 when not given).
int connectionValue(const char* name) {
  const DbConnectRecord* record = dbctxCurrent();
  if (!record) return 0;
  const auto at = record->options.find(name);
  // A value that does not start with a number also gives 0, so the caller cannot tell it from an
  // option that was not given.
  return at == record->options.end() ? 0 : std::atoi(at->second.c_str());
}

const char* baseName(const char* path) {
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}

// Builds the connect request; null when the three texts do not fit.
NcsMessage* connectRequest(const NcsConnectArgs& args) {
  const char* texts[] = {args.database, args.user, args.password};
  int room = kConnectTextsAt - kConnectNnAt;
  // Each text costs its length plus a terminator, and a null one costs 1. With "sales" and no user
  // or password the sum is 5 + 6 + 1 + 1 = 13. This is checked before a buffer is taken, so the
  // refusal has nothing to release.
  for (const char* text : texts) room += static_cast<int>(std::strlen(text ? text : "")) + 1;
  if (room > kConnectTextRoom) return nullptr;
  NcsMessage* request = ncsRequestGet(kConnectBuffer);
  if (!request) return nullptr;
  request->setCode(kNcsConnect);
  const int version = args.requestedVersion ? args.requestedVersion : kNcsVersion;
  // This form carries neither the texts nor the number, only the version.
  if (version == kHeaderOnlyVersion) {
    request->setLength(kNcsHeaderSize);
    request->setStatus(kHeaderOnlyVersion);
    return request;
  }
  request->setLength(kConnectLength);
  request->put16(kConnectVersionAt, static_cast<uint16_t>(version));
  // A negative number means none was given and travels as 0xFFFF.
  request->put16(kConnectNnAt, args.nn >= 0 ? static_cast<uint16_t>(args.nn) : 0xFFFF);
  request->put16(kConnectTypeAt, kDatabaseTypeDevevoza);
  request->wire()[kConnectCodeAt] = kNcsConnect;
  char* at = reinterpret_cast<char*>(request->wire() + kConnectTextsAt);
  for (const char* text : texts) {
    const size_t length = std::strlen(text ? text : "");
    std::memcpy(at, text ? text : "", length);
    // The step over the terminator writes nothing there, so the separation of the texts relies on
    // those buffer bytes already being zero.
    at += length + 1;
  }
  return request;
}

// Checks an accepting reply: 0, or -2 after its message.
int acceptReply(int n, NcsMessage& reply, int requested) {
  NcsConnection& connection = *ncsConnection(n);
  NcsPool& pool = *ncsPool();
  // The reply's status field carries the server's message size here. The cast keeps sizes above
  // 32767 from turning negative, and 0 stands for 1024.
  const int size = reply.status() ? static_cast<uint16_t>(reply.status()) : kDefaultServerBuffer;
  if (connection.remote && size <= pool.maxMessage) connection.net.serverBuffer = static_cast<uint16_t>(size);
  // The sizes must be equal: a smaller server buffer is refused just as a larger one is.
  if (size != pool.maxMessage) {
    msgn(kMsgBufferMismatch, {size, static_cast<int>(pool.maxMessage)});
    ncsDisconnect(n, kNcsReasonNoReply);
    return -2;
  }
  int version = reply.get16(kConnectVersionAt);
  if (version == 0) version = kHeaderOnlyVersion;
  // Three versions pass: this client's own, 800, and the one the caller asked for. The last lets a
  // caller that requested version 12 accept a reply whose version field is 0.
  if (version != kNcsVersion && version != kOldServerVersion && version != requested) {
    msgn(kMsgVersionRefused, {kNcsVersion, version});
    return -2;
  }
  if (reply.code() == kNcsConnectAccepted) connection.flags |= kNcsAccepted35;
  if (reply.get32(0) != 0) connection.flags |= kNcsCheckSequence;
  connection.acceptedVersion = static_cast<int16_t>(version);
  pool.negotiatedVersion = static_cast<int16_t>(version);
  return 0;
}

}  // namespace

// Connects through the protocol's node, then repeats the connect request until a reply is no
// longer a redirect. Returns 0 when accepted, the node's own result when it cannot connect, -1
// when the request cannot be built, and otherwise -2.
int ncsConnect(int n, int /*code*/, const NcsConnectArgs& args) {
  if (!ncsPool() || !ncsConnection(n)) {
    msgn(kMsgNcsNotStarted);
    return -2;
  }
  NcsProtocolNode* node = ncsFindNode(args.protocol);
  if (!node) {
    msgn(kMsgNcsNoProtocol, {args.protocol ? args.protocol : ""});
    return -2;
  }
  NcsConnection& connection = *ncsConnection(n);
  const bool remote = connection.remote;
  // The slot is wiped so that nothing of an earlier connection survives, except the remote mark,
  // which ncsOpen sets before the call. The node is called only afterwards, because the wipe would
  // erase what it stores in the slot.
  connection = NcsConnection{};
  connection.remote = remote;
  connection.socket = -1;
  connection.port = kNcsUseService;
  connection.node = node;
  if (const int result = node->connect(n, args.database, args.host, args.service)) return result;
  // This must follow the same rule as connectRequest, since acceptReply compares the answer with
  // it.
  const int requested = args.requestedVersion ? args.requestedVersion : kNcsVersion;
  for (int redirects = 0;; ++redirects) {
    NcsMessage* request = connectRequest(args);
    if (!request) return -1;
    NcsMessage* reply = ncsSendRecv(n, request);
    // Both the status and the code must say redirect. Sixteen redirects are followed; a
    // seventeenth falls through to the branch below, which disconnects and gives up.
    if (reply && reply->status() == kNcsRedirect && redirects < kMaxRedirects &&
        (reply->code() == kNcsRedirect || reply->code() == kNcsRedirectByName)) {
      ncsMsgRelease(reply);
      if (const int result = node->connect(n, args.database, args.host, args.service)) return result;
      continue;
    }
    if (!reply || (reply->status() == kNcsRedirect && (reply->code() == kNcsRedirect || reply->code() == kNcsRedirectByName))) {
      ncsMsgRelease(reply);
      ncsDisconnect(n, kNcsReasonNoReply);
      return -2;
    }
    connection.connId1 = reply->get16(10);
    connection.connId2 = reply->get16(12);
    int result = -2;
    // Any other code is a refusal and leaves the result at -2.
    if (reply->code() == kNcsConnect || reply->code() == kNcsConnectAccepted)
      result = acceptReply(n, *reply, requested);
    ncsMsgRelease(reply);
    return result;
  }
}

int ncsOpen(int n, int code, const NcsConnectArgs& args) {
  if (NcsConnection* connection = ncsConnection(n)) {
    // Set before ncsConnect, which carries this mark over its wipe of the slot and uses it to
    // decide whether to record the server's buffer size.
    connection->remote = true;
    connection->net = NcsNetState{};
  }
  const int result = ncsConnect(n, code, args);
  // The accepted version stays with the connection; the pool's copy is
  // only the hand-over.
  if (ncsPool()) ncsPool()->negotiatedVersion = 0;
  return result;
}

// Needs a connection that ncsConnect has accepted, since the accepted version decides which reply
// fields are read. Returns 0, -1 after a message, or the result of a failed key exchange.
int ncsLogin(int n, const char* database, NcsSession& session) {
  NcsMessage* request = ncsRequestGet(kLoginBuffer);
  if (!request) {
    msgn(kMsgLoginNoBuffer);
    return -1;
  }
  request->setCode(kNcsLogin);
  request->setLength(kLoginLength);
  request->put32(42, static_cast<uint32_t>(rtHooks().processId()));
  putText(*request, kLoginUser, osUserName());
  putText(*request, kLoginHost, ncsPool()->localHost);
  putText(*request, kLoginDatabase, baseName(database));
  const bool ttys = drargs().others.count("-ttys") != 0;
  request->wire()[kLoginFlagsAt] = static_cast<uint8_t>((ttys ? 1 : 0) | (ncsCryptActive() ? kLoginFlagEncrypt : 0));
  // Only the low 16 bits are sent, so 70000 would arrive as 4464.
  request->put16(kLoginBpAt, static_cast<uint16_t>(connectionValue("-Bp")));
  NcsMessage* reply = nclSendRecv(n, request);
  // The length test guarantees that the flag byte at 135 is present, and with it the remote value
  // at 129.
  if (!reply || reply->status() != kLoginAccepted || reply->length() <= kLoginFlagsAt) {
    const bool refused = reply && reply->status() == kLoginRefusedStatus;
    ncsMsgRelease(reply);
    // A refusal shows two messages, the specific one and then the general failure.
    if (refused) msgn(kMsgLoginRefused);
    msgn(kMsgLoginFailed);
    return -1;
  }
  const NcsConnection& connection = *ncsConnection(n);
  ncsConnIdSet(n, reply->get16(10));
  session.serverByte = reply->header.serverByte;
  session.replyCode = reply->header.code;
  session.startupValue = reply->get16(18);
  session.remoteName[0] = '\0';
  // Older servers do not supply these fields: the name stays empty and the remote value keeps what
  // the session held before.
  if (connection.acceptedVersion >= kRemoteNameVersion) {
    getText(*reply, kReplyRemoteName, session.remoteName, sizeof session.remoteName);
    session.remoteValue = reply->wire()[kReplyRemoteValueAt];
  }
  // Copied out because the reply is released before the flags decide on the key exchange.
  const uint8_t flags = reply->wire()[kLoginFlagsAt];
  session.dbFlag10 = (flags & kLoginFlagDb10) ? 1 : 0;
  ncsMsgRelease(reply);
  if (flags & kLoginFlagKeyExchange) {
    ncsCryptStart(n);
    if (const int result = ncsKeyExchange(n)) return result;
  }
  return 0;
}

int ncsServerInfo(int n, NcsSession& session) {
  session.wordBreak.clear();
  // A server below version 43 is not asked at all. The code page is set to "undefined", and the
  // conversion check at the end is skipped.
  if (ncsConnection(n)->acceptedVersion < kInfoVersion) {
    std::snprintf(session.codePage, sizeof session.codePage, "undefined");
    return 0;
  }
  NcsMessage* request = ncsRequestGet(kNcsLocalSize + kInfoLength);
  if (!request) return -1;
  request->setCode(kNcsServerInfo);
  request->setLength(kInfoLength);
  const uint8_t ask[] = {2, 3, 1, 0};
  std::memcpy(request->wire() + 40, ask, sizeof ask);
  NcsMessage* reply = nclSendRecv(n, request);
  // The fixed part runs to byte 84, so a reply at least that long covers every field read below
  // except the table.
  if (!reply || reply->length() < kInfoLength) {
    ncsMsgRelease(reply);
    condSetBit02();
    return kNcsInterrupted;
  }
  session.serverValues[0] = reply->wire()[40];
  session.serverValues[1] = reply->wire()[41];
  // The record requests read the expression level and flags from here.
  std::memcpy(ncsConnection(n)->net.serverInfo, session.serverValues, sizeof session.serverValues);
  getText(*reply, kInfoCodePage, session.codePage, sizeof session.codePage);
  const int tableLength = reply->get16(66);
  if ((reply->wire()[42] & kInfoWordBreak) && tableLength < kWordBreakRoom) {
    session.wordBreakParams[0] = reply->wire()[64];
    session.wordBreakParams[1] = reply->wire()[65];
    session.wordBreakParams[2] = reply->wire()[68];
    // The table continues in the further pieces, after their headers.
    int offset = kInfoTableAt;
    for (const NcsMessage* piece = reply; piece && static_cast<int>(session.wordBreak.size()) < tableLength;
         piece = piece->next, offset = kNcsHeaderSize) {
      // For a table of 256 bytes and a first piece of 200, this takes 200 - 84 = 116 bytes, then
      // at most the remaining 140 from the next piece. A piece with nothing beyond its offset
      // gives zero or less and is passed over.
      const int take = std::min(piece->length() - offset, tableLength - static_cast<int>(session.wordBreak.size()));
      if (take > 0) session.wordBreak.insert(session.wordBreak.end(), piece->wire() + offset, piece->wire() + offset + take);
    }
    // A table shorter than announced is not used.
    if (static_cast<int>(session.wordBreak.size()) != tableLength) session.wordBreak.clear();
  }
  ncsMsgRelease(reply);
  // The connection goes on without a conversion; the user is told.
  const CpTable* conversion = nullptr;
  const char* internal = cpSession().internal.c_str();
  if (cpFindTable(internal, session.codePage, kCpQuiet, &conversion) != 0) {
    msgn(kMsgNoCodePageTable, {session.codePage, internal});
    msgn(kMsgCodePageGoesOn);
  }
  return 0;
}
