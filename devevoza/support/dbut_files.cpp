/*
 * Offers C-callable helpers for editing path strings, doing file I/O on POSIX descriptors,
 * locking, sleeping, and reading the environment and settings. Many path routines work in the
 * caller's buffer and lean on the shared path functions. Reads and writes run through transferAll,
 * whose result finish turns into a status, a byte count and an error number; dbut_utWriteToFileSeq
 * does that last step itself. The error and count pointers of the I/O calls may be null. The
 * helpers keep no state of their own between calls, so descriptors and buffers belong to the
 * caller.
 */
#include "devevoza/support/dbut_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "devevoza/support/dbut_strings.h"
#include "devevoza/support/os_env.h"
#include "devevoza/support/os_file.h"
#include "devevoza/support/path.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/release.h"
#include "platform/settings.h"

namespace {

constexpr off_t kLockOffset = 1024;
constexpr off_t kLockLength = 4;
constexpr int kSleepSliceSeconds = 30;
constexpr const char* kForbidden = "?*><|\t\n";

// File-system magic numbers (statfs f_type).
constexpr long kNfs = 0x6969;
constexpr long kSmb = 0x517B;
constexpr long kCifs = 0xFF534D42;
constexpr long kSmb2 = 0xFE534D42;
constexpr long kNineP = 0x01021997;
constexpr long kTmpfs = 0x01021994;
constexpr long kRamfs = 0x858458F6;

// The high word goes through unsigned types so a negative one is not shifted: high 1 with low 0x10
// gives 0x100000010, and high -1 with low 0xFFFFFFFF gives -1.
int64_t joinWords(uint32_t low, int32_t high) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

int64_t seek(int fd, int64_t offset, int whence, int failure, int* error) {
  const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (position < 0) {
    if (error) *error = errno;
    return failure;
  }
  return position;
}

// Moves all `count` bytes, retrying interrupted and partial transfers; the
// bytes moved and errno of the failure (0 at the end of the file).
template <typename Transfer>
int64_t transferAll(int64_t count, int* failure, Transfer transfer) {
  int64_t done = 0;
  *failure = 0;
  while (done < count) {
    const ssize_t n = transfer(done, static_cast<size_t>(count - done));
    // An interrupted call moved nothing and is repeated from the same place; errno counts only
    // after a negative result.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *failure = n < 0 ? errno : 0;
      break;
    }
    done += n;
  }
  return done;
}

int finish(int64_t moved, int64_t count, int failure, int64_t* done, int* error, int status) {
  if (done) *done = moved;
  // A read cut short by the end of the file also returns status, but with an error of 0; done
  // tells how much arrived.
  if (moved == count) return 0;
  if (error) *error = failure;
  return status;
}

int fcntlLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockOffset;
  lock.l_len = kLockLength;
  // F_OFD_SETLK fails at once when another holder has the range, and needs l_pid to be 0, which
  // the empty initialiser gives.
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

std::string startupKey() { return std::string(rtRelease().settingsKey) + "\\Startup"; }

int copyOut(const std::string& value, char* out, size_t size, int tooLong) {
  // size counts the terminator: abc needs 4. A value that does not fit leaves an empty string, not
  // a cut one.
  if (value.size() + 1 > size) {
    if (size) *out = '\0';
    return tooLong;
  }
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 0;
}

}  // namespace

