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
  return s == Scenario::FetchGetData || s == Scenario::FetchBindRow || s == Scenario::FetchBindArray;
}

namespace {

// The high-water mark of this process's resident set, in kB. Unlike the
// rusage of a child, it starts afresh at exec, so nothing of the parent
// that spawned this process is counted.
long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

Measurement timed(const std::function<Work()>& work) {
  auto start = std::chrono::steady_clock::now();
  Measurement m;
  m.work = work();
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakRssKb = peak_resident_kb();
  return m;
}

}  // namespace bench
