// The variable record of a procedure: a table of 4-byte descriptors, then
// the variables' cells. Descriptor 0's second half holds the count N;
// variable v (2..N) uses descriptor v - 1: {offset u16, extent i16}. A
// scalar's cell lies at the offset from the record's start, or, with bit 15
// set, in a block of its own whose pointer is stored at that offset. An
// array's offset leads to a table of `extent` u16 element offsets with the
// same rule.
#pragma once

#include <cstdint>

struct ValueCell;
struct VariableRecord;  // the record's bytes

struct VarDescriptor {
  uint16_t offset;
  int16_t extent;
};
static_assert(sizeof(VarDescriptor) == 4);

inline constexpr uint16_t kVarOwnBlock = 0x8000;
inline constexpr uint16_t kVarOffsetMask = 0x7FFF;
inline constexpr int kVarSmallItemLimit = 16000;  // growth doubles up to here, then takes 31984

inline constexpr int kMsgVariableNumber = 16;
inline constexpr int kMsgArrayIndex = 26;
inline constexpr int kMsgVariableTooLong = 42;
inline constexpr int kMsgVariableBlock = 444;

// Reads variable v (element `index` of an array) into the cell: 0; 2 after
// message 16 or 26; 4 after message 42 when the value does not fit the cell.
int varGetValue(VariableRecord* variables, ValueCell* cell, int v, int index);
// Assigns the cell (converted to the variable's type first) to variable v;
// an index of minus the extent assigns every element. 0; 2 after message
// 16, 26 or the 32000-byte refusal; 2 after message 444.
int varSetElement(VariableRecord* variables, ValueCell* cell, int v, int index);
// Assigns a text: with `exact` 0 and a text whose length differs from
// `length`, through a character cell and varSetElement; otherwise the
// element's bytes are overwritten in place when its present length equals
// `length` (an index of 0 for an array, above the extent, or nonzero for a
// scalar does nothing).
int varSetText(VariableRecord* variables, const char* text, int length, int v, int index, bool exact);
// Releases every variable's block of its own (the variables keep pointing
// at nothing afterwards; the record is done with).
void varRecordClear(VariableRecord* variables);
