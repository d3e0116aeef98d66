/*
 * Turns a connection string, together with data-source entries and a login dialog's answer, into a
 * filled Connection and opens it. The process-wide key table is the working area:
 * DVZ_ReadConnectKeys fills it, then DVZ_TakeConnectSettings copies some keys into g_settings and
 * DVZ_FillConnection copies others into the Connection. DVZ_DriverConnect runs these in that
 * order, builds the answer string from the results and clears the table before it opens the
 * connection. The table and g_settings are shared, so two connects must not overlap.
 */
#include "drv_dvz/dvz_setup.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <new>

#include "drv_dvz/dsn_lookup.h"
#include "drv_dvz/dvz_shared.h"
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

// Rows are addressed by the DK_ constants, so their order has to match those constants; a row
// inserted without its constant shifts every key after it.
ConnectKey g_keys[DVZ_KEY_COUNT] = {
    {"DSN", nullptr, 1, 0, 0, {}},
    {"DATABASE", "Database", 1, 81, 0, {}},
    {"OPTIONS", "Options", 1, 81, 0, {}},
    {"UID", "UID", 1, 129, 0, {}},
    {"READONLY", "ReadOnly", 1, 5, 0, {}},
    {"PWD", "PWD", 0, 129, 0, {}},
    {"HOST", "Host", 1, 41, 0, {}},
    {"TBLVIEW", "TableView", 1, 81, 0, {}},
    {"SVOPT", "ServerOptions", 0, 81, 0, {}},
    {"FBS", "FetchBufferSize", 1, 5, 0, {}},
    {"NLB", "NoLoginBox", 1, 5, 0, {}},
    {"PROTO", "Protocol", 1, 21, 0, {}},
    {"MAXROWS", "MaxRows", 1, 5, 0, {}},
    {"NOAC", "NoAutoCommit", 1, 6, 0, {}},
    {"JET", "JET", 1, 6, 0, {}},
    {"NRSSL", "NoRowsetSizeLimit", 1, 6, 0, {}},
    {"DRIVER", nullptr, 1, 81, 0, {}},
    {"FDSN", "File DSN", 0, 5, 0, {}},
    {"INITSQL", "InitialSQL", 1, 81, 0, {}},
    {"DYN_CURS_SENSITIVITY", "DynCursSensitivity", 1, 10, 0, {}},
    {"MIN_FIELD_LEN", "MinFieldLen", 1, 6, 0, {}},
    {"MAX_FIELD_LEN", "MaxFieldLen", 1, 6, 0, {}},
    {"EXPR_PREC", "ExprPrec", 1, 6, 0, {}},
    {"EXPR_SCALE", "ExprScale", 1, 6, 0, {}},
    {"SPACE_QUOTE_CHAR", "SpaceQuoteChar", 1, 6, 0, {}},
    {"FILEDSN", nullptr, 1, 256, 0, {}},
    {"SQLDBMSNAME", "SqlDbmsName", 1, 41, 0, {}},
    {"IV", "IncludeViews", 1, 5, 0, {}},
    {"IA", "IncludeAll", 1, 5, 0, {}},
    {"DECASDOUBLE", "DecAsDouble", 1, 6, 0, {}},
};

constexpr ConnectKeySources kSources{DK_DSN, DK_FILEDSN};

// Holds the settings of the latest connect only. DVZ_PendingSettings hands out a reference, so its
// contents change with the next connect.
DvzConnSettings g_settings;

const std::string& text_of(int key) { return ConnectKey_Text(g_keys[key]); }
bool is_true(int key) { return ConnectKey_IsTrue(g_keys[key]); }
int32_t number_of(int key) { return ConnectKey_Number(g_keys[key]); }

std::string section_name() { return ConnectKeys_Section(g_keys, kSources); }

// Clearing alone resets the length and leaves the characters in the buffer, so they are
// overwritten first.
void wipe(std::string& text) {
  text.assign(text.size(), '\0');
  text.clear();
}

}  // namespace

std::span<ConnectKey> DVZ_KeyTable() { return g_keys; }

// The second argument, which DVZ_DriverConnect fills with its mark, is not used.
void DVZ_ReadConnectKeys(const char* text, int) { ConnectKeys_Read(g_keys, kSources, text); }

DvzConnSettings& DVZ_PendingSettings() { return g_settings; }

