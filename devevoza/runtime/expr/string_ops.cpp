// The operators that take texts apart and put them together: SUBSTRING and
// its assignment forms, LENGTH, INDEX and R-INDEX, MATCHES, BEGINS, LIKE,
// REPLACE and FILL. Searching and matching are the support library's; the
// routines here settle operands, modes and limits. In a multi-byte session
// positions and lengths count characters unless a mode asks for bytes or
// display columns.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace exprtext;

namespace {

constexpr int kMsgPositionBelowOne = 82;
constexpr int kMsgBadLength = 83;
constexpr int kMsgPositionTooLarge = 656;
constexpr int kMsgLengthNotInteger = 1167;
constexpr int kMsgSubstringMode = 1182;
constexpr int kMsgAssignMode = 1186;
constexpr int kMsgEmptyFindText = 2918;
constexpr int kMsgIndexStart = 4687;
constexpr int kMsgLikeEscapeLength = 5110;
constexpr int kMsgFillTooLong = 9309;
// The position is tested with >= and the length with >, so 32000 is the largest accepted value of
// both.
constexpr int32_t kAssignPositionLimit = 32001;
constexpr int32_t kAssignLengthLimit = 32000;
constexpr int32_t kIndexStartLimit = 32767;

// Fixed counts bytes as Bytes does, but a SUBSTRING length in it stops before a character that
// would be cut in two.
enum class Units { Bytes, Fixed, Characters, Columns };

// Bytes of the characters that fit in `columns` display columns.
size_t columnsToBytes(const std::string& text, size_t columns) {
  // Capped at the size of the text, so the result can be used as an offset into it.
  return std::min(utMbCharsToBytes2(text.c_str(), 0, columns), text.size());
}

size_t columnWidth(const std::string& text) { return utMbStrLen(text.c_str()); }

// Bytes of `count` units of the text in the mode.
size_t unitsToBytes(const std::string& text, size_t count, Units units) {
  switch (units) {
    case Units::Characters: return charsToBytes(text, count);
    case Units::Columns: return columnsToBytes(text, count);
    case Units::Bytes:
    case Units::Fixed: break;
  }
  return std::min(count, text.size());
}

// The longest run of whole characters within `limit` bytes.
size_t wholeCharacters(const std::string& text, size_t limit) {
  const CpCharTable* table = dvztext::mbTable();
  size_t at = 0;
  // With a limit of 4 and characters of three bytes, the first brings the offset to 3, the second
  // would reach 6, and the result is 3.
  while (at < text.size()) {
    size_t n = dvztext::charLength(table, dvztext::bytes(text.c_str()) + at);
    if (at + n > limit) break;
    at += n;
  }
  return std::min(at, limit);
}

struct ModeWord {
  const char* word;
  Units units;
};
// SUBSTRING's modes (operand 4) and those of the assignment forms (operand 5).
constexpr ModeWord kSubstringModes[] = {
    {"fixed", Units::Fixed}, {"character", Units::Characters}, {"raw", Units::Bytes}, {"column", Units::Columns}};
// The assignment forms have no fixed mode, so that word ends in their message.
constexpr ModeWord kAssignModes[] = {
    {"character", Units::Characters}, {"raw", Units::Bytes}, {"column", Units::Columns}};

// A mode operand settled by its words: 0 unknown, 1 settled, -1 after
// `message` for a word that is none of them.
int settleMode(const uint8_t* operand, const ExprContext& context, std::span<const ModeWord> words, int message,
               Units* units) {
  ValueCell* mode = exprEval(operand, context);
  if (!mode) return -1;
  // The units are left untouched here; the callers turn 0 into an unknown result and -1 into a
  // null return.
  if (hasNoValue(mode)) return 0;
  std::string_view text = textOf(mode);
  for (const ModeWord& w : words) {
    if (modeIs(text, w.word)) {
      *units = w.units;
      return 1;
    }
  }
  msgn(message);
  return -1;
}

// SUBSTRING (22; 214 with a mode): the position and length are the low 16
// bits of their values.
ValueCell* opSubstring(int op, ValueCell* text, ValueCell* position, const uint8_t*, const uint8_t*,
                       const uint8_t* operand3, const uint8_t* cell, const ExprContext& context) {
  int32_t start32 = 0;
  if (!isText(op, text) || !integerOf(op, position, &start32)) return nullptr;
  // 65537 becomes 1 and is accepted, while 40000 becomes -25536 and fails the next test.
  int16_t start = static_cast<int16_t>(start32);
  if (start < 1) {
    msgn(kMsgPositionBelowOne);
    return nullptr;
  }
  std::string value = copyOf(text);
  // A character takes at least one byte, so a position beyond the byte size is beyond the text in
  // the other units too. The mode and length operands are not evaluated in that case.
  if (value.size() < static_cast<size_t>(start)) return storeText(text, {});
  Units units = Units::Bytes;
  if (multiByteSession()) {
    units = Units::Characters;
    // Operand indexes count from 0, so 3 is the fourth operand. Outside a multi-byte session it is
    // not evaluated and the units stay bytes.
    const uint8_t* modeOperand = op == 214 ? exprOperandAt(cell, 3, context) : nullptr;
    if (modeOperand) {
      int settled = settleMode(modeOperand, context, kSubstringModes, kMsgSubstringMode, &units);
      if (settled < 0) return nullptr;
      if (settled == 0) return makeUnknown(text);
    }
  }
  // Character and column modes both count the characters before the position.
  size_t offset = units == Units::Characters || units == Units::Columns
                      ? charsToBytes(value, static_cast<size_t>(start - 1))
                      : static_cast<size_t>(start - 1);
  // If the first character takes three bytes, position 2 gives offset 3 in character and column
  // mode but 1 in raw and fixed mode. An offset equal to the size passes and leaves an empty text.
  if (offset > value.size()) return storeText(text, {});
  value.erase(0, offset);
  if (operand3) {
    ValueCell* length = exprEval(operand3, context);
    if (!length) return nullptr;
    if (hasNoValue(length)) return makeUnknown(text);
    if (length->type != kTypeInteger) {
      msgn(kMsgBadLength);
      return nullptr;
    }
    // The length is narrowed as the position was, so 65535 becomes -1, which stands for the rest
    // of the text, and 32768 becomes -32768 and is refused.
    int16_t count = static_cast<int16_t>(cellGet<int32_t>(length));
    if (count < -1) {
      msgn(kMsgBadLength);
      return nullptr;
    }
    if (count >= 0) {
      size_t n = units == Units::Fixed ? wholeCharacters(value, static_cast<size_t>(count))
                                       : unitsToBytes(value, static_cast<size_t>(count), units);
      // The text is only shortened; a length beyond its end adds no blanks.
      if (n < value.size()) value.resize(n);
    }
  }
  return storeText(text, value);
}

// Units in the whole text.
size_t unitCount(const std::string& text, Units units) {
  switch (units) {
    case Units::Characters: return charCount(text);
    case Units::Columns: return columnWidth(text);
    default: return text.size();
  }
}

// The SUBSTRING assignment (98) replaces a part of the target by the whole
// value; OVERLAY (99) writes the value over as many units of the target as
// it covers.
ValueCell* opSubstringAssign(int op, ValueCell* target, ValueCell* position, const uint8_t*, const uint8_t*,
                             const uint8_t* operand3, const uint8_t* cell, const ExprContext& context) {
  int32_t start = 0;
  if (!isText(op, target) || !integerOf(op, position, &start)) return nullptr;
  // Both range tests come before start - 1 is turned into a size, which keeps the padding below
  // from receiving a negative or huge length.
  if (start >= kAssignPositionLimit) {
    msgn(kMsgPositionTooLarge);
    return nullptr;
  }
  if (start < 1) {
    msgn(kMsgPositionBelowOne);
    return nullptr;
  }
  std::string text = copyOf(target);
  // A position past the end is reached with blanks: "ab" with position 5 becomes four bytes long.
  // This pads by bytes; characters are made up for further down.
  if (text.size() < static_cast<size_t>(start - 1)) text.resize(static_cast<size_t>(start - 1), ' ');
  ValueCell* valueCell = exprEval(operand3, context);
  if (!valueCell) return nullptr;
  if (hasNoValue(valueCell)) return makeUnknown(target, valueCell);
  if (!isText(op, valueCell)) return nullptr;
  std::string value = copyOf(valueCell);
  // Without a length operand, or with -1, the value itself decides how much is covered and count
  // is not used.
  bool whole = true;
  size_t count = 0;
  if (const uint8_t* operand4 = exprOperandAt(cell, 3, context)) {
    ValueCell* length = exprEval(operand4, context);
    if (!length) return nullptr;
    if (hasNoValue(length)) return makeUnknown(target, length);
    if (length->type != kTypeInteger) {
      msgn(kMsgLengthNotInteger);
      return nullptr;
    }
    int32_t n = cellGet<int32_t>(length);
    if (n > kAssignLengthLimit) {
      msgn(kMsgPositionTooLarge);
      return nullptr;
    }
    if (n < -1) {
      msgn(kMsgBadLength);
      return nullptr;
    }
    whole = n == -1;
    count = whole ? 0 : static_cast<size_t>(n);
  }
  Units units = Units::Bytes;
  if (multiByteSession()) {
    units = Units::Characters;
    // Index 4 is the fifth operand, which is read only in a multi-byte session; without it the
    // units are characters.
    if (const uint8_t* operand5 = exprOperandAt(cell, 4, context)) {
      int settled = settleMode(operand5, context, kAssignModes, kMsgAssignMode, &units);
      if (settled < 0) return nullptr;
      if (settled == 0) return makeUnknown(target);
    }
  }
  size_t offset = static_cast<size_t>(start - 1);
  if (units != Units::Bytes) {
    // Enough bytes may still be too few characters. Two characters of three bytes are 6 bytes, so
    // position 5 got no padding above; here two blanks are added and the offset becomes 8.
    size_t have = charCount(text);
    if (have < offset) text.append(offset - have, ' ');
    offset = charsToBytes(text, static_cast<size_t>(start - 1));
  }
  std::string head = text.substr(0, offset);
  std::string rest = text.substr(offset);
  std::string piece = value;
  size_t covered;  // units of the target the new part takes the place of
  // The length means different things to the two operators. With target "abcdef", position 2,
  // length 3 and value "XY", 98 puts the whole value in place of "bcd" and gives "aXYef"; 99 first
  // pads the value to three units and gives "aXY ef".
  if (op == 98) {
    covered = whole ? unitCount(value, units) : count;
  } else {
    if (!whole) {
      piece = value.substr(0, unitsToBytes(value, count, units));
      size_t have = unitCount(piece, units);
      if (have < count) piece.append(count - have, ' ');
    }
    // Counted again because the piece may have been cut or padded since.
    covered = unitCount(piece, units);
  }
  // In bytes the amount is capped at what the target has left, so a value may run past its end:
  // "XYZ" laid over "abc" at position 3 replaces just "c" and gives "abXYZ".
  size_t replaced = unitsToBytes(rest, covered, units);
  std::string result = head + piece + rest.substr(replaced);
  if (result.size() > kConcatLimit) {
    msgt("REPLACE/CONCAT may not result in data > 32000 bytes");
    return nullptr;
  }
  ValueCell* out = storeText(target, result);
  // A case-sensitive value makes the result case-sensitive too.
  if (caseSensitive(valueCell)) out->attributes |= kAttrCaseSensitive;
  return out;
}

// LENGTH (23; 215 with a mode).
ValueCell* opLength(int op, ValueCell* text, ValueCell* mode, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (!isText(op, text)) return nullptr;
  // The text is copied out first because the same cell receives the integer result.
  std::string value = copyOf(text);
  size_t length = value.size();
  if (multiByteSession()) {
    int kind = 1;
    if (op == 215 && mode) {
      std::string word = copyOf(mode);
      // The lookup gives the word's place in the list, so 1 and 2 are characters, 3 is bytes, and
      // 4 and 5 are display columns. A changed list order has to be carried over to the tests
      // below.
      kind = utListLookupText(word.c_str(), "character,char,raw,column,col", 0, ',');
      if (kind == 0) {
        msgn(kMsgAssignMode);
        return nullptr;
      }
    }
    length = kind <= 2 ? charCount(value) : kind == 3 ? value.size() : columnWidth(value);
  }
  cellSetScalar(text, kTypeInteger, static_cast<int32_t>(length));
  return text;
}

// INDEX (24) and R-INDEX (124): with a start, INDEX searches from that
// character and R-INDEX within the first that many characters.
ValueCell* opIndex(int op, ValueCell* source, ValueCell* target, const uint8_t*, const uint8_t*,
                   const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  if (!isText(op, source) || !isText(op, target)) return nullptr;
  // One case-sensitive side is enough to make the whole search case-sensitive.
  int sensitive = caseSensitive(source) || caseSensitive(target);
  std::string text = copyOf(source);
  std::string search = copyOf(target);
  size_t skipped = 0;
  if (operand3) {
    ValueCell* startCell = exprEval(operand3, context);
    if (!startCell) return nullptr;
    if (hasNoValue(startCell)) return makeUnknown(source);
    int32_t start = 0;
    if (!integerOf(op, startCell, &start)) return nullptr;
    if (start < 1 || start > kIndexStartLimit) {
      msgn(kMsgIndexStart);
      return nullptr;
    }
    size_t bytes = charsToBytes(text, static_cast<size_t>(start - 1));
    if (op == 24) {
      // Counts the characters really cut off the front, which can be fewer than start - 1 when the
      // text is shorter. In "abcabc" with start 2, searching "a" skips 1, finds it at 3 in "bcabc"
      // and reports 4.
      skipped = charCount(text.substr(0, bytes));
      text.erase(0, bytes);
    } else {
      // The front stays in place here, so the position found needs no correction and skipped
      // remains 0.
      text.resize(charsToBytes(text, static_cast<size_t>(start)));
    }
  }
  int found = op == 24 ? utStrIndex(text.data(), search.data(), sensitive)
                       : utStrRIndex(text.data(), search.data(), sensitive);
  // Skipped characters are added only to a hit, so that a failed search still gives 0.
  int32_t position = found > 0 ? found + static_cast<int32_t>(skipped) : 0;
  cellSetScalar(source, kTypeInteger, position);
  return source;
}

// MATCHES (25).
ValueCell* opMatches(int op, ValueCell* text, ValueCell* pattern, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  if (!isText(op, text) || !isText(op, pattern)) return nullptr;
  // The flags are read and the texts copied before the text's cell is handed over for the logical
  // result.
  int sensitive = caseSensitive(text) || caseSensitive(pattern);
  std::string a = copyOf(text), b = copyOf(pattern);
  return logicalResult(text, utStrMatches(a.c_str(), b.c_str(), sensitive) != 0);
}

// BEGINS (56): byte-wise when either side is case-sensitive.
ValueCell* opBegins(int op, ValueCell* text, ValueCell* prefix, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (!isText(op, text) || !isText(op, prefix)) return nullptr;
  std::string a = copyOf(text), b = copyOf(prefix);
  bool begins;
  if (caseSensitive(text) || caseSensitive(prefix)) {
    // The size test comes first so that memcmp does not read past a shorter text. An empty prefix
    // passes both tests.
    begins = a.size() >= b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
  } else {
    begins = utStrCollateN(a.c_str(), b.c_str(), b.size()) == 0;
  }
  return logicalResult(text, begins);
}

// LIKE (116): an escape must be one byte long.
ValueCell* opLike(int op, ValueCell* text, ValueCell* pattern, const uint8_t*, const uint8_t*,
                  const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  if (!isText(op, text) || !isText(op, pattern)) return nullptr;
  // Zero is what utStrLike receives when no escape operand is given.
  char escape = 0;
  if (operand3) {
    ValueCell* escapeCell = exprEval(operand3, context);
    if (!escapeCell) return nullptr;
    if (hasNoValue(escapeCell)) return makeUnknown(text);
    if (escapeCell->length != 1) {
      msgn(kMsgLikeEscapeLength);
      return nullptr;
    }
    escape = static_cast<char>(escapeCell->value[0]);
  }
  int sensitive = caseSensitive(text) || caseSensitive(pattern);
  std::string a = copyOf(text), b = copyOf(pattern);
  int matched = utStrLike(a.c_str(), b.c_str(), escape, sensitive);
  // A negative result is an error and not a mismatch, so no logical value is made from it.
  if (matched < 0) return nullptr;
  return logicalResult(text, matched != 0);
}

// True when `find` stands at text[at] (folded unless sensitive).
bool foundAt(const std::string& text, size_t at, const std::string& find, bool sensitive) {
  // The caller makes sure that find.size() bytes are left from this offset on.
  if (sensitive) return text.compare(at, find.size(), find) == 0;
  return utStrCollateN(text.c_str() + at, find.c_str(), find.size()) == 0;
}

// REPLACE (166): the cell holds the replacement, the text to find and the
// source, in that order; replacements are not scanned again.
ValueCell* opReplace(int op, ValueCell* replacement, ValueCell* find, const uint8_t*, const uint8_t*,
                     const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  if (!isText(op, replacement) || !isText(op, find)) return nullptr;
  ValueCell* source = exprEval(operand3, context);
  if (!source) return nullptr;
  if (hasNoValue(source)) return makeUnknown(replacement, source);
  if (!isText(op, source)) return nullptr;
  // An empty text would match at each offset without using up any of the source; with an empty
  // replacement as well, the loop below would not advance.
  if (find->length <= 0) {
    msgn(kMsgEmptyFindText);
    return nullptr;
  }
  bool sensitive = caseSensitive(replacement) || caseSensitive(find) || caseSensitive(source);
  std::string text = copyOf(source);
  const std::string from = copyOf(find);
  const std::string to = copyOf(replacement);
  const CpCharTable* table = dvztext::mbTable();
  // The size is read again on each pass because replacements change it. The condition also keeps
  // foundAt within the text.
  for (size_t at = 0; at + from.size() <= text.size();) {
    if (!foundAt(text, at, from, sensitive)) {
      // Moves on by a whole character, so that a match cannot begin in the middle of one.
      at += dvztext::charLength(table, dvztext::bytes(text.c_str()) + at);
      continue;
    }
    // Tested before the text grows. The loop condition ensures that from fits in the text, so the
    // unsigned subtraction cannot wrap.
    if (text.size() - from.size() + to.size() > kConcatLimit) {
      msgt("REPLACE/CONCAT may not result in data > 32000 bytes");
      return nullptr;
    }
    text.replace(at, from.size(), to);
    // Steps over what was just written: replacing "a" by "aa" in "aba" gives "aaba" with the
    // offset at 2, then "aabaa", and ends there.
    at += to.size();
  }
  ValueCell* out = storeText(replacement, text);
  if (sensitive) out->attributes |= kAttrCaseSensitive;
  return out;
}

// FILL (85): a negative count is 0.
ValueCell* opFill(int op, ValueCell* text, ValueCell* countCell, const uint8_t*, const uint8_t*, const uint8_t*,
                  const uint8_t*, const ExprContext&) {
  int32_t count = 0;
  if (!isText(op, text) || !integerOf(op, countCell, &count)) return nullptr;
  if (count < 0) count = 0;
  std::string unit = copyOf(text);
  // The product needs 64 bits: two bytes times 2000000000 is already beyond a 32-bit integer. It
  // is checked before memory is reserved, and the size given in the message is capped at
  // INT32_MAX.
  int64_t total = static_cast<int64_t>(unit.size()) * count;
  if (total > static_cast<int64_t>(kConcatLimit)) {
    msgn(kMsgFillTooLong, {static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX))});
    return nullptr;
  }
  std::string out;
  out.reserve(static_cast<size_t>(total));
  for (int32_t i = 0; i < count; ++i) out += unit;
  return storeText(text, out);
}

}  // namespace

// Ties operator numbers to their routines. Some routines serve two numbers and tell them apart by
// the op they are passed, so a number changed here must also change in the routine's own tests.
const OperatorRow kStringRows[] = {
    {22, opSubstring, 0x003e},       {214, opSubstring, 0x003e}, {98, opSubstringAssign, 0x001e},
    {99, opSubstringAssign, 0x001e}, {23, opLength, 0x0026},     {215, opLength, 0x003e},
    {24, opIndex, 0x003e},           {124, opIndex, 0x003e},     {25, opMatches, 0x003e},
    {56, opBegins, 0x003e},          {116, opLike, 0x001e},      {166, opReplace, 0x003e},
    {85, opFill, 0x003e},
};
// Taken from the table itself, so a new row needs no count to be adjusted.
const size_t kStringRowCount = std::size(kStringRows);
