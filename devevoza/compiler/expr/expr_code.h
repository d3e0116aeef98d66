// The expression compiler: a semantically prepared expression tree becomes
// the expression cells the runtime's evaluator walks (the ordinary,
// extended and list cells of the r-code layout), typed through the
// evaluator's own result-type rules and opcodes from the evaluator's own
// operator table (its token column).
//
// Cells are assembled in the session's code buffer in 4-byte pieces, a
// depth-first walk that writes each cell's header before its operands, so
// the cells of one expression lie contiguous in prefix order. The buffer is
// not the temporary stack because the stack hands out 8-byte aligned
// pieces while cell operands are 4-byte multiples; callers take a mark
// (cgCodeTop) and release to it (cgCodeRelease) as they would on the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

struct FieldRefRecord;
struct BufferEntry;
struct ExprParams;  // a query's expression parameters (the name resolution keeps them)
struct JoinList;    // a multi-table query's buffers in join order (the record phrase keeps them)

// Messages of the expression compiler.
inline constexpr int kMsgExprNodeUnknown = 7;
inline constexpr int kMsgExprTypeMismatch = 223;  // SQLSTATE 22005
inline constexpr int kMsgExprBadConstant = 224;
inline constexpr int kMsgExprArgumentCount = 227;
inline constexpr int kMsgExprWholeArray = 361;
inline constexpr int kMsgExprArgumentCount408 = 408;
inline constexpr int kMsgExprArgumentCount429 = 429;
inline constexpr int kMsgExprOperatorCode = 447;
inline constexpr int kMsgExprSetuseridCount = 555;
inline constexpr int kMsgExprArgumentCountOf = 573;
inline constexpr int kMsgExprUserNeedsDb = 691;
inline constexpr int kMsgExprCanDoNeedsDb = 1626;
inline constexpr int kMsgExprInListTypes = 1359;
inline constexpr int kMsgExprRawArgument = 1837;
inline constexpr int kMsgExprRawArgumentKind = 1838;
inline constexpr int kMsgExprRawDatabaseField = 1839;
inline constexpr int kMsgExprRawCount = 1841;
inline constexpr int kMsgExprWhen = 3397;
inline constexpr int kMsgExprContainsOrdinal = 3398;
inline constexpr int kMsgExprDateCount = 3400;
inline constexpr int kMsgExprIndexCount = 3401;
inline constexpr int kMsgExprTypeWord = 4705;
inline constexpr int kMsgExprNoFunction = 5627;
inline constexpr int kMsgExprComparesWord = 9074;
inline constexpr int kMsgExprStrengthWord = 9075;
inline constexpr int kMsgExprCollateNotAllowed = 9076;

// Node codes of expression trees, by what the expression compiler makes of
// them (the parser's names are the grammar levels').
inline constexpr int16_t kNodeUnaryLevel = kNodeExprLevel3;    // operand, operator
inline constexpr int16_t kNodeUnaryTerm = kNodeTermLevel3;
inline constexpr int16_t kNodeComparison = kNodeOperand;       // left, operator, right
inline constexpr int16_t kNodeFunctionCall = kNodeIfExpression;  // name leaf, arguments
inline constexpr int16_t kNodeOrChain = 20042;
inline constexpr int16_t kNodeAndChain = kNodeExprLevel2;
inline constexpr int16_t kNodeSumChain = kNodeExpression;
inline constexpr int16_t kNodeProductChain = kNodeTerm;
inline constexpr int16_t kNodeProductChain2 = kNodeTermLevel2;
inline constexpr int16_t kNodeCommaChain = 20093;
inline constexpr int16_t kNodeHandleAttribute = 20507;
inline constexpr int16_t kNodeSequenceFunction = 20515;
inline constexpr int16_t kNodeKeywordConstant = 20516;
inline constexpr int16_t kNodeEmptyOperand = 111;
inline constexpr int16_t kNodeValueConstant = 7002;      // text points at a ValueCell of `count` bytes

// Flag bits of the compile context's flag word that the expression
// compiler reads.
inline constexpr uint16_t kCtxCollateAllowed = 0x0100;
inline constexpr uint16_t kCtxInlineConstants = 0x0800;  // string constants inline, buffer numbers 0

// Switches of the compile that are not the compile context's.
struct ExprCompileSwitches {
  bool preprocessorExpression = false;  // string constants inline while a preprocessor expression is evaluated
  bool inlineConstants = false;         // the inline-constants setting
  bool checkDbe = false;                // -checkdbe: warn about functions without a type argument
};
ExprCompileSwitches& cgExprSwitches();

// ---- The code buffer ------------------------------------------------------------

// The offset of the buffer's top; the offset of a piece taken there (n
// rounded up to 4 bytes, zero-filled); the bytes at an offset (valid until
// the next piece is taken); release back to a mark.
size_t cgCodeTop();
size_t cgCodeTake(size_t n);
uint8_t* cgCodeAt(size_t offset);
void cgCodeRelease(size_t mark);

// ---- Compiling expressions ----------------------------------------------------------

// Compiles the tree into cells appended to the code buffer: 0, or -1 after
// a message (what was appended stays; the caller releases to its mark). The
// stable flag makes two compiles of one expression give the same bytes.
int cgExpr(ParseNode* tree, int stable);
// Compiles the tree (folding a pre-marked constant subtree into one
// constant cell) at the top of the code buffer: the byte length, or -1.
int cgCodeLength(ParseNode* tree);
// Compiles a pre-marked constant subtree (class byte 1 or 64) and folds it
// through the evaluator into one constant cell; other nodes compile as
// they are (a nonterminal without the mark compiles to nothing). 0 or -1
// with the buffer released.
int cgFoldConstant(ParseNode* tree);

