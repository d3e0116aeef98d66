// Identifier rules of the cursor library: names taken from a statement text
// are made comparable with names from the catalog (quotes removed, case
// folded as the server folds it) and, where the server needs it, quoted
// again before they go into generated SQL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct CursorContext;

// SQL_IC_* values.
inline constexpr int32_t SCI_UPPER = 1;
inline constexpr int32_t SCI_LOWER = 2;
inline constexpr int32_t SCI_SENSITIVE = 3;
inline constexpr int32_t SCI_MIXED = 4;

struct ScrIdentRules {
  char quote = 0;                        // 0: the server quotes no identifiers
  int32_t identifierCase = SCI_UPPER;    // SQL_IDENTIFIER_CASE
  int32_t quotedCase = SCI_MIXED;        // SQL_QUOTED_IDENTIFIER_CASE
  bool utf8 = false;                     // case folding with the UTF-8 tables
  std::string_view dbmsName;
};

ScrIdentRules scs_IdentRules(const CursorContext& context);

// The identifier with its enclosing quotes removed (a doubled quote inside
// becomes one) when it is quoted, else unchanged; *wasQuoted tells which.
std::string scs_IdentUnquote(const ScrIdentRules& rules, std::string_view id, bool* wasQuoted);
// The identifier in quote characters, an embedded quote doubled.
std::string scs_IdentQuote(char quote, std::string_view id);

// Normalisation: unquoted and case-folded by the quoted or the plain case
// rule; quoted again when requote is set, a quote character exists and
// either it was quoted or the two case answers allow it. With pseudoRule,
// a "rowid"/"rownum" name on a server that calls itself oracle stays
// unquoted.
std::string scs_IdentNormalise(const ScrIdentRules& rules, std::string_view id, bool requote,
                               bool pseudoRule);
// Both non-empty and equal once unquoted and folded (mixed case folds up).
bool scs_IdentEqual(const ScrIdentRules& rules, std::string_view a, std::string_view b);
