// Values shown through display formats: numbers with their sign, fill and
// floating positions, dates with their field widths, logicals and
// character templates.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

// A decimal work cell with room for every digit of a normalised value and
// the rounding of it.
struct alignas(8) FormatWork {
  // Must be directly followed by more, because digits beyond the cell's own bytes run on into it.
  // 255 digits and 3 leading bytes need 258 - 8 = 250 bytes there.
  ValueCell cell{};
  uint8_t more[264]{};  // any digit string a cell can hold (a u8 count)
  FormatWork() {
    cell.type = kTypeDecimal;
    cell.capacity = sizeof more;
  }
};

// One display position of a numeric format while it is filled.
struct Position {
  char shown;
  // The state fmNumberStep returned for this character; its order tells the parts of the format
  // apart.
  int state;
  bool removed = false;
  bool digit = false;  // shows a digit (placed, or a "9" showing 0)
};

bool isSuffixSign(const char* suffix) { return suffix[0] == ')' || fmIsCreditDebitSign(suffix); }

// Places the integer digits and finishes the integer side of the format.
// False when the digits do not fit. *removed counts the removed positions.
bool fillIntegerSide(std::vector<Position>& pos, const char* format, size_t end, const std::string& digits,
                     bool negative, bool* signShown, int* removed) {
  // Digits are placed from the right, passing over commas: 1234 in ">,>>9" fills the 9 and then
  // each ">" and reads "1,234".
  size_t next = digits.size();
  for (size_t i = end; i-- > 0 && next > 0;) {
    if (std::strchr("*+-9Zz>", format[i]) && pos[i].state >= kNumLeadingSign) {
      pos[i].shown = digits[--next];
      pos[i].digit = true;
    }
  }
  // Digits left over mean that the number is wider than the format.
  if (next > 0) return false;
  bool greaterToRight = false;
  for (size_t i = end; i-- > 0;) {
    Position& p = pos[i];
    char c = format[i];
    // A comma shares the fate of the unused position on its left. With 12 in ">,>>9" the first ">"
    // takes the comma out with it and leaves "12", while "Z,ZZ9" shows a blank there.
    bool follower = i + 1 < end && format[i + 1] == ',' && !pos[i + 1].removed;
    if (!p.digit) {
      switch (c) {
        case '9':
          p.shown = '0';
          p.digit = true;
          break;
        case 'z': case 'Z':
          p.shown = ' ';
          if (follower) pos[i + 1].shown = ' ';
          break;
        case '*':
          if (follower) pos[i + 1].shown = '*';
          break;
        case '>':
          p.removed = true;
          if (follower) pos[i + 1].removed = true;
          break;
        case '(':
          p.shown = negative ? '(' : ' ';
          *signShown |= negative;
          break;
        case '+':
          p.shown = negative ? '-' : '+';
          *signShown = true;
          break;
        case '-':
          // An unused minus of a positive number disappears when a ">" stands to its right and
          // otherwise leaves a blank: 5 in "->>9" is "5", but in "-99" it is " 05".
          if (negative) {
            *signShown = true;
          } else if (greaterToRight) {
            p.removed = true;
          } else {
            p.shown = ' ';
          }
          break;
        case ',':
          if (p.state >= kNumFloatRun) p.shown = drargs().thousandsSep;
          break;
        default:
          break;
      }
    } else if (c == ',') {
      p.shown = drargs().thousandsSep;
    }
    greaterToRight |= c == '>';
  }
  // Runs after all positions are settled, because a comma can still be removed by the position on
  // its left, which the loop above visits later.
  for (size_t i = 0; i < end; ++i) {
    if (format[i] == ',' && !pos[i].removed && pos[i].shown == ',' ) pos[i].shown = drargs().thousandsSep;
    *removed += pos[i].removed;
  }
  return true;
}

}  // namespace

