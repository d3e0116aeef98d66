// What the requests of a remote database do beyond their layout: the
// deferred begin and releases, index information, record images split into
// pieces and gathered back, record replies and their statuses, prefetched
// records, name keys, value cells, the query payload, and damaged replies.
#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"
#include "scripted_sockets.h"
#include "tests/support/driver_loader.h"

namespace nettest {
namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

// The messages the client sent, each as its bytes.
std::vector<Bytes> sentMessages() {
  // Bytes 6 and 7 of a message hold its length, high byte first, and that length includes the
  // 20-byte header. The loop steps from one message to the next by it.
  std::vector<Bytes> out;
  for (size_t at = 0; at + 20 <= Scripted::sent.size();) {
    const size_t length = static_cast<size_t>((Scripted::sent[at + 6] << 8) | Scripted::sent[at + 7]);
    // A length below 20 could stall the loop or split a header, and one past the end would read
    // outside the stream, so splitting stops there. The leftover bytes are dropped, which a test
    // notices as a missing message.
    if (length < 20 || at + length > Scripted::sent.size()) break;
    out.emplace_back(Scripted::sent.begin() + static_cast<long>(at), Scripted::sent.begin() + static_cast<long>(at + length));
    at += length;
  }
  return out;
}
// Reads high byte first. The bytes are widened to uint32_t before the shift, since a byte of 0x80
// or more shifted by 24 would not fit a signed int. There is no range check: four bytes must exist
// from at on.
uint32_t be32At(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
// Stores the low 16 bits, high byte first, so -1 becomes FF FF. It overwrites bytes that must
// already exist and never grows the buffer.
void put16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<int>(v >> 16));
  put16(b, at + 2, static_cast<int>(v & 0xFFFF));
}

// A record reply: the status, the record id, byte 44, and the data from 68.
Bytes recordReply(int code, int status, uint32_t recordId, const Bytes& data, uint8_t options = 0) {
  // The length follows the data, but the status is the caller's own choice. Tests use that to
  // build replies whose status and data disagree, such as status 4 over 40 bytes.
  Bytes reply = wireMessage(code, status, 68 + static_cast<int>(data.size()));
  put32(reply, 40, recordId);
  reply[44] = options;
  std::copy(data.begin(), data.end(), reply.begin() + 68);
  return reply;
}

class NetRequestCases : public NetTest {
 protected:
  // The base set-up runs first, then the scripted sockets are installed, and only then is the
  // connection made on them. Tests that call Scripted::reset() build the connection again
  // afterwards.
  void SetUp() override {
    NetTest::SetUp();
    Scripted::install();
    scriptedConnection(kConn, 905);
  }
  // Looks the connection up on each call, so it is also right after a test has set up kConn again.
  NcsNetState& net() { return ncsConnection(kConn)->net; }
  // Queues one inbound message. It has to be called before the request that reads it, because the
  // request runs to its end inside the call.
  void reply(Bytes bytes) { Scripted::inbound.push_back({std::move(bytes)}); }
};

// ---- Deferred begin and releases ----------------------------------------------

TEST_F(NetRequestCases, ATransactionWithoutRemoteWorkSendsNothing) {
  // The begin is only remembered. With no request in between, the end has nothing to close on the
  // server and returns 0 without sending.
  ncrBegin(kConn);
  EXPECT_EQ(ncrTransactionEnd(kConn, 83, 0, false, -2, nullptr), 0);
  EXPECT_TRUE(Scripted::sent.empty());
  // The next request carries no begin flag, and the next transaction's end
  // is sent once it did work.
  ncrBegin(kConn);
  // Only the lock gets a queued reply. The transaction end below returns 0 with none queued for
  // it.
  reply(wireMessage(kNcrRecordLock, 0, 40));
  EXPECT_EQ(ncrRecordLock(kConn, 1, 2, 0, 0x04), 0);
  EXPECT_EQ(ncrTransactionEnd(kConn, 83, 0, false, -2, nullptr), 0);
  const auto sent = sentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][20], 1);  // the begin rides with the lock
  EXPECT_EQ(sent[1][5], kNcrTransactionEnd);
  // The lock already carried the begin, so the flag must be clear again here, or the end would
  // start another transaction.
  EXPECT_EQ(sent[1][20], 0);
}

