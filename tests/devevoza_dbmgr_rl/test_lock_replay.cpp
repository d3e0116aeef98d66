// The lock replay table: marked savepoints re-take the record lock their
// source held and the transaction's end releases it, with the messages of
// each way the notes can disagree with the table; a reader of the record
// waits until the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rl/lock_replay.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_lk/lock_fixture.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace KV_TEST_FILE_ID {

constexpr int32_t kTable = 20;

struct Marked {
  uint32_t transaction;
  uint32_t mark;
  int mode;
  bool undone;
  uint32_t record = 5;
};

Note savepoint(const Marked& m) {
  Note note = noteMake(kRlTmSave, kNoteRedo | kNoteTransaction | (m.undone ? kNoteBackout : 0), 56);
  noteSetU32(note, kTmSaveKind, 3);
  putU32BE(note.bytes.data() + kTmSaveNumber, kReplayMarkedFirst + m.mark);
  noteSetU32(note, kTmSaveTransaction, m.transaction);
  noteSetU8(note, kTmSaveLockMode, static_cast<uint32_t>(m.mode));
  noteSetU8(note, kTmSaveMark, m.mark);
  putU32BE(note.bytes.data() + kTmSaveLock1, kTable);
  putU32BE(note.bytes.data() + kTmSaveLock2, m.record);
  return note;
}

Note transactionEnd(uint32_t transaction) {
  Note note = noteMake(kRlTend, kNoteRedo | kNoteTransaction, 44);
  noteSetU32(note, 20, transaction);
  return note;
}

// One note after another against the table, in a private environment
// (locks granted at once): each note's result, message and the slots used.
TEST(LockReplay, NotesTakeAndReleaseSlotsOrSayWhyNot) {
  rltest::Engine e;
  DsmContext* a = e.a;
  envtest::MessageLog& log = e.d.c.log;
  EXPECT_EQ(rlReplayLockNote(a, savepoint({7, 3, 1, false})), -1);
  EXPECT_EQ(log.messages.back().number, kMsgReplayNoTable);
  tlTableInit(a);
  ASSERT_NE(tlReplayTable(a), nullptr);
  Note unmarked = savepoint({7, 3, 1, false});
  putU32BE(unmarked.bytes.data() + kTmSaveNumber, 5);
  Note unknownMode = savepoint({10, 1, 7, false});
  struct Step {
    const char* name;
    Note note;
    int result;
    int message;  // 0: none
    uint32_t used;
  } steps[] = {
      {"unmarked savepoint", unmarked, 0, 0, 0},
      {"forward change's lock taken", savepoint({7, 3, 1, false}), 0, 0, 1},
      {"another mark, applying", savepoint({7, 4, 1, false}), -1, kMsgReplayOtherMark, 1},
      {"another mark, not applying", savepoint({7, 4, 2, false}), -1, kMsgReplayOtherMarkUndo, 1},
      {"same mark, not applying: released", savepoint({7, 3, 2, false}), 0, 0, 0},
      {"no slot, not applying", savepoint({8, 1, 2, false}), -1, kMsgReplayNoSlot, 0},
      {"undo's lock taken for a note undone", savepoint({8, 1, 2, true}), 0, 0, 1},
      {"same mark, applying: released and refused", savepoint({8, 1, 2, true}), -1, kMsgReplaySameMark, 0},
      {"taken again", savepoint({9, 6, 1, false}), 0, 0, 1},
      {"transaction end releases", transactionEnd(9), 0, kMsgReplayReleased, 0},
      {"end without a slot", transactionEnd(9), 0, 0, 0},
      {"unknown lock mode applies nowhere", unknownMode, -1, kMsgReplayNoSlot, 0},
      {"another note type", noteMake(kRlTbgn, kNoteRedo, 44), -1, kMsgReplayNoteType, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    log.messages.clear();
    EXPECT_EQ(rlReplayLockNote(a, s.note), s.result);
    EXPECT_EQ(tlReplayTable(a)->used, s.used);
    const bool numbered = !log.messages.empty() && log.messages.back().number != 0;
    EXPECT_EQ(numbered ? log.messages.back().number : 0, s.message);
  }
  // The release names the lock's words 2 and 1, the transaction and mark.
  rlReplayLockNote(a, savepoint({11, 2, 1, false, 77}));
  log.messages.clear();
  rlReplayLockNote(a, transactionEnd(11));
  ASSERT_FALSE(log.messages.empty());
  EXPECT_EQ(log.messages.back().numbers, (std::vector<int64_t>{77, kTable, 11, 2}));
  tlTableFree(a);
}

TEST(LockReplay, AFullTableRefusesAndReleaseAllEmptiesIt) {
  rltest::Engine e;
  DsmContext* a = e.a;
  tlTableInit(a);
  const uint32_t slots = tlReplayTable(a)->slots;
  for (uint32_t t = 1; t <= slots; ++t) ASSERT_EQ(rlReplayLockNote(a, savepoint({t, 1, 1, false, t})), 0);
  EXPECT_EQ(rlReplayLockNote(a, savepoint({slots + 1, 1, 1, false})), kReplayTableFull);
  EXPECT_EQ(tlReleaseAll(a), static_cast<int>(slots));
  EXPECT_EQ(tlReplayTable(a)->used, 0u);
  tlTableFree(a);
}

// The open makes the table, one slot per user slot, when the replication
// setting is on, and none otherwise.
TEST(LockReplay, TheOpenMakesTheTableForReplication) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  for (const uint8_t replication : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{replication});
    envtest::Context c;
    ASSERT_EQ(rltest::engineEnvironmentFor(c, options.db), 0);
    c.control()->replicationEnabled = replication;
    ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
    const ReplayTable* table = tlReplayTable(c.context);
    EXPECT_EQ(table != nullptr, replication != 0);
    if (table != nullptr) {
      EXPECT_EQ(table->slots, static_cast<uint32_t>(c.control()->userSlots));
    }
    dbEngineClose(c.context);
    EXPECT_EQ(tlReplayTable(c.context), nullptr);
  }
}

