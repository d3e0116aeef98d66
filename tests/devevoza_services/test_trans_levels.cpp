// The transaction-level stack: growth, level numbers, positions handed on
// or cut back, the transaction's commit and undo over the neighbours'
// doubles, and the misuse reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/session/record_image_log.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/temp_stack.h"
#include "services_fixture.h"

namespace {

using dvzfake::Value;

class Levels : public dvztest::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The level stack is global, so levels left by another test would shift every number and index
    // here.
    tmStackDiscard();
    bfcClose();
  }
  void TearDown() override {
    tmStackDiscard();
    bfcClose();
    ServicesTest::TearDown();
  }
  // Meaningful only after a push: an empty stack has current 0, and the first level sits at index
  // 1.
  TransLevel& top() { return tmStack.entries[tmStack.current]; }
  // Gives distinct addresses to compare with, not real record buffers, so nothing may read or
  // write through them.
  RecordBuffer* buffer(int n) { return reinterpret_cast<RecordBuffer*>(&buffers[n]); }
  std::vector<int64_t> msgnNumbers() { return dvzfake::message_numbers(); }
  int buffers[4] = {};
};

// Twenty pushes fill the stack, and the next one makes room for 32 more, which gives 52. The level
// at index i keeps the number i - 1, and the entry after the last usable one, at 52 + 1 = 53, ends
// the stack.
TEST_F(Levels, GrowthKeepsNumbersTheTransactionAndSavedPositions) {
  drargsSet(StartupKey::LevelStack, "20");
  tmPushLevel(true);
  for (int i = 1; i < 20; ++i) tmPushLevel(false);
  ASSERT_EQ(tmStack.capacity, 20);
  // Holds indexes and not addresses, so the saved positions must still name levels 19 and 0 after
  // the growth.
  TransactionContext saved{};
  saved.current = tmStack.current;
  saved.outermost = tmStack.outermost;
  EXPECT_TRUE(dvzfake::calls_of("msgn").empty());

  EXPECT_EQ(tmPushLevel(false), 20);
  EXPECT_EQ(tmStack.capacity, 52);
  auto grown = dvzfake::calls_of("msgn");
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].args, (std::vector<Value>{int64_t{5407}, int64_t{20}, int64_t{52}}));
  for (int index = 1; index <= 21; ++index) EXPECT_EQ(tmStack.entries[index].level, index - 1);
  EXPECT_EQ(tmStack.outermost, 1);
  EXPECT_EQ(tmStack.entries[saved.current].level, 19);
  EXPECT_EQ(tmStack.entries[saved.outermost].level, 0);
  EXPECT_EQ(tmStack.entries[53].level, kNoLevel);  // the new top sentinel
  // The transaction began at index 1 and the current level is now above it, which makes this a
  // sub-transaction.
  EXPECT_EQ(tmState(), kInSubTransaction);
}

// Reaching the limit does not refuse the push. The level is created as usual, and the interrupt
// bit makes the next condition check end the work.
TEST_F(Levels, HardLimitRaisesTheInterruptAndGoesOn) {
  drargsSet(StartupKey::LevelStack, "20");
  drargsSet(StartupKey::HardLimit, "");
  for (int i = 0; i < 21; ++i) tmPushLevel(false);
  EXPECT_EQ(msgnNumbers(), (std::vector<int64_t>{5407, 5411}));
  EXPECT_EQ(ConditionWord.load() & kCondInterrupt, kCondInterrupt);
  EXPECT_EQ(top().level, 20);
}

// Numbers are not reused while a level is open: after level 1 ends, the next one is 2. Once the
// stack is empty, counting starts at 0 again.
TEST_F(Levels, NumbersRestartAfterTheStackEmptiesAndWarnNearTheLimit) {
  EXPECT_EQ(tmPushLevel(false), 0);
  EXPECT_EQ(tmPushLevel(false), 1);
  tmBlockEnd(-1);
  EXPECT_EQ(tmPushLevel(false), 2);
  tmBlockEnd(-1);
  tmBlockEnd(-1);
  EXPECT_EQ(tmPushLevel(false), 0);

  // A level is still open, so the counter is not restarted and the next number is one higher. The
  // two warnings differ by how close that number is to 2147483647, the largest a 32-bit integer
  // can hold.
  tmStack.counter = 2147399999;
  EXPECT_EQ(tmPushLevel(false), 2147400000);
  EXPECT_EQ(msgnNumbers(), (std::vector<int64_t>{9455}));
  dvzfake::reset();
  tmStack.counter = 2147480000;
  EXPECT_EQ(tmPushLevel(false), 2147480001);
  EXPECT_EQ(msgnNumbers(), (std::vector<int64_t>{9456}));
}

