#include "platform/dtc/dtc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/dtc/decision_log.h"

struct KvDtcTransaction {
  // One enlisted resource: the coordinator's record of it doubles as the
  // enlistment the resource answers through.
  struct Branch : KvDtcEnlistment {
    KvDtcResource* resource = nullptr;
    unsigned long cookie = 0;
    KvHresult answer = 0;
    bool answered = false;
  };
  unsigned char id[16] = {};
  std::vector<Branch*> branches;
  bool prepared = false;  // phase one done (stopped after it)
  bool logged = false;    // the log has its prepare record
  bool decided = false;   // the log has its commit decision
  bool ended = false;
  int hook = 0;
  int hookBranch = -1;
};

namespace {

using Branch = KvDtcTransaction::Branch;

std::mutex g_lock;  // transactions, their branches and the cookie counter
std::set<KvDtcTransaction*> g_transactions;
unsigned long g_nextCookie = 1;

KvHresult answered(KvDtcEnlistment* self, KvHresult result) {
  std::lock_guard guard(g_lock);
  auto* b = static_cast<Branch*>(self);
  b->answer = result;
  b->answered = true;
  return KV_S_OK;
}

const KvDtcEnlistmentOps kEnlistmentOps = {answered, answered, answered};

bool known(KvDtcTransaction* t) {
  std::lock_guard guard(g_lock);
  return t && g_transactions.count(t) != 0;
}

// Sends one request to a branch and reads its answer through the
// enlistment (a resource that returns without answering failed).
template <class Request>
KvHresult ask(Branch* b, Request&& request) {
  {
    std::lock_guard guard(g_lock);
    b->answered = false;
  }
  KvHresult rc = request(b->resource);
  std::lock_guard guard(g_lock);
  if (rc < 0) return rc;
  return b->answered ? b->answer : KV_E_FAIL;
}

void drop_branches(KvDtcTransaction* t) {
  std::vector<Branch*> branches;
  {
    std::lock_guard guard(g_lock);
    branches.swap(t->branches);
  }
  for (Branch* b : branches) {
    b->resource->ops->Release(b->resource);
    delete b;
  }
}

kvdtc::TransactionId id_of(const KvDtcTransaction* t) {
  kvdtc::TransactionId id{};
  std::copy(std::begin(t->id), std::end(t->id), id.begin());
  return id;
}

KvHresult abort_all(KvDtcTransaction* t, const Branch* skip) {
  for (Branch* b : t->branches)
    if (b != skip) ask(b, [](KvDtcResource* r) { return r->ops->AbortRequest(r); });
  drop_branches(t);
  t->ended = true;
  if (t->logged) kvdtc::Log_Write(kvdtc::Record::End, id_of(t));
  return KV_XACT_E_ABORTED;
}

// The protocol, run on the coordinator's thread.
KvHresult two_phase(KvDtcTransaction* t) {
  if (!t->prepared) {
    // Logged before any branch prepares: a start after a crash finds the
    // branches this transaction may have left prepared.
    if (!kvdtc::Log_Write(kvdtc::Record::Prepare, id_of(t))) return abort_all(t, nullptr);
    t->logged = true;
    for (size_t i = 0; i < t->branches.size(); ++i) {
      Branch* b = t->branches[i];
      const bool fail = t->hook == KVDTC_FAIL_PREPARE && t->hookBranch == int(i);
      KvHresult rc = fail ? KV_E_FAIL : ask(b, [](KvDtcResource* r) { return r->ops->PrepareRequest(r, 0); });
      if (rc < 0) return abort_all(t, fail ? nullptr : b);
    }
    t->prepared = true;
    if (t->hook == KVDTC_STOP_AFTER_PREPARE) {
      t->hook = 0;
      return KV_XACT_S_STOPPED;
    }
    if (t->hook == KVDTC_FORGET_AFTER_PREPARE) {
      // The coordinator "fails" here: the branches stay prepared, in doubt.
      drop_branches(t);
      t->ended = true;
      return KV_XACT_E_INDOUBT;
    }
  }
  if (!t->decided) {
    // The decision is on disk before any branch hears of it; unlogged, the
    // transaction rolls back, which is what a start after a crash does.
    if (!kvdtc::Log_Write(kvdtc::Record::Commit, id_of(t))) return abort_all(t, nullptr);
    t->decided = true;
    if (t->hook == KVDTC_STOP_AFTER_DECISION) {
      t->hook = 0;
      return KV_XACT_S_STOPPED;
    }
  }
  KvHresult result = KV_S_OK;
  for (Branch* b : t->branches)
    if (ask(b, [](KvDtcResource* r) { return r->ops->CommitRequest(r); }) < 0) result = KV_E_FAIL;
  drop_branches(t);
  t->ended = true;
  // A branch that failed its commit stays for the start after this one.
  if (result == KV_S_OK) kvdtc::Log_Write(kvdtc::Record::End, id_of(t));
  return result;
}

template <class Work>
KvHresult on_coordinator_thread(Work&& work) {
  KvHresult rc = KV_E_FAIL;
  std::thread([&] { rc = work(); }).join();
  return rc;
}

KvHresult xarm_create(const char*, const char*, unsigned long* cookie) {
  if (!cookie) return KV_E_INVALIDARG;
  std::lock_guard guard(g_lock);
  *cookie = g_nextCookie++;
  return KV_S_OK;
}

KvHresult convert_trid(KvDtcTransaction* t, unsigned long cookie, XID* xid) {
  if (!xid) return KV_E_INVALIDARG;
  if (!known(t)) return KV_XACT_E_NOTRANSACTION;
  // gtrid: the transaction's id; bqual: the resource manager's cookie, so
  // every enlisted connection has a branch of its own.
  XID out{};
  out.formatID = 0x4B56;
  out.gtrid_length = sizeof t->id;
  out.bqual_length = sizeof cookie;
  std::memcpy(out.data, t->id, sizeof t->id);
  std::memcpy(out.data + sizeof t->id, &cookie, sizeof cookie);
  *xid = out;
  return KV_S_OK;
}

KvHresult enlist_with_rm(unsigned long cookie, KvDtcTransaction* t, KvDtcResource* resource,
                         KvDtcEnlistment** enlistment) {
  if (!resource || !enlistment) return KV_E_INVALIDARG;
  std::lock_guard guard(g_lock);
  if (!g_transactions.count(t) || t->ended || t->prepared) return KV_XACT_E_NOTRANSACTION;
  // The resource's transaction-resource interface, with a reference of the
  // coordinator's own.
  void* callback = nullptr;
  if (KvHresult hr = resource->ops->QueryInterface(resource, KVDTC_IID_RESOURCE_ASYNC, &callback); hr < 0)
    return hr;
  auto* b = new Branch;
  b->ops = &kEnlistmentOps;
  b->resource = static_cast<KvDtcResource*>(callback);
  b->cookie = cookie;
  t->branches.push_back(b);
  *enlistment = b;
  return KV_S_OK;
}

void release_cookie(unsigned long, int) {}

const KvDtcXaHelper kHelper = {xarm_create, convert_trid, enlist_with_rm, release_cookie};

}  // namespace

