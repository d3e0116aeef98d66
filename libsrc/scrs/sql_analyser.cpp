#include "scrs/sql_analyser.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "scrs/sql_scanner.h"
#include "util/utf8.h"

namespace {

constexpr int kMissing = 15;
constexpr int kNoMemory = 16;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char* dup(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The first node of the kind among node's descendants (not its siblings).
SqlTreeNode* find_below(SqlTreeNode* node, int32_t kind) {
  return node ? tree_FindKind(node->firstChild, kind) : nullptr;
}

// The node's direct child of the kind.
SqlTreeNode* child_of_kind(SqlTreeNode* node, int32_t kind) {
  if (!node) return nullptr;
  for (SqlTreeNode* child = node->firstChild; child; child = child->nextSibling)
    if (child->kind == kind) return child;
  return nullptr;
}

bool is_empty_leaf(const SqlTreeNode* node) {
  return !node->tmpl && (!node->text || !*node->text);
}

// The top query's clauses are looked up on its own path (statement, query,
// table expression, then a direct child), never as the first
// node of a kind in pre-order: a derived table or a subquery earlier in the
// text has clauses of the same kinds, and the cursor library must never put
// its key columns or key conditions into them.
SqlTreeNode* top_query(const SqlAnalysis* analysis) {
  return child_of_kind(analysis->root, SQLN_QUERY);
}
SqlTreeNode* top_table_expression(const SqlAnalysis* analysis) {
  return child_of_kind(top_query(analysis), SQLN_TABLE_EXPRESSION);
}

// The statement's ORDER BY wrapper. The grammar lets the query written last
// (the last of a UNION, a derived table at the end of the FROM list) take
// the ORDER BY, so it lies on the right edge of the tree: the walk goes
// down through each node's last child that is not an empty leaf. Without
// an ORDER BY, the statement's own (empty) option at the end of the text.
SqlTreeNode* order_by_wrapper(const SqlAnalysis* analysis) {
  SqlTreeNode* root = analysis->root;
  if (!root || root->kind != SQLN_SELECT) return nullptr;
  SqlTreeNode* node = root;
  while (node) {
    SqlTreeNode* last = nullptr;
    for (SqlTreeNode* child = node->firstChild; child; child = child->nextSibling)
      if (!is_empty_leaf(child)) last = child;
    if (!last) break;
    if (last->kind == SQLN_ORDER_BY_OPTION && last->tmpl) return last;
    node = last;
  }
  SqlTreeNode* own = root->firstChild ? root->firstChild->nextSibling : nullptr;
  return own && own->kind == SQLN_ORDER_BY_OPTION ? own : nullptr;
}

void set_flag(SqlAnalysis* analysis, uint16_t flag, bool on) {
  analysis->flags = static_cast<uint16_t>(on ? analysis->flags | flag : analysis->flags & ~flag);
}

// A flag from the template of one of the table expression's options.
int option_flag(SqlAnalysis* analysis, int32_t kind, uint16_t flag) {
  SqlTreeNode* option = child_of_kind(top_table_expression(analysis), kind);
  if (!option) return kMissing;
  set_flag(analysis, flag, option->tmpl != nullptr);
  return 0;
}

int32_t to_int(std::string_view text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Copies at most SQL_NAME_MAX bytes of whole UTF-8 characters.
void copy_name(char* target, std::string_view text) {
  const size_t n = utf8_FitPrefix(text, SQL_NAME_MAX);
  if (n) std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Column, table and owner of a column reference's text: "c", "t.c" or
// "o.t.c".
void split_column_ref(std::string_view text, char (*names)[SQL_NAME_MAX + 1]) {
  const size_t first = text.find('.');
  if (first == std::string_view::npos) {
    copy_name(names[SQL_NAME_COLUMN], text);
    return;
  }
  const size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) {
    copy_name(names[SQL_NAME_TABLE], text.substr(0, first));
    copy_name(names[SQL_NAME_COLUMN], text.substr(first + 1));
    return;
  }
  copy_name(names[SQL_NAME_OWNER], text.substr(0, first));
  copy_name(names[SQL_NAME_TABLE], text.substr(first + 1, second - first - 1));
  copy_name(names[SQL_NAME_COLUMN], text.substr(second + 1));
}

struct TableParts {
  std::string_view qualifier, owner, name;
};

TableParts split_table_name(std::string_view text, bool keepQualifiers) {
  TableParts parts;
  // "link@server:owner.table": the "@" is part of a two-name qualifier.
  const size_t at = text.find('@');
  if (at != std::string_view::npos && text.find(':', at) == std::string_view::npos) {
    text = text.substr(0, at);
    if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
      parts.owner = text.substr(0, dot);
      parts.name = text.substr(dot + 1);
    } else {
      parts.name = text;
    }
    return parts;
  }
  if (const size_t dot = text.rfind('.'); dot != std::string_view::npos) {
    parts.name = text.substr(dot + 1);
    const std::string_view rest = text.substr(0, dot);
    size_t split = rest.find('.');
    if (split == std::string_view::npos) split = rest.find(':');
    if (split == std::string_view::npos) {
      parts.owner = rest;
    } else {
      if (keepQualifiers) parts.qualifier = rest.substr(0, split);
      parts.owner = rest.substr(split + 1);
    }
    return parts;
  }
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    parts.name = text.substr(colon + 1);
    if (keepQualifiers) parts.qualifier = text.substr(0, colon);
    return parts;
  }
  parts.name = text;
  return parts;
}

int table_ref_split(SqlTreeNode* reference, VArray* tables, bool keepQualifiers) {
  SqlTreeNode* correlationNode = find_below(reference, SQLN_CORRELATION);
  SqlTreeNode* nameNode = find_below(reference, SQLN_TABLE_NAME);
  if (!nameNode) return kMissing;
  const char* nameText = tree_Text(nameNode);
  const char* correlation = correlationNode ? tree_Text(correlationNode) : "";
  if (!nameText || !correlation) return kNoMemory;
  const TableParts parts = split_table_name(nameText, keepQualifiers);
  SqlTableRef entry{dup(parts.qualifier), dup(parts.owner), dup(parts.name), dup(correlation)};
  if (!entry.qualifier || !entry.owner || !entry.name || !entry.correlation ||
      VArray_Append(tables, &entry) != 0) {
    SCR_TableRefFree(&entry);
    return kNoMemory;
  }
  return 0;
}

// Collects the nodes of a kind below node into a scratch array.
class NodeList {
 public:
  NodeList() : nodes_(VArray_New(sizeof(SqlTreeNode*))) {}
  ~NodeList() { VArray_Free(&nodes_, nullptr); }
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;

