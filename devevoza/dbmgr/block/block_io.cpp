// The extent I/O layer: transfer routines over pread/pwrite, the bounded
// retry loop and its report table, the open routine and the path checks.
#include "devevoza/dbmgr/block/block_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/support/dbut_files.h"

namespace {

// Counts the first call too, so a transfer is tried at most 25 times, and a shortfall on the last
// try returns without a report from the loop.
constexpr int kMaxTransferCalls = 25;
// The two codes bound a range with the numerically lower one first. Results inside it are failures
// that transfer reports itself; any other result falls through to its block count.
constexpr int kDbutFirstIoError = -30004;
constexpr int kDbutLastIoError = -30002;

// False while any link to the shared control is missing, so files set up that early get the
// buffered routines.
bool unbufferedIo(DsmContext* context) {
  return context && context->environment && context->environment->control &&
         context->environment->control->unbufferedIo != 0;
}

// One transfer of whole blocks on `fd`; a failure leaves its error number
// in errno for the retry loop's report.
int transfer(DsmContext* context, ExtentFile* file, uint32_t* counters, int counter, int fd,
             int64_t offset, void* image, int count, int shift, bool write) {
  // Offsets and counts are in blocks. With shift 12, offset 3 and count 2 become byte 12288 and
  // length 8192. The count is widened before shifting so that a large transfer cannot overflow an
  // int.
  const int64_t byteOffset = offset << shift;
  const int64_t length = int64_t{count} << shift;
  int64_t done = 0;
  int error = 0;
  const int result = write ? dbut_utWriteToFile(fd, byteOffset, image, length, &done, &error)
                           : dbut_utReadFromFile(fd, byteOffset, image, length, &done, &error);
  if (result >= kDbutFirstIoError && result <= kDbutLastIoError) {
    const std::string at = std::to_string(byteOffset);
    dbMessageNumber(context, write ? kMsgWriteFailed : kMsgReadFailed,
                    {{error, fd, at, static_cast<const void*>(file)}});
    // Set after the message call, which may change errno itself; the retry loop reads it next.
    errno = error;
    return -1;
  }
  // Counts one per successful call, however many blocks it moved. Failed calls are not counted,
  // and null counters switch counting off.
  if (result == 0 && counters) ++counters[counter];
  if (done < 0) done = 0;
  errno = error;
  // Only whole blocks count: 10000 bytes done at shift 12 give 2. The loop sees a result below the
  // requested count and treats it as a short transfer.
  return static_cast<int>(done >> shift);
}

// Blanks at the end of the path are dropped before comparing, so "x.AI  " ends with ".ai".
bool endsWithNoCase(const char* path, const char* suffix) {
  std::string text(path);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  return strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
}

using Routine = BkioTransfer ExtentFile::*;

// Checks the arguments, then calls the file's own routine until it moves exactly the requested
// blocks, the error is not worth retrying, or the calls run out. The return is the last call's
// result, either -1 or a block count that may be short, so callers must compare it with the count
// they asked for.
int transferLoop(DsmContext* context, ExtentFile* file, uint32_t* counters, int64_t offset,
                 void* image, int count, int shift, int handle, bool write) {
  const char* routineName = write ? "bkioWrite" : "bkioRead";
  if (!image) {
    dbMessageNumber(context, kMsgNoImage, {{routineName}});
    return -1;
  }
  if (!file) {
    dbMessageNumber(context, write ? kMsgWriteNoFile : kMsgReadNoFile);
    return -1;
  }
  if (handle != kHandleDirect && handle != kHandleBuffered) {
    dbMessageNumber(context, write ? kMsgWriteBadHandle : kMsgReadBadHandle, {{handle}});
    return -1;
  }
  // Runs once per request, before the first write attempt, and not again on retries.
  if (write) rlCrashTest(context, "bkioWrite");
  // Goes through the pointers in the file, so bkioMethodsFill must have run on it. The buffered
  // pointers may lead to the direct routines.
  const Routine routine = write ? (handle ? &ExtentFile::bufferedWrite : &ExtentFile::directWrite)
                                : (handle ? &ExtentFile::bufferedRead : &ExtentFile::directRead);
  const int fd = handle ? file->bufferedFd : file->directFd;
  int result = 0;
  for (int call = 1;; ++call) {
    // Cleared so that an old error number cannot be mistaken for this call's; a short transfer
    // without a system error then reports as error 0.
    errno = 0;
    // Each retry repeats the whole transfer from the same offset, rather than continuing after the
    // blocks already moved.
    result = (file->*routine)(context, file, counters, offset, image, count, shift);
    if (result == count || call >= kMaxTransferCalls) break;
    const int error = errno;
    if (!bkioReportError(context, routineName, write ? "write" : "Read", error, fd,
                         int64_t{count} << shift, offset << shift, file)) {
      break;
    }
  }
  return result;
}

}  // namespace

