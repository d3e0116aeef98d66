// The input parser: texts read into values of a cell's type. Every parser
// reads its text up to its NUL only, reports the Part's message with the
// offending character, and leaves the cell without an ordinary value when
// it fails.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

// Turns text into a cell's value: valFromString settles "?" itself and otherwise picks a parser by
// the cell's type. Dates are read as up to three numbers, matched with the session's date order
// and turned into a day number. Numbers are gathered as digits, sign and scale, put through a
// working decimal cell and then stored in the target's type. Session settings also give the
// century window, the decimal point and the thousands separator. Failures in these parsers end in
// failParse, which marks the cell unknown and gives 2; success gives 0.
int failParse(ValueCell* cell) {
  cell->flags = kCellUnknown;
  return 2;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// True when `part` is a leading part of `word` (not longer), without case.
bool leadingPartOf(std::string_view part, std::string_view word) {
  // An empty part matches whatever the word is, so valLogicalFromString tests for an empty word
  // first.
  return part.size() <= word.size() && equalsNoCase(part, word.substr(0, part.size()));
}

// ---- Dates ------------------------------------------------------------------

// One field of a date text: an optional "-", then up to `width` digits.
struct DateNumber {
  int value = 0;
  int characters = 0;  // as written, the sign included
  bool negative = false;
};

// False when no digit is there; message 85 (status 2 in *failed) when the
// number passes 32767 (32768 when negative).
bool dateParseNumber(const char*& p, int width, DateNumber* out, bool* failed) {
  // Kept so that a sign without digits is given back and the position stays where it was.
  const char* start = p;
  out->negative = *p == '-';
  if (out->negative) ++p;
  int digits = 0;
  int64_t value = 0;
  while (digits < width && std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + (*p++ - '0');
    ++digits;
    // Stops as soon as the limit is passed; 32768 itself goes on, as it is still allowed behind a
    // minus.
    if (value > 32768) break;
  }
  if (digits == 0) {
    p = start;
    return false;
  }
  if (value > (out->negative ? 32768 : 32767)) {
    msgn(kMsgDateUnreadable);
    *failed = true;
    return false;
  }
  out->value = static_cast<int>(out->negative ? -value : value);
  out->characters = static_cast<int>(p - start);
  return true;
}

bool isDateSeparator(char c) { return c == '-' || c == '/' || c == '.'; }

// Puts a two-digit year into the hundred years starting at centuryYear. With 1950, c is 50 and b
// is 1900: 70 gives 1970 and 49 gives 2049.
int windowYear(int year) {
  int start = drargs().centuryYear;
  int c = start % 100;
  int b = start - c;
  return year >= c ? year + b : year + b + 100;
}

int storeDate(ValueCell* cell, int year, int month, int day) {
  // The casts lose nothing from fields taken as written, which dateParseNumber holds within -32768
  // to 32767.
  DbutDate date{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day), 'g'};
  int32_t number = 0;
  // Indexed by the status of dbut_utDateToLong; entry 0 is success and is not read.
  static const int kMessages[] = {0, kMsgDateUnreadable, kMsgDateUnreadable, kMsgYearZero, kMsgMonthInvalid,
                                  kMsgDayInvalid};
  int status = dbut_utDateToLong(&number, &date);
  if (status != 0) {
    msgn(kMessages[status]);
    return failParse(cell);
  }
  cellSetScalar(cell, kTypeDate, number);
  return 0;
}

}  // namespace

