#include "bench/pyodbc_contender.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/odbc_contender.h"

namespace bench {

namespace {

// The system's interpreter, where python3-pyodbc is installed; not the first
// python3 on the PATH, which may be a virtual environment's without it.
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

std::string exec_pyodbc_scenario(const std::string& dsn, Scenario scenario, const Options& options) {
  // The connection string holds the password: the environment, not argv.
  if (setenv("KV_BENCH_CONNECTION", odbc_connection_string(dsn, options.server).c_str(), 1) != 0)
    return std::string("setenv: ") + std::strerror(errno);
  const bool latency = is_latency(scenario);
  const std::string mode = latency ? (selects_by_key(scenario) ? "latency-key" : "latency-one")
                           : scenario == Scenario::PyodbcFetchAll ? "fetchall"
                                                                 : "fetchmany";
  // A latency run's count is its statements; the keys are Shape::key_of's.
  const std::string arraySize =
      std::to_string(latency ? options.shape.latencyStatements : options.shape.arraySize);
  const std::string sql =
      latency ? options.shape.latency_sql(scenario) : Shape::select_from(options.shape.fetch_table());
  std::vector<char*> argv{const_cast<char*>(kPython), const_cast<char*>(KV_BENCH_PYODBC_SCRIPT),
                          const_cast<char*>(mode.c_str()), const_cast<char*>(arraySize.c_str()),
                          const_cast<char*>(sql.c_str()), nullptr};
  execv(kPython, argv.data());
  return std::string("cannot run ") + kPython + ": " + std::strerror(errno);
}

}  // namespace bench
