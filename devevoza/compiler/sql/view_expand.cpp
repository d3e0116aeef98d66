// The view rewrite of SELECT, INSERT, searched UPDATE and DELETE (see
// view_expand.h). Every change goes into the substitution list's marker
// table; the statement's tokens stay as the scanner left them until the
// text is rebuilt and parsed again.
#include "devevoza/compiler/sql/view_expand.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/schema_lookup.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/view_messages.h"
#include "devevoza/compiler/sql/view_meta.h"
#include "devevoza/compiler/sql/view_text.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/runtime/can_do.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/text.h"

namespace {

constexpr int16_t kVwQuerySpec = 20038;
constexpr int16_t kVwFromList = 20058;
constexpr int16_t kVwFromEntry = 10090;
constexpr int16_t kVwJoinedGroup = 20552;
constexpr int16_t kVwJoinMember = 20554;
constexpr int16_t kVwJoinKind = 20551;
constexpr int16_t kVwRightJoin = 20548;
constexpr int16_t kVwOuterJoin = 20550;
constexpr int16_t kVwJoinOn = 20553;
constexpr int16_t kVwWhere = 20540;
constexpr int16_t kVwSubquery = 20057;
constexpr int16_t kVwInsertSelect = 20063;
constexpr int16_t kVwDistinct = 10072;
constexpr int16_t kVwColumnList = 10311;
constexpr int16_t kVwValues = 10316;
constexpr int16_t kTokPeriod = '.';
constexpr int16_t kTokSemicolon = ';';
constexpr int kMaxViewDepth = 16;
constexpr int kRightJoinMaxChildren = 4;
// Meta-schema tables an SQL statement may change (the SQL catalogue ones).
constexpr int kChangeableMetaLow = -64;
constexpr int kChangeableMetaHigh = -33;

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
  ParseNode* statement = nullptr;
  ParseNode* fromList = nullptr;
  std::vector<VwTable> tables;
  ParseNode* where = nullptr;
  ParseNode* selectItems = nullptr;  // 20125, or the "*" field reference
  bool star = false;
  ParseNode* orderBy = nullptr;
  ParseNode* groupBy = nullptr;
  ParseNode* having = nullptr;
  ParseNode* setList = nullptr;
  ParseNode* values = nullptr;
  ParseNode* columnList = nullptr;
  ParseNode* insertQuery = nullptr;
  std::vector<const char*> whereTexts;
  const char* groupText = nullptr;
  bool expanded = false;
};

// The buffers of the text parsed again, kept until its tree is compiled.
struct ExpandedBuffers {
  char* input = nullptr;
  TokenRecord record{};
  const char* text = nullptr;
};
ExpandedBuffers& expandedBuffers() {
  static ExpandedBuffers buffers;
  return buffers;
}

ParseNode* vwChild(const ParseNode* node, int slot) {
  if (!node || !isInteriorNode(node) || slot >= node->count) return nullptr;
  return node->children[slot];
}
const char* vwText(const ParseNode* leaf) {
  if (!leaf || isInteriorNode(leaf)) return nullptr;
  return leafToken(leaf)->text;
}
bool vwSameName(const char* a, const char* b) { return a && b && utStrCmpNoCaseTrim(a, b) == 0; }

int32_t missingTableState() {
  return (cmpScanSettings().sqlCompileFlags & kSqlFlagSyntax37000) ? kSqlStateS0002 : kSqlState42000;
}

void reportMissingTable(const char* name) {
  msgn(kMsgTableMissing, {name});
  sqlSetState(missingTableState(), 0);
}

// Leaves out a qualifier leaf and the "." that follows it in the text.
void eraseQualifier(SubstList* list, ParseNode* leaf) {
  const char* text = vwText(leaf);
  if (!text) return;
  sqlsmMarkToken(list, text, ViewMarkKind::Erase, 0);
  const SourceToken* next = leafToken(leaf) + 1;
  if (next->code == kTokPeriod && next->text) sqlsmMarkToken(list, next->text, ViewMarkKind::Erase, 0);
}