  int collect(SqlTreeNode* node, int32_t kind) {
    return nodes_ ? tree_CollectKind(node, nodes_, kind) : kNoMemory;
  }
  int32_t size() const { return nodes_ ? nodes_->count : 0; }
  SqlTreeNode* operator[](int32_t i) const { return VArray_Item<SqlTreeNode*>(nodes_, i); }

 private:
  VArray* nodes_;
};

// The select-list item as a plain column reference: the walk down one-child
// expression, term, factor and primary nodes that ends at a column
// reference; null when the item is any other expression (or 15/16 in
// *result when a node is missing or memory runs out). Each step takes the
// node's own child, so a CASE expression or a function's arguments never
// pass for the item itself.
SqlTreeNode* plain_column(SqlTreeNode* item, int* result) {
  SqlTreeNode* expression = child_of_kind(item, SQLN_EXPRESSION);
  if (!expression) return *result = kMissing, nullptr;
  while (expression->childCount == 1) {
    SqlTreeNode* term = child_of_kind(expression, SQLN_TERM);
    if (!term || term->childCount != 1) return nullptr;  // CASE, or a product
    SqlTreeNode* factor = child_of_kind(term, SQLN_FACTOR);
    if (!factor) return *result = kMissing, nullptr;
    const char* factorText = tree_Text(factor);
    if (!factorText) return *result = kNoMemory, nullptr;
    if (std::strpbrk(factorText, "+-")) return nullptr;
    SqlTreeNode* primary = child_of_kind(factor, SQLN_PRIMARY);
    if (!primary) return *result = kMissing, nullptr;
    const char* primaryText = tree_Text(primary);
    if (!primaryText) return *result = kNoMemory, nullptr;
    if (primaryText[0] == '(') return nullptr;
    if (SqlTreeNode* nested = child_of_kind(primary, SQLN_EXPRESSION)) {
      expression = nested;
      continue;
    }
    return child_of_kind(primary, SQLN_COLUMN_REF);
  }
  return nullptr;
}

int select_item_get(SqlTreeNode* node, VArray* items) {
  SqlSelectItem item{};
  // "table.*" is an item over a table name (sql_parser.y), recognised by
  // its shape rather than by ".*" in its text, which a literal may hold.
  if (SqlTreeNode* table = child_of_kind(node, SQLN_TABLE_NAME)) {
    const char* text = tree_Text(table);
    if (!text) return kNoMemory;
    item.kind = SQL_ITEM_TABLE_ALL;
    copy_name(item.names[SQL_NAME_TABLE], text);
    return VArray_Append(items, &item);
  }
  const char* text = tree_Text(node);
  if (!text || !(item.text = dup(text))) return kNoMemory;
  item.kind = SQL_ITEM_EXPRESSION;
  int result = 0;
  if (SqlTreeNode* column = plain_column(node, &result)) {
    const char* columnText = tree_Text(column);
    if (!columnText) result = kNoMemory;
    else {
      item.kind = SQL_ITEM_COLUMN;
      split_column_ref(columnText, item.names);
    }
  }
  if (result == 0) result = VArray_Append(items, &item);
  if (result != 0) SCR_SelectItemFree(&item);
  return result;
}

int order_item_get(SqlAnalysis* analysis, SqlTreeNode* node, VArray* items) {
  SqlOrderItem item{};
  SqlTreeNode* direction = find_below(node, SQLN_DIRECTION);
  if (!direction) return kMissing;
  item.descending = std::strstr(tree_Text(direction), "DESC") != nullptr;
  if (SqlTreeNode* number = find_below(node, SQLN_UNSIGNED_INTEGER)) {
    analysis->flags |= SQLF_ORDER_NUMBERS;
    item.columnNumber = to_int(tree_Text(number));
    return VArray_Append(items, &item);
  }
  SqlTreeNode* column = find_below(node, SQLN_COLUMN_REF);
  if (!column) return kMissing;
  const char* text = tree_Text(column);
  if (!text || !(item.text = dup(text))) return kNoMemory;
  split_column_ref(text, item.names);
  const int result = VArray_Append(items, &item);
  if (result != 0) SCR_OrderItemFree(&item);
  return result;
}

int rebuild(SqlAnalysis* analysis) {
  return SCR_TreeTextBuild(analysis->root) ? 0 : kNoMemory;
}

// Turns a leaf into the splice marker.
int mark_leaf(SqlTreeNode* node) { return tree_SetText(node, SCR_SPLICE_MARKER); }

int select_analyses(SqlAnalysis* analysis, int keepQualifiers) {
  SqlTreeNode* orderBy = order_by_wrapper(analysis);
  if (!orderBy) return kMissing;
  set_flag(analysis, SQLF_ORDER_BY, orderBy->tmpl != nullptr);
  if (int r = option_flag(analysis, SQLN_GROUP_BY_OPTION, SQLF_GROUP_BY); r != 0) return r;
  if (int r = option_flag(analysis, SQLN_UNION_OPTION, SQLF_UNION); r != 0) return r;
  VArray* tables = VArray_New(sizeof(SqlTableRef));
  if (!tables) return kNoMemory;
  const int result = SCR_TablesGet(analysis, tables, keepQualifiers);
  set_flag(analysis, SQLF_TABLES, tables->count >= 2);
  VArray_Free(&tables, SCR_TableRefFree);
  if (result != 0) return result;
  SqlTreeNode* query = top_query(analysis);
  if (!query) return kMissing;
  // A set function inside a subquery does not make the query an aggregate.
  set_flag(analysis, SQLF_SET_FUNCTION,
           tree_FindKindBarrier(query, SQLN_SET_FUNCTION, SQLN_SUBQUERY) != nullptr);
  set_flag(analysis, SQLF_OUTER_JOIN, tree_FindKind(analysis->root, SQLN_OUTER_JOIN) != nullptr);
  return 0;
}

// Frees every node a failed parse built, one by one: some hang in subtrees
// and some not, so no tree walk may free them.
void free_nodes(ScsqlParse& parse) {
  for (SqlTreeNode* node : parse.built) tree_NodeFree(node);
  parse.built.clear();
  parse.result = nullptr;
}

int parse_into(SqlAnalysis* analysis, ScsqlParse& parse) {
  scsql_restart(&parse, analysis->text, std::strlen(analysis->text));
  const int result = scsql_parse(&parse);
  if (result == 0 && !parse.noMemory && parse.result) {
    analysis->root = parse.result;
    parse.built.clear();
    return 0;
  }
  free_nodes(parse);
  if (!parse.errorMessage.empty()) {
    analysis->derivedText = dup(parse.errorLocation);
    analysis->errorMessage = dup(parse.errorMessage);
  }
  return parse.noMemory ? kNoMemory : SCR_SYNTAX_ERROR;
}

}  // namespace

