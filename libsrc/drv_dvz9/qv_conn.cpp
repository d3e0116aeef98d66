#include "drv_dvz9/qv_conn.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_attrs.h"
#include "drv_dvz9/qv_catalog.h"
#include "drv_dvz9/qv_desc.h"
#include "drv_dvz9/qv_escape.h"
#include "drv_dvz9/qv_exec.h"
#include "drv_dvz9/qv_param.h"
#include "drv_dvz9/qv_proc.h"
#include "drv_dvz9/qv_info.h"
#include "drv_dvz9/qv_initsql.h"
#include "drv_dvz9/qv_typeinfo.h"
#include "odbc/dataset.h"
#include "odbc/error_table.h"
#include "odbc/records.h"
#include "scrs/cursor_context.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "qv-conn";

// The single server record of the process and how many opens it answers.
// Every back-end call runs under the global driver lock (flags 0), which
// guards both.
QvServer* g_server = nullptr;
BackendHandle g_serverHandle = 0;
int g_serverOpens = 0;

char* dup_text(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

QvServer* server_of(BackendHandle handle) {
  BackendServer* server = Backend_Server(handle);
  return server && server == g_server ? g_server : nullptr;
}


int end_transaction(QvConnection* c, int action) {
  if (!c->transactionActive) return 0;
  c->transactionActive = 0;
  return DB_EndTran(c->session, action);
}

// The open connections, newest last (guarded by the global driver lock).
std::vector<QvConnection*>& open_connections() {
  static auto* open = new std::vector<QvConnection*>;
  return *open;
}

std::string connect_key(const ConnectParams& p) {
  std::string key;
  for (const char* text : {p.host, p.serverOptions, p.database, p.dsn, p.databaseOptions, p.user}) {
    key += text ? text : "";
    key += '\x1f';
  }
  return key + std::to_string(p.readOnly);
}

// A copy of a connection's settings that owns its texts.
int copy_settings(const QvSettings& from, QvSettings* to) {
  *to = from;
  to->initialSql = from.initialSql ? dup_text(from.initialSql) : nullptr;
  to->sqlDbmsName = from.sqlDbmsName ? dup_text(from.sqlDbmsName) : nullptr;
  to->fromSetup = false;
  if ((from.initialSql && !to->initialSql) || (from.sqlDbmsName && !to->sqlDbmsName)) {
    QV_ClearSettings(to);
    return DRVERR_MEMORY;
  }
  return 0;
}

// The settings of a new connection: what the setup before it left, or,
// when none did, those of the newest open connection made with the same
// parameters (else what the last setup left, its texts already taken).
int take_settings(const std::string& key, QvSettings* settings) {
  QvSettings& pending = QV_PendingSettings();
  if (!pending.fromSetup) {
    auto& open = open_connections();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if ((*it)->connectKey == key) return copy_settings((*it)->settings, settings);
  }
  *settings = pending;
  settings->fromSetup = false;
  pending.initialSql = nullptr;
  pending.sqlDbmsName = nullptr;
  pending.fromSetup = false;
  return 0;
}

void free_connection(QvConnection* c) {
  auto& open = open_connections();
  open.erase(std::remove(open.begin(), open.end(), c), open.end());
  DVZ_ClearErrors(&c->diag);
  std::free(c->user);
  std::free(c->database);
  QV_ClearSettings(&c->settings);
  delete c;
}


}  // namespace

// ---- settings -------------------------------------------------------------------

QvSettings& QV_PendingSettings() {
  static QvSettings pending;  // used only under the setup and driver locks
  return pending;
}

void QV_ClearSettings(QvSettings* settings) {
  std::free(settings->initialSql);
  std::free(settings->sqlDbmsName);
  *settings = QvSettings{};
}

// A read-only connection would otherwise sit inside an open transaction
// for as long as it lives.
// A distributed branch is ended only by its coordinator.
bool QV_EndsEachStatement(const QvConnection* c) {
  return c->xa.state == QV_XA_IDLE && (c->autocommit != 0 || c->readOnly != 0);
}

bool QV_OtherCursorOpen(const QvConnection* c, const QvStatement* except) {
  if (!c->session) return false;
  for (const DbCursor* cursor : c->session->cursors) {
    const auto* st = static_cast<const QvStatement*>(cursor->statement);
    if (st && st != except && st->executed && st->kind == DB_STMT_SELECT && !st->atEnd) return true;
  }
  return false;
}

// Bit 0x2000: the back end runs XA branches (qv_xa.cpp).
uint32_t QV_CapabilityWord(const QvConnection* connection) {
  return (connection->settings.noAutoCommit ? 5311u : 5567u) | 0x2000u;
}

QvConnection* QV_Connection(BackendHandle handle) {
  return static_cast<QvConnection*>(Backend_Connection(handle));
}

