/*
 * Runs a connection through its life on the back end: created in an environment's list, opened,
 * committed or rolled back, disconnected and freed. The state field steers it: 1 is ready to open,
 * 2 is open, 0 is freed, and the calls test it before they touch the back end. ConnOpen fills the
 * ops table first, then takes a server handle, then a connection handle, and a failure gives back
 * what was taken so far. Once open, it reads the back end's type table and capabilities into the
 * record, and Conn_Disconnect clears what belongs to the open connection.
 */
#include "odbc/connection.h"

#include <sql.h>

#include <charconv>
#include <new>

#include "odbc/conn_attr.h"
#include "odbc/descriptor.h"
#include "odbc/diagnostics.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/info.h"
#include "odbc/statement.h"
#include "odbc/trace.h"
#include "xa/dispenser.h"

namespace {

// The pointer belongs to the string passed in, so that string must outlive its use.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// An early failure of ConnOpen: the pending error stays 53 and the reason
// joins the messages.
void open_failed(Connection* conn, const char* reason) {
  Trace_Printf("ConnOpen: %s", reason);
  Conn_AddMessage(conn, reason, 0);
}

// Zeroing both handles keeps later code from using a handle of the closed server.
void close_server(Connection* conn) {
  conn->ops.DRV_SrvClose(conn->server);
  conn->server = 0;
  conn->backendConnection = 0;
}

bool get_number(Connection* conn, OptionId option, int32_t* value) {
  int16_t length = 0;
  *value = 0;
  // The value is cleared beforehand, so a caller that ignores the result sees 0 when the back end
  // gives no answer.
  return conn->ops.DRV_GetInfo(conn->backendConnection, option, value, sizeof *value, &length) == 0;
}

void capabilities_from_word(ConnCapabilities& caps, uint32_t word) {
  // Bit 0x100 has no flag here, because read_capabilities puts it into the connection's flags as
  // autocommit. A word of 0x103 thus sets needBind, hasMoreRes and autocommit.
  caps.needBind = word & 0x1;
  caps.hasMoreRes = word & 0x2;
  caps.hasParamOp = word & 0x4;
  caps.hasScrlCurs = word & 0x8;
  caps.hasDynMixCurs = word & 0x10;
  caps.hasV2DAE = word & 0x20;
  caps.spOutDeferFetch = word & 0x40;
  caps.hasExecute2 = word & 0x80;
  caps.cap200 = word & 0x200;
  caps.describeAll = word & 0x400;
  caps.cap800 = word & 0x800;
  caps.cap1000 = word & 0x1000;
  caps.xa = word & 0x2000;
  caps.failover = word & 0x4000;
}

// A back end that does not answer the capability word is asked item by item.
void capabilities_by_item(Connection* conn) {
  struct Item {
    uint32_t item;
    bool ConnCapabilities::*flag;
  };
  static constexpr Item kItems[] = {
      {0x02, &ConnCapabilities::needBind},        {0x03, &ConnCapabilities::hasMoreRes},
      {0x04, &ConnCapabilities::hasParamOp},      {0x06, &ConnCapabilities::hasScrlCurs},
      {0x08, &ConnCapabilities::hasDynMixCurs},   {0x0A, &ConnCapabilities::hasV2DAE},
      {0x05, &ConnCapabilities::spOutDeferFetch}, {0x0E, &ConnCapabilities::hasExecute2},
  };
  // Flags are only ever raised here, so read_capabilities must reset caps first. Those without a
  // row, such as xa and failover, stay false.
  for (const Item& i : kItems) {
    int32_t value;
    if (get_number(conn,
                   MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_BACKEND, i.item),
                   &value) &&
        value != 0)
      conn->caps.*i.flag = true;
  }
  // Autocommit is cleared before the question, so no answer counts as off.
  conn->flags &= ~CONN_AUTOCOMMIT;
  int32_t autocommit;
  if (get_number(conn, OPT_AUTOCOMMIT_ITEM, &autocommit) && autocommit != 0)
    conn->flags |= CONN_AUTOCOMMIT;
}

void read_capabilities(Connection* conn) {
  conn->caps = ConnCapabilities{};
  int32_t word;
  if (get_number(conn, OPT_CAPABILITY_WORD, &word)) {
    capabilities_from_word(conn->caps, static_cast<uint32_t>(word));
    if (word & 0x100)
      conn->flags |= CONN_AUTOCOMMIT;
    else
      conn->flags &= ~CONN_AUTOCOMMIT;
  } else {
    capabilities_by_item(conn);
  }
  const ConnCapabilities& c = conn->caps;
  Trace_Printf("cn_needbind=%d", c.needBind);
  Trace_Printf("cn_hasMoreRes=%d", c.hasMoreRes);
  Trace_Printf("cn_hasParamOp=%d", c.hasParamOp);
  Trace_Printf("cn_hasScrlCurs=%d", c.hasScrlCurs);
  Trace_Printf("cn_hasDynMixCurs=%d", c.hasDynMixCurs);
  Trace_Printf("cn_hasV2DAE=%d", c.hasV2DAE);
  Trace_Printf("cn_spOutDeferFetch=%d", c.spOutDeferFetch);
  Trace_Printf("cn_hasExecute2=%d", c.hasExecute2);
  Trace_Printf("autocommit=%d", (conn->flags & CONN_AUTOCOMMIT) ? 1 : 0);
}

