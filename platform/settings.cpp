#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/process.h"

namespace kv::platform::registry {

namespace {

struct Value {
  std::string name;
  std::string data;
};

struct Section {
  std::string key;  // normalised
  std::vector<Value> values;
};

using Document = std::vector<Section>;

// Serialises writers within the process; readers see either the old or the
// new file because writes replace it by rename.
std::mutex write_mutex;

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

std::string unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

bool needs_quotes(std::string_view s) {
  return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' ||
                        s.back() == '\t' || s.front() == '"');
}

Document parse(std::istream& in) {
  Document doc;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      doc.push_back({normalise_key(text.substr(1, text.size() - 2)), {}});
      continue;
    }
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || doc.empty()) continue;
    doc.back().values.push_back({std::string(trim(text.substr(0, eq))), unquote(trim(text.substr(eq + 1)))});
  }
  return doc;
}

Document load(Scope scope) {
  std::ifstream in(scope_file(scope));
  if (!in) return {};
  return parse(in);
}

// Later sections of the same key add to (and override) earlier ones, as if
// the file had named the key once.
const Value* find_value(const Document& doc, std::string_view key, std::string_view name) {
  const Value* found = nullptr;
  for (const Section& s : doc) {
    if (!equal_nocase(s.key, key)) continue;
    for (const Value& v : s.values)
      if (equal_nocase(v.name, name)) found = &v;
  }
  return found;
}

bool save(Scope scope, const Document& doc) {
  namespace fs = std::filesystem;
  fs::path path = scope_file(scope);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp" + std::to_string(process_id());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    for (const Section& s : doc) {
      out << '[' << s.key << "]\n";
      for (const Value& v : s.values)
        out << v.name << '=' << (needs_quotes(v.data) ? '"' + v.data + '"' : v.data) << '\n';
      out << '\n';
    }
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
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string scope_file(Scope scope) {
  const char* override_var = scope == Scope::User ? "KV_REGISTRY_USER" : "KV_REGISTRY_MACHINE";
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
  if (auto user = read(Scope::User, key, value)) return user;
  return read(Scope::Machine, key, value);
}

bool key_exists(Scope scope, std::string_view key) {
  std::string wanted = normalise_key(key);
  Document doc = load(scope);
  return std::any_of(doc.begin(), doc.end(), [&](const Section& s) {
    return equal_nocase(s.key, wanted) ||
           (s.key.size() > wanted.size() && s.key[wanted.size()] == '\\' &&
            equal_nocase(std::string_view(s.key).substr(0, wanted.size()), wanted));
  });
}

std::vector<std::string> value_names(Scope scope, std::string_view key) {
  std::string wanted = normalise_key(key);
  std::vector<std::string> names;
  for (const Section& s : load(scope)) {
    if (!equal_nocase(s.key, wanted)) continue;
    for (const Value& v : s.values) {
      bool seen = std::any_of(names.begin(), names.end(),
                              [&](const std::string& n) { return equal_nocase(n, v.name); });
      if (!seen) names.push_back(v.name);
    }
  }
  return names;
}

std::vector<std::string> subkeys(Scope scope, std::string_view key) {
  std::string parent = normalise_key(key);
  std::vector<std::string> names;
  for (const Section& s : load(scope)) {
    std::string_view k = s.key;
    if (!parent.empty()) {
      if (k.size() <= parent.size() + 1 || k[parent.size()] != '\\' ||
          !equal_nocase(k.substr(0, parent.size()), parent))
        continue;
      k.remove_prefix(parent.size() + 1);
    }
    std::string child(k.substr(0, k.find('\\')));
    if (child.empty()) continue;
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return equal_nocase(n, child); });
    if (!seen) names.push_back(child);
  }
  return names;
}

bool write(Scope scope, std::string_view key, std::string_view value, std::string_view data) {
  std::lock_guard guard(write_mutex);
  std::string wanted = normalise_key(key);
  Document doc = load(scope);
  Value* target = const_cast<Value*>(find_value(doc, wanted, value));
  if (target) {
    target->data = data;
  } else {
    auto section = std::find_if(doc.begin(), doc.end(),
                                [&](const Section& s) { return equal_nocase(s.key, wanted); });
    if (section == doc.end()) section = doc.insert(doc.end(), Section{wanted, {}});
    section->values.push_back({std::string(value), std::string(data)});
  }
  return save(scope, doc);
}

bool remove_value(Scope scope, std::string_view key, std::string_view value) {
  std::lock_guard guard(write_mutex);
  std::string wanted = normalise_key(key);
  Document doc = load(scope);
  bool removed = false;
  for (Section& s : doc) {
    if (!equal_nocase(s.key, wanted)) continue;
    auto end = std::remove_if(s.values.begin(), s.values.end(),
                              [&](const Value& v) { return equal_nocase(v.name, value); });
    removed = removed || end != s.values.end();
    s.values.erase(end, s.values.end());
  }
  return removed && save(scope, doc);
}

}  // namespace kv::platform::registry
