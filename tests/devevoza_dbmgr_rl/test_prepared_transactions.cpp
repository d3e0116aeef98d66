// Two-phase commit's prepare and prepared steps: the ready-to-commit entry
// naming the coordinator, the refusal to back a prepared transaction out
// unless asked, its end, the coordinator's own commits, and the open after
// a crash that lists the transactions left in doubt and stops.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/transactions.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace KV_TEST_FILE_ID {

constexpr int kDataArea = 8;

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
    if (c.markPrepared) EXPECT_EQ(tmEndTransaction(a, kTmMarkPrepared, nullptr, 0), 0);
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
    ::_exit(0);
  }
  ::close(fds[1]);
  int32_t numbers[4] = {};
  ASSERT_EQ(::read(fds[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
      if (m.number == kMsgInDoubt) EXPECT_EQ(m.texts, std::vector<std::string>{"chief"});
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::vector<int64_t>> expected{{numbers[0], 501}, {numbers[1], 502}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(order, (std::vector<int>{kMsgInDoubt, kMsgInDoubt, kMsgInDoubtResolve, kMsgInDoubtDatabase}));
    dbEngineAbandon(c.context);
  }
}

}  // namespace KV_TEST_FILE_ID
