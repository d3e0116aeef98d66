// The entries that compile a tree and store its cells where the statement
// compilers want them: the expression segment, the action segment or the
// compile arena.
#include <cstring>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/runtime/segment_lists.h"

// Compiles an expression tree at the end of the shared code buffer and, for callers that want to
// keep the cells, copies them into the chosen storage. The two storing entries note the buffer top
// first and release back to that mark on each return path, so the buffer is only their workspace.
// cgOperand and cgCodeLength instead leave their cells in place, for the caller to build on or
// release.
static_assert(kCellOpConstant == kOpConstant && kCellOpParameter == kOpParameter && kCellOpList == kOpList &&
              kCellOpText == kOpTextString && kCellOpExtended == kOpExtended && kCellUnknownCode == kCellUnknownValue &&
              kCellDynamicCharacter == kCellNumericText);

int cgOperand(ParseNode* operand, size_t slotOffset, int stable) {
  size_t mark = cgCodeTop();
  if (cgExpr(operand, stable) != 0) return -1;
  return cgStoreLength(slotOffset, mark) ? 0 : -1;
}

void* cgCompileToEcode(ParseNode* tree) {
  size_t mark = cgCodeTop();
  void* stored = nullptr;
  if (cgExpr(tree, 0) == 0 && cgCodeTop() > mark) {
    stored = rcEcodeAlloc(cgCodeTop() - mark);
    if (stored) std::memcpy(stored, cgCodeAt(mark), cgCodeTop() - mark);
  }
  cgCodeRelease(mark);
  return stored;
}

// A failed cgExpr can leave partial cells behind, so the caller needs its own mark taken before
// the call, as cmpGenExprCode does.
int cgCodeLength(ParseNode* tree) {
  size_t mark = cgCodeTop();
  ParseNode* top = tree ? cgSkipWrappers(tree) : nullptr;
  int status = top && isInteriorNode(top) && (top->evalClass == 1 || top->evalClass == 64) ? cgFoldConstant(top)
                                                                                          : cgExpr(tree, 0);
  if (status != 0) return -1;
  return static_cast<int>(cgCodeTop() - mark);
}

void* cmpGenExprCode(ParseNode* tree, int wantedType, void*, int destination, size_t* length) {
  size_t mark = cgCodeTop();
  int compiled = cgCodeLength(tree);
  // Coercion retypes the first cell in place, so it has to come before the copy. It is skipped for
  // wantedType 0 and for an empty result, which has no first cell.
  if (compiled < 0 || (compiled > 0 && wantedType != 0 && cgCoerceCell(cgCodeAt(mark), wantedType) != 0)) {
    cgCodeRelease(mark);
    return nullptr;
  }
  void* stored = nullptr;
  size_t n = static_cast<size_t>(compiled);
  if (n > 0) {
    switch (destination) {
      case kExprToEcode: stored = rcEcodeAlloc(n); break;
      case kExprToAcode: stored = rcAcodeAlloc(n); break;
      case kExprToArena: stored = sessAllocCompile(n); break;
      default: break;
    }
    if (stored) std::memcpy(stored, cgCodeAt(mark), n);
  }
  // An empty tree, an unlisted destination and a failed allocation all give null with length 0.
  if (length) *length = stored ? n : 0;
  cgCodeRelease(mark);
  return stored;
}