TEST_F(NetRequestCases, RecordReleasesAreSentAtOnceOrTwoAtATimeInATransaction) {
  // No transaction is open, so the releases are not collected: three calls give three messages.
  for (uint32_t id : {11u, 12u, 13u}) ncrObjectUnlock(kConn, id, static_cast<uint16_t>(id + 100));
  auto sent = sentMessages();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i][5], kNcrDeferredRelease);
    EXPECT_EQ(sent[i][21], 1);  // one release each
    EXPECT_EQ(be32At(sent[i], 24), 11 + i);
  }
  Scripted::sent.clear();
  ncrBegin(kConn);
  // Inside a transaction the releases are held until two are waiting. Ids 21 and 22 leave together
  // in one message, and 23 stays behind.
  for (uint32_t id : {21u, 22u, 23u}) ncrObjectUnlock(kConn, id, static_cast<uint16_t>(id + 100));
  sent = sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][5], kNcrDeferredRelease);
  EXPECT_EQ(sent[0][20], 1);  // the begin goes with them
  EXPECT_EQ(sent[0][21], 2);
  EXPECT_EQ(be32At(sent[0], 24), 21u);
  EXPECT_EQ(be32At(sent[0], 28), 22u);
  // The ids fill two 4-byte places from byte 24, and their 16-bit companions follow from byte 32.
  // The first is 21 + 100 = 121.
  EXPECT_EQ((sent[0][32] << 8) | sent[0][33], 121);
  // The third waits for the next request.
  Scripted::sent.clear();
  // Any request has room for waiting releases in its header area, so this unrelated one takes id
  // 23 along, with a count of 1 in byte 21.
  reply(wireMessage(kNcrSequenceTouch, 0, 48));
  ncrSequenceTouch(kConn);
  sent = sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][21], 1);
  EXPECT_EQ(be32At(sent[0], 24), 23u);
}

