// The DEVEVOZA record entries: values converted to their stored forms, and
// the customer records of a generated database created, read, updated and
// deleted with their index keys through the dispatch wrappers over the real
// storage manager and the record runtime's images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/record_entries.h"
#include "devevoza/dbaccess/record_reads.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

// A cell with room for a short text after its header.
struct Cell {
  ValueCell cell[4]{};
  Cell() { cell[0].capacity = sizeof cell - sizeof(ValueCell); }
  ValueCell* operator->() { return cell; }
  ValueCell* get() { return cell; }
};

Cell scalar(uint8_t type, int32_t value) {
  Cell c;
  cellSetScalar(c.get(), static_cast<ValueType>(type), value);
  return c;
}
Cell text(const char* value) {
  Cell c;
  c->type = kTypeCharacter;
  c->length = static_cast<int16_t>(std::strlen(value));
  std::memcpy(c->value, value, std::strlen(value));
  return c;
}
Cell decimal(bool negative, int scale, const std::vector<uint8_t>& digits) {
  Cell c;
  c->type = kTypeDecimal;
  decSign(c.get()) = negative ? 1 : 0;
  decScale(c.get()) = static_cast<uint8_t>(scale);
  decCount(c.get()) = static_cast<uint8_t>(digits.size());
  if (!digits.empty()) std::memcpy(decDigits(c.get()), digits.data(), digits.size());
  return c;
}
Cell unknown(uint8_t type) {
  Cell c;
  c->type = type;
  c->flags = 2;
  return c;
}

TEST(StoredForms, ByDataType) {
  dvzfake::reset();
  struct Case {
    const char* what;
    Cell value;
    int status;
    Bytes stored;
  } cases[] = {
      {"character", text("Ann"), 0, {'A', 'n', 'n'}},
      {"date one day after the base", scalar(kTypeDate, kRecDayBase + 1), 0, {1}},
      {"date before the base", scalar(kTypeDate, kRecDayBase - 1), 0, {0xFF}},
      {"true", scalar(kTypeLogical, 1), 0, {1}},
      {"false is empty", scalar(kTypeLogical, 0), 0, {}},
      {"integer", scalar(kTypeInteger, 300), 0, {0x01, 0x2C}},
      {"negative integer", scalar(kTypeInteger, -2), 0, {0xFE}},
      {"decimal 12.5", decimal(false, 1, {1, 2, 5}), 0, {0x01, 0x12, 0x5F}},
      {"decimal -1.25", decimal(true, 2, {1, 2, 5}), 0, {0x82, 0x12, 0x5F}},
      {"decimal without digits", decimal(false, 0, {}), 0, {}},
      {"unknown", unknown(kTypeInteger), 0, {}},
      {"blob", scalar(18, 0), 1, {}},
      {"no stored form", scalar(kTypeShort, 1), 1, {}},
  };
  for (Case& c : cases) {
    StoredValue stored;
    ASSERT_EQ(dbStoredForm(c.value.get(), &stored), c.status) << c.what;
    if (c.status != 0) continue;
    EXPECT_EQ(stored.cell()->type, kItemRawBytes) << c.what;
    EXPECT_EQ(stored.cell()->flags, c.value->flags) << c.what;
    EXPECT_EQ(Bytes(stored.cell()->value, stored.cell()->value + stored.cell()->length), c.stored)
        << c.what;
  }
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgStoreBadType});
}

// The customer table (number 1) as the schema cache would describe it:
// cust-num at position 2 is the key field of its unique index.
constexpr int kCustomer = 1;
constexpr int kCustNum = 2;
constexpr int kName = 3;
constexpr int kActive = 4;

