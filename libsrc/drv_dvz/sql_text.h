// Small text helpers of the two back ends' escape rewriters: white space,
// case-insensitive comparisons (ASCII letters only, whatever the host's
// locale), and the sorted name -> template tables that escape functions
// and CONVERT types are looked up in.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace sql_text {

inline bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string_view trim(std::string_view s) { return trim_right(trim_left(s)); }

inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The order the template tables are sorted and searched in.
constexpr bool less_nocase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
  return a.size() < b.size();
}

// A row of a name -> template table; "%" in a template stands for the
// argument list as written; an empty template means none.
struct EscapeTemplate {
  std::string_view name;
  std::string_view text;
};

template <size_t N>
constexpr bool sorted(const EscapeTemplate (&table)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (!less_nocase(table[i - 1].name, table[i].name)) return false;
  return true;
}

// Case-insensitive binary search of rows [first, last); null when absent.
inline const EscapeTemplate* lookup(const EscapeTemplate* first, const EscapeTemplate* last,
                                    std::string_view name) {
  const EscapeTemplate* found = std::lower_bound(
      first, last, name, [](const EscapeTemplate& row, std::string_view key) { return less_nocase(row.name, key); });
  return found != last && !less_nocase(name, found->name) ? found : nullptr;
}

template <size_t N>
const EscapeTemplate* lookup(const EscapeTemplate (&table)[N], std::string_view name) {
  return lookup(table, table + N, name);
}

// Appends a template with `value` in place of its "%" (without "%" the
// value is dropped).
inline void expand(std::string& out, std::string_view text, std::string_view value) {
  size_t mark = text.find('%');
  if (mark == std::string_view::npos) {
    out += text;
    return;
  }
  out.append(text.substr(0, mark)).append(value).append(text.substr(mark + 1));
}

}  // namespace sql_text
