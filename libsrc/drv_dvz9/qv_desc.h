// Describing result columns and parameters of the SQL-92 back end from
// esql92's descriptor area: which internal value type carries each esql92
// type, which SQL type a parameter value is sent as, and the ColumnDesc of
// one SQLDA entry.
#pragma once

#include <cstdint>

#include "drv_dvz9/db_conn.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "platform/esql92/esql92.h"

// The marker of "no type" in both maps.
inline constexpr int32_t DB_NO_TYPE = -9999;

// Bytes a character of a character column can need: four in UTF-8, and as
// many in UTF-16 (a pair of two-byte units beyond the basic plane).
inline constexpr int32_t QV_CHAR_OCTETS = 4;

// The internal value type of a described esql92 type on a narrow or a wide
// connection, and whether the values pass through an intermediate buffer.
// DB_NO_TYPE for a type the back end does not carry.
int32_t DB_DescTypeMap(int32_t esqlType, bool wide, bool* intermediate);

// The esql92 type a parameter of an internal value type is sent as, and
// whether its values are converted first. DB_NO_TYPE for an unknown code.
int32_t DB_IntermType(int32_t internalType, bool* convert);

// How a connection wants its descriptors.
struct DbDescStyle {
  bool wide = false;
  int32_t odbcVersion = 2;
};

// Fills the descriptor and the column facts from SQLDA entry `entry`
// (0-based). A descriptor whose name starts with '*' keeps it. 15 (logged)
// for a type without an internal type.
int DB_FillColDesc(const DVZ_SQLDA* sqlda, uint32_t entry, const DbDescStyle& style,
                   ColumnDesc* desc, DbColumnInfo* info);

// Sets a parameter descriptor to its starting values (name "*I").
void DB_InitParamDesc(ColumnDesc* desc);

// Heap copies of a statement's result-column and parameter descriptors,
// each descriptor's texts duplicated. 21 for an unknown handle, 16 memory.
int QV_DescribeCols(BackendHandle statement, int32_t* count, ColumnDesc** columns);
int QV_DescribeParams(BackendHandle statement, int32_t* count, ColumnDesc** params);

// A copy of n descriptors with their texts; null when memory runs out.
ColumnDesc* DB_CopyColDescs(const ColumnDesc* descs, int32_t n);
