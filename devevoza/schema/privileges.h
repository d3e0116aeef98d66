// The privilege lists of GRANT and REVOKE: can-do texts in meta-schema
// records, comma-separated entries, each a user name, "!name" (denied),
// "#name" (granted without the grant option) or "*" (everyone). The editor
// rewrites one list for a statement's users; scGrantRevoke edits the lists
// of a table's record and of its columns' records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
int scPrivilegeEdit(std::string& list, const char* const* users, size_t userCount, bool grant, bool grantOption);
// 1 when the user may pass on the privileges of the list: the first entry
// naming the user (or "*") decides; "!" and "#" entries refuse.
int scPrivilegeMayGrant(const char* list, const char* user);

// scGrantRevoke's failures besides -1 (a list refused the edit, message
// 1089 or 1090 given).
inline constexpr int kGrantObjectMissing = -2;  // message 962 given
inline constexpr int kGrantColumnMissing = -3;  // message 965 given

// Edits the privileges of the users (blank-separated, "*" for PUBLIC) on
// the table (or view) of the database, and with UPDATE on the columns
// (blank-separated; null or empty: every column): 0 or a failure above.
// Lists edited before a failure stay edited.
int scGrantRevoke(int database, const char* table, uint16_t privileges, const char* users, const char* columns);
