// The r-code records that the compiler writes and the runtime reads: one
// definition of their bytes for both sides, for the disassembler and for
// the invariant checker. Every record is a packed little-endian struct whose
// size and field offsets are asserted below; a handle is a 16-bit
// `SegHandle`. Bytes a record leaves unnamed (`reserved…`) are 0 in
// finished r-code. docs/design.md lists where the two sides' readings of a
// record were reconciled.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

static_assert(std::endian::native == std::endian::little,
              "r-code records are read in place: the target must be little-endian");

using SegHandle = uint16_t;

// Segment limits and handle decoding. Acode and Ecode handles carry the
// segment number (0-3) in their low 2 bits and a 4-aligned offset above;
// initial-value handles are plain byte offsets, text handles the position
// of a NUL-ended string in the text segment. 0 is "none" everywhere.
inline constexpr uint32_t kRcSegmentLimit = 63488;
inline constexpr int kRcCodeSegments = 4;
inline constexpr int rcHandleSegment(SegHandle h) { return h & 3; }
inline constexpr uint32_t rcHandleOffset(SegHandle h) { return h & 0xFFFCu; }
inline constexpr SegHandle rcMakeHandle(int segment, uint32_t offset) {
  return static_cast<SegHandle>((offset & 0xFFFCu) | (static_cast<uint32_t>(segment) & 3u));
}

#pragma pack(push, 1)

// ---- Statements ------------------------------------------------------------

// The head of every action (`StatementNode`); operands follow from byte 6.
struct StatementHead {
  SegHandle next;
  uint8_t code;
  uint8_t flags;
  int16_t lineTag;  // 0, or -1 for generated condition and default actions
};

// Action codes (statement codes). The runtime's statement table has a
// handler for exactly the codes of `kRcHandledActionCodes`.
enum RcAction : uint8_t {
  kActIf = 1, kActOpenBlock = 2, kActMessage = 9, kActReset = 26, kActReset2 = 27,
  kActGrant = 30, kActUserCheck = 31, kActNameCheck = 32, kActAssignHash = 35,
  kActAssignDollar = 36, kActCursor = 37, kActInListValues = 40, kActMarker = 42,
  kActCreateAlias = 44, kActDeleteAlias = 45, kActRun = 47, kActStore = 50, kActExpr = 51,
  kActCondition = 52, kActExprOperand = 53, kActCompanion = 54, kActEachLoop = 55,
  kActBuffer = 56, kActCreate = 57, kActDelete = 58, kActDirectFetch = 60,
  kActValidate = 61, kActEachBackward = 64, kActFirst = 65, kActLast = 66,
  kActUpdateRefs = 68, kActFindCurrent = 70, kActSort = 74, kActUndo = 79,
  kActAssignU = 85, kActAssignV = 86, kActOpenQuery = 115, kActCloseQuery = 116,
  kActGet = 117, kActIterate = 118, kActSqlRuntime = 125, kActSqlCursor = 126,
  kActInsertRow = 129, kActAdvanceQuery = 130, kActSqlStatement = 131, kActBufferCopy = 132,
  kActBufferCompare = 133,
  kActExprStatement = 135, kActCase = 112,
};

// The codes with a runtime handler; every other code ends in the bad-
// statement handler, so r-code must not reach one.
inline constexpr uint8_t kRcHandledActionCodes[] = {
    0,   1,   2,   9,   28,  30,  31,  32,  35,  36,  37,  38,  39,  40,  42,  44,
    45,  47,  50,  51,  52,  53,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  85,
    86,  109, 112, 115, 116, 117, 118, 125, 126, 127, 129, 130, 131, 132, 133, 135,
    141, 142, 143, 144, 145};
inline constexpr int kRcHandledActionCount = static_cast<int>(std::size(kRcHandledActionCodes));
constexpr bool rcActionHandled(int code) {
  for (uint8_t handled : kRcHandledActionCodes)
    if (handled == code) return true;
  return false;
}
static_assert(!rcActionHandled(26) && !rcActionHandled(54) && !rcActionHandled(146) &&
              rcActionHandled(145) && rcActionHandled(0));

// Open block (2), 8 bytes.
struct OpenBlockAction {
  StatementHead head;
  SegHandle block;  // the nested BlockRecord
};

// RUN (47), 24 bytes: the chain of the procedure name and its run-time
// argument strings, the parameter chain, the SET target or IN-handle
// expression, the ON SERVER expression.
inline constexpr uint8_t kRunTransactionLevel = 0x01;
inline constexpr uint8_t kRunPersistent = 0x02;
inline constexpr uint8_t kRunSetTarget = 0x04;
inline constexpr uint8_t kRunInHandle = 0x08;
inline constexpr uint8_t kRunOnServer = 0x10;
inline constexpr uint8_t kRunAsynchronous = 0x20;
inline constexpr uint8_t kRunSuper = 0x02;   // secondary flags
inline constexpr uint8_t kRunRemote = 0x08;
struct RunAction {
  StatementHead head;
  SegHandle names;     // RunNameElement chain: the name, then the arguments
  int16_t nameCount;
  uint16_t reserved10;
  SegHandle params;    // parameter chain, 0 none
  int16_t target;      // SET: variable-table index; IN: Ecode handle
  uint16_t targetField;
  SegHandle server;    // ON SERVER expression (Ecode)
  uint16_t reserved20;
  uint8_t secondary;
  uint8_t reserved23;
};
// One element of RUN's name chain, 8 bytes.
struct RunNameElement {
  SegHandle next;
  uint16_t reserved2;
  uint16_t reserved4;
  SegHandle value;  // Ecode
};
// One element of RUN's actual-parameter chain, 10 bytes.
struct RunParamElement {
  SegHandle next;
  uint8_t mode;
  uint8_t reserved3;
  SegHandle valueStatement;   // leaves the value (codes 51-53)
  SegHandle outputStatement;  // assigns the OUTPUT value back
  int16_t variable;           // the buffer's variable-table index (BUFFER, TABLE)
};

// IF (1), 12 bytes: the condition chain (expression actions whose first
// failure decides), the chain run when it holds, the chain run otherwise.
struct IfAction {
  StatementHead head;
  SegHandle condition;
  SegHandle thenChain;  // 0 none
  SegHandle elseChain;  // 0 none
};

// CASE (112), 12 bytes: the selector, the chain of WHEN lists and the
// OTHERWISE chain.
struct CaseAction {
  StatementHead head;
  SegHandle selector;   // Ecode
  SegHandle whenLists;  // chain of CaseWhenList
  SegHandle otherwise;  // 0 none
};
// One WHEN list (6 bytes, Acode): `count` Ecode handles of the values follow.
struct CaseWhenList {
  SegHandle next;
  SegHandle branch;  // the chain run when a value equals the selector
  uint8_t count;
  uint8_t reserved5;
};

// Statement marker (42), 12 bytes: value 1 start, 0 end, -4 end of an OPEN
// cursor statement, 4 in a bracket chain.
struct MarkerAction {
  StatementHead head;
  uint16_t reserved6;
  int16_t value;
  uint16_t reserved10;
};

// Small 8-byte actions with one operand word at 6: 50-53 (Ecode of the
// expression), 56 and 61 (buffer number).
struct OperandAction {
  StatementHead head;
  uint16_t operand;
};

// MESSAGE (9): the line's expression actions, the SET or UPDATE field and
// the alert box.
struct MessageAction {
  StatementHead head;     // flags bit 1: VIEW-AS ALERT-BOX
  SegHandle items;        // expression actions, one per item and line break
  int16_t fieldType;      // negated when the field phrase carries its option
  uint16_t fieldDbRef;
  uint16_t fieldFormat;   // Text handle
  uint16_t valueExpr;     // Ecode of the character expression after the items
  int16_t fieldTable;
  uint16_t fieldName;     // Text handle, or the negated variable number
  uint16_t frameOption;
  uint8_t boxType;        // 1 MESSAGE .. 5 WARNING
  uint8_t buttons;        // 3 OK, 1 YES-NO, 2 YES-NO-CANCEL, 4 OK-CANCEL, 5 RETRY-CANCEL
  uint16_t boxField;      // Ecode of the field reference (alert box with SET/UPDATE)
  uint16_t boxTitle;      // Ecode of the title
};

// RETURN-shaped undo action (79, 'O'), 16 bytes.
struct UndoAction {
  StatementHead head;
  int16_t undoTarget;
  int16_t actionTarget;
  int16_t conditionCode;
  SegHandle value;  // Ecode of the RETURN value, 0 none
  uint16_t reserved14;
};

// User check (31), 12 bytes: user text at 6, database text at 10.
struct UserCheckAction {
  StatementHead head;
  SegHandle userText;
  uint16_t reserved8;
  SegHandle databaseText;
};

// SQL runtime action (125), 12 bytes: value 256 record update (+10 target
// buffer), 512 and 128 end of a searched UPDATE, 32 release the work table.
struct SqlRuntimeAction {
  StatementHead head;
  uint16_t reserved6;
  int16_t value;
  int16_t id;
};

