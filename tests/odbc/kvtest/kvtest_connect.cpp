// The test back end's connect handler: reads the connection string (braced
// values allowed), takes the keys it does not give from the data source's
// odbc.ini section, decides about the login dialog, fills the connection
// record, opens it with ConnOpen and writes the out connection string.
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <string>

#include "kvtest.h"
#include "odbc/conn_string.h"
#include "odbc/connection.h"
#include "odbc/copy_out.h"
#include "odbc/error_table.h"
#include "platform/login/login_dialog.h"
#include "odbc/trace.h"
#include "platform/installer.h"
#include "util/strutil.h"

namespace kvtest {

namespace {

// Case is ignored, but anything else, such as "1" or an empty value, counts as false.
bool is_true(const std::string& text) {
  return strcasecmp(text.c_str(), "TRUE") == 0 || strcasecmp(text.c_str(), "YES") == 0;
}

// Looks only at the first character, so " bob" counts as blank too.
bool missing_or_blank(const std::string& text) { return text.empty() || text.front() == ' '; }

// The connection's keys: the connection string's, else the data source's.
struct Keys {
  ConnStrPairs given;
  std::string section;

  // A keyword found in the connection string wins even with an empty value, which then hides the
  // odbc.ini entry. A null iniName limits the lookup to the string; a key found nowhere gives "".
  std::string get(const char* keyword, const char* iniName) const {
    if (const std::string* value = ConnStr_Find(given, keyword)) return *value;
    if (!iniName) return {};
    return kv::platform::installer::profile_string(section, iniName).value_or("");
  }
};

Keys read_keys(const std::string& text) {
  Keys keys{ConnStr_Parse(text), {}};
  const std::string* dsn = ConnStr_Find(keys.given, "DSN");
  // A missing or empty DSN becomes "Default", which is also what the record and the out string
  // then show.
  keys.section = dsn && !dsn->empty() ? *dsn : "Default";
  return keys;
}

bool wants_dialog(uint16_t completion, const Keys& keys) {
  switch (completion) {
    case SQL_DRIVER_PROMPT:
      return true;
    case SQL_DRIVER_COMPLETE:
    case SQL_DRIVER_COMPLETE_REQUIRED:
      // The odbc.ini values count here, so a data source that holds both user and password
      // connects without a dialog.
      return missing_or_blank(keys.get("UID", "UID")) || missing_or_blank(keys.get("PWD", "PWD"));
    default:
      return false;
  }
}

}  // namespace

int driver_connect(Connection* conn, void* window, const char* in, int16_t inLength, char* out,
                   int16_t outMax, int16_t* outLength, uint16_t completion, int mark) {
  // State 2 means open: it is refused here and required after ConnOpen below.
  if (conn->state == 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_IN_USE;
    return SQL_ERROR;
  }
  std::string text;
  // A negative length other than SQL_NTS gives an empty string, as does a null pointer.
  if (in)
    text = inLength == SQL_NTS ? std::string(in) : std::string(in, inLength > 0 ? inLength : 0);
  Trace_Printf("connStr=[%s]", Trace_MaskConnectionString(text).c_str());
  Keys keys = read_keys(text);

  // Either source suppresses the dialog, even for SQL_DRIVER_PROMPT, and the flag then stays set
  // on the connection.
  bool no_login_box = (conn->flags & CONN_NO_LOGIN_BOX) || is_true(keys.get("NLB", "NoLoginBox"));
  if (no_login_box) {
    conn->flags |= CONN_NO_LOGIN_BOX;
  } else if (wants_dialog(completion, keys)) {
    char* answer = nullptr;
    if (KvaLOGIN(window, "KV Test", text.c_str(), &answer, mark) != 1) {
      KvaLOGIN_Free(answer);
      return SQL_NO_DATA;
    }
    // The answer replaces the earlier keys as a whole, so a key the dialog leaves out comes from
    // odbc.ini, not from the caller's string.
    keys = read_keys(answer ? answer : "");
    KvaLOGIN_Free(answer);
  }

  conn->dsn = keys.section;
  conn->user = keys.get("UID", "UID");
  conn->password = keys.get("PWD", "PWD");
  conn->database = keys.get("DATABASE", "Database");
  if (conn->applicationName.empty()) conn->applicationName = GetAppName();
  // The record must be filled before this call; success is read from the state.
  ConnOpen(conn, mark);
  if (conn->state != 2) return SQL_ERROR;

  std::string result;
  ConnStr_Append(result, "DSN", conn->dsn);
  ConnStr_Append(result, "UID", conn->user);
  ConnStr_Append(result, "PWD", conn->password);
  ConnStr_Append(result, "DATABASE", conn->database);
  int64_t length = 0;
  int cut = CopyOutText(result, out, outMax, &length);
  if (outLength) *outLength = static_cast<int16_t>(length > 32767 ? 32767 : length);
  // Truncation is only a warning: the connection stays open. A null out buffer never counts as
  // cut.
  if (out && cut != 0) {
    conn->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace kvtest
