// Typed formatting of trace lines. Call arguments are captured with their
// own types, so pointers, handles and SQLLEN values are printed at their full
// 64-bit width whatever the printf-style format text says (%lX, %08lX, %u).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

struct TraceArg {
  enum Kind { Signed, Unsigned, Pointer } kind;
  uint64_t bits;  // the value; signed values sign-extended
  int width;      // in bits
};

template <typename T>
TraceArg trace_arg(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return {TraceArg::Pointer, reinterpret_cast<uintptr_t>(value), 64};
  } else if constexpr (std::is_enum_v<T>) {
    return trace_arg(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "trace arguments are integers or pointers");
    constexpr int width = static_cast<int>(sizeof(T) * 8);
    if constexpr (std::is_signed_v<T>)
      return {TraceArg::Signed, static_cast<uint64_t>(static_cast<int64_t>(value)), width};
    else
      return {TraceArg::Unsigned, static_cast<uint64_t>(value), width};
  }
}

// Formats the arguments with a printf-style format text: each conversion
// (%d %i %u %x %X %p %c with any flags, width and length letters) takes the
// next argument; "%%" is a percent sign. The result is cut to maxLength.
std::string Trace_FormatArgs(std::string_view format, std::initializer_list<TraceArg> args,
                             size_t maxLength = 250);

// Upper-case hexadecimal without leading zeros ("0" for 0).
std::string Trace_Hex(uint64_t value);
