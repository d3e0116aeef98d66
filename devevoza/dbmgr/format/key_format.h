// Index keys: the byte-comparable stored form, the length-prefixed form,
// and the key functions that build, decode, convert and compare them.
//
// Length-prefixed layout: the total length T (both length bytes counted),
// the components, T again. A component is a length byte (0 to 240) and its
// data, or one marker byte: 250 placeholder, 251 unknown (descending), 252
// unknown (ascending), 254 low range marker, 255 high range marker.
//
// Stored (escaped) layout: L, L, the index manager's byte, 0, 0, the index
// number (16-bit big-endian), then each component with 00 01 FF escaped as
// 01 FE, 01 FF, FF 01 and closed by 00; an empty component is 01 F0, the
// unknown value 01 FB (descending) or FF FC (ascending), the high marker
// FF FF; the low marker adds nothing. L counts the bytes from byte 3 on.
// Stored keys compare as unsigned byte strings, shorter prefix first, in the
// order of their values.
//
// The routines are pure: no context, no allocation, no message. Stored keys
// are decoded within their length and length-prefixed keys within T.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "devevoza/dbmgr/format/record_format.h"

// The longest length-prefixed key.
inline constexpr int kDsmKeyMax = 200;
// The key area of a DsmKey: the longest stored key, or the entries of a
// word-index key, one after the other.
inline constexpr int kDsmKeyAreaSize = 1024;
inline constexpr int kKeyHeaderSize = 7;

// The storage manager's index key.
struct DsmKey {
  int16_t index;        // below -16384: a virtual system table's index
  int16_t components;
  int32_t area;         // the index's storage area (the key API's)
  int32_t root;         // the index's root block (the key API's)
  int16_t length;       // L of the stored layout
  uint8_t unknown;      // a component is the unknown value
  uint8_t unique;
  uint8_t wordIndex;    // the key area holds one entry per component
  uint8_t managerByte;  // the index manager's; 0 from the key functions
  uint8_t builderFlag;  // set by the key builder of the database access layer
  uint8_t key[kDsmKeyAreaSize];
};

// Length-prefixed component leads.
inline constexpr uint8_t kKeyDataMax = 240;
inline constexpr uint8_t kKeyPlaceholder = 250;
inline constexpr uint8_t kKeyUnknownDescending = 251;
inline constexpr uint8_t kKeyUnknownAscending = 252;
inline constexpr uint8_t kKeyLowMarker = 254;
inline constexpr uint8_t kKeyHighMarker = 255;

// A component of keyBuild and keyGetComponents: a type code of the record
// format, flags, and the value as a record field holds it.
struct DsmKeyComponent {
  int32_t type;
  int32_t flags;
  RecValue value;
};

// Component flags.
inline constexpr int32_t kKeyCompFailed = 0x1;      // out: not encoded or decoded
inline constexpr int32_t kKeyCompBadDate = 0x2;     // out: a date out of range
inline constexpr int32_t kKeyCompDescending = 0x8;
inline constexpr int32_t kKeyCompHigh = 0x10;       // the high range marker
inline constexpr int32_t kKeyCompLow = 0x20;        // the low range marker
inline constexpr int32_t kKeyCompUnknown = 0x40;    // the unknown value (out: with 0x100)
inline constexpr int32_t kKeyCompCut = 0x80;        // out: a string cut to the capacity
inline constexpr int32_t kKeyCompUnknown2 = 0x100;

// Statuses.
inline constexpr int kKeyOk = 0;
inline constexpr int kKeyBadComponent = -1;
inline constexpr int kKeyBadArguments = -3;
inline constexpr int kKeyNoRoom = -4;
inline constexpr int kKeyTooLong = -5;
inline constexpr int kKeyBadFindMode = -6;
inline constexpr int kKeyUnknownLead = 250;

// keyBuild forms.
inline constexpr int kKeyFormStored = 1;
inline constexpr int kKeyFormPrefixed = 3;

// Find modes of keyBracketBuild.
inline constexpr int kFindEqual = 1030;
inline constexpr int kFindGreaterOrEqual = 1031;
inline constexpr int kFindGreater = 1032;
inline constexpr int kFindLessOrEqual = 1033;
inline constexpr int kFindLess = 1034;
inline constexpr int kFindBegins = 6098;
inline constexpr int kFindAll = 6392;
inline constexpr int kFindRangeOpen = 10001;
inline constexpr int kFindRangeLowClosed = 10002;
inline constexpr int kFindRangeHighClosed = 10003;
inline constexpr int kFindRangeClosed = 10004;

// Fills the head of the key (length 0, flags 0) and clears areaSize bytes
// of the key area (at most its size; -1 clears nothing). -3 without a key.
int keyInitStructure(int kind, int index, int components, int areaSize, int managerByte,
                     int builderFlag, DsmKey* key);
// Encodes key->components components into the key area, stored (form 1) or
// length-prefixed (form 3). 0; -1 a component failed (its flags say so); -3
// no key, a negative count or a missing component; -4 the stored form does
// not fit; -5 too long.
int keyBuild(int form, int ignored, DsmKeyComponent* const* components, int capacity, DsmKey* key);
// The low and high keys of a find (mode as above); `high` components are
// used by the range modes only.
int keyBracketBuild(int form, int ignored, int index, int count, int mode, DsmKeyComponent* const* low,
                    DsmKeyComponent* const* high, int lowCapacity, DsmKey* lowKey, int highCapacity,
                    DsmKey* highKey);
