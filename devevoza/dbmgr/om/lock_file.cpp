#include "devevoza/dbmgr/om/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/dbut_files.h"

namespace {

constexpr size_t kLockTableEntries = 240;

// The lock files this process holds: their descriptor (the file lock is
// the descriptor's) and path.
struct HeldLock {
  int fd = -1;
  std::string path;
};

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}
std::array<HeldLock, kLockTableEntries>& heldLocks() {
  static std::array<HeldLock, kLockTableEntries> table;
  return table;
}

bool sameFile(int fd, const std::string& path) {
  struct stat byFd {};
  struct stat byPath {};
  return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
         byFd.st_ino == byPath.st_ino;
}

// The holder named in a lock file: "process P on host H".
std::string holderOf(int fd) {
  uint8_t bytes[kLkBytes] = {};
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  if (n < kLkHost) return "an unknown process";
  std::string text = "process " + std::to_string(loadLE32(bytes + kLkProcess));
  const auto* host = reinterpret_cast<const char*>(bytes + kLkHost);
  const size_t length = n >= kLkBytes ? strnlen(host, kLkHostBytes - 1) : 0;
  if (length > 0) text += " on host " + std::string(host, length);
  return text;
}

void reportInUse(DsmContext* context, int mode, const std::string& path, const std::string& holder) {
  if (mode == kLockSingleUser) {
    dbMessageNumber(context, kMsgInUseSingleUser, {{path}});
  } else if (mode == kLockMultiUser || mode == kLockBrokerOpening) {
    dbMessageNumber(context, kMsgInUseMultiUser, {{path}});
  } else {
    dbMessageNumber(context, kMsgLockOtherMode, {{path}});
    for (int number = kMsgLockOtherMode + 1; number < kMsgLockOtherMode + 4; ++number) {
      dbMessageNumber(context, number);
    }
    dbMessageNumber(context, kMsgLockOtherMode + 4, {{path}});
  }
  if (!holder.empty()) dbLogMessage(context, "%BThe lock file %s is held by %s.", {{path, holder}});
}

// Writes the lock file's contents: the mode, this process and its host.
bool writeContents(int fd, int mode) {
  uint8_t bytes[kLkBytes] = {};
  storeLE32(bytes + kLkMode, static_cast<uint32_t>(mode));
  storeLE32(bytes + kLkProcess, static_cast<uint32_t>(dbut_utgetpid()));
  char host[kLkHostBytes] = {};
  if (dbut_utgethostname(host, kLkHostBytes - 1) == 0) std::memcpy(bytes + kLkHost, host, kLkHostBytes - 1);
  return ::pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
}

// Enters a held lock file in the process's table.
void remember(int fd, const std::string& path) {
  std::lock_guard<std::mutex> guard(tableMutex());
  for (HeldLock& entry : heldLocks()) {
    if (entry.fd < 0) {
      entry = {fd, path};
      return;
    }
  }
  // A full table is not reported: the lock stays held until the process ends.
}

// A new file, created exclusively and locked: its descriptor, -1 after the
// message, or -2 when the name exists.
int createExclusive(DsmContext* context, const std::string& name, const std::string& path, mode_t permissions) {
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
  if (fd < 0) {
    if (errno == EEXIST) return -2;
    dbMessageNumber(context, kMsgLockNotCreated, {{path, errno}});
    return -1;
  }
  if (dbut_utLockLkFile(fd) == 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    dbMessageNumber(context, kMsgLockNotLockable, {{path, error}});
    return -1;
  }
  return fd;
}

// The lock file is made under a name of this process's own, locked and
// filled, and only then linked to its real name (which fails when another
// opener was quicker): no opener ever sees it unlocked or empty. Where the
// file system has no hard links it is created under its name directly.
// 0 created, 1 when another opener was quicker, -1 after the message.
int createLocked(DsmContext* context, int mode, const std::string& path) {
  const int stored = mode == kLockMultiUser ? kLockBrokerOpening : mode;
  const mode_t permissions = bkFilePathCheck(context, path.c_str()) == 1 ? 0600 : 0444;
  const std::string temporary = path + "." + std::to_string(dbut_utgetpid());
  ::unlink(temporary.c_str());
  int fd = createExclusive(context, temporary, path, permissions);
  if (fd < 0) return -1;
  int error = writeContents(fd, stored) ? 0 : EIO;
  if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temporary.c_str());
  if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
    ::close(fd);
    fd = createExclusive(context, path, path, permissions);
    if (fd == -2) return 1;
    if (fd < 0) return -1;
    error = writeContents(fd, stored) ? 0 : EIO;
    if (error != 0) ::unlink(path.c_str());
  }
  if (error != 0) {
    ::close(fd);
    if (error == EEXIST) return 1;  // another opener was quicker: look again
    dbMessageNumber(context, kMsgLockNotCreated, {{path, error}});
    return -1;
  }
  remember(fd, path);
  return 0;
}

}  // namespace

std::string dbLockFilePath(const std::string& db) {
  std::string path = db;
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".db") == 0) path.resize(path.size() - 3);
  return path + ".lk";
}

int dbLockFileCheck(DsmContext* context, const std::string& db) {
  const std::string path = dbLockFilePath(db);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    dbFatalMessage(context, kMsgLockUnreadable, {{path, errno}});
  }
  if (dbut_utLockLkFile(fd) != 0) {
    // Nobody holds it: its opener has ended. It is removed only while it is
    // still the file of that name (another opener may have replaced it).
    if (sameFile(fd, path)) ::unlink(path.c_str());
    DbutLockFile lock{fd};
    dbut_utUnlockLkFile(&lock);
    return 0;
  }
  uint8_t bytes[4] = {};
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  if (n < 4) {
    dbMessageNumber(context, kMsgLockTruncated, {{path}});
    return kLockTooShort;
  }
  const auto mode = static_cast<int>(loadLE32(bytes));
  if (mode == 0) ::unlink(path.c_str());
  return mode;
}

int dbLockFileCreate(DsmContext* context, int mode, const std::string& db, bool report) {
  const std::string path = dbLockFilePath(db);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int found = dbLockFileCheck(context, db);
    if (found == 0) {
      const int created = createLocked(context, mode, path);
      if (created == 1) continue;
      return created;
    }
    if (found == kLockTooShort) return found;
    if (found != kLockSingleUser && found != kLockMultiUser && found != kLockBrokerOpening &&
        found != kLockOtherTool) {
      dbFatalMessage(context, kMsgLockBadMode, {{path}});
    }
    if (report) {
      std::string holder;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        holder = holderOf(fd);
        ::close(fd);
      }
      reportInUse(context, found, path, holder);
    }
    return found;
  }
  dbMessageNumber(context, kMsgLockNotCreated, {{path, EEXIST}});
  return -1;
}

void dbLockFileDelete(DsmContext*, const std::string& db) {
  const std::string path = dbLockFilePath(db);
  std::lock_guard<std::mutex> guard(tableMutex());
  for (HeldLock& entry : heldLocks()) {
    if (entry.fd < 0 || entry.path != path) continue;
    // Removed while still held: no other opener can take it in between.
    if (sameFile(entry.fd, path)) ::unlink(path.c_str());
    DbutLockFile lock{entry.fd};
    dbut_utUnlockLkFile(&lock);
    entry = HeldLock{};
    return;
  }
}
