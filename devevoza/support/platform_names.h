// What ties the runtime to the platform: the console and standard-handle
// kinds, the user, platform and window-system names, loading a library with
// a table of entry points, standard output, the per-thread callback
// registry, the database-name check and the release text.
#pragma once

#include <cstddef>
#include <cstdint>

// The console name when standard input is a terminal (or anything but a
// file, a pipe or a socket); null otherwise. Selector 0: standard input.
const char* osConsoleName(int selector);
// The user name read once at start-up (at most 255 bytes, "" when the
// system gives none).
const char* osUserName();
// "TTY": the session never runs as a graphical client.
const char* osWindowSystem();
// 2: the platform family whose rules this runtime follows.
int osPlatformId();

// A row of an entry-point table; the table ends with a row whose name is
// kProcsEnd.
struct ProcRow {
  void** place;
  const char* name;
};
inline const char* const kProcsEnd = reinterpret_cast<const char*>(intptr_t{-1});
// The loaded-but-incomplete answer of osLoadProcs (the library is unloaded).
inline void* const kProcsMissing = reinterpret_cast<void*>(intptr_t{-1});
// The library's handle with every place filled; null when it cannot be
// loaded; kProcsMissing when an entry point is missing.
void* osLoadProcs(const char* library, const ProcRow* table);

// Where osWriteStdout's bytes go. The default writes to standard output; a
// driver installs one that logs the text, so the host application's
// standard output is never written.
using StdoutSink = void (*)(const char* data, size_t length);
void osSetStdoutSink(StdoutSink sink);  // null: the default
int osWriteStdout(const char* data, size_t length);
int osCloseFd(int fd);

// The callback registry: one entry per registration, in its anchor's ring
// and the process-wide ring. Every entry belongs to every thread (a
// thread's identity is the constant -1); the registry is unguarded and
// relies on the driver's global lock.
struct ThreadCbEntry;
struct ThreadCbAnchor {
  ThreadCbEntry* current;
};
using ThreadCallback = int (*)(void* data);
// The entry's copy of the data (length rounded up to 4), or null when the
// heap is exhausted.
void* utThreadCbPush(const void* data, ThreadCbAnchor* anchor, ThreadCallback callback,
                     intptr_t value, size_t length);
// The data of the calling thread's entry, made the anchor's current one.
void* utThreadCbFind(ThreadCbAnchor* anchor);
// Frees every entry of every anchor (the session's end).
void utThreadCbClear();

inline constexpr int kMsgNoDbSingleUser = 300;
inline constexpr int kMsgDbNameTooLong = 448;
// 0 when acceptable; 1 after message 300 (no name in single-user mode) or
// 448 (a file-name part of 12 characters or more, DEVEVOZA databases).
int utCheckDbName(const char* name, bool singleUser, const void* ignored, const char* typeName);
// The release text of this deliverable ("9.1D").
const char* utDvzVersion();
// The first position holding the upper-case letter in either case.
const char* utFindCharNoCase(const char* text, char upper);

struct BlockCursors {
  char* start;
  char* next;
};
// 0 with both cursors at a new heap block; 1 when the heap is exhausted.
int utBlockInit(BlockCursors* block, size_t size);

// The callback that always answers 0 (the network wait's default cancel
// check).
int utAnswerZero();
