// The statements that act on one record buffer: DELETE (with its delete
// validation), RELEASE, VALIDATE and FIND; and the compile of an expression kept
// as text in the schema, such as a table's delete validation.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/buffers.h"

// Messages.
inline constexpr int kMsgDeleteValidationBad = 713;
inline constexpr int kMsgValidateWorkTable = 906;
inline constexpr int kMsgFindInPhrase = 213;
inline constexpr int kMsgCanFindExclusive = 571;
inline constexpr int kMsgFindInPhraseMarked = 582;
inline constexpr int kMsgFindResultList = 583;
inline constexpr int kMsgFindUseIndexInPhrase = 584;
inline constexpr int kMsgFindLockInPhrase = 585;
inline constexpr int kMsgTableOwnStatement = 2141;
inline constexpr int kMsgCanFindNoError = 5349;

// Statement nodes.
inline constexpr int16_t kNodeDeleteRecord = 20019;
inline constexpr int16_t kNodeReleaseRecord = 20078;
inline constexpr int16_t kNodeValidateRecord = 20092;
inline constexpr int16_t kNodeFindUnique = 20009;  // FIND without a type keyword
inline constexpr int16_t kNodeFindTyped = 20073;   // FIND FIRST, LAST, NEXT, PREV, CURRENT
inline constexpr int16_t kNodeFindStored = 20173;  // the FIND of a table read by its own statement

// Action flags of DELETE, RELEASE and VALIDATE.
inline constexpr uint8_t kBufferActionNoError = 0x01;
inline constexpr uint8_t kBufferActionSql = 0x02;      // DELETE compiled in SQL mode
inline constexpr uint8_t kBufferActionRelease = 0x02;  // always set for RELEASE

// Compile-context flag word: a schema validation text is being compiled.
inline constexpr uint16_t kFlagSqlValidation = 0x0080;

// Compiles node 20019 (action 58), 20078 (56) or 20092 (61) for the buffer
// of its first child: 0, or -1 after its message.
int cqDelete(ParseNode* statement, int noError);
// Compiles a FIND node (20009, 20073, 20173) into the current chain: 0, or
// -1 after its message. The statement dispatcher passes no buffer, no key
// values and 0; CAN-FIND passes the buffer it resolved, its key-value list
// and 1 (existence test: no EXCLUSIVE-LOCK, no NO-ERROR, lock 0 unless
// given).
int cqFind(ParseNode* statement, BufferEntry* buffer, struct ExprParams* keys, int canFind);
// A buffer of a database table (not of a temp-table or work-table
// definition): its changes and exclusive locks make a transaction.
bool cmpDatabaseBuffer(const BufferEntry* buffer);
// Compiles a text fragment as an expression of the wanted type over the
// buffer's table (a SQL search condition in SQL mode; outside it the parse
// fails with the parser's message): the compiled code as cmpGenExprCode
// returns it, or null.
void* cmpCompileTextFragment(const char* text, int wantedType, BufferEntry* buffer, int destination);
// The innermost open block that can be undone, or none.
BlockRecord* cmpInnermostUndoable();
// Whether the buffer reads a table definition without indexes (a work
// table): such a buffer is never validated.
bool cmpBufferWithoutIndexes(const BufferEntry* buffer);
