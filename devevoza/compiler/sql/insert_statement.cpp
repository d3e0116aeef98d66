// INSERT INTO table [(columns)] VALUES (...) and, row by row, INSERT INTO
// table [(columns)] SELECT ...: the record created in the target's buffer,
// then one assignment per column, each compiled as an ASSIGN statement.
#include "devevoza/compiler/sql/insert_statement.h"

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/block_headers.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/whole_record_items.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/esql/markers.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

// The marker that brackets an INSERT of values in the statement's chain.
constexpr int16_t kMarkerInsertValues = 4;
// The unknown-value leaf "?".
constexpr int16_t kInsertUnknownToken = 63;
// The statement (UPDATE) whose whole-record item lists the target's fields.
constexpr int16_t kInsertCollectStatement = 20015;

int insertCompileFlags() { return cmpScanSettings().sqlCompileFlags; }

// The unknown value "?".
ParseNode* unknownValueLeaf() { return cmpNewLeaf(kInsertUnknownToken, "?", nullptr); }

// The field reference a column stands for: below select items and
// single-child nodes.
ParseNode* insertColumnReference(ParseNode* column) {
  while (column && isInteriorNode(column) && column->code != kNodeFieldReference) {
    if (column->code == kNodeSelectItem) column = cmpChild(column, 0);
    else if (column->count == 1) column = column->children[0];
    else return nullptr;
  }
  return column && isInteriorNode(column) ? column : nullptr;
}

// The table's fields as the column list of an INSERT that names none, in
// field-record order; null when the table cannot be expanded.
ParseNode* wholeTableColumns(ParseNode* tableName, ParseNode* qualifier) {
  ParseNode* reference = cmpNewNode(3, kNodeFieldReference);
  reference->children[kRefField] = tableName;
  reference->children[2] = qualifier;
  ParseNode* item = cmpNewNode(1, kNodeDisplayItem);
  item->children[0] = reference;
  ParseNode* list = cmpNewNode(1, kDefaultNodeCode);
  list->children[0] = item;
  ParseNode* statement = cmpNewNode(1, kInsertCollectStatement);
  statement->children[0] = list;
  ParseNode* columns = nullptr;
  return cqWholeRecordItems(statement, nullptr, &columns, 0) == kWholeRecordDone ? columns : nullptr;
}

// The target table as the one FROM entry of a level of its own, so that
// the table gets its buffer and the columns resolve against it.
int pushTargetTable(ParseNode* tablePart) {
  ParseNode* entry = cmpNewNode(1, kNodeFromEntry);
  entry->children[kFromName] = tablePart;
  ParseNode* from = cmpNewNode(1, kNodeStmtFrom);
  from->children[0] = entry;
  CompileContext* context = cmpContext();
  return cmpBuildSortSpec(from, &context->sortSpecs, &context->tableRefs, 0, nullptr);
}

// Each column's name where a field reference keeps it (a column list
// written in the statement carries it in the table slot), then resolved.
int resolveColumns(ParseNode* columns) {
  for (int i = 0; i < columns->count; ++i) {
    ParseNode* reference = insertColumnReference(columns->children[i]);
    if (!reference) return -1;
    if (reference->count > kRefTable && !reference->children[kRefField] && reference->children[kRefTable]) {
      reference->children[kRefField] = reference->children[kRefTable];
      reference->children[kRefTable] = nullptr;
    }
    if (!cmpFieldRefRecord(reference) && smidnm(reference, nullptr, 1) != 0) return -1;
  }
  return 0;
}

// The statement wrapper of one column assignment: an ordinary ASSIGN with
// the one item `target = value`.
ParseNode* assignmentStatement(ParseNode* target, ParseNode* value, ParseNode** item) {
  *item = cmpNewNode(3, kNodeAssignItem);
  (*item)->children[0] = target;
  (*item)->children[1] = cmpNewLeaf(kTokEquals, "=", nullptr);
  (*item)->children[2] = value;
  ParseNode* list = cmpNewNode(1, kDefaultNodeCode);
  list->children[0] = *item;
  ParseNode* assign = cmpNewNode(1, kNodeAssign);
  assign->children[0] = list;
  ParseNode* ordinary = cmpNewNode(1, kNodeOrdinary);
  ordinary->children[0] = assign;
  ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
  wrapper->children[0] = ordinary;
  return wrapper;
}

// Column j = value j for every column.
int assignColumns(ParseNode* columns, ParseNode* valueList, bool fromQuery) {
  for (int j = 0; j < columns->count; ++j) {
    ParseNode* target = insertColumnReference(columns->children[j]);
    ParseNode* value = valueList->children[j];
    ParseNode* item = nullptr;
    if (fromQuery) {
      ParseNode* statement = assignmentStatement(target, cmpWrapExpression(value), &item);
      if (smstmt(statement, nullptr, 0) != 0) return -1;
      continue;
    }
    if (value && !isInteriorNode(value) && value->code == kTokNull) value = unknownValueLeaf();
    if (sqlsmRewriteIndicators(value, nullptr) != 0) return -1;
    ParseNode* statement = assignmentStatement(target, value, &item);
    if (sqlsmAssignIndicated(statement, item) != 0) return -1;
  }
  return 0;
}