void SCR_AnalysisInit(SqlAnalysis* analysis) {
  *analysis = SqlAnalysis{nullptr, nullptr, nullptr, nullptr, -1, 0};
}

void SCR_AnalysisClear(SqlAnalysis* analysis) {
  std::free(analysis->text);
  std::free(analysis->derivedText);
  std::free(analysis->errorMessage);
  tree_Free(&analysis->root);
  SCR_AnalysisInit(analysis);
}

int SCR_AnalyseSQL(SqlAnalysis* analysis, const char* text, int structureOnly, int keepQualifiers) {
  while (*text && is_space(*text)) ++text;
  SCR_AnalysisClear(analysis);
  analysis->text = dup(text);
  if (!analysis->text) return kNoMemory;
  analysis->kind = 0;
  int result;
  {
    ScsqlParse parse;
    try {
      result = parse_into(analysis, parse);
    } catch (const std::bad_alloc&) {
      free_nodes(parse);
      result = kNoMemory;
    }
  }
  if (result != 0) return result;
  analysis->kind = analysis->root->kind;
  if (!SCR_TreeTextBuild(analysis->root)) return kNoMemory;
  if (structureOnly || analysis->kind != SQLN_SELECT) return 0;
  return select_analyses(analysis, keepQualifiers);
}

