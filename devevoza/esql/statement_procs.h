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

// ---- Runs -----------------------------------------------------------------------------

struct ProcDesc;
struct ValueCell;

// The procedure runtime's and the compiler's steps a statement procedure
// stands on. The layer reaches them through this table so that its run
// modes, retries and undo work over whichever runtime the program links;
// until a step's runtime side is wired in, the step ends the call as "not
// built yet".
struct EsqlProcSteps {
  // Compiles the current request's current item into the current
  // procedure: DEFINE statements for its host variables, the cursor's
  // DECLARE, the item's own statement, and the finish that writes the
  // r-code. The finish's result, or -202 (negative: failed).
  int (*compileItem)(EsqlRequest* request, ProcDesc* proc);
  // Moves the compile's segments into the execution buffer: 1 failed.
  int (*bindSegments)(ProcDesc* proc);
  // Binds the procedure's initial values and the databases it references:
  // 0; 32 when it no longer matches their schema; else a condition code.
  int (*bindForRun)(ProcDesc* proc);
  // Runs the procedure with the parameter block on the temporary stack;
  // a DECLARE's run keeps its activation in the cursor's pool. The frame's
  // result (0 clean).
  int (*runProcedure)(ProcDesc* proc, EsqlCursor* declaring);
  // Gives back what bindForRun took.
  void (*unbindAfterRun)(ProcDesc* proc);
  // Makes the cursor's activation chain and procedure current (enter) or
  // puts the saved ones back (leave) around a dependent item's run.
  void (*switchToCursor)(EsqlCursor* cursor, bool enter);
  // Closes the query statement 126 bound, by the cursor's full name:
  // negative on failure.
  int (*closeBoundCursor)(EsqlBoundCursor* bound, const char* fullName);
  // Releases the cursor's activation: result list, buffers (904 and a
  // detach for one that cannot be released), temp-tables, queries and
  // database uses, and unlinks it from the open cursor activations.
  void (*releaseCursorActivation)(EsqlCursor* cursor);
  // Fetches the next row of the query statement 126 bound, in the
  // cursor's procedure and activation: `count` values into `values`. 0 a
  // row; 100 end of rows; another value a failure.
  int (*fetchRow)(EsqlBoundCursor* bound, EsqlCursor* cursor, ValueCell** values, int count, int direction);
};
// The steps in use; the default table reports every step as not built.
extern const EsqlProcSteps* esqlProcSteps;

// Runs a procedure by name in a mode (kRun* bits): finds it in the cache
// or compiles it, keeps it loaded, runs it. The run's result; -1 when it
// could not be found or compiled.
int esqlRunByName(EsqlRequest* request, const char* name, int mode);
// Runs the current item in a mode: the parameter block, the run, the undo
// of everything on -21 (error word -30, 40000), outputs copied back after
// a clean run. 0 or -1.
int esqlRunItem(EsqlRequest* request, int mode);
// The fetch-side run of the current item (compiled once when missing; a
// -11 run is compiled again and run once more). 0; 100 end of rows
// (02000); -1.
int esqlRunStmt(EsqlRequest* request);
// Compiles the current item at prepare, even when its key is cached.
int esqlPrepareCompile(EsqlRequest* request);
// Runs the current item for open or execute; never compiles.
int esqlOpenRun(EsqlRequest* request);
// Closes the request's cursor state: the close item, the bound query, the
// cursor's activation. 0 or negative.
int esqlCloseCursorState(EsqlRequest* request);
// Fetch orientations of a bound row.
inline constexpr int kEsqlFetchNext = 1;
// Fetches the next row of a cursor whose query statement 126 bound into
// the output area, value by value until the first failure: 0 (also at the
// end of rows, with error word 100 and 02000); -1 (error -1 and 50000; -30
// and 40000 after the undo of everything the runtime asked for).
int esqlFetchBoundRow(EsqlBoundCursor* bound, EsqlCursor* cursor, Sqlda* output, int orientation);
// Undoes the whole transaction: every request with an open cursor closed
// and released, the outer level undone and opened again; status -30 and
// SQLSTATE 40000.
int esqlUndoEverything();
