// The sqlcode of the current embedded-SQL call.
#pragma once

// Writes the code into the session's status word (nothing without a
// session).
void esqlSetSqlcode(int code);
