// The tables of one name across the connected databases.
#include "devevoza/compiler/sem/table_candidates.h"

#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/temp_stack.h"

std::vector<TableCacheEntry*> cmpTablesNamed(const char* name) {
  void* mark = tstkAlloc(0);
  const int count = scCountTables(name, 1);
  auto** pushed = static_cast<TableCacheEntry**>(mark);
  std::vector<TableCacheEntry*> tables(pushed, pushed + (count > 0 ? count : 0));
  tstkRelease(mark);
  return tables;
}
