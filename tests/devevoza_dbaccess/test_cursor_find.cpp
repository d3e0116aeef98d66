// The find loop over a scripted storage manager: found records, WHERE
// checks skipping records and releasing their locks, retries, lock
// conflicts and waits, and the private cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <variant>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/cursor_find.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/record_locks.h"
#include "devevoza/dbaccess/record_reads.h"
#include "devevoza/dbaccess/where_check.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace {

// Runs the find functions against scripted storage, lock and expression doubles, then checks the
// record they settle on, their result and the locks, waits and cursors they used. In the table
// tests a row first resets the recorded calls, then queues the answers the doubles give in turn
// and installs actions that fill the output arguments of the call just recorded, which argPointer
// reaches. After the run the recorded calls are counted by name and compared with the row.
// Scripting has to follow the reset, and the actions capture locals of the row by reference, so
// they are good for that row alone.
template <typename T>
T* argPointer(const dvzfake::Call& call, size_t i) {
  // Pointer arguments are recorded as const void*, so the const is cast away to let an action
  // write into the caller's variable. std::get throws if argument i, counted from 0, was recorded
  // as another kind of value.
  return static_cast<T*>(const_cast<void*>(std::get<const void*>(call.args[i])));
}

// Gives the tests two logical cells as condition results, and frees the scratch buffer on both
// sides of a test so that no record image carries over.
class CursorFindTest : public LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    dbScratchBufferFree();
    cellSetScalar(&yes, kTypeLogical, 1);
    cellSetScalar(&no, kTypeLogical, 0);
  }
  void TearDown() override {
    dbScratchBufferFree();
    LocalDatabaseTest::TearDown();
  }
  // exprEval is scripted to answer with the address of one of these cells, so they belong to the
  // fixture and outlive the find call that reads them.
  ValueCell yes{}, no{};
};

// The defaults describe a plain success: table 3 answers as requested, nobody waits, and the
// result is 10, the length of the record read. A row names just what differs from that.
struct Case {
  const char* name;
  std::vector<int> finds = {};  // the cursor's answers in turn
  std::vector<int> reads = {};  // the record reads' statuses in turn (0: a 10-byte record)
  std::vector<int> where = {};  // 1 true, 0 false, -1 no result; empty: no condition
  int lockFlags = 2, findFlags = 0;
  int answerTable = 3, waitKind = 0, lockWaitSetting = 0, waitAnswer = 0, transactionEnded = 0;
  bool stop = false;
  int result = 10;
  int64_t recordId = -1;  // -1: not checked (the double answers an id with every status)
  size_t releases = 0, waits = 0;
};

