// Aggregates: accumulators per undoable level with their reset, update and
// fold actions, the SQL forms of the accumulation, break groups and the
// aggregate phrase of a display item, generated variables and the walk
// that hands a condition's sub-selects to the query compilers.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/support/keyword_table.h"
#include "fake_calls.h"

namespace dvztest::aggregate_tests {
namespace {

constexpr int16_t kSubTotal = kAggTotal + kAggSubOffset;
constexpr int16_t kSubCount = kAggCount + kAggSubOffset;

// A field-reference node that reads the variable.
ParseNode* refTo(VariableEntry* variable) {
  ParseNode* node = cmpNewNode(7, kNodeFieldReference);
  auto* record = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
  record->dataType = variable->dataType;
  record->bufferNumber = variable->scopeId;
  record->position = variable->position;
  record->keyLength = 2;
  record->queryNumber = -1;
  record->entry = variable;
  record->format = variable->format.text;
  node->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
  return node;
}

// The actions of a chain: their codes in order.
std::vector<int> codesOf(SegHandle chain) {
  std::vector<int> codes;
  for (SegHandle at = chain; at && codes.size() < 64;) {
    const auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
    if (!head) break;
    codes.push_back(head->code);
    at = head->next;
  }
  return codes;
}

// The opcode of the first cell of each expression action of a chain.
std::vector<int> opcodesOf(SegHandle chain) {
  std::vector<int> opcodes;
  for (SegHandle at = chain; at;) {
    const auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
    if (!head) break;
    if (head->code == kActExpr) {
      const auto* action = reinterpret_cast<const OperandAction*>(head);
      const auto* cell = static_cast<const uint8_t*>(rcEcodePtrCompile(action->operand));
      opcodes.push_back(cell ? cell[1] : -1);
    }
    at = head->next;
  }
  return opcodes;
}

int accumulatorCount() {
  int n = 0;
  for (VariableEntry* v = cmpBlockContext()->variables; v; v = v->next) n += v->accumulator != nullptr;
  return n;
}

class AggregateTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    dvzfake::reset();
  }
};

// What one aggregate makes inside one REPEAT: the accumulator's type, or
// the message that refuses it.
TEST_F(AggregateTest, KindsTypeTheirAccumulatorOrAreRefused) {
  struct Case {
    const char* what;
    int kind;
    int sourceType;
    int accumulatorType;  // 0: refused
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"TOTAL of an integer", kAggTotal, kTypeInteger, kTypeInteger, {}},
      {"TOTAL of a character", kAggTotal, kTypeCharacter, 0, {kMsgAggregateNotNumeric}},
      {"AVERAGE of a character", kAggAverage, kTypeCharacter, 0, {kMsgAggregateNotNumeric}},
      {"COUNT of a character", kAggCount, kTypeCharacter, kTypeInteger, {}},
      {"MAXIMUM of a character", kAggMaximum, kTypeCharacter, kTypeCharacter, {}},
      {"MINIMUM of a decimal", kAggMinimum, kTypeDecimal, kTypeDecimal, {}},
      {"AVERAGE of an integer", kAggAverage, kTypeInteger, kTypeDecimal, {}},
      {"SUB-COUNT without a group", kSubCount, kTypeInteger, kTypeInteger, {}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    int type = -1;
    CompiledProcedure procedure = compile([&] {
      if (openRepeat() != 0) return -1;
      VariableEntry* source = cgAddVariable(c.sourceType, "src");
      VariableEntry* made = cgAggregate(refTo(source), c.kind, nullptr, 0, 0);
      type = made ? made->dataType : 0;
      cmpEndBlock();
      return made ? 0 : -1;
    });
    EXPECT_EQ(type, c.accumulatorType) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
    EXPECT_EQ(procedure.produced(), c.accumulatorType != 0) << c.what;
  }
}

TEST_F(AggregateTest, OutsideAnyBlockIsRefused) {
  CompiledProcedure procedure = compile([] {
    VariableEntry* source = cgAddVariable(kTypeInteger, "src");
    return cgAggregate(refTo(source), kAggTotal, nullptr, 0, 0) ? 0 : -1;
  });
  EXPECT_FALSE(procedure.produced());
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgAggregateOutsideBlock});
}

