// Join order and condition placement over the FROM list of a query.
#include "devevoza/compiler/sql/join_order.h"

#include <cstring>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kJoinAndList = kNodeExprLevel2;       // 20043
constexpr int16_t kJoinPredicate = kNodeOperand;        // 20045
constexpr int16_t kJoinCall = kNodeIfExpression;        // 20049
constexpr int16_t kJoinTokLess = 60;
constexpr int16_t kJoinTokGreater = 62;
constexpr int16_t kJoinTokGt = 1032;
constexpr int16_t kJoinTokLt = 1034;
constexpr int kQueryFromNoReorder = 12;
// Slots of a FROM entry.
constexpr int kJoinEntryWhere = 2, kJoinEntryJoinKind = 6;
// Child slots of an "in-list" call: the tested operand, the name leaf and the values. Slot 0 holds
// the head leaf that isJoinInListCall checks.
constexpr int kInListOperand = 1, kInListName = 2, kInListValues = 4;
constexpr int kRecidTable = 1;

// Running count of nodes and conjuncts handled. It is only added to here, so it carries on from
// one placement to the next.
uint64_t gPlacementWork = 0;

// The "in-list" call the IN rewrite leaves. Its name leaf stands for the
// sub-query, not for a column: it is never entered.
bool isJoinInListCall(const ParseNode* node) {
  if (!node || !isInteriorNode(node) || node->code != kJoinCall) return false;
  const ParseNode* head = cmpChild(node, 0);
  return head && !isInteriorNode(head) && head->code == kTokInList;
}
// RECID and "in-list" calls share the node code kJoinCall, so the head leaf's token is what tells
// them apart.
bool isJoinRecidCall(const ParseNode* node) {
  if (!node || !isInteriorNode(node) || node->code != kJoinCall) return false;
  const ParseNode* head = cmpChild(node, 0);
  return head && !isInteriorNode(head) && head->code == kTokRecid;
}

// Calls `visit` for every field reference and RECID call under the tree;
// the record slot of a field reference and the name leaf of an "in-list"
// call are not nodes and are never entered. Each node visited counts as
// placement work.
template <class Visit>
void forEachTableUse(ParseNode* tree, Visit& visit) {
  if (!tree || !isInteriorNode(tree)) return;
  ++gPlacementWork;
  if (tree->code == kNodeFieldReference || isJoinRecidCall(tree)) {
    visit(tree);
    // A field reference ends the walk, while a RECID call is visited and then has its children
    // walked too.
    if (tree->code == kNodeFieldReference) return;
  }
  const bool inList = isJoinInListCall(tree);
  for (int i = 0; i < tree->count; ++i)
    if (!(inList && i == kInListName)) forEachTableUse(tree->children[i], visit);
}

// Searches the slots in their current order, so the index for a buffer changes once sqlsmMoveTable
// has run. A result of -1 means the buffer is not one of this FROM list's tables.
int slotOfBuffer(const JoinPlacement& join, int16_t bufferNumber) {
  for (int i = 0; i < join.tableCount; ++i)
    if (join.slots[i].bufferNumber == bufferNumber) return i;
  return -1;
}

// The buffer number of a FROM table a field reference or RECID call names,
// or kJoinNoTable.
int16_t joinTableUsed(const JoinPlacement& join, ParseNode* use) {
  // A column of a table outside this FROM list yields kJoinNoTable, and the rating code then
  // treats it like a constant: its value does not depend on the order chosen here.
  if (use->code == kNodeFieldReference) {
    const FieldRefRecord* record = cmpFieldRefRecord(use);
    if (record && record->fieldNumber > 0 && slotOfBuffer(join, record->bufferNumber) >= 0) return record->bufferNumber;
    return kJoinNoTable;
  }
  BufferEntry* buffer = nullptr;
  ParseNode* table = cmpChild(use, kRecidTable);
  if (!table || cmpResolveTableName(table, &buffer) != 0 || !buffer) return kJoinNoTable;
  return slotOfBuffer(join, buffer->tableId) >= 0 ? buffer->tableId : kJoinNoTable;
}

