// The SQL-92 back end's data-source setup and connect: its half of
// SQLDriverConnect (and of SQLConnect, which arrives as a connection
// string). It gathers the connection keys from the connection string, from
// odbc.ini or a file data source, or from the "Default" section, asks the
// login dialog when the completion mode wants it, fills the connection
// record and the settings block QV_Connect takes, opens the connection and
// writes the out connection string.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "drv_dvz/connect_keys.h"

struct Connection;

inline constexpr int QV_KEY_COUNT = 23;
enum QvKeyIndex : int {
  QK_DSN,
  QK_UID,
  QK_READONLY,
  QK_PWD,
  QK_FBS,
  QK_NLB,
  QK_MAXROWS,
  QK_NOAC,
  QK_JET,
  QK_NRSSL,
  QK_DRIVER,
  QK_FDSN,
  QK_INITSQL,
  QK_DYN_CURS_SENSITIVITY,
  QK_DATABASENAME,
  QK_HOSTNAME,
  QK_PORT,
  QK_SHOWREMARKS,
  QK_FILEDSN,
  QK_SQLDBMSNAME,
  QK_DEFTXNISO,
  QK_IV,
  QK_IA,
};

// The key table, emptied at the start and the end of every connect; used
// only under the setup lock.
std::span<ConnectKey> QV_KeyTable();

// Empties the table, then reads the keys of the connection string (null:
// nothing more) and fills the others from the data source's odbc.ini
// section (UID falls back to "LastUser"), else the file data source's
// "ODBC" section (by keyword), else the "Default" section. Unlike the
// large client's reader it cuts stored values by bytes (a data source's
// value first to 255), and a key found nowhere stays without a value (the
// trace shows it as <null>).
void QV_ReadDsnKeys(const char* connectionString, int mark);

// The connect handler: 0 when the connection is open (1 when the out
// string was cut), 100 when the login dialog was cancelled, -1 with the
// connection's pending error otherwise.
int QV_DriverConnect(Connection* conn, void* window, const char* in, int16_t inLength, char* out,
                     int16_t outMax, int16_t* outLength, uint16_t completion, int mark);

// The default isolation a DEFTXNISO value configures (0 for an empty one).
int32_t QV_ParseIsolation(const std::string& value);
