// The code-page table lookup of the session double, apart from the rest so
// that a test program may link the real code-page tables instead.
#include "devevoza/session/codepage.h"
#include "fake_calls.h"

int cpFindTable(const char* source, const char* target, int options, const CpTable** table) {
  if (table) *table = nullptr;
  return static_cast<int>(dvzfake::answer("cpFindTable", 0, {source, target, options}));
}
