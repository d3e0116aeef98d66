#include "drv_dvz9/qv_exec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/db_private.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_param.h"
#include "drv_dvz9/qv_probe.h"
#include "drv_dvz9/qv_proc.h"
#include "odbc/error_table.h"
#include "scrs/dataset_rows.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "qv-exec";

static_assert(sizeof(ParamBindInfo) == sizeof(DbParamBinding));

QvConnection* connection_of(QvStatement* st) { return static_cast<QvConnection*>(st->connection); }

// Moves the connection's messages (a failed commit) onto the statement, so
// the call that caused the commit reports them.
int on_statement(QvStatement* st, int rc) {
  QvConnection* c = connection_of(st);
  if (rc != 0 && c->diag.head) {
    if (st->diag.keep == 0) DVZ_ClearErrors(&st->diag);
    DVZ_AppendError(&st->diag, c->diag.head);
    c->diag.head = nullptr;
  }
  return rc;
}

// A text the escape rewrite refused: the error of its code with the
// rewrite's message, which names the escape.
int post_refusal(DvzDiagList* list, int rc, const QvStmtText& record) {
  if (record.refusal.empty()) return rc;
  if (list->keep == 0) DVZ_ClearErrors(list);
  if (DvzDiagRecord* error = DVZ_NewError(rc)) {
    std::snprintf(error->text, sizeof error->text, "%s", record.refusal.c_str());
    DVZ_AppendError(list, error);
  }
  return rc;
}

// Ends the statement's transaction where autocommit would. While another
// query of the connection is still reading the commit waits for it, since
// a commit closes every server cursor of the session.
int end_of_statement(QvStatement* st) {
  QvConnection* c = connection_of(st);
  if (!QV_EndsEachStatement(c) || QV_OtherCursorOpen(c, st)) return 0;
  return on_statement(st, QV_TxnControl(c, 2));
}

int begin_transaction(QvStatement* st) { return on_statement(st, QV_TxnControl(connection_of(st), 1)); }

void empty_block(Dataset* block) { *block = Dataset{}; }

// Done, possibly with the server's warnings.
bool succeeded(int rc) { return rc == 0 || rc == DB_WARNING; }

int32_t parameter_sets(const QvStatement* st) {
  if (!st->params || st->paramCount == 0) return 1;
  return st->params->rowCount > 0 ? st->params->rowCount : st->params->rowCapacity;
}

// Declares and opens the query for its current parameter set.
int open_query(QvStatement* st) {
  QvConnection* c = connection_of(st);
  if (c->queryTransaction)
    if (int rc = begin_transaction(st); rc != 0) return rc;
  int rc = DB_CursorDeclare(st->dbCursor);
  if (rc == 0) rc = DB_CursorOpen(st->dbCursor);
  if (!succeeded(rc)) {
    end_of_statement(st);
    return rc;
  }
  st->rowsAvailable = 1;
  st->rowTotal = 0;
  return rc;
}

int run_statement(QvStatement* st, int (*step)(DbCursor*)) {
  if (int rc = begin_transaction(st); rc != 0) return rc;
  int rc = step(st->dbCursor);
  // A failed statement was rolled back to its savepoint; in autocommit the
  // transaction ends here either way, so it never stays open behind the
  // application's back.
  int ended = end_of_statement(st);
  return !succeeded(rc) || ended == 0 ? rc : ended;
}

// Whether a statement returns rows is the server's answer, not its first
// word: WITH ... INSERT without RETURNING and SELECT ... INTO return none,
// INSERT ... RETURNING, SHOW, EXPLAIN and TABLE return rows.
int prepare_described(QvStatement* st) {
  if (st->isCall) return QV_PrepareCall(st);
  int rc = DB_Prepare(st->dbCursor);
  if (rc == 0) rc = DB_DescribeOutput(st->dbCursor);
  if (rc == 0) {
    if (st->columnCount > 0) st->kind = DB_STMT_SELECT;
    else if (st->kind == DB_STMT_SELECT) st->kind = DB_STMT_OTHER;
    st->dbCursor->kind = st->kind;
  }
  if (rc == 0 && st->hasMarkers) rc = DB_DescribeInput(st->dbCursor);
  return rc;
}

}  // namespace

