#include "util/utf8.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "util/ucase.h"

namespace {

using Bytes = unsigned char;

constexpr char32_t kReplacement = 0xFFFD;

// One character read from the source: its code point, the source units it
// took, and whether it is a valid beginning cut by the end of the source.
struct Step {
  char32_t code_point;
  long length;
  bool cut;
};

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One character of UTF-8. Well-formed sequences follow the table of the
// Unicode standard (chapter 3): the range of the second byte depends on the
// lead byte, which excludes overlong forms, surrogates and values above
// U+10FFFF. An ill-formed sequence yields U+FFFD for its maximal subpart.
Step decode(const Bytes* p, const Bytes* end) {
  const Bytes lead = *p;
  if (lead < 0x80) return {lead, 1, false};
  int trail;
  Bytes low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  char32_t code_point = lead & (0x3F >> trail);
  for (int i = 1; i <= trail; ++i) {
    if (p + i == end) return {kReplacement, i, true};
    const Bytes byte = p[i];
    if (byte < low || byte > high) return {kReplacement, i, false};
    code_point = (code_point << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, trail + 1, false};
}

// One character of UTF-16.
template <WideUnit U>
Step decode(const U* p, const U* end) {
  const char32_t unit = *p;
  if (is_high_surrogate(unit)) {
    if (p + 1 == end) return {kReplacement, 1, true};
    if (is_low_surrogate(p[1]))
      return {0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00), 2, false};
  }
  if (is_high_surrogate(unit) || is_low_surrogate(unit)) return {kReplacement, 1, false};
  return {unit, 1, false};
}

// Writes the code point when out is not null; returns the units it takes.
int encode(char32_t c, Bytes* out) {
  const int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (out) {
    if (length == 1) {
      out[0] = static_cast<Bytes>(c);
    } else {
      static constexpr Bytes kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
      for (int i = length - 1; i > 0; --i, c >>= 6) out[i] = static_cast<Bytes>(0x80 | (c & 0x3F));
      out[0] = static_cast<Bytes>(kLeadMarks[length] | c);
    }
  }
  return length;
}

template <WideUnit U>
int encode(char32_t c, U* out) {
  if (c < 0x10000) {
    if (out) out[0] = static_cast<U>(c);
    return 1;
  }
  if (out) {
    c -= 0x10000;
    out[0] = static_cast<U>(0xD800 + (c >> 10));
    out[1] = static_cast<U>(0xDC00 + (c & 0x3FF));
  }
  return 2;
}

struct Transcoded {
  long read = 0;      // source units consumed
  long written = 0;   // target units written (or counted)
  bool done = false;  // the whole source was consumed
};

enum class CutTail { kReplace, kKeep };

// Converts count source units into at most capacity target units, whole
// characters only; a null target only counts. With CutTail::kKeep a
// character cut by the end of the source is left unconsumed.
template <class In, class Out>
Transcoded transcode(const In* source, long count, Out* target, long capacity,
                     CutTail cut_tail = CutTail::kReplace, char32_t (*map)(char32_t) = nullptr) {
  Transcoded result;
  const In* end = source + count;
  for (const In* p = source; p < end;) {
    // A unit below 0x80 is a whole character of one unit in every form:
    // it is copied as it is, without decoding and encoding.
    if (!map && static_cast<uint32_t>(*p) < 0x80) {
      if (result.written >= capacity) break;
      if (target) target[result.written] = static_cast<Out>(*p);
      ++result.written;
      ++result.read;
      ++p;
      continue;
    }
    const Step step = decode(p, end);
    if (step.cut && cut_tail == CutTail::kKeep) break;
    const char32_t c = map ? map(step.code_point) : step.code_point;
    const int width = encode(c, static_cast<Out*>(nullptr));
    if (width > capacity - result.written) break;
    if (target) encode(c, target + result.written);
    result.written += width;
    result.read += step.length;
    p += step.length;
  }
  result.done = result.read == count;
  return result;
}

template <class In, class Out>
long converted_length(const In* source, long count) {
  return transcode(source, count, static_cast<Out*>(nullptr), LONG_MAX).written;
}

template <WideUnit U>
long wide_length(const U* text) {
  long n = 0;
  while (text[n]) ++n;
  return n;
}

// The unit count of a wide text with an ODBC length.
template <WideUnit U>
long resolve(const U* text, long units) {
  if (!text) return 0;
  if (units == UTIL_NTS) return wide_length(text);
  return units < 0 ? 0 : units;
}

long resolve(const char* text, long bytes) {
  if (!text) return 0;
  if (bytes == UTIL_NTS) return static_cast<long>(std::strlen(text));
  return bytes < 0 ? 0 : bytes;
}

const Bytes* bytes_of(const char* text) { return reinterpret_cast<const Bytes*>(text); }
Bytes* bytes_of(char* text) { return reinterpret_cast<Bytes*>(text); }

// Converts the whole source into a terminated copy on the heap.
template <class Out, class In>
Out* dup_converted(const In* source, long count) {
  const long length = converted_length<In, Out>(source, count);
  Out* copy = static_cast<Out*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(Out)));
  if (copy) transcode(source, count, copy, length);
  return copy;
}

