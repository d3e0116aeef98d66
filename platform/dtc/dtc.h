// kvdtc: a stand-in distributed transaction coordinator for this platform,
// which has none. One shared library (libkvdtc.so), so the application and
// the driver it loads meet one instance.
//
// The application begins a transaction (its address is the value of
// SQL_ATTR_ENLIST_IN_DTC), commits or aborts it and releases it. The driver
// reaches the coordinator through kvdtc_xa_helper(): it registers each
// enlisted connection as a resource manager, asks for the XA identifier of
// its branch and enlists a callback object, whose prepare, commit and abort
// requests the coordinator sends from a thread of its own during the
// two-phase commit; the resource answers each through its enlistment.
//
// Decisions are logged, so that a transaction a process left between the
// phases (killed, crashed) is resolved at a later start: before phase one
// the coordinator writes "prepare <id>", once every branch prepared the
// decision "commit <id>", after phase two "end <id>", each forced to disk.
// The log is coordinator-<pid>.log in the directory KVDTC_LOG_DIR names
// (else $XDG_STATE_HOME/kvdtc, else ~/.local/state/kvdtc), locked while its
// process lives; it holds transaction ids only, never a connection string.
// kvdtc_startup resolves the logs of processes that ended. All calls are C;
// results are 32-bit status codes (negative: failure).
#pragma once

#include <cstdint>

#include "xa/xa_types.h"

extern "C" {

using KvHresult = int32_t;

inline constexpr KvHresult KV_S_OK = 0;
inline constexpr KvHresult KV_XACT_S_READONLY = 0x0004D002;
inline constexpr KvHresult KV_E_FAIL = int32_t(0x80004005u);
inline constexpr KvHresult KV_E_INVALIDARG = int32_t(0x80070057u);
inline constexpr KvHresult KV_XACT_E_NOTRANSACTION = int32_t(0x8004D00Eu);
inline constexpr KvHresult KV_XACT_E_ABORTED = int32_t(0x8004D019u);
inline constexpr KvHresult KV_XACT_E_INDOUBT = int32_t(0x8004D016u);
// kvdtc_commit stopped after phase one (a test hook): commit again to finish.
inline constexpr KvHresult KV_XACT_S_STOPPED = 0x0004D0F0;

struct KvDtcTransaction;

// The driver's callback object for one enlistment.
struct KvDtcResource;
struct KvDtcResourceOps {
  KvHresult (*PrepareRequest)(KvDtcResource* self, int singlePhase);
  KvHresult (*CommitRequest)(KvDtcResource* self);
  KvHresult (*AbortRequest)(KvDtcResource* self);
  KvHresult (*TMDown)(KvDtcResource* self);
  unsigned long (*AddRef)(KvDtcResource* self);
  unsigned long (*Release)(KvDtcResource* self);
  // The object answering interface `iid` (KVDTC_IID_...), with a reference
  // added; E_NOINTERFACE for another interface, E_INVALIDARG for no `out`.
  KvHresult (*QueryInterface)(KvDtcResource* self, int iid, void** out);
};
enum : int {
  KVDTC_IID_UNKNOWN = 0,         // the resource dispenser itself
  KVDTC_IID_RESOURCE_ASYNC = 1,  // the callback object (a KvDtcResource)
};
inline constexpr KvHresult KV_E_NOINTERFACE = int32_t(0x80004002u);
struct KvDtcResource {
  const KvDtcResourceOps* ops;
};

// The coordinator's side of an enlistment: where the resource answers.
struct KvDtcEnlistment;
struct KvDtcEnlistmentOps {
  KvHresult (*PrepareRequestDone)(KvDtcEnlistment* self, KvHresult result);
  KvHresult (*CommitRequestDone)(KvDtcEnlistment* self, KvHresult result);
  KvHresult (*AbortRequestDone)(KvDtcEnlistment* self, KvHresult result);
};
struct KvDtcEnlistment {
  const KvDtcEnlistmentOps* ops;
};

// What the driver calls.
struct KvDtcXaHelper {
  // Registers a resource manager; the cookie names it in the calls below.
  KvHresult (*XARMCreate)(const char* openString, const char* clientLibrary, unsigned long* cookie);
  // The XID of the resource manager's branch of a transaction.
  KvHresult (*ConvertTridToXID)(KvDtcTransaction* transaction, unsigned long cookie, XID* xid);
  // Enlists the resource (one reference is taken) in the transaction.
  KvHresult (*EnlistWithRM)(unsigned long cookie, KvDtcTransaction* transaction, KvDtcResource* resource,
                            KvDtcEnlistment** enlistment);
  void (*ReleaseRMCookie)(unsigned long cookie, int normal);
};
const KvDtcXaHelper* kvdtc_xa_helper(void);

// A resource manager the coordinator's transactions used: the driver library
// that exports the XA switch "kestrova_xa_switch" and the xa_info its
// xa_open takes ("DSN=...;UID=...;PWD=...").
struct KvDtcResourceManager {
  const char* library;
  const char* xaInfo;
};

// The coordinator's start: the logs of coordinators whose process ended
// are resolved through each resource manager's xa_recover: a branch of a
// logged transaction is committed where the commit decision was logged and
// rolled back otherwise; branches of transactions not in those logs (other
// coordinators', live ones) are left alone. A log is removed once every
// resource manager was asked and every outcome applied. KV_S_OK when no
// transaction is left in doubt; KV_XACT_E_INDOUBT when a log stays (a
// resource manager could not be opened or an outcome failed): a later start
// tries again.
KvHresult kvdtc_startup(const KvDtcResourceManager* managers, int count);

// What the application calls. An unknown transaction answers
// KV_XACT_E_NOTRANSACTION.
KvDtcTransaction* kvdtc_begin(void);
// Two-phase commit: KV_S_OK when every branch committed; KV_XACT_E_ABORTED
// when a branch failed its prepare, or the log could not take the prepare
// or commit record, and every branch was rolled back.
KvHresult kvdtc_commit(KvDtcTransaction* transaction);
KvHresult kvdtc_abort(KvDtcTransaction* transaction);
void kvdtc_release(KvDtcTransaction* transaction);

// Test hooks of one transaction.
enum : int {
  KVDTC_STOP_AFTER_PREPARE = 1,    // commit returns KV_XACT_S_STOPPED after phase one
  KVDTC_FORGET_AFTER_PREPARE = 2,  // commit drops the branches after phase one (in doubt)
  KVDTC_FAIL_PREPARE = 3,          // the branch enlisted `branch`-th (from 0) fails its prepare
  KVDTC_STOP_AFTER_DECISION = 4,   // commit logs its decision, then returns KV_XACT_S_STOPPED
};
KvHresult kvdtc_set_hook(KvDtcTransaction* transaction, int hook, int branch);

}  // extern "C"