// The FROM list's condition as an AND list: the WHERE's chain followed to
// an AND list (its nested AND lists spliced in), or a search condition or
// lone predicate wrapped in a one-element list; null for anything else.
ParseNode* joinConjunctList(ParseNode* condition) {
  ParseNode* at = condition;
  while (at && isInteriorNode(at) && at->count == 1 && at->code != kNodeSubSelectQuery) at = at->children[0];
  if (!at || !isInteriorNode(at)) return nullptr;
  if (at->code == kJoinAndList) {
    // One pass splices one level, so it repeats until nothing is left to splice: `a and (b and (c
    // and d))` becomes `a, b, (c and d)` after the first pass and `a, b, c, d` after the second;
    // the third returns 0.
    while (sqlsmFlattenAnd(at)) {
    }
    return at;
  }
  if (at->code != kNodeSearchCondition && at->code != kJoinPredicate) return nullptr;
  // The element keeps the shape of a parsed conjunct: a boolean factor over
  // a predicate, which holds a search condition in brackets.
  ParseNode* predicate = at;
  if (at->code == kNodeSearchCondition) {
    predicate = cmpNewNode(1, kJoinPredicate);
    predicate->children[0] = at;
  }
  ParseNode* factor = cmpNewNode(1, kNodeExprLevel3);
  factor->children[0] = predicate;
  ParseNode* list = cmpNewNode(1, kJoinAndList);
  list->children[0] = factor;
  return list;
}

// The written table order stands when the session asks for it, when the query node has its slot 12
// filled, or when a FROM entry has a join kind. The conjuncts are still spread over the tables in
// these cases.
bool reorderingOff(ParseNode* query, ParseNode* from) {
  if (cmpSessionSettings().noReorder || cmpChild(query, kQueryFromNoReorder)) return true;
  for (int i = 0; i < from->count; ++i)
    if (cmpChild(from->children[i], kJoinEntryJoinKind)) return true;
  return false;
}

bool joinMarked(ParseNode* from) {
  for (int i = 0; i < from->count; ++i)
    if (cmpChild(from->children[i], kJoinEntryJoinKind)) return true;
  return false;
}

// The descriptors, given back when the placement ends.
struct DescriptorStore {
  JoinScratch scratch{};
  // The placement sets just the conjunct and position of a descriptor before flags are OR-ed in
  // and counts are incremented, so it relies on sqlsmJoinScratchTake handing out zeroed memory.
  ConjunctDesc* take(int count) {
    return static_cast<ConjunctDesc*>(sqlsmJoinScratchTake(sizeof(ConjunctDesc) * static_cast<size_t>(count), &scratch));
  }
  // Runs on every return from sqlsmPlaceConditions, so no descriptor pointer may be kept in the
  // parse tree or elsewhere beyond that call.
  ~DescriptorStore() { sqlsmJoinScratchGive(&scratch); }
};

// The WHERE of a FROM entry: a node over a search condition over the AND
// list of its conjuncts.
ParseNode* joinEntryWhere(ParseNode* andList) {
  ParseNode* condition = cmpNewNode(1, kNodeSearchCondition);
  condition->children[0] = andList;
  ParseNode* where = cmpNewNode(1, 0);
  where->children[0] = condition;
  return where;
}

// Gives each table that received conjuncts its own AND list. The `placed` counts must already be
// final because they size the lists: 3 conjuncts need 2 * 3 - 1 = 5 children, with conjuncts at 0,
// 2, 4 and "and" leaves at 1, 3. Conjuncts keep their written order within a table.
void placeOnTables(JoinPlacement& join) {
  std::vector<ParseNode*> lists(static_cast<size_t>(join.tableCount), nullptr);
  std::vector<int> filled(static_cast<size_t>(join.tableCount), 0);
  for (int i = 0; i < join.tableCount; ++i)
    if (join.slots[i].placed > 0) lists[static_cast<size_t>(i)] = cmpNewNode(static_cast<int16_t>(2 * join.slots[i].placed - 1), kJoinAndList);
  for (int c = 0; c < join.conjunctCount; ++c) {
    ++gPlacementWork;
    const auto slot = static_cast<size_t>(join.conjuncts[c].placement);
    int& at = filled[slot];
    if (at > 0) lists[slot]->children[at++] = cmpNewLeaf(kTokAnd, "and", nullptr);
    lists[slot]->children[at++] = join.conjuncts[c].conjunct;
  }
  for (int i = 0; i < join.tableCount; ++i) {
    if (!lists[static_cast<size_t>(i)]) continue;
    ParseNode* entry = join.slots[i].reference;
    // An entry parsed without a condition can be too short to have the WHERE slot (index 2), so it
    // is grown before the store.
    if (entry->count < 3) cmpResizeNode(3, entry);
    entry->children[kJoinEntryWhere] = joinEntryWhere(lists[static_cast<size_t>(i)]);
  }
}

