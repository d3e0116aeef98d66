// The local before-image file over the fake database type: what is written
// at which transaction state, the undo of an undone level (created, changed
// and deleted records of a database, work tables and variable records),
// damaged files, and a long random workload against a model that keeps
// only committed work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "../devevoza/support/fake_db_type.h"
#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/work_tables.h"
#include "devevoza/session/trans_levels.h"

namespace dvztest {
namespace {

constexpr int kTable = 5;

class LocalBiTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    bfPoolReset();
    slot = FakeDbType::connect();
    ASSERT_GT(slot, 0);
    FakeDbType::addTable(kTable, "customer", 4);
    levels_.assign(64, TransLevel{});
    tmStack = TransLevelStack{levels_.data(), 62, 0, kNoLevel, 0};
    ASSERT_EQ(lbiOpen(), 0);
  }
  void TearDown() override {
    lbiClose();
    bfPoolReset();
    tmStack = TransLevelStack{nullptr, 0, 0, kNoLevel, 0};
    FakeDbType::disconnect();
    RuntimeTest::TearDown();
  }

  // Opens a level (the first with the transaction flag is the transaction).
  void push(bool transaction = false) {
    const int next = tmStack.current + 1;
    if (transaction && tmStack.outermost == kNoLevel) tmStack.outermost = next;
    levels_[next] = TransLevel{++tmStack.counter, levels_[tmStack.current].lbiPosition, 0};
    tmStack.current = next;
  }
  // Ends the current level: its entries pass to the enclosing level, or
  // the file starts over when the transaction ends.
  void commit() {
    if (tmStack.current == tmStack.outermost) {
      tmStack.outermost = kNoLevel;
      --tmStack.current;
      levels_[tmStack.current].lbiPosition = 0;
      lbiTruncate(0);
      return;
    }
    levels_[tmStack.current - 1].lbiPosition = levels_[tmStack.current].lbiPosition;
    --tmStack.current;
  }
  // Undoes the current level as the level stack does.
  void undo() {
    TransLevel* level = &levels_[tmStack.current];
    lbiUndo(level);
    lbiRollback(level);
    if (tmStack.current == tmStack.outermost) tmStack.outermost = kNoLevel;
    --tmStack.current;
    lbiTruncate(levels_[tmStack.current].lbiPosition);
  }
  int64_t written() const { return levels_[tmStack.current].lbiPosition; }

