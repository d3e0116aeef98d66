#include "odbc/interval.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

// Named, so that its helpers never meet another file's in a unity build.
namespace interval_text {
namespace {

using u128 = unsigned __int128;

constexpr int kTruncated = 104;       // 01S07
constexpr int kFieldOverflow = 120;   // 22015
constexpr int kInvalidText = 121;     // 22018
constexpr int kDefaultLeadingPrecision = 2;

// The six fields, most significant first.
enum Field : int { kYear, kMonth, kDay, kHour, kMinute, kSecond };

constexpr std::string_view kFieldNames[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

// Microseconds of one unit of the day-time fields (0 for the year-month ones).
constexpr int64_t kMicros[] = {0, 0, 86400000000, 3600000000, 60000000, 1000000};
// The range of a field that is not the leading one.
constexpr uint64_t kFieldLimit[] = {0, 12, 0, 24, 60, 60};

// The fields of each interval C type (and SQL type: the codes are the same).
struct Kind {
  int16_t code;
  Field leading;
  Field trailing;
};
constexpr Kind kKinds[] = {
    {SQL_C_INTERVAL_YEAR, kYear, kYear},
    {SQL_C_INTERVAL_MONTH, kMonth, kMonth},
    {SQL_C_INTERVAL_DAY, kDay, kDay},
    {SQL_C_INTERVAL_HOUR, kHour, kHour},
    {SQL_C_INTERVAL_MINUTE, kMinute, kMinute},
    {SQL_C_INTERVAL_SECOND, kSecond, kSecond},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, kYear, kMonth},
    {SQL_C_INTERVAL_DAY_TO_HOUR, kDay, kHour},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, kDay, kMinute},
    {SQL_C_INTERVAL_DAY_TO_SECOND, kDay, kSecond},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, kHour, kMinute},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, kHour, kSecond},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, kMinute, kSecond},
};

const Kind* kind_of(int16_t code) {
  for (const Kind& k : kKinds)
    if (k.code == code) return &k;
  return nullptr;
}

bool year_month(Field f) { return f <= kMonth; }

// An interval's amount: months for the year-month class, microseconds for
// the day-time class. Text that names both has both.
struct Amount {
  __int128 months = 0;
  __int128 micros = 0;
};

