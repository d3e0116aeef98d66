// The parameter parser's double: records each call and answers what the
// test scripted. A file of its own, so that a test program can link the
// real parser with the other session doubles.
#include <string>

#include "devevoza/session/startup.h"
#include "fake_calls.h"

using dvzfake::answer;

int drargsParse(char** words, int flags) {
  return static_cast<int>(answer("drargsParse", 0, {static_cast<const void*>(words), flags}));
}
int drargsParseString(const char* text, size_t length, int flags) {
  return static_cast<int>(answer("drargsParseString", 0, {std::string(text, length), flags}));
}
int drargsCheck(int mode) { return static_cast<int>(answer("drargsCheck", 0, {mode})); }
