// Test double of the compiler's key-bracket builder, for programs that do
// not link the SQL statement compilers.
#include "devevoza/compiler/compiler.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

KeyBracket* smNewKeyBracket(int table, int index, const void* keyValue) {
  answer("smNewKeyBracket", 0, {arg(table), arg(index), arg(keyValue)});
  return nullptr;
}
