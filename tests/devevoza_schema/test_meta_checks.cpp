// The write checks on meta-schema records over a table of the stand-in's
// meta-schema: refusals with their messages, the fields a data type fills,
// trigger masks, and the changes logged for the fix-up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/records.h"
#include "devevoza/schema/change_log.h"
#include "devevoza/schema/meta_checks.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/temp_stack.h"
#include "schema_fixture.h"

namespace schematest {
namespace KV_TEST_FILE_ID {

// A value cell with room for a text.
struct Cell {
  alignas(8) unsigned char bytes[sizeof(ValueCell) + 64] = {};
  ValueCell* get() { return reinterpret_cast<ValueCell*>(bytes); }
  static Cell text(const std::string& s) {
    Cell c;
    c.get()->type = kTypeCharacter;
    c.get()->capacity = 64;
    c.get()->length = static_cast<int16_t>(s.size());
    std::memcpy(c.get()->value, s.data(), s.size());
    return c;
  }
  static Cell integer(int32_t n) {
    Cell c;
    cellSetScalar(c.get(), kTypeInteger, n);
    return c;
  }
  std::string asText() { return std::string(reinterpret_cast<const char*>(get()->value), static_cast<size_t>(get()->length)); }
};

class MetaChecks : public SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    customer = addTable({"customer", 2, {{"name", 1}, {"city", 1}}, {{"name-ix", 1, {"name"}}}});
    ASSERT_EQ(load(), 0);
    dvzfake::reset();
    standin::install();
  }
  void TearDown() override {
    scInterpreterOptions = 0;
    scChangePendingEnd(0, 0);
    scChangeLogClose();
    SchemaFixture::TearDown();
  }

  RecordBuffer* buffer(int table, int64_t recordId, bool isNew = false, TableCacheEntry* entry = nullptr) {
    return standin::checkBuffer(kDb, table, recordId, isNew, entry, "meta-buffer");
  }
  int64_t field(const char* name) { return customer.fields.at(name); }

  static std::vector<int64_t> messages() {
    std::vector<int64_t> numbers;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args.at(0)));
    return numbers;
  }
  // The records the log holds, in order.
  static std::vector<SchemaChangeRecord> logged() {
    std::vector<SchemaChangeRecord> records;
    const int fd = scChangeLogDescriptor();
    if (fd < 0) return records;
    struct stat info {};
    fstat(fd, &info);
    for (off_t at = 0; at + kSchemaChangeRecordSize <= info.st_size; at += kSchemaChangeRecordSize) {
      SchemaChangeRecord r{};
      if (pread(fd, &r, sizeof r, at) != sizeof r) break;
      records.push_back(r);
    }
    return records;
  }
  static std::vector<int> loggedKinds() {
    std::vector<int> kinds;
    for (const SchemaChangeRecord& r : logged()) kinds.push_back(r.kind);
    return kinds;
  }

  AddedTable customer;
};

// A record of each meta-schema table the rules name.
struct SampleRecords {
  std::map<int, int64_t> byTable;
};