// The index and RECID marks of one side.
uint16_t sideMarks(const ConjunctDesc& c, bool left) {
  return left ? c.flags & (kConjLeftIndex | kConjLeftUnique | kConjLeftWholeKey | kConjLeftRecid)
              : c.flags & (kConjRightIndex | kConjRightUnique | kConjRightWholeKey | kConjRightRecid);
}
// Marks of one side moved to the same marks of the other side.
uint16_t marksAsSide(uint16_t marks, bool fromLeft, bool toLeft) {
  // Translates marks between the left and right flag sets, for example right index plus right
  // unique into left index plus left unique. The two arrays below must list the marks in the same
  // order, since they are matched by index.
  if (fromLeft == toLeft) return marks;
  uint16_t out = 0;
  const uint16_t left[] = {kConjLeftIndex, kConjLeftUnique, kConjLeftWholeKey, kConjLeftRecid};
  const uint16_t right[] = {kConjRightIndex, kConjRightUnique, kConjRightWholeKey, kConjRightRecid};
  for (int i = 0; i < 4; ++i)
    if (marks & (fromLeft ? left[i] : right[i])) out |= toLeft ? left[i] : right[i];
  return out;
}

// A conjunct that can choose a table: usable, one side bound.
bool offersCandidate(const ConjunctDesc& c) {
  // Exactly one side must be bound and the other must name a single table. With neither table
  // placed, `a.x = b.y` offers nothing; once a is placed its side is bound and the conjunct offers
  // b. The >= 0 test rejects the no-table and several-tables values.
  if (c.flags & kConjUnusable) return false;
  const bool leftBound = c.flags & kConjLeftBound, rightBound = c.flags & kConjRightBound;
  if (leftBound == rightBound) return false;
  return (leftBound ? c.rightTable : c.leftTable) >= 0;
}
// The side that names the candidate table (the unbound one).
bool candidateIsLeft(const ConjunctDesc& c) { return !(c.flags & kConjLeftBound); }
// Meaningful only for a conjunct that offersCandidate accepted; otherwise the side picked may not
// name a table.
int16_t candidateTable(const ConjunctDesc& c) { return candidateIsLeft(c) ? c.leftTable : c.rightTable; }

// What the unbound side offers to reach its table by.
struct CandidateScore {
  bool recid, index, unique, wholeKey, inList;
};
// Marks are moved to the left set first, so that `5 = b.y` and `b.y = 5` score the same.
CandidateScore scoreOf(const ConjunctDesc& c) {
  const bool left = candidateIsLeft(c);
  const uint16_t marks = marksAsSide(sideMarks(c, left), left, true);
  return {(marks & kConjLeftRecid) != 0, (marks & kConjLeftIndex) != 0, (marks & kConjLeftUnique) != 0,
          (marks & kConjLeftWholeKey) != 0, (c.flags & kConjInList) != 0};
}
// How many further conjuncts offering the same table were merged into this one during the current
// round.
int16_t candidateCount(const ConjunctDesc& c) { return candidateIsLeft(c) ? c.leftCount : c.rightCount; }

bool isColumnOfJoin(const JoinPlacement& join, const FieldRefRecord* record) {
  return record && record->fieldNumber > 0 && slotOfBuffer(join, record->bufferNumber) >= 0;
}

}  // namespace

uint64_t& sqlsmPlacementWork() { return gPlacementWork; }

// Finds the first node below single-child wrappers that has real structure and returns 0. Null, a
// leaf such as a literal, a sub-select, a node with a negative marker, or a folded or parameter
// node at the top gives -2 with a null `out`. Comparison operands that end in -2 are taken as
// bound.
int sqlsmSkipChain(ParseNode* node, ParseNode** out) {
  *out = nullptr;
  if (node && isInteriorNode(node) && (node->evalClass & (kClassFolded | kClassParameter))) return -2;
  while (node && isInteriorNode(node) && node->code != kNodeSubSelectQuery && static_cast<int16_t>(node->marker) >= 0) {
    if (node->count != 1 || isJoinInListCall(node)) {
      *out = node;
      return 0;
    }
    node = node->children[0];
  }
  return -2;
}

