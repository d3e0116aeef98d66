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
  // The array holds the cell header and 64 bytes of text behind it, aligned so that get() can view
  // it in place. It starts as zeros, and because get() works out the pointer from the array each
  // time, a Cell can be returned by value.
  alignas(8) unsigned char bytes[sizeof(ValueCell) + 64] = {};
  ValueCell* get() { return reinterpret_cast<ValueCell*>(bytes); }
  // The text is copied without a terminator or a length check, so it must fit the 64 bytes. Only
  // length tells where it ends. The capacity leaves a check room to write a longer text back.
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
  // Reads the length as it stands now, so after a check this is the text the check left in the
  // cell, not the one the test put there.
  std::string asText() { return std::string(reinterpret_cast<const char*>(get()->value), static_cast<size_t>(get()->length)); }
};

class MetaChecks : public SchemaFixture {
 protected:
  // The table has to exist before load(). The reset comes after it so that calls made while
  // loading do not turn up in the message lists that the tests compare as a whole.
  void SetUp() override {
    SchemaFixture::SetUp();
    customer = addTable({"customer", 2, {{"name", 1}, {"city", 1}}, {{"name-ix", 1, {"name"}}}});
    ASSERT_EQ(load(), 0);
    dvzfake::reset();
    standin::install();
  }
  // The options and the change log outlive a single test. Left alone, the frozen-write option
  // would carry over into the next test, and old log records would break the tests that expect an
  // empty log.
  void TearDown() override {
    scInterpreterOptions = 0;
    scChangePendingEnd(0, 0);
    scChangeLogClose();
    SchemaFixture::TearDown();
  }

  // A test passes its own table cache entry when the check should see a particular schema kind or
  // set of permissions; otherwise the entry stays null.
  RecordBuffer* buffer(int table, int64_t recordId, bool isNew = false, TableCacheEntry* entry = nullptr) {
    return standin::checkBuffer(kDb, table, recordId, isNew, entry, "meta-buffer");
  }
  // An unknown field name throws in at(), so a misspelt name cannot pass as some record id.
  int64_t field(const char* name) { return customer.fields.at(name); }

  // The first argument of a msgn call is the message number and the rest are the message's own
  // arguments. Numbers come back in call order, so a comparison also catches an extra or a
  // misplaced message.
  static std::vector<int64_t> messages() {
    std::vector<int64_t> numbers;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args.at(0)));
    return numbers;
  }
  // The records the log holds, in order.
  static std::vector<SchemaChangeRecord> logged() {
    std::vector<SchemaChangeRecord> records;
    const int fd = scChangeLogDescriptor();
    // A missing log reads the same as an empty one, which lets tests of refusals expect an empty
    // list whether or not a log was ever opened.
    if (fd < 0) return records;
    struct stat info {};
    fstat(fd, &info);
    // Only whole records are read; a shorter tail is passed over. pread leaves the descriptor's
    // file offset where it was, so looking at the log does not move the position of a later write.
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
  // Maps a meta-schema table number to the id of one existing record. A refusing rule for a table
  // that has no entry here makes at() throw, so such a rule needs a sample record as well.
  std::map<int, int64_t> byTable;
};

// Walks the rule table itself instead of a copied list, so a new refusing rule is tested as soon
// as its table has a sample record.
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
    // Rules with other actions do not refuse outright, and are left out of the count.
    if (rule.action != RuleAction::kRefuse && rule.action != RuleAction::kRefuseExisting) continue;
    SCOPED_TRACE(std::string(rule.what) + " at " + std::to_string(rule.first));
    dvzfake::reset();
    standin::install();
    // A kRefuse rule is tried on a new record and a kRefuseExisting rule on an existing one, which
    // is the state in which the latter applies.
    const bool isNew = rule.action == RuleAction::kRefuse;
    // The same integer 0 goes to every field whatever its type, so the refusal has to come from
    // the rule and not from the value.
    Cell value = Cell::integer(0);
    EXPECT_EQ(scMetaFieldCheck(buffer(rule.table, samples.byTable.at(rule.table), isNew), rule.first, value.get(), 0),
              kCheckRefuse);
    EXPECT_EQ(messages(), std::vector<int64_t>{rule.message});
    ++checked;
  }
  // A refused change must leave nothing for the fix-up to do.
  EXPECT_TRUE(loggedKinds().empty());
  // Without this floor the loop would pass even if the rule table were empty or its actions no
  // longer matched the filter.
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
    // Each case gets a fresh field record, so values filled in for an earlier type cannot satisfy
    // a later one.
    const int64_t recid = standin::add(kDb, kMetaField, {{2, R(customer.recordId)}, {3, T("amount")}});
    Cell value = Cell::text(c.given);
    ASSERT_EQ(scMetaFieldCheck(buffer(kMetaField, recid, true), 4, value.get(), 0), kCheckAccept);
    standin::Record& record = standin::record(kDb, kMetaField, recid);
    // The check writes the full name back into the cell: "DEC" goes in with length 3 and comes out
    // as "decimal" with length 7.
    EXPECT_EQ(value.asText(), c.canonical);
    EXPECT_EQ(record[5].number, c.code);
    EXPECT_EQ(record[9].text, c.format);
    // The kind is compared along with the text or number, because an unknown value is not the same
    // as an empty text or a zero. A date, for example, gets the unknown value as its initial
    // value.
    EXPECT_EQ(record[6].kind, c.initial.kind);
    EXPECT_EQ(record[6].text, c.initial.text);
    EXPECT_EQ(record[12].kind, c.decimals.kind);
    EXPECT_EQ(record[12].number, c.decimals.number);
  }
}

