// Enlistment of a connection in a coordinator's transaction: one resource
// dispenser per enlisted connection registers the connection as an XA
// resource manager with the coordinator (libkvdtc.so, loaded at the first
// enlistment), starts the connection's branch and answers the
// coordinator's prepare, commit and abort requests with the back end's XA
// operations.
//
// Branch states: 0 idle, 1 active (started), 2 ended, 3 prepared, 5
// heuristic outcome. A dispenser is reference counted: the connection
// holds one reference, the coordinator one per enlistment. Once its
// connection has gone (Dispenser_Detach) it fails every request.
#pragma once

#include <string>

#include "platform/dtc/dtc.h"

struct Connection;
struct ResourceDispenser;

// Loads the coordinator once per process; false when it cannot be loaded.
bool DtcStartup();
// At the end of enlistment support (no application call running): every
// enlisted connection gives up its dispenser as a disconnect would (an
// active branch ends with TMFAIL, the resource manager closes; a prepared
// branch stays for its coordinator), and the XA trace closes. Exported for
// the application or transaction manager to call at its end; the library
// never calls it itself.
extern "C" __attribute__((visibility("default"))) void DtcShutdown();

// Enlists the connection in the transaction (called inside the connection's
// call, which holds its locks): the new dispenser with the connection's
// reference, or null with the failure's status in *result.
ResourceDispenser* Dispenser_Enlist(Connection* conn, KvDtcTransaction* transaction,
                                    const std::string& openString, KvHresult* result);
int Dispenser_State(ResourceDispenser* dispenser);
// Gives up the connection's reference, ending an active branch with TMFAIL
// and closing the resource manager when it was the last (called inside the
// connection's call). When the coordinator still holds the dispenser, it
// forgets the connection and fails every later request.
void Dispenser_ReleaseByConnection(ResourceDispenser* dispenser);

// "S_OK", "E_FAIL", ... for the trace; "Unknown!" for other values.
const char* HresultName(KvHresult value);
