// The session's compile context: one per compile, cleared and given a new
// routine state at the procedure's begin, and the session's compile
// settings.
#include "devevoza/compiler/rcode/compile_context.h"

#include "devevoza/compiler/front/scanner.h"

namespace {

CompileContext g_context{};
bool g_contextReady = false;
CompileSessionSettings g_settings{};

ScopeRecord* scopeIn(ScopeRecord* scope, const BlockRecord* block) {
  for (; scope; scope = scope->nextSibling) {
    if (scope->block == block) return scope;
    if (ScopeRecord* inner = scopeIn(scope->children, block)) return inner;
  }
  return nullptr;
}

}  // namespace

CompileContext* cmpNewContext(TokenRecord* tokenRecord) {
  g_context = CompileContext{};
  g_contextReady = true;
  auto* block = static_cast<BlockContext*>(sessAllocCompile(sizeof(BlockContext)));
  g_context.outermost = g_context.current = block;
  // The driver's token record keeps its own token array (the statement
  // parse sizes it); the context only names it.
  g_context.tokenRecord = tokenRecord;
  return &g_context;
}

CompileSessionSettings& cmpSessionSettings() { return g_settings; }
CompileContext* cmpContext() { return g_contextReady ? &g_context : nullptr; }
BlockContext* cmpBlockContext() { return g_contextReady ? g_context.current : nullptr; }
bool cmpSqlCompile() { return cmpScanSettings().sqlCompileFlags != 0; }
ScopeRecord* cmpScopeOf(const BlockRecord* block) { return scopeIn(cmpBlockContext()->procedureScope, block); }

void cmpForgetContext() {
  g_context = CompileContext{};
  g_contextReady = false;
}

