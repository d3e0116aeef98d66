// Join order and condition placement of queries over several FROM tables,
// parsed from their text and resolved as the SELECT compiler resolves them:
// the table order and each table's WHERE afterwards, the ratings of single
// conjuncts, and the work the placement does as the conjuncts grow.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "condition_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/join_order.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/schema/field_desc.h"
#include "fake_databases.h"

namespace dvztest::join_order_tests {
namespace {

// Every table has the fields k, x, y, z (positions 2 to 5): k is the key
// of a unique one-component index, x leads an index, y and z lead none.
constexpr int16_t kPosK = 2, kPosX = 3, kPosY = 4, kPosZ = 5;

class JoinOrderTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* db = dbs_.database("sports");
    int16_t number = 1;
    for (const char* name : {"a", "b", "c"}) {
      TableCacheEntry* table = dbs_.table(db, name, number++, {{"k", 4}, {"x", 4}, {"y", 4}, {"z", 4}});
      giveIndexes(table, {{"k-ix", kIndexUnique | kIndexActive, {kPosK}},
                          {"xz-ix", kIndexActive, {kPosX, kPosZ}},
                          {"zy-ix", kIndexActive | kIndexWord, {kPosZ}}});
      tables_.push_back(table);
    }
    cmpSessionSettings().noReorder = false;
  }

  struct IndexSpec {
    const char* name;
    uint8_t flags;
    std::vector<int16_t> positions;
  };
  // Indexes with their components, as the schema cache's index list has them.
  void giveIndexes(TableCacheEntry* table, const std::vector<IndexSpec>& specs) {
    std::vector<IndexFieldEntry>& fields = indexFields_.emplace_back();
    for (int16_t position : {kPosK, kPosX, kPosY, kPosZ}) {
      IndexFieldEntry field{};
      field.position = position;
      field.dataType = 4;
      fields.push_back(field);
    }
    fields.push_back(IndexFieldEntry{});
    std::vector<IndexCacheEntry>& list = indexes_.emplace_back();
    int16_t number = 1;
    for (const IndexSpec& spec : specs) {
      std::vector<IndexComponent>& parts = components_.emplace_back();
      for (int16_t position : spec.positions) parts.push_back(IndexComponent{static_cast<int16_t>(position - kPosK), 'i', 0});
      parts.push_back(IndexComponent{0, 0, 0x1});
      IndexCacheEntry entry{};
      entry.components = parts.data();
      entry.name = spec.name;
      entry.number = number++;
      entry.componentCount = static_cast<int16_t>(spec.positions.size());
      entry.flags = spec.flags;
      list.push_back(entry);
    }
    IndexCacheEntry end{};
    end.number = -1;
    end.flags = kIndexEnd;
    list.push_back(end);
    table->indexes = list.data();
    table->indexFields = fields.data();
  }

  // Parses the statement, resolves its query as the SELECT compiler does,
  // then runs the body on the statement; the messages.
  std::vector<int64_t> onResolved(const std::string& text, const std::function<void(ParseNode*)>& body) {
    dvzfake::reset();
    compile(
        [&] {
          cmpContext()->sqlMode = 1;
          ParseNode* root = parseKept(text.c_str());
          EXPECT_NE(root, nullptr) << text;
          if (!root) return -1;
          ParseNode* from = cmpChild(root->children[0], 0);
          SortPhraseParts parts{};
          EXPECT_EQ(cmpCompileSortPhrase(root->children[0], &from, nullptr, &parts, 0), 0) << text;
          body(root);
          return -1;
        },
        true);
    return dvzfake::message_numbers();
  }

  FakeDatabases dbs_;
  std::vector<TableCacheEntry*> tables_;
  std::deque<std::vector<IndexFieldEntry>> indexFields_;
  std::deque<std::vector<IndexCacheEntry>> indexes_;
  std::deque<std::vector<IndexComponent>> components_;
};

// The FROM list after the placement: each table by its name, with the
// conjuncts of its WHERE in brackets.
std::string tablesAndConditions(ParseNode* root) {
  ParseNode* from = cmpChild(cmpChild(root, 0), 0);
  std::string out;
  for (int i = 0; from && i < from->count; ++i) {
    ParseNode* entry = from->children[i];
    if (!out.empty()) out += " ";
    const ParseNode* name = sqlsmFromTableName(entry);
    out += cmpLeafText(isInteriorNode(name) ? cmpChild(name, 0) : name);
    if (const ParseNode* where = cmpChild(entry, kFromWhere)) out += "[" + conditionText(where) + "]";
  }
  return out;
}

