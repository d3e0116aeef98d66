// SQL_ATTR_ENABLE_AUTO_IPD: a setting the back end keeps for the statement.
// With it on, a back end that can describes the parameters of every later
// prepare as well as it can, and those of an already prepared statement at
// once. A back end without the setting (it answers "not capable") leaves
// the attribute as before: 0 is accepted, any other value is changed to 0.
#pragma once

#include <sql.h>

struct Statement;

// 0; 1 with "option value changed" pending; -1 with the back end's error
// and messages.
int Stmt_SetAutoIpd(Statement* stmt, SQLULEN value);
// The back end's setting; SQL_FALSE for one without it.
SQLUINTEGER Stmt_GetAutoIpd(Statement* stmt);
