// RUN: a 4GL procedure calls an internal procedure of its own or an
// external procedure by name. The statement pushes a RUN frame (kind 7)
// and, for an external procedure, a procedure request frame (kind 8) whose
// routine locates the procedure (proc_locate.h), binds its databases and
// enters it; when the callee returns, the RUN frame's routines end or undo
// the statement's transaction level and hand the status to the block.
#pragma once

#include <cstdint>

#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/rcode_context.h"

struct CompiledStatement;
struct RunAction;

inline constexpr int kMsgRunArgumentsInternal = 5534;
inline constexpr int kMsgRunServerUnknown = 5453;
inline constexpr int kMsgRunServerUnusable = 8998;
inline constexpr int kMsgRunSuper = 6439;

// The handle value of ON SERVER that runs the procedure in this session.
inline constexpr int64_t kRunHereServerHandle = 20;

inline constexpr uint8_t kFrameKindRun = 7;
inline constexpr uint8_t kFrameKindProcRequest = 8;

// The list of procedure handles a call runs with, newest first.
struct HandlerEntry {
  HandlerEntry* next;
  void* target;
  void* source;
};
extern HandlerEntry* rnHandlers;
// 0, or 1 when no memory is left.
int rnHandlerPush(void* target, void* source);
void rnHandlerPop();

// RUN-frame flags.
inline constexpr uint16_t kRunFrameHandlerPushed = 0x02;
inline constexpr uint16_t kRunFrameAsynchronous = 0x08;

// The body of a RUN frame. It keeps the statement's temporary-stack mark
// and the transaction level opened for the call, which the statement-
// chain frame below has no room for.
struct RunStmtFrame {
  RunFrame* chain;
  const RunAction* statement;
  void* tempMark;
  ParamList* params;
  int level;  // -1 none
  uint16_t flags;
};

// The body of a procedure request frame.
struct ProcRequestFrame {
  char* name;          // a heap copy once the routine has started
  void* release;       // the temporary-stack item released at entry
  const char* const* args;
  int16_t argCount;
  uint16_t flags;      // kRequestRun, kRequestPersistent, kRequestFinishing
  int32_t status;
  CallRecord record;   // the databases bound for the callee
  ProcDesc* caller;
  ProcDesc* procedure;
  uint8_t dbRefs;
  void* targetBuffer;  // PERSISTENT SET: where entry stores the handle
  uint16_t targetField;
  RcodeContext callerContext;
};

int rnRunStatement(CompiledStatement* statement);
void rnRunDone();
void rnRunOutputDone();
void rnRunResume();

// Pushes a procedure request frame for `name` with crRunFrame as its
// routine; RUN and the schema-trigger runner use it.
ProcRequestFrame* crRunFramePush(const char* name, void* release, const char* const* args, int16_t argCount,
                                 uint16_t flags);
void crRunFrame();
void crRunFrameDone();
