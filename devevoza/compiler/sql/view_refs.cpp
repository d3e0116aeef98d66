// The tables, views and column references of a query (see view_refs.h).
#include "devevoza/compiler/sql/view_refs.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/schema_lookup.h"
#include "devevoza/compiler/sql/view_messages.h"
#include "devevoza/compiler/sql/view_text.h"
#include "devevoza/runtime/can_do.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/heap.h"

namespace {

constexpr int16_t kVrJoinedGroup = 20552;
constexpr int16_t kVrWhere = 20540;
constexpr int16_t kVrSubquery = 20057;
constexpr int16_t kVrDistinct = 10072;
constexpr int16_t kVrPeriod = '.';

int32_t missingTableState() {
  return (cmpScanSettings().sqlCompileFlags & kSqlFlagSyntax37000) ? kSqlStateS0002 : kSqlState42000;
}

// ---- Column references ---------------------------------------------------------------------

// A table or view that holds a referenced column, and the column's record.
struct ColumnHit {
  VwTable* table = nullptr;
  SchemaRecDescr viewColumn{};
  FieldInfo field{};
};

// Whether the table or view holds the column.
bool tableHasColumn(VwTable& table, const char* column, ColumnHit& hit) {
  hit.table = &table;
  if (table.isView) {
    const char* database = table.database;
    return smReadSchemaRec(kMetaViewColTable, table.name, column, &hit.viewColumn, &database) == 0;
  }
  DbCacheEntry* db = table.table->schema;
  return db && scFieldRead(db, column, table.table->recordId, &hit.field, 0) == kFindFound;
}

// The entry of the view column, shared by every reference to it.
int viewColumnEntry(SubstList* list, const VwTable& table, const char* column, const std::string& text) {
  int index = 1;
  for (SubstEntry* entry = list->head; entry; entry = entry->next, ++index)
    if (entry->text && vwSameName(entry->table, table.name) && vwSameName(entry->column, column) &&
        vwSameName(entry->database, table.database) && text == entry->text)
      return index;
  SubstEntry* entry = sqlsmAppendEntry(list, &index);
  if (!entry) return -1;
  std::snprintf(entry->table, sizeof entry->table, "%s", table.name);
  std::snprintf(entry->column, sizeof entry->column, "%s", column);
  std::snprintf(entry->database, sizeof entry->database, "%s", table.database ? table.database : "");
  cmpFoldCaseInPlace(entry->database);
  entry->text = sessCopyCompile(text.c_str());
  return index;
}

// The entry of a table column of a view being created: it is written as
// its table's (or correlation's) qualified name and recorded as a column
// the view refers to.
int tableColumnEntry(SubstList* list, const VwTable& table, const char* column) {
  int index = 1;
  for (SubstEntry* entry = list->head; entry; entry = entry->next, ++index)
    if (!entry->text && vwSameName(entry->table, table.name) && vwSameName(entry->column, column) &&
        vwSameName(entry->correlation, vwText(table.corrLeaf) ? vwText(table.corrLeaf) : ""))
      return index;
  SubstEntry* entry = sqlsmAppendEntry(list, &index);
  if (!entry) return -1;
  std::snprintf(entry->table, sizeof entry->table, "%s", table.name);
  std::snprintf(entry->column, sizeof entry->column, "%s", column);
  std::snprintf(entry->correlation, sizeof entry->correlation, "%s", vwText(table.corrLeaf) ? vwText(table.corrLeaf) : "");
  std::snprintf(entry->database, sizeof entry->database, "%s", table.database ? table.database : "");
  cmpFoldCaseInPlace(entry->database);
  return index;
}

// The text that stands for a view column: its base-column text, named
// after the FROM entry's correlation name when the view has one base table
// (an INSERT names the bare column).
std::string baseColumnText(const VwTable& table, const SchemaRecDescr& column, VwKind kind) {
  const char* base = column.text4 ? column.text4 : column.text3 ? column.text3 : "";
  if (kind == VwKind::Insert) return vwLastName(base);
  const char* corr = vwText(table.corrLeaf);
  const bool oneBase = table.view.text4 && !std::strchr(table.view.text4, ',');
  if (corr && oneBase && std::strpbrk(base, "+-*/( ") == nullptr) return std::string(corr) + "." + vwLastName(base);
  return base;
}

int checkColumnPrivilege(const ColumnHit& hit, const char* column, VwColumnCheck check) {
  bool granted = true;
  if (check == VwColumnCheck::Write)
    granted = hit.table->isView ? canDoMatch(hit.viewColumn.lists[1], nullptr, hit.table->database) == 1
                                : hit.field.canWrite != 0;
  else if (check == VwColumnCheck::Read && !hit.table->isView)
    granted = hit.field.canRead != 0;
  if (granted) return 0;
  msgn(kMsgNoColumnPrivilege, {column});
  sqlSetState(kSqlState42000, 0);
  return -1;
}

// ---- Tables and views by name -------------------------------------------------------

// The table of the name: 1 found, 0 none, -1 after message 1025.
int findNamedTable(VwTable& entry) {
  const char* written = vwText(entry.dbLeaf);
  DbCacheEntry* db = nullptr;
  if (written) {
    db = dbFindNameGlobal(written);
  } else {
    const char* logical = nullptr;
    const int slot = smResolveSchemaDb(kMetaFileTable, entry.name, &logical);
    if (slot == -2) return -1;
    db = slot >= 0 ? dbFindNameGlobal(logical) : nullptr;
  }
  entry.table = nullptr;
  if (!db || scFindTable(db, entry.name, &entry.table, 0, kFindVisible) != kFindFound || !entry.table) {
    entry.table = nullptr;
    return 0;
  }
  entry.database = db->logicalName;
  return 1;
}

// The view of the name: 1 found, 0 none, -1 after message 1025.
int findNamedView(VwTable& entry) {
  const char* written = vwText(entry.dbLeaf);
  if (written && !dbFindNameGlobal(written)) return 0;
  const char* database = written;
  const int found = smReadSchemaRec(kMetaView, entry.name, nullptr, &entry.view, &database);
  if (found == -2) return -1;
  if (found != 0) return 0;
  entry.isView = true;
  entry.database = database;
  return 1;
}

}  // namespace

