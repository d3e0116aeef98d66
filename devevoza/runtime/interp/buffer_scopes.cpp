// Buffer-scope nodes: one node per use of a buffer by a block or a query,
// in a list on the buffer, counted so that the last use frees it. A block's
// nodes live on the temporary stack above the block's mark; a query's in the
// query's pool.
#include "devevoza/runtime/executor.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

int32_t rnBufferScopeSerial = 0;

namespace {

BufferScopeNode* newNode(BufferScopeList* buffer, int16_t id, int32_t scopeSerial, Pool* pool) {
  auto* node = pool ? static_cast<BufferScopeNode*>(poolAllocBlkZ(pool, sizeof(BufferScopeNode)))
                    : static_cast<BufferScopeNode*>(rnTempAlloc(sizeof(BufferScopeNode)));
  *node = BufferScopeNode{};
  node->id = id;
  node->count = 1;
  node->cursor = -1;
  node->scopeSerial = scopeSerial;
  node->pool = pool;
  node->fromTempStack = pool == nullptr;
  node->next = buffer->first;
  buffer->first = node;
  return node;
}

void pushReference(BufferScopeNode* node, Pool* pool, void* query) {
  auto* ref = static_cast<QueryRef*>(poolAllocBlkZ(pool, sizeof(QueryRef)));
  ref->query = query;
  ref->next = node->queries;
  node->queries = ref;
}

void unlinkNode(BufferScopeList* buffer, BufferScopeNode* node) {
  for (BufferScopeNode** link = &buffer->first; *link; link = &(*link)->next)
    if (*link == node) {
      *link = node->next;
      return;
    }
}

}  // namespace

int32_t bufNewScopeId() { return ++rnBufferScopeSerial; }

BufferScopeNode* bufFindNode(BufferScopeList* buffer, int16_t id) {
  for (BufferScopeNode* node = buffer ? buffer->first : nullptr; node; node = node->next)
    if (node->id == id) return node;
  return nullptr;
}

int32_t* bufNodeCursorSlot(BufferScopeList* buffer, int16_t id) {
  BufferScopeNode* node = bufFindNode(buffer, id);
  return node ? &node->cursor : nullptr;
}

void bufNodeAdd(BufferScopeList* buffer, int16_t id, void* query, Pool* pool, int32_t scopeSerial, void* queryRef) {
  BufferScopeNode* node = bufFindNode(buffer, id);
  if (query) {
    // A query's use: the node lives in the query's pool.
    if (!pool) {
      msgt("%BFatal: bufNodeAdd: the query pools are not built yet.", {});
      return;
    }
    if (node) ++node->count;
    else node = newNode(buffer, id, scopeSerial, pool);
    pushReference(node, pool, queryRef ? queryRef : query);
    return;
  }
  if (pool) {
    if (node) {
      ++node->count;
    } else {
      node = newNode(buffer, id, scopeSerial, pool);
      node->flags |= kScopeInQueryPool;
    }
    if (queryRef) pushReference(node, pool, queryRef);
    return;
  }
  if (node) ++node->count;
  else newNode(buffer, id, scopeSerial, nullptr);
}

void bufNodeFree(BufferScopeList*, BufferScopeNode* node) {
  if (node->cursor != -1) msgt("%BFatal: bufNodeFree: index cursors are not built yet.", {});
  node->prefetch = nullptr;
  node->keyArea = nullptr;
  node->cursor = -1;
  if (node->pool && (node->flags & kScopeSharedPool)) poolDiscard(node->pool);
}

void bufCtxClear(BufferScopeList* buffer, int16_t id, int32_t scopeSerial, void* query) {
  BufferScopeNode* node = bufFindNode(buffer, id);
  if (!node) return;
  --node->count;
  for (QueryRef** link = &node->queries; *link; link = &(*link)->next)
    if ((*link)->query == query && query) {
      *link = (*link)->next;
      break;
    }
  if (node->count > 0 && scopeSerial == node->scopeSerial) return;
  bufNodeFree(buffer, node);
  unlinkNode(buffer, node);
  // The queries that still use the buffer keep a node of their own.
  if (node->queries && node->pool) {
    BufferScopeNode* kept = newNode(buffer, id, node->scopeSerial, node->pool);
    kept->queries = node->queries;
    kept->count = node->count > 0 ? node->count : 1;
  } else if (node->pool && !(node->flags & kScopeInQueryPool)) {
    poolFree(node->pool, node);
  }
}
