// The schema fix-up at connect on databases the generator writes as
// release 9.0 left them: the rows it rewrites, the money statistics it
// removes, the level it records, and a failure that leaves the database
// exactly as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/schema/connect_fixup.h"
#include "devevoza/schema/schema.h"
#include "fake_calls.h"
#include "generated_db.h"
#include "kvdb.h"
#include "schema_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using standin::LiveDatabase;
using standin::Record;
using standin::Value;

// Runs the connect-time fix-up on generated databases and compares their catalogue rows before,
// after, and against a database made by the current release. make writes a database, connectAndFix
// opens it and decides as a connect would, and rows, snapshot and types read the records back
// through a LiveDatabase. Where a test reads a database before fixing it, that LiveDatabase sits
// in a block of its own, so it is closed before connectAndFix opens the same one. The two decimal
// fields of this table differ in their decimals so that the width rewrite shows two results.
constexpr const char* kSchema = R"schema(
TABLE invoice
FIELD num integer
FIELD amount decimal DECIMALS 2
FIELD rate decimal DECIMALS 4
INDEX num UNIQUE ON num
)schema";

// Every record of a table by RECID, as the catalogue decodes them.
using Rows = std::map<int64_t, Record>;

// The kind counts as well, so two values with the same number and text but different kinds are
// different.
bool sameValue(const Value& a, const Value& b) {
  return a.kind == b.kind && a.number == b.number && a.text == b.text;
}
bool sameRows(const Rows& a, const Rows& b) {
  // With equal sizes, finding each record of one side in the other is enough to prove the maps
  // equal both ways. The fields of a record are compared in the same manner.
  if (a.size() != b.size()) return false;
  for (const auto& [id, record] : a) {
    const auto other = b.find(id);
    if (other == b.end() || record.size() != other->second.size()) return false;
    for (const auto& [position, value] : record) {
      const auto found = other->second.find(position);
      if (found == other->second.end() || !sameValue(value, found->second)) return false;
    }
  }
  return true;
}

class ConnectFixup : public schematest::SchemaFixture {
 protected:
  // The names of the tables the schema cache loads from the database.
  std::set<std::string> loadedTables(const std::string& db) {
    standin::reset();
    standin::install();
    dvzfake::script("dbtypeFind", 1);
    slot = standin::connect(schematest::kDb, "sports");
    std::string error;
    EXPECT_EQ(standin::loadGenerated(db, schematest::kDb, &error), 0) << error;
    // The tables are those of the database's own _Db record.
    int64_t own = 0;
    MetaQuery* dbs = bufOpenQuery(kMetaDbTableNum, kIxDbByName, schematest::kDb, nullptr);
    // Walks the _Db records and keeps the RECID of the one whose field 10 is true. If none has it,
    // own stays 0.
    while (bufNextRecord(dbs) == 0)
      if (bufGetLogicalField(dbs, 10)) own = bufRecordId(dbs);
    bufCloseQuery(dbs);
    // Drops what the slot holds before it is prepared again with the RECID just found; the load
    // after that starts from this record.
    scSchemaDrop(slot);
    scSlotPrepare(slot, kSlotKind8000, 0, own, 16);
    EXPECT_EQ(scSchemaLoad(slot), 0);
    std::set<std::string> names;
    // The tables form a linked list that ends in null; the names are copied into the set, so they
    // outlive the cache.
    for (TableCacheEntry* table = slot->main->tables; table; table = table->next) names.insert(table->name);
    return names;
  }

  // Makes a database with the invoice table: 0, or 1.
  std::string make(const std::string& name, int release, bool sql92 = false, KvdbMetaHook hook = {}) {
    KvdbCreateOptions options;
    options.db = (dir.path() / name).string();
    options.metaSchema = true;
    options.clusterKb = 16;
    // Release 90 gives the old layout, and 0 stands for the current release.
    options.release = release;
    options.sql92 = sql92;
    options.metaHook = std::move(hook);
    options.schemaFile = (dir.path() / (name + ".schema")).string();
    // The stream is a temporary that closes at the end of this statement, so the schema text is
    // written out before kvdbCreate needs it.
    std::ofstream(options.schemaFile) << kSchema;
    std::string error;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failed creation the path is still returned.
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    return options.db;
  }

