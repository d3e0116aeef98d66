// Index cursors through the exported calls over a generated database
// connected single-user: the cursor table's numbering and refusals, finds
// of every kind and mode inside brackets, steps past either end, and the
// find flags of the database access layer.
#include <gtest/gtest.h>

#include <vector>

#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dsmtest::kArea;
constexpr int kTable = 20;
constexpr int kOneColumn = 2100;  // (v): ids v*10+1 and v*10+2, v = 1..10
constexpr int kUnique = 2101;     // (v) unique: id v*10, v = 1..10
constexpr int kTwoColumns = 2102; // (v, w): id v*10+w, v and w = 1..3

// The three indexes filled inside one committed transaction.
struct Database : dsmtest::Connected {
  Database() {
    EXPECT_EQ(begin(), 0);
    table(kTable);
    index(kOneColumn, 0);
    index(kUnique, 1);
    index(kTwoColumns, 0);
    for (int v = 1; v <= 10; ++v) {
      insert(kOneColumn, {v}, v * 10 + 1);
      insert(kOneColumn, {v}, v * 10 + 2);
      insert(kUnique, {v}, v * 10);
    }
    for (int v = 1; v <= 3; ++v) {
      for (int w = 1; w <= 3; ++w) insert(kTwoColumns, {v, w}, v * 10 + w);
    }
    EXPECT_EQ(commit(), 0);
  }
  void insert(int index, std::initializer_list<int32_t> values, int64_t id) {
    DsmKey key = dsmtest::integerKey(index, values);
    ASSERT_EQ(dsmKeyCreate(context, &key, kTable, id, nullptr), 0);
  }
  int cursor(int index) { return Connected::cursor(kTable, index); }
};

DsmKey bound(int index, std::initializer_list<int32_t> values, bool high = false, bool builder = false) {
  return dsmtest::integerKey(index, values, high, builder);
}

// The identifiers a find and the steps after it return in one direction,
// and the status that ended the walk.
struct Walk {
  std::vector<int64_t> ids;
  int first = 0;
  int end = 0;
};
Walk walk(DsmContext* context, int cursor, const DsmKey* low, const DsmKey* high, int kind, int mode, int64_t id = 0) {
  Walk w;
  w.first = dsmCursorFind(context, cursor, low, high, kind, mode, 0, nullptr, &id, nullptr);
  if (w.first != 0) return w;
  w.ids.push_back(id);
  const int step = mode == kCxModeLast || mode == kCxModePrevious ? kCxModePrevious : kCxModeNext;
  for (int n = 0; n < 100; ++n) {
    w.end = dsmCursorFind(context, cursor, low, high, 1, step, 0, nullptr, &id, nullptr);
    if (w.end != 0) break;
    w.ids.push_back(id);
  }
  return w;
}

