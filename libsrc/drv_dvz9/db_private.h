// The SQLDA value buffers of the SQL-92 back end and the conversions
// between esql92's element forms and Dataset values.
//
// Intermediate forms (what esql92 reads and writes where a Dataset column
// cannot be used directly): NUMERIC 30 bytes of packed decimal; DATE 4
// bytes; TIME 6 bytes; TIMESTAMP 12 bytes with microseconds; BINARY and
// VARBINARY a 32-bit length and the bytes in 32000-byte elements; CHAR and
// VARCHAR for wide columns UTF-8 text in an element of the described length.
#pragma once

#include <cstdint>

#include "drv_dvz9/db_conn.h"
#include "odbc/dataset.h"

// Element length of the intermediate form of an esql92 type described with
// `length`; 0 for a type without one.
int32_t DB_IntermElement(int32_t esqlType, int32_t length);

// (Re)allocates the buffer for rows elements of the type's intermediate
// form. 15 (logged) for a type without one.
int db_IntermBuffAlloc(DbBuffer* buffer, int32_t esqlType, int32_t length, uint32_t rows,
                       int32_t* elementLength);

// Converts one fetched element into row `row` of the column, by the
// column's internal type. 15 (logged) for an unhandled pair; a text cut to
// the column's width answers 0 and sets *truncated.
int db_ConvDBMSToKVA(DatasetColumn* column, const uint8_t* source, int32_t row,
                     int32_t elementLength, int32_t esqlType, bool* truncated);

// Points the output SQLDA at the dataset's columns (or at intermediate
// buffers) for `rows` rows. Accessor failures queue on the statement's list.
int DB_SetFetchBuffers(DbCursor* cursor, Dataset* dataset, uint32_t rows);
// Indicators and intermediate values of dataset->rowCount fetched rows.
int DB_CopyRows(DbCursor* cursor, Dataset* dataset);

// Parameter `entry` (0-based) of the input SQLDA from `rows` rows of the
// column starting at `firstRow`: input values, input-output values (copied
// into `outColumn` first when given), or an output buffer.
int DB_PutInputValue(DbCursor* cursor, uint32_t entry, const DatasetColumn* column,
                     int32_t firstRow, int32_t rows, int16_t decimalDigits);
int DB_PutInOutValue(DbCursor* cursor, uint32_t entry, const DatasetColumn* column,
                     DatasetColumn* outColumn, int32_t firstRow, int32_t rows,
                     int16_t decimalDigits);
int DB_PutOutputBuffer(DbCursor* cursor, uint32_t entry, DatasetColumn* outColumn, int32_t rows,
                       int16_t decimalDigits);
// Reads parameter `entry`'s values back into the output column after a call.
int DB_CopyOutParam(DbCursor* cursor, uint32_t entry, DatasetColumn* outColumn, int32_t rows);
