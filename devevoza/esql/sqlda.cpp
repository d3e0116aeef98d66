// Laying out a descriptor area.
#include "devevoza/esql/sqlda.h"

#include <cstring>

void esqlSqldaInit(Sqlda* area, int count) {
  std::memset(area, 0, sqldaBytes(count));
  area->count = static_cast<int16_t>(count);
  area->used = 0;
  // The entries start right behind the pointer array: with a count of 3 they begin three pointers
  // past `entries`, inside the block sqldaBytes(3) measures.
  auto* first = reinterpret_cast<SqldaEntry*>(reinterpret_cast<char*>(area) + offsetof(Sqlda, entries) +
                                              static_cast<size_t>(count) * sizeof(SqldaEntry*));
  for (int i = 0; i < count; ++i) area->entries[i] = first + i;
}
