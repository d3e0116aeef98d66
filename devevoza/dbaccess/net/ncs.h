// The network client: messages and their buffers, the connection table,
// the protocol nodes and the routing of sends and receives to them, the
// connect, login and server-information steps, and the request round trip
// with its waits, cancel and lost connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct NcsMessage;

// ---- Messages ------------------------------------------------------------

// A buffer is a 68-byte local part followed by the wire message.
inline constexpr int kNcsLocalSize = 68;
inline constexpr int kNcsHeaderSize = 20;
inline constexpr int kNcsSmallSize = kNcsLocalSize + kNcsHeaderSize;  // 88
inline constexpr int kNcsSpareBytes = 64;  // a fresh buffer's slack
inline constexpr int kNcsAskLargest = -1;
inline constexpr int kNcsAskSmall = -2;
inline constexpr int kNcsRequestPrefix = 40;  // request fields start here
inline constexpr int kNcsRequestPrefixSize = 28;

// Buffer kinds.
inline constexpr uint8_t kNcsKindCaller = 0;  // the caller's storage, never pooled
inline constexpr uint8_t kNcsKindSmall = 1;
inline constexpr uint8_t kNcsKindLarge = 2;

// The 20-byte wire header; every integer is big-endian.
struct NcsWireHeader {
  uint8_t sequence[4];
  uint8_t serverByte;
  uint8_t code;
  uint8_t length[2];
  uint8_t status[2];
  uint8_t connId1[2];
  uint8_t connId2[2];
  uint8_t piece;
  uint8_t lastPiece;
  uint8_t connectExtra[4];  // connect request and reply only
};
static_assert(sizeof(NcsWireHeader) == kNcsHeaderSize);

// The local part: the piece chain (or free-list link), the buffer's own
// address, its kind and size. Links are kept as pairs written together.
struct NcsMessage {
  NcsMessage* next;
  NcsMessage* nextCopy;
  NcsMessage* self;
  NcsMessage* selfCopy;
  uint8_t kind;
  uint8_t reserved0;
  uint16_t allocated;
  uint8_t reserved[kNcsLocalSize - 4 * sizeof(void*) - 4];
  NcsWireHeader header;

  uint8_t* wire() { return reinterpret_cast<uint8_t*>(&header); }
  const uint8_t* wire() const { return reinterpret_cast<const uint8_t*>(&header); }
  int code() const { return header.code; }
  int length() const { return (header.length[0] << 8) | header.length[1]; }
  int16_t status() const { return static_cast<int16_t>((header.status[0] << 8) | header.status[1]); }
  void setCode(int code) { header.code = static_cast<uint8_t>(code); }
  void setLength(int length);
  void setStatus(int status);
  // Big-endian fields by wire offset.
  uint16_t get16(int offset) const;
  uint32_t get32(int offset) const;
  void put16(int offset, uint16_t value);
  void put32(int offset, uint32_t value);
};
static_assert(offsetof(NcsMessage, header) == kNcsLocalSize);
static_assert(sizeof(NcsMessage) == kNcsSmallSize);

// Message codes.
enum NcsCode : uint8_t {
  kNcsContinuation = 0,
  kNcsRedirectByName = 9,
  kNcsDatabaseProbe = 14,
  kNcsLogin = 16,
  kNcsShutdownNotice = 22,
  kNcsDisconnect = 23,
  kNcsRedirect = 25,
  kNcsCancel = 28,
  kNcsContinueWaiting = 29,
  kNcsConnect = 32,
  kNcsWaitNotice = 33,
  kNcsConnectAccepted = 35,
  kNcsServerInfo = 68,
  kNcsKeyExchange = 111,
  kNcsKeyTest = 112,
};

// ---- Pool, connections, protocol nodes ----------------------------------

struct NcsConnection;

// Results of receive and poll.
inline constexpr int kNcsGotMessage = 1;
inline constexpr int kNcsGoingAway = 2;
inline constexpr int kNcsNothing = 3;
inline constexpr int kNcsTransportError = -2;
inline constexpr int kNcsInterrupted = -1218;

struct NcsProtocolNode {
  NcsProtocolNode* next;
  intptr_t reserved0;
  const char* name;
  intptr_t reserved1;
  int (*receive)(int n, NcsMessage** out);
  int (*send)(int n, NcsMessage* chain);
  void (*sendControl)(int n, int code, int status);
  void (*unload)();
  int (*connect)(int n, const char* database, const char* host, const char* service);
  void (*disconnect)(int n, int reason);
  void (*sendShutdown)(int n, int status);
  int (*drain)(int n);
  int (*poll)(int n, NcsMessage** out);  // null: receive stands in
};