// Destinations of cmpGenExprCode.
inline constexpr int kExprToEcode = 2;   // the expression segment
inline constexpr int kExprToAcode = 3;   // the action segment
inline constexpr int kExprToArena = 4;   // the compile arena
// Compiles the tree, retypes its first cell to the wanted type (0: any) and
// stores the cells: their address (the length in *length when asked), or
// null on failure or for an expression that compiles to nothing. The code
// buffer is released to where it was in every case. `target` is the
// assignment compilers' (the variable or field the value goes to); a whole
// array target is theirs to compile, so it is not read here.
void* cmpGenExprCode(ParseNode* tree, int wantedType, void* target, int destination, size_t* length = nullptr);

// ---- Constants and coercion --------------------------------------------------

// The constant cell of a constant leaf: 0, or -1 after message 224.
int cgConstCell(const ParseNode* leaf, int stable);
// Retypes the first cell of a compiled expression to the wanted type where
// the types allow: 0, or -1 after message 223 (SQLSTATE 22005).
int cgCoerceCell(uint8_t* cell, int wantedType);

// ---- Operand checks ---------------------------------------------------------------------

// Checks a finished operator or function cell's operands and sets its
// result type through the evaluator's result-type rules: 0, or -1 after
// message 223 (SQLSTATE 22005).
int cgCheckOperands(uint8_t* cell);
// 0 when the cell may stand where character is wanted (a field reference
// is retyped to character), -1 otherwise.
int cgCellAsCharacter(uint8_t* cell);
// The operands of a cell (up to seven, null for absent); the count found.
int cgCellOperands(uint8_t* cell, uint8_t* operands[7]);

// ---- Field references ----------------------------------------------------------------

// The cell of a resolved field or variable (operand zero-filled): 0, or -1
// after a message (6929 for a data type the field's database cannot hold).
int cmpCheckFieldType(const FieldRefRecord* field, int zero);

// ---- Classification and typing ----------------------------------------------------------

// Evaluation classes of a condition's nodes, combined by OR.
inline constexpr int kExprClassClient = 2;     // needs the record; evaluated after it is read
inline constexpr int kExprClassParameter = 4;  // free of the record: compiled once, ahead of the query
inline constexpr int kExprClassServer = 8;     // needs the record; the database type evaluates it
inline constexpr int kExprClassEarlier = 32;   // needs an earlier buffer of the same query: a parameter too
inline constexpr int kExprClassFailed = -10;   // after a message
// Modes of cmpCompileExpression.
inline constexpr int kExprClassify = 0;
inline constexpr int kExprTypeOnly = 1;
// Messages of the classification.
inline constexpr int kMsgExprKeywordCompared = 247;
inline constexpr int kMsgExprNoRecordKind = 2153;
inline constexpr int kMsgExprSequenceInCondition = 3539;
inline constexpr int kMsgExprCanFindInJoin = 3541;
inline constexpr int kMsgExprNoSqlTable = 4199;
inline constexpr int kMsgExprBufferNotJoined = 7380;

// Classifies and types the node (and its subtree): the class (OR of the
// bits above), 0 for a node that needs nothing, -1 for a DATE argument
// count or a select-list column that cannot be typed, or -10 after a
// message. Every interior node's class and type bytes are written; the
// free parts of a condition are parked by cmpParkFreeTerms.
int cmpCompileExpression(ParseNode* node, BufferEntry* buffer, ExprParams* params, JoinList* joins, int mode);
// Parks the subtrees of a classified condition that do not depend on the
// record (class 4 or 32), AND and OR levels flattened first: 0, or -1.
int cmpParkFreeTerms(ParseNode* condition, ExprParams* params, JoinList* joins);
// Parks a leaf: 4, or -10 when parking fails.
int cmpParkLeaf(ParseNode* leaf, ExprParams* params, JoinList* joins);
// Writes the class into the node and into every one-child wrapper below it.
void cmpSetExprClass(ParseNode* node, int exprClass);

// What the classification asks of the compilers around it. Parking and the
// join order start as "not built yet", the others as their neutral answers
// (no client evaluation, no SQL tables) until the part that owns the
// structure puts its routine in.
struct ExprClassifyServices {
  // Parks a subtree as an expression parameter: the node becomes a
  // parameter reference (negative marker, text at the compiled code): 0 or -1.
  int (*park)(ParseNode* node, ExprParams* params, JoinList* joins);
  // Where the buffer of the table id stands in the join list against the
  // current buffer: 1 before it, 0 after it, -1 not in the list, -2 after
  // a failure it reported.
  int (*joinOrder)(JoinList* joins, int tableId, const BufferEntry* current);
  // Flags the parameter list as needing evaluation on the client, and asks it.
  void (*needClientEvaluation)(ExprParams* params);
  bool (*clientEvaluation)(const ExprParams* params);
  // The first buffer of the statement's SQL table list, or null; whether a
  // table id is one of the statement's SQL tables.
  BufferEntry* (*firstSqlBuffer)();
  bool (*sqlTable)(int tableId);
};
ExprClassifyServices& cmpExprClassifyServices();

// The buffer with that number (table id): in SQL mode the statement's
// tables first, then the procedure's scopes depth-first (usable buffers
// only); null when none.
BufferEntry* cqBufferByNumber(int number);

// ---- Operator lookups ---------------------------------------------------------------------

// The opcode a token names (the comparison signs and the key-equality
// token first, then the operator table's token column), or -1.
int cmpOpcodeOfToken(int token);
// The opcode of a token node, or -1 after message 5627 with its text.
int cmpRelOpOfNode(const ParseNode* node);
// The opcode of a token code, or -1 after message 447 with the code.
int cmpRelOpOfChar(int token);
// The key-equality token of a generated key comparison.
inline constexpr int kTokKeyEquality = -1030;