namespace {

// Prepares the text; `runsOnce` as DbStatement has it.
int prepare_text(BackendHandle statement, const char* text, int32_t runsOnce) {
  QvStatement* st = QV_Statement(statement);
  if (!st || !text) return DRVERR_INVALID_ARGUMENT;
  QV_StmtReset(st);
  st->runsOnce = runsOnce;
  QvConnection* c = connection_of(st);
  QvStmtText& record = st->stmtText;
  int rc = st->noScan ? DB_SetTextNoScan(&record, text) : DB_SetText(c->session, &record, text);
  if (rc != 0) {
    util_log(7, kModule, __LINE__, st->noScan ? "RequestNoScan prepare failed: %s" : "Request prepare failed: %s",
             text);
    return post_refusal(&st->diag, rc, record);
  }
  record.sent = record.hasReturn ? "? = " + record.translated : record.translated;
  st->sqlText = record.sent.c_str();
  st->kind = record.kind;
  st->hasMarkers = record.hasMarkers;
  st->isCall = record.isCall;
  DVZ_TraceSqlText("prepare", st->sqlText);
  if (st->kind != DB_STMT_SELECT && c->readOnly) {
    util_log(7, kModule, __LINE__, "Non SELECT in r/o connection");
    DVZ_PostError(&st->diag, QV_ERR_READ_ONLY);
    return QV_ERR_READ_ONLY;
  }
  if (rc = prepare_described(st); rc != 0) return rc;
  st->prepared = 1;
  // The probes refine the server's descriptions; their failure is not the prepare's.
  if (st->autoDescribe) QV_DescribeParamsProbe(st, false);
  return 0;
}

}  // namespace

int QV_Prepare(BackendHandle statement, const char* text) {
  QvStatement* st = QV_Statement(statement);
  const int32_t once = st && st->preparesOnce ? 1 : 0;
  if (st) st->preparesOnce = 0;
  return prepare_text(statement, text, once);
}

int QV_Execute(BackendHandle statement) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  if (!st->prepared) {
    util_log(4, kModule, __LINE__, "execute without prior prepare");
    return DRVERR_SEQUENCE;
  }
  st->atEnd = st->kind == DB_STMT_SELECT ? 0 : 1;
  if (st->executed) {
    st->executed = 0;
    st->rowsAvailable = 0;
    if (int rc = DB_CursorClose(st->dbCursor); rc != 0) return rc;
  }
  st->currentParamSet = 0;
  if (int rc = QV_DAEStart(st); rc != 0) return rc;
  if (st->isCall) return QV_ExecCall(st);
  if (st->hasMarkers && !st->params) {
    util_log(4, kModule, __LINE__, "execute without prior parameters set");
    DVZ_PostError(&st->diag, QV_ERR_WRONG_PARAM_COUNT);
    return QV_ERR_WRONG_PARAM_COUNT;
  }
  return QV_ExecPrepared(st);
}

int QV_ExecPrepared(QvStatement* st) {
  int rc;
  if (st->isCall) rc = run_statement(st, DB_ExecuteCall);
  else if (st->kind == DB_STMT_SELECT) rc = open_query(st);
  else rc = run_statement(st, DB_Execute);
  if (!succeeded(rc)) return rc;
  st->executed = 1;
  ++st->currentParamSet;
  return rc;
}

// The ODBC layer hands the parameter dataset over (the back end registers
// without asking the layer to free it): the statement keeps and frees it.
int QV_SetParams(BackendHandle statement, Dataset* params) {
  if (!QV_Statement(statement)) return DRVERR_INVALID_ARGUMENT;
  return DVZ_SetParams(statement, params);
}

int QV_ExecDirect(BackendHandle statement, const char* text, Dataset* params, int32_t count,
                  const ParamBindInfo* info, int64_t* rowCount) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  // The binding records come first: the prepare declares the types they bind.
  const bool bound = (count & 0xFFFF) != 0;
  int rc = bound ? QV_BindParams(statement, count, info) : 0;
  if (rc == 0 && text) rc = prepare_text(statement, text, bound ? 2 : 1);
  if (rc == 0 && params) rc = QV_SetParams(statement, params);
  if (rc == 0) rc = QV_Execute(statement);
  if (succeeded(rc) && rowCount) *rowCount = st->rowCount;
  return rc;
}

