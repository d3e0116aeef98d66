/*
 * Switches the back end's automatic parameter description for a statement and reads the setting
 * back. The back end is asked first; only if it accepts "on" for a statement that is prepared but
 * not yet executed are the stored parameter descriptions replaced by freshly read ones.
 */
#include "odbc/auto_ipd.h"

#include <algorithm>

#include "odbc/error_table.h"
#include "odbc/params.h"
#include "odbc/statement.h"

namespace {

constexpr OptionId kEnableAutoIpd = 0x3203000F;

// The prepared statement's parameter descriptions, read again after the
// back end refined them.
void reread_params(Statement* stmt) {
  int32_t count = 0;
  ColumnDesc* descs = nullptr;
  // The old descriptions are freed only once the new ones have arrived, so a back end that fails
  // here leaves the statement with those it had.
  if (stmt->connection->ops.DRV_DescribeParams(stmt->backendStatement, &count, &descs) != 0) return;
  ColDescArrayFree(stmt->params, stmt->paramCount);
  stmt->params = descs;
  stmt->paramCount = static_cast<int16_t>(std::clamp<int32_t>(count, 0, PARAM_MAX_NUMBER));
  stmt->paramsDescribed = true;
}

}  // namespace

int Stmt_SetAutoIpd(Statement* stmt, SQLULEN value) {
  int32_t on = value != 0 ? 1 : 0;
  int rc = stmt->connection->ops.DRV_SetOption(stmt->backendStatement, kEnableAutoIpd, &on);
  if (rc == DRVERR_NOT_CAPABLE || rc == DRVERR_NOT_SUPPORTED) {
    if (!on) return 0;
    stmt->diag.pendingError = DRVERR_OPTION_CHANGED;
    return 1;
  }
  if (rc != 0) {
    Stmt_Fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return -1;
  }
  if (on && (stmt->flags & STMT_PREPARED) && !(stmt->flags & STMT_EXECUTED)) reread_params(stmt);
  return 0;
}

SQLUINTEGER Stmt_GetAutoIpd(Statement* stmt) {
  int32_t on = 0;
  int16_t length = 0;
  if (stmt->connection->ops.DRV_GetInfo(stmt->backendStatement, kEnableAutoIpd, &on, sizeof on, &length) != 0)
    return SQL_FALSE;
  return on ? SQL_TRUE : SQL_FALSE;
}
