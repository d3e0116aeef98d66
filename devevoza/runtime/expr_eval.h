// The expression evaluator: a compiled expression cell (the r-code layout's
// ordinary, extended and list forms) becomes a value cell on the temporary
// stack through the operator table. Each operator row names its routine, an
// evaluation-flag byte (which operands the evaluator evaluates, how the
// unknown value passes through) and a context-flag byte (run-time state,
// pre-evaluation, dynamic typing). Restricted evaluation and pre-evaluation
// of key brackets are flags of the evaluation call, handed down to every
// routine that evaluates further operands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/support/temp_stack.h"

// Evaluation flags (an operator row's first byte).
inline constexpr uint8_t OPF_NEW_RESULT = 0x01;
inline constexpr uint8_t OPF_EVAL_ARG1 = 0x02;
inline constexpr uint8_t OPF_PASS_UNKNOWN1 = 0x04;
inline constexpr uint8_t OPF_EVAL_ARG2 = 0x08;
inline constexpr uint8_t OPF_PASS_UNKNOWN2 = 0x10;
inline constexpr uint8_t OPF_RESTRICTED_OK = 0x20;
inline constexpr uint8_t OPF_NOT_IN_SQL = 0x80;
// Context flags (the second byte).
inline constexpr uint8_t OPX_RUNTIME_STATE = 0x01;
inline constexpr uint8_t OPX_PREEVAL_TRUE = 0x04;
inline constexpr uint8_t OPX_RELEASE_ON_FAIL = 0x08;
inline constexpr uint8_t OPX_RAW_FIELD = 0x10;
inline constexpr uint8_t OPX_DYNAMIC_TYPE = 0x20;

inline constexpr int kExprOperators = 260;

// Messages of the evaluator and the operators.
inline constexpr int kMsgOperatorUnsupported = 1987;
inline constexpr int kMsgOperatorNotInSql = 2906;
inline constexpr int kMsgRestrictedEvaluation = 2907;
inline constexpr int kMsgOnlyRestricted = 2908;
inline constexpr int kMsgLongFormNotWalked = 10084;
inline constexpr int kMsgOperatorType = 66;
inline constexpr int kMsgNegativePlaces = 84;
inline constexpr int kMsgModuloDivisor = 89;
inline constexpr int kMsgRandomRange = 380;
inline constexpr int kMsgMathError = 9384;
inline constexpr int kMsgCompareTypes = 1357;
inline constexpr size_t kConcatLimit = 31991;

// The key-bracket builder's pre-evaluation state.
inline constexpr uint32_t kPreEvalNotConstant = 0x01;
inline constexpr uint32_t kPreEvalBothSides = 0x04;
struct ExprPreEval {
  uint32_t flags = 0;
  int buffer = 0;
};

// One evaluation call: the bytes the tree lives in (no cell is read outside
// them; without them every cell is refused as malformed), the running procedure's text segment for text constants, and the
// two modes that refuse operators.
struct ExprContext {
  const uint8_t* segment = nullptr;
  size_t segmentSize = 0;
  const char* text = nullptr;
  size_t textSize = 0;
  bool restricted = false;
  const char* procedureName = nullptr;  // the running procedure, named by message 2906
  ExprPreEval* preEval = nullptr;  // present while key brackets are built
};

// An operator routine: (operator number, result cell, second value, operand
// cells 1-3 (null when absent), own cell, context) -> result or null after
// its message.
using OperatorRoutine = ValueCell* (*)(int op, ValueCell* result, ValueCell* second, const uint8_t* operand1,
                                       const uint8_t* operand2, const uint8_t* operand3, const uint8_t* cell,
                                       const ExprContext& context);

struct OperatorEntry {
  uint32_t op;
  OperatorRoutine routine;
  uint8_t evalFlags;
  uint8_t contextFlags;
};

// A built-in row: {operator, routine, flags word (low byte evaluation
// flags, second byte context flags)}.
struct OperatorRow {
  uint32_t op;
  OperatorRoutine routine;
  uint32_t flags;
};

// Builds the table from the built-in rows (idempotent); opTableAddEsql adds
// the embedded-SQL operator's row (number, routine, evaluation flags).
void opTableInit();
void opTableAddEsql(OperatorRoutine routine);
const OperatorEntry& opTableEntry(int op);
// The keyword an operator is written with (its name in messages), or null
// when it has none.
const char* exprOperatorKeyword(int op);
// The token that names an operator (1 when none does), 0 for no operator;
// and the first operator a token names (either spelling), or -1.
int exprOperatorToken(int op);
int exprOperatorOfToken(int token);
// The evaluation-flag and context-flag bytes of an operator, 0 for none.
uint8_t exprOperatorEvalFlags(int op);
uint8_t exprOperatorContextFlags(int op);

