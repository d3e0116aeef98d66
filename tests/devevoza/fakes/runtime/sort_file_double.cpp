// Test double of the sort file's name and close, an object of its own: a
// program that links the real procedure runtime (which has the sort file)
// takes the other record-runtime doubles without these.
#include "devevoza/runtime/records.h"
#include "fake_calls.h"

using dvzfake::answer;

const char* srtFileName() {
  answer("srtFileName", 0, {});
  return dvzfake::scripted_c_text("srtFileName");
}

void srtFileClose() {
  answer("srtFileClose", 0, {});
}
