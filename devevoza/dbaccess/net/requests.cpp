// The requests of a remote DEVEVOZA database that are not about records and
// keys: transactions with their deferred begin, the end notice, lock
// release and record locks, the deferred record releases, the probe, server
// time, schema stamp, sequences, transaction information, storage objects,
// the user id, log lines, the index information of a table, and the
// pending-work and reset steps.
#include "devevoza/dbaccess/net/requests.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devevoza/session/messages.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/condition.h"

namespace {

constexpr int kOldRequestsLast = 901;  // servers up to here take the old forms
constexpr int kUnusable = 23;          // the drain's answer for an unusable connection

// Null stands for both a missing and a local connection, so the request functions use this one
// test as their guard before they build a message.
NcsConnection* remoteOf(int n) {
  NcsConnection* connection = ncsConnection(n);
  return connection && connection->remote ? connection : nullptr;
}

// Yields 0 without a connection, which would compare as an old server. Callers therefore run
// remoteOf first.
int versionOf(int n) {
  const NcsConnection* connection = ncsConnection(n);
  return connection ? connection->acceptedVersion : 0;
}

// A request of `bufferSize` (local part included), code set, prefix cleared.
NcsMessage* newRequest(int code, int bufferSize) {
  // The buffer size counts the local part, while the message length counts only the bytes from the
  // wire header on, hence the subtraction.
  NcsMessage* message = ncsRequestGet2(bufferSize);
  if (!message) return nullptr;
  message->setCode(code);
  message->setLength(bufferSize - kNcsLocalSize);
  return message;
}

// A reply that must hold `wire` bytes: shorter is damage.
NcsMessage* replyOfLength(int n, NcsMessage* request, int wire) {
  // On null there is nothing left for the caller to release: either no reply came, or
  // ncReplyDamaged has already released it and dropped the connection.
  NcsMessage* reply = ncRoundTrip(n, request);
  if (reply && reply->length() < wire) {
    ncReplyDamaged(n, reply);
    return nullptr;
  }
  return reply;
}

// The release hands back the reply's status, so the reply must not be read after this.
int statusOf(NcsMessage* reply) { return reply ? ncsMsgRelease(reply) : kNcNoReply; }

// Copies a text into [from, from + room) with its terminator, cut to fit.
void putBoundedText(NcsMessage& message, int from, int room, const char* text) {
  // A null text leaves the field as the request was created. With room 13, at most 12 characters
  // are copied and the thirteenth byte is left for the end.
  if (!text || room <= 0) return;
  const size_t length = std::min(std::strlen(text), static_cast<size_t>(room - 1));
  std::memcpy(message.wire() + from, text, length);
  message.wire()[from + static_cast<int>(length)] = 0;
}

// The message itself is given none of the queued ids. They are still in net.deferred with their
// count while nclSend runs, and the count is cleared only afterwards. The connection must exist,
// which ncrObjectUnlock has checked.
void sendDeferredReleases(int n) {
  NcsConnection* connection = ncsConnection(n);
  if (NcsMessage* message = newRequest(kNcrDeferredRelease, ncBufferSize(40))) nclSend(n, message);
  // Sent or not, the queued releases are gone: the count never overruns.
  connection->net.deferred[kNcDeferCount] = 0;
}

// Requests whose lost reply also raises the interrupt.
int noReplyInterrupt() {
  condSetBit02();
  return kNcNoReply;
}

}  // namespace

// The code is read before the release because it is still needed for the loss notice. A null reply
// is accepted and reported as code 0, for callers that have already released theirs. The fixed
// result lets a caller return this call directly.
int ncReplyDamaged(int n, NcsMessage* reply) {
  const int code = reply ? reply->code() : 0;
  ncsMsgRelease(reply);
  msgn(kMsgReadFailed, {"reading", EPROTO});
  ncsDisconnect(n, kNcsReasonReceiveFailed);
  nclConnectionLost(n, kNclConnectionEnded, code);
  return kNcNoReply;
}

