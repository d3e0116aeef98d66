// DISTINCT value lists: keys hashed into chains; a hash names the first key
// of its chain and each stored key links the next one of the same hash.
#include "devevoza/runtime/value_list.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/values.h"
#include "devevoza/support/text.h"

namespace {

// Cells become a byte key in valListKey, the key gets a 32-bit hash, and valListInsert compares it
// byte by byte with the stored keys of that hash, so a collision cannot pass for a duplicate. The
// lists sit in one shared table. Users of valListNew hold a slot number and give it back to
// valListFree, while valListHashFind finds or makes the list for an identifier and inserts in one
// step.
constexpr int kNoKey = -1;

struct StoredKey {
  std::vector<uint8_t> bytes;
  int next = kNoKey;  // the next key of the same hash
};

struct ValueListSlot {
  bool inUse = false;
  int16_t identifier = -1;
  std::unordered_map<uint32_t, int> chains;  // hash -> first key
  // In order of insertion. Chains hold indexes into it, which stay good when the vector grows and
  // moves its keys.
  std::vector<StoredKey> keys;
};

std::vector<ValueListSlot>& slots() {
  static std::vector<ValueListSlot> table;
  return table;
}

void putU16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void putI32(std::vector<uint8_t>& out, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

void putBytes(std::vector<uint8_t>& out, const uint8_t* bytes, size_t length) {
  putU16(out, static_cast<uint32_t>(length));
  out.insert(out.end(), bytes, bytes + length);
}

void appendValue(std::vector<uint8_t>& out, ValueCell* cell) {
  switch (cell->type) {
    case kTypeCharacter: {
      std::string text(reinterpret_cast<const char*>(cellBytes(cell)), std::max<int16_t>(cell->length, 0));
      // Folding makes "Abc" and "ABC" one key unless the cell is case-sensitive.
      if (!(cell->attributes & kAttrCaseSensitive)) utStrUpperMb(text.data());
      putBytes(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      break;
    }
    case kTypeDate:
    case kTypeInteger:
    case kTypeRecid:
      putI32(out, cellGet<int32_t>(cell));
      break;
    case kTypeLogical:
      putU16(out, static_cast<uint16_t>(cellGet<int32_t>(cell)));
      break;
    case kTypeDecimal:
      putU16(out, decCount(cell));
      // The scale shares its byte with the sign: 0x80 is set for a sign of 0, the negative one, so
      // -1.5 and 1.5 get different keys.
      out.push_back(static_cast<uint8_t>(decScale(cell) | (decSign(cell) == 0 ? 0x80 : 0)));
      out.insert(out.end(), decDigits(cell), decDigits(cell) + decCount(cell));
      break;
    case kTypeRaw:
    case kTypeRowid:
      putBytes(out, cellBytes(cell), std::max<int16_t>(cell->length, 0));
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<uint8_t> valListKey(ValueCell* const* cells) {
  // Two bytes are kept free for the total length, filled in at the end. One integer cell gives 2 +
  // 1 + 2 + 4 = 9 bytes, so the key starts 0, 9.
  std::vector<uint8_t> key(2);
  for (ValueCell* const* c = cells; *c; ++c) {
    key.push_back((*c)->type);
    // The flags go in even without a value, so two unknown cells of one type with equal flags
    // match each other.
    putU16(key, static_cast<uint16_t>((*c)->flags));
    if (valHasValue(*c)) appendValue(key, *c);
  }
  key[0] = static_cast<uint8_t>(key.size() >> 8);
  key[1] = static_cast<uint8_t>(key.size());
  return key;
}

uint32_t valListHash(const uint8_t* key, size_t length) {
  uint32_t hash = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    std::memcpy(&word, key + i, 4);
    hash ^= word;
    // Rotating makes the result depend on word order. A 9-byte key takes two rounds and leaves one
    // byte for the tail.
    hash = (hash << 1) | (hash >> 31);
  }
  const uint8_t* tail = key + i;
  switch (length - i) {
    case 1: hash ^= uint32_t{tail[0]} << 7; break;
    case 2: hash ^= uint32_t{tail[0]} << 15 ^ uint32_t{tail[1]} << 7; break;
    case 3: hash ^= uint32_t{tail[0]} << 23 ^ uint32_t{tail[1]} << 15 ^ uint32_t{tail[2]} << 7; break;
    default: break;
  }
  return hash;
}

int valListNew() {
  std::vector<ValueListSlot>& table = slots();
  size_t slot = 0;
  while (slot < table.size() && table[slot].inUse) ++slot;
  if (slot == table.size()) table.resize(table.size() + kValueListGrowth);
  table[slot] = ValueListSlot{};
  table[slot].inUse = true;
  return static_cast<int>(slot);
}

void valListFree(int slot) {
  std::vector<ValueListSlot>& table = slots();
  if (slot < 0 || static_cast<size_t>(slot) >= table.size()) return;
  table[slot] = ValueListSlot{};
}

// Gives 1 when the values are new to the list, 0 when they were there already.
int valListInsert(int slot, ValueCell* const* cells) {
  ValueListSlot& list = slots().at(slot);
  std::vector<uint8_t> key = valListKey(cells);
  uint32_t hash = valListHash(key.data(), key.size());
  int stored = static_cast<int>(list.keys.size());
  // A fresh hash maps straight to the index the new key is about to get. Otherwise the first key
  // stays and the new one is linked at the chain's end: with keys 0 and 1 of one hash, the chain
  // starts at 0 and key 0 links 1.
  auto [chain, fresh] = list.chains.try_emplace(hash, stored);
  if (!fresh) {
    int at = chain->second;
    while (true) {
      if (list.keys[at].bytes == key) return 0;
      if (list.keys[at].next == kNoKey) break;
      at = list.keys[at].next;
    }
    list.keys[at].next = stored;
  }
  list.keys.push_back(StoredKey{std::move(key), kNoKey});
  return 1;
}

int valListHashFind(int16_t identifier, ValueCell* const* cells) {
  std::vector<ValueListSlot>& table = slots();
  for (size_t slot = 0; slot < table.size(); ++slot)
    if (table[slot].inUse && table[slot].identifier == identifier) return valListInsert(static_cast<int>(slot), cells);
  int slot = valListNew();
  // The slot is looked up by number again, as valListNew may have grown the table and moved the
  // slots.
  slots()[slot].identifier = identifier;
  return valListInsert(slot, cells);
}

void valListFreeById(int16_t identifier) {
  std::vector<ValueListSlot>& table = slots();
  for (size_t slot = 0; slot < table.size(); ++slot)
    if (table[slot].inUse && table[slot].identifier == identifier) valListFree(static_cast<int>(slot));
}
