/*
 * Turns a parsed statement into SELECT texts that return no rows but whose result columns describe
 * its parameter markers. PbAnalyse resets the probe, has the text parsed and hands the tree to
 * build, which picks a walk by the statement's form. The walks feed one Builder, which gathers
 * operands that hold markers, notes the marker nodes it has covered, and writes the gathered
 * partners out as one probe each time a table list is complete. Operands must be visited in text
 * order, because the covered markers are finally compared, in sequence, with those of the whole
 * tree. Memory failures travel as bad_alloc inside and leave as 16.
 */
#include "scrs/param_probe.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace {

constexpr int kGeneral = 15;
constexpr int kNoMemory = 16;
constexpr int32_t kNoBarrier = -1;
constexpr char kOnlyChild[] = "\xFF\x01\x01";  // a template that is its first child's text

// Thrown where the probe cannot describe the statement (15).
struct Undescribable {};

using Nodes = std::vector<SqlTreeNode*>;

// The nodes of the kind among node and its descendants, in text order; a
// node of the barrier kind is not searched.
Nodes collect(SqlTreeNode* node, int32_t kind, int32_t barrier = kNoBarrier) {
  Nodes out;
  if (!node) return out;
  VArray* found = VArray_New(sizeof(SqlTreeNode*));
  if (!found) throw std::bad_alloc();
  int rc = tree_CollectKindBarrier(node, found, kind, barrier);
  if (rc == 0) {
    // An exception from push_back is held back as rc so that the VArray is freed first; it is
    // thrown again below as bad_alloc.
    try {
      for (int32_t i = 0; i < found->count; ++i) out.push_back(VArray_Item<SqlTreeNode*>(found, i));
    } catch (...) {
      rc = kNoMemory;
    }
  }
  VArray_Free(&found, nullptr);
  if (rc != 0) throw std::bad_alloc();
  return out;
}

SqlTreeNode* child(SqlTreeNode* node, int index) {
  if (!node || index >= node->childCount) return nullptr;
  SqlTreeNode* c = node->firstChild;
  for (int i = 0; c && i < index; ++i) c = c->nextSibling;
  return c;
}

// Looks at direct children only and returns the first match. A null node gives null, so lookups
// can be chained through optional clauses without a test at each step.
SqlTreeNode* child_of_kind(SqlTreeNode* node, int32_t kind) {
  for (int i = 0; node && i < node->childCount; ++i)
    if (SqlTreeNode* c = child(node, i); c->kind == kind) return c;
  return nullptr;
}

// Below the wrappers whose text is their only child's (expression, term,
// factor and primary of a plain operand).
SqlTreeNode* unwrap(SqlTreeNode* node) {
  while (node && node->childCount == 1 && node->tmpl && std::strcmp(node->tmpl, kOnlyChild) == 0)
    node = node->firstChild;
  return node;
}

