// Cell helpers of the text and list operators.
#include "devevoza/runtime/expr/text_operands.h"

#include <algorithm>
#include <cstring>

#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/latin1_case.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_chars.h"

namespace exprtext {

namespace {
constexpr int kMsgTextResultTooLong = 656;
}  // namespace

// A negative length counts as empty. The view points into the cell, so it goes stale once the cell
// is overwritten.
std::string_view textOf(const ValueCell* cell) {
  size_t n = static_cast<size_t>(std::max<int16_t>(cell->length, 0));
  return {reinterpret_cast<const char*>(cell->value), n};
}

bool multiByteSession() { return dvztext::mbTable() != nullptr; }

ValueCell* roomFor(ValueCell* cell, size_t bytes) {
  if (bytes <= cell->capacity + 8u) return cell;
  ValueCell* out = tstkNewItem(bytes);
  // The header copy overwrites the new item's capacity with the old cell's, so the item's own is
  // saved and put back.
  uint16_t capacity = out->capacity;
  std::memcpy(out, cell, sizeof(ValueCell));
  out->capacity = capacity;
  return out;
}

ValueCell* storeText(ValueCell* cell, std::string_view text) {
  if (text.size() > kConcatLimit) {
    msgn(kMsgTextResultTooLong);  // no character value holds more
    return nullptr;
  }
  // The extra byte holds the terminating NUL, which the stored length leaves out.
  ValueCell* out = roomFor(cell, text.size() + 1);
  // The text may be a view of this same cell, as textOf returns, so source and target can overlap.
  if (!text.empty()) std::memmove(out->value, text.data(), text.size());
  out->value[text.size()] = 0;
  out->length = static_cast<int16_t>(text.size());
  out->type = kTypeCharacter;
  out->flags = 0;
  return out;
}

ValueCell* makeUnknown(ValueCell* result, const ValueCell* from) {
  result->flags = from ? from->flags : kCellUnknown;
  // Flags copied from a known value would leave the result known, so the unknown flag replaces
  // them.
  if ((result->flags & kFlagNoValueMask) == 0) result->flags = kCellUnknown;
  return result;
}

bool isText(int op, const ValueCell* value) {
  if (value->type == kTypeCharacter) return true;
  msgn(kMsgOperatorType, {op});
  return false;
}

bool integerOf(int op, ValueCell* value, int32_t* out, int message) {
  // The conversion works on the operand's own cell, so a decimal passed in is an integer
  // afterwards.
  if (value->type == kTypeDecimal && valConvert(value, kTypeInteger) != 0) return false;
  if (value->type != kTypeInteger) {
    msgn(message ? message : kMsgOperatorType, {op});
    return false;
  }
  *out = cellGet<int32_t>(value);
  return true;
}

bool modeIs(std::string_view text, const char* word) {
  size_t n = std::strlen(word);
  // Longer texts can still match: "CHARACTER" fits the word "char", while "ch" is too short.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (kLatin1Upper[static_cast<uint8_t>(text[i])] != kLatin1Upper[static_cast<uint8_t>(word[i])]) return false;
  return true;
}

size_t charsToBytes(std::string_view text, size_t count) {
  // The copy supplies the terminating NUL that a string_view does not promise.
  std::string copy(text);
  return std::min(utCharsToBytesZ(copy.c_str(), count), text.size());
}

size_t charCount(std::string_view text) {
  std::string copy(text);
  return utCharCount(copy.c_str());
}

}  // namespace exprtext
