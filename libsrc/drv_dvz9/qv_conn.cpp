#include "drv_dvz9/qv_conn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_desc.h"
#include "drv_dvz9/qv_escape.h"
#include "drv_dvz9/qv_exec.h"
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

void free_connection(QvConnection* c) {
  DVZ_ClearErrors(&c->diag);
  std::free(c->user);
  std::free(c->database);
  QV_ClearSettings(&c->settings);
  delete c;
}


int set_number(void* value, int16_t* outLength, int32_t number) {
  if (value) std::memcpy(value, &number, sizeof number);
  if (outLength) *outLength = sizeof number;
  return 0;
}

int set_text(void* value, int32_t bufferLength, int16_t* outLength, const char* text) {
  int16_t length = 0;
  if (value)
    StrCopyOut(text, static_cast<char*>(value),
               static_cast<uint16_t>(bufferLength < 0       ? 0
                                     : bufferLength > 65535 ? 65535
                                                            : bufferLength),
               &length);
  else
    length = static_cast<int16_t>(std::strlen(text));
  if (outLength) *outLength = length;
  return 0;
}

struct InfoAnswer {
  uint16_t code;
  int32_t number;
  const char* text;  // null for a number
};

// The SQLGetInfo answers a connection gives without asking the server.
constexpr InfoAnswer kInfo[] = {
    {0, 0, nullptr},
    {1, 1, nullptr},
    {2, 0, " "},
    {7, 0, "1.24"},
    {8, 191, nullptr},
    {9, 1, nullptr},
    {10, 0, "03.50.0000"},
    {11, 0, "N"},
    {12, 1, nullptr},
    {13, 0, "DEVEVOZA 9"},
    {14, 0, "\\"},
    {15, 2, nullptr},
    {18, 0, "09.01.0000 9.1d"},
    {19, 0, "N"},
    {20, 0, "N"},
    {21, 0, "Y"},
    {22, 0, nullptr},
    {23, 1, nullptr},
    {24, 1, nullptr},
    {27, 0, "Y"},
    {28, 4, nullptr},
    {29, 0, "\""},
    {30, 32, nullptr},
    {31, 32, nullptr},
    {32, 32, nullptr},
    {33, 32, nullptr},
    {34, 32, nullptr},
    {35, 32, nullptr},
    {36, 0, "N"},
    {37, 0, "N"},
    {38, 0, "Y"},
    {39, 0, "Owner"},
    {40, 0, "Stored Procedure"},
    {41, 0, ""},
    {42, 0, ""},
    {43, 11, nullptr},
    {45, 0, "Table"},
    {46, 2, nullptr},
    {72, 15, nullptr},
    {73, 0, "Y"},
    {74, 2, nullptr},
    {75, 1, nullptr},
    {77, 0, "03.50"},
    {81, 15, nullptr},
    {87, 0, "Y"},
    {89, 0, ""},
    {93, 4, nullptr},
    {94, 0, "-"},
    {107, 33, nullptr},
    {111, 0, "Y"},
    {113, 0, "Y"},
    {116, 1, nullptr},
    {10002, 0, "Y"},
    {10005, 32, nullptr},
};

int connection_info(QvConnection* c, uint32_t kind, uint32_t cls, uint32_t item, void* value,
                    int32_t bufferLength, int16_t* outLength) {
  auto answer = [&](int32_t number, const char* text) {
    if (text ? kind != OPT_KIND_TEXT : kind != OPT_KIND_NUMBER)
      return static_cast<int>(DRVERR_NOT_SUPPORTED);
    return text ? set_text(value, bufferLength, outLength, text)
                : set_number(value, outLength, number);
  };
  if (cls == OPT_CLASS_BACKEND) {
    switch (item) {
      case 2:
      case 4:
      case 6:
      case 7:
      case 10:
      case 14:
        return answer(1, nullptr);
      case 8:
        c->capabilityAsked = 1;
        return answer(1, nullptr);
      case 9:
        return answer(30, nullptr);
      case 11:
        return answer(c->settings.sensitivity == 1 ? 1 : 0, nullptr);
      case 13:
        return answer(0, "");
      case 17:
        c->capabilityAsked = 1;
        return answer(static_cast<int32_t>(QV_CapabilityWord(c)), nullptr);
      case 19:
        return answer(c->wide ? 1 : 0, nullptr);
      case 3:
      case 5:
        return answer(0, nullptr);
      default:
        return DRVERR_NOT_SUPPORTED;
    }
  }
  if (cls == OPT_CLASS_ATTRIBUTE) {
    switch (item) {
      case 0:
        return answer(c->autocommit ? 1 : 0, nullptr);
      case 1:
        return answer(c->accessReadOnly ? 1 : 0, nullptr);
      case 108:
        return answer(DB_GetIsolation(c->session), nullptr);
      default:
        return DRVERR_NOT_SUPPORTED;
    }
  }
  if (cls != OPT_CLASS_INFO) return DRVERR_NOT_SUPPORTED;
  switch (item) {
    case 6:
      return answer(0, c->wide ? "libkvsql92w.so" : "libkvsql92a.so");
    case 16:
      return answer(0, c->database ? c->database : "");
    case 17:
      return answer(0, c->settings.sqlDbmsName ? c->settings.sqlDbmsName : "DEVEVOZA");
    case 25:
      return answer(0, c->readOnly ? "Y" : "N");
    case 26:
      return answer(c->settings.defaultIsolation, nullptr);
    case 44:
      return answer(DVZ_ScrollOptions(c->settings.sensitivity), nullptr);
    case 47:
      return answer(0, c->user ? c->user : "");
    default:
      break;
  }
  for (const InfoAnswer& row : kInfo)
    if (row.code == item) return answer(row.number, row.text);
  return DRVERR_NOT_SUPPORTED;
}

