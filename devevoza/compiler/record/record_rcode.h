// The r-code of a record phrase: the iteration record of each record, the
// loop action and its companion, the direct fetch and FIND CURRENT actions,
// the sort action with its BY record, the sort record, the key-value list
// and the Ecode of the WHERE and second conditions. The record-phrase
// compiler decides; these routines write what it decided.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/rcode/rcode_layout.h"

struct BufferEntry;
struct ParamItem;
struct QueryEntry;

// Iteration record flags.
inline constexpr uint8_t kIterSortOwner = 0x01;
inline constexpr uint8_t kIterSortWritten = 0x02;
inline constexpr uint8_t kIterSingle = 0x04;  // no keyword, FIRST or LAST, or fetched directly
inline constexpr uint8_t kIterSortPending = 0x08;
inline constexpr uint8_t kIterSortOwnerMode = 0x10;
inline constexpr uint8_t kIterNoSort = 0x20;
inline constexpr uint8_t kIterOuterJoin = 0x40;

// Flag bytes of the loop and companion actions as the record readers take
// them: 36 the bracket block and a procedure table, 37 the NO-LOCK and
// backward-walk bits.
inline constexpr uint8_t kFindProcedureTable = 0x02;
inline constexpr uint8_t kFindCallerAsked = 0x10;
inline constexpr uint8_t kFindBracketBuilt = 0x08;
inline constexpr uint8_t kWalkNoLockRead = 0x01;
inline constexpr uint8_t kWalkNoLock = 0x02;
inline constexpr uint8_t kWalkBackward = 0x04;
inline constexpr uint8_t kWalkPhraseFlag = 0x10;
// FIND CURRENT of a procedure table.
inline constexpr uint8_t kFindCurrentProcedureTable = 0x80;
// The head flag a FIND in mode 0 sets.
inline constexpr uint8_t kActionModeZero = 0x02;

inline constexpr int kByEntriesMax = 16;

// FIND type keywords.
inline constexpr int16_t kTokFindFirst = 6222;
inline constexpr int16_t kTokFindLast = 6223;
inline constexpr int16_t kTokFindNext = 6015;
inline constexpr int16_t kTokFindPrev = 2380;
inline constexpr int16_t kTokFindCurrent = 6424;
// A unique find: a second match makes it ambiguous.
inline constexpr uint8_t kFindUniqueMatch = 0x20;

// Messages.
inline constexpr int kMsgFindNoIndex = 212;
inline constexpr int kMsgFindWalkInExistenceTest = 3465;
inline constexpr int kMsgWhereNotLogical = 223;
inline constexpr int kMsgByFieldUnreadable = 233;
inline constexpr int kMsgBySubscriptRange = 3315;

// A new iteration record chained at the end of `chain`: ordinal from 1,
// sort index -1.
RecordPhraseNode* cqNewIterationRecord(SegHandle* chain, int ordinal, uint8_t flags);
// A new 56-byte action of the code appended to the chain.
FetchSpec* cqNewAction(SegHandle* chain, uint8_t code);

// The WHERE code of a record into the action (nothing for no condition or
// one the bracket covers entirely): 0, or -10 after a message.
int cmpCompileWherePart(ParseNode* condition, BufferEntry* buffer, FetchSpec* action);
// The outer join's condition on the joined record, at 42: 0 or -10.
int cmpCompileSecondCondition(ParseNode* condition, BufferEntry* buffer, FetchSpec* action);
// The precompiled key values into the action's key-value list: 0.
int cmpCopyKeyComponents(FetchSpec* action, const ParamItem* keys, QueryEntry* query);

// The direct fetch (code 60) of a record whose bracket is an equality on
// RECID or ROWID, or the index fetch of a single record: 0 or -1.
int cqFindAction(SegHandle* chain, BufferEntry* buffer, int indexResult, int mode, int lock,
                 ParseNode* condition, const ParamItem* keys, int callerFlag);
// The FIND action of a type keyword (FIRST, LAST, NEXT, PREV; 0 a unique
// find) through the buffer's chosen index and its bracket, with the WHERE
// code the bracket leaves: 0 or -1. The buffer's block notes the index it
// navigates by.
int cqEmitFindAction(SegHandle* chain, int16_t keyword, BufferEntry* buffer, int mode, int lock,
                     ParseNode* condition, const ParamItem* keys, int callerFlag);
// FIND CURRENT (code 70): 0 or -1.
int cqFindCurrentAction(SegHandle* chain, BufferEntry* buffer, int mode, int lock);

// The sort action (code 74) of the BY list on the iteration record: the
// number of BY expressions compiled, or -1. Entries served by index order
// (negative node codes) are restored and left out.
int cqSortAction(ParseNode* byList, RecordPhraseNode* iteration, int sortIndex);
// The sort record of the block for the buffers marked for the sort: 0 or -1.
int cqSortRecord(ParseNode* byList, RecordPhraseNode* iteration, bool sortNeeded, QueryEntry* query,
                 BufferEntry* const* buffers, int bufferCount);