// ---- Messages and markers --------------------------------------------------------------

void sqlsmReportMissingTable(const char* name) {
  msgn(kMsgTableMissing, {name});
  sqlSetState(missingTableState(), 0);
}

// Leaves out a qualifier leaf and the "." that follows it in the text.
void sqlsmEraseQualifier(SubstList* list, ParseNode* leaf) {
  const char* text = vwText(leaf);
  if (!text) return;
  sqlsmMarkToken(list, text, ViewMarkKind::Erase, 0);
  const SourceToken* next = leafToken(leaf) + 1;
  if (next->code == kVrPeriod && next->text) sqlsmMarkToken(list, next->text, ViewMarkKind::Erase, 0);
}

int sqlsmFindTableOrView(VwTable& entry, bool viewFirst) {
  int found = viewFirst ? findNamedView(entry) : findNamedTable(entry);
  if (found == 0) found = viewFirst ? findNamedTable(entry) : findNamedView(entry);
  if (found < 0) return -1;
  if (found > 0) return 0;
  sqlsmReportMissingTable(entry.name);
  return -1;
}

// The privilege of the statement kind on the table or view; 0, or -1 after
// message 978.
int sqlsmCheckTablePrivilege(const VwTable& entry, VwKind kind) {
  static constexpr uint8_t kTableBits[] = {kPermRead, kPermCreate, kPermWrite, kPermDelete};
  static constexpr int kViewLists[] = {0, 2, 1, 3};  // fields 8, 10, 9, 11
  const int k = static_cast<int>(kind);
  const bool granted = entry.isView ? canDoMatch(entry.view.lists[kViewLists[k]], nullptr, entry.database) == 1
                                    : (entry.table->permissions & kTableBits[k]) != 0;
  if (granted) return 0;
  msgn(kMsgNoTablePrivilege, {entry.name});
  sqlSetState(kSqlState42000, 0);
  return -1;
}

