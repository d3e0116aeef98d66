// Data at execution: parameter values that the application hands over in
// pieces after the statement has been executed.
//
// A parameter cell whose indicator is -2 (DAE_PENDING) in the parameter
// dataset has no value yet. Executing such a statement starts an exchange:
// DRV_ParamData names each pending cell in turn (rows outermost, columns
// innermost), DRV_PutData appends pieces to the named cell, and the
// DRV_ParamData after the last pending cell merges the collected values
// into the parameter dataset and lets the back end execute every
// parameter row. The same exchange completes the row values of the cursor
// library's positioned update and add.
//
// The module is back-end neutral: the back end supplies its "execute every
// parameter row" (and the cursor library its positioned operation) as a
// function pointer when the exchange starts. Every function returns 0 or a
// DrvError code (102 when data is needed).
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct BackendStatement;

inline constexpr int16_t DAE_PENDING = -2;
inline constexpr int DAE_NEED_DATA = 102;  // IM922

// The collected values of one parameter (one column of the dataset being
// completed), one slot per row. The entry owns its value buffers until a
// merge takes them over.
struct DaeEntry {
  int32_t type;         // internal type of the pieces; DAE_NO_TYPE before the first
  int32_t rowCount;
  void** values;        // heap buffer per row, or null
  uint32_t* lengths;    // bytes per row
  int32_t* indicators;  // 16-bit indicator per row
};
inline constexpr int32_t DAE_NO_TYPE = -1;

enum DaeState : int32_t {
  DAE_IDLE = 0,
  DAE_EXECUTE_WAITING = 1,     // statement execution waiting for data
  DAE_POSITIONED_WAITING = 2,  // positioned operation waiting for data
  DAE_EXECUTE_READY = 4,       // execution, all data given
  DAE_POSITIONED_READY = 5,    // positioned operation, all data given
};

// Runs the statement once per row of its (now complete) parameter dataset.
using DaeExecuteRows = int (*)(BackendStatement* statement);
// Performs the positioned operation on the completed row dataset and fills
// the row-status outputs of DRV_ParamData.
using DaePositionedPerform = int (*)(BackendStatement* statement, uint16_t** rowStatus,
                                     int32_t* argument);

// The exchange's fields of a statement (part of the shared statement head).
struct DaeExchange {
  int32_t state = DAE_IDLE;
  int32_t currentParam = -1;  // where the pieces go; -1 before the first, -2 after the last
  int32_t currentRow = -1;
  int32_t nextParam = -1;
  int32_t nextRow = -1;
  int32_t putCount = 0;  // DRV_PutData calls for the current parameter
  DaeEntry* executeData = nullptr;
  int32_t executeParams = 0;
  int32_t executeRows = 0;
  DaeEntry* positionedData = nullptr;
  int32_t positionedParams = 0;
  DaeExecuteRows executeAll = nullptr;
  DaePositionedPerform positionedPerform = nullptr;
};

// ---- data-at-execution datasets ------------------------------------------

// An array of paramCount entries of rowCount empty rows; 0 or 16.
int DAEDatasetAlloc(int32_t paramCount, int32_t rowCount, DaeEntry** dataset);
// Frees every entry's values and arrays and the array; null is accepted.
void DAEDatasetFree(DaeEntry* dataset, int32_t paramCount);
// Appends a piece to a row: indicator -1 makes the row NULL; a further
// piece must have the type of the earlier ones (else 15) and is appended;
// 16 without memory, 21 for a row outside the entry or a negative size.
int DAEDataAppend(DaeEntry* entry, int32_t row, int32_t type, int32_t indicator, const void* data,
                  int64_t size);
// The next cell marked DAE_PENDING after (startRow, startParam), rows
// outermost; a start of -1 means the beginning. 1 when found, else 0 with
// both outs -2.
int DAENextPending(const Dataset* dataset, int32_t startRow, int32_t startParam, int32_t* row,
                   int32_t* param);
// Moves the collected values into the pending cells of the dataset; 0, 15
// (type mismatch, value too long for its column) or 16. On failure the
// values not yet moved stay in the entries.
int DAEDatasetMerge(Dataset* dataset, DaeEntry* entries);
// Rebuilds a variable-length column with the entry's values in its
// pending rows, at the width of its longest value; 0, 15 or 16.
int DAEDatasetColReplace(DatasetColumn* column, DaeEntry* entry, int32_t rowCount);

// ---- the exchange ----------------------------------------------------------

// Called by the back end's execute: frees the previous exchange's data;
// 0 when the statement has no parameter dataset or no pending cell, else
// starts the exchange (which ends by calling executeAll) and returns 102.
int DVZ_DAEStartExecute(BackendStatement* statement, DaeExecuteRows executeAll);
// The same for the cursor library's positioned update (2) and add (4) over
// its row dataset; 0 for other operations or without a row dataset.
int DVZ_DAEStart(BackendStatement* statement, DaePositionedPerform perform);
// Ends any exchange and frees its data (statement freed, closed, cancelled).
void DVZ_DAEReset(DaeExchange* exchange);

// DRV_ParamData: names the next pending cell (index: the 0-based column of
// the dataset, row: 0-based) and returns 102; after the last one merges and
// executes (or performs) and returns that result. 21 unknown statement,
// 22 no exchange.
int DVZ_ParamData(BackendHandle statement, int32_t* index, int64_t* row, uint16_t** rowStatus,
                  int32_t* argument);
// DRV_PutData: appends a piece to the current cell. 21, 22 (no exchange,
// no current cell, or a second piece of a fixed-length value), or the
// result of DAEDataAppend.
int DVZ_PutData(BackendHandle statement, int32_t internalType, int32_t indicator,
                const void* value, int64_t length);
