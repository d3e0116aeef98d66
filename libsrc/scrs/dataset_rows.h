// Row and column operations on datasets: the cursor library copies rows
// between the datasets it fetches, caches, re-fetches and sends as
// parameters, compares rows, cuts values to a maximum length and turns wide
// text into UTF-8.
//
// Indexes are 0-based. Long values (types 15, 16, 26) are owned by their
// dataset: copying a row duplicates them, moving one hands the pointer over
// and clears the source's. Every operation returns 0, 15 for a missing
// dataset, an index out of range or mismatching column layouts, or 16 when
// memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "odbc/dataset.h"

int DatasetInsertRow(Dataset* dataset, int32_t row);
int DatasetRowsEqual(const Dataset* a, int32_t rowA, const Dataset* b, int32_t rowB, bool* equal);
// A new heap dataset (free with DatasetDelete).
int DatasetCopy(Dataset** copy, const Dataset* source);
int DatasetCopyRow(Dataset* target, Dataset* source, int32_t targetRow, int32_t sourceRow,
                   bool move);
int DatasetAppendRows(Dataset* target, Dataset* source);
int DatasetMergeColumns(Dataset* target, Dataset* source);
// (Re)initialises *dataset (a new heap record when null) with the source's
// column layout and buffers for rows rows, all NULL and none in use.
int DatasetCloneLayout(Dataset** dataset, const Dataset* source, int32_t rows);
int DatasetReverseRows(Dataset* dataset);
int DatasetDeleteColumn(Dataset* dataset, int column);
int DatasetColumnType(const Dataset* dataset, int column, int32_t* type, int32_t* width);
int DatasetInsertColumn(Dataset* dataset, int column, int32_t type, int32_t width);
int DatasetCopyColumn(Dataset* target, const Dataset* source, int targetColumn, int sourceColumn);
// Copies at most *length bytes of a value and sets *length to the bytes of
// the value (0 for NULL), see the type rules in the implementation.
int DatasetGetValue(const Dataset* dataset, int32_t row, int column, void* buffer,
                    int64_t* length);
// Applies a maximum length (bytes; characters for the wide types).
int DatasetTruncate(Dataset* dataset, int64_t maximum);
// Converts the wide columns (24-27) in place to UTF-8 text (17, 17, 15, 20).
int DatasetWideToAnsi(Dataset* dataset);

// The length prefix of types 18-23 and 27: its size in bytes (0 for the
// other types), read and written.
int DatasetPrefixSize(int32_t type);
uint32_t DatasetPrefixRead(const uint8_t* cell, int size);
void DatasetPrefixWrite(uint8_t* cell, int size, uint32_t value);
// UTF-16 units before a terminator, at most maxUnits.
size_t DatasetWideUnits(const uint8_t* text, size_t maxUnits);