// Converts into n target units with a terminator: everything, or at most n-1
// units and the terminator. *length = units written.
template <class In, class Out>
int copy_terminated(const In* source, long count, Out* buffer, long n, long* length) {
  if (length) *length = 0;
  if (!buffer || n <= 0) return -1;
  const Transcoded result = transcode(source, count, buffer, n - 1);
  buffer[result.written] = 0;
  if (length) *length = result.written;
  return result.done ? 0 : -1;
}

// Converts into n target units: everything and a terminator when both fit,
// else as much as fits without terminator.
template <class In, class Out>
int fill_unterminated(const In* source, long count, Out* buffer, long n) {
  if (!buffer || n <= 0) return -1;
  const Transcoded result = transcode(source, count, buffer, n);
  if (result.done && result.written < n) {
    buffer[result.written] = 0;
    return 0;
  }
  return -1;
}

char32_t to_upper(char32_t c) { return c + uc_delta(uc_upper_table, c); }
char32_t to_lower(char32_t c) { return c + uc_delta(uc_lower_table, c); }

// Decodes the text into a UTF-16 copy and encodes it back mapped.
int map_case(char* buffer, long size, char32_t (*map)(char32_t)) {
  if (!buffer || size <= 0) return -1;
  const long length = static_cast<long>(strnlen(buffer, static_cast<size_t>(size)));
  const std::unique_ptr<char16_t, decltype(&std::free)> copy(
      dup_converted<char16_t>(bytes_of(buffer), length), &std::free);
  if (!copy) return -1;
  const long units = wide_length(copy.get());
  const Transcoded result =
      transcode(copy.get(), units, bytes_of(buffer), size - 1, CutTail::kReplace, map);
  buffer[result.written] = '\0';
  return result.done ? 0 : -1;
}

}  // namespace

template <WideUnit U>
long utf8_LenW(const U* text, long units) {
  return converted_length<U, Bytes>(text, resolve(text, units));
}

template <WideUnit U>
long utf8_FromW(const U* text, char* buffer, long n) {
  if (!buffer || n <= 0) return 0;
  return transcode(text, resolve(text, UTIL_NTS), bytes_of(buffer), n).written;
}

template <WideUnit U>
long utf8_FromWN(const U* text, char* buffer, long units, long n, long* consumed) {
  Transcoded result;
  if (buffer && n > 0)
    result = transcode(text, resolve(text, units), bytes_of(buffer), n, CutTail::kKeep);
  if (consumed) *consumed = result.read;
  return result.written;
}

template <WideUnit U>
char* utf8_DupW(const U* text) {
  return utf8_DupWN(text, UTIL_NTS);
}

template <WideUnit U>
char* utf8_DupWN(const U* text, long units) {
  if (!text) return nullptr;
  return reinterpret_cast<char*>(dup_converted<Bytes>(text, resolve(text, units)));
}

template <WideUnit U>
std::string utf8_StringWN(const U* text, long units) {
  if (!text) return {};
  char* utf8 = utf8_DupWN(text, units);
  if (!utf8) throw std::bad_alloc();
  std::string out(utf8);
  std::free(utf8);
  return out;
}

template <WideUnit U>
int utf8_CopyW(const U* text, char* buffer, long n, long* length) {
  return copy_terminated(text, resolve(text, UTIL_NTS), bytes_of(buffer), n, length);
}

long utf8_CountChars(const char* text, long bytes) {
  return converted_length<Bytes, char16_t>(bytes_of(text), resolve(text, bytes));
}

template <WideUnit U>
long utf8_ToW(const char* text, U* buffer, long n) {
  if (!buffer || n <= 0) return 0;
  return transcode(bytes_of(text), resolve(text, UTIL_NTS), buffer, n).written;
}

template <WideUnit U>
long utf8_ToWN(const char* text, U* buffer, long bytes, long n, long* consumed) {
  Transcoded result;
  if (buffer && n > 0)
    result = transcode(bytes_of(text), resolve(text, bytes), buffer, n, CutTail::kKeep);
  if (consumed) *consumed = result.read;
  return result.written;
}

template <WideUnit U>
U* utf8_DupToW(const char* text) {
  return utf8_DupToWN<U>(text, UTIL_NTS);
}

template <WideUnit U>
U* utf8_DupToWN(const char* text, long bytes) {
  if (!text) return nullptr;
  return dup_converted<U>(bytes_of(text), resolve(text, bytes));
}

template <WideUnit U>
int utf8_CopyToW(const char* text, U* buffer, long n, long* length) {
  return copy_terminated(bytes_of(text), resolve(text, UTIL_NTS), buffer, n, length);
}