TEST(DsmCursors, FindKindsAndModesInsideBrackets) {
  Database db;
  const DsmKey three = bound(kOneColumn, {3});
  const DsmKey fiveHigh = bound(kOneColumn, {5}, true);
  const DsmKey threeHigh = bound(kOneColumn, {3}, true);
  const DsmKey eleven = bound(kOneColumn, {11});
  const DsmKey uThree = bound(kUnique, {3});
  const DsmKey uSixHigh = bound(kUnique, {6}, true);
  const DsmKey two = bound(kTwoColumns, {2}, false, true);
  const DsmKey twoHigh = bound(kTwoColumns, {2}, true, true);
  const DsmKey four = bound(kTwoColumns, {4}, false, true);
  struct Case {
    const char* what;
    int index;
    const DsmKey* low;
    const DsmKey* high;
    int kind, mode;
    int64_t id;
    int first;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {"first in a range", kOneColumn, &three, &fiveHigh, 1, kCxModeFirst, 0, 0, {31, 32, 41, 42, 51, 52}},
      {"last in a range", kOneColumn, &three, &fiveHigh, 1, kCxModeLast, 0, 0, {52, 51, 42, 41, 32, 31}},
      {"equal bracket", kOneColumn, &three, &threeHigh, 1, kCxModeFirst, 0, 0, {31, 32}},
      {"nothing at or above the key", kOneColumn, &eleven, nullptr, 1, kCxModeFirst, 0, kCxNotFound, {}},
      {"unbounded first", kUnique, nullptr, nullptr, 1, kCxModeFirst, 0, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"unbounded last", kUnique, nullptr, nullptr, 1, kCxModeLast, 0, 0, {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}},
      {"unique range", kUnique, &uThree, &uSixHigh, 1, kCxModeFirst, 0, 0, {30, 40, 50, 60}},
      {"exact key and identifier", kOneColumn, &three, &threeHigh, kCxKindExact, kCxModeFirst, 32, 0, {32}},
      {"exact identifier missing", kOneColumn, &three, nullptr, kCxKindExact, kCxModeFirst, 33, kCxNotFound, {}},
      {"after a remembered identifier", kOneColumn, &three, &fiveHigh, kCxKindAfterId, kCxModeFirst, 32, 0,
       {32, 41, 42, 51, 52}},
      {"prefix first", kTwoColumns, &two, &twoHigh, 2, kCxModeFirst, 0, 0, {21, 22, 23}},
      {"prefix last", kTwoColumns, &two, &twoHigh, 2, kCxModeLast, 0, 0, {23, 22, 21}},
      {"prefix without entries", kTwoColumns, &four, nullptr, 2, kCxModeFirst, 0, kCxNoRange, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int cursor = db.cursor(c.index);
    const Walk w = walk(db.context, cursor, c.low, c.high, c.kind, c.mode, c.id);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.ids, c.ids);
    if (c.first == 0 && c.kind != kCxKindExact) {
      EXPECT_EQ(w.end, kCxNotFound);
    }
    EXPECT_EQ(dsmCursorDelete(db.context, cursor, 0), 0);
  }
}

TEST(DsmCursors, AStepPastEitherEndMeetsTheLastEntryAgainOnTheWayBack) {
  Database db;
  const int cursor = db.cursor(kUnique);
  int64_t id = 0;
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeLast, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, nullptr), kCxNotFound);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModePrevious, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, nullptr), kCxNotFound);
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModePrevious, 0, nullptr, &id, nullptr), kCxNotFound);
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, 10);
  // The key found comes back in the stored form with the table number.
  DsmKey key{};
  int table = 0;
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, &table, &id, &key), 0);
  EXPECT_EQ(table, kTable);
  const DsmKey expected = bound(kUnique, {2});
  EXPECT_EQ(Bytes(key.key, key.key + key.length + 3), Bytes(expected.key, expected.key + expected.length + 3));
}

