// The runtime's keyword tables (startup parameters, 4GL keywords, data-type
// names): binary search by abbreviation, and the lookup of an option word by
// its longest known prefix.
#pragma once

#include <cstdint>

// One row; rows are sorted by name in the order of the table's comparison.
struct KeywordRow {
  const char* name;   // upper case
  uint8_t kind;       // for startup parameters: the kind of option
  uint8_t minLength;  // the shortest abbreviation accepted
  uint16_t code;
};

struct KeywordTable {
  const KeywordRow* rows;
  int count;
};

// Comparison mode that compares bytes; every other mode folds case.
inline constexpr int kKwExactBytes = 0x25;

// The row the word (up to its first blank, tab or NUL) names or
// abbreviates: its first n characters equal the row name's and n is at
// least the row's minimum length. Null for an empty word or no match.
const KeywordRow* kwTableFind(const char* word, const KeywordRow* rows, int count, int mode);
// The code of the row the word names, compared without case; 0 when none.
int kwTableCode(const char* word, const KeywordRow* rows, int count);
// The name of the first row with the code, or "".
const char* kwTableName(int code, const KeywordRow* rows, int count);
// The name of the last row with the code whose name begins with the word
// (without case), or "".
const char* kwTableFindOp(int code, const char* word, const KeywordRow* rows, int count);

// The row named exactly by the longest leading part (16 down to 2 bytes,
// the dash counted) of an option word such as "-1RO". Unless `keep`, the
// matched part is cut out: the rest moves up behind the leading dash ("-RO"),
// and when nothing is left the word becomes empty. `buffer` holds at least
// 17 bytes. Null when no part names an option.
const KeywordRow* optPrefixLookup(char* word, char* buffer, const KeywordTable* table, bool keep);

// The startup-parameter table; null until the parameter parser provides it.
extern const KeywordTable* startupParamTable;
// optPrefixLookup over the startup-parameter table, cutting the match out.
const KeywordRow* utAbbrevLookup(char* option, char* buffer);
