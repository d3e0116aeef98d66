#include "platform/esql92/sql_text.h"

#include <cctype>

namespace esql92 {
namespace {

bool ident_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Index just past a quoted run that starts at `i` (the opening quote);
// `backslash` lets a backslash escape the next character (E'...').
size_t skip_quoted(std::string_view t, size_t i, char quote, bool backslash) {
  for (++i; i < t.size(); ++i) {
    if (backslash && t[i] == '\\') { ++i; continue; }
    if (t[i] == quote) {
      if (i + 1 < t.size() && t[i + 1] == quote) { ++i; continue; }
      return i + 1;
    }
  }
  return t.size();
}

size_t skip_block_comment(std::string_view t, size_t i) {
  int depth = 0;
  while (i < t.size()) {
    if (t.compare(i, 2, "/*") == 0) { ++depth; i += 2; }
    else if (t.compare(i, 2, "*/") == 0) { i += 2; if (--depth == 0) return i; }
    else ++i;
  }
  return t.size();
}

// A dollar quote "$tag$" starting at i: its length, or 0 when there is none
// ("$1" is a positional parameter).
size_t dollar_tag(std::string_view t, size_t i) {
  size_t j = i + 1;
  if (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) return 0;
  while (j < t.size() && ident_char(t[j])) ++j;
  return j < t.size() && t[j] == '$' ? j - i + 1 : 0;
}

}  // namespace

SqlText scan_sql(std::string_view t) {
  SqlText out;
  bool statement_ended = false;
  size_t i = 0;
  auto copy = [&](size_t from, size_t to) { out.sql.append(t.substr(from, to - from)); };
  while (i < t.size()) {
    char c = t[i];
    size_t start = i;
    if (c == '\'' ) {
      bool escape = i > 0 && (t[i - 1] == 'E' || t[i - 1] == 'e') && (i < 2 || !ident_char(t[i - 2]));
      i = skip_quoted(t, i, '\'', escape);
    } else if (c == '"') {
      i = skip_quoted(t, i, '"', false);
    } else if (t.compare(i, 2, "--") == 0) {
      size_t nl = t.find('\n', i);
      i = nl == std::string_view::npos ? t.size() : nl;
      copy(start, i);
      continue;  // a comment is not content
    } else if (t.compare(i, 2, "/*") == 0) {
      i = skip_block_comment(t, i);
      copy(start, i);
      continue;
    } else if (c == '$' && dollar_tag(t, i) > 0) {
      size_t len = dollar_tag(t, i);
      size_t end = t.find(t.substr(i, len), i + len);
      i = end == std::string_view::npos ? t.size() : end + len;
    } else if (c == '?') {
      out.sql += "$" + std::to_string(++out.markers);
      ++i;
      if (statement_ended) out.several = true;
      continue;
    } else if (c == ';') {
      statement_ended = true;
      ++i;
      copy(start, i);
      continue;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      copy(start, i);
      continue;
    } else if (ident_char(c)) {
      while (i < t.size() && ident_char(t[i])) ++i;
      if (out.keyword.empty() && !statement_ended)
        for (char k : t.substr(start, i - start)) out.keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
    } else {
      ++i;
    }
    if (statement_ended) out.several = true;
    copy(start, i);
  }
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out + "\"";
}

}  // namespace esql92
