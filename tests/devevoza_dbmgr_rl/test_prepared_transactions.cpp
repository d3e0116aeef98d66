// Two-phase commit's prepare and prepared steps: the ready-to-commit entry
// naming the coordinator, the refusal to back a prepared transaction out
// unless asked, its end, the coordinator's own commits, and the open after
// a crash that lists the transactions left in doubt and stops, and their
// resolution by the operator's decisions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/wait_double.h"
#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/transactions.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"
#include "tests/devevoza_dbmgr_rl/xa_notes.h"

namespace KV_TEST_FILE_ID {

constexpr int kDataArea = 8;

// A child's end after it has reported: SIGKILL, as a crash ends a process,
// with nothing flushed, closed or released on the way out.
[[noreturn]] void crashNow() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(4);
}

bool diedByKill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

KvdbCreateOptions coordinatorDb(const std::filesystem::path& dir) {
  KvdbCreateOptions options = blocktest::threeAreas(dir);
  options.tlExtents = {{true, 48}};
  options.coordinator = "hub";
  return options;
}

void enableTwoPhase(DsmContext* a) {
  Note note = noteMake(kRlTlOn, kNoteRedo, kTlOnNoteBytes);
  noteSetU8(note, kTlOnEnable, 1);
  std::memcpy(note.bytes.data() + kTlOnNickname, "hub", 3);
  BufferControl* master = bmLockMasterBlock(a, kBmExclusive);
  rlWriteNote(a, note, master);
  bmReleaseBuffer(a, master);
}

DsmContext* addUser(envtest::Context& c, int slot);
bool recordHeld(DsmContext* a, int32_t id);

TmCoordinator chief(int32_t transaction) {
  TmCoordinator record{};
  record.transaction = transaction;
  std::strcpy(record.name, "chief");
  return record;
}

// A transaction with one record, started by the user.
int32_t startWithRecord(DsmContext* a) {
  tmStartTransaction(a);
  const std::vector<uint8_t> row(120, 5);
  EXPECT_GT(rmRecordCreate(a, kDataArea, kDataArea, row, 0), 0);
  return a->user->transaction;
}

struct Coordinator {
  kv::test::TempDir dir;
  KvdbCreateOptions options = coordinatorDb(dir.path());
  Coordinator(bool enabled = true) {
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    if (!enabled) return;
    rltest::OpenOnDisk o(options.db);
    enableTwoPhase(o.a);
  }
};

const ReadyEntry* readyEntryOf(DsmContext* a, int32_t number) {
  const ReadyTable* table = tmReadyTable(a);
  if (table == nullptr) return nullptr;
  for (const ReadyEntry& entry : table->entries) {
    if (entry.transaction == static_cast<uint32_t>(number)) return &entry;
  }
  return nullptr;
}

TEST(PreparedTransactions, APrepareNamesItsCoordinatorUntilTheTransactionEnds) {
  struct Case {
    const char* name;
    int end;            // the action that ends it after the prepare
    bool markPrepared;  // action 23 before the end
  } cases[] = {{"commit", kTmCommit, false}, {"commit after 23", kTmCommit, true}, {"backout", kTmBackedOut, true}};
  Coordinator db;
  rltest::OpenOnDisk o(db.options.db);
  DsmContext* a = o.a;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t number = startWithRecord(a);
    TmCoordinator record = chief(900);
    ASSERT_EQ(tmEndTransaction(a, kTmPrepare, &record, 0), 0);
    EXPECT_EQ(tmEntry(a, number)->state, kTranPrepared);
    EXPECT_NE(a->user->transactionFlags & kTxPrepared, 0);
    const ReadyEntry* entry = readyEntryOf(a, number);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->coordinatorTransaction, 900u);
    EXPECT_STREQ(entry->coordinator, "chief");
    EXPECT_EQ(tmReadyTable(a)->count, 1);
    if (c.markPrepared) {
      EXPECT_EQ(tmEndTransaction(a, kTmMarkPrepared, nullptr, 0), 0);
    }
    if (c.end == kTmBackedOut) {
      // Only a backout told that the transaction is prepared takes it back.
      EXPECT_TRUE(envtest::fatalStatus(a, [&] { tmrej(a, 0, 0); }).has_value());
      EXPECT_NE(o.c.log.find(kMsgPreparedBackout), nullptr);
      tmrej(a, 1, 0);
    }
    ASSERT_EQ(tmEndTransaction(a, c.end, nullptr, 0), 0);
    EXPECT_EQ(readyEntryOf(a, number), nullptr);
    EXPECT_EQ(tmReadyTable(a)->count, 0);
    EXPECT_EQ(tmEntry(a, number)->state, kTranFree);
  }
}

