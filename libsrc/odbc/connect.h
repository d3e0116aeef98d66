// The handlers of SQLConnect, SQLDriverConnect (and their wide forms) and
// SQLDisconnect. Gathering a connection's settings is the back end's work
// (its connect handler, which ends with ConnOpen); this layer serialises
// those handlers with the setup lock, turns SQLConnect into a connection
// string, and disconnects.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/records.h"

SQLRETURN Conn_DriverConnect(Connection* conn, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                             SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                             SQLUSMALLINT completion);
SQLRETURN Conn_DriverConnectW(Connection* conn, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                              SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                              SQLUSMALLINT completion);
SQLRETURN Conn_Connect(Connection* conn, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                       SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength);
SQLRETURN Conn_ConnectW(Connection* conn, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                        SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength);
SQLRETURN Conn_DisconnectCall(Connection* conn);

// The connection string SQLConnect hands to the back end: every value in
// braces, so no character of a password can end it or add a keyword. An
// empty (or null) user or password is left out, so the data source's own
// applies.
std::string Conn_ConnectString(std::string_view dsn, std::string_view user,
                               std::string_view password);
