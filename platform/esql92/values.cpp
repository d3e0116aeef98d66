/*
 * Converts single column and parameter values between the server's text form and the fixed binary
 * element layouts. On the way in, store_value picks a parser by type code and writes the element;
 * on the way out, load_value reads an element and produces text or raw bytes. Both report failure
 * through a ConvError that tests true when something went wrong, so helpers pass errors up with
 * "if (auto e = ...) return e". The functions keep no state between calls. DVZ_ConvertValue is a
 * separate C-style entry that reuses the NUMERIC formatting.
 */
#include "platform/esql92/values.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "util/utf8.h"

namespace esql92 {
namespace {

// The state is kept as a bare pointer, so it must outlive the error; the callers here pass string
// literals. A non-null state is what marks failure, and "return {}" therefore means success.
ConvError error(const char* state, std::string message) { return ConvError{state, std::move(message)}; }

ConvError cannot_convert(std::string_view text, const char* what) {
  return error("22018", "invalid value for " + std::string(what) + ": \"" + std::string(text) + "\"");
}

// The prefix is sought within length - 1 bytes so that the terminator has a place. A cut still
// counts as success, and only the indicator tells: if an 8-byte text is cut, it becomes 8,
// terminator not counted.
ConvError store_text(std::string_view text, char* element, int32_t length, int32_t* indicator) {
  if (length < 1) return error("HY090", "element too small for text");
  size_t n = utf8_FitPrefix(text, static_cast<size_t>(length) - 1);
  std::memcpy(element, text.data(), n);
  element[n] = '\0';
  *indicator = n < text.size() ? static_cast<int32_t>(text.size()) : 0;
  return {};
}

// Returns -1 for anything but a hex digit, which is why callers hold the result in a signed int
// and test for below zero.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a server binary value in either output form the server may use:
// "\x" and hex digits, or the escape form (octal "\nnn" and "\\" for a
// backslash, other bytes as they are), so a value reads the same whatever
// the session's bytea_output. False when the text is in neither form.
bool decode_bytea(std::string_view text, std::string* out) {
  out->clear();
  // The hex form can be tested first without ambiguity: in the escape form a backslash is followed
  // by another backslash or an octal digit, not by 'x'.
  if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
    // Two prefix characters plus digit pairs give an even length. "\x" alone passes and decodes to
    // an empty value.
    if (text.size() % 2 != 0) return false;
    out->resize((text.size() - 2) / 2);
    for (size_t i = 0; i < out->size(); ++i) {
      int hi = hex_digit(text[2 + 2 * i]), lo = hex_digit(text[3 + 2 * i]);
      if (hi < 0 || lo < 0) return false;
      (*out)[i] = static_cast<char>(hi << 4 | lo);
    }
    return true;
  }
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out->push_back('\\');
      // Skips the second backslash; the loop's own increment accounts for the first.
      ++i;
    } else if (i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      // Three octal digits carry three bits each: "\101" gives 1 * 64 + 0 * 8 + 1 = 65, the byte
      // 'A'.
      out->push_back(static_cast<char>((text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 | (text[i + 3] - '0')));
      i += 3;
    } else {
      // A backslash that starts neither escape, such as one at the very end. `out` may already
      // hold earlier bytes, so its content counts only when the result is true.
      return false;
    }
  }
  return true;
}

// The element is a 4-byte count in host byte order followed by the data. An 8-byte value in an
// element of length 10 stores the count 6 and six bytes, and the indicator becomes 8. The length
// check also keeps length - 4 from wrapping.
ConvError store_binary(std::string_view text, char* element, int32_t length, int32_t* indicator) {
  if (length < 4) return error("HY090", "element too small for binary data");
  std::string bytes;
  if (!decode_bytea(text, &bytes)) return cannot_convert(text, "binary data");
  size_t n = std::min(bytes.size(), static_cast<size_t>(length) - 4);
  std::memcpy(element + 4, bytes.data(), n);
  int32_t stored = static_cast<int32_t>(n);
  std::memcpy(element, &stored, 4);
  *indicator = n < bytes.size() ? static_cast<int32_t>(bytes.size()) : 0;
  return {};
}

// Integer from text: "t"/"f" for booleans; a fractional part is dropped.
ConvError parse_integer(std::string_view text, int64_t* value) {
  if (text == "t" || text == "true") { *value = 1; return {}; }
  if (text == "f" || text == "false") { *value = 0; return {}; }
  // Only the part before the point is parsed, so "12.7" gives 12: truncation toward zero, not
  // rounding.
  std::string_view digits = text.substr(0, text.find('.'));
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
  // Tested before the general failure so that a number too large for 64 bits reports 22003 rather
  // than 22018.
  if (ec == std::errc::result_out_of_range) return error("22003", "numeric value out of range: " + std::string(text));
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return cannot_convert(text, "an integer");
  // The dropped fraction must still be digits, so "12.x" fails. The extra 1 steps over the point
  // and is added only when text remains; for "12" an offset of 3 would make substr throw.
  std::string_view fraction = text.substr(digits.size() + (text.size() > digits.size() ? 1 : 0));
  for (char c : fraction)
    if (c < '0' || c > '9') return cannot_convert(text, "an integer");
  return {};
}

