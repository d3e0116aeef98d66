// The measured scenarios, the shape of one benchmark run, and the single
// timing routine every contender's work goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The pyodbc scenarios read the fetch table as a Python program does;
// GetDataCallCost is the cost of SQLGetData alone on rows the driver already
// holds (its rate is calls per second, not rows).
enum class Scenario {
  FetchGetData,
  FetchBindRow,
  FetchBindArray,
  PyodbcFetchAll,
  PyodbcFetchMany,
  GetDataCallCost,
  InsertRow,
  InsertArray,
  // Statement latency in autocommit: one-row SELECTs by primary key and
  // SELECT 1, each statement fetched and closed before the next.
  LatencyKeyDirect,
  LatencyKeyPrepared,
  LatencyOneDirect,
  LatencyOnePrepared,
  PyodbcLatencyKey,
  PyodbcLatencyOne
};

constexpr Scenario kAllScenarios[] = {Scenario::FetchGetData,    Scenario::FetchBindRow,    Scenario::FetchBindArray,
                                      Scenario::PyodbcFetchAll,  Scenario::PyodbcFetchMany, Scenario::GetDataCallCost,
                                      Scenario::InsertRow,       Scenario::InsertArray,     Scenario::LatencyKeyDirect,
                                      Scenario::LatencyKeyPrepared, Scenario::LatencyOneDirect, Scenario::LatencyOnePrepared,
                                      Scenario::PyodbcLatencyKey, Scenario::PyodbcLatencyOne};

const char* scenario_name(Scenario s);
// What the ODBC contenders do in the scenario, for the report.
std::string scenario_description(Scenario s, int64_t arraySize);
std::optional<Scenario> scenario_from_name(const std::string& name);
// Scenarios that read the fetch table and deliver its checksum.
bool is_fetch(Scenario s);
bool is_pyodbc(Scenario s);
bool is_latency(Scenario s);
// The latency scenarios that select by key (the others select 1).
bool selects_by_key(Scenario s);
// Raw libpq has no counterpart of the pyodbc and SQLGetData-cost scenarios.
bool has_libpq_form(Scenario s);
// What the scenario's rate counts.
const char* rate_unit(Scenario s);

// Row counts and array sizes of a run; the same for every contender.
struct Shape {
  int64_t fetchRows = 2'000'000;
  int64_t insertRows = 200'000;
  int64_t arraySize = 1000;
  // Rows of the SQLGetData cost scenario: four columns, 1 000 000 calls.
  int64_t callRows = 250'000;
  // Statements of a latency scenario, and the rows of its key table.
  int64_t latencyStatements = 20'000;
  static constexpr int64_t kKeyRows = 1000;
  static constexpr int kColumns = 4;
  std::string schema = "kvbench";
  std::string fetch_table() const { return schema + ".fetch_rows"; }
  std::string call_table() const { return schema + ".call_rows"; }
  std::string insert_table() const { return schema + ".insert_rows"; }
  std::string key_table() const { return schema + ".key_rows"; }
  // The latency statement (one parameter, the key, when it selects by key)
  // and the key of statement n.
  std::string latency_sql(Scenario s) const {
    return selects_by_key(s) ? "SELECT k FROM " + key_table() + " WHERE k = ?" : "SELECT 1";
  }
  static int32_t key_of(int64_t n) { return static_cast<int32_t>(n % kKeyRows + 1); }
  // The sum of the values the statements of a latency scenario return.
  uint64_t latency_checksum(Scenario s) const {
    uint64_t sum = 0;
    for (int64_t n = 0; n < latencyStatements; ++n) sum += selects_by_key(s) ? static_cast<uint64_t>(key_of(n)) : 1;
    return sum;
  }
  static std::string select_from(const std::string& table) { return "SELECT i4, i8, f8, t FROM " + table; }
  // What the scenario's rate counts: rows, or SQLGetData calls.
  int64_t rows_of(Scenario s) const {
    if (s == Scenario::GetDataCallCost) return callRows * kColumns;
    if (is_latency(s)) return latencyStatements;
    return is_fetch(s) ? fetchRows : insertRows;
  }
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

// The high-water mark of this process's resident set, in kB.
long peak_resident_kb();

// Runs the work and times it on the monotonic clock; also notes the
// process's peak resident set (VmHWM) afterwards.
Measurement timed(const std::function<Work()>& work);

}  // namespace bench
