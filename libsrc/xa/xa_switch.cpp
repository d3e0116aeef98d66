/*
 * Gives each thread its own resource manager connection and runs XA operations on it. An open
 * parses xaInfo, connects through the ODBC entry points, finds the driver's Connection behind the
 * handle, runs the back end's XA open and stores the result as a binding keyed by thread id. The
 * branch entries look that binding up by thread and rmid and hand the operation to Xa_Call, so an
 * open must have succeeded on the same thread first. Close removes the binding and drops the
 * connection. One lock guards the bindings and the counted ODBC environment, and it is not held
 * during back-end XA calls.
 */
#include "xa/xa_switch.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>

#include "odbc/conn_string.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/records.h"
#include "odbc/trace.h"
#include "platform/installer.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "xa/xa_call.h"

namespace {

int switch_open(char* xaInfo, int rmid, long flags);
int switch_close(char* xaInfo, int rmid, long flags);
int switch_start(XID* xid, int rmid, long flags);
int switch_end(XID* xid, int rmid, long flags);
int switch_rollback(XID* xid, int rmid, long flags);
int switch_prepare(XID* xid, int rmid, long flags);
int switch_commit(XID* xid, int rmid, long flags);
int switch_recover(XID* xids, long count, int rmid, long flags);
int switch_forget(XID* xid, int rmid, long flags);
int switch_complete(int* handle, int* result, int rmid, long flags);

// A thread's open resource manager: the switch's own connection.
struct XaThreadBinding {
  int rmid = 0;
  // Kept exactly as the open received it, because switch_close accepts only the same text.
  std::string xaInfo;
  // Null marks an empty binding; switch_open uses this to tell a fresh slot from one it replaces.
  SQLHDBC dbc = SQL_NULL_HDBC;
  Connection* conn = nullptr;
};

// The switch's environment, shared by every open resource manager.
struct SwitchState {
  kv::platform::RankedMutex lock{kv::platform::LockRank::XaSwitch, "XA switch"};
  SQLHENV env = SQL_NULL_HENV;
  // One use per connection handle, taken before it is allocated and given back by drop_connection.
  int envUsers = 0;
  std::map<long, XaThreadBinding> bindings;  // by thread id
};

SwitchState& state() {
  static auto* s = new SwitchState;  // never destroyed: a manager may call at exit
  return *s;
}

using Guard = std::lock_guard<kv::platform::RankedMutex>;

void open_trace() {
  static std::once_flag once;
  std::call_once(once, [] { Trace_Open(TRACE_XA); });
}

// Returns rc unchanged, so an entry can trace and return in one expression.
int traced_result(const char* entry, int rc) {
  Trace_XaPrintf(true, "%s: Call returned: %s(%d)", entry, XaCodeName(rc), rc);
  return rc;
}

// Counts a use only on success. A caller that gets SQL_NULL_HENV must not call
// release_environment, or the count would drop below the real number of users.
SQLHENV acquire_environment() {
  SwitchState& s = state();
  Guard guard(s.lock);
  if (s.env == SQL_NULL_HENV) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return SQL_NULL_HENV;
    // ODBC requires the version to be set before a connection handle can be allocated on the
    // environment. The handle is stored in the shared state only after this succeeds.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      return SQL_NULL_HENV;
    }
    s.env = env;
  }
  ++s.envUsers;
  return s.env;
}

void release_environment() {
  SwitchState& s = state();
  Guard guard(s.lock);
  // With two connections open the count goes 2 to 1 on the first release and the environment
  // stays; the second release reaches 0 and frees it, and a later open allocates a new one.
  if (--s.envUsers > 0 || s.env == SQL_NULL_HENV) return;
  SQLFreeHandle(SQL_HANDLE_ENV, s.env);
  s.env = SQL_NULL_HENV;
}

// The order is fixed by ODBC: disconnect, free the connection, and only then let go of the
// environment. Takes the state lock through release_environment, so it must not be called with
// that lock held.
void drop_connection(SQLHDBC dbc, bool connected) {
  if (connected) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  release_environment();
}