// Cursor (126), 16 bytes.
struct SqlCursorAction {
  StatementHead head;
  int16_t kind;
  SegHandle cursorName;     // text
  SegHandle workTableName;  // Acode 2-byte cell holding the work table's name handle
  SegHandle selectList;     // Acode select-list record
  uint16_t reserved14;
};

// Store a row into the work table (129), 12 bytes.
struct InsertRowAction {
  StatementHead head;
  uint16_t reserved6;
  int16_t query;
  int16_t workBuffer;
};

// Advance a query (130), 12 bytes.
struct AdvanceQueryAction {
  StatementHead head;
  uint16_t reserved6;
  int16_t query;
  SegHandle variables;  // array of 16-bit variable numbers, or 0
};

// SQL statement (131), 34 bytes. Flags: 1 rows go into the work table,
// 2 the UNION member chain at +20 runs as a block.
struct SqlStatementAction {
  StatementHead head;
  uint8_t flags;
  uint8_t reserved7;
  SegHandle firstOpen;  // 115
  int16_t firstQuery;
  int16_t workBuffer;
  SegHandle workOpen;  // 115 of the work-table query
  int16_t workQuery;
  int16_t rowQuery;
  SegHandle unionChain;
  uint8_t reserved22[4];
  int16_t blockId;
  uint8_t reserved28[6];
};

// OPEN QUERY (115), 28 bytes.
struct OpenQueryAction {
  StatementHead head;
  int16_t query;
  SegHandle recordPhrases;  // chain of RecordPhraseNode
  uint8_t flags;
  uint8_t sortComponents;
  int16_t operandCount;
  SegHandle operandList;
  int16_t valueArraySize;
  SegHandle maxRows;  // Ecode
  SegHandle conversions;
  uint16_t reserved22;
  uint32_t dynamicOperands;  // run time only: 0 in r-code
};

// CLOSE QUERY (116), 16 bytes.
struct CloseQueryAction {
  StatementHead head;
  int16_t query;
  uint8_t reserved8[8];
};

// Expression statement (135), 8 bytes.
using ExprStatementAction = OperandAction;

// Loop, FIND and companion node (54, 55, 60, 64, 65, 66, 70, 74), 56 bytes.
struct FetchSpec {
  StatementHead head;
  int16_t keyCount;  // buffers added to a query, else key values + key records
  int16_t lock;
  int16_t errorMode;
  int16_t buffer;           // table id, or the query's buffer position
  SegHandle bracketBlock;   // BracketBlock, or the sort action's 16-byte block
  int16_t indexRef;         // -1 none
  int16_t recordPhraseSlot; // -1 none
  int16_t queryBufferBase;
  int16_t keyValueCount;
  int16_t keyRecordCount;
  SegHandle recidExpr;  // Ecode (60, 70)
  int16_t identifier;
  SegHandle keyValueList;  // KeyValueList, or 1 (kept in the query's area)
  SegHandle whereExpr;     // Ecode
  int16_t querySlot;       // query slot + 1
  uint8_t findFlags;       // 0x02, 0x08
  uint8_t walkFlags;       // 0x04 descending
  SegHandle fieldUseList;
  uint8_t whereCount;
  uint8_t reserved41;
  SegHandle outerWhere;  // Ecode
  SegHandle tuningChain; // QueryTuningRecord
  uint16_t reserved46;
  uint64_t runtimeCopy;  // 0 in r-code; runtime-built nodes copy a pointer
};

// Key-value list head; entries {u16 ordinal, u16 Ecode handle} follow.
struct KeyValueList {
  uint32_t reserved0;
};
struct KeyValueEntry {
  uint16_t ordinal;
  SegHandle expr;
};

// Bracket block (16 bytes).
struct BracketBlock {
  uint8_t reserved0[8];
  int16_t keyRecordCount;
  SegHandle keyList;
  SegHandle plan;
  uint16_t reserved14;
};

// Sort action's block (16 bytes): the BY record at 10.
struct SortBlock {
  uint8_t reserved0[10];
  SegHandle byRecord;
  uint8_t reserved12[4];
};

// BY record head (8 bytes); the Ecode handles of the BY expressions follow.
struct ByRecordHead {
  uint16_t reserved0;
  uint8_t count;
  uint8_t flags;  // 16 = wide form
  uint16_t descending;
  uint16_t reserved6;
};

// Sort record (26 bytes, initial-value segment): the chain at header 12.
struct SortRecord {
  SegHandle next;
  int16_t byCount;
  int16_t bufferCount;
  SegHandle tableIds;
  SegHandle recordPhraseSlots;
  SegHandle lockCodes;
  int16_t index;
  uint8_t reserved14[4];
  uint8_t flags;  // 2 break groups, 4 sort needed
  uint8_t reserved19;
  SegHandle tables;
  SegHandle fieldLists;
  uint16_t reserved24;
};

// Iteration record, one per join level (28 bytes, Acode).
struct RecordPhraseNode {
  SegHandle next;
  int16_t level;
  SegHandle fetchChain;
  SegHandle bracketSpec;
  SegHandle collectChain;
  int16_t resultList;  // -1 none
  uint8_t flags;
  uint8_t reserved13[3];
  SegHandle aliasChain;  // 6-byte BufferPairElement items
  SegHandle name;        // text
  uint32_t runtimeCopy;  // 0 in r-code
  uint32_t reserved24;
};

// ---- Blocks ------------------------------------------------------------------

// Block option byte (offset 32), the runtime's bits.
inline constexpr uint8_t kBlockRepeats = 0x02;
inline constexpr uint8_t kBlockEndNoError = 0x04;
inline constexpr uint8_t kBlockNextAllowed = 0x10;
inline constexpr uint8_t kBlockSimpleInit = 0x20;

struct BlockRecord {
  int16_t blockId;
  int16_t depth;
  SegHandle initChain;    // run once on entry
  SegHandle findList;     // chain of RecordPhraseNode
  SegHandle iterChain;    // TO step and end test, WHILE test
  SegHandle bodyChain;    // the statements of each iteration
  SegHandle endChain;     // VALIDATE, break-group actions
  SegHandle releaseChain; // code 56
  SegHandle endkeyChain;
  SegHandle errorChain;
  SegHandle iterReleaseChain;  // run once by the block's end routine
  int16_t lowBound;
  int16_t highBound;
  SegHandle bufferScopes;  // chain of BufferPairElement {table id, index}
  uint8_t reserved28;
  uint8_t singlePass;
  uint8_t transaction;
  uint8_t undoable;
  uint8_t optionFlags;
  uint8_t reserved33;
  int16_t lastOfVar;
  int16_t firstOfVar;
  SegHandle groupLevelExpr;  // Ecode
  int16_t startLine;
  int16_t endLine;
  SegHandle stopChain;
  int16_t lastNestedId;
  SegHandle quitChain;
  uint16_t reserved50;
  uint32_t reserved52;  // the compile-time scope pointer, 0 in finished r-code
  uint32_t reserved56;
};

// A 6-byte chain element {next, table id, number}: the block's buffer scopes
// at BlockRecord+26 (number = index number), break items and alias entries.
struct BufferPairElement {
  SegHandle next;
  int16_t tableId;
  int16_t number;
};

// ---- Procedure header and its tables -----------------------------------------

struct ProcedureHeader {
  SegHandle tableChain;  // TableEntry chain (IV)
  int16_t tableCount;    // buffer slots
  SegHandle frameTable;  // FrameRow (IV)
  int16_t frameRows;     // end row included
  SegHandle globalSharedChain;  // SharedVarRecord
  int16_t recordPhraseCount;    // bounds the sort-record chain at 12
  SegHandle sortRecordChain;    // SortRecord (IV): the result-list definitions
  SegHandle sharedChain;        // SharedVarRecord
  SegHandle mainBlock;          // BlockRecord (Acode)
  SegHandle streamRows;
  int16_t streamCount;
  uint16_t reserved22;
  int16_t tempTableCount;
  SegHandle sharedFrameChain;
  int16_t sharedFrameCount;
  SegHandle percentFieldRows;  // PercentFieldRow (Acode)
  SegHandle dbRefChain;
  uint16_t reserved34;
  int16_t indexRefCount;
  SegHandle globalMemptrChain;  // MemptrVarRecord, NEW GLOBAL SHARED
  int16_t dataBlockSize;
  SegHandle dataBlock;
  SegHandle paramChain;  // ParamRecord
  uint16_t reserved46;
  uint8_t dbRefCounter;
  uint8_t defineFlags;
  int16_t contextWord50;
  SegHandle memptrChain;  // MemptrVarRecord, per-routine initial values
  int16_t sharedObjectRows;
  SegHandle sharedObjectTable;
  int16_t queryCount;
  SegHandle queryTable;  // QueryRow (IV)
  SegHandle undoVarRecord;
  int16_t undoVarId;
  SegHandle noUndoVarRecord;
  int16_t noUndoVarId;
  uint16_t reserved70;
  int16_t tempTableCount2;
  int16_t percentFieldCount;
  uint16_t reserved76;
  int16_t contextWord78;
  SegHandle indexRefRows;  // IV, 8-byte rows
  uint8_t codePage;
  uint8_t reserved83;
  int16_t nameListCount;
  SegHandle nameList;
  SegHandle nameRecordChain;  // Acode, NameRecord
  uint16_t reserved90;
  SegHandle undefinedText;
};

