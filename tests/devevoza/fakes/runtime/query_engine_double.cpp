// Test double of the query engine's slot entries, in an object of its own
// so that a program linking the real query engine never pulls it in.
#include "devevoza/runtime/query_engine.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int qrQueryOpen(QueryOpenRequest* request) {
  return static_cast<int>(answer("qrQueryOpen", 0, {arg(request)}));
}

int qrQueryPosition(QueryMove* move) {
  return static_cast<int>(answer("qrQueryPosition", 0, {arg(move)}));
}

void qrQueryRoot(int16_t handle) {
  answer("qrQueryRoot", 0, {arg(handle)});
}

int16_t* qrQueryKeyPos(int16_t handle) {
  answer("qrQueryKeyPos", 0, {arg(handle)});
  return nullptr;
}

void qrSlotFree(int16_t* handle) {
  answer("qrSlotFree", 0, {arg(handle)});
}

void qrCloseUserQueries(DsmContext* context, int16_t user) {
  answer("qrCloseUserQueries", 0, {arg(context), arg(user)});
}

void qrFreeSlots() {
  answer("qrFreeSlots", 0, {});
}