int valDateFromString(ValueCell* cell, const char* text) {
  std::string_view all(text);
  size_t first = all.find_first_not_of(" \t\n");
  size_t last = all.find_last_not_of(" \t\n");
  std::string_view trimmed = first == std::string_view::npos ? std::string_view() : all.substr(first, last - first + 1);
  if (equalsNoCase(trimmed, "today")) {
    rnToday(cell);
    return 0;
  }
  // A text of blanks leaves here as well, so first is a real position when it is used below.
  if (all.find_first_of("0123456789") == std::string_view::npos) {
    cell->flags = kCellUnknown;  // the unknown value, not a failure
    return 0;
  }
  const std::string& order = drargs().dateOrder;
  bool separated = trimmed.find_first_of("-/.") != std::string_view::npos;
  const char* p = text + first;
  DateNumber numbers[3];
  int given = 0;
  bool failed = false;
  for (char field : order) {
    int width = 10;
    // Without separators the fields are cut by width. In order m, d, y, "12312024" has 8
    // characters and gives 12, 31, 2024, while "123124" gives 12, 31, 24.
    if (!separated) width = field == 'y' && trimmed.size() == 8 ? 4 : 2;
    if (!dateParseNumber(p, width, &numbers[given], &failed)) break;
    ++given;
    if (separated && isDateSeparator(*p)) ++p;
  }
  if (failed) return failParse(cell);
  const DateTextFlags& flags = valDateFlags();
  // A fourth number is refused even when strictDates is off. It is tried on a copy of the
  // position, so the strict test below still starts from p.
  DateNumber extra;
  const char* rest = p;
  if (given == 3 && dateParseNumber(rest, 10, &extra, &failed)) {
    msgn(kMsgDateUnreadable);
    return failParse(cell);
  }
  if (failed) return failParse(cell);
  if (flags.strictDates) {
    while (isBlank(*p)) ++p;
    if (*p != '\0') {
      msgn(kMsgDateUnreadable);
      return failParse(cell);
    }
  }
  if (given < 2) {
    msgn(kMsgDateUnreadable);
    return failParse(cell);
  }
  int year = 0, month = 0, day = 0;
  int next = 0;
  for (char field : order) {
    // With two numbers the year comes from rnYear() and next does not move, so in order y, m, d
    // the text "3/14" still gives month 3 and day 14.
    if (given == 2 && field == 'y') {
      year = rnYear();
      continue;
    }
    const DateNumber& n = numbers[next++];
    if (field == 'd') day = n.value;
    if (field == 'm') month = n.value;
    // The way the year is written matters: "24" goes through the century window, "024" is the year
    // 24, and a negative year is left alone.
    if (field == 'y') year = n.characters <= 2 && !n.negative ? windowYear(n.value) : n.value;
  }
  return storeDate(cell, year, month, day);
}

namespace {

// ---- Numbers ----------------------------------------------------------------

// A cell with room for any digit string the parser keeps.
struct alignas(8) DecimalWork {
  ValueCell cell{};
  // Lies directly behind the cell, so the digits can run on past the cell's own bytes; capacity
  // states this extra room.
  uint8_t more[64]{};
  DecimalWork() {
    cell.type = kTypeDecimal;
    cell.capacity = sizeof more;
  }
};

int numberCharacter(ValueCell* cell, char c) {
  char text[2] = {c, '\0'};
  msgn(kMsgNumberCharacter, {text});
  return failParse(cell);
}

}  // namespace

