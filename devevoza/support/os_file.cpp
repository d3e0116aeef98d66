/*
 * Opens files by name under portable flags and tells files, directories and absent paths apart. An
 * open first screens the name, then translates flags and permission for the system, and finally
 * reduces the system's error to a small set of codes. Messages are optional, and errno is set
 * again after them because callers read it.
 */
#include "devevoza/support/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devevoza/session/messages.h"
#include "devevoza/support/char_steps.h"

namespace {

constexpr int kOwnerWrite = 0x80;
constexpr char kRefused[] = "?*><|\t\n";

// True when a single-byte character of the name is refused; the bytes that
// follow a lead byte are not looked at.
bool refusedName(const char* name) {
  // The loop ends before the NUL reaches strchr, which would otherwise find it as the terminator
  // of kRefused and refuse every name.
  for (const char* p = name; *p != '\0';) {
    size_t step = dvzchar::charBytes(p);
    if (step == 1 && std::strchr(kRefused, *p)) return true;
    p += step;
  }
  return false;
}

int systemFlags(int flags, int options) {
  int out = O_CLOEXEC;
  if (flags & kOpenReadWrite)
    out |= O_RDWR;
  else if (flags & kOpenWriteOnly)
    out |= O_WRONLY;
  else
    out |= O_RDONLY;
  if (flags & kOpenAppend) out |= O_APPEND;
  bool create = flags & kOpenCreate;
  bool truncate = flags & kOpenTruncate;
  // Create with truncate empties an existing file or makes a new one; create alone adds O_EXCL, so
  // an existing file makes the open fail with EEXIST.
  if (create) out |= truncate ? O_CREAT | O_TRUNC : O_CREAT | O_EXCL;
  if (truncate && !create) out |= O_TRUNC;
  if (options & kOpenWriteThrough) out |= O_DSYNC;
  return out;
}

mode_t systemMode(int permission) {
  if (permission == kNoPermission) return 0666;
  mode_t mode = static_cast<mode_t>(permission) & 0777;
  // 0x80 is octal 0200, the owner's write bit. Without it the group and other write bits are
  // dropped too: 0464 becomes 0444. The process umask still applies on creation.
  return (permission & kOwnerWrite) ? mode : mode & ~static_cast<mode_t>(0222);
}

int mapErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ENOENT;
    case EMFILE:
    case ENFILE:
      return EMFILE;
    case EEXIST:
      return EEXIST;
    default:
      return EACCES;
  }
}

bool isBareDrive(const char* path) {
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
         path[2] == '\0';
}

}  // namespace

int osOpen(const char* name, int flags, int permission, int options) {
  int fd = -1;
  if (!name || refusedName(name)) {
    errno = EACCES;
    return -1;
  }
  do {
    // An open interrupted by a signal is tried again instead of being reported as a failure.
    fd = ::open(name, systemFlags(flags, options), systemMode(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  int error = mapErrno(errno);
  if (options & kOpenReport) msgn(kMsgOpenFailed, {name, error});
  errno = error;
  return -1;
}

int osOpenRW(const char* name, int /*permission*/, int options) {
  // Passing no options keeps osOpen from reporting message 43, so a failure is reported once, as
  // 609 below.
  int fd = osOpen(name, kOpenBinary | kOpenReadWrite | kOpenCreate | kOpenTruncate, 0600, 0);
  if (fd < 0 && (options & kOpenReport)) {
    int error = errno;
    // osOpen refuses a null name, so the message needs an empty text in its place.
    msgn(kMsgCreateFailed, {name ? name : "", error});
    errno = error;
  }
  return fd;
}

int osFileCheckTime(const char* path, int64_t* modified) {
  // These two forms are answered without asking the system. The path must not be null, as it is
  // read at once.
  if (isBareDrive(path) || std::strcmp(path, ".") == 0) return kIsDirectory;
  struct stat status {};
  if (::stat(path, &status) != 0) return ::access(path, F_OK) == 0 ? kFound : kNotFound;
  if (S_ISDIR(status.st_mode)) return kIsDirectory;
  // The time is stored only for a path that stat succeeds on and that is no directory; otherwise
  // the caller's value stays as it was.
  if (modified) *modified = static_cast<int64_t>(status.st_mtime);
  return kFound;
}

int osFileCheck(const char* path) { return osFileCheckTime(path, nullptr); }