void reportValueCount() {
  msgn(kMsgInsertValueCount);
  sqlSetState((insertCompileFlags() & kSqlFlagSyntax37000) ? kSqlState21S01 : kSqlState42000, 0);
}

}  // namespace

int sqlsmAssignIndicated(ParseNode* root, ParseNode* assignment) {
  ParseNode* value = cmpChild(assignment, 2);
  if (!value || value->code != kNodeIndicatedTerm || value->count != 2) return smstmt(root, nullptr, 0) == 0 ? 0 : -1;

  BlockContext* routine = cmpBlockContext();
  auto* test = static_cast<IfAction*>(rcAcodeAlloc(sizeof(IfAction)));
  test->head.code = kActIf;
  test->head.lineTag = -1;
  rcAcodeChainAppend(routine->currentChain, test);
  ParseNode* condition = cmpNewNode(3, kNodeOperand);
  condition->children[0] = value->children[1];
  condition->children[1] = cmpNewLeaf(kTokGreaterEqual, ">=", nullptr);
  condition->children[2] = cmpNewLeaf(kTokInteger, "0", nullptr);
  if (smidnm(condition, nullptr, 1) != 0 || !cgEmitExprAction(&test->condition, condition, kExprTargetCondition, -1)) {
    cmpErrorAtToken(kMsgConditionNotCompiled);
    return -1;
  }

  SegHandle* saved = routine->currentChain;
  ParseNode* variable = cmpNewNode(1, kNodeIndicatedTerm);
  variable->children[0] = value->children[0];
  routine->currentChain = &test->thenChain;
  assignment->children[2] = variable;
  int result = smstmt(root, nullptr, 0);
  if (result == 0) {
    routine->currentChain = &test->elseChain;
    assignment->children[2] = unknownValueLeaf();
    result = smstmt(root, nullptr, 0);
  }
  routine->currentChain = saved;
  assignment->children[2] = value;
  return result == 0 ? 0 : -1;
}

int sqlsmInsert(ParseNode* root, ParseNode* values) {
  ParseNode* insert = cmpChild(cmpChild(root, 0), 0);
  ParseNode* tablePart = cmpChild(insert, kInsertTable);
  ParseNode* tableName = cmpChild(tablePart, 0);
  ParseNode* qualifier = cmpChild(tablePart, 1);
  if (!tableName) return -1;

  ParseNode* columns = cmpChild(insert, kInsertColumns);
  const bool generated = columns == nullptr;
  if (generated) {
    columns = wholeTableColumns(tableName, qualifier);
    if (!columns) {
      msgn(kMsgTableMissing, {cmpLeafText(tableName)});
      sqlSetState((insertCompileFlags() & kSqlFlagSyntax37000) ? kSqlStateS0002 : kSqlState42000, 0);
      return -1;
    }
    if (insert->count <= kInsertColumns) cmpResizeNode(kInsertColumns + 1, insert);
    insert->children[kInsertColumns] = columns;
  }

  ParseNode* valueList = values;
  if (!values) {
    valueList = cmpChild(insert, kInsertSource);
    cmpEmitBlockMarker(kMarkerInsertValues);
    if (sqlsmOpenTransaction(true) != 0) return -1;
  }
  if (!valueList) return -1;

  CompileContext* context = cmpContext();
  if (pushTargetTable(tablePart) != 0) return -1;
  BufferEntry* buffer = context->sortSpecs->references[0]->buffer;
  ParseNode* target = cmpNewNode(2, kDefaultNodeCode);
  target->children[0] = tableName;
  target->children[1] = qualifier;
  if (cmpCompileRecordStmt(target, nullptr) != 0) return -1;

  if (generated && columns->count != valueList->count && sqlsmExpandArrayItems(columns) != 0) return -1;
  if (columns->count != valueList->count) {
    reportValueCount();
    return -1;
  }
  if (resolveColumns(columns) != 0) return -1;
  if ((insertCompileFlags() & kSqlFlagMarkersNumbered) && esqlBindMarkers(root) != 0) return -1;
  if (assignColumns(columns, valueList, values != nullptr) != 0) return -1;

  if (cmpSqlVarAssign(nullptr, nullptr) != 0) return -1;
  rcwAddRef(buffer, &cmpBlockContext()->currentBlock->releaseChain, kBufferRelease);
  context->sortSpecs = context->sortSpecs->enclosing;
  cmpEndBlock();
  return 0;
}