// ---- Query parts and their references -------------------------------------------------

VwTable sqlsmFromTableOf(ParseNode* ref) {
  VwTable entry;
  if (ref && ref->code == kVrJoinedGroup) {
    entry.group = ref;
    return entry;
  }
  entry.nameLeaf = vwChild(ref, 0);
  entry.dbLeaf = vwChild(ref, 1);
  entry.corrLeaf = vwChild(ref, 2);
  entry.name = vwText(entry.nameLeaf);
  return entry;
}

// Reads the parts of a query specification or data-change statement.
void sqlsmDescribeQuery(ParseNode* statement, VwQuery& query) {
  query.statement = statement;
  ParseNode* first = vwChild(statement, 0);
  const int16_t code = first ? first->code : 0;
  if (code == kNodeUpdate || code == kNodeDelete) {
    query.kind = code == kNodeUpdate ? VwKind::Update : VwKind::Delete;
    query.fromList = first;
    ParseNode* name = vwChild(vwChild(first, 0), 0);
    query.tables.push_back(sqlsmFromTableOf(name));
    // The statement checks move the WHERE clause into the target's entry,
    // where a FROM entry keeps its own.
    query.where = vwChild(statement, 1);
    if (!query.where || query.where->code != kVrWhere) query.where = vwChild(vwChild(first, 0), 2);
    if (query.where && query.where->code != kVrWhere) query.where = nullptr;
    query.setList = vwChild(statement, 4);
    return;
  }
  if (code == kNodeInsertValues || code == kNodeInsertQuery) {
    query.kind = VwKind::Insert;
    query.fromList = first;
    query.tables.push_back(sqlsmFromTableOf(vwChild(first, 0)));
    query.columnList = vwChild(first, 2);
    if (code == kNodeInsertValues) query.values = vwChild(first, 1);
    else query.insertQuery = vwChild(vwChild(first, 1), 0);
    return;
  }
  query.fromList = first;
  ParseNode* items = vwChild(vwChild(vwChild(statement, 4), 0), 0);
  query.selectItems = items;
  ParseNode* only = vwChild(items, 0);
  query.star = items && items->count == 1 && only && only->code == kNodeFieldReference &&
               vwText(vwChild(only, 1)) && std::strcmp(vwText(vwChild(only, 1)), "*") == 0;
  ParseNode* tail = vwChild(statement, 1);
  if (tail && tail->code == kVrDistinct) {
    query.distinct = tail;
    query.orderBy = vwChild(statement, 7);
    query.orderWord = vwChild(statement, 9);
    query.groupBy = vwChild(statement, 10);
    query.having = vwChild(statement, 11);
    query.withClause = vwChild(statement, 5);
  } else {
    query.orderBy = vwChild(tail, 4);
    query.orderWord = vwChild(tail, 9);
    query.groupBy = vwChild(tail, 6);
    query.having = vwChild(tail, 7);
    query.withClause = vwChild(tail, 3);
  }
  for (int i = 0; first && i < first->count; ++i) {
    ParseNode* entry = first->children[i];
    if (!entry) continue;
    query.tables.push_back(sqlsmFromTableOf(vwChild(entry, 0)));
    query.where = vwChild(entry, 2);
  }
}

