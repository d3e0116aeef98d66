// Running aggregates and the compiler's generated variables.
//
// An aggregate (SQL SUM, COUNT, MAX, MIN, AVG, or a TOTAL ... AVERAGE
// phrase and its SUB- forms) is kept at run time in hidden accumulator
// variables, one per enclosing undoable block so that each level has its
// own running value; the compiled loop resets them on block entry and
// updates them for every row. Break groups (BREAK BY of a record loop)
// get group nodes whose IF action restarts a group's accumulators after
// LAST-OF the group. This header also holds the walk that hands the
// sub-selects of a condition to the SQL query compilers.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/rcode/rcode_layout.h"

struct FrameEntry;
struct SubqueryLink;
struct IfAction;

// Messages.
inline constexpr int kMsgAggregateOutsideBlock = 326;
// 365 (kMsgAggregateNotNumeric): TOTAL or AVERAGE of a non-numeric expression.
inline constexpr int kMsgBreakGroupUnknown = 574;

// Aggregate kinds: the keyword ids of TOTAL ... AVERAGE. The SUB- forms are
// 2000 higher and are accumulated under the plain kind.
inline constexpr int16_t kAggTotal = kTokSum;
inline constexpr int16_t kAggCount = kTokCount;
inline constexpr int16_t kAggMaximum = kTokMax;
inline constexpr int16_t kAggMinimum = kTokMin;
inline constexpr int16_t kAggAverage = kTokAvg;
inline constexpr int16_t kAggSubOffset = 2000;
inline constexpr int kAggPositions = 5;  // TOTAL, COUNT, MAX, MIN, AVG

// Variable flags of the two kinds of generated variable.
inline constexpr uint16_t kVarGenerated = 0x0811;   // in the routine's first variable record
inline constexpr uint16_t kVarGenerated2 = 0x0C11;  // in the routine's second (NO-UNDO) record

// Actions an aggregate writes: store (50, 10 bytes) takes the value of the
// expression action (51) just before it.
struct StoreAction {
  StatementHead head;
  int16_t bufferNumber;
  int16_t variableNumber;
};
static_assert(sizeof(StoreAction) == 10);

// What makes a generated variable an accumulator (compile arena).
struct Accumulator {
  int16_t kind;    // plain kind, kAggTotal ... kAggAverage
  int16_t level;   // the block number, or a group node's (negative) id
  int32_t length;  // of `code`
  int32_t extra;   // the caller's extra word
  uint8_t* code;   // the aggregated expression, compiled stable
  BlockRecord* block;  // current when the accumulator was made
};

// A break group of a BREAK BY phrase, kept in its scope's `breakGroups`
// list (compile arena).
struct GroupNode;
struct BreakGroup {
  BreakGroup* next;
  uint8_t* code;  // the BY expression, compiled stable
  int32_t length;
  int16_t level;  // 1 for the first BY expression of the phrase
  GroupNode* groupNodes;
};

// The accumulators one display item keeps at a group node.
struct AggregateItem {
  const void* field;       // the item's field or variable
  int16_t bufferNumber;
  const void* frameField;
  int16_t position;
  const void* identity;    // the item itself
  VariableEntry* accumulators[kAggPositions];
};
struct AggregateItemEntry {
  AggregateItemEntry* next;
  AggregateItem item;
};

// One per break group and frame (compile arena).
struct GroupNode {
  GroupNode* next;                    // of the same break group; new ones in front
  AggregateItemEntry* accumulators;   // the display items using the node
  IfAction* testAction;               // IF (LAST-OF group) THEN restart
  BlockRecord* block;                 // of the loop that owns the group
  int16_t groupId;                    // -n for the routine's n-th node
  uint8_t kindUsed[kAggPositions];
  int16_t frameNumber;                // -1 for the aggregate statement
  VariableEntry* latest;              // the accumulator cgAggregate made last
  GroupNode* nextInFrame;             // the frame's list of group nodes
};

// A frame's aggregate state: the labels shown under the aggregated items
// and which positions are in use.
struct AggregateLabel {
  const char* text;
  uint16_t length;      // display length
  uint8_t attrFlags;    // 1 | 4 when set, 0 when cleared
  TokenAttr attr;
};
struct FrameAggregates {
  AggregateLabel labels[kAggPositions];
  uint8_t used[kAggPositions];
  bool collecting;
  GroupNode* groupNodes;
};
// The frame's aggregate state, made on first use.
FrameAggregates* cmpFrameAggregates(FrameEntry* frame);

// ---- Generated variables ----------------------------------------------------------