// MEMPTR variable (12 bytes, IV): chains 38 (state 3) and 52 (states 0, 2).
struct MemptrVarRecord {
  SegHandle next;
  SegHandle name;  // text
  int16_t position;
  int16_t sharingState;
  int16_t routineId;
  int16_t extent;
};

// NEW SHARED and NEW GLOBAL SHARED variable (12 bytes, IV).
struct SharedVarRecord {
  SegHandle next;
  SegHandle name;
  int16_t position;
  int16_t extent;
  SegHandle initialValues;
  uint8_t dataType;
  uint8_t noUndo;
};

// Query table row (20 bytes, IV) and its relation records (8 bytes).
struct QueryRow {
  int16_t query;
  SegHandle name;  // text
  uint8_t flags;   // 0x04 kind 2, else 0x08; 0x10 SCROLLING
  uint8_t bufferCount;
  SegHandle tableIds;    // Acode, one i16 per buffer
  int16_t cacheSize;
  SegHandle relations;   // QueryRelation chain (Acode)
  SegHandle selectList;  // Acode
  SegHandle fieldLists;
  uint32_t reserved16;
};
// Relation record (26 bytes, Acode): one per sub-query of the query.
struct QueryRelation {
  SegHandle next;
  SegHandle openAction;  // Acode 115, 0 when the sub-query was not opened
  SegHandle name;        // text
  uint8_t listBits;      // 0x01 WHERE or HAVING, 0x02 correlated WHERE, 0x04 correlated HAVING
  uint8_t reserved7;
  SegHandle condition;    // Ecode of the correlation condition
  int16_t subquery;
  SegHandle leftOperand;  // Ecode
  int16_t variable;
  int16_t comparison;  // token code
  int16_t flags;
  uint16_t reserved20;
  uint32_t reserved22;
};

// Name record (8 bytes, Acode): chain at header 88.
struct NameRecord {
  SegHandle next;
  SegHandle name;    // Acode copy of the name
  SegHandle second;  // Acode copy of the second text
  uint16_t reserved6;
};

// Compiled table description (56 bytes, IV). Flag 0x0008 temp- or
// work-table; byte 43 bit 0x01 temp-table.
struct TableEntry {
  SegHandle next;
  int16_t tableId;
  SegHandle schemaName;
  SegHandle dbRef;
  SegHandle sharedVar;
  SegHandle name;
  int16_t flags;
  SegHandle templateImage;
  int16_t templateLength;
  SegHandle indexes;
  SegHandle definitionName;
  int16_t definitionWord;
  uint32_t crc;
  SegHandle fieldPositions;
  int16_t fieldPositionCount;
  int16_t word32;
  SegHandle label;
  uint32_t stamp;
  int16_t routineId;
  uint8_t attributes;
  uint8_t kindBits;
  int16_t word44;
  SegHandle fieldDescriptions;
  SegHandle initialValues;
  int16_t initialValueCount;
  SegHandle fieldNames;
  uint16_t reserved54;
};

// DELETE (58), 12 bytes.
struct DeleteAction {
  StatementHead head;
  SegHandle validation;  // Ecode, logical
  int16_t buffer;
  SegHandle message;  // Ecode, character
};

// BUFFER-COPY between two buffers of the activation's table (132), 16
// bytes: the ASSIGN phrase's statement chain (0: none) and the pair table.
struct BufferCopyAction {
  StatementHead head;
  int16_t source;
  int16_t target;
  SegHandle assignChain;
  SegHandle pairs;
  int16_t pairCount;
};
static_assert(sizeof(BufferCopyAction) == 16);
// One field pair of BUFFER-COPY, 12 bytes; a field reference at or above 0
// is the field's position.
struct BufferCopyPair {
  int16_t extent;  // 0 for a scalar field
  int16_t dataType;
  int16_t sourceField;
  int16_t targetField;
  int16_t targetNumber;
  uint16_t unused;
};

// BUFFER-COMPARE of two buffers of the activation's table (133), 28 bytes.
// The head's flags: kCompareSameLayoutShortcut, kCompareSaveResult,
// kCompareLogical, kCompareCaseSensitive, kCompareBinary.
struct BufferCompareAction {
  StatementHead head;
  int16_t source;
  int16_t target;
  SegHandle afterSave;    // statement chain run once the result is saved (0: none)
  int16_t resultBuffer;   // the result field's buffer
  int16_t resultField;
  SegHandle pairs;        // BufferComparePair table
  int16_t pairCount;
  SegHandle names;        // one Text handle per pair: the field's name
  int16_t comparesCount;
  SegHandle compares;     // ComparesClause list
  int16_t lineTag;        // made current before the statement ends
};
static_assert(sizeof(BufferCompareAction) == 28);
inline constexpr uint8_t kCompareSameLayoutShortcut = 0x02;
inline constexpr uint8_t kCompareSaveResult = 0x04;
inline constexpr uint8_t kCompareLogical = 0x08;
inline constexpr uint8_t kCompareCaseSensitive = 0x10;
inline constexpr uint8_t kCompareBinary = 0x20;
// One field pair of BUFFER-COMPARE, 12 bytes.
struct BufferComparePair {
  int16_t extent;  // 0 for a scalar field
  uint8_t dataType;
  uint8_t unused;
  int16_t sourceField;
  int16_t targetField;
  int16_t fieldNumber;
  uint16_t unused2;
};
static_assert(sizeof(BufferComparePair) == 12);
// One COMPARES clause: the WHEN condition (Ecode) and its statement block.
struct ComparesClause {
  SegHandle when;
  SegHandle block;
};
static_assert(sizeof(BufferCopyPair) == 12);

// I/O and assignment action (35, 36, 85, 86 and the I/O codes), 20 bytes
// (22 for 'R' and 'a').
struct IoAction {
  StatementHead head;
  SegHandle items;  // AssignmentItem list ended by an 8-byte end item
  int16_t frame;    // -1 without a frame
  uint8_t stream;   // 255 without a stream phrase
  uint8_t options;
  SegHandle extra12;
  SegHandle extra14;
  uint16_t frameOption;
  uint8_t delimiter;
  uint8_t reserved19;
};

// Assignment item (20 bytes); an item with flag 0x0080 is the 8-byte end.
inline constexpr uint16_t kItemEnd = 0x0080;
inline constexpr uint32_t kItemEndSize = 8;
struct AssignmentItem {
  SegHandle value;  // Ecode
  uint16_t flags;
  int16_t frameField;
  uint8_t dataType;
  uint8_t decimals;
  int16_t tableId;
  int16_t reference;
  SegHandle subscript;  // Ecode, or a view text (flag 0x0800)
  int16_t special;
  int16_t position;
  uint16_t reserved18;
};

// QUERY-TUNING record (28 bytes, Acode).
struct QueryTuningRecord {
  uint16_t length;  // 24
  uint16_t reserved2;
  uint32_t options;
  uint32_t cacheSize;
  uint16_t state;
  int16_t debugKind;
  int32_t debugExtra;
  uint32_t cacheRows;
  SegHandle extension;
  SegHandle hint;
};
// Its hint text record: the NUL-ended text and 4 spare bytes follow, the
// total length being the text's + 13.
struct QueryTuningHintHead {
  int32_t totalLength;
  int32_t textLength;  // 0 when written; the reader fills it
};
// Its extension block (44 bytes): writing copies the working words into the
// stored ones, reading copies them back.
struct QueryTuningExtension {
  int32_t length;  // 44
  uint32_t readMark;  // 0 once read back
  int16_t storedWord;
  uint16_t reserved10;
  uint32_t storedOptions;
  uint32_t storedValue1;
  uint32_t storedValue2;
  int16_t workingWord;
  uint16_t reserved26;
  uint32_t workingOptions;  // 0x01 REVERSE-FROM .. 0x10 NO-ARRAY-MESSAGE
  uint32_t workingValue1;
  uint32_t workingValue2;
  int16_t last;  // 0 when written
  uint16_t reserved42;
};

// Parameter (10 bytes) and its variable (8 bytes), header chain 44.
struct ParamRecord {
  SegHandle next;
  int16_t kind;  // 0 variable, -1 TABLE-HANDLE, else a BUFFER's text handle
  uint8_t mode;
  uint8_t flag;
  SegHandle variable;  // ParamVarRecord, or the buffer or temp-table
  uint8_t dataType;
  uint8_t returnMark;  // 16 for a RETURN parameter
};
struct ParamVarRecord {
  SegHandle name;
  int16_t position;
  int16_t scopeId;
  uint8_t reserved6;
  uint8_t dataType;
};

