// The DEVEVOZA entries of the transaction steps, the log line, the stop
// reset and flush, and the small entries that need no other subsystem. A
// local connection calls the storage manager with its context; the calls
// marked counted raise the connection's active-call count around them.
#include "devevoza/dbaccess/devevoza_entries.h"

#include <cstring>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/dbaccess/startup_values.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/transactions.h"
#include "devevoza/runtime/records.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"

namespace {

// The current connection and its dispatch fields; the entries run only
// with a slot's connection current.
struct Current {
  DbConnectRecord* record;
  DbSlotConnection* state;
  bool remote() const { return record->remote; }
  bool inTransaction() const { return state->mode & kConnInTransaction; }
};

bool current(Current& out) {
  out.record = dbCurrent().connection;
  out.state = dbCurrentConnection();
  return out.record && out.state;
}

// A storage-manager call counted in the connection's active calls.
template <typename Call>
int counted(const Current& c, Call call) {
  ++c.state->activeCalls;
  int result = call();
  --c.state->activeCalls;
  return result;
}

// A remote connection's network connection is its slot's.
int netOf() { return dbCurrent().number; }

bool endsWait() { return dbRemoteEndsWait(netOf()); }

// The local forms of the entries built for remote databases first.
[[noreturn]] void remoteNotBuiltLocally(const char* entry) { dbEntryNotBuilt("DEVEVOZA", entry); }

// The remote transaction end kinds.
constexpr int kEndCommit = 65;
constexpr int kEndUndo = 82;

// A failed end step is reported unless the database is shutting down.
void reportEndFailure(const Current& c, int status) {
  if (status != 0 && dsmCtxShutdownState(c.record->dsm) == 0) msgn(kMsgCommitFailed, {status});
}

// The -z1 and -z2 settings end the session after a commit step.
void fatalAfterCommit(const Current& c, const char* flag) {
  if (dbaccess::dbConnectionFlag(c.record, flag)) drexit(kExitError, kExitError);
}

}  // namespace

