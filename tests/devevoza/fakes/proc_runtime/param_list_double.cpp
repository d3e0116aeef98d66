// Test double of the call description's push and lookup: the list and its
// back-link cell on the temporary stack, as the procedure runtime lays
// them out, each push recorded.
#include <cstring>

#include "devevoza/runtime/activation.h"
#include "devevoza/support/temp_stack.h"
#include "fake_calls.h"

ParamList* rnParamListPush(int count, uint8_t kind) {
  dvzfake::record("rnParamListPush", {count, kind});
  auto* list = static_cast<ParamList*>(tstkAllocZ(paramListSize(count)));
  list->count = static_cast<int16_t>(count);
  list->kind = kind;
  *static_cast<ParamList**>(tstkAlloc(sizeof(ParamList*))) = list;
  return list;
}

ParamList* rnParamListTop() {
  auto* top = static_cast<uint8_t*>(tstkAlloc(0));
  return *reinterpret_cast<ParamList**>(top - sizeof(ParamList*));
}
