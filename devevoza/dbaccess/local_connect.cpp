// The DEVEVOZA type's connect, disconnect, exit and event entries for local
// databases: each connection gets a storage-manager context of its own,
// connects its user single-user, as the session's temp-table database or as
// a self-service client of a running broker (with a watchdog), and is
// linked into the type's connection list until it is disconnected.
#include "devevoza/dbaccess/local_connect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/devevoza_entries.h"
#include "devevoza/dbaccess/key_components.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/dbaccess/watchdog.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/engine.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "devevoza/runtime/query_engine.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/connect_fixup.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/text.h"

namespace {

// Storage-manager tags the connect sets beside the ones dsm.h names.
constexpr int kTagEnvironment = 2;
constexpr int kTagAccess = 3;
constexpr int kTagNetwork = 9;
constexpr int kTagWordBreakRule = 65;
constexpr int kTagLockWaitTimeout = 1000001;
constexpr int kTagPerUser1 = 1000005;
constexpr int kTagPerUser2 = 1000006;
constexpr int kTagPerUser3 = 1000007;
constexpr int kTagPrivateBuffers = 1000008;
constexpr int kTagEnvironmentCallback = 8;

// The storage manager's access kinds: a self-service client of a broker, or
// the process's own private environment.
constexpr int kAccessSelfService = 2;
constexpr int kAccessPrivate = 3;
// The environment kind of an application session.
constexpr int kEnvironmentSession = 4;

constexpr int kModeTempTables = 0x4000;
constexpr int kModeUserAndLocks = 0x0020;
constexpr uint16_t kEntryTempTables = 0x0004;
constexpr uint16_t kEntryVersion7 = 0x0200;
constexpr uint16_t kEntryVersion8 = 0x4000;

constexpr int kDbRecordTable = -6;
constexpr int kDbRecordRoom = 3600;

constexpr int kDbSequenceOperation = -1214;
constexpr int kDbLockConflictWait = -1216;  // a lock conflict to wait on
constexpr int kDbSchemaChanged = 32;
constexpr int kDbDatabaseUnusable = 64;

constexpr int kEventTellToLeave = 15;
constexpr int kEventDatabaseGone = 21;

// The DEVEVOZA connections are linked through their link word, head first
// (dbTypeState().connections); beside each local one the type keeps its
// watchdog and the connection manager's entry.
struct LocalConnection {
  std::unique_ptr<Watchdog> watchdog;
  DbConnEntry* entry = nullptr;
};
std::map<const DbConnectRecord*, LocalConnection>& localConnections() {
  static std::map<const DbConnectRecord*, LocalConnection> table;
  return table;
}

LocalConnection* localOf(const DbConnectRecord* record) {
  auto at = localConnections().find(record);
  return at == localConnections().end() ? nullptr : &at->second;
}

void linkConnection(DbConnectRecord* record) {
  record->next = dbTypeState().connections;
  dbTypeState().connections = record;
  localConnections()[record];
}

void unlinkConnection(DbConnectRecord* record) {
  for (DbConnectRecord** at = &dbTypeState().connections; *at; at = &(*at)->next) {
    if (*at != record) continue;
    *at = record->next;
    break;
  }
  record->next = nullptr;
  localConnections().erase(record);
}

// The message routine of a connection's context: numbered messages and
// formats go to the session's message layer.
int dsmMessage(void* /*userData*/, int kind, const char* /*origin*/, int number, MsgArgs args) {
  if (kind == kMessageNumbered) {
    msgnPack(number, args);
  } else if (!args.empty() && args[0].kind == MsgArgKind::Text) {
    msgtPack(args[0].text, args.subspan(1));
  }
  return 0;
}

int dsmEnvironmentCallback() { return 0; }

bool sameTypeName(const char* a, const char* b) { return utStrCmpNoCaseTrim(a, b) == 0; }

bool isTempTables(const DbConnEntry* entry, const DbConnectRecord& record) {
  const char* type = entry ? entry->typeName : record.dbType.c_str();
  return sameTypeName(type, "VUDURURER");
}

// A database's numeric parameter, or `fallback` when it was not given.
int connectOption(const DbConnectRecord& record, const char* name, int fallback) {
  auto at = record.options.find(name);
  if (at == record.options.end() || at->second.empty()) return fallback;
  return std::atoi(at->second.c_str());
}

// The context of a connection with its callbacks and settings; null when
// the storage manager has no memory for one.
DsmContext* createDbContext(DbConnectRecord& record, const DbConnectMode& mode) {
  DsmContext* context = nullptr;
  if (dsmContextCreate(&context) != 0 || !context) return nullptr;
  dsmContextSetVoidPointer(context, kDsmTagUserData, &record);
  dsmContextSetVoidFunction(context, kDsmTagMessageRoutine,
                            reinterpret_cast<DsmVoidFunction>(dsmMessage));
  dsmContextSetVoidFunction(context, kDsmTagExitRoutine, reinterpret_cast<DsmVoidFunction>(drexit));
  dsmContextSetVoidFunction(context, kTagEnvironmentCallback,
                            reinterpret_cast<DsmVoidFunction>(dsmEnvironmentCallback));
  // Keys the storage manager builds of texts are the connection's keys.
  dsmContextSetVoidFunction(context, kDsmTagCollationRoutine, reinterpret_cast<DsmVoidFunction>(dbKeyCollate));
  dsmContextSetVoidPointer(context, kDsmTagCollationData, &record);
  dsmContextSetLong(context, kTagEnvironment, kEnvironmentSession);
  const bool selfService = mode.flags == kDsmServerlessFlags;
  dsmContextSetLong(context, kTagAccess, selfService ? kAccessSelfService : kAccessPrivate);
  if (!record.network.empty())
    dsmContextSetString(context, kTagNetwork, static_cast<int>(record.network.size()),
                        record.network.c_str());
  if (!record.dbName.empty())
    dsmContextSetString(context, 1, static_cast<int>(record.dbName.size()), record.dbName.c_str());
  // The database's own settings; the storage manager refuses a tag it does
  // not take, which leaves its default.
  const DbOptionBlock& block = record.block;
  struct TagValue {
    int tag;
    int value;
  };
  const TagValue settings[] = {
      {26, block.buffers},       {29, block.locks},     {47, block.users},
      {13, block.serversPlusOne - 1},  {22, block.biBuffers}, {20, block.aiBuffers},
      {40, block.nap},           {41, block.napMax},    {38, block.spin},
      {30, block.hash},
  };
  for (const TagValue& s : settings)
    if (s.value > 0) dsmContextSetLong(context, s.tag, s.value);
  return context;
}

// Makes the slot's current values follow the connection's context.
void refreshCurrent() {
  if (DbSlot* slot = dbaccess::usableSlot(dbCurrent().number)) dbaccess::makeCurrent(*slot);
}

// The _Db record of the database: its code page goes to the connection.
int loadDbRecord(DbConnectRecord& record) {
  DsmContext* context = record.dsm;
  int64_t recordId = 0;
  if (dsmDbRecordId(context, &recordId) != 0 || recordId <= 0) return -1;
  std::vector<uint8_t> image(kDbRecordRoom);
  DsmRecordDesc desc{recordId, kDbRecordTable, image.data(), 0, static_cast<uint32_t>(image.size())};
  int status = dsmRecordGet(context, &desc, 0);
  if (status == kDsmBufferTooSmall) {
    image.resize(desc.length);
    desc = DsmRecordDesc{recordId, kDbRecordTable, image.data(), 0, static_cast<uint32_t>(image.size())};
    status = dsmRecordGet(context, &desc, 0);
  }
  if (status != 0) return -1;
  return dblangSetDbCodepage(kDbKindNamed8000, image.data(), 0, &record) == 0 ? 0 : -1;
}

// Whether a connect would have to check a -U or -P. The check against the
// _User records of a local database is not built: such a connect is
// refused as for a database without user records, before the storage
// manager is reached.
bool userIdGiven(const DbConnectRecord& record) {
  return !record.user.empty() || !record.password.empty();
}

// The user id of a new connection: the session's user name.
int connectUserId(DbConnectRecord& record) {
  const char* name = osUserName();
  record.user = name ? name : "";
  return 0;
}

// Disconnects the connection's storage-manager user; its watchdog is
// stopped first, so that nothing reads the user while it goes.
void disconnectUser(DbConnectRecord& record, int flags) {
  if (LocalConnection* c = localOf(&record)) c->watchdog.reset();
  if (record.dsm && record.dsm->user) {
    DbSlotConnection* state = dbCurrentConnection();
    if (state) ++state->activeCalls;
    dsmUserDisconnect(record.dsm, flags);
    if (state) --state->activeCalls;
  }
  refreshCurrent();
}

void deleteContext(DbConnectRecord& record) {
  if (!record.dsm) return;
  dsmContextDelete(record.dsm);
  record.dsm = nullptr;
  refreshCurrent();
}

// The temp-table database has no meta-schema to load: one cache entry in
// the connection entry's pool stands for it, owned by the entry and naming
// its slot. It is the entry's main cache entry, and the compiler's database
// reference 0 of every procedure.
constexpr uint32_t kTempCacheMain = 0x0004;  // the schema cache's mark of a main entry

void makeTempTablesCache(DbConnEntry& entry) {
  auto* cache = static_cast<DbCacheEntry*>(poolAllocZ(&entry.pool, sizeof(DbCacheEntry)));
  cache->owner = cache->connection = &entry;
  cache->slot = cache->ownerSlot = dbCurrent().number;
  cache->type = dbtypeFind("VUDURURER");
  std::strcpy(cache->typeName, "VUDURURER");
  cache->flags = kTempCacheMain;
  entry.cacheList = cache;
}

int refuseConnect() {
  dvzentry::dbDisconnect();
  return kDbStop;
}

// A "CONN" line of the database log, at logging level 2 and above.
void connLine(const char* logical, int number, int withNumber, int without) {
  if (number == -1 || drargsNumber(StartupKey::LoggingLevel) < 2) return;
  if (number != 0)
    msgn(withNumber, {logical, number});
  else
    msgn(without, {logical});
}

}  // namespace

