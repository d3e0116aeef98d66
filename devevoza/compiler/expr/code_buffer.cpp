// The code buffer the cells are assembled in, the 16-bit slots and cell
// headers written into it, and the compile context as the cell writers see it.
#include <cstring>
#include <vector>

#include "devevoza/compiler/expr/code_buffer.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/session/messages.h"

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
