/*
 * Keeps two stacks in linked chunks of heap memory: run frames, whose step routines a loop calls
 * until the current frame is stopped or a boundary, and call entries, which hold the name and
 * memory pool of what was called. rnStackInit has to come first, because pushes use the current
 * chunk without checking for null. Pops leave emptied chunks linked for the next push, and
 * rnStackShutdown frees them. A call entry pushed without a pool borrows one from two shared free
 * lists, which pops refill.
 */
#include "devevoza/runtime/frame_stack.h"

#include <cstring>
#include <vector>

#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/runtime_context.h"

FrameStackRegs rnFrames{};
CallStackRegs rnCalls{};
// Above zero while rnRunNested is in its second run, after a stop.
int rnNestedStopDepth = 0;

namespace {

// The embedded-SQL layer's session mode: call-pool nodes go back at pop.
constexpr uint8_t kSessionModeEmbedded = 4;

// Nodes in `kept` still have an initialised pool with its old contents; nodes in `bare` had theirs
// reset and need poolInit before use. A node lent to a call entry is in neither list, so `all` is
// what lets shutdown find it.
struct CallPools {
  CallPoolNode* kept = nullptr;
  int keptCount = 0;
  CallPoolNode* bare = nullptr;
  int bareCount = 0;
  std::vector<CallPoolNode*> all;  // every node made, released at shutdown
};
CallPools g_callPools;

// Sizes stay multiples of 8 so that the next frame or entry starts on such a step: 13 becomes 16,
// and 16 stays 16.
constexpr size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

// Zeroing leaves the chunk's links null, which the walks to the first and last chunk rely on.
template <typename Chunk>
Chunk* newChunk() {
  void* block = utHeapAlloc(sizeof(Chunk));
  if (!block) poolOutOfMemory();
  std::memset(block, 0, sizeof(Chunk));
  return static_cast<Chunk*>(block);
}

// Makes the whole area free again, so the chunk must not hold live frames.
void enterFrameChunk(FrameChunk* chunk) {
  rnFrames.chunk = chunk;
  rnFrames.freeByte = chunk->area;
  rnFrames.areaEnd = chunk->area + kFrameChunkArea;
}

// Moves the frame stack on to the chunk after the current one, allocating
// and linking it when there is none.
void nextFrameChunk() {
  FrameChunk* next = rnFrames.chunk->next;
  if (!next) {
    next = newChunk<FrameChunk>();
    next->previous = rnFrames.chunk;
    rnFrames.chunk->next = next;
  }
  enterFrameChunk(next);
}

bool embeddedSession() {
  return rtContext && rtContext->sessionMode && (*rtContext->sessionMode & kSessionModeEmbedded);
}

struct TriggerEvent {
  char letter;
  const char* name;
};
// A letter missing here gives a null name, and rnProcPush then falls back to the routine's own
// name.
constexpr TriggerEvent kTriggerEvents[] = {
    {'b', "CREATE-TRIGGER"}, {'c', "FIND-TRIGGER"},           {'d', "DELETE-TRIGGER"},
    {'e', "WRITE-TRIGGER"},  {'f', "ASSIGN-TRIGGER"},         {'g', "USER-INTERFACE-TRIGGER"},
    {'l', "SYSTEM-TRIGGER"},
};

void freeFrameChunks() {
  // The current chunk may have predecessors as well as emptied successors, so the walk goes back
  // to the first before freeing forwards.
  FrameChunk* chunk = rnFrames.chunk;
  while (chunk && chunk->previous) chunk = chunk->previous;
  while (chunk) {
    FrameChunk* next = chunk->next;
    utHeapFree(chunk);
    chunk = next;
  }
  rnFrames = {};
}

void freeCallChunks() {
  CallStackChunk* chunk = rnCalls.chunk;
  while (chunk && chunk->previous) chunk = chunk->previous;
  while (chunk) {
    CallStackChunk* next = chunk->next;
    utHeapFree(chunk);
    chunk = next;
  }
  rnCalls = {};
}

}  // namespace

void rnStackInit() {
  if (rnFrames.chunk || rnCalls.chunk) rnStackShutdown();
  rnCalls.chunk = rnProcStackChunk(nullptr);
  enterFrameChunk(newChunk<FrameChunk>());
  // The bottom frame: a boundary whose routine only runs when the loop
  // went past every boundary.
  rnFrameAlloc(sizeof(RunFrame) + 8);
  rnFrames.current->step = rnStackOverflow;
  rnFrames.current->flags = kFrameBoundary;
  rnFrames.current->kind = kFrameKindBottom;
}