// Database reference (76 bytes, IV): header chain 32.
struct DbRefEntry {
  SegHandle next;
  uint8_t id;
  uint8_t reserved3;
  uint32_t stamp;
  uint16_t reserved8;
  char name[33];
  char typeName[33];
};

// GRANT and REVOKE (30), 14 bytes.
struct PrivilegeAction {
  StatementHead head;
  uint16_t privileges;
  SegHandle table;    // Acode text: table "." database
  SegHandle grantee;  // Acode text
  SegHandle columns;  // Acode text, or 0
};

// Name check (32), 24 bytes: the name must not exist in the meta-schema
// table and index given.
struct NameCheckAction {
  StatementHead head;
  SegHandle name;  // Acode text: name "." database
  int16_t table;
  int16_t index;
  uint8_t reserved12[12];
};

// Cursor (37, '%'), 12 bytes: operation 1 OPEN, 2 CLOSE, 3 FETCH or a
// positioned UPDATE/DELETE, 4 DECLARE.
struct CursorAction {
  StatementHead head;
  SegHandle name;  // Acode copy of the cursor name
  int16_t operation;
  uint16_t reserved10;
};

// CREATE and DELETE ALIAS (44, 45), 12 bytes. CREATE and DROP VIEW write
// neither: view definitions are read from the meta-schema at compile time.
struct AliasAction {
  StatementHead head;
  SegHandle name;  // text
  uint16_t reserved8;
  SegHandle database;  // text
};

// Variable record descriptor (28 bytes, IV in the main procedure): header
// 62 (undoable variables) and 66 (NO-UNDO variables).
inline constexpr uint8_t kVariableRecordMark = 62;
struct VariableRecordDescriptor {
  uint16_t reserved0;
  uint8_t mark;   // 62
  uint8_t flags;  // 2 initial-value list, 4 initial-value image, 8 justified text
  int16_t minusOne;
  int16_t tableId;
  SegHandle templateImage;  // Acode
  int16_t templateLength;
  SegHandle initialValues;  // Acode InitialValueEntry rows
  int16_t initialValueCount;
  SegHandle slots;
  SegHandle slotsBigEndian;
  int16_t slotLength;
  SegHandle valueCells;
  int16_t imageLength;
  SegHandle pairs;  // (field position, array index) pairs ending with 0, 0
};

// Initial-value list entry (8 bytes).
struct InitialValueEntry {
  int16_t position;
  int16_t arrayIndex;
  SegHandle text;
  int16_t dataType;
};

// Temp-table index descriptions (IV): this head, one IndexDescRow per index
// and an end row (name 0), then the components.
struct IndexDescHead {
  int16_t primary;
  uint16_t reserved2;
};
struct IndexDescRow {
  SegHandle name;  // text, 0 in the end row
  int16_t value;   // the index's component count
  uint16_t reserved4;
  uint8_t flags;
  uint8_t reserved7;
};
// After the rows: each index's components and a terminating entry (flags
// bit 0), then one key-field row per field the indexes use and 4 zero bytes.
struct IndexDescComponent {
  int16_t position;  // field position, 0 in the terminating entry
  uint8_t order;     // 105 ascending, 106 descending, 107 as the schema's third kind
  uint8_t flags;
};
struct IndexDescKeyField {
  int16_t position;
  uint8_t dataType;
  uint8_t flags;
};
// A temp-table's field description row (IV), one per field and a zero row.
struct TableFieldDesc {
  int16_t dataType;
  int16_t extent;
  int16_t reserved4;
  int16_t position;
};
// A temp-table's field name record (IV), one per field and a zero record.
struct TableFieldNames {
  SegHandle name;  // texts
  SegHandle format;
  SegHandle label;
  SegHandle initial;
  SegHandle columnLabel;
  SegHandle further[3];
  uint8_t flags;  // 4 case-sensitive, 8 the entry number is the cached table's field
  uint8_t decimals;
  uint16_t reserved18;
};

// Key list (Acode): a 4-byte head, then one entry per key record of the
// bracket block (the count at BracketBlock+8).
struct KeyListEntry {
  uint16_t ordinal;
  SegHandle keyRecord;  // Acode KeyRecordHead
};
// The plan (Acode) starts with its total length and two zero bytes.
struct PlanHead {
  uint16_t length;
  uint16_t reserved2;
};
inline constexpr uint8_t kKeyRecordWide = 16;

// Key record, compact form: this head, then one Ecode handle per bracketed
// component (12 bytes when none is bracketed).
struct KeyRecordHead {
  int16_t dbRef;  // the index number in the wide form
  uint8_t components;  // bracketed components + 1
  uint8_t flags;
  uint16_t descending;  // or the component descriptions (family 1)
  uint16_t caseSensitive;
};

// Frame table row (24 bytes, IV, by frame number; header 4, rows at 6 with
// the end row {-1, -1, 0}).
struct FrameRow {
  int16_t blockDepth;
  int16_t blockId;  // -1 without a layout or for a shared frame
  uint32_t layout;
  uint32_t reserved8;
  int16_t sharedName;
  SegHandle fieldRows;  // A Frame segment, shared frames only
  int16_t name;         // text
  int16_t fieldRowsSize;
  uint32_t reserved20;
};

// Header tables' rows: streams (IV, count at 20), percent fields (Acode,
// count at 74), index references (IV, count at 36).
struct StreamRow {
  SegHandle name;  // text
  uint8_t sharing;
  uint8_t reserved3;
};
struct PercentFieldRow {
  SegHandle format;  // text
  SegHandle slots;   // Acode copy of the slot array, its first word the byte length
};
struct IndexRefRow {
  int16_t id;      // the buffer slot whose table holds the index
  SegHandle name;  // text
  int16_t index;
  uint16_t reserved6;
};

// Select-list record (Acode): this head, then word offsets of the items'
// expression code from byte 40, the code, the HAVING code and the aggregate
// table. Word offsets count 16-bit words from the record's start.
inline constexpr int16_t kSelectTag = 2;
inline constexpr int16_t kSelectMark = -99;
struct SelectDescriptor {
  int16_t tag;   // 2
  int16_t mark;  // -99
  int16_t size;
  int16_t itemCount;
  int16_t itemTable;  // word offset, 20
  int16_t codeWords;
  int16_t codeArea;
  int16_t groupCount;
  int16_t having;
  int16_t havingWords;
  int16_t subquery;
  int16_t aggregateCount;
  int16_t aggregates;  // word offset of the aggregate table
  int16_t aggregateBytes;
  uint16_t reserved28;
  uint16_t flags;  // 0x01 single row, 0x02 grouped
  int16_t owner;
  uint16_t reserved34;
  uint32_t reserved36;
};
struct AggregateEntry {
  uint8_t kind;  // 2 SUM, 4 COUNT, 22 MAX, 50 MIN, 100 AVG (+1 DISTINCT), 8 COUNT(*)
  uint8_t reserved1;
  int16_t variable;
  int16_t dataType;
  int16_t codeLength;  // bytes
  int16_t code;        // word offset
};

#pragma pack(pop)

#define KV_RC_AT(type, field, offset) static_assert(offsetof(type, field) == (offset))

static_assert(sizeof(StatementHead) == 6);
KV_RC_AT(StatementHead, next, 0); KV_RC_AT(StatementHead, code, 2);
KV_RC_AT(StatementHead, flags, 3); KV_RC_AT(StatementHead, lineTag, 4);

