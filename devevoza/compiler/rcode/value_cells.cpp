// Initial values as value cells and their stored form in a record image.
#include "devevoza/compiler/rcode/value_cells.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/values.h"
#include "devevoza/support/temp_stack.h"

namespace {

// The stored type of a value cell's type, and how its value is taken.
enum class Take { Bytes, Long, DayNumber, Logical, Decimal };
// Ties a cell type to its record type and to how cmpTemplateField reads the value. The two are
// separate because a date and an integer are both stored as kRecLong, yet only the date is
// shifted.
struct StoredType {
  uint8_t cellType;
  int recordType;
  Take take;
};
constexpr StoredType kStoredTypes[] = {
    {kTypeCharacter, kRecCharacter, Take::Bytes}, {kTypeDate, kRecLong, Take::DayNumber},
    {kTypeLogical, kRecBool, Take::Logical},      {kTypeInteger, kRecLong, Take::Long},
    {kTypeDecimal, kRecDecimal, Take::Decimal},   {kTypeRecid, kRecLong, Take::Long},
    {kTypeRaw, kRecRaw, Take::Bytes},             {kTypeHandle, kRecLong, Take::Long},
    {kTypeMemptr, kRecLong, Take::Long},          {kTypeRowid, kRecRaw, Take::Bytes},
    {kTypeComHandle, kRecLong, Take::Long},
};

}  // namespace

ValueCell* cmpInitialCell(int type, const char* text, bool asWritten, const char* parseFormat) {
  // The open item is the newest on the stack: releasing it releases all.
  ValueCell* cell = tstkOpenItem();
  cell->type = static_cast<uint8_t>(type);
  int status;
  if (asWritten) {
    status = valSetString(cell, text);
    // Set again after the store, so the cell carries the caller's type, such as RAW, whatever type
    // valSetString leaves in it.
    cell->type = static_cast<uint8_t>(type);
  } else {
    status = valFromString(cell, text, parseFormat, 0);
  }
  ValueCell* copy = nullptr;
  if (status == 0) {
    const size_t size = itemDataSize(cell);
    copy = static_cast<ValueCell*>(sessAllocCompile(size));
    std::memcpy(copy, cell, size);
    // The copy has room for its own data alone, so its capacity becomes the bytes behind the
    // header instead of the figure copied from the stack item.
    copy->capacity = static_cast<uint16_t>(size - kItemHeader);
  }
  // Released only once the copy is made, and after a refused conversion too, so neither path
  // leaves the item on the stack.
  tstkRelease(cell);
  return copy;
}

size_t cmpCellSize(const ValueCell* cell) { return itemDataSize(cell); }

int cmpTemplateField(uint8_t* record, int capacity, int* size, int position, int element, ValueCell* cell) {
  const StoredType* row = std::find_if(std::begin(kStoredTypes), std::end(kStoredTypes),
                                       [cell](const StoredType& r) { return r.cellType == cell->type; });
  if (row == std::end(kStoredTypes)) return kRecBadType;
  RecFieldValue value{};
  value.type = row->recordType;
  // An unknown value passes just its type and the indicator; the cell's value is not read and the
  // rest stays zero.
  if (!cellHasValue(cell)) {
    value.indicator = kRecUnknown;
  } else {
    switch (row->take) {
      case Take::Bytes: {
        const auto length = static_cast<uint32_t>(cell->length);
        value.value.bytes = RecBytes{cell->value, length, length};
        break;
      }
      case Take::Long: value.value.integer = cellGet<int32_t>(cell); break;
      // Dates are shifted to the record format's day count: a cell holding kRecDayBase + 10 is
      // stored as 10.
      case Take::DayNumber: value.value.integer = cellGet<int32_t>(cell) - kRecDayBase; break;
      case Take::Logical: value.value.logical = cellGet<int32_t>(cell) != 0 ? 1 : 0; break;
      case Take::Decimal:
        value.value.decimal = RecDecimal{decSign(cell), decCount(cell), decScale(cell), decDigits(cell)};
        break;
    }
  }
  return recPutField(record, capacity, size, position, element, &value);
}