// Returns out, or null when the format is invalid, the digits do not fit or a minus could not be
// shown. Each position yields at most one character, so out needs the format's length plus one.
char* decFormat(const ValueCell* value, char* out, const char* format, bool negativeZero) {
  size_t n = std::strlen(format);
  std::vector<Position> pos(n);
  int state = 0;
  for (size_t i = 0; i < n; ++i) {
    state = fmNumberStep(state, format[i]);
    if (state == kFormatInvalid) return nullptr;
    pos[i] = Position{format[i], state};
  }
  size_t integerEnd = 0;
  while (integerEnd < n && pos[integerEnd].state <= kNumInteger) ++integerEnd;
  int integerPositions = 0, greater = 0, nines = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = format[i];
    if (i < integerEnd && pos[i].state >= kNumFloatRun && std::strchr("zZ9*><", c)) ++integerPositions;
    greater += c == '>';
    nines += pos[i].state == kNumFraction && c == '9';
  }
  FormatWork work;
  // Five digits lie within the cell itself; only those beyond are copied in addition, so 12 digits
  // add 7 bytes.
  std::memcpy(&work.cell, value, sizeof(ValueCell) + std::max(0, value->value[1] - 5));
  work.cell.capacity = sizeof work.more;
  // The scale is a byte, so rounding to 255 places drops no digit; it prepares the value for
  // counting its integer digits.
  decRound(&work.cell, 255);
  int valueIntegers = std::max(0, decCount(&work.cell) - decScale(&work.cell));
  int spare = std::max(0, integerPositions - valueIntegers);
  // Each unused ">" can lend its room to one more fraction digit. In ">>9.99<<" the value 5.1234
  // leaves 2 positions spare and keeps 2 + 2 = 4 places, while 123.4567 leaves none and becomes
  // 123.46.
  int places = nines + std::min(spare, greater);
  if (decRound(&work.cell, places) != 0) return nullptr;
  // Comes after the rounding, so that a small value which rounds to zero is also given the minus.
  if (decCount(&work.cell) == 0 && negativeZero) decSign(&work.cell) = 0;
  bool negative = decSign(&work.cell) == 0;
  int count = decCount(&work.cell), scale = decScale(&work.cell);
  std::string integers, fraction;
  for (int i = 0; i < count; ++i) (i < count - scale ? integers : fraction) += static_cast<char>('0' + decDigits(&work.cell)[i]);
  // Leading zeros go, so that zero has no integer digits and the format alone decides whether a 0
  // is shown.
  size_t lead = integers.find_first_not_of('0');
  integers = lead == std::string::npos ? "" : integers.substr(lead);

  bool signShown = false;
  int removed = 0;
  if (!fillIntegerSide(pos, format, integerEnd, integers, negative, &signShown, &removed)) return nullptr;

  // The fraction side: "9" always shows a digit; "<" only while digits are
  // left and the integer side gave up room for them.
  size_t next = 0;
  int floating = 0;
  for (size_t i = integerEnd; i < n && pos[i].state <= kNumFractionRun; ++i) {
    Position& p = pos[i];
    char c = format[i];
    if (p.state == kNumPoint) {
      p.shown = drargs().decimalPoint;
    } else if (c == '9') {
      p.shown = next < fraction.size() ? fraction[next++] : '0';
      p.digit = true;
    } else if (c == '<') {
      if (next < fraction.size() && floating < removed) {
        p.shown = fraction[next++];
        p.digit = true;
        ++floating;
      } else {
        p.removed = true;
      }
    }
  }
  // Needs a pass of its own: whether a comma stays depends on digits to its right, which are known
  // only once the fraction is filled.
  for (size_t i = integerEnd; i < n && pos[i].state <= kNumFractionRun; ++i) {
    if (format[i] != ',' || pos[i].state == kNumPoint) continue;
    bool digitFollows = false;
    for (size_t j = i + 1; j < n && pos[j].state <= kNumFractionRun; ++j)
      digitFollows |= pos[j].digit;
    if (digitFollows) pos[i].shown = drargs().thousandsSep;
    else pos[i].removed = true;
  }
  // The trailing sign and the suffix.
  for (size_t i = 0; i < n; ++i) {
    // Either sign character counts as showing the sign. For a positive number "+" prints a plus
    // and "-" a blank.
    if (pos[i].state != kNumTrailingSign) continue;
    pos[i].shown = format[i] == '+' ? (negative ? '-' : '+') : (negative ? '-' : ' ');
    signShown = true;
  }
  size_t suffix = 0;
  while (suffix < n && pos[suffix].state != kNumSuffix) ++suffix;
  while (suffix < n && format[suffix] == ' ') ++suffix;
  // A negative number keeps the suffix as written in the format; a positive one gets blanks of the
  // same width, so columns stay aligned.
  if (suffix < n && isSuffixSign(format + suffix)) {
    int width = format[suffix] == ')' ? 1 : 2;
    if (negative) signShown = true;
    else
      for (int k = 0; k < width; ++k) pos[suffix + k].shown = ' ';
  }
  // Without this, -5 in ">>9" would be shown as 5.
  if (negative && !signShown) return nullptr;
  char* p = out;
  for (const Position& position : pos)
    if (!position.removed) *p++ = position.shown;
  *p = '\0';
  return out;
}

