// The embedded-SQL statement scanner: one pass over the statement text that
// copies it into the compiler's form and classifies it by its keywords.
#include "devevoza/esql/statement_scan.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/requests.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/keyword.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text_chars.h"

namespace {

// Keyword codes above the statements'.
constexpr int kKwWith = 28;
constexpr int kKwSchema = 29;
constexpr int kKwAuthorization = 30;
constexpr int kKwInto = 31;
constexpr int kKwCurrent = 35;

// Sorted by name; every keyword is accepted only in full.
constexpr KeywordRow kStatementKeywords[] = {
    {"ALTER", 0, 5, kStmtAlter},       {"AUTHORIZATION", 0, 13, kKwAuthorization},
    {"CLOSE", 0, 5, kStmtClose},       {"CREATE", 0, 6, kStmtCreate},
    {"CURRENT", 0, 7, kKwCurrent},     {"DECLARE", 0, 7, kStmtDeclare},
    {"DELETE", 0, 6, kStmtDelete},     {"DROP", 0, 4, kStmtDrop},
    {"FETCH", 0, 5, kStmtFetch},       {"GRANT", 0, 5, kStmtGrant},
    {"INSERT", 0, 6, kStmtInsert},     {"INTO", 0, 4, kKwInto},
    {"OPEN", 0, 4, kStmtOpen},         {"REVOKE", 0, 6, kStmtRevoke},
    {"SCHEMA", 0, 6, kKwSchema},       {"SELECT", 0, 6, kStmtSelect},
    {"SET", 0, 3, 33},                 {"UPDATE", 0, 6, kStmtUpdate},
    {"VALUES", 0, 6, 34},              {"WHERE", 0, 5, 32},
    {"WITH", 0, 4, kKwWith},
};
constexpr int kStatementKeywordCount = sizeof kStatementKeywords / sizeof kStatementKeywords[0];
// A new row must keep the table sorted by name and needs this count raised with it.
static_assert(kStatementKeywordCount == 21);

// These tests cover plain ASCII only, so bytes of other characters match none of them and reach
// the multi-byte copy in run().
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool isOperator(char c) { return c == '-' || c == '/' || c == '*' || c == '+'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

// The internal name of the cursor a prepared query declared, found by the
// statement name the caller gave that query (case ignored); null when no
// request of the session has it, and the name then stays as written.
const char* declaredCursorStatement(const std::string& name) {
  EsqlSession* session = esqlSession();
  for (EsqlRequest* request = session ? session->requests : nullptr; request; request = request->next)
    if (request->cursor && request->cursor->fullName && !esqlKindPositioned(request->kind) && request->name &&
        strcasecmp(request->name, name.c_str()) == 0)
      return request->cursor->fullName;
  return nullptr;
}

// The scan's state over one statement.
struct Scan {
  Scan(const char* text, int caller) : in(text), callerFlags(caller) {}
  const char* in;
  int callerFlags;
  std::string out;
  std::vector<std::string> segments;  // CREATE SCHEMA AUTHORIZATION
  int code = 0;
  int flags = 0;
  bool hasInto = false;
  // Counts the words read by word(), keywords included; quoted strings and numbers are not
  // counted. The schema rules depend on these positions.
  int words = 0;
  int previousKeyword = 0;
  bool schemaHeader = false;  // CREATE SCHEMA AUTHORIZATION seen as the first words

  // Returns the refusal code itself, so that a caller can give the message and leave in one
  // statement.
  int refuse(int message, const char* word = nullptr) {
    if (word) msgn(message, {word});
    else msgn(message);
    return kScanRefused;
  }

  // Closes the current segment and starts another.
  void newSegment() {
    segments.push_back(out);
    out.clear();
  }

  // Classifies a keyword; -1 after a refusal.
  int keyword(int kw, const std::string& word) {
    if (code == 0) {
      // Statement codes end at kStmtUpdate, so a higher code such as INTO or WHERE cannot open a
      // statement. Words outside the table never get here, so this is the first keyword and not
      // necessarily the first word.
      if (kw > kStmtUpdate) return refuse(kMsgScanNotAStatement, word.c_str());
      code = kw;
      switch (kw) {
        case kStmtDeclare: flags = kScanDeclare; break;
        case kStmtOpen:
        case kStmtClose: return refuse(kMsgScanOpenClose);
        case kStmtFetch: flags = kScanFetch; break;
        case kStmtInsert: flags = kScanInsert; break;
        case kStmtSelect:
          if (callerFlags & kScanSelectNotAllowed) return refuse(kMsgScanSelectNotAllowed);
          flags = kScanQuery;
          break;
        case kStmtDelete:
        case kStmtUpdate: flags = kScanQuery; break;
        default: flags = kScanDefinition; break;
      }
      return 0;
    }
    // Only a SELECT records its INTO; the INTO of an INSERT has no bearing on the check at the end
    // of run().
    if (kw == kKwInto && code == kStmtSelect) hasInto = true;
    if (kw == kStmtSelect && code == kStmtInsert) flags = kScanQuery;
    // The current word is already counted, so SCHEMA has to be the second word and AUTHORIZATION
    // the third.
    if (kw == kKwSchema && code == kStmtCreate && words == 2) schemaHeader = true;
    if (kw == kKwAuthorization && schemaHeader && words == 3) flags = kScanSchema;
    // Word 4 is the authorization name, so elements start at word 5. The GRANT of WITH GRANT
    // OPTION belongs to the running statement and must not split it, hence the look at the keyword
    // before.
    if (flags == kScanSchema && words > 4 &&
        (kw == kStmtCreate || (kw == kStmtGrant && previousKeyword != kKwWith))) {
      // The word was copied already: it opens the new segment.
      out.resize(out.size() - word.size());
      // Right after the name only blanks precede the first element, so no empty segment is made.
      // For CREATE SCHEMA AUTHORIZATION joe CREATE TABLE ... GRANT ..., the CREATE at word 5
      // pushes nothing and the later GRANT pushes the CREATE TABLE text.
      if (out.find_first_not_of(" \t\n") != std::string::npos) newSegment();
      out = word;
    }
    if (kw == kKwCurrent && (code == kStmtDelete || code == kStmtUpdate)) {
      flags = code == kStmtDelete ? kScanPositionedDelete : kScanPositionedUpdate;
      size_t mark = 0;
      if (esqlScanCursorRef(&in, out, &mark) != 0) return kScanRefused;
    }
    return 0;
  }

  // Copies a word; looks it up when a blank, a period or the end follows.
  int word() {
    std::string word;
    // A backslash and the character after it go to the output together, while the word used for
    // the lookup holds only the character.
    while (isWordChar(*in) || (*in == '\\' && in[1])) {
      if (*in == '\\') out += *in++;
      word += *in;
      out += *in++;
    }
    ++words;
    // Replaces everything copied so far, the three header words included, by the bare name.
    if (flags == kScanSchema && words == 4) {
      // The authorization name is the first segment.
      out = word;
      newSegment();
      return 0;
    }
    char next = *in;
    // A word directly followed by something else, such as VALUES in "VALUES(", is not looked up,
    // and previousKeyword then keeps its earlier value.
    if (next != '\0' && !isBlankOrTab(next) && next != '\n' && next != '.') return 0;
    int kw = kwTableCode(word.c_str(), kStatementKeywords, kStatementKeywordCount);
    int status = kw ? keyword(kw, word) : 0;
    // Updated after the call, because keyword() needs the word before this one. It becomes 0 when
    // the word is no keyword.
    previousKeyword = kw;
    return status;
  }

  // Copies a quoted string to its closing quote; false after 546.
  bool string() {
    char quote = *in;
    out += *in++;
    const CpCharTable* table = dvztext::mbTable();
    // A doubled quote needs no case of its own: 'it''s' is read as two strings side by side, and
    // the output is the same text. A string without a closing quote is copied to the end of the
    // input.
    while (*in && *in != quote) {
      if (*in == '\\' && in[1]) {
        out += *in++;
        out += *in++;
        continue;
      }
      size_t follows = dvztext::follows(table, static_cast<uint8_t>(*in));
      size_t length = dvztext::charLength(table, dvztext::bytes(in));
      // A lead byte that announces more bytes than the text still has is refused, since copying it
      // by its announced length would pass the terminator.
      if (length < 1 + follows) {
        refuse(kMsgScanLeadByteAtEnd);
        return false;
      }
      out.append(in, length);
      in += length;
    }
    if (*in == quote) out += *in++;
    return true;
  }

  int run() {
    bool compliance = drargs().sqlCompliance != 0;
    while (*in) {
      char c = *in;
      if (c == '\'' || c == '"') {
        if (!string()) return kScanRefused;
        continue;
      }
      // Under SQL compliance a double hyphen drops all the remaining text, not only the rest of
      // its line. Otherwise the hyphens are two operators.
      if (compliance && c == '-' && in[1] == '-') {
        in += std::strlen(in);
        break;
      }
      if (c == '\\') {
        // A lone backslash at the very end is consumed but not copied.
        if (!in[1]) {
          ++in;
          break;
        }
        out += in[0];
        out += in[1];
        in += 2;
        continue;
      }
      if (isOperator(c)) {
        // Blanks are added only where they are missing: "a+b" becomes "a + b", and "a+-b" becomes
        // "a + - b" without doubled blanks, since the second operator finds one already there.
        if (!out.empty() && !isBlankOrTab(out.back())) out += ' ';
        out += *in++;
        if (*in && !isBlankOrTab(*in)) out += ' ';
        continue;
      }
      // Digits within a word such as t1 do not get here, because word() has consumed them with
      // their letter.
      if (isDigit(c) || (c == '.' && isDigit(in[1]))) {
        int used = esqlScanNumber(in, out);
        if (used < 0) return kScanRefused;
        in += used;
        continue;
      }
      if (isLetter(c)) {
        if (word() < 0) return kScanRefused;
        continue;
      }
      // A multi-byte character is copied whole: its trail bytes may have a
      // quote's or a backslash's value.
      size_t length = dvztext::charLength(dvztext::mbTable(), dvztext::bytes(in));
      out.append(in, length);
      in += length;
    }
    if (code == 0) return refuse(kMsgScanNoStatement);
    if (code == kStmtSelect && !hasInto && !(callerFlags & kScanSelectNeedsNoInto))
      return refuse(kMsgScanSelectWithoutInto);
    out += " . ";
    return flags;
  }
};

// Trims the blanks around a segment's text.
std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

// The segment chain of a schema statement, on the temporary stack.
char* segmentChain(std::vector<std::string> segments, const std::string& last) {
  segments.push_back(last);
  std::vector<std::string> texts;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string text = trimmed(segments[i]);
    if (i > 0) {
      // Run() ended the last segment with a period and an element may bring its own, so one is
      // removed before one is added. The name in segment 0 gets none.
      if (text.size() >= 1 && text.back() == '.') text.pop_back();
      text = trimmed(text) + " . ";
    }
    texts.push_back(text);
  }
  size_t total = 0;
  // A record is the 4-byte offset, the text and its NUL, rounded up to 8. The name "joe" takes 4 +
  // 3 + 1 = 8 bytes, a text of 8 characters takes 13 and so 16.
  for (const std::string& text : texts) total += (sizeof(int32_t) + text.size() + 1 + 7) & ~size_t{7};
  char* chain = static_cast<char*>(tstkAllocZ(total));
  char* at = chain;
  for (size_t i = 0; i < texts.size(); ++i) {
    int32_t size = static_cast<int32_t>((sizeof(int32_t) + texts[i].size() + 1 + 7) & ~size_t{7});
    int32_t next = i + 1 < texts.size() ? size : 0;
    std::memcpy(at, &next, sizeof next);
    std::memcpy(at + sizeof next, texts[i].c_str(), texts[i].size() + 1);
    at += size;
  }
  return chain;
}

}  // namespace

