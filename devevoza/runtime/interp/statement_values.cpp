// The values statements compute: CASE's selector and its comparisons,
// RETURN's value. Compiled on its own: the evaluator's value header and the
// r-code layouts both name the data types, so this file reads expression
// handles through the segment registers without the layouts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

namespace {

constexpr int kOpEquals = 15;
// A handle packs two things: its low two bits choose one of four segments, and the rest is a byte
// offset in steps of 4. Handle 0x0106 means segment slot 2, offset 0x0104 (260).
constexpr uint16_t kSegmentBits = 3;
constexpr uint16_t kOffsetBits = 0xFFFC;
// The longest RETURN-VALUE text a value's default form gives.
constexpr size_t kReturnTextRoom = 32000;

// Turns slot `n` of a segment list into its table entry, loading the segment if need be. The
// number is checked against the table's capacity before it is used to load or index; null covers a
// missing list, an empty slot and a failed load.
const SegEntry* residentEntry(const uint16_t* segments, int n) {
  if (!segments) return nullptr;
  const uint16_t segment = segments[n];
  if (segment == kXbNoSegment || segment >= xbRegs.capacity || !xbSegmentLoad(segment)) return nullptr;
  return &xbRegs.table[segment];
}

// The evaluation call of an expression handle: its segment's bytes and the
// procedure's text segment. None when the handle names no segment or lies
// past its end.
bool expressionAt(uint16_t handle, ExprContext* context, const uint8_t** cell) {
  const SegEntry* entry = residentEntry(rcContext.expressionSegs, handle & kSegmentBits);
  const uint32_t offset = handle & kOffsetBits;
  // Handle 0 stands for no expression, although its bits alone would read as slot 0, offset 0.
  if (handle == 0 || !entry || offset >= static_cast<uint32_t>(entry->size)) return false;
  context->segment = entry->data;
  context->segmentSize = static_cast<size_t>(entry->size);
  const auto* proc = static_cast<const ProcDesc*>(rcContext.procedure);
  // Without a text segment the context keeps its initial text fields, and the expression is still
  // evaluated.
  if (proc && proc->textSeg >= 0 && rcContext.textBase) {
    context->text = reinterpret_cast<const char*>(rcContext.textBase);
    context->textSize = static_cast<size_t>(xbRegs.table[proc->textSeg].size);
  }
  context->procedureName = rnProcedureName();
  *cell = entry->data + offset;
  return true;
}

// The evaluations in this file all pass through here. A handle that cannot be resolved gives a
// message and null. A value that is returned lies in temporary storage, and the caller has to
// release it.
ValueCell* evaluate(uint16_t handle) {
  ExprContext context;
  const uint8_t* cell = nullptr;
  if (!expressionAt(handle, &context, &cell)) {
    msgn(kMsgOperatorUnsupported, {static_cast<int>(handle)});
    return nullptr;
  }
  return exprEval(cell, context);
}

}  // namespace

// The value is handed on unreleased, because a CASE selector must last through the comparisons
// that follow. The caller releases it, for instance through a mark taken beforehand.
ValueCell* rnEvalSelector(uint16_t handle) { return evaluate(handle); }

// Returns 1 for equal, 0 for not equal and -1 when the evaluation failed. Only the value evaluated
// here is released, so the selector can serve the next comparison.
int rnEvalEquals(const ValueCell* selector, uint16_t handle) {
  ValueCell* value = evaluate(handle);
  if (!value) return -1;
  const int order = valCompare(kOpEquals, selector, value);
  tstkRelease(value);
  return order == 0 ? 1 : 0;
}

// The result is a status, not a truth value: 0 means that the condition holds, kStatusFalse that
// it does not. The unknown value counts as false.
int rnEvalCondition(uint16_t handle) {
  ValueCell* value = evaluate(handle);
  if (!value) return kStatusError;
  // The value must be read before its storage is released on the next line.
  const bool holds = !(value->flags & kCellUnknown) && cellGet<int32_t>(value) != 0;
  tstkRelease(value);
  return holds ? 0 : kStatusFalse;
}