namespace {

// Matches the format's prefix (up to its first numeric symbol) against the
// text: equal characters pass in both; "(" takes "(" (negative), a blank
// or nothing; the first other mismatch ends the prefix.
void matchPrefix(const char*& p, const char* format, bool* negative) {
  int end = fmNumberPart(format, kNumLeadingSign);
  for (int i = 0; i < end && format[i]; ++i) {
    char f = format[i];
    if (std::strchr("+->,9zZ*.<", f)) break;
    if (*p == f) {
      *negative |= f == '(';
      ++p;
    } else if (f == '(') {
      if (*p == ' ') ++p;
    } else {
      // A prefix character missing from the text is no error: for a "$" in the format, "$5" and
      // "5" both go on at the 5.
      break;
    }
  }
}

// Matches the rest of the text against the format's trailing sign and
// suffix; false after message 76.
bool matchSuffix(ValueCell* cell, const char*& p, const char* format, bool signGiven, bool* negative) {
  const char* f = format + fmNumberPart(format, kNumTrailingSign);
  while (*f && *p) {
    if (*f == ' ' && *p == ' ') {
      ++f, ++p;
    } else if (*f == ')' && (*p == ')' || *p == ' ')) {
      *negative |= *p == ')';
      ++f, ++p;
    } else if (*f == '+' && (*p == '+' || *p == '-')) {
      *negative |= *p == '-';
      ++f, ++p;
    } else if (*f == '-' && (*p == '-' || *p == ' ')) {
      *negative |= *p == '-';
      ++f, ++p;
    } else if (!signGiven && fmIsCreditDebitSign(f)) {
      bool shown = std::toupper(static_cast<unsigned char>(p[0])) == std::toupper(static_cast<unsigned char>(f[0])) &&
                   p[1] && std::toupper(static_cast<unsigned char>(p[1])) == std::toupper(static_cast<unsigned char>(f[1]));
      bool blank = p[0] == ' ' && (p[1] == ' ' || p[1] == '\0');
      if (!shown && !blank) break;
      *negative |= shown;
      f += 2;
      // A single blank at the end of the text stands for both letters; stepping two would pass the
      // NUL.
      p += p[1] ? 2 : 1;
    } else if (*f == *p) {
      ++f, ++p;
    } else {
      break;
    }
  }
  // Text left over after the format has run out passes here; valDecimalFromString then reports
  // what is not blank.
  if (*f && *p && !(*p == ' ' && std::strspn(p, " ") == std::strlen(p))) {
    numberCharacter(cell, *p);
    return false;
  }
  return true;
}

}  // namespace

int valDecimalFromString(ValueCell* cell, const char* text, const char* format) {
  const char point = drargs().decimalPoint;
  const char thousands = drargs().thousandsSep;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false, signed_ = false;
  if (format) matchPrefix(p, format, &negative);
  // Saved because an explicit sign overwrites negative: in "(+5" the bracket still counts when the
  // two are joined later.
  bool prefixNegative = negative;
  if (*p == '+' || *p == '-') {
    negative = *p++ == '-';
    signed_ = true;
  }
  while (*p == ' ' || *p == '*') ++p;
  uint8_t digits[kDecMaxDigits];
  int count = 0, scale = 0;
  bool seenPoint = false, significant = false;
  for (;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      // Zeros count once a point or another digit has come. "007.50" keeps 7, 5, 0 with scale 2,
      // ".05" keeps 0, 5 with scale 2, and "000" keeps nothing.
      significant = significant || c != '0' || seenPoint;
      if (!significant) continue;  // leading zeros in front of the point
      if (count == kDecMaxDigits) {
        msgn(kMsgDecimalTooLong);
        sqlSetState(kSqlState22003, 0);
        return failParse(cell);
      }
      digits[count++] = static_cast<uint8_t>(c - '0');
      scale += seenPoint;
    } else if (c == point && !seenPoint) {
      seenPoint = true;
    } else if (c == point) {
      msgn(kMsgTwoDecimalPoints);
      return failParse(cell);
    } else if (c == thousands) {
      continue;
    } else if ((c == '+' || c == '-') && !format) {
      if (signed_) {
        msgn(kMsgTwoSigns);
        return failParse(cell);
      }
      // The trailing sign is stepped over here, since break skips the loop's own ++p.
      negative = *p++ == '-';
      break;
    } else {
      break;
    }
  }
  if (format) {
    if ((*p == '+' || *p == '-') && signed_) {
      msgn(kMsgTwoSigns);
      return failParse(cell);
    }
    // matchSuffix has already sent the message and marked the cell.
    if (!matchSuffix(cell, p, format, signed_, &negative)) return 2;
  }
  negative |= prefixNegative;
  while (*p == ' ') ++p;
  if (*p != '\0') return numberCharacter(cell, *p);
  DecimalWork work;
  decSet(&work.cell, negative, digits, count, scale);
  if (decRound(&work.cell, decPrecision()) != 0) return failParse(cell);
  int type = cell->type;
  if (type != kTypeDecimal) {
    // Converted from decimal: rounded to an i32 (messages 78, 22003).
    if (valConvert(&work.cell, type) != 0) return failParse(cell);
    cellSetScalar(cell, static_cast<ValueType>(type), cellGet<int32_t>(&work.cell));
  } else if (!decSet(cell, decSign(&work.cell) == 0, decDigits(&work.cell), decCount(&work.cell),
                     decScale(&work.cell))) {
    msgn(kMsgDecimalTooLong);
    sqlSetState(kSqlState22003, 0);
    return failParse(cell);
  }
  cell->length = 0;
  return 0;
}

