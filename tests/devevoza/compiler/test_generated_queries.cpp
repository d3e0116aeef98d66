// Generated queries of the SQL statements: their entries, OPEN over the
// FROM tables, CLOSE and the cursor action; the shared action emitters and
// the comparison mirror.
#include <cstring>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/frames.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/sql/block_headers.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/runtime/procedures.h"
#include "fake_databases.h"

namespace dvztest::generated_query_tests {
namespace {

// Holds what the tests share: a compile to run a body in, and a look at the end of its action
// chain. Entries, blocks and actions are checked inside the body, while that compile is current;
// only the message numbers come out of it.
class GeneratedQueryTest : public CompileTest {
 public:
  // The fakes are reset before the compile, so the returned numbers belong to this body alone and
  // a test can compare the whole list. The body returns nothing because a failed ASSERT leaves its
  // function by a plain return; the compile then still ends and its messages are still handed
  // back.
  std::vector<int64_t> run(const std::function<void()>& body) {
    dvzfake::reset();
    compile([&] {
      body();
      return -1;
    });
    return dvzfake::message_numbers();
  }
  // The last action of the current chain.
  static const StatementHead* lastAction() {
    // Links are segment handles, not pointers, so each has to be turned into an address before it
    // is read. Handle 0 is an empty chain here and the end of the chain in the loop below.
    SegHandle handle = *cmpBlockContext()->currentChain;
    if (!handle) return nullptr;
    auto* action = static_cast<const StatementHead*>(rcAcodePtrCompile(handle));
    while (action->next) action = static_cast<const StatementHead*>(rcAcodePtrCompile(action->next));
    return action;
  }
};

// A cache size given as the value makes the query scrolling even when the statement does not ask
// for it: flags 0 with value 25 gives the generated and scrolling flags and size 25. With -1 no
// size is set and the statement's flags decide alone.
TEST_F(GeneratedQueryTest, NewQueriesAreNamedInTurnAndFlaggedAsTheStatementAsks) {
  struct Case {
    int statementFlags;
    int16_t value;
    int16_t flags;
    int16_t cacheSize;
  } cases[] = {
      {0, -1, kQueryGenerated, -1},
      {kSqlStmtScrolling, -1, kQueryGenerated | kQueryScrolling, -1},
      {0, 25, kQueryGenerated | kQueryScrolling, 25},
      {kSqlStmtQueryFlag200, -1, kQueryGenerated | kQueryFlag200, -1},
      {kSqlStmtSubquery | kSqlStmtSorted, -1, kQueryGenerated, -1},  // not the query's flags
  };
  run([&] {
    std::vector<std::string> names;
    for (const Case& c : cases) {
      QueryEntry* q = nullptr;
      ASSERT_EQ(sqlsmNewQuery(2, c.statementFlags, &q, c.value), 0);
      EXPECT_EQ(q->kind, 2);
      EXPECT_EQ(q->flags, c.flags) << c.statementFlags << " " << c.value;
      EXPECT_EQ(q->cacheSize, c.cacheSize);
      ASSERT_NE(q->name, nullptr);
      EXPECT_EQ(std::strncmp(q->name, "_SQL-qry", 8), 0) << q->name;
      // The generated name is entered like a written one: looking it up must give this same entry,
      // not a copy.
      EXPECT_EQ(cmpFindQuery(q->name), q);
      // All the queries are made in one compile, so each new name is compared with every name
      // before it.
      for (const std::string& earlier : names) EXPECT_NE(earlier, q->name);
      names.emplace_back(q->name);
    }
  });
}

// The expected list holds one number, which shows both that the second close is refused with a
// message and that the first adds none.
TEST_F(GeneratedQueryTest, CloseOfAGeneratedQueryIsActionOneSixteenAndAnUnknownNameIsRefused) {
  EXPECT_EQ(run([] {
              QueryEntry* q = nullptr;
              sqlsmNewQuery(0, 0, &q, -1);
              ASSERT_EQ(sqlsmCloseQuery(q->name), 0);
              // The cast from the common head works because the action begins with its
              // StatementHead; the fields of its own follow it.
              const auto* close = reinterpret_cast<const CloseQueryAction*>(lastAction());
              ASSERT_NE(close, nullptr);
              EXPECT_EQ(close->head.code, kActCloseQuery);
              EXPECT_EQ(close->query, q->number);
              // The name has the generated form but no query of this compile bears it, so the
              // prefix alone must not be enough to be accepted.
              EXPECT_EQ(sqlsmCloseQuery("_SQL-qry0"), -1);
            }),
            std::vector<int64_t>{kMsgQueryUnknown});
}

TEST_F(GeneratedQueryTest, CursorActionCarriesItsNameAndOnlyWithARecordTheRecordAndWorkTable) {
  run([] {
    // A work table is named but no record is given, so both fields must stay 0: the work table
    // counts only together with a record.
    ASSERT_EQ(sqlsmCursorAction("SQL_CUR1", kCursorKindPlain, "work", nullptr), 0);
    const auto* bare = reinterpret_cast<const SqlCursorAction*>(lastAction());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->head.code, kActSqlCursor);
    EXPECT_EQ(bare->kind, kCursorKindPlain);
    EXPECT_STREQ(rcTextPtr(bare->cursorName), "SQL_CUR1");
    EXPECT_EQ(bare->workTableName, 0);
    EXPECT_EQ(bare->selectList, 0);

    // Only the record's handle is compared, so its contents are left unfilled. It has to come from
    // the action code segment, or rcAcodeHandle would have no handle to give for it.
    auto* record = static_cast<SelectDescriptor*>(rcAcodeAlloc(sizeof(SelectDescriptor)));
    ASSERT_EQ(sqlsmCursorAction("c2", kCursorKindScrolling, "_SQL-work", record), 0);
    const auto* full = reinterpret_cast<const SqlCursorAction*>(lastAction());
    // Confirms that a second action was added behind the first; without it the checks below could
    // be reading the bare one again.
    ASSERT_NE(full, bare);
    EXPECT_EQ(full->kind, kCursorKindScrolling);
    EXPECT_EQ(full->selectList, rcAcodeHandle(record));
    ASSERT_NE(full->workTableName, 0);
    // The work table's name is reached in two steps: the handle leads to a cell, and the cell
    // holds the handle of the text. The cursor's name above is a text handle directly.
    const auto* cell = static_cast<const SegHandle*>(rcAcodePtrCompile(full->workTableName));
    EXPECT_STREQ(rcTextPtr(*cell), "_SQL-work");

    // The opposite half of the first case: a record without a work table leaves the table's field
    // 0.
    ASSERT_EQ(sqlsmCursorAction("c3", kCursorKindPlain, nullptr, record), 0);
    EXPECT_EQ(reinterpret_cast<const SqlCursorAction*>(lastAction())->workTableName, 0);
  });
}

// FROM table references as the SQL grammar gives them: a name node with
// the table's name, and a WHERE part.
ParseNode* fromList(std::initializer_list<const char*> tables) {
  // The list gets exactly one child slot for each table, in the order given, which is the order
  // the query takes its records in.
  ParseNode* list = cmpNewNode(static_cast<int16_t>(tables.size()), kDefaultNodeCode);
  int i = 0;
  for (const char* table : tables) {
    ParseNode* name = cmpNewNode(3, kDefaultNodeCode);
    name->children[0] = cmpNewLeaf(kTokWord, table, nullptr);
    ParseNode* reference = cmpNewNode(3, kDefaultNodeCode);
    // Only child 0 is filled, so the reference carries a table name and no condition.
    reference->children[0] = name;
    list->children[i++] = reference;
  }
  return list;
}

TEST_F(GeneratedQueryTest, OpenTakesEachFromTableAsARecordOfTheQuery) {
  FakeDatabases dbs;
  DbCacheEntry* db = dbs.database("sports");
  dbs.table(db, "a", 1, {{"x", 4}});
  dbs.table(db, "b", 2, {{"y", 4}});
  run([] {
    QueryEntry* q = nullptr;
    sqlsmNewQuery(0, 0, &q, -1);
    // The OPEN is placed on the current chain, its records chained to it.
    EXPECT_EQ(sqlsmOpenQuery(fromList({"a", "b"}), nullptr, nullptr, q, 0), 0);
    // Walks by handle to the chain's end, since the OPEN is expected to be the last action, after
    // the records chained to it.
    SegHandle last = *cmpBlockContext()->currentChain;
    while (const SegHandle next = static_cast<const StatementHead*>(rcAcodePtrCompile(last))->next) last = next;
    EXPECT_EQ(rcAcodePtrCompile(last), q->openAction);
    // One buffer for each FROM table: "a" and "b" make two.
    EXPECT_EQ(q->bufferCount, 2);
    EXPECT_FALSE(q->flags & kQueryOpenFlag);

    QueryEntry* grouped = nullptr;
    sqlsmNewQuery(0, 0, &grouped, -1);
    // Grouping by "x", the one field of table "a", is the only thing that sets this query apart
    // from a plain OPEN; the flag tested below must come from it.
    ParseNode* groupBy = cmpNewNode(1, kDefaultNodeCode);
    groupBy->children[0] = cmpNewLeaf(kTokWord, "x", nullptr);
    sqlsmOpenQuery(fromList({"a"}), nullptr, groupBy, grouped, 0);
    EXPECT_TRUE(grouped->flags & kQueryOpenFlag);  // a grouped query is opened sorted
  });
}

// The operator is carried by the code of the middle leaf, which has no text. The operands lie at 0
// and 2, the two children a swap has to exchange.
ParseNode* comparison(const char* left, int16_t op, const char* right) {
  ParseNode* node = cmpNewNode(3, kDefaultNodeCode);
  node->children[0] = cmpNewLeaf(kTokWord, left, nullptr);
  node->children[1] = cmpNewLeaf(op, nullptr, nullptr);
  node->children[2] = cmpNewLeaf(kTokWord, right, nullptr);
  return node;
}

// Exchanging the sides must keep the meaning: "five < x" becomes "x > five", while equal and
// not-equal keep their sense. Both the character tokens and the operator codes are accepted, and
// '<' comes out as the operator code kOpGt. BEGINS means something else from the other side, so
// that node must stay wholly unchanged.
TEST_F(GeneratedQueryTest, SwappedComparisonsReadTheSameFromTheOtherSide) {
  struct Case {
    int16_t op;
    uint16_t mirrored;
    bool swapped;
  } cases[] = {
      {'<', kOpGt, true},   {'>', kOpLt, true},     {static_cast<int16_t>(kOpLt), kOpGt, true},
      {static_cast<int16_t>(kOpGe), kOpLe, true},    {static_cast<int16_t>(kOpLe), kOpGe, true},
      {'=', kOpEq, true},   {static_cast<int16_t>(kOpEq), kOpEq, true},
      {kTokNotEqual, static_cast<uint16_t>(kTokNotEqual), true},
      {static_cast<int16_t>(kOpBegins), kOpBegins, false},
  };
  run([&] {
    for (const Case& c : cases) {
      ParseNode* node = comparison("five", c.op, "x");
      cqSwapComparison(node);
      // The node's code is a signed 16-bit field; the cast keeps a code with its top bit set from
      // being compared as a negative number.
      EXPECT_EQ(static_cast<uint16_t>(node->children[1]->code), c.mirrored) << c.op;
      EXPECT_STREQ(cmpLeafText(node->children[0]), c.swapped ? "x" : "five") << c.op;
    }
  });
}

// Operand -1 stands for none, while 0 is a real operand and selects the operand action. An operand
// also outweighs the target type: a condition with operand 7 gets kActExprOperand, not
// kActCondition.
TEST_F(GeneratedQueryTest, ExpressionActionsAreFiftyOneFiftyTwoOrFiftyThreeWithTheirOperand) {
  struct Case {
    int targetType;
    int operand;
    uint8_t code;
  } cases[] = {
      {0, -1, kActExpr},
      {kExprTargetCondition, -1, kActCondition},
      {kExprTargetCondition, 7, kActExprOperand},
      {0, 0, kActExprOperand},
  };
  run([&] {
    for (const Case& c : cases) {
      // The chain is the caller's own and starts empty, so the head read below can only be the
      // action emitted by this call.
      SegHandle chain = 0;
      // A condition target is given a logical constant and the other target an integer, so that
      // the value suits what it is compiled for.
      ParseNode* value = c.targetType == kExprTargetCondition ? cmpNewLeaf(kTokLogicalYes, "yes", nullptr)
                                                               : cmpNewLeaf(kTokInteger, "5", nullptr);
      void* code = cgEmitExprAction(&chain, value, c.targetType, c.operand);
      ASSERT_NE(code, nullptr);
      ASSERT_NE(chain, 0);
      const auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(chain));
      EXPECT_EQ(head->code, c.code) << c.targetType << " " << c.operand;
      EXPECT_EQ(head->lineTag, -1);
      // The action's own words start right behind the common head: word 0 holds the handle of the
      // expression code, word 1 the operand.
      const auto* words = reinterpret_cast<const uint16_t*>(head + 1);
      EXPECT_EQ(words[0], rcEcodeHandle(code));
      // The second word is looked at only for the action that carries an operand; for the other
      // two codes nothing is claimed about it.
      if (c.code == kActExprOperand) {
        EXPECT_EQ(static_cast<int16_t>(words[1]), c.operand);
      }
    }
  });
}