QvStatement* QV_Statement(BackendHandle handle) {
  return static_cast<QvStatement*>(Backend_Statement(handle));
}

// ---- server ---------------------------------------------------------------------

int QV_SrvOpen(const SrvOpenArgs*, BackendHandle* server) {
  if (!server) return DRVERR_INVALID_ARGUMENT;
  if (g_serverOpens > 0 && g_server) {
    ++g_serverOpens;
    *server = g_serverHandle;
    return 0;
  }
  backend_maps();
  auto* made = new (std::nothrow) QvServer;
  auto* env = new (std::nothrow) DbEnv;
  if (!made || !env) {
    delete made;
    delete env;
    return DRVERR_MEMORY;
  }
  env->server = made;
  made->env = env;
  BackendHandle handle = 0;
  if (int rc = Backend_AddServer(made, &handle); rc != 0) {
    delete env;
    delete made;
    return rc;
  }
  g_server = made;
  g_serverHandle = handle;
  g_serverOpens = 1;
  *server = handle;
  return 0;
}

int QV_SrvClose(BackendHandle server) {
  QvServer* s = server_of(server);
  if (!s) return DRVERR_INVALID_ARGUMENT;
  if (--g_serverOpens > 0) return 0;
  Backend_Remove(server);
  delete s->env;
  DVZ_ClearErrors(&s->diag);
  delete s;
  g_server = nullptr;
  g_serverHandle = 0;
  g_serverOpens = 0;
  return 0;
}

// ---- connections ------------------------------------------------------------------

int QV_Connect(BackendHandle server, const ConnectParams* params, BackendHandle* connection) {
  QvServer* s = server_of(server);
  if (!s || !params || !connection) return DRVERR_INVALID_ARGUMENT;
  *connection = 0;
  auto* c = new (std::nothrow) QvConnection;
  if (!c) return DRVERR_MEMORY;
  c->connectKey = connect_key(*params);
  if (int rc = take_settings(c->connectKey, &c->settings); rc != 0) {
    free_connection(c);
    return rc;
  }

  const char* options = params->serverOptions;
  c->wide = options && std::strlen(options) > 3 && std::memcmp(options, "\x57\x7F\x01\x01", 4) == 0;
  c->odbcVersion = 2;
  c->defaultIsolation = c->settings.defaultIsolation;
  const char* user = params->user ? params->user : "";
  const char* password = params->password ? params->password : "";
  const char* database = params->database ? params->database : "";
  c->user = dup_text(user);
  c->database = dup_text(database);
  c->readOnly = params->readOnly;
  c->accessReadOnly = params->readOnly;
  if (!c->user || !c->database) {
    free_connection(c);
    return DRVERR_MEMORY;
  }

  int rc = DB_Create(s->env, c, &c->session, user, password, database, params->databaseOptions);
  if (rc == 0) rc = DB_Connect(c->session);
  if (rc != 0) {
    DB_Free(c->session);
    free_connection(c);
    return rc;
  }
  c->autocommit = c->settings.noAutoCommit || c->readOnly ? 0 : 1;
  DB_SetAutocommit(c->session, c->autocommit != 0);
  // Every configured level is sent: the server's own default is read
  // committed. Without one the session keeps the level the server gives
  // it, which is then its default.
  if (c->settings.defaultIsolation != 0) DB_SetIsolation(c->session, c->settings.defaultIsolation);
  else c->defaultIsolation = DB_GetIsolation(c->session);
  DbFormat format;
  rc = DB_SetOption(c->session, 1, 1, c->settings.maxRows);
  if (rc == 0) rc = DB_QueryFormat(c->session, 2, 5, &format);
  if (rc == 0) c->queryTransaction = format.number;
  if (rc == 0) rc = Backend_AddConnection(c, &c->self);
  if (rc != 0) {
    DB_Disconnect(c->session);
    DB_Free(c->session);
    free_connection(c);
    return rc;
  }
  c->server = server;
  *connection = c->self;
  open_connections().push_back(c);
  if (c->settings.initialSql) QV_RunInitialSql(c, c->settings.initialSql);
  return 0;
}

int QV_Disconnect(BackendHandle connection) {
  QvConnection* c = QV_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  // A failed rollback is reported and the connection stays open, so the
  // application learns that its transaction did not end cleanly; the next
  // disconnect finds nothing active and closes.
  if (!c->autocommit && c->transactionActive) {
    if (int rc = end_transaction(c, 3); rc != 0) return rc;
  }
  if (DB_Disconnect(c->session) != 0) util_log(7, kModule, __LINE__, "DB_Disconnect failed.");
  DB_Free(c->session);
  c->session = nullptr;
  Backend_Remove(connection);
  free_connection(c);
  return 0;
}