void SCR_TableRefFree(void* item) {
  auto* table = static_cast<SqlTableRef*>(item);
  std::free(table->qualifier);
  std::free(table->owner);
  std::free(table->name);
  std::free(table->correlation);
  *table = SqlTableRef{};
}

void SCR_SelectItemFree(void* item) {
  auto* selectItem = static_cast<SqlSelectItem*>(item);
  std::free(selectItem->text);
  selectItem->text = nullptr;
}

void SCR_OrderItemFree(void* item) {
  auto* orderItem = static_cast<SqlOrderItem*>(item);
  std::free(orderItem->text);
  orderItem->text = nullptr;
}

int SCR_TablesGet(SqlAnalysis* analysis, VArray* tables, int keepQualifiers) {
  SqlTreeNode* expression = top_table_expression(analysis);
  if (!expression) return kMissing;
  SqlTreeNode* fromList = expression->firstChild;
  if (!fromList || fromList->kind != SQLN_FROM_LIST) return 0;  // no FROM clause
  NodeList references;
  if (int r = references.collect(fromList, SQLN_NAMED_TABLE); r != 0) return r;
  if (references.size() == 0) return kMissing;
  for (int32_t i = 0; i < references.size(); ++i)
    if (int r = table_ref_split(references[i], tables, keepQualifiers != 0); r != 0) return r;
  return 0;
}

int SCR_SelectListGet(SqlAnalysis* analysis, VArray* items) {
  SqlTreeNode* list = child_of_kind(top_query(analysis), SQLN_SELECT_LIST);
  if (!list) return kMissing;
  if (!list->tmpl && list->text && std::strcmp(list->text, "*") == 0) {
    SqlSelectItem item{};
    item.kind = SQL_ITEM_ALL;
    return VArray_Append(items, &item);
  }
  NodeList nodes;
  if (int r = nodes.collect(list, SQLN_SELECT_ITEM); r != 0) return r;
  if (nodes.size() == 0) return kMissing;
  for (int32_t i = 0; i < nodes.size(); ++i)
    if (int r = select_item_get(nodes[i], items); r != 0) return r;
  return 0;
}