struct CustomerBuffer {
  IndexFieldEntry keys[2]{{0, 0, kCustNum, kTypeInteger, 0x1}, {}};
  TableCacheEntry table{};
  BufferDesc buffer{};
  explicit CustomerBuffer(int slot) {
    table.number = kCustomer;
    table.name = const_cast<char*>("customer");
    table.indexFields = keys;
    buffer.table = kCustomer;
    buffer.database = static_cast<int16_t>(slot);
    buffer.tableEntry = &table;
    buffer.name = "customer";
  }
  ~CustomerBuffer() {
    if (buffer.image) bfFreeImage(buffer.image);
  }
  // A new record of unknown fields in a fresh image.
  void fresh() {
    picb* image = bfget(256, -1);
    int size = 0;
    ASSERT_EQ(recRecordInit(kCustomer, image->data, 256, &size, kActive), 0);
    image->length = static_cast<int16_t>(size - 1);
    image->recordId = 0;
    buffer.image = buffer.requestImage = image;
    buffer.recordId = 0;
  }
  // The stored record `id` read into a fresh image: false when there is none.
  bool read(int64_t id) {
    int64_t wanted = id;
    const int length = dbRecordGetScratch(kCustomer, &wanted, kFindNoUpgrade, nullptr);
    if (length <= 0) return false;
    if (buffer.image) bfFreeImage(buffer.image);
    picb* image = bfget(length + 16, -1);
    std::memcpy(image->data, dbScratchBuffer(), static_cast<size_t>(length));
    image->length = static_cast<int16_t>(length - 1);
    image->recordId = id;
    buffer.image = buffer.requestImage = image;
    buffer.recordId = id;
    return true;
  }
  int put(int field, Cell value) { return dbdFieldPut(buffer.database, &buffer, field, value.get()); }
  Cell get(int field, uint8_t type) {
    Cell c;
    c->type = type;
    EXPECT_EQ(dbdFieldGet(buffer.database, &buffer, field, c.get()), 0) << field;
    return c;
  }
  Bytes image() const { return Bytes(buffer.image->data, buffer.image->data + buffer.image->length + 1); }
};

// The stored key of a cust-num on the index; with `high` closed by the
// high marker, so that it brackets every key of that value.
DsmKey custNumKey(int index, int32_t value, bool high = false) {
  DsmKey key{};
  std::vector<uint8_t> stored = keyStoredIntegers(index, {value});
  if (high) stored.insert(stored.end(), {0xFF, 0xFF, 0x00});
  key.index = static_cast<int16_t>(index);
  key.length = static_cast<int16_t>(stored.size() - 3);
  std::copy(stored.begin(), stored.end(), key.key);
  key.key[0] = key.key[1] = static_cast<uint8_t>(key.length);
  return key;
}

// A unique index over cust-num, made in the customer table's area.
int makeCustNumIndex(DsmContext* context) {
  int32_t area = 0, flags = 0, value16 = 0, value32 = 0, block32 = 0, root32 = 0;
  EXPECT_EQ(dsmObjectInfo(context, kCustomer, kOmTable, &area, &flags, &value16, &value32, &block32, &root32), 0);
  int index = -1;
  int64_t block = 0, root = 0;
  EXPECT_EQ(dsmObjectCreate(context, area, &index, kOmIndex, 1, 0, kCustomer, &block, &root), 0);
  return index;
}

// The record the index gives for a cust-num, 0 for none.
int64_t findByCustNum(DsmContext* context, int index, int32_t value) {
  int cursor = -1;
  EXPECT_EQ(dsmCursorCreate(context, kCustomer, index, &cursor, 0), 0);
  DsmKey low = custNumKey(index, value);
  DsmKey high = custNumKey(index, value, true);
  int64_t id = 0;
  const int status = dsmCursorFind(context, cursor, &low, &high, 1, kCxModeFirst, 0, nullptr, &id, nullptr);
  dsmCursorDelete(context, cursor, 0);
  return status == 0 ? id : 0;
}

std::string textOf(Cell c) { return std::string(reinterpret_cast<const char*>(c->value), c->length); }

