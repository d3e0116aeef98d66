// The tables, views and column references of a query as the view rewrite
// and CREATE VIEW see them: each FROM table looked up as a table or a view,
// each column reference resolved against them through the meta-schema and
// marked in the substitution list, string constants given back their
// quotes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sql/view_meta.h"
#include "devevoza/support/text.h"

struct SubstList;
struct TableCacheEntry;

enum class VwKind { Select, Insert, Update, Delete };

// One table or view the statement names.
struct VwTable {
  ParseNode* group = nullptr;  // a joined group in place of a table
  ParseNode* nameLeaf = nullptr;
  ParseNode* dbLeaf = nullptr;
  ParseNode* corrLeaf = nullptr;
  const char* name = nullptr;
  const char* database = nullptr;  // logical name of the database holding it
  TableCacheEntry* table = nullptr;
  bool isView = false;
  SchemaRecDescr view{};
};

// What one query specification (or the target of INSERT, UPDATE, DELETE)
// holds for the rewrite.
struct VwQuery {
  VwKind kind = VwKind::Select;
  bool subselect = false;
  bool creating = false;  // CREATE VIEW: table columns are marked too
  ParseNode* statement = nullptr;
  ParseNode* fromList = nullptr;
  std::vector<VwTable> tables;
  ParseNode* where = nullptr;
  ParseNode* selectItems = nullptr;  // 20125, or the "*" field reference
  bool star = false;
  ParseNode* orderBy = nullptr;
  ParseNode* orderWord = nullptr;
  ParseNode* groupBy = nullptr;
  ParseNode* having = nullptr;
  ParseNode* withClause = nullptr;
  ParseNode* distinct = nullptr;
  ParseNode* setList = nullptr;
  ParseNode* values = nullptr;
  ParseNode* columnList = nullptr;
  ParseNode* insertQuery = nullptr;
  std::vector<const char*> whereTexts;
  const char* groupText = nullptr;
  bool expanded = false;
};

enum class VwColumnCheck { None, Read, Write };

inline ParseNode* vwChild(const ParseNode* node, int slot) {
  if (!node || !isInteriorNode(node) || slot >= node->count) return nullptr;
  return node->children[slot];
}
inline const char* vwText(const ParseNode* leaf) {
  if (!leaf || isInteriorNode(leaf)) return nullptr;
  return leafToken(leaf)->text;
}

inline bool vwSameName(const char* a, const char* b) { return a && b && utStrCmpNoCaseTrim(a, b) == 0; }
// The name after the last "." of a qualified column text.
inline std::string vwLastName(const char* text) {
  const char* dot = std::strrchr(text, '.');
  return dot ? dot + 1 : text;
}

// Message 962 for the name with the SQLSTATE of a missing table.
void sqlsmReportMissingTable(const char* name);
// Leaves a qualifier leaf and the "." after it out of the rebuilt text.
void sqlsmEraseQualifier(SubstList* list, ParseNode* leaf);
// The FROM table of a table reference (10116 or 10712) or joined group.
VwTable sqlsmFromTableOf(ParseNode* ref);
// Reads the parts of a query specification or data-change statement.
void sqlsmDescribeQuery(ParseNode* statement, VwQuery& query);
// Finds the table, else the view: 0, or -1 after message 962 or 1025. With
// `viewFirst` a view of the name is looked for first.
int sqlsmFindTableOrView(VwTable& entry, bool viewFirst);
// The privilege of the statement kind on the table or view: 0, or -1
// after message 978.
int sqlsmCheckTablePrivilege(const VwTable& entry, VwKind kind);
// Resolves the field references under the node (not inside sub-queries)
// against the query's tables; a view column is marked for its base text
// (and, when creating a view, a table column for its qualified name). 0,
// or -1 after message 965 or 979.
int sqlsmViewRefs(VwQuery& query, ParseNode* node, SubstList* list, VwColumnCheck check);
// The same for one field reference whose name stands in the slot.
int sqlsmViewRef(VwQuery& query, ParseNode* ref, int nameSlot, SubstList* list, VwColumnCheck check);
// Every string constant under the node is written back in double quotes.
int sqlsmQuoteStrings(ParseNode* node, SubstList* list);
// Each view of the query is replaced in the text by its base-table text
// (its written database qualifier left out). 0, or -1 after a reported
// failure.
int sqlsmNestedViewSubst(SubstList* list, VwQuery& query);
// The last token of a statement: the one before its period.
SourceToken* sqlsmLastStatementToken(SourceToken* first);
// A view's WHERE text for a FROM entry that names the view's one base table
// by a correlation name: its column references named after that name (the
// text itself when there is nothing to rename); null after a reported
// failure (the text does not parse).
const char* sqlsmCorrelatedViewWhere(const char* where, const char* baseTables, const char* correlation);
// Parses a text rebuilt from stored view texts (ending with its own
// period) in buffers of its own, handed out as cmpParseText does. A stored
// text could end the statement early and leave the rest of it (a view's
// WHERE) unread, and an empty one parses into nothing: both are refused
// with message 247 before the parse. The root, or null after a message.
ParseNode* sqlsmParseViewText(const char* text, int16_t root, char** input, TokenRecord* record);
// The field reference an item or expression is made of alone (through
// nodes of one filled slot), or null.
ParseNode* sqlsmPlainColumn(ParseNode* item);
