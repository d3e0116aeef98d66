// The esql92 session layer of the SQL-92 back end: the only code that calls
// the esql92 client. One DbSession per connection, one DbCursor per
// statement. Every routine makes its connection current first, issues the
// esql92 calls in the order the client expects, and turns each failed call
// into queued server messages on the right diagnostic list.
//
// Routines answer 0 or an internal error code: 15 general error (the
// messages are queued), 16 memory, 21 invalid argument, 53 connection
// rejected, 68 syntax error or access violation (a refused prepare).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dvz_messages.h"
#include "odbc/dataset.h"
#include "platform/esql92/esql92.h"

// A queued server message: the esql92 status code as native code, the
// message text (at most 2047 bytes) and the server's SQLSTATE. It is the
// record of the back-end message lists, so server messages and internal
// errors share one list; its SQLSTATE text is kept for the life of the
// process (see DB_InternState).
using DbErrorRecord = DvzDiagRecord;

// The environment record handed to every session: it reaches the server's
// list, where a failed connect leaves its messages.
struct DbEnv {
  BackendServer* server = nullptr;
};

// What the session layer reads of a connection record; the back end's
// connection record extends it.
struct DbConnection : BackendConnection {
  int32_t wide = 0;              // opened through the wide entry points
  int32_t odbcVersion = 2;       // 3 reports the ODBC 3 date and time types
  int32_t defaultIsolation = 0;  // configured default (1, 2, 4, 8), else the server's at connect
};

// Statement kinds at prepare.
inline constexpr int32_t DB_STMT_SELECT = 1;
inline constexpr int32_t DB_STMT_DML = 2;  // INSERT, UPDATE or DELETE
inline constexpr int32_t DB_STMT_OTHER = 3;

// Parameter directions (binding records and SQLDA attribute 19).
inline constexpr int16_t DB_PARAM_INPUT = 1;
inline constexpr int16_t DB_PARAM_INOUT = 2;
inline constexpr int16_t DB_PARAM_OUTPUT = 4;

// A parameter binding record as the ODBC layer hands it over (16 bytes).
struct DbParamBinding {
  int32_t sqlType;
  int32_t unused;
  int32_t columnSize;
  int16_t decimalDigits;
  int16_t kind;  // DB_PARAM_INPUT, DB_PARAM_INOUT or DB_PARAM_OUTPUT
};
static_assert(sizeof(DbParamBinding) == 16);

struct DbCursor;

// What the session layer reads and writes of a statement record; the back
// end's statement record extends it. `connection` of the base points at a
// DbConnection.
struct DbStatement : BackendStatement {
  const char* sqlText = nullptr;  // the translated text handed to esql92
  int32_t kind = DB_STMT_OTHER;
  int32_t hasMarkers = 0;         // the text holds parameter markers
  int32_t isCall = 0;             // a procedure call
  int32_t needsReprepare = 0;     // set when the session's transaction ended
  int32_t rowsAvailable = 0;
  int64_t rowCount = 0;           // rows processed by the last execute
  int32_t currentParamSet = 0;    // the parameter row a query binds
  const DbParamBinding* bindings = nullptr;
  int32_t bindingCount = 0;
  Dataset* outParams = nullptr;   // output parameter values of a procedure call
  DbCursor* dbCursor = nullptr;
  // Executed directly (SQLExecDirect): the server keeps no statement for
  // it. 2: the execute brought its binding records, and the parameters are
  // declared as bound before the prepare.
  int32_t runsOnce = 0;
  int32_t preparesOnce = 0;  // the next prepare is an SQLExecDirect's (runsOnce 1)
};

struct DbSession {
  DbEnv* env = nullptr;
  DbConnection* connection = nullptr;
  tpe_sqlca sqlca{};
  std::string user, password, database, host, port;
  std::string connectionName;
  tpe_dbhdl db = nullptr;
  tpe_tmhdl tm = nullptr;
  int32_t connected = 0;  // set by connect, cleared at each end of transaction
  std::vector<DbCursor*> cursors;  // the cursors made on this session
};

// A value buffer esql92 reads or writes in place of a Dataset column.
struct DbBuffer {
  std::vector<uint8_t> bytes;
  int32_t element = 0;  // element length
};

// Per result column: what the describe found beyond the ColumnDesc.
struct DbColumnInfo {
  int32_t nativeType = 0;    // esql92 type
  int32_t octetLength = 0;   // the octet length reported (16 for dates and times)
  int32_t element = 0;       // the SQLDA's element length
  int32_t intermediate = 0;  // fetched through an intermediate buffer
  int16_t updatable = 2;     // 0 read-only, 1 writable, 2 unknown
  DbBuffer buffer;           // the intermediate buffer
};

// Per parameter: the converted values and the indicators handed to esql92.
struct DbParamInfo {
  int32_t intermediate = 0;  // values converted into `buffer`
  int32_t sqlType = 0;       // the esql92 type the value is sent as
  DbBuffer buffer;
  std::vector<int32_t> indicators;
};