TEST(DsmCursors, NumbersStartAtOneAndABadNumberIsRefusedNeverRead) {
  Database db;
  std::vector<int> numbers;
  for (int n = 0; n < 33; ++n) numbers.push_back(db.cursor(kUnique));
  EXPECT_EQ(numbers.front(), 1) << "slot 0 is never handed out";
  EXPECT_EQ(numbers[31], 32) << "the 32nd cursor opens the second block";
  EXPECT_EQ(cxCursorHighest(), 63);
  int64_t id = 0;
  const int freed = numbers[5];
  ASSERT_EQ(dsmCursorDelete(db.context, freed, 0), 0);
  for (const int bad : {freed, 0, -1, 64, 5000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(dsmCursorFind(db.context, bad, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr), kCxNotFound);
    void* slot = &id;
    EXPECT_EQ(dsmCursorGet(db.context, bad, &slot), kCxNotFound);
    EXPECT_EQ(slot, nullptr);
  }
  EXPECT_EQ(db.cursor(kUnique), freed) << "a freed slot is handed out again";
  // A copy is freed with the rest of the user's cursors.
  const int copy = cxCursorCopy(db.context, numbers[0]);
  ASSERT_GT(copy, 0);
  void* slot = nullptr;
  ASSERT_EQ(dsmCursorGet(db.context, copy, &slot), 0);
  EXPECT_NE(static_cast<CxCursor*>(slot)->flags & kCursorCopy, 0);
  ASSERT_EQ(dsmCursorDelete(db.context, -1, 1), 0);
  for (const int n : {numbers[0], numbers[32], copy}) EXPECT_EQ(dsmCursorGet(db.context, n, &slot), kCxNotFound);
  // An unknown index or table frees the slot it took.
  int cursor = 7;
  EXPECT_EQ(dsmCursorCreate(db.context, kTable, 2999, &cursor, 0), kOmErrNotFound);
  EXPECT_EQ(cursor, -1);
  EXPECT_EQ(db.cursor(kUnique), 1);
}

TEST(DsmCursors, AnotherUsersCursorAndAnInvalidModeAreRefused) {
  Database db;
  const int cursor = db.cursor(kUnique);
  int64_t id = 0;
  EXPECT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, 5, 0, nullptr, &id, nullptr), kDsmFatalInCall);
  EXPECT_NE(db.log.findFormat("%GInvalid findMode"), nullptr);
  EXPECT_EQ(db.context->inCall, 0);
  // The same number seen from a user of another slot names no cursor.
  const int16_t own = db.context->user->userNumber;
  db.context->user->userNumber = static_cast<int16_t>(own + 1);
  EXPECT_EQ(cxCursorResolve(db.context, cursor), nullptr);
  db.context->user->userNumber = own;
  EXPECT_NE(cxCursorResolve(db.context, cursor), nullptr);
}

TEST(DsmCursors, FindFlagsBecomeKindAndMode) {
  struct Case {
    int flags, kind, mode;
  };
  const Case cases[] = {
      {0, 2, 1},     {0x100, 3, 1}, {0x400 | 0x01, 2, 1}, {0x400 | 0x20, 2, 1}, {0x400 | 0x02, 2, 2},
      {0x08, 1, 1},  {0x20, 1, 1},  {0x01, 1, 2},         {0x10, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    int kind = 0;
    EXPECT_EQ(cxFindFlagsToMode(c.flags, &kind), c.mode);
    EXPECT_EQ(kind, c.kind);
  }
}

}  // namespace