// A coordinator record of -1 makes this database the coordinator: its own
// number comes back and its commit goes into the two-phase log.
TEST(PreparedTransactions, TheCoordinatorsCommitIsRecordedInTheTwoPhaseLog) {
  Coordinator db;
  rltest::OpenOnDisk o(db.options.db);
  DsmContext* a = o.a;
  const int32_t number = startWithRecord(a);
  TmCoordinator record = chief(-1);
  ASSERT_EQ(tmEndTransaction(a, kTmPrepare, &record, 0), 0);
  EXPECT_EQ(record.transaction, number);
  EXPECT_NE(a->user->transactionFlags & kTxCoordinator, 0);
  EXPECT_EQ(tmReadyTable(a) == nullptr ? 0 : tmReadyTable(a)->count, 0);
  const int32_t before = tlControl(a)->offset;
  ASSERT_EQ(tmEndTransaction(a, kTmCommit, nullptr, 0), 0);
  EXPECT_EQ(tlControl(a)->offset, before + 4);
}

// The generator's coordinator nickname makes the table at the open; a
// database without one has none until a prepare.
TEST(PreparedTransactions, TheReadyTableComesWithTheCoordinatorNickname) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named);
    kv::test::TempDir dir;
    KvdbCreateOptions options = coordinatorDb(dir.path());
    if (!named) options.coordinator.clear();
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    rltest::OpenOnDisk o(options.db);
    EXPECT_EQ(tmReadyTable(o.a) != nullptr, named);
  }
}

// A prepared transaction its user left is taken up by another user by its
// number, and the coordinator's decision ends it: a commit keeps its
// record, a backout removes it; either way its ready-to-commit entry goes.
TEST(PreparedTransactions, AnotherUserEndsALeftPreparedTransactionByItsNumber) {
  for (const int decision : {kTmCommit, kTmBackedOut}) {
    SCOPED_TRACE(decision);
    Coordinator db;
    envtest::Context c;
    ASSERT_EQ(rltest::engineEnvironmentFor(c, db.options.db), 0);
    ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
    DsmContext* a = c.context;
    DsmContext* b = addUser(c, 1);
    ASSERT_NE(b, nullptr);
    tmStartTransaction(a);
    const std::vector<uint8_t> row(50, 4);
    const int32_t id = rmRecordCreate(a, kDataArea, kDataArea, row, 0);
    const int32_t number = a->user->transaction;
    TmCoordinator record = chief(31);
    ASSERT_EQ(tmEndTransaction(a, kTmPrepare, &record, 0), 0);
    // Its user leaves it to the coordinator.
    a->user->transaction = 0;
    a->user->transactionFlags = 0;
    EXPECT_EQ(tmTransactionTakeUp(b, number + 1), kTmErrNoTransaction);
    ASSERT_EQ(tmTransactionTakeUp(b, number), 0);
    if (decision == kTmBackedOut) tmrej(b, 1, 0);
    ASSERT_EQ(tmEndTransaction(b, decision, nullptr, 0), 0);
    EXPECT_EQ(tmEntry(a, number)->state, kTranFree);
    EXPECT_EQ(readyEntryOf(a, number), nullptr);
    EXPECT_EQ(recordHeld(a, id), decision == kTmCommit);
    dbContextFree(b);
    dbEngineClose(a);
  }
}

TEST(PreparedTransactions, WithoutTwoPhaseCommitThePrepareDoesNothing) {
  Coordinator db(false);
  rltest::OpenOnDisk o(db.options.db);
  DsmContext* a = o.a;
  const int32_t number = startWithRecord(a);
  TmCoordinator record = chief(900);
  ASSERT_EQ(tmEndTransaction(a, kTmPrepare, &record, 0), 0);
  EXPECT_EQ(tmEntry(a, number)->state, kTranActive);
  EXPECT_EQ(readyEntryOf(a, number), nullptr);
  ASSERT_EQ(tmEndTransaction(a, kTmCommit, nullptr, 0), 0);
}

