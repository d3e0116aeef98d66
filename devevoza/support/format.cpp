/*
 * Formats printf-like texts from typed arguments and sends them to a stream or to standard output.
 * The formatter walks the format once, hands each output character to a callable and counts it,
 * while a cursor gives out the arguments in order. Each directive is parsed into flags, width and
 * precision, then converted and padded. An argument that cannot be taken as the wanted type shows
 * as a placeholder, whereas an unknown conversion ends the run with -1.
 */
#include "devevoza/support/format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "devevoza/support/platform_names.h"
#include "devevoza/support/stream.h"

namespace {

// Marks a precision that was not given, which differs from an explicit 0.
constexpr int kNoPrecision = -1;

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = kNoPrecision;
};

// Put is called once per output character, so the same parser serves any destination.
template <typename Put>
class Formatter {
 public:
  Formatter(Put put, MsgArgs args) : put_(put), args_(args) {}

  int run(const char* format) {
    for (const char* p = format; *p; ++p) {
      if (*p != '%') {
        emit(*p);
        continue;
      }
      // The returned position is the conversion character itself; the loop's own increment steps
      // past it.
      p = directive(p + 1);
      // Characters already sent stay sent. A lone "%" at the end also lands here, since its NUL is
      // no conversion, so the loop never runs past the format.
      if (!p) return -1;
    }
    return count_;
  }

 private:
  void emit(char c) {
    put_(c);
    ++count_;
  }
  void emitText(std::string_view text) {
    for (char c : text) emit(c);
  }

  int starOrDigits(const char*& p) {
    if (*p == '*') {
      ++p;
      // A star uses up an argument, in front of the one to be converted; a missing one counts as
      // 0.
      return static_cast<int>(args_.takeInteger().value_or(0));
    }
    int value = 0;
    // The cap of 1048576 keeps the multiplication within int for any number of digits.
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), 1 << 20);
    return value;
  }

  // Parses one directive from after its "%"; the position of its
  // conversion character, or null for an unknown one.
  const char* directive(const char* p) {
    Directive d;
    for (;; ++p) {
      if (*p == '-') d.left = true;
      else if (*p == '+') d.plus = true;
      else if (*p == ' ') d.space = true;
      else if (*p == '#') d.alternate = true;
      else break;
    }
    // Taken before the width is read, so "%05d" is the zero flag and width 5.
    if (*p == '0') {
      d.zero = true;
      ++p;
    }
    d.width = starOrDigits(p);
    if (*p == '.') {
      ++p;
      // A dot with neither digits nor a star leaves the precision unset.
      if (*p == '*' || (*p >= '0' && *p <= '9')) d.precision = starOrDigits(p);
    }
    // One "l" is skipped without effect, because the arguments carry their own type.
    if (*p == 'l') ++p;
    if (!convert(*p, d)) return nullptr;
    return p;
  }

  bool convert(char conversion, Directive& d) {
    switch (conversion) {
      case 'd':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        number(conversion, d);
        return true;
      case 's':
        text(d);
        return true;
      case 'c':
        if (auto value = args_.takeInteger()) emit(static_cast<char>(*value));
        else emitText(kMsgArgPlaceholder);
        return true;
      case '%':
        // Takes no argument, so the cursor stays where it is.
        emit('%');
        return true;
      default:
        return false;
    }
  }

  void number(char conversion, Directive& d) {
    auto value = args_.takeInteger();
    if (!value) {
      emitText(kMsgArgPlaceholder);
      return;
    }
    // Zero filling is done as a precision: "%05d" with 42 gets precision 5 and gives "00042". It
    // replaces any precision written in the format.
    if (d.zero) d.precision = d.width ? d.width : 1;
    else if (d.precision == kNoPrecision) d.precision = 1;
    uint64_t magnitude = static_cast<uint64_t>(*value);
    if (conversion == 'd') {
      if (*value < 0) {
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude
        // does not fit a signed one.
        magnitude = 0 - magnitude;
        emit('-');
      } else if (d.plus) {
        emit('+');
      } else if (d.space) {
        emit(' ');
      }
    }
    const unsigned base = conversion == 'o' ? 8 : conversion == 'd' || conversion == 'u' ? 10 : 16;
    const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // A 64-bit value has at most 22 octal digits, and the "#" flag can add one zero, so 24 bytes
    // are enough. Digits are filled in from the end.
    char field[24];
    char* end = field + sizeof field;
    char* start = end;
    // The body runs at least once, so 0 still yields a digit.
    do {
      *--start = digits[magnitude % base];
      magnitude /= base;
    } while (magnitude);
    // A value of 0 already starts with '0' and gets no second one.
    if (d.alternate && conversion == 'o' && *start != '0') *--start = '0';
    if (d.alternate && (conversion == 'x' || conversion == 'X')) {
      emit('0');
      emit(conversion);
    }
    pad(std::string_view(start, static_cast<size_t>(end - start)), '0', d);
  }

  void text(Directive& d) {
    auto value = args_.takeText();
    if (!value) {
      emitText(kMsgArgPlaceholder);
      return;
    }
    // A null text pointer is a present argument and prints as "(null)", unlike a missing one.
    std::string_view s = *value ? std::string_view(*value) : std::string_view("(null)");
    if (d.precision != kNoPrecision && s.size() > static_cast<size_t>(d.precision)) {
      emitText(s.substr(0, static_cast<size_t>(d.precision)));
      return;
    }
    if (d.precision == kNoPrecision) d.precision = 0;
    pad(s, ' ', d);
  }

  // Produces a field: blanks in front (right-justified), zeros up to the
  // precision, the text, the pad up to the remaining precision, blanks
  // behind (left-justified). Every character lowers the remaining width.
  void pad(std::string_view s, char padding, Directive& d) {
    // With "%6.4d" and 42, length is 2: two blanks bring the width from 6 to 4, two zeros bring
    // the precision from 4 to 2, then the digits follow, giving "  0042".
    const int length = static_cast<int>(s.size());
    int width = d.width;
    int precision = d.precision;
    auto out = [&](char c) {
      emit(c);
      --width;
    };
    if (!d.left)
      while (std::max(length, precision) < width) out(' ');
    if (padding == '0')
      for (; length < precision; --precision) out('0');
    for (char c : s) out(c);
    // Does nothing after zero padding, which has already lowered the precision to the length.
    for (; length < precision; --precision) out(padding);
    if (d.left)
      while (width > 0) out(' ');
  }

  Put put_;
  MsgArgCursor args_;
  int count_ = 0;
};

template <typename Put>
int formatWith(Put put, const char* format, MsgArgs args) {
  return Formatter<Put>(put, args).run(format);
}

}  // namespace

int utFprintfPack(Stream* stream, const char* format, MsgArgs args) {
  // The cast keeps bytes above 127 from reaching the stream as negative values.
  return formatWith([stream](char c) { strmPutc(static_cast<unsigned char>(c), stream); }, format, args);
}

int utFprintf(Stream* stream, const char* format, std::initializer_list<MsgArg> args) {
  // The argument list lives until this call returns, so passing a view of it is enough.
  return utFprintfPack(stream, format, MsgArgs(args.begin(), args.size()));
}

int utSprintfAllocPack(const char* format, MsgArgs args) {
  std::string text;
  int count = formatWith([&text](char c) { text += c; }, format, args);
  // The text is collected first and written in one call; after an unknown conversion the part
  // before it is still written, though the result is -1.
  osWriteStdout(text.data(), text.size());
  return count;
}

int utSprintfAlloc(const char* format, std::initializer_list<MsgArg> args) {
  return utSprintfAllocPack(format, MsgArgs(args.begin(), args.size()));
}
