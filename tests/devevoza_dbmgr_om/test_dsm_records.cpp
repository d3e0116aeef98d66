// Records and index keys through the exported calls: the refusals of the
// record calls, a user that may not update, virtual tables, the per-table
// statistics, unique and word-index keys, and index changes outside a
// transaction.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
constexpr int kTable = 20;
constexpr int kOtherTable = 21;
constexpr int kIndex = 2200;        // unique
constexpr int kWordIndex = 2201;    // word index
constexpr int kVirtualTable = -16400;

// A record of the table: the header and `fields` integer fields.
Bytes image(int table, std::initializer_list<int32_t> fields) {
  Bytes r(400);
  int size = 0;
  EXPECT_EQ(recRecordInit(table, r.data(), static_cast<int>(r.size()), &size, static_cast<int>(fields.size()) + 1), 0);
  int n = 2;
  for (const int32_t value : fields) {
    EXPECT_GE(recPutLONG(r.data(), static_cast<int>(r.size()), &size, n++, 0, value, 0), 0);
  }
  r.resize(static_cast<size_t>(size));
  return r;
}

struct Database : dsmtest::Connected {
  Database() {
    table(kTable);
    table(kOtherTable);
    index(kIndex, 1);
    index(kWordIndex, 2);
  }
  int64_t create(Bytes& r, int table = kTable) {
    DsmRecordDesc d{0, table, r.data(), static_cast<uint32_t>(r.size()), 0};
    EXPECT_EQ(dsmRecordCreate(context, &d, 0), 0);
    return d.recordId;
  }
  int get(int64_t id, int table, Bytes* out, uint32_t capacity = 400) {
    out->assign(capacity, 0);
    DsmRecordDesc d{id, table, out->data(), 0, capacity};
    const int status = dsmRecordGet(context, &d, 0);
    out->resize(d.length);
    return status;
  }
};

TEST(DsmRecords, GetRefusesIdentifierZeroASmallBufferAndAnotherTablesRecord) {
  Database db;
  ASSERT_EQ(db.begin(), 0);
  Bytes r = image(kTable, {1, 2, 3, 4, 5, 6, 7, 8});
  const int64_t id = db.create(r);
  ASSERT_GT(id, 0);
  Bytes out;
  const int calls = db.context->environment->callsInDvz;
  EXPECT_EQ(db.get(0, kTable, &out), -1);
  EXPECT_EQ(db.context->environment->callsInDvz, calls) << "identifier 0 never enters the frame";
  EXPECT_EQ(db.get(id, kTable, &out, 10), kDsmRecordBufferTooSmall);
  EXPECT_EQ(out.size(), r.size()) << "the size needed comes back";
  EXPECT_EQ(db.get(id, kOtherTable, &out), -1) << "the header names another table";
  ASSERT_EQ(db.get(id, kTable, &out), 0);
  EXPECT_EQ(out, r);

  // Update (the table from the image) and delete.
  Bytes changed = image(kTable, {9, 9});
  DsmRecordDesc u{id, 0, changed.data(), static_cast<uint32_t>(changed.size()), 0};
  ASSERT_EQ(dsmRecordUpdate(db.context, &u, kDsmTableFromImage, nullptr), 0);
  EXPECT_EQ(u.table, kTable);
  ASSERT_EQ(db.get(id, kTable, &out), 0);
  EXPECT_EQ(out, changed);
  DsmRecordDesc d{id, kTable, nullptr, 0, 0};
  ASSERT_EQ(dsmRecordDelete(db.context, &d, 0, nullptr), 0);
  EXPECT_LT(db.get(id, kTable, &out), 0);
  // A record over the record manager's limit is refused.
  Bytes huge(kRmRecordMax + 10, 0);
  DsmRecordDesc h{0, kTable, huge.data(), static_cast<uint32_t>(huge.size()), 0};
  EXPECT_EQ(dsmRecordCreate(db.context, &h, 0), kRmErrTooLong);
  EXPECT_EQ(db.commit(), 0);
}

