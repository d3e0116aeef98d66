// The network client's buffers, connection table, protocol registry and
// the routing of every send and receive to a connection's node.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/byte_order.h"

// Hands out message buffers, keeps the table of connections and passes sends, receives, polls and
// disconnects to the protocol node held in a connection's entry. ncsInit comes first: it builds
// the pool, the table and the node list, and before it ncsMsgGet returns null and the routed calls
// give their fixed error results or do nothing. A buffer from ncsMsgGet counts in the pool's inUse
// until ncsMsgRelease puts it, with the pieces chained to it, on a free list for the next taker.
// ncsShutdown ends everything and frees what lies on those lists.
void NcsMessage::setLength(int value) { putU16BE(header.length, static_cast<uint16_t>(value)); }
void NcsMessage::setStatus(int value) { putU16BE(header.status, static_cast<uint16_t>(value)); }
uint16_t NcsMessage::get16(int offset) const { return getU16BE(wire() + offset); }
uint32_t NcsMessage::get32(int offset) const { return static_cast<uint32_t>(getU32BE(wire() + offset)); }
void NcsMessage::put16(int offset, uint16_t value) { putU16BE(wire() + offset, value); }
void NcsMessage::put32(int offset, uint32_t value) { putU32BE(wire() + offset, value); }

namespace {

NcsPool* g_pool = nullptr;
NcsProtocolNode* g_nodes = nullptr;
bool g_started = false;

constexpr int kNodeProviders = 20;
using NodeProvider = NcsProtocolNode* (*)();
// The providers in table order; only TCP is built.
constexpr NodeProvider kProviders[kNodeProviders] = {&tcpNode};

// maxMessage leaves out the 88 bytes of local part and header, so 4096 gives buffers of 4184
// bytes. The pool must exist when this is called.
int largeSize() { return g_pool->maxMessage + kNcsSmallSize; }

void linkSelf(NcsMessage* message) { message->self = message->selfCopy = message; }
void linkNext(NcsMessage* message, NcsMessage* next) { message->next = message->nextCopy = next; }

NcsMessage* freshBuffer(int size) {
  // The zeroed storage matters beyond the first 88 bytes, because the placement new below
  // initializes only the NcsMessage at the front. The spare bytes are not counted in allocated.
  void* storage = std::calloc(1, static_cast<size_t>(size) + kNcsSpareBytes);
  if (!storage) {
    msgn(kMsgNcsNoMemory);
    msgn(kMsgNcsNoBuffer);
    return nullptr;
  }
  auto* message = new (storage) NcsMessage{};
  message->kind = size <= kNcsSmallSize ? kNcsKindSmall : kNcsKindLarge;
  message->allocated = static_cast<uint16_t>(size);
  linkSelf(message);
  (message->kind == kNcsKindSmall ? g_pool->smallAllocated : g_pool->largeAllocated)++;
  return message;
}

// A buffer from a free list is cleared but for its first 20 bytes (the
// links); a small one keeps nothing of its last message either.
NcsMessage* reusedBuffer(NcsMessage*& list) {
  NcsMessage* message = list;
  // list refers to the pool's own head pointer, so this takes the buffer off the free list before
  // its kind is tested; one with a bad kind is not met again by the next caller.
  list = message->next;
  if (message->kind != kNcsKindSmall && message->kind != kNcsKindLarge) {
    msgn(kMsgNcsBadKind, {"ncsbuf: unknown buffer type"});
    return nullptr;
  }
  const uint8_t kind = message->kind;
  const uint16_t allocated = message->allocated;
  // With 8-byte pointers kind and allocated lie at bytes 32 and 34, inside the cleared range, so
  // both are saved above and written back below. A small buffer has 88 - 20 = 68 bytes cleared.
  std::memset(reinterpret_cast<uint8_t*>(message) + 20, 0, allocated - 20u);
  message->kind = kind;
  message->allocated = allocated;
  // Cuts the buffer from the free list. With the old link left in, a later release would walk into
  // buffers that are already free.
  linkNext(message, nullptr);
  linkSelf(message);
  return message;
}

void freeList(NcsMessage* list) {
  while (list) {
    NcsMessage* next = list->next;
    std::free(list);
    list = next;
  }
}

bool routable(int n) { return g_started && ncsConnection(n) && ncsConnection(n)->node; }

// Server error replies: the message number and whether the status or a
// fixed argument goes with it.
struct ReplyErrorRow {
  int16_t status;
  int message;  // 0: no message
  int argument;  // -1: none
};
// A status without a row, such as 5, gets the general message with the status as its argument.
// Rows 17 and 32 are returned without a message.
constexpr ReplyErrorRow kReplyErrors[] = {
    {1, 437, -1},   {2, 642, -1},   {3, 748, -1},   {4, 2657, -1},  {6, 4969, -1},
    {7, 2659, -1},  {8, 2658, -1},  {10, 4970, -1}, {11, 4977, -1}, {12, 4978, -1},
    {13, 4979, -1}, {15, 4971, -1}, {16, 4972, -1}, {17, 0, -1},    {18, 4976, -1},
    {19, 2664, -1}, {20, 1888, -1}, {21, 1889, -1}, {22, 1890, -1}, {23, 1891, -1},
    {24, 4973, -1}, {25, 4980, -1}, {26, 2661, -1}, {27, 2073, -1}, {28, 2074, -1},
    {29, 2662, -1}, {30, 2663, -1}, {31, 2660, -1}, {32, 0, -1},    {33, 1272, -1},
    {34, 2903, -1}, {35, 5052, 65}, {36, 8947, -1}, {42, 9235, 5},
};
constexpr int kMsgServerError = 706;
constexpr int kStatusSqlOnlyBroker = 40;

}  // namespace

