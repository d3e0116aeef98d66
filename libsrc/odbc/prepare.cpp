/*
 * Takes SQL text to the back end to be prepared or run at once, steps through a statement's
 * further results, and passes cursor names and SQL translation to and from the back end. Narrow
 * and wide handlers both bring their text to UTF-8 with TextArg and then meet in a shared helper,
 * so the back end sees one encoding. Stmt_Prepare is the common centre: a plain prepare ends
 * there, while direct execution goes on to Stmt_Run. It puts the statement in state 2, without
 * which Stmt_HandleMoreResults reports no data. Failures leave a code in the handle's
 * pendingError, and the back end's own messages are copied after it.
 */
#include "odbc/prepare.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "odbc/text_arg.h"
#include "odbc/diagnostics.h"
#include "odbc/error_table.h"
#include "odbc/execute.h"
#include "odbc/params.h"
#include "odbc/statement.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

// The same ids serve DRV_SetOption and DRV_GetInfo, so a setting can be sent before the prepare
// and read back after it.
constexpr OptionId kCursorType = 0x32030006;
constexpr OptionId kConcurrency = 0x32030007;

// Runs a handler that writes UTF-8 into a work buffer sized for `max`
// characters, then converts the text into the application's wide buffer.
// The length is in UTF-16 units; a cut text leaves 01004 in *pending.
// The work buffer holds at least `minWork` bytes, so the full length is
// known even for a small or absent buffer.
template <class Length, class Call>
SQLRETURN wide_out(SQLWCHAR* out, long max, Length* outLength, long minWork, long workLimit, int* pending,
                   Call call) {
  // Four bytes a character hold any UTF-8 text of max characters. With minWork 1024, a max of 10
  // gives 40, raised to 1024, and a max of 20000 gives 80000, cut to a workLimit of 32766. The
  // call is told one byte more, for the terminator.
  long workSize = std::min<long>(std::max<long>(4 * std::max<long>(max, 0), minWork), workLimit);
  std::vector<char> work(static_cast<size_t>(workSize) + 1, '\0');
  SQLRETURN rc = call(work.data(), workSize + 1);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  long units = 0;
  // Without an output buffer the capacity is 0 and only the units are counted.
  int cut = utf8_CopyToWLen(work.data(), out, out ? std::max<long>(max, 0) : 0, &units);
  if (outLength) *outLength = static_cast<Length>(std::min<long>(units, workLimit));
  // A caller that passed no buffer asked just for the length, so nothing counts as cut.
  if (out && cut != 0) {
    *pending = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  // If the call itself cut the text in the work buffer, its warning and pending code pass through
  // here.
  return rc;
}

// A back end's answer to a call that fills a caller's text: 0 success, 19
// cut (a warning), anything else a failure.
SQLRETURN text_answer(int code, int* pending) {
  *pending = code;
  if (code == 0) return SQL_SUCCESS;
  return code == DRVERR_TRUNCATED ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// Cursor settings asked since the last prepare go to the back end first;
// what it accepts is in force.
void send_cursor_settings(Statement* stmt) {
  if (!stmt->cursorSettingsChanged) return;
  const DriverOps& ops = stmt->connection->ops;
  CursorState& c = stmt->cursor;
  // A refused setting leaves the value in force as it was; the refusal is not reported.
  if (ops.DRV_SetOption(stmt->backendStatement, kCursorType, &c.requestedCursorType) == 0)
    c.cursorType = c.requestedCursorType;
  if (ops.DRV_SetOption(stmt->backendStatement, kConcurrency, &c.requestedConcurrency) == 0)
    c.concurrency = c.requestedConcurrency;
  stmt->cursorSettingsChanged = false;
}

// After the prepare the back end may have downgraded the cursor: 1 when a
// setting changed (01S02 pending).
int reread_cursor_settings(Statement* stmt) {
  const DriverOps& ops = stmt->connection->ops;
  CursorState& c = stmt->cursor;
  int result = 0;
  // Only the value in force is overwritten; the requested one stays. For example, a keyset cursor
  // (1) requested and answered with static (3) leaves cursorType 3 and requestedCursorType 1.
  auto reread = [&](OptionId option, int32_t* current) {
    int32_t value = 0;
    int16_t length = 0;
    if (ops.DRV_GetInfo(stmt->backendStatement, option, &value, sizeof value, &length) != 0) return;
    if (value == *current) return;
    *current = value;
    // Marks the settings as unsent, so the next prepare offers the back end the requested values
    // again.
    stmt->cursorSettingsChanged = true;
    stmt->diag.pendingError = DRVERR_OPTION_CHANGED;
    result = 1;
  };
  // Forward-only and read-only are the least a cursor can offer, so there is no downgrade to look
  // for.
  if (c.requestedCursorType != SQL_CURSOR_FORWARD_ONLY) reread(kCursorType, &c.cursorType);
  if (c.requestedConcurrency != SQL_CONCUR_READ_ONLY) reread(kConcurrency, &c.concurrency);
  return result;
}

bool begins_with_select(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  // Case is ignored, and a text shorter than five letters simply does not match.
  return strncasecmp(text, "SELEC", 5) == 0;
}

SQLRETURN prepare_text(Statement* stmt, const std::string* text, bool ok) {
  Stmt_NewCancelScope(stmt);
  if (!ok) return Stmt_Outcome(stmt, Stmt_Fail(stmt, DRVERR_STRING_LENGTH));
  if (Trace_On()) Trace_Printf("  [%s]", text->c_str());
  return Stmt_Outcome(stmt, Stmt_Prepare(stmt, text->c_str()));
}

SQLRETURN exec_direct(Statement* stmt, const std::string* text, bool ok) {
  Stmt_NewCancelScope(stmt);
  if (!ok) return Stmt_Outcome(stmt, Stmt_Fail(stmt, DRVERR_STRING_LENGTH));
  if (Trace_On()) Trace_Printf("  [%s]", text->c_str());
  const int32_t once = 1;
  // Set before the prepare, so that the back end already knows then that the statement runs once.
  // The answer is ignored.
  stmt->connection->ops.DRV_SetOption(stmt->backendStatement, OPT_STMT_RUNS_ONCE, &once);
  int rc = Stmt_Prepare(stmt, text->c_str());
  // Only a negative result stops here. A 1 means a cursor setting was changed, which is a warning,
  // and the statement still runs.
  if (rc < 0) return SQL_ERROR;
  return Stmt_Outcome(stmt, Stmt_Run(stmt));
}

SQLRETURN set_cursor_name(Statement* stmt, const std::string* name, bool ok) {
  if (!ok) return Stmt_Outcome(stmt, Stmt_Fail(stmt, DRVERR_STRING_LENGTH));
  if (Trace_On()) Trace_Printf("SetCursorName [%s]\n", name->c_str());
  if (int rc = stmt->connection->ops.DRV_SetCursorName(stmt->backendStatement, name->c_str()); rc != 0) {
    Stmt_Fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return SQL_ERROR;
  }
  stmt->cursorNamed = true;
  return SQL_SUCCESS;
}

SQLRETURN get_cursor_name(Statement* stmt, char* name, long max, SQLSMALLINT* length) {
  if (max < 0) return Stmt_Outcome(stmt, Stmt_Fail(stmt, DRVERR_STRING_LENGTH));
  int16_t n = 0;
  int code = stmt->connection->ops.DRV_GetCursorName(stmt->backendStatement, name,
                                                     static_cast<int16_t>(std::min<long>(max, INT16_MAX)), &n);
  SQLRETURN rc = text_answer(code, &stmt->diag.pendingError);
  if (rc == SQL_ERROR) Stmt_CopyDrvMessages(stmt);
  if (rc != SQL_ERROR && length) *length = n;
  // A name handed to the application counts as named, just as one it set itself.
  if (rc != SQL_ERROR) stmt->cursorNamed = true;
  return rc;
}

SQLRETURN native_sql(Connection* conn, const std::string* in, bool ok, char* out, long max, SQLINTEGER* length) {
  if (!ok) {
    conn->diag.pendingError = DRVERR_STRING_LENGTH;
    return SQL_ERROR;
  }
  if (max < 0) {
    conn->diag.pendingError = DRVERR_STRING_LENGTH;
    return SQL_ERROR;
  }
  // The back end does the translation, so the connection must be open; bad arguments are reported
  // before this.
  if (conn->state != 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_NOT_OPEN;
    return SQL_ERROR;
  }
  int32_t n = 0;
  int code = conn->ops.DRV_NativeSql(conn->backendConnection, in->c_str(), out, static_cast<int32_t>(max), &n);
  SQLRETURN rc = text_answer(code, &conn->diag.pendingError);
  if (rc == SQL_ERROR) Conn_CopyDrvMessages(conn, nullptr);
  if (rc != SQL_ERROR && length) *length = n;
  return rc;
}

}  // namespace

int Stmt_RereadCursorSettings(Statement* stmt) { return reread_cursor_settings(stmt); }

// Returns 0, 1 when the back end changed a cursor setting (01S02 pending), or -1 on failure. The
// statement becomes prepared only after both the prepare and the parameter description have
// succeeded.
int Stmt_Prepare(Statement* stmt, const char* text) {
  // Closing the old result must not take a cancel meant for this call.
  const bool cancelAsked = stmt->cancelRequested.load();
  Stmt_Close(stmt);
  if (cancelAsked) stmt->cancelRequested.store(true);
  Stmt_ForgetResult(stmt);
  // Cleared before the cursor settings are handled, so that a 01S02 raised by the reread below
  // survives to the caller.
  stmt->diag.pendingError = 0;
  send_cursor_settings(stmt);
  const DriverOps& ops = stmt->connection->ops;
  if (int rc = ops.DRV_Prepare(stmt->backendStatement, text); rc != 0) {
    // A failure while a cancel was asked is reported as the cancel, not as the back end's code.
    // The exchange uses the request up, so it cannot hit a later call.
    Stmt_Fail(stmt, stmt->cancelRequested.exchange(false) ? DRVERR_CANCELLED : rc);
    Stmt_CopyDrvMessages(stmt);
    return -1;
  }
  int result = reread_cursor_settings(stmt);
  int32_t count = 0;
  ColumnDesc* params = nullptr;
  // The back end has already prepared the text here, so a failure must also close its cursor,
  // after the messages have been copied.
  if (int rc = ops.DRV_DescribeParams(stmt->backendStatement, &count, &params); rc != 0) {
    Stmt_Fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    ops.DRV_CloseCursor(stmt->backendStatement);
    return -1;
  }
  stmt->params = params;
  // Keeps the count between 0 and 1024: 1500 becomes 1024, and a missing array gives 0 whatever
  // count says.
  stmt->paramCount = static_cast<int16_t>(std::clamp<int32_t>(params ? count : 0, 0, PARAM_MAX_NUMBER));
  stmt->paramsDescribed = false;
  // Needs params and paramCount from just above.
  Stmt_CountParamDirections(stmt);
  // Drops any data-at-execution exchange left over from the previous text.
  stmt->dataAtExecState = 0;
  stmt->daeParam = -1;
  stmt->rowsFetched = 0;
  stmt->rowIndex = 0;
  // For such a back end, parameters sent for the previous text no longer count as sent.
  if (stmt->connection->caps.needBind) stmt->flags &= static_cast<uint16_t>(~STMT_PARAMS_SENT);
  stmt->state = 2;
  stmt->flags = static_cast<uint16_t>((stmt->flags & ~STMT_EXECUTED) | STMT_PREPARED);
  stmt->isSelect = begins_with_select(text);
  return result;
}

SQLRETURN Stmt_HandlePrepare(Statement* stmt, SQLCHAR* text, SQLINTEGER length) {
  std::string utf8;
  // A failed conversion is not reported here; ok carries it to prepare_text, which opens the
  // cancel scope first.
  bool ok = TextArg(text, length, &utf8);
  return prepare_text(stmt, &utf8, ok);
}

SQLRETURN Stmt_HandlePrepareW(Statement* stmt, SQLWCHAR* text, SQLINTEGER length) {
  std::string utf8;
  bool ok = TextArg(text, length, &utf8);
  return prepare_text(stmt, &utf8, ok);
}

SQLRETURN Stmt_HandleExecDirect(Statement* stmt, SQLCHAR* text, SQLINTEGER length) {
  std::string utf8;
  bool ok = TextArg(text, length, &utf8);
  return exec_direct(stmt, &utf8, ok);
}

SQLRETURN Stmt_HandleExecDirectW(Statement* stmt, SQLWCHAR* text, SQLINTEGER length) {
  std::string utf8;
  bool ok = TextArg(text, length, &utf8);
  return exec_direct(stmt, &utf8, ok);
}

SQLRETURN Stmt_HandleMoreResults(Statement* stmt) {
  if (stmt->state != 2) return SQL_NO_DATA;
  if (!stmt->connection->caps.hasMoreRes) {
    stmt->diag.pendingError = 0;
    return SQL_NO_DATA;
  }
  // The current result is discarded before the back end is asked, so it is gone even if the move
  // fails.
  DatasetFree(&stmt->fetched);
  Stmt_FreeColDescs(stmt);
  RowsetFree(&stmt->cursor.rowset);
  stmt->rowIndex = 0;
  stmt->getDataRow = -1;
  stmt->getData = GetDataState{};
  stmt->cursor.position = SCS_BEFORE_START;
  stmt->cursor.firstRow = SCS_BEFORE_START;
  const DriverOps& ops = stmt->connection->ops;
  int rc = ops.DRV_MoreResults(stmt->backendStatement);
  // Output parameters arrive as a stop of their own between results. They are fetched if the
  // statement has any, and the back end is then asked again for the real answer. With one output
  // parameter and no further result, the fetch happens first and the second answer ends in
  // SQL_NO_DATA.
  if (rc == DRVERR_OUTPUT_PARAMS) {
    if (stmt->paramOutputs + stmt->paramInOuts > 0 && Stmt_FetchOutputParams(stmt) < 0) return SQL_ERROR;
    rc = ops.DRV_MoreResults(stmt->backendStatement);
  }
  if (rc == DRVERR_NO_MORE_RESULTS) {
    // The last result is gone: nothing is left to fetch.
    stmt->diag.pendingError = 0;
    stmt->flags &= static_cast<uint16_t>(~STMT_EXECUTED);
    return SQL_NO_DATA;
  }
  if (rc != 0) {
    Stmt_Fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return SQL_ERROR;
  }
  stmt->flags |= STMT_EXECUTED;
  stmt->rowsFetched = 0;
  SQLLEN affected = -1;
  // When the count cannot be had, rowCount keeps its former value.
  if (Stmt_RowCount(stmt, &affected) == 0) stmt->rowCount = affected;
  return Stmt_ColDescs(stmt) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN Stmt_HandleSetCursorName(Statement* stmt, SQLCHAR* name, SQLSMALLINT length) {
  std::string utf8;
  bool ok = TextArg(name, length, &utf8);
  return set_cursor_name(stmt, &utf8, ok);
}

SQLRETURN Stmt_HandleSetCursorNameW(Statement* stmt, SQLWCHAR* name, SQLSMALLINT length) {
  std::string utf8;
  bool ok = TextArg(name, length, &utf8);
  return set_cursor_name(stmt, &utf8, ok);
}

SQLRETURN Stmt_HandleGetCursorName(Statement* stmt, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* length) {
  return get_cursor_name(stmt, reinterpret_cast<char*>(name), max, length);
}

SQLRETURN Stmt_HandleGetCursorNameW(Statement* stmt, SQLWCHAR* name, SQLSMALLINT max, SQLSMALLINT* length) {
  // Checked here because wide_out treats a negative max as 0 and would hide the error from
  // get_cursor_name.
  if (max < 0) return Stmt_Outcome(stmt, Stmt_Fail(stmt, DRVERR_STRING_LENGTH));
  // The limit of 32766 plus the terminator is exactly INT16_MAX, the largest size
  // DRV_GetCursorName can be given. The inner length is null because it would count UTF-8 bytes,
  // while wide_out reports UTF-16 units.
  return wide_out(name, max, length, 1024, INT16_MAX - 1, &stmt->diag.pendingError, [&](char* work, long size) {
    return get_cursor_name(stmt, work, size, nullptr);
  });
}

SQLRETURN Conn_HandleNativeSql(Connection* conn, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                               SQLINTEGER outMax, SQLINTEGER* outLength) {
  std::string text;
  bool ok = TextArg(in, inLength, &text);
  return native_sql(conn, &text, ok, reinterpret_cast<char*>(out), outMax, outLength);
}

SQLRETURN Conn_HandleNativeSqlW(Connection* conn, SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out,
                                SQLINTEGER outMax, SQLINTEGER* outLength) {
  std::string text;
  if (!TextArg(in, inLength, &text) || outMax < 0) {
    conn->diag.pendingError = DRVERR_STRING_LENGTH;
    return SQL_ERROR;
  }
  // Leaves room for the translation to grow beyond its source: 100 bytes of SQL give at least 264.
  // This lets the full length be counted even when the application's buffer is small or absent.
  long minWork = static_cast<long>(std::min<size_t>(text.size() * 2 + 64, INT32_MAX / 4));
  return wide_out(out, outMax, outLength, minWork, INT32_MAX / 4 - 1, &conn->diag.pendingError, [&](char* work, long size) {
    return native_sql(conn, &text, true, work, size, nullptr);
  });
}
