// The code buffer the cells are assembled in: 16-bit slots, cell headers
// and the compile context's flags as the cell writers see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devevoza/compiler/expr/expr_code.h"

// The compile context as the value-building files see it: its flag word
// (0 without a context), whether it compiles SQL, and the opcode level of
// a selection expression raised for an opcode.
uint16_t cgContextFlags();
bool cgContextSqlMode();
void cgRaiseOpcodeLevel(int opcode);

inline void cgPutU16(size_t offset, int value) {
  uint16_t v = static_cast<uint16_t>(value);
  std::memcpy(cgCodeAt(offset), &v, sizeof v);
}
inline uint16_t cgGetU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Takes a cell header of n bytes with its result type and opcode: the offset.
size_t cgTakeCell(size_t n, int type, int opcode);
// Whether a length fits a 16-bit slot; false after the compile error.
bool cgSlotFits(size_t length);
// The length of what was compiled since `mark`, stored in a 16-bit slot at
// `slotOffset`: false after the compile error of a cell passing 65535 bytes.
bool cgStoreLength(size_t slotOffset, size_t mark);
