// Binding the runtime context: the static record the runtime reaches
// through rtContext, with its references to the session-wide variables.
#include <new>

#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

namespace {

// The session-wide variables the context refers to.
DbConnectRecord* g_currentDb = nullptr;
void* g_optionBlock = nullptr;
uint8_t g_sessionMode = 0;

}  // namespace

int rtCtxInit(RuntimeContext** cell, bool create, bool shared) {
  (void)shared;  // the context always refers to the session-wide variables
  if (!cell) return 1;
  if (!*cell) {
    if (!create) return 1;
    *cell = new (std::nothrow) RuntimeContext{};
    if (!*cell) return 1;
  }
  RuntimeContext* context = *cell;
  rtContext = context;
  context->pool = &sessionPool;
  context->currentDb = &g_currentDb;
  context->optionBlock = &g_optionBlock;
  context->sessionMode = &g_sessionMode;
  context->pendingFirst = nullptr;
  context->pendingLast = nullptr;
  return 0;
}
