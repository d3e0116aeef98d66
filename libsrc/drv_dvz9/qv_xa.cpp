/*
 * Maps the XA calls of a transaction manager onto the server's prepared transactions. A branch
 * goes through start, end and then prepare, one-phase commit or rollback, and the connection's xa
 * record holds its state and XID meanwhile. Prepare detaches the connection from the branch, which
 * from then on is known only by a text identifier made from its XID. Later commits and rollbacks
 * therefore go by that identifier, and recovery turns identifiers back into XIDs. Most calls begin
 * with reach, which makes the connection current and clears old messages.
 */
#include "drv_dvz9/qv_xa.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz9/qv_conn.h"

namespace {

// Marks the identifiers made here. Recovery passes it to the server call and the parser insists on
// it; changing it would make branches that are already prepared unrecognizable.
constexpr char kGidPrefix[] = "kv.";
// Has no '.', which leaves the dot free to separate the parts of an identifier.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(const unsigned char* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t chunk = uint32_t(bytes[i]) << 16;
    if (i + 1 < n) chunk |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < n) chunk |= bytes[i + 2];
    // No padding is written: a last group of 1 byte gives 2 characters, 2 bytes give 3, and a full
    // group gives 4. The four bytes 0, 0, 0, 1 become "AAAAAQ".
    const size_t chars = n - i >= 3 ? 4 : n - i + 1;
    for (size_t k = 0; k < chars; ++k) out += kAlphabet[(chunk >> (18 - 6 * k)) & 0x3F];
  }
  return out;
}

bool from_base64url(const std::string& text, std::string* out) {
  // A single character left over carries only 6 bits, too few for a byte, so no encoded text has
  // such a length.
  if (text.size() % 4 == 1) return false;
  uint32_t bits = 0;
  int held = 0;
  out->clear();
  for (char ch : text) {
    // strchr would match a zero character with the terminator of the alphabet, so that case is
    // ruled out first.
    const char* at = ch ? std::strchr(kAlphabet, ch) : nullptr;
    if (!at) return false;
    bits = bits << 6 | uint32_t(at - kAlphabet);
    held += 6;
    // Before each character at most 6 bits are held, so at most one byte is complete at a time.
    // Bits shifted out at the top were already written, and the few left at the end are dropped.
    if (held >= 8) {
      held -= 8;
      out->push_back(char((bits >> held) & 0xFF));
    }
  }
  return true;
}

// A format id of -1 marks the null XID. The length limits also keep both parts within the data
// array, which the comparing and encoding code relies on, so this check has to come before them.
bool well_formed(const XID* xid) {
  // The identifier keeps a format id of 32 bits.
  return xid && xid->formatID != -1 && xid->formatID >= INT32_MIN && xid->formatID <= INT32_MAX &&
         xid->gtrid_length >= 1 && xid->gtrid_length <= XA_MAXGTRIDSIZE &&
         xid->bqual_length >= 0 && xid->bqual_length <= XA_MAXBQUALSIZE;
}

