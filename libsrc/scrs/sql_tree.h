// The parse tree of the SQL analyser. Every interior node carries a text
// template in which the three bytes 0xFF 0x01 n stand for the text of its
// child n, so the statement text is rebuilt from the tree after any node's
// text or template was edited: the cursor library rewrites SQL by editing
// the tree, never by printing SQL of its own.
//
// Every walk, release and rebuild works with explicit stacks on the heap:
// the lists of a statement are left-deep (an IN list of 100 000 values is a
// chain 100 000 nodes deep), and no statement may exhaust the host thread's
// stack.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "scrs/varray.h"

struct SqlTreeNode {
  SqlTreeNode* firstChild;   // null for a leaf
  SqlTreeNode* nextSibling;  // next child of the same parent
  int32_t kind;              // SqlNodeKind
  int32_t childCount;
  int32_t visitCount;        // scratch of the walks that need one
  // A leaf's token text. An interior node's rebuilt text: the root's after
  // SCR_TreeTextBuild; any other interior node's is made on demand by
  // tree_Text (null until then), so a rebuild stays linear in the text.
  char* text;
  char* tmpl;  // an interior node's template; null for a leaf
};

// Node kinds (what the parser builds; see sql_parser.y for the templates).
enum SqlNodeKind : int32_t {
  SQLN_OTHER_STATEMENT = 0,
  SQLN_SET_FUNCTION_NAME = 1,
  SQLN_QUANTIFIER = 2,
  SQLN_ARGUMENTS = 3,
  SQLN_ASSIGNMENT = 4,
  SQLN_ASSIGNMENTS = 5,
  SQLN_BETWEEN = 6,
  SQLN_HEX = 7,
  SQLN_BIT = 8,
  SQLN_ALIAS = 9,
  SQLN_COLUMN_NAME = 10,
  SQLN_COLUMN_REF = 11,
  SQLN_COLUMN_LIST = 12,
  SQLN_COMPARISON_OP = 13,
  SQLN_COMPARISON = 14,
  SQLN_CORRELATION = 15,
  SQLN_CURSOR_NAME = 16,
  SQLN_DATE_TOKEN = 17,
  SQLN_POSITIONED_DELETE = 18,
  SQLN_SEARCHED_DELETE = 19,
  SQLN_PARAMETER = 20,
  SQLN_ESCAPE_TOKEN = 21,
  SQLN_EXISTS = 22,
  SQLN_EXPRESSION = 23,
  SQLN_FACTOR = 24,
  SQLN_FUNCTION_NAME = 25,
  SQLN_IN = 26,
  SQLN_INNER = 27,
  SQLN_INSERT = 28,
  SQLN_PARENTHESISED_TABLE = 29,
  SQLN_JOIN_KIND = 30,
  SQLN_LIKE = 31,
  SQLN_LITERAL = 32,
  SQLN_NULL_TEST = 33,
  SQLN_DATE_ESCAPE = 34,
  SQLN_DATETIME_LITERAL = 35,
  SQLN_ESCAPE_OPEN = 36,
  SQLN_ESCAPE_CLOSE = 37,
  SQLN_OUTER_JOIN_ESCAPE = 38,
  SQLN_FUNCTION_ESCAPE = 39,
  SQLN_TIME_ESCAPE = 40,
  SQLN_TIMESTAMP_ESCAPE = 41,
  SQLN_SET_QUANTIFIER = 42,
  SQLN_AS = 43,
  SQLN_DIRECTION = 44,
  SQLN_INSERT_COLUMNS = 45,
  SQLN_NAMED_TABLE = 46,
  SQLN_GROUP_BY_OPTION = 47,
  SQLN_HAVING_OPTION = 48,
  SQLN_LIKE_ESCAPE = 49,
  SQLN_ORDER_BY_OPTION = 50,
  SQLN_OUTER = 51,
  SQLN_UNION_OPTION = 52,
  SQLN_TOP = 53,
  SQLN_WHERE_OPTION = 54,
  SQLN_ORDER_BY = 55,
  SQLN_OUTER_JOIN = 56,
  SQLN_OWNER = 57,
  SQLN_LIKE_PATTERN = 58,
  SQLN_PREDICATE = 59,
  SQLN_PRIMARY = 60,
  SQLN_BRACE_STATEMENT = 61,
  SQLN_JOINED_TABLE = 62,
  SQLN_QUALIFIER = 63,
  SQLN_QUALIFIER_PART = 64,
  SQLN_QUANTIFIED = 66,
  SQLN_FUNCTION_CALL = 67,
  SQLN_CONDITION = 68,
  SQLN_SEARCHED_CASE = 69,
  SQLN_SEARCHED_WHENS = 70,
  SQLN_SEARCHED_WHEN = 71,
  SQLN_QUERY = 72,
  SQLN_SELECT_LIST = 73,
  SQLN_SELECT = 74,
  SQLN_SELECT_ITEM = 75,
  SQLN_SET_FUNCTION = 76,
  SQLN_SIMPLE_CASE = 77,
  SQLN_SIMPLE_WHENS = 78,
  SQLN_SIMPLE_WHEN = 79,
  SQLN_SORT_ITEM = 80,
  SQLN_SORT_LIST = 81,
  SQLN_OUTER_JOIN_COMPARISON = 84,
  SQLN_SUBQUERY = 85,
  SQLN_TABLE_EXPRESSION = 86,
  SQLN_TABLE_PART = 87,
  SQLN_TABLE_NAME = 88,
  SQLN_TABLE_REF = 89,
  SQLN_FROM_LIST = 90,
  SQLN_TERM = 91,
  SQLN_TIME_TOKEN = 92,
  SQLN_TIMESTAMP_TOKEN = 93,
  SQLN_UNION = 94,
  SQLN_UNSIGNED_INTEGER = 95,
  SQLN_POSITIONED_UPDATE = 96,
  SQLN_SEARCHED_UPDATE = 97,
  SQLN_IN_VALUE = 98,
  SQLN_IN_VALUES = 99,
  SQLN_INSERT_SOURCE = 100,
  SQLN_WHERE = 101,
};