NcsPool* ncsPool() { return g_pool; }

NcsConnection* ncsConnection(int n) {
  // lastConnection is itself a valid index: ncsInit allocates one entry more than the count it is
  // given, so 5 allows entries 0 to 5.
  if (!g_pool || n < 0 || n > g_pool->lastConnection) return nullptr;
  return &g_pool->connections[n];
}

int ncsInit(StorePool* /*pool*/, int connections, int maxMessage) {
  // A second start succeeds without looking at its arguments; the sizes of the first one stay in
  // force.
  if (g_started) return 0;
  g_pool = static_cast<NcsPool*>(std::calloc(1, sizeof(NcsPool)));
  if (!g_pool) {
    msgn(kMsgNcsNoMemory);
    return -1;
  }
  g_pool->lastConnection = static_cast<uint16_t>(connections);
  g_pool->maxMessage = static_cast<uint16_t>(maxMessage);
  g_pool->connections =
      static_cast<NcsConnection*>(std::calloc(static_cast<size_t>(connections) + 1, sizeof(NcsConnection)));
  if (!g_pool->connections) {
    msgn(kMsgNcsNoMemory);
    std::free(g_pool);
    g_pool = nullptr;
    return -1;
  }
  // tail points at the link to fill next, which keeps the providers' order and lets empty slots of
  // the table be skipped without a gap in the list.
  NcsProtocolNode** tail = &g_nodes;
  for (NodeProvider provider : kProviders) {
    NcsProtocolNode* node = provider ? provider() : nullptr;
    if (!node) continue;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  // Set before the encryption starts, so even when ncsCryptInit reports an error the client counts
  // as started and ncsShutdown will free the pool.
  g_started = true;
  return ncsCryptInit(connections + 1);
}

void ncsShutdown() {
  if (!g_started) return;
  g_started = false;
  ncsCryptShutdown();
  // The nodes unload while the pool and the connection table still exist. The flag is already
  // down, so a routed call made from here on is turned away.
  for (NcsProtocolNode* node = g_nodes; node; node = node->next)
    if (node->unload) node->unload();
  g_nodes = nullptr;
  // The session ends: the pooled buffers go back to the heap with the pool.
  freeList(g_pool->largeFree);
  // Only buffers on the free lists are freed. Chains must be released before the shutdown, since
  // ncsMsgRelease without a pool just returns the status.
  freeList(g_pool->smallFree);
  std::free(g_pool->connections);
  std::free(g_pool);
  g_pool = nullptr;
}

NcsMessage* ncsMsgGet(int size) {
  if (!g_pool) return nullptr;
  // The test for the largest size must come first: kNcsAskLargest is -1 and would otherwise fall
  // under the small limit in the next line.
  if (size == kNcsAskLargest || size > largeSize()) size = largeSize();
  if (size == kNcsAskSmall || size < kNcsSmallSize) size = kNcsSmallSize;
  const bool small = size <= kNcsSmallSize;
  NcsMessage*& list = small ? g_pool->smallFree : g_pool->largeFree;
  const int bufferSize = small ? kNcsSmallSize : largeSize();
  NcsMessage* message = list ? reusedBuffer(list) : freshBuffer(bufferSize);
  if (!message) return nullptr;
  g_pool->inUse++;
  // The length follows the size asked for, not the buffer's: a request for 200 bytes gets a large
  // buffer with wire length 200 - 68 = 132.
  message->setLength(size - kNcsLocalSize);
  return message;
}

NcsMessage* ncsRequestGet(int size) {
  NcsMessage* message = ncsMsgGet(size);
  // Clearing wire bytes 40 to 67 needs 68 + 40 + 28 = 136 bytes, so a small buffer of 88 is left
  // as it is.
  if (message && message->allocated >= kNcsLocalSize + kNcsRequestPrefix + kNcsRequestPrefixSize)
    std::memset(message->wire() + kNcsRequestPrefix, 0, kNcsRequestPrefixSize);
  return message;
}

NcsMessage* ncsRequestGet2(int size) { return ncsRequestGet(size); }

int ncsMsgRelease(NcsMessage* message) {
  if (!message) return 0;
  const int status = message->status();
  if (message->kind == kNcsKindCaller || !g_pool || g_pool->inUse == 0) return status;
  // The first piece's kind picks the list for the whole chain, so a chain must hold buffers of one
  // kind.
  NcsMessage*& list = message->kind == kNcsKindLarge ? g_pool->largeFree : g_pool->smallFree;
  if (list == message) {
    // The buffer is already the list head: pushing it again would make it
    // its own successor. The pool is left as it is.
    msgt("INTERNAL ERROR: pnmsgbuf chain in inconsistent state");
    msgn(kMsgNcsPoolDamaged, {static_cast<int>(message->kind)});
    return status;
  }
  // Every piece was counted when it was taken, so each one is uncounted.
  NcsMessage* last = message;
  uint32_t pieces = 1;
  // Stops at the end of the chain, or before coming back to the first piece if the chain is a
  // ring.
  for (; last->next && last->next != message; last = last->next) ++pieces;
  // The smaller of the two keeps the unsigned counter from wrapping below zero.
  g_pool->inUse -= std::min(pieces, g_pool->inUse);
  linkNext(last, list);
  list = message;
  return status;
}

void ncsControlBuild(NcsMessage& message, int code, int status, int n) {
  std::memset(&message, 0, sizeof message);
  // This kind makes ncsMsgRelease hand back the status and leave the storage alone, so the
  // caller's memory never gets onto a free list.
  message.kind = kNcsKindCaller;
  message.allocated = kNcsSmallSize;
  linkSelf(&message);
  message.setLength(kNcsHeaderSize);
  message.setCode(code);
  message.setStatus(status);
  if (const NcsConnection* connection = ncsConnection(n)) {
    message.put16(10, connection->connId1);
    message.put16(12, connection->connId2);
  }
}

NcsProtocolNode* ncsFindNode(const char* name) {
  if (!name || !*name) name = "TCP";
  // Trailing blanks do not count, so "tcp  " finds "TCP". Equal lengths are required below because
  // strncasecmp over the given length alone would accept "TC" as well.
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') --length;
  for (NcsProtocolNode* node = g_nodes; node; node = node->next)
    if (std::strlen(node->name) == length && strncasecmp(node->name, name, length) == 0) return node;
  return nullptr;
}

int ncsSend(int n, NcsMessage* message) {
  if (!routable(n)) {
    // The message is given up even when it cannot be sent, so the caller must not use or release
    // it afterwards.
    ncsMsgRelease(message);
    return -2;
  }
  return ncsConnection(n)->node->send(n, message);
}

int ncsRecv(int n, NcsMessage** out) {
  *out = nullptr;
  if (!routable(n)) return kNcsTransportError;
  const int result = ncsConnection(n)->node->receive(n, out);
  // The mark is added only to a mode word that is already nonzero; a word of 0 stays 0.
  if (result == kNcsGoingAway && esqlModeWord.load() != 0) esqlModeWord.fetch_or(kEsqlModeLinkLost);
  return result;
}

NcsMessage* ncsSendRecv(int n, NcsMessage* message) {
  // The send's result is not looked at; a failure shows when the receive below brings no message,
  // and the caller then gets null.
  ncsSend(n, message);
  NcsMessage* reply = nullptr;
  return ncsRecv(n, &reply) == kNcsGotMessage ? reply : (ncsMsgRelease(reply), nullptr);
}

int ncsPoll(int n, NcsMessage** out) {
  *out = nullptr;
  if (!routable(n)) return kNcsTransportError;
  NcsProtocolNode* node = ncsConnection(n)->node;
  return node->poll ? node->poll(n, out) : node->receive(n, out);
}

void ncsSendControl(int n, int code, int status) {
  if (routable(n)) ncsConnection(n)->node->sendControl(n, code, status);
}

void ncsSendShutdown(int n, int status) {
  if (routable(n)) ncsConnection(n)->node->sendShutdown(n, status);
}

int ncsDrain(int n) { return routable(n) ? ncsConnection(n)->node->drain(n) : 23; }

void ncsDisconnect(int n, int reason) {
  // routable is not used here, because the connection's encryption is ended even when its entry
  // has no node.
  if (!g_started || !ncsConnection(n)) return;
  ncsCryptEnd(n);
  if (ncsConnection(n)->node) ncsConnection(n)->node->disconnect(n, reason);
}

void ncsConnIdSet(int n, int value) {
  if (NcsConnection* connection = ncsConnection(n)) connection->connId1 = static_cast<uint16_t>(value);
}

int ncsConnIdGet(int n) {
  const NcsConnection* connection = ncsConnection(n);
  // connId1 is an unsigned 16-bit value, so -1 cannot be mistaken for an id.
  return connection ? connection->connId1 : -1;
}

int ncsReplyError(NcsMessage* message) {
  if (!message) return 0;
  const int status = message->status();
  // The reply is used up here in every case, which is why the status is read first.
  ncsMsgRelease(message);
  if (status == kStatusSqlOnlyBroker) {
    msgt("Only SQL clients allowed on this Broker");
    return status;
  }
  for (const ReplyErrorRow& row : kReplyErrors) {
    if (row.status != status) continue;
    if (row.message == 0) return status;
    if (row.argument < 0)
      msgn(row.message);
    else
      msgn(row.message, {row.argument});
    return status;
  }
  msgn(kMsgServerError, {status});
  return status;
}
