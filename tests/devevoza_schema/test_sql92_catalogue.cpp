// The SQL-92 catalogue following a table's creation, rename and drop: the
// `_File` record's SQL-92 positions, the default privilege row, the rows
// of the privilege, synonym and trigger tables renamed (only those owned
// by "PUB") or deleted with the trigger's procedure rows, and nothing at
// all for a database without the catalogue tables.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "devevoza/schema/sql92_catalogue.h"
#include "devevoza/schema/sql92_columns.h"
#include "generated_db.h"
#include "kvdb.h"
#include "schema_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/kvdb/meta_catalogue.h"

namespace schematest {
namespace {

class Sql92Catalogue : public SchemaFixture {
 protected:
  // The catalogue tables, described in the meta-schema as the generator's
  // catalogue lists them (`skipColumn` left out of table -82, `extraColumn`
  // added to it).
  void addCatalogue(const std::string& skipColumn = "", const std::string& extraColumn = "") {
    for (const meta::TableDef& def : meta::kSql92Tables) {
      TableSpec spec{std::string(def.name), def.number};
      spec.owner = "SYSDEVEVOZA";
      for (const meta::FieldDef& f : def.fields)
        if (def.number != kSqlTablePrivileges || f.name != skipColumn)
          spec.fields.push_back({std::string(f.name), f.dataType});
      if (def.number == kSqlTablePrivileges && !extraColumn.empty()) spec.fields.push_back({extraColumn, 1});
      for (const meta::IndexDef& x : def.indexes) {
        IndexSpec index{std::string(x.name), x.number, {}};
        // Components are given by field position and are turned into names here. A position
        // without a field is passed over, and so is the column left out, since the index would
        // otherwise name a field the table does not have.
        for (int i = 0; i < x.componentCount(); ++i)
          if (const meta::FieldDef* f = meta::fieldAt(def, x.components[static_cast<size_t>(i)].position))
            if (f->name != skipColumn) index.fields.push_back(std::string(f->name));
        spec.indexes.push_back(index);
      }
      addTable(spec);
    }
  }

  int64_t row(int table, standin::Record fields) { return standin::add(kDb, table, std::move(fields)); }
  bool exists(int table, int64_t id) { return standin::table(kDb, table).count(id) != 0; }
  std::string text(int table, int64_t id, int position) { return standin::record(kDb, table, id)[position].text; }

