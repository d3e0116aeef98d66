// Hand-altered meta-schema records: each gives its message and a failed
// load of the part that reads it, never a crash or a half-linked cache.
#include <functional>
#include <string>

#include "schema_fixture.h"

namespace schematest {
namespace {

using Damage = SchemaFixture;

enum class Stage { kConnect, kIndexes, kFields };

struct DamageCase {
  const char* what;
  // A function and not a fixed value, because the record ids exist only once the table has been
  // added.
  std::function<void(const AddedTable&)> alter;
  Stage stage;
  int64_t message;
};

// The customer table has two indexes with three components over three different fields, so a count
// of 1 is too small for each of them. Its fields take positions 2 to 4, so a field count of 2 is
// too small as well.
TEST_F(Damage, EachDamagedRecordFailsItsLoad) {
  const DamageCase cases[] = {
      {"index count below the _Index records",
       [](const AddedTable& t) { standin::record(kDb, kMetaFile, t.recordId)[6] = I(1); }, Stage::kIndexes, 996},
      {"component count below the _Index-Field records",
       [](const AddedTable& t) { standin::record(kDb, kMetaFile, t.recordId)[8] = I(1); }, Stage::kIndexes, 996},
      {"index-field count below the fields used",
       [](const AddedTable& t) { standin::record(kDb, kMetaFile, t.recordId)[7] = I(1); }, Stage::kIndexes, 996},
      {"_Index-Field naming a missing field",
       [](const AddedTable& t) { standin::erase(kDb, kMetaField, t.fields.at("city")); }, Stage::kIndexes, 996},
      {"field count below the _Field positions",
       [](const AddedTable& t) { standin::record(kDb, kMetaFile, t.recordId)[10] = I(2); }, Stage::kFields, 8004},
      {"_Field position beyond the table's count",
       [](const AddedTable& t) { standin::record(kDb, kMetaField, t.fields.at("num"))[11] = I(40); }, Stage::kFields,
       8004},
      {"unknown data-type code",
       [](const AddedTable& t) { standin::record(kDb, kMetaField, t.fields.at("num"))[5] = I(77); }, Stage::kFields,
       8004},
      {"template record id that finds nothing",
       [](const AddedTable& t) { standin::record(kDb, kMetaFile, t.recordId)[9] = R(999999); }, Stage::kConnect, 8004},
      {"table name holding the unknown value",
       [](const AddedTable& t) { standin::record(kDb, kMetaFile, t.recordId)[2] = U(); }, Stage::kConnect, 8004},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt by hand inside the loop, since a case needs undamaged records and an
    // empty message list. The first and last of these calls pair with those of the test framework.
    TearDown();
    SetUp();
    // This table is never altered; it is the one looked up at the end.
    addTable({"aaa", 1, {{"x", 1}}});
    AddedTable damaged = addTable({"customer", 2, {{"name", 1}, {"num", 4}, {"city", 1}},
                                   {{"cust-num", 1, {"num"}, true}, {"name-city", 2, {"name", "city"}}}});
    c.alter(damaged);
    int status = load();
    if (c.stage == Stage::kConnect) {
      EXPECT_EQ(status, kStatusFailed);
      EXPECT_EQ(slot->cacheList, nullptr) << "the slot's schema is dropped";
      EXPECT_EQ(slot->main, nullptr);
      EXPECT_FALSE(slot->flags & kConnSchemaLoaded);
      EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message}));
      // Nothing of the schema is left after a failed connect, and the checks below would follow
      // the null main pointer.
      continue;
    }
    ASSERT_EQ(status, 0);
    TableCacheEntry* table = scTableByRecidInSlot(slot, damaged.recordId);
    ASSERT_NE(table, nullptr);
    if (c.stage == Stage::kIndexes) {
      EXPECT_EQ(scTableIndexesLoad(table), kStatusFailed);
      EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message})) << "the failed load's message alone";
      EXPECT_EQ(table->indexes, nullptr) << "the list stays unloaded";
      EXPECT_EQ(table->primary, nullptr);
      // Table 2 is the damaged one: its record is cached, but the lookup by number gives null when
      // the index list cannot be loaded.
      EXPECT_EQ(scTableByNumInDb(2, slot->main), nullptr) << "a lookup that needs the list";
    } else {
      EXPECT_EQ(scTableFieldsLoad(table), kStatusFailed);
      EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message})) << "the failed load's message alone";
      EXPECT_EQ(table->fieldList, nullptr);
    }
    std::vector<int64_t> messages = dvzfake::message_numbers();
    ASSERT_FALSE(messages.empty());
    // Only the first message is compared, because the lookup above may have tried the load again
    // and added to the list.
    EXPECT_EQ(messages.front(), c.message);
    // The rest of the schema is whole.
    EXPECT_NE(scTableByNumInDb(1, slot->main), nullptr);
  }
}

TEST_F(Damage, TheDamagedMessageNamesTableAndPosition) {
  AddedTable damaged = addTable({"customer", 2, {{"name", 1}}});
  // Position 9 is beyond a table with one field. The connect load still succeeds, since field
  // records are read only with the field list.
  standin::record(kDb, kMetaField, damaged.fields.at("name"))[11] = I(9);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(scTableFieldsLoad(scTableByRecidInSlot(slot, damaged.recordId)), kStatusFailed);
  std::vector<dvzfake::Call> calls = dvzfake::calls_of("msgn");
  ASSERT_EQ(calls.size(), 1u);
  // Guards the two accesses below, which read the arguments at 2 and 3.
  ASSERT_GE(calls[0].args.size(), 4u);
  EXPECT_EQ(std::get<std::string>(calls[0].args[2]), "customer");
  EXPECT_EQ(std::get<int64_t>(calls[0].args[3]), 9);
}

}  // namespace
}  // namespace schematest