// A SELECT node: INTO at child 6, DISTINCT at child 8 of its option node.
ParseNode* selectNode(bool into, bool distinct) {
  // Nine children are needed for slot 8 to exist. The option node is attached even when empty, so
  // a missing DISTINCT shows as an empty slot and not as a missing node.
  ParseNode* options = cmpNewNode(9, kDefaultNodeCode);
  if (distinct) options->children[8] = cmpNewLeaf(kTokWord, "distinct", nullptr);
  ParseNode* select = cmpNewNode(9, kDefaultNodeCode);
  select->children[1] = options;
  if (into) select->children[6] = cmpNewLeaf(kTokWord, "h", nullptr);
  return select;
}

// Gives a list whose child count equals the number of values, each an integer leaf holding its
// text.
ParseNode* integers(std::initializer_list<const char*> values) {
  ParseNode* list = cmpNewNode(static_cast<int16_t>(values.size()), kDefaultNodeCode);
  int i = 0;
  for (const char* value : values) list->children[i++] = cmpNewLeaf(kTokInteger, value, nullptr);
  return list;
}

// Offsets in a select record count 16-bit words from its start, so word 20 is byte 40. Copying the
// bytes out avoids reading the record through a pointer of another type.
int16_t wordAt(const SelectDescriptor* record, int word) {
  int16_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(record) + word * 2, sizeof value);
  return value;
}