// The driver's record behind one of its own connection handles.
Connection* record_of(SQLHDBC dbc) {
  uint32_t value = 0;
  if (!Handle_FromSql(dbc, &value)) return nullptr;
  return static_cast<Connection*>(HM_Lookup(&odbc_layer().connections, value));
}

// The calling thread's binding when it carries rmid; copied out, so no
// lock is held while the back end works.
bool binding_of(int rmid, XaThreadBinding* out) {
  SwitchState& s = state();
  Guard guard(s.lock);
  auto it = s.bindings.find(kv::platform::thread_id());
  // A thread bound to rmid 1 that asks for rmid 2 gets false, the same as a thread with no
  // binding, and *out stays untouched.
  if (it == s.bindings.end() || it->second.rmid != rmid) return false;
  *out = it->second;
  return true;
}

// One of the entries that work on a branch: the thread's binding selects
// the connection, the back-end operation runs inside its XA lock.
template <class Op>
int on_binding(const char* entry, int rmid, Op&& op) {
  XaThreadBinding binding;
  if (!binding_of(rmid, &binding)) return traced_result(entry, XAER_RMERR);
  // The back end's result goes back to the caller unaltered. Capturing op by reference is sound
  // because Xa_Call runs it before returning.
  return traced_result(entry, Xa_Call(*binding.conn, [&](const DriverOps& ops, BackendHandle h) { return op(ops, h); }));
}

// Each step that fails undoes what the earlier ones acquired, and the thread's binding changes
// only at the end. A failed open therefore leaves an earlier binding of the thread in place.
int switch_open(char* xaInfo, int rmid, long flags) {
  open_trace();
  const std::string dsn = Xa_DsnOf(xaInfo);
  if (dsn.empty()) {
    Trace_XaPrintf(true, "xa_switch_open(***, %d, %lX)", rmid, static_cast<unsigned long>(flags));
    Trace_XaPrintf(false, "xa_switch_open: invalid xaInfo string format");
    return traced_result("xa_switch_open", XAER_RMERR);
  }
  Trace_XaPrintf(true, "xa_switch_open(%s, %d, %lX)", dsn.c_str(), rmid, static_cast<unsigned long>(flags));
  SQLHENV env = acquire_environment();
  if (env == SQL_NULL_HENV) return traced_result("xa_switch_open", XAER_RMERR);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    release_environment();
    return traced_result("xa_switch_open", XAER_RMERR);
  }
  std::string connectString = Xa_ConnectString(xaInfo);
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of asking a user for
  // the rest.
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connectString.data()), SQL_NTS, out,
                                      sizeof out,
                                      &outLength, SQL_DRIVER_NOPROMPT))) {
    drop_connection(dbc, false);
    return traced_result("xa_switch_open", XAER_RMERR);
  }
  Connection* conn = record_of(dbc);
  // The XA capability is known only from the connected record, so this check has to follow the
  // connect and must disconnect on failure.
  if (!conn || !conn->caps.xa) {
    if (conn) Trace_XaPrintf(false, "Agent does not support XA");
    drop_connection(dbc, true);
    return traced_result("xa_switch_open", XAER_RMERR);
  }
  // The back end's open receives the data source's XaInfo setting, not the connection string the
  // caller passed.
  const std::string rmInfo = Xa_ReadXaInfo(dsn);
  int rc = Xa_Call(*conn, [&](const DriverOps& ops, BackendHandle h) {
    return ops.DRV_XaOpen(h, 1, rmInfo.c_str(), rmid, flags);
  });
  if (rc != XA_OK) {
    drop_connection(dbc, true);
    // Negative codes pass through, so -7 stays -7. A positive code is not an open error a caller
    // would expect, so 3, for example, is turned into XAER_RMERR.
    return traced_result("xa_switch_open", rc < 0 ? rc : XAER_RMERR);
  }
  XaThreadBinding binding{rmid, xaInfo, dbc, conn};
  XaThreadBinding replaced;
  {
    SwitchState& s = state();
    Guard guard(s.lock);
    XaThreadBinding& slot = s.bindings[kv::platform::thread_id()];
    // The old binding is copied out here and dropped after the guard ends, because drop_connection
    // takes this same lock again. A slot just created by operator[] has a null dbc, so nothing is
    // dropped then.
    replaced = slot;
    slot = binding;
  }
  // A second open on a thread replaces its resource manager.
  if (replaced.dbc != SQL_NULL_HDBC) drop_connection(replaced.dbc, true);
  return traced_result("xa_switch_open", XA_OK);
}

