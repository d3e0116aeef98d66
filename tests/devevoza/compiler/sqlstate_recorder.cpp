// The SQLSTATE area of the embedded-SQL session as the compiler tests see
// it: every state the compile sets is recorded as a call.
#include "devevoza/session/session_services.h"
#include "fake_calls.h"

void sqlSetState(SqlStateCode code, int mode) { dvzfake::record("sqlSetState", {code, mode}); }
