// SELECT, searched UPDATE and DELETE compiled from their text: each form
// through the SQL dispatcher into a whole procedure, the row bodies on
// their own (goldens of the disassembly), the cursor record a DECLARE's
// query fills, a field reference's column, and the statements refused with
// their message.
#include <cstdio>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "condition_text.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/meta_query.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::select_compile_tests {
namespace {

class SelectCompileTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    dbs_.table(sports, "customer", 1,
               {{"num", kTypeInteger},
                {"name", kTypeCharacter, 0, false, 0, "x(20)"},
                {"balance", kTypeDecimal, 0, false, 2},
                {"months", kTypeInteger, 12}},
               kPermRead | kPermWrite | kPermDelete);
    TableCacheEntry* orders = dbs_.table(sports, "orders", 2, {{"cust", kTypeInteger}, {"total", kTypeDecimal}},
                                         kPermRead | kPermWrite | kPermDelete);
    cmpSessionSettings().currentDb = sports;
    // The field records "*" reads.
    dvzfake::meta_rows(kMetaField, orders->recordId, {{{3, std::string("cust")}}, {{3, std::string("total")}}});
  }
  void TearDown() override {
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }

  // The statement through the dispatcher after its host variables are
  // declared; the procedure (its messages stay recorded by the doubles).
  CompiledProcedure sql(const char* text, const std::vector<HostVar>& hosts = {}) {
    dvzfake::reset();
    return compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* root = parseKept(text);
          return root ? cmpCompileSqlStatement(root) : -1;
        },
        true);
  }

  FakeDatabases dbs_;
};

// The action codes of a chain, in order.
std::vector<int> chainCodes(SegHandle chain) {
  std::vector<int> codes;
  for (SegHandle at = chain; at;) {
    const auto* action = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
    codes.push_back(action->code);
    at = action->next;
  }
  return codes;
}

// What a statement left once it compiled.
struct Compiled {
  std::vector<std::string> stops;
  std::vector<int64_t> messages;
  int16_t queryFlags = 0;
  uint16_t tableMarker = 0;
  int16_t queryNumber = -1;
  int16_t aggregates = -1, groupCount = -1;
  bool having = false;
};

// Every form compiles into a procedure the r-code checker passes: the
// query flagged for what it does (changed rows are read locked), the
// table node marked with the query, the select-list record with its
// aggregates; goldens of the disassembly show the query's records and
// the statement around them.
TEST_F(SelectCompileTest, EveryFormCompilesToACheckedProcedure) {
  struct Case {
    const char* text;
    bool changes;
    int16_t aggregates, groupCount;
    bool having;
    const char* golden;
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output},
                                      {"h2", HostType::Decimal, Direction::Output}};
  const Case cases[] = {
      {"SELECT num, balance INTO h1, h2 FROM customer WHERE num = 1", false, 0, 0, false, "select_into_query"},
      {"SELECT COUNT(*), SUM(balance), AVG(balance), MIN(num), MAX(num) INTO h1, h2, h2, h1, h1 FROM customer",
       false, 5, 0, false, nullptr},
      {"SELECT num, SUM(balance) INTO h1, h2 FROM customer GROUP BY num HAVING SUM(balance) > 100 ORDER BY num",
       false, 2, 1, true, "select_group_by_work_table"},
      {"SELECT c.num, o.total INTO h1, h2 FROM customer c, orders o WHERE c.num = o.cust", false, 0, 0, false,
       "select_join_query"},
      {"SELECT customer.num, orders.total INTO h1, h2 FROM customer, orders WHERE customer.num = orders.cust", false, 0, 0, false,
       nullptr},
      {"SELECT num, total INTO h1, h2 FROM customer, orders", false, 0, 0, false,
       nullptr},
      {"SELECT num, total INTO h1, h2 FROM customer, orders WHERE num = cust", false, 0, 0, false,
       nullptr},
      {"UPDATE customer SET balance = balance + 1 WHERE num > 10", true, -1, -1, false, "update_searched_query"},
      {"DELETE FROM customer WHERE num > 10", true, -1, -1, false, "delete_searched_query"},
  };
  for (const Case& c : cases) {
    Compiled at;
    const CompiledProcedure p = compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* root = parseKept(c.text);
          const int result = root ? cmpCompileSqlStatement(root) : -1;
          at.stops = notBuiltTexts();
          at.messages = dvzfake::message_numbers();
          if (const QueryEntry* query = statementQuery()) {
            at.queryFlags = query->flags;
            at.queryNumber = query->number;
            if (const auto* record = static_cast<const SelectDescriptor*>(query->selectList)) {
              at.aggregates = record->aggregateCount;
              at.groupCount = record->groupCount;
              at.having = record->having != 0;
            }
          }
          at.tableMarker = cmpChild(cmpChild(root, 0), 0)->marker;
          return result;
        },
        true);
    dvzfake::reset();
    EXPECT_TRUE(p.produced()) << c.text;
    EXPECT_TRUE(at.stops.empty()) << c.text << ::testing::PrintToString(at.stops);
    EXPECT_TRUE(at.messages.empty()) << c.text << ::testing::PrintToString(at.messages);
    EXPECT_EQ(at.queryFlags & 0x0600, c.changes ? 0x0400 : 0x0200) << c.text;
    EXPECT_EQ(at.tableMarker, at.queryNumber + 1) << c.text;
    EXPECT_EQ(at.aggregates, c.aggregates) << c.text;
    EXPECT_EQ(at.groupCount, c.groupCount) << c.text;
    EXPECT_EQ(at.having, c.having) << c.text;
    if (c.golden && p.produced()) expectGolden(c.golden, p.listing());
  }
}