  static Rows rows(LiveDatabase& live, int table, int index) {
    // With no key values the bracket spans the whole index; typesCoded below passes a count of 1
    // and one key.
    MetaBracket whole{static_cast<int16_t>(table), static_cast<int16_t>(index), 0, 0, {}};
    std::vector<int64_t> ids;
    EXPECT_EQ(live.query(table, whole, &ids), 0) << table;
    Rows out;
    // The entry is made before the read, so a record that cannot be read is reported and stays in
    // the map without fields.
    for (const int64_t id : ids) EXPECT_EQ(live.read(table, id, &out[id]), 0);
    return out;
  }

  // The meta-schema and catalogue rows the fix-up may touch.
  static std::map<int, Rows> snapshot(LiveDatabase& live) {
    std::map<int, Rows> out;
    for (const auto& [table, index] : std::initializer_list<std::pair<int, int>>{
             {meta::kFile, 1}, {meta::kField, 2}, {meta::kIndex, 5}, {meta::kIndexField, 6},
             {meta::kSysDataTypes, meta::kIxSysDataTypes}, {meta::kSysTabAuth, 1061}, {meta::kSysViews, 1031}})
      out[table] = rows(live, table, index);
    return out;
  }

  // The (name, code, precision) rows of the data-type table.
  static std::set<std::tuple<std::string, int64_t, int64_t>> types(LiveDatabase& live) {
    std::set<std::tuple<std::string, int64_t, int64_t>> out;
    // The RECIDs are left out on purpose: two databases may store the same data types under
    // different record numbers and still compare equal.
    for (auto& [id, r] : rows(live, meta::kSysDataTypes, meta::kIxSysDataTypes))
      out.emplace(r[2].text, r[3].number, r[4].number);
    return out;
  }

  // The RECIDs the data-type index lists under a code.
  static std::vector<int64_t> typesCoded(LiveDatabase& live, int code) {
    // Goes through the index and not through the records, so an index entry left under an old code
    // would show up.
    MetaBracket bracket{meta::kSysDataTypes, meta::kIxSysDataTypes, 1, 0, {{code, nullptr}}};
    std::vector<int64_t> ids;
    EXPECT_EQ(live.query(meta::kSysDataTypes, bracket, &ids), 0);
    return ids;
  }

  // The pointer leads into the map passed in. A caller that passes a temporary may only compare
  // the result with null.
  static const Record* fileNamed(const Rows& files, const std::string& name) {
    for (const auto& [id, r] : files)
      if (r.at(2).text == name) return &r;
    return nullptr;
  }

  // Gives 0 when no row has the name.
  static int64_t recidNamed(const Rows& files, const std::string& name) {
    for (const auto& [id, r] : files)
      if (r.at(2).text == name) return id;
    return 0;
  }

  static int32_t level(LiveDatabase& live) {
    // Begins at -1 so that a failed read is not mistaken for level 0.
    int32_t value = -1;
    EXPECT_EQ(dbGetAreaControlLong(live.context(), &value), 0);
    return value;
  }

  // Connects as the database type's connect does: runs the fix-up when
  // the master block asks for it. -1 when it did not run, else its result.
  static int connectAndFix(const std::string& db) {
    std::string error;
    LiveDatabase live(db, &error);
    EXPECT_EQ(error, "");
    int16_t version = 0;
    int32_t current = 0;
    EXPECT_EQ(dbGetAreaControlShort(live.context(), &version), 0);
    EXPECT_EQ(dbGetAreaControlLong(live.context(), &current), 0);
    // The decision needs the stored version, the stored level and the open mode, here 0x02. The
    // database is closed again on either return.
    if (!drConnectFixupWanted(static_cast<uint16_t>(version), current, 0x02)) return -1;
    return drConnectFixup(live.context(), version);
  }

  kv::test::TempDir dir;
};