// Follows the record from front to back: fixed part, item table, code area, HAVING code. Offsets
// and the word counts are in 16-bit words but the size is in bytes, hence the doubling wherever
// the two meet.
TEST_F(GeneratedQueryTest, SelectRecordLaysOutItsItemsAndHavingByWordOffsets) {
  run([] {
    ParseNode* items = integers({"1", "22", "333"});
    ParseNode* selectItem = cmpNewNode(1, kNodeSelectItem);  // a select item gives its child 0
    // The third item is wrapped in a select item node, and further down its code is compared with
    // that of a bare "333"; the wrapper must leave no trace in the record.
    selectItem->children[0] = items->children[2];
    items->children[2] = selectItem;
    SelectDescriptor* record = sqlsmSelectRecord(items, cmpNewLeaf(kTokInteger, "1", nullptr), 2, 0, nullptr,
                                                 selectNode(false, false), nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->tag, 2);
    EXPECT_EQ(record->mark, -99);
    EXPECT_EQ(record->itemCount, 3);
    EXPECT_EQ(record->itemTable, 20);
    EXPECT_EQ(record->codeArea, 24);  // 20 + 3 rounded up to 4
    EXPECT_EQ(record->codeWords % 4, 0);
    EXPECT_EQ(record->groupCount, 2);
    EXPECT_EQ(record->flags, 0x02);  // grouped, not single-row
    EXPECT_EQ(record->subquery, 0);
    EXPECT_EQ(record->aggregateCount, 0);
    EXPECT_EQ(record->size % 8, 0);
    ASSERT_GT(record->having, 0);
    EXPECT_GT(record->havingWords, 0);
    // The HAVING code starts at the very word where the code area ends, with no gap between them.
    EXPECT_EQ(record->having, record->codeArea + record->codeWords);
    EXPECT_LE((record->having + record->havingWords) * 2, record->size);
    // Each item's code lies in the code area in select-list order, and is
    // the code the expression compiler gives for the item alone.
    const char* texts[] = {"1", "22", "333"};
    // Starts one word before the code area, so the first item may lie exactly at its beginning
    // while later ones must lie strictly further on.
    int previous = record->codeArea - 1;
    for (int i = 0; i < 3; ++i) {
      const int at = wordAt(record, record->itemTable + i);
      EXPECT_GT(at, previous);
      EXPECT_LT(at, record->codeArea + record->codeWords);
      previous = at;
      size_t length = 0;
      // A fresh leaf is compiled for the comparison, in place of the node the record was built
      // from. The length comes back in bytes, as memcmp takes it, and covers the item's code only,
      // not any filling behind it.
      const void* alone = cmpGenExprCode(cmpNewLeaf(kTokInteger, texts[i], nullptr), 0, nullptr, kExprToArena, &length);
      ASSERT_NE(alone, nullptr);
      EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(record) + at * 2, alone, length), 0) << i;
    }
  });
}

