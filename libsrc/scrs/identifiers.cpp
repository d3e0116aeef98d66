/*
 * Turns identifiers into a form in which they can be compared or put into SQL. scs_IdentRules
 * collects the server's quote character and case rules from a CursorContext, and the other
 * functions work from that record or from the bare quote character. Both scs_IdentNormalise and
 * scs_IdentEqual first strip the quotes, then fold by the rule for quoted or plain names, so the
 * quoted flag must be taken before the quotes are gone.
 */
#include "scrs/identifiers.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "scrs/cursor_context.h"
#include "util/utf8.h"

namespace {

// Rules other than upper and lower leave the text as it is. The UTF-8 branch works in a buffer of
// three bytes per input byte plus the terminator, because a folded character can take more bytes
// than the original; a 4-byte name gets 13.
void fold(std::string& text, int32_t rule, bool utf8) {
  if (rule != SCI_UPPER && rule != SCI_LOWER) return;
  if (utf8) {
    std::vector<char> buffer(text.size() * 3 + 1);
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
    const long size = static_cast<long>(buffer.size());
    if (rule == SCI_UPPER) utf8_StrUpper(buffer.data(), size);
    else utf8_StrLower(buffer.data(), size);
    text = buffer.data();
    return;
  }
  for (char& ch : text)
    ch = static_cast<char>(rule == SCI_UPPER ? std::toupper(static_cast<unsigned char>(ch))
                                             : std::tolower(static_cast<unsigned char>(ch)));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Whether an unquoted name may be put in quotes without changing which
// object it names: the server folds unquoted and quoted names alike.
bool cases_allow_quotes(int32_t identifierCase, int32_t quotedCase) {
  // With plain names folded to upper case and quoted ones to lower, abc means ABC but "ABC" would
  // mean abc, so quoting is refused.
  switch (identifierCase) {
    case SCI_SENSITIVE: return quotedCase == SCI_SENSITIVE;
    case SCI_LOWER: return quotedCase != SCI_UPPER;
    case SCI_UPPER: return quotedCase != SCI_LOWER;
    default: return true;
  }
}

// Matches substrings in any letter case, so a column called my_rowid counts too.
bool pseudo_column(const ScrIdentRules& rules, std::string_view id) {
  const std::string name = lower(id);
  if (name.find("rowid") == std::string::npos && name.find("rownum") == std::string::npos)
    return false;
  return lower(rules.dbmsName).find("oracle") != std::string::npos;
}

}  // namespace

// dbmsName is only a view of the context's string, so the rules must not outlive it.
ScrIdentRules scs_IdentRules(const CursorContext& context) {
  ScrIdentRules rules;
  rules.quote = context.quoteChar;
  rules.identifierCase = context.identifierCase;
  rules.quotedCase = context.quotedIdentifierCase;
  rules.utf8 = context.utf8Identifiers != 0;
  rules.dbmsName = context.dbmsName ? context.dbmsName : "";
  return rules;
}

std::string scs_IdentUnquote(const ScrIdentRules& rules, std::string_view id, bool* wasQuoted) {
  const char q = rules.quote;
  *wasQuoted = q != 0 && id.size() >= 2 && id.front() == q && id.back() == q;
  if (!*wasQuoted) return std::string(id);
  std::string out;
  const std::string_view inner = id.substr(1, id.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // Skips the second quote of a pair, so "a""b" yields a"b.
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

std::string scs_IdentQuote(char quote, std::string_view id) {
  std::string out(1, quote);
  for (char ch : id) {
    out += ch;
    if (ch == quote) out += ch;
  }
  out += quote;
  return out;
}

std::string scs_IdentNormalise(const ScrIdentRules& rules, std::string_view id, bool requote,
                               bool pseudoRule) {
  bool quoted = false;
  std::string name = scs_IdentUnquote(rules, id, &quoted);
  fold(name, quoted ? rules.quotedCase : rules.identifierCase, rules.utf8);
  if (!requote || rules.quote == 0 || name.empty()) return name;
  // A name that came without quotes goes back folded but bare when quoting could make it name
  // another object.
  if (!quoted && !cases_allow_quotes(rules.identifierCase, rules.quotedCase)) return name;
  if (pseudoRule && pseudo_column(rules, name)) return name;
  return scs_IdentQuote(rules.quote, name);
}

bool scs_IdentEqual(const ScrIdentRules& rules, std::string_view a, std::string_view b) {
  auto comparable = [&](std::string_view id) {
    bool quoted = false;
    std::string name = scs_IdentUnquote(rules, id, &quoted);
    int32_t rule = quoted ? rules.quotedCase : rules.identifierCase;
    // Under upper-case plain names and case-sensitive quoted ones, abc equals "ABC" but not "abc".
    fold(name, rule == SCI_MIXED ? SCI_UPPER : rule, rules.utf8);
    return name;
  };
  if (a.empty() || b.empty()) return false;
  return comparable(a) == comparable(b);
}
