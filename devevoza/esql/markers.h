// The compiler's calls into the embedded-SQL layer while it compiles the
// statement of the current request's current item: every ? parameter
// marker becomes an input host variable typed from its context ("esqli"
// and the item's input count), the result columns get their descriptor
// area, and a cursor name of a cursor statement maps to the cursor's
// internal name.
#pragma once

#include <cstdint>

#include "devevoza/esql/sqlda.h"

struct ParseNode;

// Messages of marker typing.
inline constexpr int kMsgMarkerUntyped = 3601;
inline constexpr int kMsgMarkerBetweenBoth = 3602;
inline constexpr int kMsgMarkerNoTypingRule = 7;
inline constexpr int kMsgMarkerFunctionCount = 573;
inline constexpr int kMsgMarkerFunctionNoArgument = 227;
inline constexpr int kMsgMarkerFunctionOneOrThree = 3400;
inline constexpr int kMsgMarkerWhenOperator = 3397;
inline constexpr int kMsgMarkerDataType = 1281;

// A typing step's failure (after its message).
inline constexpr int kMarkerTypingFailed = 246;
// The data type of a bare marker whose type is still open.
inline constexpr int kMarkerBare = 12;

// Types the markers of a compiled INSERT (20062), UPDATE (20060), DELETE
// (20061) or query (20007, 20038) statement and binds each into the current
// item's input list in ordinal order: 0, or -1 after a message (3601 when
// a marker is left without a type).
int esqlTypeMarkers(ParseNode* root);
// The compiler's call for a compiled statement: the markers typed and bound
// (esqlTypeMarkers), then the bound variables declared to the compile
// (their DEFINE statements, from the first bound marker's on) and each
// marker rewritten into a resolved reference to its variable. 0, or -1
// after a message (3601 when a marker is left).
int esqlBindMarkers(ParseNode* root);
// Binds one marker (the node or a single-child chain down to its ? leaf)
// with the data type (1 to 5) and decimals: 0; 1 after message 1281 with
// 32 for another data type.
int esqlBindMarker(ParseNode* node, int dataType, int decimals);
// The ? leaf of a bare marker (the node or a single-child chain down to
// it) that no binding has named yet, or null.
ParseNode* esqlMarkerLeaf(ParseNode* node);
// The data type and decimals of the field or variable a reference (20025)
// names, resolving it first when the compiler has not: 0, or -1 after the
// resolution's message.
int esqlMarkerFieldType(ParseNode* reference, int* dataType, int* decimals);
// Rewrites a bound marker (the node or a single-child chain down to its
// two-child node, whose second child is the leaf the binding named) into a
// reference to the variable of that name and resolves it: 0, or -1 after
// the resolution's message.
int esqlMarkerToVariable(ParseNode* marker);
// Nonzero when a numbered ? leaf remains under the node (the record slot
// of a field reference is not a node and is not looked at).
int esqlHasMarker(const ParseNode* node);

// A descriptor area of `count` entries for the current item's result
// columns, from the current request's item pool (entry and used counts
// both `count`); it becomes the item's described area. Null when no
// request is being compiled.
Sqlda* esqlNewSqlda(int count);
// The 18-character name of the first open cursor (of a request that is not
// a positioned statement) whose full name matches the name in its first 18
// characters; otherwise the name itself.
const char* esqlCursorAlias(const char* name);