// Trace of "false condition skipped": the first find answers id 1, its condition is false and its
// lock is released. The second find answers id 2, whose condition is true, so the loop returns 10
// with id 2 and one release.
TEST_F(CursorFindTest, FindStatusesAsOneTable) {
  const Case cases[] = {
      {.name = "found", .finds = {0}, .recordId = 1},
      {.name = "false condition skipped", .finds = {0, 0}, .where = {0, 1}, .recordId = 2, .releases = 1},
      {.name = "no WHERE result", .finds = {0}, .where = {-1}, .result = kFindWhereFailed, .recordId = 1, .releases = 1},
      {.name = "not found", .finds = {kFindNotFound}, .result = kFindNotFound},
      {.name = "stop", .finds = {kFindStop}, .result = kFindStop},
      {.name = "passed through", .finds = {kFindPassed}, .result = kFindPassed},
      {.name = "record being created", .finds = {kFindRetry, 0}, .recordId = 2},
      {.name = "record gone", .finds = {0, 0}, .reads = {-1, 0}, .recordId = 2, .releases = 1},
      {.name = "read failure", .finds = {0}, .reads = {-7}, .result = -7, .recordId = 1, .releases = 1},
      {.name = "no-wait conflict", .finds = {kFindLockNoWait}, .result = kFindLockNoWait},
      {.name = "conflict without waits", .finds = {kFindLockWait}, .result = kFindLockWait},
      {.name = "conflict, lock waited for", .finds = {kFindLockWait, 0}, .lockWaitSetting = 1, .recordId = 2, .waits = 1},
      {.name = "conflict, wait ended by the callback", .finds = {kFindLockWait}, .lockWaitSetting = 1, .waitAnswer = -1, .result = kFindLockWait, .waits = 1},
      {.name = "conflict, creating transaction ended", .finds = {kFindLockWait, 0}, .waitKind = kUserWaitTransaction, .transactionEnded = 1, .recordId = 2},
      {.name = "record of another table", .finds = {0}, .answerTable = 9, .result = kFindNotFound, .recordId = 1, .releases = 1},
      {.name = "marked id without a condition", .finds = {0}, .findFlags = kFindMarkedNegated, .result = 0, .recordId = 1},
      {.name = "user told to stop", .finds = {}, .stop = true, .result = kFindStop},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // The user block outlives a row, so it is rebuilt before the row's wait kind and stop request
    // go in; otherwise a stop set by one row would end the next.
    user = UserControl{};
    user.waitCode = static_cast<uint8_t>(c.waitKind);
    user.stopFlags = c.stop ? kUserStopRequest : 0;
    for (int f : c.finds) dvzfake::script("dsmCursorFind", f, 1);
    // The answer is a cell address carried as an integer. A -1 in the row becomes 0, a null
    // result, which the loop must report as kFindWhereFailed and not treat as a false condition.
    for (int w : c.where) dvzfake::script("exprEval", w < 0 ? 0 : reinterpret_cast<intptr_t>(w ? &yes : &no), 1);
    // With waitKind set to kUserWaitTransaction and an answer of 1, the loop finds again and
    // settles on id 2, without a call to lkWaitForLock and with the lock wait setting still 0.
    dvzfake::script("tmWaitForTransaction", c.transactionEnded);
    dvzfake::script("lkWaitForLock", c.waitAnswer);
    // The id moves on with every find call, whatever its status. In "record being created" the
    // retry answer uses up id 1, so an expected id of 2 proves that a second find took place.
    int64_t nextId = 1;
    const int answerTable = c.answerTable;
    // Arguments 7 and 8 are the outputs for the table and the record id. The table is the row's
    // own, so 9 there makes the cursor answer with a record of a table that was not requested.
    dvzfake::script_action("dsmCursorFind", [&nextId, answerTable] {
      const auto& call = dvzfake::calls().back();
      *argPointer<int>(call, 7) = answerTable;
      *argPointer<int64_t>(call, 8) = nextId++;
    });
    std::deque<int> reads(c.reads.begin(), c.reads.end());
    dvzfake::script_action("dsmRecordGet", [&reads] {
      auto* record = argPointer<DsmRecordDesc>(dvzfake::calls().back(), 1);
      // Rows without read statuses fall back to 0, a good read.
      const int status = reads.empty() ? 0 : reads.front();
      if (!reads.empty()) reads.pop_front();
      record->length = 10;
      // The status is queued from inside the action for the very call that is running, which
      // relies on the double running its action before it picks its answer.
      dvzfake::script("dsmRecordGet", status, 1);
    });
    const int lockWait = c.lockWaitSetting;
    // Writes the lock wait setting into output argument 2. With 0 a kFindLockWait conflict goes
    // straight back to the caller; with 1 the loop calls lkWaitForLock and, if that answers 0,
    // finds again.
    dvzfake::script_action("dsmContextGetLong", [lockWait] {
      *argPointer<int32_t>(dvzfake::calls().back(), 2) = lockWait;
    });
    DbCursorRequest request;
    request.table = 3;
    request.index = 12;
    // The condition just has to be non-null, since exprEval is scripted; the address used is not a
    // compiled expression.
    request.where = c.where.empty() ? nullptr : reinterpret_cast<CompiledExpr*>(&request);
    int64_t recordId = 0;
    // The null cursor pointer makes the loop work on a private cursor of its own.
    EXPECT_EQ(dbCursorFindLoop(nullptr, &recordId, c.lockFlags | kFindNoUpgrade, 32000, &request,
                               c.findFlags, "waiting"),
              c.result)
        << c.name;
    if (c.recordId != -1) {
      EXPECT_EQ(recordId, c.recordId) << c.name;
    }
    EXPECT_EQ(dvzfake::calls_of("lkReleaseLock").size(), c.releases) << c.name;
    EXPECT_EQ(dvzfake::calls_of("lkWaitForLock").size(), c.waits) << c.name;
    // The private cursor is made once and deleted once in every row, also after failures, retries
    // and a stop, so no way out of the loop may skip the delete.
    EXPECT_EQ(dvzfake::calls_of("dsmCursorCreate").size(), 1u) << c.name;
    EXPECT_EQ(dvzfake::calls_of("dsmCursorDelete").size(), 1u) << c.name;
    // A record of another table gives kMsgFieldBadType besides the not-found result and the
    // released lock. The other rows must post no message at all.
    const bool damaged = c.answerTable != 3;
    EXPECT_EQ(dvzfake::message_numbers(), damaged ? std::vector<int64_t>{kMsgFieldBadType} : std::vector<int64_t>{})
        << c.name;
  }
}

