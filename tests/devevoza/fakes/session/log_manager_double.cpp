// The double of the log manager: the level the test scripted (0, logging
// off, by default) and every line recorded as "lgMessage".
#include "devevoza/session/log_manager.h"
#include "devevoza/session/log_sinks.h"
#include "fake_calls.h"

int lgLevel() { return static_cast<int>(dvzfake::answer("lgLevel", 0)); }

void lgMessage(const char* kind, int number, std::initializer_list<MsgArg> args) {
  dvzfake::Call call{"lgMessage", {std::string(kind), int64_t{number}}};
  for (const MsgArg& arg : args) call.args.push_back(dvzfake::value_of(arg));
  dvzfake::record_call(std::move(call));
}

// The message sinks the embedded-SQL layer registers: recorded only.
int msgDisplayText(RuntimeContext*, int route, const char* text, int length, const char*) {
  return static_cast<int>(dvzfake::answer("msgDisplayText", 0, {route, std::string(text, length)}));
}
void eventLogSink(int flags, int number, const char* text) {
  dvzfake::record("eventLogSink", {flags, number, text});
}