// The name after the last "." of a qualified column text.
std::string lastName(const char* text) {
  const char* dot = std::strrchr(text, '.');
  return dot ? dot + 1 : text;
}

// ---- Tables and views by name -------------------------------------------------------

// Finds the table or view; 0, or -1 after a reported failure (962, or 1025
// for an ambiguous name).
int lookupTableOrView(VwTable& entry) {
  const char* written = vwText(entry.dbLeaf);
  if (written) {
    DbCacheEntry* db = dbFindNameGlobal(written);
    if (db && scFindTable(db, entry.name, &entry.table, 0, kFindVisible) == kFindFound && entry.table) {
      entry.database = db->logicalName;
      return 0;
    }
    const char* database = written;
    entry.table = nullptr;
    if (db && smReadSchemaRec(kMetaView, entry.name, nullptr, &entry.view, &database) == 0) {
      entry.isView = true;
      entry.database = database;
      return 0;
    }
    reportMissingTable(entry.name);
    return -1;
  }
  const char* logical = nullptr;
  const int slot = smResolveSchemaDb(kMetaFileTable, entry.name, &logical);
  if (slot == -2) return -1;
  if (slot >= 0) {
    DbCacheEntry* db = dbFindNameGlobal(logical);
    if (db && scFindTable(db, entry.name, &entry.table, 0, kFindVisible) == kFindFound && entry.table) {
      entry.database = db->logicalName;
      return 0;
    }
    entry.table = nullptr;
  }
  const char* database = nullptr;
  const int found = smReadSchemaRec(kMetaView, entry.name, nullptr, &entry.view, &database);
  if (found == -2) return -1;
  if (found == 0) {
    entry.isView = true;
    entry.database = database;
    return 0;
  }
  reportMissingTable(entry.name);
  return -1;
}