bool upper_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// A left-to-right reader of one text.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  void blanks() {
    while (!rest_.empty() && std::isspace(static_cast<unsigned char>(rest_.front()))) rest_.remove_prefix(1);
  }
  bool at_end() const { return rest_.empty(); }
  bool take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // An optional sign: true for a minus.
  bool sign() {
    if (take('-')) return true;
    take('+');
    return false;
  }
  // Digits, at most 18 of them (a leading field of up to nine digits and
  // any run of zeros before it fit).
  bool number(uint64_t* value, size_t* digits = nullptr) {
    size_t n = 0;
    uint64_t v = 0;
    while (n < rest_.size() && std::isdigit(static_cast<unsigned char>(rest_[n]))) {
      if (n == 18) return false;
      v = v * 10 + static_cast<uint64_t>(rest_[n] - '0');
      ++n;
    }
    if (n == 0) return false;
    rest_.remove_prefix(n);
    *value = v;
    if (digits) *digits = n;
    return true;
  }
  // Microseconds of the digits after a point, when there is one; digits
  // beyond the sixth are dropped.
  bool fraction(uint64_t* micros) {
    *micros = 0;
    if (!take('.')) return true;
    uint64_t digits = 0;
    size_t n = 0;
    if (!number(&digits, &n)) return false;
    while (n > 6) digits /= 10, --n;
    while (n < 6) digits *= 10, ++n;
    *micros = digits;
    return true;
  }
  std::string_view word() {
    size_t n = 0;
    while (n < rest_.size() && std::isalpha(static_cast<unsigned char>(rest_[n]))) ++n;
    std::string_view w = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return w;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The value of the fields leading..trailing as ODBC writes them: "y-m",
// "d h:m:s.f", "h:m", "s.f", ... with an optional sign in front. A field
// after the leading one stays within its range.
std::optional<Amount> read_fields(std::string_view text, Field leading, Field trailing) {
  Reader r(text);
  r.blanks();
  const bool negative = r.sign();
  Amount a;
  for (int f = leading; f <= trailing; ++f) {
    if (f != leading) {
      const char separator = f == kMonth ? '-' : f == kHour ? ' ' : ':';
      if (!r.take(separator)) return std::nullopt;
      if (separator == ' ') r.blanks();
    }
    uint64_t v = 0;
    if (!r.number(&v)) return std::nullopt;
    if (f != leading && v >= kFieldLimit[f]) return std::nullopt;
    if (year_month(static_cast<Field>(f))) a.months += f == kYear ? __int128{v} * 12 : __int128{v};
    else a.micros += __int128{v} * kMicros[f];
  }
  if (trailing == kSecond) {
    uint64_t micros = 0;
    if (!r.fraction(&micros)) return std::nullopt;
    a.micros += micros;
  }
  r.blanks();
  if (!r.at_end()) return std::nullopt;
  if (negative) a.months = -a.months, a.micros = -a.micros;
  return a;
}

// The field a unit word of the server's form names: "year", "mons",
// "days", "hours", "mins", "secs" and their long forms.
std::optional<Field> unit_of(std::string_view w) {
  struct Unit {
    std::string_view word;
    Field field;
  };
  static constexpr Unit kUnits[] = {
      {"YEAR", kYear},     {"YEARS", kYear},     {"MON", kMonth},      {"MONS", kMonth},
      {"MONTH", kMonth},   {"MONTHS", kMonth},   {"DAY", kDay},        {"DAYS", kDay},
      {"HOUR", kHour},     {"HOURS", kHour},     {"MIN", kMinute},     {"MINS", kMinute},
      {"MINUTE", kMinute}, {"MINUTES", kMinute}, {"SEC", kSecond},     {"SECS", kSecond},
      {"SECOND", kSecond}, {"SECONDS", kSecond},
  };
  for (const Unit& u : kUnits)
    if (upper_equal(w, u.word)) return u.field;
  return std::nullopt;
}

// The server's form: signed "N unit" parts and a signed "h:mm[:ss[.f]]"
// part, in any number, each with its own sign ("-1 days +02:00:00").
std::optional<Amount> read_server_form(std::string_view text) {
  Reader r(text);
  Amount a;
  bool any = false;
  for (r.blanks(); !r.at_end(); r.blanks()) {
    const bool negative = r.sign();
    uint64_t v = 0;
    if (!r.number(&v)) return std::nullopt;
    __int128 part = 0;
    bool months = false;
    if (r.take(':')) {
      uint64_t minutes = 0, seconds = 0, micros = 0;
      if (!r.number(&minutes) || minutes >= 60) return std::nullopt;
      if (r.take(':') && (!r.number(&seconds) || seconds >= 60 || !r.fraction(&micros))) return std::nullopt;
      part = __int128{v} * kMicros[kHour] + __int128{minutes} * kMicros[kMinute] + __int128{seconds} * kMicros[kSecond] +
             micros;
    } else {
      uint64_t micros = 0;
      if (!r.fraction(&micros)) return std::nullopt;
      r.blanks();
      const std::optional<Field> unit = unit_of(r.word());
      if (!unit || (micros != 0 && unit != kSecond)) return std::nullopt;
      months = year_month(*unit);
      part = months ? __int128{v} * (*unit == kYear ? 12 : 1) : __int128{v} * kMicros[*unit] + micros;
    }
    if (negative) part = -part;
    (months ? a.months : a.micros) += part;
    any = true;
  }
  if (!any) return std::nullopt;
  return a;
}

// "INTERVAL [sign]'value' qualifier": the value read by the qualifier's
// fields (a leading precision in the qualifier is not checked here).
std::optional<Amount> read_literal(std::string_view text) {
  Reader r(text);
  r.blanks();
  if (!upper_equal(r.word(), "INTERVAL")) return std::nullopt;
  r.blanks();
  const bool negative = r.sign();
  r.blanks();
  if (!r.take('\'')) return std::nullopt;
  const std::string_view rest = r.rest();
  const size_t close = rest.find('\'');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = rest.substr(0, close);
  Reader q(rest.substr(close + 1));
  auto field = [&](int* f) {
    q.blanks();
    const std::string_view w = q.word();
    *f = -1;
    for (int i = 0; i < 6; ++i)
      if (upper_equal(w, kFieldNames[i])) *f = i;
    q.blanks();
    if (q.take('(')) {  // a precision
      while (!q.at_end() && !q.take(')')) q = Reader(q.rest().substr(1));
    }
    return *f >= 0;
  };
  int leading = -1, trailing = -1;
  if (!field(&leading)) return std::nullopt;
  q.blanks();
  Reader to = q;
  if (upper_equal(to.word(), "TO")) {
    q = to;
    if (!field(&trailing) || trailing <= leading || year_month(static_cast<Field>(leading)) != year_month(static_cast<Field>(trailing)))
      return std::nullopt;
  } else {
    trailing = leading;
  }
  q.blanks();
  if (!q.at_end()) return std::nullopt;
  std::optional<Amount> a = read_fields(value, static_cast<Field>(leading), static_cast<Field>(trailing));
  if (a && negative) a->months = -a->months, a->micros = -a->micros;
  return a;
}

int fail(int* pending, int code) {
  if (pending) *pending = code;
  return -1;
}

uint64_t power_of_ten(int digits) {
  uint64_t p = 1;
  while (digits-- > 0) p *= 10;
  return p;
}

}  // namespace
}  // namespace interval_text