// The data bytes of a reply chain from `offset` of its first piece.
int ncChainData(const NcsMessage* reply, int offset) {
  // Only the first piece starts at `offset`; later ones start right after their header. A first
  // piece of length 100 with offset 60 adds 40, and a piece shorter than its start adds 0 instead
  // of reducing the total.
  int total = 0;
  for (const NcsMessage* piece = reply; piece; piece = piece->next, offset = kNcsHeaderSize)
    total += std::max(piece->length() - offset, 0);
  return total;
}

// Gathers the data of a reply chain into one buffer. The caller still owns the first piece
// afterwards and must release it; the later pieces are released here. The result is the number of
// bytes copied, or -1 if the data did not fit.
int nclGetRecord(NcsMessage* reply, int offset, std::span<uint8_t> destination) {
  if (!reply) return 0;
  size_t copied = 0;
  bool overflow = false;
  int from = offset;
  for (const NcsMessage* piece = reply; piece; piece = piece->next, from = kNcsHeaderSize) {
    const int available = piece->length() - from;
    // A negative count must not reach the cast below, where it would turn into a huge size.
    if (available <= 0) continue;
    const size_t take = std::min(static_cast<size_t>(available), destination.size() - copied);
    std::memcpy(destination.data() + copied, piece->wire() + from, take);
    copied += take;
    // With a destination of 100 bytes and pieces holding 80 and 40, the loop takes 80 and then 20.
    // The buffer is full and valid, but the result is -1.
    if (take < static_cast<size_t>(available)) overflow = true;
  }
  // What remains is a single message cut back to the part ahead of the data. The links are cleared
  // because releasing the first piece later must not reach the pieces released here.
  ncsMsgRelease(reply->next);
  reply->next = reply->nextCopy = nullptr;
  reply->setLength(std::min(offset, reply->length()));
  reply->header.piece = 0;
  return overflow ? -1 : static_cast<int>(copied);
}

// Sends a request, waits, and checks that the reply belongs to it. A mismatch is treated as
// damage, because replies would then no longer line up with requests; the connection is given up,
// not just the reply.
NcsMessage* ncRoundTrip(int n, NcsMessage* request) {
  // Kept in a local because the request is handed over to nclSendRecv and is not touched again.
  const int code = request->code();
  NcsMessage* reply = nclSendRecv(n, request);
  if (!reply) return nullptr;
  const NcsConnection* connection = ncsConnection(n);
  const uint16_t connId = reply->get16(10);
  // A connection id of 0 in the reply is accepted; only a different nonzero id counts as a
  // mismatch.
  if (reply->code() != code || (connId != 0 && connection && connId != connection->connId1)) {
    ncReplyDamaged(n, reply);
    return nullptr;
  }
  return reply;
}

// Nothing is sent here. The begin is only noted, and if the note is still set when
// ncrTransactionEnd runs, that end is answered locally without a message.
void ncrBegin(int n) {
  NcsConnection* connection = remoteOf(n);
  if (!connection) return;
  connection->net.deferred[kNcDeferBegin] = 1;
  // While this is set, ncrObjectUnlock collects releases instead of sending each one at once.
  connection->net.transactionOpen = 1;
  // A mark left by a transaction that ended without work and was never
  // collected must not swallow this transaction's end.
  connection->net.noRemoteWork = 0;
}

