/*
 * Builds the benchmark's test rows and the results a run should give for them. Fetch rows are
 * described twice, as SQL for the server and as C++ in expected_fetch_tally(), so the two formulas
 * must change together. Insert rows are laid out column by column by the InsertData constructor,
 * and expected_insert_sums() adds up those same columns.
 */
#include "bench/workload.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// Multiplier of the int8 column, so its values are not the int4 column's.
constexpr int64_t kInt8Factor = 1000003;

uint64_t mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  return value;
}

}  // namespace

std::string fetch_table_fill_sql(const std::string& table, int64_t rows) {
  return "INSERT INTO " + table +
         " SELECT n::int4, n::int8 * " + std::to_string(kInt8Factor) +
         ", n * 0.25, 'value ' || n || ' ' || repeat('x', (n % 17)::int)"
         " FROM generate_series(1, " + std::to_string(rows) + ") AS n";
}

std::string fetch_text(int64_t n) {
  // Row 17 gives "value 17 " with its trailing space, as 17 % 17 is 0; the SQL side yields the
  // same.
  return "value " + std::to_string(n) + " " + std::string(static_cast<size_t>(n % 17), 'x');
}

void RowTally::add(int32_t i4, int64_t i8, double f8, std::string_view text) {
  // Each row folds to one mixed word; words are summed, so any order gives
  // the same checksum while a wrong or missing value changes it.
  uint64_t text_hash = 1469598103934665603ULL;
  for (unsigned char c : text) text_hash = (text_hash ^ c) * 1099511628211ULL;
  // The offsets 1 and 2 keep equal columns from cancelling under XOR: fetch row n has i4 = n and
  // f8 * 4 = n.
  uint64_t row = mix(static_cast<uint64_t>(i4)) ^ mix(static_cast<uint64_t>(i8) + 1) ^
                 mix(static_cast<uint64_t>(f8 * 4.0) + 2) ^ mix(text_hash);
  sum_ += row;
  ++rows_;
}

RowTally expected_fetch_tally(int64_t rows) {
  RowTally tally;
  for (int64_t n = 1; n <= rows; ++n)
    tally.add(static_cast<int32_t>(n), n * kInt8Factor, static_cast<double>(n) * 0.25, fetch_text(n));
  return tally;
}

InsertData::InsertData(int64_t rows)
    : ints(static_cast<size_t>(rows)),
      floats(static_cast<size_t>(rows)),
      texts(static_cast<size_t>(rows) * kTextWidth, '\0'),
      textLengths(static_cast<size_t>(rows)) {
  for (int64_t k = 0; k < rows; ++k) {
    ints[k] = static_cast<int32_t>(k);
    floats[k] = static_cast<double>(k) * 0.5;
    int length = std::snprintf(texts.data() + k * kTextWidth, kTextWidth, "name %lld %s",
                               static_cast<long long>(k), k % 2 ? "odd" : "even");
    textLengths[k] = length;
  }
}

InsertSums expected_insert_sums(const InsertData& data) {
  InsertSums sums;
  for (int64_t k = 0; k < data.rows(); ++k) {
    ++sums.count;
    sums.sumInt += data.ints[k];
    // Halves add exactly at ordinary row counts, so the sums can be compared with ==.
    sums.sumFloat += data.floats[k];
    sums.sumLength += data.textLengths[k];
  }
  return sums;
}

}  // namespace bench