// Resolves one field reference against the query's tables and marks a view
// column for its base text. 0, or -1 after a reported failure.
int sqlsmViewRef(VwQuery& query, ParseNode* ref, int nameSlot, SubstList* list, VwColumnCheck check) {
  ParseNode* nameLeaf = vwChild(ref, nameSlot);
  const char* column = vwText(nameLeaf);
  if (!column || std::strcmp(column, "*") == 0) return 0;
  ParseNode* qualifierLeaf = nameSlot == 1 ? vwChild(ref, 2) : nullptr;
  ParseNode* dbLeaf = nameSlot == 1 ? vwChild(ref, 6) : nullptr;
  const char* qualifier = vwText(qualifierLeaf);
  if (qualifier && strncasecmp(qualifier, "sql-", 4) == 0) return 0;
  std::vector<ColumnHit> hits;
  bool anyCandidate = false;
  for (VwTable& table : query.tables) {
    if (qualifier && !vwSameName(table.name, qualifier) && !vwSameName(vwText(table.corrLeaf), qualifier)) continue;
    if (vwText(dbLeaf) && table.database && !vwSameName(vwText(dbLeaf), table.database)) continue;
    anyCandidate = true;
    ColumnHit hit;
    if (tableHasColumn(table, column, hit)) hits.push_back(hit);
  }
  // In a sub-select a name may belong to an outer query, which the
  // statement compiler resolves; only the statement's own query is judged
  // here.
  const bool own = !query.subselect;
  if (hits.empty()) {
    if (qualifier && anyCandidate) {
      msgn(kMsgColumnMissing, {column, qualifier});
      sqlSetState(kSqlStateS0022, 0);
      return -1;
    }
    if (qualifier && own) {
      msgn(kMsgQualifierNotInFrom, {qualifier});
      return -1;
    }
    // A name of no FROM table must be one of the procedure's variables (a
    // host variable).
    if (!qualifier && own && !query.tables.empty() && !cmpFindVariable(column)) {
      msgn(kMsgNameUnknown, {column});
      return -1;
    }
    return 0;
  }
  if (hits.size() > 1 && !qualifier) {
    if (!own) return 0;
    msgn(kMsgColumnAmbiguous, {column, hits[0].table->name, hits[1].table->name});
    return -1;
  }
  const ColumnHit& hit = hits[0];
  if (checkColumnPrivilege(hit, column, check) < 0) return -1;
  if (!hit.table->isView && !query.creating) return 0;
  const int index = hit.table->isView
                        ? viewColumnEntry(list, *hit.table, column, baseColumnText(*hit.table, hit.viewColumn, query.kind))
                        : tableColumnEntry(list, *hit.table, column);
  if (index < 0) return -1;
  sqlsmMarkToken(list, column, ViewMarkKind::Replace, index);
  sqlsmEraseQualifier(list, qualifierLeaf);
  sqlsmEraseQualifier(list, dbLeaf);
  return 0;
}

// Walks an expression or list for field references, not into sub-queries.
int sqlsmViewRefs(VwQuery& query, ParseNode* node, SubstList* list, VwColumnCheck check) {
  if (!node || !isInteriorNode(node)) return 0;
  if (node->code == kVrSubquery) return 0;
  if (node->code == kNodeFieldReference) return sqlsmViewRef(query, node, 1, list, check);
  for (int i = 0; i < node->count; ++i)
    if (sqlsmViewRefs(query, node->children[i], list, check) < 0) return -1;
  return 0;
}

// Every string constant under the node is written back in double quotes.
int sqlsmQuoteStrings(ParseNode* node, SubstList* list) {
  if (!node) return 0;
  if (!isInteriorNode(node)) {
    if ((node->code == kTokString || node->code == kTokUntranslatable) && leafToken(node)->text &&
        !sqlsmTokenMark(list, leafToken(node)->text))
      return sqlsmAddTextEntry(list, leafToken(node)->text) < 0 ? -1 : 0;
    return 0;
  }
  for (int i = 0; i < node->count; ++i)
    if (sqlsmQuoteStrings(node->children[i], list) < 0) return -1;
  return 0;
}

int sqlsmNestedViewSubst(SubstList* list, VwQuery& query) {
  for (VwTable& table : query.tables) {
    if (!table.isView) continue;
    if (sqlsmReplaceToken(list, table.name, table.view.text4 ? table.view.text4 : "") < 0) return -1;
    sqlsmEraseQualifier(list, table.dbLeaf);
  }
  return 0;
}

SourceToken* sqlsmLastStatementToken(SourceToken* first) {
  SourceToken* token = first;
  while (token[1].code != 0) ++token;
  if (token != first && (token->code == kVrPeriod || token->code == ';')) --token;
  return token;
}

