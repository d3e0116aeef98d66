// Entry points of features this runtime is built without (the user
// interface, the connection-manager properties file, peer buffers, a few
// compiler checks and session hooks). Each answers its fixed value, gives no
// message and changes nothing: its callers rely on that value alone. The
// session's start checks, shutdown hook, default callback and
// connection-object release are declared in interpreter.h under their
// callers' names (uiStartCheck1 ...); the search path's hook there too.
#pragma once

#include <cstdint>

struct RecordBuffer;

// The compiler's checks for three statement kinds absent here: -1, the
// statement kind is not compiled.
int nulCmpNodeCheck1(void* compileContext);
int nulCmpNodeCheck2(void* compileContext);
int nulCmpNodeCheck3(void* compileContext);
// The compiler's hook at the end of a procedure.
void nulCmpHook5(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
// Session start-up and exit.
int nulStartupHook();
void nulExitHookValues(int flag, const void* values);
int nulExitHook2();
void nulExitHook3();
// COM-SELF's object: 0, there is none (COM-SELF is the unknown com-handle).
int nulComSelfObject();
// The handle-reference resolver's user-interface kinds 9, 10, 11 and 13:
// 0, the reference resolves to no object.
int nulWidgetRef9(void* reference, void* result);
int nulWidgetRef10(void* reference, void* result);
int nulWidgetRef11(void* reference, void* result);
int nulWidgetRef13(void* reference, void* result);
// An object's information: 0 (success) with nothing filled in.
int nulObjectInfo(void* object, void* out1, void* out2, void* out3, void* out4);
// Parameter passing and user-defined functions: nothing resolved, 0.
int nulHandleResolve(const char* name, void** object);
int nulHandleTouch(void* object);
int nulTableHook(void* tableEntry, void** out);
// A buffer's peer buffer: null, there is none.
RecordBuffer* nulBufferPeer(RecordBuffer* buffer);
// Procedure entry and exit, buffers and record statements.
int nulFieldAttr(intptr_t a, intptr_t b);
// The connection-manager properties file: no server group, section or
// configuration is found (the out-area is left as it was).
void nulPropsServerGroup(const char* name, void* out);
void nulPropsSection(const char* group, const char* name, void* out);
void nulPropsConfiguration(const char* name, void* out);

inline constexpr int kMsgBufferNotFound = 2911;
// The peer of a buffer a field is read through, or null after message 2911
// (there are no peer buffers here).
RecordBuffer* rnPeerBuffer(RecordBuffer* buffer);