bool same_xid(const XID& a, const XID& b) {
  // The lengths are compared first, so that memcmp reads the same number of bytes from both and
  // the border between the two parts is the same.
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
         std::memcmp(a.data, b.data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

// Posts a message of the back end's own on the connection's list.
void post(QvConnection* c, const char* sqlstate, const char* text) {
  auto* record = static_cast<DbErrorRecord*>(std::calloc(1, sizeof(DbErrorRecord)));
  // When memory runs out the message is dropped, and the caller still returns its error code.
  if (!record) return;
  std::snprintf(record->text, sizeof record->text, "%s", text);
  record->sqlstate = DB_InternState(sqlstate);
  DVZ_AppendError(&c->diag, record);
}

// The connection, made current for the esql92 calls that follow; null
// when the handle is unknown or the connection cannot be reached.
QvConnection* reach(BackendHandle handle) {
  QvConnection* c = QV_Connection(handle);
  if (!c || !c->session) return nullptr;
  // Old messages go first, so that the list afterwards describes this operation alone.
  DVZ_ClearErrors(&c->diag);
  tpe_sql_setconnection(c->session->connectionName.c_str(), &c->session->sqlca);
  if (c->session->sqlca.sqlcode < 0) {
    DB_TakeMessages(&c->diag, &c->session->sqlca);
    return nullptr;
  }
  return c;
}

// Takes a failed call's messages onto the connection; answers its SQLSTATE.
std::string take_failure(QvConnection* c) {
  // Copied before the messages are taken, so that the answer does not depend on what that call
  // leaves in the sqlca.
  std::string state = c->session->sqlca.sqlstate;
  DB_TakeMessages(&c->diag, &c->session->sqlca);
  return state;
}

// The branch is over (committed, rolled back or prepared): the connection
// runs local transactions again as it did before.
void leave_branch(QvConnection* c) {
  // Undoes what QV_XaStart set. It must not run without a started branch, because savedAutocommit
  // would then be out of date.
  c->xa.state = QV_XA_IDLE;
  c->xa.xid = XID{};
  c->autocommit = c->xa.savedAutocommit;
  c->transactionActive = 0;
}

// A prepared transaction's outcome by its identifier.
int resolve(QvConnection* c, const XID& xid, bool commit) {
  const std::string gid = QV_XaGid(xid);
  if (tpe_xa_resolve(c->session->tm, gid.c_str(), commit ? 1 : 0, &c->session->sqlca) >= 0) return XA_OK;
  const std::string state = take_failure(c);
  if (state == "42704") return XAER_NOTA;  // no prepared transaction of that name
  if (state == "25000") return XAER_PROTO;  // the connection is inside a transaction
  // SQLSTATE class 08 covers connection failures such as 08006; the outcome of the branch is then
  // unknown to the caller, which can try again over another connection.
  if (state.rfind("08", 0) == 0) return XAER_RMFAIL;
  return XAER_RMERR;
}

bool current_branch(const QvConnection* c, const XID* xid) {
  // Reads xid without a null test, so callers run well_formed first.
  return c->xa.state != QV_XA_IDLE && same_xid(c->xa.xid, *xid);
}

}  // namespace

std::string QV_XaGid(const XID& xid) {
  // Callers check the XID beforehand; the empty result is for those that do not.
  if (!well_formed(&xid)) return "";
  const uint32_t format = uint32_t(xid.formatID);
  const unsigned char id[4] = {uint8_t(format >> 24), uint8_t(format >> 16), uint8_t(format >> 8), uint8_t(format)};
  const auto* data = reinterpret_cast<const unsigned char*>(xid.data);
  // Format id 1, global part "AB" and an empty branch part give "kv.AAAAAQ.QUI." with the last dot
  // kept. With 64 bytes in both parts the text reaches 183 characters.
  return std::string(kGidPrefix) + base64url(id, 4) + "." + base64url(data, size_t(xid.gtrid_length)) + "." +
         base64url(data + xid.gtrid_length, size_t(xid.bqual_length));
}

bool QV_XaParseGid(const std::string& gid, XID* xid) {
  const size_t prefix = sizeof kGidPrefix - 1;
  if (gid.compare(0, prefix, kGidPrefix) != 0) return false;
  // The search starts behind the prefix, whose own dot must not count. Exactly two more dots are
  // required.
  const size_t dot1 = gid.find('.', prefix);
  const size_t dot2 = dot1 == std::string::npos ? dot1 : gid.find('.', dot1 + 1);
  if (dot2 == std::string::npos || gid.find('.', dot2 + 1) != std::string::npos) return false;
  std::string format, gtrid, bqual;
  if (!from_base64url(gid.substr(prefix, dot1 - prefix), &format) || format.size() != 4 ||
      !from_base64url(gid.substr(dot1 + 1, dot2 - dot1 - 1), &gtrid) ||
      !from_base64url(gid.substr(dot2 + 1), &bqual))
    return false;
  XID out{};
  const auto* f = reinterpret_cast<const unsigned char*>(format.data());
  // The step through int32_t brings the sign back: the bytes FF FF FF FE give -2, not 4294967294.
  out.formatID = long(int32_t(uint32_t(f[0]) << 24 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3]));
  out.gtrid_length = long(gtrid.size());
  out.bqual_length = long(bqual.size());
  // Must come before the copies, since the decoded lengths are only now known to fit the data
  // array. The caller's XID is written only on success.
  if (!well_formed(&out)) return false;
  std::memcpy(out.data, gtrid.data(), gtrid.size());
  std::memcpy(out.data + gtrid.size(), bqual.data(), bqual.size());
  *xid = out;
  return true;
}

