/*
 * Keeps a handle's failure in two places, a list of back-end texts and one driver error code, and
 * turns them into records when the application asks. Texts enter through Diag_AddMessage; the code
 * is set directly in DiagState. On the way out, DiagFormat picks a text or else the code, builds a
 * DiagRecord and maps its SQLSTATE, and the handler copies the result into the caller's buffers.
 * SQLError uses up what it reports, while the record and field reads leave it and move just
 * diagRecNumber. Nothing here takes a lock, so calls on one handle must already be serialized.
 */
#include "odbc/diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "odbc/copy_out.h"
#include "odbc/drv_messages.h"
#include "odbc/environment.h"
#include "odbc/error_table.h"
#include "odbc/trace.h"

namespace {

constexpr std::string_view kStateTag = "[SQLSTATE:";

// out must hold six characters. A longer state is cut to five; a shorter one ends early at its own
// terminator.
void set_state(char* out, std::string_view state) {
  size_t n = std::min<size_t>(state.size(), 5);
  std::memcpy(out, state.data(), n);
  out[n] = '\0';
}

// A back end's "[Source]text[SQLSTATE:xxxxx]" as a record.
void record_from_text(std::string_view text, int32_t nativeError, DiagRecord* record) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // The first tag ends the message, and whatever follows it is dropped: "[Srv]No
  // table[SQLSTATE:42S02]" gives state 42S02 and text "[Srv]No table".
  size_t tag = text.find(kStateTag);
  if (tag == std::string_view::npos) {
    set_state(record->sqlstate, "S1000");
  } else {
    std::string_view state = text.substr(tag + kStateTag.size());
    // Without a closing bracket find returns npos, substr takes the rest, and set_state still cuts
    // it to five.
    set_state(record->sqlstate, state.substr(0, state.find(']')));
    text = text.substr(0, tag);
  }
  record->text.assign(DIAG_PREFIX).append(text);
  record->nativeError = nativeError;
  Trace_Printf("Returning %s", record->text.c_str());
}

void record_from_code(int code, DiagRecord* record) {
  record->text = DIAG_DRIVER_PREFIX;
  if (const DrvErrorRow* row = DrvError_Row(code)) {
    set_state(record->sqlstate, row->sqlstate);
    record->text += row->text;
  } else {
    set_state(record->sqlstate, "S1000");
    record->text +=
        "Undefined errorcode (" + std::to_string(code) + ").\nPlease install a newer client.";
  }
  record->nativeError = 0;
  Trace_Printf("returning %s", record->text.c_str());
}

// A connection that is null or has no environment counts as ODBC 2, so its states stay unmapped.
bool odbc3_of(const Connection* conn) {
  return conn && conn->environment && Env_IsOdbc3(*conn->environment);
}

// Lengths go out through a 16-bit SQLSMALLINT: 40000 is reported as 32767, where a bare cast would
// wrap to -25536.
SQLSMALLINT small_length(int64_t length) {
  return static_cast<SQLSMALLINT>(std::min<int64_t>(length, 32767));
}

