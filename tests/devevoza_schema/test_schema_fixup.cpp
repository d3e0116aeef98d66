// The fix-up at the end of a schema-changing transaction, driven by a
// change log as the write checks leave it: a new table's storage object,
// template and default index, an index added to a table of records, a
// dropped table's records and objects, one schema stamp per transaction,
// and the damage that stops the commit with nothing stamped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devevoza/schema/change_log.h"
#include "devevoza/schema/fixup_steps.h"
#include "devevoza/schema/sql92_columns.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

constexpr int kCustomer = 2;
constexpr int kNumIndex = 10;

// One log entry in short form; fix() turns it into a SchemaChangeRecord. What related and small
// hold depends on the kind: a dropped index gives its table and its index number, a dropped table
// its primary index and its table number, a created trigger its field. The defaults let a test
// write just the kind and the record id.
struct LogRec {
  int kind;
  int64_t recordId;
  int64_t related = 0;
  int small = 0;
  const char* tableName = "";
  bool local = false;
};

// Keeps the change log in a scratch file, and the database's own record and the pseudo field at
// hand. A test builds the meta-schema with addTable and standin::add, scripts the storage calls
// where it needs a certain answer, runs fix() and then reads the records and the recorded calls.
class SchemaFixup : public SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    // mkstemp writes the chosen name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/kv_sffix_XXXXXX";
    fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The name goes at once while the descriptor stays open, so the file vanishes on close even
    // when a test ends early.
    unlink(name);
    dbRecid = addDb("sports", "DEVEVOZA", true, true);
    // A field that belongs to no table (reference 0); the component of a table's default index
    // names it.
    pseudoField = standin::add(kDb, kMetaField, {{2, R(0)}, {3, T("_default")}});
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    SchemaFixture::TearDown();
  }

  // Writes the log and runs the fix-up over it.
  int fix(const std::vector<LogRec>& records) {
    int64_t size = 0;
    for (const LogRec& r : records) {
      SchemaChangeRecord record{};
      record.kind = static_cast<int16_t>(r.kind);
      record.database = kDb;
      record.recordId = static_cast<int32_t>(r.recordId);
      record.relatedId = static_cast<int32_t>(r.related);
      changeSetSmall(record, static_cast<int16_t>(r.small));
      // The extra byte copies the terminating null. An empty name is skipped and leaves the zeroed
      // bytes.
      if (*r.tableName) std::memcpy(changeTableName(record), r.tableName, std::strlen(r.tableName) + 1);
      if (r.kind == kChangeTableDelete) record.body[2] = r.local ? 1 : 0;
      // Records lie end to end: each write goes to the running offset, which then grows by the
      // log's record size, so the fourth record starts at three times that size.
      EXPECT_EQ(pwrite(fd, &record, sizeof record, size), static_cast<ssize_t>(sizeof record));
      size += kSchemaChangeRecordSize;
    }
    // The length counts the bytes written by this call and tells the fix-up where the log ends.
    // The tests take 1 as done and -1 as a stopped commit.
    return sffix(fd, size);
  }

  // The customer table of this database with its unique index on num and
  // three records.
  AddedTable customerWithRecords() {
    AddedTable customer = addTable({"customer", kCustomer, {{"num", 4}, {"name", 1}},
                                    {{"num", kNumIndex, {"num"}, true}}, "PUB", "T", dbRecid});
    for (int i = 1; i <= 3; ++i) standin::add(kDb, kCustomer, {{2, I(i)}});
    return customer;
  }

  standin::Record& file(int64_t recordId) { return standin::record(kDb, kMetaFile, recordId); }
  static size_t count(const char* call) { return dvzfake::calls_of(call).size(); }

  int fd = -1;
  int64_t dbRecid = 0;
  int64_t pseudoField = 0;
};

