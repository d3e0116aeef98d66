// Test double of what the expression functions ask the interpreter about
// queries and buffers (NUM-RESULTS and its kin, LDBNAME of a buffer): a
// library of its own, for programs that evaluate expressions without the
// interpreter.
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/query_facts.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

const char* rnBufferDatabaseName(int16_t number) {
  answer("rnBufferDatabaseName", 0, {arg(number)});
  return dvzfake::scripted_c_text("rnBufferDatabaseName");
}

// The facts a test scripts through an action on the call's second
// argument; -1 (no such query) when the answer says so.
int rnQueryFacts(const char* name, QueryFacts* facts) {
  *facts = QueryFacts{};
  return static_cast<int>(answer("rnQueryFacts", 0, {arg(name), arg(facts)}));
}
