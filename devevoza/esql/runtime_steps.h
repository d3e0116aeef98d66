// The statement procedures' steps over the procedure runtime, for the
// programs that link it: install with `esqlProcSteps = &esqlRuntimeSteps()`
// (a program may replace the compile with its own).
#pragma once

#include "devevoza/esql/statement_procs.h"

const EsqlProcSteps& esqlRuntimeSteps();
