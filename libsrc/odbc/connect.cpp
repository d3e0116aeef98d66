/*
 * Checks the arguments of the connect and disconnect calls and passes a single connection string
 * to the back end's handler. Calls with a separate name, user and password build that string here
 * and drop the handler's output; driver-connect calls pass on the caller's string after a scan for
 * unclosed braces. Both roads meet in driver_connect, which holds the setup lock for the whole
 * handler call. A refused argument leaves a pending error in the connection's diag and returns
 * SQL_ERROR before the handler runs.
 */
#include "odbc/connect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "odbc/text_arg.h"
#include "odbc/conn_string.h"
#include "odbc/diagnostics.h"
#include "odbc/connection.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

constexpr int kConnectOutSize = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// SQL_NTS is itself negative (-3) and marks a terminated text, so -3 passes while -1 and -2 are
// refused.
bool bad_length(SQLSMALLINT length) { return length < 0 && length != SQL_NTS; }

// An application's text argument (its length checked already); a null text
// is empty.
template <class Char>
std::string text_arg(const Char* text, SQLSMALLINT length) {
  std::string out;
  TextArg(text, length, &out);
  return out;
}

// Runs the back end's connect handler inside the setup lock: at most one
// connect gathers its settings at a time in the process.
SQLRETURN driver_connect(Connection* conn, SQLHWND window, const char* in, SQLSMALLINT inLength,
                         char* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                         SQLUSMALLINT completion, int mark) {
  OdbcLayer& layer = odbc_layer();
  // A back end without a connect handler is turned away before the lock is taken.
  if (!layer.backendDriverConnect) {
    conn->diag.pendingError = DRVERR_NOT_SUPPORTED;
    return SQL_ERROR;
  }
  std::lock_guard setup(layer.setupLock);
  return static_cast<SQLRETURN>(layer.backendDriverConnect(conn, window, in, inLength, out, outMax,
                                                           outLength, completion, mark));
}

SQLRETURN connect_with(Connection* conn, const std::string& dsn, const std::string& user,
                       const std::string& password, int mark) {
  std::string in = Conn_ConnectString(dsn, user, password);
  // The trace line is built from the name and user alone; the stars stand there even when no
  // password was given.
  Trace_Printf("DSN=%s;UID=%s;PWD=***", dsn.c_str(), user.c_str());
  // SQLConnect has no output argument, so what the handler writes here is dropped on return. The
  // null window goes with SQL_DRIVER_NOPROMPT: this road shows no dialog.
  std::vector<char> out(kConnectOutSize);
  SQLSMALLINT out_length = 0;
  return driver_connect(conn, nullptr, in.c_str(), SQL_NTS, out.data(), kConnectOutSize,
                        &out_length, SQL_DRIVER_NOPROMPT, mark);
}

}  // namespace

std::string Conn_ConnectString(std::string_view dsn, std::string_view user,
                               std::string_view password) {
  std::string in;
  // For "sales", "al" and "p}w" the result is DSN={sales};UID={al};PWD={p}}w};
  ConnStr_Append(in, "DSN", dsn, true);
  // A user or password the application did not give leaves the data
  // source's own in force.
  if (!user.empty()) ConnStr_Append(in, "UID", user, true);
  if (!password.empty()) ConnStr_Append(in, "PWD", password, true);
  return in;
}

// The checks SQLDriverConnect makes before it connects: lengths that are
// neither lengths nor SQL_NTS (HY090), and a connection string with a
// braced value never closed (HY000). True when the call may go on.
static bool driver_connect_allowed(Connection* conn, const char* in, SQLSMALLINT inLength,
                                   SQLSMALLINT outMax) {
  // This test has to come first: below, a length other than SQL_NTS is cast to size_t, where -1
  // would become a huge count.
  if (bad_length(inLength) || outMax < 0) {
    conn->diag.pendingError = DRVERR_STRING_LENGTH;
    return false;
  }
  std::string text = in ? std::string(in, inLength == SQL_NTS ? std::strlen(in)
                                                               : static_cast<size_t>(inLength))
                        : std::string();
  std::string key = ConnStr_UnclosedKey(text);
  std::fill(text.begin(), text.end(), '\0');  // it may hold a password
  if (key.empty()) return true;
  conn->diag.pendingError = DRVERR_GENERAL;
  // The message names the key alone, since the value may be a password.
  Conn_AddMessage(conn, "Invalid connection string: the value of " + key + " has no closing brace", 0);
  return false;
}

