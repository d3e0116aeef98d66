// Record buffers over the DEVEVOZA type on a generated database: records
// created from the table's template, assigned through the buffers, found
// again by record id, updated and deleted, and read back from the storage
// manager with the engine's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/temp_stack.h"
#include "tools/kvdb/meta_catalogue.h"

namespace dvztest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kCustNum = 2;
constexpr int kName = 3;

// A stored record of the database, or none.
std::optional<Bytes> storedRecord(DsmContext* context, int table, int64_t id) {
  Bytes out(32000);
  DsmRecordDesc record{id, table, out.data(), 0, static_cast<uint32_t>(out.size())};
  if (dsmRecordGet(context, &record, 0) != 0) return std::nullopt;
  out.resize(record.length);
  return out;
}

std::string textField(const Bytes& record, int position) {
  uint8_t bytes[4096];
  RecFieldValue value{};
  value.type = kRecCharacter;
  value.value.bytes = RecBytes{bytes, sizeof bytes, 0};
  EXPECT_EQ(recGetFieldLimit(record.data(), position, 0, &value, record.data() + record.size()), kRecOk);
  return std::string(bytes, bytes + value.value.bytes.length);
}

int64_t integerField(const Bytes& record, int position) {
  RecFieldValue value{};
  value.type = kRecLong;
  EXPECT_EQ(recGetFieldLimit(record.data(), position, 0, &value, record.data() + record.size()), kRecOk);
  return value.value.integer;
}

// The table's entry as the schema cache fills it from the table's _File
// record: number, name, primary index and template record.
struct TableFromFile {
  TableCacheEntry entry{};
  std::string name;
  TableFromFile(DsmContext* context, const std::string& wanted) {
    int cursor = -1;
    EXPECT_EQ(dsmCursorCreate(context, meta::kFile, 1, &cursor, 0), 0);
    int64_t id = 0;
    for (int mode = kCxModeFirst;
         dsmCursorFind(context, cursor, nullptr, nullptr, 1, mode, 0, nullptr, &id, nullptr) == 0;
         mode = kCxModeNext) {
      const std::optional<Bytes> file = storedRecord(context, meta::kFile, id);
      if (!file || textField(*file, 2) != wanted) continue;
      name = wanted;
      entry.recordId = id;
      entry.name = name.data();
      entry.primaryIndexRecid = integerField(*file, 3);
      entry.number = static_cast<int16_t>(integerField(*file, 4));
      entry.templateRecid = integerField(*file, 9);
      break;
    }
    dsmCursorDelete(context, cursor, 0);
  }
};

// A value cell with room for a text of any length.
struct TextCell {
  std::vector<ValueCell> cells;
  explicit TextCell(const std::string& text) : cells(2 + text.size() / sizeof(ValueCell)) {
    ValueCell* cell = cells.data();
    cell->type = kTypeCharacter;
    cell->capacity = static_cast<uint16_t>((cells.size() - 1) * sizeof(ValueCell));
    cell->length = static_cast<int16_t>(text.size());
    std::memcpy(cell->value, text.data(), text.size());
  }
};

int setInteger(BufferDesc& buffer, int field, int32_t value) {
  ValueCell cell{};
  cellSetScalar(&cell, kTypeInteger, value);
  return fldSetValueAt(&cell, &buffer, field, 0);
}
int setText(BufferDesc& buffer, int field, const std::string& text) {
  TextCell cell(text);
  return fldSetValueAt(cell.cells.data(), &buffer, field, 0);
}

class BuffersOnDatabaseTest : public LocalConnectTest {
 protected:
  void SetUp() override {
    LocalConnectTest::SetUp();
    bfPoolReset();
  }
  void TearDown() override {
    bfPoolReset();
    LocalConnectTest::TearDown();
  }
};

// Create, update, find and delete of many records leave no image in use
// and no leak report; the stored records equal the model.
TEST_F(BuffersOnDatabaseTest, TenThousandRecordsThroughBuffers) {
  constexpr int kRecords = 10000;
  constexpr int kPerTransaction = 500;
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  DsmContext* context = sales.record.dsm;
  TableFromFile customer(context, "customer");
  ASSERT_GT(customer.entry.number, 0);
  ASSERT_GT(customer.entry.templateRecid, 0);
  dbPushCurrent(slot);
  dvzfake::reset();

  BufferDesc b;
  bfInitBuffer(&b, customer.entry.number, nullptr, slot);
  b.tableEntry = &customer.entry;
  int level = 0;
  // Runs `step` for every n-th record, a transaction around each batch.
  auto batches = [&](int every, auto step) {
    for (int32_t key = 0; key < kRecords; key += every * kPerTransaction) {
      ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
      for (int32_t k = key; k < std::min(kRecords, key + every * kPerTransaction) && !HasFatalFailure(); k += every)
        step(k);
      ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
    }
  };

  std::map<int32_t, std::string> model;  // cust-num -> name
  std::map<int32_t, int64_t> recids;
  ASSERT_NO_FATAL_FAILURE(batches(1, [&](int32_t key) {
    ASSERT_EQ(bfCreate(&b, 0), kBfFound) << key;
    ASSERT_EQ(setInteger(b, kCustNum, key), 0) << key;
    model[key] = "name " + std::to_string(key) + std::string(static_cast<size_t>(key % 300), 'x');
    ASSERT_EQ(setText(b, kName, model[key]), 0) << key;
    ASSERT_EQ(bfWriteBack(&b), 0) << key;
    recids[key] = b.recordId;
    ASSERT_GT(recids[key], 0) << key;
    ASSERT_EQ(bfRelease(&b), 0) << key;
  }));
  ASSERT_NO_FATAL_FAILURE(batches(3, [&](int32_t key) {
    ASSERT_EQ(bfFindRecid(&b, recids[key], kLockExclusive, 0, nullptr), kBfFound) << key;
    // Some records outgrow the default image, which the next fetch must grow.
    model[key] = std::string(static_cast<size_t>(key * 7 % 3000), 'u');
    ASSERT_EQ(setText(b, kName, model[key]), 0) << key;
    ASSERT_EQ(bfRelease(&b), 0) << key;
  }));
  ASSERT_NO_FATAL_FAILURE(batches(5, [&](int32_t key) {
    ASSERT_EQ(bfFindRecid(&b, recids[key], kLockExclusive, 0, nullptr), kBfFound) << key;
    ASSERT_EQ(bfDelete(&b), kBfFound) << key;
    model.erase(key);
  }));
  // A deleted record is not found; a kept one is, with a shared lock.
  EXPECT_EQ(bfFindRecid(&b, recids[0], kLockShare, 0, nullptr), kBfNotFound);
  ASSERT_EQ(bfFindRecid(&b, recids[2997], kLockShare, 0, nullptr), kBfFound);
  EXPECT_GT(bfCapacity(b.image), kImageDefaultSize);
  ASSERT_EQ(bfRelease(&b), 0);

  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_EQ(bfPool().cachedList, nullptr);
  bfCheckLeaks();
  EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
  dbPopCurrent();

  std::map<int32_t, std::string> read;
  for (const auto& [key, id] : recids) {
    const std::optional<Bytes> record = storedRecord(context, customer.entry.number, id);
    if (!record) continue;
    EXPECT_EQ(integerField(*record, kCustNum), key);
    read[key] = textField(*record, kName);
  }
  EXPECT_EQ(read, model);
}

}  // namespace
}  // namespace dvztest
