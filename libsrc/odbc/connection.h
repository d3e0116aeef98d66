// Connections: creating and freeing the record, opening it on the back end
// (ConnOpen), disconnecting, commit and rollback.
//
// All of these run inside the dispatcher's locks: the connection's lock and
// the global driver lock; Conn_New and Conn_Free change the environment's
// list and the connection map, under the global handle lock.
#pragma once

#include "odbc/records.h"

// Back-end items ConnOpen asks for (OptionId values).
inline constexpr OptionId OPT_CAPABILITY_WORD = 0x22010011;
inline constexpr OptionId OPT_WIDE_ANSWER = 0x22010013;
inline constexpr OptionId OPT_ODBC_VERSION = 0x2201000C;
inline constexpr OptionId OPT_AUTOCOMMIT_ITEM = 0x22030000;
inline constexpr OptionId OPT_TXN_ISOLATION = 0x2203006C;

// A new connection on the environment (state 1, autocommit, login timeout
// 120), pushed on its list. Throws std::bad_alloc.
Connection* Conn_New(Environment* env);

// Opens the connection on the back end with the settings in its record.
// mark: 'A' or 'W' (the entry point's width). The outcome is the state (2
// when open) and the pending error (53 with a message on the early
// failures, the back end's code and texts when its connect fails; 22 when
// the connection is not in state 1).
void ConnOpen(Connection* conn, int mark);

// Disconnects an open connection and forgets what the open gathered.
// Returns 0 or the back end's DrvError code (its texts then join the
// connection's messages and the connection stays open).
int Conn_Disconnect(Connection* conn);
// The same for a connection that goes whatever the answer (its environment
// is freed): a refused disconnect is asked once more.
int Conn_DisconnectForGood(Connection* conn);

// Commit (0) or rollback (1); returns 0, or SQL_ERROR with the pending
// error set (52 not connected, 23 another type, or the back end's code with
// its texts in the connection's messages).
int Conn_EndTran(Connection* conn, int type);

// Unlinks the connection from its environment, removes its handle, sets the
// signature -1 and state 0. The record itself is released by Conn_Release
// once its lock is no longer held.
void Conn_Free(Connection* conn);
void Conn_Release(Connection* conn);

// "host:port" when the port is a number 1-65535 and both together have at
// most 254 characters, else the host unchanged.
std::string Conn_HostText(const std::string& host, const std::string& port);
