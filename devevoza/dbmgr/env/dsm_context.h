// The storage manager's exported context: creating, copying and deleting a
// user's context, its tagged settings (integers, strings, functions and
// pointers) and the accessors the database access layer's watchdog reads.
// The setters create the context's environment on first use; the settings
// land in the environment, its control record or the user's slot, where the
// open and the engine read them.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/shm_ptr.h"

inline constexpr int kDsmNoMemory = -20016;
inline constexpr int kDsmNoContext = -20017;
inline constexpr int kDsmNoUser = -20018;
inline constexpr int kDsmUnknownTag = -20019;
inline constexpr int kDsmBadValue = -20020;
inline constexpr int kDsmInUse = -20021;
inline constexpr int kDsmNameAfterOpen = -20022;
inline constexpr int kDsmBadCopyFlags = -20023;
inline constexpr int kDsmStaleUser = -20031;
inline constexpr int kDsmFatalInCall = -20033;
inline constexpr int kDsmShuttingDown = -20034;
inline constexpr int kDsmToldToLeave = -20035;
inline constexpr int kDsmWrongProcessKind = -20084;
inline constexpr int kDsmStop = -1218;

inline constexpr int kMsgUserNameSet = 7129;

// Tags of dsmContextSetLong and dsmContextGetLong that the code names.
inline constexpr int kTagEnvironmentKind = 2;
inline constexpr int kTagAccessKind = 3;
inline constexpr int kTagBiBuffers = 22;
inline constexpr int kTagBufferCount = 26;
inline constexpr int kTagIntegrity = 27;
inline constexpr int kTagShutdownState = 45;
inline constexpr int kTagBiThreshold = 60;
inline constexpr int kTagBiStall = 61;
inline constexpr int kTagNothing = 66;
inline constexpr int kTagReplication = 74;
inline constexpr int kTagFirstUserTag = 1000000;
inline constexpr int kTagUserNumber = 1000010;

// Tags of the string, function and pointer settings.
inline constexpr int kTagDatabaseName = 1;
inline constexpr int kTagUserName = 1000002;
inline constexpr int kTagEnvironmentCallback = 8;
inline constexpr int kTagGlobalPool = 44;
inline constexpr int kTagWordBreak = 63;
inline constexpr int kTagUserData = 2000001;
inline constexpr int kTagMessageCallback = 2000002;
inline constexpr int kTagExitCallback = 2000003;
inline constexpr int kTagPropertiesReader = 2000004;
inline constexpr int kTagCollationCallback = 2000005;
inline constexpr int kTagCollationData = 2000006;

// Copy flags of dsmContextCopy.
inline constexpr int kCopyCallbacks = 1;
inline constexpr int kCopyEnvironment = 2;
inline constexpr int kCopyUser = 4;

using DsmVoidFunction = void (*)();

int dsmContextCreate(DsmContext** context);
int dsmContextCopy(DsmContext* source, DsmContext** copy, int flags);
int dsmContextDelete(DsmContext* context);
int dsmContextSetLong(DsmContext* context, int tag, int32_t value);
int dsmContextGetLong(DsmContext* context, int tag, int32_t* value);
int dsmContextSetString(DsmContext* context, int tag, int length, const char* text);
int dsmContextGetString(DsmContext* context, int tag, int size, char* buffer);
int dsmContextSetVoidFunction(DsmContext* context, int tag, DsmVoidFunction routine);
int dsmContextGetVoidFunction(DsmContext* context, int tag, DsmVoidFunction* routine);
int dsmContextSetVoidPointer(DsmContext* context, int tag, void* pointer);
int dsmContextGetVoidPointer(DsmContext* context, int tag, void** pointer);

// The environment of a context, created with its defaults when missing and
// made new (dbEnvironmentRenew) when it was closed; null when there is no
// memory for it.
DbEnvironment* dsmContextEnvironment(DsmContext* context);

// Accessors the watchdog thread reads without locks; each is safe on a
// null context or one without an environment.
void dbSetWatchdogThread(DbEnvironment* environment, uintptr_t thread);
int dsmCtxFlag(const DsmContext* context);
bool dsmCtxNotUsable(const DsmContext* context);
int dsmCtxShutdownState(const DsmContext* context);
int dsmCtxActiveCalls(const DsmContext* context);
UserControl* dsmCtxUser(const DsmContext* context);

// Replaces a shared string field of a user's slot by the text (at most 60
// characters, in the shared pool); 0, or -1 when the pool has no room.
int dbUserStringSet(DsmContext* context, const char* text, ShmPtr* field);
