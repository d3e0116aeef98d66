// SELECTs whose WHERE holds a sub-select: EXISTS, IN, NOT IN, ANY, ALL and a
// scalar comparison each become a query of their own, linked to the
// statement's query and read through a generated variable or the in-list
// call (the condition tree after the walk, goldens of the disassembly); a
// sub-select leaves its statement's action to the statement; the
// correlated IN reference on its own; a case-sensitive left operand; a
// correlated sub-select ends at its condition code.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/runtime/segment_lists.h"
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
    // A table with a case-sensitive column.
    dbs_.table(sports, "tags", 3,
               {{"tag", kTypeCharacter, 0, false, 0, "x(8)", true}, {"note", kTypeCharacter, 0, false, 0, "x(8)"}},
               kPermRead);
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

// What the compile left of the statement query's sub-query links.
struct Links {
  std::vector<std::string> stops;
  std::vector<int64_t> messages;
  int conditionLinks = 0, correlatedLinks = 0;
  uint16_t flags = 0;
  bool opened = false;
};

// How often the item stands on the chain, counting at most `limit` steps:
// a chain that loops gives a count past 1 instead of a walk without end.
int timesOnChain(SegHandle head, const void* item, int limit = 64) {
  int times = 0;
  for (SegHandle at = head; at != 0 && limit-- > 0;) {
    void* node = rcAcodePtrCompile(at);
    if (!node) break;
    if (node == item) ++times;
    at = *static_cast<SegHandle*>(node);
  }
  return times;
}

// A sub-select is compiled with the action of its statement, which the
// statement itself appends once its sub-selects are done: the sub-select
// leaves it off the chain, where a second append would make the chain loop.
TEST_F(SubqueryCompileTest, ASubselectLeavesTheStatementActionToItsStatement) {
  const char* texts[] = {
      "SELECT num INTO h1 FROM customer WHERE num IN (SELECT cust FROM orders)",
      "SELECT num INTO h1 FROM customer WHERE num = ANY (SELECT cust FROM orders)",
      "SELECT num INTO h1 FROM customer WHERE EXISTS (SELECT cust FROM orders)",
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output}};
  for (const char* text : texts) {
    int result = -1, onChain = -1;
    compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* root = parseKept(text);
          ParseNode* spec = cmpChild(root, 0);
          CompileContext* context = cmpContext();
          context->sqlMode = 1;
          if (cmpBuildSortSpec(cmpChild(spec, 0), &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0)
            return -1;
          ParseNode* sub = firstOfCode(spec, kNodeSubSelectQuery);
          int index = -1;
          ParseNode* predicate = parentOf(spec, sub, &index);
          SqlStatementAction* action = sqlsmNewStatementAction();
          QueryEntry* query = nullptr;
          result = index == 1 && cmpChild(predicate, 0) && !isInteriorNode(cmpChild(predicate, 0)) &&
                           cmpChild(predicate, 0)->code == kTokExists
                       ? sqlsmExists(predicate, nullptr, &query, action)
                       : sqlsmSelect(sub, predicate, index, nullptr, nullptr, &query, action);
          onChain = timesOnChain(*cmpBlockContext()->currentChain, action);
          context->sqlMode = 0;
          return -1;
        },
        true);
    EXPECT_EQ(result, 0) << text << ::testing::PrintToString(notBuiltTexts());
    EXPECT_EQ(onChain, 0) << text;
  }
}

// A condition tree printed without the single-child expression levels; a
// resolved reference's field record shows as "*".
std::string shapeOf(const ParseNode* node) {
  static constexpr int16_t kWrappers[] = {20046, 20047, 20048, 10252, 10262};
  while (node && isInteriorNode(node) && node->count == 1 &&
         std::find(std::begin(kWrappers), std::end(kWrappers), node->code) != std::end(kWrappers))
    node = node->children[0];
  if (!node) return "-";
  if (!isInteriorNode(node)) return std::to_string(node->code) + ":" + cmpLeafText(node);
  std::string out = "(" + std::to_string(node->code);
  for (int16_t i = 0; i < node->count; ++i) {
    const bool record = node->code == kNodeFieldReference && i == kRefRecord && node->children[i];
    out += " " + (record ? std::string("*") : shapeOf(node->children[i]));
  }
  return out + ")";
}