// `recordId` is written only when the result is kRecidValue. The type is tested before the unknown
// mark, so an unknown value of another type gives kRecidRowid, not kRecidUnknown.
int rnEvalRecid(uint16_t handle, int64_t* recordId) {
  ValueCell* value = evaluate(handle);
  if (!value) return kRecidFailed;
  int result = kRecidValue;
  if (value->type != kTypeRecid && value->type != kTypeInteger)
    result = kRecidRowid;
  else if (value->flags & kCellUnknown)
    result = kRecidUnknown;
  else
    *recordId = cellGet<int32_t>(value);
  tstkRelease(value);
  return result;
}

namespace {

// The display text of a value into `out`: a character value's own bytes,
// any other value's default text; false when it does not fit.
bool displayText(const ValueCell* value, char* out, size_t room) {
  if (value->type != kTypeCharacter) return valToCharDefault(value, out, room) == 0;
  const auto length = static_cast<size_t>(std::max<int16_t>(value->length, 0));
  // The terminator needs a byte too: 5 characters fit into a room of 6, not of 5.
  if (length + 1 > room) return false;
  std::memcpy(out, value->value, length);
  out[length] = '\0';
  return true;
}

}  // namespace

// Returns the text's length, or -1 on failure. Given any room, `out` is terminated on every path
// and empty after a failure. The unknown value gives an empty text and 0, so the result does not
// tell it from an empty string.
int rnEvalText(uint16_t handle, char* out, size_t room) {
  if (room == 0) return -1;
  out[0] = '\0';
  ValueCell* value = evaluate(handle);
  if (!value) return -1;
  const bool converted = (value->flags & kCellUnknown) || displayText(value, out, room);
  tstkRelease(value);
  if (!converted) out[0] = '\0';
  return converted ? static_cast<int>(std::strlen(out)) : -1;
}

// `text` must not point into the current return value, whose buffer may be freed before the copy
// is made. The length has to fit an int16_t, the type that stores it; rnReturnValueFrom stays
// within that by its room of 32000.
void rnSetReturnValue(const char* text, int length, bool unknown) {
  ReturnValueBuffer* buffer = rtSession->returnValue;
  const auto needed = static_cast<size_t>(length < 0 ? 0 : length);
  // The buffer is replaced only when too small: a capacity of 10 serves 8 characters as it is,
  // while 12 need a new one. Capacity leaves out the terminator, for which the extra byte is
  // allocated.
  if ((!buffer || buffer->capacity < needed) && rtSession->pool) {
    auto* grown = static_cast<ReturnValueBuffer*>(poolAllocBlkZ(rtSession->pool, sizeof(ReturnValueBuffer) + needed + 1));
    grown->capacity = static_cast<uint16_t>(needed);
    if (buffer) poolFree(rtSession->pool, buffer);
    rtSession->returnValue = buffer = grown;
  }
  // Without a pool to grow from, the old return value and its count stay as they were.
  if (!buffer || buffer->capacity < needed) return;
  if (needed) std::memcpy(buffer->text(), text, needed);
  buffer->text()[needed] = '\0';
  buffer->length = static_cast<int16_t>(needed);
  buffer->flags = unknown ? kReturnValueUnknown : 0;
  // Counts every value stored, even one equal to the last.
  ++rtSession->returnValueCount;
}

// A value whose default text cannot be made within the room is returned as unknown rather than cut
// short.
void rnReturnValueFrom(const ValueCell* value) {
  if (value->flags & kCellUnknown) {
    rnSetReturnValue("", 0, true);
    return;
  }
  std::string text(kReturnTextRoom, '\0');
  if (valToCharDefault(value, text.data(), text.size()) != 0) {
    rnSetReturnValue("", 0, true);
    return;
  }
  rnSetReturnValue(text.c_str(), static_cast<int>(std::strlen(text.c_str())), false);
}

// No data room is requested, since an unknown value has only its type and mark.
ValueCell* rnUnknownValue(uint8_t type) {
  ValueCell* cell = tstkNewItem(0);
  cell->type = type;
  cell->flags = kCellUnknown;
  return cell;
}

