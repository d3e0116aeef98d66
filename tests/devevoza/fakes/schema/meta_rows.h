// Meta-schema records the schema double's queries walk: a test lists the
// rows a query over one table and key value reads, each a map of field
// positions to values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace dvzfake {

using MetaValue = std::variant<int64_t, bool, std::string>;
using MetaRow = std::map<int, MetaValue>;

// The rows an equality query over the meta table with that first key
// value returns, in order; replaces what was listed before.
void meta_rows(int table, int64_t key, std::vector<MetaRow> rows);
// The rows an equality query with text keys returns (the keys' texts
// joined by "|"); a row's position 0 is its record id.
void meta_rows_named(int table, std::string key, std::vector<MetaRow> rows);
// Forgets every listed row.
void meta_rows_clear();

}  // namespace dvzfake
