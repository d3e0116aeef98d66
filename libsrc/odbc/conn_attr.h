// Connection attributes and the ODBC 2 connection options. Some live in the
// connection record, some in the back end (reached with DRV_SetOption and
// DRV_GetInfo), and the ODBC 2 statement options given on a connection
// become defaults of its statements. The ...Option handlers are the shared
// cores; the ...Attr handlers add the ODBC 3 attributes and text lengths.
//
// mark: 'A', or 'W' for the wide forms, whose text values are UTF-16 (read
// and written here; the connection keeps UTF-8).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/records.h"

// Back-end keys of the connection attributes.
inline constexpr OptionId OPT_ATTR_NUMBER = 0x22030000;  // + attribute
inline constexpr OptionId OPT_ATTR_TEXT = 0x21030000;    // + attribute
inline constexpr OptionId OPT_ACCESS_MODE = 0x22030001;
inline constexpr OptionId OPT_CURRENT_DATABASE = 0x2101000D;

// Driver-specific: the application name, settable before connecting.
inline constexpr SQLINTEGER ATTR_APPLICATION_NAME = 1051;
// Driver-specific: the failover callback and its context.
inline constexpr SQLINTEGER ATTR_FAILOVER_CALLBACK = 1280;
inline constexpr SQLINTEGER ATTR_FAILOVER_CONTEXT = 1281;

// Texts returned by the ODBC 2 getter are cut to this many bytes.
inline constexpr int CONN_OPTION_TEXT_ROOM = SQL_MAX_OPTION_STRING_LENGTH;

SQLRETURN Conn_SetConnectOption(Connection* conn, SQLUSMALLINT option, SQLULEN value, int mark);
SQLRETURN Conn_SetConnectAttr(Connection* conn, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER stringLength, int mark);
// Gives the back end of a connection just made the attributes the
// application set before connecting (autocommit and the back end's own).
void Conn_ApplyPendingAttributes(Connection* conn);
// Numbers are written as SQLUINTEGER, the pointer-sized ones (asynchronous
// enable, quiet mode, enlistment, query timeout) as SQLULEN; texts are cut
// to CONN_OPTION_TEXT_ROOM bytes (SQL_SUCCESS_WITH_INFO, 01004).
SQLRETURN Conn_GetConnectOption(Connection* conn, SQLUSMALLINT option, SQLPOINTER value, int mark);
// Texts are cut to bufferLength bytes; *stringLength gets the full length in
// bytes.
SQLRETURN Conn_GetConnectAttr(Connection* conn, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER bufferLength, SQLINTEGER* stringLength, int mark);
