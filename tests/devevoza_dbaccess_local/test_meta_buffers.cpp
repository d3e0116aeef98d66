// The schema cache's meta-schema buffers on a generated database: brackets
// of an index walked record by record (a whole index, a record-id key, a
// name), key look-ups and finds by record id, each record read through the
// DEVEVOZA type's field reader.
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/name_resolve.h"
#include "tools/kvdb/meta_catalogue.h"

namespace dvztest {
namespace {

// _File: name (2), table number (4); _Field: name (3).
constexpr int kFileName = 2;
constexpr int kFileNumber = 4;
constexpr int kFieldName = 3;

std::string textAt(RecordBuffer* buffer, int position) {
  alignas(8) unsigned char bytes[sizeof(ValueCell) + 256] = {};
  auto* cell = reinterpret_cast<ValueCell*>(bytes);
  cell->type = kTypeCharacter;
  cell->capacity = 256;
  if (fldGetValue(cell, buffer, position) != 0 || (cell->flags & kCellUnknown)) return "?";
  return std::string(reinterpret_cast<const char*>(cellBytes(cell)), static_cast<size_t>(cell->length));
}

int32_t integerAt(RecordBuffer* buffer, int position) {
  ValueCell cell{};
  cell.type = kTypeInteger;
  if (fldGetValue(&cell, buffer, position) != 0) return -1;
  return cellGet<int32_t>(&cell);
}

class MetaBuffersTest : public LocalConnectTest {
 protected:
  void SetUp() override {
    LocalConnectTest::SetUp();
    bfPoolReset();
    sales_.record.singleUser = true;
    slot_ = sales_.connect();
    ASSERT_GT(slot_, 0);
    dbPushCurrent(slot_);
  }
  void TearDown() override {
    bfPoolReset();
    LocalConnectTest::TearDown();
  }

  MetaBracket bracket(int table, int index, std::initializer_list<int64_t> keys) {
    MetaBracket b{};
    b.table = static_cast<int16_t>(table);
    b.index = static_cast<int16_t>(index);
    for (int64_t key : keys) b.parts[b.count++].number = key;
    return b;
  }