// The sub-query walk leaves each form as the expression compiler reads it:
// IN, NOT IN, ANY and ALL a call of the in-list function over the left
// operand, the sub-query's name leaf, the NOT or quantifier and the
// operator; EXISTS a logical variable; a scalar comparison the variable
// that receives the sub-query's value.
TEST_F(SubqueryCompileTest, TheWalkReplacesEachSubselectByItsReference) {
  struct Case {
    const char* condition;
    const char* after;
  };
  const Case cases[] = {
      {"num IN (SELECT cust FROM orders)",
       "(20039 (20043 (20044 (20045 (20049 6378:in-list (20025 - 1000:num) 1000:_sqlsub5 - -)))))"},
      {"num NOT IN (SELECT cust FROM orders)",
       "(20039 (20043 (20044 (20045 (20049 6378:in-list (20025 - 1000:num) 1000:_sqlsub5 6067:NOT -)))))"},
      {"num > ANY (SELECT cust FROM orders)",
       "(20039 (20043 (20044 (20045 (20049 6378:in-list (20025 - 1000:num) 1000:_sqlsub5 6372:ANY - 62:>)))))"},
      {"num <> ALL (SELECT cust FROM orders)",
       "(20039 (20043 (20044 (20045 (20049 6378:in-list (20025 - 1000:num) 1000:_sqlsub5 6392:ALL - 1035:<>)))))"},
      {"EXISTS (SELECT cust FROM orders)", "(20039 (20043 (20044 (20045 (20025 * 1000:_sqlsub5)))))"},
      // The name leaf made first gives way to the "_sqlvar" variable's.
      {"balance < (SELECT total FROM orders)",
       "(20039 (20043 (20044 (20045 (20025 - 1000:balance) 60:< (20025 * 1000:_sqlvar6)))))"},
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output}};
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT num INTO h1 FROM customer WHERE ") + c.condition;
    std::string after;
    int result = -1;
    compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* spec = cmpChild(parseKept(text.c_str()), 0);
          CompileContext* context = cmpContext();
          context->sqlMode = 1;
          if (cmpBuildSortSpec(cmpChild(spec, 0), &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0)
            return -1;
          ParseNode* from = cmpChild(spec, 0);
          ParseNode* where = cmpChild(cmpChild(cmpChild(from, from->count - 1), 2), 0);
          SubqueryLink* list = nullptr;
          sqlsmInstallSubqueryCompilers();
          result = sqlsmSubqueries(where, spec, &list, 0, sqlsmNewStatementAction());
          after = shapeOf(where);
          context->sqlMode = 0;
          return -1;
        },
        true);
    EXPECT_EQ(result, 0) << c.condition << ::testing::PrintToString(notBuiltTexts());
    EXPECT_EQ(after, c.after) << c.condition;
  }
}

