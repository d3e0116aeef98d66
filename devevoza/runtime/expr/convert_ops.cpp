// The conversion, date and clock functions: INTEGER, DECIMAL, LOGICAL,
// STRING, TO-ROWID, MONTH, DAY, YEAR, WEEKDAY, DATE, TODAY, TIME and ETIME.
// Parsing, formats and the calendar belong to the value cells; these
// routines choose which of them each function uses.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devevoza/runtime/calendar.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/support/latin1_case.h"

using namespace exprtext;

namespace {

// LOGICAL reads this many bytes of a text and ignores the rest; a longer text is not an error.
constexpr size_t kLogicalTextLimit = 50;
// Since opToRowid also demands an even length, the longest text it takes has 512 characters, which
// makes 255 bytes.
constexpr size_t kRowidTextLimit = 513;
constexpr size_t kParsedNumberRoom = 80;  // a decimal's digits and header
constexpr int32_t kSecondsPerDay = 86400;
constexpr int kMsgStringTooLong = 656;

// For these types INTEGER reinterprets the stored value under the integer type, with no conversion
// call that could fail.
bool isRetypedAsInteger(int type) {
  return type == kTypeDate || type == kTypeHandle || type == kTypeComHandle || type == kTypeMemptr ||
         type == kTypeInt64Slot;
}

// The text parsed as a number of the type into a new item, or null after
// the parser's message.
ValueCell* parseNumber(const ValueCell* text, uint8_t type) {
  // The parser works on a copy and fills a separate item, so the text's cell is not altered,
  // whether or not the parse succeeds.
  std::string value = copyOf(text);
  ValueCell* item = tstkNewItem(kParsedNumberRoom);
  item->type = type;
  if (valFromString(item, value.c_str(), nullptr, 1) != 0) return nullptr;
  return item;
}

// INTEGER (30).
ValueCell* opInteger(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  switch (value->type) {
    case kTypeCharacter: return parseNumber(value, kTypeInteger);
    // Any stored value other than 0 becomes exactly 1.
    case kTypeLogical: cellSetScalar(value, kTypeInteger, cellGet<int32_t>(value) != 0 ? 1 : 0); return value;
    case kTypeInteger:
    case kTypeDecimal:
    case kTypeRecid: return valConvert(value, kTypeInteger) == 0 ? value : nullptr;
    default:
      // A type outside the list is handed back unchanged, without a message.
      if (isRetypedAsInteger(value->type)) cellSetScalar(value, kTypeInteger, cellGet<int32_t>(value));
      return value;
  }
}

// DECIMAL (33): logical and date values go through the integer first.
ValueCell* opDecimal(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  if (value->type == kTypeCharacter) return parseNumber(value, kTypeDecimal);
  // This step and the next only retype the cell; control then falls through to the conversion at
  // the end. A true value becomes integer 1 and then decimal 1.
  if (value->type == kTypeLogical) cellSetScalar(value, kTypeInteger, cellGet<int32_t>(value) != 0 ? 1 : 0);
  if (value->type == kTypeDate) cellSetScalar(value, kTypeInteger, cellGet<int32_t>(value));
  if (value->type != kTypeInteger && value->type != kTypeDecimal && value->type != kTypeRecid) return value;
  ValueCell* item = tstkNewItem(kParsedNumberRoom);
  // The copy below overwrites the new item's header, capacity included. The item's own capacity is
  // saved and put back, or it would claim the room of the source cell.
  uint16_t capacity = item->capacity;
  std::memcpy(item, value, sizeof(ValueCell));
  item->capacity = capacity;
  return valConvert(item, kTypeDecimal) == 0 ? item : nullptr;
}

// The value is zero when no digit differs from 0, which includes a decimal with no digits at all.
bool decimalIsZero(ValueCell* value) {
  for (int i = 0; i < decCount(value); ++i)
    if (decDigits(value)[i] != 0) return false;
  return true;
}

// LOGICAL (259): never fails on bad input; the unknown value instead.
ValueCell* opLogical(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t* operand2, const uint8_t*,
                     const uint8_t*, const ExprContext& context) {
  if (hasNoValue(value)) return unknownOf(value, kTypeLogical);
  if (value->type == kTypeLogical) return value;
  std::string format;
  const char* formatText = nullptr;
  if (operand2) {
    ValueCell* formatCell = exprEval(operand2, context);
    if (!formatCell || hasNoValue(formatCell)) return unknownOf(value, kTypeLogical);
    format = copyOf(formatCell);
    // The format is checked before it is used, and a bad one gives the unknown value, whereas
    // STRING fails on one.
    if (fmValidate(kTypeLogical, format.c_str()) != 0) return unknownOf(value, kTypeLogical);
    formatText = format.c_str();
  }
  bool answer = false;
  switch (value->type) {
    case kTypeCharacter: {
      // The text is copied out first because the parser writes its answer into the same cell; the
      // type is set only after it succeeds.
      std::string text = copyOf(value).substr(0, kLogicalTextLimit);
      if (valLogicalFromString(value, text.c_str(), formatText) != 0) return unknownOf(value, kTypeLogical);
      value->type = kTypeLogical;
      return value;
    }
    case kTypeDate:
    case kTypeInteger:
    case kTypeRecid:
    case kTypeHandle:
    case kTypeComHandle: answer = cellGet<int32_t>(value) != 0; break;
    case kTypeDecimal: answer = !decimalIsZero(value); break;
    // All 64 bits are tested: 4294967296 has a zero low half and would look false if read as 32
    // bits.
    case kTypeInt64Slot: answer = cellGet<int64_t>(value) != 0; break;
    default: return unknownOf(value, kTypeLogical);
  }
  cellSetScalar(value, kTypeLogical, answer ? 1 : 0);
  return value;
}

// The time of day of an "HH:MM" format, written over the format: hours,
// minutes and (for ":SS") seconds; an "A" after the second character asks
// for the 12-hour clock and becomes "P" in the afternoon.
std::string timeOfDay(int32_t value, std::string format) {
  // Any integer is folded into one day: 90000 leaves 3600, which is 01:00, and -60 becomes 86340,
  // which is 23:59.
  int32_t s = value % kSecondsPerDay;
  if (s < 0) s += kSecondsPerDay;
  int hours = s / 3600, minutes = (s / 60) % 60, seconds = s % 60;
  auto digits = [&](size_t at, int n) {
    format[at] = static_cast<char>('0' + n / 10);
    format[at + 1] = static_cast<char>('0' + n % 10);
  };
  // The size test comes first so that positions 5 to 7 exist. Seconds are written only over ":SS"
  // in either case.
  if (format.size() >= 8 && format[5] == ':' && kLatin1Upper[static_cast<uint8_t>(format[6])] == 'S' &&
      kLatin1Upper[static_cast<uint8_t>(format[7])] == 'S')
    digits(6, seconds);
  digits(3, minutes);
  size_t marker = format.find_first_of("Aa", 2);
  bool twelveHours = marker != std::string::npos;
  if (twelveHours) {
    // Noon goes from 12 to 0 and back to 12 with a "P"; midnight goes from 0 to 12 and keeps its
    // "A". The letter's case is kept.
    if (hours >= 12) {
      hours -= 12;
      format[marker] = format[marker] == 'A' ? 'P' : 'p';
    }
    if (hours == 0) hours = 12;
  }
  // The hours are written last because the 12-hour clock may have changed them. Only that clock
  // turns a leading zero into a blank.
  digits(0, hours);
  if (twelveHours && format[0] == '0') format[0] = ' ';
  return format;
}

// The default text of a value.
std::string defaultText(const ValueCell* value) {
  // Text is returned as it stands, trailing blanks included; every other type loses the one blank
  // the list formatter may leave. A formatter failure gives the empty text.
  if (value->type == kTypeCharacter) return copyOf(value);
  std::vector<char> out(kItemMaxRoom);
  size_t used = 0;
  if (valToListText(value, out.data(), out.size(), &used, '\0') != 0) return {};
  std::string text(out.data(), used);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// STRING (31): the value as text, through an optional format.
ValueCell* opString(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t* operand2, const uint8_t*,
                    const uint8_t*, const ExprContext& context) {
  if (value->type == kTypeRowid) {
    // A rowid shows as its text form, which the format then treats as text.
    std::string hex(2 * static_cast<size_t>(value->length > 0 ? value->length : 0) + 3, '\0');
    valRawToHexText(value, hex.data());
    // The cell storeText returns replaces the operand, so all later steps, the format's type
    // checks included, see a text.
    value = storeText(value, hex.c_str());
  }
  std::string text;
  if (operand2) {
    ValueCell* formatCell = exprEval(operand2, context);
    if (!formatCell) return nullptr;
    if (hasNoValue(formatCell)) return unknownOf(value, kTypeCharacter);
    std::string format = copyOf(formatCell);
    // This case comes before the format check and bypasses the general formatter. It applies to
    // integers only; for another type the same format is validated in the ordinary way.
    if (value->type == kTypeInteger && modeIs(format, "HH:MM")) {
      value->attributes = 0;
      return storeText(value, timeOfDay(cellGet<int32_t>(value), format));
    }
    if (fmValidate(value->type, format.c_str()) != 0) return nullptr;
    int width = fmFormatLength(value->type, format.c_str());
    // Width and byte count are asked for separately, and the buffer has room for both and a
    // terminator.
    std::vector<char> out(static_cast<size_t>(fmFormatBytes(value->type, format.c_str())) + 1 + width);
    if (valFormat(value, out.data(), width, format.c_str(), false, false) != 0) return nullptr;
    text = out.data();
  } else {
    text = defaultText(value);
  }
  // The limit holds for formatted and default text alike; going over it fails the operator instead
  // of cutting the text.
  if (text.size() > kConcatLimit) {
    msgn(kMsgStringTooLong);
    return nullptr;
  }
  value->attributes = 0;
  return storeText(value, text);
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// This is right only for characters isLowerHex accepts: "f" gives 15, but "A" would give -22.
// opToRowid therefore checks the whole text before converting any pair.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// TO-ROWID (219): "0x" and pairs of lower-case hexadecimal digits; any
// other text is the unknown rowid.
ValueCell* opToRowid(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  if (value->type != kTypeCharacter) return unknownOf(value, kTypeRowid);
  std::string text = copyOf(value);
  // The length tests come first so that the two prefix characters exist. "0x" alone passes and
  // gives a rowid of no bytes.
  bool valid = text.size() >= 2 && text.size() <= kRowidTextLimit && text.size() % 2 == 0 && text[0] == '0' &&
               text[1] == 'x';
  for (size_t i = 2; valid && i < text.size(); ++i) valid = isLowerHex(text[i]);
  if (!valid) return unknownOf(value, kTypeRowid);
  size_t n = (text.size() - 2) / 2;
  // The digits are read from the copied text, so the operand's cell may be overwritten. Use the
  // returned cell from here on, as it need not be the operand's. For "0x1a2b" n is 2 and the bytes
  // are 0x1a and 0x2b.
  ValueCell* out = roomFor(value, n);
  for (size_t i = 0; i < n; ++i)
    out->value[i] = static_cast<uint8_t>(hexValue(text[2 + 2 * i]) * 16 + hexValue(text[3 + 2 * i]));
  out->type = kTypeRowid;
  out->length = static_cast<int16_t>(n);
  out->flags = 0;
  out->attributes = 0;
  return out;
}

// MONTH (26), DAY (27), YEAR (28) and WEEKDAY (29) of a date.
ValueCell* opDatePart(int op, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                      const uint8_t*, const ExprContext&) {
  if (value->type != kTypeDate) {
    msgn(kMsgOperatorType, {op});
    return nullptr;
  }
  int32_t day = cellGet<int32_t>(value);
  if (op == 29) {
    // The remainder of a negative day number is negative in C++, so 7 is added to bring it into 0
    // to 6. Day -1 gives 6 and the answer 7; day 0 gives 1.
    int32_t w = day % 7;
    if (w < 0) w += 7;
    cellSetScalar(value, kTypeInteger, w + 1);
    return value;
  }
  CalendarDate date{};
  // A day number the calendar cannot turn into a date yields the unknown integer, not a failure.
  if (dateFromJulian(&date, day) != 0) return unknownOf(value, kTypeInteger);
  cellSetScalar(value, kTypeInteger, op == 26 ? date.month : op == 27 ? date.day : date.year);
  return value;
}

// DATE (32): from month, day and year; or from a day number or a text.
ValueCell* opDate(int op, ValueCell* first, ValueCell*, const uint8_t*, const uint8_t* operand2,
                  const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  // The three-part form needs both further operands; if either is absent, the first operand alone
  // decides below.
  if (operand2 && operand3) {
    int32_t month = 0, day = 0, year = 0;
    if (!integerOf(op, first, &month)) return nullptr;
    ValueCell* dayCell = exprEval(operand2, context);
    if (!dayCell) return nullptr;
    // An unknown day ends the work here, before the year operand is evaluated; an unknown year is
    // treated the same way.
    if (hasNoValue(dayCell)) return unknownOf(first, kTypeDate);
    if (!integerOf(op, dayCell, &day)) return nullptr;
    ValueCell* yearCell = exprEval(operand3, context);
    if (!yearCell) return nullptr;
    if (hasNoValue(yearCell)) return unknownOf(first, kTypeDate);
    if (!integerOf(op, yearCell, &year)) return nullptr;
    CalendarDate date{year, month, day, 'g'};
    int32_t number = 0;
    // The order matches the statuses 3, 4 and 5 of dateToJulian, so status 4 picks the month
    // message at index 1.
    static constexpr int kMessages[] = {kMsgYearZero, kMsgMonthInvalid, kMsgDayInvalid};
    int status = dateToJulian(&number, &date);
    if (status >= 3 && status <= 5) {
      msgn(kMessages[status - 3]);
      return nullptr;
    }
    cellSetScalar(first, kTypeDate, number);
    return first;
  }
  if (first->type == kTypeInteger) {
    // The integer already is the day number, so only the type changes; INTEGER does the reverse
    // for a date.
    cellSetScalar(first, kTypeDate, cellGet<int32_t>(first));
    return first;
  }
  if (first->type == kTypeCharacter) {
    // The text must be copied before the cell is retyped, because the parser writes the date into
    // that same cell.
    std::string text = copyOf(first);
    first->type = kTypeDate;
    first->length = 4;
    if (valDateFromString(first, text.c_str()) != 0) return nullptr;
    first->attributes = 0;
    return first;
  }
  // A date, like any other type not handled above, comes back as it is.
  return first;
}

// TODAY (43) and TIME (67): the session clock.
ValueCell* opToday(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                   const uint8_t*, const ExprContext&) {
  // The clock functions have no input: the cell passed in is only the place for the answer.
  rnToday(result);
  return result;
}
ValueCell* opTime(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                  const uint8_t*, const ExprContext&) {
  rnTime(result);
  return result;
}

// ETIME (149): milliseconds since the last reset; a true operand resets.
ValueCell* opEtime(int, ValueCell* result, ValueCell*, const uint8_t* operand1, const uint8_t*, const uint8_t*,
                   const uint8_t*, const ExprContext& context) {
  bool reset = false;
  if (operand1) {
    ValueCell* flag = exprEval(operand1, context);
    // A failing operand returns before the timer is called, so it cannot reset the timer. An
    // absent or unknown operand just reads it.
    if (!flag) return nullptr;
    reset = !hasNoValue(flag) && cellGet<int32_t>(flag) != 0;
  }
  cellSetScalar(result, kTypeInteger, static_cast<int32_t>(rnEtime(reset)));
  return result;
}

}  // namespace

// opDatePart tells its four functions apart by these numbers: it tests for 29, 26 and 27 and takes
// anything else as the year. Changing a number here means changing those tests too.
const OperatorRow kConvertRows[] = {
    {30, opInteger, 0x0026},   {33, opDecimal, 0x0026},  {259, opLogical, 0x0022}, {31, opString, 0x0026},
    {219, opToRowid, 0x0026},  {26, opDatePart, 0x0826}, {27, opDatePart, 0x0826}, {28, opDatePart, 0x0826},
    {29, opDatePart, 0x0826},  {32, opDate, 0x0826},     {43, opToday, 0x0821},    {67, opTime, 0x0921},
    {149, opEtime, 0x0921},
};
const size_t kConvertRowCount = std::size(kConvertRows);
