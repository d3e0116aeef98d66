// Environments and the connection-list housekeeping they need. All of these
// run under the global handle lock (the dispatcher holds it around
// environment calls).
#pragma once

#include "odbc/connection.h"
#include "odbc/records.h"

// A new environment, pushed on the process list (state 1).
Environment* Env_New();
// State 1 -> 2.
void Env_Open(Environment* env);
// Disconnects and frees every connection of an open environment; state 1.
// Disconnects (unless `disconnected`: the caller did so under each
// connection's locks) and frees every connection of the environment.
void Env_Close(Environment* env, bool disconnected = false);
// Unlinks the environment from the process list, removes its handle and
// frees the record.
void Env_Free(Environment* env);
// True when a connection of the environment is inside a call.
bool Env_HasBusyConnection(const Environment& env);
