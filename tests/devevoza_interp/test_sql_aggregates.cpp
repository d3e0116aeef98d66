// The SQL cursors' aggregates over groups of row values: each kind over
// the same small groups, unknown values, DISTINCT, the empty group.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/sql_aggregates.h"
#include "devevoza/runtime/values.h"
#include "tests/devevoza/fakes/fake_calls.h"

namespace dvztest {
namespace {

// A row value: an integer, a decimal written as text, or the unknown value.
struct Row {
  // When set, this wins over the decimal text in RowCell; with neither set the row is unknown.
  std::optional<int32_t> integer;
  const char* decimal = nullptr;
};
Row I(int32_t v) { return {v, nullptr}; }
Row D(const char* text) { return {std::nullopt, text}; }
const Row kUnknown{};

// A value cell with 64 bytes of room behind its header, aligned for the cast in cell(). The cell
// lives inside this object, so the pointer is good only as long as the RowCell is.
struct RowCell {
  alignas(8) uint8_t bytes[sizeof(ValueCell) + 64]{};
  explicit RowCell(const Row& row) {
    ValueCell* c = cell();
    c->capacity = 64;
    if (row.integer) {
      cellSetScalar(c, kTypeInteger, *row.integer);
      // Stated again after cellSetScalar, so that the capacity is 64 whatever that call leaves
      // there.
      c->capacity = 64;
    } else if (row.decimal) {
      c->type = kTypeDecimal;
      // A constructor cannot use the ASSERT macros, which return from the function; a bad literal
      // is therefore recorded and the test goes on.
      EXPECT_EQ(valFromString(c, row.decimal, nullptr, 0), 0) << row.decimal;
    } else {
      // Unknown rows are typed integer even when the group's result is a decimal.
      c->type = kTypeInteger;
      c->flags = kCellUnknown;
    }
  }
  ValueCell* cell() { return reinterpret_cast<ValueCell*>(bytes); }
};

// Text form used for comparison: "?" for unknown, and a decimal without a leading zero, as in
// ".3333333333". Any other type is read as a 32-bit integer.
std::string shown(ValueCell* value) {
  if (!valHasValue(value)) return "?";
  char text[kDecTextSize];
  if (value->type == kTypeDecimal) {
    decToString(value, text);
    return text;
  }
  return std::to_string(cellGet<int32_t>(value));
}

struct AggCase {
  const char* name;
  int16_t kind;
  uint8_t type;
  std::vector<Row> rows;
  std::string result;
  int status = 0;
};

TEST(SqlAggregates, EachKindOverItsGroup) {
  // The rows are picked so that a wrong rule changes the answer: AVG DISTINCT of 1, 1, 4 is 5 / 2
  // = 2.5, where keeping the duplicate would give 6 / 3 = 2.
  const AggCase cases[] = {
      {"COUNT(*) of nothing", kAggCountStar, kTypeInteger, {}, "0"},
      {"COUNT(*) counts unknowns", kAggCountStar, kTypeInteger, {I(1), kUnknown, I(2)}, "3"},
      {"COUNT skips unknowns", kAggCount, kTypeInteger, {I(1), kUnknown, I(2)}, "2"},
      {"SUM of nothing is unknown", kAggSum, kTypeInteger, {}, "?"},
      {"SUM of unknowns only is unknown", kAggSum, kTypeInteger, {kUnknown, kUnknown}, "?"},
      {"SUM skips unknowns", kAggSum, kTypeInteger, {I(1), kUnknown, I(2)}, "3"},
      {"SUM DISTINCT", kAggSumDistinct, kTypeInteger, {I(1), I(1), I(2)}, "3"},
      {"COUNT DISTINCT", kAggCountDistinct, kTypeInteger, {I(1), I(1), I(2)}, "2"},
      {"AVG of integers as a decimal", kAggAvg, kTypeDecimal, {I(1), I(2)}, "1.5"},
      {"AVG DISTINCT", kAggAvgDistinct, kTypeDecimal, {I(1), I(1), I(4)}, "2.5"},
      {"AVG of nothing is unknown", kAggAvg, kTypeDecimal, {}, "?"},
      {"AVG with the session's places", kAggAvg, kTypeDecimal, {I(1), I(0), I(0)}, ".3333333333"},
      {"SUM of decimals is exact", kAggSum, kTypeDecimal, {D("1.25"), D("2.5"), D("0.05")}, "3.8"},
      {"SUM of integers into a decimal", kAggSum, kTypeDecimal, {I(2), D("0.5")}, "2.5"},
      {"MAX", kAggMax, kTypeInteger, {I(3), kUnknown, I(7), I(5)}, "7"},
      {"MIN", kAggMin, kTypeInteger, {I(3), I(7), kUnknown, I(-5)}, "-5"},
      {"an integer SUM past 32 bits fails", kAggSum, kTypeInteger, {I(INT32_MAX), I(1)}, "2147483647", kAggFailed},
      {"no such kind", 7, kTypeInteger, {I(1), I(2)}, "1", kAggUnknownKind},
  };
  for (const AggCase& c : cases) {
    dvzfake::reset();
    AggWork item;
    item.kind = c.kind;
    item.type = c.type;
    // Kind and type are set before the reset, and the reset comes before the first row, also for
    // an empty group.
    rnSqlAggReset(&item);
    int status = 0;
    for (const Row& row : c.rows) {
      RowCell value(row);
      status = rnSqlAggAccumulate(&item, value.cell());
      // The first failure ends the group and skips the finish, so the value seen afterwards is
      // what the failing call left: INT32_MAX plus 1 fails and 2147483647 stays.
      if (status != 0) break;
    }
    if (status == 0) status = rnSqlAggFinish(&item);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(shown(item.value()), c.result) << c.name;
  }
}

// A new group starts from nothing: the DISTINCT values and the count of
// the group before are forgotten.
TEST(SqlAggregates, ResetStartsTheNextGroupAfresh) {
  AggWork item;
  item.kind = kAggCountDistinct;
  item.type = kTypeInteger;
  rnSqlAggReset(&item);
  for (int32_t v : {1, 2}) {
    RowCell value(I(v));
    ASSERT_EQ(rnSqlAggAccumulate(&item, value.cell()), 0);
  }
  // Kind and type are not set again, so the reset has to keep them. If only the count were
  // cleared, the 1 below would pass for a duplicate and give 0; if only the DISTINCT values were
  // cleared, the result would be 3.
  rnSqlAggReset(&item);
  RowCell again(I(1));
  ASSERT_EQ(rnSqlAggAccumulate(&item, again.cell()), 0);
  ASSERT_EQ(rnSqlAggFinish(&item), 0);
  EXPECT_EQ(shown(item.value()), "1");
}

}  // namespace
}  // namespace dvztest
