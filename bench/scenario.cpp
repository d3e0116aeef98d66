#include "bench/scenario.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace bench {

const char* scenario_name(Scenario s) {
  switch (s) {
    case Scenario::FetchGetData: return "fetch-getdata";
    case Scenario::FetchBindRow: return "fetch-bind-row";
    case Scenario::FetchBindArray: return "fetch-bind-array";
    case Scenario::PyodbcFetchAll: return "pyodbc-fetchall";
    case Scenario::PyodbcFetchMany: return "pyodbc-fetchmany";
    case Scenario::GetDataCallCost: return "getdata-call-cost";
    case Scenario::InsertRow: return "insert-row";
    case Scenario::InsertArray: return "insert-array";
  }
  return "?";
}

std::string scenario_description(Scenario s, int64_t arraySize) {
  const std::string n = std::to_string(arraySize);
  switch (s) {
    case Scenario::FetchGetData: return "SQLFetch + SQLGetData per value";
    case Scenario::FetchBindRow: return "SQLBindCol, one row per SQLFetch";
    case Scenario::FetchBindArray: return "SQLBindCol, " + n + "-row array per SQLFetch";
    case Scenario::PyodbcFetchAll: return "pyodbc cursor.fetchall()";
    case Scenario::PyodbcFetchMany: return "pyodbc cursor.fetchmany(" + n + ") until empty";
    case Scenario::GetDataCallCost:
      return "SQLGetData of every column after each SQLFetch, minus the same loop with SQLFetch alone (CPU time)";
    case Scenario::InsertRow: return "one row per SQLExecute, autocommit off";
    case Scenario::InsertArray: return n + "-row parameter arrays, autocommit off";
  }
  return "";
}

std::optional<Scenario> scenario_from_name(const std::string& name) {
  for (Scenario s : kAllScenarios)
    if (name == scenario_name(s)) return s;
  return std::nullopt;
}

bool is_fetch(Scenario s) {
  return s == Scenario::FetchGetData || s == Scenario::FetchBindRow || s == Scenario::FetchBindArray || is_pyodbc(s);
}

bool is_pyodbc(Scenario s) { return s == Scenario::PyodbcFetchAll || s == Scenario::PyodbcFetchMany; }

bool has_libpq_form(Scenario s) { return !is_pyodbc(s) && s != Scenario::GetDataCallCost; }

const char* rate_unit(Scenario s) { return s == Scenario::GetDataCallCost ? "calls/s" : "rows/s"; }

long peak_resident_kb() {
  // Unlike the rusage of a child, VmHWM starts afresh at exec, so nothing of
  // the parent that spawned this process is counted.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

Measurement timed(const std::function<Work()>& work) {
  auto start = std::chrono::steady_clock::now();
  Measurement m;
  m.work = work();
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakRssKb = peak_resident_kb();
  return m;
}

}  // namespace bench