namespace {

constexpr int16_t kVrSearchConditionRoot = 20039;

// Marks the references of a view's condition for the FROM entry's
// correlation name: unqualified ones get it, ones qualified by the base
// table have it in its place.
int correlateRefs(ParseNode* node, SubstList* list, const char* baseTable, const char* correlation) {
  if (!node || !isInteriorNode(node) || node->code == kVrSubquery) return 0;
  if (node->code == kNodeFieldReference) {
    const char* column = vwText(vwChild(node, 1));
    const char* qualifier = vwText(vwChild(node, 2));
    if (!column || vwText(vwChild(node, 6))) return 0;
    if (!qualifier) return sqlsmReplaceToken(list, column, (std::string(correlation) + "." + column).c_str()) < 0 ? -1 : 0;
    if (vwSameName(qualifier, baseTable)) return sqlsmReplaceToken(list, qualifier, correlation) < 0 ? -1 : 0;
    return 0;
  }
  for (int i = 0; i < node->count; ++i)
    if (correlateRefs(node->children[i], list, baseTable, correlation) < 0) return -1;
  return 0;
}

}  // namespace

const char* sqlsmCorrelatedViewWhere(const char* where, const char* baseTables, const char* correlation) {
  if (!where || !baseTables || !correlation || std::strchr(baseTables, ',')) return where;
  std::string baseTable = vwLastName(baseTables);
  while (!baseTable.empty() && baseTable.back() == ' ') baseTable.pop_back();
  const std::string text = std::string(where) + " . ";
  TokenRecord record{};
  char* input = nullptr;
  ParseNode* tree = sqlsmParseViewText(text.c_str(), kVrSearchConditionRoot, &input, &record);
  if (!tree) return nullptr;
  SubstList* list = sqlsmNewSubstList();
  const char* result = nullptr;
  if (correlateRefs(tree, list, baseTable.c_str(), correlation) == 0 && sqlsmQuoteStrings(tree, list) == 0) {
    const SourceToken* last = sqlsmLastStatementToken(record.tokens);
    std::string rebuilt = sqlsmViewText(record.tokens[0].text, last->text + std::strlen(last->text), list, nullptr,
                                        nullptr, 1);
    while (!rebuilt.empty() && rebuilt.back() == ' ') rebuilt.pop_back();
    result = sessCopyCompile(rebuilt.c_str());
  }
  utHeapFree(input);
  utHeapFree(record.tokens);
  utHeapFree(record.attrs);
  return result;
}

namespace {

bool blankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a statement end (a period or semicolon followed by white space,
// outside quotes) comes before the text's own final one; null when none.
const char* earlyStatementEnd(const char* text) {
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
      continue;
    }
    if (*p == '"' || *p == '\'') {
      quote = *p;
      continue;
    }
    if ((*p != '.' && *p != ';') || (p[1] && !blankByte(p[1]))) continue;
    const char* rest = p + 1;
    while (*rest && blankByte(*rest)) ++rest;
    if (*rest) return p;
  }
  return nullptr;
}

bool blankStatement(const char* text) {
  for (const char* p = text; *p; ++p)
    if (!blankByte(*p) && *p != '.' && *p != ';') return false;
  return true;
}

}  // namespace

ParseNode* sqlsmParseViewText(const char* text, int16_t root, char** input, TokenRecord* record) {
  if (const char* early = earlyStatementEnd(text)) {
    msgn(kMsgSyntaxError, {early});
    return nullptr;
  }
  if (blankStatement(text)) {
    msgn(kMsgSyntaxError, {text});
    return nullptr;
  }
  return cmpParseText(text, root, false, input, record, true);
}

ParseNode* sqlsmPlainColumn(ParseNode* item) {
  while (item && isInteriorNode(item) && item->code != kNodeFieldReference) {
    ParseNode* only = nullptr;
    for (int i = 0; i < item->count; ++i)
      if (item->children[i]) {
        if (only) return nullptr;
        only = item->children[i];
      }
    item = only;
  }
  return item && isInteriorNode(item) && item->code == kNodeFieldReference ? item : nullptr;
}
