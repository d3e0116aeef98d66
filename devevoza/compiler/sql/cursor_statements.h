// The cursor statements: DECLARE keeps a cursor record in the embedded-SQL
// session's cursor list and compiles its query; OPEN, FETCH, CLOSE and the
// positioned UPDATE and DELETE compiled later, each in a procedure of its
// own, find that record by name and compile against what it remembers.
#pragma once

#include <cstdint>

#include "devevoza/compiler/sql/sql_compilers.h"

struct ParseNode;

// Messages.
inline constexpr int kMsgCursorDeclaredTwice = 1205;
inline constexpr int kMsgCursorNotUpdatable = 1207;
inline constexpr int kMsgCursorOtherTable = 1208;
inline constexpr int kMsgCursorUndeclared = 1209;
inline constexpr int kMsgCursorNotCompiled = 1210;
inline constexpr int kMsgCursorForClause = 1757;
inline constexpr int kMsgCursorReadOnly = 1758;
inline constexpr int kMsgCursorOtherBlock = 3783;
inline constexpr int kMsgFetchTargetNotVariable = 4300;
inline constexpr int kMsgFetchTargetNotField = 4301;
inline constexpr int kMsgCursorNameTooLong = 5430;

inline constexpr int kCursorNameMax = 32;

// Statement nodes of the cursor statements (under 20120).
inline constexpr int16_t kNodeFetchCursor = 20122;
inline constexpr int16_t kNodeCloseCursor = 20123;

// Operations of the cursor action (37).
inline constexpr int16_t kCursorOpLook = 0;
inline constexpr int16_t kCursorOpOpen = 1;
inline constexpr int16_t kCursorOpClose = 2;
inline constexpr int16_t kCursorOpUse = 3;
inline constexpr int16_t kCursorOpDeclare = 4;

// SQL-compile flags the DECLARE reads.
inline constexpr int kSqlCompileRedeclare = 0x1;
inline constexpr int kSqlCompileDeclareOnly = 0x20000;

// The embedded-SQL session's statement option asking for a materialised result.
inline constexpr int32_t kEsqlOptionMaterialise = 0x1;

// DECLARE, OPEN, FETCH, CLOSE and positioned UPDATE and DELETE: see
// sql_compilers.h (sqlsmCursorStmt).

// The declared cursor of that name (case and trailing blanks ignored), or
// null. Operation kCursorOpLook only looks; any other reports 1209 with the
// name when there is none, else appends a cursor action of that operation
// to the current chain.
SqlCursorDecl* sqlsmFindCursor(const char* name, int16_t operation);
// Moves what the query compile of a DECLARE left in the cursor into the
// cursor pool: the query, work-table and update-table names and the
// statement action live in the compile's own storage, which is gone once
// the procedure is finished, while the cursor is read by later compiles.
void sqlsmKeepCursorQuery(SqlCursorDecl* cursor);
// For 0 the name itself; otherwise a copy in the cursor pool followed by
// "-" and the letter whose code is the number plus 64 (1 gives "-A").
const char* sqlsmSuffixName(int number, const char* name);
// A FROM list (20058) over the cursor's tables, as the parser writes one.
ParseNode* sqlsmCursorFromList(const SqlCursorDecl* cursor);
// Appends a copy of the cursor's statement action (131) to the current
// chain: 0, or -1 after 1210 when its DECLARE compiled no query here.
int sqlsmReopenAction(const SqlCursorDecl* cursor);
// The advance of the cursor's generated query with one generated variable
// per select item (action 130), the variables' references in `variables`:
// 0, or -1 (after 1210 when this procedure holds no such query).
int sqlsmFetchCursorVars(const SqlCursorDecl* cursor, ParseNode* selectList, ParseNode** variables);
// CLOSE of the cursor's generated query and, when it reads a work table,
// the release of that table (action 125 value 32; buffer -1 when the
// buffer cannot be found): 0, or -1.
int sqlsmCloseCursorQuery(const SqlCursorDecl* cursor);
// The INTO part of a FETCH: each target (a field reference, alone or with
// its indicator) assigned the generated variable of its position, then
// the null indicators: 0, or -1 after 1206, 4301 or 4300.
int sqlsmFetchInto(ParseNode* targets, ParseNode* variables);
