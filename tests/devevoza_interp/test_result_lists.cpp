// Result lists over the real sort work file and the fake database type:
// rows added at either end and read back into the buffers, spilled blocks,
// BY lists sorted and merged, positions, moves and finds by RECID, and the
// refusals of rows that do not fit and of damaged blocks.
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>

#include "result_list_fixture.h"

namespace dvztest {
namespace {

using ResultLists = ResultListTest;

// Reads the whole list forward with GET FIRST/NEXT: the first buffer's keys.
std::vector<int32_t> readForward(ResultList* list, const std::function<int32_t()>& key) {
  std::vector<int32_t> keys;
  for (int result = rlGetNext(list, 1, 0); result == 0; result = rlGetNext(list, 0, 0)) keys.push_back(key());
  return keys;
}

TEST_F(ResultLists, RowsComeBackInEitherDirectionAcrossSpilledBlocks) {
  ResultList* list = open(1, 1);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(add(list, {record(i)}), 0);
    expected.push_back(i);
  }
  EXPECT_GT(list->fileBlocks, 2);
  ASSERT_EQ(rlMarkEnd(list), 1);
  EXPECT_EQ(readForward(list, [&] { return keyIn(0); }), expected);
  std::vector<int32_t> backward;
  for (int result = rlGetPrev(list, 1, 0); result == 0; result = rlGetPrev(list, 0, 0)) backward.push_back(keyIn(0));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
  EXPECT_EQ(list->rows, 300);
}

// A row must fit in an empty block with its slot: entry + 2 <= B - 12.
TEST_F(ResultLists, ARowLargerThanABlockIsRefusedWith4219) {
  struct Case {
    int keyLength;
    bool fits;
  } cases[] = {{10, true}, {11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLength);
    dvzfake::reset();
    // 500 buffers without records: two bytes each, so the entry is the
    // key's length + 1000 against a 1024-byte block.
    ResultList* list = open(500, 1);
    std::vector<uint8_t> key(static_cast<size_t>(c.keyLength), 0);
    key[0] = key.back() = static_cast<uint8_t>(c.keyLength);
    key[1] = static_cast<uint8_t>(c.keyLength - 3);
    EXPECT_EQ(rlAdd(list, key.data()) == 0, c.fits);
    EXPECT_EQ(messageNumbers(), c.fits ? std::vector<int64_t>{} : std::vector<int64_t>{kMsgRlRowTooLarge});
    EXPECT_EQ(list->rows, c.fits ? 1 : 0);
  }
}

TEST_F(ResultLists, AListWithoutMemoryForItsBlockStops) {
  ResultList list{};
  list.buffers = nullptr;
  TestHeap::refuse = true;
  EXPECT_EQ(rlOpen(&list), kRlStop);
  TestHeap::refuse = false;
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgRlNoMemory});
  EXPECT_EQ(list.block, nullptr);
  EXPECT_EQ(rlGetNext(&list, 1, 0), 1);
  EXPECT_EQ(messageNumbers(), (std::vector<int64_t>{kMsgRlNoMemory, kMsgRlNotOpen}));
}

// Opening a list again starts it empty and hands its file blocks back.
TEST_F(ResultLists, ReopeningAListStartsItEmpty) {
  ResultList* list = open(1, 1);
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
  ASSERT_GT(list->fileBlocks, 1);
  const int32_t fileEnd = srtFileEnd();
  ASSERT_EQ(rlOpen(list), 0);
  EXPECT_EQ(list->fileBlocks, 0);
  EXPECT_EQ(list->rows, 0);
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
  EXPECT_EQ(srtFileEnd(), fileEnd);
}