  // Runs a sync kind on the `_File` record of a table.
  int sync(int kind, int64_t fileRecid, bool foreign, const char* oldName) {
    MetaQuery* file = bufOpenRecidBuffer(kMetaFile, kDb);
    // An EXPECT, because ASSERT returns without a value and cannot be used in a function returning
    // int. The buffer has to stand on the record before the sync, which learns from it which table
    // is meant.
    EXPECT_EQ(scdbk(file, fileRecid, 0), 0);
    const int status = sql92TableSync(kind, file, kDb, foreign, oldName);
    bufRelease(file);
    return status;
  }
};

TEST_F(Sql92Catalogue, ARenameRewritesOnlyThePubRowsOfTheTable) {
  addCatalogue();
  // The table has its new name already when the sync runs, so the old one is passed beside it to
  // find the rows.
  AddedTable client = addTable({"client", 2, {{"num", 4}}});
  ASSERT_EQ(load(), 0);
  // Owner and table name sit at different positions: 4 and 5 in the two privilege tables, 6 and 5
  // in the synonym and trigger tables.
  struct Row {
    int table;
    int tablePosition;
    int ownerPosition;
    const char* table_;
    const char* owner;
    bool renamed;
  };
  // Names match without regard to case: the old name is passed as customer and has to find both
  // CUSTOMER and customer. The rows of ALICE and BOB are kept although their table name fits, and
  // the ITEM row is kept although its owner fits.
  const Row kRows[] = {
      {kSqlTablePrivileges, 5, 4, "CUSTOMER", "PUB", true},   {kSqlTablePrivileges, 5, 4, "CUSTOMER", "ALICE", false},
      {kSqlTablePrivileges, 5, 4, "ITEM", "PUB", false},      {kSqlColumnPrivileges, 5, 4, "customer", "PUB", true},
      {kSqlSynonyms, 5, 6, "CUSTOMER", "PUB", true},          {kSqlSynonyms, 5, 6, "CUSTOMER", "BOB", false},
      {kSqlTriggers, 5, 6, "CUSTOMER", "PUB", true},
  };
  std::vector<int64_t> ids;
  for (const Row& r : kRows) ids.push_back(row(r.table, {{r.tablePosition, T(r.table_)}, {r.ownerPosition, T(r.owner)}}));
  ASSERT_EQ(sync(kSqlTableRenamed, client.recordId, false, "customer"), 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    const Row& r = kRows[i];
    EXPECT_EQ(text(r.table, ids[i], r.tablePosition), r.renamed ? "client" : r.table_) << i;
  }
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(Sql92Catalogue, ADropDeletesTheTablesRowsAndItsTriggersProcedures) {
  addCatalogue();
  ASSERT_EQ(load(), 0);
  const int64_t grant = row(kSqlTablePrivileges, {{4, T("PUB")}, {5, T("CUSTOMER")}});
  const int64_t otherGrant = row(kSqlTablePrivileges, {{4, T("PUB")}, {5, T("ITEM")}});
  const int64_t columnGrant = row(kSqlColumnPrivileges, {{4, T("PUB")}, {5, T("CUSTOMER")}, {6, T("num")}});
  const int64_t synonym = row(kSqlSynonyms, {{5, T("CUSTOMER")}, {6, T("PUB")}});
  // Position 12 of a trigger row holds the number of its procedure, and position 2 of the text and
  // binary rows holds the same number. Dropping customer therefore leads from its trigger over 7
  // to text7 and binary7, while the trigger of ITEM, with 8, keeps its own.
  const int64_t trigger = row(kSqlTriggers, {{5, T("CUSTOMER")}, {6, T("PUB")}, {12, I(7)}});
  const int64_t otherTrigger = row(kSqlTriggers, {{5, T("ITEM")}, {6, T("PUB")}, {12, I(8)}});
  const int64_t text7 = row(kSqlProcTexts, {{2, I(7)}, {3, I(1)}, {6, T("begin")}});
  const int64_t binary7 = row(kSqlProcBinaries, {{2, I(7)}, {3, I(1)}});
  const int64_t text8 = row(kSqlProcTexts, {{2, I(8)}, {3, I(1)}, {6, T("begin")}});
  const int64_t binary8 = row(kSqlProcBinaries, {{2, I(8)}, {3, I(1)}});

  EXPECT_EQ(sql92TableDrop("customer", kDb, false), 0);
  for (auto [table, id] : {std::pair{kSqlTablePrivileges, grant}, {kSqlColumnPrivileges, columnGrant},
                           {kSqlSynonyms, synonym}, {kSqlTriggers, trigger}, {kSqlProcTexts, text7},
                           {kSqlProcBinaries, binary7}})
    EXPECT_FALSE(exists(table, id)) << table;
  for (auto [table, id] : {std::pair{kSqlTablePrivileges, otherGrant}, {kSqlTriggers, otherTrigger},
                           {kSqlProcTexts, text8}, {kSqlProcBinaries, binary8}})
    EXPECT_TRUE(exists(table, id)) << table;
}

TEST_F(Sql92Catalogue, ACreatedTableGetsItsSqlPositionsAndItsDefaultPrivilegeRow) {
  addCatalogue();
  AddedTable customer = addTable({"customer", 2, {{"num", 4}}});
  AddedTable system = addTable({"SYSCOLUMNS", -300, {{"col", 1}}});
  AddedTable remote = addTable({"orders", 3, {{"num", 4}}});
  ASSERT_EQ(load(), 0);
  standin::setUser("alice");
  ASSERT_EQ(sync(kSqlTableCreated, customer.recordId, false, nullptr), 0);
  ASSERT_EQ(sync(kSqlTableCreated, system.recordId, false, nullptr), 0);
  ASSERT_EQ(sync(kSqlTableCreated, remote.recordId, true, nullptr), 0);

  struct Expected {
    int64_t file;
    const char* owner;
    const char* creator;
    bool kind5;
    const char* type;
  };
  // The system table's owner is still PUB; its creator and type are what differ. The foreign flag
  // decides over owner and creator, though orders is otherwise an ordinary table.
  const Expected kExpected[] = {{customer.recordId, "PUB", "PUB", true, "T"},
                                {system.recordId, "PUB", "SYSDEVEVOZA", true, "S"},
                                {remote.recordId, "_FOREIGN", "_FOREIGN", false, "T"}};
  for (const Expected& e : kExpected) {
    standin::Record& file = standin::record(kDb, kMetaFile, e.file);
    EXPECT_EQ(file[54].text, e.owner);
    EXPECT_EQ(file[49].text, e.creator);
    for (int p = 50; p <= 53; ++p) EXPECT_EQ(file[p].text, "N") << p;
    EXPECT_EQ(file.count(55) && file[55].number == 5, e.kind5);
    EXPECT_EQ(file[56].text, "Y");
    EXPECT_EQ(file[57].text, e.type);
  }
  // One default row each for the two tables of this database.
  std::set<std::string> granted;
  for (auto& [id, r] : standin::table(kDb, kSqlTablePrivileges)) {
    granted.insert(r[5].text);
    EXPECT_EQ(r[2].text, "ALICE");
    EXPECT_EQ(r[3].text, "ALICE");
    EXPECT_EQ(r[4].text, "PUB");
    for (int p = 6; p <= 13; ++p) EXPECT_EQ(r[p].text, p == 10 ? " " : "g") << p;
  }
  // orders is missing here because a foreign table gets no default row.
  EXPECT_EQ(granted, (std::set<std::string>{"CUSTOMER", "SYSCOLUMNS"}));
}

TEST_F(Sql92Catalogue, WithoutTheCatalogueTablesNothingIsDone) {
  AddedTable customer = addTable({"customer", 2, {{"num", 4}}});
  ASSERT_EQ(load(), 0);
  // Create, rename and drop must each give up quietly, with 0 and no message, so that a database
  // without the catalogue can still change its schema.
  EXPECT_EQ(sync(kSqlTableCreated, customer.recordId, false, nullptr), 0);
  EXPECT_EQ(sync(kSqlTableRenamed, customer.recordId, false, "old"), 0);
  EXPECT_EQ(sql92TableDrop("customer", kDb, false), 0);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(Sql92Catalogue, ACatalogueTableThatDoesNotBindStopsTheChange) {
  struct Case {
    const char* name;
    std::string skip, extra;
    int message;
  };
  // An added column is caught because its name is unknown; a missing one leaves the remaining
  // names fitting, so the count gives it away. Each has its own message.
  const Case kCases[] = {{"a column more", "", "_note", kMsgSqlColumnUnknown},
                         {"a column less", "_ref", "", kMsgSqlColumnCount}};
  for (const Case& c : kCases) {
    // Each case needs a fresh database, as it describes the catalogue tables differently. gtest
    // has already run SetUp once before the body.
    SetUp();
    addCatalogue(c.skip, c.extra);
    AddedTable customer = addTable({"customer", 2, {{"num", 4}}});
    ASSERT_EQ(load(), 0) << c.name;
    EXPECT_EQ(sync(kSqlTableCreated, customer.recordId, false, nullptr), -1) << c.name;
    // The cause comes first, then the general message of the failed sync; the order is checked
    // too.
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message, kMsgSqlSync})) << c.name;
    // Binding comes before writing, so a refused catalogue is left without a half-made row.
    EXPECT_TRUE(standin::table(kDb, kSqlTablePrivileges).empty()) << c.name;
    TearDown();
  }
  // gtest calls TearDown after the body, but the last case has torn the fixture down already. This
  // gives it a live one.
  SetUp();
}

TEST_F(Sql92Catalogue, AnUnsupportedOperationIsReportedAndNotAFailure) {
  addCatalogue();
  ASSERT_EQ(load(), 0);
  // A 0 together with a message is a third outcome beside silence and failure: the change goes on,
  // yet the operation is reported.
  EXPECT_EQ(table_syn(kSqlRowCreate, "customer", nullptr, kDb), 0);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgSqlOperation}));
}

