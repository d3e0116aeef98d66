// A database's _Db record and code-page kind, the schema load from a cache
// file or from the meta-schema and its release, and the connect of the
// startup databases.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbconn_fixture.h"
#include "devevoza/session/startup.h"

namespace {

using dvztest::DbConnTest;
using Names = std::vector<std::string>;

// One _Db record of a scripted walk: its local mark (position 10) and its
// record id.
struct DbRecord {
  bool local;
  int64_t recordId;
};

// Scripts the _Db walk over these records; every query opened starts it
// again.
void scriptDbRecords(std::vector<DbRecord> records) {
  // The position is shared by the four actions and has to outlive this function, since they run
  // later, when the code under test makes its calls.
  auto at = std::make_shared<size_t>(0);
  dvzfake::script_action("bufOpenQuery", [at] { *at = 0; });
  // Scripts the answer of the very call that runs it: 0 for a record, 1 for the end. The position
  // then moves on, so it stands one past the current record, and the two field readers below use
  // *at - 1.
  dvzfake::script_action("bufNextRecord", [at, records] {
    dvzfake::script("bufNextRecord", *at < records.size() ? 0 : 1, 1);
    ++*at;
  });
  dvzfake::script_action("bufGetLogicalField",
                         [at, records] { dvzfake::script("bufGetLogicalField", records.at(*at - 1).local, 1); });
  dvzfake::script_action("bufRecordId",
                         [at, records] { dvzfake::script("bufRecordId", records.at(*at - 1).recordId, 1); });
}

TEST_F(DbConnTest, ReadDbRecordKindByProtocolVersion) {
  struct Case {
    const char* name;
    bool current;
    bool remote;
    int version;
    bool found;
    int kind;
  };
  // A missing or local record gives 0x8000. For a remote one the protocol version decides, for
  // example 500 gives 512 and 850 gives 0x4000. Below 13 it depends on whether a _Db record was
  // found: 256 if so, otherwise 64.
  const Case cases[] = {
      {"NoCurrentRecord", false, false, 0, true, 0x8000},
      {"LocalConnection", true, false, 15, true, 0x8000},
      {"Version15", true, true, 15, true, 256},
      {"Version500", true, true, 500, true, 512},
      {"Version850", true, true, 850, true, 0x4000},
      {"Version905", true, true, 905, true, 0x8000},
      {"Below13Found", true, true, 12, true, 256},
      {"Below13NotFound", true, true, 12, false, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the record made by the previous case; otherwise "NoCurrentRecord" would not be tested
    // without one if the order of the cases changed.
    dbctxReset();
    dvzfake::reset();
    if (c.current) {
      DbConnectRecord* record = dbctxNew();
      record->remote = c.remote;
      record->protocolVersion = c.version;
    }
    scriptDbRecords(c.found ? std::vector<DbRecord>{{true, 77}} : std::vector<DbRecord>{});
    // Starts at -1 so that the 0 expected when no record is found proves that the call wrote it.
    int64_t id = -1;
    EXPECT_EQ(dbReadDbRecord(3, &id), c.kind);
    EXPECT_EQ(id, c.found ? 77 : 0);
  }
}

TEST_F(DbConnTest, ReadDbRecordCodePageThatCannotBeSet) {
  DbConnectRecord* record = dbctxNew();
  record->remote = true;
  record->protocolVersion = 905;
  record->serverStatus2 = 9;
  scriptDbRecords({{true, 5}});
  dvzfake::script_text("bufGetStringField", "UTF-8");
  // The record id is optional, so null is passed here.
  EXPECT_EQ(dbReadDbRecord(3, nullptr), 0x8000);
  auto set = dvzfake::calls_of("dblangSetDbCodepage");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args[0], dvzfake::Value{int64_t{0x8000}});
  // The server status 9 of the connect record is handed on to the code-page call together with the
  // kind.
  EXPECT_EQ(set[0].args[2], dvzfake::Value{int64_t{9}});
  // When the code page cannot be set, the kind falls from 0x8000 to 0x4000; the read itself does
  // not fail.
  dvzfake::script("dblangSetDbCodepage", -1);
  EXPECT_EQ(dbReadDbRecord(3, nullptr), 0x4000);
}

// A database that describes other schemas in _Db has its own record
// marked local, wherever it falls in name order.
TEST_F(DbConnTest, ReadDbRecordTakesTheDatabasesOwnRecord) {
  struct Case {
    const char* name;
    std::vector<DbRecord> records;
    int64_t own;
  };
  // A record marked local wins at any position. A single unmarked record is accepted as the own
  // one, but with several unmarked ones none can be chosen and the id is 0.
  const Case cases[] = {
      {"OwnAfterDescribedOnes", {{false, 11}, {false, 12}, {true, 13}}, 13},
      {"OwnFirst", {{true, 21}, {false, 22}}, 21},
      {"OnlyRecordUnmarked", {{false, 31}}, 31},
      {"NoneMarkedAmongSeveral", {{false, 41}, {false, 42}}, 0},
      {"NoRecord", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    scriptDbRecords(c.records);
    int64_t id = -1;
    EXPECT_EQ(dbReadDbRecord(3, &id), 0x8000);
    EXPECT_EQ(id, c.own);
    // The walk can end early once the own record is known, so this checks that each query opened
    // is also closed.
    EXPECT_EQ(dvzfake::calls_of("bufOpenQuery").size(), dvzfake::calls_of("bufCloseQuery").size());
  }
}

// Loads schemas into an entry that the fixture owns and never puts on the connected list, so
// dbSchemaLoad and dbSchemaRelease are tested without a connect.
class SchemaLoad : public DbConnTest {
 public:
  void SetUp() override {
    DbConnTest::SetUp();
    // The pool has to be ready before any load.
    poolInit(&db.pool, kPoolZeroed);
    db.flags = kConnManaged | kConnOwn;
    std::strcpy(db.logicalName, "sports");
    schema("sports", {{"sports"}, {"described"}});
  }
  void TearDown() override {
    // The schema is released before the base class takes down the state around it.
    dbSchemaRelease(&db);
    DbConnTest::TearDown();
  }
  // The first argument of bufOpenQuery is the table number, so this gives the tables in the order
  // they were opened, repeats included.
  static std::vector<int64_t> queriedTables() {
    std::vector<int64_t> out;
    for (const auto& call : dvzfake::calls_of("bufOpenQuery")) out.push_back(std::get<int64_t>(call.args[0]));
    return out;
  }
  DbConnEntry db{};
};

TEST_F(SchemaLoad, FromTheMetaSchema) {
  EXPECT_EQ(dbSchemaLoad(&db, 4), 0);
  ASSERT_NE(db.cacheList, nullptr);
  // The main entry is the first of the list and is shared with it, not a second copy.
  EXPECT_EQ(db.main, db.cacheList);
  ASSERT_NE(db.cacheList->next, nullptr);
  EXPECT_STREQ(db.cacheList->next->logicalName, "described");
  // The own _Db record first, then the loader's walks.
  EXPECT_EQ(queriedTables(), (std::vector<int64_t>{-6, -6, -1, -30}));
  EXPECT_EQ(dvzfake::calls_of("scSchemaLoad").size(), 1u);
  EXPECT_TRUE(db.flags & kConnSchemaLoaded);
  EXPECT_EQ(dvzfake::calls_of("scDbTableArrayNew").size(), 1u);
}

TEST_F(SchemaLoad, FromACacheFileOrTheMetaSchemaWhenItFails) {
  DbConnectRecord* record = dbctxNew();
  // With this option in the current connect record the load takes the cache file first, and no _Db
  // entry is loaded from the meta-schema.
  record->options["-cache"] = "/tmp/sports.csh";
  EXPECT_EQ(dbSchemaLoad(&db, 4), 0);
  EXPECT_EQ(dvzfake::calls_of("scload").size(), 1u);
  EXPECT_TRUE(dvzfake::calls_of("scDbEntryLoad").empty());
  EXPECT_TRUE(db.flags & kConnSchemaLoaded);

  dvzfake::reset();
  scriptNeighbours();
  // A result other than 0 from scload sends the load to the meta-schema. It still succeeds, with
  // one scDbEntryLoad for "sports" and one for "described" and the same queries as a load without
  // the option.
  dvzfake::script("scload", 1);
  EXPECT_EQ(dbSchemaLoad(&db, 4), 0);
  EXPECT_EQ(dvzfake::calls_of("scDbEntryLoad").size(), 2u);
  EXPECT_EQ(queriedTables(), (std::vector<int64_t>{-6, -6, -1, -30}));
}

// The loader is told the database's own _Db record (else it skips every
// table) and the slot it reads; the temp-table database, which has no
// meta-schema, loads its main entry only.
TEST_F(SchemaLoad, TellsTheLoaderTheOwnDbRecord) {
  struct Case {
    const char* name;
    uint16_t flags;
    int64_t kind;
    int64_t loaderFlags;
    int64_t own;
    size_t loads;
  };
  // The temp-table row expects own id 0 and no schema load although the scripted walk does hold a
  // local record 12: for that database the records must not be used.
  const Case cases[] = {
      {"Database", 0, 0x8000, 0, 12, 1},
      {"RemoteVersion8", 0x4000, 0x4000, 0, 12, 1},
      {"TempTables", kConnTempTables, 0x8000, 0x2000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees what the previous case loaded, so that the check of db.main sees the result of this
    // load.
    dbSchemaRelease(&db);
    dvzfake::reset();
    scriptNeighbours();
    // The own record comes second, so a loader that simply took the first one would be given 11
    // instead of 12.
    scriptDbRecords({{false, 11}, {true, 12}});
    // The flags are replaced as a whole, so nothing such as kConnSchemaLoaded stays from the case
    // before. The cast is needed because the or of 16-bit values is an int.
    db.flags = static_cast<uint16_t>(kConnManaged | kConnOwn | c.flags);
    EXPECT_EQ(dbSchemaLoad(&db, 4), 0);
    auto prepared = dvzfake::calls_of("scSlotPrepare");
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].args[1], dvzfake::Value{c.kind});
    EXPECT_EQ(prepared[0].args[2], dvzfake::Value{c.loaderFlags});
    EXPECT_EQ(prepared[0].args[3], dvzfake::Value{c.own});
    EXPECT_EQ(dvzfake::calls_of("scSchemaLoad").size(), c.loads);
    EXPECT_NE(db.main, nullptr);
    if (c.loads) {
      EXPECT_EQ(db.slot, 4);
    }
  }
}

TEST_F(SchemaLoad, Failures) {
  struct Case {
    const char* name;
    // The table whose walk answers with a stop; 0 stands for no stop.
    int stopTable;
    bool withMain;
    int result;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"NoMainEntry", 0, false, 857, {857}},
      {"StopInTheDbTable", -6, true, -1218, {}},
      {"StopInTheFileTable", -1, true, -1218, {}},
      {"StopInTheSequences", -30, true, -1218, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    scriptNeighbours();
    stopTable = c.stopTable;
    if (c.withMain)
      schema("sports", {{"sports"}, {"described"}});
    else
      schema("sports", {});
    // A stop comes back as -1218 without a message, while a missing main entry gives 857 both as
    // the result and as the message.
    EXPECT_EQ(dbSchemaLoad(&db, 4), c.result);
    EXPECT_EQ(messageNumbers(), c.messages);
    // A failed load must leave no half-built list, main entry or flag. The loop depends on it, as
    // it loads into the same entry again without a release.
    EXPECT_EQ(db.cacheList, nullptr);
    EXPECT_EQ(db.main, nullptr);
    EXPECT_FALSE(db.flags & kConnSchemaLoaded);
    // The idle procedures are unloaded once in the stop cases and not at all when the main entry
    // is missing.
    EXPECT_EQ(dvzfake::calls_of("rcProcUnloadIdle").size(), c.withMain ? 1u : 0u);
  }
}

TEST_F(SchemaLoad, NothingForEntriesReachedThroughAHolder) {
  db.flags |= kConnThroughHolder;
  // The names of such an entry belong to its holder, so the load reports success without a single
  // call.
  EXPECT_EQ(dbSchemaLoad(&db, 4), 0);
  EXPECT_TRUE(dvzfake::calls().empty());
}

class StartupDbs : public DbConnTest {
 public:
  // dbctxNew puts the record on the pending list, so calling this in turn builds the list that the
  // startup connect works through.
  static DbConnectRecord* pending(const char* dbName, const char* type = "") {
    DbConnectRecord* record = dbctxNew();
    record->dbName = dbName;
    record->dbType = type;
    return record;
  }
  static Names stillPending() {
    Names out;
    for (DbConnectRecord* record = dbctxFirst(); record; record = record->next)
      out.push_back(record->dbName);
    return out;
  }
};

TEST_F(StartupDbs, Cases) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> records;  // database name, type
    int result;
    Names connectedAfter;
    Names pendingAfter;
  };
  // Records leave the list as they are dealt with, whether skipped, connected or refused. A
  // failure ends the run with 1: after the refused 13-character name only "stock" is still
  // pending, and "sports", connected before it, stays connected.
  const Case cases[] = {
      {"EmptyList", {}, 0, {}, {}},
      {"UnnamedAndOidRecordsAreSkipped", {{"", ""}, {"DEVEVOZA OID", ""}, {"sports", ""}}, 0, {"sports"}, {}},
      {"RefusedRecordStopsTheList", {{"sports", ""}, {"abcdefghijklm", ""}, {"stock", ""}}, 1, {"sports"}, {"stock"}},
      {"FailedConnectStopsTheList", {{"sports", "SYB10"}, {"stock", ""}}, 1, {}, {"stock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    schema("sports", {{"sports"}});
    schema("stock", {{"stock"}});
    for (const auto& [name, type] : c.records) pending(name, type);
    // Set before each run because it must be found cleared afterwards, even when the list is empty
    // or a connect fails.
    drargs().firstDbSetsCollation = true;
    EXPECT_EQ(drConnectStartupDbs("", -1, 1), c.result);
    EXPECT_EQ(connected(), c.connectedAfter);
    EXPECT_EQ(stillPending(), c.pendingAfter);
    EXPECT_FALSE(drargs().firstDbSetsCollation);
    TearDown();
  }
}

}  // namespace