// Returns 0 with the copy, 1 when the value does not convert to the type of `like`, and -1 when
// memory runs out. The copy is outside temporary storage and so survives its release; the caller
// owns it until rnValueFromHeap takes it back.
int rnValueHeapCopyAs(const ValueCell* value, const ValueCell* like, ValueCell** copy) {
  auto* converted = const_cast<ValueCell*>(value);
  if (converted->type != like->type && rnParamConvert(&converted, like->type) != 0) return 1;
  const size_t size = itemDataSize(converted);
  *copy = static_cast<ValueCell*>(std::malloc(size));
  if (!*copy) return -1;
  std::memcpy(*copy, converted, size);
  (*copy)->capacity = static_cast<uint16_t>(size - sizeof(ValueCell));
  return 0;
}

// Takes ownership: `copy` is freed here and must not be used afterwards. It has to come from
// malloc, as rnValueHeapCopyAs makes it.
ValueCell* rnValueFromHeap(ValueCell* copy) {
  ValueCell* cell = tstkNewItem(itemDataSize(copy) - sizeof(ValueCell));
  valCopyRaw(cell, copy);
  std::free(copy);
  return cell;
}

bool rnValuesMatch(ValueCell* left, const ValueCell* right, bool caseSensitive, bool binary) {
  // Marks that keep a CHARACTER value from a byte comparison.
  constexpr int16_t kNotPlainText = kCellUnknown | 0x08 | 0x10 | 0x20;
  // The byte comparison needs both values to be CHARACTER and free of the marks above; otherwise
  // `binary` has no effect and the general comparison decides.
  if (binary && left->type == kTypeCharacter && right->type == kTypeCharacter &&
      !((left->flags | right->flags) & kNotPlainText))
    return std::strcmp(reinterpret_cast<const char*>(left->value), reinterpret_cast<const char*>(right->value)) == 0;
  // The mark stays on the caller's left value after the comparison.
  if (caseSensitive) left->attributes |= kAttrCaseSensitive;
  const ValueCell* equal = exprCompareOp(15, left, right);
  // An unknown result counts as no match.
  return !(equal->flags & kCellUnknown) && cellGet<int32_t>(equal) != 0;
}

ValueCell* rnTextValue(const char* text, size_t length) {
  // One byte is kept for the terminator, so the longest text accepted is kItemMaxRoom - 1.
  if (length >= kItemMaxRoom) return nullptr;
  ValueCell* cell = tstkNewItem(length + 1);
  valPutText(cell, text, length);
  return cell;
}

ValueCell* rnLogicalValue(bool value) {
  ValueCell* cell = tstkNewItem(0);
  cellSetScalar(cell, kTypeLogical, value ? 1 : 0);
  return cell;
}

// An allocation of no bytes marks the current top of temporary storage; releasing it gives back
// what was allocated since.
void* rnTempMark() { return tstkAlloc(0); }
void rnTempRelease(void* mark) {
  if (mark) tstkRelease(mark);
}
void* rnTempAlloc(size_t n) { return tstkAlloc(n); }
void rnSqlModeClear() { sqlModeFlags = 0; }
bool rnSqlModeActive() { return sqlModeFlags != 0; }

// On success the caller must go on with `*value`, which may now be another cell. On failure the
// pointer is unchanged.
int rnParamConvert(ValueCell** value, int formalType) {
  ValueCell* cell = *value;
  // The untyped unknown value becomes the unknown value of any type.
  constexpr uint8_t kUntypedUnknown = 111;
  // Here the caller's own cell is retyped; no copy is made.
  if (cell->type == kUntypedUnknown) {
    cell->type = static_cast<uint8_t>(formalType);
    cell->flags |= kCellUnknown;
    return 0;
  }
  if (cell->type == formalType) {
    if (formalType == kTypeMemptr) cell->flags = 0;
    return 0;
  }
  // Only a value that already has this type, or the untyped unknown value, gets past the cases
  // above.
  if (formalType == kTypeComHandle) return -1;
  // The caller's value stays as it was: a copy is converted.
  ValueCell* copy = tstkOpenItem();
  if (valCopy(copy, cell) != 0 || valConvert(copy, formalType) != 0) {
    tstkCloseItem(copy);
    return -1;
  }
  tstkCloseItem(copy);
  *value = copy;
  return 0;
}

