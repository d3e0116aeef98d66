// The WHERE check of the finds.
#include "devevoza/dbaccess/where_check.h"

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/temp_stack.h"

int dbWhereCheck(CompiledExpr* where, uint8_t* record, void* fieldMap) {
  DbConnectRecord* connection = dbCurrent().connection;
  UserControl* user = connection && connection->dsm ? connection->dsm->user : nullptr;
  if (user) user->whereCheck = {record, fieldMap};
  // Marked before the evaluation, so the release gives back what it put there.
  void* mark = tstkTryAlloc(0);  // the result lives on the temporary stack
  ValueCell* result = exprEval(where);
  // Cleared ahead of the result test, so neither return leaves the record in the user control.
  if (user) user->whereCheck = {nullptr, nullptr};
  if (!result) {
    if (mark) tstkRelease(mark);
    return kWhereNoResult;
  }
  // Read before the release. A cell flagged unknown gives kWhereFalse even when its value is 1.
  const bool holds = (result->flags & kCellUnknown) == 0 && cellGet<int32_t>(result) != 0;
  if (mark) tstkRelease(mark);
  return holds ? 0 : kWhereFalse;
}
