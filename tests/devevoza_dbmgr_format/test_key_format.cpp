// Stored and length-prefixed keys: the encodings' golden bytes, the
// conversions, the comparisons, the brackets of every find mode and the
// refusals of damaged or oversized keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "key_cases.h"

namespace {

using keycases::Bytes;
using keycases::Value;

// The number also carries logicals and the placeholder for dates; the type picks the encoding, so
// 0 becomes 0x50 as kRecLong but 0x90 as kRecBig.
Value integer(int64_t n, int type = kRecLong, bool descending = false) {
  Value v;
  v.type = type;
  v.number = n;
  v.descending = descending;
  return v;
}

Value text(std::string s, bool descending = false) {
  Value v;
  v.type = kRecCharacter;
  v.text = std::move(s);
  v.descending = descending;
  return v;
}

Value real(double d) {
  Value v;
  v.type = kRecDouble;
  v.real = d;
  return v;
}

// Sign 1 is positive and 0 negative, and scale counts the digits after the point: decimal(1,
// "0015", 3) is 0.015. Leading and trailing zeros may be given, as the encoding drops them.
Value decimal(uint8_t sign, std::string digits, uint8_t scale) {
  Value v;
  v.type = kRecDecimal;
  v.sign = sign;
  v.scale = scale;
  // The digits are passed on as the values 0 to 9, one per byte, not as ASCII characters.
  for (char& d : digits) d = static_cast<char>(d - '0');
  v.text = digits;
  return v;
}

// The number is irrelevant here, since an unknown value is encoded as a single lead byte without
// data. Only the direction changes that byte.
Value unknown(bool descending) {
  Value v = integer(0);
  v.unknown = true;
  v.descending = descending;
  return v;
}

// The length-prefixed component of one value (form 3), without the key's
// length bytes.
Bytes prefixed(Value v) {
  std::vector<DsmKeyComponent> components{keycases::describe(v)};
  DsmKey key{};
  EXPECT_EQ(keycases::build(components, &key, kKeyFormPrefixed), kKeyOk);
  // In this form key.length counts the whole key, so dropping the first and last byte leaves the
  // component with its lead.
  return Bytes(key.key + 1, key.key + key.length - 1);
}

// An integer's first data byte holds a size class and its top four bits, so longer positive
// numbers sort above shorter ones: 15 is 5F, 16 is 60 10 and 4096 is 70 10 00. Negative numbers go
// downwards from 4F for -1, and -17 needs a second byte: 3F EF. The lead byte before them counts
// the data bytes.
TEST(KeyFormat, ComponentEncodings) {
  // A double is stored high byte first with its sign bit flipped, or with all bits inverted when
  // negative, which gives numeric order under a byte comparison. The two zeros thus get different
  // keys, -0.0 directly below +0.0. A decimal has an exponent byte around A0 and then its digits
  // plus one, two to a byte: 1.5 is A1 26. Negative decimals invert this, and -1.5 ends in FF so
  // that it sorts after -1.55.
  struct Case {
    const char* name;
    Value value;
    Bytes component;  // lead and data
  };
  // Descending text is inverted and closed by FF, so AB (41 42) becomes BE BD FF with a lead of 3.
  // Unknown values have no data: FC sorts above data in ascending order, FB below it in descending
  // order, as the key comparison expects.
  const Case cases[] = {
      {"0", integer(0), {0x01, 0x50}},
      {"15", integer(15), {0x01, 0x5F}},
      {"16", integer(16), {0x02, 0x60, 0x10}},
      {"4096", integer(4096), {0x03, 0x70, 0x10, 0x00}},
      {"int max", integer(INT32_MAX), {0x05, 0x90, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"-1", integer(-1), {0x01, 0x4F}},
      {"-16", integer(-16), {0x01, 0x40}},
      {"-17", integer(-17), {0x02, 0x3F, 0xEF}},
      {"int min", integer(INT32_MIN), {0x05, 0x0F, 0x80, 0x00, 0x00, 0x00}},
      {"big 0", integer(0, kRecBig), {0x01, 0x90}},
      {"big 2^32", integer(int64_t{1} << 32, kRecBig), {0x05, 0xD1, 0x00, 0x00, 0x00, 0x00}},
      {"big 2^32-1", integer((int64_t{1} << 32) - 1, kRecBig), {0x05, 0xD0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"big -1", integer(-1, kRecBig), {0x01, 0x8F}},
      {"big max", integer(INT64_MAX, kRecBig), {0x09, 0xF2, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"big min", integer(INT64_MIN, kRecBig), {0x09, 0x0F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"1.0", real(1.0), {0x08, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"-1.0", real(-1.0), {0x08, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"+0.0", real(0.0), {0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"-0.0", real(-0.0), {0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"decimal 0", decimal(1, "000", 1), {0x01, 0x80}},
      {"decimal -0", decimal(0, "0", 0), {0x01, 0x80}},
      {"decimal 1", decimal(1, "1", 0), {0x02, 0xA1, 0x20}},
      {"decimal 1.0", decimal(1, "10", 1), {0x02, 0xA1, 0x20}},
      {"decimal 1.5", decimal(1, "15", 1), {0x02, 0xA1, 0x26}},
      {"decimal 0.015", decimal(1, "0015", 3), {0x02, 0x9F, 0x26}},
      {"decimal -1.5", decimal(0, "15", 1), {0x03, 0x5E, 0xD9, 0xFF}},
      {"decimal -1", decimal(0, "1", 0), {0x02, 0x5E, 0xDF}},
      {"true", integer(1, kRecBool), {0x01, 0x01}},
      {"empty text", text(""), {0x00}},
      {"text AB descending", text("AB", true), {0x03, 0xBE, 0xBD, 0xFF}},
      {"unknown ascending", unknown(false), {0xFC}},
      {"unknown descending", unknown(true), {0xFB}},
  };
  for (const Case& c : cases) EXPECT_EQ(prefixed(c.value), c.component) << c.name;
}

// Stored components end in 00 instead of starting with a count, so special bytes become pairs: 00
// is 01 FE, 01 is 01 FF and FF is FF 01. An empty component is 01 F0, which keeps it apart from a
// lone 00, the low marker. A key without components is stored just like one empty text.
TEST(KeyFormat, StoredKeys) {
  struct Case {
    const char* name;
    std::vector<Value> values;
    Bytes components;  // after the header
  };
  const Case cases[] = {
      {"integer 1", {integer(1)}, {0x51, 0x00}},
      {"the byte 01", {text("\x01")}, {0x01, 0xFF, 0x00}},
      {"bytes 00 and FF", {text(std::string("\0\xFF", 2))}, {0x01, 0xFE, 0xFF, 0x01, 0x00}},
      {"descending AB", {text("AB", true)}, {0xBE, 0xBD, 0xFF, 0x01, 0x00}},
      {"empty text", {text("")}, {0x01, 0xF0, 0x00}},
      {"unknown ascending", {unknown(false)}, {0xFF, 0xFC, 0x00}},
      {"unknown descending", {unknown(true)}, {0x01, 0xFB, 0x00}},
      {"two components", {integer(16), text("a")}, {0x60, 0x10, 0x00, 'a', 0x00}},
      {"no components", {}, {0x01, 0xF0, 0x00}},
  };
  for (const Case& c : cases) {
    const Bytes stored = keycases::storedOf(c.values);
    EXPECT_EQ(keycases::componentsOf(stored), c.components) << c.name;
  }
  // Integer 0 for index 7: 06 06 xx 00 00 00 07 50 00, byte 2 not written.
  Value zeroValue = integer(0);
  // This key is built without the helpers so that the header itself can be checked. The AB put
  // into byte 2 beforehand shows that the build leaves that byte alone.
  std::vector<DsmKeyComponent> zero{keycases::describe(zeroValue)};
  DsmKey key{};
  key.key[2] = 0xAB;
  std::vector<DsmKeyComponent*> list{&zero[0]};
  keyInitStructure(2, 7, 1, -1, 0, 0, &key);
  ASSERT_EQ(keyBuild(kKeyFormStored, 0, list.data(), 100, &key), kKeyOk);
  EXPECT_EQ(Bytes(key.key, key.key + 9), (Bytes{0x06, 0x06, 0xAB, 0x00, 0x00, 0x00, 0x07, 0x50, 0x00}));
  // For stored keys the length is three less than the bytes used: nine bytes here, seven of header
  // and two of component, give 6. Code that copies a stored key must add the 3 back.
  EXPECT_EQ(key.length, 6);
  EXPECT_EQ(key.unknown, 0);
  Value unknownValue = unknown(false);
  // The same key structure is built again, now with an unknown value, to see the unknown flag go
  // from 0 to 1.
  std::vector<DsmKeyComponent> withUnknown{keycases::describe(unknownValue)};
  ASSERT_EQ(keycases::build(withUnknown, &key), kKeyOk);
  EXPECT_EQ(key.unknown, 1);
}

TEST(KeyFormat, Conversions) {
  // 01 FE 41 00 after a header: the component 02 00 41.
  const uint8_t stored[] = {4, 4, 0, 0, 0, 0, 7, 0x01, 0xFE, 0x41, 0x00};
  uint8_t ix[kDsmKeyMax];
  // The length passed in governs the conversion: 8 is the eleven bytes less three. The 4 in the
  // header would end the key before its first component.
  ASSERT_EQ(keyConvertCxToIx(ix, 8, stored), kKeyOk);
  EXPECT_EQ(Bytes(ix, ix + 5), (Bytes{5, 0x02, 0x00, 0x41, 5}));
  uint8_t component[8];
  // The return value counts the stored bytes taken up, including the terminator, so a caller can
  // step to the next component. Four stored bytes, 01 FE 41 00, give only three bytes of output.
  EXPECT_EQ(keyConvertCxToIxComponent(component, stored + 7), 4);
  EXPECT_EQ(Bytes(component, component + 3), (Bytes{0x02, 0x00, 0x41}));

  // Markers survive the round trip: a lone 00 first is the low marker, FF FF
  // the high marker.
  const Bytes low = {3, 0xFE, 3};
  const Bytes high = {5, 0x01, 0x50, 0xFF, 5};
  for (const Bytes& source : {low, high}) {
    DsmKey key{};
    ASSERT_EQ(keyConvertIxToCx(&key, 7, 0, 0, source.data(), -1), kKeyOk);
    uint8_t back[kDsmKeyMax];
    ASSERT_EQ(keyConvertCxToIx(back, key.length, key.key), kKeyOk);
    // The first byte of a length-prefixed key is its total size, both length bytes included, so it
    // also bounds the comparison.
    EXPECT_EQ(Bytes(back, back + back[0]), source);
  }

  // Every component an entry of its own, as a word index stores them.
  const Bytes words = {8, 2, 'a', 'b', 1, 'c', 0, 8};
  DsmKey key{};
  // With the fourth argument set, three complete keys are written one after the other, each with
  // its own header and index number. The first takes ten bytes and so has length 7; the empty
  // third component is written as 01 F0.
  ASSERT_EQ(keyConvertIxToCx(&key, 9, 0, 1, words.data(), -1), kKeyOk);
  const Bytes expected = {7, 7, 0, 0, 0, 0, 9, 'a', 'b', 0,  //
                          6, 6, 0, 0, 0, 0, 9, 'c', 0,       //
                          7, 7, 0, 0, 0, 0, 9, 0x01, 0xF0, 0};
  EXPECT_EQ(Bytes(key.key, key.key + expected.size()), expected);

  // As one key the same words would need 7 header bytes and 3 + 2 + 3 bytes of components, 15 in
  // all, which exceeds the room of 12. The calls above pass -1 and meet no such limit.
  EXPECT_EQ(keyConvertIxToCx(&key, 7, 0, 0, words.data(), 12), kKeyNoRoom);
  const Bytes placeholder = {3, kKeyPlaceholder, 3};
  EXPECT_EQ(keyConvertIxToCx(&key, 7, 0, 0, placeholder.data(), -1), kKeyUnknownLead);

  DsmKey init{};
  // The fresh key has one byte of 250 for each of its three components, and its length bytes count
  // these and themselves: 3 + 2 = 5.
  ASSERT_EQ(keyInitComponents(&init, 5, 3, 1), kKeyOk);
  EXPECT_EQ(Bytes(init.key, init.key + 5), (Bytes{5, 250, 250, 250, 5}));
  EXPECT_EQ(init.builderFlag, 1);
  EXPECT_EQ(keyInitComponents(nullptr, 5, 3, 1), kKeyBadArguments);
  EXPECT_EQ(keyInitStructure(2, 1, 1, -1, 0, 0, nullptr), kKeyBadArguments);
}

TEST(KeyFormat, GetComponentsCutsStringsAndPassesOverNullEntries) {
  const Bytes stored = keycases::storedOf({integer(9), text("abcdef", true)});
  DsmKey key{};
  std::memcpy(key.key, stored.data(), stored.size());
  // The length must be set by hand after a raw copy of the bytes, in the same form the builder
  // uses: total size less three.
  key.length = static_cast<int16_t>(stored.size() - 3);
  key.components = 2;
  char out[4] = "###";
  DsmKeyComponent cut{};
  // The caller states the type and direction it wants to read; here the descending flag is what
  // turns the inverted bytes back into letters.
  cut.type = kRecCharacter;
  cut.flags = kKeyCompDescending | kKeyCompFailed;  // an old failure bit is cleared
  // The buffer has room for three bytes. After the call the length reports the full six, so a
  // caller can tell how much it missed and must not take it for the number of bytes copied.
  cut.value.bytes = {reinterpret_cast<uint8_t*>(out), 3, 0};
  DsmKeyComponent* list[] = {nullptr, &cut};
  ASSERT_EQ(keyGetComponents(0, 0, &key, list), kKeyOk);
  EXPECT_EQ(cut.flags, kKeyCompDescending | kKeyCompCut);
  EXPECT_EQ(cut.value.bytes.length, 6u);
  EXPECT_EQ(std::string(out, 3), "abc");
  // A logical reads a one-byte component and fails on a longer one.
  DsmKeyComponent logical{};
  logical.type = kRecBool;
  // The integer 9 is the single byte 59, which is enough for a logical. The six letters and their
  // closing byte in the second component are not.
  DsmKeyComponent* wrong[] = {&logical, nullptr};
  EXPECT_EQ(keyGetComponents(0, 0, &key, wrong), kKeyOk);
  DsmKeyComponent* asText[] = {nullptr, &logical};
  EXPECT_EQ(keyGetComponents(0, 0, &key, asText), kKeyBadComponent);
  EXPECT_EQ(logical.flags & kKeyCompFailed, kKeyCompFailed);
}

// Many values sit on both sides of a size change: one data byte holds -16 to 15, two hold -4096 to
// 4095, three reach 1048575 and four reach 268435455. The reader must also undo escapes, since
// 4096 is stored as 70 10 01 FE 00.
TEST(KeyFormat, ComponentToLongInvertsTheSortableInteger) {
  const int32_t values[] = {1,      15,      16,     127,     128,      4095,     4096,       32511,
                            32512,  1048575, 1048576, 8323071, 8323072, 268435455, 268435456, INT32_MAX,
                            -1,     -16,     -17,    -128,    -4096,    -4097,    -1048576,   -1048577,
                            -8323072, -268435456, -268435457, INT32_MIN, 0};
  for (const int32_t v : values) {
    const Bytes stored = keycases::storedOf({integer(v)});
    EXPECT_EQ(keyComponentToLong(stored.data() + kKeyHeaderSize), v) << v;
  }
}

TEST(KeyFormat, ByteAndKeyComparisons) {
  struct Bytewise {
    Bytes a, b;
    int result;
  };
  // The sign tells which side is greater and the magnitude is the position of the first
  // difference, counted from 1: 2 against 5 in the second byte gives -2. If one side is a prefix,
  // the magnitude is the shorter length, but at least 1, so an empty side against data still
  // differs from equality.
  const Bytewise bytewise[] = {
      {{1, 2, 3}, {1, 2, 3}, 0},   {{1, 2, 3}, {1, 5, 3}, -2}, {{9}, {1, 5}, 1},
      {{1, 2}, {1, 2, 3}, -2},     {{1, 2, 3}, {1, 2}, 2},     {{}, {7}, -1},
      {{}, {}, 0},
  };
  for (const Bytewise& c : bytewise) {
    EXPECT_EQ(keyCompareBytes(c.a.data(), static_cast<int>(c.a.size()), c.b.data(), static_cast<int>(c.b.size())),
              c.result);
  }

  // Length-prefixed keys, component by component.
  struct Prefixed {
    const char* name;
    Bytes left, right;
    int result;
  };
  // The comparison is not symmetric. Extra components on the left are ignored and count as equal,
  // while a last left component that begins the right one gives kKeyCmpPrefix. The same short
  // component with another one after it is simply below. Lead bytes from 248 up in these cases are
  // markers without data, so the next lead follows directly; two equal markers pass the decision
  // on to the next component.
  const Prefixed prefixedCases[] = {
      {"equal", {5, 2, 'a', 'b', 5}, {5, 2, 'a', 'b', 5}, kKeyCmpEqual},
      {"byte above", {5, 2, 'a', 'c', 5}, {5, 2, 'a', 'b', 5}, kKeyCmpAbove},
      {"byte below", {5, 2, 'a', 'a', 5}, {5, 2, 'a', 'b', 5}, kKeyCmpBelow},
      {"left component longer", {6, 3, 'a', 'b', 'c', 6}, {5, 2, 'a', 'b', 5}, kKeyCmpAbove},
      {"left key longer", {7, 2, 'a', 'b', 1, 'c', 7}, {5, 2, 'a', 'b', 5}, kKeyCmpEqual},
      {"last component leads", {4, 1, 'a', 4}, {5, 2, 'a', 'b', 5}, kKeyCmpPrefix},
      {"shorter inside", {7, 1, 'a', 1, 'z', 7}, {8, 2, 'a', 'b', 1, 'a', 8}, kKeyCmpBelow},
      {"longer component", {5, 2, 'a', 'b', 5}, {7, 1, 'a', 1, 'z', 7}, kKeyCmpAbove},
      {"left low marker", {3, 254, 3}, {4, 1, 'a', 4}, kKeyCmpBelow},
      {"right 248", {4, 1, 'a', 4}, {3, 248, 3}, kKeyCmpAbove},
      {"left high marker", {3, 255, 3}, {4, 1, 'a', 4}, kKeyCmpAbove},
      {"same marker goes on", {5, 252, 1, 'b', 5}, {5, 252, 1, 'a', 5}, kKeyCmpAbove},
      {"left unknown descending", {3, 251, 3}, {4, 1, 'a', 4}, kKeyCmpBelow},
      {"left unknown ascending", {3, 252, 3}, {4, 1, 'a', 4}, kKeyCmpAbove},
      {"right unknown descending", {4, 1, 'a', 4}, {3, 251, 3}, kKeyCmpAbove},
      {"right unknown ascending", {4, 1, 'a', 4}, {3, 252, 3}, kKeyCmpBelow},
      {"right 249", {4, 1, 'a', 4}, {3, 249, 3}, kKeyCmpAbove},
      {"markers never run past the keys", {4, 252, 252, 4}, {4, 252, 252, 4}, kKeyCmpEqual},
  };
  for (const Prefixed& c : prefixedCases) EXPECT_EQ(cxKeyCompare(c.left.data(), c.right.data()), c.result) << c.name;
}

TEST(KeyFormat, BracketComparison) {
  struct Case {
    const char* name;
    Bytes entry, bracket;
    int result;
  };
  // A marker at the end of the bracket key is left out before comparing, so b 00 FF FF 00 and b 00
  // 00 both act as b 00, and an entry that goes on after it extends the bracket. If nothing but a
  // marker is left, the entry's first bytes decide: 00 is before, 01 F0 for an empty component is
  // equal, and other data is after.
  const Case cases[] = {
      {"equal", {'a', 0}, {'a', 0}, kBracketEqual},
      {"before", {'a', 0}, {'b', 0}, kBracketBefore},
      {"after", {'c', 0}, {'b', 0}, kBracketAfter},
      {"extends", {'b', 0, 0, 0, 0, 1}, {'b', 0}, kBracketExtends},
      {"extends to the high marker", {'b', 0, 'x', 'y', 0}, {'b', 0, 0xFF, 0xFF, 0}, kBracketExtends},
      {"high marker left out", {'b', 0}, {'b', 0, 0xFF, 0xFF, 0}, kBracketEqual},
      {"low marker left out", {'b', 0, 'x', 'y', 0}, {'b', 0, 0}, kBracketExtends},
      {"shorter entry", {'b'}, {'b', 0}, kBracketBefore},
      {"difference in the last byte", {'b', 0x10, 9}, {'b', 0x05}, kBracketAfter},
      {"empty entry", {}, {'b', 0}, kBracketBefore},
      {"record id only", {0, 0, 0, 9}, {'b', 0}, kBracketBefore},
      {"no components, first byte 0", {0, 'x'}, {0}, kBracketBefore},
      {"no components, data", {'x', 0}, {0xFF, 0xFF, 0}, kBracketAfter},
      {"no components, empty component", {0x01, 0xF0, 0}, {0}, kBracketEqual},
      {"no components, escaped byte", {0x01, 0xFE, 0}, {0}, kBracketAfter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyBracketCompare(c.entry.data(), static_cast<int>(c.entry.size()), c.bracket.data(),
                                static_cast<int>(c.bracket.size())),
              c.result)
        << c.name;
  }
}

// The keys of a find mode over one integer component, and which index
// entries (the components and a record id) lie between them.
struct BracketKeys {
  // With any status but kKeyOk both keys stay empty, so tests check the status before they use
  // them.
  int status;
  Bytes low, high;
};

BracketKeys bracketOf(int mode, std::vector<Value> lowValues, std::vector<Value> highValues = {}) {
  std::vector<DsmKeyComponent> lowComponents, highComponents;
  for (auto& v : lowValues) lowComponents.push_back(keycases::describe(v));
  for (auto& v : highValues) highComponents.push_back(keycases::describe(v));
  // The pointer lists are filled only when the component vectors are complete, because a further
  // push_back could move the components and leave the pointers dangling.
  std::vector<DsmKeyComponent*> lowList, highList;
  for (auto& c : lowComponents) lowList.push_back(&c);
  for (auto& c : highComponents) highList.push_back(&c);
  DsmKey low{}, high{};
  BracketKeys keys;
  // Without high values the builder gets a null list, which suits the modes with one probe. The
  // count comes from the low values alone, so a range needs as many high values as low ones.
  keys.status = keyBracketBuild(kKeyFormStored, 0, 7, static_cast<int>(lowValues.size()), mode, lowList.data(),
                                highList.empty() ? nullptr : highList.data(), 200, &low, 200, &high);
  if (keys.status == kKeyOk) {
    // The header is cut off so that the keys can be compared with bare components; the 3 restores
    // the size that the stored length leaves out.
    keys.low = Bytes(low.key + kKeyHeaderSize, low.key + low.length + 3);
    keys.high = Bytes(high.key + kKeyHeaderSize, high.key + high.length + 3);
  }
  return keys;
}

// Both comparisons include equality, because open and closed ends are expressed in the keys
// themselves. For less than 5 the high key is 55 00; an entry for 5 goes on with its record id, is
// therefore greater and falls outside.
bool inside(const BracketKeys& keys, Bytes entry) {
  const Bytes rid = {0, 0, 0, 1};
  entry.insert(entry.end(), rid.begin(), rid.end());
  auto compare = [](const Bytes& a, const Bytes& b) {
    return keyCompareBytes(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
  };
  return compare(keys.low, entry) <= 0 && compare(entry, keys.high) <= 0;
}

TEST(KeyFormat, BracketsSelectWhatEveryFindModeAsks) {
  struct Mode {
    int mode;
    bool (*selects)(int value, int probe, int other);
  };
  // Each predicate states in plain integers what its mode should select, independent of the
  // encoding. The third argument matters only for the ranges, though an upper value is passed for
  // every mode.
  const Mode modes[] = {
      {kFindEqual, [](int v, int p, int) { return v == p; }},
      {kFindGreaterOrEqual, [](int v, int p, int) { return v >= p; }},
      {kFindGreater, [](int v, int p, int) { return v > p; }},
      {kFindLessOrEqual, [](int v, int p, int) { return v <= p; }},
      {kFindLess, [](int v, int p, int) { return v < p; }},
      {kFindAll, [](int, int, int) { return true; }},
      {kFindRangeOpen, [](int v, int p, int q) { return v > p && v < q; }},
      {kFindRangeLowClosed, [](int v, int p, int q) { return v >= p && v < q; }},
      {kFindRangeHighClosed, [](int v, int p, int q) { return v > p && v <= q; }},
      {kFindRangeClosed, [](int v, int p, int q) { return v >= p && v <= q; }},
  };
  for (const bool descending : {false, true}) {
    for (const Mode& m : modes) {
      for (const int probe : {-300, -1, 0, 5, 200}) {
        // A range is named low value first; on a descending index the
        // builder swaps the ends, so "low end closed" closes the high value.
        const int other = probe + 50;
        const BracketKeys keys = bracketOf(m.mode, {integer(probe, kRecLong, descending)},
                                           {integer(other, kRecLong, descending)});
        ASSERT_EQ(keys.status, kKeyOk) << m.mode;
        // Steps of 7 from -400 meet the probe -1 and the upper end 55 of probe 5 exactly, which is
        // where open and closed ends differ. Other steps or probes must keep such hits, or the
        // test would no longer tell these modes apart.
        for (int v = -400; v <= 300; v += 7) {
          const Bytes entry = keycases::componentsOf(keycases::storedOf({integer(v, kRecLong, descending)}));
          bool expected = m.selects(v, probe, other);
          // Only the ranges need other expectations on a descending index. With
          // kFindRangeLowClosed, probe 5 and upper value 55, the value 55 is selected and 5 is
          // not. The one-sided modes still select by value, whatever the direction.
          if (descending && m.mode >= kFindRangeOpen) {
            const bool closedLow = m.mode == kFindRangeLowClosed || m.mode == kFindRangeClosed;
            const bool closedHigh = m.mode == kFindRangeHighClosed || m.mode == kFindRangeClosed;
            expected = (closedHigh ? v >= probe : v > probe) && (closedLow ? v <= other : v < other);
          }
          EXPECT_EQ(inside(keys, entry), expected)
              << "mode " << m.mode << (descending ? " descending" : "") << " probe " << probe << " value " << v;
        }
      }
    }
  }
}

TEST(KeyFormat, BracketModesAndRefusals) {
  // A descending greater-than builds the keys of an ascending less-than.
  const BracketKeys descendingGreater = bracketOf(kFindGreater, {integer(5, kRecLong, true)});
  const BracketKeys less = bracketOf(kFindLess, {integer(5)});
  EXPECT_EQ(descendingGreater.low, bracketOf(kFindAll, {}).low);
  EXPECT_EQ(descendingGreater.high, keycases::componentsOf(keycases::storedOf({integer(5, kRecLong, true)})));
  EXPECT_EQ(less.low, (Bytes{0x00}));  // the low marker alone
  EXPECT_EQ(bracketOf(kFindAll, {}).high, (Bytes{0xFF, 0xFF, 0x00}));

  EXPECT_EQ(bracketOf(7, {integer(1)}).status, kKeyBadFindMode);
  Value descendingLow = integer(1, kRecLong, true);
  // The two ends of a range must agree in direction, since keys of opposite order cannot enclose a
  // stretch of one index.
  EXPECT_EQ(bracketOf(kFindRangeClosed, {integer(1)}, {descendingLow}).status, kKeyBadComponent);

  // Begins: every text that starts with the components, and nothing else.
  const BracketKeys begins = bracketOf(kFindBegins, {text("ab")});
  ASSERT_EQ(begins.status, kKeyOk);
  struct Probe {
    std::string value;
    bool selected;
  };
  // The texts with FF, 01 and 00 after ab test the escapes: they are stored as ab FF 01, ab 01 FF
  // and ab 01 FE and must still lie inside. The neighbours aa and ac must fall outside, and so
  // must a, which is shorter than the prefix.
  const Probe probes[] = {{"ab", true},  {"abc", true},       {std::string("ab\xFF", 3), true},
                          {"ab\x01", true}, {std::string("ab\0", 3), true}, {"aa", false},
                          {"a", false},  {"ac", false},       {"b", false}};
  for (const Probe& p : probes) {
    EXPECT_EQ(inside(begins, keycases::componentsOf(keycases::storedOf({text(p.value)}))), p.selected) << p.value;
  }
  // Both keys of a bracket with more components than the first.
  const BracketKeys twoBegins = bracketOf(kFindBegins, {text("ab")});
  // Here the 00 that ends ab is followed by another component, so the bracket must hold whether
  // the text or the whole key goes on.
  const Bytes withMore = keycases::componentsOf(keycases::storedOf({text("ab"), integer(3)}));
  EXPECT_TRUE(inside(twoBegins, withMore));
}

TEST(KeyFormat, RefusedAndDamagedKeys) {
  // A component that cannot be encoded: -1 and its flag.
  Value badDate = integer(0, kRecDate);
  Value three = integer(3);
  std::vector<DsmKeyComponent> components{keycases::describe(badDate), keycases::describe(three)};
  components[0].value.date = {0, 1, 1, 'g'};
  DsmKey key{};
  EXPECT_EQ(keycases::build(components, &key), kKeyBadComponent);
  EXPECT_EQ(components[0].flags & kKeyCompFailed, kKeyCompFailed);
  // Only the component at fault is flagged, which lets a caller find it when a key has several.
  EXPECT_EQ(components[1].flags & kKeyCompFailed, 0);
  DsmKeyComponent odd = keycases::marker(0);
  odd.type = 99;
  std::vector<DsmKeyComponent> oddType{odd};
  EXPECT_EQ(keycases::build(oddType, &key), kKeyBadComponent);

  // Too long, too little room, bad arguments.
  std::vector<DsmKeyComponent> longOnes;
  // Each text fits by itself, but three of them take 3 * 71 = 213 bytes with their lead bytes,
  // over the limit of 200 for a whole key.
  std::vector<Value> texts(3, text(std::string(70, 'x')));
  for (auto& t : texts) longOnes.push_back(keycases::describe(t));
  EXPECT_EQ(keycases::build(longOnes, &key), kKeyTooLong);
  // One byte more than the 240 a single component may have; higher lead bytes would run into the
  // values used as markers.
  Value huge = text(std::string(241, 'x'));
  std::vector<DsmKeyComponent> hugeOne{keycases::describe(huge)};
  EXPECT_EQ(keycases::build(hugeOne, &key), kKeyTooLong);
  Value full = text(std::string(180, 'x'));
  std::vector<DsmKeyComponent> fullOne{keycases::describe(full)};
  EXPECT_EQ(keycases::build(fullOne, &key, kKeyFormStored, 100), kKeyTooLong);
  // The two refusals differ in what is too big. The 180 letters exceed the room of 100 even before
  // escaping, whereas 150 zero bytes are under 200 but double to 300 when each becomes 01 FE, so
  // only the stored form lacks room.
  Value zeros = text(std::string(150, '\0'));
  std::vector<DsmKeyComponent> escaped{keycases::describe(zeros)};
  EXPECT_EQ(keycases::build(escaped, &key, kKeyFormStored, 200), kKeyNoRoom);
  // The key is initialised again after the failed builds, so that the missing list or component is
  // the reason for the refusals that follow.
  keyInitStructure(2, 7, 1, -1, 0, 0, &key);
  EXPECT_EQ(keyBuild(kKeyFormStored, 0, nullptr, 100, &key), kKeyBadArguments);
  DsmKeyComponent* missing[] = {nullptr};
  EXPECT_EQ(keyBuild(kKeyFormStored, 0, missing, 100, &key), kKeyBadArguments);
  EXPECT_EQ(keyBuild(kKeyFormStored, 0, missing, 100, nullptr), kKeyBadArguments);
  key.length = -1;
  EXPECT_EQ(keyGetComponents(0, 0, &key, missing), kKeyBadArguments);

  // Damaged stored keys, each in a heap block of its exact size.
  struct Damaged {
    const char* name;
    Bytes stored;
    int status;
  };
  Bytes tooMany = {0, 0, 0, 0, 0, 0, 7};
  // As stored bytes this key is well formed. Its 120 components of one letter each need a lead
  // byte in the other form, 240 bytes in all, and that is what exceeds the limit.
  for (int i = 0; i < 120; ++i) tooMany.insert(tooMany.end(), {'x', 0});
  tooMany[0] = tooMany[1] = static_cast<uint8_t>(tooMany.size() - 3);
  const Damaged damaged[] = {
      {"no terminator", {5, 5, 0, 0, 0, 0, 7, 'a', 'b'}, kKeyBadComponent},
      {"escape cut", {5, 5, 0, 0, 0, 0, 7, 'a', 0x01}, kKeyBadComponent},
      {"over 200 bytes", tooMany, kKeyTooLong},
  };
  for (const Damaged& d : damaged) {
    // A block of the exact size lets a memory checker notice a read of even one byte past the end,
    // which spare space in a larger buffer would hide.
    auto* stored = new uint8_t[d.stored.size()];
    std::memcpy(stored, d.stored.data(), d.stored.size());
    uint8_t ix[kDsmKeyMax];
    EXPECT_EQ(keyConvertCxToIx(ix, static_cast<int>(d.stored.size()) - 3, stored), d.status) << d.name;
    delete[] stored;
  }
  // A component over 240 bytes cannot come back.
  Bytes longComponent = {0, 0, 0, 0, 0, 0, 7};
  longComponent.insert(longComponent.end(), 241, 'y');
  longComponent.push_back(0);
  uint8_t ix[kDsmKeyMax];
  EXPECT_EQ(keyConvertCxToIx(ix, static_cast<int>(longComponent.size()) - 3, longComponent.data()), kKeyTooLong);
}

}  // namespace

TEST(KeyFormat, SpecialComponentsUnknownValuesAndCharacterOffsets) {
  using Bytes = std::vector<uint8_t>;
  struct Prefixed {
    const char* what;
    Bytes key;
    int special, single;
  };
  // The two questions treat markers differently: the high marker 255 is not special, yet alone in
  // a key it counts as a single special. A byte of 251 inside data must be skipped by means of its
  // lead, otherwise it would look like an unknown value.
  const Prefixed prefixed[] = {
      {"one data component", {5, 2, 'a', 'b', 5}, 0, 0},
      {"unknown ascending alone", {3, 252, 3}, 1, 1},
      {"unknown descending after data", {5, 1, 'a', 251, 5}, 1, 0},
      {"high marker alone", {3, 255, 3}, 0, 1},
      {"a data byte 251 is no marker", {4, 1, 251, 4}, 0, 0},
      {"no components", {2, 2}, 0, 0},
  };
  for (const Prefixed& c : prefixed) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keyHasSpecialComponent(c.key.data()), c.special);
    EXPECT_EQ(keyIsSingleSpecial(c.key.data()), c.single);
  }
  struct Stored {
    const char* what;
    Bytes components;
    int unknown;
  };
  // FF FC and 01 FB mean unknown only at the start of a component. After the letter a the same
  // bytes are data, so the search has to step from terminator to terminator.
  const Stored stored[] = {
      {"data", {'a', 0, 'b', 0}, 0},
      {"unknown ascending second", {'a', 0, 0xFF, 0xFC, 0}, 1},
      {"unknown descending first", {0x01, 0xFB, 0}, 1},
      {"an escaped FF inside a component", {'a', 0xFF, 0xFC, 0}, 0},
  };
  for (const Stored& c : stored) {
    SCOPED_TRACE(c.what);
    Bytes key = {0, 0, 0, 0, 0, 0, 9};
    key.insert(key.end(), c.components.begin(), c.components.end());
    // The length bytes can be set only after the components are in place, and both hold the same
    // value.
    key[0] = key[1] = static_cast<uint8_t>(key.size() - 3);
    EXPECT_EQ(keyHasUnknown(key.data()), c.unknown);
  }
  const uint8_t component[] = {'a', 0x01, 0xFE, 'b', 0xFF, 0x01, 0};
  // Escape pairs count as one character: the pair 01 FE is character 1, so b, character 2, is at
  // offset 3. Past the last character the offset stays at the terminator, 6.
  const int offsets[] = {0, 1, 3, 4, 6, 6};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(keyCharOffset(component, n), offsets[n]) << n;
}

namespace {

// The bracket keys made from a find record: its head is copied, its key is
// closed by the markers the flags ask for, and the length bytes follow.
TEST(KeyFormat, BracketEndsCloseAFindRecordsKey) {
  DsmKey find{};
  find.index = 9;
  find.area = 8;
  find.root = 77;
  find.unique = 1;
  const Bytes stored = keyStoredIntegers(9, {3});
  ASSERT_FALSE(stored.empty());
  struct High {
    int flags;
    Bytes tail;
  };
  // Flag value 1 adds a lone 00, the low marker, and 6 adds the high marker with its terminator.
  // The find key for 3 has length 6, so the latter gives 9.
  const High highs[] = {{1, {0x00}}, {6, {0xFF, 0xFF, 0x00}}, {0, {0xFF}}, {7, {0xFF, 0x00}}};
  for (const High& c : highs) {
    SCOPED_TRACE(c.flags);
    DsmKey out{};
    ASSERT_EQ(keyBracketHigh(&out, &find, stored.data(), c.flags), kKeyOk);
    Bytes expected = stored;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    expected[0] = expected[1] = static_cast<uint8_t>(expected.size() - 3);
    EXPECT_EQ(Bytes(out.key, out.key + out.length + 3), expected);
    // These fields come from the find record, not from the stored bytes, so a bracket key can be
    // used for the same index without further setup.
    EXPECT_EQ(out.index, 9);
    EXPECT_EQ(out.area, 8);
    EXPECT_EQ(out.root, 77);
    EXPECT_EQ(out.unique, 1);
  }
  // The low end is the entry's own key in the bracket comparison, the high
  // end holds every key the find key begins.
  DsmKey low{};
  DsmKey high{};
  ASSERT_EQ(keyBracketHigh(&low, &find, stored.data(), 1), kKeyOk);
  ASSERT_EQ(keyBracketHigh(&high, &find, stored.data(), 6), kKeyOk);
  // The entry is 53 00 55 00 and a record id, without a header, as the bracket comparison takes
  // it. Both bracket keys reduce to 53 00 once their markers are left out, so the entry extends
  // each of them.
  Bytes entry = keyStoredIntegers(9, {3, 5});
  entry.erase(entry.begin(), entry.begin() + kKeyHeaderSize);
  entry.insert(entry.end(), {0, 0, 0, 42});  // the record id
  EXPECT_EQ(keyBracketCompare(entry.data(), static_cast<int>(entry.size()), low.key + kKeyHeaderSize,
                              low.length + 3 - kKeyHeaderSize),
            kBracketExtends);
  EXPECT_EQ(keyBracketCompare(entry.data(), static_cast<int>(entry.size()), high.key + kKeyHeaderSize,
                              high.length + 3 - kKeyHeaderSize),
            kBracketExtends);
  // A key whose length byte would overflow is refused.
  Bytes longest(0xFE + 3, 'a');
  longest[0] = longest[1] = 0xFE;
  DsmKey out{};
  EXPECT_EQ(keyBracketHigh(&out, &find, longest.data(), 6), kKeyTooLong);
  EXPECT_EQ(keyBracketHigh(&out, &find, nullptr, 6), kKeyBadArguments);

  // The length-prefixed form gets marker components.
  const Bytes prefixed = {4, 1, 0x51, 4};
  struct Low {
    int flags;
    Bytes expected;
  };
  // Each marker is one byte here, FF for high and FE for low, and the closing length byte moves
  // behind it. One marker turns 4 into 5 and two turn it into 6, in both length bytes.
  const Low lows[] = {
      {0, {5, 1, 0x51, 0xFF, 5}},
      {1, {5, 1, 0x51, 0xFE, 5}},
      {6, {6, 1, 0x51, 0xFF, 0xFF, 6}},
      {7, {6, 1, 0x51, 0xFF, 0xFE, 6}},
  };
  for (const Low& c : lows) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(keyBracketLow(&out, &find, prefixed.data(), c.flags), kKeyOk);
    EXPECT_EQ(Bytes(out.key, out.key + out.length), c.expected);
    EXPECT_EQ(out.root, 77);
  }
  // This key already fills the whole buffer, so there is no place left for even one marker.
  Bytes full(kDsmKeyMax, 0);
  full[0] = full[kDsmKeyMax - 1] = kDsmKeyMax;
  EXPECT_EQ(keyBracketLow(&out, &find, full.data(), 1), kKeyTooLong);

  // A find record from an index entry's stored key.
  DsmKey copied{};
  // The index number 0x1234 does not fit in one byte, so the copy must read more than the last
  // byte of the header to restore it.
  const Bytes other = keyStoredIntegers(0x1234, {7, 8});
  ASSERT_EQ(keyCopyFromDitem(&copied, other.data()), kKeyOk);
  EXPECT_EQ(copied.index, 0x1234);
  EXPECT_EQ(copied.length, other[0]);
  EXPECT_EQ(Bytes(copied.key, copied.key + copied.length + 3), other);
}

}  // namespace
