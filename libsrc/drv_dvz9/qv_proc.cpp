/*
 * Prepares procedure calls and runs them with a dataset ready for their returned values.
 * QV_ExecCall checks the bindings, builds that dataset on the statement and then executes;
 * QV_TakeOutParams later moves it to the caller. The statement owns the dataset until then, and
 * QV_FreeOutParams releases it on failure or before the next execute.
 */
#include "drv_dvz9/qv_proc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_exec.h"
#include "odbc/error_table.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "qv-proc";

struct Directions {
  int32_t inputs = 0, outputs = 0, inOuts = 0;
};

// Logs the particular reason, while the application gets the same error for each.
int wrong_parameter_count(QvStatement* st, const char* why) {
  util_log(4, kModule, __LINE__, "%s", why);
  DVZ_PostError(&st->diag, QV_ERR_WRONG_PARAM_COUNT);
  return QV_ERR_WRONG_PARAM_COUNT;
}

int count_directions(QvStatement* st, Directions* d) {
  // Equal counts let the later loops index bindings and paramDescs with one parameter number.
  if (st->bindingCount != st->paramCount)
    return wrong_parameter_count(st, "number of parameter bindings differs from the call's parameters");
  for (int32_t i = 0; i < st->bindingCount; ++i) {
    switch (st->bindings[i].kind) {
      case DB_PARAM_INPUT: ++d->inputs; break;
      case DB_PARAM_OUTPUT: ++d->outputs; break;
      case DB_PARAM_INOUT: ++d->inOuts; break;
      default:
        util_log(3, kModule, __LINE__, "invalid parameter type SQL_PARAM_xxx encountered");
        DVZ_PostError(&st->diag, DRVERR_GENERAL);
        return DRVERR_GENERAL;
    }
  }
  return 0;
}

// One column per output and input-output parameter, shaped as described;
// an input-output column is shaped again when its value is bound.
int make_out_params(QvStatement* st, int32_t columns, int32_t rows) {
  auto* out = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  if (!out || DatasetInit(out, columns) != 0) {
    std::free(out);
    return DRVERR_MEMORY;
  }
  // Stored before the columns are allocated, so that QV_ExecCall can free a partly built dataset
  // when an allocation fails.
  st->outParams = out;
  out->rowCapacity = out->rowCount = rows;
  for (int32_t i = 0; i < st->paramCount; ++i) {
    if (st->bindings[i].kind == DB_PARAM_INPUT) continue;
    const ColumnDesc& desc = st->paramDescs[i];
    // colCount is the next free column: for input, output, input-output parameters, the second
    // fills column 0 and the third column 1.
    DatasetColumn& column = out->columns[out->colCount];
    column.type = desc.internalType;
    column.width = DatasetTypeWidth(desc.internalType, desc.declaredSize);
    ++out->colCount;
    if (DatasetColAlloc(&column, rows) != 0) return DRVERR_MEMORY;
  }
  return 0;
}

int set_up_parameters(QvStatement* st) {
  Directions d;
  if (int rc = count_directions(st, &d); rc != 0) return rc;
  // Input-output parameters count on both sides: one of each kind needs two value columns and
  // returns two.
  const int32_t valued = d.inputs + d.inOuts;
  if (valued > 0 && (!st->params || st->params->colCount != valued))
    return wrong_parameter_count(st, "execute without prior parameters set");
  const int32_t returned = d.outputs + d.inOuts;
  if (returned == 0) return 0;
  // At least one row is made, since a call with only output parameters has no value rows but still
  // returns one set.
  const int32_t rows = st->params ? std::max(st->params->rowCount, 1) : 1;
  return make_out_params(st, returned, rows);
}

}  // namespace

int QV_PrepareCall(QvStatement* st) {
  int rc = DB_PrepareCall(st->dbCursor);
  if (rc == 0) rc = DB_DescribeOutput(st->dbCursor);
  if (rc == 0 && st->hasMarkers) rc = DB_DescribeInput(st->dbCursor);
  if (rc != 0) return rc;
  // A function's rows are the call's result set.
  if (st->columnCount > 0) st->kind = st->dbCursor->kind = DB_STMT_SELECT;
  // Three bytes copy the two characters and their terminating null.
  for (int32_t i = 0; i < st->paramCount; ++i) std::memcpy(st->paramDescs[i].name, "*U", 3);
  return 0;
}

int QV_ExecCall(QvStatement* st) {
  // Values of an earlier execute that were never fetched are dropped first.
  QV_FreeOutParams(st);
  if (st->hasMarkers) {
    if (int rc = set_up_parameters(st); rc != 0) {
      QV_FreeOutParams(st);
      DB_CursorClose(st->dbCursor);
      return rc;
    }
  }
  const int rc = QV_ExecPrepared(st);
  // A warning counts as success: the output values are kept and the warning is returned.
  if (rc != 0 && rc != DB_WARNING) {
    QV_FreeOutParams(st);
    return rc;
  }
  // The ODBC layer fetches zero rows to receive the values.
  if (st->outParams) st->rowsAvailable = 1;
  return rc;
}

bool QV_TakeOutParams(QvStatement* st, Dataset* block) {
  if (!st->outParams) return false;
  *block = *st->outParams;
  // Only the outer structure is freed; the column buffers now belong to the block.
  std::free(st->outParams);
  st->outParams = nullptr;
  return true;
}

void QV_FreeOutParams(QvStatement* st) {
  if (!st->outParams) return;
  DatasetFree(st->outParams);
  std::free(st->outParams);
  st->outParams = nullptr;
}