// Whether every placed WHERE has the parsed shape the expression compiler
// reads: a search condition over an AND list of boolean factors.
bool placedAsParsed(ParseNode* root) {
  ParseNode* from = cmpChild(cmpChild(root, 0), 0);
  for (int i = 0; i < from->count; ++i) {
    ParseNode* condition = cmpChild(cmpChild(from->children[i], kFromWhere), 0);
    if (!condition) continue;
    ParseNode* list = cmpChild(condition, 0);
    if (condition->code != 20039 || !list || list->code != 20043) return false;
    for (int c = 0; c < list->count; c += 2)
      if (!list->children[c] || list->children[c]->code != 20044) return false;
  }
  return true;
}

TEST_F(JoinOrderTest, TablesAreReorderedAndEachConjunctPlacedWhereItsTablesAreRead) {
  struct Case {
    const char* statement;
    const char* placed;
  };
  const Case cases[] = {
      // A constant binds b, which then reaches a.
      {"SELECT a.k FROM a, b WHERE b.k = 5 AND a.x = b.y", "b[b.k = 5] a[a.x = b.y]"},
      // A three-table chain from its constant end, each step through an index.
      {"SELECT a.k FROM a, b, c WHERE a.x = b.y AND c.k = 1 AND b.x = c.y", "c[c.k = 1] b[b.x = c.y] a[a.x = b.y]"},
      // A condition that names no table goes to the first one.
      {"SELECT a.k FROM a, b WHERE 1 = 1 AND a.x = b.y", "a[1 = 1] b[a.x = b.y]"},
      // Parenthesised AND lists are spliced into the conjuncts; an OR is not.
      {"SELECT a.k FROM a, b WHERE (b.k = 1 AND a.z = 2) AND (a.x = b.y OR a.z = 3)",
       "b[b.k = 1] a[a.z = 2 AND a.x = b.y OR a.z = 3]"},
      // A NOT keeps its AND list whole, at the last table it names.
      {"SELECT a.k FROM a, b WHERE b.k = 1 AND NOT (a.z = 2 AND b.z = 3)", "b[b.k = 1] a[NOT a.z = 2 AND b.z = 3]"},
      // RECID beats an equality on a unique key.
      {"SELECT a.k FROM a, b WHERE a.k = 1 AND RECID(b) = 5", "b[RECID(b) = 5] a[a.k = 1]"},
      // An equality beats a range, a leading column beats a plain one.
      {"SELECT a.k FROM a, b WHERE a.x > 1 AND b.z = 2", "b[b.z = 2] a[a.x > 1]"},
      {"SELECT a.k FROM a, b WHERE a.z = 1 AND b.x = 2", "b[b.x = 2] a[a.z = 1]"},
      // A word index gives no mark: between equals, the table in place keeps it.
      {"SELECT a.k FROM a, b WHERE b.z = 1 AND a.z = 1", "a[a.z = 1] b[b.z = 1]"},
      // More conjuncts backing one table win the tie.
      {"SELECT a.k FROM a, b WHERE b.z = 1 AND b.y = 2 AND a.z = 1", "b[b.z = 1 AND b.y = 2] a[a.z = 1]"},
      // An OR over one table makes it a candidate.
      {"SELECT a.k FROM a, b WHERE a.x = b.x AND (b.z = 1 OR b.y = 2)", "b[b.z = 1 OR b.y = 2] a[a.x = b.x]"},
      // FROMNOREORDER keeps the order; the conditions still move forward.
      {"SELECT a.k FROM a, b WHERE b.k = 5 AND a.z = 1 AND a.x = b.y FROMNOREORDER", "a[a.z = 1] b[b.k = 5 AND a.x = b.y]"},
      // A lone predicate and a lone OR are placed as one conjunct.
      {"SELECT a.k FROM a, b WHERE a.z = 1", "a[a.z = 1] b"},
      {"SELECT a.k FROM a, b WHERE a.z = 1 OR b.z = 1", "a b[a.z = 1 OR b.z = 1]"},
      // Anything else stays whole on the last table.
      {"SELECT a.k FROM a, b WHERE NOT a.z = 1", "a b[NOT a.z = 1]"},
      {"SELECT a.k FROM a WHERE a.z = 1", "a[a.z = 1]"},
  };
  for (const Case& c : cases) {
    std::string placed;
    int result = 1;
    const auto messages = onResolved(c.statement, [&](ParseNode* root) {
      result = sqlsmPlaceConditions(root);
      placed = tablesAndConditions(root);
      EXPECT_TRUE(placedAsParsed(root)) << c.statement;
    });
    EXPECT_EQ(result, 0) << c.statement;
    EXPECT_TRUE(messages.empty()) << c.statement;
    EXPECT_EQ(placed, c.placed) << c.statement;
  }
}