// Writes a record's text and SQLSTATE into the caller's buffers; returns
// SQL_SUCCESS_WITH_INFO when the text was cut.
SQLRETURN write_record(const DiagRecord& record, SQLCHAR* sqlstate, SQLINTEGER* nativeError,
                       SQLCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  if (sqlstate) std::memcpy(sqlstate, record.sqlstate, 6);
  if (nativeError) *nativeError = record.nativeError;
  int64_t length = 0;
  int cut = CopyOutText(record.text, reinterpret_cast<char*>(text), bufferLength, &length);
  if (textLength) *textLength = small_length(length);
  if (cut == 0) return SQL_SUCCESS;
  Trace_Printf("returning SUCCESS_WITH_INFO");
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN write_record(const DiagRecord& record, SQLWCHAR* sqlstate, SQLINTEGER* nativeError,
                       SQLWCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  if (sqlstate)
    for (int i = 0; i < 6; ++i) sqlstate[i] = static_cast<unsigned char>(record.sqlstate[i]);
  if (nativeError) *nativeError = record.nativeError;
  int64_t length = 0;
  int cut = CopyOutTextW(record.text, text, bufferLength, &length);
  if (textLength) *textLength = small_length(length);
  if (cut == 0) return SQL_SUCCESS;
  Trace_Printf("returning SUCCESS_WITH_INFO");
  return SQL_SUCCESS_WITH_INFO;
}

// Writes a default DiagRecord so that the caller's buffers hold "00000", 0 and an empty text
// instead of stale data.
template <typename Char>
SQLRETURN write_no_data(Char* sqlstate, SQLINTEGER* nativeError, Char* text,
                        SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  write_record(DiagRecord{}, sqlstate, nativeError, text, bufferLength, textLength);
  return SQL_NO_DATA;
}

// A text field of SQLGetDiagField, narrow or wide (BufferLength bytes, the
// length reported in bytes). A cut text does not change the return code.
void write_text_field(std::string_view value, SQLPOINTER out, SQLSMALLINT bufferLength,
                      SQLSMALLINT* stringLength, int mark) {
  int64_t length = 0;
  if (mark == 'W') {
    // ODBC counts this buffer in bytes while CopyOutTextW counts characters, so 11 bytes make room
    // for 5 UTF-16 units, and a length of 7 goes back as 14.
    CopyOutTextW(value, static_cast<SQLWCHAR*>(out), bufferLength / 2, &length);
    length *= 2;
  } else {
    CopyOutText(value, static_cast<char*>(out), bufferLength, &length);
  }
  if (stringLength) *stringLength = small_length(length);
}

// The caller names T, which fixes how many bytes are stored: on 64-bit platforms SQLLEN takes 8
// and SQLINTEGER 4, and a wrong choice would overrun or half fill the application's variable.
template <typename T>
void write_value(SQLPOINTER out, T value) {
  if (out) std::memcpy(out, &value, sizeof value);
}

// Answers fields of the handle as a whole (record number 0). It formats no record and leaves
// diagRecNumber alone.
SQLRETURN header_field(const DiagTarget& target, SQLSMALLINT identifier, SQLPOINTER value,
                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, int mark) {
  const Statement* stmt = target.statement;
  switch (identifier) {
    case SQL_DIAG_RETURNCODE:
      return SQL_SUCCESS;
    case SQL_DIAG_NUMBER:
      write_value<SQLINTEGER>(value, Diag_RecordCount(*target.diag));
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      // Read only: the Driver Manager asks for these between records, so
      // answering must never change the handle's diagnostics.
      if (!stmt) return SQL_ERROR;
      write_value<SQLLEN>(value, stmt->rowCount);
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (!stmt) return SQL_ERROR;
      write_text_field(stmt->isSelect ? "SELECT CURSOR" : "", value, bufferLength, stringLength,
                       mark);
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (!stmt) return SQL_ERROR;
      write_value<SQLINTEGER>(value, stmt->isSelect ? SQL_DIAG_SELECT_CURSOR : 0);
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

}  // namespace

void Diag_AddMessage(DiagState& diag, std::string_view text, int32_t nativeError) noexcept {
  // Building the string and growing the list can both throw. A failed push_back leaves the list as
  // it was, which lets Diag_CopyBackendMessages count by size.
  try {
    diag.messages.push_back(DiagMessage{std::string(text), nativeError});
  } catch (const std::bad_alloc&) {
  }
}

void Conn_AddMessage(Connection* conn, std::string_view text, int32_t nativeError) noexcept {
  Diag_AddMessage(conn->diag, text, nativeError);
}

void Env_AddMessage(Environment* env, std::string_view text, int32_t nativeError) noexcept {
  Diag_AddMessage(env->diag, text, nativeError);
}

bool Diag_PopMessage(DiagState& diag, DiagMessage* out) {
  if (diag.messages.empty()) return false;
  *out = std::move(diag.messages.front());
  diag.messages.erase(diag.messages.begin());
  return true;
}

int Diag_CopyBackendMessages(const DriverOps& ops, BackendHandle handle, DiagState& diag) noexcept {
  DrvMessages messages{0, 0, nullptr};
  int added = 0;
  bool delivered;
  try {
    delivered = ops.DRV_GetErrors(handle, &messages) == 0;
  } catch (...) {  // a back end's failure to hand over loses its texts only
    delivered = false;
  }
  for (int32_t i = 0; delivered && i < messages.count && messages.texts; ++i) {
    if (!messages.texts[i] || !*messages.texts[i]) continue;
    // Diag_AddMessage does not tell whether it ran out of memory; the change in size does, adding
    // 1 or 0.
    size_t before = diag.messages.size();
    Diag_AddMessage(diag, messages.texts[i], messages.nativeError);
    added += static_cast<int>(diag.messages.size() - before);
  }
  // The texts and the array are ours now, whatever the result.
  if (messages.texts) {
    // Covers the skipped texts too, and also runs after a failed call. The back end must have
    // allocated with the malloc family; free accepts null entries.
    for (int32_t i = 0; i < messages.count; ++i) std::free(messages.texts[i]);
    std::free(messages.texts);
  }
  return added;
}

int Conn_CopyServerMessages(Connection* conn) noexcept {
  return Diag_CopyBackendMessages(conn->ops, conn->server, conn->diag);
}

int Conn_CopyDrvMessages(Connection* conn, Statement* stmt) noexcept {
  return Diag_CopyBackendMessages(conn->ops, conn->backendConnection,
                                  stmt ? stmt->diag : conn->diag);
}

// Tries the exact pairs first, since the general rules would turn S1002 into HY002 instead of
// 07009. After them come the prefixes: S1000 becomes HY000 and S0002 becomes 42S02. States
// matching neither stay unchanged, and replacements keep the length, so the terminator stays in
// place.
void SQLStateTo3(char* s) {
  struct Pair {
    const char* from;
    const char* to;
  };
  // 22003, 22008 and 24000 mean the same in ODBC 3 and stay as they are:
  // where a call's ODBC 3 state differs (HY019, 22007, 07005) the driver
  // raises that state itself.
  static constexpr Pair kMap[] = {{"S1002", "07009"}, {"S1093", "07009"}, {"01S03", "01001"},
                                  {"01S04", "01001"}, {"22005", "22018"}, {"37000", "42000"},
                                  {"70100", "HY018"}};
  for (const Pair& p : kMap) {
    if (std::strncmp(s, p.from, 5) == 0) {
      std::memcpy(s, p.to, 5);
      return;
    }
  }
  if (s[0] == 'S' && s[1] == '1') {
    s[0] = 'H', s[1] = 'Y';
  } else if (s[0] == 'S' && s[1] == '0' && s[2] == '0') {
    s[0] = '4', s[1] = '2', s[2] = 'S';
  }
}

DiagTarget Diag_TargetOf(Environment* env) {
  return {&env->diag, Env_IsOdbc3(*env), nullptr, nullptr};
}
DiagTarget Diag_TargetOf(Connection* conn) { return {&conn->diag, odbc3_of(conn), conn, nullptr}; }
DiagTarget Diag_TargetOf(Statement* stmt) {
  return {&stmt->diag, odbc3_of(stmt->connection), stmt->connection, stmt};
}
DiagTarget Diag_TargetOf(Descriptor* desc) {
  const Connection* conn = Desc_Connection(*desc);
  // A descriptor with no connection has no version to ask: ODBC 3.
  return {&desc->diag, conn ? odbc3_of(conn) : true, conn, nullptr};
}

// An empty list counts as one record because a pending error may fill it; whether one is pending
// shows when DiagFormat runs. The cap keeps the count within SQLSMALLINT, the type of record
// numbers.
int Diag_RecordCount(const DiagState& diag) {
  return diag.messages.empty() ? 1
                               : static_cast<int>(std::min<size_t>(diag.messages.size(), 32767));
}

// Back-end messages win over the pending error, which is used when no message is found at the
// position. In consume mode the pending error goes with the first message taken: with two messages
// and a code set, three SQLError calls give the first text, the second text, then SQL_NO_DATA.
bool DiagFormat(const DiagTarget& target, DiagMode mode, DiagRecord* record) {
  DiagState& diag = *target.diag;
  *record = DiagRecord{};
  DiagMessage message;
  bool have_message = false;
  // Saved before the consume branch zeroes it, as it is still needed when no message was popped.
  int pending = diag.pendingError;
  if (mode == DIAG_READ) {
    // Record numbers start at 1: 0 and 1 select index 0, 3 selects index 2.
    size_t index = diag.diagRecNumber < 2 ? 0 : diag.diagRecNumber - 1u;
    if (index < diag.messages.size()) {
      try {
        message = diag.messages[index];
        have_message = true;
      } catch (const std::bad_alloc&) {  // fall back to the pending error
      }
    }
  } else {
    have_message = Diag_PopMessage(diag, &message);
    diag.pendingError = 0;
  }
  if (have_message) {
    record_from_text(message.text, message.nativeError, record);
  } else if (pending != 0) {
    record_from_code(pending, record);
  } else {
    Trace_Printf("returning NO_DATA_FOUND");
    return false;
  }
  if (target.odbc3) SQLStateTo3(record->sqlstate);
  return true;
}

template <typename Char>
SQLRETURN Diag_Error(const DiagTarget& target, Char* sqlstate, SQLINTEGER* nativeError, Char* text,
                     SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  DiagRecord record;
  if (!DiagFormat(target, DIAG_CONSUME, &record))
    return write_no_data(sqlstate, nativeError, text, bufferLength, textLength);
  return write_record(record, sqlstate, nativeError, text, bufferLength, textLength);
}

template <typename Char>
SQLRETURN Diag_GetRec(const DiagTarget& target, SQLSMALLINT recNumber, Char* sqlstate,
                      SQLINTEGER* nativeError, Char* text, SQLSMALLINT bufferLength,
                      SQLSMALLINT* textLength) {
  // Checked before the number is stored, so asking past the end leaves diagRecNumber as it was.
  if (recNumber > Diag_RecordCount(*target.diag))
    return write_no_data(sqlstate, nativeError, text, bufferLength, textLength);
  if (bufferLength < 0) return SQL_ERROR;
  target.diag->diagRecNumber = static_cast<uint16_t>(recNumber < 0 ? 0 : recNumber);
  DiagRecord record;
  if (!DiagFormat(target, DIAG_READ, &record))
    return write_no_data(sqlstate, nativeError, text, bufferLength, textLength);
  return write_record(record, sqlstate, nativeError, text, bufferLength, textLength);
}

// The template bodies live in this file, so other files can link against these two character types
// alone; another type needs its own lines here.
template SQLRETURN Diag_Error<SQLCHAR>(const DiagTarget&, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                       SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN Diag_Error<SQLWCHAR>(const DiagTarget&, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                        SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN Diag_GetRec<SQLCHAR>(const DiagTarget&, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,
                                        SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN Diag_GetRec<SQLWCHAR>(const DiagTarget&, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*,
                                         SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);

// Record 0 goes to header_field; higher numbers format the record afresh and pick one field, so an
// application can ask for fields in any order.
SQLRETURN Diag_GetField(const DiagTarget& target, SQLSMALLINT recNumber, SQLSMALLINT identifier,
                        SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                        int mark) {
  if (recNumber < 0) return SQL_ERROR;
  if (recNumber == 0)
    return header_field(target, identifier, value, bufferLength, stringLength, mark);
  if (recNumber > Diag_RecordCount(*target.diag)) return SQL_NO_DATA;
  target.diag->diagRecNumber = static_cast<uint16_t>(recNumber);
  DiagRecord record;
  // When false, the record still holds its defaults, so SQLSTATE and native error can be answered,
  // while text and origin fields give SQL_NO_DATA.
  bool usable = DiagFormat(target, DIAG_READ, &record);
  auto text = [&](std::string_view field) {
    write_text_field(field, value, bufferLength, stringLength, mark);
    return SQL_SUCCESS;
  };
  switch (identifier) {
    case SQL_DIAG_SQLSTATE:
      return text(record.sqlstate);  // "00000" without a record
    case SQL_DIAG_NATIVE:
      write_value<SQLINTEGER>(value, record.nativeError);
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return usable ? text(record.text) : SQL_NO_DATA;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      if (!usable) return SQL_NO_DATA;
      return text(std::strncmp(record.sqlstate, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return text(target.connection ? std::string_view(target.connection->dsn) : "");
    case SQL_DIAG_ROW_NUMBER:
      // The row and column of an error are not tracked here, so statements get the "unknown"
      // values and other handles find value unwritten.
      if (target.statement) write_value<SQLLEN>(value, SQL_ROW_NUMBER_UNKNOWN);
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      if (target.statement) write_value<SQLINTEGER>(value, SQL_COLUMN_NUMBER_UNKNOWN);
      return SQL_SUCCESS;
    default:
      return SQL_SUCCESS;
  }
}
