// The double of the message layer: records every message (number or format
// and arguments). It is an object of its own so that a test program of the
// real message layer links that instead and still takes the other doubles.
#include "devevoza/session/messages.h"
#include "fake_calls.h"

void msgn(int number, std::initializer_list<MsgArg> args) {
  msgnPack(number, MsgArgs(args.begin(), args.size()));
}
void msgnPack(int number, MsgArgs args) { dvzfake::record_pack("msgn", number, args); }

void msgt(const char* format, std::initializer_list<MsgArg> args) {
  msgtPack(format, MsgArgs(args.begin(), args.size()));
}
void msgtPack(const char* format, MsgArgs args) {
  dvzfake::Call call{"msgt", {std::string(format ? format : "(null)")}};
  for (const MsgArg& arg : args) call.args.push_back(dvzfake::value_of(arg));
  dvzfake::record_call(std::move(call));
}

void msgSetDescriptorName(const char* name, int fd) { dvzfake::record("msgSetDescriptorName", {name, fd}); }
int msgSetOption(int option, const void* value) {
  const bool text = option == 1 || option == 4 || option == 6;
  return static_cast<int>(dvzfake::answer(
      "msgSetOption", 0, {option, text && value ? MsgArg(static_cast<const char*>(value)) : MsgArg(value)}));
}

int rtSetCallbacks(const MsgCallbacks*, const MsgRegistration*, int thread) {
  return static_cast<int>(dvzfake::answer("rtSetCallbacks", 0, {thread}));
}

// The open message file's path is scripted as the text "msgCtxText".
const char* msgCtxText(int kind) {
  dvzfake::record("msgCtxText", {kind});
  const char* path = dvzfake::scripted_c_text("msgCtxText");
  return kind == 1 && path ? path : "";
}