TEST_F(LocalConnectTest, CustomerRecordsThroughTheDispatchWrappers) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  DsmContext* context = sales.record.dsm;
  int level = 0;
  CustomerBuffer customer(slot);
  dbPushCurrent(slot);

  // Create: the fields stored in their stored forms, the new record id.
  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  const int index = makeCustNumIndex(context);
  ASSERT_GT(index, 0);
  customer.fresh();
  EXPECT_EQ(customer.put(kCustNum, scalar(kTypeInteger, 7)), 0);
  EXPECT_EQ(customer.put(kName, text("Ann")), 0);
  EXPECT_EQ(customer.put(kActive, scalar(kTypeLogical, 0)), 0);
  ASSERT_EQ(dbdRecordCreate(slot, &customer.buffer), 0);
  const int64_t id = customer.buffer.recordId;
  ASSERT_GT(id, 0);
  EXPECT_EQ(customer.buffer.image->recordId, id);
  DsmKey key7 = custNumKey(index, 7);
  ASSERT_EQ(dbdKeyCreate(slot, &customer.buffer, &key7), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_EQ(findByCustNum(context, index, 7), id);

  // Read: the values back, field 0 the record id, false stored empty.
  ASSERT_TRUE(customer.read(id));
  EXPECT_EQ(cellGet<int32_t>(customer.get(kCustNum, kTypeInteger).get()), 7);
  EXPECT_EQ(textOf(customer.get(kName, kTypeCharacter)), "Ann");
  EXPECT_EQ(cellGet<int32_t>(customer.get(kActive, kTypeLogical).get()), 0);
  EXPECT_EQ(cellGet<int64_t>(customer.get(0, kTypeRecid).get()), id);
  FieldLocation active;
  const RecImage view{customer.buffer.image->data, customer.buffer.image->length + 1};
  ASSERT_EQ(recImageFieldLocate(view, kActive, 0, kTypeLogical, &active), kFieldOk);
  EXPECT_EQ(active.length, 0);

  // Unknown into the key field: 275, SQLSTATE 23000, the record as it was.
  dvzfake::reset();
  const Bytes before = customer.image();
  char sqlState[6] = "UNSET";
  void* const savedState = rtSession->sqlState;
  rtSession->sqlState = sqlState;
  EXPECT_EQ(customer.put(kCustNum, unknown(kTypeInteger)), kFieldEntryKeyRefused);
  rtSession->sqlState = savedState;
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgKeyFieldSpecial});
  EXPECT_STREQ(sqlState, "23000");
  EXPECT_EQ(customer.image(), before);
  // Unknown into a field of no index is stored.
  EXPECT_EQ(customer.put(kName, unknown(kTypeCharacter)), 0);
  EXPECT_EQ(customer.get(kName, kTypeCharacter)->flags, 2);

  // Update: the key changes and the stored record follows.
  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  EXPECT_EQ(customer.put(kCustNum, scalar(kTypeInteger, 8)), 0);
  EXPECT_EQ(customer.put(kName, text("Bo")), 0);
  ASSERT_EQ(dbdRecordUpdate(slot, &customer.buffer), 0);
  DsmKey key8 = custNumKey(index, 8);
  ASSERT_EQ(dbdKeyDelete(slot, &customer.buffer, &key7), 0);
  ASSERT_EQ(dbdKeyCreate(slot, &customer.buffer, &key8), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_EQ(findByCustNum(context, index, 7), 0);
  EXPECT_EQ(findByCustNum(context, index, 8), id);
  ASSERT_TRUE(customer.read(id));
  EXPECT_EQ(cellGet<int32_t>(customer.get(kCustNum, kTypeInteger).get()), 8);
  EXPECT_EQ(textOf(customer.get(kName, kTypeCharacter)), "Bo");

  // Delete: the record is gone.
  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  ASSERT_EQ(dbdKeyDelete(slot, &customer.buffer, &key8), 0);
  ASSERT_EQ(dbdRecordDelete(slot, &customer.buffer), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_FALSE(customer.read(id));
  EXPECT_EQ(findByCustNum(context, index, 8), 0);
  dbPopCurrent();
}

// An index's storage object made through the dispatch wrappers lists the
// keys made after it; deleting it with the table's number deletes the
// records it lists, and the table's own object goes with
// storageObjectDelete. The schema stamp is read with 0 and advanced by
// anything else, once per call.
TEST_F(LocalConnectTest, StorageObjectsAndSchemaStampThroughTheDispatchWrappers) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  DsmContext* context = sales.record.dsm;
  int level = 0;
  CustomerBuffer customer(slot);
  dbPushCurrent(slot);

  int32_t tableArea = 0;
  ASSERT_EQ(dsmObjectInfo(context, kCustomer, kOmTable, &tableArea, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  int index = 0;
  int64_t root = 0;
  ASSERT_EQ(dbdObjectCreate(slot, tableArea, -1, 1, &index, &root, kCustomer), 0);
  ASSERT_GT(index, 0);
  EXPECT_GT(root, 0);
  int32_t area = 0, attributes = 0;
  ASSERT_EQ(dsmObjectInfo(context, index, kOmIndex, &area, &attributes, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(area, tableArea);
  EXPECT_EQ(attributes, 1) << "unique";
  customer.fresh();
  EXPECT_EQ(customer.put(kCustNum, scalar(kTypeInteger, 5)), 0);
  ASSERT_EQ(dbdRecordCreate(slot, &customer.buffer), 0);
  const int64_t id = customer.buffer.recordId;
  DsmKey key5 = custNumKey(index, 5);
  ASSERT_EQ(dbdKeyCreate(slot, &customer.buffer, &key5), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_EQ(findByCustNum(context, index, 5), id);

  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  ASSERT_EQ(dbdObjectDelete(slot, index, kCustomer), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_NE(dsmObjectInfo(context, index, kOmIndex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(customer.read(id)) << "the records the index listed are deleted with it";

  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  ASSERT_EQ(dbdStorageObjectDelete(slot, kCustomer), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_NE(dsmObjectInfo(context, kCustomer, kOmTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  int64_t before = 0;
  ASSERT_EQ(dbdSchemaStamp(slot, &before), 0);
  int64_t advanced = 1;
  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  ASSERT_EQ(dbdSchemaStamp(slot, &advanced), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  EXPECT_GT(advanced, before);
  int64_t after = 0;
  ASSERT_EQ(dbdSchemaStamp(slot, &after), 0);
  EXPECT_EQ(after, advanced);
  dbPopCurrent();
}

// A field beyond the record is missing for reads and stores, and a record
// of a table the database lacks is not created.
TEST_F(LocalConnectTest, RecordEntriesRefuseWhatTheRecordOrDatabaseLacks) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  DsmContext* context = sales.record.dsm;
  int level = 0;
  CustomerBuffer customer(slot);
  dbPushCurrent(slot);
  customer.fresh();
  constexpr int kBeyond = 9;
  dvzfake::reset();
  Cell out;
  out->type = kTypeInteger;
  EXPECT_EQ(dbdFieldGet(slot, &customer.buffer, kBeyond, out.get()), kFieldEntryMissing);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgFieldNotInRecord});
  EXPECT_EQ(customer.put(kBeyond, scalar(kTypeInteger, 1)), kFieldEntryMissing);

  constexpr int kNoSuchTable = 77;
  customer.buffer.table = kNoSuchTable;
  dvzfake::reset();
  ASSERT_EQ(dsmTransaction(context, &level, 1, nullptr, nullptr), 0);
  EXPECT_EQ(dbdRecordCreate(slot, &customer.buffer), 2);
  EXPECT_EQ(customer.buffer.recordId, 0);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgRecordCreateFailed});
  ASSERT_EQ(dsmTransaction(context, &level, kDsmTxnPhase2, nullptr, nullptr), 0);
  dbPopCurrent();
}

// A store into a word-indexed field is noted for the word index; a new
// record is checked by the record runtime and noted for the word index
// before it may be written, and either refusal is reported.
TEST_F(LocalConnectTest, RecordEntriesNoteWhatTheWordIndexesNeed) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  CustomerBuffer customer(slot);
  customer.keys[0].flags = 0x4;  // cust-num in a word index only: no key check
  dbPushCurrent(slot);
  customer.fresh();
  dvzfake::reset();
  EXPECT_EQ(customer.put(kCustNum, unknown(kTypeInteger)), 0);
  EXPECT_EQ(customer.put(kName, text("Ann")), 0);
  const auto notes = dvzfake::calls_of("wbNoteFieldUpdate");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].args.at(1), dvzfake::Value(int64_t{kCustNum}));

  struct Case {
    const char* what;
    bool created;
    const char* refusing;
    int status;
  } cases[] = {
      {"an existing record is not checked", false, "recRecordCheck", 0},
      {"a new record passes", true, nullptr, 0},
      {"the record check refuses", true, "recRecordCheck", 3},
      {"the word index refuses", true, "wbNoteRecordUpdate", 1},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    if (c.refusing) dvzfake::script(c.refusing, 1);
    customer.buffer.image->flags = c.created ? kImageChanged : 0;
    EXPECT_EQ(dbdRecordCheckAvailable(slot, &customer.buffer), c.status) << c.what;
  }
  dbPopCurrent();
}

// A buffer bound to a table of a connected database gets its index books
// from the record runtime, with the kind of allocation the binder asked for;
// the entry itself never refuses.
TEST_F(LocalConnectTest, BufferAllocHandsTheBufferToTheFieldTracking) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  CustomerBuffer customer(slot);
  for (const int kind : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(kind);
    dvzfake::reset();
    EXPECT_EQ(dbdBufferAlloc(slot, &customer.buffer, kind), 0);
    const auto calls = dvzfake::calls_of("rnFieldTrackAlloc");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.at(0), dvzfake::Value(static_cast<const void*>(&customer.buffer)));
    EXPECT_EQ(calls[0].args.at(1), dvzfake::Value(int64_t{kind}));
  }
}

}  // namespace
}  // namespace dvztest
