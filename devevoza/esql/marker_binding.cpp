// Binding a typed marker as an input host variable of the current item,
// and the descriptor area and cursor names the compiler asks the layer for.
#include <cstdio>
#include <cstring>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/embedded_compile.h"
#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/markers.h"
#include "devevoza/esql/requests.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace {

// Host type of a bound marker by its data type.
constexpr int16_t kHostTypeOfData[] = {0, 1, -1, -2, 4, 3};

EsqlStmtItem* currentItem() { return esqlCurrentRequest ? esqlCurrentRequest->current : nullptr; }

}  // namespace

int esqlBindMarkers(ParseNode* root) {
  if (esqlTypeMarkers(root) != 0) return -1;
  EsqlStmtItem* item = currentItem();
  EsqlHostVar* first = item ? item->inputs : nullptr;
  while (first && !first->marker) first = first->next;
  // The variables from the first bound marker on are declared to the
  // procedure, then each marker becomes a reference to its variable.
  for (EsqlHostVar* var = first; var; var = var->next)
    if (cmpDefineEmbeddedHostVar({var->name, var->dataType, var->direction == kEsqlHostInput}) != 0) return -1;
  for (EsqlHostVar* var = first; var; var = var->next) {
    ParseNode* marker = static_cast<ParseNode*>(var->marker);
    if (!marker) continue;
    var->marker = nullptr;
    if (esqlMarkerToVariable(marker) != 0) return -1;
  }
  if (esqlHasMarker(root)) {
    msgn(kMsgMarkerUntyped);
    return -1;
  }
  return 0;
}

int esqlBindMarker(ParseNode* node, int dataType, int decimals) {
  ParseNode* leaf = esqlMarkerLeaf(node);
  EsqlStmtItem* item = currentItem();
  if (dataType < kTypeCharacter || dataType > kTypeDecimal || !item || !leaf) {
    msgn(kMsgMarkerDataType, {32});
    return 1;
  }
  EsqlHostVar* var = esqlTakeHostVar();
  if (!var) return 1;
  var->direction = kEsqlHostInput;
  var->dataType = static_cast<uint8_t>(dataType);
  var->hostType = kHostTypeOfData[dataType];
  var->decimals = static_cast<int16_t>(dataType == kTypeDecimal ? decimals : 0);
  var->number = leafToken(leaf)->sourceNumber;
  var->marker = node;
  std::snprintf(var->name, sizeof var->name, "esqli%d", item->inputCount);
  ++item->inputCount;
  // Ascending marker numbers: text order, whatever order the typing met them in.
  EsqlHostVar** link = &item->inputs;
  while (*link && (*link)->number <= var->number) link = &(*link)->next;
  var->next = *link;
  *link = var;
  const size_t length = std::strlen(var->name) + 1;
  auto* text = static_cast<char*>(sessAllocCompile(length));
  std::memcpy(text, var->name, length);
  leafToken(leaf)->text = text;
  return 0;
}

Sqlda* esqlNewSqlda(int count) {
  EsqlStmtItem* item = currentItem();
  if (!item || count < 0) return nullptr;
  auto* area = static_cast<Sqlda*>(poolAllocBlkZ(&esqlCurrentRequest->itemPool, sqldaBytes(count)));
  esqlSqldaInit(area, count);
  area->used = static_cast<int16_t>(count);
  item->described = area;
  return area;
}

const char* esqlCursorAlias(const char* name) {
  EsqlSession* session = esqlSession();
  for (EsqlRequest* request = session ? session->requests : nullptr; request; request = request->next) {
    EsqlCursor* cursor = request->cursor;
    if (esqlKindPositioned(request->kind) || !cursor || !(cursor->flags & kEsqlCursorOpen) || !cursor->fullName)
      continue;
    if (std::strncmp(cursor->fullName, name, kEsqlCursorNameSize) == 0) return cursor->declaredName;
  }
  return name;
}
