#include "odbc/conn_attr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "odbc/attr_width.h"
#include "odbc/conn_string.h"
#include "odbc/connection.h"
#include "odbc/copy_out.h"
#include "odbc/diagnostics.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/stmt_options.h"
#include "odbc/trace.h"
#include "util/utf8.h"
#include "xa/dispenser.h"

namespace {

// "Enlistment in DTC transaction failed" (IM932).
constexpr int kEnlistmentFailed = 170;
// The room of the back end's text answers.
constexpr int kBackendTextRoom = 256;

bool odbc3(const Connection& conn) { return conn.environment && Env_IsOdbc3(*conn.environment); }

// SQL_QUERY_TIMEOUT ... SQL_USE_BOOKMARKS but SQL_ASYNC_ENABLE: statement
// options, which a connection keeps as defaults of its statements.
bool is_statement_option(int a) {
  return a >= SQL_QUERY_TIMEOUT && a <= SQL_USE_BOOKMARKS && a != SQL_ASYNC_ENABLE;
}

// Driver-specific attributes kept by the back end.
bool is_backend_number(int a, bool forGet) {
  return (a >= 1201 && a <= 1206) || (forGet && a == 1207) || a == 1208 || (forGet && a == 1209) ||
         a == 1210 || a == 1211 || a == 1213 || (a >= 1215 && a <= 1219) || a == 1252 ||
         a == 1253 || (a >= 1255 && a <= 1259) || a == 1262;
}
bool is_backend_text(int a) { return a == 1212 || a == 1214 || a == 1254; }

bool is_text_attribute(int a) {
  return a == SQL_TRANSLATE_DLL || a == SQL_CURRENT_QUALIFIER || a == ATTR_APPLICATION_NAME ||
         is_backend_text(a);
}

SQLRETURN fail(Connection* conn, int code) {
  conn->diag.pendingError = code;
  return SQL_ERROR;
}

// A back-end refusal: its code is pending ("not capable" reads "option type
// out of range" for the driver-specific attributes) with its texts.
int backend_code(Connection* conn, int attribute, int rc) {
  Conn_CopyDrvMessages(conn, nullptr);
  return rc == DRVERR_NOT_CAPABLE && attribute >= 1201 ? DRVERR_OPTION_RANGE : rc;
}

SQLRETURN backend_set(Connection* conn, int attribute, OptionId id, const void* value) {
  int rc = conn->ops.DRV_SetOption(conn->backendConnection, id, value);
  return rc == 0 ? SQL_SUCCESS : fail(conn, backend_code(conn, attribute, rc));
}

SQLRETURN backend_set_number(Connection* conn, int attribute, OptionId id, SQLULEN value) {
  auto number = static_cast<int32_t>(value);
  return backend_set(conn, attribute, id, &number);
}

// An application's text value as UTF-8: `length` bytes (wide: length / 2
// UTF-16 units) or up to the terminator when it is negative (SQL_NTS).
// Null stays null.
std::optional<std::string> read_text(SQLPOINTER value, SQLINTEGER length, int mark) {
  if (!value) return std::nullopt;
  if (mark == 'W') {
    long units = length >= 0 ? length / 2 : UTIL_NTS;
    return utf8_StringWN(static_cast<const SQLWCHAR*>(value), units);
  }
  const char* text = static_cast<const char*>(value);
  return length >= 0 ? std::string(text, strnlen(text, static_cast<size_t>(length)))
                     : std::string(text);
}

// Stores an ODBC 2 statement option as the default of later statements and
// applies it to every statement of the connection, stopping at the first
// that does not take it as given.
SQLRETURN set_statement_default(Connection* conn, int option, SQLULEN value) {
  auto& defaults = conn->stmtOptionDefaults;
  auto it = std::find_if(defaults.begin(), defaults.end(),
                         [&](const auto& entry) { return entry.first == option; });
  if (it != defaults.end())
    it->second = value;
  else
    defaults.emplace_back(option, value);
  for (Statement* stmt = conn->statements; stmt; stmt = stmt->next) {
    int rc = Stmt_ApplyConnectOption(stmt, option, value);
    if (rc == 0) continue;
    conn->diag.pendingError = rc;
    return rc == DRVERR_OPTION_CHANGED ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
  }
  return SQL_SUCCESS;
}

void set_flag(Connection* conn, uint32_t flag, bool on) {
  if (on)
    conn->flags |= flag;
  else
    conn->flags &= ~flag;
}

SQLRETURN set_current_catalog(Connection* conn, const std::optional<std::string>& text) {
  if (conn->state != 2) return SQL_SUCCESS;
  for (const Statement* stmt = conn->statements; stmt; stmt = stmt->next)
    if (Stmt_HasOpenResult(*stmt)) return fail(conn, DRVERR_INVALID_CURSOR_STATE);
  std::string name = text.value_or("");
  if (backend_set(conn, SQL_CURRENT_QUALIFIER, OPT_ATTR_TEXT + SQL_CURRENT_QUALIFIER,
                  name.c_str()) != SQL_SUCCESS)
    return SQL_ERROR;
  conn->database = std::move(name);
  return SQL_SUCCESS;
}

// Enlistment in a coordinator's transaction: only an ODBC 3 application on
// a back end that declared XA support gets past the gate. A null value
// leaves the transaction (an active branch ends failed, so the coordinator
// rolls the transaction back); a connection whose branch is still
// undecided cannot join another (25000).
SQLRETURN enlist(Connection* conn, SQLULEN transaction) {
  // Whether the back end runs XA branches is known once connected.
  if (!odbc3(*conn)) return fail(conn, DRVERR_NOT_SUPPORTED);
  if (conn->state != 2) return fail(conn, DRVERR_CONNECTION_NOT_OPEN);
  if (!conn->caps.xa) return fail(conn, DRVERR_NOT_SUPPORTED);
  if (transaction == 0 && !conn->enlistment) return fail(conn, DRVERR_INVALID_TXN_STATE);
  if (conn->enlistment) {
    if (transaction != 0 && Dispenser_State(conn->enlistment) != 0) return fail(conn, DRVERR_INVALID_TXN_STATE);
    Dispenser_ReleaseByConnection(conn->enlistment);
    conn->enlistment = nullptr;
  }
  if (transaction == 0) return SQL_SUCCESS;
  if (!DtcStartup()) return fail(conn, kEnlistmentFailed);
  // The coordinator keeps the open string; braces keep a ';' in a value
  // from ending it.
  std::string open;
  ConnStr_Append(open, "DSN", conn->dsn, true);
  ConnStr_Append(open, "UID", conn->user, true);
  ConnStr_Append(open, "PWD", conn->password, true);
  KvHresult result = 0;
  conn->enlistment = Dispenser_Enlist(conn, reinterpret_cast<KvDtcTransaction*>(transaction), open, &result);
  if (!conn->enlistment) {
    Conn_CopyDrvMessages(conn, nullptr);
    return fail(conn, kEnlistmentFailed);
  }
  return SQL_SUCCESS;
}

SQLRETURN set_failover(Connection* conn, int attribute, SQLULEN value) {
  if (conn->state != 2) return fail(conn, DRVERR_SEQUENCE);
  if (!conn->caps.failover) return fail(conn, DRVERR_NOT_CAPABLE);
  if (attribute == ATTR_FAILOVER_CONTEXT) {
    conn->failoverContext = reinterpret_cast<void*>(value);
    return SQL_SUCCESS;
  }
  if (backend_set_number(conn, attribute, OPT_ATTR_NUMBER + ATTR_FAILOVER_CALLBACK, value != 0) !=
      SQL_SUCCESS)
    return SQL_ERROR;
  conn->failoverCallback = reinterpret_cast<FailoverCallback>(value);
  return SQL_SUCCESS;
}

// An attribute the back end takes, set before the connect: kept for the
// connect (a later setting of the same attribute replaces it). The flag of
// autocommit answers the value set until then.
SQLRETURN remember(Connection* conn, int attribute, SQLULEN value,
                   const std::optional<std::string>& text) {
  std::erase_if(conn->pendingAttributes, [&](const auto& p) { return p.attribute == attribute; });
  conn->pendingAttributes.push_back({attribute, value, text});
  if (attribute == SQL_AUTOCOMMIT) set_flag(conn, CONN_AUTOCOMMIT, value != 0);
  return SQL_SUCCESS;
}

// The set core. `text` holds the value of a text attribute (UTF-8).
SQLRETURN set_core(Connection* conn, int attribute, SQLULEN value,
                   const std::optional<std::string>& text) {
  bool connected = conn->state == 2;
  if (is_statement_option(attribute)) {
    if (odbc3(*conn)) return fail(conn, DRVERR_NOT_SUPPORTED);
    return set_statement_default(conn, attribute, value);
  }
  switch (attribute) {
    case SQL_ASYNC_ENABLE:
      if (odbc3(*conn)) return fail(conn, DRVERR_NOT_SUPPORTED);
      set_flag(conn, CONN_ASYNC_ENABLE, value != 0);
      return SQL_SUCCESS;
    case SQL_ACCESS_MODE:
      if (connected && backend_set_number(conn, attribute, OPT_ACCESS_MODE, value != 0) != 0)
        return SQL_ERROR;
      if (value == SQL_MODE_READ_ONLY || value == SQL_MODE_READ_WRITE)
        set_flag(conn, CONN_READ_ONLY, value == SQL_MODE_READ_ONLY);
      return SQL_SUCCESS;
    case SQL_AUTOCOMMIT:
      if (!connected) return remember(conn, attribute, value, text);
      if (backend_set_number(conn, attribute, OPT_ATTR_NUMBER, value != 0) != 0) return SQL_ERROR;
      set_flag(conn, CONN_AUTOCOMMIT, value != 0);
      return SQL_SUCCESS;
    case SQL_LOGIN_TIMEOUT:
      conn->loginTimeout = static_cast<int32_t>(value);
      return SQL_SUCCESS;
    case SQL_OPT_TRACE:
    case SQL_OPT_TRACEFILE:
    case SQL_PACKET_SIZE:
      return SQL_SUCCESS;
    case SQL_TRANSLATE_DLL:
      conn->translateLibrary = text.value_or("");
      return SQL_SUCCESS;
    case SQL_TRANSLATE_OPTION:
      conn->translateOption = static_cast<uint32_t>(value);
      return SQL_SUCCESS;
    case SQL_TXN_ISOLATION:
      if (connected && backend_set_number(conn, attribute, OPT_TXN_ISOLATION, value) != 0)
        return SQL_ERROR;
      conn->isolation = static_cast<int32_t>(value);
      return SQL_SUCCESS;
    case SQL_CURRENT_QUALIFIER:
      return set_current_catalog(conn, text);
    case SQL_QUIET_MODE:
      odbc_layer().ownerWindow.store(static_cast<intptr_t>(value));
      return SQL_SUCCESS;
    case ATTR_APPLICATION_NAME:
      if (connected) return fail(conn, DRVERR_SEQUENCE);
      conn->applicationName = text.value_or("");
      return SQL_SUCCESS;
    case SQL_ATTR_ENLIST_IN_DTC:
      return enlist(conn, value);
    case ATTR_FAILOVER_CALLBACK:
    case ATTR_FAILOVER_CONTEXT:
      return set_failover(conn, attribute, value);
    default:
      break;
  }
  if (is_backend_number(attribute, false))
    return connected ? backend_set_number(conn, attribute, OPT_ATTR_NUMBER + attribute, value)
                     : remember(conn, attribute, value, text);
  if (is_backend_text(attribute)) {
    if (!connected) return remember(conn, attribute, value, text);
    std::string value_text = text.value_or("");
    return backend_set(conn, attribute, OPT_ATTR_TEXT + attribute, value_text.c_str());
  }
  return fail(conn, DRVERR_OPTION_RANGE);
}

// What a getter answers, before it is written in the form of the call.
struct Answer {
  enum Kind { Nothing, Number, Pointer, Text, NoData } kind = Nothing;
  SQLULEN number = 0;  // Number: 32 bits are written; Pointer: all of SQLULEN
  std::string text;
};

Answer number(SQLULEN value) { return {Answer::Number, value, {}}; }
Answer pointer_sized(SQLULEN value) { return {Answer::Pointer, value, {}}; }
Answer text_answer(std::string value) { return {Answer::Text, 0, std::move(value)}; }

// A back end that does not know the attribute answers 1.
int read_refused(Connection* conn, int rc) {
  Conn_CopyDrvMessages(conn, nullptr);
  return rc == DRVERR_NOT_SUPPORTED ? DRVERR_OPTION_RANGE : rc;
}

int backend_get_number(Connection* conn, int attribute, Answer* out) {
  int32_t value = 0;
  int16_t length = 0;
  int rc = conn->ops.DRV_GetInfo(conn->backendConnection, OPT_ATTR_NUMBER + attribute, &value,
                                 sizeof value, &length);
  if (rc != 0) return read_refused(conn, rc);
  auto widened = static_cast<SQLULEN>(static_cast<uint32_t>(value));
  *out = attribute == SQL_ATTR_ENLIST_IN_DTC ? pointer_sized(widened) : number(widened);
  return 0;
}

int backend_get_text(Connection* conn, OptionId id, Answer* out) {
  char buffer[kBackendTextRoom] = {};
  int16_t length = 0;
  int rc = conn->ops.DRV_GetInfo(conn->backendConnection, id, buffer, sizeof buffer, &length);
  if (rc != 0) return read_refused(conn, rc);
  *out = text_answer(std::string(buffer, strnlen(buffer, sizeof buffer)));
  return 0;
}

// The get core: 0 and the answer, or a DrvError code.
int get_core(Connection* conn, int attribute, Answer* out) {
  bool connected = conn->state == 2;
  switch (attribute) {
    case SQL_ASYNC_ENABLE:
      *out = pointer_sized((conn->flags & CONN_ASYNC_ENABLE) ? 1 : 0);
      return 0;
    case SQL_ACCESS_MODE:
      *out = number((conn->flags & CONN_READ_ONLY) ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
      return 0;
    case SQL_AUTOCOMMIT:
      *out = number((conn->flags & CONN_AUTOCOMMIT) ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
      return 0;
    case SQL_LOGIN_TIMEOUT:
      *out = number(static_cast<uint32_t>(conn->loginTimeout));
      return 0;
    case SQL_OPT_TRACE:
    case SQL_ODBC_CURSORS:
      *out = number(0);
      return 0;
    case SQL_OPT_TRACEFILE:
      *out = text_answer("");
      return 0;
    case SQL_TRANSLATE_DLL:
      if (conn->translateLibrary.empty())
        *out = Answer{Answer::NoData, 0, {}};
      else
        *out = text_answer(conn->translateLibrary);
      return 0;
    case SQL_TRANSLATE_OPTION:
      *out = number(conn->translateOption);
      return 0;
    case SQL_TXN_ISOLATION:
      *out = number(static_cast<uint32_t>(conn->isolation));
      return 0;
    case SQL_CURRENT_QUALIFIER:
      if (!connected) {
        *out = text_answer("");
        return 0;
      }
      return backend_get_text(conn, OPT_CURRENT_DATABASE, out);
    case SQL_QUIET_MODE: {
      intptr_t window = odbc_layer().ownerWindow.load();
      *out = pointer_sized(window == -2 ? 0 : static_cast<SQLULEN>(window));
      return 0;
    }
    case SQL_PACKET_SIZE:
      *out = number(4096);
      return 0;
    default:
      break;
  }
  if (is_backend_number(attribute, true)) {
    if (!connected) return 0;  // nothing written
    return backend_get_number(conn, attribute, out);
  }
  if (is_backend_text(attribute)) {
    if (!connected) return 0;
    return backend_get_text(conn, OPT_ATTR_TEXT + attribute, out);
  }
  return DRVERR_OPTION_RANGE;
}

// Writes an answer: numbers as SQLUINTEGER or SQLULEN, texts cut to `room`
// bytes (wide: room / 2 units) with the full length in bytes.
SQLRETURN put_answer(Connection* conn, const Answer& answer, SQLPOINTER value, long room,
                     SQLINTEGER* stringLength, int mark) {
  switch (answer.kind) {
    case Answer::Nothing:
      return SQL_SUCCESS;
    case Answer::NoData:
      return SQL_NO_DATA;
    case Answer::Number: {
      auto n = static_cast<SQLUINTEGER>(answer.number);
      if (value) std::memcpy(value, &n, sizeof n);
      return SQL_SUCCESS;
    }
    case Answer::Pointer:
      if (value) std::memcpy(value, &answer.number, sizeof answer.number);
      return SQL_SUCCESS;
    case Answer::Text:
      break;
  }
  room = std::max(room, 0L);
  int64_t length = 0;
  int cut;
  if (mark == 'W') {
    cut = CopyOutTextW(answer.text, static_cast<unsigned short*>(value), room / 2, &length);
    length *= 2;
  } else {
    cut = CopyOutText(answer.text, static_cast<char*>(value), room, &length);
  }
  if (stringLength) *stringLength = static_cast<SQLINTEGER>(std::min<int64_t>(length, INT32_MAX));
  if (cut != 0) {
    conn->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLULEN statement_default(const Connection& conn, int option) {
  for (const auto& [o, value] : conn.stmtOptionDefaults)
    if (o == option) return value;
  return 0;
}

}  // namespace

SQLRETURN Conn_SetConnectOption(Connection* conn, SQLUSMALLINT option, SQLULEN value, int mark) {
  std::optional<std::string> text;
  if (is_text_attribute(option))
    text = read_text(reinterpret_cast<SQLPOINTER>(value), SQL_NTS, mark);
  return set_core(conn, option, value, text);
}

SQLRETURN Conn_SetConnectAttr(Connection* conn, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER stringLength, int mark) {
  auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
      conn->asyncEnable = number;
      for (Statement* stmt = conn->statements; stmt; stmt = stmt->next)
        Stmt_ApplyConnectOption(stmt, SQL_ASYNC_ENABLE, number);
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      return fail(conn, DRVERR_NOT_SUPPORTED);
    case SQL_ATTR_ANSI_APP:
      // unixODBC sets it before connecting; nothing here depends on it.
      return SQL_SUCCESS;
    default:
      break;
  }
  std::optional<std::string> text;
  if (is_text_attribute(attribute)) text = read_text(value, stringLength, mark);
  return set_core(conn, attribute, number, text);
}

void Conn_ApplyPendingAttributes(Connection* conn) {
  std::vector<Connection::PendingAttribute> pending = std::move(conn->pendingAttributes);
  conn->pendingAttributes.clear();
  for (const auto& p : pending)
    if (set_core(conn, p.attribute, p.number, p.text) != SQL_SUCCESS)
      Trace_Printf("attribute %d set before the connect was refused", p.attribute);
}

SQLRETURN Conn_GetConnectOption(Connection* conn, SQLUSMALLINT option, SQLPOINTER value, int mark) {
  Answer answer;
  if (int rc = get_core(conn, option, &answer); rc != 0) return fail(conn, rc);
  return put_answer(conn, answer, value, CONN_OPTION_TEXT_ROOM, nullptr, mark);
}

SQLRETURN Conn_GetConnectAttr(Connection* conn, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER bufferLength, SQLINTEGER* stringLength, int mark) {
  Answer answer;
  switch (attribute) {
    case SQL_QUERY_TIMEOUT:
      if (odbc3(*conn)) return fail(conn, DRVERR_NOT_SUPPORTED);
      answer = pointer_sized(statement_default(*conn, SQL_QUERY_TIMEOUT));
      break;
    case SQL_MAX_ROWS:
      return fail(conn, DRVERR_OPTION_RANGE);
    case SQL_ATTR_ASYNC_ENABLE:
      answer = pointer_sized(conn->asyncEnable);
      break;
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_METADATA_ID:
      return fail(conn, DRVERR_NOT_SUPPORTED);
    case SQL_ATTR_CONNECTION_DEAD:
      // A connected back end answers whether its server connection is
      // gone; one that cannot tell, and an unconnected handle, answer alive.
      if (conn->state != 2 || backend_get_number(conn, attribute, &answer) != 0) answer = number(SQL_CD_FALSE);
      conn->diag.pendingError = 0;
      break;
    case SQL_ATTR_AUTO_IPD:
      answer = number(0);
      break;
    default:
      if (int rc = get_core(conn, attribute, &answer); rc != 0) return fail(conn, rc);
      break;
  }
  if (answer.kind == Answer::Pointer && value) {
    if (Attr_WriteLen(value, bufferLength, answer.number, nullptr)) return SQL_SUCCESS;
    conn->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return put_answer(conn, answer, value, bufferLength, stringLength, mark);
}