// An ended sub-level gives its positions, 30 and 104, to the parent, because its changes now
// belong there and must be undone with it. An undone sub-level at 50 and 156 is cut back to those
// same parent values.
TEST_F(Levels, EndingASubLevelHandsOnItsPositionsAndUndoingCutsBackToThem) {
  tmPushLevel(true);
  top().lbiPosition = 10;
  top().schemaSize = 52;
  tmPushLevel(false);
  EXPECT_EQ(top().lbiPosition, 10);  // a new level starts where its parent is
  top().lbiPosition = 30;
  top().schemaSize = 104;
  EXPECT_EQ(tmBlockEnd(-1), 0);
  EXPECT_EQ(top().lbiPosition, 30);
  EXPECT_EQ(top().schemaSize, 104);
  EXPECT_TRUE(dvzfake::calls_of("lbiTruncate").empty());

  tmPushLevel(false);
  top().lbiPosition = 50;
  top().schemaSize = 156;
  dvzfake::reset();
  // The 1 asks for the undone changes to be restored, and -1 means the current level, without
  // comparing a level number.
  bfrej(1, -1);
  EXPECT_EQ(top().lbiPosition, 30);
  EXPECT_EQ(dvzfake::calls_of("lbiTruncate").at(0).args, (std::vector<Value>{int64_t{30}}));
  EXPECT_EQ(dvzfake::calls_of("scChangeLogSeek").at(0).args, (std::vector<Value>{int64_t{104}}));
  EXPECT_EQ(dvzfake::calls_of("wbWordListsReset").size(), 1u);
  EXPECT_EQ(tmState(), kAtTransaction);
}

// With 0 as the first argument the parent takes over position 40 instead of cutting back to 10.
// The entries stay in the log, so undoing the outer transaction can still use them.
TEST_F(Levels, UndoWithoutRestoreKeepsTheLevelsBeforeImageEntries) {
  tmPushLevel(true);
  top().lbiPosition = 10;
  tmPushLevel(false);
  top().lbiPosition = 40;
  bfrej(0, -1);
  EXPECT_EQ(top().lbiPosition, 40);
  EXPECT_TRUE(dvzfake::calls_of("lbiRollback").empty());
}

TEST_F(Levels, TransactionEndRunsItsStepsInOrder) {
  picb skipped{};
  // This bit excludes the image from the end of the transaction: although a write is pending, it
  // is neither flushed nor changed.
  skipped.firstFlags = 0x01;
  skipped.flags = kImagePendingWrite;
  picb written{};
  written.next = &skipped;
  written.flags = kImagePendingWrite | kImageChanged | kImageCompacted;
  written.lockMode = kLockExclusive;
  written.secondFlags = 0x13;
  written.holder = buffer(0);
  bfImageList = &written;
  tmPushLevel(true);
  EXPECT_EQ(dvzfake::calls_of("dbTransactionBegin").size(), 1u);
  // The begin has been checked, so its calls are cleared and the order below covers the end alone.
  dvzfake::reset();

  EXPECT_EQ(tmBlockEnd(-1), 0);
  // The steps that can fail come first, and the local log is cut only after the databases have
  // ended the transaction. Cutting it earlier would lose what an undo needs.
  EXPECT_EQ(dvztest::calls_among({"bfCheckAvailable", "scChangeLogReplay", "bfFlushRecord",
                                  "dbTransactionEndAll", "scChangePendingEnd", "dbUseOpAll",
                                  "lbiTruncate"}),
            (std::vector<std::string>{"bfCheckAvailable", "scChangeLogReplay", "bfFlushRecord",
                                      "dbTransactionEndAll", "scChangePendingEnd", "dbUseOpAll",
                                      "lbiTruncate"}));
  EXPECT_EQ(dvzfake::calls_of("bfFlushRecord").size(), 1u);  // the skipped image is not written
  EXPECT_EQ(dvzfake::calls_of("dbUseOpAll").at(0).args, (std::vector<Value>{int64_t{17}}));
  EXPECT_EQ(dvzfake::calls_of("lbiTruncate").at(0).args, (std::vector<Value>{int64_t{0}}));
  EXPECT_EQ(written.lockMode, kLockShare);
  EXPECT_EQ(written.flags, 0);
  // Only the two low bits are cleared: 0x13 becomes 0x10.
  EXPECT_EQ(written.secondFlags, 0x10);
  EXPECT_EQ(skipped.flags, kImagePendingWrite);
  EXPECT_EQ(tmState(), kNoTransaction);
  EXPECT_EQ(tmStack.current, 0);
}