namespace {
// One hook for the whole process; while it is null, rlCrashTest does nothing.
void (*crashTest)(DsmContext*, const char*) = nullptr;
}  // namespace

void bkSetCrashTest(void (*test)(DsmContext* context, const char* where)) { crashTest = test; }

void rlCrashTest(DsmContext* context, const char* where) {
  if (crashTest != nullptr) crashTest(context, where);
}

// Sets the mark in the control block, and does nothing if there is no control block yet.
void bkAbnormalEndSet(DsmContext* context) {
  if (context && context->environment && context->environment->control) {
    context->environment->control->abnormalEnd = 1;
  }
}

// These three accept any arguments and have no effect. C linkage keeps their names unmangled for
// callers that link to them by name.
extern "C" void dbut_utclex(...) {}
extern "C" void dbut_utsetuid(...) {}
extern "C" void utcncel(...) {}

// Rounds down: 4096 gives 12, and so does 5000. Zero or a negative number gives -1, which must not
// be used as a shift.
int bkLog2(int64_t n) {
  int log = -1;
  while (n > 0) {
    n >>= 1;
    ++log;
  }
  return log;
}

// This and the next three routines differ only in the descriptor, counter and direction they pass
// to transfer. They use the file unchecked, as transferLoop has already refused a null one.
int bkioBufferedWrite(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset,
                      void* image, int count, int shift) {
  return transfer(c, f, counters, kIoCounterBufferedWrite, f->bufferedFd, offset, image, count,
                  shift, true);
}
int bkioBufferedRead(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset,
                     void* image, int count, int shift) {
  return transfer(c, f, counters, kIoCounterBufferedRead, f->bufferedFd, offset, image, count,
                  shift, false);
}
int bkioDirectWrite(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset,
                    void* image, int count, int shift) {
  return transfer(c, f, counters, kIoCounterDirectWrite, f->directFd, offset, image, count, shift,
                  true);
}
int bkioDirectRead(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset, void* image,
                   int count, int shift) {
  return transfer(c, f, counters, kIoCounterDirectRead, f->directFd, offset, image, count, shift,
                  false);
}

// Looks the error up in a small table and returns 1 when the transfer should be tried again, 0
// when it should stop. A bad handle or invalid argument stops at once, since repeating the same
// call cannot help.
int bkioReportError(DsmContext* context, const char* routine, const char* operation, int error,
                    int handle, int64_t bytes, int64_t offset, ExtentFile* file) {
  struct Report {
    int error;
    int message;  // 0 none
    bool retry;
  };
  static constexpr Report kReports[] = {
      {0, kMsgNoSpace, true},           {ENOSPC, kMsgNoSpace, true},
      {EFBIG, kMsgFileTooLarge, true},  {EINTR, 0, true},
      {EBADF, kMsgBadHandle, false},    {EINVAL, kMsgInvalidArgument, false},
  };
  // Errors not in the table keep this default: the general message, which also carries the error
  // number, and a retry.
  Report report{error, kMsgIoError, true};
  for (const Report& r : kReports) {
    if (r.error == error) report = r;
  }
  if (report.message != 0) {
    const std::string handleText = std::to_string(handle);
    const std::string bytesText = std::to_string(bytes);
    const std::string offsetText = std::to_string(offset);
    const void* object = file;
    if (report.message == kMsgIoError) {
      dbMessageNumber(context, report.message,
                      {{routine, operation, error, handleText, bytesText, offsetText, object}});
    } else {
      dbMessageNumber(context, report.message,
                      {{routine, operation, handleText, bytesText, offsetText, object}});
    }
  }
  return report.retry ? 1 : 0;
}

