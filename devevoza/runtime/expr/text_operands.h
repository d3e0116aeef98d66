// What the text and list operators share: reading a character cell, storing
// a text result (in the cell when it has room, in a new item otherwise),
// integer operands, mode words and the session's multi-byte state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devevoza/runtime/expr_eval.h"

namespace exprtext {

// The cell's text (its length word's bytes).
std::string_view textOf(const ValueCell* cell);
// A NUL-terminated copy, for the support library's text routines.
inline std::string copyOf(const ValueCell* cell) { return std::string(textOf(cell)); }
inline bool caseSensitive(const ValueCell* cell) { return (cell->attributes & 0x01) != 0; }
inline bool hasNoValue(const ValueCell* cell) { return (cell->flags & 0x7F) != 0; }
// True when the session code page has multi-byte characters.
bool multiByteSession();

// The cell itself when `bytes` fit in its value, else a new item on top of
// the stack with room for them that takes the cell's header.
ValueCell* roomFor(ValueCell* cell, size_t bytes);
// Stores the text as the cell's known character value (attributes kept):
// in place when it fits, else in a new item on top of the stack that takes
// the cell's header. Returns the cell holding it, or null after message 656
// for a text longer than a character value may be.
ValueCell* storeText(ValueCell* cell, std::string_view text);
// Makes the result the unknown value (flags copied from `from` when given).
ValueCell* makeUnknown(ValueCell* result, const ValueCell* from = nullptr);
// Makes the cell the unknown value of the type.
inline ValueCell* unknownOf(ValueCell* cell, uint8_t type) {
  cell->type = type;
  cell->length = 0;
  cell->flags = kCellUnknown;
  return cell;
}

// Integer and logical results in the cell.
inline ValueCell* integerResult(ValueCell* cell, int64_t value) {
  cellSetScalar(cell, kTypeInteger, static_cast<int32_t>(value));
  return cell;
}
inline ValueCell* logicalResult(ValueCell* cell, bool value) {
  cellSetScalar(cell, kTypeLogical, value ? 1 : 0);
  return cell;
}

// A character operand, or message 66 for the operator.
bool isText(int op, const ValueCell* value);
// The operand's value as an integer (decimals converted): false after
// message `message` (66 when 0) for any other type.
bool integerOf(int op, ValueCell* value, int32_t* out, int message = 0);

// True when the text begins with the word (compared without case over the
// word's length): how mode arguments select their mode.
bool modeIs(std::string_view text, const char* word);

// Bytes of the first `count` characters of the text (or its whole length).
size_t charsToBytes(std::string_view text, size_t count);
// Characters in the text.
size_t charCount(std::string_view text);

}  // namespace exprtext