// The query of a DECLARE fills the cursor's record: its statement action
// (kept by the cursor, not chained), the table positioned statements
// update through, and its flags: a work table takes the updatable flag
// away, ORDER BY alone does not. An updatable cursor's query locks.
TEST_F(SelectCompileTest, ADeclaredCursorsQueryFillsItsRecord) {
  struct Case {
    const char* text;
    uint16_t flags, flagsAfter;
    const char* updateTable;
    int16_t lock;
    std::vector<int> chain;  // what the query's compile placed on the current chain
  };
  const Case cases[] = {
      {"SELECT num, name FROM customer", 0x0003, 0x0003, "customer", 2, {kActOpenQuery, kActSqlCursor}},
      {"SELECT x.num FROM customer x ORDER BY x.num", 0x0003, 0x0003, "x", 2, {kActOpenQuery, kActSqlCursor}},
      {"SELECT num FROM customer", 0x0009, 0x0009, "customer", 0, {kActOpenQuery, kActSqlCursor}},
      // GROUP BY with ORDER BY goes through the work table under any flags:
      // the query that fills it, then the one the cursor reads.
      {"SELECT num, COUNT(*) FROM customer GROUP BY num ORDER BY num", 0x0003, 0x0001, "customer", 2,
       {kActOpenQuery, kActOpenQuery, kActSqlCursor}},
      // So does the materialised DISTINCT.
      {"SELECT DISTINCT name FROM customer", 0x0203, 0x0301, "customer", 2,
       {kActOpenQuery, kActOpenQuery, kActSqlCursor}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    SqlCursorDecl cursor;
    std::snprintf(cursor.name, sizeof cursor.name, "%s", "c1");
    cursor.flags = c.flags;
    int result = 0;
    int16_t lock = -1, blockId = -1, actionBlock = -2;  // the action's block id is the current block's
    std::vector<int> chain;
    std::string updateTable;
    compile(
        [&] {
          ParseNode* root = parseKept(c.text);
          if (!root || sqlsmCheckSelList(root) != 0) return -1;
          cmpContext()->sqlMode = 1;
          result = sqlsmSelect(root, nullptr, 0, &cursor, nullptr, nullptr, nullptr);
          cmpContext()->sqlMode = 0;
          chain = chainCodes(*cmpBlockContext()->currentChain);
          if (const QueryEntry* query = statementQuery()) lock = query->kind;
          blockId = current()->blockId;
          if (cursor.statementAction) actionBlock = cursor.statementAction->blockId;
          if (cursor.updateTable) updateTable = cursor.updateTable;
          return -1;
        },
        true);
    EXPECT_EQ(result, 0) << c.text << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_TRUE(notBuiltTexts().empty()) << c.text << ::testing::PrintToString(notBuiltTexts());
    EXPECT_EQ(actionBlock, blockId) << c.text;
    EXPECT_EQ(chain, c.chain) << c.text;
    EXPECT_EQ(cursor.flags, c.flagsAfter) << c.text;
    EXPECT_EQ(updateTable, c.updateTable) << c.text;
    EXPECT_EQ(lock, c.lock) << c.text;
  }
}

// The bodies of the row loops, compiled on their own over a query that is
// made but not opened: the table list of the statement built as the query
// compile builds it, then the body. `body` gets the query and the
// statement's query specification.
class RowBodyTest : public SelectCompileTest {
 protected:
  CompiledProcedure rows(const char* text, const std::function<int(QueryEntry*, ParseNode*)>& body, int* result,
                         const std::vector<HostVar>& hosts = {}) {
    dvzfake::reset();
    return compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return *result = -1;
          ParseNode* root = parseKept(text);
          if (!root || sqlsmCheckSelList(root) != 0) return *result = -1;
          ParseNode* spec = cmpChild(root, 0);
          ParseNode* from = cmpChild(spec, 0);
          CompileContext* context = cmpContext();
          context->sqlMode = 1;
          QueryEntry* query = nullptr;
          sqlsmNewQuery(0, 0, &query, -1);
          *result = cmpBuildSortSpec(from, &context->sortSpecs, &context->tableRefs, 0, nullptr);
          if (*result == 0) *result = body(query, spec);
          context->sqlMode = 0;
          return *result;
        },
        true);
  }
  static int16_t targetBuffer() { return sqlsmBufferNumber(cmpContext()->sortSpecs->references[0]->buffer); }
};