// The tables of the FROM list as slots, each with its resolved buffer.
std::vector<JoinTableSlot> slotsOf(ParseNode* root) {
  ParseNode* from = cmpChild(cmpChild(root, 0), 0);
  std::vector<JoinTableSlot> slots;
  for (int i = 0; i < from->count; ++i) {
    BufferEntry* buffer = cmpFindRecordBuffer(nullptr, sqlsmFromTableName(from->children[i]), kFindFree);
    slots.push_back(JoinTableSlot{from->children[i], buffer ? buffer->tableId : int16_t{-3}, 0});
  }
  return slots;
}
// The first conjunct of the last table's WHERE.
ParseNode* firstConjunct(ParseNode* root) {
  ParseNode* from = cmpChild(cmpChild(root, 0), 0);
  ParseNode* condition = cmpChild(cmpChild(from->children[from->count - 1], kFromWhere), 0);
  return cmpChild(cmpChild(condition, 0), 0);
}
std::string tableName(const std::vector<JoinTableSlot>& slots, int16_t table) {
  if (table == kJoinNoTable) return "-";
  if (table == kJoinSeveralTables) return "*";
  for (const JoinTableSlot& slot : slots)
    if (slot.bufferNumber == table) {
      const ParseNode* name = sqlsmFromTableName(slot.reference);
      return cmpLeafText(isInteriorNode(name) ? cmpChild(name, 0) : name);
    }
  return "?";
}

TEST_F(JoinOrderTest, ConjunctsAreRatedBySidesTablesAndIndexes) {
  constexpr uint16_t kKeyLeft = kConjLeftIndex | kConjLeftUnique | kConjLeftWholeKey;
  constexpr uint16_t kKeyRight = kConjRightIndex | kConjRightUnique | kConjRightWholeKey;
  struct Case {
    const char* condition;
    uint16_t flags;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"a.k = 1", kKeyLeft | kConjRightBound, "a", "-"},
      {"1 = a.k", kConjLeftBound | kKeyRight, "-", "a"},
      {"a.x = b.y", kConjLeftIndex, "a", "b"},
      {"a.x >= b.k", kConjLeftIndex | kKeyRight, "a", "b"},
      {"a.x <> 1", kConjRightBound, "a", "-"},
      {"a.z = 1", kConjRightBound, "a", "-"},  // its only index is a word index
      {"a.x = a.y", kConjLeftIndex | kConjUnusable, "a", "a"},
      {"1 = 2", kConjUnusable, "-", "-"},  // a constant conjunct is never rated
      {"a.x + b.x = 1", kConjUnusable | kConjRightBound, "*", "-"},
      {"a.x + 1 = b.y", 0, "a", "b"},
      {"RECID(a) = 5", kConjLeftRecid | kConjRightBound, "a", "-"},
      {"(a.z = 1 OR 2 = a.y)", kConjOrOneTable | kConjRightBound, "a", "-"},
      {"(a.z = 1 OR b.y = 2)", kConjUnusable, "-", "-"},
      {"(a.z = 1 OR NOT a.k = 1)", kConjUnusable, "-", "-"},
      {"a.k LIKE 'x%'", kConjUnusable, "-", "-"},
      {"NOT a.k = 1", kConjUnusable, "-", "-"},
      {"EXISTS (SELECT k FROM c)", kConjUnusable, "-", "-"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT a.k FROM a, b WHERE ") + c.condition + " AND a.y = 0";
    ConjunctDesc rated{};
    std::string left, right;
    onResolved(text, [&](ParseNode* root) {
      std::vector<JoinTableSlot> slots = slotsOf(root);
      rated.conjunct = firstConjunct(root);
      rated.leftTable = rated.rightTable = kJoinNoTable;
      sqlsmRateConjuncts(JoinPlacement{slots.data(), static_cast<int>(slots.size()), &rated, 1});
      left = tableName(slots, rated.leftTable);
      right = tableName(slots, rated.rightTable);
    });
    EXPECT_EQ(rated.flags, c.flags) << c.condition;
    EXPECT_EQ(left, c.left) << c.condition;
    EXPECT_EQ(right, c.right) << c.condition;
  }
}

