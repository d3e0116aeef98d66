// The SQL-92 back end's operations table and its connection operations:
// registration, the server, connection and statement records, server open
// and close, connect, disconnect, commit, rollback, the transaction state of
// a connection, statement allocation, release and cursor close.
//
// Every operation answers 0 or a DrvError code; a handle that is not in the
// back end's maps gives 21. Failures of commit, rollback and the rollback at
// disconnect answer 15 with the server's messages (and SQLSTATE) on the
// connection's list, so a lost transaction never reaches the application as
// success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drv_dvz9/db_conn.h"
#include "drv_dvz9/qv_escape.h"
#include "drv_dvz9/qv_xa.h"
#include "odbc/driver_ops.h"

// What the data-source setup leaves for the connect that follows it.
struct QvSettings {
  int32_t sensitivity = 0;  // 0 LOW, 1 HIGH, 2 DISABLED
  int32_t jet = 0;
  int32_t noAutoCommit = 0;
  int32_t maxRows = 0;
  int32_t noRowsetSizeLimit = 0;
  char* initialSql = nullptr;  // heap text or null
  int32_t showRemarks = 0;
  char* sqlDbmsName = nullptr;   // heap text or null
  int32_t defaultIsolation = 0;  // 0 when not configured, else 1, 2, 4 or 8
  bool fromSetup = false;        // left by a setup and not yet taken by a connect
};

struct QvServer : BackendServer {
  DbEnv* env = nullptr;  // points back at this record
};

struct QvConnection : DbConnection {
  char* user = nullptr;
  char* database = nullptr;
  BackendHandle server = 0;
  BackendHandle self = 0;
  int32_t readOnly = 0;
  int32_t accessReadOnly = 0;  // the access-mode attribute
  int32_t autocommit = 0;
  uint16_t transactionActive = 0;
  DbSession* session = nullptr;
  int32_t capabilityAsked = 0;
  int32_t queryTransaction = 0;  // opening a query begins a transaction
  QvSettings settings;
  // The connect parameters that opened it (the password left out): a
  // connect no setup preceded (the cursor library's own connection for an
  // application's) takes the settings of the open connection they match.
  std::string connectKey;
  QvXaBranch xa;  // the distributed transaction branch (qv_xa.cpp)
};

struct QvStatement : DbStatement {
  int32_t prepared = 0;
  int32_t atEnd = 0;
  int32_t executed = 0;
  int32_t fetchMode = 0;  // 0 a query's rows, 2 type information
  int16_t typeInfoType = 0;  // the SQL type asked for (type-information mode)
  int32_t typeInfoRow = 0;   // the next type row to hand out
  int32_t catalogHook = 0;   // the catalog row rewrite of the result (QvRowHook)
  int32_t maxRows = 0;
  int32_t noScan = 0;
  int32_t option1050 = 0, option1052 = 0, option1054 = 0;  // stored for the layer above
  int32_t autoDescribe = 0;     // SQL_ATTR_ENABLE_AUTO_IPD: each prepare runs the parameter probes
  int32_t paramsDescribed = 0;  // the probes described this prepare's parameters
  QvStmtText stmtText;  // the text as received and as sent
  int64_t rowTotal = 0;  // rows fetched since the query was opened
  std::vector<DbParamBinding> bindingCopy;  // what DbStatement::bindings points at
};

// The pending settings block of the data-source setup; QV_Connect takes it
// (its two texts included) and leaves it empty.
QvSettings& QV_PendingSettings();
void QV_ClearSettings(QvSettings* settings);

int QV_SrvOpen(const SrvOpenArgs* args, BackendHandle* server);
int QV_SrvClose(BackendHandle server);
int QV_Connect(BackendHandle server, const ConnectParams* params, BackendHandle* connection);
int QV_Disconnect(BackendHandle connection);
int QV_Commit(BackendHandle connection);
int QV_Rollback(BackendHandle connection);
int QV_AllocStmt(BackendHandle connection, BackendHandle* statement);
int QV_FreeStmt(BackendHandle statement);
int QV_CloseCursor(BackendHandle statement);
// The longest cursor name (SQL_MAX_CURSOR_NAME_LEN answers it).
inline constexpr int32_t QV_MAX_CURSOR_NAME = 32;
// DRV_SetCursorName: 34000 for an empty name or one longer than
// QV_MAX_CURSOR_NAME, 3C000 for a name another statement of the connection
// holds (the server folds names to lower case, so case does not tell them
// apart).
int QV_SetCursorName(BackendHandle statement, const char* name);
int QV_Cancel(BackendHandle statement);

// Transaction control, the one place that changes the active bit: 1 begin,
// 2 commit, 3 rollback (43 in autocommit), 4 autocommit on (committing the
// open transaction), 5 autocommit off (committing what autocommit left open
// behind a reading query). A read-only connection
// commits and rolls back at the same points as any other.
int QV_TxnControl(QvConnection* connection, int action);
// Clears a statement's execution state, closes its cursor and frees its
// buffers, descriptors and text.
void QV_StmtReset(QvStatement* statement);

// Lookups in the back end's maps; null for an unknown handle.
QvConnection* QV_Connection(BackendHandle handle);
QvStatement* QV_Statement(BackendHandle handle);

// The information, option and type-table slots are in qv_info.h.
// A query of the connection other than `except` whose cursor is open.
bool QV_OtherCursorOpen(const QvConnection* connection, const QvStatement* except);
// A connection whose transactions end after each statement: autocommit,
// and a read-only connection.
bool QV_EndsEachStatement(const QvConnection* connection);

// The capability word: 5567, or 5311 with NoAutoCommit, with the XA bit
// 0x2000 added.
uint32_t QV_CapabilityWord(const QvConnection* connection);

// The operations table handed to the generic layer.
const DriverOps& QV_Operations();
