// Building keys in tests: typed components, stored bytes, and the order of
// the values they hold.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/format/key_format.h"

namespace keycases {

using Bytes = std::vector<uint8_t>;

// One component value, owning its bytes and digits.
struct Value {
  int type = kRecLong;
  bool descending = false;
  bool unknown = false;
  int64_t number = 0;   // integers, days (date), milliseconds (time)
  int32_t time = 0;     // timestamps: the time beside the day in `number`
  double real = 0;
  std::string text;     // strings; decimals: the digits
  uint8_t sign = 1;     // decimals
  uint8_t scale = 0;    // decimals
};

inline DbutDate dateOf(int64_t dayOffset) {
  DbutDate date{0, 0, 0, 'g'};
  dbut_utLongToDate(static_cast<int32_t>(dayOffset + kRecDayBase), &date);
  return date;
}

inline DbutTime timeOf(int32_t milliseconds) {
  DbutTime time{};
  dbut_utLongToTime(milliseconds, &time);
  return time;
}

// The descriptor of a value; it points into the value.
inline DsmKeyComponent describe(Value& v) {
  DsmKeyComponent c{};
  c.type = v.type;
  c.flags = (v.descending ? kKeyCompDescending : 0) | (v.unknown ? kKeyCompUnknown : 0);
  switch (v.type) {
    case kRecBool: c.value.logical = v.number != 0; break;
    case kRecTiny: c.value.tiny = static_cast<int8_t>(v.number); break;
    case kRecSmall: c.value.small = static_cast<int16_t>(v.number); break;
    case kRecLong: c.value.integer = static_cast<int32_t>(v.number); break;
    case kRecBig: c.value.big = v.number; break;
    case kRecDate: c.value.date = dateOf(v.number); break;
    case kRecTime: c.value.time = timeOf(static_cast<int32_t>(v.number)); break;
    case kRecTimestamp: c.value.timestamp = {dateOf(v.number), timeOf(v.time)}; break;
    case kRecFloat: c.value.real = static_cast<float>(v.real); break;
    case kRecDouble: c.value.dbl = v.real; break;
    case kRecDecimal:
      c.value.decimal = {v.sign, static_cast<uint8_t>(v.text.size()), v.scale,
                         reinterpret_cast<uint8_t*>(v.text.data())};
      break;
    default:
      c.value.bytes = {reinterpret_cast<uint8_t*>(v.text.data()), 0, static_cast<uint32_t>(v.text.size())};
  }
  return c;
}

// A marker component.
inline DsmKeyComponent marker(int32_t flags) {
  DsmKeyComponent c{};
  c.type = kRecLong;
  c.flags = flags;
  return c;
}

// keyBuild of the components for index 7: its status, and the key.
inline int build(std::vector<DsmKeyComponent>& components, DsmKey* key, int form = kKeyFormStored,
                 int capacity = kDsmKeyAreaSize) {
  std::vector<DsmKeyComponent*> list;
  for (auto& c : components) list.push_back(&c);
  keyInitStructure(2, 7, static_cast<int>(components.size()), kDsmKeyAreaSize, 0, 0, key);
  return keyBuild(form, 0, list.data(), capacity, key);
}

inline Bytes storedOf(std::vector<Value> values) {
  std::vector<DsmKeyComponent> components;
  for (auto& v : values) components.push_back(describe(v));
  DsmKey key{};
  EXPECT_EQ(build(components, &key), kKeyOk);
  return Bytes(key.key, key.key + key.length + 3);
}

// The stored components alone (after the 7-byte header).
inline Bytes componentsOf(const Bytes& stored) { return Bytes(stored.begin() + kKeyHeaderSize, stored.end()); }

}  // namespace keycases