int valLogicalFromString(ValueCell* cell, const char* text, const char* format) {
  std::string_view all(text);
  size_t first = all.find_first_not_of(' ');
  std::string_view word = first == std::string_view::npos ? std::string_view() : all.substr(first);
  word = word.substr(0, word.find(' '));
  // The built-in words come before the format's: with "new/old" the word "n" is a leading part of
  // "no" and gives 0, while "ne" fits "new" and gives 1.
  int value = -1;
  if (!word.empty()) {
    if (leadingPartOf(word, "yes") || leadingPartOf(word, "true")) value = 1;
    else if (leadingPartOf(word, "no") || leadingPartOf(word, "false")) value = 0;
  }
  std::string_view yes, no;
  bool hasNo = false;
  if (format) {
    std::string_view f(format);
    size_t slash = f.find('/');
    yes = f.substr(0, slash);
    hasNo = slash != std::string_view::npos;
    if (hasNo) no = f.substr(slash + 1);
  }
  if (value < 0 && !word.empty() && format) {
    if (leadingPartOf(word, yes)) value = 1;
    else if (hasNo && leadingPartOf(word, no)) value = 0;
  }
  // A blank text takes the side the format leaves empty: "/off" gives 1 and "on/" gives 0, as do
  // "on" and no format. With "on/off" it is refused.
  if (value < 0 && word.empty()) {
    if (format && yes.empty()) value = 1;
    else if (!format || !hasNo || no.empty()) value = 0;
  }
  if (value < 0) {
    msgn(kMsgLogicalUnreadable, {text, format ? format : "yes/no"});
    return failParse(cell);
  }
  cellSetScalar(cell, kTypeLogical, value);
  return 0;
}

int valFromString(ValueCell* cell, const char* text, const char* format, int blanksAllowed) {
  if (std::strcmp(text, "?") == 0) {
    cell->flags = kCellUnknown;
    return 0;
  }
  switch (cell->type) {
    case kTypeCharacter:
    case kTypeRowid:
    case kItemText: {
      // valPutText sets the type to character, so the old one is put back afterwards.
      int type = cell->type;
      // Declared outside the block below because text may point into it until valPutText has
      // copied it.
      std::string formatted;
      if (format && type != kItemText) {
        formatted.resize(std::strlen(text) + fmFormatLength(kTypeCharacter, format) + 1);
        char* end = valCharFromFormat(formatted.data(), text, format, blanksAllowed != 0);
        if (!end) return failParse(cell);
        formatted.resize(end - formatted.data());
        text = formatted.c_str();
      }
      if (!valPutText(cell, text, std::strlen(text))) {
        msgn(kMsgTextTooLongForCell);
        return failParse(cell);
      }
      cell->type = static_cast<uint8_t>(type);
      return 0;
    }
    case kTypeDate:
      return valDateFromString(cell, text);
    case kTypeLogical:
      return valLogicalFromString(cell, text, format);
    // These types share the decimal parser, which brings its result to the cell's own type at the
    // end.
    case kTypeInteger:
    case kTypeDecimal:
    case kTypeRecid:
    case kTypeHandle:
    case kTypeComHandle:
      return valDecimalFromString(cell, text, format);
    case kTypeRaw:
      return valRawFromString(text, cell);
    default:
      msgn(kMsgNotConvertible);
      return failParse(cell);
  }
}
