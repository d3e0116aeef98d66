// Join order and condition placement of a query over several FROM tables.
// The parser hangs the whole WHERE clause on the last table; the placement
// splits it into its AND-ed conjuncts, may move a table forward when it can
// be reached through an equality or an index-supported comparison with a
// table already in the loop (or a constant), and gives each conjunct to the
// WHERE of the earliest table at which every table it names is available.
// The routine itself, sqlsmPlaceConditions, is declared in sql_compilers.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct ParseNode;
struct FieldRefRecord;

inline constexpr int kMaxJoinTables = 50;

// Messages when the conjunct descriptors cannot be allocated (the query is
// then compiled with the whole WHERE on its last table).
inline constexpr int kMsgJoinNoMemory = 4166;
inline constexpr int kMsgJoinKeptAsWritten = 4167;

// Side tables of a conjunct: a buffer number, or one of these.
inline constexpr int16_t kJoinNoTable = -1;
inline constexpr int16_t kJoinSeveralTables = -2;

// Conjunct flags.
inline constexpr uint16_t kConjUnusable = 0x0001;
inline constexpr uint16_t kConjLeftBound = 0x0002;
inline constexpr uint16_t kConjRightBound = 0x0004;
inline constexpr uint16_t kConjLeftIndex = 0x0008;        // the left column leads an index
inline constexpr uint16_t kConjLeftUnique = 0x0010;       // ... a unique index
inline constexpr uint16_t kConjLeftWholeKey = 0x0020;     // ... is a unique one-component index's key
inline constexpr uint16_t kConjRightIndex = 0x0040;
inline constexpr uint16_t kConjRightUnique = 0x0080;
inline constexpr uint16_t kConjRightWholeKey = 0x0100;
inline constexpr uint16_t kConjRightRecid = 0x0200;       // the right side is RECID of a FROM table
inline constexpr uint16_t kConjLeftRecid = 0x0400;
inline constexpr uint16_t kConjInList = 0x0800;           // IN with a value list over a column
inline constexpr uint16_t kConjOrOneTable = 0x1000;       // OR of comparisons on one table

// One FROM table while the placement runs.
struct JoinTableSlot {
  ParseNode* reference;   // the FROM entry
  int16_t bufferNumber;   // of its resolved buffer
  int16_t placed;         // conjuncts placed on it
};

// One conjunct of the WHERE clause.
struct ConjunctDesc {
  ParseNode* conjunct;
  int16_t placement;      // the slot whose WHERE evaluates it
  int16_t position;       // in the AND list
  FieldRefRecord* leftColumn;
  FieldRefRecord* rightColumn;
  int16_t leftTable;      // kJoin* or a buffer number
  int16_t rightTable;
  int16_t op;             // the comparison's token; "=" kept as EQ
  int16_t leftCount;      // conjuncts backing the same candidate table
  int16_t rightCount;
  uint16_t flags;         // kConj*
};

// The tables and conjuncts of one placement.
struct JoinPlacement {
  JoinTableSlot* slots;
  int tableCount;
  ConjunctDesc* conjuncts;
  int conjunctCount;
};

// Follows the node down single-child nonterminals to the first node with
// several children: 0 with it in `out`, or -2 at a sub-query, a leaf, a
// parked expression (negative marker), or when the node is a constant.
int sqlsmSkipChain(ParseNode* node, ParseNode** out);
// Splices the AND lists nested in the conjuncts of the list into it: 1 when
// one was spliced (the caller repeats until 0), else 0.
int sqlsmFlattenAnd(ParseNode* list);

// Ratings of one conjunct against the FROM tables.
void sqlsmRateComparison(const JoinPlacement& join, ConjunctDesc* conjunct, ParseNode* predicate);
void sqlsmRateOperand(const JoinPlacement& join, ConjunctDesc* conjunct, bool left, ParseNode* operand);
int16_t sqlsmOperandTables(const JoinPlacement& join, ParseNode* tree);
void sqlsmIndexQuality(ConjunctDesc* conjunct, bool left);
void sqlsmRateInList(const JoinPlacement& join, ConjunctDesc* conjunct, ParseNode* call);
void sqlsmRateOrList(const JoinPlacement& join, ConjunctDesc* conjunct, ParseNode* orList);
// Classifies every conjunct through the ratings above.
void sqlsmRateConjuncts(const JoinPlacement& join);

// Reordering: the better of the best candidate so far and a newcomer for
// the position whose table is `current`; the slots moved; a placed table
// bound in the conjuncts; the whole reordering over the FROM list.
ConjunctDesc* sqlsmBetterCandidate(ConjunctDesc* best, ConjunctDesc* newcomer, int16_t current);
void sqlsmMoveTable(JoinPlacement& join, int position, int16_t bufferNumber);
void sqlsmBindPlacedTable(ConjunctDesc* conjunct, int16_t bufferNumber);
void sqlsmReorderJoin(JoinPlacement& join, ParseNode* from);
// The slot at which the conjunct is evaluated.
int sqlsmConjunctTable(const JoinPlacement& join, const ConjunctDesc& conjunct, bool joinMark);

// Zero-filled scratch space on the temporary stack, else from the heap;
// null when neither has room. Given back as a whole.
struct JoinScratch {
  void* mark;
  void* heap;
};
void* sqlsmJoinScratchTake(size_t bytes, JoinScratch* scratch);
void sqlsmJoinScratchGive(JoinScratch* scratch);

// Work counter of the placement (descriptor and node visits), for the
// checks that the placement stays linear in the number of conjuncts.
uint64_t& sqlsmPlacementWork();