TEST_F(MetaChecks, EveryRefusalOfTheRuleTableGivesItsMessage) {
  const int64_t db = addDb("other", "DEVEVOZA", false);
  SampleRecords samples;
  samples.byTable = {
      {kMetaFile, customer.recordId},
      {kMetaField, field("name")},
      {kMetaIndexTable, customer.indexes.at("name-ix")},
      {kMetaIndexField, standin::table(kDb, kMetaIndexField).begin()->first},
      {kMetaUser, standin::add(kDb, kMetaUser, {{2, T("bob")}, {3, T("pw")}})},
      {kMetaDbTableNum, db},
      {kMetaTableTrigger, standin::add(kDb, kMetaTableTrigger, {{2, R(customer.recordId)}, {3, T("CREATE")}})},
      {kMetaFieldTrigger, standin::add(kDb, kMetaFieldTrigger,
                                       {{2, R(field("name"))}, {3, R(customer.recordId)}, {4, I(2)}, {5, T("ASSIGN")}})},
      {kMetaSequenceTable, standin::add(kDb, kMetaSequenceTable, {{2, T("next-id")}, {10, R(db)}})},
      {kMetaArea, standin::add(kDb, kMetaArea, {{2, I(6)}})},
      {kMetaStorageObject, standin::add(kDb, kMetaStorageObject, {{2, I(6)}})},
      {kMetaAreaExtent, standin::add(kDb, kMetaAreaExtent, {{2, I(6)}})},
  };
  int checked = 0;
  for (const MetaFieldRule& rule : scMetaFieldRules()) {
    if (rule.action != RuleAction::kRefuse && rule.action != RuleAction::kRefuseExisting) continue;
    SCOPED_TRACE(std::string(rule.what) + " at " + std::to_string(rule.first));
    dvzfake::reset();
    standin::install();
    const bool isNew = rule.action == RuleAction::kRefuse;
    Cell value = Cell::integer(0);
    EXPECT_EQ(scMetaFieldCheck(buffer(rule.table, samples.byTable.at(rule.table), isNew), rule.first, value.get(), 0),
              kCheckRefuse);
    EXPECT_EQ(messages(), std::vector<int64_t>{rule.message});
    ++checked;
  }
  EXPECT_TRUE(loggedKinds().empty());
  EXPECT_GT(checked, 20);
}

TEST_F(MetaChecks, ADataTypeFillsTheFieldsThatDependOnIt) {
  struct TypeCase {
    const char* given;
    const char* canonical;
    int code;
    const char* format;
    standin::Value initial;
    standin::Value decimals;
  } cases[] = {
      {"decimal", "decimal", 5, "->>,>>9.99", T("0"), I(2)},
      {"DEC", "decimal", 5, "->>,>>9.99", T("0"), I(2)},
      {"integer", "integer", 4, "->,>>>,>>9", T("0"), U()},
      {"logical", "logical", 3, "yes/no", T("no"), U()},
      {"date", "date", 2, "99/99/99", U(), U()},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.given);
    const int64_t recid = standin::add(kDb, kMetaField, {{2, R(customer.recordId)}, {3, T("amount")}});
    Cell value = Cell::text(c.given);
    ASSERT_EQ(scMetaFieldCheck(buffer(kMetaField, recid, true), 4, value.get(), 0), kCheckAccept);
    standin::Record& record = standin::record(kDb, kMetaField, recid);
    EXPECT_EQ(value.asText(), c.canonical);
    EXPECT_EQ(record[5].number, c.code);
    EXPECT_EQ(record[9].text, c.format);
    EXPECT_EQ(record[6].kind, c.initial.kind);
    EXPECT_EQ(record[6].text, c.initial.text);
    EXPECT_EQ(record[12].kind, c.decimals.kind);
    EXPECT_EQ(record[12].number, c.decimals.number);
  }
}

TEST_F(MetaChecks, DataTypesThatCannotBeStoredAreRefused) {
  struct Case {
    const char* type;
    bool isNew;
    int64_t message;
  } cases[] = {{"rowid", true, 1845}, {"handle", true, 3288}, {"memptr", true, 3288},
               {"com-handle", true, 3288}, {"nonsense", true, 188}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    dvzfake::reset();
    standin::install();
    Cell value = Cell::text(c.type);
    EXPECT_EQ(scMetaFieldCheck(buffer(kMetaField, field("city"), c.isNew), 4, value.get(), 0), kCheckRefuse);
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message});
  }
}

TEST_F(MetaChecks, TheSql92CatalogueTablesAreNeverWritten) {
  for (int table : {-80, -100, -119}) {
    SCOPED_TRACE(table);
    Cell value = Cell::integer(1);
    const std::vector<std::function<int(RecordBuffer*)>> checks = {
        [](RecordBuffer* b) { return scMetaCreateCheck(b); },
        [](RecordBuffer* b) { return scMetaRemoveCheck(b); },
        [&](RecordBuffer* b) { return scMetaFieldCheck(b, 2, value.get(), 0); }};
    for (const auto& check : checks) {
      dvzfake::reset();
      EXPECT_EQ(check(buffer(table, 900)), kCheckRefuse);
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSql92Catalogue});
    }
  }
}