// Splices directly nested AND lists into this one and returns 1, or returns 0 with the list
// untouched, which is what ends the caller's loop. Conjuncts sit at even indexes, hence the step
// of 2. `a and (b and c)` grows from 3 children to 5, with new "and" leaves at the odd ones.
int sqlsmFlattenAnd(ParseNode* list) {
  std::vector<ParseNode*> conjuncts;
  bool spliced = false;
  for (int i = 0; i < list->count; i += 2) {
    ParseNode* conjunct = list->children[i];
    ParseNode* inner = nullptr;
    ++gPlacementWork;
    if (sqlsmSkipChain(conjunct, &inner) == 0 && inner->code == kJoinAndList) {
      for (int j = 0; j < inner->count; j += 2) conjuncts.push_back(inner->children[j]);
      spliced = true;
    } else {
      conjuncts.push_back(conjunct);
    }
  }
  if (!spliced) return 0;
  cmpResizeNode(static_cast<int16_t>(2 * conjuncts.size() - 1), list);
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    list->children[2 * i] = conjuncts[i];
    if (i > 0) list->children[2 * i - 1] = cmpNewLeaf(kTokAnd, "and", nullptr);
  }
  return 1;
}

// Folds the tables used under the tree into one answer: none, one buffer number, or several. Once
// two different tables are seen the answer stays kJoinSeveralTables.
int16_t sqlsmOperandTables(const JoinPlacement& join, ParseNode* tree) {
  int16_t found = kJoinNoTable;
  auto visit = [&](ParseNode* use) {
    const int16_t table = joinTableUsed(join, use);
    if (table == kJoinNoTable || found == kJoinSeveralTables) return;
    found = found == kJoinNoTable || found == table ? table : kJoinSeveralTables;
  };
  forEachTableUse(tree, visit);
  return found;
}

// Marks how well an index can serve the column under this operator. Marks add up over the table's
// indexes: a plain index on (x) gives the index mark, a unique one on (x, y) adds unique, and a
// unique one on (x) alone adds whole key. Other operators, or a table without loaded indexes,
// leave the flags as they were.
void sqlsmIndexQuality(ConjunctDesc* conjunct, bool left) {
  static constexpr int16_t kIndexedOps[] = {kJoinTokLess, kJoinTokGreater, kTokEq, kTokGreaterEqual, kJoinTokGt,
                                            kTokLessEqual, kJoinTokLt, kTokBegins};
  bool indexed = false;
  for (int16_t op : kIndexedOps) indexed = indexed || conjunct->op == op;
  const FieldRefRecord* column = left ? conjunct->leftColumn : conjunct->rightColumn;
  TableCacheEntry* table = column ? column->table : nullptr;
  if (!indexed || !table) return;
  if (!table->indexes && scTableIndexesLoad(table) != 0) return;
  if (!table->indexes || !table->indexFields) return;
  for (const IndexCacheEntry* index = table->indexes; index->number != -1 && !(index->flags & kIndexEnd); ++index) {
    if ((index->flags & kIndexWord) || !index->components || (index->components[0].flags & 0x1)) continue;
    if (cmpSessionSettings().noInactiveIndexes && !(index->flags & kIndexActive)) continue;
    // The column has to be the leading component; an index on (y, x) does nothing for a condition
    // on x alone.
    if (cmpIndexComponentField(table, index, 0) != column->position) continue;
    conjunct->flags |= left ? kConjLeftIndex : kConjRightIndex;
    if (!(index->flags & kIndexUnique)) continue;
    conjunct->flags |= left ? kConjLeftUnique : kConjRightUnique;
    if (index->componentCount == 1) conjunct->flags |= left ? kConjLeftWholeKey : kConjRightWholeKey;
  }
}

// Sorts one operand into three cases. A RECID call gets the RECID mark, a bare column gets its
// record and index marks, and any other expression gets at most a table: `b.y + 1` names b but
// earns no index mark. An operand that uses no table of this join is bound from the start.
void sqlsmRateOperand(const JoinPlacement& join, ConjunctDesc* conjunct, bool left, ParseNode* operand) {
  int16_t& table = left ? conjunct->leftTable : conjunct->rightTable;
  const uint16_t bound = left ? kConjLeftBound : kConjRightBound;
  if (isJoinRecidCall(operand)) {
    table = joinTableUsed(join, operand);
    if (table == kJoinNoTable) conjunct->flags |= bound;
    else conjunct->flags |= left ? kConjLeftRecid : kConjRightRecid;
    return;
  }
  if (operand->code == kNodeFieldReference) {
    FieldRefRecord* record = cmpFieldRefRecord(operand);
    if (!isColumnOfJoin(join, record)) {
      conjunct->flags |= bound;
      return;
    }
    (left ? conjunct->leftColumn : conjunct->rightColumn) = record;
    table = record->bufferNumber;
    sqlsmIndexQuality(conjunct, left);
    return;
  }
  table = sqlsmOperandTables(join, operand);
  if (table == kJoinNoTable) conjunct->flags |= bound;
  else if (table == kJoinSeveralTables) conjunct->flags |= kConjUnusable;
}