// Here the caller passes an open cursor, number 5. The loop steps on from it, and when the storage
// manager asks for a new mode it works one out and finds again.
TEST_F(CursorFindTest, AnOpenCursorStepsOnAndRecomputesItsMode) {
  // Just the first find is scripted; the second takes the double's default answer and ends the
  // loop.
  dvzfake::script("dsmCursorFind", kFindRecomputeMode, 1);
  // The value 2 differs from the 3 of a plain next step, so argument 5 of the second find shows
  // whether the mode was really asked for anew.
  dvzfake::script("cxFindFlagsToMode", 2);
  dvzfake::script_action("dsmCursorFind", [] {
    const auto& call = dvzfake::calls().back();
    *argPointer<int>(call, 7) = 3;
    *argPointer<int64_t>(call, 8) = 8;
  });
  DbCursorRequest request;
  request.table = 3;
  int cursor = 5;
  int64_t recordId = 0;
  EXPECT_EQ(dbCursorFindLoop(&cursor, &recordId, 0, 32000, &request, 0x20, ""), 0);  // an empty record
  const auto finds = dvzfake::calls_of("dsmCursorFind");
  // An ASSERT, because the next lines index both finds.
  ASSERT_EQ(finds.size(), 2u);
  EXPECT_EQ(finds[0].args[5], dvzfake::Value(int64_t{3}));  // the next step
  EXPECT_EQ(finds[1].args[5], dvzfake::Value(int64_t{2}));  // the recomputed mode
  EXPECT_EQ(recordId, 8);
  // An open cursor belongs to the caller: the loop neither makes another nor deletes this one.
  EXPECT_TRUE(dvzfake::calls_of("dsmCursorCreate").empty());
  EXPECT_TRUE(dvzfake::calls_of("dsmCursorDelete").empty());
}

// The order under test is id check, lock, read, then compaction. An id of 0 ends with -1 before
// any lock request; a no-wait conflict ends before the read; a failed read gives its lock back.
TEST_F(CursorFindTest, FindByRecordIdLocksReadsAndCompacts) {
  struct Row {
    const char* name;
    int64_t recordId;
    int table;
    std::vector<int> locks;  // the lock manager's answers in turn
    int read, lockWaitSetting;
    bool list;
    int result;
    size_t requests, reads, releases, waits;
    bool compacted;
  } rows[] = {
      {"id below 1", 0, 3, {}, 0, 0, false, -1, 0, 0, 0, 0, false},
      {"locked and read", 5, 3, {0}, 0, 0, false, 7, 1, 1, 0, 0, false},
      {"compacted to a field list", 5, 3, {0}, 0, 0, true, 6, 1, 1, 0, 0, true},
      {"no-wait conflict", 5, 3, {kFindLockNoWait}, 0, 0, false, kFindLockNoWait, 1, 0, 0, 0, false},
      {"conflict waited for", 5, 3, {kFindLockWait, 0}, 0, 1, false, 7, 2, 1, 0, 1, false},
      {"record gone", 5, 3, {0}, -1, 0, false, -1, 1, 1, 1, 0, false},
      {"virtual system table: no lock", 5, -16400, {kFindLockWait}, 0, 0, false, 7, 0, 1, 0, 0, false},
  };
  // The first entry is the byte length of the rest, so this lists field 3 alone. Field 1 stays
  // anyway: field 1 takes 2 bytes, a one-byte lead marks field 2 as left out, field 3 takes 2 and
  // the end marker 1, which gives 6 in place of 7.
  const uint16_t list[] = {2, 3};
  for (const Row& r : rows) {
    dvzfake::reset();
    dbScratchBufferFree();
    user = UserControl{};
    // For the virtual system table a conflict is queued on purpose: had the find asked for a lock,
    // the row would not end with 7 and no request.
    for (int l : r.locks) dvzfake::script("lkLockRequest", l, 1);
    const int read = r.read;
    dvzfake::script_action("dsmRecordGet", [read] {
      auto* record = argPointer<DsmRecordDesc>(dvzfake::calls().back(), 1);
      const uint8_t image[] = {1, 1, 1, 2, 1, 3, 255};
      std::memcpy(record->image, image, sizeof image);
      record->length = sizeof image;
      dvzfake::script("dsmRecordGet", read, 1);
    });
    const int lockWait = r.lockWaitSetting;
    dvzfake::script_action("dsmContextGetLong", [lockWait] {
      *argPointer<int32_t>(dvzfake::calls().back(), 2) = lockWait;
    });
    bool compacted = false;
    EXPECT_EQ(dbFindByRecid(r.recordId, 2, 32000, "waiting", r.table, r.list ? list : nullptr, &compacted),
              r.result)
        << r.name;
    EXPECT_EQ(compacted, r.compacted) << r.name;
    EXPECT_EQ(dvzfake::calls_of("lkLockRequest").size(), r.requests) << r.name;
    EXPECT_EQ(dvzfake::calls_of("dsmRecordGet").size(), r.reads) << r.name;
    EXPECT_EQ(dvzfake::calls_of("lkReleaseLock").size(), r.releases) << r.name;
    EXPECT_EQ(dvzfake::calls_of("lkWaitForLock").size(), r.waits) << r.name;
  }
  // The buffer was freed at the start of the last row, so these bytes come from that row, which
  // has no field list and therefore leaves the image whole.
  EXPECT_EQ(std::vector<uint8_t>(dbScratchBuffer(), dbScratchBuffer() + 6),
            (std::vector<uint8_t>{1, 1, 1, 2, 1, 3}));
}

