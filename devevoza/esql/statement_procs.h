// Statement procedures: every item of a prepared request runs as a
// procedure generated in memory, named from the item's text, compiled once
// into the procedure cache, run by name for open, execute and fetch, and
// unloaded when the request goes away. Also the table that parks request
// records instead of freeing them (-fixcurtable).
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/esql/requests.h"

// Messages.
inline constexpr int kMsgEsqlCompileNotAllowed = 1227;
inline constexpr int kMsgEsqlBufferRelease = 904;
inline constexpr int kMsgEsqlHostDataType = 1287;

// Run modes: bits of one word.
inline constexpr int kRunKeepLoaded = 0x1;     // raise a use count of 0 to 1
inline constexpr int kRunCompileMissing = 0x4; // compile when not in the cache
inline constexpr int kRunCompileAlways = 0x8;  // compile even when cached
inline constexpr int kRunExecute = 0x10;       // run it
inline constexpr int kRunModePrepare = kRunKeepLoaded | kRunCompileAlways;                 // 9
inline constexpr int kRunModeOpen = kRunKeepLoaded | kRunExecute;                          // 17
inline constexpr int kRunModeFetch = kRunKeepLoaded | kRunCompileMissing | kRunExecute;    // 21
inline constexpr int kRunModeRetry = kRunKeepLoaded | kRunCompileAlways | kRunExecute;     // 25

// ---- Procedure names -----------------------------------------------------------------

// The item's procedure name: two characters of the application name, four
// hex digits of the item's CRC continued over the application name, two
// hex digits of the text's length modulo 256 (a positioned DELETE's, a
// close's and a FETCH's come from the cursor's DECLARE item), ".p". When
// the cache key is held by another text, the CRC digits step on (wrapping)
// to a free key or one made from the same text. 0, or -1 when a dependent
// item has no DECLARE item to take its length digits from.
int esqlProcName(EsqlRequest* request, EsqlStmtItem* item, char out[kEsqlProcNameSize]);
// A variant of a cursor's DECLARE procedure name: the second length digit
// (three places from the end) replaced by `mark` ('r' FETCH, 'x' close).
void esqlProcVariant(const char* declareName, char mark, char out[kEsqlProcNameSize]);
// The procedure cache key: the name with its final "p" turned into "r".
void esqlProcCacheKey(const char* name, char out[kEsqlProcNameSize]);
// The DECLARE item of the request's cursor (a positioned statement's in
// the request that owns the cursor); null when there is none.
EsqlStmtItem* esqlDeclareItem(EsqlRequest* request);

// ---- Items and requests --------------------------------------------------------------

// A new request record from the session's request pool, appended to the
// session's list: mode dynamic, the session's configured lock-wait pair,
// the caller's name copied. Null without a session.
EsqlRequest* esqlNewRequest(const char* name);
// Appends a zero-filled item of the kind to the request.
EsqlStmtItem* esqlNewItem(EsqlRequest* request, int kind);
// The request's item of the kind, or null.
EsqlStmtItem* esqlFindItem(EsqlRequest* request, int kind);
// Unloads a procedure and its "r" and "x" variants from the cache: 0, or
// -1 (nothing tried) when the main procedure is not cached.
int esqlUnloadProcedures(const char* name);
// Releases the request's items: with `unload` their procedures too; with
// `releaseCursor` the cursor record (every other request sharing it loses
// it) and the compile pool. The request leaves the session's list.
void esqlReleaseItems(EsqlRequest* request, bool unload, bool releaseCursor);
// Frees a request record: parked in the fixed cursor table when one is
// configured, else back to the session's request pool.
void esqlFreeRequestRecord(EsqlRequest* request);
// Parks the record in the fixed cursor table (n + 12 slots; the first
// twelve records parked stay, every later one is freed n parkings after
// it). 0, or -1 when the table cannot be allocated (parking is then off).
int esqlFixCursorTable(EsqlRequest* request);
// Releases every request of the session and the fixed cursor table (the
// session's end).
void esqlReleaseSessionRecords(EsqlSession* session);
