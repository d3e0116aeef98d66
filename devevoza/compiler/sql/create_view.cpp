// CREATE VIEW (see create_view.h). Nothing of the view's query is compiled
// into code: its texts are rebuilt from the statement's tokens through the
// substitution list (columns named by their base tables, base views
// replaced by their own base texts, strings quoted) and stored.
#include "devevoza/compiler/sql/create_view.h"

#include <algorithm>
#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/compiler/sql/schema_definition.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/view_expand.h"
#include "devevoza/compiler/sql/view_messages.h"
#include "devevoza/compiler/sql/view_refs.h"
#include "devevoza/compiler/sql/view_text.h"
#include "devevoza/compiler/sql/whole_record_items.h"
#include "devevoza/runtime/can_do.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

constexpr int kMsgViewGroupedBaseInJoin = 949;
constexpr int kMsgViewColumnCount = 950;
constexpr int kMsgViewExpressionUnnamed = 951;
constexpr int kMsgViewOrderBy = 952;
constexpr int kMsgViewOverGroupedView = 953;
constexpr int kMsgViewNoSelectPrivilege = 1013;
constexpr int kMsgViewWithClause = 1211;
constexpr int kMsgViewCheckNotUpdatable = 1212;
constexpr int kMsgViewOtherDatabase = 1647;
constexpr SqlStateCode kSqlState21S02 = 3442178;
constexpr int16_t kCvCheckKeyword = 6430;
constexpr int16_t kCvCreateKeyword = 6032;
constexpr int16_t kCvWhereKeyword = 6026;
constexpr int16_t kCvGroupKeyword = 6297;
constexpr int16_t kCvByKeyword = 6081;
constexpr int16_t kCvHavingKeyword = 6378;
constexpr int16_t kCvFromKeyword = 6386;
constexpr int16_t kCvTrue = 981;
constexpr int16_t kCvFalse = 982;
constexpr char kDenialFormUser[] = "\x01";

// The permission list of a table for one privilege: its can-do text when
// the cache holds it, else the cached answer for the current user.
int tableLevel(const VwTable& table, int list, uint8_t bit) {
  // The two sources differ in range: a can-do text gives 0, 1 or 2, while the cached permission
  // bits give only 2 or 0, so a table without its text in the cache does not yield level 1.
  const char* text = table.table->canDo[list];
  if (text) return sqlsmPrivilegeLevel(text, table.database);
  return (table.table->permissions & bit) ? 2 : 0;
}

// A name as the folded statement text holds it.
std::string foldedName(const char* name) {
  // A null name becomes an empty string, and the folding runs in the string's own buffer, so the
  // caller's text stays as it was.
  std::string text = name ? name : "";
  cmpFoldCaseInPlace(text.data());
  return text;
}

// What a level gives a permission field: the user, "#" and the user, or a
// blank for none.
std::string levelText(int level, const std::string& user) {
  // With owner ANN, level 2 gives "ANN", level 1 gives "#ANN" and level 0 gives a single blank,
  // not an empty string.
  if (level >= 2) return user;
  if (level == 1) return "#" + user;
  return " ";
}

// Upper-cases the text except its double-quoted strings.
void foldOutsideQuotes(std::string& text) {
  // The flag flips at each double quote, so a."Bc" becomes A."Bc". A doubled quote inside a quoted
  // name flips it twice and leaves the state as it was.
  bool quoted = false;
  for (char& c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    // The folding routine works on terminated text, so each character is given to it as a string
    // of length one.
    char one[2] = {c, 0};
    cmpFoldCaseInPlace(one);
    c = one[0];
  }
}

// The tokens first..last rebuilt with the substitutions, without the
// blanks around it, upper-cased outside its double quotes.
std::string tokenText(const SourceToken* first, const SourceToken* last, SubstList* list) {
  // The tokens of a statement lie in one array, so comparing pointers compares positions. An empty
  // range, where the last token stands before the first, gives an empty text instead of reading
  // backwards.
  if (!first || !last || last < first) return {};
  // The source range ends at the terminator of the last token's text, so that token is included
  // whole. The substitution list must be complete by now, since later entries do not reach a text
  // already rebuilt.
  const char* rebuilt = sqlsmViewText(first->text, last->text + std::strlen(last->text), list, nullptr, nullptr, 1);
  std::string text = rebuilt ? rebuilt : "";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  foldOutsideQuotes(text);
  return text;
}

