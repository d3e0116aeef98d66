// Test double of the numeric separators' setter, in a file of its own so
// that a program links it or the real one (kv_dvz_values) without a clash.
#include "devevoza/runtime/display_format.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int numFormatSet(const char* thousands, const char* decimal) {
  return static_cast<int>(answer("numFormatSet", 0, {arg(thousands), arg(decimal)}));
}
