// Finds and steps of an index cursor on a virtual system table: its rows
// are numbered from 1 to the table's last row (`vstGetHighRow`); a bracket
// bound is the row number in a bound key's first component.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/vst/vst.h"

struct DsmContext;

inline constexpr int kVstFirst = 1;
inline constexpr int kVstLast = 2;
inline constexpr int kVstPastTable = 3;

// An index cursor on a virtual table: the table and its current row.
struct VstCursor {
  int table = 0;
  int32_t row = 0;
};

// The first (kVstFirst) or last (kVstLast) row inside the bounds (stored
// keys; an empty one does not bound). A bound whose last four bytes are
// 00 FF FF 00 stands just after its row, any other just before it. 0 with
// the row in `*row` and the cursor, or -1214 when there is none.
int cxVstFind(DsmContext* context, VstCursor* cursor, int32_t* row, std::span<const uint8_t> low,
              std::span<const uint8_t> high, int kind);
// The row after (0x08) or before (0x10) the cursor's: 0 with the row,
// -1215 outside the bounds or the table (the cursor stays), or
// kVstPastTable when the cursor's table is not a virtual table or its row
// is past the table's last row.
int cxVstStep(DsmContext* context, VstCursor* cursor, int32_t* row, std::span<const uint8_t> low,
              std::span<const uint8_t> high, int step);
