// DISCONNECT: deferred while in use, the refusals, the disconnect of every
// database with its pending work, and the dead databases a holder leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbconn_fixture.h"

namespace {

using dvztest::DbConnTest;
using Names = std::vector<std::string>;

class Disconnect : public DbConnTest {
 public:
  // Connects the names in the given order, which also fixes the order of the list and gives the
  // first name the "dictdb" alias. The reset at the end lets a test count only its own calls, so
  // scripts a test needs must come after this helper.
  void connectAll(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      schema(name, {{name}});
      ASSERT_NE(connect(name), nullptr) << name;
    }
    dvzfake::reset();
    scriptNeighbours();
  }
};

TEST_F(Disconnect, DatabaseInUseGoesAtItsLastRelease) {
  connectAll({"sports"});
  // The reference raises the use count to 1, which turns the disconnect below into a deferred one
  // that still returns 0.
  DbCacheEntry* held = connect("sports", "", kConnectReference);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(dbDisconnectByName("sports"), 0);
  EXPECT_EQ(connected(), Names{"sports"});
  // A deferred database stays on the list but can no longer be found by name, so no new user can
  // reach it that way.
  EXPECT_EQ(dbFindByLogicalName("sports"), nullptr);
  EXPECT_TRUE(dvzfake::calls_of("dbdDisconnect").empty());
  // The last release brings the count to 0 and carries out the disconnect that was put off.
  dbReleaseUse(held);
  EXPECT_EQ(connected(), Names{});
  EXPECT_EQ(dvzfake::calls_of("dbdDisconnect").size(), 1u);
}

TEST_F(Disconnect, EnlistedSlotCountsAsAUse) {
  connectAll({"sports"});
  // No reference is taken here: the enlisted slot alone has to make the disconnect a deferred one.
  dvzfake::script("dbSlotEnlisted", 1);
  EXPECT_EQ(dbDisconnectByName("sports"), 0);
  EXPECT_TRUE(entry("sports")->flags & kConnDeferred);
  // A CONNECT before the database went takes it back.
  EXPECT_NE(connect("sports"), nullptr);
  EXPECT_FALSE(entry("sports")->flags & kConnDeferred);
}

TEST_F(Disconnect, UnknownNames) {
  struct Case {
    const char* name;
    std::vector<int64_t> messages;
  };
  // A well-formed name that is not connected gives 1009. A leading digit or an empty name gives
  // 703, and the path gives 1016 followed by 703.
  const Case cases[] = {{"nosuch", {1009}}, {"1bad", {703}}, {"/db/x", {1016, 703}}, {"", {703}}};
  connectAll({"sports"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    EXPECT_EQ(dbDisconnectByName(c.name), -1);
    EXPECT_EQ(messageNumbers(), c.messages);
  }
  EXPECT_EQ(connected(), Names{"sports"});
}

TEST_F(Disconnect, AllReportsFailedPendingWorkAndFreesDeadEntries) {
  connectAll({"a", "b", "c"});
  // The two flags make "a" and "c" take different ways through the walk, while "b" is left as a
  // plain connected database.
  entry("a")->flags |= kConnPendingWork;
  entry("c")->flags |= kConnDead;
  // The session's own pending work, then a's; b's fails.
  dvzfake::script("dbdFlushPending", 0, 2);
  dvzfake::script("dbdFlushPending", 5, 1);
  // The flushes answer 0 for the session, 0 for "a" and 5 for "b". The failure is reported with
  // 1015 and makes the result -1, yet "b" is still disconnected. "a" stays for now with its flag
  // cleared, and the dead "c" is freed.
  EXPECT_EQ(dbDisconnectAll(2), -1);
  EXPECT_EQ(messages(), (std::vector<std::vector<dvzfake::Value>>{{int64_t{1015}, std::string("b")}}));
  EXPECT_EQ(connected(), Names{"a"});
  EXPECT_FALSE(entry("a")->flags & kConnPendingWork);
  EXPECT_EQ(dvzfake::calls_of("dbdFlushPending").size(), 3u);  // the dead one has none
}

TEST_F(Disconnect, AllResetsUseCountsByMode) {
  struct Case {
    int mode;
    bool blocked;
    bool reset;
  };
  // Mode 0 resets the counts here without a block, mode 1 resets them only while dispatch is
  // blocked, and mode 2 keeps them even then.
  const Case cases[] = {{0, false, true}, {1, true, true}, {1, false, false}, {2, true, false}};
  connectAll({"sports"});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " blocked " << c.blocked);
    // Set again in each round, since an earlier mode may have cleared them. "sports" has to
    // survive each call, because its entry is read afterwards.
    entry("sports")->transUseCount = 3;
    entry("sports")->hold = 1;
    dvzfake::reset();
    dvzfake::script("dbDispatchBlocked", c.blocked ? 1 : 0);
    EXPECT_EQ(dbDisconnectAll(c.mode), 0);
    EXPECT_EQ(entry("sports")->transUseCount, c.reset ? 0 : 3);
    EXPECT_EQ(entry("sports")->hold, c.reset ? 0 : 1);
  }
}

