// The allocation of a buffer's index-maintenance books when the buffer is
// bound to its table: one mark byte per index of the table and, per field,
// three 16-bit pool offsets (old key component, new key component, word
// list). Where the books come from follows how long the buffer lives: the
// temporary stack for a buffer of one statement, the running procedure's
// pool, the heap, the session's runtime arena, or the current activation's
// pool.
#include <cstdlib>
#include <cstring>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace {

// Where the books come from (the kind argument).
constexpr int kTrackFromArena = 1;
constexpr int kTrackFromTempStack = 2;
constexpr int kTrackFromProcedure = 3;
constexpr int kTrackFromHeap = 4;
// The session mode bit of the embedded session: its buffers outlive the
// activations that bind them, so they take their books from the arena.
constexpr uint8_t kTrackSessionEmbedded = 4;
// Three pool offsets per field.
constexpr size_t kTrackWordsPerField = 3;

bool trackInEmbeddedSession() {
  return rtContext && rtContext->sessionMode && (*rtContext->sessionMode & kTrackSessionEmbedded);
}

// A block of n bytes from the place the kind names, zeroed: offsets of 0
// mean "no component yet", so the books must start clear whatever their
// source hands out.
void* trackAllocate(int kind, size_t n) {
  void* block = nullptr;
  if (kind == kTrackFromTempStack) {
    block = tstkAlloc(n);
  } else if (kind == kTrackFromProcedure && rnCalls.top && rnCalls.top->pool) {
    block = poolAllocBlk(rnCalls.top->pool, n);
  } else if (kind == kTrackFromHeap) {
    block = std::calloc(1, n);
  } else if (kind != kTrackFromProcedure && kind != kTrackFromArena && !trackInEmbeddedSession() &&
             rnActivationCurrent && rnActivationCurrent->pool) {
    block = poolAllocBlk(rnActivationCurrent->pool, n);
  } else {
    // Mode 1, the embedded session, and a buffer bound outside any
    // procedure: the session's runtime arena.
    block = sessAllocRuntime(n);
  }
  if (block) std::memset(block, 0, n);
  return block;
}

}  // namespace

void rnFieldTrackAlloc(RecordBuffer* buffer, int kind) {
  BufferDesc* desc = bfDesc(buffer);
  if (desc->fieldTracking || desc->indexMarks) return;
  const auto* table = static_cast<const TableCacheEntry*>(desc->tableEntry);
  if (!table) return;
  const size_t fields = table->fieldCount > 0 ? static_cast<size_t>(table->fieldCount) : 0;
  const size_t indexes = table->indexCount > 0 ? static_cast<size_t>(table->indexCount) : 0;
  if (fields == 0 && indexes == 0) return;
  // One block: the field tracking first (16-bit aligned, and the start of
  // a heap block for whoever frees it), the index marks after it.
  const size_t trackingBytes = sizeof(uint16_t) * kTrackWordsPerField * fields;
  auto* block = static_cast<uint8_t*>(trackAllocate(kind, trackingBytes + indexes));
  if (!block) return;
  desc->fieldTracking = fields ? reinterpret_cast<uint16_t*>(block) : nullptr;
  desc->indexMarks = indexes ? block + trackingBytes : nullptr;
}