TEST_F(Sql92Catalogue, ARenamedOrDeletedFieldTakesItsColumnPrivilegesAlong) {
  addCatalogue();
  AddedTable customer = addTable({"customer", 2, {{"phone", 1}, {"name", 1}}});
  ASSERT_EQ(load(), 0);
  const int64_t renamed = row(kSqlColumnPrivileges, {{4, T("PUB")}, {5, T("CUSTOMER")}, {6, T("tel")}});
  const int64_t deleted = row(kSqlColumnPrivileges, {{4, T("PUB")}, {5, T("CUSTOMER")}, {6, T("name")}});
  const int64_t kept = row(kSqlColumnPrivileges, {{4, T("PUB")}, {5, T("ITEM")}, {6, T("name")}});
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, kDb);
  ASSERT_EQ(scdbk(field, customer.fields["phone"], 0), 0);
  EXPECT_EQ(sql92ColumnSync(kSqlFieldRenamed, field, kDb, 2, nullptr, false, "tel"), 0);
  // The same buffer is moved to the second field. A deleted field needs no old name, since its
  // record is still there to read it from.
  ASSERT_EQ(scdbk(field, customer.fields["name"], 0), 0);
  EXPECT_EQ(sql92ColumnSync(kSqlFieldDeleted, field, kDb, 2, nullptr, false, nullptr), 0);
  bufRelease(field);
  EXPECT_EQ(text(kSqlColumnPrivileges, renamed, 6), "phone");
  EXPECT_FALSE(exists(kSqlColumnPrivileges, deleted));
  EXPECT_TRUE(exists(kSqlColumnPrivileges, kept));
}

