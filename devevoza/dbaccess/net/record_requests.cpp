// The record and key requests of a remote DEVEVOZA database: the shared
// request prefix, keys in their wire form, record images split over
// several messages and gathered back from a reply chain, the value cells
// and the payload of a query, and the decoding of record replies (one
// record, or one followed by more for the caller's prefetch list).
#include <algorithm>
#include <bit>
#include <cstring>

#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"

// Value cells travel in the host's byte order; both ends are little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

// Wire length a piece of a split record may have below the largest message.
constexpr int kPieceHeadroom = 48;
constexpr uint8_t kValueOnWire = 0x04;  // attribute bit of a wire-ready cell

// The statuses that leave the caller's image with its buffer.
constexpr int kKeepImageStatuses[] = {-1,    -1216, -1230, -1300, -1398, -1399, -1451,
                                      -1452, -1454, -1457, -1471, -1472, -1474, -30046};

int recordVersion(int n) {
  const NcsConnection* connection = ncsConnection(n);
  return connection ? connection->acceptedVersion : 0;
}

// Writes the prefix fields every piece of the request shares.
void putSharedPrefix(NcsMessage& m, const NcRecordRequest& r, int version) {
  m.wire()[44] = r.options;
  m.wire()[45] = r.findMode;
  m.wire()[46] = ncLockFlagsFor(version, r.lockFlags);
  // Byte 47 tells a request without a cursor from one whose cursor is still -1, since both carry
  // 0xFFFF at byte 48.
  m.wire()[47] = r.cursor ? 0 : 1;
  m.put16(48, static_cast<uint16_t>(r.cursor ? *r.cursor : -1));
  m.put16(50, r.indexNumber);
  m.put16(52, r.maxRecord);
  m.put16(62, r.queryValue);
  m.put16(66, r.queryFlags);
  // Only a request with data has payload offsets. In a request without data, bytes 58 onward are
  // where the keys go.
  if (!r.data.empty()) {
    m.put16(58, r.payloadOffsets[0]);
    m.put16(60, r.payloadOffsets[1]);
  }
}

// The request mark of byte 65; the prefix of an old server ends at 60,
// where its data begins, and carries none.
void putRequestMark(NcsMessage& m, int dataOffset) {
  if (dataOffset > 65) m.wire()[65] |= kNcRequestMark;
}

// The fields only the first piece carries.
void putFirstPiece(NcsMessage& m, const NcRecordRequest& r, int dataOffset) {
  m.setCode(r.code);
  m.put32(40, r.recordId);
  // Gives the length of the whole data, not the share that fits into this piece.
  m.put16(54, static_cast<uint16_t>(r.data.size()));
  m.put16(56, r.callerValue);
  putRequestMark(m, dataOffset);
}

// Builds either a data request or a key request. With data, nclPutRecord makes the chain and the
// keys are merely checked, not sent; without data, one message carries the prefix and up to two
// keys. Null means a bad key, no buffer or no chain.
NcsMessage* buildRecordRequest(int n, const NcRecordRequest& r) {
  const int version = recordVersion(n);
  const int dataOffset = ncDataOffset(version);
  const int lowKey = r.key ? ncKeyWireSize(*r.key) : 0;
  const int highKey = r.highKey ? ncKeyWireSize(*r.highKey) : 0;
  // A wire size of 0 marks a key that is empty or too long. Refusing it before a buffer is taken
  // leaves nothing to release.
  if ((r.key && lowKey == 0) || (r.highKey && highKey == 0)) return nullptr;
  if (!r.data.empty()) {
    // base is only a template: nclPutRecord copies its header and prefix into new buffers, and it
    // is released whether or not that worked.
    NcsMessage* base = ncsRequestGet2(ncBufferSize(dataOffset));
    if (!base) return nullptr;
    base->setLength(dataOffset);
    putSharedPrefix(*base, r, version);
    NcsMessage* chain = nclPutRecord(*base, dataOffset, r.data);
    ncsMsgRelease(base);
    if (!chain) {
      msgn(kMsgNcNoChain);
      return nullptr;
    }
    // Runs after the split so that the request code reaches the first piece alone. The later
    // pieces copied the template's header while its code was still 0, which is kNcsContinuation.
    putFirstPiece(*chain, r, dataOffset);
    return chain;
  }
  const int wire = dataOffset + lowKey + highKey;
  NcsMessage* m = ncsRequestGet2(ncBufferSize(wire));
  if (!m) return nullptr;
  m->setLength(wire);
  putSharedPrefix(*m, r, version);
  putFirstPiece(*m, r, dataOffset);
  // Keys go last: from byte 58, the high key right after the low one.
  if (r.key) nclPutKey(m->wire() + 58, *r.key);
  // lowKey is 0 when there is no low key, so a high key on its own starts at byte 58.
  if (r.highKey) nclPutKey(m->wire() + 58 + lowKey, *r.highKey);
  return m;
}

