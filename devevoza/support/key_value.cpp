/*
 * Builds index keys as byte strings, compares them and converts them for the storage manager. A
 * key is framed by its total length at both ends; between them each component is a length byte
 * with its data, or a single marker byte above 240. keyStructInit comes first and fills the key
 * with unknown components, which keyStructAppend then replaces by position. Components have no
 * index of their own, so each routine that needs one walks the headers from the front and stops at
 * the closing length.
 */
#include "devevoza/support/key_value.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kDsmKeyKind = 2;
constexpr int kNoAreaSize = -1;
constexpr int kNoCapacity = -1;

bool isMarker(uint8_t header) { return header > kKeyMaxDataLength; }
size_t componentSize(uint8_t header) { return isMarker(header) ? 1 : size_t{header} + 1; }

int keyLimit(const KeyValue* key) { return key->capacity < kKeyValueMax ? key->capacity : kKeyValueMax; }

// Lowest and highest ignore the direction, but the range markers swap with it: the range-end flag
// gives 251 ascending and 252 descending, its absence the reverse.
uint8_t markerOf(const KeyComponent& c) {
  const bool descending = c.direction == kKeyDescending;
  if (c.flags & kKeyCompLowest) return kKeyLowest;
  if (c.flags & kKeyCompHighest) return kKeyHighest;
  if (c.flags & kKeyCompRangeEnd) return descending ? kKeyRangeHigh : kKeyRangeLow;
  return descending ? kKeyRangeLow : kKeyRangeHigh;
}

// Any of these flags makes the component a single marker byte; its length and data are then
// ignored.
bool isMarkerComponent(const KeyComponent& c) {
  return c.flags & (kKeyCompRangeOther | kKeyCompRangeEnd | kKeyCompRangeOther2 | kKeyCompRangeOther3 |
                    kKeyCompLowest | kKeyCompHighest);
}

// How two component headers compare when one of them is a marker: the
// result, or -1 when they are the same marker and the walk goes on.
int compareMarkers(uint8_t a, uint8_t b) {
  // The order of the tests matters. Lowest, highest and 248 are settled before the equality test,
  // so a 254 in the first key is less even than a 254 in the second.
  if (a == kKeyLowest) return kKeyLess;
  if (b == kKeyHigh248 || a == kKeyHighest) return kKeyGreater;
  if (a == b) return -1;
  if (a == kKeyRangeLow) return kKeyLess;
  if (a == kKeyRangeHigh) return kKeyGreater;
  if (b == kKeyHigh249 || b == kKeyRangeLow) return kKeyGreater;
  if (b == kKeyRangeHigh) return kKeyLess;
  // What is left: the lowest or highest value, or unknown (which sorts
  // high), against data or another marker.
  if (b == kKeyLowest) return kKeyGreater;
  if (b == kKeyHighest) return kKeyLess;
  return a == kKeyUnknown ? kKeyGreater : kKeyLess;
}

int convert(const KeyValue* key, DsmKey* out, int wordIndex) {
  if (!key) return -3;
  int status = keyInitStructure(kDsmKeyKind, key->index, key->componentCount, kNoAreaSize, 0, key->leadByte, out);
  // The conversion runs only on a structure that was initialised; a failing status goes back to
  // the caller unchanged.
  if (status != 0) return status;
  return keyConvertIxToCx(out, key->index, key->leadByte, wordIndex, key->key, kNoCapacity);
}

}  // namespace

int keyStructInit(KeyValue* key, int index, int count, uint8_t leadByte) {
  key->spare = 0;
  key->kind = kKeyValueKind;
  key->flags = 0;
  key->index = static_cast<uint16_t>(index);
  key->componentCount = static_cast<uint16_t>(count);
  key->leadByte = leadByte;
  // The owner must have set the capacity before this call, since the limit is taken from it.
  if (count < 0 || count + 2 > keyLimit(key)) {
    msgn(kMsgKeyCapacity);
    return -1;
  }
  // One byte for each unknown component and two for the lengths: three components give 5 250 250
  // 250 5.
  const auto total = static_cast<uint8_t>(count + 2);
  key->key[0] = total;
  std::memset(key->key + 1, kKeyUnknown, static_cast<size_t>(count));
  key->key[total - 1] = total;
  return 0;
}

