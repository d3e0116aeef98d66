#include "devevoza/dbmgr/om/user_connect.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/db_log.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/om/engine_open.h"
#include "devevoza/dbmgr/om/shared_open.h"
#include "devevoza/dbmgr/om/temporary_log.h"
#include "devevoza/dbmgr/pm/plugin_manager.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/lock_replay.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr size_t kConnectTextLimit = 31;
constexpr uint32_t kControlValueLimit = 3;
constexpr int kMsgLoginSelfService = 452;
constexpr int kMsgLoginQuiet = 5569;
constexpr uint16_t kProcessQuiet = 0x30;

// A broker opening its database in shared memory (not a private one).
bool brokerOfSharedMemory(const DbEnvironment* environment) {
  return (environment->processKind & kProcessBroker) && !environment->privateMemory;
}

bool readOnlyRefused(const DbEnvironment* environment) {
  const int low = environment->processKind & 0xFF;
  const int high = environment->processKind & 0xFF00;
  return environment->readOnly &&
         (low == 1 || low == 2 || low == 8 || low == 16 || high == 0x100 || high == 0x200);
}

// Upper case, forward slashes, no trailing slash: the form two directory
// names are compared in.
std::string comparable(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The database's name: the tag-1 setting, else the connect text.
std::string databaseName(const DbEnvironment* environment, const char* text) {
  if (environment->databaseName && environment->databaseName[0]) return environment->databaseName;
  return text ? text : "";
}

// Makes the environment's log the one the log layer writes to and reads:
// two databases open in one process each log into their own.
void setLogInUse(DsmContext* context, BiControl* log, const BiLogMethods* methods) {
  if (rlBiControl() == log && rlBiLog() == methods && (!log || rlBiControlOf(context) == log)) return;
  bilog::setControl(log, context->environment);
  rlSetBiLog(methods);
  bmSetBiFlush(log ? rlBiFlushTo : nullptr);
}

// The log's limits from the shared control, for the environment's log (the
// one in use when this runs): the threshold (tag 60) in log blocks and the
// stall setting (tag 61).
void applyLogSettings(DsmContext* context) {
  BiSettings& settings = rlBiSettings();
  settings.thresholdBlocks = rlThresholdBlocks(context);
  settings.stall = settings.thresholdBlocks != 0 && context->environment->control->biStall != 0;
}

void activateLog(DsmContext* context) {
  setLogInUse(context, context->environment->biLog, context->environment->biLogMethods);
  applyLogSettings(context);
}

// Keeps the master block's byte 198 for the context's tag 85; true when the
// master block names a sequence block.
bool namesSequenceBlock(DsmContext* context) {
  BufferControl* held = nullptr;
  const uint8_t* master = bmMasterImage(context, kBmShare, &held);
  const uint32_t block = loadLE32(master + kMbSequenceBlock);
  context->environment->masterByte198 = master[kMbRecordFlags];
  bmReleaseBuffer(context, held);
  return block != 0;
}

// Notes the log the open installed as the environment's own.
void keepLog(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  environment->biLog = rlBiControl();
  environment->biLogMethods = rlBiLog();
  environment->activate = activateLog;
  applyLogSettings(context);
}

// A client attached to a running database writes into the log and the
// transaction table its opener published in the shared control.
void takeUpSharedLog(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  environment->biLog = static_cast<BiControl*>(stAddress(context, environment->control->biControl));
  environment->biLogMethods = environment->biLog ? rlBiLogMethods() : nullptr;
  environment->activate = activateLog;
  tmTableAttach(context);
  activateLog(context);
  rlaiAttach(context);
}

void forgetLog(DbEnvironment* environment) {
  environment->biLog = nullptr;
  environment->biLogMethods = nullptr;
  environment->activate = nullptr;
  rlBiSettings() = BiSettings{};
}

// Opens the session's temporary database: a unique file in the temporary
// directory, deleted at the close.
int openTemporary(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  const char* directory = rtHooks().getEnv("TMPDIR");
  if (dbTempDatabaseCreate(context, directory && *directory ? directory : "/tmp") != 0) return -1;
  DbSharedControl* control = environment->control;
  if (control->tempBufferCount > 0) control->bufferCount = control->tempBufferCount;
  control->bufferHash = utNextPrime(control->bufferCount / 4);
  if (bmInitPool(context) != 0) return -1;
  // The transaction table is sized without another database's log.
  setLogInUse(context, nullptr, nullptr);
  if (tmTableInit(context, control->userSlots) != 0) return -1;
  // Its own log, in memory: calls on it leave every other database's log
  // alone, and its backouts undo its work.
  environment->biLog = nullptr;
  environment->biLogMethods = dbTemporaryLogOpen(environment);
  environment->activate = activateLog;
  activateLog(context);
  environment->open = true;
  return 0;
}

}  // namespace

