// DECLARE, OPEN, FETCH, CLOSE and the positioned UPDATE and DELETE of a
// cursor. The embedded-SQL layer compiles each into a procedure of its own;
// the cursor record that DECLARE leaves in the session's cursor list ties
// them together.
#include "devevoza/compiler/sql/cursor_statements.h"

#include <algorithm>
#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/esql/esql.h"
#include "devevoza/esql/markers.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

namespace {

constexpr int16_t kNodeStatementRoot = 20016;
constexpr int16_t kNodeFromNamePart = 10116;
constexpr int16_t kTokForUpdate = 6062;
constexpr int16_t kTokUnknownLeaf = 63;
// The lock request of a positioned statement's tables: the row it changes
// is the cursor's current one.
constexpr int kPositionedLockRequest = 1;
// The marker a positioned statement leaves in the bracket chain.
constexpr int16_t kMarkerPositioned = 4;
// sqlsmCursorFromList gives each entry it builds this many slots but fills only the kFromName one;
// the others stay unset.
constexpr int kFromEntrySlots = 8;
constexpr int kNamePartSlots = 3;
// Slot 4 serves two statement kinds: cursorSelectList looks under it for the select list of a
// query, and positionedSetList for the SET list of an UPDATE.
constexpr int kQuerySelectSlot = 4;
constexpr int kQueryTailSlot = 1;
constexpr int kQueryGroupBySlot = 10;
constexpr int kQueryHavingSlot = 11;
// GROUP BY, HAVING and DISTINCT in a query's tail node.
constexpr int kTailGroupBySlot = 6, kTailHavingSlot = 7, kTailDistinctSlot = 8;
constexpr int kSetValueSlot = 2;
// A cursor's strings are cut to the length of a name.
constexpr size_t kCursorTextMax = 32;

// ---- The session's cursor list ------------------------------------------------------

char* cursorPoolCopy(const char* text, size_t limit) {
  // A null text stays null, so an optional part such as a qualifier remains recognisably absent.
  // Only length bytes are copied into length + 1, so the terminator comes from the allocation
  // being zeroed.
  if (!text) return nullptr;
  const size_t length = std::min(std::strlen(text), limit);
  auto* copy = static_cast<char*>(poolAllocZ(&esqlSession()->cursorPool, length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

// Both the action and the name go into the action segment; the action refers to the name by
// handle, not by pointer. The name is copied here with its terminator, so the record does not
// depend on the session's copy.
void cursorAction(SegHandle* chain, const char* name, int16_t operation) {
  auto* action = static_cast<CursorAction*>(rcAcodeAlloc(sizeof(CursorAction)));
  action->head.code = kActCursor;
  const size_t length = std::strlen(name);
  auto* copy = static_cast<char*>(rcAcodeAlloc(length + 1));
  std::memcpy(copy, name, length + 1);
  action->name = rcAcodeHandle(copy);
  action->operation = operation;
  rcAcodeChainAppend(chain, action);
}

// 0 stands for "no current block". A cursor declared with block id 0 is accepted by cursorForUse
// in every block.
int16_t currentBlockId() {
  const BlockRecord* block = cmpBlockContext()->currentBlock;
  return block ? block->blockId : 0;
}

// ---- Reading the statement trees ------------------------------------------------------

// The first leaf down the first children: the cursor name of a WHERE
// CURRENT OF chain, the table name of an UPDATE or DELETE target.
const char* cursorFirstLeafText(const ParseNode* node) {
  // Null children are skipped, so the first child that is present decides the path. An interior
  // node with nothing but null children ends the walk with null.
  while (node && isInteriorNode(node)) {
    const ParseNode* next = nullptr;
    for (int i = 0; i < node->count && !next; ++i) next = node->children[i];
    node = next;
  }
  return cmpLeafText(node);
}

// Searches depth first, a parent before its children and left before right, and returns the first
// match. Leaves are turned away before their code is compared, so only interior node codes can be
// found.
ParseNode* cursorFindCode(ParseNode* tree, int16_t code) {
  if (!tree || !isInteriorNode(tree)) return nullptr;
  if (tree->code == code) return tree;
  for (int i = 0; i < tree->count; ++i)
    if (ParseNode* found = cursorFindCode(tree->children[i], code)) return found;
  return nullptr;
}

// The search starts under the select slot, not at the query, so that a select list lying under
// another slot, such as FROM, cannot be picked up by mistake.
ParseNode* cursorSelectList(ParseNode* query) { return cursorFindCode(cmpChild(query, kQuerySelectSlot), kNodeSelectList); }

// A select item that is a plain column: single-child nodes down to a field reference.
bool cursorPlainColumn(const ParseNode* item) {
  // Walks through wrappers with one child. A field reference inside two such wrappers is plain; an
  // expression node with two operands stops the walk and is not, and neither is a constant, which
  // ends at a leaf.
  const ParseNode* node = item;
  while (node && isInteriorNode(node) && node->code != kNodeFieldReference && node->count == 1) node = node->children[0];
  return node && node->code == kNodeFieldReference;
}

// Decides whether a positioned UPDATE or DELETE can work through this query: one table, no GROUP
// BY, HAVING or DISTINCT, and nothing but plain columns selected. One computed item among ten
// columns is enough to refuse it.
bool cursorUpdatableQuery(ParseNode* query, ParseNode* from, bool joined) {
  // A joined group takes up a single FROM entry, so the count of 1 alone would let a join through;
  // the joined flag closes that gap.
  if (joined || !from || from->count != 1) return false;
  const ParseNode* tail = cmpChild(query, kQueryTailSlot);
  for (int slot : {kTailGroupBySlot, kTailHavingSlot, kTailDistinctSlot})
    if (cmpChild(tail, slot)) return false;
  // GROUP BY and HAVING have slots both in the tail node and in the query node itself, so both
  // places must be empty.
  if (cmpChild(query, kQueryGroupBySlot) || cmpChild(query, kQueryHavingSlot)) return false;
  const ParseNode* list = cursorSelectList(query);
  if (!list) return false;
  for (int i = 0; i < list->count; ++i)
    if (list->children[i] && !cursorPlainColumn(list->children[i])) return false;
  return true;
}

bool cursorHasJoinedGroup(const ParseNode* from) {
  for (int i = 0; from && i < from->count; ++i) {
    const ParseNode* part = cmpChild(from->children[i], kFromName);
    if (part && part->code == kNodeJoinedGroup) return true;
  }
  return false;
}

// The table name of the first FROM entry; "" for a joined group.
const char* cursorFirstTableName(const ParseNode* query) {
  const ParseNode* part = cmpChild(cmpChild(cmpChild(query, 0), 0), kFromName);
  if (!part || part->code == kNodeJoinedGroup) return "";
  return cmpLeafText(cmpChild(part, 0));
}

// One table record per FROM entry of the (flattened) list.
SqlCursorTable* cursorTableList(const ParseNode* from) {
  // Entries without a name part are skipped. The order of FROM matters: cursorTableReference and
  // positionedStatement take the first record as the table the cursor changes.
  SqlCursorTable* tables = nullptr;
  for (int i = 0; from && i < from->count; ++i) {
    const ParseNode* part = cmpChild(from->children[i], kFromName);
    if (!part) continue;
    auto* table = static_cast<SqlCursorTable*>(poolAllocZ(&esqlSession()->cursorPool, sizeof(SqlCursorTable)));
    table->name = cursorPoolCopy(cmpLeafText(cmpChild(part, 0)), kCursorTextMax);
    if (const ParseNode* qualifier = cmpChild(part, 1)) table->qualifier = cursorPoolCopy(cmpLeafText(qualifier), kCursorTextMax);
    // The word "order" in the correlation slot is not taken as a correlation name; the table then
    // goes by its own name.
    if (const ParseNode* correlation = cmpChild(part, 2); correlation && !cmpSameName(cmpLeafText(correlation), "order"))
      table->correlation = cursorPoolCopy(cmpLeafText(correlation), kCursorTextMax);
    cmpAppendNode(&tables, table);
  }
  return tables;
}

// ---- Common checks --------------------------------------------------------------------

bool cursorNameFits(const char* name) {
  if (std::strlen(name) <= static_cast<size_t>(kCursorNameMax)) return true;
  msgn(kMsgCursorNameTooLong, {name});
  return false;
}

// The cursor of a later statement: declared, and used in the block of its DECLARE.
SqlCursorDecl* cursorForUse(const char* name, int16_t operation) {
  // The length is checked first because sqlsmFindCursor, for any operation but kCursorOpLook, also
  // appends the runtime action to the current chain. When the block test below refuses the cursor,
  // that action is already in place, so callers must treat null as a failed compile.
  if (!cursorNameFits(name)) return nullptr;
  SqlCursorDecl* cursor = sqlsmFindCursor(name, operation);
  if (!cursor) return nullptr;
  if (cursor->blockId != 0 && cursor->blockId != currentBlockId()) {
    msgn(kMsgCursorOtherBlock);
    return nullptr;
  }
  return cursor;
}

void cursorTreeHook(ParseNode* tree) {
  if (EsqlSession* session = esqlSession(); session && session->statementTreeHook) session->statementTreeHook(tree);
}

// Makes the enclosing sort specification current again. Each cursorSortSpec call is matched by one
// pop once the statement that needed it has been compiled.
void popSortSpec() {
  CompileContext* context = cmpContext();
  if (context->sortSpecs) context->sortSpecs = context->sortSpecs->enclosing;
}

// The context's own lists are passed by address, so the builder changes what later name resolution
// sees. It must therefore run before any column of the cursor's tables is resolved.
int cursorSortSpec(ParseNode* from, int lockRequest, const char* qualifier) {
  CompileContext* context = cmpContext();
  return cmpBuildSortSpec(from, &context->sortSpecs, &context->tableRefs, lockRequest, qualifier);
}

// The record reference of the cursor's first table (its correlation name
// when it has one), as DELETE and VALIDATE name their buffer.
ParseNode* cursorTableReference(const SqlCursorDecl* cursor) {
  // The first table is read without a test: positionedStatement has already refused a cursor that
  // has no table records. Slot 1 stays null when the table has no qualifier.
  const SqlCursorTable* table = cursor->tables;
  ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
  reference->children[0] = cmpNewLeaf(kTokWord, table->correlation ? table->correlation : table->name, nullptr);
  if (table->qualifier) reference->children[1] = cmpNewLeaf(kTokWord, table->qualifier, nullptr);
  return reference;
}

// DELETE (20019) or VALIDATE (20092) of the cursor's record.
int cursorRecordStatement(int16_t code, const SqlCursorDecl* cursor) {
  // Both statements go through the same compile call; the node code alone tells a delete from a
  // validation.
  ParseNode* statement = cmpNewNode(1, code);
  statement->children[0] = cursorTableReference(cursor);
  return cqDelete(statement, 0) == 0 ? 0 : -1;
}

// Compiles the assignment items (20022) as one assignment statement: 20014
// over the node that lists them.
int cursorAssign(ParseNode* items) {
  ParseNode* assign = cmpNewNode(1, kNodeAssign);
  assign->children[0] = items;
  ParseNode* ordinary = cmpNewNode(1, kNodeOrdinary);
  ordinary->children[0] = assign;
  ParseNode* wrapper = cmpNewNode(1, kNodeStatementRoot);
  wrapper->children[0] = ordinary;
  return smstmt(wrapper, nullptr, 0) == 0 ? 0 : -1;
}

// ---- DECLARE ---------------------------------------------------------------------------

// The lock choice of the FOR clause: 0, or -1 after 1757.
int cursorForClause(const ParseNode* clause, bool* readOnly, bool* forUpdate) {
  *readOnly = cmpSessionSettings().defaultLockCode == 0;
  *forUpdate = false;
  // Without a FOR clause the session's default lock code has already made the choice: code 0 means
  // read only, any other leaves both flags false.
  if (!clause) return 0;
  const ParseNode* word = isInteriorNode(clause) ? cmpChild(clause, 0) : clause;
  if (word && word->code == kTokForUpdate) {
    *forUpdate = true;
    return 0;
  }
  // Only the first word is compared; whatever follows "read" is not looked at here.
  if (cmpSameName(cursorFirstLeafText(word), "read")) {
    *readOnly = true;
    return 0;
  }
  msgn(kMsgCursorForClause);
  return -1;
}

// The cursor record of a DECLARE: the existing one reset when re-declaring
// is allowed, else a new one at the end of the list. Null after 1205.
SqlCursorDecl* cursorRecordFor(const char* name) {
  EsqlSession* session = esqlSession();
  if (SqlCursorDecl* cursor = sqlsmFindCursor(name, kCursorOpLook)) {
    if (!(cmpScanSettings().sqlCompileFlags & kSqlCompileRedeclare)) {
      msgn(kMsgCursorDeclaredTwice, {name});
      return nullptr;
    }
    // The record is reset in place, so it keeps its position in the list. The reset matters
    // because declareCursor sets declaredTable and checkText only when there is something to
    // store; otherwise the values of the earlier declaration would show through.
    cursor->updateTable = nullptr;
    cursor->checkText = nullptr;
    cursor->statementAction = nullptr;
    cursor->tables = nullptr;
    cursor->workTable = nullptr;
    cursor->declaredTable = nullptr;
    cursor->selectList = nullptr;
    cursor->flags = 0;
    cursor->blockId = 0;
    cursor->word = 0;
    return cursor;
  }
  auto* cursor = static_cast<SqlCursorDecl*>(poolAllocZ(&session->cursorPool, sizeof(SqlCursorDecl)));
  cmpAppendNode(&session->cursors, cursor);
  return cursor;
}

// Works in three stages: the query is unwrapped and its views expanded, the facts later statements
// need are copied into the cursor record, and then the query is compiled with that record
// receiving its results. kSqlFlagDeclared is set last, so a DECLARE that fails midway leaves a
// record that FETCH refuses.
int declareCursor(ParseNode* root, ParseNode* declare) {
  const char* name = cmpLeafText(cmpChild(declare, 0));
  if (!cursorNameFits(name)) return -1;
  if (!esqlSession()) {
    msgn(kMsgCursorUndeclared, {name});
    return -1;
  }
  ParseNode* query = cmpChild(declare, 1);
  if (!query || (query->code != kNodeQuerySpec && query->code != kNodeQueryExpression)) {
    msgn(kMsgStatementUnknown);
    return -1;
  }
  // From here on the root holds the bare query in place of the DECLARE, which is the shape view
  // expansion and the query compile are given.
  root->children[0] = query;
  const bool isUnion = query->code == kNodeQueryExpression;
  UnionIter iter{};
  // Read before view expansion, because afterwards the FROM list may name base tables instead of
  // the view that was written.
  const char* declaredTable = isUnion ? "" : cursorFirstTableName(query);

  bool readOnly = false, forUpdate = false;
  const ParseNode* forClause = cmpChild(declare, 2);
  if (cursorForClause(forClause, &readOnly, &forUpdate) != 0) return -1;
  // The parser gives a UNION followed by a FOR clause an empty clause node
  // of its own at the end.
  if (forClause && isUnion && query->count > 0) {
    const ParseNode* last = query->children[query->count - 1];
    // Empty means an interior node whose children are all null; a leaf or a node with one child
    // present is kept. A query of three children with such a node last is cut to two, so it is not
    // taken for a further term.
    bool empty = last && isInteriorNode(last);
    for (int i = 0; empty && i < last->count; ++i) empty = last->children[i] == nullptr;
    if (empty) cmpResizeNode(static_cast<int16_t>(query->count - 1), query);
  }

  ParseNode* tree = sqlsmExpandView(root, isUnion ? &iter : nullptr, 1);
  if (!tree) return -1;
  // The name written survives only for a query over a view: a positioned
  // statement then names the view, not its base table.
  if (tree == root) declaredTable = "";

  // The record is looked up or created only after expansion has succeeded, so a failure above
  // leaves the cursor list untouched.
  SqlCursorDecl* cursor = cursorRecordFor(name);
  if (!cursor) return -1;
  // cursorNameFits has passed, so nothing is cut off here.
  std::strncpy(cursor->name, name, kCursorNameMax);
  cursor->blockId = currentBlockId();
  cursorTreeHook(tree);

  ParseNode* statement = cmpChild(tree, 0);
  // The first term's walk has a record of its own: the UNION compile takes
  // `iter` as view expansion left it, as it does for a statement.
  UnionIter firstTerm{};
  ParseNode* spec = isUnion ? sqlsmNextQuerySpec(statement, &firstTerm) : statement;
  if (!spec) return -1;
  ParseNode* from = cmpChild(spec, 0);
  const bool joined = cursorHasJoinedGroup(from);
  if (from && cmpValidateSortPhrase(from) != 0) return -1;
  // Everything kept here is copied to the session's pool, because OPEN, FETCH and the positioned
  // statements are compiled later as procedures of their own. For a UNION the tables are those of
  // the first term.
  cursor->tables = cursorTableList(from);
  if (*declaredTable) cursor->declaredTable = cursorPoolCopy(declaredTable, kCursorTextMax);
  // The check text pending after expansion is kept in full, not cut to a name's length.
  // positionedStatement puts it back into the context when it changes a row through this cursor.
  if (const char* check = cmpContext()->pendingCheckText) cursor->checkText = cursorPoolCopy(check, std::strlen(check));

  uint16_t flags = 0;
  // A UNION is never updatable, however simple its terms are.
  const bool updatable = !isUnion && cursorUpdatableQuery(spec, from, joined);
  if (updatable) flags |= kSqlFlagUpdatable;
  // FOR UPDATE on a query that cannot be updated turns into read only. With readOnly false, a
  // plain one-table query FOR UPDATE gets the updatable and for-update flags, while the same query
  // with GROUP BY gets only the read-only flag.
  if (readOnly) flags |= kSqlFlagReadOnly;
  else if (forUpdate) flags |= updatable ? kSqlFlagForUpdate : kSqlFlagReadOnly;
  if (esqlSession()->statementOptions & kEsqlOptionMaterialise) flags |= kSqlFlagMaterialised;
  cursor->flags = flags;
  // Copied before the query compile gets the tree; every FETCH starts again from this copy.
  cursor->selectList = cmpCopyTree(cursorSelectList(spec), &esqlSession()->cursorPool, 0);

  const int compileFlags = cmpScanSettings().sqlCompileFlags;
  // With the declare-only flag no query is compiled, so the cursor has its tables and select list
  // but no statement action. OPEN then reports it as not compiled.
  if (!(compileFlags & kSqlCompileDeclareOnly)) {
    const int result = isUnion ? sqlsmUnion(tree, cursor, &iter)
                               : sqlsmSelect(tree, nullptr, 0, cursor, nullptr, nullptr, nullptr);
    if (result != 0) return -1;
    // Must follow the compile, which fills in the names and the action that are moved to the
    // session's pool here.
    sqlsmKeepCursorQuery(cursor);
    // The action is written only when no compile flag at all is set, so a compile that allows
    // re-declaring writes none. It goes on the block's end chain, not the current chain that the
    // other cursor operations use.
    if (compileFlags == 0) cursorAction(&cmpBlockContext()->currentBlock->endChain, cursor->name, kCursorOpDeclare);
  }
  cursor->flags |= kSqlFlagDeclared;
  return 0;
}

// ---- OPEN, FETCH, CLOSE --------------------------------------------------------------------

int openCursor(ParseNode* statement) {
  const SqlCursorDecl* cursor = cursorForUse(cmpLeafText(cmpChild(statement, 0)), kCursorOpOpen);
  return cursor ? sqlsmReopenAction(cursor) : -1;
}

// Rebuilds the cursor's tables as the current sort specification, turns the select list into the
// query's variables, and assigns those to the INTO targets. The specification has to stay current
// until the assignments are compiled, so the pop comes last.
int fetchCursor(ParseNode* root, ParseNode* statement) {
  const SqlCursorDecl* cursor = cursorForUse(cmpLeafText(cmpChild(statement, 0)), kCursorOpUse);
  if (!cursor) return -1;
  if (!(cursor->flags & kSqlFlagDeclared) || !cursor->selectList) {
    msgn(kMsgCursorNotCompiled, {cursor->name});
    return -1;
  }
  // A fresh copy per FETCH: array expansion below changes the list, and the cursor's own copy must
  // stay as declared for the next one.
  ParseNode* selectList = cmpCopyTree(cursor->selectList, cmpTreePool(), 0);
  // A UNION cursor has no qualifier; for others the cursor name qualifies the tables.
  const char* qualifier = (cursor->flags & kSqlFlagUnion) ? nullptr : cursor->name;
  if (cursorSortSpec(sqlsmCursorFromList(cursor), 0, qualifier) != 0) return -1;
  if (sqlsmExpandArrayItems(selectList) != 0) return -1;
  ParseNode* variables = nullptr;
  if (sqlsmFetchCursorVars(cursor, selectList, &variables) != 0) return -1;
  cursorTreeHook(root);
  if (sqlsmFetchInto(cmpChild(statement, 1), variables) != 0) return -1;
  popSortSpec();
  return 0;
}

int closeCursor(ParseNode* root, ParseNode* statement) {
  const SqlCursorDecl* cursor = cursorForUse(cmpLeafText(cmpChild(statement, 0)), kCursorOpClose);
  if (!cursor) return -1;
  cursorTreeHook(root);
  return sqlsmCloseCursorQuery(cursor);
}

// The target of a FETCH INTO position: the field reference itself, or the
// host variable of a pair with its indicator.
ParseNode* fetchTarget(ParseNode* element) {
  // Returns null for a leaf, such as a constant, and for a node whose first child is no field
  // reference; sqlsmFetchInto reports that as a target that is not a field.
  if (!element || !isInteriorNode(element)) return nullptr;
  if (element->code == kNodeFieldReference) return element;
  ParseNode* first = cmpChild(element, 0);
  return first && first->code == kNodeFieldReference ? first : nullptr;
}

// A FETCH may only write the procedure's own variables and work tables.
bool fetchTargetResolves(ParseNode* target) {
  // A target that already carries a record is judged from it alone, without a second resolution.
  // The tests on field number, entry and work record come first because the cast below is valid
  // only for a variable's entry.
  if (const FieldRefRecord* record = cmpFieldRefRecord(target)) {
    if (record->fieldNumber >= 0 || !record->entry || (record->flags & kFieldRefWorkRecord)) return false;
    const auto* variable = static_cast<const VariableEntry*>(record->entry);
    return (variable->flags & kVarOrdinary) && !(variable->flags & kVarTableField);
  }
  FieldRefRecord* record = sqlsmResolveLocalField(target);
  if (!record) return false;
  // Stores the result in the node's record slot, so the assignment compiled later finds the target
  // resolved. That slot holds a record, not a child node, and must not be walked as part of the
  // tree.
  target->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
  return true;
}

// ---- Positioned UPDATE and DELETE -------------------------------------------------------

// The node listing the assignment items of an UPDATE's SET list.
ParseNode* positionedSetList(ParseNode* query) {
  // Descends through first children until the node whose first child is an assignment item. With
  // one wrapper above items a and b, the loop steps past the wrapper and returns the node holding
  // both. A walk that ends in a leaf or an empty node gives null.
  ParseNode* holder = cmpChild(query, kQuerySelectSlot);
  while (holder && isInteriorNode(holder) && holder->count > 0 && holder->children[0] &&
         holder->children[0]->code != kNodeAssignItem)
    holder = holder->children[0];
  return holder && isInteriorNode(holder) && cmpChild(holder, 0) ? holder : nullptr;
}

// All checks on the cursor come first, then its tables are made current, and only then is code
// generated. An UPDATE becomes assignments followed by a validation of the record, a DELETE a
// single record statement, both on the row the cursor stands on.
int positionedStatement(ParseNode* query) {
  ParseNode* target = cmpChild(query, 0);
  const bool update = target->code == kNodeUpdate;
  SqlCursorDecl* cursor = cursorForUse(cursorFirstLeafText(cmpChild(query, 1)), kCursorOpUse);
  if (!cursor) return -1;
  // The shape of the query is tested before the lock choice, since a grouped cursor declared FOR
  // UPDATE carries the read-only flag too and should be reported as not updatable.
  if (!(cursor->flags & kSqlFlagUpdatable)) {
    msgn(kMsgCursorNotUpdatable, {esqlCursorAlias(cursor->name)});
    return -1;
  }
  if (cursor->flags & kSqlFlagReadOnly) {
    msgn(kMsgCursorReadOnly, {esqlCursorAlias(cursor->name)});
    return -1;
  }
  const char* tableName = cursorFirstLeafText(cmpChild(target, 0));
  // A cursor declared over a view answers to the view's name only. If view v stands for table t,
  // UPDATE v is accepted and UPDATE t is refused; without a view, the first table's name is the
  // one that counts.
  const char* cursorTable = cursor->declaredTable ? cursor->declaredTable : cursor->tables ? cursor->tables->name : "";
  if (!cursor->tables || !cmpSameName(tableName, cursorTable)) {
    msgn(kMsgCursorOtherTable, {tableName, esqlCursorAlias(cursor->name)});
    return -1;
  }
  if (cursor->checkText) cmpContext()->pendingCheckText = cursor->checkText;
  if (cursorSortSpec(sqlsmCursorFromList(cursor), kPositionedLockRequest, cursor->name) != 0) return -1;

  if (update) {
    ParseNode* items = positionedSetList(query);
    if (!items) {
      msgn(kMsgStatementUnknown);
      return -1;
    }
    for (int i = 0; i < items->count; ++i) {
      ParseNode* value = cmpChild(items->children[i], kSetValueSlot);
      // A NULL value is recoded in place, so this must happen before the items are compiled as an
      // ordinary assignment.
      if (value && value->code == kTokNull) value->code = kTokUnknownLeaf;
      // The search goes to any depth, so an indicator pair inside a larger expression is refused
      // as well.
      if (cursorFindCode(value, kNodeIndicatorPair)) {
        cmpStopNotBuilt("The indicator variable of a host variable in a SET value");
        return -1;
      }
    }
    // The query is reduced to its assignment items; cutting it to one child drops the WHERE
    // CURRENT OF part, which has done its work in finding the cursor.
    query->children[0] = items;
    cmpResizeNode(1, query);
    // The order counts: the record is validated after both assignment steps, so the validation
    // covers the new values.
    if (cursorAssign(items) != 0) return -1;
    if (cmpSqlVarAssign(cursor->tables->name, cursor->updateTable) != 0) return -1;
    if (cursorRecordStatement(kNodeValidateRecord, cursor) != 0) return -1;
  } else if (cursorRecordStatement(kNodeDeleteRecord, cursor) != 0) {
    return -1;
  }
  popSortSpec();
  cmpEmitBlockMarker(kMarkerPositioned);
  return 0;
}

}  // namespace

// With kCursorOpLook this is a plain search: no message and no action, null when the name is
// unknown. Any other operation reports an unknown name and, on success, also writes the cursor
// action to the current chain. Without a session the list counts as empty.
SqlCursorDecl* sqlsmFindCursor(const char* name, int16_t operation) {
  EsqlSession* session = esqlSession();
  SqlCursorDecl* cursor = session ? session->cursors : nullptr;
  while (cursor && !cmpSameName(cursor->name, name)) cursor = cursor->next;
  if (operation == kCursorOpLook) return cursor;
  if (!cursor) {
    msgn(kMsgCursorUndeclared, {name});
    return nullptr;
  }
  cursorAction(cmpBlockContext()->currentChain, cursor->name, operation);
  return cursor;
}

void sqlsmKeepCursorQuery(SqlCursorDecl* cursor) {
  // The largest size_t never wins the minimum in cursorPoolCopy, so these names are kept whole,
  // unlike the table names.
  const size_t unlimited = static_cast<size_t>(-1);
  cursor->queryName = cursorPoolCopy(cursor->queryName, unlimited);
  cursor->workTable = cursorPoolCopy(cursor->workTable, unlimited);
  cursor->updateTable = cursorPoolCopy(cursor->updateTable, unlimited);
  if (cursor->statementAction) {
    // The copy is flat: handles and links inside the action are carried over unchanged, and
    // sqlsmReopenAction clears the link before using it.
    auto* copy = static_cast<SqlStatementAction*>(poolAllocZ(&esqlSession()->cursorPool, sizeof(SqlStatementAction)));
    std::memcpy(copy, cursor->statementAction, sizeof(SqlStatementAction));
    cursor->statementAction = copy;
  }
}

// Number 0 returns the caller's own pointer, not a copy. Otherwise 64 is added to give a capital
// letter: 1 turns "cust" into "cust-A" and 26 into "cust-Z", so the number must lie between 0 and
// 26 for a letter. The 3 extra bytes hold the dash, the letter and the terminator.
const char* sqlsmSuffixName(int number, const char* name) {
  if (number == 0) return name;
  const size_t length = std::strlen(name);
  auto* text = static_cast<char*>(poolAllocZ(&esqlSession()->cursorPool, length + 3));
  std::memcpy(text, name, length);
  text[length] = '-';
  text[length + 1] = static_cast<char>(number + 64);
  return text;
}

// Rebuilds a FROM list from the stored table records, since the tree of the DECLARE is not at hand
// in later statements. The records are counted first because the node is created with its number
// of children.
ParseNode* sqlsmCursorFromList(const SqlCursorDecl* cursor) {
  int count = 0;
  for (const SqlCursorTable* table = cursor->tables; table; table = table->next) ++count;
  ParseNode* from = cmpNewNode(static_cast<int16_t>(count), kNodeFromList);
  int i = 0;
  for (const SqlCursorTable* table = cursor->tables; table; table = table->next) {
    ParseNode* part = cmpNewNode(kNamePartSlots, kNodeFromNamePart);
    part->children[0] = cmpNewLeaf(kTokWord, table->name, nullptr);
    if (table->qualifier) part->children[1] = cmpNewLeaf(kTokWord, table->qualifier, nullptr);
    if (table->correlation) part->children[2] = cmpNewLeaf(kTokWord, table->correlation, nullptr);
    ParseNode* entry = cmpNewNode(kFromEntrySlots, kNodeFromEntry);
    entry->children[kFromName] = part;
    from->children[i++] = entry;
  }
  return from;
}

int sqlsmReopenAction(const SqlCursorDecl* cursor) {
  // A cursor declared only for later statements compiled no query, so
  // there is nothing to open again.
  if (!cursor->statementAction) {
    msgn(kMsgCursorNotCompiled, {cursor->name});
    return -1;
  }
  auto* copy = static_cast<SqlStatementAction*>(rcAcodeAlloc(sizeof(SqlStatementAction)));
  std::memcpy(copy, cursor->statementAction, sizeof(SqlStatementAction));
  // The copied link belongs to the chain the action was first compiled into. It is cleared before
  // the append, or the new chain would carry on into offsets that have no meaning here.
  copy->head.next = 0;
  copy->head.lineTag = 0;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, copy);
  return 0;
}

int sqlsmFetchCursorVars(const SqlCursorDecl* cursor, ParseNode* selectList, ParseNode** variables) {
  QueryEntry* query = cursor->queryName ? cmpFindQuery(cursor->queryName) : nullptr;
  // Without the query there is nothing to fetch from: say so rather than
  // fail the compile without a word.
  if (!query) {
    msgn(kMsgCursorNotCompiled, {cursor->name});
    return -1;
  }
  return sqlsmFetchVars(query, selectList, variables);
}

int sqlsmCloseCursorQuery(const SqlCursorDecl* cursor) {
  if (!cursor->queryName) {
    msgn(kMsgCursorNotCompiled, {cursor->name});
    return -1;
  }
  // The query is closed before its work table is released, and a failed close writes no release
  // action.
  if (sqlsmCloseQuery(cursor->queryName) != 0) return -1;
  if (!cursor->workTable) return 0;
  // Stays -1 when the work table or its buffer is not found in this block's context; the release
  // action is written all the same, with that number.
  int16_t buffer = -1;
  const char* qualifier = nullptr;
  bool passedOver = false;
  if (cmpLookupNamedEntry(&qualifier, cursor->workTable, cmpBlockContext(), &passedOver)) {
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = cmpNewLeaf(kTokWord, cursor->workTable, nullptr);
    if (const BufferEntry* entry = cmpFindRecordBuffer(nullptr, reference, kFindLookup)) buffer = sqlsmBufferNumber(entry);
  }
  sqlsmEmitRuntimeAction(cmpBlockContext()->currentChain, kRuntimeReleaseWorkTable, buffer);
  return 0;
}

// Pairs targets and variables by position: INTO a, b with variables x, y gives a = x and b = y.
// All pairs are checked before any assignment is compiled, so a bad second target leaves no code
// for the first. A missing target list counts as 0.
int sqlsmFetchInto(ParseNode* targets, ParseNode* variables) {
  const int16_t count = targets ? targets->count : 0;
  if (!variables || variables->count != count) {
    msgn(kMsgIntoCountDiffers);
    return -1;
  }
  ParseNode* items = cmpNewNode(count, kDefaultNodeCode);
  for (int16_t i = 0; i < count; ++i) {
    ParseNode* target = fetchTarget(targets->children[i]);
    if (!target) {
      msgn(kMsgFetchTargetNotField);
      return -1;
    }
    if (!fetchTargetResolves(target)) {
      msgn(kMsgFetchTargetNotVariable);
      return -1;
    }
    ParseNode* item = cmpNewNode(3, kNodeAssignItem);
    item->children[0] = target;
    item->children[1] = cmpNewLeaf(kTokEquals, "=", nullptr);
    item->children[2] = cmpWrapExpression(variables->children[i]);
    items->children[i] = item;
  }
  if (cursorAssign(items) != 0) return -1;
  // Runs after the value assignments and gets the original target list, because the indicators
  // were left out when fetchTarget took only the host variable of a pair.
  return cmpSqlIndicatorAssign(variables, targets);
}

int sqlsmCursorStmt(ParseNode* root) {
  ParseNode* first = cmpChild(root, 0);
  // A first child that is no cursor statement is taken as a positioned UPDATE or DELETE, so the
  // caller must send nothing else here. A missing statement switches on 0 and ends in the default
  // message.
  if (first && first->code != kNodeCursorStatement) return positionedStatement(first);
  ParseNode* statement = cmpChild(first, 0);
  switch (statement ? statement->code : 0) {
    case kNodeDeclareCursor: return declareCursor(root, statement);
    case kNodeOpenCursor: return openCursor(statement);
    case kNodeFetchCursor: return fetchCursor(root, statement);
    case kNodeCloseCursor: return closeCursor(root, statement);
    default: msgn(kMsgStatementUnknown); return -1;
  }
}
