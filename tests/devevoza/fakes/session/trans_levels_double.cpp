// Test double of the transaction levels the block runtime opens, ends and
// undoes: records each call, answers the scripted result of tmBlockEnd and
// the scripted dirty-buffer list, and counts the levels still open.
#include "devevoza/session/trans_levels.h"
#include "fake_calls.h"
#include "session/trans_levels_double.h"

using dvzfake::answer;
using dvzfake::arg;

namespace dvzfake {
TransLevelsState& trans_levels() {
  static TransLevelsState state;
  return state;
}
}  // namespace dvzfake

int tmPushLevel(bool transaction) {
  dvzfake::TransLevelsState& state = dvzfake::trans_levels();
  ++state.depth;
  ++state.counter;
  if (state.recording) answer("tmPushLevel", 0, {arg(transaction)});
  return state.counter;
}

int tmBlockEnd(int level) {
  dvzfake::TransLevelsState& state = dvzfake::trans_levels();
  const int result = state.recording ? static_cast<int>(answer("tmBlockEnd", 0, {arg(level)})) : 0;
  // After an error the level stays, as the real stack does.
  if (result == 0 && state.depth > 0) --state.depth;
  return result;
}

void bfrej(int restore, int level) {
  dvzfake::TransLevelsState& state = dvzfake::trans_levels();
  if (state.recording) answer("bfrej", 0, {arg(restore), arg(level)});
  if (state.depth > 0) --state.depth;
}

// The scripted answer is the address of a null-ended buffer list.
RecordBuffer** tmCollectDirtyBuffers() {
  dvzfake::TransLevelsState& state = dvzfake::trans_levels();
  if (!state.recording) return nullptr;
  return reinterpret_cast<RecordBuffer**>(static_cast<intptr_t>(answer("tmCollectDirtyBuffers", 0, {})));
}
