/*
 * Opens and ends database connections through the embedded session, ends transactions, and
 * allocates, resets and frees the statements that run on a connection. A connect builds a startup
 * text, hands it to the session, and registers the connection under a handle once the session has
 * accepted it; disconnect takes these steps back. Statement cleanup is layered: DVZ_ResetCursor
 * closes the cursor but keeps the request, DVZ_DropRequest frees the request, and
 * DVZ_ReleaseRequest does both and clears what the statement had produced. Messages the session
 * queues are read right after the call or thrown away, so that they are not taken for the reason
 * of a later failure.
 */
#include "drv_dvz/dvz_connect.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/dynamic_sql.h"
#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_server.h"
#include "odbc/error_table.h"

namespace {

constexpr char kTableViewName[] = "DICTDB";

// The lowest number no connected database of the server goes by: names
// stay unique whatever order connections end in.
int32_t first_free_number(const DvzServer& server) {
  // Numbers start at 1 because a number of 0 marks a connection without one (TableView). With 1, 2
  // and 4 in use the loop stops at 3.
  int32_t number = 1;
  while (server.liveNumbers.count(number) != 0) ++number;
  return number;
}

void append_word(std::string& text, const char* flag, const std::string& value) {
  text += flag;
  text += value;
  text += ' ';
}


// Posts a failed call's status with every message the runtime queued
// during it, in the order issued: the reason of a failure can follow
// informational lines (a database that opened before another failed).
void post_queued_messages(DvzDiagList* list, int status) {
  // This takes the first queued message for its record, so the loop starts with the second and no
  // text is posted twice.
  DVZ_PostRuntimeError(list, status);
  while (const char* text = esqlNextMessage()) DVZ_AppendError(list, DVZ_NewRuntimeErrorFromText(status, text));
}

void free_connection(DvzConnection* c) {
  DVZ_ClearErrors(&c->diag);
  delete c;
}

}  // namespace

void DVZ_PostRuntimeError(DvzDiagList* list, int status) {
  // Positive statuses such as 100 are passed on as well; callers that want failures only test for
  // a negative status first.
  if (status != 0) DVZ_PostRuntimeErrorText(list, status, esqlNextMessage());
}

std::string DVZ_ConnectText(const ConnectParams& params, const std::string& logicalName) {
  // Options "-x 1", logical name dvz2, user u1 and no password give "-x 1  -ld dvz2 -U u1 ".
  std::string text = params.databaseOptions ? params.databaseOptions : "";
  text += ' ';
  const bool tableView = params.tableViewFile && *params.tableViewFile;
  if (!tableView) append_word(text, " -ld ", logicalName);
  const std::string user = params.user ? params.user : "";
  const std::string password = params.password ? params.password : "";
  // A password given without a user is left out of the text.
  if (!user.empty()) {
    append_word(text, "-U ", user);
    if (!password.empty()) append_word(text, "-P ", password);
  }
  return text;
}

// Suffix and isolation are written only for an accepted level, so a refused one leaves the
// connection as it was.
int DVZ_SetConcurrency(DvzConnection* connection, int32_t level) {
  const bool q2 = connection->server && connection->server->q2;
  if (q2) {
    if (level != 8) return DRVERR_NOT_CAPABLE;
    connection->concurrencySuffix.clear();
  } else if (level == 1) {
    connection->concurrencySuffix = " FOR READ ONLY";
  } else if (level == 4) {
    connection->concurrencySuffix = " FOR UPDATE";
  } else {
    return DRVERR_NOT_CAPABLE;
  }
  connection->isolation = level;
  return 0;
}

int DVZ_Connect(BackendHandle server, const ConnectParams* params, BackendHandle* connection) {
  DvzServer* s = DVZ_Server(server);
  if (!s || !params || !connection) return DRVERR_INVALID_ARGUMENT;
  *connection = 0;
  auto* c = new (std::nothrow) DvzConnection;
  if (!c) return DRVERR_MEMORY;
  c->server = s;
  c->user = params->user ? params->user : "";
  c->readOnly = params->readOnly != 0 ? 1 : 0;
  if (params->tableViewFile && *params->tableViewFile) {
    c->tableViewPath = params->tableViewFile;
    // A TableView connection goes by this fixed name and keeps the number 0, so it takes no part
    // in the numbering.
    c->logicalName = kTableViewName;
  } else {
    // The number is only chosen here. It enters liveNumbers at the end of a successful connect, so
    // the failure paths have nothing to give back.
    c->number = first_free_number(*s);
    c->logicalName = "dvz" + std::to_string(c->number);
  }
  const std::string startup = DVZ_ConnectText(*params, c->logicalName);
  if (int status = DVZ_SessionCall([&] { return esqlConnect(startup.c_str()); }, true); status != 0) {
    // The caller gets no connection handle on this path, so the reasons go to the server's list.
    post_queued_messages(&s->diag, status);
    esqlFreeMsgQueue();
    free_connection(c);
    return DRVERR_CONNECTION_REJECTED;
  }
  esqlFreeMsgQueue();
  c->autocommit = c->settings.noAutoCommit ? 0 : 1;
  DVZ_SetConcurrency(c, DVZ_Session().defaultIsolation);
  BackendHandle handle = 0;
  if (int rc = Backend_AddConnection(c, &handle); rc != 0) {
    // The session already holds the database open, so it has to be disconnected before the record
    // with its logical name is deleted.
    DVZ_SessionCall([&] { return esqlDisconnect(c->logicalName.c_str()); }, true);
    esqlFreeMsgQueue();
    free_connection(c);
    return rc;
  }
  if (c->number != 0) s->liveNumbers.insert(c->number);
  *connection = handle;
  return 0;
}