// The first token of a clause after its keywords.
const SourceToken* afterKeywords(const SourceToken* token) {
  // GROUP BY is two tokens, hence a loop and not a single step. It stops at the first token that
  // is not one of these keywords, so it relies on a clause having content after them.
  while (token && (token->code == kCvWhereKeyword || token->code == kCvGroupKeyword || token->code == kCvByKeyword ||
                   token->code == kCvHavingKeyword || token->code == kCvFromKeyword))
    ++token;
  return token;
}

// The earliest start token among the clauses, or null.
const SourceToken* firstClauseStart(std::initializer_list<const ParseNode*> clauses) {
  // Absent clauses are passed as null and skipped. Callers take the token before the result as the
  // end of the preceding clause, and use the statement's last token when the result is null.
  const SourceToken* first = nullptr;
  for (const ParseNode* clause : clauses)
    if (clause && clause->start && (!first || clause->start < first)) first = clause->start;
  return first;
}


// The user's privilege levels over the FROM tables.
struct Levels {
  // Read starts at the top and is lowered to the weakest FROM table. Create and remove start at
  // none, because only an updatable view, which has a single table, takes them over.
  int read = 2;
  int create = 0;
  int remove = 0;
};

// One FROM table of the new view (step by step as the statement is read).
int describeBase(VwQuery& query, VwTable& table, const char* database, ViewDefinition* view, Levels& levels,
                 std::vector<const char*>& inheritedWhere, const char** inheritedGroup, bool& overGroupedView) {
  if (table.group) {
    cmpStopNotBuilt("A view over a joined table");
    return -1;
  }
  // This lookup comes first because the steps below depend on what it settles: whether the name is
  // a view, and its record, table and database.
  if (sqlsmFindTableOrView(table, true) < 0) return -1;
  if (table.isView) {
    // A view over a view that cannot be updated cannot be updated either.
    if (!table.view.int12) view->updatable = false;
    // The base view's own condition has to hold in the new view too. It is rewritten for the
    // correlation name used here and collected, to be joined with the new view's WHERE once the
    // tables are read.
    if (table.view.text5) {
      const char* where = sqlsmCorrelatedViewWhere(table.view.text5, table.view.text4, vwText(table.corrLeaf));
      if (!where) return -1;
      inheritedWhere.push_back(where);
    }
    // The grouping text alone does not prove a grouped view: a view with CHECK OPTION stores its
    // WHERE text in that field, and such a view is updatable. Only a text on a view that is not
    // updatable is a grouping.
    if (table.view.text6 && !table.view.int12) {
      // The stored view has room for one grouping, which would cover the whole join, so a grouped
      // view is accepted only as the sole FROM table.
      if (query.tables.size() > 1) {
        msgn(kMsgViewGroupedBaseInJoin);
        return -1;
      }
      *inheritedGroup = table.view.text6;
      overGroupedView = true;
    }
  }
  // Only a table written with a database qualifier is compared. The qualifier may be an alias, so
  // a mismatch is refused only after the alias is mapped and still names another database.
  if (vwText(table.dbLeaf) && !vwSameName(table.database, database)) {
    const char* aliased = dbMapAlias(vwText(table.dbLeaf));
    if (!vwSameName(aliased, database)) {
      msgn(kMsgViewOtherDatabase);
      return -1;
    }
  }
  auto level = [&](int viewList, int tableList, uint8_t bit) {
    return table.isView ? sqlsmPrivilegeLevel(table.view.lists[viewList], table.database)
                        : tableLevel(table, tableList, bit);
  };
  // The flag is still true here only when the query has one FROM table, so plain assignment is
  // enough and no minimum over several tables is needed.
  if (view->updatable) {
    levels.create = level(2, 2, kPermCreate);
    levels.remove = level(3, 3, kPermDelete);
  }
  // The weakest table decides: levels 2 and 1 leave 1, which later stores "#" and the owner as the
  // read permission. A single table at 0 refuses the view.
  levels.read = std::min(levels.read, level(0, 0, kPermRead));
  if (levels.read == 0) {
    msgn(kMsgViewNoSelectPrivilege);
    return -1;
  }
  return 0;
}