template <class T>
ConvError store_integer(std::string_view text, void* element) {
  int64_t v = 0;
  if (auto e = parse_integer(text, &v)) return e;
  // Parsing is done in 64 bits and narrowed only after this check: "300" for an int8_t is an error
  // instead of wrapping to 44.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    return error("22003", "numeric value out of range: " + std::string(text));
  T t = static_cast<T>(v);
  std::memcpy(element, &t, sizeof t);
  return {};
}

// The whole text must be consumed, so "1.5x" fails. A leading '+' is stepped over because
// from_chars does not accept one; exponents such as "1e3" are accepted. The element is written
// only on success.
template <class T>
ConvError store_float(std::string_view text, void* element) {
  T v{};
  const char* b = text.data();
  if (!text.empty() && text[0] == '+') ++b;
  auto [end, ec] = std::from_chars(b, text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    if (ec == std::errc::result_out_of_range) return error("22003", "numeric value out of range: " + std::string(text));
    return cannot_convert(text, "a floating-point number");
  }
  std::memcpy(element, &v, sizeof v);
  return {};
}

// Reads `count` digits as a number; false when they are not all digits.
bool read_number(std::string_view text, size_t pos, size_t count, int* value) {
  // Guards the indexing below. `value` is left untouched when the result is false.
  if (pos + count > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "YYYY-MM-DD" at the start of text; years above 9999 are not supported.
bool parse_date(std::string_view text, int* y, int* m, int* d) {
  // The length test comes first because the indexing after it relies on it. A space is allowed at
  // index 10 so that store_timestamp can use the same parser for its date part.
  return text.size() >= 10 && text[4] == '-' && text[7] == '-' && read_number(text, 0, 4, y) &&
         read_number(text, 5, 2, m) && read_number(text, 8, 2, d) &&
         (text.size() == 10 || text[10] == ' ');
}

// "HH:MM:SS[.ffffff]" at `pos`; microseconds from the fraction (the server
// writes at most six digits; any beyond are cut).
bool parse_time(std::string_view text, size_t pos, int* h, int* mi, int* s, int* us) {
  // The length is tested before the separators are indexed; short-circuiting keeps every access
  // inside the text.
  if (!(text.size() >= pos + 8 && text[pos + 2] == ':' && text[pos + 5] == ':' &&
        read_number(text, pos, 2, h) && read_number(text, pos + 3, 2, mi) &&
        read_number(text, pos + 6, 2, s)))
    return false;
  *us = 0;
  size_t p = pos + 8;
  if (p < text.size() && text[p] == '.') {
    // Each digit is weighted by its place: ".25" gives 2 * 100000 + 5 * 10000 = 250000. From the
    // seventh digit on the scale is 0, so further digits are read but add nothing.
    int scale = 100000;
    for (++p; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, scale /= 10)
      *us += (text[p] - '0') * scale;
  }
  // What may follow is a time zone offset, which the forms do not carry.
  return p == text.size() || text[p] == '+' || text[p] == '-';
}

ConvError store_date(std::string_view text, void* element) {
  int y, m, d;
  // parse_date also accepts a date followed by a space and more text; the size test limits this
  // type to the bare date.
  if (!parse_date(text, &y, &m, &d) || text.size() != 10) return cannot_convert(text, "a date");
  esql92_date v{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
  std::memcpy(element, &v, sizeof v);
  return {};
}

ConvError store_time(std::string_view text, void* element) {
  int h, mi, s, us;
  if (!parse_time(text, 0, &h, &mi, &s, &us)) return cannot_convert(text, "a time");
  esql92_time v = esql92_make_time(static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s),
                                   static_cast<uint32_t>(us));
  std::memcpy(element, &v, sizeof v);
  return {};
}

ConvError store_timestamp(std::string_view text, void* element) {
  // The time parts start at zero, so a text holding only a date is stored as midnight.
  int y, m, d, h = 0, mi = 0, s = 0, us = 0;
  if (!parse_date(text, &y, &m, &d)) return cannot_convert(text, "a timestamp");
  // parse_date has already made sure that index 10 holds a space, hence the time starts at 11.
  if (text.size() > 10 && !parse_time(text, 11, &h, &mi, &s, &us))
    return cannot_convert(text, "a timestamp");
  esql92_timestamp v{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d),
                     static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s),
                     0, static_cast<uint32_t>(us)};
  std::memcpy(element, &v, sizeof v);
  return {};
}

