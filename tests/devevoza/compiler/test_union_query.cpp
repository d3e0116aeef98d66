// UNION query expressions parsed from their text: the walk over their query
// specifications, the union's ORDER BY, the checks every member passes
// before it is compiled, the statement action the members hang under, the
// SELECT over each new work table, and the alignment of a member's item
// types with the work fields.
#include <cstring>

#include "compile_fixture.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/sql/union_query.h"
#include "devevoza/compiler/sql/view_messages.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/support/heap.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::union_query_tests {
namespace {

class UnionQueryTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    db_ = dbs_.database("sports");
    customer_ = dbs_.table(db_, "customer", 1,
                           {{"num", 4}, {"name", 1, 0, false, 0, "x(20)"}, {"phone", 1, 0, false, 0, "x(12)"}});
    item_ = dbs_.table(db_, "item", 2, {{"num", 4}, {"descr", 1, 0, false, 0, "x(30)"}, {"price", 5}});
    // The field records "*" reads.
    dvzfake::meta_rows(kMetaField, customer_->recordId,
                       {{{3, std::string("num")}}, {{3, std::string("name")}}, {{3, std::string("phone")}}});
    dvzfake::meta_rows(kMetaField, item_->recordId,
                       {{{3, std::string("num")}}, {{3, std::string("descr")}}, {{3, std::string("price")}}});
    cmpSessionSettings().currentDb = db_;
  }
  void TearDown() override {
    for (char* input : inputs_) utHeapFree(input);
    for (TokenRecord& record : tokens_) {
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
    }
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }

  // A statement parsed under the statement root (DECLARE and the other
  // non-data statements); kept until the test ends.
  ParseNode* parseStatement(const char* text) {
    TokenRecord& record = tokens_.emplace_back();
    char*& input = inputs_.emplace_back();
    return cmpParseText(text, kRootStatement, false, &input, &record, false);
  }

  // Runs the body in a SQL-mode compile; the generated names start alike
  // for every statement.
  CompiledProcedure sqlCompile(const std::function<int()>& body) {
    dvzfake::reset();
    return compile(
        [&] {
          cmpGeneratedCounter() = 0;
          cmpContext()->sqlMode = 1;
          const int result = body();
          cmpContext()->sqlMode = 0;
          return result;
        },
        true);
  }

  FakeDatabases dbs_;
  std::vector<char*> inputs_;
  std::vector<TokenRecord> tokens_;
  DbCacheEntry* db_ = nullptr;
  TableCacheEntry* customer_ = nullptr;
  TableCacheEntry* item_ = nullptr;
};

// A specification named by the first table of its FROM list; any other
// node by its code.
std::string specName(const ParseNode* node) {
  if (!node) return "-";
  if (node->code != 20038) return "node " + std::to_string(node->code);
  const ParseNode* target = cmpChild(node, 0);
  const ParseNode* entry = cmpChild(target, 0);
  const ParseNode* namePart = cmpChild(entry, 0);
  return cmpLeafText(cmpChild(namePart, 0));
}

// The node reached from `node` through the given child slots.
ParseNode* descend(ParseNode* node, std::initializer_list<int> slots) {
  for (int slot : slots) node = cmpChild(node, slot);
  return node;
}

