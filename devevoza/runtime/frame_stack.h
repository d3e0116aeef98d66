// The interpreter's two session stacks. The frame stack holds one RunFrame
// per piece of running work; the run loop calls the current frame's
// next-step routine until a boundary frame becomes current, so 4GL calls
// never recurse on the machine stack. Beside it the call stack holds one
// CallStackEntry per running procedure or internal routine: the name that
// PROGRAM-NAME and messages show, the line tag and the pool of the call.
// Both are bump-allocated in chunks that are kept for the whole session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/support/pool.h"

// RunFrame flags.
inline constexpr uint16_t kFrameTakesResult = 0x01;
inline constexpr uint16_t kFrameStopped = 0x02;
inline constexpr uint16_t kFrameBoundary = 0x04;
inline constexpr uint16_t kFrameNextInNewChunk = 0x10;

// Frame kinds the spine uses.
inline constexpr uint8_t kFrameKindBottom = 1;
inline constexpr uint8_t kFrameKindBlock = 2;
inline constexpr uint8_t kFrameKindStatementChain = 5;
inline constexpr uint8_t kFrameKindEsqlCall = 9;
inline constexpr uint8_t kFrameKindSqlBoundary = 44;

// Messages.
inline constexpr int kMsgFrameTooLarge = 3220;
inline constexpr int kMsgRanPastBoundary = 3221;

// Results a nested run hands to the unwinding frames.
inline constexpr int32_t kNestedStopUnwind = -1111;
inline constexpr int32_t kNestedStopResult = -6666;

using FrameStep = void (*)();

// The fixed header of a frame; the body follows it.
struct RunFrame {
  FrameStep step;       // called by the run loop while the frame is current
  RunFrame* previous;   // the frame below
  int32_t result;       // handed in by rnFramePop of the frame above
  uint16_t flags;
  uint8_t kind;         // the pusher's tag; the run loop never reads it
  uint8_t reserved;
  void* body() { return reinterpret_cast<uint8_t*>(this) + sizeof(RunFrame); }
  static RunFrame* ofBody(void* body) {
    return reinterpret_cast<RunFrame*>(static_cast<uint8_t*>(body) - sizeof(RunFrame));
  }
};
static_assert(sizeof(RunFrame) % 8 == 0);

// The bytes of one frame chunk that hold frames; a frame never exceeds them.
inline constexpr size_t kFrameChunkArea = 4000;

struct FrameChunk {
  FrameChunk* next;
  FrameChunk* previous;
  alignas(8) uint8_t area[kFrameChunkArea];
};

// The frame-stack registers.
struct FrameStackRegs {
  RunFrame* current;
  uint8_t* freeByte;   // first free byte of the current chunk
  uint8_t* areaEnd;    // end of the usable area of the current chunk
  FrameChunk* chunk;
};
extern FrameStackRegs rnFrames;
// Raised while a nested run unwinds a stop.
extern int rnNestedStopDepth;

// CallStackEntry flags.
inline constexpr uint8_t kCallRoutine = 0x01;  // routine entry, or returns its pool node at pop
inline constexpr uint8_t kCallProcedure = 0x02;
inline constexpr uint8_t kCallNewChunk = 0x04;

struct CallPoolNode {
  CallPoolNode* next;
  Pool pool;
};

struct CallStackEntry {
  CallStackEntry* previous;
  void* activation;     // set when the activation is built
  int32_t lineTag;      // set by the executor
  void* handleObject;   // what stands for the running procedure in handle expressions
  Pool* pool;           // the call's activation and tables come from it
  CallPoolNode* poolNode;
  uint8_t flags;
  char text[1];         // the name (and a blank and the owner's name), NUL-terminated
};

// The bytes of one call-stack chunk that hold entries.
inline constexpr size_t kCallChunkArea = 4064;

struct CallStackChunk {
  CallStackChunk* previous;
  CallStackChunk* next;
  uint8_t* freeByte;
  size_t freeCount;
  alignas(8) uint8_t area[kCallChunkArea];
};

// The call-stack registers.
struct CallStackRegs {
  CallStackEntry* top;
  CallStackChunk* chunk;
};
extern CallStackRegs rnCalls;

// What a routine entry needs of its routine record and its owner: the
// event letter ('b'...'l' name a trigger event), the owning procedure's
// name and handle object.
struct CallRoutine {
  const char* name;
  char eventLetter;
  const char* ownerName;
  void* ownerHandleObject;
};

// How many returned pool nodes keep their chunks.
inline constexpr int kCallPoolKept = 20;

void rnStackInit();
// Releases both stacks and the pool nodes (session end; also tests).
void rnStackShutdown();
// A new zero-filled frame of n bytes (n includes the header), made
// current; its body. More than the chunk area gives message 3220 and ends
// the request.
void* rnFrameAlloc(size_t n);
RunFrame* rnFramePop(int32_t result);
int rnRunUntilReturn();
int rnRunNested(int message);
void rnStackOverflow();

// Pushes a call-stack entry: a procedure entry named name when routine is
// none, else a routine entry. pool none takes a fresh CallPoolNode.
CallStackEntry* rnProcPush(const char* name, const CallRoutine* routine, Pool* pool);
void rnProcPop();
CallStackChunk* rnProcStackChunk(CallStackChunk* chunk);
// The text a routine entry shows: the trigger event or the routine's name,
// a blank, the owner's name.
const char* rnTriggerEventName(char eventLetter);

CallPoolNode* rnCallPoolGet();
void rnCallPoolPut(CallPoolNode* node);
// The number of kept and bare pool nodes (for the cache's accounting).
int rnCallPoolKeptCount();
int rnCallPoolBareCount();
