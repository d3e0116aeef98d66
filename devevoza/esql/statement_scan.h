// The embedded-SQL statement scanner: before a dynamic statement is
// compiled, its text is copied into the form the 4GL compiler reads
// (operators set apart, numbers typed by their spelling, the statement
// period at the end) and classified.
#pragma once

#include <cstddef>
#include <string>

// Statement codes: the code of the statement's first keyword.
inline constexpr int kStmtAlter = 1;
inline constexpr int kStmtCreate = 2;
inline constexpr int kStmtDrop = 3;
inline constexpr int kStmtRevoke = 4;
inline constexpr int kStmtGrant = 5;
inline constexpr int kStmtDeclare = 6;
inline constexpr int kStmtOpen = 7;
inline constexpr int kStmtFetch = 8;
inline constexpr int kStmtClose = 9;
inline constexpr int kStmtInsert = 10;
inline constexpr int kStmtSelect = 11;
inline constexpr int kStmtDelete = 12;
inline constexpr int kStmtUpdate = 13;

// The flags word of a scanned statement.
inline constexpr int kScanInsert = 1;
inline constexpr int kScanDefinition = 2;  // ALTER, CREATE, DROP, REVOKE, GRANT
inline constexpr int kScanDeclare = 4;
inline constexpr int kScanFetch = 8;
inline constexpr int kScanPositionedDelete = 16;
inline constexpr int kScanQuery = 64;  // SELECT, DELETE, UPDATE, INSERT with a SELECT
inline constexpr int kScanPositionedUpdate = 256;
inline constexpr int kScanSchema = 2048;  // CREATE SCHEMA AUTHORIZATION
inline constexpr int kScanRefused = -1;

// Caller flags.
inline constexpr int kScanSelectNotAllowed = 0x1;
inline constexpr int kScanSelectNeedsNoInto = 0x2;

// Messages of the scanner.
inline constexpr int kMsgScanLeadByteAtEnd = 546;
inline constexpr int kMsgScanOpenClose = 1250;
inline constexpr int kMsgScanSelectWithoutInto = 1489;
inline constexpr int kMsgScanSelectNotAllowed = 1690;
inline constexpr int kMsgScanNoStatement = 1691;
inline constexpr int kMsgScanNotAStatement = 1244;
inline constexpr int kMsgScanCursorName = 2592;
inline constexpr int kMsgScanExponentRange = 2924;

// Scans the NUL-terminated statement at *input into *out (on the temporary
// stack) and moves *input to where the scan stopped. The flags word, or -1
// after a message. For kScanSchema the output is a chain of segments, each a
// 32-bit offset from its own start to the next segment (0 for the last)
// followed by a NUL-terminated text: the authorization name, then each
// schema element statement with its period.
int esqlScanStatement(char** out, const char** input, int callerFlags, int* statementCode);

// Copies the number at `in` to `out`, spelled so that the compiler reads it
// with its type: the input characters consumed, or -1 after a message.
int esqlScanNumber(const char* in, std::string& out);
// Applies the exponent at `in` ("e" or "E", sign, digits) to the number at
// the end of `out`: the characters consumed, or -1 after message 2924 for
// an exponent outside -32768..32767.
int esqlScanExponent(std::string& out, const char* in);
// Past WHERE CURRENT: copies " OF " and replaces a declared cursor's name by
// the name of the statement that declared it (the input then moves past the
// name; otherwise the main scan copies it). *mark is the output position of
// the name. 0, or -1 after message 2592 for a name that is not a word.
int esqlScanCursorRef(const char** input, std::string& out, size_t* mark);
