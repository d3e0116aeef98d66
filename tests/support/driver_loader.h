// Loads a built driver library straight into the test process, bypassing
// the Driver Manager, so a test can call its exported functions directly.
#pragma once

#include <stdexcept>
#include <string>

namespace kv::test {

class LoadedLibrary {
 public:
  // dlopen with RTLD_NOW | RTLD_LOCAL; throws std::runtime_error with the
  // loader's message when the library cannot be loaded.
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;

  // An exported function by name, typed; throws when it is not exported.
  template <typename Fn>
  Fn* function(const char* name) const {
    void* address = symbol(name);
    if (!address) throw std::runtime_error(std::string("not exported: ") + name);
    return reinterpret_cast<Fn*>(address);
  }

 private:
  void* handle_ = nullptr;
};

// The path of a shared library built in this build tree, such as
// built_library("drivers/libkvsql92a.so"); the build directory comes from
// KV_TEST_BUILD_DIR, which CTest sets, else the build tree it was built in.
std::string built_library(const std::string& relative_path);

}  // namespace kv::test
