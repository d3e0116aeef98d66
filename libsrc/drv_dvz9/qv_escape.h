// ODBC escape clauses of a statement text rewritten into the server's
// dialect before the statement is prepared: date, time and timestamp
// literals, scalar functions (CONVERT included), outer joins, procedure
// calls, LIKE escape characters, GUID and interval literals. Any other
// escape is refused (37000, 42000 in ODBC 3), never dropped. The same
// rewrite answers SQLNativeSql. The rewrite also counts the parameter
// markers and classifies the statement.
//
// One left-to-right scan: quoted text is copied unchanged, the body of each
// escape ("{...}" or "--*( ... --*)") is collected, its own nested escapes
// rewritten first, and the body is rewritten when the outermost escape
// closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drv_dvz9/db_conn.h"

// A statement's text as received and as sent to the server.
struct QvStmtText {
  std::string received;    // leading white space removed
  std::string translated;  // escapes rewritten
  // What the server layer is sent: the translation, with a call's
  // return-value marker ("? = ") kept in front, so that the value comes
  // back as parameter 1.
  std::string sent;
  uint16_t markerCount = 0;
  int16_t kind = DB_STMT_OTHER;
  bool hasMarkers = false;
  bool isCall = false;     // the text held a call escape
  bool hasReturn = false;  // {? = call ...}
  // The message of an escape the rewrite refused, naming it; empty when
  // none was.
  std::string refusal;
};

// The statement kind of a text by its first word (opening parentheses
// skipped): SELECT (and the other query forms WITH, VALUES) 1; INSERT,
// UPDATE, DELETE 2; anything else 3.
int16_t DB_Classify(std::string_view text);

// Keeps the text and rewrites its escapes into `translated`; the literal
// formats come from the session (DB_QueryFormat). 15 when a format is
// missing, 16 without memory.
int DB_SetText(DbSession* session, QvStmtText* record, const char* text);
// The same without escape processing: both texts are the text as received.
int DB_SetTextNoScan(QvStmtText* record, const char* text);
