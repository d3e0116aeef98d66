// The work temp-table of a query whose result is materialised before it is
// delivered (ORDER BY on select-list columns, GROUP BY, DISTINCT, UNION): a
// NEW SHARED NO-UNDO temp-table "sql-tt<n>" with one field "sqlfld<i>" per
// select-list item and, for a sort order, the index "sqlworki" over the
// sort columns; the query then reads the work table.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/field_refs.h"

// Messages.
inline constexpr int kMsgSortItemNotColumn = 3607;
inline constexpr int kMsgSortColumnMissing = 4464;

// Node codes of the work table's definition.
inline constexpr int16_t kNodeWorkFieldList = 20523;
inline constexpr int16_t kNodeWorkIndexList = 20524;
inline constexpr int16_t kNodeWorkIndex = 20525;
inline constexpr int16_t kNodeWorkIndexField = 20526;

// Defines the work table for the select list (and the sort list, when one
// is given), then makes the caller's FROM node read it and its select list
// the work fields. The DEFINE node, or null after a message.
ParseNode* sqlsmMakeWorkTable(ParseNode** from, ParseNode** selectList, ParseNode* sortList, int sortFlags);
// One work-field definition (node 20052) for select item `number` (1-based),
// or null when the item's column information cannot be had.
ParseNode* sqlsmWorkFieldDef(int number, ParseNode* item);
// The index "sqlworki" over the sort list's columns: 1, or -1 after 4464.
int sqlsmWorkIndex(ParseNode** index, ParseNode* sortList, ParseNode* selectList);
// The name leaf of the work field a sort item stands for, or null (after
// 969 for a position out of range, after 3607 for an item without a column
// reference; none when no select item matches).
ParseNode* sqlsmSortKeyColumn(ParseNode* sortItem, ParseNode* selectList);
// A resolved reference to a work field (table name leaf optional), or null
// after name resolution's message.
ParseNode* sqlsmWorkFieldRef(ParseNode* tableName, ParseNode* fieldName);
// The field-reference record of one of the procedure's own variables, or
// of a temp-table field when the reference names the table (child 1 the
// field, child 2 the table): null when there is none, without a message.
FieldRefRecord* sqlsmResolveLocalField(ParseNode* reference);
// Replaces each select item that reads a whole array field (no subscript)
// by one item per element, subscripts 1 to the extent, each named after
// the field and its element: 0, or -1 (after 3626 for a name over 32
// characters, or name resolution's message).
int sqlsmExpandArrayItems(ParseNode* selectList);