namespace {

// A virtual table (the latch table's, 31 rows): its index's finds go
// through the virtual-table steps and give the row number as a
// one-component key.
TEST(DsmCursors, AVirtualTablesIndexGivesRowsAndRowNumberKeys) {
  Database db;
  const int cursor = db.Connected::cursor(-16417, -16401);
  const DsmKey low = bound(-16401, {3});
  const DsmKey high = bound(-16401, {5}, true);
  struct Case {
    int mode;
    int64_t id;
  };
  const Case cases[] = {{kCxModeFirst, 3}, {kCxModeNext, 4}, {kCxModeNext, 5},     {kCxModeLast, 5},
                        {kCxModePrevious, 4}, {kCxModeNext, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    int64_t id = 0;
    DsmKey key{};
    ASSERT_EQ(dsmCursorFind(db.context, cursor, &low, &high, 1, c.mode, 0, nullptr, &id, &key), 0);
    EXPECT_EQ(id, c.id);
    const Bytes expected = keyStoredIntegers(-16401, {static_cast<int32_t>(c.id)});
    EXPECT_EQ(Bytes(key.key, key.key + key.length + 3), expected);
  }
  int64_t id = 0;
  EXPECT_EQ(dsmCursorFind(db.context, cursor, &low, &high, 1, kCxModeNext, 0, nullptr, &id, nullptr), kCxNotFound);
}

}  // namespace

namespace {

// The values collected from the entries a find record's key begins: the
// component after the key's, or the first when the key has none; a filter
// keeps its value only; a scan counts at most 100 entries.
TEST(DsmCursors, BracketCollectGathersTheComponentAfterTheFindKey) {
  Database db;
  constexpr int kMany = 2103;  // (1, n), n = 1..120, and (2, 7)
  ASSERT_EQ(db.begin(), 0);
  db.index(kMany, 0);
  for (int n = 1; n <= 120; ++n) db.insert(kMany, {1, n}, n);
  db.insert(kMany, {2, 7}, 500);
  ASSERT_EQ(db.commit(), 0);
  std::vector<int32_t> counting;
  for (int n = 1; n <= 100; ++n) counting.push_back(n);
  struct Case {
    const char* what;
    int index;
    std::vector<int32_t> key;
    int32_t filter;
    int status;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"second components under a first", kTwoColumns, {2}, -1, 3, {1, 2, 3}},
      {"a filter keeps its value", kTwoColumns, {2}, 3, 1, {3}},
      {"a filter no entry holds", kTwoColumns, {2}, 9, 0, {}},
      {"no entry begins with the key", kTwoColumns, {4}, -1, 0, {}},
      {"a key without components collects first components", kTwoColumns, {}, -1, 9, {1, 1, 1, 2, 2, 2, 3, 3, 3}},
      {"a scan ends after 100 entries", kMany, {1}, -1, 100, counting},
      {"the entries of the next first value", kMany, {2}, -1, 1, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DsmKey find{};
    // A key without components is its header alone.
    const auto index = static_cast<uint8_t>(c.index >> 8);
    const std::vector<uint8_t> stored = c.key.empty() ? std::vector<uint8_t>{4, 4, 0, 0, 0, index, static_cast<uint8_t>(c.index)}
                                                      : keyStoredIntegers(c.index, {c.key[0]});
    ASSERT_EQ(keyCopyFromDitem(&find, stored.data()), 0);
    std::vector<int32_t> out(kCxCollectMax, -99);
    int status = 0;
    ASSERT_EQ(dsmOperation(db.context, "collect", [&]() -> int {
                status = cxBracketCollect(db.context, &find, out.data(), c.filter);
                return 0;
              }),
              0);
    EXPECT_EQ(status, c.status);
    out.resize(static_cast<size_t>(std::max(status, 0)));
    EXPECT_EQ(out, c.values);
  }
  // The scan's cursor is freed: the next cursor takes the first number.
  EXPECT_EQ(db.cursor(kUnique), 1);
  DsmKey unknown{};
  const std::vector<uint8_t> stored = keyStoredIntegers(2999, {1});
  ASSERT_EQ(keyCopyFromDitem(&unknown, stored.data()), 0);
  int32_t out[kCxCollectMax];
  int status = 0;
  dsmOperation(db.context, "collect", [&]() -> int {
    status = cxBracketCollect(db.context, &unknown, out, -1);
    return 0;
  });
  EXPECT_EQ(status, kOmErrNotFound);
}

}  // namespace

namespace {

// A user's cursors go with the user: after a disconnect and a connect that
// may meet the same environment address and user number, none of the old
// numbers names a cursor and numbering starts again at 1.
TEST(DsmCursors, ADisconnectFreesTheUsersCursors) {
  Database db;
  std::vector<int> numbers;
  for (int n = 0; n < 3; ++n) numbers.push_back(db.cursor(kUnique));
  ASSERT_EQ(cxCursorCopy(db.context, numbers[0]), 4);
  db.disconnect();
  db.connect();
  db.table(kTable);
  void* slot = nullptr;
  for (const int n : {1, 2, 3, 4}) EXPECT_EQ(dsmCursorGet(db.context, n, &slot), kCxNotFound) << n;
  db.enterIndex(kUnique, 1, 0);
  EXPECT_EQ(db.cursor(kUnique), 1);
}

}  // namespace