TEST_F(MetaChecks, ASchemaWithoutTheExtendedPositionsOrSql92OwnersIsNotChanged) {
  struct Case {
    uint32_t kind;
    int64_t message;
    std::vector<int64_t> args;
  } cases[] = {{kSchemaOld8 | kSchemaSql92, kMsgSchemaOld, {}},
               {kSchemaOld10 | kSchemaSql92, kMsgSchemaOld, {}},
               {0, kMsgSchemaNoSql92, {9, 7}},
               {0x80, kMsgSchemaNoSql92, {9, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    dvzfake::reset();
    DbCacheEntry schema{};
    schema.schemaKind = c.kind;
    TableCacheEntry meta{};
    meta.schema = &schema;
    EXPECT_EQ(scMetaCreateCheck(buffer(kMetaFile, 900, true, &meta)), kCheckRefuse);
    const std::vector<dvzfake::Call> calls = dvzfake::calls_of("msgn");
    ASSERT_EQ(calls.size(), 1u);
    std::vector<int64_t> args;
    for (size_t i = 1; i < calls[0].args.size(); ++i) args.push_back(std::get<int64_t>(calls[0].args[i]));
    EXPECT_EQ(std::get<int64_t>(calls[0].args[0]), c.message);
    EXPECT_EQ(args, c.args);
  }
}

TEST_F(MetaChecks, TriggerRecordsKeepTheTablesTriggerMask) {
  const int64_t metaFile = standin::add(kDb, kMetaFile, {{2, T("_Field")}, {4, I(-2)}});
  struct Case {
    const char* what;
    int table;
    standin::Record trigger;
    int position;
    const char* event;
    int result;
    std::vector<int64_t> messages;
    int mask;  // the _Cache trigger byte after the check (-1: not looked at)
  } cases[] = {
      {"a table trigger for a meta-schema table", kMetaTableTrigger, {{2, R(metaFile)}}, 3, "CREATE", kCheckRefuse,
       {kMsgMetaTrigger}, -1},
      {"a WRITE trigger sets its bit", kMetaTableTrigger, {{2, R(customer.recordId)}}, 3, "write", kCheckAccept, {}, 0x08},
      {"an unknown event", kMetaTableTrigger, {{2, R(customer.recordId)}}, 3, "SHOUT", kCheckRefuse, {3295}, -1},
      {"a field trigger other than ASSIGN", kMetaFieldTrigger,
       {{2, R(field("name"))}, {3, R(customer.recordId)}}, 5, "WRITE", kCheckRefuse, {3295}, -1},
      {"an ASSIGN trigger marks the table", kMetaFieldTrigger,
       {{2, R(field("name"))}, {3, R(customer.recordId)}}, 5, "ASSIGN", kCheckAccept, {}, 0x10},
      {"a trigger without its table", kMetaTableTrigger, {}, 3, "CREATE", kCheckRefuse, {3292}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    standin::install();
    standin::record(kDb, kMetaFile, customer.recordId)[29] = U();
    const int64_t recid = standin::add(kDb, c.table, c.trigger);
    Cell value = Cell::text(c.event);
    EXPECT_EQ(scMetaFieldCheck(buffer(c.table, recid, true), c.position, value.get(), 0), c.result);
    EXPECT_EQ(messages(), c.messages);
    if (c.mask >= 0) {
      const std::string bytes = standin::record(kDb, kMetaFile, customer.recordId)[29].text;
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.mask);
    }
  }
  EXPECT_EQ(loggedKinds(), std::vector<int>{kChangeTriggerCreate});
}

TEST_F(MetaChecks, TheTimeOfTheLastChangeTakesOnlyTheNeverStoredValue) {
  Cell never = Cell::integer(kNeverStored);
  EXPECT_EQ(scMetaFieldCheck(buffer(kMetaFile, customer.recordId), 26, never.get(), 0), kCheckAccept);
  EXPECT_EQ(slot->hold, 0);  // accepted before the schema-change hold
  Cell other = Cell::integer(5);
  EXPECT_EQ(scMetaFieldCheck(buffer(kMetaFile, customer.recordId), 26, other.get(), 0), kCheckRefuse);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgCannotChange});
  EXPECT_TRUE(loggedKinds().empty());
}

