/*
 * Decodes one column value from the server's big-endian binary form into text. The entry point
 * checks the byte length for the requested form, reads the integer and passes it to the date,
 * time, timestamp or numeric formatter; a timestamp is split into days and a remainder and reuses
 * the date and time formatters. A length that does not fit returns a 22018 error and leaves the
 * output string untouched. No state is kept between calls.
 */
#include "platform/esql92/binary_forms.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace esql92 {
namespace {

constexpr int64_t kMicrosPerDay = 86400000000LL;
// Days from 1970-01-01 to 2000-01-01, the server's epoch.
constexpr int64_t kServerEpochDays = 10957;

uint64_t read_big_endian(std::string_view bytes, size_t at, size_t size) {
  uint64_t v = 0;
  // The unsigned cast keeps a byte of 0x80 or more from sign-extending over the bytes already
  // gathered.
  for (size_t i = 0; i < size; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

int16_t read_int16(std::string_view bytes, size_t at) { return static_cast<int16_t>(read_big_endian(bytes, at, 2)); }

ConvError wrong_size(const char* what) { return {"22018", std::string("unexpected binary form of ") + what}; }

// The civil date of a day number counted from 1970-01-01.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Counts from 0000-03-01, so a leap day falls last in its year. Day 10957 becomes 730425: era 4,
  // doe 146037, yoe 399, doy 306, mp 10, giving 2000-01-01.
  z += 719468;
  // Subtracting 146096 makes the division round down for negative days, keeping doe within 0 to
  // 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

// "YYYY-MM-DD", with " BC" after a year before 1 as the server writes it.
std::string date_text(int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days + kServerEpochDays, &y, &m, &d);
  char buf[40];
  // There is no year 0 in the text: y = 0 prints as 0001 BC.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y > 0 ? y : 1 - y), m, d);
  return y > 0 ? std::string(buf) : std::string(buf) + " BC";
}

std::string time_text(int64_t micros) {
  // Hours do not wrap: 86400000000 prints as 24:00:00.000000.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%06lld", static_cast<long long>(micros / 3600000000LL),
                static_cast<long long>(micros / 60000000 % 60), static_cast<long long>(micros / 1000000 % 60),
                static_cast<long long>(micros % 1000000));
  return buf;
}

std::string timestamp_text(int64_t micros) {
  int64_t days = micros / kMicrosPerDay, rest = micros % kMicrosPerDay;
  // Division truncates toward zero, so -1 microsecond gives day 0, rest -1; this turns it into day
  // -1, 23:59:59.999999.
  if (rest < 0) rest += kMicrosPerDay, --days;
  std::string date = date_text(days);
  // The era mark has to follow the time, so it is cut off here and appended last.
  const size_t bc = date.find(" BC");
  std::string text = date.substr(0, bc) + " " + time_text(rest);
  return bc == std::string::npos ? text : text + " BC";
}

// The server keeps its infinities as the type's extreme values.
template <class T>
std::string finite_or_infinity(T value, std::string (*text)(int64_t)) {
  // T must be the width sent: 0x7FFFFFFF is infinity for a 4-byte date, but an ordinary value as
  // int64_t.
  if (value == std::numeric_limits<T>::max()) return "infinity";
  if (value == std::numeric_limits<T>::min()) return "-infinity";
  return text(value);
}

// Base-10000 digits with a weight (the power of the first digit), a sign
// and a display scale, as the server keeps a numeric.
ConvError numeric_text(std::string_view bytes, std::string* out) {
  if (bytes.size() < 8) return wrong_size("a numeric");
  const int ndigits = read_int16(bytes, 0), weight = read_int16(bytes, 2);
  const auto sign = static_cast<uint16_t>(read_big_endian(bytes, 4, 2));
  const int dscale = read_int16(bytes, 6);
  // The exact size match keeps every later digit read within the bytes.
  if (ndigits < 0 || dscale < 0 || bytes.size() != 8 + 2 * static_cast<size_t>(ndigits))
    return wrong_size("a numeric");
  if (sign == 0xC000) return *out = "NaN", ConvError{};
  if (sign == 0xD000) return *out = "Infinity", ConvError{};
  if (sign == 0xF000) return *out = "-Infinity", ConvError{};
  // Groups not sent count as zero: weight 1 with the single digit 1 is 10000.
  auto digit = [&](int index) { return index >= 0 && index < ndigits ? read_int16(bytes, 8 + 2 * index) : 0; };
  std::string text = sign == 0x4000 ? "-" : "";
  char group[8];
  if (weight < 0) {
    text += '0';
  } else {
    for (int w = weight; w >= 0; --w) {
      // Only the leading group goes unpadded: digits 1, 2345, 6000 with weight 1 and scale 1 give
      // 12345.6.
      std::snprintf(group, sizeof group, w == weight ? "%d" : "%04d", digit(weight - w));
      text += group;
    }
  }
  if (dscale > 0) {
    std::string fraction;
    // Whole groups are added until the scale is covered, then cut to it without rounding.
    for (int w = -1; static_cast<int>(fraction.size()) < dscale; --w) {
      std::snprintf(group, sizeof group, "%04d", digit(weight - w));
      fraction += group;
    }
    text += '.';
    text.append(fraction, 0, static_cast<size_t>(dscale));
  }
  *out = std::move(text);
  return {};
}

}  // namespace

ConvError binary_form_text(BinaryForm form, std::string_view bytes, std::string* text) {
  switch (form) {
    case BinaryForm::Bool:
      if (bytes.size() != 1) return wrong_size("a boolean");
      text->assign(1, bytes[0] ? 't' : 'f');
      return {};
    case BinaryForm::Date:
      if (bytes.size() != 4) return wrong_size("a date");
      *text = finite_or_infinity(static_cast<int32_t>(read_big_endian(bytes, 0, 4)), date_text);
      return {};
    case BinaryForm::Time:
      if (bytes.size() != 8) return wrong_size("a time");
      *text = time_text(static_cast<int64_t>(read_big_endian(bytes, 0, 8)));
      return {};
    case BinaryForm::Timestamp:
      if (bytes.size() != 8) return wrong_size("a timestamp");
      *text = finite_or_infinity(static_cast<int64_t>(read_big_endian(bytes, 0, 8)), timestamp_text);
      return {};
    case BinaryForm::Numeric: return numeric_text(bytes, text);
  }
  return wrong_size("a value");
}

}  // namespace esql92