TEST_F(JoinOrderTest, AnInListOverOneTableMakesItACandidate) {
  struct Case {
    const char* operand;
    bool valueList;
    uint16_t flags;
  };
  const Case cases[] = {
      {"a.x = 0", true, kConjInList | kConjRightBound},
      {"a.x = 0", false, kConjUnusable},       // a sub-query's in-list: no values to bracket
      {"a.x + b.x = 0", true, kConjUnusable},  // two tables
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT a.k FROM a, b WHERE ") + c.operand + " AND a.y = 0";
    ConjunctDesc rated{};
    std::string left;
    onResolved(text, [&](ParseNode* root) {
      std::vector<JoinTableSlot> slots = slotsOf(root);
      // x IN (1, 2) as the predicate rewrite leaves it: the "in-list" call
      // over the operand, a name leaf and the value list.
      ParseNode* call = cmpNewNode(5, 20049);
      call->children[0] = cmpNewLeaf(6378, "in-list", nullptr);
      call->children[1] = cmpChild(firstConjunct(root)->children[0], 0);
      call->children[2] = cmpNewLeaf(kTokWord, "_sqlsub1", nullptr);
      if (c.valueList) call->children[4] = cmpNewNode(2, kDefaultNodeCode);
      rated.conjunct = call;
      sqlsmRateConjuncts(JoinPlacement{slots.data(), static_cast<int>(slots.size()), &rated, 1});
      left = tableName(slots, rated.leftTable);
    });
    EXPECT_EQ(rated.flags, c.flags) << c.operand << (c.valueList ? " with values" : "");
    if (c.flags & kConjInList) {
      EXPECT_EQ(left, "a") << c.operand;
    }
  }
}

TEST_F(JoinOrderTest, WithoutReorderingConditionsStillMoveForwardAndAnOuterJoinTakesThemLast) {
  struct Case {
    const char* statement;
    bool noReorder;
    const char* placed;
  };
  const Case cases[] = {
      {"SELECT a.k FROM a, b WHERE b.k = 5 AND a.z = 1 AND a.x = b.y", true, "a[a.z = 1] b[b.k = 5 AND a.x = b.y]"},
      // With an outer join, a condition on any table but the first is
      // evaluated at the last one.
      {"SELECT a.k FROM c, a LEFT JOIN b ON a.x = b.x WHERE b.k = 1 AND c.z = 1 AND a.z = 2", false,
       "c[c.z = 1] a b[b.k = 1 AND a.z = 2]"},
  };
  for (const Case& c : cases) {
    cmpSessionSettings().noReorder = c.noReorder;
    std::string placed;
    onResolved(c.statement, [&](ParseNode* root) {
      EXPECT_EQ(sqlsmPlaceConditions(root), 0) << c.statement;
      placed = tablesAndConditions(root);
    });
    EXPECT_EQ(placed, c.placed) << c.statement;
  }
}

TEST_F(JoinOrderTest, MoreThanFiftyTablesKeepTheWholeWhereOnTheLast) {
  struct Case {
    int tables;
    bool placed;
  };
  for (const Case& c : {Case{50, true}, Case{51, false}}) {
    std::string text = "SELECT t1.k FROM a t1";
    for (int i = 2; i <= c.tables; ++i) text += ", a t" + std::to_string(i);
    const std::string last = "t" + std::to_string(c.tables);
    text += " WHERE " + last + ".k = 1 AND t1.x = " + last + ".y";
    std::string firstWhere, lastWhere;
    const auto messages = onResolved(text, [&](ParseNode* root) {
      EXPECT_EQ(sqlsmPlaceConditions(root), 0) << c.tables;
      ParseNode* from = cmpChild(cmpChild(root, 0), 0);
      firstWhere = conditionText(cmpChild(from->children[0], kFromWhere));
      lastWhere = conditionText(cmpChild(from->children[from->count - 1], kFromWhere));
    });
    EXPECT_TRUE(messages.empty()) << c.tables;
    if (c.placed) {
      EXPECT_EQ(firstWhere, last + ".k = 1") << "the bound table comes first";
      EXPECT_EQ(lastWhere, "") << c.tables;
    } else {
      EXPECT_EQ(firstWhere, "") << c.tables;
      EXPECT_EQ(lastWhere, last + ".k = 1 AND t1.x = " + last + ".y") << c.tables;
    }
  }
}

// A resolved reference to field x or y of the FROM table with that name.
ParseNode* columnOf(const char* table, const char* field, int16_t position, TableCacheEntry* cached) {
  BufferEntry* buffer = nullptr;
  ParseNode* name = cmpNewLeaf(kTokWord, table, nullptr);
  EXPECT_EQ(cmpResolveTableName(name, &buffer), 0);
  auto* record = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
  record->fieldNumber = 1;
  record->bufferNumber = buffer ? buffer->tableId : int16_t{-3};
  record->position = position;
  record->table = cached;
  ParseNode* reference = cmpNewNode(3, kNodeFieldReference);
  reference->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
  reference->children[kRefField] = cmpNewLeaf(kTokWord, field, nullptr);
  reference->children[kRefTable] = name;
  return reference;
}