TEST_F(MetaChecks, RenamingAFieldLogsTheOldNameThenAFormatChange) {
  RecordBuffer* name = buffer(kMetaField, field("name"));
  Cell newName = Cell::text("fullname");
  ASSERT_EQ(scMetaFieldCheck(name, 3, newName.get(), 0), kCheckAccept);
  Cell format = Cell::text("x(30)");
  ASSERT_EQ(scMetaFieldCheck(name, 9, format.get(), 0), kCheckAccept);
  const std::vector<SchemaChangeRecord> records = logged();
  ASSERT_EQ(loggedKinds(), (std::vector<int>{kChangeFieldRename, kChangeFieldFormat}));
  SchemaChangeRecord first = records[0];
  EXPECT_STREQ(reinterpret_cast<const char*>(changeFieldName(first)), "name");
  EXPECT_EQ(first.fieldNameFlag, 1);
  EXPECT_EQ(first.recordId, field("name"));
  EXPECT_EQ(slot->hold, 1);
  scChangePendingEnd(1, 1);
  EXPECT_EQ(slot->hold, 0);
}

TEST_F(MetaChecks, AFrozenTableChangesOnlyUnderTheInterpretersOption) {
  standin::record(kDb, kMetaFile, customer.recordId)[22] = I(1);
  Cell newName = Cell::text("fullname");
  EXPECT_EQ(scMetaFieldCheck(buffer(kMetaField, field("name")), 3, newName.get(), 0), kCheckRefuse);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaField, field("city"))), kCheckRefuse);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgFrozen, kMsgFrozen}));
  scInterpreterOptions = kOptionFrozenWrites;
  EXPECT_EQ(scMetaFieldCheck(buffer(kMetaField, field("name")), 3, newName.get(), 0), kCheckAccept);
}

TEST_F(MetaChecks, ATableIsDeletedOnlyOnceItsIndexesAndFieldsAreGone) {
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaFile, customer.recordId)), kCheckRefuse);
  for (auto& [name, recid] : customer.indexes) standin::erase(kDb, kMetaIndexTable, recid);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaFile, customer.recordId)), kCheckRefuse);
  for (auto& [name, recid] : customer.fields) standin::erase(kDb, kMetaField, recid);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaFile, customer.recordId)), kCheckAccept);
  EXPECT_EQ(messages(), (std::vector<int64_t>{183, 182}));
  const std::vector<SchemaChangeRecord> records = logged();
  ASSERT_EQ(records.size(), 1u);
  SchemaChangeRecord drop = records[0];
  EXPECT_EQ(drop.kind, kChangeTableDelete);
  EXPECT_EQ(changeSmall(drop), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(changeTableName(drop)), "customer");
}

TEST_F(MetaChecks, UserRecordsNeedTheTablesPermissions) {
  TableCacheEntry users{};
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaUser, 900, true, &users)), kCheckRefuse);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaUser, 900, false, &users)), kCheckRefuse);
  users.permissions = kPermCreate | kPermDelete;
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaUser, 900, true, &users)), kCheckAccept);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaUser, 900, false, &users)), kCheckAccept);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNoPermission, kMsgNoPermission}));
  EXPECT_EQ(slot->hold, 0);
}

