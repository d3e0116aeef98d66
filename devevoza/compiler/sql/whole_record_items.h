// A whole record named where an I/O or assignment statement expects its
// field list (DISPLAY customer, UPDATE customer EXCEPT balance, the column
// list of an INSERT without one): the record expanded into one item per
// field of its table, in the order of the table's field records.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

struct FrameEntry;

// Messages.
inline constexpr int kMsgExceptTooLong = 1495;
inline constexpr int kMsgExceptNotWholeRecord = 1496;
inline constexpr int kMsgRecordWithoutFields = 570;

// Node codes of the statements and items it reads.
inline constexpr int16_t kNodeExceptList = 20153;
inline constexpr int16_t kNodeFieldItem = 20557;

// The most fields an EXCEPT list may name.
inline constexpr int kExceptFieldsMax = 50;

// Results of cqWholeRecordItems.
inline constexpr int kWholeRecordDone = 0;
inline constexpr int kWholeRecordNotThisForm = -1;
inline constexpr int kWholeRecordFailed = -5;

// Offers the statement whose field list (child 0) holds one item: when the
// item names a table (not a variable or a field), the statement's items
// are the table's fields. With `collect` given only the list is built:
// *collect becomes a node whose children are field references, one per
// field in field-record order (arrays as whole fields), none of the
// EXCEPT list; the caller resolves them where the table is in scope.
// Without it the record's buffer is found (a transient one for the
// statements that need none) and its fields resolved against it; a
// statement taking input into a table without fields gives 570.
// kWholeRecordDone, kWholeRecordFailed after a reported error, or
// kWholeRecordNotThisForm when the statement does not name a whole record.
int cqWholeRecordItems(ParseNode* statement, FrameEntry* frame, ParseNode** collect, int frameChainFlag);

// A field reference (20025) to the field of the table, the database name
// leaf optional: field name in slot 1, table in slot 2, database in slot 6;
// not yet resolved.
ParseNode* cqRecordFieldRef(const char* fieldName, ParseNode* tableName, ParseNode* databaseName);
