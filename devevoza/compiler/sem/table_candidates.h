// The tables of one name across the connected databases, taken off the
// temporary stack where the schema cache counts them. Kept apart from the
// compile context's headers: the temporary stack and the r-code layout both
// name the data types.
#pragma once

#include <vector>

struct TableCacheEntry;

// The visible tables of that name (or that the name abbreviates), in
// database order.
std::vector<TableCacheEntry*> cmpTablesNamed(const char* name);
