// The order property of stored keys: for random values of every key type,
// in both directions, with unknown values, empty strings and strings that
// prefix others, the order of the stored keys under keyCompareBytes is the
// order of the values; keyGetComponents gives the values back and the
// stored form survives a round trip through the length-prefixed one.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "key_cases.h"

namespace {

using keycases::Bytes;
using keycases::Value;

int sign(int64_t x) { return (x > 0) - (x < 0); }
int order(int64_t a, int64_t b) { return (a > b) - (a < b); }

__int128 power10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A decimal as mantissa and scale.
__int128 mantissa(const Value& v) {
  __int128 m = 0;
  for (const char d : v.text) m = m * 10 + d;
  return v.sign ? m : -m;
}

// The order of two values of one type, ascending; the unknown value is the
// highest.
int compareValues(const Value& a, const Value& b) {
  if (a.unknown || b.unknown) return a.unknown - b.unknown;
  switch (a.type) {
    case kRecDouble:
    case kRecFloat: return (a.real > b.real) - (a.real < b.real);
    case kRecTimestamp: return a.number != b.number ? order(a.number, b.number) : order(a.time, b.time);
    case kRecDecimal: {
      const __int128 left = mantissa(a) * power10(b.scale);
      const __int128 right = mantissa(b) * power10(a.scale);
      return (left > right) - (left < right);
    }
    case kRecCharacter: return sign(a.text.compare(b.text));
    default: return order(a.number, b.number);
  }
}

int compareTuples(const std::vector<Value>& a, const std::vector<Value>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const int order = compareValues(a[i], b[i]);
    if (order) return a[i].descending ? -order : order;
  }
  return 0;
}

struct Generator {
  std::mt19937_64 random{49};

  int64_t scaled(int bits) {
    return static_cast<int64_t>(random()) >> (64 - bits + static_cast<int>(random() % static_cast<unsigned>(bits)));
  }

  Value make(int type, bool descending) {
    Value v;
    v.type = type;
    v.descending = descending;
    v.unknown = random() % 10 == 0;
    switch (type) {
      case kRecBool: v.number = static_cast<int64_t>(random() % 2); break;
      case kRecLong: v.number = scaled(32); break;
      case kRecBig: v.number = scaled(64); break;
      case kRecDate: v.number = static_cast<int64_t>(random() % 400001) - 200000; break;
      case kRecTime: v.number = static_cast<int64_t>(random() % 86400000); break;
      case kRecTimestamp:
        v.number = static_cast<int64_t>(random() % 100001) - 50000;
        v.time = static_cast<int32_t>(random() % 86400000);
        break;
      case kRecDouble:
      case kRecFloat: {
        const double magnitude = std::ldexp(static_cast<double>(random() % 1000 + 1), static_cast<int>(random() % 80) - 40);
        v.real = random() % 9 == 0 ? 0.0 : random() % 2 ? magnitude : -magnitude;
        if (type == kRecFloat) v.real = static_cast<float>(v.real);
        break;
      }
      case kRecDecimal: {
        const int64_t m = scaled(40) % 1000000000000;
        std::string digits = std::to_string(m < 0 ? -m : m);
        const int trailing = static_cast<int>(random() % 3);
        digits = std::string(random() % 3, '0') + digits + std::string(static_cast<size_t>(trailing), '0');
        v.text.clear();
        for (const char d : digits) v.text.push_back(static_cast<char>(d - '0'));
        v.scale = static_cast<uint8_t>(random() % 7 + static_cast<uint64_t>(trailing));
        v.sign = m < 0 ? 0 : m == 0 ? static_cast<uint8_t>(random() % 2) : 1;
        break;
      }
      default: {
        // Few letters, so that equal strings and prefixes are common. A
        // descending value ending in the byte 00 sorts as if that byte were
        // its closing byte FF (inverted 00 and the closing byte are one
        // value), so descending strings here hold no 00.
        static const char kLetters[] = {'\x01', 'a', 'b', '\xFE', '\xFF', '\0'};
        v.text.resize(random() % 5);
        const size_t letters = sizeof kLetters - (descending ? 1 : 0);
        for (char& ch : v.text) ch = kLetters[random() % letters];
      }
    }
    return v;
  }
};

// Keys of the tuples, checked pair by pair against the tuples' order.
void checkOrder(const std::vector<std::vector<Value>>& tuples, const std::string& what) {
  std::vector<Bytes> keys;
  for (const auto& t : tuples) keys.push_back(keycases::storedOf(t));
  int mismatches = 0;
  for (size_t i = 0; i < tuples.size() && mismatches < 5; ++i) {
    for (size_t j = 0; j < tuples.size() && mismatches < 5; ++j) {
      // The key from byte 3 on: what an index entry holds.
      const int bytes = keyCompareBytes(keys[i].data() + 3, static_cast<int>(keys[i].size()) - 3,
                                        keys[j].data() + 3, static_cast<int>(keys[j].size()) - 3);
      if (sign(bytes) != compareTuples(tuples[i], tuples[j])) {
        ++mismatches;
        ADD_FAILURE() << what << ": pair " << i << ", " << j << " orders " << sign(bytes) << " by bytes";
      }
    }
  }
}

