// The SQL-92 back end's XA operations (slots 55-64): a connection's
// transaction branch over the server's prepared transactions.
//
// A branch prepares under the global identifier
//   "kv." base64url(format id, 4 bytes big-endian) "." base64url(gtrid) "."
//   base64url(branch qualifier)
// (unpadded; at most 183 bytes, a safe SQL literal), which recover reads
// back from the database's prepared transactions. While a branch is active
// or ended nothing commits locally: autocommit is suspended until it ends.
// Every operation answers an XA code; failures leave the server's messages
// (or IM932 for a server that prepares no transactions) on the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "odbc/driver_ops.h"
#include "xa/xa_types.h"

enum QvXaState : int32_t { QV_XA_IDLE = 0, QV_XA_ACTIVE = 1, QV_XA_ENDED = 2 };

// A connection's branch.
struct QvXaBranch {
  int32_t opened = 0;  // xa_open succeeded and no xa_close followed
  int32_t rmid = 0;
  QvXaState state = QV_XA_IDLE;
  XID xid{};                  // the branch of an active or ended state
  int32_t savedAutocommit = 0;  // the connection's autocommit before the branch
  std::vector<XID> scan;      // a recovery scan in progress
  size_t scanNext = 0;
  bool scanning = false;
};

// The global identifier of an XID ("" for a malformed one), and back (false
// for a text not of this form).
std::string QV_XaGid(const XID& xid);
bool QV_XaParseGid(const std::string& gid, XID* xid);

int QV_XaOpen(BackendHandle conn, int32_t one, const char* xaInfo, int32_t rmid, long flags);
int QV_XaClose(BackendHandle conn, const char* xaInfo, int32_t rmid, long flags);
int QV_XaStart(BackendHandle conn, const XID* xid, int32_t rmid, long flags);
int QV_XaEnd(BackendHandle conn, const XID* xid, int32_t rmid, long flags);
int QV_XaPrepare(BackendHandle conn, const XID* xid, int32_t rmid, long flags);
int QV_XaCommit(BackendHandle conn, const XID* xid, int32_t rmid, long flags);
int QV_XaRollback(BackendHandle conn, const XID* xid, int32_t rmid, long flags);
int QV_XaRecover(BackendHandle conn, XID* xids, long count, int32_t rmid, long flags);
int QV_XaForget(BackendHandle conn, const XID* xid, int32_t rmid, long flags);
int QV_XaComplete(BackendHandle conn, int32_t* handle, int32_t* result, int32_t rmid, long flags);