void DVZ_TakeConnectSettings() {
  // Collected in a local and moved over at the end, so running out of memory while copying a text
  // leaves the earlier settings whole.
  DvzConnSettings s;
  s.sensitivity = DVZ_ParseSensitivity(text_of(DK_DYN_CURS_SENSITIVITY).c_str());
  s.jet = is_true(DK_JET);
  s.noAutoCommit = is_true(DK_NOAC);
  s.noRowsetSizeLimit = is_true(DK_NRSSL);
  s.maxRows = number_of(DK_MAXROWS);
  s.initialSql = text_of(DK_INITSQL);
  s.minFieldLen = std::max(number_of(DK_MIN_FIELD_LEN), 0);
  auto positive_or = [](int32_t value, int32_t fallback) { return value > 0 ? value : fallback; };
  // Zero and negative numbers fall back to the default, while minFieldLen above only has negatives
  // raised to 0.
  s.maxFieldLen = positive_or(number_of(DK_MAX_FIELD_LEN), 2048);
  s.exprPrec = positive_or(number_of(DK_EXPR_PREC), 15);
  s.exprScale = positive_or(number_of(DK_EXPR_SCALE), 2);
  const char* quote = text_of(DK_SPACE_QUOTE_CHAR).c_str();
  // On unless the text is FALSE or NO in either case; an empty text therefore means on.
  s.spaceQuoteChar = strcasecmp(quote, "FALSE") == 0 || strcasecmp(quote, "NO") == 0 ? 0 : 1;
  s.sqlDbmsName = text_of(DK_SQLDBMSNAME);
  s.decAsDouble = is_true(DK_DECASDOUBLE);
  g_settings = std::move(s);
}

std::string DVZ_DeadLockTimeoutText() {
  constexpr std::string_view kKey = "DeadLockTimeout";
  const std::string dsn = section_name();
  if (dsn.empty()) return {};
  // The data source's own entry wins; an empty one counts as absent, and the driver's section in
  // odbcinst.ini is tried next.
  if (auto value = installer::profile_string(dsn, kKey); value && !value->empty()) return *value;
  // The driver name is a heap string; the holder frees it on each way out.
  std::unique_ptr<char, decltype(&std::free)> driver(DVZ_FindDsnDriver(dsn.c_str()), &std::free);
  if (!driver || !*driver) return {};
  return installer::profile_string(driver.get(), kKey, "odbcinst.ini").value_or("");
}

void DVZ_FillConnection(Connection* conn) {
  // The old values are overwritten before the new ones are assigned, since a shorter new password
  // would leave the tail of the old one in the buffer.
  wipe(conn->user);
  wipe(conn->password);
  conn->user = text_of(DK_UID);
  conn->password = text_of(DK_PWD);
  conn->database = text_of(DK_DATABASE);
  conn->databaseOptions = text_of(DK_OPTIONS);
  conn->host = text_of(DK_HOST);
  conn->tableViewFile = text_of(DK_TBLVIEW);
  conn->serverOptions = text_of(DK_SVOPT);
  conn->protocol = text_of(DK_PROTO);
  // Cleared first so that a Connection used again does not keep a flag from its previous connect.
  conn->flags &= ~(CONN_READ_ONLY | CONN_INCLUDE_VIEWS | CONN_INCLUDE_ALL);
  if (is_true(DK_READONLY)) conn->flags |= CONN_READ_ONLY;
  if (is_true(DK_IV)) conn->flags |= CONN_INCLUDE_VIEWS;
  if (is_true(DK_IA)) conn->flags |= CONN_INCLUDE_ALL;
  conn->dsn = section_name();
  int32_t fetch = number_of(DK_FBS);
  // Values outside 1 to 65535 become 60; without the test, 70000 would be cut to 4464 by the
  // 16-bit field.
  conn->fetchBufferSize = static_cast<uint16_t>(fetch > 0 && fetch <= 65535 ? fetch : 60);
  if (conn->applicationName.empty()) conn->applicationName = GetAppName();
}