// Ends a transaction in one of two ways. A waiting call sends and takes the reply here; a call
// that does not wait only sends, and ncrPhaseCollect must pick up the reply later. An undo waits
// whatever the flag says.
int ncrTransactionEnd(int n, int kind, uint8_t callerByte, bool waitFlag, int32_t globalId,
                      const char* name) {
  NcsConnection* connection = remoteOf(n);
  if (!connection) return kNcNoReply;
  NcsNetState& net = connection->net;
  const bool waiting = kind == kNcEndUndo || waitFlag;
  // With waiting there is no separate prepare step. This returns before transactionOpen is
  // cleared, so the transaction stays open for the end that follows.
  if (kind == kNcEndPrepare && waiting) return 0;
  net.transactionOpen = 0;
  // The mark was set by an earlier phase of this same end: after a prepare that found no work, the
  // next phase has nothing to send either.
  if (net.noRemoteWork) return 0;
  if (net.deferred[kNcDeferBegin]) {
    net.deferred[kNcDeferBegin] = 0;
    // Tells ncrPhaseCollect that no reply is on its way. Example: begin, then prepare without
    // waiting, sets the mark; collect phase 1 returns 0, the second end returns 0 on the mark, and
    // collect phase 2 clears it. A waiting call has no later collect and needs no mark.
    if (!waiting) net.noRemoteWork = 1;
    return 0;
  }
  NcsMessage* request = newRequest(kNcrTransactionEnd, ncBufferSize(52));
  if (!request) return kNcNoReply;
  request->wire()[8] = static_cast<uint8_t>(kind);
  request->wire()[9] = callerByte;
  if (kind == kNcEndPrepare) {
    // The name has the bytes ahead of the id: seven characters and its end.
    if (globalId != -1) putBoundedText(*request, 40, 8, name);
    // The id is sent even when it is -1; only the name is left out then.
    request->put32(48, static_cast<uint32_t>(globalId));
  }
  if (!waiting) return nclSend(n, request) < 0 ? kNcNoReply : 0;
  return statusOf(ncRoundTrip(n, request));
}

// Second half of an end that did not wait. It must be called with the same waitFlag as that end,
// since with waiting the reply has already been taken there.
int ncrPhaseCollect(int n, int phase, bool waitFlag, int32_t* globalId) {
  NcsConnection* connection = remoteOf(n);
  if (!connection) return kNcNoReply;
  NcsNetState& net = connection->net;
  if (waitFlag || net.noRemoteWork) {
    // The mark has to outlive phase 1, because the end of the second phase still tests it.
    if (phase == 2) net.noRemoteWork = 0;
    return 0;
  }
  NcsMessage* reply = nclReceive(n);
  if (!reply) return kNcNoReply;
  // Only a caller that has no id yet, shown by -1, takes one from the reply. The id fills bytes 48
  // to 51, so 52 bytes are needed.
  if (phase == 1 && globalId && *globalId == -1 && reply->length() >= 52)
    *globalId = static_cast<int32_t>(reply->get32(48));
  return ncsMsgRelease(reply);
}

void ncrEndNotice(int n, bool code26) {
  NcsConnection* connection = remoteOf(n);
  // With the begin still pending the server has nothing to be told about.
  if (!connection || connection->net.deferred[kNcDeferBegin]) return;
  NcsMessage* request = newRequest(code26 ? kNcrEndNotice26 : kNcrEndNotice, ncBufferSize(40));
  if (!request) return;
  request->wire()[8] = kNcEndUndo;
  nclSend(n, request);
}

// Bit 0x08 of the kind decides whether a reply is awaited: 9, 10 and 12 have it, while 17, 18 and
// 20 do not and return 0 once sent. The kind must be one of the six in the table, which supplies
// the request code.
int ncrReleaseLocks(int n, int kind, uint8_t* serverByte, bool (*connectionProblem)(int n)) {
  NcsConnection* connection = remoteOf(n);
  if (!connection) return kNcNoReply;
  const NcsNetState& net = connection->net;
  // For these two kinds an unusable connection counts as done.
  if ((kind == 17 || kind == 12) && net.unusable) return 0;
  // Kind -> code and byte 8 (0: left clear).
  struct ReleaseRow {
    int kind;
    int code;
    int byte8;
  };
  static constexpr ReleaseRow kRows[] = {
      {9, kNcrReleaseWait, 0}, {10, kNcrReleaseWait2, 0}, {12, kNcrReleaseWait, 12},
      {17, kNcrRelease, 0},    {18, kNcrRelease2, 0},     {20, kNcrRelease, 20},
  };
  int code = 0;
  int byte8 = 0;
  for (const ReleaseRow& row : kRows)
    if (row.kind == kind) code = row.code, byte8 = row.byte8;
  NcsMessage* request = newRequest(code, ncBufferSize(40));
  if (!request) return kNcNoReply;
  request->wire()[8] = static_cast<uint8_t>(byte8);
  if (!(kind & 0x08)) {
    nclSend(n, request);
    return 0;
  }
  if (NcsMessage* reply = nclSendRecv(n, request)) {
    // Must be read before the release on the next line.
    if (kind == 9 && serverByte) *serverByte = reply->wire()[4];
    return ncsMsgRelease(reply);
  }
  // `net` is a reference, so this sees marks set during the failed exchange. For these two kinds a
  // known loss is reported as a plain missing reply, without asking the callback.
  if ((kind == 9 || kind == 12) && (net.lost || net.secondMark) && !net.unusable) return kNcNoReply;
  // If the callback confirms a problem, the pending condition bits are cleared and the failure is
  // reported through a message and its own result instead.
  if (connectionProblem && connectionProblem(n)) {
    condClearBits();
    msgn(kMsgNcLockCheck);
    return kNcDatabaseUnusable;
  }
  return kNcNoReply;
}