// Asks whether one type converts to another without having a value, by converting an unknown value
// of the first type. 0 means yes.
int rnParamConvertsEmpty(int fromType, int toType) {
  if (fromType == toType) return 0;
  auto* empty = static_cast<ValueCell*>(tstkAllocZ(sizeof(ValueCell)));
  empty->type = static_cast<uint8_t>(fromType);
  empty->flags = kCellUnknown;
  return rnParamConvert(&empty, toType);
}

int rnVariableStoreInt(RecordBuffer* record, int variable, int32_t value) {
  // The cell is built on the stack, with 8 bytes after its header for the scalar and the alignment
  // that it needs.
  alignas(8) uint8_t bytes[sizeof(ValueCell) + 8]{};
  auto* cell = reinterpret_cast<ValueCell*>(bytes);
  cellSetScalar(cell, kTypeInteger, value);
  return record && fldSetValueArgs(record, variable, cell, 0) == 0 ? 0 : -1;
}

ValueCell* rnParamFetch(RecordBuffer* record, int position, int type) {
  ValueCell* cell = tstkOpenItem();
  cell->type = static_cast<uint8_t>(type);
  const int fetched = record ? fldGetValue(cell, record, position) : -1;
  // The item is closed before the result is looked at, so a failed fetch does not leave it open.
  tstkCloseItem(cell);
  return fetched == 0 ? cell : nullptr;
}

// Unlike rnParamFetch, passes the fetch's own code back through `result`, so the caller can tell
// failures apart.
ValueCell* rnFieldFetchElement(RecordBuffer* record, int field, int element, int type, int* result) {
  ValueCell* cell = tstkOpenItem();
  cell->type = static_cast<uint8_t>(type);
  *result = fldGetValueAt(cell, bfDesc(record), field, element);
  tstkCloseItem(cell);
  return *result == 0 ? cell : nullptr;
}

// ---- Assignment values --------------------------------------------------------------

namespace {
constexpr int16_t kCellNotStored = 0x0800;
constexpr int16_t kCellStoreModeMark = 0x4000;
constexpr int kRoundToZeroPlaces = 30;
constexpr int kMsgAssignNotConvertible = 5678;
}  // namespace

// Returns 0 when the value is ready to store, 1 when it is marked as not to be stored, and -1
// after a failed conversion. Rounding comes before conversion, while the value is still a decimal.
// `places` of 2 rounds to 2 places, 30 rounds to none, and 0 or less leaves the value unrounded.
int rnAssignPrepare(ValueCell** value, int type, int places, bool markStoreMode) {
  ValueCell* cell = *value;
  if (cell->flags & kCellNotStored) return 1;
  cell->attributes = static_cast<uint8_t>(cell->attributes & ~kAttrCaseSensitive);
  if (cell->type == kTypeDecimal && places > 0)
    decRound(cell, places == kRoundToZeroPlaces ? 0 : places);
  if (type != 0 && cell->type != type && rnParamConvert(value, type) != 0) {
    msgn(kMsgAssignNotConvertible, {valTypeName(cell->type) ? valTypeName(cell->type) : "",
                                    valTypeName(type) ? valTypeName(type) : ""});
    return -1;
  }
  // The mark goes on `*value`, not on `cell`, because the conversion may have put a new cell
  // there.
  if (markStoreMode) (*value)->flags |= kCellStoreModeMark;
  return 0;
}

bool rnValueKnown(const ValueCell* value) { return value && valHasValue(value); }

// The value stays the caller's to release. Unknown and empty values both give 0, and -1 means that
// the text did not fit or convert; `out` is not cleared then, as rnEvalText would do.
int rnValueToText(const ValueCell* value, char* out, size_t room) {
  if (!valHasValue(value)) {
    if (room) out[0] = '\0';
    return 0;
  }
  if (!displayText(value, out, room)) return -1;
  return static_cast<int>(std::strlen(out));
}
