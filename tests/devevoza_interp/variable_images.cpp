// The cell side of the variable-record tests (see variable_images.h).
#include "variable_images.h"

#include <cstring>

#include "devevoza/runtime/records.h"
#include "devevoza/runtime/values.h"
#include "devevoza/runtime/var_record.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {

namespace {
// The cast is unchecked: the record must be one that holds variables.
VariableRecord* recordOf(RecordBuffer* record) {
  return static_cast<VariableRecord*>(bfDesc(record)->variables);
}
}  // namespace

// Builds the cell on the temporary stack and copies out its bytes before the release, after which
// the cell must not be read.
std::vector<uint8_t> varImageCell(uint8_t type, const char* text) {
  ValueCell* cell = tstkOpenItem();
  cell->type = type;
  if (type == kTypeCharacter && std::strcmp(text, "?") != 0) valSetString(cell, text);
  else valFromString(cell, text, nullptr, 0);
  // Set again so that the image carries the requested type, whatever the call above left in the
  // cell.
  cell->type = type;
  const size_t size = itemDataSize(cell);
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), cell, size);
  tstkRelease(cell);
  auto* copy = reinterpret_cast<ValueCell*>(bytes.data());
  // The copy has room for its value bytes only, so its capacity is cut to the size less the
  // header.
  copy->capacity = static_cast<uint16_t>(size - kItemHeader);
  return bytes;
}

std::string varShown(RecordBuffer* record, int v, int index) {
  constexpr size_t kRoom = 1024;
  auto* cell = static_cast<ValueCell*>(tstkAllocZ(kItemHeader + kRoom));
  cell->capacity = kRoom;
  // An untyped unknown takes the variable's type without a conversion.
  cell->type = 111;
  cell->flags = kCellUnknown;
  std::string out;
  if (const int status = varGetValue(recordOf(record), cell, v, index); status != 0) {
    out = "error " + std::to_string(status);
  } else if (cell->flags & kCellUnknown) {
    out = "?:" + std::to_string(cell->type);
  } else if (cell->type == kTypeCharacter) {
    // The text is taken by the cell's length, not up to a terminator.
    out = std::string(reinterpret_cast<const char*>(cell->value), static_cast<size_t>(cell->length)) + ":1";
  } else {
    char text[kRoom];
    // A failed conversion shows as "(unshown)", so the test sees a mismatch instead of stale text.
    out = (valToCharDefault(cell, text, sizeof text) == 0 ? std::string(text) : std::string("(unshown)")) + ":" +
          std::to_string(cell->type);
  }
  tstkRelease(cell);
  return out;
}

// The text may be at most 32767 bytes, since the cell keeps its length in a signed 16-bit field.
// The status is taken before the cell is released.
int varAssignText(RecordBuffer* record, int v, int index, const char* text) {
  const size_t length = std::strlen(text);
  auto* cell = static_cast<ValueCell*>(tstkAllocZ(kItemHeader + length + 8));
  cell->type = kTypeCharacter;
  cell->length = static_cast<int16_t>(length);
  cell->capacity = static_cast<uint16_t>(length + 8);
  std::memcpy(cell->value, text, length);
  const int status = varSetElement(recordOf(record), cell, v, index);
  tstkRelease(cell);
  return status;
}

}  // namespace dvztest