TEST_F(ConnectFixup, ARelease90DatabaseIsBroughtUpToDateOnce) {
  const std::string db = make("old", 90);
  // The generated database has to pass the check first; otherwise a problem found after the fix-up
  // would prove nothing about it.
  ASSERT_TRUE(kvdbCheck(db).problems.empty());
  ASSERT_EQ(connectAndFix(db), 0) << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{9261, 9105}));
  EXPECT_TRUE(kvdbCheck(db).problems.empty());

  // Made again by this release: the data-type rows it writes.
  const std::string fresh = make("fresh", 0, true);
  std::string error;
  std::set<std::tuple<std::string, int64_t, int64_t>> expected;
  {
    // Closed at the end of the block, before the fixed database is opened; only the copied set is
    // kept.
    LiveDatabase live(fresh, &error);
    expected = types(live);
  }
  LiveDatabase live(db, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(level(live), kSchemaFixupDone);
  EXPECT_EQ(types(live), expected);
  // The date row moved in the index with its code.
  EXPECT_TRUE(typesCoded(live, 9).empty());
  ASSERT_EQ(typesCoded(live, 91).size(), 1u);
  Record date;
  ASSERT_EQ(live.read(meta::kSysDataTypes, typesCoded(live, 91)[0], &date), 0);
  EXPECT_EQ(date[2].text, "date");

  const Rows files = rows(live, meta::kFile, 1);
  const int64_t invoice = recidNamed(files, "invoice");
  const int64_t fieldTable = recidNamed(files, "_Field");
  std::map<std::string, int64_t> invoiceWidths;
  int64_t formatWidth = 0;
  for (auto& [id, f] : rows(live, meta::kField, 2)) {
    // Position 2 of a _Field row holds the RECID of its table, 3 the name, 11 the position and 52
    // the width.
    if (f[2].number == invoice) invoiceWidths[f[3].text] = f[52].number;
    // This row describes a field of _Field itself, the one at position 9, so the fix-up is seen to
    // widen the meta-schema's own fields too.
    if (f[2].number == fieldTable && f[11].number == 9) formatWidth = f[52].number;
  }
  // Two decimals give 17 and four give 19, so the width depends on the field's decimals.
  EXPECT_EQ(invoiceWidths["amount"], 17);
  EXPECT_EQ(invoiceWidths["rate"], 19);
  EXPECT_EQ(formatWidth, 150);

  // The money statistics are gone: tables, view, privileges, index object.
  EXPECT_EQ(fileNamed(files, "_Sysmoneystat"), nullptr);
  EXPECT_EQ(fileNamed(files, "SYSMONEYSTAT"), nullptr);
  EXPECT_TRUE(rows(live, meta::kSysViews, 1031).empty());
  std::set<std::string> privileged;
  for (auto& [id, r] : rows(live, meta::kSysTabAuth, 1061)) privileged.insert(r[5].text);
  // The privileges of the other table must survive, which shows that the removal is limited to the
  // money statistics.
  EXPECT_EQ(privileged, (std::set<std::string>{"SYSDATATYPES"}));
  int32_t area = 0, root = 0, flags = 0;
  // A result other than 0 means the index object is not found; the test without a money table
  // expects 0 from the same call.
  EXPECT_NE(omIndexInfoGet(live.context(), meta::kIxMoneyStat, &area, &root, &flags), 0);
  for (auto& [id, index] : rows(live, meta::kIndex, 5)) EXPECT_NE(index[3].text, "_MoneyStat-Tbl");
}

TEST_F(ConnectFixup, TheFixedSchemaLoadsWithTheTablesOfThisRelease) {
  const std::string old = make("old", 90);
  ASSERT_EQ(connectAndFix(old), 0);
  const std::set<std::string> fixed = loadedTables(old);
  EXPECT_EQ(fixed, loadedTables(make("fresh", 0, true)));
  // Two sets could also be equal because both lack the table, so its presence is checked
  // separately.
  EXPECT_EQ(fixed.count("_SysDataTypes"), 1u) << ::testing::PrintToString(fixed);
}