// Decides how ncrRecord reads a reply. For these codes it is decoded as a record, whose length the
// status or the field at byte 54 gives; for the others only the status and the record id are
// taken.
bool returnsRecord(int code) {
  switch (code) {
    case kNcrFind:
    case kNcrBracket:
    case kNcrBracket2:
    case kNcrBracket3:
    case kNcrBracket4:
    case kNcrQueryNext:
    case kNcrFetch:
      return true;
    default:
      return false;
  }
}

// Reads the extra records of a multi-record reply from `data`; false when
// one runs past the data.
bool readExtraRecords(std::span<const uint8_t> data, std::vector<NcPrefetched>* out) {
  size_t at = 0;
  // u16 does not check the range itself, so each read must be preceded by a need for at least as
  // many bytes.
  auto need = [&](size_t bytes) { return at + bytes <= data.size(); };
  auto u16 = [&]() {
    const uint16_t value = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
    at += 2;
    return value;
  };
  if (!need(2)) return false;
  const int count = u16();
  for (int i = 0; i < count; ++i) {
    // An entry is a flag byte, a 2-byte value if flag 0x02 is set, a 4-byte record id, a 2-byte
    // length and the image. With the value and a 10-byte image it takes 1 + 2 + 6 + 10 = 19 bytes.
    if (!need(1)) return false;
    const uint8_t flags = data[at++];
    int16_t value = 0;
    if (flags & 0x02) {
      if (!need(2)) return false;
      value = static_cast<int16_t>(u16());
    }
    if (!need(6)) return false;
    const uint32_t recordId = (uint32_t{u16()} << 16) | u16();
    const int length = u16();
    if (!need(static_cast<size_t>(length))) return false;
    // Without a list the entries are still walked, so a damaged reply is noticed even when nobody
    // wants the extra records.
    if (out) {
      NcPrefetched record{recordId, value, (flags & 0x08) != 0, (flags & 0x01) == 0, {}};
      record.image.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
      out->push_back(std::move(record));
    }
    at += static_cast<size_t>(length);
  }
  // Bytes left over after the last counted entry are not an error.
  return true;
}

// Decodes a record reply into the target: the length, the negative status,
// or kNcNoReply when the reply is damaged.
int decodeRecordReply(int n, NcsMessage* reply, int dataOffset, NcRecordTarget& target) {
  const int status = reply->status();
  const uint8_t options = reply->wire()[44];
  // For the listed statuses the caller's image stays untouched; for all others it is emptied
  // first, so an error cannot leave an old record looking like a new one.
  target.kept = target.image && ncStatusKeepsImage(status);
  if (target.image && !target.kept) target.image->clear();
  if (options & kNcReplyMore) {
    // The reply holds the first record, whose length is at byte 54, and then the extra ones. With
    // a total of 190 and a first length of 100, the image gets 100 bytes and the other 90 are read
    // as extra records.
    const int total = ncChainData(reply, dataOffset);
    const int first = reply->get16(54);
    std::vector<uint8_t> all(static_cast<size_t>(std::max(total, 0)));
    // first must not exceed total, or the span below would start past the data. A negative total
    // fails here too, since first is never negative.
    if (first > total || nclGetRecord(reply, dataOffset, all) != total) return ncReplyDamaged(n, reply);
    const std::span<const uint8_t> rest(all.data() + first, all.size() - static_cast<size_t>(first));
    const size_t before = target.prefetch ? target.prefetch->size() : 0;
    if (!readExtraRecords(rest, target.prefetch)) {
      // Takes back the entries added before the damage was found. A list that held 3 records has 3
      // again, and those from earlier replies survive.
      if (target.prefetch) target.prefetch->resize(before);
      return ncReplyDamaged(n, reply);
    }
    if (target.prefetch && status != 0) target.prefetchStatus = status;
    if (target.image && !target.kept) target.image->assign(all.begin(), all.begin() + first);
    target.recordId = reply->get32(40);
    if (options & kNcReplyLocked) target.locked = true;
    ncsMsgRelease(reply);
    // In this form a status of 0 or more is not the record's length, so the first length is
    // returned in its place; a negative status goes out unchanged.
    return status < 0 ? status : first;
  }
  // Here the status is the record's length. One above the limit copies nothing and leaves the
  // record id alone, but it is still returned, so the caller can see how long the record is.
  if (status >= 0 && status <= target.limit) {
    target.recordId = reply->get32(40);
    // The chain must hold the record exactly: more or less is damage.
    if (ncChainData(reply, dataOffset) != status) return ncReplyDamaged(n, reply);
    std::vector<uint8_t> scratch;
    std::vector<uint8_t>& image = target.image ? *target.image : scratch;
    image.resize(static_cast<size_t>(status));
    nclGetRecord(reply, dataOffset, image);
  }
  if (options & kNcReplyLocked) target.locked = true;
  ncsMsgRelease(reply);
  return status;
}

}  // namespace