namespace {

constexpr size_t kUserNameBytes = 61;

// The user's name and device in its slot: the operating system's user and
// the terminal ("batch" without one) for the processes that have them, a
// blank for the others (a served user's come from its client).
void setUserNames(DsmContext* context, UserControl* user, int userKind) {
  const DbEnvironment* environment = context->environment;
  const uint16_t kind = environment->processKind;
  const bool ownNames =
      !(userKind & kUserKindServed) &&
      ((kind & (kProcessBroker | kProcessServer | kProcessSelfService | kProcessShuttingDown)) ||
       (kind >= 0x100 && kind <= 0x1FF) || environment->singleUser);
  std::string name = " ";
  std::string device = " ";
  if (ownNames) {
    char buffer[kUserNameBytes] = {};
    dbut_utuid(buffer, sizeof buffer);
    name = buffer;
    int error = 0;
    const char* tty = dbut_uttty(0, nullptr, nullptr, &error);
    device = tty && *tty ? tty : "batch";
  }
  dbUserStringSet(context, name.c_str(), &user->userName);
  dbUserStringSet(context, device.c_str(), &user->deviceName);
}

const char* slotText(DsmContext* context, ShmPtr text) {
  const auto* value = static_cast<const char*>(stAddress(context, text));
  return value ? value : "";
}

}  // namespace

int dbDlcCheck(DsmContext* context, const std::string& path, bool override) {
  const char* dlc = rtHooks().getEnv("DLC");
  if (override || !dlc || !*dlc) return 0;
  const std::string installation = comparable(dlc);
  std::string directory = comparable(dbAbsolutePath(path));
  for (size_t slash = directory.rfind('/'); slash != std::string::npos && slash > 0;
       slash = directory.rfind('/')) {
    directory.resize(slash);
    if (directory == installation) {
      if (context->environment->readOnly) return 0;
      dbMessageNumber(context, kMsgInInstallDir, {{path.c_str()}});
      return 1;
    }
  }
  return 0;
}

void dbLoginMessage(DsmContext* context, const char* name, const char* device) {
  DbEnvironment* environment = context->environment;
  UserControl* user = context->user;
  if (!user || user->loginMessage) return;
  user->loginMessage = 1;
  if ((environment->processKind & kProcessSelfService) && !environment->privateMemory) {
    dbMessageNumber(context, kMsgLoginSelfService, {{name, device}});
  } else if (environment->processKind == kProcessQuiet) {
    dbMessageNumber(context, kMsgLoginQuiet, {{name, device}});
  }
}

namespace {

// The user counts of the shared control (1112 to 1144): for each class, its
// count and the count's high- and low-water marks.
enum UserClass { kClassFlagged = 0, kClassSelfService = 3, kClassAll = 6 };
constexpr int kUserKindFlagged = 0x40;

void userClassRaise(DbSharedControl* control, int cls) {
  int32_t* c = control->userCounts + cls;
  ++c[0];
  c[1] = std::max(c[1], c[0]);
}
void userClassLower(DbSharedControl* control, int cls) {
  int32_t* c = control->userCounts + cls;
  if (c[0] > 0) --c[0];
  c[2] = std::min(c[2], c[0]);
}

// A new user of kind `kind` counted (latch 2 held): self-service and
// served users in the latch table's count, every user but the flagged
// kind among the connected ones, and the class counts with their marks.
void userCountsRaise(DsmContext* context, int kind) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  const bool selfService = (kind & (kProcessSelfService | kUserKindServed)) != 0;
  if (selfService && !environment->singleUser && !(kind & kProcessShuttingDown)) dbUserCount(context, 1);
  if (!(kind & kUserKindFlagged)) ++control->connectedUsers;
  if (kind & kUserKindFlagged) userClassRaise(control, kClassFlagged);
  if (selfService) userClassRaise(control, kClassSelfService);
  if ((kind & kUserKindFlagged) || selfService) userClassRaise(control, kClassAll);
}