TEST_F(ConnectFixup, OnlyADatabaseBelowTheLevelIsFixed) {
  const std::string old = make("old", 90);
  EXPECT_EQ(connectAndFix(old), 0);
  // Clears the messages of the first fix-up, so the check for none further down covers only the
  // two connects that must do nothing.
  dvzfake::reset();
  EXPECT_EQ(connectAndFix(old), -1) << "a second connect";
  const std::string current = make("current", 0, true);
  EXPECT_EQ(connectAndFix(current), -1) << "a database of this release";
  EXPECT_TRUE(dvzfake::message_numbers().empty());

  struct Case {
    uint16_t version;
    int32_t level;
    uint32_t mode;
    bool wanted;
  };
  // Each row that is not wanted alters one value of the first row: level 3 instead of 0, version
  // 89 instead of 91, a mode without 0x02, or a mode with 0x10 added to it.
  const Case kCases[] = {
      {4096 | 91, 0, 0x02, true},  {4096 | 90, 2, 0x03, true},   {4096 | 91, 3, 0x02, false},
      {4096 | 89, 0, 0x02, false}, {4096 | 91, 0, 0x00, false},  {4096 | 91, 0, 0x12, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(drConnectFixupWanted(c.version, c.level, c.mode), c.wanted) << c.version << " " << c.level << " " << c.mode;
}

TEST_F(ConnectFixup, AFailureInTheMiddleLeavesTheDatabaseAsItWas) {
  // The money table's template names a record that is not there: the
  // fix-up fails after the widths and types were already rewritten.
  const std::string db = make("old", 90, false, [](MetaRecordView& view) {
    // The hook sees the records as they are generated, so it picks out one by meta table and table
    // name before changing its template id at position 9.
    if (view.metaTable == meta::kFile && view.table == "_Sysmoneystat")
      (*view.values)[9] = MetaValue::number(kKvdbMissingRecid);
  });
  std::string error;
  std::map<int, Rows> before;
  {
    LiveDatabase live(db, &error);
    before = snapshot(live);
  }
  EXPECT_EQ(connectAndFix(db), 2);
  const std::vector<int64_t> numbers = dvzfake::message_numbers();
  // Other messages may come with it, so only its presence is checked.
  EXPECT_NE(std::find(numbers.begin(), numbers.end(), 6892), numbers.end());
  EXPECT_TRUE(kvdbCheck(db).problems.empty());
  LiveDatabase live(db, &error);
  // The level must still be 0, or the next connect would take the database as fixed and not try
  // again.
  EXPECT_EQ(level(live), 0);
  const std::map<int, Rows> after = snapshot(live);
  for (const auto& [table, tableRows] : before) EXPECT_TRUE(sameRows(tableRows, after.at(table))) << table;
}

TEST_F(ConnectFixup, WithoutAMoneyTableItsStoreStays) {
  const std::string db = make("old", 90, false, [](MetaRecordView& view) {
    // Renaming the SQL table keeps the fix-up from finding it by name. It then leaves
    // _Sysmoneystat and the index object alone, yet still succeeds and records the level.
    if (view.metaTable == meta::kFile && view.table == "SYSMONEYSTAT") (*view.values)[2] = MetaValue::string("OLDSTAT");
  });
  EXPECT_EQ(connectAndFix(db), 0);
  std::string error;
  LiveDatabase live(db, &error);
  EXPECT_NE(fileNamed(rows(live, meta::kFile, 1), "_Sysmoneystat"), nullptr);
  int32_t area = 0, root = 0, flags = 0;
  EXPECT_EQ(omIndexInfoGet(live.context(), meta::kIxMoneyStat, &area, &root, &flags), 0);
  EXPECT_EQ(level(live), kSchemaFixupDone);
}

TEST_F(ConnectFixup, AnOpenTransactionIsRefused) {
  const std::string db = make("old", 90);
  std::string error;
  LiveDatabase live(db, &error);
  int savepoint = 0;
  ASSERT_EQ(dsmTransaction(live.context(), &savepoint, kTxnBegin, nullptr, nullptr), 0);
  // Called directly, without asking whether the fix-up is wanted, so the refusal comes from the
  // fix-up itself.
  EXPECT_EQ(drConnectFixup(live.context(), 91), 2);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{9261, 9392}));
  // The test ends its own transaction before it reads the level, so the 0 is not a value seen
  // inside open work.
  dsmTransaction(live.context(), &savepoint, kTxnUndo, nullptr, nullptr);
  EXPECT_EQ(level(live), 0);
}

}  // namespace
