// The runtime's index key values: built component by component in the
// caller's memory, compared, and converted into the storage manager's key.
#pragma once

#include <cstddef>
#include <cstdint>

struct DsmKey;

inline constexpr int kKeyValueMax = 200;  // key bytes, both length bytes included
inline constexpr uint8_t kKeyValueKind = 108;

// Key flags.
inline constexpr uint16_t kKeyNoTerminator = 0x1000;  // descending components carry no 255

// Component bytes: a length byte of at most 240 and the data, or a marker.
inline constexpr uint8_t kKeyMaxDataLength = 240;
inline constexpr uint8_t kKeyUnknown = 250;
inline constexpr uint8_t kKeyRangeLow = 251;   // the low end ascending, the high end descending
inline constexpr uint8_t kKeyRangeHigh = 252;
inline constexpr uint8_t kKeyLowest = 254;
inline constexpr uint8_t kKeyHighest = 255;
// Markers only a compared (second) key holds; both sort high.
inline constexpr uint8_t kKeyHigh248 = 248;
inline constexpr uint8_t kKeyHigh249 = 249;

struct KeyValue {
  uint16_t ownerWord;   // not touched here
  uint8_t spare;
  uint8_t kind;         // kKeyValueKind
  uint16_t capacity;    // room for key bytes, set by the owner
  uint16_t flags;
  uint16_t index;
  uint16_t componentCount;
  uint16_t ownerWord2;  // not touched here
  uint8_t leadByte;     // the caller's flag byte, passed to the storage manager
  // The total length L (counting itself and the copy at the end), the
  // components, and L again.
  uint8_t key[kKeyValueMax];
};

// Component-description flags.
inline constexpr uint16_t kKeyCompRangeOther = 0x002;
inline constexpr uint16_t kKeyCompRangeEnd = 0x008;
inline constexpr uint16_t kKeyCompRangeOther2 = 0x010;
inline constexpr uint16_t kKeyCompRangeOther3 = 0x020;
inline constexpr uint16_t kKeyCompLowest = 0x100;
inline constexpr uint16_t kKeyCompHighest = 0x200;
inline constexpr uint16_t kKeyCompTerminator = 0x2000;  // a descending component takes 255

inline constexpr char kKeyAscending = 'i';
inline constexpr char kKeyDescending = 'j';

struct KeyComponent {
  uint16_t length;
  char direction;  // kKeyAscending or kKeyDescending
  uint16_t flags;
  const uint8_t* data;
};

// keyCompare results.
inline constexpr int kKeyEqual = 0;
inline constexpr int kKeyPrefix = 1;   // the first key ends inside the second's component
inline constexpr int kKeyGreater = 2;
inline constexpr int kKeyLess = 3;

inline constexpr int kMsgKeyCapacity = 124;

// Fills the header and a key of `count` unknown components. 0, or -1 after
// message 124 when the capacity (or the key's limit) is below count + 2;
// the key bytes are then not written.
int keyStructInit(KeyValue* key, int index, int count, uint8_t leadByte);
// Replaces component n (from 1). 0, or -1 when the key would pass its
// capacity or 200 bytes, or n is not a component; nothing changes then.
int keyStructAppend(KeyValue* key, const KeyComponent* component, int n);
// Compares two key texts (each from its length byte).
int keyCompare(const uint8_t* a, const uint8_t* b);
// The number of leading components (at most count) that are equal.
int keyCommonPrefix(const uint8_t* a, const uint8_t* b, int count);

// The storage manager's key of a key value: -3 without a key value, else the
// storage manager's status.
int utDitemToStruct(const KeyValue* key, DsmKey* out);
// The same for a word index (every component an entry of its own).
int utWordDitemToStruct(const KeyValue* key, DsmKey* out);
// One stored component back into the length-prefixed form.
int utConvertToIx(uint8_t* out, const uint8_t* component);