// The child's users: two prepare (one also reaches action 23), one
// commits, one is left open; the child dies. The reopen redoes the log,
// lists the two in doubt (2038 each, then 2043 and 2042) and stops without
// reading anything: the open fails, and fails again the same way.
TEST(PreparedTransactions, TheOpenAfterACrashListsTheTransactionsInDoubtAndStops) {
  Coordinator db;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    envtest::Context c;
    if (rltest::engineEnvironmentFor(c, db.options.db) != 0 || dbEngineOpen(c.context, 0) != 0) ::_exit(3);
    std::vector<DsmContext*> users{c.context};
    for (int slot = 1; slot < 4; ++slot) {
      DsmContext* user = dbContextNew();
      user->environment = c.env();
      user->userData = &c.log;
      user->messageCallback = envtest::recordMessage;
      user->user = dbUserSlotClaim(user, slot, 0);
      if (user->user == nullptr) ::_exit(3);
      users.push_back(user);
    }
    int32_t numbers[4];
    for (int u = 0; u < 4; ++u) numbers[u] = startWithRecord(users[static_cast<size_t>(u)]);
    TmCoordinator first = chief(501);
    TmCoordinator second = chief(502);
    if (tmEndTransaction(users[0], kTmPrepare, &first, 0) != 0 ||
        tmEndTransaction(users[0], kTmMarkPrepared, nullptr, 0) != 0 ||
        tmEndTransaction(users[1], kTmPrepare, &second, 0) != 0 ||
        tmEndTransaction(users[2], kTmCommit, nullptr, 0) != 0) {
      ::_exit(3);
    }
    if (::write(fds[1], numbers, sizeof numbers) != sizeof numbers) ::_exit(3);
    crashNow();
  }
  ::close(fds[1]);
  int32_t numbers[4] = {};
  ASSERT_EQ(::read(fds[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(diedByKill(status));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    envtest::Context c;
    ASSERT_EQ(rltest::engineEnvironmentFor(c, db.options.db), 0);
    // The ask flag lists too: nothing is read from standard input.
    EXPECT_TRUE(envtest::fatalStatus(c.context, [&] { dbEngineOpen(c.context, 0x80); }).has_value());
    std::vector<std::vector<int64_t>> listed;
    std::vector<int> order;
    for (const envtest::Message& m : c.log.messages) {
      if (m.number == kMsgInDoubt) listed.push_back({m.numbers.at(0), m.numbers.at(1)});
      if (m.number == kMsgInDoubt || m.number == kMsgInDoubtResolve || m.number == kMsgInDoubtDatabase) {
        order.push_back(m.number);
      }
      if (m.number == kMsgInDoubt) {
        EXPECT_EQ(m.texts, std::vector<std::string>{"chief"});
      }
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::vector<int64_t>> expected{{numbers[0], 501}, {numbers[1], 502}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(order, (std::vector<int>{kMsgInDoubt, kMsgInDoubt, kMsgInDoubtResolve, kMsgInDoubtDatabase}));
    dbEngineAbandon(c.context);
  }
}

// The engine's environment for a database whose transactions may be XA
// branches (a table of four global transactions).
int xaEnvironment(envtest::Context& c, const std::string& db) {
  c.context->environment = dbEnvironmentNew();
  c.control()->globalTxnEntries = 4;
  return rltest::engineEnvironmentFor(c, db);
}

// A further user of the engine's open database, on its own slot.
DsmContext* addUser(envtest::Context& c, int slot) {
  DsmContext* user = dbContextNew();
  user->environment = c.env();
  user->userData = &c.log;
  user->messageCallback = envtest::recordMessage;
  user->user = dbUserSlotClaim(user, slot, 0);
  return user->user == nullptr ? nullptr : user;
}

bool recordHeld(DsmContext* a, int32_t id) {
  std::vector<uint8_t> out(kRmRecordMax);
  return rmRecordRead(a, kDataArea, id, out) > 0;
}

// The child's XA branch ends and prepares while another user's transaction
// is open before and a third commits after it; the child dies. The reopen
// keeps the prepared branch (its XA entry prepared, its transaction live,
// its record there), backs the open transaction out and keeps the commit;
// a later global end of the branch, by its transaction, ends it, and a
// second prepared branch is backed out by its number and ended.
TEST(PreparedTransactions, APreparedBranchSurvivesTheCrashUntilItsEnd) {
  using namespace xanotes;
  kv::test::TempDir dir;
  const KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const XaXid xid = makeXid('b');
  const XaXid otherXid = makeXid('o');
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    envtest::Context c;
    if (xaEnvironment(c, options.db) != 0 || dbEngineOpen(c.context, 0) != 0) ::_exit(3);
    DsmContext* branch = c.context;
    DsmContext* open = addUser(c, 1);
    DsmContext* committed = addUser(c, 2);
    DsmContext* other = addUser(c, 3);
    if (open == nullptr || committed == nullptr || other == nullptr) ::_exit(3);
    const std::vector<uint8_t> row(80, 9);
    int32_t ids[4] = {};
    // A second branch, prepared the same way, to be backed out later.
    tmStartTransaction(other);
    Note otherStart = xidNote(otherXid, other->user->userNumber, 0);
    rlWriteNote(other, otherStart, nullptr);
    ids[3] = rmRecordCreate(other, kDataArea, kDataArea, row, 0);
    const int32_t otherNumber = other->user->transaction;
    Note otherEnd = globalNote(kRlGend, kTmSuccess, otherXid, other->user->userNumber);
    rlWriteNote(other, otherEnd, nullptr);
    other->user->transaction = otherNumber;
    Note otherPrepare = globalNote(kRlGprep, 0, otherXid, other->user->userNumber);
    rlWriteNote(other, otherPrepare, nullptr);
    tmStartTransaction(open);
    ids[1] = rmRecordCreate(open, kDataArea, kDataArea, row, 0);
    tmStartTransaction(branch);
    Note start = xidNote(xid, branch->user->userNumber, 0);
    rlWriteNote(branch, start, nullptr);
    ids[0] = rmRecordCreate(branch, kDataArea, kDataArea, row, 0);
    const int32_t number = branch->user->transaction;
    Note end = globalNote(kRlGend, kTmSuccess, xid, branch->user->userNumber);
    rlWriteNote(branch, end, nullptr);
    // The log writer takes the branch up for its prepare.
    branch->user->transaction = number;
    Note prepare = globalNote(kRlGprep, 0, xid, branch->user->userNumber);
    rlWriteNote(branch, prepare, nullptr);
    tmStartTransaction(committed);
    ids[2] = rmRecordCreate(committed, kDataArea, kDataArea, row, 0);
    if (tmEndTransaction(committed, kTmCommit, nullptr, 0) != 0) ::_exit(3);
    const int32_t report[6] = {ids[0], ids[1], ids[2], number, ids[3], otherNumber};
    if (::write(fds[1], report, sizeof report) != sizeof report) ::_exit(3);
    crashNow();
  }
  ::close(fds[1]);
  int32_t report[6] = {};
  ASSERT_EQ(::read(fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(diedByKill(status));
  const int32_t number = report[3];
  envtest::Context c;
  ASSERT_EQ(xaEnvironment(c, options.db), 0);
  ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
  DsmContext* a = c.context;
  EXPECT_TRUE(recordHeld(a, report[0])) << "the prepared branch's record";
  EXPECT_FALSE(recordHeld(a, report[1])) << "the open transaction's record";
  EXPECT_TRUE(recordHeld(a, report[2])) << "the committed record";
  const TranEntry* tran = tmEntry(a, number);
  EXPECT_EQ(tran->number, number);
  EXPECT_EQ(tran->state, kTranPrepared);
  XaEntry* entry = dbxaFindByTransaction(a, number, &xid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, kBranchPrepared);
  EXPECT_EQ(entry->association, kAssocPrepared);
  EXPECT_EQ(entry->flags, kXaPrepared);
  // The branch's commit: a user takes it up by its transaction and the
  // global end note ends it.
  DsmContext* resolver = addUser(c, 3);
  ASSERT_NE(resolver, nullptr);
  resolver->user->transaction = number;
  Note globalCommit = globalEnd(xid, resolver->user->userNumber, number);
  rlWriteNote(resolver, globalCommit, nullptr);
  resolver->user->transaction = 0;
  EXPECT_EQ(tmEntry(a, number)->state, kTranFree);
  EXPECT_EQ(dbxaFindByTransaction(a, number, nullptr), nullptr);
  // The other branch's rollback: a user takes its transaction up by its
  // number, backs it out and the global end ends it.
  const int32_t otherNumber = report[5];
  EXPECT_TRUE(recordHeld(a, report[4])) << "the other branch's record";
  EXPECT_EQ(tmTransactionTakeUp(resolver, number), kTmErrNoTransaction) << "no longer prepared";
  ASSERT_EQ(tmTransactionTakeUp(resolver, otherNumber), 0);
  EXPECT_EQ(tmTransactionTakeUp(resolver, otherNumber), kTmErrTransactionOpen);
  tmrej(resolver, 1, 0);
  EXPECT_FALSE(recordHeld(a, report[4])) << "backed out";
  Note otherRollback = globalEnd(otherXid, resolver->user->userNumber, otherNumber);
  rlWriteNote(resolver, otherRollback, nullptr);
  resolver->user->transaction = 0;
  EXPECT_EQ(tmEntry(a, otherNumber)->state, kTranFree);
  EXPECT_EQ(dbxaFindByTransaction(a, otherNumber, nullptr), nullptr);
  EXPECT_EQ(tmTable(a)->live, 0);
  dbEngineClose(a);
}

// A child starts an XA branch with a record and prepares it, before or
// after the log moves to a new cluster (whose checkpoint is where the
// redo of the next open starts), and dies. The reopen finds the branch in
// the table, prepared and linked to its transaction, which is kept live
// with its record; the branch's global end then ends both. A branch never
// prepared is backed out with its transaction and released.
TEST(PreparedTransactions, ABranchOlderThanTheLastCheckpointSurvivesTheCrash) {
  using namespace xanotes;
  struct Case {
    const char* name;
    bool prepareFirst;  // the prepare before the checkpoint, else after it
    bool prepared = true;
  } cases[] = {{"prepared, then a checkpoint", true},
               {"a checkpoint, then prepared", false},
               {"started only", false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    options.clusterKb = 16;
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    const XaXid xid = makeXid('c');
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      envtest::Context c;
      if (xaEnvironment(c, options.db) != 0 || dbEngineOpen(c.context, 0) != 0) ::_exit(3);
      DsmContext* branch = c.context;
      DsmContext* other = addUser(c, 1);
      if (other == nullptr) ::_exit(3);
      tmStartTransaction(branch);
      Note start = xidNote(xid, branch->user->userNumber, 0);
      rlWriteNote(branch, start, nullptr);
      const int32_t report[2] = {rmRecordCreate(branch, kDataArea, kDataArea, std::vector<uint8_t>(60, 3), 0),
                                 branch->user->transaction};
      auto prepare = [&] {
        Note end = globalNote(kRlGend, kTmSuccess, xid, branch->user->userNumber);
        rlWriteNote(branch, end, nullptr);
        branch->user->transaction = report[1];
        Note prepared = globalNote(kRlGprep, 0, xid, branch->user->userNumber);
        rlWriteNote(branch, prepared, nullptr);
      };
      if (k.prepareFirst && k.prepared) prepare();
      // Another user's commits fill the cluster until the log moves on.
      const uint32_t cluster = tmClusterCounter(other);
      for (int n = 0; tmClusterCounter(other) == cluster; ++n) {
        if (n == 10000) ::_exit(3);
        tmStartTransaction(other);
        rmRecordCreate(other, kDataArea, kDataArea, std::vector<uint8_t>(200, 4), 0);
        if (tmEndTransaction(other, kTmCommit, nullptr, 0) != 0) ::_exit(3);
      }
      if (!k.prepareFirst && k.prepared) prepare();
      rlBiFlushTo(branch, UINT64_MAX);
      if (::write(fds[1], report, sizeof report) != sizeof report) ::_exit(3);
      crashNow();
    }
    ::close(fds[1]);
    int32_t report[2] = {};
    ASSERT_EQ(::read(fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(diedByKill(status));
    const int32_t number = report[1];
    envtest::Context c;
    ASSERT_EQ(xaEnvironment(c, options.db), 0);
    ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
    DsmContext* a = c.context;
    if (!k.prepared) {
      EXPECT_FALSE(recordHeld(a, report[0]));
      EXPECT_EQ(tmTable(a)->live, 0);
      EXPECT_EQ(dbxaControl(a)->reservedHead, 0u) << "the branch is released";
      dbEngineClose(a);
      continue;
    }
    EXPECT_TRUE(recordHeld(a, report[0]));
    ASSERT_EQ(tmEntry(a, number)->number, number);
    EXPECT_EQ(tmEntry(a, number)->state, kTranPrepared);
    const XaEntry* entry = dbxaFindByTransaction(a, number, &xid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, kBranchPrepared);
    EXPECT_EQ(entry->association, kAssocPrepared);
    EXPECT_EQ(entry->flags, kXaPrepared);
    EXPECT_EQ(tmEntry(a, number)->globalEntry, entry->self);
    DsmContext* resolver = addUser(c, 3);
    ASSERT_NE(resolver, nullptr);
    resolver->user->transaction = number;
    Note globalCommit = globalEnd(xid, resolver->user->userNumber, number);
    rlWriteNote(resolver, globalCommit, nullptr);
    resolver->user->transaction = 0;
    EXPECT_EQ(tmEntry(a, number)->state, kTranFree);
    EXPECT_EQ(dbxaFindByTransaction(a, number, nullptr), nullptr);
    EXPECT_TRUE(recordHeld(a, report[0]));
    dbContextFree(resolver);
    dbEngineClose(a);
  }
}

// A record image of table `table` holding one integer.
std::vector<uint8_t> tableRecord(int table, int32_t value) {
  std::vector<uint8_t> r(64);
  int size = 0;
  EXPECT_EQ(recRecordInit(table, r.data(), static_cast<int>(r.size()), &size, 2), 0);
  EXPECT_GE(recPutLONG(r.data(), static_cast<int>(r.size()), &size, 2, 0, value, 0), 0);
  r.resize(static_cast<size_t>(size));
  return r;
}

// The child's XA branch creates a record, changes a committed one and
// deletes another, then ends and is prepared; the child dies. Records of
// table 20: the branch's three and one it never touched.
struct PreparedBranchRecords {
  int32_t created;
  int32_t changed;
  int32_t deleted;
  int32_t untouched;
  int32_t transaction;
};

PreparedBranchRecords crashWithPreparedBranch(const std::string& db, const XaXid& xid) {
  using namespace xanotes;
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    envtest::Context c;
    if (xaEnvironment(c, db) != 0 || dbEngineOpen(c.context, 0) != 0) ::_exit(3);
    DsmContext* branch = c.context;
    DsmContext* other = addUser(c, 1);
    if (other == nullptr) ::_exit(3);
    PreparedBranchRecords r{};
    tmStartTransaction(other);
    r.changed = rmRecordCreate(other, kDataArea, 20, tableRecord(20, 1), 0);
    r.deleted = rmRecordCreate(other, kDataArea, 20, tableRecord(20, 2), 0);
    r.untouched = rmRecordCreate(other, kDataArea, 20, tableRecord(20, 3), 0);
    if (tmEndTransaction(other, kTmCommit, nullptr, 0) != 0) ::_exit(3);
    tmStartTransaction(branch);
    Note start = xidNote(xid, branch->user->userNumber, 0);
    rlWriteNote(branch, start, nullptr);
    r.created = rmRecordCreate(branch, kDataArea, 20, tableRecord(20, 4), 0);
    if (rmRecordUpdate(branch, kDataArea, r.changed, tableRecord(20, 5), 0) != 0 ||
        rmDeleteLocked(branch, kDataArea, r.deleted) != 0) {
      ::_exit(3);
    }
    r.transaction = branch->user->transaction;
    Note end = globalNote(kRlGend, kTmSuccess, xid, branch->user->userNumber);
    rlWriteNote(branch, end, nullptr);
    branch->user->transaction = r.transaction;
    Note prepare = globalNote(kRlGprep, 0, xid, branch->user->userNumber);
    rlWriteNote(branch, prepare, nullptr);
    // A prepare is durable before the coordinator hears of it.
    rlBiFlushTo(branch, UINT64_MAX);
    if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(3);
    crashNow();
  }
  ::close(fds[1]);
  PreparedBranchRecords r{};
  EXPECT_EQ(::read(fds[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(diedByKill(status));
  return r;
}

// A share lock of another user: 0 granted (and released again), -1217
// while someone holds the record exclusively.
int shareLockOf(DsmContext* reader, int32_t id) {
  const LockKey key{20, id};
  const int status = lkLockRequest(reader, &key, kLockS | kLockRequestNoWait, kLockKindRecord, "reader", nullptr);
  if (status == 0) lkRecordRelease(reader, &key);
  return status;
}

// The reopen of a database shared by several users after the crash keeps
// the prepared branch's record locks: no other user (the opener neither)
// gets a share lock on the records it created, changed or deleted until
// the branch ends, committed by its global end or backed out first; then
// every lock is free again and so is the slot that held them.
TEST(PreparedTransactions, APreparedBranchsRecordLocksAreHeldAfterTheCrashUntilItsEnd) {
  using namespace xanotes;
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "backout");
    kv::test::TempDir dir;
    const KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    const XaXid xid = makeXid('l');
    const PreparedBranchRecords r = crashWithPreparedBranch(options.db, xid);
    envtest::Context c;
    envtest::SharedSettings settings;
    settings.blockSize = rltest::kBlockSize;
    ASSERT_EQ(envtest::openShared(c, options.db, settings), 0);
    c.control()->globalTxnEntries = 4;
    c.control()->bufferCount = 20;
    c.control()->integrity = 1;
    ASSERT_EQ(lkTableInit(c.context, 256), 0);
    ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
    DsmContext* reader = addUser(c, 1);
    DsmContext* resolver = addUser(c, 2);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(resolver, nullptr);
    for (DsmContext* user : {reader, c.context}) {
      for (const int32_t id : {r.created, r.changed, r.deleted}) {
        EXPECT_EQ(shareLockOf(user, id), kLkConflictNoWait) << id;
      }
      EXPECT_EQ(shareLockOf(user, r.untouched), 0);
    }
    // A reader that waits for its share lock gets it at the branch's end.
    dvzfake::waitDoubleReset();
    std::atomic<int> waited{99};
    std::thread waiter([&] { waited = lkLockRecord(reader, 20, r.changed, kLockS, "reader"); });
    for (int n = 0; dvzfake::waitDoubleCalls() == 0 && n < 2000; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(waited.load(), 99) << "the reader waits";
    if (commit) {
      resolver->user->transaction = r.transaction;
    } else {
      ASSERT_EQ(tmTransactionTakeUp(resolver, r.transaction), 0);
      tmrej(resolver, 1, 0);
    }
    Note globalCommit = globalEnd(xid, resolver->user->userNumber, r.transaction);
    rlWriteNote(resolver, globalCommit, nullptr);
    resolver->user->transaction = 0;
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    const LockKey waitedFor{20, r.changed};
    lkRecordRelease(reader, &waitedFor);
    EXPECT_EQ(tmEntry(c.context, r.transaction)->state, kTranFree);
    for (const int32_t id : {r.created, r.changed, r.deleted}) EXPECT_EQ(shareLockOf(reader, id), 0) << id;
    EXPECT_EQ(recordHeld(c.context, r.created), commit);
    EXPECT_EQ(recordHeld(c.context, r.deleted), !commit);
    int inUse = 0;
    for (int n = 0; n < c.control()->totalSlots; ++n) inUse += dbUserSlot(c.context, n)->inUse;
    EXPECT_EQ(inUse, 3) << "the opener, the reader and the resolver";
    dbContextFree(resolver);
    dbContextFree(reader);
    dbEngineClose(c.context);
  }
}

// A child prepares two transactions for the coordinator, each with a
// record of its own, and dies: both are left in doubt.
struct InDoubtPair {
  int32_t numbers[2];
  int32_t records[2];
};

InDoubtPair crashWithTwoInDoubt(const Coordinator& db) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    envtest::Context c;
    if (rltest::engineEnvironmentFor(c, db.options.db) != 0 || dbEngineOpen(c.context, 0) != 0) ::_exit(3);
    DsmContext* second = addUser(c, 1);
    if (second == nullptr) ::_exit(3);
    InDoubtPair pair{};
    DsmContext* users[2] = {c.context, second};
    const std::vector<uint8_t> row(90, 7);
    for (int u = 0; u < 2; ++u) {
      tmStartTransaction(users[u]);
      pair.records[u] = rmRecordCreate(users[u], kDataArea, kDataArea, row, 0);
      pair.numbers[u] = users[u]->user->transaction;
      TmCoordinator coordinator = chief(600 + u);
      if (pair.records[u] <= 0 || tmEndTransaction(users[u], kTmPrepare, &coordinator, 0) != 0 ||
          tmEndTransaction(users[u], kTmMarkPrepared, nullptr, 0) != 0) {
        ::_exit(3);
      }
    }
    if (::write(fds[1], &pair, sizeof pair) != sizeof pair) ::_exit(3);
    crashNow();
  }
  ::close(fds[1]);
  InDoubtPair pair{};
  EXPECT_EQ(::read(fds[0], &pair, sizeof pair), static_cast<ssize_t>(sizeof pair));
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(diedByKill(status));
  return pair;
}

struct Resolved {
  int status;
  std::vector<std::string> messages;
};

// `kvdb resolve` as the operator runs it: a process of its own, which
// ends with the open it made. Its output lines are read back.
Resolved resolveWith(const Coordinator& db, const std::vector<std::string>& decisions) {
  const std::string outPath = (db.dir.path() / "resolve.out").string();
  std::vector<std::string> words{"kvdb", "resolve", db.options.db};
  words.insert(words.end(), decisions.begin(), decisions.end());
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  const pid_t child = ::fork();
  if (child == 0) {
    FILE* out = std::fopen(outPath.c_str(), "w");
    if (out == nullptr) ::_exit(9);
    const int status = kvdbMain(static_cast<int>(argv.size()), argv.data(), out, out);
    std::fclose(out);
    ::_exit(status);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  Resolved result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
  std::ifstream in(outPath);
  for (std::string line; std::getline(in, line);) result.messages.push_back(line);
  return result;
}

bool mentions(const std::vector<std::string>& messages, const std::string& text) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// The operator's decisions, given to the open: a number not in doubt is
// refused and nothing is decided; a commit of one leaves the other listed
// and the open still fails; the abort of the other lets the database open,
// the committed record kept, the aborted one backed out, and the checker
// finds nothing wrong.
TEST(PreparedTransactions, TheOperatorsDecisionsResolveTheTransactionsInDoubt) {
  Coordinator db;
  const InDoubtPair pair = crashWithTwoInDoubt(db);
  const std::string committed = std::to_string(pair.numbers[0]);
  const std::string aborted = std::to_string(pair.numbers[1]);

  Resolved unknown = resolveWith(db, {"--commit", committed, "--commit", "987654"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(mentions(unknown.messages, "987654")) << ::testing::PrintToString(unknown.messages);
  EXPECT_TRUE(mentions(unknown.messages, "refused"));

  Resolved first = resolveWith(db, {"--commit", committed});
  EXPECT_EQ(first.status, 1) << "the other transaction is still in doubt";
  EXPECT_TRUE(mentions(first.messages, "message 2040:")) << ::testing::PrintToString(first.messages);
  EXPECT_TRUE(mentions(first.messages, "message 2038:")) << "the undecided one is listed";
  EXPECT_FALSE(mentions(first.messages, "message 2041:"));

  // Its commit held: only the second is asked for now.
  Resolved again = resolveWith(db, {"--abort", committed, "--abort", aborted});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(mentions(again.messages, committed)) << ::testing::PrintToString(again.messages);
  EXPECT_TRUE(mentions(again.messages, "refused"));

  Resolved second = resolveWith(db, {"--abort", aborted});
  EXPECT_EQ(second.status, 0) << ::testing::PrintToString(second.messages);
  EXPECT_TRUE(mentions(second.messages, "message 2041:"));

  {
    rltest::OpenOnDisk o(db.options.db);
    EXPECT_TRUE(recordHeld(o.a, pair.records[0])) << "the committed transaction's record";
    EXPECT_FALSE(recordHeld(o.a, pair.records[1])) << "the aborted transaction's record";
    EXPECT_EQ(tmTable(o.a)->live, 0);
    const ReadyTable* table = tmReadyTable(o.a);
    EXPECT_TRUE(table == nullptr || table->count == 0);
  }
  EXPECT_EQ(kvdbCheck(db.options.db).problems, std::vector<std::string>{});
  // Once open, nothing is in doubt: a decision names no transaction.
  Resolved late = resolveWith(db, {"--commit", aborted});
  EXPECT_EQ(late.status, 1);
  EXPECT_TRUE(mentions(late.messages, "transaction " + aborted + " is not in doubt"))
      << ::testing::PrintToString(late.messages);
  EXPECT_EQ(resolveWith(db, {"--commit", "x"}).status, 2) << "usage";
}

}  // namespace KV_TEST_FILE_ID
