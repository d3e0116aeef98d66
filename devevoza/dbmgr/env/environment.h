// The process's list of storage-manager contexts and the creation and
// release of the process-private record of one open database, with the
// defaults a database opens with. The records themselves are in context.h,
// the message routines and the fatal exit in env_messages.h; both are
// included here for the code that reads all of them through this header.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"

// The process-wide state.
DsmContext* dsmContextListHead();
DsmContext* dsmCurrentContext();
void dsmSetCurrentContext(DsmContext* context);

// A zeroed context appended to the process list; null when no memory.
DsmContext* dbContextNew();
// Unlinks and frees a context (its environment is left alone).
void dbContextFree(DsmContext* context);
// A new environment with its segment table, private pool and private
// control holding the defaults; null when no memory.
DbEnvironment* dbEnvironmentNew();
// Frees an environment: its private pool, segment table, private control.
void dbEnvironmentFree(DbEnvironment* environment);
// A closed environment made new for the next connect: the settings the
// first connect found (the control's, the environment's and the strings)
// in a fresh environment that every context of the old one now names; the
// old one is freed. Null when no memory (the old one is left).
DbEnvironment* dbEnvironmentRenew(DbEnvironment* closed);
