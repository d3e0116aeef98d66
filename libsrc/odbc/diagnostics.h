// Diagnostics: turning a handle's pending error and the back end's message
// texts into ODBC diagnostic records, and the handlers of SQLError,
// SQLGetDiagRec and SQLGetDiagField.
//
// A record made from a back-end text reads "[Kestrova][ODBC]" + the text
// with its "[SQLSTATE:xxxxx]" tag cut off; one made from a pending error
// reads "[Kestrova][ODBC][Driver]" + the error table's text. An ODBC 3
// environment sees the ODBC 3 form of every SQLSTATE.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "odbc/diag_state.h"
#include "odbc/driver_ops.h"
#include "odbc/records.h"

inline constexpr char DIAG_PREFIX[] = "[Kestrova][ODBC]";
inline constexpr char DIAG_DRIVER_PREFIX[] = "[Kestrova][ODBC][Driver]";

// Appends a message; running out of memory drops it silently.
void Diag_AddMessage(DiagState& diag, std::string_view text, int32_t nativeError) noexcept;
void Conn_AddMessage(Connection* conn, std::string_view text, int32_t nativeError) noexcept;
void Env_AddMessage(Environment* env, std::string_view text, int32_t nativeError) noexcept;
// Detaches the oldest message into *out; false when there is none.
bool Diag_PopMessage(DiagState& diag, DiagMessage* out);

// Asks the back end (through ops) for its texts of a back-end handle and
// appends them to diag. Returns the number appended (0 when it fails).
int Diag_CopyBackendMessages(const DriverOps& ops, BackendHandle handle, DiagState& diag) noexcept;
// The back end's texts of the connection's server handle, into its list.
int Conn_CopyServerMessages(Connection* conn) noexcept;
// The back end's texts of the connection's back-end connection handle, into
// the statement's list, or the connection's when stmt is null.
int Conn_CopyDrvMessages(Connection* conn, Statement* stmt) noexcept;

// Maps an ODBC 2 SQLSTATE to its ODBC 3 form, in place on 5 characters.
void SQLStateTo3(char* sqlstate);

// The handle a diagnostic call is about, as the formatting needs it.
struct DiagTarget {
  DiagState* diag;
  bool odbc3;                    // map SQLSTATEs to their ODBC 3 form
  const Connection* connection;  // for the connection and server names; may be null
  const Statement* statement;    // null unless a statement handle
};
DiagTarget Diag_TargetOf(Environment* env);
DiagTarget Diag_TargetOf(Connection* conn);
DiagTarget Diag_TargetOf(Statement* stmt);
DiagTarget Diag_TargetOf(Descriptor* desc);

// One diagnostic record.
struct DiagRecord {
  char sqlstate[6] = "00000";
  int32_t nativeError = 0;
  std::string text;
};
enum DiagMode { DIAG_CONSUME = 1, DIAG_READ = 2 };
// Produces one record: DIAG_CONSUME takes the oldest message (or the
// pending error) and clears the pending error (SQLError); DIAG_READ reads
// record diagRecNumber without changing anything. False when there is no
// record (the record is then "00000", native 0, empty text).
bool DiagFormat(const DiagTarget& target, DiagMode mode, DiagRecord* record);

// The number of records of a handle: its messages, or 1 when it has none.
int Diag_RecordCount(const DiagState& diag);

// Handlers. Char is SQLCHAR or SQLWCHAR; lengths count characters of Char
// (for SQLGetDiagField: bytes, as ODBC counts its buffer).
template <typename Char>
SQLRETURN Diag_Error(const DiagTarget& target, Char* sqlstate, SQLINTEGER* nativeError, Char* text,
                     SQLSMALLINT bufferLength, SQLSMALLINT* textLength);
template <typename Char>
SQLRETURN Diag_GetRec(const DiagTarget& target, SQLSMALLINT recNumber, Char* sqlstate,
                      SQLINTEGER* nativeError, Char* text, SQLSMALLINT bufferLength,
                      SQLSMALLINT* textLength);
// mark: 'A' or 'W' (text fields in UTF-16, BufferLength / 2 characters,
// lengths in bytes).
SQLRETURN Diag_GetField(const DiagTarget& target, SQLSMALLINT recNumber, SQLSMALLINT identifier,
                        SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                        int mark);