int keyStructAppend(KeyValue* key, const KeyComponent* c, int n) {
  const bool descending = c->direction == kKeyDescending;
  const bool marker = isMarkerComponent(*c);
  // The closing 255 makes a shorter descending value sort after a longer one it begins. "A" is
  // stored as BE FF and "AB" as BE BD FF, so the second byte puts "AB" first.
  const bool terminator = descending && (c->flags & kKeyCompTerminator) && !(key->flags & kKeyNoTerminator);
  const size_t size = marker ? 1 : size_t{c->length} + 1 + (terminator ? 1 : 0);
  if (!marker && size - 1 > kKeyMaxDataLength) return -1;

  const size_t total = key->key[0];
  if (n < 1 || total < 2) return -1;
  size_t at = 1;
  for (int i = 1; i < n; ++i) {
    // The position must stay before the closing length, otherwise n lies beyond the last
    // component.
    if (at >= total - 1) return -1;
    at += componentSize(key->key[at]);
  }
  if (at >= total - 1) return -1;
  const size_t oldSize = componentSize(key->key[at]);
  if (at + oldSize > total - 1) return -1;  // a component running into the closing length
  // Replacing a one-byte unknown in a key of 5 bytes with three data bytes gives 5 + 4 - 1 = 8.
  const size_t newTotal = total + size - oldSize;
  // The last test before anything is written. The limit of 200 also keeps the new total within its
  // length byte.
  if (newTotal > static_cast<size_t>(keyLimit(key))) return -1;

  // The tail moves before the component is written, or a longer one would overwrite its
  // successors. The old closing length moves along and is replaced below.
  std::memmove(key->key + at + size, key->key + at + oldSize, total - at - oldSize);
  uint8_t* p = key->key + at;
  if (marker) {
    *p = markerOf(*c);
  } else {
    *p++ = static_cast<uint8_t>(size - 1);
    // Complemented bytes compare in reverse, which gives the descending order.
    for (uint16_t i = 0; i < c->length; ++i) *p++ = descending ? static_cast<uint8_t>(~c->data[i]) : c->data[i];
    if (terminator) *p = kKeyHighest;
  }
  key->key[0] = static_cast<uint8_t>(newTotal);
  key->key[newTotal - 1] = static_cast<uint8_t>(newTotal);
  return 0;
}

int keyCompare(const uint8_t* a, const uint8_t* b) {
  const uint8_t* pa = a + 1;
  const uint8_t* pb = b + 1;
  // The end is the closing length byte; a total of 0 or 1 gives an empty key instead of a range
  // that runs backwards.
  const uint8_t* endA = a + (a[0] > 1 ? a[0] - 1 : 1);
  const uint8_t* endB = b + (b[0] > 1 ? b[0] - 1 : 1);
  while (pa < endA && pb < endB) {
    const uint8_t ha = *pa;
    const uint8_t hb = *pb;
    if (isMarker(ha) || isMarker(hb)) {
      int order = compareMarkers(ha, hb);
      if (order >= 0) return order;
      ++pa;
      ++pb;
      continue;
    }
    // A component never reads past its own key's area.
    const size_t la = std::min<size_t>(ha, static_cast<size_t>(endA - pa - 1));
    const size_t lb = std::min<size_t>(hb, static_cast<size_t>(endB - pb - 1));
    const size_t common = std::min(la, lb);
    int order = common ? std::memcmp(pa + 1, pb + 1, common) : 0;
    if (order != 0) return order > 0 ? kKeyGreater : kKeyLess;
    if (la != lb) {
      if (la > lb) return kKeyGreater;
      // Only a first key that ends here is a prefix: "AB" as its last component against "ABC"
      // gives 1, but 3 when more components follow.
      return pa + 1 + la >= endA ? kKeyPrefix : kKeyLess;
    }
    pa += la + 1;
    pb += lb + 1;
  }
  // Also reached when one key runs out of components, so a key with fewer components equals a
  // longer one that starts with them.
  return kKeyEqual;
}

// Works on raw bytes, so identical markers count as equal, even a pair of 254 that keyCompare
// would order.
int keyCommonPrefix(const uint8_t* a, const uint8_t* b, int count) {
  const uint8_t* pa = a + 1;
  const uint8_t* pb = b + 1;
  const uint8_t* endA = a + (a[0] > 1 ? a[0] - 1 : 1);
  const uint8_t* endB = b + (b[0] > 1 ? b[0] - 1 : 1);
  int equal = 0;
  while (equal < count && pa < endA && pb < endB && *pa == *pb) {
    const size_t size = componentSize(*pa);
    // Equal headers mean equal sizes, so one size serves both keys; the bounds are tested before
    // the bytes are read.
    if (pa + size > endA || pb + size > endB || std::memcmp(pa, pb, size) != 0) break;
    pa += size;
    pb += size;
    ++equal;
  }
  return equal;
}

int utDitemToStruct(const KeyValue* key, DsmKey* out) { return convert(key, out, 0); }
int utWordDitemToStruct(const KeyValue* key, DsmKey* out) { return convert(key, out, 1); }
int utConvertToIx(uint8_t* out, const uint8_t* component) { return keyConvertCxToIxComponent(out, component); }
