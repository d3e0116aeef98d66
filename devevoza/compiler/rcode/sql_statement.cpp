// A SQL statement tree compiled into the procedure: statement markers
// around it, the SQL-mode flag while it compiles, and the dispatch to the
// compiler of its kind.
#include <cstring>
#include <string>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/sql/view_expand.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

constexpr int kCompileFailed = -2;
constexpr int16_t kNodeQuerySpecification = 20038;
constexpr int16_t kNodeSelectFrom = 20058;
constexpr int kSlotIntoList = 6;

// The schema statements, each through its own compiler.
struct SchemaCompiler {
  int16_t node;
  int (*compile)(ParseNode* statement);
};
constexpr SchemaCompiler kSchemaCompilers[] = {
    {kNodeCreateTable, sqlsmcrt},       {kNodeCreateIndex, sqlsmcrt}, {kNodeAlterTable, sqlsmAlterTable},
    {kNodeCreateView, sqlsmCreateView}, {kNodeDrop, sqlsmDrop},       {kNodeGrant, sqlsmGrant},
};
const SchemaCompiler* schemaCompiler(int16_t node) {
  for (const SchemaCompiler& entry : kSchemaCompilers)
    if (entry.node == node) return &entry;
  return nullptr;
}

bool isCursorStatement(const ParseNode* first, int16_t code) {
  if (first && first->code == kNodeCursorStatement) return true;
  const ParseNode* second = cmpChild(first, 1);
  return (code == kNodeUpdate || code == kNodeDelete) && second && second->code == kNodeCurrentOf;
}

// SELECT, INSERT, searched UPDATE and DELETE: the select lists are checked,
// the views expanded and the expanded tree checked again before it goes to
// the compiler of its kind. An INSERT with a query compiles its query, whose
// row block then inserts each row.
int compileDataStatement(ParseNode* root, UnionIter* iter, int cursorFlag) {
  ParseNode* first = cmpChild(root, 0);
  const ParseNode* statement = cmpChild(first, 0);
  // A SELECT on its own delivers its rows only into an INTO list or through
  // a cursor: the drivers send every other SELECT as a cursor, and the rows
  // of a procedure's own display form would have nowhere to go.
  if (first && first->code == kNodeQuerySpecification && statement && statement->code == kNodeSelectFrom &&
      !cmpChild(first, kSlotIntoList)) {
    msgn(kMsgSelectNeedsInto);
    return kCompileFailed;
  }
  if (sqlsmCheckSelList(root) < 0) return kCompileFailed;
  ParseNode* tree = sqlsmExpandView(root, iter, cursorFlag);
  if (!tree || sqlsmCheckSelList(tree) < 0) return kCompileFailed;
  if (EsqlSession* session = esqlSession(); session && session->statementTreeHook) session->statementTreeHook(tree);

  ParseNode* node = cmpChild(cmpChild(tree, 0), 0);
  if (node && node->code == kNodeInsertQuery) {
    cmpContext()->pendingInsert = tree;
    tree = cmpChild(node, 1);
    node = cmpChild(cmpChild(tree, 0), 0);
  }
  const int16_t code = node ? node->code : 0;
  if (code == kNodeInsertValues) return sqlsmInsert(tree, nullptr);
  if (code == kNodeQueryExpression) return sqlsmUnion(tree, nullptr, iter);
  return sqlsmSelect(tree, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int cmpCompileSqlStatement(ParseNode* root) {
  if (!cmpSessionSettings().currentDb) {
    msgn(kMsgNoDatabaseConnected);
    return kCompileFailed;
  }
  // The walk over a statement's conditions rewrites their predicates with
  // the SQL compilers' rewrites.
  sqlsmInstallSubqueryCompilers();
  CompileContext* context = cmpContext();
  context->pendingInsert = nullptr;
  context->pendingCheckText = nullptr;
  context->typeMessageChoice = 0;
  ParseNode* first = cmpChild(root, 0);
  ParseNode* statement = cmpChild(first, 0);
  const int16_t code = statement ? statement->code : 0;
  if (code != kNodeDeclareCursor) cmpEmitBlockMarker(kMarkerStart);

  UnionIter iter{};
  const bool cursorFlag = cmpChild(first, 6) != nullptr;
  int result;
  const SchemaCompiler* schema = schemaCompiler(code);
  if (schema && (code == kNodeCreateTable || code == kNodeCreateIndex)) {
    result = schema->compile(statement);
  } else {
    context->sqlMode = 1;
    if (schema) result = schema->compile(statement);
    else if (isCursorStatement(first, code)) result = sqlsmCursorStmt(root);
    else result = compileDataStatement(root, code == kNodeQueryExpression ? &iter : nullptr, cursorFlag);
  }
  context->sqlMode = 0;
  // A statement rewritten for its views (a cursor's query too) keeps its
  // tree in buffers of its own until it is compiled.
  sqlsmReleaseExpandedText();
  if (result == -1) result = kCompileFailed;
  context->typeMessageChoice = 0;
  if (code == kNodeOpenCursor) cmpEmitBlockMarker(kMarkerEndOpen);
  else if (code != kNodeDeclareCursor) cmpEmitBlockMarker(kMarkerEnd);
  return result < 0 ? kCompileFailed : 0;
}