template <WideUnit U>
int utf8_CopyToWLen(const char* text, U* buffer, long n, long* length) {
  const long count = resolve(text, UTIL_NTS);
  if (length) *length = converted_length<Bytes, U>(bytes_of(text), count);
  if (!buffer) return 0;
  return copy_terminated(bytes_of(text), count, buffer, n, nullptr);
}

template <WideUnit U>
U* utf8_ToWBuf(U* buffer, const char* text, long n) {
  copy_terminated(bytes_of(text), resolve(text, UTIL_NTS), buffer, n, nullptr);
  return buffer;
}

int ansi_ToUtf8Buf(char* buffer, const char* text, long n) {
  return copy_terminated(bytes_of(text), resolve(text, UTIL_NTS), bytes_of(buffer), n, nullptr);
}

int utf8_StrUpper(char* buffer, long size) { return map_case(buffer, size, to_upper); }
int utf8_StrLower(char* buffer, long size) { return map_case(buffer, size, to_lower); }

template <WideUnit U>
char* ansi_DupFromWN(const U* text, long units) {
  return utf8_DupWN(text, units);
}

template <WideUnit U>
char* ansi_DupFromW(const U* text) {
  return utf8_DupWN(text, UTIL_NTS);
}

template <WideUnit U>
U* ansi_DupToWN(const char* text, long bytes) {
  return utf8_DupToWN<U>(text, bytes);
}

template <WideUnit U>
int ansi_ToWBytes(const char* text, U* buffer, long size, long* length) {
  const long count = resolve(text, UTIL_NTS);
  if (length) *length = 2 * converted_length<Bytes, U>(bytes_of(text), count);
  if (!buffer) return 0;
  return copy_terminated(bytes_of(text), count, buffer, size / 2, nullptr);
}

template <WideUnit U>
int ansi_ToWBuf(U* buffer, const char* text, long n) {
  return fill_unterminated(bytes_of(text), resolve(text, UTIL_NTS), buffer, n);
}

template <WideUnit U>
int ansi_FromWBuf(char* buffer, const U* text, long n) {
  return fill_unterminated(text, resolve(text, UTIL_NTS), bytes_of(buffer), n);
}

template <WideUnit U>
int wstr_CopyBuf(const U* text, U* buffer, long n, long* length) {
  if (length) *length = 0;
  if (!buffer || n <= 0) return -1;
  const long count = resolve(text, UTIL_NTS);
  long copied = count < n ? count : n - 1;
  // Keep a surrogate pair together: drop its first half when the second
  // does not fit.
  if (copied < count && copied > 0 && is_high_surrogate(text[copied - 1]) &&
      is_low_surrogate(text[copied]))
    --copied;
  if (copied > 0) std::memmove(buffer, text, static_cast<size_t>(copied) * sizeof(U));
  buffer[copied] = 0;
  if (length) *length = copied;
  return copied == count ? 0 : -1;
}

template <WideUnit U>
int wstr_CopyBufLen(const U* text, U* buffer, long n, long* length) {
  if (length) *length = resolve(text, UTIL_NTS);
  if (!buffer) return 0;
  return wstr_CopyBuf(text, buffer, n, nullptr);
}

#define KV_UTF8_INSTANTIATE(U)                                   \
  template long utf8_LenW(const U*, long);                       \
  template long utf8_FromW(const U*, char*, long);               \
  template long utf8_FromWN(const U*, char*, long, long, long*); \
  template char* utf8_DupW(const U*);                            \
  template char* utf8_DupWN(const U*, long);                     \
  template std::string utf8_StringWN(const U*, long);            \
  template int utf8_CopyW(const U*, char*, long, long*);         \
  template long utf8_ToW(const char*, U*, long);                 \
  template long utf8_ToWN(const char*, U*, long, long, long*);   \
  template U* utf8_DupToW<U>(const char*);                       \
  template U* utf8_DupToWN<U>(const char*, long);                \
  template int utf8_CopyToW(const char*, U*, long, long*);       \
  template int utf8_CopyToWLen(const char*, U*, long, long*);    \
  template U* utf8_ToWBuf(U*, const char*, long);                \
  template char* ansi_DupFromWN(const U*, long);                 \
  template char* ansi_DupFromW(const U*);                        \
  template U* ansi_DupToWN<U>(const char*, long);                \
  template int ansi_ToWBytes(const char*, U*, long, long*);      \
  template int ansi_ToWBuf(U*, const char*, long);               \
  template int ansi_FromWBuf(char*, const U*, long);             \
  template int wstr_CopyBuf(const U*, U*, long, long*);          \
  template int wstr_CopyBufLen(const U*, U*, long, long*);

KV_UTF8_INSTANTIATE(char16_t)
KV_UTF8_INSTANTIATE(unsigned short)
#undef KV_UTF8_INSTANTIATE
