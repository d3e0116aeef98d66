// A table of the index tests registered in the fake databases: its fields
// as fake fields, and its index lists handed to the registered entry.
#pragma once

#include <vector>

#include "fake_databases.h"
#include "index_table.h"

namespace dvztest {

inline std::vector<FakeField> fakeFields(const TestTable& table) {
  std::vector<FakeField> out;
  for (const FieldRow& row : table.rows) out.push_back({row.name, row.dataType});
  return out;
}

// The registered table takes the index list of the shared test table (its
// fields are at the same positions).
inline void attach(TableCacheEntry* registered, TestTable& indexed) {
  registered->indexes = indexed.table.indexes;
  registered->indexFields = indexed.table.indexFields;
  registered->primary = indexed.table.primary;
  registered->fieldList = indexed.table.fieldList;
}

}  // namespace dvztest
