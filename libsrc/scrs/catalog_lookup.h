// What the cursor library learns from the back end's catalog operations,
// run on the context's auxiliary statement A: the exact qualifier, owner and
// name of every table a statement names, the columns of those tables, and
// which table column each select-list item stands for.
//
// Catalog results are read whole and the auxiliary statement's cursor is
// closed at once: a back end that commits in autocommit only while no
// cursor of the connection is open must not be kept in a transaction by a
// lookup.
#pragma once

#include <cstdint>
#include <string>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "scrs/sql_analyser.h"

struct CursorContext;
struct CatalogArgs;

// One column: five name parts (column, table, correlation, owner,
// qualifier), its SQL type (0 until described), size, decimal digits (only
// for NUMERIC and DECIMAL) and its 1-based place in the ORDER BY list.
enum : int { KEY_COLUMN, KEY_TABLE, KEY_CORRELATION, KEY_OWNER, KEY_QUALIFIER };
struct KeyColumn {
  char names[5][SQL_NAME_MAX + 1];
  int16_t sqlType;
  int32_t columnSize;
  int16_t decimalDigits;
  uint8_t orderByPosition;
};

// A table column or select-list column: a KeyColumn and its kind
// (SQL_ITEM_* of the analyser: 1 "*", 2 "table.*", 3 expression, 4 column).
struct ScrColumnEntry {
  KeyColumn column;
  int32_t kind;
  char* text;  // an expression's whole text (heap), else null
};
void scs_ColumnEntryFree(void* item);  // VArray item destructor

// Copies a text into a name part, cut on a character boundary.
void scs_NameSet(char (&part)[SQL_NAME_MAX + 1], const std::string& text);

// A text cell of a catalog result in any narrow or wide representation as
// UTF-8 (at most 508 characters' worth of bytes; fixed-width text loses its
// padding). NULL gives an empty text and *isNull. 15 for a non-text cell.
int scs_CellText(const Dataset& data, int32_t row, int column, std::string* text, bool* isNull);
// An integer cell; 15 for a cell of another type. NULL gives 0 and *isNull.
int scs_CellInt(const Dataset& data, int32_t row, int column, int64_t* value, bool* isNull);

// Auxiliary statement A, allocated on first need: 0 or the back end's code
// (15 when it allocates none).
int scs_AuxReady(CursorContext* context);

using CatalogOp = int (*)(BackendHandle, const CatalogArgs*);
// Runs a catalog operation on auxiliary statement A and reads its result
// into rows (fetched in blocks of 10; only the first block when firstBlock),
// then closes the auxiliary cursor. 0 or the failing call's code.
int scs_CatalogRead(CursorContext* context, CatalogOp op, const CatalogArgs& args, bool firstBlock,
                    Dataset* rows);

// Resolves every table entry (SqlTableRef) against the catalog: 0, 10
// (42S02, posted on the statement), 97 (IM918) or the back end's code.
int scs_p_GetTblDescs(CursorContext* context, VArray* tables);
// Appends one ScrColumnEntry per column of each table (long columns left out
// when skipLong). 15 for a table without columns.
int scs_p_GetTblColDescs(CursorContext* context, const VArray* tables, bool skipLong,
                         VArray* out);
// Appends one entry per select-list column ("*" and "table.*" spelled out
// from the catalog). The analyser's select list (SqlSelectItem) is handed
// back in *items when asked for, else freed.
int scs_p_SelectColsGet(CursorContext* context, VArray* out, VArray** items = nullptr);
// The column's name for generated SQL: alone with one table, else after its
// correlation name, or owner and table name.
std::string scs_QualifiedName(const KeyColumn& column, int tableCount);
