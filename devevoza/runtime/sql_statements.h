// The small statements the SQL compiler emits around its generated
// queries: the session's list of open cursors (37), GRANT and REVOKE (30),
// the sorted value lists of comparisons with a list (40), the SQL mode word
// (42) and the SQL control statement (125). The lists and the mode word
// themselves are in sorted_value_list.h.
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

// ---- Privilege lists -------------------------------------------------------------

inline constexpr int kMsgGrantObjectMissing = 962;
inline constexpr int kMsgGrantColumnMissing = 965;
inline constexpr int kMsgRevokeFirstUser = 1089;
inline constexpr int kMsgGrantNotAllowed = 1090;

// Privilege word of GRANT and REVOKE.
inline constexpr uint16_t kPrivUpdate = 0x01;
inline constexpr uint16_t kPrivDelete = 0x02;
inline constexpr uint16_t kPrivInsert = 0x04;
inline constexpr uint16_t kPrivSelect = 0x08;
inline constexpr uint16_t kPrivGrant = 0x10;
inline constexpr uint16_t kPrivGrantOption = 0x20;
inline constexpr uint16_t kPrivAll = 0x40;

// Edits a privilege list for GRANT (`grant`) or REVOKE of the users (a
// list of names, "*" for PUBLIC): 0 with the new list in `list`, or -1
// after message 1089 (REVOKE of the list's first user).
int rnPrivilegeEdit(std::string& list, const char* const* users, size_t userCount, bool grant, bool grantOption);
// 1 when the user may pass on the privileges of the list: the first entry
// naming the user (or "*") decides; "!" and "#" entries refuse.
int rnPrivilegeMayGrant(const char* list, const char* user);

// ---- Value lists, SQL mode and SQL control ----------------------------------------

inline constexpr int kMsgSqlControlError = 4392;
inline constexpr int kMsgSqlControlFailed = 5147;

int rnValueListStmt(CompiledStatement* statement);
int rnSqlModeStmt(CompiledStatement* statement);
int rnSqlControlStmt(CompiledStatement* statement);

// The NUL-ended text at an Acode handle when it ends inside its segment;
// none otherwise.
const char* rnAcodeText(uint16_t handle);