// The searched UPDATE's row: the row advanced, the columns the values read
// kept in "_SQLvar" variables first, then the SET list from them (so the
// swap of two columns swaps), NULL as the unknown value; the row's record
// update, the end of the update and, on the transaction block's end chain,
// the end of the run.
TEST_F(RowBodyTest, ASearchedUpdateAssignsEachRowFromItsOldValues) {
  int result = -1;
  std::vector<std::string> kept;
  const CompiledProcedure p = rows(
      "UPDATE customer SET num = balance, balance = num + num, name = NULL",
      [&](QueryEntry* query, ParseNode* spec) {
        if (sqlsmOpenTransaction(true) != 0 || sqlsmRowBlock(nullptr, true) != 0 ||
            sqlsmUpdateSet(query, cmpChild(spec, 4)) != 0)
          return -1;
        for (const VariableEntry* v = cmpBlockContext()->variables; v; v = v->next) kept.insert(kept.begin(), v->name);
        sqlsmEndUpdateRows(targetBuffer());
        return 0;
      },
      &result);
  ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers())
                       << ::testing::PrintToString(notBuiltTexts());
  ASSERT_TRUE(p.produced());
  ASSERT_EQ(kept.size(), 2u) << "one variable per column read, however often";
  for (const std::string& name : kept) EXPECT_EQ(name.rfind("_SQLvar", 0), 0u) << name;
  expectGolden("update_set_rows", p.listing());
}

// A SET value written with its indicator is the unknown value when the
// indicator is negative, else the host variable: an IF over the indicator
// compiled into the assignment (next to a plain value and a column kept).
TEST_F(RowBodyTest, ASetValueWithItsIndicatorIsUnknownWhenTheIndicatorIsNegative) {
  int result = -1;
  const CompiledProcedure p = rows(
      "UPDATE customer SET num = v INDICATOR i, balance = num",
      [&](QueryEntry* query, ParseNode* spec) {
        if (sqlsmOpenTransaction(true) != 0 || sqlsmRowBlock(nullptr, true) != 0 ||
            sqlsmUpdateSet(query, cmpChild(spec, 4)) != 0)
          return -1;
        sqlsmEndUpdateRows(targetBuffer());
        return 0;
      },
      &result, {{"v", HostType::Integer, Direction::Input}, {"i", HostType::Integer, Direction::Input}});
  ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers())
                       << ::testing::PrintToString(notBuiltTexts());
  ASSERT_TRUE(p.produced());
  expectGolden("update_set_indicator", p.listing());
}