// A new variable at the head of the routine's variable list, in the
// routine's first (undoable) variable record, flags kVarGenerated.
VariableEntry* cgAddVariable(int dataType, const char* name);
// The same in the routine's second (NO-UNDO) record, flags kVarGenerated2.
VariableEntry* cgAddVariable2(int dataType, const char* name);
// A generated variable typed like a select-list expression, named
// "_sqlvar<n>": 0 with the entry and its name leaf, or -1 after a message.
// With `initial` its initial value is the type's default.
int sqlsmNewExprVar(VariableEntry** entry, ParseNode** nameLeaf, ParseNode* expression, int initial);

// ---- Aggregates -----------------------------------------------------------------------

// Accumulators of the expression for the kind (plain or SUB- form), one
// per enclosing undoable level, or the group level with a group node
// (`keepGoing` also makes the outer levels for a SUB- form): the innermost
// level's accumulator (or the group's), null after a message.
VariableEntry* cgAggregate(ParseNode* expression, int kind, GroupNode* group, int keepGoing, int32_t extra);
// The accumulator with these attributes (bytes compared case-blind), or null.
VariableEntry* cgFindAccumulator(const uint8_t* code, int kind, int32_t length, int level, int32_t extra);
// The cell that folds one value into an accumulator, appended to the code
// buffer: 0 or -1.
int cgAccumulateCell(int kind, VariableEntry* accumulator, VariableEntry* inner, ParseNode* expression);
// Copies the cells from `mark` into the expression segment (the code
// buffer released to `mark`) and appends an expression action to the chain.
void cgEmitExprStore(SegHandle* chain, size_t mark);
// Appends a store action into the accumulator.
void cgEmitStore(SegHandle* chain, const VariableEntry* accumulator);
// -1 when the chain already stores into that variable of the routine's
// first variable record, else 0.
int cgIsStored(SegHandle chain, int variableNumber);

// Whether two compiled expressions have the same bytes, letters compared
// without regard to case (compiled code holds zero bytes, so no string
// comparison will do).
bool cgSameCodeCaseBlind(const uint8_t* a, const uint8_t* b, size_t length);

// ---- Break groups ---------------------------------------------------------------------

// The break group of an enclosing loop whose BY expression compiles to the
// same bytes as the argument (case-blind), with its scope; null after 574.
BreakGroup* cgFindBreakGroup(ParseNode* argument, ScopeRecord** scope);
// FIRST-OF, LAST-OF, FIRST or LAST of a break group as the comparison
// "hidden variable < level", appended to the code buffer: 0 or -1.
int cgBreakGroupRef(ParseNode* argument, int functionToken);
// The group node of a BY expression for the frame (null: the aggregate
// statement), made when there is none: null after a message.
GroupNode* cqFindBreakGroup(ParseNode* expression, FrameEntry* frame);
// The aggregate phrase of one display item (node 20017): 0 or -1.
int cmpInitAggregates(ParseNode* item, FrameEntry* frame, AggregateItem* work);
// The aggregate statement (node 20028): 0 or -1.
int cqAggregateStmt(ParseNode* statement);
// Puts the IF actions of the block's group nodes, as one chain, at the end
// of its endChain (procedure finish).
void cmpFinishGroupNodes(BlockRecord* block);

// ---- Sub-queries of a condition ---------------------------------------------------------

// The SQL query compilers the walk hands each sub-select to. They start as
// "not built yet" until the query compilers put their routines in.
struct SubqueryCompilers {
  // Rewrites the predicate node into forms the expression compiler knows:
  // 0, or -1 after its message.
  int (*rewritePredicate)(ParseNode* node, void* queryAction);
  // Compiles the sub-select at child `index` of `parent` as a query of its
  // own and puts the reference that stands for it in its place (for an IN,
  // as the parent's only child): the query's link, null after a message.
  SubqueryLink* (*subselect)(ParseNode* parent, int index, void* statement, int flags, void* queryAction);
  // The same for the EXISTS predicate whose first child is the EXISTS leaf.
  SubqueryLink* (*exists)(ParseNode* predicate, void* statement, int flags, void* queryAction);
  // Appends a link at the end of a list of links.
  void (*append)(SubqueryLink** list, SubqueryLink* link);
};
SubqueryCompilers& sqlsmSubqueryCompilers();

// The walk's flag (bit 0): the sub-selects are correlated and run again for
// each row of the outer query.
inline constexpr int kSubqueryWalkCorrelated = 0x1;

// Walks the condition for its sub-selects, compiling each as a query of its
// own into the list: 0, or -1 after the compilers' message.
int sqlsmSubqueries(ParseNode* condition, void* statement, SubqueryLink** list, int flags, void* queryAction);
