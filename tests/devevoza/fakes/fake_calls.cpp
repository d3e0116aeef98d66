/*
 * Keeps one process-wide log of calls and the scripts that steer them. For each call, answer logs
 * the name and arguments, runs the action scripted for that name, then takes the result from the
 * name's queue or returns the fallback. Tests fill the queues, texts and actions beforehand and
 * read the log afterwards, and reset drops all of it. Nothing here locks, so calls must come from
 * one thread at a time.
 */
#include "fake_calls.h"

#include <deque>
#include <map>

namespace dvzfake {
namespace {

struct Script {
  int64_t result = 0;
  int times = -1;
};

// The transparent comparator lets the maps be searched with a string_view without building a
// string first.
struct State {
  std::vector<Call> calls;
  std::map<std::string, std::deque<Script>, std::less<>> results;
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::function<void()>, std::less<>> actions;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

Value value_of(const MsgArg& arg) {
  switch (arg.kind) {
    case MsgArgKind::Signed:
      return arg.s;
    case MsgArgKind::Unsigned:
      return arg.u;
    case MsgArgKind::Real:
      return arg.d;
    case MsgArgKind::Text:
      return std::string(arg.text ? arg.text : "(null)");
    case MsgArgKind::Pointer:
      return arg.pointer;
  }
  return int64_t{0};
}

void record_call(Call call) { state().calls.push_back(std::move(call)); }

void record(std::string_view name, std::initializer_list<MsgArg> args) {
  Call call{std::string(name), {}};
  for (const MsgArg& arg : args) call.args.push_back(value_of(arg));
  record_call(std::move(call));
}

void record_pack(std::string_view name, int64_t first, MsgArgs rest) {
  Call call{std::string(name), {first}};
  for (const MsgArg& arg : rest) call.args.push_back(value_of(arg));
  record_call(std::move(call));
}

int64_t answer(std::string_view name, int64_t fallback, std::initializer_list<MsgArg> args) {
  record(name, args);
  State& s = state();
  if (auto action = s.actions.find(name); action != s.actions.end()) {
    std::function<void()> run = action->second;  // the action may rescript
    run();
  }
  // Looked up only after the action has run, so a result the action scripts already applies to
  // this call.
  auto scripted = s.results.find(name);
  if (scripted == s.results.end() || scripted->second.empty()) return fallback;
  Script& next = scripted->second.front();
  int64_t result = next.result;
  // Only a positive count is used up: after script(name, 5, 2) and script(name, 7), the calls
  // answer 5, 5 and then 7 for good. An entry with -1 stays in front, so entries queued behind it
  // wait until reset.
  if (next.times > 0 && --next.times == 0) scripted->second.pop_front();
  return result;
}

const std::string* scripted_text(std::string_view name) {
  auto found = state().texts.find(name);
  return found == state().texts.end() ? nullptr : &found->second;
}

const char* scripted_c_text(std::string_view name) {
  const std::string* text = scripted_text(name);
  return text ? text->c_str() : nullptr;
}

void script(std::string_view name, int64_t result, int times) {
  state().results[std::string(name)].push_back({result, times});
}

void script_text(std::string_view name, std::string text) {
  state().texts[std::string(name)] = std::move(text);
}

void script_action(std::string_view name, std::function<void()> action) {
  state().actions[std::string(name)] = std::move(action);
}

const std::vector<Call>& calls() { return state().calls; }

std::vector<Call> calls_of(std::string_view name) {
  std::vector<Call> found;
  for (const Call& call : state().calls)
    if (call.name == name) found.push_back(call);
  return found;
}

std::vector<int64_t> message_numbers() {
  std::vector<int64_t> numbers;
  for (const Call& call : calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args.at(0)));
  return numbers;
}

std::vector<std::string> call_names() {
  std::vector<std::string> names;
  for (const Call& call : state().calls) names.push_back(call.name);
  return names;
}

// Assigns into the same static object, so the reference answer holds stays valid when an action
// calls reset. Pointers got from scripted_text do not survive it.
void reset() { state() = State{}; }

}  // namespace dvzfake