// The searched DELETE's row: inside the labelled transaction and row
// blocks, the row advanced and its record deleted, checked first by the
// table's delete validation; the row block is where the change is undone.
TEST_F(RowBodyTest, ASearchedDeleteDeletesEachRowInItsBlocks) {
  int result = -1;
  const CompiledProcedure p = rows(
      "DELETE FROM customer WHERE num = 1",
      [&](QueryEntry* query, ParseNode* spec) {
        dvzfake::script_text("scFileFieldsRead:17", "num > 0");
        dvzfake::script_text("scFileFieldsRead:18", "still ordered");
        if (sqlsmOpenTransaction(true) != 0) return -1;
        return sqlsmDeleteRows(query, cmpChild(cmpChild(cmpChild(spec, 0), 0), 0));
      },
      &result);
  ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers())
                       << ::testing::PrintToString(notBuiltTexts());
  ASSERT_TRUE(p.produced());
  expectGolden("delete_rows", p.listing());
}

// SELECT ... INTO: each row copied into generated variables (the advance
// lists their numbers), then the INTO targets assigned from them.
TEST_F(RowBodyTest, SelectIntoAssignsTheRowsValuesToItsTargets) {
  int result = -1;
  const CompiledProcedure p =
      rows("SELECT num, name INTO h1, h2 FROM customer",
           [&](QueryEntry* query, ParseNode* spec) {
             ParseNode* variables = nullptr;
             ParseNode* selectList = cmpChild(cmpChild(cmpChild(spec, 4), 0), 0);
             if (smidnm(selectList, nullptr, 1) != 0 || sqlsmFetchVars(query, selectList, &variables) != 0) return -1;
             return sqlsmAssignInto(cmpChild(cmpChild(spec, 6), 0), variables);
           },
           &result, {{"h1", HostType::Integer, Direction::Output}, {"h2", HostType::Character, Direction::Output}});
  ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers())
                       << ::testing::PrintToString(notBuiltTexts());
  ASSERT_TRUE(p.produced());
  expectGolden("select_into_rows", p.listing());
}

// Statements the compile refuses: their message, and no procedure.
TEST_F(SelectCompileTest, BadStatementsGiveTheirMessageAndNoProcedure) {
  struct Case {
    const char* text;
    int64_t message;
  };
  const Case cases[] = {
      {"SELECT num FROM customer", kMsgSelectNeedsInto},
      {"SELECT SUM(MAX(balance)) INTO h2 FROM customer", kMsgAggregateInAggregate},
      {"SELECT num INTO h1 FROM customer HAVING num > 1", kMsgHavingAlone},
      {"SELECT COUNT(*), name INTO h1, h2 FROM customer", kMsgFieldOutsideAggregate},
      {"SELECT customer.num INTO h1 FROM customer JOIN customer ON customer.num = 1", kMsgSameTableTwice},
      // A column of a table the FROM list does not name.
      {"SELECT cust INTO h1 FROM orders WHERE num = 1", kMsgColumnNoBuffer},
      {"SELECT o.total INTO h2 FROM orders o WHERE customer.num = o.cust", kMsgColumnNoBuffer},
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output},
                                      {"h2", HostType::Decimal, Direction::Output}};
  for (const Case& c : cases) {
    const CompiledProcedure p = sql(c.text, hosts);
    EXPECT_FALSE(p.produced()) << c.text;
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message}) << c.text;
    EXPECT_TRUE(notBuiltTexts().empty()) << c.text;
  }
}