TEST_F(SchemaFixup, NewTableGetsStorageObjectTemplateAndDefaultIndex) {
  // Number 0 stands for a table that has none yet; the fix-up has to pick one and write it to
  // position 4 of the table's record.
  AddedTable item = addTable({"item", 0, {{"code", 1}}, {}, "PUB", "T", dbRecid});
  dvzfake::script("dbdObjectCreateNumber", 21);
  ASSERT_EQ(fix({{kChangeTableCreate, item.recordId}, {kChangeFieldCreate, item.fields["code"]}}), 1)
      << ::testing::PrintToString(dvzfake::message_numbers());

  EXPECT_EQ(count("dbdStorageObjectCreate"), 1u);
  const int number = static_cast<int>(file(item.recordId)[4].number);
  EXPECT_GT(number, 0) << "a table without a number gets one";
  // Position 9 refers to the template, which is stored as a record of the new table itself. That
  // is why it is looked up under the number just assigned.
  const int64_t templ = file(item.recordId)[9].number;
  EXPECT_EQ(standin::table(kDb, number).count(templ), 1u) << "the template record";

  // No index was logged, so the one that position 3 refers to must have been made by the fix-up.
  // The ASSERT stops the test before a lookup of record 0.
  const int64_t primary = file(item.recordId)[3].number;
  ASSERT_NE(primary, 0);
  standin::Record& index = standin::record(kDb, kMetaIndexTable, primary);
  EXPECT_EQ(index[3].text, "default");
  EXPECT_EQ(index[2].number, item.recordId);
  EXPECT_EQ(index[16].number, 6);
  EXPECT_EQ(index[6].number, 21);
  EXPECT_EQ(file(item.recordId)[5].number, 1) << "primary is the default index";
  EXPECT_EQ(file(item.recordId)[6].number, 1);
  int components = 0;
  for (auto& [id, c] : standin::table(kDb, kMetaIndexField))
    if (c[2].number == primary && c[4].number == pseudoField) ++components;
  EXPECT_EQ(components, 1) << "one component naming the pseudo field";
  EXPECT_EQ(count("dbdSchemaStamp"), 1u);
}

TEST_F(SchemaFixup, IndexAddedToTableWithRecordsMarksEveryRecord) {
  AddedTable customer = customerWithRecords();
  const int64_t byName = standin::add(kDb, kMetaIndexTable, {{2, R(customer.recordId)}, {3, T("name")},
                                                            {4, L(false)}, {12, I(0)}});
  const int64_t component =
      standin::add(kDb, kMetaIndexField, {{2, R(byName)}, {3, I(1)}, {4, R(customer.fields["name"])}});
  dvzfake::script("dbdObjectCreateNumber", 11);
  ASSERT_EQ(fix({{kChangeIndexCreate, byName}, {kChangeComponentCreate, component}}), 1)
      << ::testing::PrintToString(dvzfake::message_numbers());

  const auto created = dvzfake::calls_of("dbdObjectCreate");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(standin::record(kDb, kMetaIndexTable, byName)[6].number, 11);
  EXPECT_EQ(standin::record(kDb, kMetaIndexTable, byName)[5].number, 1);
  EXPECT_EQ(standin::record(kDb, kMetaIndexTable, byName)[16].number, 6) << "area 6 when none given";
  EXPECT_EQ(file(customer.recordId)[3].number, customer.indexes["num"]) << "the primary stays";
  EXPECT_EQ(file(customer.recordId)[6].number, 2);
  EXPECT_EQ(file(customer.recordId)[8].number, 2);
  EXPECT_EQ(file(customer.recordId)[7].number, 2) << "both fields are components now";
  std::vector<int64_t> marked;
  for (const dvzfake::Call& call : dvzfake::calls_of("bfSetFieldMark")) {
    EXPECT_EQ(std::get<int64_t>(call.args.at(1)), 11);
    marked.push_back(std::get<int64_t>(call.args.at(0)));
  }
  std::vector<int64_t> records;
  for (auto& [id, r] : standin::table(kDb, kCustomer)) records.push_back(id);
  // Comparing lists also catches a record marked twice or out of the table's order: three records
  // must give exactly three calls.
  EXPECT_EQ(marked, records) << "every record gets the new index's keys";
  EXPECT_EQ(count("dbdSchemaStamp"), 1u);
}

// A table whose primary is its default index: the first real index added
// becomes primary, and the records are walked through the default index.
TEST_F(SchemaFixup, FirstRealIndexReplacesTheDefaultPrimary) {
  AddedTable t = addTable({"log", 4, {{"at", 4}}, {{"default", 1, {}}}, "PUB", "T", dbRecid});
  const int64_t dflt = t.indexes["default"];
  // Position 5 flags a primary that is the default index. The test sets it by hand, so that its
  // fall to 0 below shows a change made by the fix-up.
  file(t.recordId)[5] = L(true);
  for (int i = 1; i <= 2; ++i) standin::add(kDb, 4, {{2, I(i)}});
  const int64_t byAt = standin::add(kDb, kMetaIndexTable, {{2, R(t.recordId)}, {3, T("at")}, {12, I(0)}});
  const int64_t component = standin::add(kDb, kMetaIndexField, {{2, R(byAt)}, {3, I(1)}, {4, R(t.fields["at"])}});
  dvzfake::script("dbdObjectCreateNumber", 12);
  ASSERT_EQ(fix({{kChangeIndexCreate, byAt}, {kChangeComponentCreate, component}}), 1)
      << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_EQ(file(t.recordId)[3].number, byAt);
  EXPECT_EQ(file(t.recordId)[5].number, 0) << "the primary is no longer the default index";
  EXPECT_NE(file(t.recordId)[3].number, dflt);
  EXPECT_EQ(count("bfSetFieldMark"), 2u);
  EXPECT_GT(file(t.recordId)[21].number, 0) << "the time of the change";
}

