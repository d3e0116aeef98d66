// Key components of index brackets: one field value encoded in the sortable
// form of the index keys (the key format's encoders), character values
// through the connection's collation.
#pragma once

#include <cstdint>

#include "devevoza/support/key_value.h"

struct ValueCell;
struct CollationTable;
struct CpCharTable;

inline constexpr int kKeyComponentCapacity = 200;

// Component flags: the value's special bits and a value (the key's
// component flag by which a descending component takes its closing 255).
inline constexpr uint16_t kKeyCompSpecialBits = 0x7F;
inline constexpr uint16_t kKeyCompHasValue = kKeyCompTerminator;

// A value's attribute: it compares case-sensitively.
inline constexpr uint8_t kValueCaseSensitive = 0x01;
// A value's flag that keeps its trailing blanks in the key.
inline constexpr int16_t kCellKeepBlanks = 0x20;

inline constexpr int kMsgKeyBadType = 60;

// One component of a bracket key (an in-memory record).
struct BracketComponent {
  uint16_t length = 0;
  uint8_t caseSensitive = 0;
  char kind = kKeyAscending;
  uint16_t capacity = kKeyComponentCapacity;
  uint16_t flags = 0;
  uint8_t bytes[kKeyComponentCapacity + 8] = {};
};

// Encodes the value into the component by the value's data type: 0, or -1
// when it does not fit or cannot be encoded. A special value gives an empty
// component; an unsupported type gives message 60 and leaves the component.
int keyEncodeComponent(BracketComponent* component, const ValueCell* value,
                       const CollationTable* collation, const CpCharTable* chars);

// The storage manager's collation callback, which every local connection's
// context holds (tag 2000005, with the connection's DbConnectRecord as its
// argument under tag 2000006): the key form of a text under the
// connection's collation, as a character key component of the connection
// gets it (case-insensitive, trailing blanks dropped). The form's length
// (at most `size` - 1 bytes), or -1 when it does not fit.
int dbKeyCollate(void* connection, const uint8_t* text, int length, uint8_t* key, int size);