int QV_TxnControl(QvConnection* c, int action) {
  switch (action) {
    case 4:
      // Switching autocommit on commits the open transaction; when that
      // commit fails the mode stays as it was and the failure is reported.
      if (c->autocommit) return 0;
      if (int rc = end_transaction(c, 2); rc != 0) return rc;
      c->autocommit = 1;
      return DB_SetAutocommit(c->session, true);
    case 5:
      // What autocommit still held open (statements run while a query was
      // reading) was done in autocommit and is committed, not lost.
      if (!c->autocommit) return 0;
      c->autocommit = 0;
      if (int rc = end_transaction(c, 2); rc != 0) return rc;
      return DB_SetAutocommit(c->session, false);
    case 1:
      if (c->transactionActive) return 0;
      c->transactionActive = 1;
      return DB_EndTran(c->session, 1);
    case 2:
      return end_transaction(c, 2);
    case 3:
      if (c->autocommit) return DRVERR_NOT_CAPABLE;
      return end_transaction(c, 3);
    default:
      return DRVERR_GENERAL;
  }
}

int QV_Commit(BackendHandle connection) {
  QvConnection* c = QV_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  DVZ_ClearErrors(&c->diag);
  return end_transaction(c, 2);
}

int QV_Rollback(BackendHandle connection) {
  QvConnection* c = QV_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  DVZ_ClearErrors(&c->diag);
  if (c->autocommit) return 0;
  return end_transaction(c, 3);
}

// ---- statements -------------------------------------------------------------------

int QV_AllocStmt(BackendHandle connection, BackendHandle* statement) {
  QvConnection* c = QV_Connection(connection);
  if (!c || !statement) return DRVERR_INVALID_ARGUMENT;
  *statement = 0;
  auto* st = new (std::nothrow) QvStatement;
  if (!st) return DRVERR_MEMORY;
  st->connection = c;
  char name[32];  // "SQL_CUR" and up to 16 hex digits
  std::snprintf(name, sizeof name, "SQL_CUR%lX",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(st)));
  st->cursorName = dup_text(name);
  int rc = st->cursorName ? DB_CursorNew(c->session, st, &st->dbCursor) : DRVERR_MEMORY;
  DbFormat format;
  if (rc == 0) rc = DB_QueryFormat(c->session, 2, 1, &format);
  st->maxRows = c->settings.maxRows;
  BackendHandle handle = 0;
  if (rc == 0) rc = Backend_AddStatement(st, &handle);
  if (rc != 0) {
    DB_CursorFree(st->dbCursor);
    BackendStatement_FreeShared(st);
    delete st;
    return rc;
  }
  *statement = handle;
  return 0;
}

void QV_StmtReset(QvStatement* st) {
  st->atEnd = 0;
  st->executed = 0;
  st->rowsAvailable = 0;
  st->rowCount = 0;
  st->fetchMode = 0;
  st->catalogHook = 0;
  if (st->dbCursor) {
    DB_CursorClose(st->dbCursor);
    DB_CursorFreeBuffers(st->dbCursor);
  }
  st->prepared = 0;
  st->paramsDescribed = 0;
  st->currentParamSet = 0;
  ColDescArrayFree(st->columns, st->columnCount);
  st->columns = nullptr;
  st->columnCount = 0;
  ColDescArrayFree(st->paramDescs, st->paramCount);
  st->paramDescs = nullptr;
  st->paramCount = 0;
  st->stmtText = QvStmtText{};
  st->sqlText = nullptr;
  st->hasMarkers = 0;
  st->isCall = 0;
  st->rowTotal = 0;
  QV_FreeOutParams(st);
  DVZ_DAEReset(&st->dae);  // a new statement ends an abandoned exchange
}

int QV_FreeStmt(BackendHandle statement) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  QV_StmtReset(st);
  DB_CursorFree(st->dbCursor);
  BackendStatement_FreeShared(st);
  Backend_Remove(statement);
  delete st;
  return 0;
}

int QV_CloseCursor(BackendHandle statement) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  auto* c = static_cast<QvConnection*>(st->connection);
  // A query closed before its last row still holds its transaction open:
  // commit it here unless another query of the connection is reading.
  bool commit = st->executed && st->kind == DB_STMT_SELECT && !st->atEnd &&
                QV_EndsEachStatement(c) && !QV_OtherCursorOpen(c, st);
  st->atEnd = 0;
  st->executed = 0;
  st->rowsAvailable = 0;
  st->rowCount = 0;
  st->fetchMode = 0;
  QV_FreeOutParams(st);
  DVZ_DAEReset(&st->dae);  // closing abandons an exchange still waiting for data
  if (st->dbCursor) DB_CursorClose(st->dbCursor);
  if (commit) {
    if (int rc = QV_TxnControl(c, 2); rc != 0) {
      // The messages went to the connection; the statement reports them.
      DVZ_AppendError(&st->diag, c->diag.head);
      c->diag.head = nullptr;
      return rc;
    }
  }
  return 0;
}

