// Dynamic SQL: the operations the large-client back end runs every
// statement through. A text is prepared into a request; its result columns
// and ? parameters are described into descriptor areas; it is opened (or
// executed) with parameter values from an input area, its rows fetched
// into an output area until status 100, and it is closed or freed. Every
// operation follows the entry protocol (status word, SQLSTATE, message
// queue, busy mark, recovery point).
#pragma once

#include <cstdint>

#include "devevoza/esql/sqlda.h"

struct EsqlRequest;

// ---- Operations ------------------------------------------------------------------
// Each returns as the table says and leaves its status and SQLSTATE in the
// areas registered for the call (esqlSetStatusArea).

// Prepares the text into a new request stored in *handle (a request of the
// session found there is freed first); a SELECT is wrapped in a DECLARE of
// a generated cursor "SQL_CUR" + number. 0, or -1 with *handle null.
int sqldynprep(EsqlRequest** handle, const char* text, const char* name);
// The number of result columns (0 for a statement without a cursor).
int sqldyncols(EsqlRequest* request, int* count);
// Describes the result columns into the area; an area with fewer entries
// than columns only gets its used count set (SQLSTATE 01005, status 0).
int sqldyndesc(EsqlRequest* request, Sqlda* output);
// The number of ? markers of the current item.
int sqldynparams(EsqlRequest* request, int* count);
// Sets the host type of each parameter entry from its marker's type.
int sqldynpdesc(EsqlRequest* request, Sqlda* params);
// Opens the query's cursor, or executes the statement, with the input
// area's values (null without markers); a DDL statement ends the
// transaction at once. 0, 100, or -1.
int sqldynopen(EsqlRequest* request, Sqlda* input);
// The next row into the output area: 0, 100 at the end (02000), or -1.
int sqldynfetch(EsqlRequest* request, Sqlda* output);
// Mode kEsqlCloseFree frees the request; kEsqlCloseKeep closes its cursor
// and gives it back its prepared state under the same handle. 0 or -1.
int esqlCloseRequest(EsqlRequest* request, int mode);

// The first number after `seed` (counting upwards, wrapping) whose cursor
// name "SQL_CUR" + utItoaHex(number) no request of the session uses
// (case and trailing blanks ignored); the name goes to `name` (20 bytes).
uint16_t esqlFreeCursorNumber(uint16_t seed, char* name);

// Messages of the dynamic-SQL operations.
inline constexpr int kMsgDynNotOfSession = 1253;
inline constexpr int kMsgDynPosUpdateNoDeclare = 1264;
inline constexpr int kMsgDynPosDeleteNoDeclare = 1267;
inline constexpr int kMsgDynCursorOpen = 1270;
inline constexpr int kMsgDynInputHostType = 1281;
inline constexpr int kMsgDynCannotFreePrevious = 1692;
inline constexpr int kMsgDynNoSqlda = 1694;
inline constexpr int kMsgDynNotPrepared = 1696;
inline constexpr int kMsgDynUsedAboveCount = 1697;
inline constexpr int kMsgDynFetchNoData = 1698;
inline constexpr int kMsgDynDescribedHostType = 1699;
inline constexpr int kMsgDynNotAPreparedQuery = 1708;
inline constexpr int kMsgDynNoOpenCursor = 1954;
inline constexpr int kMsgDynOpenUnprepared = 2585;
inline constexpr int kMsgDynParamsUnprepared = 2615;
inline constexpr int kMsgSqldaEntryCount = 2630;
inline constexpr int kMsgDynFetchMismatch = 2927;
inline constexpr int kMsgDynCloseSeveralItems = 2934;
inline constexpr int kMsgDynFewerInputs = 2935;
inline constexpr int kMsgDynNoText = 4361;
inline constexpr int kMsgDynNoInputSqlda = 4792;
inline constexpr int kMsgDynInputNoData = 6038;

// esqlCloseRequest modes.
inline constexpr int kEsqlCloseFree = 1;
inline constexpr int kEsqlCloseKeep = 2;

// ---- Descriptor areas ----------------------------------------------------------

// Copies what a describe fills (length to described type), leaving the
// target's data and indicator pointers alone.
void esqlCopyDescription(SqldaEntry* to, const SqldaEntry* from);
// Whether an entry may carry the host type (-2, -1, 1 to 8).
bool esqlHostTypeListed(int type);
// The host storage in bytes of an entry of that type (character:
// length + 1; numeric text: precision + 3); -1 for an unlisted type.
int esqlHostStorage(int type, int length, int precision);

// A new area of `count` entries from the process heap (used count 0), or
// null: message 2630 (status -1, 07009) outside 1 to 512; without a session
// status -1 and 50000; an exhausted heap gives null without a message.
Sqlda* sqldynalloc(int count);
// Releases an area from sqldynalloc (null is allowed), whatever state the
// session is in: 0; -2 without a session (status -1, 50000).
int sqldynfree(Sqlda* sqlda);
