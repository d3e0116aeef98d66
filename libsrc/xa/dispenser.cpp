#include "xa/dispenser.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "odbc/records.h"
#include "odbc/trace.h"
#include "odbc/driver_load.h"
#include "xa/xa_switch.h"

namespace {

constexpr KvHresult kRmFailed = int32_t(0x80044001u);

const KvDtcXaHelper* g_helper = nullptr;

// The live dispensers, for DtcShutdown.
std::mutex g_dispensersLock;
std::set<ResourceDispenser*> g_dispensers;

}  // namespace

struct ResourceDispenser {
  // The resource object the coordinator calls back; it finds its dispenser.
  struct Callback : KvDtcResource {
    ResourceDispenser* owner = nullptr;
  };
  std::atomic<unsigned long> refs{1};
  std::mutex lock;  // serialises the dispenser's operations
  Callback callback;
  Connection* conn = nullptr;  // null once the connection has gone
  int rmid = 0;
  bool opened = false;
  std::string xaInfo;
  int state = 0;
  KvDtcTransaction* transaction = nullptr;
  unsigned long cookie = 0;
  bool haveCookie = false;
  XID xid{};
  KvDtcEnlistment* enlistment = nullptr;
};

namespace {

KvHresult traced(KvHresult rc) {
  Trace_XaPrintf(true, rc < 0 ? "Call failure >>>: Returned HRESULT: %#.8lx(%s)"
                              : "Call success    : Returned HRESULT: %#.8lx(%s)",
                 static_cast<unsigned long>(static_cast<uint32_t>(rc)), HresultName(rc));
  return rc;
}

// A back-end XA call. Inside the application's call its locks are held;
// a coordinator request holds the global driver lock and the dispenser's
// lock, in that order, as an application call that reaches the dispenser
// does (see `request`). Once the connection has gone nothing is called.
template <class Op>
int backend(ResourceDispenser& d, Op&& op) {
  if (!d.conn) return XAER_RMFAIL;
  return op(static_cast<const DriverOps&>(d.conn->ops), d.conn->backendConnection);
}

// A coordinator request: the driver lock first (the back end is called
// from it), then the dispenser's own lock. The connection's gate is not
// passed: the prepared branch that closed it is the one being decided.
template <class Work>
KvHresult request(ResourceDispenser& d, Work&& work) {
  std::lock_guard driver(odbc_layer().driverLock);
  std::lock_guard guard(d.lock);
  return work();
}

// Moves the branch to a state; leaving the prepared state opens the gate.
void set_state(ResourceDispenser& d, int state) {
  if (d.state == 3 && state != 3 && d.conn) d.conn->gate.open();
  d.state = state;
}

unsigned long connection_handle(const ResourceDispenser& d) { return d.conn ? d.conn->backendConnection : 0; }

void destroy_locked(ResourceDispenser* d) {
  Trace_XaPrintf(true, "COdbcResourceDispenser::~COdbcResourceDispenser()");
  {
    std::lock_guard guard(g_dispensersLock);
    g_dispensers.erase(d);
  }
  if (d->state == 1)
    backend(*d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaEnd(h, &d->xid, d->rmid, TMFAIL); });
  if (d->opened)
    backend(*d, [&](const DriverOps& ops, BackendHandle h) {
      return ops.DRV_XaClose(h, d->xaInfo.c_str(), d->rmid, TMNOFLAGS);
    });
  set_state(*d, 0);  // a prepared branch gives the connection back
  if (d->haveCookie && g_helper) g_helper->ReleaseRMCookie(d->cookie, 1);
  delete d;
}

void destroy(ResourceDispenser* d, bool insideCall) {
  if (insideCall) return destroy_locked(d);
  std::lock_guard driver(odbc_layer().driverLock);
  destroy_locked(d);
}

