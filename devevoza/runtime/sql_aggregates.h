// The aggregates of SQL cursors: one work record per aggregate item of a
// select descriptor, reset at the start of each group, given each row's
// value of the item's expression, and finished into the group's result.
// Sums are exact decimals (or integers); AVG divides with the session's
// decimal precision. DISTINCT kinds keep the values seen in a value list
// of their own.
#pragma once

#include <cstdint>
#include <vector>

struct ValueCell;

// Aggregate kinds (bit 1 of a kind marks DISTINCT).
inline constexpr int16_t kAggSum = 2;
inline constexpr int16_t kAggSumDistinct = 3;
inline constexpr int16_t kAggCount = 4;
inline constexpr int16_t kAggCountDistinct = 5;
inline constexpr int16_t kAggCountStar = 8;
inline constexpr int16_t kAggMax = 22;
inline constexpr int16_t kAggMin = 50;
inline constexpr int16_t kAggAvg = 100;
inline constexpr int16_t kAggAvgDistinct = 101;

inline constexpr int kAggUnknownKind = -1;
inline constexpr int kAggFailed = -1111;

struct AggWork {
  int16_t kind = 0;
  uint8_t type = 0;       // the declared data type of the result
  int valueList = -1;     // the DISTINCT kinds' value-list slot, -1 none
  int32_t rows = 0;       // values taken into the aggregate
  std::vector<uint8_t> running;  // the running value's cell
  ValueCell* value();     // the running value (the result once finished)
};

// Starts a group: the running value unknown of the declared type, or 0 for
// the counts.
void rnSqlAggReset(AggWork* item);
// Takes one row's value of the item's expression (none for COUNT(*)); an
// unknown value is passed over. 0, -1 for a kind that is no aggregate, or
// -1111 when the value cannot be added or compared.
int rnSqlAggAccumulate(AggWork* item, const ValueCell* value);
// Ends the group: counts become integers, AVG the sum divided by the
// count; the value list is freed. 0 or -1111.
int rnSqlAggFinish(AggWork* item);
