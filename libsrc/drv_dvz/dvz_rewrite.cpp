/*
 * Translates a statement in one left-to-right scan. DVZ_TranslateSql calls DVZ_RewriteEscapes,
 * which copies quoted text, sends other plain characters through rewrite_plain and hands each
 * closed outermost escape to DVZ_TranslateEscape. That function first runs DVZ_RewriteEscapes on
 * the body, so nested escapes are done from the inside out, and then translate_body picks the
 * handler by the first word. A handler's false travels back to the scanner, which copies the
 * escape as written. The concurrency suffix, the classification and the ALTER TABLE changes follow
 * on the finished text.
 */
#include "drv_dvz/dvz_rewrite.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "drv_dvz/sql_text.h"
#include "odbc/error_table.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

constexpr char kModule[] = "p-sql";

using sql_text::is_space;
using sql_text::starts_with_nocase;
using sql_text::trim;
using sql_text::trim_left;
using sql_text::trim_right;

// The cast matters in these helpers: a negative char passed to the ctype functions is undefined
// behaviour.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The word at the start of s (after white space), ended by white space or
// the end of the text.
bool keyword_at(std::string_view s, std::string_view keyword) {
  s = trim_left(s);
  return starts_with_nocase(s, keyword) && (s.size() == keyword.size() || is_space(s[keyword.size()]));
}