int bkioRead(DsmContext* context, ExtentFile* file, uint32_t* counters, int64_t offset,
             void* image, int count, int shift, int handle) {
  return transferLoop(context, file, counters, offset, image, count, shift, handle, false);
}

int bkioWrite(DsmContext* context, ExtentFile* file, uint32_t* counters, int64_t offset,
              void* image, int count, int shift, int handle) {
  return transferLoop(context, file, counters, offset, image, count, shift, handle, true);
}

// The choice is made here once. A later change of the unbuffered setting does not reach this file
// unless its methods are filled again.
void bkioMethodsFill(DsmContext* context, ExtentFile* file) {
  const bool unbuffered = unbufferedIo(context);
  file->bufferedWrite = unbuffered ? bkioDirectWrite : bkioBufferedWrite;
  file->bufferedRead = unbuffered ? bkioDirectRead : bkioBufferedRead;
  file->directWrite = bkioDirectWrite;
  file->directRead = bkioDirectRead;
  file->open = bkioOpen;
  file->sync = bkioSync;
}

int bkioSync(DsmContext*, ExtentFile* file, bool withLength) {
  // A descriptor of 0 or below counts as not open and succeeds.
  const auto one = [withLength](int fd) { return fd <= 0 ? 0 : withLength ? ::fsync(fd) : ::fdatasync(fd); };
  int result = one(file->bufferedFd);
  // The direct descriptor is synced even when the buffered one failed, and skipped when both are
  // the same descriptor.
  if (file->directFd != file->bufferedFd && one(file->directFd) != 0) result = -1;
  return result;
}

// The memory comes zeroed, so both descriptors start as 0, meaning not open. Returns null when the
// pool gives no memory.
ExtentFile* bkioMethodsNew(DsmContext* context, void* pool) {
  auto* file = static_cast<ExtentFile*>(
      stGetZeroedEx(context, static_cast<StoragePool*>(pool), sizeof(ExtentFile), 0));
  if (file) bkioMethodsFill(context, file);
  return file;
}

// Fills one descriptor per call, the direct or the buffered one depending on the flags, so using
// both takes two calls. An earlier descriptor in that field is overwritten without being closed.
int bkioOpen(DsmContext* context, ExtentFile* file, int, int flags, const char* path,
             int openFlags, int mode) {
  if (!file) {
    dbMessageNumber(context, kMsgNoFileObject);
    return -6;
  }
  const int saved = errno;
  // Either write access mode sets one of the two low bits, and both map to the single write flag.
  int dbutFlags = (openFlags & 3) ? kOpenFlagsWrite : 0;
  dbutFlags |= openFlags & (kOpenFlagsCreate | kOpenFlagsTruncate);
  // Only the owner's write bit of the mode matters: 0644 becomes 0600, and 0444 becomes 0400.
  const int permissions = (mode & 0x80) ? 0600 : 0400;
  const int extra = (flags & kExtentOpenDirect) ? 0x40 : 0;
  int error = 0;
  const int fd = dbut_utOsOpen(path, dbutFlags, permissions, extra, &error);
  if (fd < 0) {
    errno = error;
    if (flags & kExtentOpenMessage) dbMessageNumber(context, kMsgOpenFailed, {{path, error}});
    switch (error) {
      case ENOENT: case ENOTDIR: return -2;
      case EMFILE: case ENFILE: return -3;
      case EEXIST: return -5;
      default: return -4;
    }
  }
  if (flags & kExtentOpenDirect) {
    file->directFd = fd;
  } else {
    file->bufferedFd = fd;
  }
  // Success leaves the caller's errno as it was; on failure it holds the open's error.
  errno = saved;
  return 0;
}

