// The small statements the SQL compiler emits around its generated
// queries: the session's list of open cursors (37), the privilege lists of
// GRANT and REVOKE (30), the sorted value lists of comparisons with a list
// (40), the SQL mode word (42), the SQL control statement (125) and the
// aliases (44, 45). The lists and the mode word themselves are in
// sorted_value_list.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CompiledStatement;

// ---- Open cursors --------------------------------------------------------------

inline constexpr int kMsgCursorNotOpen = 1210;
inline constexpr int kMsgCursorAlreadyOpen = 1358;
inline constexpr size_t kCursorNameMax = 35;

// The cursor-state statement's operations.
inline constexpr int16_t kCursorOpen = 1;
inline constexpr int16_t kCursorClose = 2;
inline constexpr int16_t kCursorUse = 3;
inline constexpr int16_t kCursorImplicitClose = 4;

// One operation on the session's list of open cursors: 0, or -1111 after
// message 1358 (OPEN of an open cursor) or 1210 (CLOSE or use of one that
// is not open). Names compare without case, trailing blanks ignored.
int rnCursorState(const char* name, int16_t operation);
// Removes the first entry of the name (the cursor-close routine's step).
void rnCursorStateRemove(const char* name);
// Forgets every entry (a session that starts over, and tests).
void rnCursorStatesReset();
int rnCursorStateStmt(CompiledStatement* statement);

// ---- GRANT and REVOKE --------------------------------------------------------------

// The privileges of the statement's users on its table (and columns),
// edited in the meta-schema of the table's database (the session's first
// database when the name carries none): 0, or -1111 after the message
// (962 and 965 with their SQLSTATEs).
int rnPrivilegeStmt(CompiledStatement* statement);
// The name check (32): 0 when the name is free in its meta-schema table,
// -1111 after message 1217 (with SQLSTATE S0001 when the session asks for
// the states of existing objects, else 42000) when it is taken.
int rnNameCheckStmt(CompiledStatement* statement);
// The user check (31): 0 when the database is connected with that user
// id (without case, trailing blanks ignored), else -1111 after message 1139.
int rnUserCheckStmt(CompiledStatement* statement);

// ---- Value lists, SQL mode and SQL control ----------------------------------------

inline constexpr int kMsgSqlControlError = 4392;
inline constexpr int kMsgSqlControlFailed = 5147;

int rnValueListStmt(CompiledStatement* statement);
int rnSqlModeStmt(CompiledStatement* statement);
int rnSqlControlStmt(CompiledStatement* statement);
// CREATE ALIAS (44) and DELETE ALIAS (45) of a connected database: 0, or
// -1111 after message 305 or 322 (the database is not connected).
int rnCreateAliasStmt(CompiledStatement* statement);
int rnDeleteAliasStmt(CompiledStatement* statement);

// The NUL-ended text at an Acode handle when it ends inside its segment;
// none otherwise.
const char* rnAcodeText(uint16_t handle);

// ---- Message texts --------------------------------------------------------------------------

// The text of a message statement, built from its chain of items: each
// expression item's display text followed by a NUL (empty when it has no
// value or cannot be shown), except that a text ending in a newline runs
// on into the next one. The buffer always ends with a NUL.
inline constexpr size_t kMessageTextRoom = 3000;
struct MessageText {
  char text[kMessageTextRoom];
  size_t end;  // the current end: the bytes used
};
// 0, or -1 when an item lies outside its segment.
int rnMessageTextBuild(uint16_t firstItem, MessageText* out);
