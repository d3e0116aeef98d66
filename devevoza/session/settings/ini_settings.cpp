/*
 * Chooses where the session's settings come from and reads values from there: a key in the
 * emulated registry, or a settings file. The choice is made once at start-up and leaves a name in
 * the shared settingsFileName; reads without a file name use it, so the choice must come first.
 * Each read then looks for a registry key standing for that name and goes to the file only when
 * there is none. An explicit base hive narrows the lookup to that hive, and the "INI" choice skips
 * the registry altogether.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "devevoza/session/messages.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/release.h"
#include "platform/ini_file.h"
#include "platform/settings.h"

namespace reg = kv::platform::registry;
namespace ini = kv::platform::ini;
namespace fs = std::filesystem;

namespace {

struct HiveName {
  IniHive hive;
  const char* name;
  reg::Hive platformHive;
};

constexpr HiveName kHiveNames[] = {
    {kHiveCurrentUser, "HKEY_CURRENT_USER", reg::Hive::CurrentUser},
    {kHiveLocalMachine, "HKEY_LOCAL_MACHINE", reg::Hive::LocalMachine},
    {kHiveUsers, "HKEY_USERS", reg::Hive::Users},
    {kHiveClassesRoot, "HKEY_CLASSES_ROOT", reg::Hive::ClassesRoot},
    {kHiveCurrentConfig, "HKEY_CURRENT_CONFIG", reg::Hive::CurrentConfig},
    {kHiveDynData, "HKEY_DYN_DATA", reg::Hive::DynData},
};

// The source chosen at start-up.
std::string settingsFileName;
// Holds the requested name while iniLocateFile runs, and in the end the name that was used if none
// was requested. It is cut to 259 characters, one less than kIniNameSize.
std::string savedFileName;

std::optional<reg::Scope> hiveScope(IniHive hive) {
  for (const HiveName& h : kHiveNames)
    if (h.hive == hive) return reg::hive_scope(h.platformHive);
  return std::nullopt;
}

// The standard settings key of a hive: the release's key under the user and
// machine hives, without its leading "SOFTWARE\" under any other.
std::string standardKey(IniHive hive) {
  std::string key = rtRelease().settingsKey;
  if (hive == kHiveCurrentUser || hive == kHiveLocalMachine || hive == kHiveNone) return key;
  // "SOFTWARE\A\B" becomes "A\B". A key without a backslash stays whole, because npos + 1 wraps to
  // 0.
  return key.substr(key.find('\\') + 1);
}

bool isSentinel(const char* name) {
  size_t n = sizeof kIniDefaultValueSentinel - 1;
  // The n + 5 bytes are the text, one byte of any value and the four marker bytes; the length test
  // keeps memcmp inside the string.
  return name && std::strncmp(name, kIniDefaultValueSentinel, n) == 0 && std::strlen(name) >= n + 5 &&
         std::memcmp(name + n + 1, "\x01\x02\x03\x04", 4) == 0;
}

// Base name and extension ("" when there is none) of a settings-file name.
std::pair<std::string, std::string> splitName(std::string_view name) {
  // Both separators count, since names reach this with either. Only the last dot splits:
  // "dir\a.b.ini" gives "a.b" and ".ini".
  size_t slash = name.find_last_of("\\/");
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return {std::string(file), ""};
  return {std::string(file.substr(0, dot)), std::string(file.substr(dot))};
}

bool isDefaultName(std::string_view name) {
  auto [base, ext] = splitName(name);
  return ini::equal_nocase(base, "DEVEVOZA") && (ext.empty() || ini::equal_nocase(ext, ".INI"));
}

size_t copyOut(std::string_view text, char* out, size_t size) {
  if (size == 0) return 0;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

// Names joined by commas; false once a name would make the text reach
// `size`, after which nothing more is added.
bool appendNames(std::string& text, const std::vector<std::string>& names, size_t size) {
  for (const std::string& n : names) {
    // The 1 is the comma, and >= leaves a byte for the terminator: with size 10, "abc," (4) plus
    // "defgh" (5) plus 1 is 10 and is refused.
    if (text.size() + n.size() + 1 >= size) return false;
    text += n;
    text += ',';
  }
  return true;
}

// One registry scope's answer for iniReadValue; nullopt when nothing was read.
std::optional<std::string> readKey(reg::Scope scope, const std::string& key, const char* section,
                                   const char* name, size_t size) {
  std::string path = section ? key + "\\" + section : key;
  if (!reg::key_exists(scope, path)) return std::nullopt;
  if (name) {
    // The unnamed default value is stored under the name "@", as exported
    // registry files write it.
    auto value = reg::read_typed(scope, path, isSentinel(name) ? "@" : name);
    if (!value) return std::nullopt;
    // The number is written as signed, so 0xFFFFFFFF reads as "-1".
    if (value->type == reg::ValueType::Dword) return std::to_string(static_cast<int32_t>(value->dword));
    return value->text;
  }
  // Without a value name the answer is a list: subkeys, then value names. At the top of the key
  // "@Values@" separates the two, as in "Startup,Fonts,@Values@,X". An existing key without names
  // gives an empty text, which still counts as read.
  std::string text;
  bool room = appendNames(text, reg::subkeys(scope, path), size);
  if (room && !section) room = appendNames(text, {"@Values@"}, size);
  if (room) appendNames(text, reg::value_names(scope, path), size);
  if (!text.empty() && text.back() == ',') text.pop_back();
  return text;
}

int readFile(const std::string& path, const char* section, const char* name, char* out, size_t size) {
  // The unnamed default value exists only in the registry, so a file has no answer for it.
  if (isSentinel(name)) return 0;
  size_t n = ini::get_string(path, section, name, kIniAbsent, out, size);
  if (n == 0) return 0;
  if (section && name) {
    // A small buffer also cuts the default text, so only what fits is compared: with size 3 the
    // buffer holds "!@" and two characters decide.
    size_t compared = std::min(size - 1, sizeof kIniAbsent - 1);
    return std::strncmp(out, kIniAbsent, compared) == 0 ? 0 : 1;
  }
  // The list arrives as names each ended by a zero byte, with a second zero at the end. Single
  // zeros become commas and the double one stops the loop: "A\0B\0\0" reads as "A,B".
  for (size_t i = 0; i + 1 < size && !(out[i] == '\0' && out[i + 1] == '\0'); ++i)
    if (out[i] == '\0') out[i] = ',';
  return 1;
}

// The file mapped at an address, as the system's map of this process
// names it (always a full path); empty when none is.
std::string mappedFile(uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    int pathAt = 0;
    // The skipped fields and %n do not add to sscanf's result, so a good line returns 2. %n
    // records where the path starts; for a mapping without a file that position holds no "/",
    // which the next test rejects.
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2)
      continue;
    if (address >= start && address < end && pathAt > 0 && line[static_cast<size_t>(pathAt)] == '/')
      return line.substr(static_cast<size_t>(pathAt));
  }
  return {};
}

// The directory of the library that holds this code. The loader's name of
// a module may be relative (a program started as "./app", a library opened
// by a relative path), which no longer holds once the process changes its
// directory; the process's map names the file in full.
std::string moduleDirectory() {
  std::string file = mappedFile(reinterpret_cast<uintptr_t>(&iniSearchFile));
  if (file.empty()) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&iniSearchFile), &info) || !info.dli_fname) return {};
    file = info.dli_fname;
  }
  std::error_code ec;
  // Resolving links gives the directory where the library really lies, not that of a link to it. A
  // path that no longer exists gives an empty result.
  fs::path path = fs::canonical(file, ec);
  return ec ? std::string() : path.parent_path().string();
}

// A readable file of `dir` whose name equals `name` without case.
std::optional<std::string> findInDirectory(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::string entry = e.path().filename().string();
    if (!ini::equal_nocase(entry, name) || !e.is_regular_file(ec)) continue;
    std::string path = dir.empty() ? "./" + entry : dir + "/" + entry;
    // An unreadable match does not end the scan, since another entry may differ from it only in
    // case.
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return std::nullopt;
}

void saveName(const std::string& name) { savedFileName = name.substr(0, kIniNameSize - 1); }

int chooseNamedFile(std::string name, IniHive baseHive) {
  // Registry paths use backslashes, so the key lookup needs this form; the separators are turned
  // back before the name is used as a file.
  std::replace(name.begin(), name.end(), '/', '\\');
  if (baseHive != kHiveIni) {
    if (iniFindRegistryKey(name.c_str(), nullptr, nullptr, baseHive)) {
      settingsFileName = name;
      saveName(name);
      return 1;
    }
    // A hive asked for by name is binding: without a key there the choice fails and no file is
    // tried.
    if (baseHive != kHiveNone) {
      msgn(kMsgIniNoKey, {regHiveName(baseHive), name.c_str()});
      return 0;
    }
  }
  if (splitName(name).second.empty()) name += ".ini";
  std::replace(name.begin(), name.end(), '\\', '/');
  // Opening the file proves that it can be read. The full path is stored afterwards so that a
  // later change of directory does not affect reads.
  std::ifstream probe(name);
  std::error_code ec;
  fs::path full = probe ? fs::canonical(name, ec) : fs::path();
  if (!probe || ec) {
    settingsFileName = name;
    msgn(kMsgIniNoFile, {name.c_str()});
    return 0;
  }
  settingsFileName = full.string().substr(0, kIniNameSize - 1);
  return 1;
}

}  // namespace

IniHive regHiveFromName(const char* name) {
  std::string_view text = name ? std::string_view(name).substr(0, kIniNameSize) : "";
  if (ini::equal_nocase(text, "INI")) return kHiveIni;
  for (const HiveName& h : kHiveNames)
    if (ini::equal_nocase(text, h.name)) return h.hive;
  return kHiveNone;
}

IniHive iniBaseKeyHive() {
  const StartupParams& p = drargs();
  if (!p.baseKeyGiven) return kHiveNone;
  IniHive hive = regHiveFromName(p.baseKey.c_str());
  // regHiveFromName returns 0 for unknown text, but here 0 already means that no hive was given
  // and both are searched, so unknown text needs its own value.
  return hive == kHiveNone ? kHiveInvalid : hive;
}

const char* regHiveName(IniHive hive) {
  for (const HiveName& h : kHiveNames)
    if (h.hive == hive) return h.name;
  return "HKEY_CURRENT_USER";
}

const std::string& iniSettingsFileName() { return settingsFileName; }
const std::string& iniSavedFileName() { return savedFileName; }

// The result is the key's length + 1, so a found key is never 0. Callers that only need to know
// whether a key exists pass null for both outputs.
size_t iniFindRegistryKey(const char* fileName, std::string* keyOut, IniHive* hiveOut, IniHive hive) {
  if (!fileName || hive == kHiveIni || hive == kHiveInvalid) return 0;
  std::string name = fileName;
  bool standard = isDefaultName(name);
  auto found = [&](const std::string& key, IniHive where) {
    if (keyOut) *keyOut = key;
    if (hiveOut) *hiveOut = where;
    return key.size() + 1;
  };
  // In a chosen hive exactly one key is tested: the standard key for the default name, else the
  // name itself as a key path.
  if (hive != kHiveNone && hive != kHiveSearched) {
    std::string key = standard ? standardKey(hive) : name;
    auto scope = hiveScope(hive);
    return scope && reg::key_exists(*scope, key) ? found(key, hive) : 0;
  }
  std::string base = splitName(name).first;
  std::string release = std::string(rtRelease().settingsKey) + "\\";
  std::vector<std::string> candidates;
  if (standard)
    candidates = {rtRelease().settingsKey};
  else
    candidates = {name, release + name, "SOFTWARE\\" + name, base, release + base, "SOFTWARE\\" + base};
  // All candidates are tried in the user scope before the machine scope, so a user's key wins even
  // when it matches a later candidate.
  for (reg::Scope scope : {reg::Scope::User, reg::Scope::Machine})
    for (const std::string& key : candidates)
      if (reg::key_exists(scope, key)) return found(key, kHiveSearched);
  return 0;
}

int iniReadValue(const char* fileName, const char* section, const char* name, char* out,
                 size_t size, IniHive hive) {
  if (!out || size == 0) return 0;
  const std::string file = fileName ? fileName : settingsFileName;
  std::string key;
  IniHive where = kHiveNone;
  if (!iniFindRegistryKey(file.c_str(), &key, &where, hive)) return readFile(file, section, name, out, size);
  // Clearing first means that a value missing from the key leaves an empty text, not the buffer's
  // old content.
  std::memset(out, 0, size);
  std::vector<reg::Scope> scopes;
  if (where == kHiveSearched)
    scopes = {reg::Scope::User, reg::Scope::Machine};
  else if (auto scope = hiveScope(where))
    scopes = {*scope};
  // After a search, both scopes are asked for the same key. A value missing in the user scope is
  // therefore still found in the machine scope, but a list comes from the first scope that has the
  // key.
  for (reg::Scope scope : scopes) {
    if (auto text = readKey(scope, key, section, name, size)) {
      copyOut(*text, out, size);
      return 1;
    }
  }
  return 0;
}

int iniSearchFile(const char* name, char* out, size_t size) {
  if (!name || !*name) return 0;
  std::vector<std::string> places = {""};
  places.push_back(fs::path(reg::scope_file(reg::Scope::Machine)).parent_path().string());
  places.push_back(moduleDirectory());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) places.emplace_back(dir);
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
  }
  for (const std::string& dir : places) {
    // An empty place means the current directory only at the front; elsewhere it is a directory
    // that could not be determined. The addresses tell the two apart.
    if (dir.empty() && &dir != &places.front()) continue;
    if (auto path = findInDirectory(dir, name)) {
      // A path that does not fit with its terminator ends the search with 0, as a shortened path
      // would name another file.
      if (path->size() >= size) return 0;
      copyOut(*path, out, size);
      return 1;
    }
  }
  return 0;
}

int iniLocateFile() {
  const StartupParams& p = drargs();
  IniHive baseHive = iniBaseKeyHive();
  settingsFileName.clear();
  if (baseHive == kHiveInvalid) {
    msgn(kMsgIniBadBaseKey, {p.baseKey.c_str()});
    return 0;
  }
  savedFileName = p.iniName.substr(0, std::min(p.iniName.size(), kIniNameSize - 1));
  const std::vector<std::string>& wa = p.wrapperArgs;
  // The wrapper arguments count only when no name was given directly. The bound i + 1 ignores a
  // final "-name" without a value.
  for (size_t i = 0; savedFileName.empty() && i + 1 < wa.size(); ++i)
    if (wa[i] == "-name") saveName(wa[i + 1]);
  if (!savedFileName.empty()) return chooseNamedFile(savedFileName, baseHive);

  if (baseHive != kHiveIni && iniFindRegistryKey(kIniDefaultName, nullptr, nullptr, baseHive)) {
    settingsFileName = kIniDefaultName;
    saveName(kIniDefaultName);
    return 1;
  }
  // As with a named file, an explicit hive without the key ends here; only no hive or "INI" goes
  // on to the file search.
  if (baseHive != kHiveNone && baseHive != kHiveIni) {
    msgn(kMsgIniNoKey, {regHiveName(baseHive), rtRelease().settingsKey});
    return 0;
  }
  std::array<char, kIniNameSize> found{};
  if (iniSearchFile(kIniDefaultName, found.data(), found.size())) {
    settingsFileName = found.data();
    saveName(settingsFileName);
    return 1;
  }
  // The default name stays set despite the failure, so later reads still have a file name to work
  // with.
  settingsFileName = kIniDefaultName;
  msgn(kMsgIniNoFile, {kIniDefaultName});
  return 0;
}

// Absent and empty settings both give null, which lets callers fall back to another source with
// one test. The base hive is worked out again on each call and must match the one used at
// start-up.
std::unique_ptr<std::string> iniGetStartup(const char* name) {
  auto buffer = std::make_unique<std::array<char, kIniValueSize>>();
  if (!iniReadValue(nullptr, "Startup", name, buffer->data(), buffer->size(), iniBaseKeyHive()) ||
      (*buffer)[0] == '\0')
    return nullptr;
  return std::make_unique<std::string>(buffer->data());
}
