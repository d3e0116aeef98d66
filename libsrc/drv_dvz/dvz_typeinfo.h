// The large-client back end's answers about data types: the SQLGetTypeInfo
// result (with DECIMAL rows in the REAL and DOUBLE places when the data
// source keeps decimals as doubles), the connection's operation table, the
// maps between the ODBC layer's internal value types, the session's host
// types and SQL types, the type names, and the per-column attribute table
// of a described result.
#pragma once

#include <cstdint>

#include "drv_dvz/dvz_records.h"
#include "drv_dvz/dvz_shared.h"
#include "odbc/attr_values.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "odbc/records.h"

// Host types of the session's descriptor area.
enum : int16_t {
  DVZ_HOST_CHAR = 1,
  DVZ_HOST_DECIMAL = 2,
  DVZ_HOST_NUMERIC = 3,
  DVZ_HOST_INTEGER = 4,
  DVZ_HOST_SMALLINT = 5,
  DVZ_HOST_FLOAT = 6,
  DVZ_HOST_REAL = 7,
  DVZ_HOST_DOUBLE = 8,
  DVZ_HOST_VARCHAR = 12,
  DVZ_HOST_DATE = -1,
  DVZ_HOST_LOGICAL = -2,
};
// No host type (read as 16 bits by the callers).
inline constexpr int32_t DVZ_HOST_NONE = -10000;

// SQLGetTypeInfo (slot 35): resets the statement and hands it the
// 19-column result; 21 for an unknown statement, 16 without memory.
int DVZ_DDTypeInfo(BackendHandle statement, int16_t sqlType);
// The statement's next type row, or null once they are all handed out.
const TypeInfoRow* DVZ_TypeInfoNext(DvzStatement* statement);
// Up to `rows` type rows into the dataset (an empty dataset for 0 rows or
// at the end). 0 or 16.
int DVZ_FetchTypeInfo(DvzStatement* statement, int32_t rows, Dataset* dataset);

// The operation table (slot 23): kind 1 is seven fixed values; 21 for an
// unknown connection or no request, 43 for another kind.
int DVZ_GetTypeList(BackendHandle connection, TypeTable* request);

int32_t DVZ_InternalToHostType(int32_t internalType);
int16_t DbTypeToSQLtype(int32_t hostType);
const char* DVZ_SqlTypeName(int32_t type);

// The attribute table of a result whose columns have these host types:
// updatable, case sensitivity, searchability, type name and the quote
// characters, reduced to the values that differ from the defaults (a
// malloc'ed array, freed with AttrSet_Free). 0 or 16.
int DVZ_DescribeAttribs(const int16_t* hostTypes, int32_t count, int32_t* attrCount,
                        ColumnAttrValue** attrs);
