// The measured scenarios, the shape of one benchmark run, and the single
// timing routine every contender's work goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class Scenario { FetchGetData, FetchBindRow, FetchBindArray, InsertRow, InsertArray };

constexpr Scenario kAllScenarios[] = {Scenario::FetchGetData, Scenario::FetchBindRow, Scenario::FetchBindArray,
                                      Scenario::InsertRow, Scenario::InsertArray};

const char* scenario_name(Scenario s);
// What the ODBC contenders do in the scenario, for the report.
std::string scenario_description(Scenario s, int64_t arraySize);
std::optional<Scenario> scenario_from_name(const std::string& name);
bool is_fetch(Scenario s);

// Row counts and array sizes of a run; the same for every contender.
struct Shape {
  int64_t fetchRows = 2'000'000;
  int64_t insertRows = 200'000;
  int64_t arraySize = 1000;
  std::string schema = "kvbench";
  std::string fetch_table() const { return schema + ".fetch_rows"; }
  std::string insert_table() const { return schema + ".insert_rows"; }
  int64_t rows_of(Scenario s) const { return is_fetch(s) ? fetchRows : insertRows; }
};

// What a contender's timed work reports: the rows it moved and a checksum of
// the values (fetch) or 0 (insert, checked at the server afterwards).
struct Work {
  int64_t rows = 0;
  uint64_t checksum = 0;
};

struct Measurement {
  Work work;
  double seconds = 0;
  long peakRssKb = 0;  // the measuring process's peak resident set
};

// Runs the work and times it on the monotonic clock; also notes the
// process's peak resident set (VmHWM) afterwards.
Measurement timed(const std::function<Work()>& work);

}  // namespace bench