// INTO or a comparison with a subquery calls for one row, and DISTINCT takes the flag away in both
// cases. When there is a predicate it decides over INTO: under EXISTS the flag stays clear
// although INTO is given, and IN does not set it either.
TEST_F(GeneratedQueryTest, SelectRecordIsSingleRowForIntoOrAScalarSubqueryWithoutDistinct) {
  struct Case {
    bool into;
    bool distinct;
    int16_t predicateOperator;  // 0: an outer query
    uint16_t flags;
  } cases[] = {
      {true, false, 0, 0x01},
      {true, true, 0, 0},
      {false, false, 0, 0},
      {false, false, static_cast<int16_t>(kOpEq), 0x01},
      {false, true, static_cast<int16_t>(kOpEq), 0},
      {false, false, kTokIn, 0},
      {true, false, kTokExists, 0},
  };
  run([&] {
    for (const Case& c : cases) {
      // Operator 0 builds no predicate at all, which is how an outer query is told from a subquery
      // here.
      ParseNode* predicate = c.predicateOperator ? comparison("x", c.predicateOperator, "sub") : nullptr;
      SelectDescriptor* record =
          sqlsmSelectRecord(integers({"1"}), nullptr, 0, 0, nullptr, selectNode(c.into, c.distinct), predicate);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->flags, c.flags) << c.into << c.distinct << " " << c.predicateOperator;
      // No HAVING was given, so its offset and its length must both be 0; 0 can mark absence
      // because real code never starts at word 0.
      EXPECT_EQ(record->having, 0);
      EXPECT_EQ(record->havingWords, 0);
    }
  });
}

