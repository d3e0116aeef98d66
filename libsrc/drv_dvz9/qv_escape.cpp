#include "drv_dvz9/qv_escape.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "drv_dvz/sql_text.h"
#include "odbc/error_table.h"
#include "platform/esql92/esql92.h"
#include "platform/esql92/sql_text.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "db-private";
constexpr int kDatetimeFormat = 119;    // 22007 Invalid datetime format
constexpr int kDatetimeOverflow = 60;   // 22008 Date overflow
constexpr int kSyntaxError = 68;        // 37000 Syntax error or access
constexpr size_t kRefusalShown = 200;   // characters of a refused escape named in its message

using sql_text::is_space;
using sql_text::less_nocase;
using sql_text::starts_with_nocase;
using sql_text::trim;
using sql_text::trim_left;
using Template = sql_text::EscapeTemplate;

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A keyword at the start of s, followed by white space or the end.
bool keyword_at(std::string_view s, std::string_view keyword) {
  return starts_with_nocase(s, keyword) && (s.size() == keyword.size() || is_space(s[keyword.size()]));
}

// The ODBC scalar functions the server runs; "%" is the argument list. The
// catalogue script's own functions are named with their schema, so a
// session's search_path does not decide whether they are found; round stays
// the server's own, which takes numeric arguments exactly (the catalogue
// adds a double precision form only).
constexpr Template kFunctions[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"ascii", "ascii%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"ceiling", "ceiling%"},
    {"char", "char%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"curdate", "sysdevevoza.curdate%"},
    {"current_date", "sysdevevoza.sysdate%"},
    {"current_time", "sysdevevoza.systime%"},
    {"current_timestamp", "sysdevevoza.systimestamp%"},
    {"curtime", "sysdevevoza.curtime%"},
    {"dayname", "sysdevevoza.dayname%"},
    {"dayofmonth", "sysdevevoza.dayofmonth%"},
    {"dayofweek", "sysdevevoza.dayofweek%"},
    {"dayofyear", "sysdevevoza.dayofyear%"},
    {"dbname", "sysdevevoza.db_name()"},
    {"degrees", "degrees%"},
    {"exp", "exp%"},
    {"floor", "floor%"},
    {"hour", "sysdevevoza.hour%"},
    {"ifnull", "sysdevevoza.ifnull%"},
    {"insert", "sysdevevoza.insert%"},
    {"lcase", "sysdevevoza.lcase%"},
    {"left", "left%"},
    {"length", "length%"},
    {"locate", "sysdevevoza.locate%"},
    {"log10", "log10%"},
    {"ltrim", "ltrim%"},
    {"minute", "sysdevevoza.minute%"},
    {"mod", "mod%"},
    {"month", "sysdevevoza.month%"},
    {"monthname", "sysdevevoza.monthname%"},
    {"now", "now%"},
    {"pi", "pi()"},
    {"power", "power%"},
    {"quarter", "sysdevevoza.quarter%"},
    {"radians", "radians%"},
    {"rand", "sysdevevoza.rand%"},
    {"repeat", "repeat%"},
    {"replace", "replace%"},
    {"right", "right%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "sysdevevoza.second%"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"space", "repeat(' ', %)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"ucase", "sysdevevoza.ucase%"},
    {"user", "user()"},
    {"week", "sysdevevoza.week%"},
    {"year", "sysdevevoza.year%"},
};
static_assert(std::size(kFunctions) == 58);

// CONVERT's target types; a type without a template leaves the value alone.
// ODBC 3's names of the date and time types, the wide character types and
// SQL_GUID convert as their counterparts do.
constexpr Template kConvertTypes[] = {
    {"SQL_BIGINT", {}},
    {"SQL_BINARY", "convert(SQL_BINARY, %)"},
    {"SQL_BIT", "convert(SQL_BIT, %)"},
    {"SQL_CHAR", "convert(SQL_CHAR, %)"},
    {"SQL_DATE", "convert(SQL_DATE, %)"},
    {"SQL_DECIMAL", "convert(SQL_DECIMAL, %)"},
    {"SQL_DOUBLE", "convert(SQL_DOUBLE, %)"},
    {"SQL_FLOAT", "convert(SQL_FLOAT, %)"},
    {"SQL_GUID", "CAST(% AS uuid)"},
    {"SQL_INTEGER", "convert(SQL_INTEGER, %)"},
    {"SQL_LONGVARBINARY", {}},
    {"SQL_LONGVARCHAR", {}},
    {"SQL_NUMERIC", {}},
    {"SQL_REAL", "convert(SQL_REAL, %)"},
    {"SQL_SMALLINT", "convert(SQL_SMALLINT, %)"},
    {"SQL_TIME", "convert(SQL_TIME, %)"},
    {"SQL_TIMESTAMP", "convert(SQL_TIMESTAMP, %)"},
    {"SQL_TINYINT", "convert(SQL_TINYINT, %)"},
    {"SQL_TYPE_DATE", "convert(SQL_DATE, %)"},
    {"SQL_TYPE_TIME", "convert(SQL_TIME, %)"},
    {"SQL_TYPE_TIMESTAMP", "convert(SQL_TIMESTAMP, %)"},
    {"SQL_VARBINARY", "convert(SQL_VARBINARY, %)"},
    {"SQL_VARCHAR", "convert(SQL_VARCHAR, %)"},
    {"SQL_WCHAR", "convert(SQL_CHAR, %)"},
    {"SQL_WLONGVARCHAR", {}},
    {"SQL_WVARCHAR", "convert(SQL_VARCHAR, %)"},
};
static_assert(std::size(kConvertTypes) == 26);

static_assert(sql_text::sorted(kFunctions) && sql_text::sorted(kConvertTypes), "lookup tables are binary-searched");
using sql_text::expand;
using sql_text::lookup;

// The fields of a date, time or timestamp literal's value, read strictly:
// numbers of a bounded count of digits between the expected separators.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view text) : rest_(text) {}

  bool number(size_t maxDigits, unsigned* value) {
    size_t n = 0;
    while (n < rest_.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(rest_[n]))) ++n;
    if (n == 0 || (n < rest_.size() && std::isdigit(static_cast<unsigned char>(rest_[n])))) return false;
    std::from_chars(rest_.data(), rest_.data() + n, *value);
    rest_.remove_prefix(n);
    return true;
  }

  bool separator(std::string_view allowed) {
    if (rest_.empty() || allowed.find(rest_.front()) == std::string_view::npos) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Microseconds of an optional fraction (".5" is 500000); digits beyond the
  // sixth, which the server does not keep, are read and dropped.
  bool fraction(unsigned* microseconds) {
    *microseconds = 0;
    if (!separator(".")) return true;
    size_t n = 0;
    while (n < rest_.size() && std::isdigit(static_cast<unsigned char>(rest_[n]))) ++n;
    if (n == 0 || n > 9) return false;
    for (size_t i = 0; i < 6; ++i) *microseconds = *microseconds * 10 + (i < n ? unsigned(rest_[i] - '0') : 0);
    rest_.remove_prefix(n);
    return true;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct DateFields {
  unsigned year = 0, month = 0, day = 0;
};
struct TimeFields {
  unsigned hour = 0, minute = 0, second = 0, microsecond = 0;
};

bool read_date(LiteralReader& r, DateFields* d) {
  return r.number(4, &d->year) && r.separator("-/") && r.number(2, &d->month) && r.separator("-/") &&
         r.number(2, &d->day);
}

bool read_time(LiteralReader& r, TimeFields* t) {
  return r.number(2, &t->hour) && r.separator(":") && r.number(2, &t->minute) && r.separator(":") &&
         r.number(2, &t->second) && r.fraction(&t->microsecond);
}

bool valid_date(const DateFields& d) {
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year == 0 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) return false;
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return d.month != 2 || d.day <= 28 || leap;
}

bool valid_time(const TimeFields& t) { return t.hour < 24 && t.minute < 60 && t.second < 60; }

class Rewriter {
 public:
  Rewriter(DbSession* session, QvStmtText* record)
      : session_(session),
        record_(record),
        backslash_(session && session->db && tpe_backslash_escapes(session->db) != 0) {}

  int status() const { return status_; }

  // The text with its escapes rewritten; counts markers on the way.
  std::string scan(std::string_view in) {
    std::string out;
    std::vector<int> open;  // kinds of the open escapes: 1 brace, 2 comment
    std::string body, raw;  // the outermost escape's body and its text as written
    bool inBegin = false;
    auto put = [&](std::string_view s) {
      if (open.empty()) {
        out += s;
      } else {
        body += s;
        raw += s;
      }
    };
    auto open_escape = [&](int kind, std::string_view opener) {
      if (open.empty()) body.clear(), raw.clear();
      else body += opener;
      raw += opener;
      open.push_back(kind);
    };
    auto close_escape = [&](std::string_view closer) {
      open.pop_back();
      raw += closer;
      if (!open.empty()) {
        body += closer;
        return;
      }
      rewrite(body, raw, out);
    };
    for (size_t i = 0; i < in.size();) {
      const char c = in[i];
      std::string_view here = in.substr(i);
      if (here.starts_with("--*(")) {
        open_escape(2, "--*(");
        i += 4;
      } else if (here.starts_with("--*)") && !open.empty() && open.back() == 2) {
        close_escape("--*)");
        i += 4;
      } else if (here.starts_with("--*")) {
        put("--*");
        i += 3;
      } else if (size_t run = esql92::quoted_run(in, i, backslash_); run > 0) {
        // Literals, quoted names and comments are text: no marker or
        // escape inside them counts.
        put(here.substr(0, run));
        i += run;
      } else if (c == '{' && !inBegin) {
        open_escape(1, "{");
        ++i;
      } else if (c == '}' && !open.empty() && open.back() == 1) {
        close_escape("}");
        ++i;
      } else if (!open.empty()) {
        // Inside an escape the body's own scan does the rest.
        put(here.substr(0, 1));
        ++i;
      } else if (c == '?' && !inBegin) {
        out += '?';
        ++record_->markerCount;
        record_->hasMarkers = true;
        ++i;
      } else if (c == '@' && here.size() > 1 && std::isdigit(static_cast<unsigned char>(here[1]))) {
        size_t n = 1;
        while (n < here.size() && std::isdigit(static_cast<unsigned char>(here[n]))) ++n;
        out.append("[").append(here.substr(1, n - 1)).append("]");
        i += n;
      } else if (c == '\r' || c == '\n') {
        out += '\n';
        ++i;
        std::string_view line = trim_left(in.substr(i));
        if (keyword_at(line, "BEGIN")) inBegin = true;
        else if (keyword_at(line, "END")) inBegin = false;
      } else {
        out += static_cast<unsigned char>(c) < 32 ? ' ' : c;
        ++i;
      }
    }
    // An escape left open is sent as written: the server reports the error.
    if (!open.empty()) out += raw;
    return out;
  }

 private:
  // An escape is translated or refused, never dropped: a statement that
  // lost part of its text would run and give an answer to another question.
  void rewrite(std::string_view body, std::string_view written, std::string& out) {
    std::string inner = scan(body);
    written_ = written;
    std::string_view b = trim_left(inner);
    if (starts_with_nocase(b, "vendor")) b = trim_left(skip_vendor(b));
    if (!b.empty() && b.front() == '?') {
      std::string_view after = trim_left(b.substr(1));
      if (!after.empty() && after.front() == '=') {
        record_->hasReturn = true;
        b = trim_left(after.substr(1));
      }
    }
    auto second_is = [&](char letter) { return b.size() > 1 && std::tolower(static_cast<unsigned char>(b[1])) == letter; };
    auto second_is_space = [&](size_t at) { return b.size() > at && is_space(b[at]); };
    switch (b.empty() ? 0 : std::tolower(static_cast<unsigned char>(b.front()))) {
      case 'c':
        if (keyword_at(b, "CALL") && b.size() > 4) {
          // The escape may leave out an empty argument list; the server's
          // CALL needs it.
          std::string_view call = sql_text::trim(b.substr(4));
          out.append("CALL ").append(call);
          if (call.empty() || call.back() != ')') out.append("()");
          record_->isCall = true;
          return;
        }
        break;
      case 'd':
        if (second_is('t')) return timestamp(b.substr(2), out);
        if (second_is_space(1)) return date(b.substr(1), out);
        break;
      case 't':
        if (second_is('s')) return timestamp(b.substr(2), out);
        if (second_is_space(1)) return time(b.substr(1), out);
        break;
      case 'f':
        if (second_is('n') && second_is_space(2)) return function(trim_left(b.substr(2)), out);
        break;
      case 'o':
        // Every outer-join form passes through as written: the server runs
        // the standard join syntax itself.
        if (second_is('j') && second_is_space(2) && !trim(b.substr(2)).empty()) {
          out += trim_left(b.substr(2));
          return;
        }
        break;
      case 'e':
        if (keyword_at(b, "escape") && like_escape(b.substr(6), out)) return;
        break;
      case 'g':
        if (keyword_at(b, "guid") && guid(b.substr(4), out)) return;
        break;
      case 'i':
        if (keyword_at(b, "interval") && interval(b.substr(8), out)) return;
        break;
      default:
        break;
    }
    refuse(written);
  }

  // An escape this driver does not translate (an unknown keyword, {limit n},
  // an empty {fn }, {d} without its value, ...) stops the statement, named
  // in the message.
  void refuse(std::string_view written) {
    util_log(4, kModule, __LINE__, "unknown escape sequence %.*s", static_cast<int>(written.size()),
             written.data());
    fail(kSyntaxError, "Escape sequence not supported: ", written);
  }

  // The first failure of the text stands, with the escape named.
  void fail(int code, std::string_view what, std::string_view written) {
    if (status_ != 0) return;
    status_ = code;
    record_->refusal.assign(what).append(written.substr(0, kRefusalShown));
    if (written.size() > kRefusalShown) record_->refusal += "...";
  }

  // "'c'": the LIKE pattern's escape character, one character quoted.
  static bool like_escape(std::string_view v, std::string& out) {
    std::string_view c;
    if (!literal_value(v, &c) || c.size() != 1 || c == "'") return false;
    out.append(" ESCAPE '").append(c).append("'");
    return true;
  }

  // "'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'", hexadecimal digits only.
  static bool guid(std::string_view v, std::string& out) {
    std::string_view g;
    if (!literal_value(v, &g) || g.size() != 36) return false;
    for (size_t i = 0; i < g.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? g[i] != '-' : std::isxdigit(static_cast<unsigned char>(g[i])) == 0) return false;
    }
    out.append("CAST('").append(g).append("' AS uuid)");
    return true;
  }

  // "[+|-]'value' qualifier": the server takes the literal in the standard
  // form, except the sign before the quote (written as a negation) and a
  // leading field's precision (which only bounds the value's digits).
  static bool interval(std::string_view v, std::string& out) {
    v = trim(v);
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
      negative = v.front() == '-';
      v = trim_left(v.substr(1));
    }
    if (v.empty() || v.front() != '\'') return false;
    size_t close = v.find('\'', 1);
    if (close == std::string_view::npos) return false;
    std::string_view value = v.substr(0, close + 1);
    std::string qualifier;
    if (!interval_qualifier(v.substr(close + 1), &qualifier)) return false;
    out.append(negative ? "(-INTERVAL " : "INTERVAL ").append(value).append(" ").append(qualifier);
    if (negative) out += ')';
    return true;
  }

  // The qualifiers an interval literal may have, with the leading field's
  // precision removed and the seconds' precision kept: "DAY(3) TO
  // SECOND(2)" is "DAY TO SECOND(2)".
  static bool interval_qualifier(std::string_view q, std::string* out) {
    static constexpr std::string_view kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    static constexpr std::pair<int, int> kPairs[] = {{0, 1}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}};
    auto field = [&](int* index, std::string* precision) {
      q = trim_left(q);
      size_t n = 0;
      while (n < q.size() && std::isalpha(static_cast<unsigned char>(q[n]))) ++n;
      std::string_view word = q.substr(0, n);
      q.remove_prefix(n);
      *index = -1;
      for (int i = 0; i < 6; ++i)
        if (word.size() == kFields[i].size() && starts_with_nocase(word, kFields[i])) *index = i;
      q = trim_left(q);
      precision->clear();
      if (q.empty() || q.front() != '(') return *index >= 0;
      size_t end = q.find(')');
      if (end == std::string_view::npos) return false;
      std::string_view digits = trim(q.substr(1, end - 1));
      for (std::string_view part = digits; !part.empty();) {
        size_t comma = part.find(',');
        std::string_view number = trim(part.substr(0, comma));
        if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return false;
        part = comma == std::string_view::npos ? std::string_view{} : part.substr(comma + 1);
      }
      if (digits.empty()) return false;
      precision->assign(q.substr(0, end + 1));  // "(digits)" as written
      q.remove_prefix(end + 1);
      return *index >= 0;
    };
    int leading = -1, trailing = -1;
    std::string leadingPrecision, trailingPrecision;
    if (!field(&leading, &leadingPrecision)) return false;
    // Only SECOND takes a fraction's precision beside its own.
    if (leading != 5 && leadingPrecision.find(',') != std::string::npos) return false;
    q = trim_left(q);
    if (keyword_at(q, "TO")) {
      q.remove_prefix(2);
      if (!field(&trailing, &trailingPrecision) || (trailing != 5 && !trailingPrecision.empty())) return false;
      if (trailingPrecision.find(',') != std::string::npos) return false;
      if (std::find(std::begin(kPairs), std::end(kPairs), std::pair{leading, trailing}) == std::end(kPairs))
        return false;
    }
    if (!trim(q).empty()) return false;
    out->assign(kFields[leading]);
    if (trailing >= 0) {
      out->append(" TO ").append(kFields[trailing]).append(trailingPrecision);
    } else if (size_t comma = leadingPrecision.find(','); comma != std::string::npos) {
      // SECOND(p, f): the server keeps the fraction's precision only.
      out->append("(").append(trim(std::string_view(leadingPrecision).substr(comma + 1)));
    }
    return true;
  }

  // "vendor(x),product(y) rest": skips the two parenthesised words.
  static std::string_view skip_vendor(std::string_view b) {
    for (int word = 0; word < 2; ++word) {
      size_t close = b.find(')');
      if (close == std::string_view::npos) return b;
      b.remove_prefix(close + 1);
      b = trim_left(b);
      if (word == 0 && !b.empty() && b.front() == ',') b.remove_prefix(1);
    }
    return b;
  }

  const char* format(int kind) {
    DbFormat f;
    if (DB_QueryFormat(session_, 2, kind, &f) != 0 || !f.text) {
      status_ = DRVERR_GENERAL;
      return nullptr;
    }
    return f.text;
  }

  template <typename... Values>
  void literal(std::string& out, int kind, Values... values) {
    const char* text = format(kind);
    if (!text) return;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, text, values...);
    out += buffer;
  }

  // The text between a literal's quotes; false when it is not quoted.
  static bool literal_value(std::string_view v, std::string_view* value) {
    v = trim(v);
    if (v.size() < 2 || v.front() != '\'' || v.back() != '\'') return false;
    *value = v.substr(1, v.size() - 2);
    return true;
  }

  // A literal the server would store as text, or read as another value,
  // is refused before anything is sent: its form is 22007, a field out of
  // its range 22008.
  bool refuse_literal(bool wellFormed, bool inRange, std::string_view body) {
    if (wellFormed && inRange) return false;
    util_log(4, kModule, __LINE__, "malformed escape literal %.*s", static_cast<int>(body.size()), body.data());
    fail(wellFormed ? kDatetimeOverflow : kDatetimeFormat, "Invalid escape literal: ", written_);
    return true;
  }

  // Reads a quoted literal's value with `read`, which must take it whole.
  template <class Read>
  static bool read_literal(std::string_view v, Read&& read) {
    std::string_view text;
    if (!literal_value(v, &text)) return false;
    LiteralReader r(text);
    return read(r) && r.at_end();
  }

  void date(std::string_view v, std::string& out) {
    DateFields d;
    const bool formed = read_literal(v, [&](LiteralReader& r) { return read_date(r, &d); });
    if (refuse_literal(formed, valid_date(d), v)) return;
    literal(out, 3, d.year, d.month, d.day);
  }

  void time(std::string_view v, std::string& out) {
    TimeFields t;
    const bool formed = read_literal(v, [&](LiteralReader& r) { return read_time(r, &t); });
    if (refuse_literal(formed, valid_time(t), v)) return;
    literal(out, 2, t.hour, t.minute, t.second, t.microsecond);
  }

  // A timestamp without its time part is midnight.
  void timestamp(std::string_view v, std::string& out) {
    DateFields d;
    TimeFields t;
    const bool formed = read_literal(v, [&](LiteralReader& r) {
      return read_date(r, &d) && (r.at_end() || (r.separator(" ") && read_time(r, &t)));
    });
    if (refuse_literal(formed, valid_date(d) && valid_time(t), v)) return;
    literal(out, 4, d.year, d.month, d.day, t.hour, t.minute, t.second, t.microsecond);
  }

  void function(std::string_view call, std::string& out) {
    size_t n = 0;
    while (n < call.size() && is_word(call[n])) ++n;
    std::string_view name = call.substr(0, n), arguments = call.substr(n);
    if (name.size() == 7 && starts_with_nocase(name, "convert")) return convert(arguments, out);
    if (const Template* row = lookup(kFunctions, name)) {
      out += ' ';
      expand(out, row->text, arguments);
      return;
    }
    // A function the table does not name goes to the server as written,
    // which runs it or names it in its error; an escape without a name is
    // refused.
    if (name.empty()) return refuse(written_);
    util_log(4, kModule, __LINE__, "unknown escape function %.*s called", static_cast<int>(name.size()),
             name.data());
    out.append(" ").append(call);
  }

  // "(value, type)": the value split from the type at the last comma.
  void convert(std::string_view arguments, std::string& out) {
    std::string_view a = trim(arguments);
    size_t comma = a.rfind(',');
    std::string_view value, type;
    if (a.size() >= 2 && a.front() == '(' && a.back() == ')' && comma != std::string_view::npos) {
      value = trim(a.substr(1, comma - 1));
      type = trim(a.substr(comma + 1, a.size() - comma - 2));
    }
    const Template* row = value.empty() ? nullptr : lookup(kConvertTypes, type);
    // A conversion to a type the table does not know, or without its
    // value and type, is refused rather than dropped.
    if (!row) {
      util_log(4, kModule, __LINE__, "invalid escape fn CONVERT%.*s", static_cast<int>(arguments.size()),
               arguments.data());
      fail(kSyntaxError, "Invalid escape conversion: ", written_);
      return;
    }
    if (!row->text.empty()) expand(out, row->text, value);
    else out += value;
  }

  DbSession* session_;
  QvStmtText* record_;
  bool backslash_;  // plain literals take backslash escapes
  std::string_view written_;  // the escape being rewritten, as written
  int status_ = 0;
};

