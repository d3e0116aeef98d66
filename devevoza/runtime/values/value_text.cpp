// Default texts of values: decimals, dates in the session's order, logicals
// and the 32-bit types, and character values stored into cells.
#include <algorithm>
#include <cstring>
#include <string>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"

// Writes values in their default text form and stores finished text into cells. valToCharDefault
// builds the text in a local buffer, with help from valFormatDate and decToString, and copies it
// out when it fits whole. Dates follow the session's order and the shared flags held here, which
// valDateFromString reads too, so changing them can affect both writing and reading.
DateTextFlags& valDateFlags() {
  static DateTextFlags flags;
  return flags;
}

char* utFormatNum(char* out, int32_t value, int width) {
  // Widened so that the smallest int32_t can be negated.
  int64_t v = value;
  if (v < 0) {
    *out++ = '-';
    v = -v;
    if (width > 0) --width;
  }
  // The digits proper fill at most five places; wider fields start with zeros.
  for (; width > 5; --width) *out++ = '0';
  if (width < 0) {
    // A negative width asks for the shortest form from 3 to 5 digits: 45 gives "045", 1066 gives
    // "1066", 100000 gives null.
    width = 3;
    while (width <= 5 && v >= (width == 3 ? 1000 : width == 4 ? 10000 : 100000)) ++width;
    if (width > 5) return nullptr;
  }
  int64_t limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (v >= limit) return nullptr;
  for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
  return out + width;
}

int decToString(const ValueCell* cell, char* out) {
  char* p = out;
  int count = cell->value[1];
  int scale = std::min<int>(cell->value[2], count);
  const uint8_t* digits = decDigits(cell);
  int lead = 0;  // leading zeros of an unnormalised value are not shown
  while (lead < count - scale && digits[lead] == 0) ++lead;
  bool zero = true;
  for (int i = lead; i < count; ++i) zero = zero && digits[i] == 0;
  if (zero) {
    std::strcpy(out, "0");
    return 1;
  }
  if (cell->value[0] == 0) *p++ = '-';
  // No zero is put in front of the point: digits 0, 0, 5 with scale 2 give ".05".
  for (int i = lead; i < count - scale; ++i) *p++ = static_cast<char>('0' + digits[i]);
  if (scale > 0) {
    *p++ = drargs().decimalPoint;
    for (int i = count - scale; i < count; ++i) *p++ = static_cast<char>('0' + digits[i]);
  }
  *p = '\0';
  return static_cast<int>(p - out);
}

namespace {

bool yearInWindow(int year) {
  int start = drargs().centuryYear;
  // The same window as in windowYear, so a year cut to two digits reads back unchanged: with 1950,
  // 2049 is written 49 and read as 2049.
  return year >= start && year <= start + 99;
}

}  // namespace

void valFormatDate(int32_t day, char* out) {
  DbutDate date{0, 0, 0, 'g'};
  if (dbut_utLongToDate(day, &date) != 0) {
    std::strcpy(out, "??????");
    return;
  }
  const DateTextFlags& flags = valDateFlags();
  char* p = out;
  for (char field : drargs().dateOrder) {
    char* end = nullptr;
    if (field == 'd') end = utFormatNum(p, date.day, 2);
    if (field == 'm') end = utFormatNum(p, date.month, 2);
    if (field == 'y') {
      bool twoDigits = yearInWindow(date.year) && !flags.fourDigitYears && !flags.strictDates;
      end = twoDigits ? utFormatNum(p, date.year % 100, 2) : utFormatNum(p, date.year, -3);
    }
    if (!end) {
      std::memcpy(p, "??", 2);
      end = p + 2;
    }
    p = end;
    *p++ = '/';
  }
  p[p > out ? -1 : 0] = '\0';
}

int valToCharDefault(const ValueCell* cell, char* out, size_t size) {
  std::string text;
  char buffer[kDecTextSize];
  int32_t value = cellGet<int32_t>(cell);
  switch (cell->type) {
    case kTypeDate:
      valFormatDate(value, buffer);
      text = buffer;
      break;
    case kTypeLogical:
      text = value ? "yes" : "no";
      break;
    case kTypeDecimal:
      decToString(cell, buffer);
      text = buffer;
      break;
    default:
      if (!valIs32Bit(cell->type)) return 2;
      text = std::to_string(value);
      break;
  }
  if (text.size() + 1 > size) return 2;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

bool valPutText(ValueCell* cell, const char* text, size_t length) {
  // The cell holds 8 bytes beyond capacity, and the NUL needs one: a capacity of 20 takes at most
  // 27 characters.
  if (length + 1 > static_cast<size_t>(cell->capacity) + 8) return false;
  // memmove allows for text that already lies in this cell.
  std::memmove(cellBytes(cell), text, length);
  cellBytes(cell)[length] = '\0';
  cell->length = static_cast<int16_t>(length);
  cell->type = kTypeCharacter;
  cell->flags = 0;
  return true;
}
