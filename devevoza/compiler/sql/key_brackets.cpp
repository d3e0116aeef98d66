// Key brackets on the temporary stack: a leading record id followed by a
// range marker, so that the low key sorts before and the high key after
// every index entry that begins with that record id.
#include "devevoza/compiler/compiler.h"
#include "devevoza/compiler/sql/schema_lookup.h"
#include "devevoza/dbmgr/format/key_values.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr int kRecidBytesMax = 8;

KeyComponent markerComponent(uint16_t marker) { return KeyComponent{0, kKeyAscending, marker, nullptr}; }

// One key of `count` components (the record id first when given) closed
// by the marker; null when the key cannot be built.
KeyValue* bracketKey(int index, const uint8_t* recid, int recidLength, uint16_t marker) {
  auto* key = static_cast<KeyValue*>(tstkAllocZ(sizeof(KeyValue)));
  key->capacity = kKeyValueMax;
  const int count = recid ? 2 : 1;
  if (keyStructInit(key, index, count, 0) != 0) return nullptr;
  int n = 1;
  if (recid) {
    const KeyComponent value{static_cast<uint16_t>(recidLength), kKeyAscending, kKeyCompTerminator, recid};
    if (keyStructAppend(key, &value, n++) != 0) return nullptr;
  }
  const KeyComponent closing = markerComponent(marker);
  if (keyStructAppend(key, &closing, n) != 0) return nullptr;
  return key;
}

}  // namespace

int smKeyBracketForName(int index, int32_t leadingRecid, KeyValue** low, KeyValue** high, int mode) {
  uint8_t recid[kRecidBytesMax];
  const bool leading = mode == kBracketLeadingRecid;
  const int length = leading ? keySortableLong(leadingRecid, recid) : 0;
  *low = bracketKey(index, leading ? recid : nullptr, length, kKeyCompLowest);
  *high = bracketKey(index, leading ? recid : nullptr, length, kKeyCompHighest);
  return *low && *high ? 0 : -1;
}

KeyBracket* smNewKeyBracket(int table, int index, const void* keyValue) {
  auto* bracket = static_cast<KeyBracket*>(tstkAllocZ(sizeof(KeyBracket)));
  const auto* value = static_cast<const ValueCell*>(keyValue);
  const int mode = value ? kBracketLeadingRecid : kBracketWholeIndex;
  const int32_t recid = value ? cellGet<int32_t>(value) : 0;
  if (smKeyBracketForName(index, recid, &bracket->low, &bracket->high, mode) != 0) return nullptr;
  bracket->index = static_cast<int16_t>(index);
  bracket->reserved = 0;
  bracket->table = static_cast<int16_t>(table);
  return bracket;
}
