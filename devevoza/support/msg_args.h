// The arguments of a numbered message, a message format and the runtime's
// formatted output: a pack of values, each tagged with its kind, consumed
// one per directive. A directive that meets an argument of another kind, or
// no argument at all, prints kMsgArgPlaceholder instead of reading memory
// the caller never passed.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class MsgArgKind : uint8_t { Signed, Unsigned, Real, Text, Pointer };

struct MsgArg {
  MsgArgKind kind;
  union {
    int64_t s;
    uint64_t u;
    double d;
    const char* text;
    const void* pointer;
  };

  template <std::signed_integral T>
    requires(!std::same_as<T, char>)
  MsgArg(T value) : kind(MsgArgKind::Signed), s(value) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  MsgArg(T value) : kind(MsgArgKind::Unsigned), u(value) {}
  MsgArg(bool value) : kind(MsgArgKind::Signed), s(value ? 1 : 0) {}
  // A single character travels as its code, as a C vararg would.
  MsgArg(char value) : kind(MsgArgKind::Signed), s(static_cast<unsigned char>(value)) {}
  MsgArg(double value) : kind(MsgArgKind::Real), d(value) {}
  MsgArg(const char* value) : kind(MsgArgKind::Text), text(value) {}
  MsgArg(char* value) : kind(MsgArgKind::Text), text(value) {}
  // The text must outlive the call that receives the pack.
  MsgArg(const std::string& value) : kind(MsgArgKind::Text), text(value.c_str()) {}
  MsgArg(const void* value) : kind(MsgArgKind::Pointer), pointer(value) {}
};

using MsgArgs = std::span<const MsgArg>;

inline constexpr std::string_view kMsgArgPlaceholder = "<?>";

// Reads a pack from the front, one argument per directive. Every take
// consumes one argument, matched or not, so that one wrong argument does not
// shift the ones after it.
class MsgArgCursor {
 public:
  explicit MsgArgCursor(MsgArgs args) : args_(args) {}

  // Integer directives (d, i, u, o, x, X, c): signed or unsigned arguments.
  std::optional<int64_t> takeInteger();
  // Floating directives (f, e, g).
  std::optional<double> takeReal();
  // The text directive (s); a null text is a matched argument.
  std::optional<const char*> takeText();
  // The pointer directive (p): pointers and texts.
  std::optional<const void*> takePointer();

  size_t remaining() const { return args_.size() - next_; }

 private:
  const MsgArg* take();

  MsgArgs args_;
  size_t next_ = 0;
};