  BufferDesc buffer() {
    BufferDesc b;
    bfInitBuffer(&b, kTable, nullptr, slot);
    b.tableEntry = &fakeDb().tables.at(kTable).entry;
    return b;
  }
  int64_t add(int32_t key) { return FakeDbType::addRecord(kTable, FakeDbType::recordWithKey(kTable, key)); }
  static int setKey(BufferDesc& b, int32_t value) {
    uint8_t packed[8];
    const int length = static_cast<int>(recEncodeLong(packed, value) - packed);
    std::vector<uint8_t> storage(sizeof(ValueCell) + 16);
    auto* cell = reinterpret_cast<ValueCell*>(storage.data());
    *cell = ValueCell{};
    cell->type = 1;
    cell->length = static_cast<int16_t>(length - 1);
    std::memcpy(cell->value, packed + 1, static_cast<size_t>(length - 1));
    return recFieldUpdateInPlace(bfRecordBuffer(&b), 2, cell, 0);
  }
  static int32_t keyOf(const picb* image) {
    int32_t value = 0;
    int indicator = 0;
    recGetLONG(image->data, 2, 0, &value, &indicator);
    return value;
  }
  // The keys stored in the fake table, sorted.
  static std::vector<int32_t> storedKeys() {
    std::vector<int32_t> keys;
    for (const auto& [recid, record] : fakeDb().tables.at(kTable).records) {
      int indicator = 0;
      keys.push_back(fakeLongField(record, 2, &indicator));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  static std::vector<int32_t> workKeys(const WorkTableInstance& table) {
    std::vector<int32_t> keys;
    for (const picb* record = table.first; record; record = record->workNext) keys.push_back(keyOf(record));
    return keys;
  }
  static std::vector<uint8_t> keyRecord(int32_t key) { return FakeDbType::recordWithKey(kTable, key); }
  static bool messaged(int64_t number) {
    const std::vector<int64_t> numbers = dvzfake::message_numbers();
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
  }

  int slot = 0;
  std::vector<TransLevel> levels_;
};

// Creates, changes and deletes are logged where the client must undo them
// itself: inside a sub-transaction, never outside a transaction nor at the
// transaction level of the database that undoes its own transaction.
TEST_F(LocalBiTest, OnlyWhatTheDatabaseCannotUndoIsWritten) {
  struct Case {
    const char* state;
    int levels;  // 0 none, 1 the transaction, 2 a sub-transaction
    bool written;
  } cases[] = {{"outside", 0, false}, {"transaction level", 1, false}, {"sub-transaction", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const int64_t recid = add(10);
    for (int i = 0; i < c.levels; ++i) push(i == 0);
    BufferDesc b = buffer();
    ASSERT_EQ(bfFindRecid(&b, recid, kLockExclusive, 1, nullptr), kBfFound);
    ASSERT_EQ(setKey(b, 11), 0);
    ASSERT_EQ(bfWriteBack(&b), 0);
    ASSERT_EQ(bfDelete(&b), kBfFound);
    BufferDesc created = buffer();
    ASSERT_EQ(bfCreate(&created, 0), kBfFound);
    ASSERT_EQ(bfWriteBack(&created), 0);
    EXPECT_EQ(written() > 0, c.written) << written();
    bfRelease(&created);
    while (tmStack.current > 0) commit();
    bfPoolReset();
  }
}

// A record created in the database within the sub-transaction is deleted
// again, and the image its buffer still holds takes back its temporary RECID.
TEST_F(LocalBiTest, UndoingACreateDeletesTheRecordAndGivesBackTheTemporaryRecid) {
  push(true);
  BufferDesc b = buffer();
  ASSERT_EQ(bfCreate(&b, 0), kBfFound);
  const int64_t temporary = b.image->recordId;
  ASSERT_LT(temporary, 0);
  ASSERT_EQ(setKey(b, 42), 0);
  push();
  ASSERT_EQ(bfWriteBack(&b), 0);
  ASSERT_GT(b.image->recordId, 0);
  EXPECT_EQ(storedKeys(), (std::vector<int32_t>{42}));
  undo();
  EXPECT_TRUE(storedKeys().empty());
  ASSERT_NE(b.image, nullptr);
  EXPECT_EQ(b.image->recordId, temporary);
  EXPECT_EQ(b.recordId, temporary);
  EXPECT_FALSE(lbiRollbackFailed());
  bfRelease(&b);
}

// A field changed twice within a level goes back to the bytes it had when
// the level began, in memory and (after a write-back) in the database; a
// deleted record comes back.
TEST_F(LocalBiTest, AnUndoneLevelRestoresTheFirstBeforeImage) {
  struct Case {
    const char* name;
    bool writeBack;
    bool remove;
  } cases[] = {{"in memory", false, false}, {"written back", true, false}, {"deleted", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t recid = add(10);
    push(true);
    BufferDesc b = buffer();
    ASSERT_EQ(bfFindRecid(&b, recid, kLockExclusive, 1, nullptr), kBfFound);
    push();
    ASSERT_EQ(setKey(b, 20), 0);
    if (c.writeBack) {
      ASSERT_EQ(bfWriteBack(&b), 0);
    }
    ASSERT_EQ(setKey(b, 30), 0);
    if (c.writeBack) {
      ASSERT_EQ(bfWriteBack(&b), 0);
    }
    if (c.remove) {
      ASSERT_EQ(bfDelete(&b), kBfFound);
    }
    undo();
    EXPECT_EQ(storedKeys(), (std::vector<int32_t>{10}));
    if (!c.remove) {
      ASSERT_NE(b.image, nullptr);
      EXPECT_EQ(keyOf(b.image), 10);
      bfRelease(&b);
    }
    EXPECT_FALSE(lbiRollbackFailed());
    commit();
    bfPoolReset();
    fakeDb().tables.at(kTable).records.clear();
    fakeDb().tables.at(kTable).index.clear();
  }
}

// Variable records are local images: their before-images are kept by the
// file too, once per level.
TEST_F(LocalBiTest, AVariableChangedTwiceIsRestored) {
  BufferDesc vars = buffer();
  const std::vector<uint8_t> record = keyRecord(1);
  bfNewRecord(&vars, record.data(), static_cast<int>(record.size()), 1);
  push(true);
  push();
  ASSERT_EQ(setKey(vars, 2), 0);
  ASSERT_EQ(setKey(vars, 3), 0);
  undo();
  EXPECT_EQ(keyOf(vars.image), 1);
  commit();
  bfDetachAndFree(&vars);
}

// Work-table records: navigation over the list, and an undone level that
// gives the list back as it was (created records gone, deleted ones back in
// their place, changed ones with their old bytes).
TEST_F(LocalBiTest, WorkTableNavigationAndUndo) {
  WorkTableInstance table{};
  BufferDesc b = buffer();
  rnWorkAttach(&b, &table);
  push(true);
  for (int32_t key : {1, 2, 3}) {
    const std::vector<uint8_t> r = keyRecord(key);
    ASSERT_EQ(rnWorkCreate(&b, r.data(), static_cast<int>(r.size())), 0);
  }
  EXPECT_EQ(workKeys(table), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(rnWorkNext(&b, true), 0);
  ASSERT_EQ(rnWorkNext(&b, false), 0);
  EXPECT_EQ(keyOf(b.image), 2);
  push();
  ASSERT_EQ(rnWorkDelete(&b), 0);
  EXPECT_EQ(workKeys(table), (std::vector<int32_t>{1, 3}));
  // NEXT after deleting the navigation record takes the one that followed it.
  ASSERT_EQ(rnWorkNext(&b, false), 0);
  EXPECT_EQ(keyOf(b.image), 3);
  ASSERT_EQ(setKey(b, 33), 0);
  const std::vector<uint8_t> r = keyRecord(4);
  ASSERT_EQ(rnWorkCreate(&b, r.data(), static_cast<int>(r.size())), 0);
  EXPECT_EQ(workKeys(table), (std::vector<int32_t>{1, 33, 4}));
  EXPECT_EQ(rnWorkNext(&b, false), 1);
  EXPECT_EQ(rnWorkNext(&b, false), 1) << "past the end stays past the end";
  undo();
  EXPECT_EQ(workKeys(table), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_FALSE(lbiRollbackFailed());
  EXPECT_EQ(rnWorkPrev(&b, true), 0);
  EXPECT_EQ(keyOf(b.image), 3);
  EXPECT_EQ(rnWorkFindByRecid(&b, 999), -1);
  rnWorkRelease(&b);
  rnWorkDropAll(&table);
  EXPECT_EQ(table.first, nullptr);
  EXPECT_EQ(table.last, nullptr);
  commit();
}

// A NO-UNDO work table keeps what an undone level did to it; a record
// created while the buffer stands before the first record goes to the head.
TEST_F(LocalBiTest, ANoUndoWorkTableKeepsItsChanges) {
  struct Case {
    uint8_t flags;
    std::vector<int32_t> after;
  } cases[] = {{0, {1}}, {kWorkNoUndo, {9, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    WorkTableInstance table{};
    table.flags = c.flags;
    BufferDesc b = buffer();
    rnWorkAttach(&b, &table);
    push(true);
    const std::vector<uint8_t> one = keyRecord(1);
    ASSERT_EQ(rnWorkCreate(&b, one.data(), static_cast<int>(one.size())), 0);
    push();
    EXPECT_EQ(rnWorkPrev(&b, true), 0);
    EXPECT_EQ(rnWorkPrev(&b, false), 1);
    EXPECT_EQ(rnWorkPrev(&b, false), 1) << "before the first record it stays there";
    const std::vector<uint8_t> nine = keyRecord(9);
    ASSERT_EQ(rnWorkCreate(&b, nine.data(), static_cast<int>(nine.size())), 0);
    EXPECT_EQ(workKeys(table), (std::vector<int32_t>{9, 1}));
    const int64_t before = written();
    rnWorkRelease(&b);
    undo();
    EXPECT_EQ(workKeys(table), c.after);
    EXPECT_EQ(c.flags == 0, before > levels_[1].lbiPosition);
    rnWorkDropAll(&table);
    commit();
  }
}

// A buffer that let its record go within the level gets it back; one that
// has gone away since (its procedure ended) is passed over, not taken for
// damage.
TEST_F(LocalBiTest, ARecordLetGoReturnsToItsBufferUnlessTheBufferIsGone) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone);
    WorkTableInstance table{};
    BufferDesc b = buffer();
    rnWorkAttach(&b, &table);
    push(true);
    const std::vector<uint8_t> r = keyRecord(1);
    ASSERT_EQ(rnWorkCreate(&b, r.data(), static_cast<int>(r.size())), 0);
    push();
    rnWorkRelease(&b);
    if (gone) lbiForget(&b);
    undo();
    EXPECT_FALSE(lbiRollbackFailed());
    EXPECT_EQ(b.image != nullptr, !gone);
    rnWorkRelease(&b);
    rnWorkDropAll(&table);
    commit();
  }
}

TEST_F(LocalBiTest, WorkTableErrors) {
  WorkTableInstance one{};
  WorkTableInstance two{};
  BufferDesc a = buffer();
  BufferDesc b = buffer();
  rnWorkAttach(&a, &one);
  rnWorkAttach(&b, &two);
  EXPECT_EQ(rnWorkDelete(&a), 1);
  EXPECT_TRUE(messaged(kMsgNoRecordToDelete));
  EXPECT_EQ(rnWorkPrev(&a, false), 1);
  const std::vector<uint8_t> r = keyRecord(7);
  ASSERT_EQ(rnWorkCreate(&a, r.data(), static_cast<int>(r.size())), 0);
  const int64_t recid = a.recordId;
  EXPECT_EQ(rnWorkFindByRecid(&b, recid), -1);
  EXPECT_TRUE(messaged(kMsgWorkOtherTable));
  ASSERT_EQ(rnWorkDelete(&a), 0);
  EXPECT_EQ(one.first, nullptr);
  EXPECT_EQ(one.last, nullptr);
}

// Index entries made or removed inside a sub-transaction are removed or
// made again when it is undone; at the transaction level the database
// undoes them itself.
TEST_F(LocalBiTest, IndexEntriesAreTakenBackOnlyInsideASubTransaction) {
  struct Case {
    bool created;
    int levels;
    int typeCalls;  // key entries the undo asked the database for
  } cases[] = {{true, 2, 1}, {false, 2, 1}, {true, 1, 0}, {false, 1, 0}};
  uint8_t key[kLbiKeyHeader + 3] = {};
  key[8] = 2;  // the index number
  key[kLbiKeyHeader - 1] = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.created) + " at level " + std::to_string(c.levels));
    for (int i = 0; i < c.levels; ++i) push(i == 0);
    if (c.created)
      lbiNoteKeyCreate(key, kTable, 1001, slot);
    else
      lbiNoteKeyDelete(key, 1001, kTable, slot);
    const int before = fakeDb().calls["key"];
    undo();
    EXPECT_EQ(fakeDb().calls["key"] - before, c.typeCalls);
    EXPECT_FALSE(lbiRollbackFailed());
    while (tmStack.current > 0) commit();
  }
}

// A descriptor of a kind nothing writes is reported and the entries before
// it are still undone.
TEST_F(LocalBiTest, AnUnknownKindIsReportedAndTheRollbackGoesOn) {
  const int64_t recid = add(10);
  push(true);
  BufferDesc b = buffer();
  ASSERT_EQ(bfFindRecid(&b, recid, kLockExclusive, 1, nullptr), kBfFound);
  push();
  ASSERT_EQ(setKey(b, 20), 0);
  LbiDescriptor unknown{};
  unknown.kind = 8;
  ASSERT_EQ(pwrite(lbiFileDescriptor(), &unknown, sizeof unknown, written()), 16);
  levels_[tmStack.current].lbiPosition += 16;
  undo();
  EXPECT_TRUE(messaged(kMsgLbiUnknownKind));
  EXPECT_EQ(keyOf(b.image), 10);
  EXPECT_FALSE(lbiRollbackFailed());
  bfRelease(&b);
  commit();
}

// Damaged files: the level's entries cut short, kinds and lengths flipped,
// registry numbers that name nothing. Every rollback ends, nothing is read
// outside the level, and a stopped rollback says so.
TEST_F(LocalBiTest, DamagedFilesEndEveryRollbackWithAMessage) {
  std::mt19937 random(96);
  int stopped = 0;
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    dvzfake::reset();
    const int64_t recid = add(10);
    WorkTableInstance table{};
    BufferDesc w = buffer();
    rnWorkAttach(&w, &table);
    BufferDesc vars = buffer();
    const std::vector<uint8_t> record = keyRecord(1);
    bfNewRecord(&vars, record.data(), static_cast<int>(record.size()), 1);
    push(true);
    const std::vector<uint8_t> r = keyRecord(5);
    ASSERT_EQ(rnWorkCreate(&w, r.data(), static_cast<int>(r.size())), 0);
    BufferDesc b = buffer();
    ASSERT_EQ(bfFindRecid(&b, recid, kLockExclusive, 1, nullptr), kBfFound);
    push();
    const int64_t start = written();
    ASSERT_EQ(setKey(b, 20), 0);
    ASSERT_EQ(bfWriteBack(&b), 0);
    ASSERT_EQ(setKey(vars, 2), 0);
    ASSERT_EQ(setKey(w, 6), 0);
    ASSERT_EQ(rnWorkDelete(&w), 0);
    BufferDesc created = buffer();
    ASSERT_EQ(bfCreate(&created, 0), kBfFound);
    ASSERT_EQ(bfWriteBack(&created), 0);
    ASSERT_EQ(bfDelete(&b), kBfFound);
    const int64_t end = written();
    ASSERT_GT(end, start + 16);

    std::vector<uint8_t> bytes(static_cast<size_t>(end - start));
    ASSERT_EQ(pread(lbiFileDescriptor(), bytes.data(), bytes.size(), start), static_cast<ssize_t>(bytes.size()));
    switch (run % 3) {
      case 0:  // the level's end moved into an entry
        levels_[tmStack.current].lbiPosition = static_cast<int32_t>(start + 1 + random() % (end - start - 1));
        break;
      case 1:  // a byte of some descriptor's kind, table or RECID replaced
        for (int i = 0; i < 3; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        break;
      default: {  // a length or registry number replaced by a large one
        const size_t at = random() % (bytes.size() - 4);
        const uint32_t large = 0x7ff0 + static_cast<uint32_t>(random() % 0x10000);
        std::memcpy(&bytes[at], &large, sizeof large);
      }
    }
    ASSERT_EQ(pwrite(lbiFileDescriptor(), bytes.data(), bytes.size(), start), static_cast<ssize_t>(bytes.size()));
    undo();
    if (lbiRollbackFailed()) {
      ++stopped;
      EXPECT_TRUE(messaged(kMsgLbiRead));
    }
    commit();
    if (created.image) bfRelease(&created);
    if (b.image) bfRelease(&b);
    rnWorkRelease(&w);
    rnWorkDropAll(&table);
    bfDetachAndFree(&vars);
    bfPoolReset();
    fakeDb().tables.at(kTable).records.clear();
    fakeDb().tables.at(kTable).index.clear();
  }
  EXPECT_GT(stopped, 0);
}

// 5,000 sub-transactions of creates, updates and deletes on a database
// table, a work table and a variable record, each committed or undone at
// random, end equal to a model that applies only the committed ones.
TEST_F(LocalBiTest, RandomSubTransactionsEndEqualToTheCommittedModel) {
  std::mt19937 random(5000);
  WorkTableInstance table{};
  BufferDesc w = buffer();
  rnWorkAttach(&w, &table);
  BufferDesc vars = buffer();
  const std::vector<uint8_t> initial = keyRecord(0);
  bfNewRecord(&vars, initial.data(), static_cast<int>(initial.size()), 1);

  std::map<int64_t, int32_t> dbModel;  // RECID -> key
  std::vector<int32_t> workModel;
  int32_t varModel = 0;
  int32_t nextKey = 1;
  push(true);
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    std::map<int64_t, int32_t> db = dbModel;
    std::vector<int32_t> work = workModel;
    int32_t var = varModel;
    push();
    const int32_t key = nextKey++;
    switch (random() % 7) {
      case 0: {  // create a database record
        BufferDesc b = buffer();
        ASSERT_EQ(bfCreate(&b, 0), kBfFound);
        ASSERT_EQ(setKey(b, key), 0);
        ASSERT_EQ(bfWriteBack(&b), 0);
        db[b.image->recordId] = key;
        bfRelease(&b);
        break;
      }
      case 1:
      case 2: {  // update or delete a database record
        if (db.empty()) break;
        auto at = std::next(db.begin(), static_cast<long>(random() % db.size()));
        BufferDesc b = buffer();
        ASSERT_EQ(bfFindRecid(&b, at->first, kLockExclusive, 0, nullptr), kBfFound);
        if (step % 2) {
          ASSERT_EQ(setKey(b, key), 0);
          ASSERT_EQ(bfWriteBack(&b), 0);
          at->second = key;
          bfRelease(&b);
        } else {
          ASSERT_EQ(bfDelete(&b), kBfFound);
          db.erase(at);
        }
        break;
      }
      case 3: {  // create a work-table record after the navigation record
        const std::vector<uint8_t> r = keyRecord(key);
        rnWorkReset(&w);
        ASSERT_EQ(rnWorkCreate(&w, r.data(), static_cast<int>(r.size())), 0);
        work.push_back(key);
        rnWorkRelease(&w);
        break;
      }
      case 4:
      case 5: {  // change or delete the n-th work-table record
        if (work.empty()) break;
        const size_t n = random() % work.size();
        ASSERT_EQ(rnWorkNext(&w, true), 0);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(rnWorkNext(&w, false), 0);
        if (step % 2) {
          ASSERT_EQ(setKey(w, key), 0);
          work[n] = key;
          rnWorkRelease(&w);
        } else {
          ASSERT_EQ(rnWorkDelete(&w), 0);
          work.erase(work.begin() + static_cast<long>(n));
        }
        break;
      }
      default:  // a variable
        ASSERT_EQ(setKey(vars, key), 0);
        ASSERT_EQ(setKey(vars, key + 1), 0);
        var = key + 1;
    }
    if (random() % 2) {
      commit();
      dbModel = db;
      workModel = work;
      varModel = var;
    } else {
      undo();
      ASSERT_FALSE(lbiRollbackFailed());
    }
    std::vector<int32_t> expected;
    for (const auto& [recid, k] : dbModel) expected.push_back(k);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(storedKeys(), expected);
    ASSERT_EQ(workKeys(table), workModel);
    ASSERT_EQ(keyOf(vars.image), varModel);
  }
  commit();
  rnWorkDropAll(&table);
  bfDetachAndFree(&vars);
}

}  // namespace
}  // namespace dvztest
