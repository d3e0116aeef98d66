// The database a meta-schema record looked up by name is read from: one
// holder, "dictdb" among several, an ambiguous name, the record's kind.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/sql/schema_lookup.h"
#include "fake_databases.h"

namespace dvztest::schema_record_tests {
namespace {

// The fixture builds three databases with overlapping table names, and the tests ask
// smResolveSchemaDb which of them a name belongs to. A successful lookup returns the slot number
// set here and gives back the database's logical name; a negative result leaves that name null.
// One test runs a table of lookups, the other checks what the ambiguity message carries.
class ResolveSchemaDbTest : public CompileTest {
 public:
  void SetUp() override {
    CompileTest::SetUp();
    // The first database answers to "dictdb".
    main_ = dbs_.database("main");
    sales_ = dbs_.database("sales");
    hr_ = dbs_.database("hr");
    main_->slot = 1;
    sales_->slot = 2;
    hr_->slot = 3;
    dbs_.table(main_, "shared", 1);
    dbs_.table(sales_, "shared", 1);
    // Main must not hold orders: shared, which main and sales both hold, resolves to 1 without a
    // message, while orders has to reach the -2 result.
    dbs_.table(sales_, "orders", 2);
    dbs_.table(hr_, "orders", 2);
    dbs_.table(sales_, "items", 3);
    dbs_.view(hr_, "staffview");
  }

  FakeDatabases dbs_;
  DbCacheEntry* main_ = nullptr;
  DbCacheEntry* sales_ = nullptr;
  DbCacheEntry* hr_ = nullptr;
};

TEST_F(ResolveSchemaDbTest, NameChoosesItsDatabase) {
  struct Case {
    const char* what;
    int table;
    const char* name;
    int result;
    const char* logical;  // null: none given back
    std::vector<int64_t> messages;
  } cases[] = {
      {"a table in one database", kMetaFileTable, "items", 2, "sales", {}},
      {"dictdb wins among several without a message", kMetaFileTable, "shared", 1, "main", {}},
      {"several outside dictdb are ambiguous", kMetaFileTable, "orders", -2, nullptr, {kMsgNameAmbiguous}},
      {"no such name", kMetaFileTable, "nothing", -1, nullptr, {}},
      {"a view for a _View lookup", kMetaViewTable, "staffview", 3, "hr", {}},
      {"a view for a _View-Ref lookup", kMetaViewRefTable, "staffview", 3, "hr", {}},
      {"a table is no _View record", kMetaViewTable, "items", -1, nullptr, {}},
      {"a view is no _File record", kMetaFileTable, "staffview", -1, nullptr, {}},
      {"other meta-schema tables are not looked up by name", -2, "items", -1, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the message recorded by the orders case would still be there for the later
    // cases, which expect none.
    dvzfake::reset();
    // Starting from null in each case keeps a name from an earlier lookup from passing as this
    // one's.
    const char* logical = nullptr;
    EXPECT_EQ(smResolveSchemaDb(c.table, c.name, &logical), c.result);
    if (c.logical) {
      // A failure here ends the whole test, so the remaining cases do not run.
      ASSERT_NE(logical, nullptr);
      EXPECT_STREQ(logical, c.logical);
    } else {
      EXPECT_EQ(logical, nullptr);
    }
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
  }
}

TEST_F(ResolveSchemaDbTest, AmbiguityNamesTheFirstTwoDatabases) {
  dvzfake::reset();
  const char* logical = nullptr;
  ASSERT_EQ(smResolveSchemaDb(kMetaFileTable, "orders", &logical), -2);
  const std::vector<dvzfake::Call> calls = dvzfake::calls_of("msgn");
  // The count must hold before calls[0] is read below.
  ASSERT_EQ(calls.size(), 1u);
  // Arguments compare by type as well as value, hence the explicit int64_t and std::string.
  const std::vector<dvzfake::Value> expected{int64_t{kMsgNameAmbiguous}, std::string("orders"), std::string("sales"),
                                             std::string("hr")};
  EXPECT_EQ(calls[0].args, expected);
}

}  // namespace
}  // namespace dvztest::schema_record_tests