TEST_F(Disconnect, DeferredWaitsForUsesThenDropsIdleEntries) {
  connectAll({"a", "b"});
  entry("a")->flags |= kConnDead;
  entry("a")->useCount = 1;
  entry("b")->flags |= kConnPendingWork;
  // The dead "a" still has a use, so the walk answers 1 and both databases stay on the list.
  EXPECT_EQ(dbDisconnectDeferred(), 1);
  EXPECT_EQ(connected(), (Names{"a", "b"}));
  entry("a")->useCount = 0;
  // With the use gone the dead entry is freed. "b" had pending work, so it loses only that flag
  // and stays connected.
  EXPECT_EQ(dbDisconnectDeferred(), 0);
  EXPECT_EQ(connected(), Names{"b"});
  EXPECT_FALSE(entry("b")->flags & kConnPendingWork);
}

TEST_F(Disconnect, HolderTakesItsDescribedDatabasesWithIt) {
  schema("hold", {{"hold"}, {"remote", "ODBC"}});
  ASSERT_NE(connect("hold"), nullptr);
  DbCacheEntry* remote = connect("remote", "ODBC", kConnectReference);
  ASSERT_NE(remote, nullptr);
  dvzfake::reset();
  scriptNeighbours();
  // The remote database's reference is a use of its holder too: only marked.
  EXPECT_EQ(dbDisconnectByName("hold"), 0);
  ASSERT_EQ(connected(), (Names{"hold", "remote"}));
  // Clears the holder's count by hand while the use of "remote" stays at 1, so the marked holder
  // can go before the database it describes.
  entry("hold")->useCount = 0;
  dbDropIfIdle(entry("hold"));
  EXPECT_EQ(dvzfake::calls_of("dbdDisconnect").size(), 2u);  // the remote's slot and its own
  ASSERT_EQ(connected(), Names{"remote"});
  EXPECT_TRUE(entry("remote")->flags & kConnDead);
  // The entry outlives its holder because it is in use, so its pointers are cleared rather than
  // left aimed at what went with "hold".
  EXPECT_EQ(entry("remote")->main, nullptr);
  EXPECT_EQ(entry("remote")->holder, nullptr);
  // Still in use: kept; once unused, the next walk frees it.
  schema("sports", {{"sports"}});
  ASSERT_NE(connect("sports"), nullptr);
  EXPECT_EQ(connected(), (Names{"remote", "sports"}));
  entry("remote")->useCount = 0;
  // Connecting a name that is already connected is enough to run the walk that frees the unused
  // dead entry.
  ASSERT_NE(connect("sports"), nullptr);
  EXPECT_EQ(connected(), Names{"sports"});
}

// Freeing a connected database writes a "CONN" line when the log manager's
// level is above 1 and the slot has a connection number.
TEST_F(Disconnect, FreeWritesAConnLineByLevelAndConnectionNumber) {
  struct Case {
    int level;
    int number;
    std::vector<dvzfake::Value> line;  // empty: none
  };
  // Number 5 gives 9545 with the number as an argument, and 0 gives 9544 without it. A negative
  // number, or level 1, gives no line.
  const Case cases[] = {
      {2, 5, {std::string("CONN"), int64_t{9545}, std::string("sports"), int64_t{5}}},
      {2, 0, {std::string("CONN"), int64_t{9544}, std::string("sports")}},
      {2, -1, {}},
      {1, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " number " << c.number);
    // The previous round disconnected "sports", so it is connected anew. The two scripts follow
    // because connectAll resets them.
    connectAll({"sports"});
    dvzfake::script("lgLevel", c.level);
    dvzfake::script("dbdConnectionNumber", c.number);
    EXPECT_EQ(dbDisconnectByName("sports"), 0);
    auto lines = dvzfake::calls_of("lgMessage");
    EXPECT_EQ(lines.empty() ? std::vector<dvzfake::Value>{} : lines[0].args, c.line);
  }
}

TEST_F(Disconnect, QualifiedTableNamesResolveToTheDatabasesHoldingThem) {
  connectAll({"a", "b", "c"});
  DbCacheEntry* found[4] = {};
  // a and c hold the table.
  dvzfake::script("bufCreateQuery", 0, 1);
  // The databases are asked in connect order, and 0 means that the table is there: 0 for "a", 1
  // for "b", 0 for "c" gives two matches.
  dvzfake::script("bufCreateQuery", 1, 1);
  dvzfake::script("bufCreateQuery", 0, 1);
  EXPECT_EQ(dbResolveQualified("customer", nullptr, found, 4), 2);
  EXPECT_EQ(found[0], entry("a")->main);
  EXPECT_EQ(found[1], entry("c")->main);
  EXPECT_EQ(found[2], nullptr);
  dvzfake::script("bufCreateQuery", 1, 1);
  // With a qualifier only "b" is asked. Its miss gives 0, and the entry left in found[0] by the
  // earlier call must be cleared.
  EXPECT_EQ(dbResolveQualified("customer", "b", found, 4), 0);
  EXPECT_EQ(found[0], nullptr);
  // The qualifier may be an alias: "dictdb" stands for "a", the first database connected.
  EXPECT_EQ(dbResolveQualified("customer", "dictdb", found, 4), 1);
  EXPECT_EQ(found[0], entry("a")->main);
  EXPECT_EQ(dbFindByNumber(entry("b")->slot), entry("b"));
}

}  // namespace
