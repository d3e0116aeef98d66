// DRV_DescribeAll of the SQL-92 back end: the described result columns
// together with ten column attributes per column (auto-increment, case
// sensitivity, updatability, type name, literal prefix and suffix, row
// version; searchable and the two unnamed codes are marked not provided)
// and the octet length of character columns, compacted against their
// column-0 defaults for the ODBC layer.
#pragma once

#include <cstdint>
#include <vector>

#include "odbc/attr_values.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

// The attribute table of `count` described columns: one block per
// attribute, its column-0 default first (the octet lengths have none). Texts are heap copies owned by
// the entries (free them with QV_FreeAttrTable). 0 or 16.
int QV_ColumnAttrTable(const ColumnDesc* columns, int32_t count, bool wide,
                       std::vector<ColumnAttrValue>* table);
void QV_FreeAttrTable(std::vector<ColumnAttrValue>* table);

// Slot 51. 21 for an unknown handle or a missing output; 16 memory.
int QV_DescribeAll(BackendHandle statement, int32_t* columnCount, int32_t* attrCount,
                   ColumnDesc** columns, ColumnAttrValue** attrs);