std::string_view skip_blanks(const char* text) { return trim_left(text ? text : ""); }

void clear_scan(QvStmtText* record) {
  record->markerCount = 0;
  record->kind = DB_STMT_OTHER;
  record->hasMarkers = record->isCall = record->hasReturn = false;
  record->refusal.clear();
}

// The first word of a statement, after blanks, comments and opening
// parentheses.
std::string_view first_word(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    if (is_space(text[start]) || text[start] == '(') ++start;
    else if (text.compare(start, 2, "--") == 0 || text.compare(start, 2, "/*") == 0) start += esql92::quoted_run(text, start);
    else break;
  }
  size_t end = start;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(start, end - start);
}

// A CALL written as the server's statement is a procedure call like the
// call escape: its parameters take their directions from their bindings.
bool is_call_statement(std::string_view text) {
  std::string_view word = first_word(text);
  return word.size() == 4 && starts_with_nocase(word, "CALL");
}

}  // namespace

int16_t DB_Classify(std::string_view text) {
  std::string_view word = first_word(text);
  auto is = [&](std::string_view keyword) {
    return word.size() == keyword.size() && starts_with_nocase(word, keyword);
  };
  if (is("SELECT") || is("WITH") || is("VALUES")) return DB_STMT_SELECT;
  if (is("INSERT") || is("UPDATE") || is("DELETE")) return DB_STMT_DML;
  return DB_STMT_OTHER;
}

int DB_SetText(DbSession* session, QvStmtText* record, const char* text) {
  try {
    clear_scan(record);
    record->received = skip_blanks(text);
    Rewriter rewriter(session, record);
    record->translated = rewriter.scan(record->received);
    record->kind = DB_Classify(record->translated);
    record->isCall = record->isCall || is_call_statement(record->translated);
    return rewriter.status();
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
}

int DB_SetTextNoScan(QvStmtText* record, const char* text) {
  try {
    clear_scan(record);
    record->received = skip_blanks(text);
    record->translated = record->received;
    record->kind = DB_Classify(record->translated);
    record->isCall = is_call_statement(record->translated);
    return 0;
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
}
