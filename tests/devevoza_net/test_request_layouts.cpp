// Every request of a remote DEVEVOZA database checked byte by byte against
// a table, for servers of protocol versions 39, 42, 800 and 905: the code,
// the wire length and every byte from 20 on (what is not listed is zero).
#include <functional>
#include <map>

#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"
#include "scripted_sockets.h"

namespace nettest {
namespace KV_TEST_FILE_ID {

// The messages the client sent, each as its bytes.
inline std::vector<std::vector<uint8_t>> sentWhole() {
  std::vector<std::vector<uint8_t>> out;
  // The wire length is read from bytes 6 and 7, high byte first, so at least 20 bytes must remain
  // before they are looked at. A length under 20 stops the walk, since a length of 0 would never
  // advance it. An incomplete last message is dropped, which the caller then sees as a wrong
  // message count.
  for (size_t at = 0; at + 20 <= Scripted::sent.size();) {
    const size_t length = static_cast<size_t>((Scripted::sent[at + 6] << 8) | Scripted::sent[at + 7]);
    if (length < 20 || at + length > Scripted::sent.size()) break;
    out.emplace_back(Scripted::sent.begin() + static_cast<long>(at),
                     Scripted::sent.begin() + static_cast<long>(at + length));
    at += length;
  }
  return out;
}

// A key of index 7 with two components: L = 6 bytes held.
KeyValue sampleKey() {
  KeyValue key{};
  key.index = 7;
  key.componentCount = 2;
  key.leadByte = 0x5A;
  const uint8_t bytes[] = {6, 0x11, 0x22, 0x33, 0x44, 6};
  std::memcpy(key.key, bytes, sizeof bytes);
  return key;
}
// sampleKey() as it travels: the index in two bytes (0, 7), the component count 2, the lead byte
// 0x5A, then the six bytes held. That is 4 + 6 = 10 bytes, which is why requests with one key are
// expected at dataAt(v) + 10. Change both together.
const std::vector<uint8_t> kKeyWire = {0, 7, 2, 0x5A, 6, 0x11, 0x22, 0x33, 0x44, 6};

// What one request must look like on the wire.
struct Layout {
  int code;
  int length;
  // Offsets count from the start of the message, so an entry at 8 lies inside the 20-byte header.
  // Entries may reach past the wire length: the comparison skips those bytes, which lets one row
  // serve servers with different prefix lengths.
  std::map<int, std::vector<uint8_t>> bytes;  // wire offset -> bytes there
};

// One row of the table. send and expect are kept apart because a row runs once for each version:
// send issues the same call every time, while expect may answer with another code, length or set
// of bytes. The two last members have defaults, so a row names them only when its reply differs.
struct LayoutCase {
  const char* name;
  std::function<void()> send;             // issues the request on kConn
  std::function<Layout(int version)> expect;  // code 0: nothing is sent
  int replyLength = 80;  // 0: the request takes no reply; -1: a record reply ending at the data
  std::vector<uint8_t> reply = {};        // a reply of its own, else one of replyLength
};

std::vector<uint8_t> be16(int v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
// The terminating zero is part of the result: text("gtx") is four bytes. A cut text is therefore
// checked to end in zero too, as with the user name that is expected as its first 12 characters.
std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); }
// Length of a record request's prefix, and so the offset of its data. Of the versions tested only
// 39 gives 60; the others give 68.
int dataAt(int version) { return version >= 40 ? 68 : 60; }
// A record request's prefix: byte 47 (no cursor) and the cursor -1, the mark.
std::map<int, std::vector<uint8_t>> recordPrefix(std::map<int, std::vector<uint8_t>> more) {
  // emplace leaves an entry the row has already given at 47 or 48, while the mark at 65 is set
  // regardless. Requests that carry a real cursor at 48 don't go through here, because their byte
  // 47 is expected to be zero.
  more.emplace(47, std::vector<uint8_t>{1});
  more.emplace(48, std::vector<uint8_t>{0xFF, 0xFF});
  more[65] = {kNcRequestMark};
  return more;
}

// An index-information reply with no index and no field: the two
// terminating entries.
std::vector<uint8_t> indexInfoReply() {
  // The reply is 60 + 32 = 92 bytes long, and the two 0xFF bytes land at 72 and 73. A plain reply
  // of zeros, as the other rows get, would not hold this end mark.
  std::vector<uint8_t> reply = wireMessage(kNcrIndexInfo, 32, 60 + 32);
  reply[60 + 12] = reply[60 + 13] = 0xFF;
  return reply;
}

class NetRequestLayouts : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Scripted::install();
  }
  void TearDown() override {
    NetTest::TearDown();
  }
};

