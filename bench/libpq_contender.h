// The floor: the same work done directly with libpq, reading in single-row
// mode and writing with one prepared statement (one round trip a row, or
// pipelined arrays).
#pragma once

#include "bench/options.h"
#include "bench/scenario.h"

namespace bench {

Measurement run_libpq_scenario(Scenario scenario, const Options& options);

// How the raw client does the scenario, for the report.
const char* libpq_method(Scenario scenario);

}  // namespace bench
