// Index key values: building, replacing components, limits, comparing, and
// the conversions the storage manager makes.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/support/key_value.h"
#include "runtime_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first byte of a key text is its whole length, counting itself and the closing copy of the
// length, so it alone tells how much to take.
Bytes keyBytes(const KeyValue& key) { return Bytes(key.key, key.key + key.key[0]); }

// Capacity has to be set before keyStructInit, which checks it. The index 7 and lead byte 8 come
// back in the later expectations. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
KeyValue freshKey(int count, uint16_t capacity = kKeyValueMax) {
  KeyValue key{};
  key.capacity = capacity;
  EXPECT_EQ(keyStructInit(&key, 7, count, 8), 0);
  return key;
}

// The component points at the caller's characters, so they must outlive it. The length comes from
// strlen, which means the data cannot hold a zero byte.
KeyComponent text(const char* data, char direction = kKeyAscending, uint16_t flags = 0) {
  return {static_cast<uint16_t>(std::strlen(data)), direction, flags, reinterpret_cast<const uint8_t*>(data)};
}

// Descending components are stored with their bits flipped so that a plain byte comparison gives
// the reverse order: 'a' (0x61) becomes 0x9E and 'b' becomes 0x9D, which sorts lower.
uint8_t inv(char c) { return static_cast<uint8_t>(~static_cast<uint8_t>(c)); }

class KeyValues : public dvztest::RuntimeTest {};

TEST_F(KeyValues, BuildingAKey) {
  KeyValue key = freshKey(3);
  EXPECT_EQ(key.kind, kKeyValueKind);
  EXPECT_EQ(key.index, 7);
  EXPECT_EQ(key.componentCount, 3);
  EXPECT_EQ(key.leadByte, 8);
  // A component not yet set takes one byte, 250. Three of them between the two length bytes make
  // 5.
  EXPECT_EQ(keyBytes(key), (Bytes{5, 250, 250, 250, 5}));

  KeyComponent ab = text("ab");
  // Components count from 1. The one-byte marker gives way to a length byte and two characters, so
  // the key grows from 5 to 7 and both length bytes must follow.
  ASSERT_EQ(keyStructAppend(&key, &ab, 2), 0);
  EXPECT_EQ(keyBytes(key), (Bytes{7, 250, 2, 'a', 'b', 250, 7}));
  KeyComponent x = text("x");
  ASSERT_EQ(keyStructAppend(&key, &x, 2), 0);  // replaces, shrinking
  EXPECT_EQ(keyBytes(key), (Bytes{6, 250, 1, 'x', 250, 6}));
  ASSERT_EQ(keyStructAppend(&key, &ab, 3), 0);
  EXPECT_EQ(keyBytes(key), (Bytes{8, 250, 1, 'x', 2, 'a', 'b', 8}));

  struct Case {
    KeyComponent component;
    uint16_t keyFlags;
    Bytes bytes;
  };
  // The terminator 255 makes a shorter descending value sort after a longer one that starts with
  // it; the key's own flag can suppress it. Empty data without a marker flag is a real value of
  // length 0. For kKeyCompRangeEnd the direction picks the marker: 251 ascending, 252 descending.
  const Case cases[] = {
      {text("ab", kKeyDescending, kKeyCompTerminator), 0, {6, 3, inv('a'), inv('b'), 255, 6}},
      {text("ab", kKeyDescending, kKeyCompTerminator), kKeyNoTerminator, {5, 2, inv('a'), inv('b'), 5}},
      {text("ab", kKeyDescending), 0, {5, 2, inv('a'), inv('b'), 5}},
      {text("", kKeyAscending), 0, {3, 0, 3}},
      {text("", kKeyAscending, kKeyCompLowest), 0, {3, 254, 3}},
      {text("", kKeyDescending, kKeyCompHighest), 0, {3, 255, 3}},
      {text("", kKeyAscending, kKeyCompRangeEnd), 0, {3, 251, 3}},
      {text("", kKeyDescending, kKeyCompRangeEnd), 0, {3, 252, 3}},
      {text("", kKeyAscending, kKeyCompRangeOther), 0, {3, 252, 3}},
      {text("", kKeyDescending, kKeyCompRangeOther2), 0, {3, 251, 3}},
      {text("abc", kKeyAscending, kKeyCompRangeOther3), 0, {3, 252, 3}},  // a marker carries no data
  };
  for (const Case& c : cases) {
    KeyValue one = freshKey(1);
    one.flags = c.keyFlags;
    EXPECT_EQ(keyStructAppend(&one, &c.component, 1), 0);
    EXPECT_EQ(keyBytes(one), c.bytes);
  }
}

