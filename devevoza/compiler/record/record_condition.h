// The conditions of one record of a record phrase: the key constant, the ON
// condition of an outer join, WHERE, the OF join and the USING list become
// one condition tree (two for an outer join), and the WHERE walk turns the
// comparisons of the record's fields with values that do not depend on the
// record into the term tree index selection works on. The condition itself
// stays whole: it is the WHERE code, less what the published bracket covers.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/sem/field_refs.h"

struct BufferEntry;
struct FieldRefRecord;
struct ExprParams;

// Condition node codes and leaves.
inline constexpr int16_t kNodeSearchCondition = 20039;
// The OR and AND levels (kNodeOrLevel, kNodeAndLevel) are the name
// resolution's.
inline constexpr int16_t kNodeValueWrapper = 20048;
inline constexpr int16_t kNodeKeywordPhrase = 20516;
inline constexpr int16_t kLeafOr = 6068;
inline constexpr int16_t kLeafAnd = 6002;
inline constexpr int16_t kTokRecid = 6133;
inline constexpr int16_t kTokRowid = 3960;
inline constexpr int16_t kTokMatches = 1115;
inline constexpr int16_t kTokLike = 6398;
inline constexpr int16_t kLeafYes = 981;

// Slots of a record node and of its options node.
inline constexpr int kRecordOptions = 2, kRecordKeyConstant = 3;
inline constexpr int kOptionWhere = 0, kOptionOf = 2, kOptionUsing = 3, kOptionJoin = 6, kOptionOn = 7;

// Evaluation classes of an expression node: evaluable against the record,
// and evaluated only once the record is read.
inline constexpr uint8_t kClassRecord = 2, kClassRecordKey = 8;
inline constexpr uint8_t kClassAfterRead = 4 | 32;

// The field-entry flag of the RECID side of a join.
inline constexpr uint16_t kFieldRefRecidSide = 0x2;

inline constexpr int kJoinEqualities = 16;
inline constexpr int kContainsTerms = 16;

// Messages.
inline constexpr int kMsgOuterJoinNoOn = 4173;
inline constexpr int kMsgContainsTerms = 3530;
inline constexpr int kMsgKeyValueMismatch = 223;
inline constexpr int kMsgContainsNoElement = 1688;
inline constexpr int kMsgUsingOtherBuffer = 636;
inline constexpr int kMsgUsingTooMany = 3529;
inline constexpr int kMsgKeyNoPrimary = 469;
inline constexpr int kMsgKeyNoComponents = 11;
inline constexpr int kMsgOfAmbiguous = 446;
inline constexpr int kMsgOfNoRelation = 230;
inline constexpr int kMsgOfNotReadable = 233;

// Results of cmpRecordCondition.
inline constexpr int kConditionFailed = -1;
inline constexpr int kConditionCheckFailed = -10;

// The conditions of a record node: 0, -1 after a reported error, -10 when
// the semantic check failed. The main condition is null when the record
// has none; the second is an outer join's condition on the joined record.
// Values free of the record are parked in the key-value list `keys`.
int cmpRecordCondition(ParseNode* record, BufferEntry* buffer, ExprParams* keys, ParseNode** mainCondition,
                       ParseNode** secondCondition, ParseNode** lockKeyword);
// The parts of the record node combined into the main and the second
// condition, unchecked: 0, or -1 after a message.
int cqCombineConditions(ParseNode* record, BufferEntry* buffer, ParseNode** mainCondition,
                        ParseNode** secondCondition, ParseNode** lockKeyword);
// The walk of a checked main condition, its CONTAINS terms numbered from
// 1: 0, or -10 (a failed walk, more than 16 CONTAINS terms).
int cqWalkRecordCondition(ParseNode** condition, BufferEntry* buffer);
// Adds the node's terms and groups to the parent, or to the buffer's term
// tree without one: 0 or -1.
int cqWhereWalk(ParseNode** condition, BufferEntry* buffer, TermGroup* parent, int insideOr);
// The RECID (7) or ROWID (13) pseudo-field of the buffer's table.
FieldRefRecord* cqRecidPseudoField(BufferEntry* buffer, int token);
// One join comparison B = A (the USING form when `usingEquality`).
ParseNode* cqJoinEquality(ParseNode* fieldA, ParseNode* fieldB, int usingEquality);
// Rewrites the side of a join comparison that names the "-recid" field as
// a RECID reference of its table.
void cqRecidJoinTerm(ParseNode* comparison);
// Swaps a comparison's operands and mirrors its operator (LT and GT, LE and
// GE; EQ and NE stay); a BEGINS comparison is left as it is.
void cqSwapComparison(ParseNode* comparison);
// The equalities that join the record with the record the OF reference
// names: 0, or -1 after a message.
int cqOfJoin(ParseNode* ofReference, BufferEntry* buffer, ParseNode** equalities, int* count);
// The same between two buffers: through the unique indexes whose
// components both tables hold, else through a "-recid" field.
int cqOfJoinBuffers(BufferEntry* buffer, BufferEntry* other, ParseNode** equalities, int* count);
// The USING equalities of the list (at most 16): 0, or -1 after a message.
int cqUsingCondition(ParseNode* usingList, BufferEntry* buffer, ParseNode** equalities, int* count);
// The key constant's comparison with the last component of the primary
// index: 0, or -1 after a message.
int cqKeyConstantCondition(BufferEntry* buffer, ParseNode* value, ParseNode** comparison);