// The back end's type list: {SQL type, second value, mask}, then zeros.
constexpr int32_t kTypeRows[] = {
    1, 65533, 0x2A31FE, -7, 0, 0x2821FE, -6, 0,     0x2821FE, 5,  0, 0x2821FE, 4, 0, 0x2821FE,
    7, 0,     0x2821FE, 8,  0, 0x2821FE, -2, 65533, 0x2A3000, 11, 0, 0x800,    0, 0, 0,
};

// The statement options kept by the back end itself; the cursor options
// (type, concurrency, keyset and rowset sizes) come with the cursor work.
int statement_option(BackendHandle handle, uint32_t cls, uint32_t item, const void* value) {
  QvStatement* st = QV_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  if (cls != OPT_CLASS_ATTRIBUTE || !value) return DRVERR_NOT_CAPABLE;
  int32_t number;
  std::memcpy(&number, value, sizeof number);
  auto* c = static_cast<QvConnection*>(st->connection);
  switch (item) {
    case 1:
      // A data source's MaxRows is a ceiling no statement can lift.
      if (c->settings.maxRows != 0 && (number == 0 || number > c->settings.maxRows)) {
        st->maxRows = c->settings.maxRows;
        return DRVERR_OPTION_CHANGED;
      }
      st->maxRows = number;
      return 0;
    case 2:
      st->noScan = number != 0;
      return 0;
    case 9: {
      // Rowsets above 100 rows need the data source's NoRowsetSizeLimit.
      bool limited = !c->settings.noRowsetSizeLimit && number > 100;
      if (st->cursor) st->cursor->state.rowsetSize = limited ? 100 : number;
      return limited ? DRVERR_OPTION_CHANGED : 0;
    }
    case 3:
      st->maxLength = number;
      return 0;
    case 1050:
      if (number != 1 && number != 2) return DRVERR_INVALID_ARGUMENT;
      st->option1050 = number;
      return 0;
    case 1052:
      st->option1052 = number;
      return 0;
    case 1054:
      st->option1054 = number;
      return 0;
    default:
      return DRVERR_NOT_CAPABLE;
  }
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
bool QV_EndsEachStatement(const QvConnection* c) { return c->autocommit != 0 || c->readOnly != 0; }

bool QV_OtherCursorOpen(const QvConnection* c, const QvStatement* except) {
  if (!c->session) return false;
  for (const DbCursor* cursor : c->session->cursors) {
    const auto* st = static_cast<const QvStatement*>(cursor->statement);
    if (st && st != except && st->executed && st->kind == DB_STMT_SELECT && !st->atEnd) return true;
  }
  return false;
}

uint32_t QV_CapabilityWord(const QvConnection* connection) {
  return connection->settings.noAutoCommit ? 5311 : 5567;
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
  QvSettings& pending = QV_PendingSettings();
  c->settings = pending;
  pending.initialSql = nullptr;
  pending.sqlDbmsName = nullptr;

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
  // Repeatable read is what the server gives a session that names no level.
  if (c->settings.defaultIsolation != 4) DB_SetIsolation(c->session, c->settings.defaultIsolation);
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
  if (c->settings.initialSql)
    util_log(3, kModule, __LINE__, "initial SQL file %s is not run by this build",
             c->settings.initialSql);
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
      c->autocommit = 1;
      return 0;
    case 5:
      if (!c->autocommit) return 0;
      c->autocommit = 0;
      return end_transaction(c, 3);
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
  char name[24];
  std::snprintf(name, sizeof name, "CN%lX",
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
}

int QV_FreeStmt(BackendHandle statement) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  QV_StmtReset(st);
  DB_CursorFree(st->dbCursor);
  if (st->outParams) {
    DatasetFree(st->outParams);
    std::free(st->outParams);
    st->outParams = nullptr;
  }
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

int QV_Cancel(BackendHandle statement) {
  return QV_Statement(statement) ? 0 : DRVERR_INVALID_ARGUMENT;
}

// ---- information and options --------------------------------------------------------

int QV_GetInfo(BackendHandle handle, OptionId option, void* value, int32_t bufferLength,
               int16_t* outLength) {
  uint32_t level = option >> 28, kind = (option >> 24) & 0xF, cls = (option >> 16) & 0xFF;
  uint32_t item = option & 0xFFFF;
  if (level == OPT_LEVEL_SERVER)
    return server_of(handle) ? DRVERR_NOT_SUPPORTED : DRVERR_INVALID_ARGUMENT;
  if (level == OPT_LEVEL_CONNECTION) {
    QvConnection* c = QV_Connection(handle);
    if (!c) return DRVERR_INVALID_ARGUMENT;
    return connection_info(c, kind, cls, item, value, bufferLength, outLength);
  }
  if (level == OPT_LEVEL_STATEMENT) {
    QvStatement* st = QV_Statement(handle);
    if (!st) return DRVERR_INVALID_ARGUMENT;
    if (kind != OPT_KIND_NUMBER) return DRVERR_NOT_SUPPORTED;
    if (cls == OPT_CLASS_BACKEND && item == 0)
      return set_number(value, outLength, static_cast<int32_t>(st->rowCount));
    if (cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_SUPPORTED;
    switch (item) {
      case 1:
        return set_number(value, outLength, st->maxRows);
      case 2:
        return set_number(value, outLength, st->noScan);
      case 3:
        return set_number(value, outLength, static_cast<int32_t>(st->maxLength));
      case 9:
        return set_number(value, outLength, st->cursor ? static_cast<int32_t>(st->cursor->state.rowsetSize) : 1);
      case 13:
      case 14:
        return set_number(value, outLength, 0);
      case 1052:
        return set_number(value, outLength, st->option1052);
      case 1054:
        return set_number(value, outLength, st->option1054);
      default:
        return DRVERR_NOT_SUPPORTED;
    }
  }
  return DRVERR_NOT_SUPPORTED;
}

int QV_SetOption(BackendHandle handle, OptionId option, const void* value) {
  uint32_t level = option >> 28, cls = (option >> 16) & 0xFF, item = option & 0xFFFF;
  if (level == OPT_LEVEL_SERVER)
    return server_of(handle) ? DRVERR_NOT_CAPABLE : DRVERR_INVALID_ARGUMENT;
  if (level == OPT_LEVEL_STATEMENT) return statement_option(handle, cls, item, value);
  if (level != OPT_LEVEL_CONNECTION) return DRVERR_NOT_CAPABLE;
  QvConnection* c = QV_Connection(handle);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  int32_t number = 0;
  if (value && !(cls == OPT_CLASS_ATTRIBUTE && item == 109))
    std::memcpy(&number, value, sizeof number);
  if (cls == OPT_CLASS_BACKEND && item == 12) {
    c->odbcVersion = number;
    return 0;
  }
  if (cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_CAPABLE;
  switch (item) {
    case 109:
      return value ? DB_SetOption(c->session, 1, 109, 0) : DRVERR_INVALID_ARGUMENT;
    case 0:
      return QV_TxnControl(c, number != 0 ? 4 : 5);
    case 1:
      c->accessReadOnly = number != 0;
      return 0;
    case 108:
      return DB_SetIsolation(c->session, number);
    default:
      return DRVERR_NOT_CAPABLE;
  }
}

int QV_GetOpTable(BackendHandle connection, TypeTable* table) {
  if (!QV_Connection(connection) || !table) return DRVERR_INVALID_ARGUMENT;
  if (table->type != 1) return DRVERR_NOT_CAPABLE;
  table->count = 9;
  table->rows = kTypeRows;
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
    o.DRV_SetCursorName = DVZ_SetCursorName;
    o.DRV_Prepare = QV_Prepare;
    o.DRV_SetParams = QV_SetParams;
    o.DRV_Execute = QV_Execute;
    o.reserved14 = DVZ_Reserved14;
    o.DRV_DescribeCols = QV_DescribeCols;
    o.DRV_DescribeParams = QV_DescribeParams;
    o.DRV_NativeSql = QV_NativeSql;
    o.DRV_BindParams = QV_BindParams;
    o.DRV_Fetch = QV_Fetch;
    o.DRV_CloseCursor = QV_CloseCursor;
    o.DRV_Commit = QV_Commit;
    o.DRV_Rollback = QV_Rollback;
    o.GetOpTable = QV_GetOpTable;
    o.DRV_MoreResults = QV_MoreResults;
    o.DRV_GetData = DVZ_GetDataNotCapable;
    o.DRV_ExecDirect = QV_ExecDirect;
    o.DRV_Cancel = QV_Cancel;
    return o;
  }();
  return ops;
}