extern "C" {

// ---- Paths -------------------------------------------------------------------

char* dbut_utapath(void*, char* out, size_t size, const char* path, const char* suffix) {
  if (!pathMakeAbsolute(out, size, path, suffix ? suffix : "")) return nullptr;
  // The result points at the terminator of the compressed path, so the caller can get the length
  // by subtracting out.
  return out + dbut_utfCompressPath(out);
}

int dbut_utpwd(char* out, size_t size, int) {
  if (!::getcwd(out, size)) {
    if (size) *out = '\0';
    return 0;
  }
  return static_cast<int>(std::strlen(out));
}

void dbut_utdrvstr(int, char*) {}

int dbut_utMakePathname(char* out, size_t size, const char* directory, const char* name) {
  const size_t dirLength = std::strlen(directory);
  // An empty directory gets no separator, otherwise the name would turn into one under the root.
  // /a with b needs 5 bytes: four characters and the terminator.
  const bool separator = dirLength && !isSeparator(directory[dirLength - 1]);
  const size_t joined = dirLength + (separator ? 1 : 0) + std::strlen(name);
  if (joined + 1 > size) return kDbutBufferTooSmall;
  std::snprintf(out, size, "%s%s%s", directory, separator ? "/" : "", name);
  return 0;
}

int dbut_utGetDriveType(const char* path) {
  struct statfs facts {};
  std::string where = path && *path ? path : ".";
  // A file about to be made (a lock file) lies on its directory's drive.
  if (::statfs(where.c_str(), &facts) != 0) {
    // Only a missing name is retried with its directory: /x.lk is looked up as /, and x.lk as the
    // current directory.
    if (errno != ENOENT) return 0;
    const size_t slash = where.find_last_of('/');
    where = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    if (::statfs(where.c_str(), &facts) != 0) return 0;
  }
  switch (static_cast<long>(facts.f_type)) {
    case kNfs:
    case kSmb:
    case kCifs:
    case kSmb2:
    case kNineP:
      return 10;
    case kTmpfs:
    case kRamfs:
      return 20;
    default:
      return 6;
  }
}

int dbut_utIsDir(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int dbut_utfchk(const char* path, void*) { return osFileCheck(path); }

int dbut_utfabspath(const char* path) { return pathIsExplicit(path) ? 1 : 0; }

int dbut_utfCompressPath(char* path) {
  std::string before;
  do {
    before = path;
    pathNormalise(path);
  } while (before != path);
  return static_cast<int>(std::strlen(path));
}

int dbut_utfCompressSlash(char* path) {
  size_t length = std::strlen(path);
  // The length test keeps a lone / as it is.
  if (length >= 2 && isSeparator(path[length - 1])) path[--length] = '\0';
  return static_cast<int>(length);
}

void dbut_utfChgSlash(char* path) { pathToBackslash(path); }

// Ignores trailing blanks and cuts them along with the suffix, so log.trc followed by blanks
// becomes log for .trc. Without the suffix it returns null and leaves path alone.
char* dbut_utfstrip(char* path, const char* suffix) {
  size_t length = std::strlen(path);
  while (length && path[length - 1] == ' ') --length;
  const size_t suffixLength = std::strlen(suffix);
  if (suffixLength > length || dbut_stncmpc(path + length - suffixLength, suffix, static_cast<int>(suffixLength)))
    return nullptr;
  path[length - suffixLength] = '\0';
  return path;
}

// Makes path end in suffix: data with .trc becomes data.trc, a path that has it stays, and one
// with another extension gives null. The caller must leave room for the added text, as no size is
// passed.
char* dbut_utfsufix(char* path, const char* suffix) {
  const size_t length = std::strlen(path);
  const size_t suffixLength = std::strlen(suffix);
  if (suffixLength <= length && !dbut_stncmpc(path + length - suffixLength, suffix, static_cast<int>(suffixLength)))
    return path;
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (isSeparator(*p)) last = p + 1;
  // A dot after << does not count as the file's extension, so a<<b.c still gets the suffix, while
  // a.c<<b gives null.
  const char* member = std::strstr(last, "<<");
  const char* dot = std::strchr(last, '.');
  if (dot && !(member && dot > member)) return nullptr;
  std::strcat(path, suffix);
  return path;
}

int dbut_utfpsep(char* path) { return pathHasDir(path, kPathMax) ? 1 : 0; }

// kPathMax is given as the buffer's size, so path must really have that much room.
void dbut_utfpcat(char* path, const char* name) { pathAppend(path, kPathMax, name); }

int dbut_utflen(int fd, int64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  *size = st.st_size;
  return 0;
}

int dbut_utfcmp(const char* a, const char* b) { return dbut_stpcmp(a, b); }
const char* dbut_utfcomp(const char* path) { return pathBaseName(path); }
int dbut_utfcomplen(const char* component) { return static_cast<int>(std::strlen(component)); }

// Cuts at the last separator: /a/b becomes /a, /a becomes empty and a bare name is unchanged.
void dbut_utfpath(char* path) {
  char* last = nullptr;
  for (char* p = path; *p; ++p)
    if (isSeparator(*p)) last = p;
  if (last) *last = '\0';
}

int dbut_utcmpsuf(const char* path, const char* suffix) { return pathHasSuffix(path, suffix) ? 1 : 0; }

void* dbut_utmalloc(size_t size) { return std::malloc(size); }
void* dbut_utrealloc(void* block, size_t size) { return std::realloc(block, size); }
void dbut_utfree(void* block) { std::free(block); }

// ---- Files -------------------------------------------------------------------

int dbut_utCheckFname(const char* name) { return std::strpbrk(name, kForbidden) ? kDbutForbiddenName : 0; }

int dbut_utOsOpen(const char* name, int flags, int mode, int extra, int* error) {
  if (error) *error = 0;
  // A forbidden character fails with the error still 0, since no open was tried.
  if (dbut_utCheckFname(name)) return -1;
  const int openFlags = ((flags & 0x0003) ? kOpenReadWrite : 0) | (flags & (kOpenCreate | kOpenTruncate));
  const int permission = mode == -1 ? 0666 : (mode & 0777);
  const int fd = osOpen(name, openFlags, permission, (extra & kOpenWriteThrough) ? kOpenWriteThrough : 0);
  if (fd < 0) {
    if (error) *error = errno;
    return -1;
  }
  // Append only sets the starting position; after a later seek or another writer's output, writes
  // can still land before the end.
  if ((flags & kOpenAppend) && ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    if (error) *error = 13;
    return -1;
  }
  return fd;
}

int dbut_utOsCreat(const char* name, int, int, int* error) {
  return dbut_utOsOpen(name, kOpenReadWrite | kOpenCreate | kOpenTruncate | kOpenBinary, 0600, 0x10, error);
}

int dbut_utOsClose(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int dbut_utOsOpenTemp(char* nameTemplate, const char* directory, int remove, int, int* error) {
  if (error) *error = 0;
  // At most 8 characters are kept and 6 may be added, so nameTemplate must have room for 15 bytes:
  // ab becomes abXXXXXX before mkostemp fills in the Xs.
  std::string name(nameTemplate, strnlen(nameTemplate, 8));
  if (name.size() < 6 || name.compare(name.size() - 6, 6, "XXXXXX") != 0) name += "XXXXXX";
  std::string full = std::string(directory && *directory ? directory : ".") + "/" + name;
  const int fd = ::mkostemp(full.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return -1;
  }
  // Only the name goes back, without the directory, so the caller must join the two again for
  // dbut_utOsCloseTemp to find the file outside the current directory.
  std::strcpy(nameTemplate, full.c_str() + full.size() - name.size());
  if (remove) ::unlink(full.c_str());
  return fd;
}

int dbut_utOsCloseTemp(int fd, int, const char* path) {
  if (fd != -1) ::close(fd);
  return ::unlink(path);
}

int64_t dbut_utSeekToOffset(int fd, uint32_t low, int32_t high, int* error) {
  return seek(fd, joinWords(low, high), SEEK_SET, kDbutSeekFailed, error);
}

int64_t dbut_utSeekFromCurrent(int fd, uint32_t low, int32_t high, int* error) {
  return seek(fd, joinWords(low, high), SEEK_CUR, kDbutSeekRelativeFailed, error);
}

// Despite its name this counts from the end of the file, so high -1 with low 0xFFFFFFFF lands on
// the last byte.
int64_t dbut_utSeekFromOffset(int fd, uint32_t low, int32_t high, int* error) {
  return seek(fd, joinWords(low, high), SEEK_END, kDbutSeekRelativeFailed, error);
}

int64_t dbut_utGetOffset(int fd, int* error) { return seek(fd, 0, SEEK_CUR, kDbutTellFailed, error); }

// pread takes its own offset and leaves the descriptor's position alone, so sequential calls on
// the same descriptor are not disturbed.
int dbut_utReadFromFile(int fd, int64_t offset, void* buffer, int64_t count, int64_t* done, int* error) {
  if (offset < 0) {
    if (error) *error = EINVAL;
    return kDbutSeekFailed;
  }
  int failure = 0;
  const int64_t moved = transferAll(count, &failure, [&](int64_t at, size_t n) {
    return ::pread(fd, static_cast<char*>(buffer) + at, n, static_cast<off_t>(offset + at));
  });
  return finish(moved, count, failure, done, error, kDbutReadFailed);
}

int dbut_utReadFromFileSeq(int fd, void* buffer, int64_t count, int64_t* done, int* error) {
  int failure = 0;
  const int64_t moved = transferAll(count, &failure, [&](int64_t at, size_t n) {
    return ::read(fd, static_cast<char*>(buffer) + at, n);
  });
  return finish(moved, count, failure, done, error, kDbutReadFailed);
}

int dbut_utWriteToFile(int fd, int64_t offset, const void* buffer, int64_t count, int64_t* done, int* error) {
  if (offset < 0) {
    if (error) *error = EINVAL;
    return kDbutSeekFailed;
  }
  int failure = 0;
  const int64_t moved = transferAll(count, &failure, [&](int64_t at, size_t n) {
    return ::pwrite(fd, static_cast<const char*>(buffer) + at, n, static_cast<off_t>(offset + at));
  });
  return finish(moved, count, failure, done, error, kDbutWriteFailed);
}

int dbut_utWriteToFileSeq(int fd, const void* buffer, int64_t count, int64_t* done, int* error) {
  int failure = 0;
  const int64_t moved = transferAll(count, &failure, [&](int64_t at, size_t n) {
    return ::write(fd, static_cast<const char*>(buffer) + at, n);
  });
  if (moved == count) {
    if (done) *done = moved;
    return 0;
  }
  // Unlike finish, this reports -1 rather than the bytes that did go out, and singles out a full
  // disk. The file position has still moved past those bytes.
  if (done) *done = -1;
  if (error) *error = failure;
  return failure == ENOSPC ? kDbutDiskFull : kDbutWriteFailed;
}

int dbut_utTruncateFile(int fd, uint32_t low, int32_t high, int* error) {
  if (::ftruncate(fd, static_cast<off_t>(joinWords(low, high))) == 0) return 0;
  if (error) *error = errno;
  return kDbutWriteFailed;
}

// Returns 1 for success, where the read and write calls return 0; its 0 covers both a lock held
// elsewhere and an error.
int dbut_utLockLkFile(int fd) { return fcntlLock(fd, F_WRLCK) == 0 ? 1 : 0; }

int dbut_utUnlockLkFile(DbutLockFile* lock) {
  // Closing alone would leave the lock in place while a duplicate of the descriptor is open, as
  // the lock belongs to the open file description.
  fcntlLock(lock->fd, F_UNLCK);
  const int result = ::close(lock->fd);
  lock->fd = -1;
  return result;
}

// ---- System ------------------------------------------------------------------

int dbut_utgethostname(char* out, size_t size) { return ::gethostname(out, size) == 0 ? 0 : -1; }
int dbut_utgetpid() { return static_cast<int>(::getpid()); }

const char* dbut_uttty(int which, void*, void*, int* out) {
  if (out) *out = 0;
  return osConsoleName(which);
}

int dbut_utGetStdHandleType(int which) {
  if (which == 2 || which < 0) return 0;
  const int fd = which == 0 ? STDIN_FILENO : which == 1 ? STDOUT_FILENO : STDERR_FILENO;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return 1;
  if (S_ISCHR(st.st_mode)) return 2;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return 3;
  return 0;
}

int dbut_utDetermineVersion() { return 1; }

void dbut_utuid(char* out, size_t size) {
  if (!size) return;
  // Keeps one byte for the terminator; a longer user name is cut.
  const size_t length = std::min(std::strlen(osUserName()), size - 1);
  std::memcpy(out, osUserName(), length);
  out[length] = '\0';
}

int dbut_utCheckTerm() {
  // F_GETFD fails on a descriptor that is not open, so one closed standard stream gives 0.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) return 0;
  return 1;
}

int dbut_utgetenvwithsize(const char* name, char* out, size_t size) {
  // A variable that is set but too long gives 1 and does not fall back to the settings.
  if (const char* value = osGetEnv(name)) return copyOut(value, out, size, 1);
  return dbut_utRegistryLookUp(name, out, size) == 0 ? 0 : 1;
}

int dbut_utRegistryLookUp(const char* name, char* out, size_t size) {
  namespace registry = kv::platform::registry;
  const std::string key = startupKey();
  // Cleared first, so that a missing key or value leaves an empty string.
  if (size) *out = '\0';
  if (!registry::key_exists(registry::Scope::User, key) && !registry::key_exists(registry::Scope::Machine, key))
    return kDbutNoKey;
  const std::optional<std::string> value = registry::read(key, name);
  if (!value) return kDbutNoValue;
  return copyOut(*value, out, size, kDbutValueTooLong);
}

int dbut_utLookupRegistry(const char* name, char* out, size_t size) {
  return dbut_utRegistryLookUp(name, out, size);
}

void utsleep(int seconds) {
  while (seconds > 0) {
    // 61 seconds become slices of 30, 30 and 1; zero or a negative count returns without sleeping.
    const int slice = std::min(seconds, kSleepSliceSeconds);
    rtHooks().sleepMillis(static_cast<uint32_t>(slice) * 1000);
    seconds -= slice;
  }
}

void utnap(int milliseconds) {
  if (milliseconds > 0) rtHooks().sleepMillis(static_cast<uint32_t>(milliseconds));
}

int utevt() { return 0; }

}  // extern "C"