// Queues one release in the deferred block, as an id and a value in parallel arrays, both
// big-endian. Slot 3 puts its id 12 bytes into the ids and its value 6 bytes into the values.
void ncrObjectUnlock(int n, uint32_t recordId, uint16_t value) {
  NcsConnection* connection = remoteOf(n);
  if (!connection) return;
  uint8_t* block = connection->net.deferred;
  // A full block is emptied before the slot is chosen. The index has to be read after this, so
  // that it restarts at 0 and stays below kNcDeferMax.
  if (block[kNcDeferCount] >= kNcDeferMax) sendDeferredReleases(n);
  const int at = block[kNcDeferCount];
  putU32BE(block + kNcDeferIds + 4 * at, recordId);
  putU16BE(block + kNcDeferValues + 2 * at, value);
  block[kNcDeferCount] = static_cast<uint8_t>(at + 1);
  // Outside a transaction there is no later end to wait for, so the release goes out now.
  if (!connection->net.transactionOpen) sendDeferredReleases(n);
}

// Servers up to kOldRequestsLast get a shorter request that has no place for the table or the lock
// argument. The flags are adapted to the server's version first and sit at byte 44 in the old
// form, 52 in the new.
int ncrRecordLock(int n, int table, uint32_t recordId, int32_t lockArgument, uint8_t flags) {
  if (!remoteOf(n)) return kNcNoReply;
  const int version = versionOf(n);
  const uint8_t wireFlags = ncLockFlagsFor(version, flags);
  NcsMessage* request = nullptr;
  if (version <= kOldRequestsLast) {
    request = newRequest(kNcrRecordLockOld, ncBufferSize(48));
    if (!request) return kNcNoReply;
    request->put32(40, recordId);
    request->wire()[44] = wireFlags;
  } else {
    request = newRequest(kNcrRecordLock, ncBufferSize(56));
    if (!request) return kNcNoReply;
    request->put32(40, static_cast<uint32_t>(table));
    request->put32(44, recordId);
    request->put32(48, static_cast<uint32_t>(lockArgument));
    request->wire()[52] = wireFlags;
  }
  return statusOf(ncRoundTrip(n, request));
}

// Returns 1 if there is no remote connection, no buffer or no reply. In the plain form, receiving
// a reply at all gives 0, whatever its status; the status form passes the status on.
int ncrProbe(int n, bool statusForm) {
  if (!remoteOf(n)) return 1;
  NcsMessage* request = newRequest(kNcrProbe, statusForm ? ncBufferSize(40) : ncBufferSize(32));
  if (!request) return 1;
  NcsMessage* reply = nclSendRecv(n, request);
  if (!reply) return 1;
  const int status = ncsMsgRelease(reply);
  return statusForm ? status : 0;
}

int ncrServerTime(int n, int16_t out[6]) {
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrServerTime, ncBufferSize(52));
  if (!request) return kNcNoReply;
  NcsMessage* reply = replyOfLength(n, request, 52);
  if (!reply) return kNcNoReply;
  // Six 16-bit values from byte 40 end exactly at 52, the length demanded above. On failure `out`
  // is left untouched.
  for (int i = 0; i < 6; ++i) out[i] = static_cast<int16_t>(reply->get16(40 + 2 * i));
  return ncsMsgRelease(reply);
}