// The counts of a leaving user of kind `kind` taken back as they were
// raised (latch 2 held).
void userCountsLower(DsmContext* context, int kind) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  const bool selfService = (kind & (kProcessSelfService | kUserKindServed)) != 0;
  if (selfService && !environment->singleUser && !(kind & kProcessShuttingDown)) dbUserCount(context, 2);
  if (!(kind & kUserKindFlagged) && control->connectedUsers > 0) --control->connectedUsers;
  if (kind & kUserKindFlagged) userClassLower(control, kClassFlagged);
  if (selfService) userClassLower(control, kClassSelfService);
  if ((kind & kUserKindFlagged) || selfService) userClassLower(control, kClassAll);
}

// The first free slot of `first` to `last` (either direction), reserved
// for the caller in a shared environment; -1 when none.
int reserveSlot(DsmContext* context, int first, int last) {
  const bool shared = !context->environment->privateMemory;
  const int step = first <= last ? 1 : -1;
  for (int n = first; n != last + step; n += step) {
    UserControl* slot = dbUserSlot(context, n);
    if (!slot || slot->inUse) continue;
    if (!shared || dbUserSlotReserve(slot)) return n;
  }
  return -1;
}

}  // namespace

UserControl* dbGetUsrctl(DsmContext* context, int userKind) {
  DbEnvironment* environment = context->environment;
  const DbSharedControl* control = environment->control;
  if (environment->shm && control->shutdownState != 0 && !(userKind & kProcessShuttingDown)) {
    dbMessageNumber(context, kMsgShuttingDownAtConnect);
    return nullptr;
  }
  int number = -1;
  if (environment->singleUser || (userKind & kProcessBroker)) {
    const UserControl* slot = dbUserSlot(context, 0);
    if (slot && !slot->inUse) number = 0;
  } else if (userKind & kProcessServer) {
    number = reserveSlot(context, 1, control->serverSlots - 1);
  } else if (userKind & kUserKindServed) {
    number = reserveSlot(context, control->totalSlots - 2, control->serverSlots);
  } else {
    number = reserveSlot(context, control->serverSlots, control->totalSlots - 2);
  }
  if (number < 0) {
    dbMessageNumber(context, kMsgNoUserSlot);
    return nullptr;
  }
  UserControl* user = dbUserSlotClaim(context, number, static_cast<int16_t>(userKind));
  latchLock(context, MTL_USR);
  setUserNames(context, user, userKind);
  userCountsRaise(context, userKind);
  return user;
}

void dbDelUsrctl(DsmContext* context, UserControl* slot) {
  if (!slot) return;
  DbEnvironment* environment = context->environment;
  if (environment->control->shutdownState == 0 && slot->transaction != 0) return;
  if (environment->bufferPool) bmPrivateBuffersFree(context, slot);
  latchLock(context, MTL_USR);
  userCountsLower(context, slot->userKind);
  const int16_t number = slot->userNumber;
  const ShmPtr name = slot->userName;
  const ShmPtr device = slot->deviceName;
  const int32_t semId = slot->semId;
  const int32_t semSet = slot->semSet;
  const uint32_t incarnation = slot->incarnation;
  slot->inUse = 0;
  latchUnlock(context, MTL_USR);
  std::memset(static_cast<void*>(slot), 0, sizeof *slot);
  slot->userNumber = number;
  slot->userName = name;
  slot->deviceName = device;
  slot->semId = semId;
  slot->semSet = semSet;
  // The incarnation stays, so that a context of the freed slot stays stale.
  slot->incarnation = incarnation;
  slot->self = stSharedPointer(context, slot);
}

namespace {

DbUserCleanupHook g_userCleanupHook = nullptr;

void runUserCleanupHook(DsmContext* context) {
  if (g_userCleanupHook && context->user) g_userCleanupHook(context);
}

}  // namespace

void dbSetUserCleanupHook(DbUserCleanupHook hook) { g_userCleanupHook = hook; }

