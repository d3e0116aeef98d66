// The records of a prepared embedded-SQL statement: the request, its
// statement items (each compiled into a generated procedure), the cursor a
// query opens, and the host-variable records that carry values between the
// host's descriptor entries and a running procedure.
#pragma once

#include <cstdint>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/sqlda.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/support/pool.h"

// ---- Kinds ------------------------------------------------------------------------
// A request's kind is the scanner's class of its statement; an item's kind
// is what the item's procedure does.
inline constexpr int kEsqlKindInsert = 1;      // INSERT with VALUES
inline constexpr int kEsqlKindDdl = 2;         // ALTER, CREATE, DROP, GRANT, REVOKE
inline constexpr int kEsqlKindDeclare = 4;     // a cursor's DECLARE; OPEN runs it
inline constexpr int kEsqlKindPosDelete = 16;  // DELETE ... WHERE CURRENT OF
inline constexpr int kEsqlKindClose = 32;      // the item a close creates
inline constexpr int kEsqlKindSearched = 64;   // searched UPDATE/DELETE, INSERT ... SELECT; a SELECT request
inline constexpr int kEsqlKindFetch = 128;     // the item the first fetch creates
inline constexpr int kEsqlKindPosUpdate = 256; // UPDATE ... WHERE CURRENT OF

// A positioned statement works on the cursor record of the query it names.
inline constexpr bool esqlKindPositioned(uint32_t kind) {
  return kind == kEsqlKindPosDelete || kind == kEsqlKindPosUpdate;
}

// ---- Host variables ---------------------------------------------------------------

inline constexpr int16_t kEsqlHostInput = 1;
inline constexpr int16_t kEsqlHostOutput = 2;
inline constexpr int kEsqlHostNameSize = 12;

// One input or output host variable of an item, kept in the item's list in
// the order of their numbers. An indicator variable (negative number)
// follows the variable it belongs to.
struct EsqlHostVar {
  EsqlHostVar* next;
  void* data;         // host storage of the value
  int16_t size;       // host storage in bytes
  int16_t decimals;   // scale of a decimal host value
  int16_t number;     // position in the list; negative for an indicator
  int16_t direction;  // kEsqlHostInput or kEsqlHostOutput
  int16_t unknown;    // 1: the host value is the unknown value
  uint8_t dataType;   // the procedure variable's type: kTypeCharacter .. kTypeDecimal
  int16_t hostType;   // a descriptor entry's host type
  void* marker;       // the ? node of the compiled statement it replaced
  char name[kEsqlHostNameSize];  // "esqli" and the input number
};

// ---- Cursors ----------------------------------------------------------------------

// The binding statement 126 makes of a cursor's query.
using EsqlBoundCursor = CursorBinding;
inline constexpr uint32_t kEsqlBoundByStatement = kCursorBoundByStatement;

// EsqlCursor flags.
inline constexpr int32_t kEsqlCursorOpen = 0x4;
inline constexpr int32_t kEsqlCursorPositioned = 0x8;
inline constexpr int kEsqlCursorNameSize = 18;

// The cursor of a query, shared by the positioned statements that name
// it. The runtime sees it through `view` (rnEsqlRequest while the request
// runs): the activation of the cursor's procedure is handed over there
// when the DECLARE's run ends well, with its buffers, scope and database
// references, and lives in the cursor's own pool until the cursor closes.
struct EsqlCursor {
  EsqlRequestView view;
  EsqlCursor* olderOpen;   // the chain of open cursor activations, newest first
  void* resultList;
  void* dataBlock;
  int32_t flags;           // kEsqlCursorOpen, kEsqlCursorPositioned
  Pool pool;               // the activation's storage
  char declaredName[kEsqlCursorNameSize];  // matched when a statement names the cursor
  char* fullName;          // the internal name the compiled procedures use
};

// ---- Items ------------------------------------------------------------------------

// EsqlStmtItem run flags.
inline constexpr int32_t kEsqlItemHasRun = 0x1;
inline constexpr int32_t kEsqlItemFromFileOnly = 0x2;
// EsqlStmtItem compile flags.
inline constexpr uint32_t kEsqlItemCompiled = 0x2;
// A procedure name: 2 + 4 + 2 characters and ".p", with room to spare.
inline constexpr int kEsqlProcNameSize = 14;

// One compiled unit of a request, appended to its item list.
struct EsqlStmtItem {
  EsqlStmtItem* next;
  char* text;
  EsqlHostVar* inputs;
  EsqlHostVar* outputs;
  Sqlda* hostSqlda;              // for a FETCH item the caller's output area
  int16_t inputCount;            // one per ? marker or input host variable
  int16_t inputIndicatorCount;
  int16_t outputCount;
  int16_t outputIndicatorCount;
  uint16_t crc;                  // of the text
  char procName[kEsqlProcNameSize];
  int16_t kind;
  int32_t runFlags;              // kEsqlItemHasRun, kEsqlItemFromFileOnly
  uint32_t compileFlags;         // kEsqlItemCompiled
  Sqlda* described;              // built by the compiler
  EsqlBoundCursor* boundCursor;  // set when statement 126 binds the cursor's query
};

// ---- Requests -----------------------------------------------------------------------

// EsqlRequest state bits.
inline constexpr uint32_t kEsqlRequestPrepared = 0x1;
// EsqlRequest mode of every dynamic request.
inline constexpr int16_t kEsqlRequestDynamic = 2;

// One prepared statement, chained in the session's request list in
// creation order.
struct EsqlRequest {
  EsqlRequest* next;
  EsqlCursor* cursor;     // a query's cursor; null otherwise
  EsqlStmtItem* items;
  EsqlStmtItem* current;  // the item the next operation works on
  Pool itemPool;          // items, texts, the cursor record, the compiler's descriptor
  Pool compilePool;       // lent to the compiler while the procedures compile
  int16_t mode;           // kEsqlRequestDynamic
  uint32_t kind;          // the scanner's class
  uint16_t cursorNumber;  // the number in the generated cursor name
  EsqlLockWait lockWait;  // the session's configured pair when the request was made
  int lockWaitValue;
  uint32_t state;         // kEsqlRequestPrepared
  char* name;             // the caller's statement name, may be empty
};

// The current request is esqlCurrentRequest (session_entry.h).
