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
#include "devevoza/compiler/sql/view_refs.h"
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

// Node codes as ParseNode::code holds them. A joined group (20552) carries its join kinds, members
// and ON conditions as direct children, which checkJoinedGroup tells apart by these codes.
constexpr int16_t kVwQuerySpec = 20038;
constexpr int16_t kVwFromEntry = 10090;
constexpr int16_t kVwJoinedGroup = 20552;
constexpr int16_t kVwJoinMember = 20554;
constexpr int16_t kVwJoinKind = 20551;
constexpr int16_t kVwRightJoin = 20548;
constexpr int16_t kVwOuterJoin = 20550;
constexpr int16_t kVwJoinOn = 20553;
constexpr int16_t kVwSubquery = 20057;
constexpr int16_t kTokPeriod = '.';
constexpr int16_t kTokSemicolon = ';';
// The view being checked is depth 0 and each view below it adds one, so depth 16 still passes and
// depth 17 is reported as a missing base. This bound is what ends the recursion for views that
// name each other in a circle.
constexpr int kMaxViewDepth = 16;
constexpr int kRightJoinMaxChildren = 4;
// Meta-schema tables an SQL statement may change (the SQL catalogue ones).
constexpr int kChangeableMetaLow = -64;
// Both ends belong to the range: -64 and -33 may be changed, -65 and -32 may not. Tables with a
// number of zero or above are not limited by it.
constexpr int kChangeableMetaHigh = -33;

// The buffers of the text parsed again, kept until its tree is compiled.
struct ExpandedBuffers {
  // `input` and the record's tokens and attributes are heap blocks freed by
  // sqlsmReleaseExpandedText. `text` is a sessCopyCompile copy, which is not freed here.
  char* input = nullptr;
  TokenRecord record{};
  const char* text = nullptr;
};
// There is one set for the whole process, so rewriting another statement releases the buffers of
// the one before it. A tree from sqlsmExpandView must be finished with by then.
ExpandedBuffers& expandedBuffers() {
  static ExpandedBuffers buffers;
  return buffers;
}

// ---- ORDER BY positions ---------------------------------------------------------------------


