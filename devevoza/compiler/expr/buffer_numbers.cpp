// Buffers by number: the statement's SQL tables first, then every scope of
// the procedure depth-first.
#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/sem/sort_spec.h"

namespace {

// Resolves a buffer number to its entry. inScopes tries a scope's usable buffers, then its
// children, then its next sibling, and the first match wins.
BufferEntry* inScopes(const ScopeRecord* scope, int number) {
  for (; scope; scope = scope->nextSibling) {
    for (auto* buffer = static_cast<BufferEntry*>(scope->buffers); buffer; buffer = buffer->next)
      if (buffer->scopeState == kScopeUsable && buffer->tableId == number) return buffer;
    if (BufferEntry* found = inScopes(scope->children, number)) return found;
  }
  return nullptr;
}

}  // namespace

BufferEntry* cqBufferByNumber(int number) {
  const CompileContext* context = cmpContext();
  if (!context) return nullptr;
  // Table references count only in SQL mode, and one without a buffer is passed over, so the
  // scopes can still supply the number.
  if (context->sqlMode)
    for (const TableReference* table = context->tableRefs; table; table = table->nextInStatement)
      if (table->buffer && table->buffer->tableId == number) return table->buffer;
  const BlockContext* routine = cmpBlockContext();
  return routine ? inScopes(routine->procedureScope, number) : nullptr;
}