TEST_F(Sql92Catalogue, ACreatedIndexGetsItsKindAndThePrimaryItsStorageObject) {
  // The component counts are handed to the sync and not taken from the index, whose definition has
  // num alone in each case. That lets one small table serve for the mixed and word indexes too.
  struct Case {
    const char* name;
    int table;
    int components, characterComponents;
    bool word, primary, foreign;
    const char* kind;
    const char* owner;
    bool associated;
  };
  // How the kind follows from the counts: a single component gives B, or N when it is a character
  // one; two without a character one give C, and three of which one is a character one give M. The
  // word flag wins: counts of 1 and 1 would be N but give W. The storage object is associated just
  // for a primary that is local and whose table is not a virtual one.
  const Case kCases[] = {
      {"one integer", 2, 1, 0, false, true, false, "B", "PUB", true},
      {"two integers", 2, 2, 0, false, false, false, "C", "PUB", false},
      {"one character", 2, 1, 1, false, false, false, "N", "PUB", false},
      {"mixed", 2, 3, 1, false, false, false, "M", "PUB", false},
      {"word", 2, 1, 1, true, false, false, "W", "PUB", false},
      {"foreign primary", 2, 1, 0, false, true, true, "B", "_FOREIGN", false},
      {"virtual table's primary", -16390, 1, 0, false, true, false, "B", "PUB", false},
  };
  for (const Case& c : kCases) {
    SetUp();
    AddedTable t = addTable({"customer", c.table, {{"num", 4}},
                             {{"ix", 7, {"num"}, false, false, true, c.word}}});
    // addTable makes ix the primary, so the other cases clear position 3 of the table's record.
    if (!c.primary) standin::record(kDb, kMetaFile, t.recordId)[3] = R(0);
    MetaQuery* index = bufOpenRecidBuffer(kMetaIndexTable, kDb);
    ASSERT_EQ(scdbk(index, t.indexes["ix"], 0), 0);
    EXPECT_EQ(sql92IndexSync(kSqlIndexCreated, index, kDb, c.table, c.components, c.characterComponents, c.foreign), 0)
        << c.name;
    bufRelease(index);
    standin::Record& r = standin::record(kDb, kMetaIndexTable, t.indexes["ix"]);
    EXPECT_EQ(r[19].text, c.kind) << c.name;
    EXPECT_EQ(r[18].text, c.owner) << c.name;
    const std::vector<dvzfake::Call> updates = dvzfake::calls_of("dbdObjectUpdate");
    ASSERT_EQ(updates.size(), c.associated ? 1u : 0u) << c.name;
    if (c.associated) {
      EXPECT_EQ(updates[0].args, (std::vector<dvzfake::Value>{int64_t{kDb}, int64_t{c.table}, int64_t{0}, int64_t{7},
                                                               int64_t{2}}));
    }
    TearDown();
  }
  SetUp();
}