// Messages of the row bodies and sub-selects, which come after the query
// is opened or inside another query: each called on its own.
TEST_F(RowBodyTest, BadBodiesAndSubselectsGiveTheirMessage) {
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output},
                                      {"h2", HostType::Decimal, Direction::Output},
                                      {"h3", HostType::Character, Direction::Input}};
  auto into = [](QueryEntry* query, ParseNode* spec) {
    ParseNode* selectList = cmpChild(cmpChild(cmpChild(spec, 4), 0), 0);
    ParseNode* variables = nullptr;
    if (smidnm(selectList, nullptr, 1) != 0 || sqlsmFetchVars(query, selectList, &variables) != 0) return -1;
    return sqlsmAssignInto(cmpChild(cmpChild(spec, 6), 0), variables);
  };
  auto set = [](QueryEntry* query, ParseNode* spec) { return sqlsmUpdateSet(query, cmpChild(spec, 4)); };
  // The sub-select of the WHERE compiled as the sub-query of its predicate.
  auto subselect = [](QueryEntry*, ParseNode* spec) {
    ParseNode* sub = firstOfCode(cmpChild(spec, 0), kNodeSubSelectQuery);
    int index = -1;
    ParseNode* predicate = parentOf(spec, sub, &index);
    QueryEntry* query = nullptr;
    return sqlsmSelect(sub, predicate, index, nullptr, nullptr, &query, sqlsmNewStatementAction());
  };
  struct Case {
    const char* text;
    std::function<int(QueryEntry*, ParseNode*)> body;
    std::vector<int64_t> messages;
    std::vector<std::string> stops;
  };
  const Case cases[] = {
      {"SELECT num INTO h1, h2 FROM customer", into, {kMsgIntoCountDiffers}, {}},
      {"SELECT num, balance INTO h1 FROM customer", into, {kMsgIntoCountDiffers}, {}},
      {"UPDATE customer SET num = 1, balance = SUM(balance)", set, {kMsgAggregateInSet}, {}},
      // The indicator is compared with 0: a character one does not compare.
      {"UPDATE customer SET num = h1 INDICATOR h3", set, {kMsgExprTypeMismatch}, {}},
      {"SELECT num INTO h1 FROM customer WHERE num IN (SELECT cust, total FROM orders)",
       subselect,
       {kMsgSubselectColumns},
       {}},
  };
  for (const Case& c : cases) {
    int result = 0;
    const CompiledProcedure p = rows(c.text, c.body, &result, hosts);
    EXPECT_EQ(result, -1) << c.text;
    EXPECT_FALSE(p.produced()) << c.text;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.text;
    EXPECT_EQ(notBuiltTexts(), c.stops) << c.text;
  }
}

