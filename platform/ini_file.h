// INI-format text files: "[section]" lines, "name=value" lines below them,
// comments starting with ';' or '#'.
//
// Section and value names compare without regard to case; names and values
// are trimmed of blanks (a carriage return counts as one), and a value written
// between double quotes keeps its blanks. A line that is not a complete
// section header or a "name=value" pair is skipped, so a damaged file reads as
// the values it still holds. Shared by the registry emulation and the runtime's
// settings file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform::ini {

struct Entry {
  std::string name;
  std::string data;
  bool quoted = false;  // written between double quotes
};

struct Section {
  std::string name;
  std::vector<Entry> entries;
};

// Sections in file order; a name may appear in several sections.
using Document = std::vector<Section>;

bool equal_nocase(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);

Document parse(std::string_view text);
// nullopt when the file cannot be opened for reading.
std::optional<Document> load(const std::string& path);

// Later sections of the same name add to (and override) earlier ones, as if
// the file had named the section once.
const Entry* find(const Document& doc, std::string_view section, std::string_view name);
// Each name once, in file order, with its first spelling.
std::vector<std::string> section_names(const Document& doc);
std::vector<std::string> value_names(const Document& doc, std::string_view section);

// The profile reader over a file, in the classic form: with a section and a
// name, the value (else `fallback`) copied into `out`; without a name, the
// section's value names; without a section, all section names. A list is
// written as names each followed by a NUL, closed by a second NUL. At most
// `size` bytes are written and the result is always terminated; a name that
// does not fit whole is left out. Returns the bytes written before the final
// NUL (a list's last separator not counted); 0 when `size` is 0.
size_t get_string(const std::string& path, const char* section, const char* name,
                  std::string_view fallback, char* out, size_t size);

}  // namespace kv::platform::ini
