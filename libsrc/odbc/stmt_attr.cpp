/*
 * Sets and reads statement attributes by routing each one to the record that holds it: a
 * descriptor header, a field of the statement, or the statement option code. Values that mirror
 * application descriptor headers are set through the descriptor's own setter, and a refusal there
 * is moved to the statement. Attributes with no storage of their own, such as cursor sensitivity
 * and scrollability, are turned into concurrency and cursor type on the way in and worked out from
 * them on the way out. The routines return 0, 1 or -1 with a code pending on the statement, and
 * the handlers at the end turn that into the ODBC return code.
 */
#include "odbc/stmt_attr.h"

#include <sqlext.h>

#include <cstring>

#include "odbc/attr_width.h"
#include "odbc/auto_ipd.h"
#include "odbc/descriptor.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/statement.h"
#include "odbc/stmt_options.h"

namespace {

// ODBC passes integer attributes inside the pointer argument itself, so the pointer is converted
// to a number and never dereferenced.
SQLULEN number_of(SQLPOINTER value) {
  return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
}

// A descriptor header write on behalf of the statement: its refusal is the
// statement's.
int set_header(Statement* stmt, Descriptor* desc, SQLSMALLINT field, SQLPOINTER value) {
  if (Desc_SetHeaderField(desc, field, value) != 0) {
    // The application made the call on the statement, so the code moves there; clearing the
    // descriptor's copy keeps it from turning up in a later call on that descriptor.
    if (desc->diag.pendingError) stmt->diag.pendingError = desc->diag.pendingError;
    desc->diag.pendingError = 0;
    return -1;
  }
  // The substitution code is looked for on the statement, not the descriptor; finding it gives 1,
  // which result_of turns into SQL_SUCCESS_WITH_INFO.
  return stmt->diag.pendingError == DRVERR_OPTION_CHANGED ? 1 : 0;
}

// Turns an application's descriptor handle into its record, or null when the handle does not
// convert, is not in the map, or names a record without the descriptor signature. The global
// handle lock covers the search because the map changes only under it.
Descriptor* lookup_descriptor(SQLPOINTER value) {
  uint32_t handle;
  if (!Handle_FromSql(value, &handle)) return nullptr;
  OdbcLayer& layer = odbc_layer();
  std::lock_guard global(layer.globalHandleLock);
  auto* desc = static_cast<Descriptor*>(HM_Lookup(&layer.descriptors, handle));
  return desc && desc->signature == SIGNATURE_DESCRIPTOR ? desc : nullptr;
}

// Makes a descriptor the statement's ARD or APD. An automatically allocated one is accepted only
// if it is this statement's own for the same role, which is how a statement goes back to its
// implicit descriptor; passing the implicit ARD as the parameter descriptor is refused. An
// explicitly allocated one must belong to the statement's connection.
int associate(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value) {
  if (!value) return 0;
  bool row = attribute == SQL_ATTR_APP_ROW_DESC;
  Descriptor* own = row ? stmt->implicitArd : stmt->implicitApd;
  Descriptor* desc = lookup_descriptor(value);
  if (!desc) return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
  if (desc->allocType == DESC_ALLOC_AUTO) {
    if (desc != own) return Stmt_Fail(stmt, DRVERR_AUTO_DESC);
  } else if (desc->connection != stmt->connection) {
    return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
  }
  int rc = row ? Stmt_ApplyARD(stmt, desc) : Stmt_ApplyAPD(stmt, desc);
  return rc == 0 ? 0 : -1;
}

// Expresses sensitivity through concurrency and cursor type, the same state Stmt_GetAttr derives
// it from. SQL_UNSPECIFIED leaves both as they are.
int set_cursor_sensitivity(Statement* stmt, SQLULEN value) {
  switch (value) {
    case SQL_UNSPECIFIED:
      return 0;
    case SQL_INSENSITIVE: {
      // Concurrency goes first, and any result but 0, even a substitution, ends the call before
      // the cursor type is touched.
      if (int rc = Stmt_SetOption(stmt, SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY); rc != 0) return rc;
      int rc = Stmt_SetOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
      // A substituted cursor type counts as plain success, so the pending warning must be cleared
      // along with the result.
      if (rc == 1) {
        stmt->diag.pendingError = 0;
        return 0;
      }
      return rc;
    }
    case SQL_SENSITIVE: {
      // Any concurrency other than read-only already reads back as sensitive, so the application's
      // choice is kept.
      if (stmt->cursor.concurrency != SQL_CONCUR_READ_ONLY) return 0;
      int rc = Stmt_SetOption(stmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES);
      // A substitute still meets the request if it is not read-only, and the warning is dropped.
      // If the statement stayed read-only, the 1 and its warning reach the application.
      if (rc == 1 && stmt->cursor.concurrency != SQL_CONCUR_READ_ONLY) {
        stmt->diag.pendingError = 0;
        return 0;
      }
      return rc;
    }
    default:
      return Stmt_Fail(stmt, DRVERR_INVALID_ATTR_VALUE);
  }
}

int set_cursor_scrollable(Statement* stmt, SQLULEN value) {
  if (value == SQL_NONSCROLLABLE)
    return Stmt_SetOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
  // A cursor that can already scroll keeps its type: a static one stays static and is not turned
  // into a keyset cursor.
  if (value != SQL_SCROLLABLE || stmt->cursor.cursorType != SQL_CURSOR_FORWARD_ONLY) return 0;
  int rc = Stmt_SetOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  // Any scrollable substitute will do. Asking for keyset and getting static returns 0 without a
  // warning; staying forward-only returns the 1.
  if (rc == 1 && stmt->cursor.cursorType != SQL_CURSOR_FORWARD_ONLY) {
    stmt->diag.pendingError = 0;
    return 0;
  }
  return rc;
}

// Writes a fixed-size value at its own width and reports that width, for example 4 for an
// SQLUINTEGER. The copy is by bytes, so the application's buffer need not be aligned.
template <typename T>
int write_out(SQLPOINTER value, SQLINTEGER* stringLength, T v) {
  if (!value) return 0;
  std::memcpy(value, &v, sizeof v);
  if (stringLength) *stringLength = sizeof v;
  return 0;
}

SQLRETURN result_of(int rc) {
  return rc == 0 ? SQL_SUCCESS : rc > 0 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

}  // namespace

// Without parameter arrays in the back end only a size of 1 passes, so 0 and 5 both give
// DRVERR_NOT_SUPPORTED; with them 5 passes and 0 is out of range.
int Stmt_CheckParamsetSize(Statement* stmt, SQLULEN rows) {
  if (!stmt->connection->caps.hasParamOp) return rows == 1 ? 0 : Stmt_Fail(stmt, DRVERR_NOT_SUPPORTED);
  if (rows == 0) return Stmt_Fail(stmt, 39);  // S1107 Row value out of range
  return 0;
}

int Stmt_ParamOptions(Statement* stmt, SQLULEN rows, SQLULEN* processed) {
  if (Stmt_CheckParamsetSize(stmt, rows) != 0) return -1;
  if (!stmt->connection->caps.hasParamOp) return 0;
  // The size is held on both the statement and the APD: Stmt_GetAttr reports the statement's copy,
  // while setting the processed pointer reuses the APD's, so the two must change together.
  stmt->paramsetSize = rows;
  stmt->apd->arraySize = rows;
  stmt->paramsProcessedPtr = processed;
  return 0;
}

int Stmt_SetAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER /*length*/) {
  SQLULEN number = number_of(value);
  switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE:
      return set_header(stmt, stmt->ard, SQL_DESC_BIND_TYPE, value);
    case SQL_ATTR_ENABLE_AUTO_IPD:
      return Stmt_SetAutoIpd(stmt, number);
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      stmt->fetchBookmarkPtr = value;
      return 0;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return set_header(stmt, stmt->apd, SQL_DESC_BIND_OFFSET_PTR, value);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return set_header(stmt, stmt->apd, SQL_DESC_BIND_TYPE, value);
    case SQL_ATTR_PARAM_OPERATION_PTR:
      return set_header(stmt, stmt->apd, SQL_DESC_ARRAY_STATUS_PTR, value);
    case SQL_ATTR_PARAMSET_SIZE:
      return set_header(stmt, stmt->apd, SQL_DESC_ARRAY_SIZE, value);
    case SQL_ATTR_PARAM_STATUS_PTR:
      // Null too: an application that clears the pointer may free the array.
      stmt->ipd->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return 0;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      // Null too, for the same reason as the status pointer.
      stmt->ipd->rowsProcessedPtr = static_cast<SQLULEN*>(value);
      // Passing the APD's present array size back in changes only the pointer, not the number of
      // parameter sets.
      return Stmt_ParamOptions(stmt, stmt->apd->arraySize, static_cast<SQLULEN*>(value));
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return set_header(stmt, stmt->ard, SQL_DESC_BIND_OFFSET_PTR, value);
    case SQL_ATTR_ROW_OPERATION_PTR:
      return set_header(stmt, stmt->ard, SQL_DESC_ARRAY_STATUS_PTR, value);
    case SQL_ATTR_ROW_ARRAY_SIZE:
      return Stmt_SetRowArraySize(stmt, number);
    case SQL_ATTR_ROW_STATUS_PTR:
      stmt->ird->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return 0;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      stmt->rowsFetchedPtr = static_cast<SQLULEN*>(value);
      // The pointer is kept twice, on the statement, where Stmt_GetAttr reads it, and on the IRD;
      // set both or they disagree.
      stmt->ird->rowsProcessedPtr = stmt->rowsFetchedPtr;
      return 0;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
      return associate(stmt, attribute, value);
    case SQL_ATTR_METADATA_ID:
      return Stmt_Fail(stmt, DRVERR_NOT_CAPABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY:
      return set_cursor_sensitivity(stmt, number);
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return set_cursor_scrollable(stmt, number);
    // The implementation descriptors can be read through Stmt_GetAttr but not replaced.
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
    default:
      // SQL_ATTR_ROW_BIND_TYPE is 5 and so lies in this range, but its case above catches it first
      // and sends it to the ARD.
      if ((attribute >= 0 && attribute <= 14) || attribute == 1052 || attribute == 1054)
        return Stmt_SetOption(stmt, attribute, number);
      return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
  }
}