int DVZ_Disconnect(BackendHandle connection) {
  DvzConnection* c = DVZ_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  // Uncommitted work is undone before the disconnect. Neither status is looked at: the connection
  // goes away in either case.
  DVZ_SessionCall([] { return esqlRollbackWork(); }, true);
  DVZ_SessionCall([&] { return esqlDisconnect(c->logicalName.c_str()); }, true);
  esqlFreeMsgQueue();
  // The number becomes free for the next connect. DVZ_Connect does not insert 0, so a TableView
  // connection gives back nothing.
  if (DvzServer* s = c->server) s->liveNumbers.erase(c->number);
  // The handle goes before the record, so that no lookup finds a deleted connection.
  Backend_Remove(connection);
  free_connection(c);
  return 0;
}

int DVZ_Commit(BackendHandle connection) {
  DvzConnection* c = DVZ_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  DVZ_PostRuntimeError(&c->diag, DVZ_SessionCall([] { return esqlCommitWork(); }, true));
  return 0;
}

int DVZ_Rollback(BackendHandle connection) {
  DvzConnection* c = DVZ_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  DVZ_PostRuntimeError(&c->diag, DVZ_SessionCall([] { return esqlRollbackWork(); }, true));
  return 0;
}

int DVZ_AllocStmt(BackendHandle connection, BackendHandle* statement) {
  DvzConnection* c = DVZ_Connection(connection);
  if (!c || !statement) return DRVERR_INVALID_ARGUMENT;
  *statement = 0;
  auto* st = new (std::nothrow) DvzStatement;
  if (!st) return DRVERR_MEMORY;
  st->connection = c;
  // The statement's address makes the name unique among live statements: address 0x7F10 gives
  // "CN7F10".
  char name[32];  // "CN" and up to 16 hex digits
  std::snprintf(name, sizeof name, "CN%" PRIXPTR, reinterpret_cast<uintptr_t>(st));
  st->cursorName = static_cast<char*>(std::malloc(std::strlen(name) + 1));
  if (!st->cursorName) {
    delete st;
    return DRVERR_MEMORY;
  }
  std::strcpy(st->cursorName, name);
  st->maxRows = c->settings.maxRows;
  BackendHandle handle = 0;
  if (int rc = Backend_AddStatement(st, &handle); rc != 0) {
    BackendStatement_FreeShared(st);
    delete st;
    return rc;
  }
  *statement = handle;
  return 0;
}

void DVZ_ResetCursor(DvzStatement* statement) {
  // An open cursor is closed; the request keeps its prepared state.
  if (statement->request && (statement->flags & DVZ_ST_OPEN) && !(statement->flags & DVZ_ST_LOST)) {
    const int status = DVZ_SessionCall([&] { return esqlCloseRequest(statement->request, kEsqlCloseKeep); }, true);
    DVZ_PostRuntimeError(&statement->diag, status);
  }
  // These flags go even when the close failed. The prepared and lost flags stay, so DVZ_Execute
  // can run the statement again, and the next fetch binds its buffers anew.
  statement->flags &= static_cast<uint16_t>(~(DVZ_ST_OPEN | DVZ_ST_NO_MORE_ROWS | DVZ_ST_BUFFERS));
  statement->rowCount = -1;
  statement->fetchSource = DVZ_FETCH_REQUEST;
  statement->fetchArgument = 0;
  statement->position = 0;
}

void DVZ_DropRequest(DvzStatement* st) {
  if (st->request) {
    const int status = DVZ_SessionCall([&] { return esqlCloseRequest(st->request, kEsqlCloseFree); });
    // Cleared whatever the status says, so that the request is not freed a second time.
    st->request = nullptr;
    if (status < 0) DVZ_PostRuntimeError(&st->diag, status);
  }
}

void DVZ_ReleaseRequest(DvzStatement* st) {
  if (st->request && (st->flags & DVZ_ST_OPEN)) DVZ_ResetCursor(st);
  DVZ_DropRequest(st);
  // Entries of the output area can point into fetchBuffer and fetchIndicators, so the area is
  // freed before those are emptied.
  sqldynfree(st->output);
  st->output = nullptr;
  st->resultHostTypes.clear();
  st->fetchBuffer.clear();
  st->fetchIndicators.clear();
  st->flags = 0;
  st->executedRows = 0;
  st->rowTotal = 0;
  st->rowCallback = nullptr;
  st->callbackRows = 0;
  // The free needs the old count, so paramCount is set to 0 only afterwards.
  ColDescArrayFree(st->paramDescs, st->paramCount);
  st->paramDescs = nullptr;
  st->paramCount = 0;
  DVZ_ResetStatement(st);
}

int DVZ_CloseCursor(BackendHandle statement) {
  DvzStatement* st = DVZ_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  DVZ_ResetCursor(st);
  return 0;
}

int DVZ_FreeStmt(BackendHandle statement) {
  DvzStatement* st = DVZ_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  // The request is released while the statement is still whole, as closing it reads the
  // statement's flags and may post a diagnostic there.
  DVZ_ReleaseRequest(st);
  BackendStatement_FreeShared(st);
  Backend_Remove(statement);
  delete st;
  return 0;
}
