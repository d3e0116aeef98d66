// The interpreter's session services: the start and shutdown of the
// interpreter session, the statement table the executor dispatches through,
// the RETURN-VALUE buffer, the reset and check of the current condition
// record, and the SQLSTATE of the embedded-SQL status area.
#pragma once

#include <cstdint>

#include "devevoza/session/startup.h"

// ---- Statement table ---------------------------------------------------------

inline constexpr int kStatementCodes = 149;

using StatementHandler = int (*)(CompiledStatement* statement);

// One handler per statement code; rnSessionStart fills it.
struct StatementTable {
  StatementHandler handlers[kStatementCodes];
};
extern StatementTable* rnStatementTable;

// ---- SQLSTATE ----------------------------------------------------------------

// An SQLSTATE's five characters read as base-36 digits.
using SqlStateCode = int32_t;
inline constexpr SqlStateCode kSqlState42000 = 6811776;
inline constexpr SqlStateCode kSqlState37000 = 5365440;
inline constexpr SqlStateCode kSqlStateUnset = 51498389;  // "UNSET"

// sqlSetState modes.
inline constexpr int kSqlStateKeepFailure = 1;  // a stored warning or error stays
inline constexpr int kSqlStateForce = 2;

// Stores the code into the current SQLSTATE area of the session record
// (nothing without one). "42000" becomes "37000" during a dynamic prepare
// unless the layer asks for the compiler's states.
void sqlSetState(SqlStateCode code, int mode);

// ---- Session start and end ----------------------------------------------------

inline constexpr int kReturnValueStartCapacity = 200;
inline constexpr uint16_t kReturnValueUnknown = 2;
inline constexpr int kMsgShuttingDown = 298;

// After the startup databases are connected: the sort file name and the
// procedure cache.
void rnSessionInitFiles();
void rnSessionShutdown();
// Replaces the RETURN-VALUE buffer by an empty one of the given capacity.
void rnAllocWorkArea(int capacity);

// ---- Conditions ----------------------------------------------------------------

// Mode 1 at the start of an embedded-SQL request (a fresh ERROR-STATUS
// group), any other mode before each statement run.
inline constexpr int kResetRequest = 1;
void rnResetConditions(int mode);
void rnMarkCondition();
// Ends the session (drexit 0, 2) once a shutdown was requested.
void rnAbortIfShutdown();

// ---- Initial texts -------------------------------------------------------------

// A character field's initial value in the current procedure's text segment.
struct InitialTextEntry {
  int16_t field;
  int16_t element;     // 0 for a scalar field
  int16_t textHandle;  // 0: the empty text
  int16_t length;      // the stored length
};

inline constexpr int kEncodedValueMax = 32000;

struct picb;
// Writes the initial texts into a record image: in place where the field
// keeps its length (always without the check), else by replacing the
// field's value, which updates *recordLength.
void rnInitSharedEntries(picb* record, const InitialTextEntry* entries, int count,
                         bool checkLength, int* recordLength);
