// Scratch space of the join placement, on its own: the temporary stack's
// value types and the r-code layout both name the data types.
#include "devevoza/compiler/sql/join_order.h"

#include <cstring>

#include "devevoza/support/heap.h"
#include "devevoza/support/temp_stack.h"

void* sqlsmJoinScratchTake(size_t bytes, JoinScratch* scratch) {
  *scratch = JoinScratch{};
  scratch->mark = tstkAlloc(0);
  void* block = tstkTryAlloc(bytes);
  if (!block) block = scratch->heap = utHeapAlloc(bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void sqlsmJoinScratchGive(JoinScratch* scratch) {
  if (scratch->heap) utHeapFree(scratch->heap);
  tstkRelease(scratch->mark);
  *scratch = JoinScratch{};
}
