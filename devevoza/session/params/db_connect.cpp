/*
 * Keeps the database connection records of a session and turns the parameters gathered for one
 * into a complete set of settings. One shared state owns the records, links the pending ones in
 * order and names the current record and option block; changes to the list or the current record
 * are mirrored into the runtime context. The completion runs in a fixed order, since later steps
 * read what earlier ones settle: the name, the given values, the user modes, the counts derived
 * from them, and then the connection kind and the clients a server takes.
 */
#include "devevoza/session/db_connect.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <list>
#include <string_view>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/path.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/text.h"

namespace {

// Every live record is owned here; the pending list links some of them
// through their `next` field.
struct Records {
  // Taking a record off the pending list does not destroy it; dbctxFree and dbctxReset do, and the
  // plain pointers below must let go of it then.
  std::list<std::unique_ptr<DbConnectRecord>> owned;
  DbConnectRecord* first = nullptr;
  DbConnectRecord* last = nullptr;
  DbConnectRecord* current = nullptr;
  DbOptionBlock* currentBlock = nullptr;
  DbConnectRecord* session = nullptr;
};

Records& records() {
  static Records state;
  return state;
}

// The runtime context mirrors the pending list and the current record for
// the routines that reach them through its cells.
void publish() {
  Records& r = records();
  if (!rtContext) return;
  rtContext->pendingFirst = r.first;
  rtContext->pendingLast = r.last;
  if (rtContext->currentDb) *rtContext->currentDb = r.current;
  if (rtContext->optionBlock) *rtContext->optionBlock = r.currentBlock;
}

// Takes a record off the pending list wherever it is; false when it was not
// on it.
bool unlink(DbConnectRecord* record) {
  Records& r = records();
  DbConnectRecord* before = nullptr;
  for (DbConnectRecord* at = r.first; at; before = at, at = at->next) {
    if (at != record) continue;
    (before ? before->next : r.first) = at->next;
    if (r.last == at) r.last = before;
    at->next = nullptr;
    publish();
    return true;
  }
  return false;
}

// Hash-table sizes: primes, each about twice the one before; 0 ends the table.
constexpr int kHashSizes[] = {37,     79,      163,     331,     673,      1361,     2729,     5471,
                              10949,  21911,   43853,   87719,   175447,   350899,   701819,   1403641,
                              2807303, 5614657, 11229331, 22458671, 44917381, 0};

constexpr int kMsgNoDatabaseName = 300;
constexpr int kMsgNameTooLong = 448;
constexpr int kMsgTooManyLocks = 649;
constexpr size_t kMaxBaseName = 11;     // longest base name of a database of the own type
constexpr int kMinBuffers = 10;
constexpr int kMinCursors = 10;
constexpr int kMinLocks = 32;
constexpr int kMaxLocks = 48806446;
constexpr int kMaxOmSize = 65535;

// Integer parameters that the completion copies into the option block as
// given.
struct IntOption {
  std::string_view name;
  int DbOptionBlock::*field;
};
constexpr IntOption kIntOptions[] = {
    {"-B", &DbOptionBlock::buffers},         {"-Bpmax", &DbOptionBlock::bufferPoolMax},
    {"-G", &DbOptionBlock::groupTimeout},    {"-L", &DbOptionBlock::locks},
    {"-c", &DbOptionBlock::cursors},         {"-n", &DbOptionBlock::users},
    {"-Mf", &DbOptionBlock::flushTimeout},   {"-Ma", &DbOptionBlock::clientsPerServer},
    {"-cs", &DbOptionBlock::cursorStack},
    {"-bibufs", &DbOptionBlock::biBuffers},  {"-nap", &DbOptionBlock::nap},
    {"-napinc", &DbOptionBlock::napIncrement}, {"-napmax", &DbOptionBlock::napMax},
    {"-napstep", &DbOptionBlock::napStep},   {"-ixlru", &DbOptionBlock::indexLru},
    {"-hash", &DbOptionBlock::hash},         {"-spin", &DbOptionBlock::spin},
    {"-pwscan", &DbOptionBlock::pwScan},     {"-pwsdelay", &DbOptionBlock::pwScanDelay},
    {"-pwwmax", &DbOptionBlock::pwWriteMax}, {"-pwqdelay", &DbOptionBlock::pwQueueDelay},
    {"-pwqmin", &DbOptionBlock::pwQueueMin}, {"-aibufs", &DbOptionBlock::aiBuffers},
    {"-lkhash", &DbOptionBlock::lockHash},   {"-mux", &DbOptionBlock::mux},
    {"-bwdelay", &DbOptionBlock::bwDelay},   {"-groupdelay", &DbOptionBlock::groupDelay},
    {"-omsize", &DbOptionBlock::omSize},     {"-maxxids", &DbOptionBlock::maxXids},
};

// Flags that set a byte of the option block.
struct FlagOption {
  std::string_view name;
  uint8_t DbOptionBlock::*field;
  uint8_t value;
};
constexpr FlagOption kFlagOptions[] = {
    {"-i", &DbOptionBlock::integrity, 0},
    {"-directio", &DbOptionBlock::directIo, 1},
    {"-aistall", &DbOptionBlock::aiStall, 1},
    {"-pinshm", &DbOptionBlock::pinShm, 1},
};

// Counts derived from large parameters stop at the largest int instead of
// wrapping into small or negative ones.
int saturated(int64_t value) {
  return static_cast<int>(std::min<int64_t>(value, std::numeric_limits<int>::max()));
}

bool given(const DbConnectRecord& record, std::string_view name) {
  return record.options.find(name) != record.options.end();
}

// Call only for a name that given() has confirmed, as the lookup result is used untested. Text
// that is no number, or one too large for int, leaves 0.
int givenInt(const DbConnectRecord& record, std::string_view name) {
  const std::string& text = record.options.find(name)->second;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The option block from the defaults and the parameters given.
void loadGiven(DbConnectRecord& record) {
  DbOptionBlock& block = record.block;
  for (const IntOption& option : kIntOptions)
    if (given(record, option.name)) block.*option.field = givenInt(record, option.name);
  for (const FlagOption& option : kFlagOptions)
    if (given(record, option.name)) block.*option.field = option.value;
  if (given(record, "-Mn")) block.serversPlusOne = saturated(int64_t{givenInt(record, "-Mn")} + 1);
  if (given(record, "-noshm")) record.noSharedMemory = true;
}

bool sameName(const std::string& a, const char* b) { return utStrCmpNoCase(a.c_str(), b) == kCmpEqual; }

// A database of the runtime's own storage engine (no type named).
bool ownEngine(const DbConnectRecord& record) {
  return record.dbType.empty() || sameName(record.dbType, "DEVEVOZA");
}

bool isObjectIdDatabase(const DbConnectRecord& record) { return sameName(record.dbName, "DEVEVOZA OID"); }

// The object-id database passes without further tests. The length limit holds for the base name of
// own-engine databases alone: 11 characters pass and 12 are refused.
int checkName(const DbConnectRecord& record) {
  if (isObjectIdDatabase(record)) return 0;
  if (record.dbName.empty()) {
    msgn(kMsgNoDatabaseName);
    return 1;
  }
  if (ownEngine(record) && std::strlen(pathBaseName(record.dbName.c_str())) > kMaxBaseName) {
    msgn(kMsgNameTooLong, {record.dbName});
    return 1;
  }
  return 0;
}

// Must run before the counts: read-only implies single-user, and single-user changes buffers,
// cursors and the connection kind.
void completeModes(DbConnectRecord& record) {
  DbOptionBlock& block = record.block;
  if (!block.integrity) block.recovery = 0;
  if (record.readOnly) {
    record.singleUser = true;
    block.recovery = 0;
  }
  if (record.singleUser) record.noSharedMemory = true;
}

// Users, buffers and cursors. -B and -c follow -n as given; the one extra
// user slot that fits under the storage manager's maximum counts in the
// total and in the clients a server takes (completeClients).
int completeUsers(DbConnectRecord& record) {
  DbOptionBlock& block = record.block;
  // Held in 64 bits, so 8 * users cannot overflow, and left unchanged by the single-user case
  // below. With -n 20, serversPlusOne 5 and a free slot, total becomes 26 and counted 21; before
  // their limits, buffers default to 160 and cursors to 80.
  const int64_t users = block.users;
  int64_t total = users + block.serversPlusOne;
  int64_t counted = users;
  if (users < dbMaxUsers()) {
    ++counted;
    ++total;
  }
  block.usersTotal = saturated(total);
  if (record.singleUser) {
    block.users = block.usersTotal = counted = 1;
  }
  if (ownEngine(record)) {
    if (!given(record, "-B")) block.buffers = record.singleUser ? 100 : saturated(8 * users);
    // The clamp comes first because the pool limit and the hash size are taken from the final
    // buffer count: 160 buffers allow a pool of 40 and give a hash size of 79.
    block.buffers = std::clamp(block.buffers, kMinBuffers, kDbMaxBuffers);
    block.bufferPoolMax = std::min(block.bufferPoolMax, block.buffers / 4);
    block.hash = given(record, "-hash") ? std::max(block.hash, dbctxHashSizeMin()) : dbctxHashSize(block.buffers / 4);
  }
  block.biBuffers = std::max(block.biBuffers, record.singleUser ? 3 : 5);
  // A cursor count too large to hold becomes 999.
  if (!given(record, "-c")) {
    const int64_t cursors = record.singleUser ? 20 : users <= 0 ? 60 : 4 * users;
    block.cursors = cursors > std::numeric_limits<int>::max() ? 999 : static_cast<int>(cursors);
  }
  block.cursors = std::max(block.cursors, kMinCursors);
  // Returned for completeClients, which needs the extra slot that block.users does not show.
  return saturated(counted);
}

void completeLocks(DbConnectRecord& record) {
  DbOptionBlock& block = record.block;
  if (block.locks > kMaxLocks) {
    msgn(kMsgTooManyLocks, {block.locks, kMaxLocks});
    block.locks = kMaxLocks;
  }
  block.locks = std::max(block.locks, kMinLocks);
  // An eighth of the locks, raised to the next listed prime: 8192 locks want 1024 and get 1361.
  block.lockHash =
      given(record, "-lkhash") ? std::max(block.lockHash, dbctxHashSizeMin()) : dbctxHashSize(block.locks / 8);
  if (block.omSize == 0) block.omSize = 1024;
  block.omSize = std::min(block.omSize, kMaxOmSize);
  block.omHash = dbctxHashSize(block.omSize / 4);
  // The size may not fall below that of its own hash table: an omSize of 10 wants 2, gets 37, and
  // is itself raised to 37.
  block.omSize = std::max(block.omSize, block.omHash);
}

bool embeddedSqlMode() { return esqlModeWord.load() != 0; }

void completeFlushTimeout(DbConnectRecord& record) {
  DbOptionBlock& block = record.block;
  // -1 stands for no value chosen, so a given timeout, 0 included, is left alone.
  if (block.flushTimeout != -1) return;
  const bool broker = (record.processKind & kDbKindBroker) != 0;
  const bool singleBatch = record.singleUser && drargs().batch && !embeddedSqlMode();
  block.flushTimeout = broker || singleBatch ? 3 : 0;
}

// The -da byte: 2 (the default) lets only the single-user byte and the
// network parameters decide; the -da flag asks for a remote connection.
int daMode(const DbConnectRecord& record) { return given(record, "-da") ? 1 : 2; }

// A broker or server keeps its kind untouched. For the rest, remote is cleared first and set again
// by a service name, a direct connection, a network or -da, so these win over single-user mode for
// the remote flag.
void completeConnection(DbConnectRecord& record) {
  if (record.processKind & (kDbKindBroker | kDbKindServer)) return;
  const int da = daMode(record);
  if (record.singleUser || da == 2) record.remote = false;
  if (!record.serviceName.empty() || record.directConnect || !record.network.empty() || da == 1)
    record.remote = true;
  if (record.remote) record.processKind = (record.processKind & ~kDbKindSelfService) | kDbKindRemote;
  if (record.singleUser) record.processKind &= ~kDbKindSelfService;
  if (drargs().batch) record.processKind |= kDbKindBatch;
}

void completeClients(DbConnectRecord& record, int users) {
  DbOptionBlock& block = record.block;
  if (!given(record, "-Ma")) {
    const int servers = given(record, "-Mn") ? block.serversPlusOne - 1 : 4;
    // The users less one are spread over the servers, rounding down: 21 users on the default 4
    // servers give 5 each.
    block.clientsPerServer = (users - 1) / servers;
  }
  block.clientsPerServer = std::max(block.clientsPerServer, record.minClientsPerServer);
  drargs().clientsPerServer = block.clientsPerServer;
}

int serverTypeOf(const std::string& given) {
  if (sameName(given, "4gl")) return kDbServer4gl;
  if (sameName(given, "sql")) return kDbServerSql;
  return kDbServerAny;
}

}  // namespace

void dbctxInit(DbConnectRecord& record, DbOptionBlock& block) {
  // Found out before the resets: assigning a fresh record wipes ownsBlock, and also the block when
  // it lies inside the record. The next link is carried over so that a record on the pending list
  // stays linked.
  const bool own = &block == &record.block;
  DbConnectRecord* next = record.next;
  record = DbConnectRecord{};
  record.next = next;
  block = DbOptionBlock{};
  record.ownsBlock = own;
  if (rtContext && rtContext->sessionMode) record.processKind = *rtContext->sessionMode;
  records().current = &record;
  records().currentBlock = &block;
  publish();
}

// The new record is both current and last on the pending list; the pointer stays valid until
// dbctxFree or dbctxReset.
DbConnectRecord* dbctxNew() {
  Records& r = records();
  DbConnectRecord* record = r.owned.emplace_back(std::make_unique<DbConnectRecord>()).get();
  dbctxInit(*record, record->block);
  dbctxAppend(record);
  return record;
}

void dbctxFree(DbConnectRecord* record) {
  if (!record) return;
  Records& r = records();
  // The pointers to the record are dropped before the owner destroys it, and publish runs again at
  // the end because unlink mirrored the state before the current pointers were cleared.
  unlink(record);
  if (record->ownsBlock && r.currentBlock == &record->block) r.currentBlock = nullptr;
  if (r.current == record) r.current = nullptr;
  if (r.session == record) r.session = nullptr;
  r.owned.remove_if([record](const std::unique_ptr<DbConnectRecord>& owned) { return owned.get() == record; });
  publish();
}

// The record must not be on the list already: clearing its next link would cut off whatever
// follows it.
void dbctxAppend(DbConnectRecord* record) {
  Records& r = records();
  record->next = nullptr;
  (r.last ? r.last->next : r.first) = record;
  r.last = record;
  publish();
}

bool dbctxUnlink(DbConnectRecord* record) { return unlink(record); }

size_t dbctxCount() { return records().owned.size(); }

// The popped record is still owned here and remains until dbctxFree.
DbConnectRecord* dbctxPop() {
  DbConnectRecord* record = records().first;
  if (record) unlink(record);
  return record;
}

void dbctxFirstCurrent() {
  Records& r = records();
  if (!r.first) return;
  r.current = r.first;
  r.currentBlock = &r.first->block;
  publish();
}

void dbctxInitSession() {
  DbConnectRecord* record = dbctxNew();
  // The session record leaves the pending list but stays current. Its blank logical name also
  // keeps drargsCheck from freeing it, since that frees only a record whose logical name is empty.
  unlink(record);
  record->logicalName.assign(1, ' ');
  records().session = record;
}

DbConnectRecord* dbctxSessionRecord() { return records().session; }
DbConnectRecord* dbctxCurrent() { return records().current; }
DbOptionBlock* dbctxCurrentBlock() { return records().currentBlock; }

// Null is allowed and clears both. Otherwise the block is the record's own, even if dbctxInit had
// paired it with another.
void dbctxSetCurrent(DbConnectRecord* record) {
  records().current = record;
  records().currentBlock = record ? &record->block : nullptr;
  publish();
}

DbConnectRecord* dbctxFirst() { return records().first; }

// Destroys the owned records, so pointers to them obtained earlier are dead; the mirror in the
// runtime context is emptied at once.
void dbctxReset() {
  records() = Records{};
  publish();
}

// Gives the first listed size not below the wanted one: 163 stays 163, 164 becomes 331. Beyond the
// table the largest size is the answer, as the walk stops at the entry before the closing 0.
int dbctxHashSize(int wanted) {
  const int* entry = kHashSizes;
  while (entry[1] != 0 && *entry < wanted) ++entry;
  return *entry;
}

int dbctxHashSizeMin() { return kHashSizes[0]; }

int drargsCheckDb(DbConnectRecord& record) {
  if (checkName(record) != 0) return 1;
  if (record.logicalName.empty()) record.logicalName = pathBaseName(record.dbName.c_str());
  loadGiven(record);
  completeModes(record);
  const int users = completeUsers(record);
  completeLocks(record);
  completeFlushTimeout(record);
  completeConnection(record);
  completeClients(record, users);
  const std::string* serverType = drargsStored(StartupKey::ServerType);
  record.serverType = serverType == nullptr ? kDbServerAny : serverTypeOf(*serverType);
  return 0;
}