TEST_F(NetRequestLayouts, EveryRequestByteByByteForFourServerVersions) {
  // key and image are static so that the lambdas without a capture can use them. The plain locals
  // below are captured by reference instead, which is sound because the table is run inside this
  // same function.
  static KeyValue key = sampleKey();
  static const std::vector<uint8_t> image = {9, 8, 7, 6, 5};
  int16_t time[6];
  uint32_t stamp = 0;
  int32_t value = 0;
  int32_t info[4];
  // Each field has a value of its own, so two fields swapped on the wire show up as differing
  // bytes. Rows that change a field, such as kind, do so on their own copy.
  auto object = [] {
    return NcStorageObject{0x0A0B0C0D, 0x0102, 2, 0x11121314, 0x21222324, 0x31, 0x4142, 0x51525354};
  };
  const std::vector<LayoutCase> cases = {
      {"transaction end",
       [] { ncrTransactionEnd(kConn, 83, 5, true, -2, nullptr); },
       [](int) { return Layout{3, 52, {{8, {83, 5}}}}; }},
      {"prepare with a global id and name",
       [] { ncrTransactionEnd(kConn, 22, 1, false, 42, "gtx"); },
       [](int) { return Layout{3, 52, {{8, {22, 1}}, {40, text("gtx")}, {48, be32(42)}}}; }, 0},
      {"end notice", [] { ncrEndNotice(kConn, false); },
       [](int) { return Layout{4, 40, {{8, {82}}}}; }, 0},
      {"end notice 26", [] { ncrEndNotice(kConn, true); },
       [](int) { return Layout{26, 40, {{8, {82}}}}; }, 0},
      {"release 9", [] { ncrReleaseLocks(kConn, 9, nullptr, nullptr); },
       [](int) { return Layout{5, 40, {}}; }},
      {"release 10", [] { ncrReleaseLocks(kConn, 10, nullptr, nullptr); },
       [](int) { return Layout{6, 40, {}}; }},
      {"release 12", [] { ncrReleaseLocks(kConn, 12, nullptr, nullptr); },
       [](int) { return Layout{5, 40, {{8, {12}}}}; }},
      {"release 17", [] { ncrReleaseLocks(kConn, 17, nullptr, nullptr); },
       [](int) { return Layout{7, 40, {}}; }, 0},
      {"release 18", [] { ncrReleaseLocks(kConn, 18, nullptr, nullptr); },
       [](int) { return Layout{8, 40, {}}; }, 0},
      {"release 20", [] { ncrReleaseLocks(kConn, 20, nullptr, nullptr); },
       [](int) { return Layout{7, 40, {{8, {20}}}}; }, 0},
      {"record lock", [] { ncrRecordLock(kConn, 5, 0x01020304, 0x0A0B0C0D, 0x24); },
       [](int v) {
         // Servers up to 901 get the short form with only the record id and the lock flags. The
         // flags are translated below version 900: 0x24 has to arrive as 0x11 at versions 39, 42
         // and 800.
         if (v <= 901) return Layout{11, 48, {{40, be32(0x01020304)}, {44, {v < 900 ? uint8_t{0x11} : uint8_t{0x24}}}}};
         // The newer form also carries the first and the fourth argument, and sends the lock flags
         // untranslated.
         return Layout{115, 56, {{40, be32(5)}, {44, be32(0x01020304)}, {48, be32(0x0A0B0C0D)}, {52, {0x24}}}};
       }},
      {"probe", [] { ncrProbe(kConn, true); }, [](int) { return Layout{14, 40, {}}; }},
      {"probe, short form", [] { ncrProbe(kConn, false); }, [](int) { return Layout{14, 32, {}}; }},
      {"log line", [] { ncrLogLine(kConn, "hello"); },
       [](int) { return Layout{20, 49, {{40, text("hello")}}}; }, 0},
      {"deferred release", [] { ncrObjectUnlock(kConn, 0x0102, 0x0304); },
       [](int) { return Layout{34, 40, {{21, {1}}, {24, be32(0x0102)}, {32, be16(0x0304)}}}; }, 0},
      {"set user id", [] { ncrSetUserId(kConn, "a-very-long-user-name"); },
       [](int) { return Layout{39, 140, {{46, text("a-very-long-")}}}; }, 0},
      {"server time", [&] { ncrServerTime(kConn, time); }, [](int) { return Layout{67, 52, {}}; }},
      {"schema stamp", [&] {
         // Set again on every run, because the request gets the address of stamp and the expected
         // bytes at 40 must not depend on what an earlier run left there. The sequence-by-name row
         // sets value for the same reason.
         stamp = 0x01020304;
         ncrSchemaStamp(kConn, &stamp);
       },
       [](int) { return Layout{69, 44, {{40, be32(0x01020304)}}}; }},
      {"index information",
       [] {
         NcIndexInfo out;
         ncrIndexInfo(kConn, {0x10, 0x20, 2, 3, 4, 0xFF}, out);
       },
       [](int) {
         // The last argument is 0xFF but only 0x18 is expected at byte 54, so the other bits must
         // not reach the server.
         return Layout{90, 60, {{40, be32(0x10)}, {44, be32(0x20)}, {48, be16(2)}, {50, be16(3)}, {52, be16(4)}, {54, {0x18}}}};
       },
       80, indexInfoReply()},
      {"sequence touch", [] { ncrSequenceTouch(kConn); }, [](int) { return Layout{100, 48, {}}; }},
      {"sequence define",
       [] {
         NcSequenceDefinition d{};
         d.callerByte = 3;
         for (int i = 0; i < 5; ++i) d.values[i] = i + 1;
         d.value16 = 0x0708;
         d.byte = 9;
         d.text[0] = 'S';
         // The last character of the text: the text starts at byte 70, so index 128 lands at 198,
         // the final byte of the 199. Setting only the first and last character pins down both
         // ends of the field.
         d.text[128] = 'Z';
         ncrSequenceDefine(kConn, d);
       },
       [](int) {
         return Layout{101, 199, {{40, {3}}, {41, be32(1)}, {45, be32(2)}, {49, be32(3)}, {53, be32(4)}, {57, be32(5)},
                                  {61, be16(0x0708)}, {63, {9}}, {70, {'S'}}, {198, {'Z'}}}};
       }},
      {"sequence by name", [&] {
         value = 77;
         ncrSequenceByName(kConn, 2, "NEXTID", &value);
       },
       [](int) { return Layout{102, 84, {{40, {2}}, {41, be32(77)}, {51, text("NEXTID")}}}; }},
      {"transaction information", [&] { ncrTransactionInfo(kConn, info); },
       [](int) { return Layout{110, 60, {}}; }},
      {"storage-object create",
       [&] {
         NcStorageObject o = object();
         ncrObjectCreate(kConn, o);
       },
       [](int v) {
         if (v <= 901) return Layout{42, dataAt(v), {{44, {0x31}}}};
         // The fields follow each other without padding: 4 bytes at 40, 2 at 44, 4 each at 46, 50
         // and 54, 1 at 58, 2 at 59 and 4 at 61. They end at 65, and the three bytes up to the
         // length of 68 must be zero.
         return Layout{113, 68, {{40, be32(0x0A0B0C0D)}, {44, be16(0x0102)}, {46, be32(2)}, {50, be32(0x11121314)},
                                 {54, be32(0x21222324)}, {58, {0x31}}, {59, be16(0x4142)}, {61, be32(0x51525354)}}};
       }},
      {"storage-object create of kind 1",
       [&] {
         NcStorageObject o = object();
         o.kind = 1;
         ncrObjectCreate(kConn, o);
       },
       [](int v) {
         // For older servers kind 1 is a different request altogether: code 10 with nothing after
         // the header, where kind 2 gives code 42 with the byte 0x31 at 44. From the newer form
         // on, the kind is just a field at 46.
         if (v <= 901) return Layout{10, 40, {}};
         return Layout{113, 68, {{40, be32(0x0A0B0C0D)}, {44, be16(0x0102)}, {46, be32(1)}, {50, be32(0x11121314)},
                                 {54, be32(0x21222324)}, {58, {0x31}}, {59, be16(0x4142)}, {61, be32(0x51525354)}}};
       }},
      {"storage-object update",
       [&] {
         NcStorageObject o = object();
         ncrObjectUpdate(kConn, o);
       },
       [](int v) {
         if (v <= 901) return Layout{0, 0, {}};  // not available: nothing sent
         return Layout{117, 68, {{40, be32(0x0A0B0C0D)}, {44, be16(0x0102)}, {46, be32(2)}, {50, be32(0x11121314)},
                                 {54, be32(0x21222324)}, {58, {0x31}}, {59, be16(0x4142)}, {61, be32(0x51525354)}}};
       }},
      {"storage-object delete",
       [&] { ncrObjectDelete(kConn, object()); },
       [](int v) {
         if (v <= 901) return Layout{44, dataAt(v), {{50, be16(0x0102)}}};
         // Only the first three fields identify the object to delete; the rest of object() must
         // stay off the wire, so bytes 50 to 67 are expected to be zero.
         return Layout{114, 68, {{40, be32(0x0A0B0C0D)}, {44, be16(0x0102)}, {46, be32(2)}}};
       }, 0},
      // Record and key requests.
      {"mandatory fields",
       [] {
         std::vector<NcMandatoryField> out;
         ncrMandatoryFields(kConn, 0x0102, 4, 0x0506, 0x0708, out, 10);
       },
       [](int v) { return Layout{1, dataAt(v), {{40, be32(0x0102)}, {47, {4}}, {52, be16(0x0506)}, {56, be16(0x0708)}, {65, {2}}}}; }},
      {"key create", [] { ncrKey(kConn, true, 0x0A0B, 0x0C0D, key); },
       [](int v) { return Layout{46, dataAt(v) + 10, recordPrefix({{40, be32(0x0A0B)}, {56, be16(0x0C0D)}, {58, kKeyWire}})}; }},
      {"key delete", [] { ncrKey(kConn, false, 0x0A0B, 0x0C0D, key); },
       [](int v) { return Layout{40, dataAt(v) + 10, recordPrefix({{40, be32(0x0A0B)}, {56, be16(0x0C0D)}, {58, kKeyWire}})}; }},
      {"cursor release",
       [] {
         int16_t cursor = 0x0102;
         ncrCursorRelease(kConn, &cursor, 0x0304);
       },
       [](int v) { return Layout{41, dataAt(v), {{48, be16(0x0102)}, {56, be16(0x0304)}, {65, {2}}}}; }, 0},
      {"find by index with the record",
       [] {
         NcRecordRequest r;
         r.code = kNcrFind;
         r.recordId = 0x0102;
         r.findMode = 0x83;
         r.lockFlags = 0x24;
         r.indexNumber = 7;
         r.maxRecord = 0x0400;
         r.callerValue = 2;
         r.key = &key;
         // The target only points at this buffer, so it has to outlive the ncrRecord call. It
         // hides the static image of the same name.
         std::vector<uint8_t> image;
         NcRecordTarget t;
         t.image = &image;
         t.limit = 100;
         ncrRecord(kConn, r, &t);
       },
       [](int v) {
         // The entry at 45 covers two neighbouring bytes, the find mode and the lock flags. The
         // find mode is the same for all versions, while the flags 0x24 become 0x11 below 900.
         return Layout{47, dataAt(v) + 10,
                       recordPrefix({{40, be32(0x0102)}, {45, {0x83, v < 900 ? uint8_t{0x11} : uint8_t{0x24}}},
                                     {50, be16(7)}, {52, be16(0x0400)}, {56, be16(2)}, {58, kKeyWire}})};
       },
       -1},
      {"bracket find, both keys, with a cursor",
       [] {
         NcRecordRequest r;
         r.code = kNcrBracket2;
         r.findMode = 0x01;
         static int16_t cursor = 0x0009;
         // A static is initialised only once, but the row runs once per version and the request
         // holds a pointer to the cursor. Assigning it here makes each run start from 9.
         cursor = 9;
         r.cursor = &cursor;
         r.key = &key;
         r.highKey = &key;
         std::vector<uint8_t> image;
         NcRecordTarget t;
         t.image = &image;
         t.limit = 100;
         ncrRecord(kConn, r, &t);
       },
       [](int v) {
         // Both keys travel back to back from byte 58, the low one first, so the request is 20
         // bytes longer than its prefix: 80 bytes at version 39 and 88 at the others.
         std::vector<uint8_t> both = kKeyWire;
         both.insert(both.end(), kKeyWire.begin(), kKeyWire.end());
         return Layout{49, dataAt(v) + 20, {{45, {0x01}}, {48, be16(9)}, {58, both}, {65, {2}}}};
       },
       -1},
      {"find by index, the record id only",
       [] {
         NcRecordRequest r;
         r.code = kNcrFindId;
         r.findMode = 0x03;
         r.indexNumber = 7;
         r.key = &key;
         ncrRecord(kConn, r, nullptr);
       },
       [](int v) { return Layout{43, dataAt(v) + 10, recordPrefix({{45, {0x03}}, {50, be16(7)}, {58, kKeyWire}})}; },
       -1},
      {"an open query cursor continued",
       [] {
         NcQueryCursor cursor;
         cursor.open = true;
         cursor.id = 4;
         cursor.mode = 0x20;
         std::vector<uint8_t> image;
         NcRecordTarget t;
         t.image = &image;
         t.limit = 100;
         ncrQueryNext(kConn, cursor, 0, false, t);
       },
       [](int v) {
         // The target's limit of 100 travels at 52, the place where ncrRecord puts maxRecord.
         return Layout{56, dataAt(v), {{44, {kNcOptCursorOpen, 0x20}}, {48, be16(4)}, {52, be16(100)}, {65, {2}}}};
       },
       -1},
      {"fetch by record id",
       [] {
         NcRecordRequest r;
         r.code = kNcrFetch;
         r.recordId = 0x01020304;
         r.lockFlags = 0x04;
         r.maxRecord = 200;
         r.callerValue = 0x30;
         std::vector<uint8_t> image;
         NcRecordTarget t;
         t.image = &image;
         t.limit = 200;
         ncrRecord(kConn, r, &t);
       },
       [](int v) {
         return Layout{70, dataAt(v),
                       recordPrefix({{40, be32(0x01020304)}, {46, {v < 900 ? uint8_t{0x01} : uint8_t{0x04}}},
                                     {52, be16(200)}, {56, be16(0x30)}})};
       },
       -1},
      {"create", [] { ncrCreate(kConn, 0x0011, image, nullptr); },
       [](int v) { return Layout{71, dataAt(v) + 5, recordPrefix({{54, be16(5)}, {56, be16(0x11)}, {dataAt(v), image}})}; }},
      {"update", [] { ncrUpdate(kConn, 0x0A, 0x0011, image); },
       [](int v) {
         // The image starts where the prefix ends. At version 39 that is byte 60 and the message
         // ends at 65, so the mark at 65 is not compared; from version 40 the image starts at 68
         // and the mark stays in front of it.
         return Layout{73, dataAt(v) + 5, recordPrefix({{40, be32(0x0A)}, {54, be16(5)}, {56, be16(0x11)}, {dataAt(v), image}})};
       }},
      {"delete", [] { ncrDelete(kConn, 0x0A, 0x0011); },
       [](int v) { return Layout{72, dataAt(v), recordPrefix({{40, be32(0x0A)}, {56, be16(0x11)}})}; }},
      {"name key", [] {
         uint32_t out[101][2];
         ncrNameKey(kConn, key, 0x0B, out);
       },
       [](int v) { return Layout{48, dataAt(v) + 10, recordPrefix({{40, be32(0x0B)}, {58, kKeyWire}})}; }},
  };
  // The versions fall on both sides of each limit used in the table: 39 is below the longer prefix
  // of version 40, 42 and 800 have it but still get translated lock flags, and 905 is beyond 901,
  // where the newer request codes begin.
  for (const int version : {39, 42, 800, 905}) {
    for (const LayoutCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(version));
      // The order matters: the reset drops the bytes of the previous row, the connection is set up
      // for the version, and the reply is queued before send() runs, because a request that
      // expects an answer reads it before it returns.
      Scripted::reset();
      scriptedConnection(kConn, version);
      const Layout want = c.expect(version);
      if (want.code != 0 && !c.reply.empty())
        Scripted::inbound.push_back({c.reply});
      else if (want.code != 0 && c.replyLength != 0)
        Scripted::inbound.push_back({wireMessage(want.code, 0, c.replyLength < 0 ? dataAt(version) : c.replyLength)});
      c.send();
      const auto sent = sentWhole();
      if (want.code == 0) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      // Fatal, because sent[0] is used next. It also ends the whole test, so the remaining rows
      // and versions are not run after such a failure.
      ASSERT_EQ(sent.size(), 1u);
      const std::vector<uint8_t>& got = sent[0];
      EXPECT_EQ(got[5], want.code);
      ASSERT_EQ(static_cast<int>(got.size()), want.length);
      // Starts as all zeros, so a byte that no entry names must be zero on the wire. Keys win over
      // the mark: with a key at 58, byte 65 is expected to be its eighth byte, 0x33, and not
      // kNcRequestMark.
      std::vector<uint8_t> expected(got.size());
      expected[5] = static_cast<uint8_t>(want.code);
      expected[6] = static_cast<uint8_t>(want.length >> 8);
      expected[7] = static_cast<uint8_t>(want.length);
      // An old server's prefix ends where its data begins: what lies
      // beyond the wire length does not travel.
      // Keys (from byte 58) are written last, over what they cover.
      for (const bool keys : {false, true})
        for (const auto& [at, bytes] : want.bytes)
          for (size_t i = 0; (at == 58) == keys && i < bytes.size() && static_cast<size_t>(at) + i < got.size(); ++i)
            expected[static_cast<size_t>(at) + i] = bytes[i];
      // The transport's own fields: sequence and connection ids.
      for (int at : {0, 1, 2, 3, 10, 11, 12, 13}) expected[static_cast<size_t>(at)] = got[static_cast<size_t>(at)];
      for (size_t at = 0; at < got.size(); ++at) EXPECT_EQ(got[at], expected[at]) << "byte " << at;
      // Each request has to give back its buffers, the one for the reply included, before the next
      // row runs.
      EXPECT_EQ(ncsPool()->inUse, 0u);
    }
  }
}

}  // namespace KV_TEST_FILE_ID
}  // namespace nettest