extern "C" {

const KvDtcXaHelper* kvdtc_xa_helper(void) { return &kHelper; }

KvHresult kvdtc_startup(const KvDtcResourceManager* managers, int count) {
  return kvdtc::Log_Recover(managers, count);
}

KvDtcTransaction* kvdtc_begin(void) {
  auto* t = new KvDtcTransaction;
  std::random_device random;
  for (unsigned char& byte : t->id) byte = static_cast<unsigned char>(random());
  std::lock_guard guard(g_lock);
  g_transactions.insert(t);
  return t;
}

KvHresult kvdtc_commit(KvDtcTransaction* t) {
  if (!known(t) || t->ended) return KV_XACT_E_NOTRANSACTION;
  return on_coordinator_thread([t] { return two_phase(t); });
}

KvHresult kvdtc_abort(KvDtcTransaction* t) {
  if (!known(t) || t->ended) return KV_XACT_E_NOTRANSACTION;
  on_coordinator_thread([t] { return abort_all(t, nullptr); });
  return KV_S_OK;
}

void kvdtc_release(KvDtcTransaction* t) {
  {
    std::lock_guard guard(g_lock);
    if (!g_transactions.erase(t)) return;
  }
  // Branches never decided: the coordinator goes away, so they roll back.
  if (!t->ended && !t->branches.empty())
    on_coordinator_thread([t] { return abort_all(t, nullptr); });
  drop_branches(t);
  delete t;
}

KvHresult kvdtc_set_hook(KvDtcTransaction* t, int hook, int branch) {
  if (!known(t)) return KV_XACT_E_NOTRANSACTION;
  std::lock_guard guard(g_lock);
  t->hook = hook;
  t->hookBranch = branch;
  return KV_S_OK;
}

}  // extern "C"
