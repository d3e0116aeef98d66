// Statement entry: a parsed or hand-built SQL statement tree compiled between
// statement markers, the 4GL statement dispatcher the SQL compilers hand
// their generated statements to, the column information of select-list
// expressions, and the generated assignments of check conditions and null
// indicators.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

struct FrameEntry;

// Messages.
inline constexpr int kMsgMarkerWithoutStart = 7;
inline constexpr int kMsgEndWithoutBlock = 197;
inline constexpr int kMsgWholeRecordNeeded = 203;
inline constexpr int kMsgAggregateNotNumeric = 365;
inline constexpr int kMsgSelectNeedsInto = 1202;
inline constexpr int kMsgFrameRefuses = 497;
inline constexpr int kMsgNoDatabaseConnected = 543;
inline constexpr int kMsgEndRoutineNested = 1629;
inline constexpr int kMsgEndRoutineInUnit = 3592;
inline constexpr int kMsgEndRoutineInMain = 3593;
inline constexpr int kMsgExpressionUntyped = 4463;
inline constexpr int kMsgStatementUnknown = 4675;
inline constexpr int kMsgEndCase = 5387;
inline constexpr int kMsgEndCompares = 5388;
inline constexpr int kMsgNotInFunction = 5622;
inline constexpr int kMsgEndProcedureInFunction = 5628;
inline constexpr int kMsgEndFunctionInProcedure = 5629;
inline constexpr int kMsgStatementRefused = 5877;

// Statement marker values.
inline constexpr int16_t kMarkerStart = 1;
inline constexpr int16_t kMarkerEnd = 0;
inline constexpr int16_t kMarkerEndOpen = -4;

// Statement nodes of the SQL dispatch.
inline constexpr int16_t kNodeInsertQuery = 20059;
inline constexpr int16_t kNodeUpdate = 20060;
inline constexpr int16_t kNodeDelete = 20061;
inline constexpr int16_t kNodeInsertValues = 20062;
inline constexpr int16_t kNodeCreateTable = 20064;
inline constexpr int16_t kNodeDrop = 20065;
inline constexpr int16_t kNodeCreateIndex = 20080;
inline constexpr int16_t kNodeCreateView = 20081;
inline constexpr int16_t kNodeGrant = 20082;
inline constexpr int16_t kNodeAlterTable = 20083;
inline constexpr int16_t kNodeCursorStatement = 20120;
inline constexpr int16_t kNodeOpenCursor = 20121;
inline constexpr int16_t kNodeDeclareCursor = 20124;
inline constexpr int16_t kNodeCurrentOf = 20126;
inline constexpr int16_t kNodeQueryExpression = 20207;
inline constexpr int16_t kNodeSelectItem = 20017;
inline constexpr int16_t kNodeSequenceValue = 20515;

// Statement nodes of the dispatcher.
inline constexpr int16_t kNodeBranch = 20005;
inline constexpr int16_t kNodeRecordStatement = 20008;
inline constexpr int16_t kNodeOrdinary = 20011;
inline constexpr int16_t kNodeDefine = 20050;
inline constexpr int16_t kNodeEnd = 20160;

// Aggregate function tokens.
inline constexpr int16_t kTokSum = 1160;
inline constexpr int16_t kTokCount = 1161;
inline constexpr int16_t kTokMax = 1162;
inline constexpr int16_t kTokMin = 1163;
inline constexpr int16_t kTokAvg = 1164;
inline constexpr int16_t kTokNoLabels = 6055;

// Compiles a statement tree between statement markers: 0, or -2.
int cmpCompileSqlStatement(ParseNode* root);
// Appends a statement marker (42): 1 starts a statement and remembers the
// chain, 0 ends it in the current chain, any other value goes to the
// remembered chain.
void cmpEmitBlockMarker(int16_t value);
// The data type, label, format and column label of a select-list
// expression (any out argument may be null): 0, or -1 after the message.
int cmpExprColumnInfo(ParseNode* expression, int* dataType, const char** label, const char** format,
                      const char** columnLabel);
// The check condition of an updatable view on a generated row: 0 at once
// without one pending.
int cmpSqlVarAssign(const char* qualifier, const char* replacement);
// The null-indicator assignments of INTO host variables: 0 or -1.
int cmpSqlIndicatorAssign(ParseNode* values, ParseNode* targets);

// Compiles one statement wrapper: 0; -1 on failure; -20 for a failed
// DEFINE or a refused statement; -30 for a misplaced END.
int smstmt(ParseNode* wrapper, FrameEntry* frame, int callType);