// An index dropped from a table that stays loses its storage object at
// once; the primary index cannot be dropped (161).
TEST_F(SchemaFixup, DroppedIndexLosesItsStorageObjectUnlessPrimary) {
  AddedTable customer = addTable({"customer", kCustomer, {{"num", 4}, {"name", 1}},
                                  {{"num", kNumIndex, {"num"}, true}, {"name", 11, {"name"}}}, "PUB", "T", dbRecid});
  file(customer.recordId)[3] = R(customer.indexes["num"]);
  // The index record is already gone when the fix-up runs, so the log entry itself has to bring
  // the table and the number 11 of the storage object.
  standin::erase(kDb, kMetaIndexTable, customer.indexes["name"]);
  ASSERT_EQ(fix({{kChangeIndexDelete, customer.indexes["name"], customer.recordId, 11}}), 1)
      << ::testing::PrintToString(dvzfake::message_numbers());
  const auto deleted = dvzfake::calls_of("dbdObjectDelete");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(deleted[0].args.at(1)), 11);
  EXPECT_EQ(file(customer.recordId)[6].number, 1);
  EXPECT_EQ(count("bfSetFieldMark"), 0u) << "no record is rewritten";

  dvzfake::reset();
  standin::install();
  ASSERT_EQ(ftruncate(fd, 0), 0);
  EXPECT_EQ(fix({{kChangeIndexDelete, customer.indexes["num"], customer.recordId, kNumIndex}}), -1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{161});
  EXPECT_EQ(count("dbdObjectDelete"), 0u);
}

TEST_F(SchemaFixup, DroppedTableLosesRecordsIndexAndStorageObject) {
  AddedTable customer = customerWithRecords();
  const int64_t num = customer.indexes["num"];
  // The write checks deleted the meta-schema records in the transaction.
  standin::erase(kDb, kMetaFile, customer.recordId);
  standin::erase(kDb, kMetaIndexTable, num);
  // The index's own entry comes before its table's. The table entry also refers to the index and
  // carries the number, the name and the local flag, as the table's record can no longer be read.
  ASSERT_EQ(fix({{kChangeIndexDelete, num, customer.recordId, kNumIndex},
                 {kChangeTableDelete, customer.recordId, num, kCustomer, "customer", true}}),
            1)
      << ::testing::PrintToString(dvzfake::message_numbers());

  EXPECT_TRUE(standin::table(kDb, kCustomer).empty());
  const auto indexDeleted = dvzfake::calls_of("dbdObjectDelete");
  // The index is named by both log entries, yet its storage object may be deleted just once.
  ASSERT_EQ(indexDeleted.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(indexDeleted[0].args.at(1)), kNumIndex);
  const auto tableDeleted = dvzfake::calls_of("dbdStorageObjectDelete");
  ASSERT_EQ(tableDeleted.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(tableDeleted[0].args.at(1)), kCustomer);
  EXPECT_EQ(count("dbdSchemaStamp"), 1u);
}

// A field's byte of the `_Cache` bytes gets 0x04 for an ASSIGN trigger,
// which takes the field's physical position; the other bytes are kept.
TEST_F(SchemaFixup, CacheBytesMarkComponentsAndTriggers) {
  AddedTable customer = customerWithRecords();
  // The length is given because the first byte is null; without it the string would end up empty.
  // A field at position p has byte p - 1: 0x02 for num at position 2, and nothing yet for name at
  // position 3.
  file(customer.recordId)[29] = T(std::string("\0\x02", 2));
  const int64_t trigger = standin::add(kDb, kMetaFieldTrigger, {{2, R(customer.recordId)}});
  ASSERT_EQ(fix({{kChangeTriggerCreate, trigger, customer.fields["name"]}}), 1)
      << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_EQ(standin::record(kDb, kMetaFieldTrigger, trigger)[4].number, 3);
  const std::string bytes = file(customer.recordId)[29].text;
  // Two bytes were planted and name needs the third, so the string must have grown before bytes[2]
  // may be read.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[1], 0x02) << "num, the index component at position 2, kept";
  EXPECT_EQ(bytes[2], 0x04) << "name, the trigger's field at position 3";
}

