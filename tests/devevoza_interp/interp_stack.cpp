// What the fixture needs of the temporary stack, value cells and variable
// records, whose headers cannot sit beside the r-code layouts (both name
// the data types).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/var_record.h"
#include "devevoza/support/temp_stack.h"
// Declared in interp_fixture.h, which reads the r-code layouts.

namespace dvztest {

void interpTempStackStart() {
  if (!tstkBounds().bottom) tstkCreate();
}

namespace {

// A variable record behind a variable-record buffer: descriptors, then one
// cell with room for 64 value bytes per variable.
struct Variables {
  std::vector<uint8_t> bytes;
  picb image{};
  BufferDesc buffer{};
};
constexpr size_t kCellRoom = 64;
std::vector<std::unique_ptr<Variables>>& kept() {
  static std::vector<std::unique_ptr<Variables>> all;
  return all;
}
ValueCell* cellOf(RecordBuffer* record, int v) {
  auto* bytes = static_cast<uint8_t*>(bfDesc(record)->variables);
  VarDescriptor d;
  std::memcpy(&d, bytes + 4 * (v - 1), sizeof d);
  return reinterpret_cast<ValueCell*>(bytes + d.offset);
}

}  // namespace

RecordBuffer* interpVariablesMake(const std::vector<uint8_t>& types) {
  auto variables = std::make_unique<Variables>();
  const size_t count = types.size() + 1;  // variables are numbered from 2
  const size_t head = (4 * count + 7) & ~size_t{7};
  variables->bytes.assign(head + types.size() * (kItemHeader + kCellRoom), 0);
  uint8_t* bytes = variables->bytes.data();
  const VarDescriptor first{0, static_cast<int16_t>(count)};
  std::memcpy(bytes, &first, sizeof first);
  for (size_t i = 0; i < types.size(); ++i) {
    const auto offset = static_cast<uint16_t>(head + i * (kItemHeader + kCellRoom));
    const VarDescriptor d{offset, 0};
    std::memcpy(bytes + 4 * (i + 1), &d, sizeof d);
    auto* cell = reinterpret_cast<ValueCell*>(bytes + offset);
    cell->type = types[i];
    cell->capacity = kCellRoom - 8;
    cell->flags = kCellUnknown;
  }
  variables->buffer.image = &variables->image;
  variables->buffer.status = kBufferVariableRecord;
  variables->buffer.variables = bytes;
  RecordBuffer* record = bfRecordBuffer(&variables->buffer);
  kept().push_back(std::move(variables));
  return record;
}

void interpVariablesFree() {
  for (auto& variables : kept()) varRecordClear(static_cast<VariableRecord*>(variables->buffer.variables));
  kept().clear();
}

std::string interpCellShown(const ValueCell* cell) {
  if (cell->flags & kCellUnknown) return "? type " + std::to_string(cell->type);
  if (cell->type == kTypeCharacter)
    return "\"" + std::string(reinterpret_cast<const char*>(cell->value), static_cast<size_t>(cell->length)) + "\"";
  return std::to_string(cellGet<int32_t>(cell)) + " type " + std::to_string(cell->type);
}

std::string interpVariableShown(RecordBuffer* record, int v) { return interpCellShown(cellOf(record, v)); }

void interpVariableSetInt(RecordBuffer* record, int v, int32_t value) {
  cellSetScalar(cellOf(record, v), kTypeInteger, value);
}

ValueCell* interpIntCell(int32_t value) {
  auto* cell = static_cast<ValueCell*>(tstkAllocZ(sizeof(ValueCell)));
  cellSetScalar(cell, kTypeInteger, value);
  return cell;
}

ValueCell* interpTextCell(const char* text) {
  const size_t length = std::strlen(text);
  auto* cell = static_cast<ValueCell*>(tstkAllocZ(kItemHeader + length + 8));
  cell->type = kTypeCharacter;
  cell->length = static_cast<int16_t>(length);
  cell->capacity = static_cast<uint16_t>(length + 8 - 8);
  std::memcpy(cell->value, text, length);
  return cell;
}

ValueCell* interpUntypedUnknown() {
  auto* cell = static_cast<ValueCell*>(tstkAllocZ(sizeof(ValueCell)));
  cell->type = 111;
  cell->flags = kCellUnknown;
  return cell;
}

const void* interpTempTop() {
  void* top = tstkAlloc(0);
  tstkRelease(top);
  return top;
}

}  // namespace dvztest

// The session's terminal name, which the start-up sets: the database
// access layer reads it when a database type connects.
const char* rtTerminalName() { return "batch"; }

// The access layer reaches the interpreter's expression entry only when it
// validates a record, which these tests never ask for; the runtime double
// that has it would bring a second statement table into the program.
ValueCell* exprEval(CompiledExpr*) {
  ADD_FAILURE() << "exprEval: no record validation runs in these tests";
  return nullptr;
}