int dbUserCleanup(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  UserControl* user = context->user;
  runUserCleanupHook(context);
  if (!user || environment->stop || user->cleanupInDvz) return 0;
  user->cleanupInDvz = 1;
  if (user->cleanupSuppressed == 0) usrWaitCancel(context);
  // The replication agent's transactions are the source database's: the
  // table it filled and the locks it replayed go, nothing is backed out.
  if (user->cleanupSuppressed == 0 && environment->control->shutdownState != 2 &&
      (user->userKind >> 8) == kReplicationAgentKind) {
    tmTableClear(context);
    tlReleaseAll(context);
    user->transaction = 0;
  }
  // A prepared transaction waits for its coordinator's decision: it is
  // neither backed out nor ended here.
  if (user->cleanupSuppressed == 0 && environment->control->shutdownState != 2 &&
      user->transaction != 0 && tmControl(context) && (user->transactionFlags & kTxPrepared) == 0) {
    const int number = user->userNumber;
    dbMessageNumber(context, kMsgBackoutAtCleanup, {{number}});
    tmrej(context, 0, 0);
    tmEndTransaction(context, kTmBackedOut, nullptr, 0);
    dbMessageNumber(context, kMsgBackedOutAtCleanup, {{number}});
  }
  if (environment->control->shutdownState != 2) lkReleaseAllUserLocks(context, 0);
  user->cleanupInDvz = 0;
  return 0;
}

int dbUserCount(DsmContext* context, int change) {
  LatchTable* latches = context->environment->latches;
  if (!latches) return 0;
  if (change == 1) ++latches->connectedUsers;
  if (change == 2 && latches->connectedUsers > 0) --latches->connectedUsers;
  return latches->connectedUsers;
}

int dbEnvironmentClose(DsmContext* context, int) {
  DbEnvironment* environment = context->environment;
  if (environment->closing) return 0;
  environment->closing = true;
  const UserControl* user = context->user ? context->user : environment->ownUser;
  const bool owner = environment->privateMemory || (environment->processKind & kProcessBroker);
  if (!owner && user && environment->activate) {
    // A client's transaction still open is backed out before it leaves;
    // then nothing of the log or the table in the memory it unmaps stays
    // in use in this process.
    environment->activate(context);
    if (context->user && environment->control->shutdownState != 2) dbUserCleanup(context);
    if (rlBiControlOf(context)) setLogInUse(context, nullptr, nullptr);
    rlaiDetach(context);
    environment->transactions = nullptr;
    forgetLog(environment);
  }
  if (user && !environment->released && owner && !environment->keep && environment->open) {
    // A transaction still open is backed out before the clean close marks
    // the database closed: the close must not keep half its work.
    if (environment->activate) environment->activate(context);
    if (context->user) dbUserCleanup(context);
    if ((!environment->privateMemory && environment->control->shutdownState == 2) || tmPreparedCount(context) > 0) {
      // A dead process left shared memory half changed, or a prepared
      // transaction waits for its coordinator: nothing is written and the
      // database is not marked closed, so that the next opener recovers it
      // from its log (and lists what is in doubt).
      dbEngineAbandon(context);
    } else if (environment->databaseKind == kDatabaseOrdinary) {
      dbEngineClose(context);
    } else {
      // The temporary database's file goes with it; nothing else of the
      // process (another database's object reader) is touched.
      tmTableFree(context);
      setLogInUse(context, nullptr, nullptr);
      dbTemporaryLogClose(environment);
    }
    forgetLog(environment);
  }
  environment->open = false;
  bkCloseAllExtents(context);
  if (environment->databaseKind != kDatabaseOrdinary && !environment->path.empty()) {
    ::unlink(environment->path.c_str());
  }
  if (!environment->privateMemory) {
    // A broker's memory goes with it (its names removed); a client leaves
    // its slot and unmaps.
    environment->released = true;
    dbSharedClose(context);
    dbLogClose(context);
    return 0;
  }
  environment->released = true;
  if (environment->keep || environment->databaseKind != kDatabaseOrdinary) return 0;
  if (!environment->connectText.empty() || environment->logOpen) {
    dbMessageNumber(context, kMsgCloseSingleUser, {{environment->path.c_str()}});
  }
  dbLogClose(context);
  return 0;
}

