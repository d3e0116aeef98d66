// CONNECT over the scripted schema cache and dispatch layer: reuse of a
// connected name, databases that a schema holder describes, type and stamp
// clashes, the refusals, and the aliases a connect creates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbconn_fixture.h"
#include "devevoza/support/condition.h"

namespace {

using dvztest::CacheSpec;
using dvztest::DbConnTest;
using Aliases = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

class Connect : public DbConnTest {
 public:
  // "hold" describes "remote" (served through it, ODBC) and "own" (a
  // database with a connection of its own).
  void holderSchemas() {
    // The connect of "own" reads a schema list of its own, so "own" gets a second script here.
    // "remote" has only the line in the list of "hold", since its names come from there.
    schema("hold", {{"hold"}, {"remote", "ODBC"}, {"own", "DEVEVOZA", kCacheOwnConnection}});
    schema("own", {{"own"}});
  }
};

// One row of the table below: what is connected first, the call under test, and what must be seen
// afterwards. Connect.Cases runs each row from a fresh fixture, so no row may count on an earlier
// one.
struct ConnectCase {
  const char* name;
  // Null when the case starts with nothing connected. What this step records is dropped before act
  // runs, so it never counts against the expected messages or calls.
  std::function<void(Connect&)> before;   // connects what the case needs first
  std::function<DbCacheEntry*(Connect&)> act;
  // The exact message numbers in the order they are raised; an empty list means that the call must
  // stay silent.
  std::vector<int64_t> messages;
  bool found;
  Names connectedAfter;
  // Left null when the result, the messages and the connected names already say enough. It also
  // runs for refused connects, where its entry argument is null, so those checks must not use the
  // pointer.
  std::function<void(Connect&, DbCacheEntry*)> check = nullptr;
};

// The stamps are named objects because connect takes a pointer to a stamp: a literal could not be
// passed, and a null pointer stands for no stamp.
const int64_t kStamp7 = 7;
const int64_t kStamp8 = 8;

// Connects "sports" with stamp 7. As the first database it also receives the alias "dictdb", which
// several cases rely on. A failed ASSERT leaves only this helper, so the case itself would still
// go on after it.
void connectSports(Connect& t) {
  t.schema("sports", {{"sports", "DEVEVOZA", 0, kStamp7}});
  ASSERT_NE(t.connect("sports"), nullptr);
}
// The order matters: "hold" has to be connected before "remote", because the ODBC name is found
// through the schema of a connected holder.
void connectHolderAndRemote(Connect& t) {
  t.schema("hold", {{"hold"}, {"remote", "ODBC"}});
  ASSERT_NE(t.connect("hold"), nullptr);
  ASSERT_NE(t.connect("remote", "ODBC"), nullptr);
}

const ConnectCase kConnectCases[] = {
    {"ConnectedNameWithFlag1ReportsAndReturnsIt", connectSports,
     [](Connect& t) { return t.connect("sports", "", kConnectReportExisting); }, {1012}, true,
     {"sports"},
     [](Connect& t, DbCacheEntry* found) { EXPECT_EQ(found, t.entry("sports")->main); }},
    {"AliasWithoutARecordReachesItsDatabase", connectSports,
     [](Connect&) { return dbConnectLogical(nullptr, 0, -1, 0, "DICTDB", "", "", nullptr); }, {},
     true, {"sports"},
     [](Connect& t, DbCacheEntry* found) { EXPECT_EQ(found, t.entry("sports")->main); }},
    {"RecordAskingToWaitForTheServerMarksTheCacheEntry", nullptr,
     [](Connect& t) {
       // The schema gives no type here, so that the type name checked below has to be filled in by
       // the connect.
       t.schema("sports", {{"sports", ""}});
       DbConnectRecord* record = dbctxNew();
       // The record is taken off the pending list, so it reaches the connect only as an argument.
       dbctxUnlink(record);
       record->logicalName = "sports";
       // This bit of the record has to come out as kCacheWaitForServer on the returned cache
       // entry.
       record->modeFlags = 0x01;
       return dbConnectLogical(record, 0, -1, 0, "sports", "", "", nullptr);
     },
     {}, true, {"sports"},
     [](Connect&, DbCacheEntry* found) {
       EXPECT_TRUE(found->flags & kCacheWaitForServer);
       EXPECT_STREQ(found->typeName, "DEVEVOZA");  // the entry's type
     }},
    {"ConnectedNameWithFlag2TakesAUseOfItAndItsHolder", connectHolderAndRemote,
     [](Connect& t) { return t.connect("remote", "", kConnectReference); }, {}, true,
     {"hold", "remote"},
     [](Connect& t, DbCacheEntry*) {
       // The setup connected both without a reference, so one referencing connect takes both
       // counts to 1. The use on the holder keeps it from going while the database served through
       // it is in use.
       EXPECT_EQ(t.entry("remote")->useCount, 1);
       EXPECT_EQ(t.entry("hold")->useCount, 1);
     }},
    {"NameDescribedByAHolderIsLinkedToIt",
     [](Connect& t) {
       t.holderSchemas();
       ASSERT_NE(t.connect("hold"), nullptr);
     },
     [](Connect& t) { return t.connect("remote", "ODBC", kConnectReference); }, {}, true,
     {"hold", "remote"},
     [](Connect& t, DbCacheEntry* found) {
       DbConnEntry* remote = t.entry("remote");
       // Masking with both flags also proves that kConnManaged is clear: an entry reached through
       // a holder is not a managed connection.
       EXPECT_EQ(remote->flags & (kConnThroughHolder | kConnManaged), kConnThroughHolder);
       EXPECT_EQ(remote->holder, t.entry("hold"));
       EXPECT_EQ(found->connection, remote);
       EXPECT_STREQ(found->logicalName, "remote");
       EXPECT_EQ(t.entry("hold")->useCount, 1);
       EXPECT_EQ(remote->useCount, 1);
     }},
    {"HolderEntryMarkedOwnConnectsOnItsOwn",
     [](Connect& t) {
       t.holderSchemas();
       ASSERT_NE(t.connect("hold"), nullptr);
     },
     [](Connect& t) { return t.connect("own"); }, {}, true, {"hold", "own"},
     [](Connect& t, DbCacheEntry* found) {
       DbConnEntry* own = t.entry("own");
       // Three flags are masked and two expected, so a connection of its own must not be marked as
       // going through a holder as well.
       EXPECT_EQ(own->flags & (kConnManaged | kConnOwn | kConnThroughHolder), kConnManaged | kConnOwn);
       EXPECT_EQ(own->holder, nullptr);
       EXPECT_EQ(found, own->cacheList);
       // "own" has no holder to take a use of, so the count of "hold" stays at 0 although "hold"
       // describes it.
       EXPECT_EQ(t.entry("hold")->useCount, 0);
     }},
    {"TwoHolderTypesDoNotClash", connectHolderAndRemote,
     [](Connect& t) { return t.connect("remote", "MSSQLSRV"); }, {}, true, {"hold", "remote"}},
    {"DevevozaAgainstAHolderTypeClashes", connectHolderAndRemote,
     [](Connect& t) { return t.connect("remote", "DEVEVOZA"); }, {869, 916}, false,
     {"hold", "remote"},
     [](Connect&, DbCacheEntry*) {
       // The first element is the message number and the rest are its arguments. The type reported
       // is ODBC, that of the connected entry, not the DEVEVOZA that was asked for.
       EXPECT_EQ(DbConnTest::messages()[0],
                 (std::vector<dvzfake::Value>{int64_t{869}, std::string("remote"), std::string("remote"),
                                              std::string("ODBC")}));
     }},
    {"DescribedNameOfAnotherTypeClashes",
     [](Connect& t) {
       // Here "remote" is only described and not connected. The clash must be found from the
       // description alone, and the refused name must not join the connected list.
       t.holderSchemas();
       ASSERT_NE(t.connect("hold"), nullptr);
     },
     [](Connect& t) { return t.connect("remote", "DEVEVOZA"); }, {869, 916}, false, {"hold"}},
    {"DifferingStampIsRefused", connectSports,
     [](Connect& t) { return t.connect("sports", "", 0, &kStamp8); }, {954}, false, {"sports"}},
    {"SameStampIsAccepted", connectSports,
     [](Connect& t) { return t.connect("sports", "", 0, &kStamp7); }, {}, true, {"sports"}},
    {"NameOf33CharactersIsRefused", nullptr,
     [](Connect& t) { return t.connect("abcdefghijklmnopqrstuvwxyz0123456"); }, {696}, false, {}},
    {"EmptyNameIsRefused", nullptr, [](Connect& t) { return t.connect(""); }, {858}, false, {}},
    {"NoRecordAndNoHolderIsRefused", connectSports,
     [](Connect&) { return dbConnectLogical(nullptr, 0, -1, 0, "nowhere", "", "nowhere", nullptr); },
     {1006}, false, {"sports"}},
    {"RegisteredForeignTypeNeedsAHolder", nullptr,
     [](Connect& t) {
       // Makes the type lookup report a known type, so the refusal is 1008 for the lacking holder.
       // Without this script the same call ends with 1416, as the next case shows.
       dvzfake::script("dbtypeFind", 1);
       return t.connect("sy", "SYB10");
     },
     {1008}, false, {}},
    {"UnknownTypeIsRefused", nullptr, [](Connect& t) { return t.connect("sy", "SYB10"); }, {1416},
     false, {}},
    {"NameTakenByAnAliasIsRefused", connectSports,
     [](Connect& t) { return t.connect("dictdb"); }, {983}, false, {"sports"}},
    {"TwoCacheEntriesWithTheNewNameDisconnectIt", connectSports,
     [](Connect& t) {
       // The doubled name shows only once the new schema has been read. By then the slot is
       // connected, so the refusal has to disconnect it again, which the check counts.
       t.schema("dup", {{"dup"}, {"dup"}});
       return t.connect("dup");
     },
     {4612}, false, {"sports"},
     [](Connect&, DbCacheEntry*) { EXPECT_EQ(dvzfake::calls_of("dbdDisconnect").size(), 1u); }},
    {"CacheEntryNamedLikeAnAliasDisconnectsIt", connectSports,
     [](Connect& t) {
       // "dictdb" is already an alias of "sports", so a described database of that name would make
       // the name ambiguous. The message is the same 983 as for connecting to "dictdb" directly.
       t.schema("other", {{"other"}, {"dictdb"}});
       return t.connect("other");
     },
     {983}, false, {"sports"}},
    {"SchemaWithoutItsMainEntryIsRefused", nullptr, [](Connect& t) { return t.connect("bare"); },
     {857}, false, {}},
    {"FailedSlotConnectLeavesNothing", connectHolderAndRemote,
     [](Connect& t) {
       // An action can script the result of the very call that runs it. The empty one adds no
       // result, which leaves the -1 queued next as the answer to this one call.
       dvzfake::script_action("dbConnectSlot", [] {});
       dvzfake::script("dbConnectSlot", -1, 1);
       return t.connect("fresh");
     },
     {}, false, {"hold", "remote"}},
    {"PhysicalNameOfAnotherSlotClashes", nullptr,
     [](Connect& t) {
       t.schema("sports", {{"sports"}});
       // The slot reports a physical name that does not match the requested database, so the
       // connect is refused and nothing stays connected.
       dvzfake::script_text("dbSlotPhysicalName", "/db/other");
       return t.connect("sports");
     },
     {1018}, false, {}},
    {"LockStateStopRefusesTheConnect", nullptr,
     [](Connect& t) {
       // A type whose connect loads no schema yet.
       dvzfake::script_action("dbConnectSlot", [] {});
       // The connect gets slot 5 and then -1218 from the lock-state read that kSlotReadLockState
       // asks for. The stop has to undo the slot: the check wants slot 5 pushed as current, one
       // pop and one disconnect.
       dvzfake::script("dbConnectSlot", 5, 1);
       dvzfake::script("dbdReadLockState", -1218);
       return t.connect("sports", "", 0, nullptr, kSlotReadLockState);
     },
     {}, false, {},
     [](Connect&, DbCacheEntry*) {
       EXPECT_EQ(dvzfake::calls_of("dbPushCurrent").at(0).args[0], dvzfake::Value{int64_t{5}});
       EXPECT_EQ(dvzfake::calls_of("dbPopCurrent").size(), 1u);
       EXPECT_EQ(dvzfake::calls_of("dbdDisconnect").size(), 1u);
     }},
    {"UnusableConnectionInUseRaisesTheSoftInterrupt", connectSports,
     [](Connect& t) {
       // The use is added by hand. State 3 makes the connection unusable, but one in use cannot be
       // replaced, so the connect returns null and raises the soft interrupt instead.
       ++t.entry("sports")->useCount;
       dvzfake::script("dbdDatabaseState", 3);
       return t.connect("sports");
     },
     {}, false, {"sports"},
     [](Connect&, DbCacheEntry*) {
       // Only the one bit is compared, as the word can hold other conditions.
       EXPECT_EQ(ConditionWord.load() & kCondSoftInterrupt, kCondSoftInterrupt);
       // ConditionWord is global, so the bit is cleared here to keep it from reaching the cases
       // and tests that follow.
       ConditionWord.store(0);
     }},
    {"UnusableIdleConnectionIsMadeAnew", connectSports,
     [](Connect& t) {
       // State 3 is scripted for one call only, so just the first look at the connection finds it
       // unusable. "sports" was on slot 1; the old connection is dropped and the new one takes
       // slot 2.
       dvzfake::script("dbdDatabaseState", 3, 1);
       return t.connect("sports");
     },
     {}, true, {"sports"},
     [](Connect& t, DbCacheEntry*) {
       EXPECT_EQ(dvzfake::calls_of("dbdDisconnect").size(), 1u);
       EXPECT_EQ(t.entry("sports")->slot, 2);
     }},
};

TEST_F(Connect, Cases) {
  for (const ConnectCase& c : kConnectCases) {
    SCOPED_TRACE(c.name);
    // gtest still runs its own SetUp and TearDown around the whole loop, so both have to bear
    // being called more than once in a row.
    SetUp();
    // Slot numbers restart in each case; otherwise a check that names a slot, such as slot 2 after
    // a reconnect, would depend on the cases before it.
    nextSlot = 1;
    if (c.before) c.before(*this);
    // Drops the messages and calls of the setup so that only act is measured. The reset takes the
    // scripts away too, which is why the neighbours are scripted again before act.
    dvzfake::reset();
    scriptNeighbours();
    DbCacheEntry* found = c.act(*this);
    EXPECT_EQ(messageNumbers(), c.messages);
    EXPECT_EQ(found != nullptr, c.found);
    EXPECT_EQ(connected(), c.connectedAfter);
    if (c.check) c.check(*this, found);
    TearDown();
  }
}

TEST_F(Connect, FirstDatabaseIsDictdbAndAMenuMakesFtdb) {
  schema("sports", {{"sports"}});
  schema("menus", {{"menus"}});
  schema("more", {{"more"}});
  // Both names count as menu databases, but "ftdb" goes to the first one connected: "more" must
  // leave it on "menus".
  menuDatabases = {"menus", "more"};
  ASSERT_NE(connect("sports"), nullptr);
  EXPECT_EQ(aliases(), (Aliases{{"dictdb", "sports"}}));
  ASSERT_NE(connect("menus"), nullptr);
  ASSERT_NE(connect("more"), nullptr);
  EXPECT_EQ(aliases(), (Aliases{{"dictdb", "sports"}, {"ftdb", "menus"}}));
  // The lookup goes through the alias, ignoring case and the trailing blank, and gives the
  // connection entry. dbFindNameGlobal below gives the cache entry instead, hence the comparison
  // with main.
  EXPECT_EQ(dbFindByLogicalName("FTDB "), entry("menus"));
  EXPECT_EQ(dbFindNameGlobal("dictdb"), entry("sports")->main);
}

TEST_F(Connect, NamesCompareWithoutCaseAndTrailingBlanks) {
  schema("sports", {{"sports"}});
  DbCacheEntry* first = connect("sports");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(connect("SPORTS  ", "", kConnectReportExisting), first);
  EXPECT_EQ(messageNumbers(), (std::vector<int64_t>{1012}));
  EXPECT_EQ(connected(), (Names{"sports"}));
}

TEST_F(Connect, TempTableDatabaseStaysOffTheListAndIsMadeOnce) {
  schema("VUDURURER", {{"VUDURURER", ""}});
  DbCacheEntry* names = dbConnectLogical(nullptr, 0, -1, 0, "VUDURURER", "VUDURURER", "", nullptr);
  ASSERT_NE(names, nullptr);
  ASSERT_NE(dbTempTablesEntry(), nullptr);
  EXPECT_TRUE(dbTempTablesEntry()->flags & kConnTempTables);
  // Although it is the first database connected here, it neither joins the list nor receives the
  // "dictdb" alias.
  EXPECT_EQ(connected(), Names{});
  EXPECT_EQ(aliases(), Aliases{});
  EXPECT_EQ(dbCurrentNames(), names);
  // The schema of the temp-table database is not read from meta-schema tables.
  EXPECT_TRUE(dvzfake::calls_of("bufOpenQuery").empty());
  // The second connect has to find the existing entry, so the slot connect is still counted once.
  EXPECT_EQ(dbConnectLogical(nullptr, 0, -1, 0, "VUDURURER", "VUDURURER", "", nullptr), names);
  EXPECT_EQ(dvzfake::calls_of("dbConnectSlot").size(), 1u);
  // A name of one blank gives the session database, while an empty name is refused with 858 in the
  // table above.
  EXPECT_EQ(dbConnectLogical(nullptr, 0, -1, 0, " ", "", "", nullptr), dbCreateSessionDb());
}

struct AliasCase {
  const char* name;
  const char* alias;
  const char* logical;
  // When not 0, the target has to be connected already, or the call fails with 1660 and leaves the
  // aliases alone.
  int mustExist;
  int result;
  std::vector<int64_t> messages;
  Aliases after;
};

// Each row starts from the single alias "dictdb" for "sports". "stock" is never connected, so
// redirecting "dictdb" to it works only because mustExist is 0.
const AliasCase kAliasCases[] = {
    {"NewAlias", "crm", "sports", 1, 0, {}, {{"dictdb", "sports"}, {"crm", "sports"}}},
    {"ExistingAliasIsRedirected", "dictdb", "stock", 0, 0, {}, {{"dictdb", "stock"}}},
    {"AliasThatIsADatabaseName", "sports", "stock", 0, -1, {389}, {{"dictdb", "sports"}}},
    {"AliasOfItsOwnNameCreatesNothing", "stock", "stock", 0, 0, {}, {{"dictdb", "sports"}}},
    {"MustExistWithoutTheDatabase", "crm", "missing", 1, -1, {1660}, {{"dictdb", "sports"}}},
    {"RedirectMustExistWithoutTheDatabase", "dictdb", "missing", 1, -1, {1660},
     {{"dictdb", "sports"}}},
    {"WithoutMustExistTheDatabaseMayCome", "crm", "later", 0, 0, {},
     {{"dictdb", "sports"}, {"crm", "later"}}},
};

TEST_F(Connect, CreateAlias) {
  for (const AliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    schema("sports", {{"sports"}});
    ASSERT_NE(connect("sports"), nullptr);
    // Forgets the connect, so that the messages compared are those of dbCreateAlias alone.
    dvzfake::reset();
    EXPECT_EQ(dbCreateAlias(c.alias, c.logical, c.mustExist), c.result);
    EXPECT_EQ(messageNumbers(), c.messages);
    EXPECT_EQ(aliases(), c.after);
    TearDown();
  }
}

}  // namespace