// A real type that a field cannot hold is told apart from a word that is no type: "handle" gives
// message 3288, while "nonsense" gives 188.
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
    // The calls are reset before each check, so creating, removing and changing a field must each
    // give the catalogue message exactly once.
    for (const auto& check : checks) {
      dvzfake::reset();
      EXPECT_EQ(check(buffer(table, 900)), kCheckRefuse);
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSql92Catalogue});
    }
  }
}

// The two old kinds also carry kSchemaSql92, so only the old bit can cause their refusal. The
// other two lack it, and the message arguments then depend on 0x80: kind 0 gives 9 and 7, kind
// 0x80 gives 9 and 8.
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
    // Both cache entries live on the stack for one pass of the loop, and the buffer made from them
    // is used only within that pass.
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
  // The first case hangs on this record, whose -2 at position 4 sets it apart from the customer
  // table with its positive number.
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
    // Clears the mask before each case. Otherwise the 0x08 left by the WRITE case could still be
    // there when ASSIGN sets its bit, giving 0x18 instead of the expected 0x10.
    standin::record(kDb, kMetaFile, customer.recordId)[29] = U();
    const int64_t recid = standin::add(kDb, c.table, c.trigger);
    // The event is matched without regard to case, as the lower-case "write" shows.
    Cell value = Cell::text(c.event);
    EXPECT_EQ(scMetaFieldCheck(buffer(c.table, recid, true), c.position, value.get(), 0), c.result);
    EXPECT_EQ(messages(), c.messages);
    if (c.mask >= 0) {
      const std::string bytes = standin::record(kDb, kMetaFile, customer.recordId)[29].text;
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.mask);
    }
  }
  // Read once after all six cases. Two of them are accepted, yet the log must end up with a single
  // trigger creation.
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

// The log has to keep the old name, since by the time it is read the new one may already be in the
// field record.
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
  // Two accepted changes leave the hold at 1, not 2, so one call that ends the pending changes is
  // enough to bring it back to 0.
  EXPECT_EQ(slot->hold, 1);
  scChangePendingEnd(1, 1);
  EXPECT_EQ(slot->hold, 0);
}

TEST_F(MetaChecks, AFrozenTableChangesOnlyUnderTheInterpretersOption) {
  // The frozen mark sits in the table's record at position 22, yet it also blocks changing and
  // removing the field records that belong to the table.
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
  // The small value of a table deletion is the table number, here the 2 given in SetUp.
  EXPECT_EQ(changeSmall(drop), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(changeTableName(drop)), "customer");
}

TEST_F(MetaChecks, UserRecordsNeedTheTablesPermissions) {
  TableCacheEntry users{};
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaUser, 900, true, &users)), kCheckRefuse);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaUser, 900, false, &users)), kCheckRefuse);
  // The zeroed entry above grants nothing, so both checks are refused. With the two bits set the
  // same calls pass.
  users.permissions = kPermCreate | kPermDelete;
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaUser, 900, true, &users)), kCheckAccept);
  EXPECT_EQ(scMetaRemoveCheck(buffer(kMetaUser, 900, false, &users)), kCheckAccept);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNoPermission, kMsgNoPermission}));
  // Even the accepted changes to user records take no schema-change hold, unlike an accepted field
  // rename.
  EXPECT_EQ(slot->hold, 0);
}

TEST_F(MetaChecks, CreationsAreLoggedByTable) {
  const struct {
    int table;
    // A kind of 0 stands for a creation that is accepted but not logged.
    int kind;
  } cases[] = {{kMetaFile, kChangeTableCreate}, {kMetaField, kChangeFieldCreate},
               {kMetaIndexTable, kChangeIndexCreate}, {kMetaIndexField, kChangeComponentCreate},
               {kMetaSequenceTable, 0}, {-20, 0}};
  std::vector<int> expected;
  for (const auto& c : cases) {
    const int64_t recid = standin::add(kDb, c.table, {{2, R(customer.recordId)}});
    EXPECT_EQ(scMetaCreateCheck(buffer(c.table, recid, true)), kCheckAccept);
    // The expected kinds are gathered in the order of the creations, so the comparison covers the
    // order of the log as well as its content.
    if (c.kind) expected.push_back(c.kind);
  }
  EXPECT_EQ(loggedKinds(), expected);
  EXPECT_EQ(scMetaCreateCheck(buffer(kMetaArea, 900, true)), kCheckRefuse);
  EXPECT_EQ(messages(), std::vector<int64_t>{7971});
}

// A text may hold one number with letters before or after it, in either case, or nothing at all.
// "30L5" fails on its second number, "LR" on two letters that exclude each other, "UU" on a repeat
// and "30X" on an unknown letter.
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