// Copying through memcpy puts no alignment demand on the element, which a cast and dereference
// would.
template <class T>
T read_as(const void* element) {
  T v;
  std::memcpy(&v, element, sizeof v);
  return v;
}

template <class T>
std::string integer_text(T v) {
  // The longest 64-bit value takes 20 characters. to_chars writes no terminator, so the string is
  // built from the returned end pointer.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Without a precision, to_chars gives the shortest text that reads back as the same T. The type
// matters: 0.1f gives "0.1", while the same value widened to double would print many more digits.
template <class T>
std::string float_text(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// "-12.50" becomes negative, scale 2, ndigits 4 and the bytes 0x12 0x50: trailing zeros of the
// fraction are kept. "0.05" loses its integer zero and is stored as the digits 05 with scale 2.
// `out` is cleared first and may be partly filled on failure.
ConvError numeric_from_text(std::string_view text, esql92_numeric* out) {
  *out = esql92_numeric{};
  std::string_view t = text;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    out->negative = t[0] == '-';
    t.remove_prefix(1);
  }
  std::string digits;
  int scale = 0;
  bool point = false, any = false;
  for (char c : t) {
    // A second point does not match here and is rejected by the digit test below.
    if (c == '.' && !point) { point = true; continue; }
    if (c < '0' || c > '9') return cannot_convert(text, "a decimal number");
    any = true;
    digits += c;
    if (point) ++scale;
  }
  if (!any) return cannot_convert(text, "a decimal number");
  // Leading zeros of the integer part carry nothing.
  size_t int_len = digits.size() - static_cast<size_t>(scale);
  size_t lead = 0;
  while (lead < int_len && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  if (digits.size() > ESQL92_NUMERIC_MAX_DIGITS) {
    // Fractional digits beyond the room are dropped; integer digits never are.
    size_t excess = digits.size() - ESQL92_NUMERIC_MAX_DIGITS;
    // Only `scale` digits may be given up; needing more would cut into the integer part and change
    // the magnitude.
    if (excess > static_cast<size_t>(scale)) return error("22003", "numeric value out of range: " + std::string(text));
    digits.resize(digits.size() - excess);
    scale -= static_cast<int>(excess);
  }
  out->scale = static_cast<uint8_t>(scale);
  out->ndigits = static_cast<uint8_t>(digits.size());
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    // The first digit of each pair goes into the high half of the byte. Combining with |= relies
    // on the array having been zeroed at the start.
    out->bcd[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  // Runs after surplus digits are dropped, so that zero has no sign: "-0.00" is stored as
  // non-negative, with its scale of 2 kept.
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (zero) out->negative = 0;
  return {};
}

// Digits 1250 with scale 2 give "12.50"; a single digit 5 with scale 3 is padded to 005 and gives
// "0.005". The digit count is capped so that a larger ndigits cannot lead past the array.
std::string numeric_to_text(const esql92_numeric& value) {
  int n = std::min<int>(value.ndigits, ESQL92_NUMERIC_MAX_DIGITS);
  int scale = value.scale;
  std::string digits;
  for (int i = 0; i < n; ++i) {
    uint8_t b = value.bcd[i / 2];
    digits += static_cast<char>('0' + ((i % 2 == 0) ? b >> 4 : b & 0x0F));
  }
  // Fewer digits than the scale: the missing ones are leading zeros.
  if (scale > n) {
    digits.insert(0, static_cast<size_t>(scale - n), '0');
    n = scale;
  }
  std::string out = value.negative ? "-" : "";
  std::string int_part = digits.substr(0, n - scale);
  out += int_part.empty() ? "0" : int_part;
  if (scale > 0) out.append(".").append(digits, n - scale);
  return out;
}

ConvError binary_value(std::string_view text, std::string* out) {
  if (!decode_bytea(text, out)) return cannot_convert(text, "binary data");
  return {};
}

// The indicator is cleared up front, and only the text and binary helpers raise it. The other
// types ignore element_length, so the caller must supply an element as large as the type's form.
ConvError store_value(std::string_view text, int32_t type, void* element, int32_t element_length,
                      int32_t* indicator) {
  *indicator = 0;
  char* e = static_cast<char*>(element);
  switch (type) {
    case ESQL92_CHAR:
    case ESQL92_VARCHAR:
    case ESQL92_GUID: return store_text(text, e, element_length, indicator);
    case ESQL92_BINARY:
    case ESQL92_VARBINARY: return store_binary(text, e, element_length, indicator);
    case ESQL92_BIT: {
      int64_t v = 0;
      if (auto err = parse_integer(text, &v)) return err;
      if (v != 0 && v != 1) return error("22003", "value out of range for a bit: " + std::string(text));
      *reinterpret_cast<uint8_t*>(e) = static_cast<uint8_t>(v);
      return {};
    }
    case ESQL92_TINYINT: return store_integer<int8_t>(text, e);
    case ESQL92_SMALLINT: return store_integer<int16_t>(text, e);
    case ESQL92_INTEGER: return store_integer<int32_t>(text, e);
    case ESQL92_BIGINT: return store_integer<int64_t>(text, e);
    case ESQL92_REAL: return store_float<float>(text, e);
    case ESQL92_DOUBLE: return store_float<double>(text, e);
    case ESQL92_NUMERIC: {
      // numeric_from_text rejects letters, so the server's boolean letters are turned into digits
      // first.
      if (text == "t" || text == "f") text = text == "t" ? "1" : "0";
      esql92_numeric v;
      if (auto err = numeric_from_text(text, &v)) return err;
      std::memcpy(e, &v, sizeof v);
      return {};
    }
    case ESQL92_DATE: return store_date(text, e);
    case ESQL92_TIME: return store_time(text, e);
    case ESQL92_TIMESTAMP: return store_timestamp(text, e);
    default: return error("HY004", "unsupported data type " + integer_text(type));
  }
}

// element_length bounds only the character and binary types; the others read the full size of
// their form. `binary` is set only once a binary element has been accepted.
ConvError load_value(int32_t type, const void* element, int32_t element_length, std::string* out,
                     bool* binary) {
  *binary = false;
  const char* e = static_cast<const char*>(element);
  char buf[48];
  switch (type) {
    case ESQL92_CHAR:
    case ESQL92_VARCHAR:
    case ESQL92_GUID:
      // Stops at the first NUL or at the element's end, so a completely filled element needs no
      // terminator.
      out->assign(e, strnlen(e, static_cast<size_t>(element_length)));
      return {};
    case ESQL92_BINARY:
    case ESQL92_VARBINARY: {
      int32_t n = read_as<int32_t>(e);
      // The count comes from the element itself and is checked before use; a negative one would
      // turn into a huge size_t.
      if (n < 0 || n > element_length - 4) return error("22001", "binary value longer than its element");
      out->assign(e + 4, static_cast<size_t>(n));
      *binary = true;
      return {};
    }
    case ESQL92_BIT: out->assign(1, read_as<uint8_t>(e) ? '1' : '0'); return {};
    case ESQL92_TINYINT: *out = integer_text(read_as<int8_t>(e)); return {};
    case ESQL92_SMALLINT: *out = integer_text(read_as<int16_t>(e)); return {};
    case ESQL92_INTEGER: *out = integer_text(read_as<int32_t>(e)); return {};
    case ESQL92_BIGINT: *out = integer_text(read_as<int64_t>(e)); return {};
    case ESQL92_REAL: *out = float_text(read_as<float>(e)); return {};
    case ESQL92_DOUBLE: *out = float_text(read_as<double>(e)); return {};
    case ESQL92_NUMERIC: *out = numeric_to_text(read_as<esql92_numeric>(e)); return {};
    case ESQL92_DATE: {
      auto d = read_as<esql92_date>(e);
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
      *out = buf;
      return {};
    }
    case ESQL92_TIME: {
      auto t = read_as<esql92_time>(e);
      const uint32_t us = esql92_time_microsecond(t) % 1000000u;
      int n = std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      // The fraction is appended at offset n, over the terminator, and left out when it is zero.
      // The modulo above keeps it to six digits.
      if (us > 0) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06u", us);
      *out = buf;
      return {};
    }
    case ESQL92_TIMESTAMP: {
      auto t = read_as<esql92_timestamp>(e);
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.microsecond % 1000000u);
      *out = buf;
      return {};
    }
    default: return error("HY004", "unsupported data type " + integer_text(type));
  }
}

}  // namespace esql92

// Converts NUMERIC to character types only; any other combination, a null pointer or a short
// source gives -1 with `dst` untouched. `format` is ignored.
int DVZ_ConvertValue(int32_t src_type, int32_t src_length, const void* src, const char* /*format*/,
                     int32_t dst_type, int32_t dst_length, void* dst) {
  if (!src || !dst || src_type != ESQL92_NUMERIC || src_length < static_cast<int32_t>(sizeof(esql92_numeric)) ||
      (dst_type != ESQL92_CHAR && dst_type != ESQL92_VARCHAR) || dst_length < 1)
    return -1;
  esql92_numeric v;
  std::memcpy(&v, src, sizeof v);
  std::string text = esql92::numeric_to_text(v);
  size_t n = std::min(text.size(), static_cast<size_t>(dst_length) - 1);
  std::memcpy(dst, text.data(), n);
  static_cast<char*>(dst)[n] = '\0';
  // A text that did not fit is still written, cut and terminated, but reported as -1. "12.50"
  // needs a dst_length of at least 6.
  return n == text.size() ? 0 : -1;
}