TEST_F(Levels, UnderQ2TheEmbeddedSessionAlsoTakesAndReleasesEveryDatabase) {
  // Static, so that the hook's lambda can reach it without a capture, and emptied because it would
  // otherwise keep values when the test is repeated.
  static std::vector<uint32_t> sleeps;
  sleeps.clear();
  ProcessHooks hooks{};
  hooks.sleepMillis = [](uint32_t millis) { sleeps.push_back(millis); };
  rtSetHooks(hooks);
  drargs().sqlCompliance = 2;
  esqlModeWord.store(kEsqlModeStarted);
  auto operations = [] {
    std::vector<Value> out;
    for (const auto& call : dvzfake::calls_of("dbUseOpAll")) out.push_back(call.args[0]);
    return out;
  };
  tmPushLevel(true);
  // A second transaction start inside the first opens only a level, so operations 12 and 9 appear
  // once. In the same way the first of the two ends below adds nothing, and the second gives 17
  // and 20.
  tmPushLevel(true);  // inside the transaction: no second start
  EXPECT_EQ(operations(), (std::vector<Value>{int64_t{12}, int64_t{9}}));
  dvzfake::reset();
  tmBlockEnd(-1);
  tmBlockEnd(-1);
  EXPECT_EQ(operations(), (std::vector<Value>{int64_t{17}, int64_t{20}}));
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000}));
  // The fixture's TearDown does not reset the hooks, so the test does it here.
  rtResetHooks();
}

struct EndFailure {
  const char* routine;
  int64_t answer;
  int result;
};

// The first two routines have their failures turned into codes of their own, while the answers 23
// and -1218 are passed on as they are. In each case the transaction stays open with its log uncut,
// so the caller can still undo it.
TEST_F(Levels, AFailedTransactionEndIsReturnedWithTheStackUnpopped) {
  const EndFailure cases[] = {
      {"bfCheckAvailable", 1, kEndRecordInUse},
      {"scChangeLogReplay", -1, kEndSchemaReplayFailed},
      {"bfFlushRecord", 23, 23},
      {"dbTransactionEndAll", -1218, -1218},
  };
  for (const EndFailure& c : cases) {
    // The case before left its level open, which is exactly what it checked, so the stack is
    // emptied before the next one.
    tmStackDiscard();
    dvzfake::reset();
    picb image{};
    image.flags = kImagePendingWrite;
    image.holder = buffer(0);
    bfImageList = &image;
    tmPushLevel(true);
    dvzfake::script(c.routine, c.answer);
    EXPECT_EQ(tmBlockEnd(-1), c.result) << c.routine;
    EXPECT_EQ(tmState(), kAtTransaction) << c.routine;
    EXPECT_EQ(tmStack.current, 1) << c.routine;
    EXPECT_TRUE(dvzfake::calls_of("lbiTruncate").empty()) << c.routine;
  }
}

// The first pass ends the transaction in the database before the local changes are undone, and the
// second pass, with 1 as its first argument, comes after them.
TEST_F(Levels, UndoingTheTransactionEndsItTwiceAndClearsTheLostConnection) {
  tmPushLevel(true);
  // Sets the lost-connection flag, which the undo has to clear so that it does not affect the next
  // transaction.
  condSetFlag();
  dvzfake::reset();
  bfrej(0, -1);
  auto ends = dvzfake::calls_of("dbdTransactionEnd");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].args, (std::vector<Value>{int64_t{0}, int64_t{0}}));
  // The pair of undo passes: the second is the final one.
  EXPECT_EQ(ends[1].args, (std::vector<Value>{int64_t{1}, int64_t{0}}));
  EXPECT_EQ(condGetFlag(), 0);
  EXPECT_EQ(dvztest::calls_among({"dbdTransactionEnd", "lbiUndo", "scChangePendingEnd",
                                  "lbiRollback", "dbUseOpAll"}),
            (std::vector<std::string>{"dbdTransactionEnd", "lbiUndo", "scChangePendingEnd",
                                      "lbiRollback", "dbdTransactionEnd", "dbUseOpAll"}));
  EXPECT_EQ(tmState(), kNoTransaction);
}

struct RewriteCase {
  int64_t result;
  bool fatal;
};