// Once a record is found, the unique check steps a copy of the cursor to look for a second match.
// Not found there means success, another match means kFindAmbiguous and the first lock is
// released. A second record that fails the condition needs no release, as it was never locked.
TEST_F(CursorFindTest, UniqueFindsAsOneTable) {
  struct Row {
    const char* name;
    std::vector<int> finds;
    std::vector<int> where;
    int findFlags;
    int result;
    size_t copies, releases;
    uint8_t requestFlags;
  } rows[] = {
      {"one record", {0, kFindNotFound}, {}, kFindUniqueCheck, 10, 1, 0, 0},
      {"two records: ambiguous, no lock kept", {0, 0}, {}, kFindUniqueCheck, kFindAmbiguous, 1, 1, 0},
      {"second record fails the condition", {0, 0, kFindNotFound}, {1, 0}, kFindUniqueCheck, 10, 1, 0, 0},
      {"no unique check", {0}, {}, 0, 10, 0, 0, 0},
      {"first not found", {kFindNotFound}, {}, kFindUniqueCheck, kFindNotFound, 0, 0, 0},
      {"second step stopped", {0, kFindStop}, {}, kFindUniqueCheck, kFindStop, 1, 1, 0},
      {"position lost", {0, kFindPositionLost}, {}, kFindUniqueCheck, kFindPositionLost, 1, 0, kRequestPositioned},
  };
  for (const Row& r : rows) {
    dvzfake::reset();
    dbScratchBufferFree();
    user = UserControl{};
    for (int f : r.finds) dvzfake::script("dsmCursorFind", f, 1);
    for (int w : r.where) dvzfake::script("exprEval", reinterpret_cast<intptr_t>(w ? &yes : &no), 1);
    // Gives the copied cursor the number 9, by which the finds of the second step are told apart
    // below.
    dvzfake::script("cxCursorCopy", 9);
    int64_t nextId = 1;
    dvzfake::script_action("dsmCursorFind", [&nextId] {
      const auto& call = dvzfake::calls().back();
      *argPointer<int>(call, 7) = 3;
      *argPointer<int64_t>(call, 8) = nextId++;
    });
    // Counts the reads and fills each image with its number, so the first byte of the buffer tells
    // which read it came from.
    uint8_t readNumber = 0;
    dvzfake::script_action("dsmRecordGet", [&readNumber] {
      auto* record = argPointer<DsmRecordDesc>(dvzfake::calls().back(), 1);
      std::memset(record->image, ++readNumber, 10);
      record->length = 10;
    });
    DbCursorRequest request;
    request.table = 3;
    request.where = r.where.empty() ? nullptr : reinterpret_cast<CompiledExpr*>(&request);
    int cursor = -1;
    int64_t recordId = 0;
    EXPECT_EQ(dbFindUnique(&cursor, &recordId, 2 | kFindNoUpgrade, 32000, &request, r.findFlags, ""),
              r.result)
        << r.name;
    if (r.finds[0] == 0) {
      EXPECT_EQ(recordId, 1) << r.name;
    }
    // In "second record fails the condition" two records are read, yet the buffer must hold 1 and
    // not 2: the caller gets the image that belongs to the returned id.
    if (r.result == 10) {
      EXPECT_EQ(dbScratchBuffer()[0], 1) << r.name;  // the first record's image
    }
    EXPECT_EQ(dvzfake::calls_of("cxCursorCopy").size(), r.copies) << r.name;
    // As many deletes as copies: the copy goes away and the caller's own cursor stays open.
    EXPECT_EQ(dvzfake::calls_of("dsmCursorDelete").size(), r.copies) << r.name;
    EXPECT_EQ(dvzfake::calls_of("lkReleaseLock").size(), r.releases) << r.name;
    EXPECT_EQ(request.flags, r.requestFlags) << r.name;
    for (const auto& find : dvzfake::calls_of("dsmCursorFind")) {
      if (std::get<int64_t>(find.args[1]) == 9) {
        EXPECT_EQ(find.args[6], dvzfake::Value(int64_t{0})) << r.name;  // no lock in the second step
      }
    }
  }
}

