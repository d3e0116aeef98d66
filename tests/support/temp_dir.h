// A directory of its own for one test, removed with everything in it when
// the object goes out of scope.
#pragma once

#include <filesystem>
#include <string>

namespace kv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory and returns its full path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // Descriptors this process holds open on files below the directory
  // (unlinked ones included), read from procfs; and the names it lists.
  int open_descriptors() const;
  int entries() const;

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace kv::test
