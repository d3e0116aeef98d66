/*
 * Tries the registry scopes and then the odbc.ini sections in a fixed order and returns the first
 * non-empty text as a malloc'ed copy. A failed allocation, in the search or for the copy, yields
 * null instead of an exception.
 */
#include "drv_dvz/dsn_lookup.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/installer.h"
#include "platform/settings.h"

namespace {

constexpr char kDataSourcesKey[] = "Software\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr char kDataSourcesSection[] = "ODBC Data Sources";
constexpr size_t kMaxDescription = 254;  // a 255-byte buffer with its terminator

namespace registry = kv::platform::registry;
namespace installer = kv::platform::installer;

// Treats an empty registered value as absent, so the search moves on to the next source instead of
// ending with empty text.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string find_description(const std::string& dsn) {
  if (dsn.empty()) return {};
  if (auto v = non_empty(registry::read(registry::Scope::User, kDataSourcesKey, dsn))) return *v;
  if (auto v = non_empty(registry::read(registry::Scope::Machine, kDataSourcesKey, dsn))) return *v;
  if (auto v = non_empty(installer::profile_string(kDataSourcesSection, dsn))) return *v;
  if (auto v = non_empty(installer::profile_string(dsn, "Driver"))) return *v;
  return {};
}

}  // namespace

char* DVZ_FindDsnDriver(const char* dsn) {
  std::string found;
  try {
    found = find_description(dsn ? dsn : "");
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Cut at a character boundary.
  size_t n = std::min(found.size(), kMaxDescription);
  while (n > 0 && n < found.size() && (static_cast<unsigned char>(found[n]) & 0xC0) == 0x80) --n;
  // If byte 254 of a longer text is the second byte of a two-byte UTF-8 character, n is 253 here
  // and the whole character is dropped.
  auto* text = static_cast<char*>(std::malloc(n + 1));
  if (!text) return nullptr;
  std::memcpy(text, found.data(), n);
  text[n] = '\0';
  return text;
}