void settle_isolation(Connection* conn) {
  // The level already in the record is offered first. If there is none, or the back end refuses
  // it, the back end's own level is taken instead; if that cannot be read either, the record keeps
  // what it had.
  if (conn->isolation != 0 &&
      conn->ops.DRV_SetOption(conn->backendConnection, OPT_TXN_ISOLATION, &conn->isolation) == 0)
    return;
  int32_t level;
  if (get_number(conn, OPT_TXN_ISOLATION, &level) && level != 0) conn->isolation = level;
}

void read_type_table(Connection* conn) {
  conn->typeTable = TypeTable{};
  conn->typeTable.type = 1;
  if (conn->ops.GetOpTable(conn->backendConnection, &conn->typeTable) != 0 ||
      conn->typeTable.count <= 0 || !conn->typeTable.rows) {
    // A failed call may have filled the table in part, so it is emptied again and holds no rows.
    conn->typeTable = TypeTable{};
    Trace_Printf("GetOpTable failed for type %d", 0);
  }
}

// The first connection opened in the process decides whether back-end calls
// need the global driver lock.
void decide_thread_safety(uint32_t backendFlags) {
  OdbcLayer& layer = odbc_layer();
  // exchange returns the old value, so just the first caller stores the answer and later
  // connections leave it alone.
  if (!layer.threadSafeDecided.exchange(true))
    layer.threadSafe.store((backendFlags & BACKEND_THREAD_SAFE) != 0);
}

void unlink(Connection*& head, Connection* item) {
  // link points at the pointer that leads to the item, so the head needs no case of its own. An
  // item that is not in the list changes nothing.
  for (Connection** link = &head; *link; link = &(*link)->next) {
    if (*link == item) {
      *link = item->next;
      item->next = nullptr;
      return;
    }
  }
}

}  // namespace

std::string Conn_HostText(const std::string& host, const std::string& port) {
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be digits: "db" with "5433" gives "db:5433", while "5433x", "70000" or an
  // empty port leaves "db". The colon counts towards the 254 characters.
  bool valid = !port.empty() && ec == std::errc() && end == port.data() + port.size() &&
               number >= 1 && number <= 65535;
  if (!valid || host.size() + 1 + port.size() > 254) return host;
  return host + ":" + port;
}

Connection* Conn_New(Environment* env) {
  auto* conn = new Connection;
  conn->environment = env;
  conn->number = ++env->connectionCounter;
  conn->next = env->connections;
  env->connections = conn;
  return conn;
}

void ConnOpen(Connection* conn, int mark) {
  if (conn->state != 1) {
    conn->diag.pendingError = DRVERR_SEQUENCE;
    return;
  }
  conn->server = 0;
  conn->backendConnection = 0;
  // Set in advance, so that the early returns below need only add their message.
  conn->diag.pendingError = DRVERR_CONNECTION_REJECTED;

  // Every back-end call below goes through the ops filled in here, so this must come before any of
  // them.
  if (Backend_Register(&conn->backend, &conn->ops) != 0) {
    open_failed(conn, "Unable to initialize driver");
    return;
  }
  decide_thread_safety(conn->backend.flags);

  SrvOpenArgs server_args{or_null(conn->serverOptions), or_null(conn->tableViewFile)};
  if (conn->ops.DRV_SrvOpen(&server_args, &conn->server) != 0) {
    conn->server = 0;
    open_failed(conn, "Unable to allocate server handle");
    return;
  }

  // The server handle is open by now, so running out of memory while these texts are built has to
  // close it before returning.
  std::string host, server_options;
  try {
    host = Conn_HostText(conn->host, conn->port);
    // A wide connection tells the back end so by four marker bytes in front
    // of the server options.
    if (mark == 'W') server_options = "\x57\x7F\x01\x01";
    server_options += conn->serverOptions;
  } catch (const std::bad_alloc&) {
    Conn_AddMessage(conn, "Unable to allocate memory", 0);
    close_server(conn);
    return;
  }
  // The parameters borrow their text from the two local strings and the record, and these stay in
  // place until DRV_Connect returns.
  ConnectParams params{};
  params.host = or_null(host);
  params.serverOptions = or_null(server_options);
  params.tableViewFile = or_null(conn->tableViewFile);
  params.database = or_null(conn->database);
  params.dsn = conn->dsn.empty() ? "Default" : conn->dsn.c_str();
  params.databaseOptions = or_null(conn->databaseOptions);
  params.readOnly = (conn->flags & CONN_READ_ONLY) ? 1 : 0;
  params.user = conn->user.c_str();
  params.password = conn->password.c_str();
  // The timeout's length is not passed on, just a mark that says whether one is set.
  params.loginTimeoutMark = conn->loginTimeout != 0 ? 99 : 0;
  params.protocol = or_null(conn->protocol);
  params.applicationName = or_null(conn->applicationName);
  conn->wideToAnsi = false;

  int rc = conn->ops.DRV_Connect(conn->server, &params, &conn->backendConnection);
  conn->diag.pendingError = rc;
  if (rc != 0) {
    Trace_Printf("ConnOpen: %s", "Unable to allocate connection handle");
    // Messages are gathered while the server handle still stands; close_server comes after them.
    Conn_CopyDrvMessages(conn, nullptr);
    Conn_CopyServerMessages(conn);
    close_server(conn);
    return;
  }

  // What counts is whether the back end answers at all; the value it gives is ignored.
  if (mark == 'W') {
    int32_t answer;
    if (!get_number(conn, OPT_WIDE_ANSWER, &answer)) conn->wideToAnsi = true;
  }
  conn->state = 2;
  conn->diag.pendingError = 0;
  read_type_table(conn);
  // read_capabilities overwrites the autocommit flag with the back end's setting, so it has to run
  // before the pending attributes are applied, or it would undo any change they make to that flag.
  read_capabilities(conn);
  Conn_ApplyPendingAttributes(conn);
  settle_isolation(conn);
  // A connection without an environment is treated as ODBC 2.
  int32_t version = conn->environment ? conn->environment->odbcVersion : 2;
  conn->ops.DRV_SetOption(conn->backendConnection, OPT_ODBC_VERSION, &version);
}

