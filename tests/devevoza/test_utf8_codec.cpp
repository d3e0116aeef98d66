// UTF-8 encoding and decoding of UCS-2 text.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devevoza/session/codepage.h"
#include "devevoza/session/utf8_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct EncodeResult {
  int result;
  Bytes bytes;
  size_t taken;  // values consumed
};

// Encodes into a buffer with four spare bytes behind the limit. The codec moves both cursors
// forward, so their final positions tell how many values were taken and how many bytes were
// written.
EncodeResult encode(const std::vector<uint16_t>& values, size_t room) {
  Bytes buffer(room + 4, 0xAA);
  const uint16_t* in = values.data();
  uint8_t* out = buffer.data();
  const int result = cpUcs2ToUtf8(&in, values.data() + values.size(), &out, buffer.data() + room);
  EXPECT_EQ(buffer[room], 0xAA) << "wrote past the limit";
  return {result, Bytes(buffer.data(), out), static_cast<size_t>(in - values.data())};
}

TEST(Utf8Codec, EncodesEachValueInOneToThreeBytes) {
  struct Case {
    uint16_t value;
    Bytes bytes;
  };
  // The values sit on both sides of each change of length. 0x20AC splits into the bits 0010,
  // 000010 and 101100, which give 0xE2, 0x82 and 0xAC.
  const Case cases[] = {
      {0x0000, {0x00}},
      {0x007F, {0x7F}},
      {0x0080, {0xC2, 0x80}},
      {0x00E9, {0xC3, 0xA9}},
      {0x07FF, {0xDF, 0xBF}},
      {0x0800, {0xE0, 0xA0, 0x80}},
      {0x20AC, {0xE2, 0x82, 0xAC}},
      {0xD800, {0xED, 0xA0, 0x80}},  // a surrogate is a value like any other
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
  };
  for (const Case& c : cases) {
    const EncodeResult r = encode({c.value}, 8);
    EXPECT_EQ(r.result, kCpDone) << c.value;
    EXPECT_EQ(r.bytes, c.bytes) << c.value;
    // The length function must agree with what the encoder really writes, or room computed from it
    // would be wrong.
    EXPECT_EQ(cpUtf8Length(c.value), static_cast<int>(c.bytes.size())) << c.value;
  }
}

TEST(Utf8Codec, EncodingStopsBeforeACharacterThatDoesNotFit) {
  const std::vector<uint16_t> text = {'a', 0x00E9, 0x20AC};  // 1 + 2 + 3 bytes
  struct Case {
    size_t room;
    int result;
    size_t taken;
    size_t written;
  };
  // With room for 5, "a" and 0x00E9 take 3 bytes and the 2 left cannot hold the third character,
  // so nothing of it is written and the input cursor stays on it.
  const Case cases[] = {
      {6, kCpDone, 3, 6},  // room for exactly the last character
      {5, kCpTargetTooSmall, 2, 3},
      {2, kCpTargetTooSmall, 1, 1},
      {0, kCpTargetTooSmall, 0, 0},
  };
  for (const Case& c : cases) {
    const EncodeResult r = encode(text, c.room);
    EXPECT_EQ(r.result, c.result) << c.room;
    EXPECT_EQ(r.taken, c.taken) << c.room;
    EXPECT_EQ(r.bytes.size(), c.written) << c.room;
  }
}

TEST(Utf8Codec, DecodesSequencesAndStopsAtBadOrCutOnes) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t room;
    int result;
    std::vector<uint16_t> values;
    size_t consumed;
  };
  // A lead byte for four or more bytes gives kCpIncomplete even when the whole sequence is there,
  // and the input cursor stays on it. In the unchecked case 0xC3 << 6 is 0x30C0; adding 0x29 and
  // taking off 0x3080 leaves 0x69.
  const Case cases[] = {
      {"mixed", {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF}, 8, kCpDone,
       {'a', 0x00E9, 0x20AC, 0xFFFF}, 9},
      {"four-byte lead", {'a', 0xF0, 0x9F, 0x98, 0x80}, 8, kCpIncomplete, {'a'}, 1},
      {"five-byte lead", {0xF8, 0x80, 0x80, 0x80, 0x80}, 8, kCpIncomplete, {}, 0},
      {"cut three-byte", {'a', 0xE2, 0x82}, 8, kCpIncomplete, {'a'}, 1},
      {"cut two-byte", {0xC3}, 8, kCpIncomplete, {}, 0},
      {"output full", {'a', 'b', 0xC3, 0xA9}, 2, kCpTargetTooSmall, {'a', 'b'}, 2},
      // Trail bytes are not validated: the bits are taken as they come.
      {"unchecked trail", {0xC3, 0x29}, 8, kCpDone, {static_cast<uint16_t>((0xC3 << 6) + 0x29 - 0x3080)}, 2},
  };
  for (const Case& c : cases) {
    // One extra element behind the limit keeps its pattern unless the decoder writes too far.
    std::vector<uint16_t> out(c.room + 1, 0xAAAA);
    const uint8_t* in = c.bytes.data();
    uint16_t* cursor = out.data();
    const int result = cpUtf8ToUcs2(&in, c.bytes.data() + c.bytes.size(), &cursor, out.data() + c.room);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(std::vector<uint16_t>(out.data(), cursor), c.values) << c.name;
    EXPECT_EQ(static_cast<size_t>(in - c.bytes.data()), c.consumed) << c.name;
    EXPECT_EQ(out[c.room], 0xAAAA) << c.name;
  }
}

TEST(Utf8Codec, EveryUcs2ValueSurvivesARoundTrip) {
  std::vector<uint16_t> all(0x10000);
  // The counter is wider than the values: a 16-bit one would wrap after 0xFFFF and never end the
  // loop.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
  // Three bytes is the longest form, so this room suffices for all values; they really take 194432
  // of the 196608 bytes.
  const EncodeResult encoded = encode(all, all.size() * 3);
  ASSERT_EQ(encoded.result, kCpDone);
  std::vector<uint16_t> back(all.size());
  const uint8_t* in = encoded.bytes.data();
  uint16_t* out = back.data();
  // The output has room for exactly 65536 values, so even one value too many would give another
  // result than kCpDone.
  ASSERT_EQ(cpUtf8ToUcs2(&in, in + encoded.bytes.size(), &out, back.data() + back.size()), kCpDone);
  EXPECT_EQ(back, all);
}

}  // namespace