// The reference of an IN, ANY or ALL evaluated again for each outer row: a
// logical "_sqlsub" variable the sub-query sets, the link holding the left
// operand's code, the comparison (61 with ANY semantics when none was
// written) and the NOT or quantifier as a flag.
TEST_F(SubqueryCompileTest, ACorrelatedInFormSetsALogicalVariable) {
  struct Case {
    const char* condition;
    int16_t comparison;
    uint16_t flags;
  };
  constexpr uint16_t kEvery = kSubqueryCorrelated | kSubquerySetsLogical;
  const Case cases[] = {
      {"num IN (SELECT cust FROM orders)", kTokEquals, kEvery | kSubqueryAny},
      {"num NOT IN (SELECT cust FROM orders)", kTokEquals, kEvery | kSubqueryAny | kSubqueryNotIn},
      {"num > ALL (SELECT cust FROM orders)", '>', kEvery | kSubqueryAll},
      {"num < SOME (SELECT cust FROM orders)", '<', kEvery | kSubqueryAny},
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output}};
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT num INTO h1 FROM customer WHERE ") + c.condition;
    SubqueryLink link{};
    std::string name;
    bool logical = false;
    compile(
        [&] {
          cmpGeneratedCounter() = 0;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* spec = cmpChild(parseKept(text.c_str()), 0);
          CompileContext* context = cmpContext();
          context->sqlMode = 1;
          if (cmpBuildSortSpec(cmpChild(spec, 0), &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0)
            return -1;
          ParseNode* sub = firstOfCode(spec, kNodeSubSelectQuery);
          int index = -1;
          ParseNode* predicate = parentOf(spec, sub, &index);
          SqlStatementAction* action = sqlsmNewStatementAction();
          QueryEntry* query = nullptr;
          if (sqlsmRewritePredicate(predicate, action) != 0 ||
              sqlsmSelect(sub, predicate, index, nullptr, nullptr, &query, action) != 0)
            return -1;
          // The correlated walk hands over a left operand already resolved.
          if (smidnm(predicate->children[0], nullptr, 1) != 0) return -1;
          ParseNode* reference = sqlsmSubqueryRef(predicate, index, query->ownLink, 1, action);
          link = *query->ownLink;
          if (reference && reference->code == kNodeFieldReference) {
            name = cmpLeafText(cmpChild(reference, kRefField));
            const FieldRefRecord* field = cmpFieldRefRecord(reference);
            logical = field && field->dataType == kTypeLogical;
          }
          context->sqlMode = 0;
          return -1;
        },
        true);
    EXPECT_EQ(name.rfind("_sqlsub", 0), 0u) << c.condition << " " << name << ::testing::PrintToString(notBuiltTexts());
    EXPECT_TRUE(logical) << c.condition;
    EXPECT_EQ(link.flags, c.flags) << c.condition;
    EXPECT_EQ(link.comparison, c.comparison) << c.condition;
    EXPECT_NE(link.leftOperand, 0) << c.condition;
    EXPECT_GT(link.variableSlot, 0) << c.condition;
    EXPECT_EQ(link.number, 0) << c.condition;
  }
}

// Each form compiles into a procedure the r-code checker passes (EXISTS
// with any select list, which it reads as "*"); the sub-query is a query of
// its own, opened, and listed once by the
// statement's query with the flags of its form. One IN starts the
// generated-name counter near 10000, so that its sub-query number lies in
// the range of node codes: the in-list call and the relation record still
// carry it.
TEST_F(SubqueryCompileTest, EachSubselectFormCompilesToACheckedProcedure) {
  struct Case {
    const char* text;
    uint16_t counterStart;
    uint16_t flags;
    const char* golden;
  };
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output}};
  const Case cases[] = {
      {"SELECT num INTO h1 FROM customer WHERE EXISTS (SELECT cust, total FROM orders)", 0, kSubqueryExists,
       "select_where_exists"},
      {"SELECT num INTO h1 FROM customer WHERE num IN (SELECT cust FROM orders)", 0, kSubqueryInList,
       "select_where_in_subselect"},
      {"SELECT num INTO h1 FROM customer WHERE num NOT IN (SELECT cust FROM orders)", 9995, kSubqueryInList,
       "select_where_not_in_subselect_high_number"},
      {"SELECT num INTO h1 FROM customer WHERE num > ANY (SELECT cust FROM orders)", 0, kSubqueryInList,
       "select_where_any_subselect"},
      {"SELECT num INTO h1 FROM customer WHERE num <> ALL (SELECT cust FROM orders)", 0, kSubqueryInList,
       "select_where_all_subselect"},
      {"SELECT num INTO h1 FROM customer WHERE balance < (SELECT total FROM orders)", 0, kSubqueryScalar,
       "select_where_scalar_subselect"},
  };
  for (const Case& c : cases) {
    Links at;
    const CompiledProcedure p = compile(
        [&] {
          cmpGeneratedCounter() = c.counterStart;
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* root = parseKept(c.text);
          const int result = root ? cmpCompileSqlStatement(root) : -1;
          at.stops = notBuiltTexts();
          at.messages = dvzfake::message_numbers();
          if (const QueryEntry* query = statementQuery()) {
            for (const SubqueryLink* l = query->conditionSubqueries; l; l = l->next, ++at.conditionLinks) at.flags = l->flags;
            for (const SubqueryLink* l = query->correlatedWhere; l; l = l->next, ++at.correlatedLinks) at.flags = l->flags;
            at.opened = query->conditionSubqueries && query->conditionSubqueries->openAction;
          }
          return result;
        },
        true);
    dvzfake::reset();
    EXPECT_TRUE(p.produced()) << c.text;
    EXPECT_TRUE(at.stops.empty()) << c.text << ::testing::PrintToString(at.stops);
    EXPECT_TRUE(at.messages.empty()) << c.text << ::testing::PrintToString(at.messages);
    EXPECT_EQ(at.conditionLinks, 1) << c.text;
    EXPECT_EQ(at.correlatedLinks, 0) << c.text;
    EXPECT_EQ(at.flags, c.flags) << c.text;
    EXPECT_TRUE(at.opened) << c.text;
    if (p.produced()) expectGolden(c.golden, p.listing());
  }
}

