// The compile step of the statement procedures: the current item's host
// variables (input list, then output list) and its statement handed to the
// compiler as one procedure.
#include "devevoza/esql/compile_item.h"

#include <vector>

#include "devevoza/compiler/rcode/embedded_compile.h"
#include "devevoza/esql/esql.h"
#include "devevoza/esql/requests.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr int kItemCompileFailed = -202;

void addHostVars(const EsqlHostVar* list, std::vector<EmbeddedHostVar>& out) {
  for (const EsqlHostVar* var = list; var; var = var->next)
    out.push_back({var->name, var->dataType, var->direction == kEsqlHostInput});
}

}  // namespace

int esqlCompileItem(EsqlRequest* request, ProcDesc*) {
  EsqlStmtItem* item = request ? request->current : nullptr;
  if (!item || !item->text) return kItemCompileFailed;
  EmbeddedText text{item->text, kEmbeddedRootDeclaring};
  switch (item->kind) {
    case kEsqlKindInsert:
    case kEsqlKindDdl:
    case kEsqlKindDeclare:
      break;
    case kEsqlKindSearched:
      text.root = kEmbeddedRootStatement;
      break;
    default:
      // The items built from a cursor's name (OPEN, FETCH, positioned
      // DELETE and UPDATE) need the cursor's DECLARE compiled first.
      msgt("%BFatal: %s is not built yet.", {"compiling a cursor's FETCH and positioned statements"});
      rtUnwind(2);
  }
  std::vector<EmbeddedHostVar> vars;
  addHostVars(item->inputs, vars);
  addHostVars(item->outputs, vars);
  // The session's mode word is the compile's SQL flags: markers may occur
  // in a dynamic statement's text.
  // Database reference 0 of every procedure: the session's temp-table
  // database.
  const DbConnEntry* temp = dbTempTablesEntry();
  // Tables without a database name are looked for in the first connected
  // database first.
  const DbConnEntry* first = dbConnectedFirst();
  const EmbeddedCompile compile{item->procName,
                                temp ? temp->main : nullptr,
                                first ? first->main : nullptr,
                                static_cast<int>(esqlModeWord.load()),
                                vars.data(),
                                static_cast<int>(vars.size()),
                                &text,
                                1};
  // The compile's own sub-transaction level: nothing it does outlives it.
  const int level = tmPushLevel(false);
  const int result = cmpCompileEmbedded(compile);
  tmBlockEnd(level);
  if (result >= 0) item->compileFlags |= kEsqlItemCompiled;
  return result >= 0 ? result : kItemCompileFailed;
}