int esqlScanStatement(char** out, const char** input, int callerFlags, int* statementCode) {
  Scan scan{*input, callerFlags};
  int flags = scan.run();
  *input = scan.in;
  *statementCode = scan.code;
  // The stop position and statement code are stored even for a refused statement; *out is left
  // alone then.
  if (flags < 0) return kScanRefused;
  if (flags == kScanSchema) {
    *out = segmentChain(scan.segments, scan.out);
    return flags;
  }
  *out = static_cast<char*>(tstkAlloc(scan.out.size() + 1));
  std::memcpy(*out, scan.out.c_str(), scan.out.size() + 1);
  return flags;
}

int esqlScanNumber(const char* in, std::string& out) {
  const char* p = in;
  size_t start = out.size();
  while (isDigit(*p)) out += *p++;
  size_t integerDigits = out.size() - start;
  auto exponentAt = [](const char* q) {
    return (*q == 'e' || *q == 'E') && (isDigit(q[1]) || q[1] == '+' || q[1] == '-');
  };
  if (*p == '.') {
    ++p;
    // A point that ends the text still yields a decimal: "12." becomes "12.0 ".
    if (*p == '\0') {
      if (integerDigits == 0) out += '0';
      out += ".0 ";
      return static_cast<int>(p - in);
    }
    if (integerDigits == 0) out += '0';
    out += '.';
    size_t fractionStart = out.size();
    while (isDigit(*p)) out += *p++;
    // With the zero supplied above, both sides of the point hold a digit, as esqlScanExponent
    // expects: ".5" becomes "0.5" and "5.e2" is "5.0" before its exponent is applied.
    if (out.size() == fractionStart) out += '0';
    if (*p == '.') {
      out += *p++;
      while (isDigit(*p)) out += *p++;
    } else if (exponentAt(p)) {
      int used = esqlScanExponent(out, p);
      if (used < 0) return -1;
      p += used;
    }
  } else {
    // An integer that does not fit 32 bits, or one with an exponent, is
    // read as a decimal.
    bool exponent = exponentAt(p);
    // Ten digits compare correctly as text because the lengths are equal: 2147483647 stays an
    // integer and 2147483648 gets ".0". Leading zeros count as digits here.
    bool wide = integerDigits > 10 ||
                (integerDigits == 10 && out.compare(start, 10, "2147483647") > 0);
    if (exponent || wide) {
      out += ".0";
      if (exponent) {
        int used = esqlScanExponent(out, p);
        if (used < 0) return -1;
        p += used;
      }
    }
  }
  if (*p == '\0') out += ' ';
  return static_cast<int>(p - in);
}