void sqlsmRateComparison(const JoinPlacement& join, ConjunctDesc* conjunct, ParseNode* predicate) {
  conjunct->leftTable = conjunct->rightTable = kJoinNoTable;
  const ParseNode* op = cmpChild(predicate, 1);
  if (!op || isInteriorNode(op)) {
    conjunct->flags |= kConjUnusable;
    return;
  }
  // "=" is stored as kTokEq so that the equality tests in sqlsmIndexQuality and
  // sqlsmBetterCandidate need to know one token only.
  conjunct->op = op->code == kTokEquals ? kTokEq : op->code;
  for (bool left : {true, false}) {
    ParseNode* operand = nullptr;
    if (sqlsmSkipChain(cmpChild(predicate, left ? 0 : 2), &operand) != 0)
      conjunct->flags |= left ? kConjLeftBound : kConjRightBound;
    else
      sqlsmRateOperand(join, conjunct, left, operand);
  }
  // Such a comparison cannot lead from one table to another: `1 = 2` names no table, and `a.x =
  // a.y` needs a on both sides. Unusable affects the ordering alone; the conjunct is still placed.
  const bool bothBound = (conjunct->flags & kConjLeftBound) && (conjunct->flags & kConjRightBound);
  if (bothBound || (conjunct->leftTable >= 0 && conjunct->leftTable == conjunct->rightTable))
    conjunct->flags |= kConjUnusable;
}

// Recorded as if it were a comparison with a bound right side, so `b.y in (1, 2)` offers b from
// the first round. Without a value list, or with an operand that names no table or several, it
// cannot help the order.
void sqlsmRateInList(const JoinPlacement& join, ConjunctDesc* conjunct, ParseNode* call) {
  const int16_t table = cmpChild(call, kInListValues) ? sqlsmOperandTables(join, cmpChild(call, kInListOperand))
                                                      : kJoinNoTable;
  if (table < 0) {
    conjunct->flags |= kConjUnusable;
    return;
  }
  conjunct->leftTable = table;
  conjunct->rightTable = kJoinNoTable;
  conjunct->flags |= kConjRightBound | kConjInList;
}

// An OR helps when its branches point at one table: `b.y = 1 or b.y = 2` offers b, while `b.y = 1
// or c.z = 2` is unusable. The branches' operators and index marks are not carried over, so a
// plain `c.z = 5` wins over it on equality.
void sqlsmRateOrList(const JoinPlacement& join, ConjunctDesc* conjunct, ParseNode* orList) {
  int16_t table = kJoinNoTable;
  for (int i = 0; i < orList->count; i += 2) {
    ParseNode* branch = nullptr;
    if (sqlsmSkipChain(orList->children[i], &branch) != 0 || branch->code != kJoinPredicate || branch->count != 3) {
      conjunct->flags |= kConjUnusable;
      return;
    }
    ConjunctDesc rated{};
    sqlsmRateComparison(join, &rated, branch);
    // A branch that offers no table, such as `a.x = c.z`, does not decide the choice. Its tables
    // still count later, because sqlsmConjunctTable walks the whole conjunct.
    if (!offersCandidate(rated)) continue;
    const int16_t other = candidateTable(rated);
    if (table != kJoinNoTable && table != other) {
      conjunct->flags |= kConjUnusable;
      return;
    }
    table = other;
  }
  if (table == kJoinNoTable) {
    conjunct->flags |= kConjUnusable;
    return;
  }
  conjunct->leftTable = table;
  conjunct->rightTable = kJoinNoTable;
  conjunct->flags |= kConjRightBound | kConjOrOneTable;
}

