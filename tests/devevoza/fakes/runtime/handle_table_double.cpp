// Test double of the handle table, in a file of its own so that a program
// links it or the real table (kv_dvz_values) without the two clashing.
#include "devevoza/runtime/handle_table.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int hdlTableInit() { return static_cast<int>(answer("hdlTableInit", 0, {})); }

uint32_t hdlAdd(void* object, int32_t tag) {
  return static_cast<uint32_t>(answer("hdlAdd", 0, {arg(object), arg(tag)}));
}

uint32_t hdlGetOrAdd(void* object, int32_t tag) {
  return static_cast<uint32_t>(answer("hdlGetOrAdd", 0, {arg(object), arg(tag)}));
}

void* hdlResolve(uint32_t number) {
  answer("hdlResolve", 0, {arg(number)});
  return nullptr;
}

int hdlIsValid(uint32_t number) { return static_cast<int>(answer("hdlIsValid", 0, {arg(number)})); }

int32_t hdlTag(uint32_t number) { return static_cast<int32_t>(answer("hdlTag", -1, {arg(number)})); }
