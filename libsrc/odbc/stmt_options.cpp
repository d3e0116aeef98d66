/*
 * Sets and reads ODBC 2 statement options against the values held in the Statement, its cursor
 * state and its ARD. Some options are merely stored, others go to the back end first and are
 * stored from its answer, and the pass-through ones are just forwarded. A substitution leaves
 * DRVERR_OPTION_CHANGED pending on the statement. Stmt_GetOption looks at that code: while it is
 * pending, several options are read from the back end again rather than from the stored copy.
 */
#include "odbc/stmt_options.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdint>

#include "odbc/error_table.h"
#include "odbc/statement.h"

namespace {

// Base of the back end's ids for these options. The option number is added to it, so 1050 (0x41A)
// becomes 0x3203041A, the literal used in Stmt_SetOption.
constexpr OptionId kStatementOption = 0x32030000;
// Kept as an SQLULEN so that comparisons run at the application's full width, before any cast to
// 32 bits.
constexpr SQLULEN kMax32 = 0x7FFFFFFF;

// These options have no field in the statement. Set and get send the bare number, without
// kStatementOption, and a read goes to the back end.
bool is_pass_through(int option) {
  return (option >= 1225 && option <= 1229) || option == 1250 || option == 1251 ||
         option == 1260 || option == 1261 || option == 1264 || option == 1265 ||
         option == 1268 || (option >= 1276 && option <= 1278);
}

// Sets the code directly instead of calling Stmt_Fail, because the call still succeeds. Callers
// return the 1 as their own result.
int changed(Statement* stmt) {
  stmt->diag.pendingError = DRVERR_OPTION_CHANGED;
  return 1;
}

// The back end keeps 32-bit values. A count or size beyond that is brought
// down to the largest one and reported as changed; it is never cut.
struct Narrowed {
  int32_t value;
  bool clamped;
};
// The comparison comes before the cast: 0x100000005 gives 2147483647 and clamped, where a cast
// alone would leave 5.
Narrowed narrow_size(SQLULEN value) {
  return value > kMax32 ? Narrowed{static_cast<int32_t>(kMax32), true}
                        : Narrowed{static_cast<int32_t>(value), false};
}

int back_end_set(Statement* stmt, OptionId id, int32_t value) {
  return stmt->connection->ops.DRV_SetOption(stmt->backendStatement, id, &value);
}

int back_end_get(Statement* stmt, OptionId id, int32_t* value) {
  int16_t length = 0;
  return stmt->connection->ops.DRV_GetInfo(stmt->backendStatement, id, value, sizeof *value,
                                           &length);
}

// Asks the back end to take a value. 0: taken as asked. 1: the back end
// chose another, now in *kept (75 pending). -1: refused (code returned in
// *refusal, nothing pending yet).
int negotiate(Statement* stmt, int option, int32_t value, int32_t* kept, int* refusal) {
  OptionId id = kStatementOption + static_cast<OptionId>(option);
  int rc = back_end_set(stmt, id, value);
  if (rc == 0) {
    *kept = value;
    return 0;
  }
  if (rc == DRVERR_OPTION_CHANGED) {
    int32_t chosen = value;
    // A failed read says nothing reliable about chosen, so the asked value is put back and counts
    // as the one kept.
    if (back_end_get(stmt, id, &chosen) != 0) chosen = value;
    *kept = chosen;
    return changed(stmt);
  }
  *refusal = rc;
  return -1;
}

// Negotiates and stores a size or an enumeration; other refusals give
// `refusedAs` (0: the back end's own code).
template <typename Field>
int set_negotiated(Statement* stmt, int option, SQLULEN value, Field& field, int refusedAs) {
  Narrowed n = narrow_size(value);
  int32_t kept = 0;
  int refusal = 0;
  int result = negotiate(stmt, option, n.value, &kept, &refusal);
  // A refusal returns before field is written, so the earlier setting stays in force.
  if (result < 0) return Stmt_Fail(stmt, refusedAs ? refusedAs : refusal);
  field = static_cast<Field>(kept);
  // Clamping counts as a change even when the back end took the clamped value as it was: asking
  // for 5000000000 stores 2147483647 and returns 1.
  if (n.clamped) return changed(stmt);
  return result;
}

int set_enumeration(Statement* stmt, int option, SQLULEN value, int32_t& field) {
  // An enumeration has no nearest value, so an oversized one is refused here instead of being
  // clamped by set_negotiated.
  if (value > kMax32) return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
  return set_negotiated(stmt, option, value, field, DRVERR_OPTION_RANGE);
}

// The sign test must precede narrow_size: -1 arrives as a huge unsigned number and would otherwise
// be clamped to 2147483647 instead of becoming 0.
int set_query_timeout(Statement* stmt, SQLULEN value) {
  // The value arrives unsigned; a "negative" one (from a signed caller)
  // means no time-out.
  if (static_cast<SQLLEN>(value) < 0) value = 0;
  Narrowed n = narrow_size(value);
  int32_t kept = 0;
  int refusal = 0;
  int result = negotiate(stmt, SQL_QUERY_TIMEOUT, n.value, &kept, &refusal);
  if (result < 0) {
    // A back end that is not capable of time-outs does not fail the call; the statement records 0
    // and reports a changed value.
    if (refusal != DRVERR_NOT_CAPABLE && refusal != DRVERR_OPTION_CHANGED)
      return Stmt_Fail(stmt, refusal);
    stmt->queryTimeout = 0;
    return changed(stmt);
  }
  stmt->queryTimeout = static_cast<SQLULEN>(kept);
  return n.clamped ? changed(stmt) : result;
}

int set_max_length(Statement* stmt, SQLULEN value) {
  // Without this capability the back end is not asked at all: 0 succeeds at once, and another
  // value is replaced by 0.
  if (!stmt->connection->caps.cap1000) {
    if (value == 0) return 0;
    stmt->maxLength = 0;
    return changed(stmt);
  }
  if (stmt->state == 2) return Stmt_Fail(stmt, DRVERR_INVALID_AT_TIME);
  // Limits from 1 to 8191 are raised to 8192, while 0 passes through as it is. Asking for 100
  // sends 8192.
  SQLULEN asked = value >= 1 && value < 8192 ? 8192 : value;
  int rc = set_negotiated(stmt, SQL_MAX_LENGTH, asked, stmt->maxLength, 0);
  // The back end saw only the raised value and may accept it without remark, so the difference
  // from the caller's value is reported here: 100 asked, 8192 stored, result 1.
  if (rc == 0 && stmt->maxLength != value) return changed(stmt);
  return rc;
}

// Both rowset sizes (SQL_ROWSET_SIZE for SQLExtendedFetch, the ARD's array
// size for SQLFetch and SQLFetchScroll) are negotiated with the back end,
// which has one limit for both; each is stored in its own field.
template <typename Field>
int set_rowset_size(Statement* stmt, SQLULEN value, Field& field) {
  // A rowset holds at least one row, so 0 is taken as 1.
  if (value == 0) value = 1;
  // Inside a block that SQLFetch is handing out row by row, the size
  // cannot change until the block is used up.
  if (stmt->state == 2 && stmt->cursor.cursorType == SQL_CURSOR_FORWARD_ONLY && field == 1 &&
      stmt->rowIndex > 0 && stmt->rowIndex < stmt->fetched.rowCount)
    return changed(stmt);
  // Read before negotiating, because set_negotiated overwrites field. It is recorded only on
  // success, together with the flag that the size was set.
  auto previous = static_cast<int64_t>(field);
  int rc = set_negotiated(stmt, SQL_ROWSET_SIZE, value, field, 0);
  if (rc >= 0) {
    stmt->previousRowsetSize = previous;
    stmt->rowsetSizeChanged = true;
  }
  return rc;
}

}  // namespace