DbConnectMode dbConnectModeFor(const DbConnectRecord& record, bool tempTables) {
  if (record.singleUser) return {"Single-user", tempTables ? kDsmTempTableFlags : kDsmSingleUserFlags};
  return {"Serverless", kDsmServerlessFlags};
}

int dbLockWaitSeconds(const DbConnectRecord& record, bool web) {
  if (web) return std::max(connectOption(record, "-lkwtmo", 10), 10);
  return std::max(connectOption(record, "-lkwtmo", 1800), 60);
}

DbConnEntry* dbLocalEntry(const DbConnectRecord* record) {
  const LocalConnection* c = localOf(record);
  return c ? c->entry : nullptr;
}

bool wdogRunning(const DbConnectRecord* record) {
  const LocalConnection* c = localOf(record);
  return c && c->watchdog && c->watchdog->running();
}

namespace dvzentry {

int dbConnect(DbOptionBlock* /*params*/, DbConnEntry* entry, int* out, const char* /*terminal*/,
              int /*slotArgument*/, int /*slotFlags*/) {
  DbConnectRecord* record = dbCurrent().connection;
  DbSlotConnection* state = dbCurrentConnection();
  if (!record || !state) return kDbStop;
  linkConnection(record);
  localOf(record)->entry = entry;

  if (record->remote || !record->hostName.empty() || !record->serviceName.empty()) {
    if (dbRemoteConnect(*record, *state, entry) != 0) return refuseConnect();
    if (out) *out = 0;
    if (entry) connLine(entry->logicalName, dbGetConnectionNumber(), kMsgConnLineNumber, kMsgConnLine);
    return 0;
  }

  const bool tempTables = isTempTables(entry, *record);
  const char* typeName = entry ? entry->typeName : record->dbType.c_str();
  if (tempTables) {
    state->typeCode = kDbTypeCodeTemp;
    if (entry) entry->flags |= kEntryTempTables;
  } else if (!*typeName || sameTypeName(typeName, "DEVEVOZA")) {
    state->typeCode = kDbTypeCodeDevevoza;
    state->checkFlags |= kCheckDevevoza;
  } else {
    msgn(kMsgUnknownTypeName, {typeName});
    return refuseConnect();
  }
  if (state->typeCode == kDbTypeCodeDevevoza && record->dbName.empty()) {
    msgn(kMsgNoDbName);
    return refuseConnect();
  }

  const DbConnectMode mode = dbConnectModeFor(*record, tempTables);
  if ((mode.flags & kModeUserAndLocks) && userIdGiven(*record)) {
    msgn(kMsgNoUserRecords);
    return refuseConnect();
  }
  record->dsm = createDbContext(*record, mode);
  if (!record->dsm) return refuseConnect();
  // A refusal on a virtual table names it as this database's schema does.
  vstSetTableNamer(dbCachedTableName);
  refreshCurrent();

  if (tempTables) dsmContextSetLong(record->dsm, kTagWordBreakRule, connectOption(*record, "-ttwrdrul", 0));
  ++state->activeCalls;
  const int connected = dsmUserConnect(record->dsm, mode.text, mode.flags);
  --state->activeCalls;
  const int perUser = connectOption(*record, "-Z", 0);
  const bool setsFailed =
      dsmContextSetLong(record->dsm, kTagPerUser1, record->options.count("-W") ? 1 : perUser) != 0 ||
      dsmContextSetLong(record->dsm, kTagPerUser2, record->options.count("-W") ? 1 : 0) != 0 ||
      dsmContextSetLong(record->dsm, kTagPerUser3, record->options.count("-Wb") ? 1 : 0) != 0;
  refreshCurrent();
  if (connected == 0 && (record->processKind & kDbKindSelfService) && !record->noSharedMemory)
    localOf(record)->watchdog = std::make_unique<Watchdog>(record->dsm, wdogPollPeriod());
  if (connected != 0 || setsFailed) return refuseConnect();

  if (int pool = connectOption(*record, "-Bp", 0); pool > 0)
    dsmContextSetLong(record->dsm, kTagPrivateBuffers, pool);
  dsmContextSetLong(record->dsm, kTagLockWaitTimeout, dbLockWaitSeconds(*record, drargs().web));

  if (!(mode.flags & kModeTempTables)) {
    if (loadDbRecord(*record) != 0) {
      msgn(kMsgNoDbRecord);
      disconnectUser(*record, kDsmDisconnectAbnormal);
      dbDisconnect();
      return -1;
    }
  }
  const int collation = (mode.flags & kModeTempTables) ? dblangTempDbInit(record)
                                                       : dblangDbInit(record);
  if (collation != 0) return refuseConnect();
  if (!(mode.flags & kModeTempTables)) {
    int16_t version = 0;
    int32_t level = 0;
    if (dbGetAreaControlShort(record->dsm, &version) != 0 ||
        dbGetAreaControlLong(record->dsm, &level) != 0)
      drexit(kDrexitStartup, kExitError);
    // A database of an earlier release opened for update is brought up to
    // date once; a fix-up that fails has backed out its changes and ends
    // the session.
    if (drConnectFixupWanted(static_cast<uint16_t>(version), level, static_cast<uint32_t>(mode.flags)) &&
        drConnectFixup(record->dsm, version) != 0)
      drexit(kDrexitStartup, kExitError);
  }
  if (entry)
    std::strcpy(entry->lockText, (entry->flags & kEntryVersion7) ? "7"
                                 : (entry->flags & kEntryVersion8) ? "8"
                                                                   : "9");
  if (tempTables) {
    if (entry) makeTempTablesCache(*entry);
    if (out) *out = 0;
    return 0;
  }
  if (mode.flags & kModeUserAndLocks) {
    if (connectUserId(*record) != 0 || dbConnectLockState(entry) == kDbStop) return refuseConnect();
  }
  if (out) *out = 0;
  if (entry)
    connLine(entry->logicalName, dbGetConnectionNumber(), kMsgConnLineNumber, kMsgConnLine);
  return 0;
}

int dbDisconnect() {
  DbConnectRecord* record = dbCurrent().connection;
  if (!record) return 0;
  if (record->remote) ncsDisconnect(dbCurrent().number, kNcsReasonNormal);
  disconnectUser(*record, kDsmDisconnectAbnormal);
  deleteContext(*record);
  unlinkConnection(record);
  return 0;
}

int dbTypeExit(int flags) {
  VudurureRypeState& type = dbTypeState();
  if (!type.registered) return 0;
  while (DbConnectRecord* record = type.connections) {
    LocalConnection& c = localConnections()[record];
    if (c.entry && (c.entry->flags & kConnSlotConnected) && record->dsm) {
      int32_t number = -1;
      if (dsmContextGetLong(record->dsm, kDsmTagConnection, &number) != 0) number = -1;
      connLine(c.entry->logicalName, number, kMsgDisconnLineNumber, kMsgDisconnLine);
    }
    if (record->remote) {
      // Its slot is the network connection; an open transaction is undone.
      dbaccess::forEachSlot([&](DbSlot& slot) {
        if (slot.connection != record) return;
        if (slot.state.mode & kConnInTransaction) {
          slot.state.mode &= ~kConnInTransaction;
          if (flags & 0x08) ncrTransactionEnd(slot.number, kNcEndUndo, 0, false, -2, nullptr);
        }
        ncsDisconnect(slot.number, kNcsReasonNormal);
      });
    }
    // A connection whose database went away is only unlinked.
    if (record->dsm && !dsmCtxFlag(record->dsm)) {
      UserControl* user = record->dsm->user;
      if (user && (user->stopFlags & kUserStopRequest)) dbMarkUsersStop();
      c.watchdog.reset();
      if (user) dsmUserDisconnect(record->dsm, flags);
    }
    c.watchdog.reset();
    if (record->dsm) {
      dsmContextDelete(record->dsm);
      record->dsm = nullptr;
    }
    unlinkConnection(record);
  }
  type.registered = 0;
  return 0;
}

int dbEventNotify(int event) {
  DbConnectRecord* record = dbCurrent().connection;
  DbSlotConnection* state = dbCurrentConnection();
  if (!record || !state || !record->dsm) return 0;
  if (event == kEventTellToLeave) {
    if (UserControl* user = record->dsm->user) __atomic_store_n(&user->toldToLeave, 1, __ATOMIC_RELEASE);
  } else if (event != kEventDatabaseGone) {
    return 0;
  }
  const bool usable = !dsmCtxNotUsable(record->dsm);
  if (!usable) {
    dbdClearPending(dbCurrent().number);
    condSetBit10();
    if (state->mode & kConnInTransaction) condSetFlag();
  }
  if (state->activeCalls != 0 || dsmCtxActiveCalls(record->dsm) != 0) return 1;
  if (usable || (state->mode & kConnInTransaction)) return 0;
  if (state->typeCode != kDbTypeCodeTemp) msgn(kMsgDatabaseLost, {record->logicalName.c_str()});
  disconnectUser(*record, kDsmDisconnectAbnormal);
  return 0;
}

int dbCheckPendingTermination(int checkOnly, const char* argument) {
  DbConnectRecord* record = dbCurrent().connection;
  DbSlotConnection* state = dbCurrentConnection();
  if (!record || !record->dsm || !state) return 0;
  UserControl* user = record->dsm->user;
  if (dsmCtxFlag(record->dsm) || !user || !user->terminationPending) return 0;
  if (user->transaction != 0) {
    if (checkOnly) return 1;
    msgn(kMsgPendingInTransaction, {argument ? argument : ""});
    __atomic_store_n(&user->toldToLeave, 1, __ATOMIC_RELEASE);
    if (state->activeCalls != 0 || dsmCtxActiveCalls(record->dsm) != 0) {
      if (DbSharedControl* control = record->dsm->environment->control)
        __atomic_store_n(&control->shutdownState, 2, __ATOMIC_RELEASE);
      msgn(kMsgPendingTermination, {argument ? argument : ""});
    }
    return 1;
  }
  if (!checkOnly) {
    __atomic_store_n(&user->toldToLeave, 1, __ATOMIC_RELEASE);
    msgn(kMsgPendingTermination, {argument ? argument : ""});
  }
  return 0;
}

int dbGetConnectionNumber() {
  DbConnectRecord* record = dbCurrent().connection;
  if (record && record->remote) return ncsConnIdGet(dbCurrent().number);
  if (!record || !record->dsm) return -1;
  int32_t number = -1;
  if (dsmContextGetLong(record->dsm, kDsmTagConnection, &number) != 0) return -1;
  return number;
}

// The database lock taken and released once (a schema changed meanwhile is
// loaded again for a managed entry); the entry's version text follows its
// version flags.
int dbConnectLockState(DbConnEntry* entry) {
  DbSlotConnection* state = dbCurrentConnection();
  if (state) ++state->activeCalls;
  const int locks = dbReleaseLocks(kLockOpConnect, entry);
  if (state) --state->activeCalls;
  if (locks == kDbStop) return kDbStop;
  dbReleaseLocks(kLockOpState, entry);
  if (!entry) return 0;
  struct VersionText {
    uint16_t flag;
    const char* text;
  };
  static constexpr VersionText kVersions[] = {
      {0x0040, "5"}, {0x0100, "6"}, {0x0200, "7"}, {0x4000, "8"}, {0x8000, "9"}};
  for (const VersionText& v : kVersions) {
    if (!(entry->flags & v.flag)) continue;
    std::strcpy(entry->lockText, v.text);
    break;
  }
  return 0;
}

// A sequence of the current database by name (compared in upper case):
// 1 its current value, 2 the next one, 3 sets it; -1214 for another
// operation.
int dbSequenceByName(int operation, const char* name, int32_t* value) {
  DbConnectRecord* record = dbCurrent().connection;
  DbSlotConnection* state = dbCurrentConnection();
  if (!record || !state || !name || !value) return kDbSequenceOperation;
  std::string upper(name);
  utStrUpperMb(upper.data());
  if (record->remote) return ncrSequenceByName(dbCurrent().number, operation, upper.c_str(), value);
  int64_t read = 0;
  ++state->activeCalls;
  int status = kDbSequenceOperation;
  switch (operation) {
    case 1:
      status = seqCurrentValueByName(record->dsm, upper.c_str(), &read);
      break;
    case 2:
      status = seqNextValueByName(record->dsm, upper.c_str(), &read);
      break;
    case 3:
      status = seqSetValueByName(record->dsm, upper.c_str(), *value);
      break;
  }
  --state->activeCalls;
  if (status == 0 && operation != 3) *value = static_cast<int32_t>(read);
  return status;
}

// The stop reset: each DEVEVOZA connection once, made current; a local user
// leaves its transaction and its open queries and is reset.
int dbReset() {
  VudurureRypeState& type = dbTypeState();
  if (type.resetGuard) return 0;
  type.resetPending = 1;
  ++type.resetGuard;
  dbaccess::SavedCurrent saved;
  for (DbConnectRecord* record = type.connections; record; record = record->next) {
    dbaccess::forEachSlot([&](DbSlot& slot) {
      if (slot.connection == record) dbaccess::makeCurrent(slot);
    });
    DbSlotConnection* state = dbCurrentConnection();
    if (dbCurrent().connection != record || !state) continue;
    if (record->remote) {
      state->mode &= ~kConnInTransaction;
      ncrReset(dbCurrent().number, 0);
      continue;
    }
    if (!record->dsm || !record->dsm->user) continue;
    if (record->dsm->user->stopFlags & kUserStopRequest) dbMarkUsersStop();
    state->mode &= ~kConnInTransaction;
    condClearBits();
    qrCloseUserQueries(record->dsm, record->dsm->user->userNumber);
    ++state->activeCalls;
    dsmUserReset(record->dsm);
    --state->activeCalls;
  }
  --type.resetGuard;
  return 0;
}

// Operations with bit 0x08 wait for a conflicting lock and try again until
// it is granted or the session stops; the connect's operation 9 reloads a
// managed database's schema when it changed.
int dbReleaseLocks(int operation, DbConnEntry* entry) {
  DbConnectRecord* record = dbCurrent().connection;
  DbSlotConnection* state = dbCurrentConnection();
  if (!record || !state) return 0;
  if (record->remote) return ncrReleaseLocks(dbCurrent().number, operation, nullptr, nullptr);
  DsmContext* context = record->dsm;
  auto release = [&] {
    ++state->activeCalls;
    const int result = lkReleaseByType(context, operation);
    --state->activeCalls;
    return result;
  };
  if (!(operation & 0x08)) {
    if (operation == kLockOpState && dsmCtxNotUsable(context)) return 0;
    return release();
  }
  const int waitKind = operation == 9 ? 2 : operation == 10 ? 3 : 1;
  int result = 0;
  for (;;) {
    if (dsmCtxNotUsable(context)) return kDbDatabaseUnusable;
    result = release();
    if (result != kDbLockConflictWait) break;
    // A wait that ended by its time-out or a stop of the user ends the loop.
    if (lkWaitForLock(context, waitKind, "releaseLocks") == kDbStop) return kDbStop;
    if (condPoll() & kCondInterrupt) return kDbStop;
  }
  if (operation == kLockOpConnect && entry && (entry->flags & kConnManaged) &&
      (!(entry->flags & kConnSchemaLoaded) || result == kDbSchemaChanged)) {
    dbSchemaRelease(entry);
    if (int status = dbSchemaLoad(entry, dbCurrent().number); status != 0) return status;
    return kDbSchemaChanged;
  }
  return result;
}

}  // namespace dvzentry

void dbMarkUsersStop() {
  for (DbConnectRecord* record = dbTypeState().connections; record; record = record->next) {
    UserControl* user = record->dsm ? record->dsm->user : nullptr;
    if (!record->remote && user && (user->stopFlags & kUserStopRequest))
      user->stopFlags |= kUserStopped;
  }
  msgn(kMsgUsersStopped);
}
