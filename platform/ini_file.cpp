/*
 * Reads INI text into an ordered list of sections and answers lookups over it. parse keeps
 * sections and entries as they occur, repeats included; merging happens at lookup, where find lets
 * the last match win and the name lists keep the first spelling. get_string joins the steps: it
 * loads the file afresh on each call, then copies one value or a name list into the caller's
 * buffer.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kv::platform::ini {

namespace {

// Needs two characters, so a lone quote stays as data. Only the outer pair is removed; quotes
// inside are kept.
std::string unquote(std::string_view s, bool& quoted) {
  quoted = s.size() >= 2 && s.front() == '"' && s.back() == '"';
  if (quoted) return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  bool seen = std::any_of(names.begin(), names.end(),
                          [&](const std::string& n) { return equal_nocase(n, name); });
  if (!seen) names.push_back(name);
}

// `size` must be at least 1, or size - 1 would wrap; get_string makes sure of it.
size_t copy_text(std::string_view text, char* out, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

// Names each followed by a NUL and a final NUL; a name that would leave no
// room for the closing NUL is dropped with all after it.
size_t copy_list(const std::vector<std::string>& names, char* out, size_t size) {
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  size_t used = 0;
  for (const std::string& n : names) {
    // The 2 stands for the name's own NUL and the closing one. "a" and "bc" need 6 bytes and
    // return 4; with 5 bytes only "a" is written and 1 returned.
    if (used + n.size() + 2 > size) break;
    std::memcpy(out + used, n.c_str(), n.size() + 1);
    used += n.size() + 1;
  }
  out[used] = '\0';
  // An empty list still ends in two NULs; the size check at the top leaves room for both.
  if (used == 0) out[1] = '\0';
  return used == 0 ? 0 : used - 1;
}

}  // namespace

// Folds only the ASCII letters, independent of the locale; bytes of other characters must match
// exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

// The result is a view into `s` and lives no longer than its text.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

Document parse(std::string_view text) {
  Document doc;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() == ']') doc.push_back({std::string(trim(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    size_t eq = line.find('=');
    // Values ahead of the first section header have no section to join and are skipped.
    if (eq == std::string_view::npos || doc.empty()) continue;
    Entry entry{std::string(trim(line.substr(0, eq))), {}, false};
    // Trimming comes before unquoting, so blanks inside the quotes survive. The first '=' splits
    // the line: "a=b=c" gives the data "b=c".
    entry.data = unquote(trim(line.substr(eq + 1)), entry.quoted);
    doc.back().entries.push_back(std::move(entry));
  }
  return doc;
}

std::optional<Document> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(text);
}

// The search runs to the end instead of stopping at a match, so the last one wins. The pointer
// refers into `doc` and is valid only while that is alive and unchanged.
const Entry* find(const Document& doc, std::string_view section, std::string_view name) {
  const Entry* found = nullptr;
  for (const Section& s : doc) {
    if (!equal_nocase(s.name, section)) continue;
    for (const Entry& e : s.entries)
      if (equal_nocase(e.name, name)) found = &e;
  }
  return found;
}

std::vector<std::string> section_names(const Document& doc) {
  std::vector<std::string> names;
  for (const Section& s : doc) add_once(names, s.name);
  return names;
}

std::vector<std::string> value_names(const Document& doc, std::string_view section) {
  std::vector<std::string> names;
  for (const Section& s : doc)
    if (equal_nocase(s.name, section))
      for (const Entry& e : s.entries) add_once(names, e.name);
  return names;
}

size_t get_string(const std::string& path, const char* section, const char* name,
                  std::string_view fallback, char* out, size_t size) {
  if (size == 0 || out == nullptr) return 0;
  // A file that cannot be opened counts as an empty one, giving the fallback or an empty list.
  Document doc = load(path).value_or(Document{});
  if (section == nullptr) return copy_list(section_names(doc), out, size);
  if (name == nullptr) return copy_list(value_names(doc, section), out, size);
  const Entry* entry = find(doc, section, name);
  return copy_text(entry ? std::string_view(entry->data) : fallback, out, size);
}

}  // namespace kv::platform::ini