int QV_BindParams(BackendHandle statement, int32_t count, const ParamBindInfo* info) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  const int32_t n = count & 0xFFFF;
  try {
    st->bindingCopy.clear();
    if (n > 0 && info) {
      const auto* records = reinterpret_cast<const DbParamBinding*>(info);
      st->bindingCopy.assign(records, records + n);
    }
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
  st->bindings = st->bindingCopy.empty() ? nullptr : st->bindingCopy.data();
  st->bindingCount = static_cast<int32_t>(st->bindingCopy.size());
  return 0;
}

int QV_Fetch(BackendHandle statement, int32_t rows, Dataset* block) {
  QvStatement* st = QV_Statement(statement);
  if (!st || !block) return DRVERR_INVALID_ARGUMENT;
  if (!st->executed || !st->rowsAvailable) return DRVERR_SEQUENCE;
  empty_block(block);
  // A call's output values answer the ODBC layer's fetch of zero rows.
  if (rows == 0 && QV_TakeOutParams(st, block)) return 0;
  int64_t wanted = std::max<int32_t>(rows, 0);
  if (st->maxRows > 0) wanted = std::min<int64_t>(wanted, st->maxRows - st->rowTotal);
  if (wanted <= 0 || st->atEnd) return 0;
  if (DatasetInitFetchBlock(st->columns, st->columnCount, static_cast<int32_t>(wanted), block) != 0) {
    DatasetFree(block);
    return DRVERR_MEMORY;
  }
  int atEnd = 0;
  // Rows with the server's notices (DB_WARNING): the block is whole, the
  // notices are on the statement's list, and the answer says so.
  const int fetched = DB_Fetch(st->dbCursor, block, &atEnd);
  int rc = succeeded(fetched) ? DB_CopyRows(st->dbCursor, block) : fetched;
  if (rc != 0) {
    DatasetFree(block);
    st->atEnd = 1;
    end_of_statement(st);
    return rc;
  }
  st->rowTotal += block->rowCount;
  if (atEnd) {
    st->atEnd = 1;
    if (connection_of(st)->queryTransaction)
      if (int ended = end_of_statement(st); ended != 0) return ended;
  }
  return fetched;
}

int QV_MoreResults(BackendHandle statement) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  if (st->fetchMode != 0 || !st->executed) return DRVERR_NO_MORE_RESULTS;
  st->rowsAvailable = 0;
  // The next statement's result of a text of several statements.
  if (int rc = DB_MoreResultsNext(st->dbCursor); rc != DRVERR_NO_MORE_RESULTS) {
    if (rc != 0) return rc;
    st->kind = st->columnCount > 0 ? DB_STMT_SELECT : DB_STMT_OTHER;
    st->dbCursor->kind = st->kind;
    st->atEnd = st->kind == DB_STMT_SELECT ? 0 : 1;
    st->rowsAvailable = 1;
    st->rowTotal = 0;
    return 0;
  }
  if (int rc = DB_CursorClose(st->dbCursor); rc != 0) return rc;
  if (st->kind == DB_STMT_SELECT && st->currentParamSet != 0 &&
      st->currentParamSet < parameter_sets(st)) {
    st->atEnd = 0;
    if (int rc = open_query(st); !succeeded(rc)) return rc;
    ++st->currentParamSet;
    st->executed = 1;
    return 0;
  }
  st->atEnd = 1;
  if (int rc = end_of_statement(st); rc != 0) return rc;
  return DRVERR_NO_MORE_RESULTS;
}

int QV_NativeSql(BackendHandle connection, const char* text, char* out, int32_t outLength,
                 int32_t* length) {
  QvConnection* c = QV_Connection(connection);
  if (!c || !text) return DRVERR_INVALID_ARGUMENT;
  QvStmtText record;
  if (int rc = DB_SetText(c->session, &record, text); rc != 0) return post_refusal(&c->diag, rc, record);
  const std::string& translated = record.translated;
  if (length) *length = static_cast<int32_t>(std::min<size_t>(translated.size(), INT32_MAX));
  if (!out) return 0;
  return StrCopyOut(translated.c_str(), out, outLength, nullptr) == 0 ? 0 : DRVERR_TRUNCATED;
}