static_assert(sizeof(OpenBlockAction) == 8);
KV_RC_AT(OpenBlockAction, block, 6);
static_assert(sizeof(RunAction) == 24 && sizeof(RunNameElement) == 8);
static_assert(sizeof(RunParamElement) == 10);
KV_RC_AT(RunAction, names, 6); KV_RC_AT(RunAction, nameCount, 8); KV_RC_AT(RunAction, params, 12);
KV_RC_AT(RunAction, target, 14); KV_RC_AT(RunAction, targetField, 16); KV_RC_AT(RunAction, server, 18);
KV_RC_AT(RunAction, secondary, 22); KV_RC_AT(RunNameElement, value, 6);
static_assert(sizeof(IfAction) == 12);
KV_RC_AT(IfAction, condition, 6); KV_RC_AT(IfAction, thenChain, 8); KV_RC_AT(IfAction, elseChain, 10);
static_assert(sizeof(CaseAction) == 12 && sizeof(CaseWhenList) == 6);
KV_RC_AT(CaseAction, selector, 6); KV_RC_AT(CaseAction, whenLists, 8); KV_RC_AT(CaseAction, otherwise, 10);
KV_RC_AT(CaseWhenList, branch, 2); KV_RC_AT(CaseWhenList, count, 4); KV_RC_AT(CaseWhenList, reserved5, 5);
static_assert(sizeof(MarkerAction) == 12);
KV_RC_AT(MarkerAction, reserved6, 6); KV_RC_AT(MarkerAction, value, 8);
KV_RC_AT(MarkerAction, reserved10, 10);
static_assert(sizeof(OperandAction) == 8);
static_assert(sizeof(MessageAction) == 28);
KV_RC_AT(MessageAction, items, 6); KV_RC_AT(MessageAction, valueExpr, 14);
KV_RC_AT(MessageAction, boxType, 22); KV_RC_AT(MessageAction, boxTitle, 26);
KV_RC_AT(OperandAction, operand, 6);
static_assert(sizeof(UndoAction) == 16);
KV_RC_AT(UndoAction, undoTarget, 6); KV_RC_AT(UndoAction, actionTarget, 8);
KV_RC_AT(UndoAction, conditionCode, 10); KV_RC_AT(UndoAction, value, 12);
KV_RC_AT(UndoAction, reserved14, 14);
static_assert(sizeof(UserCheckAction) == 12);
KV_RC_AT(UserCheckAction, userText, 6); KV_RC_AT(UserCheckAction, reserved8, 8);
KV_RC_AT(UserCheckAction, databaseText, 10);
static_assert(sizeof(SqlRuntimeAction) == 12);
KV_RC_AT(SqlRuntimeAction, reserved6, 6); KV_RC_AT(SqlRuntimeAction, value, 8);
KV_RC_AT(SqlRuntimeAction, id, 10);
static_assert(sizeof(SqlCursorAction) == 16);
KV_RC_AT(SqlCursorAction, kind, 6); KV_RC_AT(SqlCursorAction, cursorName, 8);
KV_RC_AT(SqlCursorAction, workTableName, 10); KV_RC_AT(SqlCursorAction, selectList, 12);
KV_RC_AT(SqlCursorAction, reserved14, 14);
static_assert(sizeof(InsertRowAction) == 12);
KV_RC_AT(InsertRowAction, reserved6, 6); KV_RC_AT(InsertRowAction, query, 8);
KV_RC_AT(InsertRowAction, workBuffer, 10);
static_assert(sizeof(AdvanceQueryAction) == 12);
KV_RC_AT(AdvanceQueryAction, reserved6, 6); KV_RC_AT(AdvanceQueryAction, query, 8);
KV_RC_AT(AdvanceQueryAction, variables, 10);
static_assert(sizeof(SqlStatementAction) == 34);
KV_RC_AT(SqlStatementAction, flags, 6); KV_RC_AT(SqlStatementAction, reserved7, 7);
KV_RC_AT(SqlStatementAction, firstOpen, 8); KV_RC_AT(SqlStatementAction, firstQuery, 10);
KV_RC_AT(SqlStatementAction, workBuffer, 12); KV_RC_AT(SqlStatementAction, workOpen, 14);
KV_RC_AT(SqlStatementAction, workQuery, 16); KV_RC_AT(SqlStatementAction, rowQuery, 18);
KV_RC_AT(SqlStatementAction, unionChain, 20); KV_RC_AT(SqlStatementAction, reserved22, 22);
KV_RC_AT(SqlStatementAction, blockId, 26); KV_RC_AT(SqlStatementAction, reserved28, 28);
static_assert(sizeof(OpenQueryAction) == 28);
KV_RC_AT(OpenQueryAction, query, 6); KV_RC_AT(OpenQueryAction, recordPhrases, 8);
KV_RC_AT(OpenQueryAction, flags, 10); KV_RC_AT(OpenQueryAction, sortComponents, 11);
KV_RC_AT(OpenQueryAction, operandCount, 12); KV_RC_AT(OpenQueryAction, operandList, 14);
KV_RC_AT(OpenQueryAction, valueArraySize, 16); KV_RC_AT(OpenQueryAction, maxRows, 18);
KV_RC_AT(OpenQueryAction, conversions, 20); KV_RC_AT(OpenQueryAction, reserved22, 22);
KV_RC_AT(OpenQueryAction, dynamicOperands, 24);
static_assert(sizeof(CloseQueryAction) == 16);
KV_RC_AT(CloseQueryAction, query, 6); KV_RC_AT(CloseQueryAction, reserved8, 8);

static_assert(sizeof(FetchSpec) == 56);
KV_RC_AT(FetchSpec, keyCount, 6); KV_RC_AT(FetchSpec, lock, 8);
KV_RC_AT(FetchSpec, errorMode, 10); KV_RC_AT(FetchSpec, buffer, 12);
KV_RC_AT(FetchSpec, bracketBlock, 14); KV_RC_AT(FetchSpec, indexRef, 16);
KV_RC_AT(FetchSpec, recordPhraseSlot, 18); KV_RC_AT(FetchSpec, queryBufferBase, 20);
KV_RC_AT(FetchSpec, keyValueCount, 22); KV_RC_AT(FetchSpec, keyRecordCount, 24);
KV_RC_AT(FetchSpec, recidExpr, 26); KV_RC_AT(FetchSpec, identifier, 28);
KV_RC_AT(FetchSpec, keyValueList, 30); KV_RC_AT(FetchSpec, whereExpr, 32);
KV_RC_AT(FetchSpec, querySlot, 34); KV_RC_AT(FetchSpec, findFlags, 36);
KV_RC_AT(FetchSpec, walkFlags, 37); KV_RC_AT(FetchSpec, fieldUseList, 38);
KV_RC_AT(FetchSpec, whereCount, 40); KV_RC_AT(FetchSpec, reserved41, 41);
KV_RC_AT(FetchSpec, outerWhere, 42); KV_RC_AT(FetchSpec, tuningChain, 44);
KV_RC_AT(FetchSpec, reserved46, 46); KV_RC_AT(FetchSpec, runtimeCopy, 48);
static_assert(sizeof(KeyValueList) == 4 && sizeof(KeyValueEntry) == 4);
KV_RC_AT(KeyValueEntry, ordinal, 0); KV_RC_AT(KeyValueEntry, expr, 2);
static_assert(sizeof(BracketBlock) == 16);
KV_RC_AT(BracketBlock, reserved0, 0); KV_RC_AT(BracketBlock, keyRecordCount, 8);
KV_RC_AT(BracketBlock, keyList, 10); KV_RC_AT(BracketBlock, plan, 12);
KV_RC_AT(BracketBlock, reserved14, 14);
static_assert(sizeof(SortBlock) == 16);
KV_RC_AT(SortBlock, byRecord, 10); KV_RC_AT(SortBlock, reserved12, 12);
static_assert(sizeof(ByRecordHead) == 8);
KV_RC_AT(ByRecordHead, count, 2); KV_RC_AT(ByRecordHead, flags, 3);
KV_RC_AT(ByRecordHead, descending, 4); KV_RC_AT(ByRecordHead, reserved6, 6);
static_assert(sizeof(SortRecord) == 26);
KV_RC_AT(SortRecord, next, 0); KV_RC_AT(SortRecord, byCount, 2);
KV_RC_AT(SortRecord, bufferCount, 4); KV_RC_AT(SortRecord, tableIds, 6);
KV_RC_AT(SortRecord, recordPhraseSlots, 8); KV_RC_AT(SortRecord, lockCodes, 10);
KV_RC_AT(SortRecord, index, 12); KV_RC_AT(SortRecord, reserved14, 14);
KV_RC_AT(SortRecord, flags, 18); KV_RC_AT(SortRecord, reserved19, 19);
KV_RC_AT(SortRecord, tables, 20); KV_RC_AT(SortRecord, fieldLists, 22);
KV_RC_AT(SortRecord, reserved24, 24);
static_assert(sizeof(RecordPhraseNode) == 28);
KV_RC_AT(RecordPhraseNode, level, 2); KV_RC_AT(RecordPhraseNode, fetchChain, 4);
KV_RC_AT(RecordPhraseNode, bracketSpec, 6); KV_RC_AT(RecordPhraseNode, collectChain, 8);
KV_RC_AT(RecordPhraseNode, resultList, 10); KV_RC_AT(RecordPhraseNode, flags, 12);
KV_RC_AT(RecordPhraseNode, reserved13, 13); KV_RC_AT(RecordPhraseNode, aliasChain, 16);
KV_RC_AT(RecordPhraseNode, name, 18); KV_RC_AT(RecordPhraseNode, runtimeCopy, 20);
KV_RC_AT(RecordPhraseNode, reserved24, 24);