int switch_close(char* xaInfo, int rmid, long flags) {
  open_trace();
  const std::string dsn = Xa_DsnOf(xaInfo);
  if (dsn.empty()) {
    Trace_XaPrintf(true, "xa_switch_close(***, %d, %lX)", rmid, static_cast<unsigned long>(flags));
    Trace_XaPrintf(false, "xa_switch_close: invalid xaInfo string format");
    return traced_result("xa_switch_close", XAER_RMERR);
  }
  Trace_XaPrintf(true, "xa_switch_close(%s, %d, %lX)", dsn.c_str(), rmid, static_cast<unsigned long>(flags));
  XaThreadBinding binding;
  // The comparison is on the exact text: "DSN=a" does not close what "dsn=a" opened. xaInfo cannot
  // be null here, since a name was just read from it.
  if (!binding_of(rmid, &binding) || binding.xaInfo != xaInfo) return traced_result("xa_switch_close", XAER_RMERR);
  int rc = Xa_Call(*binding.conn, [&](const DriverOps& ops, BackendHandle h) {
    return ops.DRV_XaClose(h, xaInfo, rmid, flags);
  });
  {
    // The binding goes whatever the back end's close answered; its code is still returned, but the
    // thread has no resource manager afterwards.
    SwitchState& s = state();
    Guard guard(s.lock);
    s.bindings.erase(kv::platform::thread_id());
  }
  drop_connection(binding.dbc, true);
  return traced_result("xa_switch_close", rc);
}

// Generates the entries that share the (xid, rmid, flags) signature. The entry argument must be a
// string literal, as it is joined to the trace format, and op must name a DriverOps member.
#define KV_XID_ENTRY(fn, entry, op)                                                                  \
  int fn(XID* xid, int rmid, long flags) {                                                           \
    open_trace();                                                                                    \
    Trace_XaPrintf(true, entry "(%p, %d, %lX)", static_cast<void*>(xid), rmid,                      \
                   static_cast<unsigned long>(flags));                                               \
    return on_binding(entry, rmid, [&](const DriverOps& ops, BackendHandle h) { return ops.op(h, xid, rmid, flags); }); \
  }
KV_XID_ENTRY(switch_start, "xa_switch_start", DRV_XaStart)
KV_XID_ENTRY(switch_end, "xa_switch_end", DRV_XaEnd)
KV_XID_ENTRY(switch_rollback, "xa_switch_rollback", DRV_XaRollback)
KV_XID_ENTRY(switch_prepare, "xa_switch_prepare", DRV_XaPrepare)
KV_XID_ENTRY(switch_commit, "xa_switch_commit", DRV_XaCommit)
KV_XID_ENTRY(switch_forget, "xa_switch_forget", DRV_XaForget)
#undef KV_XID_ENTRY

int switch_recover(XID* xids, long count, int rmid, long flags) {
  open_trace();
  Trace_XaPrintf(true, "xa_switch_recover(%p, %ld, %d, %lX)", static_cast<void*>(xids), count, rmid,
                 static_cast<unsigned long>(flags));
  // A result of zero or more is the number of XIDs written to xids, not a status, so it must reach
  // the caller unchanged.
  return on_binding("xa_switch_recover", rmid, [&](const DriverOps& ops, BackendHandle h) {
    return ops.DRV_XaRecover(h, xids, count, rmid, flags);
  });
}

int switch_complete(int* handle, int* result, int rmid, long flags) {
  open_trace();
  Trace_XaPrintf(true, "xa_switch_complete(%d,, %d, %lX)", handle ? *handle : 0, rmid,
                 static_cast<unsigned long>(flags));
  return on_binding("xa_switch_complete", rmid, [&](const DriverOps& ops, BackendHandle h) {
    // The back end works on 32-bit locals, which lets the caller pass null for either pointer: a
    // null handle is read as 0 and a null result is not written.
    int32_t value = handle ? *handle : 0, word = 0;
    int rc = ops.DRV_XaComplete(h, &value, &word, rmid, flags);
    if (result) *result = word;
    return rc;
  });
}

}  // namespace