// The second number is checked against the first and not against a fixed value, so the test does
// not depend on where the numbering starts.
TEST_F(GeneratedQueryTest, SelectRecordOfASubqueryTakesTheNextGeneratedNumber) {
  run([] {
    SelectDescriptor* first = sqlsmSelectRecord(integers({"1"}), nullptr, 0, kSqlStmtSubquery, nullptr,
                                                selectNode(false, false), nullptr);
    SelectDescriptor* second = sqlsmSelectRecord(integers({"1"}), nullptr, 0, kSqlStmtSubquery, nullptr,
                                                 selectNode(false, false), nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_GT(first->subquery, 0);
    EXPECT_EQ(second->subquery, first->subquery + 1);
  });
}

TEST_F(GeneratedQueryTest, SelectRecordOverItsLimitIsRefused) {
  EXPECT_EQ(run([] {
              // Measures the code of one item first, so the list can be made just long enough
              // whatever length the expression compiler gives.
              size_t length = 0;
              ASSERT_NE(cmpGenExprCode(cmpNewLeaf(kTokInteger, "7", nullptr), 0, nullptr, kExprToArena, &length),
                        nullptr);
              // One item more than fits by code alone: with a limit of 1000 and 8 bytes for each
              // item, 1000 / 8 + 1 = 126 items need 1008 bytes. The fixed part and the item table
              // only add to that.
              const auto count = static_cast<int16_t>(kSelectRecordMax / length + 1);
              ParseNode* list = cmpNewNode(count, kDefaultNodeCode);
              for (int i = 0; i < count; ++i) list->children[i] = cmpNewLeaf(kTokInteger, "7", nullptr);
              EXPECT_EQ(sqlsmSelectRecord(list, nullptr, 0, 0, nullptr, selectNode(false, false), nullptr), nullptr);
            }),
            std::vector<int64_t>{kMsgSelectRecordTooLarge});
}

// An aggregate call: argument at 0, function leaf at 2, DISTINCT at 3.
SelectAggregate* aggregate(int16_t function, ParseNode* argument, bool distinct, SelectAggregate* next) {
  // The argument, function and DISTINCT slots are read by position, so the node has all four
  // children even when the last stays empty.
  ParseNode* call = cmpNewNode(4, kNodeAggregate);
  call->children[0] = argument;
  call->children[2] = cmpNewLeaf(function, nullptr, nullptr);
  if (distinct) call->children[3] = cmpNewLeaf(6375, "distinct", nullptr);
  // Puts the new entry in front of the given one, so a list is built from its last aggregate to
  // its first.
  auto* entry = static_cast<SelectAggregate*>(sessAllocCompile(sizeof(SelectAggregate)));
  *entry = SelectAggregate{next, call, function};
  return entry;
}

TEST_F(GeneratedQueryTest, AggregatesGetTheirKindsVariablesAndArgumentCodes) {
  run([] {
    // Built back to front: SUM ends the list and COUNT(*) heads it. The record's entries then come
    // in list order, COUNT(*), COUNT DISTINCT, SUM, which is the order of the kinds 8, 5, 2 below.
    SelectAggregate* sum = aggregate(kTokSum, cmpNewLeaf(kTokInteger, "5", nullptr), false, nullptr);
    SelectAggregate* distinctCount = aggregate(kTokCount, cmpNewLeaf(kTokInteger, "6", nullptr), true, sum);
    SelectAggregate* rows = aggregate(kTokCount, cmpNewLeaf(42, "*", nullptr), false, distinctCount);
    ParseNode* items = cmpNewNode(3, kDefaultNodeCode);
    // The select list holds the same call nodes as the aggregate list. After the record is made,
    // its children are read again to see that each call has given way to a field reference.
    items->children[0] = rows->aggregate;
    items->children[1] = distinctCount->aggregate;
    items->children[2] = sum->aggregate;
    SelectDescriptor* record = sqlsmSelectRecord(items, nullptr, 0, 0, rows, selectNode(false, false), nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->aggregateCount, 3);
    AggregateEntry entries[3];
    // The entry table's offset is in words and is doubled for the byte address; the entries are
    // copied out before they are read.
    std::memcpy(entries, reinterpret_cast<const uint8_t*>(record) + record->aggregates * 2, sizeof entries);
    const uint8_t kinds[] = {8, 5, 2};
    int codeBytes = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(entries[i].kind, kinds[i]) << i;
      EXPECT_EQ(entries[i].codeLength == 0, i == 0) << i;  // COUNT(*) has no argument code
      if (entries[i].codeLength) {
        // An entry mixes its units: the code's offset is in words from the record's start, its
        // length in bytes. Only the offset is doubled when the end is compared with the size.
        EXPECT_GE(entries[i].code, record->aggregates);
        EXPECT_LE((entries[i].code * 2) + entries[i].codeLength, record->size);
      }
      codeBytes += entries[i].codeLength;
      // The select list now reads the aggregate's variable.
      EXPECT_EQ(items->children[i]->code, kNodeFieldReference) << i;
      EXPECT_EQ(std::strncmp(cmpLeafText(items->children[i]->children[kRefField]), "_sqlvar", 7), 0) << i;
    }
    // Each aggregate needs a variable of its own; if two shared one, the later result would
    // overwrite the earlier.
    EXPECT_NE(entries[0].variable, entries[1].variable);
    EXPECT_NE(entries[1].variable, entries[2].variable);
    // Three entries of 10 bytes make 30, which is rounded up to 32 so the codes start aligned; the
    // code lengths are then added as they are.
    EXPECT_EQ(record->aggregateBytes, 32 + codeBytes);  // 30 rounded up to 4, then the codes
  });
}

