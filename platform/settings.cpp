/*
 * Keeps registry-style settings in one INI file per scope. Nothing is cached: a call that looks at
 * or changes keys loads the whole file into a document, gives its key paths one spelling and
 * searches there. A change edits that document under write_mutex and saves it through a temporary
 * file and a rename. Whether a value counts as 32-bit follows from its text and its quoted flag,
 * which write sets so that strings stay strings.
 */
#include "platform/settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/ini_file.h"
#include "platform/process.h"

namespace kv::platform::registry {

namespace {

using ini::Document;
using ini::Section;
using Value = ini::Entry;
using ini::equal_nocase;
using ini::trim;

// Serialises writers within the process; readers see either the old or the
// new file because writes replace it by rename.
std::mutex write_mutex;

// The value of "dword:" and exactly eight hex digits, as exported registry
// files write a 32-bit value.
std::optional<uint32_t> dword_text(std::string_view text) {
  constexpr std::string_view prefix = "dword:";
  // Needs 14 characters in all: "dword:0000001f" gives 31, while "dword:1f" stays text.
  if (text.size() != prefix.size() + 8 || !equal_nocase(text.substr(0, prefix.size()), prefix))
    return std::nullopt;
  uint32_t value = 0;
  for (char c : text.substr(prefix.size())) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

struct HiveEntry {
  Hive hive;
  const char* name;
  std::optional<Scope> scope;
};

// The user and machine scopes are the two hives that hold keys; the others
// are known names only.
constexpr HiveEntry kHives[] = {
    {Hive::CurrentUser, "HKEY_CURRENT_USER", Scope::User},
    {Hive::LocalMachine, "HKEY_LOCAL_MACHINE", Scope::Machine},
    {Hive::Users, "HKEY_USERS", std::nullopt},
    {Hive::ClassesRoot, "HKEY_CLASSES_ROOT", std::nullopt},
    {Hive::CurrentConfig, "HKEY_CURRENT_CONFIG", std::nullopt},
    {Hive::DynData, "HKEY_DYN_DATA", std::nullopt},
};

const HiveEntry& hive_entry(Hive hive) {
  for (const HiveEntry& e : kHives)
    if (e.hive == hive) return e;
  return kHives[0];
}

bool needs_quotes(std::string_view s) {
  return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' ||
                        s.back() == '\t' || s.front() == '"');
}

// Sections are keys: their names are held in the canonical key spelling.
Document load(Scope scope) {
  Document doc = ini::load(scope_file(scope)).value_or(Document{});
  // Lookups pass a normalised key, so a section written as [A/B/] must become A\B to be found; the
  // next save writes that spelling back.
  for (Section& s : doc) s.name = normalise_key(s.name);
  return doc;
}

const Value* find_value(const Document& doc, std::string_view key, std::string_view name) {
  return ini::find(doc, key, name);
}

bool save(Scope scope, const Document& doc) {
  namespace fs = std::filesystem;
  fs::path path = scope_file(scope);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  // The temporary file sits beside the target, so the rename stays within one directory; the
  // process id keeps two processes from sharing it.
  temp += ".tmp" + std::to_string(process_id());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    for (const Section& s : doc) {
      out << '[' << s.name << "]\n";
      for (const Value& v : s.entries)
        out << v.name << '=' << (v.quoted || needs_quotes(v.data) ? '"' + v.data + '"' : v.data)
            << '\n';
      out << '\n';
    }
    // Errors held back by buffering show at the flush; returning here leaves the old file in
    // place.
    if (!out.flush()) return false;
  }
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace

std::string normalise_key(std::string_view key) {
  std::string out;
  for (char c : trim(key)) {
    if (c == '/' || c == '\\') {
      if (!out.empty() && out.back() != '\\') out.push_back('\\');
    } else {
      out.push_back(c);
    }
  }
  // Runs of separators were collapsed above, so at most one is left at the end: "/A//B\" gives
  // "A\B".
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string scope_file(Scope scope) {
  const char* override_var = scope == Scope::User ? "KV_REGISTRY_USER" : "KV_REGISTRY_MACHINE";
  // An override set to an empty text counts as unset.
  if (const char* file = std::getenv(override_var); file && *file) return file;
  if (scope == Scope::Machine) return "/etc/kestrova/registry.ini";
  std::string home = home_dir();
  return (home.empty() ? std::string(".") : home) + "/.config/kestrova/registry.ini";
}

std::optional<std::string> read(Scope scope, std::string_view key, std::string_view value) {
  Document doc = load(scope);
  const Value* v = find_value(doc, normalise_key(key), value);
  if (!v) return std::nullopt;
  return v->data;
}

std::optional<std::string> read(std::string_view key, std::string_view value) {
  // An empty user value still hides the machine's, as only absence falls through.
  if (auto user = read(Scope::User, key, value)) return user;
  return read(Scope::Machine, key, value);
}

std::optional<TypedValue> read_typed(Scope scope, std::string_view key, std::string_view value) {
  Document doc = load(scope);
  const Value* v = find_value(doc, normalise_key(key), value);
  if (!v) return std::nullopt;
  // Quotes mark plain text, so a quoted "dword:00000001" stays a string.
  if (!v->quoted)
    if (auto dword = dword_text(v->data)) return TypedValue{ValueType::Dword, v->data, *dword};
  return TypedValue{ValueType::String, v->data, 0};
}

std::optional<Hive> hive_from_name(std::string_view name) {
  for (const HiveEntry& e : kHives)
    if (equal_nocase(e.name, name)) return e.hive;
  return std::nullopt;
}

const char* hive_name(Hive hive) { return hive_entry(hive).name; }

std::optional<Scope> hive_scope(Hive hive) { return hive_entry(hive).scope; }

bool key_exists(Scope scope, std::string_view key) {
  std::string wanted = normalise_key(key);
  Document doc = load(scope);
  // A key also exists when only a deeper one has a section: [A\B\C] makes A\B exist. Requiring '\'
  // right after the prefix keeps [A\Bc] from matching A\B.
  return std::any_of(doc.begin(), doc.end(), [&](const Section& s) {
    return equal_nocase(s.name, wanted) ||
           (s.name.size() > wanted.size() && s.name[wanted.size()] == '\\' &&
            equal_nocase(std::string_view(s.name).substr(0, wanted.size()), wanted));
  });
}

std::vector<std::string> value_names(Scope scope, std::string_view key) {
  return ini::value_names(load(scope), normalise_key(key));
}

std::vector<std::string> subkeys(Scope scope, std::string_view key) {
  std::string parent = normalise_key(key);
  std::vector<std::string> names;
  for (const Section& s : load(scope)) {
    std::string_view k = s.name;
    if (!parent.empty()) {
      // Skips the parent's own section and names that merely share its beginning. For parent A,
      // [A\B\C] is cut to B\C and gives the child B.
      if (k.size() <= parent.size() + 1 || k[parent.size()] != '\\' ||
          !equal_nocase(k.substr(0, parent.size()), parent))
        continue;
      k.remove_prefix(parent.size() + 1);
    }
    std::string child(k.substr(0, k.find('\\')));
    if (child.empty()) continue;
    // [A\B] and [a\b\C] both give the same child, so later ones are dropped and the first spelling
    // stays.
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return equal_nocase(n, child); });
    if (!seen) names.push_back(child);
  }
  return names;
}

bool write(Scope scope, std::string_view key, std::string_view value, std::string_view data) {
  // Held from load to save: two writers loading the same state would otherwise each save without
  // the other's change.
  std::lock_guard guard(write_mutex);
  std::string wanted = normalise_key(key);
  Document doc = load(scope);
  // The cast drops a const that only find_value's signature adds; doc itself is a modifiable
  // local.
  Value* target = const_cast<Value*>(find_value(doc, wanted, value));
  if (target) {
    target->data = data;
    // Data that reads as a 32-bit value is quoted, so read_typed gives back the string that was
    // written.
    target->quoted = dword_text(data).has_value();
  } else {
    auto section = std::find_if(doc.begin(), doc.end(),
                                [&](const Section& s) { return equal_nocase(s.name, wanted); });
    // insert may move the sections, so the iterator is taken from its result.
    if (section == doc.end()) section = doc.insert(doc.end(), Section{wanted, {}});
    section->entries.push_back({std::string(value), std::string(data), dword_text(data).has_value()});
  }
  return save(scope, doc);
}

bool remove_value(Scope scope, std::string_view key, std::string_view value) {
  std::lock_guard guard(write_mutex);
  std::string wanted = normalise_key(key);
  Document doc = load(scope);
  bool removed = false;
  for (Section& s : doc) {
    // The loop goes on after a match, so repeated sections of one key are covered too. A section
    // left without entries stays in the document.
    if (!equal_nocase(s.name, wanted)) continue;
    auto end = std::remove_if(s.entries.begin(), s.entries.end(),
                              [&](const Value& v) { return equal_nocase(v.name, value); });
    removed = removed || end != s.entries.end();
    s.entries.erase(end, s.entries.end());
  }
  // With nothing removed the file is left untouched.
  return removed && save(scope, doc);
}

}  // namespace kv::platform::registry