TEST_F(MetaChecks, CreationsAreLoggedByTable) {
  const struct {
    int table;
    int kind;
  } cases[] = {{kMetaFile, kChangeTableCreate}, {kMetaField, kChangeFieldCreate},
               {kMetaIndexTable, kChangeIndexCreate}, {kMetaIndexField, kChangeComponentCreate},
               {kMetaSequenceTable, 0}, {-20, 0}};
  std::vector<int> expected;
  for (const auto& c : cases) {
    const int64_t recid = standin::add(kDb, c.table, {{2, R(customer.recordId)}});
    EXPECT_EQ(scMetaCreateCheck(buffer(c.table, recid, true)), kCheckAccept);
    if (c.kind) expected.push_back(c.kind);
  }
  EXPECT_EQ(loggedKinds(), expected);
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaArea, 900, true)), kCheckRefuse);
  EXPECT_EQ(messages(), std::vector<int64_t>{7971});
}

// A record of a meta-schema table with the fields a case sets.
struct RuleCase {
  const char* what;
  int table;
  standin::Record fields;  // the record checked (position 2 filled in by the case)
  bool isNew;
  int position;
  std::function<Cell()> value;
  int result;
  std::vector<int64_t> messages;
  std::vector<int> kinds;  // logged
};

TEST_F(MetaChecks, RulesWithRoutinesOfTheirOwn) {
  const int64_t own = addDb("sports", "DEVEVOZA", true, true);
  const int64_t foreign = standin::add(kDb, kMetaDbTableNum, {{2, T("legacy")}, {4, T("OTHERTYPE")}, {9, L(true)}});
  standin::add(kDb, kMetaView, {{2, I(0)}, {3, T("cust-view")}});
  const int64_t file = customer.recordId;
  standin::record(kDb, kMetaFile, file)[16] = R(own);
  const int64_t name = field("name");
  auto text = [](const char* s) { return [s] { return Cell::text(s); }; };
  auto number = [](int32_t n) { return [n] { return Cell::integer(n); }; };
  auto recid = [](int64_t r) {
    return [r] {
      Cell c;
      c.get()->type = kTypeRecid;
      c.get()->length = 8;
      cellSet(c.get(), r);
      return c;
    };
  };
  const RuleCase cases[] = {
      {"a table renamed keeps its old name", kMetaFile, {}, false, 2, text("client"), kCheckAccept, {}, {kChangeTableRename}},
      {"a table name longer than 32", kMetaFile, {}, false, 2, text("a-table-name-far-longer-than-thirty-two"),
       kCheckRefuse, {1700}, {}},
      {"a table named like a view", kMetaFile, {}, false, 2, text("cust-view"), kCheckRefuse, {1623}, {}},
      {"a table's type from a _Db that is missing", kMetaFile, {}, false, 16, recid(9999), kCheckRefuse, {1191}, {}},
      {"a table's type from a holder of another type than the current", kMetaFile, {}, false, 16, recid(foreign),
       kCheckRefuse, {2319}, {}},
      {"a table's type from the database's own _Db", kMetaFile, {}, false, 16, recid(own), kCheckAccept, {}, {}},
      {"a record position below 2", kMetaField, {{2, R(file)}}, false, 11, number(1), kCheckRefuse, {7999}, {}},
      {"a record position logged with the old one", kMetaField, {{2, R(file)}, {11, I(3)}}, false, 11, number(5),
       kCheckAccept, {}, {kChangeFieldOrder}},
      {"mandatory set", kMetaField, {{2, R(file)}}, false, 8, number(1), kCheckAccept, {}, {kChangeFieldMandatory}},
      {"mandatory cleared", kMetaField, {{2, R(file)}}, false, 8, number(0), kCheckAccept, {}, {kChangeFieldOptional}},
      {"too many decimals", kMetaField, {{2, R(file)}, {5, I(5)}}, false, 12, number(kMaxDecimals + 1), kCheckRefuse,
       {179}, {}},
      {"a format of a field without a type is not logged", kMetaField, {{2, R(file)}}, true, 9, text("x(3)"),
       kCheckAccept, {}, {}},
      {"the type of an existing field of the engine's own database", kMetaField,
       {{2, R(file)}, {5, I(1)}}, false, 4, text("integer"), kCheckRefuse, {171}, {}},
      {"an index made active", kMetaIndexTable, {{2, R(file)}, {9, L(false)}}, false, 9, number(1), kCheckRefuse,
       {999}, {}},
      {"an index of a meta-schema table made inactive", kMetaIndexTable,
       {{2, R(standin::add(kDb, kMetaFile, {{2, T("_Db")}, {4, I(-6)}, {54, T("PUB")}}))}, {9, L(true)}}, false, 9, number(0),
       kCheckRefuse, {998}, {}},
      {"an index made inactive is rebuilt", kMetaIndexTable, {{2, R(file)}, {9, L(true)}}, false, 9, number(0),
       kCheckAccept, {}, {kChangeIndexRebuild}},
      {"a component of a missing field", kMetaIndexField, {{2, R(customer.indexes.at("name-ix"))}}, true, 4,
       recid(9999), kCheckRefuse, {5064}, {}},
      {"a component of a raw field", kMetaIndexField, {{2, R(customer.indexes.at("name-ix"))}}, true, 4,
       recid(standin::add(kDb, kMetaField, {{2, R(file)}, {3, T("blob")}, {5, I(8)}})), kCheckRefuse, {5063}, {}},
      {"an existing component abbreviated", kMetaIndexField,
       {{2, R(customer.indexes.at("name-ix"))}, {4, R(name)}}, false, 6, number(1), kCheckAccept, {},
       {kChangeIndexAbbreviate}},  // the last kind chosen
      {"another user's password", kMetaUser, {{2, T("bob")}}, false, 3, text("secret"), kCheckRefuse, {711}, {}},
      {"one's own password", kMetaUser, {{2, T("alice")}}, false, 3, text("secret"), kCheckAccept, {}, {}},
      {"a foreign schema holder of the engine's own type", kMetaDbTableNum, {{9, L(true)}}, true, 4,
       text("DEVEVOZA"), kCheckRefuse, {1224}, {}},
      {"a foreign schema holder of another type", kMetaDbTableNum, {{9, L(true)}}, true, 4, text("OTHERTYPE"),
       kCheckAccept, {}, {}},
      {"the stamp of a foreign database", kMetaDbTableNum, {{4, T("OTHERTYPE")}}, true, 6, number(1), kCheckRefuse,
       {1989}, {}},
      {"a database's character set", kMetaDbTableNum, {{4, T("DEVEVOZA")}}, false, 14, text("utf-8"), kCheckAccept, {},
       {kChangeDbCharset}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    standin::install();
    scChangePendingEnd(0, 0);
    scChangeLogClose();
    const int64_t recid = c.table == kMetaFile ? file : standin::add(kDb, c.table, c.fields);
    Cell value = c.value();
    EXPECT_EQ(scMetaFieldCheck(buffer(c.table, recid, c.isNew), c.position, value.get(), 0), c.result);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(loggedKinds(), c.kinds);
  }
}

TEST_F(MetaChecks, ASequenceOnADatabaseIsLoggedAsCreatedThenChanged) {
  addTable({"_Sequence", -67});
  dvzfake::script("dbtypeFind", 1);
  ASSERT_EQ(load(), 0);
  standin::install();
  const int64_t db = addDb("sports", "DEVEVOZA", true, true);
  dvzfake::script("dbtypeInfoByName", 1);
  dvzfake::script("dbtypeInfoFlag17", 1);
  TableCacheEntry sequences{};
  sequences.schema = slot->main;
  const int64_t recid = standin::add(kDb, kMetaSequenceTable, {{2, T("next-id")}});
  Cell value;
  value.get()->type = kTypeRecid;
  value.get()->length = 8;
  cellSet(value.get(), db);
  ASSERT_EQ(scMetaFieldCheck(buffer(kMetaSequenceTable, recid, true, &sequences), 10, value.get(), 0), kCheckAccept);
  EXPECT_EQ(loggedKinds(), (std::vector<int>{kChangeSequenceCreate, kChangeSequenceChange}));
  const std::vector<SchemaChangeRecord> records = logged();
  EXPECT_EQ(records[0].relatedId, table("_Sequence")->recordId);
  EXPECT_EQ(changeSmall14(records[1]), 10);
}

TEST_F(MetaChecks, DeletionsOfRecordsOthersDependOn) {
  const int64_t own = addDb("sports", "DEVEVOZA", true, true);
  const int64_t unused = addDb("spare", "DEVEVOZA", true, false);
  standin::record(kDb, kMetaFile, customer.recordId)[16] = R(own);
  const int64_t index = customer.indexes.at("name-ix");
  standin::record(kDb, kMetaIndexTable, index)[6] = I(20);
  const int64_t lowNumber = standin::add(kDb, kMetaIndexTable, {{2, R(customer.recordId)}, {3, T("low")}, {6, I(3)}});
  const int64_t trigger = standin::add(kDb, kMetaFieldTrigger, {{2, R(field("city"))}, {3, R(customer.recordId)}});
  (void)trigger;
  struct Case {
    const char* what;
    int table;
    int64_t recordId;
    int result;
    std::vector<int64_t> messages;
  } cases[] = {
      {"the table's primary index", kMetaIndexTable, index, kCheckRefuse, {187}},
      {"an index number the engine keeps", kMetaIndexTable, lowNumber, kCheckRefuse, {186}},
      {"a field that is an index component", kMetaField, field("name"), kCheckRefuse, {185}},
      {"a field with an ASSIGN trigger", kMetaField, field("city"), kCheckRefuse, {3298}},
      {"a built-in field of a meta-schema table", kMetaField,
       standin::add(kDb, kMetaField, {{2, R(standin::add(kDb, kMetaFile, {{2, T("_File")}, {4, I(-1)}, {54, T("PUB")}}))}, {53, I(4)}}),
       kCheckRefuse, {184}},
      {"a component whose index is gone (its table unknown, 488, goes on)", kMetaIndexField,
       standin::add(kDb, kMetaIndexField, {{2, R(9999)}}), kCheckRefuse, {488, 150}},
      {"a _Db some table uses", kMetaDbTableNum, own, kCheckRefuse, {1229}},
      {"a _Db of a connected database", kMetaDbTableNum,
       standin::add(kDb, kMetaDbTableNum, {{2, T("sports")}, {4, T("DEVEVOZA")}}), kCheckRefuse, {1235}},
      {"a _Db nothing uses", kMetaDbTableNum, unused, kCheckAccept, {}},
      {"a storage area", kMetaArea, 900, kCheckRefuse, {7972}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    standin::install();
    EXPECT_EQ(scMetaRemoveCheck(buffer(c.table, c.recordId)), c.result);
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST_F(MetaChecks, NothingIsCheckedOrLoggedWhileTheLogIsReplayed) {
  scReplayActive = 1;
  Cell value = Cell::integer(5);
  EXPECT_EQ(scMetaFieldCheck(buffer(kMetaFile, customer.recordId), 26, value.get(), 0), kCheckAccept);
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaFile, customer.recordId, true)), kCheckAccept);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaFile, customer.recordId)), kCheckAccept);
  scReplayActive = 0;
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(loggedKinds().empty());
  EXPECT_EQ(slot->hold, 0);
}

TEST_F(MetaChecks, DisplayAttributeTexts) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"", true}, {"30", true}, {"30L", true}, {"l30", true}, {"30RU", true}, {"U30C", true},
               {"30L5", false}, {"LR", false}, {"UU", false}, {"30X", false}};
  for (const auto& c : cases) EXPECT_EQ(scCheckAttrText(c.text), c.valid) << c.text;
}

}  // namespace KV_TEST_FILE_ID
}  // namespace schematest