struct DbCursor {
  DbSession* session = nullptr;
  DbStatement* statement = nullptr;
  tpe_cursor* ref = nullptr;
  std::array<unsigned char, 16> id{};
  int32_t kind = 0;  // the statement kind at prepare
  esql92::SqldaPtr input, output;
  uint32_t columnCount = 0;
  uint32_t paramCount = 0;
  std::vector<int32_t> fetchIndicators;  // rows x columns
  std::vector<DbColumnInfo> columns;
  std::vector<DbParamInfo> params;
  // The parameter types last declared to esql92 and those the result's
  // description was made with: a query opened with other types than
  // described is described again, since a column's type may follow them.
  std::vector<int32_t> declaredTypes, describedWith;
};

// ---- Messages --------------------------------------------------------------

// The SQLCA's current message as a record (null when its status is 0 or
// memory runs out), then consumes it.
DbErrorRecord* DB_NextMessage(tpe_sqlca* sqlca);
// Moves every message of the SQLCA onto the list; the list is emptied first
// unless its keep word is set.
void DB_TakeMessages(DvzDiagList* list, tpe_sqlca* sqlca);
// A copy of the SQLSTATE text that lives as long as the process.
const char* DB_InternState(const char* sqlstate);

// ---- Sessions ----------------------------------------------------------------

// options: blank-separated words (quotes group), "-H host", "-S port" and
// "-N x" (ignored); other options are logged and skipped.
int DB_Create(DbEnv* env, DbConnection* connection, DbSession** session, const char* user,
              const char* password, const char* database, const char* options);
void DB_Free(DbSession* session);
int DB_Connect(DbSession* session);
int DB_Disconnect(DbSession* session);
// Type 1 items 1 and 109 and every type-2 item are accepted and not stored.
int DB_SetOption(DbSession* session, int type, int item, long value);

struct DbFormat {
  int32_t number = 0;
  const char* text = nullptr;  // a constant
};
int DB_QueryFormat(DbSession* session, int type, int kind, DbFormat* out);

// Done, with the server's warnings on the statement's list (the code the
// ODBC layer reads as "completed with warning"): DB_Execute, DB_CursorOpen.
inline constexpr int DB_WARNING = 74;

// action 1 makes the session current only; 2 commits; 3 rolls back. Every
// end of transaction marks the session's statements for re-prepare.
int DB_EndTran(DbSession* session, int action);
// Tells the session whether the connection is in autocommit, where a
// statement outside a transaction runs on its own.
int DB_SetAutocommit(DbSession* session, bool on);
// Whether the server connection is gone, as far as the client knows.
bool DB_ConnectionDead(DbSession* session);
// bit: the ODBC isolation bit (1, 2, 4, 8); 21 for anything else.
int DB_SetIsolation(DbSession* session, int bit);
// The server's isolation as an ODBC bit; the connection's configured default
// when the session cannot be made current or the level is not 0-3.
int DB_GetIsolation(DbSession* session);
void DB_InvalidateCursors(DbSession* session);

// ---- Cursors -------------------------------------------------------------------

int DB_CursorNew(DbSession* session, DbStatement* statement, DbCursor** cursor);
// Releases the server statement and frees the buffers and the record
// (null is ignored).
void DB_CursorFree(DbCursor* cursor);
int DB_Prepare(DbCursor* cursor);
int DB_DescribeOutput(DbCursor* cursor);
int DB_DescribeInput(DbCursor* cursor);
// Binds the statement's parameter values into the input SQLDA: a query only
// its current parameter set, other statements every set.
int DB_BindInputs(DbCursor* cursor);
int DB_CursorDeclare(DbCursor* cursor);
int DB_CursorOpen(DbCursor* cursor);
int DB_Execute(DbCursor* cursor);
// Fetches up to dataset->rowCapacity rows into the dataset (rowCount is set;
// DB_CopyRows converts them). *atEnd is set when esql92 reported the end.
int DB_Fetch(DbCursor* cursor, Dataset* dataset, int* atEnd);
int DB_CursorClose(DbCursor* cursor);
void DB_CursorFreeBuffers(DbCursor* cursor);
int DB_ExecImmediate(DbSession* session, DbCursor* cursor);
int DB_PrepareCall(DbCursor* cursor);
int DB_ExecuteCall(DbCursor* cursor);

// Fixed answers for the upper layer.
int DB_MoreResultsFirst(DbCursor* cursor);   // 0
// The next result of a text of several statements, described anew (the
// statement's columns and row count follow it); 73 when none is left.
int DB_MoreResultsNext(DbCursor* cursor);
int DB_GetDataPiecewise(DbCursor* cursor);   // 43
int DB_NeedsPiecewise(int32_t esqlType);     // 0

// Connect attempts made before a connection name that stays in use is given up.
inline constexpr int DB_CONNECT_NAME_TRIES = 64;