TEST_F(SchemaFixup, TwoTablesInOneTransactionStampTheDatabaseOnce) {
  AddedTable a = addTable({"a", 0, {{"x", 1}}, {}, "PUB", "T", dbRecid});
  AddedTable b = addTable({"b", 0, {{"y", 1}}, {}, "PUB", "T", dbRecid});
  ASSERT_EQ(fix({{kChangeTableCreate, a.recordId}, {kChangeTableCreate, b.recordId}}), 1);
  EXPECT_EQ(count("dbdSchemaStamp"), 1u);
}

// Damage stops the commit after its message (0: a text), before any stamp.
TEST_F(SchemaFixup, DamageFailsWithItsMessageAndNoStamp) {
  // make builds the damage and returns its log. It is a function so that the tables are added when
  // the loop reaches the case, not while the array is set up.
  struct Case {
    const char* name;
    std::function<std::vector<LogRec>()> make;
    int message;
  } cases[] = {
      {"an index of 17 components",
       [&] {
         std::vector<FieldSpec> fields;
         std::vector<std::string> names;
         for (int i = 0; i < 17; ++i) {
           names.push_back("f" + std::to_string(i));
           fields.push_back({names.back(), 4});
         }
         AddedTable t = addTable({"wide", 5, fields, {}, "PUB", "T", dbRecid});
         const int64_t x = standin::add(kDb, kMetaIndexTable, {{2, R(t.recordId)}, {3, T("all")}, {12, I(0)}});
         // The index is logged first and its 17 components after it, 18 entries in all, with
         // component numbers 1 to 17.
         std::vector<LogRec> log{{kChangeIndexCreate, x}};
         for (int i = 0; i < 17; ++i)
           log.push_back({kChangeComponentCreate,
                          standin::add(kDb, kMetaIndexField, {{2, R(x)}, {3, I(i + 1)}, {4, R(t.fields[names[i]])}})});
         return log;
       },
       kMsgComponentsMax},
      {"a field trigger beyond the position count",
       [&] {
         AddedTable t = addTable({"trig", 6, {{"f", 4}}, {}, "PUB", "T", dbRecid});
         standin::record(kDb, kMetaField, t.fields["f"])[53] = I(9);
         const int64_t g = standin::add(kDb, kMetaFieldTrigger, {{2, R(t.recordId)}});
         return std::vector<LogRec>{{kChangeTriggerCreate, g, t.fields["f"]}};
       },
       4724},
      {"a large-object field",
       [&] {
         AddedTable t = addTable({"docs", 7, {{"body", 18}}, {}, "PUB", "T", dbRecid});
         return std::vector<LogRec>{{kChangeFieldCreate, t.fields["body"]}};
       },
       0},
      {"a sequence, whose definition is not built yet",
       [&] {
         AddedTable t = addTable({"_sequence", 8, {}, {}, "PUB", "T", dbRecid});
         const int64_t q = standin::add(kDb, kMetaSequence, {{2, T("next-id")}});
         return std::vector<LogRec>{{kChangeSequenceCreate, q, t.recordId}};
       },
       0},
      {"a changed record that is not there", [&] { return std::vector<LogRec>{{kChangeIndexCreate, 999999}}; },
       kMsgSqlSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before the reset, so that calls and messages from making the tables do not count. The
    // cases share one database, which works because their tables have different numbers.
    const std::vector<LogRec> log = c.make();
    dvzfake::reset();
    standin::install();
    EXPECT_EQ(fix(log), -1);
    // Either the numbered message alone or one text message alone.
    EXPECT_EQ(dvzfake::message_numbers(), c.message != 0 ? std::vector<int64_t>{c.message} : std::vector<int64_t>{});
    EXPECT_EQ(count("msgt"), c.message != 0 ? 0u : 1u) << "a text message";
    EXPECT_EQ(count("dbdSchemaStamp"), 0u);
    ASSERT_EQ(ftruncate(fd, 0), 0);
  }
}

TEST_F(SchemaFixup, FailedStorageObjectCreateFailsTheFixup) {
  AddedTable item = addTable({"item", 0, {{"code", 1}}, {}, "PUB", "T", dbRecid});
  // A negative status from the storage call must end the whole fix-up with -1, and before the
  // stamp.
  dvzfake::script("dbdObjectCreate", -1218);
  EXPECT_EQ(fix({{kChangeTableCreate, item.recordId}}), -1);
  EXPECT_EQ(count("dbdSchemaStamp"), 0u);
}

}  // namespace
}  // namespace schematest