bool ncStatusKeepsImage(int status) {
  return std::find(std::begin(kKeepImageStatuses), std::end(kKeepImageStatuses), status) !=
         std::end(kKeepImageStatuses);
}

int ncKeyWireSize(const KeyValue& key) {
  // The first key byte is the length, and it counts itself: with 5 there, nclPutKey copies that
  // byte and the 4 after it, and the wire form takes 4 + 5 = 9 bytes. 0 stands for a key that
  // cannot be sent.
  const int length = key.key[0];
  return length == 0 || length > kKeyValueMax ? 0 : 4 + length;
}

int nclPutKey(uint8_t* destination, const KeyValue& key) {
  const int size = ncKeyWireSize(key);
  // Nothing is written for such a key. Otherwise the destination must have room for ncKeyWireSize
  // bytes.
  if (size == 0) return 0;
  destination[0] = static_cast<uint8_t>(key.index >> 8);
  destination[1] = static_cast<uint8_t>(key.index);
  destination[2] = static_cast<uint8_t>(key.componentCount);
  destination[3] = key.leadByte;
  std::memcpy(destination + 4, key.key, static_cast<size_t>(size - 4));
  return size;
}

// Splits data over as many of the largest buffers as it needs and returns the chain, which the
// caller then owns; null if a buffer is missing. The message must hold at least offset bytes, and
// offset must stay below the pool's maxMessage less 48, or no room for data remains.
NcsMessage* nclPutRecord(const NcsMessage& message, int offset, std::span<const uint8_t> data) {
  const NcsPool* pool = ncsPool();
  if (!pool) return nullptr;
  const int pieceMost = pool->maxMessage - kPieceHeadroom;
  NcsMessage* first = nullptr;
  NcsMessage* last = nullptr;
  size_t placed = 0;
  int start = offset;
  int number = 0;
  // The loop runs at least once, so empty data still gives one piece with the header and prefix.
  do {
    NcsMessage* piece = ncsMsgGet(kNcsAskLargest);
    if (!piece) {
      // Gives back the pieces built so far; when the very first buffer is missing, first is null
      // and this does nothing.
      ncsMsgRelease(first);
      return nullptr;
    }
    // The first piece copies everything before the data, header and prefix; later ones copy just
    // the 20-byte header, because start is lowered at the end of the first round.
    std::memcpy(piece->wire(), message.wire(), static_cast<size_t>(start));
    // With maxMessage 1024 a piece ends at 976. From offset 68 the first piece takes 908 bytes and
    // a later one up to 956, so 2000 bytes go out as 908, 956 and 136.
    const size_t take = std::min(data.size() - placed, static_cast<size_t>(pieceMost - start));
    std::memcpy(piece->wire() + start, data.data() + placed, take);
    placed += take;
    piece->setLength(start + static_cast<int>(take));
    piece->header.piece = static_cast<uint8_t>(++number);
    piece->header.lastPiece = 0;
    if (last)
      last->next = last->nextCopy = piece;
    else
      first = piece;
    last = piece;
    start = kNcsHeaderSize;
  } while (placed < data.size());
  // A message in one piece carries piece number 0. Only a real chain is numbered from 1 and has
  // the last mark on its final piece.
  if (number == 1)
    first->header.piece = 0;
  else
    last->header.lastPiece = 1;
  return first;
}