// The call node is well formed and only its function is wrong, so the refusal and its single
// message can come only from the choice of the kind.
TEST_F(GeneratedQueryTest, AnAggregateOtherThanTheFiveIsRefused) {
  EXPECT_EQ(run([] {
              SelectAggregate* odd = aggregate(kTokWord, cmpNewLeaf(kTokInteger, "5", nullptr), false, nullptr);
              ParseNode* items = cmpNewNode(1, kDefaultNodeCode);
              items->children[0] = odd->aggregate;
              EXPECT_EQ(sqlsmSelectRecord(items, nullptr, 0, 0, odd, selectNode(false, false), nullptr), nullptr);
            }),
            std::vector<int64_t>{kMsgAggregateUnknown});
}

// A block statement: the block node at child 0, its option node at 1.
ParseNode* blockStatement(int16_t code, ParseNode* options) {
  // Besides the options at child 1, child 3 is kept for a frame phrase, which the frame test fills
  // in afterwards.
  ParseNode* block = cmpNewNode(4, code);
  block->children[1] = options;
  ParseNode* statement = cmpNewNode(1, kDefaultNodeCode);
  statement->children[0] = block;
  return statement;
}

// Large enough for the highest option slot the tests fill, 11; a test sets just the slots it is
// about.
ParseNode* optionNode() { return cmpNewNode(13, kDefaultNodeCode); }

