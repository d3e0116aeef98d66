// SQLGetTypeInfo of the SQL-92 back end (slot 35): the 19 standard result
// columns over a static table of type rows, handed out by the statement's
// fetch in the type-information mode.
#pragma once

#include <cstdint>
#include <vector>

#include "drv_dvz/dvz_shared.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct QvStatement;

// The statement's fetch mode while it hands out type rows.
inline constexpr int32_t QV_FETCH_TYPE_INFO = 2;

// Stores `value` in row `row` of an integer column as a value, never as NULL
// (the shared cell writer takes -10, SQL_WLONGVARCHAR, for its NULL mark).
int QV_SetIntValue(Dataset* block, int column, int32_t row, int32_t value);

// The rows answered for a SQL type (0: all types), in order.
std::vector<const TypeInfoRow*> QV_TypeRows(int16_t sqlType, bool wide, bool odbc3);
// The first row answered for a SQL type, or null: what a described
// column's type name is, without building a list.
const TypeInfoRow* QV_TypeRowOf(int16_t sqlType, bool wide);

// Resets the statement and puts it into the type-information mode.
int QV_DDTypeInfo(BackendHandle statement, int16_t sqlType);
// Up to `rows` type rows into the block; 0 rows once all were handed out.
int QV_FetchTypeInfo(QvStatement* statement, int32_t rows, Dataset* block);
