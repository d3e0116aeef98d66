// A contender read through pyodbc: the child process becomes the system's
// Python interpreter running bench/pyodbc_fetch.py, which prints the
// child's report itself.
#pragma once

#include <string>

#include "bench/options.h"
#include "bench/scenario.h"

namespace bench {

// Replaces this process with the interpreter; returns only when that
// fails, with the reason.
std::string exec_pyodbc_scenario(const std::string& dsn, Scenario scenario, const Options& options);

}  // namespace bench
