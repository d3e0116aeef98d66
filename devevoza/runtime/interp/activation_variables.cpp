// The procedure's variable records at entry and exit. The NO-UNDO record
// is the initial image the compile wrote for it (slot table, then value
// cells holding the initial values), copied into the call's pool and
// given the initial texts that are set from the text segment at run time.
// The undo record's description carries only a stored-format template,
// which does not say each variable's data type: a procedure with undoable
// variables ends its entry with a fatal "not built yet" message.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/var_record.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

namespace {

constexpr uint8_t kVarDescImage = 4;
constexpr size_t kVarSlotBytes = 4;
// A value cell's header (type, length, capacity, flags and the first value
// bytes): the least a cell offset must leave room for. The cell's own
// header cannot be included beside the r-code layouts.
constexpr size_t kVarCellHeader = 16;

size_t alignVarCell(size_t offset) { return (offset + 3) & ~size_t{3}; }

uint16_t wordAt(const uint8_t* bytes, size_t at) {
  uint16_t word;
  std::memcpy(&word, bytes + at, sizeof word);
  return word;
}

// Whether a cell offset leaves room for the cell's header inside the image.
bool cellInside(uint16_t offset, size_t slotLength, size_t imageLength) {
  return offset >= slotLength && offset + kVarCellHeader <= imageLength;
}

// Whether every slot of the image leads to cells inside it: the count in
// the first slot covers the slot table, each array's element table lies in
// the slot area, each cell after it. A compile never writes anything else,
// so a failure means a damaged procedure.
bool imageSound(const uint8_t* image, size_t slotLength, size_t imageLength) {
  const int count = static_cast<int16_t>(wordAt(image, 2));
  if (count < 1 || static_cast<size_t>(count) * kVarSlotBytes > slotLength) return false;
  for (int v = 2; v <= count; ++v) {
    const size_t slot = kVarSlotBytes * static_cast<size_t>(v - 1);
    const uint16_t offset = wordAt(image, slot);
    const auto extent = static_cast<int16_t>(wordAt(image, slot + 2));
    if (extent < 0) return false;
    if (extent == 0) {
      if (!cellInside(offset, slotLength, imageLength)) return false;
      continue;
    }
    if (offset + 2 * static_cast<size_t>(extent) > slotLength) return false;
    for (int element = 0; element < extent; ++element)
      if (!cellInside(wordAt(image, offset + 2 * static_cast<size_t>(element)), slotLength, imageLength)) return false;
  }
  return true;
}

// Sets the initial texts the description lists (character initial values
// the run time gives in its own code page): false when one does not fit.
bool applyInitialTexts(VariableRecord* variables, const VariableRecordDescriptor& description) {
  if (description.initialValueCount <= 0 || description.initialValues == 0) return true;
  const auto* rows = static_cast<const InitialValueEntry*>(rcAcodePtr(description.initialValues));
  if (!rows) return false;
  for (int i = 0; i < description.initialValueCount; ++i) {
    const char* text = rcTextPtr(rows[i].text);
    if (!text) return false;
    // A length no text has: the text is assigned whatever the image held.
    if (varSetText(variables, text, -1, rows[i].position, rows[i].arrayIndex, false) != 0) return false;
  }
  return true;
}

// The NO-UNDO record made from its description's initial image, in the
// activation's pool; none when the description has no image or lies
// outside the procedure's segments.
RecordBuffer* buildNoUndoRecord(Activation* activation, const VariableRecordDescriptor& description) {
  if (!(description.flags & kVarDescImage) || description.slotLength < static_cast<int16_t>(kVarSlotBytes) ||
      description.imageLength < description.slotLength)
    return nullptr;
  const auto slotLength = static_cast<size_t>(description.slotLength);
  const auto imageLength = static_cast<size_t>(description.imageLength);
  const size_t cellsAt = alignVarCell(slotLength);
  const size_t cellsLength = imageLength > cellsAt ? imageLength - cellsAt : 0;
  const uint8_t* slots = rnInitValRecord(description.slots, slotLength);
  const uint8_t* cells = cellsLength ? rnInitValRecord(description.valueCells, cellsLength) : nullptr;
  if (!slots || (cellsLength && !cells)) return nullptr;

  auto* bytes = static_cast<uint8_t*>(poolAllocZ(activation->pool, imageLength));
  std::memcpy(bytes, slots, slotLength);
  if (cellsLength) std::memcpy(bytes + cellsAt, cells, cellsLength);
  if (!imageSound(bytes, slotLength, imageLength)) return nullptr;

  // The buffer holds its variables as a record without a database image:
  // the image it points at only says that a record is there.
  auto* buffer = static_cast<BufferDesc*>(poolAllocZ(activation->pool, sizeof(BufferDesc)));
  buffer->image = static_cast<picb*>(poolAllocZ(activation->pool, sizeof(picb)));
  buffer->status = kBufferVariableRecord;
  buffer->table = description.tableId;
  buffer->variables = bytes;
  if (!applyInitialTexts(reinterpret_cast<VariableRecord*>(bytes), description)) {
    varRecordClear(reinterpret_cast<VariableRecord*>(bytes));
    return nullptr;
  }
  return bfRecordBuffer(buffer);
}

// Gives back the blocks the record's variables grew into (the record's
// own bytes go with the call's pool); a second release finds none.
void releaseRecord(RecordBuffer** record) {
  if (!*record) return;
  if (void* variables = bfDesc(*record)->variables) varRecordClear(static_cast<VariableRecord*>(variables));
  *record = nullptr;
}

}  // namespace