// The walk from a node of the parsed statement: what the start returns,
// then each next specification until there is none.
TEST_F(UnionQueryTest, TheWalkVisitsEverySpecificationDepthFirst) {
  struct Case {
    const char* text;
    std::vector<int> start;  // child slots from the root to the node the walk starts at
    const char* walk;
    bool statementRoot = false;
  };
  const Case cases[] = {
      {"SELECT num FROM customer UNION SELECT num FROM item", {}, "customer item"},
      {"SELECT num FROM customer UNION ALL SELECT num FROM item UNION SELECT price FROM item", {},
       "customer item item"},
      {"(SELECT num FROM customer UNION SELECT num FROM item) UNION SELECT price FROM item", {}, "customer item item"},
      {"SELECT a FROM t UNION (SELECT b FROM u UNION ALL SELECT c FROM v)", {}, "t u v"},
      {"(SELECT a FROM t UNION SELECT b FROM u) UNION ALL (SELECT c FROM v UNION SELECT d FROM w)", {}, "t u v w"},
      // The cursor compiler starts at the DECLARE's query.
      {"DECLARE c1 CURSOR FOR SELECT a FROM t UNION SELECT b FROM u", {0, 0, 1}, "t u", true},
      // A statement without a union: its own specification, then nothing.
      {"SELECT a FROM t ORDER BY a", {}, "t"},
      {"UPDATE t SET a = 1", {}, "t"},
      // Nothing leads to a query expression: the node itself.
      {"INSERT INTO t VALUES (1)", {}, "node 20016", true},
      {"DECLARE c1 CURSOR FOR SELECT a FROM t", {0, 0}, "node 20124", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string walk;
    sqlCompile([&] {
      ParseNode* node = c.statementRoot ? parseStatement(c.text) : parseKept(c.text);
      if (!node) return -1;
      for (int slot : c.start) node = cmpChild(node, slot);
      UnionIter iter{};
      int guard = 0;
      for (ParseNode* spec = sqlsmNextQuerySpec(node, &iter); spec && guard < 10;
           spec = sqlsmNextQuerySpec(nullptr, &iter), ++guard) {
        if (!walk.empty()) walk += " ";
        walk += specName(spec);
        EXPECT_EQ(iter.current, spec);
      }
      return 0;
    });
    EXPECT_EQ(walk, c.walk);
  }
}

// Without an iteration record the walk gives the first specification down
// the first children, past the statement's wrapper and the union.
TEST_F(UnionQueryTest, WithoutARecordTheFirstSpecificationIsFound) {
  struct Case {
    const char* text;
    const char* first;
    bool statementRoot = false;
  };
  const Case cases[] = {
      {"SELECT a FROM t", "t"},
      {"SELECT a FROM t UNION SELECT b FROM u", "t"},
      {"(SELECT a FROM t UNION SELECT b FROM u) UNION SELECT c FROM v", "t"},
      // First children only: the cursor's name comes before its query.
      {"DECLARE c1 CURSOR FOR SELECT a FROM t UNION SELECT b FROM u", "-", true},
      {"INSERT INTO t VALUES (1)", "-", true},
  };
  for (const Case& c : cases) {
    std::string first;
    sqlCompile([&] {
      first = specName(sqlsmNextQuerySpec(c.statementRoot ? parseStatement(c.text) : parseKept(c.text), nullptr));
      return 0;
    });
    EXPECT_EQ(first, c.first) << c.text;
  }
}

// The union's ORDER BY: after the last plain term it was parsed into that
// term and is taken out of it; after a parenthesised pair it is the union's
// own; the word before BY must be ORDER.
TEST_F(UnionQueryTest, TheUnionsOrderByIsTakenFromWhereTheParserPutIt) {
  struct Case {
    const char* text;
    int result;
    const char* order;     // the list taken, printed
    bool leftInLastTerm;   // the last term's specification still holds an ORDER BY
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", 0, "(10134 (10138 990:1))", false, {}},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY b DESCENDING", 0,
       "(10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:b))))) 6396:DESCENDING))", false, {}},
      {"SELECT a FROM t UNION SELECT DISTINCT b FROM u ORDER BY 1", 0, "(10134 (10138 990:1))", false, {}},
      {"SELECT a FROM t UNION (SELECT b FROM u UNION SELECT c FROM v) ORDER BY 1", 0, "(10134 (10138 990:1))", false,
       {}},
      {"SELECT a FROM t UNION SELECT b FROM u", 0, "-", false, {}},
      {"SELECT a FROM t UNION SELECT b FROM u SORT BY 1", -1, "-", true, {kMsgOrderWithoutOrder}},
      {"SELECT a FROM t UNION (SELECT b FROM u UNION SELECT c FROM v) SORT BY 1", -1, "-", false,
       {kMsgOrderWithoutOrder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int result = 9;
    std::string order;
    bool left = true;
    sqlCompile([&] {
      ParseNode* expression = descend(parseKept(c.text), {0, 0});
      ParseNode* list = nullptr;
      result = sqlsmUnionOrderBy(expression, &list);
      order = list ? cmpPrintTree(list) : "-";
      // The last term before the tail, plain or a pair.
      int end = expression->count;
      while (end > 0 && expression->children[end - 1]->code == kNodeQueryTail) --end;
      ParseNode* spec = cmpChild(expression->children[end - 1], expression->children[end - 1]->count - 1);
      const ParseNode* tail = cmpChild(spec, 1);
      left = (tail && tail->code == kNodeQueryTail ? cmpChild(tail, 4) : cmpChild(spec, 7)) != nullptr;
      return 0;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(left, c.leftInLastTerm);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
  }
}

// A lone specification keeps its ORDER BY where it is.
TEST_F(UnionQueryTest, ALoneSpecificationLendsItsOrderBy) {
  std::string order;
  bool kept = false;
  sqlCompile([&] {
    ParseNode* spec = descend(parseKept("SELECT a FROM t ORDER BY a"), {0});
    ParseNode* list = nullptr;
    EXPECT_EQ(sqlsmUnionOrderBy(spec, &list), 0);
    order = list ? cmpPrintTree(list) : "-";
    kept = cmpChild(cmpChild(spec, 1), 4) == list;
    return 0;
  });
  EXPECT_EQ(order, "(10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))");
  EXPECT_TRUE(kept);
}

// The plan printed: each combination as "W<n> = left + right", an operand
// being a term (its first table) or an earlier work table, with "all" and
// "ordered" when set and the work tables it reads to the end.
std::string planText(const std::vector<UnionStep>& steps) {
  auto operand = [](const UnionOperand& o) {
    if (o.step >= 0) return "W" + std::to_string(o.step + 1);
    const ParseNode* spec = o.term->code == 20038 ? o.term : cmpChild(o.term, 0);
    return specName(spec);
  };
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) {
    const UnionStep& step = steps[i];
    if (!out.empty()) out += "; ";
    out += "W" + std::to_string(i + 1) + " = " + operand(step.left) + " + " + operand(step.right);
    if (step.all) out += " all";
    if (step.ordered) out += " ordered";
    for (const UnionOperand* read : {&step.left, &step.right})
      if (read->step >= 0) out += ", release W" + std::to_string(read->step + 1);
  }
  return out;
}

// The chain of combinations: from the left, a parenthesised pair first;
// ALL applies to the combination it stands before; a work table is
// released by the combination that reads it, and only the last one sorts.
TEST_F(UnionQueryTest, TermsCombineFromTheLeftThroughWorkTables) {
  struct Case {
    const char* text;
    bool ordered;
    const char* plan;
  };
  const Case cases[] = {
      {"SELECT a FROM t UNION SELECT b FROM u", false, "W1 = t + u"},
      {"SELECT a FROM t UNION ALL SELECT b FROM u", true, "W1 = t + u all ordered"},
      {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v", true,
       "W1 = t + u; W2 = W1 + v all ordered, release W1"},
      {"SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v UNION SELECT d FROM w", false,
       "W1 = t + u all; W2 = W1 + v, release W1; W3 = W2 + w, release W2"},
      {"SELECT a FROM t UNION (SELECT b FROM u UNION ALL SELECT c FROM v)", true,
       "W1 = u + v all; W2 = t + W1 ordered, release W1"},
      {"(SELECT a FROM t UNION SELECT b FROM u) UNION ALL SELECT c FROM v", false,
       "W1 = t + u; W2 = W1 + v all, release W1"},
      // The first pair's table is read by the last combination only.
      {"(SELECT a FROM t UNION SELECT b FROM u) UNION (SELECT c FROM v UNION ALL SELECT d FROM w)", true,
       "W1 = t + u; W2 = v + w all; W3 = W1 + W2 ordered, release W1, release W2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string plan;
    sqlCompile([&] {
      std::vector<UnionStep> steps;
      EXPECT_EQ(sqlsmUnionPlan(descend(parseKept(c.text), {0, 0}), c.ordered, &steps), 0);
      plan = planText(steps);
      return 0;
    });
    EXPECT_EQ(plan, c.plan);
  }
}

// UNION statements through the SQL statement entry, which hands them to
// the UNION compiler: a bad one gives its message and no procedure. The
// members of a good one compile over their work tables; at the top of a
// procedure, without a cursor or INTO list, the final SELECT is refused.
TEST_F(UnionQueryTest, BadUnionsGiveTheirMessagesAndNoProcedure) {
  struct Case {
    const char* text;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"SELECT num, name FROM customer UNION SELECT num FROM item", {kMsgUnionColumnCount}},
      {"SELECT num FROM customer UNION SELECT num FROM item UNION ALL SELECT num, price FROM item",
       {kMsgUnionColumnCount}},
      {"SELECT * FROM customer UNION SELECT num, descr FROM item", {kMsgUnionColumnCount}},
      // The third columns, character and decimal, do not fit together.
      {"SELECT * FROM customer UNION SELECT num, descr, price FROM item", {kMsgUnionColumnTypes}},
      {"SELECT num FROM customer UNION (SELECT num FROM item UNION SELECT num, price FROM item)",
       {kMsgUnionColumnCount}},
      {"SELECT num FROM customer UNION SELECT num FROM item WITH CHECK OPTION", {kMsgUnionCheckOption}},
      {"SELECT num FROM customer UNION SELECT DISTINCT num FROM item WITH CHECK OPTION", {kMsgUnionCheckOption}},
      {"SELECT num FROM customer UNION SELECT num FROM item SORT BY 1", {kMsgOrderWithoutOrder}},
      // ORDER BY goes by the first member's columns: a column only the
      // second member names has no work field to sort by.
      {"SELECT num FROM customer UNION SELECT price FROM item ORDER BY price", {kMsgSortColumnMissing}},
      {"SELECT num FROM customer UNION SELECT price FROM item ORDER BY 2", {kMsgOrderPosition, kMsgSortColumnMissing}},
      {"SELECT num FROM customer UNION SELECT num FROM nosuch", {kMsgTableMissing}},
      {"SELECT num FROM customer UNION SELECT price FROM item ORDER BY num DESCENDING", {kMsgSelectNeedsInto}},
      {"SELECT num FROM customer UNION SELECT price FROM item", {kMsgSelectNeedsInto}},
      {"SELECT x.num FROM customer x UNION SELECT y.price FROM item y", {kMsgSelectNeedsInto}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int result = 9;
    std::vector<int16_t> markers;
    const CompiledProcedure p = sqlCompile([&] {
      result = cmpCompileSqlStatement(parseKept(c.text));
      for (auto* a = static_cast<const MarkerAction*>(rcAcodePtrCompile(current()->bodyChain)); a;
           a = static_cast<const MarkerAction*>(rcAcodePtrCompile(a->head.next)))
        if (a->head.code == kActMarker) markers.push_back(a->value);
      return result;
    });
    EXPECT_EQ(result, -2);
    EXPECT_FALSE(p.produced());
    EXPECT_EQ(markers, (std::vector<int16_t>{1, 0})) << "the statement's markers around it";
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_TRUE(notBuiltTexts().empty()) << ::testing::PrintToString(notBuiltTexts());
  }
}

// What the UNION compiler leaves before its first member compiles: the
// statement action (bit 2) kept by a cursor that has none, else appended to
// the current chain; the cursor's UNION flag; the first member's item count
// and the ORDER BY flag in the iteration record; the first work table
// defined; the current chain given back.
TEST_F(UnionQueryTest, TheStatementActionAndIterationRecordAreSetUpFirst) {
  struct Case {
    const char* text;
    bool cursor;
    bool cursorHasAction;
    int16_t items;
    uint16_t flags;
    const char* index;  // the work table's sort index: name, then field position and kind per key; "" for none
  };
  const Case cases[] = {
      {"SELECT num, name FROM customer UNION SELECT num, descr FROM item", false, false, 2, 0, ""},
      // Sorted by the first member's second column, whatever the name.
      {"SELECT num, name FROM customer UNION SELECT num, descr FROM item ORDER BY name DESCENDING", true, false, 2,
       kUnionOrdered, "sqlworki 3j"},
      {"SELECT num FROM customer UNION ALL SELECT num FROM item ORDER BY 1", true, true, 1, kUnionOrdered,
       "sqlworki 2i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SqlCursorDecl cursor{};
    UnionIter iter{};
    SqlStatementAction* earlier = nullptr;
    SqlStatementAction* action = nullptr;
    std::vector<uint8_t> chainCodes;
    bool chainBack = false;
    std::string workTable, index;
    sqlCompile([&] {
      if (c.cursorHasAction) cursor.statementAction = earlier = sqlsmNewStatementAction();
      SegHandle* chain = cmpBlockContext()->currentChain;
      // Without a cursor the final SELECT has nowhere to put its rows.
      EXPECT_EQ(sqlsmUnion(parseKept(c.text), c.cursor ? &cursor : nullptr, &iter), c.cursor ? 0 : -1);
      EXPECT_EQ(dvzfake::message_numbers(), c.cursor ? std::vector<int64_t>{} : std::vector<int64_t>{kMsgSelectNeedsInto});
      chainBack = cmpBlockContext()->currentChain == chain;
      for (auto* a = static_cast<const StatementHead*>(rcAcodePtrCompile(*chain)); a;
           a = static_cast<const StatementHead*>(rcAcodePtrCompile(a->next))) {
        chainCodes.push_back(a->code);
        if (a->code == kActSqlStatement)
          action = const_cast<SqlStatementAction*>(reinterpret_cast<const SqlStatementAction*>(a));
      }
      if (c.cursor && !c.cursorHasAction) action = cursor.statementAction;
      if (action) {
        EXPECT_EQ(action->flags, kStatementUnionChain);
      }
      if (iter.workTable) workTable = iter.workTable;
      const NamedEntry* named = iter.workTable ? cmpFindTempTableDef(iter.workTable) : nullptr;
      const TempTableDefinition* definition = named ? named->definition : nullptr;
      for (int i = 0; definition && i < definition->indexCount; ++i) {
        const IndexCacheEntry& row = definition->indexRows[i];
        if (!row.name || std::strcmp(row.name, "sqlworki") != 0) continue;
        index = row.name;
        for (int k = 0; k < row.componentCount; ++k)
          index += " " + std::to_string(definition->fields[row.components[k].fieldSlot].position) +
                   row.components[k].kind;
      }
      return -1;
    });
    EXPECT_TRUE(chainBack);
    EXPECT_EQ(cursor.flags, c.cursor ? kSqlFlagUnion : 0);
    if (c.cursorHasAction) {
      EXPECT_EQ(cursor.statementAction, earlier);
    }
    // A statement action the cursor does not keep goes on the chain.
    const bool onChain = !c.cursor || c.cursorHasAction;
    EXPECT_EQ(chainCodes, onChain ? std::vector<uint8_t>{kActSqlStatement} : std::vector<uint8_t>{});
    EXPECT_NE(action, nullptr);
    EXPECT_EQ(iter.firstItems, c.items);
    EXPECT_EQ(iter.flags, c.flags);
    EXPECT_EQ(workTable.rfind("sql-tt", 0), 0u) << "defined before the first member compiles";
    EXPECT_EQ(index, c.index);
    EXPECT_TRUE(notBuiltTexts().empty()) << ::testing::PrintToString(notBuiltTexts());
  }
}

// The SELECT over a new work table, printed with the left term before and
// after: the term is left as it was (its names resolved), the new
// statement reads the work table's fields; a second step reads the first
// work table back and defines the next one from its fields.
TEST_F(UnionQueryTest, EachCombinationReadsItsNewWorkTable) {
  std::string before, after, first, second;
  std::string firstTable, secondTable;
  std::vector<int16_t> firstTypes, secondTypes;
  bool balanced = false;
  const CompiledProcedure p = sqlCompile([&] {
    ParseNode* expression =
        descend(parseKept("SELECT num, name FROM customer UNION SELECT num, descr FROM item"), {0, 0});
    ParseNode* left = expression->children[0];
    before = cmpPrintTree(left);
    UnionIter iter{};
    ParseNode* order = cmpNewNode(1, kDefaultNodeCode);
    order->children[0] = cmpNewNode(2, 10138);
    order->children[0]->children[0] = cmpNewLeaf(kTokInteger, "2", nullptr);
    order->children[0]->children[1] = cmpNewLeaf(6396, "DESC", nullptr);
    ParseNode* statement = sqlsmUnionWorkSelect(left, &iter, order);
    if (!statement) return -1;
    after = cmpPrintResolvedTree(left);
    first = cmpPrintResolvedTree(statement);
    firstTable = iter.workTable;
    for (int i = 0; i < iter.fieldList->count; ++i)
      firstTypes.push_back(cmpChild(iter.fieldList->children[i], 1)->code);
    ParseNode* next = sqlsmUnionWorkSelect(statement, &iter, nullptr);
    if (!next) return -1;
    second = cmpPrintResolvedTree(next);
    secondTable = iter.workTable;
    for (int i = 0; i < iter.fieldList->count; ++i)
      secondTypes.push_back(cmpChild(iter.fieldList->children[i], 1)->code);
    balanced = cmpContext()->sortSpecs == nullptr;
    return 0;
  });
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_EQ(before,
            "(20207 (20038 (20058 (10090 (10116 1000:customer))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 "
            "(20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:num)))))))))) (20017 (20039 (20043 (20044 (20045 "
            "(20046 (20047 (20048 (10252 (20025 - 3547:name)))))))))))))))");
  EXPECT_EQ(after,
            "(20207 (20038 (20058 (10090 (10116 1000:customer))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 "
            "(20044 (20045 (20046 (20047 (20048 (10252 (20025 {1000 t4 p2 b0} 1000:num)))))))))) (20017 (20039 "
            "(20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 {1001 t1 p3 b0} 3547:name)))))))))))))))")
      << "the term keeps its tree; its names are resolved";
  // Work-table names and buffer names share the generated-name counter.
  EXPECT_EQ(first,
            "(20012 (20038 (20058 (10001 (10001 1000:sql-tt2))) - - - (20011 (20013 (20125 (20025 {-2 t4 p2 b2} "
            "1000:sqlfld1 1000:sql-tt2 - - - -) (20025 {-3 t1 p3 b2} 1000:sqlfld2 1000:sql-tt2 - - - -))))))");
  EXPECT_EQ(second,
            "(20012 (20038 (20058 (10001 (10001 1000:sql-tt4))) - - - (20011 (20013 (20125 (20025 {-2 t4 p2 b4} "
            "1000:sqlfld1 1000:sql-tt4 - - - -) (20025 {-3 t1 p3 b4} 1000:sqlfld2 1000:sql-tt4 - - - -))))))");
  EXPECT_EQ(firstTable, "sql-tt2");
  EXPECT_EQ(secondTable, "sql-tt4");
  EXPECT_EQ(firstTypes, (std::vector<int16_t>{4, 1}));
  EXPECT_EQ(secondTypes, firstTypes) << "the next work table takes the first one's types";
  EXPECT_TRUE(balanced) << "the table lists built on the way are all taken off again";
  // Each work table and its buffer after the FROM table's entry.
  expectGolden("union_work_tables", p.listing());
  // The first work table has the index of the ORDER BY: one descending key
  // on its second field (position 3, after the system array).
  std::vector<TableEntry> entries;
  for (size_t place = offsetOf(at<uint16_t>(p.initVal, offsetof(ProcedureHeader, tableChain))); place != 0;
       place = offsetOf(entries.back().next))
    entries.push_back(at<TableEntry>(p.initVal, place));
  ASSERT_EQ(entries.size(), 5u);
  const size_t index = offsetOf(entries[1].indexes);
  ASSERT_NE(index, 0u);
  EXPECT_EQ(at<IndexDescRow>(p.initVal, index + 4).value, 1);
  const auto key = at<IndexDescComponent>(p.initVal, index + 20);
  EXPECT_EQ(key.position, 3);
  EXPECT_EQ(key.order, 106);
}

// The name of the statement's buffer of that number ("?" for none).
std::string bufferName(int16_t number) {
  for (const TableReference* r = cmpContext()->tableRefs; r; r = r->nextInStatement)
    if (r->buffer && sqlsmBufferNumber(r->buffer) == number) return r->named->name;
  return "?";
}

// Whole UNION statements as a cursor's query, reviewed as the procedure's
// disassembly: two terms through one work table that the cursor reads;
// three, the first table read back and released once the second is
// filled; UNION with a set number shared by both sides of its step, UNION
// ALL without one.
TEST_F(UnionQueryTest, UnionsOfTwoAndThreeTermsCompileThroughWorkTables) {
  struct Case {
    const char* text;
    std::vector<std::string> released;  // the buffers the member chain releases, by label
    const char* golden;
  };
  const Case cases[] = {
      {"SELECT num, name FROM customer UNION SELECT num, descr FROM item WHERE price > 10", {}, "union_two_terms"},
      {"SELECT num FROM customer UNION SELECT num FROM item UNION ALL SELECT num FROM customer WHERE num > 5 "
       "ORDER BY 1",
       {"_sqlbuf4"},
       "union_three_terms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SqlCursorDecl cursor{};
    std::strcpy(cursor.name, "c");
    UnionIter iter{};
    int result = 9;
    std::string cursorTable, lastTable;
    std::vector<std::string> released;
    const CompiledProcedure p = sqlCompile([&] {
      // What the SQL statement entry puts in before any statement compiles.
      sqlsmInstallSubqueryCompilers();
      result = sqlsmUnion(parseKept(c.text), &cursor, &iter);
      // The cursor keeps the statement action, with the members under it,
      // for its OPEN: placed here, the listing shows them.
      if (result == 0 && cursor.statementAction)
        rcAcodeChainAppend(cmpBlockContext()->currentChain, cursor.statementAction);
      for (auto* a = static_cast<const StatementHead*>(rcAcodePtrCompile(cursor.statementAction->unionChain)); a;
           a = static_cast<const StatementHead*>(rcAcodePtrCompile(a->next))) {
        const auto* runtime = reinterpret_cast<const SqlRuntimeAction*>(a);
        if (a->code == kActSqlRuntime && runtime->value == kRuntimeReleaseWorkTable)
          released.push_back(bufferName(runtime->id));
      }
      cursorTable = cursor.workTable ? cursor.workTable : "";
      lastTable = iter.workTable ? iter.workTable : "";
      return result;
    });
    EXPECT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_TRUE(notBuiltTexts().empty()) << ::testing::PrintToString(notBuiltTexts());
    ASSERT_TRUE(p.produced());
    // The cursor reads, and its CLOSE releases, the last work table.
    EXPECT_EQ(cursorTable.rfind("sql-tt", 0), 0u) << cursorTable;
    EXPECT_EQ(cursorTable, lastTable);
    // Each release names a buffer of the work table it empties.
    EXPECT_EQ(released, c.released);
    expectGolden(c.golden, p.listing());
  }
}

// A member's select-list record against the work fields: the item types
// that differ are aligned or refused, and the record is marked as a member
// with its set number.
TEST_F(UnionQueryTest, MemberItemTypesAlignWithTheWorkFields) {
  struct Case {
    const char* what;
    std::vector<uint8_t> items;
    std::vector<int16_t> fields;
    int result;
    std::vector<uint8_t> aligned;
  };
  const Case cases[] = {
      {"same types", {1, 4}, {1, 4}, 0, {1, 4}},
      {"INTEGER into DECIMAL", {4}, {5}, 0, {5}},
      {"DECIMAL into INTEGER", {5}, {4}, 0, {4}},
      {"INTEGER into RECID", {4}, {7}, 0, {7}},
      {"RECID into INTEGER", {7}, {4}, 0, {4}},
      {"the unknown value fits any field", {111, 111}, {2, 4}, 0, {2, 4}},
      {"a character constant into CHARACTER", {112}, {1}, 0, {1}},
      {"CHARACTER into INTEGER", {4, 1}, {4, 4}, -1, {4, 1}},
      {"DECIMAL into RECID", {5}, {7}, -1, {5}},
      {"a character constant into INTEGER", {112}, {4}, -1, {112}},
      {"DATE into CHARACTER", {2}, {1}, -1, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int16_t setNumber : {int16_t{0}, int16_t{7}}) {
      sqlCompile([&] {
      // Head, item table (4 words), then one 4-word code per item.
      const size_t itemWords = 4;
      std::vector<uint8_t> bytes(40 + 8 + c.items.size() * itemWords * 2, 0);
      auto* record = reinterpret_cast<SelectDescriptor*>(bytes.data());
      record->itemCount = static_cast<int16_t>(c.items.size());
      record->itemTable = 20;
      for (size_t i = 0; i < c.items.size(); ++i) {
        const auto at = static_cast<int16_t>(24 + i * itemWords);
        std::memcpy(bytes.data() + (20 + i) * 2, &at, sizeof at);
        bytes[static_cast<size_t>(at) * 2] = c.items[i];
      }
      ParseNode* fields = cmpNewNode(static_cast<int16_t>(c.fields.size()), kNodeWorkFieldList);
      for (size_t i = 0; i < c.fields.size(); ++i) {
        fields->children[i] = cmpNewNode(3, 20052);
        fields->children[i]->children[1] = cmpNewLeaf(c.fields[i], "type", nullptr);
      }
      EXPECT_EQ(sqlsmUnionAlignTypes(record, fields, setNumber), c.result);
      std::vector<uint8_t> types;
      for (size_t i = 0; i < c.items.size(); ++i) types.push_back(bytes[(24 + i * itemWords) * 2]);
      EXPECT_EQ(types, c.aligned);
      if (c.result == 0) {
        EXPECT_EQ(record->subquery, setNumber);
        EXPECT_EQ(record->flags, kSelectUnionMember);
        EXPECT_TRUE(dvzfake::message_numbers().empty());
      } else {
        EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgUnionColumnTypes});
        EXPECT_EQ(dvzfake::calls_of("sqlSetState").size(), 1u) << "22005";
      }
      return -1;
      });
    }
  }
}

}  // namespace
}  // namespace dvztest::union_query_tests