TEST_F(ResultLists, AddingStopsAtTheRowLimit) {
  ResultList* list = open(1, 1);
  list->rowLimit = 2;
  EXPECT_EQ(add(list, {record(1)}), 0);
  EXPECT_EQ(add(list, {record(2)}), 0);
  EXPECT_EQ(add(list, {record(3)}), kRlRowLimit);
  EXPECT_EQ(list->rows, 2);
  // Read to the end of a list that is not complete: the limit answers.
  EXPECT_EQ(readForward(list, [&] { return keyIn(0); }), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(list->lastResult, kRlRowLimit);
}

// BY lists of several blocks, merged with the smallest and the largest
// fan-in: the rows come back in the order of a stable sort of the keys.
TEST_F(ResultLists, ByListsMergeStablyWithAnyFanIn) {
  for (int fanIn : {2, 3, 32}) {
    SCOPED_TRACE(fanIn);
    drargsSet(StartupKey::MergeFanIn, std::to_string(fanIn));
    ASSERT_EQ(rlMergeFanIn(), fanIn);
    ResultList* list = open(1, 1, 0, 1);
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int32_t i = 0; i < 150; ++i) {
      const int32_t sortKey = (i * 37) % 11;
      const std::vector<uint8_t> key = byKey(sortKey);
      ASSERT_EQ(add(list, {record(i)}, &key), 0);
      rows.emplace_back(sortKey, i);
    }
    ASSERT_GE(list->fileBlocks, 3);
    ASSERT_EQ(rlSort(list), 0);
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int32_t> expected;
    for (auto& row : rows) expected.push_back(row.second);
    EXPECT_EQ(readForward(list, [&] { return keyIn(0); }), expected);
    rlFree(list);
  }
  // Values outside 2-32 leave the default.
  for (const char* refused : {"1", "33", ""}) {
    drargsSet(StartupKey::MergeFanIn, refused);
    EXPECT_EQ(rlMergeFanIn(), 8) << refused;
  }
}

// Character BY values of different lengths, in one block and merged from
// blocks of their own: a value that is a prefix of another sorts first.
TEST_F(ResultLists, APrefixOfAnotherByValueSortsBeforeIt) {
  const std::vector<std::string> added = {"abc", "ab", "abd", "a", "b", "ab"};
  const std::vector<int32_t> expected = {4, 2, 6, 1, 3, 5};  // the rows by value, ties as added
  auto textKey = [](const std::string& text) {
    const auto total = static_cast<uint8_t>(text.size() + 3);
    std::vector<uint8_t> key = {total, static_cast<uint8_t>(text.size())};
    key.insert(key.end(), text.begin(), text.end());
    key.push_back(total);
    return key;
  };
  for (int bufferCount : {1, 400}) {  // 400 buffers: one row per 1 KB block
    SCOPED_TRACE(bufferCount);
    ResultList* list = open(bufferCount, 1, 0, 1);
    for (size_t i = 0; i < added.size(); ++i) {
      const std::vector<uint8_t> key = textKey(added[i]);
      std::vector<int64_t> recids(static_cast<size_t>(bufferCount), 0);
      recids[0] = record(static_cast<int32_t>(i + 1));
      ASSERT_EQ(add(list, recids, &key), 0);
    }
    ASSERT_EQ(rlSort(list), 0);
    EXPECT_EQ(readForward(list, [&] { return keyIn(0); }), expected);
    rlFree(list);
  }
}

// BREAK groups over two BY values: how many leading values each row
// shares with the next.
TEST_F(ResultLists, EachRowSharesItsLeadingByValuesWithTheNext) {
  auto twoValues = [](int32_t a, int32_t b) {
    std::vector<uint8_t> key = {12};
    for (int32_t v : {a, b}) {
      const std::vector<uint8_t> one = byKey(v);
      key.insert(key.end(), one.begin() + 1, one.end() - 1);
    }
    key.push_back(12);
    return key;
  };
  ResultList* list = open(1, 1, 0, 2);
  const std::pair<int32_t, int32_t> rows[] = {{2, 2}, {1, 1}, {1, 2}, {1, 2}};
  for (const auto& [a, b] : rows) {
    const std::vector<uint8_t> key = twoValues(a, b);
    ASSERT_EQ(add(list, {record(a * 10 + b)}, &key), 0);
  }
  ASSERT_EQ(rlSort(list), 0);
  ASSERT_EQ(rlGetNext(list, 1, 0), 0);
  EXPECT_EQ(keyIn(0), 11);
  std::vector<int> shared;
  for (int n = rlNextKeyPrefix(list); n >= 0; n = rlNextKeyPrefix(list)) shared.push_back(n);
  EXPECT_EQ(shared, (std::vector<int>{1, 2, 0}));
}

