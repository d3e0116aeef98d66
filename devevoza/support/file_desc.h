// The storage engine's file descriptors as the exported utilities set them
// up: the name, the handles of the two directions and two pairs of
// positioned block routines; and the plug-in property call.
#pragma once

#include <cstddef>
#include <cstdint>

struct DsmContext;
struct FileDesc;

using FileReadRoutine = int (*)(DsmContext*, FileDesc*, int64_t block, void* buffer, int count);
using FileWriteRoutine = int (*)(DsmContext*, FileDesc*, int64_t block, const void* buffer, int count);

inline constexpr size_t kFileDescNameSize = 256;

struct FileDesc {
  char name[kFileDescNameSize];
  int readHandle;
  int writeHandle;
  FileReadRoutine read;    // the first routine pair
  FileWriteRoutine write;
  FileReadRoutine read2;   // the second routine pair
  FileWriteRoutine write2;
};

// Descriptor kinds.
inline constexpr int kFileDirect = 1;        // one handle, the first handle's routines
inline constexpr int kFileHandleOnly = 2;    // the handle alone
inline constexpr int kFileSecondBoth = 4;    // one handle, the second handle's routines in both pairs
inline constexpr int kFileSecondPair = 5;    // the second handle's routines in the second pair

inline constexpr int kMsgNoFileDesc = 533;
inline constexpr int kMsgBadFileKind = 534;  // the kind

// Clears the name area and copies the name (cut to fit), then sets the
// handles and routines by kind; 0, or 1 after message 533 (no descriptor)
// or 534 (another kind) through the context's message routine.
int utFileDescInit(DsmContext* context, FileDesc* file, const char* name, int handle, int kind);

// Asks the system to write out every file open in the database context's
// extent file table (both handles of each); nothing without a table. The
// number of files whose flush failed, 0 when all were written.
int utFlushAllFiles(DsmContext* context);

using PropertiesRoutine = int (*)(void* userData, const char* name, const char* value, int flags,
                                  void* scratch);
inline constexpr size_t kPropertiesScratch = 1024;
// Calls a plug-in's property routine with a scratch area; its result.
int pmPropertiesCall(PropertiesRoutine routine, void* userData, const char* name, const char* value);
