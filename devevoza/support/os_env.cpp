/*
 * Looks up environment variables in a private upper-cased copy and converts times to local
 * broken-down records. The first valid lookup fills the copy, and later ones scan it in order.
 */
#include "devevoza/support/os_env.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devevoza/support/char_steps.h"

extern char** environ;

namespace {

constexpr size_t kMaxNameLength = 128;

struct EnvEntry {
  std::string name;  // upper-cased
  std::string value;
};

std::string upper(const char* text, size_t length) {
  std::string out(text, length);
  for (char& c : out) c = static_cast<char>(dvzchar::isoUpper(static_cast<uint8_t>(c)));
  return out;
}

// The copy of the environment the first lookup takes. Entries without a
// name (beginning with "=") or without "=" are not variables.
const std::vector<EnvEntry>& snapshot() {
  // The list is not changed after it is filled, so the text pointers osGetEnv returns stay valid
  // between calls. call_once makes concurrent first lookups wait until the copy is complete.
  static std::vector<EnvEntry> entries;
  static std::once_flag taken;
  std::call_once(taken, [] {
    for (char** entry = environ; entry && *entry; ++entry) {
      const char* equals = std::strchr(*entry, '=');
      if (!equals || equals == *entry) continue;
      // Names are folded by the same routine as the wanted name, which makes a plain comparison
      // enough. Only the first "=" separates, so "A=b=c" has the value "b=c".
      entries.push_back({upper(*entry, static_cast<size_t>(equals - *entry)), std::string(equals + 1)});
    }
  });
  return entries;
}

}  // namespace

const char* osGetEnv(const char* name) {
  if (!name) return nullptr;
  size_t length = std::strlen(name);
  // The longest name looked up has 127 bytes.
  if (length == 0 || length >= kMaxNameLength) return nullptr;
  std::string wanted = upper(name, length);
  for (const EnvEntry& entry : snapshot())
    if (entry.name == wanted) return entry.value.c_str();
  return nullptr;
}

LocalTimeRecord* osLocalTime(std::time_t when, LocalTimeRecord* record) {
  *record = {};
  std::tm broken{};
  // localtime_r fills the caller's own structure, so no static buffer is shared between threads.
  if (!localtime_r(&when, &broken)) return nullptr;
  *record = {broken.tm_sec,  broken.tm_min,  broken.tm_hour, broken.tm_mday, broken.tm_mon,
             broken.tm_year, broken.tm_wday, broken.tm_yday, broken.tm_isdst};
  return record;
}
