// Entry points of features this runtime is built without: each answers its
// fixed value, gives no message and changes nothing.
#include "devevoza/runtime/null_services.h"

#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/messages.h"

// The search path's web-fetch hook: the lookup is not handled here.
int nulPathHook(const char*, const char*, int, int) { return -1; }

// The absent user-interface layer: the session goes on.
int uiStartCheck1() { return 0; }
int uiStartCheck2() { return 0; }
int uiShutdownHook() { return 0; }
int uiDefaultCallback() { return 0; }
int uiConnectionRelease(void*) { return 0; }

int nulCmpNodeCheck1(void*) { return -1; }
int nulCmpNodeCheck2(void*) { return -1; }
int nulCmpNodeCheck3(void*) { return -1; }
void nulCmpHook5(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {}
int nulStartupHook() { return 0; }
void nulExitHookValues(int, const void*) {}
int nulExitHook2() { return 0; }
void nulExitHook3() {}
int nulComSelfObject() { return 0; }
int nulWidgetRef9(void*, void*) { return 0; }
int nulWidgetRef10(void*, void*) { return 0; }
int nulWidgetRef11(void*, void*) { return 0; }
int nulWidgetRef13(void*, void*) { return 0; }
int nulObjectInfo(void*, void*, void*, void*, void*) { return 0; }
int nulHandleResolve(const char*, void**) { return 0; }
int nulHandleTouch(void*) { return 0; }
int nulTableHook(void*, void**) { return 0; }
RecordBuffer* nulBufferPeer(RecordBuffer*) { return nullptr; }
int nulFieldAttr(intptr_t, intptr_t) { return 0; }
void nulPropsServerGroup(const char*, void*) {}
void nulPropsSection(const char*, const char*, void*) {}
void nulPropsConfiguration(const char*, void*) {}

RecordBuffer* rnPeerBuffer(RecordBuffer* buffer) {
  RecordBuffer* peer = nulBufferPeer(buffer);
  if (!peer) msgn(kMsgBufferNotFound);
  return peer;
}