TEST_F(ResultLists, AGetFirstOnAListFilledBackwardResetsIt) {
  ResultList* list = open(1, 1, kRlBackwardResets);
  ASSERT_EQ(rlGetPrev(list, 1, 0), kRlWasReset);
  for (int32_t i = 5; i > 0; --i) ASSERT_EQ(add(list, {record(i)}), 0);
  EXPECT_EQ(rlGetNext(list, 1, 0), kRlWasReset);
  EXPECT_TRUE(list->flags & kRlBeginComplete);
  EXPECT_EQ(list->rows, 0);
}

// Rows added at the front over several blocks: read in key order, and
// numbered from the first row once the beginning is complete.
TEST_F(ResultLists, ABackwardFilledListReadsInOrderAndNumbersItsRows) {
  ResultList* list = open(1, 1, kRlBackwardResets);
  ASSERT_EQ(rlGetPrev(list, 1, 0), kRlWasReset);
  for (int32_t i = 300; i > 0; --i) ASSERT_EQ(add(list, {record(i)}), 0);
  EXPECT_GT(list->fileBlocks, 2);
  ASSERT_EQ(rlMarkEnd(list), 1);
  std::vector<int32_t> expected(300);
  std::iota(expected.begin(), expected.end(), 1);
  std::vector<int32_t> keys;
  for (int result = rlNext(list, 0, 0); result == 0; result = rlNext(list, 0, 0)) {
    keys.push_back(keyIn(0));
    RowPosition position;
    ASSERT_EQ(rlCurrentRow(list, &position), 0);
    ASSERT_EQ(position.anchoredRow, keyIn(0));
  }
  EXPECT_EQ(keys, expected);
}

// Under -zbfs a find by the 4-byte key -1 deletes the current row; without
// it -1 is a key like any other, and no row has it.
TEST_F(ResultLists, UnderZbfsNegativeKeysEditTheList) {
  for (bool edits : {false, true}) {
    SCOPED_TRACE(edits);
    if (edits) drargsSet(StartupKey::RowidEdits, "");
    ResultList* list = open(1, 1);
    for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
    ASSERT_EQ(rlMarkEnd(list), 1);
    ASSERT_EQ(rlGetNext(list, 1, 0), 0);
    ASSERT_EQ(rlGetNext(list, 0, 0), 0);  // row 2 read
    const int32_t remove = -1;
    const int result = rlFindRow(list, reinterpret_cast<const uint8_t*>(&remove), sizeof remove, 0);
    EXPECT_EQ(result, edits ? 0 : 1);
    EXPECT_EQ(list->rows, edits ? 2 : 3);
    EXPECT_EQ(readForward(list, [&] { return keyIn(0); }),
              edits ? (std::vector<int32_t>{1, 3}) : (std::vector<int32_t>{1, 2, 3}));
    rlFree(list);
  }
}

TEST_F(ResultLists, AFindByRecidOutsideAnIncompleteForwardListLeavesItAtItsLastRow) {
  ResultList* list = open(1, 1);
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
  const int64_t absent = record(99);
  EXPECT_EQ(rlFindRow(list, reinterpret_cast<const uint8_t*>(&absent), sizeof absent, 0), kRlMoreToRead);
  EXPECT_EQ(rlGetPrev(list, 0, 0), 0);
  EXPECT_EQ(keyIn(0), 2);
}

