// Assignments: the assignment item that describes one target (buffer or
// variable record, field position, element, type, value code), the checks
// that a target may be updated, the ASSIGN statement and the single
// generated assignment.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/rcode/rcode_layout.h"

// Messages.
inline constexpr int kMsgBufferMissing = 93;
inline constexpr int kMsgFrameFieldTarget = 211;
inline constexpr int kMsgSubscriptNotAllowed = 369;
inline constexpr int kMsgTableNotUpdatable = 2154;
inline constexpr char kMsgBlobUpdate[] = "Update of BLOB type field not supported";

// Node codes.
inline constexpr int16_t kNodeAssign = 20014;
inline constexpr int16_t kNodeAssignItem = 20022;

// Assignment item flags.
inline constexpr uint16_t kItemHasValue = 0x0001;
inline constexpr uint16_t kItemTarget = 0x0008;
inline constexpr uint16_t kItemFrameValue = 0x0100;
inline constexpr uint16_t kItemByPosition = 0x2000;
inline constexpr uint16_t kItemSpecial = 0x4000;
// The special-target kind of an OUTPUT or INPUT-OUTPUT item (no flag).
inline constexpr int16_t kSpecialOutput = 4;
inline constexpr int16_t kSpecialAttribute10 = 10;
// The end item's reference word.
inline constexpr int16_t kItemEndReference = -20001;
// I/O action option bit: assignment items.
inline constexpr uint8_t kIoAssignments = 4;

// Compiles one ASSIGN item (children: 0 target, 2 value, 3 OUTPUT mark)
// into the item: 0, or -1 after its message.
int cqAssignItem(ParseNode* node, AssignmentItem* item, IoAction* action, bool byPosition);
// Fills the target part of the item from a resolved reference: 0 or -1.
int cqFieldEntry(AssignmentItem* item, const FieldRefRecord* reference, bool subscriptAllowed);
// Whether the referenced field may be updated here: 0, or -1 after its
// message; a database field marks the enclosing transaction block.
int cqCheckFieldUpdate(const FieldRefRecord* reference);
// One assignment as an action of its own ('U' with the update flag, else
// 'V' finished): 0 or -1.
int cqEmitAssign(ParseNode* assignment, bool update, bool noError);
// ASSIGN (node 20014), its names resolved: one action for all its items,
// appended to the current chain; an ASSIGN with no item compiled gives no
// action. 0 or -1.
int cmpIoStatement(ParseNode* statement, bool noError);
// Finishes an assignment action: '#' without items, '$' when every target
// is a variable record or a table entry that needs no record update, else
// it stays 'V'.
void cmpFinishIoEntry(IoAction* action);
