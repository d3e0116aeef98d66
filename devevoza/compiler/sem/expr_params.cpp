// Expression parameters: parking a subtree compiles it into the expression
// segment once and leaves a parameter reference in the tree.
#include "devevoza/compiler/sem/expr_params.h"

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"

namespace {

// Supplies the expression classifier with its parking callbacks and does the parking itself.
// cmpNewExprParams installs the callbacks and allocates the parameter list; cmpRecordFieldList
// then numbers a subtree, compiles it and rewrites its node, while cmpParkPremarked handles nodes
// whose class is already fixed. The negative marker on a node is the shared sign that it has been
// parked.
bool parkedBefore(const ParseNode* node) {
  return isInteriorNode(node) && static_cast<int16_t>(node->marker) < 0;
}

void markForClient(ExprParams* params) {
  if (params) params->clientEvaluation = true;
}
bool markedForClient(const ExprParams* params) { return params && params->clientEvaluation; }

int parkInFieldList(ParseNode* node, ExprParams* params, JoinList* joins) { return cmpRecordFieldList(node, params, joins); }

// Null when there is no sort level or the first one is empty.
BufferEntry* firstFromListBuffer() {
  const SortSpec* level = cmpContext()->sortSpecs;
  return level && level->count > 0 ? level->references[0]->buffer : nullptr;
}

bool inStatementTables(int tableId) {
  for (const TableReference* at = cmpContext()->tableRefs; at; at = at->nextInStatement)
    if (at->buffer && at->buffer->tableId == tableId) return true;
  return false;
}

}  // namespace

// Repeating the call is harmless, since it stores the same pointers each time; cmpNewExprParams
// relies on that.
void cmpInstallNameServices() {
  ExprClassifyServices& services = cmpExprClassifyServices();
  services.park = parkInFieldList;
  services.needClientEvaluation = markForClient;
  services.clientEvaluation = markedForClient;
  services.firstSqlBuffer = firstFromListBuffer;
  services.sqlTable = inStatementTables;
}

ExprParams* cmpNewExprParams() {
  cmpInstallNameServices();
  return static_cast<ExprParams*>(sessAllocCompile(sizeof(ExprParams)));
}

int cmpRecordFieldList(ParseNode* node, ExprParams* params, JoinList* joins) {
  // A parked node keeps its first number, and its code is not generated again.
  if (parkedBefore(node)) return 0;
  // A join list numbers the parameters of every table of the join; it
  // belongs to the record phrase of joined tables.
  if (joins) {
    cmpStopNotBuilt("Parameters of a joined record phrase");
    return -1;
  }
  // Incremented before use, so numbers start at 1 and the negated marker is never 0, which would
  // read as not parked.
  const int16_t number = ++params->counter;
  ++params->firstCount;
  auto* item = static_cast<ParamItem*>(sessAllocCompile(sizeof(ParamItem)));
  item->number = number;
  cmpAppendNode(&params->first, item);
  size_t length = 0;
  void* code = cmpGenExprCode(node, 0, nullptr, kExprToEcode, &length);
  if (!code) return -1;
  item->code = code;
  // The node now stands for the parameter: the code and its result type.
  node->marker = static_cast<uint16_t>(-number);
  node->start = reinterpret_cast<SourceToken*>(code);
  // The first byte of the generated code is the result type.
  node->dataType = static_cast<const uint8_t*>(code)[0];
  return 0;
}

// Returns 1 with the class set, 0 with it untouched when the node needs ordinary classification,
// or kParkFailed. A sub-select is only classified, not parked.
int cmpParkPremarked(ParseNode* node, int* cls, ExprParams* params, JoinList* joins) {
  if (!isInteriorNode(node)) return 0;
  if (node->code == kNodeSubSelect) {
    *cls = kParkSubSelect;
    return 1;
  }
  if (node->evalClass == kClassParameter) {
    if (cmpRecordFieldList(node, params, joins) != 0) return kParkFailed;
    *cls = kParkParked;
    return 1;
  }
  if (node->evalClass == kClassFolded) {
    const int leafClass = cmpParkLeaf(node, params, joins);
    if (leafClass < 0) return kParkFailed;
    *cls = leafClass;
    return 1;
  }
  return 0;
}
