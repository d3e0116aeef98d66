// What every contender moves: the rows of the fetch table and of the insert
// table, generated the same way by the server (fetch) and by the client
// (insert), and a checksum over the values a contender actually received.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The SQL that fills the fetch table with rows 1..n (the server's side of
// fetch_text()).
std::string fetch_table_fill_sql(const std::string& table, int64_t rows);

// The text column of fetch row n: variable length, at most 30 bytes.
std::string fetch_text(int64_t n);

// Order-independent fold of fetched values: forward scans of a heap table
// need not start at its first block, so the order of rows is not fixed.
class RowTally {
 public:
  void add(int32_t i4, int64_t i8, double f8, std::string_view text);
  int64_t rows() const { return rows_; }
  uint64_t checksum() const { return sum_; }

 private:
  int64_t rows_ = 0;
  uint64_t sum_ = 0;
};

// The tally of fetch rows 1..n, to check a contender against.
RowTally expected_fetch_tally(int64_t rows);

// The application's data for the insert scenarios, column-wise.
struct InsertData {
  static constexpr int kTextWidth = 41;  // varchar(40) and its terminator
  std::vector<int32_t> ints;
  std::vector<double> floats;
  std::vector<char> texts;          // kTextWidth bytes a row, NUL-terminated
  std::vector<int64_t> textLengths;

  explicit InsertData(int64_t rows);
  int64_t rows() const { return static_cast<int64_t>(ints.size()); }
  const char* text(int64_t row) const { return texts.data() + row * kTextWidth; }
};

// What the insert table must hold afterwards, as the server sums it.
struct InsertSums {
  int64_t count = 0;
  int64_t sumInt = 0;
  double sumFloat = 0;
  int64_t sumLength = 0;
  bool operator==(const InsertSums&) const = default;
};
InsertSums expected_insert_sums(const InsertData& data);

}  // namespace bench
