/*
 * Gives a test a directory of its own under the system's temporary path and an environment
 * variable it may change, each constructor's effect being undone by the matching destructor.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kv::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvtest.XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  return file;
}

int TempDir::open_descriptors() const {
  int n = 0;
  // The slash keeps a sibling such as kvtest.abcdef2 from matching kvtest.abcdef.
  const std::string prefix = path_.string() + "/";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // readlink writes no terminator; the zeroed array and the spare byte supply it.
    char target[PATH_MAX] = {};
    if (::readlink(fd.path().c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind(prefix, 0) == 0)
      ++n;
  }
  return n;
}

int TempDir::entries() const {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++n;
  return n;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_value_ = true;
    // Copied before setenv, which may invalidate what getenv returned.
    old_value_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    ::setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace kv::test