void ncValueToHost(ValueCell* value) {
  // The bit makes a second call on the same cell do nothing. It is set for cells of every type,
  // though only logical ones change.
  if (value->attributes & kValueOnWire) return;
  value->attributes |= kValueOnWire;
  if (value->type != kTypeLogical) return;
  // A logical is widened in place from 2 to 4 bytes with its sign, so -1 stays -1. The value area
  // must therefore have room for 4 bytes.
  int16_t narrow = 0;
  std::memcpy(&narrow, value->value, sizeof narrow);
  const int32_t wide = narrow;
  std::memcpy(value->value, &wide, sizeof wide);
}

namespace {

// A character value in the database's code page, in a cell of its own
// (grown for the longest conversion); the value itself otherwise.
const ValueCell* inDatabaseCodePage(const ValueCell* value, const CpTable* conversion,
                                    std::vector<uint8_t>& room) {
  // Values of other types, and empty ones, need no conversion and are returned as they are. A
  // converted cell lives in room and is valid only until the next call that uses the same room.
  if (!conversion || value->type != kTypeCharacter || value->length <= 0) return value;
  // The room beyond the cell's 16 bytes holds the longest result, its NUL
  // and the growth margin the conversion asks for.
  const size_t capacity = std::min<size_t>(cpMaxLength(static_cast<size_t>(value->length), conversion) + 16, 0xFFFF);
  room.assign(sizeof(ValueCell) + capacity, 0);
  auto* cell = reinterpret_cast<ValueCell*>(room.data());
  std::memcpy(cell, value, itemDataSize(value));
  cell->capacity = static_cast<uint16_t>(capacity);
  int change = 0;
  // If the conversion fails, the original value is returned and goes out in its old code page.
  return cpConvertValue(cell, conversion, kCpGrowCell, &change) == 0 ? cell : value;
}

}  // namespace

// Writes a value section: count, base, a table of 4-byte offsets with count + base entries, and
// then the cells. Returns the section's size in bytes.
int ncgdittm(std::vector<uint8_t>& payload, int offset, const ValueCell* const* values, int count,
             int base, const CpTable* conversion) {
  // A negative offset appends the section to what the payload already holds.
  const size_t start = offset < 0 ? payload.size() : static_cast<size_t>(offset);
  const size_t entries = static_cast<size_t>(count + base);
  // The table gets its full size before any cell is placed. When appending, the base entries at
  // its end stay zero, since the loop below fills only the first count.
  payload.resize(start + 4 + 4 * entries);
  auto put16 = [&](size_t at, uint16_t v) {
    payload[at] = static_cast<uint8_t>(v >> 8);
    payload[at + 1] = static_cast<uint8_t>(v);
  };
  put16(start, static_cast<uint16_t>(count));
  put16(start + 2, static_cast<uint16_t>(base));
  std::vector<uint8_t> room;
  for (int i = 0; i < count; ++i) {
    const ValueCell* value = inDatabaseCodePage(values[i], conversion, room);
    const size_t at = payload.size();
    const size_t size = itemDataSize(value);
    // Cells are padded to a multiple of 4 bytes: one of 18 takes 20, and the next starts aligned
    // relative to the payload.
    payload.resize(at + (size + 3) / 4 * 4);
    std::memcpy(payload.data() + at, value, size);
    // Works on the copy inside the payload, so the caller's value keeps its form. The pointer is
    // taken after the resize, which may have moved the bytes.
    ncValueToHost(reinterpret_cast<ValueCell*>(payload.data() + at));
    const size_t entry = start + 4 + 4 * static_cast<size_t>(i);
    // Offsets count from the start of the payload, not of the section. With 20 bytes already
    // there, count 2 and base 0, the table ends at 20 + 4 + 8 = 32, so the first entry holds 32.
    put16(entry, static_cast<uint16_t>(at >> 16));
    put16(entry + 2, static_cast<uint16_t>(at));
  }
  return static_cast<int>(payload.size() - start);
}