int dbUserDisconnect(DsmContext* context, int flags) {
  DbEnvironment* environment = context->environment;
  // Whatever path the close takes, nothing of the user outlives it: a later
  // environment at the same address would otherwise meet its cursors.
  runUserCleanupHook(context);
  pmDeleteContext(context);
  if (environment->connectCount > 0) --environment->connectCount;
  if (environment->connectCount == 0) return dbEnvironmentClose(context, flags);
  UserControl* user = context->user;
  if (!user) return 0;
  if (environment->control->shutdownState != 2) {
    latchReleaseAll(context, user);
    if (environment->bufferPool) bmReleaseUserStack(context, user);
    usrWaitsEnd(context);
    user->cleanupSuppressed = 0;
    dbUserCleanup(context);
  }
  dbMessageNumber(context, kMsgLogout,
                  {{slotText(context, user->userName), slotText(context, user->deviceName)}});
  context->user = nullptr;
  if (environment->control->shutdownState == 2) {
    user->inUse = 0;
  } else {
    dbDelUsrctl(context, user);
  }
  return 0;
}

// ---- Plug-ins and replication ----------------------------------------------------

namespace {

constexpr int kPluginReplicationServer = 20;
constexpr int kPluginReplicationAgent = 21;
constexpr int kPluginBroker = 2;
constexpr uint8_t kReplicationBit1 = 0x02;
constexpr uint8_t kReplicationBit2 = 0x04;
constexpr int kReplicationRefused = 255;

// The broker's plug-ins before its database opens: its plug-in context,
// the listed plug-ins pre-registered, the replication flags set from the
// agent's state. Adds the connect flag of an enabled agent.
int brokerPlugins(DsmContext* context, int* flags) {
  if (pmCreateContext(context) != 0) return -1;
  PmContext* pm = pmContextOf(context);
  if (const int status = pmPreRegisterList(pm); status != 0) return status;
  DbSharedControl* control = context->environment->control;
  if (pmPluginEnabled(pm, kPluginReplicationAgent)) {
    // The broker's own slot is already claimed: it takes the copy too.
    control->replicationEnabled = 1;
    if (UserControl* own = context->environment->ownUser) own->replicationCopy = 1;
    *flags |= kConnectReplicationPlugin;
  }
  control->tag77 = pmConnectionsAllowed(pm) ? 1 : 0;
  return 0;
}

uint8_t masterReplicationBits(DsmContext* context) {
  BufferControl* held = nullptr;
  const uint8_t* master = bmMasterImage(context, kBmShare, &held);
  const uint8_t bits = master[kMbRecordFlags] & (kReplicationBit1 | kReplicationBit2);
  bmReleaseBuffer(context, held);
  return bits;
}

// Whether the master bits, the connect's roles and the enabled plug-ins
// agree.
bool replicationAgrees(uint8_t bits, int flags, bool server, bool agent) {
  const bool bit1 = bits & kReplicationBit1;
  const bool bit2 = bits & kReplicationBit2;
  const bool source = flags & kConnectReplicationSource;
  const bool target = flags & kConnectReplicationTarget;
  if (source && target) return true;
  if (source) return bit1 && !bit2;
  if (target) return bit2 && !bit1;
  if (bit1 && bit2) return server && agent;
  if (bit1) return server && !agent;
  return agent && !server;
}

}  // namespace

int dbReplCheck(DsmContext* context, int flags) {
  DbEnvironment* environment = context->environment;
  if ((flags & kConnectNoReplicationCheck) || environment->readOnly) return 0;
  PmContext* pm = pmContextOf(context);
  const bool server = pmPluginEnabled(pm, kPluginReplicationServer);
  const bool agent = pmPluginEnabled(pm, kPluginReplicationAgent);
  const uint8_t bits = masterReplicationBits(context);
  if (bits == 0) {
    if (!server && !agent) return 0;
    dbMessageNumber(context, kMsgReplicationPluginWithout);
    return kReplicationRefused;
  }
  if (replicationAgrees(bits, flags, server, agent)) return 0;
  dbMessageNumber(context, kMsgReplicationMismatch, {{environment->path.c_str()}});
  return kReplicationRefused;
}

int dbConnectionsReady(DsmContext* context) {
  if (!brokerOfSharedMemory(context->environment) || context->loginHolds == 0) return 0;
  if (!pmConnectionsAllowed(pmContextOf(context))) return 1;
  return semRdyLog(context) == 0 ? 0 : 1;
}

namespace {

// The broker's registration once its database is open.
int brokerRegisters(DsmContext* context) {
  if (pmRegister(pmContextOf(context), kPluginBroker) < 0) return -1;
  rlaiNotifyRepl(context, 0);
  return 0;
}

}  // namespace