// The value of the tree rooted at the cell, or null (a message was given by
// whoever failed; a null cell gives null without one).
ValueCell* exprEval(const uint8_t* cell, const ExprContext& context);
// Walks a tree without evaluating it, for the key-bracket builder: the
// visitor sees (cell, argument, counter, leaf, operands 1-3) before the
// operands (order 1), before each walked operand (2) or after them (3); a
// non-zero visitor result ends the walk and is returned; -1 for a null,
// long-form (message 10084) or refused cell.
inline constexpr int kWalkBefore = 1;
inline constexpr int kWalkBetween = 2;
inline constexpr int kWalkAfter = 3;
using ExprVisitor = int (*)(const uint8_t* cell, void* argument, int counter, bool leaf, const uint8_t* operand1,
                            const uint8_t* operand2, const uint8_t* operand3);
int exprWalk(const uint8_t* cell, ExprVisitor visitor, void* argument, int order, int depth, int* counter,
             const ExprContext& context);
// Operand `index` (0-based) of a cell, for the routines of operators with
// more than three operands; null when absent or the cell is malformed.
const uint8_t* exprOperandAt(const uint8_t* cell, int index, const ExprContext& context);
// The size of a cell with all its operands; 0 when it is malformed.
size_t exprNodeSize(const uint8_t* cell);

// The default entry: message 1987 and failure (pre-evaluation: unknown and
// not constant).
ValueCell* opUnsupported(int op, ValueCell* result, ValueCell* second, const uint8_t* operand1,
                         const uint8_t* operand2, const uint8_t* operand3, const uint8_t* cell,
                         const ExprContext& context);

// The layout facts the evaluator reads from the r-code contract.
int exprOperandCount(int op);        // -1 for no operator
uint32_t exprHeadSize(int count);    // ordinary cell header, padded to 4
inline constexpr uint8_t kExprLongForm = 255;
inline constexpr uint8_t kExprDynamicType = 112;

// ---- Arithmetic, comparison and logical operators ----------------------------

// The SQL mode word of the comparisons: 0x01 SQL treatment of the unknown
// value, 0x08 the unknown value orders above every other.
inline constexpr uint16_t kSqlModeUnknown = 0x01;
inline constexpr uint16_t kSqlModeUnknownHigh = 0x08;
extern uint16_t sqlModeFlags;
// Comparison flag marks of bracket bounds besides the unknown bit.
inline constexpr int16_t kCellLowest = 0x08;
inline constexpr int16_t kCellHighest = 0x10;
inline constexpr int16_t kCellAboveUnknown = 0x20;

// -1, 0, 1, 2 (one side unknown outside SQL mode) or 3 (not comparable).
int valCompare(int op, const ValueCell* left, const ValueCell* right);
int valCompareValues(const ValueCell* left, const ValueCell* right);
// The comparison operators' routine called directly: the left cell becomes
// the logical result.
ValueCell* exprCompareOp(int op, ValueCell* left, const ValueCell* right);
// The built-in rows of the arithmetic family.
extern const OperatorRow kArithmeticRows[];
extern const size_t kArithmeticRowCount;

// The numeric functions' rows (SQRT, EXP, LOG, RANDOM, RGB-VALUE).
extern const OperatorRow kNumericRows[];
extern const size_t kNumericRowCount;

// The session's pseudo-random generators: generator 2 is the minimal
// standard one started from the process id, any other the 48-bit one that
// gives the same sequence in every session.
inline constexpr int kMsgRandomGenerator = 3662;
struct RandomState {
  uint16_t x0 = 0x330E, x1 = 0, x2 = 0;
  int32_t parkMiller = 0;
  bool parkMillerStarted = false;
  int generator = 1;
};
RandomState& rndState();
// Starts the session's generators; a generator above 2 is reported (3662)
// and kept all the same.
void rndSessionStart(int generator);
// The next pseudo-random number, non-negative 31 bits.
int32_t rndNext();

