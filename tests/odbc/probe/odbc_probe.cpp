// Loads a driver library, makes a few environment calls through its exports
// and exits normally, so that the library's load and unload steps run as in
// an application. Prints what a test checks: the process id, the result of
// each call, and every file descriptor that the load left open.
//
//   kv_odbc_probe <library>
#include <dirent.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> open_files() {
  std::set<std::string> files;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return files;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == own) continue;
    char target[4096];
    ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    if (n > 0) files.insert(name + " " + std::string(target, static_cast<size_t>(n)));
  }
  closedir(dir);
  return files;
}

template <typename Fn>
Fn* find(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (!address) std::fprintf(stderr, "not exported: %s\n", name);
  return reinterpret_cast<Fn*>(address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <library>\n", argv[0]);
    return 2;
  }
  std::printf("pid=%ld\n", static_cast<long>(getpid()));
  std::set<std::string> before = open_files();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto* alloc_handle = find<decltype(SQLAllocHandle)>(library, "SQLAllocHandle");
  auto* set_env_attr = find<decltype(SQLSetEnvAttr)>(library, "SQLSetEnvAttr");
  auto* free_handle = find<decltype(SQLFreeHandle)>(library, "SQLFreeHandle");
  auto* alloc_env = find<decltype(SQLAllocEnv)>(library, "SQLAllocEnv");
  if (!alloc_handle || !set_env_attr || !free_handle || !alloc_env) return 2;

  SQLHANDLE env = SQL_NULL_HANDLE;
  std::printf("AllocHandle=%d\n", alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
  std::printf("SetEnvAttr=%d\n", set_env_attr(env, SQL_ATTR_ODBC_VERSION,
                                              reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
  std::printf("FreeHandle=%d\n", free_handle(SQL_HANDLE_ENV, env));
  // One environment is left for the unload to free.
  SQLHENV kept = SQL_NULL_HENV;
  std::printf("AllocEnv=%d\n", alloc_env(&kept));

  for (const std::string& file : open_files())
    if (!before.count(file)) std::printf("new-fd=%s\n", file.c_str());
  std::fflush(stdout);
  return 0;  // exit() runs the library's unload steps
}
