// Test double of the text-value store, an object of its own: a program that
// links the real procedure runtime takes it without the other procedure
// entries' doubles.
#include "devevoza/runtime/procedures.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

void txtSlotSet(ValueCell* cell, const char* text) {
  answer("txtSlotSet", 0, {arg(cell), arg(text)});
}