// Length of the quoted run starting at s[0] (a quote): up to and including
// its closing quote, a doubled quote staying inside; the rest of the text
// when it is never closed.
size_t quoted_run(std::string_view s) {
  // The text must not be empty. For 'it''s' the doubled quote is stepped over and the result is 7.
  // A backslash has no special meaning, so '\' is a complete run of 3.
  const char quote = s[0];
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != quote) continue;
    if (i + 1 < s.size() && s[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// First case-insensitive occurrence of the pattern outside quoted runs, from
// `from` on.
size_t find_unquoted(std::string_view s, std::string_view pattern, size_t from = 0) {
  // Quote tracking starts afresh at `from`, so `from` must not lie inside a quoted run.
  for (size_t i = from; i < s.size();) {
    if (is_quote(s[i])) {
      i += quoted_run(s.substr(i));
      continue;
    }
    if (starts_with_nocase(s.substr(i), pattern)) return i;
    ++i;
  }
  return std::string_view::npos;
}

// Scans forward and keeps the last match, because whether a character is quoted can only be known
// from the left.
size_t rfind_unquoted(std::string_view s, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    if (is_quote(s[i])) {
      i += quoted_run(s.substr(i));
      continue;
    }
    if (s[i] == c) found = i;
    ++i;
  }
  return found;
}

// The ODBC scalar functions the compiler has, in its own spelling.
constexpr DvzPair kFunctions[] = {
    {"abs", "absolute%"},
    {"ascii", "asc%"},
    {"char", "chr%"},
    {"curdate", "today"},
    {"curtime", "string(time, \"HH:MM:SS\")"},
    {"dayofmonth", "day%"},
    {"dayofweek", "weekday%"},
    {"dbname", "dbname"},
    {"exp", "exp%"},
    {"lcase", "lc%"},
    {"left", "left%"},
    {"length", "length%"},
    {"locate", "index%"},
    {"log", "log%"},
    {"ltrim", "left-trim%"},
    {"mod", "mod%"},
    {"month", "month%"},
    {"now", "today"},
    {"pi", "3.14159265359879"},
    {"rand", "random"},
    {"repeat", "fill%"},
    {"replace", "replace%"},
    {"rtrim", "right-trim%"},
    {"sqrt", "sqrt%"},
    {"substring", "substring%"},
    {"ucase", "caps%"},
    {"username", "userid('dictdb')"},
    {"year", "year%"},
};
static_assert(std::size(kFunctions) == 28);

// CONVERT's target types; a type without a template leaves the value as it is.
constexpr DvzPair kConvertTypes[] = {
    {"SQL_BIGINT", "integer(%)"},  {"SQL_BINARY", {}},      {"SQL_BIT", {}},
    {"SQL_CHAR", "string(%)"},     {"SQL_DATE", {}},        {"SQL_DECIMAL", "decimal(%)"},
    {"SQL_DOUBLE", "decimal(%)"},  {"SQL_FLOAT", "decimal(%)"}, {"SQL_INTEGER", "integer(%)"},
    {"SQL_LONGVARBINARY", {}},     {"SQL_LONGVARCHAR", "string(%)"}, {"SQL_NUMERIC", "decimal(%)"},
    {"SQL_REAL", "decimal(%)"},    {"SQL_SMALLINT", "integer(%)"}, {"SQL_TIME", {}},
    {"SQL_TIMESTAMP", {}},         {"SQL_TINYINT", "integer(%)"}, {"SQL_VARBINARY", {}},
    {"SQL_VARCHAR", "string(%)"},
};
static_assert(std::size(kConvertTypes) == 19);

static_assert(sql_text::sorted(kFunctions) && sql_text::sorted(kConvertTypes), "the tables are binary-searched");

using sql_text::expand;

void log_unknown(std::string_view body) {
  // The view need not be terminated, so its length is passed as the precision.
  util_log(4, kModule, __LINE__, "unknown escape sequence %.*s", static_cast<int>(body.size()), body.data());
}

// The leading digits of a field as a number (0 when there are none).
unsigned leading_number(std::string_view field) {
  unsigned value = 0;
  field = trim_left(field);
  // The bound stops the number at nine digits, which keeps it within 32 bits.
  for (size_t i = 0; i < field.size() && is_digit(field[i]) && value < 100000000u; ++i)
    value = value * 10 + static_cast<unsigned>(field[i] - '0');
  return value;
}

// {d 'y-m-d'}, {dt ...} and {ts ...}: the date in month/day/year order as
// the compiler reads a date; a time part is dropped.
void date_literal(std::string_view text, std::string& out) {
  if (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  unsigned parts[3] = {0, 0, 0};
  // '2024-03-09 10:20:00' splits into 2024, 3 and 9, since the last field's digits end at the
  // blank. The output is 03\/09\/2024. A missing field counts as 0.
  for (unsigned& part : parts) {
    size_t end = text.find_first_of("-/");
    part = leading_number(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02u\\/%02u\\/%04u", parts[1], parts[2], parts[0]);
  out += buffer;
}

// CONVERT(expression, type); false when the arguments are malformed.
bool convert_function(std::string_view arguments, std::string& out) {
  std::string_view a = trim(arguments);
  if (a.size() < 2 || a.front() != '(' || a.back() != ')') return false;
  a = a.substr(1, a.size() - 2);
  // The type follows the last unquoted comma, so commas within the expression do no harm:
  // (substring(a,1,2), SQL_CHAR) splits before SQL_CHAR.
  size_t comma = rfind_unquoted(a, ',');
  if (comma == std::string_view::npos) return false;
  std::string_view expression = a.substr(0, comma);
  std::string_view type = trim(a.substr(comma + 1));
  if (type.empty()) return false;
  const DvzPair* row = sql_text::lookup(kConvertTypes, type);
  // A type that is not in the table is treated like one without a template: the bare expression is
  // written.
  if (row && !row->text.empty()) expand(out, row->text, expression);
  else out += expression;
  return true;
}

// {fn name(arguments)}.
bool function_escape(std::string_view call, std::string& out) {
  size_t n = 0;
  while (n < call.size() && is_alnum(call[n])) ++n;
  std::string_view name = call.substr(0, n), rest = call.substr(n);
  // CONVERT is handled apart because its template depends on the second argument, not on the
  // function name.
  if (name.size() == 7 && starts_with_nocase(name, "convert")) return convert_function(rest, out);
  if (const DvzPair* row = sql_text::lookup(kFunctions, name)) {
    out += ' ';
    // The rest still has its parentheses, which is why the function templates hold a bare % while
    // the CONVERT templates hold (%).
    expand(out, row->text, rest);
    return true;
  }
  util_log(4, kModule, __LINE__, "unknown escape function %.*s called", static_cast<int>(name.size()),
           name.data());
  // An unknown function loses only its braces and counts as translated, so the compiler gets the
  // call itself.
  out.append(" ").append(call);
  return true;
}

// {oj a LEFT OUTER JOIN b ON condition}: the compiler's join has no OUTER.
bool outer_join(std::string_view text, std::string& out) {
  std::string joined;
  for (size_t at = 0;;) {
    size_t found = find_unquoted(text, "OUTER JOIN ", at);
    joined.append(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) break;
    // The search stops at "OUTER JOIN " and resumes 6 characters on, which drops "OUTER ": a LEFT
    // OUTER JOIN b becomes a LEFT JOIN b.
    at = found + 6;  // keeps "JOIN "
  }
  static constexpr std::string_view kJoins[] = {"LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ", "INNER JOIN "};
  std::string_view all = joined;
  // The kinds are tried in table order, not in text order, and the first one found is split at its
  // ON. Further joins are copied along with the text around it.
  for (std::string_view join : kJoins) {
    size_t at = find_unquoted(all, join);
    if (at == std::string_view::npos) continue;
    std::string_view right = trim_left(all.substr(at + join.size()));
    size_t on = find_unquoted(right, " ON ");
    // Nothing has been appended yet, so the caller can still keep the escape as written.
    if (on == std::string_view::npos) return false;
    out.append(trim_right(all.substr(0, at)))
        .append(" ")
        .append(join)
        .append(right.substr(0, on))
        .append(" ON ")
        .append(right.substr(on + 4));
    return true;
  }
  return false;
}

// The escape a body holds, by its first word.
bool translate_body(std::string_view b, std::string& out) {
  size_t word = 0;
  while (word < b.size() && is_alpha(b[word])) ++word;
  std::string_view first = b.substr(0, word);
  std::string_view rest = trim_left(b.substr(word));
  const char c0 = b.empty() ? '\0' : lower(b[0]);
  const char c1 = b.size() > 1 ? lower(b[1]) : '\0';
  const bool blank1 = b.size() > 1 && is_space(b[1]);
  const bool blank2 = b.size() > 2 && is_space(b[2]);
  if ((c0 == 'd' && (blank1 || c1 == 't')) || (c0 == 't' && c1 == 's')) {
    date_literal(rest, out);
    return true;
  }
  if (first.size() == 6 && starts_with_nocase(first, "escape")) {
    out.append("ESCAPE ").append(rest);
    return true;
  }
  if (c0 == 'f' && c1 == 'n' && blank2) return function_escape(trim_left(b.substr(2)), out);
  if (c0 == 'o' && c1 == 'j' && blank2) return outer_join(trim_left(b.substr(2)), out);
  return false;
}

// Opening and closing of the two escape forms.
constexpr std::string_view kLongOpen = "--*(";
constexpr std::string_view kLongClose = "--*)";
enum EscapeKind { kBrace = 1, kLong = 2 };

// The level-0 rewriting of one character run: what replaces in[i...], and
// how many characters it consumed; 0 when the text ends here.
size_t rewrite_plain(std::string_view in, size_t i, std::string& out) {
  const char c = in[i];
  std::string_view here = in.substr(i);
  if (c == ';') {
    // White space after a separator is dropped with it: "a; b" gives "a;", a line break and "b",
    // while "a; " ends at "a".
    size_t next = i + 1;
    while (next < in.size() && is_space(in[next])) ++next;
    if (next == in.size()) return 0;  // a closing separator ends the statement
    out += ";\n";
    return next - i;
  }
  // This test comes before the one for control characters, which would turn line ends into blanks.
  // Each character gives its own line break, so a CR LF pair gives two.
  if (c == '\r' || c == '\n') {
    out += '\n';
    return 1;
  }
  // Compared as unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for control
  // characters.
  if (static_cast<unsigned char>(c) < 32) {
    out += ' ';
    return 1;
  }
  if (c == '-') {
    out += "\\-";
    return 1;
  }
  size_t marker = c == '@' ? 1 : here.starts_with("__") ? 2 : 0;
  // A marker without a digit after it is copied one character at a time, so f___3 first yields an
  // underscore and then the subscript: f_[3].
  if (marker && here.size() > marker && is_digit(here[marker])) {
    size_t end = marker;
    while (end < here.size() && is_digit(here[end])) ++end;
    out.append("[").append(here.substr(marker, end - marker)).append("]");
    return end;
  }
  out += c;
  return 1;
}

}  // namespace

const DvzPair* DVZ_LookupPair(int last, const DvzPair* table, std::string_view name) {
  // The last row is inclusive, so -1 stands for an empty table.
  return last < 0 ? nullptr : sql_text::lookup(table, table + last + 1, name);
}

size_t DVZ_FindUnquoted(std::string_view text, std::string_view pattern, size_t from) {
  return find_unquoted(text, pattern, from);
}

const DvzPair* DVZ_EscapeFunctions(int* count) {
  *count = static_cast<int>(std::size(kFunctions));
  return kFunctions;
}

const DvzPair* DVZ_ConvertTypes(int* count) {
  *count = static_cast<int>(std::size(kConvertTypes));
  return kConvertTypes;
}

std::string DVZ_RewriteEscapes(std::string_view in) {
  std::string out;
  std::vector<EscapeKind> open;  // kinds of the open escapes, innermost last
  size_t escapeStart = 0;        // where the outermost open escape began
  std::string_view body;         // its body, once it closes
  for (size_t i = 0; i < in.size();) {
    std::string_view here = in.substr(i);
    if (is_quote(here[0])) {
      size_t n = quoted_run(here);
      // Within an escape nothing is written yet, as the body is taken whole from the input when it
      // closes. The run is still skipped, so a brace inside quotes neither opens nor closes an
      // escape.
      if (open.empty()) out += here.substr(0, n);
      i += n;
      continue;
    }
    // The long opening must be tested before the bare "--*" and the hyphen below, which begin with
    // the same characters.
    if (here.starts_with(kLongOpen) || here[0] == '{') {
      if (open.empty()) escapeStart = i;
      EscapeKind kind = here[0] == '{' ? kBrace : kLong;
      open.push_back(kind);
      i += kind == kBrace ? 1 : kLongOpen.size();
      continue;
    }
    // A closing mark counts only if it matches the innermost open escape. A stray } outside
    // escapes is copied as plain text.
    const bool closesBrace = here[0] == '}' && !open.empty() && open.back() == kBrace;
    const bool closesLong = here.starts_with(kLongClose) && !open.empty() && open.back() == kLong;
    if (closesBrace || closesLong) {
      const size_t closer = closesBrace ? 1 : kLongClose.size();
      open.pop_back();
      i += closer;
      // Only the outermost escape is translated here; the nested ones are handled when its body is
      // rewritten.
      if (!open.empty()) continue;
      const size_t opener = in[escapeStart] == '{' ? 1 : kLongOpen.size();
      // Here i is already past the closing mark. For {d 'x'} at 0, i is 7, and 7 - 1 - 0 - 1
      // leaves the 5 characters of d 'x'.
      body = in.substr(escapeStart + opener, i - closer - escapeStart - opener);
      if (!DVZ_TranslateEscape(body, out, closesLong)) out += in.substr(escapeStart, i - escapeStart);
      continue;
    }
    if (!open.empty()) {
      i += here.starts_with("--*") ? 3 : 1;
      continue;
    }
    // Copied as a unit, or rewrite_plain would put a backslash before each hyphen.
    if (here.starts_with("--*")) {
      out += "--*";
      i += 3;
      continue;
    }
    size_t n = rewrite_plain(in, i, out);
    // This point is reached only with no escape open, so ending early never leaves one unreported.
    if (n == 0) break;
    i += n;
  }
  if (!open.empty()) {
    // Left open: the compiler sees it as written and reports it.
    log_unknown(in.substr(escapeStart));
    out += in.substr(escapeStart);
  }
  return out;
}

bool DVZ_TranslateEscape(std::string_view body, std::string& out, bool longForm) {
  // The body is rewritten before its kind is known. Hyphens in a quoted date survive for
  // date_literal, while a bare one in an argument is already escaped. Handler output is not
  // scanned again, so the hyphen in left-trim stays as it is.
  const std::string inner = DVZ_RewriteEscapes(body);
  std::string_view b = trim_left(inner);
  // The long form may begin with two comma-ended items: vendor(a),product(b), d '2024-03-09' is
  // cut down to the d escape. With fewer than two commas the body stays whole and is not
  // recognised.
  if (longForm && starts_with_nocase(b, "vendor")) {
    size_t first = b.find(',');
    size_t second = first == std::string_view::npos ? first : b.find(',', first + 1);
    if (second != std::string_view::npos) b = trim_left(b.substr(second + 1));
  }
  // A separate buffer keeps the promise that a failed translation appends nothing.
  std::string translated;
  if (!translate_body(b, translated)) {
    log_unknown(inner);
    return false;
  }
  out += translated;
  return true;
}

namespace {

// ALTER TABLE t ADD|DROP [COLUMN] c, and ALTER TABLE t UPDATE c becoming
// ALTER TABLE t ALTER COLUMN c: the compiler wants the COLUMN keyword.
void fix_alter_table(std::string& text) {
  constexpr size_t kHead = 12;  // "ALTER TABLE "
  auto column_follows = [&text](size_t at) { return keyword_at(std::string_view(text).substr(at), "COLUMN"); };
  for (std::string_view keyword : {" ADD ", " DROP "}) {
    // The search begins after the head. In ALTER TABLE t ADD c the keyword is found at 13, and
    // COLUMN goes in at 18, before the c. Only the first match is changed.
    size_t at = find_unquoted(text, keyword, kHead);
    if (at == std::string::npos) continue;
    size_t after = at + keyword.size();
    if (!column_follows(after)) text.insert(after, "COLUMN ");
    return;
  }
  size_t at = find_unquoted(text, " UPDATE ", kHead);
  if (at == std::string::npos) return;
  text.replace(at + 1, 6, "ALTER");
  // Counted with the new word: the blank at `at`, the five letters of ALTER and the blank after
  // them.
  size_t after = at + 1 + 5 + 1;
  if (!column_follows(after)) text.insert(after, "COLUMN ");
}

int16_t classify(std::string_view text) {
  // The keyword matcher takes a C string, and a view need not be terminated.
  std::string terminated(text);
  const char* t = terminated.c_str();
  if (str_match_keyword("SELECT", t)) return DVZ_SQL_SELECT;
  if (str_match_keyword("INSERT", t) || str_match_keyword("DELETE", t) || str_match_keyword("UPDATE", t))
    return DVZ_SQL_DML;
  return DVZ_SQL_OTHER;
}

}  // namespace

int DVZ_TranslateSql(DvzSqlText* record, const char* text, const DvzConnection* connection) {
  try {
    // Null text is treated as an empty statement.
    record->source = trim_left(text ? text : "");
    std::string out = DVZ_RewriteEscapes(record->source);
    if (connection && keyword_at(record->source, "SELECT") && !(connection->server && connection->server->q2)) {
      const std::string& suffix = connection->concurrencySuffix;
      // Appended after the rewriting, which has removed a closing separator: "select a from t;"
      // would otherwise get the suffix behind its semicolon. The source is searched for the
      // suffix, so one the caller wrote is not doubled.
      if (!suffix.empty() && !str_find_nocase(record->source.c_str(), suffix.c_str())) out += suffix;
    }
    record->kind = classify(out);
    if (record->kind == DVZ_SQL_OTHER && starts_with_nocase(out, "ALTER TABLE ")) fix_alter_table(out);
    record->translated = std::move(out);
    return 0;
  } catch (const std::bad_alloc&) {
    // The source may already be the new text here while the translation is still the old one, so a
    // record must not be used after a failure.
    return DRVERR_MEMORY;
  }
}

int DVZ_NativeSql(BackendHandle connection, const char* text, char* out, int32_t outLength,
                  int32_t* length) {
  if (length) *length = 0;
  DvzConnection* c = DVZ_Connection(connection);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  DvzSqlText record;
  if (int rc = DVZ_TranslateSql(&record, text, c); rc != 0) return rc;
  const std::string& translated = record.translated;
  // Set before copying, and to the full length, so a caller whose buffer was too small learns the
  // size it needs.
  if (length) *length = static_cast<int32_t>(std::min<size_t>(translated.size(), INT32_MAX));
  // A null buffer asks for the length alone and is no error.
  if (!out) return 0;
  return StrCopyOut(translated.c_str(), out, outLength, nullptr) == 0 ? 0 : DRVERR_TRUNCATED;
}