bool Interval_IsCType(int16_t cType) { return interval_text::kind_of(cType) != nullptr; }

int Interval_FromText(std::string_view text, int16_t cType, int leadingPrecision, SQL_INTERVAL_STRUCT* out,
                      int* pending) {
  using namespace interval_text;
  const Kind* kind = kind_of(cType);
  if (!kind) return fail(pending, kInvalidText);
  std::optional<Amount> a = read_literal(text);
  if (!a) a = read_fields(text, kind->leading, kind->trailing);
  if (!a) a = read_server_form(text);
  // A value of the other class, or of both, is no value of this type.
  const bool ym = year_month(kind->leading);
  if (!a || (ym ? a->micros != 0 : a->months != 0)) return fail(pending, kInvalidText);
  const __int128 signedAmount = ym ? a->months : a->micros;
  const bool negative = signedAmount < 0;
  u128 amount = static_cast<u128>(negative ? -signedAmount : signedAmount);

  SQL_INTERVAL_STRUCT v{};
  v.interval_type = static_cast<SQLINTERVAL>(cType - 100);
  v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  bool cut = false;
  u128 leadingValue = 0;
  if (ym) {
    if (kind->leading == kYear) {
      leadingValue = amount / 12;
      const auto months = static_cast<SQLUINTEGER>(amount % 12);
      if (kind->trailing == kMonth) v.intval.year_month.month = months;
      else cut = months != 0;
      v.intval.year_month.year = static_cast<SQLUINTEGER>(leadingValue);
    } else {
      leadingValue = amount;
      v.intval.year_month.month = static_cast<SQLUINTEGER>(amount);
    }
  } else {
    SQLUINTEGER* fields[] = {nullptr, nullptr, &v.intval.day_second.day, &v.intval.day_second.hour,
                             &v.intval.day_second.minute, &v.intval.day_second.second};
    u128 rest = amount;
    for (int f = kind->leading; f <= kind->trailing; ++f) {
      const u128 unit = static_cast<u128>(kMicros[f]);
      const u128 count = rest / unit;
      rest %= unit;
      if (f == kind->leading) leadingValue = count;
      *fields[f] = static_cast<SQLUINTEGER>(count);
    }
    if (kind->trailing == kSecond) v.intval.day_second.fraction = static_cast<SQLUINTEGER>(rest);
    else cut = rest != 0;
  }
  const int precision = leadingPrecision > 0 ? std::min(leadingPrecision, 9) : kDefaultLeadingPrecision;
  if (leadingValue >= power_of_ten(precision)) return fail(pending, kFieldOverflow);
  *out = v;
  if (cut) {
    if (pending) *pending = kTruncated;
    return 1;
  }
  return 0;
}

int Interval_ToServerText(const SQL_INTERVAL_STRUCT& value, int16_t cType, std::string* text, int* pending) {
  using namespace interval_text;
  const Kind* kind = kind_of(cType);
  if (!kind) return fail(pending, kInvalidText);
  static constexpr std::string_view kUnits[] = {"years", "mons", "days", "hours", "mins", "secs"};
  const SQLUINTEGER fields[] = {value.intval.year_month.year,  value.intval.year_month.month,
                                value.intval.day_second.day,   value.intval.day_second.hour,
                                value.intval.day_second.minute, value.intval.day_second.second};
  const char* sign = value.interval_sign == SQL_TRUE ? "-" : "";
  text->clear();
  for (int f = kind->leading; f <= kind->trailing; ++f) {
    const SQLUINTEGER v = fields[f];
    if (f != kind->leading && v >= kFieldLimit[f]) return fail(pending, kFieldOverflow);
    char part[48];
    if (f == kSecond) {
      const SQLUINTEGER fraction = value.intval.day_second.fraction;
      if (fraction >= 1000000) return fail(pending, kFieldOverflow);
      std::snprintf(part, sizeof part, "%s%s%u.%06u %s", text->empty() ? "" : " ", sign, static_cast<unsigned>(v),
                    static_cast<unsigned>(fraction), "secs");
    } else {
      std::snprintf(part, sizeof part, "%s%s%u %s", text->empty() ? "" : " ", sign, static_cast<unsigned>(v),
                    kUnits[f].data());
    }
    text->append(part);
  }
  return 0;
}