int Conn_Disconnect(Connection* conn) {
  if (conn->state == 2) {
    // A branch the coordinator has not decided keeps the connection (and
    // its enlistment): the coordinator still drives it.
    if (conn->enlistment && Dispenser_State(conn->enlistment) != 0) return DRVERR_INVALID_TXN_STATE;
    // Statements and the enlistment go before the back end is asked. If it then refuses, the
    // connection is still open but these are already gone.
    Conn_FreeStatements(conn);
    if (conn->enlistment) {
      Dispenser_ReleaseByConnection(conn->enlistment);
      conn->enlistment = nullptr;
    }
    int rc = conn->ops.DRV_Disconnect(conn->backendConnection);
    if (rc != 0) {
      Conn_CopyDrvMessages(conn, nullptr);
      return rc;
    }
    conn->ops.DRV_SrvClose(conn->server);
    conn->state = 1;
    conn->server = 0;
    conn->backendConnection = 0;
  }
  // This part also runs for a connection that was not open, so disconnecting one twice does no
  // harm and returns 0.
  conn->translateLibrary.clear();
  conn->typeTable = TypeTable{};
  // Application descriptors go once the back end has let the connection
  // go (a refused disconnect keeps them with the connection).
  Conn_FreeDescriptors(conn);
  Conn_ResetInfoCache(conn);
  return 0;
}

int Conn_DisconnectForGood(Connection* conn) {
  int rc = Conn_Disconnect(conn);
  // A back end that refused because ending the transaction failed has
  // ended it all the same and lets go when asked again; one that refuses
  // again keeps what it refused.
  if (rc != 0) rc = Conn_Disconnect(conn);
  return rc;
}

int Conn_EndTran(Connection* conn, int type) {
  Trace_Printf("%s", type == 0 ? "[Commit]" : "[Rollback]");
  // The state is tested before the type, so an unopened connection reports "not open" even for an
  // unknown type.
  if (conn->state != 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_NOT_OPEN;
    return SQL_ERROR;
  }
  if (type != 0 && type != 1) {
    conn->diag.pendingError = DRVERR_INVALID_TXN_OP;
    return SQL_ERROR;
  }
  int rc = type == 0 ? conn->ops.DRV_Commit(conn->backendConnection)
                     : conn->ops.DRV_Rollback(conn->backendConnection);
  if (rc != 0) {
    conn->diag.pendingError = rc;
    Conn_CopyDrvMessages(conn, nullptr);
    return SQL_ERROR;
  }
  return 0;
}

void Conn_Free(Connection* conn) {
  // State 0 makes ConnOpen and Conn_EndTran refuse the record from here on. Nothing is
  // disconnected here, so that has to happen first.
  if (conn->environment) unlink(conn->environment->connections, conn);
  conn->environment = nullptr;
  conn->diag = DiagState{};
  conn->password.assign(conn->password.size(), '\0');
  conn->password.clear();
  conn->signature = SIGNATURE_FREED;
  conn->state = 0;
  HM_Remove(&odbc_layer().connections, conn->handle);
}

void Conn_Release(Connection* conn) { delete conn; }
