/*
 * Reports exhausted memory, the code-page message first and the general one second.
 */
#include "cp_guard.h"

#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

void cpReportNoMemory() {
  msgn(kMsgCpNoTableMemory);
  msgn(kMsgOutOfMemory);
}
