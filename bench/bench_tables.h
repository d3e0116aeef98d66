// The benchmark's tables at the server: filled once, emptied before each
// insert run, checked after it; and the server settings for the report.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/options.h"
#include "bench/workload.h"

namespace bench {

// Creates the fetch, call-cost and insert tables in the schema (which must
// exist) and fills the first two unless they already hold the wanted rows.
void prepare_tables(const Options& options);

void empty_insert_table(const Options& options);

// What the insert table holds, as the server sums it.
InsertSums insert_table_sums(const Options& options);

// Settings of the server that shape the measurements, as (name, value).
std::vector<std::pair<std::string, std::string>> server_settings(const Options& options);

}  // namespace bench
