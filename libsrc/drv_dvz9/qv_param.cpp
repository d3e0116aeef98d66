/*
 * Binds the shared data-at-execution exchange to this back end's statements. QV_DAEStart hands
 * over execute_collected as the callback, and the two slot functions check the handle before
 * forwarding to the shared module.
 */
#include "drv_dvz9/qv_param.h"

#include "drv_dvz/dae.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_exec.h"
#include "drv_dvz9/qv_proc.h"
#include "odbc/error_table.h"

namespace {

// What the exchange runs once every value is in the parameter dataset.
int execute_collected(BackendStatement* statement) {
  // The cast holds because QV_DAEStart, which registers this callback, accepts only a QvStatement.
  auto* st = static_cast<QvStatement*>(statement);
  return st->isCall ? QV_ExecCall(st) : QV_ExecPrepared(st);
}

}  // namespace

int QV_DAEStart(QvStatement* statement) { return DVZ_DAEStartExecute(statement, &execute_collected); }

int QV_ParamData(BackendHandle statement, int32_t* index, int64_t* row, uint16_t** rowStatus,
                 int32_t* argument) {
  if (!QV_Statement(statement)) return DRVERR_INVALID_ARGUMENT;
  return DVZ_ParamData(statement, index, row, rowStatus, argument);
}

int QV_PutData(BackendHandle statement, int32_t internalType, int32_t indicator, const void* value,
               int64_t length) {
  if (!QV_Statement(statement)) return DRVERR_INVALID_ARGUMENT;
  return DVZ_PutData(statement, internalType, indicator, value, length);
}
