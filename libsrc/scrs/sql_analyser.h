// The SQL analyser: parses a statement text into a parse tree (sql_tree.h)
// and answers what the cursor library must know about it (its kind, the
// tables, select list and ORDER BY of a SELECT, whether it has WHERE, GROUP
// BY, UNION, set functions or outer joins), and rewrites it by editing the
// tree: the select list, the WHERE clause and the ORDER BY clause get the
// splice marker where the cursor library puts its own text, and the sort
// directions can be reversed. Every rewrite rebuilds the root's text, which
// is then the rewritten statement.
//
// Operations return 0 or a DrvError code: 15 when the tree lacks a node the
// operation needs, 16 when memory runs out, 68 on a syntax error. Parses
// keep their state per call, so any number run at once; the caller
// serialises the calls on one analysis.
#pragma once

#include <cstdint>

#include "scrs/sql_tree.h"
#include "scrs/varray.h"

inline constexpr int SCR_SYNTAX_ERROR = 68;  // 37000

// The splice marker the rewrites leave in the rebuilt text.
inline constexpr char SCR_SPLICE_MARKER[] = "\x01\x01\x01";

// Flags of a SELECT statement.
enum : uint16_t {
  SQLF_WHERE = 0x0002,          // set by SCR_WhereMark
  SQLF_ORDER_BY = 0x0004,
  SQLF_GROUP_BY = 0x0008,
  SQLF_UNION = 0x0010,
  SQLF_TABLES = 0x0020,         // two or more tables in the FROM list
  SQLF_ORDER_NUMBERS = 0x0040,  // an ORDER BY item is a column number (SCR_OrderByGet)
  SQLF_SET_FUNCTION = 0x0080,
  SQLF_OUTER_JOIN = 0x0100,
};

struct SqlAnalysis {
  char* text;          // the statement as analysed, leading white space removed
  char* derivedText;   // after a syntax error: the consumed text and "^"
  char* errorMessage;  // after a syntax error
  SqlTreeNode* root;
  int32_t kind;        // -1 empty; 0 during an analysis or after a failed one
  uint16_t flags;
};

// The empty state (all null, kind -1); clearing frees everything and
// returns to it.
void SCR_AnalysisInit(SqlAnalysis* analysis);
void SCR_AnalysisClear(SqlAnalysis* analysis);

// An analysis that clears itself.
struct ScrScopedAnalysis {
  SqlAnalysis a;
  ScrScopedAnalysis() { SCR_AnalysisInit(&a); }
  ~ScrScopedAnalysis() { SCR_AnalysisClear(&a); }
  ScrScopedAnalysis(const ScrScopedAnalysis&) = delete;
  ScrScopedAnalysis& operator=(const ScrScopedAnalysis&) = delete;
};

// Analyses one statement. A nonzero structureOnly skips the SELECT
// analyses; keepQualifiers goes to SCR_TablesGet. On a syntax error every
// node of the parse is freed and only the error texts are kept.
int SCR_AnalyseSQL(SqlAnalysis* analysis, const char* text, int structureOnly, int keepQualifiers);

// One table of the FROM list; every string is a heap string, never null.
struct SqlTableRef {
  char* qualifier;
  char* owner;
  char* name;
  char* correlation;
};
void SCR_TableRefFree(void* item);  // VArray item destructor
// Appends one SqlTableRef per table reference of the query's FROM list.
int SCR_TablesGet(SqlAnalysis* analysis, VArray* tables, int keepQualifiers);

inline constexpr int SQL_NAME_MAX = 508;
// The five name parts of a column.
enum : int { SQL_NAME_COLUMN, SQL_NAME_TABLE, SQL_NAME_RESERVED1, SQL_NAME_OWNER, SQL_NAME_RESERVED2 };

enum : int32_t {
  SQL_ITEM_ALL = 1,         // the select list is "*"
  SQL_ITEM_TABLE_ALL = 2,   // "table.*": names[SQL_NAME_TABLE] is the table
  SQL_ITEM_EXPRESSION = 3,  // any other expression
  SQL_ITEM_COLUMN = 4,      // a plain column reference, split into its names
};

struct SqlSelectItem {
  int32_t kind;
  char* text;  // the item's whole text (heap; null for kinds 1 and 2)
  char names[5][SQL_NAME_MAX + 1];
};
void SCR_SelectItemFree(void* item);
int SCR_SelectListGet(SqlAnalysis* analysis, VArray* items);

struct SqlOrderItem {
  char* text;  // the column reference's text (heap; null for a number)
  char names[5][SQL_NAME_MAX + 1];
  int32_t columnNumber;  // set when the item is a number
  int32_t descending;
  // Completed by the cursor library: whether the item is a key column, and
  // the column's SQL type, size and decimal digits.
  int32_t isKey;
  int16_t sqlType;
  int64_t columnSize;
  int16_t decimalDigits;
};
void SCR_OrderItemFree(void* item);
int SCR_OrderByGet(SqlAnalysis* analysis, VArray* items);

// The caller's column record for SCR_OrderByNumbersResolve.
struct SqlColumnText {
  const char* text;
  int32_t ordinal;
};
// Replaces every numeric ORDER BY item by the text of the column record
// with that ordinal.
int SCR_OrderByNumbersResolve(SqlAnalysis* analysis, const VArray* columns);

int SCR_SelectListMark(SqlAnalysis* analysis);
int SCR_WhereMark(SqlAnalysis* analysis);
int SCR_OrderByMark(SqlAnalysis* analysis);
int SCR_OrderByReverse(SqlAnalysis* analysis);
