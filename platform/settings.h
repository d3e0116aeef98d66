// Registry emulation: the drivers' settings kept the way a registry keeps
// them, in INI-style text files.
//
// A key is a path such as "SOFTWARE\Kestrova Software\kvsql92w\ODBC" ('\' or
// '/' between the parts); key and value names compare without regard to case;
// values are strings. Each scope is one file, whose sections are keys:
//
//   [SOFTWARE\Kestrova Software\kvsql92w\ODBC]
//   DebugFile=/tmp/kv$P.log
//
// The user scope lives in "$HOME/.config/kestrova/registry.ini" and the
// machine scope in "/etc/kestrova/registry.ini"; the environment variables
// KV_REGISTRY_USER and KV_REGISTRY_MACHINE name other files (tests use them).
// A value may be written between double quotes to keep leading or trailing
// blanks; lines starting with ';' or '#' are comments. A value written
// unquoted as "dword:" and eight hex digits (as exported registry files write
// it) is a 32-bit value, any other a string. The files are read by
// platform/ini_file.
//
// Of the registry's hive names, HKEY_CURRENT_USER is the user scope and
// HKEY_LOCAL_MACHINE the machine scope; the other hives are known names that
// hold no keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform::registry {

enum class Scope { User, Machine };

// The file that holds a scope.
std::string scope_file(Scope scope);

// One value of one scope; nullopt when the key or value is absent.
std::optional<std::string> read(Scope scope, std::string_view key, std::string_view value);
// The user scope first, then the machine scope.
std::optional<std::string> read(std::string_view key, std::string_view value);

enum class ValueType { String, Dword };

struct TypedValue {
  ValueType type;
  std::string text;    // as stored ("dword:ffffffff" for a 32-bit value)
  uint32_t dword = 0;  // the 32-bit value
};

// One value with its type; nullopt when the key or value is absent.
std::optional<TypedValue> read_typed(Scope scope, std::string_view key, std::string_view value);

enum class Hive { CurrentUser, LocalMachine, Users, ClassesRoot, CurrentConfig, DynData };

// The hive of a name such as "hkey_local_machine" (compared without case).
std::optional<Hive> hive_from_name(std::string_view name);
const char* hive_name(Hive hive);
// The scope that holds the hive's keys; nullopt for a hive that holds none.
std::optional<Scope> hive_scope(Hive hive);

bool key_exists(Scope scope, std::string_view key);
// Names of the values of a key, in file order, with their stored spelling.
std::vector<std::string> value_names(Scope scope, std::string_view key);
// Names of the keys directly below a key, each once, in file order.
std::vector<std::string> subkeys(Scope scope, std::string_view key);

// Sets a string value (creating the key and the file); false when the file cannot
// be written. The file is replaced atomically.
bool write(Scope scope, std::string_view key, std::string_view value, std::string_view data);
// Removes a value; true when it was there and the file was written.
bool remove_value(Scope scope, std::string_view key, std::string_view value);

// The canonical spelling of a key path: parts separated by one '\', no
// separator at either end. Exposed for tests.
std::string normalise_key(std::string_view key);

}  // namespace kv::platform::registry
