// The aggregates of SQL cursors over value cells.
#include "devevoza/runtime/sql_aggregates.h"

#include <cstdint>
#include <cstring>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/value_list.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"

namespace {

// Room for a decimal of the longest normalised value and its work slack.
constexpr size_t kAggCellRoom = 64;
constexpr int kAggCompare = 15;

bool aggIsCount(int16_t kind) { return kind == kAggCount || kind == kAggCountDistinct || kind == kAggCountStar; }
bool aggIsDistinct(int16_t kind) { return kind == kAggSumDistinct || kind == kAggCountDistinct || kind == kAggAvgDistinct; }

// Copies the value into the cell, which keeps its own room.
void aggCopyInto(ValueCell* into, const ValueCell* value) {
  // The capacity is put back after the copy, so the cell goes on reporting its own room and not
  // that of the source.
  const uint16_t room = into->capacity;
  valCopyRaw(into, value);
  into->capacity = room;
}

// A cell with room for any decimal, holding a copy of the value.
struct AggCell {
  // Header and value bytes share one buffer that cell() reads as a ValueCell, so the buffer needs
  // the alignment and the header has to stay at its front.
  alignas(8) uint8_t bytes[sizeof(ValueCell) + kAggCellRoom];
  AggCell() {
    std::memset(bytes, 0, sizeof bytes);
    cell()->capacity = kAggCellRoom;
  }
  explicit AggCell(const ValueCell* value) : AggCell() { aggCopyInto(cell(), value); }
  ValueCell* cell() { return reinterpret_cast<ValueCell*>(bytes); }
};

// running = running + value, in the running value's type.
int aggAdd(ValueCell* running, const ValueCell* value) {
  // The addend is a copy because valConvert changes the cell it is given, and the caller's value
  // has to stay as it was.
  AggCell addend(value);
  if (addend.cell()->type != running->type && valConvert(addend.cell(), running->type) != 0) return kAggFailed;
  if (running->type == kTypeDecimal) {
    if (decAdd(running, addend.cell()) != 0) return kAggFailed;
    decRound(running, kDecMaxDigits);
    return 0;
  }
  // A running value that is not a decimal is added as a 32-bit integer through a 64-bit sum.
  // 2147483647 + 1 gives 2147483648, which is above INT32_MAX, so the message is raised and the
  // running value keeps its old content.
  const int64_t sum = int64_t{cellGet<int32_t>(running)} + cellGet<int32_t>(addend.cell());
  if (sum > INT32_MAX || sum < INT32_MIN) {
    msgn(kMsgIntegerOutOfRange);
    return kAggFailed;
  }
  cellSet<int32_t>(running, static_cast<int32_t>(sum));
  return 0;
}

// The first value of a group becomes the running value, in the declared
// type for sums (a count keeps its 0).
int aggTakeFirst(AggWork* item, const ValueCell* value) {
  ValueCell* running = item->value();
  aggCopyInto(running, value);
  // A declared type of 0 leaves the value in its own type. MAX and MIN are not converted either,
  // so for them this routine returns 0 and their later calls can ignore the result.
  if ((item->kind == kAggSum || item->kind == kAggSumDistinct || item->kind == kAggAvg ||
       item->kind == kAggAvgDistinct) &&
      running->type != item->type && item->type != 0 && valConvert(running, item->type) != 0)
    return kAggFailed;
  return 0;
}

}  // namespace

ValueCell* AggWork::value() { return reinterpret_cast<ValueCell*>(running.data()); }

void rnSqlAggReset(AggWork* item) {
  // value() points into this buffer, so an item has to be reset before it accumulates or finishes.
  item->running.assign(sizeof(ValueCell) + kAggCellRoom, 0);
  ValueCell* cell = item->value();
  cell->capacity = kAggCellRoom;
  if (aggIsCount(item->kind)) {
    cellSetScalar(cell, kTypeInteger, 0);
  } else {
    cell->type = item->type;
    cell->flags = kCellUnknown;
  }
  // The field is read here before it is set, so a new item must come in with -1 or with a list it
  // owns.
  if (item->valueList >= 0) valListFree(item->valueList);
  item->valueList = -1;
  item->rows = 0;
}

int rnSqlAggAccumulate(AggWork* item, const ValueCell* value) {
  // Tested ahead of the value, so rows with a missing or unknown value count too.
  if (item->kind == kAggCountStar) {
    ++item->rows;
    return 0;
  }
  if (!value) return kAggFailed;
  // Unknown values leave before rows goes up, so an average divides by the known ones: 4, unknown
  // and 8 give 12 / 2.
  if (!valHasValue(value)) return 0;
  if (aggIsDistinct(item->kind)) {
    ValueCell* key[2] = {const_cast<ValueCell*>(value), nullptr};
    if (item->valueList < 0) item->valueList = valListNew();
    // A result of 0 means the value is already in the list. For 5, 5, 7 a distinct sum adds 5 and
    // 7 and ends with rows at 2.
    if (valListInsert(item->valueList, key) == 0) return 0;
  }
  if (item->rows == 0) {
    item->rows = 1;
    return aggIsCount(item->kind) ? 0 : aggTakeFirst(item, value);
  }
  ++item->rows;
  ValueCell* running = item->value();
  switch (item->kind) {
    case kAggCount:
    case kAggCountDistinct:
      return 0;
    case kAggMax:
    case kAggMin: {
      int order = 0;
      if (valCompareTyped(value, running, kAggCompare, &order) != 0) return kAggFailed;
      // On a tie the earlier value stays.
      if ((item->kind == kAggMax && order == 1) || (item->kind == kAggMin && order == -1)) aggTakeFirst(item, value);
      return 0;
    }
    case kAggSum:
    case kAggSumDistinct:
    case kAggAvg:
    case kAggAvgDistinct:
      return aggAdd(running, value);
    default:
      return kAggUnknownKind;
  }
}

int rnSqlAggFinish(AggWork* item) {
  ValueCell* running = item->value();
  int status = 0;
  if (aggIsCount(item->kind)) {
    cellSetScalar(running, kTypeInteger, item->rows);
    running->capacity = kAggCellRoom;
  } else if ((item->kind == kAggAvg || item->kind == kAggAvgDistinct) && item->rows > 0) {
    // Divided as decimals, then given the declared type.
    AggCell count;
    cellSetScalar(count.cell(), kTypeInteger, item->rows);
    // The division is done in place on the running value, so an item is finished once per reset.
    // Integers 1, 2 and 4 leave 7 with rows at 3, and 7 / 3 is rounded before the declared type is
    // applied. With no rows the value stays unknown, as the reset left it.
    if (running->type != kTypeDecimal && valConvert(running, kTypeDecimal) != 0) status = kAggFailed;
    if (status == 0 && valConvert(count.cell(), kTypeDecimal) != 0) status = kAggFailed;
    if (status == 0 && decDivide(running, count.cell()) != 0) status = kAggFailed;
    if (status == 0) decRound(running, decPrecision());
    if (status == 0 && item->type != 0 && item->type != kTypeDecimal && valConvert(running, item->type) != 0)
      status = kAggFailed;
  }
  // The list is freed after a failure as well, and -1 keeps the next reset from freeing it again.
  if (item->valueList >= 0) valListFree(item->valueList);
  item->valueList = -1;
  return status;
}