// Sends one request and reads its reply into target, which may be null. The result is the reply's
// status or record length, or kNcNoReply when the connection is not remote, the request cannot be
// built or no reply comes.
int ncrRecord(int n, const NcRecordRequest& request, NcRecordTarget* target) {
  const NcsConnection* connection = ncsConnection(n);
  if (!connection || !connection->remote) return kNcNoReply;
  const int dataOffset = ncDataOffset(connection->acceptedVersion);
  NcsMessage* message = buildRecordRequest(n, request);
  if (!message) return kNcNoReply;
  NcsMessage* reply = ncRoundTrip(n, message);
  if (!reply) return kNcNoReply;
  // The server's cursor id is stored whatever the status says, and it must be read now because the
  // decoding below releases the reply.
  if (request.cursor) *request.cursor = static_cast<int16_t>(reply->get16(48));
  NcRecordTarget none;
  NcRecordTarget& out = target ? *target : none;
  if (request.code == kNcrQueryNext) out.cursorValue = static_cast<int16_t>(reply->get16(50));
  if (returnsRecord(request.code)) return decodeRecordReply(n, reply, dataOffset, out);
  out.recordId = reply->get32(40);
  return ncsMsgRelease(reply);
}

int ncrCreate(int n, uint16_t callerValue, std::span<const uint8_t> image, uint32_t* recordId) {
  NcRecordRequest request;
  request.code = kNcrCreate;
  request.callerValue = callerValue;
  request.data = image;
  NcRecordTarget target;
  const int status = ncrRecord(n, request, &target);
  // The caller's record id is written only on status 0; after an error it keeps its old value.
  if (status == 0 && recordId) *recordId = target.recordId;
  return status;
}

int ncrUpdate(int n, uint32_t recordId, uint16_t callerValue, std::span<const uint8_t> image) {
  NcRecordRequest request;
  request.code = kNcrUpdate;
  request.recordId = recordId;
  request.callerValue = callerValue;
  request.data = image;
  return ncrRecord(n, request, nullptr);
}

int ncrDelete(int n, uint32_t recordId, uint16_t callerValue) {
  NcRecordRequest request;
  request.code = kNcrDelete;
  request.recordId = recordId;
  request.callerValue = callerValue;
  return ncrRecord(n, request, nullptr);
}

int ncrKey(int n, bool create, uint32_t recordId, uint16_t callerValue, const KeyValue& key) {
  NcRecordRequest request;
  request.code = create ? kNcrKeyCreate : kNcrKeyDelete;
  request.recordId = recordId;
  request.callerValue = callerValue;
  request.key = &key;
  return ncrRecord(n, request, nullptr);
}

// Tells the server to drop the cursor and does not wait for an answer. The caller's id becomes -1
// even when the connection is not remote or no buffer was available.
void ncrCursorRelease(int n, int16_t* cursor, uint16_t callerValue) {
  const NcsConnection* connection = ncsConnection(n);
  if (connection && connection->remote) {
    const int wire = ncDataOffset(connection->acceptedVersion);
    if (NcsMessage* m = ncsRequestGet2(ncBufferSize(wire))) {
      m->setLength(wire);
      m->setCode(kNcrCursorRelease);
      m->put16(48, static_cast<uint16_t>(*cursor));
      m->put16(56, callerValue);
      putRequestMark(*m, wire);
      nclSend(n, m);
    }
  }
  *cursor = -1;
}

namespace {

// A reply of pairs of u32: the pair count, the pairs in host order, or -1
// when the reply's data does not hold what its status says.
int replyPairs(NcsMessage* reply, int dataOffset, std::vector<uint32_t>& pairs) {
  const int status = reply->status();
  // A negative status is passed through, so a result of -1 can be the server's own; ncrNameKey
  // looks at the status again to tell it from damage.
  if (status < 0) return status;
  // The status counts bytes, 8 to a pair: 24 gives 6 numbers and 3 pairs. Data beyond that count
  // is ignored, while less is damage.
  if (status % 8 != 0 || ncChainData(reply, dataOffset) < status) return -1;
  std::vector<uint8_t> bytes(static_cast<size_t>(ncChainData(reply, dataOffset)));
  nclGetRecord(reply, dataOffset, bytes);
  pairs.resize(static_cast<size_t>(status / 4));
  for (size_t i = 0; i < pairs.size(); ++i)
    pairs[i] = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) |
               (uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
  return status / 8;
}

}  // namespace

