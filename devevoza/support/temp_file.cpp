#include "devevoza/support/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/os_file.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/stream.h"

namespace {

constexpr size_t kPrefixLength = 3;
constexpr size_t kNameLength = 8;
constexpr long kNameNumbers = 100000;  // five digits

std::string joined(const std::string& dir, const char* name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

// Creates the file exclusively under the first free name, starting at the
// last five digits of the process id. The descriptor, or -1 with errno set
// and `full` holding the name that failed.
int createExclusive(char* pattern, std::string& full) {
  const std::string dir = utTempDirectory();
  long number = rtHooks().processId() % kNameNumbers;
  char name[24];  // room for any long; the number has five digits
  for (long tried = 0; tried < kNameNumbers; ++tried, number = (number + 1) % kNameNumbers) {
    std::snprintf(name, sizeof name, "%.3s%05ld", pattern, number);
    full = joined(dir, name);
    if (full.size() >= kTempNameBuffer) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = osOpen(full.c_str(), kOpenReadWrite | kOpenCreate | kOpenBinary, 0600, 0);
    if (fd >= 0) {
      std::memcpy(pattern, name, kNameLength + 1);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void forgetUnlessKept(const std::string& full) {
  if (!drargs().keepTempFiles) ::unlink(full.c_str());
}

void deleteIfKept(const char* name) {
  if (drargs().keepTempFiles && name) ::unlink(joined(utTempDirectory(), name).c_str());
}

}  // namespace

std::string utTempDirectory() {
  std::string dir = drargs().tempDir;
  if (dir.empty()) {
    const char* env = rtHooks().getEnv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

int utTempDirAccept(const char* value) {
  if (value && std::strlen(value) > kTempDirMaxLength) {
    msgn(kMsgTempDirTooLong, {value});
    return 1;
  }
  return 0;
}

int utTempOpen(char* pattern) {
  std::string full;
  int fd = createExclusive(pattern, full);
  if (fd < 0) {
    msgn(kMsgTempFileFailed, {full, errno});
    return -1;
  }
  forgetUnlessKept(full);
  return fd;
}

int utTempClose(int fd, const char* name) {
  int result = ::close(fd);
  deleteIfKept(name);
  return result;
}

Stream* utTempOpenStream(char* pattern, const char* mode) {
  std::string full;
  int fd = createExclusive(pattern, full);
  if (fd < 0) {
    msgn(kMsgTempFileFailed, {full, errno});
    return nullptr;
  }
  ::close(fd);
  // The name was made exclusively, mode 0600, so it is still this
  // process's file when the stream opens it.
  Stream* stream = strmOpen(full.c_str(), mode);
  if (!stream) {
    int error = errno;
    ::unlink(full.c_str());
    msgn(kMsgTempFileFailed, {full, error});
    return nullptr;
  }
  forgetUnlessKept(full);
  return stream;
}

int utTempCloseStream(Stream* stream, const char* name) {
  int result = strmClose(stream);
  deleteIfKept(name);
  return result;
}
