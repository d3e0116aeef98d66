// The building blocks of the SQL table statements: the record creation of
// an INSERT (action 57), the generated assignment of a value to a named
// field, the buffer actions of the procedure's blocks, and the condition
// check of procedure-handle tables.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/buffers.h"

// Messages.
inline constexpr int kMsgRecordIterated = 215;
inline constexpr int kMsgTableRefusesCreate = 2142;

inline constexpr int16_t kNodeTableStatement = 20029;
// Buffer action codes.
inline constexpr uint8_t kBufferRelease = 56;
inline constexpr uint8_t kBufferValidate = 61;

// Record creation (node 20029, child 0 the record reference): action 57
// for the buffer; for a database table the innermost undoable block
// becomes the transaction block. 0, or -1 after its message.
int cqTableStmt(ParseNode* statement);
// Record creation of the buffer a reference names (child 0 the name leaf,
// child 1 the database leaf), the operand in the statement's second slot
// when given: node 20029 built over it and compiled by cqTableStmt.
int cmpCompileRecordStmt(ParseNode* reference, ParseNode* operand);
// Builds and compiles "field = value" (table and database leaves
// optional; a field alone is one of the procedure's own variables): the
// resolved field reference, or null.
ParseNode* cqMakeAssign(ParseNode* fieldName, ParseNode* tableName, ParseNode* databaseName, ParseNode* value,
                        bool update);
// The same from names: 0 or -1.
int cqAssignField(const char* fieldName, const char* tableName, ParseNode* databaseName, ParseNode* value,
                  bool update);
// Appends a buffer action (56 release, 61 validate) for the buffer's table
// to the chain, unless the chain already has one that covers it.
void rcwAddRef(const BufferEntry* buffer, SegHandle* chain, uint8_t code);
// Whether a condition on a procedure-handle table is one this system can
// serve: none, one equality of PROC-HANDLE or CURSOR with a field, or an
// AND of two such on different keys. 0 acceptable, -1 otherwise.
int cqCheckCondition(const ParseNode* condition);