// A plain DO is no undo target and gets no default error action. The TRANSACTION option makes it
// both undoable and a transaction, yet it still runs a single pass. REPEAT and FOR are undoable
// without any option, and they iterate.
TEST_F(GeneratedQueryTest, BlockHeadersOpenUndoTargetsWithTheirDefaultAction) {
  struct Case {
    int16_t code;
    bool transaction;
    bool undoable;
    bool errorDefault;
    bool iterates;  // NEXT may name it, and it runs more than one pass
  } cases[] = {
      {kNodeDo, false, false, false, false},
      {kNodeDo, true, true, true, false},
      {kNodeRepeat, false, true, true, true},
      // The row loop of a searched DELETE or UPDATE, without records.
      {kNodeFor, false, true, true, true},
  };
  for (const Case& c : cases) {
    run([&] {
      ParseNode* options = optionNode();
      if (c.transaction) options->children[5] = cmpNewLeaf(1211, "transaction", nullptr);
      // Kept so the test can tell that a new block was opened; otherwise the checks might read the
      // enclosing block.
      BlockRecord* outer = cmpBlockContext()->currentBlock;
      ASSERT_EQ(sqlsmCompileBlock(blockStatement(c.code, options)), 0) << c.code;
      BlockRecord* block = cmpBlockContext()->currentBlock;
      ASSERT_NE(block, outer);
      EXPECT_EQ(cmpBlockContext()->currentScope->blockNode, c.code);
      EXPECT_EQ(block->undoable != 0, c.undoable) << c.code << c.transaction;
      EXPECT_EQ(block->transaction != 0, c.transaction);
      // The record stores the opposite of what the table states: singlePass is set for a block
      // that does not iterate.
      EXPECT_EQ(block->singlePass == 0, c.iterates) << c.code;
      EXPECT_EQ((block->optionFlags & kBlockNextAllowed) != 0, c.iterates) << c.code;
      ASSERT_EQ(block->errorChain != 0, c.errorDefault) << c.code << c.transaction;
      if (c.errorDefault) {
        const auto* action = static_cast<const UndoAction*>(rcAcodePtrCompile(block->errorChain));
        EXPECT_EQ(action->head.code, kActUndo);
        // The default action undoes this very block, not an enclosing one, so its target must be
        // the block's own id.
        EXPECT_EQ(action->undoTarget, block->blockId);
      }
      cmpEndBlock();
    });
  }
}

// Without a label the UNDO means the block itself. A label is matched without regard to case or
// trailing blanks, so "sql-undo " names SQL-UNDO; a label of another block leaves this one no
// target.
TEST_F(GeneratedQueryTest, AnUndoPhraseMakesTheBlockAnUndoTargetWhenItNamesNoOtherBlock) {
  struct Case {
    const char* label;     // the UNDO's label, or none
    const char* ownLabel;  // the block's
    int target;
  } cases[] = {
      {nullptr, nullptr, 1},
      {"sql-undo ", "SQL-UNDO", 1},
      {"outer", "sql-undo", 0},
  };
  run([&] {
    for (const Case& c : cases) {
      ParseNode* undo = cmpNewNode(2, kDefaultNodeCode);
      undo->children[0] = cmpNewLeaf(6042, "undo", nullptr);
      if (c.label) undo->children[1] = cmpNewLeaf(kTokWord, c.label, nullptr);
      // The phrase can stand in either of two option slots, and both must give the same answer.
      for (int slot : {1, 11}) {
        ParseNode* options = optionNode();
        options->children[slot] = undo;
        // A zeroed scope with only its label set is enough, since the answer is to depend on the
        // options and that label.
        ScopeRecord scope{};
        scope.label = c.ownLabel;
        EXPECT_EQ(sqlsmBlockUndoTarget(options, &scope), c.target) << (c.label ? c.label : "-") << slot;
      }
    }
    // With no UNDO phrase in the options the block is not made a target, whatever its scope.
    EXPECT_EQ(sqlsmBlockUndoTarget(optionNode(), cmpBlockContext()->currentScope), 0);
  });
}