int QV_XaOpen(BackendHandle handle, int32_t, const char*, int32_t rmid, long) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  int32_t allowed = 0;
  if (tpe_xa_max_prepared(c->session->tm, &allowed, &c->session->sqlca) < 0) {
    take_failure(c);
    return XAER_RMERR;
  }
  // A server that allows no prepared transactions could not keep the promise of a prepare, so
  // enlistment is refused here and not after work has been done.
  if (allowed <= 0) {
    post(c, "IM932",
         "Enlistment in DTC transaction failed: the server prepares no transactions"
         " (its max_prepared_transactions is 0)");
    return XAER_RMERR;
  }
  c->xa.opened = 1;
  c->xa.rmid = rmid;
  return XA_OK;
}

int QV_XaClose(BackendHandle handle, const char*, int32_t, long) {
  QvConnection* c = QV_Connection(handle);
  // Needs no server call, so it skips reach and works even when the server cannot be reached.
  if (!c) return XAER_RMERR;
  // An unfinished branch has to be prepared, committed or rolled back first.
  if (c->xa.state != QV_XA_IDLE) return XAER_PROTO;
  c->xa.opened = 0;
  c->xa.scan.clear();
  c->xa.scanning = false;
  return XA_OK;
}

int QV_XaStart(BackendHandle handle, const XID* xid, int32_t, long flags) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  // Joining and resuming are not supported: one connection carries a branch from start to end.
  if (!well_formed(xid) || (flags & (TMJOIN | TMRESUME)) != 0) return XAER_INVAL;
  if (!c->xa.opened || c->xa.state != QV_XA_IDLE) return XAER_PROTO;
  if (tpe_xa_begin(c->session->tm, &c->session->sqlca) < 0)
    return take_failure(c) == "25000" ? XAER_OUTSIDE : XAER_RMERR;
  // State changes only after the server has begun the transaction, so a failed start leaves the
  // connection as it was. The autocommit setting is saved before it is turned off, for
  // leave_branch to restore.
  c->xa.state = QV_XA_ACTIVE;
  c->xa.xid = *xid;
  c->xa.savedAutocommit = c->autocommit;
  c->autocommit = 0;
  c->transactionActive = 1;
  return XA_OK;
}

int QV_XaEnd(BackendHandle handle, const XID* xid, int32_t, long flags) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  if (!well_formed(xid)) return XAER_INVAL;
  // An XID other than the current one is answered as unknown before the state is looked at.
  if (!current_branch(c, xid)) return XAER_NOTA;
  if (c->xa.state != QV_XA_ACTIVE) return XAER_PROTO;
  if (flags & TMSUSPEND) return XAER_INVAL;
  if (flags & TMFAIL) {
    // The branch is marked for rollback: nothing of it can commit any more.
    if (tpe_xa_end(c->session->tm, 0, &c->session->sqlca) < 0) take_failure(c);
    // Done even if the rollback call failed; its messages are then on the connection, and the
    // caller is told of a rollback in both cases.
    leave_branch(c);
    return XA_RBROLLBACK;
  }
  // The transaction stays open on the server, but from here on it can be prepared, committed in
  // one phase or rolled back.
  c->xa.state = QV_XA_ENDED;
  return XA_OK;
}