unsigned long release(ResourceDispenser* d, bool insideCall) {
  Trace_XaPrintf(true, "COdbcResourceDispenser::Release(), this=%p, m_hConnect=%lX, m_cRef=%lu", static_cast<void*>(d),
                 connection_handle(*d), d->refs.load());
  unsigned long left = --d->refs;
  Trace_XaPrintf(true, "Call returned: %lu", left);
  if (left == 0) destroy(d, insideCall);
  return left;
}

unsigned long add_ref(ResourceDispenser* d) {
  Trace_XaPrintf(true, "COdbcResourceDispenser::AddRef(), this=%p, m_hConnect=%lX, m_cRef=%lu", static_cast<void*>(d),
                 connection_handle(*d), d->refs.load());
  unsigned long count = ++d->refs;
  traced(static_cast<KvHresult>(count));  // the new count where the others show their result
  return count;
}

ResourceDispenser* owner(KvDtcResource* self) { return static_cast<ResourceDispenser::Callback*>(self)->owner; }

unsigned long cb_add_ref(KvDtcResource* self) { return add_ref(owner(self)); }
unsigned long cb_release(KvDtcResource* self) { return release(owner(self), false); }

// The dispenser answers for itself and for its callback object, each time
// with a reference added.
KvHresult cb_query_interface(KvDtcResource* self, int iid, void** out) {
  Trace_XaPrintf(true, "COdbcResourceDispense::QueryInterface()");
  ResourceDispenser* d = owner(self);
  if (!out) return traced(KV_E_INVALIDARG);
  *out = nullptr;
  if (iid == KVDTC_IID_UNKNOWN) *out = d;
  else if (iid == KVDTC_IID_RESOURCE_ASYNC) *out = static_cast<KvDtcResource*>(&d->callback);
  else return traced(KV_E_NOINTERFACE);
  add_ref(d);
  return traced(KV_S_OK);
}

KvHresult prepare(ResourceDispenser& d, int singlePhase);
KvHresult cb_prepare(KvDtcResource* self, int singlePhase) {
  ResourceDispenser& d = *owner(self);
  return request(d, [&] { return prepare(d, singlePhase); });
}

KvHresult prepare(ResourceDispenser& d, int singlePhase) {
  Trace_XaPrintf(true, "CImpITransactionResourceAsync::PrepareRequest(fSinglePhase=%d)", singlePhase);
  KvHresult result = KV_S_OK;
  if (d.state == 1) {
    int rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaEnd(h, &d.xid, d.rmid, TMSUCCESS); });
    if (rc != XA_OK) result = rc == XA_RDONLY ? KV_XACT_S_READONLY : KV_E_FAIL;
    else d.state = 2;
  }
  if (d.state == 2 && result == KV_S_OK) {
    int rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaPrepare(h, &d.xid, d.rmid, TMNOFLAGS); });
    if (rc == XA_OK) {
      // No application call runs on the connection until the outcome.
      d.state = 3;
      if (d.conn) d.conn->gate.close();
    } else if (rc == XA_RDONLY) {
      result = KV_XACT_S_READONLY;
      d.state = 0;
    } else {
      result = KV_E_FAIL;
      d.state = rc == XAER_RMERR ? 2 : 0;
    }
  } else if (result == KV_S_OK) {
    result = KV_E_FAIL;  // nothing to prepare
  }
  traced(result);
  if (d.enlistment) d.enlistment->ops->PrepareRequestDone(d.enlistment, result);
  return result;
}

// Commit and abort: the outcome's XA code becomes the branch's state.
KvHresult settle(ResourceDispenser& d, int rc, bool retryStaysPrepared) {
  if (rc == XA_OK) {
    set_state(d, 0);
    return KV_S_OK;
  }
  if (retryStaysPrepared && rc == XA_RETRY) return KV_E_FAIL;
  set_state(d, rc >= XA_HEURMIX && rc <= XA_HEURHAZ ? 5 : 0);
  return KV_E_FAIL;
}

KvHresult commit(ResourceDispenser& d);
KvHresult cb_commit(KvDtcResource* self) {
  ResourceDispenser& d = *owner(self);
  return request(d, [&] { return commit(d); });
}