int QV_SetCursorName(BackendHandle statement, const char* name) {
  QvStatement* st = QV_Statement(statement);
  if (!st || !name) return DRVERR_INVALID_ARGUMENT;
  const size_t length = std::strlen(name);
  int refusal = 0;
  if (length == 0 || length > static_cast<size_t>(QV_MAX_CURSOR_NAME)) refusal = QV_ERR_INVALID_CURSOR_NAME;
  auto* c = static_cast<QvConnection*>(st->connection);
  if (refusal == 0 && c->session)
    for (const DbCursor* cursor : c->session->cursors) {
      const auto* other = static_cast<const QvStatement*>(cursor->statement);
      if (other && other != st && other->cursorName && strcasecmp(other->cursorName, name) == 0)
        refusal = QV_ERR_DUPLICATE_CURSOR_NAME;
    }
  if (refusal != 0) {
    DVZ_PostError(&st->diag, refusal);
    return refusal;
  }
  return DVZ_SetCursorName(statement, name);
}

// Runs on the canceller's thread while the statement's call runs on its
// own: it reads only what the connect set and asks the server to stop.
int QV_Cancel(BackendHandle statement) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  auto* c = static_cast<QvConnection*>(st->connection);
  if (c && c->session && c->session->db) tpe_sqlcancel(c->session->db);
  return 0;
}

// ---- the table ----------------------------------------------------------------------

const DriverOps& QV_Operations() {
  static const DriverOps ops = [] {
    DriverOps o{};
    o.DRV_GetInfo = QV_GetInfo;
    o.DRV_SetOption = QV_SetOption;
    o.DRV_GetErrors = DVZ_GetErrors;
    o.DRV_SrvOpen = QV_SrvOpen;
    o.DRV_SrvClose = QV_SrvClose;
    o.DRV_Connect = QV_Connect;
    o.DRV_Disconnect = QV_Disconnect;
    o.DRV_AllocStmt = QV_AllocStmt;
    o.DRV_FreeStmt = QV_FreeStmt;
    o.DRV_GetCursorName = DVZ_GetCursorName;
    o.DRV_SetCursorName = QV_SetCursorName;
    o.DRV_Prepare = QV_Prepare;
    o.DRV_SetParams = QV_SetParams;
    o.DRV_Execute = QV_Execute;
    o.reserved14 = DVZ_Reserved14;
    o.DRV_DescribeCols = QV_DescribeCols;
    o.DRV_DescribeParams = QV_DescribeParams;
    o.DRV_DescribeAll = QV_DescribeAll;
    o.DRV_NativeSql = QV_NativeSql;
    o.DRV_BindParams = QV_BindParams;
    o.DRV_Fetch = QV_FetchResult;
    o.DRV_CloseCursor = QV_CloseCursor;
    o.DRV_Commit = QV_Commit;
    o.DRV_Rollback = QV_Rollback;
    o.GetOpTable = QV_GetOpTable;
    o.DRV_DDColumnPrivileges = QV_DDColumnPrivileges;
    o.DRV_DDColumns = QV_DDColumns;
    o.DRV_DDForeignKeys = QV_DDForeignKeys;
    o.DRV_DDPrimaryKeys = QV_DDPrimaryKeys;
    o.DRV_DDProcedureColumns = QV_DDProcedureColumns;
    o.DRV_DDProcedures = QV_DDProcedures;
    o.DRV_DDSpecialColumns = QV_DDSpecialColumns;
    o.DRV_DDStatistics = QV_DDStatistics;
    o.DRV_DDTablePrivileges = QV_DDTablePrivileges;
    o.DRV_DDTables = QV_DDTables;
    o.DRV_DDTypeInfo = QV_DDTypeInfo;
    o.DRV_MoreResults = QV_MoreResults;
    o.DRV_GetData = DVZ_GetDataNotCapable;
    o.DRV_ExecDirect = QV_ExecDirect;
    o.DRV_Cancel = QV_Cancel;
    o.DRV_ParamData = QV_ParamData;
    o.DRV_PutData = QV_PutData;
    o.DRV_XaClose = QV_XaClose;
    o.DRV_XaCommit = QV_XaCommit;
    o.DRV_XaComplete = QV_XaComplete;
    o.DRV_XaEnd = QV_XaEnd;
    o.DRV_XaForget = QV_XaForget;
    o.DRV_XaOpen = QV_XaOpen;
    o.DRV_XaPrepare = QV_XaPrepare;
    o.DRV_XaRecover = QV_XaRecover;
    o.DRV_XaRollback = QV_XaRollback;
    o.DRV_XaStart = QV_XaStart;
    return o;
  }();
  return ops;
}
