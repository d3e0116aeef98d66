/*
 * Moves a cursor over the numbered rows of a virtual table without reading an index. Both entry
 * points ask for the table's last row, turn the two bounds into one closed range with rowsInside,
 * and set the cursor only when the resulting row lies in it.
 */
#include "devevoza/dbmgr/ix/virtual_steps.h"

#include <algorithm>

#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"

namespace {

// A stored key's first component follows its header and index number.
constexpr size_t kFirstComponent = 7;

bool pastRow(std::span<const uint8_t> bound) {
  const size_t n = bound.size();
  return n >= 4 && bound[n - 4] == 0x00 && bound[n - 3] == 0xFF && bound[n - 2] == 0xFF && bound[n - 1] == 0x00;
}

int32_t boundRow(std::span<const uint8_t> bound) {
  // A bound too short to hold a first component reads as row 0, which as a low bound excludes
  // nothing and as a high bound leaves no row.
  return bound.size() > kFirstComponent ? keyComponentToLong(bound.data() + kFirstComponent) : 0;
}

// The rows inside the bounds and the table, as a closed range (empty when
// first > last).
struct Rows {
  int64_t first = 1;
  int64_t last = 0;
};

Rows rowsInside(int32_t highRow, std::span<const uint8_t> low, std::span<const uint8_t> high) {
  Rows r;
  r.last = highRow;
  // A low bound on row 5 gives first = 6 with the marker and 5 without; a high bound on row 9
  // gives last = 9 or 8. The 64-bit sums keep the largest row number from wrapping.
  if (!low.empty()) r.first = std::max<int64_t>(r.first, int64_t{boundRow(low)} + (pastRow(low) ? 1 : 0));
  if (!high.empty()) r.last = std::min<int64_t>(r.last, int64_t{boundRow(high)} - (pastRow(high) ? 0 : 1));
  return r;
}

}  // namespace

int cxVstFind(DsmContext* context, VstCursor* cursor, int32_t* row, std::span<const uint8_t> low,
              std::span<const uint8_t> high, int kind) {
  const int32_t highRow = vstGetHighRow(context, cursor->table);
  if (highRow < 1) return kCxErrNotFound;
  const Rows r = rowsInside(highRow, low, high);
  if (r.first > r.last) return kCxErrNotFound;
  cursor->row = static_cast<int32_t>(kind == kVstLast ? r.last : r.first);
  *row = cursor->row;
  return 0;
}

int cxVstStep(DsmContext* context, VstCursor* cursor, int32_t* row, std::span<const uint8_t> low,
              std::span<const uint8_t> high, int step) {
  if (!vstIsVirtualTable(cursor->table)) return kVstPastTable;
  const int32_t highRow = vstGetHighRow(context, cursor->table);
  if (cursor->row > highRow) return kVstPastTable;
  const Rows r = rowsInside(highRow, low, high);
  const int64_t next = int64_t{cursor->row} + ((step & kCxPrevious) != 0 ? -1 : 1);
  if (next < r.first || next > r.last) return kCxErrEnd;
  cursor->row = static_cast<int32_t>(next);
  *row = cursor->row;
  return 0;
}