void rnStackShutdown() {
  freeFrameChunks();
  freeCallChunks();
  // Entries still on the call stack were not popped, so their pools are released through this list
  // as well.
  for (CallPoolNode* node : g_callPools.all) {
    poolReset(&node->pool);
    utHeapFree(node);
  }
  g_callPools = {};
  rnNestedStopDepth = 0;
}

// `n` includes the RunFrame header, and a smaller request is raised to the header's size. The
// result points at the body behind the header, while rnFrames.current points at the header.
void* rnFrameAlloc(size_t n) {
  n = roundUp8(n < sizeof(RunFrame) ? sizeof(RunFrame) : n);
  if (static_cast<size_t>(rnFrames.areaEnd - rnFrames.freeByte) < n) {
    // Moving to a fresh chunk cannot help a frame larger than a whole area, so it is refused
    // before any chunk is linked.
    if (n > kFrameChunkArea) {
      msgn(kMsgFrameTooLarge, {static_cast<int64_t>(n), static_cast<int64_t>(kFrameChunkArea)});
      rtUnwind(kExitError);
    }
    // The mark goes on the frame below, since that is the one rnFramePop examines to learn that it
    // must step back a chunk.
    if (rnFrames.current) rnFrames.current->flags |= kFrameNextInNewChunk;
    nextFrameChunk();
  }
  auto* frame = reinterpret_cast<RunFrame*>(rnFrames.freeByte);
  std::memset(frame, 0, n);
  rnFrames.freeByte += n;
  frame->previous = rnFrames.current;
  rnFrames.current = frame;
  return frame->body();
}

// Not for the bottom frame, whose `previous` is null and would be dereferenced. The result reaches
// the frame below if that frame takes results or is a boundary; otherwise it is dropped.
RunFrame* rnFramePop(int32_t result) {
  RunFrame* popped = rnFrames.current;
  RunFrame* below = popped->previous;
  rnFrames.current = below;
  rnFrames.freeByte = reinterpret_cast<uint8_t*>(popped);
  if (below->flags & (kFrameTakesResult | kFrameBoundary)) below->result = result;
  if (below->flags & kFrameNextInNewChunk) {
    // The popped frame was the first of the chunk after: step back and
    // treat the previous chunk as full, so the next push returns to the
    // kept chunk.
    rnFrames.chunk = rnFrames.chunk->previous;
    // Space in this chunk opens up again when `below` itself is popped, because freeByte then
    // moves to its start.
    rnFrames.freeByte = rnFrames.areaEnd = rnFrames.chunk->area + kFrameChunkArea;
    below->flags &= ~kFrameNextInNewChunk;
  }
  return below;
}

// Steps may push or pop, so the current frame is read afresh on each turn. The return value is the
// stop bit itself, zero when the run ended at an unstopped boundary.
int rnRunUntilReturn() {
  while (!(rnFrames.current->flags & (kFrameStopped | kFrameBoundary))) rnFrames.current->step();
  return rnFrames.current->flags & kFrameStopped;
}

int rnRunNested(int message) {
  if (!rnRunUntilReturn()) return 0;
  msgn(message);
  rnFrames.current->result = kNestedStopUnwind;
  // With the stop mark left on, the second run would return at once instead of unwinding to the
  // boundary.
  rnFrames.current->flags &= ~kFrameStopped;
  condSetBit10();
  ++rnNestedStopDepth;
  rnRunUntilReturn();
  --rnNestedStopDepth;
  rnFrames.current->result = kNestedStopResult;
  return 1;
}

// Despite its name this is not about stack size: it is the step of the bottom frame.
void rnStackOverflow() {
  msgn(kMsgRanPastBoundary);
  rtUnwind(kExitError);
}

// ---- Call stack -------------------------------------------------------------

const char* rnTriggerEventName(char eventLetter) {
  for (const TriggerEvent& event : kTriggerEvents)
    if (event.letter == eventLetter) return event.name;
  return nullptr;
}

CallStackChunk* rnProcStackChunk(CallStackChunk* chunk) {
  // A kept chunk needs no reset, because popping its first entry already moved freeByte back to
  // the start of its area.
  if (chunk && chunk->next) return chunk->next;
  auto* next = newChunk<CallStackChunk>();
  next->freeByte = next->area;
  next->freeCount = kCallChunkArea;
  next->previous = chunk;
  if (chunk) chunk->next = next;
  return next;
}

