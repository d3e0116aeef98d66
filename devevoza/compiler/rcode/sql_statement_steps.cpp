// What the SQL statement compilers append around and after their own
// work: the statement markers of the action chain, and the generated
// check-condition and null-indicator assignments.
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

// Appends marker actions to a block's action chain and decides whether generated assignments are
// needed. A start marker remembers the current chain in context->bracketChain, and markers other
// than start and plain end go to that remembered chain even if the current one has changed since.
// The two assignment functions return 0 when there is nothing to generate and -1 otherwise.
void cmpEmitBlockMarker(int16_t value) {
  CompileContext* context = cmpContext();
  auto* marker = static_cast<MarkerAction*>(rcAcodeAlloc(sizeof(MarkerAction)));
  marker->head.code = kActMarker;
  marker->value = value;
  SegHandle* chain = cmpBlockContext()->currentChain;
  if (value == kMarkerStart) {
    context->bracketChain = chain;
  } else if (value != kMarkerEnd) {
    // Without a remembered chain the message is given and the marker still goes to the current
    // chain.
    if (!context->bracketChain) msgn(kMsgMarkerWithoutStart);
    else chain = context->bracketChain;
  }
  rcAcodeChainAppend(chain, marker);
}

// No pending check text means no work and success.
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

// A leaf or a target with a single child needs no indicator; null targets also give 0.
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
