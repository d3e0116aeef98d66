// The large-client back end's connections and statement records: connect
// and disconnect a database through the embedded session, end
// transactions, set the isolation, allocate, reset and free statements.
#pragma once

#include <string>

#include "drv_dvz/dvz_records.h"
#include "odbc/driver_ops.h"

// The startup text of a connect: the database options, then -ld with the
// logical name (not for a TableView connection), -U and -P when given. It
// holds the password: it goes to the session and nowhere else.
std::string DVZ_ConnectText(const ConnectParams& params, const std::string& logicalName);

int DVZ_Connect(BackendHandle server, const ConnectParams* params, BackendHandle* connection);
int DVZ_Disconnect(BackendHandle connection);
// A failure of the session leaves its message on the connection's list;
// the call answers 0 (21 for an unknown connection).
int DVZ_Commit(BackendHandle connection);
int DVZ_Rollback(BackendHandle connection);
// The isolation as the concurrency suffix of SELECT texts: 1 " FOR READ
// ONLY", 4 " FOR UPDATE"; after -Q2 only 8 (no suffix). 0 or 43.
int DVZ_SetConcurrency(DvzConnection* connection, int32_t level);

int DVZ_AllocStmt(BackendHandle connection, BackendHandle* statement);
int DVZ_FreeStmt(BackendHandle statement);
int DVZ_CloseCursor(BackendHandle statement);
// Closes a statement's cursor: clears the open and no-more-rows flags, the
// affected-row count and the fetch source.
void DVZ_ResetCursor(DvzStatement* statement);

// Frees the statement's request (a failure posted as its diagnostic).
void DVZ_DropRequest(DvzStatement* statement);
// Frees the statement's request, output area and buffers and resets what
// it produced (used by prepare and free).
void DVZ_ReleaseRequest(DvzStatement* statement);

// Posts the status word of the last embedded-SQL call with the session's
// next queued message as a diagnostic (nothing for status 0).
void DVZ_PostRuntimeError(DvzDiagList* list, int status);