static_assert(sizeof(BlockRecord) == 60);
KV_RC_AT(BlockRecord, blockId, 0); KV_RC_AT(BlockRecord, depth, 2);
KV_RC_AT(BlockRecord, initChain, 4); KV_RC_AT(BlockRecord, findList, 6);
KV_RC_AT(BlockRecord, iterChain, 8); KV_RC_AT(BlockRecord, bodyChain, 10);
KV_RC_AT(BlockRecord, endChain, 12); KV_RC_AT(BlockRecord, releaseChain, 14);
KV_RC_AT(BlockRecord, endkeyChain, 16); KV_RC_AT(BlockRecord, errorChain, 18);
KV_RC_AT(BlockRecord, iterReleaseChain, 20); KV_RC_AT(BlockRecord, lowBound, 22);
KV_RC_AT(BlockRecord, highBound, 24); KV_RC_AT(BlockRecord, bufferScopes, 26);
KV_RC_AT(BlockRecord, reserved28, 28); KV_RC_AT(BlockRecord, singlePass, 29);
KV_RC_AT(BlockRecord, transaction, 30); KV_RC_AT(BlockRecord, undoable, 31);
KV_RC_AT(BlockRecord, optionFlags, 32); KV_RC_AT(BlockRecord, reserved33, 33);
KV_RC_AT(BlockRecord, lastOfVar, 34); KV_RC_AT(BlockRecord, firstOfVar, 36);
KV_RC_AT(BlockRecord, groupLevelExpr, 38); KV_RC_AT(BlockRecord, startLine, 40);
KV_RC_AT(BlockRecord, endLine, 42); KV_RC_AT(BlockRecord, stopChain, 44);
KV_RC_AT(BlockRecord, lastNestedId, 46); KV_RC_AT(BlockRecord, quitChain, 48);
KV_RC_AT(BlockRecord, reserved50, 50); KV_RC_AT(BlockRecord, reserved52, 52);
KV_RC_AT(BlockRecord, reserved56, 56);
static_assert(sizeof(BufferPairElement) == 6);
KV_RC_AT(BufferPairElement, tableId, 2); KV_RC_AT(BufferPairElement, number, 4);

static_assert(sizeof(ProcedureHeader) == 94);
KV_RC_AT(ProcedureHeader, tableChain, 0); KV_RC_AT(ProcedureHeader, tableCount, 2);
KV_RC_AT(ProcedureHeader, frameTable, 4); KV_RC_AT(ProcedureHeader, frameRows, 6);
KV_RC_AT(ProcedureHeader, globalSharedChain, 8);
KV_RC_AT(ProcedureHeader, recordPhraseCount, 10);
KV_RC_AT(ProcedureHeader, sortRecordChain, 12); KV_RC_AT(ProcedureHeader, sharedChain, 14);
KV_RC_AT(ProcedureHeader, mainBlock, 16); KV_RC_AT(ProcedureHeader, streamRows, 18);
KV_RC_AT(ProcedureHeader, streamCount, 20); KV_RC_AT(ProcedureHeader, reserved22, 22);
KV_RC_AT(ProcedureHeader, tempTableCount, 24); KV_RC_AT(ProcedureHeader, sharedFrameChain, 26);
KV_RC_AT(ProcedureHeader, sharedFrameCount, 28);
KV_RC_AT(ProcedureHeader, percentFieldRows, 30); KV_RC_AT(ProcedureHeader, dbRefChain, 32);
KV_RC_AT(ProcedureHeader, reserved34, 34); KV_RC_AT(ProcedureHeader, indexRefCount, 36);
KV_RC_AT(ProcedureHeader, globalMemptrChain, 38);
KV_RC_AT(ProcedureHeader, dataBlockSize, 40); KV_RC_AT(ProcedureHeader, dataBlock, 42);
KV_RC_AT(ProcedureHeader, paramChain, 44); KV_RC_AT(ProcedureHeader, reserved46, 46);
KV_RC_AT(ProcedureHeader, dbRefCounter, 48); KV_RC_AT(ProcedureHeader, defineFlags, 49);
KV_RC_AT(ProcedureHeader, contextWord50, 50); KV_RC_AT(ProcedureHeader, memptrChain, 52);
KV_RC_AT(ProcedureHeader, sharedObjectRows, 54);
KV_RC_AT(ProcedureHeader, sharedObjectTable, 56); KV_RC_AT(ProcedureHeader, queryCount, 58);
KV_RC_AT(ProcedureHeader, queryTable, 60); KV_RC_AT(ProcedureHeader, undoVarRecord, 62);
KV_RC_AT(ProcedureHeader, undoVarId, 64); KV_RC_AT(ProcedureHeader, noUndoVarRecord, 66);
KV_RC_AT(ProcedureHeader, noUndoVarId, 68); KV_RC_AT(ProcedureHeader, reserved70, 70);
KV_RC_AT(ProcedureHeader, tempTableCount2, 72);
KV_RC_AT(ProcedureHeader, percentFieldCount, 74); KV_RC_AT(ProcedureHeader, reserved76, 76);
KV_RC_AT(ProcedureHeader, contextWord78, 78); KV_RC_AT(ProcedureHeader, indexRefRows, 80);
KV_RC_AT(ProcedureHeader, codePage, 82); KV_RC_AT(ProcedureHeader, reserved83, 83);
KV_RC_AT(ProcedureHeader, nameListCount, 84); KV_RC_AT(ProcedureHeader, nameList, 86);
KV_RC_AT(ProcedureHeader, nameRecordChain, 88); KV_RC_AT(ProcedureHeader, reserved90, 90);
KV_RC_AT(ProcedureHeader, undefinedText, 92);
static_assert(sizeof(MemptrVarRecord) == 12);
KV_RC_AT(MemptrVarRecord, name, 2); KV_RC_AT(MemptrVarRecord, position, 4);
KV_RC_AT(MemptrVarRecord, sharingState, 6); KV_RC_AT(MemptrVarRecord, routineId, 8);
KV_RC_AT(MemptrVarRecord, extent, 10);
static_assert(sizeof(SharedVarRecord) == 12);
KV_RC_AT(SharedVarRecord, name, 2); KV_RC_AT(SharedVarRecord, position, 4);
KV_RC_AT(SharedVarRecord, extent, 6); KV_RC_AT(SharedVarRecord, initialValues, 8);
KV_RC_AT(SharedVarRecord, dataType, 10); KV_RC_AT(SharedVarRecord, noUndo, 11);
static_assert(sizeof(QueryRow) == 20);
KV_RC_AT(QueryRow, name, 2); KV_RC_AT(QueryRow, flags, 4); KV_RC_AT(QueryRow, bufferCount, 5);
KV_RC_AT(QueryRow, tableIds, 6); KV_RC_AT(QueryRow, cacheSize, 8);
KV_RC_AT(QueryRow, relations, 10); KV_RC_AT(QueryRow, selectList, 12);
KV_RC_AT(QueryRow, fieldLists, 14); KV_RC_AT(QueryRow, reserved16, 16);
static_assert(sizeof(QueryRelation) == 26);
KV_RC_AT(QueryRelation, openAction, 2); KV_RC_AT(QueryRelation, name, 4);
KV_RC_AT(QueryRelation, listBits, 6); KV_RC_AT(QueryRelation, reserved7, 7);
KV_RC_AT(QueryRelation, condition, 8); KV_RC_AT(QueryRelation, subquery, 10);
KV_RC_AT(QueryRelation, leftOperand, 12); KV_RC_AT(QueryRelation, variable, 14);
KV_RC_AT(QueryRelation, comparison, 16); KV_RC_AT(QueryRelation, flags, 18);
KV_RC_AT(QueryRelation, reserved20, 20); KV_RC_AT(QueryRelation, reserved22, 22);
static_assert(sizeof(NameRecord) == 8);
KV_RC_AT(NameRecord, name, 2); KV_RC_AT(NameRecord, second, 4);
KV_RC_AT(NameRecord, reserved6, 6);
static_assert(sizeof(TableEntry) == 56);
KV_RC_AT(TableEntry, tableId, 2); KV_RC_AT(TableEntry, schemaName, 4);
KV_RC_AT(TableEntry, dbRef, 6); KV_RC_AT(TableEntry, sharedVar, 8);
KV_RC_AT(TableEntry, name, 10); KV_RC_AT(TableEntry, flags, 12);
KV_RC_AT(TableEntry, templateImage, 14); KV_RC_AT(TableEntry, templateLength, 16);
KV_RC_AT(TableEntry, indexes, 18); KV_RC_AT(TableEntry, definitionName, 20);
KV_RC_AT(TableEntry, definitionWord, 22); KV_RC_AT(TableEntry, crc, 24);
KV_RC_AT(TableEntry, fieldPositions, 28); KV_RC_AT(TableEntry, fieldPositionCount, 30);
KV_RC_AT(TableEntry, word32, 32); KV_RC_AT(TableEntry, label, 34);
KV_RC_AT(TableEntry, stamp, 36); KV_RC_AT(TableEntry, routineId, 40);
KV_RC_AT(TableEntry, attributes, 42); KV_RC_AT(TableEntry, kindBits, 43);
KV_RC_AT(TableEntry, word44, 44); KV_RC_AT(TableEntry, fieldDescriptions, 46);
KV_RC_AT(TableEntry, initialValues, 48); KV_RC_AT(TableEntry, initialValueCount, 50);
KV_RC_AT(TableEntry, fieldNames, 52); KV_RC_AT(TableEntry, reserved54, 54);