TEST_F(NetRequestCases, LockReleaseWithoutAReply) {
  // Each row gives the release kind, the state of the connection, what the check callback answers,
  // and the result and messages expected. In the first row the callback would report a problem,
  // yet neither the result nor a message shows it.
  struct {
    const char* name;
    int kind;
    bool lost;
    bool problem;
    int result;
    std::vector<int64_t> messages;
  } cases[] = {
      {"kind 9 on a lost connection", 9, true, true, kNcNoReply, {}},
      {"connection check finds a problem", 10, false, true, kNcDatabaseUnusable, {kMsgNcLockCheck}},
      {"no problem found", 10, false, false, kNcNoReply, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages and socket traffic from the previous row would spoil the comparison, so both are
    // emptied before the connection is built. The lost flag is set after that, on the new
    // connection.
    dvzfake::reset();
    Scripted::reset();
    scriptedConnection(kConn, 905);
    net().lost = c.lost;
    Scripted::inbound.push_back({{}, 0, -1, true});  // the server closes
    // The callback has no captures, so it can reach the row's answer only through a static. A
    // static is initialised once, hence the separate assignment on each pass.
    static bool problem;
    problem = c.problem;
    const int result = ncrReleaseLocks(kConn, c.kind, nullptr, [](int) { return problem; });
    EXPECT_EQ(result, c.result);
    auto numbers = messages();
    // The closed socket may also log a read failure. That is not what the rows compare, so it is
    // taken out first.
    std::erase_if(numbers, [](int64_t m) { return m == kMsgReadFailed; });
    EXPECT_EQ(numbers, c.messages);
  }
}

TEST_F(NetRequestCases, AFailedProbeDoesNotMarkTheConnection) {
  Scripted::inbound.push_back({{}, 0, -1, true});  // the server closes
  // The failure shows in the result alone: 1, with no lost-connection call and the lost flag still
  // 0. A damaged reply to an ordinary request does report the connection, as the last test checks.
  EXPECT_EQ(ncrProbe(kConn, true), 1);
  EXPECT_TRUE(LostCalls::calls.empty());
  EXPECT_EQ(net().lost, 0);
}

// ---- Index information ----------------------------------------------------------

TEST_F(NetRequestCases, IndexInformationTooLargeIsNotAsked) {
  // A count of 1000 is turned away before anything is sent. The call still returns 0, so out.local
  // is what tells the caller that the server was not asked.
  NcIndexInfo out;
  EXPECT_EQ(ncrIndexInfo(kConn, {1, 2, 1000, 0, 0, 0}, out), 0);
  EXPECT_TRUE(out.local);
  EXPECT_TRUE(Scripted::sent.empty());
}

// Two indexes over three fields: index 1 (flags 0x0C, current) on fields
// 10 and 11, index 2 (flags 0x00) on field 11.
Bytes indexInfoData() {
  // 128 bytes: three 20-byte index entries (two and a terminator) from 0, four 12-byte field
  // entries from 60, and five 4-byte components from 108.
  Bytes d(3 * 20 + 4 * 12 + 5 * 4);
  auto index = [&](size_t at, uint32_t components, uint32_t nameAt, int number, uint8_t flags, uint8_t mark) {
    put32(d, at, components);
    put32(d, at + 8, nameAt);
    put16(d, at + 12, number);
    d[at + 16] = flags;
    d[at + 17] = mark;
  };
  index(0, 0, 0, 1, 0x0C, 1);
  // Its components start at entry 3, because index 1 uses entries 0 to 2: two fields and an end
  // mark.
  index(20, 3, 0, 2, 0x00, 0);
  // Byte 52 is the number of the third index entry, 40 + 12. The value -1 there ends the index
  // list.
  put16(d, 52, -1);
  for (int f = 0; f < 3; ++f) {
    const size_t at = 60 + 12 * static_cast<size_t>(f);
    put16(d, at + 8, 10 + f);
    d[at + 10] = 1;
    // All bits start set, so the test can see which ones the decoder clears as well as which it
    // sets again.
    d[at + 11] = 0xFF;
  }
  const size_t components = 60 + 48;
  put16(d, components, 10);
  put16(d, components + 4, 11);
  // Bit 0x01 in the last byte of a component ends an index's list. Byte 11 belongs to entry 2 and
  // closes index 1; byte 19 belongs to entry 4 and closes index 2.
  d[components + 11] = 0x01;
  put16(d, components + 12, 11);
  d[components + 19] = 0x01;
  return d;
}

TEST_F(NetRequestCases, IndexInformationIsDecodedAndTheFieldsMarked) {
  NcIndexInfo out;
  ASSERT_TRUE(ncDecodeIndexInfo(indexInfoData(), 2, 3, out));
  ASSERT_EQ(out.indexes.size(), 2u);
  EXPECT_EQ(out.indexes[0].fields, (std::vector<uint16_t>{10, 11}));
  EXPECT_EQ(out.indexes[1].fields, (std::vector<uint16_t>{11}));
  EXPECT_EQ(out.indexes[0].current, 1);
  EXPECT_TRUE(out.needsAttention);  // index 2 lacks 0x04
  ASSERT_EQ(out.fields.size(), 3u);
  // Clearing 0x0C turns 0xFF into 0xF3. An index that has 0x04 gives back 0x04, making 0xF7, and
  // one without it gives 0x08. Field 11 is in both indexes and so returns to 0xFF.
  EXPECT_EQ(out.fields[0].flags2, 0xF7);  // 0x0C cleared, 0x04 from index 1
  EXPECT_EQ(out.fields[1].flags2, 0xFF);  // both kinds
  EXPECT_EQ(out.fields[2].flags2, 0xF3);  // in no index
  // Counts the data cannot hold are refused, never read past.
  Bytes data = indexInfoData();
  EXPECT_FALSE(ncDecodeIndexInfo(data, 1, 3, out));  // no terminator after one index
  // Component 900 would lie 3600 bytes into the component table, while the whole block has 128
  // bytes.
  put32(data, 20, 900);                               // components far outside
  EXPECT_FALSE(ncDecodeIndexInfo(data, 2, 3, out));
  EXPECT_FALSE(ncDecodeIndexInfo(Bytes(10), 2, 3, out));
}

// ---- Record images in pieces ----------------------------------------------------

TEST_F(NetRequestCases, ALargeCreateTravelsInPiecesAndASmallOneInOne) {
  Bytes image(2000);
  // The pattern repeats only after 256 bytes, and no piece boundary falls on a multiple of 256, so
  // a swapped or shifted piece shows in the final comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  // One reply answers the whole create; the client must not wait for an answer after each piece.
  Scripted::inbound.push_back({recordReply(kNcrCreate, 0, 555, {})});
  uint32_t recordId = 0;
  EXPECT_EQ(ncrCreate(kConn, 3, image, &recordId), 0);
  EXPECT_EQ(recordId, 555u);
  auto sent = sentMessages();
  ASSERT_EQ(sent.size(), 3u);
  // The first piece has a 68-byte header and carries 976 - 68 = 908 bytes. The second has a
  // 20-byte header and carries 956. The remaining 136 bytes make a last message of 156. Later
  // pieces have code 0.
  const struct {
    int code, length, piece, last, dataAt;
  } pieces[] = {{kNcrCreate, 976, 1, 0, 68}, {0, 976, 2, 0, 20}, {0, 156, 3, 1, 20}};
  Bytes carried;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i][5], pieces[i].code);
    EXPECT_EQ(static_cast<int>(sent[i].size()), pieces[i].length);
    EXPECT_EQ(sent[i][14], pieces[i].piece);
    EXPECT_EQ(sent[i][15], pieces[i].last);
    carried.insert(carried.end(), sent[i].begin() + pieces[i].dataAt, sent[i].end());
  }
  EXPECT_EQ(carried, image);
  // The first piece announces the size of the whole image, not its own share of 908 bytes.
  EXPECT_EQ((sent[0][54] << 8) | sent[0][55], 2000);
  Scripted::sent.clear();
  Scripted::inbound.push_back({recordReply(kNcrCreate, 0, 556, {})});
  EXPECT_EQ(ncrCreate(kConn, 3, Bytes(100, 1), &recordId), 0);
  sent = sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  // A message that is complete in itself has piece number 0; numbering from 1 is used only when
  // there are several.
  EXPECT_EQ(sent[0][14], 0);
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