int ncrNameKey(int n, const KeyValue& key, uint32_t recordId, uint32_t (*out)[2]) {
  const NcsConnection* connection = ncsConnection(n);
  if (!connection || !connection->remote) return kNcNoReply;
  NcRecordRequest request;
  request.code = kNcrNameKey;
  request.recordId = recordId;
  request.key = &key;
  NcsMessage* message = buildRecordRequest(n, request);
  if (!message) return kNcNoReply;
  NcsMessage* reply = ncRoundTrip(n, message);
  if (!reply) return kNcNoReply;
  const int status = reply->status();
  // More entries than the caller's array holds: nothing is copied, and
  // the entries beyond it are never read.
  if (status >= 0 && status / 8 > kNcNameKeyCap) {
    ncsMsgRelease(reply);
    // A good reply returns at most kNcNameKeyCap - 1, so this value can only mean too many
    // entries.
    return kNcNameKeyCap;
  }
  std::vector<uint32_t> pairs;
  const int count = replyPairs(reply, ncDataOffset(connection->acceptedVersion), pairs);
  if (count == -1 && status >= 0) return ncReplyDamaged(n, reply);
  ncsMsgRelease(reply);
  if (count < 0) return count;
  for (int i = 0; i < count; ++i) out[i][0] = pairs[2 * i], out[i][1] = pairs[2 * i + 1];
  // Returns the index of the last entry, not the number of entries: 3 pairs give 2, and a reply
  // with none gives -1.
  return count - 1;
}

int ncrMandatoryFields(int n, uint32_t table, uint8_t callerByte, uint16_t a, uint16_t b,
                       std::vector<NcMandatoryField>& out, size_t room) {
  // Emptied first, so every failure below leaves the caller with an empty list.
  out.clear();
  const NcsConnection* connection = ncsConnection(n);
  if (!connection || !connection->remote) return kNcNoReply;
  const int dataOffset = ncDataOffset(connection->acceptedVersion);
  NcsMessage* m = ncsRequestGet2(ncBufferSize(dataOffset));
  if (!m) return kNcNoReply;
  m->setLength(dataOffset);
  m->setCode(kNcrMandatoryFields);
  m->put32(40, table);
  m->wire()[47] = callerByte;
  m->put16(52, a);
  m->put16(56, b);
  putRequestMark(*m, dataOffset);
  NcsMessage* reply = ncRoundTrip(n, m);
  if (!reply) {
    condSetBit02();
    return kNcNoReply;
  }
  std::vector<uint32_t> pairs;
  const int count = replyPairs(reply, dataOffset, pairs);
  // The entries and the zero entry that ends them must fit the caller's list.
  if (count == -1 || (count >= 0 && static_cast<size_t>(count) + 1 > room)) return ncReplyDamaged(n, reply);
  // The pairs are copies, so the reply can go back before they are used.
  const int status = ncsMsgRelease(reply);
  if (count < 0) return status;
  for (int i = 0; i < count; ++i) out.push_back({static_cast<uint16_t>(pairs[2 * i]), pairs[2 * i + 1]});
  out.push_back({0, 0});
  return 0;
}