int Stmt_SetOption(Statement* stmt, int option, SQLULEN value) {
  CursorState& c = stmt->cursor;
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      return set_query_timeout(stmt, value);
    case SQL_MAX_ROWS:
      return set_negotiated(stmt, option, value, stmt->maxRows, 0);
    case SQL_NOSCAN: {
      int32_t v = value ? 1 : 0;
      // There is no negotiation here: a non-zero answer of whatever kind fails the call and leaves
      // noScan alone.
      if (int rc = back_end_set(stmt, kStatementOption + SQL_NOSCAN, v); rc != 0)
        return Stmt_Fail(stmt, rc);
      stmt->noScan = static_cast<SQLULEN>(v);
      return 0;
    }
    case SQL_MAX_LENGTH:
      return set_max_length(stmt, value);
    case SQL_ASYNC_ENABLE:
      stmt->asyncEnable = value ? 1 : 0;
      return 0;
    case SQL_BIND_TYPE:
      if (value > kMax32) return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
      stmt->bindType = value;
      // The binding type is held twice, so the ARD's copy has to follow whenever the statement has
      // one.
      if (stmt->ard) stmt->ard->bindType = static_cast<SQLINTEGER>(value);
      return 0;
    case SQL_CURSOR_TYPE:
    case SQL_CONCURRENCY: {
      bool type = option == SQL_CURSOR_TYPE;
      int32_t& requested = type ? c.requestedCursorType : c.requestedConcurrency;
      int32_t& current = type ? c.cursorType : c.concurrency;
      // The field in force receives what the back end granted, while the requested one keeps what
      // the application asked for. Asking for a dynamic cursor (2) and getting a static one (3)
      // leaves 2 in requestedCursorType and 3 in cursorType.
      int rc = set_enumeration(stmt, option, value, current);
      if (rc >= 0) {
        // The cast loses nothing, since set_enumeration has already refused values above kMax32.
        requested = static_cast<int32_t>(value);
        stmt->cursorSettingsChanged = true;
      }
      return rc;
    }
    case SQL_KEYSET_SIZE:
      return set_negotiated(stmt, option, value, c.keysetSize, DRVERR_OPTION_RANGE);
    case SQL_ROWSET_SIZE:
      return set_rowset_size(stmt, value, c.rowsetSize);
    case SQL_SIMULATE_CURSOR:
      return set_enumeration(stmt, option, value, c.simulateCursor);
    case SQL_RETRIEVE_DATA: {
      if (value > kMax32) return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
      auto v = static_cast<int32_t>(value);
      if (back_end_set(stmt, kStatementOption + SQL_RETRIEVE_DATA, v) != 0)
        return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
      c.retrieveData = v;
      return 0;
    }
    case SQL_USE_BOOKMARKS:
      // Stored without asking the back end. A non-zero value other than SQL_UB_VARIABLE counts as
      // SQL_UB_ON.
      c.useBookmarks = value == SQL_UB_VARIABLE ? SQL_UB_VARIABLE : value ? SQL_UB_ON : SQL_UB_OFF;
      return 0;
    case 1050: {
      if (value > kMax32) return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
      auto v = static_cast<int32_t>(value);
      int rc = back_end_set(stmt, 0x3203041A, v);
      if (rc == DRVERR_OPTION_CHANGED) return changed(stmt);
      if (rc != 0) return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
      c.concurrencyScope = v;
      return 0;
    }
    case 1052:
    case 1054: {
      auto v = static_cast<int32_t>(std::min(value, kMax32));
      // The field follows only when the back end takes the value; otherwise it keeps its old value
      // and the call still returns 0.
      if (back_end_set(stmt, option == 1052 ? 0x3203041C : 0x3203041E, v) == 0)
        (option == 1052 ? c.option41C : c.option41E) = v;
      return 0;
    }
    default:
      break;
  }
  if (is_pass_through(option)) {
    if (value > kMax32) return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
    int rc = back_end_set(stmt, static_cast<OptionId>(option), static_cast<int32_t>(value));
    if (rc == 0) return 0;
    return Stmt_Fail(stmt, rc == DRVERR_NOT_CAPABLE ? DRVERR_OPTION_RANGE : rc);
  }
  return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
}