int ncrSchemaStamp(int n, uint32_t* stamp) {
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrSchemaStamp, ncBufferSize(44));
  if (!request) return kNcNoReply;
  // The stamp goes both ways: the caller's value is sent, and the server's replaces it only after
  // a reply of full length.
  request->put32(40, *stamp);
  NcsMessage* reply = replyOfLength(n, request, 44);
  if (!reply) return kNcNoReply;
  *stamp = reply->get32(40);
  ncsMsgRelease(reply);
  return 0;
}

int ncrSequenceTouch(int n) {
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrSequenceTouch, ncBufferSize(48));
  if (!request) return kNcNoReply;
  // The result is a 32-bit value at the unaligned byte 41, so it ends at 45. The same place and
  // minimum apply to ncrSequenceDefine.
  NcsMessage* reply = replyOfLength(n, request, 45);
  if (!reply) return noReplyInterrupt();
  const int result = static_cast<int32_t>(reply->get32(41));
  ncsMsgRelease(reply);
  return result;
}

int ncrSequenceDefine(int n, const NcSequenceDefinition& definition) {
  if (!remoteOf(n)) return kNcNoReply;
  // The definition's 129 bytes run from byte 70: the request holds them.
  NcsMessage* request = newRequest(kNcrSequenceDefine, ncBufferSize(70 + 129));
  if (!request) return kNcNoReply;
  request->wire()[40] = definition.callerByte;
  // The five values are packed without gaps at 41, 45, 49, 53 and 57, which puts the 16-bit value
  // at 61 and the single byte at 63.
  for (int i = 0; i < 5; ++i) request->put32(41 + 4 * i, static_cast<uint32_t>(definition.values[i]));
  request->put16(61, static_cast<uint16_t>(definition.value16));
  request->wire()[63] = definition.byte;
  std::memcpy(request->wire() + 70, definition.text, sizeof definition.text);
  NcsMessage* reply = replyOfLength(n, request, 45);
  if (!reply) return noReplyInterrupt();
  const int result = static_cast<int32_t>(reply->get32(41));
  ncsMsgRelease(reply);
  return result;
}

// `value` is optional and goes both ways: null sends 0, and otherwise the reply's value overwrites
// it whatever the result is. The name has 33 bytes, so up to 32 characters and the end.
int ncrSequenceByName(int n, int operation, const char* name, int32_t* value) {
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrSequenceByName, ncBufferSize(84));
  if (!request) return kNcNoReply;
  request->wire()[40] = static_cast<uint8_t>(operation);
  request->put32(41, static_cast<uint32_t>(value ? *value : 0));
  putBoundedText(*request, 51, 84 - 51, name);
  NcsMessage* reply = replyOfLength(n, request, 49);
  if (!reply) return noReplyInterrupt();
  const int result = static_cast<int32_t>(reply->get32(41));
  if (value) *value = static_cast<int32_t>(reply->get32(45));
  ncsMsgRelease(reply);
  return result;
}

int ncrTransactionInfo(int n, int32_t out[4]) {
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrTransactionInfo, ncBufferSize(60));
  if (!request) return kNcNoReply;
  NcsMessage* reply = replyOfLength(n, request, 60);
  if (!reply) return kNcNoReply;
  const int result = static_cast<int32_t>(reply->get32(40));
  // The result at 40 and four values at 44, 48, 52 and 56 fill the reply up to byte 60.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int32_t>(reply->get32(44 + 4 * i));
  ncsMsgRelease(reply);
  return result;
}