static_assert(sizeof(DeleteAction) == 12);
KV_RC_AT(DeleteAction, validation, 6); KV_RC_AT(DeleteAction, buffer, 8);
KV_RC_AT(DeleteAction, message, 10);
static_assert(sizeof(IoAction) == 20);
KV_RC_AT(IoAction, items, 6); KV_RC_AT(IoAction, frame, 8); KV_RC_AT(IoAction, stream, 10);
KV_RC_AT(IoAction, options, 11); KV_RC_AT(IoAction, extra12, 12); KV_RC_AT(IoAction, extra14, 14);
KV_RC_AT(IoAction, frameOption, 16); KV_RC_AT(IoAction, delimiter, 18);
KV_RC_AT(IoAction, reserved19, 19);
static_assert(sizeof(AssignmentItem) == 20);
KV_RC_AT(AssignmentItem, flags, 2); KV_RC_AT(AssignmentItem, frameField, 4);
KV_RC_AT(AssignmentItem, dataType, 6); KV_RC_AT(AssignmentItem, decimals, 7);
KV_RC_AT(AssignmentItem, tableId, 8); KV_RC_AT(AssignmentItem, reference, 10);
KV_RC_AT(AssignmentItem, subscript, 12); KV_RC_AT(AssignmentItem, special, 14);
KV_RC_AT(AssignmentItem, position, 16); KV_RC_AT(AssignmentItem, reserved18, 18);
static_assert(sizeof(QueryTuningRecord) == 28);
KV_RC_AT(QueryTuningRecord, options, 4); KV_RC_AT(QueryTuningRecord, cacheSize, 8);
KV_RC_AT(QueryTuningRecord, state, 12); KV_RC_AT(QueryTuningRecord, debugKind, 14);
KV_RC_AT(QueryTuningRecord, debugExtra, 16); KV_RC_AT(QueryTuningRecord, cacheRows, 20);
KV_RC_AT(QueryTuningRecord, extension, 24); KV_RC_AT(QueryTuningRecord, hint, 26);
static_assert(sizeof(QueryTuningHintHead) == 8);
static_assert(sizeof(QueryTuningExtension) == 44);
KV_RC_AT(QueryTuningExtension, storedWord, 8); KV_RC_AT(QueryTuningExtension, storedOptions, 12);
KV_RC_AT(QueryTuningExtension, workingWord, 24); KV_RC_AT(QueryTuningExtension, workingOptions, 28);
KV_RC_AT(QueryTuningExtension, last, 40);
static_assert(sizeof(ParamRecord) == 10);
KV_RC_AT(ParamRecord, kind, 2); KV_RC_AT(ParamRecord, mode, 4); KV_RC_AT(ParamRecord, flag, 5);
KV_RC_AT(ParamRecord, variable, 6); KV_RC_AT(ParamRecord, dataType, 8);
KV_RC_AT(ParamRecord, returnMark, 9);
static_assert(sizeof(ParamVarRecord) == 8);
KV_RC_AT(ParamVarRecord, position, 2); KV_RC_AT(ParamVarRecord, scopeId, 4);
KV_RC_AT(ParamVarRecord, reserved6, 6); KV_RC_AT(ParamVarRecord, dataType, 7);
static_assert(sizeof(DbRefEntry) == 76);
KV_RC_AT(DbRefEntry, id, 2); KV_RC_AT(DbRefEntry, stamp, 4); KV_RC_AT(DbRefEntry, reserved8, 8);
KV_RC_AT(DbRefEntry, name, 10); KV_RC_AT(DbRefEntry, typeName, 43);

static_assert(sizeof(PrivilegeAction) == 14);
KV_RC_AT(PrivilegeAction, privileges, 6); KV_RC_AT(PrivilegeAction, table, 8);
KV_RC_AT(PrivilegeAction, grantee, 10); KV_RC_AT(PrivilegeAction, columns, 12);
static_assert(sizeof(NameCheckAction) == 24);
KV_RC_AT(NameCheckAction, name, 6); KV_RC_AT(NameCheckAction, table, 8);
KV_RC_AT(NameCheckAction, index, 10); KV_RC_AT(NameCheckAction, reserved12, 12);
static_assert(sizeof(CursorAction) == 12);
KV_RC_AT(CursorAction, name, 6); KV_RC_AT(CursorAction, operation, 8);
KV_RC_AT(CursorAction, reserved10, 10);
static_assert(sizeof(AliasAction) == 12);
KV_RC_AT(AliasAction, name, 6); KV_RC_AT(AliasAction, reserved8, 8);
KV_RC_AT(AliasAction, database, 10);
static_assert(sizeof(VariableRecordDescriptor) == 28);
KV_RC_AT(VariableRecordDescriptor, mark, 2); KV_RC_AT(VariableRecordDescriptor, flags, 3);
KV_RC_AT(VariableRecordDescriptor, minusOne, 4); KV_RC_AT(VariableRecordDescriptor, tableId, 6);
KV_RC_AT(VariableRecordDescriptor, templateImage, 8);
KV_RC_AT(VariableRecordDescriptor, templateLength, 10);
KV_RC_AT(VariableRecordDescriptor, initialValues, 12);
KV_RC_AT(VariableRecordDescriptor, initialValueCount, 14);
KV_RC_AT(VariableRecordDescriptor, slots, 16); KV_RC_AT(VariableRecordDescriptor, slotsBigEndian, 18);
KV_RC_AT(VariableRecordDescriptor, slotLength, 20); KV_RC_AT(VariableRecordDescriptor, valueCells, 22);
KV_RC_AT(VariableRecordDescriptor, imageLength, 24); KV_RC_AT(VariableRecordDescriptor, pairs, 26);
static_assert(sizeof(InitialValueEntry) == 8);
KV_RC_AT(InitialValueEntry, arrayIndex, 2); KV_RC_AT(InitialValueEntry, text, 4);
KV_RC_AT(InitialValueEntry, dataType, 6);
static_assert(sizeof(IndexDescHead) == 4 && sizeof(IndexDescRow) == 8);
static_assert(sizeof(IndexDescComponent) == 4 && sizeof(IndexDescKeyField) == 4);
static_assert(sizeof(TableFieldDesc) == 8 && sizeof(TableFieldNames) == 20);
KV_RC_AT(TableFieldNames, further, 10); KV_RC_AT(TableFieldNames, flags, 16); KV_RC_AT(TableFieldNames, decimals, 17);
KV_RC_AT(IndexDescRow, value, 2); KV_RC_AT(IndexDescRow, reserved4, 4);
KV_RC_AT(IndexDescRow, flags, 6); KV_RC_AT(IndexDescRow, reserved7, 7);
static_assert(sizeof(KeyListEntry) == 4 && sizeof(PlanHead) == 4);
KV_RC_AT(KeyListEntry, keyRecord, 2); KV_RC_AT(PlanHead, reserved2, 2);
static_assert(sizeof(KeyRecordHead) == 8);
KV_RC_AT(KeyRecordHead, components, 2); KV_RC_AT(KeyRecordHead, flags, 3);
KV_RC_AT(KeyRecordHead, descending, 4); KV_RC_AT(KeyRecordHead, caseSensitive, 6);
static_assert(sizeof(FrameRow) == 24);
KV_RC_AT(FrameRow, blockId, 2); KV_RC_AT(FrameRow, layout, 4); KV_RC_AT(FrameRow, reserved8, 8);
KV_RC_AT(FrameRow, sharedName, 12); KV_RC_AT(FrameRow, fieldRows, 14); KV_RC_AT(FrameRow, name, 16);
KV_RC_AT(FrameRow, fieldRowsSize, 18); KV_RC_AT(FrameRow, reserved20, 20);
static_assert(sizeof(StreamRow) == 4 && sizeof(PercentFieldRow) == 4 && sizeof(IndexRefRow) == 8);
KV_RC_AT(StreamRow, sharing, 2); KV_RC_AT(StreamRow, reserved3, 3);
KV_RC_AT(PercentFieldRow, slots, 2);
KV_RC_AT(IndexRefRow, name, 2); KV_RC_AT(IndexRefRow, index, 4); KV_RC_AT(IndexRefRow, reserved6, 6);
static_assert(sizeof(SelectDescriptor) == 40);
KV_RC_AT(SelectDescriptor, mark, 2); KV_RC_AT(SelectDescriptor, size, 4);
KV_RC_AT(SelectDescriptor, itemCount, 6); KV_RC_AT(SelectDescriptor, itemTable, 8);
KV_RC_AT(SelectDescriptor, codeWords, 10); KV_RC_AT(SelectDescriptor, codeArea, 12);
KV_RC_AT(SelectDescriptor, groupCount, 14); KV_RC_AT(SelectDescriptor, having, 16);
KV_RC_AT(SelectDescriptor, havingWords, 18); KV_RC_AT(SelectDescriptor, subquery, 20);
KV_RC_AT(SelectDescriptor, aggregateCount, 22); KV_RC_AT(SelectDescriptor, aggregates, 24);
KV_RC_AT(SelectDescriptor, aggregateBytes, 26); KV_RC_AT(SelectDescriptor, reserved28, 28);
KV_RC_AT(SelectDescriptor, flags, 30); KV_RC_AT(SelectDescriptor, owner, 32);
KV_RC_AT(SelectDescriptor, reserved34, 34); KV_RC_AT(SelectDescriptor, reserved36, 36);
static_assert(sizeof(AggregateEntry) == 10);
KV_RC_AT(AggregateEntry, variable, 2); KV_RC_AT(AggregateEntry, dataType, 4);
KV_RC_AT(AggregateEntry, codeLength, 6); KV_RC_AT(AggregateEntry, code, 8);

