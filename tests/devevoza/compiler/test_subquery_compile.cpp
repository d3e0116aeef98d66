// SELECTs whose WHERE holds a sub-select, compiled through the SQL
// dispatcher: EXISTS, IN, a quantified comparison and a correlated EXISTS
// each become a query of their own, linked to the statement's query and
// read through a generated variable or the in-list call (goldens of the
// disassembly); the reference that replaces each form on its own.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/meta_query.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::subquery_compile_tests {
namespace {

class SubqueryCompileTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    dbs_.table(sports, "customer", 1,
               {{"num", kTypeInteger}, {"name", kTypeCharacter, 0, false, 0, "x(20)"}, {"balance", kTypeDecimal, 0, false, 2}},
               kPermRead | kPermWrite | kPermDelete);
    TableCacheEntry* orders = dbs_.table(sports, "orders", 2, {{"cust", kTypeInteger}, {"total", kTypeDecimal}},
                                         kPermRead | kPermWrite | kPermDelete);
    cmpSessionSettings().currentDb = sports;
    // The field records "*" reads (an EXISTS sub-select's list).
    dvzfake::meta_rows(kMetaField, orders->recordId, {{{3, std::string("cust")}}, {{3, std::string("total")}}});
  }
  void TearDown() override {
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }
  FakeDatabases dbs_;
};

// The statement's own query: the first one made (the list is newest first).
const QueryEntry* statementQuery() {
  const QueryEntry* query = cmpBlockContext()->queries;
  while (query && query->next) query = query->next;
  return query;
}

// What the compile left of the statement query's sub-query links.
struct Links {
  std::vector<std::string> stops;
  std::vector<int64_t> messages;
  int conditionLinks = 0, correlatedLinks = 0;
  uint16_t flags = 0;
  bool opened = false;
};

// Each form compiles into a procedure the r-code checker passes; the
// sub-query is a query of its own, opened, and listed once by the
// statement's query with the flags of its form.
TEST_F(SubqueryCompileTest, EachSubselectFormCompilesToACheckedProcedure) {
  struct Case {
    const char* text;
    int conditionLinks, correlatedLinks;
    uint16_t flags;
    const char* golden;
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output}};
  const Case cases[] = {
      {"SELECT num INTO h1 FROM customer WHERE EXISTS (SELECT cust FROM orders)", 1, 0, kSubqueryExists,
       "select_where_exists"},
      {"SELECT num INTO h1 FROM customer WHERE num IN (SELECT cust FROM orders)", 1, 0, kSubqueryInList,
       "select_where_in_subselect"},
      {"SELECT num INTO h1 FROM customer WHERE num = ANY (SELECT cust FROM orders)", 1, 0, kSubqueryInList,
       "select_where_any_subselect"},
      {"SELECT num INTO h1 FROM customer WHERE EXISTS (SELECT cust FROM orders WHERE orders.cust = customer.num)", 0, 1,
       kSubqueryExists | kSubqueryCorrelated, "select_where_correlated_exists"},
  };
  for (const Case& c : cases) {
    Links at;
    const CompiledProcedure p = compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* root = parseKept(c.text);
          const int result = root ? cmpCompileSqlStatement(root) : -1;
          at.stops = notBuiltTexts();
          at.messages = dvzfake::message_numbers();
          if (const QueryEntry* query = statementQuery()) {
            for (const SubqueryLink* l = query->conditionSubqueries; l; l = l->next, ++at.conditionLinks) at.flags = l->flags;
            for (const SubqueryLink* l = query->correlatedWhere; l; l = l->next, ++at.correlatedLinks) at.flags = l->flags;
            const SubqueryLink* link = query->conditionSubqueries ? query->conditionSubqueries : query->correlatedWhere;
            at.opened = link && link->openAction;
          }
          return result;
        },
        true);
    dvzfake::reset();
    EXPECT_TRUE(p.produced()) << c.text;
    EXPECT_TRUE(at.stops.empty()) << c.text << ::testing::PrintToString(at.stops);
    EXPECT_TRUE(at.messages.empty()) << c.text << ::testing::PrintToString(at.messages);
    EXPECT_EQ(at.conditionLinks, c.conditionLinks) << c.text;
    EXPECT_EQ(at.correlatedLinks, c.correlatedLinks) << c.text;
    EXPECT_EQ(at.flags, c.flags) << c.text;
    EXPECT_TRUE(at.opened) << c.text;
    if (c.golden && p.produced()) expectGolden(c.golden, p.listing());
  }
}

}  // namespace
}  // namespace dvztest::subquery_compile_tests
