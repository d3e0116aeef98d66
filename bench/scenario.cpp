/*
 * Gives each scenario its name, description, unit and traits, and measures a piece of work. The
 * traits steer other code: the report uses them to choose units and comparisons, and the pyodbc
 * launcher to choose its mode and SQL. A new scenario has to be considered in each switch and
 * predicate here, since one left out of a predicate simply counts as false.
 */
#include "bench/scenario.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace bench {

// These names are also what scenario_from_name matches, so they must stay distinct. Without a
// default label, a compiler that checks enum switches can point out a scenario with no case.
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
    case Scenario::LatencyKeyDirect: return "latency-key-direct";
    case Scenario::LatencyKeyPrepared: return "latency-key-prepared";
    case Scenario::LatencyOneDirect: return "latency-one-direct";
    case Scenario::LatencyOnePrepared: return "latency-one-prepared";
    case Scenario::PyodbcLatencyKey: return "pyodbc-latency-key";
    case Scenario::PyodbcLatencyOne: return "pyodbc-latency-one";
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
    case Scenario::LatencyKeyDirect: return "SQLExecDirect of a one-row SELECT by primary key (bound key), fetch, close";
    case Scenario::LatencyKeyPrepared: return "the same SELECT prepared once, SQLExecute per key";
    case Scenario::LatencyOneDirect: return "SQLExecDirect of SELECT 1, fetch, close";
    case Scenario::LatencyOnePrepared: return "SELECT 1 prepared once, SQLExecute each time";
    case Scenario::PyodbcLatencyKey: return "pyodbc cursor.execute(SELECT by key, key).fetchall(), autocommit";
    case Scenario::PyodbcLatencyOne: return "pyodbc cursor.execute('SELECT 1').fetchall(), autocommit";
  }
  return "";
}

// The match is exact and case-sensitive; an unknown name gives nullopt, which the caller has to
// handle.
std::optional<Scenario> scenario_from_name(const std::string& name) {
  for (Scenario s : kAllScenarios)
    if (name == scenario_name(s)) return s;
  return std::nullopt;
}

// The per-call cost scenario is not counted as a fetch, so the report does not set it against the
// peer's best fetch mode.
bool is_fetch(Scenario s) {
  return s == Scenario::FetchGetData || s == Scenario::FetchBindRow || s == Scenario::FetchBindArray ||
         s == Scenario::PyodbcFetchAll || s == Scenario::PyodbcFetchMany;
}

bool is_pyodbc(Scenario s) {
  return s == Scenario::PyodbcFetchAll || s == Scenario::PyodbcFetchMany || s == Scenario::PyodbcLatencyKey ||
         s == Scenario::PyodbcLatencyOne;
}

bool is_latency(Scenario s) {
  return s == Scenario::LatencyKeyDirect || s == Scenario::LatencyKeyPrepared || s == Scenario::LatencyOneDirect ||
         s == Scenario::LatencyOnePrepared || s == Scenario::PyodbcLatencyKey || s == Scenario::PyodbcLatencyOne;
}

// Tells the two kinds of latency statement apart; false also covers scenarios that are not latency
// runs, so exec_pyodbc_scenario asks is_latency first.
bool selects_by_key(Scenario s) {
  return s == Scenario::LatencyKeyDirect || s == Scenario::LatencyKeyPrepared || s == Scenario::PyodbcLatencyKey;
}

// The prepared latency scenarios share PQexecParams with the direct ones.
bool has_libpq_form(Scenario s) {
  return !is_pyodbc(s) && s != Scenario::GetDataCallCost && s != Scenario::LatencyKeyPrepared &&
         s != Scenario::LatencyOnePrepared;
}

// The report prints the text before the slash as the noun for the row count, so a unit should keep
// the form "things/s".
const char* rate_unit(Scenario s) {
  if (is_latency(s)) return "statements/s";
  return s == Scenario::GetDataCallCost ? "calls/s" : "rows/s";
}

long peak_resident_kb() {
  // Unlike the rusage of a child, VmHWM starts afresh at exec, so nothing of
  // the parent that spawned this process is counted.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  // Reached when the file cannot be read or has no such line; 0 then means unknown.
  return 0;
}

// The steady clock is not moved by changes to the system time. An exception from the work passes
// through, and no measurement is returned.
Measurement timed(const std::function<Work()>& work) {
  auto start = std::chrono::steady_clock::now();
  Measurement m;
  m.work = work();
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read after the second clock reading, so parsing the status file is not timed. The peak covers
  // the process since its exec, including set-up done before the work.
  m.peakRssKb = peak_resident_kb();
  return m;
}

}  // namespace bench