SQLRETURN Conn_DriverConnect(Connection* conn, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                             SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                             SQLUSMALLINT completion) {
  if (!driver_connect_allowed(conn, reinterpret_cast<const char*>(in), inLength, outMax))
    return SQL_ERROR;
  return driver_connect(conn, window, reinterpret_cast<const char*>(in), inLength,
                        reinterpret_cast<char*>(out), outMax, outLength, completion, 'A');
}

SQLRETURN Conn_DriverConnectW(Connection* conn, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                              SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                              SQLUSMALLINT completion) {
  // The input length is used by the conversion below, and driver_connect_allowed is later given
  // SQL_NTS, so this is the one place where the caller's own length is checked.
  if (bad_length(inLength) || outMax < 0) {
    conn->diag.pendingError = DRVERR_STRING_LENGTH;
    return SQL_ERROR;
  }
  HeapText in_utf8;
  if (in) {
    in_utf8.reset(utf8_DupWN(in, inLength == SQL_NTS ? UTIL_NTS : std::max<long>(inLength, 0)));
    if (!in_utf8) return SQL_ERROR;
  }
  if (!driver_connect_allowed(conn, in_utf8.get(), SQL_NTS, outMax)) return SQL_ERROR;
  // The back end writes UTF-8: up to 4 bytes for each character the
  // application's buffer holds, within what a SQLSMALLINT length can say.
  long work_size = std::clamp<long>(4L * std::max<SQLSMALLINT>(outMax, 0), kConnectOutSize, 32767);
  // With outMax 2000 the handler gets 8000 bytes; 256 is raised to 4096 and 10000 is held at
  // 32767. The extra zero byte lies beyond the size the handler is told, so the text stays
  // terminated even when the handler fills all the rest.
  std::vector<char> work(static_cast<size_t>(work_size) + 1, '\0');
  SQLSMALLINT work_length = 0;
  SQLRETURN rc = driver_connect(conn, window, in_utf8.get(), SQL_NTS, work.data(),
                                static_cast<SQLSMALLINT>(work_size), &work_length, completion, 'W');
  // Any other result goes back before the caller's buffer or length is touched.
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  long units = 0;
  int cut = utf8_CopyToWLen(work.data(), out, out ? std::max<SQLSMALLINT>(outMax, 0) : 0, &units);
  if (outLength) *outLength = static_cast<SQLSMALLINT>(std::min<long>(units, 32767));
  // The terminator needs a unit of its own, so 10 units in a buffer of 10 count as cut. With a
  // null out the caller gets just the length, and no truncation is reported.
  if (out && (cut != 0 || units >= outMax)) {
    conn->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// The checks SQLConnect makes before it reads its arguments: 0, or the
// pending error to report.
static int connect_refusal(const Connection* conn, SQLSMALLINT dsnLength, SQLSMALLINT userLength,
                           SQLSMALLINT passwordLength) {
  // The state is tested first, so an open connection reports "in use" even when a length is wrong
  // as well.
  if (conn->state == 2) return DRVERR_CONNECTION_IN_USE;
  if (bad_length(dsnLength) || bad_length(userLength) || bad_length(passwordLength))
    return DRVERR_STRING_LENGTH;
  return 0;
}

SQLRETURN Conn_Connect(Connection* conn, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                       SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
  if (int refusal = connect_refusal(conn, dsnLength, userLength, passwordLength)) {
    conn->diag.pendingError = refusal;
    return SQL_ERROR;
  }
  // text_arg relies on the lengths having passed connect_refusal, so these calls must stay below
  // it.
  return connect_with(conn, text_arg(dsn, dsnLength), text_arg(user, userLength),
                      text_arg(password, passwordLength), 'A');
}

SQLRETURN Conn_ConnectW(Connection* conn, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                        SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength) {
  if (int refusal = connect_refusal(conn, dsnLength, userLength, passwordLength)) {
    conn->diag.pendingError = refusal;
    return SQL_ERROR;
  }
  return connect_with(conn, text_arg(dsn, dsnLength), text_arg(user, userLength),
                      text_arg(password, passwordLength), 'W');
}

SQLRETURN Conn_DisconnectCall(Connection* conn) {
  if (conn->state != 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_NOT_OPEN;
    return SQL_ERROR;
  }
  if (int rc = Conn_Disconnect(conn); rc != 0) {
    conn->diag.pendingError = rc;
    return SQL_ERROR;
  }
  // A zero from Conn_Disconnect is not enough: the connection must also be back in state 1.
  return conn->state == 1 ? SQL_SUCCESS : SQL_ERROR;
}