// Two TOTAL phrases over the same expression in one loop share one
// accumulator and update it once; AVERAGE adds TOTAL and COUNT and updates
// itself as their quotient.
TEST_F(AggregateTest, SameExpressionSharesItsAccumulators) {
  int accumulators = -1;
  std::vector<int> body, opcodes;
  bool shared = false;
  CompiledProcedure procedure = compile([&] {
    if (openRepeat() != 0) return -1;
    VariableEntry* source = cgAddVariable(kTypeInteger, "src");
    VariableEntry* first = cgAggregate(refTo(source), kAggTotal, nullptr, 0, 0);
    VariableEntry* second = cgAggregate(refTo(source), kAggTotal, nullptr, 0, 0);
    shared = first && first == second;
    if (!cgAggregate(refTo(source), kAggAverage, nullptr, 0, 0)) return -1;
    accumulators = accumulatorCount();
    body = codesOf(*cmpBlockContext()->currentChain);
    opcodes = opcodesOf(*cmpBlockContext()->currentChain);
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(procedure.produced()) << procedure.listing();
  EXPECT_TRUE(shared);
  EXPECT_EQ(accumulators, 3) << "TOTAL, COUNT and AVERAGE";
  // TOTAL once, COUNT, then AVERAGE = TOTAL / COUNT.
  EXPECT_EQ(body, (std::vector<int>{kActExpr, kActStore, kActExpr, kActStore, kActExpr, kActStore}));
  EXPECT_EQ(opcodes, (std::vector<int>{0, 0, 3}));
}

// An aggregate in a loop nested in another loop has one accumulator per
// enclosing undoable level: each is reset when the block one level in is
// entered, and the inner total is folded outward when the inner block ends.
TEST_F(AggregateTest, NestedLoopsGetOneAccumulatorPerLevel) {
  std::vector<int> innerInit, innerRelease, outerInit;
  std::vector<int> levels;
  CompiledProcedure procedure = compile([&] {
    if (openRepeat("outer") != 0) return -1;
    BlockRecord* outer = current();
    if (openRepeat("inner") != 0) return -1;
    BlockRecord* inner = current();
    VariableEntry* source = cgAddVariable(kTypeInteger, "src");
    if (!cgAggregate(refTo(source), kAggTotal, nullptr, 0, 0)) return -1;
    for (VariableEntry* v = cmpBlockContext()->variables; v; v = v->next)
      if (v->accumulator) levels.push_back(v->accumulator->level);
    innerInit = codesOf(inner->initChain);
    innerRelease = codesOf(inner->iterReleaseChain);
    outerInit = codesOf(outer->initChain);
    cmpEndBlock();
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(procedure.produced()) << procedure.listing();
  EXPECT_EQ(levels, (std::vector<int>{0, 1})) << "newest first: the procedure's level, then the outer loop's";
  EXPECT_EQ(innerInit, (std::vector<int>{kActExpr, kActStore})) << "the outer loop's accumulator restarts";
  EXPECT_EQ(outerInit, (std::vector<int>{kActExpr, kActStore})) << "the procedure's accumulator restarts";
  EXPECT_EQ(innerRelease, (std::vector<int>{kActExpr, kActStore})) << "the inner total folds outward";
}

// SQL aggregates accumulate through their own opcodes and start from the
// unknown value, except COUNT which starts from 0; outside SQL the plain
// operators and 0 (or the extreme values for MAXIMUM and MINIMUM). The
// start of MAXIMUM and MINIMUM takes the accumulator's type.
TEST_F(AggregateTest, SqlAndPlainAccumulationOpcodes) {
  struct Case {
    int kind;
    bool sql;
    int update;  // the accumulation cell's opcode
    int start;   // the start constant's result type
  };
  const std::vector<Case> cases = {
      {kAggTotal, true, 120, 111},    {kAggCount, true, 120, kTypeInteger}, {kAggMaximum, true, 118, kTypeInteger},
      {kAggMinimum, true, 119, kTypeInteger},  {kAggTotal, false, 0, kTypeInteger},  {kAggMaximum, false, 7, kTypeInteger},
      {kAggMinimum, false, 6, kTypeInteger},
  };
  for (const Case& c : cases) {
    std::vector<int> update;
    int startType = -1;
    compile([&] {
      if (openRepeat() != 0) return -1;
      VariableEntry* source = cgAddVariable(kTypeInteger, "src");
      if (!cgAggregate(refTo(source), c.kind, nullptr, 0, 0)) return -1;
      update = opcodesOf(*cmpBlockContext()->currentChain);
      SegHandle init = cmpBlockContext()->procedureBlock ? current()->initChain : 0;
      const auto* head = static_cast<const OperandAction*>(rcAcodePtrCompile(init));
      const auto* cell = head ? static_cast<const uint8_t*>(rcEcodePtrCompile(head->operand)) : nullptr;
      startType = cell ? cell[0] : -1;
      cmpEndBlock();
      return 0;
    }, c.sql);
    EXPECT_EQ(update, std::vector<int>{c.update}) << c.kind << (c.sql ? " in SQL" : "");
    EXPECT_EQ(startType, c.start) << c.kind << (c.sql ? " in SQL" : "");
  }
}

// ---- Break groups ------------------------------------------------------------------------

// A BREAK BY group of the current loop over the expression.
BreakGroup* addBreakGroup(ParseNode* expression, int level) {
  const size_t mark = cgCodeTop();
  if (cgExpr(expression, 1) != 0) return nullptr;
  auto* group = static_cast<BreakGroup*>(sessAllocCompile(sizeof(BreakGroup)));
  group->length = static_cast<int32_t>(cgCodeTop() - mark);
  group->code = static_cast<uint8_t*>(sessAllocCompile(static_cast<size_t>(group->length)));
  std::memcpy(group->code, cgCodeAt(mark), static_cast<size_t>(group->length));
  group->level = static_cast<int16_t>(level);
  cgCodeRelease(mark);
  cmpAppendNode(reinterpret_cast<BreakGroup**>(&cmpBlockContext()->currentScope->breakGroups), group);
  return group;
}

// Display item 20017: expression, three empty slots... the phrase at 3,
// the BY list at 6.
ParseNode* displayItem(ParseNode* expression, ParseNode* phrase, std::vector<ParseNode*> by) {
  ParseNode* item = cmpNewNode(7, 20017);
  item->children[0] = expression;
  item->children[3] = phrase;
  if (!by.empty()) {
    ParseNode* list = cmpNewNode(static_cast<int16_t>(by.size()), 20093);
    for (size_t k = 0; k < by.size(); ++k) list->children[k] = by[k];
    item->children[6] = list;
  }
  return item;
}
ParseNode* aggregatePhrase(std::vector<int16_t> keywords, const char* countLabel = nullptr) {
  ParseNode* phrase = cmpNewNode(10, 20016);
  for (size_t k = 0; k < keywords.size(); ++k)
    phrase->children[k] = keywords[k] ? cmpNewLeaf(keywords[k], "kw", nullptr) : nullptr;
  if (countLabel) phrase->children[6] = cmpNewLeaf(kTokString, countLabel, nullptr);
  return phrase;
}

// TOTAL BY a BY b makes one group node per group and frame; COUNT BY a of
// another item of the frame reuses a's node; a BY expression that matches
// no group is refused.
TEST_F(AggregateTest, GroupNodesPerBreakGroupAndFrame) {
  int status = -2, other = -2, unknown = -2;
  std::vector<int> ids;
  bool reused = false;
  std::vector<int> condition;
  uint8_t used[kAggPositions] = {};
  int frameNodes = 0;
  CompiledProcedure procedure = compile([&] {
    if (openRepeat() != 0) return -1;
    VariableEntry* a = cgAddVariable(kTypeInteger, "a");
    VariableEntry* b = cgAddVariable(kTypeInteger, "b");
    VariableEntry* c = cgAddVariable(kTypeCharacter, "c");
    VariableEntry* x = cgAddVariable(kTypeInteger, "x");
    BreakGroup* groupA = addBreakGroup(refTo(a), 1);
    BreakGroup* groupB = addBreakGroup(refTo(b), 2);
    FrameEntry* frame = cmpFindFrame(nullptr, nullptr, 1);
    if (!groupA || !groupB || !frame) return -1;
    AggregateItem work{};
    work.identity = &work;
    status = cmpInitAggregates(displayItem(refTo(x), aggregatePhrase({kAggTotal}), {refTo(a), refTo(b)}), frame, &work);
    for (GroupNode* n : {groupA->groupNodes, groupB->groupNodes})
      if (n) ids.push_back(n->groupId);
    GroupNode* nodeA = groupA->groupNodes;
    AggregateItem second{};
    second.identity = &second;
    other = cmpInitAggregates(displayItem(refTo(x), aggregatePhrase({0, kAggCount}), {refTo(a)}), frame, &second);
    reused = groupA->groupNodes == nodeA && nodeA && !nodeA->next;
    if (nodeA && nodeA->testAction) condition = codesOf(nodeA->testAction->condition);
    std::memcpy(used, frame->aggregates->used, sizeof used);
    for (GroupNode* n = frame->aggregates->groupNodes; n; n = n->nextInFrame) ++frameNodes;
    AggregateItem third{};
    unknown = cmpInitAggregates(displayItem(refTo(x), aggregatePhrase({kAggTotal}), {refTo(c)}), frame, &third);
    cmpEndBlock();
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ids, (std::vector<int>{-2, -1})) << "b's node is made first (the BY list is taken from the last)";
  EXPECT_TRUE(reused);
  EXPECT_EQ(frameNodes, 2) << "the frame lists each node once";
  EXPECT_TRUE(procedure.produced()) << "both IF actions end the loop, each once";
  EXPECT_EQ(condition, std::vector<int>{kActCondition}) << "the node's IF tests LAST-OF the group";
  EXPECT_EQ(used[0], 1) << "TOTAL BY sets the grand-total flag at level 0";
  EXPECT_EQ(used[1], 1);
  EXPECT_EQ(unknown, -1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgBreakGroupUnknown});
}

// The SUB- forms never mark the frame's grand-total positions; a LABEL for
// COUNT replaces only position 1's label.
TEST_F(AggregateTest, SubFormsAndLabels) {
  std::vector<std::string> labels;
  std::vector<int> used;
  CompiledProcedure procedure = compile([&] {
    if (openRepeat() != 0) return -1;
    VariableEntry* a = cgAddVariable(kTypeInteger, "a");
    VariableEntry* x = cgAddVariable(kTypeInteger, "x");
    if (!addBreakGroup(refTo(a), 1)) return -1;
    FrameEntry* frame = cmpFindFrame(nullptr, nullptr, 1);
    AggregateItem work{};
    if (cmpInitAggregates(displayItem(refTo(x), aggregatePhrase({kSubTotal, 0}, "Rows"), {refTo(a)}), frame, &work) != 0)
      return -1;
    for (const AggregateLabel& label : frame->aggregates->labels) labels.emplace_back(label.text);
    for (uint8_t flag : frame->aggregates->used) used.push_back(flag);
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(procedure.produced()) << procedure.listing();
  EXPECT_EQ(labels, (std::vector<std::string>{"TOTAL", "Rows", "MAX  ", "MIN  ", "AVG  "}));
  EXPECT_EQ(used, (std::vector<int>{0, 0, 0, 0, 0}));
}

// Two FIRST-OF references of one block share its hidden variable; LAST
// makes the other one.
TEST_F(AggregateTest, BreakFunctionsShareHiddenVariables) {
  int16_t firstVar = -1, lastVar = -1;
  int variablesAfterTwo = 0, variablesAfterLast = 0;
  std::vector<int> cell;
  compile([&] {
    if (openRepeat() != 0) return -1;
    VariableEntry* a = cgAddVariable(kTypeInteger, "a");
    if (!addBreakGroup(refTo(a), 1)) return -1;
    auto count = [] {
      int n = 0;
      for (VariableEntry* v = cmpBlockContext()->variables; v; v = v->next) ++n;
      return n;
    };
    const int before = count();
    const size_t mark = cgCodeTop();
    if (cgBreakGroupRef(refTo(a), cgKeywordToken("FIRST-OF")) != 0) return -1;
    cell = {cgCodeAt(mark)[0], cgCodeAt(mark)[1]};
    cgCodeRelease(mark);
    if (cgBreakGroupRef(refTo(a), cgKeywordToken("FIRST-OF")) != 0) return -1;
    cgCodeRelease(mark);
    variablesAfterTwo = count() - before;
    if (cgBreakGroupRef(refTo(a), cgKeywordToken("LAST")) != 0) return -1;
    cgCodeRelease(mark);
    variablesAfterLast = count() - before;
    firstVar = current()->firstOfVar;
    lastVar = current()->lastOfVar;
    cmpEndBlock();
    return 0;
  });
  EXPECT_EQ(variablesAfterTwo, 2) << "LAST and FIRST hidden variables, once each";
  EXPECT_EQ(variablesAfterLast, 2);
  EXPECT_NE(firstVar, 0);
  EXPECT_NE(lastVar, 0);
  EXPECT_NE(firstVar, lastVar);
  EXPECT_EQ(cell, (std::vector<int>{kTypeLogical, cmpOpcodeOfToken(1034)})) << "hidden variable < level";
}

// FIRST-OF and the others reach the break groups from an expression; a
// group no enclosing loop breaks by is refused.
TEST_F(AggregateTest, BreakFunctionsInExpressions) {
  struct Case {
    const char* function;
    bool grouped;
    int status;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {{"FIRST-OF", true, 0, {}},  {"LAST-OF", true, 0, {}}, {"FIRST", true, 0, {}},
                                   {"LAST", true, 0, {}},      {"FIRST-OF", false, -1, {kMsgBreakGroupUnknown}}};
  for (const Case& c : cases) {
    dvzfake::reset();
    int status = -2;
    compile([&] {
      if (openRepeat() != 0) return -1;
      VariableEntry* a = cgAddVariable(kTypeInteger, "a");
      VariableEntry* b = cgAddVariable(kTypeInteger, "b");
      if (c.grouped && !addBreakGroup(refTo(a), 1)) return -1;
      ParseNode* call = cmpNewNode(2, kNodeFunctionCall);
      call->children[0] = cmpNewLeaf(cgKeywordToken(c.function), c.function, nullptr);
      call->children[1] = refTo(c.grouped ? a : b);
      const size_t mark = cgCodeTop();
      status = cgExpr(call, 0);
      cgCodeRelease(mark);
      cmpEndBlock();
      return 0;
    });
    EXPECT_EQ(status, c.status) << c.function;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.function;
  }
}

// ---- Generated variables ---------------------------------------------------------------

TEST_F(AggregateTest, GeneratedVariablesTakeTheirRecordAndNumber) {
  compile([&] {
    VariableEntry* first = cgAddVariable(kTypeInteger, "one");
    VariableEntry* second = cgAddVariable2(kTypeDecimal, "two");
    VariableEntry* third = cgAddVariable(kTypeCharacter, "three");
    EXPECT_EQ(first->flags, kVarGenerated);
    EXPECT_EQ(second->flags, kVarGenerated2);
    EXPECT_EQ(first->scopeId, cmpGetScopeRecord(false)->tableId);
    EXPECT_EQ(second->scopeId, cmpGetScopeRecord(true)->tableId);
    EXPECT_EQ(third->position, first->position + 1) << "each record numbers its own";
    EXPECT_EQ(cmpBlockContext()->variables, third) << "new ones at the head";
    EXPECT_STREQ(third->format.text, "x(8)");
    return 0;
  });
}

// A select-list item's variable: "_sqlvar" and the next generated number
// (past 9999 the number stays out of the token code), typed like the item,
// its decimals from the digits after the format's point.
TEST_F(AggregateTest, SelectItemVariablesFollowTheirItem) {
  struct Case {
    int type;
    const char* format;
    int decimals;
  };
  const std::vector<Case> cases = {{kTypeDecimal, "->>,>>9.99", 2}, {kTypeDecimal, ">>9.9", 1}, {kTypeInteger, "->,>>>,>>9", 0}};
  for (const Case& c : cases) {
    dvzfake::reset();
    std::string name;
    int type = -1, decimals = -1;
    bool initial = false, noUndo = false;
    compile([&] {
      // A select item: a constant of the type, with a FORMAT.
      ParseNode* item = cmpNewNode(3, kNodeSelectItem);
      item->children[0] = cmpNewLeaf(c.type == kTypeDecimal ? kTokDecimal : kTokInteger,
                                     c.type == kTypeDecimal ? "2.5" : "7", nullptr);
      item->children[1] = cmpNewLeaf(kTokString, c.format, nullptr);
      cmpGeneratedCounter() = 10000;
      VariableEntry* made = nullptr;
      ParseNode* leaf = nullptr;
      if (sqlsmNewExprVar(&made, &leaf, item, 1) != 0) return -1;
      name = cmpLeafText(leaf);
      EXPECT_STREQ(made->name, name.c_str());
      type = made->dataType;
      decimals = made->decimals;
      initial = made->initialItems != nullptr;
      noUndo = (made->flags & kVarNoUndo) != 0;
      return 0;
    }, true);
    EXPECT_EQ(name, "_sqlvar10001") << c.format;
    EXPECT_EQ(type, c.type) << c.format;
    EXPECT_EQ(decimals, c.decimals) << c.format;
    EXPECT_TRUE(initial) << c.format;
    EXPECT_TRUE(noUndo) << c.format;
    EXPECT_TRUE(dvzfake::message_numbers().empty()) << c.format;
  }
}

// At the end of a group, a grand TOTAL BY the group first folds the
// group's running value into the outer level, then restarts it: the other
// order would fold the restarted value.
TEST_F(AggregateTest, GroupEndFoldsBeforeItRestarts) {
  std::vector<int> thenChain;
  std::vector<int16_t> storedInto;
  int16_t groupAccumulator = -1;
  int lastOpcode = -1;
  CompiledProcedure procedure = compile([&] {
    if (openRepeat() != 0) return -1;
    VariableEntry* a = cgAddVariable(kTypeInteger, "a");
    VariableEntry* x = cgAddVariable(kTypeInteger, "x");
    VariableEntry* y = cgAddVariable(kTypeInteger, "y");
    BreakGroup* group = addBreakGroup(refTo(a), 1);
    GroupNode* node = group ? cqFindBreakGroup(refTo(a), nullptr) : nullptr;
    if (!node || !cgAggregate(refTo(x), kAggTotal, node, 0, 0)) return -1;
    groupAccumulator = node->latest->position;
    const SegHandle chain = node->testAction->thenChain;
    thenChain = codesOf(chain);
    for (SegHandle at = chain; at;) {
      const auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
      if (head->code == kActStore) storedInto.push_back(reinterpret_cast<const StoreAction*>(head)->variableNumber);
      at = head->next;
    }
    // An AVERAGE's outer value is computed after the outer TOTAL and COUNT
    // took the group's values: its division is the chain's last expression.
    if (!cgAggregate(refTo(y), kAggAverage, node, 0, 0)) return -1;
    const std::vector<int> opcodes = opcodesOf(node->testAction->thenChain);
    lastOpcode = opcodes.empty() ? -1 : opcodes.back();
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(procedure.produced()) << procedure.listing();
  EXPECT_EQ(thenChain, (std::vector<int>{kActExpr, kActStore, kActExpr, kActStore}));
  ASSERT_EQ(storedInto.size(), 2u);
  EXPECT_NE(storedInto[0], groupAccumulator) << "first the fold into the outer level";
  EXPECT_EQ(storedInto[1], groupAccumulator) << "then the group's restart";
  EXPECT_EQ(lastOpcode, 3) << "TOTAL / COUNT after the folds";
  // The finish puts the group's IF at the end of the loop's end chain.
  const std::string listing = procedure.listing();
  const size_t endChain = listing.find("endChain:");
  EXPECT_NE(endChain, std::string::npos);
  EXPECT_EQ(listing.find("- 1 if", endChain), listing.find("- ", endChain)) << listing;
}

// ---- The sub-query walk ------------------------------------------------------------------

// A recording double of the query compilers.
struct Recorder {
  std::vector<std::string> calls;
  int links = 0;
};
Recorder* recorder = nullptr;

TEST_F(AggregateTest, WalkHandsEachSubselectToTheQueryCompilers) {
  SubqueryCompilers saved = sqlsmSubqueryCompilers();
  Recorder rec;
  recorder = &rec;
  SubqueryCompilers& compilers = sqlsmSubqueryCompilers();
  compilers.rewritePredicate = [](ParseNode* node, void*) {
    recorder->calls.push_back("rewrite " + std::to_string(node->code));
    return 0;
  };
  compilers.subselect = [](ParseNode* parent, int index, void*, int, void*) {
    recorder->calls.push_back("subselect " + std::to_string(parent->code) + "@" + std::to_string(index));
    return reinterpret_cast<SubqueryLink*>(&recorder->links);
  };
  compilers.exists = [](ParseNode* predicate, void*, int, void*) {
    recorder->calls.push_back("exists " + std::to_string(predicate->code));
    return reinterpret_cast<SubqueryLink*>(&recorder->links);
  };
  compilers.append = [](SubqueryLink**, SubqueryLink*) { ++recorder->links; };
  int status = -2;
  compile([&] {
    // (20039 (20042 (20043 (20044 (20045 x IN (20057))) AND (20044 (20045 EXISTS (20057))))))
    ParseNode* in = cmpNewNode(3, 20045);
    in->children[0] = cmpNewLeaf(kTokWord, "x", nullptr);
    in->children[1] = cmpNewLeaf(6379, "in", nullptr);
    in->children[2] = cmpNewNode(1, 20057);
    ParseNode* exists = cmpNewNode(2, 20045);
    exists->children[0] = cmpNewLeaf(6377, "exists", nullptr);
    exists->children[1] = cmpNewNode(1, 20057);
    ParseNode* factor1 = cmpNewNode(1, 20044);
    factor1->children[0] = in;
    ParseNode* factor2 = cmpNewNode(1, 20044);
    factor2->children[0] = exists;
    ParseNode* andList = cmpNewNode(3, 20043);
    andList->children[0] = factor1;
    andList->children[1] = cmpNewLeaf(6002, "and", nullptr);
    andList->children[2] = factor2;
    ParseNode* orLevel = cmpNewNode(1, 20042);
    orLevel->children[0] = andList;
    ParseNode* condition = cmpNewNode(1, 20039);
    condition->children[0] = orLevel;
    SubqueryLink* list = nullptr;
    status = sqlsmSubqueries(condition, nullptr, &list, 0, nullptr);
    return -1;
  }, true);
  sqlsmSubqueryCompilers() = saved;
  recorder = nullptr;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"rewrite 20039", "rewrite 20042", "rewrite 20043", "rewrite 20044",
                                                 "rewrite 20045", "subselect 20045@2", "rewrite 20044", "rewrite 20045",
                                                 "exists 20045"}));
  EXPECT_EQ(rec.links, 2);
}

TEST_F(AggregateTest, WalkWithoutQueryCompilersStopsTheCompile) {
  int status = -2;
  compile([&] {
    ParseNode* condition = cmpNewNode(1, 20039);
    condition->children[0] = cmpNewNode(1, 20057);
    SubqueryLink* list = nullptr;
    status = sqlsmSubqueries(condition, nullptr, &list, 0, nullptr);
    return -1;
  }, true);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u) << "a not-built-yet message, never a silent answer";
}

}  // namespace
}  // namespace dvztest::aggregate_tests
