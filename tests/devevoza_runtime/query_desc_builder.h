// Query descriptions written the way the access layer compiles them: leaf
// items of 8 bytes, AND and OR items with their children's sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "devevoza/runtime/query_engine.h"

namespace dvztest {

using QueryItem = std::vector<uint8_t>;

inline void putU16(QueryItem& item, size_t at, uint16_t value) { std::memcpy(&item[at], &value, 2); }

inline QueryItem recidItem(uint16_t key, uint8_t flags = 0) {
  QueryItem item(8, 0);
  item[0] = kQdRecid | flags;
  putU16(item, 2, key);
  putU16(item, 6, kQdNoKey);
  return item;
}

inline QueryItem indexItem(uint16_t low, uint16_t high, uint8_t flags = 0) {
  QueryItem item(8, 0);
  item[0] = kQdLeaf | flags;
  putU16(item, 4, low);
  putU16(item, 6, high);
  return item;
}

inline QueryItem groupItem(uint8_t kind, std::initializer_list<QueryItem> children) {
  const size_t head = (2 + 2 * children.size() + 3) & ~size_t{3};
  QueryItem item(head, 0);
  item[0] = kind;
  item[1] = static_cast<uint8_t>(children.size());
  size_t n = 0;
  for (const QueryItem& child : children) {
    putU16(item, 2 + 2 * n++, static_cast<uint16_t>(child.size()));
    item.insert(item.end(), child.begin(), child.end());
  }
  return item;
}
inline QueryItem andItem(std::initializer_list<QueryItem> children) { return groupItem(kQdAnd, children); }
inline QueryItem orItem(std::initializer_list<QueryItem> children) { return groupItem(kQdOr, children); }

// A RECID key of the key array; the value is kept in the key's own bytes.
struct RecidKeys {
  std::vector<int32_t> values;
  std::vector<QueryKey> keys;
  explicit RecidKeys(std::initializer_list<int32_t> recids) : values(recids) {
    keys.push_back(QueryKey{});  // key index 0 names no key
    for (const int32_t& value : values)
      keys.push_back(QueryKey{kQrKeyRecid, 0, 4, reinterpret_cast<const uint8_t*>(&value), nullptr});
  }
};

}  // namespace dvztest

namespace dvztest {

inline QueryItem containsItem(uint8_t condition, uint16_t key) {
  QueryItem item(8, 0);
  item[0] = kQdContains;
  item[1] = condition;
  putU16(item, 4, key);
  putU16(item, 6, kQdNoKey);
  return item;
}

}  // namespace dvztest