// A frame the block names by its frame phrase or its frame name becomes its
// default frame, found when the name is already in scope, else created; a
// record loop naming none gets an unnamed one of its own, a DO block none.
TEST_F(GeneratedQueryTest, ABlockTakesTheFrameItsPhraseOrNameNames) {
  // A row expects one of three outcomes: a default frame, a refusal with messages, or a stop that
  // gives no message but one not-built text. In the last two the frame columns are not looked at.
  struct Case {
    const char* what;
    int16_t code;
    const char* phraseName;  // the frame phrase's name, or none
    const char* optionName;  // the option node's frame name, or none
    int phraseSlot;          // a further phrase option in that slot (0: none)
    // An empty string is a frame without a name, while "-" is no frame at all; the two must not be
    // confused.
    const char* frame;       // the block's default frame afterwards ("-" none)
    bool created;            // a frame of its own, not the one named before it
    std::vector<int64_t> messages;
    bool stopped;
  };
  const Case cases[] = {
      {"a DO block named by its phrase", kNodeDo, "f", nullptr, 0, "f", true, {}, false},
      {"a DO block named by its option", kNodeDo, nullptr, "g", 0, "g", true, {}, false},
      // The block's own name wins over its phrase's when they agree.
      {"the same name twice", kNodeRepeat, "f", "F ", 0, "F ", true, {}, false},
      {"a record loop naming the frame before it", kNodeFor, "outer", nullptr, 0, "outer", false, {}, false},
      {"a record loop naming none", kNodeRepeat, nullptr, nullptr, 0, "", true, {}, false},
      {"a DO block naming none", kNodeDo, nullptr, nullptr, 0, "-", false, {}, false},
      {"two names", kNodeDo, "f", "g", 0, "-", false, {kMsgFrameNamesDiffer}, false},
      {"an option of a default frame", kNodeRepeat, "f", nullptr, 26, "-", false, {kMsgFrameDefaultOption}, false},
      {"the phrase's options", kNodeRepeat, "f", nullptr, 3, "-", false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting values are ones the block compiler is not expected to give, so a body that ends
    // early shows up as a failure and not as a default that happens to match.
    int result = 99;
    std::string frame = "?";
    bool created = false;
    const std::vector<int64_t> messages = run([&] {
      // A frame named in the enclosing block.
      FrameEntry* outer = cmpFindFrame(nullptr, "outer", kFrameForStatement);
      ASSERT_NE(outer, nullptr);
      ParseNode* options = optionNode();
      if (c.optionName) options->children[3] = cmpNewLeaf(kTokWord, c.optionName, nullptr);
      ParseNode* statement = blockStatement(c.code, options);
      if (c.phraseName) {
        // Wide enough for slot 26, the highest phrase option the table uses.
        ParseNode* phrase = cmpNewNode(36, kDefaultNodeCode);
        phrase->children[0] = cmpNewLeaf(kTokWord, c.phraseName, nullptr);
        if (c.phraseSlot) phrase->children[c.phraseSlot] = cmpNewLeaf(kTokWord, "x", nullptr);
        statement->children[0]->children[3] = phrase;
      }
      // Counted after the enclosing frame exists, so that exactly one more means the block made a
      // frame of its own.
      const int16_t framesBefore = cmpBlockContext()->frameCount;
      result = sqlsmCompileBlock(statement);
      const FrameEntry* made = cmpBlockContext()->currentScope->defaultFrame;
      frame = made ? made->name : "-";
      // Three conditions are needed: there is a frame, it is not the enclosing one, and the count
      // grew by exactly one. Finding "outer" again fails the second, and a stray extra frame would
      // fail the third.
      created = made && made != outer && cmpBlockContext()->frameCount == framesBefore + 1;
    });
    // Success is expected only of a row with neither messages nor a stop; both kinds of refusal
    // return -1.
    EXPECT_EQ(result, c.messages.empty() && !c.stopped ? 0 : -1);
    if (result == 0) {
      EXPECT_EQ(frame, c.frame);
      EXPECT_EQ(created, c.created);
    }
    EXPECT_EQ(messages, c.messages);
    // A stopped statement is reported through the not-built texts and not through a message, so
    // the two lists are checked separately, and rows that do not stop must leave this one empty.
    EXPECT_EQ(notBuiltTexts().size(), c.stopped ? 1u : 0u);
  }
}

// The statement node has its child slot, but no block node was put in it. That must end in one
// message and -1, without the missing node being read.
TEST_F(GeneratedQueryTest, ABlockStatementWithoutItsBlockIsACompileError) {
  EXPECT_EQ(run([] { EXPECT_EQ(sqlsmCompileBlock(cmpNewNode(1, kDefaultNodeCode)), -1); }),
            std::vector<int64_t>{196});
}

}  // namespace
}  // namespace dvztest::generated_query_tests
