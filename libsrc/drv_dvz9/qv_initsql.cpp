/*
 * Turns a configured file name into a path, reads that file whole and runs its text as one
 * prepared statement on an open connection. QV_RunInitialSql drives the steps in order:
 * PathDefaultExt, read_file, run_text. A step that fails logs its own message and stops the rest,
 * and the caller gets -1.
 */
#include "drv_dvz9/qv_initsql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_escape.h"
#include "drv_dvz9/qv_exec.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "qv-initsql";

// Closes a descriptor when it goes out of scope.
struct FileHandle {
  // -1 means nothing is open, so a failed open leaves the destructor nothing to close.
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Where the extension's "." is, or npos.
size_t extension_dot(std::string_view name) {
  // A dot counts only after the last slash and past the first character of that component:
  // "/opt/init.d/setup" and ".profile" both give npos.
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start || dot == start) return std::string_view::npos;
  return dot;
}

bool read_file(const std::string& path, std::string* text) {
  FileHandle file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    util_log(3, kModule, __LINE__, "unable to read from initial SQL file %s (%m)", path.c_str());
    return false;
  }
  struct stat facts {};
  if (::fstat(file.fd, &facts) != 0) {
    util_log(3, kModule, __LINE__, "stat failed on %s (%m)", path.c_str());
    return false;
  }
  // The size is fixed here: an empty file gives an empty text and skips the loop, and bytes
  // appended to the file later are not read.
  text->assign(static_cast<size_t>(facts.st_size), '\0');
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n = ::read(file.fd, text->data() + done, text->size() - done);
    // A signal can interrupt a read before it delivers data; the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A text shorter than the measured size is refused, so a half-read script is never run.
  if (done < text->size()) {
    util_log(3, kModule, __LINE__, "read error on %s (%m)", path.c_str());
    return false;
  }
  return true;
}

// Runs the whole text on a new statement of the connection. The statements
// end their transaction where any other statement of the connection would.
bool run_text(QvConnection* c, const std::string& path, const std::string& text) {
  BackendHandle handle = 0;
  if (QV_AllocStmt(c->self, &handle) != 0) {
    util_log(3, kModule, __LINE__, "preparation of %s failed", path.c_str());
    return false;
  }
  QvStatement* st = QV_Statement(handle);
  bool ok = QV_Prepare(handle, text.c_str()) == 0;
  if (!ok) util_log(3, kModule, __LINE__, "preparation of %s failed", path.c_str());
  if (ok) {
    // The text executes only if the transaction call before it succeeded.
    ok = QV_TxnControl(c, 1) == 0 && DB_ExecImmediate(c->session, st->dbCursor) == 0;
    // A failed text was rolled back to its savepoint; the commit ends the transaction either way.
    if (QV_EndsEachStatement(c) && QV_TxnControl(c, 2) != 0) ok = false;
    if (!ok) util_log(3, kModule, __LINE__, "execution of %s failed", path.c_str());
  }
  // Reached after a failed prepare or execute too, so the temporary statement does not outlive
  // this call.
  QV_FreeStmt(handle);
  return ok;
}

}  // namespace

std::string PathDefaultExt(std::string_view name, std::string_view extension, int type) {
  const size_t dot = extension_dot(name);
  // With "a.txt" and "sql", type 2 keeps "a.txt", type 1 gives "a.sql" and any other type gives
  // "a".
  std::string out(name.substr(0, type == 2 || dot == std::string_view::npos ? name.size() : dot));
  if (type == 2 && dot != std::string_view::npos) return out;
  if (type == 1 || type == 2) out.append(".").append(extension);
  return out;
}

int QV_RunInitialSql(QvConnection* connection, const char* fileName) {
  if (!connection || !fileName || !*fileName) return -1;
  try {
    const std::string path = PathDefaultExt(fileName, "sql", 2);
    std::string text;
    if (!read_file(path, &text)) return -1;
    return run_text(connection, path, text) ? 0 : -1;
  } catch (const std::bad_alloc&) {
    // Running out of memory is turned into -1 here; the message uses the name as given because the
    // path may not have been built.
    util_log(3, kModule, __LINE__, "preparation of %s failed", fileName);
    return -1;
  }
}