int rnVarRecordsBuild(Activation* activation, const ProcedureHeader& header) {
  if (header.undoVarRecord != 0) {
    msgt("%BFatal: %s is not built yet.", {"the procedure's undo variable record"});
    return kStatusError;
  }
  if (header.noUndoVarRecord == 0) return 0;
  const auto* description = reinterpret_cast<const VariableRecordDescriptor*>(
      rnInitValRecord(header.noUndoVarRecord, sizeof(VariableRecordDescriptor)));
  if (description && description->mark == kVariableRecordMark && !(description->flags & kVarDescImage)) {
    // The compile leaves the image out of a record over 32000 bytes.
    msgt("%BFatal: %s is not built yet.", {"a NO-UNDO variable record without its initial image"});
    return kStatusError;
  }
  if (description && description->mark == kVariableRecordMark)
    activation->noUndoVariables = buildNoUndoRecord(activation, *description);
  if (!activation->noUndoVariables) {
    // A description the compile cannot have written: a damaged procedure.
    msgn(kMsgTableNotFound, {activation->name ? activation->name : "", "", ""});
    return kStatusError;
  }
  if (activation->scope) activation->scope->noUndoRecord = activation->noUndoVariables;
  return 0;
}

void rnVarRecordsRelease(Activation* activation, bool keepNoUndo) {
  releaseRecord(&activation->undoVariables);
  if (!keepNoUndo) releaseRecord(&activation->noUndoVariables);
  if (ScopeNode* scope = activation->scope) {
    scope->undoRecord = activation->undoVariables;
    scope->noUndoRecord = activation->noUndoVariables;
  }
}

RecordBuffer* rnVarRecordOf(const Activation* activation, int16_t tableId) {
  for (RecordBuffer* record : {activation->noUndoVariables, activation->undoVariables})
    if (record && bfDesc(record)->table == tableId) return record;
  return nullptr;
}

bool rnVarRecordSlot(Activation* activation, int index) {
  const struct {
    RecordBuffer* record;
    uint8_t flags;
  } records[] = {{activation->undoVariables, kSlotUndoVars}, {activation->noUndoVariables, kSlotNoUndoVars}};
  for (const auto& row : records) {
    if (!row.record || bfDesc(row.record)->table != index) continue;
    activation->buffers[index].buffer = row.record;
    activation->buffers[index].flags = row.flags;
    return true;
  }
  return false;
}
