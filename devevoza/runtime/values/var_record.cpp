// Program variables in a variable record: locating a variable's cell,
// reading it and assigning it, moving a cell that has outgrown its place
// into a block of its own.
#include "devevoza/runtime/var_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

// Reads and assigns variables through descriptors that lead to cells inside the record or in heap
// blocks. Both ways go through locate, which checks the number and gives back the cell together
// with the place of its offset. An assignment copies the source into the cell; if it does not fit,
// growCell gives the cell a heap block and the copy is done again. The record owns that block
// until varRecordClear frees it. A cell pointer may be stale after an assignment that made the
// cell grow.
uint8_t* bytesOf(VariableRecord* variables) { return reinterpret_cast<uint8_t*>(variables); }

VarDescriptor descriptor(VariableRecord* variables, int index) {
  VarDescriptor d;
  // Copied out as bytes, so the record's alignment does not matter and changes to the copy leave
  // the record alone.
  std::memcpy(&d, bytesOf(variables) + 4 * index, sizeof d);
  return d;
}

int variableCount(VariableRecord* variables) { return descriptor(variables, 0).extent; }

// Where a cell's u16 offset is kept: the descriptor's first half or an
// array element's entry.
struct CellPlace {
  uint8_t* offsetField;
  ValueCell* cell;
};

ValueCell* cellAt(VariableRecord* variables, uint16_t offset) {
  uint8_t* at = bytesOf(variables) + (offset & kVarOffsetMask);
  if (!(offset & kVarOwnBlock)) return reinterpret_cast<ValueCell*>(at);
  ValueCell* block;
  std::memcpy(&block, at, sizeof block);
  return block;
}

// Checks the variable number and index; the place of the cell, or a null
// cell after message 16 or 26 (the status in *status).
CellPlace locate(VariableRecord* variables, int v, int index, int* status) {
  // Number 1 is refused too: its descriptor would be the one that holds the count.
  if (v < 2 || v > variableCount(variables)) {
    msgn(kMsgVariableNumber);
    *status = 2;
    return {nullptr, nullptr};
  }
  // Variable 3 has its descriptor at byte 8. In an array, index 4 has its offset 6 bytes into the
  // element table.
  uint8_t* field = bytesOf(variables) + 4 * (v - 1);
  VarDescriptor d = descriptor(variables, v - 1);
  if (d.extent > 0) {
    if (index < 1 || index > d.extent) {
      msgn(kMsgArrayIndex, {index});
      *status = 2;
      return {nullptr, nullptr};
    }
    field = bytesOf(variables) + (d.offset & kVarOffsetMask) + 2 * (index - 1);
  }
  uint16_t offset;
  std::memcpy(&offset, field, sizeof offset);
  ValueCell* cell = cellAt(variables, offset);
  valNormalize(cell);
  *status = 0;
  return {field, cell};
}

// Gives the variable's cell a block of its own with room for an item of
// `size` bytes. False after message 444.
bool growCell(VariableRecord* variables, CellPlace& place, size_t size) {
  // Doubling leaves room for later growth: an item of 100 bytes gets a block of 200, header
  // included.
  size_t capacity = size <= kVarSmallItemLimit ? 2 * size - kItemHeader : kItemOpenRoom;
  uint16_t offset;
  std::memcpy(&offset, place.offsetField, sizeof offset);
  uint8_t* slot = bytesOf(variables) + (offset & kVarOffsetMask);
  ValueCell* block;
  if (offset & kVarOwnBlock) {
    block = static_cast<ValueCell*>(utHeapRealloc(place.cell, kItemHeader + capacity));
  } else {
    block = static_cast<ValueCell*>(utHeapAlloc(kItemHeader + capacity));
    // This must come before the pointer is stored, which overwrites the start of the old cell. The
    // fixed part is enough, because assignOne copies the value again.
    if (block) std::memcpy(block, place.cell, sizeof(ValueCell));
  }
  if (!block) {
    msgn(kMsgVariableBlock);
    return false;
  }
  block->capacity = static_cast<uint16_t>(capacity);
  std::memcpy(slot, &block, sizeof block);
  offset |= kVarOwnBlock;
  std::memcpy(place.offsetField, &offset, sizeof offset);
  place.cell = block;
  return true;
}

