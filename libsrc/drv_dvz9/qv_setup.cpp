/*
 * Turns an ODBC connection string into an open connection. One process-wide key table is the
 * working state: QV_ReadDsnKeys fills it from the string and then from stored settings, and a
 * login dialog may have it filled a second time. take_settings and fill_connection then copy it
 * into the pending settings block and the connection record. The out string draws on all three, so
 * it has to be built before the table is cleared, and two connects must not use the table at once.
 */
#include "drv_dvz9/qv_setup.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "drv_dvz/dsn_lookup.h"
#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_conn.h"
#include "odbc/conn_string.h"
#include "odbc/connection.h"
#include "odbc/error_table.h"
#include "odbc/records.h"
#include "odbc/trace.h"
#include "platform/installer.h"
#include "platform/login/login_dialog.h"
#include "util/strutil.h"
#include "util/utf8.h"

namespace {

namespace installer = kv::platform::installer;

// Row order must match QvKeyIndex, because the code reaches rows as g_keys[QK_...] and nothing
// checks the pairing. A null second field means the key is never looked up in stored settings and
// can only come from the connection string.
ConnectKey g_keys[QV_KEY_COUNT] = {
    {"DSN", nullptr, 1, 0, 0, {}},
    {"UID", "UID", 1, 129, 0, {}},
    {"READONLY", "ReadOnly", 1, 5, 0, {}},
    {"PWD", "PWD", 0, 129, 0, {}},
    {"FBS", "FetchBufferSize", 1, 5, 0, {}},
    {"NLB", "NoLoginBox", 1, 5, 0, {}},
    {"MAXROWS", "MaxRows", 1, 5, 0, {}},
    {"NOAC", "NoAutoCommit", 1, 6, 0, {}},
    {"JET", "JET", 1, 6, 0, {}},
    {"NRSSL", "NoRowsetSizeLimit", 1, 6, 0, {}},
    {"DRIVER", nullptr, 1, 81, 0, {}},
    {"FDSN", "File DSN", 0, 5, 0, {}},
    {"INITSQL", "InitialSQL", 1, 81, 0, {}},
    {"DYN_CURS_SENSITIVITY", "DynCursSensitivity", 1, 10, 0, {}},
    {"DATABASENAME", "DatabaseName", 1, 81, 0, {}},
    {"HOSTNAME", "HostName", 1, 41, 0, {}},
    {"PORT", "Port", 1, 41, 0, {}},
    {"SHOWREMARKS", "ShowRemarks", 1, 6, 0, {}},
    {"FILEDSN", nullptr, 1, 256, 0, {}},
    {"SQLDBMSNAME", "SqlDbmsName", 1, 41, 0, {}},
    {"DEFTXNISO", "DefaultTxnIso", 1, 41, 0, {}},
    {"IV", "IncludeViews", 1, 5, 0, {}},
    {"IA", "IncludeAll", 1, 5, 0, {}},
};

const std::string& value_of(int key) { return ConnectKey_Text(g_keys[key]); }
bool is_true(int key) { return ConnectKey_IsTrue(g_keys[key]); }
int32_t number_of(int key) { return ConnectKey_Number(g_keys[key]); }

// At most `max` bytes, never splitting a UTF-8 character.
std::string cut_to(std::string text, size_t max) {
  // The result may be shorter than max: a three-byte character that starts at byte 254 does not
  // fit in 255, so the text ends before it.
  text.resize(utf8_FitPrefix(text, max));
  return text;
}

// The value of a key that the connection string did not give.
std::optional<std::string> stored_value(const ConnectKey& key) {
  // The choice of source is exclusive: once a DSN is named, a key missing from its section is not
  // searched for in the file data source or in "Default".
  if (!value_of(QK_DSN).empty()) {
    auto found = installer::profile_string(value_of(QK_DSN), key.iniName);
    // An empty stored UID counts as missing here, so "LastUser" replaces it too.
    if ((!found || found->empty()) && std::strcmp(key.keyword, "UID") == 0)
      found = installer::profile_string(value_of(QK_DSN), "LastUser");
    if (found) *found = cut_to(*found, 255);
    return found;
  }
  // File data sources are searched by the connection string keyword, such as FBS, where the other
  // two sources use the longer stored name, such as FetchBufferSize.
  if (!value_of(QK_FILEDSN).empty())
    return installer::file_dsn_value(value_of(QK_FILEDSN), "ODBC", key.keyword);
  return installer::profile_string("Default", key.iniName);
}

std::string section_name() { return ConnectKeys_Section(g_keys, {QK_DSN, QK_FILEDSN}); }

void take_settings() {
  // This block is how the settings reach the open: it is filled here, and out_string reads it back
  // later in the same connect.
  QvSettings& s = QV_PendingSettings();
  QV_ClearSettings(&s);
  s.jet = is_true(QK_JET);
  s.noAutoCommit = is_true(QK_NOAC);
  s.noRowsetSizeLimit = is_true(QK_NRSSL);
  s.showRemarks = is_true(QK_SHOWREMARKS);
  s.maxRows = number_of(QK_MAXROWS);
  s.sensitivity = DVZ_ParseSensitivity(value_of(QK_DYN_CURS_SENSITIVITY).c_str());
  // The block holds plain char pointers, so each text is copied with its terminator into malloc
  // memory. An empty value becomes a null pointer, not an empty string.
  auto heap = [](const std::string& text) -> char* {
    if (text.empty()) return nullptr;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  };
  s.initialSql = heap(value_of(QK_INITSQL));
  s.sqlDbmsName = heap(value_of(QK_SQLDBMSNAME));
  s.defaultIsolation = QV_ParseIsolation(value_of(QK_DEFTXNISO));
  s.fromSetup = true;
}

void fill_connection(Connection* conn) {
  // Overwrites the old credentials in place before the assignments below, which may move to a new
  // buffer and leave the old bytes in freed memory.
  conn->user.assign(conn->user.size(), '\0');
  conn->password.assign(conn->password.size(), '\0');
  conn->user = value_of(QK_UID);
  conn->password = value_of(QK_PWD);
  conn->database = value_of(QK_DATABASENAME);
  std::string options;
  // Host and port travel as one option text: host db1 and port 5000 give "-H db1 -S 5000". That is
  // why the record's own host and port are emptied below.
  if (!value_of(QK_HOSTNAME).empty()) options = "-H " + value_of(QK_HOSTNAME);
  if (!value_of(QK_PORT).empty()) options += " -S " + value_of(QK_PORT);
  conn->databaseOptions = options;
  conn->host.clear();
  conn->port.clear();
  // The record may carry flags from an earlier connect, and the tests below can only set bits, so
  // the old ones have to go first.
  conn->flags &= ~(CONN_READ_ONLY | CONN_INCLUDE_VIEWS | CONN_INCLUDE_ALL | CONN_NO_LOGIN_BOX);
  if (is_true(QK_READONLY)) conn->flags |= CONN_READ_ONLY;
  if (is_true(QK_IV)) conn->flags |= CONN_INCLUDE_VIEWS;
  if (is_true(QK_IA)) conn->flags |= CONN_INCLUDE_ALL;
  conn->dsn = section_name();
  int32_t fetch = number_of(QK_FBS);
  // The range test comes before the narrowing cast: 70000 would otherwise wrap to 4464. Zero,
  // negative and too large values all become 60.
  conn->fetchBufferSize = static_cast<uint16_t>(fetch > 0 && fetch <= 65535 ? fetch : 60);
  if (conn->applicationName.empty()) conn->applicationName = GetAppName();
}

// Values are written as the parsers read them back: in braces when they
// hold ';', braces, '=' or an outer blank.
std::string out_string(const Connection* conn, bool driverSupplied, const std::string& driver) {
  std::string out;
  auto add = [&out](const char* key, const std::string& value) {
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    out += ConnStr_Quote(value);
  };
  // Without a DRIVER key the answer names the data source and leaves the rest to its stored
  // settings. With one there may be no data source to return to, so the settings are spelled out.
  if (!driverSupplied) {
    add("DSN", conn->dsn);
    add("UID", conn->user);
    add("PWD", conn->password);
    add("CONNSTR", conn->database);
    return out;
  }
  const QvSettings& s = QV_PendingSettings();
  add("DRIVER", driver);
  add("UID", conn->user);
  add("PWD", conn->password);
  add("FBS", std::to_string(conn->fetchBufferSize));
  add("READONLY", value_of(QK_READONLY));
  add("NLB", value_of(QK_NLB));
  add("DATABASENAME", conn->database);
  add("NRSSL", s.noRowsetSizeLimit ? "TRUE" : "FALSE");
  add("DYN_CURS_SENSITIVITY", DVZ_SensitivityName(s.sensitivity));
  add("HOSTNAME", value_of(QK_HOSTNAME));
  add("PORT", value_of(QK_PORT));
  add("SQLDBMSNAME", value_of(QK_SQLDBMSNAME));
  add("DEFTXNISO", value_of(QK_DEFTXNISO));
  add("IV", value_of(QK_IV));
  add("IA", value_of(QK_IA));
  add("Server", "Kestrova");
  return out;
}

// Wipes the connection string (it may hold the password) however the
// connect ends, a cancelled login box included.
struct TextWipe {
  // Held by reference, so the wipe covers the text as it stands at scope exit, whatever was
  // assigned after this object was made.
  std::string& text;
  ~TextWipe() { text.assign(text.size(), '\0'); }
};

}  // namespace