TEST_F(KeyValues, LimitsLeaveTheKeyUnchanged) {
  struct Case {
    uint16_t capacity;
    size_t dataLength;
    int n;
    int result;
  };
  const Case cases[] = {
      {10, 6, 1, 0},     // 1 + 7 + 1 + 1 = 10
      {10, 7, 1, -1},    // one byte past the capacity
      {250, 196, 1, 0},  // 200 bytes
      {250, 197, 1, -1}, // past 200 whatever the capacity
      {250, 1, 0, -1},   // no component 0
      {250, 1, 3, -1},   // nor 3 in a key of two
  };
  for (const Case& c : cases) {
    KeyValue key = freshKey(2, c.capacity);
    // A refused append must not have written part of the component or changed a length byte, so
    // the whole text is compared with this copy.
    const Bytes before = keyBytes(key);
    std::string data(c.dataLength, 'd');
    KeyComponent component = text(data.c_str());
    EXPECT_EQ(keyStructAppend(&key, &component, c.n), c.result) << c.capacity << " " << c.dataLength;
    if (c.result != 0) {
      EXPECT_EQ(keyBytes(key), before);
    }
  }
  // Three components need 5 bytes and the capacity is 4. The 0xEE fill shows that a refused init
  // leaves the first byte alone.
  KeyValue small{};
  small.capacity = 4;
  std::memset(small.key, 0xEE, sizeof small.key);
  EXPECT_EQ(keyStructInit(&small, 1, 3, 0), -1);
  EXPECT_EQ(small.key[0], 0xEE);
  // The count covers the whole test, so this also shows that the refused appends above send no
  // message.
  ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
  EXPECT_EQ(std::get<int64_t>(dvzfake::calls_of("msgn")[0].args[0]), kMsgKeyCapacity);
}

// A key text from its components.
Bytes key(const Bytes& components) {
  // Built by hand and not with keyStructAppend, so that a marker can stand anywhere: {1, 'a'}
  // becomes {4, 1, 'a', 4}.
  Bytes k{static_cast<uint8_t>(components.size() + 2)};
  k.insert(k.end(), components.begin(), components.end());
  k.push_back(k[0]);
  return k;
}