// ---- Expression cells ----------------------------------------------------------

// The runtime's data types (cell byte 0, variable and field records).
enum RcDataType : uint8_t {
  kTypeCharacter = 1, kTypeDate = 2, kTypeLogical = 3, kTypeInteger = 4, kTypeDecimal = 5,
  kTypeRecid = 7, kTypeRaw = 8, kTypeHandle = 10, kTypeMemptr = 11, kTypeRowid = 13,
  kTypeComHandle = 14,
};
// Cell byte 0: the result type. Two cell codes besides the runtime's data
// types; the evaluator's operand classes are another set (`RcOperandClass`).
inline constexpr uint8_t kCellUnknownValue = 111;
inline constexpr uint8_t kCellNumericText = 112;  // character constant, type settled at run time
enum class RcOperandClass : uint8_t { UnknownValueConstant, AnyType };
constexpr RcOperandClass exprResultTypeClass(uint8_t cellType) {
  return cellType == kCellUnknownValue ? RcOperandClass::UnknownValueConstant
                                       : RcOperandClass::AnyType;
}

// Byte 1 of an extended cell; its real opcode (256-259) is at byte 4.
inline constexpr uint8_t kOpExtended = 255;
inline constexpr int kOpConstant = 37;
inline constexpr int kOpParameter = 38;
inline constexpr int kOpTextString = 152;
inline constexpr int kOpList = 151;
inline constexpr int kOpInList = 115;
inline constexpr int kOperatorCount = 260;
inline constexpr uint16_t kListSlotEnd = 0xFFFF;
// Field reference cells of the normal form: operand 0 is {u16 table id (or
// slot, or query position), u16 field position, u8 data type, u8 0, u16
// description word (117 and 129)}; 52 and 131 add the subscript's cell.
constexpr bool rcIsFieldReference(int opcode) {
  return opcode == 34 || opcode == 130 || opcode == 117 || opcode == 129 || opcode == 52 || opcode == 131;
}

// Ordinary cell head: the length slots (one per operand) follow from byte 2.
struct CellHead {
  uint8_t type;
  uint8_t opcode;
};
// Extended cell head; 16-bit operand offsets from the cell start follow.
struct ExtendedCellHead {
  uint8_t type;
  uint8_t marker;  // kOpExtended
  uint8_t reserved2;
  uint8_t operandCount;
  uint16_t opcode;
  uint16_t length;
};
static_assert(sizeof(CellHead) == 2 && sizeof(ExtendedCellHead) == 8);
KV_RC_AT(ExtendedCellHead, operandCount, 3); KV_RC_AT(ExtendedCellHead, opcode, 4);
KV_RC_AT(ExtendedCellHead, length, 6);

// The operand count of every operator, the one column both the compiler
// (when it builds cells) and the evaluator read; -1 for the numbers that
// are no operator (57 and 205).
namespace rcode_detail {
struct CountRange {
  int first, last, count;
};
inline constexpr CountRange kOperandCountRanges[] = {
    {0, 3, 2},     {4, 5, 1},     {6, 7, 2},     {8, 8, 1},     {9, 9, 2},     {10, 10, 1},
    {11, 18, 2},   {19, 19, 1},   {20, 21, 2},   {22, 22, 3},   {23, 23, 1},   {24, 24, 3},
    {25, 25, 2},   {26, 30, 1},   {31, 31, 2},   {32, 32, 3},   {33, 38, 1},   {39, 39, 2},
    {40, 40, 3},   {41, 42, 1},   {43, 43, 0},   {44, 44, 2},   {45, 46, 1},   {47, 47, 2},
    {48, 50, 1},   {51, 52, 2},   {53, 53, 1},   {54, 54, 0},   {55, 55, 1},   {56, 56, 2},
    {58, 58, 0},   {59, 64, 1},   {65, 65, 2},   {66, 66, 1},   {67, 70, 0},   {71, 72, 1},
    {73, 77, 0},   {78, 82, 1},   {83, 84, 3},   {85, 85, 2},   {86, 93, 1},   {94, 94, 3},
    {95, 96, 1},   {97, 97, 0},   {98, 99, 5},   {100, 103, 2}, {104, 104, 0}, {105, 105, 2},
    {106, 106, 1}, {107, 107, 2}, {108, 111, 1}, {112, 114, 0}, {115, 115, 2}, {116, 116, 3},
    {117, 117, 1}, {118, 120, 2}, {121, 121, 1}, {122, 122, 2}, {123, 123, 0}, {124, 124, 3},
    {125, 125, 0}, {126, 126, 2}, {127, 127, 1}, {128, 128, 0}, {129, 130, 1}, {131, 131, 2},
    {132, 132, 1}, {133, 133, 2}, {134, 136, 1}, {137, 137, 0}, {138, 138, 2}, {139, 139, 1},
    {140, 140, 2}, {141, 141, 0}, {142, 143, 1}, {144, 144, 2}, {145, 145, 3}, {146, 146, 4},
    {147, 147, 3}, {148, 148, 4}, {149, 149, 1}, {150, 150, 2}, {151, 151, 10}, {152, 152, 1},
    {153, 155, 0}, {156, 157, 1}, {158, 158, 4}, {159, 159, 1}, {160, 160, 0}, {161, 163, 1},
    {164, 165, 2}, {166, 166, 3}, {167, 168, 1}, {169, 170, 2}, {171, 173, 1}, {174, 174, 2},
    {175, 175, 3}, {176, 176, 2}, {177, 177, 3}, {178, 178, 2}, {179, 179, 3}, {180, 180, 0},
    {181, 181, 4}, {182, 183, 3}, {184, 184, 1}, {185, 186, 3}, {187, 187, 0}, {188, 188, 2},
    {189, 189, 1}, {190, 190, 2}, {191, 191, 3}, {192, 192, 2}, {193, 193, 3}, {194, 194, 1},
    {195, 195, 0}, {196, 196, 1}, {197, 197, 0}, {198, 198, 1}, {199, 199, 0}, {200, 200, 2},
    {201, 201, 3}, {202, 202, 2}, {203, 204, 0}, {206, 206, 1}, {207, 207, 0}, {208, 210, 1},
    {211, 211, 3}, {212, 213, 1}, {214, 214, 4}, {215, 215, 2}, {216, 217, 3}, {218, 221, 1},
    {222, 222, 0}, {223, 225, 1}, {226, 227, 2}, {228, 228, 3}, {229, 230, 1}, {231, 231, 4},
    {232, 232, 0}, {233, 233, 2}, {234, 235, 1}, {236, 236, 3}, {237, 239, 0}, {240, 240, 1},
    {241, 241, 7}, {242, 242, 5}, {243, 243, 2}, {244, 244, 1}, {245, 245, 4}, {246, 248, 3},
    {249, 249, 8}, {250, 250, 9}, {251, 256, 0}, {257, 257, 1}, {258, 258, 3}, {259, 259, 1},
};
constexpr std::array<int8_t, kOperatorCount> operandCounts() {
  std::array<int8_t, kOperatorCount> counts{};
  for (auto& c : counts) c = -1;
  for (const auto& r : kOperandCountRanges)
    for (int op = r.first; op <= r.last; ++op) counts[static_cast<size_t>(op)] = static_cast<int8_t>(r.count);
  return counts;
}
}  // namespace rcode_detail
inline constexpr std::array<int8_t, kOperatorCount> kRcOperandCounts = rcode_detail::operandCounts();
static_assert(kRcOperandCounts[57] == -1 && kRcOperandCounts[205] == -1);
static_assert(kRcOperandCounts[151] == 10 && kRcOperandCounts[250] == 9 && kRcOperandCounts[259] == 1);

// The operand count of an opcode, -1 when the number is no operator.
constexpr int rcOperandCount(int opcode) {
  return opcode < 0 || opcode >= kOperatorCount ? -1 : kRcOperandCounts[static_cast<size_t>(opcode)];
}
// The header of an ordinary cell: type, opcode and the slots, padded to 4.
constexpr uint32_t rcCellHeadSize(int operandCount) {
  return (2u + 2u * static_cast<uint32_t>(operandCount) + 3u) & ~3u;
}

#undef KV_RC_AT