constexpr int kTypes[] = {kRecBool, kRecLong, kRecBig, kRecDate, kRecTime, kRecTimestamp,
                          kRecFloat, kRecDouble, kRecDecimal, kRecCharacter};

TEST(KeyOrder, StoredKeysSortAsTheirValuesForEveryType) {
  Generator g;
  for (const int type : kTypes) {
    for (const bool descending : {false, true}) {
      std::vector<std::vector<Value>> tuples;
      for (int i = 0; i < 150; ++i) tuples.push_back({g.make(type, descending)});
      checkOrder(tuples, "type " + std::to_string(type) + (descending ? " descending" : " ascending"));
    }
  }
}

TEST(KeyOrder, ComponentsSortInTurnWithTheirOwnDirections) {
  Generator g;
  for (int round = 0; round < 4; ++round) {
    const bool directions[] = {round & 1 ? true : false, round & 2 ? true : false, round == 1};
    std::vector<std::vector<Value>> tuples;
    for (int i = 0; i < 200; ++i) {
      tuples.push_back({g.make(kRecCharacter, directions[0]), g.make(kRecLong, directions[1]),
                        g.make(kRecDate, directions[2])});
      // Few distinct first components, so that the later ones decide.
      tuples.back()[0].text.resize(std::min<size_t>(tuples.back()[0].text.size(), 1));
    }
    checkOrder(tuples, "round " + std::to_string(round));
  }
}

// The value a decoded component holds.
Value valueOf(const DsmKeyComponent& c, const Value& like) {
  Value v = like;
  v.unknown = (c.flags & kKeyCompUnknown) != 0;
  if (v.unknown) return v;
  int32_t day = 0;
  switch (c.type) {
    case kRecBool: v.number = c.value.logical; break;
    case kRecLong: v.number = c.value.integer; break;
    case kRecBig: v.number = c.value.big; break;
    case kRecDate: dbut_utDateToLong(&day, &c.value.date), v.number = day - kRecDayBase; break;
    case kRecTime: dbut_utTimeToLong(&day, &c.value.time), v.number = day; break;
    case kRecTimestamp:
      dbut_utDateToLong(&day, &c.value.timestamp.date);
      v.number = day - kRecDayBase;
      dbut_utTimeToLong(&v.time, &c.value.timestamp.time);
      break;
    case kRecFloat: v.real = c.value.real; break;
    case kRecDouble: v.real = c.value.dbl; break;
    case kRecDecimal:
      v.text.assign(reinterpret_cast<const char*>(c.value.decimal.digits), c.value.decimal.digitCount);
      v.sign = c.value.decimal.sign;
      v.scale = c.value.decimal.scale;
      break;
    default: v.text.assign(reinterpret_cast<const char*>(c.value.bytes.data), c.value.bytes.length);
  }
  return v;
}

TEST(KeyOrder, GetComponentsGivesTheValuesBackAndTheStoredFormRoundTrips) {
  Generator g;
  for (const int type : kTypes) {
    for (const bool descending : {false, true}) {
      for (int i = 0; i < 60; ++i) {
        Value in = g.make(type, descending);
        std::vector<DsmKeyComponent> components{keycases::describe(in)};
        DsmKey key{};
        ASSERT_EQ(keycases::build(components, &key), kKeyOk);

        uint8_t text[64] = {};
        uint8_t digits[kRecDecimalDigitsMax] = {};
        DsmKeyComponent out{};
        out.type = type;
        out.flags = descending ? kKeyCompDescending : 0;
        if (type == kRecCharacter) out.value.bytes = {text, sizeof text, 0};
        if (type == kRecDecimal) out.value.decimal.digits = digits;
        if (type == kRecDate) out.value.date.calendar = 'g';
        if (type == kRecTimestamp) out.value.timestamp.date.calendar = 'g';
        DsmKeyComponent* list[] = {&out};
        ASSERT_EQ(keyGetComponents(0, 0, &key, list), kKeyOk) << type;
        EXPECT_EQ(compareValues(valueOf(out, in), in), 0) << "type " << type << " value " << i;
        EXPECT_EQ((out.flags & (kKeyCompUnknown | kKeyCompUnknown2)) != 0, in.unknown);

        // cx -> ix -> cx gives the same stored key.
        uint8_t ix[kDsmKeyMax];
        ASSERT_EQ(keyConvertCxToIx(ix, key.length, key.key), kKeyOk);
        DsmKey again{};
        keyInitStructure(2, 7, 1, kDsmKeyAreaSize, 0, 0, &again);
        ASSERT_EQ(keyConvertIxToCx(&again, 7, 0, 0, ix, -1), kKeyOk);
        EXPECT_EQ(again.length, key.length);
        EXPECT_EQ(Bytes(again.key + 3, again.key + again.length + 3), Bytes(key.key + 3, key.key + key.length + 3));
        EXPECT_EQ(again.unknown, key.unknown);
      }
    }
  }
}

}  // namespace