KvHresult commit(ResourceDispenser& d) {
  Trace_XaPrintf(true, "CImpITransactionResourceAsync::CommitRequest()");
  int rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaCommit(h, &d.xid, d.rmid, TMNOFLAGS); });
  KvHresult result = traced(settle(d, rc, true));
  if (d.enlistment) d.enlistment->ops->CommitRequestDone(d.enlistment, result);
  return result;
}

KvHresult abort(ResourceDispenser& d);
KvHresult cb_abort(KvDtcResource* self) {
  ResourceDispenser& d = *owner(self);
  return request(d, [&] { return abort(d); });
}

KvHresult abort(ResourceDispenser& d) {
  Trace_XaPrintf(true, "CImpITransactionResourceAsync::AbortRequest()");
  int rc = XA_OK;
  if (d.state == 1) {
    rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaEnd(h, &d.xid, d.rmid, TMSUCCESS); });
    if (rc == XA_OK) d.state = 2;
  }
  if (rc == XA_OK)
    rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaRollback(h, &d.xid, d.rmid, TMNOFLAGS); });
  KvHresult result = traced(settle(d, rc, false));
  if (d.enlistment) d.enlistment->ops->AbortRequestDone(d.enlistment, result);
  return result;
}

KvHresult tm_down(ResourceDispenser& d);
KvHresult cb_tm_down(KvDtcResource* self) {
  ResourceDispenser& d = *owner(self);
  return request(d, [&] { return tm_down(d); });
}

KvHresult tm_down(ResourceDispenser& d) {
  Trace_XaPrintf(true, "CImpITransactionResourceAsync::TMDown()");
  int rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaRollback(h, &d.xid, d.rmid, TMNOFLAGS); });
  return traced(rc == XA_OK ? KV_S_OK : KV_E_FAIL);
}

const KvDtcResourceOps kCallbackOps = {cb_prepare, cb_commit,  cb_abort,          cb_tm_down,
                                       cb_add_ref, cb_release, cb_query_interface};

// The file name of this driver library, upper-cased: the coordinator's
// record of which client library the resource manager speaks through.
std::string client_library_name() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DtcStartup), &info) == 0 || !info.dli_fname) return "";
  std::string name = info.dli_fname;
  name = name.substr(name.find_last_of('/') + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

KvHresult rm_connect(ResourceDispenser& d, const std::string& openString) {
  Trace_XaPrintf(true, "COdbcResourceDispenser::RMConnect()");
  d.rmid = static_cast<int>(std::clock());
  d.xaInfo = Xa_ReadXaInfo(d.conn->dsn);
  int rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaOpen(h, 1, d.xaInfo.c_str(), d.rmid, TMNOFLAGS); });
  if (rc != XA_OK) return traced(kRmFailed);
  d.opened = true;
  static const std::string library = client_library_name();
  if (library.empty()) return traced(KV_E_FAIL);
  KvHresult hr = g_helper->XARMCreate(openString.c_str(), library.c_str(), &d.cookie);
  d.haveCookie = hr >= 0;
  return traced(hr);
}

KvHresult rm_enlist(ResourceDispenser& d) {
  Trace_XaPrintf(true, "COdbcResourceDispenser::RMEnlist()");
  KvHresult hr = g_helper->ConvertTridToXID(d.transaction, d.cookie, &d.xid);
  if (hr < 0) return traced(hr);
  int rc = backend(d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaStart(h, &d.xid, d.rmid, TMNOFLAGS); });
  if (rc != XA_OK) return traced(kRmFailed);
  d.state = 1;
  return traced(g_helper->EnlistWithRM(d.cookie, d.transaction, &d.callback, &d.enlistment));
}

}  // namespace