// The initializers are positional and must follow the member order of xa_switch_t. Default
// visibility keeps the symbol findable with dlsym, which is how the recovery code reaches it.
__attribute__((visibility("default"))) xa_switch_t kestrova_xa_switch = {
    "KESTROVA",      0,
    0,               switch_open,   switch_close,  switch_start,  switch_end,    switch_rollback,
    switch_prepare,  switch_commit, switch_recover, switch_forget, switch_complete,
};

const char* XaCodeName(int code) {
  static const std::pair<int, const char*> names[] = {
      {XA_OK, "XA_OK"},           {XA_RDONLY, "XA_RDONLY"},         {XA_RETRY, "XA_RETRY"},
      {XA_HEURMIX, "XA_HEURMIX"}, {XA_HEURRB, "XA_HEURRB"},         {XA_HEURCOM, "XA_HEURCOM"},
      {XA_HEURHAZ, "XA_HEURHAZ"}, {XA_NOMIGRATE, "XA_NOMIGRATE"},   {XA_RBROLLBACK, "XA_RBROLLBACK"},
      {XA_RBCOMMFAIL, "XA_RBCOMMFAIL"}, {XA_RBDEADLOCK, "XA_RBDEADLOCK"}, {XA_RBINTEGRITY, "XA_RBINTEGRITY"},
      {XA_RBPROTO, "XA_RBPROTO"}, {XA_RBTIMEOUT, "XA_RBTIMEOUT"},   {XA_RBTRANSIENT, "XA_RBTRANSIENT"},
      {XAER_ASYNC, "XAER_ASYNC"}, {XAER_RMERR, "XAER_RMERR"},       {XAER_NOTA, "XAER_NOTA"},
      {XAER_INVAL, "XAER_INVAL"}, {XAER_PROTO, "XAER_PROTO"},       {XAER_RMFAIL, "XAER_RMFAIL"},
      {XAER_DUPID, "XAER_DUPID"}, {XAER_OUTSIDE, "XAER_OUTSIDE"},
  };
  // A code without a table entry gives "Unknown" rather than null, so the result can go straight
  // into a %s format.
  for (const auto& [value, name] : names)
    if (value == code) return name;
  return "Unknown";
}

namespace {

// The casts to unsigned char matter: std::isspace is undefined for negative char values, which
// bytes above 127 can be. Text of blanks alone becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

bool is_dsn_key(const std::string& key) { return strcasecmp(trimmed(key).c_str(), "DSN") == 0; }

}  // namespace

std::string Xa_DsnOf(const char* xaInfo) {
  if (!xaInfo) return "";
  // The first DSN key decides, whatever its case or surrounding blanks, even if its value is
  // empty. The value is trimmed before it is cut to 255 characters, so blanks do not use up the
  // limit.
  for (const auto& [key, value] : ConnStr_Parse(xaInfo))
    if (is_dsn_key(key)) return trimmed(value).substr(0, 255);
  return "";
}

// Writes the DSN first and skips every DSN pair of the input, so the result names the same source
// that was traced. Other values are passed on untrimmed, because blanks in a password may count.
std::string Xa_ConnectString(const char* xaInfo) {
  std::string out;
  ConnStr_Append(out, "DSN", Xa_DsnOf(xaInfo));
  for (const auto& [key, value] : ConnStr_Parse(xaInfo ? xaInfo : ""))
    if (!is_dsn_key(key)) ConnStr_Append(out, trimmed(key), value);
  return out;
}

std::string Xa_ReadXaInfo(const std::string& dsn) {
  std::optional<std::string> value = kv::platform::installer::profile_string(dsn, "XaInfo");
  // A value of 256 characters or more is treated as absent rather than cut; 255 still passes.
  if (!value || value->size() >= 256) return "";
  return *value;
}
