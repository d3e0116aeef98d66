// The encoding of one value as a bracket key component.
#include "devevoza/dbaccess/key_components.h"

#include <cstring>

#include "devevoza/dbmgr/format/key_values.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/support/key_text.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"

namespace {

// The limit of capacity plus 8 is the full size of the bytes array at the default capacity, so 208
// bytes fit and 209 give -1 with the component unchanged.
int setBytes(BracketComponent* component, const uint8_t* bytes, int length) {
  if (length > component->capacity + 8) return -1;
  std::memcpy(component->bytes, bytes, length);
  component->length = static_cast<uint16_t>(length);
  return 0;
}

int encodeInteger(BracketComponent* component, int32_t value) {
  component->length = static_cast<uint16_t>(keySortableLong(value, component->bytes));
  return 0;
}

// The sort form of a character value (the key routine every character key
// is built with).
int encodeCharacter(BracketComponent* component, const ValueCell* value,
                    const CollationTable* collation, const CpCharTable* chars) {
  // The form is written straight into the component, with the bare capacity as its limit; the flag
  // and length follow only on success.
  const int length = keyTextSortForm(component->bytes, component->capacity, reinterpret_cast<const char*>(value->value),
                                     value->length, value->flags & kCellKeepBlanks, component->caseSensitive, collation,
                                     chars);
  if (length < 0) return -1;
  component->flags |= kKeyCompHasValue;
  component->length = static_cast<uint16_t>(length);
  return 0;
}

int encodeDecimal(BracketComponent* component, const ValueCell* value) {
  ValueCell* cell = const_cast<ValueCell*>(value);  // the digits are only read
  RecDecimal decimal{decSign(cell), decCount(cell), decScale(cell), decDigits(cell)};
  // The form is built in a larger scratch buffer first, so one that is too long is refused before
  // it touches the component.
  uint8_t out[kKeyComponentCapacity + 64];
  bool stringLike = false;
  if (decimal.digitCount > kDecMaxDigits) return -1;
  const int length = keySortableDecimal(decimal, out, &stringLike);
  // This test is one byte stricter than the one in setBytes: at capacity 200 the longest decimal
  // form accepted is 207 bytes.
  if (length < 0 || length >= component->capacity + 8) return -1;
  if (stringLike) component->flags |= kKeyCompHasValue;
  return setBytes(component, out, length);
}

}  // namespace

// Case sensitivity and flags are set before the switch because encodeCharacter reads the first and
// the encoders add kKeyCompHasValue to the second.
int keyEncodeComponent(BracketComponent* component, const ValueCell* value,
                       const CollationTable* collation, const CpCharTable* chars) {
  component->caseSensitive = value->attributes & kValueCaseSensitive;
  component->flags = static_cast<uint16_t>((component->flags & ~kKeyCompSpecialBits) |
                                           (value->flags & kKeyCompSpecialBits));
  // A special value is complete in its flag bits, so its type and data are never looked at.
  if (value->flags & kKeyCompSpecialBits) {
    component->length = 0;
    return 0;
  }
  switch (value->type) {
    case kTypeCharacter: return encodeCharacter(component, value, collation, chars);
    case kTypeRaw:
    case kTypeRowid:
      component->flags |= kKeyCompHasValue;
      return setBytes(component, value->value, value->length);
    // Dates are keyed by their distance from 2433405: 2433415 is encoded as 10, 2433400 as -5.
    case kTypeDate: return encodeInteger(component, cellGet<int32_t>(value) - 2433405);
    case kTypeLogical:
      // Any nonzero value becomes 1, so equal logicals give equal keys and false sorts before
      // true.
      component->bytes[0] = cellGet<int32_t>(value) ? 1 : 0;
      component->length = 1;
      return 0;
    case kTypeInteger:
    case kTypeRecid:
    case kTypeHandle:
    case kTypeComHandle: return encodeInteger(component, cellGet<int32_t>(value));
    // Read at its own 16-bit width, then widened with its sign, so -5 gets the same key as an
    // integer -5.
    case kTypeShort: return encodeInteger(component, cellGet<int16_t>(value));
    case kTypeDecimal: return encodeDecimal(component, value);
    default:
      msgn(kMsgKeyBadType, {value->type});
      return 0;
  }
}