// The text functions' rows (SUBSTRING, LENGTH, INDEX, MATCHES, LIKE,
// REPLACE, FILL and relatives) and the list functions' (LOOKUP, ENTRY,
// NUM-ENTRIES, CAN-DO).
extern const OperatorRow kStringRows[];
extern const size_t kStringRowCount;
extern const OperatorRow kListRows[];
extern const size_t kListRowCount;
// Case, trimming, ENCODE, SUBSTITUTE, QUOTER and character codes.
extern const OperatorRow kCaseRows[];
extern const size_t kCaseRowCount;
// COMPARE and COLLATE.
extern const OperatorRow kCompareRows[];
extern const size_t kCompareRowCount;
// Conversions, the calendar functions and the session clock.
extern const OperatorRow kConvertRows[];
extern const size_t kConvertRowCount;
// Byte access to MEMPTR and RAW values.
extern const OperatorRow kMemptrRows[];
extern const size_t kMemptrRowCount;
// The byte range a RAW wrapper (147) or RAW assignment (148) selects.
struct RawRange {
  int32_t position = 1;
  int32_t length = 0;
  bool lengthAbsent = true;  // to the end of the value
};
// Reads the range's position and length operands (an unknown one gives the
// unknown value; below 1 message 1827, a negative length 1828, both
// failing). For 148 the new value (operand 2) is evaluated first and
// returned (marked unknown when it is); for 147 a raw item stands for the
// outcome. Null after a message.
ValueCell* rawRangeArgs(const uint8_t* cell, const ExprContext& context, RawRange* range);
// Session and database information.
extern const OperatorRow kSessionRows[];
extern const size_t kSessionRowCount;

// ---- Result types --------------------------------------------------------------

// Type codes of the typing rules besides the data types: the unknown-value
// constant (as a result: the expression is the unknown value), a type not
// yet determined (arithmetic and comparisons give it the other operand's),
// and an operand of any type that comparisons accept as it is. A negative
// operand code marks an operand that may also serve as character.
inline constexpr int kTypeUnknownConstant = 111;
inline constexpr int kTypeUndetermined = 12;
inline constexpr int kTypeAnyAccepted = 112;
inline constexpr int kMsgTypesDoNotFit = 223;      // SQLSTATE 22005
inline constexpr int kMsgUnknownOperatorType = 7;
inline constexpr int32_t kSqlState22005 = 3452549;  // "22005" as base-36 digits

// 0 with the result type stored and the operand codes rewritten (up to 7);
// -1 after message 223 (and 7 first for an operator without rules).
int exprResultType(int op, int& result, int* operands, int count);
// 0 when the two types combine (integer and decimal make both decimal; the
// unknown-value constant takes the other's type), -1 otherwise.
int exprTypePair(int& a, int& b);

// ---- Keyword services ------------------------------------------------------------

// The longest word the keyword services look at.
inline constexpr size_t kKeywordWordMax = 48;
// The full text of the keyword the (possibly abbreviated) word names, or
// null: only reserved keywords (token 1000 or less, or above 6000) unless
// `all`; "" when no entry of that token begins with the word.
const char* kwFullName(const char* word, bool all);
// The text of the first entry with the token, or "".
const char* kwNameOfToken(int token);
// The attribute-code table's row of a token, or null: no row (no message),
// or a row whose code is not known yet (a fatal message naming it: never a
// made-up code).
struct AttributeEntry;
const AttributeEntry* attrTableFind(int token);
// The keyword text of the row with the attribute code, "?" when none.
const char* kwNameOfCode(int code);
// The rows of KEYWORD (96) and KEYWORD-ALL (156).
extern const OperatorRow kKeywordRows[];
extern const size_t kKeywordOperatorRowCount;

// ---- Sub-query result lists ------------------------------------------------------

// The SQL runtime's result sets of sub-queries: the first element is a
// marker (unknown when the sub-query produced the unknown value), the real
// values follow in ascending order without duplicates, the last is the
// largest.
struct SubqueryElement {
  SubqueryElement* next;
  ValueCell* value;
};
struct SubqueryResultSet {
  SubqueryResultSet* next;
  int16_t number;
  SubqueryElement* first;
  SubqueryElement* last;
};
extern SubqueryResultSet* sqlSubqueryResults;
// 0 with the comparison code in *result (an integer side compares as a
// decimal against a decimal), or -2 after message 1357 for types that
// cannot be compared.
int valCompareTyped(const ValueCell* left, const ValueCell* right, int op, int* result);
extern const OperatorRow kSubqueryRows[];
extern const size_t kSubqueryRowCount;

// User-defined function calls (237, 238); the call itself is
// exprUserFunctionCall's (devevoza/runtime/function_calls.h).
extern const OperatorRow kUserFunctionRows[];
extern const size_t kUserFunctionRowCount;
