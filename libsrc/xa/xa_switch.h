// The XA switch "KESTROVA": the entry points through which an X/Open
// transaction manager that loads a driver library reaches the back end's
// XA operations over a connection of the switch's own.
//
// The record is exported as the data symbol `kestrova_xa_switch` (X/Open
// layout). xa_open's xa_info is a connection string ("DSN=...;UID=...;
// PWD=...", braced values allowed) that the switch connects with through
// the library's own entry points; the connection then belongs to the
// calling thread until its xa_close, and every other entry on that thread
// with the same rmid works on it. Every entry traces its call and result
// into the XA trace (never the password) and answers XAER_RMERR when it
// finds no resource manager.
#pragma once

#include <string>

#include "xa/xa_types.h"

struct xa_switch_t {
  char name[32];
  long flags;
  long version;
  int (*xa_open_entry)(char* xa_info, int rmid, long flags);
  int (*xa_close_entry)(char* xa_info, int rmid, long flags);
  int (*xa_start_entry)(XID* xid, int rmid, long flags);
  int (*xa_end_entry)(XID* xid, int rmid, long flags);
  int (*xa_rollback_entry)(XID* xid, int rmid, long flags);
  int (*xa_prepare_entry)(XID* xid, int rmid, long flags);
  int (*xa_commit_entry)(XID* xid, int rmid, long flags);
  int (*xa_recover_entry)(XID* xids, long count, int rmid, long flags);
  int (*xa_forget_entry)(XID* xid, int rmid, long flags);
  int (*xa_complete_entry)(int* handle, int* result, int rmid, long flags);
};

extern "C" xa_switch_t kestrova_xa_switch;

// The XA name of a result code ("XA_OK", "XAER_RMERR", "Unknown").
const char* XaCodeName(int code);

// The data-source name of an xa_info or open string: the DSN value, braced
// or plain, trimmed; empty when there is none.
std::string Xa_DsnOf(const char* xaInfo);

// The connection string the switch connects with: the xa_info's pairs,
// its DSN value as Xa_DsnOf reads it, every value quoted as needed.
std::string Xa_ConnectString(const char* xaInfo);

// The data source's "XaInfo" value in odbc.ini (empty when absent).
std::string Xa_ReadXaInfo(const std::string& dsn);
