#include "platform/installer.h"

#include <mutex>
#include <odbcinst.h>
#include <vector>

namespace kv::platform::installer {

namespace {

// The installer library keeps process-wide state of its own; one call at a
// time keeps it consistent when applications connect from several threads.
std::mutex installer_mutex;

// A default that no real value equals: it tells "absent" from "empty".
constexpr char kAbsent[] = "\x01kv-absent\x01";

constexpr size_t kMaxValue = 1u << 20;

}  // namespace

std::optional<std::string> profile_string(std::string_view section, std::string_view key,
                                          std::string_view file) {
  std::string s(section), k(key), f(file);
  std::lock_guard guard(installer_mutex);
  for (size_t size = 512;; size *= 2) {
    std::vector<char> buf(size);
    int n = SQLGetPrivateProfileString(s.c_str(), k.c_str(), kAbsent, buf.data(),
                                       static_cast<int>(buf.size()), f.c_str());
    if (n < 0) return std::nullopt;
    // A value that filled the buffer may have been cut: read again larger.
    if (static_cast<size_t>(n) + 1 >= size && size < kMaxValue) continue;
    std::string value(buf.data(), std::min(static_cast<size_t>(n), size - 1));
    if (value == kAbsent) return std::nullopt;
    return value;
  }
}

std::optional<std::string> file_dsn_value(std::string_view file, std::string_view section,
                                          std::string_view key) {
  std::string f(file), s(section), k(key);
  std::lock_guard guard(installer_mutex);
  std::vector<char> buf(4096);
  WORD length = 0;
  if (!SQLReadFileDSN(f.c_str(), s.c_str(), k.c_str(), buf.data(),
                      static_cast<WORD>(buf.size()), &length))
    return std::nullopt;
  buf.back() = '\0';
  return std::string(buf.data());
}

}  // namespace kv::platform::installer