// A null value pointer succeeds with nothing written, not even the length. The small lambdas fix
// the width of each answer, so a new case must pick the one that matches the attribute's type.
int Stmt_GetAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                 SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  if (!value) return 0;
  auto pointer = [&](const void* p) { return write_out(value, stringLength, p); };
  auto ulen = [&](SQLULEN v) {
    if (Attr_WriteLen(value, bufferLength, v, stringLength)) return 0;
    // When Attr_WriteLen reports that the value did not fit, the call still succeeds, with a
    // truncation warning.
    stmt->diag.pendingError = DRVERR_TRUNCATED;
    return 1;
  };
  auto uint = [&](SQLUINTEGER v) { return write_out(value, stringLength, v); };
  auto handle = [&](const Descriptor* d) {
    // The application gets the handle, not the record's address; lookup_descriptor expects the
    // same form when it is passed back.
    write_out(value, stringLength, Handle_ToSql(d->handle));
    if (stringLength) *stringLength = SQL_IS_POINTER;
    return 0;
  };
  const CursorState& c = stmt->cursor;
  switch (attribute) {
    case SQL_ATTR_ENABLE_AUTO_IPD:
      return uint(Stmt_GetAutoIpd(stmt));
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      return pointer(stmt->fetchBookmarkPtr);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return pointer(stmt->apd->bindOffsetPtr);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return ulen(static_cast<SQLULEN>(stmt->apd->bindType));
    case SQL_ATTR_PARAM_OPERATION_PTR:
      return pointer(stmt->apd->arrayStatusPtr);
    case SQL_ATTR_PARAM_STATUS_PTR:
      return pointer(stmt->ipd->arrayStatusPtr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return pointer(stmt->paramsProcessedPtr);
    case SQL_ATTR_PARAMSET_SIZE:
      return ulen(stmt->paramsetSize);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return pointer(stmt->ard->bindOffsetPtr);
    case SQL_ATTR_ROW_OPERATION_PTR:
      return pointer(stmt->ard->arrayStatusPtr);
    case SQL_ATTR_ROW_STATUS_PTR:
      return pointer(stmt->ird->arrayStatusPtr);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return pointer(stmt->rowsFetchedPtr);
    case SQL_ATTR_ROW_ARRAY_SIZE:
      return ulen(stmt->ard->arraySize);
    case SQL_ATTR_APP_ROW_DESC:
      return handle(stmt->ard);
    case SQL_ATTR_APP_PARAM_DESC:
      return handle(stmt->apd);
    case SQL_ATTR_IMP_ROW_DESC:
      return handle(stmt->ird);
    case SQL_ATTR_IMP_PARAM_DESC:
      return handle(stmt->ipd);
    case SQL_ATTR_METADATA_ID:
      return Stmt_Fail(stmt, DRVERR_NOT_CAPABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // Derived from concurrency alone, so the answer is never SQL_UNSPECIFIED, even after that
      // value was set.
      return uint(c.concurrency == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE);
    case SQL_ATTR_CURSOR_SCROLLABLE:
      // Types 1 to 3 are keyset-driven, dynamic and static; forward-only is 0.
      return uint(c.cursorType >= 1 && c.cursorType <= 3 ? SQL_SCROLLABLE : SQL_NONSCROLLABLE);
    default:
      break;
  }
  // Wider than the range for setting: 1048 and 1049 can be read here but are refused by
  // Stmt_SetAttr. SQL_ATTR_ROW_BIND_TYPE has no case above and is answered here too.
  if ((attribute >= 0 && attribute <= 14) || attribute == 1048 || attribute == 1049 ||
      attribute == 1052 || attribute == 1054) {
    SQLULEN v = 0;
    if (Stmt_GetOption(stmt, attribute, &v) != 0) return -1;
    return ulen(v);
  }
  return Stmt_Fail(stmt, DRVERR_OPTION_RANGE);
}

SQLRETURN Stmt_HandleSetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length) {
  return result_of(Stmt_SetAttr(stmt, attribute, value, length));
}

SQLRETURN Stmt_HandleGetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return result_of(Stmt_GetAttr(stmt, attribute, value, bufferLength, stringLength));
}

SQLRETURN Stmt_HandleSetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLULEN value) {
  return result_of(Stmt_SetOption(stmt, option, value));
}

// Writes a full SQLULEN whatever the option, so the application's buffer must have room for one.
// With a null value the option code is still called, and its failure is still reported.
SQLRETURN Stmt_HandleGetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLPOINTER value) {
  SQLULEN v = 0;
  if (Stmt_GetOption(stmt, option, value ? &v : nullptr) != 0) return SQL_ERROR;
  if (value) std::memcpy(value, &v, sizeof v);
  return SQL_SUCCESS;
}

SQLRETURN Stmt_HandleParamOptions(Statement* stmt, SQLULEN rows, SQLULEN* processed) {
  return result_of(Stmt_ParamOptions(stmt, rows, processed));
}
