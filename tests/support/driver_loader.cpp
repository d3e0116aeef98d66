/*
 * Wraps dlopen and dlsym so that a library stays loaded as long as its LoadedLibrary lives;
 * addresses taken from it must not be used afterwards.
 */
#include "tests/support/driver_loader.h"

#include <cstdlib>
#include <dlfcn.h>

namespace kv::test {

LoadedLibrary::LoadedLibrary(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // Reading dlerror clears it, so the text is fetched once.
    const char* why = ::dlerror();
    throw std::runtime_error("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* LoadedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

std::string built_library(const std::string& relative_path) {
  const char* dir = std::getenv("KV_TEST_BUILD_DIR");
  return std::string(dir && *dir ? dir : KV_BUILD_DIR) + "/" + relative_path;
}

}  // namespace kv::test