// DISPLAY of a record: the statement whose whole-record item lists a
// table's fields.
constexpr int16_t kNodeDisplayRecord = 20013;

// The name a FROM table's columns are qualified by: its correlation name,
// unless that is spelled "order", else its own name.
const char* starQualifier(const VwTable& table) {
  const char* correlation = vwText(table.corrLeaf);
  if (correlation && !vwSameName(correlation, "order")) return correlation;
  return table.name;
}

// The fields "*" stands for over a database table, as a whole-record item
// of the table lists them: one column per field, in field-record order,
// each also a base column the view refers to.
int starTableColumns(const VwTable& table, std::vector<ViewColumnDef>& columns, std::vector<ViewRefDef>& refs) {
  // A small DISPLAY statement is built around the table name, placed in the field slot as a record
  // name standing alone, so that "*" expands through the same routine as a whole-record item.
  ParseNode* reference = cmpNewNode(3, kNodeFieldReference);
  reference->children[kRefField] = cmpNewLeaf(kTokWord, table.name, nullptr);
  if (table.database) reference->children[2] = cmpNewLeaf(kTokWord, table.database, nullptr);
  ParseNode* item = cmpNewNode(1, kNodeSelectItem);
  item->children[0] = reference;
  ParseNode* list = cmpNewNode(1, kDefaultNodeCode);
  list->children[0] = item;
  ParseNode* statement = cmpNewNode(1, kNodeDisplayRecord);
  statement->children[0] = list;
  ParseNode* fields = nullptr;
  // An expansion that yields no field list is reported as a missing table, so the loop below can
  // rely on the list.
  if (cqWholeRecordItems(statement, nullptr, &fields, 0) != kWholeRecordDone || !fields) {
    sqlsmReportMissingTable(table.name);
    return -1;
  }
  // The column text uses the correlation name while the reference uses the real table name: for
  // Customer c with field Name, the column text is C.NAME and the reference is CUSTOMER with NAME.
  const std::string qualifier = foldedName(starQualifier(table));
  for (int i = 0; i < fields->count; ++i) {
    const char* field = vwText(vwChild(fields->children[i], kRefField));
    if (!field) continue;
    const std::string name = foldedName(field);
    columns.push_back({name, qualifier + "." + name, field, "", ""});
    refs.push_back({foldedName(table.name), name});
  }
  return 0;
}

// The columns "*" stands for over a view: its _View-Col records.
int starColumns(VwTable& table, std::vector<ViewColumnDef>& columns, std::vector<ViewRefDef>& refs) {
  // Over a view, the stored column records supply the names and no references are added. A column
  // without a base text falls back to its own name, and a record without a name is skipped.
  if (!table.isView) return starTableColumns(table, columns, refs);
  std::vector<SchemaRecDescr> found;
  if (sqlsmViewColumns(table.name, table.database, found) < 0) return -1;
  for (const SchemaRecDescr& column : found) {
    if (!column.text3) continue;
    columns.push_back({column.text3, column.text4 ? column.text4 : column.text3, column.text3, "", ""});
  }
  return 0;
}

// The base column of an updatable view's item exists in its base table or
// view; the column's create and write permissions come from it.
int checkBaseColumn(const VwTable& base, ViewColumnDef& column) {
  // Level -1 marks a column that does not exist, which is an error. Level 0 marks one that exists
  // without permission, which is accepted and ends as a blank permission.
  const std::string& name = column.baseColumn;
  int level = 0;
  if (base.isView) {
    SchemaRecDescr found{};
    const char* database = base.database;
    if (smReadSchemaRec(kMetaViewColTable, base.name, name.c_str(), &found, &database) == 0)
      level = sqlsmPrivilegeLevel(found.lists[1], base.database);
    else level = -1;
  } else {
    FieldInfo info{};
    if (base.table->schema && scFieldRead(base.table->schema, name.c_str(), base.table->recordId, &info, 0) == kFindFound)
      level = info.canWrite ? 2 : 0;
    else level = -1;
  }
  if (level < 0) {
    msgn(kMsgColumnMissing, {name.c_str(), base.name});
    sqlSetState(kSqlStateS0022, 0);
    return -1;
  }
  // The level is parked here as a digit, such as "2". The caller reads it back as a number and
  // replaces it with the permission text before the records are written.
  column.canCreate = column.canWrite = std::to_string(level);
  return 0;
}

