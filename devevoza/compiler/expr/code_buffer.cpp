// The code buffer the cells are assembled in, and the entries that compile
// a tree and store its cells where the statement compilers want them.
#include <cstring>
#include <vector>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"

static_assert(kCellOpConstant == kOpConstant && kCellOpParameter == kOpParameter && kCellOpList == kOpList &&
              kCellOpText == kOpTextString && kCellOpExtended == kOpExtended && kCellUnknownCode == kCellUnknownValue &&
              kCellDynamicCharacter == kCellNumericText);

namespace {

std::vector<uint8_t>& codeBuffer() {
  static std::vector<uint8_t> buffer;
  return buffer;
}

constexpr size_t kSlotLimit = 0xFFFF;

}  // namespace

uint16_t cgContextFlags() {
  const CompileContext* context = cmpContext();
  return context ? context->flagWord : 0;
}

bool cgContextSqlMode() {
  const CompileContext* context = cmpContext();
  return context && context->sqlMode != 0;
}

void cgRaiseOpcodeLevel(int opcode) {
  CompileContext* context = cmpContext();
  if (!context || context->opcodeLevel == 0) return;
  if (opcode > 217) {
    context->opcodeLevel = 2;
  } else if ((opcode == 126 || (opcode >= 208 && opcode <= 217)) && context->opcodeLevel < 1) {
    context->opcodeLevel = 1;
  }
}

ExprCompileSwitches& cgExprSwitches() {
  static ExprCompileSwitches switches;
  return switches;
}

size_t cgCodeTop() { return codeBuffer().size(); }

size_t cgCodeTake(size_t n) {
  std::vector<uint8_t>& buffer = codeBuffer();
  size_t at = buffer.size();
  buffer.resize(at + ((n + 3) & ~size_t{3}), 0);
  return at;
}

uint8_t* cgCodeAt(size_t offset) { return codeBuffer().data() + offset; }

void cgCodeRelease(size_t mark) {
  if (mark < codeBuffer().size()) codeBuffer().resize(mark);
}

size_t cgTakeCell(size_t n, int type, int opcode) {
  size_t at = cgCodeTake(n);
  cgCodeAt(at)[0] = static_cast<uint8_t>(type);
  cgCodeAt(at)[1] = static_cast<uint8_t>(opcode);
  return at;
}

bool cgSlotFits(size_t length) {
  if (length <= kSlotLimit) return true;
  // A slot holds 16 bits: a longer operand would be read back short.
  msgt("Expression too long to compile: an operand of %d bytes", {static_cast<int>(length)});
  return false;
}

bool cgStoreLength(size_t slotOffset, size_t mark) {
  size_t length = cgCodeTop() - mark;
  if (!cgSlotFits(length)) return false;
  cgPutU16(slotOffset, static_cast<int>(length));
  return true;
}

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
  if (length) *length = stored ? n : 0;
  cgCodeRelease(mark);
  return stored;
}