// A case-sensitive column on the left of an IN marks the link, so that the
// sub-query's values are compared with case; another column does not.
TEST_F(SubqueryCompileTest, ACaseSensitiveLeftOperandMarksTheLink) {
  struct Case {
    const char* text;
    uint16_t flags;
  };
  const Case cases[] = {
      {"SELECT note INTO h3 FROM tags WHERE tag IN (SELECT name FROM customer)",
       kSubqueryInList | kSubqueryCaseSensitive},
      {"SELECT note INTO h3 FROM tags WHERE note IN (SELECT name FROM customer)", kSubqueryInList},
  };
  const std::vector<HostVar> hosts = {{"h3", HostType::Character, Direction::Output}};
  for (const Case& c : cases) {
    uint16_t flags = 0;
    const CompiledProcedure p = compile(
        [&] {
          if (declareHostVars(hosts) != 0) return -1;
          ParseNode* root = parseKept(c.text);
          const int result = root ? cmpCompileSqlStatement(root) : -1;
          if (const QueryEntry* query = statementQuery())
            if (query->conditionSubqueries) flags = query->conditionSubqueries->flags;
          return result;
        },
        true);
    EXPECT_TRUE(p.produced()) << c.text << ::testing::PrintToString(dvzfake::message_numbers())
                              << ::testing::PrintToString(notBuiltTexts());
    EXPECT_EQ(flags, c.flags) << c.text;
    dvzfake::reset();
  }
}

// A sub-select that reads a column of the outer query is split off as a
// correlated part: the OR list around it leaves the outer query and is
// compiled into the sub-query's link, and the whole compiles to a checked
// procedure.
TEST_F(SubqueryCompileTest, ACorrelatedSubselectCompilesIntoItsLink) {
  const std::vector<HostVar> hosts = {{"h1", HostType::Integer, Direction::Output}};
  Links at;
  bool conditionCode = false;
  const CompiledProcedure p = compile(
      [&] {
        cmpGeneratedCounter() = 0;
        if (declareHostVars(hosts) != 0) return -1;
        ParseNode* root = parseKept(
            "SELECT num INTO h1 FROM customer WHERE num < 0 OR EXISTS (SELECT cust FROM orders WHERE orders.cust = "
            "customer.num)");
        const int result = root ? cmpCompileSqlStatement(root) : -1;
        at.stops = notBuiltTexts();
        at.messages = dvzfake::message_numbers();
        for (const QueryEntry* query = cmpBlockContext()->queries; query; query = query->next)
          for (const SubqueryLink* l = query->correlatedWhere; l; l = l->next, ++at.correlatedLinks)
            conditionCode = l->condition != 0;
        return result;
      },
      true);
  dvzfake::reset();
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(at.stops) << ::testing::PrintToString(at.messages);
  EXPECT_TRUE(at.stops.empty());
  EXPECT_TRUE(at.messages.empty());
  EXPECT_EQ(at.correlatedLinks, 1);
  EXPECT_TRUE(conditionCode);
  expectGolden("select_where_correlated_exists", p.listing());
}

}  // namespace
}  // namespace dvztest::subquery_compile_tests