int SCR_OrderByGet(SqlAnalysis* analysis, VArray* items) {
  SqlTreeNode* wrapper = order_by_wrapper(analysis);
  if (!wrapper) return kMissing;
  NodeList nodes;
  if (int r = nodes.collect(wrapper, SQLN_SORT_ITEM); r != 0) return r;
  if (nodes.size() == 0) return kMissing;
  for (int32_t i = 0; i < nodes.size(); ++i)
    if (int r = order_item_get(analysis, nodes[i], items); r != 0) return r;
  return 0;
}

int SCR_OrderByNumbersResolve(SqlAnalysis* analysis, const VArray* columns) {
  if (!columns || columns->count == 0) return 0;
  SqlTreeNode* clause = child_of_kind(order_by_wrapper(analysis), SQLN_ORDER_BY);
  if (!clause) return kMissing;
  NodeList numbers;
  if (int r = numbers.collect(clause, SQLN_UNSIGNED_INTEGER); r != 0) return r;
  if (numbers.size() == 0) return 0;
  for (int32_t i = 0; i < numbers.size(); ++i) {
    SqlTreeNode* number = numbers[i];
    if (!number->text || number->text[0] < '0' || number->text[0] > '9') return kMissing;
    const int32_t ordinal = to_int(number->text);
    const SqlColumnText* match = nullptr;
    for (int32_t c = 0; c < columns->count && !match; ++c) {
      const auto& column = VArray_Item<SqlColumnText>(columns, c);
      if (column.ordinal == ordinal) match = &column;
    }
    if (!match) return kMissing;
    if (tree_SetText(number, match->text) != 0) return kNoMemory;
  }
  return rebuild(analysis);
}

int SCR_SelectListMark(SqlAnalysis* analysis) {
  SqlTreeNode* list = child_of_kind(top_query(analysis), SQLN_SELECT_LIST);
  if (!list) return kMissing;
  if (mark_leaf(list) != 0) return kNoMemory;
  std::free(list->tmpl);
  list->tmpl = nullptr;
  tree_Free(&list->firstChild);
  list->childCount = 0;
  return rebuild(analysis);
}

int SCR_WhereMark(SqlAnalysis* analysis) {
  SqlTreeNode* wrapper = child_of_kind(top_table_expression(analysis), SQLN_WHERE_OPTION);
  if (!wrapper) return kMissing;
  if (wrapper->tmpl) {
    analysis->flags |= SQLF_WHERE;
    SqlTreeNode* clause = find_below(wrapper, SQLN_WHERE);
    if (!clause) return kMissing;
    const std::string tmpl = std::string("WHERE ") + SCR_SPLICE_MARKER + " AND (\xFF\x01\x01)";
    if (tree_SetTemplate(clause, tmpl.c_str()) != 0) return kNoMemory;
  } else {
    set_flag(analysis, SQLF_WHERE, false);
    if (mark_leaf(wrapper) != 0) return kNoMemory;
  }
  return rebuild(analysis);
}

int SCR_OrderByMark(SqlAnalysis* analysis) {
  SqlTreeNode* wrapper = order_by_wrapper(analysis);
  if (!wrapper) return kMissing;
  set_flag(analysis, SQLF_ORDER_BY, wrapper->tmpl != nullptr);
  if (wrapper->tmpl) {
    SqlTreeNode* clause = find_below(wrapper, SQLN_ORDER_BY);
    if (!clause) return kMissing;
    const std::string tmpl = std::string(clause->tmpl) + SCR_SPLICE_MARKER;
    if (tree_SetTemplate(clause, tmpl.c_str()) != 0) return kNoMemory;
  } else if (mark_leaf(wrapper) != 0) {
    return kNoMemory;
  }
  return rebuild(analysis);
}

int SCR_OrderByReverse(SqlAnalysis* analysis) {
  SqlTreeNode* wrapper = order_by_wrapper(analysis);
  if (!wrapper) return kMissing;
  NodeList nodes;
  if (int r = nodes.collect(wrapper, SQLN_SORT_ITEM); r != 0) return r;
  if (nodes.size() == 0) return kMissing;
  for (int32_t i = 0; i < nodes.size(); ++i) {
    SqlTreeNode* direction = find_below(nodes[i], SQLN_DIRECTION);
    if (!direction) return kMissing;
    const bool descending = std::strstr(tree_Text(direction), "DESC") != nullptr;
    if (tree_SetText(direction, descending ? "" : "DESC") != 0) return kNoMemory;
  }
  return rebuild(analysis);
}