// ---- The generated records ---------------------------------------------------------

ParseNode* viewDbLeaf(const char* database) { return cmpNewLeaf(kTokWord, database, nullptr); }

// CREATE database.table (node 20029 over the record reference).
int createRecord(const char* table, const char* database) {
  // The assignments that fill the new record come after this statement, so each writer calls it
  // first.
  ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
  reference->children[0] = cmpNewLeaf(kTokWord, table, nullptr);
  reference->children[1] = viewDbLeaf(database);
  ParseNode* statement = cmpNewNode(1, kNodeTableStatement);
  statement->children[0] = reference;
  return cqTableStmt(statement);
}

int assignValue(const char* table, const char* field, const char* database, ParseNode* value) {
  // A new database leaf is built for each assignment, so the generated statements share no tree
  // nodes.
  return cqAssignField(field, table, viewDbLeaf(database), value, false);
}
int assignText(const char* table, const char* field, const char* database, const std::string& text) {
  return assignValue(table, field, database, cmpNewLeaf(kTokString, text.c_str(), nullptr));
}

// The chain of conditions stops at the first failure and keeps the order of create, then assign.
// The permissions must already be in their final text form.
int writeViewColumn(const ViewDefinition& view, const ViewColumnDef& column, int order, const char* database) {
  static const char* const kTable = "_view-col";
  if (createRecord(kTable, database) < 0 || assignText(kTable, "_view-name", database, view.name) < 0 ||
      assignText(kTable, "_base-col", database, column.baseText) < 0 ||
      assignText(kTable, "_col-name", database, column.name) < 0 ||
      assignValue(kTable, "_vcol-order", database, cmpNewLeaf(kTokInteger, std::to_string(order).c_str(), nullptr)) < 0 ||
      assignText(kTable, "_can-create", database, column.canCreate) < 0 ||
      assignText(kTable, "_can-write", database, column.canWrite) < 0 ||
      assignText(kTable, "_auth-id", database, view.owner) < 0)
    return -1;
  return 0;
}

int writeViewRef(const ViewDefinition& view, const ViewRefDef& ref, const char* database) {
  static const char* const kTable = "_view-ref";
  if (createRecord(kTable, database) < 0 || assignText(kTable, "_view-name", database, view.name) < 0 ||
      assignText(kTable, "_ref-table", database, ref.table) < 0 ||
      assignText(kTable, "_base-col", database, ref.column) < 0 ||
      assignText(kTable, "_auth-id", database, view.owner) < 0)
    return -1;
  return 0;
}

}  // namespace

// The view record is generated first, then its columns, then its references. The description must
// be complete, since the texts are stored here as they are given.
int sqlsmWriteViewRecords(const ViewDefinition& view, const char* database) {
  static const char* const kTable = "_view";
  if (createRecord(kTable, database) < 0 || assignText(kTable, "_view-name", database, view.name) < 0 ||
      assignText(kTable, "_base-tables", database, view.baseTables) < 0 ||
      assignValue(kTable, "_updatable", database,
                  view.updatable ? cmpNewLeaf(kCvTrue, "yes", nullptr) : cmpNewLeaf(kCvFalse, "no", nullptr)) < 0)
    return -1;
  // An empty condition or grouping is not assigned at all. When another view is later built over
  // this one, describeBase treats a text present in these fields as something to inherit.
  if (!view.where.empty() && assignText(kTable, "_where-cls", database, view.where) < 0) return -1;
  if (!view.groupBy.empty() && assignText(kTable, "_group-by", database, view.groupBy) < 0) return -1;
  if (assignText(kTable, "_view-def", database, view.definition) < 0 ||
      assignText(kTable, "_can-read", database, view.canRead) < 0 ||
      assignText(kTable, "_can-create", database, view.canCreate) < 0 ||
      assignText(kTable, "_can-delete", database, view.canDelete) < 0 ||
      assignText(kTable, "_auth-id", database, view.owner) < 0)
    return -1;
  // A full action segment stops the statement between records.
  int order = 1;
  // Columns are numbered from 1 in select-list order, and that number goes into the column record.
  for (const ViewColumnDef& column : view.columns)
    if (writeViewColumn(view, column, order++, database) < 0 || rcSegLimitHit()) return -1;
  for (const ViewRefDef& ref : view.refs)
    if (writeViewRef(view, ref, database) < 0 || rcSegLimitHit()) return -1;
  return 0;
}

