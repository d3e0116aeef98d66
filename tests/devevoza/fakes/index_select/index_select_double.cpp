// Test double of the compiler's bracket-plan entry, apart from the other
// compiler entries: a program that links the real index selection leaves
// this one out, so which definition it gets never depends on link order.
#include "devevoza/compiler/compiler.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int cmpIndexSelect(TermNode* node, BufferEntry* buffer, FetchSpec* companion, const char* typeName,
                   QueryEntry* query, BracketBlock* block) {
  return static_cast<int>(answer("cmpIndexSelect", 0, {arg(node), arg(buffer), arg(companion), arg(typeName),
                                                       arg(query), arg(block)}));
}