std::span<ConnectKey> QV_KeyTable() { return g_keys; }

// The results are ODBC's isolation bits. The comparison is exact, and other nonempty text, "Read
// Committed" included, gives 2, read committed.
int32_t QV_ParseIsolation(const std::string& value) {
  if (value.empty()) return 0;
  if (value == "Read Uncommitted") return 1;
  if (value == "Repeatable Read") return 4;
  if (value == "Serializable") return 8;
  return 2;
}

void QV_ReadDsnKeys(const char* connectionString, int) {
  // The supplied keys have to be read first, since the DSN or FILEDSN among them decides where
  // stored_value looks. Those two rows have no stored name, so the loop cannot change the source
  // halfway.
  ConnectKeys_ReadSupplied(g_keys, connectionString);
  if (!connectionString) return;
  for (ConnectKey& key : g_keys) {
    if (key.supplied || !key.iniName) continue;
    if (auto found = stored_value(key))
      key.value = cut_to(std::move(*found), static_cast<size_t>(key.maxLength) * 4);
  }
}

int QV_DriverConnect(Connection* conn, void* window, const char* in, int16_t inLength, char* out,
                     int16_t outMax, int16_t* outLength, uint16_t completion, int mark) {
  if (conn->state == 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_IN_USE;
    return SQL_ERROR;
  }
  ConnectKeysGuard guard{g_keys};
  std::string text;
  TextWipe wipeText{text};
  // A negative length other than SQL_NTS gives an empty text. Since text.c_str() is never null,
  // stored values are looked up even when no string was passed.
  if (in)
    text = inLength == SQL_NTS ? std::string(in) : std::string(in, inLength > 0 ? inLength : 0);
  QV_ReadDsnKeys(text.c_str(), mark);

  // Taken from the caller's own string, before a login answer can refill the table; it decides the
  // form of the out string.
  bool driverSupplied = g_keys[QK_DRIVER].supplied != 0;
  std::string driver;
  if (driverSupplied) {
    driver = ConnectKeys_DriverName(value_of(QK_DRIVER));
  } else if (char* found = DVZ_FindDsnDriver(value_of(QK_DSN).c_str())) {
    driver = found;
    std::free(found);
  }

  bool prompt = ConnectKeys_AsksLogin(g_keys[QK_UID], g_keys[QK_PWD], completion);
  if ((conn->flags & CONN_NO_LOGIN_BOX) || is_true(QK_NLB)) {
    conn->flags |= CONN_NO_LOGIN_BOX;
    // Drops a name that came from "LastUser": without a login box, only a user stored under "UID"
    // itself is accepted.
    if (!g_keys[QK_UID].supplied || value_of(QK_UID).empty()) {
      std::string section = section_name().empty() ? "Default" : section_name();
      auto uid = installer::profile_string(section, "UID");
      // A UID found nowhere stays without a value.
      g_keys[QK_UID].value.reset();
      if (uid) g_keys[QK_UID].value = cut_to(std::move(*uid), 129);
    }
  } else if (prompt) {
    char* answer = nullptr;
    int confirmed = KvaLOGIN(window, driver.c_str(), text.c_str(), &answer, mark);
    if (confirmed != 1) {
      KvaLOGIN_Free(answer);
      return SQL_NO_DATA;
    }
    // The answer is a whole connection string that replaces the table, so a key of the original
    // string survives only if the answer repeats it. The source for the remaining keys is chosen
    // anew as well.
    QV_ReadDsnKeys(answer ? answer : "", mark);
    KvaLOGIN_Free(answer);
  }

  // The next three steps read the key table, and out_string also needs what the first two filled
  // in. Clearing comes after them and before the open, so the password does not stay in the table
  // meanwhile.
  take_settings();
  fill_connection(conn);
  std::string result = out_string(conn, driverSupplied, driver);
  ConnectKeys_Trace(g_keys, text, conn);
  ConnectKeys_Clear(g_keys);

  return ConnectKeys_OpenAndAnswer(conn, mark, result, out, outMax, outLength);
}

// ---- registration ---------------------------------------------------------------

int backend_register(BackendRecord* record) {
  record->driverConnect = &QV_DriverConnect;
  return DVZ_RegisterBackEnd(record, &QV_Operations());
}

int backend_detach() { return 1; }
