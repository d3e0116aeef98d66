// The internal error table: DrvError code n is row n, an ODBC 2 SQLSTATE and
// a message text. Every back-end operation and every routine of the ODBC
// layer reports a failure by one of these codes; the handle keeps it as its
// pending error until a diagnostic record is made from it.
#pragma once

// The codes the ODBC layer itself names; the others come from the back ends.
enum DrvError : int {
  DRV_OK = 0,
  DRVERR_NOT_SUPPORTED = 1,          // IM001
  DRVERR_GENERAL = 15,               // S1000
  DRVERR_MEMORY = 16,                // S1001
  DRVERR_TRUNCATED = 19,             // 01004
  DRVERR_INVALID_ARGUMENT = 21,      // S1009
  DRVERR_SEQUENCE = 22,              // S1010
  DRVERR_INVALID_TXN_OP = 23,        // S1012
  DRVERR_OPTION_RANGE = 27,          // S1092
  DRVERR_NOT_CAPABLE = 43,           // S1C00
  DRVERR_STRING_LENGTH = 25,         // S1090
  DRVERR_CONNECTION_IN_USE = 51,     // 08002
  DRVERR_CONNECTION_NOT_OPEN = 52,   // 08003
  DRVERR_CONNECTION_REJECTED = 53,   // 08004
  DRVERR_INVALID_CURSOR_STATE = 64,  // 24000
  DRVERR_INVALID_TXN_STATE = 65,     // 25000
  DRVERR_NO_MORE_RESULTS = 73,       // IM901
  DRVERR_COMPLETED_WITH_WARNING = 74,  // IM902: done, the warnings are on the statement
  DRVERR_OPTION_CHANGED = 75,        // 01S02
  DRVERR_OUTPUT_PARAMS = 80,         // IM906
  DRVERR_HANDLE_LIMIT = 131,         // S1014
  DRVERR_FAILOVER_COMPLETED = 183,   // IM500
  DRVERR_FAILOVER_ABORTED = 184,     // IM501
};

struct DrvErrorRow {
  const char* sqlstate;  // five characters, ODBC 2 form
  const char* text;
};

// Highest code with a row.
inline constexpr int DRVERR_LAST = 184;

// The row of a code, or null for 0, for the codes without a row (78, 152,
// ...) and for any code outside 1-184.
const DrvErrorRow* DrvError_Row(int code);
