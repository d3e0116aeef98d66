// Block I/O: the extent files of this process with their buffered and
// write-through (O_DSYNC) descriptors and a replaceable table of transfer
// routines, bounded retries reported by error number, the path checks made
// before an extent is opened, and the reading and writing of one buffer's
// block with the identity checks that keep a misplaced block out of the
// database.
#pragma once

#include <cstdint>

struct DsmContext;
struct BufferControl;
struct ExtentFile;
struct ExtentDescriptor;

// Transfers `count` blocks of 2^shift bytes at block offset `offset`; the
// blocks moved, or -1. `counters` are the extent's four I/O counters.
using BkioTransfer = int (*)(DsmContext* context, ExtentFile* file, uint32_t* counters,
                             int64_t offset, void* image, int count, int shift);
// Brings the file's written blocks to the disk (with its length too when
// `withLength`); 0 or -1 with errno set.
using BkioSync = int (*)(DsmContext* context, ExtentFile* file, bool withLength);
// Opens `path` into the file object; 0 or a negative code.
using BkioOpen = int (*)(DsmContext* context, ExtentFile* file, int ignored, int flags,
                         const char* path, int openFlags, int mode);

struct ExtentFile {
  char path[304];
  int32_t bufferedFd;  // 0 when not open
  int32_t directFd;    // the O_DSYNC descriptor; equal to bufferedFd when shared
  BkioTransfer bufferedWrite;
  BkioTransfer bufferedRead;
  BkioTransfer directWrite;
  BkioTransfer directRead;
  BkioOpen open;
  BkioSync sync;
};

// Open flags of bkExtentOpenFile / the open routine.
inline constexpr int kExtentOpenMessage = 0x01;  // message 43 on failure
inline constexpr int kExtentOpenBuffered = 0x10;
inline constexpr int kExtentOpenDirect = 0x40;   // the handle is the write-through one
inline constexpr int kOpenFlagsWrite = 0x0002;
inline constexpr int kOpenFlagsCreate = 0x0100;
inline constexpr int kOpenFlagsTruncate = 0x0200;

// Handles of bkioRead / bkioWrite and bkExtentHandle.
inline constexpr int kHandleDirect = 0;
inline constexpr int kHandleBuffered = 1;

// A zeroed file object from `pool` (a StoragePool) with the routine table
// filled; null when the pool is exhausted.
ExtentFile* bkioMethodsNew(DsmContext* context, void* pool);
// Fills the routine table: the standard routines, with the write-through
// ones in the buffered slots when the unbuffered-I/O setting is on.
void bkioMethodsFill(DsmContext* context, ExtentFile* file);

int bkioRead(DsmContext* context, ExtentFile* file, uint32_t* counters, int64_t offset,
             void* image, int count, int shift, int handle);
int bkioWrite(DsmContext* context, ExtentFile* file, uint32_t* counters, int64_t offset,
              void* image, int count, int shift, int handle);
// Reports a failed transfer by error number: 1 to try again, 0 to stop.
int bkioReportError(DsmContext* context, const char* routine, const char* operation, int error,
                    int handle, int64_t bytes, int64_t offset, ExtentFile* file);

int bkioBufferedWrite(DsmContext*, ExtentFile*, uint32_t*, int64_t, void*, int, int);
int bkioBufferedRead(DsmContext*, ExtentFile*, uint32_t*, int64_t, void*, int, int);
int bkioDirectWrite(DsmContext*, ExtentFile*, uint32_t*, int64_t, void*, int, int);
int bkioDirectRead(DsmContext*, ExtentFile*, uint32_t*, int64_t, void*, int, int);
int bkioOpen(DsmContext* context, ExtentFile* file, int ignored, int flags, const char* path,
             int openFlags, int mode);
// Syncs both descriptors (fdatasync, or fsync with the length).
int bkioSync(DsmContext* context, ExtentFile* file, bool withLength);

// Checks the path and opens it through the file's open routine.
int bkExtentOpenFile(DsmContext* context, ExtentFile* file, int ignored, int flags,
                     const char* path, int openFlags, int mode);
// The buffered handle for 1, the write-through handle for 4, else -1.
int bkExtentHandle(DsmContext* context, ExtentFile* file, int which);
void bkExtentClose(DsmContext* context, ExtentFile* file, int flags);
void bkExtentHandlesClear(DsmContext* context, ExtentFile* file);
// 1 a local file system (or the checks are off), 0 a network one, -1 a path
// too long (message 296).
int bkFilePathCheck(DsmContext* context, const char* path);
int bkPathDriveCheck(DsmContext* context, const char* path, const char* fullPath);
int bkExtentFileBlocks(int handle, const char* path, int64_t* out, int shift);

int bkLog2(int64_t n);
inline int64_t bkAlign4(int64_t size) { return (size + 3) & ~int64_t{3}; }

// Writes blocks past the end of a growing extent (sizes in bytes when
// shift is 0); an unfinished write reads as a full disk. The writes go
// through the buffered descriptor: the grower syncs the file once when the
// whole growth is written, rather than waiting on every chunk.
int bkxtnwrite(DsmContext* context, ExtentDescriptor* extent, int64_t offset, void* image,
               int count, int shift);

// Marks the database as damaged: no block is written after this.
void bkAbnormalEndSet(DsmContext* context);

// Before a two-phase log block is written: its header's first offset and
// used bytes must hold (else the abnormal end and fatal 7158 with the
// block and the fault, 1 or 2); its number goes into the header. 0.
int tlBlockCheck(DsmContext* context, BufferControl* buffer);

// The point where crash testing may end the process before a write: the
// routine crash testing installs (none: nothing happens).
void rlCrashTest(DsmContext* context, const char* where);
void bkSetCrashTest(void (*test)(DsmContext* context, const char* where));

// Takes any arguments, does nothing.
extern "C" void dbut_utclex(...);
extern "C" void dbut_utsetuid(...);
extern "C" void utcncel(...);