// Lays out the bracket or the keys, then the expression, then the value section, with the first
// two padded to 4 bytes. A 10-byte bracket and a 22-byte expression give offsets 12 and 36.
// Without a connection the server's level and flags count as 0.
std::vector<uint8_t> ncQueryPayload(int n, const NcQuery& query, uint16_t offsets[2]) {
  const NcsConnection* connection = ncsConnection(n);
  const uint8_t level = connection ? connection->net.serverInfo[0] : 0;
  const uint8_t flags = connection ? connection->net.serverInfo[1] : 0;
  std::vector<uint8_t> payload;
  auto align = [&] { payload.resize((payload.size() + 3) / 4 * 4); };
  payload.assign(query.bracket.begin(), query.bracket.end());
  for (const KeyValue* key : {query.low, query.high}) {
    // A given bracket takes the place of both keys. A key that is missing or has no valid wire
    // size is left out without an error.
    if (!query.bracket.empty() || !key || ncKeyWireSize(*key) == 0) continue;
    const size_t at = payload.size();
    payload.resize(at + static_cast<size_t>(ncKeyWireSize(*key)));
    nclPutKey(payload.data() + at, *key);
  }
  align();
  // A server below the expression's level, or one that cannot take the
  // session's query record, gets the placeholder: it returns every record
  // of the bracket and the client filters.
  const bool placeholder = query.expression.empty() || level < query.requiredLevel ||
                           (query.sessionQueryFlag && !(flags & 0x01));
  const std::span<const uint8_t> expression =
      placeholder ? std::span<const uint8_t>(kNcPlaceholderExpression) : query.expression;
  offsets[0] = static_cast<uint16_t>(payload.size());
  payload.insert(payload.end(), expression.begin(), expression.end());
  align();
  // Stays 0 when there are neither values nor base entries, so the request then names no value
  // section.
  offsets[1] = 0;
  if (query.count > 0 || query.base > 0) {
    offsets[1] = static_cast<uint16_t>(payload.size());
    ncgdittm(payload, -1, query.values, query.count, query.base, query.conversion);
  }
  return payload;
}

// Fetches the next record of a walk. The first call sends the query and opens the cursor; later
// ones send only the cursor and its extra bytes. After a reply the mode turns from its starting
// bit to its continuing one, 0x20 to 0x08 or else 0x40 to 0x10, so 0x21 becomes 0x09.
int ncrQueryNext(int n, NcQueryCursor& cursor, int callerFlags, bool variant, NcRecordTarget& target) {
  const NcsConnection* connection = ncsConnection(n);
  if (!connection || !connection->remote) return kNcNoReply;
  // A cursor to be closed first is, unless the server closes it itself.
  if ((cursor.flags & kNcCursorCloseFirst) && cursor.open && !(connection->net.serverInfo[1] & 0x04)) {
    ncrCursorRelease(n, &cursor.id, cursor.callerValue);
    // With the cursor marked closed, the code below sends the full query again and so opens a new
    // one in the same call.
    cursor.open = false;
  }
  NcRecordRequest request;
  request.code = kNcrQueryNext;
  request.findMode = cursor.mode;
  request.lockFlags = cursor.lockFlags;
  request.cursor = &cursor.id;
  // The limit is cut to 65535 because the field on the wire has 16 bits.
  request.maxRecord = static_cast<uint16_t>(std::min(target.limit, 0xFFFF));
  request.callerValue = cursor.callerValue;
  std::vector<uint8_t> data;
  if (cursor.open) {
    request.options |= kNcOptCursorOpen;
    if (!cursor.extra.empty()) request.options |= kNcOptExtraValues;
  } else {
    data = ncQueryPayload(n, cursor.query, request.payloadOffsets);
    // Taken before the extra bytes are added, so the field gives the length of the query payload
    // alone and thus the place where the extra bytes start.
    request.indexNumber = static_cast<uint16_t>(data.size());
    request.queryValue = cursor.queryValue;
  }
  data.insert(data.end(), cursor.extra.begin(), cursor.extra.end());
  // request.data only points into the vector, so it is set after the last insert; an insert may
  // move the bytes and leave it dangling.
  request.data = data;
  if (target.prefetch) request.options |= variant ? (kNcOptPrefetch | kNcOptPrefetchVariant) : kNcOptPrefetch;
  if (callerFlags & 0x02) request.options |= kNcOptCaller;
  const int result = ncrRecord(n, request, &target);
  // Without a usable reply the open mark and the mode stay as they are, so a repeated call asks in
  // the same way.
  if (result == kNcNoReply) return result;
  cursor.open = true;
  cursor.value = target.cursorValue;
  // The next request of the walk continues where this one stopped.
  if (cursor.mode & 0x20)
    cursor.mode = static_cast<uint8_t>((cursor.mode & ~0x20) | 0x08);
  else if (cursor.mode & 0x40)
    cursor.mode = static_cast<uint8_t>((cursor.mode & ~0x40) | 0x10);
  return result;
}