// What a remote connection keeps beside its transport: the lost mark, the
// server's buffer size and the deferred notices that ride with the next
// large request.
struct NcsNetState {
  uint8_t lost;
  uint8_t pendingAction;  // the connection record's flag 0x01
  uint16_t serverBuffer;
  uint8_t deferred[20];
  uint8_t secondMark;       // tested by the lock release, never set here
  uint8_t unusable;         // the shutdown exchange's drain found it unusable
  uint8_t transactionOpen;
  uint8_t noRemoteWork;     // a transaction ended before anything was sent
  uint8_t serverInfo[2];    // the server's expression level and flags
  uint8_t requestCode;      // of the request last sent: a probe's failure marks nothing
};

// Connection flags.
inline constexpr uint32_t kNcsLookUpService = 0x1;
inline constexpr uint32_t kNcsCheckSequence = 0x2;
inline constexpr uint32_t kNcsAccepted35 = 0x4;
// Shutdown and disconnect states.
inline constexpr uint8_t kNcsPeerShutdown = 0x01;
inline constexpr uint8_t kNcsOwnShutdown = 0x02;
inline constexpr uint8_t kNcsServerDisconnected = 0x01;
inline constexpr uint8_t kNcsDisconnecting = 0x02;
inline constexpr uint8_t kNcsSocketClosed = 0x04;
inline constexpr int kNcsUseService = -3000;

struct NcsConnection {
  NcsProtocolNode* node;
  uint8_t shutdownState;
  uint8_t disconnectState;
  uint16_t connId1;
  uint16_t connId2;
  uint16_t shutdownReason;
  uint8_t opened;
  int socket;
  uint8_t connected;
  uint32_t flags;
  int32_t port;
  uint32_t received;
  uint32_t sent;
  int16_t acceptedVersion;
  bool remote;  // a network state exists (ncsOpen made one)
  NcsNetState net;
};

struct NcsPool {
  NcsConnection* connections;
  uint16_t lastConnection;  // entries - 1
  uint16_t maxMessage;
  NcsMessage* largeFree;
  NcsMessage* smallFree;
  uint32_t inUse;
  uint32_t largeAllocated;
  uint32_t smallAllocated;
  char localHost[33];
  int16_t negotiatedVersion;
};

// The session's pool (null while the client is not started).
NcsPool* ncsPool();
// Connection entry n, or null outside the table.
NcsConnection* ncsConnection(int n);

// ---- Interface -------------------------------------------------------------

inline constexpr int kMsgNcsNoMemory = 1149;
inline constexpr int kMsgNcsNoBuffer = 702;
inline constexpr int kMsgNcsPoolDamaged = 1077;
inline constexpr int kMsgNcsBadKind = 16531;
inline constexpr int kMsgNcsNotStarted = 734;
inline constexpr int kMsgNcsNoProtocol = 1431;

// ncsInit and ncsShutdown are declared with the database access layer.
NcsMessage* ncsMsgGet(int size);
NcsMessage* ncsRequestGet(int size);
NcsMessage* ncsRequestGet2(int size);
// 0 for null; else the status, after the chain went back to its free list.
int ncsMsgRelease(NcsMessage* message);
// Builds a header-only message of kind 0 in the caller's storage.
void ncsControlBuild(NcsMessage& message, int code, int status, int n);
NcsProtocolNode* ncsFindNode(const char* name);
int ncsSend(int n, NcsMessage* message);
NcsMessage* ncsSendRecv(int n, NcsMessage* message);
int ncsRecv(int n, NcsMessage** out);
int ncsPoll(int n, NcsMessage** out);
void ncsSendControl(int n, int code, int status);
void ncsSendShutdown(int n, int status);
int ncsDrain(int n);
void ncsDisconnect(int n, int reason);
void ncsConnIdSet(int n, int value);
int ncsConnIdGet(int n);
// Shows the message for a server's error reply, releases it: the status.
int ncsReplyError(NcsMessage* message);

// ---- TCP transport ----------------------------------------------------------

struct pollfd;
struct sockaddr;
struct addrinfo;

// The socket calls of the transport, replaceable so that tests script
// refusals, partial sends, interrupted calls and fragmented reads. Errors
// come back through errno.
struct TcpSocketTable {
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const sockaddr* address, unsigned length);
  long (*send)(int fd, const void* data, size_t length, int flags);
  long (*recv)(int fd, void* data, size_t length, int flags);
  int (*poll)(pollfd* fds, unsigned long count, int timeoutMs);
  int (*setsockopt)(int fd, int level, int name, const void* value, unsigned length);
  int (*close)(int fd);
  int (*gethostname)(char* name, size_t length);
  int (*getaddrinfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** out);
  void (*freeaddrinfo)(addrinfo* list);
};
const TcpSocketTable& tcpSockets();
// Replaces the table; a null member keeps the system call.
void tcpSetSockets(const TcpSocketTable& table);
void tcpResetSockets();
// The TCP node ("TCP").
NcsProtocolNode* tcpNode();

