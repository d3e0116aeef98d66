// The grammar table the parser walks: one row per element of a production.
// The SQL-89 table is generated into sql89_grammar.cpp by
// tools/grammar/gen_grammar.py from tools/grammar/sql89.txt.
#pragma once

#include <cstdint>

// Symbols of the rows besides token numbers and nonterminals (10000 and on).
inline constexpr int16_t kSymClassName = 9980;        // 1000..6000
inline constexpr int16_t kSymClassConstant = 9981;    // 500..999
inline constexpr int16_t kSymClassNumber = 9982;      // 985..995
inline constexpr int16_t kSymClassAny = 9983;         // 1..9999
inline constexpr int16_t kSymClassNameOrConst = 9984; // 500..7000
inline constexpr int16_t kSymNeverMatches = 999;
inline constexpr int16_t kFirstNonterminal = 10000;

struct GrammarRow {
  int16_t symbol;
  int16_t nodeCode;     // a nonterminal's subtree code; a token row repeats the symbol
  int16_t successor;    // next element's row; 0: the production is complete
  int16_t alternative;  // row to try on failure; with `last` set, the message number
  int16_t slot;         // child slot of the parent, -1 the next free one
  uint8_t last;         // this row ends its choice list
  uint8_t splice;       // subtree merged into the parent; token matched but not kept
};
static_assert(sizeof(GrammarRow) == 12, "grammar rows are 12 bytes");

const GrammarRow* sql89GrammarRows();
int sql89GrammarRowCount();