// A find by key looks at one record. Where the loop would retry or step on, for a record being
// created or a false condition, this one gives back its lock and returns kFindKeyFailed.
TEST_F(CursorFindTest, FindsByKeyEndInsteadOfStepping) {
  struct Row {
    const char* name;
    std::vector<int> finds;
    int create, where;  // where: -2 none, 0 false, 1 true, 2 false but marked
    int findFlags;
    bool positioned;
    int result;
    int64_t recordId;
    size_t creates, releases, checks;
    std::vector<int64_t> messages;
  } rows[] = {
      {"found", {0}, 0, -2, 0, false, 10, 1, 1, 0, 0, {}},
      {"cursor not made", {}, -5, -2, 0, false, kFindKeyFailed, 0, 1, 0, 0, {}},
      {"record being created", {kFindRetry}, 0, -2, 0, false, kFindKeyFailed, 1, 1, 0, 0, {}},
      {"false condition", {0}, 0, 0, 0, false, kFindKeyFailed, 1, 1, 1, 0, {}},
      {"marked record under 0x200", {0}, 0, 2, kFindMarkedNegated, false, 10, -1, 1, 0, 1, {kMsgMarkedByKeyFind}},
      {"positioned request", {0}, 0, -2, 0, true, 10, 1, 0, 0, 0, {}},
  };
  for (const Row& r : rows) {
    dvzfake::reset();
    user = UserControl{};
    for (int f : r.finds) dvzfake::script("dsmCursorFind", f, 1);
    dvzfake::script("dsmCursorCreate", r.create);
    if (r.where >= 0) dvzfake::script("exprEval", reinterpret_cast<intptr_t>(r.where == 1 ? &yes : &no), 1);
    // Marks the user block while the condition is being evaluated, so the find sees a false result
    // together with the mark. Under kFindMarkedNegated it then succeeds with id 1 returned as -1,
    // keeps the lock, checks it once and posts a message.
    if (r.where == 2) dvzfake::script_action("exprEval", [this] { user.flags |= kUserWhereMarked; });
    int64_t nextId = 1;
    dvzfake::script_action("dsmCursorFind", [&nextId] {
      const auto& call = dvzfake::calls().back();
      *argPointer<int>(call, 7) = 3;
      *argPointer<int64_t>(call, 8) = nextId++;
    });
    dvzfake::script_action("dsmRecordGet", [] {
      argPointer<DsmRecordDesc>(dvzfake::calls().back(), 1)->length = 10;
    });
    DbCursorRequest request;
    request.table = 3;
    request.where = r.where >= 0 ? reinterpret_cast<CompiledExpr*>(&request) : nullptr;
    // A positioned request brings its own cursor, 7 here, so no cursor may be created.
    if (r.positioned) {
      request.flags = kRequestPositioned;
      request.cursorId = 7;
    }
    int64_t recordId = 0;
    EXPECT_EQ(dbIndexFindByKey(&request, &recordId, r.findFlags, 2 | kFindNoUpgrade, 32000, ""), r.result)
        << r.name;
    // The id column counts just for results of 0 or more; in the failing rows it is not compared.
    if (r.result >= 0) {
      EXPECT_EQ(recordId, r.recordId) << r.name;
    }
    EXPECT_EQ(dvzfake::calls_of("dsmCursorCreate").size(), r.creates) << r.name;
    EXPECT_EQ(dvzfake::calls_of("lkReleaseLock").size(), r.releases) << r.name;
    EXPECT_EQ(dvzfake::calls_of("lkCheckUserLock").size(), r.checks) << r.name;
    EXPECT_EQ(dvzfake::message_numbers(), r.messages) << r.name;
  }
}

}  // namespace
}  // namespace dvztest
