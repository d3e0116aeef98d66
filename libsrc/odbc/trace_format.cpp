/*
 * Expands a printf-like format from a list of typed arguments instead of varargs. Trace_FormatArgs
 * walks the format, gives the next argument and its conversion letter to render, and pads the
 * result to the field width. Numbers are turned into digits from their raw bits, cut to the
 * argument's own width where they are shown unsigned.
 */
#include "odbc/trace_format.h"

#include <charconv>
#include <cstring>

namespace {

uint64_t unsigned_bits(const TraceArg& arg) {
  // A sign-extended -1 of width 16 becomes 0xFFFF. Width 64 skips the mask because shifting by 64
  // is undefined.
  return arg.width >= 64 ? arg.bits : arg.bits & ((uint64_t{1} << arg.width) - 1);
}

std::string to_text(uint64_t value, int base) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  return std::string(buffer, result.ptr);
}

std::string render(const TraceArg& arg, char conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
      // Subtracting from 0 in unsigned arithmetic gives the magnitude without overflow, even for
      // the smallest int64_t.
      if (arg.kind == TraceArg::Signed && static_cast<int64_t>(arg.bits) < 0)
        return std::string("-").append(to_text(0 - arg.bits, 10));
      return to_text(unsigned_bits(arg), 10);
    case 'u':
      return to_text(unsigned_bits(arg), 10);
    case 'c':
      return std::string(1, static_cast<char>(arg.bits));
    case 'x':
      return to_text(unsigned_bits(arg), 16);
    default:  // 'X', 'p'
      return Trace_Hex(unsigned_bits(arg));
  }
}

}  // namespace

std::string Trace_Hex(uint64_t value) {
  std::string text = to_text(value, 16);
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Trace_FormatArgs(std::string_view format, std::initializer_list<TraceArg> args,
                             size_t maxLength) {
  std::string out;
  const TraceArg* next = args.begin();
  size_t i = 0;
  while (i < format.size() && out.size() < maxLength) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool zero_pad = false;
    bool left = false;
    while (i < format.size() && std::strchr("-+ #0", format[i])) {
      zero_pad |= format[i] == '0';
      left |= format[i] == '-';
      ++i;
    }
    size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
      width = width * 10 + static_cast<size_t>(format[i++] - '0');
    while (i < format.size() && std::strchr("hlLqjzt", format[i])) ++i;
    if (i >= format.size()) break;
    char conversion = format[i++];
    // When the arguments run out, a question mark stands in and nothing past the list is read.
    std::string value = next != args.end() ? render(*next++, conversion) : std::string("?");
    if (value.size() < width) {
      size_t pad = width - value.size();
      if (left)
        value.append(pad, ' ');
      else
        value.insert(0, pad, zero_pad ? '0' : ' ');
    }
    out += value;
  }
  // The loop tests the length only between pieces, so the last one may overshoot and is trimmed
  // here.
  if (out.size() > maxLength) out.resize(maxLength);
  return out;
}