TEST_F(ResultLists, AnOuterJoinRowWithoutItsInnerRecordMarksTheBuffer) {
  ResultList* list = open(2, 1, kRlOuterJoin);
  list->flags |= kRlOuterJoin;
  ASSERT_EQ(add(list, {record(1), 0}), 0);
  ASSERT_EQ(add(list, {record(2), record(20)}), 0);
  ASSERT_EQ(rlMarkEnd(list), 1);
  ASSERT_EQ(rlGetNext(list, 1, 0), 0);
  EXPECT_EQ(keyIn(0), 1);
  EXPECT_EQ(buffers_[1].image, nullptr);
  EXPECT_TRUE(buffers_[1].findStatus & kFindStatusNoRecordInRow);
  RowPosition position;
  ASSERT_EQ(rlCurrentRow(list, &position), 0);
  EXPECT_FALSE(position.flags & kRowPosNoCurrent);
  EXPECT_EQ(position.rowNumber, 1);
  // The next row has its inner record: the mark is gone.
  ASSERT_EQ(rlGetNext(list, 0, 0), 0);
  EXPECT_EQ(keyIn(1), 20);
  EXPECT_FALSE(buffers_[1].findStatus & kFindStatusNoRecordInRow);
}

// Moves by a count from a read row: the row after the move is read next.
TEST_F(ResultLists, SkipsLandBeforeTheRowToReadNext) {
  ResultList* list = open(1, 1);
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
  ASSERT_EQ(rlMarkEnd(list), 1);
  ASSERT_EQ(rlGetNext(list, 1, 0), 0);  // row 0 read
  struct Case {
    int n;
    int result;
    int32_t next;  // the key GET NEXT reads, -1 none
  } cases[] = {{5, 0, 6}, {150, 0, 157}, {-100, 0, 58}, {-500, 1, 0}, {1000, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    int rest = 0;
    EXPECT_EQ(rlSkip(list, c.n, &rest), c.result);
    const int read = rlGetNext(list, 0, 0);
    EXPECT_EQ(read == 0 ? keyIn(0) : -1, c.next);
    if (read != 0) {
      ASSERT_EQ(rlGetNext(list, 1, 0), 0);
    }
  }
}

TEST_F(ResultLists, APositionComesBackUntilTheListChanges) {
  ResultList* list = open(1, 1);
  for (int32_t i = 0; i < 120; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
  ASSERT_EQ(rlMarkEnd(list), 1);
  ASSERT_EQ(rlGetNext(list, 1, 0), 0);
  for (int i = 0; i < 70; ++i) ASSERT_EQ(rlGetNext(list, 0, 0), 0);
  RowPosition saved;
  ASSERT_EQ(rlCurrentRow(list, &saved), 0);
  EXPECT_EQ(saved.rowNumber, 71);
  ASSERT_EQ(rlGetNext(list, 1, 0), 0);
  ASSERT_EQ(rlReposition(list, &saved, 0), 0);
  ASSERT_EQ(rlGetNext(list, 0, 0), 0);
  EXPECT_EQ(keyIn(0), 70);
  ASSERT_EQ(rlDeleteRow(list), 0);
  EXPECT_EQ(list->rows, 119);
  EXPECT_EQ(rlReposition(list, &saved, 0), -1);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgRlStalePosition});
  ASSERT_EQ(rlGetNext(list, 0, 0), 0);
  EXPECT_EQ(keyIn(0), 71);
}

// A block whose entry offsets run outside it is refused as it is read;
// nothing of it reaches a buffer.
TEST_F(ResultLists, ADamagedBlockGives491AndNoRow) {
  ResultList* list = open(1, 1);
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(add(list, {record(i)}), 0);
  ASSERT_EQ(rlMarkEnd(list), 1);
  std::vector<uint8_t> block(static_cast<size_t>(srtBlockSize()));
  ASSERT_EQ(srtPageRead(block.data(), list->firstBlock, block.size()), 0);
  const int16_t outside = static_cast<int16_t>(srtBlockSize() + 40);
  std::memcpy(block.data() + 10, &outside, sizeof outside);
  ASSERT_EQ(srtPageWrite(block.data(), list->firstBlock, block.size()), 0);
  EXPECT_NE(rlGetNext(list, 1, 0), 0);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgRlInternal});
  EXPECT_EQ(buffers_[0].image, nullptr);
}