namespace dvzentry {

int dbTypeInit() {
  dbTypeState().registered = 1;
  return 0;
}

int dbBeginTransaction() {
  Current c;
  if (!current(c)) return 0;
  if (c.remote())
    ncrBegin(netOf());
  else
    counted(c, [&] { return tmBeginTransaction(c.record->dsm); });
  c.state->mode |= kConnInTransaction;
  return 0;
}

// The transaction manager takes a coordinator record: the coordinator's
// transaction number, in and out, without a name.
static int twoPhaseStep(DsmContext* context, int step, int32_t* transaction) {
  TmCoordinator record{};
  if (transaction != nullptr) record.transaction = *transaction;
  const int status = tmEndTransaction(context, step, transaction != nullptr ? &record : nullptr, 0);
  if (transaction != nullptr) *transaction = record.transaction;
  return status;
}

int dbPhase1Send(int32_t* transaction) {
  Current c;
  if (!current(c) || !c.inTransaction()) return 0;
  if (c.remote())
    return ncrTransactionEnd(netOf(), kNcEndPrepare, 0, endsWait(), transaction ? *transaction : -2, nullptr);
  return counted(c, [&] { return twoPhaseStep(c.record->dsm, kTmPrepare, transaction); });
}

int dbPhase1Finish(int32_t* transaction) {
  Current c;
  if (!current(c) || !c.inTransaction()) return 0;
  if (c.remote()) return ncrPhaseCollect(netOf(), 1, endsWait(), transaction);
  return counted(c, [&] { return twoPhaseStep(c.record->dsm, kTmMarkPrepared, transaction); });
}

int dbPhase2Send() {
  Current c;
  if (!current(c)) return 0;
  fatalAfterCommit(c, "-z1");
  if (c.remote() && c.inTransaction()) ncrTransactionEnd(netOf(), kEndCommit, 0, endsWait(), -2, nullptr);
  return 0;
}

int dbPhase2Finish() {
  Current c;
  if (!current(c) || !c.inTransaction()) return 0;
  c.state->mode &= ~kConnInTransaction;
  if (c.remote()) {
    const int status = ncrPhaseCollect(netOf(), 2, endsWait(), nullptr);
    fatalAfterCommit(c, "-z2");
    return status;
  }
  int level = 0;
  int status = dsmTransaction(c.record->dsm, &level, 65, nullptr, nullptr);
  reportEndFailure(c, status);
  fatalAfterCommit(c, "-z2");
  return status;
}

int dbEndTransaction(int final, int partial) {
  Current c;
  if (!current(c)) return 0;
  UserControl* user = dbCurrent().user;
  if (!c.remote() && user && (user->stopFlags & kUserStopRequest) && !partial) dbMarkUsersStop();
  if (!c.inTransaction()) return 0;
  if (final) c.state->mode &= ~kConnInTransaction;
  if (c.remote()) {
    if (final)
      ncrTransactionEnd(netOf(), kEndUndo, 0, endsWait(), -2, nullptr);
    else
      ncrEndNotice(netOf(), partial != 0);
    return 0;
  }
  int level = final ? 0 : 1;
  int code = final ? 83 : partial ? 84 : 82;
  int status = dsmTransaction(c.record->dsm, &level, code, nullptr, nullptr);
  reportEndFailure(c, status);
  return 0;
}

// The pending word-index updates go first. A local database keeps its
// interrupt in the session's condition word, which the session clears.
int dbFlushPending() {
  dbTypeState().resetPending = 0;
  Current c;
  if (!current(c)) return 0;
  if (int result = wbUpdatePendingRecords(); result != 0) return result;
  if (c.remote()) return ncrFlushPending(netOf());
  return 0;
}

int dbLogLine(const char* text, int /*kind*/) {
  Current c;
  if (!current(c)) return -1;
  if (c.remote()) return ncrLogLine(netOf(), text);
  return counted(c, [&] { return dbLogWrite(c.record->dsm, text); });
}

uint8_t* dbRecordBody(uint8_t* image, int* out) {
  if (out) *out = 4;
  return image + 32;
}

int dbRecordMessage(const char* a, const char* b, const char* c, const char* d) {
  msgn(kMsgRecordMessage, {a, b, c, d});
  return 0;
}

const char* dbUserName() {
  DbConnectRecord* record = dbCurrent().connection;
  return record ? record->user.c_str() : nullptr;
}

int dbDatabaseState(DbOptionBlock* /*options*/) {
  Current c;
  if (!current(c)) return 1;
  if (c.remote()) return ncrProbe(netOf(), true);
  return dsmCtxFlag(c.record->dsm);
}

int dbFieldToHost(void* /*unused*/, uint8_t* data, int dataType, int width) {
  if (dataType == 7) return 4;
  if (width != 4) return -1;
  uint32_t value = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                   (uint32_t{data[2]} << 8) | data[3];
  std::memcpy(data, &value, 4);
  return 4;
}

int dbClearPending() {
  if (DbSlotConnection* state = dbCurrentConnection()) state->mode &= ~kConnInTransaction;
  return 0;
}

int dbAlwaysOne() { return 1; }

// The user's transaction number and state and the user's counter.
int dbTransactionInfo(DbTransactionRecord* record) {
  Current c;
  if (!current(c)) return 0;
  if (c.remote()) {
    int32_t values[4] = {};
    const int result = ncrTransactionInfo(netOf(), values);
    if (result != 0) return result;
    record->number = values[0];
    std::memcpy(record->rest, values + 1, sizeof values - sizeof values[0]);
    return 0;
  }
  int32_t number = -1, state = 0;
  int result = counted(c, [&] { return tmTransactionInfo(c.record->dsm, record, &number, &state); });
  if (result != 0) return result;
  record->number = number;
  std::memcpy(record->rest, &state, sizeof state);
  uint16_t counter = dbCurrent().user ? dbCurrent().user->transactionCounter : 0;
  std::memcpy(record->rest + sizeof state, &counter, sizeof counter);
  return 0;
}

int dbCursorDelete(int cursorId) {
  Current c;
  if (!current(c)) return 0;
  if (!c.remote()) remoteNotBuiltLocally("cursorDelete");
  // Nothing to tell a server whose link is lost.
  const NcsConnection* link = ncsConnection(netOf());
  if (!link || !link->remote || link->net.lost) return 0;
  int16_t id = static_cast<int16_t>(cursorId);
  ncrCursorRelease(netOf(), &id, 0);
  return 0;
}

int dbSequenceTouch() {
  Current c;
  if (!current(c)) return 0;
  if (!c.remote()) remoteNotBuiltLocally("sequenceTouch");
  return ncrSequenceTouch(netOf());
}

// A zero stamp is read, another written; servers below 43 know neither,
// those below 902 no write.
int dbSchemaStamp(int64_t* stamp) {
  Current c;
  if (!current(c) || !stamp) return 0;
  if (!c.remote()) {
    // A local database reads its stamp (0 asked) or advances it to a value
    // later than both the clock and the stored one.
    if (*stamp == 0) return counted(c, [&] { return dsmSchemaGetStamp(c.record->dsm, stamp); });
    return counted(c, [&] {
      const int status = dsmSchemaPutStamp(c.record->dsm, *stamp);
      return status != 0 ? status : dsmSchemaGetStamp(c.record->dsm, stamp);
    });
  }
  const int version = c.record->protocolVersion;
  if (version < 43 || (*stamp != 0 && version < 902)) return kDbServerTooOld;
  uint32_t wire = static_cast<uint32_t>(*stamp);
  const int result = ncrSchemaStamp(netOf(), &wire);
  if (result == 0) *stamp = wire;
  return result;
}

}  // namespace dvzentry