TEST_F(JoinOrderTest, PlacementWorkGrowsLinearlyWithTheConjuncts) {
  // The WHERE of n tables a t1 ... a tn holds `conjuncts` equalities
  // chaining the tables round, tk.x = t(k+1).y; the work of the placement
  // is counted (never timed).
  auto workFor = [&](int tables, int conjuncts) {
    std::string text = "SELECT t1.k FROM a t1";
    for (int i = 2; i <= tables; ++i) text += ", a t" + std::to_string(i);
    text += " WHERE t1.k = 1";
    uint64_t work = 0;
    onResolved(text, [&](ParseNode* root) {
      ParseNode* from = cmpChild(cmpChild(root, 0), 0);
      ParseNode* list = cmpNewNode(static_cast<int16_t>(2 * conjuncts - 1), 20043);
      for (int j = 0; j < conjuncts; ++j) {
        const std::string left = "T" + std::to_string(j % tables + 1), right = "T" + std::to_string((j + 1) % tables + 1);
        ParseNode* predicate = cmpNewNode(3, 20045);
        predicate->children[0] = columnOf(left.c_str(), "x", kPosX, tables_[0]);
        predicate->children[1] = cmpNewLeaf(61, "=", nullptr);
        predicate->children[2] = columnOf(right.c_str(), "y", kPosY, tables_[0]);
        list->children[2 * j] = predicate;
        if (j > 0) list->children[2 * j - 1] = cmpNewLeaf(6002, "and", nullptr);
      }
      ParseNode* condition = cmpChild(cmpChild(from->children[from->count - 1], kFromWhere), 0);
      condition->children[0] = list;
      sqlsmPlacementWork() = 0;
      EXPECT_EQ(sqlsmPlaceConditions(root), 0);
      work = sqlsmPlacementWork();
    });
    return work;
  };
  for (int tables : {2, 10, 50}) {
    const uint64_t w100 = workFor(tables, 100), w200 = workFor(tables, 200), w400 = workFor(tables, 400);
    EXPECT_GT(w100, 0u);
    EXPECT_LE(w200, w100 * 22 / 10) << tables << " tables";
    EXPECT_LE(w400, w200 * 22 / 10) << tables << " tables";
  }
}

TEST_F(JoinOrderTest, WithoutRoomForTheConjunctsTheWholeWhereStaysOnTheLastTable) {
  std::string placed;
  int result = 1;
  std::vector<int64_t> messages;
  onResolved("SELECT a.k FROM a, b WHERE b.k = 5 AND a.x = b.y", [&](ParseNode* root) {
    void* mark = exhaustTempStack();
    TestHeap::refuse = true;
    dvzfake::reset();
    result = sqlsmPlaceConditions(root);
    messages = dvzfake::message_numbers();
    TestHeap::refuse = false;
    releaseTempStack(mark);
    placed = tablesAndConditions(root);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(messages, (std::vector<int64_t>{kMsgJoinNoMemory, kMsgJoinKeptAsWritten}));
  EXPECT_EQ(placed, "a b[b.k = 5 AND a.x = b.y]");
}

TEST_F(JoinOrderTest, EachTableIsOpenedWithTheWhereItWasGiven) {
  std::vector<std::string> opened;
  onResolved("SELECT a.k FROM a, b WHERE b.k = 5 AND a.x = b.y", [&](ParseNode* root) {
    ASSERT_EQ(sqlsmPlaceConditions(root), 0);
    ParseNode* from = cmpChild(cmpChild(root, 0), 0);
    for (int i = 0; i < from->count; ++i) {
      ParseNode* record = sqlsmEachRecord(from->children[i]);
      opened.push_back(conditionText(cmpChild(cmpChild(record, kRecordOptions), 0)));
    }
  });
  EXPECT_EQ(opened, (std::vector<std::string>{"b.k = 5", "a.x = b.y"}));
}

TEST_F(JoinOrderTest, ATableThatNoLongerResolvesFailsThePlacement) {
  int result = 0;
  const auto messages = onResolved("SELECT a.k FROM a, b WHERE a.x = b.y", [&](ParseNode* root) {
    ParseNode* from = cmpChild(cmpChild(root, 0), 0);
    cmpChild(from->children[1], 0)->children[0] = cmpNewLeaf(kTokWord, "nosuch", nullptr);
    dvzfake::reset();
    result = sqlsmPlaceConditions(root);
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(messages, std::vector<int64_t>{kMsgTableNotFound});
}

}  // namespace
}  // namespace dvztest::join_order_tests