// Rates the conjuncts once, before a table is placed; sqlsmBindPlacedTable updates the ratings
// afterwards. Shapes not recognised here become unusable for ordering but keep their place in the
// condition.
void sqlsmRateConjuncts(const JoinPlacement& join) {
  for (int c = 0; c < join.conjunctCount; ++c) {
    ConjunctDesc* conjunct = &join.conjuncts[c];
    ParseNode* node = nullptr;
    ++gPlacementWork;
    if (sqlsmSkipChain(conjunct->conjunct, &node) != 0) conjunct->flags |= kConjUnusable;
    else if (isJoinInListCall(node)) sqlsmRateInList(join, conjunct, node);
    else if (node->code == kNodeSearchCondition) sqlsmRateOrList(join, conjunct, node);
    else if (node->code == kJoinPredicate && node->count == 3) sqlsmRateComparison(join, conjunct, node);
    else conjunct->flags |= kConjUnusable;
  }
}

ConjunctDesc* sqlsmBetterCandidate(ConjunctDesc* best, ConjunctDesc* newcomer, int16_t current) {
  if (!best) return newcomer;
  // Two conjuncts for the same table do not compete. The newcomer's marks are added to the best
  // one's candidate side and its count goes up, so the table is judged by what its conjuncts offer
  // together. The best one's operator is kept.
  if (candidateTable(*best) == candidateTable(*newcomer)) {
    const bool from = candidateIsLeft(*newcomer), to = candidateIsLeft(*best);
    best->flags |= marksAsSide(sideMarks(*newcomer, from), from, to);
    ++(to ? best->leftCount : best->rightCount);
    return best;
  }
  const CandidateScore b = scoreOf(*best), n = scoreOf(*newcomer);
  // Tests in falling weight; the first one where the two differ decides. An indexed `b.y > 3`
  // loses to an unindexed `c.z = 5`, because equality is tested before the index. The last test
  // favours the table already at this position, and a full tie keeps the earlier conjunct.
  const bool decisions[][2] = {
      {b.recid, n.recid},
      {best->op == kTokEq, newcomer->op == kTokEq},
      {b.index, n.index},
      {b.wholeKey, n.wholeKey},
      {b.unique, n.unique},
      {candidateCount(*best) > candidateCount(*newcomer), candidateCount(*newcomer) > candidateCount(*best)},
      {b.inList, n.inList},
      {candidateTable(*best) == current, candidateTable(*newcomer) == current},
  };
  for (const auto& test : decisions)
    if (test[0] != test[1]) return test[1] ? newcomer : best;
  return best;
}

// Shifts instead of swapping, so the tables passed over keep their relative order: moving d to
// position 1 turns a, b, c, d into a, d, b, c. A table already at or before the position stays
// put.
void sqlsmMoveTable(JoinPlacement& join, int position, int16_t bufferNumber) {
  const int from = slotOfBuffer(join, bufferNumber);
  if (from <= position) return;
  const JoinTableSlot moved = join.slots[from];
  for (int i = from; i > position; --i) join.slots[i] = join.slots[i - 1];
  join.slots[position] = moved;
}

// Once a table is placed its columns count as known values for the tables after it. A conjunct
// with both sides bound has nothing left to choose and drops out of later rounds.
void sqlsmBindPlacedTable(ConjunctDesc* conjunct, int16_t bufferNumber) {
  if (conjunct->leftTable == bufferNumber) conjunct->flags |= kConjLeftBound;
  if (conjunct->rightTable == bufferNumber) conjunct->flags |= kConjRightBound;
  if ((conjunct->flags & kConjLeftBound) && (conjunct->flags & kConjRightBound)) conjunct->flags |= kConjUnusable;
}

void sqlsmReorderJoin(JoinPlacement& join, ParseNode* from) {
  sqlsmRateConjuncts(join);
  bool anyUsable = false;
  for (int c = 0; c < join.conjunctCount; ++c) anyUsable = anyUsable || !(join.conjuncts[c].flags & kConjUnusable);
  if (!anyUsable) return;
  for (int position = 0; position < join.tableCount - 1; ++position) {
    ConjunctDesc* best = nullptr;
    const int16_t current = join.slots[position].bufferNumber;
    for (int c = 0; c < join.conjunctCount; ++c) {
      ++gPlacementWork;
      if (offersCandidate(join.conjuncts[c])) best = sqlsmBetterCandidate(best, &join.conjuncts[c], current);
    }
    if (best) sqlsmMoveTable(join, position, candidateTable(*best));
    // The one table left falls into the last position, so there is nothing more to bind.
    if (position == join.tableCount - 2) break;
    const int16_t placed = join.slots[position].bufferNumber;
    for (int c = 0; c < join.conjunctCount; ++c) {
      ConjunctDesc& conjunct = join.conjuncts[c];
      ++gPlacementWork;
      if (conjunct.flags & kConjUnusable) continue;
      // The merge counts belong to a single round; left in place they would favour conjuncts
      // merged in earlier rounds.
      conjunct.leftCount = conjunct.rightCount = 0;
      sqlsmBindPlacedTable(&conjunct, placed);
    }
  }
  // The FROM node must follow the slots, because conditions are placed by slot index next.
  for (int i = 0; i < join.tableCount; ++i) from->children[i] = join.slots[i].reference;
}