// A field reference's column: the field's type and format; under the
// SQL-compile flags its name as written is the column label, and an array
// element is labelled by its name and constant subscript.
TEST_F(SelectCompileTest, AFieldReferencesColumnIsItsFields) {
  struct Case {
    const char* item;
    int type;
    const char* format;
    const char* label;
    const char* columnLabel;
  };
  const Case cases[] = {
      {"name", kTypeCharacter, "x(20)", "name", "name"},
      {"NUM", kTypeInteger, "->,>>>,>>9", "num", "NUM"},
      {"months[3]", kTypeInteger, "->,>>>,>>9", "months[3]", "months"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT ") + c.item + " INTO h1 FROM customer";
    int type = 0;
    std::string format, label, columnLabel;
    int result = -1;
    compile(
        [&] {
          ParseNode* root = parseKept(text.c_str());
          ParseNode* spec = cmpChild(root, 0);
          CompileContext* context = cmpContext();
          context->sqlMode = 1;
          if (cmpBuildSortSpec(cmpChild(spec, 0), &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0) return -1;
          ParseNode* item = cmpChild(cmpChild(cmpChild(cmpChild(spec, 4), 0), 0), 0);
          const char* f = nullptr;
          const char* l = nullptr;
          const char* cl = nullptr;
          result = cmpExprColumnInfo(item, &type, &l, &f, &cl);
          format = f ? f : "";
          label = l ? l : "";
          columnLabel = cl ? cl : "";
          return -1;
        },
        true);
    EXPECT_EQ(result, 0) << c.item << ::testing::PrintToString(notBuiltTexts());
    EXPECT_EQ(type, c.type) << c.item;
    EXPECT_EQ(format, c.format) << c.item;
    EXPECT_EQ(label, c.label) << c.item;
    EXPECT_EQ(columnLabel, c.columnLabel) << c.item;
  }
}

// ---- Correlated sub-queries --------------------------------------------------------------

// The condition taken out for a correlated sub-query is compiled into the
// sub-query's link: none when the sub-query's result alone is the
// condition, else the whole condition, with every sub-query in it compiled
// as a correlated one. The outer query keeps the rest of its WHERE.
TEST_F(SelectCompileTest, ACorrelatedConditionIsCompiledIntoItsSubqueryLink) {
  struct Case {
    const char* text;
    std::vector<bool> whereCodes;   // per link of the correlated WHERE list: a condition code
    std::vector<bool> havingCodes;  // the same for HAVING
    const char* outerWhere;         // the WHERE left to the outer table, "" for none
  };
  const Case cases[] = {
      {"SELECT num INTO h1 FROM customer c WHERE c.num > 1 AND EXISTS (SELECT cust FROM orders WHERE orders.cust = c.num)",
       {false}, {}, "c.num > 1"},
      {"SELECT num INTO h1 FROM customer c WHERE c.num > 1 OR EXISTS (SELECT cust FROM orders WHERE orders.cust = c.num)",
       {true}, {}, ""},
      {"SELECT num INTO h1 FROM customer c WHERE NOT EXISTS (SELECT cust FROM orders WHERE orders.cust = c.num)",
       {true}, {}, ""},
      {"SELECT num INTO h1 FROM customer c WHERE EXISTS (SELECT cust FROM orders WHERE orders.cust = c.num) "
       "AND EXISTS (SELECT cust FROM orders WHERE orders.total > c.balance)",
       {false, false}, {}, ""},
      {"SELECT num INTO h1 FROM customer c GROUP BY num HAVING EXISTS (SELECT cust FROM orders WHERE orders.cust = c.num)",
       {}, {false}, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> flags;
    std::vector<bool> whereCodes, havingCodes;
    std::string outerWhere;
    std::vector<std::string> stops;
    std::vector<int64_t> messages;
    compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars({{"h1", HostType::Integer, Direction::Output}}) != 0) return -1;
          ParseNode* root = parseKept(c.text);
          const int result = root ? cmpCompileSqlStatement(root) : -1;
          if (const QueryEntry* query = statementQuery()) {
            for (const SubqueryLink* l = query->correlatedWhere; l; l = l->next) {
              whereCodes.push_back(l->condition != 0);
              flags.push_back(l->flags);
            }
            for (const SubqueryLink* l = query->correlatedHaving; l; l = l->next) {
              havingCodes.push_back(l->condition != 0);
              flags.push_back(l->flags);
            }
          }
          ParseNode* table = cmpChild(cmpChild(cmpChild(root, 0), 0), 0);
          outerWhere = conditionText(cmpChild(table, 2));
          return result;
        },
        true);
    stops = notBuiltTexts();
    messages = dvzfake::message_numbers();
    dvzfake::reset();
    EXPECT_TRUE(messages.empty()) << c.text << ::testing::PrintToString(messages);
    EXPECT_TRUE(stops.empty()) << c.text << ::testing::PrintToString(stops);
    EXPECT_EQ(whereCodes, c.whereCodes) << c.text;
    EXPECT_EQ(havingCodes, c.havingCodes) << c.text;
    EXPECT_EQ(outerWhere, c.outerWhere) << c.text;
    EXPECT_EQ(flags.size(), c.whereCodes.size() + c.havingCodes.size()) << c.text;
    for (uint16_t f : flags) EXPECT_TRUE(f & kSubqueryCorrelated) << c.text;
  }
}

}  // namespace
}  // namespace dvztest::select_compile_tests
