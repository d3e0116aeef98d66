// Environments and the connection-list housekeeping they need. All of these
// run under the global handle lock (the dispatcher holds it around
// environment calls).
#pragma once

#include "odbc/records.h"

// A new environment, pushed on the process list (state 1).
Environment* Env_New();
// State 1 -> 2.
void Env_Open(Environment* env);
// Disconnects and frees every connection of an open environment; state 1.
void Env_Close(Environment* env);
// Unlinks the environment from the process list, removes its handle and
// frees the record.
void Env_Free(Environment* env);
// True when a connection of the environment is inside a call.
bool Env_HasBusyConnection(const Environment& env);

// A new connection on the environment (state 1), pushed on its list.
Connection* Conn_New(Environment* env);
// Back to state 1; 0 or a DrvError code.
int Conn_Disconnect(Connection* conn);
// Unlinks the connection from its environment, removes its handle, sets the
// signature -1 and state 0. The record itself is released by Conn_Release
// once its lock is no longer held.
void Conn_Free(Connection* conn);
void Conn_Release(Connection* conn);