TEST_F(NetRequestCases, AReplyInPiecesIsGatheredWhole) {
  Bytes record(1500);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
  // The status gives the full 1500 bytes although this piece brings only 900. The other 600 follow
  // the short 20-byte header of piece 2, which is marked as the last.
  Bytes first = wireMessage(kNcrFetch, 1500, 68 + 900, 1);
  std::copy(record.begin(), record.begin() + 900, first.begin() + 68);
  Bytes second = wireMessage(0, 0, 20 + 600, 2, true);
  std::copy(record.begin() + 900, record.end(), second.begin() + 20);
  reply(first);
  reply(second);
  NcRecordRequest request;
  request.code = kNcrFetch;
  Bytes image;
  NcRecordTarget target;
  target.image = &image;
  target.limit = 2000;
  EXPECT_EQ(ncrRecord(kConn, request, &target), 1500);
  EXPECT_EQ(image, record);
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

// ---- Record replies -------------------------------------------------------------

TEST_F(NetRequestCases, RecordReplyStatusesAndTheCallersImage) {
  // For a record, the result is its length, even when that exceeds the limit: 120 against 100
  // returns 120 and leaves the image empty. A lock conflict is the one row that leaves the old
  // image alone.
  const struct {
    const char* name;
    int status;
    Bytes data;
    uint8_t options;
    int limit;
    int result;
    Bytes image;  // the caller's image afterwards (it held {1, 2, 3})
    bool locked;
  } cases[] = {
      {"a record", 4, {9, 8, 7, 6}, 0, 100, 4, {9, 8, 7, 6}, false},
      {"a locked record", 2, {5, 5}, kNcReplyLocked, 100, 2, {5, 5}, true},
      {"longer than the caller takes", 120, Bytes(120, 4), 0, 100, 120, {}, false},
      {"a lock conflict keeps the image", -1216, {}, 0, 100, -1216, {1, 2, 3}, false},
      {"not found releases it", -1225, {}, 0, 100, -1225, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply(recordReply(kNcrFetch, c.status, 77, c.data, c.options));
    NcRecordRequest request;
    request.code = kNcrFetch;
    Bytes image = {1, 2, 3};
    NcRecordTarget target;
    target.image = &image;
    target.limit = c.limit;
    EXPECT_EQ(ncrRecord(kConn, request, &target), c.result);
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(target.locked, c.locked);
    // Negative statuses and oversized records are ordinary answers, so none of them may end the
    // connection.
    EXPECT_TRUE(LostCalls::calls.empty());
  }
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

TEST_F(NetRequestCases, FurtherRecordsGoToThePrefetchList) {
  Bytes data = {1, 2, 3};  // the first record
  // After the 16-bit count, an entry has a flag byte, a 4-byte id, a 16-bit length and the image.
  // The first entry, with flags 0x0A, also has a 16-bit value before its id; the second, with
  // 0x01, has none.
  const Bytes extra = {0, 2,                                      // two more
                       0x02 | 0x08, 0, 9, 0, 0, 0, 40, 0, 2, 7, 7,  // value 9, locked, id 40
                       0x01, 0, 0, 0, 41, 0, 1, 8};                 // id 41, not fresh
  data.insert(data.end(), extra.begin(), extra.end());
  Bytes bytes = recordReply(kNcrBracket, 0, 39, data, kNcReplyMore);
  // The data holds more than the first record, so its own length, 3, stands at byte 54. It marks
  // where the list begins, and it becomes the result because the status is 0.
  put16(bytes, 54, 3);
  reply(bytes);
  NcRecordRequest request;
  request.code = kNcrBracket;
  Bytes image;
  std::vector<NcPrefetched> prefetch;
  NcRecordTarget target;
  target.image = &image;
  target.limit = 100;
  target.prefetch = &prefetch;
  EXPECT_EQ(ncrRecord(kConn, request, &target), 3);
  EXPECT_EQ(image, (Bytes{1, 2, 3}));
  EXPECT_EQ(target.recordId, 39u);
  ASSERT_EQ(prefetch.size(), 2u);
  EXPECT_EQ(prefetch[0].recordId, 40u);
  EXPECT_EQ(prefetch[0].value, 9);
  EXPECT_TRUE(prefetch[0].locked);
  EXPECT_TRUE(prefetch[0].fresh);
  EXPECT_EQ(prefetch[0].image, (Bytes{7, 7}));
  EXPECT_EQ(prefetch[1].recordId, 41u);
  EXPECT_FALSE(prefetch[1].fresh);
  EXPECT_EQ(prefetch[1].image, (Bytes{8}));
}

TEST_F(NetRequestCases, NameKeyEntriesBeyondTheCallersArrayAreNotCopied) {
  KeyValue key{};
  key.key[0] = 2;
  uint32_t out[kNcNameKeyCap][2] = {};
  // The status counts bytes at 8 per entry, so 816 means 102. The result is the number of entries
  // less one, here 101, and the array stays untouched.
  reply(wireMessage(kNcrNameKey, 816, 68));  // 102 entries
  EXPECT_EQ(ncrNameKey(kConn, key, 0, out), 101);
  EXPECT_EQ(out[0][0], 0u);
  Bytes three = wireMessage(kNcrNameKey, 24, 68 + 24);
  // Three pairs, (1,2), (3,4) and (5,6), make 24 bytes. They give the result 2, which is also the
  // index of the last pair.
  for (size_t i = 0; i < 6; ++i) put32(three, 68 + 4 * i, static_cast<uint32_t>(i + 1));
  reply(three);
  EXPECT_EQ(ncrNameKey(kConn, key, 0, out), 2);
  EXPECT_EQ(out[2][0], 5u);
  EXPECT_EQ(out[2][1], 6u);
}

TEST_F(NetRequestCases, MandatoryFieldsEndWithAZeroEntry) {
  // 16 bytes are two entries of field and value, 8 bytes each. The caller allows three, so there
  // is room for the zero entry behind them.
  Bytes bytes = wireMessage(kNcrMandatoryFields, 16, 68 + 16);
  put32(bytes, 68, 3);
  put32(bytes, 72, 70);
  put32(bytes, 76, 5);
  put32(bytes, 80, 71);
  reply(bytes);
  std::vector<NcMandatoryField> fields;
  EXPECT_EQ(ncrMandatoryFields(kConn, 1, 0, 0, 0, fields, 3), 0);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].field, 5);
  EXPECT_EQ(fields[1].value, 71u);
  EXPECT_EQ(fields[2].field, 0);
}

// ---- Value cells and the query payload ------------------------------------------

TEST_F(NetRequestCases, ALogicalIsWidenedOnce) {
  ValueCell cell{};
  cell.type = kTypeLogical;
  const int16_t minusOne = -1;
  // Only 16 bits are written and the rest of the cell is zero. Reading -1 as 32 bits afterwards
  // therefore proves that the sign was extended.
  std::memcpy(cell.value, &minusOne, sizeof minusOne);
  ncValueToHost(&cell);
  EXPECT_EQ(cellGet<int32_t>(&cell), -1);
  // A second widening would turn the low half FFFF into -1 again. The value staying at 65535 shows
  // that the cell remembers being converted.
  cellSet<int32_t>(&cell, 0x0000FFFF);  // a second call must not widen again
  ncValueToHost(&cell);
  EXPECT_EQ(cellGet<int32_t>(&cell), 0x0000FFFF);
}

TEST_F(NetRequestCases, TheCompiledSelectionGoesOnlyToAServerAtItsLevel) {
  KeyValue low{};
  low.index = 3;
  low.key[0] = 3;
  ValueCell logical{};
  cellSetScalar(&logical, kTypeLogical, 0);
  const ValueCell* values[] = {&logical};
  const Bytes expression = {0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  NcQuery query;
  query.low = &low;
  query.expression = expression;
  query.requiredLevel = 20;
  query.values = values;
  query.count = 1;
  // One level below the required 20 and one exactly at it: equal is enough for the expression to
  // be sent.
  for (const int level : {11, 20}) {
    SCOPED_TRACE(level);
    net().serverInfo[0] = static_cast<uint8_t>(level);
    uint16_t offsets[2] = {};
    const Bytes payload = ncQueryPayload(kConn, query, offsets);
    EXPECT_EQ(offsets[0], 8);  // after the 7-byte key, aligned
    // Below the level, an 8-byte placeholder takes the place of the 12-byte expression, so the
    // parts behind it move and must be found through offsets[1].
    const Bytes sent(payload.begin() + offsets[0], payload.begin() + offsets[0] + (level < 20 ? 8 : 12));
    if (level < 20)
      EXPECT_EQ(sent, Bytes(std::begin(kNcPlaceholderExpression), std::end(kNcPlaceholderExpression)));
    else
      EXPECT_EQ(sent, expression);
    ASSERT_EQ(offsets[1] % 4, 0);
    EXPECT_EQ((payload[offsets[1]] << 8) | payload[offsets[1] + 1], 1);  // one value
    // The value table starts with a 16-bit count. Four bytes in comes the position of the first
    // value, counted from the start of the payload.
    const size_t valueAt = be32At(payload, offsets[1] + 4u);
    EXPECT_EQ(payload[valueAt + 2] & 0x04, 0x04);  // made wire-ready
  }
}

TEST_F(NetRequestCases, AQueryCursorSendsItsPayloadOnceThenContinues) {
  // The rows run the same cursor twice. The first call opens it, and the table describes what the
  // second call then sends.
  KeyValue low{};
  low.index = 3;
  low.key[0] = 3;
  const Bytes extra = {0, 2, 9, 9};
  const struct {
    const char* name;
    uint8_t flags;
    uint8_t serverFlags;  // the server information's byte 41
    int callerFlags;
    bool prefetch, variant;
    std::vector<int> codes;  // the second call's messages
    uint8_t options;         // byte 44 of the second request
  } cases[] = {
      {"plain", 0, 0, 0, false, false, {kNcrQueryNext}, kNcOptCursorOpen | kNcOptExtraValues},
      // Closed, the cursor sends its payload again.
      {"closed first", kNcCursorCloseFirst, 0, 0, false, false, {kNcrCursorRelease, kNcrQueryNext}, 0},
      {"the server closes it", kNcCursorCloseFirst, 0x04, 0, false, false, {kNcrQueryNext},
       kNcOptCursorOpen | kNcOptExtraValues},
      {"caller option and prefetch", 0, 0, 0x02, true, true, {kNcrQueryNext},
       kNcOptCursorOpen | kNcOptExtraValues | kNcOptCaller | kNcOptPrefetch | kNcOptPrefetchVariant},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted::reset();
    scriptedConnection(kConn, 905);
    net().serverInfo[1] = c.serverFlags;
    // The cursor lives across both calls, since the id and mode left by the first decide what the
    // second sends.
    NcQueryCursor cursor;
    cursor.flags = c.flags;
    cursor.mode = 0x40;
    cursor.query.low = &low;
    cursor.queryValue = 0x0102;
    cursor.extra = extra;
    std::vector<NcPrefetched> prefetch;
    for (int call = 0; call < 2; ++call) {
      Bytes bytes = recordReply(kNcrQueryNext, -1225, 0, {});
      // Bytes 48 and 49 bring the cursor's id. It is kept even though the status says that no
      // record was found.
      put16(bytes, 48, 12);
      reply(bytes);
      NcRecordTarget target;
      target.limit = 100;
      if (c.prefetch) target.prefetch = &prefetch;
      EXPECT_EQ(ncrQueryNext(kConn, cursor, c.callerFlags, c.variant, target), -1225);
      if (call == 0) {
        const auto sent = sentMessages();
        // This holds for the close-first rows too: nothing is open yet, so there is nothing to
        // release.
        ASSERT_EQ(sent.size(), 1u);
        const int payload = (sent[0][50] << 8) | sent[0][51];
        // The 7-byte key is padded to 8, and with no expression set the 8-byte placeholder
        // follows, making 16. The 4 extra bytes are counted only in the total at byte 54, which is
        // 20.
        EXPECT_EQ(payload, 8 + 8);  // the aligned key, the placeholder
        EXPECT_EQ((sent[0][54] << 8) | sent[0][55], payload + 4);
        EXPECT_EQ((sent[0][62] << 8) | sent[0][63], 0x0102);
        EXPECT_EQ(Bytes(sent[0].end() - 4, sent[0].end()), extra);
        EXPECT_EQ(cursor.id, 12);
        EXPECT_EQ(cursor.mode, 0x10);  // 0x40 became 0x10
        // Cleared so that the checks after the loop see the second call's messages alone.
        Scripted::sent.clear();
      }
    }
    const auto sent = sentMessages();
    ASSERT_EQ(sent.size(), c.codes.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i][5], c.codes[i]) << i;
    // The query request comes last in every row, after the cursor release where there is one.
    const Bytes& next = sent.back();
    EXPECT_EQ(next[44], c.options);
    if (next[44] & kNcOptCursorOpen) {
      // An open cursor already has its payload on the server, so the length sent is 0.
      EXPECT_EQ((next[50] << 8) | next[51], 0);
    }
  }
}

TEST_F(NetRequestCases, CharacterValuesTravelInTheDatabasesCodePage) {
  cpTablesReset();
  ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
  const CpTable* conversion = nullptr;
  ASSERT_EQ(cpFindTable("ISO8859-1", "UTF-8", 0, &conversion), 0);
  ASSERT_NE(conversion, nullptr);
  // The second element backs the capacity given to the first, which is a whole ValueCell.
  ValueCell text[2]{};
  text[0].type = kTypeCharacter;
  text[0].length = 2;
  text[0].capacity = sizeof(ValueCell);
  text[0].value[0] = 0xE9;  // e acute
  text[0].value[1] = 'x';
  const ValueCell* values[] = {text};
  Bytes payload;
  ncgdittm(payload, 0, values, 1, 0, conversion);
  const size_t at = be32At(payload, 4);
  // The value is copied out because its place in the byte buffer need not suit the alignment of a
  // ValueCell.
  ValueCell sent{};
  std::memcpy(&sent, payload.data() + at, sizeof sent);
  // In UTF-8, E9 becomes the two bytes C3 A9 and x stays one byte, so the length grows from 2 to
  // 3.
  EXPECT_EQ(sent.length, 3);
  EXPECT_EQ(Bytes(sent.value, sent.value + 3), (Bytes{0xC3, 0xA9, 'x'}));
  EXPECT_EQ(text[0].length, 2);  // the caller's value is left as it was
  // The tables are shared state, so they are emptied again for the tests that follow.
  cpTablesReset();
}

// ---- Damaged replies --------------------------------------------------------------

TEST_F(NetRequestCases, ADamagedReplyEndsOnlyItsConnection) {
  // Each row pairs a reply with a request that must refuse it. The request is a function, so it
  // runs only after the loop has set up a new connection and queued the reply.
  const struct {
    const char* name;
    Bytes reply;
    std::function<int()> request;
  } cases[] = {
      {"a reply with another code", wireMessage(71, 0, 68),
       [] { return ncrDelete(kConn, 1, 0); }},
      {"a reply to another connection",
       [] {
         Bytes b = wireMessage(kNcrDelete, 0, 68);
         // Bytes 10 and 11 name the connection. 999 does not match the 905 that this one was set
         // up with.
         put16(b, 10, 999);
         return b;
       }(),
       [] { return ncrDelete(kConn, 1, 0); }},
      {"a record longer than its status", recordReply(kNcrFetch, 4, 1, Bytes(40, 1)),
       [] {
         NcRecordRequest r;
         r.code = kNcrFetch;
         Bytes image;
         NcRecordTarget t;
         t.image = &image;
         t.limit = 100;
         return ncrRecord(kConn, r, &t);
       }},
      {"further records past the data",
       [] {
         // The first record is one byte long. The list then claims 5 entries, and its first entry,
         // id 9, claims 0x7FFF = 32767 bytes where the data has ended.
         Bytes b = recordReply(kNcrFetch, 0, 1, {1, 0, 5, 0, 0, 0, 0, 9, 0x7F, 0xFF}, kNcReplyMore);
         put16(b, 54, 1);
         return b;
       }(),
       [] {
         NcRecordRequest r;
         r.code = kNcrFetch;
         Bytes image;
         std::vector<NcPrefetched> prefetch;
         NcRecordTarget t;
         t.image = &image;
         t.limit = 100;
         t.prefetch = &prefetch;
         const int result = ncrRecord(kConn, r, &t);
         // Returning 0 makes the row fail if a record reached the list, so a refused reply must
         // leave the list empty as well.
         return prefetch.empty() ? result : 0;
       }},
      {"mandatory fields beyond the caller's list", wireMessage(kNcrMandatoryFields, 800, 68 + 800),
       [] {
         // 800 bytes would be 100 entries of 8, ten times what the caller allows.
         std::vector<NcMandatoryField> fields;
         return ncrMandatoryFields(kConn, 1, 0, 0, 0, fields, 10);
       }},
      {"index information beyond its counts", wireMessage(kNcrIndexInfo, 900, 60 + 900),
       [] {
         NcIndexInfo out;
         return ncrIndexInfo(kConn, {0, 0, 1, 1, 1, 0}, out);
       }},
      {"a server time too short", wireMessage(kNcrServerTime, 0, 30),
       [] {
         int16_t time[6];
         return ncrServerTime(kConn, time);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row expects exactly one call in this list, so the one from the row before must go.
    LostCalls::calls.clear();
    Scripted::reset();
    scriptedConnection(kConn, 905);
    reply(c.reply);
    EXPECT_EQ(c.request(), kNcNoReply);
    // The loss is reported once, for this connection only, and the server is still sent a
    // disconnect.
    EXPECT_EQ(LostCalls::calls, (std::vector<std::pair<int, uint32_t>>{{kConn, kNclConnectionEnded}}));
    EXPECT_TRUE(Scripted::sentCode(kNcsDisconnect));
    // The buffers that held the refused reply must go back to the pool on this path as well.
    EXPECT_EQ(ncsPool()->inUse, 0u);
  }
}

}  // namespace KV_TEST_FILE_ID
}  // namespace nettest