namespace {

// Shared by create and update. Fields are packed without alignment, so a change of one width moves
// those after it. The replies carry value, a and b at the same positions, 44, 50 and 54.
NcsMessage* storageObjectRequest(int code, const NcStorageObject& object) {
  NcsMessage* request = newRequest(code, ncBufferSize(68));
  if (!request) return nullptr;
  request->put32(40, static_cast<uint32_t>(object.number));
  request->put16(44, static_cast<uint16_t>(object.value));
  request->put32(46, static_cast<uint32_t>(object.kind));
  request->put32(50, static_cast<uint32_t>(object.a));
  request->put32(54, static_cast<uint32_t>(object.b));
  request->wire()[58] = object.byte;
  request->put16(59, static_cast<uint16_t>(object.value2));
  request->put32(61, static_cast<uint32_t>(object.value3));
  return request;
}

}  // namespace

// Updates the object in place from the reply. Old servers know two kinds, each with its own
// request; for another kind nothing is sent and 0 is returned with the object unchanged.
int ncrObjectCreate(int n, NcStorageObject& object) {
  if (!remoteOf(n)) return kNcNoReply;
  const int version = versionOf(n);
  if (version <= kOldRequestsLast) {
    NcsMessage* request = nullptr;
    if (object.kind == 1) {
      request = newRequest(kNcrObjectCreateOld1, ncBufferSize(40));
    } else if (object.kind == 2) {
      request = newRequest(kNcrObjectCreateOld2, ncBufferSize(ncDataOffset(version)));
      if (request) request->wire()[44] = object.byte;
    } else {
      return 0;
    }
    if (!request) return kNcNoReply;
    NcsMessage* reply = ncRoundTrip(n, request);
    if (!reply) return kNcNoReply;
    // The old reply carries the value as its status, so the status cannot be used as an error
    // result here.
    object.value = static_cast<int16_t>(ncsMsgRelease(reply));
    return 0;
  }
  NcsMessage* request = storageObjectRequest(kNcrObjectCreate, object);
  if (!request) return kNcNoReply;
  // `b` is the last field read and ends at byte 58.
  NcsMessage* reply = replyOfLength(n, request, 58);
  if (!reply) return kNcNoReply;
  object.value = static_cast<int16_t>(reply->get16(44));
  object.a = static_cast<int32_t>(reply->get32(50));
  object.b = static_cast<int32_t>(reply->get32(54));
  return ncsMsgRelease(reply);
}

int ncrObjectUpdate(int n, NcStorageObject& object) {
  if (!remoteOf(n)) return kNcNoReply;
  // Old servers have no update request; 1 is returned without sending anything.
  if (versionOf(n) <= kOldRequestsLast) return 1;
  NcsMessage* request = storageObjectRequest(kNcrObjectUpdate, object);
  if (!request) return kNcNoReply;
  NcsMessage* reply = replyOfLength(n, request, 58);
  if (!reply) return kNcNoReply;
  const int status = reply->status();
  const uint16_t value = reply->get16(44);
  const int32_t a = static_cast<int32_t>(reply->get32(50));
  ncsMsgRelease(reply);
  // `a` is the result only if both status and value are 0. With status 0 and a nonzero value the
  // caller gets 0.
  if (status != 0 || value != 0) return status;
  return a;
}

// Sent without waiting, so the caller learns nothing of the outcome. Old servers are told only
// about kind 2, with the value at byte 50 instead of 44.
void ncrObjectDelete(int n, const NcStorageObject& object) {
  if (!remoteOf(n)) return;
  const int version = versionOf(n);
  NcsMessage* request = nullptr;
  if (version > kOldRequestsLast) {
    request = newRequest(kNcrObjectDelete, ncBufferSize(68));
    if (!request) return;
    request->put32(40, static_cast<uint32_t>(object.number));
    request->put16(44, static_cast<uint16_t>(object.value));
    request->put32(46, static_cast<uint32_t>(object.kind));
  } else if (object.kind == 2) {
    request = newRequest(kNcrObjectDeleteOld, ncBufferSize(ncDataOffset(version)));
    if (!request) return;
    request->put16(50, static_cast<uint16_t>(object.value));
  } else {
    return;
  }
  nclSend(n, request);
}

int ncrSetUserId(int n, const char* user) {
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrSetUserId, ncBufferSize(140));
  if (!request) {
    msgn(kMsgNcNoUserBuffer);
    return -1;
  }
  putBoundedText(*request, 46, 13, user);
  return nclSend(n, request) < 0 ? kNcNoReply : 0;
}

