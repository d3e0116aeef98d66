// The large-client back end's data-source setup: its half of
// SQLDriverConnect (and of SQLConnect, which arrives as a connection
// string). It gathers the 30 connection keys, asks the login dialog when
// the completion mode wants it, fills the connection record and the
// settings a new back-end connection takes over, opens the connection and
// writes the out connection string.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "drv_dvz/connect_keys.h"
#include "drv_dvz/dvz_records.h"

struct Connection;

inline constexpr int DVZ_KEY_COUNT = 30;
enum DvzKeyIndex : int {
  DK_DSN,
  DK_DATABASE,
  DK_OPTIONS,
  DK_UID,
  DK_READONLY,
  DK_PWD,
  DK_HOST,
  DK_TBLVIEW,
  DK_SVOPT,
  DK_FBS,
  DK_NLB,
  DK_PROTO,
  DK_MAXROWS,
  DK_NOAC,
  DK_JET,
  DK_NRSSL,
  DK_DRIVER,
  DK_FDSN,
  DK_INITSQL,
  DK_DYN_CURS_SENSITIVITY,
  DK_MIN_FIELD_LEN,
  DK_MAX_FIELD_LEN,
  DK_EXPR_PREC,
  DK_EXPR_SCALE,
  DK_SPACE_QUOTE_CHAR,
  DK_FILEDSN,
  DK_SQLDBMSNAME,
  DK_IV,
  DK_IA,
  DK_DECASDOUBLE,
};

// The process-wide key table, emptied at the start and the end of every
// connect; used only under the setup lock.
std::span<ConnectKey> DVZ_KeyTable();

// Empties the table and reads the keys of a connection string (see
// ConnectKeys_Read). The width flag is the calling entry point's.
void DVZ_ReadConnectKeys(const char* text, int mark);

// The settings the table's keys give, kept for the next DVZ_Connect.
DvzConnSettings& DVZ_PendingSettings();
void DVZ_TakeConnectSettings();

// The DeadLockTimeout text of the data source the table's keys name: its
// odbc.ini section, else its driver's odbcinst.ini section; empty when
// neither holds one.
std::string DVZ_DeadLockTimeoutText();

// The connection record's fields from the table (user, password, database,
// options, host, TableView file, server options, protocol, the read-only,
// include-views and include-all marks, the data-source section, the fetch
// size and the application name).
void DVZ_FillConnection(Connection* conn);

// The out connection string: the long form when the connection string
// named a DRIVER, else the data-source form. It holds the password, so it
// goes only to the caller that asked for it.
std::string DVZ_OutConnectionString(const Connection* conn, bool driverSupplied,
                                    const std::string& driver);

// The connect handler: 0 when the connection is open, 100 when the login
// dialog was cancelled, -1 with the connection's pending error otherwise.
int DVZ_DriverConnect(Connection* conn, void* window, const char* in, int16_t inLength, char* out,
                      int16_t outMax, int16_t* outLength, uint16_t completion, int mark);

// The back end's unload hook: nothing to do; 1.
int DVZ_DllTerm();