TEST_F(Levels, UndoneSubLevelRewritesItsImagesAndOnlyOddResultsAreFatal) {
  // The results 0, 1, -1 and -1218 are accepted without a report; 5 stands for any other value and
  // goes to msgt.
  const RewriteCase cases[] = {{0, false}, {-1218, false}, {-1, false}, {1, false}, {5, true}};
  for (const RewriteCase& c : cases) {
    tmStackDiscard();
    dvzfake::reset();
    picb image{};
    image.database = 2;
    image.fourthFlags = 0x01;
    image.lockMode = kLockExclusive;
    picb deleted{};
    // Bit 0x02 keeps this image from being rewritten, so one call is expected for two images. Bit
    // 0x01 is still cleared in both, which leaves 0x02 here.
    deleted.fourthFlags = 0x03;
    image.next = &deleted;
    bfImageList = &image;
    tmPushLevel(true);
    tmPushLevel(false);
    dvzfake::script("dbSlotFlags", kSlotRewriteUndone);
    dvzfake::script("bfrfsh", c.result);
    bfrej(1, -1);
    auto writes = dvzfake::calls_of("bfrfsh");
    ASSERT_EQ(writes.size(), 1u) << c.result;
    EXPECT_EQ(writes[0].args[1], Value{int64_t{kLockExclusive}});
    auto fatal = dvzfake::calls_of("msgt");
    ASSERT_EQ(fatal.size(), c.fatal ? 1u : 0u) << c.result;
    if (c.fatal) {
      EXPECT_EQ(fatal[0].args, (std::vector<Value>{std::string("%GRecieved:%i from bfrfsh() in bfrej()"),
                                                   int64_t{5}}));
    }
    EXPECT_EQ(image.fourthFlags, 0) << c.result;
    EXPECT_EQ(deleted.fourthFlags, 0x02) << c.result;
  }
}

// On an empty stack an end and an undo each send a message and do nothing more. When the number
// given is not that of the current level, here 7 against 0, the mismatch is reported and the
// current level is ended all the same.
TEST_F(Levels, MisuseIsReportedAndTheCurrentLevelIsUsed) {
  EXPECT_EQ(tmBlockEnd(-1), 0);
  bfrej(0, -1);
  EXPECT_EQ(msgnNumbers(), (std::vector<int64_t>{2, 3}));
  dvzfake::reset();
  tmPushLevel(false);
  EXPECT_EQ(tmBlockEnd(7), 0);
  auto mismatch = dvzfake::calls_of("msgn");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].args, (std::vector<Value>{int64_t{6028}, int64_t{7}, int64_t{0}}));
  EXPECT_EQ(tmStack.current, 0);
}

// The pending level lies above the one being ended. If it were not closed first, the number passed
// would not match the current level and a message would appear, which the test rules out.
TEST_F(Levels, ContextsTransactionLevelClosesItsPendingLevelFirst) {
  TransactionContext context{};
  rcCurrentTransactionContext = &context;
  context.level = tmPushLevel(true);
  context.pendingLevel = tmPushLevel(false);
  context.flags = kTxnLevelPending | 0x04;  // the pending level ends normally
  context.secondFlags = 0x03;
  // The context is its own transaction owner, and that link has to be cleared along with the level
  // numbers and flags.
  context.transaction = &context;
  EXPECT_EQ(tmBlockEnd(context.level), 0);
  EXPECT_TRUE(dvzfake::calls_of("msgn").empty());
  EXPECT_EQ(tmStack.current, 0);
  EXPECT_EQ(context.flags, 0u);
  EXPECT_EQ(context.pendingLevel, kNoLevel);
  EXPECT_EQ(context.level, kNoLevel);
  EXPECT_EQ(context.secondFlags, 0u);
  EXPECT_EQ(context.transaction, nullptr);
  EXPECT_TRUE(dvzfake::calls_of("lbiUndo").empty());
}

TEST_F(Levels, DirtyBuffersAreCollectedOnlyAtTheTransactionsOwnLevel) {
  picb dirty{};
  // This bit marks a buffer as changed. The copy below carries it too but is left out because of
  // its firstFlags, and the third image lacks it.
  dirty.secondFlags = 0x10;
  dirty.holder = buffer(1);
  picb skipped = dirty;
  skipped.firstFlags = 0x02;
  picb clean{};
  clean.holder = buffer(2);
  dirty.next = &skipped;
  skipped.next = &clean;
  bfImageList = &dirty;
  EXPECT_EQ(tmCollectDirtyBuffers(), nullptr);
  tmPushLevel(true);
  // The list is taken from the temporary stack, so releasing this mark frees it; the list must not
  // be used after that.
  void* mark = tstkAlloc(8);
  RecordBuffer** list = tmCollectDirtyBuffers();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], buffer(1));
  // The list ends with a null pointer. Finding it in second place proves that neither of the other
  // images was collected.
  EXPECT_EQ(list[1], nullptr);
  tstkRelease(mark);
  tmPushLevel(false);
  EXPECT_EQ(tmCollectDirtyBuffers(), nullptr);
}

}  // namespace
