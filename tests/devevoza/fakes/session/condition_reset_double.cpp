// The double of the session services' shutdown check and condition-record
// reset, which the embedded-SQL layer calls before every run. An object of
// its own beside the other services' doubles.
#include "devevoza/session/session_services.h"
#include "fake_calls.h"

void rnAbortIfShutdown() { dvzfake::record("rnAbortIfShutdown"); }
void rnResetConditions(int mode) { dvzfake::record("rnResetConditions", {mode}); }
