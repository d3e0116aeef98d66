// A back end's table of connection keys and how a connect fills it: the
// keys the connection string (or the login dialog's answer) gives, then,
// for each key it did not give, the data source's odbc.ini value, a file
// data source's "ODBC" section, or the "Default" section.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct Connection;

struct ConnectKey {
  const char* keyword;
  const char* iniName;  // odbc.ini value name; null: never read from odbc.ini
  int32_t traced;       // 1: the connect trace lists the key
  int32_t maxLength;    // in characters
  int32_t supplied = 0;  // given by the connection string or the login dialog
  std::optional<std::string> value;
};

// Where the table keeps the two keys that choose the stored source.
struct ConnectKeySources {
  int dsn;      // index of DSN
  int fileDsn;  // index of FILEDSN
};

// Forgets every value (overwriting it first: a table may hold a password).
void ConnectKeys_Clear(std::span<ConnectKey> keys);

// Clears the table however a connect ends.
struct ConnectKeysGuard {
  std::span<ConnectKey> keys;
  ~ConnectKeysGuard() { ConnectKeys_Clear(keys); }
};

// Empties the table and reads the pairs of the text (null: none); keywords
// compare without case, a later pair replaces an earlier one and unknown
// keywords are ignored. The keys it gives are marked supplied.
void ConnectKeys_ReadSupplied(std::span<ConnectKey> keys, const char* text);

// ConnectKeys_ReadSupplied, then fills every other key that has an
// odbc.ini name: from the DSN's section (an empty UID falls back to
// "LastUser"), else the file data source's "ODBC" section under the
// keyword, else the "Default" section. Stored values are cut to the key's
// length in characters; a value found nowhere is empty.
void ConnectKeys_Read(std::span<ConnectKey> keys, ConnectKeySources sources, const char* text);

// The value of a key, empty when it has none.
const std::string& ConnectKey_Text(const ConnectKey& key);
// "TRUE" or "YES", without case.
bool ConnectKey_IsTrue(const ConnectKey& key);
// Leading blanks and a sign allowed; 0 for a text that is not a number.
int32_t ConnectKey_Number(const ConnectKey& key);

// The odbc.ini section of the connection: the DSN, or "Default" when
// neither a DSN nor a file data source is named (empty for a file data
// source).
std::string ConnectKeys_Section(std::span<const ConnectKey> keys, ConnectKeySources sources);

// Whether the connect asks the login dialog: always for SQL_DRIVER_PROMPT;
// for SQL_DRIVER_COMPLETE(_REQUIRED) when the UID or the PWD is empty or
// starts with a blank.
bool ConnectKeys_AsksLogin(const ConnectKey& uid, const ConnectKey& pwd, uint16_t completion);

// DRIVER={X Driver} names "X Driver"; a value without a brace is cut at
// the first "}".
std::string ConnectKeys_DriverName(const std::string& value);

// Writes the connection string (password masked), the traced keys and the
// connection record's fields to the trace, when it is on.
void ConnectKeys_Trace(std::span<const ConnectKey> keys, const std::string& in, const Connection* conn);

// A connect's last step: opens the connection and copies the out string
// (which it then wipes: it holds the password). 0 when open, 1 with a
// truncation pending when the string was cut, -1 with the connection's
// pending error when it did not open.
int ConnectKeys_OpenAndAnswer(Connection* conn, int mark, std::string& result, char* out, int16_t outMax,
                              int16_t* outLength);
