/*
 * Wraps the system's read, write and seek so that partial transfers continue, interrupted calls
 * are retried and failures can become numbered messages. The variants with a flag do the work, and
 * the shorter names call them with reporting on. Positioned calls seek first and then transfer
 * from the descriptor's shared position, so two threads using one descriptor must not interleave
 * them. The reporters save errno and set it again, so it still describes the failure afterwards.
 */
#include "devevoza/support/os_io.h"

#include <unistd.h>

#include <cerrno>

#include "devevoza/session/messages.h"
#include "devevoza/support/runtime_context.h"

namespace {

// Without a bound context the word still silences repeated reports.
int g_unboundWriteErrorReported = 0;

// Returns a reference so that osWriteOpt can both test and set the flag of whichever context is
// bound at the time.
int& writeErrorReported() {
  return rtContext ? rtContext->writeErrorReported : g_unboundWriteErrorReported;
}

int64_t seekReporting(int fd, int64_t offset, int whence, bool report) {
  off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (at < 0 && report) {
    int error = errno;
    // The message call may change errno, so the value is saved before it and put back after.
    msgn(kMsgSeekFailed, {error, fd, offset});
    errno = error;
  }
  return at;
}

// Reads until n bytes, the end of the file or an error.
int64_t readAll(int fd, void* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, static_cast<char*>(data) + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    // An error after some bytes gives the count so far, not -1: if 100 bytes arrive before a
    // failure, the result is 100 and errno holds the cause.
    if (got < 0) return done == 0 ? -1 : static_cast<int64_t>(done);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

void reportShortRead(int64_t got, int fd, int64_t offset, const char* operation) {
  int error = errno;
  msgn(kMsgIoFailed, {error, operation, got, fd, offset});
  errno = error;
}

// Reports a short write by its cause: errors with `asErrors`, else the
// matching warning.
void reportShortWrite(int64_t done, int fd, int64_t offset, const char* operation, bool asErrors) {
  int error = errno;
  // The cause is taken from errno, so nothing that changes it may run between the failed write and
  // this call. As errors, a file that is too large gives three messages and a full disk two, each
  // ending with the general one that carries the details.
  if (error == EFBIG) {
    if (asErrors) {
      msgn(kMsgFileTooLarge, {error, operation, done, fd, offset});
      msgn(kMsgDiskFull);
      msgn(kMsgIoFailed, {error, operation, done, fd, offset});
    } else {
      msgn(kWarnFileTooLarge, {error, operation, done, fd, offset});
    }
  } else if (error == ENOSPC) {
    if (asErrors) {
      msgn(kMsgDiskFull);
      msgn(kMsgIoFailed, {error, operation, done, fd, offset});
    } else {
      msgn(kWarnDiskFull, {error, operation, done, fd, offset});
    }
  } else {
    msgn(asErrors ? kMsgIoFailed : kWarnWriteFailed, {error, operation, done, fd, offset});
  }
  errno = error;
}

}  // namespace

int64_t osWriteAll(int fd, const void* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd, static_cast<const char*>(data) + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    // A write that returns zero also ends the loop, which could otherwise repeat forever without
    // progress.
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
}

int64_t osSeekChecked(int fd, int64_t offset, bool report) { return seekReporting(fd, offset, SEEK_SET, report); }

int64_t osWriteAt(int fd, int64_t offset) { return osSeekChecked(fd, offset, true); }

int64_t osSeekEnd(int fd, int64_t offset, bool report) { return seekReporting(fd, offset, SEEK_END, report); }

int64_t osReadChecked(int fd, void* data, size_t n, bool report) {
  // Reaching the end of the file does not set errno, so clearing it first makes a short read there
  // report error 0 rather than a stale number.
  errno = 0;
  int64_t got = readAll(fd, data, n);
  if (report && got != static_cast<int64_t>(n)) reportShortRead(got, fd, 0, "readit");
  return got;
}

int64_t osReadFull(int fd, void* data, size_t n) { return osReadChecked(fd, data, n, true); }

int64_t osReadAtChecked(int fd, int64_t offset, void* data, size_t n, bool report) {
  if (osSeekChecked(fd, offset, report) < 0) return -1;
  // Cleared after the seek, so that only the read can supply the reported error number.
  errno = 0;
  int64_t got = readAll(fd, data, n);
  if (report && got != static_cast<int64_t>(n)) reportShortRead(got, fd, offset, "readfrmb");
  return got;
}

int64_t osReadAt(int fd, int64_t offset, void* data, size_t n) { return osReadAtChecked(fd, offset, data, n, true); }

int64_t osReadAtOpt(int fd, int64_t offset, void* data, size_t n, bool report) {
  return osReadAtChecked(fd, offset, data, n, report);
}

int64_t osWriteOpt(int fd, const void* data, size_t n, bool asErrors) {
  if (fd == STDOUT_FILENO) return osWriteAll(fd, data, n);
  int64_t done = osWriteAll(fd, data, n);
  // The flag is tested only after the write has been tried, so it silences messages but does not
  // stop output; the caller still sees the short count.
  if (done == static_cast<int64_t>(n) || writeErrorReported()) return done;
  // Set before the messages go out, so a failing osWriteOpt call made while reporting in the same
  // context would not report again.
  writeErrorReported() = 1;
  reportShortWrite(done, fd, 0, "writeit", asErrors);
  return done;
}

int64_t osWrite(int fd, const void* data, size_t n) { return osWriteOpt(fd, data, n, true); }

int64_t osWriteAtOpt(int fd, int64_t offset, const void* data, size_t n) {
  if (osSeekChecked(fd, offset, true) < 0) return -1;
  int64_t done = osWriteAll(fd, data, n);
  // This path neither tests nor sets the context's flag, so an earlier failure in osWriteOpt does
  // not silence it.
  if (done != static_cast<int64_t>(n)) reportShortWrite(done, fd, offset, "writeto", true);
  return done;
}
