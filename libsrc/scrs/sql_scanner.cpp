/*
 * Turns statement text into tokens for the generated parser, one token for each call of scsql_lex.
 * A call builds a short-lived Scanner, while position, condition and consumed text stay in the
 * ScsqlParse between calls, so scsql_restart must run first. The opening word decides the
 * condition; later calls pick a token routine by the leading byte. Token routines measure a length
 * by looking ahead and then move past it, mostly through take, which keeps the consumed text ready
 * for the error location. Memory failure becomes an error token with noMemory set.
 */
#include "scrs/sql_scanner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

#include "sql_parser.hpp"

namespace {

using Token = int;

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes are tested singly, without checking that they form a valid sequence. 0xF5 to 0xFF are
// refused, so a name cannot hold 0xFF, the lead byte of a tree template's placeholder.
bool is_high(unsigned char c) { return c >= 0x80 && c <= 0xF4; }  // UTF-8 lead or continuation
bool starts_name(unsigned char c) { return is_letter(c) || c == '_' || is_high(c); }
// A hyphen continues a name: "a-b" is one name, while "a - b" gives three tokens.
bool in_name(unsigned char c) {
  return starts_name(c) || is_digit(c) || c == '#' || c == '$' || c == '-';
}
// Unlike a plain name, a quoted one may start with a digit; a blank is accepted only after the
// first character.
bool starts_quoted_name(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_' || is_high(c); }
bool in_quoted_name(unsigned char c) {
  return starts_quoted_name(c) || c == ' ' || c == '#' || c == '$' || c == '-';
}

// Folds ASCII letters only, whatever the locale; bytes above 0x7F must match exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

struct Keyword {
  std::string_view word;
  Token token;
  bool inEscape;  // also a keyword between an escape's delimiters
};

constexpr std::array kKeywords{
    Keyword{"ALL", TOK_ALL, false},       Keyword{"AND", TOK_AND, false},
    Keyword{"ANY", TOK_ANY, false},       Keyword{"AS", TOK_AS, false},
    Keyword{"ASC", TOK_ASC, false},       Keyword{"BETWEEN", TOK_BETWEEN, false},
    Keyword{"BY", TOK_BY, false},         Keyword{"CASE", TOK_CASE, false},
    Keyword{"CURRENT", TOK_CURRENT, false}, Keyword{"DESC", TOK_DESC, false},
    Keyword{"DISTINCT", TOK_DISTINCT, false}, Keyword{"ELSE", TOK_ELSE, false},
    Keyword{"END", TOK_END, false},       Keyword{"EXISTS", TOK_EXISTS, false},
    Keyword{"FN", TOK_FN, true},          Keyword{"FROM", TOK_FROM, true},
    Keyword{"GROUP", TOK_GROUP, false},   Keyword{"HAVING", TOK_HAVING, false},
    Keyword{"IN", TOK_IN, true},          Keyword{"INTO", TOK_INTO, false},
    Keyword{"IS", TOK_IS, false},         Keyword{"JOIN", TOK_JOIN, true},
    Keyword{"LIKE", TOK_LIKE, false},     Keyword{"NOT", TOK_NOT, false},
    Keyword{"NULL", TOK_NUL, false},      Keyword{"OF", TOK_OF, false},
    Keyword{"OJ", TOK_OJ, true},          Keyword{"ON", TOK_ON, true},
    Keyword{"OR", TOK_OR, false},         Keyword{"OUTER", TOK_OUTER, true},
    Keyword{"PERCENT", TOK_PERCENT, false}, Keyword{"SET", TOK_SET, false},
    Keyword{"THEN", TOK_THEN, false},     Keyword{"TIES", TOK_TIES, false},
    Keyword{"TOP", TOK_TOP, false},       Keyword{"UNION", TOK_UNION, false},
    Keyword{"USER", TOK_USER, false},     Keyword{"VALUES", TOK_VALUES, false},
    Keyword{"WHEN", TOK_WHEN, false},     Keyword{"WHERE", TOK_WHERE, false},
    Keyword{"WITH", TOK_WITH, false},
};

constexpr std::array<std::string_view, 5> kSetFunctions{"AVG", "MIN", "MAX", "SUM", "COUNT"};

// The words that are tokens only before a second word ("LEFT OUTER"); alone
// they are names.
struct JoinWord {
  std::string_view word;
  Token token;
  std::array<std::string_view, 2> next;
};
constexpr std::array kJoinWords{
    JoinWord{"FULL", TOK_FULL, {"OUTER", "JOIN"}},  JoinWord{"INNER", TOK_INNER, {"JOIN", ""}},
    JoinWord{"LEFT", TOK_LEFT, {"OUTER", "JOIN"}},  JoinWord{"RIGHT", TOK_RIGHT, {"OUTER", "JOIN"}},
    JoinWord{"ORDER", TOK_ORDER, {"BY", ""}},
};

constexpr std::array<std::pair<std::string_view, Token>, 4> kStatementWords{{
    {"SELECT", TOK_SELECT}, {"INSERT", TOK_INSERT}, {"UPDATE", TOK_UPDATE}, {"DELETE", TOK_DELETE}}};

// Holds no state of its own beyond a pointer, a reference and the parser's value slot, so building
// one per token costs little.
class Scanner {
 public:
  Scanner(ScsqlParse* parse, SCSQL_STYPE* value)
      : parse_(parse), s_(parse->scanner), value_(value) {}

  Token next() {
    // The single token of such a statement was handed out by the previous call. This call reports
    // the end without reading the rest of the text.
    if (s_.condition == ScsqlCondition::Skip || s_.condition == ScsqlCondition::Brace) {
      s_.condition = ScsqlCondition::Initial;
      return TOK_YYEOF;
    }
    skip_space();
    if (s_.at >= s_.end) return TOK_YYEOF;
    if (s_.condition == ScsqlCondition::Initial) return first_word();
    return token();
  }

 private:
  // Past the end this gives 0, so look-ahead needs no bounds check. A NUL byte in the text gives 0
  // too, which is why several loops also compare with end.
  unsigned char peek(size_t ahead = 0) const {
    return s_.at + ahead < s_.end ? static_cast<unsigned char>(s_.at[ahead]) : 0;
  }
  bool escape() const { return s_.condition == ScsqlCondition::Escape; }

  void consume_text(std::string_view text) {
    // The inner min keeps the subtraction from wrapping. With 19990 bytes kept, room is 9 and a
    // longer token is cut there; the token's own text is not affected.
    const size_t room = kConsumedLimit - 1 - std::min(s_.consumed.size(), kConsumedLimit - 1);
    s_.consumed.append(text.substr(0, std::min(room, text.size())));
  }

  // Blanks, tabs and carriage returns: one space a run; each newline: one.
  void skip_space() {
    while (s_.at < s_.end) {
      const unsigned char c = peek();
      if (c == '\n') {
        consume_text(" ");
        ++s_.at;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        while (s_.at < s_.end && (peek() == ' ' || peek() == '\t' || peek() == '\r')) ++s_.at;
        consume_text(" ");
      } else {
        break;
      }
    }
  }

  // Moves n bytes into a token: appended to the consumed text and, for the
  // tokens with a value, interned for the parser.
  std::string_view take(size_t n) {
    std::string_view text(s_.at, n);
    s_.at += n;
    consume_text(text);
    return text;
  }
  Token with_text(Token token, std::string_view text) {
    // The parser keeps a bare pointer, which holds only while the string object stays put, since a
    // short string may store its characters inside itself.
    value_->text = s_.symbols.emplace_back(text).c_str();
    return token;
  }

  // The result counts from the current position, not from the offset given; the caller has already
  // accepted the bytes before that offset. The two functions below count the same way.
  size_t name_length(size_t from) const {
    size_t n = from;
    while (s_.at + n < s_.end && in_name(peek(n))) ++n;
    return n;
  }
  size_t digits_length(size_t from) const {
    size_t n = from;
    while (s_.at + n < s_.end && is_digit(peek(n))) ++n;
    return n;
  }
  size_t spaces_length(size_t from) const {
    size_t n = from;
    while (peek(n) == ' ') ++n;
    return n;
  }
  // Compares a prefix only: what follows the word is left to the caller to check.
  bool word_at(size_t from, std::string_view word) const {
    if (static_cast<size_t>(s_.end - s_.at) < from + word.size()) return false;
    return equal_nocase(std::string_view(s_.at + from, word.size()), word);
  }

  Token first_word() {
    const unsigned char c = peek();
    if (c == '{') {
      take(1);
      s_.condition = ScsqlCondition::Brace;
      return TOK_BRACESTMT;
    }
    if (!starts_name(c)) return invalid();
    const size_t n = name_length(1);
    std::string_view word(s_.at, n);
    for (const auto& [keyword, token] : kStatementWords)
      if (equal_nocase(word, keyword)) return statement_word(n, token);
    take(n);
    s_.condition = ScsqlCondition::Skip;
    return TOK_OTHERSTMT;
  }

  Token statement_word(size_t n, Token token) {
    // Restarts the error location at the newest statement keyword, so an error inside a subquery
    // shows the text from its own SELECT on.
    s_.consumed.clear();
    take(n);
    s_.condition = ScsqlCondition::Statement;
    return token;
  }

  // A byte that starts no token: a syntax error at that byte.
  Token invalid() {
    take(1);
    return TOK_SCSQL_UNDEF;
  }

  Token token() {
    const unsigned char c = peek();
    // Must precede operator_token, which would take the first hyphen alone. If the vendor opening
    // does not match, "--" goes on as two '-' tokens.
    if (c == '-' && peek(1) == '-') {
      if (size_t n = vendor_open(); n != 0) {
        s_.at += n;  // the opening delimiter is not part of the consumed text
        s_.condition = ScsqlCondition::Escape;
        return TOK_VOPEN;
      }
    }
    // Tested before operator_token, which would take the '*' alone. Outside an escape the same
    // four characters stay separate tokens, as in "COUNT(*)--".
    if (c == '*' && peek(1) == ')' && peek(2) == '-' && peek(3) == '-' && escape()) {
      take(4);
      s_.condition = ScsqlCondition::Statement;
      return TOK_VCLOSE;
    }
    if (c == '{') {
      // Moved past without take, so this delimiter stays out of the error location as well.
      s_.at += 1;
      s_.condition = ScsqlCondition::Escape;
      return '{';
    }
    if (c == '}') {
      take(1);
      s_.condition = ScsqlCondition::Statement;
      return '}';
    }
    if (c == '\'') return string_literal();
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number();
    if (c == '"' || c == '`') return quoted_name();
    // "@@" and the name characters after it form one name; a single '@' is an operator token.
    if (c == '@' && peek(1) == '@') return with_text(TOK_NAME, take(name_length(2)));
    if (starts_name(c)) return word();
    return operator_token();
  }

  // "--(*", blanks, VENDOR(MICROSOFT), blanks, an optional comma, blanks,
  // PRODUCT(ODBC) and one optional blank: the length, or 0.
  size_t vendor_open() const {
    if (peek(2) != '(' || peek(3) != '*') return 0;
    size_t n = spaces_length(4);
    if (!word_at(n, "VENDOR(MICROSOFT)")) return 0;
    // 17 is the length of "VENDOR(MICROSOFT)", and the 13 below that of "PRODUCT(ODBC)".
    n = spaces_length(n + 17);
    if (peek(n) == ',') n = spaces_length(n + 1);
    if (!word_at(n, "PRODUCT(ODBC)")) return 0;
    n += 13;
    if (peek(n) == ' ') ++n;
    return n;
  }

  // A quoted literal; "''" stands for a quote and newlines are part of it.
  // One that reaches the end of the text fails the analysis.
  Token string_literal() {
    // For 'it''s' the doubled quote at 3 and 4 moves n to 5, the quote at 6 closes, and 7 bytes
    // are taken. The token keeps its quotes, doubled ones included.
    size_t n = 1;
    while (true) {
      if (s_.at + n >= s_.end) {
        take(n);
        // Recorded before the token is returned: scsql_Error keeps the first message, so a later
        // general one cannot replace it.
        scsql_Error(parse_, "Unterminated string literal.");
        return TOK_SCSQL_error;
      }
      if (peek(n) == '\'') {
        if (peek(n + 1) == '\'') {
          n += 2;
          continue;
        }
        return with_text(TOK_STRING, take(n + 1));
      }
      ++n;
    }
  }

  Token number() {
    // Without a hex digit after the "x" this is no hex number: "0xg" gives the integer 0 and then
    // the name "xg".
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X') && std::isxdigit(peek(2))) {
      size_t n = 2;
      while (std::isxdigit(peek(n))) ++n;
      return with_text(TOK_HEX, take(n));
    }
    size_t n = digits_length(0);
    Token token = TOK_INTEGER;
    if (peek(n) == '.') {
      n = digits_length(n + 1);
      token = TOK_DECIMAL;
    }
    if (peek(n) == 'e' || peek(n) == 'E') {
      // n moves only once a digit is found, so "12e+" gives the integer 12, the name "e" and '+',
      // while "1e+5" is one float of 4 bytes.
      size_t exponent = n + 1;
      if (peek(exponent) == '+' || peek(exponent) == '-') ++exponent;
      if (is_digit(peek(exponent))) {
        n = digits_length(exponent);
        token = TOK_FLOAT;
      }
    }
    return with_text(token, take(n));
  }

  // A name followed by "@" and digits stays one name.
  size_t with_link_number(size_t n) const {
    // In "orders@12" n is 6 and the result 9; "orders@x" keeps 6, and the '@' becomes a token of
    // its own.
    if (peek(n) == '@' && is_digit(peek(n + 1))) return digits_length(n + 1);
    return n;
  }

  Token quoted_name() {
    const unsigned char quote = peek();
    // This also refuses an empty quoted name, whose second byte is the closing quote.
    if (!starts_quoted_name(peek(1))) return invalid();
    size_t n = 2;
    while (s_.at + n < s_.end && in_quoted_name(peek(n))) ++n;
    // The closing quote must be the same character as the opening one. At the end of the text peek
    // gives 0, so an unclosed name fails here.
    if (peek(n) != quote) return invalid();
    return with_text(TOK_NAME, take(with_link_number(n + 1)));
  }

  Token word() {
    const size_t n = name_length(1);
    const std::string_view word(s_.at, n);
    // Comes before every word table, so a keyword followed by "@" and digits is still a name.
    if (size_t linked = with_link_number(n); linked != n) return with_text(TOK_NAME, take(linked));
    for (const auto& [keyword, token] : kStatementWords)
      if (equal_nocase(word, keyword)) return statement_word(n, token);
    // If no quoted character follows, ESCAPE matches none of the tables below and ends as a plain
    // name.
    if (equal_nocase(word, "ESCAPE"))
      if (size_t length = escape_clause(n); length != 0)
        return with_text(TOK_ESCAPECLAUSE, take(length));
    if (escape())
      if (Token token = datetime_literal(word); token != 0) return token;
    for (const JoinWord& join : kJoinWords) {
      if (!equal_nocase(word, join.word)) continue;
      const size_t second = spaces_length(n);
      // No blank follows, as in "LEFT(", so the word is left to become a name.
      if (second == n) break;
      for (std::string_view next : join.next) {
        if (next.empty() || !word_at(second, next)) continue;
        // Keeps "ORDER BYTES" from being read as ORDER BY.
        if (in_name(peek(second + next.size()))) continue;  // a longer word
        // Takes the first word only; the next call scans the second as its own token.
        take(n);
        return join.token;
      }
      break;
    }
    for (const Keyword& keyword : kKeywords) {
      if (!equal_nocase(word, keyword.word)) continue;
      // Leaves the loop so that the word becomes a name: in "{fn USER()}" USER is a name, not a
      // keyword.
      if (escape() && !keyword.inEscape) break;
      take(n);
      return keyword.token;
    }
    if (!escape())
      for (std::string_view function : kSetFunctions)
        if (equal_nocase(word, function)) return with_text(TOK_SETFN, take(n));
    return with_text(TOK_NAME, take(n));
  }

  // ESCAPE, blanks and a quoted single character: the token's length, or 0.
  size_t escape_clause(size_t n) const {
    const size_t quote = spaces_length(n);
    if (quote == n || peek(quote) != '\'') return 0;
    const unsigned char c = peek(quote + 1);
    // The end is tested explicitly because peek's 0 would pass as a character. Only one byte fits
    // between the quotes, so a multi-byte character gives 0.
    if (s_.at + quote + 1 >= s_.end || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
        c == '\'')
      return 0;
    return peek(quote + 2) == '\'' ? quote + 3 : 0;
  }

  // D, T or TS, optional blanks and a quoted date, time or timestamp.
  Token datetime_literal(std::string_view word) {
    Token token = 0;
    const char* shape = nullptr;
    if (equal_nocase(word, "D")) token = TOK_DATE, shape = "dddd-dd-dd";
    else if (equal_nocase(word, "T")) token = TOK_TIME, shape = "dd:dd:dd";
    else if (equal_nocase(word, "TS")) token = TOK_TIMESTAMP, shape = "dddd-dd-dd dd:dd:dd";
    if (!token) return 0;
    size_t n = spaces_length(word.size());
    if (peek(n) != '\'') return 0;
    ++n;
    // In the shape 'd' stands for any digit and other characters for themselves; value ranges are
    // not checked. For "T '10:20:30.5'" n goes from 3 to 11, the fraction moves it to 13, and 14
    // bytes are taken.
    for (const char* p = shape; *p; ++p, ++n) {
      if (*p == 'd' ? !is_digit(peek(n)) : peek(n) != static_cast<unsigned char>(*p)) return 0;
    }
    if (token != TOK_DATE && peek(n) == '.') n = digits_length(n + 1);
    if (peek(n) != '\'') return 0;
    return with_text(token, take(n + 1));
  }

  Token operator_token() {
    const unsigned char c = peek(), d = peek(1);
    // Two-character operators come first, or "*=" would be split into '*' and a comparison.
    if ((c == '*' && d == '=') || (c == '=' && d == '*')) return with_text(TOK_OJOP, take(2));
    if ((c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=') || (c == '!' && d == '='))
      return with_text(TOK_COMPOP, take(2));
    if (c == '=' || c == '<' || c == '>') return with_text(TOK_COMPOP, take(1));
    if (c == '|' && d == '|') {
      take(2);
      return TOK_CONCAT;
    }
    // strchr also finds the terminating NUL, so c is tested too; returning 0 would tell the parser
    // that the input has ended.
    if (std::strchr("(),.*+-/:@;?", c) && c != 0) {
      take(1);
      return c;
    }
    return invalid();
  }

  ScsqlParse* parse_;
  ScsqlScanner& s_;
  SCSQL_STYPE* value_;
};

}  // namespace

int scsql_lex(SCSQL_STYPE* value, ScsqlParse* parse) {
  // Keeps the exception from passing through the generated parser.
  try {
    return Scanner(parse, value).next();
  } catch (const std::bad_alloc&) {
    parse->noMemory = true;
    scsql_Error(parse, "memory exhausted");
    return TOK_SCSQL_error;
  }
}

// The text is not copied and must outlive the scan. Symbols and a recorded error are not reset
// here.
void scsql_restart(ScsqlParse* parse, const char* text, size_t length) {
  parse->scanner.at = text;
  parse->scanner.end = text + length;
  parse->scanner.condition = ScsqlCondition::Initial;
  parse->scanner.consumed.clear();
}

void scsql_Error(ScsqlParse* parse, const char* message) {
  if (!parse->errorMessage.empty()) return;
  try {
    // The location is built first because a nonempty message marks an error as recorded.
    parse->errorLocation = parse->scanner.consumed + "^";
    parse->errorMessage = message;
  } catch (const std::bad_alloc&) {
    parse->noMemory = true;
  }
}