inline constexpr int kMsgNoService = 779;
inline constexpr int kMsgNoTcpProtocol = 5191;
inline constexpr int kMsgServiceUnknown = 5192;
inline constexpr int kMsgHostUnknown = 5193;
inline constexpr int kMsgNoSocket = 781;
inline constexpr int kMsgConnectRefused = 704;
inline constexpr int kMsgConnectFailed = 1432;
inline constexpr int kMsgReadFailed = 778;
inline constexpr int kMsgSequenceError = 1433;
inline constexpr int kMsgSendFailed = 735;
inline constexpr int kMsgSelectFailed = 784;
inline constexpr int kMsgShutdownFlagged = 915;
inline constexpr int kMsgShutdownNotice = 729;
inline constexpr int kTcpConnectAttempts = 51;

// Disconnect reasons.
inline constexpr int kNcsReasonSendFailed = 0;
inline constexpr int kNcsReasonNoBuffer = 4;
inline constexpr int kNcsReasonReceiveFailed = 6;
inline constexpr int kNcsReasonNoReply = 10;
inline constexpr int kNcsReasonSelectFailed = 15;
inline constexpr int kNcsReasonNormal = 17;
inline constexpr int kNcsReasonCrypt = 38;

// ---- Connect, login, server information ------------------------------------

struct NcsConnectArgs {
  const char* protocol;  // -N ("" or null: TCP)
  const char* database;  // -db
  const char* host;      // -H
  const char* service;   // -S
  const char* user;      // -U
  const char* password;  // -P
  int requestedVersion;  // -Nv, 0 when not given
  int nn;                // -Nn, -1 when not given
};

inline constexpr int kNcsVersion = 905;
inline constexpr int kMsgBufferMismatch = 1150;
inline constexpr int kMsgVersionRefused = 1345;
inline constexpr int kMsgLoginNoBuffer = 699;
inline constexpr int kMsgLoginRefused = 698;
inline constexpr int kMsgLoginFailed = 700;
inline constexpr int kMsgNoCodePageTable = 1665;
inline constexpr int kMsgCodePageGoesOn = 1667;

// What the login and the server information leave for the connection.
struct NcsSession {
  uint8_t serverByte = 0;
  uint8_t replyCode = 0;
  uint16_t startupValue = 0;
  char remoteName[16] = {};  // "" for none
  uint8_t remoteValue = 0;
  uint8_t dbFlag10 = 0;
  uint8_t serverValues[2] = {};
  char codePage[21] = {};
  uint8_t wordBreakParams[3] = {};     // reply bytes 64, 65 and 68
  std::vector<uint8_t> wordBreak;  // the word-break table; empty for none
};

// Opens connection n: the network state, then ncsConnect. 0, -1 (texts do
// not fit), -2, or the node's own connect result.
int ncsOpen(int n, int code, const NcsConnectArgs& args);
int ncsConnect(int n, int code, const NcsConnectArgs& args);
// 0, -1, or the key exchange's result.
int ncsLogin(int n, const char* database, NcsSession& session);
// 0, -1 without a buffer, -1218 without a reply.
int ncsServerInfo(int n, NcsSession& session);

// ---- Round trip, waits, encryption -----------------------------------------

// The connection record's handlers for a lost connection: the database's
// cache flags (0x0080, 0x1000) and its cleared pending work. The database
// access layer installs them with the remote connect.
using NcsLostHandler = void (*)(int n, uint32_t flags);
void nclSetLostHandler(NcsLostHandler handler);

inline constexpr uint32_t kNclTransportError = 0x0080;
inline constexpr uint32_t kNclConnectionEnded = 0x1000;

NcsMessage* nclSendRecv(int n, NcsMessage* message);
int nclSend(int n, NcsMessage* message);
NcsMessage* nclReceive(int n);
NcsMessage* nclWaitReply(int n);
void nclConnectionLost(int n, uint32_t flags, int requestCode);

// Results of a poll and of waitWithTimeout.
inline constexpr int kWaitKeepWaiting = 1;
inline constexpr int kWaitArrived = 2;
inline constexpr int kWaitEnded = 3;
inline constexpr int kWaitStopped = 4;
inline constexpr int kWaitTransportError = 6;
inline constexpr int kMsgHostRefusedWait = 4365;

using WaitPoll = int (*)(void* context, const char** first, const char** second, int kind);
using WaitHost = int (*)(int mode, const char* first, const char* second);
int waitWithTimeout(int kind, void* data, const char* first, const char* second, WaitPoll poll,
                    int intervalMs, void* context, int timeoutSeconds, WaitHost host);
int waitWithTimeoutDefault(int kind, void* data, const char* first, const char* second,
                           WaitPoll poll, int intervalMs, void* context);
// The time-out a wait of `seconds` (0: the default) runs with.
int waitTimeoutSeconds(int seconds);

int ncsCryptInit(int connections);
int ncsCryptActive();
int ncsCryptStart(int n);
int ncsCryptEnd(int n);
int ncsCryptShutdown();
int ncsCryptEncrypt(int n, NcsMessage* message);
int ncsCryptDecrypt(int n, NcsMessage* message);
int ncsKeyExchange(int n);
inline constexpr int kNcsKeyRequestSize = 367;  // wire length 299