int ncrLogLine(int n, const char* text) {
  if (!remoteOf(n) || !text) return 0;
  const NcsPool* pool = ncsPool();
  // The text is cut to what one message of the pool can carry behind byte 40, with one byte kept
  // for its end.
  const size_t room = static_cast<size_t>(pool->maxMessage + kNcsHeaderSize - 40 - 4 - 1);
  const size_t length = std::min(std::strlen(text), room);
  // The size is given directly and includes the local part, as newRequest expects. It has to cover
  // the 40 bytes ahead of the text and the terminator too.
  NcsMessage* request = newRequest(kNcrLogLine, static_cast<int>(length) + 112);
  if (!request) return kNcNoReply;
  std::memcpy(request->wire() + 40, text, length);
  request->wire()[40 + length] = 0;
  return nclSend(n, request) < 0 ? kNcNoReply : 0;
}

// Drops the noted begin and the queued releases without sending them, then drains the connection.
// A result of 1 means it is unusable, and ncrReleaseLocks will then answer kinds 12 and 17 without
// a request.
int ncrFlushPending(int n) {
  NcsConnection* connection = remoteOf(n);
  if (!connection) return 0;
  connection->net.deferred[kNcDeferBegin] = 0;
  connection->net.deferred[kNcDeferCount] = 0;
  if (ncsDrain(n) == kUnusable) {
    connection->net.unusable = 1;
    return 1;
  }
  // Clearing this also lets ncrReset send a shutdown again.
  connection->net.lost = 0;
  return 0;
}

void ncrReset(int n, int status) {
  // The lost mark makes the shutdown go out once: it is set before the send, and further resets
  // skip this until ncrFlushPending clears it. The condition bits are cleared in either case, for
  // local connections too.
  if (NcsConnection* connection = remoteOf(n); connection && !connection->net.lost) {
    connection->net.lost = 1;
    ncsSendShutdown(n, status);
  }
  condClearBits();
}

// ---- Index information ------------------------------------------------------------

int ncrIndexInfo(int n, const NcIndexInfoRequest& r, NcIndexInfo& out) {
  out = NcIndexInfo{};
  // A request that does not fit is no error: the result is 0 with `local` set, and no server is
  // asked. Callers must test `local` before using the lists.
  if (!ncIndexInfoFits(r)) {
    out.local = true;
    return 0;
  }
  if (!remoteOf(n)) return kNcNoReply;
  NcsMessage* request = newRequest(kNcrIndexInfo, ncBufferSize(60));
  if (!request) return kNcNoReply;
  request->put32(40, static_cast<uint32_t>(r.value1));
  request->put32(44, static_cast<uint32_t>(r.value2));
  request->put16(48, static_cast<uint16_t>(r.indexes));
  request->put16(50, static_cast<uint16_t>(r.fields));
  request->put16(52, static_cast<uint16_t>(r.components));
  // Only these two flag bits are passed to the server.
  request->wire()[54] = r.flags & 0x18;
  NcsMessage* reply = ncRoundTrip(n, request);
  if (!reply) return noReplyInterrupt();
  // A status of 0 or more is also the number of data bytes in the reply; a negative one is an
  // error.
  const int status = reply->status();
  if (status < 0) return ncsMsgRelease(reply);
  // The reply can hold no more than the counts asked for.
  const int most = (r.indexes + 1) * kNcIndexEntrySize + (r.fields + 1) * kNcFieldEntrySize +
                   (r.indexes + r.components) * kNcComponentEntrySize;
  // Both checks come before the buffer is allocated with the size the server named. For 2 indexes,
  // 3 fields and 4 components the limit is 3 index, 4 field and 6 component entries, the extra
  // ones being terminators, with one component terminator per index.
  if (status > most || ncChainData(reply, 60) != status) return ncReplyDamaged(n, reply);
  std::vector<uint8_t> data(static_cast<size_t>(status));
  nclGetRecord(reply, 60, data);
  ncsMsgRelease(reply);
  // The reply is already released, so null is passed and the loss is reported with code 0.
  if (!ncDecodeIndexInfo(data, r.indexes, r.fields, out)) return ncReplyDamaged(n, nullptr);
  return 0;
}