CallStackEntry* rnProcPush(const char* name, const CallRoutine* routine, Pool* pool) {
  const char* text = name ? name : "";
  const char* suffix = nullptr;
  uint8_t flags = kCallProcedure;
  void* handleObject = nullptr;
  if (routine) {
    const char* event = rnTriggerEventName(routine->eventLetter);
    // The event name wins over the routine's name, which wins over the `name` argument. With an
    // owner "b.p", a routine with event letter 'e' reads "WRITE-TRIGGER b.p".
    text = event ? event : (routine->name ? routine->name : text);
    suffix = routine->ownerName ? routine->ownerName : "";
    handleObject = routine->ownerHandleObject;
    flags = kCallRoutine;
  }
  const size_t textLength = std::strlen(text);
  const size_t suffixLength = suffix ? std::strlen(suffix) : 0;
  // The fixed part, the text, a blank before the suffix and the terminator.
  const size_t size = roundUp8(offsetof(CallStackEntry, text) + textLength + suffixLength + 2);
  if (size > kCallChunkArea) {
    msgn(kMsgFrameTooLarge, {static_cast<int64_t>(size), static_cast<int64_t>(kCallChunkArea)});
    rtUnwind(kExitError);
  }
  if (rnCalls.chunk->freeCount < size) {
    rnCalls.chunk = rnProcStackChunk(rnCalls.chunk);
    // Tells rnProcPop to return to the previous chunk once this entry is gone.
    flags |= kCallNewChunk;
  }
  CallStackChunk* chunk = rnCalls.chunk;
  auto* entry = reinterpret_cast<CallStackEntry*>(chunk->freeByte);
  chunk->freeByte += size;
  chunk->freeCount -= size;
  std::memset(entry, 0, size);
  entry->previous = rnCalls.top;
  std::memcpy(entry->text, text, textLength);
  if (suffix) {
    entry->text[textLength] = ' ';
    std::memcpy(entry->text + textLength + 1, suffix, suffixLength);
  }
  entry->handleObject = handleObject;
  if (!pool) {
    entry->poolNode = rnCallPoolGet();
    pool = &entry->poolNode->pool;
    // rnProcPop hands a node back just for entries with this flag, so embedded sessions set it on
    // plain procedures too.
    if (embeddedSession()) flags |= kCallRoutine;
  }
  entry->flags = flags;
  entry->pool = pool;
  rnCalls.top = entry;
  return entry;
}

void rnProcPop() {
  CallStackEntry* entry = rnCalls.top;
  if (!entry) return;
  if ((entry->flags & kCallRoutine) && entry->poolNode) rnCallPoolPut(entry->poolNode);
  CallStackChunk* chunk = rnCalls.chunk;
  // The entry's bytes stay in place after this, so its flags and `previous` can still be read
  // below.
  chunk->freeByte = reinterpret_cast<uint8_t*>(entry);
  chunk->freeCount = static_cast<size_t>(chunk->area + kCallChunkArea - chunk->freeByte);
  if ((entry->flags & kCallNewChunk) && chunk->previous) rnCalls.chunk = chunk->previous;
  rnCalls.top = entry->previous;
}

// ---- Call pools ---------------------------------------------------------------

CallPoolNode* rnCallPoolGet() {
  CallPools& pools = g_callPools;
  if (CallPoolNode* node = pools.kept) {
    pools.kept = node->next;
    --pools.keptCount;
    node->next = nullptr;
    // Old contents are dropped on reuse, not in rnCallPoolPut, so a kept pool holds its memory
    // until then.
    poolDiscard(&node->pool);
    return node;
  }
  CallPoolNode* node = pools.bare;
  if (node) {
    pools.bare = node->next;
    --pools.bareCount;
  } else {
    node = static_cast<CallPoolNode*>(utHeapAlloc(sizeof(CallPoolNode)));
    if (!node) poolOutOfMemory();
    // Recorded once, at creation; a node taken from `bare` is already in the list.
    pools.all.push_back(node);
  }
  node->next = nullptr;
  poolInit(&node->pool, 0);
  return node;
}

// Up to kCallPoolKept nodes keep their pool for quick reuse, and the rest are reset. Putting the
// same node twice in a row would link it to itself.
void rnCallPoolPut(CallPoolNode* node) {
  CallPools& pools = g_callPools;
  if (pools.keptCount < kCallPoolKept) {
    node->next = pools.kept;
    pools.kept = node;
    ++pools.keptCount;
    return;
  }
  poolReset(&node->pool);
  node->next = pools.bare;
  pools.bare = node;
  ++pools.bareCount;
}

int rnCallPoolKeptCount() { return g_callPools.keptCount; }
int rnCallPoolBareCount() { return g_callPools.bareCount; }