int dbOpenDatabase(DsmContext* context, const char* text, int flags) {
  DbEnvironment* environment = context->environment;
  environment->connectText = std::string(text ? text : "").substr(0, kConnectTextLimit);
  if (!(flags & kConnectOpen)) return 0;
  const bool writable = !environment->readOnly;
  // The log of another database open in this process stays with that
  // database: the open below brings up this one's and would take down any
  // log it finds in use.
  setLogInUse(context, nullptr, nullptr);
  const bool broker = brokerOfSharedMemory(environment);
  const int openFlags = (writable ? 0 : kOpenReadOnly) | (broker ? kOpenLockMultiUser : 0) |
                        ((flags & kConnectRollForward) != 0 ? kOpenNoCrashRecovery : 0);
  if (const int result = dbEngineOpen(context, openFlags); result != 0) {
    return result;
  }
  if (const int status = dbReplCheck(context, flags); status != 0) {
    dbEngineClose(context);
    forgetLog(environment);
    return status;
  }
  keepLog(context);
  // The log file only once the lock file is ours: a refused opener writes
  // nothing into the holder's log.
  if (environment->databaseKind == kDatabaseOrdinary && writable &&
      dbLogOpen(context, environment->path) < 0) {
    dbEngineClose(context);
    forgetLog(environment);
    return -1;
  }
  // A database with sequence blocks fills the sequence cache from its
  // `_Sequence` records.
  if (namesSequenceBlock(context) && seqCacheLoad(context) != 0) {
    dbEngineClose(context);
    forgetLog(environment);
    return -1;
  }
  environment->open = true;
  if (!(flags & kConnectExclusive)) {
    dbMessageNumber(context, kMsgOpenMultiUser);
  } else if (writable) {
    dbMessageNumber(context, kMsgOpenLogin,
                    {{environment->connectText.c_str(), static_cast<int64_t>(::getuid())}});
  }
  if (broker && !pmConnectionsAllowed(pmContextOf(context))) dbMessageNumber(context, kMsgPluginsPending);
  return 0;
}

int dbOpenPrimary(DsmContext* context, const char* text, int flags) {
  DbEnvironment* environment = context->environment;
  if (readOnlyRefused(environment)) {
    dbMessageNumber(context, kMsgReadOnlyProcessKind);
    return -1;
  }
  if (environment->environmentKind == 2 && (flags & kConnectExclusive)) {
    flags |= kConnectOpen;
    if (!environment->readOnly && !(flags & kConnectNoDlcCheck)) flags |= kConnectLogs;
  }
  const bool ordinary = environment->databaseKind == kDatabaseOrdinary;
  const bool broker = brokerOfSharedMemory(environment);
  int blockSize = 4096;
  if (ordinary) {
    environment->path = dbAbsolutePath(databaseName(environment, text));
    if (!(flags & kConnectNoDlcCheck) && dbDlcCheck(context, environment->path, false)) return -1;
    blockSize = bkControlBlockSize(context, bkControlPath(environment->path));
    if (blockSize <= 0) return -1;
  }
  const int connects = environment->connectCount;
  if (broker) {
    if (dbSharedMemoryOpen(context, blockSize) != 0) return -1;
    if (const int status = brokerPlugins(context, &flags); status != 0) return status;
  } else {
    // Shared memory left by a broker that has ended goes first; a running
    // one keeps this opener out.
    if (ordinary && dbShmCreate(context) != 0) return -1;
    if (dbPrivateEnvironmentOpen(context, blockSize) != 0) return -1;
  }
  // The files are probed before anything opens them for writing: a control
  // area of another kind or version, or one cut short, fails the open here
  // and every file stays as it was.
  if (ordinary) {
    uint8_t master[kProbeMasterBytes];
    if (bkProbeDbFiles(context, environment->path.c_str(), master, -1) != 0) return -1;
  }
  environment->connectCount = connects;
  if (!ordinary) return openTemporary(context);
  if (const int status = dbOpenDatabase(context, text, flags); status != 0) return status;
  if (const int status = dbReplCheck(context, flags); status != 0) return status;
  if (broker && brokerRegisters(context) != 0) return -1;
  if (dbStatisticsAlloc(context) != 0) return -1;
  if (broker) {
    dbSharedSet(context);
    // The open is complete: attaching clients may go on, unless plug-ins
    // they wait for have not started yet (`dbConnectionsReady` releases
    // them then).
    if (pmConnectionsAllowed(pmContextOf(context))) {
      if (const int status = semRdyLog(context); status != 0) return status;
    }
  }
  return 0;
}

