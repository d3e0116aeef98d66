// A contender reached through the unixODBC Driver Manager by data-source
// name: the driver under test does the work, the benchmark only calls ODBC.
#pragma once

#include <string>

#include "bench/options.h"
#include "bench/scenario.h"

namespace bench {

// Connects to the data source, runs one scenario and times its work.
// Throws std::runtime_error with the driver's diagnostic on failure.
Measurement run_odbc_scenario(const std::string& dsn, Scenario scenario, const Options& options);

// The connection string for the data source with the server's user and
// password.
std::string odbc_connection_string(const std::string& dsn, const ServerFacts& server);

}  // namespace bench