// The privilege of the statement kind on the table or view; 0, or -1 after
// message 978.
int checkTablePrivilege(const VwTable& entry, VwKind kind) {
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

// ---- Query parts ---------------------------------------------------------------------------

VwTable tableOfRef(ParseNode* ref) {
  VwTable entry;
  if (ref && ref->code == kVwJoinedGroup) {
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
void describeQuery(ParseNode* statement, VwQuery& query) {
  query.statement = statement;
  ParseNode* first = vwChild(statement, 0);
  const int16_t code = first ? first->code : 0;
  if (code == kNodeUpdate || code == kNodeDelete) {
    query.kind = code == kNodeUpdate ? VwKind::Update : VwKind::Delete;
    query.fromList = first;
    ParseNode* name = vwChild(vwChild(first, 0), 0);
    query.tables.push_back(tableOfRef(name));
    query.where = vwChild(statement, 1);
    if (query.where && query.where->code != kVwWhere) query.where = nullptr;
    query.setList = vwChild(statement, 4);
    return;
  }
  if (code == kNodeInsertValues || code == kNodeInsertQuery) {
    query.kind = VwKind::Insert;
    query.fromList = first;
    query.tables.push_back(tableOfRef(vwChild(first, 0)));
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
  if (tail && tail->code == kVwDistinct) {
    query.orderBy = vwChild(statement, 7);
    query.groupBy = vwChild(statement, 10);
    query.having = vwChild(statement, 11);
  } else {
    query.orderBy = vwChild(tail, 4);
    query.groupBy = vwChild(tail, 6);
    query.having = vwChild(tail, 7);
  }
  for (int i = 0; first && i < first->count; ++i) {
    ParseNode* entry = first->children[i];
    if (!entry) continue;
    query.tables.push_back(tableOfRef(vwChild(entry, 0)));
    query.where = vwChild(entry, 2);
  }
}

// ---- Column references ---------------------------------------------------------------------

enum class VwColumnCheck { None, Read, Write };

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

// The text that stands for a view column: its base-column text, named
// after the FROM entry's correlation name when the view has one base table
// (an INSERT names the bare column).
std::string baseColumnText(const VwTable& table, const SchemaRecDescr& column, VwKind kind) {
  const char* base = column.text4 ? column.text4 : column.text3 ? column.text3 : "";
  if (kind == VwKind::Insert) return lastName(base);
  const char* corr = vwText(table.corrLeaf);
  const bool oneBase = table.view.text4 && !std::strchr(table.view.text4, ',');
  if (corr && oneBase && std::strpbrk(base, "+-*/( ") == nullptr) return std::string(corr) + "." + lastName(base);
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

// Resolves one field reference against the query's tables and marks a view
// column for its base text. 0, or -1 after a reported failure.
int resolveViewColumn(VwQuery& query, ParseNode* ref, int nameSlot, SubstList* list, VwColumnCheck check) {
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
  if (hits.empty()) {
    if (qualifier && anyCandidate) {
      msgn(kMsgColumnMissing, {column, qualifier});
      sqlSetState(kSqlStateS0022, 0);
      return -1;
    }
    // No table names it: a variable of the procedure, or a name the
    // statement compiler reports.
    return 0;
  }
  if (hits.size() > 1 && !qualifier) return 0;  // ambiguous: left to the statement compiler's message
  const ColumnHit& hit = hits[0];
  if (checkColumnPrivilege(hit, column, check) < 0) return -1;
  if (!hit.table->isView) return 0;
  const int index = viewColumnEntry(list, *hit.table, column, baseColumnText(*hit.table, hit.viewColumn, query.kind));
  if (index < 0) return -1;
  sqlsmMarkToken(list, column, ViewMarkKind::Replace, index);
  eraseQualifier(list, qualifierLeaf);
  eraseQualifier(list, dbLeaf);
  return 0;
}

// Walks an expression or list for field references, not into sub-queries.
int walkColumnRefs(VwQuery& query, ParseNode* node, SubstList* list, VwColumnCheck check) {
  if (!node || !isInteriorNode(node)) return 0;
  if (node->code == kVwSubquery) return 0;
  if (node->code == kNodeFieldReference) return resolveViewColumn(query, node, 1, list, check);
  for (int i = 0; i < node->count; ++i)
    if (walkColumnRefs(query, node->children[i], list, check) < 0) return -1;
  return 0;
}

// Every string constant under the node is written back in double quotes.
int quoteStrings(ParseNode* node, SubstList* list) {
  if (!node) return 0;
  if (!isInteriorNode(node)) {
    if ((node->code == kTokString || node->code == kTokUntranslatable) && leafToken(node)->text &&
        !sqlsmTokenMark(list, leafToken(node)->text))
      return sqlsmAddTextEntry(list, leafToken(node)->text) < 0 ? -1 : 0;
    return 0;
  }
  for (int i = 0; i < node->count; ++i)
    if (quoteStrings(node->children[i], list) < 0) return -1;
  return 0;
}

// ---- ORDER BY positions ---------------------------------------------------------------------

ParseNode* singleFieldRef(ParseNode* node) {
  while (node && isInteriorNode(node) && node->code != kNodeFieldReference && node->count >= 1) {
    int filled = 0;
    ParseNode* only = nullptr;
    for (int i = 0; i < node->count; ++i)
      if (node->children[i]) {
        ++filled;
        only = node->children[i];
      }
    if (filled != 1) return nullptr;
    node = only;
  }
  return node && isInteriorNode(node) && node->code == kNodeFieldReference ? node : nullptr;
}

const ParseNode* singleLeaf(const ParseNode* node) {
  while (node && isInteriorNode(node)) {
    const ParseNode* only = nullptr;
    for (int i = 0; i < node->count; ++i)
      if (node->children[i]) {
        if (only) return nullptr;
        only = node->children[i];
      }
    node = only;
  }
  return node;
}

// An ORDER BY item naming a select-list column becomes its position there.
int orderByPositions(VwQuery& query, SubstList* list) {
  if (!query.orderBy || !query.selectItems || query.star) return 0;
  for (int i = 0; i < query.orderBy->count; ++i) {
    ParseNode* item = query.orderBy->children[i];
    if (!item) continue;
    ParseNode* ref = singleFieldRef(item);
    if (!ref) {
      const ParseNode* leaf = singleLeaf(item);
      if (leaf && leaf->code == kTokInteger) continue;
      msgn(kMsgSortItemNotColumn);
      return -1;
    }
    const char* column = vwText(vwChild(ref, 1));
    const char* qualifier = vwText(vwChild(ref, 2));
    for (int p = 0; p < query.selectItems->count; ++p) {
      ParseNode* selected = singleFieldRef(query.selectItems->children[p]);
      if (!selected || !vwSameName(vwText(vwChild(selected, 1)), column)) continue;
      const char* selectedQualifier = vwText(vwChild(selected, 2));
      if (qualifier && selectedQualifier && !vwSameName(qualifier, selectedQualifier)) continue;
      if (sqlsmReplaceToken(list, column, std::to_string(p + 1).c_str()) < 0) return -1;
      eraseQualifier(list, vwChild(ref, 2));
      eraseQualifier(list, vwChild(ref, 6));
      break;
    }
  }
  return 0;
}

// ---- Joins ----------------------------------------------------------------------------------

int expandSubselectsOf(ParseNode* node, SubstList* list, int cursorFlag);

// A joined group, the only FROM entry: its members must be tables the user
// may read. 0, or -1 after a reported failure.
int checkJoinedGroup(ParseNode* group, SubstList* list, int cursorFlag) {
  for (int i = 0; i < group->count; ++i) {
    ParseNode* child = group->children[i];
    if (!child) continue;
    if (child->code == kVwJoinKind) {
      ParseNode* kind = vwChild(child, 0);
      if (kind && kind->code == kVwOuterJoin) {
        msgn(kMsgPlainOuterJoin);
        return -1;
      }
      if (kind && kind->code == kVwRightJoin && group->count > kRightJoinMaxChildren) {
        msgn(kMsgRightJoinTooWide);
        return -1;
      }
    } else if (child->code == kVwJoinMember) {
      ParseNode* ref = vwChild(child, 0);
      if (ref && ref->code == kVwJoinedGroup) {
        msgn(kMsgJoinNested);
        return -1;
      }
      VwTable member = tableOfRef(ref);
      if (!member.name || lookupTableOrView(member) < 0) return -1;
      if (member.isView) {
        msgn(kMsgViewJoined);
        sqlSetState(kSqlState42000, 0);
        return -1;
      }
      if (checkTablePrivilege(member, VwKind::Select) < 0) return -1;
    } else if (child->code == kVwJoinOn) {
      if (expandSubselectsOf(child, list, cursorFlag) < 0) return -1;
    } else if (child->code == kVwJoinedGroup) {
      msgn(kMsgJoinNested);
      return -1;
    }
  }
  return 0;
}

// ---- One query ------------------------------------------------------------------------------

// Looks at one table or view of the query. 0, or -1 after a reported failure.
int expandTable(VwQuery& query, VwTable& table) {
  if (!table.name || lookupTableOrView(table) < 0) return -1;
  if (query.kind != VwKind::Select && !table.isView) {
    const int number = table.table->number;
    if (number < 0 && (number < kChangeableMetaLow || number > kChangeableMetaHigh)) {
      msgn(kMsgMetaTableUpdate);
      sqlSetState(kSqlState42000, 0);
      return -1;
    }
  }
  if (table.isView) {
    query.expanded = true;
    if (sqlsmCheckViewBases(&table.view, table.database) < 0) return -1;
    if (table.view.text6) {
      if (table.view.int12) {
        const std::string check = std::string(table.view.text6) + ". ";
        cmpContext()->pendingCheckText = sessCopyCompile(check.c_str());
      } else {
        query.groupText = table.view.text6;
      }
    }
    if (table.view.text5) query.whereTexts.push_back(table.view.text5);
    if (query.kind != VwKind::Select && !table.view.int12) {
      msgn(kMsgViewNotUpdatable, {table.name});
      sqlSetState(kSqlState42000, 0);
      return -1;
    }
    if (query.groupText && (query.where || query.groupBy || query.having || query.tables.size() > 1)) {
      msgn(kMsgGroupedViewCombined);
      return -1;
    }
  }
  return checkTablePrivilege(table, query.kind);
}

// "*" over one view: the base texts of the view's columns in order (the
// grammar's select items carry no names of their own).
int expandViewStar(VwQuery& query, SubstList* list) {
  VwTable& view = query.tables[0];
  const MetaKeyPart part{0, view.name};
  DbCacheEntry* db = dbFindNameGlobal(view.database);
  MetaQuery* columns = db ? bufOpenEqualQuery(kMetaViewColTable, kIxViewColByView, db->slot, &part, 1) : nullptr;
  if (!columns) return 0;
  std::string text;
  while (bufNextRecord(columns) == 0) {
    // Each read reuses the query's text buffer: the name is copied first.
    const char* read = bufGetStringField(columns, kViewColFieldName);
    const std::string name = read ? read : "";
    read = bufGetStringField(columns, kViewColFieldBase);
    std::string base = read ? read : "";
    if (name.empty()) continue;
    if (base.empty()) base = name;
    if (!text.empty()) text += ", ";
    text += base;
  }
  bufCloseQuery(columns);
  if (text.empty()) return 0;
  ParseNode* starRef = vwChild(query.selectItems, 0);
  return sqlsmReplaceToken(list, vwText(vwChild(starRef, 1)), text.c_str()) < 0 ? -1 : 0;
}

// INSERT through a view: the column list (written, or the view's own) and
// string constants name the base table's columns.
int expandInsertColumns(VwQuery& query, SubstList* list) {
  VwTable& view = query.tables[0];
  if (query.columnList) {
    for (int i = 0; i < query.columnList->count; ++i)
      if (resolveViewColumn(query, query.columnList->children[i], 2, list, VwColumnCheck::None) < 0) return -1;
    return 0;
  }
  const char* definition = view.view.text7;
  if (!definition || std::strchr(definition, '*')) return 0;
  const char* select = strcasestr(definition, " SELECT ");
  const char* from = select ? strcasestr(select + 7, " FROM ") : nullptr;
  if (!select || !from) return 0;
  const std::string columns(select + 8, static_cast<size_t>(from - (select + 8)));
  std::string text = "(";
  size_t start = 0;
  while (start <= columns.size()) {
    size_t comma = columns.find(',', start);
    std::string item = columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (text.size() > 1) text += ", ";
    text += lastName(item.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  text += query.values ? ")VALUES" : ")SELECT";
  const int16_t keyword = query.values ? kTokValues : kTokSelect;
  for (SourceToken* token = leafToken(view.nameLeaf) + 1; token->code; ++token)
    if (token->code == keyword) return sqlsmReplaceToken(list, token->text, text.c_str()) < 0 ? -1 : 0;
  return 0;
}

// The last token of the statement: the one before its period.
SourceToken* lastStatementToken(SourceToken* first) {
  SourceToken* token = first;
  while (token[1].code != 0) ++token;
  if (token != first && (token->code == kTokPeriod || token->code == kTokSemicolon)) --token;
  return token;
}

// The clause with the views' WHERE and GROUP BY texts.
int insertViewClauses(VwQuery& query, SubstList* list, const char** joinedWhere) {
  const char* joined = cmpJoinAndText(query.whereTexts.data(), static_cast<int>(query.whereTexts.size()));
  if (joinedWhere) *joinedWhere = joined;
  if (query.kind == VwKind::Insert) return 0;
  auto addAfter = [&](const char* tokenText, const std::string& text, bool useHead) {
    int index = 1;
    SubstEntry* entry = useHead ? list->head : sqlsmAppendEntry(list, &index);
    if (!entry) return -1;
    entry->text = sessCopyCompile(text.c_str());
    sqlsmMarkToken(list, tokenText, ViewMarkKind::After, index);
    return 0;
  };
  const bool useHead = !query.subselect && !list->head->text;
  if (joined && query.where) {
    ParseNode* condition = vwChild(query.where, 0);
    const SourceToken* whereWord = query.where->start;
    if (!whereWord || !condition) return 0;
    if (addAfter(whereWord->text, std::string(" ") + joined + " AND (", useHead) < 0) return -1;
    const char* end = cmpNodeTokenText(condition);
    return end ? addAfter(end, ")", false) : 0;
  }
  std::string clause;
  if (joined) clause += std::string(" WHERE ") + joined;
  if (query.groupText) clause += std::string(" GROUP BY ") + query.groupText;
  if (clause.empty()) return 0;
  // SELECT: after the FROM list; UPDATE and DELETE: at the statement's end.
  const char* after = query.kind == VwKind::Select ? cmpNodeTokenText(query.fromList)
                      : query.statement->start     ? lastStatementToken(query.statement->start)->text
                                                   : nullptr;
  return after ? addAfter(after, clause, useHead) : 0;
}

// Each view of the query is replaced by its base tables.
void substituteViewNames(VwQuery& query, SubstList* list, int& failed) {
  for (VwTable& table : query.tables) {
    if (!table.isView || failed) continue;
    const char* base = table.view.text4 ? table.view.text4 : "";
    if (sqlsmReplaceToken(list, table.name, base) < 0) failed = 1;
    eraseQualifier(list, table.dbLeaf);
    if (std::strchr(base, ',') && vwText(table.corrLeaf))
      sqlsmMarkToken(list, vwText(table.corrLeaf), ViewMarkKind::Erase, 0);
  }
}

int expandQueryParts(VwQuery& query, SubstList* list, int cursorFlag, const char** joinedWhere) {
  int expandedBelow = 0;
  if (query.where) {
    const int below = sqlsmExpandSubselects(query.where, list, cursorFlag);
    if (below < 0) return -1;
    expandedBelow |= below;
  }
  if (query.having) {
    const int below = sqlsmExpandSubselects(query.having, list, cursorFlag);
    if (below < 0) return -1;
    expandedBelow |= below;
  }
  if (query.insertQuery) {
    const int below = sqlsmExpandQuery(query.insertQuery, list, cursorFlag, nullptr);
    if (below < 0) return -1;
    expandedBelow |= below;
  }
  for (VwTable& table : query.tables) {
    if (table.group) {
      // A joined group: allowed as the only FROM entry.
      if (query.tables.size() > 1) {
        msgn(kMsgJoinNotAlone);
        return -1;
      }
      if (checkJoinedGroup(table.group, list, cursorFlag) < 0) return -1;
      continue;
    }
    if (expandTable(query, table) < 0) return -1;
  }
  const VwColumnCheck selectCheck = query.tables.size() == 1 ? VwColumnCheck::Read : VwColumnCheck::None;
  if (query.kind == VwKind::Select && walkColumnRefs(query, query.selectItems, list, selectCheck) < 0) return -1;
  if (query.kind == VwKind::Update) {
    ParseNode* assignments = vwChild(vwChild(query.setList, 0), 0);
    for (int i = 0; assignments && i < assignments->count; ++i) {
      ParseNode* assignment = assignments->children[i];
      if (walkColumnRefs(query, vwChild(assignment, 0), list, VwColumnCheck::Write) < 0) return -1;
      if (walkColumnRefs(query, vwChild(assignment, 2), list, VwColumnCheck::None) < 0) return -1;
    }
  }
  if (!query.expanded) return expandedBelow;

  if (walkColumnRefs(query, query.where, list, VwColumnCheck::None) < 0 ||
      walkColumnRefs(query, query.groupBy, list, VwColumnCheck::None) < 0 ||
      walkColumnRefs(query, query.having, list, VwColumnCheck::None) < 0)
    return -1;
  if (query.kind == VwKind::Select && query.star && query.tables.size() == 1 && query.tables[0].isView &&
      expandViewStar(query, list) < 0)
    return -1;
  if (query.kind == VwKind::Select && orderByPositions(query, list) < 0) return -1;
  if (query.kind == VwKind::Insert && expandInsertColumns(query, list) < 0) return -1;
  if (insertViewClauses(query, list, joinedWhere) < 0) return -1;
  int failed = 0;
  substituteViewNames(query, list, failed);
  return failed ? -1 : 1;
}

int expandSubselectsOf(ParseNode* node, SubstList* list, int cursorFlag) {
  return sqlsmExpandSubselects(node, list, cursorFlag);
}

// ---- Base views ----------------------------------------------------------------------------

// The FROM part of a view definition: from " FROM " to the clause after it.
std::string definitionFromText(const char* definition) {
  const char* from = definition ? strcasestr(definition, " FROM ") : nullptr;
  if (!from) return {};
  const char* end = from + std::strlen(from);
  for (const char* stop : {" WHERE ", " GROUP ", " HAVING ", " WITH "}) {
    const char* at = strcasestr(from + 5, stop);
    if (at && at < end) end = at;
  }
  for (const char* at = strcasestr(from + 5, " ORDER "); at && at < end; at = strcasestr(at + 1, " ORDER "))
    if (strncasecmp(at + 6, " BY ", 4) == 0) {
      end = at;
      break;
    }
  return std::string(from + 1, static_cast<size_t>(end - from - 1));
}

int checkViewBasesAt(const SchemaRecDescr* view, const char* database, int depth);

// One base table or view of a view: it exists and the owner may read it.
int checkViewBase(VwTable& base, const char* owner, int depth) {
  const char* written = vwText(base.dbLeaf);
  const char* logical = nullptr;
  DbCacheEntry* db = written ? dbFindNameGlobal(written) : nullptr;
  if (!written) {
    const int slot = smResolveSchemaDb(kMetaFileTable, base.name, &logical);
    db = slot >= 0 ? dbFindNameGlobal(logical) : nullptr;
  }
  if (db && scFindTable(db, base.name, &base.table, 0, kFindVisible) == kFindFound && base.table) {
    // A table without its can-do texts loaded has the meta-schema's default list.
    const char* list = base.table->canDo[0] ? base.table->canDo[0] : "*";
    if (canDoMatch(list, owner, db->logicalName) == 1) return 0;
    msgn(kMsgViewOwnerCannotRead, {owner, base.name});
    sqlSetState(kSqlState42000, 0);
    return -1;
  }
  const char* database = written;
  SchemaRecDescr baseView{};
  if (smReadSchemaRec(kMetaView, base.name, nullptr, &baseView, &database) != 0) {
    msgn(kMsgViewBaseMissing, {base.name});
    return -1;
  }
  if (canDoMatch(baseView.lists[0], owner, database) != 1) {
    msgn(kMsgViewOwnerCannotRead, {owner, base.name});
    sqlSetState(kSqlState42000, 0);
    return -1;
  }
  return checkViewBasesAt(&baseView, database, depth + 1);
}

int checkViewBasesAt(const SchemaRecDescr* view, const char* database, int depth) {
  (void)database;
  if (!view->text2) {
    msgn(kMsgViewWithoutOwner);
    return -1;
  }
  const std::string from = definitionFromText(view->text7);
  if (from.empty() || depth > kMaxViewDepth) {
    // A definition without a FROM part, or views over each other in a
    // circle, name no base that could exist.
    msgn(kMsgViewBaseMissing, {view->text3 ? view->text3 : ""});
    return -1;
  }
  const std::string text = from + " . ";
  TokenRecord record{};
  char* input = nullptr;
  ParseNode* tree = cmpParseText(text.c_str(), kRootFromClause, false, &input, &record, false);
  if (!tree) return -1;
  int result = 0;
  for (int i = 0; result == 0 && i < tree->count; ++i) {
    ParseNode* entry = tree->children[i];
    if (!entry || entry->code != kVwFromEntry) continue;
    VwTable base = tableOfRef(vwChild(entry, 0));
    if (!base.name) continue;
    result = checkViewBase(base, view->text2, depth);
  }
  utHeapFree(input);
  utHeapFree(record.tokens);
  utHeapFree(record.attrs);
  return result;
}

// ---- The statement -------------------------------------------------------------------------

// The rebuilt text ends with ". ".
std::string finishStatementText(const char* rebuilt) {
  std::string text = rebuilt;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && (text.back() == '.' || text.back() == ';')) text += ' ';
  else text += ". ";
  return text;
}

}  // namespace

const char* cmpJoinAndText(const char* const* texts, int count) {
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (!texts[i]) continue;
    if (!joined.empty()) joined += " AND ";
    joined += std::string("(") + texts[i] + ")";
  }
  return joined.empty() ? nullptr : sessCopyCompile(joined.c_str());
}

int sqlsmCheckViewBases(const SchemaRecDescr* view, const char* database) {
  return checkViewBasesAt(view, database, 0);
}

int sqlsmExpandQuery(ParseNode* statement, SubstList* list, int cursorFlag, const char** joinedWhere) {
  if (!statement || statement->code != kVwQuerySpec) return 0;
  VwQuery query;
  describeQuery(statement, query);
  // Its clauses follow its own tokens: the list's head is the outer
  // statement's.
  query.subselect = true;
  return expandQueryParts(query, list, cursorFlag, joinedWhere);
}

int sqlsmExpandSubselects(ParseNode* expression, SubstList* list, int cursorFlag) {
  if (!expression || !isInteriorNode(expression)) return 0;
  if (expression->code == kVwSubquery) return sqlsmExpandQuery(vwChild(expression, 0), list, cursorFlag, nullptr);
  int expanded = 0;
  for (int i = 0; i < expression->count; ++i) {
    const int below = sqlsmExpandSubselects(expression->children[i], list, cursorFlag);
    if (below < 0) return -1;
    expanded |= below;
  }
  return expanded;
}

int sqlsmExpandUnionViews(ParseNode* statement, SubstList* list, UnionIter* iter) {
  int expanded = 0;
  ParseNode* spec = sqlsmNextQuerySpec(statement, iter);
  // A UNION has members: none means the walk failed and said so.
  if (!spec) return -1;
  for (; spec; spec = sqlsmNextQuerySpec(nullptr, iter)) {
    const int result = sqlsmExpandQuery(spec, list, 0, nullptr);
    if (result < 0) return -1;
    expanded |= result;
  }
  return expanded;
}

ParseNode* sqlsmExpandView(ParseNode* root, UnionIter* iter, int cursorFlag) {
  ParseNode* statement = vwChild(root, 0);
  if (!root || !statement || !root->start) return root;
  SubstList* list = sqlsmNewSubstList();
  int expanded;
  if (statement->code == kNodeQueryExpression) {
    expanded = sqlsmExpandUnionViews(statement, list, iter);
  } else if (statement->code == kVwQuerySpec) {
    const char* joined = nullptr;
    VwQuery query;
    describeQuery(statement, query);
    expanded = expandQueryParts(query, list, cursorFlag, &joined);
  } else {
    // INSERT ... VALUES under the statement root.
    VwQuery query;
    describeQuery(statement, query);
    const char* joined = nullptr;
    expanded = query.kind == VwKind::Insert ? expandQueryParts(query, list, cursorFlag, &joined) : 0;
  }
  if (expanded < 0) return nullptr;
  if (expanded == 0) return root;
  if (quoteStrings(root, list) < 0) return nullptr;

  SourceToken* last = lastStatementToken(root->start);
  const char* lastByte = last->text + std::strlen(last->text);
  const char* rebuilt = sqlsmViewText(root->start->text, lastByte, list, statement, nullptr, 1);
  const std::string text = finishStatementText(rebuilt);
  sqlsmReleaseExpandedText();
  ExpandedBuffers& buffers = expandedBuffers();
  buffers.text = sessCopyCompile(text.c_str());
  return cmpParseText(buffers.text, 0, false, &buffers.input, &buffers.record, true);
}

const char* sqlsmExpandedText() { return expandedBuffers().text; }

void sqlsmReleaseExpandedText() {
  ExpandedBuffers& buffers = expandedBuffers();
  utHeapFree(buffers.input);
  utHeapFree(buffers.record.tokens);
  utHeapFree(buffers.record.attrs);
  buffers = ExpandedBuffers{};
}