TEST_F(KeyValues, CompareWithEveryMarker) {
  struct Case {
    Bytes a;
    Bytes b;
    int result;
  };
  // The order of the arguments matters. 254 in the first key decides at once, even against another
  // 254, while equal 250 or 252 markers let the comparison go on to the next component. Against
  // data, 251 and 254 sort low, and 250, 252 and 255 sort high.
  const Case cases[] = {
      {{2, 'a', 'b'}, {2, 'a', 'b'}, kKeyEqual},
      {{1, 'a'}, {2, 'a', 'b'}, kKeyPrefix},                 // the first key ends inside
      {{1, 'a', 1, 'z'}, {2, 'a', 'b', 1, 'a'}, kKeyLess},   // a shorter inner component
      {{2, 'a', 'b'}, {1, 'a'}, kKeyGreater},
      {{1, 'b'}, {1, 'a'}, kKeyGreater},
      {{1, 0x80}, {1, 0x7F}, kKeyGreater},                   // unsigned bytes
      {{1, 'a'}, {1, 'a', 1, 'b'}, kKeyEqual},               // equal over the shorter area
      {{254}, {1, 'a'}, kKeyLess},
      {{255}, {1, 'a'}, kKeyGreater},
      {{1, 'a'}, {248}, kKeyGreater},
      {{1, 'a'}, {249}, kKeyGreater},
      {{251}, {1, 'a'}, kKeyLess},
      {{252}, {1, 'a'}, kKeyGreater},
      {{1, 'a'}, {251}, kKeyGreater},
      {{1, 'a'}, {252}, kKeyLess},
      {{1, 'a'}, {254}, kKeyGreater},
      {{1, 'a'}, {255}, kKeyLess},
      {{250}, {1, 'a'}, kKeyGreater},                        // unknown sorts high
      {{1, 'a'}, {250}, kKeyLess},
      {{250, 1, 'a'}, {250, 1, 'b'}, kKeyLess},              // equal markers go on
      {{254, 1, 'b'}, {254, 1, 'a'}, kKeyLess},              // 254 in the first decides first
      {{252, 1, 'a'}, {252, 1, 'a'}, kKeyEqual},
  };
  for (const Case& c : cases) {
    // The temporary keys live until the end of the full expression, so their data pointers stay
    // valid during the call.
    EXPECT_EQ(keyCompare(key(c.a).data(), key(c.b).data()), c.result)
        << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
  }
  const Bytes a = key({250, 1, 'a', 1, 'b'});
  const Bytes b = key({250, 1, 'a', 1, 'c'});
  // The result counts equal leading components and the last argument caps it. The marker and 'a'
  // agree and the third component differs, which gives 2.
  EXPECT_EQ(keyCommonPrefix(a.data(), b.data(), 3), 2);
  EXPECT_EQ(keyCommonPrefix(a.data(), b.data(), 1), 1);
  EXPECT_EQ(keyCommonPrefix(a.data(), a.data(), 3), 3);
  // A component that agrees only in part does not count: "a" against "ab" gives 0.
  EXPECT_EQ(keyCommonPrefix(key({1, 'a'}).data(), key({2, 'a', 'b'}).data(), 1), 0);
}

TEST_F(KeyValues, ConversionsCallTheStorageManagersKeyFunctions) {
  KeyValue kv = freshKey(2);
  DsmKey out{};
  EXPECT_EQ(utDitemToStruct(nullptr, &out), -3);
  // The null key is turned away before the storage manager is called.
  EXPECT_TRUE(dvzfake::calls().empty());

  EXPECT_EQ(utDitemToStruct(&kv, &out), 0);
  // The structure has to be initialized before the key bytes are converted into it.
  EXPECT_EQ(dvzfake::call_names(), (std::vector<std::string>{"keyInitStructure", "keyConvertIxToCx"}));
  using V = std::vector<dvzfake::Value>;
  EXPECT_EQ(dvzfake::calls_of("keyInitStructure")[0].args,
            (V{int64_t{2}, int64_t{7}, int64_t{2}, int64_t{-1}, int64_t{0}, int64_t{8},
               static_cast<const void*>(&out)}));
  EXPECT_EQ(dvzfake::calls_of("keyConvertIxToCx")[0].args,
            (V{static_cast<const void*>(&out), int64_t{7}, int64_t{8}, int64_t{0},
               static_cast<const void*>(kv.key), int64_t{-1}}));

  // Clears the recorded calls, so that index 0 below is the call made by the word variant and not
  // the earlier one.
  dvzfake::reset();
  dvzfake::script("keyConvertIxToCx", -4);
  // A failure of the conversion reaches the caller unchanged.
  EXPECT_EQ(utWordDitemToStruct(&kv, &out), -4);
  EXPECT_EQ(std::get<int64_t>(dvzfake::calls_of("keyConvertIxToCx")[0].args[3]), 1);  // the word flag

  dvzfake::reset();
  dvzfake::script("keyConvertCxToIxComponent", 3);
  uint8_t ix[8];
  const uint8_t cx[] = {'a', 'b', 0};
  EXPECT_EQ(utConvertToIx(ix, cx), 3);
  EXPECT_EQ(dvzfake::call_names(), (std::vector<std::string>{"keyConvertCxToIxComponent"}));
}

}  // namespace