// Negative means the path is refused; 255 characters is the longest accepted. Otherwise 0 lets
// bkExtentOpenFile give its network file message, and 1 suppresses it.
int bkFilePathCheck(DsmContext* context, const char* path) {
  if (context && context->environment && context->environment->tag58 != 0) return 1;
  if (std::strlen(path) >= 256) {
    dbMessageNumber(context, kMsgPathTooLong, {{path}});
    return -1;
  }
  return bkPathDriveCheck(context, path, path);
}

int bkPathDriveCheck(DsmContext* context, const char* path, const char*) {
  if (path[0] != '/') return 0;
  switch (dbut_utGetDriveType(path)) {
    case 10: return 0;
    case 0:
      dbMessageNumber(context, kMsgDriveUnknown, {{path}});
      return 0;
    default: return 1;
  }
}

int bkExtentOpenFile(DsmContext* context, ExtentFile* file, int ignored, int flags,
                     const char* path, int openFlags, int mode) {
  if (dbut_utCheckFname(path) == -30018) {
    errno = EINVAL;
    return -1;
  }
  if (!file) {
    dbMessageNumber(context, kMsgNoFileObject);
    return -6;
  }
  DbEnvironment* env = context ? context->environment : nullptr;
  const bool directWrite = env && env->control && env->control->reliableWrite != 0;
  if (directWrite && !env->readOnly && !endsWithNoCase(path, ".ai")) {
    const int local = bkFilePathCheck(context, path);
    if (local < 0) {
      // Turns the negative result into an error number, so -1 sets errno to 1.
      errno = -local;
      return local;
    }
    const bool isDb = endsWithNoCase(path, ".db");
    const bool warn = isDb ? (flags & kExtentOpenDirect) != 0 : (flags & kExtentOpenBuffered) != 0;
    if (local == 0 && warn && !env->control->networkWarningOff) {
      dbMessageNumber(context, kMsgNetworkFile, {{path}});
    }
  }
  // Zeroing first and copying one byte less than the field keeps the stored path terminated,
  // though a longer one is cut. The open below still uses the full path.
  std::memset(file->path, 0, sizeof file->path);
  std::strncpy(file->path, path, sizeof file->path - 1);
  return file->open(context, file, ignored, flags, path, openFlags, mode);
}

int bkExtentHandle(DsmContext* context, ExtentFile* file, int which) {
  if (!file) {
    dbMessageNumber(context, kMsgNoFileObject);
    return -1;
  }
  // The values 1 and 4 match kIoBuffered and kIoDirectOnly. Anything else, kIoBoth included, gives
  // -1 because it names no single descriptor.
  if (which == 1) return file->bufferedFd;
  if (which == 4) return file->directFd;
  return -1;
}

// Only forgets the descriptors; closing them is left to bkExtentClose, which calls this last so
// that a second close finds nothing to do.
void bkExtentHandlesClear(DsmContext*, ExtentFile* file) {
  if (!file) return;
  file->bufferedFd = 0;
  file->directFd = 0;
}

void bkExtentClose(DsmContext* context, ExtentFile* file, int) {
  if (!file) return;
  if (file->bufferedFd > 0) dbut_utOsClose(file->bufferedFd);
  // Both fields may hold the same descriptor, which must be closed only once.
  if (file->directFd > 0 && file->directFd != file->bufferedFd) dbut_utOsClose(file->directFd);
  bkExtentHandlesClear(context, file);
}

// Opens the file just long enough to read its length. A partial last block is not counted, so
// 10000 bytes at shift 12 give 2. On failure the result is -1 and the output stays untouched.
int bkExtentFileBlocks(int, const char* path, int64_t* out, int shift) {
  int error = 0;
  const int fd = dbut_utOsOpen(path, 0, -1, 0, &error);
  if (fd < 0) return -1;
  int64_t size = 0;
  const int result = dbut_utflen(fd, &size);
  dbut_utOsClose(fd);
  if (result != 0) return -1;
  *out = size >> shift;
  return 0;
}
