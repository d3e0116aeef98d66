// The current request of the marker tests.
#include "marker_request.h"

#include <cstdio>

#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/requests.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/support/pool.h"
#include "fake_calls.h"

// The layer's current-request slot and host-variable records: this
// program links the marker typing of the embedded-SQL layer without its
// entry protocol and host binding, whose objects would bring the whole
// session and procedure runtime with them.
EsqlRequest* esqlCurrentRequest = nullptr;

EsqlHostVar* esqlTakeHostVar() {
  EsqlSession* session = esqlSession();
  return session ? static_cast<EsqlHostVar*>(poolAllocBlkZ(&session->requestPool, sizeof(EsqlHostVar))) : nullptr;
}

namespace dvztest {
namespace {
EsqlRequest g_request{};
EsqlStmtItem g_item{};
}  // namespace

void markerRequestStart() {
  EsqlSession* session = dvzfake::esql_session(true);
  poolInit(&session->requestPool, 0);
  g_request = EsqlRequest{};
  g_item = EsqlStmtItem{};
  poolInit(&g_request.itemPool, 0);
  g_request.items = g_request.current = &g_item;
  esqlCurrentRequest = &g_request;
}

std::vector<BoundInput> markerRequestInputs() {
  std::vector<BoundInput> out;
  for (EsqlHostVar* var = g_item.inputs; var; var = var->next)
    out.push_back({var->name, var->dataType, var->hostType, var->decimals});
  return out;
}

int markerRequestInputCount() { return g_item.inputCount; }

void markerRequestCursor(const char* fullName, bool open) {
  static EsqlCursor cursor;
  cursor = EsqlCursor{};
  std::snprintf(cursor.declaredName, sizeof cursor.declaredName, "%.17s", fullName);
  cursor.fullName = const_cast<char*>(fullName);
  cursor.flags = open ? kEsqlCursorOpen : 0;
  g_request.cursor = &cursor;
  g_request.kind = kEsqlKindSearched;
  esqlSession()->requests = &g_request;
}

void markerRequestEnd() {
  if (EsqlSession* session = esqlSession()) session->requests = nullptr;
  esqlCurrentRequest = nullptr;
  poolReset(&g_request.itemPool);
  if (EsqlSession* session = esqlSession()) poolReset(&session->requestPool);
  dvzfake::esql_session(false);
}

}  // namespace dvztest