bool DtcStartup() {
  static const bool loaded = [] {
    Trace_Open(TRACE_XA);
    void* library = dlopen("libkvdtc.so", RTLD_NOW | RTLD_GLOBAL);
    auto* entry = library ? reinterpret_cast<const KvDtcXaHelper* (*)()>(dlsym(library, "kvdtc_xa_helper")) : nullptr;
    g_helper = entry ? entry() : nullptr;
    return g_helper != nullptr;
  }();
  return loaded;
}

ResourceDispenser* Dispenser_Enlist(Connection* conn, KvDtcTransaction* transaction, const std::string& openString,
                                    KvHresult* result) {
  auto* d = new ResourceDispenser;
  Trace_XaPrintf(true, "COdbcResourceDispenser::COdbcResourceDispenser()");
  d->callback.ops = &kCallbackOps;
  d->callback.owner = d;
  d->conn = conn;
  d->transaction = transaction;
  {
    std::lock_guard guard(g_dispensersLock);
    g_dispensers.insert(d);
  }
  // Not yet seen by the coordinator until EnlistWithRM: no lock needed.
  KvHresult hr = rm_connect(*d, openString);
  if (hr >= 0) hr = rm_enlist(*d);
  *result = hr;
  if (hr >= 0) return d;
  release(d, true);
  return nullptr;
}

extern "C" void DtcShutdown() {
  std::vector<ResourceDispenser*> live;
  {
    std::lock_guard guard(g_dispensersLock);
    live.assign(g_dispensers.begin(), g_dispensers.end());
  }
  std::lock_guard driver(odbc_layer().driverLock);
  for (ResourceDispenser* d : live) {
    Connection* conn = nullptr;
    {
      std::lock_guard guard(d->lock);
      conn = d->conn;
    }
    // Only the connections' references are this library's to give up; the
    // coordinator gives up its own.
    if (!conn || conn->enlistment != d) continue;
    conn->enlistment = nullptr;
    Dispenser_ReleaseByConnection(d);
  }
  Trace_Close(TRACE_XA);
}

int Dispenser_State(ResourceDispenser* d) {
  std::lock_guard guard(d->lock);
  return d->state;
}

void Dispenser_ReleaseByConnection(ResourceDispenser* d) {
  {
    std::lock_guard guard(d->lock);
    if (d->refs > 1) {
      // The coordinator still holds it: end an active branch now, while
      // the connection exists, and fail whatever it asks later.
      if (d->state == 1)
        backend(*d, [&](const DriverOps& ops, BackendHandle h) { return ops.DRV_XaEnd(h, &d->xid, d->rmid, TMFAIL); });
      if (d->opened)
        backend(*d, [&](const DriverOps& ops, BackendHandle h) {
          return ops.DRV_XaClose(h, d->xaInfo.c_str(), d->rmid, TMNOFLAGS);
        });
      d->state = d->state == 1 ? 0 : d->state;
      d->opened = false;
      d->conn = nullptr;
    }
  }
  release(d, true);
}

const char* HresultName(KvHresult value) {
  static const std::pair<KvHresult, const char*> names[] = {
      {KV_S_OK, "S_OK"},
      {KV_XACT_S_READONLY, "XACT_S_READONLY"},
      {KV_E_FAIL, "E_FAIL"},
      {KV_E_INVALIDARG, "E_INVALIDARG"},
      {KV_XACT_E_NOTRANSACTION, "XACT_E_NOTRANSACTION"},
      {KV_XACT_E_ABORTED, "XACT_E_ABORTED"},
      {KV_XACT_E_INDOUBT, "XACT_E_INDOUBT"},
      {int32_t(0x80004001u), "E_NOTIMPL"},
      {KV_E_NOINTERFACE, "E_NOINTERFACE"},
      {int32_t(0x8000FFFFu), "E_UNEXPECTED"},
      {int32_t(0x8007000Eu), "E_OUTOFMEMORY"},
      {int32_t(0x80044002u), "E_KVA_DSN2HNDL_FAIL"},
  };
  for (const auto& [code, name] : names)
    if (code == value) return name;
  return "Unknown!";
}