// A stored record that is no image (its bytes name no table, their leads
// and lengths run past its end) is another table's record to a get, which
// reads nothing past the record it was given.
TEST(DsmRecords, GetReadsTheTableOfAnImageWithinItsLength) {
  Database db;
  ASSERT_EQ(db.begin(), 0);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes pattern(100);
  for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = static_cast<uint8_t>(k * 7 + 31);
  const Case cases[] = {
      {"bytes of no image", pattern},
      {"a lead longer than the record", {0xE6, 0x7F, 0xFF, 1}},
      {"one byte", {0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes r = c.bytes;
    const int64_t id = db.create(r);
    ASSERT_GT(id, 0);
    // A buffer of exactly the record's length: a read past it is caught.
    auto exact = std::make_unique<uint8_t[]>(r.size());
    DsmRecordDesc d{id, kTable, exact.get(), 0, static_cast<uint32_t>(r.size())};
    EXPECT_EQ(dsmRecordGet(db.context, &d, 0), -1);
  }
  EXPECT_EQ(db.commit(), 0);
}

TEST(DsmRecords, AUserThatMayNotUpdateIsRefusedEveryWrite) {
  Database db;
  ASSERT_EQ(db.begin(), 0);
  Bytes r = image(kTable, {1});
  const int64_t id = db.create(r);
  db.context->user->noUpdate = 1;
  DsmRecordDesc d{id, kTable, r.data(), static_cast<uint32_t>(r.size()), 0};
  EXPECT_EQ(dsmRecordCreate(db.context, &d, 0), kDsmNoUpdate);
  EXPECT_EQ(dsmRecordUpdate(db.context, &d, 0, nullptr), kDsmNoUpdate);
  EXPECT_EQ(dsmRecordDelete(db.context, &d, 0, nullptr), kDsmNoUpdate);
  DsmKey key = dsmtest::integerKey(kIndex, {1});
  EXPECT_EQ(dsmKeyCreate(db.context, &key, kTable, id, nullptr), kDsmNoUpdate);
  EXPECT_EQ(dsmKeyDelete(db.context, &key, kTable, id, 0, nullptr), kDsmNoUpdate);
  Bytes out;
  EXPECT_EQ(db.get(id, kTable, &out), 0) << "reads go on";
  db.context->user->noUpdate = 0;
  EXPECT_EQ(db.commit(), 0);
}

// A virtual table's rows come from the dispatch: row 1 of a one-row table,
// the size needed for a short buffer, -1 past the last row and for a
// create; its keys are ignored.
TEST(DsmRecords, VirtualTablesGiveTheirRowsAndTheirKeysAreIgnored) {
  Database db;
  Bytes row(400);
  DsmRecordDesc got{1, kVirtualTable, row.data(), 0, static_cast<uint32_t>(row.size())};
  ASSERT_EQ(dsmRecordGet(db.context, &got, 0), 0);
  EXPECT_EQ(recGetTableNum(row.data()), kVirtualTable);
  const uint32_t needed = got.length;
  DsmRecordDesc shortBuffer{1, kVirtualTable, row.data(), 0, 8};
  EXPECT_EQ(dsmRecordGet(db.context, &shortBuffer, 0), kDsmRecordBufferTooSmall);
  EXPECT_EQ(shortBuffer.length, needed);
  Bytes r = image(kVirtualTable, {1});
  DsmRecordDesc d{5, kVirtualTable, r.data(), static_cast<uint32_t>(r.size()), 400};
  EXPECT_EQ(dsmRecordGet(db.context, &d, 0), -1);
  EXPECT_EQ(dsmRecordCreate(db.context, &d, 0), -1);
  DsmKey key = dsmtest::integerKey(-16401, {1});
  const int calls = db.context->environment->callsInDvz;
  EXPECT_EQ(dsmKeyCreate(db.context, &key, kVirtualTable, 5, nullptr), 0);
  EXPECT_EQ(dsmKeyDelete(db.context, &key, kVirtualTable, 5, 0, nullptr), 0);
  EXPECT_EQ(db.context->environment->callsInDvz, calls);
}

TEST(DsmRecords, TablesInsideTheStatisticsRangeCountEachOperation) {
  Database db;
  DbSharedControl* control = db.context->environment->control;
  std::vector<uint32_t> stats(2 * kTableCounters, 0);
  control->statsRanges[0] = kTable;
  control->statsRanges[1] = 1;  // kOtherTable lies outside
  control->tableStats = stSharedPointer(db.context, stats.data());
  ASSERT_EQ(db.begin(), 0);
  Bytes r = image(kTable, {1});
  const int64_t id = db.create(r);
  Bytes other = image(kOtherTable, {1});
  db.create(other, kOtherTable);
  Bytes out;
  ASSERT_EQ(db.get(id, kTable, &out), 0);
  ASSERT_EQ(db.get(id, kTable, &out), 0);
  DsmRecordDesc d{id, kTable, r.data(), static_cast<uint32_t>(r.size()), 0};
  ASSERT_EQ(dsmRecordUpdate(db.context, &d, 0, nullptr), 0);
  ASSERT_EQ(dsmRecordDelete(db.context, &d, 0, nullptr), 0);
  EXPECT_EQ(db.commit(), 0);
  control->tableStats = 0;
  EXPECT_EQ(stats[kTableRead], 2u);
  EXPECT_EQ(stats[kTableUpdate], 1u);
  EXPECT_EQ(stats[kTableCreate], 1u);
  EXPECT_EQ(stats[kTableDelete], 1u);
  EXPECT_EQ(stats[kTableCounters + kTableCreate], 0u);
}

TEST(DsmKeys, UniqueAndWordIndexEntriesAndTheirRefusals) {
  Database db;
  ASSERT_EQ(db.begin(), 0);
  DsmKey key = dsmtest::integerKey(kIndex, {7});
  ASSERT_EQ(dsmKeyCreate(db.context, &key, kTable, 70, nullptr), 0);
  EXPECT_EQ(key.unique, 1);
  EXPECT_EQ(dsmKeyCreate(db.context, &key, kTable, 71, nullptr), 1) << "the unique key is taken";
  // A word-index key: three entries, one after the other.
  DsmKey words{};
  words.index = kWordIndex;
  int at = 0;
  for (const int32_t w : {3, 1, 2}) {
    const Bytes stored = keyStoredIntegers(kWordIndex, {w});
    std::copy(stored.begin(), stored.end(), words.key + at);
    at += static_cast<int>(stored.size());
  }
  words.length = static_cast<int16_t>(at);
  ASSERT_EQ(dsmKeyCreate(db.context, &words, kTable, 90, nullptr), 0);
  EXPECT_EQ(words.wordIndex, 1);
  const int cursor = db.cursor(kTable, kWordIndex);
  std::vector<int64_t> ids;
  int64_t id = 0;
  for (int st = dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr); st == 0;
       st = dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, nullptr)) {
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{90, 90, 90}));
  ASSERT_EQ(dsmKeyDelete(db.context, &words, kTable, 90, 0, nullptr), 0);
  EXPECT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr), kCxNotFound);
  EXPECT_EQ(dsmKeyDelete(db.context, &words, kTable, 90, 0, nullptr), kCxErrNotFound);

  // Fatal inside the frame: identifier 0, and a key over 200 bytes.
  EXPECT_EQ(dsmKeyCreate(db.context, &key, kTable, 0, nullptr), kDsmFatalInCall);
  EXPECT_NE(db.log.find(kMsgKeyRecordIdZero), nullptr);
  DsmKey longKey = dsmtest::integerKey(kIndex, {1});
  longKey.length = 230;
  longKey.key[0] = longKey.key[1] = 230;
  EXPECT_EQ(dsmKeyCreate(db.context, &longKey, kTable, 5, nullptr), kDsmFatalInCall);
  EXPECT_NE(db.log.find(kMsgCxKeyLength), nullptr);
  EXPECT_EQ(db.commit(), 0);
  // Outside a transaction an index change is fatal.
  DsmKey other = dsmtest::integerKey(kIndex, {8});
  EXPECT_EQ(dsmKeyCreate(db.context, &other, kTable, 80, nullptr), kDsmFatalInCall);
  EXPECT_NE(db.log.find(kMsgKeyAddOutsideTransaction), nullptr);
  EXPECT_EQ(dsmKeyDelete(db.context, &key, kTable, 70, 0, nullptr), kDsmFatalInCall);
  EXPECT_NE(db.log.find(kMsgKeyDeleteOutsideTransaction), nullptr);
}

}  // namespace
