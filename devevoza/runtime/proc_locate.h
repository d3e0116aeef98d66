// The procedure locator: turns the name a RUN or a schema trigger gives
// into a loaded procedure descriptor. An up-to-date descriptor in the
// procedure cache is reused; else the name is looked for along DVZPATH as
// an r-code file, a procedure-library member or a source file, which is
// compiled on the fly.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProcDesc;

inline constexpr int kMsgLocateEmptyName = 467;
inline constexpr int kMsgLocateLibraryArguments = 1975;
inline constexpr int kMsgLocateNameTooLong = 465;
inline constexpr int kMsgLocateMemberNotRcode = 1976;
inline constexpr int kMsgLocateBaseTooLong = 466;
inline constexpr int kMsgLocateIsDirectory = 474;
inline constexpr int kMsgLocateNotAFile = 475;
inline constexpr int kMsgLocateNotFound = 293;

// Name limits, in bytes.
inline constexpr size_t kLocatePlainNameMax = 300;
inline constexpr size_t kLocatePartMax = 302;
inline constexpr size_t kLocateBaseNameMax = 257;
inline constexpr size_t kLocateEntryMax = 299;
// An r-code file no bigger than this cannot hold a procedure.
inline constexpr int64_t kRcodeFileMinimum = 68;

// Request flags of a procedure request.
inline constexpr uint16_t kRequestRun = 0x01;
inline constexpr uint16_t kRequestFinishing = 0x08;
inline constexpr uint16_t kRequestPersistent = 0x40;

// What the locator keeps of a file's status.
struct LocateFileInfo {
  int64_t size;
  uint32_t modified;
};

// The compile step the locator calls for a name found only as source: it
// compiles the file at `path` ("Edit Buffer" for an empty path) into the
// session's segment lists and closes its sources. Its result is the
// procedure's compile status, or -202 when the compile failed or was
// interrupted (the compiler has reported why). The compiler installs it.
using CrCompileHook = int (*)(const char* path, const char* name);
extern CrCompileHook crCompileHook;
inline constexpr int kCompileFailed = -202;
inline constexpr int16_t kVersionCompiledMarked = 909;
inline constexpr int16_t kVersionCompiled = 908;

// Locates `name` (argument count and arguments of the RUN; a library
// member is looked for only with at most one argument). 0: *out is the
// current procedure, bound and with one more use; 1: a message was issued
// and *status holds the failure status. *caller is the procedure to switch
// back to when a freshly compiled procedure cannot be bound.
int crLocate(const char* name, uint16_t requestFlags, int argCount, const char* const* args, int* status,
             ProcDesc** out, ProcDesc** caller);
// The cached descriptor of `name` when it may be reused for a file of that
// status (or without the time check), made current; else none, after
// unloading the unusable descriptor (or marking it stale while in use).
ProcDesc* crCacheFind(const LocateFileInfo* info, const char* name, bool skipTime);
// A new descriptor; its r-code time is the file's when information is given.
ProcDesc* crProcNew(const LocateFileInfo* info);
// Compiles the source at `path` into `proc` through the compile hook: 0, or
// -1 when the compile failed (the descriptor is marked not runnable and the
// previous current procedure is restored).
int crCompile(const char* path, int argCount, const char* const* args, ProcDesc* proc, const char* name,
              uint16_t requestFlags);
// 1 when a source the procedure was compiled from changed since its
// compile, else 0.
int crIncludesChanged(ProcDesc* proc);
// The procedure's Debugger segment (the descriptor, or the cached one of
// that name), read from its r-code file or library on first use, resident
// and pinned with one more use until DoneSegment; *time is the r-code's
// time. None when there is no such procedure or segment, or its file cannot
// be read.
const uint8_t* rcDebugSegGet(ProcDesc* proc, const char* name, uint32_t* time);
// Gives back the use rcDebugSegGet took on the segment holding `data`.
void DoneSegment(const uint8_t* data);
// Leaves the current procedure for `next` (none allowed): releases the
// current one's action and text uses unless the request is finishing,
// drops its use (an unused stale descriptor is unloaded) and makes `next`
// current.
void rcProcSwitch(ProcDesc* next, uint16_t requestFlags);
