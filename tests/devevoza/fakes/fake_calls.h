// The recording and scripting core shared by the test doubles of the
// runtime's neighbours. Every double records its calls here (name and
// arguments) and answers what the test scripted, or its neutral answer.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "devevoza/support/msg_args.h"

struct EsqlSession;

namespace dvzfake {

// One recorded argument: integers, reals, texts (copied) and addresses.
using Value = std::variant<int64_t, uint64_t, double, std::string, const void*>;

struct Call {
  std::string name;
  std::vector<Value> args;
};

// Converts what the doubles pass; texts are copied (null becomes "(null)").
Value value_of(const MsgArg& arg);

// Any argument of a double as a recorded value: numbers and texts as
// themselves, other pointers and records by address.
template <typename T>
MsgArg arg(const T& value) {
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
    return MsgArg(value);
  else if constexpr (std::is_enum_v<T>)
    return MsgArg(static_cast<int64_t>(value));
  else if constexpr (std::is_arithmetic_v<T>)
    return MsgArg(value);
  else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
    return MsgArg(reinterpret_cast<const void*>(value));
  else if constexpr (std::is_pointer_v<T>)
    return MsgArg(static_cast<const void*>(value));
  else
    return MsgArg(static_cast<const void*>(&value));
}

// Records a call.
void record_call(Call call);
void record(std::string_view name, std::initializer_list<MsgArg> args = {});
void record_pack(std::string_view name, int64_t first, MsgArgs rest);

// Records a call and returns the scripted result, or `fallback`. Runs the
// scripted action first when there is one (which may throw, as the real
// routine might unwind).
int64_t answer(std::string_view name, int64_t fallback, std::initializer_list<MsgArg> args = {});
// The scripted text of a routine that answers a text, or null.
const std::string* scripted_text(std::string_view name);
// The same as a C string, or null.
const char* scripted_c_text(std::string_view name);

// The next `times` calls of `name` answer `result` (every call with -1).
void script(std::string_view name, int64_t result, int times = -1);
void script_text(std::string_view name, std::string text);
// Runs `action` on every call of `name` (before it answers).
void script_action(std::string_view name, std::function<void()> action);

const std::vector<Call>& calls();
// The calls of one routine, in order.
std::vector<Call> calls_of(std::string_view name);
// The numbers of the messages reported through msgn, in order.
std::vector<int64_t> message_numbers();
// The names of the recorded calls, in order.
std::vector<std::string> call_names();
// Forgets every call and every script.
void reset();

// The embedded-SQL double's session without its start-up: made when `open`,
// removed otherwise (defined with that double).
EsqlSession* esql_session(bool open);

}  // namespace dvzfake