int assignOne(VariableRecord* variables, ValueCell* source, int v, int index) {
  int status = 0;
  CellPlace place = locate(variables, v, index, &status);
  if (!place.cell) return status;
  ValueCell* target = place.cell;
  // Conversion works on the source itself, so the caller's cell may have another type afterwards.
  if (target->type != source->type) {
    if (target->type == kTypeMemptr && source->type == kTypeInt64Slot)
      source->type = kTypeMemptr;
    else
      valConvert(source, target->type);
  }
  // Without a value just the flags go over; the target's old bytes stay behind them.
  if (!valHasValue(source)) {
    target->flags = source->flags;
    return 0;
  }
  target->flags = 0;
  if (valIs32Bit(target->type)) {
    cellSet<int32_t>(target, cellGet<int32_t>(source));
    return 0;
  }
  if (target->type == kTypeMemptr) {
    if (cellGet<int64_t>(target) != 0 && cellGet<int64_t>(target) != cellGet<int64_t>(source)) {
      msgt("%BFatal: varSetElement: memptr blocks are not built yet.", {});
      return 2;
    }
    cellSet<int64_t>(target, cellGet<int64_t>(source));
    return 0;
  }
  // 0 means copied; otherwise this is the size the item needs.
  size_t size = valCopyRaw(target, source);
  if (size != 0) {
    if (size > kItemMaxRoom) {
      msgt("Attempt to update a program variable or parameter data with more than 32000 bytes", {});
      return 2;
    }
    if (!growCell(variables, place, size)) return 2;
    // The old pointer is stale once the cell has moved.
    target = place.cell;
    if (valCopyRaw(target, source) != 0) {
      msgn(kMsgVariableBlock);
      return 2;
    }
  }
  target->attributes &= static_cast<uint8_t>(~kAttrHolderBits);
  return 0;
}

}  // namespace

int varGetValue(VariableRecord* variables, ValueCell* cell, int v, int index) {
  int status = 0;
  CellPlace place = locate(variables, v, index, &status);
  if (!place.cell) return status;
  const ValueCell* variable = place.cell;
  if (variable->type != cell->type) valConvert(cell, variable->type);
  if (!valHasValue(variable)) {
    cell->flags = variable->flags;
    return 0;
  }
  cell->flags = 0;
  if (valIs32Bit(variable->type)) {
    cellSet<int32_t>(cell, cellGet<int32_t>(variable));
    return 0;
  }
  if (variable->type == kTypeMemptr) {
    cellSet<int64_t>(cell, cellGet<int64_t>(variable));
    return 0;
  }
  // The holder bits belong to the receiving cell, so they are set aside before the copy and added
  // back after it.
  uint8_t holder = cell->attributes & kAttrHolderBits;
  if (valCopyRaw(cell, variable) != 0) {
    msgn(kMsgVariableTooLong);
    return 4;
  }
  cell->attributes |= holder;
  return 0;
}

int varSetElement(VariableRecord* variables, ValueCell* cell, int v, int index) {
  if (v >= 2 && v <= variableCount(variables)) {
    VarDescriptor d = descriptor(variables, v - 1);
    // For an extent of 5 this is index -5. A failure stops the loop, and elements already assigned
    // keep the new value.
    if (d.extent > 0 && index == -d.extent) {
      for (int element = 1; element <= d.extent; ++element) {
        int status = assignOne(variables, cell, v, element);
        if (status != 0) return status;
      }
      return 0;
    }
  }
  return assignOne(variables, cell, v, index);
}

int varSetText(VariableRecord* variables, const char* text, int length, int v, int index, bool exact) {
  size_t textLength = std::strlen(text);
  if (!exact && textLength != static_cast<size_t>(length)) {
    // Zero-filled bytes serve as a cell; the 8 extra bytes match those valPutText counts beyond
    // capacity.
    std::vector<uint8_t> storage(kItemHeader + textLength + 8);
    auto* cell = reinterpret_cast<ValueCell*>(storage.data());
    cell->capacity = static_cast<uint16_t>(std::min<size_t>(textLength, kItemOpenRoom));
    if (!valPutText(cell, text, textLength)) return 2;
    return varSetElement(variables, cell, v, index);
  }
  // The in-place copy never reads past the text, whatever length was given.
  if (textLength < static_cast<size_t>(std::max(length, 0))) return 0;
  if (v < 2 || v > variableCount(variables)) return 0;
  VarDescriptor d = descriptor(variables, v - 1);
  // Tested before locate, which would send a message for a bad array index; here it is passed over
  // in silence with 0.
  if ((d.extent > 0 && (index < 1 || index > d.extent)) || (d.extent == 0 && index != 0)) return 0;
  int status = 0;
  CellPlace place = locate(variables, v, index, &status);
  if (!place.cell || place.cell->length != length) return 0;
  place.cell->flags = 0;
  // The length is unchanged and no NUL is written, so what follows the text stays as it was.
  std::memcpy(cellBytes(place.cell), text, static_cast<size_t>(length));
  return 0;
}

void varRecordClear(VariableRecord* variables) {
  auto release = [&](uint8_t* field) {
    uint16_t offset;
    std::memcpy(&offset, field, sizeof offset);
    if (!(offset & kVarOwnBlock)) return;
    utHeapFree(cellAt(variables, offset));
    // With the bit cleared and the pointer zeroed, a second call finds nothing to free.
    offset &= kVarOffsetMask;
    std::memset(bytesOf(variables) + offset, 0, sizeof(void*));
    std::memcpy(field, &offset, sizeof offset);
  };
  for (int v = 2; v <= variableCount(variables); ++v) {
    VarDescriptor d = descriptor(variables, v - 1);
    if (d.extent == 0) {
      release(bytesOf(variables) + 4 * (v - 1));
    } else {
      // An array's own offset leads to the element table, not to a cell, so the elements' entries
      // are released instead.
      for (int i = 0; i < d.extent; ++i) release(bytesOf(variables) + (d.offset & kVarOffsetMask) + 2 * i);
    }
  }
}