// A BY list of many rows with random keys comes back in the order of a
// stable sort of the same rows, forward, backward and by RECID. CI sorts
// 50,000 rows, which still spread over more blocks than the largest fan-in
// merges at once; KV_RESULT_LIST_ROWS sets another count (the target
// result_list_full sorts 200,000).
TEST_F(ResultLists, ALargeByListMatchesAStableSort) {
  const char* rowsAsked = std::getenv("KV_RESULT_LIST_ROWS");
  const int kRows = rowsAsked && std::atoi(rowsAsked) > 0 ? std::atoi(rowsAsked) : 50000;
  for (int fanIn : {2, 32}) {
    SCOPED_TRACE(fanIn);
    drargsSet(StartupKey::MergeFanIn, std::to_string(fanIn));
    ASSERT_EQ(rlMergeFanIn(), fanIn);
    ResultList* list = open(1, 8, 0, 1);
    std::mt19937 random(fanIn);
    std::vector<std::pair<int32_t, int64_t>> rows;
    rows.reserve(kRows);
    // Records found by RECID only: stored without index entries.
    std::vector<int64_t> recids;
    const FakeBytes body = FakeDbType::recordWithKey(kListTable, 1);
    FakeDb& db = fakeDb();
    for (int32_t i = 0; i < kRows; ++i) {
      const int64_t recid = ++db.nextRecid;
      db.tables.at(kListTable).records.emplace_hint(db.tables.at(kListTable).records.end(), recid, body);
      db.tableOf.emplace_hint(db.tableOf.end(), recid, kListTable);
      recids.push_back(recid);
    }
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t sortKey = static_cast<int32_t>(random() % 50000) - 25000;
      const int64_t recid = recids[static_cast<size_t>(i)];
      const std::vector<uint8_t> key = byKey(sortKey);
      ASSERT_EQ(add(list, {recid}, &key), 0);
      rows.emplace_back(sortKey, recid);
    }
    // Each block is a run of the merge: more than one pass at either fan-in.
    ASSERT_GT(list->fileBlocks, 32);
    ASSERT_EQ(rlSort(list), 0);
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    auto locator = [&] {
      int length = 0;
      const uint8_t* bytes = rlCurrentLocator(list, 0, &length);
      int64_t recid = 0;
      if (bytes && length == sizeof recid) std::memcpy(&recid, bytes, sizeof recid);
      return recid;
    };
    int at = 0;
    for (int result = rlGetNext(list, 1, 0); result == 0; result = rlGetNext(list, 0, 0), ++at)
      ASSERT_EQ(locator(), rows[static_cast<size_t>(at)].second) << at;
    EXPECT_EQ(at, kRows);
    at = kRows - 1;
    for (int result = rlGetPrev(list, 1, 0); result == 0; result = rlGetPrev(list, 0, 0), --at)
      EXPECT_EQ(locator(), rows[static_cast<size_t>(at)].second) << at;
    EXPECT_EQ(at, -1);
    for (int pick : {0, 1, kRows / 3 + 11, kRows * 3 / 4 + 1, kRows - 1}) {
      const int64_t recid = rows[static_cast<size_t>(pick)].second;
      ASSERT_EQ(rlFindRow(list, reinterpret_cast<const uint8_t*>(&recid), sizeof recid, 0), 0) << pick;
      EXPECT_EQ(rowNumber(list), pick + 1);
      ASSERT_EQ(rlGetNext(list, 0, 0), 0);
      EXPECT_EQ(buffers_[0].image->recordId, recid);
    }
    rlFree(list);
  }
}

}  // namespace
}  // namespace dvztest