// A missing list grants nothing. The form that gives level 2 is tried first, so level 1 is left
// for a list that matches only in the second test, made without an explicit user. Results other
// than 1 count as no match.
int sqlsmPrivilegeLevel(const char* list, const char* database) {
  if (!list) return 0;
  if (canDoMatch(list, kDenialFormUser, database) == 1) return 2;
  return canDoMatch(list, nullptr, database) == 1 ? 1 : 0;
}

// Fills the description without generating any record: it reads the tables and their privileges,
// checks the select list, collects substitutions, rebuilds the texts, then derives columns and
// references. The order matters, because the updatable flag is only final after the select list
// and grouping are seen, and the texts need the finished substitution list.
int sqlsmDescribeNewView(ParseNode* statement, const char* database, const char* user, ViewDefinition* view) {
  *view = ViewDefinition{};
  ParseNode* nameRef = vwChild(statement, 0);
  ParseNode* columnList = vwChild(statement, 1);
  ParseNode* querySpec = vwChild(statement, 2);
  if (!vwText(vwChild(nameRef, 0)) || !querySpec || !statement->start) return -1;
  view->name = foldedName(vwText(vwChild(nameRef, 0)));
  view->owner = user ? user : "";
  VwQuery query;
  query.creating = true;
  sqlsmDescribeQuery(querySpec, query);

  // Only WITH CHECK OPTION may follow the query.
  if (query.withClause) {
    // The clause must consist of the CHECK node alone. The option is only noted here, since
    // whether the view is updatable is not yet known.
    const ParseNode* check = vwChild(query.withClause, 0);
    if (query.withClause->count != 1 || !check || check->code != kCvCheckKeyword) {
      msgn(kMsgViewWithClause);
      return -1;
    }
    view->checkOption = true;
  }
  // The flag starts true for a single FROM table, and the later steps only clear it: a base view
  // that is not updatable, an expression in the select list, grouping, HAVING or DISTINCT.
  view->updatable = query.tables.size() == 1;

  Levels levels;
  std::vector<const char*> inheritedWhere;
  const char* inheritedGroup = nullptr;
  bool overGroupedView = false;
  for (VwTable& table : query.tables)
    if (describeBase(query, table, database, view, levels, inheritedWhere, &inheritedGroup, overGroupedView) < 0)
      return -1;

  // The select list against the column list.
  std::vector<ParseNode*> items;
  for (int i = 0; !query.star && query.selectItems && i < query.selectItems->count; ++i)
    if (query.selectItems->children[i]) items.push_back(query.selectItems->children[i]);
  // "*" stands for the columns of every FROM table in turn.
  std::vector<ViewColumnDef> starred;
  std::vector<ViewRefDef> starRefs;
  if (query.star)
    for (VwTable& table : query.tables)
      if (starColumns(table, starred, starRefs) < 0) return -1;
  // With "*" the expanded columns are counted, so a list of two names over a table of three fields
  // is refused. Later code indexes the column list by item and relies on the counts being equal.
  const int itemCount = query.star ? static_cast<int>(starred.size()) : static_cast<int>(items.size());
  if (columnList && columnList->count != itemCount) {
    msgn(kMsgViewColumnCount);
    sqlSetState((cmpScanSettings().sqlCompileFlags & kSqlFlagSyntax37000) ? kSqlState21S02 : kSqlState42000, 0);
    return -1;
  }
  for (ParseNode* item : items) {
    // An expression such as price * qty has no column to write to and no name of its own, so it
    // makes the view read-only and needs a column list to name it.
    if (sqlsmPlainColumn(item)) continue;
    view->updatable = false;
    if (!columnList) {
      msgn(kMsgViewExpressionUnnamed);
      return -1;
    }
  }
  if (query.orderBy) {
    msgn(kMsgViewOrderBy);
    return -1;
  }
  // The inherited condition and grouping are stored as one WHERE and one GROUP BY text. A new
  // condition would be merged with the one applied before the grouping, and a second grouping has
  // no place.
  if (overGroupedView && (query.where || query.groupBy)) {
    msgn(kMsgViewOverGroupedView);
    return -1;
  }
  if (query.groupBy || query.having || query.distinct) view->updatable = false;

  // The texts in terms of base tables.
  SubstList* list = sqlsmNewSubstList();
  // One list collects both the text replacements and the base columns referred to. The select
  // list, WHERE, GROUP BY and HAVING are all resolved before the first text is rebuilt.
  if (sqlsmViewRefs(query, query.selectItems, list, VwColumnCheck::None) < 0 ||
      sqlsmViewRefs(query, query.where, list, VwColumnCheck::None) < 0 ||
      sqlsmViewRefs(query, query.groupBy, list, VwColumnCheck::None) < 0 ||
      sqlsmViewRefs(query, query.having, list, VwColumnCheck::None) < 0 || sqlsmQuoteStrings(statement, list) < 0 ||
      sqlsmNestedViewSubst(list, query) < 0)
    return -1;
  // The statement's node begins at VIEW; CREATE stands before it.
  const SourceToken* first = statement->start;
  if ((first - 1)->code == kCvCreateKeyword) --first;
  const SourceToken* last = sqlsmLastStatementToken(statement->start);
  view->definition = tokenText(first, last, list);
  // The FROM text ends one token before the next clause. In SELECT a FROM t WHERE b = 1 the clause
  // start is WHERE, so the range ends at t, and skipping FROM leaves T.
  const SourceToken* fromEnd = firstClauseStart({query.where, query.groupBy, query.having, query.withClause});
  view->baseTables = tokenText(afterKeywords(query.fromList->start), fromEnd ? fromEnd - 1 : last, list);
  std::string ownWhere;
  if (query.where) {
    const SourceToken* whereEnd = firstClauseStart({query.groupBy, query.having, query.withClause});
    ownWhere = tokenText(afterKeywords(query.where->start), whereEnd ? whereEnd - 1 : last, list);
  }
  std::string ownGroup;
  // The range runs to the end of the statement, so a HAVING after the grouping is stored in the
  // same text. A WITH clause cannot remain in it, because a grouped view with CHECK OPTION is
  // refused just below.
  if (query.groupBy) ownGroup = tokenText(afterKeywords(query.groupBy->start), last, list);

  if (view->checkOption && !view->updatable) {
    msgn(kMsgViewCheckNotUpdatable);
    return -1;
  }
  // Inherited conditions come first and the view's own comes last, all joined by AND. The array
  // holds pointers into ownWhere, so that string must stay unchanged until the join is done.
  if (!inheritedWhere.empty()) {
    if (!ownWhere.empty()) inheritedWhere.push_back(ownWhere.c_str());
    const char* joined = cmpJoinAndText(inheritedWhere.data(), static_cast<int>(inheritedWhere.size()));
    view->where = joined ? joined : "";
    foldOutsideQuotes(view->where);
  } else {
    view->where = ownWhere;
  }
  // With CHECK OPTION the grouping field carries the WHERE text. No grouping is lost, because such
  // a view is updatable and therefore has none; otherwise an inherited grouping goes before the
  // view's own.
  view->groupBy = view->checkOption ? view->where : inheritedGroup ? inheritedGroup : ownGroup;
  // Read is at least 1 here, since a table without read privilege has already ended the compile.
  view->canRead = levelText(levels.read >= 2 ? 2 : 1, view->owner);
  view->canCreate = view->updatable ? levelText(levels.create, view->owner) : " ";
  view->canDelete = view->updatable ? levelText(levels.remove, view->owner) : " ";

  // One column per select item.
  if (query.star) {
    // A column list names the columns "*" stands for.
    view->columns = starred;
    // Only the visible names change; the base texts and base columns from the expansion stay. The
    // equal counts checked earlier keep the index inside the column list.
    for (size_t i = 0; columnList && i < view->columns.size(); ++i)
      view->columns[i].name = foldedName(vwText(vwChild(columnList->children[i], 0)));
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      ViewColumnDef column;
      // The token before the next item is the comma, so the item ends two tokens before that
      // start: in a, b the start of b minus 2 is a. The last item ends just before the FROM list.
      const SourceToken* end = i + 1 < items.size() ? items[i + 1]->start - 2 : query.fromList->start - 1;
      column.baseText = tokenText(items[i]->start, end, list);
      if (ParseNode* named = sqlsmPlainColumn(items[i]); named && vwText(vwChild(named, 1)))
        column.baseColumn = vwText(vwChild(named, 1));
      if (columnList) {
        column.name = foldedName(vwText(vwChild(columnList->children[i], 0)));
        // Brackets keep the expression whole when it is put in place of the column name: PRICE +
        // TAX used in a product must stay one operand. The test looks at characters only, so a
        // hyphenated name such as CUST-NUM is bracketed too.
        if (column.baseText.find_first_of("+-/*") != std::string::npos && column.baseText.front() != '(')
          column.baseText = "(" + column.baseText + ")";
      } else {
        // Without a column list each item is a plain column, since an expression was refused
        // above, so there is a column node to take the name from.
        column.name = foldedName(vwText(vwChild(sqlsmPlainColumn(items[i]), 1)));
      }
      view->columns.push_back(column);
    }
  }
  for (ViewColumnDef& column : view->columns) {
    int level = 0;
    if (view->updatable) {
      // An updatable view has exactly one FROM table and only plain columns, so the first table is
      // the base of each column.
      if (checkBaseColumn(query.tables[0], column) < 0) return -1;
      level = std::stoi(column.canWrite);
    }
    column.canCreate = column.canWrite = view->updatable ? levelText(level, view->owner) : " ";
  }

  // The base columns of tables the view refers to.
  view->refs = starRefs;
  // The walk starts after the head cell. Entries with a text are replacements, not references, and
  // those without a table or from another database are left out.
  for (SubstEntry* entry = list->head->next; entry; entry = entry->next) {
    if (entry->text || !entry->table[0] || !vwSameName(entry->database, database)) continue;
    // The columns from "*" are already in the list, so a column used again in WHERE, or named
    // several times, yields one reference record.
    const bool known = std::any_of(view->refs.begin(), view->refs.end(), [&](const ViewRefDef& ref) {
      return vwSameName(ref.table.c_str(), entry->table) && vwSameName(ref.column.c_str(), entry->column);
    });
    if (!known) view->refs.push_back({foldedName(entry->table), foldedName(entry->column)});
  }
  return 0;
}