TEST_F(Sql92Catalogue, AFailedAssociationOfThePrimaryIndexStopsTheChange) {
  AddedTable t = addTable({"customer", 2, {{"num", 4}}, {{"ix", 7, {"num"}}}});
  // Holds for both syncs below: the one for a created index and the one for a new primary each
  // depend on this call, and each must return -1.
  dvzfake::script("dbdObjectUpdate", -1);
  MetaQuery* index = bufOpenRecidBuffer(kMetaIndexTable, kDb);
  ASSERT_EQ(scdbk(index, t.indexes["ix"], 0), 0);
  EXPECT_EQ(sql92IndexSync(kSqlIndexCreated, index, kDb, 2, 1, 0, false), -1);
  EXPECT_EQ(sql92IndexSync(kSqlIndexPrimary, index, kDb, 2, 1, 0, false), -1);
  bufRelease(index);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgSqlRowUpdate, kMsgSqlSchema}));
}

// A database made with the SQL-92 catalogue: its tables bind by the column
// names the routines use, and a table of its own gets its default row.
TEST_F(Sql92Catalogue, TheGeneratedCatalogueTablesBindAndFollowACreatedTable) {
  kv::test::TempDir dir;
  KvdbCreateOptions options;
  options.db = (dir.path() / "sports").string();
  options.metaSchema = true;
  options.clusterKb = 16;
  options.sql92 = true;
  options.schemaFile = (dir.path() / "sports.schema").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete when kvdbCreate reads it.
  std::ofstream(options.schemaFile) << "TABLE customer\nFIELD num integer\n";
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  ASSERT_EQ(standin::loadGenerated(options.db, kDb, &error), 0) << error;
  int64_t own = 0;
  MetaQuery* dbs = bufOpenQuery(kMetaDbTableNum, kIxDbByName, kDb, nullptr);
  // Looks for the database's own record, the one whose logical field 10 is set; its record id ties
  // the slot to this database.
  while (bufNextRecord(dbs) == 0)
    if (bufGetLogicalField(dbs, 10)) own = bufRecordId(dbs);
  bufCloseQuery(dbs);
  // The slot was set up by the fixture for its own database. It has to be dropped and prepared
  // with the generated database's record before the load.
  scSchemaDrop(slot);
  scSlotPrepare(slot, kSlotKind8000, 0, own, 16);
  ASSERT_EQ(scSchemaLoad(slot), 0);

  TableCacheEntry* customer = table("customer");
  ASSERT_NE(customer, nullptr);
  ASSERT_EQ(sync(kSqlTableCreated, customer->recordId, false, nullptr), 0);
  EXPECT_TRUE(dvzfake::message_numbers().empty()) << ::testing::PrintToString(dvzfake::message_numbers());
  // The rows of the privilege table (its template record, copied with the
  // database, has no fields).
  const auto granted = [] {
    std::vector<std::string> names;
    for (auto& [id, r] : standin::table(kDb, kSqlTablePrivileges))
      if (r.count(5)) names.push_back(r[5].text);
    return names;
  };
  EXPECT_EQ(granted(), (std::vector<std::string>{"CUSTOMER"}));
  // Every catalogue table binds: a rename finds each of them.
  EXPECT_EQ(sql92TableRename("client", "customer", kDb, false), 0);
  EXPECT_TRUE(dvzfake::message_numbers().empty()) << ::testing::PrintToString(dvzfake::message_numbers());
  // The rename takes the new name first and the old one second; it found the row stored as
  // CUSTOMER and wrote client as given.
  EXPECT_EQ(granted(), (std::vector<std::string>{"client"}));
}

}  // namespace
}  // namespace schematest
