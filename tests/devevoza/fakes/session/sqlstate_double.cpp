// The SQLSTATE area of the embedded-SQL session: every state set is
// recorded. An object of its own, so that a program recording the states
// its own way is not given a second definition with the other services.
#include "devevoza/session/session_services.h"
#include "fake_calls.h"

void sqlSetState(SqlStateCode code, int mode) { dvzfake::answer("sqlSetState", 0, {code, mode}); }