int QV_XaPrepare(BackendHandle handle, const XID* xid, int32_t, long) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  if (!well_formed(xid)) return XAER_INVAL;
  if (!current_branch(c, xid)) return XAER_NOTA;
  if (c->xa.state != QV_XA_ENDED) return XAER_PROTO;
  const std::string gid = QV_XaGid(*xid);
  const int rc = tpe_xa_prepare(c->session->tm, gid.c_str(), &c->session->sqlca);
  // Prepared or rolled back by the server: either way the connection has
  // left the branch; a prepared one lives on in the server under gid.
  std::string state = rc < 0 ? take_failure(c) : "";
  leave_branch(c);
  if (rc >= 0) return XA_OK;
  // Class 23 is a violated constraint, found for example when deferred checks run at prepare time.
  // 40001 is a serialization failure; other states are reported as a plain rollback.
  if (state.rfind("23", 0) == 0) return XA_RBINTEGRITY;
  if (state == "40001") return XA_RBDEADLOCK;
  return XA_RBROLLBACK;
}

int QV_XaCommit(BackendHandle handle, const XID* xid, int32_t, long flags) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  if (!well_formed(xid)) return XAER_INVAL;
  // True only while this connection still holds the branch. After a prepare it is false even on
  // the same connection, and the commit goes by identifier below.
  if (current_branch(c, xid)) {
    // Not prepared: only a one-phase commit of an ended branch is possible.
    if (c->xa.state != QV_XA_ENDED || (flags & TMONEPHASE) == 0) return XAER_PROTO;
    const int rc = tpe_xa_end(c->session->tm, 1, &c->session->sqlca);
    if (rc < 0) take_failure(c);
    leave_branch(c);
    return rc < 0 ? XA_RBROLLBACK : XA_OK;
  }
  return resolve(c, *xid, true);
}

int QV_XaRollback(BackendHandle handle, const XID* xid, int32_t, long) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  if (!well_formed(xid)) return XAER_INVAL;
  // Unlike commit, this has no state test: a branch that is still active can be rolled back
  // without an end call.
  if (current_branch(c, xid)) {
    const int rc = tpe_xa_end(c->session->tm, 0, &c->session->sqlca);
    if (rc < 0) take_failure(c);
    leave_branch(c);
    return rc < 0 ? XAER_RMERR : XA_OK;
  }
  return resolve(c, *xid, false);
}

int QV_XaRecover(BackendHandle handle, XID* xids, long count, int32_t, long flags) {
  QvConnection* c = reach(handle);
  if (!c) return XAER_RMERR;
  if (count < 0 || (count > 0 && !xids)) return XAER_INVAL;
  if (!c->xa.opened) return XAER_PROTO;
  QvXaBranch& xa = c->xa;
  // The whole list is read at the start of a scan and then handed out in portions: with 25
  // branches and a count of 10, the calls return 10, 10 and 5.
  if (flags & TMSTARTRSCAN) {
    xa.scan.clear();
    auto each = [](const char* gid, void* context) {
      XID xid{};
      // Identifiers that share the prefix but do not parse are left out, as no XID could be given
      // for them.
      if (QV_XaParseGid(gid, &xid)) static_cast<std::vector<XID>*>(context)->push_back(xid);
    };
    if (tpe_xa_recover(c->session->tm, kGidPrefix, each, &xa.scan, &c->session->sqlca) < 0) {
      take_failure(c);
      xa.scanning = false;
      return XAER_RMERR;
    }
    xa.scanNext = 0;
    xa.scanning = true;
  } else if (!xa.scanning) {
    return XAER_INVAL;
  }
  long n = 0;
  for (; n < count && xa.scanNext < xa.scan.size(); ++n) xids[n] = xa.scan[xa.scanNext++];
  // With the start and end flags in one call, branches beyond count are discarded, and a caller
  // that wants them has to start a new scan.
  if (flags & TMENDRSCAN) {
    xa.scanning = false;
    xa.scan.clear();
  }
  return int(n);
}

// Prepared transactions of this server end only by commit or rollback:
// there is no heuristic outcome to forget.
int QV_XaForget(BackendHandle handle, const XID*, int32_t, long) {
  return QV_Connection(handle) ? XAER_NOTA : XAER_RMERR;
}

// Every operation completes synchronously: nothing is ever waited for.
int QV_XaComplete(BackendHandle handle, int32_t*, int32_t*, int32_t, long) {
  // With no operation ever pending, a request to wait for one is out of order, hence the protocol
  // error.
  return QV_Connection(handle) ? XAER_PROTO : XAER_RMERR;
}