std::string trimmed(const char* text) {
  // A null text is treated as memory running out, so PbAnalyse answers 16 for it.
  if (!text) throw std::bad_alloc();
  std::string s(text);
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string text_of(SqlTreeNode* node) { return trimmed(tree_Text(node)); }

// Markers of an operand: those outside its subqueries.
Nodes markers_of(SqlTreeNode* operand) { return collect(operand, SQLN_PARAMETER, SQLN_SUBQUERY); }

bool is_subquery(SqlTreeNode* node) { return unwrap(node) && unwrap(node)->kind == SQLN_SUBQUERY; }

// A column written without a qualifier.
bool is_bare_column(SqlTreeNode* node) {
  SqlTreeNode* inner = unwrap(node);
  return inner && (inner->kind == SQLN_COLUMN_NAME ||
                   (inner->kind == SQLN_COLUMN_REF && inner->childCount == 1));
}

// With an UPDATE of t that also has a FROM list, a bare column b is written as t.b, since the
// probe then selects from several tables. Columns that carry a qualifier keep it.
std::string column_text(SqlTreeNode* node, const std::string& updateTable) {
  if (!updateTable.empty() && is_bare_column(node)) return updateTable + "." + text_of(node);
  return text_of(node);
}

// A set function among several partners: COUNT as 1, the others as their
// argument, so that the probe needs no GROUP BY.
std::string partner_text(const PbPartner& partner, bool several, const std::string& updateTable) {
  if (!partner.node) return PB_DEFAULT_PARTNER;
  SqlTreeNode* inner = unwrap(partner.node);
  // A lone set function is kept whole: HAVING SUM(x) > ? gives SELECT SUM(x). With HAVING SUM(x) >
  // ? AND COUNT(*) > ? the two partners become (x), 1, because a set function next to a plain
  // column would be refused without grouping.
  if (several && inner->kind == SQLN_SET_FUNCTION) {
    SqlTreeNode* name = child(inner, 0);
    if (!name || strcasecmp(text_of(name).c_str(), "COUNT") == 0) return "1";
    std::string text(1, '(');
    text += column_text(child(inner, 1), updateTable);
    text += ')';
    return text;
  }
  return column_text(partner.node, updateTable);
}

// Collects the partners of one statement part and checks that they stand
// for the statement's markers one to one, in text order.
class Builder {
 public:
  explicit Builder(PbProbe* probe) : probe_(probe) {}

  // The partner of the markers of one operand.
  void pair(SqlTreeNode* operand, SqlTreeNode* partner, bool subquery = false) {
    Nodes markers = markers_of(operand);
    // An operand without markers adds nothing, so callers may offer both sides of a predicate and
    // only the side with a marker gets a partner.
    if (markers.empty()) return;
    // Once false this stays false. An operand such as ? + ? yields one probe column for two
    // markers, and a subquery partner yields none, so from there on columns and markers can no
    // longer be matched by position.
    oneToOne_ = oneToOne_ && markers.size() == 1 && !subquery;
    covered_.insert(covered_.end(), markers.begin(), markers.end());
    partners_.push_back(PbPartner{partner, subquery});
  }
  // An operand's partner, or none when the partner is itself a marker or
  // a subquery.
  void pair_unless_marker(SqlTreeNode* operand, SqlTreeNode* partner) {
    // For ? = ? both sides end up with the default partner, as neither can describe the other.
    bool none = !markers_of(partner).empty() || is_subquery(partner);
    pair(operand, none ? nullptr : partner);
  }
  // Markers paired by position (the VALUES items of the table probe).
  void cover(SqlTreeNode* item) {
    Nodes markers = markers_of(item);
    covered_.insert(covered_.end(), markers.begin(), markers.end());
  }

  void predicates(SqlTreeNode* condition) {
    // Predicates inside subqueries are passed over, so their markers are never covered and aligned
    // later finds them missing.
    for (SqlTreeNode* predicate : collect(condition, SQLN_PREDICATE, SQLN_SUBQUERY))
      one_predicate(child(predicate, 0));
  }

  // Appends the probe of the partners collected since the last one.
  void probe(const std::string& tables, const std::string& updateTable = {}) {
    if (int rc = PbBuildProbe(probe_, partners_, tables, updateTable); rc != 0) throw std::bad_alloc();
    // Emptied so that the next query's probe names only partners that belong to its own tables;
    // the covered markers are kept, as they are checked for the whole statement.
    partners_.clear();
  }

  // Compares node pointers, so the same markers must have been covered in the same order. The tree
  // is searched without a barrier here: a marker in a subquery, a derived table or a plain
  // SELECT's select list was not paired and makes the answer false.
  bool aligned(SqlTreeNode* root) const { return oneToOne_ && covered_ == collect(root, SQLN_PARAMETER); }

 private:
  void one_predicate(SqlTreeNode* p) {
    if (!p) return;
    switch (p->kind) {
      case SQLN_COMPARISON:
      case SQLN_QUANTIFIED: {
        SqlTreeNode* left = child(p, 0);
        SqlTreeNode* right = child(p, p->kind == SQLN_COMPARISON ? 2 : 3);
        // The left operand goes first to keep text order; swapping these calls would break the
        // alignment whenever both sides hold markers.
        pair_unless_marker(left, right);
        pair_unless_marker(right, left);
        break;
      }
      case SQLN_LIKE:
        pair_unless_marker(child(p, 0), child(p, 1));
        pair_unless_marker(child(p, 1), child(p, 0));
        break;
      case SQLN_BETWEEN: between(p); break;
      case SQLN_IN: in(p); break;
      case SQLN_NULL_TEST: pair(child(p, 0), nullptr); break;
      default: break;  // EXISTS and the old-style outer join: no partners
    }
  }

  void between(SqlTreeNode* p) {
    SqlTreeNode* tested = child(p, 0);
    SqlTreeNode* partner = tested;
    // When the tested expression holds a marker, the first bound without one describes it: ?
    // BETWEEN 1 AND ? takes 1 as partner for both markers. If both bounds hold markers too, the
    // partner stays null and each gets the default.
    if (!markers_of(tested).empty()) {
      partner = nullptr;
      for (int i = 1; i <= 2 && !partner; ++i)
        if (markers_of(child(p, i)).empty()) partner = child(p, i);
    }
    // The partner itself is passed with null only to avoid pairing it with itself; it has no
    // markers here, so that call adds nothing.
    for (int i = 0; i <= 2; ++i) pair(child(p, i), child(p, i) == partner ? nullptr : partner);
  }

  void in(SqlTreeNode* p) {
    SqlTreeNode* tested = child(p, 0);
    SqlTreeNode* list = child(p, 1);
    if (list && list->kind == SQLN_SUBQUERY) {
      // The subquery flag writes no column, and a marker in the tested expression therefore makes
      // the statement unaligned.
      pair(tested, list, true);
      return;
    }
    Nodes items = collect(list, SQLN_IN_VALUE);
    if (!markers_of(tested).empty()) {
      // Only the first item is considered: ? IN (1, ?) gives 1 and then the default partner, while
      // ? IN (?, 1) ends the analysis with 15.
      if (items.empty() || !markers_of(items.front()).empty()) throw Undescribable{};
      pair(tested, items.front());
    }
    for (SqlTreeNode* item : items) pair_unless_marker(item, tested);
  }

  PbProbe* probe_;
  std::vector<PbPartner> partners_;
  Nodes covered_;
  bool oneToOne_ = true;
};

SqlTreeNode* where_condition(SqlTreeNode* whereOption) {
  SqlTreeNode* where = child_of_kind(whereOption, SQLN_WHERE);
  return where ? child(where, 0) : nullptr;
}

// One probe per query specification: the first and each joined to it by
// UNION (which sits in the query's table expression).
void query_probes(Builder& b, SqlTreeNode* query) {
  // Each query gets its own probe because its partners can only be resolved against its own FROM
  // list. The WHERE is walked before the HAVING, as in the text, and the loop ends when there is
  // no further UNION.
  for (; query; ) {
    SqlTreeNode* expression = child_of_kind(query, SQLN_TABLE_EXPRESSION);
    SqlTreeNode* from = child_of_kind(expression, SQLN_FROM_LIST);
    b.predicates(where_condition(child_of_kind(expression, SQLN_WHERE_OPTION)));
    b.predicates(child(child_of_kind(expression, SQLN_HAVING_OPTION), 0));
    b.probe(from ? text_of(from) : std::string());
    SqlTreeNode* unionClause = child(child_of_kind(expression, SQLN_UNION_OPTION), 0);
    query = child_of_kind(unionClause, SQLN_QUERY);
  }
}

void assignments(Builder& b, SqlTreeNode* statement) {
  for (SqlTreeNode* assignment : collect(child_of_kind(statement, SQLN_ASSIGNMENTS), SQLN_ASSIGNMENT))
    if (SqlTreeNode* value = child(assignment, 1)) b.pair(value, child(assignment, 0));
}

void insert_probes(PbProbe* probe, Builder& b, SqlTreeNode* insert) {
  const std::string table = text_of(child(insert, 0));
  Nodes columns = collect(child_of_kind(child(insert, 1), SQLN_COLUMN_LIST), SQLN_COLUMN_REF);
  SqlTreeNode* source = child(child_of_kind(insert, SQLN_INSERT_SOURCE), 0);
  if (!source) return;
  // Items beyond the column list, or all of them when an INSERT ... SELECT names no columns, get
  // null and so the default partner.
  auto column_at = [&](size_t i) { return i < columns.size() ? columns[i] : nullptr; };
  if (source->kind == SQLN_IN_VALUES) {
    Nodes items = collect(source, SQLN_IN_VALUE);
    if (columns.empty()) {
      for (SqlTreeNode* item : items) {
        // VALUES (?, 1, ?) gives the map ?X?. It must be complete before PbTableProbe runs, which
        // adds its length, here 3, to the column count.
        probe->markerMap += markers_of(item).empty() ? 'X' : '?';
        b.cover(item);
      }
      if (PbTableProbe(probe, table) != 0) throw std::bad_alloc();
      return;
    }
    for (size_t i = 0; i < items.size(); ++i) b.pair(items[i], column_at(i));
    b.probe(table);
    return;
  }
  Nodes selected = collect(child_of_kind(source, SQLN_SELECT_LIST), SQLN_SELECT_ITEM, SQLN_SUBQUERY);
  for (size_t i = 0; i < selected.size(); ++i) b.pair(selected[i], column_at(i));
  // The select items are described by the target table's columns, so this probe is written before
  // query_probes starts collecting partners from the source's own tables.
  b.probe(table);
  query_probes(b, source);
}

void build(PbProbe* probe) {
  SqlTreeNode* root = probe->analysis.root;
  Builder b(probe);
  switch (probe->form) {
    case SQLN_SELECT: query_probes(b, child(root, 0)); break;
    case SQLN_SEARCHED_DELETE:
      b.predicates(where_condition(child(root, 1)));
      b.probe(text_of(child(root, 0)));
      break;
    case SQLN_SEARCHED_UPDATE:
    case SQLN_POSITIONED_UPDATE: {
      const std::string table = text_of(child(root, 0));
      SqlTreeNode* from = child_of_kind(root, SQLN_FROM_LIST);
      // SET comes before WHERE in the text and so it does here. UPDATE t SET a = ? WHERE b = ?
      // yields SELECT t.a, t.b FROM t WHERE 1=0.
      assignments(b, root);
      b.predicates(where_condition(child_of_kind(root, SQLN_WHERE_OPTION)));
      b.probe(from ? table + ", " + text_of(from) : table, table);
      break;
    }
    case SQLN_INSERT: insert_probes(probe, b, root); break;
    default: return;
  }
  // Set last, so an exception on the way, or a form without probes, leaves the false that
  // PbAnalyse stored.
  probe->aligned = b.aligned(root);
}

}  // namespace