// Values are written so that the parsers read them back as they are: in
// braces when they hold ';', braces, '=' or an outer blank (a password or
// an option text must not be able to add keys of its own).
std::string DVZ_OutConnectionString(const Connection* conn, bool driverSupplied, const std::string& driver) {
  std::string out;
  auto add = [&out](const char* key, const std::string& value) {
    if (!out.empty()) out += ';';
    out.append(key).append("=").append(ConnStr_Quote(value));
  };
  // Without a DRIVER key the string names the data source and carries just the login, server
  // options and database; with one it has to spell out the settings, as no data source supplies
  // them.
  if (!driverSupplied) {
    add("DSN", conn->dsn);
    add("UID", conn->user);
    add("PWD", conn->password);
    add("SVOPT", text_of(DK_SVOPT));
    add("DATABASE", conn->database);
    return out;
  }
  add("DRIVER", driver);
  add("UID", conn->user);
  add("PWD", conn->password);
  add("FBS", std::to_string(conn->fetchBufferSize));
  add("READONLY", text_of(DK_READONLY));
  add("NLB", text_of(DK_NLB));
  add("OPTIONS", conn->databaseOptions);
  add("TBLVIEW", conn->tableViewFile);
  add("SVOPT", conn->serverOptions);
  add("NRSSL", g_settings.noRowsetSizeLimit ? "TRUE" : "FALSE");
  add("DYN_CURS_SENSITIVITY", DVZ_SensitivityName(g_settings.sensitivity));
  add("SQLDBMSNAME", text_of(DK_SQLDBMSNAME));
  add("IV", text_of(DK_IV));
  add("IA", text_of(DK_IA));
  add("Server", "Kestrova");
  return out;
}

int DVZ_DriverConnect(Connection* conn, void* window, const char* in, int16_t inLength, char* out,
                      int16_t outMax, int16_t* outLength, uint16_t completion, int mark) {
  // Refused before the shared key table is touched.
  if (conn->state == 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_IN_USE;
    return SQL_ERROR;
  }
  ConnectKeysGuard guard{g_keys};
  std::string text, result;
  try {
    // SQL_NTS marks a null-terminated text; another negative length is taken as an empty one.
    if (in) text = inLength == SQL_NTS ? std::string(in) : std::string(in, inLength > 0 ? inLength : 0);
    DVZ_ReadConnectKeys(text.c_str(), mark);

    const bool driverSupplied = g_keys[DK_DRIVER].supplied != 0;
    std::string driver;
    if (driverSupplied) {
      // A DRIVER key takes precedence over the data source's driver. If neither gives a name,
      // driver stays empty.
      driver = ConnectKeys_DriverName(text_of(DK_DRIVER));
    } else if (char* found = DVZ_FindDsnDriver(text_of(DK_DSN).c_str())) {
      driver = found;
      std::free(found);
    }

    const bool prompt = ConnectKeys_AsksLogin(g_keys[DK_UID], g_keys[DK_PWD], completion);
    if ((conn->flags & CONN_NO_LOGIN_BOX) || is_true(DK_NLB)) {
      conn->flags |= CONN_NO_LOGIN_BOX;
      // With the login box off nobody can be asked, so a missing user comes from the UID entry of
      // the data source, or of "Default" when no section is named. The password is not looked up.
      if (!g_keys[DK_UID].supplied || text_of(DK_UID).empty()) {
        const std::string section = section_name().empty() ? "Default" : section_name();
        std::string uid = installer::profile_string(section, "UID").value_or("");
        uid.resize(utf8_FitPrefix(uid, 128));
        g_keys[DK_UID].value = std::move(uid);
      }
    } else if (prompt) {
      char* answer = nullptr;
      // A result other than 1 ends the connect with SQL_NO_DATA. The answer is freed on both
      // paths, and the text is wiped because it may hold a password.
      if (KvaLOGIN(window, driver.c_str(), text.c_str(), &answer, mark) != 1) {
        KvaLOGIN_Free(answer);
        wipe(text);
        return SQL_NO_DATA;
      }
      DVZ_ReadConnectKeys(answer ? answer : "", mark);
      KvaLOGIN_Free(answer);
    }

    // Has to run before the answer string is built, which reads g_settings as well as the key
    // table.
    DVZ_TakeConnectSettings();
    DVZ_FillConnection(conn);
    result = DVZ_OutConnectionString(conn, driverSupplied, driver);
    ConnectKeys_Trace(g_keys, text, conn);
  } catch (const std::bad_alloc&) {
    // The exception is turned into an error code here so that it does not pass into the ODBC
    // caller.
    wipe(text);
    conn->diag.pendingError = DRVERR_MEMORY;
    return SQL_ERROR;
  }
  // From here on the open works from conn and result, so the key table can be emptied before the
  // connection is tried.
  ConnectKeys_Clear(g_keys);
  wipe(text);

  return ConnectKeys_OpenAndAnswer(conn, mark, result, out, outMax, outLength);
}

int DVZ_DllTerm() { return 1; }
