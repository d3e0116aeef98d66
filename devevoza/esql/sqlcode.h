// The sqlcode of the current embedded-SQL call.
#pragma once

// Writes the code into the status word registered for the call
// (esqlSetStatusArea), else into the session's own word; nothing without
// either.
void esqlSetSqlcode(int code);