  MadeDb made_;
  Connection sales_{"sales", made_.db};
  int slot_ = 0;
};

TEST_F(MetaBuffersTest, BracketsWalkTheirRecordsAndEndAtTheLast) {
  // The whole _File index: the user table is among the tables.
  MetaBracket files = bracket(meta::kFile, kIxFileByName, {});
  RecordBuffer* file = bfInitBuffer(meta::kFile, slot_, &files);
  int64_t customerRecid = 0;
  int customerNumber = 0;
  int status = 0;
  while ((status = bfQueryNext(file, 0)) == 0) {
    if (textAt(file, kFileName) != "customer") continue;
    customerRecid = bfRecordId(file);
    customerNumber = integerAt(file, kFileNumber);
  }
  EXPECT_EQ(status, 1);
  // Asked again at its end, the bracket stays at its end.
  EXPECT_EQ(bfQueryNext(file, 0), 1);
  bfReleaseBuffer(file);
  ASSERT_GT(customerRecid, 0);
  EXPECT_GT(customerNumber, 0);

  // The _Field records of the table, by its record id: its three fields.
  MetaBracket ofCustomer = bracket(meta::kField, kIxFieldByTable, {customerRecid});
  RecordBuffer* field = bfInitBuffer(meta::kField, slot_, &ofCustomer);
  std::set<std::string> names;
  while (bfQueryNext(field, 0) == 0) names.insert(textAt(field, kFieldName));
  EXPECT_EQ(names, (std::set<std::string>{"cust-num", "name", "active"}));
  bfReleaseBuffer(field);

  // A record id no table has brackets nothing.
  MetaBracket ofNone = bracket(meta::kField, kIxFieldByTable, {customerRecid + 100000});
  RecordBuffer* none = bfInitBuffer(meta::kField, slot_, &ofNone);
  EXPECT_EQ(bfQueryNext(none, 0), 1);
  EXPECT_EQ(bfRecordId(none), 0);
  bfReleaseBuffer(none);

  EXPECT_EQ(bfKeyFind(meta::kField, kIxFieldByTable, customerRecid, slot_), 0);
  EXPECT_EQ(bfKeyFind(meta::kField, kIxFieldByTable, customerRecid + 100000, slot_), kStatusNoKey);
}

TEST_F(MetaBuffersTest, FindByRecordIdReadsThatRecordOrAnswersNone) {
  MetaBracket files = bracket(meta::kFile, kIxFileByName, {});
  RecordBuffer* walk = bfInitBuffer(meta::kFile, slot_, &files);
  ASSERT_EQ(bfQueryNext(walk, 0), 0);
  const int64_t first = bfRecordId(walk);
  const std::string name = textAt(walk, kFileName);
  bfReleaseBuffer(walk);

  RecordBuffer* byId = bfInitBuffer(meta::kFile, slot_, nullptr);
  // A buffer without a bracket finds by record id only.
  EXPECT_EQ(bfQueryNext(byId, 0), kStatusFailed);
  EXPECT_EQ(bfFindByRecid(byId, first, 0), 0);
  EXPECT_EQ(bfRecordId(byId), first);
  EXPECT_EQ(textAt(byId, kFileName), name);
  EXPECT_EQ(bfFindByRecid(byId, first + 1000000, 0), 1);
  bfReleaseBuffer(byId);
  EXPECT_EQ(bfImageList, nullptr);
}

// Tables whose names stand next to each other in the collation's order: a
// name that begins another, letters at both ends of the alphabet, and
// ISO8859-1 letters (an accented one, the sharp s that sorts as two
// letters, the thorn that sorts after z).
constexpr const char* kNamesSchema =
    "TABLE customer\nFIELD cust-num integer\nFIELD name character\n"
    "TABLE cust\nFIELD name character\n"
    "TABLE cust-hist\nFIELD cust-num integer\n"
    "TABLE a\nFIELD x integer\n"
    "TABLE zz\nFIELD x integer\n"
    "TABLE caf\xE9\nFIELD x integer\n"
    "TABLE stra\xDF" "e\nFIELD x integer\n"
    "TABLE \xFEorn\nFIELD x integer\n";

class MetaNameLookupTest : public MetaBuffersTest {
 protected:
  void SetUp() override {
    MetaBuffersTest::SetUp();
    dbPopCurrent();
    names_.record.singleUser = true;
    slot_ = names_.connect();
    ASSERT_GT(slot_, 0);
    dbPushCurrent(slot_);
  }

  // The _File record id of a table.
  int64_t tableRecid(const char* name) {
    MetaBracket b = bracket(meta::kFile, kIxFileByName, {});
    b.parts[b.count++].text = name;
    RecordBuffer* file = bfInitBuffer(meta::kFile, slot_, &b);
    const int64_t recid = bfQueryNext(file, 0) == 0 ? bfRecordId(file) : 0;
    bfReleaseBuffer(file);
    return recid;
  }

  // The name at a position of a meta record, by its record id.
  std::string nameOf(int table, int64_t recordId, int position) {
    RecordBuffer* buffer = bfInitBuffer(table, slot_, nullptr);
    const std::string name = bfFindByRecid(buffer, recordId, 0) == 0 ? textAt(buffer, position) : "?";
    bfReleaseBuffer(buffer);
    return name;
  }

  // The names of the records a bracket by name finds.
  std::vector<std::string> namesFound(int table, int index, int namePosition, std::initializer_list<int64_t> numbers,
                                      const std::string& name) {
    MetaBracket b = bracket(table, index, numbers);
    b.parts[b.count++].text = name.c_str();
    RecordBuffer* buffer = bfInitBuffer(table, slot_, &b);
    std::vector<std::string> names;
    int status = 0;
    while ((status = bfQueryNext(buffer, 0)) == 0) names.push_back(textAt(buffer, namePosition));
    EXPECT_EQ(status, 1) << name;
    bfReleaseBuffer(buffer);
    return names;
  }