// Returns 0 only when the format used day, month and year, each once, in the order of the startup
// parameter. With month, day, year, 7 March 2024 in "99/99/9999" is "03/07/2024".
int valDateFormat(int32_t day, char* out, const char* format) {
  DbutDate date{0, 0, 0, 'g'};
  if (dbut_utLongToDate(day, &date) != 0) return 1;
  const std::string& order = drargs().dateOrder;
  size_t length = std::strlen(format);
  bool separated = std::strpbrk(format, "-/.") != nullptr;
  int field = 0;
  char* p = out;
  for (size_t i = 0; i < length;) {
    if (format[i] != '9') {
      *p++ = format[i++];
      continue;
    }
    int width = 0;
    // With separators a field is as wide as its run of nines. Without them each takes 2, except
    // that the year takes 4 when the format has 8 characters.
    if (separated) {
      while (i + width < length && format[i + width] == '9') ++width;
    } else {
      width = order[field] == 'y' && length == 8 ? 4 : 2;
    }
    if (field >= 3) return 1;
    char letter = order[field++];
    char* end = nullptr;
    if (letter == 'd') end = utFormatNum(p, date.day, width);
    if (letter == 'm') end = utFormatNum(p, date.month, width);
    if (letter == 'y') {
      int start = drargs().centuryYear;
      // Two digits can stand only for a year within the 100 years from centuryYear: from 1950 that
      // is 1950 to 2049. Any other year fails instead of being shown ambiguously.
      bool inWindow = date.year >= start && date.year <= start + 99;
      if (width <= 2) end = inWindow ? utFormatNum(p, date.year % 100, width) : nullptr;
      else end = utFormatNum(p, date.year, width);
    }
    if (!end) return 1;
    p = end;
    i += width;
  }
  *p = '\0';
  return field < 3 ? 1 : 0;
}

// Fills out with exactly width characters and a terminator, so it needs width + 1 bytes. The
// status is 2 only for a number that does not fit its format under quiet; other failures show in
// the text alone.
int valFormat(ValueCell* cell, char* out, int width, const char* format, bool negativeZero, bool quiet) {
  std::memset(out, ' ', width);
  out[width] = '\0';
  std::string text;
  int status = 0;
  if (!valHasValue(cell)) {
    text = cell->type == kTypeDate ? "" : "?";
  } else if (cell->type == kTypeDate) {
    // A field per "9" run writes at most 6 characters ("-32768").
    std::vector<char> buffer(6 * std::strlen(format) + 8);
    if (valDateFormat(cellGet<int32_t>(cell), buffer.data(), format) != 0) {
      if (!quiet) {
        char plain[16];
        valFormatDate(cellGet<int32_t>(cell), plain);
        msgn(kMsgFormatTooNarrow, {plain, format});
      }
      text.assign(width, '?');
    } else {
      text = buffer.data();
    }
  } else if (cell->type == kTypeLogical) {
    // The part before the slash stands for true and the part after it for false; without a slash,
    // false is blank.
    const char* slash = std::strchr(format, '/');
    if (cellGet<int32_t>(cell)) text.assign(format, slash ? slash - format : std::strlen(format));
    else text = slash ? slash + 1 : "";
  } else if (cell->type == kTypeDecimal || valIs32Bit(cell->type)) {
    FormatWork work;
    if (cell->type == kTypeDecimal) {
      std::memcpy(&work.cell, cell, sizeof(ValueCell) + std::max(0, cell->value[1] - 5));
      work.cell.capacity = sizeof work.more;
    } else {
      // Converted in the work cell, so that the caller's cell keeps its integer type.
      work.cell.type = cell->type;
      cellSet<int32_t>(&work.cell, cellGet<int32_t>(cell));
      valConvert(&work.cell, kTypeDecimal);
    }
    std::vector<char> buffer(std::strlen(format) + 1);  // the text is never longer than its format
    if (!decFormat(&work.cell, buffer.data(), format, negativeZero)) {
      // The message is left out under negativeZero as well, but there the status remains 0.
      if (!quiet && !negativeZero) {
        char plain[kDecTextSize];
        decToString(&work.cell, plain);
        msgn(kMsgFormatTooNarrow, {plain, format});
      }
      text.assign(width, '?');
      if (quiet) status = 2;
    } else {
      text = buffer.data();
    }
  } else if (valTypeClass(cell->type) == 1 || cell->type == kTypeRaw || cell->type == kTypeRowid) {
    std::vector<char> shown(static_cast<size_t>(std::max(fmFormatLength(kTypeCharacter, format), 0)) + 1);
    int length = valCharToFormat(reinterpret_cast<const char*>(cellBytes(cell)),
                                 static_cast<size_t>(std::max<int16_t>(cell->length, 0)), shown.data(), format);
    text.assign(shown.data(), length);
  } else {
    if (!quiet) msgn(kMsgNoDisplayForm);
    return 0;
  }
  // Cut before the offset is computed, since width minus a longer size would wrap. Class 4 values
  // then end at the right edge: "42" in width 4 starts at offset 2.
  if (static_cast<int>(text.size()) > width) text.resize(width);
  bool right = valTypeClass(cell->type) == 4;
  std::memcpy(out + (right ? width - text.size() : 0), text.data(), text.size());
  return status;
}