int dbConnectFirst(DsmContext* context, const char* text, int flags) {
  DbEnvironment* environment = context->environment;
  int status;
  if ((environment->processKind & kProcessBroker) || environment->privateMemory) {
    status = dbOpenPrimary(context, text, flags);
  } else {
    environment->path = dbAbsolutePath(databaseName(environment, text));
    status = dbAttachShared(context);
    if (status == 0) {
      context->user = environment->ownUser;
      context->incarnation = environment->ownUser->incarnation;
      takeUpSharedLog(context);
    }
  }
  if (status != 0) {
    dbUserDisconnect(context, kDisconnectShutdownFlag);
    context->user = nullptr;
    return status;
  }
  context->user = environment->ownUser;
  context->incarnation = environment->ownUser->incarnation;
  setUserNames(context, context->user, environment->processKind);
  dbLoginMessage(context, slotText(context, context->user->userName),
                 slotText(context, context->user->deviceName));
  uint32_t controlValue = 0;
  if (environment->databaseKind == kDatabaseOrdinary && !(flags & kConnectNoDlcCheck) &&
      bkMasterBlockLong(context, &controlValue) == 0 && controlValue > kControlValueLimit) {
    dbMessageNumber(context, kMsgControlValue, {{static_cast<int64_t>(kControlValueLimit), controlValue}});
    dbMessageNumber(context, kMsgControlValueHigh, {{controlValue}});
  }
  return 0;
}

int dsmUserConnect(DsmContext* context, const char* text, int flags) {
  if (!context) return kDsmNoContext;
  // Connected again after the close: a fresh environment with the same
  // settings.
  DbEnvironment* environment = dsmContextEnvironment(context);
  if (!environment) return kDsmNoMemory;
  if (!environment->settings) {
    environment->settings = static_cast<DbSharedControl*>(
        stGetZeroedEx(nullptr, stGlobalPool(), sizeof(DbSharedControl), 0));
    if (!environment->settings) return kDsmNoMemory;
    std::memcpy(environment->settings, environment->control, sizeof(DbSharedControl));
  }
  return dsmCall(context, [&]() -> int {
    environment->userDisconnect = dbUserDisconnect;
    if ((flags & kConnectTemporary) == kConnectTemporary && !environment->open) {
      environment->databaseKind = kDatabaseTemporary;
    }
    int status;
    if (environment->connectCount++ == 0) {
      status = dbConnectFirst(context, text, flags);
    } else {
      status = dbAttachSelfService(context);
      if (status != 0) --environment->connectCount;
    }
    if (status != 0) return -1;
    if (environment->environmentKind & 2) dsmSetCurrentContext(context);
    return 0;
  });
}

int dsmUserDisconnect(DsmContext* context, int flags) {
  if (!context) return kDsmNoContext;
  DbEnvironment* environment = context->environment;
  return dsmCall(context, [&]() -> int {
    const int status = dsmEntryCheck(context);
    if (status == 0 || status == kDsmToldToLeave || status == kDsmStop) {
      const int result = dbUserDisconnect(context, flags);
      context->user = nullptr;
      if (environment && (environment->environmentKind & 2)) {
        dsmSetCurrentContext(dsmContextListHead());
      }
      return result;
    }
    if (status == kDsmShuttingDown) return status;
    return dsmErrorReport(context, status, "dsmUserDisconnect");
  });
}

int dsmUserReset(DsmContext* context) {
  return dsmCall(context, [&]() -> int {
    const int status = dsmEntryCheck(context);
    if (status != 0 && status != kDsmToldToLeave) {
      return dsmErrorReport(context, status, "dsmUserReset") == 0 ? 0 : -1;
    }
    DbEnvironment* environment = context->environment;
    const bool leaving =
        environment->control->shutdownState == 2 || context->user->toldToLeave != 0;
    int result;
    if ((environment->processKind & kProcessSelfService) && leaving) {
      result = dbUserDisconnect(context, kDisconnectAbnormalFlag);
      context->user = nullptr;
    } else {
      result = dbUserCleanup(context);
    }
    return result == 0 ? 0 : -1;
  });
}
