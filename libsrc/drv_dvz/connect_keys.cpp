/*
 * Fills a table of connection keys from a connection string and from stored data source settings,
 * answers questions about the result, and finishes the connect. ConnectKeys_Read first takes what
 * the string supplies and then looks up the keys still unsupplied, with the DSN and FILEDSN
 * entries of the same table choosing where to look. The small readers below work on the filled
 * table, and ConnectKeys_OpenAndAnswer opens the connection and hands back the out string. Texts
 * that may hold a password are overwritten before they are released.
 */
#include "drv_dvz/connect_keys.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <charconv>

#include "odbc/conn_string.h"
#include "odbc/connection.h"
#include "odbc/copy_out.h"
#include "odbc/error_table.h"
#include "odbc/records.h"
#include "odbc/trace.h"
#include "platform/installer.h"

namespace {

namespace installer = kv::platform::installer;

// At most `max` characters of a UTF-8 text.
std::string cut_chars(std::string text, int32_t max) {
  // Steps over one lead byte and then its continuation bytes (10xxxxxx), so a character is never
  // split. With max 2, the four bytes of "añb" are cut after byte 3, leaving "añ". A limit of zero
  // or less gives an empty text.
  size_t at = 0;
  for (int32_t n = 0; at < text.size() && n < max; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  text.resize(at);
  return text;
}

// The three sources exclude each other: once a DSN is named, a value missing from its section is
// not sought in the file data source or in "Default".
std::string stored_value(std::span<ConnectKey> keys, ConnectKeySources sources, const ConnectKey& key) {
  const std::string& dsn = ConnectKey_Text(keys[sources.dsn]);
  const std::string& fileDsn = ConnectKey_Text(keys[sources.fileDsn]);
  std::optional<std::string> found;
  if (!dsn.empty()) {
    found = installer::profile_string(dsn, key.iniName);
    if ((!found || found->empty()) && strcasecmp(key.keyword, "UID") == 0)
      found = installer::profile_string(dsn, "LastUser");
  } else if (!fileDsn.empty()) {
    found = installer::file_dsn_value(fileDsn, "ODBC", key.keyword);
  } else {
    found = installer::profile_string("Default", key.iniName);
  }
  return cut_chars(found.value_or(std::string()), key.maxLength);
}

}  // namespace

void ConnectKeys_Clear(std::span<ConnectKey> keys) {
  for (ConnectKey& key : keys) {
    // The characters are zeroed before the reset, since releasing a string does not erase its
    // memory.
    if (key.value) key.value->assign(key.value->size(), '\0');
    key.value.reset();
    key.supplied = 0;
  }
}

void ConnectKeys_ReadSupplied(std::span<ConnectKey> keys, const char* text) {
  ConnectKeys_Clear(keys);
  for (auto& [keyword, value] : ConnStr_Parse(text ? text : "")) {
    // The loop does not stop at the first match, so table entries that share a keyword all receive
    // the value.
    for (ConnectKey& key : keys) {
      if (strcasecmp(keyword.c_str(), key.keyword) != 0) continue;
      if (key.value) key.value->assign(key.value->size(), '\0');
      key.value = value;
      key.supplied = 1;
    }
    // The parsed pair is a second copy of the value and is wiped as well, whether or not a key
    // took it.
    value.assign(value.size(), '\0');
  }
}

void ConnectKeys_Read(std::span<ConnectKey> keys, ConnectKeySources sources, const char* text) {
  ConnectKeys_ReadSupplied(keys, text);
  // Stored values leave supplied at 0. The DSN and FILEDSN texts are read again for each key, so
  // the order of the table matters if one of those two is itself filled in by this loop.
  for (ConnectKey& key : keys)
    if (!key.supplied && key.iniName) key.value = stored_value(keys, sources, key);
}

const std::string& ConnectKey_Text(const ConnectKey& key) {
  static const std::string kEmpty;
  return key.value ? *key.value : kEmpty;
}

bool ConnectKey_IsTrue(const ConnectKey& key) {
  const std::string& text = ConnectKey_Text(key);
  return strcasecmp(text.c_str(), "TRUE") == 0 || strcasecmp(text.c_str(), "YES") == 0;
}

std::string ConnectKeys_Section(std::span<const ConnectKey> keys, ConnectKeySources sources) {
  if (!ConnectKey_Text(keys[sources.dsn]).empty()) return ConnectKey_Text(keys[sources.dsn]);
  return ConnectKey_Text(keys[sources.fileDsn]).empty() ? "Default" : "";
}

bool ConnectKeys_AsksLogin(const ConnectKey& uid, const ConnectKey& pwd, uint16_t completion) {
  auto missing_or_blank = [](const ConnectKey& key) {
    const std::string& text = ConnectKey_Text(key);
    return text.empty() || text.front() == ' ';
  };
  // SQL_DRIVER_NOPROMPT meets neither condition, so a connect without a UID goes on without the
  // dialog.
  return completion == SQL_DRIVER_PROMPT ||
         ((completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED) &&
          (missing_or_blank(uid) || missing_or_blank(pwd)));
}

std::string ConnectKeys_DriverName(const std::string& value) {
  size_t open = value.find('{');
  std::string name = open == std::string::npos ? value : value.substr(open + 1);
  size_t close = name.find('}');
  return close == std::string::npos ? name : name.substr(0, close);
}

void ConnectKeys_Trace(std::span<const ConnectKey> keys, const std::string& in, const Connection* conn) {
  if (!Trace_On()) return;
  Trace_Printf("connStr=[%s]", in.empty() ? "<null>" : Trace_MaskConnectionString(in).c_str());
  for (const ConnectKey& key : keys) {
    // Values are printed here as they are; masking covers just the whole connection string above.
    // A key that holds a secret must therefore have traced set to 0.
    if (!key.traced) continue;
    Trace_Printf("  key=[%s] data=[%s] supplied=%d", key.keyword, key.value ? key.value->c_str() : "<null>",
                 key.supplied);
  }
  Trace_Printf("cn_dbpath=[%s] cn_dbopts=[%s] cn_readonly=%d", conn->database.c_str(),
               conn->databaseOptions.c_str(), (conn->flags & CONN_READ_ONLY) ? 1 : 0);
  Trace_Printf("cn_fetchSize=%d cn_dbhost=[%s] cn_svtype=[%s]", conn->fetchBufferSize, conn->host.c_str(),
               conn->tableViewFile.c_str());
}

int ConnectKeys_OpenAndAnswer(Connection* conn, int mark, std::string& result, char* out, int16_t outMax,
                              int16_t* outLength) {
  ConnOpen(conn, mark);
  // The outcome of ConnOpen is read from the connection's state, where 2 counts as open. The out
  // string is wiped on this path too.
  if (conn->state != 2) {
    result.assign(result.size(), '\0');
    return SQL_ERROR;
  }
  int64_t length = 0;
  const int cut = CopyOutText(result, out, outMax, &length);
  result.assign(result.size(), '\0');
  // The length is clamped to what an int16_t can hold, so a length of 40000 is reported as 32767.
  if (outLength) *outLength = static_cast<int16_t>(length > 32767 ? 32767 : length);
  // A cut string is reported, not passed off as the whole one.
  if (out && cut != 0) {
    conn->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

int32_t ConnectKey_Number(const ConnectKey& key) {
  const std::string& text = ConnectKey_Text(key);
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  const char* first = text.data() + start;
  // std::from_chars accepts a minus sign but no plus sign, so the plus is skipped by hand. It
  // stops at the first character that is no digit, so "12abc" gives 12.
  if (*first == '+') ++first;
  long number = 0;
  std::from_chars(first, text.data() + text.size(), number);
  return static_cast<int32_t>(number);
}