// Decodes the stored key's components into the list (null entries are
// passed over). -1 a component failed; -3 no key or list, a negative length.
int keyGetComponents(int ignored, int ignored2, const DsmKey* key, DsmKeyComponent* const* components);
// Writes the stored layout of a length-prefixed key and sets key->length
// (L; with perEntry, where every component becomes an entry of its own with
// its own header, the bytes of all entries) and key->unknown. -4 when it
// does not fit the capacity (-1: the key area), 250 for an unknown lead.
int keyConvertIxToCx(DsmKey* key, int index, int ignored, int perEntry, const uint8_t* source,
                     int capacity);
// The length-prefixed layout (at most 200 bytes) of a stored key of length
// L. -5 when longer; -1 when a component runs past the key.
int keyConvertCxToIx(uint8_t* out, int length, const uint8_t* stored);
// One stored component into a length byte and its data: the bytes read,
// terminator included.
int keyConvertCxToIxComponent(uint8_t* out, const uint8_t* component);

// ---- Comparisons ----------------------------------------------------------

// 0 equal; else the 1-based position of the first difference, negative when
// b's byte is higher; when one is a prefix of the other, the shorter length
// (at least 1), negative when a is the shorter. Inline: sorts and searches
// call it for every pair.
inline int keyCompareBytes(const uint8_t* a, int lengthA, const uint8_t* b, int lengthB) {
  const int shorter = lengthA < lengthB ? lengthA : lengthB;
  int i = 0;
  // Eight bytes at a time, as big-endian words: the first differing word
  // orders the keys and its highest differing byte is the position.
  for (; i + 8 <= shorter; i += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      const int position = i + std::countl_zero(x ^ y) / 8 + 1;
      return x < y ? -position : position;
    }
  }
  for (; i < shorter; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -(i + 1) : i + 1;
  }
  if (lengthA == lengthB) return 0;
  const int position = shorter > 1 ? shorter : 1;
  return lengthA < lengthB ? -position : position;
}

// keyBracketCompare results.
inline constexpr int kBracketBefore = -1;
inline constexpr int kBracketEqual = 0;
inline constexpr int kBracketAfter = 1;
inline constexpr int kBracketExtends = 2;  // longer, and starts with the whole bracket key

// An index entry (its stored components, perhaps followed by its 4-byte
// record id) against a bracket key's stored components, whose closing high
// or low marker is left out of the comparison.
int keyBracketCompare(const uint8_t* entry, int entryLength, const uint8_t* bracket, int bracketLength);

// Fills the key area with n placeholder components framed by n + 2, sets
// the index, count and builder flag. -3 without a key; -5 when too long.
int keyInitComponents(DsmKey* key, int index, int n, int flag);

// cxKeyCompare results.
inline constexpr int kKeyCmpEqual = 0;
inline constexpr int kKeyCmpPrefix = 1;  // the left key's last component leads the right one's
inline constexpr int kKeyCmpAbove = 2;
inline constexpr int kKeyCmpBelow = 3;

// Compares two length-prefixed keys component by component over the
// shorter of the two.
int cxKeyCompare(const uint8_t* left, const uint8_t* right);

// The stored key (header included) of integer components on an index;
// empty when it cannot be built.
std::vector<uint8_t> keyStoredIntegers(int index, std::initializer_list<int32_t> values);

// 1 when a component of the stored key (header included) is the unknown
// value (01 FB or FF FC), else 0.
int keyHasUnknown(const uint8_t* stored);
// Length-prefixed keys: 1 when a component lead is an unknown value (251 or
// 252); 1 when the key is one component with a lead above 240.
int keyHasSpecialComponent(const uint8_t* key);
int keyIsSingleSpecial(const uint8_t* key);
// The byte offset in a stored component at which n characters have been
// passed, an escape pair (01 xx or FF xx) counting as one; the terminator
// ends the count.
int keyCharOffset(const uint8_t* component, int n);

// Bracket keys made from a find record (a DsmKey): its head (index, count,
// area, root, flags) and its key, closed by range markers. Flags: bit 1 the
// low end, bits 2 and 4 together one more high marker in front.
// keyBracketLow takes a length-prefixed key and appends the markers as
// components (FF high, FE low); keyBracketHigh takes a stored key (header
// included) and closes it with the low marker 00 (bit 1) or the high marker
// FF FF 00. 0, -3 without a key, -5 when the key would pass its length byte.
int keyBracketLow(DsmKey* out, const DsmKey* find, const uint8_t* prefixed, int flags);
int keyBracketHigh(DsmKey* out, const DsmKey* find, const uint8_t* stored, int flags);
// The find record of a stored key (header included): its index number
// (bytes 5 and 6) and the key.
int keyCopyFromDitem(DsmKey* find, const uint8_t* stored);

// The 32-bit integer of a stored component that holds a sortable integer.
int32_t keyComponentToLong(const uint8_t* component);