const ParseNode* singleLeaf(const ParseNode* node) {
  // Goes down while a level has exactly one child that is not null. Two such children give null,
  // and so does an interior node with none, because `only` stays null and ends the loop.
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
int viewOrderByPositions(VwQuery& query, SubstList* list) {
  // Positions are used because the select items themselves may be replaced by the view's base
  // texts, after which the view's column name need not occur in the query. With "*" there are no
  // written items to count, so the clause stays as it is. Example: SELECT Name, City ... ORDER BY
  // City becomes ORDER BY 2.
  if (!query.orderBy || !query.selectItems || query.star) return 0;
  for (int i = 0; i < query.orderBy->count; ++i) {
    ParseNode* item = query.orderBy->children[i];
    if (!item) continue;
    ParseNode* ref = sqlsmPlainColumn(item);
    if (!ref) {
      // An integer is already a position and is kept. Other expressions are refused, since an item
      // has to be a plain column to be looked up in the select list.
      const ParseNode* leaf = singleLeaf(item);
      if (leaf && leaf->code == kTokInteger) continue;
      msgn(kMsgSortItemNotColumn);
      return -1;
    }
    const char* column = vwText(vwChild(ref, 1));
    const char* qualifier = vwText(vwChild(ref, 2));
    // The first matching item wins. A column that no select item names leaves the ORDER BY item as
    // written, without a message.
    for (int p = 0; p < query.selectItems->count; ++p) {
      ParseNode* selected = sqlsmPlainColumn(query.selectItems->children[p]);
      if (!selected || !vwSameName(vwText(vwChild(selected, 1)), column)) continue;
      const char* selectedQualifier = vwText(vwChild(selected, 2));
      // Qualifiers decide only when both sides have one: City matches v.City, but w.City does not.
      if (qualifier && selectedQualifier && !vwSameName(qualifier, selectedQualifier)) continue;
      if (sqlsmReplaceToken(list, column, std::to_string(p + 1).c_str()) < 0) return -1;
      // The qualifier has to go with the name, otherwise v.City would turn into v.2 instead of 2.
      sqlsmEraseQualifier(list, vwChild(ref, 2));
      sqlsmEraseQualifier(list, vwChild(ref, 6));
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
      // The count takes in every child of the group, null ones too, so a right join is accepted
      // with up to four children and refused from the fifth on.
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
      // The lookup fills in `member`, so isView and the privilege test below are valid only after
      // it has succeeded.
      VwTable member = sqlsmFromTableOf(ref);
      if (!member.name || sqlsmFindTableOrView(member, false) < 0) return -1;
      if (member.isView) {
        msgn(kMsgViewJoined);
        sqlSetState(kSqlState42000, 0);
        return -1;
      }
      // Joined tables are tested for reading whatever the kind of the statement.
      if (sqlsmCheckTablePrivilege(member, VwKind::Select) < 0) return -1;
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
  // Does the checks for one FROM entry and gathers the view's clause texts in the query; no token
  // is marked here. insertViewClauses and substituteViewNames use the results after all tables
  // have been through this step.
  if (!table.name || sqlsmFindTableOrView(table, false) < 0) return -1;
  if (query.kind != VwKind::Select && !table.isView) {
    const int number = table.table->number;
    if (number < 0 && (number < kChangeableMetaLow || number > kChangeableMetaHigh)) {
      msgn(kMsgMetaTableUpdate);
      sqlSetState(kSqlState42000, 0);
      return -1;
    }
  }
  if (table.isView) {
    // This flag makes expandQueryParts go on to rewrite column references and clauses. A query in
    // which no table sets it keeps its own text.
    query.expanded = true;
    if (sqlsmCheckViewBases(&table.view, table.database) < 0) return -1;
    // text6 has two uses, told apart by int12. When int12 is set, the text is a check condition,
    // closed with ". " and left in the compile context for the statement's assignments; otherwise
    // it is the view's GROUP BY list.
    if (table.view.text6) {
      if (table.view.int12) {
        const std::string check = std::string(table.view.text6) + ". ";
        cmpContext()->pendingCheckText = sessCopyCompile(check.c_str());
      } else {
        query.groupText = table.view.text6;
      }
    }
    if (table.view.text5) {
      // The condition is adapted to the correlation name the query gives the view, if any. The
      // texts gather in FROM order and are joined with AND later.
      const char* where = sqlsmCorrelatedViewWhere(table.view.text5, table.view.text4, vwText(table.corrLeaf));
      if (!where) return -1;
      query.whereTexts.push_back(where);
    }
    // int12 also marks a view that can be changed; without it INSERT, UPDATE and DELETE stop here.
    if (query.kind != VwKind::Select && !table.view.int12) {
      msgn(kMsgViewNotUpdatable, {table.name});
      sqlSetState(kSqlState42000, 0);
      return -1;
    }
    // The view's grouping becomes the grouping of the query itself, as there is no nested level to
    // hold it. A WHERE of the query would then filter rows before they are grouped instead of the
    // view's groups, and a second table would be grouped along with the view's rows.
    if (query.groupText && (query.where || query.groupBy || query.having || query.tables.size() > 1)) {
      msgn(kMsgGroupedViewCombined);
      return -1;
    }
  }
  // The user needs the privilege on the view itself, for the statement's own kind. The view's
  // bases were tested above against the view's owner, not the user.
  return sqlsmCheckTablePrivilege(table, query.kind);
}

// "*" over one view: the base texts of the view's columns in order (the
// grammar's select items carry no names of their own).
int expandViewStar(VwQuery& query, SubstList* list) {
  // Once the view's name has been replaced by its base tables, a remaining "*" would mean all
  // columns of those tables. A view whose columns have the base texts Cust.Name and Cust.City
  // therefore turns "*" into "Cust.Name, Cust.City".
  VwTable& view = query.tables[0];
  std::vector<SchemaRecDescr> columns;
  // When the columns cannot be read, the star stays and the rewrite goes on.
  if (sqlsmViewColumns(view.name, view.database, columns) < 0) return 0;
  std::string text;
  for (const SchemaRecDescr& column : columns) {
    const char* base = column.text4 ? column.text4 : column.text3;
    if (!base) continue;
    if (!text.empty()) text += ", ";
    text += base;
  }
  if (text.empty()) return 0;
  ParseNode* starRef = vwChild(query.selectItems, 0);
  return sqlsmReplaceToken(list, vwText(vwChild(starRef, 1)), text.c_str()) < 0 ? -1 : 0;
}

// INSERT through a view: the column list (written, or the view's own) and
// string constants name the base table's columns.
int expandInsertColumns(VwQuery& query, SubstList* list) {
  VwTable& view = query.tables[0];
  // A written list is translated name by name. Without one, the code below takes the columns from
  // the view's definition and puts them in front of VALUES or SELECT, so that the values still
  // meet the view's columns in the view's order.
  if (query.columnList) {
    for (int i = 0; i < query.columnList->count; ++i)
      if (sqlsmViewRef(query, query.columnList->children[i], 2, list, VwColumnCheck::None) < 0) return -1;
    return 0;
  }
  const char* definition = view.view.text7;
  // Without a definition, or with an asterisk anywhere in it, no list is added and the INSERT
  // keeps its form.
  if (!definition || std::strchr(definition, '*')) return 0;
  const char* select = strcasestr(definition, " SELECT ");
  // The search for FROM starts on the space that ends " SELECT " (offset 7), and the column text
  // starts one byte later (offset 8).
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
    text += vwLastName(item.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The list is attached by replacing the keyword token, so the keyword is part of the new text:
  // for the unqualified columns Name and City, VALUES becomes "(Name, City)VALUES".
  text += query.values ? ")VALUES" : ")SELECT";
  const int16_t keyword = query.values ? kTokValues : kTokSelect;
  // The walk starts behind the view's name and takes the first matching keyword; a token code of 0
  // ends the statement.
  for (SourceToken* token = leafToken(view.nameLeaf) + 1; token->code; ++token)
    if (token->code == keyword) return sqlsmReplaceToken(list, token->text, text.c_str()) < 0 ? -1 : 0;
  return 0;
}


// The clause with the views' WHERE and GROUP BY texts.
int insertViewClauses(VwQuery& query, SubstList* list, const char** joinedWhere) {
  // The joined condition is handed to the caller even for INSERT, which has no place for a WHERE
  // and returns right after.
  const char* joined = cmpJoinAndText(query.whereTexts.data(), static_cast<int>(query.whereTexts.size()));
  if (joinedWhere) *joinedWhere = joined;
  if (query.kind == VwKind::Insert) return 0;
  // Puts `text` into an entry of the list and marks a token so that the entry follows it. The
  // string is copied because the callers pass temporaries, while the list is read only when the
  // statement is rebuilt.
  auto addAfter = [&](const char* tokenText, const std::string& text, bool useHead) {
    int index = 1;
    SubstEntry* entry = useHead ? list->head : sqlsmAppendEntry(list, &index);
    if (!entry) return -1;
    entry->text = sessCopyCompile(text.c_str());
    sqlsmMarkToken(list, tokenText, ViewMarkKind::After, index);
    return 0;
  };
  // The head entry serves the outer statement once, while it has no text yet. Subselects append
  // their own entries, which keeps their clauses from overwriting the outer one.
  const bool useHead = !query.subselect && !list->head->text;
  // The parentheses keep an OR inside the user's condition: with the view condition A = 1, WHERE B
  // = 2 OR C = 3 becomes WHERE (A = 1) AND (B = 2 OR C = 3). No GROUP BY text can be lost on this
  // path, since expandTable refuses a grouped view together with a WHERE.
  if (joined && query.where) {
    ParseNode* condition = vwChild(query.where, 0);
    const SourceToken* whereWord = query.where->start;
    if (!whereWord || !condition) return 0;
    if (addAfter(whereWord->text, std::string(" ") + joined + " AND (", useHead) < 0) return -1;
    const char* end = cmpNodeTokenText(condition);
    return end ? addAfter(end, ")", false) : 0;
  }
  // Without a WHERE in the query the view brings the whole clause, for example " WHERE (A = 1)
  // GROUP BY City", in the order SQL requires.
  std::string clause;
  if (joined) clause += std::string(" WHERE ") + joined;
  if (query.groupText) clause += std::string(" GROUP BY ") + query.groupText;
  if (clause.empty()) return 0;
  // SELECT: after the FROM list; UPDATE and DELETE: at the statement's end.
  const char* after = query.kind == VwKind::Select ? cmpNodeTokenText(query.fromList)
                      : query.statement->start     ? sqlsmLastStatementToken(query.statement->start)->text
                                                   : nullptr;
  return after ? addAfter(after, clause, useHead) : 0;
}

// Each view of the query is replaced by its base tables; a correlation
// name cannot follow a list of several.
int substituteViewNames(VwQuery& query, SubstList* list) {
  if (sqlsmNestedViewSubst(list, query) < 0) return -1;
  for (VwTable& table : query.tables)
    if (table.isView && table.view.text4 && std::strchr(table.view.text4, ',') && vwText(table.corrLeaf))
      sqlsmMarkToken(list, vwText(table.corrLeaf), ViewMarkKind::Erase, 0);
  return 0;
}

// Handles one query from the inside out: subselects first, then its tables, then column
// references, and clauses and view names last. Returns 1 when something in it or below it was
// changed, 0 when nothing was, -1 after a failure.
int expandQueryParts(VwQuery& query, SubstList* list, int cursorFlag, const char** joinedWhere) {
  // Remembers a view found only in a subselect or in the query of an INSERT. The outer query may
  // name no view itself, yet the statement's text must still be rebuilt.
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
  // The columns of a one-table SELECT are checked whether or not a view is
  // named; the other references only matter when one is.
  const bool oneTable = query.tables.size() == 1;
  if (query.kind == VwKind::Select && oneTable &&
      sqlsmViewRefs(query, query.selectItems, list, VwColumnCheck::Read) < 0)
    return -1;
  if (query.kind == VwKind::Update) {
    // The assignments stand two levels below the SET list. In each one child 0 is the column
    // assigned, checked for writing, and child 2 is the value.
    ParseNode* assignments = vwChild(vwChild(query.setList, 0), 0);
    for (int i = 0; assignments && i < assignments->count; ++i) {
      ParseNode* assignment = assignments->children[i];
      if (sqlsmViewRefs(query, vwChild(assignment, 0), list, VwColumnCheck::Write) < 0) return -1;
      if (sqlsmViewRefs(query, vwChild(assignment, 2), list, VwColumnCheck::None) < 0) return -1;
    }
  }
  // Has to follow the loop over the tables, because expandTable sets the flag.
  if (!query.expanded) return expandedBelow;

  // The select list is visited here only for several tables; that of a single table was done
  // above, and a second pass would handle its references twice.
  if ((query.kind == VwKind::Select && !oneTable &&
       sqlsmViewRefs(query, query.selectItems, list, VwColumnCheck::None) < 0) ||
      sqlsmViewRefs(query, query.where, list, VwColumnCheck::None) < 0 ||
      sqlsmViewRefs(query, query.groupBy, list, VwColumnCheck::None) < 0 ||
      sqlsmViewRefs(query, query.having, list, VwColumnCheck::None) < 0)
    return -1;
  if (query.kind == VwKind::Select && query.star && query.tables.size() == 1 && query.tables[0].isView &&
      expandViewStar(query, list) < 0)
    return -1;
  if (query.kind == VwKind::Select && viewOrderByPositions(query, list) < 0) return -1;
  if (query.kind == VwKind::Insert && expandInsertColumns(query, list) < 0) return -1;
  if (insertViewClauses(query, list, joinedWhere) < 0) return -1;
  return substituteViewNames(query, list) < 0 ? -1 : 1;
}

int expandSubselectsOf(ParseNode* node, SubstList* list, int cursorFlag) {
  return sqlsmExpandSubselects(node, list, cursorFlag);
}

// ---- Base views ----------------------------------------------------------------------------

// The FROM part of a view definition: from " FROM " to the clause after it.
std::string definitionFromText(const char* definition) {
  // Works on the text alone. For "... SELECT Name FROM Cust WHERE Age > 5" the result is "FROM
  // Cust", without the leading space.
  const char* from = definition ? strcasestr(definition, " FROM ") : nullptr;
  if (!from) return {};
  const char* end = from + std::strlen(from);
  // The stop word found nearest to FROM ends the part, whatever its place in this list.
  for (const char* stop : {" WHERE ", " GROUP ", " HAVING ", " WITH "}) {
    const char* at = strcasestr(from + 5, stop);
    if (at && at < end) end = at;
  }
  // ORDER alone may be the name of a table, so it ends the part only when BY follows. Offset 6 is
  // the space behind ORDER, which the two patterns share.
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
  // A base is looked for as a table first and as a view second. A database name written in the
  // definition is used directly; otherwise the schema search chooses the database.
  const char* written = vwText(base.dbLeaf);
  const char* logical = nullptr;
  DbCacheEntry* db = written ? dbFindNameGlobal(written) : nullptr;
  if (!written) {
    const int slot = smResolveSchemaDb(kMetaFileTable, base.name, &logical);
    db = slot >= 0 ? dbFindNameGlobal(logical) : nullptr;
  }
  // A failed lookup is no error yet, because the name may still belong to a view.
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
  // The reader tested is the owner of the view above, so a view gives no access that its owner
  // lacks.
  if (canDoMatch(baseView.lists[0], owner, database) != 1) {
    msgn(kMsgViewOwnerCannotRead, {owner, base.name});
    sqlSetState(kSqlState42000, 0);
    return -1;
  }
  // The base view's own bases are then tested against that view's owner, not against `owner`.
  return checkViewBasesAt(&baseView, database, depth + 1);
}

int checkViewBasesAt(const SchemaRecDescr* view, const char* database, int depth) {
  (void)database;
  // text2 is the owner's name; without it there is nobody whose rights could be tested.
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
  ParseNode* tree = sqlsmParseViewText(text.c_str(), kRootFromClause, &input, &record);
  if (!tree) return -1;
  int result = 0;
  // A failure ends the loop instead of returning, so the buffers below are released on both
  // outcomes.
  for (int i = 0; result == 0 && i < tree->count; ++i) {
    ParseNode* entry = tree->children[i];
    if (!entry || entry->code != kVwFromEntry) continue;
    VwTable base = sqlsmFromTableOf(vwChild(entry, 0));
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
  // A text that already ends in a period or semicolon gets just the space: "DELETE FROM Cust;"
  // becomes "DELETE FROM Cust; ", and without the semicolon it becomes "DELETE FROM Cust. ".
  if (!text.empty() && (text.back() == '.' || text.back() == ';')) text += ' ';
  else text += ". ";
  return text;
}

}  // namespace

// Null entries are skipped, and the result is null when nothing is left. "A = 1", null and "B = 2
// OR C = 3" give "(A = 1) AND (B = 2 OR C = 3)"; the parentheses keep each condition whole.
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

// Other nodes than a query specification count as unchanged and give 0. The marks go into the
// caller's list, so nested queries and the outer statement are rebuilt in one pass.
int sqlsmExpandQuery(ParseNode* statement, SubstList* list, int cursorFlag, const char** joinedWhere) {
  if (!statement || statement->code != kVwQuerySpec) return 0;
  VwQuery query;
  sqlsmDescribeQuery(statement, query);
  // Its clauses follow its own tokens: the list's head is the outer
  // statement's.
  query.subselect = true;
  return expandQueryParts(query, list, cursorFlag, joinedWhere);
}

// The walk does not go below a subquery node itself: sqlsmExpandQuery takes over there and comes
// back here for that query's own WHERE and HAVING.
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

// The first call of sqlsmNextQuerySpec gets the statement and the later ones null, with the
// position kept in `iter`. The members share one list, and one changed member is enough to have
// the whole union rebuilt.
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

// Returns the same root when no view was expanded, a newly parsed tree when the text was rebuilt,
// and null after a failure. Callers must go on with the returned tree, not the one they passed.
ParseNode* sqlsmExpandView(ParseNode* root, UnionIter* iter, int cursorFlag) {
  ParseNode* statement = vwChild(root, 0);
  // The statement's text begins at its own first token: a cursor's query
  // stands in the root in place of its DECLARE.
  if (!root || !statement || !statement->start) return root;
  SubstList* list = sqlsmNewSubstList();
  int expanded;
  // A UNION stands under the root's query node.
  if (ParseNode* inner = vwChild(statement, 0); inner && inner->code == kNodeQueryExpression) {
    expanded = sqlsmExpandUnionViews(inner, list, iter);
  } else if (statement->code == kNodeQueryExpression) {
    expanded = sqlsmExpandUnionViews(statement, list, iter);
  } else if (statement->code == kVwQuerySpec) {
    const char* joined = nullptr;
    VwQuery query;
    sqlsmDescribeQuery(statement, query);
    expanded = expandQueryParts(query, list, cursorFlag, &joined);
  } else {
    // INSERT ... VALUES under the statement root.
    VwQuery query;
    // Of the statements that reach this branch only an INSERT is expanded; the rest count as
    // unchanged.
    sqlsmDescribeQuery(statement, query);
    const char* joined = nullptr;
    expanded = query.kind == VwKind::Insert ? expandQueryParts(query, list, cursorFlag, &joined) : 0;
  }
  if (expanded < 0) return nullptr;
  if (expanded == 0) return root;
  if (sqlsmQuoteStrings(root, list) < 0) return nullptr;

  // The text to rebuild runs from the first token to the zero byte that ends the last one, so both
  // pointers must lie in the same token text.
  SourceToken* last = sqlsmLastStatementToken(statement->start);
  const char* lastByte = last->text + std::strlen(last->text);
  const char* rebuilt = sqlsmViewText(statement->start->text, lastByte, list, statement, nullptr, 1);
  const std::string text = finishStatementText(rebuilt);
  // The buffers of an earlier expansion are released before new ones are stored; overwriting their
  // pointers first would lose the blocks.
  sqlsmReleaseExpandedText();
  ExpandedBuffers& buffers = expandedBuffers();
  // The local string ends with this function while the new tree is still to be compiled, so the
  // parser gets a copy that lasts.
  buffers.text = sessCopyCompile(text.c_str());
  // The data-manipulation root, or the statement root for INSERT ...
  // VALUES; a cursor's FOR clause after the query is left out of the parse.
  return sqlsmParseViewText(buffers.text, 0, &buffers.input, &buffers.record);
}

// Null before the first expansion and again after a release.
const char* sqlsmExpandedText() { return expandedBuffers().text; }

void sqlsmReleaseExpandedText() {
  ExpandedBuffers& buffers = expandedBuffers();
  utHeapFree(buffers.input);
  utHeapFree(buffers.record.tokens);
  utHeapFree(buffers.record.attrs);
  // Clearing the pointers keeps a second release from freeing the same blocks again.
  buffers = ExpandedBuffers{};
}