// A leaf with a copy of the text; null when memory runs out.
SqlTreeNode* tree_Leaf(int32_t kind, const char* text);
// An interior node with a copy of the template and the children in order
// (their sibling links are set; the last child's is left as it was); null
// when memory runs out (the children are untouched then).
SqlTreeNode* tree_Node(int32_t kind, const char* tmpl,
                       std::initializer_list<SqlTreeNode*> children = {});
// Frees one node with its text and template (not its children).
void tree_NodeFree(SqlTreeNode* node);
// Frees the tree hanging at *slot (children and following siblings) and
// clears the slot.
void tree_Free(SqlTreeNode** slot);

// Replace a node's text or template by a copy: 0, or 16 when memory runs out.
int tree_SetText(SqlTreeNode* node, const char* text);
int tree_SetTemplate(SqlTreeNode* node, const char* tmpl);

// A visitor returns 0 to end the walk of the current sibling chain, nonzero
// to descend into the node's children and go on with its next sibling.
using TreeVisitor = int (*)(SqlTreeNode* node, void* context);
// Walks the sibling chain that starts at node, each node before its
// children; the result is the visitor's last result.
int tree_Walk(SqlTreeNode* node, TreeVisitor visitor, void* context);
// The visitor on node alone and, when it answers nonzero, its children.
int tree_WalkFrom(SqlTreeNode* node, TreeVisitor visitor, void* context);

// The first node of the kind in pre-order over node, its descendants and
// its following siblings (and theirs); null when none. With a barrier kind,
// a node of that kind ends the search of its chain.
SqlTreeNode* tree_FindKind(SqlTreeNode* node, int32_t kind);
SqlTreeNode* tree_FindKindBarrier(SqlTreeNode* node, int32_t kind, int32_t barrier);
// Appends (as SqlTreeNode*) every node of the kind among node and its
// descendants, in pre-order: 0, or 16 when memory runs out. With a barrier
// kind, a node of that kind ends the search of its chain.
int tree_CollectKind(SqlTreeNode* node, VArray* nodes, int32_t kind);
int tree_CollectKindBarrier(SqlTreeNode* node, VArray* nodes, int32_t kind, int32_t barrier);

// Rebuilds the root's text from the templates and leaves and forgets every
// other interior node's text (tree_Text makes it again on demand): 1, or 0
// for a null root or when memory runs out.
int SCR_TreeTextBuild(SqlTreeNode* root);
// The node's text: a leaf's token text, an interior node's text as its
// template expands now (kept until the next rebuild). Null when memory runs
// out.
const char* tree_Text(SqlTreeNode* node);