// Resolves the database and checks the user first, then the names, then builds the whole
// description. Records are generated only when it has succeeded, so a refused view leaves no
// partly generated set behind.
int sqlsmCreateView(ParseNode* statement) {
  ParseNode* nameRef = vwChild(statement, 0);
  ParseNode* databaseLeaf = vwChild(nameRef, 1);
  const char* database = nullptr;
  if (sqlsmDictDb(&databaseLeaf, &database, false) != 0 || sqlsmUserCheck(database) != 0) return -1;
  // The names are checked (and upper-cased) in their own tokens.
  auto tokenText = [](const ParseNode* leaf) -> char* {
    // Gives the token's own buffer, not a copy, so the upper-casing done by the name check also
    // shows in the texts rebuilt from the tokens. Inside this function the lambda hides the helper
    // of the same name.
    return leaf && !isInteriorNode(leaf) ? leafToken(leaf)->text : nullptr;
  };
  char* name = tokenText(vwChild(nameRef, 0));
  if (!name) {
    msgn(kMsgBadSqlName, {""});
    return -1;
  }
  // No table may carry the view's name.
  sqlsmNameCheck(name, database, kMetaTableFile, kIndexFileName);
  if (sqlsmCheckSqlName(name) != 0) return -1;
  // The column list is optional, and its names are checked before the description is built because
  // that step reads them to name the columns.
  if (ParseNode* columns = vwChild(statement, 1))
    for (int i = 0; i < columns->count; ++i)
      if (char* column = tokenText(vwChild(columns->children[i], 0)); column && sqlsmCheckSqlName(column) != 0)
        return -1;
  ViewDefinition view;
  if (sqlsmDescribeNewView(statement, database, sqlsmDatabaseUser(database), &view) != 0) return -1;
  return sqlsmWriteViewRecords(view, database);
}