// The replication agent's cleanup releases every lock it replayed and
// clears the transaction table it filled from the source's notes.
TEST(LockReplay, TheAgentsCleanupReleasesItsReplayedLocks) {
  rltest::Engine e;
  DsmContext* a = e.a;
  ASSERT_EQ(tmTableInit(a, 16), 0);
  tlTableInit(a);
  a->user->userKind = static_cast<int16_t>(kReplicationAgentKind << 8);
  ASSERT_EQ(rlReplayLockNote(a, savepoint({7, 3, 1, false})), 0);
  ASSERT_EQ(rlReplayLockNote(a, savepoint({8, 3, 1, false, 6})), 0);
  tmEntry(a, 7)->state = kTranActive;
  tmEntry(a, 7)->number = 7;
  dbUserCleanup(a);
  EXPECT_EQ(tlReplayTable(a)->used, 0u);
  EXPECT_EQ(tmEntry(a, 7)->state, kTranFree);
  a->user->userKind = 0;
  tlTableFree(a);
  tmTableFree(a);
}

class LockReplayShared : public locktest::SharedUsers {};

// The agent's replayed lock keeps a reader of the record waiting until the
// transaction's end note releases it.
TEST_F(LockReplayShared, AReaderWaitsForTheReplayedLockUntilTheEnd) {
  DsmContext* agent = creator->context;
  tlTableInit(agent);
  ASSERT_EQ(rlReplayLockNote(agent, savepoint({7, 3, 1, false})), 0);
  DsmContext* reader = attach(1);
  std::atomic<int> result{99};
  std::thread waiter([&] { result = lkLockRecord(reader, kTable, 5, kLockS, "reader"); });
  while (dvzfake::waitDoubleCalls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(result.load(), 99) << "the reader waits";
  EXPECT_EQ(rlReplayLockNote(agent, transactionEnd(7)), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_NE(locktest::own(reader, kTable, 5), nullptr);
  locktest::release(reader, kTable, 5);
  tlTableFree(agent);
}

}  // namespace KV_TEST_FILE_ID
