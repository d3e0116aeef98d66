// A SQL statement tree compiled into the procedure: statement markers
// around it, the SQL-mode flag while it compiles, and the dispatch to the
// compiler of its kind; the generated check-condition and null-indicator assignments.
#include <cstring>
#include <string>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

constexpr int kCompileFailed = -2;
constexpr int16_t kNodeQuerySpecification = 20038;
constexpr int16_t kNodeSelectFrom = 20058;
constexpr int kSlotIntoList = 6;

// The statement compilers of the SQL statements arrive with their own
// work; until then each kind ends the compile naming itself.
struct StatementKind {
  int16_t node;
  const char* name;
};
constexpr StatementKind kStatementKinds[] = {
    {kNodeCreateTable, "CREATE TABLE"}, {kNodeCreateIndex, "CREATE INDEX"}, {kNodeAlterTable, "ALTER TABLE"},
    {kNodeCreateView, "CREATE VIEW"},   {kNodeDrop, "DROP"},                {kNodeGrant, "GRANT and REVOKE"},
};

int statementCompilerMissing(const char* kind) {
  const std::string what = std::string("The ") + kind + " statement compiler";
  cmpStopNotBuilt(what.c_str());
  return -1;
}
int compileKind(int16_t node) {
  for (const StatementKind& kind : kStatementKinds)
    if (kind.node == node) return statementCompilerMissing(kind.name);
  return statementCompilerMissing("statement");
}

// SELECT, INSERT, searched UPDATE and DELETE: the select lists are checked
// and the views expanded by the SELECT compiler's family before the tree
// goes to the compiler of its kind (an INSERT with a query to the SELECT
// compiler), so until that family exists each kind ends the compile here.
int compileDataStatement(const ParseNode* query, const ParseNode* statement) {
  // A SELECT on its own delivers its rows only into an INTO list or through
  // a cursor: the drivers send every other SELECT as a cursor, and the rows
  // of a procedure's own display form would have nowhere to go.
  if (query && query->code == kNodeQuerySpecification && statement && statement->code == kNodeSelectFrom &&
      !cmpChild(query, kSlotIntoList)) {
    msgn(kMsgSelectNeedsInto);
    return -1;
  }
  static constexpr StatementKind kDataKinds[] = {
      {kNodeInsertQuery, "INSERT"}, {kNodeInsertValues, "INSERT"}, {kNodeUpdate, "UPDATE"},
      {kNodeDelete, "DELETE"},      {kNodeQueryExpression, "UNION"},
  };
  for (const StatementKind& kind : kDataKinds)
    if (statement && statement->code == kind.node) return statementCompilerMissing(kind.name);
  return statementCompilerMissing("SELECT");
}

}  // namespace

void cmpEmitBlockMarker(int16_t value) {
  CompileContext* context = cmpContext();
  auto* marker = static_cast<MarkerAction*>(rcAcodeAlloc(sizeof(MarkerAction)));
  marker->head.code = kActMarker;
  marker->value = value;
  SegHandle* chain = cmpBlockContext()->currentChain;
  if (value == kMarkerStart) {
    context->bracketChain = chain;
  } else if (value != kMarkerEnd) {
    if (!context->bracketChain) msgn(kMsgMarkerWithoutStart);
    else chain = context->bracketChain;
  }
  rcAcodeChainAppend(chain, marker);
}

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

  int result;
  if (code == kNodeCreateTable || code == kNodeCreateIndex) {
    result = compileKind(code);
  } else {
    context->sqlMode = 1;
    const int16_t firstCode = first ? first->code : 0;
    const ParseNode* second = cmpChild(first, 1);
    if (code == kNodeAlterTable || code == kNodeCreateView || code == kNodeDrop || code == kNodeGrant) {
      result = compileKind(code);
    } else if (firstCode == kNodeCursorStatement ||
               ((code == kNodeUpdate || code == kNodeDelete) && second && second->code == kNodeCurrentOf)) {
      result = statementCompilerMissing("cursor");
    } else {
      result = compileDataStatement(first, statement);
    }
  }
  context->sqlMode = 0;
  if (result == -1) result = kCompileFailed;
  context->typeMessageChoice = 0;
  if (code == kNodeOpenCursor) cmpEmitBlockMarker(kMarkerEndOpen);
  else if (code != kNodeDeclareCursor) cmpEmitBlockMarker(kMarkerEnd);
  return result < 0 ? kCompileFailed : 0;
}

int cmpSqlVarAssign(const char* qualifier, const char* replacement) {
  const char* text = cmpContext()->pendingCheckText;
  if (!text) return 0;
  (void)qualifier;
  (void)replacement;
  TokenRecord record{};
  char* input = nullptr;
  ParseNode* condition = cmpParseText(text, kRootExpression, false, &input, &record, false);
  if (!condition) return -1;
  utHeapFree(input);
  utHeapFree(record.tokens);
  utHeapFree(record.attrs);
  cmpStopNotBuilt("The check condition of an updatable view");
  return -1;
}

int cmpSqlIndicatorAssign(ParseNode* values, ParseNode* targets) {
  (void)values;
  for (int i = 0; targets && i < targets->count; ++i) {
    const ParseNode* target = targets->children[i];
    if (target && isInteriorNode(target) && target->count > 1) {
      cmpStopNotBuilt("The null-indicator assignment of a host variable");
      return -1;
    }
  }
  return 0;
}
