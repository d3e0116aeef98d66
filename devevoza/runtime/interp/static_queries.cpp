// Static queries: OPEN QUERY, GET, REPOSITION and CLOSE QUERY over a
// compiled record phrase, and the entries the SQL cursor runtime drives
// its cursors through.
#include <cstring>

#include "devevoza/runtime/query_state.h"
#include "devevoza/session/messages.h"

namespace {

int queryNotBuilt(const char* what) {
  msgt("%BFatal: %s is not built yet.", {what});
  return kQryFailed;
}

}  // namespace

void qryInit(QueryState* query, const char* name) {
  std::memset(static_cast<void*>(query), 0, sizeof(QueryState));
  query->name = name;
  poolInit(&query->pool, 0);
  query->navigation = kQnClosed;
  query->lockOverride = -1;
}

int rnQueryOpen(const void*) { return queryNotBuilt("OPEN QUERY"); }
int rnQueryCloseStmt(const void*) { return queryNotBuilt("CLOSE QUERY"); }
int rnQueryGetStmt(const void*) { return queryNotBuilt("GET"); }
int rnQueryReposition(const void*) { return queryNotBuilt("REPOSITION"); }
int rnQueryGetRun(const void*, QueryState*) { return queryNotBuilt("GET"); }
int rnQueryRepositionRun(const void*, QueryState*, int, const uint8_t*) { return queryNotBuilt("REPOSITION"); }
int rnQueryGet(QueryState*, ResultList*, int) { return queryNotBuilt("query navigation"); }
int qryClose(QueryState*, int) { return queryNotBuilt("query close"); }
void rnQueryLocks(QueryState*, int, int) { queryNotBuilt("query lock stamping"); }
int rnQueryRefind(QueryState*, int) { return queryNotBuilt("query re-find"); }
int rnSqlQueryNext(QueryState*, int) { return queryNotBuilt("query next row"); }
int rnSqlQueryClose(QueryState*) { return queryNotBuilt("query close"); }
int rnSqlQueryScroll(QueryState*, int, int) { return queryNotBuilt("query scroll"); }
int rnRunChainNested(uint16_t) { return queryNotBuilt("nested chain run"); }