int PbAnalyse(PbProbe* probe, const char* text) {
  // The results are cleared before parsing, so a probe used again does not keep the previous
  // statement's queries; form stays -1 if the parse fails. After 15 or 16, probes already written
  // may remain in the list.
  probe->probes.clear();
  probe->columns = 0;
  probe->markerMap.clear();
  probe->aligned = false;
  probe->form = -1;
  if (int rc = SCR_AnalyseSQL(&probe->analysis, text ? text : "", 1, 1); rc != 0) return rc;
  probe->form = probe->analysis.kind;
  try {
    build(probe);
  } catch (const Undescribable&) {
    return kGeneral;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int PbBuildProbe(PbProbe* probe, const std::vector<PbPartner>& partners, const std::string& tables,
                 const std::string& updateTable) {
  try {
    int32_t written = 0;
    for (const PbPartner& p : partners) written += p.subquery ? 0 : 1;
    // Partners that are all subqueries, or no partners at all, are not an error: nothing is
    // appended and 0 is returned.
    if (written == 0) return 0;
    std::string sql = "SELECT ";
    const char* separator = "";
    for (const PbPartner& p : partners) {
      if (p.subquery) continue;
      sql += separator;
      sql += partner_text(p, written > 1, updateTable);
      separator = ", ";
    }
    if (!tables.empty()) sql += " FROM " + tables;
    sql += " WHERE 1=0 ";
    probe->probes.push_back(std::move(sql));
    // Counted after the push, so a failed allocation leaves both the list and the count as they
    // were.
    probe->columns += written;
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int PbTableProbe(PbProbe* probe, const std::string& table) {
  try {
    probe->probes.push_back("SELECT * FROM " + table + " WHERE 1=0 ");
    probe->columns += static_cast<int32_t>(probe->markerMap.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}