  MadeDb named_{true, 0, kNamesSchema};
  Connection names_{"names", named_.db};
};

TEST_F(MetaNameLookupTest, NamesAreFoundInTheCollationsOrderWithoutRegardToCase) {
  EXPECT_EQ(kvdbCheck(named_.db).problems, std::vector<std::string>{});

  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string name;
    Names found;
  };
  const Case cases[] = {
      {"exact", "customer", {"customer"}},
      {"upper case", "CUSTOMER", {"customer"}},
      {"mixed case and trailing blanks", "Customer  ", {"customer"}},
      {"a name that begins others", "cust", {"cust"}},
      {"the beginning of a name only", "cust-h", {}},
      {"a missing name", "orders", {}},
      {"the empty name", "", {}},
      {"a name longer than a key", std::string(300, 'c'), {}},
      {"the first letter", "A", {"a"}},
      {"the last letter", "ZZ", {"zz"}},
      {"an accented letter in upper case", "CAF\xC9", {"caf\xE9"}},
      {"its letter without the accent", "cafe", {}},
      {"the sharp s", "STRA\xDF" "E", {"stra\xDF" "e"}},
      {"the thorn after z, upper case", "\xDEORN", {"\xFEorn"}},
      {"a meta-schema table", "_file", {"_File"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(namesFound(meta::kFile, kIxFileByName, kFileName, {}, c.name), c.found) << c.what;

  // _Field by name alone (every table's field of that name) and by its
  // table's record id and name; _Db by the database's name.
  EXPECT_EQ(namesFound(meta::kField, kIxFieldByName, kFieldName, {}, "NAME"), (Names{"name", "name"}));
  const int64_t customerRecid = tableRecid("customer");
  ASSERT_GT(customerRecid, 0);
  EXPECT_EQ(namesFound(meta::kField, kIxFieldByTableName, kFieldName, {customerRecid}, "Cust-Num"), Names{"cust-num"});
  EXPECT_EQ(namesFound(meta::kField, kIxFieldByTableName, kFieldName, {customerRecid}, "x"), Names{});
  constexpr int kDbName = 2;
  EXPECT_EQ(namesFound(kMetaDbTableNum, kIxDbByName, kDbName, {}, "SALES"), Names{"sales"});
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// The database type's lookup of fields by name, which field names in
// statements are resolved with: every field whose name begins with the
// name, as "table.field", and the count the lookup answered.
TEST_F(MetaNameLookupTest, FieldsAreLookedUpByTheBeginningOfTheirName) {
  struct Case {
    const char* what;
    std::string name;
    const char* table;  // none: every table
    std::set<std::string> found;
  };
  const std::set<std::string> xs = {"a.x", "zz.x", "caf\xE9.x", "stra\xDF" "e.x", "\xFEorn.x"};
  const Case cases[] = {
      {"a whole name in two tables", "name", nullptr, {"customer.name", "cust.name"}},
      {"in another case", "NAME", nullptr, {"customer.name", "cust.name"}},
      {"abbreviated", "na", nullptr, {"customer.name", "cust.name"}},
      {"the beginning of names in two tables", "CUST", nullptr, {"customer.cust-num", "cust-hist.cust-num"}},
      {"of one table", "cust", "customer", {"customer.cust-num"}},
      {"of a table without it", "name", "cust-hist", {}},
      {"one letter, five tables", "X", nullptr, xs},
      {"a name no field begins with", "nosuch", nullptr, {}},
      {"a name longer than a key", std::string(300, 'n'), nullptr, {}},
  };
  for (const Case& c : cases) {
    FieldRecidPair pairs[16]{};
    FieldNameKeyRequest request{c.name.c_str(), c.table ? tableRecid(c.table) : 0, pairs, 16, 0};
    const int count = dbdFindByNameKey(slot_, &request);
    EXPECT_EQ(count, static_cast<int>(c.found.size())) << c.what;
    std::set<std::string> found;
    for (int i = 0; i < request.count && i < request.capacity; ++i)
      found.insert(nameOf(meta::kFile, pairs[i].tableRecid, kFileName) + "." +
                   nameOf(meta::kField, pairs[i].fieldRecid, kFieldName));
    EXPECT_EQ(found, c.found) << c.what;
  }

  // Past its room the lookup writes no pair, but counts every field.
  FieldRecidPair two[2]{};
  FieldNameKeyRequest small{"x", 0, two, 2, 0};
  EXPECT_EQ(dbdFindByNameKey(slot_, &small), 5);
  EXPECT_EQ(small.count, 5);
  EXPECT_GT(two[1].fieldRecid, 0);
}

}  // namespace
}  // namespace dvztest