// The statement must have an ARD, as its arraySize is passed by reference for set_rowset_size to
// read and update.
int Stmt_SetRowArraySize(Statement* stmt, SQLULEN value) {
  return set_rowset_size(stmt, value, stmt->ard->arraySize);
}

int Stmt_GetOption(Statement* stmt, int option, SQLULEN* value) {
  if (!value) return 0;
  const CursorState& c = stmt->cursor;
  // Must be read before a failure in this call can replace the pending code.
  bool substituted = stmt->diag.pendingError == DRVERR_OPTION_CHANGED;
  auto from_back_end = [&](OptionId id, SQLULEN fallback, bool ask) {
    if (!ask) {
      *value = fallback;
      return 0;
    }
    // The answer is widened through uint32_t so that a set top bit is not sign-extended: -1 reads
    // as 4294967295.
    int32_t v = 0;
    if (int rc = back_end_get(stmt, id, &v); rc != 0) return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
    *value = static_cast<SQLULEN>(static_cast<uint32_t>(v));
    return 0;
  };
  OptionId id = kStatementOption + static_cast<OptionId>(option);
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      *value = stmt->queryTimeout;
      return 0;
    case SQL_MAX_ROWS:
    case SQL_NOSCAN:
    case 1048:
    case 1049:
      return from_back_end(id, 0, true);
    case SQL_MAX_LENGTH:
      return from_back_end(id, stmt->maxLength, substituted);
    case SQL_ASYNC_ENABLE:
      *value = stmt->asyncEnable ? 1 : 0;
      return 0;
    case SQL_BIND_TYPE:
      *value = stmt->bindType;
      return 0;
    case SQL_CURSOR_TYPE:
      return from_back_end(id, static_cast<SQLULEN>(c.cursorType), substituted);
    case SQL_CONCURRENCY:
      return from_back_end(id, static_cast<SQLULEN>(c.concurrency), substituted);
    case SQL_KEYSET_SIZE:
      return from_back_end(id, static_cast<SQLULEN>(c.keysetSize), substituted);
    case SQL_ROWSET_SIZE:
      *value = static_cast<SQLULEN>(c.rowsetSize);
      return 0;
    case SQL_SIMULATE_CURSOR:
      return from_back_end(id, static_cast<SQLULEN>(c.simulateCursor), substituted);
    case SQL_RETRIEVE_DATA:
      *value = static_cast<SQLULEN>(c.retrieveData);
      return 0;
    case SQL_USE_BOOKMARKS:
      *value = static_cast<SQLULEN>(c.useBookmarks);
      return 0;
    case 1050:
      *value = static_cast<SQLULEN>(c.concurrencyScope);
      return 0;
    case 1052:
      *value = static_cast<SQLULEN>(c.option41C);
      return 0;
    case 1054:
      *value = static_cast<SQLULEN>(c.option41E);
      return 0;
    case SQL_GET_BOOKMARK:
    case SQL_ROW_NUMBER: {
      // Both options describe a current row, so they need the statement in state 2.
      if (stmt->state != 2) return Stmt_Fail(stmt, DRVERR_INVALID_CURSOR_STATE);
      if (option == SQL_GET_BOOKMARK && !c.useBookmarks) return Stmt_Fail(stmt, DRVERR_INVALID_AT_TIME);
      if (option == SQL_ROW_NUMBER && c.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        *value = stmt->rowsFetched;
        return 0;
      }
      // Scrollable cursors: the row number of the current row; dynamic and
      // mixed cursors do not know it (0).
      if (option == SQL_ROW_NUMBER && c.position > 0 && c.firstRow == SCS_FIRST_ROW_UNKNOWN) {
        *value = 0;
        return 0;
      }
      // position counts from 1 within the rowset and firstRow is the number of the rowset's first
      // row: with firstRow 21 and position 3 the result is 23.
      if (c.position <= 0 || c.firstRow <= 0) return Stmt_Fail(stmt, DRVERR_INVALID_CURSOR_STATE);
      *value = static_cast<SQLULEN>(c.firstRow + c.position - 1);
      return 0;
    }
    case SQL_ATTR_PARAMSET_SIZE:
      *value = stmt->paramsetSize;
      return 0;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      *value = stmt->ard->arraySize;
      return 0;
    default:
      break;
  }
  if (is_pass_through(option)) {
    int32_t v = 0;
    if (int rc = back_end_get(stmt, static_cast<OptionId>(option), &v); rc != 0)
      return Stmt_Fail(stmt, rc == DRVERR_NOT_SUPPORTED ? DRVERR_OPTION_RANGE : rc);
    *value = static_cast<SQLULEN>(static_cast<uint32_t>(v));
    return 0;
  }
  return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
}

int Stmt_ApplyConnectOption(Statement* stmt, int option, SQLULEN value) {
  // The statement's own diagnostics belong to its own calls.
  int saved = stmt->diag.pendingError;
  int rc = Stmt_SetOption(stmt, option, value);
  // The failure code has to be picked up before the next line restores the saved one.
  int code = rc == 0 ? 0 : rc > 0 ? DRVERR_OPTION_CHANGED : stmt->diag.pendingError;
  stmt->diag.pendingError = saved;
  return code;
}
