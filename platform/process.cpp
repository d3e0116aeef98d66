/*
 * Asks the kernel and the password database about the running process. Ids, user name and home
 * directory are looked up at every call. Command line and program path are read from /proc once
 * and kept in function-local statics; both fall back to the executable's link when the raw text
 * gives nothing.
 */
#include "platform/process.h"

#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kv::platform {

long thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

long process_id() { return static_cast<long>(::getpid()); }

namespace {

// Runs getpwuid_r with a buffer that grows until the entry fits.
template <typename Pick>
std::string from_passwd(Pick pick) {
  std::vector<char> buf(1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    // The buffer doubles from 1 KiB up to 1 MiB; an entry that still does not fit ends as an empty
    // string below.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return {};
    const char* value = pick(pw);
    // The entry's strings lie in buf, so the value is copied out before buf is destroyed.
    return value ? std::string(value) : std::string();
  }
}

std::string executable_path() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink does not terminate the text, so n sets its length.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The arguments of /proc/self/cmdline, NUL-separated there.
std::string read_raw_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  return raw;
}

std::string read_command_line() {
  std::string raw = read_raw_command_line();
  for (char& c : raw)
    if (c == '\0') c = ' ';
  return raw.empty() ? executable_path() : raw;
}

std::string read_program_path() {
  std::string raw = read_raw_command_line();
  // With a single argument no NUL is left; find then gives npos and substr takes the whole text.
  std::string first = raw.substr(0, raw.find('\0'));
  return first.empty() ? executable_path() : first;
}

}  // namespace

std::string user_name() {
  return from_passwd([](const passwd& pw) { return pw.pw_name; });
}

std::string home_dir() {
  if (const char* home = ::getenv("HOME"); home && *home) return home;
  return from_passwd([](const passwd& pw) { return pw.pw_dir; });
}

const std::string& command_line() {
  // A function-local static is initialised once, thread-safely.
  static const std::string line = read_command_line();
  return line;
}

const std::string& program_path() {
  static const std::string path = read_program_path();
  return path;
}

}  // namespace kv::platform
