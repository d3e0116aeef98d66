// Choosing key columns and downgrading the cursor, over the recording fake
// back end: which catalog calls the cursor library makes for a table's
// special columns, unique indexes and primary key, which keys it takes, and
// that the connection's cache answers a second query.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_catalog.h"
#include "recording_backend.h"
#include "tests/support/log_capture.h"
#include "scrs/cursor_context.h"
#include "odbc/attr_values.h"
#include "scrs/key_columns.h"
#include "scrs/select_list.h"
#include "scrs/sql_analyser.h"
#include "scrs/wrap.h"

namespace {

using fake::catalog_of;
using fake::make;
using fake::Row;
using fake::TableScript;

// Each test runs on one scripted connection and one statement. Tests that need another catalog
// call TearDown and start themselves; the framework's own TearDown then releases the last pair.
class KeyChoice : public ::testing::Test {
 protected:
  void SetUp() override { start(fake::CatalogAnswer{}); }
  // A fresh connection (the key cache lives with it) on a server that
  // folds unquoted names to lower case and quotes with '"'.
  void start(fake::CatalogAnswer catalog, const std::string& user = "") {
    // The reset comes first, as it would otherwise wipe the answers set below, and those are in
    // place before the connection is opened.
    fake::reset();
    if (!user.empty()) fake::script().texts[0x2104002F] = user;  // SQL_USER_NAME
    fake::script().numbers[0x2204001C] = 2;  // identifier case: lower
    fake::script().numbers[0x2204005D] = 3;  // quoted identifier case: sensitive
    fake::script().texts[0x2104001D] = "\"";
    fake::script().catalog = std::move(catalog);
    connection = fake::connect(ops, fake::open_server());
    statement = fake::alloc_statement(ops, connection);
    // ASSERT_NE returns from the function on failure, which is why start has to return void.
    ASSERT_NE(statement, 0u);
  }
  void TearDown() override {
    // The script is emptied first, and the statement goes before the connection it belongs to.
    fake::script() = fake::Script{};
    ops.DRV_FreeStmt(statement);
    ops.DRV_Disconnect(connection);
  }
  // The reference belongs to the current statement, so it must be fetched again after start has
  // replaced that statement.
  CursorContext& context() { return *Backend_Statement(statement)->cursor; }
  // Prepares text on a keyset-driven lock cursor; the catalog calls made.
  int prepare(const char* text, std::vector<std::string>* calls) {
    // The requested cursor is set on every call because an earlier prepare may have left the state
    // downgraded to static.
    context().state.cursorType = SCS_KEYSET_DRIVEN;
    context().state.concurrency = SCS_LOCK;
    fake::calls().clear();
    int rc = ops.DRV_Prepare(statement, text);
    for (const fake::Call& c : fake::calls()) {
      // Only slots 26 to 33 are kept. Slot 34, the table lookup, is dropped, so the expected lists
      // show just the calls that look for keys.
      if (c.slot < 26 || c.slot > 34 || c.slot == 34) continue;
      // Slots are added to the caller's list, which is not cleared first.
      calls->push_back(std::to_string(c.slot));
    }
    return rc;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> names;
    // A null list yields no names, the same as an empty one, so a downgraded cursor compares equal
    // to an empty expectation.
    const VArray* list = context().keyset->keyColumns;
    for (int32_t i = 0; list && i < list->count; ++i) {
      const KeyColumn& k = VArray_Item<KeyColumn>(list, i);
      names.push_back(std::string(k.names[KEY_TABLE]) + "." + k.names[KEY_COLUMN] + ":" +
                      std::to_string(k.sqlType));
    }
    return names;
  }
  const DriverOps& ops = fake::wrapped();
  BackendHandle connection = 0, statement = 0;
};

TEST_F(KeyChoice, CatalogScriptsGiveTheKeysAndTheCalls) {
  struct Case {
    const char* name;
    const char* sql;
    std::map<std::string, TableScript> tables;
    std::vector<std::string> keys;   // table.column:SQL type, quoted as the server quotes
    std::vector<std::string> calls;  // 31 special columns, 32 statistics, 28 primary key, 26 columns
    bool downgraded;
  };
  // Each table script lists special columns, unique indexes, primary key and nullable columns, in
  // that order. The search stops at the first usable source: 31, then 32 with one 26 for each
  // index column tried, then 28. In the third case the index (n, m) costs two column calls and
  // fails on m, and a third call accepts u, so 28 is never reached.
  const Case cases[] = {
      {"special columns only", "SELECT * FROM t", {{"t", {{"id"}, {{"a"}}, {"c"}, {}}}},
       {"\"t\".\"id\":4"}, {"31"}, false},
      {"unique index (a, b) before the primary key (c)", "SELECT * FROM t",
       {{"t", {{}, {{"a", "b"}}, {"c"}, {}}}},
       {"\"t\".\"a\":12", "\"t\".\"b\":12"}, {"31", "32", "26", "26"}, false},
      {"an index with a nullable column is no key", "SELECT * FROM t",
       {{"t", {{}, {{"n", "m"}, {"u"}}, {"c"}, {"m"}}}},
       {"\"t\".\"u\":12"}, {"31", "32", "26", "26", "26"}, false},
      {"only nullable indexes: the primary key", "SELECT * FROM t",
       {{"t", {{}, {{"n"}}, {"c"}, {"n"}}}},
       {"\"t\".\"c\":12"}, {"31", "32", "26", "28", "26"}, false},
      {"no key at all: static read-only", "SELECT * FROM t", {{"t", {}}}, {}, {"31", "32", "28"},
       true},
      {"two tables, keys from each in FROM order", "SELECT * FROM t, u",
       {{"t", {{"id"}, {}, {}, {}}}, {"u", {{}, {}, {"k"}, {}}}},
       {"\"t\".\"id\":4", "\"u\".\"k\":12"}, {"31", "31", "32", "28", "26"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new connection, since the cache of the previous one would answer for
    // table t without any catalog call.
    TearDown();
    start(catalog_of(c.tables));
    std::vector<std::string> calls;
    ASSERT_EQ(prepare(c.sql, &calls), 0);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(keys(), c.keys);
    EXPECT_EQ(context().state.cursorType, c.downgraded ? SCS_STATIC : SCS_KEYSET_DRIVEN);
    EXPECT_EQ(context().state.concurrency, c.downgraded ? SCS_READ_ONLY : SCS_LOCK);
    EXPECT_EQ((context().flags & SCX_DOWNGRADED) != 0, c.downgraded);
  }
}

TEST_F(KeyChoice, SecondQueryOnTheSameTablesTakesTheCachedKeys) {
  TearDown();
  start(catalog_of({{"t", {{}, {{"a"}}, {}, {}}}}));
  std::vector<std::string> first, second, other;
  ASSERT_EQ(prepare("SELECT a FROM t", &first), 0);
  EXPECT_EQ(first, (std::vector<std::string>{"31", "32", "26"}));
  // T folds to t, so the different text and spelling still find the cached keys.
  ASSERT_EQ(prepare("SELECT a, b FROM T WHERE a > 1", &second), 0);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(keys(), std::vector<std::string>{"\"t\".\"a\":12"});
  // Another statement of the connection shares the cache.
  BackendHandle again = fake::alloc_statement(ops, connection);
  fake::calls().clear();
  // The new statement has its own cursor state, so the type is set here; prepare works only on the
  // fixture's statement.
  Backend_Statement(again)->cursor->state.cursorType = SCS_KEYSET_DRIVEN;
  ASSERT_EQ(ops.DRV_Prepare(again, "SELECT * FROM t"), 0);
  EXPECT_TRUE(fake::calls_of(31).empty());
  // TearDown frees only the fixture's statement, so this one has to go before the connection is
  // closed.
  ops.DRV_FreeStmt(again);
}

TEST_F(KeyChoice, DowngradeLastsForOnePreparedText) {
  TearDown();
  start(catalog_of({{"t", {}}, {"k", {{"id"}, {}, {}, {}}}}));
  std::vector<std::string> calls;
  ASSERT_EQ(prepare("SELECT * FROM t", &calls), 0);
  EXPECT_EQ(context().state.cursorType, SCS_STATIC);
  // The next prepare asks the back end for the requested cursor again.
  fake::calls().clear();
  // Called directly because the prepare helper would set the cursor type itself and hide whether
  // the library restored the requested one.
  ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT * FROM k"), 0);
  const auto options = fake::calls_of(1);
  // Guards the two indexed reads below, which would run past a shorter list.
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(options[0].args[1], fake::arg(uint64_t{0x32030006}));
  EXPECT_EQ(options[1].args[1], fake::arg(uint64_t{0x32030007}));
  EXPECT_EQ(context().state.cursorType, SCS_KEYSET_DRIVEN);
  EXPECT_EQ(context().state.concurrency, SCS_LOCK);
  EXPECT_EQ(context().flags & SCX_DOWNGRADED, 0);
}

TEST_F(KeyChoice, RefusalsAndStatementsRunAsTheyAre) {
  TearDown();
  start(catalog_of({{"t", {{"id"}, {}, {}, {}}}}));
  struct Case {
    const char* sql;
    int32_t cursorType;
    int result;
    bool downgraded;
  };
  // The same text can fail or be downgraded depending on the cursor: GROUP BY is refused with 88
  // for a keyset-driven cursor but runs as static for a dynamic one. The outer join is refused for
  // dynamic cursors without a downgrade and accepted for static ones. Calls and CREATE TABLE run
  // as static whatever was asked for.
  const Case cases[] = {
      {"SELECT a FROM t GROUP BY a", SCS_KEYSET_DRIVEN, 88, false},
      {"SELECT a FROM t UNION SELECT a FROM t", SCS_KEYSET_DRIVEN, 89, false},
      {"SELECT a FROM t GROUP BY a", SCS_DYNAMIC, 0, true},
      {"SELECT a FROM t UNION SELECT a FROM t", SCS_DYNAMIC, 0, true},
      {"SELECT a FROM t LEFT OUTER JOIN t x ON t.a = x.a", SCS_DYNAMIC, 153, false},
      {"SELECT a FROM t LEFT OUTER JOIN t x ON t.a = x.a", SCS_STATIC, 0, false},
      {"SELECT 1", SCS_KEYSET_DRIVEN, 172, false},
      {"SELECT a + 1, a FROM t ORDER BY 1", SCS_KEYSET_DRIVEN, 99, false},
      {"SELECT a FROM missing", SCS_KEYSET_DRIVEN, 10, false},
      {"{call p}", SCS_KEYSET_DRIVEN, 0, true},
      {"CREATE TABLE x (a integer)", SCS_DYNAMIC, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // All cases share one statement, so the request is renewed each time. The flag must also clear
    // itself: the refused join follows a downgraded UNION and expects no downgrade.
    context().state.cursorType = c.cursorType;
    context().state.concurrency = SCS_LOCK;
    EXPECT_EQ(ops.DRV_Prepare(statement, c.sql), c.result);
    EXPECT_EQ((context().flags & SCX_DOWNGRADED) != 0, c.downgraded);
    if (c.downgraded) {
      EXPECT_EQ(context().state.cursorType, SCS_STATIC);
    }
  }
}

TEST_F(KeyChoice, ExecuteWithoutPrepareIsRefused) {
  kv::test::LogCapture log;
  fake::calls().clear();
  // The fixture's statement has not been prepared yet. The refusal must come from the library
  // itself, so slot 13 of the back end stays uncalled.
  EXPECT_EQ(ops.DRV_Execute(statement), 22);
  EXPECT_TRUE(fake::calls_of(13).empty());
  EXPECT_TRUE(log.logged("execute without prior prepare"));
}

TEST_F(KeyChoice, DynamicCursorsCountTheirOrderingColumns) {
  TearDown();
  // The fifth list names all columns of the table, which lets x be found although it is in no key.
  start(catalog_of({{"t", {{}, {{"k1", "k2"}}, {}, {}, {"k1", "k2", "x"}}}}));
  struct Case {
    const char* sql;
    int32_t count;
  };
  // ORDER BY k2, k1, x has both keys within its first two items, so x adds nothing and the count
  // is 2. ORDER BY x, k1 leaves out k2, so the two keys and x make 3.
  const Case cases[] = {
      {"SELECT * FROM t", 2},                        // the key columns
      {"SELECT * FROM t ORDER BY k2, k1, x", 2},     // every key named: up to the last one
      {"SELECT * FROM t ORDER BY x, k1", 3},         // k2 unnamed: keys and the other item
      {"SELECT * FROM t ORDER BY y", -15},           // no such column: 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    context().state.cursorType = SCS_DYNAMIC;
    context().state.concurrency = SCS_READ_ONLY;
    // A negative count stands for a refused prepare and holds the error code with its sign turned:
    // -15 expects 15.
    ASSERT_EQ(ops.DRV_Prepare(statement, c.sql), c.count < 0 ? -c.count : 0);
    if (c.count >= 0) {
      EXPECT_EQ(context().orderingColumns, c.count);
    }
  }
}

TEST_F(KeyChoice, ATableUnderTwoOwnersResolvesToTheUsers) {
  for (const char* user : {"me", "nobody"}) {
    SCOPED_TRACE(user);
    const std::string name = user;
    TearDown();
    // Only the table lookup is answered specially; other slots go to the ordinary catalog. The
    // second text is the owner pattern, so "%" finds both owners and a name finds only its own
    // row. The retry with the user name therefore gives one row for "me" and none for "nobody",
    // which ends in 97.
    start([](int slot, const std::vector<std::string>& texts) -> std::optional<fake::Result> {
      if (slot != 34) return catalog_of({{"t", {{"id"}, {}, {}, {}}}})(slot, texts);
      std::vector<Row> rows;
      for (const char* owner : {"app", "me"})
        if (texts[1] == "%" || texts[1] == owner) rows.push_back({std::nullopt, owner, "t", "TABLE", ""});
      return make({0, 0, 0, 0, 0}, rows);
    }, name);
    // The capture has to exist before the prepare, which writes the messages.
    kv::test::LogCapture log;
    std::vector<std::string> calls;
    ASSERT_EQ(prepare("SELECT id FROM t", &calls), name == "me" ? 0 : 97);
    EXPECT_TRUE(log.logged("Duplicate table name (t)"));
    EXPECT_TRUE(log.logged("Trying current username (" + name + ") as owner qualifier."));
    if (name == "me") {
      // The owner that was found is stored in the table reference, quoted as the server quotes
      // names.
      EXPECT_STREQ(VArray_Item<SqlTableRef>(context().tables, 0).owner, "\"me\"");
    }
  }
}

TEST_F(KeyChoice, OrderByItemsNameTheirKeyColumns) {
  TearDown();
  start(catalog_of({{"t", {{}, {{"k1", "k2"}}, {}, {}, {"k1", "k2", "x"}}}}));
  std::vector<std::string> calls;
  // An alias, a position and folded case all name the same columns.
  ASSERT_EQ(prepare("SELECT x, k1 FROM t a ORDER BY A.K2, 2 DESC", &calls), 0);
  // The list follows the index order k1, k2, not the ORDER BY. A.K2 is the first item, and the 2
  // in the second item points at k1 in the select list, so the positions come out as 2 and 1.
  const VArray* keys = context().keyset->keyColumns;
  ASSERT_EQ(keys->count, 2);
  EXPECT_EQ(VArray_Item<KeyColumn>(keys, 0).orderByPosition, 2);  // k1: by position
  EXPECT_EQ(VArray_Item<KeyColumn>(keys, 1).orderByPosition, 1);  // k2: through the alias
  const SqlOrderItem& first = VArray_Item<SqlOrderItem>(context().orderBy, 0);
  // The resolved item names the real table and the folded column, although the text used the alias
  // and upper case.
  EXPECT_STREQ(first.names[SQL_NAME_TABLE], "\"t\"");
  EXPECT_STREQ(first.names[SQL_NAME_COLUMN], "\"k2\"");
  // In the rebuilt text the position is replaced by the column it stands for, while the qualified
  // name stays as written.
  EXPECT_NE(std::string(tree_Text(context().analysis->root)).find("ORDER BY A.K2 , k1 DESC"),
            std::string::npos)
      << tree_Text(context().analysis->root);
}

TEST_F(KeyChoice, PrivateOptionAddsTheKeysToAForwardOnlySelectList) {
  TearDown();
  start(catalog_of({{"t", {{}, {}, {"a"}, {}, {"a", "b", "c"}}}, {"u", {{}, {}, {"k"}, {}, {"k", "v"}}}}));
  struct Case {
    const char* sql;
    const char* rewritten;  // as the tree rebuilds it; null: prepared as written
  };
  // Key a is appended only when the select list lacks it. t.* is written out as its columns, which
  // include a already. With two tables the added keys are qualified, by the alias x where there is
  // one and by owner and table otherwise.
  const Case cases[] = {
      {"SELECT b FROM t", "SELECT  \"b\", \"a\" FROM t      "},
      {"SELECT a, b FROM t", nullptr},
      {"SELECT * FROM t", nullptr},  // every column already
      {"SELECT t.* FROM t", "SELECT  \"a\", \"b\", \"c\" FROM t      "},
      {"SELECT b + 1, B FROM t", "SELECT  b + 1, \"b\", \"a\" FROM t      "},
      {"SELECT x.v FROM t, u x WHERE x.k = t.a",
       "SELECT  x.\"v\", \"app\".\"t\".\"a\", x.\"k\" FROM t, u  x WHERE x.k = t.a     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    context().state.cursorType = SCS_FORWARD_ONLY;
    context().state.option41E = 1;
    fake::calls().clear();
    ASSERT_EQ(ops.DRV_Prepare(statement, c.sql), 0);
    // A rewritten statement reaches slot 11 twice, an unchanged one only once.
    EXPECT_EQ(fake::calls_of(11).size(), c.rewritten ? 2u : 1u);
    EXPECT_EQ((context().flags & SCX_KEYS_ADDED) != 0, c.rewritten != nullptr);
    if (c.rewritten) {
      EXPECT_STREQ(context().analysis->text, c.rewritten);
    }
  }
  // The describe learns which columns are keys and expressions.
  ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT b + 1, b FROM t"), 0);
  ColumnAttrValue attrs[2] = {};
  for (int column = 1; column <= 3; ++column) {
    // The fields go in negative and the first is checked to come back positive, so both are set
    // again for every column.
    attrs[0].field = -1053;
    attrs[1].field = -1055;
    ColumnDesc desc{};
    ASSERT_EQ(scs_ColTableAttribsGet(&context(), column, &desc, 1 | 2, 1, 2, attrs), 0);
    EXPECT_EQ(attrs[0].field, 1053);
    // The select list has become b + 1, "b", "a": column 3 is the added key and column 1 the
    // expression.
    EXPECT_EQ(attrs[0].value.integer, column == 3 ? 1 : 0) << column;
    EXPECT_EQ(attrs[1].value.integer, column == 1 ? 1 : 0) << column;
    if (column > 1) {
      EXPECT_STREQ(desc.tableName, "\"t\"");
    }
    // The table name is the caller's to free. The expression in column 1 belongs to no table, and
    // freeing a null pointer does nothing.
    std::free(desc.tableName);
  }
}

}  // namespace