int esqlScanExponent(std::string& out, const char* in) {
  const char* p = in + 1;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long exponent = 0;
  bool tooLarge = false;
  while (isDigit(*p)) {
    exponent = exponent * 10 + (*p++ - '0');
    // Capping at 32768 keeps a long digit string from overflowing, and tooLarge remembers that the
    // real value was beyond it.
    if (exponent > 32768) tooLarge = true, exponent = 32768;
  }
  if (tooLarge || exponent > (negative ? 32768 : 32767)) {
    msgn(kMsgScanExponentRange);
    return -1;
  }
  // The number copied last: digits, a point, digits.
  size_t point = out.rfind('.');
  // The exponent is worked out by moving digits across the point as text, so no precision is lost
  // to binary arithmetic.
  size_t begin = point;
  while (begin > 0 && isDigit(out[begin - 1])) --begin;
  std::string integer = out.substr(begin, point - begin);
  std::string fraction = out.substr(point + 1);
  // A lone 0 is only a filler; dropping it makes "5.0" with e-1 come out as 0.5 and not 0.50.
  if (fraction == "0") fraction.clear();
  if (negative) {
    if (static_cast<long>(integer.size()) < exponent)
      integer.insert(0, static_cast<size_t>(exponent) - integer.size(), '0');
    // For 12.5e-3 the integer part is padded to "012" and moves whole into the fraction, giving
    // "0125"; the emptied integer part becomes "0" below, so the result is 0.0125.
    fraction = integer.substr(integer.size() - exponent) + fraction;
    integer.resize(integer.size() - exponent);
  } else {
    if (static_cast<long>(fraction.size()) < exponent) fraction.append(exponent - fraction.size(), '0');
    // For 1.25e1 the "2" moves over and leaves 12.5; for 1.25e3 the fraction is first padded to
    // "250", giving 1250.0.
    integer += fraction.substr(0, exponent);
    fraction.erase(0, exponent);
  }
  if (integer.empty()) integer = "0";
  if (fraction.empty()) fraction = "0";
  out.resize(begin);
  out += integer + "." + fraction;
  return static_cast<int>(p - in);
}

int esqlScanCursorRef(const char** input, std::string& out, size_t* mark) {
  const char* p = *input;
  while (isBlankOrTab(*p)) out += *p++;
  while (isWordChar(*p)) out += *p++;  // OF
  while (isBlankOrTab(*p)) out += *p++;
  *input = p;
  *mark = out.size();
  if (!isLetter(*p)) {
    msgn(kMsgScanCursorName);
    return -1;
  }
  std::string name;
  for (const char* q = p; isWordChar(*q); ++q) name += *q;
  // The name is copied here only when it is replaced; otherwise the input still points at it.
  if (const char* statement = declaredCursorStatement(name)) {
    out += statement;
    *input = p + name.size();
  }
  return 0;
}
