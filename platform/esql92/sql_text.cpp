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
// ("$1" is a positional parameter, "a$b$" a name with dollars).
size_t dollar_tag(std::string_view t, size_t i) {
  if (i > 0 && ident_char(t[i - 1])) return 0;
  size_t j = i + 1;
  if (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) return 0;
  while (j < t.size() && ident_char(t[j])) ++j;
  return j < t.size() && t[j] == '$' ? j - i + 1 : 0;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

size_t skip_blanks(std::string_view t, size_t i) {
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

// The server's type for a CONVERT target, or null for a name that is none.
const char* cast_type(std::string_view name) {
  static const std::pair<std::string_view, const char*> types[] = {
      {"SQL_BIGINT", "bigint"},     {"SQL_BINARY", "bytea"},        {"SQL_BIT", "boolean"},
      {"SQL_CHAR", "varchar"},      {"SQL_DATE", "date"},           {"SQL_DECIMAL", "numeric"},
      {"SQL_DOUBLE", "double precision"}, {"SQL_FLOAT", "double precision"}, {"SQL_INTEGER", "integer"},
      {"SQL_LONGVARBINARY", "bytea"}, {"SQL_LONGVARCHAR", "text"},  {"SQL_NUMERIC", "numeric"},
      {"SQL_REAL", "real"},         {"SQL_SMALLINT", "smallint"},   {"SQL_TIME", "time"},
      {"SQL_TIMESTAMP", "timestamp"}, {"SQL_TINYINT", "smallint"},  {"SQL_VARBINARY", "bytea"},
      {"SQL_VARCHAR", "varchar"},
  };
  for (const auto& [from, to] : types)
    if (same_word(name, from)) return to;
  return nullptr;
}

// Index of the parenthesis that closes the one before `i`, skipping quoted
// text; npos when it is missing.
size_t closing_parenthesis(std::string_view t, size_t i) {
  int depth = 1;
  while (i < t.size()) {
    char c = t[i];
    if (size_t run = quoted_run(t, i); run > 0) { i += run; continue; }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
    ++i;
  }
  return std::string_view::npos;
}

// Index of the next character after the words written for a dialect form
// that starts at word [start, end), or 0 when the word starts none.
size_t dialect_form(std::string_view t, size_t start, size_t end, std::string& out) {
  size_t open = skip_blanks(t, end);
  if (open >= t.size() || t[open] != '(') return 0;
  if (start > 0 && t[start - 1] == '.') return 0;  // a qualified name is the user's own
  std::string_view word = t.substr(start, end - start);
  if (same_word(word, "user")) {
    size_t close = skip_blanks(t, open + 1);
    if (close >= t.size() || t[close] != ')') return 0;
    out += "CURRENT_USER";
    return close + 1;
  }
  if (!same_word(word, "convert")) return 0;
  size_t type_start = skip_blanks(t, open + 1), type_end = type_start;
  while (type_end < t.size() && ident_char(t[type_end])) ++type_end;
  const char* type = cast_type(t.substr(type_start, type_end - type_start));
  size_t comma = skip_blanks(t, type_end);
  if (!type || comma >= t.size() || t[comma] != ',') return 0;
  size_t close = closing_parenthesis(t, comma + 1);
  if (close == std::string_view::npos) return 0;
  out += "CAST(" + server_dialect(t.substr(comma + 1, close - comma - 1)) + " AS " + type + ")";
  return close + 1;
}

}  // namespace

size_t quoted_run(std::string_view t, size_t i, bool backslash_escapes) {
  if (i >= t.size()) return 0;
  const char c = t[i];
  size_t end = 0;
  if (c == '\'') {
    // E'...' always takes backslash escapes; a plain literal when the
    // server's strings are not standard conforming.
    bool escape_form = i > 0 && (t[i - 1] == 'E' || t[i - 1] == 'e') && (i < 2 || !ident_char(t[i - 2]));
    end = skip_quoted(t, i, '\'', backslash_escapes || escape_form);
  } else if (c == '"') {
    end = skip_quoted(t, i, '"', false);
  } else if (t.compare(i, 2, "--") == 0) {
    size_t nl = t.find('\n', i);
    end = nl == std::string_view::npos ? t.size() : nl;
  } else if (t.compare(i, 2, "/*") == 0) {
    end = skip_block_comment(t, i);
  } else if (size_t len = c == '$' ? dollar_tag(t, i) : 0; len > 0) {
    size_t close = t.find(t.substr(i, len), i + len);
    end = close == std::string_view::npos ? t.size() : close + len;
  }
  return end > i ? end - i : 0;
}

std::string server_dialect(std::string_view t, bool backslash_escapes) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    size_t start = i;
    char c = t[i];
    if (size_t run = quoted_run(t, i, backslash_escapes); run > 0) {
      i += run;
    } else if (ident_char(c)) {
      while (i < t.size() && ident_char(t[i])) ++i;
      bool word_start = start == 0 || !ident_char(t[start - 1]);
      if (size_t next = word_start ? dialect_form(t, start, i, out) : 0; next != 0) {
        i = next;
        continue;
      }
    } else {
      ++i;
    }
    out.append(t.substr(start, i - start));
  }
  return out;
}

namespace {
bool modifying_word(std::string_view word) {
  for (std::string_view w : {"INSERT", "UPDATE", "DELETE", "MERGE"})
    if (same_word(word, w)) return true;
  return false;
}
}  // namespace

SqlText scan_sql(std::string_view text, bool backslash_escapes) {
  const std::string dialect = server_dialect(text, backslash_escapes);
  std::string_view t = dialect;
  SqlText out;
  bool statement_ended = false;
  char last = 0;  // the last character of content before the current token
  bool statement_start = true;  // no content yet in the current statement
  bool copying = false;         // the current statement is a COPY
  size_t i = 0;
  auto copy = [&](size_t from, size_t to) { out.sql.append(t.substr(from, to - from)); };
  while (i < t.size()) {
    char c = t[i];
    size_t start = i;
    if (size_t run = quoted_run(t, i, backslash_escapes); run > 0) {
      i += run;
      if (t.compare(start, 2, "--") == 0 || t.compare(start, 2, "/*") == 0) {
        copy(start, i);
        continue;  // a comment is not content
      }
    } else if (c == '?') {
      out.sql.append("$").append(std::to_string(++out.markers));
      ++i;
      if (statement_ended) out.several = true;
      continue;
    } else if (c == ';') {
      if (!statement_ended) out.first_end = out.sql.size();
      statement_ended = true;
      statement_start = true;
      copying = false;
      ++i;
      copy(start, i);
      continue;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      copy(start, i);
      continue;
    } else if (ident_char(c)) {
      while (i < t.size() && ident_char(t[i])) ++i;
      const std::string_view word = t.substr(start, i - start);
      if ((last == '(' || last == ')') && modifying_word(word)) out.modifies = true;
      if (statement_start) copying = same_word(word, "COPY");
      else if (copying && (same_word(word, "STDIN") || same_word(word, "STDOUT"))) out.client_copy = true;
      if (out.keyword.empty() && !statement_ended)
        for (char k : t.substr(start, i - start)) out.keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
    } else {
      ++i;
    }
    if (statement_ended) out.several = true;
    statement_start = false;
    last = t[i - 1];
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