// Reads three consecutive big-endian tables: index entries, field entries and component entries.
// False means the data contradicts itself; `out` may then be partly filled and should not be used.
bool ncDecodeIndexInfo(std::span<const uint8_t> data, int indexes, int fields, NcIndexInfo& out) {
  // These readers do not check bounds, so the whole entry must be known to lie inside the data
  // before they are called.
  auto u16 = [&](size_t at) { return static_cast<uint16_t>((data[at] << 8) | data[at + 1]); };
  auto u32 = [&](size_t at) { return (uint32_t{u16(at)} << 16) | u16(at + 2); };
  size_t at = 0;
  // Index entries up to the terminating one (number -1).
  for (int i = 0; i <= indexes; ++i, at += kNcIndexEntrySize) {
    if (at + kNcIndexEntrySize > data.size()) return false;
    const int16_t number = static_cast<int16_t>(u16(at + 12));
    if (number == -1) break;
    if (i == indexes) return false;  // no terminator where the count says
    NcIndexEntry entry{};
    // This counts component entries, not bytes; it is scaled by the entry size further down. The
    // name position, by contrast, is a byte offset from the start of the data.
    entry.componentsAt = u32(at);
    const uint32_t nameAt = u32(at + 8);
    // A name position outside the data leaves the name empty instead of failing. The length search
    // stops at the end of the data, so an unterminated name cannot run past it.
    if (nameAt < data.size()) {
      const auto* text = reinterpret_cast<const char*>(data.data() + nameAt);
      entry.name.assign(text, strnlen(text, data.size() - nameAt));
    }
    entry.number = number;
    entry.value1 = u16(at + 14);
    entry.value2 = u16(at + 18);
    entry.flags = data[at + 16];
    entry.current = data[at + 17];
    // One index without this bit is enough to set the mark for the whole answer.
    if (!(entry.flags & 0x04)) out.needsAttention = true;
    out.indexes.push_back(std::move(entry));
  }
  // The break left `at` on the terminating entry, which still has to be stepped over to reach the
  // fields. The same is done after the field loop.
  at += kNcIndexEntrySize;
  // Field entries up to the one whose byte 10 is zero.
  for (int i = 0; i <= fields; ++i, at += kNcFieldEntrySize) {
    if (at + kNcFieldEntrySize > data.size()) return false;
    if (data[at + 10] == 0) break;
    // With 3 fields asked for, entries 0 to 2 may be fields and entry 3 has to be the terminator.
    if (i == fields) return false;
    out.fields.push_back({u32(at), u32(at + 4), u16(at + 8), data[at + 10], data[at + 11]});
  }
  at += kNcFieldEntrySize;
  const size_t components = at <= data.size() ? (data.size() - at) / kNcComponentEntrySize : 0;
  for (NcIndexEntry& index : out.indexes) {
    // An index's components run from its start up to an entry with bit 0x01 in byte 3, which is
    // not itself a component. Start 4 with the mark on entry 6 yields entries 4 and 5. Running out
    // of entries before a mark is an error.
    for (size_t c = index.componentsAt;; ++c) {
      if (c >= components) return false;
      const size_t entry = at + c * kNcComponentEntrySize;
      if (data[entry + 3] & 0x01) break;
      index.fields.push_back(u16(entry));
    }
  }
  // A field's byte 11 tells which kinds of index use it.
  for (NcFieldEntry& field : out.fields) {
    // The two bits are cleared first so that the result depends only on the indexes decoded here.
    // A field used by one index with flag 0x08 and by another without it ends up with both, 0x0C.
    field.flags2 &= static_cast<uint8_t>(~0x0C);
    for (const NcIndexEntry& index : out.indexes)
      if (std::find(index.fields.begin(), index.fields.end(), field.position) != index.fields.end())
        field.flags2 |= (index.flags & 0x08) ? 0x04 : 0x08;
  }
  return true;
}