// Picks the latest slot among the tables the conjunct names, where the others it needs come
// earlier. In the order c, b, a, `b.y = c.z` goes to slot 1 and `a.x = b.y` to slot 2. A conjunct
// naming no table of the join goes to slot 0.
int sqlsmConjunctTable(const JoinPlacement& join, const ConjunctDesc& conjunct, bool joinMark) {
  int slot = 0;
  auto visit = [&](ParseNode* use) {
    const int16_t table = joinTableUsed(join, use);
    if (table == kJoinNoTable) return;
    const int at = slotOfBuffer(join, table);
    if (at > slot) slot = at;
  };
  forEachTableUse(conjunct.conjunct, visit);
  // With a join kind in the FROM list, a conjunct that reaches past the first table is held back
  // to the last entry.
  if (joinMark && slot > 0) slot = join.tableCount - 1;
  return slot;
}

// Takes the condition off the last FROM entry, splits it into conjuncts, reorders the tables if
// allowed, and hangs each conjunct on the table chosen for it. The early returns of 0 leave the
// condition where it was, which is still a valid query. -1 means a table's buffer was not found.
int sqlsmPlaceConditions(ParseNode* statement) {
  ParseNode* query = cmpChild(statement, 0);
  ParseNode* from = cmpChild(query, 0);
  // One table leaves nothing to order or spread, and the upper bound protects the fixed `slots`
  // array below.
  if (!from || from->count <= 1 || from->count > kMaxJoinTables) return 0;
  for (int i = 0; i < from->count; ++i)
    if (!from->children[i] || !isInteriorNode(from->children[i])) return 0;
  ParseNode* last = from->children[from->count - 1];
  if (last->count < 3) return 0;
  ParseNode* condition = cmpChild(cmpChild(last, kJoinEntryWhere), 0);
  if (!condition) return 0;
  ParseNode* list = joinConjunctList(condition);
  if (!list) return 0;
  const bool keepOrder = reorderingOff(query, from);
  const bool joinMark = joinMarked(from);

  DescriptorStore store;
  // The "and" leaves between conjuncts are not counted: 5 children make (5 + 1) / 2 = 3 conjuncts.
  const int conjunctCount = (list->count + 1) / 2;
  ConjunctDesc* conjuncts = store.take(conjunctCount);
  if (!conjuncts) {
    msgn(kMsgJoinNoMemory);
    msgn(kMsgJoinKeptAsWritten);
    return 0;
  }
  // Cleared after the descriptors are secured, so that running out of memory keeps the condition.
  // placeOnTables writes just the entries that received conjuncts, so an old WHERE left here could
  // be applied a second time.
  last->children[kJoinEntryWhere] = nullptr;

  JoinTableSlot slots[kMaxJoinTables] = {};
  for (int i = 0; i < from->count; ++i) {
    BufferEntry* buffer = cmpFindRecordBuffer(nullptr, sqlsmFromTableName(from->children[i]), kFindFree);
    if (!buffer) return -1;
    slots[i].reference = from->children[i];
    slots[i].bufferNumber = buffer->tableId;
  }
  for (int c = 0; c < conjunctCount; ++c) {
    conjuncts[c].conjunct = list->children[2 * c];
    conjuncts[c].position = static_cast<int16_t>(c);
  }
  JoinPlacement join{slots, from->count, conjuncts, conjunctCount};
  if (!keepOrder) sqlsmReorderJoin(join, from);
  // Has to come after the reordering, since placements are indexes into the final slot order.
  for (int c = 0; c < conjunctCount; ++c) {
    conjuncts[c].placement = static_cast<int16_t>(sqlsmConjunctTable(join, conjuncts[c], joinMark));
    ++slots[conjuncts[c].placement].placed;
  }
  placeOnTables(join);
  return 0;
}
